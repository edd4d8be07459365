// The string tree, which shows text asked for per cell, and the draw tree, which leaves each
// cell's drawing to its owner.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// String tree

TCustomBriselStringTree::TCustomBriselStringTree() {
  options_ = std::make_unique<TStringTreeOptions>(this);
  // Reserves four bytes inside every node for one uint32_t: the cached width of the node's main
  // column text. Zero in that slot means the width has not been measured yet.
  internalDataOffset_ = AllocateInternalDataArea(4);
  // The font has to be on the measuring canvas before the two measurements below, since both
  // depend on it.
  measureCanvas_->Font = Font;
  ellipsisWidth_ = measureCanvas_->TextWidth("...");
  textHeight_ = measureCanvas_->TextHeight();
}

// The ellipsis width, the line height and the cached node widths were all measured in the old
// font, so the first two are measured again and the widths are dropped, to be measured when next
// asked for.
void TCustomBriselStringTree::FontChanged() {
  TBaseBriselTree::FontChanged();
  measureCanvas_->Font = Font;
  textHeight_ = measureCanvas_->TextHeight();
  ellipsisWidth_ = measureCanvas_->TextWidth("...");
  for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) ResetCachedWidth(n);
}

// Writes the zero that DoGetNodeWidth takes as "not measured". The node is not checked here, so
// callers must keep null and the root out. The slot is a byte offset into raw node memory, hence
// memcpy instead of a typed pointer.
void TCustomBriselStringTree::ResetCachedWidth(PBriselNode node) {
  uint32_t zero = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(node) + internalDataOffset_, &zero, sizeof zero);
}

// The tree keeps no text itself: OnNewText has to store it, and later calls to GetText fetch it
// back through OnGetText. Null and the root are ignored.
void TCustomBriselStringTree::SetText(PBriselNode node, TColumnIndex column, const std::string& text) {
  if (!node || node == root_) return;
  DoNewText(node, column, text);
  InvalidateNode(node);
}

void TCustomBriselStringTree::DoNewText(PBriselNode node, TColumnIndex column, const std::string& text) {
  if (OnNewText) OnNewText(this, node, column, text);
  if (updateCount_ == 0) UpdateHorizontalScrollBar(true);
}

std::string TCustomBriselStringTree::DoShortenString(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                     const std::string& s, int32_t width, int32_t ellipsisWidth) {
  std::string result;
  bool done = false;
  // The handler's result counts only if it sets done; otherwise ShortenString replaces whatever it
  // wrote.
  if (OnShortenString) OnShortenString(this, &canvas, node, column, s, width, result, done);
  if (!done) result = ShortenString(canvas, s, width, ellipsisWidth);
  return result;
}

void TCustomBriselStringTree::DoTextDrawing(TBriselPaintInfo& paintInfo, const std::string& text, TRect cellRect,
                                            uint32_t drawFormat) {
  bool defaultDraw = true;
  if (OnDrawText) OnDrawText(this, paintInfo.Canvas, paintInfo.Node, paintInfo.Column, text, cellRect, defaultDraw);
  if (defaultDraw) paintInfo.Canvas->DrawText(text, cellRect, drawFormat);
}

// Measures in whatever font the canvas carries, so the caller sets the font and runs DoPaintText
// first.
TSize TCustomBriselStringTree::DoTextMeasuring(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                               const std::string& text) {
  TSize size{canvas.TextWidth(text), canvas.TextHeight()};
  if (node && node->States.Has(vsMultiline)) {
    // The wrapped text's width, its height unlimited.
    TRect r{0, 0, DoGetNodeWidth(node, column, &canvas), 0};
    uint32_t align = Alignment == taCenter ? DT_CENTER : Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
    // DT_CALCRECT makes DrawText adjust the rectangle and draw nothing.
    canvas.DrawText(text, r, align | DT_NOPREFIX | DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL | DT_CALCRECT);
    size.cx = r.Width();
  }
  // The handlers run last and start from the measured size, so they can correct it or replace it.
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, &canvas, node, column, text, size.cx);
  if (OnMeasureTextHeight) OnMeasureTextHeight(this, &canvas, node, column, text, size.cy);
  return size;
}

