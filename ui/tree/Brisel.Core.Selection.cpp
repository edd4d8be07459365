// The tree control's selection, focus and check boxes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Selection

bool TBaseBriselTree::FindNodeInSelection(PBriselNode p, int32_t& index, int32_t lowBound, int32_t highBound) const {
  // This is a binary search over an array ordered by node address. Bit 0 of an entry marks it as
  // removed but not yet packed away; node addresses are even, so the bit is free. Negative bounds
  // stand for the whole array, and for an empty one the loop is skipped and index is 0.
  if (lowBound < 0) lowBound = 0;
  if (highBound < 0) highBound = static_cast<int32_t>(selectionCount_) - 1;
  int32_t low = lowBound, high = highBound;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    PBriselNode m = selection_[static_cast<size_t>(mid)];
    // The unstripped comparison comes first: an exact match is a selected node, whereas a match
    // after stripping the mark yields false, with index on the marked entry.
    if (m == p) {
      index = mid;
      return true;
    }
    // Marked entries keep their place: compare without the mark.
    PBriselNode plain = reinterpret_cast<PBriselNode>(reinterpret_cast<uintptr_t>(m) & ~static_cast<uintptr_t>(1));
    if (plain == p) {
      index = mid;
      return false;
    }
    if (plain < p)
      low = mid + 1;
    else
      high = mid - 1;
  }
  // After a miss, low is the place where the node would have to be inserted to keep the order.
  index = low;
  return false;
}

// Marked entries are dropped by moving the others forward in one pass, which keeps the address
// order that the binary search and the merge depend on. It also brings selectionCount_ back in
// line, as marked entries still count until then.
void TBaseBriselTree::PackSelection() {
  if (selectionCount_ == 0) return;
  size_t out = 0;
  for (size_t i = 0; i < selectionCount_; ++i) {
    if (!IsMarked(selection_[i])) selection_[out++] = selection_[i];
  }
  selectionCount_ = static_cast<uint32_t>(out);
  selection_.resize(out);
}

bool TBaseBriselTree::InternalAddToSelection(std::vector<PBriselNode>& newItems, int32_t newLength, bool forceInsert) {
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  // The work is done on a copy, so marking rejected nodes here leaves the caller's list as it was.
  std::vector<PBriselNode> items(newItems.begin(), newItems.begin() + newLength);
  // A forced insert bypasses the disabled, level and sibling tests, and also the test for nodes
  // that are already selected. Callers must therefore pass nodes that are not in the array yet.
  if (forceInsert) {
    for (PBriselNode n : items) {
      n->States.Include(vsSelected);
      DoAddToSelection(n);
    }
  } else {
    // With no level on record, the first candidate sets the level that the rest must share. The
    // sibling constraint works likewise through the range anchor.
    if (sel.Has(toLevelSelectConstraint) && lastSelectionLevel_ < 0 && !items.empty()) {
      lastSelectionLevel_ = static_cast<int32_t>(GetNodeLevel(items[0]));
    }
    if (sel.Has(toSiblingSelectConstraint) && !rangeAnchor_ && !items.empty()) rangeAnchor_ = items[0];
    for (PBriselNode& n : items) {
      // The flag is set while the loop runs, so a node listed twice is rejected at its second
      // occurrence and enters the array once.
      bool reject =
          n->States.Has(vsDisabled) || n->States.Has(vsSelected) ||
          (sel.Has(toLevelSelectConstraint) && static_cast<int32_t>(GetNodeLevel(n)) != lastSelectionLevel_) ||
          (sel.Has(toSiblingSelectConstraint) && rangeAnchor_ && n->Parent != rangeAnchor_->Parent);
      if (reject) {
        n = Marked(n);
        continue;
      }
      n->States.Include(vsSelected);
      DoAddToSelection(n);
    }
    items.erase(std::remove_if(items.begin(), items.end(), IsMarked), items.end());
  }
  if (items.empty()) return false;
  // std::merge needs both inputs in ascending order, and the new nodes arrive in the order of the
  // caller's list.
  if (items.size() > 1) QuickSortNodes(items, 0, static_cast<int32_t>(items.size()) - 1);
  // Marked entries have to go before the merge. A node that was unselected and is now selected
  // again would otherwise stand in the array twice, once marked and once plain.
  PackSelection();
  // Merge the sorted new items into the sorted array.
  std::vector<PBriselNode> merged;
  merged.reserve(selectionCount_ + items.size());
  std::merge(selection_.begin(), selection_.begin() + selectionCount_, items.begin(), items.end(),
             std::back_inserter(merged));
  selection_ = std::move(merged);
  selectionCount_ = static_cast<uint32_t>(selection_.size());
  return true;
}

bool TBaseBriselTree::InternalAddToSelection(PBriselNode node, bool forceInsert) {
  std::vector<PBriselNode> one{node};
  return InternalAddToSelection(one, 1, forceInsert);
}

// Repaint and change notification follow only if the node was really taken; a disabled or already
// selected node ends with false and no event.
bool TBaseBriselTree::AddToSelection(PBriselNode node) {
  if (SelectionLocked || !node) return false;
  if (!InternalAddToSelection(node, false)) return false;
  InvalidateNode(node);
  Change(node);
  return true;
}

