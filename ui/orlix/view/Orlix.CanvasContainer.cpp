/*
 * Carries out layout and paint requests on one borrowed canvas: fonts and text widths pass
 * straight to it, while boxes, borders, images, gradients, markers and lines are turned into its
 * fill, stroke and clip calls. The device pointer that the drawing methods receive is ignored, so
 * output lands on the canvas given at construction. Images go through a cache keyed by URL, which
 * measuring and drawing share, so a picture is loaded on first use and kept until the container is
 * destroyed. Clips rest on the canvas's state stack, so each one set must be undone in reverse
 * order.
 */
#include "ui/orlix/view/Orlix.CanvasContainer.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/dom/Orlix.DataUri.h"

TOrlixCanvasContainer::TOrlixCanvasContainer(TOrlixCanvas& canvas, std::string baseFolder)
    : Canvas(canvas), BaseFolder(std::move(baseFolder)) {}

// Frees the cached images through the canvas that loaded them, which must still exist here. Null
// entries stand for failed loads and hold nothing to free.
TOrlixCanvasContainer::~TOrlixCanvasContainer() {
  for (auto& [url, image] : Images) {
    if (image) Canvas.FreeImage(image);
  }
}

TOrlixFontObject* TOrlixCanvasContainer::CreateFont(const TOrlixFontDescription& description, TOrlixDocument*,
                                                    TOrlixFontMetrics& metrics) {
  return Canvas.CreateFont(description, metrics);
}

void TOrlixCanvasContainer::DeleteFont(TOrlixFontObject* font) { Canvas.DeleteFont(font); }

float TOrlixCanvasContainer::TextWidth(const std::string& text, TOrlixFontObject* font) {
  return Canvas.TextWidth(text, font);
}

// The cache is asked first, and a null found there counts as an answer: a URL that failed once is
// not tried again. The handle stays owned by the cache, so callers must not free it.
TOrlixImageHandle TOrlixCanvasContainer::FindImage(const std::string& url) {
  if (url.empty()) return nullptr;
  auto it = Images.find(url);
  if (it != Images.end()) return it->second;
  TOrlixImageHandle image = nullptr;
  try {
    if (url.rfind("data:", 0) == 0) {
      std::vector<uint8_t> bytes;
      if (DecodeDataUri(url, bytes) && !bytes.empty()) {
        std::istringstream stream(std::string(bytes.begin(), bytes.end()));
        image = Canvas.LoadImageFromStream(&stream);
      }
    } else if (url.find("://") == std::string::npos) {
      // With base folder "pages", "img/a.png" becomes "pages/img/a.png", while "/img/a.png" is
      // used as it stands. A URL containing "://" never gets here and stays null.
      const std::string path = (url.front() == '/' || BaseFolder.empty()) ? url : BaseFolder + "/" + url;
      image = Canvas.LoadImage(path);
    }
  } catch (const std::exception&) {
    image = nullptr;  // a missing or unreadable image draws nothing and has no size
  }
  // Failures are stored too, otherwise every measure and every repaint would repeat the load.
  Images.emplace(url, image);
  return image;
}

// Loads at once and only fills the cache; the base URL and the redraw flag have no effect.
void TOrlixCanvasContainer::LoadImage(const std::string& url, const std::string&, bool) { FindImage(url); }

void TOrlixCanvasContainer::GetImageSize(const std::string& url, const std::string&, TOrlixSize& size) {
  // Cleared first, so an image that cannot be loaded reports 0 x 0.
  size = TOrlixSize{};
  if (TOrlixImageHandle image = FindImage(url)) Canvas.GetImageSize(image, size.Width, size.Height);
}

void TOrlixCanvasContainer::DrawSolidColor(void*, const TOrlixPosition& box, const TOrlixCornerRadii& radii,
                                           const TOrlixWebColor& color) {
  if (color.A == 0) return;
  if (radii.IsRounded())
    Canvas.FillRoundRect(box.X, box.Y, box.Width, box.Height, radii, color);
  else
    Canvas.FillRect(box.X, box.Y, box.Width, box.Height, color);
}

void TOrlixCanvasContainer::DrawBorders(void*, const TOrlixBoxBorders& borders, const TOrlixPosition& box, bool root) {
  // Square solid borders are four rectangles. Through the canvas's ring figure a side of width 0
  // at a fractional position leaves a hairline where the outer and inner edges meet.
  const TOrlixBorderSide* sides[4] = {&borders.Top, &borders.Right, &borders.Bottom, &borders.Left};
  bool plain = !borders.Radii.IsRounded();
  for (const TOrlixBorderSide* side : sides) {
    // The style of a side without width does not matter, since nothing is drawn for it.
    if (side->Width > 0 && side->Style != bsSolid) plain = false;
  }
  if (!plain) {
    Canvas.DrawBorders(borders, box, root);
    return;
  }
  const float x = box.X, y = box.Y, w = box.Width, h = box.Height;
  if (borders.Top.Width > 0) Canvas.FillRect(x, y, w, borders.Top.Width, borders.Top.Color);
  if (borders.Bottom.Width > 0) {
    Canvas.FillRect(x, y + h - borders.Bottom.Width, w, borders.Bottom.Width, borders.Bottom.Color);
  }
  // Top and bottom span the full width, so the sides fill only the height between them and no
  // corner is painted twice, which would show with translucent colours. A height of 100 with
  // borders of 2 and 3 leaves sides of 95, starting 2 below the top.
  const float top = borders.Top.Width, middle = h - borders.Top.Width - borders.Bottom.Width;
  if (middle <= 0) return;
  if (borders.Left.Width > 0) Canvas.FillRect(x, y + top, borders.Left.Width, middle, borders.Left.Color);
  if (borders.Right.Width > 0) {
    Canvas.FillRect(x + w - borders.Right.Width, y + top, borders.Right.Width, middle, borders.Right.Color);
  }
}

