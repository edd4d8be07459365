#include "engine/core/Core.Bits.h"

#include <cstring>

#include "engine/core/Core.Checked.h"

namespace {

uint8_t ReverseBits(uint8_t b) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int k = 0; k < 8; ++k) {
        if (i & (1 << k)) r |= static_cast<uint8_t>(0x80 >> k);
      }
      t[static_cast<size_t>(i)] = r;
    }
    return t;
  }();
  return table[b];
}

inline uint64_t LoadWord(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);  // the engine runs on little-endian machines only
  return w;
}

}  // namespace

bool IsAllZero(const void* buf, int64_t size) {
  if (size < 1) return true;
  const auto* p = static_cast<const uint8_t*>(buf);
  int64_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if (LoadWord(p + i) != 0) return false;
  }
  for (; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TBitVector::TBitVector(int64_t count) {
  if (count < 0) throw EPnxError(rkOther, "Negative bit count %d", count);
  count_ = count;
  bytes_.assign(static_cast<size_t>(CeilDiv(count, 8)), 0);
}

std::unique_ptr<TBitVector> TBitVector::CreateFromBytes(const TBytes& bytes, int64_t count) {
  const auto len = static_cast<int64_t>(bytes.size());
  if (count < 0 || (len <= INT64_MAX / 8 && len * 8 < count)) {
    throw EParseError(rkOther, "Bitmap of %d bytes cannot hold %d bits", len, count);
  }
  std::unique_ptr<TBitVector> v(new TBitVector());
  v->count_ = count;
  v->bytes_.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(CeilDiv(count, 8)));
  v->ClearTail();
  v->cacheValid_ = false;
  return v;
}

std::unique_ptr<TBitVector> TBitVector::CreateFromMsbBytes(const TBytes& bytes, int64_t count) {
  // Reverse before the bits beyond Count are cleared: in this order those bits sit at the top.
  TBytes reversed(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) reversed[i] = ReverseBits(bytes[i]);
  return CreateFromBytes(reversed, count);
}

void TBitVector::ClearTail() {
  if (count_ % 8 != 0) bytes_.back() &= static_cast<uint8_t>((1u << (count_ % 8)) - 1);
}

void TBitVector::CheckRange(int64_t start, int64_t count) const {
  if (start >= 0 && count >= 0 && start <= count_ && count <= count_ - start) return;
  throw EPnxError(rkOther, "Bit range %d+%d exceeds %d bits", start, count, count_);
}

bool TBitVector::GetBit(int64_t index) const {
  CheckRange(index, 1);
  return (bytes_[static_cast<size_t>(index >> 3)] >> (index & 7)) & 1;
}

void TBitVector::SetBit(int64_t index) {
  CheckRange(index, 1);
  bytes_[static_cast<size_t>(index >> 3)] |= static_cast<uint8_t>(1u << (index & 7));
  cacheValid_ = false;
}

void TBitVector::SetRange(int64_t start, int64_t count, bool value) {
  CheckRange(start, count);
  if (count == 0) return;
  cacheValid_ = false;
  auto setBit = [&](int64_t i) {
    auto& b = bytes_[static_cast<size_t>(i >> 3)];
    const auto mask = static_cast<uint8_t>(1u << (i & 7));
    b = value ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
  };
  const int64_t firstByte = (start + 7) / 8;
  const int64_t lastByte = (start + count) / 8 - 1;
  if (lastByte < firstByte) {
    for (int64_t i = start; i < start + count; ++i) setBit(i);
    return;
  }
  for (int64_t i = start; i < firstByte * 8; ++i) setBit(i);
  std::memset(bytes_.data() + firstByte, value ? 0xFF : 0x00, static_cast<size_t>(lastByte - firstByte + 1));
  for (int64_t i = (lastByte + 1) * 8; i < start + count; ++i) setBit(i);
}

