#include "ui/orlix/images/Orlix.Vp8LoopFilter.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vp8 {
namespace {

// The loop filters on signed values around 0 (pixel − 128).
inline int Clamp128(int v) { return v < -128 ? -128 : v > 127 ? 127 : v; }
inline uint8_t ToPixel(int v) { return uint8_t(Clamp128(v) + 128); }

// RFC 6386 sections 15.2 "Simple Filter" and 15.3 "Normal Filter".
// Moves p0 and q0 towards each other; outer taps add the p1 − q1 term. Returns the change of q0.
inline int CommonAdjust(bool outerTaps, uint8_t* q0p, int step) {
  const int p1 = q0p[-2 * step] - 128, p0 = q0p[-step] - 128, q0 = q0p[0] - 128, q1 = q0p[step] - 128;
  const int a = Clamp128((outerTaps ? Clamp128(p1 - q1) : 0) + 3 * (q0 - p0));
  const int f1 = Clamp128(a + 4) >> 3, f2 = Clamp128(a + 3) >> 3;
  q0p[0] = ToPixel(q0 - f1);
  q0p[-step] = ToPixel(p0 + f2);
  return f1;
}

inline bool EdgeBelowLimit(const uint8_t* q0p, int step, int limit) {
  const int p1 = q0p[-2 * step], p0 = q0p[-step], q0 = q0p[0], q1 = q0p[step];
  return 4 * std::abs(p0 - q0) + std::abs(p1 - q1) <= 2 * limit + 1;
}

inline bool NormalFilterApplies(const uint8_t* q, int step, int limit, int inner) {
  if (!EdgeBelowLimit(q, step, limit)) return false;
  const int p3 = q[-4 * step], p2 = q[-3 * step], p1 = q[-2 * step], p0 = q[-step];
  const int q0 = q[0], q1 = q[step], q2 = q[2 * step], q3 = q[3 * step];
  return std::abs(p3 - p2) <= inner && std::abs(p2 - p1) <= inner && std::abs(p1 - p0) <= inner &&
         std::abs(q1 - q0) <= inner && std::abs(q2 - q1) <= inner && std::abs(q3 - q2) <= inner;
}

inline bool HighEdgeVariance(const uint8_t* q, int step, int hev) {
  return std::abs(q[-2 * step] - q[-step]) > hev || std::abs(q[step] - q[0]) > hev;
}

// Step: from one pixel to the next across the edge; Along: to the next position on the edge.
void SimpleEdge(uint8_t* q0, int step, int along, int count, int limit) {
  for (int i = 0; i < count; ++i, q0 += along)
    if (EdgeBelowLimit(q0, step, limit)) CommonAdjust(true, q0, step);
}

void MacroblockEdge(uint8_t* q0, int step, int along, int count, int limit, int inner, int hev) {
  for (int i = 0; i < count; ++i, q0 += along) {
    if (!NormalFilterApplies(q0, step, limit, inner)) continue;
    if (HighEdgeVariance(q0, step, hev)) {
      CommonAdjust(true, q0, step);
      continue;
    }
    const int p2 = q0[-3 * step] - 128, p1 = q0[-2 * step] - 128, p0 = q0[-step] - 128;
    const int q0v = q0[0] - 128, q1 = q0[step] - 128, q2 = q0[2 * step] - 128;
    const int w = Clamp128(Clamp128(p1 - q1) + 3 * (q0v - p0));
    int a = Clamp128((27 * w + 63) >> 7);
    q0[0] = ToPixel(q0v - a);
    q0[-step] = ToPixel(p0 + a);
    a = Clamp128((18 * w + 63) >> 7);
    q0[step] = ToPixel(q1 - a);
    q0[-2 * step] = ToPixel(p1 + a);
    a = Clamp128((9 * w + 63) >> 7);
    q0[2 * step] = ToPixel(q2 - a);
    q0[-3 * step] = ToPixel(p2 + a);
  }
}

void SubBlockEdge(uint8_t* q0, int step, int along, int count, int limit, int inner, int hev) {
  for (int i = 0; i < count; ++i, q0 += along) {
    if (!NormalFilterApplies(q0, step, limit, inner)) continue;
    const bool high = HighEdgeVariance(q0, step, hev);
    const int a = (CommonAdjust(high, q0, step) + 1) >> 1;
    if (!high) {
      q0[step] = ToPixel(q0[step] - 128 - a);
      q0[-2 * step] = ToPixel(q0[-2 * step] - 128 + a);
    }
  }
}

// The normal filter over one plane's block of Size pixels (16 luma, 8 chroma).
void NormalFilterBlock(uint8_t* at, int stride, int size, bool left, bool top, const TFilterInfo& f) {
  const int limit = f.Limit, inner = f.Inner, hev = f.Hev;
  if (left) MacroblockEdge(at, 1, stride, size, limit + 4, inner, hev);
  if (f.InnerEdges)
    for (int x = 4; x < size; x += 4) SubBlockEdge(at + x, 1, stride, size, limit, inner, hev);
  if (top) MacroblockEdge(at, stride, 1, size, limit + 4, inner, hev);
  if (f.InnerEdges)
    for (int y = 4; y < size; y += 4) SubBlockEdge(at + size_t(y) * stride, stride, 1, size, limit, inner, hev);
}

#if defined(__SSE2__)
// Sixteen positions of an edge in the lanes of eight registers, p3 p2 p1 p0 q0 q1 q2 q3 across
// it. Lanes 0-7 come from one run of eight positions, lanes 8-15 from another: a luma edge's two
// halves, or a U and a V edge.
struct TLanes {
  __m128i P[8];
};

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
inline __m128i Splat(int v) { return _mm_set1_epi8(char(v)); }
inline __m128i NotAbove(__m128i v, int limit) {  // lanes ≤ Limit: all ones
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, Splat(limit)), _mm_setzero_si128());
}
inline __m128i ToSigned(__m128i v) { return _mm_xor_si128(v, Splat(0x80)); }

