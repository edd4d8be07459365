// The tree control's mouse input: clicks, double clicks, drawing a selection rectangle, hot nodes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Mouse

// A press on a check box: asks whether the node may change to its next state and, if so, shows the
// box pressed until the button comes up.
void TBaseBriselTree::BeginMouseCheck(PBriselNode n) {
  // The next state is worked out now but applied on release: HandleMouseUp passes
  // pendingCheckState_ to DoCheckClick if the button comes up over the same node. A refusal by
  // DoChecking leaves here before any state is touched, so there is nothing to undo.
  TCheckState next = DetermineNextCheckState(n->CheckType, n->CheckState);
  if (!DoChecking(n, next)) return;
  DoStateChange({tsMouseCheckPending});
  pendingCheckNode_ = n;
  pendingCheckState_ = next;
  n->CheckState = PressedForm(n->CheckState);
  InvalidateNode(n);
}

// The button's state flag is set before the header gets its say, so the press is recorded even
// when the header consumes it; WMButtonUp clears the flag just as early. What the header leaves
// over is hit-tested and goes to HandleMouseDown.
void TBaseBriselTree::WMButtonDown(TMouseButton button, TShiftState shift, TPoint p) {
  if (button == mbLeft)
    DoStateChange({tsLeftButtonDown});
  else if (button == mbRight)
    DoStateChange({tsRightButtonDown});
  else
    DoStateChange({tsMiddleButtonDown});
  if (header_->HandleMouseDown(button, shift, p)) return;
  // While the header is busy with an operation of its own, a right or middle press must not start
  // an action in the tree.
  if (!header_->States.Empty() && button != mbLeft) return;
  if (header_->InHeader(p)) return;
  // Right and middle presses take part in selection by option. Without the option they stop here,
  // so HandleMouseDown neither moves the focus nor prepares a drag for them.
  if (button == mbRight && !options_->SelectionOptions().Has(toRightClickSelect)) return;
  if (button == mbMiddle && !options_->SelectionOptions().Has(toMiddleClickSelect)) return;
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  HandleMouseDown(button, shift, p, hit);
}

void TBaseBriselTree::WMButtonUp(TMouseButton button, TShiftState shift, TPoint p) {
  if (button == mbLeft)
    DoStateChange({}, {tsLeftButtonDown, tsNodeHeightTracking, tsNodeHeightTrackPending});
  else if (button == mbRight)
    DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  else
    DoStateChange({}, {tsMiddleButtonDown});
  // Read before the header handles the release, since that may clear its states. Tested
  // afterwards, the release that ends a header operation could also count as a click on the node
  // below the pointer.
  bool headerBusy = !header_->States.Empty();
  if (header_->HandleMouseUp(button, shift, p) || headerBusy) return;
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  if (button == mbRight) {
    window_->CancelHint();
    TBriselTreeStates s = TreeStates();
    // A selection rectangle still in progress, pending or active, is dropped and the view
    // repainted before the tree's own menu opens.
    if ((s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) && PopupMenu) {
      DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
      Invalidate();
    }
    if (options_->SelectionOptions().Has(toRightClickSelect)) HandleMouseUp(button, shift, hit);
    // Without a menu of its own the tree asks for one per node; its own menu is the context menu.
    if (PopupMenu)
      window_->ShowPopupMenu(PopupMenu, p);
    else
      DoPopupMenu(hit.HitNode, hit.HitColumn, p);
    return;
  }
  if (button == mbMiddle && !options_->SelectionOptions().Has(toMiddleClickSelect)) return;
  HandleMouseUp(button, shift, hit);
}

// Asks for a menu from the hit node upwards. The walk ends at the first menu supplied, when the
// handler clears askParent, or at the root. Outside the nodes the handler is asked once, with a
// null node.
TBriselPopupMenu* TBaseBriselTree::DoGetPopupMenu(PBriselNode node, TColumnIndex column, TPoint p) {
  if (!OnGetPopupMenu) return nullptr;
  TBriselPopupMenu* menu = nullptr;
  bool askParent = true;
  if (!node) {
    OnGetPopupMenu(this, nullptr, column, p, askParent, menu);
    return menu;
  }
  for (PBriselNode run = node; run && run != root_ && !menu && askParent; run = run->Parent) {
    OnGetPopupMenu(this, run, column, p, askParent, menu);
  }
  return menu;
}

