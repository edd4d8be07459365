// The file and volume services on Windows. Sharing modes carry what flock carries on Linux:
// the engine reads an image while others may read it but not write it, so a hypervisor that
// holds the file for writing, or exclusively, makes every open here fail with a sharing
// violation, which is "in use".
// windows.h first: the other system headers need its types.
#include <windows.h>
// clang-format off
#include <winioctl.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Wide.h"

namespace {

// Values no errno or Win32 code takes: the path names something other than a file.
constexpr TOsError kNotAFileFolder = -20;
constexpr TOsError kNotAFilePipe = -21;
constexpr TOsError kNotAFileDevice = -22;

// The largest piece one ReadFile or WriteFile moves.
constexpr int64_t kMaxPiece = 1 << 30;

TOsError CheckIsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;  // the open says why
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kNotAFileFolder : 0;
}

TOsError CheckDiskFile(HANDLE h) {
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_DISK) return 0;
  return type == FILE_TYPE_PIPE ? kNotAFilePipe : kNotAFileDevice;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return o;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const std::string bb = b;
  return a.size() == bb.size() &&
         std::equal(a.begin(), a.end(), bb.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

}  // namespace

TOsError OsLockConflict() { return EWOULDBLOCK; }

bool OsIsNotAFile(TOsError code) { return code <= kNotAFileFolder && code >= kNotAFileDevice; }

std::string OsNotAFileKind(TOsError code) {
  if (code == kNotAFileFolder) return "a directory";
  return code == kNotAFilePipe ? "a pipe" : "a device";
}

bool OsIsInUse(TOsError code) { return code == EWOULDBLOCK || code == EBUSY; }

// Only the codes that stand for a Win32 code of their own: the others show the system's text of
// a general failure.
TOsErrorCause OsErrorCause(TOsError code) {
  if (code == ENOSPC) return ocDiskFull;
  if (code == ENOENT) return ocNotFound;
  if (code == EACCES) return ocAccessDenied;
  return ocOther;
}

TOsError OsOpenForReading(const std::string& path, TOsHandle& handle) {
  handle = kOsNoHandle;
  if (const TOsError e = CheckIsFile(path); e != 0) return e;
  // Deleting is shared so that this program's own swap can rename an image it still reads.
  const HANDLE h = OpenPath(path, GENERIC_READ, kShareReadDelete, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  if (const TOsError e = CheckDiskFile(h); e != 0) {
    CloseHandle(h);
    return e;
  }
  handle = FromHandle(h);
  return 0;
}

TOsError OsCreateFile(const std::string& path, bool overwrite, TOsHandle& handle, const TOsPrepare& prepare) {
  handle = kOsNoHandle;
  // Readers are let in (the verification reads the output); writers are kept out. The create
  // and the hold are one call here: nobody finds the new name unheld.
  const HANDLE h = OpenPath(path, GENERIC_READ | GENERIC_WRITE, kShareReadDelete, overwrite ? OPEN_ALWAYS : CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  // An existing file is emptied only now that the open proved nobody else writes it.
  if (overwrite) {
    FILE_END_OF_FILE_INFO eof{};
    if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) {
      const TOsError e = LastOsError();
      CloseHandle(h);
      return e;
    }
  }
  if (prepare) {
    if (const TOsError e = prepare(FromHandle(h)); e != 0) {
      CloseHandle(h);
      if (!overwrite) DeleteFileW(WidePath(path).c_str());
      return e;
    }
  }
  handle = FromHandle(h);
  return 0;
}

// A file here is created under its own name at once: no create leaves one under a hidden name.
std::vector<std::string> OsRemoveKilledCreates(const std::string&, const std::function<bool(TOsHandle)>&,
                                               const std::string&) {
  return {};
}

// Nothing here tests a volume for holes with a scratch file.
std::vector<std::string> OsRemoveKilledScratchFiles(const std::string&) { return {}; }

bool OsIsPassingName(const std::string&) { return false; }

void SetHiddenCreatesForTest(bool, std::function<void(const std::string&)>) {}

void SetLinkedCreateHookForTest(std::function<void(const std::string&)>) {}

// A create takes the name in one step here: no other run can find it between two.
TOsFolderTurn::TOsFolderTurn(TOsHandle, const std::string&) {}
TOsFolderTurn::~TOsFolderTurn() {}

void OsClose(TOsHandle handle) {
  if (handle != kOsNoHandle) CloseHandle(AsHandle(handle));
}

TOsError OsFileSize(TOsHandle handle, int64_t& size) {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(AsHandle(handle), &s)) {
    size = -1;
    return LastOsError();
  }
  size = s.QuadPart;
  return 0;
}

TOsError OsReadAt(TOsHandle handle, int64_t offset, void* buffer, int64_t count, int64_t& done) {
  done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    OVERLAPPED o = At(offset + done);
    DWORD n = 0;
    const auto piece = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!ReadFile(AsHandle(handle), p + done, piece, &n, &o)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return 0;
      return OsErrorOf(code);
    }
    if (n == 0) return 0;
    done += n;
  }
  return 0;
}

