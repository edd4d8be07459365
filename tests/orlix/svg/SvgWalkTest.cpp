// The render walk, the style cascade, entity expansion and the text layout, seen through the
// drawing calls a recording renderer receives.
#include <gtest/gtest.h>

#include "tests/orlix/svg/SvgRecorder.h"

namespace {

// The fill colour the walk gives the first drawn shape.
std::string FirstFill(const std::string& svg) {
  TSvgRecorder r;
  if (!r.Run(svg)) return "(no load)";
  const size_t at = r.Log.find("draw fill=");
  return at == std::string::npos ? "(nothing)" : r.Log.substr(at + 10, r.Log.find('\n', at) - at - 10);
}

struct TCascadeCase {
  const char* Name;
  const char* Svg;
  const char* Fill;
};

class SvgCascade : public testing::TestWithParam<TCascadeCase> {};

TEST_P(SvgCascade, FillOfTheShape) { EXPECT_EQ(FirstFill(GetParam().Svg), GetParam().Fill); }

#define SHEET(rules, shape) "<svg><style>" rules "</style>" shape "</svg>"
const TCascadeCase kCascade[] = {
    {"StyleAttributeWins",
     SHEET("rect{fill:red} .a{fill:blue}", "<rect class='A' style='fill:green' width='1' height='1'/>"), "008000FF"},
    {"ClassBeatsType", SHEET("rect{fill:red} .a{fill:blue}", "<rect class='A' width='1' height='1'/>"), "0000FFFF"},
    {"IdBeatsClass",
     SHEET("rect{fill:red} .a{fill:blue} #r{fill:yellow}", "<rect id='r' class='a' width='1' height='1'/>"),
     "FFFF00FF"},
    {"DescendantMeansLastCompound", SHEET("g rect{fill:blue}", "<rect width='1' height='1'/>"), "0000FFFF"},
    {"PseudoAndAttributeSelectorsIgnored", SHEET("rect:hover{fill:red} [x]{fill:red}", "<rect width='1' height='1'/>"),
     "000000FF"},
    {"LaterRuleWins", SHEET("rect{fill:red} rect{fill:blue}", "<rect width='1' height='1'/>"), "0000FFFF"},
    {"ImportantIgnored", SHEET("rect{fill:red !important}", "<rect style='fill:blue' width='1' height='1'/>"),
     "0000FFFF"},
    {"RuleBeatsPresentationAttribute", SHEET("rect{fill:red}", "<rect fill='blue' width='1' height='1'/>"), "FF0000FF"},
    {"MediaBlocksSkipped",
     SHEET("@media print{rect{fill:red}} @import 'x'; rect{fill:blue}", "<rect width='1' height='1'/>"), "0000FFFF"},
    {"MissingUrlFallsBackToColour", "<svg><rect fill='url(#missing) red' width='1' height='1'/></svg>", "FF0000FF"},
    {"MissingUrlFallsBackToNone", "<svg><rect fill='url(#missing) none' width='1' height='1'/></svg>", "none"},
    {"MissingUrlAloneKeepsTheReference", "<svg><rect fill='url(#missing)' width='1' height='1'/></svg>", "url:missing"},
    {"CurrentColorInherits",
     "<svg color='lime'><g color='#00f'><rect fill='currentColor' width='1' height='1'/></g></svg>", "0000FFFF"},
    {"UnparsableKeepsInherited", "<svg fill='red'><rect fill='nonsense' width='1' height='1'/></svg>", "FF0000FF"},
};
#undef SHEET

INSTANTIATE_TEST_SUITE_P(Cases, SvgCascade, testing::ValuesIn(kCascade),
                         [](const testing::TestParamInfo<TCascadeCase>& info) { return std::string(info.param.Name); });

TEST(SvgPresentation, FontShorthandAndKeywords) {
  TSvgRecorder r;
  ASSERT_TRUE(
      r.Run("<svg><g id='g' style=\"font: italic bold 12px/1.5 'Open Sans', serif\" baseline-shift='super' "
            "stroke-dasharray='5' paint-order='stroke fill' mix-blend-mode='screen'/>"
            "<g id='h' style='font: 600 14px Arial'/></svg>"));
  TOrlixSvgState s;
  r.ApplyPresentation(s, r.FindId("g"), r.GetRootState());
  EXPECT_TRUE(s.Italic);
  EXPECT_EQ(s.FontWeight, 700);
  EXPECT_EQ(s.FontSize, 12);
  EXPECT_EQ(s.FontFamily, "Open Sans");
  EXPECT_FLOAT_EQ(s.BaselineShift, -4.8f);
  EXPECT_EQ(s.DashArray, (std::vector<float>{5, 5}));
  EXPECT_TRUE(s.StrokeFirst);
  EXPECT_EQ(s.BlendMode, 2);
  r.ApplyPresentation(s, r.FindId("h"), r.GetRootState());
  EXPECT_EQ(s.FontWeight, 600);
  EXPECT_EQ(s.FontSize, 14);
  EXPECT_EQ(s.FontFamily, "Arial");
  EXPECT_EQ(s.BlendMode, 0);  // not inherited
}

TEST(SvgLoading, EntityExpansionStopsAtItsBudget) {
  const std::string value(1000, 'x');
  std::string refs;
  for (int i = 0; i < 2000; ++i) refs += "&e;";
  std::string text = "<!DOCTYPE svg [<!ENTITY e \"" + value + "\">]><svg>" + refs + "</svg>";
  ExpandSvgEntities(text);
  size_t refsLeft = 0;
  for (size_t at = text.find("&e;"); at != std::string::npos; at = text.find("&e;", at + 1)) ++refsLeft;
  EXPECT_EQ(refsLeft, 2000u - 1048u);
  EXPECT_EQ(text.find("<!DOCTYPE"), std::string::npos);
  // Billion laughs: each level ten of the one before; the budget stops it long before a billion.
  std::string lol = "<!DOCTYPE svg [<!ENTITY a \"lol\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    lol += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) lol += std::string("&") + char(c - 1) + ";";
    lol += "\">";
  }
  lol += "]><svg><text>&j;</text></svg>";
  TSvgRecorder r;
  ASSERT_TRUE(r.Run(lol));
  EXPECT_LT(r.Log.size(), 3u << 20);
}

