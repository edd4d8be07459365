/*
 * Chooses which kind of render box an element gets, forwards the tree's operations to the
 * document, and reports border boxes for tools and tests. The factory variables must be filled
 * before boxes are made, which the tree's constructor sees to; NewRenderItemFor then picks a
 * factory by computed display. The tree holds no boxes itself: its methods pass on to the
 * document, or return an empty result when there is none. For a report, the render tree is walked
 * once to gather a map from element to box, and the element tree is then walked to print that map
 * in document order.
 */
#include "ui/orlix/layout/Orlix.RenderTree.h"

#include <cstdio>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderBlockContext.h"
#include "ui/orlix/layout/Orlix.RenderFlex.h"
#include "ui/orlix/layout/Orlix.RenderGrid.h"
#include "ui/orlix/layout/Orlix.RenderImage.h"
#include "ui/orlix/layout/Orlix.RenderInline.h"
#include "ui/orlix/layout/Orlix.RenderInlineContext.h"
#include "ui/orlix/layout/Orlix.RenderTable.h"
#include "ui/orlix/view/Orlix.Container.h"

TOrlixItemFactory InlineBoxClass = nullptr;
TOrlixItemFactory TableClass = nullptr;
TOrlixItemFactory TablePartClass = nullptr;
TOrlixItemFactory TableRowClass = nullptr;
TOrlixBlockFactory FlexClass = nullptr;
TOrlixItemFactory ReplacedClass = nullptr;

void RegisterLayoutClasses() {
  RegisterBlockContext();
  RegisterRenderImage();
  RegisterRenderInline();
  RegisterInlineContext();
  RegisterRenderTable();
  RegisterRenderFlex();
  RegisterRenderGrid();
}

namespace {

TOrlixRenderItem* MakeItem(TOrlixItemFactory factory, TOrlixElement* e, bool block) {
  if (factory) return factory(e);
  if (block) return new TOrlixRenderBlock(e);
  return new TOrlixRenderItem(e);
}

// A range test: it relies on the display keywords from table-caption to table-row-group being
// numbered without a gap or a stranger between them.
bool IsTableInternal(uint8_t d) { return d >= cssDisplayTableCaption && d <= cssDisplayTableRowGroup; }

// The kind of block container BuildChildren will find this element's box to be, when the element's
// children already tell it: a child block (not floated) makes it a block context, and only text and
// inline boxes without content an inline one. Where anonymous table boxes may come in or a block
// may be split out of an inline box, null: the box is made plain and replaced once the kind is
// known. BuildChildren checks the kind either way, so a wrong answer only costs that second box.
TOrlixBlockFactory ContainerKindOf(const TOrlixElement* e) {
  bool blocks = false;
  for (const TOrlixElement* c : e->GetChildren()) {
    const uint8_t d = c->GetCss().Display;
    if (d == cssDisplayNone || d == cssDisplayInlineText) continue;
    if (IsTableInternal(d)) return nullptr;
    // A floated block does not count here, so an element holding only text and floats still gets
    // the inline kind.
    if (c->IsBlockLevel() && !c->IsFloated())
      blocks = true;
    else if (d == cssDisplayInline && !c->GetChildren().empty())
      return nullptr;
  }
  return blocks ? BlockContextClass : InlineContextClass;
}

}  // namespace

TOrlixRenderItem* NewRenderItemFor(TOrlixElement* e) {
  // Tested before display, so a replaced element gets its own kind whether it is inline, block or
  // flex.
  if (e->IsReplaced()) return MakeItem(ReplacedClass, e, false);
  switch (e->GetCss().Display) {
    case cssDisplayInline:
    case cssDisplayInlineText:
      return MakeItem(InlineBoxClass, e, false);
    case cssDisplayTable:
    case cssDisplayInlineTable:
      return MakeItem(TableClass, e, true);
    case cssDisplayTableColumn:
    case cssDisplayTableColumnGroup:
    case cssDisplayTableHeaderGroup:
    case cssDisplayTableFooterGroup:
    case cssDisplayTableRowGroup:
      return MakeItem(TablePartClass, e, true);
    case cssDisplayTableRow:
      return MakeItem(TableRowClass, e, true);
    case cssDisplayFlex:
    case cssDisplayInlineFlex:
      return MakeBlock(FlexClass, e);
    case cssDisplayGrid:
    case cssDisplayInlineGrid:
      return MakeBlock(GridClass, e);
    default:
      // Captions and table cells also arrive here, as they have no case above, and become block
      // containers chosen by their children.
      return MakeBlock(ContainerKindOf(e), e);
  }
}

// Keeps a plain pointer and does not own the document, which must outlive this view. Registering
// here fills the factories before Build can need them.
TOrlixRenderTree::TOrlixRenderTree(TOrlixDocument* document) : Document(document) { RegisterLayoutClasses(); }

TOrlixRenderTree::~TOrlixRenderTree() = default;

void TOrlixRenderTree::Build() {
  if (Document) Document->RebuildRenderTree();
}

float TOrlixRenderTree::Render(float width) { return Document ? Document->Render(width) : 0; }

void TOrlixRenderTree::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition& clip) {
  if (Document) Document->Draw(canvas, x, y, clip);
}

