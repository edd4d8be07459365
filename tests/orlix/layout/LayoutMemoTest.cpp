// The layout's memo of trial layouts (TOrlixLayoutMemo): a document laid out by Render, where the
// memo answers boxes measured again with the same inputs, must hold exactly the boxes of the same
// document laid out with every measure done in full (LayoutAt outside Render has no memo). The
// pages nest the containers that measure their content several times, and mix in what a memo can
// get wrong: baselines read through answered boxes, auto margins changed after a layout, cells
// moved by vertical alignment, positioned boxes that a final pass leaves as a trial placed them,
// blocks whose width limits make them lay their content out again (the first layout then only
// tells the content's width), with margins collapsing through them, floats beside and inside them,
// and with percentage edges.
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

struct TMemoCase {
  const char* Name;
  float Width;
  const char* Body;
};

std::ostream& operator<<(std::ostream& os, const TMemoCase& c) { return os << c.Name; }

std::string Nest(const std::string& open, const std::string& close, const std::string& inner, int depth) {
  std::string s = inner;
  for (int i = 0; i < depth; ++i) s = open + s + close;
  return s;
}

std::string Edges(const TOrlixMargins& m) {
  char b[96];
  std::snprintf(b, sizeof b, "%.9g %.9g %.9g %.9g", m.Left, m.Top, m.Right, m.Bottom);
  return b;
}

// Every box of the tree, text runs and anonymous boxes too, with its exact position and edges.
void Dump(const TOrlixRenderItem& item, int depth, std::string& out) {
  char b[160];
  const TOrlixElement* e = item.GetElement();
  std::snprintf(b, sizeof b, "%*s%s %.9g,%.9g %.9gx%.9g", depth, "", e ? e->GetTagName().c_str() : "-", item.Pos.X,
                item.Pos.Y, item.Pos.Width, item.Pos.Height);
  out += b;
  out += " m " + Edges(item.GetMargins()) + " p " + Edges(item.GetPaddings()) + " b " + Edges(item.GetBorders());
  out += item.Skipped ? " skipped\n" : "\n";
  for (const auto& c : item.Children) {
    if (c) Dump(*c, depth + 1, out);
  }
}

std::string Boxes(const TOrlixDocument& doc) {
  std::string out;
  if (const TOrlixRenderItem* root = doc.GetRootRenderItem()) Dump(*root, 0, out);
  return out;
}

// Render's passes without its memo: the root laid out, the document walked, the absolutely and
// fixed positioned boxes placed.
void LayOutInFull(TOrlixRenderItem& root, float width, float viewportHeight) {
  TOrlixContainingBlock cb;
  cb.Init();
  cb.Width = TOrlixSizeSpec::Make(kSizeFixed, width);
  cb.Height = TOrlixSizeSpec::Make(kSizeFixed, viewportHeight);
  root.LayoutAt(cb, nullptr, false, 0, 0);
  TOrlixLayoutWalk walk;
  TOrlixSize size;
  root.FinishLayout(walk, &size, 0, 0, false);
  if (!walk.FoundOutOfFlow) return;
  root.LayoutPositioned(0);
  walk.Collect = false;
  size = TOrlixSize{};
  root.FinishLayout(walk, &size, 0, 0, false);
}

class OrlixLayoutMemo : public testing::TestWithParam<TMemoCase> {};

TEST_P(OrlixLayoutMemo, AnswersGiveTheBoxesOfAFullLayout) {
  const TMemoCase& c = GetParam();
  const std::string html = "<!DOCTYPE html><html><body>" + std::string(c.Body) + "</body></html>";
  TFixedMetricsContainer container;
  auto memoized = TOrlixDocument::CreateFromString(html, &container, "", "");
  memoized->Render(c.Width);
  auto full = TOrlixDocument::CreateFromString(html, &container, "", "");
  full->Render(c.Width);  // builds the tree; then every box is laid out again in full
  ASSERT_NE(full->GetRootRenderItem(), nullptr);
  LayOutInFull(*full->GetRootRenderItem(), c.Width, container.GetViewport().Height);
  const std::string want = Boxes(*full);
  EXPECT_EQ(Boxes(*memoized), want);
  // A second layout at another width and back gives the same boxes again.
  memoized->Render(c.Width / 2);
  memoized->Render(c.Width);
  EXPECT_EQ(Boxes(*memoized), want);
}

const std::string kFlexRows = Nest("<div style='display:flex;padding:2% 1px'>", "</div>", "x <b>y</b>", 6) +
                              Nest("<div style='display:flex;align-items:center;border:1px solid'>", "</div>", "z", 5);
const std::string kFlexColumns =
    Nest("<div style='display:flex;flex-direction:column;margin:1px'>", "</div>", "col", 4) +
    Nest("<div style='display:flex;flex-direction:column;align-items:flex-start;width:50%'>", "</div>", "w", 4);
const std::string kFlexBaselines =
    Nest("<div style='display:flex;align-items:baseline'><span style='font-size:30px'>B</span>", "</div>",
         "<div style='margin:auto 0;padding-top:7px'>m</div>", 5);
const std::string kTables =
    Nest("<table><caption>c</caption><tr><td style='vertical-align:middle;height:40px'>",
         "</td><td>two</td></tr></table>", "t", 5) +
    Nest("<table><tr><td colspan=2>", "</td></tr><tr><td>a</td><td>b</td></tr></table>", "s", 4);
// Tables whose cells do not wrap (each column as wide at its min-content width as at its
// max-content one), laid out in rooms narrower than their columns and wider, by measures and
// layouts as they come, which the memo answers alike; beside them tables of the same look whose
// columns are not rigid (a cell that wraps, a cell of a percentage padding, a table of a
// percentage margin), which a narrow room shrinks.
const std::string kRigidTables =
    Nest(
        "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
        "solid;align-items:center'>",
        "</div>",
        "<table><tr><td>a</td><td>bb</td></tr><tr><td colspan=2>c</td></tr></table><table><tr><td>a b</td>"
        "<td>c</td></tr></table>",
        4) +
    "<div style='display:flex'><div style='max-width:12px'><table><tr><td>ab</td><td>c</td></tr></table>"
    "<table style='margin:0 7.3%'><tr><td>ab</td><td>c</td></tr></table><table><tr><td style='padding:0 "
    "2.5%'>ab</td><td>c</td></tr></table><table><tr><td>a wrap</td><td>c</td></tr></table></div></div>" +
    Nest("<span style='display:inline-block;width:min-content'>", "</span> after",
         "<table><tr><td>one</td><td>two</td></tr></table><table><tr><td>one two</td></tr></table>", 3) +
    "<div style='display:grid;grid-template-columns:5px 1fr'><table><tr><td>x</td><td>yy</td></tr></table>"
    "<table><tr><td>x y</td></tr></table></div>";
const std::string kInlineBlocks = Nest("<span style='display:inline-block;border:1px solid'>", "</span>", "x", 10);
const std::string kOutOfFlow =
    "<div style='display:flex'><div>" +
    Nest("<table><tr><td style='position:relative'><div style='position:absolute;top:2px'>" +
             Nest("<span style='display:inline-block;padding:1px'>", "</span>", "a b", 3) + "</div>",
         "</td></tr></table>", "in", 3) +
    "</div></div>";
const std::string kFloatsAndGrids =
    Nest("<span style='display:inline-block'><div style='float:left;border:1px solid'>", "</div>f</span>", "g", 5) +
    Nest("<div style='display:flex'><div style='display:grid;grid-template-columns:auto 1fr'>",
         "<div>cell</div></div></div>", "q", 3);
const std::string kLimits = Nest("<div style='display:flex'><div style='max-width:300px;min-width:20px'>",
                                 "</div></div>", "<div style='width:fit-content'>fit</div>", 4);
const std::string kClampedBlocks =
    Nest("<div style='max-width:90%;padding-left:1px'>", "</div>", "several words that wrap in the end", 9) +
    Nest("<div style='min-width:101%;border-right:1px solid'>", "</div>", "y", 6) +
    Nest("<div style='width:fit-content;max-width:85%'>", "</div>", "fit to the words", 5);
