// The tree control's painting: rows through a one-row buffer, cells, lines, buttons, check boxes.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Painting

void TBaseBriselTree::WMPaint(TBriselCanvas& canvas, const TRect& update) {
  // Sets the renderer's scale and theme anew on each paint, then paints the header strip and gives
  // PaintTree the rest in one or two parts. An empty update returns before any of that.
  if (update.IsEmpty()) return;
  scale_ = std::max(1.0, canvas.DeviceRatio());
  renderer_->SetScale(scale_);
  renderer_->ThemeMode = TTreeRenderer::IsDarkTheme() ? tmDark : tmLight;
  TRect r = update;
  const int32_t headerH = HeaderHeight();
  if (headerH > 0 && r.Top < headerH) {
    // The header is painted first and cut off the update rectangle, so the rows below start at
    // headerH at the earliest. An update that covers only the header ends at the next emptiness
    // test.
    PaintHeaderStrip(canvas, r);
    r.Top = headerH;
  }
  if (r.IsEmpty()) return;
  const TBriselInternalPaintOptions options{poBackground, poDrawFocusRect, poDrawSelection, poDrawDropMark,
                                            poGridLines};
  // Rows: without fixed columns one window onto the tree; with them the fixed strip first, without
  // horizontal scrolling, then the scrolling part right of it.
  auto paintPart = [&](TRect part, int32_t horizontalOffset) {
    if (part.IsEmpty()) return;
    // Target stays in client coordinates while window becomes tree coordinates. offsetY_ is zero
    // or negative when scrolled: with a header of 20 and offsetY_ of -100, a part starting at
    // client y 20 becomes window top 0 and then 100.
    TPoint target{part.Left, part.Top};
    TRect window = part;
    window.Offset(0, -headerH);
    window.Top = std::max(window.Top, 0);
    window.Offset(horizontalOffset, -offsetY_);
    PaintTree(canvas, window, target, options);
  };
  // Right-to-left columns narrower than the client keep to its right edge.
  const int32_t rtl = ColumnsRTLOffset();
  const int32_t fixed = header_->UseColumns() ? header_->Columns().GetVisibleFixedWidth() : 0;
  if (fixed == 0) {
    paintPart(r, effectiveOffsetX_ - rtl);
    return;
  }
  // The split lies at fixed + rtl. If the update lies wholly on one side of it, the other part
  // comes out empty and paintPart drops it. Only the second part gets effectiveOffsetX_, which is
  // what holds the fixed columns in place.
  paintPart({r.Left, r.Top, std::min(r.Right, fixed + rtl), r.Bottom}, -rtl);
  paintPart({std::max(r.Left, fixed + rtl), r.Top, r.Right, r.Bottom}, effectiveOffsetX_ - rtl);
}

void TBaseBriselTree::PaintHeaderStrip(TBriselCanvas& canvas, const TRect& update) {
  TRect r{update.Left, 0, update.Right, HeaderHeight()};
  header_->Columns().PaintHeader(canvas, r, effectiveOffsetX_, ColumnsRTLOffset());
}

// Paints the whole client area, header included, onto any canvas by running the normal paint path
// with a full-size update rectangle.
void TBaseBriselTree::PaintTo(TBriselCanvas& target) {
  const int32_t w = window_->ClientWidth(), h = window_->ClientHeight();
  WMPaint(target, {0, 0, w, h});
}

// Gives the position of a top-level node among the visible top-level nodes, for the alternating
// row colours. The map is rebuilt in one pass when bandIndexStale_ is set, which InvalidateCache
// does; a null, nested or hidden node yields 0.
uint32_t TBaseBriselTree::RowBandIndex(PBriselNode node) {
  if (!node || node->Parent != root_) return 0;
  if (bandIndexStale_) {
    bandIndex_.clear();
    uint32_t band = 0;
    for (PBriselNode n = root_->FirstChild; n; n = n->NextSibling) {
      // Initialized before the visibility test, so that the numbering rests on the node's settled
      // state.
      if (!n->States.Has(vsInitialized)) InitNode(n);
      if (IsEffectivelyVisible(n)) bandIndex_[n] = band++;
    }
    bandIndexStale_ = false;
  }
  auto it = bandIndex_.find(node);
  return it == bandIndex_.end() ? 0 : it->second;
}

