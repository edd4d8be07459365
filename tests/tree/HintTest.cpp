// Owner-drawn hints: a draw tree asks for the hint's kind and size and paints the hint window's
// face itself; an empty size means no hint, and a string tree keeps text hints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;
using treetest::WaitFor;

namespace {

struct TOwnerDrawn {
  TSize Size;
  PBriselNode DrawnNode = nullptr;
  TRect DrawnRect;
  TColumnIndex DrawnColumn = -5;
  int Draws = 0;

  void Attach(TBaseBriselTree& t) {
    t.HintMode = hmHint;
    t.OnGetHintKind = [](TBaseBriselTree*, PBriselNode, TColumnIndex, TBriselHintKind& kind) { kind = vhkOwnerDraw; };
    t.OnGetHintSize = [this](TBaseBriselTree*, PBriselNode, TColumnIndex, TRect& r) { r = {0, 0, Size.cx, Size.cy}; };
    t.OnDrawHint = [this](TBaseBriselTree*, TBriselCanvas* c, PBriselNode node, const TRect& r, TColumnIndex column) {
      c->FillRectColor(r, RGBColor(200, 30, 40));
      DrawnNode = node;
      DrawnRect = r;
      DrawnColumn = column;
      ++Draws;
    };
  }
};

void AskHint(QWidget* viewport, QPoint p) {
  QHelpEvent e(QEvent::ToolTip, p, viewport->mapToGlobal(p));
  QApplication::sendEvent(viewport, &e);
}

}  // namespace

TEST(BriselHints, DrawTreePaintsItsOwnerDrawnHint) {
  struct TCase {
    const char* Name;
    TSize Size;
    bool Shows;
  };
  for (TCase k : {TCase{"sized", {120, 30}, true}, TCase{"empty size", {0, 30}, false}}) {
    SCOPED_TRACE(k.Name);
    TCustomBriselDrawTree t;
    TOwnerDrawn owner;
    owner.Size = k.Size;
    owner.Attach(t);
    t.SetBounds(300, 200);
    t.SetRootNodeCount(10);
    t.Widget()->show();
    QApplication::processEvents();
    auto* viewport = static_cast<QAbstractScrollArea*>(t.Widget())->viewport();
    const int32_t h = static_cast<int32_t>(t.DefaultNodeHeight());
    AskHint(viewport, QPoint(40, h + h / 2));  // the second row
    EXPECT_EQ(t.TreeStates().Has(tsHint), k.Shows);
    EXPECT_EQ(t.Window().OwnerDrawnHintShowing(), k.Shows);
    if (!k.Shows) continue;
    // The window paints the owner's face: the node and column of the hint, the owner's size.
    ASSERT_TRUE(WaitFor([&] { return owner.Draws > 0; }, 2000));
    EXPECT_EQ(owner.DrawnNode, t.GetNextVisible(t.GetFirstVisible()));
    EXPECT_EQ(owner.DrawnColumn, NoColumn);
    EXPECT_EQ(owner.DrawnRect, (TRect{0, 0, 120, 30}));
    TBriselCanvas face(122, 32);
    t.PaintHint(face, k.Size);
    EXPECT_EQ(face.Pixel(60, 15), RGBColor(200, 30, 40));
    // Cancelling hides the window, which lets go of the hint's data.
    t.Window().CancelHint();
    EXPECT_FALSE(t.Window().OwnerDrawnHintShowing());
    EXPECT_EQ(t.HintWindow().HintData.Node, nullptr);
  }
}

// Only draw trees paint hints themselves: a string tree asked for an owner-drawn hint shows
// its text hint.
TEST(BriselHints, StringTreeKeepsTextHints) {
  TTestTree t(20);
  TOwnerDrawn owner;
  owner.Size = {120, 30};
  owner.Attach(*t);
  t->Hint = "A hint";
  t.ShowFocused();
  AskHint(t.Viewport(), t.CellPoint(1, 2));
  EXPECT_TRUE(t->TreeStates().Has(tsHint));
  EXPECT_FALSE(t->Window().OwnerDrawnHintShowing());
  TSize size;
  EXPECT_FALSE(t->CMHintOwnerDraw(size));
  EXPECT_EQ(owner.Draws, 0);
}
