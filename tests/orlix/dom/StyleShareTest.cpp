// Shared computed styles: elements of equal computed values hold one record, and every change after
// the cascade (a hover restyle, a style attribute, a value changed by the element code) reaches
// only the element that changes, while the layout boxes follow the element's new record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.CssTransform.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleShare.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

const TOrlixWebColor kRed = TOrlixWebColor::Make(255, 0, 0, 255);
const TOrlixWebColor kGreen = TOrlixWebColor::Make(0, 128, 0, 255);

class StyleShare : public ::testing::Test {
 protected:
  StyleShare() { Host.ClientWidth = 800; }
  void LoadPage(const std::string& css, const std::string& body) {
    Doc = TOrlixDocument::CreateFromString("<!doctype html><style>" + css + "</style><body>" + body, &Host, "", "");
    // The point's x picks the element by its index in Target.
    Doc->SetHitTest([this](float x, float, float, float) { return Target[static_cast<size_t>(x)]; });
  }
  TOrlixElement* E(const std::string& id) {
    TOrlixElement* e = Doc->FindById(id);
    EXPECT_NE(e, nullptr) << id;
    return e;
  }
  const TOrlixCssProperties* Record(const std::string& id) { return &E(id)->GetCss(); }
  const TOrlixCssProperties* RunRecord(const std::string& id) { return &E(id)->GetChildren().at(0)->GetCss(); }
  float At(const std::string& id) {
    Target.push_back(id.empty() ? nullptr : Doc->FindById(id));
    return static_cast<float>(Target.size() - 1);
  }

  TOrlixContainer Host;
  std::unique_ptr<TOrlixDocument> Doc;
  std::vector<TOrlixElement*> Target;
};

TEST_F(StyleShare, EqualSiblingsAndCousinsShareOneRecord) {
  LoadPage("li{margin:2px} .x{color:red}",
           "<ul><li id=a>one</li><li id=b>two</li><li id=c class=x>three</li></ul>"
           "<ol><li id=d>four</li></ol><ul><li id=e style='color:#f00'>five</li></ul>");
  EXPECT_EQ(Record("a"), Record("b"));
  EXPECT_EQ(RunRecord("a"), RunRecord("b"));  // their text runs too
  EXPECT_NE(Record("a"), Record("c"));
  // A style attribute giving the same values as a rule shares with the rule's element.
  EXPECT_EQ(Record("c"), Record("e"));
  EXPECT_EQ(Record("e")->Color, kRed);
  // An ol's list item counts decimal: a different computed list style, so a record of its own.
  EXPECT_NE(Record("d"), Record("a"));
  EXPECT_EQ(Record("d")->ListStyleType, cssListStyleTypeDecimal);
}

TEST_F(StyleShare, HoverRestylesOnlyTheHoveredElement) {
  LoadPage("a{color:#00f} a:hover{color:green;font-weight:bold}",
           "<p><a id=a href=x>one</a> <a id=b href=y>two</a></p>");
  Doc->Render(800);
  const TOrlixCssProperties* shared = Record("b");
  ASSERT_EQ(Record("a"), shared);
  const TOrlixRenderItem* boxA = E("a")->GetFirstRenderItem();
  const TOrlixRenderItem* boxB = E("b")->GetFirstRenderItem();
  ASSERT_TRUE(boxA && boxB);

  EXPECT_TRUE(Doc->OnMouseOver(At("a"), 0, 0, 0));
  EXPECT_EQ(Record("a")->Color, kGreen);
  EXPECT_EQ(RunRecord("a")->Color, kGreen);
  EXPECT_EQ(boxA->GetCss().Color, kGreen);  // the box reads the element's new record
  EXPECT_EQ(Record("b"), shared);
  EXPECT_EQ(shared->Color, TOrlixWebColor::Make(0, 0, 255, 255));
  EXPECT_EQ(Record("a")->FontWeight, 700);
  EXPECT_EQ(shared->FontWeight, 400);
  EXPECT_EQ(RunRecord("b")->Color, TOrlixWebColor::Make(0, 0, 255, 255));
  EXPECT_EQ(boxB->GetCss().Color, TOrlixWebColor::Make(0, 0, 255, 255));

  EXPECT_TRUE(Doc->OnMouseLeave());
  EXPECT_EQ(Record("a"), shared);  // equal again, so shared again
  EXPECT_EQ(boxA->GetCss().Color, TOrlixWebColor::Make(0, 0, 255, 255));
}

