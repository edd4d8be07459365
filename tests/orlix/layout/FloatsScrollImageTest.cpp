// The float bookkeeping of a formatting context on its own, the scroll view's offsets, the
// render-item base operations that layout tests do not reach, and replaced image boxes.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"

using namespace layouttest;

namespace {

TOrlixFloatedBox Float(TOrlixElementFloat side, float x, float y, float w, float h, TOrlixElementClear clear = ecNone) {
  TOrlixFloatedBox f;
  f.Box = TOrlixPosition::Make(x, y, w, h);
  f.Float = side;
  f.Clear = clear;
  f.Width = w;
  return f;
}

TEST(OrlixFormattingContext, WithoutFloatsEverythingIsOpen) {
  TOrlixFormattingContext fc;
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(10), 0);
  EXPECT_FLOAT_EQ(fc.GetRightEdge(10, 300), 300);
  EXPECT_FLOAT_EQ(fc.FindFitY(7, 50, 300), 7);
  EXPECT_FLOAT_EQ(fc.ClearY(ecBoth, efNone, 7), 7);
}

// Asked from a box pulled above the context's top (a negative margin), a context limits nothing
// but by its floats: none, then one that cleared its side, placed above the top as well.
TEST(OrlixFormattingContext, LimitsAboveTheTopComeOnlyFromFloats) {
  TOrlixFormattingContext fc;
  fc.Shift(0, -50);
  EXPECT_FLOAT_EQ(fc.GetFloatLimit(efNone), 0);
  EXPECT_FLOAT_EQ(fc.GetFloatLimit(efLeft), 0);
  EXPECT_FLOAT_EQ(fc.GetFloatLimit(efRight), 0);
  fc.AddFloat(Float(efLeft, 0, 15, 10, 10, ecLeft));  // at -35..-25 in the context
  EXPECT_FLOAT_EQ(fc.GetFloatLimit(efNone), 25);
  EXPECT_FLOAT_EQ(fc.GetFloatLimit(efLeft), 15);
  EXPECT_FLOAT_EQ(fc.GetFloatLimit(efRight), 0);
  EXPECT_FLOAT_EQ(fc.GetLastFloatTop(), 15);
}

TEST(OrlixFormattingContext, CoverageIsTopInclusiveBottomExclusive) {
  TOrlixFormattingContext fc;
  fc.AddFloat(Float(efLeft, 0, 10, 50, 20));
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(9.5f), 0);
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(10), 50);
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(29.9f), 50);
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(30), 0);
}

TEST(OrlixFormattingContext, OverlappingLeftFloatsGiveTheLargerEdge) {
  TOrlixFormattingContext fc;
  fc.AddFloat(Float(efLeft, 0, 0, 50, 100));
  fc.AddFloat(Float(efLeft, 0, 0, 80, 10));
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(5), 80);
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(50), 50);
}

TEST(OrlixFormattingContext, ShiftedQueriesAndRightEdgeCache) {
  TOrlixFormattingContext fc;
  fc.AddFloat(Float(efRight, 250, 0, 50, 20));
  fc.Shift(100, 5);  // a box whose content starts at (100, 5)
  EXPECT_FLOAT_EQ(fc.GetRightEdge(0, 200), 150);
  EXPECT_FLOAT_EQ(fc.GetRightEdge(0, 100), 100);  // a cache hit answers for the new width
  EXPECT_FLOAT_EQ(fc.GetRightEdge(20, 200), 200);
  EXPECT_FLOAT_EQ(fc.GetRightEdge(20, 100), 100);  // the default answer of a hit is the caller's width
  fc.RestoreOffsets(0, 0);
  EXPECT_FLOAT_EQ(fc.GetRightEdge(0, 300), 250);
}

