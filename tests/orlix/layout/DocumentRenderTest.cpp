// The document's own layout operations: Render and GetHeight, the render-tree build with its
// anonymous table boxes, rebuilding and restyling without piling up elements, wheel scrolling and
// focus by pointer through the render tree's hit test.
#include <cstdio>
#include <string>
#include <typeinfo>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/layout/Orlix.RenderBlockContext.h"
#include "ui/orlix/layout/Orlix.RenderInlineContext.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

std::unique_ptr<TOrlixDocument> Load(TOrlixContainer& host, const std::string& body) {
  return TOrlixDocument::CreateFromString(
      "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>", &host, "", "");
}

const char* TableName(uint8_t d) {
  switch (d) {
    case cssDisplayTable:
      return "table";
    case cssDisplayInlineTable:
      return "inline-table";
    case cssDisplayTableRowGroup:
      return "group";
    case cssDisplayTableHeaderGroup:
      return "head";
    case cssDisplayTableRow:
      return "row";
    case cssDisplayTableCell:
      return "cell";
    case cssDisplayTableCaption:
      return "caption";
    default:
      return nullptr;
  }
}

// The table boxes of the tree: name, "*" for an anonymous one, "#id", then the table boxes inside.
void TableShape(const TOrlixRenderItem& item, std::string& out) {
  const TOrlixElement* e = item.GetElement();
  const char* name = e ? TableName(item.GetCss().Display) : nullptr;
  std::string inner;
  for (const auto& c : item.Children) TableShape(*c, inner);
  if (!name) {
    out += inner;
    return;
  }
  const auto* tag = dynamic_cast<const TOrlixHtmlTag*>(e);
  out += name;
  if (tag && tag->IsAnonymous()) out += "*";
  const std::string id = e->GetAttr("id", "");
  if (!id.empty()) out += "#" + id;
  if (!inner.empty()) out += "(" + inner + ")";
  out += " ";
}

struct TTableCase {
  const char* Name;
  const char* Body;
  const char* Shape;
};

class OrlixAnonymousTables : public ::testing::TestWithParam<TTableCase> {};

