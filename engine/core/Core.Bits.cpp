#include "engine/core/Core.Bits.h"

#include <algorithm>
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

inline uint64_t LoadWord(const void* p) {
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

namespace {

using TPage = TBitVector::TPage;
constexpr int64_t kPageBits = TBitVector::kPageBits;
constexpr int64_t kPageWords = TBitVector::kPageWords;
constexpr uint64_t kAllOnes = ~uint64_t{0};

// The one page every vector shares for a page whose bits are all set; never written through.
const std::shared_ptr<TPage>& OnesPage() {
  static const std::shared_ptr<TPage> ones = [] {
    auto p = std::make_shared<TPage>();
    p->fill(kAllOnes);
    return p;
  }();
  return ones;
}

bool IsOnes(const std::shared_ptr<TPage>& p) { return p.get() == OnesPage().get(); }

// Bits [a, b) of a 64-bit word, 0 <= a < b <= 64.
uint64_t MaskOf(int64_t a, int64_t b) {
  const uint64_t high = b >= 64 ? kAllOnes : ((uint64_t{1} << b) - 1);
  return high & (kAllOnes << a);
}

// Calls f(page, a, b) for every page that bits [start, end) touch, with the page's own bit range.
template <typename F>
void ForPages(int64_t start, int64_t end, F&& f) {
  while (start < end) {
    const int64_t p = start / kPageBits;
    const int64_t base = p * kPageBits;
    const int64_t b = std::min(end, base + kPageBits) - base;
    if (!f(p, start - base, b)) return;
    start = base + b;
  }
}

// Calls f(word index, mask) for the words of a page that bits [a, b) touch.
template <typename F>
bool ForWords(int64_t a, int64_t b, F&& f) {
  for (int64_t w = a / 64; w * 64 < b; ++w) {
    const int64_t lo = std::max<int64_t>(a - w * 64, 0);
    const int64_t hi = std::min<int64_t>(b - w * 64, 64);
    if (!f(w, MaskOf(lo, hi))) return false;
  }
  return true;
}

}  // namespace

TBitVector::TBitVector(int64_t count) {
  if (count < 0) throw EPnxError(rkOther, "Negative bit count %d", count);
  Resize(count);
}

void TBitVector::Resize(int64_t count) {
  count_ = count;
  pages_.assign(static_cast<size_t>(CeilDiv(count, kPageBits)), nullptr);
}

bool TBitVector::IsFullPage(int64_t p) const { return (p + 1) * kPageBits <= count_; }

uint64_t TBitVector::Word(int64_t w) const {
  const auto& page = pages_[static_cast<size_t>(w / kPageWords)];
  return page ? (*page)[static_cast<size_t>(w % kPageWords)] : 0;
}

TPage& TBitVector::WritablePage(int64_t p) {
  auto& page = pages_[static_cast<size_t>(p)];
  if (!page) {
    page = std::make_shared<TPage>();
    page->fill(0);
  } else if (page.use_count() > 1) {
    page = std::make_shared<TPage>(*page);
  }
  return *page;
}

// Gives an all-clear page back and shares an all-set one; pages past the end keep their own
// copy, so the bits beyond Count stay clear.
void TBitVector::Normalise(int64_t p) {
  auto& page = pages_[static_cast<size_t>(p)];
  if (!page || IsOnes(page)) return;
  bool zero = true, ones = true;
  for (uint64_t w : *page) {
    zero = zero && w == 0;
    ones = ones && w == kAllOnes;
  }
  if (zero) page.reset();
  if (ones && IsFullPage(p)) page = OnesPage();
}

std::unique_ptr<TBitVector> TBitVector::CreateFromBytes(const TBytes& bytes, int64_t count) {
  const auto len = static_cast<int64_t>(bytes.size());
  if (count < 0 || (len <= INT64_MAX / 8 && len * 8 < count)) {
    throw EParseError(rkOther, "Bitmap of %d bytes cannot hold %d bits", len, count);
  }
  std::unique_ptr<TBitVector> v(new TBitVector());
  v->Resize(count);
  const int64_t used = CeilDiv(count, 8);
  constexpr int64_t kPageBytes = kPageBits / 8;
  for (int64_t p = 0; p * kPageBytes < used; ++p) {
    const int64_t from = p * kPageBytes;
    const int64_t n = std::min(kPageBytes, used - from);
    if (IsAllZero(bytes.data() + from, n)) continue;
    TPage& page = v->WritablePage(p);
    std::memcpy(page.data(), bytes.data() + from, static_cast<size_t>(n));
    if (p == static_cast<int64_t>(v->pages_.size()) - 1 && count % kPageBits != 0) {
      // Clear every bit at and beyond Count in the last page.
      const int64_t tail = count % kPageBits;
      ForWords(tail, kPageBits, [&](int64_t w, uint64_t mask) {
        page[static_cast<size_t>(w)] &= ~mask;
        return true;
      });
    }
    v->Normalise(p);
  }
  v->cacheValid_ = false;
  return v;
}

std::unique_ptr<TBitVector> TBitVector::CreateFromMsbBytes(const TBytes& bytes, int64_t count) {
  // Reverse before the bits beyond Count are cleared: in this order those bits sit at the top.
  TBytes reversed(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) reversed[i] = ReverseBits(bytes[i]);
  return CreateFromBytes(reversed, count);
}

TBytes TBitVector::Bytes() const {
  TBytes out(static_cast<size_t>(CeilDiv(count_, 8)), 0);
  constexpr int64_t kPageBytes = kPageBits / 8;
  for (size_t p = 0; p < pages_.size(); ++p) {
    if (!pages_[p]) continue;
    const int64_t from = static_cast<int64_t>(p) * kPageBytes;
    const int64_t n = std::min<int64_t>(kPageBytes, static_cast<int64_t>(out.size()) - from);
    std::memcpy(out.data() + from, pages_[p]->data(), static_cast<size_t>(n));
  }
  return out;
}

int64_t TBitVector::StoredPages() const {
  int64_t n = 0;
  for (const auto& p : pages_) n += p && !IsOnes(p) ? 1 : 0;
  return n;
}

void TBitVector::CheckRange(int64_t start, int64_t count) const {
  if (start >= 0 && count >= 0 && start <= count_ && count <= count_ - start) return;
  throw EPnxError(rkOther, "Bit range %d+%d exceeds %d bits", start, count, count_);
}

bool TBitVector::GetBit(int64_t index) const {
  CheckRange(index, 1);
  return (Word(index / 64) >> (index % 64)) & 1;
}

void TBitVector::SetBit(int64_t index) {
  CheckRange(index, 1);
  cacheValid_ = false;
  if (GetBit(index)) return;
  WritablePage(index / kPageBits)[static_cast<size_t>((index % kPageBits) / 64)] |= uint64_t{1} << (index % 64);
}

void TBitVector::SetRange(int64_t start, int64_t count, bool value) {
  CheckRange(start, count);
  if (count == 0) return;
  cacheValid_ = false;
  ForPages(start, start + count, [&](int64_t p, int64_t a, int64_t b) {
    auto& slot = pages_[static_cast<size_t>(p)];
    if (a == 0 && b == kPageBits) {
      // A whole page: b cannot pass Count, so the page is a full one.
      if (value) {
        slot = OnesPage();
      } else {
        slot.reset();
      }
      return true;
    }
    if (value ? IsOnes(slot) : !slot) return true;
    TPage& page = WritablePage(p);
    ForWords(a, b, [&](int64_t w, uint64_t mask) {
      auto& word = page[static_cast<size_t>(w)];
      word = value ? (word | mask) : (word & ~mask);
      return true;
    });
    return true;
  });
}

bool TBitVector::AnySet(int64_t start, int64_t count) const {
  CheckRange(start, count);
  bool any = false;
  ForPages(start, start + count, [&](int64_t p, int64_t a, int64_t b) {
    const auto& page = pages_[static_cast<size_t>(p)];
    if (!page) return true;
    ForWords(a, b, [&](int64_t w, uint64_t mask) {
      any = ((*page)[static_cast<size_t>(w)] & mask) != 0;
      return !any;
    });
    return !any;
  });
  return any;
}

int64_t TBitVector::CountRange(int64_t start, int64_t count) const {
  CheckRange(start, count);
  int64_t n = 0;
  ForPages(start, start + count, [&](int64_t p, int64_t a, int64_t b) {
    const auto& page = pages_[static_cast<size_t>(p)];
    if (!page) return true;
    if (IsOnes(page)) {
      n += b - a;
      return true;
    }
    ForWords(a, b, [&](int64_t w, uint64_t mask) {
      n += __builtin_popcountll((*page)[static_cast<size_t>(w)] & mask);
      return true;
    });
    return true;
  });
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
  while (start < limit) {
    const int64_t p = start / kPageBits;
    const int64_t pageEnd = std::min((p + 1) * kPageBits, limit);
    const auto& page = pages_[static_cast<size_t>(p)];
    if (!page || IsOnes(page)) {
      // A uniform page: all of it matches or none of it does.
      if (static_cast<bool>(page) == value) return start;
      start = pageEnd;
      continue;
    }
    for (int64_t w = (start % kPageBits) / 64; p * kPageBits + w * 64 < pageEnd; ++w) {
      uint64_t word = (*page)[static_cast<size_t>(w)];
      if (!value) word = ~word;
      const int64_t base = p * kPageBits + w * 64;
      if (base < start) word &= kAllOnes << (start - base);
      if (word != 0) {
        const int64_t r = base + __builtin_ctzll(word);
        return r < pageEnd ? r : -1;
      }
    }
    start = pageEnd;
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

void TBitVector::OrBytes(int64_t destStart, const TBytes& bytes, int64_t count) {
  CheckRange(destStart, count);
  const auto len = static_cast<int64_t>(bytes.size());
  if (len <= INT64_MAX / 8 && len * 8 < count) {
    throw EParseError(rkOther, "Bitmap of %d bytes cannot hold %d bits", len, count);
  }
  // Runs of set bits, found a word at a time.
  int64_t i = 0;
  while (i < count) {
    if (i % 64 == 0 && i + 64 <= count && LoadWord(bytes.data() + i / 8) == 0) {
      i += 64;
      continue;
    }
    if (!((bytes[static_cast<size_t>(i / 8)] >> (i % 8)) & 1)) {
      ++i;
      continue;
    }
    int64_t j = i + 1;
    while (j < count && j % 64 != 0 && ((bytes[static_cast<size_t>(j / 8)] >> (j % 8)) & 1)) ++j;
    while (j % 64 == 0 && j + 64 <= count && LoadWord(bytes.data() + j / 8) == ~uint64_t{0}) j += 64;
    while (j < count && ((bytes[static_cast<size_t>(j / 8)] >> (j % 8)) & 1)) ++j;
    SetRange(destStart + i, j - i, true);
    i = j;
  }
}

std::unique_ptr<TBitVector> TBitVector::Clone() const {
  std::unique_ptr<TBitVector> v(new TBitVector());
  v->pages_ = pages_;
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

void TClaimMap::MarkClaimed(TBitVector& target) const { target.OrFrom(0, *bits_, 0, bits_->Count()); }
