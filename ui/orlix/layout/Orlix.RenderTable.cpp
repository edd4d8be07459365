#include "ui/orlix/layout/Orlix.RenderTable.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.ElementAttributes.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderInlineContext.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/layout/Orlix.ScrollView.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

uint8_t DisplayOf(const TOrlixRenderItem* b) {
  return b->GetElement() ? b->Display() : static_cast<uint8_t>(cssDisplayNone);
}

bool IsRowGroupDisplay(uint8_t d) {
  return d == cssDisplayTableRowGroup || d == cssDisplayTableHeaderGroup || d == cssDisplayTableFooterGroup;
}

bool IsSeparate(const TOrlixCssProperties& css) { return css.BorderCollapse == cssBorderCollapseSeparate; }

// A cell's subtree is walked for CellLinesIgnoreWidth up to this many boxes; a larger one is laid
// out at its column's width.
constexpr int32_t kLinesWalkLimit = 32;

[[maybe_unused]] bool NoHorizontalEdges(const TOrlixCssProperties& css) {
  for (const TOrlixCssLength* l : {&css.Margins.Left, &css.Margins.Right, &css.Paddings.Left, &css.Paddings.Right,
                                   &css.Borders.Left.Width, &css.Borders.Right.Width}) {
    if (l->HasPercent() || l->ToPx(0) != 0) return false;
  }
  return true;
}

// White space that pre, pre-wrap or pre-line keep: newlines, spaces that hang.
[[maybe_unused]] bool KeepsSpaces(const TOrlixCssProperties& css) {
  return css.WhiteSpace != cssWhiteSpaceNormal && css.WhiteSpace != cssWhiteSpaceNowrap;
}

// The content of an inline box or cell (box), and below: text runs and inline boxes without
// horizontal edges, in the flow, collapsing their spaces (or not wrapping); every space followed
// by a word among its siblings.
bool InlineContentIgnoresWidth(const TOrlixRenderItem& box, int32_t& budget) {
  const auto& children = box.Children;
  for (size_t i = 0; i < children.size(); ++i) {
    const TOrlixRenderItem* c = children[i].get();
    const TOrlixElement* e = c ? c->GetElement() : nullptr;
    if (!e || --budget < 0) return false;
    const TOrlixCssProperties& css = c->GetCss();
    if (css.Display == cssDisplayNone) continue;
    if (KeepsSpaces(css)) return false;
    if (css.Display == cssDisplayInlineText) {
      if (!e->IsSpace()) continue;
      const TOrlixRenderItem* next = i + 1 < children.size() ? children[i + 1].get() : nullptr;
      const TOrlixElement* word = next ? next->GetElement() : nullptr;
      if (!word || word->GetCss().Display != cssDisplayInlineText || word->IsSpace() || word->IsLineBreak())
        return false;
      continue;
    }
    if (css.Display != cssDisplayInline || e->IsReplaced() || e->IsLineBreak() || css.Position != cssPositionStatic ||
        css.Float != efNone || !NoHorizontalEdges(css) || !InlineContentIgnoresWidth(*c, budget))
      return false;
  }
  return true;
}

// Whether a cell's lines, laid out in a measure at a content width no less than its max-content
// width, are those of its max-content measure, and nothing else of the cell but its own width
// differs (which the table sets). Its content is inline (see InlineContentIgnoresWidth), so every
// item that is tried on a line has only items of widths no less than 0 before it there, and one
// after it that stays on the line whenever it is a space: the line up to it is no wider than the
// line that the max-content measure found, which is no wider than that width, and it fits (a
// measure breaks no line for a width it has room for). The lines start at the content box's left
// edge (no float beside them, an indent that reads no width) and stay there (text aligned left),
// and the cell's own width comes from its content (auto, without limits or a ratio), as its edges
// do in a measure (they resolve against 0).
bool CellLinesIgnoreWidth(const TOrlixRenderItem& cell) {
  if (!cell.GetElement() || !dynamic_cast<const TOrlixRenderInlineContext*>(&cell)) return false;
  const TOrlixCssProperties& css = cell.GetCss();
  if (!css.Width.IsPredefined() || css.Width.GetPredef() != 0 || !css.MinWidth.IsPredefined() ||
      !css.MaxWidth.IsPredefined() || css.AspectRatio > 0)
    return false;
  if (css.TextAlign != cssTextAlignLeft && css.TextAlign != cssTextAlignWebkitLeft) return false;
  if (css.TextIndent.HasPercent() || css.Position != cssPositionStatic || css.Float != efNone ||
      css.Overflow != cssOverflowVisible || css.OverflowX != cssOverflowVisible || KeepsSpaces(css))
    return false;
  int32_t budget = kLinesWalkLimit;
  return InlineContentIgnoresWidth(cell, budget);
}

// Whether a cell lays its content out as one line, in the same place, whatever its width: a single
// word (a text run holds no break), its lines left as CellLinesIgnoreWidth leaves them.
bool OneWordCell(const TOrlixRenderItem& cell) {
  if (cell.Children.size() != 1 || !cell.Children.front()) return false;
  const TOrlixElement* e = cell.Children.front()->GetElement();
  if (!e || !e->IsText() || e->IsSpace() || e->IsLineBreak()) return false;
  return CellLinesIgnoreWidth(cell);
}

// Replaces child index i of parent by the box its BuildChildren answered, freeing the old one.
TOrlixRenderItem* BuildInPlace(TOrlixRenderItem* parent, size_t i) {
  TOrlixRenderItem* old = parent->Children[i].get();
  TOrlixRenderItem* r = old->BuildChildren();
  if (r != old) {
    r->Parent = parent;
    parent->Children[i].reset(r);
  }
  return r;
}

}  // namespace

// Read from the element's attributes in place: every cell asks for two spans as the table is
// built, and most have neither (only an HTML tag element holds attributes; any other answers the
// default, 1).
int32_t GetSpanAttr(const TOrlixElement* element, std::string_view name, int32_t max) {
  const TOrlixHtmlTag* tag = element ? const_cast<TOrlixElement*>(element)->AsHtmlTag() : nullptr;
  if (!tag) return 1;
  const TOrlixElementAttributes& attributes = tag->GetAttributes();
  if (attributes.empty()) return 1;
  const auto it = attributes.find(name);
  int32_t n = 1;
  if (it == attributes.end() || !ParseHtmlInteger(it->Value, n) || n < 2) return 1;
  return std::min(n, max);
}

bool IsColumnWrapper(const TOrlixRenderItem* box) {
  const TOrlixElement* e = box->GetElement();
  if (!e || !e->GetTagName().empty() || e->IsText() || box->Children.empty()) return false;
  for (const auto& c : box->Children) {
    const uint8_t d = DisplayOf(c.get());
    if (d != cssDisplayTableColumn && d != cssDisplayTableColumnGroup && !IsColumnWrapper(c.get())) return false;
  }
  return true;
}

// ---- building ----

