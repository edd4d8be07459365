// Btrfs tree blocks: keys, the block header, node and leaf layout, and the tree ids and item
// types the reader walks. TBtrfs (Fs.Btrfs.h) reads, checks and walks the blocks.
#pragma once

#include <cstdint>

#include "engine/core/Core.Buffer.h"

struct TBtrfsKey {
  uint64_t ObjectId = 0;
  uint8_t Type = 0;
  uint64_t Offset = 0;
};
constexpr int64_t kBtrfsKeyBytes = 17;

// The key at pos.
TBtrfsKey ReadKey(const TParseBuffer& buf, int64_t pos);
// -1, 0 or 1 by object id, then type, then offset, all unsigned.
int CompareKeys(const TBtrfsKey& a, const TBtrfsKey& b);

// Tree block layout: a 101-byte header, then 33-byte node entries or 25-byte leaf item headers.
constexpr int64_t kBtrfsHeaderBytes = 101;
constexpr int64_t kBtrfsNodeEntryBytes = 33;
constexpr int64_t kBtrfsLeafItemBytes = 25;
constexpr int32_t kBtrfsMaxLevel = 8;  // levels run 0 .. 7

// Tree ids.
constexpr int64_t kBtrfsRootTree = 1;
constexpr int64_t kBtrfsExtentTree = 2;
constexpr int64_t kBtrfsChunkTree = 3;
constexpr int64_t kBtrfsDevTree = 4;
constexpr int64_t kBtrfsFreeSpaceTree = 10;
constexpr int64_t kBtrfsBlockGroupTree = 11;

// Item types.
constexpr uint8_t kBtrfsRootItem = 132;
constexpr uint8_t kBtrfsExtentItem = 168;
constexpr uint8_t kBtrfsMetadataItem = 169;
constexpr uint8_t kBtrfsBlockGroupItem = 192;
constexpr uint8_t kBtrfsFreeSpaceInfo = 198;
constexpr uint8_t kBtrfsFreeSpaceExtent = 199;
constexpr uint8_t kBtrfsFreeSpaceBitmap = 200;
constexpr uint8_t kBtrfsDevExtent = 204;
constexpr uint8_t kBtrfsDevItem = 216;
constexpr uint8_t kBtrfsChunkItem = 228;

// The object id of chunk items and of the chunk tree's device items.
constexpr uint64_t kBtrfsFirstChunkTreeObject = 256;
constexpr uint64_t kBtrfsDevItemsObject = 1;
