#include "ui/orlix/layout/Orlix.RenderBlock.h"

#include <algorithm>
#include <typeinfo>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderBlockContext.h"
#include "ui/orlix/layout/Orlix.RenderInlineContext.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"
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
  return static_cast<float>(double(item.GetPaddings().Left) + item.GetBorders().Left + item.GetPaddings().Right +
                            item.GetBorders().Right);
}

float SumVertPaddingBorder(const TOrlixRenderItem& item) {
  return static_cast<float>(double(item.GetPaddings().Top) + item.GetBorders().Top + item.GetPaddings().Bottom +
                            item.GetBorders().Bottom);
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

// Whether a layout of the float in cb would leave it only its position and width, which need no
// layout of its content: a block box whose width is neither fixed nor fit-content, not measured,
// and whose height no maximum can make negative.
bool SizesWithoutContent(const TOrlixRenderItem& item, const TOrlixContainingBlock& cb) {
  const TOrlixElement* e = item.GetElement();
  if (!e || e->IsReplaced() || !item.AsBlock()) return false;
  const TOrlixCssProperties& css = item.GetCss();
  const bool block = css.Display == cssDisplayBlock || css.Display == cssDisplayFlowRoot;
  return block && css.Width.IsPredefined() && css.Width.GetPredef() != 1 && css.MaxHeight.IsPredefined() &&
         !(cb.Mode & kCbMeasuring);
}

// Whether the float, placed as f, covers the height it was placed at (which is all its placing
// reads of it) only for some heights of its content: when it covers that height with no content
// height at all, it does with any.
bool CoverReadsHeight(const TOrlixRenderItem& item, const TOrlixFloatedBox& f, const TOrlixFormattingContext* fc,
                      float y) {
  TOrlixPosition bare = item.Pos;
  bare.Height = 0;
  bare.Inflate(item.GetPaddings());
  bare.Inflate(item.GetBorders());
  bare.Inflate(item.GetMargins());
  const float top = f.Box.Y + fc->OffsetY, at = y + fc->OffsetY;
  return top <= at && !(at < top + bare.Height);
}

// A float is offered the room that the floats before it leave on its line, but resolves its
// percentages against its containing block's width.
TOrlixContainingBlock FloatRoom(const TOrlixContainingBlock& cb, uint32_t mode, float right) {
  TOrlixContainingBlock o = cb.WithWidth(mode, right);
  if (right != cb.Width2.Value) o.PercentWidth = cb.Width2.Value;
  return o;
}

}  // namespace

// Moves the float below the floats it does not fit beside, and records it.
TOrlixFloatedBox TOrlixRenderBlock::SettleFloat(TOrlixRenderItem& item, const TOrlixFloatSpot& spot,
                                                const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  const TOrlixCssProperties& css = item.GetCss();
  auto record = [&] {
    TOrlixFloatedBox f;
    f.Box = item.MarginBox();
    f.Float = static_cast<TOrlixElementFloat>(css.Float);
    f.Clear = static_cast<TOrlixElementClear>(css.Clear);
    f.Item = &item;
    f.Index = cb.Index;
    f.Width = spot.Width;
    return f;
  };
  TOrlixFloatedBox f = record();
  if (f.Float == efLeft) {
    if (f.Box.Right() > spot.Right) {
      const float y2 = fc->FindFitY(f.Box.Y, f.Box.Width, cb.Width2.Value);
      item.Pos.X = fc->GetLeftEdge(y2) + item.LeftEdges();
      item.Pos.Y = y2 + item.TopEdges();
      f = record();
    }
  } else if (f.Float == efRight) {
    const float outer = f.Box.Width;
    if (spot.Left + outer <= spot.Right) {
      item.Pos.X = spot.Right - outer + item.LeftEdges();
    } else {
      const float y2 = fc->FindFitY(f.Box.Y, outer, cb.Width2.Value);
      item.Pos.X = fc->GetRightEdge(y2, cb.Width2.Value) - outer + item.LeftEdges();
      item.Pos.Y = y2 + item.TopEdges();
    }
    f = record();
  }
  return f;
}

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

namespace {

// Whether the box is already of the kind BuildChildren makes for its content (blocks or inline).
bool IsContainerKind(const TOrlixRenderBlock& box, bool blocks) {
  return blocks ? typeid(box) == typeid(TOrlixRenderBlockContext) : typeid(box) == typeid(TOrlixRenderInlineContext);
}

// Whether some child goes into an anonymous block among block siblings (only inline-level ones
// start a run).
bool HasInlineChild(const TOrlixRenderBlock& box) {
  for (const auto& c : box.Children)
    if (c->GetElement() && c->GetElement()->IsInlineLevel()) return true;
  return false;
}

}  // namespace

