// The desktop program. Only the first start for a program file goes on: a later one hands its
// command line to it and ends without loading settings or showing a window. The first loads its
// settings and language, creates the main window (which starts the job runner and adds the
// command line's paths) and runs the application loop until the window closes or the session
// asks the program to end (SIGINT, SIGTERM, SIGHUP).
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "engine/core/Core.Version.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.MainView.h"
#include "gui/interim/GUI.Interim.h"
#include "gui/interim/GUI.InterimInstance.h"
#include "platform/Platform.File.h"

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(SignalPipe[1], &byte, 1);
}

// A signal only writes a byte; the application loop reads it and quits, so the window is torn
// down on the main thread as after a normal close (a running trim ends as stopped).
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
