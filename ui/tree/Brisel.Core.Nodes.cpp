// The tree control's node structure: creating, initialising and deleting nodes, sorting and the
// update bracket, expanding and collapsing.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Creating, initialising and deleting nodes

void TBaseBriselTree::SetChildCount(PBriselNode node, uint32_t newChildCount) {
  // This check also protects the shrinking loop below: DeleteNode does nothing in a read-only
  // tree, so ChildCount would not go down and the loop would not end.
  if (options_->MiscOptions().Has(toReadOnly)) return;
  if (!node) node = root_;
  // DeleteChildren reports the structure change itself and is told to keep vsHasChildren;
  // InitChildren removes that flag on its own when a count of 0 comes back.
  if (newChildCount == 0) {
    DeleteChildren(node, false);
    return;
  }
  if (newChildCount == node->ChildCount) return;
  InterruptValidation();
  if (newChildCount > node->ChildCount) {
    uint32_t index;
    if (node->LastChild) {
      // New children continue the numbering of the last one, so the indexes stay gapless without
      // renumbering.
      index = node->LastChild->Index + 1;
    } else {
      index = 0;
      node->States.Include(vsHasChildren);
    }
    node->States.Exclude(vsAllChildrenHidden).Exclude(vsHeightMeasured);
    const uint32_t count = newChildCount - node->ChildCount;
    const bool variable = options_->MiscOptions().Has(toVariableNodeHeight);
    uint64_t heightSum = 0;
    for (uint32_t i = 0; i < count; ++i) {
      PBriselNode child = MakeNewNode();
      child->Index = index++;
      child->PrevSibling = node->LastChild;
      if (node->LastChild) node->LastChild->NextSibling = child;
      child->Parent = node;
      node->LastChild = child;
      if (!node->FirstChild) node->FirstChild = child;
      if (variable && OnMeasureItem) {
        int32_t h = child->NodeHeight;
        OnMeasureItem(this, measureCanvas_.get(), child, h);
        // Node heights are stored in 16 bits. A handler result of 0 or less becomes 1 and one
        // above 65535 becomes 65535, instead of wrapping around in the cast.
        child->NodeHeight = static_cast<uint16_t>(std::clamp(h, 1, 0xFFFF));
        child->TotalHeight = child->NodeHeight;
      }
      heightSum += child->TotalHeight;
    }
    // A collapsed parent's TotalHeight leaves out its children. Their heights are added here only
    // if it is expanded; otherwise ExpandToggledNode adds them later.
    if (node->States.Has(vsExpanded)) {
      AdjustTotalHeight(node, static_cast<int64_t>(heightSum), true);
      if (FullyVisible(node)) visibleCount_ += count;
    }
    AdjustTotalCount(node, count, true);
    node->ChildCount = newChildCount;
    // Inside an update bracket the sorting is left to EndUpdate, so adding many nodes does not
    // sort the list again for each one.
    if (updateCount_ == 0 && options_->AutoOptions().Has(toAutoSort) && header_->SortColumn() > InvalidColumn) {
      Sort(node, header_->SortColumn(), header_->SortDirection(), true);
    }
    InvalidateCache();
  } else {
    while (node->ChildCount > newChildCount) DeleteNode(node->LastChild, true);
  }
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
  StructureChange(node == root_ ? nullptr : node, crChildAdded);
}

void TBaseBriselTree::SetRootNodeCount(uint32_t value) {
  // Leaves before BeginUpdate, so setting the same count again raises no update events.
  if (value == root_->ChildCount) return;
  BeginUpdate();
  InterruptValidation();
  SetChildCount(root_, value);
  EndUpdate();
}

// Adds one child at the end of the parent's list through SetChildCount and returns it. The data
// pointer, if given, goes into the node's user data, which has to be at least 8 bytes. Null stands
// for the root as parent, and a read-only tree gives back null.
PBriselNode TBaseBriselTree::AddChild(PBriselNode parent, void* userData) {
  if (options_->MiscOptions().Has(toReadOnly)) return nullptr;
  if (!parent) parent = root_;
  // Initialising the parent can itself create children, so it has to happen before ChildCount is
  // read for the new count.
  if (!parent->States.Has(vsInitialized)) InitNode(parent);
  // The counter is raised directly rather than through BeginUpdate, so no update events are
  // raised. It keeps SetChildCount from sorting and refreshing before the user data is in place,
  // and the catch block restores it if a handler throws.
  ++updateCount_;
  try {
    SetChildCount(parent, parent->ChildCount + 1);
    parent->States.Exclude(vsAllChildrenHidden);
  } catch (...) {
    --updateCount_;
    throw;
  }
  --updateCount_;
  // Fetched before the sorting below, which can move the new node away from the end of the list.
  PBriselNode result = parent->LastChild;
  if (userData) {
    if (nodeDataSize_ < 8) {
      throw EBriselTreeError("Cannot set initial user data because there is not enough user data space allocated.");
    }
    std::memcpy(result->Data() + totalInternalDataSize_, &userData, sizeof userData);
    // Makes DoFreeNode call OnFreeNode even if the node is deleted without having been
    // initialised, so the owner of the data can release it.
    result->States.Include(vsOnFreeNodeCallRequired);
  }
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    if (TreeStates().Has(tsStructureChangePending)) StructureChange(parent == root_ ? nullptr : parent, crChildAdded);
    if (options_->AutoOptions().Has(toAutoSort) && header_->SortColumn() > InvalidColumn) {
      Sort(parent, header_->SortColumn(), header_->SortDirection(), true);
    }
    InvalidateToBottom(parent);
    UpdateScrollBars(true);
  }
  return result;
}

void TBaseBriselTree::DoInitNode(PBriselNode parent, PBriselNode node, TBriselNodeInitStates& initStates) {
  if (OnInitNode) OnInitNode(this, parent, node, initStates);
}

bool TBaseBriselTree::DoInitChildren(PBriselNode node, uint32_t& childCount) {
  if (!OnInitChildren) return false;
  OnInitChildren(this, node, childCount);
  return true;
}

// Lets OnInitNode describe the node, then turns the answers into states, selection, height and
// expansion. A second call for the same node tells the handler so through ivsReInit. The root is
// never initialised this way.
void TBaseBriselTree::InitNode(PBriselNode node) {
  if (!node || node == root_) return;
  TBriselNodeInitStates initStates;
  if (node->States.Has(vsInitialized)) initStates.Include(ivsReInit);
  // Set before the handler runs, so that code which initialises nodes on demand does not start
  // over with this one from inside the handler.
  node->States.Include(vsInitialized);
  DoInitNode(node->Parent == root_ ? nullptr : node->Parent, node, initStates);
  if (initStates.Has(ivsDisabled)) node->States.Include(vsDisabled);
  if (initStates.Has(ivsHasChildren)) node->States.Include(vsHasChildren);
  if (initStates.Has(ivsSelected)) {
    std::vector<PBriselNode> one{node};
    InternalAddToSelection(one, 1, false);
  }
  if (initStates.Has(ivsMultiline)) node->States.Include(vsMultiline);
  if (initStates.Has(ivsFiltered) && !node->States.Has(vsFiltered)) {
    node->States.Include(vsFiltered);
    // Filtering takes away the node's own row, so only NodeHeight is subtracted and the count goes
    // down by one; its children keep theirs.
    if (!options_->PaintOptions().Has(toShowFilteredNodes)) {
      AdjustTotalHeight(node, -static_cast<int64_t>(node->NodeHeight), true);
      if (FullyVisible(node)) --visibleCount_;
      UpdateScrollBars(true);
    }
  }
  // A request for expansion goes through ToggleNode and thus through OnExpanding. An expanded node
  // for which the handler does not ask for expansion is not collapsed here.
  if (node->States.Has(vsExpanded) != initStates.Has(ivsExpanded)) {
    if (initStates.Has(ivsExpanded)) ToggleNode(node);
  } else if (node->States.Has(vsExpanded) && node->States.Has(vsHasChildren)) {
    InitChildren(node);
  }
}

