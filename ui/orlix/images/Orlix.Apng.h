// PNG and animated PNG decoder: the frames of acTL/fcTL/fdAT composed on the canvas with their
// dispose and blend operations into a raw animation; the same image-data path decodes a still PNG
// (every colour type and bit depth, Adam7 interlace, tRNS). Sixteen-bit samples keep their high
// byte; gamma and colour-space chunks are ignored. Nothing of its own is raised; a damaged zlib
// stream raises EOrlixInflateError (Orlix.Encoding.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

// True when the stream holds the PNG signature and, within its first 32 chunks, an acTL before
// any IDAT or IEND; the position is set back.
bool IsAnimatedPng(std::istream& Stream);
// Decodes the animation from the stream's position; the position is set back. True when an acTL
// chunk was seen and at least one frame was decoded.
bool DecodeApng(std::istream& Stream, TOrlixRawAnimation& Anim);
bool DecodeApngBytes(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim);
// The default image of a PNG file (the IDAT data) as straight BGRA, stride Width × 4.
bool DecodePngBytes(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Pixels, int32_t& Width, int32_t& Height);
