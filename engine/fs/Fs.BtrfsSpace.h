// Btrfs allocation records: the flags of extent items and free-space info items that the
// reader's extent, block group and free space tree walks (Fs.BtrfsSpace.cpp) look at.
#pragma once

#include <cstdint>

// Extent and metadata item flags (the low two bits: exactly one of them).
constexpr uint64_t kBtrfsExtentFlagData = 0x1;
constexpr uint64_t kBtrfsExtentFlagTreeBlock = 0x2;
constexpr int64_t kBtrfsExtentItemMinBytes = 24;
constexpr int64_t kBtrfsBlockGroupItemMinBytes = 24;

// Free-space info: the block group's free space is stored as bitmaps.
constexpr uint32_t kBtrfsFreeSpaceUsesBitmaps = 0x1;
constexpr int64_t kBtrfsFreeSpaceInfoMinBytes = 8;
