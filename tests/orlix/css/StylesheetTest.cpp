#include <gtest/gtest.h>

#include "ui/orlix/css/Orlix.FontFace.h"
#include "ui/orlix/css/Orlix.Stylesheet.h"
#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

TOrlixMediaFeatures ScreenMedia(float width) {
  TOrlixMediaFeatures f;
  f.MediaType = 3;
  f.Width = width;
  f.Height = 600;
  return f;
}

// The selectors of a sheet in their current order, with their order numbers.
std::string SelectorsText(const TOrlixStylesheet& sheet) {
  std::string out;
  for (const auto& s : sheet.Selectors)
    out += (out.empty() ? "" : ", ") + SelectorToText(*s) + "#" + std::to_string(s->Order);
  return out;
}

TEST(Stylesheet, RuleWithTwoSelectorsSharesOneBlock) {
  TOrlixStylesheet sheet;
  sheet.Parse("a, b {color: red} a, 1b {color: blue}", "", 0);
  ASSERT_EQ(sheet.Selectors.size(), 2u);
  ASSERT_EQ(sheet.Styles.size(), 1u);
  EXPECT_EQ(sheet.Selectors[0]->Style, sheet.Selectors[1]->Style);
  EXPECT_EQ(SelectorsText(sheet), "a#0, b#1");
  EXPECT_EQ(sheet.Selectors[0]->MediaList, nullptr);
}

TEST(Stylesheet, NestedMediaNeedsBothLists) {
  TOrlixStylesheet sheet;
  sheet.Parse("@media screen { @media (min-width: 500px) { a {color: red} } b {} }", "", 0);
  ASSERT_EQ(sheet.Selectors.size(), 2u);
  TOrlixMediaQueryListList* inner = sheet.Selectors[0]->MediaList;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Lists.size(), 2u);
  EXPECT_EQ(sheet.Selectors[1]->MediaList->Lists.size(), 1u);
  sheet.SortSelectors();
  sheet.UpdateMediaLists(ScreenMedia(800));
  EXPECT_TRUE(inner->GetIsUsed());
  sheet.UpdateMediaLists(ScreenMedia(400));
  EXPECT_FALSE(inner->GetIsUsed());
  EXPECT_TRUE(sheet.MediaChanged(ScreenMedia(400), ScreenMedia(800)));
  EXPECT_FALSE(sheet.MediaChanged(ScreenMedia(600), ScreenMedia(800)));
}

// An @media prelude (component values, read into the sheet's arena) gives the same list as its
// text read on its own (flat tokens, read the general way).
struct MediaPreludeCase {
  const char* name;
  const char* prelude;
};

class MediaPreludeTable : public ::testing::TestWithParam<MediaPreludeCase> {};

TEST_P(MediaPreludeTable, ReadsAsItsText) {
  const std::string prelude = GetParam().prelude;
  TOrlixStylesheet sheet;
  sheet.Parse("a {} @media " + prelude + " { b {} } c {}", "", 0);
  ASSERT_EQ(sheet.MediaLists.size(), 1u);
  const auto alone = ParseMediaQueryList(prelude);
  EXPECT_EQ(MediaQueryListToText(*sheet.MediaLists[0]), MediaQueryListToText(*alone));
  for (const float width : {400.0f, 500.0f, 800.0f}) {
    EXPECT_EQ(sheet.MediaLists[0]->Evaluate(ScreenMedia(width)), alone->Evaluate(ScreenMedia(width))) << width;
  }
}