// Fills the row's background in the buffer before its cells are painted. The colour comes from the
// control, the row band or the OnBeforeItemErase handler, and a full-row selection is laid over it
// here.
void TBaseBriselTree::EraseRow(TBriselPaintInfo& paintInfo, TRect itemRect) {
  TBriselCanvas& canvas = *paintInfo.Canvas;
  TColor color = Color;
  TItemEraseAction action = eaDefault;
  PBriselNode band = paintInfo.Node;
  while (band && band->Parent != root_) band = band->Parent;
  if (OnBeforeItemErase) OnBeforeItemErase(this, &canvas, paintInfo.Node, itemRect, color, action);
  // Banding applies only while the colour still equals Color after the event, so a colour chosen
  // by the handler wins. The band belongs to the top-level ancestor found above, so a whole
  // subtree shares one colour.
  if (band && color == Color) {
    uint32_t b = RowBandIndex(band);
    TColor odd = colors_->OddRowColor(), even = colors_->EvenRowColor();
    // The index counts from zero, so the first visible top-level row has index 0 and takes the odd
    // colour, the second has index 1 and takes the even one. clNone leaves the control's colour.
    if (b % 2 == 0 && odd != clNone)
      color = odd;
    else if (b % 2 == 1 && even != clNone)
      color = even;
  }
  if (action != eaNone) canvas.FillRectColor(itemRect, color);
  const TBriselPaintOptions paint = options_->PaintOptions();
  // Only eaDefault gets the selection; a handler that picks another action gets at most the plain
  // fill. Blended selection is left to PaintCellBackground, since blending here as well would tint
  // the row twice.
  if (action == eaDefault && paintInfo.PaintOptions.Has(poDrawSelection) &&
      options_->SelectionOptions().Has(toFullRowSelect) && paintInfo.Node->States.Has(vsSelected) &&
      !paint.Has(toUseBlendedSelection)) {
    TRect r = itemRect;
    // Keeps the lowest pixel line of the row free for the horizontal grid line.
    if (paint.Has(toShowHorzGridLines)) --r.Bottom;
    bool focused = Focused() || paint.Has(toPopupMode);
    canvas.BrushColor = focused ? colors_->FocusedSelectionColor() : colors_->UnfocusedSelectionColor();
    canvas.PenColor = focused ? colors_->FocusedSelectionBorderColor() : colors_->UnfocusedSelectionBorderColor();
    canvas.RoundRect(r, static_cast<int32_t>(SelectionCurveRadius));
  }
  if (OnAfterItemErase) OnAfterItemErase(this, &canvas, paintInfo.Node, itemRect);
}

// Computes vAlign, the y within the row on which images and line arms are centred, and
// vButtonAlign, the top of the expand button. PaintTree uses both for every cell of the row.
void TBaseBriselTree::GetNodeVerticalAlignment(bool hasNormalImage, bool hasStateImage, PBriselNode node,
                                               int32_t& vAlign, int32_t& vButtonAlign) {
  const int32_t b = static_cast<int32_t>(GetButtonSize());
  const int32_t h = static_cast<int32_t>(NodeHeight(node));
  switch (NodeAlignment) {
    case naFromBottom:
      // In the two fixed modes Align is a distance in pixels from the bottom or top edge; in the
      // default mode below it is a percentage.
      vAlign = h - node->Align;
      break;
    case naFromTop:
      vAlign = node->Align;
      break;
    default:
      if (hasNormalImage || hasStateImage) {
        // The percentage shares out the space the image leaves free, and half the image height
        // then leads to its centre. A row of 20 with an image of 16 and Align 50 gives 2 + 8 = 10;
        // a normal image takes precedence over a state image as the measure.
        const int32_t i = hasNormalImage ? GetNodeImageSize().cy : GetStateImageSize().cy;
        vAlign = MulDiv(h - i, node->Align, 100) + i / 2;
      } else if (options_->PaintOptions().Has(toShowButtons))
        vAlign = MulDiv(h - b, node->Align, 100) + b / 2;
      else
        vAlign = MulDiv(h, node->Align, 100);
      break;
  }
  // Goes from the centre line to the button's top edge, one pixel higher for odd sizes: a centre
  // of 10 and a button of 9 give 10 - 4 - 1 = 5.
  vButtonAlign = vAlign - b / 2 - (b % 2);
}

