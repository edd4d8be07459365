// The operating-system services on Windows, from the system's own calls.
#include <windows.h>
// After windows.h:
#include <mmsystem.h>
#include <shellapi.h>
#include <shlobj.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <system_error>
#include <vector>

#include "gui/platform/OSUtil.h"

namespace {

// Paths and texts are UTF-8 in std::string outside this code, while the wide system calls take
// UTF-16; Wide and Utf8 convert at each crossing.
std::wstring Wide(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }
std::string Utf8(const wchar_t* text) { return QString::fromWCharArray(text).toStdString(); }

// A shell folder by its CSIDL, made when missing, without a trailing separator; empty when the
// shell has none.
std::string ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
  // Separators are cut only while more than three characters remain: "C:\Data\" becomes "C:\Data",
  // but "C:\" stays whole, because "C:" alone means the current folder of that drive.
  std::string folder = Utf8(path);
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

QDateTime FromFileTime(const FILETIME& utc) {
  // 100 ns ticks since 1601-01-01; the date-time carries its own zone, so no local conversion.
  const int64_t ticks = (static_cast<int64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  // Milliseconds from 1601-01-01 to 1970-01-01. A tick count of 116444736000000000 divided by
  // 10000 gives exactly this number, so the result is 0, the Unix epoch; parts below a millisecond
  // are dropped.
  constexpr int64_t kEpochDifferenceMs = 11644473600000;
  return QDateTime::fromMSecsSinceEpoch(ticks / 10000 - kEpochDifferenceMs);
}

// True means only that the shell accepted the request, not that the started program succeeded.
// Empty parameters are passed as null.
bool ShellExecute(const wchar_t* file, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpVerb = L"open";
  info.lpFile = file;
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != 0;
}

}  // namespace

// Turns the stored "light" flag round: 1 is dark (stored 0), 0 is light (any other number), and -1
// means that the value is missing or not a DWORD.
int32_t RegistryAppsTheme() {
  DWORD value = 0, size = sizeof value;
  const LSTATUS rc =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (rc != ERROR_SUCCESS) return -1;
  return value == 0 ? 1 : 0;
}

// Builds the new process's command line without the program path (element 0). An old "/restart" is
// dropped in any letter case, so repeated restarts don't pile up switches: {app.exe, /RESTART,
// C:\a b.txt, -x} gives /restart "C:\a b.txt" -x.
std::wstring RestartParameters(const QStringList& arguments) {
  std::wstring text = L"/restart";
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].compare("/restart", Qt::CaseInsensitive) == 0) continue;
    const std::wstring a = arguments[i].toStdWString();
    text += a.find(L' ') == std::wstring::npos ? L" " + a : L" \"" + a + L"\"";
  }
  return text;
}

// An override of 0 or more decides alone, 1 being dark; a negative one leaves it to the registry,
// where an unreadable setting counts as light.
bool TPlatformOSUtil::AppsUseDarkTheme() {
  const int32_t forced = ThemeOverride();
  if (forced >= 0) return forced == 1;
  return RegistryAppsTheme() == 1;
}

bool TPlatformOSUtil::IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return false;
  }
  BOOL member = FALSE;
  // The null token stands for the caller's own. Under UAC an administrator's process that isn't
  // elevated gets false, since the group is then present for denial only.
  const bool ok = CheckTokenMembership(nullptr, admins, &member) != 0;
  FreeSid(admins);
  return ok && member;
}

std::string TPlatformOSUtil::CurrentUserName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  return GetUserNameW(name, &size) ? Utf8(name) : std::string();
}

std::string TPlatformOSUtil::LocalComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // The size counts characters, including the terminating zero, not bytes.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? Utf8(name) : std::string();
}

std::string TPlatformOSUtil::AppDataFolder() { return ShellFolder(CSIDL_APPDATA); }

std::string TPlatformOSUtil::CommonAppDataFolder() { return ShellFolder(CSIDL_COMMON_APPDATA); }

void TPlatformOSUtil::SmallIconSize(int32_t& width, int32_t& height) {
  width = GetSystemMetrics(SM_CXSMICON);
  height = GetSystemMetrics(SM_CYSMICON);
}