bool TBitVector::AnySet(int64_t start, int64_t count) const {
  CheckRange(start, count);
  if (count == 0) return false;
  auto bit = [&](int64_t i) { return (bytes_[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1; };
  const int64_t firstByte = (start + 7) / 8;
  const int64_t lastByte = (start + count) / 8 - 1;
  if (lastByte < firstByte) {
    for (int64_t i = start; i < start + count; ++i) {
      if (bit(i)) return true;
    }
    return false;
  }
  for (int64_t i = start; i < firstByte * 8; ++i) {
    if (bit(i)) return true;
  }
  if (!IsAllZero(bytes_.data() + firstByte, lastByte - firstByte + 1)) return true;
  for (int64_t i = (lastByte + 1) * 8; i < start + count; ++i) {
    if (bit(i)) return true;
  }
  return false;
}

int64_t TBitVector::CountRange(int64_t start, int64_t count) const {
  CheckRange(start, count);
  auto bit = [&](int64_t i) { return (bytes_[static_cast<size_t>(i >> 3)] >> (i & 7)) & 1; };
  int64_t n = 0;
  const int64_t firstByte = (start + 7) / 8;
  const int64_t lastByte = (start + count) / 8 - 1;
  if (lastByte < firstByte) {
    for (int64_t i = start; i < start + count; ++i) n += bit(i);
    return n;
  }
  for (int64_t i = start; i < firstByte * 8; ++i) n += bit(i);
  int64_t b = firstByte;
  for (; b + 8 <= lastByte + 1; b += 8) n += __builtin_popcountll(LoadWord(bytes_.data() + b));
  for (; b <= lastByte; ++b) n += __builtin_popcount(bytes_[static_cast<size_t>(b)]);
  for (int64_t i = (lastByte + 1) * 8; i < start + count; ++i) n += bit(i);
  return n;
}

int64_t TBitVector::CountSet() {
  if (!cacheValid_) {
    cachedSetCount_ = CountRange(0, count_);
    cacheValid_ = true;
  }
  return cachedSetCount_;
}

int64_t TBitVector::FindNext(int64_t start, bool value, int64_t limit) const {
  if (start < 0) throw EPnxError(rkOther, "Negative bit index %d", start);
  if (limit < 0 || limit >= count_) limit = count_;
  const uint64_t skipWord = value ? 0 : ~uint64_t{0};
  const auto nBytes = static_cast<int64_t>(bytes_.size());
  while (start < limit) {
    if (start % 64 == 0) {
      int64_t byteIndex = start / 8;
      while (byteIndex + 8 <= nBytes && byteIndex * 8 < limit &&
             LoadWord(bytes_.data() + byteIndex) == skipWord) {
        byteIndex += 8;
      }
      start = byteIndex * 8;
      if (start >= limit) return -1;
      if (byteIndex + 8 <= nBytes) {
        uint64_t w = LoadWord(bytes_.data() + byteIndex);
        if (!value) w = ~w;
        const int64_t r = start + __builtin_ctzll(w);  // w is non-zero: it differs from skipWord
        return r < limit ? r : -1;
      }
    }
    if (((bytes_[static_cast<size_t>(start >> 3)] >> (start & 7)) & 1) == (value ? 1 : 0)) return start;
    ++start;
  }
  return -1;
}

void TBitVector::OrFrom(int64_t destStart, const TBitVector& source, int64_t sourceStart, int64_t count) {
  CheckRange(destStart, count);
  source.CheckRange(sourceStart, count);
  const int64_t end = sourceStart + count;
  int64_t e = sourceStart;
  while (e < end) {
    const int64_t r = source.FindNext(e, true, end);
    if (r < 0 || r >= end) break;
    int64_t z = source.FindNext(r, false, end);
    if (z < 0 || z > end) z = end;
    SetRange(destStart + r - sourceStart, z - r, true);
    e = z;
  }
}

std::unique_ptr<TBitVector> TBitVector::Clone() const {
  std::unique_ptr<TBitVector> v(new TBitVector());
  v->bytes_ = bytes_;
  v->count_ = count_;
  v->cachedSetCount_ = cachedSetCount_;
  v->cacheValid_ = cacheValid_;
  return v;
}

std::unique_ptr<TBitVector> TBitVector::CopyRange(int64_t start, int64_t count) const {
  CheckRange(start, count);
  auto v = std::make_unique<TBitVector>(count);
  v->OrFrom(0, *this, start, count);
  return v;
}

TClaimMap::TClaimMap(int64_t size, int64_t unitSize) : unitSize_(unitSize) {
  if (unitSize < 1) throw EPnxError(rkOther, "Invalid claim unit %d", unitSize);
  if (size < 0) size = 0;
  bits_ = std::make_unique<TBitVector>(size / unitSize + (size % unitSize != 0 ? 1 : 0));
}

void TClaimMap::Claim(int64_t offset, int64_t length, const std::string& what) {
  const int64_t first = offset / unitSize_;
  const int64_t last = CheckedAdd(offset, CheckedSub(length, 1)) / unitSize_;
  const int64_t count = last - first + 1;
  if (count <= 0) return;
  if (bits_->AnySet(first, count)) {
    throw EParseError(rkOther, "%s at 0x%x (%d bytes) overlaps another structure", what, offset, length);
  }
  bits_->SetRange(first, count, true);
}

int64_t TClaimMap::NextClaimed(int64_t fromUnit) const { return bits_->FindNext(fromUnit, true, -1); }

void TClaimMap::MarkClaimed(TBitVector& target) const {
  target.OrFrom(0, *bits_, 0, bits_->Count());
}
