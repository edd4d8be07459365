// The tree control's hints and tooltips.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Hints

TRect TBriselTreeHintWindow::CalcHintRect(int32_t maxWidth, const std::string& hint, const TBriselHintData* data) {
  (void)maxWidth;
  (void)hint;
  if (!data) return {};
  // Must be stored before OwnerDrawn is asked, since that reads HintData.
  HintData = *data;
  // A text hint is measured and placed by the toolkit's tooltip.
  return OwnerDrawn() ? HintData.HintRect : TRect{};
}

bool TBriselTreeHintWindow::OwnerDrawn() const {
  // A header hint has no node, so it is a text hint even in a draw tree.
  return dynamic_cast<TCustomBriselDrawTree*>(HintData.Tree) && HintData.Node && HintData.HintKind == vhkOwnerDraw;
}

void TBriselTreeHintWindow::Paint(TBriselCanvas& canvas, int32_t width, int32_t height) {
  canvas.FillRectColor({0, 0, width, height}, clInfoBk);
  if (!OwnerDrawn()) return;
  canvas.Font = HintData.Tree->Font;
  canvas.Font.Color = clInfoText;
  // Takes off the two pixels that PaintHint adds: an owner's size of 100 x 40 makes a window of
  // 102 x 42, and the owner draws in 100 x 40 again.
  HintData.Tree->DoDrawHint(canvas, HintData.Node, {0, 0, width - 2, height - 2}, HintData.Column);
}

bool TBaseBriselTree::CMHintOwnerDraw(TSize& size) {
  // Works on hintData_ as the last CMHintShow left it, so that call has to come first. False means
  // the hint is shown as text.
  const TRect r = hintWindow_.CalcHintRect(0, lastHintText_, &hintData_);
  if (!hintWindow_.OwnerDrawn() || r.IsEmpty()) return false;
  size = {r.Width(), r.Height()};
  return true;
}

void TBaseBriselTree::PaintHint(TBriselCanvas& canvas, TSize size) {
  // The window is two pixels wider and higher than the owner's size.
  hintWindow_.Paint(canvas, size.cx + 2, size.cy + 2);
}

void TBaseBriselTree::HintHidden() { hintWindow_.Hidden(); }

void TBaseBriselTree::DoDrawHint(TBriselCanvas& canvas, PBriselNode node, const TRect& r, TColumnIndex column) {
  if (OnDrawHint) OnDrawHint(this, &canvas, node, r, column);
}

void TBaseBriselTree::DoGetHintSize(PBriselNode node, TColumnIndex column, TRect& r) {
  if (OnGetHintSize) OnGetHintSize(this, node, column, r);
}

void TBaseBriselTree::DoGetHintKind(PBriselNode node, TColumnIndex column, TBriselHintKind& kind) {
  // The default is set before the event, so a handler that leaves kind alone keeps it.
  kind = GetDefaultHintKind();
  if (OnGetHintKind) OnGetHintKind(this, node, column, kind);
}

std::string TBaseBriselTree::DoGetImageText(PBriselNode node, TBriselImageKind kind, TColumnIndex column) {
  std::string text;
  if (OnGetImageText) OnGetImageText(this, node, kind, column, text);
  return text;
}

void TBaseBriselTree::DoNodeCopied(PBriselNode node) {
  if (OnNodeCopied) OnNodeCopied(this, node);
}

void TBaseBriselTree::DoNodeMoved(PBriselNode node) {
  if (OnNodeMoved) OnNodeMoved(this, node);
}

bool TBaseBriselTree::DoNodeCopying(PBriselNode node, PBriselNode target) {
  // Starts as true, so copying goes ahead unless a handler forbids it; DoNodeMoving works the same
  // way.
  bool allowed = true;
  if (OnNodeCopying) OnNodeCopying(this, node, target, allowed);
  return allowed;
}

bool TBaseBriselTree::DoNodeMoving(PBriselNode node, PBriselNode target) {
  bool allowed = true;
  if (OnNodeMoving) OnNodeMoving(this, node, target, allowed);
  return allowed;
}

