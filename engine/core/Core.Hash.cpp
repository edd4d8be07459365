#include "engine/core/Core.Hash.h"

#include <sodium.h>
#include <xxhash.h>

namespace {

// libsodium picks its fastest routines for this processor once; it is safe to ask again.
void EnsureSodium() {
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

uint64_t XxHash64(const void* buf, size_t len) { return XXH64(buf, len, 0); }

void Sha256(const void* buf, size_t len, TDigest256& digest) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  EnsureSodium();
  crypto_hash_sha256(digest.data(), static_cast<const unsigned char*>(buf), len);
}

void Blake2b256(const void* buf, size_t len, TDigest256& digest) {
  EnsureSodium();
  crypto_generichash(digest.data(), digest.size(), static_cast<const unsigned char*>(buf), len, nullptr, 0);
}
