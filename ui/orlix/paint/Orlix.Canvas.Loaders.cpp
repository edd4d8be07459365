#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "ui/orlix/images/Orlix.Encoding.h"
#include "ui/orlix/paint/Orlix.Canvas.h"

void PremultiplyBgra(uint8_t* Pixels, size_t PixelCount) {
  for (size_t i = 0; i < PixelCount; ++i, Pixels += 4) {
    const unsigned a = Pixels[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) Pixels[c] = a == 0 ? 0 : static_cast<uint8_t>((Pixels[c] * a + 127) / 255);
  }
}

bool DecodeWebPPremultiplied(const uint8_t* Data, size_t Len, std::vector<uint8_t>& Pixels, int& W, int& H) {
  Pixels.clear();
  W = 0;
  H = 0;
  if (Data == nullptr || Len == 0) return false;
  int32_t w = 0, h = 0;
  if (!WebPDecodeBGRA(Data, static_cast<int64_t>(Len), Pixels, w, h)) {
    Pixels.clear();
    return false;
  }
  PremultiplyBgra(Pixels.data(), Pixels.size() / 4);
  W = w;
  H = h;
  return true;
}

TOrlixImageHandle TOrlixCanvas::LoadWebPFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw EOrlixCanvasFileError("Cannot open file \"" + Path + "\"");
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (data.empty()) return nullptr;
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  if (!DecodeWebPPremultiplied(data.data(), data.size(), pixels, w, h)) return nullptr;
  return CreateImageFromPixels(w, h, pixels.data(), w * 4);
}

bool DecodeAnimationPremultiplied(std::istream& Stream, TOrlixRawAnimation& Raw) {
  try {
    const bool decoded = IsGifStream(Stream)      ? DecodeGif(Stream, Raw)
                         : IsAnimatedPng(Stream)  ? DecodeApng(Stream, Raw)
                         : WebPIsAnimated(Stream) ? WebPDecodeAnimation(Stream, Raw)
                                                  : false;
    if (!decoded || Raw.Frames.empty()) return false;
  } catch (const EOrlixInflateError&) {
    // Damaged compressed data inside an APNG: no animation, as for any other damage, rather than
    // an exception through the page's image loading.
    return false;
  }
  for (TOrlixRawAnimFrame& frame : Raw.Frames) PremultiplyBgra(frame.Pixels.data(), frame.Pixels.size() / 4);
  return true;
}

TOrlixAnimatedImage* TOrlixCanvas::LoadAnimatedImage(std::istream* Stream) {
  if (Stream == nullptr) return nullptr;
  TOrlixRawAnimation raw;
  return DecodeAnimationPremultiplied(*Stream, raw) ? MakeAnimatedImage(raw) : nullptr;
}

TOrlixAnimatedImage* TOrlixCanvas::MakeAnimatedImage(TOrlixRawAnimation& Raw) {
  if (Raw.Frames.empty()) return nullptr;
  auto anim = std::make_unique<TOrlixAnimatedImage>();
  anim->Width = Raw.Width;
  anim->Height = Raw.Height;
  anim->LoopCount = Raw.LoopCount;
  for (TOrlixRawAnimFrame& frame : Raw.Frames) {
    TOrlixImageHandle image = CreateImageFromPixels(Raw.Width, Raw.Height, frame.Pixels.data(), Raw.Width * 4);
    std::vector<uint8_t>().swap(frame.Pixels);  // released as soon as its image exists
    if (image == nullptr) {
      for (int32_t i = 0; i < anim->FrameCount(); ++i) FreeImage(anim->GetFrame(i).Image);
      anim->ClearFrames();
      return nullptr;
    }
    anim->AddFrame(image, frame.Delay);
  }
  return anim.release();
}
