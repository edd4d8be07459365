/*
 * Maps a passing GoogleTest run with skipped tests to kSkippedExitCode; a failing code stays.
 */
#include "tests/support/TestRun.h"

#include <gtest/gtest.h>

namespace pnxtest {

int RunAllTests() {
  const int code = RUN_ALL_TESTS();
  if (code == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kSkippedExitCode;
  return code;
}

}  // namespace pnxtest