// Asks the handler for the number of children and sets it. The count passed in starts at the
// present number, so a handler that leaves it alone keeps the existing children. Without a handler
// nothing changes.
void TBaseBriselTree::InitChildren(PBriselNode node) {
  if (!node || node == root_ || !node->States.Has(vsHasChildren)) return;
  uint32_t count = node->ChildCount;
  if (DoInitChildren(node, count)) {
    SetChildCount(node, count);
    if (count == 0) node->States.Exclude(vsHasChildren);
  }
}

void TBaseBriselTree::ValidateNode(PBriselNode node, bool recursive) {
  if (!node) node = root_;
  if (node != root_ && !node->States.Has(vsInitialized)) InitNode(node);
  if (recursive) ValidateChildren(node, true);
}

void TBaseBriselTree::ValidateChildren(PBriselNode node, bool recursive) {
  if (!node) node = root_;
  // Children that were merely announced have to be created first, or the loop would find an empty
  // list.
  if (node->States.Has(vsHasChildren) && !node->FirstChild) InitChildren(node);
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) {
    if (!c->States.Has(vsInitialized)) InitNode(c);
    if (recursive) ValidateChildren(c, true);
  }
}

// Frees the children from last to first. While vsClearing is set on the node, DeleteNode and
// InternalDisconnectNode leave out unlinking, counting and notification per child; the totals,
// links and the structure event are dealt with once for the whole list here.
void TBaseBriselTree::DeleteChildren(PBriselNode node, bool resetHasChildren) {
  if (!node || !node->FirstChild || options_->MiscOptions().Has(toReadOnly)) {
    if (resetHasChildren && node) node->States.Exclude(vsHasChildren);
    return;
  }
  ++updateCount_;
  InterruptValidation();
  const int32_t oldX = offsetX_, oldY = offsetY_;
  // Determined while the node is still expanded, because that flag is removed further down and
  // visibleCount_ depends on the state before the deletion.
  bool parentVisible = node == root_ || (FullyVisible(node) && node->States.Has(vsExpanded));
  node->States.Include(vsClearing);
  for (PBriselNode child = node->LastChild; child;) {
    if (parentVisible && IsEffectivelyVisible(child)) --visibleCount_;
    child->States.Include(vsDeleting);
    PBriselNode prev = child->PrevSibling;
    // The list is cut behind the previous child before this one is freed, so no link to freed
    // memory remains in it.
    if (prev) prev->NextSibling = nullptr;
    DeleteNode(child, true);
    child = prev;
  }
  node->States.Exclude(vsClearing);
  if (resetHasChildren) node->States.Exclude(vsHasChildren);
  if (node != root_) node->States.Exclude(vsExpanded);
  node->ChildCount = 0;
  // A node marked vsDeleting is itself being removed by a clearing parent, which resets its own
  // totals afterwards. Passing the difference up through the ancestors would be wasted work, so
  // the values are set directly.
  if (node == root_ || node->States.Has(vsDeleting)) {
    node->TotalHeight = (node == root_ ? 0 : node->NodeHeight) + defaultNodeHeight_;
    node->TotalCount = 1;
  } else {
    AdjustTotalHeight(node, node->NodeHeight, false);
    AdjustTotalCount(node, 1, false);
  }
  node->FirstChild = node->LastChild = nullptr;
  --updateCount_;
  InvalidateCache();
  if (updateCount_ == 0) {
    PackSelection();
    ValidateCache();
    UpdateScrollBars(true);
    if (oldX != offsetX_ || oldY != offsetY_)
      Invalidate();
    else
      InvalidateToBottom(node);
  }
  StructureChange(node, crChildDeleted);
}

// Deletes the node with its whole subtree: selection and hint first, then the children, the links
// and last the memory. The parent is fetched at the start because node must not be used after
// DoFreeNode.
void TBaseBriselTree::DeleteNode(PBriselNode node, bool reindex) {
  if (!node || node == root_ || options_->MiscOptions().Has(toReadOnly)) return;
  PBriselNode parent = node->Parent;
  bool parentClearing = parent->States.Has(vsClearing);
  if (!parentClearing) StructureChange(parent == root_ ? nullptr : parent, crChildDeleted);
  const int32_t oldX = offsetX_, oldY = offsetY_;
  if (!node->States.Has(vsSelected)) {
    InvalidateToBottom(parent);
  } else if (updateCount_ > 0) {
    // Within an update bracket the node is taken out without the full selection handling;
    // EndUpdate packs the selection afterwards.
    InternalRemoveFromSelection(node);
  } else {
    // Outside a bracket the node leaves the selection under tsSynchMode, as it is about to be
    // freed. A caller that had already set the mode keeps it.
    bool wasSynch = TreeStates().Has(tsSynchMode);
    DoStateChange({tsSynchMode});
    RemoveFromSelection(node);
    if (!wasSynch) DoStateChange({}, {tsSynchMode});
    InvalidateToBottom(parent);
  }
  if (TreeStates().Has(tsHint)) {
    window_->CancelHint();
    DoStateChange({}, {tsHint});
  }
  if (!parentClearing) InterruptValidation();
  DeleteChildren(node, false);
  InternalDisconnectNode(node, false, reindex);
  DoFreeNode(node);
  // A clearing parent refreshes flags, cache and scroll bars once for all its children, so the
  // rest is skipped.
  if (parentClearing) return;
  DetermineHiddenChildrenFlag(parent);
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    if (oldX != offsetX_ || oldY != offsetY_) Invalidate();
  }
}

