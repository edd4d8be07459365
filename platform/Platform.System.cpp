/*
 * Answers from the Linux kernel and the process environment, reporting failure as false or an
 * empty string.
 */
#include "platform/Platform.System.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

bool OsRandomBytes(void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < count) {
    const ssize_t n = getrandom(out + got, count - got, 0);
    if (n < 0) {
      // A signal may interrupt the wait before any byte arrives; the bytes already gathered stay
      // valid.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string OsProgramPath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating null, so the length must come from n.
  return std::string(buf, static_cast<size_t>(n));
}

std::string OsUserSettingsBase() {
  const std::string config = OsEnvironmentValue("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  std::string home = OsEnvironmentValue("HOME");
  if (home.empty()) return home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // With trailing slashes gone, "/home/u//" gives "/home/u/.config"; the root is handled apart to
  // avoid "//.config".
  return home == "/" ? "/.config" : home + "/.config";
}

std::string OsEnvironmentValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}
