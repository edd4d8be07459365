// What a replace and its recovery must never do, whatever happens around them: lose a write a
// program made to the image while it was being swapped, delete a user's files on the word of a
// mark that outlived its swap or was copied with a file, or fail on a folder reached through a
// symbolic link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Recover.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Report.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"
#include "tests/app/AppFakes.h"
#include "tests/app/KillHarness.h"

using namespace apptest;
using namespace pnxtest;

namespace {

constexpr int64_t kSwapDiskSize = 4 * 1048576;
const std::vector<int64_t> kSwapUsed = {10, 11, 12, 40, 300, 301, 700, 701, 900};
const std::vector<int64_t> kSwapStale = {600, 601, 602, 800, 950};

struct TSwapHookReset {
  ~TSwapHookReset() { SetSwapHook(nullptr); }
};

std::vector<std::string> SwapListing(const std::string& dir) {
  int error = 0;
  return ListFolderNames(dir, error);
}

// A raw disk, or a pair of files whose second one holds the data, in a folder of its own.
struct TDisk {
  TToyReaders readers;
  TTempDir dir;
  TTempDir ref;
  std::string path;
  std::string dataFile;  // the file that holds the disk's bytes
  explicit TDisk(bool pair, const std::string& folder = std::string()) {
    RegisterPairFormat();
    WriteToyImage(ref / "content.img", kSwapDiskSize, kSwapUsed, kSwapStale, 7);
    const std::string base = folder.empty() ? dir.Path() : folder;
    if (pair) {
      path = base + "/disk.pair";
      dataFile = base + "/disk.pair.piece";
      WritePairDisk(path, "disk.pair.piece", ref / "content.img");
    } else {
      path = dataFile = base + "/disk.img";
      WriteFileBytes(path, ReadFileBytes(ref / "content.img"));
    }
  }
};

bool MarksWork(const std::string& folder) {
  const std::string probe = folder + "/probe";
  WriteFileBytes(probe, {1});
  const bool ok = OsSetMark(probe, "x") == 0;
  DeletePlainFile(probe);
  return ok;
}

}  // namespace

// A program that opens the image without a lock writes to it while the copy is swapped in
// (before each step up to the last rename; one that held it open for writing from the start
// would have refused the trim): the write is found before the original is deleted, the image
// goes back to its name with what was written, and nothing of the copy is left.
TEST(SwapSafety, AWriteDuringTheSwapPutsTheImageBack) {
  TSwapHookReset reset;
  // single: move aside, move in; pair: make the folder, move both pieces aside, mark, move both in
  for (bool pair : {false, true}) {
    for (int writeAt = 0; writeAt < (pair ? 6 : 2); ++writeAt) {
      SCOPED_TRACE(::testing::Message() << (pair ? "pair" : "single") << ", write before step " << writeAt);
      TDisk d(pair);
      // Opened for reading now, for writing (the same file, whatever its name is by then) at the
      // write.
      const int ro = open(d.dataFile.c_str(), O_RDONLY);
      ASSERT_GE(ro, 0);
      int fd = -1;
      const std::vector<uint8_t> late(kToyCluster, 0xA5);
      const int64_t at = kSwapUsed[3] * kToyCluster;
      int step = 0;
      SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
        if (step++ == writeAt) {
          fd = open(("/proc/self/fd/" + std::to_string(ro)).c_str(), O_WRONLY);
          EXPECT_GE(fd, 0);
          EXPECT_EQ(pwrite(fd, late.data(), late.size(), at), kToyCluster);
        }
        return true;
      });
      try {
        TrimInPlace(d.path, DefaultTrimOptions(), nullptr);
        ADD_FAILURE() << "the replace went through";
      } catch (const EDeclined& e) {
        EXPECT_EQ(e.Kind(), rkInUse);
        // A write before a file moves aside is seen right before its rename: it never moved (a pair's
        // piece moves aside at step 2, after the folder and the descriptor).
        const bool beforeMove = pair ? writeAt <= 2 : writeAt == 0;
        const char* outcome = beforeMove ? "the image was left as it is and the copy deleted"
                                         : "it was put back as it is now and the copy deleted";
        EXPECT_NE(std::string(e.what()).find(std::string(" was written to while it was being replaced; ") + outcome),
                  std::string::npos)
            << e.what();
      }
      SetSwapHook(nullptr);
      if (fd >= 0) close(fd);
      close(ro);
      const std::vector<uint8_t> now = DiskBytesOf(d.path);
      EXPECT_EQ(0, std::memcmp(now.data() + at, late.data(), late.size())) << "the late write is lost";
      EXPECT_EQ(FindLeftover(d.path), loNone);
      EXPECT_EQ(SwapListing(d.dir.Path()).size(), pair ? 2u : 1u);
    }
  }
}

