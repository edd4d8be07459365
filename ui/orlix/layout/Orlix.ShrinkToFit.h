// The width of a box that shrinks to fit (an inline-block, a float, an absolutely positioned box,
// a fit-content block with an auto width): its content's max-content width, but no less than its
// min-content width and no more than the room it is offered, within its own limits. Both content
// widths come from measures (kCbMeasuring | kCbIntrinsic) that no percentage of a containing
// block's width enters, so that a box's measures have the same inputs wherever it stands and the
// layout's memo answers them after the first: the box is then laid out once, at its width. (A box
// that learned its width by laying its content out at the room offered, and again at the width
// found, would lay everything below it out at two widths; with percentage edges below, whose
// widths differ between the two, the work would double with every level of nesting.)
#pragma once

#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixRenderItem;
struct TOrlixWidthLimits;

// The min-content and max-content widths of a box's content box.
struct TOrlixContentWidths {
  float Min = 0, Max = 0;
};

// Measures the box's content widths in its containing block cb (its height and index are kept;
// its width is not read); with mode kCbOwnWidthAuto, whatever width the box itself sets.
TOrlixContentWidths MeasureContentWidths(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, uint32_t mode = 0);
// MeasureContentWidths for a box that its caller lays out again before anything reads its fields
// (a table's cell): answered from the widths the layout's memo kept for the same measure
// (TOrlixLayoutMemo::KeepMeasures) without laying the box out; its edges are left resolved against
// 0 either way, as by every measure.
// With oneLine, the caller knows that the box lays its content out alike in any room, as one line
// aligned left: its min-content width is its max-content width, measured once.
TOrlixContentWidths MeasureContentWidthsBeforeLayout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb,
                                                     bool oneLine = false);
// The containing block of the box's max-content measure in cb (MeasureContentWidths' first
// layout, whose key MeasureContentWidthsBeforeLayout keeps).
TOrlixContainingBlock MaxContentMeasureBlock(const TOrlixContainingBlock& cb);
// Its max-content width alone (the box's edges are left resolved against 0, as by every measure).
float MeasureMaxContentWidth(TOrlixRenderItem& box, const TOrlixContainingBlock& cb);

// The content width the box takes when it shrinks to fit room (the width of its margin box at
// most, unless its min-content width or its minimum width is wider; a min-content or max-content
// width takes that measure whatever the room), with its edges resolved against cb as its layout in
// cb resolves them; the box keeps those edges.
float ShrunkContentWidth(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float room);
// ShrunkContentWidth for a box that its caller lays out again (or gives the size such a layout
// would, TakeGivenSize) before anything reads its fields, its baselines or the boxes below it: the
// content's widths from MeasureContentWidthsBeforeLayout.
float ShrunkContentWidthBeforeLayout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float room);

// A content width within the minimum and maximum widths of own (a box's own containing block, as
// CalcContainingBlock gives it: the limits of its content box), where they are set. The maximum
// comes first, so that a minimum above it wins.
float WidthWithinLimits(const TOrlixContainingBlock& own, float width);
// The same within limits that CalcWidthLimits gave.
float WidthWithinLimits(const TOrlixWidthLimits& limits, float width);

// The containing block that lays the box out at that content width, keeping the edges it has
// (kCbFinalWidth; a measure stays one).
TOrlixContainingBlock AtContentWidth(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float content);

// Whether the box shrinks to fit with a content width from its measures: a block container, a flex
// container (a column one that does not wrap and holds no width that depends on a height) or a
// grid container with an auto, fit-content, min-content or max-content width (not a replaced box,
// a table or another column flex container, whose own layouts size them).
bool ShrinksByMeasure(const TOrlixRenderItem& box);
