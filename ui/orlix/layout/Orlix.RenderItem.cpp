#include "ui/orlix/layout/Orlix.RenderItem.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderBlock.h"

namespace {

bool IsTableInternalDisplay(uint8_t d) {
  switch (d) {
    case cssDisplayTableCell:
    case cssDisplayTableColumn:
    case cssDisplayTableColumnGroup:
    case cssDisplayTableFooterGroup:
    case cssDisplayTableHeaderGroup:
    case cssDisplayTableRow:
    case cssDisplayTableRowGroup:
      return true;
    default:
      return false;
  }
}

bool IsOutOfFlowPosition(uint8_t p) { return p == cssPositionAbsolute || p == cssPositionFixed; }

bool IsFlexOrGrid(uint8_t d) {
  return d == cssDisplayFlex || d == cssDisplayInlineFlex || d == cssDisplayGrid || d == cssDisplayInlineGrid;
}

float LengthPx(const TOrlixElement* e, const TOrlixCssLength& length, float base) {
  if (!e) return 0;
  if (length.IsPredefined()) return 0;
  // Most of a box's twelve edges are 0 in any unit; calc and math values keep more than Value.
  if (length.GetValue() == 0 && length.GetUnits() != cssUnitsCalc) return 0;
  const TOrlixDocument* doc = e->GetDocument();
  if (!doc) return length.ToPx(base);
  return doc->LengthToPx(length, e->GetCss().FontMetrics, base);
}

// Whether a length's number depends on the base ToPx is given: a percentage, a calc() or a math
// value (whose percentage parts, even when 0, multiply the base: an infinite one gives NaN).
bool ReadsBase(const TOrlixCssLength& length) {
  if (length.IsPredefined()) return false;
  const TOrlixCssUnits u = length.GetUnits();
  return length.IsMath() || u == cssUnitsCalc || u == cssUnitsPercentage;
}

// Whether any edge ResolveBoxEdges resolves reads the percentage base.
bool EdgesReadBase(const TOrlixCssProperties& css) {
  for (const TOrlixCssLength* l :
       {&css.Paddings.Left, &css.Paddings.Right, &css.Paddings.Top, &css.Paddings.Bottom, &css.Margins.Left,
        &css.Margins.Right, &css.Margins.Top, &css.Margins.Bottom, &css.Borders.Left.Width, &css.Borders.Right.Width}) {
    if (ReadsBase(*l)) return true;
  }
  return false;
}

}  // namespace

const TOrlixCssProperties& TOrlixRenderItem::NeutralCss() {
  static const TOrlixCssProperties css;
  return css;
}

namespace {

// The rare state of every box that has some, by box: a few boxes of a page (positioned, sticky or
// scrolling ones, the root). Boxes of several documents may be laid out on several threads.
struct TExtrasTable {
  std::mutex Lock;
  std::unordered_map<const TOrlixRenderItem*, std::unique_ptr<TOrlixBoxExtras>> Entries;
};

TExtrasTable& ExtrasTable() {
  static TExtrasTable* table = new TExtrasTable;  // never destroyed: boxes may outlive static objects
  return *table;
}

}  // namespace

TOrlixBoxExtras& TOrlixRenderItem::GetExtras() {
  if (HasExtras) return *LookUpExtras();
  TExtrasTable& table = ExtrasTable();
  const std::lock_guard<std::mutex> guard(table.Lock);
  std::unique_ptr<TOrlixBoxExtras>& slot = table.Entries[this];
  slot = std::make_unique<TOrlixBoxExtras>();
  HasExtras = true;
  return *slot;
}

TOrlixBoxExtras* TOrlixRenderItem::LookUpExtras() const {
  TExtrasTable& table = ExtrasTable();
  const std::lock_guard<std::mutex> guard(table.Lock);
  return table.Entries.at(this).get();
}

namespace {

thread_local TOrlixRenderItem* EdgesDonor = nullptr;
thread_local TOrlixEdgesOfStyles* OpenEdgesOfStyles = nullptr;
std::atomic<bool> EdgesOfStylesOn{true};

}  // namespace

TOrlixEdgesOfStyles::TOrlixEdgesOfStyles() : Previous(OpenEdgesOfStyles) {
  OpenEdgesOfStyles = EdgesOfStylesOn.load(std::memory_order_relaxed) ? this : nullptr;
}

TOrlixEdgesOfStyles::~TOrlixEdgesOfStyles() { OpenEdgesOfStyles = Previous; }

void TOrlixEdgesOfStyles::SetOn(bool on) { EdgesOfStylesOn.store(on, std::memory_order_relaxed); }

TOrlixEdgesHandOver::TOrlixEdgesHandOver(TOrlixRenderItem& donor) : Previous(EdgesDonor) { EdgesDonor = &donor; }

