// A program that writes a new version of an image beside it and renames it over the image's name
// (a restore, an rsync-style update, "save as, then rename") while the image is trimmed in place:
// whatever the moment, the trim never vouches for the new file on the strength of the old one it
// read. It declines, or puts back, and the new file is at the name afterwards with its bytes.
// Each format is made by qemu-img from one ext4 disk with stale data in its free space (so that
// every trim has something to free); the new file is a byte-for-byte copy of the image, so that
// nothing but its identity tells it from the file that was read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Leases.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "tests/support/TestSupport.h"

namespace {

using pnxtest::Quote;
using pnxtest::RunOk;

// The moments of a replace at which the new file takes the image's name.
enum TMoment { rmBeforeLease, rmCopying, rmVerified, rmFirstRename };

struct TMomentCase {
  const char* What;
  TMoment When;
  const char* Message;  // %s: the file renamed over
};

const TMomentCase kMoments[] = {
    {"before the lease", rmBeforeLease,
     "%s was replaced by another file while it was being opened; nothing was changed: try again"},
    {"during the copy", rmCopying,
     "%s was replaced by another file while it was being copied; the image was left as it is and the copy deleted"},
    {"after the verification", rmVerified,
     "%s was replaced by another file while it was being copied; the image was left as it is and the copy deleted"},
    {"before the first rename", rmFirstRename,
     "%s was replaced by another file while it was being replaced; that file was left at its name and the copy "
     "deleted: try again"},
};

struct TFormatCase {
  const char* What;
  const char* Options;  // qemu-img convert's output options
  const char* Name;     // the image's file name
  const char* Renamed;  // the file of the image renamed over (its data file)
};

const TFormatCase kFormats[] = {
    {"raw", "-O raw", "disk.img", "disk.img"},
    {"QCOW2", "-O qcow2", "disk.qcow2", "disk.qcow2"},
    {"VHDX", "-O vhdx", "disk.vhdx", "disk.vhdx"},
    {"VHD", "-O vpc -o subformat=dynamic,force_size=on", "disk.vhd", "disk.vhd"},
    {"VDI", "-O vdi", "disk.vdi", "disk.vdi"},
    {"VMDK", "-O vmdk", "disk.vmdk", "disk.vmdk"},
    {"split VMDK", "-O vmdk -o subformat=twoGbMaxExtentSparse", "split.vmdk", "split-s001.vmdk"},
};

std::string Format(const char* text, const std::string& file) {
  std::vector<char> out(std::string(text).size() + file.size() + 1);
  std::snprintf(out.data(), out.size(), text, file.c_str());
  return out.data();
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class RenameOver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  void SetUp() override {
    if (!pnxtest::HaveTool("qemu-img") || !pnxtest::HaveTool("mke2fs")) GTEST_SKIP() << "qemu-img or mke2fs missing";
    // A 16 MiB disk whose ext4 volume holds a small file, over bytes that were there before:
    // the free blocks keep them, and a trim leaves them out.
    const std::string root = dir_ / "root";
    RunOk("mkdir -p " + Quote(root) + " && head -c 300000 /dev/urandom > " + Quote(root + "/live.bin") +
          " && yes STALEDATA | head -c 16M > " + Quote(base_) + " && mke2fs -q -F -t ext4 -b 4096 -E nodiscard -d " +
          Quote(root) + " " + Quote(base_));
  }
  // The image in a folder of its own, and beside its renamed file the new version of it. Each
  // format is converted once; the cases get copies.
  std::string MakeImage(const TFormatCase& f, const std::string& folder) {
    const std::string made = dir_ / (std::string("made-") + f.Name);
    if (!PathExists(made)) {
      RunOk("mkdir -p " + Quote(made) + " && qemu-img convert -q -f raw " + f.Options + " " + Quote(base_) + " " +
            Quote(made + "/" + f.Name));
    }
    const std::string renamed = folder + "/" + f.Renamed;
    RunOk("cp -r " + Quote(made) + " " + Quote(folder) + " && cp " + Quote(renamed) + " " + Quote(renamed + ".new"));
    return folder + "/" + f.Name;
  }

  pnxtest::TTempDir dir_;
  std::string base_ = dir_ / "base.raw";
};

// One case: the image in a folder of its own with the new version of its renamed file beside it,
// and the moment's action (the new version takes the name, once) put in place by Arm.
class TRenameCase {
 public:
  TRenameCase(const std::string& image, const std::string& renamed, const TMomentCase& moment)
      : image_(image),
        renamed_(renamed),
        moment_(moment),
        inode_(InodeOf(renamed + ".new")),
        bytes_(pnxtest::ReadFileBytes(renamed + ".new")) {}
  ~TRenameCase() { Disarm(); }
  TRenameCase(const TRenameCase&) = delete;
  TRenameCase& operator=(const TRenameCase&) = delete;

