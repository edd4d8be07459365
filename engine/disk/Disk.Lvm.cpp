#include "engine/disk/Disk.Lvm.h"

#include <cstring>

int32_t FindLvmLabel(const TBytes& bytes) {
  for (int32_t sector = 0; sector < 4; ++sector) {
    const size_t at = static_cast<size_t>(sector) * 512;
    if (bytes.size() < at + 512) break;
    if (std::memcmp(bytes.data() + at, "LABELONE", 8) == 0) return sector;
  }
  return -1;
}

bool HasLvmLabel(const TBytes& bytes) { return FindLvmLabel(bytes) >= 0; }

bool HasLvmLabelAt(TContainer& container, int64_t offset, int64_t length) {
  if (length < 2048) return false;
  TBytes buf(2048);
  container.Read(offset, buf.data(), 2048);
  return HasLvmLabel(buf);
}
