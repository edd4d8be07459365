#include "ui/orlix/layout/Orlix.RenderBlock.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/view/Orlix.Container.h"

TOrlixBlockFactory BlockContextClass = nullptr;
TOrlixBlockFactory InlineContextClass = nullptr;
TOrlixBlockFactory GridClass = nullptr;

TOrlixRenderBlock* MakeBlock(TOrlixBlockFactory factory, TOrlixElement* element) {
  return factory ? factory(element) : new TOrlixRenderBlock(element);
}

namespace {

bool IsNumberedListStyle(uint8_t type) {
  return type != cssListStyleTypeNone && type != cssListStyleTypeCircle && type != cssListStyleTypeDisc &&
         type != cssListStyleTypeSquare;
}

// Padding and border of an axis summed in double: the block's box-sizing arithmetic keeps its own
// rounding (the render item's HorzPaddingBorder sums in float).
float SumHorzPaddingBorder(const TOrlixRenderItem& item) {
  return static_cast<float>(double(item.Paddings.Left) + item.Borders.Left + item.Paddings.Right + item.Borders.Right);
}

float SumVertPaddingBorder(const TOrlixRenderItem& item) {
  return static_cast<float>(double(item.Paddings.Top) + item.Borders.Top + item.Paddings.Bottom + item.Borders.Bottom);
}

// Whether the limits of a block laid out for good change the width it was offered, so that its
// content is laid out again at the new width.
bool LimitsChangeWidth(const TOrlixContainingBlock& own) {
  float width = own.Width2.Value;
  bool changed = false;
  if (own.MaxWidth.Kind != kSizeNone && width > own.MaxWidth.Value) {
    width = own.MaxWidth.Value;
    changed = true;
  }
  if (own.MinWidth.Kind != kSizeNone && width < own.MinWidth.Value) changed = true;
  return changed;
}

}  // namespace

std::unique_ptr<TOrlixRenderItem> TOrlixRenderBlock::CloneEmpty() const {
  return std::make_unique<TOrlixRenderBlock>(Element);
}

float TOrlixRenderBlock::LayoutContent(bool, const TOrlixContainingBlock&, TOrlixFormattingContext*, float, float) {
  return 0;
}

void TOrlixRenderBlock::NumberListItems() {
  if (!Element || GetCss().Display != cssDisplayListItem) return;
  TOrlixElement* parent = Element->GetParent();
  if (!parent) return;
  const auto& siblings = parent->GetChildren();
  auto first = std::find_if(siblings.begin(), siblings.end(),
                            [](const TOrlixElement* e) { return e->GetCss().Display == cssDisplayListItem; });
  if (first == siblings.end() || *first != Element) return;
  int32_t counter = 1;
  if (!ParseHtmlInteger(parent->GetAttr("start", "1"), counter)) counter = 1;
  for (auto it = first; it != siblings.end(); ++it) {
    TOrlixElement* e = *it;
    if (e->GetCss().Display != cssDisplayListItem) continue;
    if (IsNumberedListStyle(e->GetCss().ListStyleType)) e->SetAttr("list_index", std::to_string(counter));
    ++counter;
  }
}

void TOrlixRenderBlock::SplitInlinesAroundBlocks() {
  size_t i = 0;
  while (i < Children.size()) {
    TOrlixRenderItem* child = Children[i].get();
    if (!child->Element || child->GetCss().Display != cssDisplayInline || child->Children.empty()) {
      ++i;
      continue;
    }
    TSplit split = child->SplitAroundBlock();
    if (!split.Found()) {
      ++i;
      continue;
    }
    std::unique_ptr<TOrlixRenderItem> old = TakeChild(i);
    std::unique_ptr<TOrlixRenderItem> parts[3] = {std::move(split.Before), std::move(split.Block),
                                                  std::move(split.After)};
    for (size_t k = 0; k < 3; ++k) {
      parts[k]->Parent = this;
      Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(i + k), std::move(parts[k]));
    }
  }
}

bool TOrlixRenderBlock::HasBlockContent() const {
  for (const auto& c : Children) {
    if (c->Element && !c->Element->IsFloated() && c->Element->IsBlockLevel()) return true;
  }
  return false;
}