bool TBaseBriselTree::AddToSelection(std::vector<PBriselNode>& newItems, int32_t newLength, bool forceInsert) {
  if (SelectionLocked || newLength == 0) return false;
  size_t before = selectionCount_;
  if (!InternalAddToSelection(newItems, newLength, forceInsert)) return false;
  if (selectionCount_ - before == 1) {
    PBriselNode added = nullptr;
    for (int32_t i = 0; i < newLength && !added; ++i) {
      if (!IsMarked(newItems[static_cast<size_t>(i)])) added = newItems[static_cast<size_t>(i)];
    }
    InvalidateNode(added);
    Change(added);
  } else {
    // With several nodes added, one repaint of the whole control replaces the single rows, and
    // null tells Change that no single node is concerned.
    Invalidate();
    Change(nullptr);
  }
  return true;
}

// The entry is merely marked, so that many nodes can be removed in a row without moving the array
// each time. The caller must run PackSelection afterwards, as ToggleSelection and UnselectNodes
// do. A node that is already marked is not found again and is skipped.
void TBaseBriselTree::InternalRemoveFromSelection(PBriselNode node) {
  int32_t index;
  if (!FindNodeInSelection(node, index, -1, -1)) return;
  node->States.Exclude(vsSelected);
  selection_[static_cast<size_t>(index)] = Marked(node);
  DoRemoveFromSelection(node);
  // The change is queued rather than reported per node, which keeps range operations from raising
  // a series of events.
  QueueChangeEvent(false, nullptr, crIgnore);
}

// Unlike the internal variant this takes the entry out at once and reports the change, so no
// packing is needed afterwards.
void TBaseBriselTree::RemoveFromSelection(PBriselNode node) {
  if (SelectionLocked || !node || !node->States.Has(vsSelected)) return;
  node->States.Exclude(vsSelected);
  int32_t index;
  if (FindNodeInSelection(node, index, -1, -1)) selection_.erase(selection_.begin() + index);
  if (selectionCount_ > 0) --selectionCount_;
  selection_.resize(selectionCount_);
  // An anchor that pointed into the old selection has no meaning once nothing is selected, so it
  // falls back to the focused node.
  if (selectionCount_ == 0) ResetRangeAnchor();
  // The successor is determined while the node still has its place among its siblings, for
  // EnsureNodeSelected to use later.
  if (selectionCount_ <= 1) UpdateNextNodeToSelect(node);
  DoRemoveFromSelection(node);
  Change(node);
}

void TBaseBriselTree::InternalClearSelection() {
  // During an update the array may still hold marked entries, so they are packed away before the
  // nodes are walked.
  if (updateCount_ > 0) PackSelection();
  while (selectionCount_ > 0) {
    // The count goes down before the node is reported, so during DoRemoveFromSelection it no
    // longer includes that node.
    --selectionCount_;
    PBriselNode n = selection_[selectionCount_];
    if (IsMarked(n)) continue;
    n->States.Exclude(vsSelected);
    DoRemoveFromSelection(n);
  }
  // The anchor goes back to the focused node here, which is why SelectNodes saves it before
  // calling this method.
  ResetRangeAnchor();
  selection_.clear();
  DoStateChange({}, {tsClearPending});
}

void TBaseBriselTree::ClearSelection() {
  if (SelectionLocked || selectionCount_ == 0 || destroying_) return;
  // Rows are invalidated before the selection is cleared, because the vsSelected flags that
  // identify them are gone afterwards. The walk covers the rows in the client area and ends early
  // once as many selected ones were found as the selection holds.
  if (updateCount_ == 0 && window_ && visibleCount_ > 0) {
    int32_t top;
    PBriselNode n = GetNodeAt(0, 0, true, top);
    uint32_t found = 0;
    int32_t y = top;
    const int32_t ch = ClientHeight();
    while (n && found < selectionCount_ && y < ch) {
      if (n->States.Has(vsSelected)) {
        ++found;
        InvalidateNode(n);
      }
      y += static_cast<int32_t>(NodeHeight(n));
      n = GetNextVisibleNoInit(n);
    }
  }
  InternalClearSelection();
  Change(nullptr);
}

// The visible nodes between both ends are gathered in tempNodeCache_ and added in one call, which
// gives one sort, one merge and one notification. The ends may come in either order.
void TBaseBriselTree::SelectNodes(PBriselNode startNode, PBriselNode endNode, bool addOnly) {
  if (SelectionLocked) return;
  ClearTempCache();
  // A start node without a visible place is replaced by the visible node before it, or by the
  // first visible one if there is none.
  if (!startNode || !FullyVisible(startNode)) {
    PBriselNode prev = startNode ? GetPreviousVisible(startNode) : nullptr;
    startNode = prev ? prev : GetFirstVisible();
  }
  if (!startNode || !endNode) return;
  PBriselNode from = startNode, to = endNode;
  if (CompareNodePositions(from, to, true) > 0) std::swap(from, to);
  // Clearing the selection resets the anchor, yet the next Shift click has to extend from the same
  // node. The anchor is therefore kept here and restored at the end, provided that it is selected.
  PBriselNode anchor = rangeAnchor_;
  if (!addOnly) InternalClearSelection();
  for (PBriselNode n = from; n; n = GetNextVisible(n)) {
    InternalCacheNode(n);
    if (n == to) break;
  }
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
  if (anchor && anchor->States.Has(vsSelected)) rangeAnchor_ = anchor;
}

