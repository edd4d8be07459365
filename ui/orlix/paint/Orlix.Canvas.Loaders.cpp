#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"

#include <fstream>
#include <iterator>

#include "ui/orlix/paint/Orlix.Canvas.h"

void PremultiplyBgra(uint8_t* Pixels, size_t PixelCount) {
  for (size_t i = 0; i < PixelCount; ++i, Pixels += 4) {
    const unsigned a = Pixels[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) Pixels[c] = a == 0 ? 0 : static_cast<uint8_t>((Pixels[c] * a + 127) / 255);
  }
}

// No decoder for these formats exists yet: nothing is recognised.
bool IsGifStream(std::istream&) { return false; }
bool IsAnimatedPng(std::istream&) { return false; }
bool WebPIsAnimated(std::istream&) { return false; }

bool DecodeWebPPremultiplied(const uint8_t*, size_t, std::vector<uint8_t>& Pixels, int& W, int& H) {
  Pixels.clear();
  W = 0;
  H = 0;
  return false;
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

TOrlixAnimatedImage* TOrlixCanvas::LoadAnimatedImage(std::istream* Stream) {
  if (Stream == nullptr) return nullptr;
  // The animation decoders plug in here, asked in this order; none answers yet.
  if (!IsGifStream(*Stream) && !IsAnimatedPng(*Stream) && !WebPIsAnimated(*Stream)) return nullptr;
  return nullptr;
}
