// A Qt canvas painting into a bitmap render, with pixel readers for the tests.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "ui/orlix/paint/Orlix.Canvas.Qt.h"

inline TOrlixWebColor Rgb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return TOrlixWebColor{r, g, b, a, 0}; }

class CanvasTest : public testing::Test {
 protected:
  void Begin(int w, int h, TOrlixWebColor background = Rgb(255, 255, 255)) {
    canvas.BeginBitmapRender(w, h, background);
  }
  // Straight colour of a pixel of the bitmap render.
  QColor At(int x, int y) const { return canvas.RenderImage()->pixelColor(x, y); }
  static bool Near(const QColor& c, int r, int g, int b, int tolerance = 6) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
  }
  static std::string Text(const QColor& c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
           std::to_string(c.alpha()) + ")";
  }
  void TearDown() override { canvas.EndBitmapRender(); }

  TOrlixQtCanvas canvas;
};

#define EXPECT_PIXEL(x, y, r, g, b) \
  EXPECT_TRUE(Near(At(x, y), r, g, b)) << "pixel (" << (x) << "," << (y) << ") is " << Text(At(x, y))