TEST_F(StyleShare, StyleAttributeChangesOnlyItsElement) {
  LoadPage("p{margin:4px}", "<p id=a>one <b>bold</b></p><p id=b>two <b id=bb>bold</b></p>");
  const TOrlixCssProperties* shared = Record("b");
  ASSERT_EQ(Record("a"), shared);
  auto* a = dynamic_cast<TOrlixHtmlTag*>(E("a"));
  a->SetAttr("style", "color:#f00;margin:9px");
  a->RefreshStyles();
  a->ComputeStyles(true);
  EXPECT_EQ(Record("a")->Color, kRed);
  EXPECT_EQ(Record("a")->Margins.Left.GetValue(), 9);
  EXPECT_EQ(RunRecord("a")->Color, kRed);
  EXPECT_EQ(Record("b"), shared);
  EXPECT_EQ(shared->Margins.Left.GetValue(), 4);
  EXPECT_EQ(shared->Color, TOrlixWebColor::Black);
  EXPECT_EQ(Record("bb")->Color, TOrlixWebColor::Black);  // the other paragraph's child keeps inheriting black
}

TEST_F(StyleShare, UpdateCopiesASharedRecordFirst) {
  LoadPage("", "<div id=a>one</div><div id=b>two</div><div id=c>three</div>");
  const TOrlixCssProperties* shared = Record("a");
  ASSERT_EQ(Record("b"), shared);
  ASSERT_EQ(Record("c"), shared);
  TOrlixCssProperties& own = E("a")->GetCssForUpdate();
  EXPECT_NE(&own, shared);
  own.Display = cssDisplayNone;
  own.Color = kRed;
  EXPECT_EQ(&E("a")->GetCssForUpdate(), &own);  // already its own: changed in place
  EXPECT_EQ(shared->Display, cssDisplayBlock);
  EXPECT_EQ(shared->Color, TOrlixWebColor::Black);
  EXPECT_EQ(Record("b"), shared);
  // Changed alike and handed back, two elements share the changed record.
  E("a")->ShareCss();
  TOrlixCssProperties& other = E("c")->GetCssForUpdate();
  other.Display = cssDisplayNone;
  other.Color = kRed;
  E("c")->ShareCss();
  EXPECT_EQ(Record("a"), Record("c"));
  EXPECT_EQ(shared->Display, cssDisplayBlock);
}

// A record counts its own references: a copy or an assignment starts none and takes none from the
// record copied, and a reference moved or cast between const and not keeps the count exact.
TEST(StyleShareRecord, CountsItsOwnReferences) {
  const TOrlixCssRef a = MakeCounted<TOrlixCssProperties>();
  TOrlixCssRef b = a;
  EXPECT_EQ(a.use_count(), 2);
  TOrlixCssMutableRef copy = a->CloneForUpdate();
  EXPECT_EQ(copy.use_count(), 1);
  EXPECT_EQ(a.use_count(), 2);
  const TOrlixCssRef moved = std::move(copy);
  EXPECT_EQ(moved.use_count(), 1);
  EXPECT_FALSE(copy);
  const TOrlixCssMutableRef back = ConstCountedCast(moved);
  *back = *a;
  EXPECT_EQ(back.use_count(), 2);
  EXPECT_EQ(a.use_count(), 2);
  b.reset();
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(b.use_count(), 0);
}

