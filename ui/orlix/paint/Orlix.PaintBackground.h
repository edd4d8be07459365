// Background layers on a canvas, from their values alone: a colour filling its clip box, an image
// tiled over it as its repeat says, a gradient filling its first tile, each cut to the layer's clip
// box and corner radii. Which layers a box has, and their geometry, the style works out
// (TOrlixBackground::GetLayerParams); the elements gather each layer's value (DrawBackgroundLayer),
// the host finding the images.
#pragma once

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.GradientLayer.h"

class TOrlixCanvas;
struct TOrlixImageObject;

// The layer's boxes on whole pixels; with PullInside, a first tile that fits the clip box but
// reaches past its far edge is moved back inside it.
void SnapLayerToPixels(TOrlixBackgroundLayerParams& params, bool pullInside);

// A colour over Box, cut to the radii; nothing for a transparent colour.
void PaintColorLayer(TOrlixCanvas& canvas, const TOrlixPosition& box, const TOrlixCornerRadii& radii,
                     const TOrlixWebColor& color);

// The layer has a first tile to draw an image or a gradient in: params.OriginBox is not empty
// (a NaN size counts as empty).
inline bool HasFirstTile(const TOrlixBackgroundLayerParams& params) {
  return params.OriginBox.Width > 0 && params.OriginBox.Height > 0;
}

// An image layer: the first tile is params.OriginBox. It tiles across and down as params.Repeat
// says (round as repeat, its tile already scaled) over the clip box, with the layer's gaps between
// tiles for space; a direction that does not repeat keeps the first tile's place and size. Up to
// kMaxSpacedTiles spaced tiles are drawn one by one; past that the gaps (a fraction of a pixel
// each by then) are dropped and the canvas tiles the image. Nothing without an image or a tile.
void PaintImageLayer(TOrlixCanvas& canvas, TOrlixImageObject* image, const TOrlixBackgroundLayerParams& params);
constexpr double kMaxSpacedTiles = 16384;

// One layer's value as painted, gathered by the caller: by Kind, the colour, the image (null when
// it cannot be had) or the gradient built for the first tile (null when it has no stops).
struct TOrlixLayerPaint {
  TOrlixBackgroundLayerKind Kind = lkNone;
  TOrlixWebColor Color{};
  TOrlixImageObject* Image = nullptr;
  const TOrlixLinearGradientLayer* Linear = nullptr;
  const TOrlixRadialGradientLayer* Radial = nullptr;
  const TOrlixConicGradientLayer* Conic = nullptr;
};

// The layer as its kind paints: a colour over the clip box; an image or a gradient from its first
// tile, nothing when the tile is empty or the value missing.
void PaintBackgroundLayer(TOrlixCanvas& canvas, const TOrlixBackgroundLayerParams& params,
                          const TOrlixLayerPaint& layer);
