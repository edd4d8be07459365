#include "ui/orlix/dom/Orlix.ElText.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/paint/Orlix.Container.h"

TOrlixElText::TOrlixElText(TOrlixDocument* document, const std::string& text) : TOrlixElement(document), Text(text) {
  Css->Display = cssDisplayInlineText;
  ClassifyEnds();
}

void TOrlixElText::SetText(const std::string& text) {
  Text = text;
  ClassifyEnds();
  Measure();
}

void TOrlixElText::ClassifyEnds() {
  FirstClass = LastClass = 0;
  if (Text.empty()) return;
  size_t pos = 1;
  FirstClass = ClassifyWideChar(Utf8ReadChar(Text, pos));
  pos = Text.size() + 1;
  Utf8StepBack(Text, pos);
  LastClass = ClassifyWideChar(Utf8ReadChar(Text, pos));
}

void TOrlixElText::Measure() {
  Size = TOrlixSize{};
  TOrlixContainer* container = Document ? Document->GetContainer() : nullptr;
  if (!container) return;
  const std::string text = MeasuredText();
  if (text.empty()) return;
  Size.Width = container->TextWidth(text, Css->Font);
  Size.Height = Css->FontMetrics.Height;
}

bool TOrlixElText::NoBreakBetween(const TOrlixElement* other) const {
  const auto* o = dynamic_cast<const TOrlixElText*>(other);
  if (!o || o->IsSpace()) return false;
  if (FirstClass == 1 || o->LastClass == 1) return false;
  return FirstClass == 2 || o->LastClass == 2;
}

void TOrlixElText::ComputeStyles(bool) {
  if (Parent) *Css = Parent->GetCss();
  Css->Display = cssDisplayInlineText;
  Css->Float = 0;
  Css->Position = 0;
  Css->LengthContext = nullptr;
  Measure();
}

bool TOrlixElSpace::IsCollapsibleSpace() const {
  const uint8_t ws = Css->WhiteSpace;
  return ws == cssWhiteSpaceNormal || ws == cssWhiteSpaceNowrap || ws == cssWhiteSpacePreLine;
}

bool TOrlixElSpace::IsLineBreak() const {
  const uint8_t ws = Css->WhiteSpace;
  return Text == "\n" && (ws == cssWhiteSpacePre || ws == cssWhiteSpacePreLine || ws == cssWhiteSpacePreWrap);
}

std::string TOrlixElSpace::MeasuredText() const {
  if (IsLineBreak()) return {};
  return IsCollapsibleSpace() ? std::string(" ") : Text;
}
