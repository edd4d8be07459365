#include "ui/orlix/layout/Orlix.RenderInlineContext.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

// An inline box whose children sit on the lines.
bool DescendIntoInline(const TOrlixRenderItem* item) {
  const TOrlixElement* e = item->Element;
  return e && e->GetCss().Display == cssDisplayInline && e->GetCss().Float == efNone && !e->IsReplaced();
}

// A box that takes part in the lines as a whole: text runs, atomic inlines and floats.
bool AcceptInlineLevel(const TOrlixRenderItem* item) {
  const TOrlixElement* e = item->Element;
  if (!e) return false;
  switch (e->GetCss().Display) {
    case cssDisplayInlineBlock:
    case cssDisplayInlineTable:
    case cssDisplayInlineText:
    case cssDisplayInlineFlex:
    case cssDisplayInlineGrid:
      return true;
    default:
      return e->GetCss().Float != efNone || IsAtomicItem(e);
  }
}

void MoveInlineBoxes(TOrlixRenderItem* root, float dy) {
  for (auto& child : root->Children) {
    TOrlixRenderItem* c = &*child;
    if (!c->Element || c->Element->GetCss().Display != cssDisplayInline || c->Element->IsReplaced()) continue;
    c->MoveY(dy);
    MoveInlineBoxes(c, dy);
  }
}

// An atomic inline is offered the room its line leaves beside the floats, but resolves its
// percentages against its containing block's width.
TOrlixContainingBlock BesideLineFloats(const TOrlixContainingBlock& cb, uint32_t mode, float room) {
  TOrlixContainingBlock o = cb.WithWidth(mode, room);
  if (room != cb.Width2.Value) o.PercentWidth = cb.Width2.Value;
  return o;
}

// The room of a line, of a band of lines and where a band finds room, as the formatting context
// gives them: without floats every line has the whole width, which needs no search (most contexts
// have none, and every line asks).
void LineEdges(TOrlixFormattingContext& fc, float& left, float& right, float y, float width) {
  if (fc.HasFloats()) return fc.GetLineEdges(left, right, y, width);
  left = 0;
  right = width;
}

void BandEdges(TOrlixFormattingContext& fc, float& left, float& right, float y, float height, float width) {
  if (fc.HasFloats()) return fc.GetBandEdges(left, right, y, height, width);
  left = 0;
  right = width;
}

float BandFitY(TOrlixFormattingContext& fc, float y, float height, float neededWidth, float width) {
  return fc.HasFloats() ? fc.FindBandFitY(y, height, neededWidth, width) : y;
}

float RightEdge(TOrlixFormattingContext& fc, float y, float width) {
  return fc.HasFloats() ? fc.GetRightEdge(y, width) : width;
}

}  // namespace

TOrlixRenderInlineContext::TOrlixRenderInlineContext(TOrlixElement* element) : TOrlixRenderBlock(element) {}

TOrlixRenderInlineContext::~TOrlixRenderInlineContext() = default;

std::unique_ptr<TOrlixRenderItem> TOrlixRenderInlineContext::CloneEmpty() const {
  return std::make_unique<TOrlixRenderInlineContext>(Element);
}

float TOrlixRenderInlineContext::LayoutContent(bool, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                               float, float) {
  SpareLines.clear();  // empty unless a layout was cut short
  SpareLines.swap(Lines);
  MaxLineWidth = 0;
  LastLineFinished = false;
  if (!Element || !fc) {
    SpareLines.clear();
    return 0;
  }
  const TOrlixCssProperties& css = Element->GetCss();
  // Table cells of quirks-mode documents drop the strut from lines without text.
  const TOrlixElement* parent = Element->GetParent();
  const bool inCell = css.Display == cssDisplayTableCell || (parent && parent->GetCss().Display == cssDisplayTableCell);
  const TOrlixDocument* doc = Element->GetDocument();
  QuirkHeights = inCell && doc && doc->QuirksMode() != qmNoQuirks;
  CollapseSpaces = css.WhiteSpace == cssWhiteSpaceNormal || css.WhiteSpace == cssWhiteSpaceNowrap ||
                   css.WhiteSpace == cssWhiteSpacePreLine;
  SkipSpaces = CollapseSpaces;
  Cb = &cb;
  Fc = fc;
  std::vector<TOrlixRenderItem*> deferred;
  Deferred = &deferred;
  auto collect = [this](TOrlixRenderItem* item, int32_t kind) { CollectItem(item, kind); };
  WalkRenderItems(this, true, DescendIntoInline, AcceptInlineLevel, collect);
  FinishLastLine(true, cb);
  PlaceDeferredFloats(cb, fc);
  Deferred = nullptr;
  Cb = nullptr;
  Fc = nullptr;
  SpareLines.clear();
  for (auto& line : Lines) line->ReleaseItems();
  if (Lines.empty()) return MaxLineWidth;
  Pos.Height = Lines.back()->GetBottom();
  return MaxLineWidth;
}