const std::string kClampedBlocksCollapsing =
    Nest("<div style='max-width:95%;margin:2% 0 1%'><p style='margin:3px 0'>p</p>", "</div>", "m", 6) +
    Nest("<div style='max-width:90%'>", "</div>", "<p style='margin:5% 0'>deep</p>", 7) +
    Nest("<div style='max-width:80%;position:relative'><div style='position:absolute;width:50%'>abs</div>", "</div>",
         "a", 4);
const std::string kClampedBlocksAndFloats =
    "<div style='float:left;width:100px;height:50px'></div>" +
    Nest("<div style='max-width:90%'>", "</div>", "words beside the float wrap", 5) +
    Nest("<div style='max-width:90%'><div style='float:right;width:10%'>f</div>", "</div>", "fl", 4) +
    Nest("<div style='float:left;max-width:90%'>", "</div>", "floats in floats", 5) +
    Nest(
        "<div style='max-width:90%;position:relative'><div style='position:absolute;top:0'><div "
        "style='float:left;width:30px;height:40px'></div><div>words beside a float wrap around it</div></div>",
        "</div>", "x", 4);
const std::string kClampedBlocksInFlex =
    Nest("<div style='display:flex'><div style='max-width:90%;box-sizing:border-box;padding:0 2px'>", "</div></div>",
         Nest("<div style='max-width:70%;min-width:20px'>", "</div>", "fit words", 4), 3) +
    "<div style='height:300px'>" +
    Nest("<div style='height:90%;max-height:95%;max-width:90%;min-height:1px'>", "</div>", "h", 6) + "</div>";
// Percentage edges inside width-clamped blocks: the widths each level is offered differ in their
// last bits from path to path, and the memo keys only what a layout reads (the edges it resolves
// anew and the open heights no box below reads are left out). Shrink-to-fit boxes take the
// content widths of the trial layouts for their own; an image's maximum height and a relative
// box's percentage top read the height the content decides (a table's and a column flex item's
// percentage minimum height take it as 0); flex items are given final widths, with which their
// edges are not resolved anew.
const std::string kPercentEdges = Nest("<div style='max-width:90%;padding:1% 0'>", "</div>", "padding above", 8) +
                                  Nest("<div style='max-width:90%;padding:0 1%'>", "</div>", "padding beside", 8) +
                                  Nest("<div style='max-width:90%;margin:1% 0'>", "</div>", "margins", 8) +
                                  Nest("<div style='max-width:90%;margin-left:1%'>", "</div>", "words that wrap", 8);
const std::string kPercentEdgesShrinking =
    "<div style='float:left'>" + Nest("<div style='max-width:90%;padding:0 1%'>", "</div>", "in a float", 7) +
    "</div><span style='display:inline-block'>" +
    Nest("<div style='max-width:95%;margin:0 2% 0 1%'>", "</div>", "inline-block", 7) + "</span><table><tr><td>" +
    Nest("<div style='max-width:90%;width:fit-content;padding:1%'>", "</div>", "cell", 6) +
    "</td></tr></table><div style='display:flex'>" +
    Nest("<div style='max-width:90%;padding:0 3% 1%;border-left:1px solid'>", "</div>", "flex item", 6) + "</div>";
// The same with calc() and math edges, which read the base as percentages do (even where their
// percentage is 0), so that no resolution of them holds for every base.
const std::string kCalcEdges =
    "<div style='float:left'>" +
    Nest("<div style='max-width:90%;padding:0 calc(1% + 1px)'>", "</div>", "in a float", 6) +
    "</div><span style='display:inline-block'>" +
    Nest("<div style='max-width:95%;margin:0 min(2%, 9px) 0 calc(0% + 1px)'>", "</div>", "inline-block", 6) +
    "</span><div style='display:flex'>" +
    Nest("<div style='max-width:90%;padding:0 max(3%, 1px) 1%;border-left:1px solid'>", "</div>", "flex item", 5) +
    "</div>";
const std::string kPercentEdgesReadingHeights =
    "<div style='float:left'>" +
    Nest("<div style='max-width:90%;padding:2% 0'>", "</div>",
         "<img src='300x400.png' style='max-height:20px'><img src='300x400.png' style='max-height:30%'>", 6) +
    "</div>" +
    Nest("<div style='max-width:90%;padding:2% 0'>", "</div>",
         "<div style='display:flex'><div><img src='300x400.png' style='max-height:30%'></div>x</div>", 4) +
    "<div style='float:left'>" +
    Nest("<div style='max-width:90%;margin:3% 0;padding-top:1%'>", "</div>",
         "<table style='min-height:10%'><tr><td>t</td></tr></table>", 6) +
    "</div><div style='float:left'>" +
    Nest("<div style='max-width:90%;padding:1% 0'>", "</div>",
         "<div style='display:flex;flex-direction:column'><div style='min-height:5%'>c</div></div>", 6) +
    "</div><div style='float:left'>" +
    Nest("<div style='max-width:90%;padding:1% 0'>", "</div>", "<div style='position:relative;top:10%'>r</div>", 6) +
    "</div>";
// Deep enough that the boxes at the bottom are asked for many widths, each of which the memo must
// answer with the layout of exactly those inputs.
const std::string kPercentEdgesDeep =
    "<div style='float:left'>" +
    Nest("<div style='max-width:90%;padding:0 1%'>", "</div>", "words that wrap in a float", 14) + "</div>";
const std::string kPercentEdgesInFlex =
    Nest("<div style='display:flex;padding:1%'><div style='max-width:90%;margin:0 1%;padding:1% 2%'>", "</div></div>",
         "deep flex", 4) +
    Nest("<div style='display:flex;flex-direction:column'><div style='max-width:80%;padding:2%'>", "</div></div>",
         "col", 4);
// A percentage on one side alone, for each side, of boxes measured (at a base of 0) before they
// are laid out at their container's final width: that one side makes the box's edges read the
// base, so that the memo resolves them again there rather than keep the measure's.
const std::string kOneSidePercentEdges = [] {
  std::string s;
  for (const char* side : {"padding-left", "padding-right", "padding-top", "padding-bottom", "margin-left",
                           "margin-right", "margin-top", "margin-bottom"}) {
    const std::string box = std::string("<div style='") + side + ":10%'>" + side + " alone</div>";
    s += "<div style='float:left'>" + box + "</div><span style='display:inline-block'>" + box + "</span>";
  }
  return s;
}();

// Text beside an absolutely positioned box at the bottom of each container that measures its
// content: trials leave the positioned box out, the memo answers them, and the final layouts
// place it where they put the flow.
const std::string kBesidePositioned = [] {
  const std::string leaf = "x<div style='position:absolute'>a</div>";
  return Nest("<div style='display:flex'>", "</div>", leaf, 6) +
         Nest("<span style='display:inline-flex'>", "</span>", leaf, 6) +
         Nest("<table><tr><td style='vertical-align:bottom'>", "</td><td>t</td></tr></table>", leaf, 5) +
         "<div style='width:40px'>" + Nest("<span style='display:inline-block;border:1px solid'>", "</span>", leaf, 8) +
         "</div>" + Nest("<div style='max-width:90%;padding:0 1%'>", "</div>", "words that wrap " + leaf, 6) +
         Nest("<div style='max-width:90%;padding:1% 0'>", "</div>", "words that wrap " + leaf, 6) +
         // The items' last layouts measure them, and inline-blocks wider than the room beside a
         // float stand on the next line as their trials left them: the positioned boxes in them
         // are placed with those trials' inputs.
         Nest("<div style='display:grid;justify-items:start'>", "</div>", leaf, 4) +
         Nest(
             "<div style='width:100px'><div style='float:left;width:50px;height:10px'></div>ab <span "
             "style='display:inline-block'><div style='width:80px;height:5px'></div>",
             "</span></div>", leaf, 4);
}();
// Nested grids lay each item out for its row's height as a trial, which the memo may answer, and
// then for good: items that stretch, items given a share of their area's height, items that keep
// their own height and width, around text, a float and an absolutely positioned box.
const std::string kNestedGrids =
    Nest("<div style='display:grid'>", "</div>", "x<div style='float:left'>f</div>y", 6) +
    Nest("<div style='display:grid;grid-template-columns:auto 1fr;padding:0 1%'>", "</div>",
         "x<div style='position:absolute'>a</div>", 5) +
    Nest("<div style='display:grid;align-items:start;justify-items:center'><div style='height:50%'>",
         "</div>near</div>", "words that wrap", 4);
