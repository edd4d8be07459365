// The job runner's queue and item rules, on a runner whose worker is not started (so the queue
// stays as the test builds it), and end to end with the worker on small images.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Leases.h"
#include "engine/app/App.TrimDriver.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vmdk.h"
#include "engine/volume/Volume.Walk.h"
#include "tests/app/AppFakes.h"
#include "tests/support/FuseMount.h"
#include "tests/support/SmallVolume.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsDir.h"

namespace {

class JobsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  // Pretends the analysis succeeded, as the worker would publish it.
  static void MarkReady(TImageItem* item) {
    item->AnalysisState = asReady;
    item->Busy = false;
  }
  static void WaitIdle(TJobRunner& runner) {
    for (int i = 0; i < 2000 && runner.IsBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(runner.IsBusy());
  }
  // The walks of an analysis of image and a trim of it to output after betweenJobs: the
  // analysis's, the trim's own unless it reuses that, and the verification's walks of the image
  // and of the copy.
  static int64_t WalksOfAnalyseThenTrim(const std::string& image, const std::string& output,
                                        const std::function<void()>& betweenJobs) {
    TJobRunner runner;
    runner.Start();
    const int64_t before = DiskWalkCount();
    TImageItem* item = runner.AddImage(image, cfAuto);
    WaitIdle(runner);
    betweenJobs();
    EXPECT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), false, output, false));
    WaitIdle(runner);
    TRunnerLock lock(runner);
    EXPECT_EQ(item->TrimState, tsSaved) << item->TrimReason;
    return DiskWalkCount() - before;
  }
  pnxtest::TTempDir dir_;
};

TEST_F(JobsTest, SameImageTwiceIsOneItem) {
  TJobRunner runner;
  TImageItem* a = runner.AddImage(dir_ / "x.img", cfAuto);
  TImageItem* b = runner.AddImage(dir_.Path() + "/./sub/../x.img", cfAuto);
  EXPECT_EQ(a, b);
  EXPECT_EQ(runner.Items().size(), 1u);
  EXPECT_TRUE(a->Busy);
  // A different spelling in letter case is another file on Linux.
  EXPECT_NE(runner.AddImage(dir_ / "X.img", cfAuto), a);
}

// One file under a symbolic link and under its own name is one item, under its own name
// whichever was added first (a link cannot be replaced in place), analysed again under it, and
// then trimmed in place.
TEST_F(JobsTest, AnImageListedUnderALinkTakesItsOwnName) {
  apptest::TToyReaders toy;
  const std::string real = dir_ / "real.img";
  const std::string link = dir_ / "link.img";
  apptest::WriteToyImage(real, 64 * apptest::kToyCluster, {4, 5}, {9, 10, 11});
  ASSERT_EQ(symlink("real.img", link.c_str()), 0);
  for (bool idle : {true, false}) {
    SCOPED_TRACE(idle ? "added once the link's analysis ended" : "added while it ran");
    TJobRunner runner;
    runner.Start();
    TImageItem* item = runner.AddImage(link, cfAuto);
    if (idle) WaitIdle(runner);
    EXPECT_EQ(runner.AddImage(real, cfAuto), item);
    WaitIdle(runner);
    EXPECT_EQ(runner.AddImage(link, cfAuto), item);
    WaitIdle(runner);
    {
      TRunnerLock lock(runner);
      EXPECT_EQ(runner.Items().size(), 1u);
      EXPECT_EQ(item->Path, real);
      EXPECT_EQ(item->AnalysisState, asReady) << item->AnalysisReason;
      EXPECT_TRUE(item->ReplaceRefusal.empty());
    }
    if (!idle) continue;
    ASSERT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), true, std::string(), false));
    WaitIdle(runner);
    TRunnerLock lock(runner);
    EXPECT_TRUE(item->IsSavedInPlace()) << item->TrimReason;
  }
}

// What a trim in place did is told while the image is as the trim left it, an analysis of the
// unchanged image included; once another program puts the untrimmed image back, the item tells
// what the image is now.
TEST_F(JobsTest, ATrimsOutcomeLastsWhileTheImageIsAsTheTrimLeftIt) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  // Stale bytes in whole trim blocks of free clusters, which the trim frees.
  std::vector<int64_t> stale;
  for (int64_t c = 600; c < 900; ++c) stale.push_back(c);
  apptest::WriteToyImage(image, 1024 * apptest::kToyCluster, {4, 5}, stale);
  const std::vector<uint8_t> untrimmed = pnxtest::ReadFileBytes(image);
  TJobRunner runner;
  runner.Start();
  TImageItem* item = runner.AddImage(image, cfAuto);
  WaitIdle(runner);
  ASSERT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), true, "", false));
  WaitIdle(runner);
  {
    TRunnerLock lock(runner);
    ASSERT_TRUE(item->IsSavedInPlace()) << item->TrimReason;
  }
  ASSERT_NE(pnxtest::ReadFileBytes(image), untrimmed);
  // Analysed again as it is: still the trimmed image.
  ASSERT_TRUE(runner.QueueRecovery(item));
  WaitIdle(runner);
  {
    TRunnerLock lock(runner);
    EXPECT_EQ(item->AnalysisState, asReady) << item->AnalysisReason;
    EXPECT_TRUE(item->IsSavedInPlace());
  }
  pnxtest::WriteFileBytes(image, untrimmed);
  runner.AnalyseChanged(nullptr);
  WaitIdle(runner);
  TRunnerLock lock(runner);
  EXPECT_EQ(item->AnalysisState, asReady) << item->AnalysisReason;
  EXPECT_EQ(item->TrimState, tsNone);
  EXPECT_FALSE(item->IsSaved());
  EXPECT_GT(item->Savings(kDiscardNone), 0);
}

TEST_F(JobsTest, QueueTrimNeedsAReadyIdleItem) {
  TJobRunner runner;
  TImageItem* item = runner.AddImage(dir_ / "x.img", cfAuto);
  const TTrimOptions options = DefaultTrimOptions();
  EXPECT_FALSE(runner.QueueTrim(item, options, false, dir_ / "y.img", false));  // queued analysis
  for (TAnalysisState s : {asAnalysing, asDeclined, asFailed}) {
    item->AnalysisState = s;
    item->Busy = false;
    EXPECT_FALSE(runner.QueueTrim(item, options, false, dir_ / "y.img", false)) << s;
    EXPECT_EQ(item->TrimState, tsNone);
  }
  MarkReady(item);
  EXPECT_TRUE(runner.QueueTrim(item, options, false, dir_ / "y.img", false));
  EXPECT_EQ(item->TrimState, tsWaiting);
  EXPECT_FALSE(runner.QueueTrim(item, options, false, dir_ / "y.img", false));  // already has a job
  EXPECT_TRUE(runner.IsTrimPending());
}

TEST_F(JobsTest, StopKeepsQueuedAnalysesUnlessAll) {
  for (bool all : {false, true}) {
    TJobRunner runner;
    TImageItem* trimmed = runner.AddImage(dir_ / "t.img", cfAuto);
    runner.Stop(true);  // drop its analysis job
    MarkReady(trimmed);
    trimmed->TrimState = tsSaved;
    TImageItem* waiting = runner.AddImage(dir_ / "w.img", cfAuto);
    runner.AddFolder(dir_.Path());
    ASSERT_TRUE(runner.QueueTrim(trimmed, DefaultTrimOptions(), false, dir_ / "out.img", false));

    runner.Stop(all);
    EXPECT_FALSE(runner.IsTrimPending());
    EXPECT_EQ(runner.IsBusy(), !all) << "only the analysis may stay queued";
    EXPECT_EQ(waiting->Busy, !all);
    EXPECT_EQ(waiting->AnalysisState, asQueued);
    EXPECT_FALSE(trimmed->Busy);
    EXPECT_EQ(trimmed->TrimState, all ? tsStopped : tsSaved);
    EXPECT_EQ(waiting->Outcome(), ocFailed);
  }
}

TEST_F(JobsTest, OutcomeFollowsAnalysisFirst) {
  TImageItem item("/x.img", cfAuto);
  struct Case {
    TAnalysisState a;
    TTrimState t;
    TOutcome expected;
  } cases[] = {
      {asDeclined, tsNone, ocDeclined},  {asFailed, tsSaved, ocFailed},  {asQueued, tsNone, ocFailed},
      {asReady, tsDeclined, ocDeclined}, {asReady, tsStopped, ocFailed}, {asReady, tsFailed, ocFailed},
      {asReady, tsSaved, ocOk},          {asReady, tsNone, ocOk},
  };
  for (const auto& c : cases) {
    item.AnalysisState = c.a;
    item.TrimState = c.t;
    EXPECT_EQ(item.Outcome(), c.expected) << c.a << "/" << c.t;
  }
  item.AnalysisState = asReady;
  item.TrimState = tsFailed;
  item.TrimReason = "trim";
  item.AnalysisReason = "analysis";
  EXPECT_EQ(item.ReasonText(), "trim");
  item.AnalysisState = asFailed;
  EXPECT_EQ(item.ReasonText(), "analysis");
}

TEST_F(JobsTest, RemoveAndTotals) {
  TJobRunner runner;
  TImageItem* a = runner.AddImage(dir_ / "a.img", cfAuto);
  runner.AddImage(dir_ / "b.img", cfAuto);
  std::vector<TImageItem*> none;
  const TRunnerTotals empty = runner.GetTotals(kDiscardNone, &none);
  EXPECT_EQ(empty.Count, 0);
  EXPECT_EQ(runner.GetTotals(kDiscardNone, nullptr).Count, 2);
  EXPECT_TRUE(runner.RemoveItem(a));
  EXPECT_EQ(runner.Items().size(), 1u);
  std::vector<TImageItem*> list;
  runner.CollectTrimmable(nullptr, list);
  EXPECT_TRUE(list.empty());
  runner.RemoveAll();
  EXPECT_TRUE(runner.Items().empty());
  EXPECT_FALSE(runner.IsBusy());
}

