// The few facts and actions the desktop program asks of the operating system, through one
// object (GetOSUtil). On Linux:
// - AppsUseDarkTheme decides, in this order: the variable PALINX_THEME ("dark" or "light", for
//   tests and users); the desktop portal's org.freedesktop.appearance color-scheme over the
//   session bus (1 dark, 2 light, 0 no preference; asked with ReadOne, then with the older
//   Read); GTK_THEME ending in ":dark"; GTK's
//   settings.ini (gtk-application-prefer-dark-theme, or a theme name holding "dark"); and last
//   the window colour's luminance (IsWindowColorDark).
// - Folders are the XDG ones: AppDataFolder is XDG_DATA_HOME (~/.local/share), made when
//   missing; CommonAppDataFolder the first entry of XDG_DATA_DIRS (/usr/local/share).
// - ShellOpen hands a URL or file to the desktop's opener, xdg-open (QDesktopServices when there
//   is none); ShowInFolder asks the file manager over org.freedesktop.FileManager1.ShowItems and
//   falls back to opening the folder. xdg-open answers only when it ends, and it ends with an
//   error when it found no program: the opening is watched, and the OpenFailed handler hears of
//   such a failure after the call answered true.
// - RestartProgram starts the program again with the switch "-restart" and ends this process
//   at once (the single-instance lock goes with it). On Linux "/restart" is an absolute path
//   like any other, so only the dash form is the switch.
// On Windows (OSUtil.Win32Extra.cpp) they are the system's own: after PALINX_THEME, the registry
// value AppsUseLightTheme of HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize
// (0 dark; missing or anything else light); the shell's folders CSIDL_APPDATA and
// CSIDL_COMMON_APPDATA; ShowInFolder runs "explorer.exe /select,"<path>""; ExpandEnvironment
// expands %NAME%; RestartProgram passes "/restart".
#pragma once

#include <QDateTime>
#include <QStringList>
#include <cstdint>
#include <functional>
#ifndef _WIN32
// The portal query takes a bus; Qt for Windows is built without D-Bus.
#include <QDBusConnection>
#endif
#include <string>

class TOSUtil {
 public:
  virtual ~TOSUtil() = default;
  virtual bool AppsUseDarkTheme() = 0;
  // The window colour's Rec. 709 luma (no gamma) below one half.
  bool IsWindowColorDark();
  virtual bool IsUserAdmin() = 0;
  virtual std::string CurrentUserName() = 0;
  virtual std::string LocalComputerName() = 0;
  virtual std::string AppDataFolder() = 0;
  virtual std::string CommonAppDataFolder() = 0;
  virtual void SmallIconSize(int32_t& width, int32_t& height) = 0;
  // 1 Monday .. 7 Sunday.
  virtual int32_t FirstDayOfWeek() = 0;
  // Bytes free to this user and total bytes of the volume holding path; false leaves them.
  virtual bool GetDiskFreeSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) = 0;
  // Creates and deletes a probe file; raises std::system_error when the probe cannot be deleted.
  virtual bool IsFolderWritable(const std::string& folder) = 0;
  // $NAME and ${NAME} replaced by their values (unset: empty).
  virtual std::string ExpandEnvironment(const std::string& text) = 0;
  // Creation (birth, else status change) and modification times in local time, and the size.
  virtual bool GetFileTimes(const std::string& path, QDateTime& created, QDateTime& modified, int64_t& size) = 0;
  virtual bool GetMemoryStatus(int64_t& available, int64_t& total) = 0;
  virtual bool ShellOpen(const std::string& target) = 0;
  virtual bool ShowInFolder(const std::string& path) = 0;
  // Told, on the main thread, when an opening that ShellOpen or ShowInFolder answered true for
  // failed later: the target and what the opener said (its last lines of error output).
  using TOpenFailed = std::function<void(const std::string& target, const std::string& detail)>;
  void SetOpenFailed(TOpenFailed handler) { openFailed_ = std::move(handler); }
  virtual bool PlaySoundFile(const std::string& fileName) = 0;
  // Never returns when the new copy started; raises std::system_error when it did not.
  virtual void RestartProgram() = 0;

 protected:
  TOpenFailed openFailed_;
};

class TPlatformOSUtil : public TOSUtil {
 public:
  bool AppsUseDarkTheme() override;
  bool IsUserAdmin() override;
  std::string CurrentUserName() override;
  std::string LocalComputerName() override;
  std::string AppDataFolder() override;
  std::string CommonAppDataFolder() override;
  void SmallIconSize(int32_t& width, int32_t& height) override;
  int32_t FirstDayOfWeek() override;
  bool GetDiskFreeSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) override;
  bool IsFolderWritable(const std::string& folder) override;
  std::string ExpandEnvironment(const std::string& text) override;
  bool GetFileTimes(const std::string& path, QDateTime& created, QDateTime& modified, int64_t& size) override;
  bool GetMemoryStatus(int64_t& available, int64_t& total) override;
  bool ShellOpen(const std::string& target) override;
  bool ShowInFolder(const std::string& path) override;
  bool PlaySoundFile(const std::string& fileName) override;
  [[noreturn]] void RestartProgram() override;
};

TOSUtil& GetOSUtil();

// The pieces of the dark decision, for tests: -1 no answer, 0 light, 1 dark.
int32_t ThemeOverride();  // PALINX_THEME
#ifdef _WIN32
// The registry's answer: 0 light, 1 dark, -1 no value.
int32_t RegistryAppsTheme();
// The parameter text of the new copy: "/restart", then this start's arguments (argument 0 left
// out) without any earlier "/restart" (ASCII case ignored), each after one blank, in double
// quotes when it holds a blank.
std::wstring RestartParameters(const QStringList& arguments);
#else
int32_t PortalColorScheme();  // the desktop portal over the session bus
// The same over the given bus, each of its calls waiting at most timeoutMs for an answer (a hung
// portal delays the start by twice that; a test gives a long one, so that a call that waits shows).
int32_t PortalColorScheme(const QDBusConnection& bus, int32_t timeoutMs = 1000);
int32_t GtkThemeVariable();                        // GTK_THEME
int32_t GtkSettingsFile(const std::string& text);  // a settings.ini's text
// The arguments of the new copy: "-restart", then this start's arguments (argument 0 left out)
// without any earlier "-restart" (ASCII case ignored).
QStringList RestartArguments(const QStringList& arguments);
#endif
