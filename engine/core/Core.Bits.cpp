#include "engine/core/Core.Bits.h"

#include <algorithm>
#include <atomic>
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

}  // namespace

// The header every stored page starts with. Run lists are never changed once made (an edit makes
// a new one), so only a bitmap is ever written in place, and only by a vector that holds the
// one reference to it.
struct TBitPageNode {
  std::atomic<int32_t> Refs{1};
  int32_t Runs = 0;  // entries of the run list that follows, or kBitmap
};

namespace {

constexpr int32_t kBitmap = -1;
constexpr int32_t kMaxRuns = TBitVector::kMaxRuns;

// Set bits First..Last of a page, both included. A list is sorted, and two runs never touch
// (one ends at least one clear bit before the next starts).
struct TRun {
  uint16_t First;
  uint16_t Last;
};

struct TBitmapNode : TBitPageNode {
  TPage Bits{};
};

// Never destroyed, so that pages held by static objects can still be given back at exit.
TPageSlab& BitmapSlab() {
  static TPageSlab* slab = new TPageSlab(sizeof(TBitmapNode));
  return *slab;
}

TRun* RunsOf(TBitPageNode* node) {
  return std::launder(reinterpret_cast<TRun*>(reinterpret_cast<char*>(node) + sizeof(TBitPageNode)));
}
const TRun* RunsOf(const TBitPageNode* node) { return RunsOf(const_cast<TBitPageNode*>(node)); }

TBitmapNode* AsBitmap(TBitPageNode* node) {
  return node && node->Runs == kBitmap ? static_cast<TBitmapNode*>(node) : nullptr;
}

TBitmapNode* NewBitmapNode() {
  auto* node = new (BitmapSlab().Take()) TBitmapNode();
  node->Runs = kBitmap;
  return node;
}

TBitPageRef NewRunsPage(const TRun* runs, int32_t n) {
  void* mem = ::operator new(sizeof(TBitPageNode) + sizeof(TRun) * static_cast<size_t>(n));
  auto* node = new (mem) TBitPageNode();
  node->Runs = n;
  std::uninitialized_copy_n(runs, n, reinterpret_cast<TRun*>(static_cast<char*>(mem) + sizeof(TBitPageNode)));
  return TBitPageRef::Adopt(node);
}

void ReleaseNode(TBitPageNode* node) {
  if (node->Refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (TBitmapNode* bitmap = AsBitmap(node)) {
    bitmap->~TBitmapNode();
    BitmapSlab().Give(bitmap);
    return;
  }
  node->~TBitPageNode();
  ::operator delete(node);
}

// Heap bytes of a stored page, as the allocator rounds them (16-byte steps, a word of its own).
int64_t NodeBytes(const TBitPageNode* node) {
  if (node->Runs == kBitmap) return static_cast<int64_t>(sizeof(TBitmapNode) + 15) / 16 * 16;
  const int64_t used = static_cast<int64_t>(sizeof(TBitPageNode) + sizeof(TRun) * static_cast<size_t>(node->Runs));
  return std::max<int64_t>(32, (used + 8 + 15) / 16 * 16);
}

}  // namespace

TBitPageRef::TBitPageRef(const TBitPageRef& other) noexcept : bits_(other.bits_) {
  if (TBitPageNode* node = Node()) node->Refs.fetch_add(1, std::memory_order_relaxed);
}

TBitPageRef::~TBitPageRef() {
  if (TBitPageNode* node = Node()) ReleaseNode(node);
}

namespace {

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

namespace {

// A run list being built or edited: one more entry than a page keeps as a list, so an edit that
// adds a run can be finished before the page turns into a bitmap.
struct TRunBuf {
  std::array<TRun, kMaxRuns + 1> Runs;
  int32_t Count = 0;
  bool Full() const { return Count > kMaxRuns; }
  void Add(int64_t first, int64_t last) {
    Runs[static_cast<size_t>(Count++)] = TRun{static_cast<uint16_t>(first), static_cast<uint16_t>(last)};
  }
};

// The runs of a page's set bits; stops with Full() once there are more than kMaxRuns.
void CollectRuns(const TPage& page, TRunBuf& out) {
  out.Count = 0;
  int64_t open = -1;  // first bit of the run that reaches the current word, or -1
  for (int64_t w = 0; w < TBitVector::kPageWords; ++w) {
    uint64_t word = page[static_cast<size_t>(w)];
    int64_t at = 0;  // bits of this word already taken
    while (at < 64) {
      const uint64_t rest = at == 0 ? word : word >> at;
      if (open < 0) {
        if (rest == 0) break;
        at += __builtin_ctzll(rest);
        open = w * 64 + at;
      } else {
        const uint64_t clear = ~rest & (at == 0 ? kAllOnes : (kAllOnes >> at));
        if (clear == 0) break;
        at += __builtin_ctzll(clear);
        if (out.Full()) return;
        out.Add(open, w * 64 + at - 1);
        open = -1;
      }
    }
  }
  if (open >= 0 && !out.Full()) out.Add(open, kPageBits - 1);
}

void FillRuns(TPage& page, const TRun* runs, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    ForWords(runs[i].First, int64_t{runs[i].Last} + 1, [&](int64_t w, uint64_t mask) {
      page[static_cast<size_t>(w)] |= mask;
      return true;
    });
  }
}

// The runs of a page that is all clear, all set or a run list.
void RunsOfPage(const TBitPageRef& page, TRunBuf& out) {
  out.Count = 0;
  if (page.IsOnes()) {
    out.Add(0, kPageBits - 1);
  } else if (const TBitPageNode* node = page.Node()) {
    std::copy_n(RunsOf(node), node->Runs, out.Runs.begin());
    out.Count = node->Runs;
  }
}

// Sets bits [a, b) of a run list to value; the result may hold one run more than the list.
void EditRuns(const TRunBuf& in, int64_t a, int64_t b, bool value, TRunBuf& out) {
  out.Count = 0;
  int32_t i = 0;
  if (value) {
    // Runs ending before a - 1 stay; runs touching [a - 1, b] merge with the new one.
    for (; i < in.Count && in.Runs[static_cast<size_t>(i)].Last + 1 < a; ++i)
      out.Runs[static_cast<size_t>(out.Count++)] = in.Runs[static_cast<size_t>(i)];
    int64_t first = a, last = b - 1;
    for (; i < in.Count && in.Runs[static_cast<size_t>(i)].First <= b; ++i) {
      first = std::min<int64_t>(first, in.Runs[static_cast<size_t>(i)].First);
      last = std::max<int64_t>(last, in.Runs[static_cast<size_t>(i)].Last);
    }
    out.Add(first, last);
    for (; i < in.Count; ++i) out.Runs[static_cast<size_t>(out.Count++)] = in.Runs[static_cast<size_t>(i)];
    return;
  }
  for (; i < in.Count; ++i) {
    const TRun r = in.Runs[static_cast<size_t>(i)];
    if (r.Last < a || r.First >= b) {
      out.Runs[static_cast<size_t>(out.Count++)] = r;
      continue;
    }
    if (r.First < a) out.Add(r.First, a - 1);
    if (r.Last >= b) out.Add(b, r.Last);
  }
}

// Index of the first run of a list ending at or after bit a (n when there is none).
int32_t FirstRunReaching(const TRun* runs, int32_t n, int64_t a) {
  return static_cast<int32_t>(std::partition_point(runs, runs + n, [&](const TRun& r) { return r.Last < a; }) - runs);
}

int64_t CountRunBits(const TRun* runs, int32_t n, int64_t a, int64_t b) {
  int64_t total = 0;
  for (int32_t i = FirstRunReaching(runs, n, a); i < n && runs[i].First < b; ++i) {
    total += std::min<int64_t>(b, int64_t{runs[i].Last} + 1) - std::max<int64_t>(a, runs[i].First);
  }
  return total;
}

// First bit in [a, b) of a run list that equals value, or -1.
int64_t FindInRuns(const TRun* runs, int32_t n, int64_t a, int64_t b, bool value) {
  const int32_t i = FirstRunReaching(runs, n, a);
  int64_t r;
  if (value) {
    r = i < n ? std::max<int64_t>(a, runs[i].First) : b;
  } else {
    // Runs never touch, so the bit after one that holds a is clear.
    r = i < n && runs[i].First <= a ? int64_t{runs[i].Last} + 1 : a;
  }
  return r < b ? r : -1;
}

// First bit in [a, b) of a bitmap page that equals value, or -1.
int64_t FindInBitmap(const TPage& page, int64_t a, int64_t b, bool value) {
  for (int64_t w = a / 64; w * 64 < b; ++w) {
    uint64_t word = page[static_cast<size_t>(w)];
    if (!value) word = ~word;
    if (w * 64 < a) word &= kAllOnes << (a - w * 64);
    if (word != 0) {
      const int64_t r = w * 64 + __builtin_ctzll(word);
      return r < b ? r : -1;
    }
  }
  return -1;
}

}  // namespace

TBitVector::TBitVector(int64_t count) {
  if (count < 0) throw EPnxError(rkOther, "Negative bit count %d", count);
  Resize(count);
}

void TBitVector::Resize(int64_t count) {
  count_ = count;
  pages_.assign(static_cast<size_t>(CeilDiv(count, kPageBits)), TBitPageRef());
}

bool TBitVector::IsFullPage(int64_t p) const { return (p + 1) * kPageBits <= count_; }

// The page as a bitmap this vector alone holds, made from its other form when it has one.
TPage& TBitVector::WritablePage(int64_t p) {
  auto& slot = pages_[static_cast<size_t>(p)];
  TBitmapNode* bitmap = AsBitmap(slot.Node());
  if (bitmap && bitmap->Refs.load(std::memory_order_acquire) == 1) return bitmap->Bits;
  TBitmapNode* fresh = NewBitmapNode();
  TBitPageRef owner = TBitPageRef::Adopt(fresh);
  if (bitmap) {
    fresh->Bits = bitmap->Bits;
  } else {
    TRunBuf runs;
    RunsOfPage(slot, runs);
    FillRuns(fresh->Bits, runs.Runs.data(), runs.Count);
  }
  slot = std::move(owner);
  return fresh->Bits;
}

// Keeps a bitmap page in its smallest form: nothing when all clear, the all-set mark when all
// set, a run list when it holds few runs. The last page is never all set: its bits beyond Count
// stay clear.
void TBitVector::Normalise(int64_t p) {
  auto& slot = pages_[static_cast<size_t>(p)];
  const TBitmapNode* bitmap = AsBitmap(slot.Node());
  if (!bitmap) return;
  TRunBuf runs;
  CollectRuns(bitmap->Bits, runs);
  if (runs.Full()) return;
  if (runs.Count == 0) {
    slot = TBitPageRef();
  } else if (runs.Count == 1 && runs.Runs[0].First == 0 && runs.Runs[0].Last == kPageBits - 1 && IsFullPage(p)) {
    slot = TBitPageRef::Ones();
  } else {
    slot = NewRunsPage(runs.Runs.data(), runs.Count);
  }
}

// Sets bits [a, b) of page p, a part of it: a bitmap is changed in place, a run list is
// replaced by its edited copy, or by a bitmap once the edit leaves more than kMaxRuns runs.
void TBitVector::SetInPage(int64_t p, int64_t a, int64_t b, bool value) {
  auto& slot = pages_[static_cast<size_t>(p)];
  if (value ? slot.IsOnes() : slot.IsClear()) return;
  if (!AsBitmap(slot.Node())) {
    TRunBuf runs, edited;
    RunsOfPage(slot, runs);
    EditRuns(runs, a, b, value, edited);
    if (edited.Count == 0) {
      slot = TBitPageRef();
      return;
    }
    if (edited.Count == 1 && edited.Runs[0].First == 0 && edited.Runs[0].Last == kPageBits - 1) {
      slot = TBitPageRef::Ones();  // only a full page can have its last bit set
      return;
    }
    if (!edited.Full()) {
      slot = NewRunsPage(edited.Runs.data(), edited.Count);
      return;
    }
  }
  TPage& page = WritablePage(p);
  ForWords(a, b, [&](int64_t w, uint64_t mask) {
    auto& word = page[static_cast<size_t>(w)];
    word = value ? (word | mask) : (word & ~mask);
    return true;
  });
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
    const auto& slot = pages_[p];
    if (slot.IsClear()) continue;
    const int64_t from = static_cast<int64_t>(p) * kPageBytes;
    const int64_t n = std::min<int64_t>(kPageBytes, static_cast<int64_t>(out.size()) - from);
    if (slot.IsOnes()) {
      std::memset(out.data() + from, 0xFF, static_cast<size_t>(n));
    } else if (const TBitmapNode* bitmap = AsBitmap(slot.Node())) {
      std::memcpy(out.data() + from, bitmap->Bits.data(), static_cast<size_t>(n));
    } else {
      TPage page{};
      FillRuns(page, RunsOf(slot.Node()), slot.Node()->Runs);
      std::memcpy(out.data() + from, page.data(), static_cast<size_t>(n));
    }
  }
  return out;
}

