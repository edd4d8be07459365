#include "ui/orlix/images/Orlix.Vp8.h"

#include <algorithm>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/orlix/images/Orlix.Vp8LoopFilter.h"
#include "ui/orlix/images/Orlix.Vp8Tables.h"

namespace {

using namespace vp8;

constexpr int64_t kMaxPixels = 0x4000000;
constexpr int kMaxPartitions = 8;
// Row stride of the macroblock work area.
constexpr int kBps = 32;

enum { kDcPred = 0, kVPred = 1, kHPred = 2, kTmPred = 3 };
enum { kSubDc = 0, kSubTm, kSubVe, kSubHe, kSubLd, kSubRd, kSubVr, kSubVl, kSubHd, kSubHu };
// The sub-block mode that a whole-block luma mode stands for in the neighbours' contexts.
const uint8_t kSubModeOfLuma[4] = {kSubDc, kSubVe, kSubHe, kSubTm};

inline uint8_t Clip255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// RFC 6386 section 7 "Boolean Entropy Decoder" (7.3 "Actual Implementation").
// The boolean entropy decoder. Range is kept as range - 1; Bits counts the bits held in Value
// beyond the 8 in use. A byte needed beyond the end reads as 0 and sets Eof, a second such
// byte EofAgain.
struct TBoolReader {
  const uint8_t* Pos = nullptr;
  const uint8_t* End = nullptr;
  uint64_t Value = 0;
  uint32_t Range = 254;
  int Bits = -8;
  bool Eof = false, EofAgain = false;

  void Init(const uint8_t* data, size_t size) {
    Pos = data;
    End = data + size;
    Value = 0;
    Range = 254;
    Bits = -8;
    Eof = EofAgain = false;
  }
  void Load() {
    if (End - Pos >= 8) {
      uint64_t v = 0;
      for (int i = 0; i < 7; ++i) v = v << 8 | Pos[i];
      Pos += 7;
      Value = Value << 56 | v;
      Bits += 56;
    } else if (Pos < End) {
      Value = Value << 8 | *Pos++;
      Bits += 8;
    } else {
      if (Eof) EofAgain = true;
      Eof = true;
      Value <<= 8;
      Bits += 8;
    }
  }
  int Bit(int prob) {
    if (Bits < 0) Load();
    const uint32_t split = (Range * uint32_t(prob)) >> 8;
    int bit;
    if (uint32_t(Value >> Bits) > split) {
      Range -= split + 1;
      Value -= uint64_t(split + 1) << Bits;
      bit = 1;
    } else {
      Range = split;
      bit = 0;
    }
    const int shift = 7 - (31 - __builtin_clz(Range + 1));
    Range = ((Range + 1) << shift) - 1;
    Bits -= shift;
    return bit;
  }
  uint32_t Literal(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = v << 1 | uint32_t(Bit(128));
    return v;
  }
  // A magnitude of n bits followed by a sign bit.
  int Signed(int n) {
    const int v = int(Literal(n));
    return Bit(128) ? -v : v;
  }
  // A flag, then when it is set a signed value of n bits; 0 otherwise.
  int OptionalSigned(int n) { return Bit(128) ? Signed(n) : 0; }
};

struct TQuant {
  int YDc = 0, YAc = 0, Y2Dc = 0, Y2Ac = 0, UvDc = 0, UvAc = 0;
};

// Context bits of the blocks with coefficients: 4 luma columns (or rows), 2 + 2 chroma, and the
// second-order block.
struct TNonZero {
  uint8_t Y = 0, U = 0, V = 0, Dc = 0;
};

struct TDecoder {
  TBoolReader First;
  TBoolReader Tokens[kMaxPartitions];
  int NumPartitions = 1;
  int Width = 0, Height = 0, MbW = 0, MbH = 0;

  bool Segmentation = false, UpdateMap = false, Absolute = true;
  int SegQuant[4] = {}, SegFilter[4] = {};
  uint8_t SegProbs[3] = {255, 255, 255};
  TQuant Quant[4];

  TTokenProbs Probs;
  bool UseSkip = false;
  int SkipProb = 0;

  bool SimpleFilter = false, Deltas = false;
  int FilterLevel = 0, Sharpness = 0;
  int RefDelta[4] = {}, ModeDelta[4] = {};
  int FilterType = 0;

