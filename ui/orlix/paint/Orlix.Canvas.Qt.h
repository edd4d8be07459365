// The one concrete canvas, on Qt: QPainter draws on the window's paint device or on QImages
// (Format_ARGB32_Premultiplied, B,G,R,A in memory), QFont and QFontMetricsF make and measure
// text, QImageReader decodes still images.
//
// How the drawing model maps onto Qt (decided once, here):
// - Render targets: the canvas is given its paint device (a widget during its paint event, or a
//   QImage) with SetTarget, and BeginPaint binds a QPainter to it; BeginOffscreen and
//   BeginBitmapRender paint into QImages of their own. The abstract canvas knows no device.
// - The canvas keeps its own user-to-device transform and sets it on whichever painter is current.
// - The layer stack: an axis-aligned clip is a clip rectangle on the current painter (saved and
//   restored with it); every other clip, opacity and mask is an offscreen QImage group drawn
//   until its pop, then cut by an antialiased mask of its geometry (CompositionMode_DestinationIn),
//   masked by the mask image's red channel, and composited back with its opacity. A group only
//   covers what of its surface can show: the device bounds of its geometry, its mask's box or the
//   bounds it was given, within the bounds of the clip rectangles around it (what a group holds
//   outside them is cut when it is composited), so that its cost follows what it draws, not the
//   size of the target. Every push records one entry, so pops balance.
// - Conic gradients are 360 one-degree wedges drawn without antialiasing inside a clip of the box.
// - Dash patterns are in units of the pen width, like the Qt pen's; zero-length dots use a dash
//   of 1/1000 of the width so round caps make them.
// - Text: a QFont per canvas font (pixel size, weight 1-950, italic, normal stretch); widths from
//   QFontMetricsF::horizontalAdvance (trailing blanks included); ascent, descent, x-height and
//   line gap from QFontMetricsF. Fractional sizes are set in points at 96 dpi, which is the dpi of
//   our QImage targets. Small caps are drawn as runs: characters that upper-casing changes are
//   upper-cased at 80 % of the size. Outlined text is QPainterPath::addText stroked.
// - Web fonts: QFontDatabase::addApplicationFontFromData and removeApplicationFont.
// - Images are QImages in premultiplied BGRA; no per-target bitmap cache is needed.
// - Floating-point exception masking is not needed: Qt leaves the floating-point environment alone.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QTransform>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/paint/Orlix.DeferredPictures.h"

class QPainter;
class QBrush;
class QPen;

// The most pixels an image (decoded, made from pixels, or an offscreen surface) may have.
constexpr int64_t kOrlixMaxImagePixels = 0x4000000;

class TOrlixQtCanvas : public TOrlixCanvas {
 public:
  TOrlixQtCanvas();
  ~TOrlixQtCanvas() override;