// This serves a range that grows or shrinks around the anchor. Selected nodes in between are
// unselected and the others are gathered for adding, so one pass handles both cases.
void TBaseBriselTree::ToggleSelection(PBriselNode startNode, PBriselNode endNode) {
  if (SelectionLocked) return;
  if (!startNode)
    startNode = root_->FirstChild;
  else if (!FullyVisible(startNode))
    startNode = GetPreviousVisible(startNode);
  if (!startNode || !endNode || startNode == endNode) return;
  PBriselNode from = startNode, to = endNode;
  if (CompareNodePositions(from, to, true) > 0) std::swap(from, to);
  ClearTempCache();
  auto toggle = [&](PBriselNode n) {
    if (n->States.Has(vsSelected))
      InternalRemoveFromSelection(n);
    else
      InternalCacheNode(n);
  };
  // An end that lies towards the anchor keeps its state, and one that lies away from it is
  // flipped. With the anchor at row 5, going from row 7 to 9 leaves 7 alone and selects 8 and 9;
  // going back from 9 to 7 unselects 8 and 9 again.
  if (rangeAnchor_ && CompareNodePositions(from, rangeAnchor_, true) < 0) toggle(from);
  for (PBriselNode n = GetNextVisible(from); n && n != to; n = GetNextVisible(n)) toggle(n);
  if (rangeAnchor_ && CompareNodePositions(to, rangeAnchor_, true) > 0) toggle(to);
  // The removals have only been marked so far and must be packed before the additions are made.
  PackSelection();
  // The pass may have unselected the anchor if it lay inside the range, so it is put back on the
  // list.
  if (rangeAnchor_ && !rangeAnchor_->States.Has(vsSelected)) InternalCacheNode(rangeAnchor_);
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
}

// Nodes in the range that are not selected do no harm, since InternalRemoveFromSelection returns
// when it does not find them. The array is packed once at the end.
void TBaseBriselTree::UnselectNodes(PBriselNode startNode, PBriselNode endNode) {
  if (SelectionLocked) return;
  if (!startNode || !FullyVisible(startNode)) {
    PBriselNode prev = startNode ? GetPreviousVisible(startNode) : nullptr;
    startNode = prev ? prev : root_->FirstChild;
  }
  if (!startNode || !endNode) return;
  PBriselNode from = startNode, to = endNode;
  if (CompareNodePositions(from, to, true) > 0) std::swap(from, to);
  for (PBriselNode n = from; n; n = GetNextVisible(n)) {
    InternalRemoveFromSelection(n);
    if (n == to) break;
  }
  PackSelection();
}

// Nodes that are already selected are left out of the list, which keeps it short. Without
// toMultiSelect the call has no effect.
void TBaseBriselTree::SelectAll(bool visibleOnly) {
  if (SelectionLocked || !options_->SelectionOptions().Has(toMultiSelect)) return;
  ClearTempCache();
  PBriselNode n = visibleOnly ? GetFirstVisible() : GetFirst();
  while (n) {
    if (!n->States.Has(vsSelected)) InternalCacheNode(n);
    n = visibleOnly ? GetNextVisible(n) : GetNext(n);
  }
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
  Invalidate();
}

void TBaseBriselTree::ResetRangeAnchor() {
  rangeAnchor_ = focusedNode_;
  // -1 stands for no level: the next node added under the level constraint sets it afresh.
  lastSelectionLevel_ = -1;
}

// The candidate is looked for close to the node: next sibling, previous sibling, parent, and for a
// lone top-level node its first child. Nothing is recorded without toAlwaysSelectNode.
void TBaseBriselTree::UpdateNextNodeToSelect(PBriselNode node) {
  if (!options_->SelectionOptions().Has(toAlwaysSelectNode)) return;
  if (node->NextSibling)
    nextNodeToSelect_ = GetNextSibling(node);
  else if (node->PrevSibling)
    nextNodeToSelect_ = GetPreviousSibling(node);
  else if (node->Parent != root_)
    nextNodeToSelect_ = node->Parent;
  else
    nextNodeToSelect_ = GetFirstChild(node);
}

// A request that matches the present state returns early, so setting the same value twice raises
// no second change event.
void TBaseBriselTree::SetSelected(PBriselNode node, bool value) {
  if (SelectionLocked || !node || node == root_ || node->States.Has(vsSelected) == value) return;
  if (value) {
    // The first selected node becomes the anchor. In single selection an existing selection is
    // cleared first, because AddToSelection itself does not limit the number of nodes.
    if (selectionCount_ == 0)
      rangeAnchor_ = node;
    else if (!options_->SelectionOptions().Has(toMultiSelect))
      ClearSelection();
    AddToSelection(node);
    TBriselTreeColumns& cols = header_->Columns();
    // A selection needs a usable focused column. If the present one is missing or hidden, the main
    // column takes over, provided it is visible and may have the focus; otherwise the first
    // visible column that allows focus is taken.
    if ((focusedColumn_ < 0 || !cols.IsValidColumn(focusedColumn_) || !cols[focusedColumn_]->Visible()) &&
        header_->MainColumn() >= 0) {
      TBriselTreeColumn* main = cols[header_->MainColumn()];
      if (main->Visible() && main->Options().Has(coAllowFocus))
        focusedColumn_ = header_->MainColumn();
      else
        focusedColumn_ = cols.GetFirstVisibleColumn(true);
    }
    // Clearing the old selection may have set the anchor to a focused node that is null, hence
    // this second assignment.
    if (!rangeAnchor_) rangeAnchor_ = node;
  } else {
    RemoveFromSelection(node);
    if (selectionCount_ == 0) ResetRangeAnchor();
  }
  if (FullyVisible(node) && !IsEffectivelyFiltered(node)) InvalidateNode(node);
}

