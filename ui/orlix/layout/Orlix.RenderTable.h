// The render boxes of tables: TOrlixRenderTable for the table, TOrlixRenderTablePart for row
// groups, columns and column groups, TOrlixRenderTableRow for rows; captions and cells are block
// boxes. The table builds its grid from its child tree (header groups first, footer groups last),
// sizes columns and rows, and places captions, rows, groups, columns and cells.
//
// Boxes keep the render tree's one coordinate rule: a box's Pos is relative to its parent's
// content box. Rows and groups therefore sit in the table's content box (a row of a group relative
// to the group) and every cell relative to its row, so hit testing and document coordinates need
// nothing table-specific.
//
// Painting: the table paints the backgrounds of its layers itself, before any cell, in the order
// column groups, columns, row groups, rows (rows, groups and columns paint nothing on their own
// turn); cells then paint in the ordinary walk. Under border-collapse: collapse neither the cells
// nor the table paint borders of their own: each box holds half of every border it shares (see
// SplitCollapsedBorders), and the table paints the borders last, row group and row borders inside
// their boxes, then every cell's sides, each with its half's width (twice that on the table's outer
// edges, where the line runs on outside the cell) and the style and colour of the border that wins
// the edge.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/layout/Orlix.Table.h"

class TOrlixRenderTable : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;

  float Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x, float y) override;
  TOrlixRenderItem* BuildChildren() override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  float GetTopCaptionsHeight() const override { return Grid ? Grid->TopCaptionsHeight : 0; }
  float GetBottomCaptionsHeight() const override { return Grid ? Grid->BottomCaptionsHeight : 0; }
  void DrawChildren(TOrlixCanvas& canvas, const TOrlixPosition& clip, uint8_t step, int32_t zIndex, float x,
                    float y) override;
  // A table of an auto width and auto columns only (no caption, no width limit, no ratio, no
  // percentage in its horizontal edges, no width below that depends on a height) takes its
  // columns' max-content widths in a layout that has room for them, and then reads nothing more of
  // that room: its columns' widths come from its cells' measures, the same in every layout of one
  // memo, and its cells are laid out at them. Where every column's min-content width is its
  // max-content width (content that does not wrap), it takes them in any room, and so in a
  // min-content or max-content measure that gives it a final width no wider than they need.
  bool LayoutIgnoresWidth(const TOrlixContainingBlock& cb) const override;
  // Whether a layout in cb, which gives the table its final width and height, makes the table's
  // own fields, rows and cells what its last layout made, when that one was laid out in the flow
  // (no final size, no measure), its width ignored, and its cells are laid out alike at any height
  // (nothing below the table reads one): the width is one LayoutIgnoresWidth ignores in a measure,
  // and the height shares nothing out to the rows. For the running memo.
  bool FinalSizeKeepsLayout(const TOrlixContainingBlock& cb) const;

  // Made by BuildChildren, in place: every table of a page makes one.
  std::optional<TOrlixTableGrid> Grid;
  float SpacingX = 0;
  float SpacingY = 0;
  // Under border-collapse: per grid slot (row-major), the flat index of the slot where the cell
  // covering it starts, -1 for none; filled by Layout for painting the collapsed borders.
  std::vector<int32_t> SlotOwners;

 private:
  enum TColumnPass { cpApplyWidths, cpPosition, cpDrawGroups, cpDrawColumns };
  // What LayoutIgnoresWidth reads, from the table's first layout under the memo of that serial (0:
  // none such, or the table is not of that kind): the sum of its columns' max-content widths, its
  // horizontal spacing and its edges there, and whether the columns take those widths in any room
  // (RigidColumns).
  // Inside: the paddings and borders that a final width holds (CalcContainingBlock's).
  struct TWidthFree {
    uint64_t Serial = 0;
    float ColumnsMax = 0, Spacing = 0, Left = 0, Right = 0, Inside = 0;
    bool Rigid = false;
  };
  // The paddings and borders that a width of the table holds, as CalcContainingBlock takes them off.
  float WidthInside() const;
  TWidthFree WidthFree;
  // The table has columns or column groups (found by the walk of BuildChildren).
  bool HasColumnBoxes = false;
  // Whether the table is of the kind whose layouts ignore a room wide enough for its columns (see
  // LayoutIgnoresWidth).
  bool MayIgnoreWidth() const;
  // Whether the auto columns (of a table that MayIgnoreWidth) take the same widths however narrow
  // the room: each column's min-content width is its max-content width, and their sum is exact in
  // float (see the comment in the source).
  bool RigidColumns() const;
  struct TSizing {
    float TableWidth = 0, MinTotal = 0, MaxTotal = 0, GridBottom = 0;
  };
  void AddRowGroup(TOrlixRenderItem* group);
  void AddRow(TOrlixRenderItem* row);
  TSizing SizeGrid(const TOrlixContainingBlock& cb, const TOrlixContainingBlock& own, TOrlixFormattingContext* fc);
  static float FixedCellWidth(const TOrlixRenderItem& cell, const TOrlixCssLength& column, float base);
  void MeasureCells(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc);
  void SpreadSpanningCells();
  bool LayoutCellsInRows(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc);
  // In a measure of the table, a cell of a column sized from its cells' measures that is given at
  // least its max-content width, and whose lines read nothing of their width (CellLinesIgnoreWidth),
  // lays its content out as its max-content measure did: that layout (which the memo answers) is
  // made instead, and only the cell's own position is put where the layout at its column's width
  // (at, from x) would put it. Whether it did so.
  bool LayoutAsMeasured(const TOrlixTableCell& s, int32_t c, const TOrlixContainingBlock& own,
                        const TOrlixContainingBlock& at, float x);
  float PlaceCellsInRows();
  // A table of fixed layout: the paddings and borders of each column's sizing cell (measured), which
  // its width of the content box leaves out.
  void NoteCellEdges();
  // The width the columns share out (spacing hs not included): an auto-width table that shrinks
  // to fit (a float, an inline table, an absolutely positioned one) takes no more than its
  // percentage columns ask (PercentMaxWidth). A min-content or max-content measure knows no width
  // for a percentage to take: one with room for every column's widest content gives an
  // auto-width table the width its percentage columns ask and resolves them against it; a
  // narrower one sizes them from their cells as auto columns, keeping their lengths in kept for
  // the caller to put back.
  float ColumnRoom(const TOrlixContainingBlock& cb, const TOrlixContainingBlock& own, bool fixed, float hs,
                   std::vector<TOrlixCssLength>& kept);
  bool WidensForPercentColumns() const;
  float HorizontalSpacing() const;
  float VerticalSpacing() const;
  // The widest margin box of a caption at its min-content width (0 without captions).
  float CaptionsMinWidth(const TOrlixContainingBlock& own);
  float LayoutCaptions(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc, float tableWidth, bool top,
                       float y);
  void PlaceRowsAndGroups(float top, float width);
  void WalkColumns(TColumnPass pass, float captionOffset, const std::function<void(TOrlixRenderItem*)>& draw = nullptr);
  void MakeCellsRelative();
  void FindSlotOwners();
  const TOrlixRenderItem* CellOfSlot(int64_t c, int64_t r) const;
  void SplitCollapsedBorders();
  // Where box b (a descendant) lies, in the coordinates of this table's content box.
  TOrlixPosition InTable(const TOrlixRenderItem& b, const TOrlixPosition& r) const;
  void DrawLayerBackground(TOrlixCanvas& canvas, const TOrlixPosition& clip, const TOrlixRenderItem& b, float x,
                           float y) const;
  void DrawLayers(TOrlixCanvas& canvas, const TOrlixPosition& clip, float x, float y);
  void DrawCollapsedBorders(TOrlixCanvas& canvas, float x, float y) const;
};