// Returns 0 under the same conditions in which DoPaintNode paints no static text, so that no room
// is counted for text that never appears. Only one TextMargin is added, matching the single gap
// PaintStaticText leaves after the normal text. The canvas font is left changed;
// DoGetNodeExtraWidth restores it.
int32_t TCustomBriselStringTree::CalculateStaticTextWidth(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                          const std::string& text) {
  if (text.empty() || Alignment == taCenter || (node && node->States.Has(vsMultiline)) ||
      !StringTreeOptions().StringOptions().Has(toShowStaticText)) {
    return 0;
  }
  canvas.Font = Font;
  DoPaintText(node, canvas, column, ttStatic);
  return DoTextMeasuring(canvas, node, column, text).cx + TextMargin;
}

// Finds the height by wrapping the text into the width the cell offers, in the canvas's current
// font. An empty s means the text is fetched from the node. Without columns, or with an invalid
// one, the text wraps at the client width.
int32_t TCustomBriselStringTree::ComputeNodeHeight(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                   std::string s) {
  if (!node || node == root_) return 0;
  if (s.empty()) s = GetText(node, column);
  TRect r{0, 0, ClientWidth(), 0};
  if (header_->UseColumns() && header_->Columns().IsValidColumn(column)) {
    r.Left = TextMargin + Margin;
    if (column == header_->MainColumn()) {
      std::vector<TBriselLineType> lineImage;
      DetermineLineImageAndSelectLevel(node, lineImage);
      // Each level of the tree narrows the main column's text by one indent. With a column 200
      // wide, both margins 4, an indent of 18 and three levels, Left is 8 + 54 = 62 and Right is
      // 196, leaving 134 for the text. With toFixedIndent just one level counts.
      const int32_t levels = options_->PaintOptions().Has(toFixedIndent) ? 1 : static_cast<int32_t>(lineImage.size());
      r.Left += indent_ * levels;
    }
    r.Right = header_->Columns()[column]->Width() - TextMargin;
    // A text that spans the empty columns after it wraps over all of them.
    TBriselPaintInfo info;
    info.Node = node;
    info.Column = column;
    info.CellRect = r;
    TColumnIndex next;
    AdjustPaintCellRect(info, next);
    r = info.CellRect;
  }
  uint32_t flags = DT_NOPREFIX | DT_CALCRECT | DT_WORDBREAK;
  canvas.DrawText(s, r, flags);
  int32_t height = r.Height();
  // The horizontal grid line takes one pixel of the node's height; GetTextInfo takes the same
  // pixel off again.
  if (options_->PaintOptions().Has(toShowHorzGridLines)) ++height;
  return height;
}

// The font goes in as the one to start from and comes out changed only if OnPaintText chose
// another face. In that case the cached textHeight_ does not apply and the height is measured
// anew.
void TCustomBriselStringTree::GetTextInfo(PBriselNode node, TColumnIndex column, TBriselFont& font, TRect& r,
                                          std::string& text) {
  TBriselCanvas& c = *measureCanvas_;
  c.Font = font;
  DoPaintText(node, c, column, ttNormal);
  int32_t height = textHeight_;
  if (!c.Font.SameFace(font)) {
    font = c.Font;
    height = c.TextHeight();
  }
  text = GetText(node, column);
  const bool multiline = node && node->States.Has(vsMultiline);
  r = GetDisplayRect(node, column, true, !multiline);
  if (options_->PaintOptions().Has(toShowHorzGridLines)) --r.Bottom;
  if (r.Height() > height) {
    // Centres one line of text in the cell: in a cell 20 high with text 13 high, d is 3 and the
    // rectangle runs from 3 to 16.
    int32_t d = (r.Height() - height) / 2;
    r.Top += d;
    r.Bottom = r.Top + height;
  }
}

void TCustomBriselStringTree::DoGetText(PBriselNode node, TColumnIndex column, TBriselTextType textType,
                                        std::string& text) {
  if (OnGetText) OnGetText(this, node, column, textType, text);
}

// Orders strings with A to Z folded to lower case, so "Node" and "NODE" are one key in the set.
// Other characters are compared unchanged, whatever the locale.
bool TCustomBriselStringTree::TCaseless::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) < lower(y);
  });
}

