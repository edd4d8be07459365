// The tree control's keyboard input: navigation, selection by key, commands and incremental search.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Keyboard, focus and incremental search

void TBaseBriselTree::WMKeyDown(uint32_t key, TShiftState shift) {
  // A key that cancels a header drag is used up here and reaches neither DoKeyAction nor the
  // navigation.
  if (CancelHeaderTrackingByKey(key)) return;
  if (!DoKeyAction(key, shift)) return;
  // This copy is taken before a pending check is released, so the handlers below see the states as
  // they were when the key went down.
  const TBriselTreeStates s = TreeStates();
  if (s.Has(tsKeyCheckPending) && key != VK_SPACE) ReleasePendingKeyCheck();
  // Navigation needs at least one top-level node; BeginKeyNavigation relies on that to find a
  // range anchor.
  if (IsNavigationKey(key) && root_->ChildCount > 0) {
    TKeyNavigation nav = BeginKeyNavigation(key, shift);
    if (MoveFocusByKey(nav, s)) SelectAfterKeyMove(nav);
    return;
  }
  HandleCommandKey(key, shift, s);
}

bool TBaseBriselTree::CancelHeaderTrackingByKey(uint32_t key) {
  // Escape is special just while a header drag or a column resize is under way; otherwise it goes
  // on to HandleCommandKey.
  if (!header_->States.Has(hsDragging) && !header_->States.Has(hsColumnWidthTracking)) return false;
  if (key != VK_ESCAPE) return false;
  header_->HandleCancel();
  return true;
}

void TBaseBriselTree::ReleasePendingKeyCheck() {
  // The flag is dropped even if no node is recorded, so the state cannot outlive the check.
  DoStateChange({}, {tsKeyCheckPending});
  if (!pendingCheckNode_) return;
  // Only the pressed look is taken back. DoCheckClick is not called, so the check announced by the
  // Space key is abandoned.
  pendingCheckNode_->CheckState = NormalForm(pendingCheckNode_->CheckState);
  RepaintNode(pendingCheckNode_);
  pendingCheckNode_ = nullptr;
}

// Keep this list in step with the cases in MoveFocusByKey. A key listed here but missing there
// would do nothing, since WMKeyDown returns without trying HandleCommandKey.
bool TBaseBriselTree::IsNavigationKey(uint32_t key) {
  return key == VK_BACK || key == VK_TAB || key == VK_PRIOR || key == VK_NEXT || key == VK_END || key == VK_HOME ||
         key == VK_LEFT || key == VK_UP || key == VK_RIGHT || key == VK_DOWN;
}

// Collects everything that depends on the state before the move, above all the old focus and the
// anchor, because the key handlers change the focus before SelectAfterKeyMove runs.
TBaseBriselTree::TKeyNavigation TBaseBriselTree::BeginKeyNavigation(uint32_t key, TShiftState shift) {
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  TKeyNavigation nav;
  nav.Key = key;
  nav.Shift = shift;
  nav.Ctrl = shift & ssCtrl;
  nav.ShiftMulti = (shift & ssShift) && sel.Has(toMultiSelect);
  nav.ColumnPaging = (shift & ssShift) && (shift & ssAlt) && !nav.Ctrl && (key == VK_PRIOR || key == VK_NEXT);
  nav.GridKeys = sel.Has(toExtendedFocus) && options_->MiscOptions().Has(toGridExtensions);
  nav.RangeSelect = (key == VK_PRIOR || key == VK_NEXT || key == VK_END || key == VK_HOME) && nav.ShiftMulti;
  nav.Repaint = nav.RangeSelect || selectionCount_ > 1;
  // A plain key replaces the selection, as does any key without multi-selection, and Backspace and
  // Tab in all cases. With multi-selection and no grid extensions, Ctrl+Home keeps it; with grid
  // extensions it is cleared, as Shift is not held.
  nav.ClearSelection = shift == 0 || (options_->MiscOptions().Has(toGridExtensions) && !(shift & ssShift)) ||
                       !sel.Has(toMultiSelect) || key == VK_BACK || key == VK_TAB;
  nav.OldFocus = focusedNode_;
  // With a modifier held and no focus yet, the first visible node serves as the start of a range.
  if (!nav.OldFocus && shift != 0) nav.OldFocus = GetFirstVisible();
  // An anchor must be in place before the move: KeyUpDown compares positions with it without
  // testing for null.
  if (!rangeAnchor_) rangeAnchor_ = selectionCount_ > 0 ? GetFirstSelected() : GetFirst();
  return nav;
}

