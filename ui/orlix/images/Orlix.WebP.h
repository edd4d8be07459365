// WebP files (RIFF "WEBP"): still images through the lossy (VP8) or lossless (VP8L) decoder with
// the separate alpha chunk of a lossy image, and animations composed frame by frame into a raw
// animation. Bad data ends in false; a bad alpha chunk leaves a lossy image opaque.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

// An animated file (an extended header with its animation flag, ANMF frames) to full-canvas
// frames. True when at least one frame was decoded.
bool DecodeWebPAnimation(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim);
// A still file to straight B, G, R, A pixels (stride Width × 4).
bool DecodeWebP(const uint8_t* Data, int64_t Size, std::vector<uint8_t>& Pixels, int32_t& Width, int32_t& Height);

// The size a file declares, read from its headers alone: the canvas of an extended header, else
// the lossless or lossy image header's. False when none is there.
bool ReadWebPSize(const uint8_t* Data, size_t Size, int64_t& Width, int64_t& Height);

// The alpha chunk's payload to a plane of Width × Height bytes; empty when it cannot be used.
std::vector<uint8_t> DecodeWebPAlpha(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height);
// Undoes an alpha prediction filter (1 horizontal, 2 vertical, 3 gradient) in place.
void UnfilterWebPAlpha(uint8_t* Plane, int32_t Width, int32_t Height, int Method);
