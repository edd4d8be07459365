#include "gui/platform/ToolkitFolders.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.Folder.h"
#endif

namespace {

// A variable this process changed for Qt, as it was before.
struct TKeptVariable {
  QByteArray Name;
  bool Had = false;
  QByteArray Value;
};

std::atomic<bool> gHomeSteady{true};

std::string& StoppedHomeFolder() {
  static std::string folder;
  return folder;
}

std::vector<TKeptVariable>& KeptVariables() {
  static std::vector<TKeptVariable> kept;
  return kept;
}

#ifndef _WIN32

// Whether the folder (or, when it is not there, the nearest folder above it that is) lies on a
// drive that does not stop answering on its own. Asked on a thread of its own: on a drive that
// does not answer, the call waits.
bool OnSteadyDrive(std::string path) {
  for (;;) {
    // O_PATH opens a folder this user may not list, too: only its volume is asked about.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      const TWritersUnseen kind = WritersUnseen(fd);
      ::close(fd);
      return kind == wuNone || kind == wuOverlay;
    }
    if (errno != ENOENT) return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/") return false;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// The answers of one round of questions, shared with the threads that ask: the caller may stop
// waiting for them.
struct TStayAsk {
  std::mutex Mutex;
  std::condition_variable Answered;
  std::vector<int8_t> Stays;  // -1 no answer yet, else 0 or 1
  size_t Done = 0;
};

std::string Variable(const char* name) { return qgetenv(name).toStdString(); }

// An XDG list variable's entries, or the fallback when it is unset or empty.
std::vector<std::string> Entries(const std::string& list, const std::vector<std::string>& fallback) {
  std::vector<std::string> entries;
  size_t from = 0;
  while (from <= list.size()) {
    const size_t colon = std::min(list.find(':', from), list.size());
    if (colon > from) entries.push_back(list.substr(from, colon - from));
    from = colon + 1;
  }
  return entries.empty() ? fallback : entries;
}

// Sets a variable for Qt and the libraries it loads, keeping what it was for started programs.
void SetForToolkit(const char* name, const std::vector<std::string>& folders) {
  // A folder that is there on no system: Qt finds nothing in it, at once (an empty variable would
  // mean the default folders again).
  std::string value = folders.empty() ? "/nonexistent" : "";
  for (const std::string& f : folders) value += (value.empty() ? "" : ":") + f;
  KeptVariables().push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
  qputenv(name, QByteArray::fromStdString(value));
}

// The keyboard's compose table (dead keys and the like) is read at the first key a text field
// takes, on the window's thread: the user's own from the home folder (XDG_CONFIG_HOME/XCompose,
// ~/.XCompose), else the locale's system table. Where those do not stay, XCOMPOSEFILE names a
// file in memory that only includes the locale's system table ("%L").
void ComposeFromSystem() {
  const int fd = ::memfd_create("palinor-compose", MFD_CLOEXEC);
  if (fd < 0) return;
  static const char kInclude[] = "include \"%L\"\n";
  if (::write(fd, kInclude, sizeof kInclude - 1) != static_cast<ssize_t>(sizeof kInclude - 1)) {
    ::close(fd);
    return;
  }
  // Left open for the whole run: the table is read when the first key comes.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  KeptVariables().push_back({"XCOMPOSEFILE", false, {}});
  qputenv("XCOMPOSEFILE", QByteArray::fromStdString(path));
}

// The state of the question whether the home answers, shared with the thread that asks it.
struct THomeAsk {
  std::mutex Mutex;
  std::condition_variable Answered;
  bool Done = false;
};

// Whether the home answers within waitMs: whether it is there and the room on its drive, asked on
// a thread of its own (not joined: on a drive that does not answer, it waits there).
bool HomeAnswers(const std::string& home, int32_t waitMs) {
  auto ask = std::make_shared<THomeAsk>();
  try {
    std::thread([ask, home] {
      struct stat st {};
      (void)::stat(home.c_str(), &st);
      (void)AskVolume(home);
      std::lock_guard<std::mutex> lock(ask->Mutex);
      ask->Done = true;
      ask->Answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return true;  // no thread to ask on: the start goes on as it would have
  }
  std::unique_lock<std::mutex> lock(ask->Mutex);
  return ask->Answered.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return ask->Done; });
}

// Whether the path is the home folder or lies under it (by name: the home is not asked).
bool UnderHome(const std::string& path, const std::string& home) {
  if (path.empty() || home.empty()) return false;
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (h == "/") return false;
  return path == h || (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/');
}

// Sets (or, with no value, unsets) a variable before the application object is made,
// keeping what it was for started programs.
void SetForStart(const char* name, const char* value) {
  const char* was = std::getenv(name);
  KeptVariables().push_back({name, was != nullptr, was ? QByteArray(was) : QByteArray()});
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

#endif  // _WIN32

}  // namespace

std::vector<std::string> FoldersThatStay(const std::vector<std::string>& folders, int32_t waitMs) {
#ifdef _WIN32
  (void)waitMs;
  return folders;
#else
  auto ask = std::make_shared<TStayAsk>();
  ask->Stays.assign(folders.size(), -1);
  for (size_t i = 0; i < folders.size(); ++i) {
    try {
      // Not joined: a thread whose drive does not answer waits there, maybe until the program ends.
      std::thread([ask, i, folder = folders[i]] {
        const bool stays = OnSteadyDrive(folder);
        std::lock_guard<std::mutex> lock(ask->Mutex);
        ask->Stays[i] = stays ? 1 : 0;
        ++ask->Done;
        ask->Answered.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> lock(ask->Mutex);
      ask->Stays[i] = 0;  // no thread to ask on: left out
      ++ask->Done;
    }
  }
  std::vector<std::string> stay;
  std::unique_lock<std::mutex> lock(ask->Mutex);
  ask->Answered.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return ask->Done == folders.size(); });
  for (size_t i = 0; i < folders.size(); ++i)
    if (ask->Stays[i] == 1) stay.push_back(folders[i]);
  return stay;
#endif
}

void KeepToolkitLookupsOnSteadyDrives() {
#ifndef _WIN32
  // The folders as Qt and the cursor library would take them (QDir::homePath is HOME, else "/").
  const std::string home = Variable("HOME").empty() ? std::string("/") : Variable("HOME");
  const std::string dataHomeVar = Variable("XDG_DATA_HOME");
  const std::string dataHome = dataHomeVar.empty() ? home + "/.local/share" : dataHomeVar;
  const std::vector<std::string> dataDirs = Entries(Variable("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
  std::vector<std::string> cursorDirs =
      Entries(Variable("XCURSOR_PATH"), {"~/.local/share/icons", "~/.icons", "/usr/share/icons", "/usr/share/pixmaps"});
  for (std::string& d : cursorDirs)
    if (d == "~" || d.rfind("~/", 0) == 0) d = home + d.substr(1);
  std::vector<std::string> themeDirs = {home + "/.icons", dataHome + "/icons"};
  for (const std::string& d : dataDirs) themeDirs.push_back(d + "/icons");
  // Qt's own fallback folders are the system's (/usr/share/pixmaps), asked as the others are.
  std::vector<std::string> fallbackDirs;
  for (const QString& d : QIcon::fallbackSearchPaths()) fallbackDirs.push_back(d.toStdString());

  const std::string configHome = Variable("XDG_CONFIG_HOME").empty() ? home + "/.config" : Variable("XDG_CONFIG_HOME");
  const std::vector<std::string> composeFiles = {configHome + "/XCompose", home + "/.XCompose"};

  std::vector<std::string> all = {home, dataHome};
  all.insert(all.end(), composeFiles.begin(), composeFiles.end());
  for (const std::vector<std::string>* list :
       std::initializer_list<const std::vector<std::string>*>{&dataDirs, &cursorDirs, &themeDirs, &fallbackDirs})
    all.insert(all.end(), list->begin(), list->end());
  const std::vector<std::string> stay = FoldersThatStay(all);
  const auto stays = [&stay](const std::string& f) { return std::find(stay.begin(), stay.end(), f) != stay.end(); };
  const auto staying = [&stays](const std::vector<std::string>& list) {
    std::vector<std::string> kept;
    for (const std::string& f : list)
      if (stays(f)) kept.push_back(f);
    return kept;
  };

  // A home that did not answer at the start stays left out, whatever stands in for it.
  gHomeSteady = StoppedHomeFolder().empty() && stays(home);
  QStringList themePaths;
  for (const std::string& f : staying(themeDirs)) themePaths << QString::fromStdString(f);
  // Never empty: Qt takes an empty list for its own default folders again.
  themePaths << QStringLiteral(":/icons");
  QIcon::setThemeSearchPaths(themePaths);
  QStringList fallbackPaths;
  for (const std::string& f : staying(fallbackDirs)) fallbackPaths << QString::fromStdString(f);
  if (fallbackPaths.isEmpty()) fallbackPaths << QStringLiteral(":/icons");
  QIcon::setFallbackSearchPaths(fallbackPaths);
  // The file-type database finds its folders by these variables (as GenericDataLocation), and
  // reads them on whichever thread asks it; the cursor library reads its path at its first cursor.
  if (!stays(dataHome)) SetForToolkit("XDG_DATA_HOME", {});
  if (const auto kept = staying(dataDirs); kept.size() != dataDirs.size()) SetForToolkit("XDG_DATA_DIRS", kept);
  if (const auto kept = staying(cursorDirs); kept.size() != cursorDirs.size()) SetForToolkit("XCURSOR_PATH", kept);
  if (!qEnvironmentVariableIsSet("XCOMPOSEFILE") && staying(composeFiles).size() != composeFiles.size())
    ComposeFromSystem();
#endif
}

std::string KeepStartOffStoppedHome(int32_t waitMs) {
#ifdef _WIN32
  (void)waitMs;
  return {};
#else
  const char* set = std::getenv("HOME");
  const std::string home = set ? set : "";
  if (home.empty() || home == "/" || home[0] != '/' || HomeAnswers(home, waitMs)) return {};
  // The variables that may name folders or files under the home, for the libraries that read
  // them before or as the window is made; unset, each falls back on the new home.
  static const char* const kUnderHome[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME",     "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                           "XAUTHORITY",      "XENVIRONMENT",      "XCOMPOSEFILE",   "FONTCONFIG_FILE",
                                           "FONTCONFIG_PATH", "PALINX_CONFIG_DIR", "QT_PLUGIN_PATH"};
  for (const char* name : kUnderHome) {
    const char* value = std::getenv(name);
    if (value && UnderHome(value, home)) SetForStart(name, nullptr);
  }
  SetForStart("HOME", kNoHome);
  StoppedHomeFolder() = home;
  gHomeSteady = false;
  return home;
#endif
}

std::string StoppedHome() { return StoppedHomeFolder(); }

bool HomeOnSteadyDrive() { return gHomeSteady; }

QProcessEnvironment StartedProgramEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The first change of a variable kept what it was before the program changed it.
  std::vector<QByteArray> restored;
  for (const TKeptVariable& v : KeptVariables()) {
    if (std::find(restored.begin(), restored.end(), v.Name) != restored.end()) continue;
    restored.push_back(v.Name);
    if (v.Had)
      env.insert(QString::fromLocal8Bit(v.Name), QString::fromLocal8Bit(v.Value));
    else
      env.remove(QString::fromLocal8Bit(v.Name));
  }
  return env;
}