TEST_F(StyleShare, ALargePageHoldsFewRecords) {
  std::string body;
  for (int i = 0; i < 300; ++i) {
    body += "<div class=box id=s" + std::to_string(i) +
            "><h4>Item</h4><p class=t>Some <span>red</span> and <b>bold</b> with <a href='#'>a link</a>.</p>"
            "<ul><li>one</li><li>two</li></ul><table><tr><td>a</td><td>b</td></tr></table></div>";
  }
  LoadPage(".box{margin:6px 0;padding:4px}.box:nth-child(even){background:#f7f7fa}.t span{color:#a02}", body);
  std::set<const TOrlixCssProperties*> records;
  size_t elements = 0;
  for (const auto& e : Doc->GetElements()) {
    records.insert(&e->GetCss());
    ++elements;
  }
  EXPECT_GT(elements, 9000u);
  // About 20 distinct element styles and their text runs': a handful per kind of element, not one each.
  EXPECT_LT(records.size(), 60u);
  EXPECT_EQ(Record("s0")->Background->Color, TOrlixWebColor::Transparent);
  EXPECT_EQ(Record("s1")->Background->Color, TOrlixWebColor::Make(0xf7, 0xf7, 0xfa, 255));
  EXPECT_EQ(Record("s0"), Record("s2"));
}

// Elements that take a record computed for an earlier element must still get their own values
// wherever an input other than the parent's record and the declared values decides.
TEST_F(StyleShare, ReusedRecordsKeepWhatOnlyTheirOwnInputsGive) {
  LoadPage(".v p{color:var(--c)} .w{width:200px} .x{width:400px} .q{font-size:10cqw}",
           // Parents of equal computed style whose custom properties differ.
           "<div class=v style='--c:#f00'><p id=red>one</p></div><div class=v style='--c:#008000'><p id=green>two</p>"
           "</div>"
           // Spans of one record under grandparents of different widths: container units look past them.
           "<div class=w><span id=s1><b id=narrow class=q>a</b></span></div>"
           "<div class=x><span id=s2><b id=wide class=q>b</b></span></div>"
           // Equal declared values under parents of different colours.
           "<div style='color:#f00'><i id=ri>r</i></div><div><i id=bi>b</i></div>");
  EXPECT_EQ(Record("red")->Color, kRed);
  EXPECT_EQ(Record("green")->Color, kGreen);
  ASSERT_EQ(Record("s1"), Record("s2"));
  EXPECT_FLOAT_EQ(Record("narrow")->FontSize, 20);
  EXPECT_FLOAT_EQ(Record("wide")->FontSize, 40);
  EXPECT_EQ(Record("ri")->Color, kRed);
  EXPECT_EQ(Record("bi")->Color, TOrlixWebColor::Black);
}

// The share's memory of computed inputs: what it hands back, and when it hands back nothing.
TEST(StyleSharePass, ReusesOnlyForEqualInputsInsideAPass) {
  TOrlixStyleShare share;
  auto parent = share.Share(share.Take());
  auto otherParent = share.Take();
  otherParent->Color = kRed;
  const TOrlixStyleShare::TRecord other = share.Share(otherParent);
  ASSERT_NE(parent, other);
  auto declared = [](const std::string& text) {
    TOrlixStyle style;
    style.AddDeclarations(text, "");
    return style;
  };
  auto result = share.Take();
  result->Display = cssDisplayBlock;
  const TOrlixStyleShare::TRecord computed = share.Share(result);
  const TOrlixStyle base = declared("display:block;margin:1px 2px;color:#f00");
  EXPECT_EQ(share.Reuse(parent, false, base), nullptr);
  share.Remember(parent, false, base, computed);
  EXPECT_EQ(share.GetRememberedCount(), 0u);  // outside a pass nothing is kept
  {
    TOrlixStyleSharePass pass(share);
    share.Remember(parent, false, base, computed);
    EXPECT_EQ(share.Reuse(parent, false, declared("color:#f00;display:block;margin:1px 2px")), computed);
    EXPECT_EQ(share.Reuse(parent, false, declared("display:block;margin:1px 2px;color:red")), computed);
    const struct {
      const char* Declared;
      bool Replaced;
      bool OtherParent;
    } misses[] = {
        {"display:block;margin:1px 2px;color:#f00", true, false},
        {"display:block;margin:1px 2px;color:#f00", false, true},
        {"display:block;margin:1px 3px;color:#f00", false, false},
        {"display:block;margin:1px 2px;color:#f00;float:left", false, false},
        {"display:block;margin:1px 2px;color:currentcolor", false, false},
        {"display:inline;margin:1px 2px;color:#f00", false, false},
        {"display:block;margin:1px 2px", false, false},
    };
    for (const auto& m : misses) {
      EXPECT_EQ(share.Reuse(m.OtherParent ? other : parent, m.Replaced, declared(m.Declared)), nullptr)
          << m.Declared << " replaced " << m.Replaced << " other parent " << m.OtherParent;
    }
    // Values computing rewrites or reads past the parent are never kept.
    for (const char* text : {"--c:1px;margin:var(--c)", "width:calc(2em + 1px)", "font-size:5cqw"}) {
      const TOrlixStyle style = declared(text);
      share.Remember(parent, false, style, computed);
      EXPECT_EQ(share.Reuse(parent, false, style), nullptr) << text;
    }
    EXPECT_EQ(share.GetRememberedCount(), 1u);
  }
  EXPECT_EQ(share.Reuse(parent, false, base), nullptr);  // the pass is over
}

