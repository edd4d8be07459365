// Grid containers on the fixed-metrics container (glyphs 8 px wide, lines 20 px high): fixed, fr
// and auto tracks with gaps, explicit and auto placement with spans, rows from content, and items
// aligned or stretched in their areas.
#include "tests/orlix/layout/LayoutTestSupport.h"

using namespace layouttest;

namespace {

using TGridCase = TBoxCase;

std::string GridPage(const char* body) {
  return PageWithStyle("body{margin:0} .g{display:grid} .h{height:10px}", body);
}

class GridBoxes : public testing::TestWithParam<TGridCase> {};

TEST_P(GridBoxes, BorderBoxIsExact) {
  const TGridCase& c = GetParam();
  TLayoutFixture f(GridPage(c.Html), 400);
  EXPECT_EQ(BoxText(f.Box(c.Id)), c.Box);
}

const char* const kThreeCols = "<div class=g style='grid-template-columns:100px 100px 100px'>";

std::string Three(const char* items) { return std::string(kThreeCols) + items + "</div>"; }

const std::string kSpans = Three(
    "<div class=h style='grid-column:span 2'></div><div class=h style='grid-column:span 2'>"
    "</div><div id=c class=h></div>");
const std::string kExplicit = Three("<div id=a class=h style='grid-column:2 / 4'></div>");
const std::string kRowGiven = Three("<div class=h></div><div id=b class=h style='grid-row:1'></div>");

const TGridCase kGridCases[] = {
    {"PxAndFrColumns",
     "<div class=g style='grid-template-columns:100px 1fr 2fr'><div class=h></div><div class=h></div>"
     "<div id=c class=h></div></div>",
     "c", "200,0 200x10"},
    {"FrColumnsWithGap",
     "<div class=g style='grid-template-columns:100px 1fr 2fr;column-gap:10px'><div class=h></div><div class=h></div>"
     "<div id=c class=h></div></div>",
     "c", "213.333,0 186.667x10"},
    {"AutoPlacementDoesNotGoBack", kSpans.c_str(), "c", "200,10 100x10"},
    {"ExplicitColumns", kExplicit.c_str(), "a", "100,0 200x10"},
    {"RowGivenItemIsPlacedBeforeAutoItems", kRowGiven.c_str(), "b", "0,0 100x10"},
    // A positioned child takes no cell: the items after it are placed as if it were not there.
    {"PositionedChildTakesNoCell",
     "<div class=g style='grid-template-columns:100px 100px'><div class=h style='position:absolute'></div>"
     "<div class=h></div><div id=c class=h></div></div>",
     "c", "100,0 100x10"},
    {"PositionedChildStartsAtTheContentBox",
     "<div class=g style='grid-template-columns:100px 100px;padding:5px;margin-left:20px'><div class=h></div>"
     "<div class=h></div><div id=a class=h style='position:absolute;width:30px'></div></div>",
     "a", "25,5 30x10"},
    {"RowsFromContent", "<div class=g><div>ab</div><div id=b>cd</div></div>", "b", "0,20 400x20"},
    {"RowGap", "<div class=g style='row-gap:5px'><div class=h></div><div id=b class=h></div></div>", "b",
     "0,15 400x10"},
    {"TemplateRowsSetHeight", "<div id=g class=g style='grid-template-rows:30px 40px'><div></div><div></div></div>",
     "g", "0,0 400x70"},
    {"StretchedItemFillsItsArea", "<div class=g style='grid-template-rows:30px'><div id=a></div></div>", "a",
     "0,0 400x30"},
    {"JustifySelfEnd",
     "<div class=g style='grid-template-columns:100px'><div id=a class=h style='width:50px;justify-self:end'></div>"
     "</div>",
     "a", "50,0 50x10"},
    {"AutoMarginsCentre",
     "<div class=g style='grid-template-columns:100px'><div id=a class=h style='width:50px;margin:0 auto'></div></div>",
     "a", "25,0 50x10"},
    {"AlignSelfCenter",
     "<div class=g style='grid-template-rows:50px'><div id=a class=h style='align-self:center'></div></div>", "a",
     "0,20 400x10"},
    {"AutoColumnsShareTheLeftover",
     "<div class=g style='grid-template-columns:auto auto auto'><div>abcdef</div><div>abcdef</div>"
     "<div id=c>abcdefghijkl</div></div>",
     "c", "234.667,0 165.333x20"},
    {"JustifyContentCenterKeepsContentSizes",
     "<div class=g style='grid-template-columns:auto auto;justify-content:center'><div>abcdef</div>"
     "<div id=b>ab</div></div>",
     "b", "216,0 16x20"},
    {"TextRunBecomesAnItem", "<div class=g style='grid-template-columns:100px 100px'>ab<div id=d class=h></div></div>",
     "d", "100,0 100x10"},
    // A span child is itself an item (its display is blockified), so it stretches to its column
    // like any block; a span inside an item keeps its text's width.
    {"SpanItemStretchesToItsColumn", "<div class=g style='grid-template-columns:100px'><span id=s>ab</span></div>", "s",
     "0,0 100x20"},
    {"SpanItemAtStartKeepsItsTextWidth",
     "<div class=g style='grid-template-columns:100px'><span id=s style='justify-self:start'>ab</span></div>", "s",
     "0,0 16x20"},
    {"SpanInsideAnItemHasItsTextWidth",
     "<div class=g style='grid-template-columns:100px'><div><span id=s>ab</span></div></div>", "s", "0,0 16x20"},
    {"ItemSpanningFrTracksWidensThem",
     "<div class=g style='grid-template-columns:1fr 1fr;width:100px'><div id=a style='grid-column:span 2'>"
     "aaaaaaaaaaaaaaaaaaaa</div><div id=b class=h></div></div>",
     "b", "0,20 80x10"},
    // A min-content, max-content or fit-content width takes the grid's measures, which follow its
    // tracks' sizing functions ("ab cd": 16 px at least, 40 at most; "efg hi": 24 and 48).
    {"MinContentFloatAroundAGrid",
     "<div id=f style='float:left;width:min-content'><div class=g style='grid-template-columns:auto 1fr'>"
     "<div>ab cd</div><div>efg hi</div></div></div>",
     "f", "0,0 40x40"},
    {"MaxContentBlockAroundAGrid",
     "<div id=f style='width:max-content'><div class=g style='grid-template-columns:auto 1fr'><div>ab cd</div>"
     "<div>efg hi</div></div></div>",
     "f", "0,0 88x20"},
    {"FitContentInlineBlockAroundAGridInNarrowRoom",
     "<div style='width:60px'><span id=f style='display:inline-block;width:fit-content'><span class=g "
     "style='grid-template-columns:1fr 1fr'><span>ab cd</span><span>efg hi</span></span></span></div>",
     "f", "0,0 60x40"},
    {"MinContentGridTakesPercentageTracksAsAuto",
     "<div id=g class=g style='width:min-content;grid-template-columns:20% auto'><div>ab cd</div><div>efg hi</div>"
     "</div>",
     "g", "0,0 40x40"},
    {"MaxContentTrackUnderAMinContentConstraint",
     "<div id=f style='float:left;width:min-content'><div class=g style='grid-template-columns:max-content "
     "min-content'><div>ab cd</div><div>efg hi</div></div></div>",
     "f", "0,0 64x40"},
    // A measure sizes flexible columns by the max-content widths of the items in them, whatever
    // their minimums: "ab cd ef gh ij" asks 112 px of 1fr.
    {"FitContentGridSizesMinMaxFrColumnsByTheirItem",
     "<div id=g class=g style='width:fit-content;grid-template-columns:minmax(50px,1fr) 2fr'><div>ab cd ef gh ij"
     "</div></div>",
     "g", "0,0 336x20"},
    {"FitContentGridOfMinMaxFrColumnsTakesTheRoomItsItemAsksFor",
     "<div class=g style='width:fit-content;grid-template-columns:minmax(50px,1fr) 2fr'><div id=a>ab cd ef gh ij kl "
     "mn op qr st uv wx yz</div></div>",
     "a", "0,0 133.333x60"},
    {"FloatAroundAGridOfAMinMaxFrColumnAndALength",
     "<div id=f style='float:left'><div class=g style='grid-template-columns:minmax(50px,1fr) 100px'><div>ab cd ef"
     "</div></div></div>",
     "f", "0,0 164x20"},
    {"MinContentTrackInAWideGridDoesNotStretch",
     "<div class=g style='grid-template-columns:min-content max-content'><div id=a>ab cd</div><div>efg hi</div></div>",
     "a", "0,0 16x40"},
    // An item stretched across its area keeps to its width limits (a percentage one of the area's
    // width), whatever kind of box it is; one that does not stretch fits its content into the area.
    {"StretchedItemKeepsAPercentageMaxWidth", "<div class=g><div id=a style='max-width:60%'>ab cd</div></div>", "a",
     "0,0 240x20"},
    {"StretchedItemKeepsAMaxWidthInItsColumn",
     "<div class=g style='grid-template-columns:1fr 1fr'><div id=a style='max-width:50px'>ab cd</div><div></div></div>",
     "a", "0,0 50x20"},
    {"StretchedGridItemKeepsAMaxWidth",
     "<div class=g><div id=a class=g style='max-width:60%;padding:0 1px'>ab cd</div></div>", "a", "0,0 242x20"},
    {"StretchedFlexItemKeepsAMaxWidth", "<div class=g><div id=a style='display:flex;max-width:300px'>ab</div></div>",
     "a", "0,0 300x20"},
    {"StretchedItemKeepsAMinWidthAboveItsArea",
     "<div class=g style='grid-template-columns:100px'><div id=a style='min-width:120px'>ab</div></div>", "a",
     "0,0 120x20"},
    {"CentredGridItemFitsItsContent",
     "<div class=g><div id=a class=g style='grid-template-columns:100px 1fr;margin:0 auto'><div>ab</div><div>cd</div>"
     "</div></div>",
     "a", "142,0 116x20"},
    {"ItemJustifiedToTheCentreFitsItsContent", "<div class=g><div id=a style='justify-self:center'>ab cd</div></div>",
     "a", "180,0 40x20"},
    // An item whose width names a content keyword takes that width, not its area's.
    {"MaxContentItemKeepsItsWidth", "<div class=g><div id=a style='width:max-content'>ab cde</div></div>", "a",
     "0,0 48x20"},
    {"MinContentItemKeepsItsWidth", "<div class=g><div id=a style='width:min-content'>ab cde</div></div>", "a",
     "0,0 24x40"},
    // A grid item that does not stretch across its area is laid out for good by a measuring layout,
    // inside which its own items stretched to their rows are still laid out at the rows' height:
    // the empty cell beside two lines of text is as high as they are.
    {"CentredGridInAGridStretchesItsItems",
     "<div class=g><div class=g style='grid-template-columns:100px 100px;margin:0 auto'><div id=e></div>"
     "<div>ab cd ef gh ij kl</div></div></div>",
     "e", "100,0 100x40"},
    {"GridJustifiedToTheCentreInAGridStretchesItsItems",
     "<div class=g><div class=g style='grid-template-columns:100px 100px;justify-self:center'><div id=e></div>"
     "<div>ab cd ef gh ij kl</div></div></div>",
     "e", "100,0 100x40"},
    {"CentredGridInAGridInAFlexRowStretchesItsItems",
     "<div style='display:flex'><div class=g><div class=g style='grid-template-columns:100px 100px;margin:0 auto'>"
     "<div id=e style='padding:1px'></div><div>ab cd ef gh ij kl</div></div></div></div>",
     "e", "0,0 100x40"},
};

INSTANTIATE_TEST_SUITE_P(Cases, GridBoxes, testing::ValuesIn(kGridCases), TCaseName());

}  // namespace
