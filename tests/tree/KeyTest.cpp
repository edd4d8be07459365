// Column keys: Shift+Alt paging through columns, Tab from cell to cell, Left/Right and Home/End
// in grid mode; the key-action hook; F1 help contexts.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

namespace {

struct TKeyStep {
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
  int Row;  // the focused visible row afterwards (-1: no focused node)
  TColumnIndex Column;
};

struct TKeyCase {
  const char* Name;
  bool GridExtensions;
  std::vector<TKeyStep> Steps;
};

class BriselColumnKeys : public ::testing::TestWithParam<TKeyCase> {};

int RowOf(TTestTree& t, PBriselNode node) {
  int row = 0;
  for (PBriselNode n = t->GetFirstVisible(); n; n = t->GetNextVisible(n), ++row)
    if (n == node) return row;
  return -1;
}

}  // namespace

// Six columns (140 + 5 x 90 pixels) in a 300-pixel wide window; the focus starts on row 0, column 0.
TEST_P(BriselColumnKeys, FocusMovesBetweenCells) {
  const TKeyCase& k = GetParam();
  TTestTree t(20, 6, 300, 200);
  auto sel = t->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toExtendedFocus};
  t->TreeOptions().SetSelectionOptions(sel);
  if (k.GridExtensions) {
    // A grid of cells: Home and End focus columns only without full-row selection.
    t->TreeOptions().SetMiscOptions(t->TreeOptions().MiscOptions() + TBriselMiscOptions{toGridExtensions});
    t->TreeOptions().SetSelectionOptions(sel - TBriselSelectionOptions{toFullRowSelect});
  }
  t->WantTabs = true;
  t.ShowFocused();
  t->SetFocusedNodeAndColumn(t.Visible(0), 0);
  int step = 0;
  for (const TKeyStep& s : k.Steps) {
    QTest::keyClick(t->Widget(), s.Key, s.Modifiers);
    EXPECT_EQ(RowOf(t, t->FocusedNode()), s.Row) << "step " << step;
    EXPECT_EQ(t->FocusedColumn(), s.Column) << "step " << step;
    ++step;
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, BriselColumnKeys,
                         ::testing::Values(
                             // 140 + 90 fit in 300 pixels, a third column does not: a page is two steps.
                             TKeyCase{"ShiftAltPaging",
                                      false,
                                      {{Qt::Key_PageDown, Qt::ShiftModifier | Qt::AltModifier, 0, 2},
                                       {Qt::Key_PageDown, Qt::ShiftModifier | Qt::AltModifier, 0, 5},
                                       {Qt::Key_PageUp, Qt::ShiftModifier | Qt::AltModifier, 0, 2},
                                       {Qt::Key_PageUp, Qt::ShiftModifier | Qt::AltModifier, 0, 0}}},
                             TKeyCase{"TabWrapsToTheNextRow",
                                      false,
                                      {{Qt::Key_Tab, Qt::NoModifier, 0, 1},
                                       {Qt::Key_Backtab, Qt::ShiftModifier, 0, 0},
                                       {Qt::Key_Backtab, Qt::ShiftModifier, 0, 0},  // nothing before the first cell
                                       {Qt::Key_End, Qt::NoModifier, 19, 0},
                                       {Qt::Key_Home, Qt::NoModifier, 0, 0}}},
                             TKeyCase{"GridArrowsMoveBetweenColumns",
                                      true,
                                      {{Qt::Key_Right, Qt::NoModifier, 0, 1},
                                       {Qt::Key_Right, Qt::NoModifier, 0, 2},
                                       {Qt::Key_Left, Qt::NoModifier, 0, 1},
                                       {Qt::Key_Down, Qt::NoModifier, 1, 1},
                                       // In a grid End picks the last column and keeps the row; Ctrl+End also the row.
                                       {Qt::Key_End, Qt::NoModifier, 1, 5},
                                       {Qt::Key_Tab, Qt::NoModifier, 2, 0},
                                       {Qt::Key_Home, Qt::ControlModifier, 0, 0},
                                       {Qt::Key_End, Qt::ControlModifier, 19, 5}}}),
                         [](const ::testing::TestParamInfo<TKeyCase>& info) { return std::string(info.param.Name); });

TEST(BriselKeys, TabFromTheLastCellContinuesInTheNextRow) {
  TTestTree t(3, 3, 400, 200);
  t->TreeOptions().SetSelectionOptions(t->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toExtendedFocus});
  t->WantTabs = true;
  t.ShowFocused();
  // Column 1 refuses the focus in row 1: Tab skips that cell.
  t->OnFocusChanging = [&](TBaseBriselTree*, PBriselNode, PBriselNode node, TColumnIndex, TColumnIndex column,
                           bool& allowed) { allowed = !(node == t.Visible(1) && column == 1); };
  t->SetFocusedNodeAndColumn(t.Visible(0), 2);
  QTest::keyClick(t->Widget(), Qt::Key_Tab);
  EXPECT_EQ(t->FocusedNode(), t.Visible(1));
  EXPECT_EQ(t->FocusedColumn(), 0);
  QTest::keyClick(t->Widget(), Qt::Key_Tab);
  EXPECT_EQ(t->FocusedColumn(), 2);
  QTest::keyClick(t->Widget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(t->FocusedColumn(), 0);
}

TEST(BriselKeys, KeyActionCanSwallowOrChangeAKey) {
  TTestTree t(10, 2);
  t.ShowFocused();
  t->SetFocusedNode(t.Visible(3));
  t->OnKeyAction = [](TBaseBriselTree*, uint32_t& key, TShiftState&, bool& doDefault) {
    if (key == VK_DOWN) doDefault = false;
    if (key == VK_HOME) key = VK_END;
  };
  QTest::keyClick(t->Widget(), Qt::Key_Down);
  EXPECT_EQ(t->FocusedNode(), t.Visible(3));
  QTest::keyClick(t->Widget(), Qt::Key_Home);
  EXPECT_EQ(t->FocusedNode(), t.Visible(9));
}

// F1 asks for the focused node's help context and walks up to its parents while the answer is 0;
// without any, the tree's own context is shown; a tree without the event shows none.
TEST(BriselKeys, F1ShowsTheNearestHelpContext) {
  struct TCase {
    const char* Name;
    bool Handler;
    int32_t ParentContext, TreeContext, Shown;
  };
  for (TCase k : {TCase{"parent's", true, 77, 5, 77}, TCase{"tree's", true, 0, 5, 5}, TCase{"none", false, 77, 5, 0}}) {
    SCOPED_TRACE(k.Name);
    TTestTree t(3, 2, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 1 ? 2u : 0u; }; });
    t.ShowFocused();
    t->HelpContext = k.TreeContext;
    std::vector<PBriselNode> asked;
    if (k.Handler) {
      t->OnGetHelpContext = [&](TBaseBriselTree* tree, PBriselNode node, TColumnIndex column, int32_t& context) {
        EXPECT_EQ(column, 0);
        asked.push_back(node);
        if (node->Parent == tree->RootNode()) context = k.ParentContext;
      };
    }
    int32_t shown = 0;
    BriselSetHelpHandler([&](int32_t context) { shown = context; });
    PBriselNode parent = t.Visible(1);
    t->SetExpanded(parent, true);
    t->SetFocusedNode(t->GetFirstChild(parent));
    QTest::keyClick(t->Widget(), Qt::Key_F1);
    BriselSetHelpHandler({});
    EXPECT_EQ(shown, k.Shown);
    if (k.Handler) {
      EXPECT_EQ(asked, (std::vector<PBriselNode>{t->GetFirstChild(parent), parent}));
    }
  }
}
