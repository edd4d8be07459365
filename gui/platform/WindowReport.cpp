#include "gui/platform/WindowReport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#ifdef _WIN32

// Windows tells the toolkit of every move as it happens: its figures are the system's.
bool SystemReportsWindows() { return false; }
std::optional<TWindowReport> SystemWindowReport(const QWidget*) { return std::nullopt; }
bool SystemMoveWindow(QWidget*, QPoint) { return false; }

#else

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct TFreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using TReply = std::unique_ptr<T, TFreeReply>;

// A reply, or nothing when the request failed (the window gone meanwhile): the error is taken
// here, so it is not reported as the program's own mistake.
template <typename T, typename Cookie, typename Fetch>
TReply<T> Answer(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
  xcb_generic_error_t* error = nullptr;
  TReply<T> reply(fetch(c, cookie, &error));
  if (!error) return reply;
  std::free(error);
  return nullptr;
}

xcb_connection_t* Connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The program has one connection to one server: the atom is asked for once.
xcb_atom_t FrameExtentsAtom(xcb_connection_t* c) {
  static const char kName[] = "_NET_FRAME_EXTENTS";
  static xcb_atom_t atom = XCB_ATOM_NONE;
  if (atom != XCB_ATOM_NONE) return atom;
  const auto reply =
      Answer<xcb_intern_atom_reply_t>(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), xcb_intern_atom_reply);
  if (reply) atom = reply->atom;
  return atom;
}

// The server counts in device pixels, the program in pixels of the scale factor; a screen's
// corner is the same point in both.
struct TScale {
  QPoint Origin;
  double Factor;
};

TScale ScaleOf(const QWidget* window) {
  const QScreen* screen = window->screen();
  const double factor = window->windowHandle() ? window->windowHandle()->devicePixelRatio() : 1.0;
  return {screen ? screen->geometry().topLeft() : QPoint(), factor > 0 ? factor : 1.0};
}

int Scaled(int v, double factor) { return static_cast<int>(std::lround(v * factor)); }
int Unscaled(int v, double factor) { return static_cast<int>(std::lround(v / factor)); }

QPoint ToDevice(QPoint p, const TScale& s) {
  const QPoint d = p - s.Origin;
  return s.Origin + QPoint(Scaled(d.x(), s.Factor), Scaled(d.y(), s.Factor));
}
QPoint FromDevice(QPoint p, const TScale& s) {
  const QPoint d = p - s.Origin;
  return s.Origin + QPoint(Unscaled(d.x(), s.Factor), Unscaled(d.y(), s.Factor));
}

// The frame's sides as the window manager tells them (left, right, top, bottom); nothing when it
// has told none, or a side beyond any frame.
std::optional<QMargins> FrameExtents(xcb_connection_t* c, xcb_window_t id) {
  constexpr uint32_t kLargestSide = 4096;
  const auto reply = Answer<xcb_get_property_reply_t>(
      c, xcb_get_property(c, 0, id, FrameExtentsAtom(c), XCB_ATOM_CARDINAL, 0, 4), xcb_get_property_reply);
  if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
      xcb_get_property_value_length(reply.get()) != 4 * 4)
    return std::nullopt;
  const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  for (int i = 0; i < 4; ++i)
    if (v[i] > kLargestSide) return std::nullopt;
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

// The window's id when it exists on the server (no window is made by asking).
xcb_window_t IdOf(const QWidget* window) {
  if (!window->windowHandle()) return XCB_WINDOW_NONE;
  return static_cast<xcb_window_t>(window->internalWinId());
}

}  // namespace

bool SystemReportsWindows() { return Connection() != nullptr; }

std::optional<TWindowReport> SystemWindowReport(const QWidget* window) {
  xcb_connection_t* c = Connection();
  const xcb_window_t id = IdOf(window);
  if (!c || id == XCB_WINDOW_NONE) return std::nullopt;
  const auto attributes =
      Answer<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes(c, id), xcb_get_window_attributes_reply);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
  const auto geometry = Answer<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, id), xcb_get_geometry_reply);
  const auto tree = Answer<xcb_query_tree_reply_t>(c, xcb_query_tree(c, id), xcb_query_tree_reply);
  if (!geometry || !tree) return std::nullopt;
  std::optional<QMargins> frame = FrameExtents(c, id);
  // In a frame the manager has not described yet its place inside it is not final either.
  if (!frame && tree->parent != tree->root) return std::nullopt;
  const auto corner = Answer<xcb_translate_coordinates_reply_t>(
      c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), xcb_translate_coordinates_reply);
  if (!corner) return std::nullopt;
  const TScale scale = ScaleOf(window);
  const QMargins f = frame.value_or(QMargins());
  TWindowReport report;
  report.Client = QRect(FromDevice(QPoint(corner->dst_x, corner->dst_y), scale),
                        QSize(Unscaled(geometry->width, scale.Factor), Unscaled(geometry->height, scale.Factor)));
  report.Frame = QMargins(Unscaled(f.left(), scale.Factor), Unscaled(f.top(), scale.Factor),
                          Unscaled(f.right(), scale.Factor), Unscaled(f.bottom(), scale.Factor));
  return report;
}

bool SystemMoveWindow(QWidget* window, QPoint client) {
  xcb_connection_t* c = Connection();
  const xcb_window_t id = IdOf(window);
  if (!c || id == XCB_WINDOW_NONE) return false;
  const QPoint at = ToDevice(client, ScaleOf(window));
  // The toolkit gives its windows static gravity: the place asked for is the client area's.
  const uint32_t values[] = {static_cast<uint32_t>(at.x()), static_cast<uint32_t>(at.y())};
  xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  xcb_flush(c);
  return true;
}

#endif
