// WebP files (RIFF "WEBP"): still images through the lossy (VP8) or lossless (VP8L) decoder with
// the separate alpha chunk of a lossy image, and animations composed frame by frame into a raw
// animation. Bad data ends in false; a bad alpha chunk leaves a lossy image opaque.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

// Pixel layouts of a still decode.
enum TWebPFormat { wfRGBA = 0, wfARGB = 1, wfBGRA = 2, wfRGB = 3, wfBGR = 4 };

// True when the stream starts with an extended header whose animation flag is set; the
// position is set back.
bool WebPIsAnimated(std::istream& Stream);
// Decodes the animation from the stream's position; the position is set back.
bool WebPDecodeAnimation(std::istream& Stream, TOrlixRawAnimation& Anim);
bool WebPDecodeAnimationBytes(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim);
// A still file to straight pixels of the given layout (stride Width × bytes per pixel).
bool WebPDecode(const uint8_t* Data, int64_t Size, TWebPFormat Format, std::vector<uint8_t>& Pixels, int32_t& Width,
                int32_t& Height);
bool WebPDecodeBGRA(const uint8_t* Data, int64_t Size, std::vector<uint8_t>& Pixels, int32_t& Width, int32_t& Height);

// The alpha chunk's payload to a plane of Width × Height bytes; empty when it cannot be used.
std::vector<uint8_t> WebPDecodeAlpha(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height);
// Undoes an alpha prediction filter (1 horizontal, 2 vertical, 3 gradient) in place.
void WebPUnfilterAlpha(uint8_t* Plane, int32_t Width, int32_t Height, int Method);
