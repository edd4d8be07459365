/*
 * Decodes still and animated WebP data held in memory and reads its declared size, by walking the
 * RIFF chunks and handing the image payloads to the VP8 and VP8L decoders. A still file goes
 * through ParseHeaders to one of the two decoders, and for a lossy image an ALPH chunk then
 * overwrites the alpha bytes. An animation is walked chunk by chunk; each ANMF frame is wrapped as
 * a small still file, sent back through DecodeWebP and blended onto one canvas that carries over
 * from frame to frame. No state outlives a call.
 */
#include "ui/orlix/images/Orlix.WebP.h"

#include <cstdint>
#include <cstring>

#include "ui/orlix/images/Orlix.Vp8.h"
#include "ui/orlix/images/Orlix.Vp8L.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// Points into the caller's buffer and owns nothing, so it is valid only as long as that buffer.
struct TWebPChunk {
  const uint8_t* Payload = nullptr;
  uint32_t Size = 0;
};

// Searches the top-level chunks of [Data, Data + Size) for Tag; never descends into a payload.
bool FindChunk(const uint8_t* data, size_t size, const char* tag, TWebPChunk& chunk) {
  size_t pos = 0;
  // pos never passes size, so the unsigned subtraction cannot wrap; at least 8 bytes must remain
  // for a tag and a length.
  while (size - pos > 7) {
    const uint32_t len = Le32(data + pos + 4);
    const size_t rest = size - pos - 8;
    if (std::memcmp(data + pos, tag, 4) == 0) {
      if (len > rest) return false;
      chunk = {data + pos + 8, len};
      return true;
    }
    // Payloads are padded to an even length: len 5 gives a step of 8 + 5 + 1 = 14. The sum is
    // 64-bit so that a length near the 32-bit maximum cannot wrap to a small step.
    const uint64_t step = 8 + uint64_t(len) + (len & 1);
    if (size - pos < step) return false;
    pos += size_t(step);
  }
  return false;
}

struct THeaders {
  bool Alpha = false, Lossless = false;
  TWebPChunk Image;
};

// The signed size is checked before it is cast, so a negative one is refused. A VP8L chunk wins
// over a "VP8 " chunk wherever the two stand.
bool ParseHeaders(const uint8_t* data, int64_t size, THeaders& h) {
  if (data == nullptr || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
    return false;
  const uint8_t* body = data + 12;
  const size_t bodySize = size_t(size - 12);
  TWebPChunk x;
  if (FindChunk(body, bodySize, "VP8X", x) && x.Size >= 10) h.Alpha = x.Payload[0] & 0x10;
  if (FindChunk(body, bodySize, "VP8L", h.Image)) {
    h.Lossless = true;
    return true;
  }
  return FindChunk(body, bodySize, "VP8 ", h.Image);
}

// The frame data of an ANMF chunk wrapped into a still file of its own and decoded.
bool DecodeFrame(const uint8_t* frameData, size_t length, int32_t width, int32_t height, std::vector<uint8_t>& out) {
  // The upper bound keeps 30 + length within 0x7FFFFFFF, so the 32-bit RIFF size below holds it.
  if (length < 1 || width < 1 || height < 1 || length > 0x7FFFFFE1u) return false;
  std::vector<uint8_t> file(30 + length);
  uint8_t* f = file.data();
  auto put = [](uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
  };
  std::memcpy(f, "RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 30 + length - 8, so 100 bytes of frame data
  // give 122.
  put(f + 4, uint32_t(length + 22), 4);
  std::memcpy(f + 8, "WEBPVP8X", 8);
  put(f + 16, 10, 4);
  // Sets the alpha flag for every frame, since DecodeWebP looks for an ALPH chunk only when it is
  // set; a frame without one just finds none.
  f[20] = 0x10;
  put(f + 24, uint32_t(width - 1), 3);
  put(f + 27, uint32_t(height - 1), 3);
  std::memcpy(f + 30, frameData, length);
  int32_t w = 0, h = 0;
  // The caller blends with the frame header's sides, so a bitstream of another size is refused.
  return DecodeWebP(file.data(), int64_t(file.size()), out, w, h) && w == width && h == height;
}

}  // namespace

void UnfilterWebPAlpha(uint8_t* Plane, int32_t Width, int32_t Height, int Method) {
  if (Method < 1 || Method > 3) return;
  // Rows run top to bottom and pixels left to right because each prediction reads neighbours
  // already restored in place. Whatever the method, the first column predicts from above and the
  // rest of the top row from the left.
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = Plane + size_t(y) * size_t(Width);
    const uint8_t* up = y > 0 ? row - Width : nullptr;
    for (int32_t x = 0; x < Width; ++x) {
      int pred;
      if (x == 0) {
        pred = up ? up[0] : 0;
      } else if (!up || Method == 1) {
        pred = row[x - 1];
      } else if (Method == 2) {
        pred = up[x];
      } else {
        // With left 200, above 100 and above-left 40, g is 260 and clamps to 255; a stored 10 then
        // gives 265, kept modulo 256 as 9.
        const int g = row[x - 1] + up[x] - up[x - 1];
        pred = g < 0 ? 0 : g > 255 ? 255 : g;
      }
      row[x] = uint8_t(row[x] + pred);
    }
  }
}

