// WebP lossless (VP8L) decoder: prefix codes with meta codes, LZ77 backward references through
// the 120-entry distance map, the colour cache and the predictor, colour, subtract-green and
// colour-indexing transforms. Hostile input is bounded: 4 transforms, 11 cache bits, 1,000,000
// prefix-code groups, 4,096 table entries per code and 0x4000000 pixels per image (the declared
// size, before colour indexing narrows the coded width) and per coded image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The payload of a "VP8L" chunk to B, G, R, A bytes, the folder's pixel order (straight alpha,
// stride Width × 4). Width and Height are set from the header before the pixels are decoded;
// false for bad data.
bool DecodeVp8L(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Bgra, int32_t& Width, int32_t& Height);
// The headerless image stream of a lossless alpha chunk (Data starts at the chunk's header byte)
// to Width × Height bytes, the green value of each pixel; empty on failure.
std::vector<uint8_t> DecodeVp8LAlphaPlane(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height);
