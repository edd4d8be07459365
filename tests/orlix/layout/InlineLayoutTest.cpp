// Inline formatting on the fixed-metrics container: every character is 8 px wide, and the 16 px
// font is 20 px high with ascent 12, descent 4 and x-height 8. Each case lays a small page out and
// compares the lines of one block, item by item, with exact positions:
//   "L<top>h<height>:" starts a line; a word shows as its text, a white-space run as one "_" per
//   8 px of width, a line break as "br", an atomic inline as "#id"; each with "@x,y" of its content box.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderInlineContext.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

std::string InlineNum(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

std::string InlineRect(const TOrlixPosition& p) {
  return InlineNum(p.X) + "," + InlineNum(p.Y) + "," + InlineNum(p.Width) + "," + InlineNum(p.Height);
}

class TLaidOut {
 public:
  TLaidOut(const std::string& body, float width, const std::string& doctype = "<!DOCTYPE html>") {
    const std::string html =
        doctype + "<html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>";
    Doc = TOrlixDocument::CreateFromString(html, &Container, "", "");
    Tree = std::make_unique<TOrlixRenderTree>(Doc.get());
    Tree->Render(width);
  }

  TOrlixRenderItem* Find(const std::string& id) const { return FindIn(Tree->GetRoot(), Doc->FindById(id)); }

  TOrlixRenderInlineContext* Context(const std::string& id) const {
    return dynamic_cast<TOrlixRenderInlineContext*>(Find(id));
  }

  std::string Lines(const std::string& id) const {
    const TOrlixRenderInlineContext* ctx = Context(id);
    if (!ctx) return "no inline context";
    std::string out;
    for (const auto& line : ctx->GetLines()) {
      if (!out.empty()) out += " ";
      out += "L" + InlineNum(line->GetTop()) + "h" + InlineNum(line->Height) + ":";
      for (const TOrlixRenderItem* item : line->GetPlaced()) {
        const TOrlixElement* e = item->Element;
        std::string name;
        if (e->IsLineBreak() && !e->IsText())
          name = "br";
        else if (e->IsSpace())
          name = e->IsLineBreak() ? "br" : std::string(static_cast<size_t>(item->Pos.Width / 8), '_');
        else if (e->IsText())
          name = e->GetText();
        else
          name = "#" + e->GetAttr("id", "");
        out += " " + name + "@" + InlineNum(item->Pos.X) + "," + InlineNum(item->Pos.Y);
      }
    }
    return out;
  }

  std::string Fragments(const std::string& id) const {
    const TOrlixRenderItem* r = Find(id);
    if (!r) return "no box";
    std::vector<TOrlixPosition> boxes;
    r->GetBoxes(boxes);
    std::string out;
    for (const TOrlixPosition& b : boxes) out += (out.empty() ? "" : " ") + InlineRect(b);
    return out;
  }

  layouttest::TFixedMetricsContainer Container;
  std::unique_ptr<TOrlixDocument> Doc;
  std::unique_ptr<TOrlixRenderTree> Tree;

 private:
  static TOrlixRenderItem* FindIn(TOrlixRenderItem* item, const TOrlixElement* e) {
    if (!item || !e) return nullptr;
    if (item->Element == e) return item;
    for (auto& c : item->Children) {
      if (TOrlixRenderItem* r = FindIn(c.get(), e)) return r;
    }
    return nullptr;
  }
};

struct TInlineLineCase {
  const char* Name;
  const char* Body;  // the block under test has id "c"
  float Width;
  const char* Expected;
};

class InlineLinesTest : public ::testing::TestWithParam<TInlineLineCase> {};

TEST_P(InlineLinesTest, ItemsLandWhereExpected) {
  const TInlineLineCase& c = GetParam();
  TLaidOut page(c.Body, c.Width);
  EXPECT_EQ(page.Lines("c"), c.Expected) << c.Body;
}

INSTANTIATE_TEST_SUITE_P(
    OrlixInline, InlineLinesTest,
    ::testing::Values(
        // Breaking and white space.
        TInlineLineCase{"wrapsBeforeTheWordThatOverflows", "<div id=c style='width:100px'>aaaa bbbb cccc dddd</div>",
                        400, "L0h20: aaaa@0,0 _@32,0 bbbb@40,0 L20h20: cccc@0,20 _@32,20 dddd@40,20"},
        // 0.5 px of tolerance: 8 px words in 23.5 and 23.4 px
        TInlineLineCase{"halfPixelTolerance", "<div id=c style='width:23.5px'>a b c</div>", 400,
                        "L0h20: a@0,0 _@8,0 b@16,0 L20h20: c@0,20"},
        TInlineLineCase{"noHalfPixelMore", "<div id=c style='width:23.4px'>a b c</div>", 400,
                        "L0h20: a@0,0 L20h20: b@0,20 L40h20: c@0,40"},
        TInlineLineCase{"collapsesSpaces", "<div id=c>  aa   <span> bb</span> </div>", 400,
                        "L0h20: aa@0,0 _@16,0 bb@24,0"},
        TInlineLineCase{"preKeepsSpacesAndNewlines", "<div id=c style='white-space:pre'>aa   bb\ncc</div>", 400,
                        "L0h20: aa@0,0 ___@16,0 bb@40,0 L20h20: cc@0,20"},
        TInlineLineCase{"nowrapOverflows", "<div id=c style='width:50px;white-space:nowrap'>aaaa bbbb cccc</div>", 400,
                        "L0h20: aaaa@0,0 _@32,0 bbbb@40,0 _@72,0 cccc@80,0"},
        TInlineLineCase{"preWrapSpacesHang",
                        "<div id=c style='width:80px;white-space:pre-wrap'>aaaa bbbb    cccc</div>", 400,
                        "L0h20: aaaa@0,0 _@32,0 bbbb@40,0 ____@72,0 L20h20: cccc@0,20"},
        TInlineLineCase{"preLineCollapsesButBreaks", "<div id=c style='white-space:pre-line'>aa   bb\ncc</div>", 400,
                        "L0h20: aa@0,0 _@16,0 bb@24,0 L20h20: cc@0,20"},
        TInlineLineCase{"lineBreak", "<div id=c>aa<br>  bb</div>", 400, "L0h20: aa@0,0 L20h20: bb@0,20"},
        TInlineLineCase{"onlyALineBreak", "<div id=c><br></div>", 400, "L0h20: br@0,0"},
        // the closing space does not fit and starts a line of its own, which it leaves empty: that
        // line goes
        TInlineLineCase{"emptyLastLineGoes", "<div id=c style='width:32px'>aaaa </div>", 400, "L0h20: aaaa@0,0"},
        // two Hangul syllables in two text runs are one word: they move to the next line together
        TInlineLineCase{"hangulRunMovesAsAWhole", "<div id=c style='width:36px'>aa \xED\x95\x9C\xEA\xB5\xAD</div>", 400,
                        "L0h20: aa@0,0 L20h20: \xED\x95\x9C@0,20 \xEA\xB5\xAD@8,20"},
        // ...unless a wbr element stands between them
        TInlineLineCase{"wbrAllowsABreak", "<div id=c style='width:36px'>aa \xED\x95\x9C<wbr>\xEA\xB5\xAD</div>", 400,
                        "L0h20: aa@0,0 _@16,0 \xED\x95\x9C@24,0 L20h20: \xEA\xB5\xAD@0,20"},
        TInlineLineCase{"longWordOverflowsAlone", "<div id=c style='width:20px'>aaaa bb</div>", 400,
                        "L0h20: aaaa@0,0 L20h20: bb@0,20"},
        // Alignment and justification.
        TInlineLineCase{"right", "<div id=c style='width:100px;text-align:right'>aa bb</div>", 400,
                        "L0h20: aa@60,0 _@76,0 bb@84,0"},
        TInlineLineCase{"center", "<div id=c style='width:100px;text-align:center'>aa bb</div>", 400,
                        "L0h20: aa@30,0 _@46,0 bb@54,0"},
        // 88 px used of 100: 12 px spread over four gaps, the last word ends at the right edge
        TInlineLineCase{"justify", "<div id=c style='width:100px;text-align:justify'>aaa bbb ccc dd ee</div>", 400,
                        "L0h20: aaa@0,0 _@27,0 bbb@38,0 _@65,0 ccc@76,0 L20h20: dd@0,20 _@16,20 ee@24,20"},
        // 6 px over four gaps: whole pixels 1, 3, 4, then the end
        TInlineLineCase{"justifyWholePixels", "<div id=c style='width:94px;text-align:justify'>aaa bbb ccc d</div>",
                        400, "L0h20: aaa@0,0 _@25,0 bbb@35,0 _@60,0 ccc@70,0 L20h20: d@0,20"},
        TInlineLineCase{"justifyTooLooseStaysLeft",
                        "<div id=c style='width:100px;text-align:justify'>aaa bbb c ddddddddd</div>", 400,
                        "L0h20: aaa@0,0 _@24,0 bbb@32,0 _@56,0 c@64,0 L20h20: ddddddddd@0,20"},
        TInlineLineCase{"noJustifyBeforeABreak",
                        "<div id=c style='width:94px;text-align:justify'>aaa bbb ccc<br>d</div>", 400,
                        "L0h20: aaa@0,0 _@24,0 bbb@32,0 _@56,0 ccc@64,0 L20h20: d@0,20"},
        // Indents.
        TInlineLineCase{"textIndent", "<div id=c style='width:100px;text-indent:20px'>aaaa bbbb cccc</div>", 400,
                        "L0h20: aaaa@20,0 _@52,0 bbbb@60,0 L20h20: cccc@0,20"},
        TInlineLineCase{"textIndentPercent", "<div id=c style='width:200px;text-indent:10%'>aa</div>", 400,
                        "L0h20: aa@20,0"},
        TInlineLineCase{"insideListMarker",
                        "<div id=c style='display:list-item;list-style-position:inside;list-style-type:disc'>aa</div>",
                        400, "L0h20: aa@16,0"},
        // Floats.
        TInlineLineCase{
            "leftFloatShortensLines",
            "<div id=c style='width:100px'><div style='float:left;width:40px;height:30px'></div>aaaa bbbb cccc "
            "dddd</div>",
            400, "L0h20: aaaa@40,0 L20h20: bbbb@40,20 L40h20: cccc@0,40 _@32,40 dddd@40,40"},
        TInlineLineCase{
            "rightFloatShortensLines",
            "<div id=c style='width:100px'><div style='float:right;width:40px;height:20px'></div>aaaa bbbb</div>", 400,
            "L0h20: aaaa@0,0 L20h20: bbbb@0,20"},
        TInlineLineCase{"floatInTheMiddleOfALine",
                        "<div id=c style='width:100px'>aaaa <div style='float:left;width:40px;height:30px'></div>bbbb "
                        "cccc</div>",
                        400, "L0h20: aaaa@40,0 L20h20: bbbb@40,20 L40h20: cccc@0,40"},
        // after a line break the float goes below the broken line
        TInlineLineCase{
            "floatAfterABreakGoesBelowTheLine",
            "<div id=c style='width:100px'>aa<br><div style='float:left;width:40px;height:30px'></div>bb</div>", 400,
            "L0h20: aa@0,0 L20h20: bb@40,20"},
        TInlineLineCase{"wordTooWideBesideAFloatMovesBelow",
                        "<div id=c style='width:100px'><div style='float:left;width:60px;height:30px'></div>aaaaaa "
                        "bb</div>",
                        400, "L30h20: aaaaaa@0,30 _@48,30 bb@56,30"},
        TInlineLineCase{"clearingBreakStartsBelowTheFloat",
                        "<div id=c style='width:100px'><div style='float:left;width:40px;height:30px'></div>aa<br "
                        "clear=all>bb</div>",
                        400, "L0h20: aa@40,0 L30h20: br@0,46 bb@0,30"},
        // a line that starts by clearing left floats only shifts beside a left float met on it
        TInlineLineCase{
            "clearingLineShiftsBesideALaterFloat",
            "<div id=c style='width:200px'>aa<br clear=left>bb <div style='float:left;width:40px;height:30px'>"
            "</div>cc</div>",
            400, "L0h20: aa@0,0 L20h20: br@40,36 bb@40,20 _@56,20 cc@64,20"},
        // Atomic inlines.
        TInlineLineCase{"inlineBlockShrinksToItsContent",
                        "<div id=c style='width:100px'>aa <span id=ib style='display:inline-block'>bb cc</span></div>",
                        400, "L0h20: aa@0,0 _@16,0 #ib@24,0"}),
    layouttest::TCaseName());

// A line of text alone is placed by a shorter path than a line holding an inline box; an empty
// inline box takes no room and changes nothing, so each page must come out the same with one put
// before its text and after it. (Not so on a justified line, whose gaps count the box's markers.)
TEST(OrlixInline, TextLinesLandAsWithAnEmptyInlineBoxOnThem) {
  struct TTextCase {
    const char* Style;
    const char* Text;
    const char* Doctype;
  };
  const TTextCase cases[] = {
      {"width:100px", "aaaa bbbb cccc dddd", "<!DOCTYPE html>"},
      {"width:100px;line-height:30px", "aa bb cccccccccc d", "<!DOCTYPE html>"},
      {"width:100px;text-align:right;text-indent:20px", "aa bb cc dd ee ff", "<!DOCTYPE html>"},
      {"width:100px;text-align:center;line-height:7px", "aa<br><br>bb", "<!DOCTYPE html>"},
      {"width:60px;white-space:pre-wrap", "aa  bb\ncc", "<!DOCTYPE html>"},
      {"display:table-cell;line-height:26px", "a b<br>c", ""},
  };
  for (const TTextCase& c : cases) {
    const std::string open = std::string("<p></p><div id=c style='") + c.Style + "'>";
    const std::string plain = TLaidOut(open + c.Text + "</div>", 400, c.Doctype).Lines("c");
    EXPECT_NE(plain, "") << c.Style;
    EXPECT_EQ(TLaidOut(open + "<span></span>" + c.Text + "</div>", 400, c.Doctype).Lines("c"), plain) << c.Style;
    EXPECT_EQ(TLaidOut(open + c.Text + "<span></span></div>", 400, c.Doctype).Lines("c"), plain) << c.Style;
  }
}

// Every vertical-align value on a 20 x 30 inline-block next to text (font box 16 px above the
// baseline and 4 below).
struct TAlignCase {
  const char* Name;
  const char* Align;
  const char* Expected;
};

class VerticalAlignTest : public ::testing::TestWithParam<TAlignCase> {};

TEST_P(VerticalAlignTest, AtomicInlineAndTextOnOneLine) {
  const TAlignCase& c = GetParam();
  const std::string body = std::string(
                               "<div id=c>aa<span id=b style='display:inline-block;width:20px;height:30px;"
                               "vertical-align:") +
                           c.Align + "'></span></div>";
  TLaidOut page(body, 400);
  EXPECT_EQ(page.Lines("c"), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(OrlixInline, VerticalAlignTest,
                         ::testing::Values(TAlignCase{"baseline", "baseline", "L0h34: aa@0,14 #b@16,0"},
                                           // three px lower, a quarter of the ascent
                                           TAlignCase{"sub", "sub", "L0h31: aa@0,11 #b@16,0"},
                                           TAlignCase{"super", "super", "L0h38.2: aa@0,18.2 #b@16,0"},
                                           TAlignCase{"top", "top", "L0h30: aa@0,0 #b@16,0"},
                                           TAlignCase{"textTop", "text-top", "L0h34: aa@0,0 #b@16,4"},
                                           TAlignCase{"middle", "middle", "L0h30: aa@0,3 #b@16,0"},
                                           TAlignCase{"bottom", "bottom", "L0h30: aa@0,10 #b@16,0"},
                                           TAlignCase{"textBottom", "text-bottom", "L0h30: aa@0,10 #b@16,0"}),
                         layouttest::TCaseName());

// An inline box aligned top or bottom holding text of two sizes (16 px and 32 px) beside a 60 px
// inline-block: its contents' highest point touches the line's top, respectively its lowest point
// the line's bottom.
TEST(OrlixInline, BoxAlignedTopOrBottomMovesItsContentsTogether) {
  for (const auto& [align, expected] :
       {std::pair<std::string, std::string>{"top", "L0h64: aa@0,44 bb@16,16 CC@32,0 #b@64,0"},
        {"bottom", "L0h64: aa@0,44 bb@16,40 CC@32,24 #b@64,0"}}) {
    const std::string body = "<div id=c>aa<span style='vertical-align:" + align +
                             "'>bb<span style='font-size:32px'>CC</span></span><span id=b "
                             "style='display:inline-block;width:20px;height:60px'></span></div>";
    EXPECT_EQ(TLaidOut(body, 400).Lines("c"), expected) << align;
  }
}

// An image keeps its own box on the line also when its display is inline.
TEST(OrlixInline, InlineImageSitsOnTheLineAsAWhole) {
  TLaidOut page("<div id=c>aa<img id=i src='20x30.png' style='display:inline'></div>", 400);
  EXPECT_EQ(page.Lines("c"), "L0h34: aa@0,14 #i@16,0");
  TLaidOut middle("<div id=c>aa<img id=i src='20x30.png' style='display:inline;vertical-align:middle'></div>", 400);
  EXPECT_EQ(middle.Lines("c"), "L0h30: aa@0,3 #i@16,0");
}

TEST(OrlixInline, ExplicitLineHeightAddsHalfLeadingAroundTheText) {
  TLaidOut page("<div id=c style='line-height:30px;width:40px'>aa bb cc</div>", 400);
  EXPECT_EQ(page.Lines("c"), "L0h30: aa@0,5 _@16,5 bb@24,5 L30h30: cc@0,35");
  EXPECT_FLOAT_EQ(page.Find("c")->Pos.Height, 60);
}

TEST(OrlixInline, EmptyAndWhiteSpaceOnlyBlocksHaveNoLines) {
  TLaidOut page("<div id=c style='height:7px'>   </div><div id=e></div>", 400);
  EXPECT_EQ(page.Lines("c"), "");
  EXPECT_FLOAT_EQ(page.Find("c")->Pos.Height, 7);
  EXPECT_FLOAT_EQ(page.Find("e")->Pos.Height, 0);
}

// Inline boxes split over lines: one fragment per line, edges only at the box's two ends.
struct TFragmentCase {
  const char* Name;
  const char* Body;
  const char* Box;
  const char* Expected;
};

class FragmentTest : public ::testing::TestWithParam<TFragmentCase> {};

TEST_P(FragmentTest, OneFragmentPerLine) {
  const TFragmentCase& c = GetParam();
  TLaidOut page(c.Body, 400);
  EXPECT_EQ(page.Fragments(c.Box), c.Expected) << page.Lines("c");
}

INSTANTIATE_TEST_SUITE_P(
    OrlixInline, FragmentTest,
    ::testing::Values(
        // 11 px of padding and border at the start of the first and the end of the last line
        TFragmentCase{"threeLines",
                      "<div id=c style='width:100px'><span id=s style='padding:10px;border:1px solid'>aaaa bbbb cccc "
                      "dddd eeee</span></div>",
                      "s", "0,-11,83,42 0,9,72,42 0,29,43,42"},
        // the last line's trailing space goes, and the end of the box moves left with it
        TFragmentCase{"trailingSpaceBeforeTheEnd", "<div id=c style='width:100px'><span id=s>aa </span></div>", "s",
                      "0,0,16,20"},
        TFragmentCase{"emptyBox", "<div id=c>aa<span id=s style='padding:0 5px'></span>bb</div>", "s", "16,0,10,20"},
        TFragmentCase{"nestedBoxesContinueOuterFirst",
                      "<div id=c style='width:40px'><span id=o><b id=s>aaaa bbbb</b></span></div>", "s",
                      "0,0,32,20 0,20,32,20"},
        TFragmentCase{"outerOfNested", "<div id=c style='width:40px'><span id=s><b>aaaa bbbb</b></span></div>", "s",
                      "0,0,32,20 0,20,32,20"},
        // the start falls at a line's end: no fragment on that line
        TFragmentCase{"startAtLineEnd", "<div id=c style='width:40px'>aaaa<span id=s> bbbb</span></div>", "s",
                      "0,20,32,20"},
        TFragmentCase{"relativeOffsetMovesTheStart",
                      "<div id=c style='width:100px'>aa <span id=s style='position:relative;left:5px;top:3px'>bb "
                      "cc</span></div>",
                      "s", "29,3,35,20"}),
    layouttest::TCaseName());

TEST(OrlixInline, QuirksModeCellsDropTheStrutFromLinesWithoutText) {
  const std::string body =
      "<p></p><div id=c style='display:table-cell'><span><span id=b "
      "style='display:inline-block;width:20px;height:50px'></span></span></div>";
  // The inline box's font reaches 4 px below the baseline, except in a quirks-mode cell. (The
  // empty block before the cell makes the body lay it out as a block.)
  EXPECT_EQ(TLaidOut(body, 400).Lines("c"), "L0h54: #b@0,0");
  EXPECT_EQ(TLaidOut(body, 400, "").Lines("c"), "L0h50: #b@0,0");
  // A line holding only a line break keeps the break's height there too.
  const std::string breaks = "<p></p><div id=c style='display:table-cell'>a<br><br>b</div>";
  EXPECT_EQ(TLaidOut(breaks, 400, "").Lines("c"), "L0h20: a@0,0 L20h20: L40h20: b@0,40");
}

TEST(OrlixInline, CellAlignmentMovesLinesAndFragmentsTogether) {
  TLaidOut page("<div id=c style='width:100px;vertical-align:bottom'>aa <span id=s>bb</span></div>", 400);
  TOrlixRenderInlineContext* ctx = page.Context("c");
  ASSERT_NE(ctx, nullptr);
  ctx->Pos.Height = 100;
  ctx->ApplyVerticalAlign();
  EXPECT_EQ(page.Lines("c"), "L80h20: aa@0,80 _@16,80 bb@24,80");
  EXPECT_EQ(page.Fragments("s"), "24,80,16,20");
}

TEST(OrlixInline, BaselinesOfAnInlineBlockComeFromItsLines) {
  TLaidOut page("<div id=c>x<span id=b style='display:inline-block;padding-top:5px'>aa<br>bb</span></div>", 400);
  const TOrlixRenderItem* b = page.Find("b");
  ASSERT_NE(b, nullptr);
  // lines of 20 px with the baseline 4 px above their bottom, below 5 px of padding
  EXPECT_FLOAT_EQ(b->GetFirstBaseline(), 21);
  EXPECT_FLOAT_EQ(b->GetLastBaseline(), 41);
  // the last baseline sits on the line's
  EXPECT_EQ(page.Lines("c"), "L0h45: x@0,25 #b@8,5");
}

}  // namespace