bool TBaseBriselTree::MoveFocusByKey(TKeyNavigation& nav, const TBriselTreeStates& s) {
  switch (nav.Key) {
    case VK_BACK:
      if (s.Has(tsIncrementalSearching)) {
        // During a search Backspace edits the search text: the flag lets WMChar pass the character
        // on to HandleIncrementalSearch.
        DoStateChange({tsIncrementalSearchPending});
      } else if (focusedNode_ && focusedNode_->Parent != root_) {
        // Outside a search Backspace moves to the parent. A top-level node keeps the focus, as its
        // parent is the internal root.
        SetFocusedNode(focusedNode_->Parent);
      }
      return true;
    case VK_TAB:
      if (options_->SelectionOptions().Has(toExtendedFocus) && header_->UseColumns())
        TabToNextCell(nav.Shift & ssShift);
      return true;
    case VK_PRIOR:
    case VK_NEXT:
      KeyPage(nav, nav.Key == VK_NEXT);
      return true;
    case VK_END:
    case VK_HOME:
      KeyHomeEnd(nav);
      return true;
    case VK_LEFT:
      KeyLeft(nav);
      return true;
    case VK_RIGHT:
      KeyRight(nav);
      return true;
    case VK_UP:
    case VK_DOWN:
      KeyUpDown(nav, nav.Key == VK_DOWN);
      return true;
    default:
      return false;
  }
}

void TBaseBriselTree::KeyPage(const TKeyNavigation& nav, bool down) {
  // Offsets shrink as the view moves down or right. With offsetY_ at -100 and a client height of
  // 300, Ctrl+Page Down asks for -400.
  const int32_t sign = down ? -1 : 1;
  if (nav.Ctrl && (nav.Shift & ssShift)) {
    SetOffsetX(offsetX_ + sign * ClientWidth());
  } else if (nav.ColumnPaging) {
    PageColumns(down);
  } else if (nav.Ctrl) {
    SetOffsetY(offsetY_ + sign * ClientHeight());
  } else {
    SetFocusedNode(down ? PageDownTarget() : PageUpTarget());
  }
}

PBriselNode TBaseBriselTree::PageUpTarget() {
  PBriselNode node = focusedNode_ ? focusedNode_ : GetFirstVisible();
  int32_t sum = 0;
  // For rows of 20 and a client height of 100, the test sees 20, 40, 60 and 80, then stops at 100:
  // the focus moves four rows, leaving one row of the old page in view. With no earlier visible
  // node it stays put.
  for (PBriselNode p = GetPreviousVisible(node); p && static_cast<int32_t>(NodeHeight(node)) + sum < ClientHeight();
       p = GetPreviousVisible(node)) {
    node = p;
    sum += static_cast<int32_t>(NodeHeight(p));
  }
  return node;
}

PBriselNode TBaseBriselTree::PageDownTarget() {
  // Without a focus the search starts at the last visible node, which is then also the result.
  PBriselNode node = focusedNode_ ? focusedNode_ : GetLastVisible();
  int32_t sum = 0;
  for (PBriselNode x = GetNextVisible(node); x && static_cast<int32_t>(NodeHeight(node)) + sum < ClientHeight();
       x = GetNextVisible(node)) {
    sum += static_cast<int32_t>(NodeHeight(node));
    node = x;
  }
  return node;
}