TOrlixEdgesHandOver::~TOrlixEdgesHandOver() { EdgesDonor = Previous; }

bool TOrlixEdgesHandOver::Take(TOrlixRenderItem& box) {
  TOrlixRenderItem* donor = EdgesDonor;
  if (!donor || donor == &box || donor->Element != box.Element) return false;
  box.Edges = std::move(donor->Edges);
  // Once: a later box for the same element (none is made while the hand-over lives) works its
  // edges out.
  EdgesDonor = nullptr;
  return true;
}

namespace {

// LengthPx against a base of 0, with the answers of most edges inline: a keyword or a 0 gives 0
// and a px length its number, as LengthPx would (every box but a text run resolves twelve edges
// as it is made, nearly all of them one of these).
inline float EdgeLengthPx(const TOrlixElement* e, const TOrlixCssLength& length) {
  if (length.IsPredefined()) return 0;
  const TOrlixCssUnits units = length.GetUnits();
  if (length.GetValue() == 0 && units != cssUnitsCalc) return 0;
  if (units == cssUnitsPx && !length.IsMath()) return ClampCssFloat(length.GetValue());
  return LengthPx(e, length, 0);
}

}  // namespace

TOrlixRenderItem::TOrlixRenderItem(TOrlixElement* element) : Element(element) {
  if (!Element) return;
  if (TOrlixEdgesHandOver::Take(*this)) return;
  const TOrlixCssProperties& css = Element->GetCss();
  // A text run carries its parent's computed style; its edges belong to the parent's box.
  if (css.Display == cssDisplayInlineText) return;
  TOrlixEdgesOfStyles::TEntry* entry = nullptr;
  if (TOrlixEdgesOfStyles* styles = OpenEdgesOfStyles) {
    entry = &styles->SlotOf(&css);
    if (entry->Css == &css && entry->Document == Element->GetDocument()) {
      if (entry->Any) MakeEdges() = entry->Edges;
      return;
    }
  }
  // The bits of every edge together: none set when all are +0, and the box then holds no edges
  // (as SetEdges would find, one comparison instead of twelve).
  uint32_t bits = 0;
  auto px = [&](const TOrlixCssLength& length) {
    const float v = EdgeLengthPx(Element, length);
    bits |= std::bit_cast<uint32_t>(v);
    return v;
  };
  TOrlixBoxEdges edges;
  // A table part has no margins.
  if (!IsTableInternalDisplay(css.Display)) {
    edges.Margins.Left = px(css.Margins.Left);
    edges.Margins.Right = px(css.Margins.Right);
    edges.Margins.Top = px(css.Margins.Top);
    edges.Margins.Bottom = px(css.Margins.Bottom);
  }
  edges.Paddings.Left = px(css.Paddings.Left);
  edges.Paddings.Right = px(css.Paddings.Right);
  edges.Paddings.Top = px(css.Paddings.Top);
  edges.Paddings.Bottom = px(css.Paddings.Bottom);
  edges.Borders.Left = px(css.Borders.Left.Width);
  edges.Borders.Right = px(css.Borders.Right.Width);
  edges.Borders.Top = px(css.Borders.Top.Width);
  edges.Borders.Bottom = px(css.Borders.Bottom.Width);
  if (bits != 0) MakeEdges() = edges;
  if (entry) {
    entry->Css = &css;
    entry->Document = Element->GetDocument();
    entry->Any = bits != 0;
    entry->Edges = edges;
  }
}

TOrlixRenderItem::~TOrlixRenderItem() {
  if (HasExtras) {
    std::unique_ptr<TOrlixBoxExtras> extras;
    {
      TExtrasTable& table = ExtrasTable();
      const std::lock_guard<std::mutex> guard(table.Lock);
      auto it = table.Entries.find(this);
      extras = std::move(it->second);
      table.Entries.erase(it);
    }
    // Freed outside the lock: a scroll state's destruction may reach other boxes.
    extras.reset();
  }
  Children.clear();
}

float TOrlixRenderItem::Layout(const TOrlixContainingBlock&, TOrlixFormattingContext*, bool, float, float) { return 0; }

bool TOrlixRenderItem::IsTableInternal() const { return IsTableInternalDisplay(GetCss().Display); }

TOrlixContainer* TOrlixRenderItem::GetContainer() const {
  if (!Element || !Element->GetDocument()) return nullptr;
  return Element->GetDocument()->GetContainer();
}

TOrlixRenderItem* TOrlixRenderItem::GetRoot() {
  TOrlixRenderItem* r = this;
  while (r->Parent) r = r->Parent;
  return r;
}

TOrlixRenderItem* TOrlixRenderItem::AddChild(std::unique_ptr<TOrlixRenderItem> item) {
  if (!item) return nullptr;
  item->Parent = this;
  Children.push_back(std::move(item));
  return Children.back().get();
}

