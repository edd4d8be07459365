#include "ui/orlix/images/Orlix.Vp8L.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int64_t kVp8LMaxPixels = 0x4000000;
constexpr int kRootBits = 8;
constexpr int kMaxTableEntries = 4096;
constexpr uint32_t kMaxGroups = 1000000;
constexpr int kNumLengthCodes = 24, kNumDistanceCodes = 40;
const int kAlphabet[5] = {256 + kNumLengthCodes, 256, 256, 256, kNumDistanceCodes};
const uint8_t kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// (dx, dy) of the distance codes 1 .. 120, nearest neighbours first (section 5.2.2 "LZ77 Backward
// Reference", distance mapping).
const int8_t kDistanceMap[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1}, {2, 2}, {-2, 2},
    {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3}, {3, 2},  {-3, 2}, {0, 4}, {4, 0},
    {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3}, {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5}, {3, 4},
    {-3, 4}, {4, 3},  {-4, 3}, {5, 0},  {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2}, {-5, 2},
    {4, 4},  {-4, 4}, {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1}, {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6}, {6, 3}, {-6, 3},
    {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1}, {4, 6},  {-4, 6}, {6, 4}, {-6, 4},
    {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7}, {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5}, {-6, 5},
    {8, 0},  {4, 7},  {-4, 7}, {7, 4},  {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7}, {-5, 7},
    {7, 5},  {-7, 5}, {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6}, {8, 7}};

// WebP lossless format, section "Nomenclature": its ReadBits takes bits least significant first.
// Bits are taken from the low end of a 64-bit window, least significant first.
struct TBitReader {
  const uint8_t* Pos = nullptr;
  const uint8_t* End = nullptr;
  uint64_t Window = 0;
  int Bits = 0;
  bool Eos = false;

  TBitReader(const uint8_t* data, size_t size) : Pos(data), End(data + size) {
    if (size == 0) Eos = true;
    Fill();
  }
  void Fill() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Whole bytes up to 56 bits or more in one load while eight remain. The load also sets bits
    // above the count, to the values the bytes after it will bring, so they change nothing.
    if (End - Pos >= 8) {
      uint64_t next;
      std::memcpy(&next, Pos, sizeof next);
      const int n = (63 - Bits) >> 3;
      Window |= next << Bits;
      Pos += n;
      Bits += 8 * n;
      return;
    }
#endif
    while (Bits <= 56 && Pos < End) {
      Window |= uint64_t(*Pos++) << Bits;
      Bits += 8;
    }
  }
  void Skip(int n) {
    Window >>= n;
    Bits -= n;
    if (Bits < 0) {
      Eos = true;
      Bits = 0;
    }
  }
  uint32_t Read(int n) {
    if (Bits < n) Fill();
    const uint32_t v = uint32_t(Window & ((uint64_t(1) << n) - 1));
    Skip(n);
    return v;
  }
};

struct THuffmanCode {
  uint8_t Bits = 0;
  uint16_t Value = 0;
};
using TTable = std::vector<THuffmanCode>;

inline int ReadSymbol(const TTable& t, TBitReader& br) {
  if (br.Bits < 32) br.Fill();
  const THuffmanCode* e = &t[br.Window & 0xFF];
  if (e->Bits > kRootBits) {
    const int sub = e->Bits - kRootBits;
    br.Skip(kRootBits);
    e += e->Value + (br.Window & ((1u << sub) - 1));
  }
  br.Skip(e->Bits);
  return e->Value;
}