int64_t TBitVector::StoredPages() const {
  return std::count_if(pages_.begin(), pages_.end(), [](const TBitPageRef& p) { return p.Node() != nullptr; });
}

int64_t TBitVector::BitmapPages() const {
  return std::count_if(pages_.begin(), pages_.end(), [](const TBitPageRef& p) { return AsBitmap(p.Node()); });
}

int64_t TBitVector::MemoryBytes() const {
  int64_t bytes = CheckedMul(static_cast<int64_t>(pages_.capacity()), static_cast<int64_t>(sizeof(TBitPageRef)));
  for (const auto& p : pages_) {
    if (const TBitPageNode* node = p.Node()) bytes = CheckedAdd(bytes, NodeBytes(node));
  }
  return bytes;
}

void TBitVector::CheckRange(int64_t start, int64_t count) const {
  if (start >= 0 && count >= 0 && start <= count_ && count <= count_ - start) return;
  throw EPnxError(rkOther, "Bit range %d+%d exceeds %d bits", start, count, count_);
}

bool TBitVector::GetBit(int64_t index) const {
  CheckRange(index, 1);
  const auto& slot = pages_[static_cast<size_t>(index / kPageBits)];
  const int64_t a = index % kPageBits;
  if (slot.IsClear() || slot.IsOnes()) return slot.IsOnes();
  if (const TBitmapNode* bitmap = AsBitmap(slot.Node()))
    return (bitmap->Bits[static_cast<size_t>(a / 64)] >> (a % 64)) & 1;
  return CountRunBits(RunsOf(slot.Node()), slot.Node()->Runs, a, a + 1) != 0;
}

