/*
 * Implements the leaves of the element tree: how a run stores its text, where a line may break
 * beside it, how wide it is and how it is painted. When the text or the style changes,
 * text-transform is applied first and the width taken afterwards, because the transformed text is
 * what gets measured. Layout then reads the stored width through GetContentSize, and Draw paints
 * with the parent's font and colour. White-space runs override what is measured, and comments end
 * up with display none and no render item.
 */
#include "ui/orlix/dom/Orlix.ElText.h"

#include <cstring>
#include <stdexcept>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// The style every run starts with until its parent computes one: read only, shared by all runs, so
// that a page being parsed does not hold a full style per word.
const TOrlixCssRef& InitialTextRunStyle() {
  // Built at the first call and kept until the program ends. Each new run refers to this same
  // object, so nothing may write through it.
  static const TOrlixCssRef style = [] {
    auto css = MakeCounted<TOrlixCssProperties>();
    MakeTextRunStyle(*css);
    return css;
  }();
  return style;
}

}  // namespace

// Float, position and clearance belong to the parent's box. Left in the copy, they would apply to
// each word a second time.
void MakeTextRunStyle(TOrlixCssProperties& css) {
  css.Display = cssDisplayInlineText;
  css.Float = 0;
  css.Position = 0;
  // Clearance is its element's: a line of text never clears the floats of its own block.
  css.Clear = 0;
  css.LengthContext = nullptr;
}

void TOrlixRunText::Assign(std::string_view text) {
  // The top bit of Size marks a kept drawn text, so a length that reached it would be read as that
  // flag.
  if (text.size() >= kShownFlag) throw std::length_error("text run too long");
  // The text may lie in this run's own block (ClearShown): copied out before the block goes.
  const std::string keep = OnHeap() ? std::string(text) : std::string();
  if (OnHeap()) text = keep;
  Free();
  Size = static_cast<uint32_t>(text.size());
  // 12 bytes still fit in place, 13 go to a block. Neither form has a terminating zero; Size alone
  // tells the length.
  if (Size <= kInPlace) {
    if (Size > 0) std::memcpy(Bytes, text.data(), Size);
    return;
  }
  char* heap = new char[Size];
  std::memcpy(heap, text.data(), Size);
  // The address is copied bytewise because Bytes is a plain char array with no alignment for a
  // pointer.
  std::memcpy(Bytes, &heap, sizeof heap);
}

// Builds one block of drawn length, text and drawn text. For "ab" shown as "ABC" that is 4 + 2 + 3
// = 9 bytes, with Size holding 2 plus the flag. The old storage is released only after the new
// block is filled, so a throw leaves the run as it was.
void TOrlixRunText::SetShown(std::string_view shown) {
  const std::string text = Str();
  if (shown.size() >= kShownFlag || text.size() + shown.size() > SIZE_MAX - sizeof(uint32_t)) {
    throw std::length_error("text run too long");
  }
  char* heap = new char[sizeof(uint32_t) + text.size() + shown.size()];
  const auto shownSize = static_cast<uint32_t>(shown.size());
  std::memcpy(heap, &shownSize, sizeof shownSize);
  if (!text.empty()) std::memcpy(heap + sizeof shownSize, text.data(), text.size());
  if (!shown.empty()) std::memcpy(heap + sizeof shownSize + text.size(), shown.data(), shown.size());
  Free();
  Size = static_cast<uint32_t>(text.size()) | kShownFlag;
  std::memcpy(Bytes, &heap, sizeof heap);
}

// With a drawn text kept, the text starts behind the four bytes of its length. The view points
// into the run and ends with the next Assign or SetShown.
std::string_view TOrlixRunText::View() const {
  if (!OnHeap()) return {Bytes, Size};
  return {HeapBytes() + (HasShown() ? sizeof(uint32_t) : 0), Length()};
}

// An empty result can also mean a drawn text of no length, so callers ask HasShown to tell the two
// apart.
std::string_view TOrlixRunText::ShownView() const {
  if (!HasShown()) return {};
  const char* heap = HeapBytes();
  uint32_t shownSize = 0;
  std::memcpy(&shownSize, heap, sizeof shownSize);
  return {heap + sizeof shownSize + Length(), shownSize};
}

char* TOrlixRunText::HeapBytes() const {
  char* heap = nullptr;
  std::memcpy(&heap, Bytes, sizeof heap);
  return heap;
}

// Size 0 also makes OnHeap false, so a second call releases nothing.
void TOrlixRunText::Free() {
  if (OnHeap()) delete[] HeapBytes();
  Size = 0;
}

