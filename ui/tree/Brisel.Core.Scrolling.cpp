// The tree control's geometry and scrolling: node rectangles, invalidation, ranges and scroll
// bars, scrolling into view, the scroll messages, the wheel and automatic scrolling.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Geometry of nodes, invalidation, ranges and scroll bars

TRect TBaseBriselTree::GetDisplayRect(PBriselNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                      bool applyCellContentMargin) {
  // The rectangle is built in stages: nodes without a row are turned away, the heights above give
  // the top, the column gives the horizontal bounds, and textOnly then narrows that cell to its
  // text. An empty rectangle means that the node has no row, which InvalidateNode and
  // InvalidateToBottom test for.
  if (!node || node == root_) return {};
  // Initialization comes before the visibility test, so that the flags and the height read below
  // belong to a node that is set up.
  if (!node->States.Has(vsInitialized)) InitNode(node);
  if (!IsEffectivelyVisible(node)) return {};
  const TBriselPaintOptions paint = options_->PaintOptions();
  int32_t indent = 0;
  // One hidden or collapsed ancestor is enough to leave the node without a row. The loop stops
  // short of the root, so the check after it covers the direct parent once more and thereby the
  // root's own expanded flag for top-level nodes.
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsVisible) || !p->States.Has(vsExpanded)) return {};
  }
  if (!node->Parent->States.Has(vsExpanded)) return {};
  const TColumnIndex main = header_->MainColumn();
  // The indentation belongs to the main column, or to the whole row when there are no columns.
  // With toFixedIndent it stays 0 at this point, whatever the node's level.
  if (!paint.Has(toFixedIndent) && (column == main || column == NoColumn)) {
    indent = indent_ * static_cast<int32_t>(GetNodeLevel(node));
  }
  // Top: the heights of the visible nodes before this one, from the cache when it is valid.
  uint32_t top = 0;
  PBriselNode run;
  if (TreeStates().Has(tsUseCache)) {
    run = FindInPositionCache(node, top);
    if (!run) run = GetFirstVisibleNoInit(nullptr, true);
  } else {
    run = GetFirstVisibleNoInit(nullptr, true);
  }
  // The walk adds up row heights until it meets the node. With rows of 18, 18 and 30 before it,
  // top grows by 66. If the walk runs out first, the node is not among the visible ones and the
  // result is empty.
  while (run && run != node) {
    top += NodeHeight(run);
    run = GetNextVisibleNoInit(run, true);
  }
  if (!run) return {};
  // Without a column the row spans the wider of content and client area, so that invalidating it
  // also covers the empty space to the right of narrow content.
  TRect r{0, static_cast<int32_t>(top), std::max(rangeX_, ClientWidth()), static_cast<int32_t>(top + NodeHeight(node))};
  // Content without columns still has to be moved by the horizontal offset, while the bounds from
  // GetColumnBounds are used as client coordinates as they come.
  if (column <= NoColumn || !header_->UseColumns()) {
    r.Offset(ContentToClientX(0), 0);
  } else {
    int32_t l, rr;
    header_->Columns().GetColumnBounds(column, l, rr);
    r.Left = l;
    r.Right = rr - 1;
  }
  r.Offset(0, offsetY_);
  if (textOnly) {
    // The offset gathers what stands before the text: indentation, margin, root level, check box
    // and images. At level 2 with an indent of 18, a margin of 4 and toShowRoot this is 36 + 4 +
    // 18 = 58 before check box and images. GetMaxColumnWidth adds up the same parts, so a change
    // here has to be made there too.
    int32_t offset = indent + Margin;
    TAlignment alignment = header_->UseColumns() && column >= 0 ? header_->Columns()[column]->Alignment() : Alignment;
    if (column == main || column == NoColumn) {
      if (paint.Has(toShowRoot)) offset += indent_;
      if (options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) offset += CheckImageWidth() + 2;
    }
    offset += ImagesExtent(node, column);
    // In a right-to-left cell the indentation and images sit at the right edge, so the offset is
    // taken from that side and the alignment is mirrored.
    if (CellRightToLeft(column)) {
      r.Right -= offset;
      alignment = Mirrored(alignment);
    } else {
      r.Left += offset;
    }
    int32_t textWidth = DoGetNodeWidth(node, column);
    const TRect beforeMargin = r;
    if (applyCellContentMargin && OnBeforeCellPaint) {
      // The cell's own content margin, as the application reports it for painting.
      TRect cell = r, content = r;
      measureCanvas_->Font = Font;
      OnBeforeCellPaint(this, measureCanvas_.get(), node, column, cpmGetContentMargin, cell, content);
      r = content;
    }
    if (unclipped) {
      // The height to reach is that of a text line, but no more than the cell had before its
      // content margin was applied. The growth is rounded up and split evenly: wanted 17 and
      // present 14 give grow 2, hence a height of 18.
      const int32_t wanted = std::min(measureCanvas_->TextHeight(), beforeMargin.Height());
      if (r.Height() < wanted) {
        const int32_t grow = (wanted - r.Height() + 1) / 2;
        r.Top -= grow;
        r.Bottom += grow;
      }
      // Text wider than the cell is laid out from the left whatever the alignment, so the overflow
      // goes to the right and the beginning of the text stays in place.
      if (r.Width() < textWidth - 1) alignment = taLeftJustify;
      if (alignment == taRightJustify) {
        r.Left = r.Right - textWidth;
      } else if (alignment == taCenter) {
        r.Left = (r.Left + r.Right - textWidth) / 2;
        r.Right = r.Left + textWidth;
      } else {
        r.Right = r.Left + textWidth - 1;
      }
    } else if (textWidth < r.Width()) {
      if (alignment == taRightJustify) {
        r.Left = r.Right - textWidth;
      } else if (alignment == taCenter) {
        r.Left = (r.Left + r.Right - textWidth) / 2;
        r.Right = r.Left + textWidth;
      } else {
        r.Right = r.Left + textWidth;
      }
    }
  }
  // Client coordinates: rows start below a visible header.
  r.Offset(0, HeaderHeight());
  return r;
}

