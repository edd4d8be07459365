// Option sets, header and column settings, density and the unit routines.
#include <gtest/gtest.h>

#include <QFrame>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

// Checks the string tree's settings from the outside: the values a fresh tree starts with, what
// the setters change beyond the value they store, and how settings move to another tree. Most
// cases build a TTestTree, change a setting through the tree, its header or its option object, and
// read the result back through getters, row heights or selection counts. The cases share no tree,
// so their order does not matter, but within a case the steps build on one another. Text
// shortening, wrapping, rectangle ordering and node sorting are tested as free functions on a
// small canvas.
TEST(BriselSettings, NewTreeDefaults) {
  TBriselStringTree tree;
  TCustomBriselTreeOptions& o = tree.TreeOptions();
  EXPECT_EQ(o.PaintOptions().Value(), 6833u);
  EXPECT_EQ(o.AnimationOptions().Value(), 0u);
  EXPECT_EQ(o.AutoOptions().Value(), 857u);
  EXPECT_EQ(o.SelectionOptions().Value(), 580u);
  EXPECT_EQ(o.MiscOptions().Value(), 10u);
  EXPECT_EQ(tree.StringTreeOptions().StringOptions().Value(), 2u);
  EXPECT_EQ(tree.DefaultNodeHeight(), 25u);
  EXPECT_EQ(tree.Density(), vdStandard);
  EXPECT_EQ(tree.NodeDataSize(), -1);
  TBriselHeader& h = tree.Header();
  EXPECT_EQ(h.Height(), 25);
  EXPECT_EQ(h.Options().Value(), 554u);
  EXPECT_EQ(h.Style, hsFlatButtons);
  EXPECT_EQ(h.SortColumn(), NoColumn);
  EXPECT_EQ(h.SortDirection(), sdAscending);
  TBriselTreeColumn* c = h.Columns().Add();
  EXPECT_EQ(c->Width(), 50);
  EXPECT_EQ(c->MinWidth(), 10);
  EXPECT_EQ(c->MaxWidth(), 10000);
  EXPECT_EQ(c->Options().Value(), 0x48FFu);
  // No text was given to this column, so the display name comes out as "Column 0".
  EXPECT_EQ(c->GetDisplayName(), "Column 0");
  EXPECT_EQ(h.MainColumn(), 0);
}

TEST(BriselSettings, OptionSettersApplyTheirSideEffects) {
  TTestTree t(5);
  TCustomBriselTreeOptions& o = t->TreeOptions();
  o.SetPaintOptions({toFixedIndent});
  // The setter may store more than it was given: asking for toFixedIndent alone also switches
  // toShowRoot on, so the value read back differs from the one passed in.
  EXPECT_EQ(o.PaintOptions(), (TBriselPaintOptions{toFixedIndent, toShowRoot}));
  o.SetSelectionOptions(o.SelectionOptions() + TBriselSelectionOptions{toMultiSelect});
  for (uint32_t i = 0; i < 3; ++i) t->SetSelected(t.Visible(i), true);
  EXPECT_EQ(t->SelectionCount(), 3u);
  // Taking toMultiSelect away drops the whole selection, from 3 rows to 0, rather than keeping one
  // of them.
  o.SetSelectionOptions(o.SelectionOptions() - TBriselSelectionOptions{toMultiSelect});
  EXPECT_EQ(t->SelectionCount(), 0u);
  // Single select: selecting B leaves only B.
  t->SetSelected(t.Visible(0), true);
  t->SetSelected(t.Visible(1), true);
  EXPECT_EQ(t->SelectionCount(), 1u);
  EXPECT_TRUE(t->Selected(t.Visible(1)));
  TStringTreeOptions copy(nullptr);
  // The copy runs from o into the argument; both sets were changed above, so equality cannot come
  // from matching defaults.
  o.AssignTo(copy);
  EXPECT_EQ(copy.PaintOptions(), o.PaintOptions());
  EXPECT_EQ(copy.SelectionOptions(), o.SelectionOptions());
}

