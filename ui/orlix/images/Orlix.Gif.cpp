#include "ui/orlix/images/Orlix.Gif.h"

#include <array>
#include <cstring>

namespace {

// Bounds-checked reader over the file in memory.
struct TGifReader {
  const uint8_t* Data;
  size_t Size, Pos = 0;
  bool Byte(uint8_t& v) {
    if (Pos >= Size) return false;
    v = Data[Pos++];
    return true;
  }
  bool Word(uint16_t& v) {
    if (Size - Pos < 2 || Pos > Size) return false;
    v = uint16_t(Data[Pos] | Data[Pos + 1] << 8);
    Pos += 2;
    return true;
  }
  bool Bytes(uint8_t* out, size_t n) {
    if (Pos > Size || Size - Pos < n) return false;
    std::memcpy(out, Data + Pos, n);
    Pos += n;
    return true;
  }
  void Skip(size_t n) { Pos = (Pos > Size || Size - Pos < n) ? Size : Pos + n; }
  // Joins data sub-blocks up to the zero size byte; a short block keeps what there is.
  void SubBlocks(std::vector<uint8_t>& out) {
    uint8_t n = 0;
    while (Byte(n) && n != 0) {
      const size_t take = std::min<size_t>(n, Size - Pos);
      out.insert(out.end(), Data + Pos, Data + Pos + take);
      Pos += take;
      if (take < n) return;
    }
  }
  void SkipSubBlocks() {
    uint8_t n = 0;
    while (Byte(n) && n != 0) Skip(n);
  }
  // A block of the expected size; any other size is skipped with the sub-blocks after it.
  bool ExpectBlockSize(uint8_t expected) {
    uint8_t n = 0;
    if (!Byte(n)) return false;
    if (n == expected) return true;
    Skip(n);
    SkipSubBlocks();
    return false;
  }
};

using TColorTable = std::array<uint8_t, 768>;

struct TGifContext {
  TGifReader In{nullptr, 0, 0};
  int32_t Width = 0, Height = 0;
  bool HasGlobalColorTable = false;
  TColorTable GlobalColorTable{};
  int32_t LoopCount = 1;
  std::vector<uint8_t> Canvas, Saved;
  int32_t Delay = 0, Disposal = 0, TransparentIndex = -1;
  bool HasGraphicControl = false;
  TOrlixRawAnimFrameArray Frames;

