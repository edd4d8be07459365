// What a trim killed while one of its files stood under a hidden name (on its way to the name of
// the record or the copy, where the volume makes no file without a name) leaves, and who clears
// it: the next trim in the folder, a recovery (which says so) and the desktop program's Clean Up.
// Over the volumes users keep disks on; where a volume makes files without names (ext4, tmpfs)
// every create goes by a hidden name, as on a volume that makes none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Recover.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"
#include "tests/app/AppFakes.h"
#include "tests/app/KillHarness.h"
#include "tests/support/CaseTables.h"
#include "tests/support/FuseMount.h"

using namespace apptest;
using namespace pnxtest;

namespace {

constexpr int64_t kCreateDiskSize = 4 * 1048576;
const std::vector<int64_t> kCreateUsed = {10, 11, 40, 300, 700, 900};
const std::vector<int64_t> kCreateStale = {600, 601, 800, 950};

// The names in folder a create gives its file before its own: ".palinx-" and two groups of eight
// hexadecimal digits.
std::vector<std::string> HiddenCreateNames(const std::string& folder) {
  static const std::regex hidden("\\.palinx-[0-9a-f]{8}-[0-9a-f]{8}");
  int error = 0;
  std::vector<std::string> found;
  for (const auto& n : ListFolderNames(folder, error)) {
    if (std::regex_match(n, hidden)) found.push_back(n);
  }
  return found;
}

// A folder on a fresh volume of one kind, with two disks in it (d.qcow2, e.qcow2) whose file
// systems the toy reader reads; Missing() says why there is none here. Unmounted when it goes.
class TKilledCreateVolume {
 public:
  explicit TKilledCreateVolume(const std::string& what) {
    if (!HaveTool("qemu-img")) {
      missing_ = "qemu-img is not installed";
      return;
    }
    const std::string mnt = dir_ / "mnt";
    const std::string image = dir_ / "v.img";
    RunOk("mkdir -p " + Quote(mnt));
    std::string mount;
    if (what == "ext4") {
      mount = "truncate -s 64M " + Quote(image) + " && mkfs.ext4 -q -F " + Quote(image) + " && mount -o loop " +
              Quote(image) + " " + Quote(mnt);
    } else if (what == "tmpfs") {
      mount = "mount -t tmpfs -o size=64m tmpfs " + Quote(mnt);
    } else if (what == "exFAT") {
      mount = "mount -t exfat -o loop " + Quote(MakeExFat(dir_, 64)) + " " + Quote(mnt);
    } else if (what == "NTFS through ntfs-3g") {
      if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g")) {
        missing_ = "mkntfs or ntfs-3g is not installed";
        return;
      }
      mount = "truncate -s 64M " + Quote(image) + " && mkntfs -q -F -Q " + Quote(image) + " >/dev/null && ntfs-3g " +
              Quote(image) + " " + Quote(mnt);
    }
    if (what == "exFAT through FUSE") {
      fuse_ = std::make_unique<TFuseMount>(MakeExFat(dir_, 64), mnt);
      if (!fuse_->Ok()) missing_ = "no exFAT through FUSE here (it takes root, losetup and exfat-fuse)";
    } else {
      const TCommandResult r = Run(mount);
      mounted_ = r.ExitCode == 0;
      if (!mounted_) missing_ = "no " + what + " volume here: " + r.Output;
    }
    if (!missing_.empty()) return;
    mnt_ = mnt;
    WriteToyImage(dir_ / "content.img", kCreateDiskSize, kCreateUsed, kCreateStale, 5);
    RunOk("mkdir " + Quote(Folder()));
    // Asked of the kernel, which decides it for each kind of volume (ext4 and tmpfs here).
    const int nameless = open(Folder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    nameless_ = nameless >= 0;
    if (nameless >= 0) close(nameless);
    for (const char* name : {"d.qcow2", "e.qcow2"}) {
      RunOk("qemu-img convert -q -f raw -O qcow2 " + Quote(dir_ / "content.img") + " " + Quote(Folder() + "/" + name));
    }
    reference_ = ReadFileBytes(dir_ / "content.img");
  }
  ~TKilledCreateVolume() {
    SetHiddenCreatesForTest(false, nullptr);
    fuse_.reset();
    if (mounted_) Run("umount " + Quote(mnt_));
  }
  TKilledCreateVolume(const TKilledCreateVolume&) = delete;
  TKilledCreateVolume& operator=(const TKilledCreateVolume&) = delete;
  const std::string& Missing() const { return missing_; }
  std::string Folder() const { return mnt_ + "/sub"; }
  std::string operator/(const std::string& name) const { return Folder() + "/" + name; }
  // Whether files here carry marks, so that a trim keeps no record beside its copy.
  bool Marks() const { return OsMarksSupported(Folder()); }
  // Where the volume makes files without names (O_TMPFILE), every create is made to go by a hidden
  // name, as on a volume that makes none.
  bool HiddenEverywhere() const { return nameless_; }
  // Runs work in a child killed once its create number create stands under a hidden name.
  void KillAtCreate(const std::function<void(TProgressSink*)>& work, int create) const {
    ASSERT_TRUE(RunAndKill(work, TKillPoint{-1, -1, create, HiddenEverywhere()}))
        << "the work ended before its create " << create;
  }
  // The disk holds the header and every used cluster it was made with (a trim clears the rest).
  void ExpectIntact(const std::string& name) const {
    ASSERT_TRUE(HoldsToyClustersOf(*this / name, reference_, kCreateUsed)) << name;
  }

