#include "engine/core/Core.Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

bool NewGuid(TGuid& guid) {
  uint8_t b[16];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);  // version 4 in the third part's top nibble
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::memcpy(&guid.Data1, b, 4);
  std::memcpy(&guid.Data2, b + 4, 2);
  std::memcpy(&guid.Data3, b + 6, 2);
  std::memcpy(guid.Data4.data(), b + 8, 8);
  return true;
}
