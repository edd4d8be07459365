/*
 * Turns an element's background styles into a list of layers and works out where each one is
 * painted. ComputeBackground fills the colour, the images and the per-layer lists from the style;
 * the layer methods then read them by index. Images take indexes from 0 in list order and the
 * colour comes last, at the index equal to the image count. The per-layer lists may be shorter
 * than the image list, since they are read in rotation. GetLayerParams does the geometry:
 * positioning area, then tile size, then repeat and position, each step needing the one before.
 */
#include "ui/orlix/css/Orlix.Background.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// Reads a per-layer list in rotation: with two sizes, layer 3 gets entry 3 % 2 = 1. An empty list
// or a negative index gives the fallback.
template <class T>
T Cycle(const std::vector<T>& list, int32_t index, const T& fallback) {
  if (list.empty() || index < 0) return fallback;
  return list[static_cast<size_t>(index) % list.size()];
}

// Compares all four channels, so a fully transparent red does not match and still counts as a
// layer, while IsEmpty goes by alpha alone.
bool IsTransparentBlack(const TOrlixWebColor& c) { return c.R == 0 && c.G == 0 && c.B == 0 && c.A == 0; }

TOrlixCssLength Percent(float v) { return TOrlixCssLength::Make(v, cssUnitsPercentage); }

// Predefined code 0 means auto; in a size's width, 1 is cover and 2 is contain.
bool IsAutoLength(const TOrlixCssLength& l) { return l.IsPredefined() && l.GetPredef() == 0; }

// A rounded axis: the tile shrinks or grows so that a whole number of tiles (at least one, the
// nearest count) fills the positioning area.
float RoundTile(float tile, float area) {
  // Negated comparisons also catch NaN. A tile of 30 in an area of 100 gives round(3.33) = 3 tiles
  // of 33.33; a tile of 300 rounds to 0, is raised to 1 and shrinks to 100.
  if (!(tile > 0) || !(area > 0)) return tile;
  return area / std::max(1.0f, std::round(area / tile));
}

// A spaced axis: as many whole tiles as fit, the first and last touching the area's edges, with
// equal gaps between. With fewer than two the axis does not repeat (its one tile keeps the
// position); answers whether it tiles, and the gap.
bool SpaceTiles(float tile, float area, float& gap) {
  // Requiring room for two tiles keeps n - 1 below from being zero. A tile of 30 in 100 gives n =
  // 3 and a gap of 5. On false the gap is left as it was.
  if (!(tile > 0) || !(area >= 2 * tile)) return false;
  const float n = std::floor(area / tile);
  gap = (area - n * tile) / (n - 1);
  return true;
}

}  // namespace

bool TOrlixBackground::IsEmpty() const {
  if (Color.A != 0) return false;
  for (const auto& image : Images) {
    if (image && !image->IsEmpty()) return false;
  }
  return true;
}

// Null or empty images still occupy an index, so the count can be above zero for a background that
// IsEmpty reports as empty.
int32_t TOrlixBackground::GetLayerCount() const {
  return static_cast<int32_t>(Images.size()) + (IsTransparentBlack(Color) ? 0 : 1);
}

// Answers lkColor for the index after the last image even when the colour is transparent;
// GetLayerCount decides whether that layer exists.
TOrlixBackgroundLayerKind TOrlixBackground::GetLayerKind(int32_t index) const {
  const int32_t count = static_cast<int32_t>(Images.size());
  if (index == count) return lkColor;
  if (index < 0 || index > count) return lkNone;
  const TOrlixImage* image = Images[static_cast<size_t>(index)].get();
  if (!image) return lkNone;
  if (image->Kind == ikUrl) return lkImage;
  if (image->Kind != ikGradient || !image->Gradient) return lkNone;
  if (image->Gradient->IsLinear()) return lkLinearGradient;
  if (image->Gradient->IsRadial()) return lkRadialGradient;
  if (image->Gradient->IsConic()) return lkConicGradient;
  return lkNone;
}

