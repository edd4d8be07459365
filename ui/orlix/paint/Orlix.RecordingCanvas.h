// A canvas that draws nothing and writes down every drawing call as one line of text, so that what
// a page paints, and in which order, can be read and compared: by tests, and by `orlix-tool paint`.
//
// Fonts, text widths and images come from the measuring canvas it is given (which draws nothing
// for it), so a page is laid out exactly as on that canvas; without one, fonts and images are null
// and texts are 0 wide, as a test host with its own metrics wants.
//
// The lines, one per call: numbers as %g, boxes as "X,Y WxH", colours as "#rrggbbaa"; a path is
// gathered from its segments and written once, by the operation that consumes it.
#pragma once

#include <string>
#include <vector>

#include "ui/orlix/paint/Orlix.Canvas.h"

class TOrlixRecordingCanvas : public TOrlixCanvas {
 public:
  explicit TOrlixRecordingCanvas(TOrlixCanvas* measurer = nullptr) : measurer_(measurer) {}

  // The calls so far, one line each; Text has them each ending in a new line.
  const std::vector<std::string>& Lines() const { return lines_; }
  std::string Text() const;
  void Clear() { lines_.clear(); }

  float MeasureText(const std::string& Text, TOrlixFontHandle Font) override;
  void BeginPaint() override {}
  void EndPaint() override {}
  void SaveState() override;
  void RestoreState() override;
  void PushOpacity(float Opacity) override;
  // The group's bounds are written down too: a group too small for what it holds drops pixels.
  void PushOpacityWithin(float Opacity, const TOrlixPosition& Bounds) override;
  void PopOpacity() override;
  void PushMask(TOrlixImageHandle Image, float X, float Y, float W, float H) override;
  void PopMask() override;
  bool PushBlendMode(uint8_t Mode) override;
  void PopBlendMode() override;
  void SetLineStyle(uint8_t Cap, uint8_t Join) override;
  void SetDash(const std::vector<float>& Dashes, float Offset) override;
  void ClearDash() override;
  void ClipRect(const TOrlixPosition& Rect, const TOrlixCornerRadii& Radii) override;
  void FillRect(float X, float Y, float W, float H, const TOrlixWebColor& Color) override;
  void FillRoundRect(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                     const TOrlixWebColor& Color) override;
  void FillLinearGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                          const TOrlixLinearGradientLayer* Gradient) override;
  void FillRadialGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                          const TOrlixRadialGradientLayer* Gradient) override;
  void FillConicGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                         const TOrlixConicGradientLayer* Gradient) override;
  void DrawBorders(const TOrlixBoxBorders& Borders, const TOrlixPosition& Rect, bool Root) override;
  TOrlixFontHandle CreateFont(const TOrlixFontDescription& Desc, TOrlixFontMetrics& Metrics) override;
  bool LoadFontFromMemory(const void* Data, uint32_t Size, uintptr_t& Handle) override;
  void UnloadFont(uintptr_t Handle) override;
  void DrawText(const std::string& Text, TOrlixFontHandle Font, const TOrlixWebColor& Color, float X, float Y, float W,
                float H) override;
  void DrawTextAtBaseline(const std::string& Text, TOrlixFontHandle Font, const TOrlixFontMetrics& Metrics,
                          const TOrlixWebColor& Color, float X, float Y) override;
  void StrokeText(const std::string& Text, TOrlixFontHandle Font, const TOrlixFontMetrics& Metrics,
                  const TOrlixWebColor& Color, float Width, float X, float Y) override;
  float PtToPx(float Pt) override;
  TOrlixImageHandle LoadImage(const std::string& Path) override;
  TOrlixImageHandle CreateImageFromPixels(int W, int H, const uint8_t* Pixels, int Stride) override;
  TOrlixImageHandle CreateReducedImage(int W, int H, const uint8_t* Pixels, int Stride, int FullW, int FullH) override;
  TOrlixImageHandle CreateDeferredImage(std::shared_ptr<const std::string> Bytes, int W, int H,
                                        std::shared_ptr<TOrlixFrameBudget> Budget) override;
  void FreeImage(TOrlixImageHandle Image) override;
  void GetImageSize(TOrlixImageHandle Image, float& W, float& H) override;
  bool GetImageFrameInfo(TOrlixImageHandle Image, float& Ratio) override;
  void DrawImage(TOrlixImageHandle Image, float X, float Y, float W, float H) override;
  void DrawImageTiled(TOrlixImageHandle Image, float X, float Y, float TileW, float TileH, float ClipX, float ClipY,
                      float ClipW, float ClipH) override;
  TOrlixImageHandle LoadImageFromStream(std::istream* Stream) override;
  TOrlixImageHandle LoadSvgImage(const void* Data, int Len) override;
  TOrlixImageHandle AdoptSvgPicture(std::unique_ptr<TOrlixSvgCanvasRenderer> Picture, float W, float H) override;
  void BeginBitmapRender(int, int, const TOrlixWebColor&) override {}
  void EndBitmapRender() override {}
  void SaveToPngStream(std::ostream&) override {}
  void SaveToBmpStream(std::ostream&) override {}
  void FillEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color) override;
  void StrokeEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) override;
  void StrokeRect(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) override;
  void DrawLine(float X1, float Y1, float X2, float Y2, const TOrlixWebColor& Color, float Width,
                uint8_t Style) override;
  void DrawPolyline(const std::vector<float>& Points, const TOrlixWebColor& Color, float Width) override;
  void BeginPath() override { path_.clear(); }
  void MoveTo(float X, float Y) override;
  void LineTo(float X, float Y) override;
  void CurveTo(float X1, float Y1, float X2, float Y2, float X3, float Y3) override;
  void ClosePath() override { path_ += " Z"; }
  void FillPath(const TOrlixWebColor& Color, uint8_t FillRule) override;
  void StrokePath(const TOrlixWebColor& Color, float Width) override;
  void FillStrokePath(const TOrlixWebColor& Fill, const TOrlixWebColor& Stroke, float Width, uint8_t FillRule) override;
  void ClearPath() override { path_.clear(); }
  void ClipPath(uint8_t FillRule) override;
  void FillPathLinearGradient(const TOrlixLinearGradientLayer* Gradient, uint8_t FillRule) override;
  void FillPathRadialGradient(const TOrlixRadialGradientLayer* Gradient, uint8_t FillRule) override;
  void StrokePathLinearGradient(const TOrlixLinearGradientLayer* Gradient, float Width) override;
  void StrokePathRadialGradient(const TOrlixRadialGradientLayer* Gradient, float Width) override;
  void Transform(float A, float B, float C, float D, float E, float F) override;

 protected:
  void DoDeleteFont(TOrlixFontHandle Font) override;

 private:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  // The gathered path for a line, then forgotten.
  std::string TakePath();

  TOrlixCanvas* measurer_;
  std::vector<std::string> lines_;
  std::string path_;
};
