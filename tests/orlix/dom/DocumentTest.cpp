// Documents built from small HTML+CSS texts: selector matching, the cascade, inheritance, computed
// lengths and fonts, counters. A container with fixed metrics stands in for the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElAnchor.h"
#include "ui/orlix/dom/Orlix.ElBeforeAfter.h"
#include "ui/orlix/dom/Orlix.ElDetails.h"
#include "ui/orlix/dom/Orlix.ElImage.h"
#include "ui/orlix/dom/Orlix.ElInput.h"
#include "ui/orlix/dom/Orlix.ElMisc.h"
#include "ui/orlix/dom/Orlix.ElProgress.h"
#include "ui/orlix/dom/Orlix.ElSvg.h"
#include "ui/orlix/dom/Orlix.ElTable.h"
#include "ui/orlix/dom/Orlix.ElText.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/dom/Orlix.HtmlParser.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.ListMarker.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// "#rrggbb" of an opaque colour.
std::string Hex(const TOrlixWebColor& c) {
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", c.R, c.G, c.B);
  return b;
}

struct TTestContainer : TOrlixContainer {
  TTestContainer() {
    ClientWidth = 1000;
    ClientHeight = 500;
  }
};

class DocumentTest : public ::testing::Test {
 protected:
  TOrlixDocument& Load(const std::string& html, const std::string& userCss = "") {
    Doc = TOrlixDocument::CreateFromString(html, &Container, "", userCss);
    return *Doc;
  }
  TOrlixHtmlTag* ById(const std::string& id) {
    auto* e = dynamic_cast<TOrlixHtmlTag*>(Doc->FindById(id));
    EXPECT_NE(e, nullptr) << id;
    return e;
  }
  const TOrlixCssProperties& Css(const std::string& id) { return ById(id)->GetCss(); }
  std::string ColorOf(const std::string& id) { return Hex(Css(id).Color); }

  TTestContainer Container;
  std::unique_ptr<TOrlixDocument> Doc;
};

TEST_F(DocumentTest, EmptyPageHasHtmlHeadBodyInQuirksMode) {
  Load("");
  ASSERT_NE(Doc->GetRoot(), nullptr);
  EXPECT_EQ(Doc->GetRoot()->GetTagName(), "html");
  ASSERT_EQ(Doc->GetRoot()->GetChildren().size(), 2u);
  EXPECT_EQ(Doc->GetRoot()->GetChildren()[1]->GetTagName(), "body");
  EXPECT_EQ(Doc->QuirksMode(), qmQuirks);
  EXPECT_EQ(Doc->GetRoot()->GetCss().Display, cssDisplayBlock);
  EXPECT_EQ(Doc->GetRoot()->GetChildren()[0]->GetCss().Display, cssDisplayNone);
  EXPECT_FLOAT_EQ(Doc->GetRoot()->GetCss().FontSize, 16);
}

TEST_F(DocumentTest, MasterSheetDefaults) {
  Load(
      "<!doctype html><body><p id=p>x</p><h1 id=h>t</h1><ul><li id=li>a</li></ul><span id=s>s</span>"
      "<a id=a href=x>l</a><a id=b>n</a>");
  EXPECT_EQ(Css("p").Display, cssDisplayBlock);
  EXPECT_FLOAT_EQ(Css("p").Margins.Top.GetValue(), 16);
  EXPECT_FLOAT_EQ(Css("h").FontSize, 32);
  EXPECT_FLOAT_EQ(Css("h").FontWeight, 700);
  EXPECT_FLOAT_EQ(Css("h").Margins.Top.GetValue(), 32 * 0.67f);
  EXPECT_EQ(Css("li").Display, cssDisplayListItem);
  EXPECT_EQ(Css("li").ListStyleType, cssListStyleTypeDisc);
  EXPECT_EQ(Css("s").Display, cssDisplayInline);
  EXPECT_EQ(ColorOf("a"), "#0000ff");
  EXPECT_EQ(Css("a").Cursor, "pointer");
  EXPECT_EQ(ColorOf("b"), "#000000");  // :link needs an href
  EXPECT_FLOAT_EQ(ById("s")->GetParent()->GetCss().Margins.Left.GetValue(), 8);
}

struct TMatchCase {
  const char* Name;
  const char* Selector;
  const char* Body;
  const char* Red;  // ids expected red, space-separated; every other id is black
};

class SelectorMatchTest : public DocumentTest, public ::testing::WithParamInterface<TMatchCase> {};

