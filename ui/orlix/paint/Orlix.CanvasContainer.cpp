/*
 * Lets a document draw through one canvas, passing on fonts, text, borders and boxes and resolving
 * image URLs itself. Loading, measuring and drawing an image all go through FindImage, which loads
 * it on first use and keeps the result by URL until the container is destroyed. The canvas is held
 * by reference and frees those images, so it must outlive the container.
 */
#include "ui/orlix/paint/Orlix.CanvasContainer.h"

#include <sstream>
#include <vector>

#include "ui/orlix/dom/Orlix.DataUri.h"

TOrlixCanvasContainer::TOrlixCanvasContainer(TOrlixCanvas& canvas, std::string baseFolder)
    : Canvas(canvas), BaseFolder(std::move(baseFolder)) {}

TOrlixCanvasContainer::~TOrlixCanvasContainer() {
  for (auto& [url, image] : Images) {
    // Failed loads are stored as null entries and have nothing to free.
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

// Returns a handle that the container keeps owning, or null. Failures are cached as well, so a bad
// URL is tried once and not again at each paint.
TOrlixImageHandle TOrlixCanvasContainer::FindImage(const std::string& url) {
  if (url.empty()) return nullptr;
  auto it = Images.find(url);
  if (it != Images.end()) return it->second;
  TOrlixImageHandle image = nullptr;
  try {
    // Tested before the "://" check, because the payload of a data URI may itself contain those
    // characters.
    if (url.rfind("data:", 0) == 0) {
      std::vector<uint8_t> bytes;
      if (DecodeDataUri(url, bytes) && !bytes.empty()) {
        std::istringstream stream(std::string(bytes.begin(), bytes.end()));
        image = Canvas.LoadImageFromStream(&stream);
      }
    } else if (url.find("://") == std::string::npos) {
      // With BaseFolder "pages", "img/a.png" becomes "pages/img/a.png", while a path starting with
      // a slash is used as it is. URLs with a scheme never get here and end as null.
      const std::string path = (url.front() == '/' || BaseFolder.empty()) ? url : BaseFolder + "/" + url;
      image = Canvas.LoadImage(path);
    }
  } catch (const std::exception&) {
    image = nullptr;  // a missing or unreadable image draws nothing and has no size
  }
  Images.emplace(url, image);
  return image;
}

// Loads at once, so later size and draw calls for this URL find it in the cache.
void TOrlixCanvasContainer::LoadImage(const std::string& url, const std::string&, bool) { FindImage(url); }

void TOrlixCanvasContainer::GetImageSize(const std::string& url, const std::string&, TOrlixSize& size) {
  // Reset first, so that an image that could not be loaded does not leave the caller's old size in
  // place.
  size = TOrlixSize{};
  if (TOrlixImageHandle image = FindImage(url)) Canvas.GetImageSize(image, size.Width, size.Height);
}

void TOrlixCanvasContainer::DrawSolidColor(void*, const TOrlixPosition& box, const TOrlixCornerRadii& radii,
                                           const TOrlixWebColor& color) {
  // A fully transparent colour would change nothing, so the canvas is not called.
  if (color.A == 0) return;
  if (radii.IsRounded()) Canvas.FillRoundRect(box.X, box.Y, box.Width, box.Height, radii, color);
  else Canvas.FillRect(box.X, box.Y, box.Width, box.Height, color);
}

void TOrlixCanvasContainer::DrawBorders(void*, const TOrlixBoxBorders& borders, const TOrlixPosition& box, bool root) {
  Canvas.DrawBorders(borders, box, root);
}

void TOrlixCanvasContainer::DrawText(void*, const std::string& text, TOrlixFontObject* font,
                                     const TOrlixWebColor& color, const TOrlixPosition& box) {
  Canvas.DrawText(text, font, color, box.X, box.Y, box.Width, box.Height);
}

void TOrlixCanvasContainer::DrawImage(void*, const std::string& url, const std::string&, const TOrlixPosition& box) {
  if (TOrlixImageHandle image = FindImage(url)) Canvas.DrawImage(image, box.X, box.Y, box.Width, box.Height);
}

void TOrlixCanvasContainer::SetClip(const TOrlixPosition& rect, const TOrlixCornerRadii& radii) {
  // Must precede ClipRect, so that restoring the state also removes the clip. Each call adds one
  // saved state that needs its own RestoreState on the canvas.
  Canvas.SaveState();
  Canvas.ClipRect(rect, radii);
}