TEST_P(OrlixAnonymousTables, MissingTableBoxesAreMade) {
  TFixedMetricsContainer host;
  auto doc = Load(host, GetParam().Body);
  ASSERT_NE(doc->GetRootRenderItem(), nullptr);
  std::string shape;
  TableShape(*doc->GetRootRenderItem(), shape);
  EXPECT_EQ(shape, GetParam().Shape);
  doc->Render(400);  // the made boxes lay out
  EXPECT_GT(doc->GetHeight(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrlixAnonymousTables,
    ::testing::Values(
        TTableCase{"ParsedTableNeedsNone", "<table id=t><tr><td id=c>x</td></tr></table>",
                   "table#t(group(row(cell#c ) ) ) "},
        TTableCase{"CellInTable", "<div id=t style='display:table'><div id=c style='display:table-cell'>x</div></div>",
                   "table#t(group*(row*(cell#c ) ) ) "},
        TTableCase{"RowsInTableKeepCaptionOut",
                   "<div style='display:table'><div style='display:table-caption'>c</div>"
                   "<div id=a style='display:table-row'></div> <div id=b style='display:table-row'></div></div>",
                   "table(caption group*(row#a row#b ) ) "},
        TTableCase{"CellsInABlock",
                   "<div id=d><span id=a style='display:table-cell'>1</span> "
                   "<span id=b style='display:table-cell'>2</span></div>",
                   "table*(group*(row*(cell#a cell#b ) ) ) "},
        TTableCase{"ContentOfARowGetsACell",
                   "<div style='display:table'><div id=r style='display:table-row'>loose <b>text</b>"
                   "<div id=c style='display:table-cell'>x</div></div></div>",
                   "table(group*(row#r(cell* cell#c ) ) ) "},
        TTableCase{"InlineTableRowGroup",
                   "<span id=t style='display:inline-table'><span style='display:table-row-group'>"
                   "<span id=c style='display:table-cell'>x</span></span></span>",
                   "inline-table#t(group(row*(cell#c ) ) ) "}),
    TCaseName());

// The edges of a box as text, to the bit: "margins/paddings/borders", each left right top bottom.
std::string EdgesText(const TOrlixBoxEdges& e) {
  std::string out;
  for (const TOrlixMargins* m : {&e.Margins, &e.Paddings, &e.Borders}) {
    char part[96];
    std::snprintf(part, sizeof part, "%a %a %a %a/", m->Left, m->Right, m->Top, m->Bottom);
    out += part;
  }
  return out;
}

// Every box below item (text runs aside) whose edges differ from those its element's style gives a
// new box, one "tag#id: built | fresh" line each.
void CollectEdgeMismatches(const TOrlixRenderItem& item, std::string& out) {
  TOrlixElement* e = item.GetElement();
  if (e && !e->IsText()) {
    const TOrlixRenderItem fresh(e);
    const std::string built = EdgesText(item.GetEdges()), own = EdgesText(fresh.GetEdges());
    if (built != own) out += e->GetTagName() + "#" + e->GetAttr("id", "") + ": " + built + " | " + own + "\n";
  }
  for (const auto& c : item.Children) CollectEdgeMismatches(*c, out);
}

// A block container's box is replaced by the formatting context it ends as while the tree is
// built, which takes over the edges the first box worked out: each box, of every kind, holds
// after the build what its style gives (collapsed table borders, which the build splits, aside).
TEST(OrlixDocumentRender, BuiltBoxesHoldTheEdgesTheirStylesGive) {
  TFixedMetricsContainer host;
  auto doc = Load(host,
                  "<style>td{padding:0.5em 3px;border:2px solid} .m{margin:1em 2px -3px 4%}</style>"
                  "<table style='border-spacing:2px'><tr><td id=a>a</td>"
                  "<td id=b style='border-left-width:1.5em'><div id=d class=m>blocks</div></td>"
                  "<td id=c><span>in <p id=p class=m>split</p> line</span></td></tr>"
                  "<caption id=cap style='padding:4px'>cap</caption></table>"
                  "<div id=e class=m style='padding:2px;border:3px solid'>text <b>bold</b></div>"
                  "<div id=f style='float:left;padding:1px 2px 3px 4px'>float</div>"
                  "<ul><li id=g style='margin-left:7px'>item</li></ul>"
                  "<span id=h style='display:inline-block;border:1px solid'>ib <div id=i class=m>x</div></span>"
                  "<div id=z style='margin:0;padding:0;border:0'></div>");
  ASSERT_NE(doc->GetRootRenderItem(), nullptr);
  std::string mismatches;
  CollectEdgeMismatches(*doc->GetRootRenderItem(), mismatches);
  EXPECT_EQ(mismatches, "");
  // The cells are laid out with them too.
  doc->Render(400);
  TOrlixRenderTree tree(doc.get());
  const auto boxes = ElementBorderBoxes(tree, false);
  const TOrlixPosition a = boxes.at(doc->FindById("a")), b = boxes.at(doc->FindById("b"));
  EXPECT_EQ(a.Width, 8 + 2 * 3 + 2 * 2);  // "a", 3px padding and a 2px border on either side
  EXPECT_EQ(b.X - a.Right(), 2);          // the spacing between them
}

// The block containers below item: "tag#id" ("*" for an anonymous box), ":B" a block context,
// ":I" an inline one, ":?" a plain block (none should be left), then the containers inside. Boxes
// of other kinds show only the containers they hold.
void ContainerShape(const TOrlixRenderItem& item, std::string& out) {
  const TOrlixElement* e = item.GetElement();
  const char* kind = nullptr;
  if (e && !e->IsText() && item.AsBlock()) {
    if (typeid(item) == typeid(TOrlixRenderBlockContext))
      kind = ":B";
    else if (typeid(item) == typeid(TOrlixRenderInlineContext))
      kind = ":I";
    else if (typeid(item) == typeid(TOrlixRenderBlock))
      kind = ":?";
  }
  std::string inner;
  for (const auto& c : item.Children) ContainerShape(*c, inner);
  if (!kind) {
    out += inner;
    return;
  }
  const auto* tag = dynamic_cast<const TOrlixHtmlTag*>(e);
  out += tag && tag->IsAnonymous() ? std::string("*") : e->GetTagName() + "#" + e->GetAttr("id", "");
  out += kind;
  if (!inner.empty()) out += "(" + inner + ")";
  out += " ";
}

struct TContainerCase {
  const char* Name;
  const char* Body;
  const char* Shape;
};

class OrlixContainerKinds : public ::testing::TestWithParam<TContainerCase> {};

// Most block containers are made of their final kind from what their element's children are, the
// rest are replaced once their content is built: either way each ends as the kind its content
// asks for, with runs of inline content among blocks in anonymous blocks, and lays out.
TEST_P(OrlixContainerKinds, EachContainerEndsAsItsContentsKind) {
  TFixedMetricsContainer host;
  auto doc = Load(host, std::string("<div id=r>") + GetParam().Body + "</div>");
  ASSERT_NE(doc->GetRootRenderItem(), nullptr);
  const TOrlixElement* root = doc->FindById("r");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->GetFirstRenderItem(), nullptr);
  std::string shape;
  for (const auto& c : root->GetFirstRenderItem()->Children) ContainerShape(*c, shape);
  EXPECT_EQ(shape, GetParam().Shape);
  doc->Render(400);
  EXPECT_GT(doc->GetHeight(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrlixContainerKinds,
    ::testing::Values(
        TContainerCase{"TextOnly", "<div id=a>text</div>", "div#a:I "},
        TContainerCase{"EmptyBlock", "<div id=a style='height:1px'></div>", "div#a:I "},
        TContainerCase{"BlocksOnly", "<div id=a><p id=p>x</p><p id=q>y</p></div>", "div#a:B(p#p:I p#q:I ) "},
        TContainerCase{"TextBetweenBlocks", "<div id=a>one<p id=p>x</p>two <b>three</b></div>",
                       "div#a:B(*:I p#p:I *:I ) "},
        TContainerCase{"TextAroundABlock", "<div id=a>one<p id=p>x</p>two</div>", "div#a:B(*:I p#p:I *:I ) "},
        TContainerCase{"SpaceBetweenBlocksDisappears", "<div id=a> <p id=p>x</p> </div>", "div#a:B(p#p:I ) "},
        TContainerCase{"HiddenBlockLeavesText", "<div id=a>x<p style='display:none'>y</p></div>", "div#a:I "},
        TContainerCase{"FloatedBlockIsInlineContent", "<div id=a>x<p id=f style='float:left'>f</p></div>",
                       "div#a:I(p#f:I ) "},
        TContainerCase{"FloatAfterTextJoinsItsRun", "<div id=a>x<p id=f style='float:left'>f</p><p id=p>y</p></div>",
                       "div#a:B(*:I(p#f:I ) p#p:I ) "},
        TContainerCase{"BlockInsideInlineSplitsIt", "<div id=a><span>one <p id=p>x</p> two</span></div>",
                       "div#a:B(*:I p#p:I *:I ) "},
        TContainerCase{"InlineWithoutBlock", "<div id=a><span>one <i>two</i></span></div>", "div#a:I "},
        TContainerCase{"InlineBlockHoldsBlocks",
                       "<div id=a>x<span id=s style='display:inline-block'><p id=p>y</p></span></div>",
                       "div#a:I(span#s:B(p#p:I ) ) "},
        TContainerCase{"CellsAndCaption",
                       "<table><caption id=c>cap</caption><tr><td id=a>a</td><td id=b><p id=p>b</p></td></tr></table>",
                       "caption#c:I td#a:I td#b:B(p#p:I ) "},
        TContainerCase{"CellsInABlockGetATable", "<div id=a>x<span id=c style='display:table-cell'>y</span></div>",
                       "div#a:B(*:I span#c:I ) "},
        TContainerCase{"ListItems", "<ol id=o><li id=a>a</li><li id=b><p id=p>b</p></li></ol>",
                       "ol#o:B(li#a:I li#b:B(p#p:I ) ) "},
        TContainerCase{"FlexItemHoldsText", "<div style='display:flex'><div id=a>x</div><span id=s>y</span></div>",
                       "div#a:I span#s:I "}),
    TCaseName());

TEST(OrlixDocumentRender, HeightIsKnownAfterRenderOnly) {
  TFixedMetricsContainer host;
  TOrlixDocument empty(&host);
  EXPECT_EQ(empty.Render(400), 0);
  EXPECT_EQ(empty.GetHeight(), 0);
  auto doc = Load(host, "<div style='height:50px;width:120px'></div><div style='height:7px'></div>");
  EXPECT_EQ(doc->GetHeight(), 0);
  EXPECT_EQ(doc->Render(400), 120);  // what the root's layout asks for: its widest box
  EXPECT_EQ(doc->GetHeight(), 57);
  EXPECT_EQ(doc->GetWidth(), 400);
}

TEST(OrlixDocumentRender, RebuildsAndRestylesDoNotPileUpElements) {
  TFixedMetricsContainer host;
  auto doc = Load(host,
                  "<style>p::before{content:'[' counter(x) ']'} p{counter-increment:x}</style>"
                  "<div>loose <p>block</p> text</div><div style='display:table-cell'>c</div>"
                  "<div style='display:flex'>a<b>b</b></div><p>two</p>");
  doc->Render(400);
  const size_t count = doc->GetElementCount();
  const std::string boxes = LayoutBoxesText(*doc, TOrlixRenderTree(doc.get()));
  for (int i = 0; i < 3; ++i) {
    doc->RebuildRenderTree();
    doc->RequestRebuild();
    doc->Render(400);
    EXPECT_FALSE(doc->IsRebuildPending());
    EXPECT_EQ(doc->GetElementCount(), count) << "rebuild " << i;
  }
  for (int i = 0; i < 2; ++i) {
    doc->Restyle();
    doc->Render(400);
    EXPECT_EQ(doc->GetElementCount(), count) << "restyle " << i;
  }
  EXPECT_EQ(LayoutBoxesText(*doc, TOrlixRenderTree(doc.get())), boxes);
}

// The element boxes that the layout tool prints: those of every element that has one, the same as
// in the list with text runs, and no text run (a page holds one for every word).
TEST(OrlixDocumentRender, PrintedElementBoxesLeaveTextRunsOut) {
  TFixedMetricsContainer host;
  auto doc = Load(host, "<p id=p style='width:100px'>one two <span id=s>three four five</span> six</p>");
  doc->Render(400);
  const TOrlixRenderTree tree(doc.get());
  const auto all = ElementBorderBoxes(tree), printed = ElementBorderBoxes(tree, false);
  size_t runs = 0;
  for (const auto& [element, box] : all) {
    if (element->IsText()) {
      ++runs;
      EXPECT_EQ(printed.count(element), 0u) << element->GetText();
    } else {
      ASSERT_EQ(printed.count(element), 1u) << element->GetTagName();
      EXPECT_EQ(BoxText(printed.at(element)), BoxText(box)) << element->GetTagName();
    }
  }
  EXPECT_GE(runs, 6u);  // the six words, and the spaces the lines keep
  EXPECT_EQ(printed.size() + runs, all.size());
  EXPECT_EQ(printed.count(doc->FindById("s")), 1u);
}

TEST(OrlixDocumentRender, WheelScrollsTheNearestScrollingBoxBy40PxANotch) {
  TFixedMetricsContainer host;
  auto doc = Load(host,
                  "<div id=outer style='height:100px;overflow:auto'><div style='height:150px'></div>"
                  "<div id=inner style='height:50px;overflow:auto'><div style='height:80px'>x</div></div></div>");
  doc->Render(400);
  TOrlixScrollView* outer = doc->FindById("outer")->GetFirstRenderItem()->GetScrollView();
  TOrlixScrollView* inner = doc->FindById("inner")->GetFirstRenderItem()->GetScrollView();
  ASSERT_TRUE(outer && inner);
  EXPECT_TRUE(doc->OnMouseWheel(-120, 5, 5));
  EXPECT_EQ(outer->GetScrollY(), 40);
  EXPECT_TRUE(doc->OnMouseWheel(-360, 5, 5));
  EXPECT_EQ(outer->GetScrollY(), 100);  // clamped at its end (200 - 100)
  // The inner box now shows at document y 50..100: it scrolls first, and once it is at its end
  // the wheel goes on to the outer box, which is at its end too.
  EXPECT_TRUE(doc->OnMouseWheel(-120, 5, 60));
  EXPECT_EQ(inner->GetScrollY(), 30);
  EXPECT_FALSE(doc->OnMouseWheel(-120, 5, 60));
  EXPECT_TRUE(doc->OnMouseWheel(240, 5, 60));
  EXPECT_EQ(inner->GetScrollY(), 0);
  EXPECT_EQ(outer->GetScrollY(), 100);
  EXPECT_FALSE(doc->OnMouseWheel(120, 5, 1000));  // nothing there
}

TEST(OrlixDocumentRender, PointerOverAnAnonymousBoxFindsItsElement) {
  TFixedMetricsContainer host;
  auto doc = Load(host, "<div id=d style='width:200px'>ab<p id=p style='margin:0'>x</p></div>");
  doc->Render(400);
  // Right of "ab", inside the anonymous block that holds it.
  const auto* box =
      dynamic_cast<const TOrlixHtmlTag*>(doc->GetRootRenderItem()->GetElementByPoint(nullptr, nullptr, 150, 5, 150, 5));
  ASSERT_TRUE(box && box->IsAnonymous());
  EXPECT_EQ(doc->GetElementByPoint(150, 5, 150, 5), doc->FindById("d"));
  doc->OnMouseOver(150, 5, 150, 5);
  doc->RebuildRenderTree();
  EXPECT_EQ(doc->GetHoverElement(), doc->FindById("d"));
}

TEST(OrlixDocumentRender, PressFocusesAFocusableElementAndElsewhereRemovesTheFocus) {
  TFixedMetricsContainer host;
  auto doc = Load(host, "<input id=i style='display:block;width:100px;height:20px'><div style='height:50px'></div>");
  doc->Render(400);
  TOrlixElement* input = doc->FindById("i");
  doc->OnLButtonDown(5, 5, 5, 5);
  doc->OnLButtonUp(5, 5, 5, 5);
  EXPECT_EQ(doc->GetFocusedElement(), input);
  doc->OnLButtonDown(5, 40, 5, 40);
  EXPECT_EQ(doc->GetFocusedElement(), nullptr);
  float x = 1, y = 1, h = 1;
  EXPECT_FALSE(doc->GetCaretPosition(x, y, h));  // nothing focused
}

}  // namespace