void TOrlixRenderItem::ReleaseChildren() {
  for (auto& c : Children) (void)c.release();
  Children.clear();
}

std::unique_ptr<TOrlixRenderItem> TOrlixRenderItem::TakeChild(size_t index) {
  if (index >= Children.size()) return nullptr;
  std::unique_ptr<TOrlixRenderItem> c = std::move(Children[index]);
  Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(index));
  return c;
}

float TOrlixRenderItem::OuterWidth() const {
  return static_cast<float>(double(Pos.Width) + LeftEdges() + RightEdges());
}

float TOrlixRenderItem::OuterHeight() const {
  return static_cast<float>(double(Pos.Height) + TopEdges() + BottomEdges());
}

TOrlixPosition TOrlixRenderItem::BorderBox() const {
  TOrlixPosition r = Pos;
  r.Inflate(GetPaddings());
  r.Inflate(GetBorders());
  return r;
}

TOrlixPosition TOrlixRenderItem::MarginBox() const {
  TOrlixPosition r = BorderBox();
  r.Inflate(GetMargins());
  return r;
}

TOrlixPosition TOrlixRenderItem::GetPlacement() const {
  TOrlixPosition r = Pos;
  for (const TOrlixRenderItem* p = Parent; p; p = p->Parent) {
    r.X += p->Pos.X;
    r.Y += p->Pos.Y;
  }
  return r;
}

float TOrlixRenderItem::CalcFirstBaseline() const {
  return static_cast<float>(double(Pos.Height) + TopEdges() + BottomEdges() - GetMargins().Bottom);
}

std::unique_ptr<TOrlixRenderItem> TOrlixRenderItem::CloneEmpty() const {
  return std::make_unique<TOrlixRenderItem>(Element);
}

TOrlixRenderItem* TOrlixRenderItem::BuildChildren() {
  if (Element) Element->AddRenderItem(this);
  for (size_t i = 0; i < Children.size(); ++i) {
    TOrlixRenderItem* child = Children[i].get();
    TOrlixRenderItem* r = child->BuildChildren();
    if (r != child) {
      r->Parent = this;
      Children[i].reset(r);
    }
  }
  return this;
}

float TOrlixRenderItem::GetContentWidth() const {
  TOrlixLayoutMemo* memo = FromMemo ? TOrlixLayoutMemo::Current() : nullptr;
  return memo ? memo->ContentWidth(*this) : CalcContentWidth();
}

float TOrlixRenderItem::GetFirstBaseline() const {
  TOrlixLayoutMemo* memo = FromMemo ? TOrlixLayoutMemo::Current() : nullptr;
  return memo ? memo->Baseline(*this, false) : CalcFirstBaseline();
}

float TOrlixRenderItem::GetLastBaseline() const {
  TOrlixLayoutMemo* memo = FromMemo ? TOrlixLayoutMemo::Current() : nullptr;
  return memo ? memo->Baseline(*this, true) : CalcLastBaseline();
}

float TOrlixRenderItem::LayoutAt(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
                                 float y) {
  return TOrlixLayoutMemo::LayoutBox(*this, cb, fc, flag, x, y);
}

namespace {

thread_local std::unordered_map<const TOrlixRenderItem*, uint32_t>* LayoutCounts = nullptr;

}  // namespace

void TOrlixRenderItem::CountLayouts(std::unordered_map<const TOrlixRenderItem*, uint32_t>* counts) {
  LayoutCounts = counts;
}

float TOrlixRenderItem::LayoutFresh(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
                                    float y) {
  if (LayoutCounts) ++(*LayoutCounts)[this];
  if (ResolvesEdges(cb.Mode)) ResolveBoxEdges((cb.Mode & kCbMeasuring) ? 0 : cb.PercentBase());
  Pos = TOrlixPosition::Make(x, y, 0, 0);
  RelativeApplied = false;
  const float dx = LeftEdges(), dy = TopEdges();
  Pos.X += dx;
  Pos.Y += dy;
  const bool gathers = GathersItsFloats();
  const bool ownContext = Element && Element->EstablishesBlockContext();
  InOwnContext = ownContext;
  if (!fc || ownContext || (gathers && !fc->HasFloats())) {
    TOrlixFormattingContext own;
    const float value = Layout(cb, &own, flag, x, y);
    if (gathers) {
      // Left floats first, then right ones, each in the order the context keeps them: added to a
      // context without floats they keep that order.
      std::vector<TOrlixFloatedBox> floats = own.LeftFloats;
      floats.insert(floats.end(), own.RightFloats.begin(), own.RightFloats.end());
      if (fc) fc->AddFloatsAt(floats, x + dx, y + dy);
      TOrlixLayoutMemo::NoteHandedFloats(*this, std::move(floats), x + dx, y + dy);
    }
    return value;
  }
  // The offsets are put back as they were, not shifted back: a sum and difference in floating point
  // need not give the number again, and floats placed later would then depend on how many layouts
  // ran before them.
  struct TRestoreOffsets {
    TOrlixFormattingContext* Fc;
    float X, Y;
    ~TRestoreOffsets() { Fc->RestoreOffsets(X, Y); }
  } restore{fc, fc->OffsetX, fc->OffsetY};
  fc->Shift(x + dx, y + dy);
  return Layout(cb, fc, flag, x, y);
}