void TOrlixRenderInlineContext::CollectItem(TOrlixRenderItem* item, int32_t kind) {
  if (kind == 1) {
    // The box's fragments and relative offset are made again by the lines it lands on.
    item->ClearInlineBoxes();
    item->Pos = TOrlixPosition{};
    item->RelativeApplied = false;
    item->ResolveBoxEdges((Cb->Mode & 4) != 0 ? 0 : Cb->Width.Value);
    AddItem(std::make_unique<TOrlixLbiStart>(item), *Cb, Fc, false);
    return;
  }
  if (kind == 2) {
    AddItem(std::make_unique<TOrlixLbiEnd>(item), *Cb, Fc, false);
    return;
  }
  const TOrlixElement* e = item->Element;
  if (CollapseSpaces) {
    // Spaces at the very start, after a space and after a line break never reach a line, also
    // across inline-box boundaries.
    if (IsDroppableSpace(e)) {
      if (SkipSpaces) {
        item->SkipOnLine();
        return;
      }
      SkipSpaces = true;
    } else {
      SkipSpaces = e->IsLineBreak();
    }
  }
  AddItem(std::make_unique<TOrlixLineBoxItem>(item), *Cb, Fc, false);
}

void TOrlixRenderInlineContext::Measure(TOrlixLineBoxItem& item, const TOrlixLineFrame& frame,
                                        const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  if (item.IsMarker()) return;
  TOrlixRenderItem* r = item.Item;
  const TOrlixElement* e = r->Element;
  if (e->GetCss().Display == cssDisplayInlineText) {
    TOrlixSize size;
    e->GetContentSize(size, frame.Right);
    r->Pos.Width = size.Width;
    r->Pos.Height = size.Height;
    item.SetNaturalWidth(size.Width);
  } else if (IsAtomicItem(e)) {
    // Shrink to fit: an auto-width box that used less than it was offered is laid out at its width.
    // A box that keeps to itself is first laid out as a trial (the memo may answer it), and then
    // for good: at its width when narrower, else with the same inputs, which inside a trial would
    // only repeat it. When it makes its own formatting context and is wider than the line, that
    // layout is a trial too, and NewLine lays it out again where it moves it (or it stands as
    // its trial left it, and the positioned boxes that left out are placed in the end).
    if (ShrinksByMeasure(*r)) {
      MeasureShrunk(item, frame, cb, fc);
      return;
    }
    const bool shrinks = e->GetCss().Width.IsPredefined();
    const bool trial = TOrlixLayoutMemo::KeepsToItself(*r);
    const TOrlixContainingBlock offered = BesideLineFloats(cb, trial ? kCbTrial : 0, frame.Right);
    const float w = r->LayoutAt(offered, fc, false, frame.Left, frame.Y);
    const bool narrower = shrinks && w < r->OuterWidth();
    const float outer = narrower ? w : std::max(w, r->OuterWidth());
    const bool again = trial && e->EstablishesBlockContext() && frame.Width() < outer;
    const TOrlixContainingBlock own = offered.WithWidth(0, narrower ? w : frame.Right);
    if (narrower || (trial && !again && !TOrlixLayoutMemo::InTrial()))
      r->LayoutAt(again ? AsTrial(own) : own, fc, false, frame.Left, frame.Y);
    item.SetNaturalWidth(w);
  }
}

// An inline-block whose width comes from its content's measures is laid out once, at that width
// for the room the line offers. When it is wider than the line, NewLine moves it and lays it out
// again for the room of the line it lands on: this layout is then a trial.
void TOrlixRenderInlineContext::MeasureShrunk(TOrlixLineBoxItem& item, const TOrlixLineFrame& frame,
                                              const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  TOrlixRenderItem* r = item.Item;
  const float content = ShrunkContentWidth(*r, cb, frame.Right);
  const bool again = frame.Width() < content + r->HorzEdges();
  const TOrlixContainingBlock at = AtContentWidth(*r, cb, content);
  item.SetNaturalWidth(r->LayoutAt(again ? AsTrial(at) : at, fc, false, frame.Left, frame.Y));
}

