// Drawable gradient layers: the geometry of one gradient in px and its colour points with
// offsets 0..1, as painting hands them to the canvas. Plain values, no toolkit.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"
#include "ui/orlix/layout/Orlix.ScrollView.h"

struct TOrlixColorPoint {
  float Offset = 0;  // position along the gradient line (or turn), 0..1
  TOrlixWebColor Color{};
  float HintOffset = 0;  // the transition hint after this point, as an offset
  bool HasHint = false;
};

// A colour point with no hint.
TOrlixColorPoint MakeColorPoint(const TOrlixWebColor& Color, float Offset);

class TOrlixGradientBase {
 public:
  virtual ~TOrlixGradientBase() = default;

  std::vector<TOrlixColorPoint> Stops;
  uint8_t ColorSpace = 0;
  uint8_t HueMethod = 0;
  // Stops mix in straight colour (SVG gradients), not premultiplied (CSS gradients).
  bool StraightMix = false;
  // Set for SVG bounding-box units; read only when a path is filled with the gradient.
  bool HasTransform = false;
  TOrlixAffineMatrix Transform{};
};

// Start and end of the gradient line, px in canvas coordinates.
class TOrlixLinearGradientLayer : public TOrlixGradientBase {
 public:
  TOrlixPoint StartPoint{};
  TOrlixPoint EndPoint{};
};

// Centre and the horizontal (X) and vertical (Y) radius, px; SVG gradients may add a focal point
// (where offset 0 sits) and a spread method.
class TOrlixRadialGradientLayer : public TOrlixGradientBase {
 public:
  TOrlixPoint Center{};
  TOrlixPoint Radii{};
  bool HasFocal = false;
  TOrlixPoint Focal{};
  uint8_t Spread = 0;  // 0 pad, 1 repeat, 2 reflect
};

// Centre (px), start angle in degrees (0 up, clockwise) and the reach to the farthest corner.
class TOrlixConicGradientLayer : public TOrlixGradientBase {
 public:
  float CenterX = 0;
  float CenterY = 0;
  float FromAngle = 0;
  float Radius = 0;
};