// Once the last check found the old pieces unchanged, they are deleted at once: no folder sync
// (the long wait of a swap) comes between that check and a deletion, so a program writing
// without a lock into a piece still there at such a moment never loses its write.
TEST(SwapSafety, NoSyncComesBetweenTheLastCheckAndADeletion) {
  struct TSyncReset {
    ~TSyncReset() { SetSyncHook(nullptr); }
  } reset;
  TDisk d(true);
  const std::string oldPiece = d.path + ".palinx-old/" + FileNameOfPath(d.dataFile);
  const int fd = open(d.dataFile.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> late(kToyCluster, 0x5A);
  const int64_t at = kSwapUsed[3] * kToyCluster;
  bool wrote = false;
  // Every new piece is in place (the disk's name is back) while an old piece waits aside.
  SetSyncHook([&](const std::string& path) {
    if (!wrote && FolderOfPath(path) == d.path + ".palinx-old" && PathExists(d.path) && PathExists(oldPiece)) {
      wrote = pwrite(fd, late.data(), late.size(), at) == kToyCluster;
    }
    return 0;
  });
  try {
    TrimInPlace(d.path, DefaultTrimOptions(), nullptr);
  } catch (const EDeclined& e) {
    EXPECT_EQ(e.Kind(), rkInUse) << e.what();
  }
  SetSyncHook(nullptr);
  close(fd);
  EXPECT_EQ(RecoverInterruptedTrim(d.path), rcNothingLeft);
  if (wrote) {
    const std::vector<uint8_t> now = DiskBytesOf(d.path);
    EXPECT_EQ(0, std::memcmp(now.data() + at, late.data(), late.size())) << "a write after the last check is lost";
  }
}

// The folders of a split disk's swap removed, but their removal not made durable (the folder
// sync fails): nothing is left to remove by hand, so no warning says there is; the one warning
// says what may come back after a power cut.
TEST(SwapSafety, AFolderRemovedButNotSyncedIsNotCalledLeftBehind) {
  struct TSyncReset {
    ~TSyncReset() { SetSyncHook(nullptr); }
  } reset;
  TDisk d(true);
  const std::string old = d.path + ".palinx-old";
  const std::string tmp = d.path + ".palinx-tmp";
  int failed = 0;
  SetSyncHook([&](const std::string& path) {
    const bool gone = (path == old || path == tmp) && !PathExists(path);
    failed += gone;
    return gone ? EIO : 0;
  });
  auto report = TrimInPlace(d.path, DefaultTrimOptions(), nullptr);
  SetSyncHook(nullptr);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(report->LeftBehind, "");
  EXPECT_EQ(TrimWarnings(*report),
            std::vector<std::string>{
                "Warning: the trimmed disk is in place as " + d.path + " and " + old +
                " is deleted, but the deletion could not be flushed to the disk: " + OsErrorText(EIO) + "; should " +
                old + " come back after a power cut, \"palinx recover\" on " + d.path + " removes it"});
  EXPECT_EQ(FindLeftover(d.path), loNone);
}

// Marks that outlived their swap, or came along with a copy of a file, prove nothing: recovery
// keeps every file it cannot tie to the disk, and a stale mark goes once nothing is left over.
TEST(SwapSafety, StaleAndCopiedMarksDeleteNothing) {
  TDisk probe(false);
  if (!MarksWork(probe.dir.Path())) GTEST_SKIP() << "no extended attributes here";
  TTempDir elsewhere;
  WriteToyImage(elsewhere / "mine.img", kSwapDiskSize, {3, 4, 5}, {}, 99);
  const std::vector<uint8_t> mine = ReadFileBytes(elsewhere / "mine.img");

  {
    SCOPED_TRACE("a copy killed before its mark was removed, then a folder of the user's under the old name");
    TDisk d(true);
    const std::string out = d.dir / "out.pair";
    TrimToFile(d.path, out, DefaultTrimOptions(), std::string(), nullptr);
    TFileStamp source;
    ASSERT_TRUE(StampOfPath(d.path, source));
    ASSERT_TRUE(MarkVerified(out, source, kSwapDiskSize, {}));
    ASSERT_EQ(MakeFolder(out + ".palinx-old"), 0);
    WriteFileBytes(out + ".palinx-old/out.pair.piece", mine);
    WriteFileBytes(out + ".palinx-old/notes.txt", {'h', 'i'});
    EXPECT_THROW(RecoverInterruptedTrim(out), EIOError);
    EXPECT_EQ(ReadFileBytes(out + ".palinx-old/out.pair.piece"), mine);
    EXPECT_EQ(PathKind(out + ".palinx-old/notes.txt"), pkFile);
    ASSERT_EQ(RenameNoReplace(out + ".palinx-old", d.dir / "kept"), 0);
    EXPECT_EQ(RecoverInterruptedTrim(out), rcNothingLeft);
    std::string text;
    EXPECT_FALSE(OsGetMark(out, text)) << "the stale mark stays: " << text;
  }
  // Killed once the copy was in place and before the original was deleted; then the disk at the
  // name is changed in place (its mark kept), or is another file carrying the copy's mark.
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant == 0 ? "written over in place" : "another file with the mark copied");
    TDisk d(false);
    ASSERT_TRUE(
        RunAndKill([&](TProgressSink* sink) { TrimInPlace(d.path, DefaultTrimOptions(), sink); }, TKillPoint{2, -1}));
    const std::string old = d.path + ".palinx-old";
    const std::vector<uint8_t> original = ReadFileBytes(old);
    std::string mark;
    ASSERT_TRUE(OsGetMark(d.path, mark));
    if (variant == 0) {
      const int fd = open(d.path.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(fd, mine.data(), mine.size(), 0), static_cast<ssize_t>(mine.size()));
      close(fd);
    } else {
      DeletePlainFile(d.path);
      WriteFileBytes(d.path, mine);
      ASSERT_EQ(OsSetMark(d.path, mark), 0);
    }
    EXPECT_THROW(RecoverInterruptedTrim(d.path), EIOError);
    ASSERT_EQ(PathKind(old), pkFile) << "the original was deleted";
    EXPECT_EQ(ReadFileBytes(old), original);
  }
}

