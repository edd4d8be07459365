// Two trims of one image at once: the one that finds the other's work declines, and the other's
// work goes on whatever the moment, also when its hold of the image before the swap meets the
// reading lock the declining trim takes for a moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Replace.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/core/Core.Progress.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrimEnd.h"

// The reading lock another trim of the image takes as it opens it (before it finds this trim's
// copy beside it and lets go), met right when this trim takes its hold of the image before the
// swap: let go within a moment, this trim waits for it and frees; kept (a VM started during the
// copy), this trim declines in words that say so, its copy deleted and the image as it was.
TEST(TrimTogether, AReadingLockMetAtTheHoldBeforeTheSwapIsWaitedForAMomentOnly) {
  apptest::TToyReaders toy;
  const pnxtest::TTempDir dir;
  const std::string image = dir / "disk.img";
  // Held this long: far less than the hold waits for a lock to go (some 0.6 s), far more than
  // the trim takes from the end of its verification to its hold (milliseconds), so that the hold
  // meets the lock. A hold that does not wait declines at once.
  constexpr std::chrono::milliseconds kMoment{300};
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "let go within a moment" : "kept");
    apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
    const std::vector<uint8_t> before = pnxtest::ReadFileBytes(image);
    std::unique_ptr<TImageFile> reader;
    std::thread release;
    bool taken = false;
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t total) {
      if (phase != ppVerifying || done < total || taken) return;
      taken = true;
      reader = TImageFile::Open(image);
      if (letGo) {
        release = std::thread([&reader, kMoment]() {
          std::this_thread::sleep_for(kMoment);
          reader.reset();
        });
      }
    };
    const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, &sink);
    if (release.joinable()) release.join();
    reader.reset();
    ASSERT_TRUE(taken) << "the verification never ended: " << end.Message;
    if (letGo) {
      EXPECT_TRUE(end.Done) << end.Message;
    } else {
      EXPECT_EQ(end.Message, image + " is in use by another program; the image was left as it is and the copy deleted");
      EXPECT_TRUE(pnxtest::ReadFileBytes(image) == before) << "the image changed";
    }
    EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(image + ".palinx-old"));
  }
}

// The same reading lock met at this trim's first look at the image (whether another program
// holds it), before anything of either trim lies beside it: the look is taken again a little
// later, and the trim frees. Here the lock is let go only once the first look met it: after two
// closes of the image, the check of its flags and the look's check for a hold (the system may
// tell two closes in a row as one, which lets go later still), so a trim that looks once declines
// whatever the timing.
TEST(TrimTogether, AReadingLockMetAtTheFirstLookIsLookedAtAgain) {
  apptest::TToyReaders toy;
  const pnxtest::TTempDir dir;
  const std::string image = dir / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  const int lock = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_SH | LOCK_NB), 0);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, image.c_str(), IN_CLOSE_NOWRITE), 0);
  int ended[2];
  ASSERT_EQ(pipe(ended), 0);
  std::thread letGo([&] {
    alignas(inotify_event) char events[4096];
    for (int closed = 0; closed < 2;) {
      struct pollfd wait[2] = {{watch, POLLIN, 0}, {ended[0], POLLIN, 0}};
      if (poll(wait, 2, -1) < 0 || wait[1].revents != 0) break;
      const ssize_t n = read(watch, events, sizeof events);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n; ++closed) {
        at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(events + at)->len);
      }
    }
    close(lock);
  });
  const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
  close(ended[1]);
  letGo.join();
  close(ended[0]);
  close(watch);
  EXPECT_TRUE(end.Done) << end.Message;
  EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
  EXPECT_FALSE(PathExists(image + ".palinx-old"));
}

// Runs take turns on a folder for the moments a new name is linked and held, or a leftover looked
// at and removed. A run stopped while it held the turn (here: a lock on the folder that is never
// let go) is waited for a few seconds once, then passed over: the copy is written and nothing of
// it is left beside it. A turn that waited for good would keep this test until its time ran out.
TEST(TrimTogether, AFolderTurnKeptByAStuckRunIsPassedOver) {
  apptest::TToyReaders toy;
  const pnxtest::TTempDir dir;
  const std::string image = dir / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  const std::string folder = dir / "out";
  ASSERT_EQ(MakeFolder(folder), 0);
  const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  std::string failure;
  try {
    TrimToFile(image, folder + "/copy.img", DefaultTrimOptions(), "", nullptr);
  } catch (const EPnxError& e) {
    failure = e.what();
  }
  close(held);
  EXPECT_EQ(failure, "");
  int error = 0;
  EXPECT_EQ(ListFolderNames(folder, error), std::vector<std::string>{"copy.img"});
}

// A copy to an output whose name another copy to it took after this one looked, and only then
// left the temporary name free, declines as soon as the temporary name is its own, before it
// writes a byte: the output is the other's, untouched, and nothing of this copy is left. (Without
// that look the copy was written whole and then found the output in the way.)
TEST(TrimTogether, ACopyWhoseOutputIsTakenOnceItsTemporaryNameIsLinkedDeclinesBeforeWriting) {
  apptest::TToyReaders toy;
  const pnxtest::TTempDir dir;
  const std::string image = dir / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  const std::string output = dir / "copy.img";
  const std::vector<uint8_t> others = {'o', 't', 'h', 'e', 'r'};
  bool linked = false;
  SetLinkedCreateHookForTest([&](const std::string& path) {
    if (path != output + kTempSuffix || linked) return;
    linked = true;
    pnxtest::WriteFileBytes(output, others);
  });
  std::string failure;
  try {
    TrimToFile(image, output, DefaultTrimOptions(), "", nullptr);
  } catch (const EPnxError& e) {
    failure = e.what();
  }
  SetLinkedCreateHookForTest(nullptr);
  ASSERT_TRUE(linked);
  EXPECT_EQ(failure, output + " already exists");
  EXPECT_EQ(pnxtest::ReadFileBytes(output), others);
  int error = 0;
  std::vector<std::string> left = ListFolderNames(dir.Path(), error);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"copy.img", "disk.img"}));
}