// Each entity replaces its references in the text as earlier ones left it: references inside a
// value to entities defined later are expanded, to itself or earlier ones are not, a second
// definition of a name catches what the first one's values brought in, and a spent budget stops
// part-way through an entity, in document order.
TEST(SvgLoading, EntitiesExpandInSubsetOrder) {
  struct Case {
    const char* Subset;
    const char* Body;
    int64_t Budget;
    const char* Expanded;
  } cases[] = {
      {"<!ENTITY a \"&b;!\"><!ENTITY b \"B\">", "<s>&a;</s>", kSvgEntityBudget, "<s>B!</s>"},
      {"<!ENTITY b \"B\"><!ENTITY a \"&b;!\">", "<s>&a;</s>", kSvgEntityBudget, "<s>&b;!</s>"},
      {"<!ENTITY a \"x&a;\">", "<s>&a;</s>", kSvgEntityBudget, "<s>x&a;</s>"},
      {"<!ENTITY a \"1&a;\"><!ENTITY a \"2\">", "<s>&a;</s>", kSvgEntityBudget, "<s>12</s>"},
      {"<!ENTITY a 'A'>", "<s>&&a;&;a;&b;&a</s>", kSvgEntityBudget, "<s>&A&;a;&b;&a</s>"},
      {"<!ENTITY % p \"P\"><!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY f \"F\">", "<s>&p;&e;&f;</s>",
       kSvgEntityBudget, "<s>&p;&e;F</s>"},
      {"<!ENTITY a \"xx&b;\"><!ENTITY b \"yy\">", "<s>&a;&a;&a;</s>", 5, "<s>xx&b;&a;&a;</s>"},
      {"<!ENTITY a \"&b;&b;\"><!ENTITY b \"12\">", "<s>&a;&a;</s>", 10, "<s>&b;&b;&a;</s>"},
      {"<!ENTITY a \"&b;&b;\"><!ENTITY b \"12\">", "<s>&a;&a;</s>", 12, "<s>&b;&b;&b;&b;</s>"},
      {"<!ENTITY a \"&b;&b;\"><!ENTITY b \"12\">", "<s>&a;&a;</s>", 18, "<s>121212&b;</s>"},
      {"<!ENTITY a \"&b;&b;\"><!ENTITY b \"12\">", "<s>&a;&a;</s>", 20, "<s>12121212</s>"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("<?xml version='1.0'?><!DOCTYPE s [") + c.Subset + "]>" + c.Body;
    ExpandSvgEntities(text, c.Budget);
    EXPECT_EQ(text, std::string("<?xml version='1.0'?>") + c.Expanded) << c.Subset << " budget " << c.Budget;
  }
}

// A few hundred bytes of subset whose duplicate definitions keep re-expanding each other's
// references (found by the fuzz target, where it took seconds) end at the budget.
TEST(SvgLoading, RedefinedEntitiesStopAtTheBudget) {
  std::string text =
      "<!DOCTYPE svg [<!ENTITY a \"&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY b \"&c;z&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY c \"lolololololololo&b;&b;&b;&b;\"><!ENTITY b \"&;&b;&b;&b;\"><!ENTITY b \"&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY c \"lololololololo[oc;&c;&c;&c;&c;&c;&c;\"><!ENTITY c \"lolololololololo?lolol\">]>"
      "<svg><text>&a;&a;&a;&a;</text></svg>";
  const size_t before = text.size();
  ExpandSvgEntities(text);
  EXPECT_GT(text.size(), size_t(kSvgEntityBudget) * 3 / 4);
  EXPECT_LE(text.size(), before + size_t(kSvgEntityBudget));
  EXPECT_EQ(text.substr(text.size() - 13), "</text></svg>");
}

// Text past the walk's text budget is neither measured nor drawn, and the shapes after it still
// are: entity-expanded text, text repeated through use, per-glyph positions and anchored text (read
// twice) alike. Blanks count, so a picture of nothing but blanks cannot keep the walk busy either.
TEST(SvgWalk, TextStopsAtItsBudget) {
  // A thousand references to a thousand characters: a million characters of text once expanded.
  std::string lol;
  while (lol.size() < 1000) lol += "lol";
  lol.resize(1000);
  std::string refs;
  for (int i = 0; i < 1000; ++i) refs += "&j;";
  const std::string laughs = "<!DOCTYPE svg [<!ENTITY j \"" + lol + "\">]><svg>";
  const std::string line(1000, 'w');
  std::string fan = "<svg><defs><text id='t0'>" + line + "</text>";
  for (int i = 1; i <= 4; ++i) {
    fan += "<g id='t" + std::to_string(i) + "'>";
    for (int k = 0; k < 10; ++k) fan += "<use href='#t" + std::to_string(i - 1) + "'/>";
    fan += "</g>";
  }
  fan += "</defs><use href='#t4'/>";
  const std::string rect = "<rect width='1' height='1'/></svg>";
  struct Case {
    const char* Name;
    std::string Svg;
  } cases[] = {
      {"entities", laughs + "<text>" + refs + "</text>" + rect},
      {"anchored", laughs + "<text text-anchor='middle'>" + refs + "</text>" + rect},
      {"per glyph", laughs + "<text><tspan x='1 2 3'>" + refs + "</tspan></text>" + rect},
      {"through use", fan + rect},
  };
  for (const Case& c : cases) {
    TSvgRecorder r;
    ASSERT_TRUE(r.Run(c.Svg)) << c.Name;
    // A run is handed over twice, to be drawn and to be measured for the next one's start.
    EXPECT_GT(r.Shaped, size_t(kSvgTextBudget) / 2) << c.Name;
    EXPECT_LE(r.Shaped, 2 * size_t(kSvgTextBudget)) << c.Name;
    EXPECT_EQ(CountLines(r.Log, "draw"), 1) << c.Name;
  }
  TSvgRecorder r;
  ASSERT_TRUE(r.Run(laughs + "<text>" + refs + "</text></svg>"));
  const size_t at = r.Log.find("text '");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.Log.substr(at, 12), "text 'lollol");
  EXPECT_EQ(r.Log.find('\'', at + 6), at + 6 + size_t(kSvgTextBudget)) << "the text is cut where the budget ends";
  const std::string blanks(kSvgTextBudget - 100, ' ');
  ASSERT_TRUE(r.Run("<svg><text>" + blanks + "</text><text>late</text><text>" + blanks + "</text>" + rect));
  EXPECT_EQ(r.Shaped, 8u);
  ASSERT_TRUE(r.Run("<svg><text>" + blanks + "</text><text>" + blanks + "</text><text>late</text>" + rect));
  EXPECT_EQ(r.Shaped, 0u);
  EXPECT_EQ(CountLines(r.Log, "draw"), 1);
}

