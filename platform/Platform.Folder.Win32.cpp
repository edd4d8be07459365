// Names and folders on Windows: "\" paths (a "/" is taken as one too), names compared without
// regard to case by the file system itself, renames written through to the disk.
// windows.h first: the other system headers need its types.
#include <windows.h>
// clang-format off
#include <shlwapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/Platform.Folder.h"
#include "platform/Platform.Wide.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of a path's root: "C:\" 3, "\\server\share\" up to its end, "\" 1, none 0.
size_t RootLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && IsSeparator(p[2]) ? 3 : 2;
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    size_t parts = 0, i = 2;
    for (; i < p.size(); ++i) {
      if (IsSeparator(p[i]) && ++parts == 2) return i + 1;
    }
    return i;
  }
  return !p.empty() && IsSeparator(p[0]) ? 1 : 0;
}

TPathKind KindOfAttributes(DWORD a) {
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return pkLink;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return pkFolder;
  if ((a & FILE_ATTRIBUTE_DEVICE) != 0) return pkOther;
  return pkFile;
}

int64_t Join(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

// 100-ns units since 1601 as nanoseconds; the epoch does not matter, only equality does.
int64_t Nanoseconds(const LARGE_INTEGER& t) { return t.QuadPart * 100; }

bool StampOf(HANDLE h, TFileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return false;
  stamp.Device = info.dwVolumeSerialNumber;
  stamp.Inode = static_cast<uint64_t>(Join(info.nFileIndexHigh, info.nFileIndexLow));
  stamp.Size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  stamp.ModifiedNs = Nanoseconds(basic.LastWriteTime);
  stamp.ChangedNs = Nanoseconds(basic.ChangeTime);
  return true;
}

// Natural order, as Explorer sorts: digits by their value, letters without regard to case.
bool NaturalLess(const std::string& a, const std::string& b) {
  const int c = StrCmpLogicalW(Wide(a).c_str(), Wide(b).c_str());
  return c != 0 ? c < 0 : a < b;
}

}  // namespace

TPathKind PathKind(const std::string& path) {
  const DWORD a = GetFileAttributesW(WidePath(path).c_str());
  return a == INVALID_FILE_ATTRIBUTES ? pkNone : KindOfAttributes(a);
}

bool PathExists(const std::string& path) { return PathKind(path) != pkNone; }

TPathKind TargetKind(const std::string& path) {
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return pkNone;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return pkNone;
  return KindOfAttributes(info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
}

int RenameNoReplace(const std::string& from, const std::string& to, bool* looked) {
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target itself.
  if (looked) *looked = false;
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : LastOsError();
}

void SetRenameLimitsForTest(bool, bool) {}

void SetLinkedHookForTest(std::function<void(const std::string&)>) {}

int MakeFolder(const std::string& path) {
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) ? 0 : LastOsError();
}

int RemoveFolder(const std::string& path) { return RemoveDirectoryW(WidePath(path).c_str()) ? 0 : LastOsError(); }

int DeletePlainFile(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) ? 0 : LastOsError(); }

int CreateEmptyFile(const std::string& path) {
  const HANDLE h = OpenPath(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  const int e = FlushFileBuffers(h) ? 0 : LastOsError();
  CloseHandle(h);
  return e;
}

// The steps inside a folder opened once go by the path its handle has now: Windows keeps that
// path up to date when the folder is renamed or moved, so they follow it as the Linux ones do.
int OpenFolderHandle(const std::string& path, int& handle) {
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    handle = -1;
    return LastOsError();
  }
  handle = FromHandle(h);
  return 0;
}

std::string FolderPathOfHandle(int folder) {
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(AsHandle(folder), buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 32768) return std::string();
  std::string path = Utf8(buffer, n);
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
  if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

namespace {

// The entry's path as the folder is now; empty when the folder cannot be found.
std::string AtPath(int folder, const std::string& name) {
  const std::string now = FolderPathOfHandle(folder);
  if (now.empty()) return std::string();
  if (name.empty() || name == ".") return now;
  std::string path = now + "\\" + name;
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(now.size()), path.end(), '/', '\\');
  return path;
}

}  // namespace

namespace {

// A call by name on the entry's path as the folder is now; ENOENT when the folder is not found.
template <typename TByName>
int OnPathNow(int folder, const std::string& name, TByName byName) {
  const std::string path = AtPath(folder, name);
  return path.empty() ? ENOENT : byName(path);
}

}  // namespace

