// The channel between long engine work and whoever started it: progress reports out, a
// cooperative stop request in. The next report after a stop raises ECancelled "Stopped".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

enum TProgressPhase : uint32_t { ppScanning = 0, ppWriting = 1, ppVerifying = 2 };

class TProgressSink {
 public:
  using TOnProgress = std::function<void(uint32_t phase, int64_t done, int64_t total)>;

  void Report(uint32_t phase, int64_t done, int64_t total);
  void Stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }

  TOnProgress OnProgress;

 private:
  std::atomic<bool> stopped_{false};
};
