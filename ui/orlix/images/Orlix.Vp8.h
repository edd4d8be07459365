// WebP lossy (VP8 key frame) decoder: the payload of a "VP8 " chunk to straight pixels in one of
// the still layouts of Orlix.WebP.h, alpha 255 in the four-byte layouts.
//
// Not built yet: every payload is refused, so lossy WebP files (still or as animation frames)
// do not decode and pages show them as broken images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Width and Height are set from the frame header even when the decode fails later.
bool VP8Decode(const uint8_t* Data, size_t Size, int Format, std::vector<uint8_t>& Pixels, int32_t& Width,
               int32_t& Height);