// Grids that do not stretch across their areas in grids (laid out for good by a measuring layout,
// a trial for the memo), in nests, whose items stretched to their rows sit beside two lines: inside
// the trial the grid leaves the stretched layout out, which must still be made.
const std::string kGridsNotStretched =
    Nest(
        "<div style='display:grid'><div style='display:grid;grid-template-columns:100px 100px;margin:0 auto'><div>"
        "</div><div>two lines of words</div>",
        "</div></div>", "<div style='position:absolute'>a</div>", 3) +
    Nest(
        "<div style='display:grid;grid-template-columns:auto 1fr'><div style='display:grid;justify-self:center;"
        "grid-template-columns:60px auto'><div style='border:1px solid'></div>",
        "</div>b</div>", "words that wrap <div style='float:left'>f</div>", 3) +
    Nest(
        "<div style='display:flex;flex-direction:column;align-items:center'><div style='display:grid;"
        "grid-template-columns:40px 40px'><div></div>",
        "</div></div>", "x y z", 3);
// Positioned grids whose positioned children take the areas their lines bound, in nested grids
// whose columns are measured.
const std::string kGridAreas = Nest(
    "<div style='display:grid;position:relative;grid-template-columns:auto 1fr 20%;padding:0 2%'>"
    "<div style='position:absolute;grid-column:2/4;grid-row:1;top:0;right:0;bottom:0;left:0;padding:0 5%'>area words</div>",
    "</div>", "x<div style='position:absolute;grid-column:-2;left:0'>a b</div>y", 5);
// A cell with percentage padding in grids: the narrowest room the table measures the cell at is the
// same whatever layouts of the cell ran before, and with it the cell's width.
const std::string kCellsInGrids =
    "<div style='display:grid'><div style='display:grid;grid-template-columns:max-content auto;align-items:start;"
    "margin:0.7% 0 1%;border:1px solid'><div><div style='max-width:85%'><table><tr><td style='padding:12.5%'>sit "
    "near edge amet wrap near ipsum edge amet amet</td><td>sit a</td></tr></table></div></div></div> the sit</div>";

// A grid item with percentage padding, measured in a cell that the table measures again after the
// memo answered it: the widths the grid offers the item leave out its edges as a measure resolves
// them, whatever layouts of the item ran before.
const std::string kGridItemsWithPercentEdgesInCells =
    "<span style='display:inline-flex'><span><table style='margin:0 12.5%'><tr><td style='padding:2.5%'><div "
    "style='display:flex;margin:12.5% 0 2.5%;border:1px solid'><div>near dolor dolor a sit</div></div><div "
    "style='display:grid;padding:2.5% 0'><div style='width:fit-content;max-width:98%;padding:0 7.3%'>near dolor amet "
    "wrap a</div></div> wrap ipsum ipsum</td><td>a wrap</td></tr></table></span></span> a edge";

// A table in width-clamped blocks with a percentage padding, holding flex, grid and float boxes and
// a percentage minimum height: the boxes at the bottom are asked for hundreds of widths a few units
// in their last place apart, and each lays out alike only at exactly its own.
const std::string kManyWidthsApart =
    "<style>body{margin:0;font:13px/1.25 'DejaVu Sans'}</style><div id=a style='margin:0 7.3%'><div id=b "
    "style='max-width:90%'><div id=c style='max-width:85%'><div id=d style='max-width:85%'><table id=t><td id=td "
    "style='padding:12.5%'><div id=f style='display:flex'><div id=g style='max-width:99%'><div id=h "
    "style='max-width:90%'><div id=grid style='display:grid;grid-template-columns:repeat(3,1fr)'></div><div id=i "
    "style='min-width:50%'><div id=fl style='float:right'>abc</div><div id=col "
    "style='display:flex;flex-direction:column'><div id=ph style='min-height:5%'></div></div></div></div></div>dolor"
    "</div></td></table></div></div></div></div>";

// Nests whose boxes lay their content out first for its width only, at widths a percentage edge
// makes anew on each path: floats that shrink to fit, fit-content blocks clamped to a percentage,
// width-clamped blocks, each around text and around a float beside text, each the only box of the
// box above it (so that the layout at its own width is left out of the first one above it).
const std::string kKeptForWidth =
    Nest("<div style='float:left;padding:1%'>", "</div>", "x", 10) +
    Nest("<div style='float:right;padding:1% 2%'>", "</div>", "<div style='float:left'>f</div>x", 9) +
    "<div style='clear:both'></div>" +
    Nest("<div style='width:fit-content;max-width:98%;padding:1%'>", "</div>", "fit these words", 10) +
    Nest("<div style='width:fit-content;max-width:98%;padding:1%'>", "</div>", "<div style='float:left'>f</div>x", 12) +
    Nest("<div style='max-width:90%;padding:0 1%'>", "</div>", "<div style='float:right'>f</div>x", 10) +
    Nest("<div style='max-width:90%;padding:1% 0'>", "</div>", "<div style='float:left'>f</div>x", 10) +
    // A float that shrinks to no content width has no height at its own width, and no longer
    // counts on the line it was placed at (its trial layout was as wide as the line, and as high).
    Nest("<div style='float:left;padding:1%'>", "</div>",
         "<div style='float:left;aspect-ratio:1;padding-left:5px'></div>", 3) +
    Nest("<div style='float:left'>", "</div>", "<div style='float:right;aspect-ratio:2;padding-right:5%'></div>", 2) +
    // Words after a float read its height where they wrap beside it: it is laid out at its own
    // width, where the percentage padding of the float inside it is less than in its trial.
    "<div style='clear:both'></div><div style='float:left;white-space:pre-line'><div "
    "style='float:left;padding:2%'><div style='float:left;padding:20% 5%'>f</div></div>a\nb\nc\nd\nthe "
    "widest line</div>" +
    // Spaces after the last box, and boxes not shown.
    Nest("<div style='float:left;padding:1%'> ", " <i style='display:none'>n</i> </div> ",
         "<div style='max-width:90%;padding:1%'>\n<div style='float:left'>f</div>x </div>", 6);

// Blocks with width limits measured in a flex container lay their content out first for its width
// only, at widths their percentage edges, resolved against nothing when measured, make apart from
// their final ones: fit-content blocks around width-clamped ones around a float beside text, with
// the flex items aligned at their baselines or stretched.
const std::string kMeasuredLimits =
    Nest("<div style='display:flex;flex-direction:column'><div style='display:flex;align-items:baseline'>",
         "</div></div>",
         Nest("<div style='width:fit-content;max-width:98%;padding:1%'>", "</div>",
              Nest("<div style='max-width:90%;padding:0 1%'>", "</div>", "<div style='float:left'>f</div>x", 4), 4),
         2) +
    "<div style='display:flex'>" +
    Nest("<div style='min-width:50%;max-width:90%;padding:0 1%'>", "</div>", "words <div style='float:right'>f</div>",
         5) +
    "<div>beside</div></div>" +
    Nest("<div style='width:fit-content;padding:1%'>", "</div>",
         Nest("<div style='display:flex;flex-direction:column'><div style='max-width:90%;padding:0 1%'>",
              "</div>b</div>", "words that wrap near the edge of the box", 3),
         2);

// Flex rows and columns with percentage heights around items with percentage heights, minimums
// and maximums: a stretch inside a trial keeps the item's layout where it would give it the same
// size (and lays it out at the line's height where a taller item beside it makes the line taller),
// and the memo keys no open height for those percentages; among them, boxes that do read the open
// height (an image's percentage maximum, a relative box's percentage top), baselines, and content
// centred in a percentage height.
const std::string kPercentHeightsInFlex =
    "<div style='height:500px'>" +
    Nest("<div style='display:flex;height:90%'><div style='min-height:50%;padding-top:3px'>", "</div>b</div>",
         "row <img src='300x400.png' style='max-height:30%'>", 6) +
    "</div>" +
    Nest("<div style='display:flex;flex-direction:column;height:90%'><div style='height:50%;padding-top:3px'>",
         "</div><div style='min-height:10%'>c</div></div>", "<div style='position:relative;top:10%'>r</div>", 6) +
    Nest(
        "<span style='display:inline-flex;flex-direction:column;height:90%'><div "
        "style='max-height:50%;border-top:3px solid'>",
        "</div></span> after", "<table style='min-height:50%'><tr><td>t</td></tr></table>", 5) +
    Nest("<div style='display:flex;align-items:baseline;height:90%'><div style='min-height:50%'>",
         "</div><div style='height:40%'>x</div></div>",
         "<div style='display:flex;flex-direction:column;justify-content:center;height:80%'>m</div>", 5) +
    Nest("<div style='display:flex;height:90%'><div style='min-height:50%'>", "</div><div>a<br>b<br>c</div></div>",
         "<div style='height:60%;display:flex;align-items:flex-end'>low</div>", 5);

