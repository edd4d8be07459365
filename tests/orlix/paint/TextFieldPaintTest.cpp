// Geometry and painting of text fields: caret scrolling, alignment, password bullets, the text
// area's scroll bar and its thumb drag, the caret position for the host, and the native look with
// its focus frame, selection, caret and author borders. Every character is 8 px wide.
#include "tests/orlix/paint/PaintPageSupport.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"

namespace {

using painttest::PaintPage;

class TextFieldPaint : public PaintPage {
 protected:
  TOrlixElTextBase* Field(const char* id = "t") { return static_cast<TOrlixElTextBase*>(El(id)); }
  void Focus(TOrlixElTextBase* f) { Doc->SetFocus(f); }
};

std::string FieldPage(const std::string& field) {
  return "<body style='margin:0; font-size:16px'>" + field + "</body>";
}

// A text input of 300 px (border box), padding 2 px 4 px from the master style sheet.
const char* kInput = "<input id=t style='position:absolute; left:10px; top:10px; width:300px; font-size:16px;";

TEST_F(TextFieldPaint, CaretScrollsIntoViewAndBack) {
  Render(FieldPage(std::string(kInput) + "' type=text value='" + std::string(63, 'm') + "'>"));
  TOrlixElTextBase* f = Field();
  const TOrlixPosition box = Content("t");
  ASSERT_EQ(box.Width, 292);  // 300 minus 4 px padding on each side
  Focus(f);                   // the caret goes to the end: 504 px
  f->CaretDirty = true;
  Repaint();
  EXPECT_EQ(f->ScrollX, 504 - 292 + 4);  // the caret stands 4 px inside the right edge
  EXPECT_TRUE(f->OnKeyDown(okHome, 0));
  Repaint();
  EXPECT_EQ(f->ScrollX, 0);
}

TEST_F(TextFieldPaint, RightAlignedTextAndClicks) {
  Render(FieldPage(std::string(kInput) + " text-align:right' type=text value='abc'>"));
  TOrlixElTextBase* f = Field();
  EXPECT_EQ(f->TextAlignOffset("abc"), 292 - 24);
  EXPECT_EQ(f->PosFromPoint(10, 5), 0);   // left of the text
  EXPECT_EQ(f->PosFromPoint(292, 5), 3);  // at its right end
  EXPECT_EQ(f->PosFromPoint(282, 5), 2);  // nearest boundary
  float x = 0, y = 0, h = 0;
  ASSERT_TRUE(f->GetCaretPosition(x, y, h));  // the caret at 0, alignment not added
  const TOrlixPosition box = Content("t");
  EXPECT_EQ(x, box.X);
  EXPECT_EQ(y, box.Y);
  EXPECT_EQ(h, 20);
}

TEST_F(TextFieldPaint, PasswordShowsBulletsAndSelectsThem) {
  Render(FieldPage(std::string(kInput) + "' type=password value='abc'>"));
  TOrlixElTextBase* f = Field();
  EXPECT_EQ(f->GetDisplayText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  EXPECT_EQ(f->PosFromPoint(17, 5), 2);  // two bullets in: after the second character
  Focus(f);
  f->SelAnchor = 1;
  f->SelEnd = 2;
  Repaint();
  const TOrlixPosition box = Content("t");
  EXPECT_RGB(box.X + 12, box.Y + 10, 51, 102, 204);   // the second bullet is highlighted
  EXPECT_RGB(box.X + 4, box.Y + 10, 255, 255, 255);   // the first is not
  EXPECT_RGB(box.X + 20, box.Y + 10, 255, 255, 255);  // nor the third
}

TEST_F(TextFieldPaint, NativeFrameFocusFrameAndCaret) {
  Render(FieldPage(std::string(kInput) + "' type=text value='ab'>"));
  TOrlixElTextBase* f = Field();
  const TOrlixPosition box = Content("t");
  const float padX = box.X - 4;
  EXPECT_RGB(padX, box.Y + 8, 153, 153, 153);  // the grey frame
  EXPECT_RGB(padX + 1, box.Y + 8, 255, 255, 255);
  Focus(f);
  Repaint();
  EXPECT_RGB(padX, box.Y + 8, 0, 112, 201);  // the 2 px focus frame
  EXPECT_RGB(padX + 1, box.Y + 8, 0, 112, 201);
  // The caret after "ab": a 1 px line at x 16, in the text colour.
  const QColor left = At(box.X + 15, box.Y + 10), right = At(box.X + 16, box.Y + 10);
  EXPECT_LT(std::min(left.red(), right.red()), 160) << Text(left) << Text(right);
  Host->CaretVisible = false;
  Repaint();
  EXPECT_RGB(box.X + 15, box.Y + 10, 255, 255, 255);
  EXPECT_RGB(box.X + 16, box.Y + 10, 255, 255, 255);
}

TEST_F(TextFieldPaint, AuthorBorderReplacesTheNativeLookUnlessDisabled) {
  const std::string field = std::string(kInput) + " border:1px solid red' type=text value='ab'";
  Render(FieldPage(field + ">"));
  TOrlixPosition box = Content("t");
  EXPECT_RGB(box.X - 5, box.Y + 8, 255, 0, 0);      // the CSS border
  EXPECT_RGB(box.X - 4, box.Y + 8, 255, 255, 255);  // no grey frame inside it
  Focus(Field());
  Repaint();
  EXPECT_RGB(box.X - 4, box.Y + 8, 255, 255, 255);  // and no focus frame
  Render(FieldPage(field + " disabled>"));
  box = Content("t");
  EXPECT_RGB(box.X - 4, box.Y + 8, 255, 0, 0);      // native look, framed in the border colour
  EXPECT_RGB(box.X - 2, box.Y + 8, 245, 245, 245);  // on the disabled background
}

struct TThumbCase {
  const char* Name;
  int Lines;
  bool ScrolledToEnd;
  float ThumbY, ThumbHeight;
};

class TextAreaThumb : public TextFieldPaint, public testing::WithParamInterface<TThumbCase> {};

TEST_P(TextAreaThumb, Geometry) {
  const TThumbCase& c = GetParam();
  std::string value;
  for (int i = 0; i < c.Lines; ++i) value += (i ? "\n" : "") + std::string("line");
  Render(FieldPage("<textarea id=t style='position:absolute; left:0; top:0; width:200px; height:88px; "
                   "line-height:16px'>" +
                   value + "</textarea>"),
         320, 200);
  TOrlixElTextBase* f = Field();
  float barX = 0, barW = 0, thumbY = 0, thumbH = 0, overflow = 0;
  ASSERT_TRUE(f->GetScrollBar(192, 80, barX, barW, thumbY, thumbH, overflow));
  if (c.ScrolledToEnd) {
    f->ScrollY = overflow;
    ASSERT_TRUE(f->GetScrollBar(192, 80, barX, barW, thumbY, thumbH, overflow));
  }
  EXPECT_EQ(barX, 182);
  EXPECT_EQ(thumbH, c.ThumbHeight);
  EXPECT_EQ(thumbY, c.ThumbY);
  Repaint();
  const TOrlixPosition box = Content("t");
  EXPECT_RGB(box.X + barX + 5, box.Y + thumbY + thumbH / 2, 160, 160, 160);
}

const TThumbCase kThumbCases[] = {
    {"TenLines", 10, false, 0, 40},
    {"TenLinesAtTheEnd", 10, true, 40, 40},
    {"HundredLinesMinimum", 100, false, 0, 24},
    {"HundredLinesAtTheEnd", 100, true, 56, 24},
};

INSTANTIATE_TEST_SUITE_P(Cases, TextAreaThumb, testing::ValuesIn(kThumbCases),
                         [](const testing::TestParamInfo<TThumbCase>& info) { return std::string(info.param.Name); });

TEST_F(TextFieldPaint, TextAreaThumbDragWheelAndCursor) {
  std::string value;
  for (int i = 0; i < 10; ++i) value += (i ? "\n" : "") + std::string("line") + std::to_string(i);
  Render(
      FieldPage("<textarea id=t style='position:absolute; left:0; top:0; width:200px; height:88px; "
                "line-height:16px'>" +
                value + "</textarea>"));
  TOrlixElTextBase* f = Field();
  const TOrlixPosition box = Content("t");  // 192 x 80 at 4, 4
  Doc->SetHitTest([&](float, float, float, float) { return f; });
  EXPECT_EQ(f->GetCursor(box.X + 185, box.Y + 10), "default");
  EXPECT_EQ(f->GetCursor(box.X + 20, box.Y + 10), "text");
  // Grabbing the thumb 10 px below its top and moving 20 px down scrolls by 20 / 40 of the 80 px.
  EXPECT_TRUE(Doc->OnLButtonDown(box.X + 185, box.Y + 10, 0, 0));
  EXPECT_TRUE(f->ThumbDragging);
  EXPECT_EQ(f->ScrollY, 0);
  EXPECT_TRUE(Doc->OnMouseMove(box.X + 185, box.Y + 30));
  EXPECT_EQ(f->ScrollY, 40);
  EXPECT_TRUE(Doc->OnMouseMove(box.X + 185, box.Y + 300));
  EXPECT_EQ(f->ScrollY, 80);  // clamped to the overflow
  // The wheel moves by three lines.
  EXPECT_TRUE(f->OnMouseWheel(120));
  EXPECT_EQ(f->ScrollY, 32);
  // A press in the text puts the caret at the clicked character of the scrolled line.
  EXPECT_TRUE(Doc->OnLButtonDown(box.X + 17, box.Y + 1, 0, 0));  // line 2 (32 px scrolled), after "li"
  EXPECT_FALSE(f->ThumbDragging);
  EXPECT_EQ(f->CaretPos, 12 + 2);
  float x = 0, y = 0, h = 0;
  ASSERT_TRUE(f->GetCaretPosition(x, y, h));
  EXPECT_EQ(x, box.X + 16);
  EXPECT_EQ(y, box.Y + 2 * 16 - 32);
}

TEST_F(TextFieldPaint, TextAreaSelectionSpansLines) {
  Render(
      FieldPage("<textarea id=t style='position:absolute; left:0; top:0; width:200px; height:88px; "
                "line-height:16px'>abc\ndef</textarea>"));
  TOrlixElTextBase* f = Field();
  Focus(f);
  f->SelAnchor = 1;
  f->SelEnd = 6;  // "bc\nde"
  Repaint();
  const TOrlixPosition box = Content("t");
  EXPECT_RGB(box.X + 4, box.Y + 8, 255, 255, 255);  // "a" is not selected
  EXPECT_RGB(box.X + 12, box.Y + 8, 51, 102, 204);  // "b" is
  EXPECT_RGB(box.X + 25, box.Y + 8, 51, 102, 204);  // the line break shows as half a character
  EXPECT_RGB(box.X + 30, box.Y + 8, 255, 255, 255);
  EXPECT_RGB(box.X + 12, box.Y + 24, 51, 102, 204);   // "e"
  EXPECT_RGB(box.X + 20, box.Y + 24, 255, 255, 255);  // "f" is not
}

}  // namespace