void TBaseBriselTree::DoPopupMenu(PBriselNode node, TColumnIndex column, TPoint p) {
  TBriselPopupMenu* menu = DoGetPopupMenu(node, column, p);
  if (!menu) return;
  DoStateChange({tsPopupMenuShown});
  window_->ShowPopupMenu(menu, p);
}

// Without a menu of the tree's own this runs the same OnGetPopupMenu handler that showing the menu
// does. The handler can therefore be called on the press as well as on the release, and should do
// no more than choose a menu.
bool TBaseBriselTree::HasPopupMenu(PBriselNode node, TColumnIndex column, TPoint p) {
  return PopupMenu || DoGetPopupMenu(node, column, p);
}

void TBaseBriselTree::WMButtonDblClick(TMouseButton button, TShiftState shift, TPoint p) {
  if (header_->HandleDblClick(button, shift, p)) return;
  if (button == mbRight && !options_->SelectionOptions().Has(toRightClickSelect)) return;
  if (button == mbMiddle && !options_->SelectionOptions().Has(toMiddleClickSelect)) return;
  // The double click flag is set just for the duration of HandleMouseDblClick, so the handlers
  // called from there can tell which button was used.
  TBriselTreeState state = button == mbLeft ? tsLeftDblClick : button == mbRight ? tsRightDblClick : tsMiddleDblClick;
  DoStateChange({state});
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  HandleMouseDblClick(button, shift, hit);
  DoStateChange({}, {state});
}

