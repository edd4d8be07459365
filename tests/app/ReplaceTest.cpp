// Replacing an image in place and putting an interrupted replace back in order: every step of
// both swap sequences (one file, several files) is interrupted by an injected failure and by
// SIGKILL, and recovery must leave the disk in place with nothing lost and nothing left over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <regex>
#include <thread>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.OutputName.h"
#include "engine/app/App.Recover.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"
#include "tests/app/AppFakes.h"
#include "tests/app/KillHarness.h"
#include "tests/support/FuseMount.h"

using namespace apptest;
using namespace pnxtest;

namespace {

constexpr int64_t kDiskSize = 4 * 1048576;
const std::vector<int64_t> kUsed = {10, 11, 12, 40, 300, 301, 700, 701, 900};
const std::vector<int64_t> kStale = {600, 601, 602, 800, 950};

std::vector<uint8_t> DiskBytes(const std::string& path) {
  auto c = OpenImage(path, cfAuto);
  std::vector<uint8_t> bytes(static_cast<size_t>(c->VirtualSize()));
  for (int64_t pos = 0; pos < c->VirtualSize(); pos += 1048576) {
    c->Read(pos, bytes.data() + pos, static_cast<int32_t>(std::min<int64_t>(1048576, c->VirtualSize() - pos)));
  }
  return bytes;
}

// The disk at path holds the reference's header and every used cluster.
void ExpectDiskIntact(const std::string& path, const std::vector<uint8_t>& reference) {
  std::vector<uint8_t> now;
  try {
    now = DiskBytes(path);
  } catch (const std::exception& e) {
    ADD_FAILURE() << path << " does not open: " << e.what();
    return;
  }
  ASSERT_EQ(now.size(), reference.size());
  std::vector<int64_t> clusters = kUsed;
  clusters.push_back(0);
  for (int64_t c : clusters) {
    for (int64_t i = c * kToyCluster; i < (c + 1) * kToyCluster; ++i) {
      ASSERT_EQ(now[static_cast<size_t>(i)], reference[static_cast<size_t>(i)]) << path << " offset " << i;
    }
  }
}

void WaitIdle(TJobRunner& runner) {
  for (int i = 0; i < 2000 && runner.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(runner.IsBusy());
}

// Sets or clears one of a file's inode flags (chattr's); false where it cannot be.
bool SetInodeFlag(const std::string& path, int flag, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

std::vector<std::string> Listing(const std::string& dir) {
  int error = 0;
  return ListFolderNames(dir, error);
}

// One disk to replace: a single raw file, or a pair of files; the reference content apart.
class TReplaceCase {
 public:
  explicit TReplaceCase(bool pair) : pair_(pair) {
    RegisterPairFormat();
    WriteToyImage(ref_ / "content.img", kDiskSize, kUsed, kStale, 7);
    reference_ = ReadFileBytes(ref_ / "content.img");
    if (pair) {
      path_ = dir_ / "disk.pair";
      WritePairDisk(path_, "disk.pair.piece", ref_ / "content.img");
    } else {
      path_ = dir_ / "disk.img";
      WriteFileBytes(path_, reference_);
    }
  }
  const std::string& Path() const { return path_; }
  const std::string& Dir() const { return dir_.Path(); }
  void ExpectInOrder() {
    ExpectDiskIntact(path_, reference_);
    EXPECT_EQ(FindLeftover(path_), loNone);
    const auto expected =
        pair_ ? std::vector<std::string>{"disk.pair", "disk.pair.piece"} : std::vector<std::string>{"disk.img"};
    EXPECT_EQ(Listing(dir_.Path()), expected);
  }

 private:
  bool pair_;
  TToyReaders readers_;
  TTempDir dir_;
  TTempDir ref_;
  std::string path_;
  std::vector<uint8_t> reference_;
};

struct THookReset {
  ~THookReset() {
    SetSwapHook(nullptr);
    SetRecordHookForTest(nullptr);
  }
};

// Steps of the two swaps, in order, with what recovery reports when a kill lands before each.
constexpr int kSingleSteps = 3;  // move P aside, move the copy in, delete the original
const int32_t kSingleResults[] = {rcWasInPlace, rcOriginalBack, rcWasInPlace};
// make the old folder, move P aside, move the piece aside, write the marker, move the new piece
// in, move the new P in, delete both old files, remove the old folder, delete the marker,
// remove the temporary folder
constexpr int kPairSteps = 11;
const int32_t kPairResults[] = {rcWasInPlace,     rcWasInPlace,     rcOriginalBack, rcOriginalBack,
                                rcTrimmedInPlace, rcTrimmedInPlace, rcWasInPlace,   rcWasInPlace,
                                rcWasInPlace,     rcWasInPlace,     rcWasInPlace};

}  // namespace

TEST(Replace, InPlaceSavesAndLeavesNothingBeside) {
  for (bool pair : {false, true}) {
    SCOPED_TRACE(pair ? "pair" : "single");
    TReplaceCase c(pair);
    auto report = TrimInPlace(c.Path(), DefaultTrimOptions(), nullptr);
    EXPECT_TRUE(report->InPlace);
    EXPECT_TRUE(report->Verified);
    EXPECT_GT(report->SavedBytes(), 0);
    EXPECT_EQ(report->Output, c.Path());
    EXPECT_TRUE(report->LeftBehind.empty());
    c.ExpectInOrder();
    // Trimmed once, there is nothing more to free: the copy goes, the image stays.
    ExpectError<EDeclined>([&] { TrimInPlace(c.Path(), DefaultTrimOptions(), nullptr); },
                           "Nothing to free: the trimmed image would be no smaller; left as it is", rkNothingToFree);
    c.ExpectInOrder();
  }
}

// Another trim of the image started with this one holds it for moments (its lock while it checks
// the image and opens it to read): a lock met at the open, after the first look passed, is asked
// again a little later, and a lock let go after 0.1 s is a moment's, some six times within what is
// waited for one. Without the second look the replace fails at once, "in use".
TEST(Replace, AnImageHeldForAMomentAtItsOpenIsOpenedOnceItIsLetGo) {
  TReplaceCase c(false);
  std::thread letGo;
  SetOpenHookForTest([&](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    letGo = std::thread([fd]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      close(fd);
    });
  });
  std::string failure;
  try {
    EXPECT_TRUE(TrimInPlace(c.Path(), DefaultTrimOptions(), nullptr)->InPlace);
  } catch (const EPnxError& e) {
    failure = e.what();
  }
  SetOpenHookForTest(nullptr);
  ASSERT_TRUE(letGo.joinable()) << "the hook was not called";
  letGo.join();
  EXPECT_EQ(failure, "");
  c.ExpectInOrder();
}

TEST(Replace, KilledAtEveryStepIsPutBackInOrder) {
  for (bool pair : {false, true}) {
    const int steps = pair ? kPairSteps : kSingleSteps;
    const int32_t* results = pair ? kPairResults : kSingleResults;
    for (int k = -2; k <= steps; ++k) {
      SCOPED_TRACE(::testing::Message() << (pair ? "pair" : "single") << ", kill point " << k);
      TReplaceCase c(pair);
      TKillPoint point;
      if (k < 0)
        point.Phase = k == -2 ? ppWriting : ppVerifying;
      else
        point.Step = k;
      const bool killed =
          RunAndKill([&](TProgressSink* sink) { TrimInPlace(c.Path(), DefaultTrimOptions(), sink); }, point);
      EXPECT_EQ(killed, k < steps);
      const int32_t expected = k < 0 ? rcWasInPlace : k < steps ? results[k] : rcNothingLeft;
      EXPECT_EQ(RecoverInterruptedTrim(c.Path()), expected);
      c.ExpectInOrder();
    }
  }
}

// After the kill the user puts an image of their own at the disk's name (a restored backup, a
// new disk) or at a leftover name that is free. Recovery may refuse, but it never deletes or
// moves a thing it cannot prove redundant: the user's file stays as it was, and once it is out
// of the way a second recovery puts the disk back in order with nothing lost.
TEST(Replace, KilledThenUserFilesAppearNothingIsLost) {
  TTempDir elsewhere;
  WriteToyImage(elsewhere / "mine.img", kDiskSize, {3, 4, 5}, {}, 99);
  const std::vector<uint8_t> mine = ReadFileBytes(elsewhere / "mine.img");
  for (bool pair : {false, true}) {
    const int steps = pair ? kPairSteps : kSingleSteps;
    for (int k = -2; k < steps; ++k) {
      for (int variant = 0; variant < 3; ++variant) {
        TReplaceCase c(pair);
        const std::string p = c.Path();
        // 0: at the disk's name, 1: at ".palinx-old", 2: at ".palinx-tmp" (where free)
        const std::string spot = variant == 0 ? p : variant == 1 ? p + ".palinx-old" : p + ".palinx-tmp";
        SCOPED_TRACE(::testing::Message()
                     << (pair ? "pair" : "single") << ", kill point " << k << ", user file at " << spot);
        TKillPoint point;
        if (k < 0)
          point.Phase = k == -2 ? ppWriting : ppVerifying;
        else
          point.Step = k;
        ASSERT_TRUE(RunAndKill([&](TProgressSink* sink) { TrimInPlace(p, DefaultTrimOptions(), sink); }, point));
        if (PathExists(spot)) continue;
        WriteFileBytes(spot, mine);
        try {
          RecoverInterruptedTrim(p);
        } catch (const EPnxError& e) {
          EXPECT_TRUE(e.Kind() == rkInTheWay || e.Kind() == rkIo) << e.what();
        }
        ASSERT_EQ(PathKind(spot), pkFile) << "the user's file was moved or deleted";
        EXPECT_EQ(ReadFileBytes(spot), mine);
        ASSERT_EQ(RenameNoReplace(spot, c.Dir() + "/mine-moved"), 0);
        RecoverInterruptedTrim(p);
        EXPECT_EQ(ReadFileBytes(c.Dir() + "/mine-moved"), mine);
        DeletePlainFile(c.Dir() + "/mine-moved");
        c.ExpectInOrder();
      }
    }
  }
}

TEST(Replace, FailedStepIsRolledBackOrRecovered) {
  THookReset reset;
  for (bool pair : {false, true}) {
    const int steps = pair ? kPairSteps : kSingleSteps;
    for (bool rollbackFails : {false, true}) {
      for (int k = 0; k < steps; ++k) {
        SCOPED_TRACE(::testing::Message()
                     << (pair ? "pair" : "single") << (rollbackFails ? ", no rollback" : "") << ", failing step " << k);
        TReplaceCase c(pair);
        int step = 0;
        SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
          const int n = step++;
          return rollbackFails ? n < k : n != k;
        });
        try {
          auto report = TrimInPlace(c.Path(), DefaultTrimOptions(), nullptr);
          // Only a clean-up step may fail without failing the trim; what it left is named.
          EXPECT_FALSE(report->LeftBehind.empty() && !rollbackFails);
        } catch (const EIOError& e) {
          EXPECT_EQ(e.Kind(), rkIo) << e.what();
        }
        SetSwapHook(nullptr);
        RecoverInterruptedTrim(c.Path());
        c.ExpectInOrder();
      }
    }
  }
}