int32_t TPlatformOSUtil::FirstDayOfWeek() {
  wchar_t digit[2] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IFIRSTDAYOFWEEK, digit, 2) <= 0) return 1;
  // Windows counts from 0 for Monday to 6 for Sunday, and the result runs from 1 to 7: '6' gives
  // 7, Sunday. A failed call or an unexpected character gives 1, Monday.
  if (digit[0] < L'0' || digit[0] > L'6') return 1;
  return digit[0] - L'0' + 1;
}

bool TPlatformOSUtil::GetDiskFreeSpace(const std::string& path, int64_t& freeBytes, int64_t& totalBytes) {
  ULARGE_INTEGER available{}, total{};
  if (!GetDiskFreeSpaceExW(Wide(path).c_str(), &available, &total, nullptr)) return false;
  // This is the space available to the calling user, which a disk quota can make smaller than the
  // free space of the volume. On failure neither output is touched.
  freeBytes = static_cast<int64_t>(available.QuadPart);
  totalBytes = static_cast<int64_t>(total.QuadPart);
  return true;
}

bool TPlatformOSUtil::IsFolderWritable(const std::string& folder) {
  // The probe is named after the program: the system takes the first three letters.
  std::wstring prefix = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(3).toStdWString();
  if (prefix.empty()) prefix = L"pnx";
  wchar_t probe[MAX_PATH] = {};
  // With 0 as the unique number the call creates the file as well as naming it, so success proves
  // that the folder can be written, and the probe must then be deleted.
  if (!GetTempFileNameW(Wide(folder).c_str(), prefix.c_str(), 0, probe)) return false;
  if (!DeleteFileW(probe)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot delete " + Utf8(probe));
  }
  return true;
}

std::string TPlatformOSUtil::ExpandEnvironment(const std::string& text) {
  const std::wstring in = Wide(text);
  // The first call only measures, and its count includes the terminating zero. When either call
  // fails the text comes back unexpanded.
  const DWORD needed = ExpandEnvironmentStringsW(in.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<wchar_t> out(needed + 1);
  if (ExpandEnvironmentStringsW(in.c_str(), out.data(), needed + 1) == 0) return text;
  return Utf8(out.data());
}

bool TPlatformOSUtil::GetFileTimes(const std::string& path, QDateTime& created, QDateTime& modified, int64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  created = FromFileTime(data.ftCreationTime);
  modified = FromFileTime(data.ftLastWriteTime);
  // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. The cast comes
  // before the shift, which would otherwise overflow 32 bits.
  size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool TPlatformOSUtil::GetMemoryStatus(int64_t& available, int64_t& total) {
  MEMORYSTATUSEX status{};
  // The system call fails unless the structure's length is filled in first.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    available = total = 0;
    return false;
  }
  available = static_cast<int64_t>(status.ullAvailPhys);
  total = static_cast<int64_t>(status.ullTotalPhys);
  return true;
}

bool TPlatformOSUtil::ShellOpen(const std::string& target) { return ShellExecute(Wide(target).c_str(), {}); }

bool TPlatformOSUtil::ShowInFolder(const std::string& path) {
  // Explorer needs an absolute path with backslashes after "/select,"; the quotes keep a path with
  // spaces in one piece.
  const QString native = QDir::toNativeSeparators(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
  return ShellExecute(L"explorer.exe", L"/select,\"" + native.toStdWString() + L"\"");
}

bool TPlatformOSUtil::PlaySoundFile(const std::string& fileName) {
  // SND_ASYNC returns as soon as playing starts, so the caller isn't held up for the length of the
  // sound.
  return sndPlaySoundW(Wide(fileName).c_str(), SND_ASYNC | SND_FILENAME) != 0;
}

void TPlatformOSUtil::RestartProgram() {
  const std::wstring program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdWString();
  // The new process starts while this one still holds the pipe; its "/restart" switch lets it run
  // as primary meanwhile instead of handing its arguments back. If it can't be started, the
  // exception leaves this process running.
  if (!ShellExecute(program.c_str(), RestartParameters(QCoreApplication::arguments()))) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "Cannot start " + QString::fromStdWString(program).toStdString());
  }
  // Nothing is saved or closed in order: the system releases the single-instance pipe with us.
  ExitProcess(0);
}
