// A raw image on a volume that keeps no holes (exFAT through exfat-fuse, as a stick is mounted
// where the kernel has no exFAT driver): the volume is known for it, the analysis says that a
// trim in place frees nothing there, and a replace declines before a byte of its copy is written.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Jobs.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.TrimDriver.h"
#include "engine/image/Image.Formats.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"
#include "tests/support/FuseMount.h"
#include "tests/support/MountNamespace.h"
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

namespace {

// Runs what in a child process as the user nobody, where udev's database (when this machine has
// one) is hidden behind an empty folder, and gives back the text it returned. The child's mount
// namespace keeps, below the temporary folder, only the volumes of the paths in keep.
std::string AsNobodyWithoutUdev(const std::vector<std::string>& keep, const std::function<std::string()>& what) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(out[0]);
    std::string text;
    try {
      const bool hide = access("/run/udev/data", F_OK) == 0;
      if (hide && (unshare(CLONE_NEWNS) != 0 || !pnxtest::LeaveOtherTestsMountsBehind(keep).empty() ||
                   mount("none", "/run/udev/data", "tmpfs", 0, nullptr) != 0)) {
        text = "skip: udev's database cannot be hidden here";
      } else if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
        text = "skip: cannot become nobody";
      } else {
        text = what();
      }
    } catch (const std::exception& e) {
      text = std::string("raised: ") + e.what();
    }
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

}  // namespace

// exFAT through exfat-fuse as a user who cannot read the device, where udev's database says
// nothing either: the mount names only "fuseblk", and the volume is asked by a scratch file. The
// analysis says that a trim in place frees nothing, and a replace declines before its copy.
TEST(VolumeWithoutHoles, ExFatUnreadableToItsUserIsToldByAScratchFile) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  if (geteuid() != 0) GTEST_SKIP() << "mounting exFAT for another user needs root";
  RegisterContainerFormats();
  apptest::TToyReaders toy;
  pnxtest::TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir, 32), dir / "mnt", "uid=65534,gid=65534");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  const std::string image = mount / "toy.img";
  apptest::WriteToyImage(image, 1024 * apptest::kToyCluster, {4, 5}, {9});
  const std::string got = AsNobodyWithoutUdev({image}, [&]() {
    if (access(mount.Device().c_str(), R_OK) == 0) return std::string("skip: nobody can read the device");
    TVolumeSpace space;
    if (!GetVolumeSpace(image, space)) return std::string("no volume facts");
    const auto analysis = AnalyseFile(image, cfAuto);
    int reports = 0;
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t, int64_t, int64_t) { ++reports; };
    std::string declined = "trimmed";
    try {
      TrimInPlace(image, DefaultTrimOptions(), &sink);
    } catch (const EPnxError& e) {
      declined = e.Kind() == rkNothingToFree ? "nothing to free" : e.what();
    }
    return Fmt("sparse %d, frees in place %s, %s after %d reports", space.Sparse,
               analysis->FreesInPlace() ? "yes" : "no", declined, reports);
  });
  if (got.starts_with("skip: ")) GTEST_SKIP() << got;
  EXPECT_EQ(got, "sparse 2, frees in place no, nothing to free after 0 reports");
  int error = 0;
  EXPECT_EQ(ListFolderNames(dir / "mnt", error), std::vector<std::string>{"toy.img"});
}

