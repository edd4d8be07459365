#include "ui/orlix/view/Orlix.PageImage.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/view/Orlix.ViewClock.h"

TOrlixPageImage::TOrlixPageImage(int width, int viewportHeight)
    : Width(std::max(width, 1)),
      ViewportHeight(std::max(viewportHeight, 1)),
      Clock(std::make_unique<TOrlixQtClock>()),
      ViewCore(std::make_unique<TOrlixHtmlViewCore>(Canvas, *Clock)) {
  TOrlixHtmlViewCore::THost& h = ViewCore->Host;
  h.GetClientWidth = [this] { return float(Width); };
  h.GetClientHeight = [this] { return float(ViewportHeight); };
  h.GetScaleFactor = [] { return 1.0f; };
  ViewCore->Scrollbar.Mode = 1;  // an image of the whole page has nothing to scroll
  ViewCore->Resize();
}

TOrlixPageImage::~TOrlixPageImage() = default;

void TOrlixPageImage::Load(const std::string& html, const std::string& baseUrl) {
  ViewCore->LoadHtml(html, baseUrl);
  ViewCore->LayoutIfNeeded();
}

void TOrlixPageImage::Drag(int x1, int y1, int x2, int y2) {
  ViewCore->MouseDown(true, false, x1, y1);
  ViewCore->MouseMove(x2, y2);
  ViewCore->MouseUp(true, x2, y2);
}

QImage TOrlixPageImage::Paint() {
  ViewCore->LayoutIfNeeded();
  const float content = ViewCore->HasSvgPicture() ? float(ViewportHeight) : ViewCore->GetContentHeight();
  const int h = int(std::ceil(std::clamp(content, 1.0f, float(kMaxPageImageHeight))));
  if (int64_t(Width) * h > kOrlixMaxImagePixels) return {};
  QImage image(Width, h, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  Canvas.SetSize(Width, h, 1);
  ViewCore->Paint(&image, TOrlixPosition::Make(0, 0, float(Width), float(h)));
  return image;
}