// Takes the node out of its parent's list and out of the counts and heights of its ancestors
// without freeing it. Focus and range anchor are let go first; with keepFocus the node keeps the
// focus.
void TBaseBriselTree::InternalDisconnectNode(PBriselNode node, bool keepFocus, bool reindex) {
  if (node == focusedNode_ && !keepFocus) {
    DoFocusNode(nullptr, false);
    DoFocusChange(focusedNode_, focusedColumn_);
  }
  if (node == rangeAnchor_) ResetRangeAnchor();
  PBriselNode parent = node->Parent;
  if (parent != root_ && !parent->States.Has(vsClearing)) {
    if (updateCount_ == 0)
      DetermineHiddenChildrenFlag(parent);
    else
      DoStateChange({tsUpdateHiddenChildrenNeeded});
  }
  // The mark is set by DeleteChildren, which throws away the whole list and sets the parent's
  // totals itself.
  if (node->States.Has(vsDeleting)) return;
  node->States.Exclude(vsChecking);
  // What counted before the unlinking: the parent may collapse on the way.
  const bool wasFullyVisible = FullyVisible(node);
  const bool parentWasExpanded = parent->States.Has(vsExpanded);
  const uint32_t visibleRows = wasFullyVisible ? CountVisibleChildren(node) + (IsEffectivelyVisible(node) ? 1 : 0) : 0;
  --parent->ChildCount;
  if (parent->ChildCount == 0) {
    parent->States.Exclude(vsHasChildren).Exclude(vsAllChildrenHidden);
    if (parent != root_) parent->States.Exclude(vsExpanded);
  }
  AdjustTotalCount(parent, -static_cast<int64_t>(node->TotalCount), true);
  // The parent's height contains this subtree only if the parent was expanded and the node
  // visible; in other cases there is nothing to subtract.
  if (parentWasExpanded && node->States.Has(vsVisible)) {
    AdjustTotalHeight(parent, -static_cast<int64_t>(node->TotalHeight), true);
  }
  visibleCount_ -= visibleRows;
  if (node->PrevSibling)
    node->PrevSibling->NextSibling = node->NextSibling;
  else
    parent->FirstChild = node->NextSibling;
  if (node->NextSibling) {
    node->NextSibling->PrevSibling = node->PrevSibling;
    // The later siblings move up by one: without the node at index 2, the ones at 3 and 4 become 2
    // and 3. A caller that removes several siblings can leave this to its last deletion.
    if (reindex) {
      uint32_t index = node->Index;
      for (PBriselNode s = node->NextSibling; s; s = s->NextSibling) s->Index = index++;
    }
  } else {
    parent->LastChild = node->PrevSibling;
  }
}

// Clears the tree's remembered pointers to the node before its memory goes, so that a later event
// or timer cannot reach it. The focused node and the range anchor were already dealt with in
// InternalDisconnectNode.
void TBaseBriselTree::DoFreeNode(PBriselNode node) {
  if (node == lastChangedNode_) lastChangedNode_ = nullptr;
  if (node == hotNode_) hotNode_ = nullptr;
  if (node == dropTargetNode_) dropTargetNode_ = nullptr;
  if (node == savedDropTarget_) savedDropTarget_ = nullptr;
  if (node == lastStructureChangeNode_) lastStructureChangeNode_ = nullptr;
  if (node == nextNodeToSelect_) nextNodeToSelect_ = nullptr;
  if (node == lastSearchNode_) lastSearchNode_ = nullptr;
  if (node == pendingCheckNode_) pendingCheckNode_ = nullptr;
  if (node == lastHintNode_) lastHintNode_ = nullptr;
  if (node == hintData_.Node || node == hintWindow_.HintData.Node) {
    // A hint that shows the node goes with it.
    if (window_) window_->CancelHint();
    hintData_ = {};
    hintWindow_.Hidden();
  }
  if (updateCount_ == 0 && options_->SelectionOptions().Has(toAlwaysSelectNode) && GetFirstSelected() == node) {
    if (nextNodeToSelect_) {
      SetSelected(nextNodeToSelect_, true);
    } else {
      nextNodeToSelect_ = node->Parent == root_ ? nullptr : node->Parent;
      if (nextNodeToSelect_) SetSelected(nextNodeToSelect_, true);
    }
  }
  // The handler is called for nodes that were initialised or whose data area was handed out, since
  // only those can hold something to release.
  if ((node->States.Has(vsInitialized) || node->States.Has(vsOnFreeNodeCallRequired)) && OnFreeNode) {
    OnFreeNode(this, node);
  }
  FreeNodeBlock(node);
  if (updateCount_ == 0 && !destroying_) EnsureNodeSelected();
}

void TBaseBriselTree::Clear() {
  if (options_->MiscOptions().Has(toReadOnly) && !destroying_) return;
  BeginUpdate();
  InterruptValidation();
  if (selectionCount_ > 0) {
    InternalClearSelection();
    Change(nullptr);
  }
  // These pointers are dropped up front, so deleting the nodes one by one does not move the focus
  // or raise a focus change for a node that is about to go. The selection was emptied above for
  // the same reason.
  focusedNode_ = nullptr;
  hotNode_ = nullptr;
  dropTargetNode_ = nullptr;
  savedDropTarget_ = nullptr;
  lastChangedNode_ = nullptr;
  rangeAnchor_ = nullptr;
  lastSearchNode_ = nullptr;
  nextNodeToSelect_ = nullptr;
  pendingCheckNode_ = nullptr;
  lastHintNode_ = nullptr;
  if (window_) window_->CancelHint();
  hintData_ = {};
  hintWindow_.Hidden();
  DeleteChildren(root_, true);
  offsetX_ = 0;
  offsetY_ = 0;
  effectiveOffsetX_ = 0;
  EndUpdate();
}

// Takes the node back to the state before initialisation: children gone, not expanded, not
// initialised. It is initialised again when next needed. For null or the root the whole tree is
// cleared.
void TBaseBriselTree::ResetNode(PBriselNode node) {
  if (!node || node == root_) {
    Clear();
    return;
  }
  if (OnResetNode) OnResetNode(this, node);
  DeleteChildren(node, false);
  node->States.Exclude(vsInitialized).Exclude(vsChecking).Exclude(vsDeleting).Exclude(vsExpanded);
  node->States.Exclude(vsHasChildren).Exclude(vsHeightMeasured);
  InvalidateNode(node);
}

// vsInitialized stays set, so InitNode tells the handler that this is a repeated initialisation. A
// node that has not been initialised yet gets its ordinary first one.
void TBaseBriselTree::ReinitNode(PBriselNode node, bool recursive) {
  if (!node || node == root_) return;
  node->States.Exclude(vsChecking).Exclude(vsDeleting).Exclude(vsHeightMeasured);
  InitNode(node);
  if (recursive) ReinitChildren(node, true);
}

void TBaseBriselTree::ReinitChildren(PBriselNode node, bool recursive) {
  if (!node) node = root_;
  // Comes before the loop because it can change the number of children; the loop then runs over
  // the new list.
  InitChildren(node);
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) ReinitNode(c, recursive);
}

void TBaseBriselTree::DeleteSelectedNodes() {
  if (selectionCount_ == 0 || options_->MiscOptions().Has(toReadOnly)) return;
  BeginUpdate();
  std::vector<PBriselNode> nodes = GetSortedSelection(true);
  // Going backwards, a node skips the renumbering if the next one to be deleted has the same
  // parent. Of the siblings 1, 3 and 4, the nodes 4 and 3 go without it, and deleting 1 then
  // renumbers the rest in one pass.
  for (size_t i = nodes.size(); i-- > 1;) {
    DeleteNode(nodes[i], nodes[i]->Parent != nodes[i - 1]->Parent);
  }
  if (!nodes.empty()) DeleteNode(nodes[0], true);
  EndUpdate();
}

void* TBaseBriselTree::GetNodeData(PBriselNode node) {
  if (!node || node == root_ || nodeDataSize_ <= 0) return nullptr;
  // The caller may store something in the area, so the node is marked for OnFreeNode as soon as
  // its address is given out.
  node->States.Include(vsOnFreeNodeCallRequired);
  return node->Data() + totalInternalDataSize_;
}

