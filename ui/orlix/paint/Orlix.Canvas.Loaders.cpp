/*
 * Decodes image file bytes into premultiplied frames and, for a canvas, builds image handles from
 * them. Each free decoder opens a frame budget scope of its own kind and runs DecodeUnderScope
 * inside it, which decodes, lets the scope settle the result and premultiplies the frames that
 * remain. The canvas methods start from those frames, so the pixels they pass on are already
 * premultiplied.
 */
#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ui/orlix/paint/Orlix.Canvas.h"

void PremultiplyBgra(uint8_t* Pixels, size_t PixelCount) {
  for (size_t i = 0; i < PixelCount; ++i, Pixels += 4) {
    const unsigned a = Pixels[3];
    if (a == 255) continue;
    // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives 25727 / 255 = 100. The
    // result never exceeds a.
    for (int c = 0; c < 3; ++c) Pixels[c] = a == 0 ? 0 : static_cast<uint8_t>((Pixels[c] * a + 127) / 255);
  }
}

namespace {

bool DecodeUnderScope(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Raw, TOrlixFrameBudgetScope& Scope) {
  bool animated = false;
  if (!DecodeImageFile(Data, Size, Raw, animated)) Raw.Clear();
  // Finish runs even after a failed decode, on a cleared Raw, and alone decides the return value;
  // true does not promise a frame.
  if (!Scope.Finish(Raw)) {
    Raw.Clear();
    return false;
  }
  for (TOrlixRawAnimFrame& frame : Raw.Frames) PremultiplyBgra(frame.Pixels.data(), frame.Pixels.size() / 4);
  return true;
}

}  // namespace

bool DecodeImagePremultiplied(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Raw,
                              std::shared_ptr<TOrlixFrameBudget> Budget) {
  TOrlixFrameBudgetScope scope(std::move(Budget));
  return DecodeUnderScope(Data, Size, Raw, scope);
}

bool DecodeFirstFrameToFit(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height, TOrlixRawAnimation& Raw,
                           TOrlixFrameBudget* Budget) {
  if (Width <= 0 || Height <= 0) return false;
  // Declared before the scope, so the lock is released only after the scope is destroyed.
  std::unique_lock<std::mutex> decoding;
  if (Budget != nullptr) decoding = Budget->HoldDecoding();
  TOrlixFrameBudgetScope scope(nullptr, Width, Height);
  return DecodeUnderScope(Data, Size, Raw, scope) && !Raw.Frames.empty();
}

bool DecodeFirstFrame(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Raw) {
  TOrlixFrameBudgetScope scope(TOrlixFrameBudgetScope::TFirstFrameOnly{});
  return DecodeUnderScope(Data, Size, Raw, scope) && !Raw.Frames.empty();
}

TOrlixAnimatedImage* TOrlixCanvas::LoadAnimatedImage(const uint8_t* Data, size_t Size) {
  TOrlixRawAnimation raw;
  return DecodeImagePremultiplied(Data, Size, raw) ? MakeAnimatedImage(raw) : nullptr;
}

// Uses Raw up: its charge moves to the animation and each frame's pixels are dropped once handed
// over, even if a later frame fails.
TOrlixAnimatedImage* TOrlixCanvas::MakeAnimatedImage(TOrlixRawAnimation& Raw) {
  if (Raw.Frames.empty()) return nullptr;
  auto anim = std::make_unique<TOrlixAnimatedImage>();
  anim->HoldCharge(std::move(Raw.Charge));
  // A positive FullWidth marks a reduced copy, which reports the full picture's size.
  anim->Width = Raw.FullWidth > 0 ? Raw.FullWidth : Raw.Width;
  anim->Height = Raw.FullWidth > 0 ? Raw.FullHeight : Raw.Height;
  anim->LoopCount = Raw.LoopCount;
  for (TOrlixRawAnimFrame& frame : Raw.Frames) {
    TOrlixImageHandle image = Raw.FullWidth > 0
                                  ? CreateReducedImage(Raw.Width, Raw.Height, frame.Pixels.data(), Raw.Width * 4,
                                                       Raw.FullWidth, Raw.FullHeight)
                                  : CreateImageFromPixels(Raw.Width, Raw.Height, frame.Pixels.data(), Raw.Width * 4);
    std::vector<uint8_t>().swap(frame.Pixels);  // released as soon as its image exists
    if (image == nullptr) {
      // The handles made so far are freed here through the canvas before the half-built animation
      // goes.
      for (int32_t i = 0; i < anim->FrameCount(); ++i) FreeImage(anim->GetFrame(i).Image);
      anim->ClearFrames();
      return nullptr;
    }
    anim->AddFrame(image, frame.Delay);
  }
  return anim.release();
}

TOrlixImageHandle TOrlixCanvas::LoadFirstFrame(const uint8_t* Data, size_t Size) {
  TOrlixRawAnimation raw;
  if (!DecodeFirstFrame(Data, Size, raw)) return nullptr;
  TOrlixRawAnimFrame& frame = raw.Frames[0];
  return CreateImageFromPixels(raw.Width, raw.Height, frame.Pixels.data(), raw.Width * 4);
}
