/*
 * Turns a pending stop into ECancelled before the callback, if set, runs.
 */
#include "engine/core/Core.Progress.h"

#include "engine/core/Core.Errors.h"

void TProgressSink::Report(uint32_t phase, int64_t done, int64_t total) {
  if (Stopped()) throw ECancelled("Stopped");
  if (OnProgress) OnProgress(phase, done, total);
}
