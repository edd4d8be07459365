/*
 * Checks how selector text is read, weighed and sorted. Most tests send text through Parse, which
 * turns it into block tokens and then into a selector list, and compare the list printed back as
 * text, so a row needs no knowledge of the structures behind it. Other tests look at the chain,
 * the item fields and the addresses of selectors, because sharing repeated selectors can't be seen
 * in the text. The last test runs a whole document to show selectors and elements meeting in
 * quirks mode.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.CssSelector.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// With flags at 0 the list is strict: one bad selector empties all of it. The tokens die when this
// returns while the tests go on reading the selectors, so a parsed list must not depend on its
// tokens.
TOrlixCssSelectorList Parse(const std::string& text, uint32_t flags = 0, int32_t quirks = 0) {
  TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks);
  return ParseSelectorList(tokens, flags, quirks);
}

// Selectors of the outer list are joined with " , ", while SelectorToText joins nested ones with
// ", ", so expected strings show which level a comma belongs to. An empty list gives "".
std::string ListText(const TOrlixCssSelectorList& list) {
  std::string s;
  for (const auto& sel : list) s += (s.empty() ? "" : " , ") + SelectorToText(*sel);
  return s;
}

// The name becomes part of the gtest test name, so it must be unique in its table and hold only
// letters, digits or underscores.
struct SelectorCase {
  const char* name;
  const char* text;
  uint32_t flags;
  int32_t quirks;
  const char* expected;  // the parsed list as text; "" when empty
};

class SelectorListTable : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(SelectorListTable, Parses) {
  const SelectorCase& c = GetParam();
  EXPECT_EQ(ListText(Parse(c.text, c.flags, c.quirks)), c.expected);
}

// Expected texts are in the printer's normal form, not the source spelling. A compound without a
// type gets "*", attribute values get quotes, and An+B is written out: "-n + 3" prints as "-1n+3",
// "odd" as "2n+1", and "5" without an n because its A is 0. An empty expected text means that
// nothing was kept. Note that :is(1b) survives with an empty list, but :not(1b) makes the selector
// invalid.
const SelectorCase kSelectorCases[] = {
    {"TwoSelectors", "a, b > c", 0, 0, "a , b > c"},
    {"AllCombinators", "a b>c+d~e", 0, 0, "a b > c + d ~ e"},
    {"DanglingChild", "a >", 0, 0, ""},
    {"DanglingSibling", "a + ", 0, 0, ""},
    {"TrailingSpace", "a ", 0, 0, "a"},
    {"StrictDropsAll", "a, 1b", 0, 0, ""},
    {"ForgivingKeepsValid", "a, 1b", splForgiving, 0, "a"},
    {"ClassAlone", ".x", 0, 0, "*.x"},
    {"EmptyText", "", 0, 0, ""},
    {"LoneDot", ".", 0, 0, ""},
    {"HashNotIdent", "#1a", 0, 0, ""},
    {"QuirksLowerCasesIdsOnly", ".Foo#Bar", 0, 1, "*.Foo#bar"},
    {"NoQuirksKeepsCase", ".Foo#Bar", 0, 0, "*.Foo#Bar"},
    {"TagLowerCased", "DIV", 0, 0, "div"},
    {"LangIsCaseInsensitive", "[lang=EN]", 0, 0, "*[lang=\"en\" i]"},
    {"DataKeepsCase", "[data-x=EN]", 0, 0, "*[data-x=\"EN\"]"},
    {"IFlag", "[a=b i]", 0, 0, "*[a=\"b\" i]"},
    {"SFlagOverridesList", "[type=A s]", 0, 0, "*[type=\"A\"]"},
    {"BadFlag", "[a=b x]", 0, 0, ""},
    {"MissingValue", "[a=]", 0, 0, ""},
    {"Presence", "[a]", 0, 0, "*[a]"},
    {"Operators", "[a~=b][c|=d][e^=f][g$='h'][i*=j]", 0, 0, "*[a~=\"b\"][c|=\"d\"][e^=\"f\"][g$=\"h\"][i*=\"j\"]"},
    {"NamespacedAttribute", "[ns|a=b]", 0, 0, "*[a=\"b\"]"},
    {"NamespacedType", "svg|rect", 0, 0, "rect"},
    {"NthOdd", ":nth-child(2n+1)", 0, 0, "*:nth-child(2n+1)"},
    {"NthSpaced", ":nth-child( -n + 3 )", 0, 0, "*:nth-child(-1n+3)"},
    {"NthKeyword", ":nth-child(odd)", 0, 0, "*:nth-child(2n+1)"},
    {"NthInteger", ":nth-of-type(5)", 0, 0, "*:nth-of-type(5)"},
    {"NthN", ":nth-last-child(n)", 0, 0, "*:nth-last-child(1n)"},
    {"NthOf", ":nth-child(2n + 1 of .x)", 0, 0, "*:nth-child(2n+1 of *.x)"},
    {"NthOfNotAllowed", ":nth-of-type(2n of .x)", 0, 0, ""},
    {"NthGarbage", ":nth-child(foo)", 0, 0, ""},
    {"IsForgiving", ":is(a, 1b)", 0, 0, "*:is(a)"},
    {"IsEmptyStays", ":is(1b)", 0, 0, "*:is()"},
    {"NotEmptyInvalid", ":not(1b)", 0, 0, ""},
    {"NotStrict", ":not(a, 1b)", 0, 0, ""},
    {"WhereStoredAsIs", ":where(#a) p", 0, 0, "*:where(*#a) p"},
    {"PseudoElementInIs", ":is(a::before)", 0, 0, "*:is()"},
    {"NoPseudoElementsFlag", "a::before", splNoPseudoElements, 0, ""},
    {"LegacyBefore", "p:before", 0, 0, "p::before"},
    {"AfterThenHover", "p::AFTER:hover", 0, 0, "p::after:hover"},
    {"AnyLinkIsLink", "a:any-link", 0, 0, "a:link"},
    {"FocusVisibleIsFocus", "a:focus-visible", 0, 0, "a:focus"},
    {"FirstLineInvalid", "p::first-line", 0, 0, ""},
    {"HasInvalid", ":has(a)", 0, 0, ""},
    {"DirInvalid", ":dir(ltr)", 0, 0, ""},
    {"UnknownPseudoInvalid", "a:foo", 0, 0, ""},
    {"Lang", ":lang(de-CH)", 0, 0, "*:lang(de-CH)"},
    {"Universal", "*", 0, 0, "*"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectorListTable, ::testing::ValuesIn(kSelectorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The numbers in expected weigh from left to right: the second counts ids, the third classes,
// attributes and pseudo-classes, the fourth types and pseudo-elements. The first is 0 in each row
// here.
struct SpecificityCase {
  const char* name;
  const char* text;
  TOrlixSpecificity expected;
  bool dynamic;
};

class SpecificityTable : public ::testing::TestWithParam<SpecificityCase> {};

TEST_P(SpecificityTable, Computes) {
  const SpecificityCase& c = GetParam();
  TOrlixCssSelectorList list = Parse(c.text);
  // Stops the test before list[0] is touched if the text did not parse into exactly one selector.
  ASSERT_EQ(list.size(), 1u);
  // Reading sets both as it goes; computing them again from the parsed chain must agree.
  EXPECT_EQ(list[0]->Specificity, c.expected) << "as read";
  EXPECT_EQ(list[0]->IsDynamic, c.dynamic) << "as read";
  list[0]->CalcSpecificity();
  EXPECT_EQ(list[0]->Specificity, c.expected);
  EXPECT_EQ(list[0]->IsDynamic, c.dynamic);
}

// NestedInChain adds up like this: #a and the #y picked as largest in :not() give 2 ids; [t],
// :nth-child and its .b give 3 in the class place; p, the a of "a.b" and ::after give 3 types.
// :where() adds nothing, yet the :focus inside it still makes the selector dynamic, so weight and
// IsDynamic have to be collected separately.
const SpecificityCase kSpecificityCases[] = {
    {"IdClassType", "#a .b c", {0, 1, 1, 1}, false},
    {"WhereAddsNothing", ":where(#a) p", {0, 0, 0, 1}, false},
    {"IsTakesLargest", ":is(#a, .b)", {0, 1, 0, 0}, false},
    {"Not", ":not(.a)", {0, 0, 1, 0}, false},
    {"NthOf", ":nth-child(2 of #a)", {0, 1, 1, 0}, false},
    {"PseudoElement", "p::before", {0, 0, 0, 2}, false},
    {"Universal", "*", {0, 0, 0, 0}, false},
    {"Attribute", "a[href]", {0, 0, 1, 1}, false},
    {"Hover", ":hover", {0, 0, 1, 0}, true},
    {"FocusVisible", "a:focus-visible", {0, 0, 1, 1}, true},
    {"FirstChildStatic", ":first-child", {0, 0, 1, 0}, false},
    {"IsHoverDynamic", ":is(:hover)", {0, 0, 1, 0}, true},
    {"LeftHoverDynamic", "a:hover > b", {0, 0, 1, 2}, true},
    {"LinkDynamic", "a:link", {0, 0, 1, 1}, true},
    {"NestedInChain", "#a > p:not(.x, #y) + :where(:focus) [t]:nth-child(odd of a.b)::after", {0, 2, 3, 3}, true},
    {"NotNestedStaticLang", ":not(:lang(en)):empty", {0, 0, 2, 0}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpecificityTable, ::testing::ValuesIn(kSpecificityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A list entry is the rightmost compound, and Left leads towards the start of the text. For "b >
// c" the entry is c, its Combinator is the ">" between the two, and Left is b.
TEST(CssSelector, ChainStructure) {
  TOrlixCssSelectorList list = Parse("a, b > c");
  ASSERT_EQ(list.size(), 2u);
  const TOrlixCssSelector& s = *list[1];
  EXPECT_EQ(s.Compound.TagId, NameToStringId("c"));
  EXPECT_EQ(s.Combinator, kCombinatorChild);
  ASSERT_TRUE(s.Left);
  EXPECT_EQ(s.Left->Compound.TagId, NameToStringId("b"));
  // b has nothing to its left and still reads as descendant, so the end of a chain is told by an
  // empty Left and not by Combinator.
  EXPECT_EQ(s.Left->Combinator, kCombinatorDescendant);
  EXPECT_EQ(list[0]->Compound.NamespaceId, EmptyNameId);
}

// Items keep source order, and the type p is held in TagId, which is why five items are expected
// and not six.
TEST(CssSelector, ItemFields) {
  TOrlixCssSelectorList list = Parse("p.Cls#Id[title='x']:nth-child(-2n+3)::after");
  ASSERT_EQ(list.size(), 1u);
  const auto& items = list[0]->Compound.Items;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].Kind, askClass);
  EXPECT_EQ(items[0].NameId, InternName("Cls"));
  EXPECT_EQ(items[1].Kind, askId);
  // An id keeps its text in Value, while a class is checked through NameId. Both keep their case
  // outside quirks mode.
  EXPECT_EQ(items[1].Value, "Id");
  EXPECT_EQ(items[2].Kind, askAttribute);
  EXPECT_EQ(items[2].Operator, '=');
  EXPECT_FALSE(items[2].CaseInsensitive);
  EXPECT_EQ(items[3].NameId, osid_nth_child);
  EXPECT_EQ(items[3].NthA, -2);
  EXPECT_EQ(items[3].NthB, 3);
  EXPECT_EQ(items[4].Kind, askPseudoElement);
  EXPECT_EQ(items[4].NameId, osid_after);
  EXPECT_TRUE(SelectorHasItemKind(*list[0], askPseudoElement));
  // The name is matched without regard to case.
  EXPECT_TRUE(SelectorHasItemKind(*list[0], askPseudoClass, "NTH-CHILD"));
  EXPECT_FALSE(SelectorHasItemKind(*list[0], askPseudoClass, "hover"));
}

struct AnPlusBCase {
  const char* text;
  bool valid;
  int32_t a, b;
};

TEST(CssSelector, AnPlusBForms) {
  // White space around the sign and the whole text is accepted, but a sign with no number after it
  // or a fraction is not. A number too large for 32 bits makes the form invalid instead of being
  // capped, while the lowest int32_t value still has to pass.
  const AnPlusBCase cases[] = {
      {"even", true, 2, 0},
      {" ODD ", true, 2, 1},
      {"2n+1", true, 2, 1},
      {"-n + 3", true, -1, 3},
      {"+n", true, 1, 0},
      {"n- 2", true, 1, -2},
      {"5", true, 0, 5},
      {"-5", true, 0, -5},
      {"3n", true, 3, 0},
      {"", false, 0, 0},
      {"foo", false, 0, 0},
      {"2n+", false, 0, 0},
      {"n+1.5", false, 0, 0},
      {"99999999999n", false, 0, 0},
      {"-2147483648", true, 0, INT32_MIN},
  };
  for (const auto& c : cases) {
    const TOrlixAnPlusB r = ParseAnPlusB(c.text);
    EXPECT_EQ(r.Valid, c.valid) << c.text;
    // A and B are left unchecked for an invalid form, so the zeros in those rows are only fillers.
    if (c.valid) {
      EXPECT_EQ(r.A, c.a) << c.text;
      EXPECT_EQ(r.B, c.b) << c.text;
    }
  }
}

TEST(CssSelector, SortIsStableBySpecificityThenOrder) {
  TOrlixCssSelectorList list = Parse("#x, a, .c, b, .d", splForgiving);
  ASSERT_EQ(list.size(), 5u);
  // Order is given by hand as the source position: #x is 0, a is 1 and so on to .d at 4. It
  // decides between equal weights, so a comes before b and .c before .d, while #x goes last
  // despite its Order of 0.
  for (size_t i = 0; i < list.size(); ++i) {
    list[i]->Order = static_cast<int32_t>(i);
    list[i]->CalcSpecificity();
  }
  SortCssSelectors(list);
  std::string order;
  for (const auto& s : list) order += SelectorToText(*s) + " ";
  EXPECT_EQ(order, "a b *.c *.d *#x ");
  // The overload for plain pointers gets #x, a and .d from the sorted list and must put them back
  // as a, .d, #x.
  std::vector<TOrlixCssSelector*> raw = {list[4], list[0], list[3]};
  SortCssSelectors(raw);
  EXPECT_EQ(raw[0], list[0]);
  EXPECT_EQ(raw[2], list[4]);
}

TEST(CssSelector, LongListsSortLikeTheStableSort) {
  // Long lists in source order take a counting sort; out of order or with many distinct
  // specificities the general one. Both must give the stable order by specificity, then order.
  const char* parts[] = {"a", ".c", "#x", "a b", "a.c", "*", "a:hover", ":is(#y, .z) > b", "::before", "[title]"};
  // Variant 0 has Order rising with position, variant 1 has it scattered with repeats, and variant
  // 2 has many different weights.
  for (const int variant : {0, 1, 2}) {
    // Each selector read from a list of its own: one list shares the selectors it repeats.
    TOrlixCssSelectorList list;
    for (int i = 0; i < 300; ++i) {
      // Steps through the ten parts by 7, moving on by one more after every 13 selectors, so that
      // equal weights end up scattered over the list.
      std::string text = parts[(i * 7 + i / 13) % 10];
      if (variant == 2) {  // up to 69 classes: more distinct specificities than the counting sort takes
        // The added compound gives the classes a type to stand on, instead of hanging them on a
        // part such as ::before.
        text += " b";
        for (int k = 0; k < i % 70; ++k) text += ".k";
      }
      const TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks);
      AppendSelectorList(tokens, splForgiving, 0, list);
    }
    // A forgiving list drops what it can't read without a word, so the count proves that each text
    // was accepted.
    ASSERT_EQ(list.size(), 300u);
    for (size_t i = 0; i < list.size(); ++i) {
      // In variant 1 each Order from 0 to 99 occurs three times. Entries 8 (a:hover) and 108 (a.c)
      // both get 96 and both weigh {0, 0, 1, 1}, so only their position in the list separates
      // them, which a sort that isn't stable could get wrong.
      list[i]->Order = variant == 1 ? static_cast<int32_t>((i * 37) % 100) : static_cast<int32_t>(i);
      list[i]->CalcSpecificity();
    }
    // The reference holds addresses, so the sorts under test have to move pointers and leave the
    // selectors where they are.
    std::vector<TOrlixCssSelector*> expected;
    for (const auto& s : list) expected.push_back(s);
    std::stable_sort(expected.begin(), expected.end(), [](const TOrlixCssSelector* x, const TOrlixCssSelector* y) {
      const int32_t c = CompareSpecificity(x->Specificity, y->Specificity);
      return c < 0 || (c == 0 && x->Order < y->Order);
    });
    std::vector<TOrlixCssSelector*> raw(list.size());
    for (size_t i = 0; i < list.size(); ++i) raw[i] = list[i];
    SortCssSelectors(raw);
    EXPECT_EQ(raw, expected) << "variant " << variant;
    // Sorting raw left list in its first order, so both overloads start from the same input.
    SortCssSelectors(list);
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], expected[i]) << "variant " << variant;
  }
}

TEST(CssSelector, ASelectorAListNamesAgainIsOneSelector) {
  // The same text in one list is the same selector, at every place it stands and inside a nested
  // list too; text that differs (even by white space) or another list reads it anew.
  TOrlixCssSelectorList list = Parse("a, b > .c, a,b > .c, b >.c, p:is(i, i), a", splForgiving);
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(ListText(list), "a , b > *.c , a , b > *.c , b > *.c , p:is(i, i) , a");
  EXPECT_EQ(list[0], list[2]);
  EXPECT_EQ(list[0], list[6]);
  // White space around a selector is no part of its text: one of these follows a comma and a
  // space, the other a comma alone. Entry 4 differs inside, ">.c" against "> .c", so it is read on
  // its own.
  EXPECT_EQ(list[1], list[3]);
  EXPECT_NE(list[1], list[4]);
  const TOrlixCssSelectorSpan nested = *list[5]->Compound.Items[0].Selectors;
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0], nested[1]);
  EXPECT_NE(Parse("a")[0], list[0]);
  // An invalid selector is never shared into a list that is not forgiving.
  EXPECT_TRUE(Parse("a, a:nosuch, a:nosuch").empty());
  EXPECT_EQ(ListText(Parse("a:nosuch, a, a:nosuch", splForgiving)), "a");
}

TEST(CssSelector, RepeatedNestedListsAreReadOncePerWayOfReading) {
  // A nested list met again with the same text is shared, but only when it is read the same way:
  // :is() drops what :not() rejects, and a list holding a block is always read anew.
  TOrlixCssSelectorList list = Parse(
      "a:is(.x, ::before), b:not(.x, ::before), c:is(.x, ::before), d:not(.x), e:not(.x), "
      "f:is([t], .x), g:is([t], .x)",
      splForgiving);
  std::string text;
  for (const auto* s : list) text += SelectorToText(*s) + " | ";
  EXPECT_EQ(text, "a:is(*.x) | c:is(*.x) | d:not(*.x) | e:not(*.x) | f:is(*[t], *.x) | g:is(*[t], *.x) | ");
  // Seven selectors are written and six remain. :not() rejects ::before, which drops b, so c is at
  // index 1 and g at index 5.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0]->Compound.Items[0].Selectors, list[1]->Compound.Items[0].Selectors);
  EXPECT_EQ(list[2]->Compound.Items[0].Selectors, list[3]->Compound.Items[0].Selectors);
  EXPECT_NE(list[0]->Compound.Items[0].Selectors, list[2]->Compound.Items[0].Selectors);
  EXPECT_NE(list[4]->Compound.Items[0].Selectors, list[5]->Compound.Items[0].Selectors);
  // The nested list of e was shared and not read again, but its .x must still count: one class,
  // plus one for the type e.
  EXPECT_EQ(list[3]->Specificity, MakeSpecificity(0, 0, 1, 1));
}

TEST(CssSelector, RepeatedNthArgumentsAreSharedPerPseudoClassAndQuirks) {
  // An :nth-* met again with the same argument text reuses the item read first, but only for the
  // same pseudo-class, and it still counts toward the specificity of each compound holding it.
  TOrlixCssSelectorList list = Parse(
      "a:nth-child(2n+1 of #x.y), b:nth-child(2n+1 of #x.y), c:nth-last-child(2n+1 of #x.y), "
      "d:nth-of-type(3), e:nth-last-of-type(3), f:nth-of-type(3)");
  std::string text;
  for (const auto* s : list) text += SelectorToText(*s) + " | ";
  EXPECT_EQ(text,
            "a:nth-child(2n+1 of *#x.y) | b:nth-child(2n+1 of *#x.y) | c:nth-last-child(2n+1 of *#x.y) | "
            "d:nth-of-type(3) | e:nth-last-of-type(3) | f:nth-of-type(3) | ");
  ASSERT_EQ(list.size(), 6u);
  // One id from #x, two in the class place from .y and :nth-child itself, and one type from b.
  EXPECT_EQ(list[1]->Specificity, MakeSpecificity(0, 1, 2, 1));
  EXPECT_EQ(list[1]->Specificity, list[0]->Specificity);
  EXPECT_EQ(list[5]->Specificity, MakeSpecificity(0, 0, 1, 1));
  // Quirks mode lower-cases ids: the same text read the other way must not be shared.
  TOrlixCssTokenList tokens = ParseCssTokens(":nth-child(1 of #AB)", cpfBuildBlocks);
  TOrlixCssSelectorList both;
  // The return value is the number of selectors added by this call, not the size of the list: the
  // second call also gives 1 while the list then holds two.
  ASSERT_EQ(AppendSelectorList(tokens, 0, 0, both), 1u);
  ASSERT_EQ(AppendSelectorList(tokens, 0, 1, both), 1u);
  EXPECT_EQ(SelectorToText(*both[0]), "*:nth-child(1 of *#AB)");
  EXPECT_EQ(SelectorToText(*both[1]), "*:nth-child(1 of *#ab)");
}

TEST(CssSelector, NamesLongerThanAStorageBlockSurvive) {
  // Selector texts are copied into blocks of at most 64 KiB; a longer name takes a block of its own.
  const std::string name(100000, 'k');
  // The long name is used as a class, an id and an attribute value, and the short c at the end
  // shows that storage still works for what follows.
  TOrlixCssSelectorList list = Parse("a." + name + ", #" + name + " > b[title=" + name + "], c");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(SelectorToText(*list[0]), "a." + name);
  EXPECT_EQ(SelectorToText(*list[1]), "*#" + name + " > b[title=\"" + name + "\"]");
  EXPECT_EQ(SelectorToText(*list[2]), "c");
}

TEST(CssSelector, DeepNestingOfIsStaysBounded) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += ":is(";
  text += "a";
  text += std::string(400, ')');
  // An :is() left with an empty list is still valid, so wherever reading stops going deeper, the
  // outermost one remains and even a strict list keeps one selector. The test only asks that
  // parsing and CalcSpecificity come back from 400 levels, not what is left inside.
  TOrlixCssSelectorList list = Parse(text);
  ASSERT_EQ(list.size(), 1u);
  list[0]->CalcSpecificity();
}

}  // namespace

// End to end in a quirks-mode document (no DOCTYPE): the element side lower-cases its classes,
// the selector side keeps them, so only the lower-case spelling matches.
TEST(QuirksClassMatching, OnlyTheLowerCaseSelectorMatches) {
  TOrlixContainer container;
  auto doc = TOrlixDocument::CreateFromString(
      "<style>.foo { color: #ff0000 } .Bar { color: #0000ff }</style><p id=a class=Foo></p><p id=b class=Bar></p>",
      &container, "", "");
  // Without quirks mode the classes would keep their case and the colours below would prove
  // nothing.
  ASSERT_EQ(doc->QuirksMode(), qmQuirks);
  EXPECT_EQ(doc->FindById("a")->GetCss().Color.ToHex(), "FF0000FF");
  // The class Bar has become bar on the element, so .Bar misses it and the colour stays black. A
  // match would give 0000FFFF, as the last two digits are the alpha.
  EXPECT_EQ(doc->FindById("b")->GetCss().Color.ToHex(), "000000FF");
}