std::vector<uint8_t> DecodeWebPAlpha(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height) {
  std::vector<uint8_t> plane;
  if (Data == nullptr || Size == 0 || Width < 1 || Height < 1) return plane;
  // A first byte of 0x09 means compression 1 and filter 2. Compression 2 or 3 leaves the plane
  // empty.
  const int compression = Data[0] & 3, filter = (Data[0] >> 2) & 3;
  const size_t n = size_t(Width) * size_t(Height);
  if (compression == 1) {
    plane = DecodeVp8LAlphaPlane(Data, Size, Width, Height);
  } else if (compression == 0 && Size - 1 >= n) {
    plane.assign(Data + 1, Data + 1 + n);
  }
  if (!plane.empty()) UnfilterWebPAlpha(plane.data(), Width, Height, filter);
  return plane;
}

bool ReadWebPSize(const uint8_t* Data, size_t Size, int64_t& Width, int64_t& Height) {
  if (Data == nullptr || Size < 12 || std::memcmp(Data, "RIFF", 4) != 0 || std::memcmp(Data + 8, "WEBP", 4) != 0)
    return false;
  const uint8_t* body = Data + 12;
  const size_t bodySize = Size - 12;
  TWebPChunk c;
  if (FindChunk(body, bodySize, "VP8X", c) && c.Size >= 10) {
    Width = int64_t(Le24(c.Payload + 4)) + 1;
    Height = int64_t(Le24(c.Payload + 7)) + 1;
    return true;
  }
  if (FindChunk(body, bodySize, "VP8L", c) && c.Size >= 5 && c.Payload[0] == 0x2F) {
    // Both sides are packed as 14-bit values less one: 640 × 480 is stored as 639 | 479 << 14.
    const uint32_t bits = Le32(c.Payload + 1);
    Width = int64_t(bits & 0x3FFF) + 1;
    Height = int64_t((bits >> 14) & 0x3FFF) + 1;
    return true;
  }
  if (!FindChunk(body, bodySize, "VP8 ", c) || c.Size < 10) return false;
  const uint8_t* p = c.Payload;  // a frame tag, the start code, then 14-bit sides and 2 bits of scale
  if (p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A) return false;
  // Unlike the other two headers, these sides are stored as they are: bytes 0x80, 0x02 give 640.
  Width = p[6] | (p[7] & 0x3F) << 8;
  Height = p[8] | (p[9] & 0x3F) << 8;
  return true;
}