// A run for every word and every space: a page of 10 MB of text holds four million of them.
static_assert(sizeof(TOrlixElText) <= 72, "a text run outgrows its pool's slot of 72 bytes");

TOrlixElText::TOrlixElText(TOrlixDocument* document, std::string_view text)
    : TOrlixElement(document, InitialTextRunStyle()), Text(text) {
  // Only the ends are classified here. Width stays 0 and Measured unset until ComputeStyles or
  // SetText runs.
  ClassifyEnds();
}

void TOrlixElText::SetText(const std::string& text) {
  Text.Assign(text);
  ClassifyEnds();
  ApplyTextTransform();
  Measure();
}

// Looks at the text itself, not at its transformed form. The marks are reset first, so an empty
// run has none.
void TOrlixElText::ClassifyEnds() {
  FirstClass = LastClass = 0;
  FirstNoStart = LastNoEnd = false;
  const std::string_view text = Text.View();
  if (text.empty()) return;
  // An ASCII end, that of nearly every run, is no wide character: only its marks are asked.
  const auto firstByte = static_cast<unsigned char>(text.front());
  if (firstByte < 0x80) {
    FirstNoStart = IsNoLineStartChar(firstByte);
  } else {
    // Positions count from 1 here: 1 is the first byte, and size() + 1 below lies just past the
    // last one.
    size_t pos = 1;
    const uint32_t first = Utf8ReadChar(text, pos);
    FirstClass = static_cast<uint8_t>(ClassifyWideChar(first));
    FirstNoStart = IsNoLineStartChar(first);
  }
  // The last byte of a multi-byte UTF-8 character is 0x80 or higher, so this one byte tells
  // whether the end is ASCII.
  const auto lastByte = static_cast<unsigned char>(text.back());
  if (lastByte < 0x80) {
    LastNoEnd = IsNoLineEndChar(lastByte);
  } else {
    size_t pos = text.size() + 1;
    Utf8StepBack(text, pos);
    const uint32_t last = Utf8ReadChar(text, pos);
    LastClass = static_cast<uint8_t>(ClassifyWideChar(last));
    LastNoEnd = IsNoLineEndChar(last);
  }
}

void TOrlixElText::ApplyTextTransform() {
  // The former drawn text goes first, also when no transform follows, so that the run never shows
  // the result of an earlier style.
  if (Text.HasShown()) Text.ClearShown();
  TOrlixContainer* container = Document ? Document->GetContainer() : nullptr;
  if (Css->TextTransform == cssTextTransformNone || !container || IsSpace()) return;
  std::string shown = Text.Str();
  container->TransformText(shown, Css->TextTransform);
  Text.SetShown(shown);
}

// Without a container, or with nothing to measure, the run keeps width 0 and Measured unset, and
// GetContentSize then reports height 0 too. That is how a kept newline takes no room.
void TOrlixElText::Measure() {
  Width = 0;
  Measured = false;
  TOrlixContainer* container = Document ? Document->GetContainer() : nullptr;
  if (!container) return;
  const std::string text = MeasuredText();
  if (text.empty()) return;
  Width = container->TextWidth(text, Css->Font);
  Measured = true;
}

// The style is replaced only by ComputeStyles, which measures again, so its font is the one measured.
void TOrlixElText::GetContentSize(TOrlixSize& size, float) const {
  size.Width = Width;
  size.Height = Measured ? Css->FontMetrics.Height : 0;
}

bool TOrlixElText::NeverBreakBetween(const TOrlixElement* other) const {
  const auto* o = dynamic_cast<const TOrlixElText*>(other);
  return o && !o->IsSpace() && (FirstNoStart || o->LastNoEnd || OneWordWith(*o));
}

bool TOrlixElText::NoBreakBetween(const TOrlixElement* other) const {
  const auto* o = dynamic_cast<const TOrlixElText*>(other);
  if (!o || o->IsSpace()) return false;
  if (FirstNoStart || o->LastNoEnd || OneWordWith(*o)) return true;
  // CJK is tested before Hangul: a Hangul run after a CJK one may be split off, while Hangul
  // beside an ordinary word (classes 2 and 0) stays with it.
  if (FirstClass == 1 || o->LastClass == 1) return false;
  return FirstClass == 2 || o->LastClass == 2;
}