// Fills lineImage with one line piece per indentation level, outermost first, and returns the
// number of selected ancestors. The vector's size also serves PaintTree as the row's indentation
// depth, so it is set even when no lines are drawn.
int32_t TBaseBriselTree::DetermineLineImageAndSelectLevel(PBriselNode node, std::vector<TBriselLineType>& lineImage) {
  const TBriselPaintOptions paint = options_->PaintOptions();
  // Top-level nodes have level 0 and get an indentation step only with toShowRoot. A node of level
  // 2 thus has 3 entries with it and 2 without.
  int32_t levels = static_cast<int32_t>(GetNodeLevel(node)) + (paint.Has(toShowRoot) ? 1 : 0);
  int32_t selectLevel = 0;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (p->States.Has(vsSelected)) ++selectLevel;
  }
  lineImage.assign(static_cast<size_t>(std::max(levels, 0)), ltNone);
  // With no levels there is no entry to write, and x below would start at -1.
  if (!paint.Has(toShowTreeLines) || levels == 0) return selectLevel;
  // Hidden siblings must not count, or a line would run on towards a row that is never painted.
  auto hasVisibleNext = [&](PBriselNode n) {
    for (PBriselNode s = n->NextSibling; s; s = s->NextSibling) {
      if (IsEffectivelyVisible(s)) return true;
    }
    return false;
  };
  auto hasVisiblePrev = [&](PBriselNode n) {
    for (PBriselNode s = n->PrevSibling; s; s = s->PrevSibling) {
      if (IsEffectivelyVisible(s)) return true;
    }
    return false;
  };
  int32_t x = levels - 1;
  PBriselNode run = node;
  if (paint.Has(toChildrenAbove)) {
    // Children are drawn above their parent: lines run down towards the parent.
    const bool top = node->Parent == root_;
    if (hasVisiblePrev(node))
      lineImage[static_cast<size_t>(x)] = top && !hasVisibleNext(node) ? ltTopRight : ltTopDownRight;
    else
      lineImage[static_cast<size_t>(x)] = top && !hasVisibleNext(node) ? ltRight : ltBottomRight;
    // Every outer level gets only a through line or nothing, depending on whether that ancestor
    // has a visible sibling above it. The test on x stops the walk when the top level has no entry
    // of its own.
    for (run = node->Parent, --x; run != root_ && x >= 0; run = run->Parent, --x) {
      lineImage[static_cast<size_t>(x)] = hasVisiblePrev(run) ? ltTopDown : ltNone;
    }
    return selectLevel;
  }
  if (node->Parent != root_) {
    // The node's own level carries the horizontal arm; its vertical line ends at the arm when no
    // visible sibling follows.
    lineImage[static_cast<size_t>(x)] = hasVisibleNext(node) ? ltTopDownRight : ltTopRight;
    run = node->Parent;
    --x;
    // Stops at the top-level ancestor and leaves it in run, because entry 0 is decided by the
    // root-line block below, which uses run.
    while (run->Parent != root_ && x >= 0) {
      lineImage[static_cast<size_t>(x)] = hasVisibleNext(run) ? ltTopDown : ltNone;
      run = run->Parent;
      --x;
    }
  }
  if (paint.Has(toShowRoot) && paint.Has(toShowRootTreeLines)) {
    if (node->Parent == root_) {
      bool first = !hasVisiblePrev(node), last = !hasVisibleNext(node);
      // A lone top-level node gets only the arm, the first one a line going down, the last one a
      // line coming from above, and those between a line through the row.
      lineImage[0] = first && last ? ltRight : first ? ltBottomRight : last ? ltTopRight : ltTopDownRight;
    } else {
      lineImage[0] = hasVisibleNext(run) ? ltTopDown : ltNone;
    }
  }
  return selectLevel;
}

// Draws one level's line piece in a strip indent_ wide that starts at x. The vertical line lies in
// the middle of the strip and the arm leaves it at y + vAlign.
void TBaseBriselTree::DrawLineImage(TBriselPaintInfo& paintInfo, int32_t x, int32_t y, int32_t h, int32_t vAlign,
                                    TBriselLineType style, bool reverse) {
  TBriselCanvas& c = *paintInfo.Canvas;
  const int32_t half = RoundHalfEven(indent_ / 2.0);
  // Right to left the horizontal arm points left (to X) and the left-hand lines sit at X + Indent.
  const int32_t end = reverse ? x : x + indent_;
  const int32_t edge = reverse ? x + indent_ : x;
  auto hline = [&](int32_t a, int32_t b, int32_t yy) { c.DottedHLine(std::min(a, b), std::max(a, b), yy); };
  switch (style) {
    case ltBottomRight:
      c.DottedVLine(y + vAlign, y + h, x + half);
      hline(x + half, end, y + vAlign);
      break;
    case ltTopDown:
      c.DottedVLine(y, y + h, x + half);
      break;
    case ltTopDownRight:
      c.DottedVLine(y, y + h, x + half);
      hline(x + half, end, y + vAlign);
      break;
    case ltRight:
      hline(x + half, end, y + vAlign);
      break;
    case ltTopRight:
      c.DottedVLine(y, y + vAlign, x + half);
      hline(x + half, end, y + vAlign);
      break;
    case ltLeft:
      c.DottedVLine(y, y + h, edge);
      break;
    case ltLeftBottom:
      c.DottedVLine(y, y + h, edge);
      // The closing line lies at y + h. PaintTreeLines passes the cell height less one in band
      // mode, so the line still falls inside the cell.
      hline(x, x + indent_, y + h);
      break;
    default:
      break;
  }
}

