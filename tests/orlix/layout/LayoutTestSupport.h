// Support for layout tests: a host container with fixed, font-independent metrics, so that the
// expected boxes are exact numbers, a fixture that lays an HTML page out and answers element
// boxes by id, and a host that paints on a canvas that writes its drawing calls down.
//
// Metrics for a font of size S px: every character (code point) is S/2 wide; ascent 0.75 S,
// descent 0.25 S, normal line height 1.25 S (at the default 16 px: glyphs 8 px wide, ascent 12,
// descent 4, line height 20). The viewport is 800 x 600 unless a test sets another.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/orlix/FixedMetricsHost.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/paint/Orlix.RecordingCanvas.h"
#include "ui/orlix/view/Orlix.Container.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

namespace layouttest {

// A character is half the font size wide; fonts carry their size.
class TFixedMetricsContainer : public orlixtest::TFixedMetricsHost<TOrlixContainer> {
 public:
  TFixedMetricsContainer() : TFixedMetricsHost(0) {}
  void GetImageSize(const std::string& url, const std::string&, TOrlixSize& size) override {
    // "WxH.png" names an image of that size.
    size = TOrlixSize{};
    int w = 0, h = 0;
    if (std::sscanf(url.c_str(), "%dx%d", &w, &h) == 2) size = TOrlixSize::Make(float(w), float(h));
  }
};

// The canvases of TRecordingHost, made before the host that draws on them: the recording one, and
// one that decodes its images and draws nothing (a Qt canvas, made where Qt's headers are read).
struct TRecordingCanvases {
  TRecordingCanvases();
  ~TRecordingCanvases();
  std::unique_ptr<TOrlixCanvas> Decoder;
  TOrlixRecordingCanvas Record;
};

// Paints as the program does (the native container and its painting rules) with the fixed
// metrics above, on Record: a test reads the drawing calls from its lines. Pages reach images by
// "#name" (AddImageOfSize). Pages are shown light, whatever the system prefers.
class TRecordingHost : public TRecordingCanvases, public orlixtest::TFixedMetricsHost<TOrlixNativeContainer> {
 public:
  TRecordingHost() : TFixedMetricsHost(0, Record) { ColorScheme = ocsLight; }
  // The in-memory image "#name", w x h opaque black pixels.
  void AddImageOfSize(const std::string& name, int w, int h);
  // The recorded calls that start with one of the prefixes (every call without any), in order,
  // " | " between them.
  std::string Calls(std::initializer_list<const char*> prefixes = {}) const {
    std::string s;
    for (const std::string& line : Record.Lines()) {
      bool keep = prefixes.size() == 0;
      for (const char* prefix : prefixes) keep = keep || line.rfind(prefix, 0) == 0;
      if (keep) s += (s.empty() ? "" : " | ") + line;
    }
    return s;
  }
};

class TLayoutFixture {
 public:
  TLayoutFixture() = default;
  explicit TLayoutFixture(const std::string& html, float width = 800) { Load(html, width); }

  void Load(const std::string& html, float width = 800) {
    Tree.reset();
    Doc = TOrlixDocument::CreateFromString(html, &Container, "", "");
    Tree = std::make_unique<TOrlixRenderTree>(Doc.get());
    Tree->Build();
    Relayout(width);
  }
  void Relayout(float width) {
    Tree->Render(width);
    Boxes = ElementBorderBoxes(*Tree);
  }
  TOrlixElement* Element(const std::string& id) const { return Doc->FindById(id); }
  TOrlixRenderItem* Item(const std::string& id) const {
    TOrlixElement* e = Element(id);
    return e ? e->GetFirstRenderItem() : nullptr;
  }
  // The element's border box in document coordinates; a box of -1s when it has none.
  TOrlixPosition Box(const std::string& id) const {
    auto it = Boxes.find(Element(id));
    return it == Boxes.end() ? TOrlixPosition::Make(-1, -1, -1, -1) : it->second;
  }
  std::string Id(const TOrlixElement* e) const { return e ? e->GetAttr("id", "") : "(null)"; }

  TFixedMetricsContainer Container;
  std::unique_ptr<TOrlixDocument> Doc;
  std::unique_ptr<TOrlixRenderTree> Tree;
  std::map<const TOrlixElement*, TOrlixPosition> Boxes;
};

// One case of a table of border boxes: a page's body content, an element in it and the exact
// border box expected for it.
struct TBoxCase {
  const char* Name;
  const char* Html;  // the body's content
  const char* Id;
  const char* Box;  // "x,y wxh" of the border box in document pixels (BoxText)
};

inline std::ostream& operator<<(std::ostream& os, const TBoxCase& c) { return os << c.Name; }

// A page whose head holds the style sheet Style and whose body holds Body.
inline std::string PageWithStyle(const std::string& style, const std::string& body) {
  return "<!DOCTYPE html><html><head><style>" + style + "</style></head><body>" + body + "</body></html>";
}

// Names the cases of a table (INSTANTIATE_TEST_SUITE_P) by their Name field.
struct TCaseName {
  template <class TCase>
  std::string operator()(const testing::TestParamInfo<TCase>& info) const {
    return info.param.Name;
  }
};

inline std::string BoxText(const TOrlixPosition& p) {
  char b[96];
  std::snprintf(b, sizeof b, "%g,%g %gx%g", p.X, p.Y, p.Width, p.Height);
  return b;
}

}  // namespace layouttest