// Pages whose elements each set their own values: sharing compares each element's style with the
// few of equal hash, so the work grows with the elements, not with their square (every such style
// once landed in one bucket and was compared with all before it).
TEST_F(StyleShare, SharingWorkGrowsWithTheElements) {
  constexpr int kCount = 2000;
  const struct {
    const char* Name;
    const char* Css;
    std::string (*Element)(int);
  } shapes[] = {
      {"own left and top", "",
       [](int i) {
         return "<div style='position:absolute;left:" + std::to_string(i % 97) + "px;top:" + std::to_string(i) +
                "px'>x</div>";
       }},
      {"one gradient", ".g{background:linear-gradient(90deg,#f00,#00f 40%,#0f0)}",
       [](int) { return std::string("<div class=g>x</div>"); }},
      {"own gradients", "",
       [](int i) { return "<div style='background:linear-gradient(" + std::to_string(i) + "deg,#f00,#00f)'>x</div>"; }},
      {"own widths", "", [](int i) { return "<p style='width:" + std::to_string(i) + "px'>x</p>"; }},
      {"own transforms", "",
       [](int i) { return "<b style='display:block;transform:translate(" + std::to_string(i) + "px)'>x</b>"; }},
  };
  for (const auto& shape : shapes) {
    std::string body;
    for (int i = 0; i < kCount; ++i) body += shape.Element(i);
    LoadPage(shape.Css, "<div id=first></div>" + body);
    EXPECT_LT(Doc->GetStyleShare().GetComparisonCount(), size_t{4 * kCount}) << shape.Name;
  }
  // Equal gradients are one style.
  LoadPage(".g{background:linear-gradient(90deg,#f00,#00f 40%)}.h{background:linear-gradient(90deg,#f00,#00f 41%)}",
           "<div class=g id=a></div><div class=g id=b></div><div class=h id=c></div>");
  EXPECT_EQ(Record("a"), Record("b"));
  EXPECT_NE(Record("a"), Record("c"));
}