// With toRestoreSelection, remembers the column 0 text of each node selected, so that AddChild can
// select a node with the same text when it is added again. Text is the only key, so nodes with
// equal text share one entry.
bool TCustomBriselStringTree::AddToSelection(PBriselNode node) {
  bool result = TBaseBriselTree::AddToSelection(node);
  if (options_->SelectionOptions().Has(toRestoreSelection) && OnGetText && node && node->States.Has(vsSelected) &&
      !TreeStates().Has(tsPreviouslySelectedLocked)) {
    if (!previouslySelected_) previouslySelected_ = std::make_unique<std::set<std::string, TCaseless>>();
    // A count of one means a new selection has begun, so the old texts go. The lock tested above
    // keeps this from happening while AddChild restores: with A, B and C remembered, selecting the
    // re-added A would otherwise make the count one and forget B and C.
    if (selectionCount_ == 1) previouslySelected_->clear();
    previouslySelected_->insert(GetText(node, 0));
  }
  if (node) UpdateNextNodeToSelect(node);
  return result;
}

void TCustomBriselStringTree::RemoveFromSelection(PBriselNode node) {
  TBaseBriselTree::RemoveFromSelection(node);
  if (!previouslySelected_ || !node || node->States.Has(vsSelected)) return;
  // While other nodes stay selected, just this node's text is forgotten; once the selection is
  // empty, the whole set is.
  if (selectionCount_ > 0)
    previouslySelected_->erase(GetText(node, 0));
  else
    previouslySelected_->clear();
}

// Asks for the new node's text at once if a remembered selection exists, so OnGetText must be able
// to answer for the node before AddChild has returned it to the caller.
PBriselNode TCustomBriselStringTree::AddChild(PBriselNode parent, void* userData) {
  PBriselNode node = TBaseBriselTree::AddChild(parent, userData);
  if (node && previouslySelected_ && OnGetText && previouslySelected_->count(GetText(node, 0)) != 0) {
    DoStateChange({tsPreviouslySelectedLocked});
    SetSelected(node, true);
    DoStateChange({}, {tsPreviouslySelectedLocked});
    // Scrolls to the first selected node, which need not be the one just added.
    ScrollIntoView(GetFirstSelected(), true, false);
  }
  return node;
}

// Initializes the node first if needed, so the handler does not see an uninitialized one. The text
// starts as DefaultText, which stands if there is no handler or it leaves the text alone.
std::string TCustomBriselStringTree::GetText(PBriselNode node, TColumnIndex column) {
  if (!node || node == root_) return {};
  if (!node->States.Has(vsInitialized)) InitNode(node);
  std::string text = DefaultText;
  DoGetText(node, column, ttNormal, text);
  return text;
}

std::string TCustomBriselStringTree::GetStaticText(PBriselNode node, TColumnIndex column) {
  if (!node || node == root_) return {};
  if (!node->States.Has(vsInitialized)) InitNode(node);
  // Starts empty rather than from DefaultText, so a cell has static text only if the handler
  // supplies it.
  std::string text;
  DoGetText(node, column, ttStatic, text);
  return text;
}

// Lets the handler change the canvas font. It runs before measuring as well as before painting, so
// that widths are taken in the font the text is drawn in.
void TCustomBriselStringTree::DoPaintText(PBriselNode node, TBriselCanvas& canvas, TColumnIndex column,
                                          TBriselTextType textType) {
  if (OnPaintText) OnPaintText(this, &canvas, node, column, textType);
}

int32_t TCustomBriselStringTree::CalculateTextWidth(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                    const std::string& text) {
  if (text.empty()) return 2 * TextMargin;
  // Starts from the tree's font each time, so that changes a handler made for another cell do not
  // carry over. DoGetNodeWidth puts the caller's font back.
  canvas.Font = Font;
  DoPaintText(node, canvas, column, ttNormal);
  return 2 * TextMargin + DoTextMeasuring(canvas, node, column, text).cx;
}

