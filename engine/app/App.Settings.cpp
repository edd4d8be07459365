#include "engine/app/App.Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/core/Core.Errors.h"
#include "engine/core/Core.ImageFile.h"
#include "platform/Platform.Folder.h"

// The console program is not portable; the desktop program, when it exists, keeps its settings
// beside itself.
extern const bool Portable = false;

namespace {

std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

std::string GetProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw EIOError("Cannot tell where this program lies");
  buf[n] = '\0';
  return WithoutTrailingSlash(FolderOfPath(buf));
}

std::string GetSettingsFolder() {
  std::string v = GetEnv("PALINX_CONFIG_DIR");
  if (!v.empty()) return WithoutTrailingSlash(v);
  if (Portable) return GetProgramFolder();
  // The per-user configuration folder of the XDG convention.
  std::string base = GetEnv("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = GetEnv("HOME");
    if (home.empty()) {
      throw EIOError(rkOther, "Cannot tell where this user's settings are kept; set %s to a folder",
                     "PALINX_CONFIG_DIR");
    }
    base = WithoutTrailingSlash(home) + "/.config";
  }
  return WithoutTrailingSlash(base) + "/Brackenwold/Palinor";
}

std::string GetSettingsFilePath(const std::string& fileName) { return GetSettingsFolder() + "/" + fileName; }

bool SettingsInProgramFolder() { return Portable && GetEnv("PALINX_CONFIG_DIR").empty(); }

void SaveFileSafely(const std::string& path, const std::string& text) {
  // Linux lets anyone with write access to the folder replace a read-only file; the save keeps
  // the promise the read-only mark makes.
  if (IsFileReadOnly(path)) {
    throw EIOError(rkOther, "Cannot save %s: %s", path, std::strerror(EACCES));
  }
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw EIOError(rkOther, "Cannot create %s: %s", tmp, std::strerror(errno));
  bool good = WriteAll(fd, text) && ::fsync(fd) == 0;
  int code = good ? 0 : errno;
  if (::close(fd) != 0 && good) {
    good = false;
    code = errno;
  }
  if (good && ::rename(tmp.c_str(), path.c_str()) != 0) {
    good = false;
    code = errno;
  }
  if (!good) {
    ::unlink(tmp.c_str());
    if (code == 0) throw EIOError(rkOther, "Cannot save %s", path);
    throw EIOError(rkOther, "Cannot save %s: %s", path, std::strerror(code));
  }
  SyncFolderOf(path);
}
