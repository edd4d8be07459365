/*
 * Forks a child that runs the work with hooks set only there; the one that meets the kill point
 * writes a byte to a pipe and stalls. That byte cues the parent's SIGKILL, while end of file means
 * the work ended first.
 */
#include "tests/app/KillHarness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/app/App.Swap.h"
#include "platform/Platform.File.h"

namespace apptest {

namespace {

[[noreturn]] void SignalAndWait(int fd, char what) {
  (void)!write(fd, &what, 1);
  for (;;) pause();
}

}  // namespace

bool RunAndKill(const std::function<void(TProgressSink* sink)>& work, TKillPoint point) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int step = 0;
    SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
      // With Step 2, calls 0 and 1 return true and the third stalls; the default -1 matches none.
      if (step++ == point.Step) SignalAndWait(fds[1], 'k');
      return true;
    });
    int create = 0;
    if (point.Create >= 0) {
      SetHiddenCreatesForTest(point.HiddenEverywhere, [&](const std::string&) {
        if (create++ == point.Create) SignalAndWait(fds[1], 'k');
      });
    }
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t) {
      if (static_cast<int>(phase) == point.Phase && done > 0) SignalAndWait(fds[1], 'k');
    };
    int code = 0;
    try {
      work(&sink);
    } catch (...) {
      code = 1;
    }
    // Skips the exit handlers and stdio flush inherited from the test process.
    _exit(code);
  }
  // While the parent held this write end, the read below could not see end of file.
  close(fds[1]);
  char c = 0;
  const bool reached = read(fds[0], &c, 1) == 1;
  close(fds[0]);
  if (reached) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (reached) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  return reached;
}

}  // namespace apptest