// The node recorded by UpdateNextNodeToSelect has priority. The first visible node steps in only
// while the control has the focus.
void TBaseBriselTree::EnsureNodeSelected() {
  if (!options_->SelectionOptions().Has(toAlwaysSelectNode) || selectionCount_ > 0 || SelectionLocked) return;
  PBriselNode n = nextNodeToSelect_;
  if (!n && Focused()) n = GetFirstVisible();
  if (n) SetSelected(n, true);
}

void TBaseBriselTree::HandleClickSelection(PBriselNode lastFocused, PBriselNode newNode, TShiftState shift,
                                           bool dragPending) {
  (void)lastFocused;
  // Ctrl with Shift adds the range from the anchor, Ctrl alone toggles one node, Shift alone
  // replaces the selection with the range, and a plain click selects the node. The plain branch
  // does not clear other nodes itself.
  const bool ctrl = shift & ssCtrl, sh = shift & ssShift;
  if (ctrl && sh) {
    SelectNodes(rangeAnchor_, newNode, true);
    Invalidate();
  } else if (ctrl) {
    // Under the sibling constraint the anchor decides which parent is allowed, so a Ctrl click
    // must not move it.
    if (!options_->SelectionOptions().Has(toSiblingSelectConstraint)) rangeAnchor_ = newNode;
    // While a drag may still begin, the toggle is only noted as a state. Toggling at once would
    // unselect the very node that is about to be dragged.
    if (dragPending) {
      DoStateChange({tsToggleFocusedSelection});
    } else if (newNode->States.Has(vsSelected)) {
      RemoveFromSelection(newNode);
    } else {
      AddToSelection(newNode);
    }
    Invalidate();
  } else if (sh) {
    if (!rangeAnchor_) {
      rangeAnchor_ = root_->FirstChild;
    } else {
      SelectNodes(rangeAnchor_, newNode, false);
      Invalidate();
    }
  } else {
    if (!newNode->States.Has(vsSelected)) {
      AddToSelection(newNode);
      InvalidateNode(newNode);
    }
    rangeAnchor_ = newNode;
  }
}

// The sign follows the usual comparison rule: negative when node1 comes first, 0 for the same
// node. An ancestor precedes its descendants, unless toChildrenAbove is set and the caller wants
// it considered.
int32_t TBaseBriselTree::CompareNodePositions(PBriselNode node1, PBriselNode node2, bool considerChildrenAbove) const {
  if (node1 == node2) return 0;
  int32_t sign = considerChildrenAbove && options_->PaintOptions().Has(toChildrenAbove) ? -1 : 1;
  if (HasAsParent(node1, node2)) return sign;
  if (HasAsParent(node2, node1)) return -sign;
  uint32_t l1 = GetNodeLevel(node1), l2 = GetNodeLevel(node2);
  PBriselNode a = node1, b = node2;
  // Both nodes are lifted to the same level and then climb together until they share a parent,
  // where Index decides. For a child 2 under top node 0 and a grandchild under top node 1 this
  // ends with 0 - 1 = -1. The ancestor cases had to be settled before, as both paths would
  // otherwise meet in one node.
  while (l1 > l2) {
    a = a->Parent;
    --l1;
  }
  while (l2 > l1) {
    b = b->Parent;
    --l2;
  }
  while (a->Parent != b->Parent) {
    a = a->Parent;
    b = b->Parent;
  }
  return static_cast<int32_t>(a->Index) - static_cast<int32_t>(b->Index);
}

// =============================================================================================
// Focus

void TBaseBriselTree::DoFocusNode(PBriselNode node, bool ask) {
  // The root stands for no focus at all.
  if (node == root_) node = nullptr;
  if (node != focusedNode_ && (!ask || DoFocusChanging(focusedNode_, node, focusedColumn_, focusedColumn_))) {
    if (focusedNode_) {
      // With toAutoExpand, moving to a sibling collapses the node that is left, so one of the
      // siblings stays open at a time. Toggling replaces the repaint of the old row.
      if (options_->AutoOptions().Has(toAutoExpand) && node && node->Parent == focusedNode_->Parent &&
          focusedNode_->States.Has(vsExpanded)) {
        ToggleNode(focusedNode_);
      } else {
        InvalidateNode(focusedNode_);
      }
    }
    focusedNode_ = node;
  }
  // This part also runs when the focus was refused or did not change; it then repaints the present
  // node and scrolls it into view again.
  if (focusedNode_) {
    if (header_->UseColumns() && !header_->Columns().IsValidColumn(focusedColumn_))
      focusedColumn_ = header_->MainColumn();
    if (options_->AutoOptions().Has(toAutoExpand) && !focusedNode_->States.Has(vsExpanded)) ToggleNode(focusedNode_);
    InvalidateNode(focusedNode_);
    if (updateCount_ == 0) {
      TBriselTreeStates s = TreeStates();
      // With a mouse button down the row is not centred, since it would jump away from under the
      // pointer. Full row selection leaves out the horizontal scroll, as no single column matters
      // then.
      bool buttons = s.Has(tsLeftButtonDown) || s.Has(tsMiddleButtonDown) || s.Has(tsRightButtonDown);
      ScrollIntoView(focusedNode_, options_->SelectionOptions().Has(toCenterScrollIntoView) && !buttons,
                     !options_->SelectionOptions().Has(toFullRowSelect));
    }
  }
  if (selectionCount_ == 0) ResetRangeAnchor();
}