TEST(OrlixFormattingContext, FindFitYAndClearance) {
  TOrlixFormattingContext fc;
  fc.AddFloat(Float(efLeft, 0, 0, 100, 20));
  fc.AddFloat(Float(efRight, 200, 0, 100, 40, ecLeft));
  EXPECT_FLOAT_EQ(fc.FindFitY(0, 150, 300), 20);
  EXPECT_FLOAT_EQ(fc.FindFitY(0, 500, 300), 40);  // never fits: below the lowest float edge
  EXPECT_FLOAT_EQ(fc.ClearY(ecLeft, efNone, 0), 20);
  EXPECT_FLOAT_EQ(fc.ClearY(ecRight, efNone, 0), 40);
  EXPECT_FLOAT_EQ(fc.ClearY(ecBoth, efNone, 50), 50);
  // A right float never goes above the top of an earlier float that cleared its side.
  TOrlixFormattingContext fc2;
  fc2.AddFloat(Float(efLeft, 0, 30, 10, 10, ecBoth));
  EXPECT_FLOAT_EQ(fc2.ClearY(ecNone, efRight, 0), 30);
  // A limit of exactly 0 is ignored, also for negative heights.
  TOrlixFormattingContext fc3;
  EXPECT_FLOAT_EQ(fc3.ClearY(ecBoth, efNone, -5), -5);
}

TEST(OrlixFormattingContext, RemovingFloatsByIndex) {
  TOrlixFormattingContext fc;
  auto a = Float(efLeft, 0, 0, 30, 10);
  a.Index = 1;
  auto b = Float(efLeft, 0, 0, 60, 10);
  b.Index = 2;
  fc.AddFloat(a);
  fc.AddFloat(b);
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(0), 60);
  EXPECT_FLOAT_EQ(fc.GetLeftFloatsWidth(2, 0), 60);
  fc.RemoveFloatsFromIndex(2);
  EXPECT_FLOAT_EQ(fc.GetLeftEdge(0), 30);
}

// The context's index of its floats against a walk of every float, on random floats: most placed
// below the ones before (as layout places them), some above, some tall, some removed again, asked
// from a shifted box. Enough floats for several groups of runs.
TEST(OrlixFormattingContext, QueriesAgreeWithAWalkOfEveryFloat) {
  TOrlixFormattingContext fc;
  uint32_t seed = 977;
  auto next = [&](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) % range);
  };
  const TOrlixElementClear clears[] = {ecNone, ecNone, ecLeft, ecRight, ecBoth};
  float top = 0;
  auto check = [&](float y) {
    const float yy = y + fc.OffsetY;
    bool coveredLeft = false, coveredRight = false;
    float left = 0, right = 0, lowest = fc.OffsetY, leftBottom = 0, lastTop = -3e38f;
    double widths = 0, rightWidths = 400;
    for (const auto& f : fc.LeftFloats) {
      if (f.Box.Y <= yy && yy < f.Box.Y + f.Box.Height) {
        left = coveredLeft ? std::max(left, f.Box.X + f.Box.Width) : f.Box.X + f.Box.Width;
        coveredLeft = true;
        if (f.Index == 1) widths += f.Width;
      }
      lowest = std::max(lowest, f.Box.Y + f.Box.Height);
      leftBottom = std::max(leftBottom, f.Box.Y + f.Box.Height);
      lastTop = std::max(lastTop, f.Box.Y);
    }
    for (const auto& f : fc.RightFloats) {
      if (f.Box.Y <= yy && yy < f.Box.Y + f.Box.Height) {
        right = coveredRight ? std::min(right, f.Box.X) : f.Box.X;
        coveredRight = true;
        if (f.Index == 2) rightWidths -= f.Width;
      }
      lowest = std::max(lowest, f.Box.Y + f.Box.Height);
      lastTop = std::max(lastTop, f.Box.Y);
    }
    const float r = 400 + fc.OffsetX;
    ASSERT_EQ(fc.GetLeftEdge(y), coveredLeft ? std::max(0.0f, left - fc.OffsetX) : 0) << y;
    ASSERT_EQ(fc.GetRightEdge(y, 400), coveredRight ? std::max(0.0f, std::min(r, right) - fc.OffsetX) : 400) << y;
    ASSERT_EQ(fc.GetLeftFloatsWidth(1, y), static_cast<float>(widths)) << y;
    ASSERT_EQ(fc.GetRightFloatsEdge(2, y, 400), std::max(0.0f, static_cast<float>(rightWidths))) << y;
    ASSERT_EQ(fc.GetFloatLimit(efNone), lowest - fc.OffsetY);
    ASSERT_EQ(fc.GetLeftFloatsBottom(), leftBottom - fc.OffsetY);
    if (fc.HasFloats()) {
      ASSERT_EQ(fc.GetLastFloatTop(), lastTop - fc.OffsetY);
    }
  };
  for (int i = 0; i < 5000; ++i) {
    const bool left = next(2) == 0;
    const float w = 5 + next(60), h = next(10) == 0 ? 200 + next(400) : 1 + next(20);
    top += next(3) == 0 ? next(8) : 0;
    const float y = next(40) == 0 ? std::max(0.0f, top - next(100)) : top;
    auto f = Float(left ? efLeft : efRight, left ? next(200) : 200 + next(200 - static_cast<uint32_t>(w)), y, w, h,
                   clears[static_cast<size_t>(next(5))]);
    f.Index = 1 + static_cast<int32_t>(next(3));
    fc.AddFloat(f);
    if (i % 997 == 500) fc.RemoveFloatsFromIndex(3);
    if (i % 50 == 0) {
      fc.RestoreOffsets(next(30), next(30));
      for (int k = 0; k < 12; ++k) check(top - 60 + next(100) + 0.5f * next(2));
      check(top);
      fc.RestoreOffsets(0, 0);
    }
  }
}