bool TOrlixRenderItem::GathersItsFloats() const {
  if (!Element) return false;
  const uint8_t d = GetCss().Display;
  if (d != cssDisplayBlock && d != cssDisplayListItem) return false;
  return !Element->IsReplaced() && !Element->EstablishesBlockContext() && AsBlock();
}

void TOrlixRenderItem::ResolveBoxEdgesAnew(float base) {
  const TOrlixCssProperties& css = GetCss();
  // A box whose edges leave its content less than no room gives its children no width for their
  // percentages, never a negative one.
  base = std::max(base, 0.0f);
  const uint64_t serial = TOrlixLayoutMemo::Serial();
  // The top and bottom borders stay as they are (see ResolvesEdges).
  TOrlixBoxEdges edges;
  edges.Paddings.Left = css.Paddings.Left.ToPx(base);
  edges.Paddings.Right = css.Paddings.Right.ToPx(base);
  edges.Borders = GetBorders();
  edges.Borders.Left = css.Borders.Left.Width.ToPx(base);
  edges.Borders.Right = css.Borders.Right.Width.ToPx(base);
  if (const TOrlixBoxExtras* extras = FindExtras(); extras && extras->CollapsedSides) {
    edges.Borders.Left = extras->CollapsedLeft;
    edges.Borders.Right = extras->CollapsedRight;
  }
  edges.Margins.Left = css.Margins.Left.ToPx(base);
  edges.Margins.Right = css.Margins.Right.ToPx(base);
  edges.Margins.Top = css.Margins.Top.ToPx(base);
  edges.Margins.Bottom = css.Margins.Bottom.ToPx(base);
  if (IsTableInternal()) edges.Margins.Clear();
  edges.Paddings.Top = css.Paddings.Top.ToPx(base);
  edges.Paddings.Bottom = css.Paddings.Bottom.ToPx(base);
  // A table whose borders collapse shares them with its cells and has no padding between.
  const bool table = css.Display == cssDisplayTable || css.Display == cssDisplayInlineTable;
  if (table && css.BorderCollapse == cssBorderCollapseCollapse) edges.Paddings.Clear();
  SetEdges(edges);
  if (!serial || HasExtras) return;
  if (Edges) {
    Edges->ResolvedIn = serial;
    Edges->ResolvedBase = base;
    Edges->ResolvedAnyBase = !EdgesReadBase(css);
  } else if (!EdgesReadBase(css)) {
    ZeroEdgesIn = ZeroEdgesTag(serial);
  }
}

void ResolveSizeSpec(const TOrlixRenderItem& item, const TOrlixCssLength& length, TOrlixSizeSpec& size, float base) {
  if (length.IsPredefined()) return;
  if (length.GetUnits() == cssUnitsCalc || length.IsMath()) {
    size.Value = length.ToPx(base);
    size.Kind = length.HasPercent() ? kSizePercent : kSizeFixed;
  } else if (length.GetUnits() == cssUnitsPercentage) {
    size.Value = length.ToPx(base);
    size.Kind = kSizePercent;
  } else {
    size.Value = LengthPx(item.GetElement(), length, 0);
    size.Kind = kSizeFixed;
  }
}