uint32_t ReverseBits(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// WebP lossless format, section 6.2.1 "Decoding and Building the Prefix Codes" (prefix codes from
// code lengths).
// Canonical prefix code from code lengths into an 8-bit root table with second-level tables per
// shared root prefix. False for bad or over-subscribed lengths or too large a table.
bool BuildTable(const uint8_t* lengths, int count, TTable& table) {
  int counts[16] = {};
  int nonZero = 0, lastSymbol = 0;
  for (int s = 0; s < count; ++s) {
    if (lengths[s] > 15) return false;
    if (lengths[s]) ++nonZero, lastSymbol = s;
    ++counts[lengths[s]];
  }
  if (nonZero == 0) return false;
  table.assign(1 << kRootBits, THuffmanCode{});
  if (nonZero == 1) {
    for (auto& e : table) e = {0, uint16_t(lastSymbol)};
    return true;
  }
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - counts[len];
    if (left < 0) return false;
  }
  uint32_t next[16] = {};
  for (int len = 1, code = 0; len <= 15; ++len) {
    code = (code + counts[len - 1] * (len > 1)) << 1;
    next[len] = uint32_t(code);
  }
  // Lengths of the longest codes under each root prefix decide the second-level table sizes.
  std::array<uint8_t, 256> subBits{};
  {
    uint32_t nx[16];
    std::memcpy(nx, next, sizeof nx);
    for (int len = 1; len <= 15; ++len)
      for (int s = 0; s < count; ++s)
        if (lengths[s] == len) {
          const uint32_t rev = ReverseBits(nx[len]++, len);
          if (len > kRootBits) subBits[rev & 0xFF] = std::max<uint8_t>(subBits[rev & 0xFF], uint8_t(len - kRootBits));
        }
  }
  std::array<uint16_t, 256> subOffset{};
  size_t total = 1 << kRootBits;
  for (int p = 0; p < 256; ++p)
    if (subBits[size_t(p)]) {
      subOffset[size_t(p)] = uint16_t(total - size_t(p));
      total += size_t(1) << subBits[size_t(p)];
      if (total > kMaxTableEntries) return false;
    }
  table.resize(total);
  for (int p = 0; p < 256; ++p)
    if (subBits[size_t(p)]) table[size_t(p)] = {uint8_t(kRootBits + subBits[size_t(p)]), subOffset[size_t(p)]};
  for (int len = 1; len <= 15; ++len)
    for (int s = 0; s < count; ++s) {
      if (lengths[s] != len) continue;
      const uint32_t rev = ReverseBits(next[len]++, len);
      if (len <= kRootBits) {
        for (uint32_t i = rev; i < 256; i += 1u << len) table[i] = {uint8_t(len), uint16_t(s)};
      } else {
        const uint32_t p = rev & 0xFF;
        const size_t base = p + subOffset[p];
        const int sub = subBits[p], own = len - kRootBits;
        for (uint32_t i = rev >> kRootBits; i < (1u << sub); i += 1u << own)
          table[base + i] = {uint8_t(own), uint16_t(s)};
      }
    }
  return true;
}

struct TScratch {
  std::vector<uint8_t> Lengths = std::vector<uint8_t>(280 + 2048);
};

// WebP lossless format, section 6.2.1 "Decoding and Building the Prefix Codes" (the normal code
// length code, repeat codes 16-18).
bool ReadCodeLengths(TBitReader& br, const uint8_t* clLengths, int alphabet, uint8_t* lengths) {
  TTable clTable;
  if (!BuildTable(clLengths, 19, clTable)) return false;
  int maxSymbol = alphabet;
  if (br.Read(1)) {
    const int nbits = 2 + 2 * int(br.Read(3));
    maxSymbol = 2 + int(br.Read(nbits));
    if (maxSymbol > alphabet) return false;
  }
  int symbol = 0, prevLength = 8;
  while (symbol < alphabet) {
    if (maxSymbol-- == 0) break;
    const int code = ReadSymbol(clTable, br);
    if (br.Eos) return false;
    if (code < 16) {
      lengths[symbol++] = uint8_t(code);
      if (code) prevLength = code;
      continue;
    }
    const int extra = code == 16 ? 2 : code == 17 ? 3 : 7;
    const int repeat = int(br.Read(extra)) + (code == 18 ? 11 : 3);
    if (symbol + repeat > alphabet) return false;
    const uint8_t value = code == 16 ? uint8_t(prevLength) : 0;
    std::fill_n(lengths + symbol, repeat, value);
    symbol += repeat;
  }
  return true;
}

