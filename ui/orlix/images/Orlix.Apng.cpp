/*
 * Decodes still and animated PNG data held in memory into straight BGRA pixels. Both decoders walk
 * the chunks in file order and collect header, palette and transparency in a TApngContext, which
 * the pixel conversion reads later. For an animation, fcTL opens a frame, IDAT or fdAT data is
 * gathered for it, and the next fcTL or IEND closes it: ApplyFrame then decodes the data, draws it
 * on the shared canvas and stores a copy. A still picture joins its IDAT data and takes the same
 * inflate, unfilter and convert path without a canvas. The two Is functions look at leading chunks
 * and inflate nothing.
 */
#include "ui/orlix/images/Orlix.Apng.h"

#include <cstdlib>
#include <cstring>

#include "ui/orlix/images/Orlix.Encoding.h"

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// PNG stores numbers with the high byte first; building them by shifts works on any host byte
// order and alignment.
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
bool TypeIs(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// What the leading chunks stated, together with the composition state of an animation. DecodePng
// leaves the canvas and frame members unused.
struct TApngContext {
  int32_t Width = 0, Height = 0;
  uint8_t BitDepth = 0, ColorType = 0, Interlace = 0;
  bool HasPalette = false;
  // Entries are red, green, blue, alpha, in file order; TConverter swaps them to BGRA.
  uint8_t Palette[256][4] = {};
  int32_t PaletteCount = 0;
  bool HasTransparentGray = false, HasTransparentRgb = false;
  // Kept as raw samples at the file's bit depth, because they are compared before samples are
  // reduced to 8 bits.
  uint16_t TransparentGray = 0, TransparentRed = 0, TransparentGreen = 0, TransparentBlue = 0;
  int32_t NumPlays = 0;
  // DefaultImageIsFrame tells that an fcTL came before the first IDAT, so the IDAT picture is part
  // of the animation. FrameLimitReached ends the walk without failing the decode.
  bool DefaultImageIsFrame = false, FrameLimitReached = false;
  // An empty Canvas also means that no header has been accepted yet; DecodeApng relies on that.
  std::vector<uint8_t> Canvas, Saved;
  TOrlixRawAnimFrameArray Frames;
};

struct TFrameControl {
  // Sizes are read as unsigned and offsets as signed 32-bit values, so an offset of 2^31 or more
  // turns negative and ApplyFrame refuses it.
  int64_t Width = 0, Height = 0, XOffset = 0, YOffset = 0;
  int32_t DelayMs = 0;
  uint8_t DisposeOp = 0, BlendOp = 0;
};

// One chunk of the file in memory.
struct TChunk {
  // Type and Data point into the caller's file buffer and are valid as long as that is.
  const uint8_t* Type;
  const uint8_t* Data;
  uint32_t Length;
};

// The next chunk at Pos; false at a cut header or data (a truncated file ends the walk).
bool NextChunk(const uint8_t* data, size_t size, size_t& pos, TChunk& c) {
  // Comparing with the bytes left, after checking pos against size, cannot wrap the way pos + 8
  // could.
  if (pos > size || size - pos < 8) return false;
  c.Length = GetU32(data + pos);
  c.Type = data + pos + 4;
  if (size - pos - 8 < c.Length) return false;
  c.Data = data + pos + 8;
  pos += 8 + size_t(c.Length);
  // A file that ends inside the CRC still delivers this chunk; pos then moves to the end and the
  // next call returns false.
  pos = size - pos < 4 ? size : pos + 4;  // the CRC, never checked
  return true;
}

bool ReadHeader(TApngContext& x, const TChunk& c) {
  // Thirteen bytes are needed, since the interlace flag is at index 12.
  if (c.Length <= 12) return false;
  // A width or height of 2^31 or more becomes negative here and is refused below.
  x.Width = int32_t(GetU32(c.Data));
  x.Height = int32_t(GetU32(c.Data + 4));
  x.BitDepth = c.Data[8];
  x.ColorType = c.Data[9];
  x.Interlace = c.Data[12];
  if (x.Width <= 0 || x.Height <= 0 || x.Interlace > 1) return false;
  const int d = x.BitDepth;
  // The bit depths PNG allows for each colour type. Sample depends on this: it divides 8 by any
  // depth that is neither 8 nor 16.
  switch (x.ColorType) {
    case 0:
      return d == 1 || d == 2 || d == 4 || d == 8 || d == 16;
    case 3:
      return d == 1 || d == 2 || d == 4 || d == 8;
    case 2:
    case 4:
    case 6:
      return d == 8 || d == 16;
    default:
      return false;
  }
}

void ReadPalette(TApngContext& x, const TChunk& c) {
  // An incomplete last entry is dropped, and entries past 256 would not fit the table.
  const uint32_t count = std::min<uint32_t>(c.Length / 3, 256);
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(x.Palette[i], c.Data + i * 3, 3);
    // Each entry is opaque until a tRNS chunk lowers its alpha, so PLTE has to come first; a later
    // PLTE makes its entries opaque again.
    x.Palette[i][3] = 255;
  }
  x.PaletteCount = int32_t(count);
  x.HasPalette = true;
}