  // The planes hold one macroblock row (macroblock-aligned) below the rows of the row above that
  // are still to be filtered or converted: kYKept luma and kUvKept chroma rows. Every sample is
  // written before it is read. Top: the last rows of the row above as they were before filtering,
  // which prediction reads.
  std::unique_ptr<uint8_t[]> Y, U, V, TopY, TopU, TopV;
  int YStride = 0, UvStride = 0;
  std::vector<TFilterInfo> Filters;  // of the macroblock row being decoded
  std::vector<TNonZero> TopNz;
  std::vector<uint8_t> TopModes;  // 4 sub-block modes per macroblock column
};

// RFC 6386 section 9 "Frame Header" (segments, filter type and level, partitions, dequantisation
// indices, probability updates) and its syntax in section 19 "Annex A: Bitstream Syntax".
// Frame header, segment and filter headers, quantisers, token probabilities and partitions.
bool ParseHeader(TDecoder& d, const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
  if (size < 10) return false;
  const uint32_t tag = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16;
  if (tag & 1) return false;  // not a key frame
  if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return false;
  d.Width = (data[6] | data[7] << 8) & 0x3FFF;
  d.Height = (data[8] | data[9] << 8) & 0x3FFF;
  width = d.Width;
  height = d.Height;
  const size_t firstSize = tag >> 5;
  if (firstSize > size - 10) return false;
  TBoolReader& br = d.First;
  br.Init(data + 10, firstSize);
  if (br.Bit(128)) return false;  // colour space 1 is reserved
  br.Bit(128);                    // clamping: pixels are always clamped

  d.Segmentation = br.Bit(128);
  if (d.Segmentation) {
    d.UpdateMap = br.Bit(128);
    const bool updateData = br.Bit(128);
    if (updateData) {
      d.Absolute = br.Bit(128);
      for (int& q : d.SegQuant) q = br.OptionalSigned(7);
      for (int& f : d.SegFilter) f = br.OptionalSigned(6);
    }
    if (d.UpdateMap)
      for (uint8_t& p : d.SegProbs) p = br.Bit(128) ? uint8_t(br.Literal(8)) : 255;
  }

  d.SimpleFilter = br.Bit(128);
  d.FilterLevel = int(br.Literal(6));
  d.Sharpness = int(br.Literal(3));
  d.Deltas = br.Bit(128);
  if (d.Deltas && br.Bit(128)) {
    for (int& r : d.RefDelta) r = br.OptionalSigned(6);
    for (int& m : d.ModeDelta) m = br.OptionalSigned(6);
  }
  d.NumPartitions = 1 << br.Literal(2);

  const int base = int(br.Literal(7));
  const int yDc = br.OptionalSigned(4), y2Dc = br.OptionalSigned(4), y2Ac = br.OptionalSigned(4);
  const int uvDc = br.OptionalSigned(4), uvAc = br.OptionalSigned(4);
  for (int s = 0; s < 4; ++s) {
    const int q = !d.Segmentation ? base : d.Absolute ? d.SegQuant[s] : base + d.SegQuant[s];
    auto at = [q](int delta, int most) { return std::clamp(q + delta, 0, most); };
    TQuant& m = d.Quant[s];
    m.YDc = kDcSteps[at(yDc, 127)];
    m.YAc = kAcSteps[at(0, 127)];
    m.Y2Dc = kDcSteps[at(y2Dc, 127)] * 2;
    m.Y2Ac = std::max(int((kAcSteps[at(y2Ac, 127)] * 101581) >> 16), 8);
    m.UvDc = kDcSteps[at(uvDc, 117)];
    m.UvAc = kAcSteps[at(uvAc, 127)];
  }

  br.Bit(128);  // refresh entropy probabilities: there is no later frame
  std::memcpy(d.Probs, kDefaultTokenProbs, sizeof d.Probs);
  for (int t = 0; t < kBlockTypes; ++t)
    for (int b = 0; b < kBands; ++b)
      for (int c = 0; c < kContexts; ++c)
        for (int n = 0; n < kTokenNodes; ++n)
          if (br.Bit(kTokenUpdateProbs[t][b][c][n])) d.Probs[t][b][c][n] = uint8_t(br.Literal(8));
  d.UseSkip = br.Bit(128);
  if (d.UseSkip) d.SkipProb = int(br.Literal(8));

  // Token partitions: sizes of all but the last, 3 bytes each, after the first partition.
  const uint8_t* table = data + 10 + firstSize;
  size_t rest = size - 10 - firstSize;
  const size_t tableSize = size_t(3) * size_t(d.NumPartitions - 1);
  if (rest < tableSize) return false;
  const uint8_t* part = table + tableSize;
  rest -= tableSize;
  for (int p = 0; p < d.NumPartitions; ++p) {
    size_t len = rest;
    if (p + 1 < d.NumPartitions) {
      const uint8_t* s = table + 3 * p;
      len = std::min(rest, size_t(s[0] | s[1] << 8 | s[2] << 16));
    }
    d.Tokens[p].Init(part, len);
    part += len;
    rest -= len;
  }
  return true;
}

// The tokens of one block from position First on, dequantised into Out at their raster
// positions. Returns the position after the last token read (First when the block is empty).
int ReadCoeffs(TBoolReader& br, const uint8_t (*probs)[kContexts][kTokenNodes], int ctx, int first, int dcq, int acq,
               int32_t* out) {
  int n = first;
  const uint8_t* p = probs[kBandOf[n]][ctx];
  if (!br.Bit(p[0])) return n;
  for (;;) {
    while (!br.Bit(p[1])) {
      if (++n == 16) return 16;
      p = probs[kBandOf[n]][0];
    }
    int v;
    int next;
    if (!br.Bit(p[2])) {
      v = 1;
      next = 1;
    } else {
      next = 2;
      if (!br.Bit(p[3])) {
        v = !br.Bit(p[4]) ? 2 : 3 + br.Bit(p[5]);
      } else if (!br.Bit(p[6])) {
        v = !br.Bit(p[7]) ? 5 + br.Bit(159) : 7 + 2 * br.Bit(165) + br.Bit(145);
      } else {
        const uint8_t* extra;
        int base;
        if (!br.Bit(p[8])) {
          const bool cat4 = br.Bit(p[9]);
          extra = cat4 ? kCat4Probs : kCat3Probs;
          base = cat4 ? 19 : 11;
        } else {
          const bool cat6 = br.Bit(p[10]);
          extra = cat6 ? kCat6Probs : kCat5Probs;
          base = cat6 ? 67 : 35;
        }
        v = 0;
        for (; *extra; ++extra) v = v << 1 | br.Bit(*extra);
        v += base;
      }
    }
    if (br.Bit(128)) v = -v;
    out[kZigzag[n]] = v * (n > 0 ? acq : dcq);
    if (++n == 16) return 16;
    p = probs[kBandOf[n]][next];
    if (!br.Bit(p[0])) return n;
  }
}

// RFC 6386 section 14.3 "Implementation of the WHT Inversion".
// The inverse Walsh-Hadamard transform of the second-order block into the 16 luma DC values.
void InverseWht(const int32_t* in, int32_t* coeffs) {
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int a = in[i] + in[12 + i], b = in[4 + i] + in[8 + i];
    const int c = in[4 + i] - in[8 + i], d = in[i] - in[12 + i];
    t[i] = a + b;
    t[4 + i] = c + d;
    t[8 + i] = a - b;
    t[12 + i] = d - c;
  }
  for (int i = 0; i < 4; ++i) {
    const int32_t* r = t + 4 * i;
    const int a = r[0] + r[3], b = r[1] + r[2], c = r[1] - r[2], d = r[0] - r[3];
    coeffs[(4 * i + 0) * 16] = (a + b + 3) >> 3;
    coeffs[(4 * i + 1) * 16] = (c + d + 3) >> 3;
    coeffs[(4 * i + 2) * 16] = (a - b + 3) >> 3;
    coeffs[(4 * i + 3) * 16] = (d - c + 3) >> 3;
  }
}