TEST(SvgWalk, UseCyclesAndNesting) {
  TSvgRecorder r;
  ASSERT_TRUE(r.Run("<svg><g id='p'><rect width='1' height='1'/><use href='#p'/></g></svg>"));
  EXPECT_EQ(CountLines(r.Log, "draw"), 1);  // the use refers to its own parent: nothing
  // Eleven uses, each referring to a group holding the next: ten levels are drawn.
  std::string chain = "<svg><defs>";
  for (int i = 0; i < 11; ++i) {
    chain += "<g id='g" + std::to_string(i) + "'><rect width='1' height='1'/>";
    if (i < 10) chain += "<use href='#g" + std::to_string(i + 1) + "'/>";
    chain += "</g>";
  }
  chain += "</defs><use href='#g0'/></svg>";
  ASSERT_TRUE(r.Run(chain));
  EXPECT_EQ(CountLines(r.Log, "draw"), 10);
  // Exponential fan-out through use stays within the instance budget.
  std::string fan = "<svg><defs><rect id='l0' width='1' height='1'/>";
  for (int i = 1; i <= 9; ++i) {
    fan += "<g id='l" + std::to_string(i) + "'>";
    for (int k = 0; k < 10; ++k) fan += "<use href='#l" + std::to_string(i - 1) + "'/>";
    fan += "</g>";
  }
  fan += "</defs><use href='#l9'/></svg>";
  ASSERT_TRUE(r.Run(fan));
  EXPECT_LE(CountLines(r.Log, "draw"), kSvgInstanceBudget);
}