// Collapsed ancestors are expanded first, because GetDisplayRect returns an empty rectangle for a
// node under a collapsed parent and there would be nothing to scroll to. The result tells whether
// a scroll was requested, not whether the offset really moved, since DoSetOffsetXY may clamp the
// request away.
bool TBaseBriselTree::ScrollIntoView(PBriselNode node, bool center, bool horizontally) {
  if (!window_ || !node || node == root_) return false;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsExpanded)) ToggleNode(p);
  }
  TColumnIndex column =
      header_->UseColumns() && header_->Columns().IsValidColumn(focusedColumn_) ? focusedColumn_ : NoColumn;
  TRect r = GetDisplayRect(node, column, !options_->MiscOptions().Has(toGridExtensions));
  // The header's height is taken off again, because ClientHeight and offsetY_ are measured from
  // the first row below the header.
  r.Offset(0, -HeaderHeight());
  bool result = false;
  const int32_t ch = ClientHeight();
  if (r.Top < 0) {
    // Offsets are zero or negative, so subtracting a negative Top moves the content down. With
    // offsetY_ -200 and Top -30 the new offset is -170 and the row starts at the upper edge;
    // centring adds half the client height.
    SetOffsetY(offsetY_ - r.Top + (center ? ch / 2 : 0));
    result = true;
  } else if (center || r.Bottom > ch) {
    if (!center && r.Bottom <= ch) {
      result = false;
    } else {
      // This aligns the row's lower edge with the lower edge of the client area, or with its
      // middle when centring. For offsetY_ -100, ch 300 and Bottom 340 the offset becomes -140.
      int32_t y = center ? offsetY_ + ch / 2 - r.Bottom : offsetY_ + ch - r.Bottom;
      SetOffsetY(y);
      result = true;
    }
  }
  if (horizontally) result = ScrollIntoView(focusedColumn_, center) || result;
  return result;
}