// Floats filling rows, placed as a block places them: each query looks at the floats around its
// line, so 20,000 floats cost about as much each as 200 (a walk of both lists at every float made
// the work grow with their square).
TEST(OrlixFormattingContext, ManyFloatsInRowsCostWhatLiesAroundEachLine) {
  for (const int count : {200, 20000}) {
    TOrlixFormattingContext fc;
    float y = 0;
    for (int i = 0; i < count; ++i) {
      const float w = 7 + static_cast<float>(i % 3) * 3;
      y = fc.ClearY(ecNone, efLeft, std::max(y, fc.GetLastFloatTop()));
      float l = 0, r = 0;
      fc.GetLineEdges(l, r, y, 800);
      if (r - l < w) {
        y = fc.FindFitY(y, w, 800);
        fc.GetLineEdges(l, r, y, 800);
      }
      fc.AddFloat(Float(efLeft, l, y, w, 5));
      EXPECT_GT(fc.GetLeftFloatsWidth(0, y), 0);
    }
    // About 80 floats a row, 10 px wide on average.
    EXPECT_GE(y, 5.0f * static_cast<float>(count / 82));
    EXPECT_LE(y, 5.0f * static_cast<float>(count / 78));
    EXPECT_LT(fc.GetVisitCount(), size_t(count) * 400) << count << " floats";
  }
}

TEST(OrlixScrollView, OffsetsStayInRange) {
  TOrlixScrollView small(TOrlixPosition::Make(0, 0, 100, 100), TOrlixSize::Make(50, 50));
  EXPECT_FALSE(small.CanScrollY(10));
  EXPECT_FLOAT_EQ(small.ScrollYBy(10), 0);
  TOrlixScrollView empty(TOrlixPosition::Make(0, 0, 100, 100), TOrlixSize::Make(0, 500));
  EXPECT_FALSE(empty.CanScrollX(-5));
  EXPECT_FLOAT_EQ(empty.ScrollXBy(5), 0);
  TOrlixScrollView v(TOrlixPosition::Make(0, 0, 100, 100), TOrlixSize::Make(100, 400));
  EXPECT_FLOAT_EQ(v.ScrollYBy(30), 30);
  EXPECT_FLOAT_EQ(v.ScrollYBy(-1000), -30);
  EXPECT_FLOAT_EQ(v.GetScrollY(), 0);
  v.ScrollYBy(250);
  v.Resize(TOrlixPosition::Make(0, 0, 100, 100), TOrlixSize::Make(100, 200));
  EXPECT_FLOAT_EQ(v.GetScrollY(), 250);  // kept until pulled into range
  v.ClampOffsets();
  EXPECT_FLOAT_EQ(v.GetScrollY(), 100);
}

std::string FloatsPage(const char* body) { return PageWithStyle("body{margin:0} div{display:block}", body); }

TOrlixContainingBlock FixedWidthBlock(float width) {
  TOrlixContainingBlock cb;
  cb.Init();
  cb.Width = TOrlixSizeSpec::Make(kSizeFixed, width);
  return cb;
}