// A FUSE volume that names no file system (bindfs serving a folder) is asked by a scratch file in
// the folder, once per volume, and the file is gone again: over exFAT it keeps no holes, over a
// folder of this machine it does; a read-only one cannot be asked, and its answer is unknown (0),
// which every check of a volume without holes takes as keeping them, as before.
TEST(VolumeWithoutHoles, AFuseVolumeThatNamesNoFileSystemIsAskedOnce) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  PNX_REQUIRE_TOOL("bindfs");
  if (geteuid() != 0) GTEST_SKIP() << "mounting exFAT and bindfs needs root";
  pnxtest::TTempDir dir;
  pnxtest::TFuseMount exfat(pnxtest::MakeExFat(dir, 32), dir / "exfat");
  if (!exfat.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  pnxtest::RunOk("mkdir -p " + pnxtest::Quote(dir / "plain"));
  struct TCase {
    const char* What;
    std::string Folder;
    const char* Options;
    int32_t Sparse;
    int64_t Probes;
  };
  const TCase cases[] = {
      {"over exFAT", dir / "exfat", "", 2, 1},
      {"over a folder of this machine", dir / "plain", "", 1, 1},
      {"read-only over exFAT", dir / "exfat", "ro", 0, 0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const pnxtest::TBindFs pass(c.Folder, dir / ("pass" + std::to_string(n++)), c.Options);
    ASSERT_TRUE(pass.Ok());
    // What killed runs left: a scratch file of a process that has ended is removed by the next
    // probe there; one of a process still running stays.
    const std::string killed = ".palinx-holes-" + std::to_string(apptest::PidOfAnEndedChild()) + "-3";
    const std::string running = ".palinx-holes-" + std::to_string(getppid()) + "-3";
    if (c.Probes > 0)
      pnxtest::RunOk("touch " + pnxtest::Quote(c.Folder + "/" + killed) + " " +
                     pnxtest::Quote(c.Folder + "/" + running));
    int error = 0;
    std::vector<std::string> before = ListFolderNames(c.Folder, error);
    const int64_t probes = OsHoleProbeCount();
    for (int ask = 0; ask < 2; ++ask) {
      TVolumeSpace space;
      ASSERT_TRUE(GetVolumeSpace(pass / "disk.img", space));
      EXPECT_EQ(space.Sparse, c.Sparse);
    }
    EXPECT_EQ(OsHoleProbeCount() - probes, c.Probes);
    before.erase(std::remove(before.begin(), before.end(), killed), before.end());
    EXPECT_EQ(ListFolderNames(c.Folder, error), before) << "a scratch file was left, or a running one removed";
    std::remove((c.Folder + "/" + running).c_str());
  }
}

// A FUSE volume that cannot tell a sparse file's holes (bindfs, which answers no SEEK_DATA of its
// own) has every byte of a raw image stored, however little of it the file takes: what the
// figures say a trim frees is at most what the image takes, never the free clusters of its whole
// length (some 60 MiB here for a file that takes a few KiB).
TEST(VolumeWithoutHoles, WhatATrimFreesIsAtMostWhatTheImageTakesWhereItsHolesCannotBeTold) {
  PNX_REQUIRE_TOOL("bindfs");
  PNX_REQUIRE_TOOL("fallocate");
  if (geteuid() != 0) GTEST_SKIP() << "mounting bindfs needs root";
  RegisterContainerFormats();
  apptest::TToyReaders toy;
  pnxtest::TTempDir dir;
  const std::string back = dir / "back";
  pnxtest::RunOk("mkdir -p " + pnxtest::Quote(back));
  const pnxtest::TBindFs pass(back, dir / "pass");
  ASSERT_TRUE(pass.Ok());
  apptest::WriteToyImage(back + "/disk.img", 64 * 1048576, {4, 5}, {9});
  pnxtest::RunOk("fallocate -d " + pnxtest::Quote(back + "/disk.img"));
  const auto analysis = AnalyseFile(pass / "disk.img", cfAuto);
  const int64_t taken = analysis->SizeOnDisk();
  ASSERT_GT(taken, 0);
  ASSERT_LT(taken, 1048576) << "the image was not made sparse";
  for (int32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(analysis->ReclaimableAt1Mb(DiscardChoiceAt(i)), taken);
    EXPECT_LE(analysis->ReclaimableAtTrimBlocks(DiscardChoiceAt(i)), taken);
  }
  EXPECT_LE(analysis->ReclaimableAtBlockSize(), taken);
  EXPECT_LE(analysis->ReclaimableWithDiscards(), taken);
}
