/*
 * Implements the editing, caret, selection, scrolling and painting shared by the single-line input
 * and the text area, over one UTF-8 string in which positions are byte offsets. Keys, characters
 * and the mouse change the value, caret or selection and mark the caret dirty; the next DrawField
 * scrolls it into view and clears the mark. Edits take an undo snapshot before they touch the
 * value. Hit tests and painting both measure prefixes of a line, after document coordinates have
 * been made local to the first render item. The two element classes differ in where their value
 * comes from, in their size and in the keys that deal with lines.
 */
#include "ui/orlix/dom/Orlix.ElTextInput.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.ControlPaint.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderInput.h"
#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/view/Orlix.Container.h"

// Hooks for the host's clipboard. Get and Set are tested separately, so a host that sets one needs
// to set the other too if copy and paste are to meet.
TOrlixClipboard OrlixClipboard;

namespace {

// Stands in for the clipboard when the host gives no hook; it is shared by all fields of the
// process.
std::string& LocalClipboard() {
  static std::string text;
  return text;
}

int32_t Length(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Start of the line holding pos and the offset of its LF (or the end of the value).
int32_t LineStart(const std::string& s, int32_t pos) {
  while (pos > 0 && s[static_cast<size_t>(pos - 1)] != '\n') --pos;
  return pos;
}

int32_t LineEnd(const std::string& s, int32_t pos) {
  while (pos < Length(s) && s[static_cast<size_t>(pos)] != '\n') ++pos;
  return pos;
}

}  // namespace

std::string GetClipboardText() { return OrlixClipboard.Get ? OrlixClipboard.Get() : LocalClipboard(); }

void SetClipboardText(const std::string& text) {
  if (OrlixClipboard.Set)
    OrlixClipboard.Set(text);
  else
    LocalClipboard() = text;
}

// Counts characters, not bytes: "é" in UTF-8 is one. This is the unit in which maxlength is
// checked.
int32_t Utf8Length(const std::string& s) {
  int32_t count = 0;
  for (int32_t p = 0; p < Length(s); p = NextCharPos(s, p)) ++count;
  return count;
}

// Positions outside the string count as separators, so word scans stop at both ends. Bytes from
// 0x80 up belong to words, which keeps accented and CJK text together. The hyphen is not in the
// list: "foo-bar" is one word.
bool IsWordSeparator(const std::string& s, int32_t pos) {
  if (pos < 0 || pos >= Length(s)) return true;
  const auto c = static_cast<uint8_t>(s[static_cast<size_t>(pos)]);
  if (c >= 0x80) return false;
  if (c < 32 || c == 127) return true;
  return std::string_view(" !\"'(),./:;?").find(static_cast<char>(c)) != std::string_view::npos;
}

// CR LF and a lone CR each become one LF; a single-line field then puts the replacement in place
// of each LF. "a\r\nb\rc" gives "a\nb\nc" in a text area and "a b c" in an input when the
// replacement is a space.
std::string NormalizeLineBreaks(const std::string& s, bool multiLine, const std::string& replacement) {
  if (s.find('\r') == std::string::npos && (multiLine || s.find('\n') == std::string::npos)) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (c == '\n' && !multiLine)
      out += replacement;
    else
      out += c;
  }
  return out;
}

// Zero, negative and unreadable values give the fallback, and 5000 is cut to 1000. The cap also
// bounds the string of zeros that GetContentSize builds and measures.
int32_t ParseSizeAttr(const std::string& text, int32_t fallback) {
  int32_t n = 0;
  if (!ParseHtmlInteger(text, n) || n <= 0) return fallback;
  return std::min(n, 1000);
}

// ---- attributes and focus ----

void TOrlixElTextBase::ParseAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(osid_disabled, true);
  ReadOnly = HasAttr("readonly");
  // -1 stands for no limit, and that is what a missing, negative or unreadable maxlength gives.
  // The sign is tested apart, so "-0" means no limit while "0" lets nothing be inserted.
  int32_t n = -1;
  const std::string text = TrimChars(GetAttr("maxlength", ""), CssWhiteSpace);
  const bool negative = !text.empty() && text[0] == '-';
  if (!HasAttr("maxlength") || negative || !ParseHtmlInteger(text, n)) n = -1;
  MaxLength = n;
  // The derived class must have set Value and MultiLine by now. A value longer than MaxLength is
  // not cut; the limit applies to what is inserted later.
  NormalizeValue();
  TOrlixHtmlTag::ParseAttributes();
}

void TOrlixElTextBase::NormalizeValue() {
  // A single-line field drops line breaks from its initial value, whereas InsertText turns them
  // into spaces.
  Value = NormalizeLineBreaks(Value, MultiLine, "");
  CaretPos = std::clamp(CaretPos, 0, Length(Value));
  // Bytes of the form 10xxxxxx continue a character. The caret moves past them, so that an edit
  // never splits one.
  while (CaretPos < Length(Value) && (static_cast<uint8_t>(Value[static_cast<size_t>(CaretPos)]) & 0xC0) == 0x80)
    ++CaretPos;
  // Selection and undo hold offsets and text of the former value, so neither may outlive it.
  ClearSelection();
  UndoValid = false;
  CaretDirty = true;
}

