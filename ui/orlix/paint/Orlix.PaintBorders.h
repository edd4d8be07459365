// Borders and styled lines on a canvas, from their values alone: which shapes a box's borders and
// a decoration line become, and where their edges fall on the pixel grid.
#pragma once

#include <cstdint>

#include "ui/orlix/css/Orlix.Borders.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixCanvas;

// The borders of a box whose border box is Box. Square borders whose drawn sides are all solid are
// four rectangles: the top and bottom across the whole width, the left and right between them
// (through the canvas's ring figure, a side of width 0 at a fractional position would leave a
// hairline where the outer and inner edges meet). Any other borders go to the canvas whole.
void PaintBorders(TOrlixCanvas& canvas, const TOrlixBoxBorders& borders, const TOrlixPosition& box, bool root);

// A straight line from (X1, Y1) to (X2, Y2) in a border style (bs*: solid, dotted or dashed) and
// width. A horizontal one (a text decoration) is a band that hangs below its height from the
// nearest pixel edge: a 1 px line then fills one row of pixels instead of blurring over two.
void PaintLine(TOrlixCanvas& canvas, const TOrlixWebColor& color, uint8_t style, float x1, float y1, float x2, float y2,
               float width);