TEST_P(SelectorMatchTest, MatchesExactlyTheExpectedElements) {
  const TMatchCase& c = GetParam();
  Load(std::string("<!doctype html><html lang=en-US><style>* { color: black } ") + c.Selector +
       " { color: red }</style><body>" + c.Body);
  const std::string red = std::string(" ") + c.Red + " ";
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    TOrlixElement* e = Doc->FindById(id);
    if (!e) continue;
    const bool expected = red.find(std::string(" ") + id + " ") != std::string::npos;
    EXPECT_EQ(Hex(e->GetCss().Color), expected ? "#ff0000" : "#000000") << c.Selector << " on #" << id;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, SelectorMatchTest,
    ::testing::Values(
        TMatchCase{"Class", ".x", "<p id=a class='y x'></p><p id=b class=xx></p>", "a"},
        TMatchCase{"Id", "#b", "<p id=a></p><p id=b></p>", "b"},
        TMatchCase{"Child", "div > p", "<div><p id=a></p><span><p id=b></p></span></div>", "a"},
        TMatchCase{"Descendant", "div p", "<div><span><p id=a></p></span></div><p id=b></p>", "a"},
        TMatchCase{"Adjacent", "h1 + p", "<h1></h1> text <p id=a></p><p id=b></p>", "a"},
        TMatchCase{"General", "h1 ~ p", "<p id=a></p><h1></h1><p id=b></p><p id=c></p>", "b c"},
        TMatchCase{"NthOdd", "li:nth-child(2n+1)", "<ul><li id=a> <li id=b> <li id=c> <li id=d></ul>", "a c"},
        TMatchCase{"NthFirstTwo", "li:nth-child(-n+2)", "<ul><li id=a><li id=b><li id=c></ul>", "a b"},
        TMatchCase{"NthZero", "li:nth-child(0n+0)", "<ul><li id=a><li id=b></ul>", ""},
        TMatchCase{"NthOf", "li:nth-child(odd of .x)",
                   "<ul><li id=a class=x><li id=b><li id=c class=x><li id=d class=x></ul>", "a d"},
        TMatchCase{"FirstChild", "p:first-child",
                   "<div> t <p id=a></p><p id=b></p></div><div><i></i><p id=c></p></div>", "a"},
        TMatchCase{"FirstOfType", "p:first-of-type", "<div><span id=a></span><p id=b></p><p id=c></p></div>", "b"},
        TMatchCase{"NthOfType", "p:nth-of-type(2)", "<div><p id=a></p><span id=b></span><p id=c></p><p id=d></p></div>",
                   "c"},
        TMatchCase{"NthLastChild", "li:nth-last-child(2n)", "<ul><li id=a><li id=b><li id=c><li id=d></ul>", "a c"},
        TMatchCase{"NthLastOfType", "p:nth-last-of-type(1)", "<div><p id=a></p><p id=b></p><i id=c></i></div>", "b"},
        TMatchCase{"OnlyOfType", "p:only-of-type",
                   "<div><p id=a></p><i id=b></i></div><div><p id=c></p><p id=d></p></div>", "a"},
        TMatchCase{"LastOfType", "p:last-of-type", "<div><p id=a></p><p id=b></p><span id=c></span></div>", "b"},
        TMatchCase{"OnlyChild", "span:only-child", "<div><span id=a></span></div><div><span id=b></span><i></i></div>",
                   "a"},
        TMatchCase{"Empty", "p:empty", "<p id=a></p><p id=b> </p><p id=c><!--c--></p>", "a c"},
        TMatchCase{"Not", "p:not(.x)", "<p id=a class=x></p><p id=b></p>", "b"},
        TMatchCase{"Is", ":is(h2, .y)", "<h2 id=a></h2><p id=b class=y></p><p id=c></p>", "a b"},
        TMatchCase{"AttrDash", "[lang|=en]", "<p id=a lang=en></p><p id=b lang=en-US></p><p id=c lang=english></p>",
                   "a b"},
        TMatchCase{"AttrTildeEmpty", "[class~='']", "<p id=a class=''></p>", ""},
        TMatchCase{"AttrOps", "[title^=ab][title$=yz][title*=mm]", "<p id=a title=abmmyz></p><p id=b title=abyz></p>",
                   "a"},
        TMatchCase{"AttrInsensitive", "[type=TEXT i]",
                   "<input id=a type=text><input id=b type=Text><input id=c type=tex>", "a b"},
        TMatchCase{"Lang", "p:lang(en)", "<p id=a></p>", "a"},
        TMatchCase{"Disabled", "button:disabled",
                   "<fieldset disabled><legend><button id=a></button></legend><button id=b></button></fieldset>"
                   "<button id=c></button>",
                   "b"},
        TMatchCase{"Enabled", ":enabled", "<input id=a><input id=b disabled><p id=c></p>", "a"},
        TMatchCase{"Root", ":root", "<p id=a></p>", ""},
        // Comments are nodes in the tree but never siblings a selector counts.
        TMatchCase{"AdjacentOverComment", "h1 + p", "<h1></h1><!--c--><p id=a></p>", "a"},
        TMatchCase{"FirstChildAfterComment", "p:first-child", "<div><!--c--><p id=a></p><p id=b></p></div>", "a"},
        TMatchCase{"LastChildBeforeComment", "p:last-child", "<div><p id=a></p><p id=b></p><!--c--></div>", "b"},
        TMatchCase{"OnlyChildWithComment", "p:only-child", "<div><!--c--><p id=a></p><!--d--></div>", "a"},
        TMatchCase{"NthChildOverComments", "p:nth-child(2)", "<div><p id=a></p><!--c--><p id=b></p></div>", "b"},
        TMatchCase{"GeneralOverComment", "h1 ~ p", "<h1></h1><!--c--><p id=a></p>", "a"},
        TMatchCase{"AnyAdjacentFirst", "* + p", "<div><!--c--><p id=a></p><p id=b></p></div>", "b"},
        TMatchCase{"AnyAdjacentAfterGenerated", "* + p",
                   "<style>div::before { content: 'x' }</style><div><p id=a></p><p id=b></p></div>", "b"}),
    [](const ::testing::TestParamInfo<TMatchCase>& info) { return std::string(info.param.Name); });

// What `orlix-tool style` prints: elements by depth (runs and comments left out), with id and classes,
// and each asked-for property's computed value ("?" for a name that is none).
TEST_F(DocumentTest, StyleTextListsTheComputedValuesByElement) {
  Load(
      "<!doctype html><style>p { color: #00f }</style>"
      "<p id=x class='a b' style='width: calc(10px + 2em)'>t<!--c--><b>u</b></p>");
  EXPECT_EQ(DocumentStyleText(*Doc, {"width", "color", "no-such"}),
            "html width: auto; color: rgb(0, 0, 0); no-such: ?;\n"
            "  head width: auto; color: rgb(0, 0, 0); no-such: ?;\n"
            "    style width: auto; color: rgb(0, 0, 0); no-such: ?;\n"
            "  body width: auto; color: rgb(0, 0, 0); no-such: ?;\n"
            "    p#x.a.b width: 42px; color: rgb(0, 0, 255); no-such: ?;\n"
            "      b width: auto; color: rgb(0, 0, 255); no-such: ?;\n");
}

TEST_F(DocumentTest, CascadeOrderImportanceAndStyleAttribute) {
  Load(
      "<!doctype html><style>#x { color: blue } p { color: green !important } .c { color: red }"
      "#y { color: blue } p.c { color: olive }</style>"
      "<p id=x style='color: red'>a</p><p id=y class=c style='color: red'>b</p><span id=z class=c "
      "style='color: red'></span><span id=w class=c>w</span>");
  EXPECT_EQ(ColorOf("x"), "#008000");  // important author rule beats the style attribute
  EXPECT_EQ(ColorOf("y"), "#008000");
  EXPECT_EQ(ColorOf("z"), "#ff0000");  // style attribute beats #id rules of equal importance
  EXPECT_EQ(ColorOf("w"), "#ff0000");
}

TEST_F(DocumentTest, SpecificityThenSourceOrder) {
  Load(
      "<!doctype html><style>p.c { color: olive } .c { color: red } p { color: blue } p { color: lime }</style>"
      "<p id=a class=c></p><p id=b></p>");
  EXPECT_EQ(ColorOf("a"), "#808000");
  EXPECT_EQ(ColorOf("b"), "#00ff00");
}

// An element without class or id draws on the rules of its tag and the universal ones (those
// whose rightmost part names neither tag, class nor id): each in cascade order, one run or both
// merged by specificity and then source order.
TEST_F(DocumentTest, RulesOfTheTagAndUniversalRulesMeetInCascadeOrder) {
  const struct {
    const char* Css;
    const char* Element;
    const char* Colour;
  } cases[] = {
      {"p { color: red } p { color: lime }", "<p>x</p>", "#00ff00"},
      {"* { color: red }", "<span>x</span>", "#ff0000"},
      {"* { color: red } p { color: lime }", "<p>x</p>", "#00ff00"},
      {"p { color: lime } * { color: red }", "<p>x</p>", "#00ff00"},
      {"p { color: lime } [title] { color: red }", "<p title=t>x</p>", "#ff0000"},
      {"*:first-child { color: red } p { color: lime }", "<p>x</p>", "#ff0000"},
      {"p { color: red } :not(span) { color: lime }", "<p>x</p>", "#00ff00"},
      {":not(span) { color: red } p { color: lime }", "<p>x</p>", "#00ff00"},
  };
  for (const auto& c : cases) {
    Load(std::string("<!doctype html><style>") + c.Css + "</style><div id=t>" + c.Element + "</div>");
    const TOrlixElement* e = ById("t")->GetChildren().at(0);
    EXPECT_EQ(Hex(e->GetCss().Color), c.Colour) << c.Css << " " << c.Element;
  }
}

TEST_F(DocumentTest, UserSheetComesAfterAuthorSheet) {
  Load("<!doctype html><style>p { color: red }</style><p id=a></p>", "p { color: blue }");
  EXPECT_EQ(ColorOf("a"), "#0000ff");
}

