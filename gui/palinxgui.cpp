// The desktop program. Only the first start for a program file goes on: a later one hands its
// command line to it and ends without loading settings or showing a window. The first loads its
// settings and language, creates the main window (which starts the job runner and adds the
// command line's paths) and runs the application loop until the window closes or the session
// asks the program to end (SIGINT, SIGTERM, SIGHUP).
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "engine/core/Core.Version.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.MainView.h"
#include "gui/interim/GUI.Interim.h"
#include "gui/interim/GUI.InterimInstance.h"
#include "gui/platform/QuitSignals.h"
#include "platform/Platform.File.h"

// The windows still use the stand-in services until they move to the program's own.
using namespace pnx_interim;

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

}  // namespace

int main(int argc, char** argv) {
  TPalinxApplication app(argc, argv);
  QApplication::setApplicationName("Palinor");
  QApplication::setApplicationDisplayName(ProductName);
  QApplication::setQuitOnLastWindowClosed(true);
  TInterimInstance instance;
  if (!instance.Claim(QApplication::arguments())) return 0;
  QuitOnSignals(app);
  RegisterContainerFormats();
  RegisterVolumeReaders();
  OsRaiseOpenFileLimit();
  try {
    Settings.Load();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "palinxgui: %s\n", e.what());
    return 2;
  }
  InitCommonServices();
  auto window = std::make_unique<TfmMainView>(QApplication::arguments());
  instance.OnMessage = [w = window.get()](const QStringList& args) {
    RunGuarded([w, &args] { w->OnSecondInstance(args); });
  };
  window->show();
  const int rc = QApplication::exec();
  window.reset();
  return rc;
}