void TBitVector::SetBit(int64_t index) {
  CheckRange(index, 1);
  cacheValid_ = false;
  if (GetBit(index)) return;
  const int64_t a = index % kPageBits;
  SetInPage(index / kPageBits, a, a + 1, true);
}

void TBitVector::SetRange(int64_t start, int64_t count, bool value) {
  CheckRange(start, count);
  if (count == 0) return;
  cacheValid_ = false;
  ForPages(start, start + count, [&](int64_t p, int64_t a, int64_t b) {
    if (a == 0 && b == kPageBits) {
      // A whole page: b cannot pass Count, so the page is a full one.
      pages_[static_cast<size_t>(p)] = value ? TBitPageRef::Ones() : TBitPageRef();
    } else {
      SetInPage(p, a, b, value);
    }
    return true;
  });
}

bool TBitVector::AnySet(int64_t start, int64_t count) const {
  CheckRange(start, count);
  bool any = false;
  ForPages(start, start + count, [&](int64_t p, int64_t a, int64_t b) {
    const auto& slot = pages_[static_cast<size_t>(p)];
    if (slot.IsClear()) return true;
    if (const TBitmapNode* bitmap = AsBitmap(slot.Node())) {
      ForWords(a, b, [&](int64_t w, uint64_t mask) {
        any = (bitmap->Bits[static_cast<size_t>(w)] & mask) != 0;
        return !any;
      });
    } else {
      any = slot.IsOnes() || FindInRuns(RunsOf(slot.Node()), slot.Node()->Runs, a, b, true) >= 0;
    }
    return !any;
  });
  return any;
}