void TBaseBriselTree::KeyHomeEnd(const TKeyNavigation& nav) {
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  // Right to left, Home aims at the far end and End at the near one.
  const bool toEnd = (nav.Key == VK_END) != UseRightToLeftAlignment();
  PBriselNode node = toEnd ? GetLastVisible() : GetFirstVisible();
  TColumnIndex column = NoColumn;
  if (header_->UseColumns()) {
    // The first column from that end that may take the focus.
    TBriselTreeColumns& cols = header_->Columns();
    column = toEnd ? cols.GetLastVisibleColumn(true) : cols.GetFirstVisibleColumn(true);
    // Ask for each column in turn whether the focus may go there, and move inwards until one is
    // accepted.
    while (column >= 0 && !DoFocusChanging(focusedNode_, focusedNode_, focusedColumn_, column)) {
      column = toEnd ? cols.GetPreviousVisibleColumn(column, true) : cols.GetNextVisibleColumn(column, true);
    }
    // If no column accepts the focus, the key has no effect on the rows either.
    if (column < 0) return;
  }
  const bool gridExtensions = options_->MiscOptions().Has(toGridExtensions);
  // Ctrl alone just scrolls to the far node and leaves the focus where it is, unless grid
  // extensions are on.
  if ((nav.Shift & (ssCtrl | ssShift | ssAlt)) == ssCtrl && !gridExtensions) {
    ScrollIntoView(node, sel.Has(toCenterScrollIntoView));
    SetOffsetX(nav.Key == VK_HOME && !UseRightToLeftAlignment() ? 0 : -rangeX_);
  } else {
    // With grid extensions, Home and End without Ctrl stay in the row and change the column; with
    // Ctrl they change the row as well.
    if (!(gridExtensions && !nav.Ctrl)) SetFocusedNode(node);
    if (gridExtensions && !sel.Has(toFullRowSelect)) SetFocusedColumn(column);
  }
}

void TBaseBriselTree::KeyLeft(TKeyNavigation& nav) {
  if (nav.Ctrl) {
    SetOffsetX(offsetX_ + (UseRightToLeftAlignment() ? -1 : 1) * header_->Columns().GetScrollWidth());
  } else if (nav.GridKeys) {
    TColumnIndex c = header_->Columns().GetPreviousVisibleColumn(focusedColumn_, true);
    // A negative result means there is no further column on that side, and the focus stays.
    if (c >= 0) SetFocusedColumn(c);
  } else if (focusedNode_ && focusedNode_->States.Has(vsExpanded) && focusedNode_->ChildCount > 0 && nav.Shift == 0) {
    // Only the plain key collapses. With Shift held the key falls through to the step to the
    // parent, so a range can be extended from an expanded node.
    ToggleNode(focusedNode_);
  } else if (!focusedNode_) {
    SetFocusedNode(GetFirstVisible());
  } else if (focusedNode_->Parent != root_) {
    PBriselNode parent = focusedNode_->Parent;
    if (nav.ShiftMulti) {
      // If the parent still lies after the anchor, the move goes back towards it, and from a first
      // child just one node has to leave the selection. In other cases RangeSelect makes
      // SelectAfterKeyMove toggle the whole stretch up to the parent.
      if (focusedNode_ == parent->FirstChild && rangeAnchor_ && CompareNodePositions(parent, rangeAnchor_) > 0)
        RemoveFromSelection(focusedNode_);
      else
        nav.RangeSelect = true;
    }
    SetFocusedNode(parent);
  }
}

void TBaseBriselTree::KeyRight(const TKeyNavigation& nav) {
  if (nav.Ctrl) {
    SetOffsetX(offsetX_ - (UseRightToLeftAlignment() ? -1 : 1) * header_->Columns().GetScrollWidth());
  } else if (nav.GridKeys) {
    TColumnIndex c = header_->Columns().GetNextVisibleColumn(focusedColumn_, true);
    if (c >= 0) SetFocusedColumn(c);
  } else if (focusedNode_ && !focusedNode_->States.Has(vsExpanded) && focusedNode_->States.Has(vsHasChildren) &&
             nav.Shift == 0) {
    // The first press opens a collapsed node with children; the next one finds it expanded and
    // moves to its first visible child.
    ToggleNode(focusedNode_);
  } else if (!focusedNode_) {
    SetFocusedNode(GetFirstVisible());
  } else if (focusedNode_->States.Has(vsExpanded)) {
    PBriselNode c = GetFirstVisible(focusedNode_);
    if (c) {
      // A child still before the anchor means the range is shrinking, so the node being left drops
      // out of it.
      if (nav.ShiftMulti && rangeAnchor_ && CompareNodePositions(c, rangeAnchor_) < 0)
        RemoveFromSelection(focusedNode_);
      SetFocusedNode(c);
    }
  }
}

