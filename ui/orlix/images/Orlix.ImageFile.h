// The one door to the image decoders: everything outside this folder (the host, the canvas
// loaders, the developer tool) includes this header only and never a format's own. It tells the
// kind of a file by its first bytes, decodes the kinds the engine reads itself (GIF, APNG, WebP)
// into full-canvas straight-alpha B,G,R,A frames, and writes frames as PNG. The other kinds (a
// still PNG, JPEG, BMP) are the toolkit's: a caller hands them, and whatever these decoders
// refuse, to its toolkit's readers, so the tool and a page accept and refuse the same files. One
// kind of still PNG is the engine's too: 16-bit RGB with a transparent colour, which the
// toolkit's reader gets wrong.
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
// The picture size a GIF, PNG or WebP file's header declares (a GIF's logical screen, a PNG's
// IHDR, a WebP's canvas or image header), read before any pixel is; false for another kind or a
// header cut short.
bool ReadImageFileSize(const uint8_t* Data, size_t Size, int64_t& Width, int64_t& Height);
// True for the kinds DecodeImageFile decodes.
bool IsOwnImageKind(TOrlixImageFileKind Kind);
// True for a still PNG of 16-bit RGB samples with a transparent colour (tRNS): the toolkit's
// reader puts its transparency on the wrong pixels, DecodeImageFile decodes it right.
bool IsPngTheToolkitMisreads(const uint8_t* Data, size_t Size);
// True for the files DecodeImageFile decodes: the own kinds and the PNG files above.
bool IsOwnImageFile(const uint8_t* Data, size_t Size);

// Decodes GIF, APNG and WebP files (still or animated) and the PNG files IsOwnImageFile names
// with the engine's own decoders. A still image becomes one frame with delay 0 and loop count 0
// and sets Animated false; animations keep their delays as the file states them. False for
// another file or damaged data (Anim then empty), a damaged zlib stream inside a PNG included.
bool DecodeImageFile(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Anim, bool& Animated);

// Straight BGRA (stride Width × 4) to an 8-bit PNG file's bytes: RGB when every pixel is opaque,
// else RGBA; a filter chosen per row, the rows deflated band by band (Orlix.PngDeflate.h).
bool EncodePngRgba(const uint8_t* Bgra, int32_t Width, int32_t Height, std::vector<uint8_t>& Png);