// The data area is part of the node's memory block, so existing nodes cannot take on a new size.
// The tree is emptied and as many top-level nodes created again; their contents, and nodes further
// down, are not restored.
void TBaseBriselTree::SetNodeDataSize(int32_t value) {
  if (value < -1) value = -1;
  if (value == nodeDataSize_) return;
  uint32_t count = root_->ChildCount;
  Clear();
  nodeDataSize_ = value;
  SetRootNodeCount(count);
}

// Top-level nodes have level 0, their children level 1. The hidden root is not counted, and null
// or the root itself also gives 0.
uint32_t TBaseBriselTree::GetNodeLevel(PBriselNode node) const {
  uint32_t level = 0;
  if (!node || node == root_) return 0;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) ++level;
  return level;
}

bool TBaseBriselTree::HasAsParent(PBriselNode node, PBriselNode potentialParent) const {
  if (!node || !potentialParent || node == potentialParent || node == root_) return false;
  // The root is compared before the walk stops there, so it counts as a parent of the nodes in the
  // tree.
  for (PBriselNode p = node->Parent; p; p = p == root_ ? nullptr : p->Parent) {
    if (p == potentialParent) return true;
  }
  return false;
}

PBriselNode TBaseBriselTree::NodeParent(PBriselNode node) const {
  return node && node != root_ && node->Parent != root_ ? node->Parent : nullptr;
}

// Returns the nearest ancestor that is fully visible and, unless includeFiltered is set, not
// filtered. If there is none the result is the root and not null, so callers have to test for
// that.
PBriselNode TBaseBriselTree::GetVisibleParent(PBriselNode node, bool includeFiltered) {
  PBriselNode result = node;
  while (result && result != root_) {
    result = result->Parent;
    if (result == root_) break;
    if (FullyVisible(result) && (includeFiltered || !IsEffectivelyFiltered(result))) return result;
  }
  return root_;
}

