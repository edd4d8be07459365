// Where the window system itself says a top-level window is, and a move that reaches it even
// when the toolkit believes the window is already there.
//
// The toolkit keeps its own copy of a window's place and of the window manager's frame. The
// frame is read from the X server when asked for and kept until the next change it hears of;
// read while the manager is still putting its frame around a new window (the frame 1x1, the
// window not yet inside it) it has negative sides, and stays so until the manager's next move.
// Placement that must be right in the end checks what the server reports.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <optional>

class QWidget;

// A shown window as the window system reports it, in the program's coordinates (the scale
// factor applied): its client area and the frame the window manager put around it.
struct TWindowReport {
  QRect Client;
  QMargins Frame;
  bool operator==(const TWindowReport& other) const { return Client == other.Client && Frame == other.Frame; }
};

// True where the window system can be asked (an X server); elsewhere the toolkit's own figures
// are all there is.
bool SystemReportsWindows();
// What the window system reports now; nothing while the window is not on the screen, or has been
// taken into a frame the window manager has not described yet (no _NET_FRAME_EXTENTS), or
// where it cannot be asked.
std::optional<TWindowReport> SystemWindowReport(const QWidget* window);
// Asks the window system to put the window's client area at `client`; false where it cannot be
// asked. The toolkit learns the new place when the window manager confirms it.
bool SystemMoveWindow(QWidget* window, QPoint client);
