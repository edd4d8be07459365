/*
 * Checks the parsers for values made of several parts: positions, border widths, font prefixes and
 * families, background sizes and urls. Each test tokenises a text with Values, calls a parser and
 * compares its output parameters, with lengths turned into text by LengthText. A parser that takes
 * an index starts there and moves it past what it used, so the tests set it back to 0 before the
 * next text and check where it stopped.
 */
#include <gtest/gtest.h>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.StyleComposite.h"

namespace {

TOrlixCssTokenList Values(const std::string& text) {
  return ParseCssTokens(text, cpfBuildBlocks | cpfRemoveWhitespace);
}

// Writes a keyword as "kw" and its number, and other lengths as value and unit number. In the
// expected texts u0 is a plain number, u1 a percentage and u9 px.
std::string LengthText(const TOrlixCssLength& l) {
  if (l.IsPredefined()) return "kw" + std::to_string(l.GetPredef());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g/u%d", l.GetValue(), static_cast<int>(l.GetUnits()));
  return buf;
}

std::string Position(const std::string& text, bool convert) {
  TOrlixCssTokenList t = Values(text);
  int32_t i = 0;
  TOrlixCssLength x, y;
  if (!ParsePosition(t, i, x, y, convert)) return "refused";
  return LengthText(x) + " " + LengthText(y) + " used " + std::to_string(i);
}

TEST(StyleComposite, Positions) {
  // The result is x then y even when the words come the other way round: "center left" gives left
  // (kw0) and then center (kw4). With convert set, keywords become percentages, and a single
  // "bottom" leaves x at the middle, 50%. Words may swap places but a length may not, so "10px
  // top" passes and "top 10px" is refused.
  EXPECT_EQ(Position("center left", false), "kw0 kw4 used 2");
  EXPECT_EQ(Position("top left", true), "0/u1 0/u1 used 2");
  EXPECT_EQ(Position("left top", true), "0/u1 0/u1 used 2");
  EXPECT_EQ(Position("left right", true), "refused");
  EXPECT_EQ(Position("top bottom", true), "refused");
  EXPECT_EQ(Position("bottom", true), "50/u1 100/u1 used 1");
  EXPECT_EQ(Position("25% 75%", true), "25/u1 75/u1 used 2");
  EXPECT_EQ(Position("10px top", true), "10/u9 0/u1 used 2");
  EXPECT_EQ(Position("top 10px", true), "refused");
}

TEST(StyleComposite, BorderWidthAndShorthand) {
  // Medium is 3px, a negative width is refused, and a bare number is accepted just for zero, which
  // is stored as 0px.
  TOrlixCssTokenList t = Values("medium -1px 2 0");
  TOrlixCssLength w;
  ASSERT_TRUE(ParseBorderWidth(t[0].get(), w));
  EXPECT_EQ(LengthText(w), "3/u9");
  EXPECT_FALSE(ParseBorderWidth(t[1].get(), w));
  EXPECT_FALSE(ParseBorderWidth(t[2].get(), w));
  ASSERT_TRUE(ParseBorderWidth(t[3].get(), w));
  EXPECT_EQ(LengthText(w), "0/u9");
  int32_t style = -1;
  TOrlixWebColor color;
  // Parts left out get their initial values, here the medium width and currentcolor, so even an
  // empty list succeeds. A part given twice refuses the whole value.
  ASSERT_TRUE(ParseBorderShorthand(Values("solid"), w, style, color));
  EXPECT_EQ(LengthText(w), "3/u9");
  EXPECT_EQ(style, 4);
  EXPECT_TRUE(color.IsCurrentColor);
  EXPECT_FALSE(ParseBorderShorthand(Values("red red"), w, style, color));
  EXPECT_FALSE(ParseBorderShorthand(Values("1px 2px"), w, style, color));
  EXPECT_TRUE(ParseBorderShorthand(Values(""), w, style, color));
}

TEST(StyleComposite, FontPrefixAndWeight) {
  // The fourth "normal" is left over because style, variant and weight take one each. In "bold
  // 550" the weight is already taken, so 550 stays unread.
  struct {
    const char* text;
    int32_t consumed, style, variant;
    const char* weight;
  } cases[] = {{"italic bold 12px Arial", 2, 1, 0, "kw1"},
               {"normal normal normal normal", 3, 0, 0, "kw0"},
               {"small-caps 12px", 1, 0, 1, "kw0"},
               {"titling-caps 12px", 1, 0, 1, "kw0"},
               {"bold 550", 1, 0, 0, "kw1"},
               {"12px", 0, 0, 0, "kw0"}};
  for (const auto& c : cases) {
    TOrlixCssTokenList t = Values(c.text);
    // Starting at -1 shows that the parser writes the defaults even when it consumes nothing.
    int32_t i = 0, style = -1, variant = -1;
    TOrlixCssLength weight;
    EXPECT_EQ(ParseFontPrefix(t, i, style, variant, weight), c.consumed > 0) << c.text;
    EXPECT_EQ(i, c.consumed) << c.text;
    EXPECT_EQ(style, c.style) << c.text;
    EXPECT_EQ(variant, c.variant) << c.text;
    EXPECT_EQ(LengthText(weight), c.weight) << c.text;
  }
  TOrlixCssTokenList w = Values("1000 1001 0 550.5");
  TOrlixCssLength weight;
  EXPECT_TRUE(ParseFontWeight(w[0].get(), weight));
  EXPECT_FALSE(ParseFontWeight(w[1].get(), weight));
  EXPECT_FALSE(ParseFontWeight(w[2].get(), weight));
  ASSERT_TRUE(ParseFontWeight(w[3].get(), weight));
  EXPECT_EQ(LengthText(weight), "550.5/u0");
}

TEST(StyleComposite, FamiliesSizesAndUrls) {
  std::string families;
  EXPECT_TRUE(ParseFontFamilyList(Values("'Segoe UI', Arial"), 0, families));
  EXPECT_EQ(families, "Segoe UI,Arial");
  // A name that holds a comma or a quote is stored in quotes with inner quotes doubled, so that
  // the commas between names stay unambiguous.
  EXPECT_TRUE(ParseFontFamilyList(Values("'a,b', 'say \"hi\"'"), 0, families));
  EXPECT_EQ(families, "\"a,b\",\"say \"\"hi\"\"\"");
  EXPECT_TRUE(ParseFontFamilyList(Values("''"), 0, families));
  EXPECT_EQ(families, "\"\"");
  EXPECT_FALSE(ParseFontFamilyList(Values("serif, inherit"), 0, families));
  EXPECT_FALSE(ParseFontFamilyList(Values("Arial 12"), 0, families));
  // Wide keywords in any case are no family; a custom-looking name is one, kept as written.
  EXPECT_FALSE(ParseFontFamilyList(Values("Arial, DEFAULT"), 0, families));
  EXPECT_TRUE(ParseFontFamilyList(Values("My Font, --Default, \"x\""), 0, families));
  EXPECT_EQ(families, "My Font,--Default,x");
  // A hostile list is read up to its bound: the names after it are neither kept nor checked.
  std::string list, kept;
  for (size_t i = 0; i < kOrlixMaxFontFamilies + 2; ++i) {
    const std::string name = "f" + std::to_string(i);
    list += (i > 0 ? ", " : "") + name;
    if (i < kOrlixMaxFontFamilies) kept += (i > 0 ? "," : "") + name;
  }
  ASSERT_TRUE(ParseFontFamilyList(Values(list + ", inherit"), 0, families));
  EXPECT_EQ(families, kept);
  TOrlixCssSize size;
  int32_t i = 0;
  ASSERT_TRUE(ParseBackgroundSize(Values("contain 20px"), i, size));
  EXPECT_EQ(i, 1);
  i = 0;
  ASSERT_TRUE(ParseBackgroundSize(Values("auto 50%"), i, size));
  EXPECT_EQ(LengthText(size.Width) + " " + LengthText(size.Height), "kw0 50/u1");
  TOrlixCssTokenList slash = Values("center /");
  TOrlixCssLength x, y;
  i = 0;
  // the caller hands over the position's first value, here "center" (keyword 4)
  EXPECT_FALSE(ParsePositionAndSize(slash, i, TOrlixCssLength::MakePredefined(4), x, y, size));
  // The failed call has still moved the index on to the slash, so after a refusal it can't be
  // taken as unchanged.
  EXPECT_EQ(i, 1);
  std::string url;
  TOrlixCssTokenList urls = Values("url(a.png) url('a.png') url('a' 'b') src(\" b \")");
  EXPECT_TRUE(ParseCssUrl(urls[0].get(), url));
  EXPECT_EQ(url, "a.png");
  EXPECT_TRUE(ParseCssUrl(urls[1].get(), url));
  EXPECT_EQ(url, "a.png");
  EXPECT_FALSE(ParseCssUrl(urls[2].get(), url));
  EXPECT_TRUE(ParseCssUrl(urls[3].get(), url));
  EXPECT_EQ(url, "b");
}

}  // namespace