  float MeasureText(const std::string& Text, TOrlixFontHandle Font) override;
  // The device the next frames paint on (null: none); it must outlive them.
  void SetTarget(QPaintDevice* Device) { target_ = Device; }
  QPaintDevice* Target() const { return target_; }
  void BeginPaint() override;
  // SetTarget(Device), then BeginPaint().
  void BeginPaint(QPaintDevice* Device);
  void EndPaint() override;
  void SaveState() override;
  void RestoreState() override;
  void PushOpacity(float Opacity) override;
  void PushOpacityWithin(float Opacity, const TOrlixPosition& Bounds) override;
  void PopOpacity() override;
  void PushMask(TOrlixImageHandle Image, float X, float Y, float W, float H) override;
  void PopMask() override;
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
  // The pictures drawn from copies decoded at the size drawn, and where those copies are decoded.
  TOrlixDeferredPictures& DeferredPictures() { return deferred_; }
  void FreeImage(TOrlixImageHandle Image) override;
  void GetImageSize(TOrlixImageHandle Image, float& W, float& H) override;
  bool GetImageFrameInfo(TOrlixImageHandle Image, float& Ratio) override;
  void DrawImage(TOrlixImageHandle Image, float X, float Y, float W, float H) override;
  void DrawImageTiled(TOrlixImageHandle Image, float X, float Y, float TileW, float TileH, float ClipX, float ClipY,
                      float ClipW, float ClipH) override;
  TOrlixImageHandle LoadImageFromStream(std::istream* Stream) override;
  TOrlixImageHandle LoadSvgImage(const void* Data, int Len) override;
  TOrlixImageHandle AdoptSvgPicture(std::unique_ptr<TOrlixSvgCanvasRenderer> Picture, float W, float H) override;
  bool BeginOffscreen(int W, int H) override;
  TOrlixImageHandle EndOffscreen() override;
  void GetTransformScale(float& SX, float& SY) override;
  void BeginBitmapRender(int W, int H, const TOrlixWebColor& Background) override;
  void EndBitmapRender() override;
  void SaveToPngStream(std::ostream& Stream) override;
  void SaveToBmpStream(std::ostream& Stream) override;
  void FillEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color) override;
  void StrokeEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) override;
  void StrokeRect(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) override;
  void DrawLine(float X1, float Y1, float X2, float Y2, const TOrlixWebColor& Color, float Width,
                uint8_t Style) override;
  void DrawPolyline(const std::vector<float>& Points, const TOrlixWebColor& Color, float Width) override;
  void BeginPath() override;
  void MoveTo(float X, float Y) override;
  void LineTo(float X, float Y) override;
  void CurveTo(float X1, float Y1, float X2, float Y2, float X3, float Y3) override;
  void ClosePath() override;
  void FillPath(const TOrlixWebColor& Color, uint8_t FillRule) override;
  void StrokePath(const TOrlixWebColor& Color, float Width) override;
  void FillStrokePath(const TOrlixWebColor& Fill, const TOrlixWebColor& Stroke, float Width, uint8_t FillRule) override;
  void ClearPath() override;
  void ClipPath(uint8_t FillRule) override;
  void FillPathLinearGradient(const TOrlixLinearGradientLayer* Gradient, uint8_t FillRule) override;
  void FillPathRadialGradient(const TOrlixRadialGradientLayer* Gradient, uint8_t FillRule) override;
  void StrokePathLinearGradient(const TOrlixLinearGradientLayer* Gradient, float Width) override;
  void StrokePathRadialGradient(const TOrlixRadialGradientLayer* Gradient, float Width) override;
  void Transform(float A, float B, float C, float D, float E, float F) override;
  void SetSize(int W, int H, float DpiScale) override;

  // Encoder of a premultiplied BGRA buffer as PNG (RGBA, 16 bits per sample, colours
  // un-premultiplied). Nothing is written for an empty size or no pixels.
  static void WritePngStream(std::ostream& Stream, const uint8_t* Pixels, int W, int H, int Stride);

  // Rectangle with edges rounded to device pixels (halves to even) at the canvas scale.
  QRectF SnapRect(float X, float Y, float W, float H) const;
  QRectF SnapImageRect(float X, float Y, float W, float H) const;
  // The rounded-rectangle figure of eight radii; a corner is rounded only when both radii are above 0.
  static void AddRoundedRectFigure(QPainterPath& Path, const TOrlixCornerRadii& Radii, float X, float Y, float W,
                                   float H);
  // The pixels of the bitmap render, or a null image outside one (for tests and tools).
  const QImage* RenderImage() const { return renderImage_.get(); }
  // Ends the bitmap render and hands over its pixels (a null image outside one). No painter holds
  // them any more, so copies of the image (a writer's) share them instead of copying them whole.
  QImage TakeRenderImage();
  // The pixels of an image handle (premultiplied BGRA), null for none or an SVG image.
  static const QImage* ImagePixels(TOrlixImageHandle Image);
  int LayerCount() const { return layerCount_; }
  // The pixels of the group surfaces opened since the frame began (their images' sizes).
  int64_t GroupPixels() const { return groupPixels_; }
  int SaveCount() const { return saveCount_; }
  QTransform CurrentTransform() const { return transform_; }
  // Start runs once, just before the canvas first makes or loads a font: a program that draws
  // without a toolkit application (shapes, gradients and images need none) starts one only then.
  void StartFontsWith(std::function<void()> Start) { startFonts_ = std::move(Start); }

 protected:
  void DoDeleteFont(TOrlixFontHandle Font) override;

 private:
  struct TSurface;
  struct TLayerEntry;
  struct TOffscreenState;

  bool HasTarget() const { return !surfaces_.empty(); }
  QPainter* P() const;
  void ApplyTransform();
  bool CanPushLayer() const;
  void PushLayerKind(uint8_t Kind);
  // Area: the user-space rectangle the group draws in, null when it may draw anywhere.
  bool PushLayer(const QPainterPath* Geometry, float Opacity, const QRectF* Area = nullptr);
  // The pixels of the frame's target that a user-space rectangle touches, within Limit.
  QRect TouchedPixels(const QRectF& Rect, const QRect& Limit) const;
  bool PushGeometryClip(const QPainterPath& Geometry);
  void PopLayerEntry();
  void PopLayersToFloor();
  // Draws the layer onto the surface below; answers the rectangle of the layer's painted pixels.
  QRect CompositeLayer(TSurface& Layer, const TLayerEntry& Entry);
  QImage TakeSurfaceImage(int W, int H, qreal Dpr);
  void KeepSpareImage(QImage&& Image, const QRect& Painted);
  void FinishBitmapRender();

  QPen PathPen(const QBrush& Brush, float Width) const;
  bool EnsureFigure();
  void StartFigure(QPointF Start);
  void NoteFigurePoint(double X, double Y);
  void KeepFigureOpen();
  void FinishPath();
  template <class TLayer>
  void FillPathWithGradient(const TLayer* Gradient, uint8_t FillRule);
  template <class TLayer>
  void StrokePathWithGradient(const TLayer* Gradient, float Width);
  void FillGradientBox(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii, const QBrush& Brush);

  QPainterPath BorderRing(const TOrlixBoxBorders& B, float X, float Y, float W, float H, float Outer,
                          float Inner) const;
  void DrawBorderSideLine(const TOrlixBorderSide& Side, QPointF P0, QPointF P1);
  void DrawUniformBorder(const TOrlixBoxBorders& B, const TOrlixBorderSide& Side, float X, float Y, float W, float H);

  void DrawTextRuns(const QString& Text, const struct TOrlixQtFont& Font, QPointF Baseline, const QColor& Color);
  void StartFonts();

  TOrlixImageHandle ImageFromReader(class QImageReader& Reader);
  // The pixels to draw an image with into a W × H box: its own, or the copy of a deferred
  // picture's first frame at the box's size in device pixels (Orlix.DeferredPictures.h). Null for
  // none, a copy not decoded yet, or an SVG image.
  QImage PixelsToDraw(TOrlixImageHandle Image, float W, float H);

  QPaintDevice* target_ = nullptr;
  std::vector<std::unique_ptr<TSurface>> surfaces_;
  std::vector<TLayerEntry> layers_;  // stored entries, at most 256
  int layerCount_ = 0;               // may exceed the stored entries
  int layerFloor_ = 0;
  QRect clipBounds_;  // the bounds of the clip rectangles pushed, in pixels of the frame's target
  int64_t groupPixels_ = 0;
  struct TSaved {
    QTransform Transform;
    int LayerCount = 0;
  };
  std::array<TSaved, 64> saved_{};
  int saveCount_ = 0;
  QTransform transform_;
  int width_ = 800;
  int height_ = 600;

  QPainterPath path_;
  bool hasPath_ = false;
  bool sinkOpen_ = false;
  bool figureOpen_ = false;
  QPointF start_;
  bool hasStart_ = false;
  int figureFirst_ = 0;           // the element index of the open figure's move
  bool figureHasLength_ = false;  // a point of the open figure differs from its start
  bool figureDrawn_ = false;      // the open figure has a line or curve (Qt drops a line of no length)

  std::unique_ptr<TOffscreenState> offscreen_;
  std::unique_ptr<QImage> renderImage_;
  std::vector<std::unique_ptr<TSurface>> beforeRender_;
  std::vector<QImage> spareImages_;  // cleared images of composed layers, kept until the frame ends
  bool drawing_ = false;
  int borderPass_ = 0;
  std::vector<TOrlixImageObject*> images_;
  TOrlixDeferredPictures deferred_;
  std::function<void()> startFonts_;
};