// Columns are brought into the space to the right of the fixed columns, which do not scroll and
// would otherwise cover them. The result is false only without columns or for an invalid index.
bool TBaseBriselTree::ScrollIntoView(TColumnIndex column, bool center) {
  if (!header_->UseColumns() || !header_->Columns().IsValidColumn(column)) return false;
  TBriselTreeColumn* c = header_->Columns()[column];
  const int32_t fixed = header_->Columns().GetVisibleFixedWidth();
  const int32_t cw = ClientWidth();
  int32_t left = ContentToClientX(c->Left());
  int32_t right = left + c->Width();
  // The new view is worked out as an effective offset, which reads the same in both directions.
  if (center) {
    // The middle is that of the scrollable part. With 100 pixels of fixed columns and a client
    // width of 500 it is 300; a column centred at 380 then raises the effective offset by 80.
    int32_t mid = fixed + (cw - fixed) / 2;
    int32_t colMid = (left + right) / 2;
    if (colMid != mid) SetOffsetX(OffsetXFromBar(effectiveOffsetX_ - (mid - colMid)));
    return true;
  }
  if (c->Fixed()) return true;
  // The right edge is tested first, so a column that sticks out on both sides is aligned by its
  // right edge.
  if (right > cw)
    SetOffsetX(OffsetXFromBar(effectiveOffsetX_ + (right - cw)));
  else if (left < fixed)
    SetOffsetX(OffsetXFromBar(effectiveOffsetX_ - (fixed - left)));
  return true;
}

// Nothing is invalidated during an update or before the window exists. The returned rectangle is
// empty in those cases as well as for a node without a row.
TRect TBaseBriselTree::InvalidateNode(PBriselNode node) {
  if (updateCount_ > 0 || !window_ || !node || node == root_) return {};
  TRect r = GetDisplayRect(node, NoColumn, false);
  if (!r.IsEmpty()) window_->InvalidateRect(r);
  return r;
}

// A node that changes height or gets other children moves the rows below it, hence the area from
// its top down to the window's lower edge. Null and the root stand for the whole control.
void TBaseBriselTree::InvalidateToBottom(PBriselNode node) {
  if (updateCount_ > 0 || !window_) return;
  if (!node || node == root_) {
    Invalidate();
    return;
  }
  // An uninitialized node is left alone here, because GetDisplayRect would initialize it as a side
  // effect of a mere repaint request.
  if (!node->States.Has(vsInitialized) || !IsEffectivelyVisible(node)) return;
  TRect r = GetDisplayRect(node, NoColumn, false);
  if (r.IsEmpty()) return;
  int32_t bottom = window_->ClientHeight();
  if (r.Top >= bottom) return;
  r.Left = 0;
  r.Right = window_->ClientWidth();
  r.Bottom = bottom;
  window_->InvalidateRect(r);
}

void TBaseBriselTree::InvalidateColumn(TColumnIndex column) {
  if (updateCount_ > 0 || !window_ || !header_->Columns().IsValidColumn(column)) return;
  int32_t l, r;
  header_->Columns().GetColumnBounds(column, l, r);
  window_->InvalidateRect({l, HeaderHeight(), r, window_->ClientHeight()});
}

void TBaseBriselTree::RepaintNode(PBriselNode node) {
  if (!node || node == root_) return;
  InvalidateNode(node);
  window_->UpdateNow();
}

void TBaseBriselTree::UpdateVerticalRange() {
  // The root's total height is kept at one default row or more, so the range does not collapse for
  // an empty tree. The root's own NodeHeight is part of that total and is taken out again below,
  // as the root has no row.
  if (root_->TotalHeight < defaultNodeHeight_) root_->TotalHeight = defaultNodeHeight_;
  rangeY_ = static_cast<int32_t>(root_->TotalHeight + BottomSpace - root_->NodeHeight);
}