TOrlixRenderItem* TOrlixRenderTable::BuildChildren() {
  Grid.emplace();
  for (auto& c : Children) {
    if (DisplayOf(c.get()) == cssDisplayTableHeaderGroup) AddRowGroup(c.get());
  }
  for (size_t i = 0; i < Children.size(); ++i) {
    TOrlixRenderItem* c = Children[i].get();
    switch (DisplayOf(c)) {
      case cssDisplayTableRowGroup:
        AddRowGroup(c);
        break;
      case cssDisplayTableRow:
        AddRow(c);
        break;
      case cssDisplayTableCaption:
        Grid->Captions.push_back(BuildInPlace(this, i));
        break;
      default:
        break;
    }
  }
  for (auto& c : Children) {
    if (DisplayOf(c.get()) == cssDisplayTableFooterGroup) AddRowGroup(c.get());
  }
  Grid->Finish();
  WalkColumns(cpApplyWidths, 0);
  const TOrlixCssProperties& css = GetCss();
  SpacingX = SpacingY = 0;
  if (IsSeparate(css)) {
    // A table without columns has no spacing either way: no cell to keep apart, whatever rows it
    // has.
    if (Grid->ColCount > 0) {
      SpacingX = std::max(0.0f, css.BorderSpacingX.ToPx(0));
      SpacingY = std::max(0.0f, css.BorderSpacingY.ToPx(0));
    }
  } else {
    SplitCollapsedBorders();
  }
  if (Element) Element->AddRenderItem(this);
  return this;
}

void TOrlixRenderTable::AddRowGroup(TOrlixRenderItem* group) {
  if (group->GetElement()) group->GetElement()->AddRenderItem(group);
  Grid->EndRowGroup();
  for (auto& c : group->Children) {
    if (DisplayOf(c.get()) == cssDisplayTableRow) AddRow(c.get());
  }
  Grid->EndRowGroup();
}

void TOrlixRenderTable::AddRow(TOrlixRenderItem* row) {
  if (IsColumnWrapper(row)) return;
  if (row->GetElement()) row->GetElement()->AddRenderItem(row);
  int32_t cells = 0;
  for (const auto& c : row->Children) cells += DisplayOf(c.get()) == cssDisplayTableCell ? 1 : 0;
  Grid->AddRow(row, row->GetCss().Height, cells);
  for (size_t i = 0; i < row->Children.size(); ++i) {
    if (DisplayOf(row->Children[i].get()) != cssDisplayTableCell) continue;
    TOrlixRenderItem* cell = BuildInPlace(row, i);
    const TOrlixElement* e = cell->GetElement();
    Grid->AddCell(cell, GetSpanAttr(e, "colspan", 1000), GetSpanAttr(e, "rowspan", 65534), cell->GetBorders(),
                  cell->GetCss().Width, cell->GetCss().Height);
  }
}

std::unique_ptr<TOrlixRenderItem> TOrlixRenderTable::CloneEmpty() const {
  return std::make_unique<TOrlixRenderTable>(Element);
}
std::unique_ptr<TOrlixRenderItem> TOrlixRenderTablePart::CloneEmpty() const {
  return std::make_unique<TOrlixRenderTablePart>(Element);
}
std::unique_ptr<TOrlixRenderItem> TOrlixRenderTableRow::CloneEmpty() const {
  return std::make_unique<TOrlixRenderTableRow>(Element);
}

// ---- columns ----

void TOrlixRenderTable::WalkColumns(TColumnPass pass, float captionOffset,
                                    const std::function<void(TOrlixRenderItem*)>& draw) {
  // Only the walk of BuildChildren looks for the column boxes; every later walk of a table without
  // them (most tables) would find nothing to place or paint.
  if (pass == cpApplyWidths)
    HasColumnBoxes = false;
  else if (!HasColumnBoxes)
    return;
  TOrlixTableGrid& g = *Grid;
  int64_t n = 0;
  auto positionBox = [&](TOrlixRenderItem* b, int64_t first, int64_t count) {
    b->Pos = TOrlixPosition::Make(0, 0, 0, 0);
    if (first >= g.ColCount || g.RowCount <= 0) return;
    const auto last = static_cast<size_t>(std::min<int64_t>(first + count, g.ColCount) - 1);
    b->Pos.X = g.Columns[static_cast<size_t>(first)].Left;
    b->Pos.Width = g.Columns[last].Right - b->Pos.X;
    b->Pos.Y = captionOffset + g.Rows.front().Top;
    b->Pos.Height = g.Rows.back().Bottom - g.Rows.front().Top;
  };
  auto applyWidth = [&](const TOrlixRenderItem* b, int64_t span) {
    const TOrlixElement* e = b->GetElement();
    if (!e) return;
    // A width from the style sheet wins over the element's "width" attribute, as in browsers,
    // where the attribute is only a hint below every author rule.
    TOrlixCssLength len = ClampCssLength(b->GetCss().Width);
    if (len.IsPredefined()) {
      std::string w = TrimChars(e->GetAttr("width", ""), " \n\r\t\f");
      if (w.empty()) return;
      const bool pct = w.back() == '%';
      if (pct) w.pop_back();
      const std::string num = NumericPrefix(w);
      char* end = nullptr;
      const double v = std::strtod(num.c_str(), &end);
      if (num.empty() || end == num.c_str()) return;
      len = TOrlixCssLength::Make(static_cast<float>(std::clamp(v, -1e7, 1e7)), pct ? cssUnitsPercentage : cssUnitsPx);
    }
    for (int64_t i = 0; i < span && n + i < g.ColCount; ++i) {
      TOrlixTableColumn* col = g.ColumnPtr(static_cast<int32_t>(n + i));
      if (col->WidthLength.IsPredefined()) col->WidthLength = len;
    }
  };
  auto column = [&](TOrlixRenderItem* b, bool isGroup) {
    HasColumnBoxes = true;
    if (pass == cpDrawColumns) {
      if (!isGroup && draw) draw(b);
      return;
    }
    const int32_t span = GetSpanAttr(b->GetElement(), "span", 1000);
    if (pass == cpPosition)
      positionBox(b, n, span);
    else
      applyWidth(b, span);
    n += span;
  };
  auto group = [&](TOrlixRenderItem* grp) {
    HasColumnBoxes = true;
    if (pass == cpDrawGroups) {
      if (draw) draw(grp);
      return;
    }
    const int64_t start = n;
    bool any = false;
    for (auto& c : grp->Children) {
      if (DisplayOf(c.get()) != cssDisplayTableColumn) continue;
      column(c.get(), false);
      any = true;
    }
    if (!any) {
      column(grp, true);  // the group stands for its own columns
      return;
    }
    if (pass != cpPosition) return;
    positionBox(grp, start, n - start);
    for (auto& c : grp->Children) {  // columns sit in their group's box
      if (DisplayOf(c.get()) != cssDisplayTableColumn) continue;
      c->Pos.X -= grp->Pos.X;
      c->Pos.Y -= grp->Pos.Y;
    }
  };
  // Called directly, not through a std::function: every layout walks the columns.
  auto walk = [&](auto& self, TOrlixRenderItem* b) -> void {
    for (auto& c : b->Children) {
      const uint8_t d = DisplayOf(c.get());
      if (d == cssDisplayTableColumnGroup)
        group(c.get());
      else if (d == cssDisplayTableColumn)
        column(c.get(), false);
      else if (IsColumnWrapper(c.get()))
        self(self, c.get());
    }
  };
  walk(walk, this);
}

// ---- sizing ----

float TOrlixRenderTable::HorizontalSpacing() const {
  const TOrlixTableGrid& g = *Grid;
  if (IsSeparate(GetCss())) return SpacingX * static_cast<float>(g.ColCount + 1);
  if (g.ColCount == 0) return 0;
  float hs = -std::min(g.Columns.front().LeftBorder, GetBorders().Left) -
             std::min(g.Columns.back().RightBorder, GetBorders().Right);
  for (size_t i = 0; i + 1 < g.Columns.size(); ++i)
    hs -= std::min(g.Columns[i].RightBorder, g.Columns[i + 1].LeftBorder);
  return hs;
}