inline int Mul1(int a) { return int((int64_t(a) * 20091) >> 16) + a; }  // × √2 cos(π/8)
inline int Mul2(int a) { return int((int64_t(a) * 35468) >> 16); }      // × √2 sin(π/8)

// RFC 6386 sections 14.4 "Implementation of the DCT Inversion" and 14.5 "Summation of Predictor
// and Residue".
// Adds the inverse DCT of one block to the 4x4 pixels at Dst.
void AddInverseDct(const int32_t* in, uint8_t* dst) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int a = in[i] + in[8 + i], b = in[i] - in[8 + i];
    const int c = Mul2(in[4 + i]) - Mul1(in[12 + i]);
    const int d = Mul1(in[4 + i]) + Mul2(in[12 + i]);
    t[i] = a + d;
    t[12 + i] = a - d;
    t[4 + i] = b + c;
    t[8 + i] = b - c;
  }
  for (int i = 0; i < 4; ++i, dst += kBps) {
    const int* r = t + 4 * i;
    const int a = r[0] + r[2], b = r[0] - r[2];
    const int c = Mul2(r[1]) - Mul1(r[3]), d = Mul1(r[1]) + Mul2(r[3]);
    dst[0] = Clip255(dst[0] + ((a + d + 4) >> 3));
    dst[1] = Clip255(dst[1] + ((b + c + 4) >> 3));
    dst[2] = Clip255(dst[2] + ((b - c + 4) >> 3));
    dst[3] = Clip255(dst[3] + ((a - d + 4) >> 3));
  }
}

#if defined(__SSE2__)
// Two rows of four pixels in 16-bit lanes. A change beyond ±255 clamps every pixel as ±255 does,
// and keeps the sum within 16 bits.
void AddInverseDctDc(int dc, uint8_t* dst) {
  const __m128i v = _mm_set1_epi16(int16_t(std::clamp((dc + 4) >> 3, -255, 255)));
  for (int y = 0; y < 4; y += 2, dst += 2 * kBps) {
    int32_t a, b;
    std::memcpy(&a, dst, 4);
    std::memcpy(&b, dst + kBps, 4);
    const __m128i rows = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(rows, _mm_setzero_si128()), v);
    const __m128i packed = _mm_packus_epi16(sum, sum);
    a = _mm_cvtsi128_si32(packed);
    b = _mm_cvtsi128_si32(_mm_srli_si128(packed, 4));
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + kBps, &b, 4);
  }
}
#else
void AddInverseDctDc(int dc, uint8_t* dst) {
  const int v = (dc + 4) >> 3;
  for (int y = 0; y < 4; ++y, dst += kBps)
    for (int x = 0; x < 4; ++x) dst[x] = Clip255(dst[x] + v);
}
#endif

// Adds a block's residual (nothing, the DC alone, or the whole transform) and clears the
// coefficients for the next macroblock.
void AddResidual(int32_t* coeffs, bool full, uint8_t* dst) {
  if (full) {
    AddInverseDct(coeffs, dst);
    std::memset(coeffs, 0, 16 * sizeof *coeffs);
  } else if (coeffs[0] != 0) {
    AddInverseDctDc(coeffs[0], dst);
    coeffs[0] = 0;
  }
}

// RFC 6386 sections 12.2 "Chroma Prediction" and 12.3 "Luma Prediction" (whole-block modes).
// Whole-block prediction (16x16 luma or 8x8 chroma) in the work area. HasTop and HasLeft say
// whether the DC mode may use the row above and the column to the left.
void PredictBlock(uint8_t* dst, int size, int mode, bool hasTop, bool hasLeft) {
  const uint8_t* top = dst - kBps;
  switch (mode) {
    case kVPred:
      for (int y = 0; y < size; ++y) std::memcpy(dst + y * kBps, top, size_t(size));
      break;
    case kHPred:
      for (int y = 0; y < size; ++y) std::memset(dst + y * kBps, dst[y * kBps - 1], size_t(size));
      break;
    case kTmPred:
      for (int y = 0; y < size; ++y) {
        const int left = dst[y * kBps - 1] - top[-1];
        for (int x = 0; x < size; ++x) dst[y * kBps + x] = Clip255(left + top[x]);
      }
      break;
    default: {
      const int shift = size == 16 ? 4 : 3;
      int sum = 0, v = 128;
      if (hasTop)
        for (int x = 0; x < size; ++x) sum += top[x];
      if (hasLeft)
        for (int y = 0; y < size; ++y) sum += dst[y * kBps - 1];
      if (hasTop && hasLeft)
        v = (sum + size) >> (shift + 1);
      else if (hasTop || hasLeft)
        v = (sum + size / 2) >> shift;
      for (int y = 0; y < size; ++y) std::memset(dst + y * kBps, v, size_t(size));
    }
  }
}