TOrlixRenderItem* TOrlixRenderBlock::BuildChildren() {
  NumberListItems();
  SplitInlinesAroundBlocks();
  TOrlixRenderBlock* n;
  if (HasBlockContent()) {
    n = MakeBlock(BlockContextClass, Element);
    n->Parent = Parent;
    std::vector<std::unique_ptr<TOrlixRenderItem>> run;
    bool runHasContent = false;
    auto flush = [&] {
      if (runHasContent && Element) {
        TOrlixHtmlTag* anon = TOrlixHtmlTag::CreateAnonymous(Element, "display: block");
        auto block = std::make_unique<TOrlixRenderBlock>(anon);
        for (auto& r : run) block->AddChild(std::move(r));
        n->AddChild(std::move(block));
      }
      run.clear();  // white space between blocks disappears
      runHasContent = false;
    };
    for (auto& c : Children) {
      if (c->Element && c->Element->IsInlineLevel()) {
        if (!c->Element->IsCollapsibleSpace()) runHasContent = true;
        run.push_back(std::move(c));
        continue;
      }
      flush();
      n->AddChild(std::move(c));
    }
    flush();
  } else {
    n = MakeBlock(InlineContextClass, Element);
    n->Parent = Parent;
    n->Children.reserve(Children.size());
    for (auto& c : Children) n->AddChild(std::move(c));
  }
  Children.clear();
  if (n->Element) n->Element->AddRenderItem(n);
  for (size_t i = 0; i < n->Children.size(); ++i) {
    TOrlixRenderItem* c = n->Children[i].get();
    TOrlixRenderItem* r = c->BuildChildren();
    if (r != c) {
      r->Parent = n;
      n->Children[i].reset(r);
    }
  }
  return n;
}

float TOrlixRenderBlock::Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
                                float y) {
  const TOrlixCssProperties& css = GetCss();
  const TOrlixContainingBlock own = CalcContainingBlock(cb);
  const bool measuring = (own.Mode & kCbMeasuring) != 0;
  float w = 0;
  {
    // Only the content's width is kept from a layout that the clamped width makes again.
    const bool clamped = !measuring && !flag && Parent && LimitsChangeWidth(own);
    const TOrlixLayoutMemo::TTrialPass trial(clamped, clamped && TOrlixLayoutMemo::PlainFlow(*this, fc));
    w = LayoutContent(flag, own, fc, x, y);
  }
  if (css.Display == cssDisplayListItem && Pos.Height == 0) Pos.Height = css.GetLineHeight();
  // Width.
  if (!measuring) {
    Pos.Width = own.Width2.Value;
    if (own.Width.Kind == kSizeFixed) w = own.Width2.Value;
  } else if (own.Width.Kind == kSizeFixed) {
    Pos.Width = w = own.Width.Value;
  } else {
    Pos.Width = w;
  }
  bool changed = false;
  if (!measuring && css.Width.IsPredefined() && css.Width.GetPredef() == 1 /* fit-content */ && w < Pos.Width) {
    Pos.Width = w;
    changed = true;
  }
  if (own.MaxWidth.Kind != kSizeNone) {
    if (Pos.Width > own.MaxWidth.Value) {
      Pos.Width = own.MaxWidth.Value;
      changed = true;
    }
    if (w > own.MaxWidth.Value && css.MaxWidth.GetUnits() != cssUnitsPercentage) w = own.MaxWidth.Value;
  }
  if (own.MinWidth.Kind != kSizeNone) {
    if (Pos.Width < own.MinWidth.Value) {
      Pos.Width = own.MinWidth.Value;
      changed = true;
    }
    if (w < own.MinWidth.Value && css.MinWidth.GetUnits() != cssUnitsPercentage) w = own.MinWidth.Value;
  } else if (Pos.Width < 0) {
    Pos.Width = 0;
  }
  const bool ownContext = Element && Element->EstablishesBlockContext();
  // Inside a pass kept for its width only, the width is all that is read of this layout.
  if (changed && !flag && Parent && !TOrlixLayoutMemo::InWidthOnlyPass()) {
    if (ownContext)
      fc->RemoveFloatsFromIndex(-1);
    else
      fc->RemoveFloatsOf(this);
    LayoutContent(true, own.WithWidth(0, Pos.Width), fc, x, y);
  }
  // Height.
  const float v = css.BoxSizing == cssBoxSizingBorderBox ? SumVertPaddingBorder(*this) : 0;
  if (own.Height.Kind == kSizeAuto || measuring) {
    if (ownContext) Pos.Height = std::max(Pos.Height, fc->GetFloatLimit(efNone));
  } else if (css.Display == cssDisplayTableCell) {
    Pos.Height = std::max(Pos.Height, own.Height.Value - v);
  } else {
    if (!(own.Height.Kind == kSizePercent && own.Height.Value <= 0)) Pos.Height = own.Height.Value;
    Pos.Height -= v;
  }
  if (measuring && own.Height.Kind == kSizeFixed) Pos.Height = own.Height.Value;
  if (Pos.Height < 0) Pos.Height = 0;
  if (css.AspectRatio > 0 && css.Height.IsPredefined() && Pos.Width > 0) {
    Pos.Height = ClampCssFloat(Pos.Width / css.AspectRatio);
  }
  if (own.MaxHeight.Kind != kSizeNone && Pos.Height > own.MaxHeight.Value) Pos.Height = own.MaxHeight.Value;
  if (own.MinHeight.Kind != kSizeNone && Pos.Height < own.MinHeight.Value) Pos.Height = own.MinHeight.Value;
  Pos.X = x + LeftEdges();
  Pos.Y = y + TopEdges();
  if (css.Display == cssDisplayListItem && !css.ListStyleImage.empty()) {
    if (TOrlixContainer* c = GetContainer()) {
      TOrlixSize size;
      c->GetImageSize(css.ListStyleImage, "", size);
      if (size.Height > Pos.Height) Pos.Height = size.Height;
    }
  }
  return static_cast<float>(double(w) + LeftEdges() + RightEdges());
}