void TBaseBriselTree::SetFocusedNode(PBriselNode node) {
  PBriselNode before = focusedNode_;
  DoFocusNode(node, true);
  // The event is limited to a focus that really moved to the requested node, so a refusal in
  // DoFocusChanging raises none.
  if (focusedNode_ != before && focusedNode_ == node) DoFocusChange(focusedNode_, focusedColumn_);
}

void TBaseBriselTree::SetFocusedColumn(TColumnIndex column) {
  if (column == focusedColumn_) return;
  if (!DoFocusChanging(focusedNode_, focusedNode_, focusedColumn_, column)) return;
  InvalidateColumn(focusedColumn_);
  InvalidateColumn(column);
  focusedColumn_ = column;
  if (focusedNode_ && ScrollIntoView(focusedNode_, options_->SelectionOptions().Has(toCenterScrollIntoView), true)) {
    InvalidateNode(focusedNode_);
  }
  DoFocusChange(focusedNode_, focusedColumn_);
}

void TBaseBriselTree::SetFocusedNodeAndColumn(PBriselNode node, TColumnIndex column) {
  if (!header_->Columns().IsValidColumn(column)) column = focusedColumn_;
  bool changed = node != focusedNode_ || column != focusedColumn_;
  TColumnIndex old = focusedColumn_;
  // The column is set before the node is focused, because DoFocusNode scrolls to focusedColumn_.
  // If the node is refused, the old column is put back.
  focusedColumn_ = column;
  DoFocusNode(node, true);
  if (focusedNode_ != node)
    focusedColumn_ = old;
  else if (changed)
    DoFocusChange(focusedNode_, focusedColumn_);
}

bool TBaseBriselTree::CellRightToLeft(TColumnIndex column) const {
  if (header_->UseColumns() && header_->Columns().IsValidColumn(column)) {
    const TBriselTreeColumn* col = header_->Columns()[column];
    // A column with coParentBidiMode follows the tree's direction, and others use their own.
    // GetDisplayRect relies on this to choose the side from which the indentation is taken.
    return (col->Options().Has(coParentBidiMode) ? biDiMode_ : col->BiDiMode) == bdRightToLeft;
  }
  return biDiMode_ == bdRightToLeft;
}

// The effective offset is recomputed for the new direction before columns are reordered and the
// bar is rebuilt, since the same offsetX_ means a different position in each direction.
void TBaseBriselTree::SetBiDiMode(TBiDiMode value) {
  if (value == biDiMode_) return;
  biDiMode_ = value;
  if (window_) window_->SetRightToLeft(value == bdRightToLeft);
  UpdateEffectiveOffsetX();
  if (options_->AutoOptions().Has(toAutoBidiColumnOrdering)) header_->Columns().ReorderColumns(value == bdRightToLeft);
  UpdateHorizontalScrollBar(false);
  header_->Invalidate(NoColumn);
  Invalidate();
}

int32_t TBaseBriselTree::ComputeRTLOffset(bool excludeScrollBar) const {
  // Our vertical bar lies beside the client area, so it never takes room from the header: S = 0.
  const int32_t s = 0;
  const int32_t headerWidth = ClientWidth();
  // The result is the free space to the left of narrow content: a client width of 500 and a range
  // of 300 give 200, while a range of 800 gives 0.
  int32_t result = headerWidth >= rangeX_ + s ? headerWidth - rangeX_ : s;
  if (excludeScrollBar && s > 0) result -= s;
  return result;
}

int32_t TBaseBriselTree::ColumnsRTLOffset() const {
  if (!UseRightToLeftAlignment() || !header_->UseColumns() || !window_) return 0;
  return ComputeRTLOffset();
}

// The effective offset is the number of content pixels hidden to the left, in both directions.
// Reading right to left with a range of 1000 and a client width of 300, offsetX_ 0 gives 700 and
// -700 gives 0.
void TBaseBriselTree::UpdateEffectiveOffsetX() {
  effectiveOffsetX_ =
      UseRightToLeftAlignment() ? std::max(0, rangeX_ + offsetX_ - ClientWidth()) : std::max(0, -offsetX_);
}

int32_t TBaseBriselTree::OffsetXFromBar(int32_t pos) const {
  // This is the inverse of UpdateEffectiveOffsetX: with the same range of 1000 and width of 300,
  // position 700 leads back to offset 0. Both formulas have to be changed together.
  return UseRightToLeftAlignment() ? ClientWidth() + pos - rangeX_ : -pos;
}

bool TBaseBriselTree::DoKeyAction(uint32_t& charCode, TShiftState& shift) {
  bool doDefault = true;
  if (OnKeyAction) OnKeyAction(this, charCode, shift, doDefault);
  return doDefault;
}

// The focus moves on by about a page of columns, adding up widths from the fixed columns onwards.
// With a client width of 300, no fixed columns and columns of 100 each, it goes from column 0 to
// column 2.
void TBaseBriselTree::PageColumns(bool forward) {
  TBriselTreeColumns& cols = header_->Columns();
  TColumnIndex column = focusedColumn_;
  if (!cols.IsValidColumn(column)) {
    column = cols.GetFirstVisibleColumn();
  } else {
    int32_t passed = cols.GetVisibleFixedWidth();
    for (;;) {
      TColumnIndex next = forward ? cols.GetNextVisibleColumn(column) : cols.GetPreviousVisibleColumn(column);
      // The walk ends before a fixed column or when no visible column is left, and the last column
      // reached gets the focus.
      if (next < 0 || cols[next]->Options().Has(coFixed)) break;
      if (passed + cols[column]->Width() >= ClientWidth()) break;
      passed += cols[column]->Width();
      column = next;
    }
  }
  if (column >= 0) SetFocusedColumn(column);
}

