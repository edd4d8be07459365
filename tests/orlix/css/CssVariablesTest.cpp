/*
 * Checks how var() references in a style block are replaced by custom property values, both in
 * parsed declarations and in plain text. Most tests add declarations to a fake element's block,
 * run the substitution with that element as the source of values, then read the block back as
 * text. Declarations have to be added first, to the parent as well, because the substitution looks
 * names up in the blocks as they stand when it runs. The later tests pin down the limits on
 * inserted tokens and nesting, and the helpers that count tokens and find calls.
 */
#include <gtest/gtest.h>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssVariables.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

// An element for the lookup: its cascaded block and its parent.
class TFakeElement : public TOrlixCustomPropertySource {
 public:
  // The parent is kept as a bare pointer and not owned, so it must outlive the child. Null ends
  // the chain of lookups.
  explicit TFakeElement(const TFakeElement* parent = nullptr) : Parent(parent) {}
  // This is the same block that the substitution rewrites: custom properties are read from it
  // while the properties that use them are replaced in it.
  const TOrlixStyle* GetCascadedStyle() const override { return &Style; }
  const TOrlixCustomPropertySource* GetCustomPropertyParent() const override { return Parent; }

  // Declarations as a style sheet with this base URL would give them, then var() resolved.
  std::string Resolve(const std::string& declarations, const std::string& baseUrl = "") {
    // Declarations add to what Style already holds, so a second call on one element would build on
    // the first. The table test makes a new element for each case.
    Style.AddDeclarations(declarations, baseUrl);
    Style.SubstituteVariables(this);
    return Text(Style);
  }

  // Entries follow the block's own order, not the order of declaration: the expected texts put
  // margin before --gap although --gap is declared first.
  static std::string Text(const TOrlixStyle& style) {
    std::string out;
    for (const auto& [id, value] : style.Properties()) {
      if (!out.empty()) out += "; ";
      out += StringIdToName(id) + "=" + PropertyValueToText(id, value);
    }
    return out;
  }

  TOrlixStyle Style;
  const TFakeElement* Parent;
};

struct VarCase {
  const char* name;
  const char* declarations;
  const char* expected;
};

class VarTable : public ::testing::TestWithParam<VarCase> {};

TEST_P(VarTable, Substitutes) {
  TFakeElement e;
  EXPECT_EQ(e.Resolve(GetParam().declarations), GetParam().expected);
}

