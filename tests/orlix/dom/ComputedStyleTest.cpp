// Computed values read by layout and painting: the CSS-wide keywords, layer rules in the cascade,
// edges, outlines and radii, flex and grid fields, decorations and emphasis, transforms and
// backgrounds, each from a few lines of HTML and CSS under a container with fixed metrics.
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElImage.h"
#include "ui/orlix/dom/Orlix.ElInput.h"
#include "ui/orlix/dom/Orlix.ElProgress.h"
#include "ui/orlix/dom/Orlix.ElRange.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// Gives each page a known client size, so that values resting on it don't change between runs. The
// later hosts derive from this type and override just the callbacks they watch. Pages that set no
// font size get 16px here, which is what the em cases below are worked out from.
struct TFixedContainer : TOrlixContainer {
  TFixedContainer() {
    ClientWidth = 1000;
    ClientHeight = 500;
  }
};

// Joins the three parts into one page and leaves the body unclosed for the parser to finish. The
// document gets the bare address of the container, so callers declare the container first and it
// is destroyed last. A body text that itself starts with a body tag is allowed: HTML parsing adds
// that tag's attributes to the body already open, which the BodyBgColor case relies on.
std::unique_ptr<TOrlixDocument> Load(TOrlixContainer& container, const std::string& css, const std::string& body) {
  return TOrlixDocument::CreateFromString("<!doctype html><style>" + css + "</style><body>" + body, &container, "", "");
}

// A missing id is recorded as a failure but doesn't stop the test: the caller gets an empty record
// and goes on comparing. The record is static because a reference to it is returned and must
// outlive the call.
const TOrlixCssProperties& CssOf(const TOrlixDocument& doc, const std::string& id) {
  const TOrlixElement* e = doc.FindById(id);
  EXPECT_NE(e, nullptr) << id;
  static const TOrlixCssProperties empty;
  return e ? e->GetCss() : empty;
}

// One computed value of the element with id "t" as text.
struct TValueCase {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores, and
  // must be unique within its table.
  const char* name;
  const char* css;
  // Must hold an element with the id "t", since that is the one whose value is read.
  const char* body;
  const char* property;
  // Compared as exact text, so units, spacing and the form of numbers count: 16/9 is "1.77778",
  // and colours are written as rgb() with spaces.
  const char* expected;
};

class ComputedValue : public ::testing::TestWithParam<TValueCase> {};

// One body serves three tables: the general values, the legacy attributes and the image attributes
// further down. A new case needs a row in a table and no code. A wrong id shows as two failures,
// one from the lookup and one from comparing the empty record's value.
TEST_P(ComputedValue, Is) {
  TFixedContainer container;
  auto doc = Load(container, GetParam().css, GetParam().body);
  EXPECT_EQ(ComputedValueText(CssOf(*doc, "t"), GetParam().property), GetParam().expected);
}

// A span inside a div, so that a rule on #p reaches #t by inheritance alone. Cases about a block
// element write their own body instead.
const char* const kNested = "<div id=p><span id=t>x</span></div>";

// Lengths in em are worked out from the element's own font size: left:2em gives 32px, an outline
// of 0.5em gives 8px, and repeat(2, 3em) is written out as two tracks of 48px. In the em case with
// a 13.5px font, the size is first rounded to 14, and 10em then gives 140px. The pre case gives 16
// * 13 / 16 = 13px. Percentages stay unresolved in the text, as they need a layout.
const TValueCase kValueCases[] = {
    // initial always gives the default, unset inherits only inherited properties.
    {"ColorInitial", "#p{color:red} #t{color:initial}", kNested, "color", "rgb(0, 0, 0)"},
    {"ColorUnsetInherits", "#p{color:red} #t{color:unset}", kNested, "color", "rgb(255, 0, 0)"},
    {"MarginUnsetReplacesEarlier", "#t{margin-left:5px} #t{margin-left:unset}", kNested, "margin-left", "0px"},
    {"DisplayUnsetOnDiv", "#t{display:unset}", "<div id=t>x</div>", "display", "inline"},
    {"DisplayInitialOnDiv", "#t{display:initial}", "<div id=t>x</div>", "display", "inline"},
    {"FontSizeInitial", "#p{font-size:30px} #t{font-size:initial}", kNested, "font-size", "16px"},
    {"FontWeightInitialUnderBold", "#p{font-weight:bold} #t{font-weight:initial}", kNested, "font-weight", "400"},
    {"BorderCollapseInitial", "#p{border-collapse:collapse} #t{border-collapse:initial}", kNested, "border-collapse",
     "separate"},
    {"ListStyleUnsetInherits", "#p{list-style-type:square} #t{list-style-type:unset}", kNested, "list-style-type",
     "square"},
    {"PaddingInheritShorthand", "#p{padding:3px} #t{padding:inherit}", kNested, "padding-left", "3px"},
    {"ImportantUnsetBeatsLater", "#t{margin-top:unset !important} #t{margin-top:9px}", kNested, "margin-top", "0px"},
    {"WidthInitialIsAuto", "#t{width:10px} #t{width:initial}", kNested, "width", "auto"},
    {"OverflowInitialResetsX", "#t{overflow-x:scroll} #t{overflow:initial}", "<div id=t>x</div>", "overflow-x",
     "visible"},
    // Layer blocks take part like unlayered rules, in text order.
    {"LayerRulesInTextOrder", "@layer b { #t{color:blue} } @layer a { #t{color:red} }", kNested, "color",
     "rgb(255, 0, 0)"},
    {"UnlayeredBeforeLayerLoses", "#t{color:green} @layer a { #t{color:red} }", kNested, "color", "rgb(255, 0, 0)"},
    {"LayerStatementAddsNothing", "@layer a, b; #t{color:green}", kNested, "color", "rgb(0, 128, 0)"},
    {"ImportantInLayerWins", "@layer a { #t{color:red !important} } #t{color:green}", kNested, "color",
     "rgb(255, 0, 0)"},
    // Offsets and z-index.
    {"LeftEm", "#t{position:relative; left:2em}", kNested, "left", "32px"},
    {"TopAuto", "", kNested, "top", "auto"},
    {"ZIndexAuto", "", kNested, "z-index", "auto"},
    {"ZIndexNumber", "#t{position:relative; z-index:5}", kNested, "z-index", "5"},
    // Outlines.
    {"OutlineWidth", "#t{outline:2px solid}", kNested, "outline-width", "2px"},
    {"OutlineNoneHasNoWidth", "#t{outline-width:4px}", kNested, "outline-width", "0px"},
    {"OutlineColorIsCurrent", "#t{color:blue; outline:1px dotted}", kNested, "outline-color", "rgb(0, 0, 255)"},
    {"OutlineWidthEm", "#t{outline:0.5em solid}", kNested, "outline-width", "8px"},
    // Table fields.
    {"TableLayoutFixed", "#t{table-layout:fixed}", kNested, "table-layout", "fixed"},
    {"CaptionSideInherited", "#p{caption-side:bottom}", kNested, "caption-side", "bottom"},
    // Aspect ratio is held within 0.001..1000.
    {"AspectRatioSmall", "#t{aspect-ratio:0.0001}", kNested, "aspect-ratio", "0.001"},
    {"AspectRatioLarge", "#t{aspect-ratio:5000}", kNested, "aspect-ratio", "1000"},
    {"AspectRatioFraction", "#t{aspect-ratio:16/9}", kNested, "aspect-ratio", "1.77778"},
    // Decoration colour follows the text colour unless given.
    {"DecorationColorCurrent", "#t{color:blue; text-decoration-line:underline}", kNested, "text-decoration-color",
     "rgb(0, 0, 255)"},
    {"DecorationColorGiven", "#t{text-decoration:underline red}", kNested, "text-decoration-color", "rgb(255, 0, 0)"},
    {"TransformKept", "#t{transform:scale(2)}", kNested, "transform", "scale(2)"},
    // calc() and math values print as expressions, grid tracks as their list.
    {"WidthCalc", "#t{width:calc(100% - 100px)}", kNested, "width", "calc(100% - 100px)"},
    {"WidthCalcPlus", "#t{width:calc(50% + 2em)}", kNested, "width", "calc(50% + 32px)"},
    {"WidthMin", "#t{width:min(300px, 50%)}", kNested, "width", "min(300px, 50%)"},
    {"GridColumns", "#t{display:grid; grid-template-columns:100px 1fr minmax(min-content, 2fr) auto}",
     "<div id=t>x</div>", "grid-template-columns", "100px 1fr minmax(min-content, 2fr) auto"},
    {"GridRowsRepeat", "#t{display:grid; grid-template-rows:repeat(2, 3em)}", "<div id=t>x</div>", "grid-template-rows",
     "48px 48px"},
    {"GridColumnsNone", "", "<div id=t>x</div>", "grid-template-columns", "none"},
    // Values that differ from a browser's by design (docs/DESKTOP.md): em lengths follow the font
    // size rounded to whole pixels (a browser gives 135px), monospace text under an inherited px size
    // is scaled by 13/16 (16px), hr keeps overflow visible and the text colour (hidden, gray).
    {"EmFromRoundedFontSize", "#t{font-size:13.5px; margin-left:10em}", kNested, "margin-left", "140px"},
    {"PreUnderPxSize", "body{font-size:16px}", "<pre id=t>x</pre>", "font-size", "13px"},
    {"TableBorderBox", "", "<table id=t><tr><td>x</table>", "box-sizing", "border-box"},
    {"HrOverflowVisible", "", "<hr id=t>", "overflow", "visible"},
    {"HrBorderColorIsText", "", "<hr id=t>", "border-top-color", "rgb(0, 0, 0)"},
};