// Works out what was hit and what the press may lead to, then takes the cases by priority: height
// splitter, expand button, check box, and last selection, focus and drag. The first three return
// once taken and so skip the selection code. What depends on a later mouse movement is left as a
// pending state for WMMouseMove and HandleMouseUp.
void TBaseBriselTree::HandleMouseDown(TMouseButton button, TShiftState shift, TPoint p, const THitInfo& hitIn) {
  THitInfo hitInfo = hitIn;
  // Taking the keyboard focus can run other code first, so the caller's hit result may no longer
  // fit and the test is repeated into the local copy.
  if (!Focused()) {
    SetFocus();
    GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
  }
  // Remembered so that HandleMouseUp and HandleMouseDblClick report a column click only if they
  // end in the column where the press began.
  header_->Columns().ClickIndex = hitInfo.HitColumn;
  PBriselNode n = hitInfo.HitNode;
  THitPositions pos = hitInfo.HitPositions;
  TColumnIndex c = hitInfo.HitColumn;
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  const TBriselMiscOptions misc = options_->MiscOptions();
  bool columnChanged = false;
  TColumnIndex newColumn = focusedColumn_;
  // With main column 0 focused and a press in column 2, toExtendedFocus makes column 2 the new
  // one. Without it newColumn becomes 0, and the comparison at the end of the block takes
  // columnChanged back to false. A column that refuses the focus leaves the old one in place.
  if (pos.Has(hiOnItemLabel) || sel.Has(toFullRowSelect) || misc.Has(toGridExtensions)) {
    columnChanged = focusedColumn_ != c;
    newColumn = sel.Has(toExtendedFocus) ? c : header_->MainColumn();
    if (newColumn != focusedColumn_ && header_->UseColumns() && !header_->AllowFocus(newColumn)) {
      newColumn = focusedColumn_;
      columnChanged = false;
    }
    if (newColumn == focusedColumn_) columnChanged = false;
  }
  const bool nodeChanged = focusedNode_ != n;
  // Alt is split off from the other keys, so an Alt press still counts as one without modifiers in
  // shiftEmpty. It works through altPressed instead, which rules out both label and cell hits and
  // so leaves the press free for drawing a selection rectangle.
  TShiftState shiftState = shift & (ssShift | ssAlt | ssCtrl);
  const bool altPressed = shiftState & ssAlt;
  shiftState &= ~static_cast<TShiftState>(ssAlt);
  const bool shiftEmpty = shiftState == 0;
  // A label or icon hit is taken to come with a node: n is used below without a test whenever
  // isAnyHit holds. isCellHit checks n itself and excludes isLabelHit, so at most one of the two
  // is true.
  const bool isLabelHit =
      !altPressed && !sel.Has(toSimpleDrawSelection) && (pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon));
  const bool isCellHit = n && !isLabelHit && !altPressed && !pos.Has(hiOnItemButton) && !pos.Has(hiOnItemCheckbox) &&
                         (sel.Has(toFullRowSelect) || (misc.Has(toGridExtensions) && c >= 0));
  const bool isAnyHit = isLabelHit || isCellHit;
  const bool multiSelect = sel.Has(toMultiSelect);
  const bool nodeSelected = isAnyHit && n->States.Has(vsSelected);
  bool fullRowDrag;
  // With rectangle selection available, a press inside a row could mean a drag or a rectangle. It
  // counts as a full row drag just when the node is already selected or its label or icon was hit;
  // otherwise the rectangle wins.
  if (!multiSelect || sel.Has(toDisableDrawSelection)) {
    fullRowDrag = misc.Has(toFullRowDrag);
  } else {
    fullRowDrag = misc.Has(toFullRowDrag) && isCellHit && !pos.Has(hiNowhere) &&
                  (nodeSelected || pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon));
  }
  bool dragAllowed = false;
  // In automatic mode DoBeforeDrag is not asked; in the other modes it decides, and only for a
  // press that could start a drag at all.
  if (DragMode == dmAutomatic)
    dragAllowed = fullRowDrag || !isCellHit;
  else if (n)
    dragAllowed = (isLabelHit || fullRowDrag) && DoBeforeDrag(n, newColumn);
  if (button == mbLeft && pos.Has(hiOnItem) && (pos.Has(hiUpperSplitter) || pos.Has(hiLowerSplitter))) {
    // The upper edge of a row is the lower edge of the row before it, so dragging there resizes
    // the previous visible node.
    PBriselNode tracked = pos.Has(hiUpperSplitter) ? GetPreviousVisible(n) : n;
    if (CanSplitterResizeNode(p, tracked, c)) {
      heightTrackNode_ = tracked;
      heightTrackColumn_ = c;
      TRect r = GetDisplayRect(tracked, c, false);
      heightTrackPoint_ = {r.Left, r.Top};
      DoStateChange({tsNodeHeightTrackPending});
      return;
    }
  }
  if (pos.Has(hiOnItemButton) && n && n->States.Has(vsHasChildren)) {
    ToggleNode(n);
    return;
  }
  if (pos.Has(hiOnItemCheckbox) && n) {
    if (button == mbLeft && !TreeStates().Has(tsKeyCheckPending) && !TreeStates().Has(tsMouseCheckPending) &&
        !n->States.Has(vsDisabled)) {
      BeginMouseCheck(n);
    }
    return;
  }
  if ((shiftEmpty && root_->ChildCount > 0) || selectionCount_ == 0) {
    PBriselNode levelNode = n ? n : GetLastVisible();
    lastSelectionLevel_ = levelNode ? static_cast<int32_t>(GetNodeLevel(levelNode)) : -1;
  }
  // Pressing a node that is already selected must not clear the others yet, or several nodes could
  // not be dragged together. The clearing waits for HandleMouseUp, which carries it out if the
  // flag is still set.
  if (multiSelect && shiftEmpty && isAnyHit && dragAllowed && nodeSelected && !SelectionLocked) {
    DoStateChange({tsClearPending});
  }
  bool selRectStarted = false;
  if (multiSelect && !fullRowDrag && !isLabelHit && !sel.Has(toDisableDrawSelection) && button == mbLeft) {
    window_->SetCapture(true);
    DoStateChange({tsDrawSelPending});
    drawSelShiftState_ = shiftState;
    // Both corners start at the same point, in content coordinates, so that scrolling during the
    // drag does not shift the anchor. With y 150, a header of 20 and offsetY_ at -300, the content
    // y is 150 + 300 - 20 = 430.
    newSelRect_ = {ClientToContentX(p.X), p.Y - offsetY_ - HeaderHeight(), ClientToContentX(p.X),
                   p.Y - offsetY_ - HeaderHeight()};
    lastSelRect_ = {};
    selRectStarted = true;
  }
  const bool noDrag = !dragAllowed;
  if (DoFocusChanging(focusedNode_, n, focusedColumn_, newColumn) && !SelectionLocked) {
    if ((shiftEmpty && multiSelect && !fullRowDrag && !isAnyHit) ||
        (isAnyHit && (!nodeSelected || noDrag) && (shiftEmpty || !multiSelect))) {
      // The node stays selected and the others go. Change is raised here only if there were
      // several, because with a single selected node the outcome is the same as before.
      if (nodeSelected || (altPressed && n && c == header_->MainColumn() && !pos.Has(hiNowhere))) {
        if (n) {
          bool several = selectionCount_ > 1;
          InternalClearSelection();
          InternalAddToSelection(n, true);
          if (several) {
            Invalidate();
            Change(nullptr);
          }
        }
      } else if (!(pos.Has(hiNowhere) && sel.Has(toAlwaysSelectNode))) {
        ClearSelection();
      }
    }
  }
  // A rectangle started on empty space is finished with here; only one started on a cell goes on
  // to focus and select that node.
  if (selRectStarted && !(isCellHit && !pos.Has(hiNowhere))) return;
  lastClickPos_ = p;
  if (isAnyHit && DoFocusChanging(focusedNode_, n, focusedColumn_, newColumn)) {
    // Kept because DoFocusNode replaces focusedNode_, while HandleClickSelection needs the node
    // that had the focus before the click.
    PBriselNode lastFocused = focusedNode_;
    if (columnChanged) {
      InvalidateColumn(focusedColumn_);
      InvalidateColumn(newColumn);
      focusedColumn_ = newColumn;
    }
    if (nodeChanged) DoFocusNode(n, false);
    if (multiSelect && !shiftEmpty) {
      HandleClickSelection(lastFocused, n, shiftState, dragAllowed);
    } else {
      if (shiftEmpty) rangeAnchor_ = n;
      if (!n->States.Has(vsSelected)) AddToSelection(n);
    }
    if (nodeChanged || columnChanged) {
      ScrollIntoView(focusedNode_, sel.Has(toCenterScrollIntoView), !sel.Has(toFullRowSelect));
      DoFocusChange(focusedNode_, focusedColumn_);
    }
  }
  // A drag begins once the pointer has moved past the threshold (a right press with a menu to
  // show never drags).
  if (isAnyHit && dragAllowed && !(button == mbRight && HasPopupMenu(n, newColumn, p))) {
    dragStartPoint_ = p;
    DoStateChange({tsDragPending});
  }
}

