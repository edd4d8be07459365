/*
 * Checks a bit vector stored in pages, the map of claimed units that refuses overlaps, and a test
 * for zero bytes. The small tests pin down exact messages, limits and storage forms, while the
 * random ones apply each change to a vector and to a plain model and then compare counts,
 * searches, copies and bytes. Clones are kept aside while their originals change, so that a write
 * reaching a shared page shows up as a difference. The generators have fixed seeds, so a failure
 * comes back on the next run with the same standard library. Ranges are a start and a count,
 * whereas searches take an exclusive end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "engine/core/Core.Bits.h"

namespace {

// Turns a raised EPnxError into its text, so that a table of cases can compare messages. When
// nothing is raised the fixed text matches no expected message and the case fails; exceptions of
// other types pass through to the test framework.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EPnxError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace

TEST(BitVector, MessagesOfMisuse) {
  // The lambdas below hold this vector by reference, and its 16 bits are the limit their messages
  // name.
  TBitVector v(16);
  struct TCase {
    std::function<void()> action;
    std::string message;
  } cases[] = {
      {[] { TBitVector(-1); }, "Negative bit count -1"},
      {[] {
         // Two bytes hold 16 bits, so 17 is the smallest count that must be refused.
         TBitVector::CreateFromBytes(TBytes{0xFF, 0xFF}, 17);
       },
       "Bitmap of 2 bytes cannot hold 17 bits"},
      {[] { TBitVector::CreateFromBytes(TBytes{}, -3); }, "Bitmap of 0 bytes cannot hold -3 bits"},
      {[&] { v.SetRange(10, 7, true); }, "Bit range 10+7 exceeds 16 bits"},
      {[&] { v.GetBit(16); }, "Bit range 16+1 exceeds 16 bits"},
      {[&] { v.FindNext(-1, true); }, "Negative bit index -1"},
      {[] { TClaimMap(100, 0); }, "Invalid claim unit 0"},
  };
  // A single bit is reported as a range of one, hence 16+1 for GetBit(16).
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.action), c.message);
}

TEST(BitVector, BytesAndRanges) {
  // Ten bits take all of the first byte and the two lowest bits of the second, so 0xFF there reads
  // back as 0x03.
  auto v = TBitVector::CreateFromBytes(TBytes{0xFF, 0xFF}, 10);
  EXPECT_EQ(v->CountSet(), 10);
  EXPECT_EQ(v->Bytes()[1], 0x03) << "bits beyond the count are cleared";
  // Here the highest bit of a byte comes first: 0x80 is bit 0, and 0xC0 in the second byte is bits
  // 8 and 9.
  auto msb = TBitVector::CreateFromMsbBytes(TBytes{0x80, 0xC0}, 10);
  EXPECT_TRUE(msb->GetBit(0));
  EXPECT_TRUE(msb->GetBit(8));
  EXPECT_TRUE(msb->GetBit(9));
  EXPECT_EQ(msb->CountSet(), 3);

  TBitVector w(16);
  // Sets bits 3 to 12; bits 2 and 13 are the neighbours that must stay clear.
  w.SetRange(3, 10, true);
  EXPECT_EQ(w.CountRange(0, 16), 10);
  EXPECT_FALSE(w.GetBit(2));
  EXPECT_FALSE(w.GetBit(13));
  EXPECT_EQ(w.CountSet(), 10);
  // Clears bits 5 and 6 after CountSet has already answered 10, so a stale cached count would be
  // caught.
  w.SetRange(5, 2, false);
  EXPECT_EQ(w.CountSet(), 8) << "the cached count follows changes";
  EXPECT_FALSE(w.AnySet(5, 2));
  EXPECT_FALSE(w.AnySet(0, 0));

  TBitVector empty(0);
  EXPECT_EQ(empty.FindNext(0, true), -1);
  EXPECT_EQ(empty.CountSet(), 0);
}

TEST(BitVector, FindNextSkipsWholeWords) {
  TBitVector v(1000);
  // Bits 0 to 199 fill three 64-bit words and the low eight bits of a fourth, so the search for a
  // clear bit must pass the full words and then stop inside one.
  v.SetRange(0, 200, true);
  EXPECT_EQ(v.FindNext(0, false), 200);
  // The third argument is an exclusive end: all bits below 150 are set, so no clear bit is found.
  EXPECT_EQ(v.FindNext(0, false, 150), -1);
  EXPECT_EQ(v.FindNext(200, true), -1);
  EXPECT_EQ(v.FindNext(5000, true), -1) << "a start beyond the end is no error";
  v.SetBit(999);
  EXPECT_EQ(v.FindNext(200, true), 999);
  // Bit 999 is set but is itself the end, so it is not looked at.
  EXPECT_EQ(v.FindNext(200, true, 999), -1);
}

// Every run operation agrees with a plain bit-by-bit model on random vectors and ranges.
TEST(BitVector, AgreesWithABitByBitModel) {
  std::mt19937 gen(7);
  for (int round = 0; round < 200; ++round) {
    // A length of 0 can be drawn too, which runs every operation on an empty vector.
    const int64_t n = std::uniform_int_distribution<int64_t>(0, 700)(gen);
    TBitVector v(n);
    std::vector<bool> model(static_cast<size_t>(n));
    for (int op = 0; op < 6; ++op) {
      const int64_t s = std::uniform_int_distribution<int64_t>(0, n)(gen);
      // Drawing the count from what is left after the start keeps s + c within n; a start at n
      // gives an empty range.
      const int64_t c = std::uniform_int_distribution<int64_t>(0, n - s)(gen);
      const bool value = gen() & 1;
      v.SetRange(s, c, value);
      for (int64_t i = s; i < s + c; ++i) model[static_cast<size_t>(i)] = value;
    }
    const int64_t s = std::uniform_int_distribution<int64_t>(0, n)(gen);
    const int64_t c = std::uniform_int_distribution<int64_t>(0, n - s)(gen);
    // The value -1 stands for not found, as in FindNext, so the model's results compare directly.
    int64_t count = 0, firstSet = -1, firstClear = -1;
    for (int64_t i = s; i < s + c; ++i) {
      const bool bit = model[static_cast<size_t>(i)];
      count += bit;
      if (bit && firstSet < 0) firstSet = i;
      if (!bit && firstClear < 0) firstClear = i;
    }
    ASSERT_EQ(v.CountRange(s, c), count);
    ASSERT_EQ(v.AnySet(s, c), count > 0);
    ASSERT_EQ(v.FindNext(s, true, s + c), firstSet);
    ASSERT_EQ(v.FindNext(s, false, s + c), firstClear);
    auto part = v.CopyRange(s, c);
    ASSERT_EQ(part->CountSet(), count);
    // The copied bits land at 3 to n + 2 at most. The bit at n + 4 lies beyond them and must
    // survive, which is the 1 added to the expected count.
    TBitVector dest(n + 5);
    dest.SetBit(n + 4);
    dest.OrFrom(3, v, s, c);
    ASSERT_EQ(dest.CountSet(), count + 1);
    ASSERT_EQ(v.Clone()->CountSet(), v.CountSet());
  }
}

// Vectors spanning several pages: whole-page runs become shared or absent pages, clones share
// pages until one side changes them, and every query agrees with a dense model, also at the
// page edges and after a bytes round trip.
TEST(BitVector, PagedVectorAgreesWithADenseModel) {
  constexpr int64_t kPage = TBitVector::kPageBits;
  std::mt19937_64 gen(11);
  for (int round = 0; round < 40; ++round) {
    // From just under three pages to just over six, so the last page is mostly a partial one.
    const int64_t n = std::uniform_int_distribution<int64_t>(3 * kPage - 70, 6 * kPage + 70)(gen);
    TBitVector v(n);
    std::vector<bool> model(static_cast<size_t>(n));
    auto pickEdge = [&] {
      // Page edges and their neighbours, or anywhere.
      const int64_t edge = std::uniform_int_distribution<int64_t>(0, n / kPage)(gen) * kPage;
      const int64_t pos = (gen() & 1) ? edge + std::uniform_int_distribution<int64_t>(-65, 65)(gen)
                                      : std::uniform_int_distribution<int64_t>(0, n)(gen);
      // An offset of up to 65 can leave the vector on either side. The value n stays allowed
      // because it serves as an exclusive end.
      return std::clamp<int64_t>(pos, 0, n);
    };
    std::unique_ptr<TBitVector> snapshot;
    std::vector<bool> snapshotModel;
    for (int op = 0; op < 12; ++op) {
      int64_t a = pickEdge(), b = pickEdge();
      if (a > b) std::swap(a, b);
      // Two changes in three set bits, so pages tend to fill up and whole-page runs appear.
      const bool value = gen() % 3 != 0;
      v.SetRange(a, b - a, value);
      for (int64_t i = a; i < b; ++i) model[static_cast<size_t>(i)] = value;
      // The clone is taken halfway: six more range changes hit the original while the clone still
      // refers to the earlier contents.
      if (op == 5) {
        snapshot = v.Clone();
        snapshotModel = model;
      }
      if (op % 4 == 3 && n > 0) {
        const int64_t bit = std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
        v.SetBit(bit);
        model[static_cast<size_t>(bit)] = true;
      }
    }
    // A fatal assertion in here leaves only the lambda, so the second call below still runs after
    // a failure in the first.
    auto check = [&](const TBitVector& vec, const std::vector<bool>& m) {
      int64_t total = 0;
      for (bool bit : m) total += bit;
      ASSERT_EQ(const_cast<TBitVector&>(vec).CountRange(0, n), total);
      for (int q = 0; q < 30; ++q) {
        int64_t s = pickEdge(), e = pickEdge();
        if (s > e) std::swap(s, e);
        int64_t count = 0, firstSet = -1, firstClear = -1;
        for (int64_t i = s; i < e; ++i) {
          const bool bit = m[static_cast<size_t>(i)];
          count += bit;
          if (bit && firstSet < 0) firstSet = i;
          if (!bit && firstClear < 0) firstClear = i;
        }
        ASSERT_EQ(vec.CountRange(s, e - s), count) << s << "+" << e - s;
        ASSERT_EQ(vec.AnySet(s, e - s), count > 0);
        ASSERT_EQ(vec.FindNext(s, true, e), firstSet);
        ASSERT_EQ(vec.FindNext(s, false, e), firstClear);
        // The start may equal n, where there is no bit to read.
        if (s < n) {
          ASSERT_EQ(vec.GetBit(s), m[static_cast<size_t>(s)]);
        }
      }
      const TBytes bytes = vec.Bytes();
      // Bytes out and in again must give the same bytes and count, whatever form the pages had
      // before.
      auto back = TBitVector::CreateFromBytes(bytes, n);
      ASSERT_EQ(back->Bytes(), bytes);
      ASSERT_EQ(back->CountSet(), total);
      auto part = vec.CopyRange(n / 3, n / 2);
      // A step of 97 is 33 more than a word, so successive samples fall on different positions
      // within their words.
      for (int64_t i = 0; i < n / 2; i += 97) ASSERT_EQ(part->GetBit(i), m[static_cast<size_t>(n / 3 + i)]);
    };
    check(v, model);
    check(*snapshot, snapshotModel);
  }
}

// Or-ing an on-disk bitmap straight in gives what building a vector of it and or-ing that gives.
TEST(BitVector, OrBytesAgreesWithOrFrom) {
  std::mt19937_64 gen(5);
  for (int round = 0; round < 60; ++round) {
    const int64_t n = std::uniform_int_distribution<int64_t>(1, 3 * TBitVector::kPageBits)(gen);
    TBytes bytes(static_cast<size_t>((n + 7) / 8));
    // Together with round % 2 below, each of the three fillings meets both kinds of start.
    const int mode = round % 3;  // sparse bits, long runs, random bytes
    // Random bytes may also set bits past n in the last byte; both ways of or-ing have to ignore
    // them.
    for (auto& b : bytes) b = mode == 2 ? static_cast<uint8_t>(gen()) : 0;
    for (int r = 0; mode != 2 && r < 20; ++r) {
      const int64_t at = std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
      const int64_t len = mode == 0 ? 1 : std::uniform_int_distribution<int64_t>(1, 3000)(gen);
      // Runs are cut at n, so only the random mode leaves stray bits in the last byte.
      for (int64_t i = at; i < std::min(n, at + len); ++i) bytes[static_cast<size_t>(i / 8)] |= uint8_t(1u << (i % 8));
    }
    // Word-aligned starts (the word-for-word path) and any other start.
    const int64_t base = round % 2 ? std::uniform_int_distribution<int64_t>(0, 200)(gen)
                                   : 64 * std::uniform_int_distribution<int64_t>(0, TBitVector::kPageBits / 32)(gen);
    TBitVector a(base + n + 50), b(base + n + 50);
    // A bit shortly after the target range, set in both vectors. Storing whole words instead of
    // or-ing them could wipe it out.
    a.SetBit(base + n + 10);
    b.SetBit(base + n + 10);
    a.OrBytes(base, bytes, n);
    b.OrFrom(base, *TBitVector::CreateFromBytes(bytes, n), 0, n);
    ASSERT_EQ(a.Bytes(), b.Bytes()) << "round " << round;
  }
}

// A dense reference: the bits as the bytes Bytes() gives, changed one bit at a time.
struct TDenseModel {
  // Bit i is bit i % 8 of byte i / 8, lowest first: bit 10 is the value 4 in the second byte.
  TBytes Bits;
  int64_t Count;
  // The byte count is rounded up, and the unused bits of the last byte stay zero, which the
  // comparison with Bytes() relies on.
  explicit TDenseModel(int64_t n) : Bits(static_cast<size_t>((n + 7) / 8), 0), Count(n) {}
  bool Get(int64_t i) const { return (Bits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1; }
  void Set(int64_t i, bool value) {
    auto& b = Bits[static_cast<size_t>(i / 8)];
    b = static_cast<uint8_t>(value ? (b | (1u << (i % 8))) : (b & ~(1u << (i % 8))));
  }
  void SetRange(int64_t s, int64_t c, bool value) {
    for (int64_t i = s; i < s + c; ++i) Set(i, value);
  }
  // Looks from s up to but not including e and gives -1 when nothing matches, the same contract as
  // FindNext.
  int64_t Find(int64_t s, int64_t e, bool value) const {
    for (int64_t i = s; i < e; ++i) {
      if (Get(i) == value) return i;
    }
    return -1;
  }
};

// Random edit sequences over a few pages, positions drawn near page and word edges and near the
// runs already present, so that runs merge and split, pages turn from run lists into bitmaps
// (more than kMaxRuns runs) and back (an or of on-disk bits, a read from bytes), and clones
// share pages that one side then changes. After every step the whole vector equals the model,
// and queries over edge-heavy ranges agree with it.
TEST(BitVector, RunPagesAgreeWithADenseModel) {
  constexpr int64_t kPage = TBitVector::kPageBits;
  std::mt19937_64 gen(41);
  auto uniform = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(gen); };
  // Summed over all steps, to prove at the end that the random edits really reached both page
  // forms.
  int64_t bitmapsSeen = 0, runListsSeen = 0;
  for (int round = 0; round < 60; ++round) {
    // Every fourth round takes any length down to a single bit; the others start three bits short
    // of two pages.
    const int64_t n = round % 4 == 0 ? uniform(1, 3 * kPage) : uniform(2 * kPage - 3, 3 * kPage + 130);
    auto v = std::make_unique<TBitVector>(n);
    TDenseModel model(n);
    std::unique_ptr<TBitVector> clone;
    TDenseModel cloneModel(0);
    auto pick = [&] {
      int64_t pos;
      switch (uniform(0, 3)) {
        case 0:  // a page edge and its neighbours
          pos = uniform(0, n / kPage + 1) * kPage + uniform(-3, 3);
          break;
        case 1:  // a word edge
          pos = uniform(0, n / 64) * 64 + uniform(-1, 1);
          break;
        case 2: {  // next to a bit that differs from its neighbour: a run's edge
          const int64_t from = uniform(0, n);
          // Searches for the opposite of the bit at the drawn position, so the hit is where a run
          // begins or ends. With bits 0 to 9 set and a draw of 4 it finds 10 and yields 8 to 12.
          // Position n has no bit to read, and with no hit the draw itself is used.
          const int64_t r = v->FindNext(from, !(from < n && v->GetBit(from)));
          pos = (r < 0 ? from : r) + uniform(-2, 2);
          break;
        }
        default:
          pos = uniform(0, n);
      }
      return std::clamp<int64_t>(pos, 0, n);
    };
    auto range = [&] {
      // One range in three ends at a second independent pick and may span pages; the rest are at
      // most 200 bits long.
      int64_t a = pick(), b = gen() % 3 == 0 ? pick() : a + uniform(0, 200);
      a = std::min(a, n);
      b = std::clamp<int64_t>(b, 0, n);
      if (a > b) std::swap(a, b);
      return std::pair<int64_t, int64_t>(a, b - a);
    };
    for (int step = 0; step < 60; ++step) {
      const auto [s, c] = range();
      switch (uniform(0, 9)) {
        case 0:
        case 1:
        case 2: {
          const bool value = gen() % 3 != 0;
          v->SetRange(s, c, value);
          model.SetRange(s, c, value);
          break;
        }
        case 3:  // many short runs in one page: more than a list holds
          for (int64_t k = uniform(1, 2 * TBitVector::kMaxRuns), page = uniform(0, (n - 1) / kPage); k > 0; --k) {
            // The chosen page can be the short last one, so the position is held below n.
            const int64_t at = std::min(n - 1, page * kPage + uniform(0, kPage - 1));
            const int64_t len = std::min(n - at, uniform(1, 5));
            v->SetRange(at, len, true);
            model.SetRange(at, len, true);
          }
          break;
        case 4:
          // A nonempty range guarantees that s is a real bit; an empty one may start at n.
          if (c > 0) {
            v->SetBit(s);
            model.Set(s, true);
          }
          break;
        case 5: {  // an on-disk bitmap or-ed in, at a word edge or anywhere
          // The model doubles as the on-disk bitmap, since it has the same byte layout.
          TDenseModel bits(c);
          for (int k = 0; k < 4 && c > 0; ++k) {
            const int64_t at = uniform(0, c - 1);
            bits.SetRange(at, std::min(c - at, uniform(1, 3000)), true);
          }
          v->OrBytes(s, bits.Bits, c);
          for (int64_t i = 0; i < c; ++i) {
            if (bits.Get(i)) model.Set(s + i, true);
          }
          break;
        }
        case 6: {  // or from a clone's other part
          // The source is a clone, so it shares its contents with the vector being changed and
          // must not see the new bits.
          auto other = v->Clone();
          const auto [s2, c2] = range();
          const int64_t len = std::min(c, c2);
          v->OrFrom(s, *other, s2, len);
          // The two ranges may overlap, so the model has to read from a copy. With s2 = 0 and s =
          // 1, reading the changing model would spread a set bit 0 over the whole range.
          const TDenseModel before = model;
          for (int64_t i = 0; i < len; ++i) {
            if (before.Get(s2 + i)) model.Set(s + i, true);
          }
          break;
        }
        case 7:
          // Rebuilding from bytes lets each page choose its form afresh, while a clone kept from
          // an earlier step is unaffected.
          v = TBitVector::CreateFromBytes(v->Bytes(), n);
          break;
        case 8:
          // A newer clone replaces the older one; the last one taken is compared after all steps
          // of the round.
          clone = v->Clone();
          cloneModel = model;
          break;
        default: {
          auto part = v->CopyRange(s, c);
          TDenseModel partModel(c);
          for (int64_t i = 0; i < c; ++i) partModel.Set(i, model.Get(s + i));
          ASSERT_EQ(part->Bytes(), partModel.Bits) << "round " << round << " step " << step;
        }
      }
      ASSERT_EQ(v->Bytes(), model.Bits) << "round " << round << " step " << step;
      bitmapsSeen += v->BitmapPages();
      // Stored pages that are not bitmaps are run lists; pages wholly clear or wholly set are not
      // stored.
      runListsSeen += v->StoredPages() - v->BitmapPages();
      for (int q = 0; q < 8; ++q) {
        const auto [qs, qc] = range();
        int64_t count = 0;
        for (int64_t i = qs; i < qs + qc; ++i) count += model.Get(i);
        ASSERT_EQ(v->CountRange(qs, qc), count) << qs << "+" << qc;
        ASSERT_EQ(v->AnySet(qs, qc), count > 0) << qs << "+" << qc;
        for (bool value : {true, false}) {
          // The same start is searched with an explicit end and without one, where the search runs
          // to the end of the vector.
          ASSERT_EQ(v->FindNext(qs, value, qs + qc), model.Find(qs, qs + qc, value)) << qs << "+" << qc;
          ASSERT_EQ(v->FindNext(qs, value), model.Find(qs, n, value)) << qs;
        }
        if (qs < n) {
          ASSERT_EQ(v->GetBit(qs), model.Get(qs)) << qs;
        }
      }
      // The count kept by the vector must equal one made over the full range.
      ASSERT_EQ(v->CountSet(), v->CountRange(0, n));
    }
    // There is no clone if the random choice never took that step in this round.
    if (clone) {
      ASSERT_EQ(clone->Bytes(), cloneModel.Bits) << "a clone keeps its bits while the original changes";
    }
  }
  EXPECT_GT(bitmapsSeen, 0) << "the sequences reach pages with more runs than a list holds";
  EXPECT_GT(runListsSeen, 0);
}

// A page keeps the smallest form for its bits: a few runs as a list, many as a bitmap, and an
// or of on-disk bits that leaves few runs makes a bitmap a list again.
TEST(BitVector, PagesTakeTheirSmallestForm) {
  constexpr int64_t kPage = TBitVector::kPageBits;
  TBitVector v(4 * kPage);
  v.SetRange(kPage, 700, true);  // the metadata at a block group's start
  v.SetRange(3 * kPage + 5, 1, true);
  EXPECT_EQ(v.StoredPages(), 2);
  EXPECT_EQ(v.BitmapPages(), 0);
  EXPECT_LT(v.MemoryBytes(), 200) << "a table of four pages and two short run lists";
  // The even positions from 0 give kMaxRuns + 1 single bits with clear bits between them, so none
  // of them merge.
  for (int64_t i = 0; i <= TBitVector::kMaxRuns; ++i) v.SetBit(2 * i);
  EXPECT_EQ(v.BitmapPages(), 1) << "a run more than a list holds";
  EXPECT_EQ(v.CountSet(), 700 + 1 + TBitVector::kMaxRuns + 1);
  // Leaves bit 0 as the only one set in the first page, which the search from bit 1 at the end
  // confirms.
  v.SetRange(0, 200, false);
  v.SetRange(0, 1, true);
  TBytes none(kPage / 8, 0);
  // Bit 0 is already set, so this or changes no bit and merely makes the page choose its form
  // again.
  none[0] = 1;
  v.OrBytes(0, none, kPage);
  EXPECT_EQ(v.BitmapPages(), 0) << "back to a list of one run";
  EXPECT_EQ(v.StoredPages(), 3);
  // Fills the rest of the fourth page and then of the second. Both become all-set marks, and only
  // the first page, with its one bit, stays stored.
  v.SetRange(3 * kPage, kPage, true);
  v.SetRange(kPage + 700, kPage - 700, true);
  EXPECT_EQ(v.StoredPages(), 1) << "whole pages set by parts are marks too";
  EXPECT_EQ(v.FindNext(kPage, false), 2 * kPage);
  EXPECT_EQ(v.FindNext(1, true), kPage);
}

TEST(BitVector, PagesFollowTheData) {
  constexpr int64_t kPage = TBitVector::kPageBits;
  const int64_t n = int64_t{1} << 36;  // 8 GiB of bits as one dense array
  TBitVector v(n);
  EXPECT_EQ(v.StoredPages(), 0);
  v.SetRange(0, n, true);
  EXPECT_EQ(v.StoredPages(), 0) << "whole pages share the all-set page";
  EXPECT_EQ(v.CountSet(), n);
  // Ten cleared bits make the sixth page differ from the all-set one, so it needs storage of its
  // own.
  v.SetRange(5 * kPage + 3, 10, false);
  EXPECT_EQ(v.StoredPages(), 1);
  auto clone = v.Clone();
  clone->SetRange(0, n, false);
  EXPECT_EQ(clone->StoredPages(), 0);
  EXPECT_EQ(v.CountSet(), n - 10) << "a clone's changes leave the original alone";
  EXPECT_EQ(v.FindNext(0, false), 5 * kPage + 3);
  // The hole ends at 5 * kPage + 12, and everything after it is set up to the last bit.
  EXPECT_EQ(v.FindNext(5 * kPage + 13, false), -1);

  // Three pages: the first clear, the second all set, the third clear but for its last byte. The
  // count stops four bits short, so that byte keeps its low four bits and the total is kPage + 4.
  TBytes bytes(static_cast<size_t>(3 * kPage / 8), 0);
  std::fill(bytes.begin() + kPage / 8, bytes.begin() + 2 * kPage / 8, 0xFF);
  bytes.back() = 0xFF;
  auto read = TBitVector::CreateFromBytes(bytes, 3 * kPage - 4);
  EXPECT_EQ(read->StoredPages(), 1) << "clear and all-set pages take no memory; the short last page does";
  EXPECT_EQ(read->CountSet(), kPage + 4);
  EXPECT_EQ(read->Bytes().back(), 0x0F) << "bits beyond the count are cleared";
}

TEST(ClaimMap, RefusesOverlappingStructures) {
  // 1 MiB in units of 4096 bytes makes 256 units.
  TClaimMap map(1 << 20, 4096);
  // Bytes 4096 to 12287 are units 1 and 2.
  map.Claim(4096, 8192, "VHDX header");
  // Byte 12287 is the last one of unit 2, so a single byte there already collides.
  EXPECT_EQ(MessageOf([&] { map.Claim(12287, 1, "region table"); }),
            "region table at 0x2FFF (1 bytes) overlaps another structure");
  map.Claim(12288, 4096, "log");
  map.Claim(8192 * 2, 0, "empty at a unit boundary");  // claims nothing
  map.Claim(0, 0, "empty at offset 0");                // claims unit 0
  EXPECT_EQ(map.NextClaimed(0), 0);
  // Unit 4 starts at 16384, where the empty claim was made, and it is still free.
  EXPECT_EQ(map.NextClaimed(4), -1);
  // The range starts in unit 255 and its last byte falls in unit 256, one past the end, so two
  // units are asked for.
  EXPECT_EQ(MessageOf([&] { map.Claim((1 << 20) - 10, 20, "past the end"); }), "Bit range 255+2 exceeds 256 bits");
  try {
    map.Claim(4096, 1, "again");
  } catch (const EPnxError& e) {
    EXPECT_EQ(e.Kind(), rkDamaged);
  }
  // The target may have more bits than the map has units; units 0 to 3 are the ones marked.
  TBitVector used(300);
  map.MarkClaimed(used);
  EXPECT_EQ(used.CountSet(), 4);
  EXPECT_TRUE(used.GetBit(3));
}

TEST(Bits, IsAllZero) {
  // Thirteen is one eight-byte word and five bytes more, so the byte set below lies in the tail.
  uint8_t b[13] = {};
  EXPECT_TRUE(IsAllZero(b, 13));
  b[12] = 1;
  EXPECT_FALSE(IsAllZero(b, 13));
  EXPECT_TRUE(IsAllZero(b, 12));
  // With a length of zero the null pointer is not read.
  EXPECT_TRUE(IsAllZero(nullptr, 0));
}