void TBaseBriselTree::UpdateHorizontalRange() {
  if (header_->UseColumns())
    rangeX_ = header_->Columns().TotalWidth();
  else
    rangeX_ = GetMaxRightExtend();
}

void TBaseBriselTree::UpdateRanges() {
  UpdateVerticalRange();
  UpdateHorizontalRange();
}

void TBaseBriselTree::DoShowScrollBar(TScrollBarKind bar, bool visible, bool enabled, int32_t max, int32_t page,
                                      int32_t pos) {
  // The event is raised only when SetScrollBar returns true, so a call with that result missing
  // stays silent.
  if (window_->SetScrollBar(bar, visible, enabled, max, page, pos) && OnShowScrollBar)
    OnShowScrollBar(this, bar, visible);
}

// The range is refreshed even while tsUpdating is set, but bar and offset wait until the update is
// over. The bar's position is the negated offset: offsetY_ -120 puts the thumb at 120.
void TBaseBriselTree::UpdateVerticalScrollBar(bool doRepaint) {
  (void)doRepaint;
  if (!window_) return;
  UpdateVerticalRange();
  if (TreeStates().Has(tsUpdating)) return;
  const int32_t ch = ClientHeight();
  TScrollStyle bars = scrollBarOptions_.ScrollBars;
  bool wanted = bars == ssVertical || bars == ssBoth;
  if (!wanted) {
    DoShowScrollBar(sbVertical, false, false, 0, 0, 0);
    // Setting the offset to its own value looks idle, but it passes through the clamping in
    // DoSetOffsetXY and so pulls the view back when the range has become shorter.
    SetOffsetY(offsetY_);
    return;
  }
  if (ch < rangeY_ || scrollBarOptions_.AlwaysVisible) {
    DoShowScrollBar(sbVertical, true, ch < rangeY_, rangeY_, std::max(ch, 0), -offsetY_);
  } else {
    DoShowScrollBar(sbVertical, false, false, 0, 0, 0);
  }
  // The position is read back from the window, so the offset follows what the bar holds after its
  // range and page have been set.
  SetOffsetY(-window_->ScrollBarPos(sbVertical));
}

void TBaseBriselTree::UpdateHorizontalScrollBar(bool doRepaint) {
  (void)doRepaint;
  if (!window_) return;
  UpdateHorizontalRange();
  if (TreeStates().Has(tsUpdating)) return;
  const int32_t cw = ClientWidth();
  // The effective offset depends on range and client width when reading right to left, and both
  // may have changed since it was last computed. It must be current before it goes to the bar as
  // the position.
  UpdateEffectiveOffsetX();
  TScrollStyle bars = scrollBarOptions_.ScrollBars;
  bool wanted = bars == ssHorizontal || bars == ssBoth;
  const bool shown = wanted && (cw < rangeX_ || scrollBarOptions_.AlwaysVisible);
  if (shown) {
    DoShowScrollBar(sbHorizontal, true, cw < rangeX_, rangeX_, std::max(cw, 0), effectiveOffsetX_);
  } else {
    DoShowScrollBar(sbHorizontal, false, false, 0, 0, 0);
  }
  // Without a bar the view goes back to the reading start (OffsetX 0 in both directions).
  SetOffsetX(shown ? OffsetXFromBar(window_->ScrollBarPos(sbHorizontal)) : 0);
  UpdateEffectiveOffsetX();
}

void TBaseBriselTree::UpdateScrollBars(bool doRepaint) {
  if (!window_) return;
  UpdateVerticalScrollBar(doRepaint);
  UpdateHorizontalScrollBar(doRepaint);
}