void ReadTransparency(TApngContext& x, const TChunk& c) {
  if (x.ColorType == 3) {
    // tRNS may be shorter than the palette, and the remaining entries stay opaque. Before any PLTE
    // the count is 0 and nothing is taken.
    const uint32_t n = std::min<uint32_t>(c.Length, uint32_t(x.PaletteCount));
    for (uint32_t i = 0; i < n; ++i) x.Palette[i][3] = c.Data[i];
  } else if (x.ColorType == 2 && c.Length >= 6) {
    x.HasTransparentRgb = true;
    x.TransparentRed = GetU16(c.Data);
    x.TransparentGreen = GetU16(c.Data + 2);
    x.TransparentBlue = GetU16(c.Data + 4);
  } else if (x.ColorType == 0 && c.Length >= 2) {
    x.HasTransparentGray = true;
    x.TransparentGray = GetU16(c.Data);
  }
}

// Samples per pixel. The 0 for an unknown type makes DecodeImageData refuse it.
int Channels(uint8_t colorType) {
  switch (colorType) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // The neighbour nearest to a + b - c, ties going to a, then b. The encoder used the same order,
  // so changing it would corrupt rows. With a = 10, b = 20, c = 15 the estimate is 15 and c wins.
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the row filters of one (sub-)image in place: Rows rows of a filter byte and RowBytes.
bool Unfilter(uint8_t* data, size_t rows, size_t rowBytes, size_t bpp) {
  // No row above yet, which counts as zeros. Each Adam7 pass has its own call and so starts
  // afresh.
  const uint8_t* prev = nullptr;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t filter = data[r * (rowBytes + 1)];
    uint8_t* row = data + r * (rowBytes + 1) + 1;
    switch (filter) {
      case 0:
        break;
      case 1:
        // bpp is the distance to the matching byte of the pixel on the left, already restored
        // because the row is worked from left to right. Sums wrap at 256, as the filter is
        // defined.
        for (size_t i = bpp; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
        break;
      case 2:
        if (prev)
          for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(row[i] + prev[i]);
        break;
      case 3:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= bpp ? row[i - bpp] : 0, up = prev ? prev[i] : 0;
          // The two neighbours are added as int, so the ninth bit survives until the halving.
          row[i] = uint8_t(row[i] + ((left + up) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int left = i >= bpp ? row[i - bpp] : 0, up = prev ? prev[i] : 0;
          const int ul = (prev && i >= bpp) ? prev[i - bpp] : 0;
          row[i] = uint8_t(row[i] + Paeth(left, up, ul));
        }
        break;
      default:
        return false;
    }
    prev = row;
  }
  return true;
}

// One pixel of an unfiltered row to straight BGRA.
struct TConverter {
  const TApngContext& X;
  int Depth, Channels;

  uint32_t Sample(const uint8_t* row, int64_t index) const {
    if (Depth == 8) return row[index];
    if (Depth == 16) return GetU16(row + index * 2);
    const int perByte = 8 / Depth;
    // Small samples are packed from the high bits down: at depth 2, index 5 lies in byte 1 with a
    // shift of 4, that is bits 5 and 4.
    const int shift = 8 - Depth * (int(index % perByte) + 1);
    return (row[index / perByte] >> shift) & ((1u << Depth) - 1);
  }
  uint8_t Byte(uint32_t v) const { return uint8_t(Depth == 16 ? v >> 8 : v); }

  bool Pixel(const uint8_t* row, int64_t x, uint8_t* out) const {
    const int64_t s = x * Channels;
    switch (X.ColorType) {
      case 0: {
        const uint32_t v = Sample(row, s);
        // Stretches small samples to the full range: at depth 2 the values 0 to 3 become 0, 85,
        // 170 and 255.
        const uint8_t g = Depth < 8 ? uint8_t(v * 255 / ((1u << Depth) - 1)) : Byte(v);
        out[0] = out[1] = out[2] = g;
        // Compares the raw sample, so two 16-bit greys that differ only in the low byte are not
        // both made transparent.
        out[3] = X.HasTransparentGray && X.TransparentGray == v ? 0 : 255;
        return true;
      }
      case 2: {
        const uint32_t r = Sample(row, s), g = Sample(row, s + 1), b = Sample(row, s + 2);
        out[0] = Byte(b), out[1] = Byte(g), out[2] = Byte(r);
        const bool clear =
            X.HasTransparentRgb && X.TransparentRed == r && X.TransparentGreen == g && X.TransparentBlue == b;
        out[3] = clear ? 0 : 255;
        return true;
      }
      case 3: {
        if (!X.HasPalette) return false;
        const uint32_t i = Sample(row, s);
        // An index beyond the palette gives a transparent pixel and the decode goes on, whereas
        // having no palette at all fails it.
        if (int64_t(i) >= X.PaletteCount) {
          out[0] = out[1] = out[2] = out[3] = 0;
        } else {
          out[0] = X.Palette[i][2], out[1] = X.Palette[i][1], out[2] = X.Palette[i][0], out[3] = X.Palette[i][3];
        }
        return true;
      }
      case 4: {
        const uint8_t g = Byte(Sample(row, s));
        out[0] = out[1] = out[2] = g;
        out[3] = Byte(Sample(row, s + 1));
        return true;
      }
      case 6:
        out[0] = Byte(Sample(row, s + 2)), out[1] = Byte(Sample(row, s + 1)), out[2] = Byte(Sample(row, s));
        out[3] = Byte(Sample(row, s + 3));
        return true;
      default:
        return false;
    }
  }
};

// Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes.
size_t RowBytesOf(int64_t width, int channels, int depth) { return size_t((width * channels * depth + 7) / 8); }

// Inflates, unfilters and converts the image data of Width × Height pixels (Adam7 when the
// header says so) into straight BGRA.
bool DecodeImageData(const TApngContext& x, const std::vector<uint8_t>& compressed, int64_t width, int64_t height,
                     std::vector<uint8_t>& pixels) {
  const int channels = Channels(x.ColorType);
  if (width <= 0 || height <= 0 || channels == 0 || width * height > kOrlixMaxCanvasPixels) return false;
  const size_t bpp = std::max<size_t>(1, size_t(x.BitDepth * channels + 7) / 8);
  struct TPass {
    int X0, Y0, DX, DY;
  };
  // First column and row, then the steps, of each pass. Together the seven passes touch every
  // pixel exactly once.
  static const TPass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static const TPass kWhole[1] = {{0, 0, 1, 1}};
  const TPass* passes = x.Interlace ? kAdam7 : kWhole;
  const int passCount = x.Interlace ? 7 : 1;
  int64_t expected = 0;
  for (int p = 0; p < passCount; ++p) {
    // Pixels of this pass in a row, rounded up: width 5 with X0 4 and DX 8 gives 1, width 3 gives
    // 0. An empty pass has no filter bytes in the stream, so it must be skipped here and in the
    // decoding loop alike.
    const int64_t pw = (width - passes[p].X0 + passes[p].DX - 1) / passes[p].DX;
    const int64_t ph = (height - passes[p].Y0 + passes[p].DY - 1) / passes[p].DY;
    if (pw > 0 && ph > 0) expected += int64_t(RowBytesOf(pw, channels, x.BitDepth) + 1) * ph;
  }
  std::vector<uint8_t> raw;
  // The loop below walks expected bytes of raw without looking at its length, so a true result has
  // to mean that raw holds that many.
  if (!InflateBytes(compressed, raw, expected)) return false;
  pixels.assign(size_t(width * height * 4), 0);
  const TConverter conv{x, x.BitDepth, channels};
  size_t at = 0;
  for (int p = 0; p < passCount; ++p) {
    const TPass& ps = passes[p];
    const int64_t pw = (width - ps.X0 + ps.DX - 1) / ps.DX, ph = (height - ps.Y0 + ps.DY - 1) / ps.DY;
    if (pw <= 0 || ph <= 0) continue;
    const size_t rowBytes = RowBytesOf(pw, channels, x.BitDepth);
    if (!Unfilter(raw.data() + at, size_t(ph), rowBytes, bpp)) return false;
    for (int64_t r = 0; r < ph; ++r) {
      const uint8_t* row = raw.data() + at + size_t(r) * (rowBytes + 1) + 1;
      // Row r of the pass belongs to picture row Y0 + r * DY. In the pass {2, 0, 4, 4}, row 1 and
      // column 1 land on row 4, column 6.
      uint8_t* out = pixels.data() + size_t((ps.Y0 + r * ps.DY) * width) * 4;
      for (int64_t c = 0; c < pw; ++c)
        if (!conv.Pixel(row, c, out + size_t(ps.X0 + c * ps.DX) * 4)) return false;
    }
    at += (rowBytes + 1) * size_t(ph);
  }
  return true;
}

bool ReadFrameControl(const TChunk& c, TFrameControl& f) {
  // The four bytes of sequence number at the start are not read; frames are taken in file order.
  if (c.Length < 26) return false;
  f.Width = GetU32(c.Data + 4);
  f.Height = GetU32(c.Data + 8);
  f.XOffset = int32_t(GetU32(c.Data + 12));
  f.YOffset = int32_t(GetU32(c.Data + 16));
  const uint32_t num = GetU16(c.Data + 20);
  uint32_t den = GetU16(c.Data + 22);
  // APNG defines a denominator of 0 as hundredths of a second.
  if (den == 0) den = 100;
  // The largest product, 65535 * 1000, fits in 32 bits. 1/30 second comes out as 33 ms.
  f.DelayMs = int32_t(num * 1000 / den);
  f.DisposeOp = c.Data[24];
  f.BlendOp = c.Data[25];
  return f.Width >= 1 && f.Height >= 1;
}

bool ApplyFrame(TApngContext& x, const std::vector<uint8_t>& data, const TFrameControl& f, bool isFirst) {
  // The rectangle must lie wholly on the canvas; subtracting from the canvas size keeps the test
  // free of large sums. A frame without data fails the whole decode as well.
  if (f.XOffset < 0 || f.YOffset < 0 || f.Width > x.Width || f.XOffset > x.Width - f.Width || f.Height > x.Height ||
      f.YOffset > x.Height - f.Height || data.empty())
    return false;
  std::vector<uint8_t> pixels;
  if (!DecodeImageData(x, data, f.Width, f.Height, pixels)) return false;
  // Nothing precedes the first frame, so going back to the previous content means clearing its
  // rectangle.
  const int dispose = f.DisposeOp == 2 && isFirst ? 1 : f.DisposeOp;
  // Must happen before the frame is drawn, since Saved is what the next frame will start from.
  if (dispose == 2) CopyFrameBuffer(x.Canvas, x.Saved);
  BlendFrameRect(x.Canvas, x.Width, pixels.data(), pixels.size(), f.XOffset, f.YOffset, int32_t(f.Width),
                 int32_t(f.Height), f.BlendOp == 1);
  // The copy is taken after drawing and before disposal, which only prepares the canvas for the
  // next frame. A refusal still returns true, so the frames already kept make up the animation.
  if (!AddRawFrame(x.Canvas, f.DelayMs, x.Frames)) {
    x.FrameLimitReached = true;
    return true;
  }
  if (dispose == 1) ClearFrameRect(x.Canvas, x.Width, x.Height, f.XOffset, f.YOffset, f.Width, f.Height);
  if (dispose == 2) RestoreFrameBuffer(x.Canvas, x.Saved);
  return true;
}

bool HasSignature(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

}  // namespace

bool IsAnimatedPng(const uint8_t* Data, size_t Size) {
  if (!HasSignature(Data, Size)) return false;
  size_t pos = 8;
  // Looks at 32 chunks at most. The check on step below keeps pos within Size, so the subtraction
  // cannot wrap.
  for (int i = 0; i < 32 && Size - pos >= 8; ++i) {
    const uint8_t* head = Data + pos;
    if (TypeIs(head + 4, "acTL")) return true;
    // acTL has to stand before the image data, so reaching IDAT settles the answer.
    if (TypeIs(head + 4, "IDAT") || TypeIs(head + 4, "IEND")) return false;
    // Length, type and CRC take 12 bytes besides the data; 64 bits keep a length near 2^32 from
    // wrapping.
    const uint64_t step = 12 + uint64_t(GetU32(head));
    if (Size - pos < step) return false;
    pos += size_t(step);
  }
  return false;
}

bool IsKeyedRgb16Png(const uint8_t* Data, size_t Size) {
  if (!HasSignature(Data, Size)) return false;
  size_t pos = 8;
  TChunk c{};
  if (!NextChunk(Data, Size, pos, c) || !TypeIs(c.Type, "IHDR") || c.Length < 13) return false;
  // Sixteen bits per sample and colour type 2, plain RGB; the loop then looks for a tRNS chunk
  // ahead of the image data.
  if (c.Data[8] != 16 || c.Data[9] != 2) return false;
  for (int i = 0; i < 32 && NextChunk(Data, Size, pos, c); ++i) {
    if (TypeIs(c.Type, "tRNS")) return true;
    if (TypeIs(c.Type, "IDAT") || TypeIs(c.Type, "IEND")) return false;
  }
  return false;
}

bool DecodeApng(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim) {
  // Anim is filled only after the walk has succeeded, so each false return leaves it cleared.
  Anim.Clear();
  if (!HasSignature(Data, Size)) return false;
  TApngContext x;
  TFrameControl pending;
  std::vector<uint8_t> gathered;
  bool haveFrame = false, isFirst = true, seenIdat = false, haveAcTL = false;
  uint32_t numFrames = 0;
  size_t pos = 8;
  TChunk c{};
  // Finishes the pending frame; false fails the decode.
  auto finish = [&]() {
    if (!ApplyFrame(x, gathered, pending, isFirst)) return false;
    isFirst = false;
    haveFrame = false;
    gathered.clear();
    return true;
  };
  while (NextChunk(Data, Size, pos, c)) {
    if (TypeIs(c.Type, "IHDR")) {
      // Only the first header counts: another would change the canvas under frames already kept.
      if (!x.Canvas.empty()) continue;
      // Besides providing the canvas, the allocation tells this thread's budget scope the frame
      // size before any frame is offered.
      if (!ReadHeader(x, c) || !AllocFrameBuffer(x.Canvas, x.Width, x.Height)) return false;
    } else if (TypeIs(c.Type, "PLTE")) {
      ReadPalette(x, c);
    } else if (TypeIs(c.Type, "tRNS")) {
      ReadTransparency(x, c);
    } else if (TypeIs(c.Type, "acTL")) {
      if (c.Length < 8) return false;
      numFrames = GetU32(c.Data);
      x.NumPlays = int32_t(GetU32(c.Data + 4));
      haveAcTL = true;
    } else if (TypeIs(c.Type, "fcTL")) {
      // Frame data may be spread over several chunks, so a frame is known to be complete only when
      // the next fcTL or IEND arrives. One still open when the data is cut off is not added.
      if (haveFrame) {
        if (!finish()) return false;
        if (x.FrameLimitReached) break;
      }
      // No more frames wanted: the next one is neither gathered nor decoded.
      if (!x.Frames.empty() && !WantsRawFrame(x.Canvas.size(), x.Frames)) break;
      // An fcTL ahead of the header has no canvas to draw on and fails the decode.
      if (x.Canvas.empty() || !ReadFrameControl(c, pending)) return false;
      haveFrame = true;
      if (!seenIdat) x.DefaultImageIsFrame = true;
    } else if (TypeIs(c.Type, "IDAT")) {
      seenIdat = true;
      // Without an fcTL before it, the IDAT picture is a fallback for viewers that do not animate,
      // and it is left out of the frames.
      if (haveFrame && x.DefaultImageIsFrame) gathered.insert(gathered.end(), c.Data, c.Data + c.Length);
    } else if (TypeIs(c.Type, "fdAT")) {
      // The first four bytes are a sequence number; the rest continues the compressed stream.
      if (haveFrame && c.Length > 4) gathered.insert(gathered.end(), c.Data + 4, c.Data + c.Length);
    } else if (TypeIs(c.Type, "IEND")) {
      if (haveFrame && !finish()) return false;
      break;
    }
  }
  if (!haveAcTL || x.Frames.empty()) return false;
  // Frames beyond the count stated in acTL are dropped; fewer than stated are accepted.
  if (numFrames > 0 && numFrames < x.Frames.size()) x.Frames.resize(numFrames);
  Anim.Width = x.Width;
  Anim.Height = x.Height;
  Anim.LoopCount = x.NumPlays;
  Anim.Frames = std::move(x.Frames);
  return true;
}

bool DecodePng(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Pixels, int32_t& Width, int32_t& Height) {
  Pixels.clear();
  Width = Height = 0;
  if (!HasSignature(Data, Size)) return false;
  TApngContext x;
  std::vector<uint8_t> idat;
  bool haveHeader = false;
  size_t pos = 8;
  TChunk c{};
  while (NextChunk(Data, Size, pos, c)) {
    if (TypeIs(c.Type, "IHDR")) {
      if (haveHeader) continue;  // only the first header counts
      // The product is taken in 64 bits, and an oversized picture is refused before its data is
      // gathered.
      if (!ReadHeader(x, c) || int64_t(x.Width) * x.Height > kOrlixMaxCanvasPixels) return false;
      haveHeader = true;
    } else if (TypeIs(c.Type, "PLTE")) {
      ReadPalette(x, c);
    } else if (TypeIs(c.Type, "tRNS")) {
      ReadTransparency(x, c);
    } else if (TypeIs(c.Type, "IDAT")) {
      // The compressed stream may be split between IDAT chunks at any byte, so the pieces are
      // joined before inflating.
      idat.insert(idat.end(), c.Data, c.Data + c.Length);
    } else if (TypeIs(c.Type, "IEND")) {
      break;
    }
  }
  // Reached without IEND too, so the data gathered from a cut file is still tried. A failure
  // halfway can leave converted rows in Pixels, which are therefore cleared.
  if (!haveHeader || idat.empty() || !DecodeImageData(x, idat, x.Width, x.Height, Pixels)) {
    Pixels.clear();
    return false;
  }
  Width = x.Width;
  Height = x.Height;
  return true;
}
