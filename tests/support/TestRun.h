// How a test program's run ends. A test that did not run, or ran only in part, and found no fault
// exits with kSkippedExitCode: a test program whose selected tests were skipped in part or whole,
// none failing, or a script that skipped what it checks. CTest registers every test with that
// code as its skip code (SKIP_RETURN_CODE), so such a test shows as skipped, never as passed.
// A skip says why in one line (GTEST_SKIP() << why, or "skipped: why" from a script), and a skip
// for want of a tool says "<tool> is not installed" (or "missing"): in CI, which installs every
// tool, scripts/test.sh fails the run for such a skip.
#pragma once

namespace pnxtest {

constexpr int kSkippedExitCode = 77;

// RUN_ALL_TESTS, but kSkippedExitCode when tests were skipped and none failed.
int RunAllTests();

}  // namespace pnxtest
