// The image loaders every canvas shares: bytes of a GIF, APNG or WebP file, still or animated (or
// of a PNG the toolkit misreads, IsPngTheToolkitMisreads), decoded through the image library's
// one door (DecodeImageFile) into straight-alpha frames, premultiplied and handed to the canvas's
// CreateImageFromPixels. The other kinds are read by the toolkit canvas itself (LoadImage,
// LoadImageFromStream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/orlix/images/Orlix.ImageFile.h"

// Straight to premultiplied alpha in place, B,G,R,A per pixel: alpha 0 clears the colour bytes,
// alpha 255 keeps the pixel, any other alpha a makes each colour byte c (c·a + 127) div 255.
void PremultiplyBgra(uint8_t* Pixels, size_t PixelCount);

// A GIF, APNG or WebP file's bytes (the kinds the engine decodes itself) to frames of
// premultiplied BGRA, one frame for a still file; false for another kind or damaged data. It
// needs no canvas, so it may run on any thread. With a budget (the page's) the picture keeps what
// the budget allows (Orlix.FrameBudget.h): its frames, a reduced copy of its first frame, or
// nothing (Raw.Deferred); Raw.Charge then holds their share.
bool DecodeImagePremultiplied(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Raw,
                              std::shared_ptr<TOrlixFrameBudget> Budget = nullptr);
// The same file's first frame only, shrunk to fit Width × Height (a picture decoded to be drawn
// at that size); one frame, or false. With a budget (the page's) the decode waits for the page's
// decode under way and holds off the next; nothing is charged.
bool DecodeFirstFrameToFit(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height, TOrlixRawAnimation& Raw,
                           TOrlixFrameBudget* Budget = nullptr);
// The same file's first frame only, whole; the decoder stops after it. One frame, or false.
bool DecodeFirstFrame(const uint8_t* Data, size_t Size, TOrlixRawAnimation& Raw);
