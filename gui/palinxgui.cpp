// The desktop program. For now it opens its main window and runs the application loop until the
// window is closed or the session asks it to end (SIGINT, SIGTERM, SIGHUP), then exits cleanly.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>
#include <csignal>

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(SignalPipe[1], &byte, 1);
}

// A signal only writes a byte; the application loop reads it and quits, so the window is torn
// down on the main thread as after a normal close.
void QuitOnSignals(QApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    [[maybe_unused]] ssize_t n = read(SignalPipe[0], &byte, 1);
    QApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace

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
