// Editable text fields: the text input and the text area. The base holds the editing model: a UTF-8
// value edited in place with a caret and a selection as byte offsets, character, word and line
// motion, one step of undo, the clipboard, a maximum length, read-only and password modes and
// word-wise mouse selection. Lines never wrap; text areas scroll.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixCanvas;

// Key codes (the Windows virtual-key numbers) and shift-state bits the fields understand.
enum : int32_t {
  okBack = 8,
  okReturn = 13,
  okEnd = 35,
  okHome = 36,
  okLeft = 37,
  okUp = 38,
  okRight = 39,
  okDown = 40,
  okDelete = 46,
  okA = 65,
  okC = 67,
  okV = 86,
  okX = 88,
  okZ = 90,
};
enum : uint32_t { oksShift = 1, oksAlt = 2, oksCtrl = 4 };

// Plain-text clipboard of the fields. The host installs its own routines; until then the text stays
// inside the process.
struct TOrlixClipboard {
  std::function<std::string()> Get;
  std::function<void(const std::string&)> Set;
};
extern TOrlixClipboard OrlixClipboard;
std::string GetClipboardText();
void SetClipboardText(const std::string& text);

class TOrlixElTextBase : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsReplaced() const override { return true; }
  bool IsFocusable() const override { return !IsDisabled(); }
  void OnFocus() override;
  void OnBlur() override;
  bool OnKeyDown(int32_t key, uint32_t shift) override;
  bool OnChar(const std::string& text) override;
  bool OnLButtonDblClick() override;
  bool OnLButtonDown() override;
  bool OnMouseMove(float x, float y) override;
  std::string GetCursor(float x, float y) const override;
  void ParseAttributes() override;
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;
  // The caret's top-left in document coordinates and its height, for the host's input method
  // window; False without a box or a host. Text alignment is not added.
  bool GetCaretPosition(float& x, float& y, float& height) const override;

  // Mouse in the field's local text coordinates (the text's top-left, before scrolling).
  void MouseDownAt(float x, float y);
  bool MouseMoveTo(float x, float y);
  // The byte offset nearest to a local point: the line under y, the character boundary nearest x.
  int32_t PosFromPoint(float x, float y) const;

  void InsertText(const std::string& text);
  void DeleteSelection();
  void DeleteChar(bool forward);
  void MoveCaretChar(int32_t dir, bool extend);
  void MoveCaretWord(int32_t dir, bool extend);
  void MoveLineStart(bool extend);
  void MoveLineEnd(bool extend);
  void SelectAllText();
  void SelectWord();
  bool WordBoundsAt(int32_t pos, int32_t& start, int32_t& end) const;
  bool HasSelection() const { return SelAnchor >= 0 && SelEnd >= 0 && SelAnchor != SelEnd; }
  std::string GetSelectedText() const;
  // The field's line height: the computed line height when above 0, else the font's height.
  float GetFieldLineHeight() const;

  // ---- geometry (local coordinates: the content box's top-left) ----
  // What the field shows: one bullet per character in a password field, else the value.
  std::string GetDisplayText() const;
  // The caret's line (LFs before it) and its byte column in that line.
  void GetCaretLineCol(int32_t& line, int32_t& column) const;
  int32_t LineStartOf(int32_t line) const;
  int32_t LineEndOf(int32_t line) const;
  int32_t LineCount() const;
  std::string GetLine(int32_t line) const;
  // The character boundary of text whose prefix width is nearest to x (bisection over boundaries).
  int32_t CharIndexAtX(const std::string& text, float x) const;
  // How far right- or centre-aligned text stands from the content box's left edge.
  float TextAlignOffset(const std::string& text) const;
  // A document point in local coordinates; False (and unchanged) without a box.
  bool DocumentToLocal(float x, float y, float& lx, float& ly) const;
  // The text area's scroll bar for a content box of width x height; False without overflow.
  bool GetScrollBar(float width, float height, float& barX, float& barWidth, float& thumbY, float& thumbHeight,
                    float& overflow) const;
  // Scrolls so that the thumb's top stands at local y.
  void ScrollToThumb(float y);
  // The caret's top-left relative to the content box, scrolling applied, alignment not.
  bool CaretOffset(float& x, float& y) const;
  // Scrolls the least that keeps the caret 4 px inside the sides and its line inside the box.
  void ScrollToCaret(float width, float height);

  std::string Value, Placeholder;
  int32_t CaretPos = 0, SelAnchor = -1, SelEnd = -1;
  float ScrollX = 0, ScrollY = 0;
  bool IsPassword = false, ReadOnly = false, MultiLine = false, CaretDirty = false;
  int32_t MaxLength = -1;
  std::string UndoValue;
  int32_t UndoCaret = 0;
  bool UndoValid = false;
  bool WordSelecting = false;
  int32_t WordStart = 0, WordEnd = 0;
  bool ThumbDragging = false;
  float ThumbGrab = 0;

 protected:
  void DrawField(TOrlixCanvas& canvas, bool focused, const TOrlixPosition& content, const TOrlixMargins& padding);
  bool ContentSize(float& width, float& height) const;
  void NormalizeValue();
  void SaveUndo();
  void ClearSelection() { SelAnchor = SelEnd = -1; }
  void MoveTo(int32_t pos, bool extend);
  void MoveVertically(int32_t dir, bool extend);
  float TextWidthOf(const std::string& text) const;
  bool Editable() const { return !ReadOnly && !IsDisabled(); }
};

class TOrlixElTextInput : public TOrlixElTextBase {
 public:
  using TOrlixElTextBase::TOrlixElTextBase;
  void ParseAttributes() override;
  void GetContentSize(TOrlixSize& size, float availableWidth) const override;
  std::string GetDebugName() const override;
};

class TOrlixElTextArea : public TOrlixElTextBase {
 public:
  explicit TOrlixElTextArea(TOrlixDocument* document);
  bool OnKeyDown(int32_t key, uint32_t shift) override;
  void ParseAttributes() override;
  void GetContentSize(TOrlixSize& size, float availableWidth) const override;
  std::string GetDebugName() const override { return "textarea"; }
  bool OnMouseWheel(int32_t delta) override;

  int32_t Rows = 2, Cols = 20;
};

int32_t Utf8Length(const std::string& s);
bool IsWordSeparator(const std::string& s, int32_t pos);
// CR LF and CR become LF; in a single-line field every LF becomes replacement.
std::string NormalizeLineBreaks(const std::string& s, bool multiLine, const std::string& replacement);
// A size attribute: fallback when not a positive integer, at most 1000.
int32_t ParseSizeAttr(const std::string& text, int32_t fallback);