float TOrlixRenderTable::VerticalSpacing() const {
  const TOrlixTableGrid& g = *Grid;
  if (IsSeparate(GetCss())) return SpacingY * static_cast<float>(g.RowCount + 1);
  if (g.RowCount == 0) return 0;
  float vs =
      -std::min(g.Rows.front().TopBorder, GetBorders().Top) - std::min(g.Rows.back().BottomBorder, GetBorders().Bottom);
  for (size_t i = 0; i + 1 < g.Rows.size(); ++i) vs -= std::min(g.Rows[i].BottomBorder, g.Rows[i + 1].TopBorder);
  return vs;
}

// The width a cell asks of its column of a set width: a length set on the cell itself is that of
// its content box unless its box-sizing says border box, so its paddings and borders add to it;
// the column's width otherwise (a col element's, or a cell's percentage resolved against base).
float TOrlixRenderTable::FixedCellWidth(const TOrlixRenderItem& cell, const TOrlixCssLength& column, float base) {
  const TOrlixCssProperties& css = cell.GetCss();
  const TOrlixCssLength& own = css.Width;
  if (own.IsPredefined() || own.HasPercent()) return column.ToPx(base);
  const float width = own.ToPx(base);
  return css.BoxSizing == cssBoxSizingBorderBox ? width : width + cell.HorzEdges();
}

void TOrlixRenderTable::MeasureCells(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc) {
  TOrlixTableGrid& g = *Grid;
  // Under a memo, which answers the layout a measure of a one-word cell stands for (see
  // LayoutAsMeasured), its min-content measure is its max-content one.
  const bool oneLine = TOrlixLayoutMemo::Current() != nullptr;
  for (int32_t r = 0; r < g.RowCount; ++r) {
    for (int32_t c = 0; c < g.ColCount; ++c) {
      TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item) continue;
      const TOrlixCssLength& k = g.Columns[static_cast<size_t>(c)].WidthLength;
      if (k.IsPredefined() || k.HasPercent()) {
        // The cell's min-content and max-content widths, measured with nothing of the table's
        // width in them (percentage edges count as 0, percentage widths and limits below as auto
        // and none): they are the same wherever the table stands, so the layout's memo answers
        // them after the first, and a nest of tables lays each cell out a fixed number of times.
        // Every cell is laid out at its column's width below, so that the widths a measure gave
        // are answered without laying the cell out for them again.
        const TOrlixContentWidths widths =
            MeasureContentWidthsBeforeLayout(*s->Item, own, oneLine && OneWordCell(*s->Item));
        const float edges = s->Item->HorzEdges();
        s->MinWidth = widths.Min + edges;
        s->MaxWidth = widths.Max + edges;
      } else {
        const float w = FixedCellWidth(*s->Item, k, own.Width.Value);
        const float got = s->Item->LayoutAt(own.WithWidth(kCbTrial, w), fc, false, 0, 0);
        s->MaxWidth = std::max(got, w);
        s->Item->Pos.Width = s->MaxWidth - s->Item->HorzEdges();
        // A table narrower than its columns' lengths takes them down to their content's narrowest.
        const TOrlixContentWidths widths = MeasureContentWidths(*s->Item, own);
        s->MinWidth = std::min(widths.Min + s->Item->HorzEdges(), s->MaxWidth);
      }
    }
  }
}

void TOrlixRenderTable::SpreadSpanningCells() {
  TOrlixTableGrid& g = *Grid;
  for (int32_t c = 0; c < g.ColCount; ++c) {
    TOrlixTableColumn& col = g.Columns[static_cast<size_t>(c)];
    col.MinWidth = col.MaxWidth = 0;
    for (int32_t r = 0; r < g.RowCount; ++r) {
      const TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item || s->ColSpan > 1) continue;
      col.MinWidth = std::max(col.MinWidth, s->MinWidth);
      col.MaxWidth = std::max(col.MaxWidth, s->MaxWidth);
    }
  }
  // No cell was added spanning columns (a span is only ever cut shorter): nothing to spread.
  if (g.ExtraColumns == 0) return;
  for (int32_t c = 0; c < g.ColCount; ++c) {
    for (int32_t r = 0; r < g.RowCount; ++r) {
      const TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item || s->ColSpan <= 1) continue;
      const int32_t last = static_cast<int32_t>(std::min<int64_t>(int64_t{c} + s->ColSpan, g.ColCount)) - 1;
      float minSum = 0, maxSum = 0;
      for (int32_t i = c; i <= last; ++i) {
        minSum += g.Columns[static_cast<size_t>(i)].MinWidth;
        maxSum += g.Columns[static_cast<size_t>(i)].MaxWidth;
      }
      if (minSum < s->MinWidth) g.DistributeSpanMin(c, last, s->MinWidth - minSum);
      if (maxSum < s->MaxWidth) g.DistributeSpanMax(c, last, s->MaxWidth - maxSum);
    }
  }
}

bool TOrlixRenderTable::LayoutCellsInRows(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc) {
  TOrlixTableGrid& g = *Grid;
  const TOrlixDocument* doc = Element ? Element->GetDocument() : nullptr;
  const bool quirks = doc && doc->QuirksMode() == qmQuirks;
  bool rowSpans = false;
  // Only a measure under a memo may lay a cell out as its max-content measure did.
  const bool measuring = (own.Mode & kCbMeasuring) && TOrlixLayoutMemo::Current();
  for (int32_t r = 0; r < g.RowCount; ++r) {
    TOrlixTableRow& row = g.Rows[static_cast<size_t>(r)];
    row.Height = 0;
    for (int32_t c = 0; c < g.ColCount; ++c) {
      const TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item) continue;
      const int32_t last = static_cast<int32_t>(std::min<int64_t>(int64_t{c} + s->ColSpan - 1, g.ColCount - 1));
      const TOrlixTableColumn& first = g.Columns[static_cast<size_t>(c)];
      const float spanW = g.Columns[static_cast<size_t>(last)].Right - first.Left;
      float sumW = static_cast<float>(last - c) * SpacingX;
      for (int32_t i = c; i <= last; ++i) sumW += g.Columns[static_cast<size_t>(i)].Width;
      if (sumW < spanW || sumW - spanW >= 1) sumW = spanW;
      const TOrlixContainingBlock at = own.WithWidth(0, sumW);
      if (!(measuring && LayoutAsMeasured(*s, c, own, at, first.Left))) s->Item->LayoutAt(at, fc, true, first.Left, 0);
      s->Item->Pos.Width = spanW - s->Item->HorzEdges();
      float specH = 0;
      const TOrlixCssLength& h = s->HeightLength;
      if (!h.IsPredefined() && h.GetUnits() != cssUnitsPercentage) {
        specH = h.GetValue();
        if (!quirks && s->Item->GetCss().BoxSizing != cssBoxSizingBorderBox) specH += s->Item->VertEdges();
      }
      if (s->RowSpan > 1)
        rowSpans = true;
      else
        row.Height = std::max({row.Height, s->Item->OuterHeight(), specH});
    }
  }
  return rowSpans;
}

bool TOrlixRenderTable::LayoutAsMeasured(const TOrlixTableCell& s, int32_t c, const TOrlixContainingBlock& own,
                                         const TOrlixContainingBlock& at, float x) {
  // Without a memo every layout is made in full: nothing to answer the measure's layout from.
  if (!(own.Mode & kCbMeasuring) || !TOrlixLayoutMemo::Current()) return false;
  const TOrlixCssLength& k = Grid->Columns[static_cast<size_t>(c)].WidthLength;
  if (!k.IsPredefined() && !k.HasPercent()) return false;
  const TOrlixContainingBlock widest = MaxContentMeasureBlock(own);
  // The same kind of measure, and a max-content width far within its room, so that nothing of
  // it wrapped there and a float's rounding stays far below the half pixel a line may overflow by.
  if (widest.Mode != at.Mode || !(s.MaxWidth <= at.Width.Value) || !(s.MaxWidth < widest.Width2.Value / 2))
    return false;
  TOrlixRenderItem& cell = *s.Item;
  if (!CellLinesIgnoreWidth(cell)) return false;
  cell.LayoutAt(widest, nullptr, false, 0, 0);
  cell.Pos.X = x + cell.LeftEdges();
  return true;
}