// The walk after a layout first sees a scrolling box's content before its absolutely positioned
// boxes are placed; an offset that only they make reachable survives a layout again.
TEST(OrlixScrollView, OffsetReachedThroughAPositionedBoxSurvivesRelayout) {
  TLayoutFixture f(FloatsPage("<div id=s style='overflow:auto;height:100px;position:relative'>"
                              "<div style='height:50px'></div>"
                              "<div style='position:absolute;top:400px;height:20px;width:10px'></div></div>"),
                   400);
  TOrlixRenderItem* s = f.Item("s");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->GetScrollView(), nullptr);
  EXPECT_FLOAT_EQ(s->GetScrollView()->ScrollYBy(1000), 320);
  f.Relayout(400);
  ASSERT_NE(f.Item("s")->GetScrollView(), nullptr);
  EXPECT_FLOAT_EQ(f.Item("s")->GetScrollView()->GetScrollY(), 320);
  // Content that shrinks still pulls the offset back into range.
  f.Element("s")->GetChildren()[1]->GetCssForUpdate().Position = cssPositionStatic;
  f.Relayout(400);
  EXPECT_FLOAT_EQ(f.Item("s")->GetScrollView()->GetScrollY(), 0);
}

TEST(OrlixRenderItem, AutoMarginsAndContainingBlocks) {
  TLayoutFixture f(FloatsPage("<div id=a style='width:50%;padding:0 10px;box-sizing:border-box;margin-left:auto'></div>"
                              "<div id=c style='aspect-ratio:2'></div>"),
                   400);
  TOrlixRenderItem* a = f.Item("a");
  ASSERT_NE(a, nullptr);
  const TOrlixContainingBlock cb = a->CalcContainingBlock(FixedWidthBlock(400));
  EXPECT_EQ(cb.Width.Kind, kSizePercent);
  EXPECT_FLOAT_EQ(cb.Width.Value, 200);
  EXPECT_FLOAT_EQ(cb.Width2.Value, 180);
  a->Pos.Width = 100;
  a->SetPaddings(TOrlixMargins{});
  a->SetMargin(&TOrlixMargins::Right, 20);
  EXPECT_FLOAT_EQ(a->ResolveAutoMargins(300), 180);
  EXPECT_FLOAT_EQ(a->ResolveAutoMargins(50), 0);
  EXPECT_FLOAT_EQ(a->GetContentWidth(), 100);
}

