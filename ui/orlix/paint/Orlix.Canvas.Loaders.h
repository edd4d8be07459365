// The image loaders every canvas shares: a WebP file to one image and a GIF, APNG or animated
// WebP stream to an animation of canvas images. Both decode with the engine's own decoders
// (ui/orlix/images) into straight-alpha pixel buffers, premultiply and hand the pixels to the
// canvas's CreateImageFromPixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "ui/orlix/images/Orlix.Apng.h"
#include "ui/orlix/images/Orlix.Gif.h"
#include "ui/orlix/images/Orlix.WebP.h"

// Straight to premultiplied alpha in place, B,G,R,A per pixel: alpha 0 clears the colour bytes,
// alpha 255 keeps the pixel, any other alpha a makes each colour byte c (c·a + 127) div 255.
void PremultiplyBgra(uint8_t* Pixels, size_t PixelCount);

// A still WebP file's bytes to premultiplied BGRA (stride W·4); false when it cannot be decoded.
bool DecodeWebPPremultiplied(const uint8_t* Data, size_t Len, std::vector<uint8_t>& Pixels, int& W, int& H);
// An animation stream (GIF, APNG or animated WebP) to frames of premultiplied BGRA; false when
// none of the three formats decodes it. It needs no canvas, so it may run on any thread.
bool DecodeAnimationPremultiplied(std::istream& Stream, TOrlixRawAnimation& Raw);