void TBaseBriselTree::SetVisible(PBriselNode node, bool value) {
  if (!node || node == root_ || node->States.Has(vsVisible) == value) return;
  InterruptValidation();
  bool fully = FullyVisible(node->Parent == root_ ? root_ : node->Parent) &&
               (node->Parent == root_ || node->Parent->States.Has(vsExpanded));
  // The rows that appear or disappear are the node's own, unless it is filtered, plus those of its
  // visible descendants. They affect visibleCount_ only if the way up to the root is visible and
  // expanded.
  uint32_t counted = (IsEffectivelyFiltered(node) ? 0 : 1) + CountVisibleChildren(node);
  if (value) {
    node->States.Include(vsVisible);
    if (node->Parent->States.Has(vsExpanded)) AdjustTotalHeight(node->Parent, node->TotalHeight, true);
    if (fully) visibleCount_ += counted;
  } else {
    if (node->Parent->States.Has(vsExpanded))
      AdjustTotalHeight(node->Parent, -static_cast<int64_t>(node->TotalHeight), true);
    node->States.Exclude(vsVisible);
    if (fully) visibleCount_ -= counted;
  }
  DetermineHiddenChildrenFlag(node->Parent);
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

// Unlike hiding, filtering concerns just the node's own row: its height leaves the total while the
// children stay. If filtered nodes are shown anyway, heights and count remain as they are and the
// flag alone changes.
void TBaseBriselTree::SetFiltered(PBriselNode node, bool value) {
  if (!node || node == root_ || node->States.Has(vsFiltered) == value) return;
  InterruptValidation();
  bool showFiltered = options_->PaintOptions().Has(toShowFilteredNodes);
  if (value)
    node->States.Include(vsFiltered);
  else
    node->States.Exclude(vsFiltered);
  if (!showFiltered) {
    int64_t delta = value ? -static_cast<int64_t>(node->NodeHeight) : node->NodeHeight;
    AdjustTotalHeight(node, delta, true);
    if (FullyVisible(node)) {
      if (value)
        --visibleCount_;
      else
        ++visibleCount_;
    }
  }
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseBriselTree::SetMultiline(PBriselNode node, bool value) {
  if (!node || node == root_) return;
  if (value)
    node->States.Include(vsMultiline);
  else
    node->States.Exclude(vsMultiline);
  // The text wraps differently now, so the measured height no longer holds and has to be
  // determined again.
  node->States.Exclude(vsHeightMeasured);
  InvalidateNode(node);
}

// =============================================================================================
// Sorting and the update bracket

int32_t TBaseBriselTree::DoCompare(PBriselNode node1, PBriselNode node2, TColumnIndex column) {
  int32_t result = 0;
  // After a cancellation all nodes compare as equal. The merge then finishes without asking the
  // handler and still yields a complete list.
  if (OperationCanceled()) return 0;
  if (OnCompareNodes) OnCompareNodes(this, node1, node2, column, result);
  return result;
}

// Sorts the direct children of one node; SortTree takes care of the deeper levels. With doInit the
// children are created and initialised first, so the comparison handler finds their data.
void TBaseBriselTree::Sort(PBriselNode node, TColumnIndex column, TSortDirection direction, bool doInit) {
  InterruptValidation();
  if (!node) node = root_;
  if (!node->States.Has(vsHasChildren)) return;
  if (doInit) {
    if (node->ChildCount == 0) InitChildren(node);
    ValidateChildren(node, false);
  }
  if (node->ChildCount > 1) {
    BeginOperation(okSortNode);
    const bool ascending = direction == sdAscending;
    // Top-down merge sort of the singly linked child list; equal nodes keep their order.
    std::function<PBriselNode(PBriselNode&, uint32_t)> sortRun = [&](PBriselNode& list, uint32_t n) -> PBriselNode {
      // Takes the first node off the list and moves list on, so the next call starts where this
      // one ended. With five nodes the left half takes 5 / 2 = 2 and the right one 6 / 2 = 3. A
      // count of 0 would not end, hence the test for more than one child above.
      if (n == 1) {
        PBriselNode head = list;
        list = list->NextSibling;
        head->NextSibling = nullptr;
        return head;
      }
      PBriselNode left = sortRun(list, n / 2);
      PBriselNode right = sortRun(list, (n + 1) / 2);
      PBriselNode head = nullptr;
      PBriselNode* tail = &head;
      while (left && right) {
        int32_t c = DoCompare(left, right, column);
        // The right node goes first only if it is strictly smaller, or strictly greater when
        // descending. On equality the left one is taken, which keeps the sort stable.
        bool takeRight = ascending ? c > 0 : c < 0;
        if (takeRight) {
          *tail = right;
          right = right->NextSibling;
        } else {
          *tail = left;
          left = left->NextSibling;
        }
        tail = &(*tail)->NextSibling;
      }
      *tail = left ? left : right;
      return head;
    };
    PBriselNode list = node->FirstChild;
    PBriselNode sorted = sortRun(list, node->ChildCount);
    node->FirstChild = sorted;
    PBriselNode prev = nullptr;
    uint32_t index = 0;
    // The merge maintained NextSibling alone; backward links, indexes and the last child are
    // rebuilt from the finished order.
    for (PBriselNode c = sorted; c; c = c->NextSibling) {
      c->PrevSibling = prev;
      c->Index = index++;
      prev = c;
    }
    node->LastChild = prev;
    EndOperation(okSortNode);
    InvalidateCache();
  }
  if (updateCount_ == 0) {
    ValidateCache();
    Invalidate();
  }
}

void TBaseBriselTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit) {
  // TotalCount includes the root, so below 3 there is at most one node and nothing to sort.
  if (root_->TotalCount < 3) return;
  // Keeps each Sort call from validating the cache and repainting. BeginUpdate is not used,
  // because EndUpdate calls this method itself and would be entered again.
  ++updateCount_;
  if (column > InvalidColumn) {
    BeginOperation(okSortTree);
    std::function<void(PBriselNode)> doSort = [&](PBriselNode node) {
      Sort(node, column, direction, doInit);
      for (PBriselNode c = node->FirstChild; c && !OperationCanceled(); c = c->NextSibling) {
        if (doInit && !c->States.Has(vsInitialized)) InitNode(c);
        // With automatic sorting collapsed nodes are passed over, as ExpandToggledNode sorts their
        // children when they are opened.
        if (c->States.Has(vsInitialized) && (!options_->AutoOptions().Has(toAutoSort) || c->States.Has(vsExpanded))) {
          if (c->FirstChild) doSort(c);
        }
      }
    };
    doSort(root_);
    EndOperation(okSortTree);
  }
  InvalidateCache();
  --updateCount_;
  if (updateCount_ == 0) {
    ValidateCache();
    Invalidate();
  }
}

// Brackets can be nested, and each call needs its EndUpdate. The outermost call reports usBegin
// and further ones usUpdate; the expensive work waits until the counter is back at 0.
void TBaseBriselTree::BeginUpdate() {
  if (!destroying_) {
    if (OnUpdating) OnUpdating(this, updateCount_ == 0 ? usBegin : usUpdate);
  }
  ++updateCount_;
  DoStateChange({tsUpdating});
}

// The outermost call catches up on what was put off: flags for hidden children, selection, cache,
// scroll bars, the pending events and automatic sorting. During destruction only the updating
// state is removed and no event is raised.
void TBaseBriselTree::EndUpdate() {
  if (updateCount_ > 0) --updateCount_;
  if (destroying_) {
    if (updateCount_ == 0) DoStateChange({}, {tsUpdating});
    return;
  }
  if (updateCount_ == 0 && TreeStates().Has(tsUpdating)) {
    if (TreeStates().Has(tsUpdateHiddenChildrenNeeded)) {
      DetermineHiddenChildrenFlagAllNodes();
      DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
    }
    DoStateChange({}, {tsUpdating});
    PackSelection();
    InvalidateCache();
    ValidateCache();
    UpdateScrollBars(false);
    // Several changes inside the bracket end up as one event with the last recorded node and
    // reason. DoFreeNode clears that node if it is deleted in the meantime, so the pointer passed
    // on is valid or null.
    if (TreeStates().Has(tsStructureChangePending))
      DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
    if (TreeStates().Has(tsChangePending)) DoChange(lastChangedNode_);
    if (options_->AutoOptions().Has(toAutoSort)) SortTree(header_->SortColumn(), header_->SortDirection(), true);
    Invalidate();
  }
  if (updateCount_ > 0) {
    if (OnUpdating) OnUpdating(this, usUpdate);
  } else {
    if (OnUpdating) OnUpdating(this, usEnd);
    EnsureNodeSelected();
  }
}

void TBaseBriselTree::BeginOperation(TBriselOperationKind kind) {
  ++operationCount_;
  if (OnStartOperation) OnStartOperation(this, kind);
  // Reset at the outermost level only. A cancellation during one of the sorts inside SortTree thus
  // stays in force and stops the whole run.
  if (operationCount_ == 1) operationCanceled_ = false;
}

void TBaseBriselTree::EndOperation(TBriselOperationKind kind) {
  --operationCount_;
  if (OnEndOperation) OnEndOperation(this, kind);
}

// =============================================================================================
// Expanding and collapsing

bool TBaseBriselTree::DoExpanding(PBriselNode node) {
  bool allowed = true;
  if (OnExpanding) OnExpanding(this, node, allowed);
  return allowed;
}
bool TBaseBriselTree::DoCollapsing(PBriselNode node) {
  bool allowed = true;
  if (OnCollapsing) OnCollapsing(this, node, allowed);
  return allowed;
}
void TBaseBriselTree::DoExpanded(PBriselNode node) {
  if (OnExpanded) OnExpanded(this, node);
}
void TBaseBriselTree::DoCollapsed(PBriselNode node) {
  if (OnCollapsed) OnCollapsed(this, node);
  if (options_->SelectionOptions().Has(toAlwaysSelectNode)) {
    PBriselNode first = GetFirstSelected();
    if (first && !FullyVisible(first)) {
      // The selected node has disappeared inside the collapsed branch. Its nearest visible
      // ancestor is selected before it is deselected, so the selection does not become empty in
      // between.
      PBriselNode parent = GetVisibleParent(first);
      if (parent != root_) SetSelected(parent, true);
      SetSelected(first, false);
    }
    if (selectionCount_ == 0) EnsureNodeSelected();
  }
}

// Expands or collapses the node, then refreshes the view if it was not refused. vsToggling blocks
// a second toggle of the same node from a handler, and also the one InitNode would start for
// ivsExpanded while the node is already being expanded.
void TBaseBriselTree::ToggleNode(PBriselNode node) {
  if (!node || node == root_ || node->States.Has(vsDeleting) || node->States.Has(vsToggling)) return;
  const bool togglingTree = TreeStates().Has(tsToggling);
  DoStateChange({tsToggling});
  node->States.Include(vsToggling);
  // Removes the marks on every way out, including an exception from a handler. If another toggle
  // was already running, tsToggling is left for that one to remove.
  struct TReset {
    TBaseBriselTree* t;
    PBriselNode n;
    bool keep;
    ~TReset() {
      n->States.Exclude(vsToggling);
      if (!keep) t->DoStateChange({}, {tsToggling});
    }
  } reset{this, node, togglingTree};
  TToggle t;
  t.ChildrenAbove = options_->PaintOptions().Has(toChildrenAbove);
  t.AutoScroll = options_->AutoOptions().Has(toAutoScrollOnExpand);
  // A tree that is not on the screen has nothing to animate.
  t.Animated = options_->AnimationOptions().Has(toAnimatedToggle) && AnimationDuration > 0 && window_->Showing();
  t.Advanced = options_->AnimationOptions().Has(toAdvancedAnimatedToggle);
  t.ClientHeight = ClientHeight();
  t.OwnHeight = static_cast<int32_t>(NodeHeight(node));
  const bool toggled = node->States.Has(vsExpanded) ? CollapseToggledNode(node, t) : ExpandToggledNode(node, t);
  if (toggled) RefreshAfterToggle(node, t);
}

// The display rectangle includes the header while the animation calculates from the first row on,
// so the header height is taken off; ScrollAnimationRect adds it back.
TRect TBaseBriselTree::ToggleRowRect(PBriselNode node) {
  TRect r = GetDisplayRect(node, NoColumn, false);
  r.Offset(0, -HeaderHeight());
  return r;
}

bool TBaseBriselTree::CollapseToggledNode(PBriselNode node, TToggle& t) {
  if (!DoCollapsing(node)) return false;
  // Negative on collapsing: a row of 20 in a subtree of 120 gives -100. It is worked out, and the
  // animation run, while the heights still include the children.
  t.HeightDelta = static_cast<int64_t>(t.OwnHeight) - node->TotalHeight;
  if (updateCount_ == 0 && t.Animated && !TreeStates().Has(tsCollapsing)) AnimateCollapse(node, t);
  AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
  // The children are counted before vsExpanded goes, just as ExpandToggledNode counts them after
  // setting it; both need the node in its expanded state.
  if (FullyVisible(node)) visibleCount_ -= CountVisibleChildren(node);
  node->States.Exclude(vsExpanded);
  DoCollapsed(node);
  if (options_->AutoOptions().Has(toAutoFreeOnCollapse) && node->ChildCount > 0) {
    DeleteChildren(node, false);
    // The children are freed but remain announced. With ChildCount at 0, the next expansion asks
    // for them again through InitChildren.
    node->States.Include(vsHasChildren);
  }
  return true;
}

void TBaseBriselTree::AnimateCollapse(PBriselNode node, TToggle& t) {
  const int32_t ch = t.ClientHeight, ownHeight = t.OwnHeight;
  const int64_t heightDelta = t.HeightDelta;
  TToggleAnimationData& a = t.Animation;
  window_->CancelHint();
  window_->UpdateNow();
  a.R1 = ToggleRowRect(node);
  a.Mode2 = tamNoScroll;
  if (t.ChildrenAbove) {
    // offsetY_ is 0 at the top and negative once scrolled. Scrolled by 150 with 100 pixels of
    // children, -150 + 100 is not above 0, so enough lies above the view to keep the node in
    // place.
    t.PosHoldable = offsetY_ + static_cast<int64_t>(node->TotalHeight) - ownHeight <= 0;
    t.NodeInView = a.R1.Top < ch;
    if (t.NodeInView) {
      if (!t.PosHoldable && t.Advanced) {
        a.Mode1 = tamScrollUp;
        a.R1.Top = static_cast<int32_t>(std::max<int64_t>(0, a.R1.Top + heightDelta));
        a.R1.Bottom = ch;
        a.StepsR1 = static_cast<int32_t>(offsetY_ - heightDelta);
      } else {
        a.Mode1 = tamScrollDown;
        a.R1.Bottom = a.R1.Top;
        a.R1.Top = 0;
        a.StepsR1 = static_cast<int32_t>(
            std::min<int64_t>(a.R1.Bottom - a.R1.Top + 1, static_cast<int64_t>(node->TotalHeight) - ownHeight));
      }
    }
  } else if (rangeY_ + offsetY_ + heightDelta - a.R1.Bottom < ch - a.R1.Bottom && ch < rangeY_ && offsetY_ != 0 &&
             t.Advanced) {
    // The rows above slide down into the room the collapse leaves at the end.
    a.Mode1 = tamScrollDown;
    // With content of 1000, an offset of -700, a view of 300 and a delta of -100, the remaining
    // content would end at 200. The rows slide down by 300 - 1000 + 700 + 100 = 100 to fill the
    // gap, but by no more than the view is scrolled.
    a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(-offsetY_, ch - rangeY_ - offsetY_ - heightDelta));
    a.R1.Top = 0;
    a.R1.Bottom = std::min(a.R1.Bottom, ch);
    t.NeedFullInvalidate = true;
  } else {
    a.Mode1 = tamScrollUp;
    // The strip begins below the node's own row, so the node stays still while what follows slides
    // up over its children.
    a.R1.Top += ownHeight;
    a.R1.Bottom = ch;
    a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(a.R1.Bottom - a.R1.Top + 1, -heightDelta));
  }
  if (a.Mode1 != tamNoScroll && a.R1.Top < ch) RunToggleAnimation(a);
}