TEST(Replace, RefusalsLeaveEverythingAsItWas) {
  TReplaceCase c(false);
  const std::string p = c.Path();
  TTrimOptions vhdx = DefaultTrimOptions();
  vhdx.Format = cfVhdx;
  ExpectError<EPnxError>([&] { TrimInPlace(p, vhdx, nullptr); },
                         "Replace mode keeps the source format; no output format may be given", rkOther);
  TTrimOptions split = DefaultTrimOptions();
  split.Layout = olSplit;
  ExpectError<EPnxError>([&] { TrimInPlace(p, split, nullptr); },
                         "Replace mode keeps the source layout; no layout may be given", rkOther);

  // A leftover that recovery acts on (an empty file holds nothing to lose) sends the user there.
  WriteFileBytes(p + ".palinx-tmp", std::vector<uint8_t>{});
  ExpectError<EIOError>(
      [&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
      p + ".palinx-tmp or " + p + ".palinx-old is left over from an interrupted trim; put the disk back in order first",
      rkInTheWay);
  // A file that recovery leaves alone, as nothing shows it is a trim's: the replace refuses in
  // recovery's words, and neither deletes it.
  WriteFileBytes(p + ".palinx-tmp", {1, 2, 3});
  std::string recovery;
  try {
    RecoverInterruptedTrim(p);
  } catch (const EIOError& e) {
    recovery = e.what();
  }
  EXPECT_NE(recovery, "");
  EXPECT_EQ(StrangerLeftoverText(p), recovery);
  ExpectError<EIOError>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); }, recovery, rkInTheWay);
  EXPECT_EQ(ReadFileBytes(p + ".palinx-tmp"), (std::vector<uint8_t>{1, 2, 3}));
  DeletePlainFile(p + ".palinx-tmp");

  SetReadOnly(p);
  ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                         p + " is read-only; clear that to trim the image in place, or save a trimmed copy",
                         rkCannotSave);
  ClearReadOnly(p);

  // A link is never swapped: the image it points to is named instead.
  const std::string link = c.Dir() + "/link.img";
  ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
  ExpectError<EDeclined>([&] { TrimInPlace(link, DefaultTrimOptions(), nullptr); },
                         link + " is a symbolic link to " + RealPathOf(p) +
                             "; name that file itself to replace it, or save a trimmed copy",
                         rkCannotSave);
  DeletePlainFile(link);

  // Another program holding the image (a VM takes a lock of either kind, even a shared one)
  // keeps it from being swapped.
  for (bool recordLock : {false, true}) {
    SCOPED_TRACE(recordLock ? "OFD record lock" : "flock");
    const int fd = open(p.c_str(), O_RDONLY);
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(recordLock ? fcntl(fd, F_OFD_SETLK, &fl) : flock(fd, LOCK_SH), 0);
    ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                           p + " is in use by another program; the image was left as it is", rkInUse);
    close(fd);
  }
  // A writer that does not lock still changes the file's stamp while it is copied.
  {
    TProgressSink sink;
    bool touched = false;
    sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
      if (phase != ppWriting || touched) return;
      touched = true;
      PatchFile(p, 5 * 4096, {0xEE});
    };
    ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), &sink); },
                           p + " changed while it was being copied; the image was left as it is and the copy deleted",
                           rkInUse);
    PatchFile(p, 5 * 4096, {0});
  }
  // One that cuts it short (a new version cloned over it) makes the copy's reads fail at the
  // new end: the image changed, which is what is said.
  {
    const std::vector<uint8_t> whole = ReadFileBytes(p);
    TProgressSink sink;
    bool cut = false;
    sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
      if (phase != ppWriting || cut) return;
      cut = true;
      EXPECT_EQ(truncate(p.c_str(), 4096), 0);
    };
    ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), &sink); },
                           p + " changed while it was being copied; the image was left as it is and the copy deleted",
                           rkInUse);
    EXPECT_TRUE(cut);
    WriteFileBytes(p, whole);
  }
  c.ExpectInOrder();
}

TEST(Replace, PieceNamesOutsideTheFolderAreRefused) {
  RegisterPairFormat();
  TTempDir dir;
  TTempDir other;
  WriteToyImage(other / "disk.pair.piece", kDiskSize, kUsed, kStale);
  // The descriptor names a piece in another folder: nothing there may be moved or deleted.
  const std::string rel = "../" + FileNameOfPath(other.Path()) + "/disk.pair.piece";
  const std::string text = "PNXPAIR\n" + rel + "\n" + std::to_string(kDiskSize) + "\n";
  WriteFileBytes(dir / "disk.pair", std::vector<uint8_t>(text.begin(), text.end()));
  ExpectError<EDeclined>([&] { TrimInPlace(dir / "disk.pair", DefaultTrimOptions(), nullptr); },
                         dir / "disk.pair" + " names " + dir.Path() + "/" + rel +
                             " as a piece of the disk, which is no file of its own folder; it is not replaced",
                         rkUnsupported);
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"disk.pair"});
  EXPECT_EQ(Listing(other.Path()), std::vector<std::string>{"disk.pair.piece"});
}