float TOrlixRenderTable::PlaceCellsInRows() {
  TOrlixTableGrid& g = *Grid;
  float bottom = 0;
  for (int32_t c = 0; c < g.ColCount; ++c) {
    for (int32_t r = 0; r < g.RowCount; ++r) {
      const TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item) continue;
      const int32_t last = static_cast<int32_t>(std::min<int64_t>(int64_t{r} + s->RowSpan - 1, g.RowCount - 1));
      const TOrlixTableRow& top = g.Rows[static_cast<size_t>(r)];
      const TOrlixTableRow& end = g.Rows[static_cast<size_t>(last)];
      TOrlixRenderItem* b = s->Item;
      b->Pos.Y = top.Top + b->TopEdges();
      b->Pos.Height = end.Bottom - top.Top - b->TopEdges() - b->BottomEdges();
      bottom = std::max(bottom, end.Bottom);
      b->ApplyVerticalAlign();
    }
  }
  TOrlixLayoutMemo::NoteMoved();
  if (IsSeparate(GetCss()))
    bottom += SpacingY;
  else if (g.RowCount > 0)
    bottom -= std::min(g.Rows.back().BottomBorder, GetBorders().Bottom);
  return bottom;
}

TOrlixRenderTable::TSizing TOrlixRenderTable::SizeGrid(const TOrlixContainingBlock& cb,
                                                       const TOrlixContainingBlock& own, TOrlixFormattingContext* fc) {
  TOrlixTableGrid& g = *Grid;
  const TOrlixCssProperties& css = GetCss();
  TSizing s;
  const float hs = HorizontalSpacing();
  MeasureCells(own, fc);
  SpreadSpanningCells();
  // The fixed layout sizes columns from a width the table is given; a table with an auto width
  // has none to share and sizes its columns from their content.
  const bool fixed = css.TableLayout == cssTableLayoutFixed && !css.Width.IsPredefined();
  if (fixed) NoteCellEdges();
  std::vector<TOrlixCssLength> kept;
  const float available = ColumnRoom(cb, own, fixed, hs, kept);
  s.TableWidth = g.CalcColumnWidths(own.Width.Kind == kSizeAuto, fixed, s.MinTotal, s.MaxTotal, available);
  // A table without columns that sets its width is as wide: nothing else fills it.
  if (g.ColCount == 0 && own.Width.Kind != kSizeAuto) s.TableWidth = std::max(available, 0.0f);
  // The table's border box holds each caption's margin box at the caption's min-content width, a
  // table without columns too: the columns share what that adds as they share a set width.
  const float captions = CaptionsMinWidth(own) - HorzPaddingBorder() - hs;
  if (s.TableWidth < captions) {
    if (g.ColCount > 0) s.TableWidth = g.CalcColumnWidths(false, fixed, s.MinTotal, s.MaxTotal, captions);
    s.TableWidth = std::max(s.TableWidth, captions);
    s.MinTotal = std::max(s.MinTotal, captions);
    s.MaxTotal = std::max(s.MaxTotal, captions);
  }
  for (size_t i = 0; i < kept.size(); ++i) g.Columns[i].WidthLength = kept[i];
  // What the record holds is the same in every layout under one memo; the columns' lengths are
  // read as the table sets them (a measure takes percentage ones as auto above).
  if (!(cb.Mode & kCbEdgesGiven) && WidthFree.Serial != TOrlixLayoutMemo::Serial())
    WidthFree = MayIgnoreWidth() ? TWidthFree{TOrlixLayoutMemo::Serial(),
                                              s.MaxTotal,
                                              hs,
                                              LeftEdges(),
                                              RightEdges(),
                                              WidthInside(),
                                              RigidColumns()}
                                 : TWidthFree{};
  s.TableWidth += hs;
  s.MinTotal += hs;
  s.MaxTotal += hs;
  g.PlaceColumns(GetBorders(), IsSeparate(css), SpacingX);
  if (LayoutCellsInRows(own, fc)) {
    for (int32_t c = 0; c < g.ColCount; ++c) {
      for (int32_t r = 0; r < g.RowCount; ++r) {
        const TOrlixTableCell* cell = g.CellAt(c, r);
        if (!cell->Item) continue;
        const int32_t last = static_cast<int32_t>(std::min<int64_t>(int64_t{r} + cell->RowSpan - 1, g.RowCount - 1));
        if (last == r) continue;
        float sum = 0;
        for (int32_t i = r; i <= last; ++i) sum += g.Rows[static_cast<size_t>(i)].Height;
        if (sum < cell->Item->OuterHeight())
          g.Rows[static_cast<size_t>(last)].Height += cell->Item->OuterHeight() - sum;
      }
    }
  }
  // The table's own height: the containing block already holds it without the table's edges.
  float h1 = 0;
  if (own.Height.Kind != kSizeAuto && own.Height.Value > 0) h1 = own.Height.Value;
  // A percentage minimum of a height the content decides is 0.
  const bool percentMin = css.MinHeight.GetUnits() == cssUnitsPercentage && !css.MinHeight.IsPredefined();
  const bool openHeight = cb.Height.Kind == kSizeAuto && !(cb.Mode & kCbFinalHeight);
  const float h2 = percentMin ? (openHeight ? 0 : css.MinHeight.ToPx(cb.Height.Value)) : css.MinHeight.GetValue();
  g.DistributeHeight(std::max(h1, h2) - VerticalSpacing());
  g.PlaceRows(GetBorders(), IsSeparate(css), SpacingY);
  s.GridBottom = PlaceCellsInRows();
  return s;
}

void TOrlixRenderTable::NoteCellEdges() {
  for (int32_t c = 0; c < Grid->ColCount; ++c) {
    TOrlixTableColumn& col = Grid->Columns[static_cast<size_t>(c)];
    const TOrlixTableCell* cell = Grid->CellAt(c, col.WidthFromRow);
    col.CellEdges = 0;
    if (cell && cell->Item && cell->Item->GetCss().BoxSizing != cssBoxSizingBorderBox)
      col.CellEdges = cell->Item->HorzEdges();
  }
}

float TOrlixRenderTable::ColumnRoom(const TOrlixContainingBlock& cb, const TOrlixContainingBlock& own, bool fixed,
                                    float hs, std::vector<TOrlixCssLength>& kept) {
  TOrlixTableGrid& g = *Grid;
  const TOrlixCssProperties& css = GetCss();
  const bool widens = !fixed && own.Width.Kind == kSizeAuto;
  float available = own.Width2.Value - hs;
  if (!(own.Mode & kCbIntrinsic)) {
    // A table of an auto width is no wider than its percentage columns ask (the walk up the
    // ancestors last: most tables ask no less than the room).
    if (widens) {
      const float asked = g.PercentMaxWidth();
      if (asked < available && WidensForPercentColumns()) available = asked;
    }
    return available;
  }
  // A measure takes a percentage width as auto: a fixed table with one asks for all the room.
  if (fixed && css.Width.HasPercent()) available = std::max(cb.Width.Value - LeftEdges() - RightEdges(), 0.0f) - hs;
  float widest = 0;
  for (const TOrlixTableColumn& col : g.Columns) widest += col.MaxWidth;
  const bool honour = widens && available >= widest && WidensForPercentColumns();
  if (honour) available = std::min(available, g.PercentMaxWidth());
  auto takenAsAuto = [honour](const TOrlixCssLength& k) {
    return !k.IsPredefined() && k.HasPercent() && !(honour && IsPercentLength(k));
  };
  // Most tables have no such column: nothing to keep then.
  if (std::none_of(g.Columns.begin(), g.Columns.end(),
                   [&](const TOrlixTableColumn& col) { return takenAsAuto(col.WidthLength); }))
    return available;
  for (TOrlixTableColumn& col : g.Columns) {
    kept.push_back(col.WidthLength);
    if (takenAsAuto(col.WidthLength)) col.WidthLength = TOrlixCssLength::MakePredefined(0);
  }
  return available;
}