float TOrlixRenderBlock::PlaceFloat(TOrlixRenderItem* item, const TOrlixContainingBlock& cb,
                                    TOrlixFormattingContext* fc, float y) {
  const TOrlixCssProperties& css = item->GetCss();
  const auto side = static_cast<TOrlixElementFloat>(css.Float);
  const auto clear = static_cast<TOrlixElementClear>(css.Clear);
  float py = fc->ClearY(clear, side, y);
  // A float's top may not be higher than the top of an earlier float (CSS 2.1, 9.5.1 rule 5).
  // Besides matching browsers this keeps the search for a place below the floats short.
  if (fc->HasFloats()) py = std::max(py, fc->GetLastFloatTop());
  float left = 0, right = 0;
  fc->GetLineEdges(left, right, py, cb.Width2.Value);
  // Shrink to fit as an inline-block does: the first layout of an auto-width float is a trial.
  const bool shrinks = css.Width.IsPredefined();
  const float w = item->LayoutAt(cb.WithWidth(shrinks ? kCbTrial : 0, right), fc, false, left, py);
  const float hEdges = item->LeftEdges() + item->RightEdges();
  if (shrinks && w < item->OuterWidth()) {
    const float b = css.BoxSizing == cssBoxSizingBorderBox ? SumHorzPaddingBorder(*item) : 0;
    float avail = w - hEdges;
    if (!css.MaxWidth.IsPredefined()) avail = std::min(avail, css.MaxWidth.ToPx(cb.Width2.Value) - b);
    if (!css.MinWidth.IsPredefined()) avail = std::max(avail, css.MinWidth.ToPx(cb.Width2.Value) - b);
    avail = std::max(avail, 0.0f);
    item->LayoutAt(cb.WithWidth(kCbFinalWidth, avail + b), fc, false, left, py);
  } else if (shrinks) {
    item->LayoutAt(cb.WithWidth(0, right), fc, false, left, py);
  }
  auto record = [&] {
    TOrlixFloatedBox f;
    f.Box = item->MarginBox();
    f.Float = side;
    f.Clear = clear;
    f.Item = item;
    f.Index = cb.Index;
    f.Width = w;
    return f;
  };
  float result = 0;
  TOrlixFloatedBox f = record();
  if (side == efLeft) {
    if (f.Box.Right() > right) {
      const float y2 = fc->FindFitY(f.Box.Y, f.Box.Width, cb.Width2.Value);
      item->Pos.X = fc->GetLeftEdge(y2) + item->LeftEdges();
      item->Pos.Y = y2 + item->TopEdges();
      f = record();
    }
    fc->AddFloat(f);
    AdjustForFloat(efLeft, cb, fc);
    result = fc->GetLeftFloatsWidth(cb.Index, py);
  } else if (side == efRight) {
    const float outer = f.Box.Width;
    if (left + outer <= right) {
      item->Pos.X = right - outer + item->LeftEdges();
    } else {
      const float y2 = fc->FindFitY(f.Box.Y, outer, cb.Width2.Value);
      item->Pos.X = fc->GetRightEdge(y2, cb.Width2.Value) - outer + item->LeftEdges();
      item->Pos.Y = y2 + item->TopEdges();
    }
    f = record();
    fc->AddFloat(f);
    AdjustForFloat(efRight, cb, fc);
    result = cb.Width2.Value - fc->GetRightFloatsEdge(cb.Index, py, cb.Width2.Value);
  }
  if (css.Position == cssPositionRelative) item->ApplyRelativeOffset(cb);
  return result;
}