// What keeps an image from a trim in place is handed on as the trim's reason kind, an obstacle and
// the file it names, with the trim's own sentence: the refusal found before a trim is the one
// the trim raises, whatever words the folder's name holds.
TEST(Replace, RefusalsInPlaceTellTheirObstacleAndTheFileTheyName) {
  RegisterPairFormat();
  TToyReaders readers;
  TTempDir root;
  const std::string dir = root / "Ann has disks";
  ASSERT_EQ(MakeFolder(dir), 0);
  const std::string x = dir + "/x.img";
  WriteToyImage(x, kDiskSize, kUsed, kStale);
  const std::string other = root / "other";
  ASSERT_EQ(MakeFolder(other), 0);
  WriteToyImage(other + "/disk.pair.piece", kDiskSize, kUsed, kStale);
  const std::string pair = dir + "/disk.pair";
  const std::string text = "PNXPAIR\n../other/disk.pair.piece\n" + std::to_string(kDiskSize) + "\n";
  WriteFileBytes(pair, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string longName = dir + "/" + std::string(246, 'n') + ".img";
  WriteToyImage(longName, kDiskSize, kUsed, kStale);
  // A file mounted on the image's name, as into a container (where this process may mount).
  const std::string mounted = other + "/mounted.img";
  WriteToyImage(mounted, kDiskSize, kUsed, kStale);
  const struct {
    const char* What;
    std::function<std::string()> Make;  // the path of the image to trim
    std::function<void()> Undo;
    TInPlaceObstacle Obstacle;
    std::string Subject;
    TReasonKind Kind;
  } cases[] = {
      {"a second name",
       [&] {
         EXPECT_EQ(link(x.c_str(), (dir + "/y.img").c_str()), 0);
         return x;
       },
       [&] { DeletePlainFile(dir + "/y.img"); }, obHardLinks, x, rkCannotSave},
      {"read-only",
       [&] {
         SetReadOnly(x);
         return x;
       },
       [&] { ClearReadOnly(x); }, obReadOnly, x, rkCannotSave},
      {"a symbolic link",
       [&] {
         EXPECT_EQ(symlink(x.c_str(), (dir + "/has.img").c_str()), 0);
         return dir + "/has.img";
       },
       [&] { DeletePlainFile(dir + "/has.img"); }, obSymbolicLink, dir + "/has.img", rkCannotSave},
      {"a piece in another folder", [&] { return pair; }, [] {}, obPieceElsewhere, pair, rkUnsupported},
      {"a name too long", [&] { return longName; }, [] {}, obNameTooLong, longName, rkCannotSave},
      {"append-only", [&] { return SetInodeFlag(x, FS_APPEND_FL, true) ? x : std::string(); },
       [&] { SetInodeFlag(x, FS_APPEND_FL, false); }, obFileLocked, x, rkCannotSave},
      {"a name a file is mounted on",
       [&] { return mount(mounted.c_str(), x.c_str(), nullptr, MS_BIND, nullptr) == 0 ? x : std::string(); },
       [&] { umount2(x.c_str(), MNT_DETACH); }, obFileLocked, x, rkCannotSave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string path = c.Make();
    if (path.empty()) {
      std::cout << "[ note ] not checked here (it takes root on a volume with file flags): " << c.What << "\n";
      continue;
    }
    const TInPlaceRefusal refusal = InPlaceRefusal(path, OpenImage(path, cfAuto)->FileNames());
    EXPECT_EQ(refusal.Obstacle, c.Obstacle);
    EXPECT_EQ(refusal.Subject, c.Subject);
    EXPECT_EQ(refusal.Kind, c.Kind);
    try {
      TrimInPlace(path, DefaultTrimOptions(), nullptr);
      ADD_FAILURE() << "the trim replaced " << path;
    } catch (const EPnxError& e) {
      EXPECT_EQ(e.what(), refusal.Message);
      EXPECT_EQ(e.Kind(), refusal.Kind);
      // A refusal, found before a byte of the copy is written.
      EXPECT_NE(dynamic_cast<const EDeclined*>(&e), nullptr);
      EXPECT_FALSE(PathExists(path + ".palinx-tmp"));
    }
    c.Undo();
  }
  EXPECT_TRUE(InPlaceRefusal(x, {x}).empty());
}

TEST(Recover, WhatIsLeftDecides) {
  TReplaceCase c(false);
  const std::string p = c.Path();
  EXPECT_EQ(RecoverInterruptedTrim(p), rcNothingLeft);

  // A disk in place that does not open keeps what it replaced.
  WriteFileBytes(p + ".palinx-old", ReadFileBytes(p));
  const std::vector<uint8_t> good = ReadFileBytes(p);
  WriteFileBytes(p, {1, 2, 3});
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        p + " is in place but cannot be opened (" + p +
                            " is 3 bytes, not a whole number of 512-byte sectors); " + p +
                            ".palinx-old, holding the files it replaced, was left alone",
                        rkIo);
  EXPECT_EQ(FindLeftover(p), loOld);
  DeletePlainFile(p);
  EXPECT_EQ(RecoverInterruptedTrim(p), rcOriginalBack);
  c.ExpectInOrder();

  // No disk at all: a lone file under the copy's name is never deleted. Where files carry marks,
  // one without a mark is no copy a trim made (every copy carries one from its creation); one
  // with a verified mark may be a whole copy.
  const std::string moved = c.Dir() + "/elsewhere";
  ASSERT_EQ(RenameNoReplace(p, p + ".palinx-tmp"), 0);
  ASSERT_TRUE(OsMarksSupported(c.Dir()));
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        "No disk is at " + p + ", and " + p +
                            ".palinx-tmp carries no mark of a trim, so it is no copy a trim made; nothing was changed: "
                            "remove or rename it yourself if it is not needed",
                        rkInTheWay);
  ASSERT_TRUE(MarkVerified(p + ".palinx-tmp", TFileStamp{}, kDiskSize, {}));
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        "No disk is at " + p + ", and " + p +
                            ".palinx-tmp may be a whole trimmed copy whose check was cut short; nothing was deleted: "
                            "rename it to " +
                            p +
                            " and check it with \"palinx analyse\" before you use it, or remove it yourself if "
                            "it is not needed",
                        rkIo);
  OsRemoveMark(p + ".palinx-tmp");
  ASSERT_EQ(RenameNoReplace(p + ".palinx-tmp", p), 0);

  // Only an empty set-aside folder and no disk: nothing was the disk.
  ASSERT_EQ(RenameNoReplace(p, moved), 0);
  ASSERT_EQ(MakeFolder(p + ".palinx-old"), 0);
  EXPECT_EQ(RecoverInterruptedTrim(p), rcNoDisk);
  EXPECT_FALSE(PathExists(p + ".palinx-old"));
  ASSERT_EQ(RenameNoReplace(moved, p), 0);

  // A disk of one file never leaves a folder beside it: one there is no leftover of a trim.
  ASSERT_EQ(MakeFolder(p + ".palinx-old"), 0);
  ASSERT_EQ(MakeFolder(p + ".palinx-old/mine"), 0);
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        p + ".palinx-old is a folder, which a trim of " + p + " never leaves; nothing was changed",
                        rkInTheWay);
  EXPECT_EQ(PathKind(p + ".palinx-old/mine"), pkFolder);
  RemoveFolder(p + ".palinx-old/mine");
  RemoveFolder(p + ".palinx-old");
  c.ExpectInOrder();

  // A folder put into the set-aside folder of a disk in pieces stops recovery before anything
  // changes.
  TReplaceCase pair(true);
  const std::string q = pair.Path();
  ASSERT_EQ(MakeFolder(q + ".palinx-old"), 0);
  ASSERT_EQ(MakeFolder(q + ".palinx-old/mine"), 0);
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(q); },
                        q + ".palinx-old holds a folder, mine, which no trim put there; nothing was changed",
                        rkInTheWay);
  RemoveFolder(q + ".palinx-old/mine");
  RemoveFolder(q + ".palinx-old");
  pair.ExpectInOrder();
}

// What recovery finds under a leftover's name may be no leftover at all: a link, a user's own
// image, an empty file. It is never followed, deleted or moved into place.
TEST(Recover, LeavesAloneWhatNoTrimMade) {
  TReplaceCase c(false);
  const std::string p = c.Path();
  const std::string old = p + ".palinx-old";
  TTempDir elsewhere;
  WriteToyImage(elsewhere / "target.img", kDiskSize, {1}, {}, 5);
  ASSERT_EQ(chmod((elsewhere / "target.img").c_str(), 0600), 0);
  const std::vector<uint8_t> target = ReadFileBytes(elsewhere / "target.img");

  ASSERT_EQ(symlink((elsewhere / "target.img").c_str(), old.c_str()), 0);
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        old + " is a link or a special file, which no trim leaves; nothing was changed", rkInTheWay);
  struct stat st {};
  ASSERT_EQ(stat((elsewhere / "target.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFileBytes(elsewhere / "target.img"), target);
  DeletePlainFile(old);

  // The user's own image under the set-aside name, beside the disk: no copy made of it is in place.
  WriteFileBytes(old, target);
  ExpectError<EIOError>(
      [&] { RecoverInterruptedTrim(p); },
      p + " is in place but is not the trimmed copy that " + old +
          " was set aside for; nothing was changed: find out which is your disk, and remove the other yourself",
      rkInTheWay);
  EXPECT_EQ(ReadFileBytes(old), target);
  DeletePlainFile(old);

  // A user's folder under the temporary name beside a disk of one file.
  ASSERT_EQ(MakeFolder(p + ".palinx-tmp"), 0);
  WriteFileBytes(p + ".palinx-tmp/notes", {1, 2});
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        p + ".palinx-tmp is a folder, which a trim of " + p + " never leaves; nothing was changed",
                        rkInTheWay);
  EXPECT_EQ(ReadFileBytes(p + ".palinx-tmp/notes"), (std::vector<uint8_t>{1, 2}));
  DeletePlainFile(p + ".palinx-tmp/notes");
  RemoveFolder(p + ".palinx-tmp");
  c.ExpectInOrder();

  // An empty file under the set-aside name, and no disk: it is not put in place as the disk.
  const std::string lone = c.Dir() + "/lone.img";
  WriteFileBytes(lone + ".palinx-old", {});
  try {
    RecoverInterruptedTrim(lone);
    ADD_FAILURE() << "an empty file was taken for the disk";
  } catch (const EIOError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(lone + ".palinx-old does not open as a disk image (", 0), 0u) << e.what();
  }
  EXPECT_FALSE(PathExists(lone));
  EXPECT_EQ(FileSizeOf(lone + ".palinx-old"), 0);
}

TEST(Recover, NeverMovesOntoAnExistingFile) {
  TReplaceCase c(true);
  const std::string p = c.Path();
  // As after a kill while the original pieces moved aside: the descriptor is aside, the piece
  // still in place; a stray file of the descriptor's name must not be overwritten.
  ASSERT_EQ(MakeFolder(p + ".palinx-old"), 0);
  ASSERT_EQ(RenameNoReplace(p, p + ".palinx-old/disk.pair"), 0);
  ASSERT_EQ(RenameNoReplace(p + ".piece", p + ".palinx-old/disk.pair.piece"), 0);
  WriteFileBytes(p + ".piece", {9});
  ExpectError<EIOError>(
      [&] { RecoverInterruptedTrim(p); },
      p + ".piece is in the way of the file of that name in " + p + ".palinx-old; nothing was changed", rkInTheWay);
  EXPECT_EQ(Listing(p + ".palinx-old"), (std::vector<std::string>{"disk.pair", "disk.pair.piece"}));
  DeletePlainFile(p + ".piece");
  EXPECT_EQ(RecoverInterruptedTrim(p), rcOriginalBack);
  c.ExpectInOrder();
}

TEST(SwapSteps, NeverReplaceAndNameTheirFailure) {
  TTempDir dir;
  WriteFileBytes(dir / "a", {1});
  WriteFileBytes(dir / "b", {2});
  EXPECT_FALSE(RunSwapStep(ssMove, dir / "a", dir / "b"));
  EXPECT_EQ(LastSwapError(), dir / "b" + " is in the way");
  EXPECT_EQ(ReadFileBytes(dir / "b"), std::vector<uint8_t>{2});
  ExpectError<EIOError>([&] { RunSwapStepOrRaise(ssMove, dir / "a", dir / "b"); },
                        "Cannot move " + dir / "a" + " to " + dir / "b" + ": " + dir / "b" + " is in the way", rkIo);
  ExpectError<EIOError>([&] { RunSwapStepOrRaise(ssMakeFolder, dir / "a", ""); },
                        "Cannot make the folder " + dir / "a" + ": File exists", rkIo);
  EXPECT_TRUE(RunSwapStep(ssDelete, dir / "missing", ""));
  EXPECT_TRUE(RunSwapStep(ssRemoveFolder, dir / "missing", ""));
  EXPECT_TRUE(RunSwapStep(ssMove, dir / "a", dir / "c"));
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"b", "c"}));
}

