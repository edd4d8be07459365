#include "ui/orlix/layout/Orlix.RenderGrid.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderFlex.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

// justify/align values: "auto;normal;stretch;baseline;center;start;end;self-start;self-end;
// flex-start;flex-end".
constexpr int32_t kGridNormal = 1, kStretch = 2, kGridCenter = 4, kStart = 5, kEnd = 6, kSelfEnd = 8, kFlexEnd = 10;

bool IsAuto(const TOrlixCssLength& l) { return l.IsPredefined() && l.GetPredef() == 0; }
bool ContentBox(const TOrlixRenderItem& b) { return b.GetCss().BoxSizing != cssBoxSizingBorderBox; }
float EdgeLeft(const TOrlixRenderItem& b) {
  return b.GetMargins().Left + (ContentBox(b) ? b.GetPaddings().Left + b.GetBorders().Left : 0);
}
float EdgeRight(const TOrlixRenderItem& b) {
  return b.GetMargins().Right + (ContentBox(b) ? b.GetPaddings().Right + b.GetBorders().Right : 0);
}
float EdgeTop(const TOrlixRenderItem& b) {
  return b.GetMargins().Top + (ContentBox(b) ? b.GetPaddings().Top + b.GetBorders().Top : 0);
}
float EdgeBottom(const TOrlixRenderItem& b) {
  return b.GetMargins().Bottom + (ContentBox(b) ? b.GetPaddings().Bottom + b.GetBorders().Bottom : 0);
}

// Where an item of outer size o goes in an area of size a starting at p0.
float AlignIn(int32_t value, bool autoMargins, float p0, float a, float o) {
  if (autoMargins && o > a) value = kStart;
  if (value == kGridCenter) return p0 + (a - o) * 0.5f;
  if (value == kEnd || value == kSelfEnd || value == kFlexEnd) return p0 + a - o;
  return p0;
}

// In a measure of the grid's min-content or max-content width a percentage track knows no width to
// take a share of: it is sized as auto, from its items.
void PercentagesAsAuto(TOrlixGridTrackList& tracks) {
  const TOrlixCssLength autoTrack = TOrlixCssLength::MakePredefined(0);
  for (auto& t : tracks) {
    for (TOrlixCssLength* l : {&t.Size, &t.Min, &t.Max}) {
      if (!l->IsPredefined() && l->HasPercent()) *l = autoTrack;
    }
  }
}

// The lines [start, end) of one axis that a positioned child's placement values name, in the
// tracks the grid has (explicitCount of them from its template): -1 for a side that is auto,
// spans only from a line given on the other side, and a line the grid does not have is auto.
void PositionedLines(const TOrlixCssLength& startValue, const TOrlixCssLength& endValue, int32_t explicitCount,
                     int32_t trackCount, int32_t& start, int32_t& end) {
  // A line (0-based), -1 for auto, or -(n + 1) for a span of n.
  const auto line = [&](const TOrlixCssLength& v) -> int32_t {
    if (v.IsPredefined()) return -1;
    const int32_t r = ResolveLine(v);
    if (r < -99999) {
      const int32_t fromEnd = r + explicitCount + 100001;
      return fromEnd >= 0 ? fromEnd : -1;
    }
    if (r >= 0) return r;
    return v.GetValue() <= -1 ? r - 1 : -1;
  };
  start = line(startValue);
  end = line(endValue);
  const auto span = [](int32_t l) { return l < -1 ? -(l + 1) : 0; };
  if (start >= 0 && end < -1) {
    end = start + span(end);
  } else if (end >= 0 && start < -1) {
    start = std::max(end - span(start), 0);
  } else if (start >= 0 && end >= 0) {
    if (end < start) std::swap(start, end);
    if (end == start) ++end;
  }
  if (start < 0 || start > trackCount) start = -1;
  if (end < 0 || end > trackCount) end = -1;
}

// Where line l of the tracks lies, as the start of the track after it or the end of the one
// before it (they differ by a gap).
float LineAsStart(const TOrlixGridTrackList& tracks, int32_t l) { return LinePosition(tracks, l); }
float LineAsEnd(const TOrlixGridTrackList& tracks, int32_t l) {
  if (l <= 0 || tracks.empty()) return LinePosition(tracks, 0);
  const TOrlixGridTrack& before = tracks[static_cast<size_t>(l - 1)];
  return before.Position + before.BaseSize;
}

