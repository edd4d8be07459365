// The content hashes a Btrfs volume may use instead of a CRC: xxHash64, SHA-256 and BLAKE2b-256.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using TDigest256 = std::array<uint8_t, 32>;

// xxHash64 with seed 0.
uint64_t XxHash64(const void* buf, size_t len);
// SHA-256 (FIPS 180-4), in the standard big-endian byte order.
void Sha256(const void* buf, size_t len, TDigest256& digest);
// BLAKE2b (RFC 7693), unkeyed, 32-byte digest.
void Blake2b256(const void* buf, size_t len, TDigest256& digest);