// The width limits worked out alone (CalcWidthLimits, what measures of a width within its limits
// ask) are those of the whole containing block, on random boxes in every kind of containing block:
// limits in px, percentages, calc, ratios that transfer height limits, border-box parts, and the
// modes that drop or keep percentages.
TEST(OrlixRenderItem, WidthLimitsAloneAreThoseOfTheContainingBlock) {
  const char* displays[] = {"block", "inline-block", "flex", "inline-flex", "grid", "table", "table-cell", "flow-root"};
  const char* widths[] = {"auto", "50%", "120px", "min-content", "fit-content"};
  const char* limits[] = {"none", "none", "40px", "30%", "calc(10% + 5px)", "0"};
  const char* heights[] = {"auto", "80px", "40%"};
  const char* ratios[] = {"auto", "2", "0.5"};
  const char* edges[] = {"0", "3px", "5%"};
  const char* parents[] = {"display:flex", "display:flex;flex-direction:column", "display:block"};
  const uint32_t modes[] = {0,
                            kCbFinalWidth,
                            kCbFinalHeight,
                            kCbFinalWidth | kCbFinalHeight,
                            kCbMeasuring,
                            kCbMeasuring | kCbIntrinsic,
                            kCbMeasuring | kCbIntrinsic | kCbOwnWidthAuto,
                            kCbMeasuring | kCbContentWidth | kCbContentHeight};
  std::mt19937 random(7);
  auto pick = [&random](const auto& list) { return list[random() % std::size(list)]; };
  size_t compared = 0;
  for (int page = 0; page < 30; ++page) {
    std::string body;
    for (int i = 0; i < 10; ++i) {
      const std::string tag = random() % 8 == 0 ? "img src='40x20.png'" : "div";
      body += std::string("<div style='") + pick(parents) + "'><" + tag + " id=b" + std::to_string(i) +
              " style='display:" + pick(displays) + ";width:" + pick(widths) + ";min-width:" + pick(limits) +
              ";max-width:" + pick(limits) + ";height:" + pick(heights) + ";min-height:" + pick(limits) +
              ";max-height:" + pick(limits) + ";aspect-ratio:" + pick(ratios) + ";padding:" + pick(edges) +
              ";border:" + pick(edges) + " solid" + (random() % 2 ? ";box-sizing:border-box" : "") +
              (random() % 3 ? ";flex:0 0 auto" : "") + "'>" + (tag == "div" ? "x</div>" : "") + "</div>";
    }
    TLayoutFixture f(PageWithStyle("", body), 400);
    for (int i = 0; i < 10; ++i) {
      TOrlixRenderItem* b = f.Item("b" + std::to_string(i));
      ASSERT_NE(b, nullptr);
      for (uint32_t mode : modes) {
        TOrlixContainingBlock cb = FixedWidthBlock(pick(std::array<float, 3>{300, 0, 1e6f}));
        cb.Mode = mode;
        cb.PercentWidth = random() % 2 ? -1 : 150;
        if (random() % 2) cb.Height = TOrlixSizeSpec::Make(kSizeFixed, 200);
        const TOrlixContainingBlock own = b->CalcContainingBlock(cb);
        const TOrlixWidthLimits alone = b->CalcWidthLimits(cb);
        const std::string where = body + " b" + std::to_string(i) + " mode " + std::to_string(mode);
        for (auto [full, part] : {std::pair{own.MinWidth, alone.Min}, std::pair{own.MaxWidth, alone.Max}}) {
          ASSERT_EQ(full.Kind, part.Kind) << where;
          if (full.Kind == kSizeNone) continue;
          ASSERT_EQ(std::bit_cast<uint32_t>(full.Value), std::bit_cast<uint32_t>(part.Value)) << where;
          ++compared;
        }
      }
    }
  }
  // Most pairs hold a limit (a broken generator would compare only nones).
  EXPECT_GT(compared, 1000u);
}

TEST(OrlixRenderItem, RelativeOffsetAppliesOncePerLayout) {
  TLayoutFixture f(FloatsPage("<div id=a style='position:relative;top:4px;left:3px;height:1px'></div>"), 400);
  TOrlixRenderItem* a = f.Item("a");
  TOrlixContainingBlock cb;
  cb.Init();
  a->ApplyRelativeOffset(cb);
  EXPECT_EQ(BoxText(a->Pos), "3,4 400x1");
}

// A box laid out in its parent's formatting context leaves the context's offsets exactly as it
// found them, whatever the rounding of the offsets of the boxes inside it: the boxes laid out after
// it must not depend on how many layouts ran before them.
TEST(OrlixRenderItem, LayoutLeavesTheContextOffsetsAsItFoundThem) {
  TLayoutFixture f(
      FloatsPage("<div id=a style='margin-top:0.7%;border-top:1.3px solid'><div "
                 "style='margin:1.9% 0 0 3.3%;padding-top:0.37px'><p style='margin:0.53px 0'>x</p></div></div>"),
      217.37f);
  TOrlixRenderItem* a = f.Item("a");
  ASSERT_NE(a, nullptr);
  const TOrlixContainingBlock cb = FixedWidthBlock(217.37f);
  for (const float start : {0.604410052f, 1.00000763f, 7.3f, 0.1f}) {
    for (const float y : {219.62764f, 101.004402f, 3333.3f}) {
      TOrlixFormattingContext fc;
      fc.OffsetX = start / 3;
      fc.OffsetY = start;
      a->LayoutAt(cb, &fc, false, 0.37f, y);
      EXPECT_EQ(fc.OffsetX, start / 3) << start << " " << y;
      EXPECT_EQ(fc.OffsetY, start) << start << " " << y;
    }
  }
}