std::unique_ptr<TOrlixBackgroundImage> TOrlixBackground::CreateImageLayer(int32_t index) const {
  // Passing this test also proves that the index is in range and the image is not null, which the
  // access below needs.
  if (GetLayerKind(index) != lkImage) return nullptr;
  auto layer = std::make_unique<TOrlixBackgroundImage>();
  layer->Url = Images[static_cast<size_t>(index)]->Url;
  layer->BaseUrl = BaseUrl;
  return layer;
}

std::unique_ptr<TOrlixBackgroundColor> TOrlixBackground::CreateColorLayer(int32_t index) const {
  if (index != static_cast<int32_t>(Images.size())) return nullptr;
  auto layer = std::make_unique<TOrlixBackgroundColor>();
  layer->Color = Color;
  return layer;
}

// Fills params for one layer, or returns false and leaves them untouched when the index is out of
// range. The boxes are grown outwards from the content box, first by the paddings and then by the
// borders.
bool TOrlixBackground::GetLayerParams(int32_t index, const TOrlixElement& element, const TOrlixMargins& paddings,
                                      const TOrlixMargins& borders, TOrlixBackgroundLayerParams& params,
                                      const TOrlixPosition* fixedBox, const TOrlixPosition& contentBox,
                                      TOrlixContainer* container) const {
  if (index < 0 || index >= GetLayerCount()) return false;
  params.Init();
  TOrlixPosition paddingBox = contentBox;
  paddingBox.Inflate(paddings);
  TOrlixPosition borderBox = paddingBox;
  borderBox.Inflate(borders);
  params.Radii = element.GetCss().Borders.Radius.ToPixels(borderBox.Width, borderBox.Height);
  params.BorderBox = borderBox;
  params.IsRoot = element.GetParent() == nullptr;
  // Box codes are 0 border, 1 padding, 2 content. An unknown code falls back to the padding box
  // for an origin and to the border box for a clip.
  auto box = [&](int32_t which, bool origin) {
    if (which == 0) return borderBox;
    if (which == 2) return contentBox;
    if (which == 1 || origin) return paddingBox;
    return borderBox;
  };

  const int32_t count = static_cast<int32_t>(Images.size());
  if (index == count) {
    // The colour is clipped like the last image: with two images and clips {0, 2} it uses entry 1,
    // the content box. Without images the first entry applies.
    params.ClipBox = box(Cycle(Clips, count > 0 ? index - 1 : 0, 0), false);
    return true;
  }
  params.Attachment = static_cast<uint8_t>(Cycle(Attachments, index, 0));
  params.Repeat = static_cast<uint8_t>(Cycle(Repeats, index, 0));
  params.ClipBox = box(Cycle(Clips, index, 0), false);
  TOrlixPosition origin = box(Cycle(Origins, index, 1), true);
  // Only a root element's fixed layer is positioned in fixedBox; elsewhere the origin box stands.
  if (params.Attachment == 1 && params.IsRoot && fixedBox) origin = *fixedBox;
  const TOrlixCssSize size =
      Cycle(Sizes, index, TOrlixCssSize::Make(TOrlixCssLength::MakePredefined(0), TOrlixCssLength::MakePredefined(0)));
  const TOrlixCssLength px = Cycle(PositionsX, index, Percent(0));
  const TOrlixCssLength py = Cycle(PositionsY, index, Percent(0));

  // The tile starts as the whole positioning area and stays so for an image whose natural size is
  // unknown or zero.
  float tw = origin.Width, th = origin.Height;
  if (GetLayerKind(index) == lkImage) {
    TOrlixSize natural;
    bool ratioOnly = false;
    if (container) container->GetImageInfo(Images[static_cast<size_t>(index)]->Url, BaseUrl, natural, ratioOnly);
    const float w = natural.Width, h = natural.Height;
    if (w > 0 && h > 0) {
      int32_t k = size.Width.IsPredefined() ? size.Width.GetPredef() : -1;
      // An image with a proportion but no size of its own fits the box when both sides are auto.
      if (k == 0 && size.Height.IsPredefined() && ratioOnly) k = 2;
      // An explicit width with a keyword height keeps the proportions: a 200 by 100 image at width
      // 50 becomes 50 by 25.
      if (k < 0) {
        tw = size.Width.ToPx(origin.Width);
        th = size.Height.IsPredefined() ? tw * h / w : size.Height.ToPx(origin.Height);
      } else if (k == 0) {
        if (!size.Height.IsPredefined()) {
          th = size.Height.ToPx(origin.Height);
          tw = th * w / h;
        } else {
          tw = w;
          th = h;
        }
      } else if ((k == 1) == (origin.Width * h / w < origin.Height)) {
        // cover when the box is relatively taller, contain when it is relatively wider: fit the height
        th = origin.Height;
        // For a square image, cover in a 100 by 200 box gives 200 by 200, and contain in a 200 by
        // 100 box gives 100 by 100.
        tw = th * w / h;
      } else {
        tw = origin.Width;
        th = tw * h / w;
      }
    }
  } else {
    // Gradients have no natural size, so auto, cover and contain all leave the side as long as the
    // area's.
    if (!size.Width.IsPredefined()) tw = size.Width.ToPx(origin.Width);
    if (!size.Height.IsPredefined()) th = size.Height.ToPx(origin.Height);
  }
  uint8_t ax = 0, ay = 0;
  GetBackgroundRepeatAxes(params.Repeat, ax, ay);
  // Both rounded sizes are taken from the unrounded tile, and tw and th are replaced only after
  // the proportional corrections, which divide by the old values.
  const float rw = ax == cssRepeatAxisRound ? RoundTile(tw, origin.Width) : tw;
  const float rh = ay == cssRepeatAxisRound ? RoundTile(th, origin.Height) : th;
  // Rounded one way only, an auto size the other way keeps the image's proportions.
  if (ax == cssRepeatAxisRound && ay != cssRepeatAxisRound && IsAutoLength(size.Height) && tw > 0) th *= rw / tw;
  // A 30 by 20 tile rounded to 25 high gets the width 30 * 25 / 20 = 37.5. The test on th avoids a
  // division by zero.
  if (ay == cssRepeatAxisRound && ax != cssRepeatAxisRound && IsAutoLength(size.Width) && th > 0) tw *= rh / th;
  if (ax == cssRepeatAxisRound) tw = rw;
  if (ay == cssRepeatAxisRound) th = rh;
  // A spaced axis that tiles ignores the position: its first tile sits at the area's start.
  if (ax == cssRepeatAxisSpace && SpaceTiles(tw, origin.Width, params.SpaceX)) {
    ax = cssRepeatAxisRepeat;
  } else {
    if (ax == cssRepeatAxisSpace) ax = cssRepeatAxisNoRepeat;
    // Percentages apply to the free space: 50% with a 40 wide tile in 100 moves it by 30, and a
    // 200 wide tile by -50, centred either way. This needs the final tile width.
    origin.X += px.ToPx(origin.Width - tw);
  }
  if (ay == cssRepeatAxisSpace && SpaceTiles(th, origin.Height, params.SpaceY)) {
    ay = cssRepeatAxisRepeat;
  } else {
    if (ay == cssRepeatAxisSpace) ay = cssRepeatAxisNoRepeat;
    origin.Y += py.ToPx(origin.Height - th);
  }
  // Rounding is already in the tile size and spacing in SpaceX and SpaceY, so the painter is
  // handed neither as a repeat mode.
  params.Repeat = MakeBackgroundRepeat(ax == cssRepeatAxisRound ? uint8_t(cssRepeatAxisRepeat) : ax,
                                       ay == cssRepeatAxisRound ? uint8_t(cssRepeatAxisRepeat) : ay);
  // The origin box ends up as a single tile, the one from which repetition starts.
  origin.Width = tw;
  origin.Height = th;
  params.OriginBox = origin;
  return true;
}