  const std::string& Image() const { return image_; }
  std::string Expected() const { return Format(moment_.Message, renamed_); }

  // The hooks for the moment, and the progress reports of sink when given.
  void Arm(TProgressSink* sink) {
    if (sink) {
      sink->OnProgress = [this](uint32_t phase, int64_t at, int64_t total) {
        if ((moment_.When == rmCopying && phase == ppWriting && at > 0) ||
            (moment_.When == rmVerified && phase == ppVerifying && at > 0 && at == total)) {
          Rename();
        }
      };
    }
    if (moment_.When == rmBeforeLease) SetBeforeLeaseHookForTest([this]() { Rename(); });
    if (moment_.When == rmFirstRename) {
      SetSwapHook([this](TSwapStep step, const std::string&, const std::string&) {
        if (step == ssMove) Rename();
        return true;
      });
    }
  }
  static void Disarm() {
    SetBeforeLeaseHookForTest(nullptr);
    SetSwapHook(nullptr);
  }

  // The moment came, the new file is at the name as it was made, and nothing of the trim is
  // left beside it.
  void ExpectNewFileInPlace() const {
    EXPECT_TRUE(done_) << "the moment never came";
    EXPECT_EQ(InodeOf(renamed_), inode_) << renamed_ << " is not the file renamed over it";
    EXPECT_TRUE(pnxtest::ReadFileBytes(renamed_) == bytes_) << renamed_ << " changed";
    EXPECT_FALSE(PathExists(image_ + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(image_ + ".palinx-old"));
  }

 private:
  void Rename() {
    if (done_) return;
    done_ = true;
    ASSERT_EQ(std::rename((renamed_ + ".new").c_str(), renamed_.c_str()), 0);
  }

  std::string image_, renamed_;
  const TMomentCase& moment_;
  ino_t inode_;
  std::vector<uint8_t> bytes_;
  bool done_ = false;
};

TEST_F(RenameOver, AReplaceNeverVouchesForAFileRenamedOverTheImage) {
  int n = 0;
  for (const TFormatCase& f : kFormats) {
    for (const TMomentCase& m : kMoments) {
      SCOPED_TRACE(std::string(f.What) + ", renamed over " + m.What);
      const std::string folder = dir_ / ("case" + std::to_string(n++));
      TRenameCase c(MakeImage(f, folder), folder + "/" + f.Renamed, m);
      TProgressSink sink;
      c.Arm(&sink);
      try {
        TrimInPlace(c.Image(), DefaultTrimOptions(), &sink);
        ADD_FAILURE() << "the trim succeeded";
      } catch (const EDeclined& e) {
        EXPECT_EQ(e.Message(), c.Expected());
        EXPECT_EQ(e.Kind(), rkInUse);
      }
      c.Disarm();
      c.ExpectNewFileInPlace();
    }
  }
}

// A copy saved over an existing disk whose file another program renames a new version over
// while the copy is written: the disk at the name is not the one that was stamped, and the copy
// says so instead of calling the file changed.
TEST_F(RenameOver, ACopyOverADiskNeverReplacesAFileRenamedOverIt) {
  int n = 0;
  // One file, and a disk of several files whose piece is renamed over.
  for (const TFormatCase& f : {kFormats[0], kFormats[1], kFormats[6]}) {
    SCOPED_TRACE(f.What);
    const std::string folder = dir_ / ("over" + std::to_string(n++));
    const std::string source = MakeImage(f, folder + "-source");
    TRenameCase c(MakeImage(f, folder), folder + "/" + f.Renamed, kMoments[1]);
    TProgressSink sink;
    c.Arm(&sink);
    try {
      TrimOverExisting(source, c.Image(), DefaultTrimOptions(), &sink);
      ADD_FAILURE() << "the copy replaced the disk";
    } catch (const EDeclined& e) {
      EXPECT_EQ(e.Message(), folder + "/" + f.Renamed +
                                 " was replaced by another file while it was being copied; it was left as it is and "
                                 "the copy deleted");
      EXPECT_EQ(e.Kind(), rkInUse);
    }
    c.Disarm();
    c.ExpectNewFileInPlace();
  }
}

// Where a move is a hard link and an unlink (NTFS through ntfs-3g, which has no RENAME_NOREPLACE),
// a new version renamed over the image's name between the two is not the file moved: it is never
// unlinked, and the trim names where each file is. The image, set aside, keeps its bytes.
TEST_F(RenameOver, AFileRenamedOverTheImageBetweenTheLinkAndTheUnlinkOfItsMoveIsKept) {
  struct TLimitsReset {
    ~TLimitsReset() {
      SetRenameLimitsForTest(false, false);
      SetLinkedHookForTest(nullptr);
    }
  } reset;
  int n = 0;
  for (const TFormatCase& f : {kFormats[0], kFormats[1]}) {
    SCOPED_TRACE(f.What);
    const std::string folder = dir_ / ("linked" + std::to_string(n++));
    TRenameCase c(MakeImage(f, folder), folder + "/" + f.Renamed, kMoments[3]);
    const std::string old = c.Image() + ".palinx-old";
    const std::vector<uint8_t> image = pnxtest::ReadFileBytes(c.Image());
    const ino_t imageInode = InodeOf(c.Image());
    const std::vector<uint8_t> newer = pnxtest::ReadFileBytes(c.Image() + ".new");
    const ino_t newerInode = InodeOf(c.Image() + ".new");
    bool renamed = false;
    SetRenameLimitsForTest(true, false);
    SetLinkedHookForTest([&](const std::string& from) {
      if (renamed || FileNameOfPath(from) != FileNameOfPath(c.Image())) return;
      renamed = true;
      EXPECT_EQ(std::rename((c.Image() + ".new").c_str(), c.Image().c_str()), 0);
    });
    std::string words;
    try {
      TrimInPlace(c.Image(), DefaultTrimOptions(), nullptr);
    } catch (const EPnxError& e) {
      words = e.what();
    }
    SetLinkedHookForTest(nullptr);
    SetRenameLimitsForTest(false, false);
    ASSERT_TRUE(renamed) << "the image never moved by a link";
    EXPECT_NE(words.find("your disk is at " + old), std::string::npos) << words;
    EXPECT_EQ(InodeOf(c.Image()), newerInode) << "the new version is gone";
    EXPECT_TRUE(pnxtest::ReadFileBytes(c.Image()) == newer) << "the new version changed";
    EXPECT_EQ(InodeOf(old), imageInode) << "the image is not where the words say";
    EXPECT_TRUE(pnxtest::ReadFileBytes(old) == image) << "the image changed";
  }
}

// A volume of one kind mounted at a folder of dir (its image there too); Missing() says why there
// is none here. Unmounted when it goes.
class TRenameVolume {
 public:
  TRenameVolume(const std::string& what, const pnxtest::TTempDir& dir) : mnt_(dir / "volume") {
    if (geteuid() != 0) {
      missing_ = "mounting volumes needs root";
      return;
    }
    const std::string image = dir / "volume.img";
    std::string mount = "truncate -s 96M " + Quote(image) + " && ";
    if (what == "ext4") {
      mount += "mkfs.ext4 -q -F " + Quote(image) + " && mount -o loop " + Quote(image) + " " + Quote(mnt_);
    } else if (what == "NTFS through ntfs-3g") {
      if (!pnxtest::HaveTool("mkntfs") || !pnxtest::HaveTool("ntfs-3g")) {
        missing_ = "mkntfs or ntfs-3g is not installed";
        return;
      }
      mount += "mkntfs -q -F -Q " + Quote(image) + " >/dev/null && ntfs-3g " + Quote(image) + " " + Quote(mnt_);
    }
    const pnxtest::TCommandResult r = pnxtest::Run("mkdir -p " + Quote(mnt_) + " && " + mount);
    mounted_ = r.ExitCode == 0;
    if (!mounted_) missing_ = "no " + what + " volume here: " + r.Output;
  }
  ~TRenameVolume() {
    if (mounted_) pnxtest::Run("umount " + Quote(mnt_));
  }
  TRenameVolume(const TRenameVolume&) = delete;
  TRenameVolume& operator=(const TRenameVolume&) = delete;
  const std::string& Missing() const { return missing_; }
  const std::string& Path() const { return mnt_; }