// The replaced image keeps who may read it and what the system knows about it.
// The folder of the image renamed, or the folder link it was named through turned elsewhere,
// while it is replaced: every step goes on in the folder opened at the start, no copy is left
// that the words call deleted, and every message names where the disk is now.
TEST(Replace, AFolderMovedDuringTheReplaceIsFollowed) {
  enum TWhen { wCopying, wVerified, wFirstStep, wFailedStep };
  struct TCase {
    const char* What;
    TWhen When;
    bool Link;  // named through a folder link, which is turned instead of the folder moved
  };
  const TCase cases[] = {
      {"moved during the copy", wCopying, false},         {"moved once verified", wVerified, false},
      {"moved before the first step", wFirstStep, false}, {"moved at a step that fails", wFailedStep, false},
      {"link turned during the copy", wCopying, true},    {"link turned before the first step", wFirstStep, true},
  };
  THookReset reset;
  for (bool pair : {false, true}) {
    for (const TCase& k : cases) {
      SCOPED_TRACE(std::string(pair ? "pair, " : "single, ") + k.What);
      TReplaceCase c(pair);
      TTempDir links;
      const std::string moved = c.Dir() + "-moved";
      const std::string link = links / "dl";
      const std::string elsewhere = links / "elsewhere";
      ASSERT_EQ(MakeFolder(elsewhere), 0);
      ASSERT_EQ(symlink(c.Dir().c_str(), link.c_str()), 0);
      const std::string named = InFolder(k.Link ? link : c.Dir(), FileNameOfPath(c.Path()));
      bool done = false;
      const auto move = [&]() {
        if (done) return;
        done = true;
        if (k.Link) {
          ASSERT_EQ(unlink(link.c_str()), 0);
          ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
        } else {
          ASSERT_EQ(std::rename(c.Dir().c_str(), moved.c_str()), 0);
        }
      };
      // Where the disk is once the folder moved (the folder itself, when only the link turned).
      const std::string now = k.Link ? c.Dir() : moved;
      TProgressSink sink;
      sink.OnProgress = [&](uint32_t phase, int64_t at, int64_t total) {
        if ((k.When == wCopying && phase == ppWriting && at > 0) ||
            (k.When == wVerified && phase == ppVerifying && at > 0 && at == total)) {
          move();
        }
      };
      int step = 0;
      SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
        const int at = step++;
        if (k.When == wFirstStep && at == 0) move();
        if (k.When == wFailedStep && at == 1) {
          move();
          return false;
        }
        return true;
      });
      std::string said;
      std::unique_ptr<TTrimReport> report;
      try {
        report = TrimInPlace(named, DefaultTrimOptions(), &sink);
      } catch (const EPnxError& e) {
        said = e.what();
      }
      SetSwapHook(nullptr);
      EXPECT_TRUE(done) << "the moment never came";
      const std::string disk = InFolder(now, FileNameOfPath(c.Path()));
      if (k.When == wFirstStep) {
        ASSERT_TRUE(report) << said;
        EXPECT_EQ(report->Output, disk);
      } else {
        EXPECT_FALSE(report);
        const std::string folderWas = FolderOfPath(named);
        EXPECT_EQ(said, "The folder " + folderWas + " was renamed or moved while " + FileNameOfPath(c.Path()) +
                            " was being replaced, or a link on its path now leads elsewhere: it is at " + now +
                            "; the copy was deleted; your disk is at " + disk);
      }
      if (!k.Link) {
        ASSERT_EQ(std::rename(moved.c_str(), c.Dir().c_str()), 0);
      }
      c.ExpectInOrder();
      EXPECT_EQ(Listing(elsewhere), std::vector<std::string>{});
    }
  }
}

// A replace that finishes after the image's folder moved: the job runner's item follows the disk
// to where it is now and analyses it there, instead of failing to open it at the old path.
TEST(Replace, AReplaceFinishedAfterItsFolderMovedIsAnalysedWhereTheDiskIs) {
  THookReset reset;
  TReplaceCase c(false);
  const std::string moved = c.Dir() + "-moved";
  const std::string now = InFolder(moved, FileNameOfPath(c.Path()));
  TJobRunner runner;
  runner.Start();
  TImageItem* item = runner.AddImage(c.Path(), cfAuto);
  WaitIdle(runner);
  bool done = false;
  SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
    if (!done) done = std::rename(c.Dir().c_str(), moved.c_str()) == 0;
    return true;
  });
  ASSERT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), true, std::string(), false));
  WaitIdle(runner);
  SetSwapHook(nullptr);
  EXPECT_TRUE(done) << "the folder never moved";
  {
    TRunnerLock lock(runner);
    ASSERT_TRUE(item->IsSaved()) << item->ReasonText();
    EXPECT_EQ(item->TrimReport->Output, now);
    EXPECT_EQ(item->TrimReport->AnalysedAgainError, "");
    EXPECT_EQ(item->Path, now);
    EXPECT_EQ(item->AnalysisState, asReady) << item->AnalysisReason;
  }
  ASSERT_EQ(std::rename(moved.c_str(), c.Dir().c_str()), 0);
  c.ExpectInOrder();
}

// A disk of the toy file system as a QCOW2 image (whose copy frees room on any volume) in the
// folder sub of an exFAT volume mounted through FUSE, which keeps no marks: a trim there keeps a
// record beside its copy.
class TDiskOnExFat {
 public:
  TDiskOnExFat() : mount_(pnxtest::MakeExFat(dir_, 96), dir_ / "mnt") {
    if (!mount_.Ok() || !HaveTool("qemu-img")) return;
    WriteToyImage(dir_ / "content.img", kDiskSize, kUsed, kStale, 7);
    RunOk("mkdir " + Quote(mount_ / "sub") + " && qemu-img convert -q -f raw -O qcow2 " + Quote(dir_ / "content.img") +
          " " + Quote(Path()));
    reference_ = DiskBytes(dir_ / "content.img");
    ok_ = true;
  }
  bool Ok() const { return ok_; }
  std::string Folder() const { return mount_ / "sub"; }
  std::string Path() const { return mount_ / "sub/disk.qcow2"; }
  void ExpectIntact(const std::string& path) const { ExpectDiskIntact(path, reference_); }

 private:
  TToyReaders readers_;
  TTempDir dir_;
  pnxtest::TFuseMount mount_;
  std::vector<uint8_t> reference_;
  bool ok_ = false;
};

// Where files carry no marks, a trim holds the record it keeps beside its copy for as long as it
// runs, even before the copy exists: a recovery, the desktop program's Clean Up and another trim
// to the same name leave it alone and say that a trim is running; the trim goes on and ends
// with nothing left beside the disk.
TEST(Recover, ARunningTrimsRecordIsLeftAlone) {
  THookReset reset;
  TDiskOnExFat disk;
  if (!disk.Ok()) GTEST_SKIP() << "no exFAT through FUSE here (it takes root, losetup, exfat-fuse and qemu-img)";
  const std::string p = disk.Path();
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "copy");
    const std::string output = replace ? p : disk.Folder() + "/copy.qcow2";
    const std::string record = output + ".palinx-rec";
    const std::string running = "A trim of " + output + " is running; nothing was changed";
    int calls = 0;
    SetRecordHookForTest([&](const std::string& written) {
      if (calls++ > 0) return;
      EXPECT_EQ(written, record);
      ASSERT_FALSE(PathExists(output + ".palinx-tmp"));
      const std::vector<uint8_t> text = ReadFileBytes(record);
      ExpectError<EDeclined>([&] { RecoverInterruptedTrim(output); }, running, rkInUse);
      if (!replace) {
        ExpectError<EDeclined>([&] { TrimToFile(p, output, DefaultTrimOptions(), "", nullptr); }, running, rkInUse);
      }
      TJobRunner runner;
      runner.Start();
      TImageItem* item = runner.AddImage(output, cfAuto);
      WaitIdle(runner);
      EXPECT_TRUE(runner.QueueRecovery(item));
      WaitIdle(runner);
      {
        TRunnerLock lock(runner);
        EXPECT_EQ(item->AnalysisState, asDeclined);
        EXPECT_EQ(item->AnalysisReason, running);
        EXPECT_TRUE(item->TrimmedElsewhere);
      }
      EXPECT_EQ(ReadFileBytes(record), text) << "the record of the running trim changed";
    });
    const auto report = replace ? TrimInPlace(p, DefaultTrimOptions(), nullptr)
                                : TrimToFile(p, output, DefaultTrimOptions(), "", nullptr);
    SetRecordHookForTest(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_GT(report->SavedBytes(), 0);
    disk.ExpectIntact(output);
    EXPECT_EQ(RecoverInterruptedTrim(output), rcNothingLeft);
  }
  EXPECT_EQ(Listing(disk.Folder()), (std::vector<std::string>{"copy.qcow2", "disk.qcow2"}));
}

// A copy onto a volume without marks killed while it was written leaves its record beside it:
// clearing what it left (the next trim to that name, the desktop program's Clean Up) removes the
// record with the copy, and a record left alone after the copy went.
TEST(Recover, ClearingAKilledCopyRemovesItsRecordToo) {
  TDiskOnExFat disk;
  if (!disk.Ok()) GTEST_SKIP() << "no exFAT through FUSE here (it takes root, losetup, exfat-fuse and qemu-img)";
  const std::string output = disk.Folder() + "/copy.qcow2";
  const std::string text = "palinx copy record\ncopy.qcow2.palinx-tmp\n";
  for (const bool withCopy : {true, false}) {
    SCOPED_TRACE(withCopy ? "record and copy" : "record alone");
    WriteFileBytes(output + ".palinx-rec", std::vector<uint8_t>(text.begin(), text.end()));
    if (withCopy) WriteFileBytes(output + ".palinx-tmp", {});
    ClearStaleTemp(output + ".palinx-tmp");
    EXPECT_EQ(Listing(disk.Folder()), std::vector<std::string>{"disk.qcow2"});
  }
}

// A split disk's replace on a volume without marks rolled back because a piece could not be moved
// in: the pieces of the copy are let go before they are deleted, so the copy, its folder and its
// record go, the words say so, and the disk is as it was with nothing beside it.
TEST(Replace, ASplitDiskRolledBackOnExFatDeletesItsCopyAndSaysSo) {
  THookReset reset;
  TDiskOnExFat disk;
  if (!disk.Ok()) GTEST_SKIP() << "no exFAT through FUSE here (it takes root, losetup, exfat-fuse and qemu-img)";
  const std::string p = disk.Folder() + "/t.vmdk";
  RunOk("qemu-img convert -q -O vmdk -o subformat=twoGbMaxExtentSparse " + Quote(disk.Path()) + " " + Quote(p));
  RunOk("rm " + Quote(disk.Path()));
  const std::vector<std::string> before = Listing(disk.Folder());
  SetSwapHook([&](TSwapStep step, const std::string& a, const std::string&) {
    return !(step == ssMove && a.find(".palinx-tmp/") != std::string::npos);
  });
  ExpectError<EIOError>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                        "Cannot put the trimmed disk in place of " + p + ": " + OsErrorText(EIO) +
                            "; the disk is unchanged and the trimmed copy was deleted",
                        rkIo);
  SetSwapHook(nullptr);
  EXPECT_EQ(Listing(disk.Folder()), before);
}

