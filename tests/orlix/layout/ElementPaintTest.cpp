// What the elements paint for their boxes: backgrounds (and the body's background on the root),
// borders of split inline boxes, outlines, text decorations, list markers and the selection. The
// page is painted on a canvas that records each drawing call as a line, so the expectations read
// as the calls.
#include <algorithm>
#include <cstdio>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/dom/Orlix.ElText.h"

using namespace layouttest;

namespace {

struct TPainted {
  TRecordingHost Host;
  std::unique_ptr<TOrlixDocument> Doc;
  TPainted(const std::string& body, float width = 400) {
    Host.AddImageOfSize("16x16", 16, 16);
    Host.AddImageOfSize("10x12", 10, 12);
    Doc = TOrlixDocument::CreateFromString(
        "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>", &Host, "",
        "");
    Doc->Render(width);
    Paint();
  }
  void Paint(const TOrlixPosition& band = TOrlixPosition::Make(0, 0, 400, 300)) {
    Host.Record.Clear();
    Doc->Draw(Host.Record, 0, 0, band);
  }
};

// The ends of a line call.
struct TLine {
  float X1 = -1, Y1 = -1, X2 = -1, Y2 = -1;
};

// The line calls, in order.
std::vector<TLine> Lines(const TPainted& p) {
  std::vector<TLine> out;
  for (const auto& l : p.Host.Record.Lines()) {
    TLine line;
    if (std::sscanf(l.c_str(), "line %g,%g - %g,%g", &line.X1, &line.Y1, &line.X2, &line.Y2) == 4) out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(OrlixElementPaint, BodyBackgroundIsPaintedByTheRootOverTheVisibleArea) {
  TPainted p("<div style='height:10px'></div>");
  EXPECT_EQ(p.Host.Calls(), "");
  TPainted q("<style>body{background:#00ff00}</style><div style='height:10px'></div>");
  EXPECT_EQ(q.Host.Calls(), "fill-rect 0,0 400x300 #00ff00ff");
  TPainted r("<style>html{background:#0000ff} body{background:#00ff00}</style><div style='height:10px'></div>");
  EXPECT_EQ(r.Host.Calls(), "fill-rect 0,0 400x300 #0000ffff | fill-rect 0,0 400x10 #00ff00ff");
}

TEST(OrlixElementPaint, SplitInlineBoxHasItsLeftEdgeFirstAndItsRightEdgeLast) {
  TPainted p(
      "<div style='width:80px'><span style='border-left:2px solid red;border-right:3px solid blue;"
      "background:#123456'>aaaa bbbb cccc</span></div>");
  // Each fragment's background, then its own edge: the 2 px left one on the first line, the 3 px
  // right one on the last.
  EXPECT_EQ(p.Host.Calls({"fill", "borders"}),
            "fill-rect 0,0 74x20 #123456ff | fill-rect 0,0 2x20 #ff0000ff | fill-rect 0,20 35x20 #123456ff | "
            "fill-rect 32,20 3x20 #0000ffff");
}

TEST(OrlixElementPaint, OutlineGrowsTheBorderBoxAndNeedsAWidth) {
  struct TCase {
    const char* Style;
    const char* Expected;
  } cases[] = {
      // A solid square frame is its four sides' rectangles, around the box -2,-2 14x14.
      {"outline:2px solid red",
       "fill-rect -2,-2 14x2 #ff0000ff | fill-rect -2,10 14x2 #ff0000ff | fill-rect -2,0 2x10 #ff0000ff | "
       "fill-rect 10,0 2x10 #ff0000ff"},
      {"outline:0 solid red", ""},
      {"outline:3px none red", ""},
      {"border:1px solid;outline:1px dotted",
       "fill-rect 0,0 12x1 #000000ff | fill-rect 0,11 12x1 #000000ff | fill-rect 0,1 1x10 #000000ff | "
       "fill-rect 11,1 1x10 #000000ff | borders -1,-1 14x14 top 1/2/#000000ff right 1/2/#000000ff "
       "bottom 1/2/#000000ff left 1/2/#000000ff"},
  };
  for (const TCase& c : cases) {
    TPainted p(std::string("<div style='width:10px;height:10px;") + c.Style + "'></div>");
    // The single-border case draws its own border first, then the outline.
    EXPECT_EQ(p.Host.Calls(), c.Expected) << c.Style;
  }
}

TEST(OrlixElementPaint, UnderlineOfALinkStopsAtItsImage) {
  TPainted p("<a href='x'>aa<img src='#16x16'>bb</a>");
  const std::vector<TLine> lines = Lines(p);
  ASSERT_EQ(lines.size(), 2u);
  // Both runs at the same height: "aa" ends where the image starts, "bb" starts after it.
  EXPECT_EQ(lines[0].X1, 0);
  EXPECT_EQ(lines[0].X2, 16);
  EXPECT_EQ(lines[1].X1, 32);
  EXPECT_EQ(lines[1].X2, 48);
  EXPECT_EQ(lines[0].Y1, lines[1].Y1);
  EXPECT_EQ(lines[0].Y2, lines[1].Y2);
  EXPECT_EQ(p.Host.Calls({"image"}), "image 16,0 16x16");
}

TEST(OrlixElementPaint, TextRunDrawsItsBlockParentsDecorationsButNotAnInlineParents) {
  TPainted p("<p style='margin:0;text-decoration:underline line-through'>ab</p>");
  EXPECT_EQ(p.Host.Calls({"text"}), "text \"ab\" 0,0 16x20 #000000ff");
  // Underline at ascent + 2, line-through at ascent - x-height / 2: 1 px bands down from there,
  // drawn along their middles.
  EXPECT_EQ(p.Host.Calls({"line"}),
            "line 0,14.5 - 16,14.5 #000000ff width 1 style 4 | line 0,8.5 - 16,8.5 #000000ff width 1 style 4");
  TPainted q("<p style='margin:0'><span style='text-decoration:overline'>ab</span></p>");
  EXPECT_EQ(q.Host.Calls({"line"}), "line 0,0.5 - 16,0.5 #000000ff width 1 style 4");  // once, by the span
}

// Painting a band of a long page skips the subtrees outside it, yet draws everything that reaches
// into the band from elsewhere, such as an absolute box far below its parent's box.
TEST(OrlixElementPaint, PaintingABandSkipsSubtreesOutsideIt) {
  std::string body =
      "<div style='position:relative;height:0'><span style='position:absolute;top:900px'>far</span></div>";
  for (int i = 0; i < 60; ++i) body += "<p style='margin:0'>p" + std::to_string(i) + "</p>";
  TPainted p(body);
  auto texts = [&](float top, float height) {
    p.Paint(TOrlixPosition::Make(0, top, 400, height));
    std::vector<std::string> out;
    for (const auto& l : p.Host.Record.Lines()) {
      if (l.rfind("text \"", 0) == 0) out.push_back(l.substr(6, l.find('"', 6) - 6));
    }
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const char* s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  const auto band = texts(600, 40);  // p30 and p31
  EXPECT_TRUE(has(band, "p30") && has(band, "p31"));
  EXPECT_FALSE(has(band, "p0") || has(band, "p10") || has(band, "p50"));
  EXPECT_LT(band.size(), 12u);
  EXPECT_TRUE(has(texts(890, 30), "far"));
  EXPECT_FALSE(has(band, "far"));
  // The whole page draws every run.
  EXPECT_EQ(texts(0, 2000).size(), 61u);
}

TEST(OrlixElementPaint, SelectedTextIsHighlightedUnderTheRun) {
  TPainted p("<p style='margin:0'><span id=s>abcd</span></p>");
  TOrlixElement* run = p.Doc->FindById("s")->GetChildren()[0];
  p.Doc->GetSelection().SelectAll();
  p.Paint();
  EXPECT_EQ(p.Host.Calls(), "fill-rect 0,0 32x20 #3399ff66 | text \"abcd\" 0,0 32x20 #000000ff");
  p.Doc->GetSelection().BeginAt(run, 1);
  p.Doc->GetSelection().ExtendTo(run, 3);
  p.Paint();
  EXPECT_EQ(p.Host.Calls(), "fill-rect 8,0 16x20 #3399ff66 | text \"abcd\" 0,0 32x20 #000000ff");
}

struct TMarkerCase {
  const char* Name;
  const char* Body;
  const char* Expected;  // every call but the items' own texts
};

class OrlixListMarker : public ::testing::TestWithParam<TMarkerCase> {};

TEST_P(OrlixListMarker, DrawsTheMarkerOfItsStyle) {
  TPainted p(GetParam().Body);
  // Every call but the items' own texts.
  std::string got;
  for (const auto& l : p.Host.Record.Lines()) {
    if (l.rfind("text \"a\"", 0) != 0 && l.rfind("text \"b\"", 0) != 0) got += (got.empty() ? "" : " | ") + l;
  }
  EXPECT_EQ(got, GetParam().Expected);
}

// ul/ol: padding 40, margin-top 16. Bullets: f/3 square at y = top + line/2 - f/6, outside moved
// left by f. Numbers: right edge one space (8 px) left of the content, top at the first baseline
// (16 below the line's top with these metrics) minus the ascent (12).
INSTANTIATE_TEST_SUITE_P(
    Styles, OrlixListMarker,
    ::testing::Values(TMarkerCase{"None", "<ul style='list-style:none'><li>a</li></ul>", ""},
                      TMarkerCase{"Disc", "<ul><li>a</li></ul>", "fill-ellipse 24,23.3333 5.33333x5.33333 #000000ff"},
                      TMarkerCase{"CircleInside", "<ul style='list-style:circle inside'><li>a</li></ul>",
                                  "stroke-ellipse 40.5,23.8333 4.33333x4.33333 #000000ff width 1"},
                      TMarkerCase{"Square", "<ul style='list-style:square'><li>a</li></ul>",
                                  "fill-rect 24,23.3333 5.33333x5.33333 #000000ff"},
                      TMarkerCase{"Decimal", "<ol><li>a</li><li>b</li></ol>",
                                  "text \"1.\" 16,20 16x20 #000000ff | text \"2.\" 16,40 16x20 #000000ff"},
                      TMarkerCase{"Roman", "<ol style='list-style-type:upper-roman' start=3><li>a</li></ol>",
                                  "text \"III.\" 0,20 32x20 #000000ff"},
                      // Letters continue past z as Chromium numbers them (27 is "aa").
                      TMarkerCase{"LowerAlpha", "<ol style='list-style-type:lower-alpha' start=27><li>a</li></ol>",
                                  "text \"aa.\" 8,20 24x20 #000000ff"},
                      TMarkerCase{"UpperAlpha", "<ol style='list-style-type:upper-alpha'><li>a</li><li>b</li></ol>",
                                  "text \"A.\" 16,20 16x20 #000000ff | text \"B.\" 16,40 16x20 #000000ff"},
                      TMarkerCase{"LeadingZero", "<ol style='list-style-type:decimal-leading-zero'><li>a</li></ol>",
                                  "text \"01.\" 8,20 24x20 #000000ff"},
                      TMarkerCase{"RomanPastItsRange",
                                  "<ol style='list-style-type:upper-roman' start=4000><li>a</li></ol>",
                                  "text \"4000.\" -8,20 40x20 #000000ff"},
                      TMarkerCase{"Image", "<ul style='list-style-image:url(#10x12)'><li>a</li></ul>",
                                  "image 19.3333,23.3333 10x12"}),
    TCaseName());
