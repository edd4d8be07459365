// A list item's marker on a canvas: its image, or the bullet or number of its list-style-type.
#pragma once

#include <cstdint>
#include <string>

#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixCanvas;
struct TOrlixFontObject;
struct TOrlixImageObject;

// A list item's marker as the element hands it to the host: the image (when list-style-image is
// set), the marker box, the colour, the list-style-type index, the font and the item's number
// (-1 for bullets).
struct TOrlixListMarker {
  std::string ImageUrl, BaseUrl;
  TOrlixPosition Box;
  TOrlixWebColor Color;
  int32_t ListStyleType = 0;
  TOrlixFontObject* Font = nullptr;
  int32_t Index = -1;
};

// The marker in its box: Image (the loaded list-style-image) stretched over it when there is one,
// else a circle's 1 px ring inside the box, a filled disc or square over it, nothing for none, or
// the number in the list's own numbering with a full stop, drawn over the box in the marker's font
// (nothing without one).
void PaintListMarker(TOrlixCanvas& canvas, const TOrlixListMarker& marker, TOrlixImageObject* image);
