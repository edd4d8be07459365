// Documents built from arbitrary HTML with arbitrary CSS: the bytes are split at the first NUL into
// a page and a user style sheet, and the page's own style elements carry author CSS. Whatever the
// input, building the styled document (matching, cascade, var(), counters, computed styles) and
// restyling it after hover and focus changes, clicking the first elements (check boxes, radio
// buttons, labels, details), typing into the focusable ones and building and drawing every
// background layer for a fixed tile must end without a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/orlix/css/Orlix.GradientBuilder.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/paint/Orlix.RecordingCanvas.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// Builds the geometry and the drawable layer of every background layer in the tree, and draws
// the layer on a recording canvas.
void DrawBackgrounds(TOrlixElement* e, TOrlixContainer& container, TOrlixRecordingCanvas& canvas) {
  if (!e) return;
  const TOrlixBackground& b = *e->GetCss().Background;
  for (int32_t i = 0; i < b.GetLayerCount(); ++i) {
    TOrlixBackgroundLayerParams params;
    if (b.GetLayerParams(i, *e, {2, 2, 2, 2}, {1, 1, 1, 1}, params, nullptr, {5, 5, 120, 80}, nullptr)) {
      DrawBackgroundLayer(canvas, b, i, params, &container, TOrlixWebColor::Black);
      canvas.Clear();
      (void)CreateLinearLayer(b, i, params, TOrlixWebColor::Black);
      (void)CreateRadialLayer(b, i, params, TOrlixWebColor::Black);
      (void)CreateConicLayer(b, i, params, TOrlixWebColor::Black);
    }
  }
  for (TOrlixElement* child : e->GetChildren()) DrawBackgrounds(child, container, canvas);
}

}  // namespace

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
  for (size_t i = 0; i < 8 && i < doc->GetElementCount(); ++i) {
    if (TOrlixElement* target = doc->FindById("c" + std::to_string(i))) target->OnClick();
  }
  for (int i = 0; i < 3 && doc->FocusNext(true); ++i) {
    doc->OnChar("x");
    doc->OnKeyDown(37, 4);  // Ctrl+Left
    doc->OnKeyDown(8, 0);   // Backspace
    doc->OnKeyDown(90, 4);  // Ctrl+Z
  }
  TOrlixRecordingCanvas canvas;
  DrawBackgrounds(doc->GetRoot(), container, canvas);
  (void)DocumentStyleText(*doc, {"display", "color", "font-size", "margin-left"});
  return 0;
}