  void ResetGraphicControl() {
    Delay = 0;
    Disposal = 0;
    TransparentIndex = -1;
    HasGraphicControl = false;
  }
};

// GIF89a sections 19 "Global Color Table" and 21 "Local Color Table".
bool ReadColorTable(TGifReader& in, TColorTable& table, size_t entries) {
  table.fill(0);
  return in.Bytes(table.data(), entries * 3);
}

// GIF89a section 23 "Graphic Control Extension" (disposal, delay, transparency).
void ReadGraphicControl(TGifContext& g) {
  if (!g.In.ExpectBlockSize(4)) return;
  uint8_t b[4];
  if (!g.In.Bytes(b, 4)) return;
  uint8_t terminator = 0;
  g.In.Byte(terminator);  // its value is not checked
  g.HasGraphicControl = true;
  g.Disposal = (b[0] >> 2) & 7;
  g.Delay = (b[1] | b[2] << 8) * 10;
  g.TransparentIndex = (b[0] & 1) ? b[3] : -1;
}

// GIF89a section 26 "Application Extension" (NETSCAPE2.0 carries the loop count).
void ReadApplicationExt(TGifContext& g) {
  if (!g.In.ExpectBlockSize(11)) return;
  uint8_t id[11];
  if (!g.In.Bytes(id, 11)) return;
  if (std::memcmp(id, "NETSCAPE2.0", 11) != 0) {
    g.In.SkipSubBlocks();
    return;
  }
  uint8_t n = 0;
  while (g.In.Byte(n) && n != 0) {
    if (n != 3) {
      g.In.Skip(n);
      continue;
    }
    uint8_t sub[3];
    if (!g.In.Bytes(sub, 3)) return;
    if (sub[0] == 1) g.LoopCount = sub[1] | sub[2] << 8;  // plays as stated: 0 = without end
  }
}

// GIF89a sections 23-26, the extensions (24 "Comment Extension" and 25 "Plain Text Extension"
// are skipped).
void ReadExtension(TGifContext& g) {
  uint8_t label = 0;
  if (!g.In.Byte(label)) return;
  if (label == 0xF9)
    ReadGraphicControl(g);
  else if (label == 0xFF)
    ReadApplicationExt(g);
  else
    g.In.SkipSubBlocks();
}

void ComposeFrame(TGifContext& g, const std::vector<uint8_t>& indices, const TColorTable& table, int32_t left,
                  int32_t top, int32_t w, int32_t h, bool interlaced, int32_t transparent) {
  const std::vector<int32_t> map = interlaced ? GifInterlaceRows(h) : std::vector<int32_t>();
  for (int32_t r = 0; r < h; ++r) {
    const int64_t y = int64_t(interlaced ? map[size_t(r)] : r) + top;
    if (y < 0 || y >= g.Height) continue;
    const uint8_t* src = indices.data() + size_t(r) * size_t(w);
    uint8_t* row = g.Canvas.data() + size_t(y) * size_t(g.Width) * 4;
    const int32_t c1 = std::min<int32_t>(w, g.Width - left);
    for (int32_t c = 0; c < c1; ++c) {
      const int i = src[c];
      if (i == transparent) continue;
      uint8_t* p = row + size_t(left + c) * 4;
      p[0] = table[size_t(i) * 3 + 2];
      p[1] = table[size_t(i) * 3 + 1];
      p[2] = table[size_t(i) * 3];
      p[3] = 255;
    }
  }
}

// GIF89a sections 20 "Image Descriptor" and 22 "Table Based Image Data".
// One image descriptor and everything that belongs to it; false ends the decode.
bool ReadImage(TGifContext& g) {
  if (!WantsRawFrame(g.Canvas.size(), g.Frames)) return false;  // no more frames wanted: not decoded
  uint16_t left = 0, top = 0, w = 0, h = 0;
  uint8_t packed = 0;
  if (!g.In.Word(left) || !g.In.Word(top) || !g.In.Word(w) || !g.In.Word(h) || !g.In.Byte(packed)) return false;
  const bool hasLocal = packed & 0x80, interlaced = packed & 0x40;
  const size_t localEntries = size_t(1) << ((packed & 7) + 1);
  if (w == 0 || h == 0) {
    if (hasLocal) g.In.Skip(localEntries * 3);
    uint8_t minCode = 0;
    if (!g.In.Byte(minCode)) return false;
    g.In.SkipSubBlocks();
    g.ResetGraphicControl();
    return true;
  }
  // 65535 × 65535 can pass the pixel limit only through an image larger than the limit.
  if (int64_t(w) * h > kOrlixMaxCanvasPixels) return false;
  TColorTable table{};
  if (hasLocal) {
    if (!ReadColorTable(g.In, table, localEntries)) return false;
  } else if (g.HasGlobalColorTable) {
    table = g.GlobalColorTable;
  } else {
    return false;
  }
  uint8_t minCode = 0;
  if (!g.In.Byte(minCode)) return false;
  std::vector<uint8_t> data;
  g.In.SubBlocks(data);
  std::vector<uint8_t> indices(size_t(w) * h, 0);
  if (!GifLzwDecode(data.data(), data.size(), minCode, indices)) return false;
  const int32_t disposal = g.HasGraphicControl ? g.Disposal : 0;
  const int32_t transparent = g.HasGraphicControl ? g.TransparentIndex : -1;
  if (disposal == 3) CopyFrameBuffer(g.Canvas, g.Saved);
  ComposeFrame(g, indices, table, left, top, w, h, interlaced, transparent);
  if (!AddRawFrame(g.Canvas, g.Delay, g.Frames)) return false;
  if (disposal == 2) ClearFrameRect(g.Canvas, g.Width, g.Height, left, top, w, h);
  if (disposal == 3) RestoreFrameBuffer(g.Canvas, g.Saved);
  g.ResetGraphicControl();
  return true;
}

}  // namespace

// GIF89a appendix E "Interlaced Images" (the four passes).
std::vector<int32_t> GifInterlaceRows(int32_t Height) {
  std::vector<int32_t> rows;
  rows.reserve(size_t(std::max(Height, 0)));
  static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t r = kStart[pass]; r < Height; r += kStep[pass]) rows.push_back(r);
  return rows;
}