TEST(SvgWalk, SwitchDisplayAndVisibility) {
  TSvgRecorder r;
  ASSERT_TRUE(
      r.Run("<svg><switch><rect fill='red' width='1' height='1'/>"
            "<rect systemLanguage='en' fill='blue' width='1' height='1'/></switch></svg>"));
  EXPECT_EQ(CountLines(r.Log, "draw fill=0000FFFF"), 1);
  EXPECT_EQ(CountLines(r.Log, "draw"), 1);
  ASSERT_TRUE(
      r.Run("<svg><switch><rect fill='red' width='1' height='1'/>"
            "<rect systemLanguage='fr' fill='blue' width='1' height='1'/></switch></svg>"));
  EXPECT_EQ(CountLines(r.Log, "draw fill=FF0000FF"), 1);
  ASSERT_TRUE(
      r.Run("<svg><g display='none'><rect width='1' height='1'/></g>"
            "<g visibility='hidden'><rect width='1' height='1'/><rect visibility='visible' fill='lime' "
            "width='1' height='1'/></g></svg>"));
  EXPECT_EQ(CountLines(r.Log, "draw"), 1);
  EXPECT_EQ(CountLines(r.Log, "draw fill=00FF00FF"), 1);
}

TEST(SvgWalk, ClipMaskSymbolAndMarkers) {
  TSvgRecorder r;
  ASSERT_TRUE(
      r.Run("<svg><clipPath id='c'><rect transform='translate(5 0)' width='2' height='3'/></clipPath>"
            "<mask id='m'><image href='a.png' width='4' height='5'/></mask>"
            "<mask id='h'><rect width='6' height='6'/></mask>"
            "<rect clip-path='url(#c)' mask='url(#m)' width='1' height='1'/>"
            "<rect mask='url(#h)' width='1' height='1'/></svg>"));
  EXPECT_NE(r.Log.find("save\nM 5 0\nL 7 0\nL 7 3\nL 5 3\nZ\nclip\nmask a.png 0 0 4 5\n"), std::string::npos) << r.Log;
  EXPECT_NE(r.Log.find("L 0 6\nZ\nclip evenodd\n"), std::string::npos) << r.Log;
  ASSERT_TRUE(
      r.Run("<svg><symbol id='s' viewBox='0 0 10 10'><rect width='10' height='10'/></symbol>"
            "<use href='#s' x='1' width='20' height='40'/></svg>"));
  EXPECT_NE(r.Log.find("transform 1 0 0 1 1 0\ntransform 2 0 0 4 0 0\n"), std::string::npos) << r.Log;
  // A marker whose content uses a path with the same marker draws four levels and no fifth.
  ASSERT_TRUE(
      r.Run("<svg><marker id='m' orient='auto-start-reverse'><path d='M0 0 L1 0' stroke='red' "
            "marker-start='url(#m)'/></marker><path d='M0 0 L0 10' stroke='blue' marker-start='url(#m)'/>"
            "</svg>"));
  EXPECT_EQ(CountLines(r.Log, "draw"), 5);
  // The start marker of a downward path points backwards: rotated by 90 + 180 degrees (sin -1).
  const size_t first = r.Log.find("transform ");
  ASSERT_NE(first, std::string::npos);
  const std::string line = r.Log.substr(first, r.Log.find('\n', first) - first);
  EXPECT_NE(line.find(" -1 1 "), std::string::npos) << line;
}

