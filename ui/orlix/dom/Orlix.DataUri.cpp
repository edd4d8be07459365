/*
 * Turns data URIs into bytes and decoded images into premultiplied pixels, four bytes each in the
 * order blue, green, red, alpha. DecodeDataUri picks base64 or percent decoding by whether the
 * base64 marker is present. ImageToPremultipliedBgra checks the size, then tries CopyDirect, which
 * reads raw rows of simple 8-bit layouts, and falls back to CopyByPixel for everything else. Both
 * copiers expect a destination of width * 4 bytes per row without padding.
 */
#include "ui/orlix/dom/Orlix.DataUri.h"

#include <cstring>
#include <limits>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// MIME-mode base64: characters outside the alphabet are skipped, '=' ends the data, and a final
// group of two or three characters gives one or two bytes.
void Base64Decode(std::string_view text, std::vector<uint8_t>& out) {
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int v = Base64Value(c);
    if (v < 0) continue;
    // Each character adds six bits, so four make three bytes: "TWFu" has the values 19, 22, 5 and
    // 46, which join to 0x4D616E, "Man".
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, of which the low 4 are dropped: "TQ==" gives 1232 >> 4 = 77, "M".
  // Three hold 18 bits and lose 2. A single leftover character has too few bits for a byte and
  // gives nothing.
  if (count == 2) {
    out.push_back(static_cast<uint8_t>(bits >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
}

// Rounds down: 200 at alpha 128 gives 100. With both inputs at most 255 the result never exceeds
// alpha.
uint8_t Premultiply(uint32_t channel, uint32_t alpha) { return static_cast<uint8_t>(channel * alpha / 255); }

// The byte index of a channel inside a pixel, or -1 when the channel does not fit it.
int ChannelByte(uint32_t shift, uint32_t bytesPerPixel, bool msbFirst) {
  // In a 4-byte pixel a shift of 16 is byte 2 when the least significant byte comes first, and
  // byte 4 - 2 - 1 = 1 when the most significant does.
  if (shift % 8 != 0 || shift / 8 >= bytesPerPixel) return -1;
  return static_cast<int>(msbFirst ? bytesPerPixel - shift / 8 - 1 : shift / 8);
}

// Returns false for a layout it does not handle, and also when a row is missing, by which time
// earlier rows may already be written.
bool CopyDirect(const TOrlixDecodedImage& image, uint8_t* dest, int32_t width, int32_t height) {
  const TOrlixRawImageDescription* d = image.GetRawDescription();
  if (d == nullptr || !d->IsRgba || (d->BitsPerPixel != 24 && d->BitsPerPixel != 32)) return false;
  if (d->RedPrec != 8 || d->GreenPrec != 8 || d->BluePrec != 8 || (d->AlphaPrec != 0 && d->AlphaPrec != 8))
    return false;
  if (d->HasMask || d->HasPalette) return false;
  const uint32_t bpp = d->BitsPerPixel / 8;
  const int r = ChannelByte(d->RedShift, bpp, d->MsbFirst), g = ChannelByte(d->GreenShift, bpp, d->MsbFirst),
            b = ChannelByte(d->BlueShift, bpp, d->MsbFirst);
  // Without an alpha channel the 0 only passes the test below; the loop then uses 255 and never
  // reads row[a].
  const int a = d->AlphaPrec == 8 ? ChannelByte(d->AlphaShift, bpp, d->MsbFirst) : 0;
  if (r < 0 || g < 0 || b < 0 || a < 0) return false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = image.GetRawRow(y);
    if (row == nullptr) return false;
    uint8_t* out = dest + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, row += bpp, out += 4) {
      const uint32_t alpha = d->AlphaPrec == 8 ? row[a] : 255;
      if (alpha == 255) {
        out[0] = row[b], out[1] = row[g], out[2] = row[r];
      } else {
        out[0] = Premultiply(row[b], alpha), out[1] = Premultiply(row[g], alpha), out[2] = Premultiply(row[r], alpha);
      }
      out[3] = static_cast<uint8_t>(alpha);
    }
  }
  return true;
}

void CopyByPixel(const TOrlixDecodedImage& image, uint8_t* dest, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = dest + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int32_t x = 0; x < width; ++x, out += 4) {
      const TOrlixColor16 c = image.GetPixel(x, y);
      // Channels are 16 bits wide and only the high byte is kept, so an alpha below 256 becomes 0
      // and the pixel is cleared.
      const uint32_t alpha = c.Alpha >> 8;
      const uint32_t red = c.Red >> 8, green = c.Green >> 8, blue = c.Blue >> 8;
      if (alpha == 0) {
        std::memset(out, 0, 4);
      } else if (alpha == 255) {
        out[0] = static_cast<uint8_t>(blue), out[1] = static_cast<uint8_t>(green), out[2] = static_cast<uint8_t>(red);
        out[3] = 255;
      } else {
        out[0] = Premultiply(blue, alpha), out[1] = Premultiply(green, alpha), out[2] = Premultiply(red, alpha);
        out[3] = static_cast<uint8_t>(alpha);
      }
    }
  }
}

}  // namespace