std::string TBaseBriselTree::DoGetNodeHint(PBriselNode, TColumnIndex, TBriselTooltipLineBreakStyle& style) {
  // Node and column are not used: each row gets the tree's own Hint, and the tooltip variant below
  // does the same.
  style = hlbDefault;
  return Hint;
}

std::string TBaseBriselTree::DoGetNodeTooltip(PBriselNode, TColumnIndex, TBriselTooltipLineBreakStyle& style) {
  style = hlbDefault;
  return Hint;
}

bool TBaseBriselTree::CMHintShow(TPoint cursor, std::string& text, TPoint& hintPos, TRect& cursorRect) {
  // While the cursor stays inside the area of the last hint, nothing is worked out again and the
  // stored hint data stays as it is.
  if (lastHintRect_.Contains(cursor)) return false;
  TBriselTreeStates s = TreeStates();
  if (!ShowHint || s.Has(tsDrawSelecting) || s.Has(tsPainting) || s.Has(tsScrolling) || !header_->States.Empty()) {
    return false;
  }
  THitInfo hit;
  GetHitTestInfoAt(cursor.X, cursor.Y, true, hit);
  // A hint appears only when both hold: a branch must set show, and none may clear result.
  bool result = true, show = false;
  std::string defaultText;
  hintData_ = {};
  TColumnIndex hintColumn = hit.HitColumn;
  TRect rect;
  auto shortHint = [&] {
    // Only the part before the first bar is shown: "Open|Opens a file" gives "Open".
    size_t bar = Hint.find('|');
    return bar == std::string::npos ? Hint : Hint.substr(0, bar);
  };
  if (header_->UseColumns() && header_->Options().Has(hoShowHint) && header_->InHeader(cursor)) {
    TColumnIndex c = header_->Columns().ColumnFromPosition(cursor);
    if (c < 0 || s.Has(tsLeftButtonDown)) {
      result = false;
    } else {
      // A non-empty defaultText also marks the hint as a header hint: further down it is used as
      // the text and makes hintData_.Node null.
      defaultText = header_->Columns()[c]->Hint;
      hintColumn = c;
      int32_t l, r;
      header_->Columns().GetColumnBounds(c, l, r);
      rect = {l, 0, r, header_->Height()};
      if (defaultText.empty())
        result = false;
      else
        show = true;
    }
  } else if (HintMode == hmDefault) {
    // Returns without setting lastHintRect_ or tsHint, so the plain control hint does not pass
    // through the shared ending below. An empty text means no hint.
    text = shortHint();
    hintPos = cursor;
    return !text.empty();
  } else if (!hit.HitNode || hit.HitColumn < NoColumn) {
    if (HintMode == hmHintAndDefault) {
      text = shortHint();
      hintPos = cursor;
      return !text.empty();
    }
    result = false;
  } else {
    // An owner-drawn hint needs a size from the owner; without one there is no hint.
    DoGetHintKind(hit.HitNode, hit.HitColumn, hintData_.HintKind);
    if (hintData_.HintKind == vhkOwnerDraw) {
      DoGetHintSize(hit.HitNode, hit.HitColumn, hintData_.HintRect);
      if (hintData_.HintRect.IsEmpty()) result = false;
    }
    int32_t colLeft = 0, colRight = ClientWidth();
    if (hit.HitColumn >= 0) {
      header_->Columns().GetColumnBounds(hit.HitColumn, colLeft, colRight);
      // With spanning on, a cell's area runs on over the empty visible columns after it. If the
      // cell ends at 100, the next column is empty up to 150 and the one after has content,
      // colRight becomes 150.
      if (options_->AutoOptions().Has(toAutoSpanColumns)) {
        for (TColumnIndex n = header_->Columns().GetNextVisibleColumn(hit.HitColumn);
             n >= 0 && ColumnIsEmpty(hit.HitNode, n); n = header_->Columns().GetNextVisibleColumn(n)) {
          int32_t l2, r2;
          header_->Columns().GetColumnBounds(n, l2, r2);
          colRight = r2;
        }
      }
    }
    if (HintMode == hmTooltip) {
      if (!hit.HitNode->States.Has(vsMultiline)) {
        rect = GetDisplayRect(hit.HitNode, hit.HitColumn, true, true, true);
        TRect m = DoGetCellContentMargin(hit.HitNode, hit.HitColumn);
        const int32_t winH = window_->ClientHeight();
        // A tooltip is shown only when the cursor is on the text and the text is cut off on some
        // side. With colRight at 100 in a wider client area, the limit is 99: text ending at 95
        // with a margin of 5 reaches 100 and shows it, text ending at 90 does not on that side.
        show = rect.Contains(cursor) && colLeft <= cursor.X && cursor.X <= colRight &&
               (rect.Right + m.Right > std::min(colRight - 1, ClientWidth()) || rect.Left < std::max(colLeft, 0) ||
                rect.Bottom + m.Bottom > winH || rect.Top < HeaderHeight());
      } else {
        // For a multiline node, being over the label is enough; no test for cut-off text is made.
        show = hit.HitPositions.Has(hiOnItemLabel);
        rect = GetDisplayRect(hit.HitNode, hit.HitColumn, true, false, false);
      }
      if (!show) result = false;
    } else {
      // In the other modes the whole cell is the hint area, including the columns it spans,
      // whether or not the text fits.
      rect = GetDisplayRect(hit.HitNode, hit.HitColumn, false, false, false);
      rect.Left = colLeft;
      rect.Right = colRight;
      show = true;
    }
  }
  if (show && result) {
    // Remembered for the test at the top of the method; the else branch empties it, so the next
    // call looks again.
    lastHintRect_ = rect;
    TBriselTooltipLineBreakStyle style = hlbDefault;
    if (!defaultText.empty())
      text = defaultText;
    else if (HintMode == hmTooltip)
      text = DoGetNodeTooltip(hit.HitNode, hit.HitColumn, style);
    else
      text = DoGetNodeHint(hit.HitNode, hit.HitColumn, style);
    hintPos = {rect.Left, rect.Top};
    cursorRect = rect;
    lastHintText_ = text;
    hintData_.Tree = this;
    // Also keeps an owner-drawn kind from applying to a header hint, as the test for ownerDrawn
    // needs a node.
    hintData_.Node = defaultText.empty() ? hit.HitNode : nullptr;
    hintData_.Column = hintColumn;
    hintData_.DefaultHint = defaultText;
    hintData_.HintText = text;
    const bool ownerDrawn =
        dynamic_cast<TCustomBriselDrawTree*>(this) && hintData_.Node && hintData_.HintKind == vhkOwnerDraw;
    // An owner-drawn hint stays at the top left corner of the rectangle; a text hint may be moved
    // sideways.
    if (!ownerDrawn) PlaceTextHint(hintPos, cursorRect);
  } else {
    lastHintRect_ = {};
  }
  if (result && show)
    DoStateChange({tsHint});
  else
    DoStateChange({}, {tsHint});
  return result && show;
}