// WebP lossless format, section 6.2.1 "Decoding and Building the Prefix Codes" (a simple or a
// normal code length code).
bool ReadCode(TBitReader& br, int alphabet, TScratch& scratch, TTable& table) {
  uint8_t* lengths = scratch.Lengths.data();
  std::fill_n(lengths, alphabet, uint8_t(0));
  if (br.Read(1)) {  // simple code: one or two symbols
    const int symbols = int(br.Read(1)) + 1;
    const int first = int(br.Read(br.Read(1) ? 8 : 1));
    if (first >= alphabet) return false;
    lengths[first] = 1;
    if (symbols == 2) {
      const int second = int(br.Read(8));
      if (second >= alphabet) return false;
      lengths[second] = 1;
    }
  } else {
    uint8_t clLengths[19] = {};
    const int n = int(br.Read(4)) + 4;
    for (int i = 0; i < n; ++i) clLengths[kCodeLengthOrder[i]] = uint8_t(br.Read(3));
    if (!ReadCodeLengths(br, clLengths, alphabet, lengths)) return false;
  }
  return !br.Eos && BuildTable(lengths, alphabet, table);
}

struct TGroup {
  TTable Codes[5];
};

struct TMeta {
  std::vector<uint32_t> EntropyImage;  // group index per block
  int32_t EntropyWidth = 0, EntropyBits = 0;
  std::vector<TGroup> Groups;
  int CacheBits = 0;
  std::vector<uint32_t> Cache;
};

struct TTransform {
  int Type = 0, Bits = 0;
  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Data;
};

int32_t DivRoundUp(int32_t v, int bits) { return (v + (1 << bits) - 1) >> bits; }

class TVp8LDecoder {
 public:
  TVp8LDecoder(const uint8_t* data, size_t size) : br_(data, size) {}
  bool DecodeImage(int32_t width, int32_t height, std::vector<uint32_t>& argb);
  TBitReader& Reader() { return br_; }

 private:
  bool DecodeStream(int32_t& width, int32_t height, bool top, std::vector<uint32_t>& out);
  bool ReadTransform(int32_t& width, int32_t height);
  bool ReadCodes(int32_t width, int32_t height, bool top, TMeta& meta);
  bool DecodePixels(int32_t width, int32_t height, TMeta& meta, std::vector<uint32_t>& out);

  TBitReader br_;
  TTransform transforms_[4];
  int used_ = 0;
};

// WebP lossless format, section 4 "Transforms" (the four transforms and their data).
bool TVp8LDecoder::ReadTransform(int32_t& width, int32_t height) {
  if (used_ == 4) return false;
  TTransform& t = transforms_[used_++];
  t.Type = int(br_.Read(2));
  t.Width = width;
  t.Height = height;
  if (t.Type == 0 || t.Type == 1) {
    t.Bits = int(br_.Read(3)) + 2;
    int32_t w = DivRoundUp(width, t.Bits);
    return DecodeStream(w, DivRoundUp(height, t.Bits), false, t.Data);
  }
  if (t.Type == 3) {
    const int colors = int(br_.Read(8)) + 1;
    t.Bits = colors > 16 ? 0 : colors > 4 ? 1 : colors > 2 ? 2 : 3;
    width = DivRoundUp(width, t.Bits);
    std::vector<uint32_t> coded;
    int32_t cw = colors;
    if (!DecodeStream(cw, 1, false, coded)) return false;
    t.Data.assign(size_t(1) << (8 >> t.Bits), 0);
    t.Data[0] = coded[0];
    for (int i = 1; i < colors; ++i) {
      const uint32_t a = coded[size_t(i)], b = t.Data[size_t(i - 1)];
      t.Data[size_t(i)] = (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u) |
                          (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu);
    }
  }
  return true;
}

// WebP lossless format, sections 5.2.3 "Color Cache Coding" and 6.2.2 "Decoding of Meta Prefix
// Codes".
bool TVp8LDecoder::ReadCodes(int32_t width, int32_t height, bool top, TMeta& meta) {
  uint32_t groups = 1;
  if (top && br_.Read(1)) {
    meta.EntropyBits = int(br_.Read(3)) + 2;
    meta.EntropyWidth = DivRoundUp(width, meta.EntropyBits);
    int32_t ew = meta.EntropyWidth;
    if (!DecodeStream(ew, DivRoundUp(height, meta.EntropyBits), false, meta.EntropyImage)) return false;
    for (uint32_t& v : meta.EntropyImage) {
      v = (v >> 8) & 0xFFFF;
      groups = std::max(groups, v + 1);
    }
    if (groups > kMaxGroups) return false;
  }
  TScratch scratch;
  meta.Groups.resize(groups);
  const int cacheSize = meta.CacheBits ? 1 << meta.CacheBits : 0;
  for (TGroup& g : meta.Groups)
    for (int i = 0; i < 5; ++i)
      if (!ReadCode(br_, kAlphabet[i] + (i == 0 ? cacheSize : 0), scratch, g.Codes[i])) return false;
  return true;
}