TEST_F(DocumentTest, InheritanceAndInheritKeyword) {
  Load(
      "<!doctype html><style>div { color: red; border-left: 2px solid; margin-left: 5px }"
      " span { margin-left: inherit } b { display: inherit }</style>"
      "<div id=d><span id=s><b id=b>x</b></span></div>");
  EXPECT_EQ(ColorOf("s"), "#ff0000");
  EXPECT_FLOAT_EQ(Css("s").Margins.Left.GetValue(), 5);  // inherit takes a non-inherited value
  EXPECT_EQ(Css("s").Borders.Left.Style, 0);             // borders do not inherit
  EXPECT_FLOAT_EQ(Css("d").Borders.Left.Width.GetValue(), 2);
  EXPECT_EQ(Hex(Css("d").Borders.Left.Color), "#ff0000");  // currentcolor
  EXPECT_EQ(Css("b").Display, cssDisplayInline);
}

struct TLengthCase {
  const char* Name;
  const char* Value;
  float Px;
};

class LengthUnitTest : public DocumentTest, public ::testing::WithParamInterface<TLengthCase> {};

TEST_P(LengthUnitTest, ComputedMarginInPx) {
  const TLengthCase& c = GetParam();
  Load(std::string("<!doctype html><style>html { font-size: 20px } div { font-size: 10px }"
                   " p { margin-left: ") +
       c.Value + " }</style><div><p id=p></p></div>");
  const TOrlixCssLength& m = Css("p").Margins.Left;
  if (std::string(c.Value).find('%') != std::string::npos) {
    EXPECT_EQ(m.GetUnits(), cssUnitsPercentage);
    EXPECT_FLOAT_EQ(m.GetValue(), c.Px);
  } else {
    EXPECT_EQ(m.GetUnits(), cssUnitsPx) << c.Value;
    EXPECT_NEAR(m.GetValue(), c.Px, 0.01f) << c.Value;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, LengthUnitTest,
    ::testing::Values(TLengthCase{"Px", "7px", 7}, TLengthCase{"In", "1in", 96}, TLengthCase{"Cm", "2.54cm", 96},
                      TLengthCase{"Mm", "25.4mm", 96}, TLengthCase{"Pt", "12pt", 16}, TLengthCase{"Pc", "1pc", 16},
                      TLengthCase{"Em", "2em", 20}, TLengthCase{"Ex", "2ex", 10}, TLengthCase{"Ch", "2ch", 10},
                      TLengthCase{"Rem", "2rem", 40}, TLengthCase{"Vw", "10vw", 100}, TLengthCase{"Vh", "10vh", 50},
                      TLengthCase{"Vmin", "10vmin", 50}, TLengthCase{"Vmax", "10vmax", 100},
                      TLengthCase{"Cqw", "10cqw", 100}, TLengthCase{"Cqh", "10cqh", 50},
                      TLengthCase{"Cqi", "10cqi", 100}, TLengthCase{"Cqb", "10cqb", 50},
                      TLengthCase{"Cqmin", "10cqmin", 50}, TLengthCase{"Cqmax", "10cqmax", 100},
                      TLengthCase{"Percent", "50%", 50}),
    [](const ::testing::TestParamInfo<TLengthCase>& info) { return std::string(info.param.Name); });

struct TFontCase {
  const char* Name;
  const char* Css;
  float Px;
};

class FontSizeTest : public DocumentTest, public ::testing::WithParamInterface<TFontCase> {};

TEST_P(FontSizeTest, ChildFontSize) {
  const TFontCase& c = GetParam();
  Load(std::string("<!doctype html><style>#p { font-size: 20px } #c { ") + c.Css +
       " } #w { width: 300px }</style><div id=w><div id=p><span id=c>x</span></div></div>");
  EXPECT_NEAR(Css("c").FontSize, c.Px, 0.01f) << c.Css;
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, FontSizeTest,
    ::testing::Values(TFontCase{"Inherited", "color: red", 20}, TFontCase{"Small", "font-size: small", 13},
                      TFontCase{"Larger", "font-size: larger", 24}, TFontCase{"Em", "font-size: 1.5em", 30},
                      TFontCase{"Ex", "font-size: 2ex", 40}, TFontCase{"Ch", "font-size: 3ch", 0},
                      TFontCase{"Percent", "font-size: 50%", 10}, TFontCase{"Rem", "font-size: 2rem", 32},
                      TFontCase{"Cqw", "font-size: 10cqw", 30}, TFontCase{"CqminOfTheBox", "font-size: 10cqmin", 30},
                      TFontCase{"CqmaxOfTheViewport", "font-size: 10cqmax", 50},
                      TFontCase{"MonospaceInherited", "font-family: monospace", 20 * 13 * 0.0625f},
                      TFontCase{"MonospaceOwnSize", "font-family: monospace; font-size: 16px", 16}),
    [](const ::testing::TestParamInfo<TFontCase>& info) { return std::string(info.param.Name); });

TEST_F(DocumentTest, FontWeightBolderAndLighter) {
  Load(
      "<!doctype html><style>#a { font-weight: 300 } #b { font-weight: 500 } #c { font-weight: 700 }"
      " .bolder { font-weight: bolder } .lighter { font-weight: lighter }</style>"
      "<p id=a><b id=a1 class=bolder></b></p><p id=b><b id=b1 class=bolder></b><b id=b2 class=lighter></b></p>"
      "<p id=c><b id=c1 class=bolder></b><b id=c2 class=lighter></b></p>");
  EXPECT_FLOAT_EQ(Css("a1").FontWeight, 400);
  EXPECT_FLOAT_EQ(Css("b1").FontWeight, 700);
  EXPECT_FLOAT_EQ(Css("b2").FontWeight, 100);
  EXPECT_FLOAT_EQ(Css("c1").FontWeight, 900);
  EXPECT_FLOAT_EQ(Css("c2").FontWeight, 400);
}

TEST_F(DocumentTest, DisplayFixUps) {
  Load(
      "<!doctype html><style>#f { float: left } #abs { position: absolute; float: right } #n { display: none;"
      " float: left } #t { display: inline-table; position: fixed }</style>"
      "<span id=f></span><span id=abs></span><span id=n></span><span id=t></span>");
  EXPECT_EQ(Css("f").Display, cssDisplayBlock);
  EXPECT_EQ(Css("abs").Display, cssDisplayBlock);
  EXPECT_EQ(Css("abs").Float, efNone);
  EXPECT_EQ(Css("n").Float, efNone);
  EXPECT_EQ(Css("t").Display, cssDisplayTable);
}

TEST_F(DocumentTest, BorderWidthsRoundAndVanishWithoutStyle) {
  Load(
      "<!doctype html><style>#a { border: 5px none } #b { border: 0.4px solid } #c { border: 2.7px solid }</style>"
      "<p id=a></p><p id=b></p><p id=c></p>");
  EXPECT_FLOAT_EQ(Css("a").Borders.Top.Width.GetValue(), 0);
  EXPECT_FLOAT_EQ(Css("b").Borders.Top.Width.GetValue(), 1);
  EXPECT_FLOAT_EQ(Css("c").Borders.Top.Width.GetValue(), 2);
}

TEST_F(DocumentTest, HoverRuleIsRememberedAndAppliedOnRestyle) {
  Load("<!doctype html><style>p:hover { color: red } div:hover p { margin-left: 3px }</style><div><p id=p>x</p></div>");
  TOrlixHtmlTag* p = ById("p");
  ASSERT_NE(p->GetUsedSelectors(), nullptr);
  EXPECT_EQ(p->GetUsedSelectors()->size(), 3u);  // p of the master sheet and the two hover rules
  EXPECT_EQ(ColorOf("p"), "#000000");
  EXPECT_TRUE(p->OnMouseOver());
  EXPECT_TRUE(Doc->UpdateDynamicStyles());
  EXPECT_EQ(ColorOf("p"), "#ff0000");
  EXPECT_FLOAT_EQ(Css("p").Margins.Left.GetValue(), 3);
  EXPECT_TRUE(p->OnMouseLeave());
  EXPECT_TRUE(Doc->UpdateDynamicStyles());
  EXPECT_EQ(ColorOf("p"), "#000000");
}

// Declared styles are freed once computed and rebuilt when an element is computed again: a restyle
// on hover matches the kept rules afresh, any other recomputing takes them as they matched. The
// rebuilt style must equal the first one, presentational attributes after the default sheet.
TEST_F(DocumentTest, DeclaredStylesAreFreedAndRebuiltAlike) {
  Load(
      "<!doctype html><style>:root { --c: rgb(1, 2, 3) } .h:hover span { color: var(--c) }"
      " .h:hover ul { margin-left: 5px } .k { color: rgb(4, 5, 6) }</style>"
      "<div class=h id=h><span id=s>x</span><ul id=u type=square><li>i</ul>"
      "<p id=k class=k style='padding-left: 7px'>k</p></div><ul id=plain><li>j</ul><input id=i>");
  EXPECT_TRUE(ById("s")->IsDeclaredStyleReleased());
  EXPECT_TRUE(ById("u")->IsDeclaredStyleReleased());
  EXPECT_TRUE(ById("k")->GetOwnStyle().Properties().empty());
  EXPECT_FALSE(ById("i")->IsDeclaredStyleReleased());  // painting a control asks what the author set
  auto* root = dynamic_cast<TOrlixHtmlTag*>(Doc->GetRoot());
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(root->IsDeclaredStyleReleased());  // holds a custom property
  const uint8_t square = Css("u").ListStyleType;
  EXPECT_NE(square, Css("plain").ListStyleType);

  // Computed again outside a restyle: the same values, from the rules as they matched.
  ById("k")->ComputeStyles(false);
  EXPECT_FALSE(ById("k")->IsDeclaredStyleReleased());
  EXPECT_EQ(ColorOf("k"), "#040506");
  EXPECT_FLOAT_EQ(Css("k").Paddings.Left.GetValue(), 7);

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ById("h")->OnMouseOver());
    ASSERT_TRUE(Doc->UpdateDynamicStyles());
    EXPECT_EQ(ColorOf("s"), "#010203");  // var() still finds the root's custom property
    EXPECT_FLOAT_EQ(Css("u").Margins.Left.GetValue(), 5);
    EXPECT_EQ(Css("u").ListStyleType, square);  // the attribute still beats the default sheet
    EXPECT_EQ(ColorOf("k"), "#040506");
    EXPECT_FLOAT_EQ(Css("k").Paddings.Left.GetValue(), 7);
    ASSERT_TRUE(ById("h")->OnMouseLeave());
    ASSERT_TRUE(Doc->UpdateDynamicStyles());
    EXPECT_EQ(ColorOf("s"), "#000000");
    EXPECT_FLOAT_EQ(Css("u").Margins.Left.GetValue(), 0);
    EXPECT_EQ(Css("u").ListStyleType, square);
  }
}