inline uint8_t Avg3(int a, int b, int c) { return uint8_t((a + 2 * b + c + 2) >> 2); }
inline uint8_t Avg2(int a, int b) { return uint8_t((a + b + 1) >> 1); }

// RFC 6386 section 12.3 "Luma Prediction" (the ten sub-block modes).
// One 4x4 sub-block predicted from the pixels around it: 8 above (4 of them above-right), 4 to
// the left and the one above-left.
void PredictSubBlock(uint8_t* dst, int mode) {
  const uint8_t* a = dst - kBps;
  const int p = a[-1];
  const int l[4] = {dst[-1], dst[kBps - 1], dst[2 * kBps - 1], dst[3 * kBps - 1]};
  // Edge from bottom-left to top-right: L3 L2 L1 L0 P A0 A1 A2 A3.
  const int e[9] = {l[3], l[2], l[1], l[0], p, a[0], a[1], a[2], a[3]};
  uint8_t b[4][4];  // [row][column]
  switch (mode) {
    case kSubDc: {
      int sum = 4;
      for (int i = 0; i < 4; ++i) sum += a[i] + l[i];
      std::memset(b, sum >> 3, sizeof b);
      break;
    }
    case kSubTm:
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) b[y][x] = Clip255(l[y] + a[x] - p);
      break;
    case kSubVe:
      for (int x = 0; x < 4; ++x) {
        const uint8_t v = Avg3(x == 0 ? p : a[x - 1], a[x], a[x + 1]);
        for (int y = 0; y < 4; ++y) b[y][x] = v;
      }
      break;
    case kSubHe: {
      const uint8_t r[4] = {Avg3(p, l[0], l[1]), Avg3(l[0], l[1], l[2]), Avg3(l[1], l[2], l[3]),
                            Avg3(l[2], l[3], l[3])};
      for (int y = 0; y < 4; ++y) std::memset(b[y], r[y], 4);
      break;
    }
    case kSubLd:
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          b[y][x] = x + y == 6 ? Avg3(a[6], a[7], a[7]) : Avg3(a[x + y], a[x + y + 1], a[x + y + 2]);
      break;
    case kSubRd:
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) b[y][x] = Avg3(e[3 - y + x], e[4 - y + x], e[5 - y + x]);
      break;
    case kSubVr:
      b[3][0] = Avg3(e[1], e[2], e[3]);
      b[2][0] = Avg3(e[2], e[3], e[4]);
      b[3][1] = b[1][0] = Avg3(e[3], e[4], e[5]);
      b[2][1] = b[0][0] = Avg2(e[4], e[5]);
      b[3][2] = b[1][1] = Avg3(e[4], e[5], e[6]);
      b[2][2] = b[0][1] = Avg2(e[5], e[6]);
      b[3][3] = b[1][2] = Avg3(e[5], e[6], e[7]);
      b[2][3] = b[0][2] = Avg2(e[6], e[7]);
      b[1][3] = Avg3(e[6], e[7], e[8]);
      b[0][3] = Avg2(e[7], e[8]);
      break;
    case kSubVl:
      b[0][0] = Avg2(a[0], a[1]);
      b[1][0] = Avg3(a[0], a[1], a[2]);
      b[2][0] = b[0][1] = Avg2(a[1], a[2]);
      b[1][1] = b[3][0] = Avg3(a[1], a[2], a[3]);
      b[2][1] = b[0][2] = Avg2(a[2], a[3]);
      b[3][1] = b[1][2] = Avg3(a[2], a[3], a[4]);
      b[2][2] = b[0][3] = Avg2(a[3], a[4]);
      b[3][2] = b[1][3] = Avg3(a[3], a[4], a[5]);
      b[2][3] = Avg3(a[4], a[5], a[6]);
      b[3][3] = Avg3(a[5], a[6], a[7]);
      break;
    case kSubHd:
      b[3][0] = Avg2(e[0], e[1]);
      b[3][1] = Avg3(e[0], e[1], e[2]);
      b[2][0] = b[3][2] = Avg2(e[1], e[2]);
      b[2][1] = b[3][3] = Avg3(e[1], e[2], e[3]);
      b[2][2] = b[1][0] = Avg2(e[2], e[3]);
      b[2][3] = b[1][1] = Avg3(e[2], e[3], e[4]);
      b[1][2] = b[0][0] = Avg2(e[3], e[4]);
      b[1][3] = b[0][1] = Avg3(e[3], e[4], e[5]);
      b[0][2] = Avg3(e[4], e[5], e[6]);
      b[0][3] = Avg3(e[5], e[6], e[7]);
      break;
    default:  // kSubHu
      b[0][0] = Avg2(l[0], l[1]);
      b[0][1] = Avg3(l[0], l[1], l[2]);
      b[0][2] = b[1][0] = Avg2(l[1], l[2]);
      b[0][3] = b[1][1] = Avg3(l[1], l[2], l[3]);
      b[1][2] = b[2][0] = Avg2(l[2], l[3]);
      b[1][3] = b[2][1] = Avg3(l[2], l[3], l[3]);
      b[2][2] = b[2][3] = b[3][0] = b[3][1] = b[3][2] = b[3][3] = uint8_t(l[3]);
      break;
  }
  for (int y = 0; y < 4; ++y) std::memcpy(dst + y * kBps, b[y], 4);
}

// The modes and residual state of the macroblock being decoded.
struct TMacroblock {
  bool Is4x4 = false, Skip = false;
  int Segment = 0, LumaMode = kDcPred, ChromaMode = kDcPred;
  uint8_t SubModes[16] = {};
  int32_t Coeffs[24 * 16] = {};  // zero between macroblocks: Reconstruct clears what it used
  uint32_t Full = 0;             // bit per block (16 luma, 4 U, 4 V): coefficients beyond the DC
  bool AnyNonZero = false;
};

