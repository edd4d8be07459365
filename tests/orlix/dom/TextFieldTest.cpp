// Text inputs and text areas: the editing model driven by keys, typed characters, the clipboard and
// local mouse positions, under a container that measures 8 px a byte.
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// Tests the editing model of text inputs and text areas by loading a one-field page and calling
// the element's handlers directly. The fixture builds a document from markup and hands back the
// field. A test then places the caret or selection, sends keys, characters or mouse positions, and
// checks the value, caret offset and selected text. Offsets count bytes, so at 8 px a byte a mouse
// x of 24 is offset 3. The boolean result of a handler is checked as well, since it tells whether
// the field acted on the event.
struct TFieldHost : TOrlixContainer {};

class TextField : public ::testing::Test {
 protected:
  // Each call replaces Doc, so finish with one field before loading the next and don't reuse the
  // earlier pointer.
  TOrlixElTextBase* Field(const std::string& html) {
    Doc = TOrlixDocument::CreateFromString("<!doctype html><body>" + html, &Host, "", "");
    auto* f = dynamic_cast<TOrlixElTextBase*>(Doc->FindById("f"));
    EXPECT_NE(f, nullptr) << html;
    return f;
  }
  // Sends one byte per OnChar call, so pass ASCII only; multi-byte characters go through
  // InsertText instead.
  static void Type(TOrlixElTextBase* f, const std::string& text) {
    for (char c : text) f->OnChar(std::string(1, c));
  }

  // Declared before Doc so that it is destroyed after the document that was given its address.
  TFieldHost Host;
  std::unique_ptr<TOrlixDocument> Doc;
};

TEST_F(TextField, MaxLengthLimitsEditsOnly) {
  TOrlixElTextBase* f = Field("<input id=f maxlength=3 value=abcdef>");
  EXPECT_EQ(f->Value, "abcdef");
  f->OnFocus();
  Type(f, "x");
  EXPECT_EQ(f->Value, "abcdef");
  f->SelAnchor = 0;
  f->SelEnd = 2;
  f->InsertText("xyz");  // room 3 - 4 < 1: the selection is deleted and nothing inserted
  EXPECT_EQ(f->Value, "cdef");
  // Deleting "ab" first leaves 2 of 5 bytes, so there is room for all three new ones.
  TOrlixElTextBase* g = Field("<input id=f maxlength=5 value=abcd>");
  g->SelAnchor = 0;
  g->SelEnd = 2;
  g->InsertText("xyz");
  EXPECT_EQ(g->Value, "xyzcd");
}

TEST_F(TextField, LineBreaksBySingleOrMultiLine) {
  TOrlixElTextBase* f = Field("<input id=f value='a&#10;b'>");
  EXPECT_EQ(f->Value, "ab");
  f->OnFocus();
  // A CR LF pair pasted into a single-line field becomes one space, whereas the line feed in the
  // value attribute was dropped.
  f->InsertText("x\r\ny");
  EXPECT_EQ(f->Value, "abx y");
  TOrlixElTextBase* t = Field("<textarea id=f>a\r\nb</textarea>");
  EXPECT_EQ(t->Value, "a\nb");
  t->OnFocus();
  t->InsertText("1\r2");
  EXPECT_EQ(t->Value, "a\nb1\n2");
  EXPECT_TRUE(t->OnKeyDown(okReturn, 0));
  EXPECT_EQ(t->Value, "a\nb1\n2\n");
  TOrlixElTextBase* i = Field("<input id=f>");
  EXPECT_FALSE(i->OnKeyDown(okReturn, 0));
}

// The value is 3 bytes but 2 characters: Backspace must remove both bytes of the last one, and
// Left must cross the three-byte euro sign in one step, from 4 to 1.
TEST_F(TextField, CaretStepsWholeCharacters) {
  TOrlixElTextBase* f = Field("<input id=f value='a\xc3\xa9'>");
  f->OnFocus();
  EXPECT_EQ(f->CaretPos, 3);
  f->OnKeyDown(okBack, 0);
  EXPECT_EQ(f->Value, "a");
  f->InsertText("\xe2\x82\xac");
  f->OnKeyDown(okLeft, 0);
  EXPECT_EQ(f->CaretPos, 1);
  f->OnKeyDown(okDelete, 0);
  EXPECT_EQ(f->Value, "a");
}

struct TWordCase {
  const char* name;
  const char* value;
  // Byte offsets of the caret before and after; a negative dir presses Left, any other Right.
  int32_t from, dir, expected;
};

class WordMotion : public TextField, public ::testing::WithParamInterface<TWordCase> {};

TEST_P(WordMotion, CtrlArrows) {
  TOrlixElTextBase* f = Field(std::string("<input id=f value='") + GetParam().value + "'>");
  f->CaretPos = GetParam().from;
  f->OnKeyDown(GetParam().dir < 0 ? okLeft : okRight, oksCtrl);
  EXPECT_EQ(f->CaretPos, GetParam().expected);
}

