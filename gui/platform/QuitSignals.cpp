/*
 * Bridges termination signals to the Qt event loop through SignalPipe, whose buffer holds bytes
 * written before the notifier exists.
 */
#include "gui/platform/QuitSignals.h"

// Linux signals; QuitSignals.Win32Extra.cpp has the console events of Windows.
#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace {

int SignalPipe[2] = {-1, -1};

// Runs in signal context, where write is allowed but Qt calls are not.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(SignalPipe[1], &byte, 1);
}

}  // namespace

void CatchQuitSignals() {
  if (SignalPipe[0] >= 0) return;
  // Without the pair no handler is installed, so the signals keep their previous effect.
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, SignalPipe) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void QuitOnSignals(QCoreApplication& app) {
  CatchQuitSignals();
  if (SignalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    // The byte must be taken, or the notifier would keep firing.
    [[maybe_unused]] ssize_t n = read(SignalPipe[0], &byte, 1);
    QCoreApplication::quit();
  });
}
#endif  // _WIN32