TOrlixRenderItem* TOrlixRenderBlock::BuildChildren() {
  NumberListItems();
  SplitInlinesAroundBlocks();
  const bool blocks = HasBlockContent();
  // Most boxes were made of the right kind (NewRenderItemFor reads it from the element's children)
  // and are built in place; any other is replaced by one of that kind, which takes its edges:
  // worked out once from the style as this box was made, and written by nothing since.
  TOrlixRenderBlock* n = this;
  if (!IsContainerKind(*this, blocks)) {
    const TOrlixEdgesHandOver handOver(*this);
    n = MakeBlock(blocks ? BlockContextClass : InlineContextClass, Element);
    n->Parent = Parent;
  }
  // Block children alone stay as they are in a box built in place.
  if (blocks && (n != this || HasInlineChild(*this))) {
    std::vector<std::unique_ptr<TOrlixRenderItem>> content;
    content.reserve(Children.size());
    for (auto& c : Children) content.push_back(std::move(c));
    Children.clear();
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
    for (auto& c : content) {
      // A float met after inline content joins the run's anonymous block, so that it is placed on
      // the line it follows (the line's content moves aside for it) rather than below it.
      const bool joinsRun = runHasContent && c->Element && c->Element->IsFloated();
      if (c->Element && (c->Element->IsInlineLevel() || joinsRun)) {
        if (!c->Element->IsCollapsibleSpace()) runHasContent = true;
        run.push_back(std::move(c));
        continue;
      }
      flush();
      n->AddChild(std::move(c));
    }
    flush();
  } else if (n != this) {
    n->Children.reserve(Children.size());
    for (auto& c : Children) n->AddChild(std::move(c));
    Children.clear();
  }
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

namespace {

// The block for the content of a block whose limits clamp its width: its content box is the
// limited width (which the children's percentages resolve against), and a border-box width keeps
// its padding and border above it, as where no limit clamps.
TOrlixContainingBlock ClampedContent(const TOrlixContainingBlock& own) {
  const float content = WidthWithinLimits(own, own.Width2.Value);
  TOrlixContainingBlock cb =
      own.WithWidth(0, static_cast<float>(double(content) + (double(own.Width.Value) - own.Width2.Value)));
  cb.Width2.Value = content;
  return cb;
}

// Width keywords: "auto;fit-content;min-content;max-content" (as a limit, none and auto).
constexpr int32_t kLimitFitContent = 1, kLimitMinContent = 2, kLimitMaxContent = 3;

// The keyword a minimum or maximum width names (fit-content, min-content, max-content), or 0.
int32_t LimitKeyword(const TOrlixCssLength& l) {
  if (!l.IsPredefined()) return 0;
  const int32_t k = l.GetPredef();
  return k >= kLimitFitContent && k <= kLimitMaxContent ? k : 0;
}

// Whether the style names a content keyword as the width or a limit: only then may WithContentLimits
// change the box's own block (most boxes name none, and are spared its copies).
bool NamesContentKeyword(const TOrlixCssProperties& css) {
  return LimitKeyword(css.Width) || LimitKeyword(css.MinWidth) || LimitKeyword(css.MaxWidth);
}

}  // namespace

bool TOrlixRenderBlock::OwnWidthFromMeasure(const TOrlixContainingBlock& cb, const TOrlixContainingBlock& own) const {
  const int32_t keyword = LimitKeyword(GetCss().Width);
  if (keyword != kLimitMinContent && keyword != kLimitMaxContent) return false;
  if (own.Width.Kind != kSizeAuto || (cb.Mode & (kCbContentWidth | kCbOwnWidthAuto))) return false;
  // A measuring layout that is no measure of a content's widths (a row item's base size at the
  // container's width) takes the width its content asks for in that room.
  if ((cb.Mode & kCbMeasuring) && !(cb.Mode & kCbIntrinsic)) return false;
  return Element && !Element->IsReplaced() && GetCss().Display != cssDisplayTable;
}

TOrlixContainingBlock TOrlixRenderBlock::WithContentLimits(const TOrlixContainingBlock& cb, TOrlixContainingBlock own) {
  const TOrlixCssProperties& css = GetCss();
  const int32_t minKeyword = LimitKeyword(css.MinWidth), maxKeyword = LimitKeyword(css.MaxWidth);
  const bool ownWidth = OwnWidthFromMeasure(cb, own);
  // The measure of the box's own content takes such limits as none: they are what it measures.
  const bool limits = (minKeyword || maxKeyword) && !(cb.Mode & kCbOwnWidthAuto);
  if ((!limits && !ownWidth) || !Parent) return own;
  // The measures lay the box out: its edges and position as this layout has them are put back.
  const TOrlixMargins margins = GetMargins(), paddings = GetPaddings(), borders = GetBorders();
  const TOrlixPosition pos = Pos;
  // Its own width is measured at the height it sets itself, not at one its container gives it (a
  // column flex item's main size): a column that may wrap breaks its lines only at its own. Its
  // limits are measured without the final height too.
  TOrlixContainingBlock measured = cb;
  if (cb.Mode & kCbFinalHeight) {
    measured.Mode &= ~kCbFinalHeight;
    if (ownWidth) measured.Height.Kind = kSizeAuto;
  }
  const TOrlixContentWidths widths = MeasureContentWidths(*this, measured, kCbOwnWidthAuto);
  TOrlixLayoutMemo::MeasuredWithinItsLayout(*this);
  SetMargins(margins);
  SetPaddings(paddings);
  SetBorders(borders);
  Pos = pos;
  const float room = static_cast<float>(double(cb.Width.Value) - (double(LeftEdges()) + RightEdges()));
  const auto value = [&](int32_t keyword) {
    if (keyword == kLimitMinContent) return widths.Min;
    if (keyword == kLimitMaxContent) return widths.Max;
    return std::min(std::max(widths.Min, room), widths.Max);
  };
  if (limits && minKeyword) own.MinWidth = TOrlixSizeSpec::Make(kSizeFixed, value(minKeyword));
  if (limits && maxKeyword) own.MaxWidth = TOrlixSizeSpec::Make(kSizeFixed, value(maxKeyword));
  if (ownWidth) {
    const float content = WidthWithinLimits(own, value(LimitKeyword(css.Width)));
    const float part = css.BoxSizing == cssBoxSizingBorderBox ? HorzPaddingBorder() : 0;
    own.Width = TOrlixSizeSpec::Make(kSizeFixed, content + part);
    own.Width2 = TOrlixSizeSpec::Make(kSizeFixed, content);
  }
  return own;
}

float TOrlixRenderBlock::Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
                                float y) {
  const TOrlixCssProperties& css = GetCss();
  const TOrlixContainingBlock own =
      NamesContentKeyword(css) ? WithContentLimits(cb, CalcContainingBlock(cb)) : CalcContainingBlock(cb);
  const bool measuring = (own.Mode & kCbMeasuring) != 0;
  // A block whose limits clamp the width it is offered lays its content out at its own width only:
  // its width comes from the limits, not from its content. (A layout at the width offered as well,
  // read for the content's width, would lay everything below it out at one more width on every
  // level of a nest of such blocks, and leave the edges that percentages resolve to at the width
  // offered where that layout was the last one of a box.) A fit-content block lays its content
  // out first for the content's width only (a trial, kept for that width: see
  // TOrlixLayoutMemo::TTrialPass), then again at its own width. So does a measured block with
  // limits: whether they clamp the width its content gives is known only after that layout.
  const bool clamped = !measuring && !flag && Parent && LimitsChangeWidth(own);
  const bool fitContent = css.Width.IsPredefined() && css.Width.GetPredef() == 1 && own.Width.Kind == kSizeAuto;
  const bool limited = own.MaxWidth.Kind != kSizeNone || own.MinWidth.Kind != kSizeNone;
  const bool forWidth = !clamped && !flag && Parent && (measuring ? limited : fitContent);
  const bool ownContext = InOwnContext;
  auto first =
      forWidth ? TOrlixLayoutMemo::TTrialPass::ForWidthOnly(
                     *this, ownContext ? TOrlixLayoutMemo::PlainContent(*this) : TOrlixLayoutMemo::PlainFlow(*this, fc),
                     false)
               : TOrlixLayoutMemo::TTrialPass::Trial(false);
  float w = clamped ? LayoutContent(true, ClampedContent(own), fc, x, y) : LayoutContent(flag, own, fc, x, y);
  first.End();
  if (css.Display == cssDisplayListItem && Pos.Height == 0) Pos.Height = css.GetLineHeight();
  // Width.
  if (!measuring) {
    Pos.Width = own.Width2.Value;
    if (own.Width.Kind == kSizeFixed) w = own.Width2.Value;
  } else if (own.Width.Kind == kSizeFixed) {
    // The content box: a border-box width holds the padding and border the result adds.
    Pos.Width = w = own.Width2.Value;
  } else {
    Pos.Width = w;
  }
  bool changed = false;
  if (!measuring && fitContent && w < Pos.Width) {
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
  // The content is laid out again at the new width, or at the same one when the first layout left
  // a layout inside it out; inside a pass kept for its width only, the width may be all that is read
  // of this layout.
  const bool again = changed ? !flag && Parent && !clamped : first.LeftOut();
  if (again && !TOrlixLayoutMemo::MayLeaveOut(*this)) {
    if (ownContext)
      fc->RemoveFloatsFromIndex(-1);
    else
      fc->RemoveFloatsOf(this);
    if (changed)
      LayoutContent(true, own.WithWidth(0, Pos.Width), fc, x, y);
    else
      LayoutContent(flag, own, fc, x, y);
    first.LaidOutAgain();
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
  const float left = LeftEdges();
  Pos.X = x + left;
  Pos.Y = y + TopEdges();
  if (css.Display == cssDisplayListItem && !css.ListStyleImage.empty()) {
    if (TOrlixContainer* c = GetContainer()) {
      TOrlixSize size;
      c->GetImageSize(css.ListStyleImage, "", size);
      if (size.Height > Pos.Height) Pos.Height = size.Height;
    }
  }
  return static_cast<float>(double(w) + left + RightEdges());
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
  TOrlixFloatSpot spot;
  fc->GetLineEdges(spot.Left, spot.Right, py, cb.Width2.Value);
  if (ShrinksByMeasure(*item)) {
    // Laid out once, at the width its content's measures give it.
    const float content = ShrunkContentWidth(*item, cb, spot.Right);
    spot.Width = item->LayoutAt(AtContentWidth(*item, cb, content), fc, false, spot.Left, py);
    return RecordFloat(*item, SettleFloat(*item, spot, cb, fc), cb, fc, py);
  }
  // Shrink to fit as an inline-block does: the first layout of an auto-width float is a trial, read
  // for its width only.
  const bool shrinks = css.Width.IsPredefined();
  auto first = shrinks ? TOrlixLayoutMemo::TTrialPass::ForWidthOnly(*item, TOrlixLayoutMemo::PlainContent(*item), false)
                       : TOrlixLayoutMemo::TTrialPass::Trial(false);
  spot.Width = item->LayoutAt(FloatRoom(cb, shrinks ? kCbTrial : 0, spot.Right), fc, false, spot.Left, py);
  first.End();
  TOrlixContainingBlock again = FloatRoom(cb, 0, spot.Right);
  if (shrinks && spot.Width < item->OuterWidth()) {
    const float b = css.BoxSizing == cssBoxSizingBorderBox ? SumHorzPaddingBorder(*item) : 0;
    float avail = spot.Width - (item->LeftEdges() + item->RightEdges());
    if (!css.MaxWidth.IsPredefined()) avail = std::min(avail, css.MaxWidth.ToPx(cb.Width2.Value) - b);
    if (!css.MinWidth.IsPredefined()) avail = std::max(avail, css.MinWidth.ToPx(cb.Width2.Value) - b);
    avail = std::max(avail, 0.0f);
    again = cb.WithWidth(kCbFinalWidth, avail + b);
  }
  TOrlixFloatedBox f;
  // Where nothing reads the float's height, the layout of its content at its own width is left
  // out of a layout kept for its width only.
  bool kept =
      shrinks && TOrlixLayoutMemo::InWidthOnlyPass() && SizesWithoutContent(*item, again) && !LineBesideFloats();
  if (kept) {
    if (again.Mode & kCbFinalWidth) item->Pos.Width = std::max(item->CalcContainingBlock(again).Width2.Value, 0.0f);
    f = SettleFloat(*item, spot, cb, fc);
    kept = !CoverReadsHeight(*item, f, fc, py) && TOrlixLayoutMemo::MayLeaveOut(*item);
  }
  if (!kept) {
    if (shrinks) {
      item->LayoutAt(again, fc, false, spot.Left, py);
      first.LaidOutAgain();
    }
    f = SettleFloat(*item, spot, cb, fc);
  }
  return RecordFloat(*item, f, cb, fc, py);
}

float TOrlixRenderBlock::RecordFloat(TOrlixRenderItem& item, const TOrlixFloatedBox& f, const TOrlixContainingBlock& cb,
                                     TOrlixFormattingContext* fc, float py) {
  if (DefersFloat(item, f, cb, fc)) return 0;
  const TOrlixCssProperties& css = item.GetCss();
  const auto side = static_cast<TOrlixElementFloat>(css.Float);
  float result = 0;
  if (side == efLeft) {
    fc->AddFloat(f);
    AdjustForFloat(efLeft, cb, fc);
    result = fc->GetLeftFloatsWidth(cb.Index, py);
  } else if (side == efRight) {
    fc->AddFloat(f);
    AdjustForFloat(efRight, cb, fc);
    result = cb.Width2.Value - fc->GetRightFloatsEdge(cb.Index, py, cb.Width2.Value);
  }
  if (css.Position == cssPositionRelative) item.ApplyRelativeOffset(cb);
  return result;
}
