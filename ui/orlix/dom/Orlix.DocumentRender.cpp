// The document's render tree (second source of the Orlix.Document unit): building it from the
// elements with the anonymous table boxes, laying it out, painting it, and the input that needs
// its boxes (hit testing, wheel scrolling, the caret).
#include <algorithm>
#include <unordered_set>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/layout/Orlix.RenderTable.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

bool IsRowGroupLike(uint8_t d) {
  return d == cssDisplayTableRowGroup || d == cssDisplayTableHeaderGroup || d == cssDisplayTableFooterGroup;
}

// White-space runs, comments and hidden elements may sit between table parts without a box.
bool IsSkippable(const TOrlixRenderItem* item) {
  const TOrlixElement* e = item->GetElement();
  return !e || e->IsSpace() || e->IsComment() || item->Display() == cssDisplayNone;
}

const char* DisplayKeyword(uint8_t d) {
  switch (d) {
    case cssDisplayTable:
      return "table";
    case cssDisplayTableRowGroup:
      return "table-row-group";
    case cssDisplayTableRow:
      return "table-row";
    default:
      return "table-cell";
  }
}

using TItems = decltype(TOrlixRenderItem::Children);

}  // namespace

// ---- building ----

namespace {

// Makes the table boxes that the CSS table model requires around table parts that lack them: a
// row group around rows, a table around row groups, a row around cells, a cell around the other
// content of a row. Each box stands for an anonymous element of the document.
class TOrlixAnonymousTables {
 public:
  explicit TOrlixAnonymousTables(std::vector<TOrlixRenderItem*>& tabular) : Tabular(tabular) {}

  void Run() {
    // Each repetition can expose new mismatches one level up; a structure of depth n settles in
    // about n repetitions. The cap only guards against a fault.
    for (int round = 0; round < 10000; ++round) {
      const size_t before = Tabular.size();
      Pass([&](TOrlixRenderItem* it, uint8_t d) {
        if (d == cssDisplayTable || d == cssDisplayInlineTable) FixChildren(it, cssDisplayTableRowGroup);
      });
      Pass([&](TOrlixRenderItem* it, uint8_t d) {
        if (!IsRowGroupLike(d)) return;
        if (it->Parent && it->Parent->Display() != cssDisplayInlineTable) FixParent(it, cssDisplayTable);
        FixChildren(it, cssDisplayTableRow);
      });
      Pass([&](TOrlixRenderItem* it, uint8_t d) {
        if (d != cssDisplayTableRow) return;
        FixParent(it, cssDisplayTableRowGroup);
        FixChildren(it, cssDisplayTableCell);
      });
      Pass([&](TOrlixRenderItem* it, uint8_t d) {
        if (d == cssDisplayTableCell) FixParent(it, cssDisplayTableRow);
      });
      if (Tabular.size() == before) return;
    }
  }

 private:
  template <class F>
  void Pass(F step) {
    const size_t n = Tabular.size();
    for (size_t i = 0; i < n; ++i) step(Tabular[i], Tabular[i]->Display());
  }

  // A new box for an anonymous element of display D under the element of Owner.
  std::unique_ptr<TOrlixRenderItem> MakeBox(TOrlixRenderItem* owner, uint8_t d) {
    TOrlixHtmlTag* anon =
        TOrlixHtmlTag::CreateAnonymous(owner->GetElement(), std::string("display: ") + DisplayKeyword(d));
    if (d == cssDisplayTableCell) anon->SetTagName("table_cell");
    return std::unique_ptr<TOrlixRenderItem>(NewRenderItemFor(anon));
  }

