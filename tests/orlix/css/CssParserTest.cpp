/*
 * Checks how token lists become rules and declarations, and the token list helpers that this work
 * rests on. The table tests parse a short text, write the result as one line in the notation of
 * DescribeCssTokens and compare it with a fixed string, so a change in that notation breaks many
 * cases at once. The remaining tests compare two readers of the same declarations, hold deep
 * nesting to a fixed limit, and try splitting, trimming, whitespace removal and indexing at their
 * edges.
 */
#include <gtest/gtest.h>

#include "tests/orlix/css/CssTestSupport.h"
#include "ui/orlix/css/Orlix.CssParser.h"

namespace {

// Writes the rules on one line, joined by " | ". The prelude brackets appear even when it is
// empty, and the block part is left out when the rule has none, so "@foo []" (no block) differs
// from "qr [ident(a)] {{}" (an empty block).
std::string DescribeRules(const TOrlixCssRawRuleList& rules) {
  std::string out;
  for (const auto& r : rules) {
    if (!out.empty()) out += " | ";
    out += r.IsAtRule ? "@" + r.Name : "qr";
    out += " [" + DescribeCssTokens(r.Prelude) + "]";
    if (r.Block) out += " " + DescribeCssToken(*r.Block);
  }
  return out;
}

struct RuleCase {
  // Becomes part of the test's name, so it must be unique in its table and hold just letters,
  // digits and underscores.
  const char* name;
  const char* text;
  // When true, <!-- and --> between rules are dropped; when false, <!-- opens the prelude of the
  // next rule.
  bool topLevel;
  const char* expected;
};

class CssRuleListTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CssRuleListTable, Rules) {
  const RuleCase& c = GetParam();
  TOrlixCssTokenList tokens = CssSheetComponents(c.text);
  EXPECT_EQ(DescribeRules(ParseCssRuleList(tokens, c.topLevel)), c.expected);
}