TEST(OrlixRenderItem, TableInternalBoxesHaveNoMargins) {
  TLayoutFixture f(FloatsPage("<div id=a style='display:table-cell;margin:9px'></div>"), 400);
  TOrlixRenderItem* a = f.Item("a");
  ASSERT_NE(a, nullptr);
  const TOrlixMargins& m = a->GetMargins();
  EXPECT_FLOAT_EQ(m.Left + m.Top + m.Right + m.Bottom, 0);
}

// A box's edges live apart from it, made on the first that is not 0: a box made for the same
// element has its own, and each box reads back bit for bit what was last written to it (zeros over
// edges, -0 over none).
TEST(OrlixRenderItem, EdgesAreTheBoxsOwnAndReadBackAsWritten) {
  TLayoutFixture f(FloatsPage("<div id=a style='margin:1px 2px;padding:3px;border:4px solid'></div><div id=z></div>"),
                   400);
  TOrlixRenderItem* a = f.Item("a");
  TOrlixRenderItem* z = f.Item("z");
  ASSERT_TRUE(a && z);
  const std::unique_ptr<TOrlixRenderItem> clone = a->CloneEmpty();
  EXPECT_FLOAT_EQ(clone->GetMargins().Right, 2);
  EXPECT_FLOAT_EQ(clone->GetBorders().Top, 4);
  clone->EditMargins().Right = 50;
  a->EditPaddings().Top = 60;
  EXPECT_FLOAT_EQ(a->GetMargins().Right, 2);
  EXPECT_FLOAT_EQ(clone->GetPaddings().Top, 3);

  const auto same = [](const TOrlixMargins& x, const TOrlixMargins& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  const struct {
    TOrlixRenderItem* Item;
    TOrlixMargins Write;
  } cases[] = {{a, {}}, {z, {}}, {z, {-0.0f, 0, 0, 0}}, {z, {5, 0, 0, 7}}, {z, {}}, {a, {-0.0f, 1, 2, 3}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    TOrlixRenderItem& item = *cases[i].Item;
    item.SetMargins(cases[i].Write);
    item.SetPaddings(cases[i].Write);
    item.SetBorders(cases[i].Write);
    EXPECT_TRUE(same(item.GetMargins(), cases[i].Write)) << i;
    EXPECT_TRUE(same(item.GetPaddings(), cases[i].Write)) << i;
    EXPECT_TRUE(same(item.GetBorders(), cases[i].Write)) << i;
    item.SetMargin(&TOrlixMargins::Top, -0.0f);
    EXPECT_TRUE(std::signbit(item.GetMargins().Top)) << i;
  }
}

// An edge read after a write of the same edges gives what was written. The readers hand out
// copies: a reference into a box without edges would be one to shared zeros that the box's first
// write leaves behind. The writers' references stay live through every later write of any edge,
// zeros included, which keep the box's edges block (the sanitizer build reports a freed one).
static_assert(!std::is_reference_v<decltype(std::declval<const TOrlixRenderItem&>().GetMargins())>);
static_assert(!std::is_reference_v<decltype(std::declval<const TOrlixRenderItem&>().GetPaddings())>);
static_assert(!std::is_reference_v<decltype(std::declval<const TOrlixRenderItem&>().GetBorders())>);

TEST(OrlixRenderItem, EdgesReadAfterAWriteAreTheWrittenOnes) {
  TLayoutFixture f(FloatsPage("<div id=a></div><div id=b style='margin:1px'></div>"), 400);
  for (const char* id : {"a", "b"}) {
    TOrlixRenderItem& box = *f.Item(id);
    TOrlixMargins& margins = box.EditMargins();
    box.SetMargins({1, 2, 3, 4});
    EXPECT_FLOAT_EQ(margins.Right, 2) << id;
    box.SetEdges({});
    EXPECT_FLOAT_EQ(margins.Right, 0) << id;
    box.SetMargin(&TOrlixMargins::Left, 5);
    box.SetPaddings({6, 0, 0, 0});
    box.SetBorders({});
    EXPECT_FLOAT_EQ(margins.Left, 5) << id;
    margins.Bottom = 7;
    EXPECT_FLOAT_EQ(box.GetMargins().Bottom, 7) << id;
    EXPECT_FLOAT_EQ(box.GetPaddings().Left, 6) << id;
  }
}

TEST(OrlixRenderItem, InlineBoxHoldingABlockIsSplitInThree) {
  TLayoutFixture f(FloatsPage("<div id=p><span id=s>a<div id=d>b</div>c</span></div>"), 400);
  const TOrlixRenderItem* p = f.Item("p");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->Children.size(), 3u);
  // The inline parts before and after the block are wrapped in anonymous blocks.
  EXPECT_EQ(p->Children[1]->GetElement(), f.Element("d"));
  ASSERT_EQ(p->Children[0]->Children.size(), 1u);
  ASSERT_EQ(p->Children[2]->Children.size(), 1u);
  EXPECT_EQ(p->Children[0]->Children[0]->GetElement(), f.Element("s"));
  EXPECT_EQ(p->Children[2]->Children[0]->GetElement(), f.Element("s"));
}

struct TImageCase {
  const char* Name;
  const char* Style;
  const char* Box;
};

class ImageBoxes : public testing::TestWithParam<TImageCase> {};

TEST_P(ImageBoxes, ContentBoxIsExact) {
  const TImageCase& c = GetParam();
  const std::string html =
      std::string("<div id=wrap><img id=i src='200x100.png' style='display:block;") + c.Style + "'><div></div></div>";
  TLayoutFixture f(FloatsPage(html.c_str()), 400);
  TOrlixRenderItem* i = f.Item("i");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(BoxText(TOrlixPosition::Make(0, 0, i->Pos.Width, i->Pos.Height)), c.Box);
}

const TImageCase kImageCases[] = {
    {"Intrinsic", "", "0,0 200x100"},
    {"MaxWidthKeepsRatio", "max-width:50px", "0,0 50x25"},
    {"WidthGivesHeight", "width:100px", "0,0 100x50"},
    {"HeightGivesWidth", "height:40px", "0,0 80x40"},
    {"PercentHeightInAutoParent", "width:100px;height:50%", "0,0 100x50"},
    {"MinWidthScalesHeight", "min-width:400px", "0,0 400x200"},
    {"BothGivenStretches", "width:30px;height:30px", "0,0 30x30"},
};

INSTANTIATE_TEST_SUITE_P(Orlix, ImageBoxes, testing::ValuesIn(kImageCases), TCaseName());

TEST(OrlixImageBox, UnknownImageKeepsIntrinsicHeightFromRatio) {
  TLayoutFixture f(FloatsPage("<img id=i src='0x30.png' style='display:block;width:10px'><div></div>"), 400);
  EXPECT_FLOAT_EQ(f.Item("i")->Pos.Height, 30);
}

}  // namespace

