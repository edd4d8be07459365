// PNG and animated PNG decoder: the frames of acTL/fcTL/fdAT composed on the canvas with their
// dispose and blend operations into a raw animation; the same image-data path decodes a still PNG
// (every colour type and bit depth, Adam7 interlace, tRNS). Sixteen-bit samples keep their high
// byte; gamma and colour-space chunks are ignored. Nothing of its own is raised; a damaged zlib
// stream raises EOrlixInflateError (Orlix.Encoding.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

// True when the bytes hold the PNG signature and, within the first 32 chunks, an acTL before any
// IDAT or IEND.
bool IsAnimatedPng(const uint8_t* Data, size_t Size);
// True for a 16-bit RGB PNG with a transparent colour: its header first and, within the next 32
// chunks, a tRNS before any IDAT or IEND.
bool IsKeyedRgb16Png(const uint8_t* Data, size_t Size);
// True when an acTL chunk was seen and at least one frame was decoded.
bool DecodeApng(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim);
// The default image of a PNG file (the IDAT data) as straight BGRA, stride Width × 4.
bool DecodePng(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Pixels, int32_t& Width, int32_t& Height);