// Ends whatever the press left pending. The tests use the copy of the states taken at the start,
// so a flag that is removed along the way still has its effect further down. The click events come
// last, when selection and check state are settled.
void TBaseBriselTree::HandleMouseUp(TMouseButton button, TShiftState shift, const THitInfo& hitInfo) {
  (void)button;
  window_->SetCapture(false);
  TBriselTreeStates s = TreeStates();
  // A drag that never passed the threshold ends here; the release is then an ordinary click.
  if (s.Has(tsDragPending)) DoStateChange({}, {tsDragPending});
  if (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) {
    DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  // The clearing put off by HandleMouseDown: everything is deselected, then the focused node is
  // selected again if it was selected before.
  if (s.Has(tsClearPending)) {
    PBriselNode focused = focusedNode_;
    bool wasSelected = focused && focused->States.Has(vsSelected);
    ClearSelection();
    if (wasSelected) AddToSelection(focused);
  }
  // The toggle applies only if the button comes up over the focused node. With toAlwaysSelectNode
  // the last selected node is not removed, so the selection cannot become empty here.
  if (s.Has(tsToggleFocusedSelection) && hitInfo.HitNode == focusedNode_ && focusedNode_) {
    if (!focusedNode_->States.Has(vsSelected)) {
      AddToSelection(focusedNode_);
    } else if (!(options_->SelectionOptions().Has(toAlwaysSelectNode) && selectionCount_ == 1)) {
      RemoveFromSelection(focusedNode_);
    }
    InvalidateNode(focusedNode_);
  }
  DoStateChange(
      {}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending, tsDragPending});
  StopTimer(ScrollTimer);
  if (s.Has(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    PBriselNode node = pendingCheckNode_;
    // Forgotten before DoCheckClick runs, so the pending check is already over by the time its
    // handlers are called.
    pendingCheckNode_ = nullptr;
    if (node) {
      // The release has to be on the same node but not on the box itself. Anywhere else the box
      // just gets its normal look back and the pending state is dropped.
      if (hitInfo.HitNode == node && hitInfo.HitPositions.Has(hiOnItem)) {
        node->CheckState = NormalForm(node->CheckState);
        DoCheckClick(node, pendingCheckState_);
      } else {
        node->CheckState = NormalForm(node->CheckState);
      }
      InvalidateNode(node);
    }
  }
  TBriselTreeColumns& cols = header_->Columns();
  if (cols.ClickIndex >= 0 && cols.ClickIndex == hitInfo.HitColumn && OnColumnClick) {
    OnColumnClick(this, hitInfo.HitColumn, shift);
  }
  if (hitInfo.HitNode) DoNodeClick(hitInfo);
}

void TBaseBriselTree::HandleMouseDblClick(TMouseButton button, TShiftState shift, const THitInfo& hitInfo) {
  (void)button;
  if (header_->Columns().ClickIndex == hitInfo.HitColumn && OnColumnDblClick)
    OnColumnDblClick(this, hitInfo.HitColumn, shift);
  if (hitInfo.HitNode) DoNodeDblClick(hitInfo);
  THitPositions pos = hitInfo.HitPositions;
  if (pos.Has(hiOnItem) && header_->Columns().IsValidColumn(hitInfo.HitColumn) &&
      header_->Columns()[hitInfo.HitColumn]->Fixed() && options_->MiscOptions().Has(toNodeHeightDblClickResize)) {
    // A double click on a row's edge sets the height back to the default. As on a press, the upper
    // edge stands for the previous visible node; away from both edges node stays null and the
    // block has no effect.
    PBriselNode node = pos.Has(hiUpperSplitter)   ? GetPreviousVisible(hitInfo.HitNode)
                       : pos.Has(hiLowerSplitter) ? hitInfo.HitNode
                                                  : nullptr;
    bool allowed = true;
    if (node && node != root_ && OnNodeHeightDblClickResize)
      OnNodeHeightDblClickResize(this, node, hitInfo.HitColumn, shift, {hitInfo.HitPoint.X, hitInfo.HitPoint.Y},
                                 allowed);
    if (node && node != root_ && allowed) {
      SetNodeHeight(node, defaultNodeHeight_);
      window_->UpdateNow();
      return;
    }
  }
  if (pos.Has(hiOnItemCheckbox) && hitInfo.HitNode) {
    // A double click on a box begins a check just as a single press does, and the following
    // release completes it, so quick clicks in a row are not lost.
    if (!hitInfo.HitNode->States.Has(vsDisabled)) BeginMouseCheck(hitInfo.HitNode);
    return;
  }
  // The expand button toggles regardless of options. Label, icons and, with full row selection,
  // the rest of the row do so only with toToggleOnDblClick.
  const bool toggle =
      pos.Has(hiOnItemButton) ||
      (options_->MiscOptions().Has(toToggleOnDblClick) &&
       (pos.Has(hiOnItemButton) || pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon) || pos.Has(hiOnStateIcon) ||
        (options_->SelectionOptions().Has(toFullRowSelect) && hitInfo.HitNode)));
  if (toggle && hitInfo.HitNode) ToggleNode(hitInfo.HitNode);
}