void TBaseBriselTree::KeyUpDown(const TKeyNavigation& nav, bool down) {
  if (nav.Ctrl) {
    SetOffsetY(offsetY_ + (down ? -1 : 1) * static_cast<int32_t>(defaultNodeHeight_));
    return;
  }
  // Without a focus, Down enters the tree at the top and Up at the bottom.
  PBriselNode node = focusedNode_ ? (down ? GetNextVisible(focusedNode_) : GetPreviousVisible(focusedNode_))
                                  : (down ? GetFirstVisible() : GetLastVisible());
  // At either end of the visible nodes nothing moves, and selection and anchor are not adjusted
  // here.
  if (!node) {
    InvalidateNode(focusedNode_);
    return;
  }
  // Moving back towards the range's anchor takes the node left out of the selection.
  if (nav.ShiftMulti && nav.OldFocus) {
    const int32_t order = CompareNodePositions(nav.OldFocus, rangeAnchor_);
    // With the anchor at row 5 and the focus at row 3, Down deselects row 3 on its way to 4. From
    // row 7 Down leads away from the anchor, so row 7 stays selected.
    if (down ? order < 0 : order > 0) RemoveFromSelection(focusedNode_);
  }
  // A column must be set before the node gets the focus; the main column is the fallback.
  if (focusedColumn_ < 0) focusedColumn_ = header_->MainColumn();
  SetFocusedNode(node);
}

void TBaseBriselTree::SelectAfterKeyMove(const TKeyNavigation& nav) {
  // Scrolling keys and column paging leave the selection alone.
  const uint32_t key = nav.Key;
  if (nav.ColumnPaging || (nav.Ctrl && (key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT))) return;
  bool cleared = false;
  // Skip clearing when the focus did not move and its node is already the sole selection, as that
  // would clear and re-add the same node.
  if (nav.ClearSelection &&
      !(focusedNode_ == nav.OldFocus && selectionCount_ == 1 && focusedNode_ && focusedNode_->States.Has(vsSelected))) {
    ClearSelection();
    cleared = true;
  }
  // Only a plain key moves the anchor. With Shift held it stays, so successive moves extend or
  // shrink the same range.
  if (nav.Shift == 0 && focusedNode_) {
    rangeAnchor_ = focusedNode_;
    lastSelectionLevel_ = static_cast<int32_t>(GetNodeLevel(focusedNode_));
  }
  if (focusedNode_) {
    if (nav.RangeSelect) ToggleSelection(nav.OldFocus, focusedNode_);
    // Runs after the range toggle, so the focused node ends up selected when the focus has moved.
    // After a clear it must be added again even if the focus stayed.
    if (cleared || focusedNode_ != nav.OldFocus) AddToSelection(focusedNode_);
  }
  if (nav.Repaint) Invalidate();
}