inline uint32_t CacheSlot(uint32_t argb, int bits) { return (argb * 0x1E35A7BDu) >> (32 - bits); }

// WebP lossless format, section 5.2.2 "LZ77 Backward Reference" (prefix coding of lengths and
// distances).
inline int CopyValue(int prefix, TBitReader& br) {
  if (prefix < 4) return prefix + 1;
  const int extra = (prefix - 2) >> 1;
  return ((2 + (prefix & 1)) << extra) + int(br.Read(extra)) + 1;
}

// WebP lossless format, section 6.2.3 "Decoding Entropy-Coded Image Data" (literals, backward
// references through the distance map, colour cache indexes).
bool TVp8LDecoder::DecodePixels(int32_t width, int32_t height, TMeta& meta, std::vector<uint32_t>& out) {
  const int64_t total = int64_t(width) * height;
  out.assign(size_t(total), 0);
  uint32_t* px = out.data();
  const int cacheBits = meta.CacheBits;
  uint32_t* cache = meta.Cache.data();
  const int eBits = meta.EntropyBits;
  const int32_t eMask = eBits ? (1 << eBits) - 1 : 0;
  // The group of the pixel at (x, y).
  auto groupAt = [&](int32_t x, int32_t y) {
    return &meta.Groups[eBits ? meta.EntropyImage[size_t((y >> eBits) * meta.EntropyWidth + (x >> eBits))] : 0];
  };
  int64_t pos = 0;
  int32_t x = 0, y = 0;
  const TGroup* group = groupAt(0, 0);
  // Every pixel goes into the cache as it is written, in the order of the pixels.
  auto remember = [cache, cacheBits](uint32_t argb) {
    if (cacheBits) cache[CacheSlot(argb, cacheBits)] = argb;
  };
  while (pos < total) {
    if (br_.Eos) return false;
    if (eBits && (x & eMask) == 0) group = groupAt(x, y);
    const int green = ReadSymbol(group->Codes[0], br_);
    if (green < 256) {
      const uint32_t red = uint32_t(ReadSymbol(group->Codes[1], br_));
      const uint32_t blue = uint32_t(ReadSymbol(group->Codes[2], br_));
      const uint32_t alpha = uint32_t(ReadSymbol(group->Codes[3], br_));
      const uint32_t argb = alpha << 24 | red << 16 | uint32_t(green) << 8 | blue;
      px[pos++] = argb;
      remember(argb);
      if (++x == width) x = 0, ++y;
    } else if (green < 256 + kNumLengthCodes) {
      const int length = CopyValue(green - 256, br_);
      const int distSymbol = ReadSymbol(group->Codes[4], br_);
      br_.Fill();
      const int code = CopyValue(distSymbol, br_);
      int64_t dist;
      if (code > 120) {
        dist = code - 120;
      } else {
        dist = int64_t(kDistanceMap[code - 1][0]) + int64_t(kDistanceMap[code - 1][1]) * width;
        if (dist < 1) dist = 1;
      }
      if (dist > pos || length > total - pos) return false;
      const uint32_t* from = px + pos - dist;
      uint32_t* to = px + pos;
      for (int i = 0; i < length; ++i) to[i] = from[i];  // one at a time: overlapping copies repeat
      if (cacheBits)
        for (int i = 0; i < length; ++i) remember(to[i]);
      pos += length;
      x += length;
      while (x >= width) x -= width, ++y;
      if (eBits && pos < total) group = groupAt(x, y);  // the next symbol picks its group anew
    } else {
      const int index = green - 256 - kNumLengthCodes;
      if (!cacheBits || index >= (1 << cacheBits)) return false;
      const uint32_t argb = cache[index];
      px[pos++] = argb;
      remember(argb);
      if (++x == width) x = 0, ++y;
    }
  }
  return !br_.Eos;
}