// The handler has the last word in both directions: it is called even when the built-in rule says
// no, and node may then be null, as at the upper edge of the first row.
bool TBaseBriselTree::CanSplitterResizeNode(TPoint p, PBriselNode node, TColumnIndex column) {
  bool allowed = options_->MiscOptions().Has(toNodeHeightResize) && node && node != root_ && column >= 0 &&
                 header_->Columns().IsValidColumn(column) && header_->Columns()[column]->Fixed();
  if (OnCanSplitterResizeNode) OnCanSplitterResizeNode(this, p, node, column, allowed);
  return allowed;
}

// Goes through the possible mouse activities by priority, and those that apply return: header,
// drag, height tracking, splitter cursor, hot tracking, rectangle selection. The states are read
// once into s, so they have to be read again after the switch from pending to active height
// tracking.
void TBaseBriselTree::WMMouseMove(TShiftState shift, TPoint p) {
  if (header_->HandleMouseMove(shift, p)) return;
  TBriselTreeStates s = TreeStates();
  if (s.Has(tsNodeHeightTrackPending)) {
    window_->CancelHint();
    StopTimer(ExpandTimer);
    StopTimer(ScrollTimer);
    StopTimer(SearchTimer);
    searchBuffer_.clear();
    DoStateChange({tsNodeHeightTracking},
                  {tsNodeHeightTrackPending, tsIncrementalSearching, tsScrolling, tsScrollPending, tsDragPending});
    s = TreeStates();
  }
  if (s.Has(tsDragPending)) {
    const int32_t t = window_->DragThreshold();
    // The distance must exceed the threshold in one direction. With a threshold of 4 and a start
    // at x 100, x 104 still waits and x 105 starts the drag.
    if (std::abs(p.X - dragStartPoint_.X) > t || std::abs(p.Y - dragStartPoint_.Y) > t) StartDrag();
    return;
  }
  if (s.Has(tsNodeHeightTracking)) {
    bool allowed = true;
    if (heightTrackNode_ && OnNodeHeightTracking)
      OnNodeHeightTracking(this, heightTrackNode_, heightTrackColumn_, shift, heightTrackPoint_, p, allowed);
    // The height is the distance from the node's top edge stored at the press: top 100 and pointer
    // at 135 give 35. Above the top edge it stays at 1, so the cast to unsigned cannot produce a
    // huge value.
    if (heightTrackNode_ && allowed)
      SetNodeHeight(heightTrackNode_, static_cast<uint32_t>(std::max(1, p.Y - heightTrackPoint_.Y)));
    return;
  }
  if (options_->MiscOptions().Has(toNodeHeightResize)) {
    THitInfo hit;
    GetHitTestInfoAt(p.X, p.Y, true, hit);
    if (hit.HitPositions.Has(hiOnItem) &&
        (hit.HitPositions.Has(hiUpperSplitter) || hit.HitPositions.Has(hiLowerSplitter))) {
      PBriselNode node = hit.HitPositions.Has(hiUpperSplitter) ? GetPreviousVisible(hit.HitNode) : hit.HitNode;
      if (CanSplitterResizeNode(p, node, hit.HitColumn)) {
        TBriselCursor cursor = crVSplit;
        if (OnGetCursor) OnGetCursor(this, cursor);
        window_->SetCursor(cursor);
        return;
      }
    }
  }
  if (CanAutoScroll()) DoAutoScroll(p.X, p.Y);
  if (!s.Has(tsDrawSelPending) && !s.Has(tsDrawSelecting)) {
    HandleHotTrack(p.X, p.Y);
    TBriselCursor cursor = options_->PaintOptions().Has(toHotTrack) && hotNode_ ? HotCursor : crDefault;
    if (OnGetCursor) OnGetCursor(this, cursor);
    window_->SetCursor(cursor);
    return;
  }
  if (s.Has(tsDrawSelecting)) {
    // While the view is scrolling the rectangle is left alone here; otherwise it is updated, and
    // an unchanged rectangle causes no repaint.
    if (!s.Has(tsScrolling) && CalculateSelectionRect(p.X, p.Y)) {
      HandleDrawSelection();
      Invalidate();
    }
    return;
  }
  // Pending: becomes active past the drag threshold.
  CalculateSelectionRect(p.X, p.Y);
  TRect r = OrderRect(newSelRect_);
  int32_t threshold = window_->DragThreshold();
  if (std::abs(newSelRect_.Right - newSelRect_.Left) > threshold ||
      std::abs(newSelRect_.Bottom - newSelRect_.Top) > threshold) {
    // The press kept the old selection in case of a plain click. Now that a rectangle is certain,
    // it is cleared before the first nodes are collected.
    if (s.Has(tsClearPending)) {
      DoStateChange({}, {tsClearPending});
      ClearSelection();
    }
    DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
    if (header_->MainColumn() >= 0) focusedColumn_ = header_->MainColumn();
    // An empty rectangle at the anchor serves as the old one. CollectSelectedNodes treats it as
    // containing nothing, so the nodes in the first real rectangle count as newly entered.
    lastSelRect_ = {newSelRect_.Left, newSelRect_.Top, newSelRect_.Left, newSelRect_.Top};
    if (HandleDrawSelection()) Invalidate();
  }
  (void)r;
  Invalidate();
}

