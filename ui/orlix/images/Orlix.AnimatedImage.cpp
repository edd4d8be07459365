/*
 * Steps the playback cursor of an animation and supplies the pixel routines with which decoders
 * build its frames. A decoder allocates one canvas, blends the rectangle of a frame onto it, hands
 * the whole canvas to AddRawFrame for copying, and then clears or restores the rectangle before
 * the next frame. Canvas routines work out the rows from the buffer length and clip to them. The
 * budget scope and the counter of composed frames belong to the calling thread, so a decode has to
 * stay on the thread that opened its scope.
 */
#include "ui/orlix/images/Orlix.AnimatedImage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/orlix/images/Orlix.FrameBudget.h"

void TOrlixAnimatedImage::AddFrame(TOrlixImageObject* image, int32_t delay) {
  // A stated delay of 0 becomes 20 ms here; without the floor such a frame would be due again at
  // every tick.
  Frames.push_back({image, std::max(delay, kMinDelay)});
}

TOrlixAnimationCursor::TOrlixAnimationCursor(const TOrlixAnimatedImage* image, void* owner, uint64_t now)
    : Image(image), Owner(owner) {
  // Without frames NextFrameTime stays 0, which has no effect because Advance refuses anything
  // below two frames.
  if (Image && Image->FrameCount() > 0) NextFrameTime = now + static_cast<uint64_t>(Image->GetFrame(0).Delay);
}

bool TOrlixAnimationCursor::Advance(uint64_t now) {
  // A single picture never changes and never becomes Finished. One call moves on by one frame at
  // most, however late it comes.
  if (Finished || !Image || Image->FrameCount() < 2 || NextFrameTime > now) return false;
  if (FrameIndex < Image->FrameCount() - 1) {
    ++FrameIndex;
  } else {
    ++LoopsDone;
    // A loop counts once the last frame's time is over. With LoopCount 3 the third such moment
    // sets Finished and leaves FrameIndex on the last frame; with 0 this test never holds and the
    // sequence wraps.
    if (Image->LoopCount > 0 && LoopsDone >= Image->LoopCount) {
      Finished = true;  // the last frame stays
      return false;
    }
    FrameIndex = 0;
  }
  NextFrameTime = now + static_cast<uint64_t>(Image->GetFrame(FrameIndex).Delay);
  return true;
}

void TOrlixAnimationCursor::Pause(uint64_t now) {
  // A second Pause keeps the first time, so the whole pause is made good by one Resume.
  if (PausedAt == 0) PausedAt = now;
}

void TOrlixAnimationCursor::Resume(uint64_t now) {
  if (PausedAt == 0) return;
  // Shifts the due time by the length of the pause: due at 1000, paused at 900 and resumed at 5000
  // gives 5100, so the frame keeps its remaining 100 ms.
  if (PausedAt < now) NextFrameTime += now - PausedAt;
  PausedAt = 0;
}

TOrlixImageObject* TOrlixAnimationCursor::GetCurrentFrame() const {
  if (!Image || FrameIndex < 0 || FrameIndex >= Image->FrameCount()) return nullptr;
  return Image->GetFrame(FrameIndex).Image;
}

bool AllocFrameBuffer(std::vector<uint8_t>& Buffer, int64_t Width, int64_t Height) {
  // Width is limited by itself first, so that the product with any 32-bit Height fits in 64 bits.
  if (Width <= 0 || Height <= 0 || Width > kOrlixMaxCanvasPixels || Width * Height > kOrlixMaxCanvasPixels)
    return false;
  Buffer.assign(static_cast<size_t>(Width * Height * 4), 0);
  if (TOrlixFrameBudgetScope* scope = TOrlixFrameBudgetScope::Current()) scope->NoteCanvas(Width, Height);
  return true;
}

void CopyFrameBuffer(const std::vector<uint8_t>& Source, std::vector<uint8_t>& Dest) { Dest = Source; }

void ClearFrameRect(std::vector<uint8_t>& Buffer, int32_t Width, int32_t Height, int64_t X, int64_t Y, int64_t W,
                    int64_t H) {
  if (Width <= 0 || W <= 0 || H <= 0) return;
  // The rows really present in the buffer limit the rectangle too, in case Height claims more than
  // was allocated.
  const int64_t rows = std::min<int64_t>(Height, static_cast<int64_t>(Buffer.size() / (size_t(Width) * 4)));
  const int64_t x1 = std::min<int64_t>(X + W, Width), y1 = std::min<int64_t>(Y + H, rows);
  const int64_t x0 = std::max<int64_t>(X, 0), y0 = std::max<int64_t>(Y, 0);
  // An empty row range ends the loop by itself, but an empty column range has to be caught before
  // a start position is computed from it.
  if (x0 >= x1) return;
  for (int64_t y = y0; y < y1; ++y) std::fill_n(Buffer.begin() + (y * Width + x0) * 4, (x1 - x0) * 4, uint8_t(0));
}

