// The tree control's drag and drop.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Drag and drop

TDropMode TBaseBriselTree::DetermineDropMode(TPoint p, THitInfo& hitInfo, const TRect& nodeRect) {
  if (!hitInfo.HitNode) return dmNowhere;
  THitPositions pos = hitInfo.HitPositions;
  if (pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon) || pos.Has(hiOnStateIcon) ||
      !options_->PaintOptions().Has(toShowDropmark)) {
    return dmOnNode;
  }
  // The middle line itself counts as below: in a row from 20 to 40, Y 29 gives dmAbove and Y 30
  // gives dmBelow.
  return p.Y < (nodeRect.Top + nodeRect.Bottom) / 2 ? dmAbove : dmBelow;
}

bool TBaseBriselTree::DoDragOver(void* source, TShiftState shift, TDragState state, TPoint p, TDropMode mode) {
  // Starts as false, so a tree without an OnDragOver handler refuses the drag.
  bool accept = false;
  if (OnDragOver) OnDragOver(this, source, shift, state, p, mode, accept);
  return accept;
}

void TBaseBriselTree::DoDragDrop(void* source, TShiftState shift, TPoint p, TDropMode mode) {
  if (OnDragDrop) OnDragDrop(this, source, shift, p, mode);
}

int32_t TBaseBriselTree::DragOverAt(void* source, TShiftState keyState, TDragState dragState, TPoint p) {
  TScrollDirections dirs = DetermineScrollDirections(p.X, p.Y);
  if (!dirs.Empty()) {
    int32_t dx = 0, dy = 0;
    if (dirs.Has(sdUp) && offsetY_ != 0) dy = std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    // offsetY_ is 0 at the top and negative further down, so scrolling down subtracts. With a
    // height of 200 and a range of 1000 the end is at -800, where 200 + 800 equals the range and
    // no step is taken. A step is at most one client height.
    if (dirs.Has(sdDown) && ClientHeight() - offsetY_ != rangeY_)
      dy = -std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    if (dirs.Has(sdLeft) && effectiveOffsetX_ != 0) dx = scrollBarOptions_.HorizontalIncrement;
    if (dirs.Has(sdRight) && effectiveOffsetX_ + ClientWidth() != rangeX_) dx = -scrollBarOptions_.HorizontalIncrement;
    if (UseRightToLeftAlignment()) dx = -dx;
    DoSetOffsetXY({offsetX_ + dx, offsetY_ + dy},
                  {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
  }
  // The caller passes the keyboard part only; the mouse buttons are added from the tree's own
  // states.
  TShiftState shift = keyState;
  TBriselTreeStates s = TreeStates();
  if (s.Has(tsLeftButtonDown)) shift |= ssLeft;
  if (s.Has(tsMiddleButtonDown)) shift |= ssMiddle;
  if (s.Has(tsRightButtonDown)) shift |= ssRight;
  THitInfo hit;
  // The hit test comes after the scrolling above, so it finds the row that is now under the
  // pointer.
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  TRect r = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : TRect{};
  TDropMode mode = DetermineDropMode(p, hit, r);
  // Repainting and the expand timer are touched only when the row or the mode changes; the event
  // below is raised on each call.
  if (hit.HitNode != dropTargetNode_ || mode != lastDropMode_) {
    lastDropMode_ = mode;
    if (hit.HitNode == dropTargetNode_) {
      window_->InvalidateRect(r);
    } else {
      // The delay counts for one row: entering another row stops the timer and may start it anew,
      // while a mode change within the same row leaves it running.
      StopTimer(ExpandTimer);
      PBriselNode old = dropTargetNode_;
      dropTargetNode_ = hit.HitNode;
      if (focusedColumn_ < 0) focusedColumn_ = header_->MainColumn();
      if (old) InvalidateNode(old);
      if (dropTargetNode_) InvalidateNode(dropTargetNode_);
      if (options_->AutoOptions().Has(toAutoDropExpand) && dropTargetNode_ &&
          dropTargetNode_->States.Has(vsHasChildren)) {
        window_->SetTimer(ExpandTimer, AutoExpandDelay);
      }
    }
  }
  // The answer is dropped here. DragMoveAt and CMDrag ask again for the one they report, so a
  // handler is called twice for each of their moves or enters.
  DoDragOver(source, shift, dragState, p, lastDropMode_);
  return 0;
}

void TBaseBriselTree::DragEnterAt(void* source, TPoint p) {
  DoStateChange({tsDragging});
  DragOverAt(source, window_->KeyboardShift(), dsDragEnter, p);
  savedDropTarget_ = dropTargetNode_;
}

void TBaseBriselTree::DragMoveAt(void* source, TPoint p, bool& accept) {
  DoAutoScroll(p.X, p.Y);
  DragOverAt(source, window_->KeyboardShift(), dsDragMove, p);
  accept = DoDragOver(source, window_->KeyboardShift(), dsDragMove, p, lastDropMode_);
  savedDropTarget_ = dropTargetNode_;
}

void TBaseBriselTree::DragLeave() {
  DoStateChange({tsDragFinished}, {tsDragging});
  // The target is saved before it is cleared, so that a DragDropAt coming after a leave can still
  // restore it.
  savedDropTarget_ = dropTargetNode_;
  StopTimer(ExpandTimer);
  if (dropTargetNode_) {
    InvalidateNode(dropTargetNode_);
    dropTargetNode_ = nullptr;
  }
}

void TBaseBriselTree::DragDropAt(void* source, TPoint p) {
  if (dropTargetNode_) InvalidateNode(dropTargetNode_);
  // Brings back the target that a leave may have cleared, so it is set while the OnDragDrop
  // handler runs. It is cleared only after that, and the mode is the one the last DragOverAt
  // stored.
  dropTargetNode_ = savedDropTarget_;
  DoDragDrop(source, window_->KeyboardShift(), p, lastDropMode_);
  if (dropTargetNode_) InvalidateNode(dropTargetNode_);
  dropTargetNode_ = nullptr;
  savedDropTarget_ = nullptr;
  DragFinished();
}

bool TBaseBriselTree::CMDrag(TDragState state, const void* source, TPoint p) {
  void* src = const_cast<void*>(source);
  bool accept = false;
  if (state == dsDragEnter) {
    DragEnterAt(src, p);
    accept = DoDragOver(src, window_->KeyboardShift(), dsDragEnter, p, lastDropMode_);
  } else if (state == dsDragMove) {
    DragMoveAt(src, p, accept);
  } else {
    // Any state other than enter and move counts as a leave, and accept stays false.
    DragLeave();
  }
  return accept;
}

void TBaseBriselTree::CMDrop(const void* source, TPoint p) { DragDropAt(const_cast<void*>(source), p); }

void TBaseBriselTree::DoDragExpand() {
  // Stopped first, so that one arming of the timer expands at most once. The vsExpanded test below
  // matters because toggling an open row would close it.
  StopTimer(ExpandTimer);
  if (dropTargetNode_ && dropTargetNode_->States.Has(vsHasChildren) && !dropTargetNode_->States.Has(vsExpanded)) {
    ToggleNode(dropTargetNode_);
    window_->UpdateNow();
  }
}

bool TBaseBriselTree::DoBeforeDrag(PBriselNode node, TColumnIndex column) {
  // Starts as false: without an OnDragAllowed handler the answer is no.
  bool allowed = false;
  if (OnDragAllowed) OnDragAllowed(this, node, column, allowed);
  return allowed;
}

TBaseBriselTree* TBaseBriselTree::DragSourceTree(const void* source) {
  return static_cast<TBaseBriselTree*>(BriselDragSourceObject(source));
}

void TBaseBriselTree::StartDrag() {
  // The drag runs its own loop; the button that started it is released by DragFinished.
  window_->SetCapture(false);
  StopTimer(ScrollTimer);
  // The dragged selection stays as it is: a pending reduction to the pressed row is dropped.
  DoStateChange({}, {tsScrollPending, tsScrolling, tsDrawSelPending, tsDrawSelecting, tsClearPending});
  if (OnStartDrag) OnStartDrag(this);
  bool dropped = false;
  try {
    dropped = window_->BeginDrag(this);
  } catch (...) {
    // The drag states are cleared on this path too, or the tree would go on as if dragging.
    // OnEndDrag is not raised; the exception goes on to the caller.
    DragFinished();
    throw;
  }
  if (OnEndDrag) OnEndDrag(this, dropped);
  DragFinished();
}

void TBaseBriselTree::DragFinished() {
  // The states are copied before they are cleared, since the button is worked out from the copy
  // below. A drop of the tree on itself comes here from DragDropAt and again from StartDrag; the
  // test on the next line ends a call that finds the flags already clear.
  TBriselTreeStates s = TreeStates();
  if (!s.Has(tsDragging) && !s.Has(tsDragPending) && !s.Has(tsDragFinished)) return;
  DoStateChange({}, {tsUserDragObject, tsDragging, tsDragPending, tsDragFinished});
  TPoint p;
  window_->CursorInClient(p);
  // The right button wins over the middle one, and left is the fallback when neither is recorded.
  // The release is then handled by the normal button-up code at the current cursor position.
  TMouseButton button = s.Has(tsRightButtonDown) ? mbRight : s.Has(tsMiddleButtonDown) ? mbMiddle : mbLeft;
  WMButtonUp(button, 0, p);
}
