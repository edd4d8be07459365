// The string tree's text events: new text, shortening, drawing and measuring hooks, multi-line rows
// and the text rectangle of a cell.
#include <gtest/gtest.h>

#include <vector>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

namespace {

struct TDrawn {
  PBriselNode Node;
  TColumnIndex Column;
  std::string Text;
  TRect Rect;
};

// Records every text the tree draws, and lets it draw when Draw is true.
std::vector<TDrawn>& Record(TTestTree& t, bool draw = true) {
  static std::vector<TDrawn> drawn;
  drawn.clear();
  t->OnDrawText = [draw](TBaseBriselTree*, TBriselCanvas*, PBriselNode node, TColumnIndex column,
                         const std::string& text, const TRect& r, bool& defaultDraw) {
    drawn.push_back({node, column, text, r});
    defaultDraw = draw;
  };
  return drawn;
}

const TDrawn* Find(const std::vector<TDrawn>& drawn, PBriselNode node, TColumnIndex column) {
  for (const TDrawn& d : drawn)
    if (d.Node == node && d.Column == column) return &d;
  return nullptr;
}

int InkPixels(TBriselCanvas& c, TRect r) {
  int n = 0;
  const TColor bg = ColorToRGB(clWindow);
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += c.Pixel(x, y) != bg ? 1 : 0;
  return n;
}

}  // namespace

TEST(BriselText, NewTextReachesTheApplicationAndRemeasuresTheRow) {
  TTestTree t(3, 2);
  std::vector<std::string> stored(3);
  t->OnGetText = [&](TBaseBriselTree* tree, PBriselNode node, TColumnIndex, TBriselTextType type, std::string& text) {
    if (type == ttNormal) text = stored[*tree->GetNodeData<uint32_t>(node)];
  };
  t->OnNewText = [&](TBaseBriselTree* tree, PBriselNode node, TColumnIndex column, const std::string& text) {
    EXPECT_EQ(column, 0);
    stored[*tree->GetNodeData<uint32_t>(node)] = text;
  };
  PBriselNode n = t.Visible(1);
  stored[1] = "ab";
  const int32_t before = t->DoGetNodeWidth(n, 0);
  t->SetText(n, 0, "a much longer name");
  EXPECT_EQ(t.TextOf(n), "a much longer name");
  // The main column's cached width was dropped: the new text is measured.
  EXPECT_GT(t->DoGetNodeWidth(n, 0), before + 40);
}

// A long text in a narrow column is cut by the built-in ellipsis unless OnShortenString says it
// has done the work; a centred text that had to be cut is drawn from the left.
TEST(BriselText, ShorteningIsBuiltInUnlessTheApplicationDoesIt) {
  struct TCase {
    const char* Name;
    bool Handler;
    TAlignment Alignment;
  };
  for (TCase k : {TCase{"built-in", false, taLeftJustify}, TCase{"own", true, taLeftJustify},
                  TCase{"built-in centred", false, taCenter}}) {
    SCOPED_TRACE(k.Name);
    TTestTree t(2, 6);
    t->Header().Columns()[4]->SetAlignment(k.Alignment);
    int asked = 0;
    if (k.Handler) {
      t->OnShortenString = [&](TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex column, const std::string& s,
                               int32_t space, std::string& result, bool& done) {
        ++asked;
        EXPECT_EQ(column, 4);
        EXPECT_GT(s.size(), 20u);
        EXPECT_LE(space, 90 - t->Margin - 2 * t->TextMargin);
        EXPECT_GE(space, 90 - t->Margin - 2 * t->TextMargin - 1);  // less a vertical grid line
        result = "cut";
        done = true;
      };
    }
    auto& drawn = Record(t);
    t.Paint();
    const TDrawn* d = Find(drawn, t.Visible(0), 4);
    ASSERT_NE(d, nullptr);
    if (k.Handler) {
      EXPECT_EQ(asked, 2);  // once per row
      EXPECT_EQ(d->Text, "cut");
    } else {
      ASSERT_GE(d->Text.size(), 3u);
      EXPECT_EQ(d->Text.substr(d->Text.size() - 3), "...");
      EXPECT_EQ(d->Text.substr(0, 3), "/a/");
    }
  }
}

TEST(BriselText, DrawTextHandlerCanTakeOverTheDrawing) {
  for (bool draw : {true, false}) {
    SCOPED_TRACE(draw ? "default drawing" : "handler draws");
    TTestTree t(2, 2);
    auto& drawn = Record(t, draw);
    auto c = t.Paint();
    const TDrawn* d = Find(drawn, t.Visible(0), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Text, "Row 000000");
    const int top = t->Header().Height();
    // The rectangle is the content less the text margins, one row high.
    EXPECT_EQ(d->Rect.Left, t->Margin + t->Indent() + t->TextMargin);
    EXPECT_EQ(d->Rect.Height(), static_cast<int32_t>(t->DefaultNodeHeight()));
    TRect cell{0, top, 140, top + static_cast<int32_t>(t->DefaultNodeHeight())};
    if (draw)
      EXPECT_GT(InkPixels(*c, cell), 20);
    else
      EXPECT_EQ(InkPixels(*c, cell), 0);
  }
}