 private:
  TToyReaders readers_;
  TTempDir dir_;
  std::string mnt_;
  std::unique_ptr<TFuseMount> fuse_;
  bool mounted_ = false;
  bool nameless_ = false;  // the volume makes files without names
  std::string missing_;
  std::vector<uint8_t> reference_;
};

// The kernel's own exFAT driver joins the table where the kernel has one (these machines have
// none): a case that could never run here would only ever show its whole suite skipped.
std::vector<const char*> CreateVolumes() {
  std::vector<const char*> volumes = {"ext4", "tmpfs", "exFAT through FUSE", "NTFS through ntfs-3g"};
  std::ifstream kinds("/proc/filesystems");
  for (std::string line; std::getline(kinds, line);) {
    if (line == "\texfat") volumes.insert(volumes.begin() + 3, "exFAT");
  }
  return volumes;
}

class KilledCreate : public ::testing::TestWithParam<const char*> {};

#define KILLED_CREATE_VOLUME(v)                          \
  TKilledCreateVolume v(GetParam());                     \
  if (!v.Missing().empty()) GTEST_SKIP() << v.Missing(); \
  SetHiddenCreatesForTest(v.HiddenEverywhere(), nullptr)

// Trims of d.qcow2 killed while their record or copy stood under a hidden name: each next trim in
// the folder, in place or to a copy, of that disk or another, removes what the one before left.
// A file of the user's under a name of that shape stays, and so does the file of a trim paused
// at that point, which goes on to its end.
TEST_P(KilledCreate, TheNextTrimInTheFolderRemovesWhatNobodyHolds) {
  KILLED_CREATE_VOLUME(v);
  const std::string d = v / "d.qcow2";
  const auto replace = [&](TProgressSink* sink) { TrimInPlace(d, DefaultTrimOptions(), sink); };
  const auto copy = [&](TProgressSink* sink) { TrimToFile(d, v / "c.qcow2", DefaultTrimOptions(), "", sink); };
  std::vector<std::pair<std::function<void(TProgressSink*)>, int>> kills = {{replace, 0}, {copy, 0}};
  // Where a record is kept, the copy is the second create.
  if (!v.Marks()) kills.emplace_back(replace, 1);
  std::vector<std::string> before;
  for (const auto& [work, create] : kills) {
    SCOPED_TRACE("killed at create " + std::to_string(create));
    v.KillAtCreate(work, create);
    const std::vector<std::string> now = HiddenCreateNames(v.Folder());
    ASSERT_EQ(now.size(), 1u) << "the trim removed nothing, or its kill left nothing";
    EXPECT_NE(now, before);
    before = now;
  }
  const std::string users = ".palinx-0123abcd-89abcdef";
  WriteFileBytes(v / users, {'m', 'i', 'n', 'e'});

  // A trim paused with its file under a hidden name holds it.
  std::mutex m;
  std::condition_variable changed;
  bool paused = false;
  bool go = false;
  std::string pausedName;
  const std::thread::id main = std::this_thread::get_id();
  SetHiddenCreatesForTest(v.HiddenEverywhere(), [&](const std::string& hidden) {
    if (std::this_thread::get_id() == main) return;
    std::unique_lock<std::mutex> lock(m);
    if (paused) return;
    paused = true;
    pausedName = FileNameOfPath(hidden);
    changed.notify_all();
    changed.wait(lock, [&] { return go; });
  });
  std::string pausedError = "did not end";
  std::thread running([&] {
    try {
      TrimToFile(d, v / "k.qcow2", DefaultTrimOptions(), "", nullptr);
      pausedError.clear();
    } catch (const std::exception& e) {
      pausedError = e.what();
    }
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // A create that never reaches its hook leaves this wait to its bound; it takes moments.
    changed.wait_for(lock, std::chrono::seconds(120), [&] { return paused; });
  }
  ASSERT_TRUE(paused) << "the paused trim never made a file under a hidden name";

  TrimInPlace(v / "e.qcow2", DefaultTrimOptions(), nullptr);
  std::vector<std::string> expected = {users, pausedName};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left = HiddenCreateNames(v.Folder());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReadFileBytes(v / users), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));

  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  changed.notify_all();
  running.join();
  EXPECT_EQ(pausedError, "");
  v.ExpectIntact("d.qcow2");
  v.ExpectIntact("e.qcow2");
  v.ExpectIntact("k.qcow2");
  EXPECT_EQ(HiddenCreateNames(v.Folder()), std::vector<std::string>{users});
}

