// The abstract drawing surface of the rendering engine. Every painter of the engine (document,
// render tree, host container, view, SVG) draws, measures text, makes fonts and loads images only
// through it.
//
// Conventions of every operation:
// - Coordinates and sizes are CSS px (float) in the canvas's current user space (after SetScale
//   and any Transform). PtToPx is the one operation that takes points.
// - Colours are TOrlixWebColor with straight alpha; the current-colour flag is ignored.
// - Fonts and images are opaque handles made by the canvas, valid only for it and freed through
//   it (DeleteFont, FreeImage). Every operation accepts a null handle and then does nothing (or
//   answers 0 / null / false).
// - Text is UTF-8.
// - Pixel buffers are 32-bit premultiplied B,G,R,A, rows top to bottom, Stride bytes apart.
// - Nothing raises for a missing target, a null handle or an empty size: the call is skipped.
//   File operations let their file error through.
// - The interface knows no toolkit: a concrete canvas is given its window or image target in its
//   own terms (TOrlixQtCanvas::SetTarget) and encodes its bitmap renders itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/orlix/css/Orlix.Borders.h"
#include "ui/orlix/css/Orlix.FontDescription.h"
#include "ui/orlix/css/Orlix.GradientLayer.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixAnimatedImage;
struct TOrlixRawAnimation;
class TOrlixFrameBudget;
class TOrlixSvgCanvasRenderer;

// What a canvas font or image handle points to; each concrete canvas derives its own records.
struct TOrlixFontObject {
  virtual ~TOrlixFontObject() = default;
};
struct TOrlixImageObject {
  virtual ~TOrlixImageObject() = default;
};
using TOrlixFontHandle = TOrlixFontObject*;
using TOrlixImageHandle = TOrlixImageObject*;

// Line caps and joins in the SVG stroke-linecap / stroke-linejoin order.
enum : uint8_t { lcButt = 0, lcRound = 1, lcSquare = 2 };
enum : uint8_t { ljMiter = 0, ljRound = 1, ljBevel = 2 };
// Fill rules of the path operations: 1 even-odd, any other value non-zero.
enum : uint8_t { frNonZero = 0, frEvenOdd = 1 };

// How long one picture drawn on a canvas may take (see TOrlixCanvas::PictureTimeLimit).
struct TOrlixPictureTimeLimit {
  std::function<uint64_t()> NowMs;  // milliseconds of a monotonic clock; unset, no limit
  uint64_t LimitMs = 0;
};