namespace {

// Whether the box's auto width follows its ratio from a height: a block-like box, not replaced,
// with an aspect ratio and an auto width (its height set or not). Inlined: CalcContainingBlock asks
// it for every box, and most have no ratio.
[[gnu::always_inline]] inline bool RatioSetsAutoWidth(const TOrlixRenderItem& item) {
  const TOrlixElement* e = item.GetElement();
  if (!e) return false;
  const TOrlixCssProperties& css = item.GetCss();
  if (!(css.AspectRatio > 0) || e->IsReplaced()) return false;
  if (!css.Width.IsPredefined() || css.Width.GetPredef() != 0) return false;
  switch (css.Display) {
    case cssDisplayBlock:
    case cssDisplayInlineBlock:
    case cssDisplayFlowRoot:
    case cssDisplayListItem:
    case cssDisplayFlex:
    case cssDisplayInlineFlex:
    case cssDisplayGrid:
    case cssDisplayInlineGrid:
      return true;
    default:
      return false;
  }
}

// ResolveSizeSpec, asked out of line only for a length that is set (most limits are none and most
// heights auto).
inline void ResolveSizeIfSet(const TOrlixRenderItem& item, const TOrlixCssLength& length, TOrlixSizeSpec& size,
                             float base) {
  if (!length.IsPredefined()) ResolveSizeSpec(item, length, size, base);
}

// As ResolveSizeIfSet, but for a length with a percentage where percentages are not resolved
// (against a base that is not known yet): the cheap test of its being set first.
inline void ResolveSizeUnlessPercent(const TOrlixRenderItem& item, const TOrlixCssLength& length, TOrlixSizeSpec& size,
                                     float base, bool skipPercent) {
  if (length.IsPredefined() || (skipPercent && length.HasPercent())) return;
  ResolveSizeSpec(item, length, size, base);
}

// The parts of CalcContainingBlock that CalcWidthLimits shares, inlined in both and given what
// the caller has read already: each is a few tests for most boxes, less than a call.
//
// The minimum and maximum widths of the box's style (css) as a containing block in one of this
// mode for the box resolves them against base (before a border-box's part is taken off): none
// where the mode gives the final width.
[[gnu::always_inline]] inline void ResolveWidthLimits(const TOrlixRenderItem& item, const TOrlixCssProperties& css,
                                                      uint32_t mode, float base, TOrlixSizeSpec& min,
                                                      TOrlixSizeSpec& max) {
  if (mode & kCbFinalWidth) return;
  const bool intrinsic = (mode & kCbIntrinsic) != 0;
  ResolveSizeUnlessPercent(item, css.MinWidth, min, base, intrinsic);
  ResolveSizeUnlessPercent(item, css.MaxWidth, max, base, intrinsic);
}

// The same for the minimum and maximum heights, against the parent's height.
[[gnu::always_inline]] inline void ResolveHeightLimits(const TOrlixRenderItem& item, const TOrlixCssProperties& css,
                                                       uint32_t mode, TOrlixSizeSpec height, TOrlixSizeSpec& min,
                                                       TOrlixSizeSpec& max) {
  if (mode & kCbFinalHeight) return;
  const bool openHeight = height.Kind == kSizeAuto;
  ResolveSizeUnlessPercent(item, css.MinHeight, min, height.Value, openHeight);
  ResolveSizeUnlessPercent(item, css.MaxHeight, max, height.Value, openHeight);
}

// A box whose auto width follows its ratio takes its minimum and maximum heights through the
// ratio as limits of its width too (in the box-sizing box's terms, as the ratio): its height
// within them and its width stay in the ratio. Its own minimum width still wins. For a box in a
// mode that does not give its final width and for which RatioSetsAutoWidth holds.
[[gnu::always_inline]] inline void TransferHeightLimits(float ratio, const TOrlixSizeSpec& minHeight,
                                                        const TOrlixSizeSpec& maxHeight, TOrlixSizeSpec& minWidth,
                                                        TOrlixSizeSpec& maxWidth) {
  if (maxHeight.Kind != kSizeNone) {
    const float transferred = ClampCssFloat(std::max(maxHeight.Value, 0.0f) * ratio);
    if (maxWidth.Kind == kSizeNone || maxWidth.Value > transferred)
      maxWidth = TOrlixSizeSpec::Make(kSizeFixed, transferred);
  }
  if (minHeight.Kind != kSizeNone && minHeight.Value > 0) {
    const float transferred = ClampCssFloat(minHeight.Value * ratio);
    if (minWidth.Kind == kSizeNone || minWidth.Value < transferred)
      minWidth = TOrlixSizeSpec::Make(kSizeFixed, transferred);
  }
}

// The left and right paddings and borders that a border-box width holds, summed as the containing
// block takes them off.
[[gnu::always_inline]] inline float HorzBoxSizingPart(const TOrlixRenderItem& item) {
  const TOrlixMargins paddings = item.GetPaddings(), borders = item.GetBorders();
  return static_cast<float>(double(paddings.Left) + borders.Left + paddings.Right + borders.Right);
}

}  // namespace

bool WidthFromRatio(const TOrlixRenderItem& item) {
  return !item.GetCss().Height.IsPredefined() && RatioSetsAutoWidth(item);
}