void TBaseBriselTree::WMMouseLeave() {
  lastHintRect_ = {};
  StopTimer(ExpandTimer);
  DoStateChange({}, {tsHint});
  if (hotNode_) {
    // The handler runs before hotNode_ is cleared, so it receives the node being left together
    // with a null successor.
    if (OnHotChange) OnHotChange(this, hotNode_, nullptr);
    if (options_->PaintOptions().Has(toHotTrack) || options_->MiscOptions().Has(toCheckSupport))
      InvalidateNode(hotNode_);
    hotNode_ = nullptr;
  }
  header_->HandleMouseLeave();
  if (OnMouseLeave) OnMouseLeave(this);
}

void TBaseBriselTree::HandleHotTrack(int32_t x, int32_t y) {
  THitInfo hit;
  GetHitTestInfoAt(x, y, true, hit);
  if (ShowHint && (hit.HitNode != lastHintNode_ || hit.HitColumn != lastHintColumn_)) {
    window_->CancelHint();
    lastHintNode_ = hit.HitNode;
    lastHintColumn_ = hit.HitColumn;
  }
  PBriselNode newHot = hit.HitNode;
  // A node is hot over its label or check box. With toFullRowSelect the whole row counts, unless
  // the hit test reports nowhere.
  if (!hit.HitPositions.Has(hiOnItemCheckbox) && !hit.HitPositions.Has(hiOnItemLabel)) {
    if (!options_->SelectionOptions().Has(toFullRowSelect) || hit.HitPositions.Has(hiNowhere)) newHot = nullptr;
  }
  const bool tracking = options_->PaintOptions().Has(toHotTrack) || options_->MiscOptions().Has(toCheckSupport);
  bool changed = false;
  // Moving to another column of the same node counts as a change too, so OnHotChange can be called
  // with the same node twice.
  if (newHot != hotNode_ || hit.HitColumn != hotColumn_) {
    if (OnHotChange) OnHotChange(this, hotNode_, newHot);
    if (tracking && hotNode_) InvalidateNode(hotNode_);
    hotNode_ = newHot;
    hotColumn_ = hit.HitColumn;
    changed = true;
  }
  bool buttonHot = hit.HitPositions.Has(hiOnItemButtonExact) && options_->PaintOptions().Has(toHotTrack);
  if (hotNode_) {
    if (buttonHot != hotButton_ || (changed && tracking)) {
      hotButton_ = buttonHot;
      InvalidateNode(hotNode_);
    }
  } else {
    hotButton_ = false;
  }
}

