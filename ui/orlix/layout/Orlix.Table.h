// The matrix of rows, columns and cell slots of one table box, and the plain sizing steps over
// it: spanning cells shared over their columns, the used column widths for the auto and fixed
// table layouts, column and row positions, and a table height shared among the rows. The grid
// holds value records; the render boxes it points to belong to the table box, never to the grid.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.Types.h"

// A table never holds more cell slots than this, nor more extra columns from colspans.
constexpr int32_t kOrlixTableSlotLimit = 1000000;

// A length clamped to +-1e7 in its own units; keywords, calc() and math values unchanged.
TOrlixCssLength ClampCssLength(const TOrlixCssLength& length);
// To the nearest whole number (halves to even), limited to +-1e7.
float RoundCoord(float x);
// A plain percentage: not a keyword, a calc() or a math value.
bool IsPercentLength(const TOrlixCssLength& l);

struct TOrlixTableCell {
  TOrlixRenderItem* Item = nullptr;  // null for a covered or padding slot
  int32_t ColSpan = 1;
  int32_t RowSpan = 1;
  float MinWidth = 0;  // narrowest outer width
  float MaxWidth = 0;  // widest outer width
  TOrlixMargins Borders;
  TOrlixCssLength WidthLength = TOrlixCssLength::MakePredefined(0);
  TOrlixCssLength HeightLength = TOrlixCssLength::MakePredefined(0);

  void Init() { *this = TOrlixTableCell(); }
};

struct TOrlixTableColumn {
  float MinWidth = 0;
  float MaxWidth = 0;
  float Width = 0;
  float LeftBorder = 0;   // smallest non-zero left border of the cells starting here
  float RightBorder = 0;  // the same for right borders
  float Left = 0;         // whole pixels, in the table's content box
  float Right = 0;
  TOrlixCssLength WidthLength = TOrlixCssLength::MakePredefined(0);  // keyword 0: auto
  // The row of the cell whose width WidthLength is (-1: none), and that cell's paddings and borders
  // when its width is of its content box: a table of fixed layout sizes the column by the cell's
  // border box.
  int32_t WidthFromRow = -1;
  float CellEdges = 0;

  void Init(float minWidth, float maxWidth) {
    *this = TOrlixTableColumn();
    MinWidth = minWidth;
    MaxWidth = maxWidth;
  }
};

struct TOrlixTableRow {
  float Height = 0;
  float TopBorder = 0;
  float BottomBorder = 0;
  float Top = 0;  // whole pixels, in the table's grid
  float Bottom = 0;
  float MinHeight = 0;  // the height before the table's own height was shared out
  TOrlixRenderItem* Item = nullptr;
  TOrlixCssLength HeightLength = TOrlixCssLength::MakePredefined(0);

  void Init(TOrlixRenderItem* item, const TOrlixCssLength& heightLength, float height) {
    *this = TOrlixTableRow();
    Item = item;
    HeightLength = heightLength;
    Height = height;
  }
};

using TOrlixTableRowList = std::vector<TOrlixTableRow>;
using TOrlixTableColumnList = std::vector<TOrlixTableColumn>;
using TOrlixTableCellList = std::vector<TOrlixTableCell>;

enum TOrlixColumnSize : int32_t { csMinWidth = 0, csMaxWidth = 1, csWidth = 2 };

class TOrlixTableGrid {
 public:
  // Building: for a row group EndRowGroup, its rows (AddRow, then AddCell per cell), EndRowGroup;
  // rows outside a group without the closing calls; then Finish once.
  // cells: how many cells the row holds, for its slots to be allocated once (a hint).
  void AddRow(TOrlixRenderItem* item, const TOrlixCssLength& heightLength, int32_t cells = 0);
  // Adds to the last row; does nothing before the first AddRow.
  void AddCell(TOrlixRenderItem* item, int32_t colSpan, int32_t rowSpan, const TOrlixMargins& borders,
               const TOrlixCssLength& widthLength, const TOrlixCssLength& heightLength);
  bool IsCoveredByRowSpan(int32_t row, int32_t col) const;
  void EndRowGroup();
  void Finish();

