// Inline SVG: the svg element's subtree written back out as SVG markup (CSS given to its shapes
// becomes presentation attributes) and drawn by the SVG renderer on the canvas the page is drawn
// on, fitted into the element's content box. A replaced inline-block whose intrinsic size is the drawing's.
#pragma once

#include <memory>
#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixSvgCanvasRenderer;

class TOrlixElSvg : public TOrlixHtmlTag {
 public:
  explicit TOrlixElSvg(TOrlixDocument* document);
  ~TOrlixElSvg() override;
  bool IsReplaced() const override { return true; }
  void GetContentSize(TOrlixSize& size, float availableWidth) const override;
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;
  std::string GetDebugName() const override { return "svg"; }

  // Loads the drawing once, on the first size query or paint; later changes to the subtree are
  // not picked up. Needs a host with a canvas: the picture is loaded against it.
  void EnsureLoaded() const;
  const TOrlixSvgCanvasRenderer* GetRenderer() const { return Renderer.get(); }

 private:
  // The subtree as an SVG document (SerializeSvg, with the SVG namespace when it has none).
  std::string PictureText() const;
  // The element's picture read for CANVAS in the host's language; null when it cannot be read.
  std::unique_ptr<TOrlixSvgCanvasRenderer> ReadPicture(TOrlixCanvas& canvas, float& width, float& height) const;

  mutable std::unique_ptr<TOrlixSvgCanvasRenderer> Renderer;
  mutable const TOrlixCanvas* LoadedOn = nullptr;  // the canvas Renderer was made for
  mutable float IntrinsicWidth = 0, IntrinsicHeight = 0;
  mutable bool LoadTried = false;
};

// The element and its subtree as SVG markup: attributes (var() references substituted), with the
// declared fill, stroke, stroke-width, fill-opacity, stroke-opacity and fill-rule written as
// presentation attributes in place of the element's own; text escaped.
void SerializeSvg(const TOrlixElement& node, std::string& out);

// Inside inline SVG (the svg element and its descendants), declares the presentation attributes
// above in the element's own style before any style sheet rule, so that they rank lowest among
// the page's declarations: a rule or a style attribute beats them, inheritance does not.
void MapSvgPresentationAttributes(TOrlixHtmlTag& tag);
