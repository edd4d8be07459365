/*
 * Runs an HTML view core without a window. The constructor answers the core's questions about size
 * and scale with fixed numbers, Load and Drag feed it a document and mouse input, and Paint lays
 * out once more and draws into a new image. The core is built on canvas_ and the clock, which are
 * declared before it and so outlive it.
 */
#include "ui/orlix/view/Orlix.PageImage.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/view/Orlix.ViewClock.h"

TOrlixPageImage::TOrlixPageImage(int width, int viewportHeight)
    : width_(std::max(width, 1)),
      viewportHeight_(std::max(viewportHeight, 1)),
      clock_(std::make_unique<TOrlixQtClock>()),
      viewCore_(std::make_unique<TOrlixHtmlViewCore>(canvas_, *clock_)) {
  TOrlixHtmlViewCore::THost& h = viewCore_->Host;
  // The callbacks capture this, so the object must stay at one address; the deleted copy
  // operations keep it there.
  h.GetClientWidth = [this] { return float(width_); };
  h.GetClientHeight = [this] { return float(viewportHeight_); };
  h.GetScaleFactor = [] { return 1.0f; };
  viewCore_->Scrollbar.Mode = 1;  // an image of the whole page has nothing to scroll
  viewCore_->Resize();
}

TOrlixPageImage::~TOrlixPageImage() = default;

void TOrlixPageImage::Load(const std::string& html, const std::string& baseUrl) {
  viewCore_->LoadHtml(html, baseUrl);
  viewCore_->LayoutIfNeeded();
}

void TOrlixPageImage::Drag(int x1, int y1, int x2, int y2) {
  viewCore_->MouseDown(true, false, x1, y1);
  viewCore_->MouseMove(x2, y2);
  viewCore_->MouseUp(true, x2, y2);
}

QImage TOrlixPageImage::Paint() {
  viewCore_->LayoutIfNeeded();
  const float content = viewCore_->HasSvgPicture() ? float(viewportHeight_) : viewCore_->GetContentHeight();
  // A wide page is cut where the picture's pixels run out: as many rows as fit at its width.
  const int64_t rows = std::min<int64_t>(kMaxPageImageHeight, kOrlixMaxImagePixels / width_);
  if (rows < 1) return {};
  // Rounding up keeps a fractional last row: 120.2 gives 121. An empty page still gets one row.
  const int h = int(std::ceil(std::clamp(content, 1.0f, float(rows))));
  QImage image(width_, h, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  canvas_.SetSize(width_, h, 1);
  viewCore_->Paint(&image, TOrlixPosition::Make(0, 0, float(width_), float(h)));
  return image;
}