void TOrlixRenderInlineContext::AddItem(std::unique_ptr<TOrlixLineBoxItem> item, const TOrlixContainingBlock& cb,
                                        TOrlixFormattingContext* fc, bool forceNewLine) {
  TOrlixElement* e = item->GetElement();
  if (e->GetCss().Display == cssDisplayNone) return;
  if (e->IsFloated()) {
    float y = 0;
    if (!Lines.empty()) y = Lines.back()->EndsWithPlainBreak() ? Lines.back()->GetBottom() : Lines.back()->GetTop();
    const float w = PlaceFloat(item->Item, cb, fc, y);
    MaxLineWidth = std::max(MaxLineWidth, w);
    return;
  }
  TOrlixLineFrame frame;
  frame.Clear();
  if (!Lines.empty()) frame.Y = Lines.back()->GetTop();
  frame.Right = cb.Width2.Value;
  frame.Sync();
  LineEdges(*fc, frame.Left, frame.Right, frame.Y, cb.Width2.Value);
  Measure(*item, frame, cb, fc);

  bool needNewLine = true;
  if (!forceNewLine && !Lines.empty() && !LastLineFinished) {
    bool consumed = false;
    needNewLine = NeedsNewLine(item, frame, cb, fc, consumed);
    if (consumed) return;
  }
  if (needNewLine) NewLine(*item, frame, cb, fc);
  Lines.back()->AddItem(std::move(item));
}

bool TOrlixRenderInlineContext::NeedsNewLine(std::unique_ptr<TOrlixLineBoxItem>& item, const TOrlixLineFrame& frame,
                                             const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                             bool& consumed) {
  TOrlixLineBox& line = *Lines.back();
  bool need = true;
  if (line.CanHold(*item, Element->GetCss().WhiteSpace)) {
    need = false;
  } else {
    TOrlixLineItemList rest;
    if (line.SplitTrailingRun(*item, rest)) {
      if (!rest.empty()) {
        // The glued run moves to a new line, followed by the item.
        AddItem(std::move(rest[0]), cb, fc, true);
        for (size_t k = 1; k < rest.size(); ++k) AddItem(std::move(rest[k]), cb, fc, false);
        AddItem(std::move(item), cb, fc, false);
        consumed = true;
        return false;
      }
      const float w = line.Width + item->GetWidth();
      if ((cb.Mode & 4) != 0) {
        need = false;  // while measuring nothing wraps
      } else if (w <= cb.Width2.Value) {
        // The whole line moves down to where it and the item fit beside the floats.
        const float y2 = fc->FindFitY(line.Top, w, cb.Width2.Value);
        if (y2 > line.Top) {
          float left2 = 0, right2 = cb.Width2.Value;
          fc->GetLineEdges(left2, right2, y2, cb.Width2.Value);
          line.MoveTo(y2, left2 + line.Left - frame.Left, right2);
          need = false;
        }
      }
      // The line holds nothing but the run before the item: a mark that may not start a line (or
      // a run after an opening bracket) stays and the line overflows.
      const TOrlixRenderItem* last = line.LastPlainItem();
      if (need && last && TOrlixLineBox::NeverBreaks(item->GetElement(), last->Element)) need = false;
    }
  }
  if (!need && !item->IsMarker() && !line.LastPlainItem() && (cb.Mode & kCbMeasuring) == 0) {
    // A line that holds only the starts of inline boxes goes down with them to where the floats
    // leave room for its first item too, as a line starting with that item would.
    const float shift = Lines.size() == 1 ? FirstLineShift(cb) : 0;
    TOrlixLineFrame at;
    at.Clear();
    at.Y = line.Top;
    FindRoomFor(*item, shift + line.Width, at, cb, fc);
    if (at.Y != line.Top) line.MoveTo(at.Y, at.Left + shift, at.Right);
  }
  if (!need && item->GetElement()->EstablishesBlockContext() && line.Right - line.Left < item->GetNaturalWidth()) {
    need = true;
  }
  return need;
}

float TOrlixRenderInlineContext::FirstLineShift(const TOrlixContainingBlock& cb) const {
  const TOrlixCssProperties& css = Element->GetCss();
  float marker = 0, indent = 0;
  if (css.ListStyleType != cssListStyleTypeNone && css.ListStylePosition == cssListStylePositionInside) {
    marker = css.GetFontSize();
  }
  if (css.TextIndent.GetValue() != 0) indent = css.TextIndent.ToPx(cb.Width.Value);
  return marker + indent;
}