void TBaseBriselTree::TabToNextCell(bool backward) {
  TBriselTreeColumns& cols = header_->Columns();
  PBriselNode node = focusedNode_ ? focusedNode_ : GetFirstVisible();
  TColumnIndex column = focusedColumn_;
  while (node) {
    column = backward ? cols.GetPreviousVisibleColumn(column, true) : cols.GetNextVisibleColumn(column, true);
    if (column < 0) {
      // Past the last (first) column: on in the next (previous) row.
      node = backward ? GetPreviousVisible(node) : GetNextVisible(node);
      if (!node) return;
      column = backward ? cols.GetLastVisibleColumn(true) : cols.GetFirstVisibleColumn(true);
      if (column < 0) return;
    }
    // A cell that is refused is passed over and the search goes on from it, so Tab does not get
    // stuck. The loop ends when rows or focusable columns run out.
    if (DoFocusChanging(focusedNode_, node, focusedColumn_, column)) {
      SetFocusedNodeAndColumn(node, column);
      return;
    }
  }
}

// The search goes from the focused node up through its ancestors until a handler gives a context
// other than 0. The control's own HelpContext is the fallback.
void TBaseBriselTree::ShowHelpForFocus() {
  if (!OnGetHelpContext) return;
  int32_t context = 0;
  for (PBriselNode n = focusedNode_; n && n != root_ && context == 0; n = n->Parent) {
    OnGetHelpContext(this, n, focusedColumn_ < 0 ? 0 : focusedColumn_, context);
  }
  if (context == 0) context = HelpContext;
  if (context != 0) BriselShowHelp(context);
}

void TBaseBriselTree::EnsureNodeFocused() {
  if (!focusedNode_) SetFocusedNode(GetFirstVisible());
}

// =============================================================================================
// Check boxes

TCheckState TBaseBriselTree::DetermineNextCheckState(TCheckType checkType, TCheckState checkState) const {
  // A tri-state box goes from unchecked to checked to mixed and back to unchecked. A radio button
  // stays checked when clicked again, since it is released by choosing another one.
  switch (checkType) {
    case ctTriStateCheckBox:
      if (IsUncheckedState(checkState)) return csCheckedNormal;
      if (IsCheckedState(checkState)) return csMixedNormal;
      return csUncheckedNormal;
    case ctCheckBox:
      return IsCheckedState(checkState) ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton:
      return csCheckedNormal;
    default:
      return csMixedNormal;
  }
}

// The state is passed by reference, so a handler can replace it as well as refuse it. A read-only
// tree refuses before the handler is asked.
bool TBaseBriselTree::DoChecking(PBriselNode node, TCheckState& newState) {
  if (options_->MiscOptions().Has(toReadOnly)) return false;
  bool allowed = true;
  if (OnChecking) OnChecking(this, node, newState, allowed);
  return allowed;
}

void TBaseBriselTree::DoCheckClick(PBriselNode node, TCheckState newCheckState) {
  if (SetCheckStateInternal(node, newCheckState) && OnChecked) OnChecked(this, node);
}

void TBaseBriselTree::OfferCheckState(PBriselNode node, TCheckState value) {
  if (!node || node->CheckState == value || node->States.Has(vsDisabled)) return;
  // DoChecking may alter the local value, and the altered one is what gets stored.
  if (DoChecking(node, value)) DoCheckClick(node, value);
}

void TBaseBriselTree::SetCheckType(PBriselNode node, TCheckType value) {
  if (!node || node == root_ || node->CheckType == value) return;
  node->CheckType = value;
  // A node without a check box must not keep an old state that would show up again if it were
  // given a box later.
  if (value == ctNone) node->CheckState = csUncheckedNormal;
  InvalidateNode(node);
}