// RFC 6386 sections 11.2 "Luma Modes", 11.3 "Subblock Mode Contexts" and 11.4 "Chroma Modes".
int ReadSubMode(TBoolReader& br, int above, int left) {
  const uint8_t* p = kSubModeProbs[above][left];
  if (!br.Bit(p[0])) return kSubDc;
  if (!br.Bit(p[1])) return kSubTm;
  if (!br.Bit(p[2])) return kSubVe;
  if (!br.Bit(p[3])) {
    if (!br.Bit(p[4])) return kSubHe;
    return br.Bit(p[5]) ? kSubVr : kSubRd;
  }
  if (!br.Bit(p[6])) return kSubLd;
  if (!br.Bit(p[7])) return kSubVl;
  return br.Bit(p[8]) ? kSubHu : kSubHd;
}

void ReadModes(TDecoder& d, TMacroblock& mb, int mbx, uint8_t* leftModes) {
  TBoolReader& br = d.First;
  mb.Segment = d.UpdateMap ? (!br.Bit(d.SegProbs[0]) ? br.Bit(d.SegProbs[1]) : 2 + br.Bit(d.SegProbs[2])) : 0;
  mb.Skip = d.UseSkip && br.Bit(d.SkipProb);
  uint8_t* top = &d.TopModes[size_t(mbx) * 4];
  mb.Is4x4 = !br.Bit(145);
  if (mb.Is4x4) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int m = ReadSubMode(br, top[x], leftModes[y]);
        mb.SubModes[y * 4 + x] = uint8_t(m);
        top[x] = leftModes[y] = uint8_t(m);
      }
  } else {
    mb.LumaMode = !br.Bit(156) ? (!br.Bit(163) ? kDcPred : kVPred) : (!br.Bit(128) ? kHPred : kTmPred);
    const uint8_t m = kSubModeOfLuma[mb.LumaMode];
    std::memset(top, m, 4);
    std::memset(leftModes, m, 4);
  }
  mb.ChromaMode = !br.Bit(142) ? kDcPred : !br.Bit(114) ? kVPred : !br.Bit(183) ? kHPred : kTmPred;
}

// RFC 6386 section 13 "DCT Coefficient Decoding" (the tokens and their contexts).
// The tokens of one macroblock, with the contexts above and to the left.
void ReadResiduals(TDecoder& d, TMacroblock& mb, TBoolReader& br, TNonZero& top, TNonZero& left) {
  mb.Full = 0;
  mb.AnyNonZero = false;
  const TQuant& q = d.Quant[mb.Segment];
  int first = 0;
  const uint8_t(*lumaProbs)[kContexts][kTokenNodes] = d.Probs[3];
  if (!mb.Is4x4) {
    int32_t dc[16] = {};
    const int n = ReadCoeffs(br, d.Probs[1], top.Dc + left.Dc, 0, q.Y2Dc, q.Y2Ac, dc);
    top.Dc = left.Dc = n > 0;
    if (n > 1) {
      InverseWht(dc, mb.Coeffs);
    } else {
      const int v = (dc[0] + 3) >> 3;
      for (int i = 0; i < 16; ++i) mb.Coeffs[i * 16] = v;
    }
    mb.AnyNonZero = n > 0;
    first = 1;
    lumaProbs = d.Probs[0];
  }
  uint8_t tnz = top.Y, lnz = left.Y;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int ctx = ((tnz >> x) & 1) + ((lnz >> y) & 1);
      const int b = y * 4 + x;
      const int n = ReadCoeffs(br, lumaProbs, ctx, first, q.YDc, q.YAc, mb.Coeffs + b * 16);
      const int nz = n > first;
      tnz = uint8_t((tnz & ~(1 << x)) | nz << x);
      lnz = uint8_t((lnz & ~(1 << y)) | nz << y);
      if (n > 1) mb.Full |= 1u << b;
      mb.AnyNonZero |= nz;
    }
  }
  top.Y = tnz;
  left.Y = lnz;
  uint8_t* topC[2] = {&top.U, &top.V};
  uint8_t* leftC[2] = {&left.U, &left.V};
  for (int c = 0; c < 2; ++c) {
    uint8_t t = *topC[c], l = *leftC[c];
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        const int b = 16 + c * 4 + y * 2 + x;
        const int n =
            ReadCoeffs(br, d.Probs[2], ((t >> x) & 1) + ((l >> y) & 1), 0, q.UvDc, q.UvAc, mb.Coeffs + b * 16);
        const int nz = n > 0;
        t = uint8_t((t & ~(1 << x)) | nz << x);
        l = uint8_t((l & ~(1 << y)) | nz << y);
        if (n > 1) mb.Full |= 1u << b;
        mb.AnyNonZero |= nz;
      }
    *topC[c] = t;
    *leftC[c] = l;
  }
}

void SkipResiduals(TMacroblock& mb, TNonZero& top, TNonZero& left) {
  mb.Full = 0;
  mb.AnyNonZero = false;
  top.Y = top.U = top.V = left.Y = left.U = left.V = 0;
  if (!mb.Is4x4) top.Dc = left.Dc = 0;
}

// The work area of one macroblock: the luma block with its top row, left column and top-right
// samples, and the two chroma blocks, each at a stride of kBps.
struct TWorkArea {
  uint8_t YBuf[17 * kBps];
  uint8_t UBuf[9 * kBps];
  uint8_t VBuf[9 * kBps];
  uint8_t* Y() { return YBuf + kBps + 8; }
  uint8_t* U() { return UBuf + kBps + 8; }
  uint8_t* V() { return VBuf + kBps + 8; }
};

