// The document's text selection over its text runs: driven by runs and offsets, and by pointer on
// laid-out pages with fixed text metrics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/orlix/FixedMetricsHost.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/view/Orlix.Container.h"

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

  orlixtest::TFixedMetricsHost<TOrlixContainer> Host{0};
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

TEST_F(TextSelection, PointsGoThroughTheDocument) {
  TOrlixDocument bare(&Host);  // no root element: nothing is found
  EXPECT_EQ(bare.BeginSelection(17, 20, 17, 20), 0);
  EXPECT_FALSE(bare.GetSelection().IsSelecting());
  EXPECT_FALSE(bare.ExtendSelection(57, 20, 57, 20));
  TOrlixTextSelection& s = Load("<p>one two</p>");  // body margin 8, paragraph 16: "one" at 8..32, "two" 40..64
  Doc->Render(400);
  EXPECT_EQ(Doc->BeginSelection(17, 20, 17, 20), 1);
  EXPECT_TRUE(Doc->ExtendSelection(57, 20, 57, 20));
  EXPECT_EQ(s.GetSelectedText(), "ne tw");
  Doc->Restyle();
  EXPECT_FALSE(s.HasSelection());
}

// Selection by pointer on laid-out pages without margins: 16 px text, 8 px a character, 20 px lines.
class PointerSelection : public ::testing::Test {
 protected:
  void Load(const std::string& body) {
    Doc =
        TOrlixDocument::CreateFromString("<!doctype html><style>body,p{margin:0}</style><body>" + body, &Host, "", "");
    Doc->Render(400);
  }
  std::string Selected() const {
    std::string text;
    Doc->GetSelectedText(text);
    return text;
  }
  // A press at one point and a drag to another; the text selected.
  std::string Drag(float x0, float y0, float x1, float y1) {
    Doc->BeginSelection(x0, y0, x0, y0);
    Doc->ExtendSelection(x1, y1, x1, y1);
    Doc->EndSelection();
    return Selected();
  }
  TOrlixElement* Run(const std::string& text) {
    for (const auto& e : Doc->GetElements()) {
      if (e->IsText() && e->GetText() == text) return e.get();
    }
    ADD_FAILURE() << text;
    return nullptr;
  }
  std::string Range(const std::string& text) {
    int32_t a = -1, b = -1;
    if (!Doc->GetSelectionRange(Run(text), a, b)) return "none";
    return std::to_string(a) + ".." + std::to_string(b);
  }

  orlixtest::TFixedMetricsHost<TOrlixContainer> Host{0};
  std::unique_ptr<TOrlixDocument> Doc;
};

TEST_F(PointerSelection, DragFromAWordBackIntoThePreviousParagraph) {
  Load("<p>alpha beta</p><p>gamma delta</p>");
  EXPECT_EQ(Doc->BeginSelection(17, 30, 17, 30), 2);  // "ga|mma"
  EXPECT_FALSE(Doc->HasSelection());
  EXPECT_TRUE(Doc->ExtendSelection(63, 10, 63, 10));   // "be|ta"
  EXPECT_FALSE(Doc->ExtendSelection(65, 12, 65, 12));  // the same boundary
  EXPECT_EQ(Selected(), "ta\nga");
  EXPECT_EQ(Range("beta"), "2..4");
  EXPECT_EQ(Range("gamma"), "0..2");
  EXPECT_EQ(Range("alpha"), "none");
  Doc->EndSelection();
  EXPECT_FALSE(Doc->ExtendSelection(0, 10, 0, 10));  // released: the selection stays
  EXPECT_EQ(Selected(), "ta\nga");
}

TEST_F(PointerSelection, PointsBesideTheTextTakeTheNearestRun) {
  // Lines: a break, "one", a break, "two three". Pressing on the empty first line starts at "one";
  // line breaks before the first selected word count for nothing, the two after it give two LFs.
  Load("<p><br>one<br><br>two three</p>");
  EXPECT_EQ(Drag(0, 5, 300, 70), "one\n\ntwo three");
  EXPECT_EQ(Drag(300, 30, 399, 500), "two three");  // from the end of "one" to below the page
  EXPECT_EQ(Range("one"), "none");
  EXPECT_EQ(Drag(57, 70, 1, 70), "two thr");
}

TEST_F(PointerSelection, CollapsibleWhiteSpaceGivesOneSpaceNeverFirst) {
  Load("<p>a  \n\t  b</p><pre>c   d</pre>");  // "a" 0..8, a space 8..16, "b" 16..24
  EXPECT_EQ(Drag(0, 10, 24, 10), "a b");
  EXPECT_EQ(Drag(12, 10, 24, 10), "b");
  EXPECT_EQ(Drag(0, 10, 40, 30), "a b\nc   d");
}

TEST_F(PointerSelection, UnselectableAndHiddenTextIsNeverSelected) {
  Load("<p>a <span style='user-select:none'>no</span> b <span style='visibility:hidden'>hid</span> c</p>");
  EXPECT_EQ(Drag(0, 10, 399, 10), "a b c");
  EXPECT_EQ(Range("no"), "none");
  EXPECT_EQ(Range("hid"), "none");
}

