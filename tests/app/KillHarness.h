// Runs a piece of engine work in a child process and kills it with SIGKILL at an exact point:
// before a given swap step, or at the first progress report of a phase. The child stops at that
// point and waits; the parent sends the signal, so the kill lands exactly there.
#pragma once

#include <functional>

#include "engine/core/Core.Progress.h"

namespace apptest {

struct TKillPoint {
  int Step = -1;   // kill before the swap step with this number (counted from 0)
  int Phase = -1;  // or at the first report of this progress phase with done > 0
  // or once the file of this create (counted from 0) made under a hidden name is held and
  // prepared, before it takes its own name; with HiddenEverywhere every create goes so, as on a
  // volume that makes no file without a name
  int Create = -1;
  bool HiddenEverywhere = false;
};

// True when the child was killed at the point, false when it ran to its end first.
bool RunAndKill(const std::function<void(TProgressSink* sink)>& work, TKillPoint point);

}  // namespace apptest