bool TOrlixRenderTable::MayIgnoreWidth() const {
  const TOrlixCssProperties& css = GetCss();
  if (!Grid || !Grid->Captions.empty() || Grid->HasPercentColumn || Grid->ColCount <= 0) return false;
  if (!css.Width.IsPredefined() || css.Width.GetPredef() != 0 || !css.MinWidth.IsPredefined() ||
      !css.MaxWidth.IsPredefined() || css.AspectRatio > 0)
    return false;
  // Horizontal edges that every layout resolves alike, against any width.
  for (const TOrlixCssLength* l : {&css.Margins.Left, &css.Margins.Right, &css.Paddings.Left, &css.Paddings.Right,
                                   &css.Borders.Left.Width, &css.Borders.Right.Width}) {
    if (l->HasPercent()) return false;
  }
  for (const TOrlixTableColumn& col : Grid->Columns) {
    if (!col.WidthLength.IsPredefined()) return false;
  }
  return !TOrlixLayoutMemo::WidthReadsHeight(const_cast<TOrlixRenderTable&>(*this));
}

// TOrlixTableGrid::CalcColumnWidths sums the columns' widths in float as S (the total of the
// minimums, of the maximums and of the columns' widths alike, when each minimum is its maximum).
// A room below S shrinks them to the room (ShrinkColumnsToRoom), which gives every auto column its
// minimum and sums those in double: the same widths and the same total where that double sum is S
// exactly. A room of S or more leaves them at their maximums, the same widths again: S - S + S is
// S, so the test for a room between the two totals fails. No other part of the table's layout
// reads the room.
bool TOrlixRenderTable::RigidColumns() const {
  float single = 0;
  double twice = 0;
  for (const TOrlixTableColumn& col : Grid->Columns) {
    if (std::bit_cast<uint32_t>(col.MinWidth) != std::bit_cast<uint32_t>(col.MaxWidth)) return false;
    single += col.MinWidth;
    twice += col.MinWidth;
  }
  return double(single) == twice;
}

float TOrlixRenderTable::WidthInside() const {
  if (GetCss().BoxSizing != cssBoxSizingBorderBox) return 0;
  return static_cast<float>(double(GetPaddings().Left) + GetBorders().Left + GetPaddings().Right + GetBorders().Right);
}

// The room as the layout in cb takes it (CalcContainingBlock's content width, less the spacing,
// at the edges every layout resolves alike): where it holds every column at its max-content
// width, the columns take those whatever the room (see TOrlixTableGrid::CalcColumnWidths; a
// limit of the room by percentage columns is no less than their sum), and nothing else of the
// table reads it; rigid columns take them in any room. A layout given its edges is not answered.
//
// A layout given its own width (kCbFinalWidth) is answered only in a min-content or max-content
// measure (kCbIntrinsic), for rigid columns, when the width the columns share (the final width
// less what CalcContainingBlock takes off, less the spacing, as ColumnRoom takes it) is no more
// than their sum S: CalcColumnWidths, told the table's width is not auto, then gives each column
// its minimum (its maximum), at S itself at once and below S through ShrinkColumnsToRoom (see
// RigidColumns), and the table takes S and the spacing whether its width is fixed or not (Layout's
// result). The cells are laid out at those widths in the same modes; the only other difference, a
// final height, is no part of a measure's key (see TOrlixLayoutMemo::KeyOf). Wider, the columns
// would share the rest.
bool TOrlixRenderTable::LayoutIgnoresWidth(const TOrlixContainingBlock& cb) const {
  if (WidthFree.Serial == 0 || WidthFree.Serial != TOrlixLayoutMemo::Serial()) return false;
  if (cb.Mode & kCbEdgesGiven) return false;
  if (cb.Mode & kCbFinalWidth) {
    if (!(cb.Mode & kCbIntrinsic) || !WidthFree.Rigid) return false;
    const float shared = (cb.Width.Value - WidthFree.Inside) - WidthFree.Spacing;
    return shared <= WidthFree.ColumnsMax;
  }
  if (WidthFree.Rigid) return true;
  const float content = static_cast<float>(double(cb.Width.Value) - (double(WidthFree.Left) + WidthFree.Right));
  return content - WidthFree.Spacing >= WidthFree.ColumnsMax;
}

// The width: as a measure's final width in LayoutIgnoresWidth (ColumnRoom takes a final width
// alike in and out of a measure). The height: the table's own is auto and none of its rows sets
// one, so that its last layout, at an open height, shared nothing out (each row's height is still
// what its cells made, MinHeight) and SizeGrid's sum of the rows is theirs, as its cells are laid
// out alike; the height cb gives (less the table's paddings and borders, as CalcContainingBlock
// takes them off) is then no more than that sum with the spacing, DistributeHeight's early return,
// computed as SizeGrid computes it. No caption: its layout would read the table's width.
bool TOrlixRenderTable::FinalSizeKeepsLayout(const TOrlixContainingBlock& cb) const {
  constexpr uint32_t kFinal = kCbFinalWidth | kCbFinalHeight;
  if (!Grid || !Grid->Captions.empty() || (cb.Mode & kFinal) != kFinal) return false;
  if (cb.Mode & (kCbEdgesGiven | kCbMeasuring | kCbIntrinsic)) return false;
  if (WidthFree.Serial == 0 || WidthFree.Serial != TOrlixLayoutMemo::Serial() || !WidthFree.Rigid) return false;
  const float shared = (cb.Width.Value - WidthFree.Inside) - WidthFree.Spacing;
  if (!(shared <= WidthFree.ColumnsMax)) return false;
  const TOrlixCssProperties& css = GetCss();
  if (!css.Height.IsPredefined() || !css.MinHeight.IsPredefined() || !css.MaxHeight.IsPredefined()) return false;
  float sum = 0;
  for (const TOrlixTableRow& row : Grid->Rows) {
    if (!row.HeightLength.IsPredefined() ||
        std::bit_cast<uint32_t>(row.Height) != std::bit_cast<uint32_t>(row.MinHeight))
      return false;
    sum += row.Height;
  }
  const TOrlixContainingBlock own = CalcContainingBlock(cb);
  float h1 = 0;
  if (own.Height.Kind != kSizeAuto && own.Height.Value > 0) h1 = own.Height.Value;
  return std::max(h1, css.MinHeight.GetValue()) - VerticalSpacing() <= sum;
}

// Inside a table cell, a flex item or a grid item a measure of the table gives its columns' own
// widths: the percentages are honoured by the layout at the width the measure found, within it.
bool TOrlixRenderTable::WidensForPercentColumns() const {
  for (const TOrlixRenderItem* b = this; b; b = b->Parent) {
    if (b != this && DisplayOf(b) == cssDisplayTableCell) return false;
    if (!b->Parent) break;
    switch (DisplayOf(b->Parent)) {
      case cssDisplayFlex:
      case cssDisplayInlineFlex:
      case cssDisplayGrid:
      case cssDisplayInlineGrid:
        return false;
      default:
        break;
    }
  }
  return true;
}

