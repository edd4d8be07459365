// What the developer tools and the desktop half's tests assume of their surroundings, on Windows.
// The Windows build adds this header in front of each of their sources.
// - POSIX setenv and unsetenv, which MinGW-w64's run-time lacks, over the C run-time's own
//   _putenv_s (which getenv and Qt's qgetenv see too).
// - Qt's platform: the tools ask for the offscreen one unless told otherwise; on Windows that one
//   looks for fonts in a folder of Qt's own and finds none, while the Windows platform draws off
//   screen just as well with the system's fonts. It is chosen before main runs, where nothing
//   else has chosen.
#pragma once

#ifdef _WIN32
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline const bool PnxWindowsPlatformChosen = [] {
  if (getenv("QT_QPA_PLATFORM") == nullptr) _putenv_s("QT_QPA_PLATFORM", "windows");
  return true;
}();
#endif