// Raised when a file the canvas is asked to write or read cannot be opened.
class EOrlixCanvasFileError : public std::exception {
 public:
  explicit EOrlixCanvasFileError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class TOrlixCanvas {
 public:
  TOrlixCanvas();
  virtual ~TOrlixCanvas();
  TOrlixCanvas(const TOrlixCanvas&) = delete;
  TOrlixCanvas& operator=(const TOrlixCanvas&) = delete;

  // Width of Text in Font, measured once per (font, text) for the life of the font.
  float TextWidth(const std::string& Text, TOrlixFontHandle Font);
  // Drops the font's cached widths, then frees it. The only way fonts are freed.
  void DeleteFont(TOrlixFontHandle Font);
  void ClearTextCache();
  void FillRoundRectUniform(float X, float Y, float W, float H, float Radius, const TOrlixWebColor& Color);

  // Encoder of a premultiplied BGRA buffer as BMP (32 bits, bottom-up rows, bytes as stored).
  // Nothing is written for an empty size or no pixels.
  static void WriteBmpStream(std::ostream& Stream, const uint8_t* Pixels, int W, int H, int Stride);

  // Text.
  virtual float MeasureText(const std::string& Text, TOrlixFontHandle Font) = 0;
  // Frames, on the target the concrete canvas was given; without one nothing is drawn.
  virtual void BeginPaint() = 0;
  virtual void EndPaint() = 0;
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  virtual void PushOpacity(float Opacity);
  // PushOpacity for a group that draws nothing outside Bounds (in user space), so that a canvas
  // may keep only that part of it; PopOpacity ends it. The base pushes the whole group.
  virtual void PushOpacityWithin(float Opacity, const TOrlixPosition& Bounds);
  virtual void PopOpacity();
  // Masks what follows by the image's red channel stretched to the box.
  virtual void PushMask(TOrlixImageHandle Image, float X, float Y, float W, float H);
  virtual void PopMask();
  // False: blending is not supported and the caller must not call PopBlendMode.
  virtual bool PushBlendMode(uint8_t Mode);
  virtual void PopBlendMode();
  virtual void SetLineStyle(uint8_t Cap, uint8_t Join);
  virtual void SetDash(const std::vector<float>& Dashes, float Offset);
  virtual void ClearDash();
  // Boxes.
  virtual void ClipRect(const TOrlixPosition& Rect, const TOrlixCornerRadii& Radii) = 0;
  virtual void FillRect(float X, float Y, float W, float H, const TOrlixWebColor& Color) = 0;
  virtual void FillRoundRect(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                             const TOrlixWebColor& Color) = 0;
  virtual void FillLinearGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                  const TOrlixLinearGradientLayer* Gradient) = 0;
  virtual void FillRadialGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                  const TOrlixRadialGradientLayer* Gradient) = 0;
  virtual void FillConicGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                 const TOrlixConicGradientLayer* Gradient) = 0;
  // Root is passed on by the container and not used by the canvas.
  virtual void DrawBorders(const TOrlixBoxBorders& Borders, const TOrlixPosition& Rect, bool Root) = 0;
  // Fonts and text.
  virtual TOrlixFontHandle CreateFont(const TOrlixFontDescription& Desc, TOrlixFontMetrics& Metrics) = 0;
  virtual bool LoadFontFromMemory(const void* Data, uint32_t Size, uintptr_t& Handle);
  virtual void UnloadFont(uintptr_t Handle);
  // One line with its line box's top-left corner at X, Y; W, H bound the layout box.
  virtual void DrawText(const std::string& Text, TOrlixFontHandle Font, const TOrlixWebColor& Color, float X, float Y,
                        float W, float H) = 0;
  // Y is the baseline.
  virtual void DrawTextAtBaseline(const std::string& Text, TOrlixFontHandle Font, const TOrlixFontMetrics& Metrics,
                                  const TOrlixWebColor& Color, float X, float Y);
  virtual void StrokeText(const std::string& Text, TOrlixFontHandle Font, const TOrlixFontMetrics& Metrics,
                          const TOrlixWebColor& Color, float Width, float X, float Y);
  virtual float PtToPx(float Pt) = 0;
  // Images.
  virtual TOrlixImageHandle LoadImage(const std::string& Path) = 0;
  // Copies the buffer; the caller keeps its own.
  virtual TOrlixImageHandle CreateImageFromPixels(int W, int H, const uint8_t* Pixels, int Stride) = 0;
  // A picture of FullW × FullH held as a reduced copy of W × H pixels: it reports the full size and
  // is drawn stretched to it. The base keeps the copy as an image of its own size.
  virtual TOrlixImageHandle CreateReducedImage(int W, int H, const uint8_t* Pixels, int Stride, int FullW, int FullH);
  // A picture of W × H that keeps no pixels: the bytes of its file (a kind DecodeImageFile reads),
  // whose first frame is decoded at the size drawn when it is drawn, under the page's budget's one
  // decode at a time. Null from a canvas that cannot (the base).
  virtual TOrlixImageHandle CreateDeferredImage(std::shared_ptr<const std::string> Bytes, int W, int H,
                                                std::shared_ptr<TOrlixFrameBudget> Budget);
  virtual void FreeImage(TOrlixImageHandle Image) = 0;
  virtual void GetImageSize(TOrlixImageHandle Image, float& W, float& H) = 0;
  // True for an SVG image without its own size; Ratio is then its view-box width / height.
  virtual bool GetImageFrameInfo(TOrlixImageHandle Image, float& Ratio);
  virtual void DrawImage(TOrlixImageHandle Image, float X, float Y, float W, float H) = 0;
  // The base tiles one by one with DrawImage, baking many tiles into an offscreen block first.
  virtual void DrawImageTiled(TOrlixImageHandle Image, float X, float Y, float TileW, float TileH, float ClipX,
                              float ClipY, float ClipW, float ClipH);
  // Decodes a still image from the stream's whole contents.
  virtual TOrlixImageHandle LoadImageFromStream(std::istream* Stream);
  virtual TOrlixImageHandle LoadSvgImage(const void* Data, int Len);
  // A GIF, APNG or WebP file's bytes (the kinds the engine decodes itself, Orlix.Canvas.Loaders.h)
  // to an animation of premultiplied images, one frame for a still file; null for another kind or
  // damaged data. The caller owns it and frees its frames with FreeImage.
  TOrlixAnimatedImage* LoadAnimatedImage(const uint8_t* Data, size_t Size);
  // The same kept as one still image: the first frame; the others are freed.
  TOrlixImageHandle LoadFirstFrame(const uint8_t* Data, size_t Size);
  // A picture loaded already (its LoadFromText needs no canvas, so it may have run on another
  // thread), with the intrinsic size it gave, as an image of this canvas, which takes it over;
  // null when the canvas draws no pictures.
  virtual TOrlixImageHandle AdoptSvgPicture(std::unique_ptr<TOrlixSvgCanvasRenderer> Picture, float W, float H);
  // Canvas images of premultiplied raw frames (DecodeImagePremultiplied), each frame's pixels
  // released as soon as its image exists; null when an image cannot be made.
  TOrlixAnimatedImage* MakeAnimatedImage(TOrlixRawAnimation& Raw);
  // Offscreen surfaces and bitmap renders.
  virtual bool BeginOffscreen(int W, int H);
  virtual TOrlixImageHandle EndOffscreen();
  virtual void GetTransformScale(float& SX, float& SY);
  virtual void BeginBitmapRender(int W, int H, const TOrlixWebColor& Background) = 0;
  virtual void EndBitmapRender() = 0;
  virtual void SaveToPngStream(std::ostream& Stream) = 0;
  virtual void SaveToPngFile(const std::string& Path);
  virtual void SaveToBmpStream(std::ostream& Stream) = 0;
  virtual void SaveToBmpFile(const std::string& Path);
  // Shapes.
  virtual void FillEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color) = 0;
  virtual void StrokeEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) = 0;
  virtual void StrokeRect(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) = 0;
  // Style is a border-style index: 2 dotted, 3 dashed, any other solid.
  virtual void DrawLine(float X1, float Y1, float X2, float Y2, const TOrlixWebColor& Color, float Width,
                        uint8_t Style) = 0;
  // X, Y pairs; a last unpaired value is ignored.
  virtual void DrawPolyline(const std::vector<float>& Points, const TOrlixWebColor& Color, float Width) = 0;
  // Paths: BeginPath (or a first MoveTo), segments, then one consuming operation.
  virtual void BeginPath();
  virtual void MoveTo(float X, float Y);
  virtual void LineTo(float X, float Y);
  virtual void CurveTo(float X1, float Y1, float X2, float Y2, float X3, float Y3);
  virtual void ClosePath();
  virtual void FillPath(const TOrlixWebColor& Color, uint8_t FillRule);
  virtual void StrokePath(const TOrlixWebColor& Color, float Width);
  virtual void FillStrokePath(const TOrlixWebColor& Fill, const TOrlixWebColor& Stroke, float Width, uint8_t FillRule);
  virtual void ClearPath();
  virtual void ClipPath(uint8_t FillRule);
  virtual void FillPathLinearGradient(const TOrlixLinearGradientLayer* Gradient, uint8_t FillRule);
  virtual void FillPathRadialGradient(const TOrlixRadialGradientLayer* Gradient, uint8_t FillRule);
  virtual void StrokePathLinearGradient(const TOrlixLinearGradientLayer* Gradient, float Width);
  virtual void StrokePathRadialGradient(const TOrlixRadialGradientLayer* Gradient, float Width);
  // Pre-multiplies the current transform: x' = A·x + C·y + E, y' = B·x + D·y + F, then the old one.
  virtual void Transform(float A, float B, float C, float D, float E, float F);
  virtual bool SupportsTransform();
  // Size of the window target in pixels; DpiScale is not used (the scale comes through SetScale).
  virtual void SetSize(int W, int H, float DpiScale);
  // Device pixels per px; takes effect at the next BeginPaint.
  virtual void SetScale(float Scale);

  float Scale() const { return scale_; }
  // The SVG pictures being drawn on this canvas, outermost first. A picture draws others through
  // its images, masks and patterns; each nested one goes on from the one that draws it (see
  // TOrlixSvgCanvasRenderer::Draw).
  std::vector<TOrlixSvgCanvasRenderer*>& PictureChain() { return pictureChain_; }
  // How long the outermost SVG picture drawn on this canvas, the pictures inside it included, may
  // take: the elements left when the time is up are not drawn, so that a picture of very many
  // shapes cannot hold up the window that paints it. Unset, pictures are drawn whole.
  TOrlixPictureTimeLimit PictureTimeLimit;

 protected:
  virtual void DoDeleteFont(TOrlixFontHandle Font) = 0;
  // True for pixels to encode: a buffer, a non-empty size and rows of at least W·4 bytes.
  static bool PixelBufferUsable(const uint8_t* Pixels, int W, int H, int Stride);

  uint8_t lineCap_ = lcButt;
  uint8_t lineJoin_ = ljMiter;
  std::vector<float> dashes_;
  float dashOffset_ = 0;

 private:
  template <class TLayer>
  void FillPathGradientByClip(const TLayer* Gradient, uint8_t FillRule);

  std::unordered_map<TOrlixFontHandle, std::unordered_map<std::string, float>> textCache_;
  std::vector<TOrlixSvgCanvasRenderer*> pictureChain_;
  float scale_ = 1.0f;
};
