/*
 * Paints one background layer from geometry that is already worked out. PaintBackgroundLayer picks
 * the painter by kind; images and gradients are drawn under a scoped clip, while a colour fills
 * the clip box directly. Images take one of three routes: a single draw, a loop over spaced tiles,
 * or the canvas's own tiling. SnapLayerToPixels changes the boxes in place, so it has to run
 * before the painting that should use the snapped values.
 */
#include "ui/orlix/paint/Orlix.PaintBackground.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/paint/Orlix.Canvas.h"

namespace {

// The starts of the tiles along one axis that reach into [lo, lo + extent): every step from first
// both ways when the axis tiles, else first alone.
std::vector<float> TileStarts(float first, float size, float step, bool tiles, float lo, float extent) {
  if (!tiles) return {first};
  // The first step whose tile ends after lo. With first 10, size 20, step 25, lo 0 and extent 60,
  // k0 is floor(-1.2) + 1 = -1, and the starts are -15, 10 and 35; 60 is already outside. The step
  // must be above zero or the loop would not advance.
  const double k0 = std::floor((double(lo) - first - size) / step) + 1;
  std::vector<float> starts;
  // Each start is computed from first rather than from the one before, so rounding errors do not
  // add up along a long row.
  for (double k = k0; first + k * step < double(lo) + extent; ++k) starts.push_back(float(first + k * step));
  return starts;
}

// The layer's clip for as long as it lives, taken off again whatever the drawing does.
class TLayerClip {
 public:
  TLayerClip(TOrlixCanvas& canvas, const TOrlixBackgroundLayerParams& params) : canvas_(canvas) {
    // The state is saved before clipping, so that restoring it removes this clip and leaves outer
    // ones in place.
    canvas_.SaveState();
    canvas_.ClipRect(params.ClipBox, params.Radii);
  }
  ~TLayerClip() { canvas_.RestoreState(); }
  TLayerClip(const TLayerClip&) = delete;
  TLayerClip& operator=(const TLayerClip&) = delete;

 private:
  TOrlixCanvas& canvas_;
};

}  // namespace

void SnapLayerToPixels(TOrlixBackgroundLayerParams& params, bool pullInside) {
  params.BorderBox.RoundToPixels();
  params.ClipBox.RoundToPixels();
  params.OriginBox.RoundToPixels();
  if (!pullInside) return;
  TOrlixPosition& tile = params.OriginBox;
  const TOrlixPosition& clip = params.ClipBox;
  // With the clip ending at 100, a tile 30 wide at 71 would end at 101 and lose its last column,
  // so it moves to 70. A tile larger than the clip box stays where it is, as it cannot fit.
  if (tile.Width <= clip.Width && tile.Right() > clip.Right()) tile.X = clip.Right() - tile.Width;
  if (tile.Height <= clip.Height && tile.Bottom() > clip.Bottom()) tile.Y = clip.Bottom() - tile.Height;
}

void PaintColorLayer(TOrlixCanvas& canvas, const TOrlixPosition& box, const TOrlixCornerRadii& radii,
                     const TOrlixWebColor& color) {
  if (color.A == 0) return;
  if (radii.IsRounded())
    canvas.FillRoundRect(box.X, box.Y, box.Width, box.Height, radii, color);
  else
    canvas.FillRect(box.X, box.Y, box.Width, box.Height, color);
}

void PaintImageLayer(TOrlixCanvas& canvas, TOrlixImageObject* image, const TOrlixBackgroundLayerParams& params) {
  // The tile check also keeps the divisions and steps below above zero.
  if (!image || !HasFirstTile(params)) return;
  const TOrlixPosition& tile = params.OriginBox;
  uint8_t ax = 0, ay = 0;
  GetBackgroundRepeatAxes(params.Repeat, ax, ay);
  const bool across = ax == cssRepeatAxisRepeat || ax == cssRepeatAxisRound;
  const bool down = ay == cssRepeatAxisRepeat || ay == cssRepeatAxisRound;
  const TLayerClip clip(canvas, params);
  if (!across && !down) {
    canvas.DrawImage(image, tile.X, tile.Y, tile.Width, tile.Height);
    return;
  }
  const TOrlixPosition& area = params.ClipBox;
  const float gapX = across ? std::max(params.SpaceX, 0.0f) : 0, gapY = down ? std::max(params.SpaceY, 0.0f) : 0;
  // An upper estimate, with one extra tile per axis for a partly visible one: an area 100 wide
  // with 20 px tiles and 5 px gaps gives ceil(4) + 1 = 5 across.
  const double count = (across ? std::ceil(area.Width / (tile.Width + gapX)) + 1 : 1) *
                       (down ? std::ceil(area.Height / (tile.Height + gapY)) + 1 : 1);
  if ((gapX > 0 || gapY > 0) && count <= kMaxSpacedTiles) {
    const std::vector<float> xs = TileStarts(tile.X, tile.Width, tile.Width + gapX, across, area.X, area.Width);
    const std::vector<float> ys = TileStarts(tile.Y, tile.Height, tile.Height + gapY, down, area.Y, area.Height);
    for (float y : ys) {
      for (float x : xs) canvas.DrawImage(image, x, y, tile.Width, tile.Height);
    }
    return;
  }
  // An axis that does not tile is narrowed to the first tile. A 20 x 20 tile at y 5, repeating
  // only across an area 100 wide, covers a band 100 x 20 at y 5.
  TOrlixPosition tiled = area;
  if (!across) {
    tiled.X = tile.X;
    tiled.Width = tile.Width;
  }
  if (!down) {
    tiled.Y = tile.Y;
    tiled.Height = tile.Height;
  }
  canvas.DrawImageTiled(image, tile.X, tile.Y, tile.Width, tile.Height, tiled.X, tiled.Y, tiled.Width, tiled.Height);
}

namespace {

// A gradient layer filling its first tile, params.OriginBox, cut to the clip box and radii; none
// without a gradient (a layer with no stops). Fill is the canvas call for the gradient's kind.
template <class TGradient>
void PaintGradientLayer(TOrlixCanvas& canvas, const TOrlixBackgroundLayerParams& params, const TGradient* gradient,
                        void (TOrlixCanvas::*fill)(float, float, float, float, const TOrlixCornerRadii&,
                                                   const TGradient*)) {
  if (!gradient) return;
  const TLayerClip clip(canvas, params);
  // Square corners are passed because the clip has already cut the layer's rounding.
  const TOrlixPosition& o = params.OriginBox;
  (canvas.*fill)(o.X, o.Y, o.Width, o.Height, TOrlixCornerRadii{}, gradient);
}

}  // namespace

void PaintBackgroundLayer(TOrlixCanvas& canvas, const TOrlixBackgroundLayerParams& params,
                          const TOrlixLayerPaint& layer) {
  // Colour comes before the tile check: it fills the clip box and needs no first tile.
  if (layer.Kind == lkColor) {
    PaintColorLayer(canvas, params.ClipBox, params.Radii, layer.Color);
    return;
  }
  if (!HasFirstTile(params)) return;
  switch (layer.Kind) {
    case lkImage:
      PaintImageLayer(canvas, layer.Image, params);
      return;
    case lkLinearGradient:
      PaintGradientLayer(canvas, params, layer.Linear, &TOrlixCanvas::FillLinearGradient);
      return;
    case lkRadialGradient:
      PaintGradientLayer(canvas, params, layer.Radial, &TOrlixCanvas::FillRadialGradient);
      return;
    case lkConicGradient:
      PaintGradientLayer(canvas, params, layer.Conic, &TOrlixCanvas::FillConicGradient);
      return;
    default:
      return;
  }
}