// GIF89a appendix F "Variable-Length-Code LZW Compression".
bool GifLzwDecode(const uint8_t* Data, size_t Size, int MinCodeSize, std::vector<uint8_t>& Indices) {
  if (MinCodeSize < 2 || MinCodeSize > 8) return false;
  const int clear = 1 << MinCodeSize, end = clear + 1;
  int next = clear + 2, codeSize = MinCodeSize + 1, prev = -1;
  // Each entry: prefix code, last byte, first byte, string length.
  struct TEntry {
    int16_t Prefix;
    uint8_t Last, First;
    uint16_t Length;
  };
  std::array<TEntry, 4096> dict{};
  for (int i = 0; i < clear; ++i) dict[size_t(i)] = {-1, uint8_t(i), uint8_t(i), 1};
  const size_t total = Indices.size();
  size_t count = 0, pos = 0;
  uint32_t bits = 0;
  int nbits = 0;
  uint8_t* out = Indices.data();
  for (;;) {
    while (nbits < codeSize) {
      if (pos >= Size) return false;  // the data ran out before the image was complete
      bits |= uint32_t(Data[pos++]) << nbits;
      nbits += 8;
    }
    const int code = int(bits & ((1u << codeSize) - 1));
    bits >>= codeSize;
    nbits -= codeSize;
    if (code == clear) {
      codeSize = MinCodeSize + 1;
      next = end + 1;
      prev = -1;
      continue;
    }
    if (code == end) return count > 0;
    if (code > next || (code == next && prev < 0)) return false;
    // The string of code (or, for code == next, prev's string plus its own first byte), written
    // from its end into its place, cut at the pixel count.
    const int base = code == next ? prev : code;
    const size_t len = size_t(dict[size_t(base)].Length) + (code == next ? 1 : 0);
    const uint8_t first = dict[size_t(base)].First;
    if (code == next) {
      if (count + len - 1 < total) out[count + len - 1] = first;
    }
    size_t at = count + dict[size_t(base)].Length;
    for (int e = base; e >= 0; e = dict[size_t(e)].Prefix) {
      --at;
      if (at < total) out[at] = dict[size_t(e)].Last;
    }
    count = std::min(total, count + len);
    if (prev >= 0 && next < 4096) {
      const TEntry& p = dict[size_t(prev)];
      dict[size_t(next)] = {int16_t(prev), first, p.First, uint16_t(p.Length + 1)};
      ++next;
      if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    prev = code;
    if (count >= total) return true;
  }
}

// GIF89a sections 17 "Header", 18 "Logical Screen Descriptor" and 27 "Trailer".
bool DecodeGif(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim) {
  Anim.Clear();
  if (Data == nullptr || Size < 6) return false;
  if (std::memcmp(Data, "GIF87a", 6) != 0 && std::memcmp(Data, "GIF89a", 6) != 0) return false;
  TGifContext g;
  g.In = {Data, Size, 6};
  uint16_t w = 0, h = 0;
  uint8_t packed = 0, background = 0, aspect = 0;
  if (!g.In.Word(w) || !g.In.Word(h) || !g.In.Byte(packed) || !g.In.Byte(background) || !g.In.Byte(aspect))
    return false;
  g.Width = w;
  g.Height = h;
  if (packed & 0x80) {
    if (!ReadColorTable(g.In, g.GlobalColorTable, size_t(1) << ((packed & 7) + 1))) return false;
    g.HasGlobalColorTable = true;
  }
  if (!AllocFrameBuffer(g.Canvas, g.Width, g.Height)) return false;
  uint8_t introducer = 0;
  while (g.In.Byte(introducer)) {
    if (introducer == 0) continue;
    if (introducer == 0x21) {
      ReadExtension(g);
    } else if (introducer != 0x2C || !ReadImage(g)) {
      break;
    }
  }
  if (g.Frames.empty()) return false;
  Anim.Width = g.Width;
  Anim.Height = g.Height;
  Anim.LoopCount = g.LoopCount;
  Anim.Frames = std::move(g.Frames);
  return true;
}
