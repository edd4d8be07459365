// Replacing an image in place and putting an interrupted replace back in order: every step of
// both swap sequences (one file, several files) is interrupted by an injected failure and by
// SIGKILL, and recovery must leave the disk in place with nothing lost and nothing left over.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "engine/app/App.Recover.h"
#include "engine/app/App.Replace.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"
#include "tests/app/KillHarness.h"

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
    const auto expected = pair_ ? std::vector<std::string>{"disk.pair", "disk.pair.piece"}
                                : std::vector<std::string>{"disk.img"};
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
  ~THookReset() { SetSwapHook(nullptr); }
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

TEST(Replace, KilledAtEveryStepIsPutBackInOrder) {
  for (bool pair : {false, true}) {
    const int steps = pair ? kPairSteps : kSingleSteps;
    const int32_t* results = pair ? kPairResults : kSingleResults;
    for (int k = -2; k <= steps; ++k) {
      SCOPED_TRACE(::testing::Message() << (pair ? "pair" : "single") << ", kill point " << k);
      TReplaceCase c(pair);
      TKillPoint point;
      if (k < 0) point.Phase = k == -2 ? ppWriting : ppVerifying;
      else point.Step = k;
      const bool killed = RunAndKill([&](TProgressSink* sink) { TrimInPlace(c.Path(), DefaultTrimOptions(), sink); }, point);
      EXPECT_EQ(killed, k < steps);
      const int32_t expected = k < 0 ? rcWasInPlace : k < steps ? results[k] : rcNothingLeft;
      EXPECT_EQ(RecoverInterruptedTrim(c.Path()), expected);
      c.ExpectInOrder();
    }
  }
}

TEST(Replace, FailedStepIsRolledBackOrRecovered) {
  THookReset reset;
  for (bool pair : {false, true}) {
    const int steps = pair ? kPairSteps : kSingleSteps;
    for (bool rollbackFails : {false, true}) {
      for (int k = 0; k < steps; ++k) {
        SCOPED_TRACE(::testing::Message() << (pair ? "pair" : "single") << (rollbackFails ? ", no rollback" : "")
                                          << ", failing step " << k);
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

  WriteFileBytes(p + ".palinx-tmp", {1, 2, 3});
  ExpectError<EIOError>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                        p + ".palinx-tmp or " + p + ".palinx-old is left over from an interrupted trim; put the disk back in order first",
                        rkInTheWay);
  DeletePlainFile(p + ".palinx-tmp");

  SetReadOnly(p);
  ExpectError<EDeclined>([&] { TrimInPlace(p, DefaultTrimOptions(), nullptr); },
                         p + " is read-only; clear that to trim the image in place, or save a trimmed copy", rkCannotSave);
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
                           p + " is in use by another program; the image was left as it is and the copy deleted", rkInUse);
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
                           p + " changed while it was being copied; the image was left as it is and the copy deleted", rkInUse);
    PatchFile(p, 5 * 4096, {0});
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

TEST(Recover, WhatIsLeftDecides) {
  TReplaceCase c(false);
  const std::string p = c.Path();
  EXPECT_EQ(RecoverInterruptedTrim(p), rcNothingLeft);

  // A disk in place that does not open keeps what it replaced.
  WriteFileBytes(p + ".palinx-old", ReadFileBytes(p));
  const std::vector<uint8_t> good = ReadFileBytes(p);
  WriteFileBytes(p, {1, 2, 3});
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        p + " is in place but cannot be opened (" + p + " is 3 bytes, not a whole number of 512-byte sectors); " +
                            p + ".palinx-old, holding the files it replaced, was left alone",
                        rkIo);
  EXPECT_EQ(FindLeftover(p), loOld);
  DeletePlainFile(p);
  EXPECT_EQ(RecoverInterruptedTrim(p), rcOriginalBack);
  c.ExpectInOrder();

  // No disk at all: a lone copy is never deleted, and the message says where it is.
  const std::string moved = c.Dir() + "/elsewhere";
  ASSERT_EQ(RenameNoReplace(p, p + ".palinx-tmp"), 0);
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        "No disk is at " + p + ", and what an interrupted trim left is no disk in place; nothing was deleted: " +
                            p + ".palinx-tmp is there",
                        rkIo);
  ASSERT_EQ(RenameNoReplace(p + ".palinx-tmp", p), 0);

  // Only an empty set-aside folder and no disk: nothing was the disk.
  ASSERT_EQ(RenameNoReplace(p, moved), 0);
  ASSERT_EQ(MakeFolder(p + ".palinx-old"), 0);
  EXPECT_EQ(RecoverInterruptedTrim(p), rcNoDisk);
  EXPECT_FALSE(PathExists(p + ".palinx-old"));
  ASSERT_EQ(RenameNoReplace(moved, p), 0);

  // A folder put into the set-aside folder by hand stops recovery before anything changes.
  ASSERT_EQ(MakeFolder(p + ".palinx-old"), 0);
  ASSERT_EQ(MakeFolder(p + ".palinx-old/mine"), 0);
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        p + ".palinx-old holds a folder, mine, which no trim put there; nothing was changed", rkInTheWay);
  RemoveFolder(p + ".palinx-old/mine");
  RemoveFolder(p + ".palinx-old");
  c.ExpectInOrder();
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
  ExpectError<EIOError>([&] { RecoverInterruptedTrim(p); },
                        p + ".piece is in the way of the file of that name in " + p + ".palinx-old; nothing was changed",
                        rkInTheWay);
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