// The grid's containing block with its height open: what an item's measures and its layout for
// its row's height are given. A percentage height of an item is a share of its area, which neither
// knows (the rows are not sized yet); resolved against the grid's own height instead, it gave the
// item another input for every height the grid above it was laid out at, and nested grids with
// percentage heights laid the boxes below out once more for each level above them.
TOrlixContainingBlock GridHeightOpen(const TOrlixContainingBlock& cb) {
  TOrlixContainingBlock open = cb;
  open.Height.Kind = kSizeAuto;
  return open;
}

}  // namespace

bool TOrlixRenderGrid::PositionedChildArea(const TOrlixRenderItem& child, TOrlixPosition& area) const {
  if (child.Parent != this || child.GetCss().Position != cssPositionAbsolute) return false;
  const TOrlixCssProperties& css = child.GetCss();
  int32_t c0 = -1, c1 = -1, r0 = -1, r1 = -1;
  PositionedLines(css.GridColumnStart, css.GridColumnEnd, ExplicitColumns, static_cast<int32_t>(ColumnTracks.size()),
                  c0, c1);
  PositionedLines(css.GridRowStart, css.GridRowEnd, ExplicitRows, static_cast<int32_t>(RowTracks.size()), r0, r1);
  const float right = static_cast<float>(double(GetPaddings().Left) + Pos.Width + GetPaddings().Right);
  const float bottom = static_cast<float>(double(GetPaddings().Top) + Pos.Height + GetPaddings().Bottom);
  const float x0 = c0 < 0 ? 0 : GetPaddings().Left + LineAsStart(ColumnTracks, c0);
  const float x1 = c1 < 0 ? right : GetPaddings().Left + LineAsEnd(ColumnTracks, c1);
  const float y0 = r0 < 0 ? 0 : GetPaddings().Top + LineAsStart(RowTracks, r0);
  const float y1 = r1 < 0 ? bottom : GetPaddings().Top + LineAsEnd(RowTracks, r1);
  area = TOrlixPosition::Make(x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f));
  return true;
}

TOrlixRenderItem* TOrlixRenderGrid::BuildChildren() { return BuildItemChildren(*this); }

std::unique_ptr<TOrlixRenderItem> TOrlixRenderGrid::CloneEmpty() const {
  return std::make_unique<TOrlixRenderGrid>(Element);
}

void TOrlixRenderGrid::CollectItems() {
  Items.clear();
  const TOrlixCssProperties& grid = GetCss();
  for (size_t i = 0; i < Children.size(); ++i) {
    TOrlixRenderItem* b = Children[i].get();
    if (!b->GetElement() || b->GetCss().Display == cssDisplayNone || IsOutOfFlowItem(*b)) continue;
    const TOrlixCssProperties& css = b->GetCss();
    auto g = std::make_unique<TOrlixGridItem>(b, static_cast<int32_t>(i));
    g->Lines.ColStart = ResolveLine(css.GridColumnStart);
    g->Lines.ColEnd = ResolveLine(css.GridColumnEnd);
    g->Lines.RowStart = ResolveLine(css.GridRowStart);
    g->Lines.RowEnd = ResolveLine(css.GridRowEnd);
    g->Justify = css.JustifySelf != 0 ? css.JustifySelf : grid.JustifyItems;
    if (g->Justify == kGridNormal) g->Justify = kStretch;
    g->Align = css.AlignSelf != 0 ? css.AlignSelf : grid.AlignItems;
    if (g->Align == kGridNormal) g->Align = kStretch;
    const bool ml = IsAuto(css.Margins.Left), mr = IsAuto(css.Margins.Right);
    const bool mt = IsAuto(css.Margins.Top), mb = IsAuto(css.Margins.Bottom);
    g->AutoMarginsInline = ml || mr;
    g->AutoMarginsBlock = mt || mb;
    g->StretchWidth = g->Justify == kStretch && !g->AutoMarginsInline;
    g->StretchHeight = IsAuto(css.Height) && g->Align == kStretch && !g->AutoMarginsBlock;
    if (g->AutoMarginsBlock) g->Align = mt && mb ? kGridCenter : (mt ? kEnd : kStart);
    if (g->AutoMarginsInline) g->Justify = ml && mr ? kGridCenter : (ml ? kEnd : kStart);
    Items.push_back(std::move(g));
  }
}

TOrlixContainingBlock TOrlixRenderGrid::ItemBlock(const TOrlixGridItem& g, uint32_t mode, bool hasHeight,
                                                  const TOrlixContainingBlock& cb, float width, float height) {
  const TOrlixContainingBlock item = hasHeight ? ItemBlockWithOpenHeight(*g.Item, cb) : GridHeightOpen(cb);
  return hasHeight ? item.WithWidthHeight(mode, width, height) : item.WithWidth(mode, width);
}

