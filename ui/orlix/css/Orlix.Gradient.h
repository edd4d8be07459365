// The parsed form of a CSS image value: nothing, a url(), or one of the six gradient functions
// with its direction, shape, position, interpolation and colour stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

// Flags: a linear gradient's "to" corner; where a radial or conic gradient is centred.
constexpr int32_t gfLeft = 1, gfRight = 2, gfTop = 4, gfBottom = 8, gfCenterX = 16, gfCenterY = 32, gfLengthX = 64,
                  gfLengthY = 128;

struct TOrlixGradientColorStop {
  bool IsHint = false;
  TOrlixWebColor Color;
  TOrlixCssLength Position;
  bool HasPosition = false;
  float Angle = 0;  // degrees, conic stops and hints
  bool HasAngle = false;

  static TOrlixGradientColorStop CreateColor(const TOrlixWebColor& color);
  static TOrlixGradientColorStop CreateColorAt(const TOrlixWebColor& color, const TOrlixCssLength& position);
  static TOrlixGradientColorStop CreateColorAtAngle(const TOrlixWebColor& color, float angle);
  static TOrlixGradientColorStop CreateHint(const TOrlixCssLength& position);
  static TOrlixGradientColorStop CreateHintAngle(float angle);
};

class TOrlixGradient {
 public:
  explicit TOrlixGradient(int32_t kind) : Kind(kind) {}
  bool IsEmpty() const { return Kind == 0 || Stops.empty(); }
  bool IsLinear() const;
  bool IsRadial() const;
  bool IsConic() const;

  int32_t Kind;  // osid_linear_gradient .. osid_repeating_conic_gradient
  int32_t Flags = 0;
  float Angle = 180;  // linear direction in degrees, 0 up, 90 right
  std::vector<TOrlixGradientColorStop> Stops;
  TOrlixCssLength PositionX = TOrlixCssLength::MakePredefined(0);
  TOrlixCssLength PositionY = TOrlixCssLength::MakePredefined(0);
  uint8_t Shape = 2;   // 0 not given, 1 circle, 2 ellipse
  uint8_t Extent = 3;  // 0 explicit, 1 closest-corner, 2 closest-side, 3 farthest-corner, 4 farthest-side
  TOrlixCssLength SizeX = TOrlixCssLength::MakePredefined(0);
  TOrlixCssLength SizeY = TOrlixCssLength::MakePredefined(0);
  float FromAngle = 0;
  uint8_t ColorSpace = 8;  // 1-based in the colour-space list; 8 oklab
  uint8_t HueMethod = 1;   // 1-based in "shorter;longer;increasing;decreasing"
};

enum TOrlixImageKind : uint8_t { ikNone = 0, ikUrl = 1, ikGradient = 2 };

class TOrlixImage {
 public:
  // none, a url or a gradient; none (null) for any other token.
  static std::unique_ptr<TOrlixImage> Parse(const TOrlixCssToken* token);
  bool IsEmpty() const;

  TOrlixImageKind Kind = ikNone;
  std::string Url;
  std::unique_ptr<TOrlixGradient> Gradient;
};

bool IsGradientFunctionId(int32_t id);
bool ParseGradientFunction(const TOrlixCssToken* token, std::unique_ptr<TOrlixGradient>& gradient);