TEST_F(JobsTest, WorkerAnalysesScansAndRecordsFailures) {
  // A folder with two small partitioned disks and a text file; plus a missing image.
  for (const char* name : {"disk10.img", "disk2.img"}) {
    const std::string p = dir_ / name;
    pnxtest::RunOk("truncate -s 4M " + p + " && echo 'start=2048, type=83' | sfdisk -q " + p);
  }
  pnxtest::RunOk("echo notes > " + (dir_ / "notes.txt"));
  TJobRunner runner;
  runner.Start();
  runner.AddFolder(dir_.Path());
  TImageItem* missing = runner.AddImage(dir_ / "missing.vhdx", cfAuto);
  WaitIdle(runner);
  TRunnerLock lock(runner);
  const auto items = runner.Items();
  ASSERT_EQ(items.size(), 3u);
  // The folder is scanned on the worker, so the missing image may be listed before or after the
  // folder's disks; the folder's own disks keep their natural order either way.
  std::vector<TImageItem*> found;
  for (TImageItem* i : items) {
    if (i != missing) found.push_back(i);
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->Path, dir_ / "disk2.img");
  EXPECT_EQ(found[1]->Path, dir_ / "disk10.img");
  EXPECT_EQ(missing->AnalysisState, asFailed);
  EXPECT_EQ(missing->AnalysisReasonKind, rkIo);
  EXPECT_EQ(found[0]->AnalysisState, asReady);
  EXPECT_EQ(found[0]->Revision, 1);
}