// The folder of a disk on a volume without marks moved during its replace: the record kept beside
// the copy goes through the folder opened at the start, and nothing is left beside the disk where
// it is now.
TEST(Replace, AFolderMovedOnAVolumeWithoutMarksTakesNoRecordAlong) {
  THookReset reset;
  TDiskOnExFat disk;
  if (!disk.Ok()) GTEST_SKIP() << "no exFAT through FUSE here (it takes root, losetup, exfat-fuse and qemu-img)";
  const std::string moved = disk.Folder() + "-moved";
  bool done = false;
  SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
    if (!done) done = std::rename(disk.Folder().c_str(), moved.c_str()) == 0;
    return true;
  });
  const auto report = TrimInPlace(disk.Path(), DefaultTrimOptions(), nullptr);
  SetSwapHook(nullptr);
  ASSERT_TRUE(done) << "the folder never moved";
  const std::string now = InFolder(moved, FileNameOfPath(disk.Path()));
  EXPECT_EQ(report->Output, now);
  EXPECT_EQ(Listing(moved), std::vector<std::string>{"disk.qcow2"});
  disk.ExpectIntact(now);
}

// Two trims of one disk started together (a batch by hand and the same batch by a scheduled job):
// whichever finds the other's record, copy or lock declines, and neither fails on a name the
// other took. Nothing but the disk is left, and it is whole. The same for two copies to one
// output, on a volume with marks and on one without.
TEST(Replace, TwoTrimsOfOneDiskStartedTogetherLeaveOneToWork) {
  TDiskOnExFat disk;
  if (!disk.Ok()) GTEST_SKIP() << "no exFAT through FUSE here (it takes root, losetup, exfat-fuse and qemu-img)";
  THookReset reset;
  TToyReaders readers;
  TTempDir local;
  const std::string p = disk.Path();
  const std::vector<uint8_t> original = ReadFileBytes(p);
  // The other trim's copy takes its name just before this one's would: this trim declines.
  std::unique_ptr<TImageFile> other;
  SetRecordHookForTest([&](const std::string&) { other = TImageFile::Create(p + ".palinx-tmp", false); });
  ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                         p + ".palinx-tmp is in use by a trim that is still running; wait for it to finish", rkInUse);
  SetRecordHookForTest(nullptr);
  other.reset();
  ASSERT_EQ(DeletePlainFile(p + ".palinx-tmp"), 0);
  // The record the declining trim kept while a copy lay beside it is what recovery removes.
  EXPECT_EQ(RecoverInterruptedTrim(p), rcWasInPlace);
  EXPECT_EQ(Listing(disk.Folder()), std::vector<std::string>{"disk.qcow2"});
  WriteFileBytes(local / "disk.qcow2", original);
  const struct {
    const char* What;
    std::string Folder;
    std::function<void()> Trim;
    std::string Output;
  } cases[] = {
      {"replace on exFAT", disk.Folder(), [&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); }, p},
      {"copy on exFAT", disk.Folder(),
       [&] { TrimToFile(p, disk.Folder() + "/copy.qcow2", DefaultTrimOptions(), "", nullptr); },
       disk.Folder() + "/copy.qcow2"},
      {"copy on a volume with marks", local.Path(),
       [&] { TrimToFile(local / "disk.qcow2", local / "copy.qcow2", DefaultTrimOptions(), "", nullptr); },
       local / "copy.qcow2"},
  };
  // The one that declines says that a trim is running, whatever the moment it finds the other's
  // work in (its lock on the disk while it checks, reads or swaps it, the disk set aside, its
  // record or its copy); or, where the other was done before this one looked, that its own trim
  // would free nothing, or that the copy is there already.
  const std::regex declined(
      ".* is (in use|being written) by (another|a) trim that is still running; wait for it to "
      "finish(, or choose another name)?|A trim of .* is running; nothing was changed|Nothing to "
      "free: the trimmed image would be no smaller; left as it is");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(round);
      std::atomic<int> ready{0};
      std::string failures[2];
      int done = 0;
      std::mutex m;
      auto run = [&](int i) {
        ++ready;
        while (ready.load() < 2) {
        }
        try {
          c.Trim();
          std::lock_guard<std::mutex> g(m);
          ++done;
        } catch (const EDeclined& e) {
          if (!std::regex_match(std::string(e.what()), declined)) failures[i] = e.what();
        } catch (const std::exception& e) {
          // A copy that finds the other's finished copy in place is refused for it, as any is.
          if (e.what() != c.Output + " already exists") failures[i] = e.what();
        }
      };
      std::thread a(run, 0), b(run, 1);
      a.join();
      b.join();
      EXPECT_EQ(failures[0], "");
      EXPECT_EQ(failures[1], "");
      EXPECT_EQ(done, 1);
      disk.ExpectIntact(c.Output);
      EXPECT_EQ(FindLeftover(c.Output), loNone);
      const bool copy = c.Output != p;
      EXPECT_EQ(Listing(copy ? c.Folder : disk.Folder()),
                copy ? (std::vector<std::string>{"copy.qcow2", "disk.qcow2"}) : std::vector<std::string>{"disk.qcow2"});
      if (copy) {
        DeletePlainFile(c.Output);
      } else {
        WriteFileBytes(p, original);
      }
    }
  }
}

// A new output or record is held, and given what it starts with, before anyone can find it under
// its name: no other run ever finds it unheld (and deletes it as the remains of a killed one). A
// second create of the name finds it taken; a create that fails, or is killed before its file
// had its name, leaves nothing that recovery does not remove. On a local volume and on exFAT
// through FUSE (no rename there refuses to replace a name).
TEST(Replace, NewFilesAreHeldBeforeTheyHaveTheirNames) {
  TTempDir local;
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(local, 16), local / "mnt");
  ASSERT_EQ(MakeFolder(local / "plain"), 0);
  std::vector<std::string> folders = {local / "plain"};
  if (mount.Ok()) folders.push_back(local / "mnt");
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string output = folder + "/out.qcow2";
    const std::string p = output + ".palinx-tmp";
    TOsHandle fd = kOsNoHandle;
    bool prepared = false;
    ASSERT_EQ(OsCreateFile(p, false, fd,
                           [&](TOsHandle h) -> TOsError {
                             prepared = true;
                             EXPECT_FALSE(PathExists(p)) << "found under its name before it was held";
                             // Held already: recovery's clean-up leaves it alone.
                             DropStaleRecord(output);
                             return pwrite(h, "x", 1, 0) == 1 ? 0 : errno;
                           }),
              0);
    EXPECT_TRUE(prepared);
    EXPECT_TRUE(OsIsHeld(p));
    EXPECT_EQ(ReadFileBytes(p), std::vector<uint8_t>{'x'});
    TOsHandle second = kOsNoHandle;
    EXPECT_EQ(OsCreateFile(p, false, second), EEXIST);
    EXPECT_EQ(OsCreateFile(folder + "/failed", false, second, [](TOsHandle) -> TOsError { return EIO; }), EIO);
    OsClose(fd);
    EXPECT_EQ(DeletePlainFile(p), 0);
    const pid_t child = fork();
    if (child == 0) {
      TOsHandle h = kOsNoHandle;
      OsCreateFile(p, false, h, [](TOsHandle) -> TOsError { _exit(0); });
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    DropStaleRecord(output);
    EXPECT_EQ(Listing(folder), std::vector<std::string>{});
    // Another run's look at the name (a momentary exclusive flock) just after the create never
    // leaves the file unheld.
    std::atomic<bool> stop{false};
    std::thread prober([&] {
      while (!stop) OsIsHeld(p);
    });
    int unheld = 0;
    for (int i = 0; i < 2000; ++i) {
      TOsHandle h = kOsNoHandle;
      ASSERT_EQ(OsCreateFile(p, false, h), 0);
      const int probe = open(p.c_str(), O_RDONLY);
      unheld += flock(probe, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
      close(probe);
      OsClose(h);
      DeletePlainFile(p);
    }
    stop = true;
    prober.join();
    EXPECT_EQ(unheld, 0);
  }
  if (!mount.Ok()) GTEST_SKIP() << "checked on a local volume only: no exFAT through FUSE here";
}

