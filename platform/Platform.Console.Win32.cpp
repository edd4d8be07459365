// windows.h first: the other system headers need its types.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include "platform/Platform.Console.h"
#include "platform/Platform.Wide.h"

namespace {

std::atomic<bool>* gPressed = nullptr;

// Runs on the system's control-handler thread: it only sets the flag.
BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT && gPressed != nullptr && !gPressed->exchange(true)) return TRUE;
  // A second Ctrl+C, Ctrl+Break, closing the window, logging off or shutting down: the next
  // handler, in the end the system's, ends the process.
  return FALSE;
}

}  // namespace

std::vector<std::string> OsProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8(std::wstring(wide[i])));
  LocalFree(wide);
  return args;
}

void OsInstallInterruptHandler(std::atomic<bool>& pressed) {
  gPressed = &pressed;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

// A write to a pipe whose reader has gone fails with an error here; no signal comes.
void OsIgnoreClosedPipes() {}

void OsUseUtf8Console() { SetConsoleOutputCP(CP_UTF8); }
