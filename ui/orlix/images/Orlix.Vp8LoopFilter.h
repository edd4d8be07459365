// The VP8 loop filter over a whole reconstructed key frame: the simple filter on luma, or the
// normal filter on luma and chroma, macroblock by macroblock in raster order, each macroblock's
// left edge, inner vertical edges, top edge and inner horizontal edges in turn.
//
// The positions along one edge touch pixels of their own only, so an edge may be filtered at all
// its positions at once: on x86-64 sixteen positions run in SSE2 lanes (a luma edge, or a U and a
// V edge side by side), with the arithmetic of the one-position path and the same bytes out.
#pragma once

#include <cstdint>

namespace vp8 {

// The strength of one macroblock's filter.
struct TFilterInfo {
  uint8_t Limit = 0;  // 2 × level + inner limit; 0: the macroblock is not filtered
  uint8_t Inner = 0, Hev = 0;
  bool InnerEdges = false;
};

// One macroblock row of a frame's planes: the first luma and chroma rows of the macroblock row,
// MbW × 16 luma samples wide, half that of chroma. The four rows above it must be there when the
// row has a top edge to filter.
struct TRowPlanes {
  uint8_t* Y = nullptr;
  uint8_t* U = nullptr;
  uint8_t* V = nullptr;
  int YStride = 0, UvStride = 0, MbW = 0;
};

// Filters one macroblock row with one strength per macroblock (MbW of them); Top: the row has a
// row above it.
void FilterMacroblockRow(const TRowPlanes& Row, const TFilterInfo* Filters, bool Simple, bool Top);
// The same one position at a time, the reference the lanes are held to.
void FilterMacroblockRowScalar(const TRowPlanes& Row, const TFilterInfo* Filters, bool Simple, bool Top);

}  // namespace vp8