TEST_F(DocumentTest, SelectWithPseudoClassesOffIsStructural) {
  Load("<!doctype html><div><p id=p></p></div>");
  TOrlixStylesheet sheet;
  sheet.Parse("div:hover p {}", "", 0);
  ASSERT_EQ(sheet.Selectors.size(), 1u);
  TOrlixHtmlTag* p = ById("p");
  EXPECT_EQ(p->Select(*sheet.Selectors[0], false), 3);
  EXPECT_EQ(p->Select(*sheet.Selectors[0], true), 0);
}

TEST_F(DocumentTest, FocusSetsFocusWithinOnAncestors) {
  Load("<!doctype html><div id=d><input id=i></div>");
  TOrlixHtmlTag* input = ById("i");
  EXPECT_TRUE(input->SetPseudoClass(osid_focus, true));
  EXPECT_TRUE(ById("d")->HasPseudoClass(osid_focus_within));
  EXPECT_TRUE(input->SetPseudoClass(osid_focus, false));
  EXPECT_FALSE(ById("d")->HasPseudoClass(osid_focus_within));
}

TEST_F(DocumentTest, QuirksModeLowerCasesClassesOnTheElementSide) {
  Load("<style>.foo { color: red } .Bar { color: blue }</style><p id=a class=Foo></p><p id=b class=Bar></p>");
  EXPECT_EQ(Doc->QuirksMode(), qmQuirks);
  EXPECT_EQ(ColorOf("a"), "#ff0000");
}

TEST_F(DocumentTest, MediaAttributeOfStyleElement) {
  Load(
      "<!doctype html><style media='(min-width: 2000px)'>p { color: red }</style>"
      "<style media='(max-width: 2000px)'>p { margin-left: 4px }</style><p id=p></p>");
  EXPECT_EQ(ColorOf("p"), "#000000");
  EXPECT_FLOAT_EQ(Css("p").Margins.Left.GetValue(), 4);
  // The style element keeps its text as data: no ordinary children, no attributes but media, never
  // shown; a restyle collects its text again.
  const TOrlixElement* style = Doc->GetRoot()->GetChildren()[0]->GetChildren()[0];
  EXPECT_EQ(style->GetTagName(), "style");
  EXPECT_EQ(style->GetTagId(), osid_style);
  EXPECT_TRUE(style->GetChildren().empty());
  EXPECT_EQ(style->GetCss().Display, cssDisplayNone);
  Doc->Restyle();
  EXPECT_FLOAT_EQ(Css("p").Margins.Left.GetValue(), 4);
  EXPECT_EQ(Doc->GetCssTexts().size(), 2u);
}

TEST_F(DocumentTest, VariablesResolveThroughAncestors) {
  Load(
      "<!doctype html><style>div { --c: #00ff00 } p { color: var(--c); margin-left: var(--m, 6px) }</style>"
      "<div><p id=p></p></div>");
  EXPECT_EQ(ColorOf("p"), "#00ff00");
  EXPECT_FLOAT_EQ(Css("p").Margins.Left.GetValue(), 6);
}

TEST_F(DocumentTest, TextIsSplitIntoWordsAndSpaces) {
  Load("<!doctype html><p id=p>Hello  big\nworld</p>");
  const auto& kids = ById("p")->GetChildren();
  ASSERT_EQ(kids.size(), 5u);
  EXPECT_TRUE(kids[1]->IsSpace());
  EXPECT_EQ(kids[1]->GetText(), "  ");
  EXPECT_EQ(kids[3]->GetText(), "\n");
  EXPECT_EQ(ById("p")->GetTextContent(), "Hello  big\nworld");
  EXPECT_EQ(kids[0]->GetCss().Display, cssDisplayInlineText);
}