// Only the flags that act on a new file (no copy-on-write, compression chosen or refused) go
// with the copy that takes an image's place on Btrfs: a disk kept free of copy-on-write (chattr
// +C, qemu-img's nocow) stays so.
TEST(Replace, KeepsTheFlagsOnlyANewFileTakes) {
  PNX_REQUIRE_TOOL("mkfs.btrfs");
  TTempDir tmp;
  const std::string vol = tmp / "btrfs.img";
  const std::string mnt = tmp / "mnt";
  RunOk("truncate -s 160M " + Quote(vol) + " && mkfs.btrfs -f -q " + Quote(vol) + " && mkdir " + Quote(mnt));
  if (pnxtest::Run("mount -o loop " + Quote(vol) + " " + Quote(mnt)).ExitCode != 0) {
    GTEST_SKIP() << "loop mounts of btrfs are refused here (it takes root)";
  }
  struct TUnmount {
    std::string At;
    ~TUnmount() { pnxtest::Run("umount " + Quote(At)); }
  } unmount{mnt};
  TToyReaders readers;
  const struct {
    const char* What;
    int Flag;
  } cases[] = {{"no copy-on-write", FS_NOCOW_FL}, {"compressed", FS_COMPR_FL}, {"never compressed", FS_NOCOMP_FL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string p = mnt + "/disk.img";
    // Set while the file is empty, the one moment Btrfs takes "C".
    WriteFileBytes(p, {});
    ASSERT_TRUE(SetInodeFlag(p, c.Flag, true));
    WriteToyImage(p, kDiskSize, kUsed, kStale, 7);
    const std::vector<uint8_t> reference = ReadFileBytes(p);
    const auto report = TrimInPlace(p, DefaultTrimOptions(), nullptr);
    EXPECT_GT(report->SavedBytes(), 0);
    int flags = 0;
    const int fd = open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
    close(fd);
    EXPECT_NE(flags & c.Flag, 0) << "the replaced disk lost the flag";
    ExpectDiskIntact(p, reference);
    EXPECT_EQ(Listing(mnt), std::vector<std::string>{"disk.img"});
    DeletePlainFile(p);
  }
}

// Every flag the image's owner may set at any time goes with the copy that takes its place, on
// the volumes that keep such flags: a disk left out of backups (chattr +d) or kept free of access
// times (+A) stays so. A flag a volume does not take is not asked of it.
TEST(Replace, KeepsEveryFlagItsOwnerMaySet) {
  TTempDir tmp;
  TToyReaders readers;
  const struct {
    const char* Volume;
    const char* Mkfs;
  } volumes[] = {{"ext4", "mkfs.ext4 -q -F"}, {"btrfs", "mkfs.btrfs -f -q"}};
  const struct {
    const char* What;
    int Flag;
  } flags[] = {{"no dump", FS_NODUMP_FL},        {"no access times", FS_NOATIME_FL}, {"synchronous", FS_SYNC_FL},
               {"secure deletion", FS_SECRM_FL}, {"undeletable", FS_UNRM_FL},        {"no tail merging", FS_NOTAIL_FL}};
  int volumesSeen = 0;
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.Volume);
    const std::string vol = tmp / (std::string(v.Volume) + ".img");
    const std::string mnt = tmp / v.Volume;
    const std::string tool = std::string(v.Mkfs).substr(0, std::string(v.Mkfs).find(' '));
    if (!HaveTool(tool)) continue;
    RunOk("truncate -s 160M " + Quote(vol) + " && " + v.Mkfs + " " + Quote(vol) + " && mkdir " + Quote(mnt));
    const pnxtest::TCommandResult mounted = pnxtest::Run("mount -o loop " + Quote(vol) + " " + Quote(mnt));
    if (mounted.ExitCode != 0) {
      // Without root no loop mount is made; with it, a volume left out would pass unseen.
      if (geteuid() == 0)
        ADD_FAILURE() << "no loop mount of a fresh " << v.Volume << " volume here: " << mounted.Output;
      continue;
    }
    struct TUnmount {
      std::string At;
      ~TUnmount() { pnxtest::Run("umount " + Quote(At)); }
    } unmount{mnt};
    ++volumesSeen;
    pnxtest::Run("rmdir " + Quote(mnt + "/lost+found") + " 2>/dev/null");
    int flagsSeen = 0;
    for (const auto& f : flags) {
      SCOPED_TRACE(f.What);
      const std::string p = mnt + "/disk.img";
      WriteToyImage(p, kDiskSize, kUsed, kStale, 7);
      if (!SetInodeFlag(p, f.Flag, true)) {
        DeletePlainFile(p);
        continue;
      }
      ++flagsSeen;
      const std::vector<uint8_t> reference = ReadFileBytes(p);
      const auto report = TrimInPlace(p, DefaultTrimOptions(), nullptr);
      EXPECT_GT(report->SavedBytes(), 0);
      int now = 0;
      const int fd = open(p.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &now), 0);
      close(fd);
      EXPECT_NE(now & f.Flag, 0) << "the replaced disk lost the flag";
      ExpectDiskIntact(p, reference);
      EXPECT_EQ(Listing(mnt), std::vector<std::string>{"disk.img"});
      SetInodeFlag(p, f.Flag, false);
      DeletePlainFile(p);
    }
    // No-dump and no-access-times are kept by both volumes.
    EXPECT_GE(flagsSeen, 2);
  }
  if (volumesSeen == 0) GTEST_SKIP() << "loop mounts of ext4 and btrfs are refused here (it takes root)";
}

TEST(Replace, KeepsOwnerModeAttributesAndTimes) {
  TReplaceCase c(false);
  const std::string p = c.Path();
  if (setxattr(p.c_str(), "user.vm", "web-1", 5, 0) != 0) GTEST_SKIP() << "no extended attributes here";
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
  }
  const struct timespec times[2] = {{1600000000, 5}, {1500000000, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto report = TrimInPlace(p, DefaultTrimOptions(), nullptr);
  EXPECT_GT(report->SavedBytes(), 0);
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  char value[16] = {};
  EXPECT_EQ(getxattr(p.c_str(), "user.vm", value, sizeof value), 5);
  EXPECT_STREQ(value, "web-1");
  // No mark of ours is left on the disk in place.
  EXPECT_LT(getxattr(p.c_str(), "user.palinx", value, sizeof value), 0);
  c.ExpectInOrder();
}

// Refused before a byte is written: nothing appears beside the image.
TEST(Replace, RefusesWhatItCouldNotReplaceWhole) {
  TReplaceCase c(false);
  const std::string p = c.Path();
  const std::string second = c.Dir() + "/second-name.img";
  ASSERT_EQ(link(p.c_str(), second.c_str()), 0);
  ExpectError<EDeclined>(
      [&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
      p + " has 2 names (hard links); replacing it would give only this name the trimmed copy and free "
          "nothing: remove the other names, or save a trimmed copy",
      rkCannotSave);
  EXPECT_EQ(Listing(c.Dir()), (std::vector<std::string>{"disk.img", "second-name.img"}));
  DeletePlainFile(second);

  // An immutable image (where this process may make one) is refused at once, not after the copy.
  if (system(("chattr +i '" + p + "' 2>/dev/null").c_str()) == 0) {
    ExpectError<EDeclined>(
        [&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
        p + " cannot be changed (Operation not permitted); clear that to trim the image in place, or "
            "save a trimmed copy",
        rkCannotSave);
    EXPECT_EQ(system(("chattr -i '" + p + "'").c_str()), 0);
    EXPECT_EQ(Listing(c.Dir()), std::vector<std::string>{"disk.img"});
  }
  // A program holding the image with a shared lock is seen before the copy is written.
  const int fd = open(p.c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                         p + " is in use by another program; the image was left as it is", rkInUse);
  close(fd);
  c.ExpectInOrder();
}

// A writer that puts the modification time back still changes the inode's change time.
TEST(Replace, SeesAChangeWhoseTimeWasPutBack) {
  TReplaceCase c(false);
  const std::string p = c.Path();
  struct stat before {};
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  TProgressSink sink;
  bool touched = false;
  sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
    if (phase != ppWriting || touched) return;
    touched = true;
    PatchFile(p, 5 * 4096, {0xEE});
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), &sink); },
                         p + " changed while it was being copied; the image was left as it is and the copy deleted",
                         rkInUse);
  PatchFile(p, 5 * 4096, {0});
  c.ExpectInOrder();
}

// A step whose rename took place but whose folder could not be synced afterwards: the message
// says where the disk is, and recovery finishes from there.
TEST(Replace, MessagesAfterAFailedSyncTellWhereTheDiskIs) {
  struct TSyncReset {
    ~TSyncReset() { SetSyncHook(nullptr); }
  } reset;
  for (int failing : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "sync after rename " << failing);
    TReplaceCase c(false);
    const std::string p = c.Path();
    int renames = 0;
    SetSyncHook([&](const std::string&) { return renames++ == failing ? EIO : 0; });
    if (failing == 0) {
      ExpectError<EIOError>(
          [&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
          "Cannot move " + p + " aside: Input/output error; the image is unchanged and the trimmed copy was deleted",
          rkIo);
      EXPECT_EQ(PathKind(p), pkFile);
      EXPECT_FALSE(PathExists(p + ".palinx-tmp"));
    } else {
      ExpectError<EIOError>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                            "The trimmed copy is in place as " + p +
                                ", but the change could not be made durable: "
                                "Input/output error; the original is kept at " +
                                p + ".palinx-old: run \"palinx recover\" on " + p + " once the volume works again",
                            rkIo);
    }
    SetSyncHook(nullptr);
    EXPECT_EQ(RecoverInterruptedTrim(p), failing == 0 ? rcNothingLeft : rcWasInPlace);
    c.ExpectInOrder();
  }
  // A copy that was renamed into place is a finished copy, synced or not: no failure is told,
  // but a warning says what is certain.
  TReplaceCase c(false);
  const std::string out = c.Dir() + "/copy.img";
  SetSyncHook([&](const std::string&) { return EIO; });
  auto report = TrimToFile(c.Path(), out, DefaultTrimOptions(), "", nullptr);
  SetSyncHook(nullptr);
  EXPECT_EQ(report->Output, out);
  EXPECT_EQ(NotDurableText(report->NotDurable),
            "the trimmed copy is whole, verified and in place as " + out +
                ", but its folder could not be flushed to the disk: Input/output error; a power "
                "cut before the volume writes it may leave the copy under " +
                out + ".palinx-tmp instead");
  ExpectDiskIntact(out, ReadFileBytes(c.Path()));
  EXPECT_FALSE(PathExists(out + ".palinx-tmp"));
  // A copy over an existing file: the folder syncs after the move aside (0), the move into place
  // (1) and the deletion of the file set aside (2); from the failing one on, each fails.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "over an existing file, failing from sync " << failing);
    const std::string over = c.Dir() + "/over.img";
    WriteFileBytes(over, ReadFileBytes(c.Path()));
    int syncs = 0;
    SetSyncHook([&](const std::string&) { return syncs++ >= failing ? EIO : 0; });
    auto overReport = TrimOverExisting(c.Path(), over, DefaultTrimOptions(), nullptr);
    SetSyncHook(nullptr);
    EXPECT_EQ(NotDurableText(overReport->NotDurable),
              failing == 1 ? "the trimmed copy is whole, verified and in place as " + over +
                                 ", but its folder could not be flushed to the disk: Input/output error; a power cut "
                                 "before the volume writes it may put back the file that was there"
                           : "the trimmed copy is in place as " + over + " and " + over +
                                 ".palinx-old is deleted, but the deletion could not be flushed to the disk: "
                                 "Input/output error; should " +
                                 over + ".palinx-old come back after a power cut, remove it by hand");
    ExpectDiskIntact(over, ReadFileBytes(c.Path()));
    EXPECT_FALSE(PathExists(over + ".palinx-old"));
    EXPECT_FALSE(PathExists(over + ".palinx-tmp"));
  }
}