void TBaseBriselTree::HandleCommandKey(uint32_t key, TShiftState shift, const TBriselTreeStates& s) {
  switch (key) {
    case VK_ESCAPE:
      if (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) {
        DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
        Invalidate();
      }
      break;
    case VK_SPACE:
      KeySpace(s);
      break;
    case VK_APPS:
      KeyContextMenu();
      break;
    case 0x41:
    case 0x61:
      // Ctrl+A selects everything; without Ctrl the letter is left to WMChar as search input.
      if (shift & ssCtrl)
        SelectAll(true);
      else
        DoStateChange({tsIncrementalSearchPending});
      break;
    case VK_MULTIPLY:
      // While a search is running the multiply, divide, plus and minus keys count as typed
      // characters and do not expand or collapse anything.
      if (s.Has(tsIncrementalSearching))
        DoStateChange({tsIncrementalSearchPending});
      else if (focusedNode_)
        FullExpand(focusedNode_);
      break;
    case VK_ADD:
    case VK_SUBTRACT:
      KeyPlusMinus(shift, s, key == VK_ADD);
      break;
    case VK_DIVIDE:
      if (s.Has(tsIncrementalSearching))
        DoStateChange({tsIncrementalSearchPending});
      else if (focusedNode_)
        FullCollapse(focusedNode_);
      break;
    case VK_F1:
      ShowHelpForFocus();
      break;
    default: {
      bool ctrl = shift & ssCtrl, alt = shift & ssAlt;
      // Equal flags mean neither modifier or both. Both are let through because AltGr arrives as
      // Ctrl+Alt and produces ordinary characters; Ctrl or Alt alone does not start a search.
      if (ctrl == alt && key > 31) DoStateChange({tsIncrementalSearchPending});
      break;
    }
  }
}

void TBaseBriselTree::KeySpace(const TBriselTreeStates& s) {
  if (options_->MiscOptions().Has(toCheckSupport) && focusedNode_ && focusedNode_->CheckType != ctNone &&
      !s.Has(tsKeyCheckPending) && !s.Has(tsMouseCheckPending) && !focusedNode_->States.Has(vsDisabled)) {
    // The new state is worked out and approved now but applied in WMKeyUp. Until then the node
    // keeps its old state in pressed form.
    TCheckState next = DetermineNextCheckState(focusedNode_->CheckType, focusedNode_->CheckState);
    if (DoChecking(focusedNode_, next)) {
      DoStateChange({tsKeyCheckPending});
      pendingCheckNode_ = focusedNode_;
      pendingCheckState_ = next;
      focusedNode_->CheckState = PressedForm(focusedNode_->CheckState);
      RepaintNode(focusedNode_);
    }
  } else {
    // With no checkable node in focus, Space is an ordinary search character.
    DoStateChange({tsIncrementalSearchPending});
  }
}

void TBaseBriselTree::KeyContextMenu() {
  if (!focusedNode_) {
    DoPopupMenu(nullptr, focusedColumn_, {-1, -1});
    return;
  }
  // At the middle of the focused cell's text.
  TRect r = GetDisplayRect(focusedNode_, focusedColumn_, true);
  // The smaller width keeps the point on the text: for text 40 wide in a cell of 200 the menu
  // opens 20 from the left edge, not 100.
  int32_t w = std::min(DoGetNodeWidth(focusedNode_, focusedColumn_), r.Width());
  DoPopupMenu(focusedNode_, focusedColumn_, {r.Left + w / 2, (r.Top + r.Bottom) / 2});
}

void TBaseBriselTree::KeyPlusMinus(TShiftState shift, const TBriselTreeStates& s, bool plus) {
  if (s.Has(tsIncrementalSearching)) {
    DoStateChange({tsIncrementalSearchPending});
  } else if (shift & ssCtrl) {
    // Ctrl: fit (restore) the columns; Ctrl+Shift, unless that hot key is reversed, expands
    // (collapses) the whole tree.
    const bool whole = (shift & ssShift) && !options_->MiscOptions().Has(toReverseFullExpandHotKey);
    if (plus && whole)
      FullExpand();
    else if (plus)
      header_->AutoFitColumns(smaUseColumnOption);
    else if (whole)
      FullCollapse();
    else
      header_->RestoreColumns();
  } else if (focusedNode_ && focusedNode_->States.Has(vsExpanded) != plus) {
    ToggleNode(focusedNode_);
  }
}

void TBaseBriselTree::WMKeyUp(uint32_t key, TShiftState) {
  if (key == VK_TAB) EnsureNodeFocused();
  if (key == VK_SPACE && TreeStates().Has(tsKeyCheckPending)) {
    DoStateChange({}, {tsKeyCheckPending});
    // Take the node out of the pending field before DoCheckClick runs, so code called from there
    // finds no check still waiting.
    PBriselNode node = pendingCheckNode_;
    pendingCheckNode_ = nullptr;
    if (node) {
      node->CheckState = NormalForm(node->CheckState);
      // The check is carried out only if the focus is still on the node where Space went down;
      // otherwise just the pressed look is removed.
      if (node == focusedNode_) DoCheckClick(node, pendingCheckState_);
      InvalidateNode(node);
    }
  }
}

