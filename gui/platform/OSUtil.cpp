#include "gui/platform/OSUtil.h"

// The Linux services; OSUtil.Win32Extra.cpp has those of Windows. The theme override, the window
// colour test and the one instance serve both.
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QCoreApplication>
#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#endif
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "gui/platform/ToolkitFolders.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

#ifndef _WIN32
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(geteuid())) home = pw->pw_dir;
  }
  return home;
}

// An XDG variable when it holds an absolute path, else the fallback under the home folder.
std::string XdgFolder(const char* variable, const char* underHome) {
  const std::string v = Env(variable);
  if (!v.empty() && v[0] == '/') return v;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/" + underHome;
}

// Starts a program that goes on by itself, in the environment this one was started in.
bool StartDetached(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessEnvironment(StartedProgramEnvironment());
  return process.startDetached();
}

// Hands the argument (a path or an address) to xdg-open and watches it: xdg-open ends with an
// error when no program took the target (and says why on its error output), or when the program
// it ran in the foreground failed. Such an end goes to onFailed with the last of what it said.
// Without xdg-open, QDesktopServices decides. False when the opener could not be started.
bool OpenWithDesktop(const QString& argument, const std::string& target, const TOSUtil::TOpenFailed& onFailed) {
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) return QDesktopServices::openUrl(QUrl::fromUserInput(argument));
  // The program xdg-open runs in the foreground may go on talking; only its last words count.
  constexpr qsizetype kSaidLimit = 2048;
  auto* process = new QProcess(QCoreApplication::instance());
  auto said = std::make_shared<QByteArray>();
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessEnvironment(StartedProgramEnvironment());
  QObject::connect(process, &QProcess::readyReadStandardError, process, [process, said] {
    *said += process->readAllStandardError();
    if (said->size() > kSaidLimit) said->remove(0, said->size() - kSaidLimit);
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, said, target, onFailed](int code, QProcess::ExitStatus status) {
                     process->deleteLater();
                     // A program that closes kills what it still watches; that is no failure to report.
                     if (QCoreApplication::closingDown() || (code == 0 && status == QProcess::NormalExit)) return;
                     *said += process->readAllStandardError();
                     if (onFailed)
                       onFailed(target, QString::fromLocal8Bit(said->right(kSaidLimit)).trimmed().toStdString());
                   });
  process->start(opener, {argument});
  if (process->waitForStarted(5000)) return true;
  delete process;
  return false;
}
#endif

}  // namespace

int32_t ThemeOverride() {
  const std::string v = Lower(Env("PALINX_THEME"));
  if (v == "dark") return 1;
  if (v == "light") return 0;
  return -1;
}

#ifndef _WIN32
namespace {

// One Settings call for the colour scheme; its first answer argument, unwrapped, or invalid.
QVariant ReadPortalSetting(const QDBusConnection& bus, const char* method, int32_t timeoutMs) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", method);
  call << QString("org.freedesktop.appearance") << QString("color-scheme");
  const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  QVariant v = reply.arguments().first();
  // Read wraps the value twice.
  for (int i = 0; i < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i) {
    v = v.value<QDBusVariant>().variant();
  }
  return v;
}

}  // namespace

int32_t PortalColorScheme() { return PortalColorScheme(QDBusConnection::sessionBus()); }

int32_t PortalColorScheme(const QDBusConnection& bus, int32_t timeoutMs) {
  if (!bus.isConnected()) return -1;
  // QtDBus registers its own types lazily; without this a QDBusVariant answer is not recognised.
  QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusVariant>());
  // ReadOne is the portal's call since version 2; older portals know only Read.
  QVariant v = ReadPortalSetting(bus, "ReadOne", timeoutMs);
  if (!v.isValid()) v = ReadPortalSetting(bus, "Read", timeoutMs);
  bool ok = false;
  const uint scheme = v.toUInt(&ok);
  if (!ok) return -1;
  if (scheme == 1) return 1;
  if (scheme == 2) return 0;
  return -1;  // no preference
}

int32_t GtkThemeVariable() {
  const std::string v = Lower(Env("GTK_THEME"));
  if (v.empty()) return -1;
  const std::string suffix = ":dark";
  if (v.size() >= suffix.size() && v.compare(v.size() - suffix.size(), suffix.size(), suffix) == 0) return 1;
  return -1;
}

int32_t GtkSettingsFile(const std::string& text) {
  int32_t answer = -1;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = Lower(line.substr(eq + 1));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
    while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.pop_back();
    if (key == "gtk-application-prefer-dark-theme") {
      if (value == "1" || value == "true") return 1;
      answer = 0;
    } else if (key == "gtk-theme-name" && value.find("dark") != std::string::npos) {
      return 1;
    }
  }
  return answer;
}

QStringList RestartArguments(const QStringList& arguments) {
  QStringList out{"-restart"};
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].compare("-restart", Qt::CaseInsensitive) == 0) continue;
    out << arguments[i];
  }
  return out;
}

#endif  // _WIN32

bool TOSUtil::IsWindowColorDark() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QColor c = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
  return (0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue()) / 255.0 < 0.5;
}

#ifndef _WIN32
bool TPlatformOSUtil::AppsUseDarkTheme() {
  for (int32_t answer : {ThemeOverride(), PortalColorScheme(), GtkThemeVariable()}) {
    if (answer >= 0) return answer == 1;
  }
  std::ifstream in(XdgFolder("XDG_CONFIG_HOME", ".config") + "/gtk-3.0/settings.ini");
  if (in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int32_t answer = GtkSettingsFile(text);
    if (answer >= 0) return answer == 1;
  }
  return IsWindowColorDark();
}