void RestoreFrameBuffer(std::vector<uint8_t>& Buffer, const std::vector<uint8_t>& Saved) {
  if (!Saved.empty() && Saved.size() == Buffer.size()) Buffer = Saved;
}

namespace {

thread_local uint64_t FramesComposed = 0;

// Whether one animation's limits let a frame of these bytes follow n frames: the first always.
bool WithinRawLimits(uint64_t bytes, uint64_t n) {
  // Dividing the limit avoids an overflowing product. It takes all frames to be of equal size: for
  // 4 MiB each, n = 255 still passes (1 GiB / 256) and n = 256 does not.
  return n == 0 || (n < kOrlixMaxRawFrames && bytes <= kOrlixMaxRawBytes / (n + 1));
}

}  // namespace

uint64_t OrlixFramesComposedOnThisThread() { return FramesComposed; }

bool WantsRawFrame(uint64_t CanvasBytes, const TOrlixRawAnimFrameArray& Frames) {
  const uint64_t n = Frames.size();
  if (!WithinRawLimits(CanvasBytes, n)) return false;
  TOrlixFrameBudgetScope* scope = TOrlixFrameBudgetScope::Current();
  return scope == nullptr || scope->Wants(CanvasBytes, n == 0);
}

bool AddRawFrame(const std::vector<uint8_t>& Canvas, int32_t Delay, TOrlixRawAnimFrameArray& Frames) {
  // Counted ahead of the limits, so that refused frames are included.
  ++FramesComposed;
  const uint64_t n = Frames.size();
  if (!WithinRawLimits(Canvas.size(), n)) return false;
  TOrlixFrameBudgetScope* scope = TOrlixFrameBudgetScope::Current();
  // Asked last, so the scope does not admit a frame that the raw limits would then turn away.
  if (scope != nullptr && !scope->Admit(Canvas, n == 0)) return false;
  Frames.push_back({Canvas, Delay});
  return true;
}

