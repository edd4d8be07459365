// Borders of whole widths on half pixels, painted on a bitmap: each side fills as many pixel
// columns as it is wide, whether it stands on a whole pixel or halfway between two, a background
// fills the columns between its box's sides, and the line two cells of a collapsed table share is
// as wide as the border that wins it.
#include <string>
#include <vector>

#include "tests/orlix/paint/PaintPageSupport.h"

using namespace painttest;

namespace {

class BoxEdgePixels : public PaintPage {
 protected:
  // The columns x0 .. x1 - 1 of row y that are (nearly) black.
  std::vector<int> DarkColumns(int y, int x0, int x1) const {
    std::vector<int> dark;
    for (int x = x0; x < x1; ++x) {
      if (Near(At(static_cast<float>(x), static_cast<float>(y)), 0, 0, 0, 60)) dark.push_back(x);
    }
    return dark;
  }
  static std::string List(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
    return s;
  }
};

// A box at x.5 with 1 px sides: its border box runs 10.5 .. 52.5 and each side fills the one
// column after the half pixel (a rounding of halves to even filled two on one side, none on the
// other).
TEST_F(BoxEdgePixels, OneKeepsItsWidthOnAHalfPixel) {
  Render(
      "<!DOCTYPE html><style>body{margin:0} div{position:absolute;top:10px;height:20px;width:40px;"
      "border:1px solid #000}</style><div style='left:10.5px'></div><div style='left:100.5px;border-width:3px'>"
      "</div>",
      200, 60);
  EXPECT_EQ(List(DarkColumns(20, 0, 200)), "11 52 101 102 103 144 145 146");
}

// The background of a box at x.5 snaps as its border does: it fills the columns between the two
// sides and none outside them (it began a column left of the left side).
TEST_F(BoxEdgePixels, BackgroundMeetsItsBorderOnAHalfPixel) {
  Render(
      "<!DOCTYPE html><style>body{margin:0}</style><div style='position:absolute;top:10px;left:10.5px;width:40px;"
      "height:20px;border:1px solid #000;background:#f00'></div>",
      80, 40);
  EXPECT_RGB(10, 20, 255, 255, 255);
  EXPECT_RGB(11, 20, 0, 0, 0);
  EXPECT_RGB(12, 20, 255, 0, 0);
  EXPECT_RGB(51, 20, 255, 0, 0);
  EXPECT_RGB(52, 20, 0, 0, 0);
  EXPECT_RGB(53, 20, 255, 255, 255);
}

// The table's 2 px frame puts the grid's edges on whole pixels (the cells meet at 23); the 1 px
// line between the cells is centred on that edge, each cell holding half of it, and fills one
// column (the halves filled one column each). The frame fills two columns on either side.
TEST_F(BoxEdgePixels, CollapsedSharedLineIsAsWideAsItsBorder) {
  Render(
      "<!DOCTYPE html><style>body{margin:0} td{border:1px solid #000;padding:0;width:20px;height:20px}</style>"
      "<table style='border-collapse:collapse;border:2px solid #000'><tr><td></td><td></td></tr></table>",
      200, 60);
  EXPECT_EQ(List(DarkColumns(10, 0, 200)), "0 1 23 43 44");
}

}  // namespace