// Signed bytes shifted right arithmetically by N.
template <int N>
inline __m128i ShiftSigned(__m128i v) {
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), v), 8 + N);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(_mm_setzero_si128(), v), 8 + N);
  return _mm_packs_epi16(lo, hi);
}

// 4 |p0 − q0| + |p1 − q1| ≤ 2 limit + 1 holds exactly when 2 |p0 − q0| + (|p1 − q1| >> 1) ≤
// limit, which stays within a byte (saturating) since every limit is below 255.
inline __m128i EdgeMask(const TLanes& e, int limit) {
  const __m128i a = AbsDiff(e.P[3], e.P[4]);
  const __m128i b = _mm_and_si128(_mm_srli_epi16(AbsDiff(e.P[2], e.P[5]), 1), Splat(0x7F));
  return NotAbove(_mm_adds_epu8(_mm_adds_epu8(a, a), b), limit);
}

inline __m128i NormalMask(const TLanes& e, int limit, int inner) {
  __m128i m = AbsDiff(e.P[0], e.P[1]);
  m = _mm_max_epu8(m, AbsDiff(e.P[1], e.P[2]));
  m = _mm_max_epu8(m, AbsDiff(e.P[2], e.P[3]));
  m = _mm_max_epu8(m, AbsDiff(e.P[5], e.P[4]));
  m = _mm_max_epu8(m, AbsDiff(e.P[6], e.P[5]));
  m = _mm_max_epu8(m, AbsDiff(e.P[7], e.P[6]));
  return _mm_and_si128(NotAbove(m, inner), EdgeMask(e, limit));
}

inline __m128i HevMask(const TLanes& e, int hev) {
  const __m128i m = _mm_max_epu8(AbsDiff(e.P[2], e.P[3]), AbsDiff(e.P[5], e.P[4]));
  return _mm_xor_si128(NotAbove(m, hev), _mm_set1_epi8(-1));
}

// Clamp128(t + 3 (q0 − p0)) on signed lanes: adding the clamped difference three times with
// saturation gives the same, as a difference beyond a byte saturates the sum on its own side.
inline __m128i Tap3(__m128i t, __m128i p0, __m128i q0) {
  const __m128i d = _mm_subs_epi8(q0, p0);
  return _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(t, d), d), d);
}

// CommonAdjust on signed lanes with its value A given (0 in lanes left alone); returns f1.
inline __m128i AdjustP0Q0(__m128i a, __m128i& p0, __m128i& q0) {
  const __m128i f1 = ShiftSigned<3>(_mm_adds_epi8(a, Splat(4)));
  const __m128i f2 = ShiftSigned<3>(_mm_adds_epi8(a, Splat(3)));
  q0 = _mm_subs_epi8(q0, f1);
  p0 = _mm_adds_epi8(p0, f2);
  return f1;
}

void SimpleLanes(TLanes& e, int limit) {
  const __m128i mask = EdgeMask(e, limit);
  __m128i p1 = ToSigned(e.P[2]), p0 = ToSigned(e.P[3]), q0 = ToSigned(e.P[4]), q1 = ToSigned(e.P[5]);
  AdjustP0Q0(_mm_and_si128(Tap3(_mm_subs_epi8(p1, q1), p0, q0), mask), p0, q0);
  e.P[3] = ToSigned(p0);
  e.P[4] = ToSigned(q0);
}