// A multiline cell in a valid column is as wide as its column. Otherwise the width is that of the
// text plus a margin on either side, cached for the main column, or for the whole node when there
// are no columns, and measured on every call for other columns.
int32_t TCustomBriselStringTree::DoGetNodeWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas) {
  if (!node || node == root_) return 0;
  if (column >= 0 && node->States.Has(vsMultiline) && header_->Columns().IsValidColumn(column)) {
    return header_->Columns()[column]->Width();
  }
  TBriselCanvas& c = canvas ? *canvas : *measureCanvas_;
  TBriselFont saved = c.Font;
  int32_t result;
  if (column == header_->MainColumn() || (column <= NoColumn && !header_->UseColumns())) {
    // There is one slot per node, so it can serve only one column. Anything that changes the text,
    // the font or the main column has to clear it through ResetCachedWidth.
    uint32_t cached;
    std::memcpy(&cached, reinterpret_cast<uint8_t*>(node) + internalDataOffset_, sizeof cached);
    if (cached == 0) {
      cached = static_cast<uint32_t>(CalculateTextWidth(c, node, column, GetText(node, column)));
      std::memcpy(reinterpret_cast<uint8_t*>(node) + internalDataOffset_, &cached, sizeof cached);
    }
    result = static_cast<int32_t>(cached);
  } else {
    result = CalculateTextWidth(c, node, column, GetText(node, column));
  }
  c.Font = saved;
  return result;
}

int32_t TCustomBriselStringTree::DoGetNodeExtraWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas) {
  if (!node || node == root_) return 0;
  TBriselCanvas& c = canvas ? *canvas : *measureCanvas_;
  TBriselFont saved = c.Font;
  int32_t result = CalculateStaticTextWidth(c, node, column, GetStaticText(node, column));
  c.Font = saved;
  return result;
}

// A cell with text is never empty; for one without, the base class decides.
bool TCustomBriselStringTree::ColumnIsEmpty(PBriselNode node, TColumnIndex column) {
  if (!GetText(node, column).empty()) return false;
  return TBaseBriselTree::ColumnIsEmpty(node, column);
}

TRect TCustomBriselStringTree::InvalidateNode(PBriselNode node) {
  if (node && node != root_) {
    // The text may have changed, so both the cached width and the measured height are out of date.
    ResetCachedWidth(node);
    node->States.Exclude(vsHeightMeasured);
  }
  return TBaseBriselTree::InvalidateNode(node);
}

void TCustomBriselStringTree::ReinitNode(PBriselNode node, bool recursive) {
  TBaseBriselTree::ReinitNode(node, recursive);
  if (node && node != root_) ResetCachedWidth(node);
}

void TCustomBriselStringTree::MainColumnChanged() {
  // The slots still hold widths of the former main column's text.
  for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) ResetCachedWidth(n);
}

void TCustomBriselStringTree::AdjustPaintCellRect(TBriselPaintInfo& paintInfo, TColumnIndex& nextNonEmpty) {
  // Only left-to-right text runs on into the empty cells to its right, and only into cells that
  // read left to right too; a right-to-left cell keeps to its own column.
  if (options_->AutoOptions().Has(toAutoSpanColumns) && header_->UseColumns() && !CellRightToLeft(paintInfo.Column)) {
    TBriselTreeColumns& cols = header_->Columns();
    nextNonEmpty = paintInfo.Column;
    // Widens the cell over each empty column that follows. If the cell's column is followed by an
    // empty one 50 wide and then a filled one, Right grows by 50 and nextNonEmpty becomes the
    // filled one. If no visible column is left, nextNonEmpty is InvalidColumn.
    do {
      TColumnIndex n = cols.GetNextVisibleColumn(nextNonEmpty);
      if (n < 0 || !ColumnIsEmpty(paintInfo.Node, n) || CellRightToLeft(n)) {
        nextNonEmpty = n < 0 ? InvalidColumn : n;
        break;
      }
      paintInfo.CellRect.Right += cols[n]->Width();
      nextNonEmpty = n;
    } while (true);
    return;
  }
  TBaseBriselTree::AdjustPaintCellRect(paintInfo, nextNonEmpty);
}

// Later steps override earlier ones: first the enabled or disabled colour, then the hot colour,
// then the selection colour. OnPaintText runs after this and can still change the result.
void TCustomBriselStringTree::SetTextColors(TBriselPaintInfo& paintInfo) {
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  c.Font = Font;
  c.Font.Color = window_->Enabled() ? Font.Color : colors_->DisabledColor();
  if (options_->PaintOptions().Has(toHotTrack) && node == hotNode_) {
    c.Font.Underline = true;
    c.Font.Color = colors_->HotColor();
  }
  const bool focusedColumn = paintInfo.Column == focusedColumn_ || !header_->UseColumns();
  if (paintInfo.PaintOptions.Has(poDrawSelection) &&
      (focusedColumn || options_->SelectionOptions().Has(toFullRowSelect))) {
    const bool focused = Focused() || options_->PaintOptions().Has(toPopupMode);
    // A drop target gets the selection text colour even without focus, whereas a node that is
    // merely selected needs focus or toPopupMode.
    if (node == dropTargetNode_ && (lastDropMode_ == dmOnNode || node->States.Has(vsSelected))) {
      c.Font.Color = colors_->SelectionTextColor();
    } else if (node->States.Has(vsSelected) && focused) {
      c.Font.Color = colors_->SelectionTextColor();
    }
  }
  if (c.Font.Color == clDefault) c.Font.Color = clWindowText;
}

