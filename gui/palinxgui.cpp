// The desktop program. The first start for a program file becomes the primary; a later one
// hands its arguments to it and ends without a window. The primary loads its settings and
// language, turns dark when the desktop is, opens its main window and runs the application loop
// until the window is closed or the session asks it to end (SIGINT, SIGTERM, SIGHUP).
#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <exception>

#include "gui/GUI.Common.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Settings.h"
#include "gui/platform/AppInstance.h"
#include "gui/platform/QuitSignals.h"

namespace {

int RunPrimary() {
  TInstallMarkers markers;
  Settings().Load();
  if (!Settings().Language.empty()) Language().Select(Settings().Language);
  SwitchToDarkMode();
  QApplication::setApplicationDisplayName("Brackenwold Palinor");
  QMainWindow window;
  window.setWindowTitle("Palinor");
  window.resize(800, 500);
  window.show();
  CurrentAppInstance()->OnMessage = [](TAppInstance* instance, const QStringList&) { instance->BringToFront(); };
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  CatchQuitSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Palinor");
  QuitOnSignals(app);
  int rc = 0;
  try {
    StartSingleInstance(QApplication::arguments());
    if (CurrentAppInstance()->IsPrimary()) rc = RunPrimary();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    rc = 2;
  }
  EndSingleInstance();
  return rc;
}
