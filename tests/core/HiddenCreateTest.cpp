// Files made under hidden names while another run clears, in the same folder, what killed
// creates left under such names, and holds on new files while another run looks at them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// Another run's look at whether a file is held takes an exclusive flock and lets go of it at
// once: a hold asked for in that moment waits for the look to end, and is then taken, never
// refused (an output left unheld would be taken for a killed run's). The look here lasts 50 ms;
// without the wait the hold was refused at once.
TEST(HiddenCreates, AHoldAskedForDuringAnotherRunsLookIsTakenOnceTheLookEnds) {
  TTempDir dir;
  const std::string path = dir / "out";
  TOsHandle made = kOsNoHandle;
  ASSERT_EQ(OsCreateFile(path, false, made), 0);
  OsClose(made);
  const int look = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(look, 0);
  ASSERT_EQ(flock(look, LOCK_EX | LOCK_NB), 0);
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(look);
  });
  TOsHandle held = kOsNoHandle;
  const TOsError e = OsHoldShared(path, held);
  ending.join();
  ASSERT_EQ(e, 0) << OsErrorText(e);
  EXPECT_TRUE(OsIsHeld(path));
  OsClose(held);
  EXPECT_FALSE(OsIsHeld(path));
}

}  // namespace
