/*
 * Supplies the toolkit-independent half of the canvas: a text width cache, a BMP encoder, image
 * tiling, gradient fills of paths, and neutral defaults for operations a concrete canvas may leave
 * out. The shared algorithms are built from virtual calls, so a derived class changes their result
 * by overriding primitives such as DrawImage, ClipPath or BeginOffscreen. A default that returns
 * false or null tells the caller to take another route, as tiling does when no offscreen surface
 * can be opened. Line style, dashes and scale are only stored here.
 */
#include "ui/orlix/paint/Orlix.Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>

#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

TOrlixCanvas::TOrlixCanvas() = default;

TOrlixCanvas::~TOrlixCanvas() { ClearTextCache(); }

// The cache is keyed by font handle, then by text, so MeasureText runs only on a miss. If it
// throws, no width is stored and the next call measures again.
float TOrlixCanvas::TextWidth(const std::string& Text, TOrlixFontHandle Font) {
  auto& inner = textCache_[Font];
  auto it = inner.find(Text);
  if (it != inner.end()) return it->second;
  const float width = MeasureText(Text, Font);
  inner.emplace(Text, width);
  return width;
}

void TOrlixCanvas::DeleteFont(TOrlixFontHandle Font) {
  // The widths must go together with the font: a font created later may get the same address, and
  // would then be answered with the old font's widths.
  textCache_.erase(Font);
  DoDeleteFont(Font);
}

void TOrlixCanvas::ClearTextCache() { textCache_.clear(); }

void TOrlixCanvas::FillRoundRectUniform(float X, float Y, float W, float H, float Radius, const TOrlixWebColor& Color) {
  FillRoundRect(X, Y, W, H, TOrlixCornerRadii::Uniform(Radius), Color);
}

namespace {

// Low byte first whatever the host's byte order, as BMP requires: 0x1234 is appended as 34 12.
void PutU16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& s, uint32_t v) {
  PutU16(s, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(s, static_cast<uint16_t>(v >> 16));
}

}  // namespace

bool TOrlixCanvas::PixelBufferUsable(const uint8_t* Pixels, int W, int H, int Stride) {
  // The row size is computed in 64 bits because W * 4 overflows an int from W = 536870912 on. A
  // negative Stride fails the test too, since W is positive.
  return Pixels != nullptr && W > 0 && H > 0 && int64_t(Stride) >= int64_t(W) * 4;
}

void TOrlixCanvas::WriteBmpStream(std::ostream& Stream, const uint8_t* Pixels, int W, int H, int Stride) {
  if (!PixelBufferUsable(Pixels, W, H, Stride)) return;
  // For 2 x 2 pixels this is 16 bytes, giving a file size of 70 with the 54 header bytes. Rows of
  // 4-byte pixels already meet BMP's 4-byte row alignment, so no padding is added.
  const uint64_t imageSize = uint64_t(W) * uint64_t(H) * 4;
  if (imageSize + 54 > 0xFFFFFFFFu) return;  // beyond what a BMP header can state
  std::string header;
  header += "BM";
  PutU32(header, static_cast<uint32_t>(imageSize + 54));
  PutU16(header, 0);
  PutU16(header, 0);
  PutU32(header, 54);
  PutU32(header, 40);
  PutU32(header, static_cast<uint32_t>(W));
  PutU32(header, static_cast<uint32_t>(H));  // positive: rows bottom-up
  PutU16(header, 1);
  PutU16(header, 32);
  PutU32(header, 0);
  PutU32(header, static_cast<uint32_t>(imageSize));
  // Resolution and palette fields stay zero; these 16 bytes bring the header to the 54 stated
  // above as the pixel offset.
  for (int i = 0; i < 4; ++i) PutU32(header, 0);
  Stream.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (int row = H - 1; row >= 0; --row) {
    // Only the W * 4 pixel bytes are written, so extra bytes at the end of a wider Stride never
    // reach the file.
    Stream.write(reinterpret_cast<const char*>(Pixels + int64_t(row) * Stride), int64_t(W) * 4);
  }
}

void TOrlixCanvas::PushOpacity(float) {}
void TOrlixCanvas::PushOpacityWithin(float Opacity, const TOrlixPosition&) { PushOpacity(Opacity); }
void TOrlixCanvas::PopOpacity() {}
void TOrlixCanvas::PushMask(TOrlixImageHandle, float, float, float, float) {}
void TOrlixCanvas::PopMask() {}
bool TOrlixCanvas::PushBlendMode(uint8_t) { return false; }
void TOrlixCanvas::PopBlendMode() {}

void TOrlixCanvas::SetLineStyle(uint8_t Cap, uint8_t Join) {
  lineCap_ = Cap;
  lineJoin_ = Join;
}

void TOrlixCanvas::SetDash(const std::vector<float>& Dashes, float Offset) {
  dashes_ = Dashes;
  dashOffset_ = Offset;
}

