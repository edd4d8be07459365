// The main program of the desktop half's test programs: a QApplication on the offscreen platform
// (tests run without a display), a private runtime folder, then every GoogleTest case; the exit
// code tells a run with skipped tests from a passed one (RunAllTests).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "tests/support/TestRun.h"

int main(int argc, char** argv) {
  // gtest_discover_tests runs this program at build time, where CI's environment may not be set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir runtime(QDir::tempPath() + "/pnx-qt-XXXXXX");
  if (runtime.isValid()) {
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  }
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return pnxtest::RunAllTests();
}