// The lambda turns each row's name into the test's name, so a failure reads
// Cases/ComputedValue.Is/LeftEm instead of ending in a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, ComputedValue, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Legacy presentational attributes become declarations of the element's own style.
const TValueCase kAttributeCases[] = {
    {"TableBorderEmptyIsOne", "", "<table id=t border=''><tr><td>x</table>", "border-top-width", "1px"},
    {"TableBorderThree", "", "<table id=t border=3><tr><td>x</table>", "border-left-width", "3px"},
    {"TableWidthPercent", "", "<table id=t width=50%><tr><td>x</table>", "width", "50%"},
    {"TableZeroWidthIgnored", "", "<table id=t width=0><tr><td>x</table>", "width", "auto"},
    {"TableAlignCenter", "", "<table id=t align=CENTER><tr><td>x</table>", "margin-left", "auto"},
    {"TableCellSpacing", "", "<table id=t cellspacing=7><tr><td>x</table>", "border-spacing", "7px 7px"},
    {"TableBgColor", "", "<table id=t bgcolor=red><tr><td>x</table>", "background-color", "rgb(255, 0, 0)"},
    {"FrameHsidesDropsLeft", "", "<table id=t frame=hsides border=1><tr><td>x</table>", "border-left-width", "0px"},
    {"FrameHsidesKeepsTop", "", "<table id=t frame=hsides border=1><tr><td>x</table>", "border-top-width", "1px"},
    {"RulesCollapse", "", "<table id=t rules=groups><tr><td>x</table>", "border-collapse", "collapse"},
    {"CellTakesBorderInset", "", "<table border=3><tr><td id=t>x</table>", "border-top-style", "inset"},
    {"CellBorderZeroNone", "", "<table border=0><tr><td id=t>x</table>", "border-top-width", "0px"},
    {"CellPadding", "", "<table cellpadding=4><tr><td id=t>x</table>", "padding-left", "4px"},
    {"RulesRowsTop", "", "<table rules=rows><tr><td id=t>x</table>", "border-top-style", "solid"},
    {"RulesRowsNoLeft", "", "<table rules=rows><tr><td id=t>x</table>", "border-left-style", "none"},
    {"RulesAll", "", "<table rules=all><tr><td id=t>x</table>", "border-left-style", "solid"},
    {"CellAlignFromRow", "", "<table><tr align=right><td id=t>x</table>", "text-align", "-webkit-right"},
    {"HeaderCellCentred", "", "<table><tr><th id=t>x</table>", "text-align", "center"},
    {"DataCellLeft", "td{text-align:right}", "<table><tr><td id=t>x</table>", "text-align", "right"},
    {"CellValign", "", "<table><tr><td id=t valign=top>x</table>", "vertical-align", "top"},
    {"RowHeight", "", "<table><tr id=t height=30><td>x</table>", "height", "30px"},
    {"AuthorBeatsAttribute", "#t{width:10px}", "<table><tr><td id=t width=99>x</table>", "width", "10px"},
    {"BodyBgColor", "", "<body id=t bgcolor='#00ff00'>", "background-color", "rgb(0, 255, 0)"},
    {"FontSizePlusTwo", "", "<font id=t size=+2>x</font>", "font-size", "24px"},
    {"FontSizeMinusOne", "", "<font id=t size=-1>x</font>", "font-size", "13px"},
    {"FontSizeSeven", "", "<font id=t size=7>x</font>", "font-size", "32px"},
    {"FontSizeNotANumber", "", "<font id=t size=big>x</font>", "font-size", "16px"},
    {"FontColorAndFace", "", "<font id=t color=blue face=Arial>x</font>", "color", "rgb(0, 0, 255)"},
    {"HrNoshadeSizeOne", "", "<hr id=t size=1 noshade>", "height", "0px"},
    {"HrNoshadeBottomZero", "", "<hr id=t size=1 noshade>", "border-bottom-width", "0px"},
    {"HrSizeFive", "", "<hr id=t size=5>", "height", "3px"},
    {"OlTypeUpperRoman", "", "<ol id=t type=I><li>x</ol>", "list-style-type", "upper-roman"},
    {"OlTypeLowerRoman", "", "<ol id=t type=i><li>x</ol>", "list-style-type", "lower-roman"},
    {"UlTypeAnyCase", "", "<ul id=t type=SQUARE><li>x</ul>", "list-style-type", "square"},
    {"DivAlign", "", "<div id=t align=center>x</div>", "text-align", "-webkit-center"},
};

