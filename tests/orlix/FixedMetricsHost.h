// A host container with fixed, font-independent text metrics for the Orlix tests, so that boxes,
// offsets and pixels are exact numbers. For a font of S px: ascent 0.75 S, descent 0.25 S, normal
// line height 1.25 S, x-height 0.5 S (at the default 16 px: ascent 12, descent 4, line height 20);
// every character (code point, not byte) has the same width.
//
// It derives from the host it stands in for. With PxPerChar 0 a character is S/2 wide (8 px at
// 16 px) and fonts are handles that carry their size. With PxPerChar above 0 every character is
// that wide at any size and fonts are null handles: a canvas-backed host then draws no glyphs, so
// pixel tests see only boxes, selections and carets.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace orlixtest {

struct TFixedFont : TOrlixFontObject {
  explicit TFixedFont(float size) : Size(size) {}
  float Size;
};

inline float CodePoints(const std::string& text) {
  float chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) chars += 1;
  }
  return chars;
}

template <class Base>
class TFixedMetricsHost : public Base {
 public:
  template <class... Args>
  explicit TFixedMetricsHost(float pxPerChar, Args&&... args)
      : Base(std::forward<Args>(args)...), PxPerChar(pxPerChar) {}

  TOrlixFontObject* CreateFont(const TOrlixFontDescription& description, TOrlixDocument*,
                               TOrlixFontMetrics& metrics) override {
    const float s = description.Size;
    metrics = TOrlixFontMetrics{};
    metrics.FontSize = s;
    metrics.Ascent = s * 0.75f;
    metrics.Descent = s * 0.25f;
    metrics.Height = s * 1.25f;
    metrics.XHeight = s * 0.5f;
    metrics.ChWidth = CharWidth(s);
    metrics.SetShifts();
    if (PxPerChar > 0) return nullptr;
    Fonts.push_back(std::make_unique<TFixedFont>(s));
    return Fonts.back().get();
  }
  // The fonts are this host's own, never a canvas's.
  void DeleteFont(TOrlixFontObject*) override {}
  float TextWidth(const std::string& text, TOrlixFontObject* font) override {
    const auto* f = dynamic_cast<const TFixedFont*>(font);
    return CodePoints(text) * CharWidth(f ? f->Size : 16);
  }

 private:
  float CharWidth(float size) const { return PxPerChar > 0 ? PxPerChar : size * 0.5f; }

  float PxPerChar;
  std::vector<std::unique_ptr<TFixedFont>> Fonts;
};

}  // namespace orlixtest