TOrlixElement* TOrlixRenderTree::GetElementByPoint(float x, float y, float clientX, float clientY) {
  return Document ? Document->GetElementByPoint(x, y, clientX, clientY) : nullptr;
}

TOrlixRenderItem* TOrlixRenderTree::GetRoot() const { return Document ? Document->GetRootRenderItem() : nullptr; }

TOrlixSize TOrlixRenderTree::GetSize() const { return Document ? Document->GetContentSize() : TOrlixSize{}; }

const std::vector<TOrlixPosition>& TOrlixRenderTree::GetFixedBoxes() const {
  // The function returns a reference, so the empty result has to outlive the call; one static
  // vector serves all trees without a document.
  static const std::vector<TOrlixPosition> none;
  return Document ? Document->GetFixedBoxes() : none;
}

namespace {

// Adds the border box of item and its subtree to out. x and y are where the parent's content box
// starts, scrolling already taken off. A skipped item drops its whole subtree, while a box without
// an element adds no entry but still has its children visited.
void CollectBorderBoxes(const TOrlixRenderItem& item, float x, float y, bool textRuns,
                        std::map<const TOrlixElement*, TOrlixPosition>& out) {
  // A text run has no children: left out, it costs nothing.
  if (item.Skipped || (!textRuns && item.GetElement() && item.GetElement()->IsText())) return;
  const bool fixed = item.GetCss().Position == cssPositionFixed;
  // A fixed box starts again from 0, and since its children are offset from ox and oy, its whole
  // subtree comes out in viewport coordinates.
  const float ox = fixed ? 0 : x, oy = fixed ? 0 : y;
  std::vector<TOrlixPosition> boxes;
  if (item.GetCss().Display == cssDisplayInline) item.GetBoxes(boxes);
  // Margins come off per fragment: the flags mark the first and last one, so inner breaks of a
  // wrapped inline box can be told from its real ends. A single fragment is both.
  for (size_t i = 0; i < boxes.size(); ++i)
    boxes[i].Deflate(FragmentSides(item.GetMargins(), i == 0, i + 1 == boxes.size()));
  // Reached by boxes that are not inline, and by inline ones that reported no fragments.
  if (boxes.empty()) boxes.push_back(item.BorderBox());
  if (const TOrlixElement* e = item.GetElement()) {
    for (TOrlixPosition b : boxes) {
      b.X += ox;
      b.Y += oy;
      auto it = out.find(e);
      if (it == out.end()) {
        out.emplace(e, b);
        continue;
      }
      // The element already has a box, from an earlier fragment or another render item of the same
      // element, so the entry grows to cover both. For example, x 10, y 0, 50 by 20 joined with x
      // 0, y 20, 30 by 20 gives x 0, y 0, 60 by 40.
      TOrlixPosition& u = it->second;
      const float left = std::min(u.X, b.X), top = std::min(u.Y, b.Y);
      const float right = std::max(u.Right(), b.Right()), bottom = std::max(u.Bottom(), b.Bottom());
      u = TOrlixPosition::Make(left, top, right - left, bottom - top);
    }
  }
  float sx, sy;
  item.GetScrollOffsets(sx, sy);
  // Children are placed relative to this item's content box and move against its scrolling: with
  // ox 10, Pos.X 20 and a scroll of 5 they start from 25.
  for (const auto& c : item.Children) {
    if (c) CollectBorderBoxes(*c, ox + item.Pos.X - sx, oy + item.Pos.Y - sy, textRuns, out);
  }
}

void AppendBoxLines(const TOrlixElement& e, const std::map<const TOrlixElement*, TOrlixPosition>& boxes,
                    std::string& out) {
  if (e.IsText() || e.IsComment()) return;
  auto it = boxes.find(&e);
  if (it != boxes.end()) {
    std::string name = e.GetTagName();
    if (name.empty()) name = "(anonymous)";
    const std::string id = e.GetAttr("id", "");
    if (!id.empty()) name += "#" + id;
    // Holds only the four numbers; the name is appended separately because a tag and id can be of
    // any length.
    char line[160];
    const TOrlixPosition& b = it->second;
    std::snprintf(line, sizeof line, " %.2f %.2f %.2f %.2f\n", b.X, b.Y, b.Width, b.Height);
    out += name;
    out += line;
  }
  // Runs even when e itself had no entry, so descendants with boxes are still listed.
  for (const TOrlixElement* c : e.GetChildren()) AppendBoxLines(*c, boxes, out);
}

}  // namespace

std::map<const TOrlixElement*, TOrlixPosition> ElementBorderBoxes(const TOrlixRenderTree& tree, bool textRuns) {
  std::map<const TOrlixElement*, TOrlixPosition> out;
  if (tree.GetRoot()) CollectBorderBoxes(*tree.GetRoot(), 0, 0, textRuns, out);
  return out;
}

std::string LayoutBoxesText(const TOrlixDocument& document, const TOrlixRenderTree& tree) {
  // Boxes are looked up by element pointer, so tree has to be a view of this same document for
  // lines to appear.
  std::string out;
  // Text runs are not printed: a page of words would hold an entry for every one of them.
  if (document.GetRoot()) AppendBoxLines(*document.GetRoot(), ElementBorderBoxes(tree, false), out);
  return out;
}
