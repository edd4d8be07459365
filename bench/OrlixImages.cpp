// Decodes one image file with Orlix's own decoders, as a process of its own like the reference
// decoders it is timed against (bench/orlix-images.sh): reads the file, decodes every frame and
// prints the frame count. Exit 2 when the file does not decode.
#include <cstdio>
#include <fstream>
#include <vector>

#include "ui/orlix/images/Orlix.ImageFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_orlix_images FILE\n", stderr);
    return 3;
  }
  // Read in one piece, as the peers read theirs: a byte-at-a-time read would be timed as decoding.
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
    std::fprintf(stderr, "bench_orlix_images: cannot read %s\n", argv[1]);
    return 2;
  }
  TOrlixRawAnimation anim;
  bool animated = false;
  if (!DecodeImageFile(bytes.data(), bytes.size(), anim, animated)) {
    std::fprintf(stderr, "bench_orlix_images: %s does not decode\n", argv[1]);
    return 2;
  }
  std::printf("%zu\n", anim.Frames.size());
  return 0;
}