void TOrlixElTextBase::OnFocus() {
  if (SelAnchor < 0) CaretPos = Length(Value);
}

void TOrlixElTextBase::OnBlur() { ClearSelection(); }

// ---- editing ----

void TOrlixElTextBase::SaveUndo() {
  // One step is kept: each edit overwrites the snapshot of the edit before. It must be taken
  // before Value or CaretPos changes.
  UndoValue = Value;
  UndoCaret = CaretPos;
  UndoValid = true;
}

void TOrlixElTextBase::InsertText(const std::string& text) {
  if (!Editable()) return;
  std::string s = NormalizeLineBreaks(text, MultiLine, " ");
  // With a selection the edit goes on even when there is nothing to insert or no room, because
  // replacing the selection still removes it. Without one, returning here keeps the earlier undo
  // snapshot.
  if (!HasSelection() && (s.empty() || (MaxLength >= 0 && Utf8Length(Value) >= MaxLength))) return;
  SaveUndo();
  // Deleted before the room is counted, since the selected characters make room: with MaxLength 5
  // and "de" selected in "abcde", pasting "xyz" leaves room for 2 and gives "abcxy".
  DeleteSelection();
  if (MaxLength >= 0) {
    const int32_t room = MaxLength - Utf8Length(Value);
    if (room < 1) return;
    int32_t cut = 0;
    // The cut advances by whole characters, so the shortened text still ends on a character's
    // edge.
    for (int32_t k = 0; k < room && cut < Length(s); ++k) cut = NextCharPos(s, cut);
    s.resize(static_cast<size_t>(cut));
  }
  Value.insert(static_cast<size_t>(CaretPos), s);
  CaretPos += Length(s);
  CaretDirty = true;
  ClearSelection();
}

// Takes no undo snapshot; callers that edit do so first. The anchor may lie behind the end after a
// backward selection, hence the ordering. The caret lands where the removed text began.
void TOrlixElTextBase::DeleteSelection() {
  if (!HasSelection()) return;
  const int32_t a = std::min(SelAnchor, SelEnd), b = std::max(SelAnchor, SelEnd);
  Value.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
  CaretPos = a;
  CaretDirty = true;
  ClearSelection();
}

void TOrlixElTextBase::DeleteChar(bool forward) {
  if (!Editable()) return;
  // At the edge of the text there is nothing to delete; leaving before SaveUndo keeps the last
  // real edit undoable.
  if (!HasSelection() && (forward ? CaretPos >= Length(Value) : CaretPos <= 0)) return;
  SaveUndo();
  if (HasSelection()) {
    DeleteSelection();
  } else if (forward) {
    Value.erase(static_cast<size_t>(CaretPos), static_cast<size_t>(NextCharPos(Value, CaretPos) - CaretPos));
  } else {
    const int32_t start = PrevCharPos(Value, CaretPos);
    Value.erase(static_cast<size_t>(start), static_cast<size_t>(CaretPos - start));
    CaretPos = start;
  }
  CaretDirty = true;
  ClearSelection();
}