// ---- placing ----

float TOrlixRenderTable::CaptionsMinWidth(const TOrlixContainingBlock& own) {
  float widest = 0;
  for (TOrlixRenderItem* cap : Grid->Captions) {
    const TOrlixContentWidths widths = MeasureContentWidths(*cap, own);
    widest = std::max(widest, widths.Min + cap->HorzEdges());
  }
  return widest;
}

float TOrlixRenderTable::LayoutCaptions(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc, float tableWidth,
                                        bool top, float y) {
  if (Grid->Captions.empty()) return 0;
  // A caption spans the table's border box, above or below it (the table's content box holds the
  // captions and the grid; its padding and border lie around the grid alone).
  const TOrlixMargins b = GetBorders(), p = GetPaddings();
  const float outside = top ? -(b.Top + p.Top) : b.Bottom + p.Bottom;
  float sum = 0;
  for (TOrlixRenderItem* cap : Grid->Captions) {
    if ((cap->GetCss().CaptionSide == 0) != top) continue;
    cap->LayoutAt(own.WithWidth(0, tableWidth + b.Left + b.Right + p.Left + p.Right), fc, false, -(b.Left + p.Left),
                  y + sum + outside);
    sum += cap->OuterHeight();
  }
  return sum;
}

void TOrlixRenderTable::PlaceRowsAndGroups(float top, float width) {
  TOrlixTableGrid& g = *Grid;
  // Without columns rows and groups span the table's content box, from the grid's top.
  const float left = g.ColCount > 0 ? g.Columns.front().Left : 0;
  const float w = g.ColCount > 0 ? g.Columns.back().Right - left : width;
  for (const TOrlixTableRow& row : g.Rows) {
    if (row.Item) row.Item->Pos = TOrlixPosition::Make(left, top + row.Top, w, row.Bottom - row.Top);
  }
  for (auto& c : Children) {
    if (!IsRowGroupDisplay(DisplayOf(c.get()))) continue;
    TOrlixRenderItem *first = nullptr, *last = nullptr;
    for (auto& r : c->Children) {
      if (DisplayOf(r.get()) != cssDisplayTableRow) continue;
      if (!first) first = r.get();
      last = r.get();
    }
    if (!first && g.ColCount == 0) c->Pos = TOrlixPosition::Make(0, top, width, 0);
    if (!first) continue;
    c->Pos = TOrlixPosition::Make(first->Pos.X, first->Pos.Y, first->Pos.Width,
                                  last->Pos.Y + last->Pos.Height - first->Pos.Y);
  }
}

// Cells were placed in the table's content box and rows in it too; every box now moves into its
// parent's coordinates: a cell into its row's, a row of a group into the group's.
void TOrlixRenderTable::MakeCellsRelative() {
  TOrlixTableGrid& g = *Grid;
  for (int32_t r = 0; r < g.RowCount; ++r) {
    TOrlixRenderItem* row = g.Rows[static_cast<size_t>(r)].Item;
    if (!row) continue;
    for (int32_t c = 0; c < g.ColCount; ++c) {
      TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item || s->Item->Parent != row) continue;
      s->Item->Pos.X -= row->Pos.X;
      s->Item->Pos.Y -= row->Pos.Y;
    }
  }
  for (TOrlixTableRow& rec : g.Rows) {
    TOrlixRenderItem* row = rec.Item;
    if (!row || !row->Parent || row->Parent == this) continue;
    row->Pos.X -= row->Parent->Pos.X;
    row->Pos.Y -= row->Parent->Pos.Y;
  }
}

float TOrlixRenderTable::Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool, float x, float y) {
  if (!Grid) return 0;
  const TOrlixContainingBlock own = CalcContainingBlock(cb);
  const TSizing s = SizeGrid(cb, own, fc);
  const float top = LayoutCaptions(own, fc, s.TableWidth, true, 0);
  if (top > 0) Grid->TopCaptionsHeight = top;
  for (int32_t r = 0; r < Grid->RowCount && top > 0; ++r) {
    for (int32_t c = 0; c < Grid->ColCount; ++c) {
      if (TOrlixTableCell* cell = Grid->CellAt(c, r); cell->Item) cell->Item->MoveY(top);
    }
  }
  Grid->BottomCaptionsHeight = LayoutCaptions(own, fc, s.TableWidth, false, s.GridBottom + top);
  PlaceRowsAndGroups(top, s.TableWidth);
  WalkColumns(cpPosition, top);
  MakeCellsRelative();
  Pos.X = x + LeftEdges();
  Pos.Y = y + TopEdges();
  Pos.Width = s.TableWidth;
  Pos.Height = s.GridBottom + top + Grid->BottomCaptionsHeight;
  FindSlotOwners();
  const float w =
      own.Width.Kind == kSizeFixed || Grid->HasPercentColumn ? s.TableWidth : std::min(s.TableWidth, s.MaxTotal);
  return w + LeftEdges() + RightEdges();
}

// ---- painting ----

namespace {

// Precedence of border styles on a collapsed edge of equal width.
int32_t StyleRank(uint8_t style) {
  switch (style) {
    case bsDouble:
      return 8;
    case bsSolid:
      return 7;
    case bsDashed:
      return 6;
    case bsDotted:
      return 5;
    case bsRidge:
      return 4;
    case bsOutset:
      return 3;
    case bsGroove:
      return 2;
    case bsInset:
      return 1;
    default:
      return 0;
  }
}

TOrlixBoxBorders BordersOf(const TOrlixRenderItem& b) {
  const TOrlixCssProperties& css = b.GetCss();
  auto side = [&](float width, const TOrlixCssBorderSide& s) {
    return TOrlixBorderSide{width, s.Style, s.Color.IsCurrentColor ? css.Color : s.Color};
  };
  TOrlixBoxBorders r;
  r.Left = side(b.GetBorders().Left, css.Borders.Left);
  r.Right = side(b.GetBorders().Right, css.Borders.Right);
  r.Top = side(b.GetBorders().Top, css.Borders.Top);
  r.Bottom = side(b.GetBorders().Bottom, css.Borders.Bottom);
  return r;
}

// The borders a box declares, which compete for a collapsed edge: their widths as the style gives
// them (none where the style draws none), not the halves the layout took.
TOrlixBoxBorders DeclaredBordersOf(const TOrlixRenderItem& b) {
  const TOrlixCssProperties& css = b.GetCss();
  auto side = [&](const TOrlixCssBorderSide& s) {
    const bool none = s.Style == bsNone || s.Style == bsHidden;
    return TOrlixBorderSide{none ? 0.0f : std::max(s.Width.ToPx(0), 0.0f), s.Style,
                            s.Color.IsCurrentColor ? css.Color : s.Color};
  };
  TOrlixBoxBorders r;
  r.Left = side(css.Borders.Left);
  r.Right = side(css.Borders.Right);
  r.Top = side(css.Borders.Top);
  r.Bottom = side(css.Borders.Bottom);
  return r;
}

// A cell's side keeps its own width (the layout made room for it) and takes the winner's look.
void ResolveSide(TOrlixBorderSide& own, const TOrlixBorderSide& winner) {
  if (winner.Style == bsHidden) {
    own.Width = 0;
    own.Style = bsNone;
    return;
  }
  if (winner.Style == bsNone || winner.Width <= 0) return;
  own.Style = winner.Style;
  own.Color = winner.Color;
}

}  // namespace