void SubBlockLanes(TLanes& e, int limit, int inner, int hev) {
  const __m128i mask = NormalMask(e, limit, inner), high = HevMask(e, hev);
  __m128i p1 = ToSigned(e.P[2]), p0 = ToSigned(e.P[3]), q0 = ToSigned(e.P[4]), q1 = ToSigned(e.P[5]);
  const __m128i t = _mm_and_si128(_mm_subs_epi8(p1, q1), high);
  const __m128i f1 = AdjustP0Q0(_mm_and_si128(Tap3(t, p0, q0), mask), p0, q0);
  // (f1 + 1) >> 1 on p1 and q1 where the variance is low; f1 is 0 where the mask is off.
  const __m128i a = _mm_andnot_si128(high, ShiftSigned<1>(_mm_adds_epi8(f1, Splat(1))));
  e.P[2] = ToSigned(_mm_adds_epi8(p1, a));
  e.P[3] = ToSigned(p0);
  e.P[4] = ToSigned(q0);
  e.P[5] = ToSigned(_mm_subs_epi8(q1, a));
}

// Clamp128((K × w + 63) >> 7) on signed lanes, in 16 bits.
template <int K>
inline __m128i Taper(__m128i w) {
  const __m128i k = _mm_set1_epi16(K), round = _mm_set1_epi16(63);
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), w), 8);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(_mm_setzero_si128(), w), 8);
  return _mm_packs_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, k), round), 7),
                         _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, k), round), 7));
}

void MacroblockLanes(TLanes& e, int limit, int inner, int hev) {
  const __m128i mask = NormalMask(e, limit, inner), high = HevMask(e, hev);
  __m128i p2 = ToSigned(e.P[1]), p1 = ToSigned(e.P[2]), p0 = ToSigned(e.P[3]);
  __m128i q0 = ToSigned(e.P[4]), q1 = ToSigned(e.P[5]), q2 = ToSigned(e.P[6]);
  const __m128i w = _mm_and_si128(Tap3(_mm_subs_epi8(p1, q1), p0, q0), mask);
  // High variance: the common adjustment alone. Else the three tapering steps. Every lane takes
  // one of the two; the other's changes are 0 there.
  AdjustP0Q0(_mm_and_si128(w, high), p0, q0);
  const __m128i low = _mm_andnot_si128(high, w);
  __m128i a = Taper<27>(low);
  q0 = _mm_subs_epi8(q0, a);
  p0 = _mm_adds_epi8(p0, a);
  a = Taper<18>(low);
  q1 = _mm_subs_epi8(q1, a);
  p1 = _mm_adds_epi8(p1, a);
  a = Taper<9>(low);
  q2 = _mm_subs_epi8(q2, a);
  p2 = _mm_adds_epi8(p2, a);
  e.P[1] = ToSigned(p2);
  e.P[2] = ToSigned(p1);
  e.P[3] = ToSigned(p0);
  e.P[4] = ToSigned(q0);
  e.P[5] = ToSigned(q1);
  e.P[6] = ToSigned(q2);
}

// A horizontal edge: row i of the eight is Q0 + (i − 4) × Stride; lanes 0-7 at First, 8-15 at
// Second.
void LoadRows(const uint8_t* first, const uint8_t* second, int stride, TLanes& e) {
  for (int i = 0; i < 8; ++i) {
    const ptrdiff_t at = ptrdiff_t(i - 4) * stride;
    e.P[i] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + at)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + at)));
  }
}

void StoreRows(const TLanes& e, uint8_t* first, uint8_t* second, int stride) {
  for (int i = 1; i < 7; ++i) {
    const ptrdiff_t at = ptrdiff_t(i - 4) * stride;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first + at), e.P[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second + at), _mm_unpackhi_epi64(e.P[i], e.P[i]));
  }
}

// Transposes eight registers of eight 16-bit elements.
void Transpose16(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// A vertical edge: the eight pixels Q0 − 4 .. Q0 + 3 of eight rows at First and eight at
// Second, turned into the lanes (row k of First and row k of Second side by side in each 16-bit
// element, which the way back undoes).
void LoadColumns(const uint8_t* first, const uint8_t* second, int stride, TLanes& e) {
  for (int k = 0; k < 8; ++k) {
    const ptrdiff_t at = ptrdiff_t(k) * stride - 4;
    e.P[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + at)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + at)));
  }
  Transpose16(e.P);
}

void StoreColumns(TLanes e, uint8_t* first, uint8_t* second, int stride) {
  Transpose16(e.P);
  const __m128i low = _mm_set1_epi16(0xFF);
  for (int k = 0; k < 8; ++k) {
    const ptrdiff_t at = ptrdiff_t(k) * stride - 4;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first + at), _mm_packus_epi16(_mm_and_si128(e.P[k], low), low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(second + at), _mm_packus_epi16(_mm_srli_epi16(e.P[k], 8), low));
  }
}

enum TEdgeKind { ekSimple, ekSubBlock, ekMacroblock };

