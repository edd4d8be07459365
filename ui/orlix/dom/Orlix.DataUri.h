// Embedded resources: decoding of "data:" URIs, a read-only stream over memory that someone else
// owns, and the conversion of a decoded image into the premultiplied 32-bit B, G, R, A pixels the
// canvas draws. The host container is the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A stream over existing memory: reads without copying, owns nothing.
class TReadOnlyStream {
 public:
  TReadOnlyStream(const void* data, size_t size) : Data(static_cast<const uint8_t*>(data)), Size(size) {}
  // Copies up to count bytes from the position; answers how many were copied.
  size_t Read(void* buffer, size_t count);
  // Sets the position; a position past the end is held at the end.
  void Seek(size_t position) { Position = position < Size ? position : Size; }
  size_t GetPosition() const { return Position; }
  size_t GetSize() const { return Size; }
  const uint8_t* GetMemory() const { return Data; }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Position = 0;
};

// Decodes a data URI. With ";base64," the payload after its first occurrence is base64 (characters
// outside the alphabet are skipped, "=" ends the data; the "data:" prefix is not checked then).
// Otherwise the text must begin with "data:" and hold a ','; the bytes after it are
// percent-decoded. True when at least one byte came out; data is cleared on false.
bool DecodeDataUri(std::string_view uri, std::vector<uint8_t>& data);
// Appends the percent-decoded bytes of text from the 0-based start on ('+' becomes a space).
void PercentDecodeToStream(std::vector<uint8_t>& stream, std::string_view text, size_t start);

// A channel colour at 16 bits per channel, as image decoders hand pixels out.
struct TOrlixColor16 {
  uint16_t Red = 0, Green = 0, Blue = 0, Alpha = 0;
};

// How a decoded image lays out its pixels in memory, when it can tell.
struct TOrlixRawImageDescription {
  bool IsRgba = false;  // colour format is RGB(A) with direct channel values
  uint32_t BitsPerPixel = 0;
  uint32_t RedPrec = 0, GreenPrec = 0, BluePrec = 0, AlphaPrec = 0;
  uint32_t RedShift = 0, GreenShift = 0, BlueShift = 0, AlphaShift = 0;
  bool MsbFirst = false;  // byte order of a pixel
  bool HasMask = false;
  bool HasPalette = false;
};

// A decoded image as the image loaders hand it to the canvas. The raw description and rows are
// offered only by images whose pixels lie in memory as described; others answer null and are read
// pixel by pixel.
class TOrlixDecodedImage {
 public:
  virtual ~TOrlixDecodedImage() = default;
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual TOrlixColor16 GetPixel(int32_t x, int32_t y) const = 0;
  virtual const TOrlixRawImageDescription* GetRawDescription() const { return nullptr; }
  virtual const uint8_t* GetRawRow(int32_t /*y*/) const { return nullptr; }
};

// Premultiplied B, G, R, A bytes of the image, rows top down, stride = width * 4. Width or height
// 0 (or a size that cannot be held) leaves pixels empty and answers false.
bool ImageToPremultipliedBgra(const TOrlixDecodedImage& image, std::vector<uint8_t>& pixels, int32_t& width,
                              int32_t& height, int32_t& stride);
