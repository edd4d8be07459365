// GIF decoder (GIF87a and GIF89a): every image of the file composed on the logical screen into a
// raw animation of full-canvas frames; a file with one image is an animation of one frame. The
// canvas starts transparent and disposal to background clears to transparent: the background
// colour and the aspect ratio are not used. Bad data ends in false or ends the animation at the
// last good frame; nothing is raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

// Decodes a file in memory. True when at least one frame was decoded.
bool DecodeGif(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim);

// The image rows that the stored rows of an interlaced image of Height rows belong to.
std::vector<int32_t> GifInterlaceRows(int32_t Height);
// Variable-length LZW of GIF: decodes at most Indices.size() indices. True when the image is
// complete, or when an end code came after at least one index.
bool GifLzwDecode(const uint8_t* Data, size_t Size, int MinCodeSize, std::vector<uint8_t>& Indices);