TOrlixContainingBlock TOrlixRenderItem::CalcContainingBlock(const TOrlixContainingBlock& parent) const {
  const TOrlixCssProperties& css = GetCss();
  TOrlixContainingBlock r;
  r.Init();
  r.Index = parent.Index + 1;
  r.Mode = parent.Mode & (kCbMeasuring | kCbIntrinsic);
  const bool intrinsic = (parent.Mode & kCbIntrinsic) != 0;
  const float base = parent.PercentBase();
  r.Width.Value = static_cast<float>(double(parent.Width.Value) - (double(LeftEdges()) + RightEdges()));
  r.MaxWidth.Value = r.Width.Value;
  if (!IsOutOfFlowPosition(css.Position)) {
    r.Height.Value = static_cast<float>(double(parent.Height.Value) - (double(TopEdges()) + BottomEdges()));
  }
  if (css.Display == cssDisplayTableCell) {
    if (!css.Height.IsPredefined() && css.Height.GetUnits() != cssUnitsPercentage) {
      ResolveSizeIfSet(*this, css.Height, r.Height, parent.Height.Value);
    }
    // The document's mode is asked last: most cells have an auto height.
    if (r.Height.Kind != kSizeAuto && css.BoxSizing != cssBoxSizingBorderBox && Element && Element->GetDocument() &&
        Element->GetDocument()->QuirksMode() == qmQuirks) {
      r.Height.Value = static_cast<float>(double(r.Height.Value) - (double(TopEdges()) + BottomEdges()));
    }
  } else {
    // A flex item whose basis is set gets its main size from the flex layout.
    const TOrlixCssProperties* parentCss = Parent && Parent->Element ? &Parent->Element->GetCss() : nullptr;
    const bool flexItem = parentCss &&
                          (parentCss->Display == cssDisplayFlex || parentCss->Display == cssDisplayInlineFlex) &&
                          !css.FlexBasis.IsPredefined() && css.FlexBasis.GetValue() >= 0;
    const uint8_t direction = flexItem ? parentCss->FlexDirection : 0;
    const bool rowItem = flexItem && (direction == cssFlexDirectionRow || direction == cssFlexDirectionRowReverse);
    const bool columnItem =
        flexItem && (direction == cssFlexDirectionColumn || direction == cssFlexDirectionColumnReverse);
    if (parent.Mode & kCbFinalWidth)
      r.Width = TOrlixSizeSpec::Make(kSizeFixed, parent.Width.Value);
    else if (rowItem || (parent.Mode & kCbContentWidth) ||
             (intrinsic && !css.Width.IsPredefined() && css.Width.HasPercent()))
      r.Width = TOrlixSizeSpec::Make(kSizeAuto, 0);
    else if (intrinsic && (parent.Mode & kCbOwnWidthAuto))
      r.Width.Kind = kSizeAuto;
    else
      ResolveSizeIfSet(*this, css.Width, r.Width, base);
    if (parent.Mode & kCbFinalHeight) {
      r.Height = TOrlixSizeSpec::Make(kSizeFixed, parent.Height.Value);
    } else if (columnItem || (parent.Mode & kCbContentHeight)) {
      r.Height = TOrlixSizeSpec::Make(kSizeAuto, 0);
    } else {
      ResolveSizeUnlessPercent(*this, css.Height, r.Height, parent.Height.Value, parent.Height.Kind == kSizeAuto);
    }
    if (css.AspectRatio > 0 && !rowItem && !(parent.Mode & kCbFinalHeight) && r.Width.Kind == kSizeAuto &&
        r.Height.Kind != kSizeAuto && r.Height.Value > 0 && WidthFromRatio(*this)) {
      // A height of its own sets an auto width through the ratio, in the flow and in every measure
      // of the box alike (both in the box-sizing box's terms).
      r.Width = TOrlixSizeSpec::Make(kSizeFixed, ClampCssFloat(r.Height.Value * css.AspectRatio));
    }
    if (css.AspectRatio > 0 && r.Height.Kind == kSizeAuto && r.Width.Kind != kSizeAuto && r.Width.Value > 0) {
      r.Height = TOrlixSizeSpec::Make(kSizeFixed, ClampCssFloat(r.Width.Value / css.AspectRatio));
    }
    // A table's margins lie outside its width and height, and its paddings and borders inside
    // them as its box-sizing says (border-box unless the page says otherwise): the width's below,
    // the height's here.
    if (css.Display == cssDisplayTable) {
      if (r.Height.Kind != kSizeAuto && css.BoxSizing == cssBoxSizingBorderBox) r.Height.Value -= VertPaddingBorder();
    } else if (Element && Element->IsRoot()) {
      if (r.Width.Kind != kSizeAuto) r.Width.Value -= LeftEdges() + RightEdges();
      if (r.Height.Kind != kSizeAuto) r.Height.Value -= TopEdges() + BottomEdges();
    }
  }
  r.Width2 = r.Width;
  ResolveWidthLimits(*this, css, parent.Mode, base, r.MinWidth, r.MaxWidth);
  ResolveHeightLimits(*this, css, parent.Mode, parent.Height, r.MinHeight, r.MaxHeight);
  if (!(parent.Mode & kCbFinalWidth) && RatioSetsAutoWidth(*this))
    TransferHeightLimits(css.AspectRatio, r.MinHeight, r.MaxHeight, r.MinWidth, r.MaxWidth);
  // A content-box width holds no padding or border: Width2 is Width as copied above, and the
  // limits stand as resolved.
  if (css.BoxSizing != cssBoxSizingBorderBox) return r;
  const float b = HorzBoxSizingPart(*this);
  const float v =
      static_cast<float>(double(GetPaddings().Top) + GetBorders().Top + GetPaddings().Bottom + GetBorders().Bottom);
  if (r.Width.Kind != kSizeAuto) r.Width2.Value = r.Width.Value - b;
  if (r.MinWidth.Kind != kSizeNone) r.MinWidth.Value -= b;
  if (r.MaxWidth.Kind != kSizeNone) r.MaxWidth.Value -= b;
  if (r.MinHeight.Kind != kSizeNone) r.MinHeight.Value -= v;
  if (r.MaxHeight.Kind != kSizeNone) r.MaxHeight.Value -= v;
  return r;
}