// A disk of several files whose every piece moved in, each move flushed, but whose folders could
// not be flushed after what followed (the pieces set aside deleted, the marker deleted, the
// temporary folders removed): the trim is done, and a warning says what may come back after a
// power cut, as a single file's does. Every flush fails from the first deletion on.
TEST(Replace, ASplitDiskWhoseEndCouldNotBeFlushedWarnsAsASingleFileDoes) {
  struct TReset {
    ~TReset() {
      SetSyncHook(nullptr);
      SetSwapHook(nullptr);
    }
  } reset;
  TTrimOptions split = DefaultTrimOptions();
  split.Layout = olSplit;
  enum TWay { wCopy, wOver, wInPlace };
  for (const TWay way : {wCopy, wOver, wInPlace}) {
    SCOPED_TRACE(way == wCopy ? "copy" : way == wOver ? "copy over a split VMDK" : "in place");
    TReplaceCase c(true);
    const std::vector<uint8_t> reference = DiskBytes(c.Path());
    const std::string out = way == wInPlace ? c.Path() : c.Dir() + (way == wOver ? "/out.vmdk" : "/out.pair");
    if (way == wOver) TrimToFile(c.Path(), out, split, "", nullptr);
    bool ended = false;
    SetSwapHook([&](TSwapStep step, const std::string&, const std::string&) {
      ended = ended || step == ssDelete || step == ssRemoveFolder;
      return true;
    });
    SetSyncHook([&](const std::string&) { return ended ? EIO : 0; });
    std::unique_ptr<TTrimReport> report;
    if (way == wCopy) report = TrimToFile(c.Path(), out, DefaultTrimOptions(), "", nullptr);
    if (way == wOver) report = TrimOverExisting(c.Path(), out, split, nullptr);
    if (way == wInPlace) report = TrimInPlace(out, DefaultTrimOptions(), nullptr);
    SetSyncHook(nullptr);
    SetSwapHook(nullptr);
    ASSERT_TRUE(ended) << "no step after the pieces moved in";
    // As a single file's move says it: the copy may be left under its temporary name, or what
    // was set aside and deleted may come back.
    const TNotDurable expected[] = {
        {ndCopyPlaced, out, out + kTempSuffix, OsErrorText(EIO)},
        {ndCopyOldDeleted, out, out + kOldSuffix, OsErrorText(EIO)},
        {ndDiskOldDeleted, out, out + kOldSuffix, OsErrorText(EIO)},
    };
    EXPECT_EQ(NotDurableText(report->NotDurable), NotDurableText(expected[way]));
    EXPECT_EQ(report->LeftBehind, "");
    ExpectDiskIntact(out, reference);
    EXPECT_EQ(FindLeftover(out), loNone);
    if (way == wInPlace) c.ExpectInOrder();
  }
}

// The step that failed first is what the error's facts tell, in the pair of a disk of several
// files as in a single file: a different failure of the steps that put things back afterwards
// changes neither the sentence's cause nor the facts.
TEST(Replace, TheFirstFailedStepGivesTheFactsNotWhatPuttingBackRanInto) {
  struct TSyncReset {
    ~TSyncReset() { SetSyncHook(nullptr); }
  } reset;
  for (const bool pair : {false, true}) {
    SCOPED_TRACE(pair ? "split" : "single file");
    TReplaceCase c(pair);
    const std::string p = c.Path();
    // Every rename takes place; the folder sync after the first fails for a full disk, all the
    // later ones (the moves back) for refused access.
    int syncs = 0;
    SetSyncHook([&](const std::string&) { return syncs++ == 0 ? ENOSPC : EACCES; });
    try {
      TrimInPlace(p, DefaultTrimOptions(), nullptr);
      ADD_FAILURE() << "the replace went through";
    } catch (const EIOError& e) {
      EXPECT_EQ(e.Kind(), rkIo);
      EXPECT_EQ(e.Facts(), TReasonFacts{rdDiskFull}) << e.what();
      EXPECT_NE(std::string(e.what()).find(OsErrorText(ENOSPC)), std::string::npos) << e.what();
    }
    SetSyncHook(nullptr);
    EXPECT_GE(syncs, 2) << "nothing was put back";
    RecoverInterruptedTrim(p);
    c.ExpectInOrder();
  }
}

// Another program makes a file at the image's name once the image (a split disk's first file)
// is aside: the copy cannot move in, nor the image back. The replace and recovery both say the
// disk is the set-aside file and the one at the name is the other program's; once that is moved
// away, recovery puts the disk back.
TEST(Replace, AFileMadeAtTheNameDuringTheSwapIsNotCalledTheDisk) {
  struct TCase {
    bool Pair;
    int Step;  // the swap step before which the file appears: the first one after P moved aside
    const char* Failed;
  };
  for (const TCase& t : {TCase{false, 1, "Cannot move the output into place as "},
                         TCase{true, 2, "Cannot put the trimmed disk in place of "}}) {
    SCOPED_TRACE(t.Pair ? "split" : "single file");
    THookReset reset;
    TReplaceCase c(t.Pair);
    const std::string p = c.Path();
    const std::vector<uint8_t> stray = {'n', 'e', 'w'};
    int step = 0;
    SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
      if (step++ == t.Step) WriteFileBytes(p, stray);
      return true;
    });
    const std::string where = "your disk is at " + p + ".palinx-old; " + p +
                              " is a file another program created while the image was being replaced";
    ExpectError<EIOError>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                          t.Failed + p + ": " + p + " is in the way; " + where + "; the trimmed copy is at " + p +
                              ".palinx-tmp: move that file elsewhere, then run "
                              "\"palinx recover\" on " +
                              p,
                          rkIo);
    SetSwapHook(nullptr);
    ExpectError<EIOError>(
        [&] { RecoverInterruptedTrim(p); },
        "Nothing was changed: " + where + "; move that file elsewhere, then run \"palinx recover\" on " + p + " again",
        rkInTheWay);
    EXPECT_EQ(ReadFileBytes(p), stray);
    ASSERT_EQ(RenameNoReplace(p, c.Dir() + "/stray"), 0);
    EXPECT_EQ(RecoverInterruptedTrim(p), rcOriginalBack);
    EXPECT_EQ(ReadFileBytes(c.Dir() + "/stray"), stray);
    DeletePlainFile(c.Dir() + "/stray");
    c.ExpectInOrder();
  }
}

// While one replace writes or verifies its copy, or has moved the image aside (its name empty
// for a moment), a second run sees it running: a trim, the job runner's analysis and trim (as the
// console's trim and batch run them) and recovery all say so, and none calls the copy a leftover.
TEST(Replace, ASecondRunSeesTheFirstOneRunning) {
  struct TStop {
    const char* What;
    int Phase;
    int Step;
  };
  for (const TStop& stop :
       {TStop{"writing", ppWriting, -1}, TStop{"verifying", ppVerifying, -1}, TStop{"the image moved aside", -1, 1}}) {
    SCOPED_TRACE(stop.What);
    THookReset reset;
    TReplaceCase c(false);
    const std::string p = c.Path();
    const std::string tmp = p + ".palinx-tmp";
    const std::string inUse = tmp + " is in use by a trim that is still running; wait for it to finish";
    bool asked = false;
    const auto ask = [&] {
      if (asked) return;
      asked = true;
      ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); }, inUse, rkInUse);
      ExpectError<EDeclined>([&] { RecoverInterruptedTrim(p); },
                             tmp + " is in use by a running trim or another program; nothing was changed", rkInUse);
      TJobRunner runner;
      runner.Start();
      TImageItem* item = runner.AddImage(p, cfAuto);
      WaitIdle(runner);
      runner.QueueTrim(item, DefaultTrimOptions(), true, std::string(), false);
      WaitIdle(runner);
      TRunnerLock lock(runner);
      EXPECT_EQ(item->Outcome(), ocDeclined);
      EXPECT_EQ(item->ReasonText(), inUse);
      EXPECT_EQ(item->ReasonKind(), rkInUse);
      EXPECT_EQ(item->Leftover, loNone);
      EXPECT_EQ(PathKind(tmp), pkFile);
    };
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t now, int64_t done, int64_t) {
      if (static_cast<int>(now) == stop.Phase && done > 0) ask();
    };
    int step = 0;
    SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
      if (step++ == stop.Step) ask();
      return true;
    });
    auto report = TrimInPlace(p, DefaultTrimOptions(), &sink);
    EXPECT_TRUE(asked);
    c.ExpectInOrder();
  }
}

// A disk one of whose own files carries a name a trim gives what it leaves beside a disk: a
// replace and a recovery say so truly, each with its own advice, change nothing, and the job
// runner shows no interrupted trim beside it.
TEST(Replace, AFileOfTheDiskUnderALeftoverNameIsNoLeftover) {
  for (const char* suffix : {".palinx-old", ".palinx-tmp"}) {
    SCOPED_TRACE(suffix);
    RegisterPairFormat();
    TToyReaders readers;
    TTempDir dir;
    WriteToyImage(dir / "content.img", kDiskSize, kUsed, kStale, 7);
    const std::string p = dir / "disk.pair";
    const std::string piece = p + suffix;
    WritePairDisk(p, FileNameOfPath(piece), dir / "content.img");
    DeletePlainFile(dir / "content.img");
    const std::vector<uint8_t> before = ReadFileBytes(piece);
    const std::string truth = piece + " is a file of the disk " + p +
                              ", not one an interrupted trim left: a trim in place would need its name; nothing was "
                              "changed: save a trimmed copy instead";
    ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); }, truth, rkCannotSave);
    ExpectError<EDeclined>([&] { RecoverInterruptedTrim(p); },
                           piece + " is a file of the disk " + p +
                               ", not one an interrupted trim left: there is nothing to put in order, and nothing "
                               "was changed",
                           rkInTheWay);
    TJobRunner runner;
    runner.Start();
    TImageItem* item = runner.AddImage(p, cfAuto);
    WaitIdle(runner);
    EXPECT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), true, std::string(), false));
    WaitIdle(runner);
    TRunnerLock lock(runner);
    EXPECT_EQ(item->ReasonText(), truth);
    EXPECT_EQ(item->Leftover, loNone);
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"disk.pair", FileNameOfPath(piece)}));
    EXPECT_EQ(ReadFileBytes(piece), before);
  }
}