// SetDensity changes the default node height, the header height and the height of rows that
// already exist, so the scroll range follows: 4 rows of 24 give 96. Standard density set
// explicitly gives 24, although a new tree reports vdStandard with a height of 25.
TEST(BriselSettings, DensitySetsEveryRowHeight) {
  TTestTree t(4, 2);
  EXPECT_EQ(t->DefaultNodeHeight(), 25u);
  t->SetDensity(vdCompact);
  EXPECT_EQ(t->DefaultNodeHeight(), 18u);
  EXPECT_EQ(t->Header().Height(), 18);
  t->SetDensity(vdStandard);
  EXPECT_EQ(t->DefaultNodeHeight(), 24u);
  for (PBriselNode n = t->GetFirst(); n; n = t->GetNextSibling(n)) EXPECT_EQ(n->NodeHeight, 24u);
  EXPECT_EQ(t->RangeY(), 4 * 24);
  // Zero is not stored as a height; it brings back the initial default of 25. Unlike SetDensity,
  // this setter leaves existing rows alone.
  t->SetDefaultNodeHeight(0);
  EXPECT_EQ(t->DefaultNodeHeight(), 25u);
  EXPECT_EQ(t->GetFirst()->NodeHeight, 24u);  // existing rows keep their heights
}

TEST(BriselSettings, HeaderIndicesAreClamped) {
  TTestTree t(3, 3);
  TBriselHeader& h = t->Header();
  // With three columns the valid indices are 0 to 2, so 7 becomes 2. At the lower end the sort
  // column stops at -1 and not at 0, so -5 becomes -1.
  h.SetSortColumn(7);
  EXPECT_EQ(h.SortColumn(), 2);
  h.SetSortColumn(-5);
  EXPECT_EQ(h.SortColumn(), -1);
  h.SetMainColumn(9);
  EXPECT_EQ(h.MainColumn(), 2);
  TBriselTreeColumn* c = h.Columns()[1];
  // A width below the minimum is raised to it: 3 becomes 10. Raising the minimum later pulls the
  // current width up too, so 10 becomes 120 without another SetWidth.
  c->SetWidth(3);
  EXPECT_EQ(c->Width(), 10);
  c->SetMinWidth(120);
  EXPECT_EQ(c->Width(), 120);
  // Group view doubles the header height, 25 to 50, and removing the option must halve it again,
  // so that switching back and forth does not let the height drift.
  h.SetOptions(h.Options() + TBriselHeaderOptions{hoGroupView});
  EXPECT_EQ(h.Height(), 50);
  h.SetOptions(h.Options() - TBriselHeaderOptions{hoGroupView});
  EXPECT_EQ(h.Height(), 25);
  h.Columns().Delete(2);
  EXPECT_EQ(h.MainColumn(), 0);  // the main column went: column 0 of the rest takes its place
}

// A tri-state box cycles unchecked, checked, mixed, unchecked, and a pressed state counts as its
// normal one: checked pressed leads to mixed. A plain check box goes from mixed to checked, and a
// checked radio button stays checked. The answer depends on type and state alone, so a tree
// without nodes is enough.
TEST(BriselSettings, NextCheckStates) {
  TBriselStringTree tree;
  struct TCase {
    TCheckType Type;
    TCheckState From, To;
  } cases[] = {
      {ctTriStateCheckBox, csUncheckedNormal, csCheckedNormal},
      {ctTriStateCheckBox, csCheckedPressed, csMixedNormal},
      {ctTriStateCheckBox, csMixedNormal, csUncheckedNormal},
      {ctCheckBox, csCheckedNormal, csUncheckedNormal},
      {ctCheckBox, csMixedNormal, csCheckedNormal},
      {ctRadioButton, csCheckedNormal, csCheckedNormal},
  };
  for (const TCase& c : cases) EXPECT_EQ(tree.DetermineNextCheckState(c.Type, c.From), c.To);
}

