// Files made under hidden names while another run clears, in the same folder, what killed
// creates left under such names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// A clean-up may take a create's file for a killed one's in the moment between its making and
// its hold: the create then leaves it and takes another name. No create fails, every file ends
// under its own name, and nothing is left under a hidden one. Without the second name a create
// caught so fails (its hold refused, or its file gone before the rename) some times in a
// thousand.
TEST(HiddenCreates, ACleanUpBesideCreatesMakesNoneFail) {
  TTempDir dir;
  SetHiddenCreatesForTest(true, nullptr);
  std::atomic<bool> stop{false};
  std::thread cleaner([&] {
    while (!stop) OsRemoveKilledCreates(dir.Path(), [](TOsHandle) { return true; });
  });
  std::vector<std::string> failures;
  for (int i = 0; i < 4000; ++i) {
    const std::string path = dir / ("f" + std::to_string(i));
    TOsHandle handle = kOsNoHandle;
    if (const TOsError e = OsCreateFile(path, false, handle); e != 0) {
      failures.push_back(path + ": " + OsErrorText(e));
      continue;
    }
    OsClose(handle);
    EXPECT_EQ(DeletePlainFile(path), 0) << path;
  }
  stop = true;
  cleaner.join();
  SetHiddenCreatesForTest(false, nullptr);
  EXPECT_EQ(failures, std::vector<std::string>{});
  OsRemoveKilledCreates(dir.Path(), [](TOsHandle) { return true; });
  int error = 0;
  EXPECT_EQ(ListFolderNames(dir.Path(), error), std::vector<std::string>{});
}

}  // namespace