void TOrlixCanvasContainer::DrawText(void*, const std::string& text, TOrlixFontObject* font,
                                     const TOrlixWebColor& color, const TOrlixPosition& box) {
  Canvas.DrawText(text, font, color, box.X, box.Y, box.Width, box.Height);
}

void TOrlixCanvasContainer::DrawImage(void*, const std::string& url, const std::string&, const TOrlixPosition& box) {
  if (TOrlixImageHandle image = FindImage(url)) Canvas.DrawImage(image, box.X, box.Y, box.Width, box.Height);
}

void TOrlixCanvasContainer::DrawImageFrame(void*, const std::string& url, TOrlixImageObject* frame,
                                           const TOrlixPosition& box, const TOrlixCornerRadii& radii) {
  // A given frame wins over the URL and is not put in the cache, so it is not freed here.
  TOrlixImageHandle image = frame ? frame : FindImage(url);
  if (!image) return;
  const bool rounded = radii.IsRounded();
  if (rounded) SetClip(box, radii);
  Canvas.DrawImage(image, box.X, box.Y, box.Width, box.Height);
  if (rounded) DelClip();
}

void TOrlixCanvasContainer::SetClip(const TOrlixPosition& rect, const TOrlixCornerRadii& radii) {
  // The state is saved before clipping because DelClip removes the clip by restoring it.
  Canvas.SaveState();
  Canvas.ClipRect(rect, radii);
}

void TOrlixCanvasContainer::DrawLinearGradient(void*, const TOrlixBackgroundLayerParams& params,
                                               const TOrlixLinearGradientLayer& layer) {
  SetClip(params.ClipBox, params.Radii);
  const TOrlixPosition& o = params.OriginBox;
  // Empty radii, because the clip set above already rounds the corners; the origin box alone fixes
  // the gradient's geometry.
  Canvas.FillLinearGradient(o.X, o.Y, o.Width, o.Height, TOrlixCornerRadii{}, &layer);
  DelClip();
}

void TOrlixCanvasContainer::DrawRadialGradient(void*, const TOrlixBackgroundLayerParams& params,
                                               const TOrlixRadialGradientLayer& layer) {
  SetClip(params.ClipBox, params.Radii);
  const TOrlixPosition& o = params.OriginBox;
  Canvas.FillRadialGradient(o.X, o.Y, o.Width, o.Height, TOrlixCornerRadii{}, &layer);
  DelClip();
}

void TOrlixCanvasContainer::DrawConicGradient(void*, const TOrlixBackgroundLayerParams& params,
                                              const TOrlixConicGradientLayer& layer) {
  SetClip(params.ClipBox, params.Radii);
  const TOrlixPosition& o = params.OriginBox;
  Canvas.FillConicGradient(o.X, o.Y, o.Width, o.Height, TOrlixCornerRadii{}, &layer);
  DelClip();
}

void TOrlixCanvasContainer::DrawListMarker(void*, const TOrlixListMarker& marker) {
  const TOrlixPosition& b = marker.Box;
  if (!marker.ImageUrl.empty()) {
    // When the image cannot be loaded, control falls through to the bullet of the list style.
    if (TOrlixImageHandle image = FindImage(marker.ImageUrl)) {
      Canvas.DrawImage(image, b.X, b.Y, b.Width, b.Height);
      return;
    }
  }
  switch (marker.ListStyleType) {
    case 1:  // circle
      // Inset by half the 1 px stroke, so the ring stays inside the box: a width of 8 gives an
      // ellipse 7 wide, whose stroke reaches from 0 to 8.
      Canvas.StrokeEllipse(b.X + 0.5f, b.Y + 0.5f, b.Width - 1, b.Height - 1, marker.Color, 1);
      break;
    case 2:  // disc
      Canvas.FillEllipse(b.X, b.Y, b.Width, b.Height, marker.Color);
      break;
    case 3:  // square
      Canvas.FillRect(b.X, b.Y, b.Width, b.Height, marker.Color);
      break;
    default:
      break;
  }
}

void TOrlixCanvasContainer::DrawLine(void*, const TOrlixWebColor& color, uint8_t style, float x1, float y1, float x2,
                                     float y2, float width) {
  // A horizontal (decoration) line is a band that hangs below its height, from the nearest pixel
  // edge down: a 1 px line then fills one row of pixels instead of blurring over two half rows.
  if (y1 == y2) {
    // The canvas is given the centre of the band: y 10.4 with width 3 rounds to 10 and gives 11.5,
    // covering 10 to 13.
    const float middle = std::round(y1) + width / 2;
    Canvas.DrawLine(x1, middle, x2, middle, color, width, style);
    return;
  }
  Canvas.DrawLine(x1, y1, x2, y2, color, width, style);
}

void TOrlixCanvasContainer::FillRect(void*, const TOrlixWebColor& color, const TOrlixPosition& rect) {
  Canvas.FillRect(rect.X, rect.Y, rect.Width, rect.Height, color);
}
