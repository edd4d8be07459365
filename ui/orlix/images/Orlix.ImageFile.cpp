/*
 * Recognises an image held in memory by its first bytes, reads the size it declares and routes it
 * to a matching decoder; in the other direction it turns BGRA pixels into a PNG file. The
 * functions that take file bytes all go through SniffImageKind, so they agree on what a file is.
 * For writing, EncodePngRgba passes the rows from top to bottom through TPngRowFilter, which
 * remembers the row before, into TPngIdatWriter, which appends to the same vector as PutChunk. The
 * order of those appends is the order of the chunks in the file.
 */
#include "ui/orlix/images/Orlix.ImageFile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ui/orlix/images/Orlix.Apng.h"
#include "ui/orlix/images/Orlix.Encoding.h"
#include "ui/orlix/images/Orlix.Gif.h"
#include "ui/orlix/images/Orlix.PngDeflate.h"
#include "ui/orlix/images/Orlix.WebP.h"

namespace {

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(out, uint32_t(data.size()));
  // Taken after the length is written, because a PNG chunk's checksum covers the type and the data
  // but not the length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBE32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// One image row at a time as PNG filtered bytes: the pixels as R,G,B(,A), then the filter (none,
// sub, up, average or Paeth) whose bytes, read as signed, sum to the least, the usual choice of PNG
// writers, which deflate packs far tighter than unfiltered rows.
class TPngRowFilter {
 public:
  // Prev starts as zeros, which PNG prescribes as the row above the first. Trial and Best are one
  // byte longer than a row, for the filter type in front.
  TPngRowFilter(size_t width, size_t channels)
      : Width(width),
        Channels(channels),
        Prev(width * channels),
        Cur(width * channels),
        Trial(width * channels + 1),
        Best(width * channels + 1) {}

  // Rows must come in image order, since each becomes the prediction source of the next. The
  // returned bytes hold only until the next call.
  const uint8_t* Filter(const uint8_t* bgra) {
    uint8_t* o = Cur.data();
    if (Channels == 4) {
      for (size_t x = 0; x < Width; ++x, bgra += 4, o += 4) {
        o[0] = bgra[2];
        o[1] = bgra[1];
        o[2] = bgra[0];
        o[3] = bgra[3];
      }
    } else {
      for (size_t x = 0; x < Width; ++x, bgra += 4, o += 3) {
        o[0] = bgra[2];
        o[1] = bgra[1];
        o[2] = bgra[0];
      }
    }
    uint64_t bestSum = UINT64_MAX;
    for (uint8_t type = 0; type < 5; ++type) {
      const uint64_t sum = Apply(type);
      // The strict comparison keeps the lowest type on a tie: an all-zero first row sums to 0
      // under every filter and stays with type 0.
      if (sum < bestSum) {
        bestSum = sum;
        Best.swap(Trial);
      }
    }
    // Only after all five trials, which need the old row. Prev gets the unfiltered bytes, because
    // PNG predicts from those.
    Prev.swap(Cur);
    return Best.data();
  }
  size_t FilteredSize() const { return Best.size(); }

 private:
  template <class TPredict>
  uint64_t Run(uint8_t type, TPredict predict) {
    const size_t n = Cur.size(), c = Channels;
    const uint8_t* a = Cur.data();
    const uint8_t* b = Prev.data();
    uint8_t* out = Trial.data() + 1;
    Trial[0] = type;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      // The neighbour is c bytes back, the same channel of the pixel to the left; the first pixel
      // has none and uses 0.
      const int left = i >= c ? a[i - c] : 0, corner = i >= c ? b[i - c] : 0;
      // The difference wraps modulo 256: 3 predicted as 250 gives -247, stored as 9, and a reader
      // gets 250 + 9 = 259, which wraps back to 3.
      out[i] = uint8_t(a[i] - predict(left, int(b[i]), corner));
      // Read as signed, 255 counts as 1 and 128 as 128, so small steps down cost as little as
      // small steps up.
      sum += uint64_t(std::abs(int(int8_t(out[i]))));
    }
    return sum;
  }

  uint64_t Apply(uint8_t type) {
    switch (type) {
      case 1:
        return Run(type, [](int left, int, int) { return left; });
      case 2:
        return Run(type, [](int, int up, int) { return up; });
      case 3:
        return Run(type, [](int left, int up, int) { return (left + up) / 2; });
      case 4:
        return Run(type, [](int left, int up, int corner) {
          // With left 10, up 20 and corner 12 the base is 18, the distances are 8, 2 and 6, and up
          // is chosen. Ties must go to left, then up, or readers would rebuild other pixels.
          const int base = left + up - corner;
          const int da = std::abs(base - left), db = std::abs(base - up), dc = std::abs(base - corner);
          return da <= db && da <= dc ? left : (db <= dc ? up : corner);
        });
      default:
        return Run(type, [](int, int, int) { return 0; });
    }
  }

