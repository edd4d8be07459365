// A raw image on a volume that keeps no holes (exFAT through exfat-fuse, as a stick is mounted
// where the kernel has no exFAT driver): the volume is known for it, the analysis says that a
// trim in place frees nothing there, and a replace declines before a byte of its copy is written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Jobs.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.TrimDriver.h"
#include "engine/image/Image.Formats.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"
#include "tests/support/FuseMount.h"
#include "tests/support/TestSupport.h"

TEST(VolumeWithoutHoles, ARawImageOnExFatIsDeclinedInPlaceBeforeAnyCopy) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  RegisterContainerFormats();
  apptest::TToyReaders toy;
  pnxtest::TTempDir dir;
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir, 32), dir / "mnt");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  const std::string image = mount / "toy.img";
  apptest::WriteToyImage(image, 1024 * apptest::kToyCluster, {4, 5}, {9});

  TVolumeSpace space;
  ASSERT_TRUE(GetVolumeSpace(image, space));
  EXPECT_EQ(space.Sparse, 2);
  EXPECT_EQ(space.MaxFileSize, 0);  // exFAT files pass 4 GiB

  // A copy elsewhere leaves the free clusters out; in place nothing is freed.
  const auto analysis = AnalyseFile(image, cfAuto);
  EXPECT_GT(analysis->ReclaimableAtTrimBlocks(kDiscardNone), 0);
  EXPECT_FALSE(analysis->FreesInPlace());
  EXPECT_EQ(analysis->ReclaimableInPlace(kDiscardNone), 0);

  std::atomic<int> reports{0};
  TProgressSink sink;
  sink.OnProgress = [&](uint32_t, int64_t, int64_t) { ++reports; };
  try {
    TrimInPlace(image, DefaultTrimOptions(), &sink);
    ADD_FAILURE() << "a raw image was trimmed in place on a volume without holes";
  } catch (const EDeclined& e) {
    EXPECT_EQ(e.Kind(), rkNothingToFree);
    EXPECT_EQ(std::string(e.what()),
              "Nothing to free: " + dir.Path() +
                  "/mnt/ keeps no sparse files, so a raw image takes its whole length there, trimmed or not; left "
                  "as it is (a trimmed copy on another volume, or as VHDX, is smaller)");
  }
  EXPECT_EQ(reports.load(), 0) << "the copy was written before the decline";
  int error = 0;
  EXPECT_EQ(ListFolderNames(dir / "mnt", error), std::vector<std::string>{"toy.img"});

  // What the front ends count as freed in place leaves it out.
  TJobRunner runner;
  runner.Start();
  const TImageItem* item = runner.AddImage(image, cfAuto);
  for (int i = 0; i < 2000 && runner.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(runner.IsBusy());
  const TRunnerTotals totals = runner.GetTotals(kDiscardNone, nullptr);
  EXPECT_GT(totals.ReclaimableAll, 0);
  EXPECT_EQ(totals.ReclaimableInPlace, 0);
  // The desktop offers it only as a copy.
  TRunnerLock lock(runner);
  EXPECT_TRUE(item->ReplaceRefusal.empty());
  EXPECT_TRUE(item->OnlyCopyFrees());
}

// FAT through a FUSE daemon (fusefat on a plain file): the mount names only the daemon, and the
// volume keeps no holes and stops files at 4 GiB all the same.
TEST(VolumeWithoutHoles, FatThroughFuseIsKnownForWhatItIs) {
  PNX_REQUIRE_TOOL("fusefat");
  PNX_REQUIRE_TOOL("mkfs.fat");
  pnxtest::TTempDir dir;
  const std::string volume = dir / "fat.img", at = dir / "mnt";
  pnxtest::RunOk("truncate -s 32M " + pnxtest::Quote(volume) + " && mkfs.fat -F 16 " + pnxtest::Quote(volume) +
                 " >/dev/null && mkdir " + pnxtest::Quote(at));
  if (pnxtest::Run("fusefat -o rw+ " + pnxtest::Quote(volume) + " " + pnxtest::Quote(at)).ExitCode != 0) {
    GTEST_SKIP() << "no FUSE mount on this machine";
  }
  TVolumeSpace space;
  const bool known = GetVolumeSpace(at + "/disk.img", space);
  pnxtest::Run("umount " + pnxtest::Quote(at));
  ASSERT_TRUE(known);
  EXPECT_EQ(space.VolumePath, at + "/");
  EXPECT_EQ(space.Sparse, 2);
  EXPECT_EQ(space.MaxFileSize, int64_t{4294967296});
}