// A replace killed once its copy took the image's name, and the copy then written to (a VM
// started on the disk, a program that opened the name during a stop): recovery tells that copy
// from a stranger's file, says that the disk at the name holds the writes made since and the
// set-aside file the image as it was before, and keeps both; so when the set-aside file was
// written to as well.
TEST(SwapSafety, RecoveryKeepsACopyWrittenSinceAndSaysWhichHoldsWhat) {
  TDisk probe(false);
  if (!MarksWork(probe.dir.Path())) GTEST_SKIP() << "no extended attributes here";
  const std::vector<uint8_t> vmWrite(kToyCluster, 0x5A);
  for (const bool oldWritten : {false, true}) {
    SCOPED_TRACE(oldWritten ? "the set-aside image written too" : "only the copy written");
    TDisk d(false);
    ASSERT_TRUE(
        RunAndKill([&](TProgressSink* sink) { TrimInPlace(d.path, DefaultTrimOptions(), sink); }, TKillPoint{2, -1}));
    const std::string old = d.path + ".palinx-old";
    ASSERT_EQ(PathKind(old), pkFile);
    const int fd = open(d.path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, vmWrite.data(), vmWrite.size(), kSwapUsed[0] * kToyCluster),
              static_cast<ssize_t>(vmWrite.size()));
    close(fd);
    if (oldWritten) {
      const int fo = open(old.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(fo, vmWrite.data(), 1, kSwapUsed[1] * kToyCluster), 1);
      close(fo);
    }
    const std::vector<uint8_t> copyNow = ReadFileBytes(d.path);
    const std::vector<uint8_t> oldNow = ReadFileBytes(old);
    ExpectError<EIOError>(
        [&] { RecoverInterruptedTrim(d.path); },
        d.path + " is the trimmed copy that " + old +
            " was set aside for, and was written to since the trim: it holds the writes made since, and " + old +
            " holds the image as it was before the trim" + (oldWritten ? ", written to since as well" : "") +
            ". Both were kept and nothing was changed: once sure " + d.path + " is your disk, remove " + old +
            " yourself",
        rkInTheWay);
    EXPECT_EQ(ReadFileBytes(d.path), copyNow);
    EXPECT_EQ(ReadFileBytes(old), oldNow);
    // A trim in place refuses in the same words: it does not send the user to a recovery that refuses.
    try {
      TrimInPlace(d.path, DefaultTrimOptions(), nullptr);
      ADD_FAILURE() << "the trim went on beside a set-aside image";
    } catch (const EPnxError& e) {
      EXPECT_NE(std::string(e.what()).find("was written to since the trim"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(old), oldNow);
  }
}

// A replace killed at any step, its folder then copied with cp -a (new files carrying the marks
// of the old ones): recovery of the copy never calls the trimmed disk or the original a stranger.
// It puts the disk in order, or says that the copy cannot be verified; a disk in pieces with
// every original piece aside gets its original back.
TEST(SwapSafety, CopiedLeftoversAreNeverCalledStrangers) {
  TDisk probe(false);
  if (!MarksWork(probe.dir.Path())) GTEST_SKIP() << "no extended attributes here";
  for (bool pair : {false, true}) {
    for (int k = -1; k < (pair ? 11 : 3); ++k) {
      SCOPED_TRACE(::testing::Message() << (pair ? "pair" : "single") << ", kill point " << k);
      TDisk d(pair);
      TKillPoint point;
      if (k < 0)
        point.Phase = ppVerifying;
      else
        point.Step = k;
      ASSERT_TRUE(RunAndKill([&](TProgressSink* sink) { TrimInPlace(d.path, DefaultTrimOptions(), sink); }, point));
      const std::string everyOldAside = d.path + ".palinx-tmp/palinx-commit";
      const bool originalBack = pair && PathExists(everyOldAside) && !PathExists(d.path);
      TTempDir copied;
      RunOk("cp -a " + Quote(d.dir.Path()) + " " + Quote(copied / "vm"));
      const std::string path = copied / ("vm/" + FileNameOfPath(d.path));
      std::string refusal;
      int32_t result = -1;
      try {
        result = RecoverInterruptedTrim(path);
      } catch (const EPnxError& e) {
        refusal = e.what();
      }
      for (const char* falsehood : {"is no copy that a trim made", "is not the trimmed copy", "is no file that the"})
        EXPECT_EQ(refusal.find(falsehood), std::string::npos) << refusal;
      if (originalBack) {
        EXPECT_EQ(result, rcOriginalBack) << refusal;
      }
      if (!refusal.empty()) {
        EXPECT_NE(refusal.find("so it cannot be told whether"), std::string::npos) << refusal;
        continue;
      }
      EXPECT_EQ(FindLeftover(path), loNone);
      const std::vector<uint8_t> now = DiskBytesOf(path);
      const std::vector<uint8_t> ref = ReadFileBytes(d.ref / "content.img");
      ASSERT_EQ(now.size(), ref.size());
      for (int64_t c : kSwapUsed) {
        EXPECT_EQ(0, std::memcmp(now.data() + c * kToyCluster, ref.data() + c * kToyCluster, kToyCluster))
            << "cluster " << c;
      }
    }
  }
}

// A folder reached through a symbolic link is an ordinary folder: copies, replaces and recovery
// work there as anywhere else.
TEST(SwapSafety, AFolderReachedThroughALinkWorks) {
  for (bool pair : {false, true}) {
    SCOPED_TRACE(pair ? "pair" : "single");
    TTempDir base;
    ASSERT_EQ(MakeFolder(base / "real"), 0);
    ASSERT_EQ(symlink((base / "real").c_str(), (base / "link").c_str()), 0);
    TDisk d(pair, base / "link");
    TTrimOptions options = DefaultTrimOptions();
    auto copy = TrimToFile(d.path, base / (pair ? "link/copy.pair" : "link/copy.img"), options, std::string(), nullptr);
    EXPECT_TRUE(copy->Verified);
    auto report = TrimInPlace(d.path, DefaultTrimOptions(), nullptr);
    EXPECT_TRUE(report->InPlace);
    EXPECT_EQ(FindLeftover(d.path), loNone);
    ASSERT_TRUE(RunAndKill([&](TProgressSink* sink) { TrimInPlace(copy->Output, DefaultTrimOptions(), sink); },
                           TKillPoint{-1, ppVerifying}));
    EXPECT_EQ(RecoverInterruptedTrim(copy->Output), rcWasInPlace);
    EXPECT_EQ(FindLeftover(copy->Output), loNone);
  }
}

// What a rename by link and unlink, a kill before the first mark, or a killed copy of several
// files leave is put in order by one recovery, and a copy can be made again at once.
TEST(SwapSafety, HalfRenamesEmptyTemporariesAndKilledCopiesAreRecovered) {
  {
    SCOPED_TRACE("one file under two names after a link without its unlink");
    TDisk d(false);
    const std::vector<uint8_t> before = ReadFileBytes(d.path);
    ASSERT_EQ(link(d.path.c_str(), (d.path + ".palinx-old").c_str()), 0);
    EXPECT_EQ(RecoverInterruptedTrim(d.path), rcWasInPlace);
    EXPECT_EQ(ReadFileBytes(d.path), before);
    EXPECT_EQ(SwapListing(d.dir.Path()), std::vector<std::string>{"disk.img"});
  }
  {
    SCOPED_TRACE("an empty temporary made before its first mark");
    TDisk d(false);
    WriteFileBytes(d.path + ".palinx-tmp", {});
    EXPECT_EQ(RecoverInterruptedTrim(d.path), rcWasInPlace);
    EXPECT_EQ(SwapListing(d.dir.Path()), std::vector<std::string>{"disk.img"});
  }
  // A copy of several files: make the old folder, write the marker, move the piece, move the
  // first file; killed before each move.
  for (int kill : {2, 3}) {
    SCOPED_TRACE(::testing::Message() << "a copy of several files killed before step " << kill);
    TDisk d(true);
    const std::string out = d.dir / "out.pair";
    const auto copy = [&](TProgressSink* sink) { TrimToFile(d.path, out, DefaultTrimOptions(), std::string(), sink); };
    ASSERT_TRUE(RunAndKill(copy, TKillPoint{kill, -1}));
    // Before any piece is in place, the copy is simply made again (and killed at the same point).
    if (kill == 2) {
      ASSERT_TRUE(RunAndKill(copy, TKillPoint{kill, -1}));
    }
    // Once a piece is in place, it is finished by recovery, never started over.
    if (kill == 3) {
      ExpectError<EIOError>([&] { copy(nullptr); },
                            out +
                                ".piece is part of a trimmed copy that was cut while it was being put in place; "
                                "nothing was changed: run \"palinx recover\" on " +
                                out + " to finish it",
                            rkInTheWay);
      EXPECT_EQ(PathKind(out + ".palinx-tmp/out.pair"), pkFile);
    }
    // The job runner (the console's batch) tells what is at the name, and counts no image there.
    {
      TJobRunner runner;
      runner.Start();
      TImageItem* item = runner.AddImage(out, cfAuto);
      for (int i = 0; i < 2000 && runner.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      TRunnerLock lock(runner);
      EXPECT_EQ(item->AnalysisState, asDeclined);
      EXPECT_EQ(item->AnalysisReason, out +
                                          " is an unfinished trimmed copy, cut while its files were being put in "
                                          "place; \"palinx recover\" on " +
                                          out + " completes it");
      const TRunnerTotals totals = runner.GetTotals(kDiscardNone, nullptr);
      EXPECT_EQ(totals.Count, 0);
      EXPECT_EQ(totals.UnfinishedCopies, 1);
    }
    // A copy replaced nothing: recovery completes it, and says so.
    EXPECT_EQ(RecoverInterruptedTrim(out), rcCopyCompleted);
    EXPECT_EQ(DiskBytesOf(out), DiskBytesOf(d.path));
    EXPECT_EQ(FindLeftover(out), loNone);
  }
}