TOsError OsWriteAt(TOsHandle handle, int64_t offset, const void* buffer, int64_t count, int64_t& done) {
  done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    OVERLAPPED o = At(offset + done);
    DWORD n = 0;
    const auto piece = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!WriteFile(AsHandle(handle), p + done, piece, &n, &o)) return LastOsError();
    if (n == 0) return 0;
    done += n;
  }
  return 0;
}

TOsError OsSetSize(TOsHandle handle, int64_t size) {
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(AsHandle(handle), FileEndOfFileInfo, &eof, sizeof eof) ? 0 : LastOsError();
}

TOsError OsFlush(TOsHandle handle) { return FlushFileBuffers(AsHandle(handle)) ? 0 : LastOsError(); }

// Windows has no call that starts the write-back of a range; the wait flushes the whole file.
TOsError OsStartWriteback(TOsHandle, int64_t, int64_t) { return 0; }

TOsError OsWaitWriteback(TOsHandle handle, int64_t, int64_t) { return OsFlush(handle); }

void OsDropCachedPages(TOsHandle, int64_t, int64_t) {}

// FILE_FLAG_NO_BUFFERING is chosen when a file is opened and an open handle keeps its choice; the
// handle the engine reads shares no writing, so reads through the cache are what it keeps.
TOsError OsSetDirectReads(TOsHandle, bool) { return ERROR_NOT_SUPPORTED; }

// Windows has no per-range read-ahead hint for a handle; the cache manager's own read-ahead serves.
void OsPrefetch(TOsHandle, int64_t, int64_t) {}

TOsError OsReadHead(const std::string& path, void* buffer, int64_t count, int64_t& done) {
  done = 0;
  const HANDLE h = OpenPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  const TOsError e = OsReadAt(FromHandle(h), 0, buffer, count, done);
  CloseHandle(h);
  return e;
}

TOsError OsTryOpen(const std::string& path) {
  const HANDLE h = OpenPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  CloseHandle(h);
  return 0;
}