bool TVp8LDecoder::DecodeStream(int32_t& width, int32_t height, bool top, std::vector<uint32_t>& out) {
  if (top)
    while (br_.Read(1))
      if (!ReadTransform(width, height)) return false;
  TMeta meta;
  if (br_.Read(1)) {
    meta.CacheBits = int(br_.Read(4));
    if (meta.CacheBits < 1 || meta.CacheBits > 11) return false;
  }
  if (!ReadCodes(width, height, top, meta)) return false;
  if (meta.CacheBits) meta.Cache.assign(size_t(1) << meta.CacheBits, 0);
  if (br_.Eos || int64_t(width) * height > kVp8LMaxPixels) return false;
  return DecodePixels(width, height, meta, out);
}

inline uint32_t AddPixels(uint32_t a, uint32_t b) {
  return (((a & 0xFF00FF00u) + (b & 0xFF00FF00u)) & 0xFF00FF00u) |
         (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) & 0x00FF00FFu);
}
inline uint32_t Average2(uint32_t a, uint32_t b) { return (((a ^ b) & 0xFEFEFEFEu) >> 1) + (a & b); }
inline int Channel(uint32_t v, int shift) { return int((v >> shift) & 0xFF); }

// WebP lossless format, section 4.1 "Predictor Transform" (its 14 modes).
// The select predictor estimates p = L + T - TL and keeps whichever of L and T lies nearer it per
// channel; p - L is T - TL and p - T is L - TL, so the sums need no estimate.
inline uint32_t Select(uint32_t l, uint32_t t, uint32_t tl) {
  int pl = 0, pt = 0;
  for (int s = 0; s < 32; s += 8) {
    pl += std::abs(Channel(t, s) - Channel(tl, s));
    pt += std::abs(Channel(l, s) - Channel(tl, s));
  }
  return pl < pt ? l : t;
}

#if defined(__SSE2__)
// The two clamped gradient modes hold the left neighbour as four 16-bit channels from one pixel to
// the next; every step is exact in 16 bits and the pack clamps to 0 .. 255 as Clamp255 does.
inline __m128i Widen(uint32_t v) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128()); }

// Mode 12: L + T - TL per channel, clamped.
void PredictClampedGradient(uint32_t* row, const uint32_t* up, int32_t x0, int32_t x1) {
  if (x0 >= x1) return;
  __m128i left = Widen(row[x0 - 1]);
  for (int32_t x = x0; x < x1; ++x) {
    const __m128i pred = _mm_packus_epi16(_mm_sub_epi16(_mm_add_epi16(left, Widen(up[x])), Widen(up[x - 1])), left);
    const __m128i sum = _mm_add_epi8(_mm_cvtsi32_si128(int(row[x])), pred);
    row[x] = uint32_t(_mm_cvtsi128_si32(sum));
    left = _mm_unpacklo_epi8(sum, _mm_setzero_si128());
  }
}

// Mode 13: a = average of L and T; a + (a - TL) / 2 per channel (the division truncating towards
// zero), clamped.
void PredictClampedHalfGradient(uint32_t* row, const uint32_t* up, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) {
    const __m128i a = Widen(Average2(row[x - 1], up[x]));
    const __m128i d = _mm_sub_epi16(a, Widen(up[x - 1]));
    const __m128i half = _mm_srai_epi16(_mm_sub_epi16(d, _mm_srai_epi16(d, 15)), 1);
    const __m128i pred = _mm_packus_epi16(_mm_add_epi16(a, half), a);
    row[x] = AddPixels(row[x], uint32_t(_mm_cvtsi128_si32(pred)));
  }
}
#else
inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

inline uint32_t ClampAddSubtractFull(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) r |= uint32_t(Clamp255(Channel(a, s) + Channel(b, s) - Channel(c, s))) << s;
  return r;
}

inline uint32_t ClampAddSubtractHalf(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int s = 0; s < 32; s += 8) {
    const int ca = Channel(a, s);
    r |= uint32_t(Clamp255(ca + (ca - Channel(b, s)) / 2)) << s;
  }
  return r;
}

void PredictClampedGradient(uint32_t* row, const uint32_t* up, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], ClampAddSubtractFull(row[x - 1], up[x], up[x - 1]));
}

void PredictClampedHalfGradient(uint32_t* row, const uint32_t* up, int32_t x0, int32_t x1) {
  for (int32_t x = x0; x < x1; ++x)
    row[x] = AddPixels(row[x], ClampAddSubtractHalf(Average2(row[x - 1], up[x]), up[x - 1]));
}
#endif