TPathKind PathKindAt(int folder, const std::string& name) {
  const std::string path = AtPath(folder, name);
  return path.empty() ? pkNone : PathKind(path);
}

int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to) {
  const std::string a = AtPath(folder, from), b = AtPath(folder, to);
  return a.empty() || b.empty() ? ENOENT : RenameNoReplace(a, b);
}

int MakeFolderAt(int folder, const std::string& name) { return OnPathNow(folder, name, MakeFolder); }
int RemoveFolderAt(int folder, const std::string& name) { return OnPathNow(folder, name, RemoveFolder); }
int DeletePlainFileAt(int folder, const std::string& name) { return OnPathNow(folder, name, DeletePlainFile); }
int CreateEmptyFileAt(int folder, const std::string& name) { return OnPathNow(folder, name, CreateEmptyFile); }
int SyncAt(int folder, const std::string& name) { return OnPathNow(folder, name, SyncPath); }

int SyncPath(const std::string& path) {
  // Renames are written through (MOVEFILE_WRITE_THROUGH) and folders cannot be flushed without
  // administrator rights; only a file's own data is flushed here.
  if (OsIsFolder(path)) return 0;
  const HANDLE h = OpenPath(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A read-only file, or one another program holds, has nothing of ours to flush.
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? 0 : OsErrorOf(code);
  }
  const int e = FlushFileBuffers(h) ? 0 : LastOsError();
  CloseHandle(h);
  return e;
}

int SyncFolderOf(const std::string& path) { return SyncPath(FolderOfPath(path)); }

namespace {

// Calls each(entry) for every entry of a folder but "." and ".."; 0 or the error.
template <typename TEach>
int EachEntry(const std::string& folder, TEach each) {
  std::wstring pattern = WidePath(folder);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? 0 : OsErrorOf(code);
  }
  int error = 0;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") each(data);
  } while (FindNextFileW(find, &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = LastOsError();
  FindClose(find);
  return error;
}

}  // namespace

std::vector<std::string> ListFolderNames(const std::string& folder, int& error) {
  std::vector<std::string> names;
  error = EachEntry(folder, [&](const WIN32_FIND_DATAW& d) { names.push_back(Utf8(std::wstring(d.cFileName))); });
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

int ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries,
               const std::vector<std::string>& mountPoints) {
  entries.clear();
  const int error = EachEntry(folder, [&](const WIN32_FIND_DATAW& d) {
    TFolderEntry e;
    e.Name = Utf8(std::wstring(d.cFileName));
    if (std::find(mountPoints.begin(), mountPoints.end(), InFolder(folder, e.Name)) != mountPoints.end()) {
      e.Kind = pkFolder;
      e.Mount = true;
      entries.push_back(std::move(e));
      return;
    }
    e.IsLink = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    e.Kind = e.IsLink ? TargetKind(InFolder(folder, e.Name)) : KindOfAttributes(d.dwFileAttributes);
    if (e.Kind == pkNone) e.Kind = pkLink;
    e.Size = Join(d.nFileSizeHigh, d.nFileSizeLow);
    entries.push_back(std::move(e));
  });
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return NaturalLess(a.Name, b.Name); });
  return error;
}

const char kPathSeparators[] = "\\/";

std::string InFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

std::string FolderOfPath(const std::string& path) {
  const size_t root = RootLength(path);
  const size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos || sep < root) return root > 0 ? path.substr(0, root) : ".";
  if (sep + 1 == root) return path.substr(0, root);
  return path.substr(0, sep);
}

std::string FileNameOfPath(const std::string& path) {
  const size_t sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string RealPathOf(const std::string& path) {
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= 32768) return std::string();
  std::wstring w(buffer, n);
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    w = L"\\\\" + w.substr(8);
  } else if (w.rfind(L"\\\\?\\", 0) == 0) {
    w = w.substr(4);
  }
  return Utf8(w);
}

std::string AbsolutePathOf(const std::string& path) {
  if (RootLength(path) >= 3 || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))) return path;
  return ExpandPath(path);
}

