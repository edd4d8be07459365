// The desktop program. For now it opens its main window and runs the application loop until the
// window is closed or the session asks it to end (SIGINT, SIGTERM, SIGHUP), then exits cleanly.
#include <QApplication>
#include <QMainWindow>

#include "gui/platform/QuitSignals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Palinor");
  QuitOnSignals(app);
  QMainWindow window;
  window.setWindowTitle("Palinor");
  window.resize(800, 500);
  window.show();
  return QApplication::exec();
}