namespace {

// Straight-alpha source over destination of one pixel.
inline void BlendPixel(uint8_t* d, const uint8_t* s) {
  const unsigned sa = s[3];
  if (sa == 255) {
    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    return;
  }
  if (sa == 0) return;
  const unsigned da = d[3];
  // The rounded alpha of the result. A source alpha of 128 over an opaque pixel gives 128 + 127 =
  // 255, so an opaque canvas stays opaque.
  const unsigned outA = sa + (da * (255 - sa) + 127) / 255;
  if (outA == 0) {
    d[0] = d[1] = d[2] = d[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    // Both colours are weighted by their share of alpha and divided by outA, because the result is
    // not premultiplied. Rounding can overshoot: alpha 200 over alpha 2, both colours 255, gives
    // outA 200 and v 256, hence the limit below.
    const unsigned v = (d[c] * da * (255 - sa) / 255 + s[c] * sa + outA / 2) / outA;
    d[c] = static_cast<uint8_t>(std::min(v, 255u));
  }
  d[3] = static_cast<uint8_t>(outA);
}

}  // namespace

void BlendFrameRect(std::vector<uint8_t>& Dest, int32_t DestWidth, const uint8_t* Source, size_t SourceLen, int64_t X,
                    int64_t Y, int32_t SourceWidth, int32_t SourceHeight, bool Blend) {
  if (DestWidth <= 0 || SourceWidth <= 0 || SourceHeight <= 0 || Source == nullptr) return;
  const int64_t destHeight = static_cast<int64_t>(Dest.size() / (size_t(DestWidth) * 4));
  // A source shorter than its stated height contributes its complete rows only.
  const int64_t srcRows = std::min<int64_t>(SourceHeight, static_cast<int64_t>(SourceLen / (size_t(SourceWidth) * 4)));
  if (X <= -int64_t(SourceWidth) || Y <= -int64_t(SourceHeight) || X >= DestWidth || Y >= destHeight) return;
  // The first source column and row that land on the canvas: X = -3 skips three source columns,
  // and X + c0 is then column 0.
  const int64_t c0 = X < 0 ? -X : 0, r0 = Y < 0 ? -Y : 0;
  const int64_t c1 = std::min<int64_t>(SourceWidth, DestWidth - X), r1 = std::min<int64_t>(srcRows, destHeight - Y);
  for (int64_t r = r0; r < r1; ++r) {
    const uint8_t* s = Source + (r * SourceWidth + c0) * 4;
    uint8_t* d = Dest.data() + ((Y + r) * DestWidth + X + c0) * 4;
    if (!Blend) {
      if (c1 > c0) std::memcpy(d, s, size_t(c1 - c0) * 4);
      continue;
    }
    for (int64_t c = c0; c < c1; ++c, s += 4, d += 4) BlendPixel(d, s);
  }
}

void FitWithin(int64_t Width, int64_t Height, int64_t MaxWidth, int64_t MaxHeight, int32_t& OutWidth,
               int32_t& OutHeight) {
  // Sizes below 1 count as 1, which also keeps the divisions below from dividing by zero.
  Width = std::max<int64_t>(Width, 1), Height = std::max<int64_t>(Height, 1);
  MaxWidth = std::max<int64_t>(MaxWidth, 1), MaxHeight = std::max<int64_t>(MaxHeight, 1);
  if (Width <= MaxWidth && Height <= MaxHeight) {
    OutWidth = int32_t(std::min<int64_t>(Width, INT32_MAX)), OutHeight = int32_t(std::min<int64_t>(Height, INT32_MAX));
    return;
  }
  // The side that overflows most sets the scale; the other follows, rounded.
  if (Width * MaxHeight >= Height * MaxWidth) {
    OutWidth = int32_t(MaxWidth);
    // 4000 × 3000 into 1000 × 1000 gives 1000 × 750. A 5000 × 1 strip into 100 × 100 would round
    // to height 0, which the lower bound raises to 1.
    OutHeight = int32_t(std::clamp<int64_t>((Height * MaxWidth + Width / 2) / Width, 1, MaxHeight));
  } else {
    OutHeight = int32_t(MaxHeight);
    OutWidth = int32_t(std::clamp<int64_t>((Width * MaxHeight + Height / 2) / Height, 1, MaxWidth));
  }
}

bool ReduceFrameBuffer(const std::vector<uint8_t>& Source, int32_t Width, int32_t Height, int32_t OutWidth,
                       int32_t OutHeight, std::vector<uint8_t>& Dest) {
  // Dest must be a different vector from Source, which is still to be read.
  Dest.clear();
  if (Width <= 0 || Height <= 0 || OutWidth <= 0 || OutHeight <= 0 || OutWidth > Width || OutHeight > Height ||
      uint64_t(Width) * uint64_t(Height) * 4 != Source.size())
    return false;
  Dest.assign(size_t(OutWidth) * size_t(OutHeight) * 4, 0);
  // Sums of one output row: alpha, then each colour times its alpha, and the pixels counted.
  std::vector<uint64_t> sums(size_t(OutWidth) * 4);
  std::vector<uint32_t> firstColumn(size_t(OutWidth) + 1);
  // Borders of the source columns for each output column: Width 5 to OutWidth 2 gives 0, 2, 5, so
  // the outputs cover two and three columns. As OutWidth is not above Width, no output column is
  // left without a source.
  for (int32_t ox = 0; ox <= OutWidth; ++ox) firstColumn[size_t(ox)] = uint32_t(int64_t(ox) * Width / OutWidth);
  int32_t y = 0;
  for (int32_t oy = 0; oy < OutHeight; ++oy) {
    const int32_t yEnd = int32_t(int64_t(oy + 1) * Height / OutHeight);
    std::fill(sums.begin(), sums.end(), 0);
    const uint64_t rows = uint64_t(yEnd - y);
    for (; y < yEnd; ++y) {
      const uint8_t* row = Source.data() + size_t(y) * size_t(Width) * 4;
      for (int32_t ox = 0; ox < OutWidth; ++ox) {
        uint64_t* sum = &sums[size_t(ox) * 4];
        for (uint32_t x = firstColumn[size_t(ox)]; x < firstColumn[size_t(ox) + 1]; ++x) {
          const uint8_t* p = row + size_t(x) * 4;
          sum[3] += p[3];
          for (int c = 0; c < 3; ++c) sum[c] += uint64_t(p[c]) * p[3];
        }
      }
    }
    uint8_t* out = Dest.data() + size_t(oy) * size_t(OutWidth) * 4;
    for (int32_t ox = 0; ox < OutWidth; ++ox, out += 4) {
      const uint64_t* sum = &sums[size_t(ox) * 4];
      const uint64_t count = rows * (firstColumn[size_t(ox) + 1] - firstColumn[size_t(ox)]);
      // Also avoids dividing by a zero alpha sum; Dest was zero-filled already.
      if (sum[3] == 0) continue;  // transparent black
      out[3] = uint8_t((sum[3] + count / 2) / count);
      // Divided by the alpha sum and not by the count: one opaque pixel of value 255 beside a
      // transparent one gives alpha 128 but keeps colour 255, so transparent pixels do not darken
      // edges.
      for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::min<uint64_t>((sum[c] + sum[3] / 2) / sum[3], 255));
    }
  }
  return true;
}