// The share against a search of every record held: on random records drawn from few values (so
// that equal ones recur), each is answered with the first equal record shared before it, or is
// held itself; and the inputs remembered in a pass give back exactly what an equal input left.
TEST(StyleShareRandom, AnswersAsASearchOfEveryRecord) {
  std::mt19937 rng(97);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const float values[] = {0.0f, -0.0f, 1.0f, 2.5f};
  auto length = [&] {
    const int units = pick(3);
    if (units == 2) return TOrlixCssLength::MakePredefined(pick(2));
    return TOrlixCssLength::Make(values[pick(3)], units == 0 ? cssUnitsPx : cssUnitsPercentage);
  };
  auto colour = [&] { return TOrlixWebColor::Make(static_cast<uint8_t>(pick(2) * 255), 0, 0, 255); };
  TOrlixStyleShare share;
  std::vector<TOrlixStyleShare::TRecord> held;
  for (int i = 0; i < 3000; ++i) {
    TOrlixCssMutableRef css = share.Take();
    css->Position = static_cast<uint8_t>(pick(2) * 2);
    css->Offsets.Left = length();
    css->Offsets.Top = TOrlixCssLength::Make(values[pick(2)], cssUnitsPx);
    css->Opacity = values[pick(2) + 1];
    if (pick(4) == 0) css->TransformOps = ParseTransformList(pick(2) ? "rotate(1deg)" : "scale(2)");
    for (int n = pick(4) == 0 ? pick(2) + 1 : 0; n > 0; --n) {
      auto image = std::make_unique<TOrlixImage>();
      image->Kind = ikGradient;
      image->Gradient = std::make_unique<TOrlixGradient>(pick(2) ? osid_linear_gradient : osid_radial_gradient);
      image->Gradient->Angle = values[pick(3)];
      for (int k = pick(2) + 1; k > 0; --k) {
        image->Gradient->Stops.push_back(pick(2) ? TOrlixGradientColorStop::CreateColor(colour())
                                                 : TOrlixGradientColorStop::CreateColorAt(colour(), length()));
      }
      css->Background->Images.push_back(std::move(image));
    }
    const TOrlixStyleShare::TRecord expected = [&]() -> TOrlixStyleShare::TRecord {
      for (const auto& r : held) {
        if (SameComputedStyle(*r, *css)) return r;
      }
      return nullptr;
    }();
    const TOrlixCssProperties* given = css.get();
    const TOrlixStyleShare::TRecord got = share.Share(std::move(css));
    if (expected) {
      ASSERT_EQ(got, expected) << "record " << i;
    } else {
      ASSERT_EQ(got.get(), given) << "record " << i;
      held.push_back(got);
    }
  }
  EXPECT_GT(held.size(), 100u);
  EXPECT_LT(held.size(), 2900u);

  // Declared values of few kinds and values, remembered and looked up in one pass.
  static const char* const kDeclarations[] = {"left:1px",   "left:2px",   "left:1%",    "top:0",      "top:-0px",
                                              "color:red",  "color:#f00", "color:blue", "opacity:.5", "opacity:1",
                                              "float:left", "width:auto", "width:3em"};
  TOrlixStyleSharePass pass(share);
  const TOrlixStyleShare::TRecord parent = held.front();
  std::vector<std::pair<std::string, TOrlixStyleShare::TRecord>> remembered;
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    for (int n = pick(3) + 1; n > 0; --n) text += std::string(kDeclarations[pick(13)]) + ";";
    TOrlixStyle declared;
    declared.AddDeclarations(text, "");
    TOrlixStyleShare::TRecord expected;
    for (const auto& [t, r] : remembered) {
      TOrlixStyle earlier;
      earlier.AddDeclarations(t, "");
      if (earlier.Properties().size() == declared.Properties().size() &&
          std::equal(earlier.Properties().begin(), earlier.Properties().end(), declared.Properties().begin(),
                     [](const TOrlixPropertyEntry& a, const TOrlixPropertyEntry& b) {
                       return a.first == b.first && a.second.Kind == b.second.Kind &&
                              (a.second.Kind != pvkLength ||
                               (a.second.Length() == b.second.Length() &&
                                std::signbit(a.second.Length().Value) == std::signbit(b.second.Length().Value))) &&
                              (a.second.Kind != pvkNumber || a.second.NumValue() == b.second.NumValue()) &&
                              (a.second.Kind != pvkColor || a.second.Color() == b.second.Color()) &&
                              (a.second.Kind != pvkInteger || a.second.IntValue() == b.second.IntValue());
                     })) {
        expected = r;
        break;
      }
    }
    ASSERT_EQ(share.Reuse(parent, false, declared), expected) << text;
    if (!expected) {
      const TOrlixStyleShare::TRecord result = held[static_cast<size_t>(i) % held.size()];
      share.Remember(parent, false, declared, result);
      if (share.Reuse(parent, false, declared) == result) remembered.emplace_back(text, result);
    }
  }
  EXPECT_GT(remembered.size(), 50u);
}

