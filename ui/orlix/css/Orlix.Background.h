// The background of one element: the image layers (url images and gradients) in the order written,
// then one colour layer when the colour is not transparent, with the per-layer lists of
// attachment, position, size, repeat, clip and origin. It answers, layer by layer, the geometry of
// the first tile; the elements draw the layers with the painting rules (DrawBackgroundLayer).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.Borders.h"
#include "ui/orlix/css/Orlix.Gradient.h"
#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixContainer;
class TOrlixElement;

enum TOrlixBackgroundLayerKind : uint8_t {
  lkNone = 0,
  lkColor = 1,
  lkImage = 2,
  lkLinearGradient = 3,
  lkRadialGradient = 4,
  lkConicGradient = 5,
};

// Short-lived layer objects made for one drawing call.
struct TOrlixBackgroundImage {
  std::string Url, BaseUrl;
};

struct TOrlixBackgroundColor {
  TOrlixWebColor Color;
};

// The geometry of one layer in document px. For image and gradient layers OriginBox is the first
// tile: its position and size inside the positioning area. Repeat is the repeat as drawn: round
// and space are resolved into the tile's size, the gaps and plain repeat or no-repeat per axis.
struct TOrlixBackgroundLayerParams {
  TOrlixPosition BorderBox;
  TOrlixCornerRadii Radii;
  TOrlixPosition ClipBox, OriginBox;
  uint8_t Attachment = 0, Repeat = 0;
  float SpaceX = 0, SpaceY = 0;  // the gap after each tile across and down (space)
  bool IsRoot = false;

  void Init() { *this = TOrlixBackgroundLayerParams{}; }
};

class TOrlixBackground {
 public:
  // True when the colour is fully transparent and no image can draw anything.
  bool IsEmpty() const;
  // The images, plus one when the colour differs from 0,0,0,0.
  int32_t GetLayerCount() const;
  TOrlixBackgroundLayerKind GetLayerKind(int32_t index) const;
  std::unique_ptr<TOrlixBackgroundImage> CreateImageLayer(int32_t index) const;
  std::unique_ptr<TOrlixBackgroundColor> CreateColorLayer(int32_t index) const;
  // The layer's boxes, radii, clip, attachment, repeat and first tile (an image's natural size comes
  // from the container's GetImageSize). paddings and borders are the
  // box's used edges (px) around contentBox; fixedBox (may be null) is the viewport a fixed root
  // background is placed in. False for an index that is no layer.
  bool GetLayerParams(int32_t index, const TOrlixElement& element, const TOrlixMargins& paddings,
                      const TOrlixMargins& borders, TOrlixBackgroundLayerParams& params, const TOrlixPosition* fixedBox,
                      const TOrlixPosition& contentBox, TOrlixContainer* container) const;

  std::vector<std::unique_ptr<TOrlixImage>> Images;
  std::string BaseUrl;
  TOrlixWebColor Color{};
  std::vector<int32_t> Attachments;
  std::vector<TOrlixCssLength> PositionsX, PositionsY;
  std::vector<TOrlixCssSize> Sizes;  // keywords index "auto;cover;contain"
  std::vector<int32_t> Repeats, Clips, Origins;
};
