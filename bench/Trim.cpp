// The trim as the benchmark drives it, without the console: analyse an image, or trim it to a
// copy (its format from the output's extension) with or without verification. Prints the
// elapsed seconds, the seconds of the verification phase (from its first progress report to the
// end) with the processor seconds it took in user space and in the kernel, the seconds after the
// last progress report (the source's second reading where the trim reads it again, and the
// verified mark), the output's size on disk and the peak resident memory of the process.
// Usage: bench_trim analyse SOURCE
//        bench_trim trim SOURCE OUTPUT [--no-verify] [--zero-free] [--block-size BYTES]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Processor seconds of the process so far, in user space and in the kernel.
void CpuSeconds(double& user, double& system) {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_trim analyse SOURCE | trim SOURCE OUTPUT [--no-verify] [--zero-free] "
               "[--block-size BYTES]\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  const bool analyse = argc == 3 && std::strcmp(argv[1], "analyse") == 0;
  const bool trim = argc >= 4 && std::strcmp(argv[1], "trim") == 0;
  if (!analyse && !trim) return Usage();
  TTrimOptions options = DefaultTrimOptions();
  for (int i = 4; trim && i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-verify") == 0) {
      options.Verify = false;
    } else if (std::strcmp(argv[i], "--zero-free") == 0) {
      options.ZeroFree = true;
    } else if (std::strcmp(argv[i], "--block-size") == 0 && i + 1 < argc) {
      options.BlockSize = std::atoll(argv[++i]);
    } else {
      return Usage();
    }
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
    auto verifying = t0, lastReport = t0;
    bool verifyBegun = false;
    double user0 = 0, system0 = 0;
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
      lastReport = std::chrono::steady_clock::now();
      if (phase != ppVerifying || verifyBegun) return;
      verifyBegun = true;
      verifying = std::chrono::steady_clock::now();
      CpuSeconds(user0, system0);
    };
    auto report = TrimToFile(argv[2], argv[3], options, "", &sink);
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    const double v = verifyBegun ? std::chrono::duration<double>(t1 - verifying).count() : 0.0;
    double user1 = 0, system1 = 0;
    CpuSeconds(user1, system1);
    if (!verifyBegun) user1 = system1 = 0;
    const double tail = std::chrono::duration<double>(t1 - lastReport).count();
    std::printf(
        "seconds %.3f verify_seconds %.3f verify_user %.3f verify_system %.3f after_verify_seconds %.3f size_on_disk %lld "
        "peak_kib %ld\n",
        s, v, user1 - user0, system1 - system0, tail, static_cast<long long>(report->Rebuild.OutputSizeOnDisk),
        PeakKiB());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 2;
  }
}
