// POSIX setenv and unsetenv, which MinGW-w64's run-time lacks, over the C run-time's own
// _putenv_s (which Qt's qputenv and getenv see too). The Windows build adds this header in front of
// the developer tools and the desktop half's tests, which set Qt's platform and test variables
// with them.
#pragma once

#ifdef _WIN32
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
#endif