// A copy trim killed outright leaves an unfinished output under the temporary name: the next
// run takes its place, and recovery removes it, while a file that is no output of ours stays.
TEST(Trim, WhatAKilledCopyLeftIsNoObstacle) {
  TReplaceCase c(false);
  const std::string out = c.Dir() + "/copy.img";
  for (uint32_t phase : {ppWriting, ppVerifying}) {
    TKillPoint point;
    point.Phase = static_cast<int>(phase);
    ASSERT_TRUE(
        RunAndKill([&](TProgressSink* sink) { TrimToFile(c.Path(), out, DefaultTrimOptions(), "", sink); }, point));
    ASSERT_EQ(PathKind(out + ".palinx-tmp"), pkFile);
  }
  EXPECT_EQ(RecoverInterruptedTrim(out), rcCopyRemoved);
  EXPECT_FALSE(PathExists(out + ".palinx-tmp"));
  TKillPoint point;
  point.Phase = ppVerifying;
  ASSERT_TRUE(
      RunAndKill([&](TProgressSink* sink) { TrimToFile(c.Path(), out, DefaultTrimOptions(), "", sink); }, point));
  auto report = TrimToFile(c.Path(), out, DefaultTrimOptions(), "", nullptr);
  EXPECT_TRUE(report->Verified);
  EXPECT_FALSE(PathExists(out + ".palinx-tmp"));
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u) << "a finished copy is readable as a new file is";
  DeletePlainFile(out);

  WriteFileBytes(out + ".palinx-tmp", {1, 2, 3});
  ExpectError<EIOError>(
      [&] { TrimToFile(c.Path(), out, DefaultTrimOptions(), "", nullptr); },
      out + ".palinx-tmp is left over from an earlier trim, or is no file of ours; remove it, or choose another name",
      rkInTheWay);
  EXPECT_EQ(ReadFileBytes(out + ".palinx-tmp"), (std::vector<uint8_t>{1, 2, 3}));
}

// Volumes without RENAME_NOREPLACE, or without hard links either (exFAT, many FUSE and network
// file systems): copies and replaces still finish, and a rename still never replaces.
TEST(Trim, VolumesWithoutNoReplaceRenamesOrHardLinks) {
  struct TLimitsReset {
    ~TLimitsReset() { SetRenameLimitsForTest(false, false); }
  } reset;
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "hard links" : "no hard links");
    SetRenameLimitsForTest(true, !links);
    TReplaceCase c(false);
    auto copy = TrimToFile(c.Path(), c.Dir() + "/copy.img", DefaultTrimOptions(), "", nullptr);
    EXPECT_TRUE(PathExists(c.Dir() + "/copy.img"));
    DeletePlainFile(c.Dir() + "/copy.img");
    auto replaced = TrimInPlace(c.Path(), DefaultTrimOptions(), nullptr);
    EXPECT_GT(replaced->SavedBytes(), 0);
    c.ExpectInOrder();
    TTempDir dir;
    WriteFileBytes(dir / "a", {1});
    WriteFileBytes(dir / "b", {2});
    EXPECT_EQ(RenameNoReplace(dir / "a", dir / "b"), EEXIST);
    EXPECT_EQ(ReadFileBytes(dir / "b"), std::vector<uint8_t>{2});
  }
}

TEST(Trim, OutputNamesTheWritersCannotUse) {
  TReplaceCase c(false);
  const std::string longName = c.Dir() + "/" + std::string(245, 'n') + ".img";
  ExpectError<EPnxError>(
      [&] { TrimToFile(c.Path(), longName, DefaultTrimOptions(), "", nullptr); },
      "The output's file name is 249 bytes long; at most 244 are possible, as .palinx-tmp is added to it "
      "while it is written",
      rkOther);
  for (const char* name : {"a\"b.vmdk", "a\nb.vmdk"}) {
    ExpectError<EPnxError>([&] { TrimToFile(c.Path(), c.Dir() + "/" + name, DefaultTrimOptions(), "", nullptr); },
                           std::string("A VMDK file name cannot hold a quote mark, a line break or another control "
                                       "character; choose another name than ") +
                               name,
                           rkOther);
  }
  c.ExpectInOrder();
}

// A verification that fails while the source changed under the trim says so: the copy may be
// right and the source be what moved.
TEST(Trim, AVerificationFailureNamesTheChangedSource) {
  TReplaceCase c(false);
  const std::string out = c.Dir() + "/copy.img";
  TProgressSink sink;
  bool touched = false;
  sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
    if (phase != ppVerifying || touched) return;
    touched = true;
    PatchFile(c.Path(), 10 * 4096, {0xEE});
    PatchFile(out + ".palinx-tmp", 10 * 4096, {0xEE});
  };
  try {
    TrimToFile(c.Path(), out, DefaultTrimOptions(), "", &sink);
    ADD_FAILURE() << "a changed source passed the verification";
  } catch (const EVerifyFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind(c.Path() + " changed while it was being trimmed (Output differs at", 0), 0u)
        << e.what();
  }
  EXPECT_FALSE(PathExists(out));
  EXPECT_FALSE(PathExists(out + ".palinx-tmp"));
}

// The verification compares the copy with what the rebuild read: a source written to while the
// copy was made (a program holding no lock) is caught by its stamp, with or without verification.
TEST(Trim, ASourceWrittenDuringTheCopyIsNoticed) {
  for (const bool verify : {true, false}) {
    SCOPED_TRACE(verify ? "verified" : "not verified");
    TReplaceCase c(false);
    const std::string out = c.Dir() + "/copy.img";
    TProgressSink sink;
    bool touched = false;
    sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
      if (phase != ppWriting || touched) return;
      touched = true;
      PatchFile(c.Path(), 10 * 4096, {0xEE});
    };
    TTrimOptions options = DefaultTrimOptions();
    options.Verify = verify;
    try {
      TrimToFile(c.Path(), out, options, "", &sink);
      ADD_FAILURE() << "a source written to during the copy passed";
    } catch (const EDeclined& e) {
      EXPECT_EQ(std::string(e.what()),
                c.Path() + " changed while it was being copied; the image was left as it is and the copy deleted");
      EXPECT_EQ(e.Kind(), rkInUse);
    }
    EXPECT_TRUE(touched);
    EXPECT_FALSE(PathExists(out));
    EXPECT_FALSE(PathExists(out + ".palinx-tmp"));
  }
}

// A FIFO named like an image is declined at once instead of waiting for a writer for ever.
TEST(Open, AFifoIsDeclinedWithoutWaiting) {
  TTempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe.vhdx").c_str(), 0600), 0);
  ExpectError<EDeclined>([&] { OpenImage(dir / "pipe.vhdx", cfAuto); },
                         dir / "pipe.vhdx" + " is not a file (a FIFO); only image files are read", rkUnsupported);
}

// A loop device attached for as long as the object lives; Path() is empty where none can be had.
class TLoopDevice {
 public:
  explicit TLoopDevice(const std::string& image) {
    if (getuid() != 0 || !HaveTool("losetup")) return;
    const TCommandResult loop = Run("losetup -f --show " + Quote(image));
    if (loop.ExitCode == 0) path_ = loop.Output.substr(0, loop.Output.find('\n'));
  }
  ~TLoopDevice() {
    if (!path_.empty()) Run("losetup -d " + Quote(path_));
  }
  TLoopDevice(const TLoopDevice&) = delete;
  TLoopDevice& operator=(const TLoopDevice&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A UNIX socket bound at path, closed again: the socket's node stays in its folder.
void MakeSocketNode(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  const int bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(s);
  ASSERT_EQ(bound, 0);
}

// Whatever is not a plain file is declined by one rule, in the same words for each kind,
// whether it is named itself or through a link: a folder, a FIFO, a socket (which no open
// reaches), and a block device that holds a disk a trim could read (which, named through a
// link, was read and replaced as one).
TEST(Open, SourcesThatAreNoFilesAreDeclinedByKindAlsoThroughLinks) {
  TTempDir dir;
  ASSERT_EQ(mkdir((dir / "folder.img").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.img").c_str(), 0600), 0);
  MakeSocketNode(dir / "sock.img");
  const std::string disk = dir / "disk.img";
  RunOk("truncate -s 16M " + Quote(disk) + " && mke2fs -q -F -t ext4 " + Quote(disk));
  TLoopDevice loop(disk);
  struct TKindCase {
    std::string Path, Kind;
  };
  std::vector<TKindCase> cases = {
      {dir / "folder.img", "a directory"}, {dir / "fifo.img", "a FIFO"}, {dir / "sock.img", "a socket"}};
  if (!loop.Path().empty()) cases.push_back({loop.Path(), "a block device"});
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string link = dir / ("link" + std::to_string(i) + ".img");
    ASSERT_EQ(symlink(cases[i].Path.c_str(), link.c_str()), 0);
    for (const std::string& source : {cases[i].Path, link}) {
      SCOPED_TRACE(source);
      const std::string words = source + " is not a file (" + cases[i].Kind + "); only image files are read";
      ExpectError<EDeclined>([&] { OpenImage(source, cfAuto); }, words, rkUnsupported);
      ExpectError<EDeclined>([&] { AnalyseFile(source, cfAuto); }, words, rkUnsupported);
    }
  }
  if (loop.Path().empty()) GTEST_SKIP() << "no loop device here (it takes root and losetup): no block device checked";
}
