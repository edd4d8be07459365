#include "ui/orlix/images/Orlix.ImageFile.h"

#include <zlib.h>

#include <cstring>

#include "ui/orlix/images/Orlix.Apng.h"
#include "ui/orlix/images/Orlix.Encoding.h"
#include "ui/orlix/images/Orlix.Gif.h"
#include "ui/orlix/images/Orlix.WebP.h"

namespace {

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

bool StillFrame(std::vector<uint8_t>&& pixels, int32_t w, int32_t h, TOrlixRawAnimation& anim) {
  anim.Width = w;
  anim.Height = h;
  anim.LoopCount = 0;
  anim.Frames.push_back({std::move(pixels), 0});
  return true;
}

}  // namespace

TOrlixImageFileKind SniffImageKind(const uint8_t* Data, size_t Size) {
  using K = TOrlixImageFileKind;
  if (Data == nullptr || Size < 3) return K::ikUnknown;
  const auto starts = [&](const char* prefix, size_t at = 0) {
    const size_t n = std::strlen(prefix);
    return Size >= at + n && std::memcmp(Data + at, prefix, n) == 0;
  };
  if (starts("GIF87a") || starts("GIF89a")) return K::ikGif;
  if (starts("\x89PNG\r\n\x1a\n")) return IsAnimatedPng(Data, Size) ? K::ikApng : K::ikPng;
  if (starts("RIFF") && starts("WEBP", 8)) {
    const bool animated = starts("VP8X", 12) && Size >= 21 && (Data[20] & 2);
    return animated ? K::ikWebPAnimated : K::ikWebP;
  }
  if (Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF) return K::ikJpeg;
  if (starts("BM")) return K::ikBmp;
  if (starts("<svg") || starts("<?xm") || starts("\xEF\xBB\xBF<")) return K::ikSvg;
  return K::ikUnknown;
}

bool IsOwnImageKind(TOrlixImageFileKind Kind) {
  return Kind == TOrlixImageFileKind::ikGif || Kind == TOrlixImageFileKind::ikApng ||
         Kind == TOrlixImageFileKind::ikWebP || Kind == TOrlixImageFileKind::ikWebPAnimated;
}

bool DecodeImageFile(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim, bool& Animated) {
  Anim.Clear();
  Animated = true;
  try {
    switch (SniffImageKind(Data, Size)) {
      case TOrlixImageFileKind::ikGif:
        return DecodeGif(Data, Size, Anim);
      case TOrlixImageFileKind::ikApng:
        return DecodeApng(Data, Size, Anim);
      case TOrlixImageFileKind::ikWebPAnimated:
        if (DecodeWebPAnimation(Data, Size, Anim)) return true;
        [[fallthrough]];  // flagged animated but without frames: its still image, if it has one
      case TOrlixImageFileKind::ikWebP: {
        Animated = false;
        int32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        return DecodeWebP(Data, int64_t(Size), pixels, w, h) && StillFrame(std::move(pixels), w, h, Anim);
      }
      default:
        return false;
    }
  } catch (const EOrlixInflateError&) {
    Anim.Clear();
    return false;
  }
}

bool EncodePngRgba(const uint8_t* Bgra, int32_t Width, int32_t Height, std::vector<uint8_t>& Png) {
  Png.clear();
  if (Bgra == nullptr || Width <= 0 || Height <= 0 || int64_t(Width) * Height > kOrlixMaxCanvasPixels) return false;
  std::vector<uint8_t> raw;
  raw.reserve((size_t(Width) * 4 + 1) * size_t(Height));
  for (int32_t y = 0; y < Height; ++y) {
    raw.push_back(0);
    const uint8_t* p = Bgra + size_t(y) * size_t(Width) * 4;
    for (int32_t x = 0; x < Width; ++x, p += 4) raw.insert(raw.end(), {p[2], p[1], p[0], p[3]});
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) return false;
  packed.resize(packedSize);
  std::vector<uint8_t> header;
  PutBE32(header, uint32_t(Width));
  PutBE32(header, uint32_t(Height));
  header.insert(header.end(), {8, 6, 0, 0, 0});
  Png.assign({137, 80, 78, 71, 13, 10, 26, 10});
  PutChunk(Png, "IHDR", header);
  PutChunk(Png, "IDAT", packed);
  PutChunk(Png, "IEND", {});
  return true;
}