// One predictor mode over the pixels [X0, X1) of a row, all of them after the row's first: Row is
// the row, Up the one above it (Up[Width] is the row's own first pixel, the top-right neighbour of
// its last). Modes that read only the row above run without a chain through the row.
void PredictRun(int mode, uint32_t* row, const uint32_t* up, int32_t x0, int32_t x1) {
  switch (mode) {
    case 0:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], 0xFF000000u);
      break;
    case 1:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], row[x - 1]);
      break;
    case 2:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], up[x]);
      break;
    case 3:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], up[x + 1]);
      break;
    case 4:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], up[x - 1]);
      break;
    case 5:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], Average2(Average2(row[x - 1], up[x + 1]), up[x]));
      break;
    case 6:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], Average2(row[x - 1], up[x - 1]));
      break;
    case 7:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], Average2(row[x - 1], up[x]));
      break;
    case 8:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], Average2(up[x - 1], up[x]));
      break;
    case 9:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], Average2(up[x], up[x + 1]));
      break;
    case 10:
      for (int32_t x = x0; x < x1; ++x)
        row[x] = AddPixels(row[x], Average2(Average2(row[x - 1], up[x - 1]), Average2(up[x], up[x + 1])));
      break;
    case 11:
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], Select(row[x - 1], up[x], up[x - 1]));
      break;
    case 12:
      PredictClampedGradient(row, up, x0, x1);
      break;
    case 13:
      PredictClampedHalfGradient(row, up, x0, x1);
      break;
    default:  // 14 and 15 predict black, like mode 0
      for (int32_t x = x0; x < x1; ++x) row[x] = AddPixels(row[x], 0xFF000000u);
      break;
  }
}

// The first row predicts from the left, the first column from above; every other pixel by the
// mode of its block, one run of a block's width at a time.
void UndoPredictor(const TTransform& t, std::vector<uint32_t>& px) {
  const int32_t w = t.Width, h = t.Height;
  uint32_t* d = px.data();
  d[0] = AddPixels(d[0], 0xFF000000u);
  for (int32_t x = 1; x < w; ++x) d[x] = AddPixels(d[x], d[x - 1]);
  const int32_t bw = DivRoundUp(w, t.Bits), block = int32_t(1) << t.Bits;
  for (int32_t y = 1; y < h; ++y) {
    uint32_t* row = d + size_t(y) * size_t(w);
    const uint32_t* up = row - w;
    row[0] = AddPixels(row[0], up[0]);
    const uint32_t* modes = t.Data.data() + size_t(y >> t.Bits) * size_t(bw);
    for (int32_t b = 0; b < bw; ++b) {
      const int32_t x0 = std::max<int32_t>(1, b * block), x1 = std::min(w, (b + 1) * block);
      PredictRun(int((modes[b] >> 8) & 0xF), row, up, x0, x1);
    }
  }
}

inline int ColorDelta(int8_t t, int8_t c) { return (int(t) * int(c)) >> 5; }

// WebP lossless format, section 4.2 "Color Transform": the three multipliers hold over a block's
// width of each row.
void UndoColor(const TTransform& t, std::vector<uint32_t>& px) {
  const int32_t bw = DivRoundUp(t.Width, t.Bits), block = int32_t(1) << t.Bits;
  for (int32_t y = 0; y < t.Height; ++y) {
    uint32_t* row = px.data() + size_t(y) * size_t(t.Width);
    const uint32_t* m = t.Data.data() + size_t(y >> t.Bits) * size_t(bw);
    for (int32_t bx = 0; bx < bw; ++bx) {
      const uint32_t e = m[bx];
      const int8_t g2r = int8_t(e & 0xFF), g2b = int8_t((e >> 8) & 0xFF), r2b = int8_t((e >> 16) & 0xFF);
      const int32_t x1 = std::min(t.Width, (bx + 1) * block);
      for (int32_t x = bx * block; x < x1; ++x) {
        const uint32_t v = row[x];
        const int8_t green = int8_t((v >> 8) & 0xFF);
        const int red = (int((v >> 16) & 0xFF) + ColorDelta(g2r, green)) & 0xFF;
        int blue = int(v & 0xFF) + ColorDelta(g2b, green);
        blue = (blue + ColorDelta(r2b, int8_t(red))) & 0xFF;
        row[x] = (v & 0xFF00FF00u) | uint32_t(red) << 16 | uint32_t(blue);
      }
    }
  }
}