TEST(SameComputedStyle, TellsApartWhatTheColoursOwnComparisonIgnores) {
  const TOrlixCssProperties base;
  auto differs = [&](auto change) {
    auto other = base.CloneForUpdate();
    other->Background = std::make_shared<TOrlixBackground>();
    change(*other);
    return !SameComputedStyle(base, *other);
  };
  EXPECT_FALSE(differs([](TOrlixCssProperties&) {}));
  // Black and currentColor have the same channels.
  EXPECT_TRUE(differs([](TOrlixCssProperties& c) { c.TextDecorationColor = TOrlixWebColor::Black; }));
  EXPECT_TRUE(differs([](TOrlixCssProperties& c) { c.Borders.Top.Color = TOrlixWebColor::CurrentColor; }));
  EXPECT_TRUE(differs([](TOrlixCssProperties& c) { c.Background->Color = kRed; }));
  EXPECT_TRUE(differs([](TOrlixCssProperties& c) { c.Background->Repeats = {1}; }));
  EXPECT_TRUE(differs([](TOrlixCssProperties& c) { c.Cursor = "pointer"; }));
  EXPECT_TRUE(differs([](TOrlixCssProperties& c) { c.GridTemplateColumns.push_back({}); }));
}

}  // namespace

// The shortcuts of a whole-document cascade give every element the style the full cascade gives it:
// elements that take an earlier element's record by the sources of their declared styles (the
// rules that matched, their attributes, what a cell reads from its row and table), and rules that
// the filters of names (the element's and its ancestors') turn down before matching. On random
// pages of few tags, classes, ids, attributes and style texts, under rules with combinators,
// sibling and structural selectors, attribute selectors, generated content, counters and custom
// properties.
TEST(StyleShareRandom, WholeCascadeShortcutsGiveTheFullCascadesStyles) {
  // The chains of the last lines ask names of the element and of ancestors, also past a sibling
  // combinator.
  static const char* const kSelectors[] = {".a",
                                           "div.b",
                                           ".a > .b",
                                           ".c .a",
                                           ":first-child",
                                           ".a + .b",
                                           ".b ~ .c",
                                           "[data-x='1']",
                                           "div:nth-child(2n)",
                                           ":empty",
                                           "td:last-child",
                                           "table[border] td",
                                           "tr[align] td",
                                           ":not(.a) > span",
                                           ":is(.b, .c) p",
                                           "li:only-child",
                                           "p:first-of-type",
                                           "[title^='t']",
                                           "section div",
                                           "body > div",
                                           "td + td",
                                           ":nth-last-child(1)",
                                           "span:last-of-type",
                                           "div.a.b",
                                           "[title].c",
                                           "#i1.a",
                                           "section > div .a",
                                           ".c > p span",
                                           ".a + .b span",
                                           ".b ~ p > .c",
                                           ".a .b + .c",
                                           "*"};
  static const char* const kDeclarations[] = {"color:red",
                                              "color:var(--c, blue)",
                                              "margin:1px 2%",
                                              "display:inline-block",
                                              "width:50%",
                                              "font-size:1.5em",
                                              "counter-increment:n",
                                              "padding:3px",
                                              "border:1px solid",
                                              "--c:green",
                                              "float:left",
                                              "text-align:right",
                                              "font-weight:bold",
                                              "height:10px",
                                              "color:inherit",
                                              "background:linear-gradient(red,blue)",
                                              "width:calc(1em + 2px)",
                                              "display:none",
                                              "margin:inherit"};
  static const char* const kStyles[] = {"",
                                        "color:blue",
                                        "width:20px",
                                        "--c:#123456",
                                        "padding:1%;color:#0a0",
                                        "margin-left:auto;display:flex",
                                        "font-size:5cqw"};
  static const char* const kBlocks[] = {"div", "p", "section", "li", "span", "b"};
  std::mt19937 rng(4242);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % static_cast<uint32_t>(n)); };
  auto attributes = [&] {
    std::string a;
    if (pick(2))
      a += std::string(" class='") + "abc"[pick(3)] + (pick(3) ? "" : std::string(" ") + "abc"[pick(3)]) + "'";
    if (pick(3) == 0) a += " data-x=" + std::to_string(pick(2));
    if (pick(4) == 0) a += pick(2) ? " title=top" : " title=low";
    if (pick(3) == 0) a += std::string(" style='") + kStyles[pick(std::size(kStyles))] + "'";
    if (pick(6) == 0) a += pick(2) ? " align=center" : " align=right";
    if (pick(4) == 0) a += pick(2) ? " id=i1" : " id=i2";
    return a;
  };
  std::function<std::string(int)> content = [&](int depth) {
    std::string html;
    for (size_t n = pick(4); n > 0; --n) {
      if (depth > 0 && pick(5) == 0) {
        const char* cell = pick(3) ? "td" : "th";
        std::string table = std::string("<table") + (pick(2) ? " border=1" : "") +
                            (pick(3) == 0 ? " cellpadding=3" : "") + (pick(4) == 0 ? " rules=all" : "") + ">";
        for (size_t r = pick(2) + 1; r > 0; --r) {
          table += std::string("<tr") + (pick(3) == 0 ? " align=right" : "") + ">";
          for (size_t c = pick(3) + 1; c > 0; --c)
            table += std::string("<") + cell + attributes() + ">" + content(depth - 2) + "</" + cell + ">";
          table += "</tr>";
        }
        html += table + "</table>";
      } else if (depth > 0) {
        const char* tag = kBlocks[pick(std::size(kBlocks))];
        html += std::string("<") + tag + attributes() + ">" + content(depth - 1) + "</" + tag + ">";
      } else {
        html += pick(2) ? "x" : "";
      }
    }
    return html;
  };
  TOrlixContainer host;
  host.ClientWidth = 800;
  auto load = [&](const std::string& html, bool reuse) {
    TOrlixStyleShare::SetShortcuts(reuse);
    auto doc = TOrlixDocument::CreateFromString(html, &host, "", "");
    TOrlixStyleShare::SetShortcuts(true);
    return doc;
  };
  size_t reused = 0;
  for (int page = 0; page < 150; ++page) {
    std::string css;
    for (size_t n = pick(6) + 1; n > 0; --n) {
      std::string selector = kSelectors[pick(std::size(kSelectors))];
      if (pick(6) == 0) selector += pick(2) ? "::before" : "::after";
      css += selector + "{";
      if (selector.find("::") != std::string::npos) css += "content:'g';";
      for (size_t d = pick(3) + 1; d > 0; --d) css += std::string(kDeclarations[pick(std::size(kDeclarations))]) + ";";
      css += "}";
    }
    // Repeated pieces, so that elements of equal sources recur under equal parents.
    const std::string piece = content(4);
    std::string body;
    for (size_t n = pick(3) + 2; n > 0; --n) body += pick(3) ? piece : content(3);
    const std::string html = "<!doctype html><style>" + css + "</style><body>" + body + "</body>";
    const auto on = load(html, true);
    const auto off = load(html, false);
    const auto& a = on->GetElements();
    const auto& b = off->GetElements();
    ASSERT_EQ(a.size(), b.size()) << html;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i]->GetTagName(), b[i]->GetTagName()) << i << " " << html;
      ASSERT_TRUE(SameComputedStyle(a[i]->GetCss(), b[i]->GetCss()))
          << "element " << i << " " << a[i]->GetTagName() << " of " << html;
      const auto* x = a[i]->AsHtmlTag();
      const auto* y = b[i]->AsHtmlTag();
      if (!x || !y) continue;
      // What stays declared after the cascade (custom properties for the descendants) stays alike.
      ASSERT_EQ(x->IsDeclaredStyleReleased(), y->IsDeclaredStyleReleased()) << i << " " << html;
      ASSERT_EQ(x->GetOwnStyle().Properties().size(), y->GetOwnStyle().Properties().size()) << i << " " << html;
    }
    EXPECT_EQ(off->GetStyleShare().GetMadeReuseCount(), 0u);
    reused += on->GetStyleShare().GetMadeReuseCount();
  }
  // The pages repeat their pieces: most of their elements take a record by sources.
  EXPECT_GT(reused, 2000u);
  // A descendant selector needing each kind of name of an ancestor two levels up (the filter
  // holds every ancestor's names, not only the parent's), and one whose ancestor is missing.
  const char* const kAncestors[][2] = {
      {"section span", "<section><p><span>x</span></p></section>"},
      {".c span", "<div class='a c'><p><span>x</span></p></div>"},
      {"#i1 span", "<div id=i1><p><span>x</span></p></div>"},
      {"[data-x] span", "<div data-x=2><p><span>x</span></p></div>"},
      {"table[border] td", "<table border=1><tr><td>x</td></tr></table>"},
      {"#i2 span", "<div id=i1><p><span>x</span></p></div>"},
      // Past a sibling combinator the names belong to a sibling of an ancestor, not an ancestor.
      {".a + .b span", "<p class=a>y</p><div class=b><span>x</span></div>"},
  };
  for (const auto& [selector, body] : kAncestors) {
    const std::string html = std::string("<!doctype html><style>") + selector + "{color:#f00}</style><body>" + body;
    const auto on = load(html, true);
    const auto off = load(html, false);
    for (size_t i = 0; i < on->GetElements().size(); ++i) {
      EXPECT_TRUE(SameComputedStyle(on->GetElements()[i]->GetCss(), off->GetElements()[i]->GetCss()))
          << selector << ": element " << i;
    }
  }
}