struct TTextCase {
  const char* Name;
  const char* Svg;
  const char* Runs;  // the text lines of the log
};

class SvgText : public testing::TestWithParam<TTextCase> {};

std::string TextRuns(const std::string& log) {
  std::string out;
  size_t at = 0;
  while ((at = log.find("text '", at)) != std::string::npos) {
    const size_t end = log.find('\n', at);
    out += log.substr(at + 5, end - at - 5) + ";";
    at = end;
  }
  return out;
}

TEST_P(SvgText, Runs) {
  TSvgRecorder r;
  ASSERT_TRUE(r.Run(GetParam().Svg));
  EXPECT_EQ(TextRuns(r.Log), GetParam().Runs);
}

const TTextCase kText[] = {
    {"OnlyBlanks", "<svg><text>  \n  </text></svg>", ""},
    {"BlanksBetweenTspans", "<svg><text x='0' y='5'>\n  Hello <tspan> World</tspan>\n ! </text></svg>",
     "'Hello ' 0 5;'World' 60 5;' !' 110 5;"},
    {"AnchorMiddle", "<svg><text x='100' text-anchor='middle'>abcdefghij</text></svg>", "'abcdefghij' 50 0;"},
    {"TspanWithXStartsAChunk", "<svg><text x='100' text-anchor='end'>ab<tspan x='50'>cd</tspan></text></svg>",
     "'ab' 80 0;'cd' 30 0;"},
    {"PerGlyphPositions", "<svg><text><tspan x='10 20 30' y='5'>abcd</tspan></text></svg>",
     "'a' 10 5;'b' 20 5;'c' 30 5;'d' 40 5;"},
    {"BaselineShiftSuper", "<svg><text font-size='20' y='50'>a<tspan baseline-shift='super'>b</tspan>c</text></svg>",
     "'a' 0 50;'b' 10 42;'c' 20 50;"},
    {"HiddenTspanKeepsItsAdvance", "<svg><text>a<tspan visibility='hidden'>b</tspan>c</text></svg>",
     "'a' 0 0;'c' 20 0;"},
    {"PreserveSpace", "<svg><text xml:space='preserve'> a\t b\n</text></svg>", "' a  b ' 0 0;"},
    {"LetterSpacingInMeasure", "<svg><text x='60' text-anchor='end' letter-spacing='2'>abc</text></svg>",
     "'abc' 26 0;"},
    {"DxDyAndEm", "<svg><text x='1em' y='2' dx='3' dy='50%' font-size='10'>a</text></svg>", "'a' 13 7;"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SvgText, testing::ValuesIn(kText),
                         [](const testing::TestParamInfo<TTextCase>& info) { return std::string(info.param.Name); });

}  // namespace
