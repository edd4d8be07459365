// A clock for the view tests: time moves only when the test advances it, and the timers made by it
// fire in due order as it passes their expiry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/orlix/view/Orlix.ViewClock.h"

namespace viewtest {

class TFakeClock : public TOrlixClock {
 public:
  struct TTimerState {
    std::function<void()> Tick;
    int Interval = 0;
    uint64_t Due = 0;
    bool Active = false;
    bool Alive = true;
  };

  uint64_t NowMs() override { return Now; }

  std::unique_ptr<TOrlixTimer> MakeTimer(std::function<void()> tick) override {
    auto state = std::make_shared<TTimerState>();
    state->Tick = std::move(tick);
    Timers.push_back(state);
    return std::make_unique<TTimer>(state, *this);
  }

  // Moves time on by ms, firing every timer that falls due on the way, earliest first.
  void Advance(uint64_t ms) {
    const uint64_t end = Now + ms;
    for (;;) {
      std::shared_ptr<TTimerState> next;
      for (const auto& t : Timers) {
        if (t->Alive && t->Active && t->Due <= end && (!next || t->Due < next->Due)) next = t;
      }
      if (!next) break;
      Now = next->Due;
      next->Due = Now + static_cast<uint64_t>(std::max(1, next->Interval));
      next->Tick();
    }
    Now = end;
  }

  uint64_t Now = 1000;

 private:
  class TTimer : public TOrlixTimer {
   public:
    TTimer(std::shared_ptr<TTimerState> state, TFakeClock& clock) : State(std::move(state)), Clock(clock) {}
    ~TTimer() override { State->Alive = false; }
    void Start(int intervalMs) override {
      State->Interval = intervalMs;
      State->Due = Clock.Now + static_cast<uint64_t>(std::max(1, intervalMs));
      State->Active = true;
    }
    void Stop() override { State->Active = false; }
    bool IsActive() const override { return State->Active; }
    int Interval() const override { return State->Interval; }

   private:
    std::shared_ptr<TTimerState> State;
    TFakeClock& Clock;
  };

  std::vector<std::shared_ptr<TTimerState>> Timers;
};

}  // namespace viewtest
