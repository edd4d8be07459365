// The document's text selection over its text runs, driven by runs and offsets as the render tree's
// text hit test would find them.
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/paint/Orlix.Container.h"

namespace {

class TextSelection : public ::testing::Test {
 protected:
  TOrlixTextSelection& Load(const std::string& body) {
    Doc = TOrlixDocument::CreateFromString("<!doctype html><body>" + body, &Host, "", "");
    return Doc->GetSelection();
  }
  // The n-th text run (0-based) whose text is the given word.
  TOrlixElement* Run(const std::string& text, int n = 0) {
    for (const auto& e : Doc->GetElements()) {
      if (e->IsText() && e->GetText() == text && n-- == 0) return e.get();
    }
    ADD_FAILURE() << text;
    return nullptr;
  }

  TOrlixContainer Host;
  std::unique_ptr<TOrlixDocument> Doc;
};

TEST_F(TextSelection, DragAcrossParagraphsInBothDirections) {
  TOrlixTextSelection& s = Load("<p>one two</p><p>three</p>");
  s.BeginAt(Run("two"), 1);
  EXPECT_TRUE(s.ExtendTo(Run("three"), 3));
  EXPECT_FALSE(s.ExtendTo(Run("three"), 3));
  EXPECT_EQ(s.GetSelectedText(), "wo\nthr");
  s.BeginAt(Run("three"), 2);
  s.ExtendTo(Run("one"), 1);
  EXPECT_EQ(s.GetSelectedText(), "ne two\nth");
  int32_t a = 0, b = 0;
  EXPECT_TRUE(s.GetSelectionRange(Run("one"), a, b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  EXPECT_TRUE(s.GetSelectionRange(Run("three"), a, b));
  EXPECT_EQ(b, 2);
  s.EndSelection();
  EXPECT_FALSE(s.ExtendTo(Run("one"), 0));  // no longer selecting
  EXPECT_TRUE(s.HasSelection());
}

TEST_F(TextSelection, LineBreaksAndCollapsedSpaces) {
  TOrlixTextSelection& s = Load("<p><br>a  <br><br>b \n c</p>");
  s.SelectAll();
  EXPECT_EQ(s.GetSelectedText(), "a \n\nb c");
  TOrlixTextSelection& t = Load("<pre id=p>x  y</pre>");
  t.SelectAll();
  EXPECT_EQ(t.GetSelectedText(), "x  y");
}

TEST_F(TextSelection, UnselectableTextIsLeftOut) {
  TOrlixTextSelection& s =
      Load("<p>a <span style='user-select:none'>no</span> b <span style='visibility:hidden'>hid</span> c</p>");
  s.SelectAll();
  EXPECT_EQ(s.GetSelectedText(), "a b c");
  int32_t x = 0, y = 0;
  EXPECT_FALSE(s.GetSelectionRange(Run("no"), x, y));
}

TEST_F(TextSelection, DoubleClickSelectsRunsAndExtendsByRuns) {
  TOrlixTextSelection& s = Load("<p>alpha beta gamma</p>");
  EXPECT_FALSE(s.SelectRun(Run(" ")));
  EXPECT_TRUE(s.SelectRun(Run("beta")));
  EXPECT_EQ(s.GetSelectedText(), "beta");
  EXPECT_TRUE(s.ExtendRunsTo(Run("gamma")));
  EXPECT_EQ(s.GetSelectedText(), "beta gamma");
  EXPECT_TRUE(s.ExtendRunsTo(Run("alpha")));
  EXPECT_EQ(s.GetSelectedText(), "alpha beta");
  s.ClearSelection();
  EXPECT_FALSE(s.HasSelection());
  TOrlixTextSelection& empty = Load("<p></p>");
  empty.SelectAll();
  EXPECT_FALSE(empty.HasSelection());
}

TEST_F(TextSelection, PointsGoThroughTheInstalledHitTest) {
  TOrlixTextSelection& s = Load("<p>one two</p>");
  EXPECT_EQ(s.BeginSelection(0, 0), 0);  // no hit test installed: nothing found
  EXPECT_FALSE(s.ExtendSelection(5, 0));
  s.SetTextHit([this](float x, float, bool, TOrlixElement*& run, int32_t& offset) {
    run = x < 10 ? Run("one") : Run("two");
    offset = static_cast<int32_t>(x) % 10;
    return true;
  });
  EXPECT_EQ(s.BeginSelection(1, 0), 1);
  EXPECT_TRUE(s.ExtendSelection(12, 0));
  EXPECT_EQ(s.GetSelectedText(), "ne tw");
  Doc->Restyle();
  EXPECT_FALSE(s.HasSelection());
}

}  // namespace