TOrlixWidthLimits TOrlixRenderItem::CalcWidthLimits(const TOrlixContainingBlock& parent) const {
  TOrlixWidthLimits l;
  if (parent.Mode & kCbFinalWidth) return l;
  const TOrlixCssProperties& css = GetCss();
  ResolveWidthLimits(*this, css, parent.Mode, parent.PercentBase(), l.Min, l.Max);
  if (RatioSetsAutoWidth(*this)) {
    TOrlixSizeSpec minHeight = TOrlixSizeSpec::Make(kSizeNone, 0), maxHeight = minHeight;
    ResolveHeightLimits(*this, css, parent.Mode, parent.Height, minHeight, maxHeight);
    TransferHeightLimits(css.AspectRatio, minHeight, maxHeight, l.Min, l.Max);
  }
  if (css.BoxSizing == cssBoxSizingBorderBox) {
    const float b = HorzBoxSizingPart(*this);
    if (l.Min.Kind != kSizeNone) l.Min.Value -= b;
    if (l.Max.Kind != kSizeNone) l.Max.Value -= b;
  }
  return l;
}

float TOrlixRenderItem::ResolveAutoMargins(float availWidth) {
  const TOrlixCssProperties& css = GetCss();
  switch (css.Display) {
    case cssDisplayBlock:
    case cssDisplayTable:
    case cssDisplayFlex:
    case cssDisplayInlineFlex:
    case cssDisplayGrid:
    case cssDisplayInlineGrid:
    case cssDisplayFlowRoot:
      break;
    default:
      return 0;
  }
  if (css.Position == cssPositionAbsolute || css.Float != efNone) return 0;
  const uint8_t a = (Element && Element->GetParent()) ? Element->GetParent()->GetCss().TextAlign : 0;
  const bool autoL = css.Margins.Left.IsPredefined(), autoR = css.Margins.Right.IsPredefined();
  const TOrlixMargins& borders = GetBorders();
  const TOrlixMargins& paddings = GetPaddings();
  const float used =
      static_cast<float>(double(Pos.Width) + borders.Left + borders.Right + paddings.Left + paddings.Right);
  const bool legacy = a == cssTextAlignWebkitCenter || a == cssTextAlignWebkitLeft || a == cssTextAlignWebkitRight;
  if ((autoL && autoR) || legacy) {
    if (a == cssTextAlignWebkitLeft) {
      SetMargin(&TOrlixMargins::Left, 0);
      SetMargin(&TOrlixMargins::Right, std::max(0.0f, availWidth - used));
    } else if (a == cssTextAlignWebkitRight) {
      SetMargin(&TOrlixMargins::Left, std::max(0.0f, availWidth - used));
      SetMargin(&TOrlixMargins::Right, 0);
    } else if (availWidth >= used) {
      SetMargin(&TOrlixMargins::Left, (availWidth - used) * 0.5f);
      SetMargin(&TOrlixMargins::Right, availWidth - used - GetMargins().Left);
    } else {
      SetMargin(&TOrlixMargins::Left, 0);
      SetMargin(&TOrlixMargins::Right, 0);
    }
    return GetMargins().Left;
  }
  if (autoL) {
    SetMargin(&TOrlixMargins::Left, std::max(0.0f, availWidth - (used + GetMargins().Right)));
    return GetMargins().Left;
  }
  if (autoR) SetMargin(&TOrlixMargins::Right, std::max(0.0f, availWidth - (used + GetMargins().Left)));
  return 0;
}