// A task on the looking thread that holds it until released: what is handed over after it waits.
class TLookingHeld {
 public:
  explicit TLookingHeld(TJobRunner& runner) {
    runner.RunLooking([state = state_] {
      state->RanOn = std::this_thread::get_id();
      state->Entered = true;
      while (!state->Release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (int i = 0; i < 2000 && !state_->Entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TLookingHeld() { state_->Release = true; }
  TLookingHeld(const TLookingHeld&) = delete;
  TLookingHeld& operator=(const TLookingHeld&) = delete;
  bool Entered() const { return state_->Entered; }
  std::thread::id RanOn() const { return state_->RanOn; }

 private:
  struct TState {
    std::atomic<bool> Entered{false}, Release{false};
    std::thread::id RanOn;
  };
  std::shared_ptr<TState> state_ = std::make_shared<TState>();
};

void WaitNoAddsPending(TJobRunner& runner) {
  for (int i = 0; i < 2000 && runner.AddsPending() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(runner.AddsPending(), 0);
}

void MakeSmallDisk(const std::string& path) {
  pnxtest::RunOk("truncate -s 4M " + pnxtest::Quote(path) + " && echo 'start=2048, type=83' | sfdisk -q " +
                 pnxtest::Quote(path));
}

// What a reason tells beyond its kind is set where the engine raises it and reaches the item with
// the kind, so that a front end words it without reading the sentence: a declined or failed
// analysis, and a trim that ran out of room on a volume that claimed to have it.
TEST_F(JobsTest, TheFactsOfAReasonAreSetWhereItIsRaisedAndReachTheItem) {
  const bool qemu = pnxtest::HaveTool("qemu-img");
  if (qemu) {
    MakeSmallDisk(dir_ / "raw.img");
    pnxtest::RunOk("qemu-img convert -c -f raw -O qcow2 " + dir_ / "raw.img" + " " + dir_ / "packed.qcow2");
    pnxtest::RunOk("qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse " + dir_ / "raw.img" + " " +
                   dir_ / "split.vmdk");
  }
  pnxtest::RunOk("mkdir " + dir_ / "folder.img");
  struct TCase {
    std::string Name;
    bool NeedsQemu;
    TAnalysisState State;
    TReasonKind Kind;
    TReasonFacts Facts;
  };
  const TCase cases[] = {
      {"packed.qcow2", true, asDeclined, rkUnsupported, {rdCompressedQcow2}},
      {"split-s001.vmdk", true, asDeclined, rkNotImage, {rdSplitPiece, 0, dir_ / "split.vmdk"}},
      {"folder.img", false, asDeclined, rkUnsupported, {rdNotAFile}},
      {"missing.img", false, asFailed, rkIo, {rdNotFound}},
      {"gone/disk.img", false, asFailed, rkIo, {rdNotFound}},
  };
  TJobRunner runner;
  runner.Start();
  std::vector<TImageItem*> items;
  for (const TCase& c : cases) items.push_back(c.NeedsQemu && !qemu ? nullptr : runner.AddImage(dir_ / c.Name, cfAuto));
  WaitIdle(runner);
  {
    TRunnerLock lock(runner);
    for (size_t i = 0; i < std::size(cases); ++i) {
      if (!items[i]) continue;
      SCOPED_TRACE(cases[i].Name);
      const TImageItem& item = *items[i];
      EXPECT_EQ(item.AnalysisState, cases[i].State) << item.AnalysisReason;
      EXPECT_EQ(item.AnalysisReasonKind, cases[i].Kind) << item.AnalysisReason;
      EXPECT_EQ(item.AnalysisReasonFacts, cases[i].Facts) << item.AnalysisReason;
      EXPECT_EQ(item.ReasonFacts(), cases[i].Facts);
    }
  }
  // A write that finds the volume full, under the temporary name the copy is written as.
  pnxtest::TSmallVolume small(dir_ / "small", 1);
  if (!small.Ok()) GTEST_SKIP() << "cannot mount a tmpfs here" << (qemu ? "" : "; qemu-img is not installed");
  // Random bytes in a partition that holds no file system: the copy keeps all of them.
  MakeSmallDisk(dir_ / "full.img");
  pnxtest::RunOk("head -c 3M /dev/urandom | dd of=" + dir_ / "full.img" + " bs=512 seek=2048 conv=notrunc status=none");
  SetVolumeSpaceQuery([](const std::string&, TVolumeSpace& s) {
    s.VolumePath = "/";
    s.Serial = 1;
    s.FreeBytes = int64_t{1} << 40;
    s.Sparse = 1;
    return true;
  });
  struct TReset {
    ~TReset() { SetVolumeSpaceQuery(nullptr); }
  } reset;
  TImageItem* full = runner.AddImage(dir_ / "full.img", cfAuto);
  WaitIdle(runner);
  ASSERT_TRUE(runner.QueueTrim(full, DefaultTrimOptions(), false, dir_ / "small/full.img", false));
  WaitIdle(runner);
  // The same in place: the copy written beside the image finds its volume full.
  pnxtest::TSmallVolume tight(dir_ / "tight", 5);
  ASSERT_TRUE(tight.Ok());
  const std::string inPlace = dir_ / "tight/full.img";
  pnxtest::RunOk("cp --sparse=always " + pnxtest::Quote(dir_ / "full.img") + " " + pnxtest::Quote(inPlace));
  const std::vector<uint8_t> before = pnxtest::ReadFileBytes(inPlace);
  TImageItem* replaced = runner.AddImage(inPlace, cfAuto);
  WaitIdle(runner);
  ASSERT_TRUE(runner.QueueTrim(replaced, DefaultTrimOptions(), true, "", false));
  WaitIdle(runner);
  TRunnerLock lock(runner);
  for (const TImageItem* item : {full, replaced}) {
    SCOPED_TRACE(item->Path);
    EXPECT_EQ(item->TrimState, tsFailed) << item->TrimReason;
    EXPECT_EQ(item->TrimReasonKind, rkIo) << item->TrimReason;
    EXPECT_EQ(item->TrimReasonFacts, TReasonFacts{rdDiskFull}) << item->TrimReason;
    EXPECT_EQ(item->ReasonFacts(), TReasonFacts{rdDiskFull});
    // The sentence names the output, not the temporary name the facts were raised under.
    EXPECT_EQ(item->TrimReason.find(".palinx-tmp"), std::string::npos) << item->TrimReason;
  }
  EXPECT_NE(replaced->TrimReason.find(inPlace + " is unchanged and the copy was deleted"), std::string::npos)
      << replaced->TrimReason;
  EXPECT_TRUE(pnxtest::ReadFileBytes(inPlace) == before) << "the image changed";
  EXPECT_FALSE(PathExists(inPlace + ".palinx-tmp"));
  if (!qemu) GTEST_SKIP() << "qemu-img is not installed: the QCOW2 and VMDK cases did not run";
}

// Paths a user names are added on the looking thread in the order given, a folder searched and
// anything else listed: while that thread is held, nothing is listed; an item removed while a task
// runs there stays readable until it ends.
TEST_F(JobsTest, NamedPathsAreAddedOnTheLookingThreadAndItsTaskOutlivesARemoval) {
  const std::string inner = dir_ / "sub/in.img";
  pnxtest::RunOk("mkdir " + dir_ / "sub");
  MakeSmallDisk(inner);
  TJobRunner runner;
  runner.Start();
  runner.StartLooking(60000);
  {
    TLookingHeld held(runner);
    ASSERT_TRUE(held.Entered());
    EXPECT_NE(held.RanOn(), std::this_thread::get_id());
    for (const char* name : {"b.img", "sub", "a.img"}) runner.AddPath(dir_ / name);
    // Added on the caller's thread they would be listed by now.
    EXPECT_EQ(runner.AddsPending(), 3);
    TRunnerLock lock(runner);
    EXPECT_TRUE(runner.Items().empty());
  }
  std::atomic<bool> entered{false}, release{false}, read{false};
  TImageItem* first = nullptr;
  std::string seen;
  runner.RunLooking([&] {
    {
      TRunnerLock lock(runner);
      first = runner.Items().at(0);
    }
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = first->Path;  // after its removal: a use after free unless the runner keeps it
    read = true;
  });
  for (int i = 0; i < 2000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(entered);
  EXPECT_EQ(runner.AddsPending(), 0);
  WaitIdle(runner);
  {
    TRunnerLock lock(runner);
    std::vector<std::string> paths;
    for (const TImageItem* item : runner.Items()) paths.push_back(item->Path);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], dir_ / "b.img");
    EXPECT_LT(std::find(paths.begin(), paths.end(), dir_ / "b.img"),
              std::find(paths.begin(), paths.end(), dir_ / "a.img"));
    EXPECT_NE(std::find(paths.begin(), paths.end(), inner), paths.end());
    EXPECT_TRUE(runner.RemoveItem(first));
  }
  release = true;
  for (int i = 0; i < 2000 && !read; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(read);
  EXPECT_EQ(seen, dir_ / "b.img");
}

// Remove All drops what was named and is not listed yet: paths handed to the looking thread and a
// folder whose search is queued.
TEST_F(JobsTest, RemoveAllDropsPendingAdds) {
  pnxtest::RunOk("mkdir " + dir_ / "sub");
  MakeSmallDisk(dir_ / "sub/in.img");
  MakeSmallDisk(dir_ / "a.img");
  TJobRunner runner;
  runner.StartLooking(60000);
  {
    TLookingHeld held(runner);
    ASSERT_TRUE(held.Entered());
    runner.AddPath(dir_ / "a.img");
    runner.AddPath(dir_ / "sub");
    runner.AddFolder(dir_ / "sub");  // queued: the worker does not run yet
    runner.RemoveAll();
  }
  WaitNoAddsPending(runner);
  runner.Start();
  WaitIdle(runner);
  TRunnerLock lock(runner);
  EXPECT_TRUE(runner.Items().empty());
}

TEST_F(JobsTest, PlannedTargetsFindTheirClashes) {
  pnxtest::RunOk("mkdir -p " + (dir_ / "a") + " " + (dir_ / "b") + " " + (dir_ / "out"));
  TJobRunner runner;
  TImageItem* first = runner.AddImage(dir_ / "a/disk.vhdx", cfAuto);
  TImageItem* second = runner.AddImage(dir_ / "b/disk.vhdx", cfAuto);
  TImageItem* third = runner.AddImage(dir_ / "b/other.vhdx", cfAuto);
  runner.Stop(true);
  for (TImageItem* i : {first, second, third}) MarkReady(i);
  pnxtest::RunOk("touch " + (dir_ / "out/other.vhdx"));
  TTrimTargetArray targets;
  runner.PlanTargetsWithOptions(targets, {first, second, third}, false, dir_ / "out", DefaultTrimOptions(), true);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].OutputPath, dir_ / "out/disk.vhdx");
  EXPECT_EQ(targets[0].Clash, tcNone);
  EXPECT_EQ(targets[1].Clash, tcOtherImage);
  EXPECT_EQ(targets[2].Clash, tcExists);

  // The images' own folder as output: every copy would land on its image.
  runner.PlanTargetsWithOptions(targets, {first}, false, dir_ / "a", DefaultTrimOptions(), false);
  EXPECT_EQ(targets[0].Clash, tcIsImage);

  runner.QueueTrims(targets, DefaultTrimOptions(), false, false);
  EXPECT_EQ(first->TrimState, tsDeclined);
  EXPECT_EQ(first->TrimReasonKind, rkInTheWay);
  EXPECT_EQ(first->TrimReason,
            dir_.Path() + "/a/disk.vhdx is one of the images to trim; a copy cannot be saved over it");
}

TEST_F(JobsTest, OutputPathKeepsOrChangesTheExtension) {
  EXPECT_EQ(OutputPathFor("/i/a.img", "/o", 1, cfRaw), "/o/a.img");
  EXPECT_EQ(OutputPathFor("/i/a.img", "/o/", 2, cfRaw), "/o/a.vhdx");  // no sparse files there
  EXPECT_EQ(OutputPathFor("/i/a.img", "/o", 1, cfVhd), "/o/a.vhdx");   // raw-named, holds a VHD
  EXPECT_EQ(OutputPathFor("/i/a.vhdx", "/o", 2, cfVhdx), "/o/a.vhdx");
}

// The guard nests on one thread and lets go on every way out of its scope: the worker, which
// takes the lock for each update, finishes an analysis queued after a guarded scope ended by
// an exception.
TEST_F(JobsTest, RunnerLockNestsAndLetsGoOnThrow) {
  TJobRunner runner;
  runner.Start();
  try {
    TRunnerLock outer(runner);
    TRunnerLock inner(runner);
    runner.AddImage(dir_ / "missing.img", cfAuto);
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  WaitIdle(runner);
  TRunnerLock lock(runner);
  ASSERT_EQ(runner.Items().size(), 1u);
  EXPECT_EQ(runner.Items()[0]->AnalysisState, asFailed);
}

// A trim after its analysis plans with the analysis's walk of the image, also of one written
// just before (its stamp held from before the parse to after the walk), unless the image changed
// since: then the trim walks it again.
TEST_F(JobsTest, ATrimWalksTheImageAgainOnlyWhenItsStampCannotVouch) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "toy.img";
  const int64_t size = 64 * apptest::kToyCluster;
  apptest::WriteToyImage(image, size, {4, 5}, {9});
  auto walksOf = [&](const std::string& output, const std::function<void()>& betweenJobs) {
    return WalksOfAnalyseThenTrim(image, output, betweenJobs);
  };
  EXPECT_EQ(walksOf(dir_ / "fresh.img", [] {}), 3) << "an image written just before its analysis";
  // Written after its analysis: cluster 20 now holds data, which the old walk calls free.
  EXPECT_EQ(walksOf(dir_ / "changed.img", [&] { apptest::WriteToyImage(image, size, {4, 5, 20}, {9}); }), 4);
  const std::vector<uint8_t> copy = pnxtest::ReadFileBytes(dir_ / "changed.img");
  const std::vector<uint8_t> source = pnxtest::ReadFileBytes(image);
  ASSERT_EQ(copy.size(), source.size());
  const auto cluster = [](const std::vector<uint8_t>& bytes, int64_t c) {
    const auto at = bytes.begin() + c * apptest::kToyCluster;
    return std::vector<uint8_t>(at, at + apptest::kToyCluster);
  };
  EXPECT_EQ(cluster(copy, 20), cluster(source, 20));
  EXPECT_NE(cluster(source, 20), std::vector<uint8_t>(apptest::kToyCluster, 0));
}

// On a volume that keeps no change time of its own (exFAT through exfat-fuse reports the
// modification time in its place), an image written after its analysis and given its old
// modification time back keeps its whole stamp: the trim walks it again all the same.
TEST_F(JobsTest, ATrimWalksAgainWhereTheVolumeKeepsNoChangeTime) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  apptest::TToyReaders toy;
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir_, 32), dir_ / "mnt");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  const std::string image = mount / "toy.img";
  const int64_t size = 64 * apptest::kToyCluster;
  apptest::WriteToyImage(image, size, {4, 5}, {9});
  struct stat before {};
  ASSERT_EQ(stat(image.c_str(), &before), 0);
  const auto rewrite = [&] {
    apptest::WriteToyImage(image, size, {4, 5, 20}, {9});
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
  };
  EXPECT_EQ(WalksOfAnalyseThenTrim(image, dir_ / "copy.img", rewrite), 4);
  const std::vector<uint8_t> copy = pnxtest::ReadFileBytes(dir_ / "copy.img");
  const std::vector<uint8_t> source = pnxtest::ReadFileBytes(image);
  ASSERT_EQ(copy.size(), source.size());
  const auto at = 20 * apptest::kToyCluster;
  EXPECT_TRUE(std::equal(copy.begin() + at, copy.begin() + at + apptest::kToyCluster, source.begin() + at));
}

// The toy disk (used clusters, and stale cluster 9) as a VMDK made by qemu-img: its 64 KB grains
// hold 16 toy clusters each, so cluster 20 lies in a grain of its own.
void WriteToyVmdk(const std::string& raw, const std::string& vmdk, const std::vector<int64_t>& used) {
  apptest::WriteToyImage(raw, 64 * apptest::kToyCluster, used, {9});
  pnxtest::RunOk("qemu-img convert -O vmdk " + pnxtest::Quote(raw) + " " + pnxtest::Quote(vmdk));
}

std::vector<uint8_t> ToyCluster(const std::string& path, int64_t c) {
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(path);
  const auto at = bytes.begin() + c * apptest::kToyCluster;
  return std::vector<uint8_t>(at, at + apptest::kToyCluster);
}

// The container an analysis parsed is the trim's source only while the file is the one
// analysed and unchanged: a lock file beside it refuses the trim as an open would, and a file
// put in its place under the same name is parsed anew.
TEST_F(JobsTest, ATrimTakesOverTheParsedContainerOnlyOfTheUnchangedFile) {
  PNX_REQUIRE_TOOL("qemu-img");
  apptest::TToyReaders toy;
  const std::string vmdk = dir_ / "toy.vmdk";
  WriteToyVmdk(dir_ / "toy.img", vmdk, {4, 5, 20});
  const auto analysed = [&](TContainer*& kept) {
    TTrimOptions options = DefaultTrimOptions();
    std::shared_ptr<TVolumeWalk> walk;
    options.Parsed = std::make_shared<TParsedSource>();
    AnalyseFile(vmdk, cfAuto, walk, &options.Parsed->Container);
    options.Walk = walk;
    kept = options.Parsed->Container.get();
    EXPECT_NE(kept, nullptr);
    return options;
  };
  TContainer* kept = nullptr;
  {
    const TTrimOptions options = analysed(kept);
    std::unique_ptr<TContainer> source = OpenTrimSource(vmdk, options);
    EXPECT_EQ(source.get(), kept);
    std::vector<uint8_t> data(apptest::kToyCluster);
    source->Read(20 * apptest::kToyCluster, data.data(), apptest::kToyCluster);
    EXPECT_EQ(data, ToyCluster(dir_ / "toy.img", 20));
    EXPECT_NE(OpenTrimSource(vmdk, options).get(), kept) << "taken by one trim only";
  }
  {
    const TTrimOptions options = analysed(kept);
    pnxtest::RunOk("touch " + pnxtest::Quote(vmdk + ".lck"));
    try {
      OpenTrimSource(vmdk, options);
      ADD_FAILURE() << "a disk with a lock file beside it was taken over";
    } catch (const EDeclined& e) {
      EXPECT_EQ(e.Kind(), rkInUse);
    }
    pnxtest::RunOk("rm " + pnxtest::Quote(vmdk + ".lck"));
  }
  {
    const TTrimOptions options = analysed(kept);
    pnxtest::RunOk("cp -p " + pnxtest::Quote(vmdk) + " " + pnxtest::Quote(vmdk + ".new") + " && mv " +
                   pnxtest::Quote(vmdk + ".new") + " " + pnxtest::Quote(vmdk));
    std::unique_ptr<TContainer> source = OpenTrimSource(vmdk, options);
    EXPECT_NE(source.get(), kept);
  }
}

// An image rewritten between its analysis and its trim, a grain present now that the analysis
// found absent: the trim parses the image again and copies that grain.
TEST_F(JobsTest, ATrimParsesAgainAnImageChangedSinceItsAnalysis) {
  PNX_REQUIRE_TOOL("qemu-img");
  apptest::TToyReaders toy;
  const std::string raw = dir_ / "toy.img";
  const std::string vmdk = dir_ / "toy.vmdk";
  WriteToyVmdk(raw, vmdk, {4, 5});
  TJobRunner runner;
  runner.Start();
  TImageItem* item = runner.AddImage(vmdk, cfAuto);
  WaitIdle(runner);
  {
    TRunnerLock lock(runner);
    ASSERT_TRUE(item->Parsed) << "the analysis kept no container";
  }
  WriteToyVmdk(raw, vmdk, {4, 5, 20});
  const std::string copy = dir_ / "copy.img";
  ASSERT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), false, copy, false));
  WaitIdle(runner);
  TRunnerLock lock(runner);
  ASSERT_EQ(item->TrimState, tsSaved) << item->TrimReason;
  EXPECT_EQ(ToyCluster(copy, 20), ToyCluster(raw, 20));
  EXPECT_NE(ToyCluster(raw, 20), std::vector<uint8_t>(apptest::kToyCluster, 0));
}

