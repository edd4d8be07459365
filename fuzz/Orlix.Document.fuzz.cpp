// Documents built from arbitrary HTML with arbitrary CSS: the bytes are split at the first NUL into
// a page and a user style sheet, and the page's own style elements carry author CSS. Whatever the
// input, building the styled document (matching, cascade, var(), counters, computed styles) and
// restyling it after hover and focus changes must end without a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/paint/Orlix.Container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string html = input.substr(0, nul);
  const std::string userCss = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  TOrlixContainer container;
  auto doc = TOrlixDocument::CreateFromString(html, &container, "", userCss);
  TOrlixElement* root = doc->GetRoot();
  if (!root) return 0;
  // Hover and focus the deepest first-child chain, then restyle twice.
  TOrlixElement* e = root;
  while (!e->GetChildren().empty()) e = e->GetChildren().front();
  if (TOrlixElement* parent = e->GetParent()) {
    parent->OnMouseOver();
    parent->SetPseudoClass(osid_focus, true);
    doc->UpdateDynamicStyles();
    parent->OnMouseLeave();
    doc->UpdateDynamicStyles();
  }
  (void)DocumentStyleText(*doc, {"display", "color", "font-size", "margin-left"});
  return 0;
}
