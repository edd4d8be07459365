#include "ui/orlix/dom/Orlix.ElTextInput.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/paint/Orlix.Container.h"

TOrlixClipboard OrlixClipboard;

namespace {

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

int32_t NextCharPos(const std::string& s, int32_t pos) {
  const int32_t n = Length(s);
  if (pos >= n) return pos;
  const auto c = static_cast<uint8_t>(s[static_cast<size_t>(pos)]);
  const int32_t step = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, pos + step);
}

int32_t PrevCharPos(const std::string& s, int32_t pos) {
  if (pos < 1) return 0;
  --pos;
  while (pos > 0 && (static_cast<uint8_t>(s[static_cast<size_t>(pos)]) & 0xC0) == 0x80) --pos;
  return pos;
}

int32_t Utf8Length(const std::string& s) {
  int32_t count = 0;
  for (int32_t p = 0; p < Length(s); p = NextCharPos(s, p)) ++count;
  return count;
}

bool IsWordSeparator(const std::string& s, int32_t pos) {
  if (pos < 0 || pos >= Length(s)) return true;
  const auto c = static_cast<uint8_t>(s[static_cast<size_t>(pos)]);
  if (c >= 0x80) return false;
  if (c < 32 || c == 127) return true;
  return std::string_view(" !\"'(),./:;?").find(static_cast<char>(c)) != std::string_view::npos;
}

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

int32_t ParseSizeAttr(const std::string& text, int32_t fallback) {
  int32_t n = 0;
  if (!ParseHtmlInteger(text, n) || n <= 0) return fallback;
  return std::min(n, 1000);
}

// ---- attributes and focus ----

void TOrlixElTextBase::ParseAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(osid_disabled, true);
  ReadOnly = HasAttr("readonly");
  int32_t n = -1;
  const std::string text = TrimChars(GetAttr("maxlength", ""), CssWhiteSpace);
  const bool negative = !text.empty() && text[0] == '-';
  if (!HasAttr("maxlength") || negative || !ParseHtmlInteger(text, n)) n = -1;
  MaxLength = n;
  NormalizeValue();
  TOrlixHtmlTag::ParseAttributes();
}

void TOrlixElTextBase::NormalizeValue() {
  Value = NormalizeLineBreaks(Value, MultiLine, "");
  CaretPos = std::clamp(CaretPos, 0, Length(Value));
  while (CaretPos < Length(Value) && (static_cast<uint8_t>(Value[static_cast<size_t>(CaretPos)]) & 0xC0) == 0x80)
    ++CaretPos;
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
  UndoValue = Value;
  UndoCaret = CaretPos;
  UndoValid = true;
}

void TOrlixElTextBase::InsertText(const std::string& text) {
  if (!Editable()) return;
  std::string s = NormalizeLineBreaks(text, MultiLine, " ");
  if (!HasSelection() && (s.empty() || (MaxLength >= 0 && Utf8Length(Value) >= MaxLength))) return;
  SaveUndo();
  DeleteSelection();
  if (MaxLength >= 0) {
    const int32_t room = MaxLength - Utf8Length(Value);
    if (room < 1) return;
    int32_t cut = 0;
    for (int32_t k = 0; k < room && cut < Length(s); ++k) cut = NextCharPos(s, cut);
    s.resize(static_cast<size_t>(cut));
  }
  Value.insert(static_cast<size_t>(CaretPos), s);
  CaretPos += Length(s);
  CaretDirty = true;
  ClearSelection();
}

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

