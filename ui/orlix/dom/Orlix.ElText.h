// Text runs, white-space runs and comments: the leaves of the element tree. A run's computed style
// is its parent's with display inline-text, which is how selector and style code skip it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"

// Turns a copy of a parent's computed style into its text runs' style.
void MakeTextRunStyle(TOrlixCssProperties& css);

// A run's text in 16 bytes, where a string takes 32: a page holds a run for every word and every
// space between words, nearly all of them short. Up to 12 bytes sit in place; a longer text is one
// block of its own size, whose address takes the place of the bytes. A run under text-transform
// also keeps the text as drawn: then the block (made for any length) holds both texts, the drawn
// one's length in front, so that the rare transform costs no field in every run.
class TOrlixRunText {
 public:
  explicit TOrlixRunText(std::string_view text) { Assign(text); }
  ~TOrlixRunText() { Free(); }
  TOrlixRunText(const TOrlixRunText&) = delete;
  TOrlixRunText& operator=(const TOrlixRunText&) = delete;

  // Sets the text and drops any drawn text.
  void Assign(std::string_view text);
  std::string_view View() const;
  std::string Str() const { return std::string(View()); }
  // The text as drawn, kept beside the text itself; HasShown tells whether one is kept.
  void SetShown(std::string_view shown);
  void ClearShown() { Assign(View()); }
  bool HasShown() const { return (Size & kShownFlag) != 0; }
  std::string_view ShownView() const;

 private:
  static constexpr uint32_t kInPlace = 12;
  static constexpr uint32_t kShownFlag = 0x80000000u;
  uint32_t Length() const { return Size & ~kShownFlag; }
  bool OnHeap() const { return HasShown() || Size > kInPlace; }
  char* HeapBytes() const;
  void Free();

  char Bytes[kInPlace];
  uint32_t Size = 0;
};

class TOrlixElText : public TOrlixElement {
 public:
  TOrlixElText(TOrlixDocument* document, std::string_view text);
  // A page holds tens of thousands of runs: they come from a pool (white-space runs too, being
  // of the same size).
  ORLIX_POOLED_OBJECT(TOrlixElText)
  bool IsText() const override { return true; }
  // The text as drawn: transformed by text-transform when that is set.
  std::string GetText() const override { return std::string(Text.HasShown() ? Text.ShownView() : Text.View()); }
  void SetText(const std::string& text) override;
  void AppendTextContent(std::string& text) const override { text += Text.View(); }
  void ComputeStyles(bool recursive) override;
  std::string GetDebugName() const override { return "text"; }
  // True when a line must not break between the earlier run other and this one: two words that
  // touch with Hangul on at least one side and no CJK character at the joint, and any two words
  // where this one starts with punctuation that may not begin a line or other ends with an opening
  // bracket (IsNoLineStartChar, IsNoLineEndChar).
  bool NoBreakBetween(const TOrlixElement* other) const override;
  // The punctuation joints: a line that holds nothing but the run before such a mark overflows
  // rather than start with the mark (a joint with Hangul still breaks there).
  bool NeverBreakBetween(const TOrlixElement* other) const override;
  // Runs are cut at spaces and around wide characters, so two runs that touch with neither side
  // wide were cut by an element's edge (<b>W</b>ord): they are one word, which no line breaks.
  bool OneWordWith(const TOrlixElText& earlier) const { return FirstClass == 0 && earlier.LastClass == 0; }
  // The measured width; the height is the font's while the run was measured.
  void GetContentSize(TOrlixSize& size, float) const override;
  // The run's text in its parent's font and colour, the selection highlight under it, and the
  // decorations of a parent that is not an inline box (those draw their own).
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;

 protected:
  // The text as it is measured on a line.
  virtual std::string MeasuredText() const { return GetText(); }

  // Fields sized and ordered to keep a run small: a large page holds millions of them. The marks
  // share one byte, which keeps a run within 72 bytes (its pool's slot) where five would take 80.
  TOrlixRunText Text;
  float Width = 0;
  // Character classes of the first and last code point: 0 ordinary, 1 CJK, 2 Hangul.
  uint8_t FirstClass : 2 = 0, LastClass : 2 = 0;
  // The first code point may not begin a line; the last may not end one.
  uint8_t FirstNoStart : 1 = 0, LastNoEnd : 1 = 0;
  // The run was measured with a font, so it is that font's height tall.
  uint8_t Measured : 1 = 0;

 private:
  void ClassifyEnds();
  void ApplyTextTransform();
  void Measure();
};

class TOrlixElSpace : public TOrlixElText {
 public:
  using TOrlixElText::TOrlixElText;
  bool IsSpace() const override { return true; }
  // Under white-space normal, nowrap and pre-line.
  bool IsCollapsibleSpace() const override;
  // A newline that pre, pre-line or pre-wrap keeps.
  bool IsLineBreak() const override;
  bool NoBreakBetween(const TOrlixElement*) const override { return false; }
  bool NeverBreakBetween(const TOrlixElement*) const override { return false; }
  std::string GetDebugName() const override { return "space"; }

 protected:
  // A collapsible run takes the room of one space; a kept newline none.
  std::string MeasuredText() const override;
};

class TOrlixElComment : public TOrlixElement {
 public:
  using TOrlixElement::TOrlixElement;
  bool IsComment() const override { return true; }
  void AppendData(const std::string& text) override { Text += text; }
  std::string GetText() const override { return Text; }
  void ComputeStyles(bool) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem*) override;
  std::string GetDebugName() const override { return "comment"; }

 private:
  std::string Text;
};