// Returns the value itself, not the bullets of a password, which is why the copy and cut keys
// refuse password fields before they call it.
std::string TOrlixElTextBase::GetSelectedText() const {
  if (!HasSelection()) return {};
  const int32_t a = std::min(SelAnchor, SelEnd), b = std::max(SelAnchor, SelEnd);
  return Value.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// ---- caret motion ----

void TOrlixElTextBase::MoveTo(int32_t pos, bool extend) {
  if (extend) {
    // The first extending move anchors the selection at the old caret, so this has to happen
    // before CaretPos changes: from 3 to 4 selects 3 to 4. Later moves shift only the other end.
    if (SelAnchor < 0) SelAnchor = CaretPos;
    SelEnd = pos;
  } else {
    ClearSelection();
  }
  CaretPos = pos;
  CaretDirty = true;
}

void TOrlixElTextBase::MoveCaretChar(int32_t dir, bool extend) {
  MoveTo(dir < 0 ? PrevCharPos(Value, CaretPos) : NextCharPos(Value, CaretPos), extend);
}

void TOrlixElTextBase::MoveCaretWord(int32_t dir, bool extend) {
  int32_t p = CaretPos;
  // A password is treated as a single word, so the jump does not show where its spaces are.
  if (IsPassword) {
    p = dir < 0 ? 0 : Length(Value);
  } else if (dir < 0) {
    while (p > 0 && IsWordSeparator(Value, PrevCharPos(Value, p))) p = PrevCharPos(Value, p);
    while (p > 0 && !IsWordSeparator(Value, PrevCharPos(Value, p))) p = PrevCharPos(Value, p);
  } else {
    while (p < Length(Value) && !IsWordSeparator(Value, p)) p = NextCharPos(Value, p);
    while (p < Length(Value) && IsWordSeparator(Value, p)) p = NextCharPos(Value, p);
  }
  // Both directions land on the start of a word. In "ab, cd" a jump forward from 0 skips the word
  // and then the separators to reach 4; back from 6 it stops at 4, then at 0.
  MoveTo(p, extend);
}

void TOrlixElTextBase::MoveLineStart(bool extend) { MoveTo(MultiLine ? LineStart(Value, CaretPos) : 0, extend); }

void TOrlixElTextBase::MoveLineEnd(bool extend) {
  MoveTo(MultiLine ? LineEnd(Value, CaretPos) : Length(Value), extend);
}

// The caret stays where it is and is not marked dirty, so selecting everything does not scroll the
// field.
void TOrlixElTextBase::SelectAllText() {
  SelAnchor = 0;
  SelEnd = Length(Value);
}

float TOrlixElTextBase::TextWidthOf(const std::string& text) const {
  TOrlixContainer* c = GetContainer();
  if (c) return c->TextWidth(text, Css->Font);
  // With no container to measure, each character is taken to be ChWidth wide.
  return static_cast<float>(Utf8Length(text)) * Css->FontMetrics.ChWidth;
}

float TOrlixElTextBase::GetFieldLineHeight() const {
  return Css->LineHeightPx > 0 ? Css->LineHeightPx : Css->FontMetrics.Height;
}

int32_t TOrlixElTextBase::PosFromPoint(float x, float y) const {
  if (!GetContainer()) return 0;
  if (MultiLine) {
    const float h = GetFieldLineHeight();
    const int32_t line =
        h > 0 ? static_cast<int32_t>(std::clamp(std::floor((y + ScrollY) / h), 0.0f, float(LineCount() - 1))) : 0;
    const std::string text = GetLine(line);
    return LineStartOf(line) + CharIndexAtX(text, x + ScrollX - TextAlignOffset(text));
  }
  const std::string text = GetDisplayText();
  const int32_t i = CharIndexAtX(text, x + ScrollX - TextAlignOffset(text));
  if (!IsPassword) return i;
  // Bullets are three bytes each: the offset after that many characters of the value.
  int32_t p = 0;
  // Behind the second bullet the display offset is 6, so two characters are walked; if the first
  // one has two bytes and the second one, the result is 3.
  for (int32_t n = i / 3; n > 0 && p < Length(Value); --n) p = NextCharPos(Value, p);
  return p;
}

void TOrlixElTextBase::MoveVertically(int32_t dir, bool extend) {
  int32_t line = 0, column = 0;
  GetCaretLineCol(line, column);
  const int32_t target = line + dir;
  // Beyond the first or last line nothing moves, and the selection stays as it is.
  if (target < 0 || target >= LineCount()) return;
  // The target is the character nearest to the caret's present x, measured anew at each step. The
  // original column is not remembered when the caret passes through a shorter line.
  const float x = TextWidthOf(GetLine(line).substr(0, static_cast<size_t>(column)));
  MoveTo(LineStartOf(target) + CharIndexAtX(GetLine(target), x), extend);
}

// ---- words ----

bool TOrlixElTextBase::WordBoundsAt(int32_t pos, int32_t& start, int32_t& end) const {
  if (Value.empty()) return false;
  if (IsPassword) {
    start = 0;
    end = Length(Value);
    return true;
  }
  start = end = pos;
  // On a separator the word that ends right there is taken: in "ab cd" position 2 gives 0 to 2. At
  // the start of the value, or after another separator, there is no word.
  if (IsWordSeparator(Value, pos)) {
    if (pos == 0) return false;
    start = PrevCharPos(Value, pos);
    if (IsWordSeparator(Value, start)) return false;
    end = start;
  }
  while (start > 0 && !IsWordSeparator(Value, PrevCharPos(Value, start))) start = PrevCharPos(Value, start);
  while (end < Length(Value) && !IsWordSeparator(Value, end)) end = NextCharPos(Value, end);
  return start != end;
}

void TOrlixElTextBase::SelectWord() {
  int32_t s = 0, e = 0;
  if (!WordBoundsAt(CaretPos, s, e)) return;
  SelAnchor = s;
  SelEnd = e;
  // The caret goes to the word's end, so a following Shift move extends from there.
  CaretPos = e;
  CaretDirty = true;
}

// ---- events ----

bool TOrlixElTextBase::OnKeyDown(int32_t key, uint32_t shift) {
  if (IsDisabled()) return false;
  const bool extend = (shift & oksShift) != 0;
  // Ctrl together with Alt is not a shortcut: AltGr arrives that way on some keyboards, and the
  // characters typed with it must get through.
  const bool ctrl = (shift & oksCtrl) != 0 && (shift & oksAlt) == 0;
  switch (key) {
    case okBack:
      // The editing and motion keys count as handled even when nothing changes, for example in a
      // read-only field.
      DeleteChar(false);
      return true;
    case okEnd:
      MoveLineEnd(extend);
      return true;
    case okHome:
      MoveLineStart(extend);
      return true;
    case okLeft:
      if (ctrl)
        MoveCaretWord(-1, extend);
      else
        MoveCaretChar(-1, extend);
      return true;
    case okRight:
      if (ctrl)
        MoveCaretWord(1, extend);
      else
        MoveCaretChar(1, extend);
      return true;
    case okDelete:
      DeleteChar(true);
      return true;
    default:
      break;
  }
  // Other keys without Ctrl are left unhandled; typed text comes in through OnChar.
  if (!ctrl) return false;
  switch (key) {
    case okA:
      SelectAllText();
      return true;
    case okC:
      if (!HasSelection() || IsPassword) return false;
      SetClipboardText(GetSelectedText());
      return true;
    case okV:
      if (ReadOnly) return false;
      InsertText(GetClipboardText());
      return true;
    case okX:
      if (!HasSelection() || ReadOnly || IsPassword) return false;
      SetClipboardText(GetSelectedText());
      // DeleteSelection keeps no undo state of its own, so cutting has to save it first.
      SaveUndo();
      DeleteSelection();
      return true;
    case okZ:
      if (!UndoValid) return false;
      Value = UndoValue;
      CaretPos = UndoCaret;
      CaretDirty = true;
      // The snapshot is used up, so a second Ctrl+Z has no effect until another edit is made.
      UndoValid = false;
      ClearSelection();
      return true;
    default:
      return false;
  }
}

bool TOrlixElTextBase::OnChar(const std::string& text) {
  if (IsDisabled() || ReadOnly) return false;
  // Single control characters, such as those of Enter, Tab or Backspace, are not inserted as text.
  // Longer input passes, since a UTF-8 character may take several bytes.
  if (text.size() == 1 && (static_cast<uint8_t>(text[0]) < 32 || text[0] == 127)) return false;
  InsertText(text);
  return true;
}

void TOrlixElTextBase::MouseDownAt(float x, float y) {
  WordSelecting = false;
  if (IsDisabled()) return;
  CaretPos = PosFromPoint(x, y);
  CaretDirty = true;
  ClearSelection();
  // Set after ClearSelection, which would drop it. The anchor alone selects nothing yet; a drag
  // supplies the other end through MouseMoveTo.
  SelAnchor = CaretPos;
}

bool TOrlixElTextBase::OnLButtonDblClick() {
  if (IsDisabled()) return false;
  SelectWord();
  if (HasSelection()) {
    // The word is remembered so that a drag which follows extends by whole words and always keeps
    // this one selected.
    WordSelecting = true;
    WordStart = SelAnchor;
    WordEnd = SelEnd;
  }
  return HasSelection();
}

bool TOrlixElTextBase::MouseMoveTo(float x, float y) {
  if (IsDisabled()) return false;
  const int32_t p = PosFromPoint(x, y);
  int32_t newEnd = p;
  if (WordSelecting) {
    int32_t s = 0, e = 0;
    if (WordBoundsAt(p, s, e)) {
      // In "one two three" with "two" (4 to 7) double-clicked, dragging to 9 selects 4 to 13.
      // Dragging to 1 moves the anchor to 7 and the end to 0, so "two" stays inside either way.
      if (p >= WordStart) {
        SelAnchor = WordStart;
        newEnd = e;
      } else {
        SelAnchor = WordEnd;
        newEnd = s;
      }
    } else {
      // Between words the pointer's own position is the end, and the anchor is the far side of the
      // first word.
      SelAnchor = p < WordStart ? WordEnd : WordStart;
    }
  } else if (p == CaretPos) {
    // The pointer is still at the same character, so there is no change to report.
    return false;
  }
  SelEnd = CaretPos = newEnd;
  CaretDirty = true;
  return true;
}

// ---- the two fields ----

void TOrlixElTextInput::ParseAttributes() {
  const std::string type = AsciiLowerCase(GetAttr("type", "text"));
  // Any type other than password behaves as plain text here.
  IsPassword = type == "password";
  MultiLine = false;
  Value = GetAttr("value", "");
  Placeholder = GetAttr("placeholder", "");
  // Comes last because the base class normalizes Value and needs MultiLine for that.
  TOrlixElTextBase::ParseAttributes();
}

void TOrlixElTextInput::GetContentSize(TOrlixSize& size, float) const {
  const int32_t n = ParseSizeAttr(GetAttr("size", ""), 20);
  TOrlixContainer* c = GetContainer();
  // The size attribute counts zeros in the field's font, 20 of them by default. Without a
  // container or font, ChWidth stands in for a zero's width.
  size.Width = c && Css->Font ? c->TextWidth(std::string(static_cast<size_t>(n), '0'), Css->Font)
                              : static_cast<float>(n) * Css->FontMetrics.ChWidth;
  size.Height = Css->GetLineHeight();
}

std::string TOrlixElTextInput::GetDebugName() const {
  return std::string("input type=\"") + (IsPassword ? "password" : "text") + "\"";
}

TOrlixElTextArea::TOrlixElTextArea(TOrlixDocument* document) : TOrlixElTextBase(document) { MultiLine = true; }

void TOrlixElTextArea::ParseAttributes() {
  if (HasAttr("rows")) Rows = ParseSizeAttr(GetAttr("rows", ""), 2);
  if (HasAttr("cols")) Cols = ParseSizeAttr(GetAttr("cols", ""), 20);
  // The value is the text of the children. It is emptied first, or parsing a second time would
  // append the text again.
  Value.clear();
  for (const TOrlixElement* child : Children) child->AppendTextContent(Value);
  Placeholder = GetAttr("placeholder", "");
  TOrlixElTextBase::ParseAttributes();
}

void TOrlixElTextArea::GetContentSize(TOrlixSize& size, float) const {
  TOrlixContainer* c = GetContainer();
  size.Width = c && Css->Font ? c->TextWidth(std::string(static_cast<size_t>(Cols), '0'), Css->Font)
                              : static_cast<float>(Cols) * Css->FontMetrics.ChWidth;
  size.Height = static_cast<float>(Rows) * GetFieldLineHeight();
}

bool TOrlixElTextArea::OnKeyDown(int32_t key, uint32_t shift) {
  const bool extend = (shift & oksShift) != 0;
  const bool ctrl = (shift & oksCtrl) != 0 && (shift & oksAlt) == 0;
  switch (key) {
    case okReturn:
      // Checked here because this key does not reach the base class's test for a disabled field.
      if (ReadOnly || IsDisabled()) return false;
      InsertText("\n");
      return true;
    case okEnd:
      // With Ctrl, End and Home go to the ends of the whole value; without it the base class moves
      // within the line.
      if (!ctrl) break;
      MoveTo(static_cast<int32_t>(Value.size()), extend);
      return true;
    case okHome:
      if (!ctrl) break;
      MoveTo(0, extend);
      return true;
    case okUp:
    case okDown:
      MoveVertically(key == okUp ? -1 : 1, extend);
      return true;
    default:
      break;
  }
  return TOrlixElTextBase::OnKeyDown(key, shift);
}

// ---- geometry ----

namespace {

constexpr float kCaretMargin = 4;                // the caret stays this far inside the sides
constexpr float kBarWidth = 10;                  // the text area's scroll bar
constexpr float kMinThumb = 24;                  // shortest thumb
constexpr const char* kBullet = "\xE2\x80\xA2";  // U+2022, shown for each password character

}  // namespace

std::string TOrlixElTextBase::GetDisplayText() const {
  if (!IsPassword) return Value;
  std::string out;
  // One bullet for each character of the value, three bytes long. The offset arithmetic elsewhere
  // multiplies and divides by 3 and depends on that length.
  for (int32_t n = Utf8Length(Value); n > 0; --n) out += kBullet;
  return out;
}

void TOrlixElTextBase::GetCaretLineCol(int32_t& line, int32_t& column) const {
  line = 0;
  int32_t start = 0;
  for (int32_t i = 0; i < CaretPos && i < Length(Value); ++i) {
    if (Value[static_cast<size_t>(i)] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  column = CaretPos - start;
}

// Lines count from 0. A line beyond the last gives the end of the value, so GetLine then returns
// an empty string.
int32_t TOrlixElTextBase::LineStartOf(int32_t line) const {
  int32_t p = 0;
  for (; line > 0; --line) {
    const int32_t end = LineEnd(Value, p);
    if (end >= Length(Value)) return Length(Value);
    p = end + 1;
  }
  return p;
}

int32_t TOrlixElTextBase::LineEndOf(int32_t line) const { return LineEnd(Value, LineStartOf(line)); }

// An empty value has one line, and a value that ends in a line break has an empty last line where
// the caret can stand.
int32_t TOrlixElTextBase::LineCount() const {
  return 1 + static_cast<int32_t>(std::count(Value.begin(), Value.end(), '\n'));
}

std::string TOrlixElTextBase::GetLine(int32_t line) const {
  const int32_t start = LineStartOf(line);
  return Value.substr(static_cast<size_t>(start), static_cast<size_t>(LineEnd(Value, start) - start));
}

int32_t TOrlixElTextBase::CharIndexAtX(const std::string& text, float x) const {
  // Each candidate position is measured as a whole prefix, which keeps kerning and shaping in the
  // sum.
  return OrlixCharIndexAtX(text, x, [this](const std::string& prefix) { return TextWidthOf(prefix); });
}

// Fails while the element has no render item; callers then do without alignment, scroll bar or
// scrolling.
bool TOrlixElTextBase::ContentSize(float& width, float& height) const {
  const TOrlixRenderItem* item = GetFirstRenderItem();
  if (!item) return false;
  width = item->Pos.Width;
  height = item->Pos.Height;
  return true;
}

float TOrlixElTextBase::TextAlignOffset(const std::string& text) const {
  const uint8_t align = Css->TextAlign;
  const bool right = align == cssTextAlignRight || align == cssTextAlignWebkitRight;
  const bool centre = align == cssTextAlignCenter || align == cssTextAlignWebkitCenter;
  float w = 0, h = 0;
  if ((!right && !centre) || !GetContainer() || !ContentSize(w, h)) return 0;
  const float tw = TextWidthOf(text);
  // Text as wide as the field or wider starts at the left edge and is reached by scrolling.
  // Otherwise, 40 wide in a field of 100, it begins at 60 when right-aligned and at 30 when
  // centred.
  if (tw >= w) return 0;
  return right ? w - tw : (w - tw) / 2;
}

bool TOrlixElTextBase::DocumentToLocal(float x, float y, float& lx, float& ly) const {
  // Without a render item the point is passed through unchanged; OnMouseMove relies on that and
  // ignores the result.
  lx = x;
  ly = y;
  const TOrlixRenderItem* item = GetFirstRenderItem();
  if (!item) return false;
  // Table cells stand relative to their rows and rows to their groups, so the plain sum of the
  // ancestors' positions is the document position.
  const TOrlixPosition p = item->GetPlacement();
  lx = x - p.X;
  ly = y - p.Y;
  return true;
}

bool TOrlixElTextBase::GetScrollBar(float width, float height, float& barX, float& barWidth, float& thumbY,
                                    float& thumbHeight, float& overflow) const {
  if (!MultiLine) return false;
  const float total = static_cast<float>(LineCount()) * GetFieldLineHeight();
  overflow = total - height;
  // Outputs beyond overflow are set only when the bar is there. Written as a negation so that a
  // NaN counts as no overflow too.
  if (!(overflow > 0)) return false;
  barWidth = kBarWidth;
  barX = width - kBarWidth;
  // The thumb takes the share of the height that is visible. Ten lines of 20 in a box of 100 give
  // overflow 100 and a thumb of 50; with ScrollY 50 it stands at 25.
  thumbHeight = std::min(height, std::max(kMinThumb, height * height / total));
  thumbY = height - thumbHeight > 0 ? ScrollY / overflow * (height - thumbHeight) : 0;
  return true;
}

void TOrlixElTextBase::ScrollToThumb(float y) {
  float w = 0, h = 0, barX = 0, barW = 0, thumbY = 0, thumbH = 0, overflow = 0;
  if (!ContentSize(w, h) || !GetScrollBar(w, h, barX, barW, thumbY, thumbH, overflow)) return;
  // The inverse of the thumb position in GetScrollBar: a thumb top of 25 with 50 pixels of travel
  // and overflow 100 gives ScrollY 50. A thumb that fills the height has no travel, hence the test
  // before dividing.
  ScrollY = h - thumbH > 0 ? y / (h - thumbH) * overflow : 0;
  ScrollY = std::clamp(ScrollY, 0.0f, overflow);
}

// The offset is relative to the content box with the scroll already taken off. The alignment
// offset is not part of it; DrawField adds that itself.
bool TOrlixElTextBase::CaretOffset(float& x, float& y) const {
  x = y = 0;
  if (!GetContainer()) return false;
  if (MultiLine) {
    int32_t line = 0, column = 0;
    GetCaretLineCol(line, column);
    x = TextWidthOf(GetLine(line).substr(0, static_cast<size_t>(column))) - ScrollX;
    y = static_cast<float>(line) * GetFieldLineHeight() - ScrollY;
  } else {
    const std::string prefix = Value.substr(0, static_cast<size_t>(std::clamp(CaretPos, 0, Length(Value))));
    // The prefix is counted in characters and turned into bullets, so the caret stands between the
    // bullets shown and not where the hidden text would put it.
    x = (IsPassword ? TextWidthOf(GetDisplayText().substr(0, 3 * static_cast<size_t>(Utf8Length(prefix))))
                    : TextWidthOf(prefix)) -
        ScrollX;
  }
  return true;
}

bool TOrlixElTextBase::GetCaretPosition(float& x, float& y, float& height) const {
  const TOrlixRenderItem* item = GetFirstRenderItem();
  if (!item || !CaretOffset(x, y)) return false;
  const TOrlixPosition p = item->GetPlacement();
  x += p.X;
  y += p.Y;
  height = Css->FontMetrics.Height;
  return true;
}

void TOrlixElTextBase::ScrollToCaret(float width, float height) {
  float x = 0, y = 0;
  if (!CaretOffset(x, y)) return;
  // Scrolls just far enough: in a width of 100 a caret at 120 adds 24 to ScrollX and comes to
  // stand at 96, four pixels inside.
  if (x > width - kCaretMargin)
    ScrollX += x - width + kCaretMargin;
  else if (x < kCaretMargin)
    ScrollX += x - kCaretMargin;
  ScrollX = std::max(0.0f, ScrollX);
  if (!MultiLine) return;
  const float lh = GetFieldLineHeight();
  if (y < 0)
    ScrollY += y;
  else if (y + lh > height)
    ScrollY += y + lh - height;
  // The lower bound is applied last, because text shorter than the box makes this limit negative.
  ScrollY = std::min(ScrollY, static_cast<float>(LineCount()) * lh - height);
  ScrollY = std::max(0.0f, ScrollY);
}

// ---- pointer ----

bool TOrlixElTextBase::OnLButtonDown() {
  const bool changed = TOrlixHtmlTag::OnLButtonDown();
  if (IsDisabled()) return changed;
  WordSelecting = ThumbDragging = false;
  // Focus is taken before the caret is placed, since OnFocus may send the caret to the end of the
  // value.
  if (Document) Document->SetFocus(this);
  float x = 0, y = 0;
  if (Document) DocumentToLocal(Document->GetPressPoint().X, Document->GetPressPoint().Y, x, y);
  float w = 0, h = 0, barX = 0, barW = 0, thumbY = 0, thumbH = 0, overflow = 0;
  if (ContentSize(w, h) && GetScrollBar(w, h, barX, barW, thumbY, thumbH, overflow) && x >= barX) {
    ThumbDragging = true;
    // A press on the thumb keeps the grabbed spot under the pointer. A press elsewhere on the bar
    // brings the thumb's middle there. Caret and selection are left alone in both cases.
    ThumbGrab = (y >= thumbY && y < thumbY + thumbH) ? y - thumbY : thumbH / 2;
    ScrollToThumb(y - ThumbGrab);
    return true;
  }
  MouseDownAt(x, y);
  return true;
}

bool TOrlixElTextBase::OnMouseMove(float x, float y) {
  if (IsDisabled()) return false;
  float lx = x, ly = y;
  DocumentToLocal(x, y, lx, ly);
  // A thumb drag goes on wherever the pointer moves, and until the next press it takes precedence
  // over selecting text.
  if (ThumbDragging) {
    ScrollToThumb(ly - ThumbGrab);
    return true;
  }
  return MouseMoveTo(lx, ly);
}

std::string TOrlixElTextBase::GetCursor(float x, float y) const {
  float lx = 0, ly = 0, w = 0, h = 0, barX = 0, barW = 0, thumbY = 0, thumbH = 0, overflow = 0;
  if (DocumentToLocal(x, y, lx, ly) && ContentSize(w, h) && GetScrollBar(w, h, barX, barW, thumbY, thumbH, overflow) &&
      lx >= barX)
    return "default";
  return TOrlixHtmlTag::GetCursor(x, y);
}

bool TOrlixElTextArea::OnMouseWheel(int32_t delta) {
  float w = 0, h = 0, barX = 0, barW = 0, thumbY = 0, thumbH = 0, overflow = 0;
  // Text that fits has nothing to scroll, and the event is reported as not handled.
  if (!ContentSize(w, h) || !GetScrollBar(w, h, barX, barW, thumbY, thumbH, overflow)) return false;
  const float step = 3 * GetFieldLineHeight();
  // A positive delta scrolls towards the start, three lines at a time. The caret is not marked
  // dirty, so the next paint does not pull the view back to it.
  ScrollY += delta > 0 ? -step : step;
  ScrollY = std::clamp(ScrollY, 0.0f, overflow);
  return true;
}

// ---- painting ----

TOrlixRenderItem* TOrlixElTextBase::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderInput>(this, parent);
}

void TOrlixElTextBase::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip,
                            TOrlixRenderItem* item) {
  // The ordinary box is painted first, so the field's own frame and text come on top of it.
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixPosition box;
  if (!BeginControlDraw(x, y, clip, item, box)) return;
  DrawField(canvas, HasPseudoClass(osid_focus), box, item->GetPaddings());
}

void TOrlixElTextBase::DrawField(TOrlixCanvas& canvas, bool focused, const TOrlixPosition& content,
                                 const TOrlixMargins& padding) {
  static const TOrlixWebColor kPlaceholder = OpaqueRgb(153, 153, 153);
  static const TOrlixWebColor kSelection = OpaqueRgb(51, 102, 204);
  static const TOrlixWebColor kSelectedText = OpaqueRgb(255, 255, 255);
  const TOrlixCssProperties& css = *Css;
  const float lh = GetFieldLineHeight(), textDY = (lh - css.FontMetrics.Height) / 2;
  // The frame is drawn around the padding box, while text, caret and scroll bar stay within the
  // content box.
  TOrlixPosition pad = content;
  pad.Inflate(padding);
  const bool authorBorder = HasAuthorBorder(*this), authorBackground = HasAuthorBackground(*this);
  const bool disabled = IsDisabled();
  const TOrlixWebColor frame = authorBorder ? css.Borders.Left.Color
                               : disabled   ? OpaqueRgb(204, 204, 204)
                                            : OpaqueRgb(153, 153, 153);
  const TOrlixWebColor background = authorBackground ? css.Background->Color
                                    : disabled       ? OpaqueRgb(245, 245, 245)
                                                     : OpaqueRgb(255, 255, 255);
  const TOrlixWebColor textColor = disabled ? OpaqueRgb(153, 153, 153) : css.Color;
  const TOrlixCornerRadii radii = NativeRadii(*this, 3, pad.Width, pad.Height);
  float t = 1;
  if (authorBorder) {
    const TOrlixRenderItem* item = GetFirstRenderItem();
    if (item && item->GetBorders().Left >= 1) t = item->GetBorders().Left;
  }
  // The built-in look gives way as soon as the page styles a border or a background, except on a
  // disabled field. The frame is two nested fills: the outer one in the frame's or focus ring's
  // colour, the inner one inset by its thickness.
  if ((!authorBorder && !authorBackground) || disabled) {
    const bool ring = focused && !disabled;
    const float inset = ring ? 2 : t;
    canvas.FillRoundRect(pad.X, pad.Y, pad.Width, pad.Height, radii, ring ? OpaqueRgb(0, 112, 201) : frame);
    canvas.FillRoundRect(pad.X + inset, pad.Y + inset, pad.Width - 2 * inset, pad.Height - 2 * inset, radii,
                         background);
  }
  // Scrolling waits until painting, when the content size is at hand. Clearing the mark lets the
  // wheel and the thumb move the view away from the caret afterwards.
  if (CaretDirty) {
    ScrollToCaret(content.Width, content.Height);
    CaretDirty = false;
  }
  canvas.SaveState();
  // The text calls below pass widths with slack added; this clip is what keeps the text inside the
  // field.
  canvas.ClipRect(content, TOrlixCornerRadii{});
  auto drawSelected = [&](const std::string& text, int32_t s0, int32_t s1, bool pastEnd, float left, float top) {
    const float x0 = TextWidthOf(text.substr(0, static_cast<size_t>(s0)));
    float x1 = TextWidthOf(text.substr(0, static_cast<size_t>(s1)));
    if (pastEnd) x1 += css.FontMetrics.ChWidth / 2;  // the line break shows as selected
    canvas.FillRect(left + x0, top, x1 - x0, lh, kSelection);
    // The selected part is drawn a second time in its own colour, over the fill that covers the
    // normal text.
    canvas.DrawText(text.substr(static_cast<size_t>(s0), static_cast<size_t>(s1 - s0)), css.Font, kSelectedText,
                    left + x0, top + textDY, x1 - x0 + 100, lh);
  };
  const bool selecting = focused && HasSelection();
  // A selection shows only while the field has focus, though its offsets may still be set.
  const int32_t lo = selecting ? std::min(SelAnchor, SelEnd) : 0, hi = selecting ? std::max(SelAnchor, SelEnd) : 0;
  const bool showPlaceholder = Value.empty() && !Placeholder.empty();
  if (showPlaceholder) {
    canvas.DrawText(Placeholder, css.Font, kPlaceholder, content.X + TextAlignOffset(Placeholder), content.Y + textDY,
                    content.Width, lh);
  } else if (MultiLine) {
    const int32_t lines = LineCount();
    int32_t start = 0;
    for (int32_t i = 0; i < lines; ++i) {
      const int32_t end = LineEnd(Value, start);
      const float lineY = content.Y + static_cast<float>(i) * lh - ScrollY;
      // Lines below the box end the loop. Lines above it are not drawn, but start still has to
      // move past them.
      if (lineY > content.Y + content.Height) break;
      if (lineY + lh >= content.Y) {
        const std::string line = Value.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
        const float left = content.X - ScrollX + TextAlignOffset(line);
        canvas.DrawText(line, css.Font, textColor, left, lineY + textDY, content.Width + ScrollX + 100, lh);
        // The selection is cut to each line: for 1 to 4 in "ab\ncd" the first line gets 1 to 2
        // and, since the selection goes on, the half-character strip for the break. The second
        // gets 0 to 1.
        if (selecting && lo < end && start < hi) {
          drawSelected(line, std::max(lo, start) - start, std::min(hi, end) - start, end < hi, left, lineY);
        }
      }
      start = end + 1;
    }
  } else {
    const std::string text = GetDisplayText();
    if (!text.empty()) {
      const float left = content.X - ScrollX + TextAlignOffset(text);
      canvas.DrawText(text, css.Font, textColor, left, content.Y + textDY, content.Width + ScrollX + 100, lh);
      if (selecting) {
        // Converts an offset in the value to one in the displayed text, which for a password is
        // three bytes per character.
        auto shown = [&](int32_t p) {
          return IsPassword ? 3 * Utf8Length(Value.substr(0, static_cast<size_t>(std::clamp(p, 0, Length(Value))))) : p;
        };
        drawSelected(text, shown(lo), shown(hi), false, left, content.Y);
      }
    }
  }
  TOrlixContainer* container = GetContainer();
  if (focused && !disabled && container && container->CaretVisible) {
    float cx = 0, cy = 0;
    CaretOffset(cx, cy);
    int32_t line = 0, column = 0;
    GetCaretLineCol(line, column);
    // Alignment depends on the width of the caret's own line, so that line is measured here and
    // its offset added to the caret.
    const float a = TextAlignOffset(MultiLine ? GetLine(line) : GetDisplayText());
    const float top = content.Y + cy + textDY;
    canvas.DrawLine(content.X + cx + a, top + 1, content.X + cx + a, top + css.FontMetrics.Height - 1, textColor, 1, 0);
  }
  float barX = 0, barW = 0, thumbY = 0, thumbH = 0, overflow = 0;
  if (GetScrollBar(content.Width, content.Height, barX, barW, thumbY, thumbH, overflow)) {
    // Drawn last, over any text that reaches under it. The thumb leaves two pixels free on each
    // side, so a bar of 10 gives one 6 wide with round ends of radius 3.
    canvas.FillRoundRect(content.X + barX + 2, content.Y + thumbY, barW - 4, thumbH,
                         TOrlixCornerRadii::Uniform((barW - 4) / 2), OpaqueRgb(160, 160, 160));
  }
  canvas.RestoreState();
}
