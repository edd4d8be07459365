/*
 * Implements the header strip of a tree control: the columns' geometry and order, their painting,
 * and the mouse work that resizes, sorts, drags and clicks them. PositionToIndex holds the display
 * order, and UpdatePositions derives each column's position_ and left_ from it, so a change of
 * width, visibility or order has to end in that call. Painting and hit testing read those results
 * and add scrolling and the right-to-left shift themselves. The mouse handlers turn a press into a
 * pending state, a move into tracking or dragging, and a release into the final change, with
 * States and the columns' TrackIndex, DownIndex, DragIndex and DropTarget carrying the progress
 * between calls.
 */
#include "ui/tree/Brisel.Header.h"

#include <algorithm>
#include <cmath>

#include "ui/tree/Brisel.Core.h"

namespace {

// The values are separate bits, so a set of sides is one sum: all but the right side is 1 + 2 + 8
// = 11.
enum : uint8_t { kEdgeLeft = 1, kEdgeTop = 2, kEdgeRight = 4, kEdgeBottom = 8, kEdgeAll = 15 };

// One ring of a 3-D edge: Light on the top and left sides, Dark on the bottom and right ones.
void DrawEdgeRing(TBriselCanvas& c, const TRect& r, uint8_t sides, TColor light, TColor dark) {
  if (sides & kEdgeTop) c.FillRectColor({r.Left, r.Top, r.Right, r.Top + 1}, light);
  if (sides & kEdgeLeft) c.FillRectColor({r.Left, r.Top, r.Left + 1, r.Bottom}, light);
  // The dark sides come after the light ones, so the two corners they share, bottom left and top
  // right, end up dark. Right and Bottom lie just outside the rectangle, hence the - 1.
  if (sides & kEdgeBottom) c.FillRectColor({r.Left, r.Bottom - 1, r.Right, r.Bottom}, dark);
  if (sides & kEdgeRight) c.FillRectColor({r.Right - 1, r.Top, r.Right, r.Bottom}, dark);
}

}  // namespace

// =============================================================================================
// Column

TBriselTreeColumn::TBriselTreeColumn(TBriselTreeColumns* owner) : owner_(owner) {
  width_ = owner->DefaultWidth;
  LastWidth = width_;
}

// Passing the column itself limits the repaint in Update to this one header cell; a change that
// moves other columns or alters the rows needs a tree repaint on top.
void TBriselTreeColumn::Changed() { owner_->Update(this); }

void TBriselTreeColumn::SetText(const std::string& value) {
  if (value == text_) return;
  text_ = value;
  Changed();
}

// Gives the left edge in client coordinates, whereas left_ counts from the start of the unscrolled
// columns. A visible fixed column does not scroll, so it takes the right-to-left shift alone.
int32_t TBriselTreeColumn::GetLeft() const {
  TBaseBriselTree* tree = owner_->Tree();
  if (Visible() && Fixed()) return left_ + tree->ColumnsRTLOffset();
  return tree->ContentToClientX(left_);
}

bool TBriselTreeColumn::UseRightToLeftReading() const { return owner_->Tree()->CellRightToLeft(index_); }

// The rectangle uses left_ as it is, without scrolling, and covers the full header height even
// when a group band takes the upper half.
TRect TBriselTreeColumn::GetRect() const { return {left_, 0, left_ + width_, owner_->Header()->Height()}; }

std::string TBriselTreeColumn::GetDisplayName() const {
  return text_.empty() ? "Column " + std::to_string(index_) : text_;
}

// Applies a new width and lets the layout follow. The limits are skipped under hsScaling, because
// RescaleHeader may have to squeeze columns below their minimum. With minimum 10 and maximum 200,
// a request for 5 gives 10.
void TBriselTreeColumn::SetWidth(int32_t value) {
  TBriselHeader* header = owner_->Header();
  TBaseBriselTree* tree = owner_->Tree();
  if (!header->States.Has(hsScaling)) {
    value = std::min(std::max(value, minWidth_), maxWidth_);
  }
  if (value == width_) return;
  LastWidth = width_;
  // The width of the auto-size column is whatever the others leave over, so it is not stored here;
  // AdjustAutoSize below works it out again.
  const bool autoSizeColumn = header->Options().Has(hoAutoResize) && index_ == header->AutoSizeIndex();
  if (!autoSizeColumn) {
    width_ = value;
    owner_->UpdatePositions();
  }
  // While updates are locked neither the refit nor the resize notification runs. AdjustAutoSize
  // raises the same counter around its own notification, which stops a handler that sets widths
  // from re-entering the refit.
  if (owner_->updateCount_ == 0) {
    if (header->Options().Has(hoAutoResize)) owner_->AdjustAutoSize(index_);
    tree->DoColumnResize(index_);
  }
}

// Moves the column to a display position and then decides whether it belongs to the fixed block.
// Too high a position becomes the last one; with no columns there is no last position, hence the
// first test.
void TBriselTreeColumn::SetPosition(TColumnPosition value) {
  if (owner_->Count() == 0) return;
  value = std::min<TColumnPosition>(value, static_cast<TColumnPosition>(owner_->Count() - 1));
  if (value == position_) return;
  owner_->InitializePositionArray();
  owner_->AdjustPosition(this, value);
  // Forced, because the neighbour lookup below reads position_, which must be the new one even
  // while updates are locked.
  owner_->UpdatePositions(true);
  owner_->Header()->Invalidate();
  owner_->Tree()->Invalidate();
  // Fixed columns stay together on the left.
  TColumnIndex neighbour = NoColumn;
  // Order A, B, C, D with A and B fixed: C moved to position 0 has A on its right and becomes
  // fixed. A moved to position 3 has the scrolling D on its left and loses coFixed. At the last
  // position a scrolling column has no right neighbour and keeps its options.
  if (Fixed() && position_ > 0)
    neighbour = owner_->ColumnFromPosition(position_ - 1);
  else
    neighbour = owner_->ColumnFromPosition(position_ + 1);
  if (owner_->IsValidColumn(neighbour)) {
    TBriselColumnOptions o = options_;
    if (owner_->Items(neighbour)->Fixed())
      o.Include(coFixed);
    else
      o.Exclude(coFixed);
    SetOptions(o);
  }
}

void TBriselTreeColumn::SetMinWidth(int32_t value) {
  // The minimum cannot pass the maximum, while SetMaxWidth raises a too small maximum to the
  // minimum. Together they keep minWidth_ <= maxWidth_, which std::clamp in AdjustAutoSize relies
  // on.
  minWidth_ = std::clamp(value, 0, maxWidth_);
  int32_t w = width_;
  width_ = -1;  // forces the setter to apply the limits again
  SetWidth(w);
  // The setter does not store the width of an auto-size column, and with updates locked nothing
  // else does, so the marker -1 could remain; the old width then goes back in.
  if (width_ == -1) width_ = w;
}

void TBriselTreeColumn::SetMaxWidth(int32_t value) {
  maxWidth_ = std::max(value, minWidth_);
  int32_t w = width_;
  width_ = -1;
  SetWidth(w);
  if (width_ == -1) width_ = w;
}

// Changed recomputes the positions, so showing or hiding a column shifts those after it. That
// affects the rows and the total width too, which is why a visibility change also repaints the
// tree and refreshes the scroll bar.
void TBriselTreeColumn::SetOptions(TBriselColumnOptions value) {
  if (value == options_) return;
  bool visibleChanged = value.Has(coVisible) != options_.Has(coVisible);
  options_ = value;
  Changed();
  if (visibleChanged) {
    owner_->Tree()->Invalidate();
    owner_->Tree()->UpdateHorizontalScrollBar(true);
  }
}

void TBriselTreeColumn::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  Changed();
  owner_->Tree()->Invalidate();
}

// There is no early return for an equal value: the call still has to set coUseCaptionAlignment.
// SetColor drops coParentColor in the same way.
void TBriselTreeColumn::SetCaptionAlignment(TAlignment value) {
  captionAlignment_ = value;
  options_.Include(coUseCaptionAlignment);
  owner_->Header()->Invalidate(index_);
}

void TBriselTreeColumn::SetColor(TColor value) {
  color_ = value;
  options_.Exclude(coParentColor);
  Changed();
  owner_->Tree()->Invalidate();
}

// SetWidth stores the width being replaced in LastWidth, so for a column that is not auto-sized a
// second call swaps back: width 80 and LastWidth 120 become 120 and 80.
void TBriselTreeColumn::RestoreLastWidth() { owner_->AnimatedResize(index_, LastWidth); }

// =============================================================================================
// Columns

TBriselTreeColumns::TBriselTreeColumns(TBriselHeader* header) : header_(header) {}

TBaseBriselTree* TBriselTreeColumns::Tree() const { return header_->Tree(); }

// Appends a column at the end of both the index order and the display order. The list owns it and
// holds it by pointer, so the returned address stays good when items_ grows.
TBriselTreeColumn* TBriselTreeColumns::Add() {
  auto column = std::make_unique<TBriselTreeColumn>(this);
  column->index_ = Count();
  // Set by hand because UpdatePositions returns at once while updates are locked, as they are in
  // Assign.
  column->position_ = static_cast<TColumnPosition>(Count());
  items_.push_back(std::move(column));
  Update(nullptr);
  return items_.back().get();
}

// Writes the fields directly, without limits, events or repaints, and leaves index_, position_ and
// left_ alone, as they belong to this list. The caller must update the positions afterwards, as
// TBriselTreeColumns::Assign does.
void TBriselTreeColumn::Assign(const TBriselTreeColumn& source) {
  text_ = source.text_;
  Hint = source.Hint;
  minWidth_ = source.minWidth_;
  maxWidth_ = source.maxWidth_;
  width_ = source.width_;
  LastWidth = source.LastWidth;
  options_ = source.options_;
  alignment_ = source.alignment_;
  captionAlignment_ = source.captionAlignment_;
  color_ = source.color_;
  Margin = source.Margin;
  Spacing = source.Spacing;
  CheckBox = source.CheckBox;
  CheckType = source.CheckType;
  CheckState = source.CheckState;
  DefaultSortDirection = source.DefaultSortDirection;
}

void TBriselTreeColumns::Assign(const TBriselTreeColumns& source) {
  Clear();
  // The lock keeps Add from recomputing the positions for each column before its real width has
  // been copied.
  ++updateCount_;
  for (TColumnIndex c = 0; c < source.Count(); ++c) Add()->Assign(*source[c]);
  --updateCount_;
  DefaultWidth = source.DefaultWidth;
  // Comes after the adds, since each of them appended to the array in plain index order; the copy
  // replaces that with the source's display order. The forced update then derives position_ and
  // left_ from it.
  PositionToIndex = source.PositionToIndex;
  UpdatePositions(true);
  Update(nullptr);
}

// Resets the stored column numbers before the columns go, so that none of them refers to a column
// that no longer exists when Update runs.
void TBriselTreeColumns::Clear() {
  clearing_ = true;
  HoverIndex = DownIndex = TrackIndex = ClickIndex = NoColumn;
  CheckBoxHit = false;
  header_->autoSizeIndex_ = NoColumn;
  header_->mainColumn_ = NoColumn;
  header_->sortColumn_ = NoColumn;
  Tree()->focusedColumn_ = NoColumn;
  items_.clear();
  PositionToIndex.clear();
  clearing_ = false;
  Update(nullptr);
}