// An element whose sources are compared in place with those of the latest element of its kind
// under the same parent record: each page differs from the element before in one source only (a
// style text or attribute value of the same length, a matched rule, what a cell reads from its row
// and table, the parent record, an attribute's name and value that run together as another's do),
// and every element still gets the full cascade's style.
TEST(StyleSharePass, ElementsThatDifferInOneSourceKeepTheirOwnStyles) {
  std::string parents;
  for (int i = 0; i < 200; ++i) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", i % 100 * 40503);  // each colour twice
    parents += std::string("<div style='color:") + colour + "'><p>x</p></div>";
  }
  const struct {
    const char* Name;
    const char* Css;
    std::string Body;
  } cases[] = {
      {"style text", "", "<p style='color:blue'>x</p><p style='color:blue'>x</p><p style='color:lime'>x</p>"},
      {"attribute value", "[title=ab]{color:red}", "<p title=ab>x</p><p title=ab>x</p><p title=cd>x</p>"},
      {"cell attribute", "", "<table><tr><td width=10>x</td><td width=10>x</td><td width=20>x</td></tr></table>"},
      {"matched rule", "p:last-child{color:red}", "<div><p>x</p><p>x</p><p>x</p></div>"},
      {"row align", "",
       "<table><tr align=left><td>x</td></tr><tr align=left><td>x</td></tr><tr align=right><td>x</td></tr></table>"},
      {"table cellpadding", "",
       "<table cellpadding=1><tr><td>x</td><td>x</td></tr></table>"
       "<table cellpadding=2><tr><td>x</td></tr></table>"},
      {"table border", "",
       "<table border=1><tr><td>x</td><td>x</td></tr></table><table border=2><tr><td>x</td></tr></table>"},
      {"table rules", "",
       "<table rules=rows><tr><td>x</td><td>x</td></tr></table><table rules=cols><tr><td>x</td></tr></table>"},
      // An attribute whose name and value run together as another's do.
      {"attribute split", "", "<p align=right>x</p><p align=right>x</p><p alignr=ight>x</p>"},
      // Many parents of one kind land in the same few places of the share's memory of recent elements.
      {"parent record", "", parents},
  };
  TOrlixContainer host;
  host.ClientWidth = 800;
  for (const auto& c : cases) {
    const std::string html = std::string("<!doctype html><style>") + c.Css + "</style><body>" + c.Body;
    TOrlixStyleShare::SetShortcuts(false);
    const auto full = TOrlixDocument::CreateFromString(html, &host, "", "");
    TOrlixStyleShare::SetShortcuts(true);
    const auto shared = TOrlixDocument::CreateFromString(html, &host, "", "");
    const auto& a = shared->GetElements();
    const auto& b = full->GetElements();
    ASSERT_EQ(a.size(), b.size()) << c.Name;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_TRUE(SameComputedStyle(a[i]->GetCss(), b[i]->GetCss()))
          << c.Name << ": element " << i << " " << a[i]->GetTagName();
    }
    // The page holds elements of equal sources, which take a record by them.
    EXPECT_GT(shared->GetStyleShare().GetMadeReuseCount(), 0u) << c.Name;
  }
}