// A recovery that removes what a killed trim left under a hidden name says so: the disk was in
// place, or no disk ever took the copy's name; a second one finds nothing left.
TEST_P(KilledCreate, RecoverySaysWhatItRemoved) {
  KILLED_CREATE_VOLUME(v);
  const std::string d = v / "d.qcow2";
  const std::string c = v / "c.qcow2";
  const int last = v.Marks() ? 0 : 1;
  for (int create = 0; create <= last; ++create) {
    SCOPED_TRACE("killed at create " + std::to_string(create));
    v.KillAtCreate([&](TProgressSink* sink) { TrimInPlace(d, DefaultTrimOptions(), sink); }, create);
    ASSERT_FALSE(HiddenCreateNames(v.Folder()).empty());
    EXPECT_EQ(RecoverInterruptedTrim(d), rcWasInPlace);
    EXPECT_EQ(RecoverInterruptedTrim(d), rcNothingLeft);
    v.KillAtCreate([&](TProgressSink* sink) { TrimToFile(d, c, DefaultTrimOptions(), "", sink); }, create);
    ASSERT_FALSE(HiddenCreateNames(v.Folder()).empty());
    EXPECT_EQ(RecoverInterruptedTrim(c), rcCopyRemoved);
    EXPECT_EQ(RecoverInterruptedTrim(c), rcNothingLeft);
    int error = 0;
    std::vector<std::string> names = ListFolderNames(v.Folder(), error);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d.qcow2", "e.qcow2"}));
  }
  v.ExpectIntact("d.qcow2");
}

// A copy trim into another folder killed once its record was kept, while its copy stood under a
// hidden name: the desktop program offers to clean up the record, all it left under a name of its
// own, and its Clean Up leaves the copy folder empty. Only where files carry no marks (exFAT) is a
// record kept.
TEST(KilledCreateRecord, CleanUpOffersAndRemovesARecordLeftAlone) {
  TKilledCreateVolume v("exFAT through FUSE");
  if (!v.Missing().empty()) GTEST_SKIP() << v.Missing();
  ASSERT_FALSE(v.Marks());
  const std::string d = v / "d.qcow2";
  const std::string copies = v.Folder() + "-copies";
  RunOk("mkdir " + Quote(copies));
  const std::string output = copies + "/d.qcow2";
  v.KillAtCreate([&](TProgressSink* sink) { TrimToFile(d, output, DefaultTrimOptions(), "", sink); }, 1);
  ASSERT_TRUE(PathExists(output + ".palinx-rec"));
  ASSERT_FALSE(PathExists(output + ".palinx-tmp"));
  TJobRunner runner;
  runner.SetCopyFolder(copies);
  runner.Start();
  TImageItem* item = runner.AddImage(d, cfAuto);
  // A runner that never ends its jobs leaves the wait to its bound; the analysis takes moments.
  for (int i = 0; i < 12000 && runner.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(runner.IsBusy());
  {
    TRunnerLock lock(runner);
    EXPECT_EQ(item->CopyLeftover, output + ".palinx-rec");
  }
  EXPECT_TRUE(runner.QueueRecovery(item));
  for (int i = 0; i < 12000 && runner.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(runner.IsBusy());
  int error = 0;
  EXPECT_EQ(ListFolderNames(copies, error), std::vector<std::string>{});
  {
    TRunnerLock lock(runner);
    EXPECT_EQ(item->CopyLeftover, "");
  }
  v.ExpectIntact("d.qcow2");
}

INSTANTIATE_TEST_SUITE_P(Volumes, KilledCreate, ::testing::ValuesIn(CreateVolumes()), TWhatNamer());

}  // namespace