// Walks the levels from the outermost inwards and draws one piece for each. Right to left it
// starts one indent inside the right edge and steps to the left.
void TBaseBriselTree::PaintTreeLines(TBriselPaintInfo& paintInfo, int32_t vAlignment, int32_t indentSize,
                                     const std::vector<TBriselLineType>& lineImage) {
  TBriselCanvas& c = *paintInfo.Canvas;
  const bool rtl = paintInfo.RightToLeft;
  int32_t x = rtl ? paintInfo.CellRect.Right - indent_ : paintInfo.CellRect.Left;
  const int32_t step = rtl ? -indent_ : indent_;
  if (LineMode == lmBands) {
    if (!paintInfo.PaintOptions.Has(poGridLines)) return;
    // Bands: every level is a strip closed on its left; the innermost open levels close at the
    // bottom of a row that has no visible children below it.
    PBriselNode node = paintInfo.Node;
    const bool open = node->States.Has(vsExpanded) && node->ChildCount > 0 && !node->States.Has(vsAllChildrenHidden);
    // Bounds the loops by both the vector and the caller's indent, so a negative or larger
    // indentSize cannot index past lineImage.
    const size_t n = std::min(lineImage.size(), static_cast<size_t>(std::max(indentSize, 0)));
    std::vector<TBriselLineType> band(n, ltLeft);
    if (!open) {
      // Runs from the innermost level outwards because an outer level may copy the result of the
      // level inside it. With the pieces ltTopDown, ltTopRight the inner strip closes and the
      // outer one copies that, since the row ends both; with ltTopDown, ltTopDownRight the outer
      // strip stays open for the next child.
      for (size_t k = n; k-- > 0;) {
        switch (lineImage[k]) {
          case ltNone:
          case ltTopDown:
            if (k + 1 < n && (lineImage[k + 1] == ltNone || lineImage[k + 1] == ltTopRight))
              band[k] = band[k + 1];
            else
              band[k] = ltLeft;
            break;
          case ltBottomRight:
          case ltTopDownRight:
          case ltRight:
          case ltTopRight:
            band[k] = ltLeftBottom;
            break;
          default:
            band[k] = ltLeft;
            break;
        }
      }
    }
    c.BrushColor = colors_->GridLineColor();
    for (size_t k = 0; k < n; ++k, x += step) {
      DrawLineImage(paintInfo, x, paintInfo.CellRect.Top, paintInfo.CellRect.Height() - 1, vAlignment - 1, band[k],
                    rtl);
    }
    return;
  }
  c.BrushColor = colors_->TreeLineColor();
  // The event reports the level of the node the line belongs to: index 0 stands for level 0 when
  // top-level nodes have an indentation step, otherwise for level 1.
  const int32_t levelBase = options_->PaintOptions().Has(toShowRoot) ? 0 : 1;
  for (int32_t i = 0; i < indentSize && i < static_cast<int32_t>(lineImage.size()); ++i, x += step) {
    int32_t posX = x;
    // The handler receives posX, a copy, so moving one piece does not shift the levels after it.
    if (OnBeforeDrawTreeLine) OnBeforeDrawTreeLine(this, paintInfo.Node, i + levelBase, posX);
    DrawLineImage(paintInfo, posX, paintInfo.CellRect.Top, paintInfo.CellRect.Height(), vAlignment - 1,
                  lineImage[static_cast<size_t>(i)], rtl);
  }
}

void TBaseBriselTree::PaintNodeButton(TBriselCanvas& canvas, PBriselNode node, const TRect& r, int32_t buttonX,
                                      int32_t buttonY, bool rightToLeft) {
  const int32_t s = static_cast<int32_t>(GetButtonSize());
  // Right to left the button keeps the same distance from the right edge: with an edge of 200,
  // buttonX 5 and size 9 it covers 186 to 195.
  const int32_t left = rightToLeft ? r.Right - buttonX - s : r.Left + buttonX;
  TRect b{left, r.Top + buttonY, left + s, r.Top + buttonY + s};
  // hotNode_ alone is not enough: the button lights up only while hotButton_ is set too.
  bool hot = options_->PaintOptions().Has(toHotTrack) && node == hotNode_ && hotButton_;
  renderer_->DrawExpandButton(canvas, b, node->States.Has(vsExpanded), hot);
}

// Paints the column colour, then the selection or drop highlight, then the focus rectangle, in
// that order so that each lies over the one before. Tree lines, button and images follow later
// from PaintTree.
void TBaseBriselTree::PaintCellBackground(TBriselPaintInfo& paintInfo, int32_t windowOrgX, int32_t maxWidth) {
  (void)windowOrgX;
  (void)maxWidth;
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  const TBriselPaintOptions paint = options_->PaintOptions();
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  // PaintTree removes poBackground for cells that must show what EraseRow painted, namely columns
  // with the parent's colour and selected full rows.
  if (paintInfo.PaintOptions.Has(poBackground) && header_->Columns().IsValidColumn(paintInfo.Column)) {
    c.FillRectColor(paintInfo.CellRect, header_->Columns()[paintInfo.Column]->Color());
  }
  if (OnBeforeCellPaint)
    OnBeforeCellPaint(this, &c, node, paintInfo.Column, cpmPaint, paintInfo.CellRect, paintInfo.ContentRect);
  TRect r = paintInfo.ContentRect;
  // Without grid extensions the highlight hugs the label. For content from 40 to 200 and a label
  // of 60 this gives 140 to 200 right-justified, 90 to 150 centred and 40 to 100 left-justified; a
  // label wider than the content keeps the content's bounds.
  if (!options_->MiscOptions().Has(toGridExtensions)) {
    int32_t w = paintInfo.NodeWidth;
    if (paintInfo.Alignment == taRightJustify)
      r.Left = std::max(r.Left, r.Right - w);
    else if (paintInfo.Alignment == taCenter) {
      if (w < r.Width()) {
        r.Left = (r.Left + r.Right - w) / 2;
        r.Right = r.Left + w;
      }
    } else
      r.Right = std::min(r.Right, r.Left + w);
  }
  const bool isFocusedColumn = paintInfo.Column == focusedColumn_ || !header_->UseColumns();
  const bool focused = Focused() || paint.Has(toPopupMode);
  if ((isFocusedColumn || sel.Has(toFullRowSelect)) && paintInfo.PaintOptions.Has(poDrawSelection)) {
    bool draw = false;
    TColor brush = 0, pen = 0;
    // Being the drop target outranks being selected. In the above and below modes an unselected
    // target gets no fill here; DoPaintDropMark shows the place instead.
    if (node == dropTargetNode_ && (lastDropMode_ == dmOnNode || node->States.Has(vsSelected))) {
      brush = colors_->DropTargetColor();
      pen = colors_->DropTargetBorderColor();
      draw = true;
    } else if (node->States.Has(vsSelected)) {
      brush = focused ? colors_->FocusedSelectionColor() : colors_->UnfocusedSelectionColor();
      pen = focused ? colors_->FocusedSelectionBorderColor() : colors_->UnfocusedSelectionBorderColor();
      draw = true;
    }
    // Widens r to the whole cell; the focus rectangle below uses the same r.
    if (options_->MiscOptions().Has(toGridExtensions) || sel.Has(toFullRowSelect)) r = paintInfo.CellRect;
    if (draw && !r.IsEmpty()) {
      if (paint.Has(toUseBlendedSelection)) {
        c.BlendRect(r, brush, SelectionBlendFactor);
      } else {
        c.BrushColor = brush;
        c.PenColor = pen;
        c.RoundRect(r, static_cast<int32_t>(SelectionCurveRadius));
      }
    }
  }
  // Full-row selection does not spread the focus rectangle: the last condition keeps it to the
  // focused column, or to the single cell when there are no columns.
  if ((isFocusedColumn || sel.Has(toFullRowSelect)) && paintInfo.PaintOptions.Has(poDrawFocusRect) && focused &&
      node == focusedNode_ && (paintInfo.Column == focusedColumn_ || !header_->UseColumns())) {
    TRect fr = options_->MiscOptions().Has(toGridExtensions) ? paintInfo.CellRect : r;
    c.DrawFocusRect(fr);
  }
}