// A disk and a later state of it, as QCOW2 files of one size made by mke2fs, debugfs and
// qemu-img: in the later state its guest wrote a new 2 MiB file and deleted one of that size, the
// new clusters appended to the image and the old ones rewritten where they were.
struct TGuestStates {
  std::string Before, After, NewFile;
};

TGuestStates MakeGuestStates(const pnxtest::TTempDir& dir) {
  using pnxtest::Quote;
  const TGuestStates s{dir / "before.qcow2", dir / "after.qcow2", dir / "new.bin"};
  const std::string root = dir / "root", a = dir / "before.raw", c = dir / "after.raw";
  pnxtest::RunOk("mkdir -p " + Quote(root) + " && head -c 2M /dev/urandom > " + Quote(root + "/live.bin") +
                 " && echo kept > " + Quote(root + "/readme.txt") + " && truncate -s 32M " + Quote(a) +
                 " && mke2fs -q -F -t ext4 -b 4096 -d " + Quote(root) + " " + Quote(a) + " && cp " + Quote(a) + " " +
                 Quote(c) + " && head -c 2M /dev/urandom > " + Quote(s.NewFile));
  pnxtest::RunOk("debugfs -w -R " + Quote("write " + s.NewFile + " new.bin") + " " + Quote(c) + " >/dev/null 2>&1");
  pnxtest::RunOk("debugfs -w -R 'rm live.bin' " + Quote(c) + " >/dev/null 2>&1");
  pnxtest::RunOk("qemu-img convert -q -f raw -O qcow2 " + Quote(a) + " " + Quote(s.Before) + " && cp " +
                 Quote(s.Before) + " " + Quote(s.After) + " && qemu-img convert -q -n -f raw -O qcow2 " + Quote(c) +
                 " " + Quote(s.After) + " && truncate -s $(stat -c %s " + Quote(s.After) + ") " + Quote(s.Before));
  EXPECT_EQ(pnxtest::FileSizeOf(s.Before), pnxtest::FileSizeOf(s.After));
  return s;
}

// A file mapped shared with every page written once, as a running guest's would be: later
// writes into it change the file without moving any of its times until the system writes the
// pages back (some 30 s later).
class TDirtyMapping {
 public:
  explicit TDirtyMapping(const std::string& path) : size_(static_cast<size_t>(pnxtest::FileSizeOf(path))) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (at == MAP_FAILED) return;
    bytes_ = static_cast<volatile uint8_t*>(at);
    for (size_t i = 0; i < size_; i += 4096) bytes_[i] = bytes_[i];
  }
  ~TDirtyMapping() {
    if (bytes_) munmap(const_cast<uint8_t*>(bytes_), size_);
  }
  TDirtyMapping(const TDirtyMapping&) = delete;
  TDirtyMapping& operator=(const TDirtyMapping&) = delete;
  bool Ok() const { return bytes_ != nullptr; }
  void Put(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(bytes.size(), size_);
    std::memcpy(const_cast<uint8_t*>(bytes_), bytes.data(), size_);
  }

 private:
  size_t size_;
  volatile uint8_t* bytes_ = nullptr;
};

bool SameTimes(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Between the job runner's analysis of a disk and its trim, the guest's new state goes into the
// image: through a shared mapping whose pages were dirty already (no time of the file moves), a
// trim of either form refuses, the image as it is now and no copy left; through a rewrite whose
// modification time is then set back (only the change time tells), the trim copies the new state.
TEST_F(JobsTest, ATrimOfAnImageChangedSinceItsAnalysisTrimsTheNewStateOrRefuses) {
  PNX_REQUIRE_TOOL("qemu-img");
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("debugfs");
  const pnxtest::TTmpfsDir tmpfs;
  if (!tmpfs.Ok()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const TGuestStates states = MakeGuestStates(dir_);
  const std::vector<uint8_t> after = pnxtest::ReadFileBytes(states.After);
  const struct {
    const char* Name;
    bool Mapped;
    bool Replace;
  } cases[] = {{"mapped, copy", true, false}, {"mapped, replace", true, true}, {"times set back, copy", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = tmpfs / "disk.qcow2", copy = tmpfs / "copy.qcow2";
    pnxtest::RunOk("rm -f " + pnxtest::Quote(copy) + " && cp " + pnxtest::Quote(states.Before) + " " +
                   pnxtest::Quote(image));
    auto mapping = std::make_unique<TDirtyMapping>(image);
    ASSERT_TRUE(mapping->Ok());
    // The guest dirtied its pages a while ago: no rule of time can tell the writes that follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    struct stat analysed {};
    ASSERT_EQ(stat(image.c_str(), &analysed), 0);
    TJobRunner runner;
    runner.Start();
    TImageItem* item = runner.AddImage(image, cfAuto);
    WaitIdle(runner);
    if (c.Mapped) {
      mapping->Put(after);
    } else {
      char when[40];
      std::snprintf(when, sizeof when, "@%lld.%09ld", static_cast<long long>(analysed.st_mtim.tv_sec),
                    analysed.st_mtim.tv_nsec);
      pnxtest::RunOk("dd status=none conv=notrunc if=" + pnxtest::Quote(states.After) + " of=" + pnxtest::Quote(image) +
                     " && touch -m -d " + when + " " + pnxtest::Quote(image));
    }
    struct stat changed {};
    ASSERT_EQ(stat(image.c_str(), &changed), 0);
    ASSERT_EQ(SameTimes(changed, analysed), c.Mapped) << "the change showed in the file's times, or did not";
    // The guest lets go of the file before the trim (one that holds it writable refuses the trim
    // up front); its pages stay dirty.
    mapping.reset();
    ASSERT_EQ(stat(image.c_str(), &changed), 0);
    ASSERT_EQ(SameTimes(changed, analysed), c.Mapped);
    ASSERT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), c.Replace, c.Replace ? "" : copy, false));
    WaitIdle(runner);
    TRunnerLock lock(runner);
    if (!c.Mapped) {
      ASSERT_EQ(item->TrimState, tsSaved) << item->TrimReason;
      pnxtest::RunOk("qemu-img convert -f qcow2 -O raw " + pnxtest::Quote(copy) + " " +
                     pnxtest::Quote(dir_ / "copy.raw") + " && debugfs -R 'dump new.bin " + dir_ / "copied.bin" + "' " +
                     pnxtest::Quote(dir_ / "copy.raw") + " >/dev/null 2>&1");
      EXPECT_EQ(pnxtest::ReadFileBytes(dir_ / "copied.bin"), pnxtest::ReadFileBytes(states.NewFile));
      continue;
    }
    EXPECT_EQ(item->TrimState, tsDeclined);
    EXPECT_EQ(item->TrimReason, image + " changed after it was analysed; nothing was changed; analyse it again");
    EXPECT_EQ(pnxtest::ReadFileBytes(image), after);
    EXPECT_FALSE(PathExists(copy));
    EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(image + ".palinx-old"));
  }
}

// A disk of 270,016 sectors, sector k filled with a byte of its own, as a QCOW2 or a VMDK of
// 512-byte clusters stored in reverse order: more runs than a block index keeps offsets for, so
// the place of every block comes from the format's tables. Its table entries for the first two
// clusters are found by the format's own words (the L1 table's or grain directory's first entry).
struct TFragmented {
  std::string Path;
  int64_t Entry0 = 0;  // file offset of the table entry of cluster 0; cluster 1's follows
  int64_t Copy0 = -1;  // the same in the redundant table, where there is one
  int32_t EntrySize = 8;
};

void PutPattern(uint8_t* sector, int64_t k) {
  std::memset(sector, static_cast<int>(k % 251 + 1), 512);
  std::memcpy(sector + 8, &k, sizeof k);
}

