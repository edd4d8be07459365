#include "engine/app/App.Settings.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/core/Core.Errors.h"
#include "engine/core/Core.ImageFile.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.System.h"

// The console program is not portable; the desktop program, when it exists, keeps its settings
// beside itself.
extern const bool Portable = false;

namespace {

std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The settings folder named by the environment, as first made full: a relative name is read
// against the working folder of that moment, and the desktop program leaves that folder once it
// has started (its settings would then be read in one place and written in another).
struct TNamedFolder {
  std::mutex Lock;
  std::string Name;
  std::string Folder;
};

TNamedFolder& NamedFolder() {
  static TNamedFolder named;
  return named;
}

std::string FullNamedFolder(const std::string& name) {
  TNamedFolder& named = NamedFolder();
  std::lock_guard<std::mutex> hold(named.Lock);
  if (named.Folder.empty() || named.Name != name) {
    named.Folder = WithoutTrailingSlash(ExpandPath(name));
    named.Name = name;
  }
  return named.Folder;
}

}  // namespace

std::string GetEnv(const std::string& name) { return OsEnvironmentValue(name); }

std::string GetProgramFolder() {
  const std::string program = OsProgramPath();
  if (program.empty()) throw EIOError("Cannot tell where this program lies");
  return WithoutTrailingSlash(FolderOfPath(program));
}

std::string GetSettingsFolder() {
  const std::string v = GetEnv("PALINX_CONFIG_DIR");
  if (!v.empty()) return FullNamedFolder(v);
  if (Portable) return GetProgramFolder();
  // The per-user settings folder of the system (XDG on Linux, %APPDATA% on Windows).
  const std::string base = OsUserSettingsBase();
  if (base.empty()) {
    throw EIOError(rkOther, "Cannot tell where this user's settings are kept; set %s to a folder", "PALINX_CONFIG_DIR");
  }
  return InFolder(InFolder(WithoutTrailingSlash(base), "Brackenwold"), "Palinor");
}

std::string GetSettingsFilePath(const std::string& fileName) { return InFolder(GetSettingsFolder(), fileName); }

std::string FixSettingsFolder() { return GetSettingsFolder(); }

bool SettingsInProgramFolder() { return Portable && GetEnv("PALINX_CONFIG_DIR").empty(); }

void SaveFileSafely(const std::string& path, const std::string& text) {
  // Linux lets anyone with write access to the folder replace a read-only file; the save keeps
  // the promise the read-only mark makes.
  if (IsFileReadOnly(path)) {
    throw EIOError(rkOther, "Cannot save %s: %s", path, std::strerror(EACCES));
  }
  const std::string tmp = path + ".tmp";
  TOsSaveStep failedAt = osCreate;
  const TOsError code = OsSaveFileDurably(path, tmp, text.data(), static_cast<int64_t>(text.size()), failedAt);
  if (code == 0) return;
  if (failedAt == osCreate) throw EIOError(rkOther, "Cannot create %s: %s", tmp, OsErrorText(code));
  throw EIOError(rkOther, "Cannot save %s: %s", path, OsErrorText(code));
}