size_t TReadOnlyStream::Read(void* buffer, size_t count) {
  // Compares with what is left instead of adding count to Position, which could overflow. At the
  // end of the data n is 0, and the copy is skipped.
  const size_t n = count < Size - Position ? count : Size - Position;
  if (n != 0) std::memcpy(buffer, Data + Position, n);
  Position += n;
  return n;
}

// Appends to the stream and leaves its earlier contents in place; a start at or past the end of
// the text adds nothing.
void PercentDecodeToStream(std::vector<uint8_t>& stream, std::string_view text, size_t start) {
  std::vector<uint8_t> bytes;
  // The test keeps the unsigned subtraction from wrapping to a huge reservation.
  bytes.reserve(text.size() > start ? text.size() - start : 0);
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    // The length test comes first so that both digits lie inside the text. "%41" becomes "A",
    // while a "%" without two hex digits after it is kept as it is.
    if (c == '%' && text.size() - i >= 3 && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<uint8_t>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(static_cast<uint8_t>(c == '+' ? ' ' : c));
    }
  }
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

bool DecodeDataUri(std::string_view uri, std::vector<uint8_t>& data) {
  data.clear();
  static constexpr std::string_view Marker = ";base64,";
  const size_t marker = uri.find(Marker);
  if (marker != std::string_view::npos) {
    const std::string_view payload = uri.substr(marker + Marker.size());
    if (payload.empty()) return false;
    Base64Decode(payload, data);
  } else {
    if (uri.size() < 6 || uri.substr(0, 5) != "data:") return false;
    const size_t comma = uri.find(',');
    if (comma == std::string_view::npos) return false;
    PercentDecodeToStream(data, uri, comma + 1);
  }
  // A URI that decodes to nothing counts as a failure, such as "data:,".
  if (data.empty()) return false;
  return true;
}

// On failure pixels is empty and width, height and stride are all 0.
bool ImageToPremultipliedBgra(const TOrlixDecodedImage& image, std::vector<uint8_t>& pixels, int32_t& width,
                              int32_t& height, int32_t& stride) {
  pixels.clear();
  width = image.GetWidth();
  height = image.GetHeight();
  stride = 0;
  if (width <= 0 || height <= 0) {
    width = height = 0;
    return false;
  }
  // Refuse sizes whose buffer could not be addressed instead of wrapping.
  if (width > std::numeric_limits<int32_t>::max() / 4 ||
      static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(height) > (uint64_t{1} << 40)) {
    width = height = 0;
    return false;
  }
  stride = width * 4;
  pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
  // CopyByPixel writes every pixel again, so rows left by a CopyDirect that gave up midway do not
  // survive.
  if (!CopyDirect(image, pixels.data(), width, height)) CopyByPixel(image, pixels.data(), width, height);
  return true;
}