float TOrlixRenderGrid::MeasureItem(TOrlixGridItem& g, uint32_t mode, bool hasHeight, const TOrlixContainingBlock& cb,
                                    TOrlixFormattingContext* fc, float width, float height) {
  if (!hasHeight) height = -1e9f;
  if (g.CacheValid && g.CacheWidth == width && g.CacheHeight == height && g.CacheMode == mode) return g.CacheResult;
  const float r = g.Item->LayoutAt(ItemBlock(g, mode, hasHeight, cb, width, height), fc, false, 0, 0);
  g.CacheValid = true;
  g.CacheWidth = width;
  g.CacheHeight = height;
  g.CacheMode = mode;
  g.CacheResult = r;
  return r;
}

TOrlixContentWidths TOrlixRenderGrid::ContentWidths(TOrlixGridItem& g, const TOrlixContainingBlock& cb) {
  if (g.Measured) return {g.MeasuredMin, g.MeasuredMax};
  TOrlixRenderItem& b = *g.Item;
  // Measures (kCbMeasuring | kCbIntrinsic) whose inputs hold no width of the grid: the same on
  // every layout of the grid, so the layout's memo answers them after the first, and the item is
  // laid out only at its column's width. Percentage edges count as 0 in them, and the outer
  // widths take the edges as the measures resolved them.
  const TOrlixContentWidths content = MeasureContentWidths(b, GridHeightOpen(cb));
  const float edges = b.HorzEdges();
  g.MeasuredMin = content.Min + edges;
  g.MeasuredMax = content.Max + edges;
  g.Measured = true;
  return {g.MeasuredMin, g.MeasuredMax};
}

bool TOrlixRenderGrid::MeasureItemWidths(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool refine) {
  bool any = false;
  const auto count = static_cast<int32_t>(ColumnTracks.size());
  for (auto& gp : Items) {
    TOrlixGridItem& g = *gp;
    if (refine) {
      if (g.MinMeasured || g.MaxContentWidth <= 0) continue;
      g.MinContentWidth = std::min(ContentWidths(g, cb).Min, g.MaxContentWidth);
      g.MinMeasured = any = true;
      continue;
    }
    g.MinContentWidth = g.MaxContentWidth = 0;
    g.MinMeasured = true;
    // The widths the item is offered below leave out its edges as a measure resolves them
    // (percentages against 0), never those an earlier layout of it left: which layouts ran before
    // depends on what the layout's memo answered.
    g.Item->ResolveBoxEdges(0);
    bool hasKeyword = false, hasFr = false, needMin = false;
    for (int32_t i = std::max(g.Lines.ColStart, 0); i < std::min(g.Lines.ColEnd, count); ++i) {
      const TOrlixGridTrack& t = ColumnTracks[static_cast<size_t>(i)];
      const TOrlixCssLength& maxFn = t.IsMinMax ? t.Max : t.Size;
      const TOrlixCssLength& minFn = t.IsMinMax ? t.Min : t.Size;
      hasKeyword = hasKeyword || maxFn.IsPredefined();
      hasFr = hasFr || (!maxFn.IsPredefined() && maxFn.GetUnits() == cssUnitsFr);
      needMin = needMin || minFn.IsPredefined() || minFn.GetUnits() == cssUnitsFr;
    }
    if (hasKeyword) {
      g.MaxContentWidth = g.MinContentWidth = ContentWidths(g, cb).Max;
      g.MinMeasured = false;
      any = true;
    }
    // A measure of the grid sizes its flexible columns by what their items ask for (see
    // SizeTracks), whatever their minimums.
    if ((cb.Mode & kCbIntrinsic) && hasFr) needMin = true;
    if (needMin && (hasFr || !hasKeyword)) {
      const float r = ContentWidths(g, cb).Min;
      if (!hasKeyword)
        g.MinContentWidth = g.MaxContentWidth = r;
      else
        g.MinContentWidth = std::min(r, g.MaxContentWidth);
      g.MinMeasured = any = true;
    }
  }
  return any;
}

