// What the elements paint for their boxes: backgrounds (and the body's background on the root),
// borders of split inline boxes, outlines, text decorations, list markers and the selection. The
// container records each drawing call as a short text, so the expectations read as the calls.
#include <algorithm>
#include <cstdio>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/dom/Orlix.ElText.h"

using namespace layouttest;

namespace {

std::string Num(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
  return b;
}

std::string Rect(const TOrlixPosition& r) {
  return Num(r.X) + "," + Num(r.Y) + " " + Num(r.Width) + "x" + Num(r.Height);
}

class TPaintRecorder : public TFixedMetricsContainer {
 public:
  void DrawSolidColor(TOrlixCanvas&, const TOrlixPosition& box, const TOrlixCornerRadii&,
                      const TOrlixWebColor& c) override {
    Log.push_back("bg " + c.ToHex() + " " + Rect(box));
  }
  void DrawBorders(TOrlixCanvas&, const TOrlixBoxBorders& b, const TOrlixPosition& box, bool root) override {
    Log.push_back("border " + Rect(box) + " l" + Num(b.Left.Width) + " t" + Num(b.Top.Width) + " r" +
                  Num(b.Right.Width) + " b" + Num(b.Bottom.Width) + (root ? " root" : ""));
  }
  void DrawLine(TOrlixCanvas&, const TOrlixWebColor&, uint8_t, float x1, float y1, float x2, float y2, float) override {
    Log.push_back("line " + Num(x1) + "," + Num(y1) + "-" + Num(x2) + "," + Num(y2));
  }
  void DrawListMarker(TOrlixCanvas&, const TOrlixListMarker& m) override {
    Log.push_back("marker t" + std::to_string(m.ListStyleType) + " " + Rect(m.Box) + " i" + std::to_string(m.Index) +
                  (m.ImageUrl.empty() ? "" : " " + m.ImageUrl));
  }
  void DrawText(TOrlixCanvas&, const std::string& text, TOrlixFontObject*, const TOrlixWebColor&,
                const TOrlixPosition& box) override {
    Log.push_back("text " + text + " " + Rect(box));
  }
  void FillRect(TOrlixCanvas&, const TOrlixWebColor&, const TOrlixPosition& rect) override {
    Log.push_back("fill " + Rect(rect));
  }
  // The entries that start with the prefix, in order.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : Log) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }
  std::vector<std::string> Log;
};

struct TPainted {
  TPaintRecorder Host;
  TOrlixRecordingCanvas Canvas;
  std::unique_ptr<TOrlixDocument> Doc;
  TPainted(const std::string& body, float width = 400) {
    Doc = TOrlixDocument::CreateFromString(
        "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>", &Host, "",
        "");
    Doc->Render(width);
    Paint();
  }
  void Paint() {
    Host.Log.clear();
    Doc->Draw(Canvas, 0, 0, TOrlixPosition::Make(0, 0, 400, 300));
  }
  std::string Joined(const std::string& prefix) const {
    std::string s;
    for (const auto& l : Host.Only(prefix)) s += (s.empty() ? "" : " | ") + l;
    return s;
  }
};

}  // namespace

TEST(OrlixElementPaint, BodyBackgroundIsPaintedByTheRootOverTheVisibleArea) {
  TPainted p("<div style='height:10px'></div>");
  EXPECT_EQ(p.Joined("bg"), "");
  TPainted q("<style>body{background:#00ff00}</style><div style='height:10px'></div>");
  EXPECT_EQ(q.Joined("bg"), "bg 00FF00FF 0,0 400x300");
  TPainted r("<style>html{background:#0000ff} body{background:#00ff00}</style><div style='height:10px'></div>");
  EXPECT_EQ(r.Joined("bg"), "bg 0000FFFF 0,0 400x300 | bg 00FF00FF 0,0 400x10");
}

TEST(OrlixElementPaint, SplitInlineBoxHasItsLeftEdgeFirstAndItsRightEdgeLast) {
  TPainted p(
      "<div style='width:80px'><span style='border-left:2px solid red;border-right:3px solid blue;"
      "background:#123456'>aaaa bbbb cccc</span></div>");
  const auto borders = p.Host.Only("border");
  ASSERT_EQ(borders.size(), 2u);
  EXPECT_EQ(borders[0], "border 0,0 74x20 l2 t0 r0 b0");
  EXPECT_EQ(borders[1], "border 0,20 35x20 l0 t0 r3 b0");
  EXPECT_EQ(p.Joined("bg"), "bg 123456FF 0,0 74x20 | bg 123456FF 0,20 35x20");
}

TEST(OrlixElementPaint, OutlineGrowsTheBorderBoxAndNeedsAWidth) {
  struct TCase {
    const char* Style;
    const char* Expected;
  } cases[] = {
      {"outline:2px solid red", "border -2,-2 14x14 l2 t2 r2 b2"},
      {"outline:0 solid red", ""},
      {"outline:3px none red", ""},
      {"border:1px solid;outline:1px dotted", "border 0,0 12x12 l1 t1 r1 b1 | border -1,-1 14x14 l1 t1 r1 b1"},
  };
  for (const TCase& c : cases) {
    TPainted p(std::string("<div style='width:10px;height:10px;") + c.Style + "'></div>");
    std::string s = p.Joined("border");
    // The single-border case draws its own border first, then the outline.
    EXPECT_EQ(s, c.Expected) << c.Style;
  }
}