bool TBaseBriselTree::ExpandToggledNode(PBriselNode node, TToggle& t) {
  if (!DoExpanding(node)) return false;
  if (!node->States.Has(vsInitialized)) InitNode(node);
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  // Expanding a node that turns out to have no children sets no flag and no height. Success is
  // still reported, so that RefreshAfterToggle repaints the row.
  if (node->ChildCount == 0) return true;
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) {
    if (!c->States.Has(vsVisible)) continue;
    // Measured before being added up, since a child's height may still be the provisional one and
    // the sum becomes part of the node's total.
    MeasureItemHeight(measureCanvas_.get(), c);
    t.HeightDelta += c->TotalHeight;
  }
  TToggleAnimationData& a = t.Animation;
  const int32_t ch = t.ClientHeight;
  if (t.ChildrenAbove || updateCount_ == 0) {
    a.R1 = ToggleRowRect(node);
    a.Mode2 = tamNoScroll;
    t.TotalFit = t.HeightDelta + t.OwnHeight <= ch;
    if (t.ChildrenAbove) {
      t.PosHoldable = t.TotalFit && rangeY_ >= ch;
      t.ChildrenInView = a.R1.Top >= t.HeightDelta;
      t.NodeInView = a.R1.Bottom <= ch;
    } else {
      t.PosHoldable = t.TotalFit;
      t.ChildrenInView = a.R1.Bottom + t.HeightDelta <= ch;
    }
    // Extends the area to the end of the view. It has to come after the tests above, which still
    // need the lower edge of the node's own row.
    a.R1.Bottom = ch;
  }
  const TBriselTreeStates s = TreeStates();
  if (updateCount_ == 0 && a.R1.Top < ch && !s.Has(tsExpanding) && !s.Has(tsPainting) && t.Animated) {
    AnimateExpand(t);
  }
  if (updateCount_ == 0 && options_->AutoOptions().Has(toAutoSort)) {
    // Sorting before the node is marked as expanded means the children appear in their final
    // order. The initialising form is not requested, so nodes outside the view stay untouched.
    Sort(node, header_->SortColumn(), header_->SortDirection(), false);
  }
  node->States.Include(vsExpanded);
  AdjustTotalHeight(node, t.HeightDelta, true);
  if (FullyVisible(node)) visibleCount_ += CountVisibleChildren(node);
  DoExpanded(node);
  return true;
}