// Binary trees of wrapping column flex items with percentage heights, centred, around two-cell
// tables, in a page whose html and body take the viewport's height: the items' automatic minimums
// are measured only where a line shrinks (here in columns that do not wrap, around items taller
// than their share and with content taller than their height), an item fitted by its measures is
// laid out at its main size only, and the memo answers a height a percentage resolved and the same
// height given as final alike.
std::string ColumnTree(const std::string& open, const std::string& leaf, int levels) {
  return open + (levels <= 1 ? leaf : ColumnTree(open, leaf, levels - 1) + ColumnTree(open, leaf, levels - 1)) +
         "</div>";
}

const std::string kWrappingColumnTrees =
    "<style>html,body{height:100%}</style>" +
    ColumnTree(
        "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
        "solid;align-items:center'>",
        "<table><tr><td>a</td><td>b</td></tr></table>", 5) +
    ColumnTree("<div style='display:flex;flex-direction:column;height:60%;padding:1% 2px;align-items:flex-start'>",
               "<table><tr><td>a b</td></tr></table><p>p</p>", 4) +
    ColumnTree("<div style='display:flex;flex-direction:column;height:70%;max-height:90px;border:2px solid'>",
               "one two three four<br>five", 4) +
    ColumnTree("<div style='display:inline-flex;flex-direction:column;flex-wrap:wrap;height:50%;border:1px solid'>",
               "<div style='height:40%'>x</div>y", 4);

// A stretch inside a trial keeps an item's layout where its final size would be the one it has
// (a grid's item with a percentage height, in an inline column flex container that is measured
// and then laid out with the same inputs): that trial's boxes are not those of a full layout, and
// the layout asked again at once does not take them as they are.
const std::string kKeptInTrials =
    "<div style='display:inline-flex;flex-direction:column'><div style='display:grid'><div style='height:50%'><img "
    "style='width:20px;height:30px'></div></div></div>" +
    Nest("<span style='display:inline-flex;flex-direction:column'>", "</span>",
         "<div style='display:grid;border:1px solid'><div style='height:40%'>a<br>b</div></div>", 3) +
    Nest("<div style='display:inline-flex'>", "</div>",
         "<div style='display:grid'><div style='min-height:60%'><img style='width:10px;height:20px'></div></div>", 3);

// Boxes whose width a ratio takes from a height: of their own, or a percentage of a row item's
// height that its single line stretches it to, which the item's measures take; nested, so that
// measures at the stretched heights and layouts at open ones meet in the memo.
// Lines laid out again at another width, and back: each line of a layout is made from one of the
// layout before, which may have ended at a clearing break, overflowed with a run that may not
// break, been justified or held the fragments of an inline box; a line takes none of that over.
const std::string kLinesMadeAgain =
    "<div style='float:left;width:20px;height:15px'></div>"
    "<p style='text-align:justify'>a justified paragraph of short words<br clear=left>goes on below the float"
    "<br style='clear:both'>and on over a few more lines of words</p>"
    "<p>glued<b>runs</b>of<i>words</i> and <span style='white-space:nowrap'>a kept run of words</span> "
    "<span style='border:1px solid;position:relative;top:1px'>a box over lines</span> end<br><br>x</p>"
    "<p style='white-space:pre-line;text-align:right'>kept\nnew lines   and\nspaces</p>"
    "<p>abcdefghijkl <span style='white-space:nowrap'>kept run</span> <span style='white-space:nowrap'>a b c d e f g "
    "h i j</span></p>";
const std::string kRatioWidths =
    "<style>html,body{height:100%}</style>" +
    Nest("<div style='display:flex;height:90%'><div style='display:flex;flex-wrap:wrap;padding:1px'>", "</div></div>",
         "<div style='height:30%;aspect-ratio:1'></div>w", 4) +
    Nest("<div style='display:flex;height:80px'><div style='margin:2px 0'>", "</div></div>",
         "<div style='display:flex;flex-direction:column;flex-wrap:wrap;height:100%'><p style='height:30px'>a</p>"
         "<p style='height:30px'>b</p></div>",
         3) +
    Nest("<div style='float:left;padding:1px'>", "</div>", "<div style='height:20px;aspect-ratio:1.5'>r</div>", 4);

// A wrapping column of fitted items with a percentage height, in a column that a grid measures:
// its measures and layouts give it several heights (given in some, open in others), at which the
// tree-like item in it measures other widths, and the page's width leaves that item room for the
// widest. Measures kept for the item answer only the same inputs, its height among them.
const std::string kMeasuredAtTwoHeights =
    "<style>html,body{height:100%}</style><div style='display:grid;align-items:start;justify-items:center'>"
    "<div style='display:flex;flex-direction:column;align-items:center'><div style='width:60%;padding:0 2%'>"
    "<div style='display:flex;flex-direction:column-reverse;align-items:baseline;flex-wrap:wrap;height:50%'>"
    "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px solid;align-items:center'>"
    "<div style='float:right'>the the</div>edge the a amet sit near wrap wrap edge</div>"
    "<div style='width:60%'>dolor a a edge</div></div>"
    "<div style='float:right'>sit dolor a sit amet sit</div>amet amet amet near a edge</div></div></div>";

// Column items laid out as they come several times in one layout of their column, under other
// modes in turn: for their minimum at their content's height (a set height with a basis from the
// content; at times a width that the height gives, by a ratio or a column that wraps at it), then
// for their base size at the height they set, then for their line (at the content's height again
// where stretched); list items with floats, which make no formatting context of their own; all
// measured by the boxes around. A layout as it comes made again takes the item's box as it is
// only for the same mode.
const std::string kAsTheyComeInTurn =
    Nest("<div style='display:inline-flex;flex-direction:column;align-items:center'>", "</div>",
         "<div style='height:40px;flex-basis:content;border:1px solid'>a b</div>"
         "<div style='height:24px;aspect-ratio:2;flex-basis:content'>r</div>"
         "<div style='display:flex;flex-direction:column;flex-wrap:wrap;width:fit-content;height:30px;"
         "flex-basis:content'><div>s</div><div>t</div><div>u</div></div>"
         "<div style='height:25px;flex-basis:content;align-self:stretch'>c<br>d<br>e</div>"
         "<div style='height:30%;flex-basis:0'>f</div>"
         "<div style='display:list-item;margin-left:20px'><div style='float:left'>g h</div>i</div>"
         "<table><tr><td>j</td><td>k l</td></tr></table>",
         3) +
    "<div style='display:flex;flex-direction:column;flex-wrap:wrap;height:90px'>"
    "<div style='height:50px;flex-basis:0'>m n o p</div><div style='height:50%;flex:1 1 0'>q</div></div>";

