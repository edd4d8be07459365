// The groups of translucent painting (opacity, masks) hold only what of them can show: their
// cost follows what they draw, not the size of the picture (a group as large as an 800 x 30,000
// picture, scanned whole when it closes, took tens of seconds for a few thousand spans).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/orlix/paint/CanvasFixture.h"
#include "tests/orlix/paint/PaintPageSupport.h"

namespace {

// Each case draws a red square in one group on a transparent 800 x 3000 picture: the group's
// pixels stay within the bound, and the square shows with the alpha the case expects.
TEST_F(CanvasTest, AGroupHoldsOnlyWhatCanShow) {
  struct TCase {
    const char* Name;
    std::function<void(TOrlixQtCanvas&)> Push, Pop;
    int64_t MostPixels;
    int Alpha;
  };
  const std::function<void(TOrlixQtCanvas&)> popOpacity = [](TOrlixQtCanvas& c) { c.PopOpacity(); };
  const std::function<void(TOrlixQtCanvas&)> popSaved = [](TOrlixQtCanvas& c) {
    c.PopOpacity();
    c.RestoreState();
  };
  const uint32_t on = 0xFFFF0000u;  // a mask of one red pixel: on everywhere in its box
  const TCase cases[] = {
      // The bounds given, with a pixel of room on each side.
      {"bounds given",
       [](TOrlixQtCanvas& c) {
         c.PushOpacityWithin(0.5f, {100, 200, 20, 20});
       },
       popOpacity, 24 * 24, 128},
      // The bounds in the current transform's frame: 20 px at twice the scale.
      {"bounds transformed",
       [](TOrlixQtCanvas& c) {
         c.SaveState();
         c.Transform(2, 0, 0, 2, -100, -200);
         c.PushOpacityWithin(0.5f, {100, 200, 10, 10});
       },
       popSaved, 24 * 24, 128},
      // No bounds, inside a clip rectangle: the clip bounds the group.
      {"clip",
       [](TOrlixQtCanvas& c) {
         c.SaveState();
         c.ClipRect({100, 200, 20, 20}, TOrlixCornerRadii{});
         c.PushOpacity(0.5f);
       },
       popSaved, 24 * 24, 128},
      // A group outside the clip holds nothing that can show.
      {"outside the clip",
       [](TOrlixQtCanvas& c) {
         c.SaveState();
         c.ClipRect({0, 0, 50, 50}, TOrlixCornerRadii{});
         c.PushOpacityWithin(0.5f, {100, 200, 20, 20});
       },
       popSaved, 1, 0},
      // A mask is clear outside its box.
      {"mask",
       [&on](TOrlixQtCanvas& c) {
         TOrlixImageHandle mask = c.CreateImageFromPixels(1, 1, reinterpret_cast<const uint8_t*>(&on), 4);
         c.PushMask(mask, 100, 200, 20, 20);
         c.FreeImage(mask);
       },
       [](TOrlixQtCanvas& c) { c.PopMask(); }, 24 * 24, 255},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    canvas.EndBitmapRender();
    Begin(800, 3000, Rgb(0, 0, 0, 0));
    t.Push(canvas);
    canvas.FillRect(100, 200, 20, 20, Rgb(255, 0, 0));
    t.Pop(canvas);
    EXPECT_EQ(canvas.LayerCount(), 0);
    EXPECT_GT(canvas.GroupPixels(), 0);
    EXPECT_LE(canvas.GroupPixels(), t.MostPixels);
    EXPECT_NEAR(qAlpha(canvas.RenderImage()->pixel(110, 210)), t.Alpha, 1);
    EXPECT_EQ(qAlpha(canvas.RenderImage()->pixel(99, 210)), 0);
  }
}

class GroupBounds : public painttest::PaintPage {};

// 150 translucent spans, one a line in a box 64 px wide (each character 8 px), in a box whose
// painting is not culled (transformed, scrolling) or positioned themselves: each span's group and
// its word's hold their line's fragment and room for overhanging glyphs (48 px a side at 16 px),
// not the whole picture nor the lines from the box's top down to the span.
TEST_F(GroupBounds, TranslucentSpansGetGroupsOfTheirOwnSize) {
  struct TCase {
    const char* Name;
    const char* Box;
    const char* Span;
  };
  const TCase cases[] = {
      {"transformed", "transform:translateX(4px)", ""},
      {"scrolling", "overflow:auto;height:2000px", ""},
      {"positioned", "", "position:relative;"},
  };
  const int spans = 150;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    std::string html = "<body style='margin:0'><div style='width:64px;" + std::string(t.Box) + "'>";
    for (int i = 0; i < spans; ++i)
      html += "<span style='" + std::string(t.Span) + "opacity:.5;background:#f00'>w" + std::to_string(1000 + i) +
              "</span> ";
    html += "</div>";
    Render(html, 800, 3000);
    // Three groups a span at most, each of (40 + 2 x 48 + 4) x (20 + 2 x 48 + 4) pixels.
    EXPECT_LE(Canvas.GroupPixels(), int64_t(spans) * 3 * 140 * 120);
    EXPECT_RGB(20, 20 * 5 + 10, 255, 128, 128);   // the sixth span at half opacity
    EXPECT_RGB(20, 20 * 90 + 10, 255, 128, 128);  // the 91st
    EXPECT_RGB(60, 20 * 90 + 10, 255, 255, 255);  // right of it
  }
}

}  // namespace