// A move right passes the word and the separators after it; a move left passes separators first,
// then the word. From 5 in "foo, bar", Left crosses ", " and "foo" to reach 0.
const TWordCase kWordCases[] = {
    {"RightStopsBeforeNextWord", "foo, bar", 0, 1, 5},
    {"LeftFromEnd", "foo, bar", 8, -1, 5},
    {"HyphenJoins", "a-b c", 0, 1, 4},
    {"LeftOverSeparators", "foo, bar", 5, -1, 0},
};

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, WordMotion, ::testing::ValuesIn(kWordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextField, DoubleClickSelectsWordsAndDragExtendsByWords) {
  TOrlixElTextBase* f = Field("<input id=f value='hello-world a.b cd'>");
  f->MouseDownAt(8 * 3, 0);  // inside hello-world
  EXPECT_TRUE(f->OnLButtonDblClick());
  EXPECT_EQ(f->GetSelectedText(), "hello-world");
  // Offset 17 lies inside "cd", and the selection grows to the word's end at 18.
  EXPECT_TRUE(f->MouseMoveTo(8 * 17 + 1, 0));  // into "cd"
  EXPECT_EQ(f->GetSelectedText(), "hello-world a.b cd");
  f->MouseDownAt(8 * 14 + 2, 0);  // before the "b" of a.b
  f->OnLButtonDblClick();
  EXPECT_EQ(f->GetSelectedText(), "b");
  f->MouseDownAt(8 * 13 + 2, 0);  // before the full stop: the word before it
  f->OnLButtonDblClick();
  EXPECT_EQ(f->GetSelectedText(), "a");
  f->MouseDownAt(8 * 2, 0);  // a plain drag selects characters
  EXPECT_TRUE(f->MouseMoveTo(8 * 4, 0));
  EXPECT_EQ(f->GetSelectedText(), "ll");
  // 33 px still rounds to offset 4, so nothing changes and the move reports false.
  EXPECT_FALSE(f->MouseMoveTo(8 * 4 + 1, 0));
}

TEST_F(TextField, ClipboardUndoAndPasswords) {
  TOrlixElTextBase* f = Field("<input id=f value=abc>");
  f->OnFocus();
  f->OnKeyDown(okA, oksCtrl);
  EXPECT_TRUE(f->OnKeyDown(okC, oksCtrl));
  EXPECT_FALSE(f->OnKeyDown(okC, oksCtrl | oksAlt));  // AltGr is no Ctrl
  EXPECT_TRUE(f->OnKeyDown(okX, oksCtrl));
  EXPECT_EQ(f->Value, "");
  EXPECT_TRUE(f->OnKeyDown(okV, oksCtrl));
  EXPECT_TRUE(f->OnKeyDown(okV, oksCtrl));
  EXPECT_EQ(f->Value, "abcabc");
  // Each typed character is its own edit, so one undo takes back only the "y"; a second undo finds
  // nothing to restore.
  Type(f, "xy");
  EXPECT_TRUE(f->OnKeyDown(okZ, oksCtrl));
  EXPECT_EQ(f->Value, "abcabcx");
  EXPECT_FALSE(f->OnKeyDown(okZ, oksCtrl));
  TOrlixElTextBase* p = Field("<input id=f type=password value=secret>");
  p->OnFocus();
  p->OnKeyDown(okA, oksCtrl);
  EXPECT_FALSE(p->OnKeyDown(okC, oksCtrl));
  EXPECT_FALSE(p->OnKeyDown(okX, oksCtrl));
  // The refused copy and cut left the clipboard alone, so it still holds "abc" from the first
  // field.
  EXPECT_TRUE(p->OnKeyDown(okV, oksCtrl));  // pastes over the selection
  EXPECT_EQ(p->Value, "abc");
  p->OnKeyDown(okLeft, oksCtrl);
  EXPECT_EQ(p->CaretPos, 0);
}

TEST_F(TextField, ReadOnlyAndDisabledFields) {
  TOrlixElTextBase* r = Field("<input id=f readonly value=ab>");
  r->OnFocus();
  EXPECT_FALSE(r->OnChar("x"));
  EXPECT_FALSE(r->OnKeyDown(okV, oksCtrl));
  EXPECT_TRUE(r->OnKeyDown(okLeft, 0));  // the caret still moves
  EXPECT_EQ(r->Value, "ab");
  TOrlixElTextBase* d = Field("<input id=f disabled value=ab>");
  EXPECT_FALSE(d->IsFocusable());
  EXPECT_FALSE(d->OnKeyDown(okLeft, 0));
  EXPECT_FALSE(d->OnChar("x"));
}

TEST_F(TextField, TextAreaLinesAndSizes) {
  TOrlixElTextBase* t = Field("<textarea id=f rows=0 cols=5000>abcd\nxy\nlonger</textarea>");
  auto* area = dynamic_cast<TOrlixElTextArea*>(t);
  ASSERT_NE(area, nullptr);
  // Zero rows fall back to 2, and the column count is capped at 1000.
  EXPECT_EQ(area->Rows, 2);
  EXPECT_EQ(area->Cols, 1000);
  t->CaretPos = 3;  // abc|d
  t->OnKeyDown(okDown, 0);
  EXPECT_EQ(t->CaretPos, 7);  // xy| : the nearest boundary on the shorter line
  // The caret continues from column 2, where the short line put it, not from the original column
  // 3: the last line starts at 8, giving 10.
  t->OnKeyDown(okDown, oksShift);
  EXPECT_EQ(t->CaretPos, 10);
  EXPECT_EQ(t->GetSelectedText(), "\nlo");
  t->OnKeyDown(okEnd, 0);
  EXPECT_EQ(t->CaretPos, 14);
  t->OnKeyDown(okHome, oksCtrl);
  EXPECT_EQ(t->CaretPos, 0);
  t->OnKeyDown(okUp, 0);
  EXPECT_EQ(t->CaretPos, 0);
  EXPECT_EQ(t->PosFromPoint(8 * 1.4f, t->GetFieldLineHeight() * 1.5f), 6);  // second line, after "x"
  TOrlixSize size;
  TOrlixElTextBase* i = Field("<input id=f size=5000>");
  i->GetContentSize(size, 100);
  EXPECT_GT(size.Width, 999.0f);
}

}  // namespace