// Tables laid out at the height their trial gave them (centred items of wrapping columns with a
// percentage height, as in a tree of them): kept as that trial left them only where nothing tells
// the two apart. Beside them the same tables with a box below that reads the height it is given
// (a cell of a percentage height, a block of a percentage height, a column flex container, a
// positioned box, an image whose ratio sets its width), rows whose fractional heights the table
// rounds to whole pixels (a height given as that rounded total shares the rest out), a table of a
// minimum height, a row of a height, a caption, and tables that grow past that height.
const std::string kFinalHeightsOfTables = [] {
  const std::string column =
      "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
      "solid;align-items:center'>";
  const char* const kTables[] = {
      "<table><tr><td>a</td><td>b</td></tr></table>",
      "<table style='border:2px solid;padding:1px 3px;margin:2px 0'><tr><td>a</td><td>bb</td></tr>"
      "<tr><td colspan=2>c</td></tr></table>",
      "<table><tr><td style='height:60%'>a</td><td style='height:calc(40% + 1px)'>b</td></tr></table>",
      "<table><tr><td><div style='height:50%'>a</div></td><td>b</td></tr></table>",
      "<table><tr><td><div style='display:flex;flex-direction:column'><div style='flex:1'>a</div></div></td>"
      "<td>b</td></tr></table>",
      "<table><tr><td style='position:relative'>a<div style='position:absolute;bottom:10%'>p</div></td><td>b</td>"
      "</tr></table>",
      "<table><tr><td><img style='height:40%;aspect-ratio:2'></td><td>b</td></tr></table>",
      "<table><tr><td style='position:relative;top:10%'>a</td><td>b</td></tr></table>",
      "<table style='font-size:13.3px'><tr><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr></table>",
      "<table style='min-height:40%'><tr><td>a</td></tr></table>",
      "<table><tr style='height:30%'><td>a</td></tr><tr><td>b</td></tr></table>",
      "<table><caption>c</caption><tr><td>a</td></tr></table>",
      "<table style='flex-grow:1'><tr><td>a</td><td>b</td></tr></table>",
  };
  std::string page = "<style>html,body{height:100%}</style>";
  for (const char* table : kTables)
    page += column + column + table + "</div>" + column + table + table + "</div></div>";
  return page;
}();

INSTANTIATE_TEST_SUITE_P(
    Pages, OrlixLayoutMemo,
    testing::Values(TMemoCase{"FlexRows", 800, kFlexRows.c_str()}, TMemoCase{"FlexColumns", 800, kFlexColumns.c_str()},
                    TMemoCase{"FlexBaselinesAndAutoMargins", 800, kFlexBaselines.c_str()},
                    TMemoCase{"TablesAlignedAndSpanned", 800, kTables.c_str()},
                    TMemoCase{"TablesOfRigidColumns", 400, kRigidTables.c_str()},
                    TMemoCase{"InlineBlocksWiderThanTheLine", 40, kInlineBlocks.c_str()},
                    TMemoCase{"PositionedInCellsInFlex", 400, kOutOfFlow.c_str()},
                    TMemoCase{"FloatsAndGrids", 300, kFloatsAndGrids.c_str()},
                    TMemoCase{"WidthLimits", 500, kLimits.c_str()},
                    TMemoCase{"ClampedBlocks", 300, kClampedBlocks.c_str()},
                    TMemoCase{"ClampedBlocksCollapsing", 500, kClampedBlocksCollapsing.c_str()},
                    TMemoCase{"ClampedBlocksAndFloats", 400, kClampedBlocksAndFloats.c_str()},
                    TMemoCase{"ClampedBlocksInFlex", 600, kClampedBlocksInFlex.c_str()},
                    TMemoCase{"PercentEdges", 700, kPercentEdges.c_str()},
                    TMemoCase{"PercentEdgesShrinking", 700, kPercentEdgesShrinking.c_str()},
                    TMemoCase{"CalcEdges", 700, kCalcEdges.c_str()},
                    TMemoCase{"PercentEdgesReadingHeights", 600, kPercentEdgesReadingHeights.c_str()},
                    TMemoCase{"PercentEdgesInFlex", 500, kPercentEdgesInFlex.c_str()},
                    TMemoCase{"PercentEdgesDeep", 800, kPercentEdgesDeep.c_str()},
                    TMemoCase{"OneSidePercentEdges", 700, kOneSidePercentEdges.c_str()},
                    TMemoCase{"ManyWidthsApart", 800, kManyWidthsApart.c_str()},
                    TMemoCase{"BesidePositionedBoxes", 500, kBesidePositioned.c_str()},
                    TMemoCase{"NestedGrids", 500, kNestedGrids.c_str()},
                    TMemoCase{"GridsNotStretchedInGrids", 500, kGridsNotStretched.c_str()},
                    TMemoCase{"GridAreasOfPositionedChildren", 400, kGridAreas.c_str()},
                    TMemoCase{"CellsInGrids", 328, kCellsInGrids.c_str()},
                    TMemoCase{"GridItemsWithPercentEdgesInCells", 254, kGridItemsWithPercentEdgesInCells.c_str()},
                    TMemoCase{"KeptForWidth", 800, kKeptForWidth.c_str()},
                    TMemoCase{"MeasuredLimits", 600, kMeasuredLimits.c_str()},
                    TMemoCase{"PercentHeightsInFlex", 500, kPercentHeightsInFlex.c_str()},
                    TMemoCase{"WrappingColumnTrees", 800, kWrappingColumnTrees.c_str()},
                    TMemoCase{"LayoutsKeptInTrials", 800, kKeptInTrials.c_str()},
                    TMemoCase{"RatioWidths", 600, kRatioWidths.c_str()},
                    TMemoCase{"LinesMadeAgain", 160, kLinesMadeAgain.c_str()},
                    TMemoCase{"FittedItemsMeasuredAtTwoHeights", 800, kMeasuredAtTwoHeights.c_str()},
                    TMemoCase{"ColumnItemsLaidOutAsTheyComeInTurn", 300, kAsTheyComeInTurn.c_str()},
                    TMemoCase{"FinalHeightsOfTables", 800, kFinalHeightsOfTables.c_str()}),
    TCaseName());

// Random nested pages: the containers that measure their content (flex, inline-flex, grids with and
// without templates, table, inline-block, float, width-clamped and fit-content blocks, with
// percentage paddings and margins across and along) around the leaves that a layout places apart
// (text, text beside an absolutely positioned box, a float), with words that wrap near the widths
// they are offered, each laid out at widths a fraction of a pixel apart. Fixed seeds: a failure
// names the seed and the width.
// Bare pages put no words after a box and seldom a second box beside it, so that floats, width-
// clamped and fit-content blocks are often the last thing their container lays out: such a box's
// first layout may be kept for its width only, in a flex container's measures too.
class TRandomPage {
 public:
  // With offsets, the leaves add positioned boxes placed by a percentage offset around boxes with
  // percentage padding. With floats, boxes that avoid floats (flex, grid, overflow, tables) follow
  // floats that leave them little room or none, in narrow boxes and floats. With tables, tables
  // are the items of flex rows and columns (wrapping ones with a percentage height among them) and
  // of grids, or sit in blocks and cells, measured and laid out at many widths and heights.
  // With columns, column flex containers hold items that keep the width their measures give
  // (FittedColumns), measured by the boxes around them.
  explicit TRandomPage(uint32_t seed, bool bare = false, bool offsets = false, bool floats = false, bool tables = false,
                       bool columns = false)
      : Rng(seed), Bare(bare), Offsets(offsets), Floats(floats), Tables(tables), Columns(columns) {}

