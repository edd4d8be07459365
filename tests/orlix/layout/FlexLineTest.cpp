// Flex lines: flexible lengths with min/max clamping and frozen items, and the main-axis
// positions that auto margins and justify-content give the items of a line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ui/orlix/layout/Orlix.FlexItem.h"

namespace {

// The input for one item of a line. SetItems copies it into the item's fields, so a case can state
// a whole line as a few rows of numbers. Min and Max limit what Base can grow or shrink to.
struct TItemSpec {
  float Base, Min, Max;  // Max < 0: no maximum
  float Grow, Shrink;
};

// A line of count items without boxes, as a container holds them: the records and their order
// are the container's, the line a run of that order.
struct TLineOfItems {
  // Records gets its full size here and must not be resized afterwards: Order holds pointers into
  // it, and Line.Items is a run over Order's storage. That is also why Order is filled before the
  // run is taken from it.
  explicit TLineOfItems(size_t count, bool reverse = false) : Records(count), Line(reverse, false) {
    for (TOrlixFlexItem& item : Records) Order.push_back(&item);
    Line.Items = TOrlixFlexItemRun(Order.data(), Order.size());
  }
  // A copied Order and Line would still point into the source's Records, so copying is ruled out.
  TLineOfItems(const TLineOfItems&) = delete;
  TLineOfItems& operator=(const TLineOfItems&) = delete;

  // The main positions PlaceMain gives the items, each as long as its MainSize.
  std::vector<float> PlaceMain(int32_t justify, float m) {
    std::vector<float> positions;
    // The callback records each position in the order PlaceMain asks for it and answers with the
    // length the item takes on the main axis.
    Line.PlaceMain(justify, true, m, [&](size_t k, float p) {
      positions.push_back(p);
      return Line.Items[k]->MainSize;
    });
    return positions;
  }

  std::vector<TOrlixFlexItem> Records;
  std::vector<TOrlixFlexItem*> Order;
  TOrlixFlexLine Line;
};

// Expects at least as many items in the line as there are specs, since it indexes the line by
// spec.
void SetItems(TOrlixFlexLine& line, const std::vector<TItemSpec>& specs) {
  for (size_t i = 0; i < specs.size(); ++i) {
    const TItemSpec& s = specs[i];
    TOrlixFlexItem& item = *line.Items[i];
    item.BaseSize = s.Base;
    item.MinSize = s.Min;
    // A negative Max leaves MaxSize without a value, while 0 is a real maximum.
    if (s.Max >= 0) item.MaxSize.SetValue(s.Max);
    item.SetFactors(s.Grow, s.Shrink, 0);
    // Comes after the base size and both limits are set, because the hypothetical size is the base
    // clamped by them.
    item.SetHypotheticalSize();
  }
}

// Expected holds one main size per item, in line order. Name becomes part of the test's name, so
// it must be unique in the suite and made of letters and digits.
struct TResolveCase {
  const char* Name;
  std::vector<TItemSpec> Items;
  float Available;
  std::vector<float> Expected;
};

class OrlixFlexResolve : public ::testing::TestWithParam<TResolveCase> {};

}  // namespace

TEST_P(OrlixFlexResolve, TargetSizes) {
  const TResolveCase& c = GetParam();
  TLineOfItems items(c.Items.size());
  TOrlixFlexLine& line = items.Line;
  SetItems(line, c.Items);
  line.ResolveFlexibleLengths(c.Available);
  // An assertion rather than an expectation: the loop below indexes the line by Expected and must
  // not run past its end.
  ASSERT_EQ(line.Items.size(), c.Expected.size());
  for (size_t i = 0; i < c.Expected.size(); ++i) {
    EXPECT_FLOAT_EQ(line.Items[i]->MainSize, c.Expected[i]) << "item " << i;
    // Every item has to end frozen, even where no space was shared out.
    EXPECT_TRUE(line.Items[i]->Frozen);
  }
}