// A run keeps its whole text whether it fits in the run itself (12 bytes) or takes a block of its
// own, also when it is set again to a text of the other kind.
TEST_F(DocumentTest, RunsKeepTheirTextWhateverItsLength) {
  const std::vector<std::string> words = {"a", "twelve-bytes", "thirteen-byte", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x",
                                          std::string(300, 'w')};
  for (const std::string& w : words) {
    Load("<!doctype html><p id=p>" + w + "</p>");
    const auto& kids = ById("p")->GetChildren();
    ASSERT_EQ(kids.size(), 1u) << w;
    EXPECT_EQ(kids[0]->GetText(), w);
    for (const std::string& other : words) {
      kids[0]->SetText(other);
      EXPECT_EQ(kids[0]->GetText(), other);
      EXPECT_EQ(ById("p")->GetTextContent(), other);
    }
  }
}

// The pieces of a text, each a word (w) or a run of white space (s), in order: spaces and tabs
// gather, each LF, CR and FF is a run of its own, and a piece ends where a character of another
// kind begins, whatever its width in bytes.
TEST_F(DocumentTest, TextSplitsIntoWordsAndRunsOfSpaceInOrder) {
  struct TCase {
    const char* text;
    std::vector<std::string> pieces;
  };
  const TCase cases[] = {
      {"", {}},
      {"a", {"w:a"}},
      {" \t a\t", {"s: \t ", "w:a", "s:\t"}},
      {"\n\nab\r\n", {"s:\n", "s:\n", "w:ab", "s:\r", "s:\n"}},
      {"a \fb", {"w:a", "s: ", "s:\f", "w:b"}},
      {"caf\u00e9s \u00e9t\u00e9", {"w:caf\u00e9s", "s: ", "w:\u00e9t\u00e9"}},
      {" \u4e2d \u4e2d\u4e2d", {"s: ", "w:\u4e2d", "s: ", "w:\u4e2d", "w:\u4e2d"}},
      {"x \ud55c\u1100 y", {"w:x", "s: ", "w:\ud55c", "w:\u1100", "s: ", "w:y"}},
      {"\u1100\u1161.", {"w:\u1100\u1161", "w:."}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> pieces;
    auto keep = [&](std::string_view piece, int32_t kind) {
      pieces.push_back((kind == 1 ? "s:" : "w:") + std::string(piece));
    };
    Container.SplitText(c.text, keep);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

TEST_F(DocumentTest, WideCharactersAndHangulBlocksAreWordsOfTheirOwn) {
  struct TCase {
    const char* text;
    std::vector<std::string> words;
  };
  const TCase cases[] = {
      {"ab\u4e2d\u6587cd", {"ab", "\u4e2d", "\u6587", "cd"}},
      {"\ud55c\uad6d", {"\ud55c", "\uad6d"}},                    // two syllables: two blocks
      {"\u1100\u1161\u11a8x", {"\u1100\u1161\u11a8", "x"}},      // leading, vowel, trailing jamo join
      {"\uac00\u11a8 \u1100", {"\uac00\u11a8", " ", "\u1100"}},  // an LV syllable takes a trailing jamo
      {"a\u1100b", {"a", "\u1100", "b"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> words;
    auto keep = [&](std::string_view piece, int32_t) { words.emplace_back(piece); };
    Container.SplitText(c.text, keep);
    EXPECT_EQ(words, c.words) << c.text;
  }
}

// Where a line may break inside a paragraph: between the text runs that NoBreakBetween does not
// glue ("|" marks each place; spaces are runs of their own and breaks around them are not shown).
// A line may not start with a closing mark (。 、 ， ． ） 」 』 】 〉 》 ！ ？ and their ASCII
// forms) or an ellipsis or leader (… ‥ ․ ⋯ ︙) nor end with an opening bracket (「 『 （ 【 〈 《): the mark stays with
// its neighbour, as in Chromium's lines of the same text.
TEST_F(DocumentTest, ClosingMarksDoNotStartALineNorOpeningBracketsEndOne) {
  const struct {
    const char* Text;
    const char* Breaks;
  } cases[] = {
      {"日本語。次", "日|本|語。|次"},
      {"はい、いいえ。", "は|い、|い|い|え。"},
      {"「開く」を押す", "「開|く」|を|押|す"},
      {"『本』【注】〈a〉《b》", "『本』|【注】|〈a〉|《b》"},
      {"中文，句子．完（注）！吗？", "中|文，|句|子．|完|（注）！|吗？"},
      {"日本(x)語!", "日|本|(x)|語!"},
      {"中文.句,子;完:吗?本]", "中|文.|句,|子;|完:|吗?|本]"},
      {"日[本{語}", "日|[本|{語}"},
      {"待って……次", "待|っ|て……|次"},
      {"中文‥完", "中|文‥|完"},
      {"中․完⋯文︙", "中․|完⋯|文︙"},               // the one dot leader, the midline and the vertical ellipsis
      {"ab\u4e2d\u6587cd", "ab|\u4e2d|\u6587|cd"},  // ideographs still break on both sides
  };
  for (const auto& c : cases) {
    Load(std::string("<!doctype html><p id=p>") + c.Text + "</p>");
    std::string shown;
    const TOrlixElement* previous = nullptr;
    for (const TOrlixElement* run : ById("p")->GetChildren()) {
      if (previous != nullptr && !run->NoBreakBetween(previous)) shown += "|";
      shown += run->GetText();
      previous = run;
    }
    EXPECT_EQ(shown, c.Breaks) << c.Text;
  }
}

// Every tag with a behaviour of its own gets its element class; "title" only outside SVG, "input"
// by its type, and any other name a plain tag element.
TEST_F(DocumentTest, EachTagNameMakesItsElementClass) {
  Load(
      "<!doctype html><html><head><title id=title></title><base id=base><link id=link>"
      "<script id=script></script></head><body id=body><a id=a></a><details id=details><summary id=summary>"
      "</summary></details><table id=table><tr id=tr><td id=td></td><th id=th></th></tr></table><br id=br>"
      "<div id=div></div><p id=p></p><font id=font></font><ol id=ol></ol><ul id=ul></ul><hr id=hr>"
      "<img id=img><button id=button></button><label id=label></label><textarea id=textarea></textarea>"
      "<progress id=progress></progress><meter id=meter></meter><video id=video></video><audio id=audio>"
      "</audio><svg id=svg><title id=svgtitle></title></svg><input id=input><input id=check type=CheckBox>"
      "<input id=radio type=radio><input id=submit type=submit><input id=colour type=color><span id=span>"
      "</span><h3 id=h3></h3></body></html>");
  const std::pair<const char*, std::type_index> cases[] = {
      {"title", typeid(TOrlixElTitle)},
      {"base", typeid(TOrlixElBase)},
      {"link", typeid(TOrlixElLink)},
      {"script", typeid(TOrlixElScript)},
      {"body", typeid(TOrlixElBody)},
      {"a", typeid(TOrlixElAnchor)},
      {"details", typeid(TOrlixElDetails)},
      {"summary", typeid(TOrlixElSummary)},
      {"table", typeid(TOrlixElTable)},
      {"tr", typeid(TOrlixElTr)},
      {"td", typeid(TOrlixElTd)},
      {"th", typeid(TOrlixElTd)},
      {"br", typeid(TOrlixElBreak)},
      {"div", typeid(TOrlixElDiv)},
      {"p", typeid(TOrlixElPara)},
      {"font", typeid(TOrlixElFont)},
      {"ol", typeid(TOrlixElOl)},
      {"ul", typeid(TOrlixElUl)},
      {"hr", typeid(TOrlixElHr)},
      {"img", typeid(TOrlixElImage)},
      {"button", typeid(TOrlixElButton)},
      {"label", typeid(TOrlixElLabel)},
      {"textarea", typeid(TOrlixElTextArea)},
      {"progress", typeid(TOrlixElProgress)},
      {"meter", typeid(TOrlixElMeter)},
      {"video", typeid(TOrlixElVideo)},
      {"audio", typeid(TOrlixElVideo)},
      {"svg", typeid(TOrlixElSvg)},
      {"svgtitle", typeid(TOrlixHtmlTag)},
      {"input", typeid(TOrlixElTextInput)},
      {"check", typeid(TOrlixElCheckbox)},
      {"radio", typeid(TOrlixElRadio)},
      {"submit", typeid(TOrlixElInputButton)},
      {"colour", typeid(TOrlixHtmlTag)},
      {"span", typeid(TOrlixHtmlTag)},
      {"h3", typeid(TOrlixHtmlTag)},
  };
  for (const auto& [id, type] : cases) {
    TOrlixHtmlTag* e = ById(id);
    if (e) {
      EXPECT_EQ(std::type_index(typeid(*e)), type) << id;
      // The element knows its tag by the parser's id of the name.
      if (HtmlTagId(id) >= 0) {
        EXPECT_EQ(e->GetTagName(), id);
      }
    }
  }
}

// The container is asked first for every tag, with the tag's attributes as the page gives them;
// an element it makes is used as it is, and a null answer leaves the tag to the document.
TEST(DocumentContainerTest, TheContainersElementStandsForTheTagsItMakes) {
  struct TMakingContainer : TTestContainer {
    std::vector<std::string> Asked;
    std::vector<TOrlixHtmlAttribute> CardAttributes;
    TOrlixElement* CreateElement(const std::string& tag, const std::vector<TOrlixHtmlAttribute>& attributes,
                                 TOrlixDocument* document) override {
      Asked.push_back(tag);
      if (tag != "x-card") return nullptr;
      CardAttributes = attributes;
      auto* e = new TOrlixHtmlTag(document);
      e->SetTagName("made-by-host");
      for (const TOrlixHtmlAttribute& a : attributes) e->SetAttr(a.Name, a.Value);
      return e;
    }
  } container;
  const auto doc = TOrlixDocument::CreateFromString(
      "<!doctype html><p id=a>x</p><x-card Data-Kind=\"big\" id=c data-kind=small>y</x-card>", &container, "", "");
  const std::vector<std::string> tags = {"html", "head", "body", "p", "x-card"};
  EXPECT_EQ(container.Asked, tags);
  ASSERT_EQ(container.CardAttributes.size(), 2u);
  EXPECT_EQ(container.CardAttributes[0].Name, "data-kind");
  EXPECT_EQ(container.CardAttributes[0].Value, "big");
  EXPECT_EQ(container.CardAttributes[1].Name, "id");
  ASSERT_NE(doc->FindById("c"), nullptr);
  EXPECT_EQ(doc->FindById("c")->GetTagName(), "made-by-host");
  ASSERT_NE(doc->FindById("a"), nullptr);
  EXPECT_EQ(doc->FindById("a")->GetTagName(), "p");
}

// The parse tree's attribute texts move into the elements the document makes: each element keeps
// every value whole (short ones and ones past a string's inline room), and its id and class names
// still select it. The second element has the same attributes, as a repeated tag has.
TEST_F(DocumentTest, ElementsKeepTheAttributeTextsOfTheirTag) {
  const std::string style = "color:#123456;margin-left:7px;padding-top:3px;border:1px solid;display:block";
  const std::string tag = "<div class='k a-class-name-past-inline-room' data-long='" + std::string(40, 'v') +
                          "' data-s=v title='' style='" + style + "'";
  Load(
      "<!doctype html><style>.a-class-name-past-inline-room { padding-left: 5px } .k { padding-right: 4px }"
      "#an-identifier-past-inline-room { margin-top: 6px }</style>" +
      tag + " id=an-identifier-past-inline-room>x</div>" + tag + " id=b>y</div>");
  const std::pair<const char*, std::string> attributes[] = {
      {"class", "k a-class-name-past-inline-room"},
      {"data-long", std::string(40, 'v')},
      {"data-s", "v"},
      {"title", ""},
      {"style", style},
  };
  for (const char* id : {"an-identifier-past-inline-room", "b"}) {
    TOrlixHtmlTag* e = ById(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetAttributes().size(), std::size(attributes) + 1) << id;
    EXPECT_EQ(e->GetAttr("id", "none"), id);
    for (const auto& [name, value] : attributes) EXPECT_EQ(e->GetAttr(name, "none"), value) << id << " " << name;
    const TOrlixCssProperties& css = e->GetCss();
    EXPECT_EQ(Hex(css.Color), "#123456") << id;
    EXPECT_EQ(css.Margins.Left.Value, 7) << id;
    EXPECT_EQ(css.Paddings.Left.Value, 5) << id;
    EXPECT_EQ(css.Paddings.Right.Value, 4) << id;
  }
  EXPECT_EQ(Css("an-identifier-past-inline-room").Margins.Top.Value, 6);
  EXPECT_EQ(Css("b").Margins.Top.Value, 0);
}

TEST_F(DocumentTest, FindAnchorAndTitle) {
  Load("<!doctype html><title>T</title><svg><title>inner</title></svg><a name=n1>x</a><p id=Q></p>");
  EXPECT_EQ(Doc->FindAnchor("n1")->GetTagName(), "a");
  EXPECT_EQ(Doc->FindById("q"), nullptr);  // exact outside quirks mode
  ASSERT_NE(Doc->GetTitleElement(), nullptr);
  EXPECT_EQ(Doc->GetTitleElement()->GetTextContent(), "T");
}

TEST_F(DocumentTest, ElementTreeOperations) {
  Load("<!doctype html><div id=d><p id=p></p></div><span id=s></span>");
  TOrlixHtmlTag* d = ById("d");
  TOrlixHtmlTag* s = ById("s");
  EXPECT_FALSE(d->RemoveChild(s));
  EXPECT_FALSE(d->IsDescendantOf(d));
  EXPECT_FALSE(d->IsDescendantOf(nullptr));
  EXPECT_TRUE(ById("p")->IsDescendantOf(Doc->GetRoot()));
  const size_t before = Doc->GetElementCount();
  d->SetText("new text");
  EXPECT_EQ(d->GetTextContent(), "new text");
  EXPECT_EQ(Doc->FindById("p"), nullptr);
  EXPECT_EQ(Doc->GetElementCount(), before);  // one paragraph gone, one text run added
}

TEST_F(DocumentTest, CountersOnSiblingsAndNested) {
  // The counters are declared first among other properties: a rule's counters are found whatever
  // else it sets, and in whatever order.
  Load(
      "<!doctype html><style>li { counter-increment: item; color: red; margin-left: 1px }"
      " ol { counter-reset: item 3 other; padding: 0 }</style>"
      "<ul><li id=a></li><li id=b></li></ul><ol id=o><li id=c></li></ol><ol><li><ol><li id=n></li></ol></li></ol>");
  EXPECT_EQ(ById("n")->GetCountersText({"item", "'.'", " upper-roman "}), "IV.IV");
  // Without a reset the first increment instantiates the counter on the parent, so the second item
  // counts on from it; after styling both read the final value.
  EXPECT_EQ(ById("b")->GetCounterText("item", ""), "2");
  EXPECT_EQ(ById("a")->GetCounterText("item", "lower-roman"), "ii");
  EXPECT_EQ(ById("c")->GetCounterText("item", "decimal-leading-zero"), "04");
  EXPECT_EQ(ById("c")->GetCounterText("other", ""), "0");
  EXPECT_EQ(ById("c")->GetCountersText({"item", "\".\""}), "4");
  EXPECT_EQ(ById("c")->GetCountersText({"item"}), "");
}

// A counter lookup remembers its search among the siblings, so that siblings styled in turn do not
// each search all the siblings before them; what it remembered must not outlive a change of the
// siblings or of the counters they hold.
TEST_F(DocumentTest, CountersAmongManySiblingsFollowChanges) {
  std::string page = "<!doctype html><style>h1 { counter-reset: c } p { counter-increment: c }</style><h1 id=h></h1>";
  for (int i = 0; i < 30; ++i) page += "<p id=p" + std::to_string(i) + "></p>";
  Load(page);
  const int32_t c = NameToStringId("c");
  EXPECT_EQ(ById("p29")->GetCounterText("c", ""), "30");
  EXPECT_EQ(ById("p0")->GetCounterText("c", ""), "30");
  ById("p15")->ResetCounter(c, 100);  // a sibling between now holds the counter
  EXPECT_EQ(ById("p29")->GetCounterText("c", ""), "100");
  EXPECT_EQ(ById("p10")->GetCounterText("c", ""), "30");
  TOrlixElement* body = ById("p15")->GetParent();
  ASSERT_TRUE(body->RemoveChild(ById("p15")));  // and is gone again
  EXPECT_EQ(ById("p29")->GetCounterText("c", ""), "30");
  ASSERT_TRUE(body->RemoveChild(ById("h")));
  EXPECT_EQ(ById("p29")->GetCounterText("c", ""), "0");
}

TEST_F(DocumentTest, PresentationalHelpers) {
  int32_t n = 0;
  EXPECT_TRUE(ParseHtmlInteger(" 12px", n));
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(ParseHtmlInteger("-3", n));
  EXPECT_FALSE(ParseHtmlInteger("px", n));
  EXPECT_FALSE(ParseHtmlInteger("99999999999", n));
  float v = 0;
  bool percent = false;
  EXPECT_TRUE(ParseHtmlLength("50%", v, percent));
  EXPECT_FLOAT_EQ(v, 50);
  EXPECT_TRUE(percent);
  EXPECT_FALSE(ParseHtmlNonZeroLength("0", v, percent));
  TOrlixStyle style;
  SetPixelPropertyOrDefault(style, osid_width, "x", 2);
  EXPECT_EQ(style.GetProperty(osid_width).Length().GetValue(), 2);
  SetAlignProperty(style, "Center");
  EXPECT_EQ(style.GetProperty(osid_text_align).IntValue(), cssTextAlignWebkitCenter);
}

struct TMarkerCase {
  int32_t Value;
  int32_t Style;
  const char* Text;
};

TEST(ListMarkerText, Styles) {
  const TMarkerCase cases[] = {
      {7, 7, "07"},
      {-7, 7, "-7"},
      {12, 7, "12"},
      {0, 14, "0"},
      {-1, 14, "-1"},
      {28, 14, "ab"},
      {703, 16, "aaa"},
      {52, 18, "AZ"},
      {24, 15, "\xCF\x89"},
      {25, 15, "\xCE\xB1\xCE\xB1"},
      {3999, 20, "MMMCMXCIX"},
      {4000, 20, "4000"},
      {0, 20, "0"},
      {4, 17, "iv"},
      {1994, 17, "mcmxciv"},
      {5, 2, "5"},
      {5, 3, "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListMarkerText(c.Value, c.Style), c.Text) << c.Value << " " << c.Style;
}

}  // namespace

namespace {

class GeneratedContentTest : public DocumentTest {
 protected:
  // The text of the element's ::before (or ::after) child; "(none)" without one.
  std::string Generated(const std::string& id, bool before) {
    const auto& kids = ById(id)->GetChildren();
    if (kids.empty()) return "(none)";
    TOrlixElement* e = before ? kids.front() : kids.back();
    if (e->GetTagId() != (before ? osid__tag_before : osid__tag_after)) return "(none)";
    return e->GetTextContent();
  }
};

TEST_F(GeneratedContentTest, StringsCountersAndAttributes) {
  Load(
      "<!doctype html><style>li { counter-increment: item } li::before { content: counter(item, upper-alpha) \". \" }"
      " p::after { content: '[' attr(TITLE) ']' } #s::before { content: \"a b\" }</style>"
      "<ol><li id=a>x</li><li id=b>y</li></ol><p id=p title=T>z</p><span id=s>w</span>");
  EXPECT_EQ(Generated("a", true), "A. ");
  EXPECT_EQ(Generated("b", true), "B. ");
  EXPECT_EQ(Generated("p", false), "[T]");
  TOrlixElement* before = ById("s")->GetChildren().front();
  ASSERT_EQ(before->GetChildren().size(), 3u);
  EXPECT_TRUE(before->GetChildren()[1]->IsSpace());
}

TEST_F(GeneratedContentTest, MasterSheetQuotesAndDisclosureTriangles) {
  Load(
      "<!doctype html><q id=q>x</q><details id=d><summary id=s>s</summary></details>"
      "<details open><summary id=o>o</summary></details>");
  EXPECT_EQ(Generated("q", true), "\xE2\x80\x9C");
  EXPECT_EQ(Generated("q", false), "\xE2\x80\x9D");
  EXPECT_EQ(Generated("s", true), "\xE2\x96\xB8");  // the escape consumes the one space after it
  EXPECT_EQ(Generated("o", true), "\xE2\x96\xBE");
}

TEST_F(GeneratedContentTest, BarePseudoElementRulesAndNone) {
  Load(
      "<!doctype html><style>::before { content: 'x' } p::after { content: 'y' } #n::after { content: none }"
      " .q::before { content: open-quote }</style><p id=p>a</p><p id=n>b</p><span id=q class=q>c</span>");
  EXPECT_EQ(Generated("p", true), "(none)");
  EXPECT_EQ(Generated("p", false), "y");
  EXPECT_EQ(Generated("n", false), "(none)");
  // open-quote builds nothing, but the element it made is a ::before that the bare rule then styles.
  EXPECT_EQ(Generated("q", true), "x");
}

// url() builds an inline-block image child, with the quotes of the argument taken off; a later
// change to text retires it.
TEST_F(GeneratedContentTest, UrlBuildsAnImage) {
  Load(
      "<!doctype html><style>#a::before { content: url(x.png) } #b::after { content: 'n' url( \"y.png\" ) }"
      " #c::before { content: url('') }</style>"
      "<p id=a>a</p><p id=b>b</p><p id=c>c</p>");
  struct TCase {
    const char* Id;
    bool Before;
    size_t Index;
    const char* Src;
  } cases[] = {{"a", true, 0, "x.png"}, {"b", false, 1, "y.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    const auto& kids = ById(c.Id)->GetChildren();
    TOrlixElement* generated = c.Before ? kids.front() : kids.back();
    ASSERT_GT(generated->GetChildren().size(), c.Index);
    TOrlixElement* image = generated->GetChildren()[c.Index];
    ASSERT_NE(dynamic_cast<TOrlixElImage*>(image), nullptr);
    EXPECT_EQ(image->GetTagName(), "img");
    EXPECT_EQ(image->GetAttr("src", ""), c.Src);
    EXPECT_EQ(static_cast<TOrlixElImage*>(image)->GetSrc(), c.Src);
    EXPECT_EQ(image->GetCss().Display, cssDisplayInlineBlock);
  }
  EXPECT_TRUE(ById("c")->GetChildren().front()->GetChildren().empty());
  auto* before = static_cast<TOrlixElBeforeAfterBase*>(ById("a")->GetChildren().front());
  TOrlixStyle text;
  text.AddDeclarations("content: 'T'", "");
  before->AddStyle(text);
  EXPECT_EQ(Generated("a", true), "T");
  ASSERT_EQ(before->GetRetiredChildren().size(), 1u);
  EXPECT_NE(dynamic_cast<TOrlixElImage*>(before->GetRetiredChildren()[0]), nullptr);
}

TEST_F(GeneratedContentTest, EscapesInQuotedStrings) {
  size_t pos = 0;
  EXPECT_EQ(ReadCssQuotedString("'a\\\nb\\'c\\0 d'", pos),
            "ab'c\xEF\xBF\xBD"
            "d");
  pos = 0;
  EXPECT_EQ(ReadCssQuotedString("\"\\25B8  x", pos), "\xE2\x96\xB8 x");
}

// var() in content takes the custom property's tokens, or the fallback when the property is not
// there, and the result is read as content then; a value that is no content value makes the
// declaration invalid at computed-value time, so content is as if unset (no generated box). The
// expected texts are Chromium's computed content for the same page.
TEST_F(GeneratedContentTest, VarCallsInContent) {
  Load(
      "<!doctype html><style>body { counter-reset: c 4 }"
      " #a::before { content: var(--label, \"note: \") }"
      " #b { --label: \"L: \" } #b::before { content: var(--label, \"note: \") }"
      " #r { --label: 'R' } #r > i::before { content: var(--label) }"
      " #c::before { content: var(--nope, counter(c) \". \") }"
      " #d::before { content: var(--nope, attr(title)) }"
      " #e::before { content: var(--nope, var(--inner, 'in')) }"
      " #f { --inner: 'IN' } #f::before { content: var(--nope, var(--inner, 'in')) }"
      " #g { --bad: 12px } #g::before { content: var(--bad) }"
      " #h { --bad: 12px } #h::before { content: 'x'; content: var(--bad) }"
      " #i { --c: counter(c, upper-roman) ' ' } #i::before { content: var(--c) }"
      " #j::before { content: '[' var(--nope, 'mid') ']' }"
      " #k { --q: 'a' attr(title) 'b' } #k::after { content: var(--q) }"
      " #l::before { content: var(--nope) }"
      " #m { --e: ; } #m::before { content: var(--e) 'after-empty' }"
      " #n { --x: none } #n::before { content: var(--x) }"
      " #o::before { content: VAR( --label , 'spaced' ) }"
      "</style><p id=a>a</p><p id=b>b</p><p id=r><i id=ri>r</i></p><p id=c>c</p><p id=d title=T>d</p>"
      "<p id=e>e</p><p id=f>f</p><p id=g>g</p><p id=h>h</p><p id=i>i</p><p id=j>j</p><p id=k title=T>k</p>"
      "<p id=l>l</p><p id=m>m</p><p id=n>n</p><p id=o>o</p>");
  const struct {
    const char* Id;
    bool Before;
    const char* Shown;
  } cases[] = {
      {"a", true, "note: "}, {"b", true, "L: "},         {"ri", true, "R"},    {"c", true, "4. "},
      {"d", true, "T"},      {"e", true, "in"},          {"f", true, "IN"},    {"g", true, ""},
      {"h", true, ""},       {"i", true, "IV "},         {"j", true, "[mid]"}, {"k", false, "aTb"},
      {"l", true, ""},       {"m", true, "after-empty"}, {"n", true, ""},      {"o", true, "spaced"},
  };
  // No text is the element left empty, as a pseudo-element rule without content leaves it.
  for (const auto& c : cases) EXPECT_EQ(Generated(c.Id, c.Before), c.Shown) << c.Id;
  const auto computed = [&](const std::string& id) {
    return ComputedValueText(ById(id)->GetChildren().front()->GetCss(), "content");
  };
  EXPECT_EQ(computed("a"), "\"note: \"");
  EXPECT_EQ(computed("g"), "normal");
  EXPECT_EQ(computed("h"), "normal");
}

// Content goes through the same var() budget as every property: a value that would insert more
// than 65536 tokens is invalid, and one just under it is shown.
TEST_F(GeneratedContentTest, VarContentKeepsTheTokenBudget) {
  std::string strings, calls;
  for (int i = 0; i < 1000; ++i) strings += "'x'";
  for (int i = 0; i < 70; ++i) calls += "var(--a)";
  // 70 x 1000 strings are over the budget, 60 x 1000 (and the 60 calls) under it.
  Load("<!doctype html><style>:root { --a:" + strings + "; --over:" + calls + "; --under:" + calls.substr(0, 60 * 8) +
       " } #o::before { content: var(--over) } #u::before { content: var(--under) }"
       "</style><p id=o>o</p><p id=u>u</p>");
  EXPECT_EQ(Generated("o", true), "");
  EXPECT_EQ(Generated("u", true), std::string(60 * 1000, 'x'));
}

TEST_F(GeneratedContentTest, HoverRestyleKeepsUnchangedContentObjects) {
  Load("<!doctype html><style>p::before { content: 'k' } p:hover { color: red }</style><p id=p>a</p>");
  TOrlixElement* run = ById("p")->GetChildren().front()->GetChildren().front();
  ById("p")->OnMouseOver();
  EXPECT_TRUE(Doc->UpdateDynamicStyles());
  EXPECT_EQ(ById("p")->GetChildren().front()->GetChildren().front(), run);
  EXPECT_EQ(Generated("p", true), "k");
}

}  // namespace

namespace {

TEST_F(GeneratedContentTest, DetailsToggleOnSummaryClick) {
  Load(
      "<!doctype html><details id=d><summary id=s>A</summary><p id=b>B</p></details>"
      "<details id=o open=false><summary>x</summary><p id=ob>y</p></details>"
      "<div><summary id=lone>z</summary></div>");
  EXPECT_EQ(Css("b").Display, cssDisplayNone);
  EXPECT_EQ(Css("s").Display, cssDisplayBlock);
  EXPECT_EQ(Generated("s", true), "\xE2\x96\xB8");
  EXPECT_EQ(Css("ob").Display, cssDisplayBlock);  // any open attribute opens it
  ById("s")->OnClick();
  EXPECT_EQ(Css("b").Display, cssDisplayBlock);
  EXPECT_EQ(Generated("s", true), "\xE2\x96\xBE");
  EXPECT_TRUE(ById("d")->HasAttr("open"));
  ById("s")->OnClick();
  EXPECT_EQ(Css("b").Display, cssDisplayNone);
  EXPECT_EQ(Generated("s", true), "\xE2\x96\xB8");
  ById("lone")->OnClick();  // not inside details: bubbles like any element
  EXPECT_EQ(Css("lone").Display, cssDisplayBlock);
}

}  // namespace
