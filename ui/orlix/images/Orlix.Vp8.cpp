#include "ui/orlix/images/Orlix.Vp8.h"

// The lossy decoder is still to come: no payload decodes.
bool VP8Decode(const uint8_t*, size_t, int, std::vector<uint8_t>& Pixels, int32_t& Width, int32_t& Height) {
  Pixels.clear();
  Width = Height = 0;
  return false;
}