// MaxFreezesAndTheRestGrows: 200 are free, 100 for each item, but the first stops at 120, so the
// second gets 400 - 120 = 280. TwoQuarterGrowsShareHalf: factors adding up to 0.5 hand out only
// half of the 200 free, 50 each. ShrinkWeighsByBaseSize: the 100 too many split 1:3 by base size,
// 25 and 75, leaving 75 and 225. ShrinkFreezesAtTheMinimum: the first item would drop to 50 but
// stops at 90, so the second takes the rest and ends at 110.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrlixFlexResolve,
    ::testing::Values(
        TResolveCase{"HalfGrowTakesHalfTheFreeSpace", {{100, 0, -1, 0.5f, 1}}, 300, {200}},
        TResolveCase{"TwoQuarterGrowsShareHalf", {{100, 0, -1, 0.25f, 1}, {100, 0, -1, 0.25f, 1}}, 400, {150, 150}},
        TResolveCase{"NoGrowKeepsItsSize", {{100, 0, -1, 0, 1}, {100, 0, -1, 1, 1}}, 300, {100, 200}},
        TResolveCase{"HypotheticalBelowBaseIsFrozen", {{200, 0, 150, 1, 1}, {100, 0, -1, 1, 1}}, 400, {150, 250}},
        TResolveCase{"MaxFreezesAndTheRestGrows", {{100, 0, 120, 1, 1}, {100, 0, -1, 1, 1}}, 400, {120, 280}},
        TResolveCase{"ShrinkWeighsByBaseSize", {{100, 0, -1, 0, 1}, {300, 0, -1, 0, 1}}, 300, {75, 225}},
        TResolveCase{"ShrinkFreezesAtTheMinimum", {{100, 90, -1, 0, 1}, {300, 0, -1, 0, 1}}, 200, {90, 110}},
        TResolveCase{"NoShrinkFactorKeepsItsSize", {{100, 0, -1, 0, 0}, {300, 0, -1, 0, 1}}, 300, {100, 200}},
        TResolveCase{"ZeroFreeSpaceChangesNothing", {{100, 0, -1, 1, 1}, {100, 0, -1, 1, 1}}, 200, {100, 100}},
        TResolveCase{"MinimumWinsOverMaximum", {{100, 80, 50, 1, 1}}, 10, {80}},
        TResolveCase{"NegativeFactorsCountAsDefaults", {{100, 0, -1, -1, -1}, {100, 0, -1, 1, 1}}, 100, {50, 50}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(OrlixFlexLine, FactorsInThousandths) {
  EXPECT_EQ(FlexFactorThousandths(0.25f, 0), 250);
  // A negative factor gives way to the second argument, which is already in thousandths.
  EXPECT_EQ(FlexFactorThousandths(-1, 0), 0);
  EXPECT_EQ(FlexFactorThousandths(-1, 1000), 1000);
  // Huge factors are capped at 1000000000, which still fits an int32_t.
  EXPECT_EQ(FlexFactorThousandths(1e30f, 0), 1000000000);
  // The factors most styles name (0 and 1, of either sign of zero) are factors, not fallbacks.
  EXPECT_EQ(FlexFactorThousandths(0, 1000), 0);
  EXPECT_EQ(FlexFactorThousandths(-0.0f, 1000), 0);
  EXPECT_EQ(FlexFactorThousandths(1, 0), 1000);
  // NaN also takes the fallback.
  EXPECT_EQ(FlexFactorThousandths(std::nanf(""), 7), 7);
}

namespace {

struct TPlaceCase {
  const char* Name;
  int32_t Justify;
  int32_t Items;
  float Room;  // the line's main size; every item is 10 wide
  bool Reverse;
  float Gap;
  std::vector<float> Expected;
};

class OrlixFlexPlace : public ::testing::TestWithParam<TPlaceCase> {};

}  // namespace

TEST_P(OrlixFlexPlace, MainPositions) {
  const TPlaceCase& c = GetParam();
  TLineOfItems items(static_cast<size_t>(c.Items), c.Reverse);
  items.Line.Gap = c.Gap;
  // The sizes are set directly, so placement is tested without resolving flexible lengths first.
  for (TOrlixFlexItem* item : items.Line.Items) item->MainSize = 10;
  // Compares floats exactly, which works because the cases' positions are all whole numbers.
  EXPECT_EQ(items.PlaceMain(c.Justify, c.Room), c.Expected);
}

// SpaceAround: 42 - 30 leaves 12, 4 per item with half of it on either side, so the first starts
// at 2 and the next at 2 + 10 + 4 = 16. SpaceAroundOverflowCentres: with -10 left the items are
// centred, starting at -5, not at the -2.5 that half a share would give. SpaceBetweenWithGaps:
// gaps come off the free space first, 50 - 30 - 10 = 10, and each of the two spaces is then 5 of
// gap plus 5 of share.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrlixFlexPlace,
    ::testing::Values(TPlaceCase{"SpaceBetween", cssJustifyContentSpaceBetween, 3, 40, false, 0, {0, 15, 30}},
                      TPlaceCase{"SpaceBetweenOneItemStarts", cssJustifyContentSpaceBetween, 1, 40, false, 0, {0}},
                      TPlaceCase{
                          "SpaceBetweenOverflowStarts", cssJustifyContentSpaceBetween, 3, 20, false, 0, {0, 10, 20}},
                      TPlaceCase{"SpaceAround", cssJustifyContentSpaceAround, 3, 42, false, 0, {2, 16, 30}},
                      TPlaceCase{"SpaceAroundOverflowCentres", cssJustifyContentSpaceAround, 2, 10, false, 0, {-5, 5}},
                      TPlaceCase{"SpaceEvenly", cssJustifyContentSpaceEvenly, 3, 38, false, 0, {2, 14, 26}},
                      TPlaceCase{"Center", cssJustifyContentCenter, 2, 30, false, 0, {5, 15}},
                      TPlaceCase{"FlexEnd", cssJustifyContentFlexEnd, 2, 30, false, 0, {10, 20}},
                      TPlaceCase{"FlexStartReversed", cssJustifyContentFlexStart, 2, 30, true, 0, {10, 20}},
                      TPlaceCase{"FlexEndReversed", cssJustifyContentFlexEnd, 2, 30, true, 0, {0, 10}},
                      TPlaceCase{"GapsBetweenItems", cssJustifyContentFlexStart, 3, 50, false, 5, {0, 15, 30}},
                      TPlaceCase{"SpaceBetweenWithGaps", cssJustifyContentSpaceBetween, 3, 50, false, 5, {0, 20, 40}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(OrlixFlexLine, AutoMarginTakesTheFreeSpaceBeforeJustify) {
  TLineOfItems items(3);
  TOrlixFlexLine& line = items.Line;
  for (TOrlixFlexItem* item : line.Items) item->MainSize = 10;
  // Giving the margin a value, even 0, is what marks it as auto; PlaceMain then overwrites it with
  // its share of the free space.
  line.Items[2]->AutoMarginStart.SetValue(0);
  // Centring alone would start the items at 10. The margin has used up all 20 free, so nothing is
  // left for it and the first item stays at 0.
  EXPECT_EQ(items.PlaceMain(cssJustifyContentCenter, 50), (std::vector<float>{0, 10, 20}));
  EXPECT_EQ(line.Items[2]->AutoMarginStart.GetValue(), 20);
  EXPECT_EQ(line.Items[2]->MainSize, 30);  // its box starts at the main end: 20 + 20 = 50 - 10
}
