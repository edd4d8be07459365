// Bit maps with run searches, and the claim map that refuses two structures in the same space.
//
// A bit vector keeps its bits in pages of 32768 bits. A page that is all clear is not stored,
// and pages that are all set share one read-only page, so the maps of huge, mostly empty or
// mostly full volumes stay small. Pages are shared between a vector and its clones until one of
// them changes a page (copy on write), so a clone costs one pointer per page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"

// True when every byte of buf is zero; size < 1 gives true.
bool IsAllZero(const void* buf, int64_t size);

class TBitVector {
 public:
  explicit TBitVector(int64_t count);
  static std::unique_ptr<TBitVector> CreateFromBytes(const TBytes& bytes, int64_t count);
  static std::unique_ptr<TBitVector> CreateFromMsbBytes(const TBytes& bytes, int64_t count);

  void CheckRange(int64_t start, int64_t count) const;
  bool GetBit(int64_t index) const;
  void SetBit(int64_t index);
  void SetRange(int64_t start, int64_t count, bool value);
  bool AnySet(int64_t start, int64_t count) const;
  int64_t CountRange(int64_t start, int64_t count) const;
  int64_t CountSet();
  // First index in [start, limit) whose bit equals value, or -1. A limit that is negative or not
  // below Count() means Count().
  int64_t FindNext(int64_t start, bool value, int64_t limit = -1) const;
  void OrFrom(int64_t destStart, const TBitVector& source, int64_t sourceStart, int64_t count);
  // Sets the bits [destStart, destStart + count) that are set in an on-disk bitmap (bit i is bit
  // i mod 8 of bytes[i div 8]), without building a vector of it first.
  void OrBytes(int64_t destStart, const TBytes& bytes, int64_t count);
  std::unique_ptr<TBitVector> Clone() const;
  std::unique_ptr<TBitVector> CopyRange(int64_t start, int64_t count) const;

  int64_t Count() const { return count_; }
  // The bits as one byte array (bit i in bit i mod 8 of byte i div 8); built on each call.
  TBytes Bytes() const;
  // Pages held in memory of their own (neither all clear nor shared all-set).
  int64_t StoredPages() const;

  static constexpr int64_t kPageBits = 32768;
  static constexpr int64_t kPageWords = kPageBits / 64;
  using TPage = std::array<uint64_t, kPageWords>;

 private:
  TBitVector() = default;
  void Resize(int64_t count);
  uint64_t Word(int64_t w) const;
  TPage& WritablePage(int64_t p);
  bool IsFullPage(int64_t p) const;
  void Normalise(int64_t p);

  std::vector<std::shared_ptr<TPage>> pages_;  // null: every bit clear
  int64_t count_ = 0;
  int64_t cachedSetCount_ = 0;
  bool cacheValid_ = true;
};

class TClaimMap {
 public:
  TClaimMap(int64_t size, int64_t unitSize);
  void Claim(int64_t offset, int64_t length, const std::string& what);
  int64_t NextClaimed(int64_t fromUnit) const;
  void MarkClaimed(TBitVector& target) const;
  int64_t UnitSize() const { return unitSize_; }
  const TBitVector& Bits() const { return *bits_; }

 private:
  std::unique_ptr<TBitVector> bits_;
  int64_t unitSize_;
};