// Removes one column and renumbers the rest. Since columns are known by index, each stored index
// above the removed one has to drop by one or it would name the next column.
void TBriselTreeColumns::Delete(TColumnIndex index) {
  if (!IsValidColumn(index)) return;
  items_.erase(items_.begin() + index);
  // Deleting column 1 from the order {2, 0, 1, 3} first leaves {2, 0, 3}; lowering the indexes
  // above 1 then gives {1, 0, 2}. The remaining columns keep their relative order.
  PositionToIndex.erase(std::remove(PositionToIndex.begin(), PositionToIndex.end(), index), PositionToIndex.end());
  for (auto& p : PositionToIndex) {
    if (p > index) --p;
  }
  for (TColumnIndex i = 0; i < Count(); ++i) items_[static_cast<size_t>(i)]->index_ = i;
  auto adjust = [&](TColumnIndex& c) {
    if (c == index)
      c = NoColumn;
    else if (c > index)
      --c;
  };
  adjust(HoverIndex);
  adjust(DownIndex);
  adjust(TrackIndex);
  adjust(ClickIndex);
  adjust(header_->autoSizeIndex_);
  adjust(header_->sortColumn_);
  // Unlike the other indexes, the main column does not become NoColumn while columns are left:
  // column 0 takes the role.
  if (header_->mainColumn_ == index)
    header_->mainColumn_ = Count() > 0 ? 0 : NoColumn;
  else if (header_->mainColumn_ > index)
    --header_->mainColumn_;
  if (Tree()->FocusedColumn() == index) Tree()->focusedColumn_ = NoColumn;
  Update(nullptr);
}

// Brings the order array to one entry per column. The present order is kept, and new columns join
// at the end, where their index equals their position.
void TBriselTreeColumns::InitializePositionArray() {
  size_t n = items_.size();
  if (PositionToIndex.size() < n) {
    for (size_t i = PositionToIndex.size(); i < n; ++i) PositionToIndex.push_back(static_cast<TColumnIndex>(i));
  } else if (PositionToIndex.size() > n) {
    PositionToIndex.resize(n);
  }
}

// Takes the column out first and then inserts it, so newPosition is its final place. Moving column
// 0 to position 2 in {0, 1, 2, 3} gives {1, 2, 3} and then {1, 2, 0, 3}. The position must be
// below the column count; SetPosition sees to that.
void TBriselTreeColumns::AdjustPosition(TBriselTreeColumn* column, TColumnPosition newPosition) {
  auto it = std::find(PositionToIndex.begin(), PositionToIndex.end(), column->index_);
  if (it != PositionToIndex.end()) PositionToIndex.erase(it);
  PositionToIndex.insert(PositionToIndex.begin() + newPosition, column->index_);
}

// Derives position_ and left_ from PositionToIndex in one pass. Hidden columns get a left edge but
// take no room: widths 50, 30 (hidden) and 40 give left edges 0, 50 and 50. While updates are
// locked the pass is skipped unless forced.
void TBriselTreeColumns::UpdatePositions(bool force) {
  if (!force && updateCount_ > 0) return;
  int32_t left = 0;
  for (size_t p = 0; p < PositionToIndex.size(); ++p) {
    TBriselTreeColumn* c = Items(PositionToIndex[p]);
    c->position_ = static_cast<TColumnPosition>(p);
    c->left_ = left;
    if (c->Visible()) left += c->width_;
  }
  Tree()->UpdateHorizontalScrollBar(false);
}

// Replaces the current display order, including moves made by dragging, with plain index order or
// its reverse: three columns right to left become {2, 1, 0}.
void TBriselTreeColumns::ReorderColumns(bool rtl) {
  const size_t n = PositionToIndex.size();
  for (size_t i = 0; i < n; ++i) PositionToIndex[i] = static_cast<TColumnIndex>(rtl ? n - 1 - i : i);
  UpdatePositions(true);
}

// Central reaction to a changed column or, with a null item, a changed list. The order array is
// completed before the positions are derived from it, and the auto-size refit comes after both.
void TBriselTreeColumns::Update(TBriselTreeColumn* item) {
  // A tree that is being destroyed must not be laid out or repainted any more.
  if (Tree()->destroying_) return;
  InitializePositionArray();
  UpdatePositions();
  // As soon as there is a column, one of them has to be the main one.
  if (Count() > 0 && header_->mainColumn_ < 0) header_->mainColumn_ = 0;
  if (header_->Options().Has(hoAutoResize)) AdjustAutoSize(InvalidColumn);
  if (item) {
    header_->Invalidate(item->Index());
  } else {
    Tree()->UpdateHorizontalScrollBar(false);
    header_->Invalidate();
    Tree()->Invalidate();
  }
}

// Walks in display order, so the result is the leftmost match in that order and not the one with
// the lowest index. InvalidColumn means that no column qualifies.
TColumnIndex TBriselTreeColumns::GetFirstVisibleColumn(bool considerAllowFocus) const {
  for (TColumnIndex c : PositionToIndex) {
    const TBriselTreeColumn* col = Items(c);
    if (col->Visible() && (!considerAllowFocus || col->Options().Has(coAllowFocus))) return c;
  }
  return InvalidColumn;
}

TColumnIndex TBriselTreeColumns::GetLastVisibleColumn(bool considerAllowFocus) const {
  for (auto it = PositionToIndex.rbegin(); it != PositionToIndex.rend(); ++it) {
    const TBriselTreeColumn* col = Items(*it);
    if (col->Visible() && (!considerAllowFocus || col->Options().Has(coAllowFocus))) return *it;
  }
  return InvalidColumn;
}

// Steps to the neighbour in display order, visible or not. Past the end, or for an invalid start,
// the result is InvalidColumn, which is negative and so ends the loops in the visible variants.
TColumnIndex TBriselTreeColumns::GetNextColumn(TColumnIndex c) const {
  if (c < 0 || !IsValidColumn(c)) return InvalidColumn;
  TColumnPosition p = Items(c)->Position() + 1;
  return p < PositionToIndex.size() ? PositionToIndex[p] : InvalidColumn;
}

TColumnIndex TBriselTreeColumns::GetPreviousColumn(TColumnIndex c) const {
  if (c < 0 || !IsValidColumn(c)) return InvalidColumn;
  TColumnPosition p = Items(c)->Position();
  return p > 0 ? PositionToIndex[p - 1] : InvalidColumn;
}

// The start column itself is not considered, and an invalid start finds nothing.
TColumnIndex TBriselTreeColumns::GetNextVisibleColumn(TColumnIndex c, bool considerAllowFocus) const {
  for (c = GetNextColumn(c); c >= 0; c = GetNextColumn(c)) {
    if (Items(c)->Visible() && (!considerAllowFocus || Items(c)->Options().Has(coAllowFocus))) return c;
  }
  return InvalidColumn;
}

TColumnIndex TBriselTreeColumns::GetPreviousVisibleColumn(TColumnIndex c, bool considerAllowFocus) const {
  for (c = GetPreviousColumn(c); c >= 0; c = GetPreviousColumn(c)) {
    if (Items(c)->Visible() && (!considerAllowFocus || Items(c)->Options().Has(coAllowFocus))) return c;
  }
  return InvalidColumn;
}

void TBriselTreeColumns::GetColumnBounds(TColumnIndex c, int32_t& left, int32_t& right) const {
  // Without a valid column the bounds are the whole client width, so a tree that has no columns
  // can be handled as a single cell.
  if (c < 0 || !IsValidColumn(c)) {
    left = 0;
    right = Tree()->ClientWidth();
    return;
  }
  left = Items(c)->GetLeft();
  right = left + Items(c)->Width();
}

// Width of the block at the left that does not scroll. Painting and hit testing use it as the
// border under which scrolling cells disappear.
int32_t TBriselTreeColumns::GetVisibleFixedWidth() const {
  int32_t w = 0;
  for (const auto& c : items_) {
    if (c->Visible() && c->Fixed()) w += c->Width();
  }
  return w;
}

// The right edge of the last visible column in display order. It relies on left_, so the positions
// must be up to date.
int32_t TBriselTreeColumns::TotalWidth() const {
  TColumnIndex last = GetLastVisibleColumn();
  if (last < 0) return 0;
  return Items(last)->Left() + Items(last)->Width();
}

// Average width of the visible scrolling columns, rounded to the nearest pixel: 50, 60 and 75 add
// up to 185, and (185 + 1) / 3 = 62. Without such columns the tree's indent stands in.
int32_t TBriselTreeColumns::GetScrollWidth() const {
  int32_t sum = 0, n = 0;
  for (const auto& c : items_) {
    if (c->Visible() && !c->Fixed()) {
      sum += c->Width();
      ++n;
    }
  }
  return n == 0 ? Tree()->Indent() : (sum + n / 2) / n;
}

TColumnIndex TBriselTreeColumns::ColumnFromPosition(TColumnPosition position) const {
  return position < PositionToIndex.size() ? PositionToIndex[position] : NoColumn;
}

TColumnIndex TBriselTreeColumns::ColumnFromPosition(TPoint p, bool relative) const {
  int32_t l, r;
  return GetColumnAndBounds(p, l, r, relative);
}

// Finds the visible column at p and its edges in the same coordinates as p. On failure left and
// right are not written. Apart from a negative value, p.Y plays no part in the search.
TColumnIndex TBriselTreeColumns::GetColumnAndBounds(TPoint p, int32_t& left, int32_t& right, bool relative) const {
  if (p.X < 0 || p.Y < 0) return InvalidColumn;
  const int32_t offset = relative ? Tree()->EffectiveOffsetX() : 0;
  // Client coordinates (relative) carry the right-to-left shift; tree coordinates do not.
  const int32_t rtl = relative ? Tree()->ColumnsRTLOffset() : 0;
  for (TColumnIndex c : PositionToIndex) {
    const TBriselTreeColumn* col = Items(c);
    if (!col->Visible()) continue;
    // A scrolled column can slide under a fixed one. With a fixed column from 0 to 100 and the
    // next one, 80 wide, scrolled by 30 to 70..150, x = 80 lies in both; the fixed column comes
    // first in display order and is returned.
    int32_t start = (col->Fixed() ? col->Left() : col->Left() - offset) + rtl;
    int32_t end = start + col->Width();
    if (p.X >= start && p.X < end) {
      left = start;
      right = end;
      return c;
    }
  }
  return InvalidColumn;
}

// Returns true when the hovered column has changed. Both the old and the new cell are repainted,
// since one loses the hot look and the other gains it.
bool TBriselTreeColumns::AdjustHoverColumn(TPoint p) {
  TColumnIndex old = HoverIndex;
  HoverIndex = header_->InHeader(p) ? ColumnFromPosition(p) : NoColumn;
  // HoverIndex uses a single value for no column; otherwise a switch between the two negative ones
  // would count as a change and cause a repaint.
  if (HoverIndex == InvalidColumn) HoverIndex = NoColumn;
  if (old == HoverIndex) return false;
  header_->Invalidate(old);
  header_->Invalidate(HoverIndex);
  return true;
}

// Returns the column under the point even if it cannot be clicked; DownIndex changes just for an
// enabled, clickable one. The caller uses the result to decide about dragging, which has its own
// option.
TColumnIndex TBriselTreeColumns::AdjustDownColumn(TPoint p) {
  TColumnIndex c = ColumnFromPosition(p);
  if (c >= 0 && c != DownIndex && Items(c)->Options().Has(coAllowClick) && Items(c)->Options().Has(coEnabled)) {
    header_->Invalidate(DownIndex);
    DownIndex = c;
    header_->Invalidate(c);
    // ImageRect comes from the last PaintColumnHeader, so the test matches what is on screen.
    // CheckBoxHit keeps the cell from being drawn as pressed.
    CheckBoxHit = Items(c)->HasImageRect && Items(c)->ImageRect.Contains(p) && Items(c)->CheckBox;
  }
  return c;
}