int64_t TBitVector::CountRange(int64_t start, int64_t count) const {
  CheckRange(start, count);
  int64_t n = 0;
  ForPages(start, start + count, [&](int64_t p, int64_t a, int64_t b) {
    const auto& slot = pages_[static_cast<size_t>(p)];
    if (slot.IsOnes()) {
      n += b - a;
    } else if (const TBitmapNode* bitmap = AsBitmap(slot.Node())) {
      n += CountPageBits(bitmap->Bits, a, b);
    } else if (const TBitPageNode* node = slot.Node()) {
      n += CountRunBits(RunsOf(node), node->Runs, a, b);
    }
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
    const int64_t base = p * kPageBits;
    const int64_t pageEnd = std::min(base + kPageBits, limit);
    const auto& slot = pages_[static_cast<size_t>(p)];
    if (slot.IsClear() || slot.IsOnes()) {
      // A uniform page: all of it matches or none of it does.
      if (slot.IsOnes() == value) return start;
    } else {
      const TBitmapNode* bitmap = AsBitmap(slot.Node());
      const int64_t r = bitmap
                            ? FindInBitmap(bitmap->Bits, start - base, pageEnd - base, value)
                            : FindInRuns(RunsOf(slot.Node()), slot.Node()->Runs, start - base, pageEnd - base, value);
      if (r >= 0) return base + r;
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
      if (any && !pages_[static_cast<size_t>(p)].IsOnes()) {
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