bool IsCollapsedTableCell(const TOrlixRenderItem& item) {
  if (DisplayOf(&item) != cssDisplayTableCell) return false;
  for (const TOrlixRenderItem* p = item.Parent; p; p = p->Parent) {
    if (const auto* t = dynamic_cast<const TOrlixRenderTable*>(p)) return t->Grid && !IsSeparate(t->GetCss());
  }
  return false;
}

TOrlixBorderSide CollapsedBorderWinner(const TOrlixBorderSide& a, const TOrlixBorderSide& b) {
  if (a.Style == bsHidden) return a;
  if (b.Style == bsHidden) return b;
  const bool aNone = a.Style == bsNone || a.Width <= 0, bNone = b.Style == bsNone || b.Width <= 0;
  if (aNone || bNone) return aNone && !bNone ? b : a;
  if (a.Width != b.Width) return a.Width > b.Width ? a : b;
  return StyleRank(b.Style) > StyleRank(a.Style) ? b : a;
}

void TOrlixRenderTable::FindSlotOwners() {
  SlotOwners.clear();
  const TOrlixTableGrid& g = *Grid;
  if (IsSeparate(GetCss()) || g.RowCount <= 0 || g.ColCount <= 0) return;
  const auto cols = static_cast<size_t>(g.ColCount);
  SlotOwners.assign(static_cast<size_t>(g.RowCount) * cols, -1);
  // Cells that span into each other's slots could make the filling quadratic; past this much
  // work the remaining slots stay without owner (their edges keep the cells' own borders).
  int64_t budget = 4 * static_cast<int64_t>(SlotOwners.size());
  for (int32_t r = 0; r < g.RowCount && budget > 0; ++r) {
    for (int32_t c = 0; c < g.ColCount && budget > 0; ++c) {
      const TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item) continue;
      const int32_t lastRow = static_cast<int32_t>(std::min<int64_t>(int64_t{r} + s->RowSpan, g.RowCount));
      const int32_t lastCol = static_cast<int32_t>(std::min<int64_t>(int64_t{c} + s->ColSpan, g.ColCount));
      const auto start = static_cast<int32_t>(static_cast<size_t>(r) * cols + static_cast<size_t>(c));
      for (int32_t rr = r; rr < lastRow && budget > 0; ++rr) {
        for (int32_t cc = c; cc < lastCol; ++cc) {
          int32_t& o = SlotOwners[static_cast<size_t>(rr) * cols + static_cast<size_t>(cc)];
          if (o < 0) o = start;
        }
        budget -= lastCol - c;
      }
    }
  }
}

// A table whose borders collapse shares each border between the boxes on its two sides: a cell
// lays out with half of the border that wins each of its edges (against the next cell's, or the
// table's on the outer edges), and the table with half of the widest border that wins along each
// of its sides, so that cells meet without overlapping and their boxes stand where the middle of
// each border line runs. The other half of an outer border lies outside the table's box.
// The cell that covers grid slot (c, r) (FindSlotOwners), or none outside the grid or where no
// cell covers it.
const TOrlixRenderItem* TOrlixRenderTable::CellOfSlot(int64_t c, int64_t r) const {
  const TOrlixTableGrid& g = *Grid;
  if (c < 0 || r < 0 || c >= g.ColCount || r >= g.RowCount || SlotOwners.empty()) return nullptr;
  const auto cols = static_cast<size_t>(g.ColCount);
  const int32_t o = SlotOwners[static_cast<size_t>(r) * cols + static_cast<size_t>(c)];
  if (o < 0) return nullptr;
  return g
      .CellAt(static_cast<int32_t>(static_cast<size_t>(o) % cols), static_cast<int32_t>(static_cast<size_t>(o) / cols))
      ->Item;
}

void TOrlixRenderTable::SplitCollapsedBorders() {
  TOrlixTableGrid& g = *Grid;
  FindSlotOwners();
  if (SlotOwners.empty()) {
    // Without a cell no border meets the table's: it has none.
    TOrlixBoxExtras& extras = GetExtras();
    extras.CollapsedSides = true;
    extras.CollapsedLeft = extras.CollapsedRight = 0;
    SetBorders(TOrlixMargins{});
    return;
  }
  auto width = [](const TOrlixBorderSide& w) { return w.Style == bsHidden || w.Style == bsNone ? 0.0f : w.Width; };
  const TOrlixBoxBorders table = DeclaredBordersOf(*this);
  TOrlixMargins outer;
  for (int32_t r = 0; r < g.RowCount; ++r) {
    for (int32_t c = 0; c < g.ColCount; ++c) {
      TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item) continue;
      const TOrlixBoxBorders b = DeclaredBordersOf(*s->Item);
      const int64_t right = int64_t{c} + s->ColSpan, bottom = int64_t{r} + s->RowSpan;
      const TOrlixRenderItem* k = CellOfSlot(c - 1, r);
      const float left = width(c == 0 ? CollapsedBorderWinner(b.Left, table.Left)
                                      : (k ? CollapsedBorderWinner(DeclaredBordersOf(*k).Right, b.Left) : b.Left));
      k = CellOfSlot(right, r);
      const float rightW =
          width(right >= g.ColCount ? CollapsedBorderWinner(b.Right, table.Right)
                                    : (k ? CollapsedBorderWinner(b.Right, DeclaredBordersOf(*k).Left) : b.Right));
      k = CellOfSlot(c, r - 1);
      const float top = width(r == 0 ? CollapsedBorderWinner(b.Top, table.Top)
                                     : (k ? CollapsedBorderWinner(DeclaredBordersOf(*k).Bottom, b.Top) : b.Top));
      k = CellOfSlot(c, bottom);
      const float bottomW =
          width(bottom >= g.RowCount ? CollapsedBorderWinner(b.Bottom, table.Bottom)
                                     : (k ? CollapsedBorderWinner(b.Bottom, DeclaredBordersOf(*k).Top) : b.Bottom));
      if (c == 0) outer.Left = std::max(outer.Left, left);
      if (right >= g.ColCount) outer.Right = std::max(outer.Right, rightW);
      if (r == 0) outer.Top = std::max(outer.Top, top);
      if (bottom >= g.RowCount) outer.Bottom = std::max(outer.Bottom, bottomW);
      const TOrlixMargins half{left / 2, rightW / 2, top / 2, bottomW / 2};
      TOrlixBoxExtras& extras = s->Item->GetExtras();
      extras.CollapsedSides = true;
      extras.CollapsedLeft = half.Left;
      extras.CollapsedRight = half.Right;
      s->Item->SetBorders(half);
      s->Borders = half;
    }
  }
  // The cells hold their halves of every shared border: nothing overlaps.
  for (TOrlixTableColumn& col : g.Columns) col.LeftBorder = col.RightBorder = 0;
  for (TOrlixTableRow& row : g.Rows) row.TopBorder = row.BottomBorder = 0;
  const TOrlixMargins half{outer.Left / 2, outer.Right / 2, outer.Top / 2, outer.Bottom / 2};
  TOrlixBoxExtras& extras = GetExtras();
  extras.CollapsedSides = true;
  extras.CollapsedLeft = half.Left;
  extras.CollapsedRight = half.Right;
  SetBorders(half);
}

TOrlixPosition TOrlixRenderTable::InTable(const TOrlixRenderItem& b, const TOrlixPosition& r) const {
  TOrlixPosition p = r;
  for (const TOrlixRenderItem* up = b.Parent; up && up != this; up = up->Parent) {
    p.X += up->Pos.X;
    p.Y += up->Pos.Y;
  }
  return p;
}

