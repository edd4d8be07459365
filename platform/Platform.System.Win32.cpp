// windows.h first: the other system headers need its types.
#include <windows.h>
// clang-format off
#include <bcrypt.h>
// clang-format on

#include "platform/Platform.System.h"
#include "platform/Platform.Wide.h"

// Fills the buffer piecewise, because BCryptGenRandom takes a 32-bit length: 0x50000000 bytes go
// as 0x40000000 and then 0x10000000. On false, the buffer may already be partly filled.
bool OsRandomBytes(void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const ULONG piece = count > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count);
    if (BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    out += piece;
    count -= piece;
  }
  return true;
}

std::string OsProgramPath() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A return equal to the buffer size means the path was cut short, so it counts as a failure.
  if (n == 0 || n >= buffer.size()) return std::string();
  return Utf8(buffer.data(), n);
}

std::string OsEnvironmentValue(const std::string& name) {
  const std::wstring w = Wide(name);
  // The sizing call counts the terminating null and the second does not: "abc" gives n = 4, then
  // got = 3. So got >= n means the value grew in between.
  const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  if (got == 0 || got >= n) return std::string();
  return Utf8(value.data(), got);
}

std::string OsUserSettingsBase() { return OsEnvironmentValue("APPDATA"); }
