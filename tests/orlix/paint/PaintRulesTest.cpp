// The painting rules of paint/ on a recording canvas: which calls borders, decoration lines, list
// markers and background layer boxes become, from their values alone (the tiling of image layers is
// checked through the host in NativeDrawingTest).
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/paint/Orlix.PaintBackground.h"
#include "ui/orlix/paint/Orlix.PaintBorders.h"
#include "ui/orlix/paint/Orlix.PaintListMarker.h"
#include "ui/orlix/paint/Orlix.RecordingCanvas.h"

namespace {

constexpr TOrlixWebColor kRed = TOrlixWebColor::Make(255, 0, 0, 255);
constexpr TOrlixWebColor kBlue = TOrlixWebColor::Make(0, 0, 255, 255);

TOrlixBoxBorders Borders(uint8_t style, float top, float right, float bottom, float left) {
  TOrlixBoxBorders b;
  b.SetAll(style, kRed, 0);
  b.Top.Width = top;
  b.Right.Width = right;
  b.Bottom.Width = bottom;
  b.Left.Width = left;
  b.Bottom.Color = kBlue;
  return b;
}

struct TBorderCase {
  const char* Name;
  TOrlixBoxBorders Value;
  const char* Calls;
};

}  // namespace

// Square solid borders are four rectangles, the sides between top and bottom; a side of width 0
// draws nothing, even in another style. Rounded or non-solid borders go to the canvas whole.
TEST(OrlixPaintRules, BordersBecomeRectanglesOnlyWhenSquareAndSolid) {
  TOrlixBoxBorders rounded = Borders(bsSolid, 1, 1, 1, 1);
  rounded.Radii = TOrlixCornerRadii::Uniform(2);
  TOrlixBoxBorders hiddenDashed = Borders(bsSolid, 2, 0, 0, 0);
  hiddenDashed.Right.Style = bsDashed;
  const TBorderCase cases[] = {
      {"AllSides", Borders(bsSolid, 1, 2, 3, 4),
       "fill-rect 10,20 30x1 #ff0000ff\nfill-rect 10,37 30x3 #0000ffff\nfill-rect 10,21 4x16 #ff0000ff\n"
       "fill-rect 38,21 2x16 #ff0000ff\n"},
      {"TallerBordersThanTheBox", Borders(bsSolid, 12, 1, 10, 1),
       "fill-rect 10,20 30x12 #ff0000ff\nfill-rect 10,30 30x10 #0000ffff\n"},
      {"ZeroWidthSideOfAnotherStyle", hiddenDashed, "fill-rect 10,20 30x2 #ff0000ff\n"},
      {"Dashed", Borders(bsDashed, 1, 1, 1, 1),
       "borders 10,20 30x20 top 1/3/#ff0000ff right 1/3/#ff0000ff bottom 1/3/#0000ffff left 1/3/#ff0000ff\n"},
      {"Rounded", rounded,
       "borders 10,20 30x20 top 1/4/#ff0000ff right 1/4/#ff0000ff bottom 1/4/#0000ffff left 1/4/#ff0000ff radii "
       "2/2 2/2 2/2 2/2\n"},
  };
  for (const TBorderCase& c : cases) {
    TOrlixRecordingCanvas canvas;
    PaintBorders(canvas, c.Value, TOrlixPosition::Make(10, 20, 30, 20), false);
    EXPECT_EQ(canvas.Text(), c.Calls) << c.Name;
  }
}

// A horizontal line hangs from the nearest pixel edge; any other keeps its ends.
TEST(OrlixPaintRules, HorizontalLinesFillWholePixelRows) {
  TOrlixRecordingCanvas canvas;
  PaintLine(canvas, kRed, bsSolid, 0, 14.4f, 16, 14.4f, 1);
  PaintLine(canvas, kRed, bsDotted, 0, 7.6f, 16, 7.6f, 2);
  PaintLine(canvas, kRed, bsSolid, 3.3f, 0, 3.3f, 9, 1);
  EXPECT_EQ(canvas.Text(),
            "line 0,14.5 - 16,14.5 #ff0000ff width 1 style 4\n"
            "line 0,9 - 16,9 #ff0000ff width 2 style 2\n"
            "line 3.3,0 - 3.3,9 #ff0000ff width 1 style 4\n");
}

TEST(OrlixPaintRules, ListMarkersByTheirStyle) {
  struct TCase {
    int32_t Type;
    bool Image;
    const char* Calls;
  } cases[] = {
      {1, false, "stroke-ellipse 2.5,4.5 5x5 #ff0000ff width 1\n"},
      {2, false, "fill-ellipse 2,4 6x6 #ff0000ff\n"},
      {3, false, "fill-rect 2,4 6x6 #ff0000ff\n"},
      {cssListStyleTypeNone, false, ""},
      {2, true, "image 2,4 6x6\n"},
      {cssListStyleTypeUpperRoman, false, ""},  // a number needs a font
  };
  TOrlixImageObject image;
  for (const TCase& c : cases) {
    TOrlixRecordingCanvas canvas;
    TOrlixListMarker marker;
    marker.Box = TOrlixPosition::Make(2, 4, 6, 6);
    marker.Color = kRed;
    marker.ListStyleType = c.Type;
    PaintListMarker(canvas, marker, c.Image ? &image : nullptr);
    EXPECT_EQ(canvas.Text(), c.Calls) << c.Type;
  }
  TOrlixFontObject font;
  TOrlixRecordingCanvas canvas;
  TOrlixListMarker marker;
  marker.Box = TOrlixPosition::Make(0, 0, 30, 20);
  marker.ListStyleType = cssListStyleTypeUpperRoman;
  marker.Font = &font;
  marker.Index = 4;
  PaintListMarker(canvas, marker, nullptr);
  EXPECT_EQ(canvas.Text(), "text \"IV.\" 0,0 30x20 #00000000\n");
}

// Layer boxes snap to whole pixels, and a tile that fits the clip but reaches past it comes back.
TEST(OrlixPaintRules, LayersSnapAndPullTheirTileInside) {
  TOrlixBackgroundLayerParams p;
  p.BorderBox = p.ClipBox = TOrlixPosition::Make(0.4f, 0.4f, 20.2f, 10.2f);
  p.OriginBox = TOrlixPosition::Make(15.6f, 8.2f, 8, 4);
  TOrlixBackgroundLayerParams kept = p;
  SnapLayerToPixels(p, true);
  EXPECT_EQ(p.ClipBox.X, 0);
  EXPECT_EQ(p.ClipBox.Width, 21);
  EXPECT_EQ(p.OriginBox.X, 13);  // 16 + 8 passed 21
  EXPECT_EQ(p.OriginBox.Y, 7);   // 8 + 4 passed 11
  SnapLayerToPixels(kept, false);
  EXPECT_EQ(kept.OriginBox.X, 16);
  EXPECT_EQ(kept.OriginBox.Y, 8);
}