// Moves the corner under the pointer while Left and Top keep the anchor, so the rectangle can be
// inverted until OrderRect is applied. The result tells whether it changed. Limits are the larger
// of view and content: with a content height of 350 and a view of 280, a bottom of 400 becomes
// 350.
bool TBaseBriselTree::CalculateSelectionRect(int32_t x, int32_t y) {
  y -= HeaderHeight();
  if (TreeStates().Has(tsDrawSelecting)) lastSelRect_ = newSelRect_;
  newSelRect_.Right = std::clamp(ClientToContentX(x), 0, std::max(ClientWidth(), rangeX_));
  newSelRect_.Bottom = std::clamp(y - offsetY_, 0, std::max(ClientHeight(), rangeY_));
  return !(lastSelRect_ == newSelRect_);
}

// Compares the previous rectangle with the current one. Nodes to be removed leave the selection
// during the collecting, while those to be added gather in the temporary cache and are added
// together afterwards, so one Change covers the whole step.
bool TBaseBriselTree::HandleDrawSelection() {
  if (root_->ChildCount == 0 || !TreeStates().Has(tsDrawSelecting)) return false;
  TRect oldRect = OrderRect(lastSelRect_);
  TRect newRect = OrderRect(newSelRect_);
  ClearTempCache();
  TColumnIndex main = header_->MainColumn();
  int32_t left = 0, right = ClientWidth();
  TAlignment alignment = Alignment;
  if (header_->Columns().IsValidColumn(main)) {
    left = header_->Columns()[main]->Left();
    right = left + header_->Columns()[main]->Width();
    alignment = header_->Columns()[main]->Alignment();
  }
  bool changed = CellRightToLeft(main) ? CollectSelectedNodesRTL(main, left, right, alignment, oldRect, newRect)
                                       : CollectSelectedNodesLTR(main, left, right, alignment, oldRect, newRect);
  if (!changed) return false;
  PackSelection();
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
  Change(nullptr);
  return true;
}

bool TBaseBriselTree::CollectSelectedNodesLTR(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight,
                                              TAlignment alignment, const TRect& oldRect, const TRect& newRect) {
  return CollectSelectedNodes(mainColumn, columnLeft, columnRight, alignment, oldRect, newRect, false);
}

