/*
 * Gives the view real time from Qt: one QElapsedTimer, started in the constructor, feeds NowMs,
 * and MakeTimer wraps a callback in a QTimer.
 */
#include "ui/orlix/view/Orlix.ViewClock.h"

#include <QElapsedTimer>
#include <QTimer>

struct TOrlixQtClock::TState {
  QElapsedTimer Elapsed;
};

namespace {

class TQtTimer : public TOrlixTimer {
 public:
  explicit TQtTimer(std::function<void()> tick) : Tick(std::move(tick)) {
    // The connection ends with Timer, a member, so the captured this cannot dangle. Calling an
    // empty std::function would throw, hence the test.
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      if (Tick) Tick();
    });
  }
  void Start(int intervalMs) override { Timer.start(intervalMs); }
  void Stop() override { Timer.stop(); }
  bool IsActive() const override { return Timer.isActive(); }
  int Interval() const override { return Timer.interval(); }

 private:
  QTimer Timer;
  std::function<void()> Tick;
};

}  // namespace

TOrlixQtClock::TOrlixQtClock() : State(std::make_unique<TState>()) { State->Elapsed.start(); }

// Defaulted here, where TState is complete, as unique_ptr needs that to delete it.
TOrlixQtClock::~TOrlixQtClock() = default;

// Starts at 1, so that 0 can mean "no time recorded".
uint64_t TOrlixQtClock::NowMs() { return static_cast<uint64_t>(State->Elapsed.elapsed()) + 1; }

std::unique_ptr<TOrlixTimer> TOrlixQtClock::MakeTimer(std::function<void()> tick) {
  return std::make_unique<TQtTimer>(std::move(tick));
}