TFragmented MakeFragmented(const std::string& folder, TContainerFormat format) {
  constexpr int64_t kSectors = 270016;
  const std::string raw = folder + "/pattern.raw";
  {
    std::vector<uint8_t> bytes(static_cast<size_t>(kSectors * 512));
    for (int64_t k = 0; k < kSectors; ++k) PutPattern(bytes.data() + k * 512, k);
    pnxtest::WriteFileBytes(raw, bytes);
  }
  TFragmented f;
  f.Path = folder + (format == cfQcow2 ? "/disk.qcow2" : "/disk.vmdk");
  if (format == cfVmdk) {
    // The VMDK writer makes grains of 8 KB or more only (what other programs open); its extent
    // layer lays out one of 1-sector grains as well, which this program opens.
    std::remove(raw.c_str());
    std::unique_ptr<TImageFile> file = TImageFile::Create(f.Path, false);
    TVmdkExtentWriter extent(kSectors, 1, 20);
    extent.Attach(file.get(), false);
    std::vector<uint8_t> sector(512);
    for (int64_t k = kSectors - 1; k >= 0; --k) {
      PutPattern(sector.data(), k);
      file->Write(extent.PlaceGrain(k), sector.data(), 512);
    }
    extent.Finish(
        "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\ncreateType=\"monolithicSparse\"\n" +
        ExtentLine(kSectors, "disk.vmdk") + "\nddb.adapterType = \"ide\"\n");
    const std::vector<uint8_t> head = pnxtest::ReadFileBytes(f.Path);
    const auto firstTable = [&](size_t directoryField) {
      uint64_t gd = 0;
      std::memcpy(&gd, head.data() + directoryField, 8);
      uint32_t gt = 0;
      std::memcpy(&gt, head.data() + gd * 512, 4);
      return int64_t{gt} * 512;
    };
    f.Entry0 = firstTable(56);
    f.Copy0 = firstTable(48);
    f.EntrySize = 4;
    return f;
  }
  {
    std::unique_ptr<TContainer> source = OpenImage(raw, cfRaw);
    std::unique_ptr<TContainerWriter> writer = GetWriterClass(format, clSingle)->Create(f.Path, *source, 512);
    std::vector<uint8_t> sector(512);
    for (int64_t k = kSectors - 1; k >= 0; --k) {
      PutPattern(sector.data(), k);
      writer->WriteBlock(k, sector.data(), 512);
    }
    writer->Finish();
  }
  std::remove(raw.c_str());
  const std::vector<uint8_t> head = pnxtest::ReadFileBytes(f.Path);
  const auto be64 = [&](int64_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | head[static_cast<size_t>(at + i)];
    return static_cast<int64_t>(v);
  };
  f.Entry0 = be64(be64(40)) & 0x00fffffffffffe00;
  return f;
}

// Swaps the first two clusters' data and their table entries in a copy of the file's bytes: the
// guest's disk reads the same, but where its first two sectors lie changed.
std::vector<uint8_t> SwapFirstClusters(std::vector<uint8_t> bytes, const TFragmented& f) {
  const auto place = [&](int32_t k) {
    const size_t at = static_cast<size_t>(f.Entry0 + k * f.EntrySize);
    uint64_t v = 0;
    if (f.EntrySize == 8) {
      for (int i = 0; i < 8; ++i) v = v << 8 | bytes[at + static_cast<size_t>(i)];
      return static_cast<size_t>(v & 0x00fffffffffffe00);
    }
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes[at + static_cast<size_t>(i)];
    return static_cast<size_t>(v * 512);
  };
  const size_t a = place(0), b = place(1);
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(a), bytes.begin() + static_cast<std::ptrdiff_t>(a + 512),
                   bytes.begin() + static_cast<std::ptrdiff_t>(b));
  const size_t n = static_cast<size_t>(f.EntrySize);
  for (const int64_t entry : {f.Entry0, f.Copy0}) {
    if (entry < 0) continue;
    const auto e = static_cast<std::ptrdiff_t>(entry);
    std::swap_ranges(bytes.begin() + e, bytes.begin() + e + static_cast<std::ptrdiff_t>(n),
                     bytes.begin() + e + static_cast<std::ptrdiff_t>(n));
  }
  return bytes;
}

// The same through a shared mapping, between the job runner's analysis and its trim, on an image
// whose block places come from its tables (the trim may not read them through a table kept from
// the analysis, nor may its verification ask the trim's container where it read): the trim
// refuses truly, nothing kept, the image as the mapping left it.
TEST_F(JobsTest, AFragmentedImageChangedSinceItsAnalysisIsRefused) {
  PNX_REQUIRE_TOOL("qemu-img");
  const pnxtest::TTmpfsDir tmpfs;
  if (!tmpfs.Ok()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  for (const TContainerFormat format : {cfQcow2, cfVmdk}) {
    SCOPED_TRACE(ContainerFormatName(format));
    const TFragmented f = MakeFragmented(dir_.Path(), format);
    if (format == cfQcow2) pnxtest::RunOk("qemu-img check -q " + pnxtest::Quote(f.Path));
    const std::string image = tmpfs / ("disk" + f.Path.substr(f.Path.rfind('.'))), copy = tmpfs / "copy.img";
    pnxtest::RunOk("mv " + pnxtest::Quote(f.Path) + " " + pnxtest::Quote(image));
    const std::vector<uint8_t> swapped = SwapFirstClusters(pnxtest::ReadFileBytes(image), f);
    {
      auto mapping = std::make_unique<TDirtyMapping>(image);
      ASSERT_TRUE(mapping->Ok());
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
      TJobRunner runner;
      runner.Start();
      TImageItem* item = runner.AddImage(image, cfAuto);
      WaitIdle(runner);
      struct stat analysed {};
      ASSERT_EQ(stat(image.c_str(), &analysed), 0);
      mapping->Put(swapped);
      mapping.reset();
      struct stat changed {};
      ASSERT_EQ(stat(image.c_str(), &changed), 0);
      ASSERT_TRUE(SameTimes(changed, analysed)) << "the change showed in the file's times";
      TTrimOptions options = DefaultTrimOptions();
      options.Format = cfRaw;
      ASSERT_TRUE(runner.QueueTrim(item, options, false, copy, false));
      WaitIdle(runner);
      TRunnerLock lock(runner);
      if (item->TrimState == tsSaved) {
        std::vector<uint8_t> first(1024), expected(1024);
        PutPattern(expected.data(), 0);
        PutPattern(expected.data() + 512, 1);
        const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(copy);
        ASSERT_GE(bytes.size(), 1024u);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin())) << "Verified with wrong bytes";
      }
      EXPECT_EQ(item->TrimState, tsDeclined);
      EXPECT_EQ(item->TrimReason, image + " changed after it was analysed; nothing was changed; analyse it again");
    }
    EXPECT_EQ(pnxtest::ReadFileBytes(image), swapped);
    EXPECT_FALSE(PathExists(copy));
    EXPECT_FALSE(PathExists(copy + ".palinx-tmp"));
    std::remove(image.c_str());
  }
}

// Another program that holds a file open for reading and writing and writes nothing, as a paused
// virtual machine holds its disk.
class TIdleHolder {
 public:
  explicit TIdleHolder(const std::string& path) {
    pipe_ = popen(("exec 3<>" + pnxtest::Quote(path) + " && echo $$ && exec sleep 600").c_str(), "r");
    char line[32] = {};
    if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
  }
  ~TIdleHolder() { LetGo(); }
  TIdleHolder(const TIdleHolder&) = delete;
  TIdleHolder& operator=(const TIdleHolder&) = delete;
  bool Holding() const { return pid_ > 0; }
  void LetGo() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    if (pipe_) pclose(pipe_);
    pipe_ = nullptr;
    pid_ = -1;
  }

 private:
  FILE* pipe_ = nullptr;
  pid_t pid_ = -1;
};

TAnalysisState StateOf(TJobRunner& runner, TImageItem* item, TReasonKind* kind = nullptr) {
  TRunnerLock lock(runner);
  if (kind) *kind = item->AnalysisReasonKind;
  return item->AnalysisState;
}

// Whether the kernel itself refuses a read lease on the file at path because a program holds it
// open for writing; false where the volume grants no lease (or nothing holds it).
bool KernelSeesAWriter(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool granted = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  const bool refused = !granted && errno == EAGAIN;
  if (granted) fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  return refused;
}

// A ready image that another program holds open for writing without writing reads "in use": the
// look of the whole list asks the ready images in turn, a look at given items asks each at once;
// once the program lets go, the image is analysed again and ready.
TEST_F(JobsTest, AReadyImageAnotherProgramHoldsOpenForWritingIsDeclinedInUseUntilItLetsGo) {
  std::vector<std::string> paths;
  for (const char* name : {"a.img", "b.img", "c.img"}) {
    paths.push_back(dir_ / name);
    MakeSmallDisk(paths.back());
  }
  TJobRunner runner;
  runner.DeclineInUse(true);
  runner.Start();
  std::vector<TImageItem*> items;
  for (const std::string& p : paths) items.push_back(runner.AddImage(p, cfAuto));
  WaitIdle(runner);
  for (TImageItem* item : items) ASSERT_EQ(StateOf(runner, item), asReady);
  TIdleHolder last(paths[2]);
  ASSERT_TRUE(last.Holding());
  if (!KernelSeesAWriter(paths[2])) GTEST_SKIP() << "the file system of " << dir_.Path() << " grants no lease";
  // In turn: within as many looks as there are images, however short each turn.
  for (int look = 0; look < 3 && StateOf(runner, items[2]) == asReady; ++look) runner.AnalyseChanged(nullptr);
  TReasonKind kind = rkOther;
  EXPECT_EQ(StateOf(runner, items[2], &kind), asDeclined);
  EXPECT_EQ(kind, rkInUse);
  {
    TRunnerLock lock(runner);
    EXPECT_EQ(items[2]->AnalysisReason, paths[2] + " is in use by another program");
    EXPECT_FALSE(items[2]->CanTrim());
  }
  // Asked of given items (as before a trim is offered), the answer is there when the look returns.
  TIdleHolder first(paths[0]);
  ASSERT_TRUE(first.Holding());
  runner.StartLooking(60000);
  EXPECT_TRUE(runner.LookNow({items[0]}, false, 10000));
  EXPECT_EQ(StateOf(runner, items[0], &kind), asDeclined);
  EXPECT_EQ(kind, rkInUse);
  EXPECT_EQ(StateOf(runner, items[1]), asReady);
  last.LetGo();
  first.LetGo();
  EXPECT_TRUE(runner.LookNow(items, false, 10000));
  WaitIdle(runner);
  for (TImageItem* item : items) EXPECT_EQ(StateOf(runner, item), asReady);
}

