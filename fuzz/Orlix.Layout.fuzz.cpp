// Documents built from arbitrary HTML and CSS (split at the first NUL into a page and a user style
// sheet), laid out at several widths, then painted, measured, hit-tested, scrolled by the wheel,
// clicked, selected by pointer and copied, rebuilt and restyled. Whatever the input, the layout passes must end without
// a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/paint/Orlix.RecordingCanvas.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// The base host, but with a font handle, so that offsets in text runs are measured.
struct TFuzzHost : TOrlixContainer {
  TOrlixFontObject* CreateFont(const TOrlixFontDescription& description, TOrlixDocument* document,
                               TOrlixFontMetrics& metrics) override {
    TOrlixContainer::CreateFont(description, document, metrics);
    return &Font;
  }
  TOrlixFontObject Font;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Floats are kept in sorted lists that every placement walks, so the cost of a page grows with
  // the square of its floats: 8 KiB keep the worst pages within a second or two.
  if (size > 8 * 1024) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string html = input.substr(0, nul);
  const std::string userCss = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  TFuzzHost container;
  TOrlixRecordingCanvas canvas;
  auto doc = TOrlixDocument::CreateFromString(html, &container, "", userCss);
  TOrlixRenderTree tree(doc.get());
  tree.Build();
  for (const float width : {0.0f, 1.0f, 320.0f, 1024.0f}) {
    tree.Render(width);
    const TOrlixSize size = tree.GetSize();
    tree.Draw(canvas, 0, 0, TOrlixPosition::Make(0, 0, width, 600));
    (void)tree.GetElementByPoint(width / 2, size.Height / 2);
    (void)tree.GetElementByPoint(5, 5, 5, 5);
    if (TOrlixRenderItem* root = tree.GetRoot()) {
      (void)root->FindNearestText(width / 3, 10);
      (void)root->GetElementAtPoint(10, 10);
    }
  }
  (void)doc->OnMouseWheel(-120, 10, 10);
  (void)doc->OnMouseWheel(360, 10, 10);
  (void)doc->OnLButtonDown(8, 8, 8, 8);
  (void)doc->OnLButtonUp(8, 8, 8, 8);
  // Selection by pointer, kept across the rebuild below (which deletes anonymous elements).
  std::string text;
  (void)doc->BeginSelection(30, 8, 30, 8);
  (void)doc->ExtendSelection(150, 400, 150, 400);
  doc->GetSelectedText(text);
  (void)doc->SelectRunAt(20, 10);
  (void)doc->ExtendRunSelection(1000, 30, 1000, 30);
  doc->GetSelectedText(text);
  doc->SelectAll();
  doc->GetSelectedText(text);
  (void)doc->BeginSelection(12, 12, 12, 12);
  (void)doc->ExtendSelection(0, 0, 0, 0);
  // A rebuild and a restyle make the anonymous and generated elements again, in place of the old.
  doc->RebuildRenderTree();
  doc->Restyle();
  doc->Render(200);
  doc->Draw(canvas, 0, 0, TOrlixPosition::Make(0, 0, 200, 600));
  (void)LayoutBoxesText(*doc, tree);
  return 0;
}