// A second table for the same test body. It needs a prefix different from the other instantiations
// of ComputedValue, or the test names would clash.
INSTANTIATE_TEST_SUITE_P(Attributes, ComputedValue, ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds one container and the page loaded into it. The member order matters: members are destroyed
// in reverse, so Doc goes while the container it points to still exists. Swapping the two would
// leave the document with a dangling pointer during its destruction.
class ComputedStyle : public ::testing::Test {
 protected:
  // Loading again replaces the previous document, so take references through Css after this call
  // and don't carry them over to a second load.
  void LoadPage(const std::string& css, const std::string& body) { Doc = Load(Container, css, body); }
  const TOrlixCssProperties& Css(const std::string& id) { return CssOf(*Doc, id); }

  TFixedContainer Container;
  std::unique_ptr<TOrlixDocument> Doc;
};

// The space before the caption would be a text child if tables kept it, and the row would be a
// direct child if no tbody were implied. Expecting exactly two children rules out both. The
// script's source text must make no children either, or it would be laid out as text.
TEST_F(ComputedStyle, TablesKeepOnlyTablePartsAsChildren) {
  LoadPage("", "<table id=t> <caption>c</caption><tr><td id=c>x</td></tr></table><script id=s>var a = 1;</script>");
  const TOrlixElement* table = Doc->FindById("t");
  ASSERT_NE(table, nullptr);
  // The count is asserted, not just expected, because the next line indexes the second child.
  ASSERT_EQ(table->GetChildren().size(), 2u);  // the caption and the implied tbody; no white space
  EXPECT_EQ(table->GetChildren()[1]->GetTagName(), "tbody");
  EXPECT_EQ(Css("c").Display, cssDisplayTableCell);
  const TOrlixElement* script = Doc->FindById("s");
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(script->GetChildren().empty());
}

// Text runs share one record per parent: inline-text, static and not floated, with the parent's
// other values. Restyling the parent gives its runs a new record; the old one, shared, is not written.
TEST_F(ComputedStyle, TextRunsShareTheirParentsRunStyle) {
  // The float and the position are set on the paragraph because they must not reach its text runs,
  // while the colour must. The b element gives one run with a different parent to compare with.
  LoadPage("#p{float:left;position:relative;color:#00f}", "<p id=p>one two <b id=b>three</b></p>");
  TOrlixElement* p = Doc->FindById("p");
  // A reference to the live child list, which is read again after the restyle. That works as long
  // as restyling gives the runs new records and leaves the list itself in place.
  const auto& runs = p->GetChildren();
  ASSERT_EQ(runs.size(), 5u);  // one, space, two, space, b
  // Addresses are compared here, not values: two equal but separate records would fail the test.
  const TOrlixCssProperties* shared = &runs[0]->GetCss();
  // Stops before index 4, which is the b element and has a record of its own.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(&runs[i]->GetCss(), shared) << i;
  EXPECT_NE(&Doc->FindById("b")->GetChildren()[0]->GetCss(), shared);
  EXPECT_EQ(shared->Display, cssDisplayInlineText);
  EXPECT_EQ(shared->Float, 0);
  EXPECT_EQ(shared->Position, 0);
  EXPECT_EQ(shared->Color, TOrlixWebColor::Make(0, 0, 255, 255));
  // The counterpart of the run's zero float: the paragraph does float, so the zero above comes
  // from the run style and not from a declaration that was dropped.
  EXPECT_NE(Css("p").Float, 0);
  // Changing the attribute is followed by an explicit restyle, and the new values are read after
  // that. The style attribute beats the sheet's #00f, so the runs turn red.
  p->SetAttr("style", "color:#f00");
  p->ComputeStyles(true);
  const TOrlixCssProperties* restyled = &runs[0]->GetCss();
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(&runs[i]->GetCss(), restyled) << i;
  EXPECT_EQ(restyled->Color, TOrlixWebColor::Make(255, 0, 0, 255));
  EXPECT_EQ(restyled->Display, cssDisplayInlineText);
  EXPECT_EQ(shared->Color, TOrlixWebColor::Make(0, 0, 255, 255));
}

// Checks the record before any cascade has touched it. The background is reached without a null
// check, so a new record must already own a background object, one with no layers. The z-index
// reads as 0 although its initial value is auto.
TEST_F(ComputedStyle, FreshRecordHoldsTheInitialValues) {
  const TOrlixCssProperties css;
  EXPECT_EQ(css.Display, cssDisplayInline);
  EXPECT_EQ(css.Position, cssPositionStatic);
  EXPECT_FLOAT_EQ(css.Opacity, 1);
  EXPECT_FLOAT_EQ(css.FlexShrink, 1);
  EXPECT_FALSE(css.HasTransform());
  EXPECT_EQ(css.GetZIndex(), 0);
  EXPECT_TRUE(css.Background->IsEmpty());
  EXPECT_EQ(css.Background->GetLayerCount(), 0);
  EXPECT_EQ(css.JustifyContent, cssJustifyContentFlexStart);
  EXPECT_EQ(css.AlignItems, cssAlignItemsStretch);
  EXPECT_EQ(css.AlignContent, cssAlignContentStretch);
}

// Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values outside the 32-bit range
// stop at the same distance on both sides: 3e9 gives 2147483647 and -3e9 gives -2147483647, one
// above the lowest int32.
TEST_F(ComputedStyle, ZIndexRoundsHalfToEvenAndSaturates) {
  TOrlixCssProperties css;
  const std::pair<float, int32_t> cases[] = {{2.5f, 2}, {3.5f, 4}, {3e9f, 2147483647}, {-3e9f, -2147483647}, {-7, -7}};
  for (const auto& [value, expected] : cases) {
    // The value is stored without a unit, as z-index is a bare number, and converted when
    // GetZIndex is called.
    css.ZIndex = TOrlixCssLength::Make(value, cssUnitsNone);
    EXPECT_EQ(css.GetZIndex(), expected) << value;
  }
}

// The getter returns the larger of the two heights: with a font 18.4 high, a line height of 10
// gives 18.4 and one of 30 stays 30. The stored field keeps what was set, so code that needs the
// effective height has to go through the getter.
TEST_F(ComputedStyle, LineHeightIsNeverBelowTheFontHeight) {
  TOrlixCssProperties css;
  css.LineHeightPx = 10;
  css.FontMetrics.Height = 18.4f;
  EXPECT_FLOAT_EQ(css.GetLineHeight(), 18.4f);
  css.LineHeightPx = 30;
  EXPECT_FLOAT_EQ(css.GetLineHeight(), 30);
}

TEST_F(ComputedStyle, CopiesKeepValuesButNotTheBackground) {
  LoadPage("#t{background:red; margin-left:3px}", "<p id=t>x</p>");
  TOrlixCssProperties copy;
  // Assigned on a line of its own so that the assignment operator is tested; an initialiser would
  // call the copy constructor instead.
  copy = Css("t");
  EXPECT_FLOAT_EQ(copy.Margins.Left.GetValue(), 3);
  // The copy is left with an empty background of its own, and the source keeps the red one. Code
  // that copies a record and needs the background has to bring it over separately.
  EXPECT_TRUE(copy.Background->IsEmpty());
  EXPECT_FALSE(Css("t").Background->IsEmpty());
}

// The border widths show the rounding: 2.7px is cut to 2, 0.4px is raised to 1 so that a thin line
// doesn't vanish, and the 5px right border counts as 0 because its style is none. The single-side
// borders stand after the shorthand, which would otherwise reset them.
TEST_F(ComputedStyle, BoxEdgesBordersAndRadii) {
  LoadPage(
      "#t{margin:1px 2px 3px 4px; padding:1em 5%; border:solid 2.7px; border-left:0.4px dashed red;"
      " border-right:5px none; border-radius:10px 20%}",
      "<div id=t>x</div>");
  const TOrlixCssProperties& c = Css("t");
  EXPECT_FLOAT_EQ(c.Margins.Top.GetValue(), 1);
  EXPECT_FLOAT_EQ(c.Margins.Right.GetValue(), 2);
  EXPECT_FLOAT_EQ(c.Margins.Bottom.GetValue(), 3);
  EXPECT_FLOAT_EQ(c.Margins.Left.GetValue(), 4);
  EXPECT_FLOAT_EQ(c.Paddings.Top.GetValue(), 16);
  // The percentage stays a percentage in the computed style, while the 1em beside it has already
  // become 16px.
  EXPECT_EQ(c.Paddings.Left.GetUnits(), cssUnitsPercentage);
  EXPECT_FLOAT_EQ(c.Borders.Top.Width.GetValue(), 2);
  EXPECT_FLOAT_EQ(c.Borders.Left.Width.GetValue(), 1);
  EXPECT_EQ(c.Borders.Left.Style, cssBorderStyleDashed);
  EXPECT_EQ(c.Borders.Left.Color.R, 255);
  EXPECT_FLOAT_EQ(c.Borders.Right.Width.GetValue(), 0);
  EXPECT_TRUE(c.Borders.HasWidth());
  EXPECT_FLOAT_EQ(c.Borders.Radius.TopLeftX.GetValue(), 10);
  // With two radii given, the first goes to the top left corner and the second to the top right,
  // here kept as 20% until the size of the box is known.
  EXPECT_EQ(c.Borders.Radius.TopRightX.GetUnits(), cssUnitsPercentage);
  // Percentages are taken of the width for X and of the height for Y: 20% of 100 is 20 and 20% of
  // 40 is 8. So one percentage can give an elliptical corner, while the 10px corner keeps its 10
  // across.
  const TOrlixCornerRadii px = c.Borders.Radius.ToPixels(100, 40);
  EXPECT_FLOAT_EQ(px.TopLeftX, 10);
  EXPECT_FLOAT_EQ(px.TopRightX, 20);
  EXPECT_FLOAT_EQ(px.TopRightY, 8);
  TOrlixBoxBorders used;
  // Turns the computed borders into the form used for drawing, which holds plain numbers and its
  // own style constants. That is why the solid style is compared with bsSolid here and the dashed
  // one above with a css constant.
  AssignCssBorders(used, c.Borders);
  EXPECT_FLOAT_EQ(used.Left.Width, 1);
  EXPECT_EQ(used.Top.Style, bsSolid);
}

// The second div repeats a span under a parent that isn't a flex container, to show that the item
// adjustments depend on the parent's display and not on the element.
TEST_F(ComputedStyle, FlexContainerAndItems) {
  LoadPage(
      "#f{display:flex; flex-flow:column wrap; justify-content:center; align-items:baseline; gap:1em 4px}"
      "#a{flex:2 3 10%} #b{flex-basis:3} #g{display:inline-grid} #n{order:-2}",
      "<div id=f><span id=a>a</span><span id=b>b</span><span id=g>g</span><span id=n>n</span></div>"
      "<div id=o><span id=s>s</span></div>");
  const TOrlixCssProperties& f = Css("f");
  EXPECT_EQ(f.FlexDirection, cssFlexDirectionColumn);
  EXPECT_EQ(f.FlexWrap, cssFlexWrapWrap);
  EXPECT_EQ(f.JustifyContent, cssJustifyContentCenter);
  EXPECT_EQ(f.AlignItems, cssAlignItemsBaseline);
  // The first value of gap is the space between rows and the second the space between columns, so
  // 1em becomes a row gap of 16 and 4px the column gap.
  EXPECT_FLOAT_EQ(f.RowGap.GetValue(), 16);
  EXPECT_FLOAT_EQ(f.ColumnGap.GetValue(), 4);
  // A span is inline by default, but as a flex item it becomes a block. The same kind of span
  // under the plain div stays inline.
  EXPECT_EQ(Css("a").Display, cssDisplayBlock);
  EXPECT_FLOAT_EQ(Css("a").FlexGrow, 2);
  EXPECT_FLOAT_EQ(Css("a").FlexShrink, 3);
  EXPECT_EQ(Css("a").FlexBasis.GetUnits(), cssUnitsPercentage);
  EXPECT_TRUE(Css("b").FlexBasis.IsPredefined());  // a bare number other than 0 is auto
  EXPECT_EQ(Css("g").Display, cssDisplayInlineGrid);
  EXPECT_EQ(Css("n").Order, -2);
  EXPECT_EQ(Css("s").Display, cssDisplayInline);  // not a flex item
  EXPECT_FLOAT_EQ(Css("s").FlexShrink, 1);
  EXPECT_EQ(Css("o").AlignItems, cssAlignItemsStretch);  // not a container: the initial value stays
}

// Of the three column tracks, just the 2em one can be settled without a layout, and it becomes
// 32px. The fr and percentage tracks keep their units, because they depend on the container's
// size.
TEST_F(ComputedStyle, GridContainerAndItems) {
  LoadPage(
      "#g{display:grid; grid-template-columns:1fr 2em 30%; grid-template-rows:10px; justify-items:center;"
      " row-gap:2px} #a{display:inline-flex; grid-column:2 / 4; justify-self:end}",
      "<div id=g><span id=a>a</span></div>");
  const TOrlixCssProperties& g = Css("g");
  ASSERT_EQ(g.GridTemplateColumns.size(), 3u);
  EXPECT_EQ(g.GridTemplateColumns[0].GetUnits(), cssUnitsFr);
  EXPECT_FLOAT_EQ(g.GridTemplateColumns[1].GetValue(), 32);
  EXPECT_EQ(g.GridTemplateColumns[1].GetUnits(), cssUnitsPx);
  EXPECT_EQ(g.GridTemplateColumns[2].GetUnits(), cssUnitsPercentage);
  ASSERT_EQ(g.GridTemplateRows.size(), 1u);
  // The justify fields share the constants of align-items, here and for justify-self below, so
  // code that switches on them should use that one set.
  EXPECT_EQ(g.JustifyItems, cssAlignItemsCenter);
  EXPECT_FLOAT_EQ(g.RowGap.GetValue(), 2);
  const TOrlixCssProperties& a = Css("a");
  // The child asks for inline-flex, but as a grid item it takes the block form of the same
  // display.
  EXPECT_EQ(a.Display, cssDisplayFlex);
  EXPECT_FLOAT_EQ(a.GridColumnStart.GetValue(), 2);
  EXPECT_FLOAT_EQ(a.GridColumnEnd.GetValue(), 4);
  // No row was given, so the start line keeps its auto value, which is held as predefined and not
  // as the number 0.
  EXPECT_TRUE(a.GridRowStart.IsPredefined());
  EXPECT_EQ(a.JustifySelf, cssAlignItemsEnd);
}

// The paragraph declares the decoration and the emphasis, and its children show how far each one
// reaches. The underline passes to the span and on into the b, but an inline-block starts without
// one. Each declared emphasis value is then read from the e element.
TEST_F(ComputedStyle, DecorationsStopAtBoxesOfTheirOwnAndEmphasisInherits) {
  LoadPage(
      "#p{text-decoration:underline wavy; text-emphasis-style:dot; text-emphasis-position:under;"
      " text-emphasis-color:green} #ib{display:inline-block} #e{text-emphasis-style:initial;"
      " text-emphasis-position:right}",
      "<div id=p><span id=s>a<b id=b style='text-decoration:none'>b</b></span><span id=ib>c</span>"
      "<span id=e>d</span></div>");
  EXPECT_EQ(Css("s").TextDecorationLine, 1u);
  EXPECT_EQ(Css("b").TextDecorationLine, 1u);  // a declared none keeps the ancestor's line
  EXPECT_EQ(Css("s").TextDecorationStyle, cssTextDecorationStyleWavy);
  // The inline-block loses the line itself and also the thickness, which is back at its auto
  // value. Keeping either one would let the parent's decoration leak into the new box.
  EXPECT_EQ(Css("ib").TextDecorationLine, 0u);
  EXPECT_TRUE(Css("ib").TextDecorationThickness.IsPredefined());
  EXPECT_EQ(Css("e").TextEmphasisStyle, "dot");
  // The position adds the element's own bits to the parent's.
  EXPECT_EQ(Css("e").TextEmphasisPosition & Css("p").TextEmphasisPosition, Css("p").TextEmphasisPosition);
  // The line above it would also pass if the element had just copied its parent's value. This one
  // shows that its own bits were added too.
  EXPECT_NE(Css("e").TextEmphasisPosition, Css("p").TextEmphasisPosition);
  // The CSS colour green is rgb(0, 128, 0), so its green channel is 128 and not 255.
  EXPECT_EQ(Css("e").TextEmphasisColor.G, 128);
}

// Angles are stored in degrees, so 0.25turn is read back as 90. The origin keyword right becomes
// 100 percent, and 2em becomes 32px.
TEST_F(ComputedStyle, TransformsAndOrigins) {
  LoadPage("#t{transform:translateX(1em) rotate(0.25turn); transform-origin:right 2em}",
           "<div id=t>x</div><p id=n>y</p>");
  const TOrlixCssProperties& t = Css("t");
  ASSERT_TRUE(t.HasTransform());
  ASSERT_EQ(t.TransformOps.size(), 2u);
  EXPECT_EQ(t.TransformOps[0].Kind, otkTranslate);
  EXPECT_EQ(t.TransformOps[0].X.GetUnits(), cssUnitsEm);  // lengths inside the list stay as written
  EXPECT_FLOAT_EQ(t.TransformOps[1].Values[0], 90);
  EXPECT_FLOAT_EQ(t.TransformOriginX.GetValue(), 100);
  EXPECT_FLOAT_EQ(t.TransformOriginY.GetValue(), 32);
  EXPECT_EQ(t.TransformOriginY.GetUnits(), cssUnitsPx);
  EXPECT_FALSE(Css("n").HasTransform());
  // With nothing declared, the origin is the centre: 50 percent across.
  EXPECT_FLOAT_EQ(Css("n").TransformOriginX.GetValue(), 50);
}

// The shorthand has three comma-separated layers, and the colour at its end becomes a fourth one
// after them. So the images keep the indices of their text order, and the colour is found last.
TEST_F(ComputedStyle, BackgroundLayersAndTheirLists) {
  LoadPage(
      "#t{background:url(a.png) no-repeat, linear-gradient(red, blue) repeat-x, url(b.png) 2em 50% red;"
      " background-origin:content-box} #c{background-color:rgba(255,0,0,0)} #i{background-color:inherit}",
      "<div id=t><p id=i>x</p></div><p id=c>y</p><p id=n>z</p>");
  const TOrlixBackground& b = *Css("t").Background;
  ASSERT_EQ(b.GetLayerCount(), 4);
  EXPECT_EQ(b.GetLayerKind(0), lkImage);
  EXPECT_EQ(b.GetLayerKind(1), lkLinearGradient);
  EXPECT_EQ(b.GetLayerKind(3), lkColor);
  // One past the last layer answers lkNone instead of failing, so a caller may ask for the kind
  // without checking the count first.
  EXPECT_EQ(b.GetLayerKind(4), lkNone);
  EXPECT_EQ(b.Repeats[1], cssBackgroundRepeatRepeatX);
  EXPECT_FLOAT_EQ(b.PositionsX[2].GetValue(), 32);
  // The list keeps the single value that was declared, although there are four layers. Don't index
  // it with a layer number without allowing for a shorter list.
  EXPECT_EQ(b.Origins.size(), 1u);
  EXPECT_EQ(b.CreateImageLayer(2)->Url, "b.png");
  // Layer 1 is the gradient, and asking for it as an image gives null. Check the layer's kind, or
  // the result, before using it.
  EXPECT_EQ(b.CreateImageLayer(1), nullptr);
  EXPECT_EQ(b.CreateColorLayer(3)->Color.R, 255);
  // The background colour isn't an inherited property, so the explicit inherit is what brings the
  // parent's red here.
  EXPECT_EQ(Css("i").Background->Color.R, 255);
  EXPECT_TRUE(Css("c").Background->IsEmpty());
  // A fully transparent colour still counts as a layer, although IsEmpty says there is nothing to
  // draw. The two calls answer different questions and can't replace each other.
  EXPECT_EQ(Css("c").Background->GetLayerCount(), 1);
  EXPECT_TRUE(Css("n").Background->IsEmpty());
  // An element without a background has one default entry in each list. Clip and origin differ, as
  // their initial values do in CSS: border-box and padding-box.
  EXPECT_EQ(Css("n").Background->Clips, std::vector<int32_t>{0});
  EXPECT_EQ(Css("n").Background->Origins, std::vector<int32_t>{1});
}

// An image of a known size for the tile geometry.
struct TImageContainer : TFixedContainer {
  // A size of zero by zero stands for an image whose size isn't known. The UnknownSizeFillsArea
  // case asks for x.png to get it.
  void GetImageSize(const std::string& src, const std::string&, TOrlixSize& size) override {
    size = src == "i.png" ? TOrlixSize{20, 20} : TOrlixSize{};
  }
};

// The last three fields have defaults, so a row without round or space can stop after the tile.
struct TTileCase {
  const char* name;
  const char* css;
  // The first tile in page coordinates, with the content box's offset of (10, 10) already
  // included.
  TOrlixPosition tile;
  const char* drawn = "no-repeat";  // the repeat as drawn, round and space resolved
  float spaceX = 0, spaceY = 0;
};

class BackgroundTile : public ::testing::TestWithParam<TTileCase> {};

// The case's CSS is added after a no-repeat declaration, so a row that sets its own
// background-repeat overrides it by coming later.
TEST_P(BackgroundTile, FirstTile) {
  TImageContainer container;
  // Content box 100 x 50 at (10, 10), no padding or border: the positioning area is the same box.
  auto doc =
      Load(container, std::string("#t{background-repeat:no-repeat;") + GetParam().css + "}", "<div id=t>x</div>");
  const TOrlixElement* e = doc->FindById("t");
  ASSERT_NE(e, nullptr);
  TOrlixBackgroundLayerParams params;
  // The content box is passed in by hand and both edge sizes are empty, so no layout has to run
  // before the geometry can be checked.
  ASSERT_TRUE(e->GetCss().Background->GetLayerParams(0, *e, {}, {}, params, nullptr, {10, 10, 100, 50}, &container));
  const TOrlixPosition& o = params.OriginBox;
  EXPECT_FLOAT_EQ(o.X, GetParam().tile.X);
  EXPECT_FLOAT_EQ(o.Y, GetParam().tile.Y);
  EXPECT_FLOAT_EQ(o.Width, GetParam().tile.Width);
  EXPECT_FLOAT_EQ(o.Height, GetParam().tile.Height);
  EXPECT_EQ(BackgroundRepeatText(params.Repeat), GetParam().drawn);
  EXPECT_FLOAT_EQ(params.SpaceX, GetParam().spaceX);
  EXPECT_FLOAT_EQ(params.SpaceY, GetParam().spaceY);
}

// A percentage position shares out the free space: 100% across is 10 + (100 - 20) = 90, and 50%
// down is 10 + (50 - 20) / 2 = 25. Cover takes the larger scale, 100 / 20 = 5, giving 100 by 100,
// and contain the smaller, 50 / 20 = 2.5, giving 50 by 50. In SpaceExact five 20px tiles fill the
// width with no gap, and two fit down, leaving 50 - 40 = 10 for the one gap between them.
const TTileCase kTileCases[] = {
    {"NaturalAtStart", "background-image:url(i.png)", {10, 10, 20, 20}},
    {"RightMiddle", "background-image:url(i.png); background-position:100% 50%", {90, 25, 20, 20}},
    {"PxOffset", "background-image:url(i.png); background-position:5px 7px", {15, 17, 20, 20}},
    {"Cover", "background-image:url(i.png); background-size:cover", {10, 10, 100, 100}},
    {"Contain", "background-image:url(i.png); background-size:contain", {10, 10, 50, 50}},
    {"WidthGiven", "background-image:url(i.png); background-size:50%", {10, 10, 50, 50}},
    {"UnknownSizeFillsArea", "background-image:url(x.png)", {10, 10, 100, 50}},
    {"GradientSized", "background-image:linear-gradient(red,blue); background-size:10px 50%", {10, 10, 10, 25}},
    // round: a whole number of tiles, the nearest count, fills each way (100 / 30 -> 3, 50 / 30 -> 2).
    {"Round",
     "background-image:url(i.png); background-size:30px; background-repeat:round",
     {10, 10, 100.0f / 3, 25},
     "repeat"},
    // Rounded across only: the auto height follows, keeping the proportions.
    {"RoundAcross",
     "background-image:url(i.png); background-size:30px auto; background-repeat:round no-repeat",
     {10, 10, 100.0f / 3, 100.0f / 3},
     "repeat-x"},
    {"RoundFixedHeight",
     "background-image:url(i.png); background-size:30px 30px; background-repeat:round no-repeat",
     {10, 10, 100.0f / 3, 30},
     "repeat-x"},
    // space: three 30 px tiles across with 5 px between, the first at the start whatever the
    // position; one fits down, so that axis keeps the position and does not repeat.
    {"Space",
     "background-image:url(i.png); background-size:30px; background-repeat:space; background-position:50% 100%",
     {10, 30, 30, 30},
     "repeat-x",
     5,
     0},
    {"SpaceExact", "background-image:url(i.png); background-repeat:space", {10, 10, 20, 20}, "repeat", 0, 10},
};

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundTile, ::testing::ValuesIn(kTileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// All boxes are worked outwards from the content box by adding the padding and then the border.
// The declaration names two boxes: the first sets the origin and the second the clip. The red
// stands in a second, imageless layer, so the colour has index 2 and index 3 is the first that
// fails.
TEST(BackgroundParams, BoxesClipsAndFixedRoot) {
  TFixedContainer container;
  auto doc = Load(container, "#t{background:url(a.png) content-box padding-box, red; border-radius:80px}",
                  "<div id=t>x</div>");
  const TOrlixElement* e = doc->FindById("t");
  ASSERT_NE(e, nullptr);
  const TOrlixBackground& b = *e->GetCss().Background;
  TOrlixBackgroundLayerParams p;
  // The fields run left, right, top, bottom. So the border box starts at 100 - 1 - 10 = 89 and is
  // 80 + 1 + 2 + 20 = 103 wide, and the padding box starts at 100 - 1 = 99.
  const TOrlixMargins pad{1, 2, 3, 4}, border{10, 10, 10, 10};
  const TOrlixPosition content{100, 100, 80, 80};
  ASSERT_TRUE(b.GetLayerParams(0, *e, pad, border, p, nullptr, content, &container));
  EXPECT_FLOAT_EQ(p.BorderBox.X, 89);
  EXPECT_FLOAT_EQ(p.BorderBox.Width, 103);
  EXPECT_FLOAT_EQ(p.ClipBox.X, 99);          // padding-box clip
  EXPECT_FLOAT_EQ(p.OriginBox.X, 100);       // content-box origin; unknown image size fills it
  // Two 80px corners need 160px along a side of 103, so the radii are scaled by 103 / 160, which
  // gives 51.5.
  EXPECT_FLOAT_EQ(p.Radii.TopLeftX, 51.5f);  // fitted to half the border box
  ASSERT_TRUE(b.GetLayerParams(2, *e, pad, border, p, nullptr, content, &container));
  EXPECT_FLOAT_EQ(p.ClipBox.X, 89);  // the colour layer clips by the last image layer's entry
  EXPECT_FALSE(b.GetLayerParams(3, *e, pad, border, p, nullptr, content, &container));
}

}  // namespace

namespace {

// Records what the elements tell their host.
struct TRecordingContainer : TFixedContainer {
  // Knows a single sheet by its name as written in the page. For any other name it hands back
  // empty text, which is how a sheet that can't be found looks to the document.
  void ImportCss(std::string& text, const std::string& url, std::string& baseUrl) override {
    text = url == "s.css" ? "#t{color:red}" : "";
    baseUrl = "http://x/";
  }
  // Collects the links the document passes on to its host. An href missing from the list was dealt
  // with by the document itself.
  void OnLink(TOrlixDocument*, TOrlixElement* e) override { Links.push_back(e->GetAttr("href", "")); }
  void SetBaseUrl(const std::string& url) override { BaseUrl = url; }
  void OnAnchorClick(const std::string& href, TOrlixElement*) override { Clicked = href; }

  std::vector<std::string> Links;
  std::string BaseUrl, Clicked;
};

// The first link is read as a sheet although its rel is in capitals. The one with empty text and
// the icon both go to OnLink, in page order. The red text shows that s.css was applied, and so
// that ImportCss received the name without the base address joined to it.
TEST(ElementHost, LinksBaseAndAnchorClicks) {
  TRecordingContainer c;
  auto doc = TOrlixDocument::CreateFromString(
      "<!doctype html><base href='http://b/'><link rel=STYLESHEET href=s.css><link rel=stylesheet href=missing.css>"
      "<link rel=icon href=i.ico><body><a id=a href='#x'><span id=t>go</span></a>",
      &c, "", "");
  EXPECT_EQ(c.BaseUrl, "http://b/");
  EXPECT_EQ(c.Links, (std::vector<std::string>{"missing.css", "i.ico"}));
  EXPECT_EQ(CssOf(*doc, "t").Color.R, 255);
  doc->FindById("a")->OnClick();
  // The host gets the href as written in the attribute, not joined to the base address.
  EXPECT_EQ(c.Clicked, "#x");
}

}  // namespace

namespace {

// Knows one image, and hands out a font handle so that alt text can be measured (8 px a byte).
struct TImageHost : TFixedContainer {
  // The base call is made for the metrics it fills in, and its result is dropped. The address of
  // Handle is returned as a non-null token; no font object stands behind it, so don't read through
  // it.
  TOrlixFontObject* CreateFont(const TOrlixFontDescription& d, TOrlixDocument* doc, TOrlixFontMetrics& m) override {
    TOrlixContainer::CreateFont(d, doc, m);
    return reinterpret_cast<TOrlixFontObject*>(&Handle);
  }
  void GetImageSize(const std::string& src, const std::string&, TOrlixSize& size) override {
    size = src == "a.png" ? TOrlixSize{40, 30} : TOrlixSize{};
  }
  // Writes the flag into the recorded text, so that one list comparison checks the names, their
  // order and the kind of load together.
  void LoadImage(const std::string& src, const std::string&, bool redrawOnly) override {
    Loads.push_back(src + (redrawOnly ? " redraw" : ""));
  }
  int Handle = 0;
  std::vector<std::string> Loads;
};

struct TImageCase {
  const char* name;
  const char* html;
  float width, height;
};

class ImageSize : public ::testing::TestWithParam<TImageCase> {};

// The 200 passed below is the width available to the element, from which a percentage width is
// worked out: 50% gives 100.
TEST_P(ImageSize, IsIntrinsic) {
  TImageHost host;
  auto doc = Load(host, "", GetParam().html);
  const TOrlixElement* e = doc->FindById("i");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->IsReplaced());
  TOrlixSize size;
  e->GetContentSize(size, 200);
  EXPECT_FLOAT_EQ(size.Width, GetParam().width);
  EXPECT_FLOAT_EQ(size.Height, GetParam().height);
}

// Alt text matters here just when the image's size is unknown: "no pic" is 6 bytes, so 48px wide
// and one line of 19.2 high. A given width or height replaces that side alone. In the wrapped case
// the whole text needs 14 * 8 = 112px, more than the 80 allowed, while its first two words need
// 72, so it takes two lines.
const TImageCase kImageCases[] = {
    {"Natural", "<img id=i src=a.png alt=ignored>", 40, 30},
    {"UnknownWithoutAlt", "<img id=i src=b.png>", 0, 0},
    {"AltText", "<img id=i src=b.png alt='no pic'>", 48, 19.2f},
    {"AltWidthGiven", "<img id=i alt='no pic' width=50%>", 100, 19.2f},
    {"AltHeightGiven", "<img id=i alt='no pic' height=40>", 48, 40},
    {"AltWrapped", "<img id=i alt='aaaa bbbb cccc' style='max-width:80px'>", 80,
     2 * 19.2f},  // "aaaa bbbb" fits in 80 px
    {"VideoPoster", "<video id=i poster=a.png></video>", 40, 30},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageSize, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

const TValueCase kImageAttributeCases[] = {
    {"AlignLeftFloats", "", "<img id=t src=a.png align=LEFT>", "float", "left"},
    {"AlignAbsMiddle", "", "<img id=t src=a.png align=absmiddle>", "vertical-align", "middle"},
    {"HspaceMargins", "", "<img id=t src=a.png hspace=5>", "margin-right", "5px"},
    {"ImageIsInlineBlock", "", "<img id=t src=a.png>", "display", "inline-block"},
};

INSTANTIATE_TEST_SUITE_P(Images, ComputedValue, ::testing::ValuesIn(kImageAttributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image with both sizes given can't change the layout once it arrives, so its load asks for a
// redraw alone. The rest of the test calls the wrapping function directly, with a measure that
// counts one unit a byte.
TEST(ImageLoading, LoadsWithRedrawOnlyWhenBothSizesAreGiven) {
  TImageHost host;
  auto doc = Load(host, "", "<img src=a.png><img src=b.png width=10 height=10>");
  EXPECT_EQ(host.Loads, (std::vector<std::string>{"a.png", "b.png redraw"}));
  int32_t lines = 0;
  const auto measure = [](const std::string& t) { return static_cast<float>(t.size()); };
  // The two spaces shrink to one, which makes "ab cd" exactly 5 wide, and a line as wide as the
  // limit still fits. Adding " ef" would make 8, so that word moves down.
  EXPECT_EQ(WrapAltText("ab  cd ef", 5, measure, lines), "ab cd\nef");
  EXPECT_EQ(lines, 2);
  // A word wider than the limit isn't split: the 8 bytes stay together on a line of their own and
  // stick out.
  EXPECT_EQ(WrapAltText("abcdefgh x", 5, measure, lines), "abcdefgh\nx");
}

}  // namespace

namespace {

struct TClickHost : TFixedContainer {
  // Returns false, and with that answer the controls below still carry out their own action. The
  // "?" marks a clicked element without an id.
  bool OnElementClick(TOrlixElement* e) override {
    Clicks.push_back(e->GetAttr("id", "?"));
    return false;
  }
  std::vector<std::string> Clicks;
};

// As in the fixture above, the host is declared before the document so that it outlives it.
class FormControls : public ::testing::Test {
 protected:
  // The sheet colours a span right after a checked input, which makes the checked state visible in
  // the style of another element.
  void LoadPage(const std::string& body) { Doc = Load(Host, "input:checked + span { color: red }", body); }
  // Serves radio buttons as well, as they share the check box's class. It gives null for a missing
  // id or another kind of element, so assert first where that could happen.
  TOrlixElCheckbox* Box(const std::string& id) { return dynamic_cast<TOrlixElCheckbox*>(Doc->FindById(id)); }
  // The id must exist in the page, as the result of the lookup is used unchecked.
  void Click(const std::string& id) { Doc->FindById(id)->OnClick(); }

  TClickHost Host;
  std::unique_ptr<TOrlixDocument> Doc;
};

TEST_F(FormControls, CheckBoxToggleMatchesCheckedAndSkipsDisabled) {
  LoadPage("<input id=c type=checkbox><span id=s>x</span><input id=d type=CHECKBOX checked disabled>");
  ASSERT_NE(Box("c"), nullptr);
  EXPECT_FALSE(Box("c")->IsChecked());
  Click("c");
  EXPECT_TRUE(Box("c")->IsChecked());
  EXPECT_EQ(CssOf(*Doc, "s").Color.R, 255);  // :checked is matched after the restyle
  Click("c");
  EXPECT_FALSE(Box("c")->IsChecked());
  // Unchecking has to restyle the neighbour too: the rule no longer matches, so the red goes.
  EXPECT_EQ(CssOf(*Doc, "s").Color.R, 0);
  Click("d");
  // It was checked from the start, and the click on a disabled box must leave it so.
  EXPECT_TRUE(Box("d")->IsChecked());
  TOrlixSize size;
  Box("c")->GetContentSize(size, 500);
  EXPECT_FLOAT_EQ(size.Width, 16);
  EXPECT_EQ(Box("d")->GetDebugName(), "input type=\"checkbox\" checked");
}

TEST_F(FormControls, RadioGroupsByNameWithinTheirForm) {
  LoadPage(
      "<form><input id=a type=radio name=g checked><input id=b type=radio name=g><input id=n type=radio>"
      "<form><input id=inner type=radio name=g checked></form></form>"
      "<input id=out type=radio name=g checked>");
  Click("b");
  // Checking one button clears the other of the same name in the form. The group is found by name
  // and form together, which is why the button outside keeps its mark.
  EXPECT_FALSE(Box("a")->IsChecked());
  EXPECT_TRUE(Box("b")->IsChecked());
  EXPECT_TRUE(Box("out")->IsChecked());  // outside the form: another group
  Click("b");
  EXPECT_TRUE(Box("b")->IsChecked());  // a click never unchecks a radio button
  Click("n");
  EXPECT_TRUE(Box("n")->IsChecked());  // no name: alone
  EXPECT_TRUE(Box("b")->IsChecked());
}

// The two labels find their control in different ways: the first by containing it, the second
// through its for attribute, with the control elsewhere in the page.
TEST_F(FormControls, LabelsActOnceOnTheirControl) {
  LoadPage(
      "<label id=l1><input id=c type=checkbox> text</label><label id=l2 for=r>r</label>"
      "<input id=r type=radio name=x>");
  Click("l1");
  EXPECT_TRUE(Box("c")->IsChecked());
  Click("c");  // the click bubbles through the label, which must not toggle it back
  EXPECT_FALSE(Box("c")->IsChecked());
  Click("l2");
  EXPECT_TRUE(Box("r")->IsChecked());
  // The flag lives outside the fixture, so if a click left it set, the value would carry over into
  // later clicks and later tests.
  EXPECT_FALSE(ControlClickInProgress);
}

TEST_F(FormControls, ButtonsLabelsAndDisabledClicks) {
  LoadPage(
      "<button id=b>  Go  </button><button id=d disabled>No</button><input id=s type=submit>"
      "<input id=r type=reset><input id=v type=button value=''><input id=e type=button>");
  // The cast isn't checked, so each id passed in must belong to a button; the input types submit,
  // reset and button share that class with the button element.
  auto label = [&](const std::string& id) { return dynamic_cast<TOrlixElButton*>(Doc->FindById(id))->GetLabel(); };
  // The spaces around the text are dropped. The inputs below have no text of their own and fall
  // back to a label chosen by their type.
  EXPECT_EQ(label("b"), "Go");
  EXPECT_EQ(label("s"), "Submit");
  EXPECT_EQ(label("r"), "Reset");
  EXPECT_EQ(label("v"), "Button");  // an empty value is an empty text
  EXPECT_EQ(label("e"), "Button");
  Host.Clicks.clear();
  Click("d");
  // A disabled button doesn't even report the click to the host.
  EXPECT_TRUE(Host.Clicks.empty());
  Click("b");
  // Compares the first report alone, so reports for other elements may follow it.
  EXPECT_EQ(Host.Clicks.front(), "b");
  EXPECT_TRUE(Doc->FindById("b")->IsReplaced());
}

}  // namespace

namespace {

struct TBarCase {
  const char* name;
  const char* html;
  float fraction;
  int green;  // the bar colour's green channel: 179 green, 196 yellow, 83 red; -1 indeterminate progress
};

class BarControls : public ::testing::TestWithParam<TBarCase> {};

// Progress bars and meters share the table, and the element's real class decides which checks run.
// For a progress bar the green field matters by its sign alone: below zero, GetFraction must
// return false and the fraction isn't compared. The early return keeps it away from the meter
// checks.
TEST_P(BarControls, FractionAndColour) {
  TFixedContainer host;
  auto doc = Load(host, "", GetParam().html);
  const TOrlixElement* e = doc->FindById("b");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->IsReplaced());
  if (const auto* p = dynamic_cast<const TOrlixElProgress*>(e)) {
    float f = 0;
    EXPECT_EQ(p->GetFraction(f), GetParam().green >= 0);
    if (GetParam().green >= 0) {
      EXPECT_FLOAT_EQ(f, GetParam().fraction);
    }
    return;
  }
  const auto* m = dynamic_cast<const TOrlixElMeter*>(e);
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->GetFraction(), GetParam().fraction);
  EXPECT_EQ(m->GetBarColor().G, GetParam().green);
}

// A value above max isn't held back: 5 of 2 gives 2.5. A max of 0 counts as 1, so 0.5 stays 0.5.
// With the optimum at 0.1, below low, the low range is the good one: 0.2 is green, 0.5 in the
// middle yellow, and 0.9 beyond high red. Without an optimum the middle of the range is best, so
// 0.9 is one step off and yellow.
const TBarCase kBarCases[] = {
    {"ProgressIndeterminate", "<progress id=b></progress>", 0, -1},
    {"ProgressFull", "<progress id=b value=5 max=2></progress>", 2.5f, 0},
    {"ProgressMaxZero", "<progress id=b value=0.5 max=0></progress>", 0.5f, 0},
    {"MeterRed", "<meter id=b value=0.9 low=0.3 high=0.7 optimum=0.1></meter>", 0.9f, 83},
    {"MeterYellow", "<meter id=b value=0.5 low=0.3 high=0.7 optimum=0.1></meter>", 0.5f, 196},
    {"MeterGreen", "<meter id=b value=0.2 low=0.3 high=0.7 optimum=0.1></meter>", 0.2f, 179},
    {"MeterDefaultOptimum", "<meter id=b value=0.9 low=0.3 high=0.7></meter>", 0.9f, 196},
    {"MeterNoSign", "<meter id=b min=-10 max=10 value=5></meter>", 0.5f, 179},
};

INSTANTIATE_TEST_SUITE_P(Cases, BarControls, ::testing::ValuesIn(kBarCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Slider, StepsKeysAndPointer) {
  TFixedContainer host;
  auto doc = Load(host, "",
                  "<input id=a type=range min=0 max=10 step=3 value=10><input id=b type=range max=10 step=3 value=4.5>"
                  "<input id=c type=range max=10 step=3 value=7.5><input id=d type=range max=50 step=ANY>"
                  "<input id=e type=range step=7 value=0>");
  // Reads the element afresh on each call, and the id must be that of a range input, as the cast
  // isn't checked.
  auto range = [&](const char* id) { return dynamic_cast<TOrlixElRange*>(doc->FindById(id)); };
  // The steps from 0 are 0, 3, 6 and 9. The value 10 is within max but not on a step, so it drops
  // to 9.
  EXPECT_FLOAT_EQ(range("a")->Value, 9);
  EXPECT_FLOAT_EQ(range("b")->Value, 6);  // a tie rounds to the even step
  // 7.5 / 3 is 2.5, which rounds down to the even 2, while 4.5 / 3 = 1.5 above rounds up to 2.
  // Both end at 6.
  EXPECT_FLOAT_EQ(range("c")->Value, 6);
  // No value is given, so the slider starts in the middle of 0 to 50. With step=ANY nothing is
  // rounded, and the key press below moves it by 0.5.
  EXPECT_FLOAT_EQ(range("d")->Value, 25);
  EXPECT_TRUE(range("d")->OnKeyDown(39, 0));
  EXPECT_FLOAT_EQ(range("d")->Value, 25.5f);
  EXPECT_TRUE(range("e")->OnKeyDown(33, 0));  // page up: +10, on the step 7
  // 0 + 10 isn't a multiple of 7; the nearest is 7, as 10 / 7 is about 1.4.
  EXPECT_FLOAT_EQ(range("e")->Value, 7);
  // A key the slider has no use for returns false and leaves the value alone.
  EXPECT_FALSE(range("e")->OnKeyDown(65, 0));
  range("e")->SetFromX(2, 160, 16);
  EXPECT_FLOAT_EQ(range("e")->Value, 0);
  range("e")->SetFromX(159, 160, 16);
  // The pointer at the right end asks for 100, and the highest multiple of 7 not above it is 14 *
  // 7 = 98.
  EXPECT_FLOAT_EQ(range("e")->Value, 98);  // the last step within 100
  EXPECT_TRUE(range("e")->IsFocusable());
}

}  // namespace

namespace {

TEST(PaintedBackground, TheBodysBackgroundGoesToTheRoot) {
  TFixedContainer host;
  auto doc = Load(host, "body{background:red} p{background:blue}", "<p id=p>x</p>");
  const auto* root = dynamic_cast<const TOrlixHtmlTag*>(doc->GetRoot());
  ASSERT_NE(root, nullptr);
  // Index 1 is the body, because the parser puts the head before it.
  const auto* body = dynamic_cast<const TOrlixHtmlTag*>(root->GetChildren()[1]);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(root->GetBackground(false), nullptr);
  EXPECT_EQ(root->GetBackground(false)->Color.R, 255);
  // Null here is the other half of the hand-over: the body must stop painting what the root now
  // paints, or a half-transparent colour would be drawn twice.
  EXPECT_EQ(body->GetBackground(false), nullptr);
  EXPECT_EQ(dynamic_cast<const TOrlixHtmlTag*>(doc->FindById("p"))->GetBackground(false)->Color.B, 255);
  // When the html element has a background of its own, nothing is handed over: the root keeps lime
  // and the body keeps red.
  auto both = Load(host, "html{background:lime} body{background:red}", "");
  const auto* r2 = dynamic_cast<const TOrlixHtmlTag*>(both->GetRoot());
  EXPECT_EQ(r2->GetBackground(false)->Color.G, 255);
  EXPECT_EQ(dynamic_cast<const TOrlixHtmlTag*>(r2->GetChildren()[1])->GetBackground(false)->Color.R, 255);
  auto none = Load(host, "", "");
  // With neither of them declared, the root answers null, so callers have to check before they use
  // the result.
  EXPECT_EQ(dynamic_cast<const TOrlixHtmlTag*>(none->GetRoot())->GetBackground(false), nullptr);
}

}  // namespace