// A split disk whose second piece's header was damaged fails; the header restored in place (the
// names, the folder and the first piece as they were) has it analysed again.
TEST_F(JobsTest, AFailedSplitDiskIsAnalysedAgainWhenAPieceIsRestoredInPlace) {
  PNX_REQUIRE_TOOL("qemu-img");
  const std::string image = dir_ / "split.vmdk", piece = dir_ / "split-s002.vmdk", saved = dir_ / "header";
  pnxtest::RunOk("qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse " + pnxtest::Quote(image) + " 3G");
  ASSERT_TRUE(PathExists(piece));
  pnxtest::RunOk("dd if=" + pnxtest::Quote(piece) + " of=" + pnxtest::Quote(saved) + " bs=512 count=1 status=none");
  pnxtest::RunOk("dd if=/dev/zero of=" + pnxtest::Quote(piece) + " bs=512 count=1 conv=notrunc status=none");
  TJobRunner runner;
  runner.Start();
  TImageItem* item = runner.AddImage(image, cfAuto);
  WaitIdle(runner);
  ASSERT_NE(StateOf(runner, item), asReady);
  EXPECT_TRUE(runner.AnalyseChanged(nullptr).empty());  // nothing changed: not analysed again
  pnxtest::RunOk("dd if=" + pnxtest::Quote(saved) + " of=" + pnxtest::Quote(piece) + " conv=notrunc status=none");
  EXPECT_EQ(runner.AnalyseChanged(nullptr), std::vector<TImageItem*>{item});
  WaitIdle(runner);
  TRunnerLock lock(runner);
  EXPECT_EQ(item->AnalysisState, asReady) << item->AnalysisReason;
}

// An image listed through a symbolic link is watched through it: its target written is analysed
// again, moved away is gone, and put back is analysed again.
TEST_F(JobsTest, AnImageListedThroughALinkFollowsItsTarget) {
  pnxtest::RunOk("mkdir " + dir_ / "store" + " " + dir_ / "list" + " " + dir_ / "away");
  const std::string target = dir_ / "store/disk.img", link = dir_ / "list/disk.img";
  MakeSmallDisk(target);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  TJobRunner runner;
  runner.Start();
  TImageItem* item = runner.AddImage(link, cfAuto);
  WaitIdle(runner);
  int32_t revision = 0;
  {
    TRunnerLock lock(runner);
    ASSERT_EQ(item->AnalysisState, asReady) << item->AnalysisReason;
    revision = item->Revision;
  }
  EXPECT_TRUE(runner.AnalyseChanged(nullptr).empty());
  pnxtest::RunOk("printf x | dd of=" + pnxtest::Quote(target) + " bs=1 seek=3000000 conv=notrunc status=none");
  EXPECT_EQ(runner.AnalyseChanged(nullptr), std::vector<TImageItem*>{item});
  WaitIdle(runner);
  {
    TRunnerLock lock(runner);
    EXPECT_EQ(item->AnalysisState, asReady);
    EXPECT_GT(item->Revision, revision);
  }
  pnxtest::RunOk("mv " + pnxtest::Quote(target) + " " + dir_ / "away/disk.img");
  EXPECT_EQ(runner.AnalyseChanged(nullptr), std::vector<TImageItem*>{item});
  {
    TRunnerLock lock(runner);
    EXPECT_TRUE(item->Gone);
    EXPECT_EQ(item->AnalysisState, asFailed);
  }
  EXPECT_TRUE(runner.AnalyseChanged(nullptr).empty());
  pnxtest::RunOk("mv " + dir_ / "away/disk.img" + " " + pnxtest::Quote(target));
  EXPECT_EQ(runner.AnalyseChanged(nullptr), std::vector<TImageItem*>{item});
  WaitIdle(runner);
  TRunnerLock lock(runner);
  EXPECT_EQ(item->AnalysisState, asReady) << item->AnalysisReason;
  EXPECT_FALSE(item->Gone);
}

// While the look waits on a drive that does not answer (its FUSE daemon stopped), the runner's
// lock stays free, the item is the one the look waits on, and Shutdown gives up at its deadline
// instead of waiting for the call; once the drive answers, the runner ends as usual.
TEST_F(JobsTest, ADriveThatDoesNotAnswerHoldsUpNeitherTheLockNorTheEnd) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir_, 32), dir_ / "mnt");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  MakeSmallDisk(mount / "disk.img");
  auto runner = std::make_unique<TJobRunner>();
  runner->Start();
  TImageItem* item = runner->AddImage(mount / "disk.img", cfAuto);
  WaitIdle(*runner);
  ASSERT_EQ(StateOf(*runner, item), asReady);
  ASSERT_TRUE(mount.Hang({mount / "disk.img"}));
  runner->StartLooking(50);
  const auto start = std::chrono::steady_clock::now();
  std::vector<TImageItem*> unanswered;
  while (unanswered.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    unanswered = runner->GetActivity().Unanswered;  // takes the runner's lock
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(unanswered, std::vector<TImageItem*>{item});
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(runner->Shutdown(300));
  // A shutdown that waits for the calls on the hung drive waits as long as the drive (for ever
  // here); a working one gives up after its 300 ms, stretched by a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  ASSERT_TRUE(mount.Pause(false));
  runner.reset();  // the call has returned: the threads end and are joined
}

// A looking thread that waits for the runner's lock between the looks of two images waits on no
// drive: however long the lock is held (here by the test, longer than a call waits before its drive
// is told as not answering), no image of the local disk is told as one whose drive does not answer,
// and so no job of it would be passed over. The broken look keeps the call on the image it looked at
// last as one that still waits, since before the lock was taken; the looks without pause between
// them catch it there in most rounds.
TEST_F(JobsTest, ALookWaitingForTheLockTellsNoDriveUnanswered) {
  apptest::TToyReaders toy;
  TJobRunner runner;
  runner.Start();
  for (int i = 0; i < 6; ++i) {
    const std::string image = dir_ / ("disk" + std::to_string(i) + ".img");
    apptest::WriteToyImage(image, 64 * apptest::kToyCluster, {4, 5}, {9});
    runner.AddImage(image, cfAuto);
  }
  WaitIdle(runner);
  runner.StartLooking(0);
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the looks go on
    TRunnerLock lock(runner);
    std::this_thread::sleep_for(std::chrono::milliseconds(kUnansweredMs + 500));
    EXPECT_EQ(runner.GetActivity().Unanswered, std::vector<TImageItem*>{}) << "round " << round;
  }
}

// Waits at most 20 s for the condition, asked every 20 ms; whether it came true.
bool Within20s(const std::function<bool()>& done) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A drive that does not answer (its FUSE daemon stopped) holds up no look, plan or add of files on
// another drive: an image beside it that another program holds open turns "in use", a look asked
// for and a task answer, and a path handed over is listed, however many calls wait on the hung
// drive (the adds of its paths and its image's look); the images of the hung drive are those
// whose look cannot be made, and the threads stay few.
TEST_F(JobsTest, ADriveThatDoesNotAnswerHoldsUpNoLookPlanOrAddOfAnotherDrive) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir_, 32), dir_ / "mnt");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  MakeSmallDisk(mount / "far.img");
  MakeSmallDisk(mount / "far2.img");
  const std::string local = dir_ / "local.img", added = dir_ / "added.img";
  MakeSmallDisk(local);
  MakeSmallDisk(added);
  auto runner = std::make_unique<TJobRunner>();
  runner->DeclineInUse(true);
  runner->Start();
  TImageItem* far = runner->AddImage(mount / "far.img", cfAuto);
  TImageItem* far2 = runner->AddImage(mount / "far2.img", cfAuto);
  TImageItem* near = runner->AddImage(local, cfAuto);
  WaitIdle(*runner);
  for (TImageItem* item : {far, far2, near}) ASSERT_EQ(StateOf(*runner, item), asReady);
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
  };
  const auto before = threads();
  ASSERT_TRUE(mount.Hang({mount / "far.img", mount / "far2.img"}));
  runner->StartLooking(50);
  // More adds on the hung drive than there are looking threads.
  for (int i = 0; i < 10; ++i) runner->AddPath(mount / ("new" + std::to_string(i) + ".img"));
  EXPECT_TRUE(Within20s([&] { return runner->GetActivity().Unanswered == std::vector<TImageItem*>{far, far2}; }));
  // The first path named is the one being looked in; the later ones of its drive wait behind it.
  EXPECT_TRUE(Within20s([&] {
    const TActivity activity = runner->GetActivity();
    return activity.LookingIn == mount / "new0.img" && activity.LookingInUnanswered;
  }));
  TIdleHolder holder(local);
  ASSERT_TRUE(holder.Holding());
  EXPECT_TRUE(Within20s([&] { return StateOf(*runner, near) == asDeclined; }));
  holder.LetGo();
  EXPECT_TRUE(runner->LookNow({near}, false, 20000));
  std::atomic<bool> ran{false};
  runner->RunLooking([&ran] { ran = true; });
  EXPECT_TRUE(Within20s([&] { return ran.load(); }));
  runner->AddPath(added);
  EXPECT_TRUE(Within20s([&] {
    TRunnerLock lock(*runner);
    const std::vector<TImageItem*> items = runner->Items();
    return std::any_of(items.begin(), items.end(), [&](const TImageItem* i) { return i->Path == added; });
  }));
  EXPECT_LE(threads() - before, static_cast<std::ptrdiff_t>(kMaxHelpers));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(runner->Shutdown(300));
  // A shutdown that waits for the calls on the hung drive waits as long as the drive (for ever
  // here); a working one gives up after its 300 ms, stretched by a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  ASSERT_TRUE(mount.Pause(false));
  runner.reset();
}

