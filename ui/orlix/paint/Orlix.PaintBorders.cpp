/*
 * Turns borders and straight lines into canvas calls, choosing the simplest shape that gives clean
 * pixel edges. Plain solid borders become filled rectangles, and anything else goes to the
 * canvas's own border drawing.
 */
#include "ui/orlix/paint/Orlix.PaintBorders.h"

#include <cmath>

#include "ui/orlix/paint/Orlix.Canvas.h"

void PaintBorders(TOrlixCanvas& canvas, const TOrlixBoxBorders& borders, const TOrlixPosition& box, bool root) {
  const TOrlixBorderSide* sides[4] = {&borders.Top, &borders.Right, &borders.Bottom, &borders.Left};
  bool plain = !borders.Radii.IsRounded();
  for (const TOrlixBorderSide* side : sides) {
    // A side of zero width draws nothing, so its style does not matter here.
    if (side->Width > 0 && side->Style != bsSolid) plain = false;
  }
  if (!plain) {
    canvas.DrawBorders(borders, box, root);
    return;
  }
  const float x = box.X, y = box.Y, w = box.Width, h = box.Height;
  if (borders.Top.Width > 0) canvas.FillRect(x, y, w, borders.Top.Width, borders.Top.Color);
  if (borders.Bottom.Width > 0) {
    canvas.FillRect(x, y + h - borders.Bottom.Width, w, borders.Bottom.Width, borders.Bottom.Color);
  }
  // For a height of 100 with a top of 3 and a bottom of 2, the side borders start at y + 3 and run
  // 95, so no corner is painted twice.
  const float top = borders.Top.Width, middle = h - borders.Top.Width - borders.Bottom.Width;
  if (middle <= 0) return;
  if (borders.Left.Width > 0) canvas.FillRect(x, y + top, borders.Left.Width, middle, borders.Left.Color);
  if (borders.Right.Width > 0) {
    canvas.FillRect(x + w - borders.Right.Width, y + top, borders.Right.Width, middle, borders.Right.Color);
  }
}

void PaintLine(TOrlixCanvas& canvas, const TOrlixWebColor& color, uint8_t style, float x1, float y1, float x2, float y2,
               float width) {
  if (y1 == y2) {
    // A stroke is centred on its line: y 10.4 with width 1 gives 10.5, which covers the row from
    // 10 to 11.
    const float middle = std::round(y1) + width / 2;
    canvas.DrawLine(x1, middle, x2, middle, color, width, style);
    return;
  }
  canvas.DrawLine(x1, y1, x2, y2, color, width, style);
}
