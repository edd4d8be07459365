#include "ui/orlix/layout/Orlix.FlexItem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderBlock.h"
#include "ui/orlix/layout/Orlix.RenderFlex.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

// align-self / align-items indexes in "auto;normal;stretch;baseline;center;start;end;self-start;
// self-end;flex-start;flex-end".
constexpr int32_t kAlignBaseline = 3, kAlignCenter = 4, kAlignStart = 5, kAlignEnd = 6, kAlignFlexStart = 9,
                  kAlignFlexEnd = 10;

// Alignments under which an item keeps its own cross size (fitted to its content); the others
// stretch it.
constexpr uint32_t kKeepsCrossSize = 1u << kAlignBaseline | 1u << kAlignCenter | 1u << kAlignStart | 1u << kAlignEnd |
                                     1u << kAlignFlexStart | 1u << kAlignFlexEnd;
bool KeepsCrossSize(int32_t alignSelf) {
  const int32_t a = alignSelf & 0xFF;
  return a < 32 && ((kKeepsCrossSize >> a) & 1) != 0;
}

bool BorderBox(const TOrlixRenderItem& b) { return b.GetCss().BoxSizing == cssBoxSizingBorderBox; }

// Whether two edges hold the same bits (-0 and 0 may lay out differently).
bool SameEdgeBits(const TOrlixMargins& a, const TOrlixMargins& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether a block layout given a final width takes it as it is (its height may still be its own:
// an aspect ratio, a list marker picture).
bool WidthAsGiven(const TOrlixRenderItem& b) { return b.GetElement() && b.AsBlock(); }

// The content box such a block takes when laid out with final width w and height h under the mode
// (its edges as they are): what the block's layout makes of them, to the bit.
TOrlixPosition GivenSize(const TOrlixRenderItem& b, uint32_t mode, float w, float h) {
  TOrlixPosition p;
  const TOrlixMargins& pd = b.GetPaddings();
  const TOrlixMargins& bd = b.GetBorders();
  const bool borderBox = BorderBox(b);
  const float horz = borderBox ? static_cast<float>(double(pd.Left) + bd.Left + pd.Right + bd.Right) : 0;
  const float vert = borderBox ? static_cast<float>(double(pd.Top) + bd.Top + pd.Bottom + bd.Bottom) : 0;
  // A measure takes a border-box width's padding and border off as every layout does, but keeps
  // a final height as it is given.
  p.Width = std::max(w - horz, 0.0f);
  p.Height = std::max((mode & kCbMeasuring) ? h : h - vert, 0.0f);
  return p;
}

// Gives such a block the box a layout at final width w and height h under the mode, at its
// container's content corner, would give it (its edges resolved as that layout resolves them),
// without laying it or its content out.
TOrlixPosition TakeGivenSize(TOrlixRenderItem& b, uint32_t mode, float w, float h) {
  if (mode & kCbMeasuring) b.ResolveBoxEdges(0);
  const TOrlixPosition given = GivenSize(b, mode, w, h);
  b.Pos = TOrlixPosition::Make(b.LeftEdges(), b.TopEdges(), given.Width, given.Height);
  b.RelativeApplied = false;
  return given;
}

// Whether a stretch inside a trial may keep the block's last layout (the one it got for its size in
// the line) instead of laying it out again at final width w and final height h under mode: when
// they give it the content box it already has. A trial reads only the outcome's own size and
// baselines, and the layout that is not a trial lays the item out at its final size after all; a
// layout at a final height would only make the percentage heights below it definite, against a
// height that differs on every level of a nest (the content's height there, a fraction of the
// height above it elsewhere), and lay everything below out once more for each level above.
bool KeepsLayoutInTrial(const TOrlixRenderItem& b, uint32_t mode, float w, float h) {
  if (!TOrlixLayoutMemo::InTrial() || !SizedAsGiven(b)) return false;
  const TOrlixPosition given = GivenSize(b, mode, w, h);
  if (given.Width != b.Pos.Width || given.Height != b.Pos.Height) return false;
  TOrlixLayoutMemo::KeptInTrial();
  return true;
}

// A stretched width w (as a final width in cb takes it) within the item's width limits: the line's
// cross size is its width only as far as they allow.
float WithinWidthLimits(const TOrlixRenderItem& b, const TOrlixContainingBlock& cb, float w) {
  // The limits CalcContainingBlock gives are those of the content box.
  const float part = BorderBox(b) ? b.HorzPaddingBorder() : 0;
  const float content = w - part;
  const float limited = WidthWithinLimits(b.CalcWidthLimits(cb), content);
  return limited == content ? w : limited + part;
}

// The final width (as a final width in cb takes it) that lays a block with a set width out at the
// content width it has now, which its layout in cb resolved, to the bit: the width it resolves in
// cb where no limit clamped it, otherwise its content width with the padding and border a
// border-box width holds, nudged until taking them off again gives that content width. Every
// layout of a fitted column item is then at the width the first one resolved (its percentages
// against the container, not against the line), so that the boxes below are laid out at one
// width, not at one more for every level of a nest.
float FinalWidthKeeping(const TOrlixRenderItem& b, const TOrlixContainingBlock& cb) {
  const TOrlixContainingBlock own = b.CalcContainingBlock(cb);
  const float content = b.Pos.Width;
  // (Edges wider than the width leave it no room, not less.)
  const bool asResolved = own.Width2.Value == content || (content == 0 && own.Width2.Value < 0);
  if (own.Width.Kind != kSizeAuto && asResolved) return own.Width.Value;
  if (!BorderBox(b)) return content;
  const float part = static_cast<float>(double(b.GetPaddings().Left) + b.GetBorders().Left + b.GetPaddings().Right +
                                        b.GetBorders().Right);
  float w = content + part;
  for (int i = 0; i < 4 && w - part != content; ++i)
    w = std::nextafter(
        w, w - part < content ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
  return w;
}

// Whether a column item that keeps the width its content asks for takes it from its content's
// measures: a box that shrinks to fit by them, or a column flex container with an auto width
// (its measures are its widest item's).
bool FitsByItsMeasures(const TOrlixRenderItem& b) {
  if (ShrinksByMeasure(b)) return true;
  const TOrlixCssProperties& css = b.GetCss();
  return b.GetElement() && b.AsBlock() && css.Display == cssDisplayFlex && css.FlexDirection > 1 &&
         css.Width.IsPredefined() && css.Width.GetPredef() == 0;
}

bool IsAutoKeyword(const TOrlixCssLength& l) { return l.IsPredefined() && l.GetPredef() == 0; }

// A max-content width wider than a layout's width by less than this still fits in it on one line
// (widths made of percentages need not add up to the last bit).
constexpr float kWrapSlack = 0.01f;

// The max-content width of the item's content box in the container's block cb; its edges stay as
// its layout in cb resolves them.
float MaxContentWidthIn(TOrlixRenderItem& b, const TOrlixContainingBlock& cb) {
  const float widest = MeasureMaxContentWidth(b, cb);
  b.ResolveBoxEdges(cb.Width2.Value);
  return widest;
}

// The height a row item's measures take (its box-sizing box's, as a final height gives it), or -1
// for none. In a container of one line that may not wrap and whose height is definite, a stretched
// item's height is the line's before its width is known, and the content's widths may depend on it
// (a ratio, a column that wraps at a percentage height): the item is measured at that height. Where
// no box below turns a height into a width the measures are the same without it.
float StretchedHeightForMeasures(const TOrlixFlexItem& item, const TOrlixContainingBlock& offered) {
  const TOrlixRenderItem& b = *item.Item;
  const TOrlixCssProperties& css = b.GetCss();
  const TOrlixRenderItem* box = b.Parent;
  if (!box || box->GetCss().FlexWrap != 0 || offered.Height.Kind == kSizeAuto) return -1;
  if (offered.MinHeight.Kind != kSizeNone || offered.MaxHeight.Kind != kSizeNone) return -1;
  if (item.AutoCrossStart || item.AutoCrossEnd || KeepsCrossSize(item.AlignSelf)) return -1;
  if (!css.Height.IsPredefined() || !css.MinHeight.IsPredefined() || !css.MaxHeight.IsPredefined()) return -1;
  if (!b.AsBlock() || !TOrlixLayoutMemo::WidthReadsHeight(const_cast<TOrlixRenderItem&>(b))) {
    return -1;
  }
  const float line = offered.Height.Value - (BorderBox(*box) ? box->VertPaddingBorder() : 0);
  return std::max(line - b.VertEdges() + (BorderBox(b) ? b.VertPaddingBorder() : 0), 0.0f);
}

// Flex-basis keywords: "auto;content;fit-content;min-content;max-content".
constexpr int32_t kBasisAuto = 0, kBasisMinContent = 3, kBasisMaxContent = 4;

}  // namespace

int32_t FlexFactorThousandths(float factor, int32_t negativeFallback) {
  // The factors nearly every item has, without the rounding below (which gives the same).
  if (factor == 0) return 0;
  if (factor == 1) return 1000;
  if (std::isnan(factor)) return negativeFallback;
  const double scaled = std::nearbyint(static_cast<double>(factor) * 1000.0);
  if (scaled < 0) return negativeFallback;
  // A factor this large already takes all the free space; the cap keeps the sums in range.
  constexpr double kMax = 1e9;
  return static_cast<int32_t>(scaled > kMax ? kMax : scaled);
}

void TOrlixFlexItem::SetFactors(float grow, float shrink, float mainEdges) {
  Grow = FlexFactorThousandths(grow, 0);
  Shrink = FlexFactorThousandths(shrink, 1000);
  ScaledShrink = (BaseSize - mainEdges) * static_cast<float>(Shrink);
}

void TOrlixFlexItem::SetHypotheticalSize() {
  if (MinSize <= BaseSize) {
    MainSize = (MaxSize.IsNone() || BaseSize <= MaxSize.GetValue()) ? BaseSize : MaxSize.GetValue();
  } else {
    MainSize = MinSize;
  }
  Frozen = false;
}

bool FlexItemBefore(const TOrlixFlexItem* a, const TOrlixFlexItem* b) {
  if (a->Order != b->Order) return a->Order < b->Order;
  return a->Index < b->Index;
}

float TOrlixFlexLine::GapTotal() const {
  if (Gap <= 0 || Items.size() < 2) return 0;
  return Gap * static_cast<float>(Items.size() - 1);
}

float TOrlixFlexLine::FreeSpace(float available) const {
  float used = 0;
  for (const auto& it : Items) used += it->Frozen ? it->MainSize : it->BaseSize;
  return available - used;
}

bool TOrlixFlexLine::Shrinks(float available) const {
  float hypothetical = 0;
  for (const auto& it : Items) hypothetical += it->MainSize;
  return available <= hypothetical;
}

void TOrlixFlexLine::ResolveFlexibleLengths(float available) {
  if (Shrinks(available)) {
    ResolveShrink(available);
  } else {
    ResolveGrow(available);
  }
}

void TOrlixFlexLine::ResolveGrow(float available) {
  bool allFrozen = true;
  for (auto& it : Items) {
    it->Frozen = it->Grow == 0 || it->MainSize < it->BaseSize;
    it->Violation = it->Frozen ? 1 : 0;
    allFrozen = allFrozen && it->Frozen;
  }
  if (allFrozen) return;
  const float initialFree = FreeSpace(available);
  // Every round freezes at least one item, so the loop ends after as many rounds as items.
  for (size_t round = 0; round <= Items.size(); ++round) {
    int64_t sumGrow = 0;
    for (const auto& it : Items) sumGrow += it->Frozen ? 0 : it->Grow;
    float remaining = FreeSpace(available);
    const float partial = initialFree * static_cast<float>(sumGrow) / 1000.0f;
    if (sumGrow < 1000 && partial < remaining) remaining = partial;
    if (remaining != 0 && sumGrow > 0) {
      for (auto& it : Items) {
        if (!it->Frozen)
          it->MainSize = it->BaseSize + remaining * static_cast<float>(it->Grow) / static_cast<float>(sumGrow);
      }
    }
    if (FixViolations()) return;
  }
}

void TOrlixFlexLine::ResolveShrink(float available) {
  bool allFrozen = true;
  for (auto& it : Items) {
    it->Frozen = it->Shrink == 0 || it->BaseSize < it->MainSize;
    it->Violation = it->Frozen ? 1 : 0;
    allFrozen = allFrozen && it->Frozen;
  }
  if (allFrozen) return;
  const float initialFree = FreeSpace(available);
  for (size_t round = 0; round <= Items.size(); ++round) {
    int64_t sumShrink = 0;
    float sumScaled = 0;
    for (const auto& it : Items) {
      if (it->Frozen) continue;
      sumShrink += it->Shrink;
      sumScaled += it->ScaledShrink;
    }
    float remaining = FreeSpace(available);
    const float partial = initialFree * static_cast<float>(sumShrink) / 1000.0f;
    if (sumShrink < 1000 && remaining < partial) remaining = partial;
    if (remaining != 0 && sumScaled != 0) {
      for (auto& it : Items) {
        if (!it->Frozen) it->MainSize = it->BaseSize + remaining * it->ScaledShrink / sumScaled;
      }
    }
    if (FixViolations()) return;
  }
}

bool TOrlixFlexLine::FixViolations() {
  float total = 0;
  for (auto& it : Items) {
    if (it->Frozen) continue;
    const float old = it->MainSize;
    if (it->MainSize < it->MinSize) {
      it->MainSize = it->MinSize;
      it->Violation = 2;
    } else if (!it->MaxSize.IsNone() && it->MainSize > it->MaxSize.GetValue()) {
      it->MainSize = it->MaxSize.GetValue();
      it->Violation = 3;
    }
    total += it->MainSize - old;
  }
  if (total == 0) {
    for (auto& it : Items) it->Frozen = true;
    return true;
  }
  const uint8_t kind = total > 0 ? 2 : 3;
  bool leftOver = false;
  for (auto& it : Items) {
    if (it->Frozen) continue;
    if (it->Violation == kind) {
      it->Frozen = true;
    } else {
      it->Violation = 0;
      leftOver = true;
    }
  }
  return !leftOver;
}

TOrlixJustifySpacing FlexJustifySpacing(int32_t justify, int32_t items, float free, bool reverse, bool isRow) {
  if (justify == cssJustifyContentSpaceBetween && (items <= 1 || free < 0)) justify = cssJustifyContentFlexStart;
  if ((justify == cssJustifyContentSpaceAround || justify == cssJustifyContentSpaceEvenly) &&
      (items <= 1 || free < 0)) {
    justify = cssJustifyContentCenter;
  }
  if (!isRow && (justify == cssJustifyContentLeft || justify == cssJustifyContentRight))
    justify = cssJustifyContentStart;
  TOrlixJustifySpacing s;
  const auto n = static_cast<float>(items);
  switch (justify) {
    case cssJustifyContentFlexEnd:
      s.Start = reverse ? 0 : free;
      break;
    case cssJustifyContentCenter:
      s.Start = free * 0.5f;
      break;
    case cssJustifyContentSpaceBetween:
      s.Between = free / (n - 1);
      s.Remainder = free - s.Between * (n - 1);
      break;
    case cssJustifyContentSpaceAround:
      s.Before = free / (2 * n);
      s.Between = s.Before;
      s.Remainder = free - s.Before * n * 2;
      break;
    case cssJustifyContentSpaceEvenly:
      s.Before = free / (n + 1);
      s.Remainder = free - s.Before * (n + 1);
      break;
    case cssJustifyContentStart:
    case cssJustifyContentLeft:
      break;
    case cssJustifyContentEnd:
    case cssJustifyContentRight:
      s.Start = free;
      break;
    default:  // normal, flex-start, stretch
      s.Start = reverse ? free : 0;
      break;
  }
  return s;
}

TOrlixJustifySpacing TOrlixFlexLine::SpaceMain(int32_t justify, bool isRow, float m) {
  MainSum = 0;
  AutoMarginStartCount = AutoMarginEndCount = 0;
  for (const auto& it : Items) {
    MainSum += it->MainSize;
    if (!it->AutoMarginStart.IsNone()) ++AutoMarginStartCount;
    if (!it->AutoMarginEnd.IsNone()) ++AutoMarginEndCount;
  }
  float free = m - MainSum - GapTotal();
  const int32_t autoMargins = AutoMarginStartCount + AutoMarginEndCount;
  if (free > 0 && autoMargins > 0) {
    const float share = free / static_cast<float>(autoMargins);
    for (auto& it : Items) {
      if (!it->AutoMarginStart.IsNone()) {
        it->AutoMarginStart.SetValue(share);
        it->MainSize += share;
      }
      if (!it->AutoMarginEnd.IsNone()) {
        it->AutoMarginEnd.SetValue(share);
        it->MainSize += share;
      }
    }
    MainSum += free;
    free = m - MainSum - GapTotal();
  }
  return FlexJustifySpacing(justify, static_cast<int32_t>(Items.size()), free, Reverse, isRow);
}

// ---- items on boxes ----

void TOrlixFlexItem::Init(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, int32_t alignItems) {
  const TOrlixCssProperties& css = Item->GetCss();
  Grow = FlexFactorThousandths(css.FlexGrow, 0);
  Shrink = FlexFactorThousandths(css.FlexShrink, 1000);
  Item->ResolveBoxEdges(cb.Width2.Value);
  Order = css.Order;
  AlignSelf = css.AlignSelf != 0 ? css.AlignSelf : alignItems;
  // A column's item whose width names a keyword (fit-content, min-content, max-content) has no
  // auto cross size to stretch: it keeps its width at the start of its line.
  const bool column = Item->Parent && Item->Parent->GetCss().FlexDirection > 1;
  if (column && css.Width.IsPredefined() && !IsAutoKeyword(css.Width) && !KeepsCrossSize(AlignSelf))
    AlignSelf = (AlignSelf & ~0xFF) | kAlignFlexStart;
  InitSizes(cb, fc);
  SetHypotheticalSize();
}

float TOrlixFlexItemRow::MainEdges() const {
  const TOrlixRenderItem& b = *Item;
  return b.GetMargins().Left + b.GetMargins().Right + (BorderBox(b) ? 0 : b.HorzPaddingBorder());
}

float TOrlixFlexItemColumn::MainEdges() const {
  const TOrlixRenderItem& b = *Item;
  return b.GetMargins().Top + b.GetMargins().Bottom + (BorderBox(b) ? 0 : b.VertPaddingBorder());
}

void TOrlixFlexItemRow::InitSizes(const TOrlixContainingBlock& offered, TOrlixFormattingContext* fc) {
  const TOrlixContainingBlock cb = ItemBlockWithOpenHeight(*Item, offered);
  const TOrlixCssProperties& css = Item->GetCss();
  const float w2 = cb.Width2.Value;
  const float se = MainEdges();
  // The item's edges as Init resolved them against the container's width: the measures below
  // resolve percentages against 0 and leave them so, while the item's outer sizes and its layout at
  // its main size take the resolved ones. A measure of the container keeps the measures' edges.
  const bool measuring = (cb.Mode & kCbMeasuring) != 0;
  const float resolved = Item->HorzEdges();
  auto edges = [&] { return measuring ? Item->HorzEdges() : resolved; };
  if (IsAutoKeyword(css.Margins.Left)) AutoMarginStart.SetValue(0);
  if (IsAutoKeyword(css.Margins.Right)) AutoMarginEnd.SetValue(0);
  AutoCrossStart = IsAutoKeyword(css.Margins.Top);
  AutoCrossEnd = IsAutoKeyword(css.Margins.Bottom);
  const float stretched = StretchedHeightForMeasures(*this, offered);
  auto atStretched = [&](uint32_t mode, float w) {
    if (stretched < 0) return cb.WithWidth(mode, w);
    TOrlixContainingBlock at = cb.WithWidthHeight(mode | kCbFinalHeight, w, stretched);
    at.Height.Kind = kSizeFixed;
    return at;
  };
  // An item sized by its content's measures is measured once (the measures do not depend on the
  // container's width, so the memo answers them wherever the container stands) and laid out only at
  // its main size: a layout of it at each width the container tried would lay the boxes below it
  // out a few more times with every level of a nest.
  const bool byMeasures = ShrinksByMeasure(*Item);
  // The narrowest layout of the content: no room for it, and a specified width does not count
  // (the content decides how narrow the item can get).
  bool measured = false;
  float narrowest = 0;
  auto measureNarrowest = [&] {
    if (!measured) {
      narrowest = Item->LayoutAt(atStretched(kCbMeasuring | kCbContentWidth, Item->HorzEdges()), fc, false, 0, 0);
    }
    measured = true;
    return narrowest;
  };
  // A measure of the container's min-content or max-content width takes a percentage of its width
  // as auto (a limit as none): the measure is what resolves it.
  const bool intrinsic = (cb.Mode & kCbIntrinsic) != 0;
  auto given = [&](const TOrlixCssLength& l) { return !l.IsPredefined() && !(intrinsic && l.HasPercent()); };
  const bool widthGiven = given(css.Width);
  const bool minAuto = !given(css.MinWidth);
  if (!minAuto) {
    MinSize = css.MinWidth.ToPx(w2) + se;
  } else if (byMeasures) {
    // Automatic minimum: the content's min-content width (whatever width keyword the item names),
    // but never more than a specified width.
    const uint32_t own = css.Width.IsPredefined() && !IsAutoKeyword(css.Width) ? kCbOwnWidthAuto : 0;
    MinSize = MeasureContentWidths(*Item, atStretched(kCbMeasuring, w2), own).Min + edges();
    if (widthGiven) MinSize = std::min(MinSize, css.Width.ToPx(w2) + se);
  } else {
    measureNarrowest();
    MinSize = Item->GetContentWidth() + edges();
    if (widthGiven) MinSize = std::min(MinSize, css.Width.ToPx(w2) + se);
  }
  if (given(css.MaxWidth)) MaxSize.SetValue(css.MaxWidth.ToPx(w2) + se);
  if (minAuto && !MaxSize.IsNone()) MinSize = std::min(MinSize, MaxSize.GetValue());
  const TOrlixCssLength& basis = css.FlexBasis;
  int32_t keyword = basis.IsPredefined() ? basis.GetPredef() : -1;
  if (keyword < 0 && (basis.GetValue() < 0 || !given(basis))) keyword = kBasisAuto;
  if (keyword < 0) {
    BaseSize = basis.ToPx(w2) + se;
  } else if (keyword == kBasisAuto && widthGiven) {
    BaseSize = css.Width.ToPx(w2) + se;
  } else if ((keyword == kBasisAuto || keyword == kBasisMaxContent) && byMeasures) {
    // From the content's measures, whose inputs are the same wherever the container stands, so that
    // the memo answers them after the first: a measure of the item at the width the container's
    // layout offers differs on every path through the layouts above it, and nothing below repeats.
    const float content = ShrunkContentWidth(*Item, atStretched(kCbMeasuring, w2), w2);
    BaseSize = content + edges();
  } else if (keyword == kBasisAuto || keyword == kBasisMaxContent) {
    Item->LayoutAt(atStretched(kCbMeasuring, w2), fc, false, 0, 0);
    BaseSize = Item->Pos.Width + edges();
  } else {
    BaseSize = measureNarrowest();  // content, fit-content and min-content
    BaseSize += edges() - Item->HorzEdges();
  }
  if (!measuring) Item->ResolveBoxEdges(w2);
  ScaledShrink = (BaseSize - se) * static_cast<float>(Shrink);
}

TOrlixContainingBlock TOrlixFlexItem::AsItComes(const TOrlixContainingBlock& cb) const { return AsTrial(cb); }

float TOrlixFlexItem::LayoutAsItComes(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, uint32_t extra) {
  TOrlixContainingBlock at = AsItComes(cb);
  at.Mode |= extra;
  return Item->LayoutAt(at, fc, false, 0, 0);
}

float TOrlixFlexItemColumn::LayoutAsItComes(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                            uint32_t extra) {
  if (LaidOutAsItComes && AsItComesExtra == extra) return AsItComesValue;
  // Without a memo every layout is made in full: the boxes that the memo's answers, and this one,
  // are checked against.
  if (TOrlixLayoutMemo::Serial() == 0) return TOrlixFlexItem::LayoutAsItComes(cb, fc, extra);
  const TOrlixBoxEdges& was = Item->GetEdges();
  const TOrlixMargins margins = was.Margins, paddings = was.Paddings, borders = was.Borders;
  AsItComesValue = TOrlixFlexItem::LayoutAsItComes(cb, fc, extra);
  // (The layout may have given the box edges of its own: they are looked up again.)
  const TOrlixBoxEdges& now = Item->GetEdges();
  // A box that keeps to itself reads nothing of the formatting context and leaves nothing in it.
  LaidOutAsItComes = SameEdgeBits(now.Margins, margins) && SameEdgeBits(now.Paddings, paddings) &&
                     SameEdgeBits(now.Borders, borders) && TOrlixLayoutMemo::KeepsToItselfAsNoted(*Item);
  AsItComesExtra = extra;
  return AsItComesValue;
}

TOrlixContainingBlock TOrlixFlexItemColumn::AsItComes(const TOrlixContainingBlock& cb) const {
  return AsTrial(FitsByMeasure ? AtContentWidth(*Item, cb, FitWidth) : cb);
}

float TOrlixFlexItemColumn::FittedWidth(const TOrlixContainingBlock& cb) const {
  if (FitsByMeasure) return FitWidth + (BorderBox(*Item) ? Item->HorzPaddingBorder() : 0);
  if (Item->GetCss().Width.IsPredefined() || !WidthAsGiven(*Item)) return -1;
  return FinalWidthKeeping(*Item, cb);
}

void TOrlixFlexItemColumn::InitSizes(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  const TOrlixCssProperties& css = Item->GetCss();
  const float h = cb.Height.Value;
  const bool autoHeight = cb.Height.Kind == kSizeAuto;
  const float se = MainEdges();
  if (IsAutoKeyword(css.Margins.Top)) AutoMarginStart.SetValue(0);
  if (IsAutoKeyword(css.Margins.Bottom)) AutoMarginEnd.SetValue(0);
  AutoCrossStart = IsAutoKeyword(css.Margins.Left);
  AutoCrossEnd = IsAutoKeyword(css.Margins.Right);
  // An item that is not stretched takes the width its content asks for, from its content's
  // measures (whose inputs are the same wherever the container stands, so that the memo answers
  // them after the first), and every layout of it is at that width: a layout at the container's
  // width to learn it would lay everything below out at one more width on every level of a nest.
  FitsByMeasure = !StretchedWhenPlaced() && FitsByItsMeasures(*Item);
  // Nothing reads the item's box between its measures and its next layout in this layout of the
  // container: that layout is below (ContentHeightMinimum, the base size's), or its line's
  // (LayoutItems lays an item that keeps its measured width out at its size, or gives it the box
  // that layout would, and leaves out the layout as it comes), while the records read only its
  // style and the edges resolved anew here. So the measures kept for the same inputs answer
  // without the two layouts (and the marks) of the memo's answers, which the tree's every layout
  // of every container would make for each of its items.
  if (FitsByMeasure) FitWidth = ShrunkContentWidthBeforeLayout(*Item, cb, cb.Width2.Value);
  const bool minAuto = css.MinHeight.IsPredefined();
  const bool definiteHeight = !css.Height.IsPredefined() && !(css.Height.HasPercent() && autoHeight);
  const TOrlixCssLength& basis = css.FlexBasis;
  const bool basisGiven = !basis.IsPredefined() && basis.GetValue() >= 0;
  const int32_t keyword = basisGiven || !basis.IsPredefined() ? kBasisAuto : basis.GetPredef();
  // The base size is the set height (below), and the automatic minimum is never above it.
  const bool baseIsSetHeight = !basisGiven && keyword == kBasisAuto && definiteHeight;
  MinimumDeferred = false;
  if (!minAuto) {
    // A percentage of a height the content decides is 0.
    MinSize = (css.MinHeight.HasPercent() && autoHeight ? 0 : css.MinHeight.ToPx(h)) + se;
  } else if (baseIsSetHeight) {
    // The hypothetical size is then the base size whatever the content's height, and only a line
    // that shrinks reads the minimum: a layout of the item at its content's height on every layout
    // of its container would lay the boxes below out at one more height (their percentages of
    // that content height), one more for every level of a nest.
    MinSize = css.Height.ToPx(h) + se;
    MinimumDeferred = true;
  } else {
    MinSize = ContentHeightMinimum(cb, fc);
    if (definiteHeight) MinSize = std::min(MinSize, css.Height.ToPx(h) + se);
  }
  if (!css.MaxHeight.IsPredefined() && !(css.MaxHeight.HasPercent() && autoHeight)) {
    MaxSize.SetValue(css.MaxHeight.ToPx(h) + se);
  }
  if (minAuto && !MaxSize.IsNone()) MinSize = std::min(MinSize, MaxSize.GetValue());
  auto fitContent = [&] {
    LayoutAsItComes(cb, fc, 0);
    return Item->Pos.Height + Item->VertEdges();
  };
  if (!basis.IsPredefined() && basis.GetValue() >= 0) {
    if (autoHeight && (basis.HasPercent() || basis.GetValue() == 0)) {
      BaseSize = fitContent();
    } else if (basis.HasPercent()) {
      BaseSize = basis.ToPx(h) + se;
    } else {
      BaseSize = std::nearbyint(basis.GetValue()) + se;
    }
  } else {
    if (baseIsSetHeight) {
      SetHeight = css.Height.ToPx(h);
      BaseSize = SetHeight + se;
    } else if (keyword == kBasisMinContent) {
      BaseSize = MinSize;
    } else {
      BaseSize = fitContent();
    }
  }
  ScaledShrink = (BaseSize - se) * static_cast<float>(Shrink);
}

float TOrlixFlexItemColumn::ContentHeightMinimum(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  // Automatic minimum: the content's height at the item's width, but never more than a specified
  // height. The layout is the one the item gets as it comes (the one its base size and its line
  // take too), so that the memo answers it: a measure at the container's width with the edges
  // resolved against 0 would lay everything below out at one more width for every container
  // above it.
  LayoutAsItComes(cb, fc, Item->GetCss().Height.IsPredefined() ? 0 : kCbContentHeight);
  return Item->Pos.Height + Item->VertEdges();
}

void TOrlixFlexItemColumn::MeasureDeferredMinimum(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  if (!MinimumDeferred) return;
  MinimumDeferred = false;
  // MinSize holds the bound the measure is taken within (the set height, the maximum).
  MinSize = std::min(ContentHeightMinimum(cb, fc), MinSize);
}

float TOrlixFlexItemColumn::FinalHeight(float fallback) const {
  return SetHeight >= 0 && MainSize == BaseSize ? SetHeight : fallback;
}

void TOrlixFlexItemRow::ApplyMainAutoMargins() {
  if (!AutoMarginStart.IsNone()) {
    Item->Pos.X += AutoMarginStart.GetValue() - Item->GetMargins().Left;
    Item->SetMargin(&TOrlixMargins::Left, AutoMarginStart.GetValue());
  }
  if (!AutoMarginEnd.IsNone()) Item->SetMargin(&TOrlixMargins::Right, AutoMarginEnd.GetValue());
}

void TOrlixFlexItemColumn::ApplyMainAutoMargins() {
  if (!AutoMarginStart.IsNone()) {
    Item->Pos.Y += AutoMarginStart.GetValue() - Item->GetMargins().Top;
    Item->SetMargin(&TOrlixMargins::Top, AutoMarginStart.GetValue());
  }
  if (!AutoMarginEnd.IsNone()) Item->SetMargin(&TOrlixMargins::Bottom, AutoMarginEnd.GetValue());
}

bool TOrlixFlexItemRow::ApplyCrossAutoMargins(float crossStart, float crossSize) {
  if (!AutoCrossStart && !AutoCrossEnd) return false;
  const int sides = (AutoCrossStart ? 1 : 0) + (AutoCrossEnd ? 1 : 0);
  const float share = std::max(0.0f, (crossSize - GetOuterCrossSize()) / static_cast<float>(sides));
  if (AutoCrossStart) Item->SetMargin(&TOrlixMargins::Top, share);
  if (AutoCrossEnd) Item->SetMargin(&TOrlixMargins::Bottom, share);
  Item->Pos.Y = crossStart + Item->TopEdges();
  return true;
}

bool TOrlixFlexItemColumn::ApplyCrossAutoMargins(float crossStart, float crossSize) {
  if (!AutoCrossStart && !AutoCrossEnd) return false;
  const int sides = (AutoCrossStart ? 1 : 0) + (AutoCrossEnd ? 1 : 0);
  const float share = std::max(0.0f, (crossSize - GetOuterCrossSize()) / static_cast<float>(sides));
  if (AutoCrossStart) Item->SetMargin(&TOrlixMargins::Left, share);
  if (AutoCrossEnd) Item->SetMargin(&TOrlixMargins::Right, share);
  Item->Pos.X = crossStart + Item->LeftEdges();
  return true;
}

void TOrlixFlexItemRow::SetMainPos(float p) { Item->Pos.X = p + Item->LeftEdges(); }
void TOrlixFlexItemRow::SetCrossPos(float p) { Item->Pos.Y = p + Item->TopEdges(); }
float TOrlixFlexItemRow::GetOuterMainSize() const { return Item->Pos.Width + Item->HorzEdges(); }
float TOrlixFlexItemRow::GetOuterCrossSize() const { return Item->Pos.Height + Item->VertEdges(); }
void TOrlixFlexItemColumn::SetMainPos(float p) { Item->Pos.Y = p + Item->TopEdges(); }
void TOrlixFlexItemColumn::SetCrossPos(float p) { Item->Pos.X = p + Item->LeftEdges(); }
float TOrlixFlexItemColumn::GetOuterMainSize() const { return Item->Pos.Height + Item->VertEdges(); }
float TOrlixFlexItemColumn::GetOuterCrossSize() const { return Item->Pos.Width + Item->HorzEdges(); }

void TOrlixFlexItemRow::Stretch(TOrlixFlexLine& line, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  SetCrossPos(line.CrossStart);
  TOrlixRenderItem& b = *Item;
  if (b.GetCss().Height.IsPredefined()) {
    const float w = (LineWidth >= 0 ? LineWidth : b.Pos.Width) + (BorderBox(b) ? b.HorzPaddingBorder() : 0);
    const float h = line.CrossSize - b.VertEdges() + (BorderBox(b) ? b.VertPaddingBorder() : 0);
    // The trial layout of the line (LayoutItems) was the item's last one.
    if (!KeepsLayoutInTrial(b, cb.Mode, w, h))
      b.LayoutAt(ItemBlockWithOpenHeight(b, cb).WithWidthHeight(kCbFinalWidth | kCbFinalHeight, w, h), fc, false,
                 b.Pos.X - b.LeftEdges(), b.Pos.Y - b.TopEdges());
  }
  ApplyMainAutoMargins();
}

void TOrlixFlexItemColumn::Stretch(TOrlixFlexLine& line, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
  TOrlixRenderItem& b = *Item;
  // An item with a set width is not stretched: it keeps the width its layout as it came resolved
  // (percentages against the container, not against the line), to the bit.
  const float fitted = FittedWidth(cb);
  uint32_t mode = b.GetCss().Width.IsPredefined() || fitted >= 0 ? (kCbFinalWidth | kCbFinalHeight) : kCbFinalHeight;
  // The content width as a block in cb takes it (the edges off in double), so that a line as wide
  // as the container gives the width the item had as it came, to the bit, and the layouts below
  // repeat those of that one.
  float w = BorderBox(b) ? line.CrossSize - b.HorzEdges() + b.HorzPaddingBorder()
                         : static_cast<float>(double(line.CrossSize) - (double(b.LeftEdges()) + b.RightEdges()));
  if (fitted >= 0)
    w = fitted;
  else if (mode == kCbFinalHeight)
    w = cb.Width.Value;
  else if (!(cb.Mode & kCbMeasuring))
    w = WithinWidthLimits(b, cb, w);
  const float h = FinalHeight(MainSize - b.VertEdges() + (BorderBox(b) ? b.VertPaddingBorder() : 0));
  // The layout as it came (InitSizes) was the last one of a block whose line did not lay it out.
  if (KeepsLayoutInTrial(b, cb.Mode, w, h))
    SetCrossPos(line.CrossStart);
  else
    b.LayoutAt(cb.WithWidthHeight(mode, w, h), fc, false, line.CrossStart, b.Pos.Y - b.TopEdges());
  ApplyMainAutoMargins();
}

void TOrlixFlexItemRow::AlignBaseline(TOrlixFlexLine& line, const TOrlixContainingBlock&, TOrlixFormattingContext*) {
  SetCrossPos(line.CrossStart + line.FirstBaseline.OffsetFromTop(line.CrossSize) - Item->GetFirstBaseline());
}

void TOrlixFlexItemColumn::AlignBaseline(TOrlixFlexLine& line, const TOrlixContainingBlock&, TOrlixFormattingContext*) {
  SetCrossPos(line.WrapReverse ? line.CrossStart + line.CrossSize - GetOuterCrossSize() : line.CrossStart);
}

// Placing lays the item out again unless auto cross margins place it (PlaceOne): a stretched row
// item whose height is auto (Stretch), a column item always when stretched and when fitted if its
// width is set (FitCrossSize).
bool TOrlixFlexItemRow::LaidOutWhenPlaced() const {
  if (AutoCrossStart || AutoCrossEnd || KeepsCrossSize(AlignSelf)) return false;
  return Item->GetCss().Height.IsPredefined();
}

bool TOrlixFlexItemColumn::LaidOutWhenPlaced() const {
  if (AutoCrossStart || AutoCrossEnd) return false;
  return !KeepsCrossSize(AlignSelf) || !Item->GetCss().Width.IsPredefined();
}

bool TOrlixFlexItemColumn::StretchedWhenPlaced() const {
  return !AutoCrossStart && !AutoCrossEnd && !KeepsCrossSize(AlignSelf);
}

void TOrlixFlexItemColumn::FitCrossSize(TOrlixFlexLine& line, const TOrlixContainingBlock& cb,
                                        TOrlixFormattingContext* fc) {
  TOrlixRenderItem& b = *Item;
  if (b.GetCss().Width.IsPredefined()) return;
  const float h = FinalHeight(MainSize - b.VertEdges() + (BorderBox(b) ? b.VertPaddingBorder() : 0));
  // The width the line's layout gave it (percentages resolve against the container, not the line).
  const float fitted = FittedWidth(cb);
  if (fitted >= 0) {
    b.LayoutAt(cb.WithWidthHeight(kCbFinalWidth | kCbFinalHeight, fitted, h), fc, false, b.Pos.X - b.LeftEdges(),
               b.Pos.Y - b.TopEdges());
    return;
  }
  b.LayoutAt(cb.WithWidthHeight(kCbFinalHeight, cb.Width.Value, h), fc, false, b.Pos.X - b.LeftEdges(),
             b.Pos.Y - b.TopEdges());
}

// ---- lines on boxes ----

bool TOrlixFlexLine::MayLeaveOutFinalLayout(const TOrlixFlexItem& item, const TOrlixContainingBlock& at) const {
  // Auto margins are given their share after the layout, which the layout made at the end would not.
  if (!item.AutoMarginStart.IsNone() || !item.AutoMarginEnd.IsNone() || item.AutoCrossStart || item.AutoCrossEnd)
    return false;
  // The container's baseline is its first line's first item's (after the reversals): that item's
  // layout is read. The first line holds the first item in order; an item with an order of its
  // own may be it, and the line a wrap-reverse puts first is not known here.
  if (WrapReverse) return false;
  bool mayBeFirst = false;
  for (const auto& it : Items) mayBeFirst = mayBeFirst || it->Index == 0 || it->Order != 0;
  if (mayBeFirst && &item == (Reverse ? Items.back() : Items.front())) return false;
  // A layout whose own box reads and leaves nothing outside the subtree: the memo may make it
  // where the item stands, once the outermost layout ends, unless a later layout of the container
  // lays the item out (LaidOutSized).
  return TOrlixLayoutMemo::KeepsToItself(*item.Item) && TOrlixLayoutMemo::MayLeaveOutSized(*item.Item, at);
}

void TOrlixFlexLine::LayoutItems(bool skip, bool isRow, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                 float m) {
  if (!skip) {
    const float available = m - GapTotal();
    // An item's deferred minimum changes no hypothetical size, so the line shrinks or not as before.
    if (Shrinks(available)) {
      for (auto& it : Items) {
        if (it->Shrink != 0) it->MeasureDeferredMinimum(cb, fc);
      }
    }
    ResolveFlexibleLengths(available);
  }
  CrossSize = 0;
  MainSum = 0;
  FirstBaseline.Clear();
  LastBaseline.Clear();
  bool hasLimit = false;
  float limit = 0;
  if (isRow) {
    if (cb.Height.Kind != kSizeAuto) {
      limit = cb.Height.Value;
      hasLimit = true;
    }
    if (cb.MaxHeight.Kind != kSizeNone) {
      limit = hasLimit ? std::min(limit, cb.MaxHeight.Value) : cb.MaxHeight.Value;
      hasLimit = true;
    }
    if (hasLimit && cb.MinHeight.Kind != kSizeNone) limit = std::max(limit, cb.MinHeight.Value);
    float tallest = 0, top = 0, bottom = 0;
    bool baselines = false;
    for (auto& it : Items) {
      TOrlixRenderItem& b = *it->Item;
      it->LineWidth = -1;
      if (CrossSizeKnown && it->LaidOutWhenPlaced() && WidthAsGiven(b)) {
        // Stretched to a line whose size its height cannot change, the item is laid out once, at
        // that size: a layout at its own height first would lay the boxes below out at a height
        // that no other layout gives them (a percentage minimum of the item's, resolved against
        // the container's), and below it at one more on every level of a nest.
        it->LineWidth = GivenSize(b, cb.Mode, it->MainSize - it->MainEdges(), 0).Width;
        MainSum += it->LineWidth + b.HorzEdges();
        continue;
      }
      const uint32_t trial = it->LaidOutWhenPlaced() ? kCbTrial : 0;
      b.LayoutAt(ItemBlockWithOpenHeight(b, cb).WithWidth(kCbFinalWidth | trial, it->MainSize - it->MainEdges()), fc,
                 false, 0, 0);
      const float outerH = b.Pos.Height + b.VertEdges();
      if (it->AlignSelf == kAlignBaseline) {
        FirstBaseline.Kind = WrapReverse ? 2 : 1;
        const float a = -b.GetFirstBaseline();
        top = baselines ? std::min(top, a) : a;
        bottom = baselines ? std::max(bottom, a + outerH) : a + outerH;
        baselines = true;
      } else {
        tallest = std::max(tallest, outerH);
      }
      MainSum += b.Pos.Width + b.HorzEdges();
    }
    CrossSize = std::max(tallest, baselines ? bottom - top : 0.0f);
    if (hasLimit && !MultiLine) CrossSize = std::min(CrossSize, limit);
    FirstBaseline.SetFromEdges(top, bottom);
    return;
  }
  if (cb.Width.Kind != kSizeAuto) {
    limit = cb.Width.Value;
    hasLimit = true;
  }
  if (cb.MaxWidth.Kind != kSizeNone) {
    limit = hasLimit ? std::min(limit, cb.MaxWidth.Value) : cb.MaxWidth.Value;
    hasLimit = true;
  }
  for (auto& it : Items) {
    TOrlixRenderItem& b = *it->Item;
    // (Neither the item's alignment nor its box's kind changes with the layouts below.)
    const bool stretchedAsGiven = it->StretchedWhenPlaced() && SizedAsGiven(b);
    // A stretched item asks a line whose cross size its items decide for its fit-content width,
    // which its max-content measure tells apart from the width its content asks for (a measure's
    // lines are its items' widths in the room it measures).
    const bool fits = CrossFromItems && !(cb.Mode & kCbMeasuring) && stretchedAsGiven &&
                      b.GetCss().Width.IsPredefined() && ShrinksByMeasure(b);
    const float maxContent = fits ? MaxContentWidthIn(b, cb) : 0;
    if (fits) it->LaidOutOtherwise();
    // A stretched item with a set height is laid out as it comes for its width only, which its
    // height cannot change where no box below turns a height into a width: at its content's height,
    // as for its automatic minimum (which that layout repeats). At its set height it would lay the
    // boxes below out at one more height (a percentage of the container's, which the line then
    // shrinks or grows), two for every level of a nest.
    const uint32_t contentHeight =
        stretchedAsGiven && !b.GetCss().Height.IsPredefined() && !TOrlixLayoutMemo::WidthReadsHeight(b)
            ? kCbContentHeight
            : 0;
    // An item that keeps its measured width is laid out at that width and its main size below:
    // nothing of a layout as it comes would be read, and each such layout would lay the boxes below
    // out once more.
    const float w = it->KeepsMeasuredWidth() ? 0 : it->LayoutAsItComes(cb, fc, contentHeight);
    // An item fitted by its measures keeps their width, though percentage edges below it may ask
    // for more once resolved against it.
    const float fitted = it->FittedWidth(cb);
    const float cw = fitted >= 0
                         ? fitted
                         : w - b.GetMargins().Left - b.GetMargins().Right - (BorderBox(b) ? 0 : b.HorzPaddingBorder());
    const float ch =
        it->MainSize - b.GetMargins().Top - b.GetMargins().Bottom - (BorderBox(b) ? 0 : b.VertPaddingBorder());
    // Its fit-content width: the width its content asked for where that is its max-content width,
    // otherwise (its content wraps) the width its layout took within its limits, or the content's
    // where that overflows it.
    const float laid = b.Pos.Width + (BorderBox(b) ? b.HorzPaddingBorder() : 0);
    const float fit = fits && maxContent > b.Pos.Width + kWrapSlack ? std::max(laid, cw) : cw;
    if (stretchedAsGiven) {
      // Placing lays the item out at the line's cross size: a layout at the width its content asks
      // for would serve only for the sizes it is given, and would lay everything below it out at
      // one more width on every level of nesting.
      const TOrlixPosition given = GivenSize(b, cb.Mode, fit, ch);
      MainSum += given.Height + b.VertEdges();
      CrossSize = std::max(CrossSize, given.Width + b.HorzEdges());
      continue;
    }
    const uint32_t trial = it->LaidOutWhenPlaced() ? kCbTrial : 0;
    const TOrlixContainingBlock at = cb.WithWidthHeight(kCbFinalWidth | kCbFinalHeight | trial, cw, ch);
    if (SizedAsGiven(b) && (trial || MayLeaveOutFinalLayout(*it, at))) {
      // The line needs only the sizes a block takes as given; the layout would lay everything below
      // the item out once more in every measure of its container (see MayLeaveOutFinalLayout). An
      // item laid out again when placed (fitted to its set width, FitCrossSize) gets that layout
      // before anything reads its box, its baselines or the boxes below it.
      const TOrlixPosition given = TakeGivenSize(b, at.Mode, cw, ch);
      MainSum += given.Height + b.VertEdges();
      CrossSize = std::max(CrossSize, given.Width + b.HorzEdges());
      continue;
    }
    if (!trial) TOrlixLayoutMemo::LaidOutSized(b);
    b.LayoutAt(at, fc, false, 0, 0);
    MainSum += b.Pos.Height + b.VertEdges();
    CrossSize = std::max(CrossSize, b.Pos.Width + b.HorzEdges());
  }
  if (hasLimit) CrossSize = std::min(CrossSize, limit);
}

void TOrlixFlexLine::PlaceOne(TOrlixFlexItem& item, float p, const TOrlixContainingBlock& cb,
                              TOrlixFormattingContext* fc) {
  item.ApplyMainAutoMargins();
  item.SetMainPos(p);
  if (item.ApplyCrossAutoMargins(CrossStart, CrossSize)) return;
  const int32_t a = item.AlignSelf & 0xFF;
  if (KeepsCrossSize(a)) item.FitCrossSize(*this, cb, fc);
  const float atStart = CrossStart;
  // (Only the alignments that read it measure the item's box.)
  auto atEnd = [&] { return CrossStart + CrossSize - item.GetOuterCrossSize(); };
  switch (a) {
    case kAlignBaseline:
      item.AlignBaseline(*this, cb, fc);
      break;
    case kAlignCenter:
      item.SetCrossPos(CrossStart + CrossSize * 0.5f - item.GetOuterCrossSize() * 0.5f);
      break;
    case kAlignStart:
      item.SetCrossPos(atStart);
      break;
    case kAlignEnd:
      item.SetCrossPos(atEnd());
      break;
    case kAlignFlexStart:
      item.SetCrossPos(WrapReverse ? atEnd() : atStart);
      break;
    case kAlignFlexEnd:
      item.SetCrossPos(WrapReverse ? atStart : atEnd());
      break;
    default:  // auto, normal, stretch, self-start, self-end
      item.Stretch(*this, cb, fc);
      break;
  }
}

float TOrlixFlexLine::PlaceItems(int32_t justify, bool isRow, const TOrlixContainingBlock& cb,
                                 TOrlixFormattingContext* fc, float m) {
  float bottom = 0;
  PlaceMain(justify, isRow, m, [&](size_t k, float p) {
    TOrlixFlexItem& item = *Items[k];
    PlaceOne(item, p, cb, fc);
    const TOrlixRenderItem& b = *item.Item;
    bottom = std::max(bottom, b.Pos.Y - b.TopEdges() + b.Pos.Height + b.VertEdges());
    return item.GetOuterMainSize();
  });
  return bottom;
}