// Plans on a drive that does not answer (here a fake one: the plans on it wait until let go, as a
// call on a drive whose server is gone) keep one looking thread, whatever their number: the later
// ones wait in the queue, taking no thread, and the work of another drive goes on beside them (a
// held image turns "in use", a path handed over is listed, a plan there is made). A plan dropped
// before it began never runs; the others run once the drive answers.
TEST_F(JobsTest, PlansOnADriveThatDoesNotAnswerKeepOneThreadAndWaitWithoutTakingOthers) {
  pnxtest::TTmpfsDir far;
  if (!far.Ok()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  if (SameMount(MountOfPath(far.Path()), MountOfPath(dir_.Path())))
    GTEST_SKIP() << dir_.Path() << " is on the volume of " << far.Path();
  const std::string local = dir_ / "local.img", added = dir_ / "added.img", farFolder = far / "copies";
  MakeSmallDisk(local);
  MakeSmallDisk(added);
  auto runner = std::make_unique<TJobRunner>();
  runner->DeclineInUse(true);
  runner->Start();
  TImageItem* near = runner->AddImage(local, cfAuto);
  WaitIdle(*runner);
  ASSERT_EQ(StateOf(*runner, near), asReady);
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
  };
  const auto before = threads();
  runner->StartLooking(50);
  std::mutex gate;
  std::condition_variable opened;
  bool answers = false;
  std::atomic<int> waiting{0}, ran{0};
  const auto plan = [&] {
    if (runner->AskingAbout(farFolder)) {
      ++waiting;
      std::unique_lock<std::mutex> l(gate);
      opened.wait(l, [&] { return answers; });
    }
    runner->AskingAbout({});
    ++ran;
  };
  // As the folder typed on that drive is planned at each pause: each plan replaces the last.
  std::vector<std::shared_ptr<std::atomic<bool>>> dropped;
  int held = 0;
  for (int i = 0; i < 10; ++i) {
    if (!dropped.empty()) *dropped.back() = true;
    dropped.push_back(std::make_shared<std::atomic<bool>>(false));
    if (!runner->RunLooking(plan, {local, farFolder}, dropped.back())) ++held;
    if (i == 0) {
      ASSERT_TRUE(Within20s([&] { return waiting == 1; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kMoveOnMs + 50));
  }
  EXPECT_EQ(held, 9) << "a plan on the drive was begun while a call there had waited";
  EXPECT_FALSE(runner->Answering({farFolder}));
  EXPECT_TRUE(runner->Answering({local, added}));
  TIdleHolder holder(local);
  ASSERT_TRUE(holder.Holding());
  EXPECT_TRUE(Within20s([&] { return StateOf(*runner, near) == asDeclined; }));
  holder.LetGo();
  EXPECT_TRUE(runner->LookNow({near}, false, 20000));
  runner->AddPath(added);
  EXPECT_TRUE(Within20s([&] {
    TRunnerLock lock(*runner);
    const std::vector<TImageItem*> items = runner->Items();
    return std::any_of(items.begin(), items.end(), [&](const TImageItem* i) { return i->Path == added; });
  }));
  std::atomic<bool> localPlan{false};
  EXPECT_TRUE(runner->RunLooking([&] { localPlan = true; }, {local, dir_ / "copies"}, nullptr));
  EXPECT_TRUE(Within20s([&] { return localPlan.load(); }));
  EXPECT_EQ(waiting, 1);
  EXPECT_LT(threads() - before, static_cast<std::ptrdiff_t>(kMaxHelpers));
  {
    std::lock_guard<std::mutex> l(gate);
    answers = true;
  }
  opened.notify_all();
  // The first plan ends, and the last, which no later one replaced, is made.
  EXPECT_TRUE(Within20s([&] { return ran == 2; }));
  WaitIdle(*runner);
  runner.reset();
  EXPECT_EQ(ran, 2);
}

// Continues a FUSE daemon stopped by the test when it goes, so that a failed check never leaves
// the runner's threads (or the unmount) waiting on the drive.
class TPauseGuard {
 public:
  explicit TPauseGuard(pnxtest::TFuseMount& mount) : mount_(mount) {}
  ~TPauseGuard() { mount_.Pause(false); }
  TPauseGuard(const TPauseGuard&) = delete;
  TPauseGuard& operator=(const TPauseGuard&) = delete;

 private:
  pnxtest::TFuseMount& mount_;
};

// A bare ext4 volume of 4 MiB, made without sfdisk, whose sync() waits on every FUSE daemon of the
// machine, also the one a test stops.
void MakeExt4(const std::string& path) { pnxtest::RunOk("mkfs.ext4 -q -F " + pnxtest::Quote(path) + " 4M"); }

TTrimState TrimStateOf(TJobRunner& runner, TImageItem* item) {
  TRunnerLock lock(runner);
  return item->TrimState;
}

std::vector<std::string> ListedPaths(TJobRunner& runner) {
  TRunnerLock lock(runner);
  std::vector<std::string> paths;
  for (const TImageItem* item : runner.Items()) paths.push_back(item->Path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A folder that holds local images and, below them, the mount point of a drive that does not
// answer (its FUSE daemon stopped, as a share whose server is gone): the search lists the local
// images as it goes, the one in a subfolder after the mount point too, a trim queued meanwhile is
// written, the activity names the mount point as a drive that does not answer, and the runner is
// busy until Stop, which ends the search at once with what it found; the mount point's images are
// not listed once its drive answers. The broken search waits on the drive for as long as it
// hangs, with every job behind it.
TEST_F(JobsTest, AFoldersSearchLeavesAMountPointWhoseDriveDoesNotAnswerAsideAndHoldsUpNoJob) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  const std::string top = dir_ / "top";
  pnxtest::RunOk("mkdir -p " + pnxtest::Quote(top + "/sub"));
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir_, 32), top + "/nas");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  MakeExt4(mount / "far.img");
  for (const char* name : {"/a-local.img", "/sub/z-local.img"}) MakeExt4(top + name);
  const std::string ready = dir_ / "ready.img";
  MakeExt4(ready);
  auto runner = std::make_unique<TJobRunner>();
  TPauseGuard resume(mount);
  runner->Start();
  TImageItem* item = runner->AddImage(ready, cfAuto);
  WaitIdle(*runner);
  ASSERT_EQ(StateOf(*runner, item), asReady);
  ASSERT_TRUE(mount.Hang({mount / "far.img"}));
  runner->StartLooking(50);
  runner->AddFolder(top);
  ASSERT_TRUE(runner->QueueTrim(item, DefaultTrimOptions(), false, dir_ / "copy.img", false));
  std::vector<std::string> found = {top + "/a-local.img", ready, top + "/sub/z-local.img"};
  std::sort(found.begin(), found.end());
  EXPECT_TRUE(Within20s([&] {
    if (ListedPaths(*runner) != found) return false;
    TRunnerLock lock(*runner);
    const std::vector<TImageItem*> items = runner->Items();
    return item->TrimState == tsSaved &&
           std::all_of(items.begin(), items.end(), [](const TImageItem* i) { return i->AnalysisState == asReady; });
  })) << "listed: "
      << ListedPaths(*runner).size() << ", the trim's state: " << TrimStateOf(*runner, item);
  EXPECT_TRUE(Within20s([&] {
    const TActivity activity = runner->GetActivity();
    return activity.LookingIn == top + "/nas" && activity.LookingInUnanswered;
  })) << runner->GetActivity().LookingIn;
  {
    // Told as a search that found two images, while no job runs.
    const TActivity activity = runner->GetActivity();
    EXPECT_EQ(activity.Kind, jkScan);
    EXPECT_EQ(activity.Folder, top);
    EXPECT_EQ(activity.Done, 2);
  }
  EXPECT_TRUE(runner->IsBusy());
  EXPECT_TRUE(runner->GetActivity().StoppedSearches.empty());
  runner->Stop(true);
  EXPECT_FALSE(runner->IsBusy());
  EXPECT_EQ(runner->GetActivity().LookingIn, "");
  EXPECT_EQ(runner->GetActivity().Kind, jkNone);
  // The search cut short is told, so that nobody takes the list for the folder's whole.
  EXPECT_EQ(runner->GetActivity().StoppedSearches, std::vector<std::string>{top});
  ASSERT_TRUE(mount.Pause(false));
  // The stopped part's call returns, and it ends: its volume answers again.
  EXPECT_TRUE(Within20s([&] { return runner->Answering({mount / "far.img"}); }));
  WaitIdle(*runner);
  EXPECT_EQ(ListedPaths(*runner), found);
  // Searched again, the folder is no longer told as cut short.
  runner->AddFolder(top);
  EXPECT_TRUE(runner->GetActivity().StoppedSearches.empty());
  WaitIdle(*runner);
}

// Jobs queued for images of a drive that does not answer (its FUSE daemon stopped) are passed
// over for the next ones, whatever their kind, and taken up once the drive answers: a trim to a
// copy of a local image is written meanwhile, and so is a copy of the far image once it answers.
// The broken runner takes the far image's trim first and waits on it, with the rest behind it.
TEST_F(JobsTest, AJobWhoseDriveDoesNotAnswerIsPassedOverUntilItAnswers) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir_, 32), dir_ / "mnt");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  for (const char* name : {"far.img", "far2.img"}) MakeExt4(mount / name);
  const std::string local = dir_ / "near.img", added = dir_ / "added.img";
  MakeExt4(local);
  MakeExt4(added);
  pnxtest::RunOk("mkdir " + pnxtest::Quote(dir_ / "out"));
  auto runner = std::make_unique<TJobRunner>();
  TPauseGuard resume(mount);
  runner->Start();
  TImageItem* far = runner->AddImage(mount / "far.img", cfAuto);
  TImageItem* far2 = runner->AddImage(mount / "far2.img", cfAuto);
  TImageItem* near = runner->AddImage(local, cfAuto);
  WaitIdle(*runner);
  for (TImageItem* item : {far, far2, near}) ASSERT_EQ(StateOf(*runner, item), asReady);
  ASSERT_TRUE(mount.Hang({mount / "far.img", mount / "far2.img"}));
  runner->StartLooking(50);
  ASSERT_TRUE(Within20s([&] { return runner->GetActivity().Unanswered == std::vector<TImageItem*>{far, far2}; }));
  const TTrimOptions options = DefaultTrimOptions();
  ASSERT_TRUE(runner->QueueTrim(far, options, false, dir_ / "out/far.img", false));
  ASSERT_TRUE(runner->QueueRecovery(far2));  // an analysis, which reads the image too
  ASSERT_TRUE(runner->QueueTrim(near, options, false, dir_ / "out/near.img", false));
  TImageItem* later = runner->AddImage(added, cfAuto);
  EXPECT_TRUE(Within20s([&] { return TrimStateOf(*runner, near) == tsSaved && StateOf(*runner, later) == asReady; }))
      << "the local image's trim: " << TrimStateOf(*runner, near);
  EXPECT_EQ(TrimStateOf(*runner, far), tsWaiting);
  EXPECT_EQ(StateOf(*runner, far2), asQueued);
  EXPECT_EQ(runner->GetActivity().Unanswered, (std::vector<TImageItem*>{far, far2}));
  ASSERT_TRUE(mount.Pause(false));
  EXPECT_TRUE(Within20s([&] { return TrimStateOf(*runner, far) == tsSaved && StateOf(*runner, far2) == asReady; }))
      << "the far image's trim: " << TrimStateOf(*runner, far);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out/far.img"));
}