  // The slot itself, or null outside the matrix; valid after Finish.
  TOrlixTableCell* CellAt(int32_t col, int32_t row) {
    if (col < 0 || col >= ColCount || row < 0 || row >= RowCount) return nullptr;
    return &Cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
  }
  const TOrlixTableCell* CellAt(int32_t col, int32_t row) const {
    return const_cast<TOrlixTableGrid*>(this)->CellAt(col, row);
  }
  TOrlixTableColumn GetColumn(int32_t index) const { return Columns.at(static_cast<size_t>(index)); }
  void SetColumn(int32_t index, const TOrlixTableColumn& value) { Columns.at(static_cast<size_t>(index)) = value; }
  TOrlixTableColumn* ColumnPtr(int32_t index) { return &Columns.at(static_cast<size_t>(index)); }
  TOrlixTableRow GetRow(int32_t index) const { return Rows.at(static_cast<size_t>(index)); }
  void SetRow(int32_t index, const TOrlixTableRow& value) { Rows.at(static_cast<size_t>(index)) = value; }
  std::vector<TOrlixRenderItem*>& GetCaptions() { return Captions; }

  // Sizing steps.
  static float GetColumnSize(const TOrlixTableColumn& column, TOrlixColumnSize which);
  static void SetColumnSize(TOrlixTableColumn& column, TOrlixColumnSize which, float value);
  // Grows the selected value of columns first..last by amount, weighted by their MaxWidth.
  void DistributeSpan(int32_t first, int32_t last, TOrlixColumnSize which, float amount);
  void DistributeSpanMin(int32_t first, int32_t last, float amount) { DistributeSpan(first, last, csMinWidth, amount); }
  void DistributeSpanMax(int32_t first, int32_t last, float amount) { DistributeSpan(first, last, csMaxWidth, amount); }
  // Adds amount (possibly negative) to the used widths: auto columns first, then width to spare
  // to the columns of a set length (in proportion to their widths), then percentage columns (width
  // to spare in proportion to their percentages), then all; never shrinks a column below its
  // MinWidth.
  void DistributeWidth(int32_t first, int32_t last, float amount);
  // Grows the columns of list by amount in proportion to their widths (evenly when these add up
  // to nothing).
  void GrowLengthColumns(const std::vector<int32_t>& list, float amount);
  // Grows the percentage columns of list by amount in proportion to their percentages; false when
  // these add up to nothing.
  bool GrowPercentColumns(const std::vector<int32_t>& list, float amount);
  void DistributeToAutoColumns(int32_t first, int32_t last, float amount);
  // The widest the columns ask the grid to be (without spacing) when their percentages are to be
  // honoured: no less than the sum of their MaxWidth, a percentage column's MaxWidth over its share
  // and the other columns' MaxWidth over the share the percentages leave them. Shares are taken in
  // column order up to 100 % in all; a 0 % column counts as an auto one. Infinity when a column
  // with content is left no share: the grid then asks for all the room it is offered.
  float PercentMaxWidth() const;
  // The used widths; returns the table's width (without spacing). Sets HasPercentColumn.
  float CalcColumnWidths(bool autoWidth, bool fixedLayout, float& minTotal, float& maxTotal, float available);
  void PlaceColumns(const TOrlixMargins& tableBorders, bool separate, float spacingX);
  void PlaceRows(const TOrlixMargins& tableBorders, bool separate, float spacingY);
  // Shares a specified table height (without spacing) among the rows.
  void DistributeHeight(float height);

  int32_t RowCount = 0;
  int32_t ColCount = 0;
  std::vector<TOrlixTableCellList> Cells;
  TOrlixTableColumnList Columns;
  TOrlixTableRowList Rows;
  std::vector<TOrlixRenderItem*> Captions;
  float TopCaptionsHeight = 0;
  float BottomCaptionsHeight = 0;
  bool HasPercentColumn = false;
  std::vector<int32_t> RowSpanEnd;  // per column: first row no longer covered by a rowspan
  int32_t GroupStart = 0;
  int32_t ExtraColumns = 0;  // sum of (ColSpan - 1) over the cells added
  // The slot bound of this grid; tests of the bound set a smaller one before the first AddRow.
  int32_t SlotLimit = kOrlixTableSlotLimit;

 private:
  bool InRange(int32_t first, int32_t last) const {
    return first >= 0 && last >= 0 && first < ColCount && last < ColCount;
  }
  // Sets the widths of columns wider than available together; returns their sum.
  float ShrinkColumnsToRoom(float available);
  // The used widths of the fixed layout in available; returns their sum.
  float FixedColumnWidths(float available);
  // Cuts every row to at most limit slots, spans included.
  void CutRows(int32_t limit);
  int32_t RowLimit() const;

  int32_t LongestRow = 0;  // slots of the longest row while building
};
