// The main program of the desktop half's test programs on Windows (under Wine, on an X display):
// a QApplication on the Windows platform, then every GoogleTest case; the exit code tells a run
// with skipped tests from a passed one (RunAllTests), as on Linux. FreeType draws the glyphs, as
// it does on Linux, so that text measures alike on both.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/TestRun.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return pnxtest::RunAllTests();
}
