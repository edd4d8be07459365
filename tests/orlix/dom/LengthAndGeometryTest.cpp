/*
 * Checks the arithmetic that layout rests on, with small numbers that can be worked by hand. The
 * length tests build values as a plain unit, a calc sum, a math function or a keyword, then
 * resolve them with ToPx against the size that percentages refer to. The geometry tests cover edge
 * rules and pixel rounding of rectangles, then the small records that carry containing block,
 * baseline, maximum size and font metrics.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.Types.h"

// A sum with one zero part collapses to a plain pixel or percentage length, and pixels win when
// both are zero. IsCalc therefore holds only when both parts count.
TEST(OrlixCssLength, CalcPicksTheSimplestForm) {
  const auto zero = TOrlixCssLength::MakeCalc(0, 0);
  EXPECT_EQ(zero.Units, cssUnitsPx);
  EXPECT_EQ(zero.Value, 0);
  EXPECT_EQ(TOrlixCssLength::MakeCalc(10, 0).Units, cssUnitsPx);
  const auto pct = TOrlixCssLength::MakeCalc(0, 50);
  EXPECT_EQ(pct.Units, cssUnitsPercentage);
  EXPECT_EQ(pct.Value, 50);
  const auto calc = TOrlixCssLength::MakeCalc(10, 50);
  EXPECT_TRUE(calc.IsCalc());
  EXPECT_FALSE(calc.IsMath());
  EXPECT_TRUE(calc.HasPercent());
  // 10 px plus 50% of 200.
  EXPECT_FLOAT_EQ(calc.ToPx(200), 110);
  EXPECT_FALSE(TOrlixCssLength::MakeCalc(10, 0).HasPercent());
}

TEST(OrlixCssLength, MathFunctions) {
  // Argument i is px[i] plus pct[i] percent of the base, so this is clamp(10px, 50%, 100px). Bases
  // of 0, 100 and 400 make the middle 0, 50 and 200, which gives 10, 50 and 100.
  const float px[] = {10, 0, 100}, pct[] = {0, 50, 0};
  const auto clamp = TOrlixCssLength::MakeMath(mkClamp, px, pct);
  EXPECT_TRUE(clamp.IsMath());
  EXPECT_FALSE(clamp.IsCalc());
  EXPECT_TRUE(clamp.HasPercent());
  EXPECT_EQ(clamp.ArgCount, 3);
  EXPECT_FLOAT_EQ(clamp.ToPx(0), 10);
  EXPECT_FLOAT_EQ(clamp.ToPx(100), 50);
  EXPECT_FLOAT_EQ(clamp.ToPx(400), 100);
  const float one[] = {7}, none[] = {0};
  EXPECT_FLOAT_EQ(TOrlixCssLength::MakeMath(mkMin, one, none).ToPx(1000), 7);
  const float two[] = {30, 0}, twoPct[] = {0, 10};
  // 10% of 200 is 20, below the fixed 30; the maximum of the same pair is 30.
  EXPECT_FLOAT_EQ(TOrlixCssLength::MakeMath(mkMin, two, twoPct).ToPx(200), 20);
  EXPECT_FLOAT_EQ(TOrlixCssLength::MakeMath(mkMax, two, twoPct).ToPx(200), 30);
  // Minimum above maximum: the minimum wins.
  const float inv[] = {50, 0, 10}, invPct[] = {0, 0, 0};
  EXPECT_FLOAT_EQ(TOrlixCssLength::MakeMath(mkClamp, inv, invPct).ToPx(0), 50);
  EXPECT_FALSE(TOrlixCssLength::MakeMath(mkMax, two, none).HasPercent());
}

TEST(OrlixCssLength, KeywordsAndInPlaceChanges) {
  auto kw = TOrlixCssLength::MakePredefined(3);
  EXPECT_TRUE(kw.IsPredefined());
  EXPECT_EQ(kw.GetPredef(), 3);
  EXPECT_EQ(kw.ToPx(100), 0);
  EXPECT_EQ(kw.GetValue(), 0);
  EXPECT_FALSE(kw.HasPercent());
  kw.SetValue(25, cssUnitsPercentage);
  EXPECT_FALSE(kw.IsPredefined());
  EXPECT_EQ(kw.Predef, 3);  // kept, but no longer read
  EXPECT_EQ(kw.GetPredef(), 0);
  EXPECT_FLOAT_EQ(kw.ToPx(80), 20);
  // Setting a keyword leaves Units alone, so Units can't tell whether a length is numeric;
  // IsPredefined must be asked first.
  kw.SetPredef(1);
  EXPECT_EQ(kw.Units, cssUnitsPercentage);
  EXPECT_EQ(kw.ToPx(80), 0);
  EXPECT_FLOAT_EQ(TOrlixCssLength::Make(12, cssUnitsEm).ToPx(1000), 12);  // other units are not converted here
}

TEST(OrlixCssLength, AbsoluteUnitsAndClamping) {
  const struct {
    // Each entry is one inch, which CSS fixes at 96 px.
    TOrlixCssUnits Units;
    float Value;
  } inch[] = {{cssUnitsIn, 1}, {cssUnitsCm, 2.54f}, {cssUnitsMm, 25.4f}, {cssUnitsPt, 72}, {cssUnitsPc, 6}};
  for (const auto& c : inch) {
    float px = -1;
    EXPECT_TRUE(AbsoluteLengthToPx(c.Units, c.Value, px)) << int(c.Units);
    EXPECT_NEAR(px, 96, 1e-4) << int(c.Units);
  }
  // Starts nonzero to show that a refused unit still overwrites the output with 0.
  float px = 5;
  EXPECT_FALSE(AbsoluteLengthToPx(cssUnitsEm, 2, px));
  EXPECT_EQ(px, 0);
  // Pixels are refused as well, so a caller has to handle them before asking for a conversion.
  EXPECT_FALSE(AbsoluteLengthToPx(cssUnitsPx, 2, px));
  EXPECT_EQ(TOrlixCssLength::Make(50, cssUnitsPercentage).ToPx(1e30f), 1e7f);
  EXPECT_EQ(TOrlixCssLength::Make(-1e9f, cssUnitsPx).ToPx(0), -1e7f);
  // NaN becomes 0 instead of spreading through later sums.
  EXPECT_EQ(TOrlixCssLength::Make(std::numeric_limits<float>::quiet_NaN(), cssUnitsPx).ToPx(0), 0);
  EXPECT_EQ(ClampCssFloat(std::numeric_limits<float>::infinity()), 1e7f);
}

TEST(OrlixGeometry, RectangleEdges) {
  const auto r = TOrlixPosition::Make(10, 20, 30, 40);
  EXPECT_TRUE(r.ContainsPoint(10, 20));
  // The right edge, 10 + 30 = 40, and the bottom edge, 60, lie outside for points, yet Intersects
  // counts touching edges as an overlap.
  EXPECT_FALSE(r.ContainsPoint(40, 30));
  EXPECT_FALSE(r.ContainsPoint(20, 60));
  EXPECT_TRUE(r.Intersects(TOrlixPosition::Make(40, 60, 5, 5)));    // shares a corner
  EXPECT_TRUE(r.Intersects(TOrlixPosition::Make(0, 0, 100, 100)));  // contains it
  EXPECT_FALSE(r.Intersects(TOrlixPosition::Make(41, 20, 5, 5)));
  // Edges halfway between pixels go to the next pixel: a 1 px box at x.5 stays 1 px wide.
  auto p = TOrlixPosition::Make(0.5f, 2.5f, 1.0f, 2.0f);
  // Both edges are rounded and the size is their difference: 0.5 and 1.5 go to 1 and 2, width 1.
  // Rounding halves to even would give 0 and 2, width 2.
  p.RoundToPixels();
  EXPECT_EQ(p.X, 1);
  EXPECT_EQ(p.Width, 1);
  EXPECT_EQ(p.Y, 3);
  EXPECT_EQ(p.Height, 2);
  p = TOrlixPosition::Make(-1.5f, 0.4f, 3.0f, 0.05f);
  p.RoundToPixels();
  // Halves go up for negatives too: -1.5 becomes -1 and the right edge 1.5 becomes 2, so the width
  // stays 3. A thin box can vanish, as 0.4 and 0.45 both round to 0.
  EXPECT_EQ(p.X, -1);
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.Height, 0);
  // The order is left, right, top, bottom, as the totals 1 + 2 and 3 + 4 show.
  TOrlixMargins m{1, 2, 3, 4};
  EXPECT_EQ(m.HorzTotal(), 3);
  EXPECT_EQ(m.VertTotal(), 7);
  auto q = r;
  q.Inflate(m);
  EXPECT_EQ(q.X, 9);
  EXPECT_EQ(q.Y, 17);
  EXPECT_EQ(q.Width, 33);
  EXPECT_EQ(q.Height, 47);
  q.Deflate(m);
  EXPECT_EQ(q.X, r.X);
  EXPECT_EQ(q.Height, r.Height);
}

TEST(OrlixGeometry, LayoutRecords) {
  TOrlixContainingBlock cb;
  cb.Init();
  EXPECT_EQ(cb.Width.Kind, 2);
  EXPECT_EQ(cb.MaxHeight.Kind, 3);
  cb.Width.Value = 100;
  cb.Width2.Value = 80;
  cb.Mode = 4 | 1;
  // Width2 keeps its distance of 20 from Width, so 300 gives 280. In Mode the 1 is replaced by the
  // 2 passed in while the 4 stays.
  const auto w = cb.WithWidthHeight(2, 300, 50);
  EXPECT_EQ(w.Width.Value, 300);
  EXPECT_EQ(w.Width2.Value, 280);
  EXPECT_EQ(w.Height.Value, 50);
  EXPECT_EQ(w.Mode, 6u);
  EXPECT_EQ(w.Width.Kind, 2);

  TOrlixBaseline b;
  // With kind 1 the value is measured from the top, with kind 2 from the bottom, hence 20 - 5 = 15
  // below. SetFromEdges keeps the kind and stores the negated first argument or the second one
  // accordingly.
  b.Assign(5, 1);
  EXPECT_EQ(b.OffsetFromTop(20), 5);
  b.SetFromEdges(3, 7);
  EXPECT_EQ(b.Value, -3);
  b.Assign(5, 2);
  EXPECT_EQ(b.OffsetFromTop(20), 15);
  b.SetFromEdges(3, 7);
  EXPECT_EQ(b.Value, 7);

  // A fresh maximum means no limit, so Clamp leaves the value alone until SetValue is called.
  TOrlixMaxSize max;
  float x = 500;
  max.Clamp(x);
  EXPECT_EQ(x, 500);
  max.SetValue(200);
  max.Clamp(x);
  EXPECT_EQ(x, 200);
  EXPECT_FALSE(max.IsNone());

  TOrlixFontMetrics fm;
  fm.Ascent = 20;
  fm.Descent = 4;
  fm.SetShifts();
  EXPECT_FLOAT_EQ(fm.SubShift, 5);
  EXPECT_FLOAT_EQ(fm.SuperShift, 7);
  EXPECT_EQ(fm.BaselineFromBottom(), 4);
}
