// Grid lines, item placement (explicit, row-given, auto without going back, the probe budget
// against hostile spans) and track sizing with fr, minmax() and content sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/orlix/layout/Orlix.GridItem.h"

namespace {

// These helpers build the encoding that the tests feed to the grid code, where unit and sign
// together tell the kinds apart. A line number is positive without a unit, a span negative without
// a unit, and a line counted from the end negative in fr, so Line(2) is 2, Span(2) is -2 and
// FromEnd(2) is -2fr. A changed sign or unit here turns a value into another kind instead of
// failing to build.
TOrlixCssLength Auto() { return TOrlixCssLength::MakePredefined(0); }
TOrlixCssLength Line(float n) { return TOrlixCssLength::Make(n, cssUnitsNone); }
TOrlixCssLength Span(float n) { return TOrlixCssLength::Make(-n, cssUnitsNone); }
TOrlixCssLength FromEnd(float n) { return TOrlixCssLength::Make(-n, cssUnitsFr); }
TOrlixCssLength Px(float v) { return TOrlixCssLength::Make(v, cssUnitsPx); }
TOrlixCssLength Fr(float v) { return TOrlixCssLength::Make(v, cssUnitsFr); }
TOrlixCssLength Pct(float v) { return TOrlixCssLength::Make(v, cssUnitsPercentage); }
// In a flat template list the marker announces that the next two entries are the minimum and
// maximum of one track.
TOrlixCssLength MinMaxMarker() { return TOrlixCssLength::MakePredefined(kGridMinMaxMarker); }

struct TLineCase {
  const char* Name;
  TOrlixCssLength Start, End;
  int32_t Tracks;
  int32_t ExpectStart, ExpectEnd;
};

class OrlixGridLines : public ::testing::TestWithParam<TLineCase> {};

}  // namespace

