// Where the APFS space manager keeps its figures, and the layout of the structures it leads to:
// chunk-info address blocks, chunk-info blocks with their 32-byte chunk records, the EFI
// jumpstart and the free-queue tree. The walk itself is part of TApfs (Fs.Apfs.h).
#pragma once

#include <cstdint>

// Space manager fields (byte offsets in the object).
constexpr int64_t kSmBlockSize = 32;
constexpr int64_t kSmBlocksPerChunk = 36;
constexpr int64_t kSmChunksPerChunkInfo = 40;
constexpr int64_t kSmChunkInfosPerAddress = 44;
constexpr int64_t kSmMainBlockCount = 48;
constexpr int64_t kSmMainChunkCount = 56;
constexpr int64_t kSmMainChunkInfoCount = 64;
constexpr int64_t kSmMainAddressCount = 68;
constexpr int64_t kSmMainFreeCount = 72;
constexpr int64_t kSmMainAddressOffset = 80;
constexpr int64_t kSmTier2BlockCount = 96;
constexpr int64_t kSmPoolBlockCount = 152;
constexpr int64_t kSmPoolBitmapBlockCount = 164;
constexpr int64_t kSmPoolBitmapFirst = 168;
constexpr int64_t kSmPoolFirst = 176;
constexpr int64_t kSmMainQueueBlockCount = 240;
constexpr int64_t kSmMainQueueRoot = 248;
constexpr int64_t kSmMainQueueOldest = 256;
constexpr int64_t kSmMainQueueNodeLimit = 264;

// Chunk-info address blocks and chunk-info blocks: index, count, then the entries.
constexpr int64_t kCiIndex = 32;
constexpr int64_t kCiCount = 36;
constexpr int64_t kCiEntries = 40;
constexpr int64_t kChunkRecordBytes = 32;

// Container superblock fields the reserved areas come from.
constexpr int64_t kSbEfiJumpstart = 1272;
constexpr int64_t kSbKeybagFirst = 1296;
constexpr int64_t kSbKeybagCount = 1304;

// EFI jumpstart.
constexpr int64_t kJsMagic = 32;
constexpr int64_t kJsExtentCount = 44;
constexpr int64_t kJsExtents = 176;

constexpr uint32_t kFreeQueueSubtype = 9;
