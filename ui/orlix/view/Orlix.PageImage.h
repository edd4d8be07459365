// A whole page painted into an image the way the HTML view shows it: the same view core, native
// container and canvas, at a width, with nothing scrolled and no scroll bar. The developer tool's
// layout and render commands go through it, so that the tool and the view share one host and give
// the same pixels (background tiling, images, the colour scheme's canvas).
//
// The viewport (for media queries and viewport units) is width x viewportHeight; the image is as
// tall as the laid-out document, at most kMaxPageImageHeight px and at most as many rows as a
// picture's pixels (kOrlixMaxImagePixels) hold at the width. An SVG text is the view's picture:
// width x viewportHeight.
#pragma once

#include <QImage>
#include <memory>
#include <string>

#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/view/Orlix.HtmlViewCore.h"

class TOrlixPageImage {
 public:
  static constexpr int kMaxPageImageHeight = 30000;

  // Needs a QGuiApplication. The width and the viewport height are whole px from 1 up.
  TOrlixPageImage(int width, int viewportHeight);
  ~TOrlixPageImage();
  TOrlixPageImage(const TOrlixPageImage&) = delete;
  TOrlixPageImage& operator=(const TOrlixPageImage&) = delete;

  // Loads and lays out HTML or SVG text; relative references resolve against BaseUrl (a folder or
  // the page file's own path). Raises EOrlixBinaryContent for text that is not text.
  void Load(const std::string& html, const std::string& baseUrl);
  // A pointer drag with the left button from (X1, Y1) to (X2, Y2), in page px: selects text as a
  // drag in the view does.
  void Drag(int x1, int y1, int x2, int y2);
  // The page painted down to the rows a picture may hold (premultiplied ARGB32); a null image when
  // not even one row of the width fits in a canvas image.
  QImage Paint();

  TOrlixHtmlViewCore& Core() { return *viewCore_; }
  // The canvas the page measures and loads its images with.
  TOrlixQtCanvas& GetCanvas() { return canvas_; }
  TOrlixDocument* GetDocument() const { return viewCore_->GetDocument(); }

 private:
  int width_, viewportHeight_;
  TOrlixQtCanvas canvas_;
  std::unique_ptr<TOrlixClock> clock_;
  std::unique_ptr<TOrlixHtmlViewCore> viewCore_;
};
