// The one door to the image decoders: everything outside this folder (the host, the canvas
// loaders, the developer tool) includes this header only and never a format's own. It tells the
// kind of a file by its first bytes, decodes the kinds the engine reads itself (GIF, APNG, WebP)
// into full-canvas straight-alpha B,G,R,A frames, and writes frames as PNG. The other kinds (a
// still PNG, JPEG, BMP) are the toolkit's: a caller hands them, and whatever these decoders
// refuse, to its toolkit's readers, so the tool and a page accept and refuse the same files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

enum class TOrlixImageFileKind { ikUnknown, ikSvg, ikGif, ikPng, ikApng, ikWebP, ikWebPAnimated, ikJpeg, ikBmp };

// The kind by the file's first bytes: a PNG with an acTL before its image data is an APNG, a WebP
// with an extended header whose animation flag is set is animated; SVG text starts "<svg", "<?xm"
// or a UTF-8 byte-order mark and "<".
TOrlixImageFileKind SniffImageKind(const uint8_t* Data, size_t Size);
// True for the kinds DecodeImageFile decodes.
bool IsOwnImageKind(TOrlixImageFileKind Kind);

// Decodes GIF, APNG and WebP files (still or animated) with the engine's own decoders. A still
// image becomes one frame with delay 0 and loop count 0 and sets Animated false; animations keep
// their delays as the file states them. False for another kind or damaged data (Anim then empty),
// a damaged zlib stream inside an APNG included.
bool DecodeImageFile(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim, bool& Animated);

// Straight BGRA (stride Width × 4) to an 8-bit RGBA PNG file's bytes.
bool EncodePngRgba(const uint8_t* Bgra, int32_t Width, int32_t Height, std::vector<uint8_t>& Png);