  size_t Width, Channels;
  std::vector<uint8_t> Prev, Cur, Trial, Best;
};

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
  // The minimum of 3 bytes also covers the JPEG test below, which indexes Data directly.
  if (Data == nullptr || Size < 3) return K::ikUnknown;
  const auto starts = [&](const char* prefix, size_t at = 0) {
    const size_t n = std::strlen(prefix);
    return Size >= at + n && std::memcmp(Data + at, prefix, n) == 0;
  };
  if (starts("GIF87a") || starts("GIF89a")) return K::ikGif;
  if (starts("\x89PNG\r\n\x1a\n")) return IsAnimatedPng(Data, Size) ? K::ikApng : K::ikPng;
  if (starts("RIFF") && starts("WEBP", 8)) {
    // The flags byte follows the 12-byte RIFF header and the 8-byte chunk header, so it is at
    // offset 20. A file cut before it counts as a still WebP.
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

bool ReadImageFileSize(const uint8_t* Data, size_t Size, int64_t& Width, int64_t& Height) {
  switch (SniffImageKind(Data, Size)) {
    case TOrlixImageFileKind::ikGif:  // the logical screen: the canvas every frame is composed on
      if (Size < 10) return false;
      // Little-endian: the bytes 0x40 0x01 give 64 + 256 = 320.
      Width = Data[6] | Data[7] << 8;
      Height = Data[8] | Data[9] << 8;
      return true;
    case TOrlixImageFileKind::ikPng:
    case TOrlixImageFileKind::ikApng:
      if (Size < 24 || std::memcmp(Data + 12, "IHDR", 4) != 0) return false;
      // The top byte is widened before the shift, so that a value of 0x80 or more does not reach
      // the sign bit of an int.
      Width = int64_t(Data[16]) << 24 | Data[17] << 16 | Data[18] << 8 | Data[19];
      Height = int64_t(Data[20]) << 24 | Data[21] << 16 | Data[22] << 8 | Data[23];
      return true;
    case TOrlixImageFileKind::ikWebP:
    case TOrlixImageFileKind::ikWebPAnimated:
      return ReadWebPSize(Data, Size, Width, Height);
    default:
      return false;
  }
}

bool IsPngTheToolkitMisreads(const uint8_t* Data, size_t Size) {
  return SniffImageKind(Data, Size) == TOrlixImageFileKind::ikPng && IsKeyedRgb16Png(Data, Size);
}

bool IsOwnImageFile(const uint8_t* Data, size_t Size) {
  return IsOwnImageKind(SniffImageKind(Data, Size)) || IsPngTheToolkitMisreads(Data, Size);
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
      case TOrlixImageFileKind::ikPng: {
        if (!IsPngTheToolkitMisreads(Data, Size)) return false;
        Animated = false;
        int32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        // The && matters: the size and pixels are read only after DecodePng has succeeded.
        return DecodePng(Data, Size, pixels, w, h) && StillFrame(std::move(pixels), w, h, Anim);
      }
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
    // Frames stored before the exception are dropped, so a damaged stream leaves no partial
    // animation.
    Anim.Clear();
    return false;
  }
}

bool EncodePngRgba(const uint8_t* Bgra, int32_t Width, int32_t Height, std::vector<uint8_t>& Png) {
  Png.clear();
  // The product is taken in 64 bits; 65536 × 65536 would not fit in 32 and could slip under the
  // limit.
  if (Bgra == nullptr || Width <= 0 || Height <= 0 || int64_t(Width) * Height > kOrlixMaxCanvasPixels) return false;
  const size_t pixels = size_t(Width) * size_t(Height);
  bool opaque = true;
  for (size_t i = 0; i < pixels && opaque; ++i) opaque = Bgra[i * 4 + 3] == 255;
  const size_t channels = opaque ? 3 : 4;
  std::vector<uint8_t> header;
  PutBE32(header, uint32_t(Width));
  PutBE32(header, uint32_t(Height));
  // 8 bits per sample, colour type 2 (RGB) or 6 (RGBA), then the compression, filter and interlace
  // methods, all 0.
  header.insert(header.end(), {8, uint8_t(opaque ? 2 : 6), 0, 0, 0});
  Png.assign({137, 80, 78, 71, 13, 10, 26, 10});
  PutChunk(Png, "IHDR", header);
  // Room for the whole file at once (deflate's bound for the filtered rows, and the room the writer
  // asks for ahead of its output): the vector never moves what is written, and the pages of the
  // room not written are never touched.
  // (At most kOrlixMaxCanvasPixels × 4 + Height bytes, which zlib's 32-bit sizes hold.)
  Png.reserve(size_t(deflateBound(nullptr, uLong(size_t(Height) * (size_t(Width) * channels + 1)))) + 1024 +
              kPngDeflateOutStep);
  TPngRowFilter rows(size_t(Width), channels);
  TPngIdatWriter idat(Png);
  if (!idat.Open()) return false;
  for (int32_t y = 0; y < Height; ++y) {
    // The next call reuses this buffer, which is fine because Write copies the row into its band
    // before returning.
    const uint8_t* row = rows.Filter(Bgra + size_t(y) * size_t(Width) * 4);
    if (!idat.Write(row, rows.FilteredSize())) return false;
  }
  // Must come before IEND: Finish fills in the length from the current end of Png and appends the
  // checksum there.
  if (!idat.Finish()) return false;
  PutChunk(Png, "IEND", {});
  return true;
}
