// The trim as the benchmark drives it, without the console: analyse an image, or trim it to a
// copy with or without verification. Prints the elapsed seconds, the output's size on disk and
// the peak resident memory of the process.
// Usage: bench_trim analyse SOURCE
//        bench_trim trim SOURCE OUTPUT [--no-verify | --zero-free]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"

namespace {

long PeakKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const bool analyse = argc == 3 && std::strcmp(argv[1], "analyse") == 0;
  const bool trim = (argc == 4 || argc == 5) && std::strcmp(argv[1], "trim") == 0;
  if (!analyse && !trim) {
    std::fprintf(stderr, "usage: bench_trim analyse SOURCE | trim SOURCE OUTPUT [--no-verify | --zero-free]\n");
    return 3;
  }
  try {
    RegisterContainerFormats();
    RegisterVolumeReaders();
    const auto t0 = std::chrono::steady_clock::now();
    if (analyse) {
      auto a = AnalyseFile(argv[2], cfAuto);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("seconds %.3f reclaimable %lld peak_kib %ld\n", s,
                  static_cast<long long>(a->ReclaimableAtBlockSize()), PeakKiB());
      return 0;
    }
    TTrimOptions options = DefaultTrimOptions();
    options.Verify = !(argc == 5 && std::strcmp(argv[4], "--no-verify") == 0);
    options.ZeroFree = argc == 5 && std::strcmp(argv[4], "--zero-free") == 0;
    auto report = TrimToFile(argv[2], argv[3], options, "", nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("seconds %.3f size_on_disk %lld peak_kib %ld\n", s,
                static_cast<long long>(report->Rebuild.OutputSizeOnDisk), PeakKiB());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 2;
  }
}