// WebP lossless format, section 4.3 "Subtract Green Transform".
void UndoSubtractGreen(std::vector<uint32_t>& px) {
  for (uint32_t& v : px) {
    const uint32_t g = (v >> 8) & 0xFF;
    v = (v & 0xFF00FF00u) | ((((v & 0x00FF00FFu) + (g << 16 | g)) & 0x00FF00FFu));
  }
}

// WebP lossless format, section 4.4 "Color Indexing Transform" (with pixel bundling).
void UndoColorIndexing(const TTransform& t, std::vector<uint32_t>& px) {
  std::vector<uint32_t> out(size_t(t.Width) * size_t(t.Height));
  const uint32_t* table = t.Data.data();
  const int32_t codedWidth = DivRoundUp(t.Width, t.Bits);
  const int perPixel = 1 << t.Bits, bits = 8 >> t.Bits;
  const uint32_t mask = (1u << bits) - 1;
  for (int32_t y = 0; y < t.Height; ++y) {
    const uint32_t* src = px.data() + size_t(y) * size_t(codedWidth);
    uint32_t* dst = out.data() + size_t(y) * size_t(t.Width);
    for (int32_t x = 0; x < t.Width; ++x) {
      const uint32_t g = (src[x >> t.Bits] >> 8) & 0xFF;
      dst[x] = table[(g >> ((x & (perPixel - 1)) * bits)) & mask];
    }
  }
  px.swap(out);
}

bool TVp8LDecoder::DecodeImage(int32_t width, int32_t height, std::vector<uint32_t>& argb) {
  // The declared size, before a colour-indexing transform narrows the coded width: undoing the
  // transforms makes the full width x height.
  if (int64_t(width) * height > kVp8LMaxPixels) return false;
  int32_t w = width;
  if (!DecodeStream(w, height, true, argb)) return false;
  for (int i = used_ - 1; i >= 0; --i) {
    const TTransform& t = transforms_[i];
    switch (t.Type) {
      case 0:
        UndoPredictor(t, argb);
        break;
      case 1:
        UndoColor(t, argb);
        break;
      case 2:
        UndoSubtractGreen(argb);
        break;
      default:
        UndoColorIndexing(t, argb);
        break;
    }
  }
  return true;
}

}  // namespace

// WebP lossless format, sections 3 "RIFF Header" and 7 "Overall Structure of the Format".
bool DecodeVp8L(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Bgra, int32_t& Width, int32_t& Height) {
  Bgra.clear();
  Width = Height = 0;
  if (Data == nullptr || Size <= 4 || Data[0] != 0x2F) return false;
  TVp8LDecoder d(Data + 1, Size - 1);
  TBitReader& br = d.Reader();
  Width = int32_t(br.Read(14)) + 1;
  Height = int32_t(br.Read(14)) + 1;
  br.Read(1);  // alpha in use: the decoded alpha values are used as they are
  if (br.Read(3) != 0) return false;
  std::vector<uint32_t> argb;
  if (!d.DecodeImage(Width, Height, argb)) return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // A pixel's value A << 24 | R << 16 | G << 8 | B lies in memory as B, G, R, A already.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(argb.data());
  Bgra.assign(bytes, bytes + argb.size() * 4);
#else
  Bgra.resize(argb.size() * 4);
  uint8_t* o = Bgra.data();
  for (uint32_t v : argb) {
    *o++ = uint8_t(v);
    *o++ = uint8_t(v >> 8);
    *o++ = uint8_t(v >> 16);
    *o++ = uint8_t(v >> 24);
  }
#endif
  return true;
}

std::vector<uint8_t> DecodeVp8LAlphaPlane(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height) {
  std::vector<uint8_t> plane;
  if (Data == nullptr || Size < 2 || Width < 1 || Height < 1) return plane;
  TVp8LDecoder d(Data + 1, Size - 1);
  std::vector<uint32_t> argb;
  if (!d.DecodeImage(Width, Height, argb)) return plane;
  plane.resize(argb.size());
  for (size_t i = 0; i < argb.size(); ++i) plane[i] = uint8_t(argb[i] >> 8);
  return plane;
}