void TOrlixRenderTable::DrawLayerBackground(TOrlixCanvas& canvas, const TOrlixPosition& clip, const TOrlixRenderItem& b,
                                            float x, float y) const {
  TOrlixContainer* c = GetContainer();
  const TOrlixBackground* bg = b.GetCss().Background.get();
  if (!c || !b.GetElement() || !bg || bg->IsEmpty() || !b.IsVisible()) return;
  TOrlixPosition r = InTable(b, b.Pos);
  r.X += x;
  r.Y += y;
  if (r.Width <= 0 || r.Height <= 0) return;
  if (clip.Width > 0 && clip.Height > 0 && !r.Intersects(clip)) return;
  for (int32_t i = bg->GetLayerCount() - 1; i >= 0; --i) {
    TOrlixBackgroundLayerParams params;
    params.Init();
    if (!bg->GetLayerParams(i, *b.GetElement(), TOrlixMargins{}, TOrlixMargins{}, params, nullptr, r, c)) continue;
    params.BorderBox = params.ClipBox = r;
    params.BorderBox.RoundToPixels();
    params.ClipBox.RoundToPixels();
    params.OriginBox.RoundToPixels();
    DrawBackgroundLayer(canvas, *bg, i, params, c, b.GetCss().Color);
  }
}

void TOrlixRenderTable::DrawLayers(TOrlixCanvas& canvas, const TOrlixPosition& clip, float x, float y) {
  auto draw = [&](TOrlixRenderItem* b) { DrawLayerBackground(canvas, clip, *b, x, y); };
  WalkColumns(cpDrawGroups, 0, draw);
  WalkColumns(cpDrawColumns, 0, draw);
  for (auto& c : Children) {
    if (IsRowGroupDisplay(DisplayOf(c.get()))) draw(c.get());
  }
  for (const TOrlixTableRow& row : Grid->Rows) {
    if (row.Item) draw(row.Item);
  }
}

void TOrlixRenderTable::DrawCollapsedBorders(TOrlixCanvas& canvas, float x, float y) const {
  TOrlixContainer* container = GetContainer();
  const TOrlixTableGrid& g = *Grid;
  if (!container || SlotOwners.size() != static_cast<size_t>(g.RowCount) * static_cast<size_t>(g.ColCount)) return;
  auto drawBox = [&](const TOrlixRenderItem& b, TOrlixPosition r, const TOrlixBoxBorders& borders) {
    if (!b.IsVisible() || !borders.HasWidth()) return;
    r.X += x;
    r.Y += y;
    container->DrawBorders(canvas, borders, r, false);
  };
  // Row groups and rows have no room of their own: their borders lie inside their boxes.
  for (const auto& c : Children) {
    if (IsRowGroupDisplay(DisplayOf(c.get()))) drawBox(*c, InTable(*c, c->Pos), BordersOf(*c));
  }
  for (const TOrlixTableRow& row : g.Rows) {
    if (row.Item) drawBox(*row.Item, InTable(*row.Item, row.Item->Pos), BordersOf(*row.Item));
  }
  const TOrlixBoxBorders table = DeclaredBordersOf(*this);
  for (int32_t r = 0; r < g.RowCount; ++r) {
    for (int32_t c = 0; c < g.ColCount; ++c) {
      const TOrlixTableCell* s = g.CellAt(c, r);
      if (!s->Item) continue;
      const TOrlixRenderItem& cell = *s->Item;
      TOrlixBoxBorders own = BordersOf(cell);
      const TOrlixBoxBorders declared = DeclaredBordersOf(cell);
      const int64_t right = int64_t{c} + s->ColSpan, bottom = int64_t{r} + s->RowSpan;
      // On a tie the cell further left or further up wins; a cell wins over the table.
      const TOrlixRenderItem* k = CellOfSlot(c - 1, r);
      TOrlixBorderSide w =
          c == 0 ? CollapsedBorderWinner(declared.Left, table.Left)
                 : (k ? CollapsedBorderWinner(DeclaredBordersOf(*k).Right, declared.Left) : declared.Left);
      ResolveSide(own.Left, w);
      k = CellOfSlot(right, r);
      w = right >= g.ColCount
              ? CollapsedBorderWinner(declared.Right, table.Right)
              : (k ? CollapsedBorderWinner(declared.Right, DeclaredBordersOf(*k).Left) : declared.Right);
      ResolveSide(own.Right, w);
      k = CellOfSlot(c, r - 1);
      w = r == 0 ? CollapsedBorderWinner(declared.Top, table.Top)
                 : (k ? CollapsedBorderWinner(DeclaredBordersOf(*k).Bottom, declared.Top) : declared.Top);
      ResolveSide(own.Top, w);
      k = CellOfSlot(c, bottom);
      w = bottom >= g.RowCount
              ? CollapsedBorderWinner(declared.Bottom, table.Bottom)
              : (k ? CollapsedBorderWinner(declared.Bottom, DeclaredBordersOf(*k).Top) : declared.Bottom);
      ResolveSide(own.Bottom, w);
      // On the table's outer edges the line runs on outside the cell's box by as much as it
      // holds inside, over the table's share of the border: it is centred on the grid's edge.
      TOrlixPosition box = InTable(cell, cell.BorderBox());
      if (c == 0) {
        box.X -= own.Left.Width;
        box.Width += own.Left.Width;
        own.Left.Width *= 2;
      }
      if (right >= g.ColCount) {
        box.Width += own.Right.Width;
        own.Right.Width *= 2;
      }
      if (r == 0) {
        box.Y -= own.Top.Width;
        box.Height += own.Top.Width;
        own.Top.Width *= 2;
      }
      if (bottom >= g.RowCount) {
        box.Height += own.Bottom.Width;
        own.Bottom.Width *= 2;
      }
      drawBox(cell, box, own);
    }
  }
}

void TOrlixRenderTable::DrawChildren(TOrlixCanvas& canvas, const TOrlixPosition& clip, uint8_t step, int32_t zIndex,
                                     float x, float y) {
  if (step != kPaintBlocks || !Grid || Skipped) {
    TOrlixRenderItem::DrawChildren(canvas, clip, step, zIndex, x, y);
    return;
  }
  float sx, sy;
  GetScrollOffsets(sx, sy);
  const float ox = Pos.X + x - sx, oy = Pos.Y + y - sy;
  DrawLayers(canvas, clip, ox, oy);
  TOrlixRenderItem::DrawChildren(canvas, clip, step, zIndex, x, y);
  if (!IsSeparate(GetCss())) DrawCollapsedBorders(canvas, ox, oy);
}

void TOrlixRenderTableRow::GetBoxes(std::vector<TOrlixPosition>& boxes) const {
  for (const auto& c : Children) {
    if (DisplayOf(c.get()) != cssDisplayTableCell) continue;
    const TOrlixRenderItem& cell = *c;
    TOrlixPosition p;
    p.X = Pos.X + cell.Pos.X - cell.GetPaddings().Left - cell.GetBorders().Left;
    p.Y = Pos.Y + cell.Pos.Y - cell.TopEdges() - GetPaddings().Top - GetBorders().Top;
    p.Width = cell.Pos.Width + cell.GetPaddings().Left + cell.GetPaddings().Right + cell.GetBorders().Left +
              cell.GetBorders().Right - cell.GetMargins().Left;
    p.Height = cell.OuterHeight() + GetPaddings().Top + GetBorders().Top + GetPaddings().Bottom + GetBorders().Bottom;
    boxes.push_back(p);
  }
}

void RegisterRenderTable() {
  TableClass = [](TOrlixElement* e) -> TOrlixRenderItem* { return new TOrlixRenderTable(e); };
  TablePartClass = [](TOrlixElement* e) -> TOrlixRenderItem* { return new TOrlixRenderTablePart(e); };
  TableRowClass = [](TOrlixElement* e) -> TOrlixRenderItem* { return new TOrlixRenderTableRow(e); };
}