  std::string Body(int depth) { return Box(depth); }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng); }

  std::string Percent() {
    static const char* const kValues[] = {"1%", "2.5%", "7.3%", "12.5%", "0.7%"};
    return kValues[Pick(5)];
  }

  // Percentage edges along one axis or the other, or none.
  std::string Edges() {
    switch (Pick(5)) {
      case 0:
        return "padding:0 " + Percent() + ";";
      case 1:
        return "padding:" + Percent() + " 0;";
      case 2:
        return "margin:0 " + Percent() + ";";
      case 3:
        return "margin:" + Percent() + " 0 " + Percent() + ";border:1px solid;";
      default:
        return "";
    }
  }

  std::string Words() {
    static const char* const kWords[] = {"a", "wrap", "near", "the", "edge", "dolor", "sit", "amet", "ipsum"};
    std::string s;
    const int n = 1 + Pick(6);
    for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + kWords[Pick(9)];
    return s;
  }

  std::string Word() {
    static const char* const kWords[] = {"a", "wrap", "near", "the", "edge"};
    return kWords[Pick(5)];
  }

  std::string Leaf() {
    switch (Pick(Offsets ? 6 : 5)) {
      case 5:
        // Its width from its containing block's, whatever the boxes around its static position,
        // which may hold nothing else.
        return (Pick(2) ? Words() : "") + "<div style='position:absolute;" +
               (Pick(2) ? "left:50%" : "right:" + Percent()) + ";padding:5px'>" + Words() +
               "<div style='display:" + (Pick(2) ? "flex" : "block") + ";padding:" + Percent() + "'>" + Words() +
               "</div></div>";
      case 4:
        // Widened by its offsets once placed, which lays it out again, and the box in it with it.
        return "<div style='position:relative'>" + Words() +
               "<div style='position:absolute;left:0;right:0;top:0'><div style='position:absolute'>in " + Words() +
               "</div>" + Words() + "</div></div>";
      case 3:
        // Its containing block far above, at its static position.
        return Words() + "<span style='position:absolute'>abs</span>" + Words();
      case 0:
        return Words();
      case 1:
        // Placed by its offsets, or where it would have been in the flow (its static position).
        return "<div style='position:relative'>" + Words() + "<div style='position:absolute;" +
               (Pick(2) ? "top:0;right:0;" : "") + "width:30%'>abs " + Words() + "</div>" + Words() + "</div>";
      default:
        return "<div style='float:" + std::string(Pick(2) ? "left" : "right") + "'>" + Words() + "</div>" + Words();
    }
  }

  std::string Inside(int depth) {
    std::string s = Box(depth);
    if (Bare) {
      if (Pick(6) == 0) s = Box(depth - 1 - Pick(2)) + s;
      if (Pick(6) == 0) s += Pick(2) ? " " : "<i style='display:none'>n</i>";
      return s;
    }
    if (Pick(3) == 0) s += Box(depth - 1 - Pick(2));
    if (Pick(4) == 0) s += " " + Words();
    return s;
  }

  // Text, or a float alone or beside text.
  std::string BareLeaf() {
    const std::string side = Pick(2) ? "left" : "right";
    switch (Pick(4)) {
      case 0:
        return Words();
      case 1:
        return "<div style='float:" + side + "'>" + Words() + "</div>";
      case 2:
        return Words() + "<div style='float:" + side + ";padding:" + Percent() + "'>" + Words() + "</div>";
      default:
        return "<div style='float:" + side + "'>" + Words() + "</div>" + Words();
    }
  }

  std::string Box(int depth) {
    if (depth <= 0) return Bare ? BareLeaf() : Leaf();
    const std::string e = Edges();
    if (Bare) return BareBox(depth, e);
    if (Floats && Pick(3) == 0) return BesideFloat(depth, e);
    if (Tables && Pick(3) == 0) return TableItem(depth, e);
    if (Columns && Pick(2) == 0) return FittedColumns(depth, e);
    switch (Pick(11)) {
      case 0:
        return "<div style='display:flex;" + e + "'><div>" + Inside(depth - 1) + "</div>" +
               (Pick(2) ? "<div>" + Words() + "</div>" : "") + "</div>";
      case 1:
        return "<span style='display:inline-flex;" + e + "'><span>" + Inside(depth - 1) + "</span></span> " + Words();
      case 2:
        return std::string("<div style='display:grid;grid-template-columns:") +
               (Pick(2) ? "auto 1fr" : "repeat(3,1fr)") + ";" + e + "'><div>" + Inside(depth - 1) + "</div><div>" +
               Words() + "</div></div>";
      case 3:
        return "<table style='" + e + "'><tr><td style='padding:" + Percent() +
               ";vertical-align:" + (Pick(2) ? "middle" : "top") + "'>" + Inside(depth - 1) + "</td><td>" + Words() +
               "</td></tr></table>";
      case 4:
        return Words() + " <span style='display:inline-block;border:1px solid;" + e + "'>" + Inside(depth - 1) +
               "</span> " + Words();
      case 5:
        return "<div style='float:left;" + e + "'>" + Inside(depth - 1) + "</div>" + Words();
      case 6:
        return MaxWidthBox(depth, e);
      case 7:
        return MinWidthBox(depth, e);
      case 8:
        return FitContentBox(depth, e);
      case 9:
        // Grid items laid out for their rows' heights as trials, or for good when they keep their own.
        return std::string("<div style='display:grid;") + (Pick(2) ? "align-items:start;justify-items:center;" : "") +
               e + "'>" + Inside(depth - 1) + "</div>";
      default:
        return "<div style='display:flex;flex-direction:column;" + e + "'><div style='min-height:5%'>" +
               Inside(depth - 1) + "</div></div>";
    }
  }

  // A float as wide as the box around it, wider or a little narrower (with padding, a percentage
  // one too), then a box that must not overlap it, with percentage or pixel edges and limits;
  // the pair in a narrow box or float, or in whatever holds it.
  std::string BesideFloat(int depth, const std::string& e) {
    static const char* const kFloatWidths[] = {"120px", "100px", "90px", "30px", "40%"};
    static const char* const kAvoiders[] = {"display:flex;", "display:grid;", "overflow:hidden;", "display:flow-root;",
                                            "display:table;"};
    static const char* const kEdges[] = {"padding:0 10%;", "max-width:90%;padding:0 5%;", "padding:0 10px;",
                                         "margin:0 7.3%;border:2px solid;", "min-width:60%;"};
    const std::string side = Pick(2) ? "left" : "right";
    const std::string pair = "<div style='float:" + side + ";width:" + kFloatWidths[Pick(5)] +
                             ";height:12px;padding:" + (Pick(2) ? "3px" : Percent()) + "'></div><div style='" +
                             kAvoiders[Pick(5)] + kEdges[Pick(5)] + e + "'>" + Inside(depth - 1) + "</div>";
    switch (Pick(3)) {
      case 0:
        return "<div style='width:100px'>" + pair + "</div>";
      case 1:
        return "<div style='float:left;width:46px'>" + pair + "</div>" + Words();
      default:
        return pair;
    }
  }

  // A table of two cells (one around what lies deeper, with percentage padding at times, one of
  // words, at times of a percentage width; at times a second row), at times of a fixed layout, in
  // a container that measures it,
  // alone or beside a second one, at times at a width narrower than its content.
  std::string TableItem(int depth, const std::string& e) {
    static const char* const kHolders[] = {
        "display:flex;",
        "display:flex;align-items:center;",
        "display:flex;flex-direction:column;align-items:center;",
        "display:flex;flex-direction:column;",
        "display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px solid;"
        "align-items:center;",
        "display:flex;flex-direction:column;flex-wrap:wrap;height:50%;",
        "display:grid;",
        "display:grid;justify-items:center;grid-template-columns:auto 1fr;",
        "width:fit-content;",
        "",
    };
    const auto table = [&](const std::string& inside) {
      const std::string fixed =
          Pick(4) == 0 ? std::string("table-layout:fixed;width:") + (Pick(2) ? "60%;" : "150px;") : "";
      return "<table style='" + e + fixed + "'><tr><td" + (Pick(3) == 0 ? " style='padding:0 " + Percent() + "'" : "") +
             ">" + inside + "</td><td" + (Pick(4) == 0 ? " style='width:30%'" : "") + ">" + Words() + "</td></tr>" +
             (Pick(3) == 0 ? "<tr><td colspan=2>" + Words() + "</td></tr>" : "") + "</table>";
    };
    // A table whose cells hold a word each: columns as wide however narrow the room.
    const auto rigid = [&] {
      return "<table style='" + e + "'><tr><td>" + Word() + "</td><td>" + Word() + "</td></tr>" +
             (Pick(3) == 0 ? "<tr><td colspan=2>" + Word() + "</td></tr>" : "") + "</table>";
    };
    std::string items = table(Inside(depth - 1));
    if (Pick(2) == 0) items += Pick(2) ? table(Words()) : rigid();
    // In a flex item narrower than the tables' content, which a measure of the row lays out at
    // that width.
    if (Pick(5) == 0) return "<div style='display:flex'><div style='max-width:35px'>" + items + "</div></div>";
    // Wrapping columns around wrapping columns, whose measures lay the tables out at the widths
    // their own measures give (their lines break by the tables' heights there).
    if (Pick(4) == 0) {
      const std::string column =
          "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
          "solid;align-items:center'>";
      return column + column + items + "</div>" + column + table(Words()) + (Pick(2) ? table(Words()) : rigid()) +
             "</div></div>";
    }
    return "<div style='" + std::string(kHolders[Pick(10)]) + "'>" + items + "</div>";
  }

  // A column whose items are not stretched (centred, at either end, by their baselines, or by auto
  // margins), two or three to a line or one to a line where a percentage height wraps them, at
  // times reversed, wrapped in reverse or reordered; among them items of a set width (border-box
  // ones too), wrapping columns like those of a tree, and a table. A measure of the column lays
  // out only the item its baseline reads; the column sits where it is measured: in a fit-content
  // block, in a row that aligns it by its baseline, or in whatever holds it.
  std::string FittedColumns(int depth, const std::string& e) {
    static const char* const kAligns[] = {"center", "flex-start", "flex-end", "baseline", "start"};
    static const char* const kFlows[] = {"", "flex-wrap:wrap;height:50%;",
                                         "flex-wrap:wrap;height:50%;flex-direction:column-reverse;",
                                         "flex-direction:column-reverse;", "flex-wrap:wrap-reverse;height:50%;"};
    static const char* const kItems[] = {
        "",
        "width:60%;padding:0 2%;",
        "box-sizing:border-box;width:45%;padding:2px 3%;border:1px solid;",
        "order:-1;padding:1px 0 7.3%;",
        "padding-top:7.3%;",
        "margin:0 auto;",
        "align-self:stretch;",
        "display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
        "solid;align-items:center;",
        "display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
        "solid;align-items:center;box-sizing:border-box;padding:0 1%;",
    };
    std::string items;
    const int n = 2 + Pick(2);
    const int deep = Pick(n);
    for (int k = 0; k < n; ++k) {
      std::string inside = Words();
      if (k == deep)
        inside = Inside(depth - 1);
      else if (Pick(4) == 0)
        inside = "<table><tr><td>a</td><td>" + Words() + "</td></tr></table>";
      items += "<div style='" + std::string(kItems[Pick(9)]) + "'>" + inside + "</div>";
    }
    const std::string column =
        "<div style='display:flex;flex-direction:column;align-items:" + std::string(kAligns[Pick(5)]) + ";" +
        kFlows[Pick(5)] + e + "'>" + items + "</div>";
    switch (Pick(3)) {
      case 0:
        return "<div style='width:fit-content'>" + column + "</div>";
      case 1:
        return "<div style='display:flex;align-items:baseline'><span>" + Words() + "</span>" + column + "</div>";
      default:
        return column;
    }
  }

  // The width-clamped and fit-content blocks of both kinds of page.
  std::string MaxWidthBox(int depth, const std::string& e) {
    return "<div style='max-width:" + std::string(Pick(2) ? "90%" : "85%") + ";" + e + "'>" + Inside(depth - 1) +
           "</div>";
  }

  std::string MinWidthBox(int depth, const std::string& e) {
    return "<div style='min-width:" + std::string(Pick(2) ? "50%" : "101%") + ";" + e + "'>" + Inside(depth - 1) +
           "</div>";
  }

  std::string FitContentBox(int depth, const std::string& e) {
    return "<div style='width:fit-content;max-width:98%;" + e + "'>" + Inside(depth - 1) + "</div>";
  }

  // The kinds whose first layout is read for its width, and blocks and inline-blocks around them.
  std::string BareBox(int depth, const std::string& e) {
    switch (Pick(7)) {
      case 5:
        // Measures the box in it for its width, or for its height in a column: its first layout is
        // kept for its width there too.
        return "<div style='display:flex;" + std::string(Pick(2) ? "align-items:baseline;" : "flex-direction:column;") +
               e + "'>" + Inside(depth - 1) + "</div>";
      case 0:
        return "<div style='float:" + std::string(Pick(2) ? "left" : "right") + ";" + e + "'>" + Inside(depth - 1) +
               "</div>";
      case 1:
        return MaxWidthBox(depth, e);
      case 2:
        return FitContentBox(depth, e);
      case 3:
        return MinWidthBox(depth, e);
      case 4:
        return "<span style='display:inline-block;" + e + "'>" + Inside(depth - 1) + "</span>";
      default:
        return "<div style='" + e + "'>" + Inside(depth - 1) + "</div>";
    }
  }

  std::mt19937 Rng;
  bool Bare = false, Offsets = false, Floats = false, Tables = false, Columns = false;
};