// Luma and chroma rows kept above the macroblock row in the planes: the rows not yet converted
// (output rows up to 16 m + 9 are converted after row m) and, within them, the four the filter
// reads above a top edge.
constexpr int kYKept = 7, kUvKept = 4;

// Fills the edges of one plane's block: the row above from Top, the row above's last row (127 in
// the first row, its left sample 129 in the first column of later rows), the column to the left
// from At, the block's place in the planes (129 in the first column).
void LoadEdges(const uint8_t* top, const uint8_t* at, int stride, int size, int mbx, int mby, uint8_t* dst) {
  uint8_t* above = dst - kBps;
  if (mby == 0) {
    std::memset(above - 1, 127, size_t(size) + 1);
  } else {
    std::memcpy(above, top + size_t(mbx) * size, size_t(size));
    above[-1] = mbx == 0 ? 129 : top[size_t(mbx) * size - 1];
  }
  for (int y = 0; y < size; ++y) dst[y * kBps - 1] = mbx == 0 ? 129 : at[y * stride - 1];
}

void Reconstruct(TDecoder& d, TMacroblock& mb, TWorkArea& w, int mbx, int mby) {
  uint8_t* y = w.Y();
  uint8_t* py = &d.Y[size_t(kYKept) * d.YStride + size_t(mbx) * 16];
  const size_t uvAt = size_t(kUvKept) * d.UvStride + size_t(mbx) * 8;
  LoadEdges(d.TopY.get(), py, d.YStride, 16, mbx, mby, y);
  LoadEdges(d.TopU.get(), &d.U[uvAt], d.UvStride, 8, mbx, mby, w.U());
  LoadEdges(d.TopV.get(), &d.V[uvAt], d.UvStride, 8, mbx, mby, w.V());
  // Top-right samples: from the macroblock above and to the right, repeated from the last sample
  // above in the rightmost column, 127 in the first row. The sub-blocks of the right column in
  // the lower rows see the same four.
  uint8_t* tr = y - kBps + 16;
  if (mby == 0)
    std::memset(tr, 127, 4);
  else if (mbx + 1 < d.MbW)
    std::memcpy(tr, &d.TopY[size_t(mbx) * 16 + 16], 4);
  else
    std::memset(tr, tr[-1], 4);
  for (int r = 3; r < 15; r += 4) std::memcpy(y + r * kBps + 16, tr, 4);

  if (mb.Is4x4) {
    for (int b = 0; b < 16; ++b) {
      uint8_t* dst = y + (b >> 2) * 4 * kBps + (b & 3) * 4;
      PredictSubBlock(dst, mb.SubModes[b]);
      AddResidual(mb.Coeffs + b * 16, mb.Full >> b & 1, dst);
    }
  } else {
    PredictBlock(y, 16, mb.LumaMode, mby > 0, mbx > 0);
    for (int b = 0; b < 16; ++b)
      AddResidual(mb.Coeffs + b * 16, mb.Full >> b & 1, y + (b >> 2) * 4 * kBps + (b & 3) * 4);
  }
  uint8_t* chroma[2] = {w.U(), w.V()};
  for (int c = 0; c < 2; ++c) {
    PredictBlock(chroma[c], 8, mb.ChromaMode, mby > 0, mbx > 0);
    for (int b = 0; b < 4; ++b) {
      const int index = 16 + c * 4 + b;
      AddResidual(mb.Coeffs + index * 16, mb.Full >> index & 1, chroma[c] + (b >> 1) * 4 * kBps + (b & 1) * 4);
    }
  }

  for (int r = 0; r < 16; ++r) std::memcpy(py + size_t(r) * d.YStride, y + r * kBps, 16);
  for (int r = 0; r < 8; ++r) {
    std::memcpy(&d.U[uvAt + size_t(r) * d.UvStride], w.U() + r * kBps, 8);
    std::memcpy(&d.V[uvAt + size_t(r) * d.UvStride], w.V() + r * kBps, 8);
  }
}

// RFC 6386 sections 9.3 "Segment-Based Adjustments" and 9.4 "Loop Filter Type and Levels" (the
// filter level with its per-segment and per-mode adjustments), and the section "Loop Filter"
// (the limits that level and sharpness give).
TFilterInfo FilterStrength(const TDecoder& d, const TMacroblock& mb) {
  int level = d.FilterLevel;
  if (d.Segmentation) level = d.Absolute ? d.SegFilter[mb.Segment] : level + d.SegFilter[mb.Segment];
  if (d.Deltas) {
    level += d.RefDelta[0];
    if (mb.Is4x4) level += d.ModeDelta[0];
  }
  level = std::clamp(level, 0, 63);
  TFilterInfo f;
  if (level == 0) return f;
  int inner = level;
  if (d.Sharpness > 0) {
    inner >>= d.Sharpness > 4 ? 2 : 1;
    inner = std::min(inner, 9 - d.Sharpness);
  }
  inner = std::max(inner, 1);
  f.Limit = uint8_t(2 * level + inner);
  f.Inner = uint8_t(inner);
  f.Hev = uint8_t(level >= 40 ? 2 : level >= 15 ? 1 : 0);
  f.InnerEdges = mb.Is4x4 || mb.AnyNonZero;
  return f;
}

// Decodes macroblock row Mby into the planes; false when the data ran out.
bool DecodeMacroblockRow(TDecoder& d, TMacroblock& mb, TWorkArea& w, int mby) {
  uint8_t leftModes[4] = {};
  TNonZero leftNz;
  TBoolReader& tokens = d.Tokens[mby & (d.NumPartitions - 1)];
  for (int mbx = 0; mbx < d.MbW; ++mbx) {
    ReadModes(d, mb, mbx, leftModes);
    if (mb.Skip)
      SkipResiduals(mb, d.TopNz[size_t(mbx)], leftNz);
    else
      ReadResiduals(d, mb, tokens, d.TopNz[size_t(mbx)], leftNz);
    Reconstruct(d, mb, w, mbx, mby);
    if (d.FilterType != 0) d.Filters[size_t(mbx)] = FilterStrength(d, mb);
  }
  return !d.First.Eof && !tokens.EofAgain;
}

