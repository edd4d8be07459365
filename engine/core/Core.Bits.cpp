#include "engine/core/Core.Bits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/core/Core.Checked.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PNX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define PNX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define PNX_POISON(p, n) ((void)(p), (void)(n))
#define PNX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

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
  // 256 bytes at a time, their words or-ed together (the compiler uses vector registers).
  for (; i + 256 <= size; i += 256) {
    uint64_t any = 0;
    for (int k = 0; k < 32; ++k) any |= LoadWord(p + i + 8 * k);
    if (any != 0) return false;
  }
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

// Pages come from a slab of 1 MiB chunks instead of one heap allocation each: a volume map of
// thousands of pages would otherwise grow a worker thread's heap one page at a time, a system
// call per page. Up to 32 chunks whose slots are all free again are kept for the next maps (a
// trim maps the source, then the output: their pages are then already in memory); any more go
// back to the system, so memory still follows the data after a huge map is dropped. Slots are
// carved from a chunk as they are first needed, so an untouched slot costs no memory.
class TPageSlab {
 public:
  explicit TPageSlab(size_t slotBytes)
      : slot_((slotBytes + 15) / 16 * 16), perChunk_(static_cast<int32_t>((kChunkBytes - kHeadBytes) / slot_)) {}

  void* Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) Link(NewChunk());
    TChunk* c = open_;
    if (c->Live == 0) --empty_;
    void* p;
    if (c->Free) {
      p = c->Free;
      PNX_UNPOISON(p, slot_);
      c->Free = *static_cast<void**>(p);
    } else {
      p = reinterpret_cast<char*>(c) + kHeadBytes + static_cast<size_t>(c->Carved) * slot_;
      ++c->Carved;
    }
    if (++c->Live == perChunk_) Unlink(c);
    return p;
  }

  void Give(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* c = reinterpret_cast<TChunk*>(reinterpret_cast<uintptr_t>(p) & ~(kChunkBytes - 1));
    if (c->Live == perChunk_) Link(c);
    *static_cast<void**>(p) = c->Free;
    c->Free = p;
    PNX_POISON(p, slot_);
    if (--c->Live == 0 && ++empty_ > kKeepEmpty) {
      Unlink(c);
      --empty_;
      ::operator delete (c, std::align_val_t{kChunkBytes});
    }
  }

 private:
  static constexpr uintptr_t kChunkBytes = 1 << 20;
  static constexpr size_t kHeadBytes = 64;
  static constexpr int32_t kKeepEmpty = 32;
  struct TChunk {
    TChunk* Prev = nullptr;  // in the list of chunks with free slots
    TChunk* Next = nullptr;
    void* Free = nullptr;  // slots given back
    int32_t Carved = 0;    // slots handed out at least once
    int32_t Live = 0;      // slots in use
  };
  static_assert(sizeof(TChunk) <= kHeadBytes);

  static TChunk* NewChunk() { return new (::operator new (kChunkBytes, std::align_val_t{kChunkBytes})) TChunk(); }
  void Link(TChunk* c) {
    c->Prev = nullptr;
    c->Next = open_;
    if (open_) open_->Prev = c;
    open_ = c;
  }
  void Unlink(TChunk* c) {
    if (c->Prev) c->Prev->Next = c->Next;
    if (c->Next) c->Next->Prev = c->Prev;
    if (open_ == c) open_ = c->Next;
    c->Prev = c->Next = nullptr;
  }

  std::mutex mutex_;
  size_t slot_;
  int32_t perChunk_;
  TChunk* open_ = nullptr;
  int32_t empty_ = 0;  // chunks in the list with no slot in use
};

