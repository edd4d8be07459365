// The console program. Until the commands exist it answers --version only.
#include <cstdio>
#include <cstring>

#include "platform/Platform.File.h"

int main(int argc, char** argv) {
  OsRaiseOpenFileLimit();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("Brackenwold Palinor 26.10");
    return 0;
  }
  std::fputs("Usage: palinx --version\n", stderr);
  return 3;
}
