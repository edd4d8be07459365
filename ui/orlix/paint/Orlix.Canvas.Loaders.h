// The image loaders every canvas shares: a WebP file to one image and a GIF, APNG or animated
// WebP stream to an animation of canvas images. Both decode into pixel buffers, premultiply and
// hand the pixels to the canvas's CreateImageFromPixels.
//
// The engine's own GIF, APNG and WebP decoders are not built yet: until they are, the format
// tests below answer "not this format" and the decoders "failed", so both loaders answer null
// cleanly and leave the stream where it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

// Straight to premultiplied alpha in place, B,G,R,A per pixel: alpha 0 clears the colour bytes,
// alpha 255 keeps the pixel, any other alpha a makes each colour byte c (c·a + 127) div 255.
void PremultiplyBgra(uint8_t* Pixels, size_t PixelCount);

// Format tests; each restores the stream position.
bool IsGifStream(std::istream& Stream);
bool IsAnimatedPng(std::istream& Stream);
bool WebPIsAnimated(std::istream& Stream);

// A still WebP file's bytes to premultiplied BGRA (stride W·4); false when it cannot be decoded.
bool DecodeWebPPremultiplied(const uint8_t* Data, size_t Len, std::vector<uint8_t>& Pixels, int& W, int& H);