bool TPlatformOSUtil::IsUserAdmin() { return geteuid() == 0; }

std::string TPlatformOSUtil::CurrentUserName() {
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return Env("USER");
}

std::string TPlatformOSUtil::LocalComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string TPlatformOSUtil::AppDataFolder() {
  const std::string folder = XdgFolder("XDG_DATA_HOME", ".local/share");
  if (folder.empty() || !QDir().mkpath(QString::fromStdString(folder))) return {};
  return folder;
}

std::string TPlatformOSUtil::CommonAppDataFolder() {
  std::string dirs = Env("XDG_DATA_DIRS");
  const std::string first = dirs.substr(0, dirs.find(':'));
  return !first.empty() && first[0] == '/' ? first : "/usr/local/share";
}

void TPlatformOSUtil::SmallIconSize(int32_t& width, int32_t& height) {
  int32_t size = 16;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
  }
  width = height = size;
}

int32_t TPlatformOSUtil::FirstDayOfWeek() { return static_cast<int32_t>(QLocale::system().firstDayOfWeek()); }

bool TPlatformOSUtil::GetDiskFreeSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) {
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return false;
  freeBytes = static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
  totalBytes = static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize);
  return true;
}

bool TPlatformOSUtil::IsFolderWritable(const std::string& folder) {
  // The probe is named after the program, like the system's temporary names: its first three
  // letters and a unique tail.
  std::string prefix = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(3).toStdString();
  if (prefix.empty()) prefix = "pnx";
  std::string probe = folder + "/" + prefix + "XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) return false;
  close(fd);
  if (unlink(probe.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "Cannot delete " + probe);
  return true;
}

std::string TPlatformOSUtil::ExpandEnvironment(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    size_t start = i + 1, end;
    const bool braced = text[start] == '{';
    if (braced) {
      end = text.find('}', start);
      if (end == std::string::npos) {
        out += text[i];
        continue;
      }
      out += Env(text.substr(start + 1, end - start - 1).c_str());
      i = end;
      continue;
    }
    end = start;
    // A name begins with a letter or "_", as in the shell: "$5" stays as it is.
    const auto nameChar = [&](size_t k) {
      const unsigned char c = static_cast<unsigned char>(text[k]);
      return std::isalpha(c) || c == '_' || (k > start && std::isdigit(c));
    };
    while (end < text.size() && nameChar(end)) ++end;
    if (end == start) {
      out += text[i];
      continue;
    }
    out += Env(text.substr(start, end - start).c_str());
    i = end - 1;
  }
  return out;
}

bool TPlatformOSUtil::GetFileTimes(const std::string& path, QDateTime& created, QDateTime& modified, int64_t& size) {
  struct statx s {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &s) != 0) return false;
  const statx_timestamp& birth = (s.stx_mask & STATX_BTIME) ? s.stx_btime : s.stx_ctime;
  created = QDateTime::fromMSecsSinceEpoch(birth.tv_sec * 1000 + birth.tv_nsec / 1000000);
  modified = QDateTime::fromMSecsSinceEpoch(s.stx_mtime.tv_sec * 1000 + s.stx_mtime.tv_nsec / 1000000);
  size = static_cast<int64_t>(s.stx_size);
  return true;
}

bool TPlatformOSUtil::GetMemoryStatus(int64_t& available, int64_t& total) {
  available = total = 0;
  std::ifstream in("/proc/meminfo");
  std::string key;
  int64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemTotal:") total = kib * 1024;
    if (key == "MemAvailable:") available = kib * 1024;
  }
  if (total > 0 && available > 0) return true;
  available = total = 0;
  return false;
}

bool TPlatformOSUtil::ShellOpen(const std::string& target) {
  const QString t = QString::fromStdString(target);
  const QUrl url = t.startsWith('/') ? QUrl::fromLocalFile(t) : QUrl(t);
  if (!url.isValid()) return false;
  return OpenWithDesktop(url.isLocalFile() ? url.toLocalFile() : url.toString(), target, openFailed_);
}

bool TPlatformOSUtil::ShowInFolder(const std::string& path) {
  const QString file = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
  }
  const QString folder = QFileInfo(file).absolutePath();
  return OpenWithDesktop(folder, folder.toStdString(), openFailed_);
}

bool TPlatformOSUtil::PlaySoundFile(const std::string& fileName) {
  // No sound library in the program: the desktop's players, when one is there.
  for (const char* player : {"paplay", "pw-play", "aplay"}) {
    const QString exe = QStandardPaths::findExecutable(player);
    if (!exe.isEmpty()) return StartDetached(exe, {QString::fromStdString(fileName)});
  }
  return false;
}

void TPlatformOSUtil::RestartProgram() {
  const QString program = QCoreApplication::applicationFilePath();
  if (!StartDetached(program, RestartArguments(QCoreApplication::arguments()))) {
    throw std::system_error(ENOENT, std::generic_category(), "Cannot start " + program.toStdString());
  }
  // Nothing is saved or closed in order: the kernel releases the single-instance lock with us.
  _exit(0);
}

#endif  // _WIN32

TOSUtil& GetOSUtil() {
  static std::unique_ptr<TOSUtil> util = std::make_unique<TPlatformOSUtil>();
  return *util;
}