bool TBaseBriselTree::CollectSelectedNodesRTL(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight,
                                              TAlignment alignment, const TRect& oldRect, const TRect& newRect) {
  return CollectSelectedNodes(mainColumn, columnLeft, columnRight, alignment, oldRect, newRect, true);
}

// Right to left, indentation, check box and images run from the column's right edge towards its
// left, and the alignment is mirrored.
bool TBaseBriselTree::CollectSelectedNodes(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight,
                                           TAlignment alignment, const TRect& oldRect, const TRect& newRect, bool rtl) {
  const TBriselPaintOptions paint = options_->PaintOptions();
  const bool withCheck = options_->MiscOptions().Has(toCheckSupport);
  const int32_t checkWidth = CheckImageWidth() + 2;
  const bool toggle = drawSelShiftState_ & ssCtrl;
  const bool simple =
      options_->SelectionOptions().Has(toSimpleDrawSelection) || options_->SelectionOptions().Has(toFullRowSelect);
  int32_t maxY = std::max(oldRect.Bottom, newRect.Bottom);
  int32_t nodeTop;
  // The walk spans both rectangles, because a node that was only in the old one has to be found as
  // well. Row positions are then summed up from nodeTop rather than looked up for each node.
  PBriselNode run = GetNodeAt(0, std::min(oldRect.Top, newRect.Top), false, nodeTop);
  bool result = false;
  auto overlapsV = [](const TRect& r, int32_t top, int32_t bottom) { return r.Top < bottom && r.Bottom > top; };
  if (rtl) alignment = Mirrored(alignment);
  while (run && nodeTop <= maxY) {
    // The distance of the node's content from the column's reading start.
    int32_t lead = Margin + indent_ * (static_cast<int32_t>(GetNodeLevel(run)) + (paint.Has(toShowRoot) ? 1 : 0));
    int32_t textLead = lead;
    if (withCheck && run->CheckType != ctNone) textLead += checkWidth;
    textLead += ImagesExtent(run, mainColumn);
    int32_t rowBottom = nodeTop + static_cast<int32_t>(NodeHeight(run));
    auto inside = [&](const TRect& r) {
      // A rectangle without any extent contains no node; the first step of a selection depends on
      // this.
      if (r.IsEmpty() && r.Width() == 0 && r.Height() == 0) return false;
      if (simple) {
        // In simple mode it is enough for the rectangle to reach past the indentation within the
        // row; the width of the text plays no part.
        bool hOk = !header_->UseColumns() || r.Left < header_->Columns().TotalWidth();
        bool reached = rtl ? r.Left < columnRight - lead : columnLeft + lead < r.Right;
        return overlapsV(r, nodeTop, rowBottom) && hOk && reached;
      }
      int32_t tl = rtl ? columnLeft : columnLeft + textLead, tr = rtl ? columnRight - textLead : columnRight;
      int32_t w = DoGetNodeWidth(run, mainColumn);
      // Narrows the cell to its text according to the alignment. Centred, with the cell from 50 to
      // 150 and a text width of 40, the left edge is (50 + 150 - 40) / 2 = 80 and the right one
      // 120. Wider text keeps the whole cell.
      if (w < tr - tl) {
        if (alignment == taCenter) {
          tl = (tl + tr - w) / 2;
          tr = tl + w;
        } else if (alignment == taRightJustify) {
          tl = tr - w;
        } else {
          tr = tl + w;
        }
      }
      return r.Left < tr && r.Right > tl && overlapsV(r, nodeTop, rowBottom);
    };
    bool inOld = inside(oldRect), inNew = inside(newRect);
    // Only nodes that entered or left since the last step are touched. With Ctrl, entering flips
    // the selection and leaving flips it back, so drawing the rectangle smaller again restores
    // what was there.
    if (inOld != inNew) {
      if (toggle) {
        if (run->States.Has(vsSelected))
          InternalRemoveFromSelection(run);
        else
          InternalCacheNode(run);
      } else if (inNew) {
        InternalCacheNode(run);
      } else {
        InternalRemoveFromSelection(run);
      }
      result = true;
    }
    nodeTop = rowBottom;
    run = GetNextVisibleNoInit(run);
  }
  return result;
}