// Takes the text by value because the single-line path may replace it with a shortened one.
void TCustomBriselStringTree::PaintNormalText(TBriselPaintInfo& paintInfo, uint32_t textOutFlags, std::string text) {
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  SetTextColors(paintInfo);
  TRect r = paintInfo.ContentRect;
  r.Left += TextMargin;
  r.Right -= TextMargin;
  uint32_t flags = textOutFlags | DT_NOPREFIX;
  const bool disabled = node->States.Has(vsDisabled) || !window_->Enabled();
  if (node->States.Has(vsMultiline)) {
    DoPaintText(node, c, paintInfo.Column, ttNormal);
    // Set after DoPaintText, so that a disabled node looks disabled whatever colour the handler
    // chose.
    if (disabled) c.Font.Color = colors_->DisabledColor();
    uint32_t align = paintInfo.Alignment == taCenter         ? DT_CENTER
                     : paintInfo.Alignment == taRightJustify ? DT_RIGHT
                                                             : DT_LEFT;
    flags |= align | DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL;
    // DT_VCENTER works only together with DT_SINGLELINE, so wrapped text is centred by hand. With
    // 40 pixels of room and text 26 high, d is 7 and the text gets the rows from 7 to 33.
    const int32_t h = ComputeNodeHeight(c, node, paintInfo.Column, text);
    if (h < r.Height()) {
      int32_t d = (r.Height() - h) / 2;
      r.Top += d;
      r.Bottom -= d;
    }
    DoTextDrawing(paintInfo, text, r, flags);
    return;
  }
  flags |= DT_VCENTER | DT_SINGLELINE;
  // Copied after SetTextColors, so the comparison below reacts only to what OnPaintText changes,
  // not to the hot underline.
  TBriselFont before = c.Font;
  DoPaintText(node, c, paintInfo.Column, ttNormal);
  int32_t nodeWidth = paintInfo.NodeWidth;
  int32_t ellipsis = ellipsisWidth_;
  if (!(c.Font.SameFace(before))) {
    // ellipsisWidth_ was measured in the tree's font and does not fit another face, so 0 is passed
    // on instead and the text is measured again.
    nodeWidth = c.TextWidth(text) + 2 * TextMargin;
    ellipsis = 0;
  }
  if (disabled) c.Font.Color = colors_->DisabledColor();
  // nodeWidth includes both margins while r has already lost them, so they come off before
  // comparing: with margins of 4, a nodeWidth of 108 fits into 100. Without columns the text is
  // never shortened.
  if (!header_->UseColumns() || r.Width() >= nodeWidth - 2 * TextMargin) {
    flags |= paintInfo.Alignment == taCenter ? DT_CENTER : paintInfo.Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
  } else {
    text = DoShortenString(c, node, paintInfo.Column, text, r.Width(), ellipsis);
    if (paintInfo.Alignment == taRightJustify) flags |= DT_RIGHT;
  }
  DoTextDrawing(paintInfo, text, r, flags);
}

// Places the static text next to the normal text, on its left when right-aligned and otherwise on
// its right. NodeWidth already holds the normal text's margins, so one more TextMargin forms the
// gap. This draws straight to the canvas, so OnDrawText is not called for static text.
void TCustomBriselStringTree::PaintStaticText(TBriselPaintInfo& paintInfo, uint32_t textOutFlags,
                                              const std::string& text) {
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  c.Font = Font;
  if (options_->SelectionOptions().Has(toFullRowSelect) && node->States.Has(vsSelected) &&
      (Focused() || options_->PaintOptions().Has(toPopupMode))) {
    c.Font.Color = colors_->SelectionTextColor();
  }
  DoPaintText(node, c, paintInfo.Column, ttStatic);
  if (node->States.Has(vsDisabled) || !window_->Enabled()) c.Font.Color = colors_->DisabledColor();
  TRect r = paintInfo.ContentRect;
  if (paintInfo.Alignment == taRightJustify)
    r.Right -= TextMargin + paintInfo.NodeWidth;
  else
    r.Left += TextMargin + paintInfo.NodeWidth;
  c.DrawText(text, r, textOutFlags | DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE);
}

