// Copies an image into a new image (raw unless a format is named) through the container and
// writer interfaces, the way a trim rebuilds one: every block that holds data is read and written,
// all-zero blocks are left out. Usage: bench_raw_copy SOURCE OUTPUT [FORMAT]
#include <cstdio>
#include <exception>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"

int main(int argc, char** argv) {
  TContainerFormat format = cfRaw;
  if ((argc != 3 && argc != 4) || (argc == 4 && (!TryParseFormatName(argv[3], format) || format == cfAuto))) {
    std::fprintf(stderr, "usage: bench_raw_copy SOURCE OUTPUT [FORMAT]\n");
    return 3;
  }
  try {
    RegisterContainerFormats();
    auto source = OpenImage(argv[1], cfAuto);
    const TContainerWriterClass* cls = GetWriterClass(format, clSingle);
    auto writer = cls->Create(argv[2], *source, cls->DefaultBlockSize());
    std::vector<uint8_t> buf(static_cast<size_t>(writer->BlockSize()));
    for (int64_t b = 0; b < writer->BlockCount(); ++b) {
      const int64_t start = b * writer->BlockSize();
      const int64_t n = std::min(writer->BlockSize(), writer->VirtualSize() - start);
      if (!source->AnyBlockPresent(start, n)) continue;
      source->Read(start, buf.data(), static_cast<int32_t>(n));
      if (IsAllZero(buf.data(), n)) {
        if (writer->SupportsZeroBlocks()) writer->SkipBlock(b);
        continue;
      }
      writer->WriteBlock(b, buf.data(), static_cast<int32_t>(n));
    }
    writer->Finish();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 2;
  }
}