TEST_P(OrlixGridLines, Resolve) {
  const TLineCase& c = GetParam();
  // Each end is first turned into a number by itself; ResolveLines then settles the pair in place,
  // since a span needs the other end and a line from the end needs the track count.
  int32_t s = ResolveLine(c.Start), e = ResolveLine(c.End);
  ResolveLines(s, e, c.Tracks);
  EXPECT_EQ(s, c.ExpectStart);
  EXPECT_EQ(e, c.ExpectEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrlixGridLines,
                         ::testing::Values(TLineCase{"TwoToFour", Line(2), Line(4), 0, 1, 3},
                                           TLineCase{"Swapped", Line(4), Line(2), 0, 1, 3},
                                           TLineCase{"StartAlone", Line(3), Auto(), 0, 2, 3},
                                           TLineCase{"SpanBeforeEnd", Span(2), Line(5), 0, 2, 4},
                                           TLineCase{"SpanCutAtLineZero", Span(3), Line(2), 0, 0, 1},
                                           TLineCase{"LastExplicitLine", FromEnd(1), Auto(), 3, 3, 4},
                                           TLineCase{"HugeLineIsCut", Line(5000), Auto(), 0, 999, 1000},
                                           TLineCase{"StartWithSpanEnd", Line(1), Span(3), 0, 0, 3},
                                           TLineCase{"BothAutoWait", Auto(), Span(2), 0, -1, -2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(OrlixGridTracks, TemplateIsCappedAndReadsMinMax) {
  std::vector<TOrlixCssLength> tmpl(1500, Px(10));
  TOrlixGridTrackList tracks;
  BuildTracks(tmpl, tracks);
  EXPECT_EQ(tracks.size(), 1000u);
  // The list still holds 1000 tracks from the call before, so a count of 4 also shows that
  // BuildTracks replaces the old contents. Six entries make four tracks: marker, 100px and 1fr
  // form the first, and 5px, the lone marker and 1px are one each.
  BuildTracks({MinMaxMarker(), Px(100), Fr(1), Px(5), MinMaxMarker(), Px(1)}, tracks);
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_TRUE(tracks[0].IsMinMax);
  EXPECT_EQ(tracks[0].Min.GetValue(), 100);
  // For a minmax() track, Size carries the maximum.
  EXPECT_EQ(tracks[0].Size.GetUnits(), cssUnitsFr);
  EXPECT_FALSE(tracks[2].IsMinMax);  // a marker without two entries after it is a plain track
  EXPECT_TRUE(tracks[2].Size.IsPredefined());
}

namespace {

// Columns come before rows in this order, which the brace-initialised specs below rely on.
struct TPlaceSpec {
  TOrlixCssLength ColStart, ColEnd, RowStart, RowEnd;
};

// "row,col-colEnd" per item, after placement.
std::string Place(const std::vector<TPlaceSpec>& specs, int32_t columns, TOrlixGridTrackList* colsOut = nullptr,
                  TOrlixGridTrackList* rowsOut = nullptr) {
  TOrlixGridItemList items;
  for (size_t i = 0; i < specs.size(); ++i) {
    // The items have no render item behind them, so placement has to work from Lines alone.
    auto g = std::make_unique<TOrlixGridItem>(nullptr, static_cast<int32_t>(i));
    g->Lines.ColStart = ResolveLine(specs[i].ColStart);
    g->Lines.ColEnd = ResolveLine(specs[i].ColEnd);
    g->Lines.RowStart = ResolveLine(specs[i].RowStart);
    g->Lines.RowEnd = ResolveLine(specs[i].RowEnd);
    items.push_back(std::move(g));
  }
  // The given number of columns stands for the explicit ones; rows start empty, so every row in
  // the results was added by PlaceGridItems.
  TOrlixGridTrackList cols(static_cast<size_t>(columns)), rows;
  TOrlixGridOccupancy occ;
  PlaceGridItems(items, cols, rows, occ);
  std::string s;
  // The text follows the order of the specs, not the order of placement: in "1,0-1 0,0-1 0,1-2 "
  // the first item was placed last. Row ends are not printed.
  for (const auto& g : items) {
    s += std::to_string(g->Lines.RowStart) + "," + std::to_string(g->Lines.ColStart) + "-" +
         std::to_string(g->Lines.ColEnd) + " ";
  }
  if (colsOut) *colsOut = cols;
  if (rowsOut) *rowsOut = rows;
  return s;
}

TPlaceSpec AutoSpan(float cols) { return {Auto(), Span(cols), Auto(), Auto()}; }

}  // namespace

TEST(OrlixGridPlacement, AutoPlacementNeverGoesBack) {
  // The second item needs two columns and only column 2 is left in row 0, so it moves to row 1.
  // The third follows it at 1,2 and leaves the free cell 0,2 empty.
  EXPECT_EQ(Place({AutoSpan(2), AutoSpan(2), AutoSpan(1)}, 3), "0,0-2 1,0-2 1,2-3 ");
  // A definite column left of the cursor moves to the next row.
  EXPECT_EQ(Place({AutoSpan(1), AutoSpan(1), {Line(1), Auto(), Auto(), Auto()}}, 3), "0,0-1 0,1-2 1,0-1 ");
  // Explicit items first, then row-given ones, then the rest around them.
  EXPECT_EQ(Place({AutoSpan(1), {Line(1), Auto(), Line(1), Auto()}, {Auto(), Auto(), Line(1), Auto()}}, 2),
            "1,0-1 0,0-1 0,1-2 ");
}

TEST(OrlixGridPlacement, ImplicitTracksGrowAsItemsNeedThem) {
  TOrlixGridTrackList cols, rows;
  std::vector<TPlaceSpec> ten(10, AutoSpan(1));
  // With no explicit columns a single one is added, and each further item opens a new row.
  EXPECT_EQ(Place(ten, 0, &cols, &rows), "0,0-1 1,0-1 2,0-1 3,0-1 4,0-1 5,0-1 6,0-1 7,0-1 8,0-1 9,0-1 ");
  EXPECT_EQ(cols.size(), 1u);
  EXPECT_EQ(rows.size(), 10u);
  // The last line of three columns is index 3, so the item needs a fourth column, which gets a
  // predefined size rather than a length.
  EXPECT_EQ(Place({{FromEnd(1), Auto(), Auto(), Auto()}}, 3, &cols), "0,3-4 ");
  EXPECT_EQ(cols.size(), 4u);
  EXPECT_TRUE(cols[3].Size.IsPredefined());
}

// Items spanning 1000 x 1000 cells: the probe budget and the row cap bound the work and the
// occupancy matrix; every item still gets lines within the limits.
TEST(OrlixGridPlacement, HostileSpansStayBounded) {
  std::vector<TPlaceSpec> specs(300, TPlaceSpec{Auto(), Span(1000), Auto(), Span(1000)});
  specs.push_back({Line(1e9f), Auto(), Line(1e9f), Auto()});
  TOrlixGridTrackList cols, rows;
  Place(specs, 0, &cols, &rows);
  EXPECT_LE(cols.size(), 1000u);
  // Stacked one below another, the 300 spans alone would need 300,000 rows, so this bound can only
  // hold if rows are capped.
  EXPECT_LE(rows.size(), 100000u + 1000u);
}

namespace {

struct TSizeItem {
  int32_t Start, End;
  float MinContent, MaxContent;
};

// Sizes and Positions hold one entry per track. Justify is the raw alignment code handed to
// AlignColumns: the centred case uses 3 and the space-between case 4.
struct TSizeCase {
  const char* Name;
  std::vector<TOrlixGridTrack> Tracks;
  std::vector<TSizeItem> Items;
  bool Definite, Stretch;
  float Available, Gap;
  int32_t Justify;
  std::vector<float> Sizes, Positions;
};

TOrlixGridTrack T(TOrlixCssLength size) {
  TOrlixGridTrack t;
  t.Size = size;
  return t;
}

// The sizing cases bypass BuildTracks, so Size must be set to the maximum here as BuildTracks
// would do.
TOrlixGridTrack MinMax(TOrlixCssLength min, TOrlixCssLength max) {
  TOrlixGridTrack t;
  t.Min = min;
  t.Max = t.Size = max;
  t.IsMinMax = true;
  return t;
}

class OrlixGridSizing : public ::testing::TestWithParam<TSizeCase> {};

}  // namespace

TEST_P(OrlixGridSizing, Columns) {
  const TSizeCase& c = GetParam();
  // The parameter is const and sizing writes into the tracks, so the test works on a copy.
  TOrlixGridTrackList tracks = c.Tracks;
  TOrlixGridItemList items;
  for (const TSizeItem& s : c.Items) {
    auto g = std::make_unique<TOrlixGridItem>(nullptr, 0);
    g->Lines.ColStart = s.Start;
    g->Lines.ColEnd = s.End;
    g->MinContentWidth = s.MinContent;
    g->MaxContentWidth = s.MaxContent;
    items.push_back(std::move(g));
  }
  // The first true selects columns, the only axis for which the items above have lines and widths.
  // Sizing must come before AlignColumns, which needs the final sizes to know the space left over:
  // 400 - 200 leaves 200, and centring shifts the tracks by 100.
  SizeTracks(tracks, items, true, c.Definite, c.Stretch, c.Available, c.Gap);
  AlignColumns(tracks, c.Justify, c.Available);
  // A wrong count has to stop the test here, because the loop indexes the expected values by
  // track.
  ASSERT_EQ(tracks.size(), c.Sizes.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_NEAR(tracks[i].BaseSize, c.Sizes[i], 0.01) << "track " << i;
    EXPECT_NEAR(tracks[i].Position, c.Positions[i], 0.01) << "track " << i;
  }
}

// FrWithGaps: 400 - 100 - 2 x 10 leaves 280, so 1fr is 93.333. ContentFreezesAnFrTrack: an equal
// share is 200, but the content needs 300, so the other track gets the remaining 100.
// MinMaxFloorHolds: only 50 is left, the minimum of 100 wins and the tracks overflow.
// AutoTracksShareTheLeftover: 200 spare adds 66.667 to each track. SpanningItemSharesEqually:
// without a definite width the max-content 200 is split in two. SpaceBetweenColumns: 100 spare
// makes two gaps of 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrlixGridSizing,
    ::testing::Values(
        TSizeCase{
            "PxAndFr", {T(Px(100)), T(Fr(1)), T(Fr(2))}, {}, true, true, 400, 0, 0, {100, 100, 200}, {0, 100, 200}},
        TSizeCase{"FrWithGaps",
                  {T(Px(100)), T(Fr(1)), T(Fr(2))},
                  {},
                  true,
                  true,
                  400,
                  10,
                  0,
                  {100, 93.333f, 186.667f},
                  {0, 110, 213.333f}},
        TSizeCase{"ContentFreezesAnFrTrack",
                  {T(Fr(1)), T(Fr(1))},
                  {{0, 1, 300, 300}},
                  true,
                  true,
                  400,
                  0,
                  0,
                  {300, 100},
                  {0, 300}},
        TSizeCase{"MinMaxWithFrIsFlexible",
                  {MinMax(Px(100), Fr(1)), T(Px(250))},
                  {},
                  true,
                  true,
                  400,
                  0,
                  0,
                  {150, 250},
                  {0, 150}},
        TSizeCase{
            "MinMaxFloorHolds", {MinMax(Px(100), Fr(1)), T(Px(350))}, {}, true, true, 400, 0, 0, {100, 350}, {0, 100}},
        TSizeCase{"AutoTracksShareTheLeftover",
                  {T(Auto()), T(Auto()), T(Auto())},
                  {{0, 1, 50, 50}, {1, 2, 50, 50}, {2, 3, 100, 100}},
                  true,
                  true,
                  400,
                  0,
                  0,
                  {116.667f, 116.667f, 166.667f},
                  {0, 116.667f, 233.333f}},
        TSizeCase{"CenteredTracksKeepTheirContentSize",
                  {T(Auto()), T(Auto()), T(Auto())},
                  {{0, 1, 50, 50}, {1, 2, 50, 50}, {2, 3, 100, 100}},
                  true,
                  false,
                  400,
                  0,
                  3,
                  {50, 50, 100},
                  {100, 150, 200}},
        TSizeCase{"SpanningItemSharesEqually",
                  {T(Auto()), T(Auto())},
                  {{0, 2, 100, 200}},
                  false,
                  false,
                  0,
                  0,
                  0,
                  {100, 100},
                  {0, 100}},
        TSizeCase{"IndefinitePercentActsAuto",
                  {T(Pct(50)), T(Px(20))},
                  {{0, 1, 30, 40}},
                  false,
                  false,
                  0,
                  0,
                  0,
                  {40, 20},
                  {0, 40}},
        // An item spanning flexible tracks gives its size to the flexible ones only.
        TSizeCase{"SpanAcrossAutoAndFrFeedsTheFrTrack",
                  {T(Auto()), T(Fr(1))},
                  {{0, 2, 300, 300}},
                  true,
                  true,
                  400,
                  0,
                  0,
                  {0, 400},
                  {0, 0}},
        TSizeCase{"SpanWiderThanTheGridFreezesItsFrTracks",
                  {T(Fr(1)), T(Fr(1)), T(Px(50))},
                  {{0, 2, 500, 500}},
                  true,
                  true,
                  400,
                  0,
                  0,
                  {250, 250, 50},
                  {0, 250, 500}},
        TSizeCase{"SpaceBetweenColumns",
                  {T(Px(50)), T(Px(50)), T(Px(50))},
                  {},
                  true,
                  false,
                  250,
                  0,
                  4,
                  {50, 50, 50},
                  {0, 100, 200}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(OrlixGridTracks, LinePositionsAndSpans) {
  TOrlixGridTrackList tracks = {T(Px(10)), T(Px(20))};
  // Fixed tracks without stretching leave the rest of the 100 px unused: they start at 0 and 15
  // and end at 35.
  SizeTracks(tracks, {}, true, true, false, 100, 5);
  EXPECT_EQ(LinePosition(tracks, 1), 15);
  // A line past the last one gives the end of the last track, 10 + 5 + 20, with no gap after it.
  EXPECT_EQ(LinePosition(tracks, 7), 35);
  // A span includes the gaps between its tracks but not those outside: both tracks give 35, while
  // the second alone, its end cut from 9 to 2, gives 20. A start past the last track gives 0.
  EXPECT_EQ(SpanSize(tracks, 0, 2), 35);
  EXPECT_EQ(SpanSize(tracks, 1, 9), 20);
  EXPECT_EQ(SpanSize(tracks, 2, 1), 0);
  EXPECT_EQ(NonNegativeLength(Px(-5)), 0);
  EXPECT_EQ(LinePosition({}, 3), 0);
}