bool TBaseBriselTree::SetCheckStateInternal(PBriselNode node, TCheckState value) {
  // The vsChecking flag blocks re-entry: while a node's state is being set, calls that come back
  // to it through children, parent or handlers return false.
  if (!node || node == root_ || node->States.Has(vsChecking)) return false;
  node->States.Include(vsChecking);
  struct TUnmark {
    PBriselNode n;
    ~TUnmark() { n->States.Exclude(vsChecking); }
  } unmark{node};
  // A node that was just initialized goes on even if it already has the wanted state, so its
  // children and parent are still brought in line.
  if (!node->States.Has(vsInitialized))
    InitNode(node);
  else if (node->CheckState == value)
    return false;
  // Propagation nests through children and parents. The counter keeps tsCheckPropagation set from
  // the outermost call to its end, and the destructor takes care of early returns and exceptions.
  if (checkPropagationCount_ == 0) DoStateChange({tsCheckPropagation});
  ++checkPropagationCount_;
  struct TCount {
    TBaseBriselTree* t;
    ~TCount() {
      if (--t->checkPropagationCount_ == 0) t->DoStateChange({}, {tsCheckPropagation});
    }
  } count{this};
  const bool tracking = options_->AutoOptions().Has(toAutoTristateTracking);
  if (node->CheckType == ctTriStateCheckBox && tracking && (value == csUncheckedNormal || value == csCheckedNormal) &&
      node->ChildCount > 0) {
    bool unchecked = false, checked = false, mixed = false;
    for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) {
      if (c->CheckType != ctCheckBox && c->CheckType != ctTriStateCheckBox) continue;
      // The new state is offered to each child with a check box, and a child may refuse. The
      // node's own state then follows from what the children hold: if one of three stays unchecked
      // while the others are checked, the node becomes mixed.
      OfferCheckState(c, value);
      if (c->CheckState == csUncheckedNormal)
        unchecked = true;
      else if (c->CheckState == csCheckedNormal)
        checked = true;
      else if (c->CheckState == csMixedNormal)
        mixed = true;
    }
    if (mixed)
      value = csMixedNormal;
    else if (checked)
      value = unchecked ? csMixedNormal : csCheckedNormal;
  } else if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
    // The siblings' states are written directly, without asking or reporting. The node itself is
    // reset here too and gets its value after the loop.
    for (PBriselNode s = node->Parent->FirstChild; s; s = s->NextSibling) {
      if (s->CheckType == ctRadioButton) s->CheckState = csUncheckedNormal;
    }
    Invalidate();
  }
  node->CheckState = value;
  PBriselNode parent = node->Parent;
  if (parent != root_ && !parent->States.Has(vsInitialized)) InitNode(parent);
  bool result = true;
  // A parent marked vsChecking is at this moment passing its state down to this node and will work
  // out its own afterwards, so it is not asked again. Otherwise the change climbs one level.
  if (tracking && parent != root_ && !parent->States.Has(vsChecking) && !parent->States.Has(vsDisabled) &&
      (node->CheckType == ctCheckBox || node->CheckType == ctTriStateCheckBox) &&
      parent->CheckType == ctTriStateCheckBox) {
    // The result now tells whether the parent accepted the change. The node keeps its new state in
    // either case.
    result = CheckParentCheckState(node, value);
  }
  InvalidateNode(node);
  return result;
}

bool TBaseBriselTree::CheckParentCheckState(PBriselNode node, TCheckState newCheckState) {
  PBriselNode parent = node->Parent;
  uint32_t n = 0, c = 0;
  bool mixed = false;
  for (PBriselNode s = parent->FirstChild; s; s = s->NextSibling) {
    if (s->CheckType != ctCheckBox && s->CheckType != ctTriStateCheckBox) continue;
    // For the node itself the new state is used, so the outcome does not depend on whether it has
    // been stored yet.
    TCheckState st = s == node ? newCheckState : s->CheckState;
    ++n;
    if (IsCheckedState(st)) ++c;
    if (st == csMixedNormal) mixed = true;
  }
  // With three boxes, none checked or mixed gives unchecked, two checked give mixed and three give
  // checked. One mixed child is enough to rule out unchecked.
  TCheckState state = c == 0 && !mixed ? csUncheckedNormal : (c < n ? csMixedNormal : csCheckedNormal);
  bool allowed = DoChecking(parent, state);
  // This goes through SetCheckStateInternal for the parent, which in turn updates its own parent,
  // so the change climbs the tree level by level.
  if (allowed) DoCheckClick(parent, state);
  return allowed;
}

int32_t TBaseBriselTree::GetCheckImage(PBriselNode node, TCheckType imgCheckType, TCheckState imgCheckState,
                                       bool imgEnabled) const {
  // When a node is given, its own type, state and enabled flag replace the arguments, which matter
  // for drawing a box without a node.
  if (node) {
    imgCheckType = node->CheckType;
    imgCheckState = node->CheckState;
    imgEnabled = !node->States.Has(vsDisabled) && (!window_ || window_->Enabled());
  }
  if (imgCheckType == ctNone) return -1;
  int32_t base;
  if (imgCheckType == ctRadioButton) {
    // The images stand in groups of four: plain, hot, pressed and disabled, at base + 0 to + 3. A
    // checked box under the mouse is 13 + 1 = 14. Mixed uses the group at 17 for both kinds.
    base = IsCheckedState(imgCheckState) ? 5 : IsMixedState(imgCheckState) ? 17 : 1;
  } else {
    base = IsCheckedState(imgCheckState) ? 13 : IsMixedState(imgCheckState) ? 17 : 9;
  }
  // Disabled wins over pressed, and pressed over hot, so the order of these tests matters.
  if (!imgEnabled) return base + 3;
  bool pressed =
      imgCheckState == csUncheckedPressed || imgCheckState == csCheckedPressed || imgCheckState == csMixedPressed;
  if (pressed) return base + 2;
  if (node && node == hotNode_) return base + 1;
  return base;
}

void TBaseBriselTree::SetImages(TBriselImageList* value) {
  if (value == images_) return;
  images_ = value;
  Invalidate();
}

void TBaseBriselTree::SetStateImages(TBriselImageList* value) {
  if (value == stateImages_) return;
  stateImages_ = value;
  Invalidate();
}

void TBaseBriselTree::SetImagesWidth(int32_t value) {
  if (value == imagesWidth_) return;
  imagesWidth_ = value;
  Invalidate();
}

void TBaseBriselTree::SetStateImagesWidth(int32_t value) {
  if (value == stateImagesWidth_) return;
  stateImagesWidth_ = value;
  Invalidate();
}

TSize TBaseBriselTree::GetNodeImageSize() const { return images_ ? images_->SizeFor(imagesWidth_) : TSize{}; }
TSize TBaseBriselTree::GetStateImageSize() const {
  return stateImages_ ? stateImages_->SizeFor(stateImagesWidth_) : TSize{};
}

