// Style sheets, declaration blocks, selector lists and media query lists from arbitrary bytes.
// Bad CSS must end in fewer rules, dropped declarations or "not all", never in a crash, a hang or
// unbounded memory: the nesting limit bounds recursion and every list grows with the input only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssSelector.h"
#include "ui/orlix/css/Orlix.Gradient.h"
#include "ui/orlix/css/Orlix.MediaQuery.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/css/Orlix.Stylesheet.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Sheet(const std::string& text) {
  TOrlixStylesheet sheet;
  TOrlixFontFaceRegistry registry;
  sheet.FontFaces = &registry.Entries;
  sheet.Parse(text, "http://host/dir/", static_cast<int32_t>(text.size() % 3));
  sheet.SortSelectors();
  TOrlixMediaFeatures features;
  features.MediaType = 3;
  features.Width = 800;
  features.Height = 600;
  sheet.UpdateMediaLists(features);
  features.Width = 300;
  sheet.MediaChanged(features, features);
  TOrlixCalcContext context;
  context.EmSize = 16;
  context.RemSize = 16;
  context.ExSize = 8;
  context.ViewportWidth = 800;
  context.ViewportHeight = 600;
  for (const auto& style : sheet.Styles) {
    style->ResolveDeferred(context);
    for (const auto& [id, value] : style->Properties()) PropertyValueToText(id, value);
  }
  for (const auto& selector : sheet.Selectors) {
    Check(selector->Style != nullptr);
    SelectorToText(*selector);
  }
  Check(CalcContext == nullptr);
}

void Declarations(const std::string& text) {
  TOrlixStyle style;
  style.AddDeclarations(text, "");
  TOrlixStyle combined;
  combined.Combine(style);
  Check(combined.Properties().size() == style.Properties().size());
}

void Selectors(const std::string& text) {
  TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks);
  for (uint32_t flags : {0u, 3u}) {
    TOrlixCssSelectorList list = ParseSelectorList(tokens, flags, 0);
    for (auto& s : list) {
      s->CalcSpecificity();
      SelectorToText(*s);
    }
    SortCssSelectors(list);
  }
}

// Every top-level token of the text as an image value (none, url() or a gradient).
void Images(const std::string& text) {
  TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks | cpfRemoveWhitespace);
  for (const auto& t : tokens) {
    auto image = TOrlixImage::Parse(t.get());
    if (image) image->IsEmpty();
  }
}

void Media(const std::string& text) {
  auto list = ParseMediaQueryList(text);
  TOrlixMediaFeatures features;
  features.MediaType = 2;
  list->Evaluate(features);
  MediaQueryListToText(*list);
}

void Tokens(const std::string& text) {
  // Without comments, the tokens' source slices give back the preprocessed text.
  TOrlixCssTokenList tokens = CssTokenize(text);
  if (text.find("/*") == std::string::npos)
    Check(CssTokensToString(tokens, 0, -1, false) == NormalizeCssNewlines(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Sheet(text);
  Declarations(text);
  Selectors(text);
  Media(text);
  Images(text);
  Tokens(text);
  return 0;
}
