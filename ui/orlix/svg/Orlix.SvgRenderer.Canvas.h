// The SVG renderer drawing on the engine's canvas. It records the current path so that a shape can
// be painted more than once (fill, then a stroke of another kind), turns fills and strokes into
// canvas paints (colours, linear gradients with repeat and reflect emulated by repeated stops,
// radial gradients, patterns tiled from an offscreen tile), keeps a stack of image masks, caches the
// font of the last text state and the images that image elements, masks and patterns refer to
// (long data: URLs under a short hashed key), and fits the picture into a box with Draw.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/orlix/css/Orlix.GradientLayer.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.h"

// Periods of a repeated or reflected linear gradient at most.
constexpr int kSvgMaxSpreadPeriods = 256;
// Pattern content nests at most this deep; an offscreen tile has at most this many pixels a side.
constexpr int kSvgMaxPatternDepth = 3;
constexpr int kSvgMaxPatternTilePixels = 4096;
constexpr int64_t kSvgMaxPatternTiles = 100000;
// Pictures drawn inside pictures (through image elements, masks and patterns), the outermost one
// counted, nest at most this deep; a picture whose text is already being drawn further out draws
// nothing, so a picture that draws itself, directly or through others, stops at once.
constexpr size_t kSvgMaxPictureNesting = 4;

// The stops of a linear gradient with its spread method emulated over an area (x, y, w, h in the
// gradient's coordinates): the line P1-P2 is widened to whole periods covering the area (at most
// 256, centred on it), each period holding the stops once, reversed in odd periods of reflect.
void SpreadSvgLinearStops(TOrlixLinearGradientLayer& Layer, const TOrlixSvgGradient& G, TOrlixPoint P1, TOrlixPoint P2,
                          float X, float Y, float W, float H, float Opacity);
// The cache key of an image reference: the reference itself, or for a data: URL longer than 256
// characters "data:" + length + ":" + FNV-1a and djb2 hashes in hex.
std::string SvgImageCacheKey(const std::string& Href);

class TOrlixSvgCanvasRenderer : public TOrlixSvgRendererBase {
 public:
  explicit TOrlixSvgCanvasRenderer(TOrlixCanvas& Canvas) : Canvas(Canvas) {}
  ~TOrlixSvgCanvasRenderer() override;

  // Draws the loaded picture into the box, scaled uniformly and centred. Inside another picture on
  // the same canvas it goes on from that one's depths (see kSvgMaxPictureNesting).
  void Draw(float X, float Y, float Width, float Height);
  // The cached canvas image of a reference, or null.
  TOrlixImageHandle GetImage(const std::string& Href);

 protected:
  void MoveTo(float X, float Y) override;
  void LineTo(float X, float Y) override;
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) override;
  void ClosePath() override;
  void SaveState() override;
  void RestoreState() override;
  void Transform(const TOrlixAffineMatrix& M) override;
  void DrawPath(const TOrlixSvgState& State) override;
  void PushOpacity(float Opacity) override;
  void PopOpacity() override;
  void ClipPath(bool EvenOdd) override;
  void BeginMask(const std::string& Href, float X, float Y, float W, float H) override;
  void EndMask() override;
  void DrawText(const std::string& Text, const TOrlixSvgState& State, float X, float Y) override;
  float MeasureText(const std::string& Text, const TOrlixSvgState& State) override;
  void DrawImage(const std::string& Href, float X, float Y, float W, float H) override;
  void ReleaseImages() override;
  void Clear() override;
  bool TimeIsUp() override;

 private:
  struct TPathEntry {
    char Op;  // 'M', 'L', 'C', 'Z'
    float Pts[6];
  };
  // True when this picture may be drawn inside the ones the canvas is drawing.
  bool MayNest() const;
  void Grow(float X, float Y);
  void ResetPath();
  void ReplayPath();
  bool TooDeep() const { return saveDepth_ > kCanvasSaveLimit; }
  template <bool Stroke>
  void PaintWithGradient(const TOrlixSvgState& State, uint8_t FillRule);
  void FillWithPattern(const TOrlixSvgState& State, uint8_t FillRule);
  void RenderPatternContent(const TDOMElement* Pattern);
  // A pixel copy of an image drawn at W x H user units in device pixels; null when no offscreen
  // surface is free.
  TOrlixImageHandle RasterCopy(TOrlixImageHandle Image, float W, float H);
  bool EnsureFont(const TOrlixSvgState& State);
  void DrawTextRun(const std::string& Text, const TOrlixSvgState& State, bool FillOn, bool StrokeOn,
                   const TOrlixWebColor& FillColor, const TOrlixWebColor& StrokeColor, float X, float Y);
  TOrlixWebColor FirstStopColor(const std::string& Id);

  // The canvas holds 64 saved states; deeper frames draw nothing rather than lose their state.
  static constexpr int kCanvasSaveLimit = 60;

  TOrlixCanvas& Canvas;
  TOrlixFontHandle Font = nullptr;
  TOrlixFontMetrics FontMetrics{};
  std::string FontFamily;
  float FontSize = 0;
  int32_t FontWeight = 0;
  bool FontItalic = false;
  float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  bool BoundsValid = false;
  std::unordered_map<std::string, TOrlixImageHandle> ImageCache;
  std::vector<uint8_t> MaskStack;
  std::vector<TPathEntry> PathEntries;
  int saveDepth_ = 0;
  // When the drawing under way must end (milliseconds of the canvas's picture clock), if it must.
  bool HasDeadline = false;
  uint64_t Deadline = 0;
};