std::string ExpandPath(const std::string& path) {
  const std::wstring w = WidePath(path.empty() ? std::string(".") : path);
  wchar_t buffer[32768];
  const DWORD n = GetFullPathNameW(w.c_str(), 32768, buffer, nullptr);
  if (n == 0 || n >= 32768) return path;
  std::string s = Utf8(buffer, n);
  while (s.size() > RootLength(s) && IsSeparator(s.back())) s.pop_back();
  return s;
}

bool StampOfPath(const std::string& path, TFileStamp& stamp) {
  stamp = TFileStamp();
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = StampOf(h, stamp);
  CloseHandle(h);
  if (!ok) stamp = TFileStamp();
  return ok;
}

bool StampOfTarget(const std::string& path, TFileStamp& stamp) {
  stamp = TFileStamp();
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = StampOf(h, stamp);
  CloseHandle(h);
  if (!ok) stamp = TFileStamp();
  return ok;
}

bool StampOfHandle(int fd, TFileStamp& stamp) {
  stamp = TFileStamp();
  const bool ok = StampOf(AsHandle(fd), stamp);
  if (!ok) stamp = TFileStamp();
  return ok;
}

bool AskVolume(const std::string& folder) {
  std::wstring w = WidePath(folder);
  if (!w.empty() && w.back() != L'\\') w += L'\\';
  ULARGE_INTEGER free{};
  return GetDiskFreeSpaceExW(w.c_str(), &free, nullptr, nullptr) != 0;
}

bool ChangeTimeIsKept(const std::string& path) {
  // NTFS and ReFS keep a change time; the FAT family reports none of its own.
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  wchar_t name[MAX_PATH + 1] = {};
  const bool ok = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1);
  CloseHandle(h);
  return ok && (lstrcmpiW(name, L"NTFS") == 0 || lstrcmpiW(name, L"ReFS") == 0);
}

// The handle a trim reads shares no writing: no write comes in a tick to wait out.
int64_t WaitOutTimeTick(int, const std::string&) { return 0; }

int OpenExclusive(const std::string& path, int& error) {
  error = 0;
  // Nobody may write the file while it is held; this program may still rename it.
  const HANDLE h = OpenPath(path, GENERIC_READ, kShareReadDelete, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastOsError();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    error = EINVAL;
    CloseHandle(h);
    return -1;
  }
  return FromHandle(h);
}

void CloseHandle(int fd) {
  if (fd != kOsNoHandle) ::CloseHandle(AsHandle(fd));
}

// The container's handle shares no writing (OsOpenForReading): a handle of the same file object
// does what a read lease does on Linux. It could not be had while another handle (a mapped view
// holds one) may write the file, and no such handle can be opened while it is open, so a
// writer's open fails for the whole trim instead of breaking anything.
int AskWriters(int) { return 0; }

int TakeReadLease(int fd, const std::string&, int& error) {
  error = 0;
  HANDLE held = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process, AsHandle(fd), process, &held, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    error = LastOsError();
    return -1;
  }
  return FromHandle(held);
}

int RenewReadLease(int) { return 0; }

void ReleaseLease(int fd) { CloseHandle(fd); }

bool LeaseNotGranted(int) { return false; }

bool LeaseHeld(int) { return true; }

namespace {
std::atomic<int> gWritersUnseenAsked{-1};
}  // namespace

void SetWritersUnseenForTest(bool on, TWritersUnseen kind) { gWritersUnseenAsked = on ? kind : -1; }

TWritersUnseen WritersUnseen(int) {
  const int kind = gWritersUnseenAsked.load();
  return kind >= 0 ? static_cast<TWritersUnseen>(kind) : wuNone;
}

uint32_t LeaseStops() { return 0; }

int SyncHandle(int fd) {
  // A handle opened for reading flushes nothing on Windows; the data of a file held without
  // write sharing is nobody else's to flush either.
  if (FlushFileBuffers(AsHandle(fd))) return 0;
  const DWORD code = GetLastError();
  return code == ERROR_ACCESS_DENIED ? 0 : OsErrorOf(code);
}

TMountOf MountOfPath(const std::string& path) {
  TMountOf found;
  found.Point = path.substr(0, RootLength(path));
  return found;
}

std::vector<TMountOf> MountsOfPaths(const std::vector<std::string>& paths) {
  std::vector<TMountOf> found;
  for (const std::string& path : paths) found.push_back(MountOfPath(path));
  return found;
}

std::vector<TMountOf> MountPointsUnder(const std::string&) { return {}; }
