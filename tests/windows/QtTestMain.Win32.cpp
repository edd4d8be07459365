// The main program of the desktop half's test programs on Windows (under Wine, on an X display):
// a QApplication on the Windows platform, then every GoogleTest case; the exit code tells a run
// with skipped tests from a passed one (RunAllTests), as on Linux. FreeType draws the glyphs, as
// it does on Linux, so that text measures alike on both.
//
// The exit code is also written to the file PNX_EXIT_FILE names, when it names one, before the
// program ends: Wine kills a process whose Linux side takes a moment too long to go after its last
// thread ended, which a loaded machine brings about, and wine-x.sh then takes the code the program
// ended with from the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/TestRun.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  const int code = pnxtest::RunAllTests();
  const std::string exitFile = qEnvironmentVariable("PNX_EXIT_FILE").toStdString();
  if (!exitFile.empty()) std::ofstream(exitFile) << code << "\n";
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