// The width is the largest need among the rows walked: from the top to the bottom row of the
// client area in smart mode, otherwise through all visible nodes. If the operation was cancelled
// beforehand, the present width is returned instead, or 0 for an invalid column.
int32_t TBaseBriselTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth) {
  if (OperationCanceled()) return header_->Columns().IsValidColumn(column) ? header_->Columns()[column]->Width() : 0;
  BeginOperation(okGetMaxColumnWidth);
  if (OnBeforeGetMaxColumnWidth) OnBeforeGetMaxColumnWidth(this, header_.get(), column, useSmartColumnWidth);
  const TBriselPaintOptions paint = options_->PaintOptions();
  const bool isMain = column == header_->MainColumn();
  PBriselNode run = useSmartColumnWidth ? TopNode() : GetFirstVisible();
  PBriselNode stop = useSmartColumnWidth ? BottomNode() : nullptr;
  int32_t result = 0;
  bool withImage = false;  // once a row had an image, every later row makes room for one
  while (run) {
    int32_t offset = Margin;
    if (isMain) {
      // Level plus the root level gives the number of indents: level 2 with toShowRoot makes
      // three, with an indent of 18 thus 54 pixels. A fixed indent counts once.
      int32_t level = static_cast<int32_t>(GetNodeLevel(run)) + (paint.Has(toShowRoot) ? 1 : 0);
      offset += paint.Has(toFixedIndent) ? indent_ : indent_ * level;
      if (options_->MiscOptions().Has(toCheckSupport) && run->CheckType != ctNone) offset += CheckImageWidth() + 2;
    }
    if (images_ && (withImage || HasImage(run, ikNormal, column))) {
      withImage = true;
      offset += GetNodeImageSize().cx + 2;
    }
    if (stateImages_ && HasImage(run, ikState, column)) offset += GetStateImageSize().cx + 2;
    const TRect margin = DoGetCellContentMargin(run, column);
    int32_t w = offset + DoGetNodeWidth(run, column) + DoGetNodeExtraWidth(run, column) + margin.Left + margin.Right;
    result = std::max(result, w);
    // The stop node is still measured before the loop ends. A null stop matches no node, so the
    // walk then goes on to the last visible one.
    if (run == stop) break;
    run = GetNextVisible(run);
  }
  if (paint.Has(toShowVertGridLines)) ++result;
  if (OnAfterGetMaxColumnWidth) OnAfterGetMaxColumnWidth(this, header_.get(), column, result);
  EndOperation(okGetMaxColumnWidth);
  return result;
}

void TBaseBriselTree::StructureChange(PBriselNode node, TChangeReason reason) {
  QueueChangeEvent(true, node, reason);
  if (updateCount_ > 0) return;
  // Without a delay, or in synchronous mode, the queued change is reported at once; otherwise the
  // timer is set and reports later. During an update the change merely stays queued.
  if (ChangeDelay == 0 || TreeStates().Has(tsSynchMode)) {
    DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
  } else if (window_) {
    window_->SetTimer(StructureChangeTimer, ChangeDelay);
  }
}

void TBaseBriselTree::UpdateColumnCheckState(TBriselTreeColumn* column) {
  column->CheckState = DetermineNextCheckState(column->CheckType, column->CheckState);
  header_->Invalidate(column->Index());
}

// =============================================================================================
// Scrolling