// One chroma row at full width: Near is the chroma row on the output row's own side, Far the
// other one; each output sample weighs its nearest chroma samples 9, 3, 3, 1.
void UpsampleRow(const uint8_t* near, const uint8_t* far, int width, uint8_t* out) {
  const int cw = (width + 1) / 2;
  out[0] = uint8_t((3 * near[0] + far[0] + 2) >> 2);
  for (int x = 1; x < cw; ++x) {
    const int s = near[x - 1] + near[x] + far[x - 1] + far[x] + 8;
    const int e1 = (s + 2 * (near[x] + far[x - 1])) >> 3;
    const int e2 = (s + 2 * (near[x - 1] + far[x])) >> 3;
    out[2 * x - 1] = uint8_t((e1 + near[x - 1]) >> 1);
    out[2 * x] = uint8_t((e2 + near[x]) >> 1);
  }
  if ((width & 1) == 0) out[width - 1] = uint8_t((3 * near[cw - 1] + far[cw - 1] + 2) >> 2);
}

inline uint8_t Clip14(int v) { return uint8_t((v & ~16383) == 0 ? v >> 6 : v < 0 ? 0 : 255); }

// The byte offsets of R, G, B and A (-1: none) in each layout.
constexpr int kPlaces[5][4] = {{0, 1, 2, 3}, {1, 2, 3, 0}, {2, 1, 0, 3}, {0, 1, 2, -1}, {2, 1, 0, -1}};

template <int Format>
void ConvertPixels(const uint8_t* y, const uint8_t* u, const uint8_t* v, int from, int width, uint8_t* out) {
  constexpr int bpp = Format >= 3 ? 3 : 4;
  constexpr const int* at = kPlaces[Format];
  out += size_t(from) * bpp;
  for (int x = from; x < width; ++x, out += bpp) {
    const int l = (y[x] * 19077) >> 8;
    out[at[0]] = Clip14(l + ((v[x] * 26149) >> 8) - 14234);
    out[at[1]] = Clip14(l - ((u[x] * 6419) >> 8) - ((v[x] * 13320) >> 8) + 8708);
    out[at[2]] = Clip14(l + ((u[x] * 33050) >> 8) - 17685);
    if constexpr (bpp == 4) out[at[3]] = 255;
  }
}

#if defined(__SSE2__)
// Eight pixels at a time in 16-bit lanes, exactly the arithmetic of ConvertPixels: a sample
// shifted into the high byte times a constant, high half kept, is (sample × constant) >> 8. Red
// and green end within the signed 16-bit range; blue may pass it, so it adds and subtracts with
// unsigned saturation, where a result below zero stops at 0 as Clip14 makes it. The pack to bytes
// then clamps as Clip14 does.
template <int Format>
void ConvertRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* out) {
  if constexpr (Format >= 3) {
    ConvertPixels<Format>(y, u, v, 0, width, out);
  } else {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi8(-1);
    auto high = [&zero](const uint8_t* p) {
      return _mm_unpacklo_epi8(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    };
    auto times = [](__m128i a, int k) { return _mm_mulhi_epu16(a, _mm_set1_epi16(int16_t(k))); };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i l = times(high(y + x), 19077), uu = high(u + x), vv = high(v + x);
      const __m128i r = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l, times(vv, 26149)), _mm_set1_epi16(14234)), 6);
      const __m128i g = _mm_srai_epi16(
          _mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(l, times(uu, 6419)), times(vv, 13320)), _mm_set1_epi16(8708)), 6);
      const __m128i b =
          _mm_srli_epi16(_mm_subs_epu16(_mm_adds_epu16(l, times(uu, 33050)), _mm_set1_epi16(int16_t(17685))), 6);
      const __m128i r8 = _mm_packus_epi16(r, r), g8 = _mm_packus_epi16(g, g), b8 = _mm_packus_epi16(b, b);
      // Pairs of bytes in the order of the layout, then the pairs into pixels.
      __m128i first, second;
      if constexpr (Format == wfRGBA) {
        first = _mm_unpacklo_epi8(r8, g8);
        second = _mm_unpacklo_epi8(b8, opaque);
      } else if constexpr (Format == wfARGB) {
        first = _mm_unpacklo_epi8(opaque, r8);
        second = _mm_unpacklo_epi8(g8, b8);
      } else {
        first = _mm_unpacklo_epi8(b8, g8);
        second = _mm_unpacklo_epi8(r8, opaque);
      }
      __m128i* dst = reinterpret_cast<__m128i*>(out + size_t(x) * 4);
      _mm_storeu_si128(dst, _mm_unpacklo_epi16(first, second));
      _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(first, second));
    }
    ConvertPixels<Format>(y, u, v, x, width, out);
  }
}
#else
template <int Format>
void ConvertRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, uint8_t* out) {
  ConvertPixels<Format>(y, u, v, 0, width, out);
}
#endif

using TConvertRow = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, uint8_t*);
constexpr TConvertRow kConverters[5] = {ConvertRow<0>, ConvertRow<1>, ConvertRow<2>, ConvertRow<3>, ConvertRow<4>};