void FilterLanes(TLanes& e, TEdgeKind kind, int limit, int inner, int hev) {
  if (kind == ekSimple)
    SimpleLanes(e, limit);
  else if (kind == ekSubBlock)
    SubBlockLanes(e, limit, inner, hev);
  else
    MacroblockLanes(e, limit, inner, hev);
}

// One vertical edge, Q0 the first row's q0 pixel in each half.
void VerticalEdge(uint8_t* first, uint8_t* second, int stride, TEdgeKind kind, int limit, int inner, int hev) {
  TLanes e;
  LoadColumns(first, second, stride, e);
  FilterLanes(e, kind, limit, inner, hev);
  StoreColumns(e, first, second, stride);
}

void HorizontalEdge(uint8_t* first, uint8_t* second, int stride, TEdgeKind kind, int limit, int inner, int hev) {
  TLanes e;
  LoadRows(first, second, stride, e);
  FilterLanes(e, kind, limit, inner, hev);
  StoreRows(e, first, second, stride);
}

// One plane's block (Size 16: lanes 0-7 the upper or left eight positions of a luma edge, 8-15
// the others) or U beside V (B, Size 8), in the order of NormalFilterBlock.
void FilterBlockLanes(uint8_t* a, uint8_t* b, bool luma, int stride, bool left, bool top, bool simple,
                      const TFilterInfo& f) {
  const int size = luma ? 16 : 8;
  uint8_t* const lower = luma ? a + ptrdiff_t(8) * stride : b;  // lanes 8-15 of a vertical edge
  uint8_t* const right = luma ? a + 8 : b;                      // lanes 8-15 of a horizontal edge
  const TEdgeKind inner = simple ? ekSimple : ekSubBlock, outer = simple ? ekSimple : ekMacroblock;
  if (left) VerticalEdge(a, lower, stride, outer, f.Limit + 4, f.Inner, f.Hev);
  if (f.InnerEdges)
    for (int x = 4; x < size; x += 4) VerticalEdge(a + x, lower + x, stride, inner, f.Limit, f.Inner, f.Hev);
  if (top) HorizontalEdge(a, right, stride, outer, f.Limit + 4, f.Inner, f.Hev);
  if (f.InnerEdges)
    for (int y = 4; y < size; y += 4) {
      const ptrdiff_t at = ptrdiff_t(y) * stride;
      HorizontalEdge(a + at, right + at, stride, inner, f.Limit, f.Inner, f.Hev);
    }
}
#endif

}  // namespace

// RFC 6386 section 15.1 "Filter Geometry and Overall Procedure": macroblocks in raster order, left
// edge, inner vertical edges, top edge, inner horizontal edges.
void FilterMacroblockRowScalar(const TRowPlanes& Row, const TFilterInfo* Filters, bool Simple, bool Top) {
  for (int mbx = 0; mbx < Row.MbW; ++mbx) {
    const TFilterInfo& f = Filters[mbx];
    if (f.Limit == 0) continue;
    uint8_t* y = Row.Y + size_t(mbx) * 16;
    const int ys = Row.YStride;
    if (Simple) {
      if (mbx > 0) SimpleEdge(y, 1, ys, 16, f.Limit + 4);
      if (f.InnerEdges)
        for (int x = 4; x < 16; x += 4) SimpleEdge(y + x, 1, ys, 16, f.Limit);
      if (Top) SimpleEdge(y, ys, 1, 16, f.Limit + 4);
      if (f.InnerEdges)
        for (int r = 4; r < 16; r += 4) SimpleEdge(y + size_t(r) * ys, ys, 1, 16, f.Limit);
      continue;
    }
    NormalFilterBlock(y, ys, 16, mbx > 0, Top, f);
    NormalFilterBlock(Row.U + size_t(mbx) * 8, Row.UvStride, 8, mbx > 0, Top, f);
    NormalFilterBlock(Row.V + size_t(mbx) * 8, Row.UvStride, 8, mbx > 0, Top, f);
  }
}

void FilterMacroblockRow(const TRowPlanes& Row, const TFilterInfo* Filters, bool Simple, bool Top) {
#if defined(__SSE2__)
  for (int mbx = 0; mbx < Row.MbW; ++mbx) {
    const TFilterInfo& f = Filters[mbx];
    if (f.Limit == 0) continue;
    FilterBlockLanes(Row.Y + size_t(mbx) * 16, nullptr, true, Row.YStride, mbx > 0, Top, Simple, f);
    if (!Simple)
      FilterBlockLanes(Row.U + size_t(mbx) * 8, Row.V + size_t(mbx) * 8, false, Row.UvStride, mbx > 0, Top, false, f);
  }
#else
  FilterMacroblockRowScalar(Row, Filters, Simple, Top);
#endif
}

}  // namespace vp8