// The measuring hooks change the widths that columns, hit tests and hints use.
TEST(BriselText, MeasureHooksChangeTheMeasuredWidths) {
  TTestTree t(2, 2);
  t->StringTreeOptions().SetStringOptions(t->StringTreeOptions().StringOptions() +
                                          TBriselStringOptions{toShowStaticText});
  t->OnGetText = [](TBaseBriselTree*, PBriselNode, TColumnIndex, TBriselTextType type, std::string& text) {
    text = type == ttNormal ? "name" : "static";
  };
  PBriselNode n = t.Visible(0);
  t->InvalidateNode(n);
  const int32_t plain = t->DoGetNodeWidth(n, 1);
  const int32_t plainStatic = t->DoGetNodeExtraWidth(n, 1);
  EXPECT_GT(plainStatic, t->TextMargin);
  int heightAsked = 0;
  t->OnMeasureTextWidth = [](TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, const std::string& text,
                             int32_t& extent) { extent = text == "name" ? 100 : 7; };
  t->OnMeasureTextHeight = [&](TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, const std::string&,
                               int32_t& extent) {
    EXPECT_GT(extent, 5);
    ++heightAsked;
  };
  EXPECT_NE(plain, 100 + 2 * t->TextMargin);
  EXPECT_EQ(t->DoGetNodeWidth(n, 1), 100 + 2 * t->TextMargin);
  EXPECT_EQ(t->DoGetNodeExtraWidth(n, 1), 7 + t->TextMargin);
  EXPECT_GT(heightAsked, 0);
}

// A multi-line node is as high as its wrapped text when the application measures it with
// ComputeNodeHeight, and its text is painted over several lines.
TEST(BriselText, MultilineRowsTakeTheHeightOfTheirWrappedText) {
  TTestTree t(3, 2, 640, 300, [](TTestTree& x) {
    x->TreeOptions().SetMiscOptions(x->TreeOptions().MiscOptions() + TBriselMiscOptions{toVariableNodeHeight});
    x->OnInitNode = [](TBaseBriselTree* tree, PBriselNode, PBriselNode node, TBriselNodeInitStates& states) {
      *tree->GetNodeData<uint32_t>(node) = node->Index;
      if (node->Index == 1) states.Include(ivsMultiline);
    };
    x->OnMeasureItem = [](TBaseBriselTree* tree, TBriselCanvas* canvas, PBriselNode node, int32_t& height) {
      auto* st = static_cast<TBriselStringTree*>(tree);
      if (!node->States.Has(vsMultiline)) return;
      canvas->Font = st->Font;
      height = std::max(height, st->ComputeNodeHeight(*canvas, node, 1));
    };
  });
  t->OnGetText = [](TBaseBriselTree* tree, PBriselNode node, TColumnIndex column, TBriselTextType, std::string& text) {
    text = column == 1 && *tree->GetNodeData<uint32_t>(node) == 1
               ? "several words that cannot stand on one line of a narrow column"
               : "x";
  };
  auto c = t.Paint();
  PBriselNode n = t.Visible(1);
  const int32_t lineHeight = t->TextHeight();
  EXPECT_GE(static_cast<int32_t>(n->NodeHeight), 3 * lineHeight);
  EXPECT_EQ(t.Visible(0)->NodeHeight, t->DefaultNodeHeight());
  EXPECT_EQ(t->ComputeNodeHeight(t->MeasureCanvas(), t.Visible(0), 1), lineHeight);
  // Ink in the top and the bottom third of the tall cell: the text wraps over the whole row.
  const TRect rowRect = t->GetDisplayRect(n, 1, false);
  const int third = rowRect.Height() / 3;
  EXPECT_GT(InkPixels(*c, {rowRect.Left + 2, rowRect.Top, rowRect.Right - 2, rowRect.Top + third}), 10);
  EXPECT_GT(InkPixels(*c, {rowRect.Left + 2, rowRect.Bottom - third, rowRect.Right - 2, rowRect.Bottom - 1}), 10);
}

TEST(BriselText, TextInfoIsTheCentredTextRectangle) {
  TTestTree t(3, 2);
  PBriselNode n = t.Visible(2);
  TBriselFont font = t->Font;
  TRect r;
  std::string text;
  t->GetTextInfo(n, 0, font, r, text);
  EXPECT_EQ(text, "Row 000002");
  const TRect row = t->GetDisplayRect(n, 0, false);
  EXPECT_EQ(r.Height(), t->TextHeight());
  EXPECT_EQ(r.Top - row.Top, (row.Height() - t->TextHeight()) / 2);
  EXPECT_EQ(r.Left, t->Margin + t->Indent());
  // A font that OnPaintText makes bold comes back to the caller.
  t->OnPaintText = [](TBaseBriselTree*, TBriselCanvas* c, PBriselNode, TColumnIndex, TBriselTextType) {
    c->Font.Bold = true;
  };
  t->GetTextInfo(n, 0, font, r, text);
  EXPECT_TRUE(font.Bold);
}
