#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/orlix/css/Orlix.CssPackedTokens.h"
#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssVariables.h"

namespace {

// Every field of every token, at every depth, the same.
void ExpectSamePackedTokens(TOrlixCssTokenSpan a, TOrlixCssTokenSpan b, const std::string& where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  for (size_t i = 0; i < a.size(); ++i) {
    const TOrlixCssToken& x = *a[i];
    const TOrlixCssToken& y = *b[i];
    const std::string at = where + " token " + std::to_string(i);
    EXPECT_EQ(x.Kind, y.Kind) << at;
    EXPECT_EQ(x.Value, y.Value) << at;
    EXPECT_EQ(x.Text(), y.Text()) << at;
    EXPECT_EQ(std::memcmp(&x.Number, &y.Number, sizeof x.Number), 0) << at << ": " << x.Number << " " << y.Number;
    EXPECT_EQ(x.IsNumberType, y.IsNumberType) << at;
    EXPECT_EQ(x.IsIdHash, y.IsIdHash) << at;
    ASSERT_EQ(x.IsBlock() ? x.Children.size() : 0, y.IsBlock() ? y.Children.size() : 0) << at;
    if (x.IsBlock()) ExpectSamePackedTokens(x.Children, y.Children, at + " >");
  }
}

// Values of every token kind, escapes whose value differs from their source, numbers whose bits
// matter (-0, exponents), blocks of every kind and nesting, with and without whitespace kept:
// unpacked, the tokens are the ones packed, and the text the substitution reads from the packed
// form is what it would read from the tokens (the counts are held to fixed values below).
TEST(CssPackedTokens, UnpackGivesBackEveryTokenAndItsText) {
  const std::string deep = std::string(200, '(') + "x" + std::string(200, ')');
  const char* texts[] = {
      "",
      "1px",
      "f(0000001, g) [x] 0000001.5em 'str' ",
      "a\\ b \\31 x \"q\\\"\" 'bad\n x",
      "-0 +.5e3 1E-2 50% -0.0px 7 #abc #1a u+1f",
      "url( a.png ) URL(b.png) url(x y) rgb(1 2 3 / 50%)",
      "{a: b} [c] (d) calc(1px + (2em * 3)) var(--x, f([y]))",
      "--a ! , / ; : <!-- --> @media \\",
      "f() () [] {} g( )",
  };
  for (std::string text : texts) {
    for (uint32_t flags : {cpfBuildBlocks, cpfBuildBlocks | cpfRemoveWhitespace}) {
      for (bool nested : {false, true}) {
        const std::string where = "\"" + text + "\" flags " + std::to_string(flags) + (nested ? " nested" : "");
        const TOrlixCssTokenList tokens = ParseCssTokens(nested ? text + deep : text, flags);
        const TOrlixCssPackedTokens packed(tokens);
        ExpectSamePackedTokens(packed.Unpack(), tokens, where);
        EXPECT_EQ(packed.empty(), tokens.empty()) << where;
        for (bool spaced : {false, true})
          EXPECT_EQ(packed.ToString(spaced), CssTokensToString(tokens, 0, -1, spaced)) << where;
      }
    }
  }
}

// What the substitution reads from the packed form without unpacking it: the tokens at every
// depth (a block and each token inside it), the deepest nesting, and whether a url is among them
// (a url token, or a url() function whose argument is a string).
TEST(CssPackedTokens, CountsDepthAndUrlAreThoseOfTheTokens) {
  struct TCase {
    std::string Text;
    uint32_t Flags;
    int32_t DeepCount, Depth;
    bool Url;
  };
  const TCase cases[] = {
      {"", cpfBuildBlocks, 0, 0, false},
      {"1px", cpfBuildBlocks, 1, 0, false},
      {"a b", cpfBuildBlocks, 3, 0, false},
      {"a b", cpfBuildBlocks | cpfRemoveWhitespace, 2, 0, false},
      {"url(a.png)", cpfBuildBlocks, 1, 0, true},
      {"URL( b.png )", cpfBuildBlocks, 1, 0, true},
      {"url('a.png')", cpfBuildBlocks, 2, 1, true},
      {"f(x, url(a))", cpfBuildBlocks | cpfRemoveWhitespace, 4, 1, true},
      {"f()", cpfBuildBlocks, 1, 0, false},
      {"{a: b} [c]", cpfBuildBlocks | cpfRemoveWhitespace, 6, 1, false},
      {"(((x)))", cpfBuildBlocks, 4, 3, false},
      {std::string(200, '(') + "x" + std::string(200, ')'), cpfBuildBlocks, 201, 200, false},
  };
  for (const TCase& c : cases) {
    const TOrlixCssPackedTokens packed(ParseCssTokens(c.Text, c.Flags));
    EXPECT_EQ(packed.DeepCount(), c.DeepCount) << c.Text;
    EXPECT_EQ(packed.Depth(), c.Depth) << c.Text;
    EXPECT_EQ(packed.ContainsUrl(), c.Url) << c.Text;
  }
}

}  // namespace
