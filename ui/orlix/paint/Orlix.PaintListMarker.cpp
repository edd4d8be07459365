/*
 * Draws a list item's marker, where a loaded image takes precedence over the list style type.
 */
#include "ui/orlix/paint/Orlix.PaintListMarker.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.ListMarker.h"
#include "ui/orlix/paint/Orlix.Canvas.h"

void PaintListMarker(TOrlixCanvas& canvas, const TOrlixListMarker& marker, TOrlixImageObject* image) {
  const TOrlixPosition& b = marker.Box;
  if (image) {
    canvas.DrawImage(image, b.X, b.Y, b.Width, b.Height);
    return;
  }
  switch (marker.ListStyleType) {
    case 1:  // circle
      // The 1 px stroke is centred on its outline, so a box 8 wide at 0 gets an outline from 0.5
      // to 7.5 and the ink stays within 0 to 8.
      canvas.StrokeEllipse(b.X + 0.5f, b.Y + 0.5f, b.Width - 1, b.Height - 1, marker.Color, 1);
      break;
    case 2:  // disc
      canvas.FillEllipse(b.X, b.Y, b.Width, b.Height, marker.Color);
      break;
    case 3:  // square
      canvas.FillRect(b.X, b.Y, b.Width, b.Height, marker.Color);
      break;
    case cssListStyleTypeNone:
      break;
    default:
      // Other types are drawn as text, for example an item text of "3" becomes "3.".
      if (marker.Font) {
        canvas.DrawText(ListMarkerText(marker.Index, marker.ListStyleType) + ".", marker.Font, marker.Color, b.X, b.Y,
                        b.Width, b.Height);
      }
      break;
  }
}