bool DecodeWebP(const uint8_t* Data, int64_t Size, std::vector<uint8_t>& Pixels, int32_t& Width, int32_t& Height) {
  Pixels.clear();
  Width = Height = 0;
  THeaders h;
  if (!ParseHeaders(Data, Size, h)) return false;
  if (h.Lossless) return DecodeVp8L(h.Image.Payload, h.Image.Size, Pixels, Width, Height);
  if (!DecodeVp8(h.Image.Payload, h.Image.Size, wfBGRA, Pixels, Width, Height)) return false;
  TWebPChunk alpha;
  if (h.Alpha && FindChunk(Data + 12, size_t(Size - 12), "ALPH", alpha)) {
    const std::vector<uint8_t> plane = DecodeWebPAlpha(alpha.Payload, alpha.Size, Width, Height);
    // An empty plane runs no rounds and leaves the decoded alpha as it was.
    for (size_t i = 0; i < plane.size(); ++i) Pixels[i * 4 + 3] = plane[i];
  }
  return true;
}

bool DecodeWebPAnimation(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim) {
  Anim.Clear();
  if (Data == nullptr || Size < 21 || std::memcmp(Data, "RIFF", 4) != 0 || std::memcmp(Data + 8, "WEBP", 4) != 0)
    return false;
  bool seenX = false, animated = false;
  int32_t canvasW = 0, canvasH = 0, loops = 0;
  std::vector<uint8_t> canvas;
  TOrlixRawAnimFrameArray frames;
  size_t pos = 12;
  while (Size - pos >= 8) {
    const int32_t len = int32_t(Le32(Data + pos + 4));
    // From here on, a break ends the walk but keeps the frames already collected, so a file
    // damaged after its third frame still yields three.
    if (len < 0 || size_t(len) > Size - pos - 8) break;
    const uint8_t* p = Data + pos + 8;
    const uint8_t* tag = Data + pos;
    pos += 8 + size_t(len) + size_t(len & 1);
    // An odd last chunk may lack its padding byte; without the clamp, Size - pos would wrap and
    // the loop would read past the end.
    if (pos > Size) pos = Size;
    if (std::memcmp(tag, "VP8X", 4) == 0) {
      if (seenX || len < 10) continue;
      seenX = true;
      animated = p[0] & 2;
      canvasW = int32_t(Le24(p + 4)) + 1;
      canvasH = int32_t(Le24(p + 7)) + 1;
    } else if (std::memcmp(tag, "ANIM", 4) == 0) {
      if (len >= 6) loops = p[4] | p[5] << 8;
    } else if (std::memcmp(tag, "ANMF", 4) == 0) {
      if (!seenX || !animated || len < 17) break;
      const int64_t x = int64_t(Le24(p)) * 2, y = int64_t(Le24(p + 3)) * 2;
      const int32_t w = int32_t(Le24(p + 6)) + 1, h = int32_t(Le24(p + 9)) + 1;
      const int32_t duration = int32_t(Le24(p + 12));
      const bool noBlend = p[15] & 2, dispose = p[15] & 1;
      if (x + w > canvasW || y + h > canvasH) break;
      if (canvas.empty() && !AllocFrameBuffer(canvas, canvasW, canvasH)) break;
      if (!WantsRawFrame(canvas.size(), frames)) break;  // no more frames wanted: not decoded
      std::vector<uint8_t> pixels;
      if (!DecodeFrame(p + 16, size_t(len) - 16, w, h, pixels)) break;
      BlendFrameRect(canvas, canvasW, pixels.data(), pixels.size(), x, y, w, h, !noBlend);
      if (!AddRawFrame(canvas, duration, frames)) break;
      // Clearing comes after AddRawFrame, so the frame is handed over with its rectangle drawn and
      // only the next one starts from the cleared area.
      if (dispose) ClearFrameRect(canvas, canvasW, canvasH, x, y, w, h);
    }
  }
  if (!animated || frames.empty()) return false;
  Anim.Width = canvasW;
  Anim.Height = canvasH;
  Anim.LoopCount = loops;
  Anim.Frames = std::move(frames);
  return true;
}