void TBaseBriselTree::WMChar(char32_t ch) {
  // Characters count only if the preceding key-down marked them as search input, which keeps those
  // of handled keys out of the search text.
  if (TreeStates().Has(tsIncrementalSearchPending)) {
    HandleIncrementalSearch(ch);
    DoStateChange({}, {tsIncrementalSearchPending});
  }
}

int32_t TBaseBriselTree::DoIncrementalSearch(PBriselNode node, const std::string& text) {
  // Zero means a match. Without a handler each node therefore matches, and the search accepts the
  // first one it tries.
  int32_t result = 0;
  if (OnIncrementalSearch) OnIncrementalSearch(this, node, text, result);
  return result;
}

void TBaseBriselTree::HandleIncrementalSearch(char32_t charCode) {
  // Stopped while searching and started again at the end, so the time limit runs from the last
  // character. Without this a slow search could lose its text.
  StopTimer(SearchTimer);
  if (incrementalSearch_ == isNone) return;
  if (charCode != 0) {
    DoStateChange({tsIncrementalSearching});
    const bool backspace = charCode == 8;
    // Backspace on an empty search text has nothing to remove and merely restarts the timer.
    if (!(backspace && searchBuffer_.empty())) {
      std::string ch = backspace ? std::string() : Utf8Of(charCode);
      PBriselNode start = nullptr;
      if (IncrementalSearchStart == ssFocusedNode)
        start = focusedNode_;
      else if (IncrementalSearchStart == ssLastHit)
        start = lastSearchNode_;
      // A start that the chosen mode would not visit is dropped, and the search begins at the
      // first node instead. The walk might otherwise never come back to it.
      if (start && incrementalSearch_ == isInitializedOnly && !start->States.Has(vsInitialized)) start = nullptr;
      if (start && incrementalSearch_ == isVisibleOnly && (!FullyVisible(start) || IsEffectivelyFiltered(start)))
        start = nullptr;
      PBriselNode stopNode = start;
      bool forward = IncrementalSearchDirection == sdForward;
      if (backspace) forward = !forward;
      // Typing the same letter twice steps through its matches: with "a" in the buffer and another
      // "a" typed, the text stays "a" if the start does not match "aa".
      const bool singleLetter = !backspace && CharStarts(searchBuffer_).size() == 1 && searchBuffer_ == ch && start &&
                                DoIncrementalSearch(start, searchBuffer_ + ch) != 0;
      auto next = [&](PBriselNode n) -> PBriselNode {
        switch (incrementalSearch_) {
          case isInitializedOnly:
            return forward ? GetNextNoInit(n) : GetPreviousNoInit(n);
          case isVisibleOnly:
            return forward ? GetNextVisible(n) : GetPreviousVisible(n);
          default:
            return forward ? GetNext(n) : GetPrevious(n);
        }
      };
      auto first = [&]() -> PBriselNode {
        switch (incrementalSearch_) {
          case isInitializedOnly:
            return forward ? GetFirstNoInit() : GetLastNoInit();
          case isVisibleOnly:
            return forward ? GetFirstVisible() : GetLastVisible();
          default:
            return forward ? GetFirst() : GetLast();
        }
      };
      PBriselNode run;
      // An empty buffer, a repeated letter or a Backspace moves on to the next node. When the text
      // grows, the current node is tried first, as it may still match the longer text.
      if (searchBuffer_.empty() || !start || singleLetter || backspace) {
        run = start ? next(start) : first();
        if (!run) run = first();
      } else {
        run = start;
      }
      // With "ab" in the buffer, typing "c" looks for "abc", and Backspace looks for "a".
      std::string text = singleLetter ? searchBuffer_ : backspace ? DropLastChar(searchBuffer_) : searchBuffer_ + ch;
      PBriselNode hit = nullptr;
      PBriselNode begin = run;
      for (PBriselNode n = begin; n;) {
        if (DoIncrementalSearch(n, text) == 0) {
          hit = n;
          break;
        }
        n = next(n);
        if (!n) n = first();  // wrap around once the end is reached
        // Back at the first node tried, the round is complete without a hit.
        if (n == begin) break;
        // The node the search started from is tested as the last candidate, so it can be found
        // again if nothing else matches.
        if (stopNode && n == stopNode) {
          if (DoIncrementalSearch(n, text) == 0) hit = n;
          break;
        }
      }
      if (hit) {
        ClearSelection();
        // The longer text is kept only after a hit. A character that leads nowhere causes a beep
        // and leaves the buffer as it was, so the user can go on from there.
        searchBuffer_ = text;
        lastSearchNode_ = hit;
        SetFocusedNode(hit);
        SetSelected(hit, true);
      } else if (window_) {
        window_->Beep();
      }
    }
  }
  if (window_) window_->SetTimer(SearchTimer, IncrementalSearchTimeout);
}