bool TBaseBriselTree::DoSetOffsetXY(TPoint value, TScrollUpdateOptions options, const TRect* clipRect) {
  (void)clipRect;
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  // Valid offsets run from client size minus range up to 0. With a client width of 300 and a range
  // of 1000, a request of -900 becomes -700; with a range of 200 the lower limit is 100 and the
  // result is 0, so short content stays at its start. Callers can therefore pass values that
  // overshoot.
  int32_t x = std::min(0, std::max(value.X, cw - rangeX_));
  int32_t y = std::min(0, std::max(value.Y, ch - rangeY_));
  int32_t dx = x - offsetX_, dy = y - offsetY_;
  if (dx == 0 && dy == 0) return false;
  offsetX_ = x;
  offsetY_ = y;
  // The bars and the hot tracking below use the effective offset, so it is renewed right after the
  // new offsets are stored.
  UpdateEffectiveOffsetX();
  // Reading right to left, the content moves against the change in offsetX_, so the distance
  // reported to OnScroll has its sign turned.
  if (UseRightToLeftAlignment()) dx = -dx;
  if (TreeStates().Has(tsHint)) window_->CancelHint();
  if (updateCount_ == 0) {
    if (options.Has(suoScrollClientArea) && !TreeStates().Has(tsToggling)) Invalidate();
    if (options.Has(suoUpdateScrollBars)) {
      TBriselTreeStates s = TreeStates();
      if (dx != 0 && !s.Has(tsSizing)) {
        window_->SetScrollBar(
            sbHorizontal,
            (scrollBarOptions_.ScrollBars == ssHorizontal || scrollBarOptions_.ScrollBars == ssBoth) &&
                (cw < rangeX_ || scrollBarOptions_.AlwaysVisible),
            cw < rangeX_, rangeX_, std::max(cw, 0), effectiveOffsetX_);
      }
      // While the user drags the thumb, the vertical bar is left alone, since writing its position
      // back would interfere with the drag.
      if (dy != 0 && !s.Has(tsSizing) && !s.Has(tsThumbTracking)) {
        window_->SetScrollBar(sbVertical,
                              (scrollBarOptions_.ScrollBars == ssVertical || scrollBarOptions_.ScrollBars == ssBoth) &&
                                  (ch < rangeY_ || scrollBarOptions_.AlwaysVisible),
                              ch < rangeY_, rangeY_, std::max(ch, 0), -offsetY_);
      }
    }
  }
  // The content has moved under a resting mouse, so the hot node is worked out anew without
  // waiting for a mouse move. During wheel scrolling this is skipped.
  if (!TreeStates().Has(tsWheelScrolling)) {
    TPoint p;
    if (window_->CursorInClient(p)) HandleHotTrack(p.X, p.Y);
  }
  if (OnScroll) OnScroll(this, dx, dy);
  return true;
}