const MediaPreludeCase kMediaPreludeCases[] = {
    {"TypeAndTwoFeatures", "screen and (min-width: 500px) and (max-width: 1200px)"},
    {"SplitAndTightRanges", "(width < = 500px), (500px<width<=900px)"},
    {"SplitByComment", "( width < /**/ = 500px ) , print"},
    {"NotAndOnly", "not all and (monochrome), only screen"},
    {"NestedConditions", "((width > 5px) or (not (color))) and (height >= 1px)"},
    {"FunctionsAndBrackets", "screen and(color), foo(bar) [x], (aspect-ratio: 16 / 9)"},
    {"Empty", ""},
    {"EmptyQuery", "screen, , tv"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MediaPreludeTable, ::testing::ValuesIn(kMediaPreludeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stylesheet, MediaAttributeListsComeFirst) {
  TOrlixStylesheet sheet;
  auto media = std::make_unique<TOrlixMediaQueryListList>();
  media->Add(ParseMediaQueryList("print"));
  TOrlixMediaQueryList* attributeList = media->Lists[0];
  sheet.Parse("a {} @media (color) { b {} }", "", 0, std::move(media));
  ASSERT_EQ(sheet.Selectors.size(), 2u);
  EXPECT_EQ(sheet.Selectors[0]->MediaList->Lists.size(), 1u);
  ASSERT_EQ(sheet.Selectors[1]->MediaList->Lists.size(), 2u);
  EXPECT_EQ(sheet.Selectors[1]->MediaList->Lists[0], attributeList);
  EXPECT_EQ(sheet.MediaLists.size(), 2u);
  sheet.UpdateMediaLists(ScreenMedia(800));
  EXPECT_FALSE(sheet.Selectors[0]->MediaList->GetIsUsed());
}

struct SupportsCase {
  const char* name;
  const char* condition;
  bool expected;
};

class SupportsTable : public ::testing::TestWithParam<SupportsCase> {};

TEST_P(SupportsTable, AddsRulesWhenTrue) {
  TOrlixStylesheet sheet;
  sheet.Parse(std::string("@supports ") + GetParam().condition + " { a { color: red } }", "", 0);
  EXPECT_EQ(sheet.Selectors.size(), GetParam().expected ? 1u : 0u);
}

const SupportsCase kSupportsCases[] = {
    {"Declaration", "(display: flex)", true},
    {"UnknownProperty", "(foo: bar)", false},
    {"BadValue", "(display: bogus)", false},
    {"Not", "not (foo: bar)", true},
    {"MixedOperators", "(a: b) and (c: d) or (e: f)", false},
    {"Or", "(foo: bar) or (color: red)", true},
    {"And", "(display: block) and (color: red)", true},
    {"Selector", "selector(a > b)", true},
    {"BadSelector", "selector(a >)", false},
    {"NestedGroup", "((display: flex))", true},
    {"CustomProperty", "(--x: 1)", true},
    {"OtherFunction", "font-tech(color-COLRv1)", false},
    {"Empty", "", false},
    {"EvenCount", "(display: flex) and", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SupportsTable, ::testing::ValuesIn(kSupportsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stylesheet, LayerCharsetImportAndUnknownAtRules) {
  TOrlixStylesheet sheet;
  sheet.Parse("@charset 'utf-8'; @import 'x.css'; @layer base; @layer base { a {} b {} } @page { c {} } d {}", "", 0);
  EXPECT_EQ(SelectorsText(sheet), "a#0, b#1, d#2");
}

TEST(Stylesheet, FontFacesOnlyWhenTheRegistryIsSet) {
  TOrlixStylesheet sheet;
  const std::string css = "@font-face { font-family: X; src: url(x.ttf) }";
  sheet.Parse(css, "http://b/", 0);
  TOrlixFontFaceRegistry registry;
  sheet.FontFaces = &registry.Entries;
  sheet.Parse(css, "http://b/", 0);
  ASSERT_EQ(registry.Entries.size(), 1u);
  EXPECT_EQ(registry.Entries[0]->Family, "X");
  EXPECT_EQ(registry.Entries[0]->BaseUrl, "http://b/");
}

// A sheet read by Parse, in stretches and pieces, holds what the same rules read at once hold.
void ExpectPiecesReadAsWhole(const std::string& text) {
  TOrlixStylesheet pieces, whole;
  pieces.Parse(text, "", 0);
  {
    TOrlixCssTokenBuffer::THandle buffer;
    whole.AddRules(buffer->TokenizeBlocks(text, true), "", 0, nullptr, true);
  }
  EXPECT_EQ(StylesheetToText(pieces), StylesheetToText(whole)) << text.substr(0, 40);
}

TEST(Stylesheet, SortAndIndexes) {
  TOrlixStylesheet sheet;
  sheet.Parse(".a.b {} #x.a {} div {} * {} [href] {} div .a {} p {} p {} #y {}", "", 0);
  EXPECT_EQ(sheet.GetRulesByTag(NameToStringId("div")), nullptr);  // not indexed yet
  sheet.SortSelectors();
  EXPECT_EQ(SelectorsText(sheet), "*#3, div#2, p#6, p#7, *[href]#4, div *.a#5, *.a.b#0, *#y#8, *#x.a#1");
  const auto* byClass = sheet.GetRulesByClass(InternName("a"));
  ASSERT_NE(byClass, nullptr);
  EXPECT_EQ(byClass->size(), 2u);
  EXPECT_EQ(sheet.GetRulesByClass(InternName("b")), nullptr);
  ASSERT_NE(sheet.GetRulesById(InternName("x")), nullptr);
  EXPECT_EQ(sheet.GetRulesByTag(NameToStringId("div"))->size(), 1u);
  EXPECT_EQ(sheet.GetRulesByTag(NameToStringId("p"))->size(), 2u);
  EXPECT_EQ(sheet.GetUniversalRules()->size(), 2u);
}

TEST(Stylesheet, ASelectorARuleListsAgainStandsOnceWhereItFirstStood) {
  // A rule naming a selector again keeps one selector (the sheet's text still lists it at every
  // place): its order is that of its first place, and the index lists it once.
  TOrlixStylesheet sheet;
  sheet.Parse("p, a, p, a {} a {} p, p {}", "", 0);
  EXPECT_EQ(SelectorsText(sheet), "p#0, a#1, p#0, a#1, a#2, p#3, p#3");
  EXPECT_EQ(sheet.Selectors[0], sheet.Selectors[2]);
  sheet.SortSelectors();
  EXPECT_EQ(SelectorsText(sheet), "p#0, p#0, a#1, a#1, a#2, p#3, p#3");
  ASSERT_NE(sheet.GetRulesByTag(NameToStringId("p")), nullptr);
  EXPECT_EQ(sheet.GetRulesByTag(NameToStringId("p"))->size(), 2u);
  EXPECT_EQ(sheet.GetRulesByTag(NameToStringId("a"))->size(), 2u);
}

TEST(Stylesheet, IndexesManyNamesInCascadeOrder) {
  // Thousands of names fill the index tables with collisions; every name must still find its
  // own selectors, all of them, in cascade order, and a name never used finds nothing.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += ".k" + std::to_string(i) + " {} ";
  for (int i = 0; i < 3000; i += 7) text += "#k" + std::to_string(i) + ".k" + std::to_string(i) + " {} ";
  for (int i = 0; i < 3000; i += 3) text += "p.x .k" + std::to_string(i) + ", span.k" + std::to_string(i) + " {} ";
  TOrlixStylesheet sheet;
  sheet.Parse(text, "", 0);
  sheet.SortSelectors();
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "k" + std::to_string(i);
    const TOrlixSelectorRun* byClass = sheet.GetRulesByClass(InternName(name));
    ASSERT_NE(byClass, nullptr) << name;
    ASSERT_EQ(byClass->size(), i % 3 == 0 ? 3u : 1u) << name;
    if (i % 3 == 0) {
      EXPECT_EQ(SelectorToText(*(*byClass)[0]), "*." + name);
      EXPECT_EQ(SelectorToText(*(*byClass)[1]), "span." + name);
      EXPECT_EQ(SelectorToText(*(*byClass)[2]), "p.x *." + name);
    }
    const TOrlixSelectorRun* byId = sheet.GetRulesById(InternName(name));
    if (i % 7 == 0) {
      ASSERT_NE(byId, nullptr) << name;
      ASSERT_EQ(byId->size(), 1u);
      EXPECT_EQ(SelectorToText(*(*byId)[0]), "*#" + name + ".k" + std::to_string(i));
    } else {
      EXPECT_EQ(byId, nullptr) << name;
    }
  }
  EXPECT_EQ(sheet.GetRulesByClass(InternName("k3000")), nullptr);
  EXPECT_EQ(sheet.GetRulesByTag(NameToStringId("p")), nullptr);
  EXPECT_EQ(sheet.GetUniversalRules()->size(), 0u);
}

TEST(Stylesheet, AFewNamesAreFoundAndNoOthers) {
  // Few names leave most bits of an index's filter clear: each name held must pass it, and the
  // names never used must find nothing, whether the filter or the probe turns them down.
  for (const int count : {1, 2, 5, 12}) {
    std::string text;
    for (int i = 0; i < count; ++i) text += ".f" + std::to_string(i) + " {} #f" + std::to_string(i) + " {} ";
    TOrlixStylesheet sheet;
    sheet.Parse(text, "", 0);
    sheet.SortSelectors();
    for (int i = 0; i < count + 200; ++i) {
      const int32_t name = InternName("f" + std::to_string(i));
      const TOrlixSelectorRun* byClass = sheet.GetRulesByClass(name);
      const TOrlixSelectorRun* byId = sheet.GetRulesById(name);
      if (i < count) {
        ASSERT_TRUE(byClass && byClass->size() == 1u) << count << " f" << i;
        ASSERT_TRUE(byId && byId->size() == 1u) << count << " f" << i;
      } else {
        EXPECT_EQ(byClass, nullptr) << count << " f" << i;
        EXPECT_EQ(byId, nullptr) << count << " f" << i;
      }
    }
  }
}

TEST(Stylesheet, DeepNestingIsBounded) {
  std::string css;
  for (int i = 0; i < 2000; ++i) css += "@media screen { ";
  css += "a { color: red }";
  TOrlixStylesheet sheet;
  sheet.Parse(css, "", 0);
  EXPECT_TRUE(sheet.Selectors.empty());
}

TEST(FontFace, Rules) {
  auto parse = [](const std::string& block) {
    TOrlixCssTokenList tokens = ParseCssTokens(block, cpfBuildBlocks);
    return ParseFontFaceRule(tokens, "base");
  };
  auto e =
      parse("font-family: Open Sans; src: url(a.woff2) format('woff2'), local(x), url('b.ttf'); font-weight: bold");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Family, "Open Sans");
  ASSERT_EQ(e->Sources.size(), 2u);
  EXPECT_EQ(e->Sources[0].Url, "a.woff2");
  EXPECT_EQ(e->Sources[0].Format, "woff2");
  EXPECT_EQ(e->Sources[1].Url, "b.ttf");
  EXPECT_EQ(e->Sources[1].Format, "");
  EXPECT_EQ(e->Weight, 700);
  e = parse("font-family: 'Open Sans'; src: url(a.ttf); font-weight: 100 900; font-style: oblique 10deg");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Family, "Open Sans");
  EXPECT_EQ(e->Weight, 100);
  EXPECT_EQ(e->Style, 1);
  for (const char* w : {"0", "1200"}) {
    e = parse(std::string("font-family: a; src: url(a); font-weight: ") + w);
    EXPECT_EQ(e->Weight, 400) << w;
  }
  EXPECT_FALSE(parse("src: url(a.ttf)"));
  EXPECT_FALSE(parse("font-family: a; src: local(a)"));
  EXPECT_EQ(UnquoteCssString("'a'"), "a");
  EXPECT_EQ(UnquoteCssString("'"), "'");
  EXPECT_EQ(UnquoteCssString("'a\""), "'a\"");
}

// A minimal font file: a table directory with one "name" table holding the given records.
std::vector<uint8_t> FontWithNames(const std::vector<std::tuple<uint16_t, uint16_t, std::string>>& records) {
  std::vector<uint8_t> f(12 + 16, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
  };
  put16(4, 1);
  f[12] = 'n', f[13] = 'a', f[14] = 'm', f[15] = 'e';
  const size_t table = f.size();
  f[12 + 8 + 2] = static_cast<uint8_t>(table >> 8);
  f[12 + 8 + 3] = static_cast<uint8_t>(table);
  f.resize(table + 6 + 12 * records.size());
  put16(table + 2, static_cast<uint32_t>(records.size()));
  put16(table + 4, static_cast<uint32_t>(6 + 12 * records.size()));
  std::string storage;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& [platform, encoding, text] = records[i];
    const size_t rec = table + 6 + 12 * i;
    put16(rec, platform);
    put16(rec + 2, encoding);
    put16(rec + 6, 1);
    put16(rec + 8, static_cast<uint32_t>(text.size()));
    put16(rec + 10, static_cast<uint32_t>(storage.size()));
    storage += text;
  }
  f.insert(f.end(), storage.begin(), storage.end());
  return f;
}