// Leaves the cell's rectangle untouched and only reports the visible column that follows.
void TBaseBriselTree::AdjustPaintCellRect(TBriselPaintInfo& paintInfo, TColumnIndex& nextNonEmpty) {
  nextNonEmpty = header_->Columns().GetNextVisibleColumn(paintInfo.Column);
}

// Does nothing at this level. PaintTree calls it for each cell after the background, lines and
// images, and before OnAfterCellPaint.
void TBaseBriselTree::DoPaintNode(TBriselPaintInfo&) {}

void TBaseBriselTree::DoPaintDropMark(TBriselCanvas& canvas, PBriselNode, const TRect& r) {
  // Only the two insertion modes have a mark; a drop onto the node is shown by the highlight in
  // PaintCellBackground.
  if (lastDropMode_ == dmAbove || lastDropMode_ == dmBelow) {
    renderer_->DrawNodeDropMark(canvas, r, lastDropMode_ == dmAbove, colors_->DropMarkColor());
  }
}

void TBaseBriselTree::PaintSelectionRectangle(TBriselCanvas& target, int32_t windowOrgX, const TRect& selectionRect,
                                              const TRect& targetRect) {
  // The rectangle may have been dragged up or to the left, so its corners are put in order before
  // it is intersected.
  TRect r = OrderRect(selectionRect);
  r.Offset(-windowOrgX, 0);
  TRect clipped;
  if (!IntersectRect(clipped, r, targetRect)) return;
  if (DrawSelectionMode == smBlendedRectangle) {
    target.BlendRect(clipped, colors_->SelectionRectangleBlendColor(), SelectionBlendFactor);
    target.PenColor = colors_->SelectionRectangleBorderColor();
    // Frames the full rectangle, not the clipped one. PaintTree calls this once per row, and
    // framing the clipped piece would draw a border line between every two rows.
    target.FrameRect(r);
  } else {
    target.DrawFocusRect(r);
  }
}

// Measures how far the rows now in view reach to the right, label and extra width included. It
// starts at the row at the top of the client area, so the result changes with vertical scrolling.
int32_t TBaseBriselTree::GetMaxRightExtend() {
  int32_t top;
  PBriselNode node = GetNodeAt(0, 0, true, top);
  const TBriselPaintOptions paint = options_->PaintOptions();
  int32_t result = 0, height = 0;
  const int32_t ch = ClientHeight();
  while (node && height <= ch) {
    if (!node->States.Has(vsInitialized)) InitNode(node);
    // The indentation alone: level 2 with toShowRoot and an indent of 18 gives 54. The widths of
    // images and check box, each with a gap of 2 as in PaintTree, are added next.
    int32_t x = indent_ * (static_cast<int32_t>(GetNodeLevel(node)) + (paint.Has(toShowRoot) ? 1 : 0));
    if (stateImages_) x += GetStateImageSize().cx + 2;
    if (images_) x += GetNodeImageSize().cx + 2;
    if (options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) x += CheckImageWidth() + 2;
    result = std::max(result, x + DoGetNodeWidth(node, NoColumn) + DoGetNodeExtraWidth(node, NoColumn));
    height += static_cast<int32_t>(NodeHeight(node));
    node = GetNextVisible(node);
  }
  return result + Margin;
}