TEST(BriselRoutines, ShortenWrapAndOrder) {
  TBriselCanvas c(10, 10);
  // Widths are measured on the same canvas that the routines use, so the limits below hold
  // whatever font is in effect.
  const int32_t dots = c.TextWidth("...");
  // When not even the three dots fit, the result is empty rather than cut-off dots.
  EXPECT_EQ(ShortenString(c, "abc", dots - 1, 0), "");
  const int32_t a = c.TextWidth("a"), ab = c.TextWidth("ab");
  EXPECT_EQ(ShortenString(c, "abc", a + dots, 0), "a...");
  // One pixel less than "ab" plus the dots need, so the cut falls back to one letter.
  EXPECT_EQ(ShortenString(c, "abc", ab + dots - 1, 0), "a...");
  // Blanks at both ends are dropped, and the blank at the break is replaced by the line break
  // instead of being kept beside it.
  EXPECT_EQ(WrapString(c, " one two ", {0, 0, c.TextWidth("one") + 2, 100}), "one\r\ntwo");
  // A word without blanks that is wider than the rectangle is broken inside the word.
  std::string broken = WrapString(c, "abcdefghij", {0, 0, c.TextWidth("abcd"), 100});
  EXPECT_NE(broken.find("\r\n"), std::string::npos);
  // Left and right are swapped because 10 > 5, top and bottom because 20 > 3.
  EXPECT_EQ(OrderRect({10, 20, 5, 3}), (TRect{5, 3, 10, 20}));
  // These are made-up addresses, so the sort may only compare the pointers and must not read
  // through them.
  std::vector<PBriselNode> nodes{reinterpret_cast<PBriselNode>(0x300), reinterpret_cast<PBriselNode>(0x100),
                                 reinterpret_cast<PBriselNode>(0x200)};
  // Both bounds are inclusive: 0 and 2 cover the three entries. With an exclusive upper bound
  // 0x200 would stay last, behind 0x300.
  QuickSortNodes(nodes, 0, 2);
  EXPECT_TRUE(std::is_sorted(nodes.begin(), nodes.end()));
}

TEST(BriselSettings, RestoreSelectionSelectsReAddedRowsByText) {
  TBriselStringTree tree;
  // The data size has to be set before rows are added, since the text handler and add() use an
  // int32_t in the node's data.
  tree.SetNodeDataSize(sizeof(int32_t));
  tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() +
                                         TBriselSelectionOptions{toRestoreSelection, toMultiSelect});
  tree.OnGetText = [](TBaseBriselTree* t, PBriselNode node, TColumnIndex, TBriselTextType, std::string& text) {
    text = "Image " + std::to_string(*t->GetNodeData<int32_t>(node));
  };
  auto add = [&](int32_t id) {
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() - TBriselAutoOptions{toAutoSort});
    PBriselNode n = tree.AddChild(nullptr);
    *tree.GetNodeData<int32_t>(n) = id;
    return n;
  };
  PBriselNode a = add(1), b = add(2);
  add(3);
  tree.SetSelected(a, true);
  tree.SetSelected(b, true);
  tree.Clear();
  // The list keeps the texts of the rows that were selected; rows added again with them are selected.
  // (The text comes from the data, so the node's data must be set before the text is asked: the
  // handler above reads 0 for a fresh row, "Image 0", which was never selected.)
  PBriselNode fresh = tree.AddChild(nullptr);
  EXPECT_FALSE(tree.Selected(fresh));
  // The handler is replaced before the next row is added, so that the row already has its final
  // text when it is made. It gets index 1 and the text "Image 2", which was selected before Clear;
  // the other row now reads "Image 9", which was not.
  tree.OnGetText = [](TBaseBriselTree* t, PBriselNode node, TColumnIndex, TBriselTextType, std::string& text) {
    text = "Image " + std::to_string(node->Index == 1 ? 2 : 9);
  };
  tree.AddChild(nullptr);
  EXPECT_EQ(tree.SelectionCount(), 1u);
  EXPECT_EQ(tree.GetFirstSelected()->Index, 1u);
}

