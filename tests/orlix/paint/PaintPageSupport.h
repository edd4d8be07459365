// Paints whole pages for the control, image and SVG tests: a canvas-backed host with fixed text
// metrics (every code point 8 px wide; a 16 px font ascends 12, descends 4, line height 20) and no
// glyphs drawn (fonts are null handles), so the pixels of boxes, selections and carets are exact.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <memory>
#include <string>

#include "tests/orlix/FixedMetricsHost.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

namespace painttest {

// Every character 8 px wide at any size, null font handles: no glyphs are drawn.
class TFixedTextHost : public orlixtest::TFixedMetricsHost<TOrlixNativeContainer> {
 public:
  TFixedTextHost(TOrlixCanvas& canvas, std::string folder) : TFixedMetricsHost(8, canvas) {
    BaseUrl = std::move(folder);
    ClientWidth = 800;
    ClientHeight = 600;
  }
};

class PaintPage : public testing::Test {
 protected:
  // Lays the page out at the width and paints it on a white bitmap of width x height.
  void Render(const std::string& html, int width = 320, int height = 200, const std::string& folder = "") {
    Tree.reset();
    Doc.reset();
    Host = std::make_unique<TFixedTextHost>(Canvas, folder);
    Doc = TOrlixDocument::CreateFromString(html, Host.get(), "", "");
    Tree = std::make_unique<TOrlixRenderTree>(Doc.get());
    Tree->Build();
    Tree->Render(static_cast<float>(width));
    W = width;
    H = height;
    Repaint();
  }
  // Paints the laid-out page again (after a state change).
  void Repaint() {
    if (Painting) Canvas.EndBitmapRender();
    Canvas.BeginBitmapRender(W, H, TOrlixWebColor::Make(255, 255, 255, 255));
    Painting = true;
    Tree->Draw(Canvas, 0, 0, TOrlixPosition::Make(0, 0, static_cast<float>(W), static_cast<float>(H)));
  }
  void TearDown() override {
    if (Painting) Canvas.EndBitmapRender();
    Tree.reset();
    Doc.reset();
  }
  TOrlixElement* El(const std::string& id) const { return Doc->FindById(id); }
  // The element's content box in document coordinates.
  TOrlixPosition Content(const std::string& id) const {
    TOrlixElement* e = El(id);
    TOrlixRenderItem* item = e ? e->GetFirstRenderItem() : nullptr;
    return item ? item->GetPlacement() : TOrlixPosition::Make(-1, -1, -1, -1);
  }
  QColor At(float x, float y) const {
    return Canvas.RenderImage()->pixelColor(static_cast<int>(x), static_cast<int>(y));
  }
  static bool Near(const QColor& c, int r, int g, int b, int tolerance = 8) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
  }
  static std::string Text(const QColor& c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
  }

  TOrlixQtCanvas Canvas;
  std::unique_ptr<TFixedTextHost> Host;
  std::unique_ptr<TOrlixDocument> Doc;
  std::unique_ptr<TOrlixRenderTree> Tree;
  int W = 0, H = 0;
  bool Painting = false;
};

}  // namespace painttest

#define EXPECT_RGB(x, y, r, g, b) \
  EXPECT_TRUE(Near(At(x, y), r, g, b)) << "pixel (" << (x) << "," << (y) << ") is " << Text(At(x, y))