float TOrlixRenderGrid::AutoWidth(TOrlixGridItem& g, const TOrlixContainingBlock& cb, float aw, float stretched,
                                  uint32_t& mode) {
  TOrlixRenderItem& b = *g.Item;
  const float part = ContentBox(b) ? 0 : b.HorzPaddingBorder();
  // The area as the item's containing block: its limits resolve against the area's width (in a
  // measure of the grid, as the measure resolves them).
  const TOrlixContainingBlock area = GridHeightOpen(cb).WithWidth(0, aw);
  if (g.StretchWidth) {
    // Stretched across its area within its own width limits.
    mode |= kCbFinalWidth;
    return WidthWithinLimits(b.CalcContainingBlock(area), stretched - part) + part;
  }
  if (!ShrinksByMeasure(b)) {
    mode |= kCbMeasuring;
    return stretched;
  }
  // One that does not stretch (an auto margin, a justify-self other than stretch) fits its content
  // into the area, from its measures.
  mode |= kCbFinalWidth;
  if (!g.Fitted) {
    g.FittedWidth = ShrunkContentWidth(b, area, aw) + part;
    g.Fitted = true;
    b.ResolveBoxEdges((cb.Mode & kCbMeasuring) ? 0 : aw);
  }
  return g.FittedWidth;
}

float TOrlixRenderGrid::MeasureItemHeight(TOrlixGridItem& g, const TOrlixContainingBlock& cb,
                                          TOrlixFormattingContext* fc, bool final) {
  TOrlixRenderItem& b = *g.Item;
  const TOrlixCssProperties& css = b.GetCss();
  const float aw = SpanSize(ColumnTracks, g.Lines.ColStart, g.Lines.ColEnd);
  const float ah = SpanSize(RowTracks, g.Lines.RowStart, g.Lines.RowEnd);
  // Percentage edges resolve against the area's width (the column measures took them as 0): the
  // layouts below keep them as given, so that a final width does not leave the measures' edges.
  b.ResolveBoxEdges((cb.Mode & kCbMeasuring) ? 0 : aw);
  uint32_t mode = kCbEdgesGiven | (final && g.StretchHeight ? kCbFinalHeight : 0);
  float w = aw - EdgeLeft(b) - EdgeRight(b);
  if (IsAuto(css.Width)) w = AutoWidth(g, cb, aw, w, mode);
  const bool needsArea =
      !css.Height.IsPredefined() && (css.Height.GetUnits() != cssUnitsPx || css.Height.IsCalc() || css.Height.IsMath());
  // An item given its area's height is laid out again once the rows are sized: the layout that
  // sizes them is a trial, which the layout's memo may answer. Without this, every level of nested
  // grids would lay the levels below it out twice for good.
  if (!final && (g.StretchHeight || needsArea)) mode |= kCbTrial;
  const bool hasHeight = final && (g.StretchHeight || needsArea);
  // Inside a trial, an item stretched to its row takes the row's height whatever its content, and
  // nothing but the grid reads it: its layout at that height is left out, and made as the
  // outermost layout ends unless a later layout of the grid makes it (a trial may be the grid's
  // last layout: one measured for good as an item that does not stretch). Made there, each grid
  // whose height its content sets would hand the levels below it one more height (its rows sized
  // from their items, then halved by a percentage row on every level), and the boxes of a nest
  // would be laid out once more for every level above them.
  const float h = ah - EdgeTop(b) - EdgeBottom(b);
  g.LeftOut = final && g.StretchHeight && SizedAsGiven(b) &&
              TOrlixLayoutMemo::MayLeaveOutSized(b, ItemBlock(g, mode, hasHeight, cb, w, h));
  if (g.LeftOut) {
    g.CacheValid = false;
    return 0;
  }
  if (final) TOrlixLayoutMemo::LaidOutSized(b);
  return MeasureItem(g, mode, hasHeight, cb, fc, w, h);
}

void TOrlixRenderGrid::PositionItems() {
  for (auto& gp : Items) {
    TOrlixGridItem& g = *gp;
    TOrlixRenderItem& b = *g.Item;
    const float x0 = LinePosition(ColumnTracks, g.Lines.ColStart);
    const float y0 = LinePosition(RowTracks, g.Lines.RowStart);
    const float aw = SpanSize(ColumnTracks, g.Lines.ColStart, g.Lines.ColEnd);
    const float ah = SpanSize(RowTracks, g.Lines.RowStart, g.Lines.RowEnd);
    const float ow = b.Pos.Width + b.HorzEdges();
    const float oh = b.Pos.Height + b.VertEdges();
    b.Pos.Y = AlignIn(g.Align, g.AutoMarginsBlock, y0, ah, oh) + b.TopEdges();
    b.Pos.X = AlignIn(g.Justify, g.AutoMarginsInline, x0, aw, ow) + b.LeftEdges();
  }
}