// Turns a click into hit information, check box and sort changes, and an event. Without force the
// column must be the one pressed, so a release over another cell does not count. The event is also
// raised for a click on no column, with hhiNoWhere.
void TBriselTreeColumns::HandleClick(TPoint p, TMouseButton button, bool force, bool dblClick) {
  TBaseBriselTree* tree = Tree();
  TColumnIndex column = ColumnFromPosition(p);
  TBriselHeaderHitInfo hit;
  hit.X = p.X;
  hit.Y = p.Y;
  hit.Button = button;
  hit.Shift = tree->Window().KeyboardShift() | (dblClick ? static_cast<TShiftState>(ssDouble) : 0u);
  if (IsValidColumn(column) && Items(column)->Options().Has(coAllowClick) && (column == DownIndex || force)) {
    ClickIndex = column;
    hit.Column = column;
    hit.HitPosition = {hhiOnColumn};
    TBriselTreeColumn* col = Items(column);
    if (col->HasImageRect && col->ImageRect.Contains(p)) {
      hit.HitPosition.Include(hhiOnIcon);
      if (col->CheckBox) {
        hit.HitPosition.Include(hhiOnCheckbox);
        if (button == mbLeft) tree->UpdateColumnCheckState(col);
      }
    }
  } else {
    ClickIndex = NoColumn;
    hit.Column = NoColumn;
    hit.HitPosition = {hhiNoWhere};
  }
  // A click on the check box changes the check state and must not sort as well; double clicks are
  // kept out too.
  if (header_->Options().Has(hoHeaderClickAutoSort) && button == mbLeft && !dblClick &&
      !hit.HitPosition.Has(hhiOnCheckbox) && hit.Column >= 0) {
    // A click on the sorted column turns its direction round; another column starts with its own
    // DefaultSortDirection. Each setter may sort the tree itself, the second one just when the
    // direction really changes.
    if (header_->SortColumn() == hit.Column) {
      header_->SetSortDirection(header_->SortDirection() == sdDescending ? sdAscending : sdDescending);
    } else {
      header_->SetSortColumn(hit.Column);
      header_->SetSortDirection(Items(hit.Column)->DefaultSortDirection);
    }
  }
  if (dblClick)
    tree->DoHeaderDblClick(hit);
  else
    tree->DoHeaderClick(hit);
  if (!hit.HitPosition.Has(hhiNoWhere)) header_->Invalidate(hit.Column);
}

// Gives one column the client width left by the other visible ones, within its own limits. A
// client width of 400 with 300 used by the others gives 100, or 120 if that is the column's
// minimum.
void TBriselTreeColumns::AdjustAutoSize(TColumnIndex currentIndex, bool force) {
  (void)currentIndex;
  if (Count() == 0) return;
  TColumnIndex index = header_->AutoSizeIndex();
  // With no valid choice, the column with the highest index fills the space.
  if (!IsValidColumn(index)) index = Count() - 1;
  TBriselTreeColumn* col = Items(index);
  int32_t others = 0;
  for (const auto& c : items_) {
    if (c.get() != col && c->Visible()) others += c->Width();
  }
  int32_t w = std::clamp(Tree()->ClientWidth() - others, col->MinWidth(), col->MaxWidth());
  if (force || w != col->width_) {
    col->LastWidth = col->width_;
    col->width_ = w;
    UpdatePositions();
    // The raised counter makes SetWidth calls from a resize handler skip their own refit and
    // notification, which would otherwise lead back here.
    ++updateCount_;
    Tree()->DoColumnResize(index);
    --updateCount_;
  }
}

void TBriselTreeColumns::AnimatedResize(TColumnIndex column, int32_t newWidth) {
  if (IsValidColumn(column)) Items(column)->SetWidth(newWidth);
}

// Draws the header into an off-screen bitmap and copies the requested slice in one go, so the
// single painting steps do not show on screen.
void TBriselTreeColumns::PaintHeader(TBriselCanvas& canvas, const TRect& r, int32_t hOffset, int32_t rtlOffset) {
  if (r.IsEmpty()) return;
  TBaseBriselTree* tree = Tree();
  const int32_t height = header_->Height();
  const int32_t width = std::max(tree->Window().ClientWidth(), r.Right);
  TBriselCanvas bitmap(width, height, canvas.DeviceRatio());
  bitmap.MatchDevice(canvas, {0, r.Top});
  // The advanced path needs both handlers: the first says which elements it takes over, the second
  // draws them. With one missing, the default painting stays in charge.
  const bool advanced =
      header_->Options().Has(hoOwnerDraw) && tree->OnHeaderDrawQueryElements && tree->OnAdvancedHeaderDraw;
  THeaderPaintElements background;
  THeaderPaintInfo info;
  info.TargetCanvas = &bitmap;
  info.PaintRectangle = {0, 0, width, height};
  if (advanced) tree->OnHeaderDrawQueryElements(tree, header_, info, background);
  // The background set can hold something just when the query event has run, so the drawing
  // handler is known to be present here.
  if (background.Has(hpeBackground))
    tree->OnAdvancedHeaderDraw(tree, header_, info, THeaderPaintElements{hpeBackground});
  else
    bitmap.FillRectColor({0, 0, width, height}, header_->Background);
  const bool groups = header_->HasColumnGroups();
  if (groups) PaintGroupBand(bitmap, hOffset, width, rtlOffset);
  // With groups the band takes the upper half: at height 50 the cells start at 25.
  const int32_t cellTop = groups ? height / 2 : 0;
  const int32_t fixed = GetVisibleFixedWidth();
  // Scrolling cells first, the fixed ones over them so they stay in place.
  for (int pass = 0; pass < 2; ++pass) {
    // The first pass takes the scrolling columns and the second the fixed ones, each in display
    // order.
    for (TColumnIndex c : PositionToIndex) {
      TBriselTreeColumn* col = Items(c);
      if (!col->Visible() || col->Fixed() != (pass == 1)) continue;
      int32_t left = (col->Fixed() ? col->Left() : col->Left() - hOffset) + rtlOffset;
      TRect cell{left, cellTop, left + col->Width(), height};
      if (cell.Right <= 0 || cell.Left >= width) continue;
      // A scrolling cell that reaches under the fixed block is cut at its right edge: with 100
      // fixed pixels and a cell starting at 70, drawing begins at 100. The clip also holds for
      // owner-draw handlers.
      bitmap.SetClipRect({std::max(cell.Left, col->Fixed() ? 0 : fixed + rtlOffset), cellTop, cell.Right, height});
      PaintColumnHeader(bitmap, c, cell);
      bitmap.ResetClip();
    }
  }
  // The bottom edge of the whole header.
  bitmap.FillRectColor({0, height - 1, width, height}, clBtnShadow);
  canvas.CopyFrom(bitmap, {r.Left, 0, r.Right, height}, {r.Left, r.Top});
}

// Draws one cell: edge, glyph, caption, sort arrow and drop mark, less the elements an advanced
// handler has claimed. It also records ImageRect, which the mouse code uses later to recognise a
// click on the glyph.
void TBriselTreeColumns::PaintColumnHeader(TBriselCanvas& canvas, TColumnIndex c, const TRect& cell) {
  TBaseBriselTree* tree = Tree();
  TBriselTreeColumn* col = Items(c);
  const TBriselHeaderOptions opts = header_->Options();
  // While a column is dragged the hot look is switched off; the drop mark shows the target
  // instead.
  const bool hover =
      c == HoverIndex && opts.Has(hoHotTrack) && col->Options().Has(coEnabled) && !header_->States.Has(hsDragging);
  const bool down = c == DownIndex && !CheckBoxHit;
  const bool enabled = col->Options().Has(coEnabled) && tree->Window().Enabled();
  const bool showSort = c == header_->SortColumn() && opts.Has(hoShowSortGlyphs);
  TBriselDropMarkMode dropMark = dmmNone;
  if (col->Options().Has(coShowDropMark) && c == DropTarget && c != DragIndex)
    dropMark = DropBefore ? dmmLeft : dmmRight;
  const bool ownerDraw = opts.Has(hoOwnerDraw);
  const bool advanced = ownerDraw && tree->OnHeaderDrawQueryElements && tree->OnAdvancedHeaderDraw;
  // The simple owner-draw event is responsible for the whole cell, so nothing else is drawn after
  // it.
  if (ownerDraw && !advanced && tree->OnHeaderDraw && col->Style == vsOwnerDraw) {
    tree->OnHeaderDraw(tree, header_, &canvas, col, cell, hover, down, dropMark);
    return;
  }
  const bool showGlyph = opts.Has(hoShowImages) && ((header_->Images() && col->ImageIndex >= 0) || col->CheckBox);
  THeaderPaintInfo info;
  THeaderPaintElements owned;
  if (advanced) {
    info.TargetCanvas = &canvas;
    info.Column = col;
    info.PaintRectangle = cell;
    info.TextRectangle = {cell.Left + 2, cell.Top + 2, cell.Right - 2, cell.Bottom - 2};
    info.IsHoverIndex = hover;
    info.IsDownIndex = down;
    info.IsEnabled = enabled;
    info.ShowHeaderGlyph = showGlyph;
    info.ShowSortGlyph = showSort;
    info.ShowRightBorder = !(opts.Has(hoAutoResize) && c == Count() - 1 && header_->Style != hsThickButtons);
    info.DropMark = dropMark;
    // The handler fills owned with the elements it wants to draw. The steps below skip those but
    // still work out their places, so that the later drawing call can be told where they go.
    tree->OnHeaderDrawQueryElements(tree, header_, info, owned);
  }
  // Edge: flat buttons are a separator line (sunken frame when pressed); thick buttons and plates
  // are drawn as raised or sunken 3-D edges.
  const bool lastAuto = opts.Has(hoAutoResize) && c == Count() - 1 && header_->Style != hsThickButtons;
  const uint8_t sides = static_cast<uint8_t>(kEdgeLeft | kEdgeTop | kEdgeBottom | (lastAuto ? 0 : kEdgeRight));
  const bool plateHot =
      header_->Style == hsPlates && hover && col->Options().Has(coAllowClick) && col->Options().Has(coEnabled);
  if (owned.Has(hpeBackground)) {
  } else if (down) {
    if (header_->Style == hsThickButtons) {
      canvas.PenColor = clBtnShadow;
      canvas.FrameRect(cell);
    } else {
      // Light and dark change places here, which makes the raised edge look pressed in.
      DrawEdgeRing(canvas, cell, kEdgeAll, clBtnShadow, clBtnHighlight);  // sunken
    }
  } else if (header_->Style == hsThickButtons) {
    // Two rings, one inside the other, make an edge two pixels thick.
    DrawEdgeRing(canvas, cell, sides, clBtnHighlight, clBtnText);
    DrawEdgeRing(canvas, {cell.Left + 1, cell.Top + 1, cell.Right - 1, cell.Bottom - 1}, sides, clBtnFace, clBtnShadow);
  } else if (header_->Style == hsPlates) {
    DrawEdgeRing(canvas, cell, plateHot ? sides : static_cast<uint8_t>(kEdgeAll), clBtnHighlight, clBtnShadow);
  } else if (!lastAuto) {
    canvas.FillRectColor({cell.Right - 1, cell.Top + 3, cell.Right, cell.Bottom - 3}, clBtnShadow);
  }
  TRect content{cell.Left + 2, cell.Top + 2, cell.Right - 2, cell.Bottom - 2};
  // A pressed cell moves its content one pixel right and down.
  if (down) content.Offset(1, 1);
  // Glyph, caption and sort glyph placed by the column's layout.
  canvas.Font = header_->Font;
  TPoint glyphPos, sortPos;
  TSize sortSize;
  TRect textBounds;
  // ComputeHeaderLayout wraps the caption again just when this is empty, so a changed text or
  // width would otherwise be measured with the old line breaks.
  col->CaptionText.clear();
  col->ComputeHeaderLayout(canvas, content, showGlyph, showSort, glyphPos, sortPos, sortSize, textBounds);
  // Cleared before the glyph is placed, so a glyph that is left out this time cannot still be
  // clicked at its former place.
  col->HasImageRect = false;
  // Left to right, a glyph squeezed into a narrow cell would overlap the sort arrow at the
  // right edge: it is left out unless it ends left of the arrow.
  bool drawGlyph = showGlyph;
  if (drawGlyph && showSort && !col->UseRightToLeftReading()) {
    // Without a check box, showGlyph implies that an image list is set, so Images() can be used
    // here.
    const int32_t glyphWidth =
        col->CheckBox ? tree->CheckImageWidth() : header_->Images()->SizeFor(header_->ImagesWidth()).cx;
    drawGlyph = glyphPos.X + glyphWidth < sortPos.X;
  }
  if (drawGlyph && col->CheckBox) {
    const int32_t size = tree->CheckImageWidth();
    const int32_t y = content.Top + (content.Height() - size) / 2;
    TBriselImageInfo check;
    check.Index = tree->GetCheckImage(nullptr, col->CheckType, col->CheckState, enabled);
    check.XPos = glyphPos.X;
    check.YPos = y;
    if (!owned.Has(hpeHeaderGlyph)) tree->PaintCheckImage(canvas, check, false);
    // Recorded even if a handler draws the check box, since clicks on it must still be recognised.
    col->ImageRect = {glyphPos.X, y, glyphPos.X + size, y + size};
    col->HasImageRect = true;
  } else if (drawGlyph) {
    // The header image, grey when disabled.
    const TSize size = header_->Images()->SizeFor(header_->ImagesWidth());
    if (!owned.Has(hpeHeaderGlyph)) {
      header_->Images()->Draw(canvas, glyphPos.X, glyphPos.Y, col->ImageIndex, header_->ImagesWidth(),
                              tree->CanvasScale(), enabled ? TBriselCanvas::ieNormal : TBriselCanvas::ieDisabled);
    }
    col->ImageRect = {glyphPos.X, glyphPos.Y, glyphPos.X + size.cx, glyphPos.Y + size.cy};
    col->HasImageRect = true;
  }
  info.GlyphPos = glyphPos;
  info.TextRectangle = textBounds;
  // In a very narrow cell the limits in ComputeHeaderLayout can leave no room for the caption, and
  // it is then left out.
  if (!owned.Has(hpeText) && !col->Text().empty() && !textBounds.IsEmpty()) {
    const bool wrap = col->Options().Has(coWrapCaption);
    std::string caption = col->CaptionText;
    // An unwrapped caption wider than its place ends in "...".
    if (!wrap && canvas.TextWidth(caption) > textBounds.Width())
      caption = ShortenString(canvas, caption, textBounds.Width(), 0);
    TAlignment align = col->CaptionAlignment();
    // DT_NOPREFIX keeps an ampersand in the caption as an ordinary character. DT_VCENTER takes
    // effect with DT_SINGLELINE, so a wrapped caption depends on the top edge computed by the
    // layout.
    uint32_t flags = DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER) |
                     (col->UseRightToLeftReading() ? DT_RTLREADING : 0u) |
                     (align == taCenter         ? DT_CENTER
                      : align == taRightJustify ? DT_RIGHT
                                                : DT_LEFT);
    TRect tr = textBounds;
    if (enabled) {
      canvas.Font.Color = hover ? tree->Colors().HeaderHotColor() : header_->Font.Color;
      if (canvas.Font.Color == clDefault) canvas.Font.Color = clBtnText;
      canvas.DrawText(caption, tr, flags);
    } else {
      // A disabled caption is drawn twice, in a light colour one pixel down and right and then in
      // grey over it, which gives an engraved look.
      TRect shadow = tr;
      shadow.Offset(1, 1);
      canvas.Font.Color = clBtnHighlight;
      canvas.DrawText(caption, shadow, flags);
      canvas.Font.Color = clBtnShadow;
      canvas.DrawText(caption, tr, flags);
    }
  }
  if (showSort) {
    // Taken from cell and not from content, so the arrow stays put while the cell is pressed. For
    // a cell from 0 to 100 the arrow covers 69 to 80.
    TRect cr{cell.Left + 2, cell.Top + 2, cell.Right - 2, cell.Bottom - 2};
    int32_t top = (cr.Top + cr.Bottom - 9) / 2;
    // Right to left the arrow keeps the same distance from the cell's left edge.
    TRect glyph = col->UseRightToLeftReading() ? TRect{cr.Left + 18, top, cr.Left + 29, top + 9}
                                               : TRect{cr.Right - 29, top, cr.Right - 18, top + 9};
    info.SortGlyphPos = {glyph.Left, glyph.Top};
    if (!owned.Has(hpeSortGlyph))
      tree->Renderer().DrawSortGlyph(canvas, glyph, header_->SortDirection() == sdDescending);
  }
  if (dropMark != dmmNone && !owned.Has(hpeDropMark)) {
    // The mark is a square of 24 pixels, centred vertically and 4 pixels in from the side on which
    // the column would be dropped.
    int32_t top = (content.Top + content.Bottom - 24) / 2;
    TRect mark = dropMark == dmmLeft ? TRect{content.Left + 4, top, content.Left + 28, top + 24}
                                     : TRect{content.Right - 28, top, content.Right - 4, top + 24};
    tree->Renderer().DrawDropMark(canvas, mark, dropMark == dmmLeft);
  }
  // Called once for all claimed elements, at the end, because info now holds the glyph, caption
  // and sort arrow places that were unknown at the time of the query.
  if (!owned.Empty()) tree->OnAdvancedHeaderDraw(tree, header_, info, owned);
}