float TOrlixRenderInlineContext::NewLine(const TOrlixLineBoxItem& item, TOrlixLineFrame& frame,
                                         const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  const TOrlixElement* e = item.GetElement();
  const TOrlixCssProperties& ecss = e->GetCss();
  if (!Lines.empty() && e->IsLineBreak() && ecss.Clear != ecNone) Lines.back()->EndedByClear = true;
  TOrlixLineItemList carried = FinishLastLine(false, cb);
  PlaceDeferredFloats(cb, fc);

  float y = Lines.empty() ? 0 : Lines.back()->GetBottom();
  y = fc->ClearY(static_cast<TOrlixElementClear>(ecss.Clear), static_cast<TOrlixElementFloat>(ecss.Float), y);
  frame.Y = y;
  FindRoomFor(item, 0, frame, cb, fc);
  const float shift = Lines.empty() ? FirstLineShift(cb) : 0;
  const TOrlixCssProperties& css = Element->GetCss();
  if (SpareLines.empty()) {
    Lines.push_back(std::make_unique<TOrlixLineBox>(css.LineHeight, css.LineHeightPx, css.FontMetrics, css.TextAlign,
                                                    QuirkHeights, frame.Y, frame.Left + shift, frame.Right));
  } else {
    Lines.push_back(std::move(SpareLines.back()));
    SpareLines.pop_back();
    Lines.back()->Reuse(css.LineHeight, css.LineHeightPx, css.FontMetrics, css.TextAlign, QuirkHeights, frame.Y,
                        frame.Left + shift, frame.Right);
  }
  // Lines of a paragraph hold about as many items each: room for as many as the line before,
  // instead of a list grown one doubling at a time; the first line takes room for a box each of
  // this context's children, up to a few dozen.
  if (Lines.size() >= 2)
    Lines.back()->Items.reserve(Lines[Lines.size() - 2]->Items.size());
  else
    Lines.back()->Items.reserve(std::min<size_t>(Children.size(), 32));
  // The previous line's open inline boxes and trailing start markers, without a fit test.
  for (auto& c : carried) Lines.back()->AddItem(std::move(c));
  return frame.Y;
}

void TOrlixRenderInlineContext::FindRoomFor(const TOrlixLineBoxItem& item, float before, TOrlixLineFrame& frame,
                                            const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  const float width2 = cb.Width2.Value;
  const TOrlixElement* e = item.GetElement();
  if (!fc->HasFloats() && e->GetCss().Display == cssDisplayInlineText) {
    // Without floats every line has the whole width, and a text run too wide for it is not laid
    // out again: there is no room to search.
    frame.Left = 0;
    frame.Right = width2;
    frame.Sync();
    return;
  }
  // The line keeps out of the floats over its whole height, at least its own line height.
  const float band = std::max(Element->GetCss().LineHeightPx, item.GetHeight());
  auto edgesAt = [&](float at) {
    frame.Y = at;
    frame.Left = 0;
    frame.Right = width2;
    frame.Sync();
    BandEdges(*fc, frame.Left, frame.Right, frame.Y, band, width2);
  };
  edgesAt(frame.Y);
  if (!e->IsInlineLevel() && !e->EstablishesBlockContext()) return;
  const float w = std::max(item.GetNaturalWidth(), item.Item->OuterWidth());
  if (!(frame.Width() - before < w)) return;
  edgesAt(BandFitY(*fc, frame.Y, band, before + w, width2));
  TOrlixRenderItem& r = *item.Item;
  const float room = frame.Width() - before;
  if (ShrinksByMeasure(r)) {
    r.LayoutAt(AtContentWidth(r, cb, ShrunkContentWidth(r, cb, room)), fc, false, frame.Left + before, frame.Y);
  } else if (e->EstablishesBlockContext()) {
    r.LayoutAt(BesideLineFloats(cb, 0, room), fc, false, frame.Left + before, frame.Y);
  }
}

TOrlixLineItemList TOrlixRenderInlineContext::FinishLastLine(bool isLast, const TOrlixContainingBlock& cb) {
  if (Lines.empty()) return {};
  if (LastLineFinished) {
    LastLineFinished = false;
    return {};
  }
  TOrlixLineBox& line = *Lines.back();
  TOrlixLineItemList carried = line.Finish(isLast, cb);
  if (isLast && line.FinishedEmpty && !line.HasOnlyBreaks()) {
    // An empty last line takes no room; one holding only a line break stays.
    Lines.pop_back();
  } else {
    // The line asks for the room of the floats beside it on both sides: those on its left moved its
    // start, and those on its right (also one placed after its content) end it.
    const float right = Fc ? std::min(line.Right, RightEdge(*Fc, line.Top, cb.Width2.Value)) : line.Right;
    const float rightFloats = std::max(cb.Width2.Value - right, 0.0f);
    MaxLineWidth = std::max(MaxLineWidth, line.Left + line.NaturalWidth + rightFloats);
  }
  return carried;
}

