// WebP lossy (VP8 key frame) decoder: the payload of a "VP8 " chunk to straight pixels in one of
// the layouts below, alpha 255 in the four-byte layouts. WebP files take B, G, R, A.
//
// Key frames only. Macroblock rows are reconstructed, loop-filtered and converted one after
// another through planes of about two macroblock rows (prediction reads the row above as it was
// before filtering); chroma is brought to full size with the 9-3-3-1 filter and converted with
// 14-bit fixed-point BT.601 arithmetic. Truncated data: one zero byte read beyond the end of a
// token partition is tolerated, none beyond the first partition; anything more fails the decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixel layouts of the decode.
enum TWebPFormat { wfRGBA = 0, wfARGB = 1, wfBGRA = 2, wfRGB = 3, wfBGR = 4 };

// Width and Height are set from the frame header even when the decode fails later.
bool DecodeVp8(const uint8_t* Data, size_t Size, int Format, std::vector<uint8_t>& Pixels, int32_t& Width,
               int32_t& Height);
