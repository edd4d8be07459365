// Decodes one image file with Orlix's own decoders, as a process of its own like the reference
// decoders it is timed against (bench/orlix-images.sh): reads the file, decodes every frame and
// prints the frame count. Exit 2 when the file does not decode.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "ui/orlix/images/Orlix.ImageFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_orlix_images FILE\n", stderr);
    return 3;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TOrlixRawAnimation anim;
  bool animated = false;
  if (!DecodeImageFile(bytes.data(), bytes.size(), anim, animated)) {
    std::fprintf(stderr, "bench_orlix_images: %s does not decode\n", argv[1]);
    return 2;
  }
  std::printf("%zu\n", anim.Frames.size());
  return 0;
}