void TOrlixCanvas::ClearDash() {
  dashes_.clear();
  dashOffset_ = 0;
}

bool TOrlixCanvas::LoadFontFromMemory(const void*, uint32_t, uintptr_t& Handle) {
  Handle = 0;
  return false;
}

void TOrlixCanvas::UnloadFont(uintptr_t) {}

void TOrlixCanvas::DrawTextAtBaseline(const std::string& Text, TOrlixFontHandle Font, const TOrlixFontMetrics& Metrics,
                                      const TOrlixWebColor& Color, float X, float Y) {
  // DrawText wants the top of the line box, so the baseline moves up by the ascent: Y = 100 with
  // an ascent of 12 gives 88. The huge width keeps the layout box from limiting the line.
  DrawText(Text, Font, Color, X, Y - Metrics.Ascent, 1000000, Metrics.Height);
}

void TOrlixCanvas::StrokeText(const std::string&, TOrlixFontHandle, const TOrlixFontMetrics&, const TOrlixWebColor&,
                              float, float, float) {}

bool TOrlixCanvas::GetImageFrameInfo(TOrlixImageHandle, float& Ratio) {
  Ratio = 0;
  return false;
}

// Covers the clip box with tiles in phase with the origin X, Y. Tiles at the edges are drawn whole
// and may overhang the box, since no clip is set here.
void TOrlixCanvas::DrawImageTiled(TOrlixImageHandle Image, float X, float Y, float TileW, float TileH, float ClipX,
                                  float ClipY, float ClipW, float ClipH) {
  // The negated comparisons also reject NaN, which would pass a plain "<= 0" test.
  if (Image == nullptr || !(TileW > 0) || !(TileH > 0) || !(ClipW > 0) || !(ClipH > 0)) return;
  double tw = TileW, th = TileH;
  // An upper estimate of the tiles per axis; the 2 allows for partly visible tiles at both ends.
  const double nx = ClipW / tw + 2, ny = ClipH / th + 2;
  if (nx * ny > 4096) {
    // Above 4096 tiles, a block of them is baked once and tiled instead. A 1 x 1 tile over 1000 x
    // 1000 gives nx = 1002 and a block of 256 x 256 tiles, and the nested call then needs only a
    // few draws. Tiles of 256 or more give one per axis; if both axes do, baking gains nothing and
    // is skipped.
    const double bx = std::ceil(std::max(1.0, std::min({nx, 256.0, 256.0 / tw})));
    const double by = std::ceil(std::max(1.0, std::min({ny, 256.0, 256.0 / th})));
    float sx = 1, sy = 1;
    GetTransformScale(sx, sy);
    // The block gets as many pixels as it covers at the current scale, at least one per unit and
    // at most 4096 a side. The Transform below maps tile units to those pixels.
    const double pw = std::ceil(std::min(4096.0, std::max(1.0, bx * tw * std::max(double(sx), 1.0))));
    const double ph = std::ceil(std::min(4096.0, std::max(1.0, by * th * std::max(double(sy), 1.0))));
    if (bx * by > 1 && BeginOffscreen(static_cast<int>(pw), static_cast<int>(ph))) {
      Transform(static_cast<float>(pw / (bx * tw)), 0, 0, static_cast<float>(ph / (by * th)), 0, 0);
      for (int j = 0; j < int(by); ++j) {
        for (int i = 0; i < int(bx); ++i) DrawImage(Image, float(i * tw), float(j * th), TileW, TileH);
      }
      TOrlixImageHandle block = EndOffscreen();
      if (block == nullptr) return;
      DrawImageTiled(block, X, Y, float(bx * tw), float(by * th), ClipX, ClipY, ClipW, ClipH);
      FreeImage(block);
      return;
    }
    // Without a block, an axis with over 1000 tiles has its tiles enlarged so that about 1000
    // remain, which bounds the loop at the cost of the exact pattern.
    if (nx * ny > 1000000) {
      if (nx > 1000) tw = ClipW / 998.0;
      if (ny > 1000) th = ClipH / 998.0;
    }
  }
  // Fraction of a tile by which the clip edge lies past a tile edge. With X = 10, ClipX = 0 and tw
  // = 4, -2.5 leaves -0.5, corrected to 0.5, so drawing starts at -2, which is X minus three
  // tiles.
  double fx = std::fmod((double(ClipX) - X) / tw, 1.0);
  if (fx < 0) fx += 1;
  double fy = std::fmod((double(ClipY) - Y) / th, 1.0);
  if (fy < 0) fy += 1;
  const double startX = ClipX - fx * tw, startY = ClipY - fy * th;
  const int64_t cols = static_cast<int64_t>(std::ceil((double(ClipX) + ClipW - startX) / tw));
  const int64_t rows = static_cast<int64_t>(std::ceil((double(ClipY) + ClipH - startY) / th));
  for (int64_t j = 0; j < rows; ++j) {
    for (int64_t i = 0; i < cols; ++i) {
      DrawImage(Image, float(startX + i * tw), float(startY + j * th), float(tw), float(th));
    }
  }
}