// Paints the part of the tree given by window, in tree coordinates, at targetPoint on the target.
// Each row is composed in rowBuffer_ and copied over, then the space below the last row is filled.
void TBaseBriselTree::PaintTree(TBriselCanvas& target, TRect window, TPoint targetPoint,
                                TBriselInternalPaintOptions paintOptions) {
  // A nested call, for instance from a paint event, returns here before the flag is touched;
  // otherwise its end would clear tsPainting while the outer paint still runs.
  if (TreeStates().Has(tsPainting) || window.IsEmpty()) return;
  DoStateChange({tsPainting});
  // Clears the flag on every way out, also when an event handler throws.
  struct TLeave {
    TBaseBriselTree* t;
    ~TLeave() { t->DoStateChange({}, {tsPainting}); }
  } leave{this};
  if (OnBeforePaint) OnBeforePaint(this, &target);
  const TBriselPaintOptions paint = options_->PaintOptions();
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  TBriselCanvas& buffer = *rowBuffer_;
  // The buffer only grows here, so it can be wider than the window; the copy at the end of each
  // row therefore names its width explicitly.
  if (buffer.Width() < window.Width()) buffer.SetSize(window.Width(), std::max(buffer.Height(), 1));
  TBriselTreeStates s = TreeStates();
  const bool drawBand = (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) && !newSelRect_.IsEmpty();
  const int32_t contentWidth = std::max(rangeX_, ClientWidth());
  // The options are a local copy, so hiding the selection or the focus rectangle affects this call
  // alone.
  if (paint.Has(toAlwaysHideSelection) || (paint.Has(toHideSelection) && !Focused()))
    paintOptions.Exclude(poDrawSelection);
  if (paint.Has(toHideFocusRect)) paintOptions.Exclude(poDrawFocusRect);
  const bool useColumns = header_->UseColumns();
  const TColumnIndex main = header_->MainColumn();
  TBriselTreeColumns& cols = header_->Columns();
  int32_t nodeTop;
  PBriselNode node = GetNodeAt(0, window.Top, false, nodeTop);
  // The first row may begin above the window. With window.Top 105 and rows of 20, nodeTop is 100
  // and targetY starts 5 above targetPoint.Y.
  int32_t targetY = targetPoint.Y + (nodeTop - window.Top);
  int32_t y = nodeTop;
  std::vector<TBriselLineType> lineImage;
  TBriselPaintInfo info;
  info.Canvas = &buffer;
  while (node && y < window.Bottom) {
    if (!node->States.Has(vsInitialized)) InitNode(node);
    int32_t selectLevel = DetermineLineImageAndSelectLevel(node, lineImage);
    // Together with the selected ancestors counted by DetermineLineImageAndSelectLevel this tells
    // whether poSelectedOnly includes the row.
    if (node->States.Has(vsSelected) && !paint.Has(toChildrenAbove)) ++selectLevel;
    const int32_t indentSize = static_cast<int32_t>(lineImage.size());
    // Centres the button in its indentation step: an indent of 19 and a button of 9 give 5 + 1 =
    // 6. Without toFixedIndent the full steps before it are added, so at two levels it is 25.
    int32_t buttonX = RoundHalfEven((indent_ - static_cast<int32_t>(GetButtonSize())) * 0.5) + 1;
    if (!paint.Has(toFixedIndent)) buttonX += indent_ * (indentSize - 1);
    if (paintOptions.Has(poSelectedOnly) && selectLevel == 0) {
      // A skipped row still takes up its height in both counters, so the rows after it keep their
      // places.
      y += static_cast<int32_t>(NodeHeight(node));
      targetY += static_cast<int32_t>(NodeHeight(node));
      node = GetNextVisible(node, true);
      continue;
    }
    // Comes before rowH is read, so the buffer, the cells and the advance to the next row all work
    // with the same height.
    MeasureItemHeight(&buffer, node);
    const int32_t rowH = static_cast<int32_t>(NodeHeight(node));
    if (buffer.Height() < rowH) buffer.SetSize(std::max(buffer.Width(), window.Width()), rowH);
    // The row is drawn on the device pixels it will cover on the target.
    buffer.MatchDevice(target, {targetPoint.X, targetY});
    // From here on the buffer is addressed with tree coordinates across and row coordinates down,
    // which lets cells use their column's Left() directly.
    buffer.SetWindowOrg(window.Left, 0);
    // Carries the parity of the row's position into the brush, so dotted lines keep their rhythm
    // from row to row even when row heights are odd.
    buffer.SetBrushOrigin(window.Left % 2, y % 2);
    int32_t vAlign, buttonY;
    GetNodeVerticalAlignment(images_ && HasImage(node, ikNormal, main), stateImages_ && HasImage(node, ikState, main),
                             node, vAlign, buttonY);
    info.Node = node;
    info.PaintOptions = paintOptions;
    TRect itemRect{window.Left, 0, window.Right, rowH};
    bool customDraw = false;
    // A handler that sets customDraw takes over the erasing and all cells; the selection band and
    // the copy to the target still follow.
    if (OnBeforeItemPaint) OnBeforeItemPaint(this, &buffer, node, itemRect, customDraw);
    if (!customDraw) EraseRow(info, itemRect);
    // Cells.
    auto paintCell = [&](TColumnIndex column, TRect cellRect, TAlignment alignment) {
      const bool rtl = CellRightToLeft(column);
      info.Column = column;
      info.RightToLeft = rtl;
      info.Alignment = rtl ? Mirrored(alignment) : alignment;
      info.PaintOptions = paintOptions;
      // The test for columns comes first because column is NoColumn without them and must not be
      // used as an index.
      if (!useColumns || cols[column]->Options().Has(coParentColor) ||
          (node->States.Has(vsSelected) && sel.Has(toFullRowSelect) && paintOptions.Has(poDrawSelection))) {
        info.PaintOptions.Exclude(poBackground);
      }
      info.CellRect = cellRect;
      info.ContentRect = cellRect;
      if (rtl)
        info.ContentRect.Right -= Margin;
      else
        info.ContentRect.Left += Margin;
      info.NodeWidth = DoGetNodeWidth(node, column, &buffer);
      // info is reused for every cell of every row, so the slots are cleared, or a cell could show
      // the check box or images of the one before it.
      for (auto& ii : info.ImageInfo) ii = {};
      const bool isMain = column == main || !useColumns;
      if (isMain && options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) {
        int32_t w = CheckImageWidth();
        info.ImageInfo[iiCheck].Index = GetCheckImage(node, ctNone, csUncheckedNormal, true);
        info.ImageInfo[iiCheck].XPos = rtl ? info.ContentRect.Right - w : info.ContentRect.Left;
        info.ImageInfo[iiCheck].YPos = cellRect.Top + vAlign - w / 2;
        if (rtl)
          info.ContentRect.Right -= w + 2;
        else
          info.ContentRect.Left += w + 2;
      }
      // State image, then normal image, each at the start of what is left of the content.
      auto placeImage = [&](TBriselImageInfoIndex slot, TBriselImageKind kind, TBriselImageList* list, TSize size) {
        GetImageIndex(info, kind, slot, list);
        // A cell without this image takes no space for it, so the content moves up into its place.
        if (info.ImageInfo[slot].Index < 0) return;
        info.ImageInfo[slot].XPos = rtl ? info.ContentRect.Right - size.cx : info.ContentRect.Left;
        info.ImageInfo[slot].YPos = cellRect.Top + vAlign - size.cy / 2;
        if (rtl)
          info.ContentRect.Right -= size.cx + 2;
        else
          info.ContentRect.Left += size.cx + 2;
      };
      if (stateImages_) placeImage(iiState, ikState, stateImages_, GetStateImageSize());
      if (images_)
        placeImage(iiNormal, node->States.Has(vsSelected) ? ikSelected : ikNormal, images_, GetNodeImageSize());
      if (isMain) {
        // Check box and images were placed as if there were no indentation and are moved together
        // here. With a margin of 4, a check box of 16 and two levels of 18, the check box goes
        // from 4 to 40 and the content start from 22 to 58.
        int32_t shift = indent_ * (paint.Has(toFixedIndent) ? 1 : indentSize);
        if (rtl) {
          info.ContentRect.Right -= shift;
          shift = -shift;
        } else {
          info.ContentRect.Left += shift;
        }
        info.ImageInfo[iiCheck].XPos += shift;
        info.ImageInfo[iiState].XPos += shift;
        info.ImageInfo[iiNormal].XPos += shift;
      }
      if (useColumns) buffer.SetClipRect(cellRect);
      if (paintOptions.Has(poGridLines) && paint.Has(toShowHorzGridLines)) {
        buffer.BrushColor = colors_->GridLineColor();
        int32_t left = cellRect.Left;
        // In band mode the indentation area is left out, because PaintTreeLines closes the strips
        // there itself.
        if (isMain && LineMode == lmBands) left += indent_ * indentSize;
        buffer.DottedHLine(left, cellRect.Right, cellRect.Bottom - 1);
        // The line is drawn before the background, so the cell is shrunk by a pixel to keep the
        // fill and the selection from covering it. The vertical line below is handled in the same
        // way.
        --info.CellRect.Bottom;
        --info.ContentRect.Bottom;
      }
      if (useColumns && paintOptions.Has(poGridLines) && paint.Has(toShowVertGridLines)) {
        // The last visible column gets no line on its right while the columns resize themselves
        // automatically.
        bool lastAuto = header_->Options().Has(hoAutoResize) && column == cols.GetLastVisibleColumn();
        if (!lastAuto) {
          buffer.BrushColor = colors_->GridLineColor();
          buffer.DottedVLine(cellRect.Top, cellRect.Bottom, cellRect.Right - 1);
          --info.CellRect.Right;
          --info.ContentRect.Right;
        }
      }
      PaintCellBackground(info, window.Left, contentWidth);
      if (isMain) {
        if (paint.Has(toShowTreeLines)) PaintTreeLines(info, vAlign, indentSize, lineImage);
        // With toAutoHideButtons a node whose children are all hidden loses its button. A depth of
        // zero leaves no indentation step to put a button in, hence the last condition.
        bool hasVisibleChild = node->States.Has(vsHasChildren) && !node->States.Has(vsAllChildrenHidden);
        if (paint.Has(toShowButtons) && node->States.Has(vsHasChildren) &&
            (hasVisibleChild || !options_->AutoOptions().Has(toAutoHideButtons)) && indentSize > 0) {
          PaintNodeButton(buffer, node, cellRect, buttonX, buttonY, rtl);
        }
        if (info.ImageInfo[iiCheck].Index >= 0)
          PaintCheckImage(buffer, info.ImageInfo[iiCheck], node->States.Has(vsSelected));
      }
      if (info.ImageInfo[iiState].Index >= 0) PaintImage(info, iiState, false);
      if (info.ImageInfo[iiNormal].Index >= 0) PaintImage(info, iiNormal, true);
      DoPaintNode(info);
      if (OnAfterCellPaint) OnAfterCellPaint(this, &buffer, node, column, cellRect);
      // The clip stays on through the cell's event and is lifted only now, so the next cell and
      // the row's events are not confined to this one.
      if (useColumns) buffer.ResetClip();
    };
    if (customDraw) {
    } else if (!useColumns) {
      paintCell(NoColumn, {0, 0, contentWidth, rowH}, Alignment);
    } else {
      for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c)) {
        TBriselTreeColumn* col = cols[c];
        TRect cell{col->Left(), 0, col->Left() + col->Width(), rowH};
        // Visible columns come from left to right, so the first one past the window ends the loop,
        // while those left of it are merely skipped.
        if (cell.Left >= window.Right) break;
        if (cell.Right <= window.Left) continue;
        if (paintOptions.Has(poMainOnly) && c != main) continue;
        paintCell(c, cell, col->Alignment());
      }
    }
    // A custom-drawn row gets neither the after-paint event nor the drop mark.
    if (!customDraw && OnAfterItemPaint) OnAfterItemPaint(this, &buffer, node, itemRect);
    if (!customDraw && node == dropTargetNode_ && paint.Has(toShowDropmark) && paintOptions.Has(poDrawDropMark)) {
      DoPaintDropMark(buffer, node, itemRect);
    }
    if (drawBand) {
      TRect band = OrderRect(newSelRect_);
      // Turns the band from tree to row coordinates, so each row draws just its own slice of it.
      band.Offset(0, -y);
      PaintSelectionRectangle(buffer, 0, band, itemRect);
    }
    // The copy below addresses the buffer from its own left edge, so the horizontal origin must be
    // reset first.
    buffer.SetWindowOrg(0, 0);
    // A row cut by the window's top edge (the list scrolled by less than a row) gives only its
    // lower part: its upper part would land on whatever is above the window, such as the header.
    const int32_t cut = std::clamp(targetPoint.Y - targetY, 0, rowH);
    target.CopyFrom(buffer, {0, cut, window.Width(), rowH}, {targetPoint.X, targetY + cut});
    y += rowH;
    targetY += rowH;
    node = GetNextVisible(node, true);
  }
  // Below the last row.
  if (y < window.Bottom) {
    int32_t h = window.Bottom - y;
    TRect area{targetPoint.X, targetY, targetPoint.X + window.Width(), targetY + h};
    bool handled = false;
    // A handler that sets handled replaces the whole fill, column colours and vertical lines
    // included; the selection band is still drawn over it.
    if (OnPaintBackground) OnPaintBackground(this, &target, area, handled);
    if (handled) {
    } else if (!useColumns) {
      target.FillRectColor(area, Color);
    } else {
      // The control's colour goes first and the columns over it, so the space beside the last
      // column is covered as well.
      target.FillRectColor(area, Color);
      for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c)) {
        TBriselTreeColumn* col = cols[c];
        int32_t l = targetPoint.X + col->Left() - window.Left, r = l + col->Width();
        target.FillRectColor({l, area.Top, r, area.Bottom}, col->Color());
        if (paintOptions.Has(poGridLines) && paint.Has(toShowVertGridLines) && paint.Has(toFullVertGridLines)) {
          target.BrushColor = colors_->GridLineColor();
          target.DottedVLine(area.Top, area.Bottom, r - 1);
        }
      }
    }
    if (drawBand) {
      TRect band = OrderRect(newSelRect_);
      // This part is drawn straight onto the target, so the band is moved from tree to target
      // coordinates instead of row coordinates.
      band.Offset(targetPoint.X - window.Left, targetPoint.Y - window.Top);
      PaintSelectionRectangle(target, 0, band, area);
    }
  }
  // The empty-list message.
  if (root_->ChildCount == 0 && !emptyListMessage_.empty()) {
    TRect r{targetPoint.X, targetPoint.Y, targetPoint.X + window.Width(), targetPoint.Y + window.Height()};
    target.Font = Font;
    target.Font.Color = clGrayText;
    // DT_VCENTER takes effect only together with DT_SINGLELINE, and DT_NOPREFIX shows an ampersand
    // in the message as it is.
    target.DrawText(emptyListMessage_, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
  }
  // Runs while tsPainting is still set, since leave is destroyed only when the method returns.
  if (OnAfterPaint) OnAfterPaint(this, &target);
}
