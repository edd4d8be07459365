// What a file carries besides its bytes, on Windows: attributes, times and the access control
// list; the engine's mark lives in the named stream "palinx" of the file (NTFS keeps it with
// the file through renames; a volume without named streams keeps no marks).
// windows.h first: the other system headers need its types.
#include <windows.h>
// clang-format off
#include <aclapi.h>
// clang-format on

#include <cerrno>
#include <vector>

#include "platform/Platform.Meta.h"
#include "platform/Platform.Wide.h"

namespace {

constexpr const char* kMarkStream = ":palinx";

// The attributes a trimmed copy takes over; sparse and compressed belong to the copy itself.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Codes that say the volume or the system has no such service (Wine, FAT, network shares).
bool NotSupported(DWORD code) {
  return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED ||
         code == ERROR_INVALID_NAME;
}

TOsError CopyAccessList(const std::string& from, const std::string& to) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wfrom = WidePath(from), wto = WidePath(to);
  DWORD code = GetNamedSecurityInfoW(wfrom.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &descriptor);
  if (code == ERROR_SUCCESS) {
    code =
        SetNamedSecurityInfoW(wto.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
  }
  return code == ERROR_SUCCESS || NotSupported(code) ? 0 : OsErrorOf(code);
}

}  // namespace

TOsError OsFileMetaOf(const std::string& path, TOsFileMeta& meta) {
  meta = TOsFileMeta{};
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  const TOsError e = ok ? 0 : LastOsError();
  CloseHandle(h);
  if (!ok) return e;
  meta.LinkCount = info.nNumberOfLinks;
  meta.Regular =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
  meta.Mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return 0;
}

// A new file takes its owner from the creator; Windows has nothing to refuse here.
TOsError OsCanKeepOwner(const std::string&) { return 0; }

TOsError OsCopyFileMeta(const std::string& from, const std::string& to, std::string& what) {
  what.clear();
  const std::wstring wfrom = WidePath(from), wto = WidePath(to);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wfrom.c_str(), GetFileExInfoStandard, &data)) {
    what = "attributes";
    return LastOsError();
  }
  if (const TOsError e = CopyAccessList(from, to); e != 0) {
    what = "the access control list";
    return e;
  }
  // Times before the attributes: a read-only file still takes its times through this handle.
  const HANDLE h = OpenPath(to, FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    what = "times";
    return LastOsError();
  }
  const bool timed = SetFileTime(h, &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime);
  const TOsError timeError = timed ? 0 : LastOsError();
  CloseHandle(h);
  if (!timed) {
    what = "times";
    return timeError;
  }
  const DWORD current = GetFileAttributesW(wto.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) {
    what = "attributes";
    return LastOsError();
  }
  DWORD wanted = (current & ~kKeptAttributes) | (data.dwFileAttributes & kKeptAttributes);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != current && !SetFileAttributesW(wto.c_str(), wanted)) {
    what = "attributes";
    return LastOsError();
  }
  return 0;
}

// A new file's mode on Windows is no attribute at all: the read-only mark goes.
TOsError OsSetDefaultMode(const std::string& path) {
  const std::wstring w = WidePath(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return LastOsError();
  if ((a & FILE_ATTRIBUTE_READONLY) == 0) return 0;
  const DWORD cleared = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesW(w.c_str(), cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared) ? 0 : LastOsError();
}

namespace {

TOsError WriteMark(const std::string& path, const std::string& value) {
  const HANDLE h = OpenPath(path + kMarkStream, GENERIC_WRITE, kShareAll, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  DWORD written = 0;
  const bool ok =
      WriteFile(h, value.data(), static_cast<DWORD>(value.size()), &written, nullptr) && written == value.size();
  const TOsError e = ok ? 0 : LastOsError();
  CloseHandle(h);
  return e;
}

bool ReadMark(const std::string& path, std::string& value) {
  const HANDLE h = OpenPath(path + kMarkStream, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[512];
  DWORD got = 0;
  const bool ok = ReadFile(h, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(h);
  if (!ok) return false;
  value.assign(buffer, got);
  return true;
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether the folder holds an entry of exactly this name.
bool FolderHasEntry(const std::string& folder, const std::string& name) {
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = WidePath(folder + "\\" + name);
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

}  // namespace

TOsError OsSetMark(const std::string& path, const std::string& value) {
  // A volume without named streams may take the stream's name for a file name of its own (Wine
  // on a host folder): no mark is written there, so no such file is ever left.
  if (!OsMarksSupported(FolderPart(path))) return OsErrorOf(ERROR_NOT_SUPPORTED);
  return WriteMark(path, value);
}

TOsError OsSetMarkOnHandle(TOsHandle handle, const std::string& value) {
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(AsHandle(handle), buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 32768) return LastOsError();
  return OsSetMark(Utf8(buffer, n), value);
}

bool OsGetMark(const std::string& path, std::string& value) { return ReadMark(path, value); }

void OsRemoveMark(const std::string& path) { DeleteFileW(WidePath(path + kMarkStream).c_str()); }

bool OsMarksSupported(const std::string& folder) {
  // Asked of the volume by deed: a mark written on a scratch file and read back, and no file
  // named like the stream appeared beside it (Wine answers "file not found" for a stream of a
  // folder, and then writes a stream as a plain file of that name). The scratch file goes when
  // its handle is closed, and a stray file of the stream's name is deleted at once.
  static volatile LONG counter = 0;
  const std::string name = ".palinx-probe-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64()) + "-" + std::to_string(InterlockedIncrement(&counter));
  const std::string scratch = folder + "\\" + name;
  const HANDLE h =
      OpenPath(scratch, GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
  if (h == INVALID_HANDLE_VALUE) return false;
  constexpr const char* kProbe = "probe";
  std::string back;
  const bool written = WriteMark(scratch, kProbe) == 0;
  const bool readBack = written && ReadMark(scratch, back) && back == kProbe;
  const bool plainFile = FolderHasEntry(folder, name + kMarkStream);
  if (plainFile) DeleteFileW(WidePath(scratch + kMarkStream).c_str());
  CloseHandle(h);
  return readBack && !plainFile;
}

TOsError OsCheckWritable(const std::string& path, bool folder) {
  const DWORD a = GetFileAttributesW(WidePath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return LastOsError();
  if (!folder && (a & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  return 0;
}

TOsError OsEmptyFileFlagsOf(const std::string&, uint32_t& flags) {
  flags = 0;
  return 0;
}

TOsError OsSetEmptyFileFlags(TOsHandle, uint32_t) { return 0; }