// Both documents are fresh at each width: a layout given a final width takes the edges an
// earlier one left, so that only layouts reached from the same start compare.
// With tables, the page's html and body take the viewport's height, so that the percentage heights
// of the containers around the tables resolve.
void ExpectFullLayoutBoxes(uint32_t firstSeed, uint32_t lastSeed, bool bare, int minDepth, bool floats = false,
                           bool tables = false, bool columns = false) {
  TFixedMetricsContainer container;
  for (uint32_t seed = firstSeed; seed <= lastSeed; ++seed) {
    TRandomPage page(seed, bare, false, floats, tables, columns);
    const std::string html = "<!DOCTYPE html><html><body>" +
                             std::string(tables || columns ? "<style>html,body{height:100%}</style>" : "") +
                             page.Body(minDepth + static_cast<int>(seed % 3)) + "</body></html>";
    // Widths a fraction of a pixel apart move the words across the edges they wrap at.
    const float base = 180.0f + static_cast<float>(seed % 7) * 37.0f;
    for (int step = 0; step < 6; ++step) {
      const float width = base + static_cast<float>(step) * 0.37f;
      auto memoized = TOrlixDocument::CreateFromString(html, &container, "", "");
      memoized->Render(width);
      auto full = TOrlixDocument::CreateFromString(html, &container, "", "");
      full->Render(width);  // builds the tree; then every box is laid out again in full
      ASSERT_NE(full->GetRootRenderItem(), nullptr);
      LayOutInFull(*full->GetRootRenderItem(), width, container.GetViewport().Height);
      ASSERT_EQ(Boxes(*memoized), Boxes(*full)) << "seed " << seed << ", width " << width << "\n" << html;
    }
  }
}

TEST(OrlixLayoutMemoRandom, NestedPagesGiveTheBoxesOfAFullLayout) { ExpectFullLayoutBoxes(1, 60, false, 3); }

// The first box of the tree whose content or border box has a negative width or height.
std::string NegativeBox(const TOrlixRenderItem& item) {
  const TOrlixPosition border = item.BorderBox();
  if (item.Pos.Width < 0 || item.Pos.Height < 0 || border.Width < 0 || border.Height < 0) {
    std::string out;
    Dump(item, 0, out);
    return out.substr(0, out.find('\n'));
  }
  for (const auto& c : item.Children) {
    if (!c) continue;
    std::string found = NegativeBox(*c);
    if (!found.empty()) return found;
  }
  return "";
}

// A positioned box takes its width from its containing block, never from the room a measured box
// around its static position had: however deep it lies in measured boxes, no box gets a negative
// size (with a width of 0 a percentage padding inside it would make one). Nor does a box beside
// floats that leave it too little room: its percentages resolve against its containing block's
// width and it goes below the floats.
TEST(OrlixLayoutMemoRandom, NoBoxOfANestedPageHasANegativeSize) {
  TFixedMetricsContainer container;
  for (const bool floats : {false, true}) {
    for (uint32_t seed = 1; seed <= 150; ++seed) {
      TRandomPage page(seed, false, true, floats);
      const std::string html =
          "<!DOCTYPE html><html><body>" + page.Body(2 + static_cast<int>(seed % 3)) + "</body></html>";
      const float width = 180.0f + static_cast<float>(seed % 7) * 37.0f;
      auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
      doc->Render(width);
      ASSERT_NE(doc->GetRootRenderItem(), nullptr);
      EXPECT_EQ(NegativeBox(*doc->GetRootRenderItem()), "")
          << "seed " << seed << ", width " << width << (floats ? ", floats" : "") << "\n"
          << html;
    }
  }
}

// Boxes beside floats that leave them little room lay out alike with the memo and without it.
TEST(OrlixLayoutMemoRandom, PagesWithBoxesBesideFloatsGiveTheBoxesOfAFullLayout) {
  ExpectFullLayoutBoxes(1, 40, false, 2, true);
}

TEST(OrlixLayoutMemoRandom, BarePagesGiveTheBoxesOfAFullLayout) { ExpectFullLayoutBoxes(1, 80, true, 4); }