TEST_F(PointerSelection, DoubleClickSelectsWholeWords) {
  Load("<p>alpha beta gamma</p>");          // alpha 0..40, beta 48..80, gamma 88..128
  EXPECT_FALSE(Doc->SelectRunAt(44, 10));   // white space
  EXPECT_FALSE(Doc->SelectRunAt(300, 10));  // beside the text: no nearest run for a double click
  EXPECT_FALSE(Doc->HasSelection());
  EXPECT_TRUE(Doc->SelectRunAt(50, 10));
  EXPECT_EQ(Selected(), "beta");
  EXPECT_TRUE(Doc->ExtendRunSelection(90, 10, 90, 10));  // just inside "gamma"
  EXPECT_EQ(Selected(), "beta gamma");
  EXPECT_TRUE(Doc->ExtendRunSelection(39, 10, 39, 10));  // the end of "alpha"
  EXPECT_EQ(Selected(), "alpha beta");
  Doc->EndSelection();
  EXPECT_FALSE(Doc->ExtendRunSelection(120, 10, 120, 10));
}

TEST_F(PointerSelection, WithoutBoxesOrTextNothingIsSelected) {
  Load("<html style='display:none'><p>one two</p>");
  ASSERT_EQ(Doc->GetRootRenderItem(), nullptr);
  EXPECT_EQ(Doc->BeginSelection(1, 1, 1, 1), 0);
  EXPECT_FALSE(Doc->GetSelection().IsSelecting());  // nothing was begun
  EXPECT_FALSE(Doc->SelectRunAt(1, 1));
  Load("<p></p><p><img src=x></p>");
  Doc->SelectAll();
  EXPECT_FALSE(Doc->HasSelection());
  EXPECT_EQ(Doc->BeginSelection(1, 1, 1, 1), 0);
  EXPECT_FALSE(Doc->ExtendSelection(5, 5, 5, 5));
  EXPECT_FALSE(Doc->HasSelection());
}

TEST_F(PointerSelection, ScrolledBoxesShiftTheOffsets) {
  // Runs in the 80 px box: "aaaa" 0..32, "bbbb" 40..72, "cccc" 80..112; scrolled to the end (32 px).
  Load("<div id=d style='width:80px;overflow:auto;white-space:nowrap'>aaaa bbbb cccc</div>");
  TOrlixRenderItem* box = Doc->FindById("d")->GetFirstRenderItem();
  ASSERT_TRUE(box && box->GetScrollView());
  box->GetScrollView()->ScrollXBy(40);
  ASSERT_EQ(box->GetScrollView()->GetScrollX(), 32);
  EXPECT_EQ(Doc->BeginSelection(57, 5, 57, 5), 1);
  EXPECT_TRUE(Doc->ExtendSelection(75, 5, 75, 5));
  EXPECT_EQ(Selected(), "cc");
  EXPECT_EQ(Drag(1, 5, 21, 5), "bb");
}

TEST_F(PointerSelection, OffsetsLandOnCharacterBoundaries) {
  // "żółw" (2+2+2+1 bytes) at 0..32; the ideographs are words of their own at 40, 48 and 56.
  Load("<p>żółw 日本語</p>");
  EXPECT_EQ(Doc->BeginSelection(17, 10, 17, 10), 4);
  EXPECT_TRUE(Doc->ExtendSelection(31, 10, 31, 10));
  EXPECT_EQ(Selected(), "łw");
  EXPECT_EQ(Drag(44.5f, 10, 59, 10), "本");
  EXPECT_EQ(Drag(5, 10, 3, 10), "ż");
}

struct CharIndexCase {
  const char* Name;
  std::string Text;
  float X;
  int32_t Offset;
};

class CharIndexAtX : public ::testing::TestWithParam<CharIndexCase> {};

TEST_P(CharIndexAtX, NearestBoundaryByPrefixWidth) {
  orlixtest::TFixedMetricsHost<TOrlixContainer> host(0);  // 8 px a character
  EXPECT_EQ(host.CharIndexAtX(GetParam().Text, nullptr, GetParam().X), GetParam().Offset);
}

INSTANTIATE_TEST_SUITE_P(
    Container, CharIndexAtX,
    ::testing::Values(CharIndexCase{"EmptyText", "", 5, 0}, CharIndexCase{"AtTheStart", "abc", 0, 0},
                      CharIndexCase{"LeftOfTheText", "abc", -3, 0}, CharIndexCase{"NotANumber", "abc", NAN, 0},
                      CharIndexCase{"NearerTheEarlier", "abc", 11, 1}, CharIndexCase{"TieGoesEarlier", "abc", 12, 1},
                      CharIndexCase{"NearerTheLater", "abc", 13, 2}, CharIndexCase{"PastTheEnd", "abc", 100, 3},
                      CharIndexCase{"TwoByteCharacters", "żółw", 17, 4},
                      CharIndexCase{"FourByteCharacter", "a\xF0\x9F\x98\x80z", 13, 5},
                      CharIndexCase{"LongText", std::string(1000, 'x'), 4001, 500}),
    [](const ::testing::TestParamInfo<CharIndexCase>& info) { return std::string(info.param.Name); });

}  // namespace