void TOrlixElText::ComputeStyles(bool) {
  if (TOrlixHtmlTag* tag = Parent ? Parent->AsHtmlTag() : nullptr) {
    // Runs under a tag share one style that the tag hands out. Under any other parent a run makes
    // its own copy, and without a parent it keeps the style it has.
    Css = tag->GetTextRunStyle();
  } else if (Parent) {
    TOrlixCssProperties& css = GetCssForUpdate();
    css = Parent->GetCss();
    MakeTextRunStyle(css);
  }
  ApplyTextTransform();
  Measure();
}

bool TOrlixElSpace::IsCollapsibleSpace() const {
  const uint8_t ws = Css->WhiteSpace;
  return ws == cssWhiteSpaceNormal || ws == cssWhiteSpaceNowrap || ws == cssWhiteSpacePreLine;
}

bool TOrlixElSpace::IsLineBreak() const {
  const uint8_t ws = Css->WhiteSpace;
  return Text.View() == "\n" && (ws == cssWhiteSpacePre || ws == cssWhiteSpacePreLine || ws == cssWhiteSpacePreWrap);
}

std::string TOrlixElSpace::MeasuredText() const {
  // Asked before the collapsible test, because under pre-line a newline is both, and it must take
  // no width rather than that of a space.
  if (IsLineBreak()) return {};
  if (IsCollapsibleSpace()) return " ";
  // A kept TAB is four spaces wide; measured as it stands the font system would use its own tab stops.
  return Text.View() == "\t" ? std::string(4, ' ') : Text.Str();
}

void TOrlixElText::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  if (!item || !Parent || !Parent->GetCss().Font) return;
  // A collapsible space is drawn (for the decorations under it) only once a real font measured it.
  if (IsCollapsibleSpace() && !Css->FontMetrics.Measured) return;
  TOrlixContainer* c = Document ? Document->GetContainer() : nullptr;
  if (!c) return;
  TOrlixPosition box = item->Pos;
  box.X += x;
  box.Y += y;
  box.RoundToPixels();
  if (clip && !box.Intersects(*clip)) return;
  const TOrlixCssProperties& pc = Parent->GetCss();
  const std::string text = GetText();
  int32_t start = 0, end = 0;
  // The offsets are bytes of the drawn text, which is what GetText returned above.
  if (!IsSpace() && Document->GetSelection().GetSelectionRange(this, start, end) && start < end) {
    TOrlixPosition sel = box;
    // A run selected from end to end uses its whole box and needs no measuring. Otherwise both
    // edges are widths of prefixes from the run's start, so they fall where the drawn glyphs do.
    if (start > 0 || end < static_cast<int32_t>(text.size())) {
      const float x0 = start > 0 ? c->TextWidth(text.substr(0, static_cast<size_t>(start)), pc.Font) : 0;
      const float x1 = c->TextWidth(text.substr(0, static_cast<size_t>(end)), pc.Font);
      sel.X = box.X + x0;
      sel.Width = x1 - x0;
    }
    c->FillRect(canvas, TOrlixWebColor::Make(51, 153, 255, 102), sel);
  }
  if (!IsSpace()) c->DrawText(canvas, text, pc.Font, pc.Color, box);
  if (pc.Display == cssDisplayInline || pc.TextDecorationLine == 0) return;
  const TOrlixWebColor color = pc.TextDecorationColor.IsCurrentColor ? pc.Color : pc.TextDecorationColor;
  uint8_t style = bsSolid;
  if (pc.TextDecorationStyle == cssTextDecorationStyleDotted) style = bsDotted;
  if (pc.TextDecorationStyle == cssTextDecorationStyleDashed) style = bsDashed;
  const TOrlixFontMetrics& m = pc.FontMetrics;
  auto line = [&](float ly) { c->DrawLine(canvas, color, style, box.X, ly, box.Right(), ly, 1); };
  // Bit 1 is a line two pixels below the baseline, bit 2 one along the top, bit 4 one through the
  // middle of the small letters. With Ascent 12 and XHeight 8 they lie 14, 0 and 8 pixels down.
  if (pc.TextDecorationLine & 1) line(box.Y + m.Ascent + 2);
  if (pc.TextDecorationLine & 2) line(box.Y);
  if (pc.TextDecorationLine & 4) line(box.Y + m.Ascent - m.XHeight * 0.5f);
}

void TOrlixElComment::ComputeStyles(bool) {
  // Once the style says none, later passes leave it alone and make no new copy.
  if (Css->Display == cssDisplayNone) return;
  GetCssForUpdate().Display = cssDisplayNone;
  ShareCss();
}

TOrlixRenderItem* TOrlixElComment::CreateRenderItem(TOrlixRenderItem*) { return nullptr; }
