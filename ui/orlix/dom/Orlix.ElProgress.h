// Progress bars and meters: replaced 160 x 16 px controls that read their numbers from their
// attributes whenever they are drawn.
#pragma once

#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixElProgress : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsReplaced() const override { return true; }
  void GetContentSize(TOrlixSize& size, float) const override { size = {160, 16}; }
  std::string GetDebugName() const override { return "progress"; }
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;
  // The filled fraction (value / max, max 1 when not positive); false when no value is given, which
  // shows the indeterminate look.
  bool GetFraction(float& fraction) const;
};

class TOrlixElMeter : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsReplaced() const override { return true; }
  void GetContentSize(TOrlixSize& size, float) const override { size = {160, 16}; }
  std::string GetDebugName() const override { return "meter"; }
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;
  // The filled fraction and the colour of the region the value lies in.
  float GetFraction() const;
  TOrlixWebColor GetBarColor() const;
};

class TOrlixCanvas;
// A bar from the box's left edge over fraction of its width (at least a circle of the box's height
// for any positive fraction), with one corner radius.
void DrawControlBar(TOrlixCanvas& canvas, const TOrlixPosition& box, const TOrlixWebColor& color, float fraction,
                    float radius);

// An attribute's leading digits and points as a number; fallback when there are none (a sign cannot
// be written, so a negative number reads as the fallback). present tells whether it came from the
// attribute.
float ReadNumberAttr(const TOrlixHtmlTag& element, const std::string& name, float fallback, bool* present = nullptr);