bool TOrlixRenderInlineContext::DefersFloat(TOrlixRenderItem& item, const TOrlixFloatedBox& f,
                                            const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  if (!Deferred || PlacingDeferred || Lines.empty() || LastLineFinished || (cb.Mode & kCbMeasuring) != 0) return false;
  if (Deferred->empty()) {
    const TOrlixLineBox& line = *Lines.back();
    if (line.IsEmpty()) return false;
    const double right = std::min(line.Right, RightEdge(*fc, line.Top, cb.Width2.Value));
    const double used = double(line.Left) + line.Width - line.TrailingSpaceWidth();
    if (used + f.Box.Width <= right) return false;
  }
  Deferred->push_back(&item);
  return true;
}

void TOrlixRenderInlineContext::PlaceDeferred(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  const float y = Lines.empty() ? 0 : Lines.back()->GetBottom();
  PlacingDeferred = true;
  for (TOrlixRenderItem* item : *Deferred) MaxLineWidth = std::max(MaxLineWidth, PlaceFloat(item, cb, fc, y));
  PlacingDeferred = false;
  Deferred->clear();
}

void TOrlixRenderInlineContext::AdjustForFloat(TOrlixElementFloat side, const TOrlixContainingBlock& cb,
                                               TOrlixFormattingContext* fc) {
  if (Lines.empty() || LastLineFinished || PlacingDeferred) return;
  TOrlixLineBox& line = *Lines.back();
  const float width2 = cb.Width2.Value;
  float newLeft = 0, newRight = width2;
  fc->GetLineEdges(newLeft, newRight, line.Top, width2);
  const float shift = Lines.size() == 1 ? FirstLineShift(cb) : 0;
  if (!(line.Left - shift < newLeft) && !(newRight < line.Right)) return;  // the float does not reach the line
  if (newLeft <= line.Left && line.Left + line.GetContentWidth() <= newRight) {
    // The content still fits; what the line takes after it ends at the float.
    line.Right = std::min(line.Right, newRight);
    return;
  }
  const TOrlixRenderItem* first = line.FirstPlainItem();
  bool clears = false;
  if (first) {
    const uint8_t c = first->Element->GetCss().Clear;
    clears = c == ecBoth || (c == ecLeft && side == efLeft) || (c == ecRight && side == efRight);
  }
  if (clears) {
    newLeft = 0;
    newRight = width2;
    fc->GetLineEdges(newLeft, newRight, line.Top, width2);
    TOrlixLineItemList rest = line.Reflow(newLeft + shift, newRight);
    for (auto& it : rest) AddItem(std::move(it), cb, fc, false);
    return;
  }
  // The line's items flow again from the line's start, beside the float; the line before stays
  // finished.
  TOrlixLineItemList items = line.TakeItems();
  Lines.pop_back();
  LastLineFinished = !Lines.empty();
  for (size_t i = 0; i < items.size(); ++i) AddItem(std::move(items[i]), cb, fc, i == 0);
}

void TOrlixRenderInlineContext::ApplyVerticalAlign() {
  if (Lines.empty() || !Element) return;
  const float bottom = Lines.back()->GetBottom();
  if (Pos.Height <= bottom) return;
  const uint8_t va = Element->GetCss().VerticalAlign;
  float shift = 0;
  if (va == cssVerticalAlignMiddle)
    shift = (Pos.Height - bottom) * 0.5f;
  else if (va == cssVerticalAlignBottom)
    shift = Pos.Height - bottom;
  if (shift == 0) return;
  for (auto& line : Lines) line->MoveY(shift);
  MoveInlineBoxes(this, shift);
}

float TOrlixRenderInlineContext::CalcFirstBaseline() const {
  if (Lines.empty()) return OuterHeight() - GetMargins().Bottom;
  const TOrlixLineBox& line = *Lines.front();
  return line.GetBottom() - line.GetBaselineFromBottom() + TopEdges();
}

float TOrlixRenderInlineContext::CalcLastBaseline() const {
  if (Lines.empty()) return OuterHeight();
  const TOrlixLineBox& line = *Lines.back();
  return line.GetBottom() - line.GetBaselineFromBottom() + TopEdges();
}

namespace {
TOrlixRenderBlock* NewInlineContext(TOrlixElement* element) { return new TOrlixRenderInlineContext(element); }
}  // namespace

void RegisterInlineContext() { InlineContextClass = &NewInlineContext; }