TOsError OsSaveFileDurably(const std::string& path, const std::string& tempPath, const void* data, int64_t size,
                           TOsSaveStep& failedAt) {
  failedAt = osCreate;
  DeleteFileW(WidePath(tempPath).c_str());
  const HANDLE h = OpenPath(tempPath, GENERIC_WRITE, 0, CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  failedAt = osWrite;
  int64_t done = 0;
  TOsError e = OsWriteAt(FromHandle(h), 0, data, size, done);
  if (e == 0 && done < size) e = EIO;
  if (e == 0 && !FlushFileBuffers(h)) e = LastOsError();
  CloseHandle(h);
  if (e == 0) {
    failedAt = osReplace;
    if (!MoveFileExW(WidePath(tempPath).c_str(), WidePath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      e = LastOsError();
    }
  }
  if (e != 0) DeleteFileW(WidePath(tempPath).c_str());
  return e;
}

bool OsAllocatedBytes(TOsHandle handle, int64_t& bytes) {
  // A file that is not sparse takes its size. A sparse one takes what the file system says of its
  // compressed size (the bytes it holds), else its allocation.
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(AsHandle(handle), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(AsHandle(handle), FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  const int64_t size = standard.EndOfFile.QuadPart;
  bytes = size;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) == 0) return true;
  FILE_COMPRESSION_INFO compression{};
  if (GetFileInformationByHandleEx(AsHandle(handle), FileCompressionInfo, &compression, sizeof compression) &&
      compression.CompressedFileSize.QuadPart >= 0 && compression.CompressedFileSize.QuadPart < size) {
    bytes = compression.CompressedFileSize.QuadPart;
  } else if (standard.AllocationSize.QuadPart >= 0 && standard.AllocationSize.QuadPart < size) {
    bytes = standard.AllocationSize.QuadPart;
  }
  return true;
}

bool OsAllocatedBytesOf(const std::string& path, int64_t& bytes) {
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = OsAllocatedBytes(FromHandle(h), bytes);
  CloseHandle(h);
  return ok;
}

// Hyper-V refuses to attach a VHDX or VHD file that is sparse; every other format and raw disks
// may keep their holes.
bool OsLeaveHolesIn(const std::string& formatName) {
  return !EqualsIgnoringCase(formatName, "VHDX") && !EqualsIgnoringCase(formatName, "VHD");
}

bool OsMarkSparse(TOsHandle handle) {
  DWORD got = 0;
  return DeviceIoControl(AsHandle(handle), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr) != 0;
}

bool OsDataRanges(TOsHandle handle, int64_t size, std::vector<std::pair<int64_t, int64_t>>& ranges) {
  ranges.clear();
  int64_t pos = 0;
  // Room for 256 ranges a call; a volume with more says ERROR_MORE_DATA and is asked again.
  FILE_ALLOCATED_RANGE_BUFFER out[256];
  while (pos < size) {
    FILE_ALLOCATED_RANGE_BUFFER in{};
    in.FileOffset.QuadPart = pos;
    in.Length.QuadPart = size - pos;
    DWORD got = 0;
    const bool ok =
        DeviceIoControl(AsHandle(handle), FSCTL_QUERY_ALLOCATED_RANGES, &in, sizeof in, out, sizeof out, &got, nullptr);
    const bool more = !ok && GetLastError() == ERROR_MORE_DATA && got >= sizeof out[0];
    if (!ok && !more) return false;
    const size_t n = got / sizeof out[0];
    for (size_t i = 0; i < n; ++i) {
      const int64_t offset = out[i].FileOffset.QuadPart;
      const int64_t length = out[i].Length.QuadPart;
      if (offset < pos || length < 1 || offset >= size) return false;
      const int64_t end = length > size - offset ? size : offset + length;
      ranges.emplace_back(offset, end - offset);
      pos = end;
    }
    if (!more) break;
  }
  return true;
}

bool OsFileIdentity(const std::string& path, TOsFileIdentity& id) {
  // Attribute access passes every sharing mode: a file a hypervisor holds is still identified.
  const HANDLE h = OpenPath(path, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  id.Device = info.dwVolumeSerialNumber;
  id.Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

TOsError OsCheckExclusive(const std::string& path) {
  if (const TOsError e = CheckIsFile(path); e != 0) return e;
  // Nobody else may write the file while this program replaces it; a program that holds it for
  // writing, or denies reading, refuses this open.
  const HANDLE h = OpenPath(path, GENERIC_READ, kShareReadDelete, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  const TOsError e = CheckDiskFile(h);
  CloseHandle(h);
  return e;
}

bool OsIsHeld(const std::string& path) {
  // A writer, a hold (which denies writing) and an exclusive open all refuse a writing open.
  const HANDLE h = OpenPath(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  const DWORD code = GetLastError();
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

TOsError OsHoldShared(const std::string& path, TOsHandle& handle) {
  handle = kOsNoHandle;
  const HANDLE h = OpenPath(path, GENERIC_READ, kShareReadDelete, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return LastOsError();
  handle = FromHandle(h);
  return 0;
}

int64_t OsHoleProbeCount() { return 0; }

// No FUSE on Windows.
bool OsFuseServesFolder(TOsHandle, std::string& source) {
  source.clear();
  return false;
}

bool OsVolumeFacts(const std::string& folder, TOsVolumeFacts& facts) {
  facts = TOsVolumeFacts{};
  std::wstring w = WidePath(folder);
  if (!w.empty() && w.back() != L'\\') w += L'\\';
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(w.c_str(), volume, MAX_PATH + 1)) return false;
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(w.c_str(), &free, nullptr, nullptr)) return false;
  const auto maxI64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  facts.FreeBytes = static_cast<int64_t>(free.QuadPart > maxI64 ? maxI64 : free.QuadPart);
  facts.MountPoint = Utf8(std::wstring(volume));
  if (facts.MountPoint.empty() || facts.MountPoint.back() != '\\') facts.MountPoint += '\\';
  DWORD serial = 0, flags = 0;
  wchar_t fsName[MAX_PATH + 1] = {};
  if (GetVolumeInformationW(volume, nullptr, 0, &serial, nullptr, &flags, fsName, MAX_PATH + 1)) {
    facts.Device = serial;
    facts.FsType = Utf8(std::wstring(fsName));
    facts.NoHoles = (flags & FILE_SUPPORTS_SPARSE_FILES) == 0;
  }
  // Exactly these names: exFAT has no such limit.
  facts.FatSizeLimit = facts.FsType == "FAT32" || facts.FsType == "FAT";
  return true;
}

std::string OsFullPath(const std::string& path) { return ExpandPath(path); }

std::string OsParentPath(const std::string& path) {
  const std::string folder = FolderOfPath(path);
  return folder == "." ? std::string() : folder;
}

bool OsIsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesW(WidePath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool OsIsReadOnly(const std::string& path, bool& readOnly) {
  const DWORD a = GetFileAttributesW(WidePath(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

bool OsSetWritable(const std::string& path, bool writable) {
  const std::wstring w = WidePath(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD changed = writable ? (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) : (a | FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesW(w.c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed) != 0;
}

std::string OsErrorText(TOsError code) {
  if (OsIsNotAFile(code)) return "it is not a file (" + OsNotAFileKind(code) + "); only image files are read";
  const DWORD win = Win32CodeOf(code);
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, win, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n > 0 && text ? Utf8(text, n) : std::string();
  if (text) LocalFree(text);
  // Messages are one line without a final full stop.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s.empty() ? "error " + std::to_string(win) : s;
}

// Windows has no limit of open files to raise.
void OsRaiseOpenFileLimit() {}