void TBaseBriselTree::WMSetFocus() {
  if (!(selectionCount_ == 0 && options_->PaintOptions().Has(toGhostedIfUnfocused))) Invalidate();
  EnsureNodeSelected();
}

void TBaseBriselTree::WMKillFocus() {
  if (window_) window_->CancelHint();
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  StopTimer(SearchTimer);
  // Clear the text together with tsIncrementalSearching, so that typing after the focus returns
  // begins a new search.
  searchBuffer_.clear();
  lastSearchNode_ = nullptr;
  DoStateChange({}, {tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending,
                     tsDragPending, tsIncrementalSearching});
  header_->HandleCancel();
  Invalidate();
}

void TBaseBriselTree::WMCreate() {
  DoStateChange({tsWindowCreating});
  // A header height or constraint set before the window existed is applied now.
  if (header_->States.Has(hsNeedScaling)) header_->RescaleHeader();
  // The automatic column is fitted while tsWindowCreating is still set; the scroll bars follow
  // once the flag is gone and the header has its final sizes.
  if (header_->Options().Has(hoAutoResize)) header_->Columns().AdjustAutoSize(InvalidColumn);
  DoStateChange({}, {tsWindowCreating});
  UpdateScrollBars(false);
}

void TBaseBriselTree::WMSize() {
  // Changing the scroll bars can alter the client area and send another size message, which this
  // flag stops from nesting.
  if (TreeStates().Has(tsSizing)) return;
  DoStateChange({tsSizing});
  struct TLeave {
    TBaseBriselTree* t;
    // The destructor clears the flag on every way out, an exception included; a flag left set
    // would block all later resizing.
    ~TLeave() { t->DoStateChange({}, {tsSizing}); }
  } leave{this};
  header_->UpdateSpringColumns();
  header_->HandleSize();
  if (ClientHeight() > 0) UpdateScrollBars(true);
}

void TBaseBriselTree::WMTimer(uint32_t id) {
  switch (id) {
    case ExpandTimer:
      DoDragExpand();
      break;
    case ScrollTimer:
      // The first tick ends the waiting phase: the timer is set again with the repeat interval,
      // and later ticks go straight to scrolling.
      if (TreeStates().Has(tsScrollPending)) {
        window_->CancelHint();
        window_->SetTimer(ScrollTimer, AutoScrollInterval);
        DoStateChange({tsScrolling}, {tsScrollPending});
      }
      DoTimerScroll();
      break;
    case ChangeTimer:
      // Reports the node recorded last, so several changes within the delay lead to a single call.
      DoChange(lastChangedNode_);
      break;
    case StructureChangeTimer:
      DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
      break;
    case SearchTimer:
      // After a pause in typing the text is forgotten, and the next character starts a new search
      // rather than extending the old one.
      DoStateChange({}, {tsIncrementalSearching});
      StopTimer(SearchTimer);
      searchBuffer_.clear();
      lastSearchNode_ = nullptr;
      break;
    default:
      break;
  }
}