// Hands single objects (a page with its shared count) to the slab; never destroyed, so pages
// held by static objects can still be given back at exit.
template <typename T>
struct TPageAllocator {
  using value_type = T;
  TPageAllocator() = default;
  template <typename U>
  TPageAllocator(const TPageAllocator<U>&) {}
  static TPageSlab& Slab() {
    static TPageSlab* slab = new TPageSlab(sizeof(T));
    return *slab;
  }
  T* allocate(size_t n) {
    if (n == 1) return static_cast<T*>(Slab().Take());
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    if (n == 1) {
      Slab().Give(p);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <typename U>
  bool operator==(const TPageAllocator<U>&) const {
    return true;
  }
};

std::shared_ptr<TPage> NewPage() { return std::allocate_shared<TPage>(TPageAllocator<TPage>()); }
std::shared_ptr<TPage> CopyPage(const TPage& page) {
  return std::allocate_shared<TPage>(TPageAllocator<TPage>(), page);
}

// Set bits of n whole words; the processor's population count instruction when it has one.
int64_t CountWordsPortable(const uint64_t* w, int64_t n) {
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    uint64_t x = w[i];
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    total += static_cast<int64_t>((x * 0x0101010101010101ULL) >> 56);
  }
  return total;
}

#if defined(__x86_64__)
__attribute__((target("popcnt"))) int64_t CountWordsHardware(const uint64_t* w, int64_t n) {
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) total += __builtin_popcountll(w[i]);
  return total;
}
#endif

int64_t CountWords(const uint64_t* w, int64_t n) {
#if defined(__x86_64__)
  static const bool have = __builtin_cpu_supports("popcnt");
  if (have) return CountWordsHardware(w, n);
#endif
  return CountWordsPortable(w, n);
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

// Set bits [a, b) of a page: masked edge words, whole words between them.
int64_t CountPageBits(const TPage& page, int64_t a, int64_t b) {
  const int64_t first = a / 64;
  const int64_t last = (b - 1) / 64;
  if (first == last) return __builtin_popcountll(page[static_cast<size_t>(first)] & MaskOf(a % 64, b - first * 64));
  int64_t n = __builtin_popcountll(page[static_cast<size_t>(first)] & MaskOf(a % 64, 64));
  n += CountWords(page.data() + first + 1, last - first - 1);
  return n + __builtin_popcountll(page[static_cast<size_t>(last)] & MaskOf(0, b - last * 64));
}

// Word k (bits 64k .. 64k + 63) of an on-disk bitmap of count bits held in bytes; bits at and
// beyond count read as clear.
uint64_t BitmapWord(const TBytes& bytes, int64_t k, int64_t count) {
  const size_t at = static_cast<size_t>(k * 8);
  uint64_t w = 0;
  if (at + 8 <= bytes.size()) {
    w = LoadWord(bytes.data() + at);
  } else {
    for (size_t i = at; i < bytes.size(); ++i) w |= uint64_t{bytes[i]} << (8 * (i - at));
  }
  const int64_t left = count - k * 64;
  return left >= 64 ? w : w & MaskOf(0, left);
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
    page = NewPage();
  } else if (page.use_count() > 1) {
    page = CopyPage(*page);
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
    n += CountPageBits(*page, a, b);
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
  if (count == 0) return;
  cacheValid_ = false;
  if (destStart % 64 == 0) {
    // Word for word: only pages that receive a set bit are touched.
    const int64_t words = CeilDiv(count, 64);
    for (int64_t k = 0; k < words;) {
      const int64_t dest = destStart / 64 + k;
      const int64_t p = dest / kPageWords;
      const int64_t at = dest % kPageWords;
      const int64_t n = std::min(kPageWords - at, words - k);
      uint64_t any = 0;
      for (int64_t j = 0; j < n && !any; ++j) any = BitmapWord(bytes, k + j, count);
      if (any && !IsOnes(pages_[static_cast<size_t>(p)])) {
        TPage& page = WritablePage(p);
        for (int64_t j = 0; j < n; ++j) page[static_cast<size_t>(at + j)] |= BitmapWord(bytes, k + j, count);
        Normalise(p);
      }
      k += n;
    }
    return;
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