namespace {

// The sweep of FindFitY against the plain definition: the first candidate height (a float top or
// bottom at or below Y) whose line edges leave the needed width, else the lowest candidate.
TEST(OrlixFormattingContext, FindFitYAgreesWithALineByLineSearch) {
  TOrlixFormattingContext fc;
  uint32_t seed = 12345;
  auto next = [&](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) % range);
  };
  for (int i = 0; i < 60; ++i) {
    const bool left = next(2) == 0;
    const float w = 10 + next(150), h = 1 + next(40), y = next(300);
    fc.AddFloat(Float(left ? efLeft : efRight, left ? 0 : 300 - w, y, w, h));
  }
  fc.Shift(7, 3);
  for (float y = 0; y < 340; y += 13) {
    for (float need : {5.0f, 80.0f, 170.0f, 260.0f}) {
      std::vector<float> candidates;
      for (const auto* list : {&fc.LeftFloats, &fc.RightFloats}) {
        for (const auto& f : *list) {
          if (f.Box.Y >= y + 3) candidates.push_back(f.Box.Y - 3);
          if (f.Box.Bottom() >= y + 3) candidates.push_back(f.Box.Bottom() - 3);
        }
      }
      std::sort(candidates.begin(), candidates.end());
      float expected = candidates.empty() ? y : candidates.back();
      for (float c : candidates) {
        float l = 0, r = 0;
        fc.GetLineEdges(l, r, c, 290);
        if (r - l >= need) {
          expected = c;
          break;
        }
      }
      EXPECT_FLOAT_EQ(fc.FindFitY(y, need, 290), expected) << "y " << y << " need " << need;
    }
  }
}

}  // namespace
