// Btrfs chunks: the record of one chunk (a logical range and its copies on the device) and the
// names of the chunk profiles. TBtrfs (Fs.Btrfs.h) parses, checks and looks chunks up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Core.Extents.h"

// Chunk type bits: the kind of data, then the profile.
constexpr uint64_t kBtrfsChunkData = 0x1;
constexpr uint64_t kBtrfsChunkSystem = 0x2;
constexpr uint64_t kBtrfsChunkMetadata = 0x4;
constexpr uint64_t kBtrfsProfileMask = 0x7F8;
constexpr uint64_t kBtrfsProfileDup = 0x20;

// The size of a chunk item without its stripes, and of one stripe.
constexpr int64_t kBtrfsChunkItemBytes = 48;
constexpr int64_t kBtrfsStripeBytes = 32;

// Chunk stripes never start in the first MiB of the device, which is left to boot loaders.
constexpr int64_t kBtrfsReservedBytes = 1048576;

// One chunk: a logical range and where its one (single) or two (DUP) copies lie on the device.
struct TBtrfsChunk {
  int64_t Logical = 0;
  int64_t Length = 0;
  uint64_t ChunkType = 0;
  int32_t StripeCount = 0;
  std::array<int64_t, 2> StripeOffsets{};
  std::array<bool, 2> StripeSeen{};
  TExtentArray SuperStripes;   // logical ranges inside the chunk that hold superblock copies
  int64_t ExtentBytes = 0;     // bytes of the extent tree's extents inside the chunk
  int64_t BlockGroupUsed = 0;  // used bytes according to its block group item
  bool HasBlockGroup = false;
  bool HasFreeSpaceInfo = false;
};
using TBtrfsChunks = std::vector<TBtrfsChunk>;

// The profile bits of a chunk type named ("single", "DUP", "RAID1"...).
std::string BtrfsProfileName(uint64_t chunkType);
