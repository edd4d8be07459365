// Node images: state and normal images with overlays, their places in the cell, the selected
// variant, disabled drawing, the requested width, and the hit positions on them.
#include <gtest/gtest.h>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

namespace {

const TColor kRed = RGBColor(220, 0, 0), kGreen = RGBColor(0, 200, 0), kBlue = RGBColor(0, 0, 230),
             kYellow = RGBColor(240, 220, 0);

// A list of solid squares: 0 red, 1 green, 2 blue; 3 a yellow dot in the top-left 4x4 corner (an
// overlay). Each image in resolutions 16 and 32.
std::unique_ptr<TBriselImageList> MakeList() {
  auto list = std::make_unique<TBriselImageList>(16, 16);
  for (TColor c : {kRed, kGreen, kBlue, kYellow}) {
    std::vector<TBriselImage> set;
    for (int size : {16, 32}) {
      TBriselImage img(size, size);
      TBriselCanvas canvas(img);
      canvas.FillRectColor(c == kYellow ? TRect{0, 0, size / 4, size / 4} : TRect{0, 0, size, size}, c);
      set.push_back(img);
    }
    list->Add(std::move(set));
  }
  return list;
}

struct TImageTree {
  std::unique_ptr<TBriselImageList> List = MakeList();
  TTestTree T{4, 2};
  bool Overlay = false;
  TImageTree() {
    T->SetImages(List.get());
    T->SetStateImages(List.get());
    T->OnGetImageIndex = [this](TBaseBriselTree*, PBriselNode node, TBriselImageKind kind, TColumnIndex column, bool&,
                                int32_t& index) {
      if (column != 0) return;
      if (kind == ikState && node->Index == 1) index = 2;
      if (kind == ikNormal) index = 0;
      if (kind == ikSelected) index = 1;
      if (kind == ikOverlay && Overlay) index = 3;
    };
  }
  int RowTop(int row) { return T->Header().Height() + row * static_cast<int>(T->DefaultNodeHeight()); }
  // Where the first image of a row starts: after the margin and one level of indentation.
  int ImageLeft() { return T->Margin + T->Indent(); }
};

}  // namespace

TEST(BriselImages, StateAndNormalImagesSitBeforeTheText) {
  TImageTree t;
  t.Overlay = true;
  auto c = t.T.Paint();
  const int left = t.ImageLeft();
  const int mid = t.RowTop(0) + static_cast<int>(t.T->DefaultNodeHeight()) / 2;
  // Row 0: no state image, the red normal image with the yellow overlay in its corner.
  const int top0 = t.RowTop(0) + (static_cast<int>(t.T->DefaultNodeHeight()) - 16 + 1) / 2;
  EXPECT_EQ(c->Pixel(left + 8, mid), ColorToRGB(kRed));
  EXPECT_EQ(c->Pixel(left + 1, top0 + 1), ColorToRGB(kYellow));
  EXPECT_EQ(c->Pixel(left + 15, mid), ColorToRGB(kRed));
  EXPECT_NE(c->Pixel(left + 16, mid), ColorToRGB(kRed));
  // Row 1: the blue state image first, then the red one.
  const int mid1 = mid + static_cast<int>(t.T->DefaultNodeHeight());
  EXPECT_EQ(c->Pixel(left + 8, mid1), ColorToRGB(kBlue));
  EXPECT_EQ(c->Pixel(left + 18 + 8, mid1), ColorToRGB(kRed));
  // The text moves right by the images: the display rectangle says so, and so do the hit tests.
  EXPECT_EQ(t.T->GetDisplayRect(t.T.Visible(0), 0, true).Left, left + 18);
  EXPECT_EQ(t.T->GetDisplayRect(t.T.Visible(1), 0, true).Left, left + 36);
  struct TCase {
    int Row, X;
    THitPosition Expected;
  };
  for (TCase k : {TCase{0, left + 4, hiOnNormalIcon}, TCase{1, left + 4, hiOnStateIcon},
                  TCase{1, left + 18 + 4, hiOnNormalIcon}, TCase{1, left + 36 + 4, hiOnItemLabel}}) {
    THitInfo hit;
    t.T->GetHitTestInfoAt(k.X, k.Row == 0 ? mid : mid1, true, hit);
    EXPECT_EQ(hit.HitNode, t.T.Visible(static_cast<uint32_t>(k.Row)));
    EXPECT_TRUE(hit.HitPositions.Has(k.Expected)) << "row " << k.Row << " x " << k.X;
  }
  // The widest content of the column includes the images.
  TTestTree plain(4, 2);
  EXPECT_EQ(t.T->GetMaxColumnWidth(0), plain->GetMaxColumnWidth(0) + 36);
}

TEST(BriselImages, SelectedDisabledAndWiderImages) {
  struct TCase {
    const char* Name;
    bool Select, Disable;
    int32_t Width;
    TColor Expected;  // clNone: anything but red or green
  };
  for (TCase k : {TCase{"selected variant", true, false, 0, kGreen}, TCase{"disabled", false, true, 0, clNone},
                  TCase{"wider", false, false, 24, kRed}}) {
    SCOPED_TRACE(k.Name);
    TImageTree t;
    t.T->SetStateImages(nullptr);
    PBriselNode n = t.T.Visible(2);
    if (k.Select) t.T->SetSelected(n, true);
    if (k.Disable) n->States.Include(vsDisabled);
    t.T->SetImagesWidth(k.Width);
    auto c = t.T.Paint();
    const int mid = t.RowTop(2) + static_cast<int>(t.T->DefaultNodeHeight()) / 2;
    const TColor px = c->Pixel(t.ImageLeft() + 8, mid);
    if (k.Expected == clNone) {
      EXPECT_NE(px, ColorToRGB(kRed));
      EXPECT_EQ(RedOf(px), GreenOf(px));  // grey
    } else {
      EXPECT_EQ(px, ColorToRGB(k.Expected));
    }
    const int w = k.Width ? k.Width : 16;
    EXPECT_EQ(c->Pixel(t.ImageLeft() + w - 1, mid), px);
    EXPECT_NE(c->Pixel(t.ImageLeft() + w, mid), px);
    EXPECT_EQ(t.T->GetDisplayRect(n, 0, true).Left, t.ImageLeft() + w + 2);
  }
}