// Places glyph, caption and sort arrow in a cell. It works relative to the client rectangle's
// corner: a first placement follows Layout and alignment, then limits pull the parts inside the
// margins, and the client's corner is added last. CaptionText is filled along the way.
void TBriselTreeColumn::ComputeHeaderLayout(TBriselCanvas& canvas, const TRect& client, bool useHeaderGlyph,
                                            bool useSortGlyph, TPoint& glyphPos, TPoint& sortGlyphPos,
                                            TSize& sortGlyphSize, TRect& textBounds) {
  TBriselHeader* header = owner_->Header();
  TBaseBriselTree* tree = owner_->Tree();
  const int32_t w = client.Width(), h = client.Height();
  // With nothing to place, the output arguments stay as the caller set them.
  if (text_.empty() && !useHeaderGlyph && !useSortGlyph) return;
  // Right to left the caption's alignment is mirrored and the sort glyph goes to the left.
  const bool ltr = !UseRightToLeftReading();
  TAlignment alignment = CaptionAlignment();
  if (!ltr && alignment != taCenter) alignment = alignment == taLeftJustify ? taRightJustify : taLeftJustify;
  const bool wrap = options_.Has(coWrapCaption);
  // Glyph size: the check image of a check-box column, else the header image.
  int32_t gw = 0, gh = 0;
  if (useHeaderGlyph) {
    if (CheckBox) {
      gw = gh = tree->CheckImageWidth();
    } else if (header->Images()) {
      const TSize s = header->Images()->SizeFor(header->ImagesWidth());
      gw = s.cx;
      gh = s.cy;
    }
  }
  sortGlyphSize = useSortGlyph ? TSize{29, 9} : TSize{0, 0};
  sortGlyphPos.Y = (h - 9) / 2;
  int32_t tw = 0, th = 0, gap = 0;
  if (!text_.empty()) {
    gap = Spacing;
    if (wrap) {
      // A provisional wrap at the full width, needed to learn the caption's height. The final wrap
      // follows at the end, when the real width is known.
      if (CaptionText.empty()) CaptionText = WrapString(canvas, text_, client);
      tw = w;
      TRect r{0, 0, w, 0};
      canvas.DrawText(CaptionText, r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      th = r.Height();
    } else {
      CaptionText = text_;
      // Two spare pixels beyond the measured width.
      tw = canvas.TextWidth(text_) + 2;
      th = canvas.TextHeight();
    }
  }
  int32_t textX = 0, textY = 0;
  const bool sideLayout = Layout == blGlyphLeft || Layout == blGlyphRight;
  if (text_.empty() && !useHeaderGlyph && useSortGlyph) {
    sortGlyphPos = {(w - 29) / 2, (h - 9) / 2};
  } else {
    if (sideLayout || !useHeaderGlyph) {
      glyphPos.Y = (h - gh) / 2;
      // A caption taller than the cell is centred too, but starts at most 5 pixels above the top:
      // height 20 and text height 40 give -5 instead of -10.
      textY = std::max(-5, (h - th) / 2);
    } else if (Layout == blGlyphTop) {
      // Glyph, gap and caption are centred as one block. With height 60, a glyph of 16, a caption
      // of 14 and a gap of 3, the glyph starts at 13 and the caption at 32.
      glyphPos.Y = (h - gh - th - gap) / 2;
      textY = glyphPos.Y + gh + gap;
    } else {
      textY = (h - gh - th - gap) / 2;
      glyphPos.Y = textY + th + gap;
    }
    const bool glyphLeft = useHeaderGlyph && Layout == blGlyphLeft;
    const bool glyphRight = useHeaderGlyph && Layout == blGlyphRight;
    if (alignment == taLeftJustify) {
      // x is a pen that moves right past each part. With Margin 4, Spacing 3, a glyph of 16 and a
      // caption of 40, the glyph sits at 4, the caption at 23, and the pen ends at 66.
      int32_t x = Margin;
      if (useSortGlyph && !ltr) {
        sortGlyphPos.X = x;
        x += 29 + Spacing;
      }
      if (sideLayout) {
        if (glyphLeft) {
          glyphPos.X = x;
          x += Spacing + gw;
        }
        textX = x;
        x += gap + tw;
        if (glyphRight) {
          glyphPos.X = x;
          x += Spacing + gw;
        }
      } else {
        textX = x;
        if (!useHeaderGlyph) {
          x += gap + tw;
        } else {
          // A glyph above or below the caption is centred in the cell, but not placed left of the
          // pen.
          glyphPos.X = std::max((w - gw) / 2, x);
          x = std::max(glyphPos.X + gw + Spacing, textX + gap + tw);
        }
      }
      if (useSortGlyph && ltr) sortGlyphPos.X = x;
    } else if (alignment == taRightJustify) {
      // The mirror image of the left case: x moves left from the right margin, and l follows the
      // left end of what has been placed.
      int32_t x = w - Margin;
      int32_t l = x;
      if (useSortGlyph && ltr) {
        x -= 29;
        sortGlyphPos.X = x;
        x -= Spacing;
      }
      if (sideLayout) {
        if (glyphRight) {
          x -= gw;
          glyphPos.X = x;
          x -= Spacing;
        }
        textX = x - tw;
        l = x - tw - gap;
        if (glyphLeft) {
          l -= gw;
          glyphPos.X = l;
          l -= Spacing;
        }
      } else {
        textX = x - tw;
        l = x - tw - gap;
        if (useHeaderGlyph) {
          glyphPos.X = (w - gw) / 2;
          // The centred glyph moves left if it would reach past the pen, for example into the
          // place kept for the sort arrow.
          if (x < (w - gw) / 2 + gw + Spacing) glyphPos.X = x - gw - Spacing;
          l = std::min(textX - gap, glyphPos.X - Spacing);
        }
      }
      if (useSortGlyph && !ltr) sortGlyphPos.X = l - 29;
    } else {
      if (sideLayout) {
        // The glyph and caption are centred together, so the caption alone is off centre when
        // there is a glyph.
        int32_t x = (w - gw - gap - tw) / 2;
        if (glyphLeft) {
          glyphPos.X = x;
          x += gap + gw;
        }
        textX = x;
        if (glyphRight) glyphPos.X = x + gap + tw;
      } else {
        glyphPos.X = (w - gw) / 2;
        // A caption without a side glyph moves left by 14 pixels, half the arrow's slot, when a
        // sort arrow is shown.
        textX = (w - tw) / 2 - (useSortGlyph ? 29 / 2 : 0);
      }
      const int32_t left = useHeaderGlyph ? std::min(glyphPos.X, textX) : textX;
      const int32_t right = useHeaderGlyph ? std::max(textX + tw, glyphPos.X + gw) : textX + tw;
      if (useSortGlyph) sortGlyphPos.X = ltr ? right + Spacing : left - Spacing - 29;
    }
  }
  // Limits: the sort glyph keeps its place at the right; glyph and caption stay inside the margins.
  int32_t minX = Margin, maxX = w - Margin;
  if (useSortGlyph) {
    // The arrow is drawn at a fixed place near the cell's trailing edge (the left one right to
    // left); the caption keeps clear of it.
    sortGlyphPos.X = ltr ? w - Margin - 29 : Margin;
    // Taken before the arrow is held at the margin. At width 30 with Margin 4 and Spacing 3 the
    // arrow would start at -3, so maxX becomes -6 and the caption gets no room, while the arrow
    // itself moves to 4.
    if (ltr) maxX = sortGlyphPos.X - Spacing;
    sortGlyphPos.X = std::max(sortGlyphPos.X, Margin);
    if (!ltr) minX = sortGlyphPos.X + 29 + Spacing;
    sortGlyphPos.X += client.Left;
    sortGlyphPos.Y += client.Top;
  }
  if (useHeaderGlyph) {
    if (glyphPos.X + gw > maxX) glyphPos.X = maxX - gw;
    if (Layout == blGlyphRight) maxX = glyphPos.X - Spacing;
    // Applied after the right limit, so in a cell that is too narrow the glyph keeps its left
    // margin and runs over on the right.
    glyphPos.X = std::max(glyphPos.X, minX);
    if (Layout == blGlyphLeft) minX = glyphPos.X + gw + Spacing;
    // The 2 pixels come off after minX has been set from the glyph, so the caption does not move
    // with it.
    if (!(index_ == header->MainColumn() && !CheckBox)) glyphPos.X -= 2;
    glyphPos.X += client.Left;
    glyphPos.Y += client.Top;
  }
  if (!text_.empty()) {
    textX = std::max(textX, minX);
    // Cutting the right edge at maxX is what makes PaintColumnHeader shorten a long caption.
    textBounds = {textX, textY, std::min(textX + tw, maxX), textY + th};
    textBounds.Offset(client.Left, client.Top);
    if (wrap) CaptionText = WrapString(canvas, text_, textBounds);
  }
}

// Draws the captions that span several columns in the upper half of the header, one for each run
// of neighbouring columns with the same GroupText.
void TBriselTreeColumns::PaintGroupBand(TBriselCanvas& canvas, int32_t hOffset, int32_t width, int32_t rtlOffset) {
  TBaseBriselTree* tree = Tree();
  const int32_t band = header_->Height() / 2;
  const int32_t fixed = GetVisibleFixedWidth();
  // Runs of consecutive visible columns (in position order) with the same non-empty group text.
  for (size_t p = 0; p < PositionToIndex.size();) {
    TBriselTreeColumn* first = Items(PositionToIndex[p]);
    if (!first->Visible() || first->GroupText.empty()) {
      ++p;
      continue;
    }
    size_t q = p + 1;
    // Hidden columns do not end a run, whatever their group text: visible A, hidden B, visible A
    // is one band. The loop thus stops at a visible column or at the end, so q can give the right
    // edge.
    while (q < PositionToIndex.size() &&
           (!Items(PositionToIndex[q])->Visible() || Items(PositionToIndex[q])->GroupText == first->GroupText))
      ++q;
    // Right edge: the next visible column after the run, or the end.
    int32_t left = first->Left(), right = TotalWidth();
    if (q < PositionToIndex.size()) right = Items(PositionToIndex[q])->Left();
    // The part beyond the fixed columns scrolls with the cells.
    if (!first->Fixed()) left -= hOffset;
    // A band may begin in the fixed block and end among the scrolling columns. With 100 fixed
    // pixels, a right edge of 180 scrolled by 30 becomes 150; scrolled by 120 it stops at 100,
    // because the fixed part stays visible.
    if (right > fixed) right = std::max(fixed, right - hOffset);
    left += rtlOffset;
    right += rtlOffset;
    // Set before the continue below, or a band out of view would be examined for ever.
    p = q;
    if (right <= 0 || left >= width || right <= left) continue;
    TRect r{left, 0, right, band};
    canvas.SetClipRect({std::max(left, first->Fixed() ? 0 : fixed + rtlOffset), 0, right, band});
    canvas.FillRectColor({r.Right - 1, r.Top + 3, r.Right, r.Bottom - 3}, clBtnShadow);
    canvas.FillRectColor({r.Left, r.Bottom - 1, r.Right, r.Bottom}, clBtnShadow);
    TRect text{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2};
    canvas.Font = header_->Font;
    canvas.Font.Bold = true;
    canvas.Font.Color = header_->Font.Color == clDefault ? clBtnText : header_->Font.Color;
    std::string caption = first->GroupText;
    if (canvas.TextWidth(caption) > text.Width()) caption = ShortenString(canvas, caption, text.Width(), 0);
    canvas.DrawText(caption, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    canvas.ResetClip();
  }
  (void)tree;
}

// =============================================================================================
// Header

void TBriselHeader::SetImages(TBriselImageList* value) {
  if (value == images_) return;
  images_ = value;
  tree_->Invalidate();
}

void TBriselHeader::SetImagesWidth(int32_t value) {
  if (value == imagesWidth_) return;
  imagesWidth_ = value;
  tree_->Invalidate();
}

// The option alone is not enough: without a visible column that has a group text, the cells keep
// the full height.
bool TBriselHeader::HasColumnGroups() const {
  if (!options_.Has(hoGroupView)) return false;
  for (TColumnIndex c = 0; c < columns_.Count(); ++c)
    if (columns_[c]->Visible() && !columns_[c]->GroupText.empty()) return true;
  return false;
}

// A font of the header's own ends the link to the tree's font, so ParentFontChanged will no longer
// overwrite it.
void TBriselHeader::SetFont(const TBriselFont& value) {
  Font = value;
  parentFont_ = false;
  Invalidate();
}

// Switching the link on copies the tree's font at once; switching it off keeps the font last
// copied.
void TBriselHeader::SetParentFont(bool value) {
  if (value == parentFont_) return;
  parentFont_ = value;
  if (value) ParentFontChanged();
}

void TBriselHeader::ParentFontChanged() {
  if (!parentFont_) return;
  Font = tree_->Font;
  Invalidate();
}

// Scales by m / d, with the product in 64 bits so that it cannot overflow and the result cut to
// whole pixels: height 25 at 144 / 96 becomes 37. A font taken from the tree is left alone here.
void TBriselHeader::ChangeScale(int32_t m, int32_t d) {
  if (m == d || d == 0) return;
  auto scale = [&](int32_t v) { return static_cast<int32_t>(static_cast<int64_t>(v) * m / d); };
  if (!parentFont_) Font.PixelSize = std::max(1, scale(Font.PixelSize));
  SetHeight(scale(height_));
  for (TColumnIndex c = 0; c < columns_.Count(); ++c) columns_[c]->SetWidth(scale(columns_[c]->Width()));
}

void TBriselHeader::AutoAdjustLayout(double xProportion, double yProportion) {
  auto scaleY = [&](int32_t v) { return static_cast<int32_t>(std::lround(v * yProportion)); };
  auto scaleX = [&](int32_t v) { return static_cast<int32_t>(std::lround(v * xProportion)); };
  // Only values that differ from their defaults were chosen; the others follow the new defaults.
  if (DefaultHeight != 25) DefaultHeight = scaleY(DefaultHeight);
  if (MinHeight != 10) MinHeight = scaleY(MinHeight);
  if (height_ != 25) SetHeight(scaleY(height_));
  if (columns_.DefaultWidth != 50) columns_.DefaultWidth = scaleX(columns_.DefaultWidth);
  for (TColumnIndex c = 0; c < columns_.Count(); ++c) {
    TBriselTreeColumn* col = columns_[c];
    // DefaultWidth is already scaled at this point. With a default of 60 and a factor of 1.5 it is
    // now 90, so a column still 60 wide differs from it and is scaled to 90 as well.
    if (col->Width() != columns_.DefaultWidth) col->SetWidth(scaleX(col->Width()));
    if (col->Spacing != 3) col->Spacing = scaleX(col->Spacing);
    if (col->Margin != 4) col->Margin = scaleX(col->Margin);
  }
}

// Limits in percent need a real window size. Before the window exists just a flag is set, and a
// later successful RescaleHeader clears it.
void TBriselFixedAreaConstraints::Changed() {
  if (header_->Tree()->Window().Created())
    header_->RescaleHeader();
  else
    header_->States.Include(hsNeedScaling);
}

// 0 means no limit. The value set last wins over its counterpart: with a minimum of 40, a new
// maximum of 30 lowers the minimum to 30. The width version works alike.
void TBriselFixedAreaConstraints::SetMaxHeightPercent(uint8_t value) {
  value = std::min<uint8_t>(value, 100);
  if (value == maxHeight_) return;
  if (value > 0 && value < minHeight_) minHeight_ = value;
  maxHeight_ = value;
  Changed();
}

void TBriselFixedAreaConstraints::SetMaxWidthPercent(uint8_t value) {
  value = std::min<uint8_t>(value, 100);
  if (value == maxWidth_) return;
  if (value > 0 && value < minWidth_) minWidth_ = value;
  maxWidth_ = value;
  Changed();
}

void TBriselFixedAreaConstraints::SetMinHeightPercent(uint8_t value) {
  value = std::min<uint8_t>(value, 100);
  if (value == minHeight_) return;
  // A maximum of 0 stays 0, as it stands for no limit; another one is raised, so a minimum of 50
  // lifts a maximum of 30 to 50.
  if (maxHeight_ > 0 && maxHeight_ < value) maxHeight_ = value;
  minHeight_ = value;
  Changed();
}

void TBriselFixedAreaConstraints::SetMinWidthPercent(uint8_t value) {
  value = std::min<uint8_t>(value, 100);
  if (value == minWidth_) return;
  if (maxWidth_ > 0 && maxWidth_ < value) maxWidth_ = value;
  minWidth_ = value;
  Changed();
}

// Copies the four values directly, so one rescale covers them all and no setter adjusts a value
// against a half-copied counterpart.
void TBriselFixedAreaConstraints::Assign(const TBriselFixedAreaConstraints& source) {
  maxHeight_ = source.maxHeight_;
  maxWidth_ = source.maxWidth_;
  minHeight_ = source.minHeight_;
  minWidth_ = source.minWidth_;
  Changed();
}

TBriselHeader::TBriselHeader(TBaseBriselTree* tree) : tree_(tree), columns_(this) { Font.Color = clBtnText; }

void TBriselHeader::SetHeight(int32_t value) {
  // Before the window has appeared its height is provisional: the limits wait for it.
  if (!tree_->Window().Created()) {
    height_ = std::max(value, 0);
    States.Include(hsNeedScaling);
    return;
  }
  // Limits: MinHeight and MaxHeight, and the percentages of the window's height; a percentage
  // wins over the absolute limit it contradicts.
  const int64_t h = static_cast<int64_t>(tree_->Window().ClientHeight());
  const int32_t relMax = static_cast<int32_t>(h * constraints_.MaxHeightPercent() / 100);
  const int32_t relMin = static_cast<int32_t>(h * constraints_.MinHeightPercent() / 100);
  // With a client height of 200, a maximum of 10 percent allows 20 pixels. A MinHeight of 30 would
  // contradict that, so the lower limit drops to 20.
  const int32_t effMin = constraints_.MaxHeightPercent() > 0 ? std::min(relMax, MinHeight) : MinHeight;
  const int32_t effMax = constraints_.MinHeightPercent() > 0 ? std::max(relMin, MaxHeight) : MaxHeight;
  value = std::min(std::max(value, effMin), effMax);
  if (constraints_.MinHeightPercent() > 0) value = std::max(value, relMin);
  // Applied last, so the percentage maximum has the final word over the other limits.
  if (constraints_.MaxHeightPercent() > 0) value = std::min(value, relMax);
  if (value == height_) return;
  height_ = value;
  // During a rescale the scroll bars wait: RescaleHeader updates them once at its end if the
  // height has changed.
  if (!States.Has(hsScaling)) tree_->UpdateScrollBars(true);
  tree_->Invalidate();
}

void TBriselHeader::Assign(const TBriselHeader& source) {
  // The columns come first because SetMainColumn and SetSortColumn clamp their index to the number
  // of columns present.
  columns_.Assign(source.columns_);
  SetAutoSizeIndex(source.autoSizeIndex_);
  Background = source.Background;
  Font = source.Font;
  constraints_.Assign(source.constraints_);
  SetHeight(source.height_);
  SetImages(source.images_);
  SetMainColumn(source.mainColumn_);
  SetOptions(source.options_);
  SetParentFont(source.parentFont_);
  PopupMenu = source.PopupMenu;
  SetSortColumn(source.sortColumn_);
  SetSortDirection(source.sortDirection_);
  Style = source.Style;
  SetImagesWidth(source.imagesWidth_);
  RescaleHeader();
}

// The option is just the starting answer; a handler can allow or refuse the resize for this point
// in either direction.
bool TBriselHeader::CanSplitterResize(TPoint p) const {
  bool allowed = options_.Has(hoHeightResize);
  if (tree_->OnCanSplitterResizeHeader)
    tree_->OnCanSplitterResizeHeader(tree_, const_cast<TBriselHeader*>(this), p, allowed);
  return allowed;
}

// Fits the header height and the fixed columns to the current window size. hsScaling is on for the
// duration: it lifts the width limits in SetWidth, lets ResizeColumns go below minimum widths and
// keeps HandleSize from starting another rescale.
void TBriselHeader::RescaleHeader() {
  // Before the window appears its size is provisional; the rescale waits for it.
  if (States.Has(hsLoading) || !tree_->Window().Created()) {
    States.Include(hsNeedScaling);
    return;
  }
  States.Include(hsScaling);
  const int32_t oldHeight = height_;
  // Not without effect: it applies the percentage limits again, now against the present client
  // height.
  SetHeight(height_);
  if (constraints_.MinHeightPercent() > 0 || constraints_.MaxHeightPercent() > 0) {
    for (TColumnIndex c = 0; c < columns_.Count(); ++c) {
      TBriselTreeColumn* col = columns_[c];
      if (col->Visible() && col->Fixed() && col->Width() < col->MinWidth()) {
        // Written directly, since under hsScaling SetWidth does not apply the minimum.
        col->width_ = col->MinWidth();
        columns_.UpdatePositions();
      }
    }
    const int64_t cw = tree_->ClientWidth();
    const int32_t fixed = columns_.GetVisibleFixedWidth();
    const int32_t minFixed = static_cast<int32_t>(cw * constraints_.MinWidthPercent() / 100);
    const int32_t maxFixed = static_cast<int32_t>(cw * constraints_.MaxWidthPercent() / 100);
    const TBriselColumnOptions fixedVisible{coVisible, coFixed};
    // With a client width of 500 and a maximum of 40 percent the fixed columns may take 200; if
    // they take 260, they are asked to give up 60.
    if (constraints_.MaxWidthPercent() > 0 && fixed > maxFixed)
      ResizeColumns(maxFixed - fixed, 0, columns_.Count() - 1, fixedVisible);
    else if (constraints_.MinWidthPercent() > 0 && fixed < minFixed)
      ResizeColumns(minFixed - fixed, 0, columns_.Count() - 1, fixedVisible);
    columns_.UpdatePositions();
  }
  States.Exclude(hsScaling).Exclude(hsNeedScaling);
  if (height_ != oldHeight) tree_->UpdateScrollBars(true);
}

// Spreads a change of total width evenly over the columns in an index range that have all the
// given options. The work is done on copies of the widths, and the columns are set at the end. The
// result is the change the copies arrived at, which can fall short of changeBy when limits stop
// it.
int32_t TBriselHeader::ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd,
                                     TBriselColumnOptions options) {
  if (changeBy == 0 || columns_.Count() == 0) return 0;
  rangeStart = std::max<TColumnIndex>(rangeStart, 0);
  rangeEnd = std::min<TColumnIndex>(rangeEnd, columns_.Count() - 1);
  if (rangeStart > rangeEnd) return 0;
  const bool growing = changeBy > 0;
  const int32_t sign = growing ? 1 : -1;
  // Odd pixels are given from the left when growing and taken from the right when shrinking.
  const TColumnIndex start = growing ? rangeStart : rangeEnd;
  int64_t toGo = std::abs(static_cast<int64_t>(changeBy));
  const size_t n = static_cast<size_t>(columns_.Count());
  std::vector<int32_t> widths(n), limits(n);
  for (size_t i = 0; i < n; ++i) {
    TBriselTreeColumn* col = columns_[static_cast<TColumnIndex>(i)];
    widths[i] = col->Width();
    limits[i] = growing ? col->MaxWidth() : col->MinWidth();
  }
  auto matches = [&](TColumnIndex i) {
    // The intersection equals options just when the column has every option asked for.
    return i >= rangeStart && i <= rangeEnd && (columns_[i]->Options() * options) == options;
  };
  auto room = [&](TColumnIndex i) -> int64_t {
    const size_t k = static_cast<size_t>(i);
    return growing ? static_cast<int64_t>(limits[k]) - widths[k] : static_cast<int64_t>(widths[k]) - limits[k];
  };
  // One round may not be enough, as a column can reach its limit before taking its full share. The
  // counter bounds the number of rounds.
  for (int guard = 0; toGo > 0 && guard < 100000; ++guard) {
    int32_t colCount = 0;
    int64_t maxDelta = 0;
    auto countRoom = [&] {
      colCount = 0;
      maxDelta = 0;
      for (TColumnIndex i = rangeStart; i <= rangeEnd; ++i) {
        if (!matches(i) || room(i) <= 0) continue;
        ++colCount;
        maxDelta += room(i);
      }
    };
    countRoom();
    // While rescaling, shrinking may go below the minimum widths: the widest column gives way.
    while (maxDelta < std::abs(static_cast<int64_t>(changeBy)) && States.Has(hsScaling) && !growing) {
      TColumnIndex widest = NoColumn;
      for (TColumnIndex i = rangeStart; i <= rangeEnd; ++i) {
        if (matches(i) && (widest < 0 || widths[static_cast<size_t>(i)] > widths[static_cast<size_t>(widest)]))
          widest = i;
      }
      // Each step lowers the limit of the widest column by a tenth, such as 100 to 90 to 81. Above
      // 10 a tenth is at least one pixel, so each step makes progress.
      if (widest < 0 || limits[static_cast<size_t>(widest)] <= 10) break;
      limits[static_cast<size_t>(widest)] -= limits[static_cast<size_t>(widest)] / 10;
      countRoom();
    }
    if (colCount == 0) break;
    // No more can be handed out than the columns have room for; the remainder of the request is
    // dropped.
    toGo = std::min(toGo, maxDelta);
    // Rooms of 1, 20 and 20 and 10 pixels to give: the share is 3 with 1 left over. The columns
    // take 1, 3 and 3, and one gets the odd pixel. The 2 still open are shared out in the next
    // round.
    const int64_t difference = toGo / colCount;
    int64_t rest = toGo % colCount;
    if (difference > 0) {
      for (TColumnIndex i = rangeStart; i <= rangeEnd; ++i) {
        if (!matches(i) || room(i) <= 0) continue;
        const int64_t change = std::min(difference, room(i));
        widths[static_cast<size_t>(i)] += static_cast<int32_t>(sign * change);
        toGo -= change;
      }
    }
    // The odd pixels go one each to the columns that did not get one last time.
    bool anyRoom = false;
    for (TColumnIndex i = rangeStart; i <= rangeEnd; ++i) anyRoom = anyRoom || (matches(i) && room(i) > 0);
    for (TColumnIndex i = start; rest > 0 && anyRoom;) {
      if (i < rangeStart || i > rangeEnd) {
        // A full pass: the columns that got a pixel may get another one; stop when none has room.
        anyRoom = false;
        for (TColumnIndex k = rangeStart; k <= rangeEnd; ++k) {
          if (!matches(k)) continue;
          // After a full pass with pixels left, the marks are turned round, which makes the
          // columns that were passed over eligible again.
          columns_[k]->BonusPixel = !columns_[k]->BonusPixel;
          anyRoom = anyRoom || room(k) > 0;
        }
        i = start;
        continue;
      }
      // Growing gives to columns without the mark and sets it; shrinking takes from columns with
      // the mark and clears it. The odd pixels are thus taken back first from the columns that
      // received them.
      if (matches(i) && room(i) > 0 && columns_[i]->BonusPixel != growing) {
        widths[static_cast<size_t>(i)] += sign;
        columns_[i]->BonusPixel = growing;
        --toGo;
        --rest;
      }
      i += sign;
    }
    if (difference == 0 && !anyRoom) break;
  }
  int32_t result = 0;
  States.Include(hsResizing);
  for (TColumnIndex i = rangeStart; i <= rangeEnd; ++i) {
    if (!matches(i)) continue;
    TBriselTreeColumn* col = columns_[i];
    // Read before SetWidth, which changes Width().
    result += widths[static_cast<size_t>(i)] - col->Width();
    col->SetWidth(widths[static_cast<size_t>(i)]);
  }
  States.Exclude(hsResizing);
  return result;
}

// Spreads a change of the client width over the visible spring columns. LastWidth 0 means there is
// no earlier width to compare with, so such a call just records the current one.
void TBriselHeader::UpdateSpringColumns() {
  const int32_t width = tree_->Window().ClientWidth();
  if (options_.Has(hoAutoSpring) && LastWidth != 0) {
    const double delta = width - LastWidth;
    std::vector<TBriselTreeColumn*> springs;
    for (TColumnIndex c = 0; c < columns_.Count(); ++c) {
      if (columns_[c]->Visible() && columns_[c]->Options().Has(coAutoSpring)) springs.push_back(columns_[c]);
    }
    if (delta != 0 && !springs.empty()) {
      const double part = std::abs(delta) / static_cast<double>(springs.size());
      double remaining = std::abs(delta);
      for (TBriselTreeColumn* col : springs) {
        // SpringRest keeps the fraction for next time. Two springs and 3 more pixels: each share
        // is 1.5, so each grows by 1 and keeps 0.5. One more pixel later brings both to 1, and
        // each grows again.
        const double rest = col->SpringRest + part;
        const int32_t whole = static_cast<int32_t>(rest);
        if (rest >= 1) col->SetWidth(delta > 0 ? col->Width() + whole : col->Width() - whole);
        col->SpringRest = rest - whole;
        remaining -= part;
        if (remaining < 0) break;
      }
    }
  }
  // Recorded even without hoAutoSpring, so switching the option on later does not apply old size
  // changes.
  LastWidth = width;
}

void TBriselHeader::SetOptions(TBriselHeaderOptions value) {
  if (value == options_) return;
  TBriselHeaderOptions old = options_;
  // The group band needs a row of its own above the cells, so the height doubles with the option
  // and is halved without it, such as 25 to 50 and back.
  if (value.Has(hoGroupView) && !old.Has(hoGroupView))
    height_ *= 2;
  else if (!value.Has(hoGroupView) && old.Has(hoGroupView))
    height_ /= 2;
  options_ = value;
  if (old.Has(hoAutoResize) != value.Has(hoAutoResize) && columns_.Count() > 0) {
    columns_.AdjustAutoSize(InvalidColumn);
    tree_->UpdateHorizontalScrollBar(true);
  }
  if (old.Has(hoVisible) != value.Has(hoVisible)) tree_->UpdateScrollBars(true);
  tree_->Invalidate();
}

void TBriselHeader::SetAutoSizeIndex(TColumnIndex value) {
  autoSizeIndex_ = value;
  if (options_.Has(hoAutoResize)) columns_.AdjustAutoSize(InvalidColumn);
}

void TBriselHeader::SetMainColumn(TColumnIndex value) {
  if (columns_.Count() == 0)
    value = NoColumn;
  else
    value = std::clamp(value, 0, columns_.Count() - 1);
  if (value == mainColumn_) return;
  mainColumn_ = value;
  tree_->MainColumnChanged();
  // Without extended focus the focused column follows the main column.
  if (!tree_->TreeOptions().SelectionOptions().Has(toExtendedFocus)) tree_->focusedColumn_ = value;
  tree_->Invalidate();
}

void TBriselHeader::SetSortColumn(TColumnIndex value) {
  // -1 is allowed and means no sort column. With no columns both bounds are -1, which is still a
  // valid range.
  value = std::clamp(value, -1, columns_.Count() - 1);
  if (value == sortColumn_) return;
  Invalidate(sortColumn_);
  sortColumn_ = value;
  Invalidate(sortColumn_);
  // While the tree is being updated no sort starts from here; the new column is just stored.
  if ((tree_->TreeOptions().AutoOptions().Has(toAutoSort) || options_.Has(hoHeaderClickAutoSort)) &&
      tree_->UpdateCount() == 0) {
    tree_->SortTree(sortColumn_, sortDirection_, true);
  }
}

void TBriselHeader::SetSortDirection(TSortDirection value) {
  if (value == sortDirection_) return;
  sortDirection_ = value;
  Invalidate();
  if ((tree_->TreeOptions().AutoOptions().Has(toAutoSort) || options_.Has(hoHeaderClickAutoSort)) &&
      tree_->UpdateCount() == 0) {
    tree_->SortTree(sortColumn_, sortDirection_, true);
  }
}

bool TBriselHeader::InHeader(TPoint p) const {
  // There is no limit on the right, so the empty space after the last column counts as header.
  return options_.Has(hoVisible) && p.Y >= 0 && p.Y < height_ && p.X >= 0;
}

bool TBriselHeader::InHeaderSplitterArea(TPoint p) const {
  // The grip reaches 2 pixels to either side of the lower edge: for height 25 it is y from 23 to
  // 27, so part of it lies over the rows.
  return options_.Has(hoVisible) && p.Y >= height_ - 2 && p.Y <= height_ + 2;
}

// Repaints one cell, or the whole strip if the index is not a valid column. Callers can thus pass
// an index that may be unset.
void TBriselHeader::Invalidate(TColumnIndex column, bool expandToBorder) {
  (void)expandToBorder;
  if (!options_.Has(hoVisible)) return;
  TBriselWindow& w = tree_->Window();
  if (columns_.IsValidColumn(column)) {
    int32_t l, r;
    columns_.GetColumnBounds(column, l, r);
    w.InvalidateRect({l, 0, r, height_});
  } else {
    w.InvalidateRect({0, 0, w.ClientWidth(), height_});
  }
}

// Puts the index back in range without the notification, focus change and repaint that
// SetMainColumn brings.
void TBriselHeader::UpdateMainColumn() {
  if (columns_.Count() == 0)
    mainColumn_ = NoColumn;
  else
    mainColumn_ = std::clamp(mainColumn_, 0, columns_.Count() - 1);
}

void TBriselHeader::RestoreColumns() {
  for (TColumnIndex c = columns_.Count() - 1; c >= 0; --c) {
    TBriselTreeColumn* col = columns_[c];
    if (col->Options().Has(coResizable) && col->Visible()) col->RestoreLastWidth();
  }
}

// Fits columns to their content. The range counts display positions, not indexes, and a negative
// end means up to the last column.
void TBriselHeader::AutoFitColumns(TSmartAutoFitType type, int32_t rangeStart, int32_t rangeEnd) {
  rangeStart = std::max(rangeStart, 0);
  rangeEnd = rangeEnd < 0 ? columns_.Count() - 1 : std::min(rangeEnd, columns_.Count() - 1);
  if (rangeStart > rangeEnd) return;
  tree_->BeginOperation(okAutoFitColumns);
  if (tree_->OnBeforeAutoFitColumns) tree_->OnBeforeAutoFitColumns(tree_, this);
  for (int32_t p = rangeStart; p <= rangeEnd; ++p) {
    TColumnIndex c = columns_.ColumnFromPosition(static_cast<TColumnPosition>(p));
    // A cancelled operation skips the remaining columns but does not leave the function, so the
    // closing event and EndOperation still run.
    if (!columns_.IsValidColumn(c) || tree_->OperationCanceled()) continue;
    TBriselTreeColumn* col = columns_[c];
    if (!col->Visible() || !col->Options().Has(coResizable)) continue;
    TSmartAutoFitType columnType = type;
    bool allowed = true;
    // The handler can refuse the column or choose another fit type for it; columnType is a copy,
    // so the choice does not carry over to the next column.
    if (tree_->OnBeforeAutoFitColumn) tree_->OnBeforeAutoFitColumn(tree_, this, c, columnType, allowed);
    if (!allowed) continue;
    bool smart = columnType == smaAllColumns || (columnType == smaUseColumnOption && col->Options().Has(coSmartResize));
    col->SetWidth(tree_->GetMaxColumnWidth(c, smart));
    if (tree_->OnAfterAutoFitColumn) tree_->OnAfterAutoFitColumn(tree_, this, c);
  }
  if (tree_->OnAfterAutoFitColumns) tree_->OnAfterAutoFitColumns(tree_, this);
  tree_->EndOperation(okAutoFitColumns);
}

// Looks for a column border near p and leaves the column in TrackIndex and its opposite edge in
// TrackPoint. TrackIndex is cleared first, so it does not keep an old value when nothing is found.
bool TBriselHeader::DetermineSplitterIndex(TPoint p) {
  columns_.TrackIndex = NoColumn;
  if (columns_.Count() == 0) return false;
  const int32_t fixed = columns_.GetVisibleFixedWidth() + tree_->ColumnsRTLOffset();
  // Right to left a column is resized by its left edge, so the walk runs from the left.
  const bool rtl = tree_->UseRightToLeftAlignment();
  const size_t n = columns_.PositionToIndex.size();
  for (size_t i = 0; i < n; ++i) {
    // Walking from the right finds the last of several columns that share an edge. With widths 50
    // and 0 both end at 50, and the column of width 0 is the one found, so it can be pulled open.
    const TColumnIndex c = columns_.PositionToIndex[rtl ? i : n - 1 - i];
    TBriselTreeColumn* col = columns_[c];
    if (!col->Visible()) continue;
    // The border of a scrolling column may be hidden under the fixed block and must not be grabbed
    // there.
    if (!col->Fixed() && p.X < fixed) continue;
    const int32_t left = col->GetLeft(), right = left + col->Width();
    // With the edge at 100, x from 98 to 104 hits it left to right, and x from 96 to 102 right to
    // left.
    const bool hit = rtl ? left - 5 < p.X && p.X < left + 3 : right - 3 < p.X && p.X < right + 5;
    if (hit) {
      // A column that may not be resized ends the search; otherwise a neighbour's border close by
      // could be taken instead.
      if (!col->Options().Has(coResizable)) return false;
      columns_.TrackIndex = c;
      // The edge that stays in place while dragging. HandleMouseMove takes the new width as the
      // distance from it to the mouse.
      TrackPoint = {rtl ? right : left, p.Y};
      return true;
    }
  }
  return false;
}

// Inside the header each column border counts. Below it, just the border between the last fixed
// and the first scrolling column does, and no further down than the rows reach.
bool TBriselHeader::ColumnSplitterHit(TPoint p) {
  if (!options_.Has(hoColumnResize) || !DetermineSplitterIndex(p)) return false;
  if (InHeader(p)) return true;
  const TColumnIndex c = columns_.TrackIndex;
  const TColumnIndex next = columns_.GetNextVisibleColumn(c);
  const bool hit = columns_[c]->Fixed() && next >= 0 && !columns_[next]->Fixed() && p.Y >= HeaderHeightShown() &&
                   p.Y - HeaderHeightShown() < tree_->RangeY() + tree_->OffsetY();
  // DetermineSplitterIndex has already set TrackIndex, so a rejected hit has to take it back.
  if (!hit) columns_.TrackIndex = NoColumn;
  return hit;
}

int32_t TBriselHeader::HeaderHeightShown() const { return options_.Has(hoVisible) ? height_ : 0; }

// A left press starts a height change, a width change or a possible drag or click, tested in that
// order. False means that the press does not belong to the header and the tree can deal with it.
bool TBriselHeader::HandleMouseDown(TMouseButton button, TShiftState shift, TPoint p) {
  if (button != mbLeft) return false;
  // The header's lower edge reaches two pixels into the rows.
  const bool heightSplitter = InHeaderSplitterArea(p) && CanSplitterResize(p);
  const bool fixedSplitter = !InHeader(p) && !heightSplitter && ColumnSplitterHit(p);
  if (!InHeader(p) && !heightSplitter && !fixedSplitter) return false;
  tree_->Window().CancelHint();
  DragStart = p;
  if (heightSplitter) {
    TrackStart = p;
    columns_.HoverIndex = NoColumn;
    if (tree_->OnBeforeHeaderHeightTracking) tree_->OnBeforeHeaderHeightTracking(tree_, this, shift);
    // Still pending: the first mouse move turns it into real tracking, so a press and release
    // without a move changes no size. The capture keeps the moves coming when the mouse leaves the
    // window.
    States.Include(hsHeightTrackPending);
    tree_->Window().SetCapture(true);
    return true;
  }
  if (fixedSplitter || (options_.Has(hoColumnResize) && DetermineSplitterIndex(p))) {
    TrackStart = p;
    columns_.HoverIndex = NoColumn;
    if (tree_->OnBeforeColumnWidthTracking) tree_->OnBeforeColumnWidthTracking(tree_, this, columns_.TrackIndex, shift);
    States.Include(hsColumnWidthTrackPending);
    tree_->Window().SetCapture(true);
    return true;
  }
  TColumnIndex c = columns_.AdjustDownColumn(p);
  if (columns_.IsValidColumn(c) && options_.Has(hoDrag) && columns_[c]->Options().Has(coDraggable)) {
    // The same press can still become a click; HandleMouseMove starts the drag after the mouse has
    // gone further than the threshold.
    States.Include(hsDragPending);
    tree_->Window().SetCapture(true);
  }
  if (tree_->OnHeaderMouseDown) tree_->OnHeaderMouseDown(tree_, this, mbLeft, shift, p.X, p.Y);
  return true;
}

bool TBriselHeader::HandleMouseMove(TShiftState shift, TPoint p) {
  if (States.Has(hsColumnWidthTrackPending)) {
    States.Exclude(hsColumnWidthTrackPending).Include(hsColumnWidthTracking);
  }
  if (States.Has(hsHeightTrackPending)) States.Exclude(hsHeightTrackPending).Include(hsHeightTracking);
  if (States.Has(hsHeightTracking)) {
    TPoint q = p;
    bool allowed = true;
    if (tree_->OnHeaderHeightTracking) tree_->OnHeaderHeightTracking(tree_, this, q, shift, allowed);
    // The sum comes down to q.Y: the header starts at y 0, so the mouse position is the new
    // height. A handler can change q to snap it, and SetHeight applies the limits.
    if (allowed) SetHeight(height_ + (q.Y - height_));
    return true;
  }
  if (States.Has(hsColumnWidthTracking)) {
    bool allowed = true;
    if (columns_.IsValidColumn(columns_.TrackIndex) && tree_->OnColumnWidthTracking)
      tree_->OnColumnWidthTracking(tree_, this, columns_.TrackIndex, shift, TrackPoint, p, allowed);
    if (allowed && columns_.IsValidColumn(columns_.TrackIndex)) {
      const bool rtl = tree_->UseRightToLeftAlignment();
      // Distance from the resting edge: left to right with that edge at 100 and the mouse at 180,
      // the width is 80. A negative distance is brought up to the minimum by SetWidth.
      int32_t newWidth = rtl ? TrackPoint.X - p.X : p.X - TrackPoint.X;
      TBriselTreeColumn* col = columns_[columns_.TrackIndex];
      TColumnIndex next = rtl ? columns_.GetPreviousVisibleColumn(columns_.TrackIndex)
                              : columns_.GetNextVisibleColumn(columns_.TrackIndex);
      // The auto-size column takes what the others leave, so it is resized through its neighbour.
      // To bring it from 100 to 120, the next column goes from 80 to 60, and the refit gives the
      // 20 pixels to the auto-size column.
      if (options_.Has(hoAutoResize) && columns_.TrackIndex == autoSizeIndex_ && columns_.IsValidColumn(next) &&
          columns_[next]->Options().Has(coResizable) && col->MinWidth() < newWidth && newWidth < col->MaxWidth()) {
        columns_[next]->SetWidth(columns_[next]->Width() - (newWidth - col->Width()));
      } else {
        col->SetWidth(newWidth);
      }
      tree_->Window().InvalidateRect({0, 0, tree_->Window().ClientWidth(), tree_->Window().ClientHeight()});
    }
    return true;
  }
  if (States.Has(hsDragPending)) {
    int32_t t = tree_->Window().DragThreshold();
    if (std::abs(p.X - DragStart.X) > t || std::abs(p.Y - DragStart.Y) > t) {
      bool allowed = true;
      if (tree_->OnHeaderDragging) tree_->OnHeaderDragging(tree_, this, columns_.DownIndex, allowed);
      // If the drag is refused, the state stays pending, and the handler is asked again on the
      // next move beyond the threshold.
      if (options_.Has(hoDrag) && allowed) {
        Invalidate(columns_.DownIndex);
        // Uses the point of the press, because the mouse may be over another column by now.
        PrepareDrag(DragStart);
        // With DownIndex cleared, the release at the end of the drag is not taken for a click.
        columns_.DownIndex = NoColumn;
        columns_.HoverIndex = NoColumn;
        States.Exclude(hsDragPending).Include(hsDragging);
      }
    }
    return true;
  }
  if (States.Has(hsDragging)) {
    DragTo(p);
    return true;
  }
  // From here on no button action is under way; the remaining branches choose the cursor and the
  // hot column.
  if (options_.Has(hoHeightResize) && InHeaderSplitterArea(p) && CanSplitterResize(p)) {
    TBriselCursor cursor = crVSplit;
    if (tree_->OnGetHeaderCursor) tree_->OnGetHeaderCursor(tree_, this, cursor);
    tree_->Window().SetCursor(cursor);
    return true;
  }
  if (!InHeader(p) && ColumnSplitterHit(p)) {
    TBriselCursor cursor = crHSplit;
    if (tree_->OnGetHeaderCursor) tree_->OnGetHeaderCursor(tree_, this, cursor);
    tree_->Window().SetCursor(cursor);
    return true;
  }
  if (InHeader(p)) {
    if (tree_->OnHeaderMouseMove) tree_->OnHeaderMouseMove(tree_, this, shift, p.X, p.Y);
    if (columns_.AdjustHoverColumn(p)) Invalidate();
    bool splitter = options_.Has(hoColumnResize) && DetermineSplitterIndex(p);
    TBriselCursor cursor = splitter ? crHSplit : crDefault;
    if (tree_->OnGetHeaderCursor) tree_->OnGetHeaderCursor(tree_, this, cursor);
    tree_->Window().SetCursor(cursor);
    return true;
  }
  // The mouse is outside the header, so the last hot cell has to lose its highlight.
  if (columns_.HoverIndex != NoColumn) {
    Invalidate(columns_.HoverIndex);
    columns_.HoverIndex = NoColumn;
  }
  return false;
}

bool TBriselHeader::HandleMouseUp(TMouseButton button, TShiftState shift, TPoint p) {
  (void)shift;
  if (button != mbLeft) {
    if (InHeader(p) && button == mbRight) {
      tree_->Window().CancelHint();
      // Forced, since a right press is not recorded in DownIndex.
      columns_.HandleClick(p, mbRight, true, false);
      if (tree_->OnHeaderMouseUp) tree_->OnHeaderMouseUp(tree_, this, mbRight, shift, p.X, p.Y);
      columns_.DownIndex = NoColumn;
      columns_.TrackIndex = NoColumn;
      columns_.CheckBoxHit = false;
      TBriselPopupMenu* menu = PopupMenu;
      // The header's own menu goes first; without one the tree is asked for a menu for this
      // column.
      if (!menu) menu = tree_->DoGetPopupMenu(nullptr, columns_.ColumnFromPosition(p), p);
      if (menu) {
        // Pending scrolling and selecting are ended and the capture released first, since the menu
        // takes over the mouse and the matching release might not arrive.
        tree_->StopTimer(ScrollTimer);
        tree_->DoStateChange({}, {tsScrollPending, tsScrolling, tsDrawSelPending, tsDrawSelecting});
        columns_.HoverIndex = NoColumn;
        tree_->Window().SetCapture(false);
        tree_->Window().ShowPopupMenu(menu, p);
      }
      return true;
    }
    return false;
  }
  // Remembered now, because the flags are cleared below while the event and the result still
  // depend on it.
  const bool anyState = !States.Empty();
  if (anyState) tree_->Window().SetCapture(false);
  if (States.Has(hsDragging)) {
    TBriselTreeColumns& cols = columns_;
    if (cols.IsValidColumn(cols.DropTarget) && cols.DropTarget != cols.DragIndex &&
        cols.IsValidColumn(cols.DragIndex)) {
      TBriselTreeColumn* dragged = cols[cols.DragIndex];
      TColumnPosition old = dragged->Position();
      TColumnPosition target = cols[cols.DropTarget]->Position();
      TColumnPosition pos;
      // SetPosition takes the column out first, which moves later ones down by one. From position
      // 0, dropping before position 3 gives 2; from position 3, dropping before 1 gives 1.
      // Dropping after position 1 gives 1 from position 0 and 2 from position 3.
      if (cols.DropBefore)
        pos = old < target ? (target > 0 ? target - 1 : 0) : target;
      else
        pos = old < target ? target : target + 1;
      dragged->SetPosition(pos);
      tree_->DoHeaderDragged(cols.DragIndex, old);
    } else if (!InHeader(p) && tree_->OnHeaderDraggedOut) {
      tree_->OnHeaderDraggedOut(tree_, this, cols.DragIndex, p);
    }
    cols.DropTarget = NoColumn;
    tree_->Window().SetCursor(crDefault);
    Invalidate();
  } else if (columns_.IsValidColumn(columns_.DownIndex) && !States.Has(hsColumnWidthTracking) &&
             !States.Has(hsColumnWidthTrackPending)) {
    // Must run while DownIndex is still set, as HandleClick compares it with the column under the
    // mouse.
    columns_.HandleClick(p, mbLeft, false, false);
  }
  if (anyState && tree_->OnHeaderMouseUp) tree_->OnHeaderMouseUp(tree_, this, mbLeft, shift, p.X, p.Y);
  if (States.Has(hsColumnWidthTracking) && tree_->OnAfterColumnWidthTracking) {
    tree_->OnAfterColumnWidthTracking(tree_, this, columns_.TrackIndex);
  }
  if (States.Has(hsHeightTracking) && tree_->OnAfterHeaderHeightTracking)
    tree_->OnAfterHeaderHeightTracking(tree_, this);
  if (columns_.TrackIndex != NoColumn) Invalidate(columns_.TrackIndex);
  columns_.TrackIndex = NoColumn;
  if (columns_.DownIndex != NoColumn) Invalidate(columns_.DownIndex);
  columns_.DownIndex = NoColumn;
  // Cleared after the events, so handlers still find the finished action in States.
  States.Exclude(hsDragging).Exclude(hsDragPending).Exclude(hsColumnWidthTracking).Exclude(hsColumnWidthTrackPending);
  States.Exclude(hsHeightTracking).Exclude(hsHeightTrackPending);
  return anyState || InHeader(p);
}

bool TBriselHeader::HandleDblClick(TMouseButton button, TShiftState shift, TPoint p) {
  if (options_.Has(hoHeightDblClickResize) && InHeaderSplitterArea(p) && DefaultHeight > 0) {
    TPoint q = p;
    bool allowed = true;
    if (tree_->OnHeaderHeightDblClickResize) tree_->OnHeaderHeightDblClickResize(tree_, this, q, shift, allowed);
    if (allowed) SetHeight(MinHeight);
    return true;
  }
  if (!InHeader(p)) return false;
  if (button == mbLeft && options_.Has(hoDblClickResize) && DetermineSplitterIndex(p)) {
    bool allowed = true;
    if (tree_->OnColumnWidthDblClickResize)
      tree_->OnColumnWidthDblClickResize(tree_, this, columns_.TrackIndex, shift, p, allowed);
    if (allowed) {
      // AutoFitColumns works on display positions, so the column's position is passed as both ends
      // of the range.
      TColumnPosition pos = columns_[columns_.TrackIndex]->Position();
      AutoFitColumns(smaUseColumnOption, static_cast<int32_t>(pos), static_cast<int32_t>(pos));
    }
    return true;
  }
  // Forced, because HandleMouseDown records a pressed column for the left button alone.
  if (button != mbLeft) columns_.HandleClick(p, button, true, true);
  return true;
}

// Ends a running mouse action. A cancelled drag leaves the order as it was, since columns move
// just on release; widths and heights already tracked stay as they are. The result tells whether a
// drag or a size change was really under way, not just pending.
bool TBriselHeader::HandleCancel() {
  if (States.Has(hsDragging)) {
    tree_->Window().SetCapture(false);
    tree_->Window().SetCursor(crDefault);
    States.Exclude(hsDragging);
    columns_.DropTarget = NoColumn;
    Invalidate();
    return true;
  }
  bool tracking = States.Has(hsColumnWidthTracking) || States.Has(hsHeightTracking);
  if (tracking) tree_->Window().SetCapture(false);
  if (States.Has(hsColumnWidthTracking) && tree_->OnAfterColumnWidthTracking)
    tree_->OnAfterColumnWidthTracking(tree_, this, columns_.TrackIndex);
  if (States.Has(hsHeightTracking) && tree_->OnAfterHeaderHeightTracking)
    tree_->OnAfterHeaderHeightTracking(tree_, this);
  States.Exclude(hsColumnWidthTracking)
      .Exclude(hsColumnWidthTrackPending)
      .Exclude(hsHeightTracking)
      .Exclude(hsHeightTrackPending);
  States.Exclude(hsDragPending);
  return tracking;
}

// With auto-resize one column absorbs the new width; otherwise the percentage limits are applied
// again. The hsScaling test stops a size change caused by a rescale from starting another.
void TBriselHeader::HandleSize() {
  if (tree_->TreeStates().Has(tsWindowCreating)) return;
  if (options_.Has(hoAutoResize) && !States.Has(hsAutoSizing)) {
    columns_.AdjustAutoSize(InvalidColumn);
    Invalidate();
  } else if (!States.Has(hsScaling)) {
    RescaleHeader();
    Invalidate();
  }
}

void TBriselHeader::HandleMouseLeave() {
  if (columns_.HoverIndex != NoColumn) Invalidate(columns_.HoverIndex);
  columns_.HoverIndex = NoColumn;
  columns_.ClickIndex = NoColumn;
  // During a pressed or tracked action the mouse is captured and may come back, so DownIndex is
  // kept until the release.
  if (States.Empty()) columns_.DownIndex = NoColumn;
}

// Notes the column under p as the one being dragged and starts without a drop target, so no mark
// shows until DragTo finds one.
void TBriselHeader::PrepareDrag(TPoint p) {
  columns_.DropTarget = NoColumn;
  columns_.DragIndex = columns_.ColumnFromPosition(p);
  tree_->Window().SetCursor(crDrag);
}

void TBriselHeader::DragTo(TPoint p) {
  // The row is held inside the header, so dragging above or below it still finds the column at
  // this x; ColumnFromPosition rejects a negative y.
  TPoint q{p.X, std::clamp(p.Y, 0, height_ - 1)};
  TColumnIndex candidate = columns_.ColumnFromPosition(q);
  // Beyond the last column the previous drop target stays in force.
  if (candidate < 0) return;
  int32_t l, r;
  columns_.GetColumnBounds(candidate, l, r);
  // The half of the cell under the mouse decides: for a cell from 100 to 180, x = 139 drops before
  // it and x = 140 after it.
  bool before = p.X < (l + r) / 2;
  // Repaints just when the mark changes its column or side, not on each mouse move.
  if (candidate != columns_.DropTarget || before != columns_.DropBefore) {
    Invalidate(columns_.DropTarget);
    columns_.DropTarget = candidate;
    columns_.DropBefore = before;
    Invalidate(candidate);
  }
}
