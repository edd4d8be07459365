// The checksums with which container formats and file systems protect their metadata: table-driven
// CRC-32 (IEEE), CRC-32C (Castagnoli) and CRC-16 (ARC) updates, the finished CRC-32C, the HFS+
// journal checksum and the APFS Fletcher-64. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/Core.Buffer.h"

// Table updates: per byte, crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]. Nothing is inverted: the
// caller brings its format's seed and finishing steps.
uint32_t UpdateCrc32(uint32_t crc, const void* buf, size_t len);
uint32_t UpdateCrc32C(uint32_t crc, const void* buf, size_t len);
uint16_t UpdateCrc16(uint16_t crc, const void* buf, size_t len);

// ~UpdateCrc32C(~seed, ...): with seed 0 the standard CRC-32C.
uint32_t Crc32C(uint32_t seed, const void* buf, size_t len);

// The HFS+ journal header and block-list checksum.
uint32_t HfsJournalChecksum(const void* buf, size_t len);

// The APFS object checksum over the whole little-endian 32-bit words of buf (a tail of fewer than
// four bytes is ignored): (c2 << 32) | c1. Callers pass the object without its checksum field.
uint64_t Fletcher64(const void* buf, size_t len);

// The same over whole byte arrays.
inline uint32_t UpdateCrc32(uint32_t crc, const TBytes& b) { return UpdateCrc32(crc, b.data(), b.size()); }
inline uint32_t UpdateCrc32C(uint32_t crc, const TBytes& b) { return UpdateCrc32C(crc, b.data(), b.size()); }
inline uint16_t UpdateCrc16(uint16_t crc, const TBytes& b) { return UpdateCrc16(crc, b.data(), b.size()); }
inline uint32_t Crc32C(uint32_t seed, const TBytes& b) { return Crc32C(seed, b.data(), b.size()); }