void TOrlixRenderItem::GetRelativeOffset(const TOrlixContainingBlock& cb, float& dx, float& dy) const {
  dx = dy = 0;
  const TOrlixCssProperties& css = GetCss();
  if (css.Position != cssPositionRelative) return;
  if (!css.Offsets.Left.IsPredefined())
    dx = css.Offsets.Left.ToPx(cb.Width.Value);
  else if (!css.Offsets.Right.IsPredefined())
    dx = -css.Offsets.Right.ToPx(cb.Width.Value);
  // A percentage of a height that the content decides is no offset: such a top or bottom is auto.
  const bool heightKnown = cb.Height.Kind != kSizeAuto;
  const auto vertical = [heightKnown](const TOrlixCssLength& l) {
    return !l.IsPredefined() && (heightKnown || !l.HasPercent());
  };
  if (vertical(css.Offsets.Top))
    dy = css.Offsets.Top.ToPx(cb.Height.Value);
  else if (vertical(css.Offsets.Bottom))
    dy = -css.Offsets.Bottom.ToPx(cb.Height.Value);
}

void TOrlixRenderItem::ApplyRelativeOffset(const TOrlixContainingBlock& cb) {
  if (RelativeApplied || GetCss().Position != cssPositionRelative) return;
  float dx = 0, dy = 0;
  GetRelativeOffset(cb, dx, dy);
  Pos.X += dx;
  Pos.Y += dy;
  RelativeApplied = true;
}

namespace {

// Whether a box's margins may collapse with its children's: the box and its children lie in one
// formatting context. One with a context of its own (a flow-root, overflow clipped on either axis,
// a float, a cell, a flex or grid item...) keeps them inside, as an inline-level box does.
bool SharesContextWithChildren(const TOrlixRenderItem& box) {
  const TOrlixElement* e = box.GetElement();
  if (!e || !box.Parent || e->IsInlineLevel() || !e->IsInFlow() || e->EstablishesBlockContext()) return false;
  return !(box.Parent->GetElement() && IsFlexOrGrid(box.Parent->GetCss().Display));
}

}  // namespace

bool TOrlixRenderItem::CanCollapseTopMargin() const {
  return GetBorders().Top == 0 && GetPaddings().Top == 0 && SharesContextWithChildren(*this);
}

bool TOrlixRenderItem::CanCollapseBottomMargin() const {
  return GetBorders().Bottom == 0 && GetPaddings().Bottom == 0 && SharesContextWithChildren(*this);
}

TOrlixMarginStrut TOrlixRenderItem::CollapsedTop() const {
  const float m = GetMargins().Top;
  if (Edges && Edges->TopStrut.Value() == m) return Edges->TopStrut;
  return TOrlixMarginStrut::Of(m);
}

TOrlixMarginStrut TOrlixRenderItem::CollapsedBottom() const {
  const float m = GetMargins().Bottom;
  if (Edges && Edges->BottomStrut.Value() == m) return Edges->BottomStrut;
  return TOrlixMarginStrut::Of(m);
}

void TOrlixRenderItem::SetCollapsedTop(const TOrlixMarginStrut& s) {
  if (!Edges && s.IsZero()) return;
  EditMargins().Top = s.Value();
  Edges->TopStrut = s;
}

void TOrlixRenderItem::SetCollapsedBottom(const TOrlixMarginStrut& s) {
  if (!Edges && s.IsZero()) return;
  EditMargins().Bottom = s.Value();
  Edges->BottomStrut = s;
}

TOrlixRenderItem::TSplit TOrlixRenderItem::SplitAroundBlock() {
  TSplit split;
  for (size_t i = 0; i < Children.size(); ++i) {
    TOrlixRenderItem* c = Children[i].get();
    const TOrlixElement* e = c->Element;
    if (e && e->IsBlockLevel() && !e->IsFloated() && !IsOutOfFlowPosition(e->GetCss().Position)) {
      split.Before = CloneEmpty();
      split.After = CloneEmpty();
      split.Block = std::move(Children[i]);
      for (size_t j = 0; j < i; ++j) split.Before->AddChild(std::move(Children[j]));
      for (size_t j = i + 1; j < Children.size(); ++j) split.After->AddChild(std::move(Children[j]));
      return split;
    }
    if (!c->Children.empty() && e && e->GetCss().Display == cssDisplayInline) {
      TSplit inner = c->SplitAroundBlock();
      if (!inner.Found()) continue;
      split.Before = CloneEmpty();
      split.After = CloneEmpty();
      split.Block = std::move(inner.Block);
      for (size_t j = 0; j < i; ++j) split.Before->AddChild(std::move(Children[j]));
      split.Before->AddChild(std::move(inner.Before));
      split.After->AddChild(std::move(inner.After));
      for (size_t j = i + 1; j < Children.size(); ++j) split.After->AddChild(std::move(Children[j]));
      // The inner box is finished with: its children now live in the parts.
      Children[i].reset();
      return split;
    }
  }
  return split;
}