TBriselImageList* TBaseBriselTree::DoGetImageIndex(PBriselNode node, TBriselImageKind kind, TColumnIndex column,
                                                   bool& ghosted, int32_t& index) {
  TBriselImageList* list = nullptr;
  // The extended event can also supply an image list and takes precedence; the plain one is asked
  // only without it. A null result leaves the choice of list to the caller.
  if (OnGetImageIndexEx)
    OnGetImageIndexEx(this, node, kind, column, ghosted, index, list);
  else if (OnGetImageIndex)
    OnGetImageIndex(this, node, kind, column, ghosted, index);
  return list;
}

// The index starts at -1, so a node for which no handler sets one counts as having no image.
// Asking initializes the node if necessary.
bool TBaseBriselTree::HasImage(PBriselNode node, TBriselImageKind kind, TColumnIndex column) {
  if (!node || node == root_) return false;
  if (!node->States.Has(vsInitialized)) InitNode(node);
  bool ghosted = false;
  int32_t index = -1;
  DoGetImageIndex(node, kind, column, ghosted, index);
  return index >= 0;
}

void TBaseBriselTree::GetImageIndex(TBriselPaintInfo& info, TBriselImageKind kind, TBriselImageInfoIndex infoIndex,
                                    TBriselImageList* defaultImages) {
  TBriselImageInfo& slot = info.ImageInfo[infoIndex];
  // The slot is reset first, because a handler that does not answer leaves it as it is and values
  // of the previous cell would remain.
  slot.Index = -1;
  slot.Ghosted = false;
  TBriselImageList* list = DoGetImageIndex(info.Node, kind, info.Column, slot.Ghosted, slot.Index);
  slot.Images = list ? list : defaultImages;
}

// Images take their width plus a gap of 2 pixels: a state image and a normal image of 16 each make
// 36. The values must match the room that GetMaxColumnWidth reserves.
int32_t TBaseBriselTree::ImagesExtent(PBriselNode node, TColumnIndex column) {
  int32_t extent = 0;
  if (stateImages_ && HasImage(node, ikState, column)) extent += GetStateImageSize().cx + 2;
  if (images_ && HasImage(node, ikNormal, column)) extent += GetNodeImageSize().cx + 2;
  return extent;
}

void TBaseBriselTree::PaintImage(TBriselPaintInfo& paintInfo, TBriselImageInfoIndex infoIndex, bool doOverlay) {
  TBriselImageInfo& info = paintInfo.ImageInfo[infoIndex];
  if (!info.Images || info.Index < 0) return;
  PBriselNode node = paintInfo.Node;
  const TBriselPaintOptions paint = options_->PaintOptions();
  const bool paintFocused = Focused() || paint.Has(toGhostedIfUnfocused);
  // The overlay is looked up into its own slot. Without one that slot's index is set to -1, so an
  // overlay from an earlier cell is not drawn again.
  if (doOverlay)
    GetImageIndex(paintInfo, ikOverlay, iiOverlay, images_);
  else
    paintInfo.ImageInfo[iiOverlay].Index = -1;
  const bool selected = node->States.Has(vsSelected);
  TBriselCanvas::TImageEffect effect = TBriselCanvas::ieNormal;
  // Disabled comes before blending, so a disabled node's image looks the same whether it is
  // selected, ghosted or neither.
  if (node->States.Has(vsDisabled) || !window_->Enabled()) {
    effect = TBriselCanvas::ieDisabled;
  } else if (paintFocused && paint.Has(toUseBlendedImages) &&
             (info.Ghosted || (selected && !options_->SelectionOptions().Has(toFullRowSelect) &&
                               !options_->MiscOptions().Has(toGridExtensions)))) {
    effect = TBriselCanvas::ieShadowed;
  }
  // A selected icon blends towards the selection, a ghosted one towards the background.
  const TColor blend = selected && !info.Ghosted ? colors_->FocusedSelectionColor() : colors_->BackgroundColor();
  const int32_t width = infoIndex == iiState ? stateImagesWidth_ : imagesWidth_;
  TBriselCanvas& c = *paintInfo.Canvas;
  info.Images->Draw(c, info.XPos, info.YPos, info.Index, width, scale_, effect, blend);
  const TBriselImageInfo& overlay = paintInfo.ImageInfo[iiOverlay];
  // The overlay is drawn after the image, at the same place with the same width and effect, so
  // that it lies on top.
  if (overlay.Index >= 0 && overlay.Images) {
    overlay.Images->Draw(c, info.XPos, info.YPos, overlay.Index, width, scale_, effect, blend);
  }
}

int32_t TBaseBriselTree::PaintCheckImage(TBriselCanvas& canvas, const TBriselImageInfo& info, bool selected) {
  (void)selected;
  // The system kind draws the check images of the current scheme.
  TBriselImageList* list =
      checkImages_ ? checkImages_ : GetCheckImageListFor(renderer_->ThemeMode == tmDark ? ckDark : ckLight);
  const TBriselImage* img = list ? list->Resolution(info.Index, 16, scale_) : nullptr;
  // The returned width is what the image takes up, so 0 tells the caller that nothing was drawn.
  if (!img) return 0;
  canvas.StretchDraw({info.XPos, info.YPos, info.XPos + 16, info.YPos + 16}, *img);
  return 16;
}