// Tables measured by flex and grid containers and blocks around them, at every width and height
// those try: the measures kept for their cells answer only what a measure would give.
TEST(OrlixLayoutMemoRandom, PagesOfTablesInFlexAndGridContainersGiveTheBoxesOfAFullLayout) {
  ExpectFullLayoutBoxes(1, 30, false, 2, false, true);
}

// Columns whose items keep their measured widths, measured by the boxes around them: the layouts
// their measures leave out are made where nothing else lays the items out.
TEST(OrlixLayoutMemoRandom, PagesOfColumnsOfFittedItemsGiveTheBoxesOfAFullLayout) {
  ExpectFullLayoutBoxes(1, 24, false, 1, false, false, true);
}

// The boxes of a render tree take the edges of an earlier box of the same style as it is built
// (TOrlixEdgesOfStyles): on random pages of many styles, every box has the edges it works out
// alone, before any layout writes them.
TEST(OrlixEdgesOfStyles, BoxesOfRandomPagesTakeTheEdgesTheirStylesGive) {
  struct TOnAgain {
    ~TOnAgain() { TOrlixEdgesOfStyles::SetOn(true); }
  } onAgain;
  TFixedMetricsContainer container;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    TRandomPage page(seed, seed % 4 == 0, seed % 2 == 0, seed % 3 == 0, seed % 5 == 0, seed % 7 == 0);
    const std::string html =
        "<!DOCTYPE html><html><body>" + page.Body(2 + static_cast<int>(seed % 3)) + "</body></html>";
    TOrlixEdgesOfStyles::SetOn(true);
    auto taken = TOrlixDocument::CreateFromString(html, &container, "", "");
    TOrlixEdgesOfStyles::SetOn(false);
    auto own = TOrlixDocument::CreateFromString(html, &container, "", "");
    ASSERT_NE(own->GetRootRenderItem(), nullptr);
    ASSERT_EQ(Boxes(*taken), Boxes(*own)) << "seed " << seed << "\n" << html;
  }
}

}  // namespace

namespace {

TOrlixRenderItem* FindTagged(TOrlixRenderItem& item, const std::string& id) {
  if (item.GetElement() && item.GetElement()->GetAttr("id", "") == id) return &item;
  for (const auto& c : item.Children) {
    if (TOrlixRenderItem* found = c ? FindTagged(*c, id) : nullptr) return found;
  }
  return nullptr;
}

// Two boxes trial-laid out in turn three times each by one memo, in the order given (the second
// layout of each is kept, the third answered): the first baseline of the answered box.
float AnsweredBaseline(TOrlixRenderItem& root, TOrlixRenderItem& first, TOrlixRenderItem& second,
                       TOrlixRenderItem& asked) {
  TOrlixContainingBlock cb;
  cb.Init();
  cb.Mode = kCbTrial;
  cb.Width = TOrlixSizeSpec::Make(kSizeFixed, 300);
  cb.Height = TOrlixSizeSpec::Make(kSizeAuto, 0);
  TOrlixLayoutMemo memo(&root);
  for (int i = 0; i < 3; ++i) {
    for (TOrlixRenderItem* box : {&first, &second}) box->LayoutAt(cb, nullptr, false, 0, 0);
  }
  EXPECT_TRUE(asked.FromMemo);
  const float baseline = asked.GetFirstBaseline();
  memo.Finish();
  return baseline;
}

// Two boxes of the same size whose baselines differ, answered by one memo and then by
// another that reaches them in the other order: each keeps its own answer, whatever the first
// memo noted in the boxes.
TEST(OrlixLayoutMemoMarks, AnswersStayWithTheirBoxesFromMemoToMemo) {
  TFixedMetricsContainer container;
  auto doc = TOrlixDocument::CreateFromString(
      "<!DOCTYPE html><html><body><div id=a style='height:40px;font-size:10px'>a</div>"
      "<div id=b style='height:40px;font-size:30px'>b</div></body></html>",
      &container, "", "");
  doc->Render(300);
  TOrlixRenderItem* root = doc->GetRootRenderItem();
  ASSERT_NE(root, nullptr);
  TOrlixRenderItem* a = FindTagged(*root, "a");
  TOrlixRenderItem* b = FindTagged(*root, "b");
  ASSERT_TRUE(a && b);
  const float wa = AnsweredBaseline(*root, *b, *a, *a);
  const float wb = AnsweredBaseline(*root, *a, *b, *b);
  ASSERT_NE(wa, wb);
  EXPECT_EQ(AnsweredBaseline(*root, *b, *a, *a), wa);
  EXPECT_EQ(AnsweredBaseline(*root, *a, *b, *b), wb);
  EXPECT_EQ(AnsweredBaseline(*root, *a, *b, *a), wa);
  EXPECT_EQ(AnsweredBaseline(*root, *b, *a, *b), wb);
}

// The first and last baselines of a box.
std::pair<float, float> Baselines(const TOrlixRenderItem& box) {
  return {box.GetFirstBaseline(), box.GetLastBaseline()};
}

// A box that nothing reads the baselines of (a block among blocks) finds those of an answer only
// when asked, by laying the box out again with the answer's inputs, and keeps them for the later
// answers: asked first while its parent moved its top margin, or collapsed its bottom margin
// through itself (an empty block's last baseline is its margin box's bottom), each answer gives
// the baselines its fields have now.
TEST(OrlixLayoutMemoMarks, AnswersFindTheirBaselinesWhenFirstAsked) {
  struct TEdit {
    const char* Id;
    const char* Name;
    float TOrlixMargins::*Side;
    float By;  // added to the margin; 0 sets it to 0
  };
  const TEdit edits[] = {{"t", "top moved", &TOrlixMargins::Top, 3},
                         {"e", "top moved", &TOrlixMargins::Top, 3},
                         {"e", "bottom collapsed", &TOrlixMargins::Bottom, 0}};
  TFixedMetricsContainer container;
  auto doc = TOrlixDocument::CreateFromString(
      "<!DOCTYPE html><html><body><div id=t style='margin:5px 0 9px;font-size:20px'>t</div>"
      "<div id=e style='margin:5px 0 9px'></div><div id=o>o</div></body></html>",
      &container, "", "");
  doc->Render(300);
  TOrlixRenderItem* root = doc->GetRootRenderItem();
  ASSERT_NE(root, nullptr);
  TOrlixRenderItem* other = FindTagged(*root, "o");
  ASSERT_NE(other, nullptr);
  TOrlixContainingBlock cb;
  cb.Init();
  cb.Width = TOrlixSizeSpec::Make(kSizeFixed, 300);
  cb.Height = TOrlixSizeSpec::Make(kSizeAuto, 0);
  for (const TEdit& edit : edits) {
    SCOPED_TRACE(std::string(edit.Id) + ", " + edit.Name);
    TOrlixRenderItem* box = FindTagged(*root, edit.Id);
    ASSERT_NE(box, nullptr);
    // The baselines of a layout in full, as laid out and as edited.
    box->LayoutAt(cb, nullptr, false, 0, 0);
    const float margin = box->GetMargins().*edit.Side;
    const float edited = edit.By != 0 ? margin + edit.By : 0;
    const auto want = Baselines(*box);
    box->SetMargin(edit.Side, edited);
    const auto wantEdited = Baselines(*box);
    box->SetMargin(edit.Side, margin);
    ASSERT_NE(want, wantEdited);
    TOrlixLayoutMemo memo(root);
    ASSERT_FALSE(box->BaselineMayBeRead);
    // Laid out with the other box in turn: the second layout is kept, the third answered.
    const auto answer = [&] {
      for (TOrlixRenderItem* b : {box, other}) b->LayoutAt(AsTrial(cb), nullptr, false, 0, 0);
      return box->FromMemo;
    };
    for (int i = 0; i < 2; ++i) answer();
    ASSERT_TRUE(answer());
    box->SetMargin(edit.Side, edited);
    EXPECT_EQ(Baselines(*box), wantEdited);
    ASSERT_TRUE(answer());
    EXPECT_EQ(Baselines(*box), want);
    ASSERT_TRUE(answer());
    box->SetMargin(edit.Side, edited);
    EXPECT_EQ(Baselines(*box), wantEdited);
    memo.Finish();
  }
}

}  // namespace