// Appends output rows [Row0, Row1) to Pixels. Row r takes its chroma from the two chroma rows
// nearest it: Near on its own side, Far on the other (the same row at the top and, for an odd
// last row, at the bottom). Rows are made in a small buffer and appended, so the output is
// written once.
class TOutput {
 public:
  TOutput(const TDecoder& d, int format, std::vector<uint8_t>& pixels)
      : D(d),
        Pixels(pixels),
        RowBytes(size_t(d.Width) * (format >= 3 ? 3 : 4)),
        Convert(kConverters[format]),
        Scratch(size_t(d.Width) * 2 + RowBytes) {
    Pixels.reserve(RowBytes * size_t(d.Height));
  }
  // Planes row 0 holds luma row YFirst and chroma row UvFirst.
  void Rows(int row0, int row1, int yFirst, int uvFirst) {
    const int width = D.Width;
    uint8_t* u = Scratch.data();
    uint8_t* v = u + width;
    uint8_t* out = v + width;
    for (int r = row0; r < row1; ++r) {
      const int k = (r + 1) / 2;
      const int nearRow = r == 0 ? 0 : r & 1 ? k - 1 : k;
      const int farRow = r == 0 ? 0 : r & 1 ? (r + 1 < D.Height ? k : k - 1) : k - 1;
      const size_t n = size_t(nearRow - uvFirst) * D.UvStride, f = size_t(farRow - uvFirst) * D.UvStride;
      UpsampleRow(&D.U[n], &D.U[f], width, u);
      UpsampleRow(&D.V[n], &D.V[f], width, v);
      Convert(&D.Y[size_t(r - yFirst) * D.YStride], u, v, width, out);
      Pixels.insert(Pixels.end(), out, out + RowBytes);
    }
  }

 private:
  const TDecoder& D;
  std::vector<uint8_t>& Pixels;
  const size_t RowBytes;
  const TConvertRow Convert;
  std::vector<uint8_t> Scratch;
};

// Decodes, filters and converts macroblock row by row. Prediction reads the row above as it was
// before filtering, kept in Top. Each pixel row is converted as soon as nothing will change it or
// the chroma rows it reads: filtering the next macroblock row changes the last three luma and
// chroma rows above it, so after row m the luma rows before 16 m + 13 are final, and the chroma
// rows before 8 m + 5, which output rows before 16 m + 9 read. The rows still wanted then move up
// to the top of the planes for the next row.
bool DecodeRows(TDecoder& d, int format, std::vector<uint8_t>& pixels) {
  TMacroblock mb;
  TWorkArea w;
  std::memset(&w, 0, sizeof w);
  TOutput output(d, format, pixels);
  const TRowPlanes row{&d.Y[size_t(kYKept) * d.YStride],
                       &d.U[size_t(kUvKept) * d.UvStride],
                       &d.V[size_t(kUvKept) * d.UvStride],
                       d.YStride,
                       d.UvStride,
                       d.MbW};
  int done = 0;
  for (int m = 0; m < d.MbH; ++m) {
    if (!DecodeMacroblockRow(d, mb, w, m)) return false;
    std::memcpy(d.TopY.get(), row.Y + size_t(15) * d.YStride, size_t(d.YStride));
    std::memcpy(d.TopU.get(), row.U + size_t(7) * d.UvStride, size_t(d.UvStride));
    std::memcpy(d.TopV.get(), row.V + size_t(7) * d.UvStride, size_t(d.UvStride));
    if (d.FilterType != 0) FilterMacroblockRow(row, d.Filters.data(), d.FilterType == 1, m > 0);
    const int ready = m + 1 == d.MbH ? d.Height : std::min(d.Height, 16 * m + 9);
    output.Rows(done, ready, 16 * m - kYKept, 8 * m - kUvKept);
    done = std::max(done, ready);
    std::memcpy(d.Y.get(), row.Y + size_t(16 - kYKept) * d.YStride, size_t(kYKept) * d.YStride);
    std::memcpy(d.U.get(), row.U + size_t(8 - kUvKept) * d.UvStride, size_t(kUvKept) * d.UvStride);
    std::memcpy(d.V.get(), row.V + size_t(8 - kUvKept) * d.UvStride, size_t(kUvKept) * d.UvStride);
  }
  return true;
}

}  // namespace

bool DecodeVp8(const uint8_t* Data, size_t Size, int Format, std::vector<uint8_t>& Pixels, int32_t& Width,
               int32_t& Height) {
  Pixels.clear();
  Width = Height = 0;
  if (Data == nullptr || Format < 0 || Format > 4) return false;
  TDecoder d;
  if (!ParseHeader(d, Data, Size, Width, Height)) return false;
  if (d.Width == 0 || d.Height == 0 || d.First.Eof || int64_t(d.Width) * d.Height > kMaxPixels) return false;
  d.FilterType = d.FilterLevel == 0 ? 0 : d.SimpleFilter ? 1 : 2;
  d.MbW = (d.Width + 15) / 16;
  d.MbH = (d.Height + 15) / 16;
  d.YStride = d.MbW * 16;
  d.UvStride = d.MbW * 8;
  d.Y.reset(new uint8_t[size_t(d.YStride) * (kYKept + 16)]);
  d.U.reset(new uint8_t[size_t(d.UvStride) * (kUvKept + 8)]);
  d.V.reset(new uint8_t[size_t(d.UvStride) * (kUvKept + 8)]);
  d.TopY.reset(new uint8_t[size_t(d.YStride)]);
  d.TopU.reset(new uint8_t[size_t(d.UvStride)]);
  d.TopV.reset(new uint8_t[size_t(d.UvStride)]);
  if (d.FilterType != 0) d.Filters.assign(size_t(d.MbW), TFilterInfo());
  d.TopNz.assign(size_t(d.MbW), TNonZero());
  d.TopModes.assign(size_t(d.MbW) * 4, 0);
  if (DecodeRows(d, Format, Pixels)) return true;
  Pixels.clear();
  return false;
}
