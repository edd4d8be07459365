// The desktop program. Only the first start for a program file goes on: a later one hands its
// command line to it and ends without loading settings or showing a window. The first loads its
// settings and language, turns dark when the desktop is, keeps its windows on the screen, creates
// the main window (which starts the job runner and adds the command line's paths) and runs the
// application loop until the window closes or the session asks the program to end (SIGINT,
// SIGTERM, SIGHUP).
#include <QApplication>
#include <cstdio>
#include <memory>

#include "engine/core/Core.Version.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.MessageBox.h"
#include "gui/GUI.Settings.h"
#include "gui/platform/AppInstance.h"
#include "gui/platform/QuitSignals.h"
#include "platform/Platform.File.h"

namespace {

// Every event goes through here: an exception that escapes a handler is reported, and the
// program goes on.
class TPalinxApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); });
    return result;
  }
};

struct TInstanceEnd {
  ~TInstanceEnd() { EndSingleInstance(); }
};

}  // namespace

int main(int argc, char** argv) {
  TPalinxApplication app(argc, argv);
  QApplication::setApplicationName("Palinor");
  QApplication::setApplicationDisplayName(ProductName);
  QApplication::setQuitOnLastWindowClosed(true);
  QuitOnSignals(app);
  StartSingleInstance(QApplication::arguments());
  TInstanceEnd instanceEnd;
  if (!CurrentAppInstance()->IsPrimary()) return 0;
  TInstallMarkers markers;
  RegisterContainerFormats();
  RegisterVolumeReaders();
  OsRaiseOpenFileLimit();
  try {
    Settings().Load();
    if (!Settings().Language.empty()) Language().Select(Settings().Language);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "palinxgui: %s\n", e.what());
    return 2;
  }
  SwitchToDarkMode();
  InstallMessageBoxes();
  KeepWindowsOnScreen();
  auto window = std::make_unique<TfmMainView>(QApplication::arguments());
  CurrentAppInstance()->OnMessage = [w = window.get()](TAppInstance*, const QStringList& args) {
    RunGuarded([w, &args] { w->OnSecondInstance(args); });
  };
  window->show();
  const int rc = QApplication::exec();
  CurrentAppInstance()->OnMessage = nullptr;
  window.reset();
  return rc;
}
