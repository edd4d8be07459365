// The main program of the test programs without the desktop half: every GoogleTest case; the exit
// code tells a run with skipped tests from a passed one (RunAllTests).
#include <gtest/gtest.h>

#include "tests/support/TestRun.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return pnxtest::RunAllTests();
}
