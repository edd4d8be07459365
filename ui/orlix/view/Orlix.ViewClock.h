// Time for the HTML view: a monotonic millisecond clock and repeating timers made by it. The view
// core asks only this interface, so tests drive the caret, fade, auto-scroll and animation timers
// and the image failure back-off with a fake clock.
//
// On Qt (TOrlixQtClock): the clock is a QElapsedTimer started with the clock, and each timer a
// QTimer (not single-shot) whose timeout calls the tick; a timer lives on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class TOrlixTimer {
 public:
  virtual ~TOrlixTimer() = default;
  // (Re)starts with the interval; the first tick comes one interval later.
  virtual void Start(int intervalMs) = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
  virtual int Interval() const = 0;
};

class TOrlixClock {
 public:
  virtual ~TOrlixClock() = default;
  virtual uint64_t NowMs() = 0;
  // A stopped timer that calls Tick at every expiry while it runs.
  virtual std::unique_ptr<TOrlixTimer> MakeTimer(std::function<void()> tick) = 0;
};

class TOrlixQtClock : public TOrlixClock {
 public:
  TOrlixQtClock();
  ~TOrlixQtClock() override;
  uint64_t NowMs() override;
  std::unique_ptr<TOrlixTimer> MakeTimer(std::function<void()> tick) override;

 private:
  struct TState;
  std::unique_ptr<TState> State;
};
