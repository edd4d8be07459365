// The parts of an ext inode that the ext reader looks at: the file type, the flags that say how
// its blocks are mapped, and the size.
#pragma once

#include <cstdint>

#include "engine/core/Core.Buffer.h"

constexpr int64_t kExtRootInode = 2;

// Byte offsets within an on-disk inode.
constexpr int64_t kExtInodeMode = 0;
constexpr int64_t kExtInodeSizeLo = 4;
constexpr int64_t kExtInodeFlags = 32;
constexpr int64_t kExtInodeBlockArea = 40;
constexpr int64_t kExtInodeBlockAreaBytes = 60;
constexpr int64_t kExtInodeGeneration = 100;
constexpr int64_t kExtInodeSizeHi = 108;
constexpr int64_t kExtInodeChecksumLo = 124;
constexpr int64_t kExtInodeExtraSize = 128;
constexpr int64_t kExtInodeChecksumHi = 130;

constexpr uint32_t kExtFlagExtents = 0x80000;
constexpr uint32_t kExtFlagInlineData = 0x10000000;

constexpr uint16_t kExtTypeDirectory = 0x4;
constexpr uint16_t kExtTypeRegular = 0x8;

// The top four bits of the mode.
inline uint16_t ExtInodeType(const TBytes& inode) {
  return static_cast<uint16_t>(GetU16LE(inode, kExtInodeMode) >> 12);
}
inline uint32_t ExtInodeFlags(const TBytes& inode) { return GetU32LE(inode, kExtInodeFlags); }