void TBaseBriselTree::AnimateExpand(TToggle& t) {
  const int32_t ch = t.ClientHeight, ownHeight = t.OwnHeight;
  const int64_t heightDelta = t.HeightDelta;
  TToggleAnimationData& a = t.Animation;
  window_->CancelHint();
  window_->UpdateNow();
  if (t.ChildrenAbove) {
    // Nothing has to move but the rows above: they slide up by the height of the children and no
    // further than the space above the node.
    if (!t.Advanced || (t.PosHoldable && ((t.NodeInView && t.ChildrenInView) || !t.AutoScroll))) {
      a.Mode1 = tamScrollUp;
      a.R1 = {a.R1.Left, 0, a.R1.Right, a.R1.Top};
      a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(heightDelta, a.R1.Bottom));
    } else {
      a.Mode1 = tamScrollDown;
      a.Mode2 = tamScrollUp;
      a.R2 = {a.R1.Left, 0, a.R1.Right, a.R1.Top};
      if (t.AutoScroll) {
        if (t.TotalFit && t.NodeInView && ch < rangeY_ + heightDelta)
          a.StepsR1 = static_cast<int32_t>(heightDelta < a.R1.Top ? ch - rangeY_ : heightDelta - a.R1.Top);
        else if (ch < rangeY_ + heightDelta)
          a.StepsR1 = ch - a.R1.Top - ownHeight;
        else {
          a.Mode2 = tamNoScroll;
          a.StepsR1 = static_cast<int32_t>(heightDelta);
        }
        // The opening is divided between both areas. With the node at 50 and children of 80, the
        // part from the node on moves down by 80 - 50 = 30 and the rows above move up by min(50,
        // 80 - 30) = 50. If nothing is left to move down, the upper area runs alone.
        if (a.Mode2 != tamNoScroll) {
          if (a.StepsR1 < 1) {
            a.Mode1 = tamNoScroll;
            a.StepsR2 = static_cast<int32_t>(std::min<int64_t>(heightDelta, a.R1.Bottom));
          } else {
            a.StepsR2 = static_cast<int32_t>(std::min<int64_t>(a.R1.Top, heightDelta - a.StepsR1));
          }
        }
      } else {
        // How far the expanded content exceeds the view; that part is made up for by moving the
        // upper area, and without an excess that area stays still.
        const int64_t excess = rangeY_ + heightDelta - ch;
        a.StepsR1 = static_cast<int32_t>(heightDelta - offsetY_ - std::max<int64_t>(0, excess));
        if (excess > 0)
          a.StepsR2 = static_cast<int32_t>(std::min<int64_t>(excess, a.R2.Bottom));
        else
          a.Mode2 = tamNoScroll;
      }
    }
  } else if ((t.PosHoldable && t.ChildrenInView) || !t.AutoScroll || !t.Advanced || a.R1.Top < 1) {
    // The simple case: the node stays where it is and the rows below slide down, at most by the
    // height of the strip beneath it.
    a.Mode1 = tamScrollDown;
    a.R1.Top += ownHeight;
    a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(a.R1.Bottom - a.R1.Top, heightDelta));
  } else {
    // The node moves to the top while its children slide in below it.
    a.Mode1 = tamScrollUp;
    a.Mode2 = tamScrollDown;
    a.R2 = {a.R1.Left, a.R1.Top + ownHeight + 1, a.R1.Right, ch};
    a.R1 = {a.R1.Left, 0, a.R1.Right, a.R1.Top + ownHeight + 1};
    // With a view of 300, the node at 200, a row height of 20 and children of 150, R2 starts at
    // 221. The upper area moves up by 150 + 221 - 300 = 71 and the lower one down by 300 - 221 =
    // 79, together the 150 needed.
    a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(heightDelta + a.R2.Top - ch, a.R1.Bottom - ownHeight));
    a.StepsR2 = ch - a.R2.Top;
  }
  if (ch >= a.R1.Top) RunToggleAnimation(a);
}

void TBaseBriselTree::RefreshAfterToggle(PBriselNode node, TToggle& t) {
  InvalidateCache();
  // Inside an update bracket only the ranges are kept current; scroll bars and repainting follow
  // in EndUpdate.
  if (updateCount_ > 0) {
    UpdateRanges();
    return;
  }
  ValidateCache();
  if (node->ChildCount == 0) {
    InvalidateNode(node);
    return;
  }
  UpdateRanges();
  UpdateScrollBars(true);
  const TBriselTreeStates s = TreeStates();
  // No scrolling during a full expansion or from within painting; the whole view is repainted
  // instead.
  if (!s.Has(tsExpanding) && !s.Has(tsPainting)) {
    ScrollAfterToggle(node, t);
  } else {
    t.NeedFullInvalidate = true;
  }
  if (t.NeedFullInvalidate)
    Invalidate();
  else
    InvalidateToBottom(node);
}

// Decides where the view stands after the toggle and whether all of it or just the part from the
// node on needs painting.
void TBaseBriselTree::ScrollAfterToggle(PBriselNode node, TToggle& t) {
  const int64_t heightDelta = t.HeightDelta;
  if (!node->States.Has(vsExpanded) || !(t.AutoScroll || t.ChildrenAbove)) {
    // Children above the node push it down by their height. Moving the offset by the same amount
    // holds it in place: with a delta of 100, an offset of -50 becomes -150, and collapsing takes
    // it back.
    if (t.ChildrenAbove) SetOffsetY(static_cast<int32_t>(offsetY_ - heightDelta));
    t.NeedFullInvalidate = true;
  } else if (t.ChildrenAbove) {
    // Children appear above the node: keep what was in view where it was, if possible.
    t.NeedFullInvalidate = true;
    if ((t.PosHoldable && t.ChildrenInView && t.NodeInView) || !t.AutoScroll) {
      SetOffsetY(static_cast<int32_t>(offsetY_ - heightDelta));
    } else if (t.TotalFit && t.NodeInView) {
      if (PBriselNode first = GetFirstVisible(node, true)) {
        TRect r = GetDisplayRect(first, NoColumn, false);
        SetOffsetY(offsetY_ - (r.Top - HeaderHeight()));
      }
    } else {
      ScrollNodeToBottom(node);
    }
  } else if (t.PosHoldable) {
    // Node and children fit together, so scrolling as far as the last child is enough. If they do
    // not fit, the node goes to the top to show as many children as possible.
    t.NeedFullInvalidate = ScrollIntoView(GetLastVisible(node, true), false);
  } else {
    ScrollNodeToTop(node);
    t.NeedFullInvalidate = true;
  }
}

// Spreads the steps over the duration in milliseconds and calls the callback for each step. Time
// has priority: a slow callback leads to larger and fewer steps rather than a longer animation. A
// final call with 0, 0 marks the end.
void TBaseBriselTree::Animate(uint32_t steps, uint32_t duration,
                              const std::function<bool(uint32_t, uint32_t)>& callback) {
  if (TreeStates().Has(tsInAnimation) || duration == 0) return;
  DoStateChange({tsInAnimation});
  struct TLeave {
    TBaseBriselTree* t;
    ~TLeave() { t->DoStateChange({}, {tsCancelHintAnimation, tsInAnimation}); }
  } leave{this};
  // More steps than milliseconds are combined: 300 steps in 200 ms give 1.5, rounded to 2, and so
  // 150 calls. With fewer steps the size is at least 1.
  uint32_t stepSize = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(static_cast<double>(steps) / duration)));
  uint32_t remainingSteps = steps / stepSize;
  uint32_t remainingTime = duration;
  uint32_t nextStep = 0;
  while (remainingSteps > 0 && remainingTime > 0 && !ApplicationTerminating()) {
    const uint32_t start = timeGetTime();
    // The sum may pass the end of the 32-bit millisecond counter. The wait therefore looks at the
    // sign of the difference and does not compare the two times directly.
    const uint32_t due = start + remainingTime / remainingSteps;
    if (!callback(nextStep, stepSize)) break;
    // Waiting for the step's due time (in small sleeps rather than spinning).
    while (static_cast<int32_t>(due - timeGetTime()) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint32_t elapsed = timeGetTime() - start;
    if (elapsed > remainingTime) {
      remainingSteps = 0;
      remainingTime = 0;
    } else {
      remainingTime -= elapsed;
      --remainingSteps;
    }
    // Less than one millisecond per step is left, so the steps grow until each one gets at least a
    // millisecond or none remain.
    while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
      ++stepSize;
      remainingSteps = remainingTime / stepSize;
    }
    nextStep = steps - remainingSteps;
  }
  if (!ApplicationTerminating()) callback(0, 0);
}