  // Moves children [first, last) of Owner into a new box of display D put in their place.
  void Wrap(TOrlixRenderItem* owner, size_t first, size_t last, uint8_t d) {
    std::unique_ptr<TOrlixRenderItem> box = MakeBox(owner, d);
    TItems& children = owner->Children;
    for (size_t k = first; k < last; ++k) box->AddChild(std::move(children[k]));
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(first),
                   children.begin() + static_cast<std::ptrdiff_t>(last));
    box->Parent = owner;
    Tabular.push_back(box.get());
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(first), std::move(box));
  }

  void FixChildren(TOrlixRenderItem* item, uint8_t d) {
    if (!item->GetElement()) return;
    TItems& children = item->Children;
    size_t runStart = 0, runLength = 0;
    auto flush = [&](size_t at) {
      if (runLength > 0) {
        Wrap(item, runStart, runStart + runLength, d);
        at = runStart + 1;
      }
      runLength = 0;
      return at;
    };
    size_t i = 0;
    while (i < children.size()) {
      TOrlixRenderItem* child = children[i].get();
      const uint8_t cd = child->Display();
      const bool ends = cd == d || (d == cssDisplayTableRowGroup && IsRowGroupLike(cd));
      const bool staysOut =
          d == cssDisplayTableRowGroup &&
          (cd == cssDisplayTableCaption || cd == cssDisplayTableColumn || cd == cssDisplayTableColumnGroup);
      if (ends || staysOut) {
        i = flush(i) + 1;
        continue;
      }
      if (runLength == 0 && IsSkippable(child)) {
        ++i;
        continue;
      }
      if (runLength == 0) runStart = i;
      ++runLength;
      ++i;
    }
    flush(i);
  }

  void FixParent(TOrlixRenderItem* item, uint8_t d) {
    TOrlixRenderItem* parent = item->Parent;
    if (!parent || !parent->GetElement()) return;
    const uint8_t pd = parent->Display();
    if (pd == d || (d == cssDisplayTableRowGroup && IsRowGroupLike(pd))) return;
    TItems& children = parent->Children;
    auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == item; });
    if (it == children.end()) return;
    const uint8_t own = item->Display();
    auto joins = [&](const TOrlixRenderItem* c) { return IsSkippable(c) || c->Display() == own; };
    size_t first = static_cast<size_t>(it - children.begin()), last = first + 1;
    while (first > 0 && joins(children[first - 1].get())) --first;
    while (last < children.size() && joins(children[last].get())) ++last;
    Wrap(parent, first, last, d);
  }

  std::vector<TOrlixRenderItem*>& Tabular;
};

}  // namespace

void TOrlixDocument::DropRenderTree() {
  for (const auto& e : Elements) e->ClearBoxes();
  RootRenderItem.reset();
  FixedBoxes.clear();
  TabularItems.clear();
}

void TOrlixDocument::DeleteElementsIf(const std::function<bool(const TOrlixElement*)>& doomed) {
  std::unordered_set<const TOrlixElement*> gone;
  for (auto it = Elements.rbegin(); it != Elements.rend(); ++it) {
    if (doomed(it->get())) gone.insert(it->get());
  }
  if (gone.empty()) return;
  for (const TOrlixElement* e : gone) ForgetElement(const_cast<TOrlixElement*>(e));
  std::erase_if(Elements, [&](const std::unique_ptr<TOrlixElement>& e) { return gone.count(e.get()) != 0; });
}

void TOrlixDocument::BuildRenderTree() {
  RootRenderItem.reset();
  TabularItems.clear();
  if (!Root) return;
  RegisterLayoutClasses();
  const TOrlixEdgesOfStyles edgesOfStyles;
  RootRenderItem.reset(Root->CreateRenderItem(nullptr));
  if (!RootRenderItem) return;
  MakeAnonymousTableBoxes();
  TabularItems.clear();
  TOrlixRenderItem* built = RootRenderItem->BuildChildren();
  if (built != RootRenderItem.get()) RootRenderItem.reset(built);
  RootRenderItem->Parent = nullptr;
  RootRenderItem->GetExtras().FixedBoxes = &FixedBoxes;
}

void TOrlixDocument::MakeAnonymousTableBoxes() { TOrlixAnonymousTables(TabularItems).Run(); }