void TBaseBriselTree::SetOffsetX(int32_t value) {
  DoSetOffsetXY({value, offsetY_}, {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
}

void TBaseBriselTree::SetOffsetY(int32_t value) {
  DoSetOffsetXY({offsetX_, value}, {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
}

// Expands the node's ancestors so it has a row, and returns the top of that row in the client area.
int32_t TBaseBriselTree::ExpandedRowTop(PBriselNode node) {
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsExpanded)) ToggleNode(p);
  }
  TRect r = GetDisplayRect(node, header_->MainColumn(), true);
  return r.Top - HeaderHeight();
}

void TBaseBriselTree::ScrollNodeToTop(PBriselNode node) {
  if (!node) return;
  SetOffsetY(offsetY_ - ExpandedRowTop(node));
}

void TBaseBriselTree::ScrollNodeToBottom(PBriselNode node) {
  if (!node) return;
  const int32_t top = ExpandedRowTop(node);
  // The sum puts the row's lower edge on the client area's lower edge: ch 300, offsetY_ -100, top
  // 50 and a row height of 20 give 130, which is then clamped to 0.
  DoSetOffsetXY({offsetX_, ClientHeight() + offsetY_ - top - static_cast<int32_t>(NodeHeight(node))},
                {suoRepaintScrollBars, suoUpdateScrollBars});
}

PBriselNode TBaseBriselTree::TopNode() {
  int32_t top;
  return GetNodeAt(0, 0, true, top);
}

PBriselNode TBaseBriselTree::BottomNode() {
  int32_t top;
  return GetNodeAt(0, ClientHeight() - 1, true, top);
}

// =============================================================================================
// Scrolling messages, wheel and automatic scrolling

void TBaseBriselTree::WMScroll(TScrollBarKind bar, TScrollCode code, int32_t pos) {
  if (bar == sbHorizontal) {
    const int32_t page = ClientWidth() - header_->Columns().GetVisibleFixedWidth();
    const int32_t inc = scrollBarOptions_.HorizontalIncrement;
    const int32_t d = UseRightToLeftAlignment() ? -1 : 1;
    switch (code) {
      // Up moves towards the start of the bar and down towards its end. Reading right to left,
      // offsetX_ grows in the other direction, hence the factor d. A page leaves out the fixed
      // columns, as they stay in place.
      case SB_LINEUP:
        SetOffsetX(offsetX_ + d * inc);
        break;
      case SB_LINEDOWN:
        SetOffsetX(offsetX_ - d * inc);
        break;
      case SB_PAGEUP:
        SetOffsetX(offsetX_ + d * page);
        break;
      case SB_PAGEDOWN:
        SetOffsetX(offsetX_ - d * page);
        break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK:
        DoStateChange({tsThumbTracking});
        SetOffsetX(OffsetXFromBar(pos));
        break;
      // The bar's ends are its left and right ends, also when the layout reads right to left.
      case SB_TOP:
        SetOffsetX(OffsetXFromBar(0));
        break;
      case SB_BOTTOM:
        SetOffsetX(OffsetXFromBar(rangeX_));
        break;
      // The tracking state has to go first; after that the bar is brought back in line with the
      // offset, which DoSetOffsetXY does not do for the vertical one during tracking.
      case SB_ENDSCROLL:
        DoStateChange({}, {tsThumbTracking});
        UpdateHorizontalScrollBar(false);
        break;
    }
    return;
  }
  const int32_t inc = scrollBarOptions_.VerticalIncrement;
  switch (code) {
    case SB_LINEUP:
      SetOffsetY(offsetY_ + inc);
      break;
    case SB_LINEDOWN:
      SetOffsetY(offsetY_ - inc);
      break;
    case SB_PAGEUP:
      SetOffsetY(offsetY_ + ClientHeight());
      break;
    case SB_PAGEDOWN:
      SetOffsetY(offsetY_ - ClientHeight());
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      DoStateChange({tsThumbTracking});
      SetOffsetY(-pos);
      break;
    case SB_TOP:
      SetOffsetY(0);
      break;
    case SB_BOTTOM:
      // This overshoots on purpose of the formula: the request lies beyond the range and is
      // clamped to the last page.
      SetOffsetY(-static_cast<int32_t>(root_->TotalHeight));
      break;
    case SB_ENDSCROLL:
      DoStateChange({}, {tsThumbTracking});
      UpdateScrollBars(true);
      break;
  }
}

void TBaseBriselTree::WMMouseWheel(int32_t delta, TShiftState shift, TPoint) {
  DoStateChange({tsWheelScrolling});
  struct TLeave {
    TBaseBriselTree* t;
    // The state is removed by a destructor, so it is cleared however the handler is left,
    // including an exception thrown from an OnScroll handler.
    ~TLeave() { t->DoStateChange({}, {tsWheelScrolling}); }
  } leave{this};
  // One wheel notch is 120, and finer devices send fractions of it. A delta of -120 with 3 lines
  // and a row height of 18 gives -54, which moves the view 54 pixels down.
  const double factor = delta / 120.0;
  const int32_t lines = window_->WheelScrollLines();
  int32_t d;
  // The wheel turns to horizontal scrolling when the rows fit the height or Shift is held; Ctrl
  // makes it go by pages in either direction.
  if (ClientHeight() >= rangeY_ || (shift & ssShift)) {
    if (shift & ssCtrl)
      d = static_cast<int32_t>(factor * (ClientWidth() - header_->Columns().GetVisibleFixedWidth()));
    else
      d = static_cast<int32_t>(factor * lines * header_->Columns().GetScrollWidth());
    SetOffsetX(offsetX_ + (UseRightToLeftAlignment() ? -d : d));
  } else {
    if ((shift & ssCtrl) || lines == -1)
      d = static_cast<int32_t>(factor * ClientHeight());
    else
      d = static_cast<int32_t>(factor * lines * static_cast<int32_t>(defaultNodeHeight_));
    SetOffsetY(offsetY_ + d);
  }
  if (ShowHint && d != 0) lastHintRect_ = {};
}

bool TBaseBriselTree::CanAutoScroll() const {
  TBriselTreeStates s = TreeStates();
  return options_->AutoOptions().Has(toAutoScroll) && header_->States.Empty() &&
         (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting) || s.Has(tsDragging));
}

