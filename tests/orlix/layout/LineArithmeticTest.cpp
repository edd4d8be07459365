// The arithmetic of a finished line: the baseline an inline box or atomic inline gets for each
// vertical-align value, the line's height and baseline from the extents of what it holds, and the
// horizontal offsets of aligned and justified lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/layout/Orlix.LineBox.h"

namespace {

// A font of the fixed-metrics container: height 1.2 em, ascent 0.8, descent 0.2, x-height 0.5.
TOrlixFontMetrics Font(float size) {
  TOrlixFontMetrics m;
  m.FontSize = size;
  m.Height = size * 1.2f;
  m.Ascent = size * 0.8f;
  m.Descent = size * 0.2f;
  m.XHeight = size * 0.5f;
  m.SetShifts();
  return m;
}

struct TBaselineCase {
  const char* Name;
  uint8_t Va;
  float Expected;
};

class ResolveBaselineTest : public ::testing::TestWithParam<TBaselineCase> {};

TEST_P(ResolveBaselineTest, PlacesTheBoxBaselineInItsContext) {
  // Context font 10 px (height 12, ascent 8, descent 2, x-height 5) with its baseline at 100;
  // the box's own font is 20 px (height 24, descent 4).
  TVaContext ctx{0, 100, Font(10), nullptr};
  EXPECT_FLOAT_EQ(ResolveBaseline(ctx, GetParam().Va, Font(20)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(OrlixLine, ResolveBaselineTest,
                         ::testing::Values(TBaselineCase{"baseline", cssVerticalAlignBaseline, 100},
                                           // a quarter of the context font's ascent lower
                                           TBaselineCase{"sub", cssVerticalAlignSub, 102},
                                           // 0.35 of it higher
                                           TBaselineCase{"super", cssVerticalAlignSuper, 97.2f},
                                           // font tops meet: 100 - 10 + 20
                                           TBaselineCase{"textTop", cssVerticalAlignTextTop, 110},
                                           TBaselineCase{"middle", cssVerticalAlignMiddle, 97.5f},
                                           // descents meet: 100 + 2 - 4
                                           TBaselineCase{"textBottom", cssVerticalAlignTextBottom, 98}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Extents are given as (top, bottom) pairs around the baseline.
struct TLineHeightCase {
  const char* Name;
  bool LineHeightSet;
  float MaxLH;
  bool Quirk;
  bool HasText;
  std::vector<std::pair<float, float>> Root, Atomic, Top, Bottom;
  float Height, BaselineOffset, BaselineFromBottom;
};

class LineHeightTest : public ::testing::TestWithParam<TLineHeightCase> {};

TEST_P(LineHeightTest, HeightAndBaselineFollowTheExtents) {
  const TLineHeightCase& c = GetParam();
  TOrlixLineExtents e;
  e.LineHeightSet = c.LineHeightSet;
  e.MaxLH = c.MaxLH;
  e.HasText = c.HasText;
  for (auto [t, b] : c.Root) e.Root.Add(t, b);
  for (auto [t, b] : c.Atomic) e.Atomic.Add(t, b);
  for (auto [t, b] : c.Top) e.TopExt.Add(t, b);
  for (auto [t, b] : c.Bottom) e.BottomExt.Add(t, b);
  const TOrlixLineHeight r = ComputeLineHeight(e, Font(10), c.Quirk);
  EXPECT_FLOAT_EQ(r.Height, c.Height);
  EXPECT_FLOAT_EQ(r.BaselineOffset, c.BaselineOffset);
  EXPECT_FLOAT_EQ(r.BaselineFromBottom, c.BaselineFromBottom);
}

// A 10 px text run spans -10..2 around the baseline; a 50 px image sits on it at -50..0.
INSTANTIATE_TEST_SUITE_P(
    OrlixLine, LineHeightTest,
    ::testing::Values(
        TLineHeightCase{"normalText", false, 0, false, true, {{-10, 2}}, {}, {}, {}, 12, 10, 2},
        // explicit 20 px: half-leading 4 above and below the font box
        TLineHeightCase{"explicitText", true, 20, false, true, {{-10, 2}}, {}, {}, {}, 20, 14, 6},
        TLineHeightCase{"imageAlone", false, 0, false, false, {}, {{-50, 0}}, {}, {}, 50, 50, 0},
        // the image inside an inline box: the box's descent adds room below the baseline
        TLineHeightCase{"imageInBox", false, 0, false, false, {{-10, 2}}, {{-50, 0}}, {}, {}, 52, 50, 2},
        // ...unless the line is in a quirks-mode table cell and holds no text
        TLineHeightCase{"imageInBoxQuirk", false, 0, true, false, {{-10, 2}}, {{-50, 0}}, {}, {}, 50, 50, 0},
        // explicit line height and only an image: the line's strut holds the line open
        TLineHeightCase{"strutAndImage", true, 20, false, false, {}, {{-50, 0}}, {}, {}, 56, 50, 6},
        TLineHeightCase{"strutAndImageQuirk", true, 20, true, false, {}, {{-50, 0}}, {}, {}, 50, 50, 0},
        TLineHeightCase{"explicitEmpty", true, 20, false, false, {}, {}, {}, {}, 20, 0, 0},
        // a taller image on the baseline grows the line upwards; the baseline keeps its distance
        // from the bottom
        TLineHeightCase{"explicitTextAndImage", true, 20, false, true, {{-10, 2}}, {{-50, 0}}, {}, {}, 56, 50, 6},
        // a top-aligned item taller than the rest: the line grows to it, the bottom distance stays
        TLineHeightCase{"tallTopAligned", false, 0, false, true, {{-10, 2}}, {}, {{-40, 0}}, {}, 40, 10, 2},
        // a bottom-aligned one moves the baseline down with the line's growth
        TLineHeightCase{"tallBottomAligned", false, 0, false, true, {{-10, 2}}, {}, {}, {{-40, 0}}, 40, 38, 2},
        TLineHeightCase{"explicitTallBottom", true, 20, false, true, {{-10, 2}}, {}, {}, {{-30, 0}}, 30, 24, 6}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TLineAlignCase {
  const char* Name;
  uint8_t TextAlign;
  float Width;
  bool NoJustify;
  size_t Count;
  float AlignOffset, JustifyExtra, JustifyStep;
};

class LineAlignTest : public ::testing::TestWithParam<TLineAlignCase> {};

TEST_P(LineAlignTest, OffsetsOfALineInA100PxRoom) {
  const TLineAlignCase& c = GetParam();
  const TOrlixLineAlign a = ComputeLineAlign(c.TextAlign, 20, 120, c.Width, c.NoJustify, c.Count);
  EXPECT_FLOAT_EQ(a.AlignOffset, c.AlignOffset);
  EXPECT_FLOAT_EQ(a.JustifyExtra, c.JustifyExtra);
  EXPECT_FLOAT_EQ(a.JustifyStep, c.JustifyStep);
}

INSTANTIATE_TEST_SUITE_P(
    OrlixLine, LineAlignTest,
    ::testing::Values(TLineAlignCase{"left", cssTextAlignLeft, 70, false, 3, 0, 0, 0},
                      TLineAlignCase{"right", cssTextAlignRight, 70, false, 3, 30, 0, 0},
                      TLineAlignCase{"webkitRight", cssTextAlignWebkitRight, 70, false, 3, 30, 0, 0},
                      TLineAlignCase{"center", cssTextAlignCenter, 70, false, 3, 15, 0, 0},
                      TLineAlignCase{"webkitCenter", cssTextAlignWebkitCenter, 70, false, 3, 15, 0, 0},
                      TLineAlignCase{"webkitLeft", cssTextAlignWebkitLeft, 70, false, 3, 0, 0, 0},
                      TLineAlignCase{"overflowingRight", cssTextAlignRight, 130, false, 3, 0, 0, 0},
                      // 30 px free is more than a quarter of 70: not stretched
                      TLineAlignCase{"justifyTooLoose", cssTextAlignJustify, 70, false, 3, 0, 0, 0},
                      TLineAlignCase{"justify", cssTextAlignJustify, 90, false, 5, 0, 10, 2.5f},
                      TLineAlignCase{"justifyQuarterExactly", cssTextAlignJustify, 80, false, 5, 0, 20, 5},
                      TLineAlignCase{"justifyLastLine", cssTextAlignJustify, 90, true, 5, 0, 0, 0},
                      TLineAlignCase{"justifyOneItem", cssTextAlignJustify, 90, false, 1, 0, 10, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

// The short lists of the lines come from two slot sizes of pools or, when longer, from the general
// allocator: a list that grows through every class keeps its elements, and every slot it took goes
// back to the pool it came from (a slot released into the other class would show in both counts).
TEST(OrlixLineLists, GrowingListsKeepTheirElementsAndGiveEverySlotBack) {
  using namespace OrlixLineLists;
  const size_t small0 = SmallPool().LiveSlots(), large0 = Pool().LiveSlots();
  struct TTriple {
    int64_t A, B, C;
  };
  // The pool a list of n elements of size bytes holds a slot of: 0 none, 1 the small, 2 the large.
  auto expectedClass = [](size_t n, size_t size) -> int {
    if (!ORLIX_SLAB_ALLOCATOR || n == 0 || n * size > kSlotBytes) return 0;
    return n * size <= kSmallSlotBytes ? 1 : 2;
  };
  auto expectLive = [&](int cls, const std::string& where) {
    EXPECT_EQ(SmallPool().LiveSlots(), small0 + (cls == 1 ? 1 : 0)) << where;
    EXPECT_EQ(Pool().LiveSlots(), large0 + (cls == 2 ? 1 : 0)) << where;
  };
  {
    TOrlixLineList<int64_t> words;
    for (int64_t i = 0; i < 40; ++i) {
      words.push_back(i * 7);
      expectLive(expectedClass(words.capacity(), sizeof(int64_t)), "words " + std::to_string(i));
    }
    for (int64_t i = 0; i < 40; ++i) ASSERT_EQ(words[static_cast<size_t>(i)], i * 7);
    // Shrinking hands the larger room back and takes a slot of the class of the new room.
    words.resize(3);
    words.shrink_to_fit();
    expectLive(expectedClass(words.capacity(), sizeof(int64_t)), "shrunk");
    EXPECT_EQ(words, (TOrlixLineList<int64_t>{0, 7, 14}));
  }
  expectLive(0, "words freed");
  {
    TOrlixLineList<TTriple> triples;
    for (int64_t i = 0; i < 5; ++i) {
      triples.push_back({i, -i, i * i});
      expectLive(expectedClass(triples.capacity(), sizeof(TTriple)), "triples " + std::to_string(i));
    }
    for (int64_t i = 0; i < 5; ++i) {
      const TTriple& t = triples[static_cast<size_t>(i)];
      ASSERT_TRUE(t.A == i && t.B == -i && t.C == i * i) << i;
    }
    TOrlixLineList<TTriple> other;
    other.swap(triples);
    EXPECT_TRUE(triples.empty());
    EXPECT_EQ(other.size(), 5u);
  }
  expectLive(0, "triples freed");
}
