// A whole image file in memory, still or animated, to full-canvas straight-alpha frames, and the
// PNG form that the developer tool and the tests write frames in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

enum class TOrlixImageFileKind { ikUnknown, ikGif, ikPng, ikApng, ikWebP, ikWebPAnimated, ikJpeg };

// The kind by the file's first bytes (a PNG with an early acTL is an APNG).
TOrlixImageFileKind SniffImageKind(const uint8_t* Data, size_t Size);

// Decodes GIF, PNG/APNG and WebP files with the engine's own decoders. A still image becomes one
// frame with delay 0 and loop count 0; animations keep their delays as the file states them.
// False for another kind or damaged data (Anim then empty). A damaged zlib stream inside a PNG
// is a false too.
bool DecodeImageFile(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim, bool& Animated);

// Straight BGRA (stride Width × 4) to an 8-bit RGBA PNG file's bytes.
bool EncodePngRgba(const uint8_t* Bgra, int32_t Width, int32_t Height, std::vector<uint8_t>& Png);