TEST(OrlixElementPaint, UnderlineOfALinkStopsAtItsImage) {
  TPainted p("<a href='x'>aa<img src='16x16.png'>bb</a>");
  const auto lines = p.Host.Only("line");
  ASSERT_EQ(lines.size(), 2u);
  // Both runs at the same height: "aa" ends where the image starts, "bb" starts after it.
  EXPECT_EQ(lines[0].substr(0, 7), "line 0,");
  EXPECT_NE(lines[0].find("-16,"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(0, 8), "line 32,");
  EXPECT_NE(lines[1].find("-48,"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[0].substr(lines[0].rfind(',')), lines[1].substr(lines[1].rfind(',')));
}

TEST(OrlixElementPaint, TextRunDrawsItsBlockParentsDecorationsButNotAnInlineParents) {
  TPainted p("<p style='margin:0;text-decoration:underline line-through'>ab</p>");
  const auto text = p.Host.Only("text");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0], "text ab 0,0 16x20");
  // Underline at ascent + 2, line-through at ascent - x-height / 2.
  EXPECT_EQ(p.Joined("line"), "line 0,14-16,14 | line 0,8-16,8");
  TPainted q("<p style='margin:0'><span style='text-decoration:overline'>ab</span></p>");
  EXPECT_EQ(q.Joined("line"), "line 0,0-16,0");  // once, by the span
}

// Painting a band of a long page skips the subtrees outside it, yet draws everything that reaches
// into the band from elsewhere, such as an absolute box far below its parent's box.
TEST(OrlixElementPaint, PaintingABandSkipsSubtreesOutsideIt) {
  std::string body =
      "<div style='position:relative;height:0'><span style='position:absolute;top:900px'>far</span></div>";
  for (int i = 0; i < 60; ++i) body += "<p style='margin:0'>p" + std::to_string(i) + "</p>";
  TPainted p(body);
  auto texts = [&](float top, float height) {
    p.Host.Log.clear();
    p.Doc->Draw(p.Canvas, 0, 0, TOrlixPosition::Make(0, top, 400, height));
    std::vector<std::string> out;
    for (const auto& l : p.Host.Only("text ")) out.push_back(l.substr(5, l.find(' ', 5) - 5));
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
  EXPECT_EQ(p.Joined("fill"), "fill 0,0 32x20");
  p.Doc->GetSelection().BeginAt(run, 1);
  p.Doc->GetSelection().ExtendTo(run, 3);
  p.Paint();
  EXPECT_EQ(p.Joined("fill"), "fill 8,0 16x20");
}

struct TMarkerCase {
  const char* Name;
  const char* Body;
  const char* Expected;  // marker calls and marker texts
};

class OrlixListMarker : public ::testing::TestWithParam<TMarkerCase> {};

TEST_P(OrlixListMarker, DrawsTheMarkerOfItsStyle) {
  TPainted p(GetParam().Body);
  std::string got;
  for (const auto& l : p.Host.Log) {
    const bool markerText = l.rfind("text ", 0) == 0 && l.find(". ") != std::string::npos;
    if (l.rfind("marker", 0) == 0 || markerText) got += (got.empty() ? "" : " | ") + l;
  }
  EXPECT_EQ(got, GetParam().Expected);
}

// ul/ol: padding 40, margin-top 16. Bullets: f/3 square at y = top + line/2 - f/6, outside moved
// left by f. Numbers: right edge one space (8 px) left of the content, top at the first baseline
// (16 below the line's top with these metrics) minus the ascent (12).
INSTANTIATE_TEST_SUITE_P(
    Styles, OrlixListMarker,
    ::testing::Values(
        TMarkerCase{"None", "<ul style='list-style:none'><li>a</li></ul>", ""},
        TMarkerCase{"Disc", "<ul><li>a</li></ul>", "marker t2 24,23.3333 5.33333x5.33333 i-1"},
        TMarkerCase{"CircleInside", "<ul style='list-style:circle inside'><li>a</li></ul>",
                    "marker t1 40,23.3333 5.33333x5.33333 i-1"},
        TMarkerCase{"Square", "<ul style='list-style:square'><li>a</li></ul>",
                    "marker t3 24,23.3333 5.33333x5.33333 i-1"},
        TMarkerCase{"Decimal", "<ol><li>a</li><li>b</li></ol>", "text 1. 16,20 16x20 | text 2. 16,40 16x20"},
        TMarkerCase{"Roman", "<ol style='list-style-type:upper-roman' start=3><li>a</li></ol>", "text III. 0,20 32x20"},
        // Letters continue past z as Chromium numbers them (27 is "aa").
        TMarkerCase{"LowerAlpha", "<ol style='list-style-type:lower-alpha' start=27><li>a</li></ol>",
                    "text aa. 8,20 24x20"},
        TMarkerCase{"UpperAlpha", "<ol style='list-style-type:upper-alpha'><li>a</li><li>b</li></ol>",
                    "text A. 16,20 16x20 | text B. 16,40 16x20"},
        TMarkerCase{"LeadingZero", "<ol style='list-style-type:decimal-leading-zero'><li>a</li></ol>",
                    "text 01. 8,20 24x20"},
        TMarkerCase{"RomanPastItsRange", "<ol style='list-style-type:upper-roman' start=4000><li>a</li></ol>",
                    "text 4000. -8,20 40x20"},
        TMarkerCase{"Image", "<ul style='list-style-image:url(10x12.png)'><li>a</li></ul>",
                    "marker t2 19.3333,23.3333 10x12 i-1 10x12.png"}),
    TCaseName());
