// Turns a gradient background layer into a drawable gradient layer for its first tile: the gradient
// line of a linear gradient, the centre and radii of a radial one, the centre and reach of a conic
// one, and the colour points placed along them with hints and repetition.
#pragma once

#include <memory>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.GradientLayer.h"

// Null when the layer is no gradient of that family or has no colour stops.
std::unique_ptr<TOrlixLinearGradientLayer> CreateLinearLayer(const TOrlixBackground& background, int32_t index,
                                                             const TOrlixBackgroundLayerParams& params,
                                                             const TOrlixWebColor& currentColor);
std::unique_ptr<TOrlixRadialGradientLayer> CreateRadialLayer(const TOrlixBackground& background, int32_t index,
                                                             const TOrlixBackgroundLayerParams& params,
                                                             const TOrlixWebColor& currentColor);
std::unique_ptr<TOrlixConicGradientLayer> CreateConicLayer(const TOrlixBackground& background, int32_t index,
                                                           const TOrlixBackgroundLayerParams& params,
                                                           const TOrlixWebColor& currentColor);

// The colour points of the stops along a line of lineLength px (0 for conic: offsets from angles).
bool BuildColorPoints(TOrlixGradientBase& layer, int32_t kind, const std::vector<TOrlixGradientColorStop>& stops,
                      const TOrlixWebColor& currentColor, float lineLength);
float StopOffset(const TOrlixCssLength& length, float lineLength);
void ExpandRepeating(TOrlixGradientBase& layer, float lineLength);
// The alpha-weighted average colour of one period of the points.
TOrlixWebColor AverageColor(const TOrlixGradientBase& layer, float period);
// Start and end of the gradient line in a w x h box for an angle in degrees (0 up, clockwise).
void LinearGradientPoints(float width, float height, TOrlixPoint& start, TOrlixPoint& end, float angle);
void GradientCenter(const TOrlixGradient& gradient, const TOrlixPosition& tile, float& cx, float& cy);
TOrlixPoint CornerVector(const TOrlixPoint& center, const TOrlixPosition& tile, bool farthest);
void EllipseThroughCorner(const TOrlixPoint& vector, float ratio, float& rx, float& ry);
float SideRatio(float sx, float sy);
float PointDistance(const TOrlixPoint& a, const TOrlixPoint& b);
