// The SVG renderer drawing on the engine's canvas: each shape's path is recorded once and replayed
// for the fill and the stroke, groups with opacity are canvas opacity layers, and Draw fits the
// picture's view box into a box by its preserveAspectRatio.
#pragma once

#include <vector>

#include "ui/orlix/svg/Orlix.SvgRenderer.h"

class TOrlixCanvas;

class TOrlixSvgCanvasRenderer : public TOrlixSvgRendererBase {
 public:
  explicit TOrlixSvgCanvasRenderer(TOrlixCanvas& canvas) : Canvas(canvas) {}

  // Draws the loaded picture fitted into the box (px on the canvas).
  void Draw(float x, float y, float width, float height);

 protected:
  void MoveTo(float x, float y) override;
  void LineTo(float x, float y) override;
  void CurveTo(float x1, float y1, float x2, float y2, float x, float y) override;
  void ClosePath() override;
  void SaveState() override;
  void RestoreState() override;
  void Transform(const TOrlixAffineMatrix& m) override;
  void DrawPath(const TOrlixSvgState& state) override;
  void PushOpacity(float opacity) override;
  void PopOpacity() override;
  void ClipRect(float x, float y, float w, float h) override;

 private:
  struct TSegment {
    char Kind;  // M, L, C, Z
    float P[6];
  };
  void Replay();

  TOrlixCanvas& Canvas;
  std::vector<TSegment> Path;
};
