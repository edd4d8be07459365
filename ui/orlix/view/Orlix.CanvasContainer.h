// A host container that measures and draws through a TOrlixCanvas: fonts and text widths from the
// canvas, images read from files relative to a base folder (data: URIs too), and the drawing
// operations of the render tree mapped onto the canvas's clip, opacity and transform stack.
#pragma once

#include <map>
#include <string>

#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/view/Orlix.Container.h"

class TOrlixCanvasContainer : public TOrlixContainer {
 public:
  // The canvas must outlive the container; images are looked up below BaseFolder.
  TOrlixCanvasContainer(TOrlixCanvas& canvas, std::string baseFolder);
  ~TOrlixCanvasContainer() override;

  TOrlixFontObject* CreateFont(const TOrlixFontDescription& description, TOrlixDocument* document,
                               TOrlixFontMetrics& metrics) override;
  void DeleteFont(TOrlixFontObject* font) override;
  float TextWidth(const std::string& text, TOrlixFontObject* font) override;
  std::string GetDefaultFontName() const override { return "serif"; }
  // Pages drawn here are shown on a screen, so `@media screen` rules apply.
  void GetMediaFeatures(TOrlixMediaFeatures& features) const override {
    TOrlixContainer::GetMediaFeatures(features);
    features.MediaType = kScreenMediaType;
  }
  static constexpr uint8_t kScreenMediaType = 3;

  void LoadImage(const std::string& url, const std::string& baseUrl, bool redrawWhenReady) override;
  void GetImageSize(const std::string& url, const std::string& baseUrl, TOrlixSize& size) override;

  void DrawSolidColor(void* hdc, const TOrlixPosition& box, const TOrlixCornerRadii& radii,
                      const TOrlixWebColor& color) override;
  void DrawBorders(void* hdc, const TOrlixBoxBorders& borders, const TOrlixPosition& box, bool root) override;
  void DrawText(void* hdc, const std::string& text, TOrlixFontObject* font, const TOrlixWebColor& color,
                const TOrlixPosition& box) override;
  void DrawImage(void* hdc, const std::string& url, const std::string& baseUrl, const TOrlixPosition& box) override;
  void DrawImageFrame(void* hdc, const std::string& url, TOrlixImageObject* frame, const TOrlixPosition& box,
                      const TOrlixCornerRadii& radii) override;
  TOrlixCanvas* GetCanvas() override { return &Canvas; }
  // Gradients fill their first tile, cut to the layer's clip box and corner radii.
  void DrawLinearGradient(void* hdc, const TOrlixBackgroundLayerParams& params,
                          const TOrlixLinearGradientLayer& layer) override;
  void DrawRadialGradient(void* hdc, const TOrlixBackgroundLayerParams& params,
                          const TOrlixRadialGradientLayer& layer) override;
  void DrawConicGradient(void* hdc, const TOrlixBackgroundLayerParams& params,
                         const TOrlixConicGradientLayer& layer) override;
  void PushOpacity(float opacity) override { Canvas.PushOpacity(opacity); }
  void PopOpacity() override { Canvas.PopOpacity(); }
  void SetClip(const TOrlixPosition& rect, const TOrlixCornerRadii& radii) override;
  void DelClip() override { Canvas.RestoreState(); }
  void SaveDrawState() override { Canvas.SaveState(); }
  void RestoreDrawState() override { Canvas.RestoreState(); }
  void ApplyTransform(float a, float b, float c, float d, float e, float f) override {
    Canvas.Transform(a, b, c, d, e, f);
  }
  bool SupportsTransform() const override { return true; }
  void DrawListMarker(void* hdc, const TOrlixListMarker& marker) override;
  void DrawLine(void* hdc, const TOrlixWebColor& color, uint8_t style, float x1, float y1, float x2, float y2,
                float width) override;
  void FillRect(void* hdc, const TOrlixWebColor& color, const TOrlixPosition& rect) override;

 private:
  TOrlixImageHandle FindImage(const std::string& url);

  TOrlixCanvas& Canvas;
  std::string BaseFolder;
  std::map<std::string, TOrlixImageHandle> Images;  // null entries: the image did not load
};