void TCustomBriselStringTree::DoPaintNode(TBriselPaintInfo& paintInfo) {
  // Both paint methods change the canvas font, so it is saved here and restored at the end.
  TBriselFont saved = paintInfo.Canvas->Font;
  const uint32_t textOutFlags = paintInfo.RightToLeft ? static_cast<uint32_t>(DT_RTLREADING) : 0u;
  std::string text = GetText(paintInfo.Node, paintInfo.Column);
  if (!text.empty()) PaintNormalText(paintInfo, textOutFlags, text);
  if (Alignment != taCenter && !paintInfo.Node->States.Has(vsMultiline) &&
      StringTreeOptions().StringOptions().Has(toShowStaticText)) {
    std::string st = GetStaticText(paintInfo.Node, paintInfo.Column);
    if (!st.empty()) PaintStaticText(paintInfo, textOutFlags, st);
  }
  paintInfo.Canvas->Font = saved;
}

// Returns 0 for a match and 1 otherwise, unless a handler is set, when the base class takes over.
// The cell's text must begin with the search text, case included: "Read" finds "Readme" but "read"
// does not. An empty search text matches every node.
int32_t TCustomBriselStringTree::DoIncrementalSearch(PBriselNode node, const std::string& text) {
  if (OnIncrementalSearch) return TBaseBriselTree::DoIncrementalSearch(node, text);
  TColumnIndex column = focusedColumn_ >= 0 ? focusedColumn_ : header_->MainColumn();
  std::string nodeText = GetText(node, column);
  return nodeText.compare(0, text.size(), text) == 0 ? 0 : 1;
}

std::string TCustomBriselStringTree::DoGetNodeHint(PBriselNode node, TColumnIndex column,
                                                   TBriselTooltipLineBreakStyle& style) {
  std::string text = TBaseBriselTree::DoGetNodeHint(node, column, style);
  if (OnGetHint) OnGetHint(this, node, column, style, text);
  return text;
}

std::string TCustomBriselStringTree::DoGetNodeTooltip(PBriselNode node, TColumnIndex column,
                                                      TBriselTooltipLineBreakStyle& style) {
  std::string text = TBaseBriselTree::DoGetNodeTooltip(node, column, style);
  // With a handler, the base class's text is its starting point, as for hints; without one, the
  // tooltip is the cell's own text.
  if (OnGetHint)
    OnGetHint(this, node, column, style, text);
  else
    text = GetText(node, column);
  return text;
}

void TBriselStringTree::DoNodeDblClick(const THitInfo& hitInfo) {
  // Double clicks beside the item or on its checkbox are dropped here and do not reach the base
  // class.
  if (hitInfo.HitNode && hitInfo.HitPositions.Has(hiOnItem) && !hitInfo.HitPositions.Has(hiOnItemCheckbox)) {
    TBaseBriselTree::DoNodeDblClick(hitInfo);
  }
}

// =============================================================================================
// Draw tree

int32_t TCustomBriselDrawTree::DoGetNodeWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas) {
  // The tree cannot know how wide the owner's drawing is, so without an answer from OnGetNodeWidth
  // a cell counts as two margins wide.
  int32_t width = 2 * TextMargin;
  if (OnGetNodeWidth) OnGetNodeWidth(this, canvas ? canvas : measureCanvas_.get(), node, column, width);
  return width;
}

TRect TCustomBriselDrawTree::DoGetCellContentMargin(PBriselNode node, TColumnIndex column) {
  TPoint margin;
  if (OnGetCellContentMargin) OnGetCellContentMargin(this, measureCanvas_.get(), node, column, margin);
  // One point serves opposite sides: X for left and right, Y for top and bottom, so (3, 2) gives
  // 3, 2, 3, 2.
  return {margin.X, margin.Y, margin.X, margin.Y};
}

void TCustomBriselDrawTree::DoPaintNode(TBriselPaintInfo& paintInfo) {
  // Nothing is drawn by default; without a handler the cell's content stays blank.
  if (OnDrawNode) OnDrawNode(this, paintInfo);
}