// In the expected text a block is its opening character followed by its children in braces, so
// "{{" is a curly block and "({" a round one. In the first case the final g reaches the end
// without a block and yields no rule, while the content of @media stays plain tokens: d is not
// parsed into a rule here.
const RuleCase kRuleCases[] = {
    {"QualifiedMediaAndCutOff", "a{b:c} @media x {d{e:f}} g", true,
     "qr [ident(a)] {{ident(b) ':' ident(c)} | @media [ws ident(x) ws] {{ident(d) {{ident(e) ':' ident(f)}}"},
    {"ImportEndsAtSemicolon", "@import 'x'; a{}", true, "@import [ws str(x)] | qr [ident(a)] {{}"},
    {"AtKeywordAtEnd", "@foo", true, "@foo []"},
    {"CdoCdcVanishAtTopLevel", "<!-- a{} -->", true, "qr [ident(a)] {{}"},
    {"CdoStartsRuleInsideBlocks", "<!-- a{}", false, "qr [cdo ws ident(a)] {{}"},
    {"FunctionInPrelude", "a:is(b,c){}", true, "qr [ident(a) ':' is{ident(b) ',' ident(c)}] {{}"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CssRuleListTable, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeclCase {
  const char* name;
  const char* text;
  const char* expected;  // name=value[!] separated by " | "; then " + N nested"
};

class CssDeclarationTable : public ::testing::TestWithParam<DeclCase> {};

TEST_P(CssDeclarationTable, Declarations) {
  const DeclCase& c = GetParam();
  TOrlixCssTokenList tokens = ParseCssTokens(c.text, cpfBuildBlocks);
  TOrlixCssRawDeclarationList decls;
  TOrlixCssRawRuleList nested;
  ParseCssDeclarationList(tokens, decls, nested);
  std::string out;
  for (const auto& d : decls) {
    if (!out.empty()) out += " | ";
    out += d.Name + "=" + DescribeCssTokens(d.Value) + (d.Important ? "!" : "");
  }
  // Nested rules are counted, not described, and the suffix appears just when there are some, so
  // the cases without it also prove that no nested rule was found.
  if (!nested.empty()) out += " + " + std::to_string(nested.size()) + " nested";
  EXPECT_EQ(out, c.expected);
}

// Traced for "a; b: c; & d {e: f}": a has no colon and is dropped up to its semicolon, b is kept
// with the space before c trimmed, and "& d {e: f}" goes to the nested list, giving "b=ident(c) +
// 1 nested".
const DeclCase kDeclCases[] = {
    {"Important", "color: red !important", "color=ident(red)!"},
    {"ImportantWithSpace", "color: red ! important", "color=ident(red)!"},
    {"ImportantAnyCase", "color: red !IMPORTANT", "color=ident(red)!"},
    {"NotImportantWithoutBang", "color: red important", "color=ident(red) ws ident(important)"},
    {"ImportantAlone", "color: !important", "color=!"},
    {"NameLowerCased", "Color: Red", "color=ident(Red)"},
    {"CustomNameKept", "--Main-Color: 1", "--Main-Color=num(1)"},
    {"NestedRuleAndInvalid", "a; b: c; & d {e: f}", "b=ident(c) + 1 nested"},
    {"NestedAtRule", "x: 1; @media print { y: 2 }", "x=num(1) + 1 nested"},
    {"StrayTokensSkipped", "1px; b: c", "b=ident(c)"},
    {"MissingColonDropped", "a b; c: d", "c=ident(d)"},
    {"ValueWithBlocks", "x: f(a, [b]) {c}", "x=f{ident(a) ',' ws [{ident(b)}} ws {{ident(c)}"},
    {"EmptyValue", "x:;y:1", "x= | y=num(1)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CssDeclarationTable, ::testing::ValuesIn(kDeclCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The one-pass reader of declaration values gives what the plain reader and whitespace removal
// give, whatever room its scratch starts with (it grows for the top level or for nested blocks).
TEST(CssParser, CompactDeclarationsMatchReadThenCleaned) {
  std::vector<std::string> texts = {"a: f( b , [ c  d ] ) e ; b : ( ( x ) y ) ! important",
                                    "m: 1px 2px 3px 4px !IMPORTANT; --v: { a b }; q: g(h(i j k l m n o p))",
                                    "x:;  & d { e: f }; y: 1 !important !important; @media print { z: 2 }; w : a"};
  for (const DeclCase& c : kDeclCases) texts.push_back(c.text);
  for (const std::string& text : texts) {
    TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks);
    std::string expected;
    {
      TOrlixCssParser parser(tokens);
      TOrlixCssRawDeclaration d;
      std::vector<TOrlixCssToken> scratch;
      // Each value is turned into text before the next pass, because scratch is used again for the
      // following declaration.
      while (parser.ConsumeNextDeclaration(d, nullptr)) {
        expected +=
            d.Name + "=" + DescribeCssTokens(RemoveCssWhitespace(d.Value, scratch)) + (d.Important ? "!" : "") + " | ";
      }
    }
    // The room is the number of tokens scratch already holds: 0, 1 and 2 are too few for the
    // longer values, 64 is more than any value here needs.
    for (size_t room : {0, 1, 2, 64}) {
      TOrlixCssParser parser(tokens);
      TOrlixCssRawDeclaration d;
      std::vector<TOrlixCssToken> scratch(room);
      std::string out;
      while (parser.ConsumeNextCompactDeclaration(d, scratch)) {
        out += d.Name + "=" + DescribeCssTokens(d.Value) + (d.Important ? "!" : "") + " | ";
      }
      EXPECT_EQ(out, expected) << text << " with room " << room;
    }
  }
}

// Counts block levels including the token itself: a plain token gives 0, "(1)" gives 1 and "((1))"
// gives 2. It recurses once per level, so it relies on the parser's nesting limit.
int BlockDepth(const TOrlixCssToken& t) {
  int best = 0;
  for (const auto& c : t.Children) best = std::max(best, BlockDepth(*c));
  return t.IsBlock() ? best + 1 : best;
}

TEST(CssParser, NestingIsCutAtTheLimit) {
  std::string text = "x: " + std::string(300, '(') + "1" + std::string(300, ')') + " after";
  TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks);
  TOrlixCssRawDeclarationList decls;
  TOrlixCssRawRuleList nested;
  ParseCssDeclarationList(tokens, decls, nested);
  ASSERT_EQ(decls.size(), 1u);
  // The value is the outer block, a space and "after". The closing brackets of the skipped levels
  // must still be matched, or "after" would not stand at the top level.
  ASSERT_EQ(decls[0].Value.size(), 3u);
  EXPECT_EQ(BlockDepth(*decls[0].Value[0]), 257);
  EXPECT_EQ(DescribeCssToken(*decls[0].Value[2]), "ident(after)");
  // The deepest kept block is empty: everything inside it was skipped.
  const TOrlixCssToken* t = decls[0].Value[0].get();
  // The outer block is level 1, so 256 steps down reach level 257, the last one kept.
  for (int i = 0; i < 256; ++i) t = t->Children[0].get();
  EXPECT_TRUE(t->IsBlock());
  EXPECT_TRUE(t->Children.empty());
}

// An unclosed block takes in all that follows, so 150000 openers make a single top-level token,
// cut at the same 257 levels.
TEST(CssParser, DeepUnclosedInputStaysBounded) {
  TOrlixCssTokenList tokens = ParseCssTokens(std::string(100000, '[') + std::string(50000, '{'), cpfBuildBlocks);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(BlockDepth(*tokens[0]), 257);
}

// There is one part more than there are commas: "a," ends with an empty part and an empty list
// gives one part. Spaces after a comma stay in the part.
TEST(CssParser, SplitByComma) {
  TOrlixCssTokenList t = CssTokenize("a, b");
  auto parts = SplitTokensByComma(t);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(DescribeCssTokens(parts[0]), "ident(a)");
  EXPECT_EQ(DescribeCssTokens(parts[1]), "ws ident(b)");
  TOrlixCssTokenList u = CssTokenize("a,");
  parts = SplitTokensByComma(u);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[1].empty());
  EXPECT_EQ(SplitTokensByComma(TOrlixCssTokenList()).size(), 1u);
}

// This asks for more than matching brackets: a function with nothing inside and an empty list also
// fail.
TEST(CssParser, Balanced) {
  EXPECT_FALSE(CssTokensBalanced(ParseCssTokens("f()", cpfBuildBlocks)));
  EXPECT_TRUE(CssTokensBalanced(ParseCssTokens("f(1)", cpfBuildBlocks)));
  EXPECT_FALSE(CssTokensBalanced(ParseCssTokens("1)", cpfBuildBlocks)));
  EXPECT_FALSE(CssTokensBalanced(TOrlixCssTokenList()));
  EXPECT_TRUE(IsValidCssValue(ParseCssTokens("1px solid", cpfBuildBlocks), 0));
  EXPECT_FALSE(IsValidCssValue(ParseCssTokens("1px !x", cpfBuildBlocks), 0));
  EXPECT_FALSE(IsValidCssValue(ParseCssTokens("a", cpfBuildBlocks), 1));
}

TEST(CssParser, WhitespaceRemovalAskingKeep) {
  // Asked about the tokens on both sides of a whitespace; true keeps it. Either side may be null,
  // hence the checks. In "(a < = b)" just the space between < and = stays.
  auto keepBeforeEquals = [](const TOrlixCssToken* p, const TOrlixCssToken* n) {
    return p && n && p->Kind == '<' && n->Kind == '=';
  };
  for (int repeat : {1, 30}) {  // short lists are edited in place, long ones rebuilt
    std::string text;
    for (int i = 0; i < repeat; ++i) text += " (a < = b) c ";
    TOrlixCssTokenList t = ParseCssTokens(text, cpfBuildBlocks | cpfRemoveWhitespace, keepBeforeEquals);
    std::string one = "({ident(a) '<' ws '=' ident(b)} ident(c)";
    std::string expected = one;
    for (int i = 1; i < repeat; ++i) expected += " " + one;
    EXPECT_EQ(DescribeCssTokens(t), expected);
  }
}

TEST(CssParser, TokenListOperations) {
  TOrlixCssTokenList t = CssTokenize("  a b c  ");
  EXPECT_EQ(DescribeCssToken(*CssTokenAt(t, -1)), "ws");
  EXPECT_EQ(CssTokenAt(t, 99), nullptr);
  TOrlixCssTokenSpan s = TrimCssWhitespace(t);
  EXPECT_EQ(DescribeCssTokens(s), "ident(a) ws ident(b) ws ident(c)");
  EXPECT_EQ(DescribeCssTokens(TrimCssWhitespace(s.subspan(1))), "ident(b) ws ident(c)");
  // Five tokens less two leaves a, a space and b, the three tokens that the checks below count on.
  s = s.subspan(0, s.size() - 2);
  EXPECT_EQ(DescribeCssTokens(s), "ident(a) ws ident(b)");
  // A start beyond the end gives an empty span instead of reading past the three tokens.
  EXPECT_TRUE(s.subspan(5, 1).empty());
  EXPECT_TRUE(s.subspan(0, 0).empty());
  EXPECT_EQ(s.size(), 3u);
  EXPECT_TRUE(TrimCssWhitespace(CssTokenize("   ")).empty());
  int32_t index = 1;
  EXPECT_TRUE(SkipCssWhitespace(s, index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(SkipCssWhitespace(s, index));
  // The source list is a temporary that is gone after this line, so the copy must keep its tokens
  // alive by itself, at each depth.
  TOrlixCssTokenList copy = CopyCssTokens(ParseCssTokens("f(a[b])", cpfBuildBlocks));
  EXPECT_EQ(DescribeCssTokens(copy), "f{ident(a) [{ident(b)}}");
  EXPECT_EQ(CssTokensToString(copy, 0, -1, false), "f(a[b])");
  // A null token reads as the end kind, so the null that CssTokenAt gives for an index past the
  // end can be passed straight in.
  EXPECT_EQ(CssKindOf(nullptr), ctkEof);
}

}  // namespace