class TOrlixRenderTablePart : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  void DrawSelf(TOrlixCanvas&, const TOrlixPosition&, float, float) override {}  // the table paints it
};

class TOrlixRenderTableRow : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  void DrawSelf(TOrlixCanvas&, const TOrlixPosition&, float, float) override {}  // the table paints it
  // One rectangle per cell, in the row's parent's content coordinates.
  void GetBoxes(std::vector<TOrlixPosition>& boxes) const override;
};

// A span attribute ("colspan", "rowspan", "span"): 1 unless an integer of 2 or more, at most max.
int32_t GetSpanAttr(const TOrlixElement* element, std::string_view name, int32_t max);
// An anonymous table box made by the document that holds only columns and column groups.
bool IsColumnWrapper(const TOrlixRenderItem* box);

// A cell of a table with collapsing borders: it paints its background only, the table draws its
// borders.
bool IsCollapsedTableCell(const TOrlixRenderItem& item);

// The border that wins a collapsed edge between side a and side b: hidden suppresses the edge,
// none or width 0 loses, then the wider, then the style (double, solid, dashed, dotted, ridge,
// outset, groove, inset); on a full tie a wins.
TOrlixBorderSide CollapsedBorderWinner(const TOrlixBorderSide& a, const TOrlixBorderSide& b);

// Sets TableClass, TablePartClass and TableRowClass.
void RegisterRenderTable();