std::string TOrlixElTextBase::GetSelectedText() const {
  if (!HasSelection()) return {};
  const int32_t a = std::min(SelAnchor, SelEnd), b = std::max(SelAnchor, SelEnd);
  return Value.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

// ---- caret motion ----

void TOrlixElTextBase::MoveTo(int32_t pos, bool extend) {
  if (extend) {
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
  if (IsPassword) {
    p = dir < 0 ? 0 : Length(Value);
  } else if (dir < 0) {
    while (p > 0 && IsWordSeparator(Value, PrevCharPos(Value, p))) p = PrevCharPos(Value, p);
    while (p > 0 && !IsWordSeparator(Value, PrevCharPos(Value, p))) p = PrevCharPos(Value, p);
  } else {
    while (p < Length(Value) && !IsWordSeparator(Value, p)) p = NextCharPos(Value, p);
    while (p < Length(Value) && IsWordSeparator(Value, p)) p = NextCharPos(Value, p);
  }
  MoveTo(p, extend);
}

void TOrlixElTextBase::MoveLineStart(bool extend) { MoveTo(MultiLine ? LineStart(Value, CaretPos) : 0, extend); }

void TOrlixElTextBase::MoveLineEnd(bool extend) {
  MoveTo(MultiLine ? LineEnd(Value, CaretPos) : Length(Value), extend);
}

void TOrlixElTextBase::SelectAllText() {
  SelAnchor = 0;
  SelEnd = Length(Value);
}

float TOrlixElTextBase::TextWidthOf(const std::string& text) const {
  TOrlixContainer* c = GetContainer();
  if (c) return c->TextWidth(text, Css->Font);
  return static_cast<float>(Utf8Length(text)) * Css->FontMetrics.ChWidth;
}

float TOrlixElTextBase::GetFieldLineHeight() const {
  return Css->LineHeightPx > 0 ? Css->LineHeightPx : Css->FontMetrics.Height;
}

int32_t TOrlixElTextBase::PosFromPoint(float x, float y) const {
  int32_t start = 0;
  if (MultiLine) {
    const float h = GetFieldLineHeight();
    int32_t line = h > 0 ? static_cast<int32_t>(std::floor((y + ScrollY) / h)) : 0;
    while (line-- > 0 && LineEnd(Value, start) < Length(Value)) start = LineEnd(Value, start) + 1;
  }
  const int32_t end = MultiLine ? LineEnd(Value, start) : Length(Value);
  const float target = x + ScrollX;
  // The boundary whose prefix width is nearest to the point.
  int32_t best = start;
  float bestDistance = std::fabs(target);
  for (int32_t p = NextCharPos(Value, start); p <= end && p > start; p = NextCharPos(Value, p)) {
    const float w = TextWidthOf(Value.substr(static_cast<size_t>(start), static_cast<size_t>(p - start)));
    const float d = std::fabs(target - w);
    if (d < bestDistance) {
      best = p;
      bestDistance = d;
    }
    if (p == end) break;
  }
  return best;
}

void TOrlixElTextBase::MoveVertically(int32_t dir, bool extend) {
  const int32_t start = LineStart(Value, CaretPos);
  const int32_t target = dir < 0 ? (start > 0 ? LineStart(Value, start - 1) : -1)
                                 : (LineEnd(Value, CaretPos) < Length(Value) ? LineEnd(Value, CaretPos) + 1 : -1);
  if (target < 0) return;
  const float x = TextWidthOf(Value.substr(static_cast<size_t>(start), static_cast<size_t>(CaretPos - start)));
  const int32_t end = LineEnd(Value, target);
  int32_t best = target;
  float bestDistance = std::fabs(x);
  for (int32_t p = NextCharPos(Value, target); p <= end && p > target; p = NextCharPos(Value, p)) {
    const float d =
        std::fabs(x - TextWidthOf(Value.substr(static_cast<size_t>(target), static_cast<size_t>(p - target))));
    if (d < bestDistance) {
      best = p;
      bestDistance = d;
    }
    if (p == end) break;
  }
  MoveTo(best, extend);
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
  CaretPos = e;
  CaretDirty = true;
}

// ---- events ----

bool TOrlixElTextBase::OnKeyDown(int32_t key, uint32_t shift) {
  if (IsDisabled()) return false;
  const bool extend = (shift & oksShift) != 0;
  const bool ctrl = (shift & oksCtrl) != 0 && (shift & oksAlt) == 0;
  switch (key) {
    case okBack:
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
      SaveUndo();
      DeleteSelection();
      return true;
    case okZ:
      if (!UndoValid) return false;
      Value = UndoValue;
      CaretPos = UndoCaret;
      CaretDirty = true;
      UndoValid = false;
      ClearSelection();
      return true;
    default:
      return false;
  }
}

bool TOrlixElTextBase::OnChar(const std::string& text) {
  if (IsDisabled() || ReadOnly) return false;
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
  SelAnchor = CaretPos;
}

bool TOrlixElTextBase::OnLButtonDblClick() {
  if (IsDisabled()) return false;
  SelectWord();
  if (HasSelection()) {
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
      if (p >= WordStart) {
        SelAnchor = WordStart;
        newEnd = e;
      } else {
        SelAnchor = WordEnd;
        newEnd = s;
      }
    } else {
      SelAnchor = p < WordStart ? WordEnd : WordStart;
    }
  } else if (p == CaretPos) {
    return false;
  }
  SelEnd = CaretPos = newEnd;
  CaretDirty = true;
  return true;
}

// ---- the two fields ----

void TOrlixElTextInput::ParseAttributes() {
  const std::string type = AsciiLowerCase(GetAttr("type", "text"));
  IsPassword = type == "password";
  MultiLine = false;
  Value = GetAttr("value", "");
  Placeholder = GetAttr("placeholder", "");
  TOrlixElTextBase::ParseAttributes();
}

void TOrlixElTextInput::GetContentSize(TOrlixSize& size, float) const {
  const int32_t n = ParseSizeAttr(GetAttr("size", ""), 20);
  TOrlixContainer* c = GetContainer();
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
      if (ReadOnly || IsDisabled()) return false;
      InsertText("\n");
      return true;
    case okEnd:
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