float TOrlixRenderGrid::LayoutContent(bool, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float,
                                      float) {
  const TOrlixCssProperties& css = GetCss();
  const float w = cb.Width2.Value;
  const float vpb = css.BoxSizing == cssBoxSizingBorderBox
                        ? GetPaddings().Top + GetPaddings().Bottom + GetBorders().Top + GetBorders().Bottom
                        : 0;
  float availH = 0;
  const bool indefinite = cb.Height.Kind == kSizeAuto && cb.MinHeight.Kind == kSizeNone;
  if (cb.Height.Kind != kSizeAuto)
    availH = cb.Height.Value - vpb;
  else if (cb.MinHeight.Kind != kSizeNone)
    availH = cb.MinHeight.Value - vpb;
  CollectItems();
  BuildTracks(css.GridTemplateColumns, ColumnTracks);
  BuildTracks(css.GridTemplateRows, RowTracks);
  ExplicitColumns = static_cast<int32_t>(ColumnTracks.size());
  ExplicitRows = static_cast<int32_t>(RowTracks.size());
  if (cb.Mode & kCbIntrinsic) PercentagesAsAuto(ColumnTracks);
  PlaceGridItems(Items, ColumnTracks, RowTracks, Occupancy);
  const bool measuring = (cb.Mode & kCbMeasuring) != 0;
  const bool stretchCols = !measuring && (css.JustifyContent == 0 || css.JustifyContent == 1);
  const float colGap = NonNegativeLength(css.ColumnGap), rowGap = NonNegativeLength(css.RowGap);
  const auto cols = static_cast<int32_t>(ColumnTracks.size());
  MeasureItemWidths(cb, fc, false);
  if (cb.Mode & kCbIntrinsic) return IntrinsicWidth(cb, colGap);
  SizeTracks(ColumnTracks, Items, true, true, stretchCols, w, colGap);
  if (SpanSize(ColumnTracks, 0, cols) > w + 0.5f && MeasureItemWidths(cb, fc, true)) {
    SizeTracks(ColumnTracks, Items, true, true, stretchCols, w, colGap);
  }
  if (!measuring) AlignColumns(ColumnTracks, css.JustifyContent, w);
  for (auto& g : Items) {
    MeasureItemHeight(*g, cb, fc, false);
    g->Height = g->Item->Pos.Height + g->Item->VertEdges();
  }
  SizeTracks(RowTracks, Items, false, !indefinite, false, availH, rowGap);
  bool changed = false;
  for (auto& g : Items) {
    // (An item left out takes its row's height.)
    MeasureItemHeight(*g, cb, fc, true);
    if (g->LeftOut) continue;
    const float outer = g->Item->Pos.Height + g->Item->VertEdges();
    if (SpanSize(RowTracks, g->Lines.RowStart, g->Lines.RowEnd) + 0.01f < outer) {
      g->Height = outer;
      changed = true;
    }
  }
  if (changed) {
    SizeTracks(RowTracks, Items, false, !indefinite, false, availH, rowGap);
    for (auto& g : Items) MeasureItemHeight(*g, cb, fc, true);
  }
  PositionItems();
  Pos.Height = RowTracks.empty() ? 0 : RowTracks.back().Position + RowTracks.back().BaseSize;
  // Positioned children take no cell.
  NoteOutOfFlowItems(*this, cb);
  return SpanSize(ColumnTracks, 0, cols);
}

float TOrlixRenderGrid::IntrinsicWidth(const TOrlixContainingBlock& cb, float colGap) {
  const auto cols = static_cast<int32_t>(ColumnTracks.size());
  // Max-content: every item asks for its max-content width, so each track takes the widest of
  // its items' and a flexible one the share the widest of its items asks for (percentages count
  // as auto: against no width).
  for (auto& g : Items) {
    if (!g->Measured) continue;
    g->MinContentWidth = g->MaxContentWidth = g->MeasuredMax;
    g->MinMeasured = true;
  }
  SizeTracks(ColumnTracks, Items, true, false, false, 0, colGap);
  const float most = SpanSize(ColumnTracks, 0, cols);
  // Min-content: the tracks' base sizes from the items' min-content widths, with no room to grow.
  for (auto& g : Items) {
    if (g->Measured) g->MinContentWidth = g->MeasuredMin;
  }
  SizeTracks(ColumnTracks, Items, true, true, false, 0, colGap);
  const float least = SpanSize(ColumnTracks, 0, cols);
  Pos.Height = 0;
  return std::min(most, std::max(least, cb.Width2.Value));
}

void RegisterRenderGrid() {
  GridClass = [](TOrlixElement* e) -> TOrlixRenderBlock* { return new TOrlixRenderGrid(e); };
}