// "tokens[var]" marks a value that still holds an unresolved var(), and plain "tokens" one
// without. When a reference can't be resolved the whole value stays as declared: in
// FirstUndefinedStopsAll, --b is known but margin keeps both calls. A shorthand that does resolve
// keeps its own token entry and gains its longhands beside it, so margin: var(--gap) also gives
// four 4px sides.
const VarCase kVarCases[] = {
    {"ShorthandAfterSubstitution", "--gap: 4px; margin: var(--gap)",
     "margin=tokens[var] var(--gap); margin-top=4px; margin-right=4px; margin-bottom=4px; margin-left=4px; --gap=tokens 4px"},
    {"Fallback", "color: var(--undefined, red)", "color=#FF0000FF"},
    {"NoFallback", "color: var(--undefined)", "color=tokens[var] var(--undefined)"},
    {"Cycle", "--a: var(--b); --b: var(--a); color: var(--a)",
     "color=tokens[var] var(--a); --a=tokens[var] var(--b); --b=tokens[var] var(--a)"},
    {"EmptyValue", "--x:; width: 1px var(--x)", "width=1px; --x=tokens "},
    {"FirstUndefinedStopsAll", "--b: 2px; margin: var(--a) var(--b)",
     "margin=tokens[var] var(--a) var(--b); --b=tokens 2px"},
    {"NestedCustom", "--a: 1px; --b: var(--a) 2px; margin: var(--b)",
     "margin=tokens[var] var(--b); margin-top=1px; margin-right=2px; margin-bottom=1px; margin-left=2px; --a=tokens 1px; "
     "--b=tokens 1px 2px"},
    {"VarInFallback", "--c: blue; color: var(--x, var(--c))", "color=#0000FFFF; --c=tokens blue"},
    {"InsideFunction", "--n: 2; width: calc(var(--n) * 10px)", "width=20px; --n=tokens 2"},
    {"BadArguments", "color: var(red)", "color=tokens[var] var(red)"},
    {"StrayParenKeptAsTokens", "color: var(--x, ))", "color=tokens[var] var(--x ,) )"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VarTable, ::testing::ValuesIn(kVarCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --c is found only on the parent, so it is inherited; --d is on both, and the child's green
// (008000) hides the parent's blue.
TEST(CssVariables, InheritedAndOverridden) {
  TFakeElement parent;
  parent.Style.AddDeclarations("--c: red; --d: blue", "");
  TFakeElement child(&parent);
  child.Style.AddDeclarations("--d: green; color: var(--c); background-color: var(--d)", "");
  child.Style.SubstituteVariables(&child);
  EXPECT_EQ(PropertyValueToText(osid_color, child.Style.GetProperty(osid_color)), "#FF0000FF");
  EXPECT_EQ(PropertyValueToText(osid_background_color, child.Style.GetProperty(osid_background_color)), "#008000FF");
}

// The relative URL came in through the parent's --img, so the base must be that of the parent's
// sheet, B, and not that of the sheet using var(), C.
TEST(CssVariables, UrlResolvesAgainstTheDeclaringSheet) {
  TFakeElement parent;
  parent.Style.AddDeclarations("--img: url(a.png)", "http://B/");
  TFakeElement child(&parent);
  child.Style.AddDeclarations("list-style-image: var(--img)", "http://C/");
  child.Style.SubstituteVariables(&child);
  EXPECT_EQ(PropertyValueToText(osid_list_style_image_baseurl, child.Style.GetProperty(osid_list_style_image_baseurl)),
            "\"http://B/\"");
}

// A substituted value keeps the place of its declaration in the source order. On e the later 7px
// wins over the resolved 5px; on f the var() comes last, so 5px wins.
TEST(CssVariables, LaterNormalDeclarationStillWins) {
  TFakeElement e;
  e.Style.AddDeclarations("--w: 5px; width: var(--w); width: 7px", "");
  e.Style.SubstituteVariables(&e);
  EXPECT_EQ(PropertyValueToText(osid_width, e.Style.GetProperty(osid_width)), "7px");
  TFakeElement f;
  f.Style.AddDeclarations("--w: 5px; width: 7px; width: var(--w)", "");
  f.Style.SubstituteVariables(&f);
  EXPECT_EQ(PropertyValueToText(osid_width, f.Style.GetProperty(osid_width)), "5px");
}

TEST(CssVariables, TokenBudgetStopsExponentialGrowth) {
  // Each level doubles the previous one: 2^20 tokens would be inserted without the budget.
  std::string css = "--v0: 1px;";
  for (int i = 1; i <= 20; ++i)
    css +=
        " --v" + std::to_string(i) + ": var(--v" + std::to_string(i - 1) + ") var(--v" + std::to_string(i - 1) + ");";
  css += " margin: var(--v20)";
  TFakeElement e;
  e.Style.AddDeclarations(css, "");
  e.Style.SubstituteVariables(&e);
  // Once the run is stopped no longhand is written, and margin keeps its unresolved tokens.
  EXPECT_EQ(e.Style.GetProperty(osid_margin_top).Kind, pvkNone);
  EXPECT_EQ(e.Style.GetProperty(osid_margin).Kind, pvkTokens);
}

// A custom property's value is kept packed; the limits of the substitution count its tokens and
// its nesting as they were declared: a value of exactly 65536 tokens through its blocks is
// inserted, one of 65537 stops the run; a value 250 blocks deep fits where the call stands 6 blocks
// deep, not 7.
TEST(CssVariables, LimitsCountAPackedValueAsDeclared) {
  // The result is read from a second custom property, so it comes back as tokens and no property's
  // own grammar can refuse it.
  const auto resolve = [](const std::string& value, const std::string& use) {
    TFakeElement e;
    e.Style.AddDeclarations("--v: " + value + "; --w: " + use, "");
    e.Style.SubstituteVariables(&e);
    return PropertyValueToText(NameToStringId("--w"), e.Style.GetProperty(NameToStringId("--w")));
  };
  std::string value;
  // The five are f, a, b, g and c; whitespace doesn't count. 13107 * 5 = 65535, so the added "x"
  // makes exactly 65536 and " y" makes 65537.
  for (int i = 0; i < 13107; ++i) value += "f(a b g(c)) ";  // five tokens each
  const std::string fits = value + "x";
  // The expected text is the same value parsed and written back, so differences in spacing can't
  // fail the test.
  EXPECT_EQ(resolve(fits, "var(--v)"),
            "tokens " + CssTokensToString(ParseCssTokens(fits, cpfBuildBlocks | cpfRemoveWhitespace), 0, -1, true));
  EXPECT_EQ(resolve(fits + " y", "var(--v)"), "tokens[var] var(--v)");
  // 249 parentheses around one more pair make 250 levels. Six brackets bring the total to 256,
  // which fits; seven make 257, and the call stays unresolved.
  const std::string deep = std::string(249, '(') + "(1px 2px)" + std::string(249, ')');
  const auto nest = [](int n) { return std::string(n, '[') + "var(--v)" + std::string(n, ']'); };
  EXPECT_EQ(resolve(deep, nest(6)), "tokens " + std::string(6, '[') + deep + std::string(6, ']'));
  EXPECT_EQ(resolve(deep, nest(7)), "tokens[var] " + nest(7));
}

TEST(CssVariables, TextSubstitution) {
  TFakeElement e;
  e.Style.AddDeclarations("--name: 'World'", "");
  // Text gets the value as it is written, so the string keeps its quotes. A space after the
  // opening parenthesis, as in the next call, leaves the text unchanged.
  EXPECT_EQ(SubstituteCssVariables("Hello var(--name)!", &e), "Hello 'World'!");
  EXPECT_EQ(SubstituteCssVariables("Hello var( --name)", &e), "Hello var( --name)");
  EXPECT_EQ(SubstituteCssVariables("plain", nullptr), "plain");
  EXPECT_EQ(SubstituteCssVariables("VAR(--name)", nullptr), "VAR(--name)");
  // The search ignores case but needs the parenthesis after the name, so "variable" doesn't count.
  EXPECT_TRUE(ContainsVarCall("x VaR(y"));
  EXPECT_FALSE(ContainsVarCall("variable"));
}

TEST(CssVariables, CountAndUrlHelpers) {
  TOrlixCssTokenList t = ParseCssTokens("a f(b (c)) URL(x)", cpfBuildBlocks | cpfRemoveWhitespace);
  int32_t maxDepth = 0;
  // The six are a, f, b, the inner parenthesis, c and URL(x): a block counts as one token plus its
  // contents. c lies inside two blocks, hence the depth of 2.
  EXPECT_EQ(CountTokensDeep(t, 0, maxDepth), 6);
  EXPECT_EQ(maxDepth, 2);
  EXPECT_TRUE(TokensContainUrl(t));
}

}  // namespace