TOrlixImageHandle TOrlixCanvas::LoadImageFromStream(std::istream*) { return nullptr; }
TOrlixImageHandle TOrlixCanvas::LoadSvgImage(const void*, int) { return nullptr; }
TOrlixImageHandle TOrlixCanvas::CreateReducedImage(int W, int H, const uint8_t* Pixels, int Stride, int, int) {
  return CreateImageFromPixels(W, H, Pixels, Stride);
}
TOrlixImageHandle TOrlixCanvas::CreateDeferredImage(std::shared_ptr<const std::string>, int, int,
                                                    std::shared_ptr<TOrlixFrameBudget>) {
  return nullptr;
}
TOrlixImageHandle TOrlixCanvas::AdoptSvgPicture(std::unique_ptr<TOrlixSvgCanvasRenderer>, float, float) {
  return nullptr;
}
bool TOrlixCanvas::BeginOffscreen(int, int) { return false; }
TOrlixImageHandle TOrlixCanvas::EndOffscreen() { return nullptr; }

void TOrlixCanvas::GetTransformScale(float& SX, float& SY) {
  SX = 1;
  SY = 1;
}

void TOrlixCanvas::SaveToPngFile(const std::string& Path) {
  // Opening truncates, so an existing file loses its contents before encoding starts. Binary mode
  // keeps the bytes free of newline translation.
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) throw EOrlixCanvasFileError("Cannot create file \"" + Path + "\"");
  SaveToPngStream(out);
}

void TOrlixCanvas::SaveToBmpFile(const std::string& Path) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) throw EOrlixCanvasFileError("Cannot create file \"" + Path + "\"");
  SaveToBmpStream(out);
}

void TOrlixCanvas::BeginPath() {}
void TOrlixCanvas::MoveTo(float, float) {}
void TOrlixCanvas::LineTo(float, float) {}
void TOrlixCanvas::CurveTo(float, float, float, float, float, float) {}
void TOrlixCanvas::ClosePath() {}
void TOrlixCanvas::FillPath(const TOrlixWebColor&, uint8_t) {}
void TOrlixCanvas::StrokePath(const TOrlixWebColor&, float) {}
void TOrlixCanvas::FillStrokePath(const TOrlixWebColor&, const TOrlixWebColor&, float, uint8_t) {}
// Goes through the virtual BeginPath, so a canvas that overrides only that one also gets a working
// ClearPath.
void TOrlixCanvas::ClearPath() { BeginPath(); }
void TOrlixCanvas::ClipPath(uint8_t) {}

// Paints the gradient over a large rectangle while the path is the clip. The saved state confines
// both the clip and the gradient's transform to this call.
template <class TLayer>
void TOrlixCanvas::FillPathGradientByClip(const TLayer* Gradient, uint8_t FillRule) {
  SaveState();
  ClipPath(FillRule);
  const TOrlixCornerRadii square{};
  auto fill = [&](float x, float y, float w, float h) {
    if constexpr (std::is_same_v<TLayer, TOrlixLinearGradientLayer>) {
      FillLinearGradient(x, y, w, h, square, Gradient);
    } else {
      FillRadialGradient(x, y, w, h, square, Gradient);
    }
  };
  if (Gradient != nullptr && Gradient->HasTransform) {
    const TOrlixAffineMatrix& m = Gradient->Transform;
    // Applied after ClipPath, so that it maps the gradient but not the path. The rectangle is then
    // in the gradient's own space and spans -1 to 2 on both axes.
    Transform(m.A, m.B, m.C, m.D, m.E, m.F);
    fill(-1, -1, 3, 3);
  } else {
    fill(-1000000, -1000000, 2000000, 2000000);
  }
  RestoreState();
}

void TOrlixCanvas::FillPathLinearGradient(const TOrlixLinearGradientLayer* Gradient, uint8_t FillRule) {
  FillPathGradientByClip(Gradient, FillRule);
}

void TOrlixCanvas::FillPathRadialGradient(const TOrlixRadialGradientLayer* Gradient, uint8_t FillRule) {
  FillPathGradientByClip(Gradient, FillRule);
}

// Nothing is stroked, but the path is still dropped, so its segments do not run into the next one.
void TOrlixCanvas::StrokePathLinearGradient(const TOrlixLinearGradientLayer*, float) { ClearPath(); }
void TOrlixCanvas::StrokePathRadialGradient(const TOrlixRadialGradientLayer*, float) { ClearPath(); }
void TOrlixCanvas::Transform(float, float, float, float, float, float) {}
bool TOrlixCanvas::SupportsTransform() { return true; }
void TOrlixCanvas::SetSize(int, int, float) {}
void TOrlixCanvas::SetScale(float Scale) { scale_ = Scale; }