// Assign takes over settings, header and options from another tree; a read-only tree refuses.
TEST(BriselSettings, AssignCopiesTheTreeAndItsHeader) {
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    TTestTree source(7, 3);
    source->SetIndent(30);
    source->SetEmptyListMessage("Nothing here");
    source->Header().Columns()[2]->SetWidth(77);
    // Moving column 2 to the front changes its position but not its index. It is 77 wide, so
    // column 0 then starts at 77, which the copy must reproduce.
    source->Header().Columns()[2]->SetPosition(0);
    source->Header().SetSortColumn(1);
    source->TreeOptions().SetMiscOptions(source->TreeOptions().MiscOptions() + TBriselMiscOptions{toGridExtensions});
    source->ScrollBarOptions().ScrollBarStyle = sbm3D;
    source->ScrollBarOptions().VerticalIncrement = 7;
    TBriselStringTree dest;
    // The destination starts with a different style, so finding sbm3D after Assign shows that it
    // was copied.
    EXPECT_EQ(dest.ScrollBarOptions().ScrollBarStyle, sbmRegular);
    // The option must be set before Assign, which then leaves the destination without columns and
    // rows.
    if (readOnly) dest.TreeOptions().SetMiscOptions(dest.TreeOptions().MiscOptions() + TBriselMiscOptions{toReadOnly});
    dest.Assign(*source);
    if (readOnly) {
      EXPECT_EQ(dest.Header().Columns().Count(), 0);
      EXPECT_EQ(dest.RootNodeCount(), 0u);
      continue;
    }
    EXPECT_EQ(dest.Indent(), 30);
    EXPECT_EQ(dest.EmptyListMessage(), "Nothing here");
    ASSERT_EQ(dest.Header().Columns().Count(), 3);
    EXPECT_EQ(dest.Header().Columns()[2]->Width(), 77);
    EXPECT_EQ(dest.Header().Columns()[2]->Position(), 0);
    EXPECT_EQ(dest.Header().Columns()[0]->Left(), 77);
    EXPECT_EQ(dest.Header().Columns()[1]->Text(), "Col 1");
    EXPECT_EQ(dest.Header().SortColumn(), 1);
    EXPECT_TRUE(dest.TreeOptions().MiscOptions().Has(toGridExtensions));
    EXPECT_EQ(dest.RootNodeCount(), 7u);
    EXPECT_EQ(dest.NodeDataSize(), source->NodeDataSize());
    EXPECT_EQ(dest.ScrollBarOptions().ScrollBarStyle, sbm3D);
    EXPECT_EQ(dest.ScrollBarOptions().VerticalIncrement, 7);
  }
}

TEST(BriselSettings, StandardEditActionsSelectAllAndDelete) {
  TTestTree t(6, 2);
  t->TreeOptions().SetSelectionOptions(t->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toMultiSelect});
  EXPECT_TRUE(t->ExecuteAction(saEditSelectAll));
  EXPECT_EQ(t->SelectionCount(), 6u);
  // Deselecting the first row shows that delete works on the selection and not on the whole tree:
  // five of six rows go and "Row 000000" stays.
  t->SetSelected(t.Visible(0), false);
  EXPECT_TRUE(t->ExecuteAction(saEditDelete));
  EXPECT_EQ(t->RootNodeCount(), 1u);
  EXPECT_EQ(t.TextOf(t.Visible(0)), "Row 000000");
}

// The window's frame counts as negative border dimensions on both axes; the frameless default has
// none.
TEST(BriselSettings, BorderDimensionsFollowTheFrame) {
  TTestTree t(3, 2);
  EXPECT_EQ(t->GetBorderDimensions().cx, 0);
  EXPECT_EQ(t->GetBorderDimensions().cy, 0);
  auto* frame = qobject_cast<QFrame*>(t->Widget());
  // Stops the test here if the widget is no QFrame, as the next lines dereference the pointer.
  ASSERT_NE(frame, nullptr);
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame->setLineWidth(2);
  // The line width counts once per axis: a width of 2 gives -2, not -4 for the two opposite sides.
  EXPECT_EQ(t->GetBorderDimensions().cx, -2);
  EXPECT_EQ(t->GetBorderDimensions().cy, -2);
}
