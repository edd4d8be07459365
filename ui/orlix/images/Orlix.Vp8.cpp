#include "ui/orlix/images/Orlix.Vp8.h"

bool VP8Decode(const uint8_t* Data, size_t Size, int Format, std::vector<uint8_t>& Pixels, int32_t& Width,
               int32_t& Height) {
  Pixels.clear();
  Width = Height = 0;
  (void)Data, (void)Size, (void)Format;
  return false;
}