TScrollDirections TBaseBriselTree::DetermineScrollDirections(int32_t x, int32_t y) {
  TScrollDirections result;
  if (!CanAutoScroll()) return result;
  const int32_t zone = static_cast<int32_t>(defaultNodeHeight_);
  const int32_t cw = ClientWidth();
  if (x < zone && effectiveOffsetX_ != 0) result.Include(sdLeft);
  if (cw + effectiveOffsetX_ < rangeX_ && x > cw - zone) result.Include(sdRight);
  // The mouse position counts from the window's top, so the lower zone is measured with the
  // window's height including the header, while the remaining range is tested with the height
  // below it.
  if (ClientHeight() - offsetY_ < rangeY_ && y > window_->ClientHeight() - zone) result.Include(sdDown);
  int32_t ry = y - HeaderHeight();
  if (ry > 0 && ry < zone && offsetY_ != 0) result.Include(sdUp);
  if (!result.Empty()) {
    if (!autoScrollStamped_) {
      autoScrollStart_ = timeGetTime();
      autoScrollStamped_ = true;
    }
    // Directions are withheld until AutoScrollDelay has passed since the stamp, so brushing an
    // edge does not scroll at once.
    if (timeGetTime() - autoScrollStart_ < AutoScrollDelay) result = {};
  }
  return result;
}

// Called with the mouse position, this starts the timer when a direction appears and stops it when
// the last one is gone. The two states keep a running timer from being started again.
void TBaseBriselTree::DoAutoScroll(int32_t x, int32_t y) {
  scrollDirections_ = DetermineScrollDirections(x, y);
  TBriselTreeStates s = TreeStates();
  if (!scrollDirections_.Empty() && !s.Has(tsScrolling) && !s.Has(tsScrollPending)) {
    DoStateChange({tsScrollPending});
    window_->SetTimer(ScrollTimer, AutoScrollDelay);
  } else if (scrollDirections_.Empty() && (s.Has(tsScrolling) || s.Has(tsScrollPending))) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

// One timer tick moves the content by one increment per direction. A direction whose end has been
// reached is taken out of the set, and once the set is empty the timer stops. The last step may
// overshoot, as DoSetOffsetXY clamps it.
void TBaseBriselTree::DoTimerScroll() {
  int32_t dx = 0, dy = 0;
  if (scrollDirections_.Has(sdUp)) {
    dy = std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    if (offsetY_ == 0) scrollDirections_.Exclude(sdUp);
  }
  if (scrollDirections_.Has(sdDown)) {
    dy = -std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    if (ClientHeight() - offsetY_ >= rangeY_) scrollDirections_.Exclude(sdDown);
  }
  if (scrollDirections_.Has(sdLeft)) {
    dx = scrollBarOptions_.HorizontalIncrement;
    if (effectiveOffsetX_ == 0) scrollDirections_.Exclude(sdLeft);
  }
  if (scrollDirections_.Has(sdRight)) {
    dx = -scrollBarOptions_.HorizontalIncrement;
    if (effectiveOffsetX_ + ClientWidth() >= rangeX_) scrollDirections_.Exclude(sdRight);
  }
  if (UseRightToLeftAlignment()) dx = -dx;
  if (dx != 0 || dy != 0) {
    DoSetOffsetXY({offsetX_ + dx, offsetY_ + dy},
                  {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
  }
  if (scrollDirections_.Empty()) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}