 private:
  std::string mnt_;
  bool mounted_ = false;
  std::string missing_;
};

// The same with a new version that differs from the image past its first sector and carries the
// image's times (a restore that keeps stamps): its mode, owner, size, times and head are the
// image's. On every volume whose moves go by a link and an unlink: where inode numbers hold
// (ext4, NTFS through ntfs-3g, a FUSE volume that keeps real ones), two numbers are two files,
// and the new version is never unlinked.
TEST_F(RenameOver, ANewVersionWithTheImagesTimesRenamedOverBetweenTheLinkAndTheUnlinkIsKept) {
  struct TLimitsReset {
    ~TLimitsReset() {
      SetRenameLimitsForTest(false, false);
      SetLinkedHookForTest(nullptr);
    }
  } reset;
  for (const char* what : {"ext4", "NTFS through ntfs-3g"}) {
    pnxtest::TTempDir dir;
    TRenameVolume volume(what, dir);
    if (!volume.Missing().empty()) {
      ADD_FAILURE() << what << ": " << volume.Missing();
      continue;
    }
    int n = 0;
    for (const TFormatCase& f : {kFormats[0], kFormats[1]}) {
      SCOPED_TRACE(std::string(what) + ", " + f.What);
      const std::string folder = volume.Path() + "/linked" + std::to_string(n++);
      const std::string image = MakeImage(f, folder);
      const std::string newer = image + ".new";
      // One byte of the disk's data changed, deep inside the file, and the times put back.
      RunOk("printf X | dd of=" + Quote(newer) + " bs=1 seek=1048576 conv=notrunc status=none && touch -r " +
            Quote(image) + " " + Quote(newer));
      const std::string old = image + ".palinx-old";
      const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(image);
      const std::vector<uint8_t> newBytes = pnxtest::ReadFileBytes(newer);
      ASSERT_FALSE(bytes == newBytes);
      const ino_t newerInode = InodeOf(newer);
      bool renamed = false;
      SetRenameLimitsForTest(true, false);
      SetLinkedHookForTest([&](const std::string& from) {
        if (renamed || FileNameOfPath(from) != FileNameOfPath(image)) return;
        renamed = true;
        EXPECT_EQ(std::rename(newer.c_str(), image.c_str()), 0);
      });
      std::string words;
      try {
        TrimInPlace(image, DefaultTrimOptions(), nullptr);
      } catch (const EPnxError& e) {
        words = e.what();
      }
      SetLinkedHookForTest(nullptr);
      SetRenameLimitsForTest(false, false);
      ASSERT_TRUE(renamed) << "the image never moved by a link";
      EXPECT_NE(words.find("your disk is at " + old), std::string::npos) << words;
      EXPECT_EQ(InodeOf(image), newerInode) << "the new version is gone";
      EXPECT_TRUE(pnxtest::ReadFileBytes(image) == newBytes) << "the new version changed";
      EXPECT_TRUE(pnxtest::ReadFileBytes(old) == bytes) << "the image changed";
    }
  }
}

// The same through the job runner, as `batch --replace` runs it: the analysis's parse is taken
// over by the trim, and the new file takes the name before the lease, or before the first rename.
TEST_F(RenameOver, ABatchReplaceNeverVouchesForAFileRenamedOverTheImage) {
  int n = 0;
  for (const TFormatCase& f : {kFormats[0], kFormats[1]}) {
    for (const TMomentCase& m : {kMoments[0], kMoments[3]}) {
      SCOPED_TRACE(std::string(f.What) + ", renamed over " + m.What);
      const std::string folder = dir_ / ("batch" + std::to_string(n++));
      TRenameCase c(MakeImage(f, folder), folder + "/" + f.Renamed, m);
      TJobRunner runner;
      runner.Start();
      TImageItem* item = runner.AddImage(c.Image(), cfAuto);
      const auto waitIdle = [&]() {
        for (int i = 0; i < 3000 && runner.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(runner.IsBusy());
      };
      waitIdle();
      c.Arm(nullptr);
      ASSERT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), true, std::string(), false));
      waitIdle();
      c.Disarm();
      {
        TRunnerLock lock(runner);
        EXPECT_EQ(item->TrimState, tsDeclined) << item->TrimReason;
        EXPECT_EQ(item->TrimReason, c.Expected());
      }
      c.ExpectNewFileInPlace();
    }
  }
}

}  // namespace