void TOrlixDocument::RebuildRenderTree() {
  RebuildPending = false;
  if (!Root) return;
  Restyling = true;
  struct TDone {
    TOrlixDocument& D;
    ~TDone() { D.Restyling = false; }
  } done{*this};
  DropRenderTree();
  // The anonymous boxes of the last build are made again by this one.
  DeleteElementsIf([](const TOrlixElement* e) {
    const auto* tag = dynamic_cast<const TOrlixHtmlTag*>(e);
    return tag && tag->IsAnonymous();
  });
  BuildRenderTree();
}

// ---- layout and painting ----

float TOrlixDocument::Render(float maxWidth) {
  if (!Root) return 0;
  if (RebuildPending || !RootRenderItem) RebuildRenderTree();
  if (!RootRenderItem) return 0;
  TOrlixContainingBlock cb;
  cb.Init();
  cb.Width = TOrlixSizeSpec::Make(kSizeFixed, maxWidth);
  const float viewportHeight = Container ? Container->GetViewport().Height : 0;
  cb.Height = TOrlixSizeSpec::Make(kSizeFixed, viewportHeight);
  float result = 0;
  {
    TOrlixLayoutMemo memo(RootRenderItem.get());
    result = RootRenderItem->LayoutAt(cb, nullptr, false, 0, 0);
    memo.Finish();
  }
  TOrlixLayoutWalk walk;
  ContentSize = TOrlixSize{};
  RootRenderItem->FinishLayout(walk, &ContentSize, 0, 0, false);
  if (walk.FoundOutOfFlow) {
    // Absolutely and fixed positioned boxes move, and with them the sizes and bounds.
    FixedBoxes.clear();
    {
      TOrlixLayoutMemo memo(RootRenderItem.get());
      RootRenderItem->LayoutPositioned(0);
      memo.Finish();
    }
    walk.Collect = false;
    ContentSize = TOrlixSize{};
    RootRenderItem->FinishLayout(walk, &ContentSize, 0, 0, false);
  }
  for (TOrlixScrollView* view : walk.Resized) view->ClampOffsets();
  return result;
}

void TOrlixDocument::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition& clip) {
  if (!Root || !RootRenderItem) return;
  Root->Draw(canvas, x, y, &clip, RootRenderItem.get());
  RootRenderItem->DrawStackingContext(canvas, clip, true, x, y);
}

// ---- input that needs the boxes ----

TOrlixElement* TOrlixDocument::GetElementByPoint(float x, float y, float clientX, float clientY) {
  if (HitTest) return HitTest(x, y, clientX, clientY);
  if (!RootRenderItem) return nullptr;
  TOrlixElement* e = RootRenderItem->GetElementByPoint(nullptr, nullptr, x, y, clientX, clientY);
  // An anonymous box stands for its parent element: it is remade by every rebuild, so it must not
  // become the hover or pressed element.
  for (const TOrlixHtmlTag* tag; e && (tag = dynamic_cast<const TOrlixHtmlTag*>(e)) && tag->IsAnonymous();)
    e = e->GetParent();
  return e;
}

bool TOrlixDocument::OnMouseWheel(int32_t delta, float x, float y) {
  if (!Root || (!RootRenderItem && !HitTest)) return false;
  TOrlixElement* hit = GetElementByPoint(x, y, x, y);
  if (!hit) return false;
  if (hit->OnMouseWheel(delta)) return true;
  const float distance = static_cast<float>(delta) / 120.0f * -40.0f;
  // The nearest element with a box: text runs and anonymous parts may have none of their own.
  TOrlixRenderItem* item = nullptr;
  for (TOrlixElement* e = hit; e && !item; e = e->GetParent()) item = e->GetFirstRenderItem();
  for (; item; item = item->Parent) {
    TOrlixScrollView* view = item->GetScrollView();
    if (!view) continue;
    if (view->CanScrollY(distance)) {
      view->ScrollYBy(distance);
      return true;
    }
    if (view->CanScrollY(-distance)) continue;
    if (view->CanScrollX(distance)) {
      view->ScrollXBy(distance);
      return true;
    }
  }
  return false;
}

bool TOrlixDocument::GetCaretPosition(float& x, float& y, float& height) {
  x = y = height = 0;
  return FocusedElement && FocusedElement->GetCaretPosition(x, y, height);
}