void TBaseBriselTree::PrepareAnimation(TToggleAnimationData& data) {
  data.Frame = &window_->BeginAnimationFrame();
  PaintTo(*data.Frame);
  // With two areas, the one with more steps has to come first, since it sets the pace and the
  // other follows by a factor of at most 1. Steps of 71 and 79 are swapped, giving 71 / 79, or
  // about 0.9.
  if (data.Mode1 != tamNoScroll && data.Mode2 != tamNoScroll) {
    if (data.StepsR1 < data.StepsR2) {
      std::swap(data.R1, data.R2);
      std::swap(data.Mode1, data.Mode2);
      std::swap(data.StepsR1, data.StepsR2);
    }
    data.ScaleFactor = data.StepsR1 > 0 ? static_cast<double>(data.StepsR2) / data.StepsR1 : 0;
    data.MissedSteps = 0;
  }
  data.Steps = data.Mode1 == tamNoScroll ? data.StepsR2 : data.StepsR1;
}

void TBaseBriselTree::ScrollAnimationRect(const TRect& r, TToggleAnimationMode mode, int32_t stepSize, int32_t& moved) {
  TBriselCanvas* frame = window_->AnimationFrame();
  if (!frame || mode == tamNoScroll || stepSize <= 0) return;
  // Node-area coordinates to the frame's (the rows start below the header).
  TRect rc = r;
  rc.Offset(0, HeaderHeight());
  TRect area{0, HeaderHeight(), window_->ClientWidth(), window_->ClientHeight()};
  if (!IntersectRect(rc, rc, area)) return;
  const bool down = mode == tamScrollDown;
  const int32_t dy = down ? stepSize : -stepSize;
  frame->ScrollRect(rc, dy, moved);
  moved += dy;
  // The strip uncovered by the shift is one row of pixels larger than the step and is filled with
  // the background, then with the colours of the columns crossing it. Real rows appear there only
  // with the next normal painting.
  TRect strip = down ? TRect{rc.Left, rc.Top, rc.Right, std::min(rc.Bottom, rc.Top + stepSize + 1)}
                     : TRect{rc.Left, std::max(rc.Top, rc.Bottom - stepSize - 1), rc.Right, rc.Bottom};
  frame->FillRectColor(strip, Color);
  if (header_->UseColumns()) {
    TBriselTreeColumns& cols = header_->Columns();
    for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c)) {
      const int32_t left = cols[c]->GetLeft();
      TRect part{std::max(strip.Left, left), strip.Top, std::min(strip.Right, left + cols[c]->Width()), strip.Bottom};
      if (!part.IsEmpty()) frame->FillRectColor(part, cols[c]->Color());
    }
  }
}

bool TBaseBriselTree::ToggleCallback(uint32_t step, uint32_t stepSize, TToggleAnimationData& data) {
  (void)step;
  if (stepSize == 0) return true;
  int32_t step2 = static_cast<int32_t>(stepSize);
  if (data.Mode1 != tamNoScroll) {
    ScrollAnimationRect(data.R1, data.Mode1, static_cast<int32_t>(stepSize), data.MovedR1);
    if (data.Mode2 != tamNoScroll && data.ScaleFactor > 0) {
      // The second area moves by whole pixels and the rounding remainder is carried on. At a
      // factor of 0.5 and a step of 1, the first call gives 0 with 0.5 left over; the second gives
      // 1.5 * 0.5 = 0.75, rounded to 1, and the remainder is back at 0.
      step2 = RoundHalfEven((stepSize + data.MissedSteps) * data.ScaleFactor);
      data.MissedSteps = data.MissedSteps + stepSize * data.ScaleFactor - step2;
    } else {
      step2 = 0;
    }
  }
  if (data.Mode2 != tamNoScroll) ScrollAnimationRect(data.R2, data.Mode2, step2, data.MovedR2);
  window_->ShowAnimationFrame();
  return true;
}

void TBaseBriselTree::RunToggleAnimation(TToggleAnimationData& data) {
  PrepareAnimation(data);
  // Ends the frame opened by PrepareAnimation on every way out, including a run without any steps.
  struct TEnd {
    TBriselWindow* w;
    ~TEnd() { w->EndAnimationFrame(); }
  } end{window_.get()};
  if (data.Steps > 0) {
    Animate(static_cast<uint32_t>(data.Steps), AnimationDuration,
            [&](uint32_t step, uint32_t size) { return ToggleCallback(step, size, data); });
  }
}

// Works through ToggleNode, so OnExpanding or OnCollapsing can refuse and the node then keeps its
// state.
void TBaseBriselTree::SetExpanded(PBriselNode node, bool value) {
  if (!node || node == root_ || node->States.Has(vsExpanded) == value) return;
  ToggleNode(node);
}

void TBaseBriselTree::FullCollapse(PBriselNode node) {
  if (root_->TotalCount < 2) return;
  if (node == root_) node = nullptr;
  DoStateChange({tsCollapsing});
  BeginUpdate();
  // Backwards in tree order (parents before children), so children collapse before their parents.
  PBriselNode run = GetLastVisibleNoInit(node, false, true);
  while (run && run != node) {
    if (run->States.Has(vsExpanded) && run->States.Has(vsHasChildren)) ToggleNode(run);
    run = GetPreviousNoInit(run);
  }
  // The loop stops at the starting node without collapsing it, so it follows here, after its
  // descendants. For the whole tree node is null and there is nothing more to do.
  if (node && node->States.Has(vsExpanded) && node->States.Has(vsHasChildren)) ToggleNode(node);
  EndUpdate();
  DoStateChange({}, {tsCollapsing});
}

void TBaseBriselTree::FullExpand(PBriselNode node) {
  if (root_->TotalCount < 2) return;
  DoStateChange({tsExpanding});
  BeginUpdate();
  PBriselNode stop = nullptr;
  PBriselNode run;
  if (node) {
    // Looks for the first node behind the subtree: the next sibling of the node or of its nearest
    // ancestor that has one. Null means the subtree reaches to the end of the tree, and the loop
    // runs until there are no more nodes.
    for (PBriselNode up = node; up != root_; up = up->Parent) {
      if (up->NextSibling) {
        stop = up->NextSibling;
        break;
      }
    }
    run = node;
    if (!run->States.Has(vsInitialized)) InitNode(run);
  } else {
    run = GetFirst();
  }
  while (run && run != stop) {
    // Toggled before the next node is fetched, so children created by the expansion are visited as
    // well.
    if (!run->States.Has(vsExpanded)) ToggleNode(run);
    run = GetNext(run);
  }
  EndUpdate();
  DoStateChange({}, {tsExpanding});
}
