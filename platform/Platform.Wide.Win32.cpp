/*
 * Converts text and paths for the wide Win32 calls and maps error codes in both directions through
 * one table. OpenPath passes its path through WidePath, and callers turn a failure into a TOsError
 * with LastOsError.
 */
#include <cerrno>

#include "platform/Platform.Wide.h"

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The explicit length keeps the terminating null out of n, so the string gets exactly the
  // converted characters.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

std::wstring WidePath(const std::string& path) {
  std::wstring w = Wide(path);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

namespace {

// Win32 codes kept as they are sit above every errno value.
constexpr TOsError kWin32Base = 0x10000;

struct TErrorPair {
  DWORD Code;
  TOsError Error;
};
// The first pair of an errno value names the code whose text it shows.
constexpr TErrorPair kPairs[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_SHARING_VIOLATION, EWOULDBLOCK},
    {ERROR_LOCK_VIOLATION, EWOULDBLOCK},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BUSY, EBUSY},
    {ERROR_DIRECTORY, EISDIR},
};

}  // namespace

// Listed codes become errno values; others keep their low 16 bits above the base, so 1234 becomes
// 0x10000 + 1234.
TOsError OsErrorOf(DWORD code) {
  if (code == ERROR_SUCCESS) return 0;
  for (const auto& p : kPairs) {
    if (p.Code == code) return p.Error;
  }
  return kWin32Base + static_cast<TOsError>(code & 0xFFFF);
}

TOsError LastOsError() {
  const DWORD code = GetLastError();
  // A failed call that left no code must still not be reported as 0, which means success.
  return code == ERROR_SUCCESS ? OsErrorOf(ERROR_GEN_FAILURE) : OsErrorOf(code);
}

// Codes above the base come back by subtraction. For errno values the first match wins, so
// ERROR_PATH_NOT_FOUND, stored as ENOENT, comes back as ERROR_FILE_NOT_FOUND; table order
// therefore matters.
DWORD Win32CodeOf(TOsError error) {
  if (error >= kWin32Base) return static_cast<DWORD>(error - kWin32Base);
  for (const auto& p : kPairs) {
    if (p.Error == error) return p.Code;
  }
  if (error == EIO) return ERROR_IO_DEVICE;
  return ERROR_GEN_FAILURE;
}

HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  // Zero flags mean an ordinary file; FILE_ATTRIBUTE_NORMAL is valid only alone, so it is not
  // added to other flags.
  return CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                     flags == 0 ? FILE_ATTRIBUTE_NORMAL : flags, nullptr);
}