TEST(FontFace, ReadFontFamilyName) {
  EXPECT_EQ(ReadFontFamilyName(std::vector<uint8_t>(11).data(), 11), "");
  auto mac = FontWithNames({{1, 0, "MacName"}});
  EXPECT_EQ(ReadFontFamilyName(mac.data(), mac.size()), "MacName");
  auto both = FontWithNames({{1, 0, "MacName"}, {3, 1, std::string("\0W\0i\x01n", 6)}});
  EXPECT_EQ(ReadFontFamilyName(both.data(), both.size()), "Win");
  // Every cut of the file reads safely.
  for (size_t n = 0; n < both.size(); ++n) ReadFontFamilyName(both.data(), n);
  EXPECT_EQ(ReadFontFamilyName(both.data(), both.size() - 1), "MacName");
}

}  // namespace

namespace {

TEST(Stylesheet, TextShowsRulesAndTypedDeclarations) {
  TOrlixStylesheet sheet;
  sheet.Parse(
      "a, #b .c:hover { color: red !important; margin: 1px auto }\n"
      "@media (min-width: 500px) { p::before { width: calc(1em + 1px) } }",
      "", 0);
  EXPECT_EQ(StylesheetToText(sheet),
            "a  (0,0,0,1)\n"
            "*#b *.c:hover  (0,1,2,0)\n"
            "    color: #FF0000FF !important\n"
            "    margin-top: 1px\n"
            "    margin-right: auto\n"
            "    margin-bottom: 1px\n"
            "    margin-left: auto\n"
            "p::before  (0,0,0,2)  @media [all and (width >= 500)]\n"
            "    width: tokens[deferred] calc(1em + 1px)\n");
}

// The parse buffers are reused by the next parse; what a sheet keeps (stored token values) is
// its own, and a parse after a larger one reads only its own text.
TEST(Stylesheet, KeepsItsValuesWhenTheBuffersAreReused) {
  TOrlixStylesheet first;
  first.Parse(":root { --gap: 1px 2px; width: var(--gap) } a { margin: calc(1em + 2px) }", "", 0);
  std::string big;
  for (int i = 0; i < 2000; ++i) big += ".c" + std::to_string(i) + " { --v: x" + std::to_string(i) + " }\n";
  TOrlixStylesheet second;
  second.Parse(big, "", 0);
  TOrlixStylesheet third;
  third.Parse("b { --w: y }", "", 0);
  EXPECT_EQ(StylesheetToText(first),
            "*:root  (0,0,1,0)\n    --gap: tokens 1px 2px\n    width: tokens[var] var(--gap)\n"
            "a  (0,0,0,1)\n    margin: tokens[deferred] calc(1em + 2px)\n");
  EXPECT_EQ(StylesheetToText(third), "b  (0,0,0,1)\n    --w: tokens y\n");
  EXPECT_EQ(second.Selectors.size(), 2000u);
}

// Declarations of every kind, 5,000 times over: later and important values over earlier ones,
// custom properties, escapes (values in the side text), at-rules, blocks and junk between them.
std::string LongBody() {
  const char* const kinds[] = {
      "color: red",
      "color: #0f0 !important",
      "margin: 1px 2px",
      "--v%: a b (c) [d ; e]",
      "junk junk",
      "@foo bar",
      "@foo { x: y ; z }",
      "color: blue !IMPORTANT",
      "padding: %px",
      "--w: {a;b}",
      "content: 'str\\41 ing%'",
      "background: url( a b ) ; x: y",
      "--u%: \\61 x",
      "width: calc(1px + %%)",
      "; ; display: none",
      "margin-left: var(--v%)",
  };
  std::string body;
  for (int i = 0; i < 5000; ++i) {
    std::string d = kinds[i % std::size(kinds)];
    for (size_t at; (at = d.find('%')) != std::string::npos;) d.replace(at, 1, std::to_string(i));
    body += d + (i % 7 == 0 ? " ;\n" : ";");
  }
  return body;
}

// A long style rule body is read in pieces ending at its ";" (and a long declaration list, such
// as a style attribute, too): the rules hold exactly what reading each body whole gives. Bodies
// long enough to be split (checked), a nested "&" rule whose prelude holds ";" (never split
// there), a body left unclosed at the end, refused selectors before a long body, a long body
// in a media block, and an ordinary rule after each.
TEST(Stylesheet, LongPreludesReadInPiecesHoldWhatWholePreludesHold) {
  // Lists of tens of thousands of selectors are read in pieces cut after a "," of the top level;
  // the rule keeps every piece's selectors, an invalid selector in any piece refuses all of it,
  // and a prelude at-rule-like or inside a block is never cut.
  std::string list, classes;
  for (int i = 0; i < 5000; ++i) list += "a, b > i,";
  for (int i = 0; i < 8000; ++i) classes += ".c" + std::to_string(i) + ",";
  const std::string texts[] = {
      "@charset 'x'; p { color: blue } " + list + " s { color: red } b { color: green }",
      classes + " p { color: red }",
      list + " a:nosuch, " + list + " p { color: red } q { color: blue }",
      list + ", { color: red } q { color: blue }",
      list + " @x, b { color: red } q { color: blue }",
      "@media screen { " + list + " p { color: red } } q { color: blue }",
      "@import " + list + " url(x); q { color: blue }",
      "p:is(" + list + " p) { color: red }",
      "q { color: blue } " + list,
  };
  for (const std::string& text : texts) {
    ExpectPiecesReadAsWhole(text);
  }
  size_t cuts = 0, from = 0;
  TOrlixCssTokenBuffer buffer;
  buffer.BeginSheet(texts[0], true);
  for (TOrlixCssTokenSpan rules; buffer.NextRules(rules);) cuts += buffer.PreludeGoesOn(from);
  EXPECT_GE(cuts, 2u);
  // The rule stands where its text does in the cascade: after the rule before it, before the next.
  TOrlixStylesheet sheet;
  sheet.Parse("a { color: red } " + list + " s { color: green } a { color: blue }", "", 0);
  sheet.SortSelectors();
  const TOrlixSelectorRun* byTag = sheet.GetRulesByTag(NameToStringId("a"));
  ASSERT_NE(byTag, nullptr);
  ASSERT_GE(byTag->size(), 4u);  // the first rule's, one a piece, the last rule's
  EXPECT_EQ(StylesheetToText(sheet).substr(0, 18), "a  (0,0,0,1)\n    c");
  EXPECT_LT((*byTag)[0]->Order, (*byTag)[1]->Order);
  EXPECT_EQ((*byTag)[byTag->size() - 1]->Order, sheet.NextOrder - 1);
}

TEST(Stylesheet, LongRuleBodiesReadInPiecesHoldWhatWholeBodiesHold) {
  const std::string body = LongBody();
  // A nested rule whose prelude runs over thousands of ";", and a declaration right after it.
  std::string nested = " & x";
  for (int i = 0; i < 20000; ++i) nested += " ; a";
  nested += " { color: green } z-index: 7; ";
  const std::string texts[] = {
      "a, b > c { " + body + " } d { e: f }",          "a { " + body + " } b { " + body + " } c { color: red }",
      "a { " + body + nested + body + " } b { c: d }", "x { y: z } a { " + body,
      "a::: { " + body + " } b { color: red }",        "@media screen { a { " + body + " } } b { color: red }",
  };
  for (const std::string& text : texts) {
    ExpectPiecesReadAsWhole(text);
  }
  bool split = false;
  TOrlixCssTokenBuffer buffer;
  buffer.BeginSheet(texts[0], true);
  for (TOrlixCssTokenSpan rules; buffer.NextRules(rules);) split = split || buffer.BodyGoesOn();
  EXPECT_TRUE(split);

  for (const std::string& list : {body, body + nested + body, "a: b; " + body + " c: d ! important"}) {
    TOrlixStyle pieces, whole;
    pieces.AddDeclarations(list, "");
    {
      TOrlixCssTokenBuffer::THandle buffer;
      whole.AddDeclarationTokens(buffer->TokenizeBlocks(list, false), "");
    }
    ASSERT_EQ(pieces.Properties().size(), whole.Properties().size());
    for (const auto& [id, value] : whole.Properties()) {
      const TOrlixPropertyValue& piece = pieces.GetProperty(id);
      EXPECT_EQ(PropertyValueToText(id, piece), PropertyValueToText(id, value)) << StringIdToName(id);
      EXPECT_EQ(piece.Important, value.Important);
      EXPECT_EQ(piece.Order, value.Order);
    }
  }
}

}  // namespace
