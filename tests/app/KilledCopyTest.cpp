// A copy trim killed at any moment of its copy's life under the temporary name: while it writes,
// once its writer finished (the headers written over what tied the copy to its record, where
// files carry no marks) and while it is checked, and just before it takes its name. The next copy
// to that name is written and leaves nothing beside it, and a recovery removes the killed copy,
// saying that it was an unfinished copy (never that it may be a whole one). Over the volumes users keep disks on: where
// files carry marks (ext4, tmpfs) and where they carry none (exFAT through FUSE, an sshfs folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Recover.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/core/Core.Progress.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"
#include "tests/app/AppFakes.h"
#include "tests/app/KillHarness.h"
#include "tests/support/CaseTables.h"
#include "tests/support/FuseMount.h"

using namespace apptest;
using namespace pnxtest;

namespace {

constexpr int64_t kDiskSize = 8 * 1048576;
const std::vector<int64_t> kUsed = {10, 11, 40, 300, 700, 900, 1500, 1900};
const std::vector<int64_t> kStale = {600, 601, 800, 950};

// A folder on a fresh volume of one kind holding a disk d.qcow2 of the toy file system; Missing()
// says why there is none here. Unmounted when it goes.
class TCopyVolume {
 public:
  explicit TCopyVolume(const std::string& what) {
    if (geteuid() != 0) {
      missing_ = "mounting volumes needs root";
      return;
    }
    if (!HaveTool("qemu-img")) {
      missing_ = "qemu-img is not installed";
      return;
    }
    const std::string mnt = dir_ / "mnt";
    RunOk("mkdir -p " + Quote(mnt) + " " + Quote(dir_ / "back"));
    if (what == "exFAT through FUSE") {
      fuse_ = std::make_unique<TFuseMount>(MakeExFat(dir_, 64), mnt);
      if (!fuse_->Ok()) missing_ = "no exFAT through FUSE here (it takes root, losetup and exfat-fuse)";
    } else if (what == "sshfs folder") {
      served_ = std::make_unique<TServedFolder>(TServedFolder::kSshFs, dir_ / "back", mnt);
      if (!served_->Ok()) missing_ = served_->Missing();
    } else {
      const std::string image = dir_ / "v.img";
      const std::string mount = what == "tmpfs"
                                    ? "mount -t tmpfs -o size=64m tmpfs " + Quote(mnt)
                                    : "truncate -s 64M " + Quote(image) + " && mkfs.ext4 -q -F " + Quote(image) +
                                          " && mount -o loop " + Quote(image) + " " + Quote(mnt);
      const TCommandResult r = Run(mount);
      mounted_ = r.ExitCode == 0;
      if (!mounted_) missing_ = "no " + what + " volume here: " + r.Output;
    }
    if (!missing_.empty()) return;
    mnt_ = mnt;
    WriteToyImage(dir_ / "content.img", kDiskSize, kUsed, kStale, 7);
    RunOk("qemu-img convert -q -f raw -O qcow2 " + Quote(dir_ / "content.img") + " " + Quote(*this / "d.qcow2"));
    reference_ = ReadFileBytes(dir_ / "content.img");
  }
  ~TCopyVolume() {
    fuse_.reset();
    served_.reset();
    if (mounted_) Run("umount " + Quote(mnt_));
  }
  TCopyVolume(const TCopyVolume&) = delete;
  TCopyVolume& operator=(const TCopyVolume&) = delete;
  const std::string& Missing() const { return missing_; }
  std::string operator/(const std::string& name) const { return mnt_ + "/" + name; }
  std::vector<std::string> Names() const {
    int error = 0;
    std::vector<std::string> names = ListFolderNames(mnt_, error);
    EXPECT_EQ(error, 0);
    names.erase(std::remove(names.begin(), names.end(), "lost+found"), names.end());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The disk at name reads as d.qcow2 does in its header and every used cluster.
  void ExpectCopyOfD(const std::string& name) const {
    ASSERT_TRUE(HoldsToyClustersOf(*this / name, reference_, kUsed)) << name;
  }

 private:
  TToyReaders readers_;
  TTempDir dir_;
  std::string mnt_;
  std::unique_ptr<TFuseMount> fuse_;
  std::unique_ptr<TServedFolder> served_;
  bool mounted_ = false;
  std::string missing_;
  std::vector<uint8_t> reference_;
};

struct TKillMoment {
  const char* Output;
  const char* What;
  TKillPoint Point;
  // A copy killed once checked carries, where files carry marks, the mark of a verified copy: a
  // recovery keeps it as the whole copy it may be. Only an unchecked one is said to be unfinished.
  bool Checked;
};

// A copy's first swap step is its move into place, after its check. A VHDX copy of this small
// disk reports its writing only once it is all written.
const TKillMoment kMoments[] = {
    {"out.qcow2", "while it writes", TKillPoint{-1, ppWriting}, false},
    {"out.qcow2", "once its writer is done, while it is checked", TKillPoint{-1, ppVerifying}, false},
    {"out.qcow2", "before it takes its name", TKillPoint{0, -1}, true},
    {"out.vhdx", "once its writer is done, while it is checked", TKillPoint{-1, ppVerifying}, false},
    {"out.vhdx", "before it takes its name", TKillPoint{0, -1}, true},
};

class KilledCopy : public ::testing::TestWithParam<const char*> {};

#define KILLED_COPY_VOLUME(v) \
  TCopyVolume v(GetParam());  \
  if (!v.Missing().empty()) GTEST_SKIP() << v.Missing()

// Each kill leaves the copy under the temporary name; the next copy to that name is written and
// leaves nothing beside it; a recovery after another kill removes the copy and its record, and
// says so.
TEST_P(KilledCopy, TheNextCopyIsWrittenAndARecoveryRemovesTheKilledOne) {
  KILLED_COPY_VOLUME(v);
  for (const TKillMoment& moment : kMoments) {
    SCOPED_TRACE(std::string(moment.Output) + " killed " + moment.What);
    const std::string out = v / moment.Output;
    const auto copy = [&](TProgressSink* sink) { TrimToFile(v / "d.qcow2", out, DefaultTrimOptions(), "", sink); };
    ASSERT_TRUE(RunAndKill(copy, moment.Point)) << "the copy ended first";
    ASSERT_EQ(PathKind(out + kTempSuffix), pkFile) << "the kill left no copy";
    ASSERT_NO_THROW(copy(nullptr));
    EXPECT_EQ(v.Names(), (std::vector<std::string>{"d.qcow2", moment.Output}));
    v.ExpectCopyOfD(moment.Output);
    ASSERT_EQ(DeletePlainFile(out), 0);
    if (moment.Checked && OsMarksSupported(FolderOfPath(out))) continue;

    ASSERT_TRUE(RunAndKill(copy, moment.Point)) << "the copy ended first";
    ASSERT_EQ(PathKind(out + kTempSuffix), pkFile) << "the kill left no copy";
    // What the console says of it: "the unfinished copy a killed trim left beside it is removed".
    EXPECT_EQ(RecoverInterruptedTrim(out), rcCopyRemoved);
    EXPECT_EQ(v.Names(), std::vector<std::string>{"d.qcow2"});
    EXPECT_EQ(RecoverInterruptedTrim(out), rcNothingLeft);
  }
  v.ExpectCopyOfD("d.qcow2");
}

INSTANTIATE_TEST_SUITE_P(Volumes, KilledCopy, ::testing::Values("ext4", "tmpfs", "exFAT through FUSE", "sshfs folder"),
                         TWhatNamer());

// Where files carry no marks and the record of a copy killed while it wrote was removed by hand,
// nothing tells that a trim made the copy: a recovery keeps it, and says that it does not open as
// a disk, never that it may be a whole copy.
TEST(KilledCopyUnvouched, ACopyNothingVouchesForIsNeverCalledWholeWhenItDoesNotOpen) {
  for (const char* what : {"exFAT through FUSE", "sshfs folder"}) {
    SCOPED_TRACE(what);
    TCopyVolume v(what);
    if (!v.Missing().empty()) GTEST_SKIP() << v.Missing();
    const std::string out = v / "out.qcow2";
    ASSERT_FALSE(OsMarksSupported(FolderOfPath(out)));
    const auto copy = [&](TProgressSink* sink) { TrimToFile(v / "d.qcow2", out, DefaultTrimOptions(), "", sink); };
    ASSERT_TRUE(RunAndKill(copy, kMoments[0].Point)) << "the copy ended first";
    ASSERT_EQ(DeletePlainFile(out + kRecordSuffix), 0);
    std::string words;
    try {
      RecoverInterruptedTrim(out);
    } catch (const EPnxError& e) {
      words = e.what();
    }
    const std::string tmp = out + kTempSuffix;
    EXPECT_EQ(words.rfind("No disk is at " + out + ", and " + tmp + " does not open as a disk (", 0), 0u) << words;
    EXPECT_NE(words.find("), so it is no whole trimmed copy; nothing tells that a trim made it, and nothing was "
                         "deleted: remove it yourself if it is not needed"),
              std::string::npos)
        << words;
    EXPECT_EQ(v.Names(), (std::vector<std::string>{"d.qcow2", "out.qcow2.palinx-tmp"}));
  }
}

}  // namespace