void TBaseBriselTree::PlaceTextHint(TPoint& hintPos, const TRect& cursorRect) {
  // The hint window's size: the text with a small frame around it.
  TBriselCanvas& canvas = *measureCanvas_;
  // The measuring canvas is a member, so its font is put back after use.
  const TBriselFont saved = canvas.Font;
  canvas.Font = Font;
  TRect r{0, 0, std::max(ClientWidth(), 1), 0};
  // DT_CALCRECT only writes the needed size into r and draws nothing; the text wraps at the client
  // width.
  canvas.DrawText(hintData_.HintText, r, DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
  canvas.Font = saved;
  const int32_t width = r.Width() + 6;
  // A tooltip as wide as the tree stays where the text is.
  if (HintMode == hmTooltip && width >= ClientWidth()) return;
  // Worked numbers for a hint 106 wide in a client area of 300. Left to right, X -15 becomes 0.
  // Right to left, a hint at X 200 moves to 114 and so ends at 220; a node's tooltip whose text
  // ends at 280 starts at 174, or stays where it is if it already starts further right.
  if (!CellRightToLeft(hintData_.Column))
    hintPos.X = std::max(hintPos.X, 0);  // never left of the tree
  else if (HintMode != hmTooltip || !hintData_.Node)
    hintPos.X += 20 - width;  // ends a little right of the position
  else
    hintPos.X = std::max(hintPos.X, std::min(ClientWidth(), cursorRect.Right) - width);  // ends with the text
}