// A trim whose copy goes to a drive that does not answer (its FUSE daemon stopped; an image of
// that drive listed, whose look tells) is passed over for the next job as one whose image is
// there would be: the trim of another local image to a local copy is written meanwhile, and the
// first copy (as VHDX: a raw one cannot shrink on exFAT) once the drive answers. The broken
// runner takes the first trim and waits on the drive in its create, with the rest behind it (for
// as long as the drive hangs).
TEST_F(JobsTest, ATrimWhoseCopyGoesToADriveThatDoesNotAnswerIsPassedOverUntilItAnswers) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir_, 32), dir_ / "mnt");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  MakeExt4(mount / "far.img");
  const std::string first = dir_ / "first.img", second = dir_ / "second.img";
  MakeExt4(first);
  MakeExt4(second);
  pnxtest::RunOk("mkdir " + pnxtest::Quote(dir_ / "out"));
  auto runner = std::make_unique<TJobRunner>();
  TPauseGuard resume(mount);
  runner->Start();
  TImageItem* far = runner->AddImage(mount / "far.img", cfAuto);
  TImageItem* toFar = runner->AddImage(first, cfAuto);
  TImageItem* toNear = runner->AddImage(second, cfAuto);
  WaitIdle(*runner);
  for (TImageItem* item : {far, toFar, toNear}) ASSERT_EQ(StateOf(*runner, item), asReady);
  ASSERT_TRUE(mount.Hang({mount / "far.img"}));
  runner->StartLooking(50);
  ASSERT_TRUE(Within20s([&] { return runner->GetActivity().Unanswered == std::vector<TImageItem*>{far}; }));
  const TTrimOptions options = DefaultTrimOptions();
  ASSERT_TRUE(runner->QueueTrim(toFar, options, false, mount / "first.vhdx", false));
  ASSERT_TRUE(runner->QueueTrim(toNear, options, false, dir_ / "out/second.img", false));
  EXPECT_TRUE(Within20s([&] { return TrimStateOf(*runner, toNear) == tsSaved; }))
      << "the trim to a local copy: " << TrimStateOf(*runner, toNear);
  EXPECT_EQ(TrimStateOf(*runner, toFar), tsWaiting);
  ASSERT_TRUE(mount.Pause(false));
  EXPECT_TRUE(Within20s([&] { return TrimStateOf(*runner, toFar) == tsSaved; }))
      << "the trim to the far copy: " << TrimStateOf(*runner, toFar) << " " << [&] {
           TRunnerLock lock(*runner);
           return toFar->TrimReason;
         }();
  EXPECT_TRUE(std::filesystem::exists(mount / "first.vhdx"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out/second.img"));
}

// A trim that runs when its drive stops answering (the FUSE daemon stopped before the trim opens
// the image) waits on it: the activity tells of the trim with its image among those whose drive
// does not answer, and the trim queued behind it waits. Stop turns that one Stopped at once and
// tells that the running one stops, which it does, leaving no copy, once the drive answers. The
// broken runner never tells that the running trim waits on its drive.
TEST_F(JobsTest, ATrimThatWaitsOnItsDriveSaysSoAndStopsOnceItAnswers) {
  PNX_REQUIRE_TOOL("mkfs.exfat");
  pnxtest::TFuseMount mount(pnxtest::MakeExFat(dir_, 32), dir_ / "mnt");
  if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  MakeExt4(mount / "far.img");
  const std::string local = dir_ / "near.img";
  MakeExt4(local);
  pnxtest::RunOk("mkdir " + pnxtest::Quote(dir_ / "out"));
  auto runner = std::make_unique<TJobRunner>();
  TPauseGuard resume(mount);
  runner->Start();
  TImageItem* far = runner->AddImage(mount / "far.img", cfAuto);
  TImageItem* near = runner->AddImage(local, cfAuto);
  WaitIdle(*runner);
  for (TImageItem* item : {far, near}) ASSERT_EQ(StateOf(*runner, item), asReady);
  {
    // The worker takes the far trim once the drive has stopped (it waits for the lock). No
    // looking thread runs yet, so nothing can tell the runner that the drive does not answer and
    // have it rightly pass the far trim over for the near one: the looking threads start only
    // once the far trim runs.
    TRunnerLock lock(*runner);
    ASSERT_TRUE(runner->QueueTrim(far, DefaultTrimOptions(), false, dir_ / "out/far.img", false));
    ASSERT_TRUE(runner->QueueTrim(near, DefaultTrimOptions(), false, dir_ / "out/near.img", false));
    ASSERT_TRUE(mount.Hang({mount / "far.img"}));
  }
  ASSERT_TRUE(Within20s([&] {
    const TActivity activity = runner->GetActivity();
    return activity.Kind == jkTrim && activity.Item == far;
  }));
  runner->StartLooking(50);
  EXPECT_TRUE(Within20s([&] {
    const TActivity activity = runner->GetActivity();
    return activity.Kind == jkTrim && activity.Item == far && activity.IsUnanswered(far);
  }));
  EXPECT_EQ(TrimStateOf(*runner, near), tsWaiting);
  runner->Stop(true);
  EXPECT_EQ(TrimStateOf(*runner, near), tsStopped);
  {
    const TActivity activity = runner->GetActivity();
    EXPECT_EQ(activity.Item, far);
    EXPECT_TRUE(activity.Stopping);
  }
  ASSERT_TRUE(mount.Pause(false));
  EXPECT_TRUE(Within20s([&] { return TrimStateOf(*runner, far) == tsStopped; }))
      << "the far image's trim: " << TrimStateOf(*runner, far);
  WaitIdle(*runner);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out/far.img"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out/near.img"));
}

// Another program's trim in place holds its files beside the image while it runs (its record, on
// a volume that keeps no marks, and its copy): the look declines the ready image as being
// trimmed by another program, also in a folder it found quiet before, and analyses it again once
// they are let go. A trim of ours declined
// as in use (here by that copy) is offered again once nothing holds the image, whichever job
// declined it, and still tells of the decline until the image is changed.
TEST_F(JobsTest, AnotherProgramsTrimBesideAListedImageIsSeenUntilItEnds) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  apptest::WriteToyImage(image, 64 * apptest::kToyCluster, {4, 5}, {9});
  TJobRunner runner;
  runner.DeclineInUse(true);
  runner.Start();
  TImageItem* item = runner.AddImage(image, cfAuto);
  WaitIdle(runner);
  ASSERT_EQ(StateOf(runner, item), asReady);
  const auto hold = [&](const std::string& file, TOsHandle& handle) {
    pnxtest::WriteFileBytes(file, std::vector<uint8_t>{'x'});
    ASSERT_EQ(OsHoldShared(file, handle), 0);
  };
  const auto letGo = [&](const std::string& file, TOsHandle handle) {
    OsClose(handle);
    std::filesystem::remove(file);
  };
  // Looks at the list until the item is idle and the condition holds, at most ten times.
  const auto looked = [&](const std::function<bool(const TImageItem&)>& done) {
    for (int i = 0; i < 10; ++i) {
      WaitIdle(runner);
      {
        TRunnerLock lock(runner);
        if (done(*item)) return true;
      }
      runner.AnalyseChanged(nullptr);
    }
    return false;
  };
  // The folder settles (older than any volume's clock tick) and is looked at: it is remembered as
  // one where no trim runs, until a file made in it moves its stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_TRUE(runner.AnalyseChanged(nullptr).empty());
  for (const char* suffix : {kRecordSuffix, kTempSuffix}) {
    SCOPED_TRACE(suffix);
    TOsHandle handle = kOsNoHandle;
    hold(image + suffix, handle);
    EXPECT_TRUE(looked([](const TImageItem& i) { return i.AnalysisState == asDeclined; }));
    {
      TRunnerLock lock(runner);
      EXPECT_TRUE(item->TrimmedElsewhere);
      EXPECT_EQ(item->AnalysisReasonKind, rkInUse);
      EXPECT_EQ(item->AnalysisReason, RunningTrimText(image));
    }
    letGo(image + suffix, handle);
    EXPECT_TRUE(looked([](const TImageItem& i) { return i.AnalysisState == asReady && !i.TrimmedElsewhere; }));
  }

  // Our trim in place, begun while the other program's runs, is declined in use.
  TOsHandle handle = kOsNoHandle;
  hold(image + kTempSuffix, handle);
  ASSERT_TRUE(runner.QueueTrim(item, DefaultTrimOptions(), true, "", false));
  WaitIdle(runner);
  {
    TRunnerLock lock(runner);
    ASSERT_EQ(item->TrimState, tsDeclined) << item->TrimReason;
    ASSERT_EQ(item->TrimReasonKind, rkInUse) << item->TrimReason;
  }
  letGo(image + kTempSuffix, handle);
  EXPECT_TRUE(looked([](const TImageItem& i) { return i.AnalysisState == asReady && !i.TrimmedElsewhere; }));
  {
    TRunnerLock lock(runner);
    EXPECT_TRUE(item->CanTrim());
    EXPECT_EQ(item->TrimState, tsDeclined);
  }
  // Written since: the row follows the image as it is now.
  apptest::WriteToyImage(image, 64 * apptest::kToyCluster, {4, 6}, {9});
  EXPECT_TRUE(looked([](const TImageItem& i) { return i.AnalysisState == asReady && i.TrimState == tsNone; }));
  TRunnerLock lock(runner);
  EXPECT_TRUE(item->CanTrim());
  EXPECT_EQ(item->TrimReason, "");
}

}  // namespace