// Relies on the element's own text colour being computed already, for currentColor, and on the
// parent's background, for an inherited colour. An inherited colour on an element without a parent
// becomes transparent.
void TOrlixCssProperties::ComputeBackground(TOrlixHtmlTag& e, TOrlixDocument*) {
  // Declared outside the test below because context may point to it until the end of the method.
  TOrlixLengthContext own;
  const TOrlixLengthContext* context = LengthContext;
  if (!context) {
    InitLengthContext(e, own);
    context = &own;
  }
  TOrlixBackground& b = *Background;
  const TOrlixStyle& style = e.GetOwnStyle();

  const TOrlixPropertyValue& color = style.GetProperty(osid_background_color);
  if (color.Kind == pvkColor)
    b.Color = color.Color().IsCurrentColor ? Color : color.Color();
  else if (color.Kind == pvkInherit && e.GetParent())
    b.Color = e.GetParent()->GetCss().Background->Color;
  else
    b.Color = TOrlixWebColor::Transparent;

  // A missing value becomes a single 0%, which Cycle then gives to all layers. Box-relative
  // amounts are left to ToPx in GetLayerParams, where the box is known.
  auto lengths = [&](int32_t id, std::vector<TOrlixCssLength>& list) {
    const TOrlixPropertyValue& v = style.GetProperty(id);
    if (v.Kind == pvkLengthList)
      list.assign(v.LengthList().begin(), v.LengthList().end());
    else
      list.assign(1, Percent(0));
    for (TOrlixCssLength& l : list) ResolveLengthInPlace(l, FontMetrics, *context);
  };
  lengths(osid_background_position_x, b.PositionsX);
  lengths(osid_background_position_y, b.PositionsY);

  const TOrlixPropertyValue& sizes = style.GetProperty(osid_background_size);
  if (sizes.Kind == pvkSizeList)
    b.Sizes.assign(sizes.SizeList().begin(), sizes.SizeList().end());
  else
    b.Sizes.assign(1, TOrlixCssSize::Make(TOrlixCssLength::MakePredefined(0), TOrlixCssLength::MakePredefined(0)));
  for (TOrlixCssSize& s : b.Sizes) {
    ResolveLengthInPlace(s.Width, FontMetrics, *context);
    ResolveLengthInPlace(s.Height, FontMetrics, *context);
  }

  auto ints = [&](int32_t id, std::vector<int32_t>& list, int32_t fallback) {
    const TOrlixPropertyValue& v = style.GetProperty(id);
    if (v.Kind == pvkIntegerList)
      list.assign(v.IntList().begin(), v.IntList().end());
    else
      list.assign(1, fallback);
  };
  // The fallbacks use the codes GetLayerParams reads: clip 0 is the border box and origin 1 the
  // padding box.
  ints(osid_background_attachment, b.Attachments, 0);
  ints(osid_background_repeat, b.Repeats, 0);
  ints(osid_background_clip, b.Clips, 0);
  ints(osid_background_origin, b.Origins, 1);

  const TOrlixPropertyValue& base = style.GetProperty(osid_background_image_baseurl);
  b.BaseUrl = base.Kind == pvkString ? base.Text() : std::string();

  // Cleared before the early return, so a recomputed style without images does not keep the old
  // ones.
  b.Images.clear();
  const TOrlixPropertyValue& images = style.GetProperty(osid_background_image);
  if (images.Kind != pvkTokens) return;
  for (const auto& token : images.Tokens()) {
    std::unique_ptr<TOrlixImage> image = TOrlixImage::Parse(token.get());
    if (!image) continue;
    if (image->Kind == ikUrl && !image->Url.empty() && context->Container) {
      // Requests the image under the same address and base that GetLayerParams later passes to
      // GetImageInfo; BaseUrl must therefore be set before this loop.
      context->Container->LoadImage(image->Url, b.BaseUrl, true);
    } else if (image->Kind == ikGradient && image->Gradient) {
      TOrlixGradient& g = *image->Gradient;
      for (TOrlixCssLength* l : {&g.PositionX, &g.PositionY, &g.SizeX, &g.SizeY})
        ResolveLengthInPlace(*l, FontMetrics, *context);
      for (TOrlixGradientColorStop& stop : g.Stops) {
        // Stops without a position are skipped, as they hold no length to resolve.
        if (stop.HasPosition) ResolveLengthInPlace(stop.Position, FontMetrics, *context);
      }
    }
    b.Images.push_back(std::move(image));
  }
}
