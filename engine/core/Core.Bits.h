// Bit maps with run searches, and the claim map that refuses two structures in the same space.
//
// A bit vector keeps its bits in pages of 32768 bits. A page that is all clear or all set is a
// mark in the page table and takes no other memory; a page holding a few runs of set bits (the
// metadata at the start of a file system's block group) keeps them as a short run list, and only
// a page with more runs than kMaxRuns keeps a 4 KiB bitmap. The maps of huge volumes then cost
// what their data and metadata need, not their size. Stored pages are shared between a vector
// and its clones until one of them changes a page (copy on write), so a clone costs its table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Core.Buffer.h"

// True when every byte of buf is zero; size < 1 gives true.
bool IsAllZero(const void* buf, int64_t size);

struct TBitPageNode;  // a stored page: a bitmap or a run list, with its reference count

// A page's entry in a vector's table: all clear, all set, or one reference to a stored page.
class TBitPageRef {
 public:
  TBitPageRef() = default;
  TBitPageRef(const TBitPageRef& other) noexcept;
  TBitPageRef(TBitPageRef&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  TBitPageRef& operator=(TBitPageRef other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~TBitPageRef();
  static TBitPageRef Ones() {
    TBitPageRef r;
    r.bits_ = kOnes;
    return r;
  }
  // Takes over the reference the caller holds.
  static TBitPageRef Adopt(TBitPageNode* node) {
    TBitPageRef r;
    r.bits_ = reinterpret_cast<uintptr_t>(node);
    return r;
  }
  bool IsClear() const { return bits_ == 0; }
  bool IsOnes() const { return bits_ == kOnes; }
  TBitPageNode* Node() const { return bits_ > kOnes ? reinterpret_cast<TBitPageNode*>(bits_) : nullptr; }

 private:
  static constexpr uintptr_t kOnes = 1;
  uintptr_t bits_ = 0;
};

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
  // Pages held in memory of their own (neither all clear nor all set), and of them the bitmaps.
  int64_t StoredPages() const;
  int64_t BitmapPages() const;
  // Bytes the vector holds: its page table and its stored pages (shared ones in full).
  int64_t MemoryBytes() const;

  static constexpr int64_t kPageBits = 32768;
  static constexpr int64_t kPageWords = kPageBits / 64;
  // Runs a page keeps as a list (4 bytes each) before it becomes a bitmap: few enough that
  // editing the list stays cheap, and a fifteenth of a bitmap's size.
  static constexpr int32_t kMaxRuns = 64;
  using TPage = std::array<uint64_t, kPageWords>;

 private:
  TBitVector() = default;
  void Resize(int64_t count);
  TPage& WritablePage(int64_t p);
  bool IsFullPage(int64_t p) const;
  void Normalise(int64_t p);
  void SetInPage(int64_t p, int64_t a, int64_t b, bool value);

  std::vector<TBitPageRef> pages_;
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
