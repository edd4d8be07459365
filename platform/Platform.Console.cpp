#include "platform/Platform.Console.h"

#include <signal.h>

namespace {

std::atomic<bool>* gPressed = nullptr;

void OnInterrupt(int signal) {
  if (gPressed != nullptr && !gPressed->exchange(true)) return;
  // The second one ends the process at once, as the default handling does.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

std::vector<std::string> OsProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void OsInstallInterruptHandler(std::atomic<bool>& pressed) {
  gPressed = &pressed;
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &sa, nullptr);
}

void OsIgnoreClosedPipes() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

// Linux terminals take the bytes as they are.
void OsUseUtf8Console() {}
