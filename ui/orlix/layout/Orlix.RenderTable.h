// The render boxes of tables: TOrlixRenderTable for the table, TOrlixRenderTablePart for row
// groups, columns and column groups, TOrlixRenderTableRow for rows; captions and cells are block
// boxes. The table builds its grid from its child tree (header groups first, footer groups last),
// sizes columns and rows, and places captions, rows, groups, columns and cells.
//
// Boxes keep the render tree's one coordinate rule: a box's Pos is relative to its parent's
// content box. Rows and groups therefore sit in the table's content box (a row of a group relative
// to the group) and every cell relative to its row, so drawing, hit testing and document
// coordinates need nothing table-specific.
#pragma once

#include <memory>
#include <string>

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

  std::unique_ptr<TOrlixTableGrid> Grid;
  float SpacingX = 0;
  float SpacingY = 0;

 private:
  enum TColumnPass { cpApplyWidths, cpPosition };
  struct TSizing {
    float TableWidth = 0, MinTotal = 0, MaxTotal = 0, GridBottom = 0;
  };
  void AddRowGroup(TOrlixRenderItem* group);
  void AddRow(TOrlixRenderItem* row);
  TSizing SizeGrid(const TOrlixContainingBlock& cb, const TOrlixContainingBlock& own, TOrlixFormattingContext* fc);
  void MeasureCells(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc, float hs);
  void SpreadSpanningCells();
  bool LayoutCellsInRows(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc);
  float PlaceCellsInRows();
  float HorizontalSpacing() const;
  float VerticalSpacing() const;
  float LayoutCaptions(const TOrlixContainingBlock& own, TOrlixFormattingContext* fc, float tableWidth, bool top,
                       float y);
  void PlaceRowsAndGroups(float top);
  void WalkColumns(TColumnPass pass, float captionOffset);
  void MakeCellsRelative();
};

class TOrlixRenderTablePart : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
};

class TOrlixRenderTableRow : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  // One rectangle per cell, in the row's parent's content coordinates.
  void GetBoxes(std::vector<TOrlixPosition>& boxes) const override;
};

// A span attribute ("colspan", "rowspan", "span"): 1 unless an integer of 2 or more, at most max.
int32_t GetSpanAttr(const TOrlixElement* element, const std::string& name, int32_t max);
// An anonymous table box made by the document that holds only columns and column groups.
bool IsColumnWrapper(const TOrlixRenderItem* box);

// Sets TableClass, TablePartClass and TableRowClass.
void RegisterRenderTable();
