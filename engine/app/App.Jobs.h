// The job runner: the one door through which the front ends reach the engine. It keeps the list
// of images with their analyses, trim results, states and reasons, and a queue of jobs (scan a
// folder, analyse an image, trim an image) that its worker thread works off in order, one at a
// time. A front end that shows the list also starts its looking threads (App.Looking), which add
// the paths a user names and watches the files of the listed images. The front ends add, queue,
// stop and remove, and read everything under the runner's lock, which neither thread holds
// across a call to the file system.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Looking.h"
#include "engine/app/App.Recover.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Space.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Trim.h"
#include "engine/core/Core.Progress.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

enum TAnalysisState : int32_t { asQueued, asAnalysing, asReady, asDeclined, asFailed };
enum TTrimState : int32_t {
  tsNone,
  tsWaiting,
  tsTrimming,
  tsVerifying,
  tsFinishing,  // a trim in place past its last stop: its image is being replaced
  tsSaved,
  tsStopped,
  tsDeclined,
  tsFailed
};
enum TOutcome : int32_t { ocOk, ocDeclined, ocFailed };

constexpr int32_t jkNone = 0, jkScan = 1, jkAnalyse = 2, jkTrim = 3;

class TImageItem {
 public:
  explicit TImageItem(std::string path, TContainerFormat format) : Path(std::move(path)), Format(format) {}

  bool CanTrim() const { return AnalysisState == asReady && !Busy; }
  bool IsSaved() const { return TrimState == tsSaved && TrimReport != nullptr; }
  bool IsSavedInPlace() const;
  bool TrimFailed() const;
  const std::string& ReasonText() const { return TrimFailed() ? TrimReason : AnalysisReason; }
  TReasonKind ReasonKind() const { return TrimFailed() ? TrimReasonKind : AnalysisReasonKind; }
  // What the reason tells beyond its kind, as the error raised for it set it (rdNone when it
  // came from no error of the engine's family).
  const TReasonFacts& ReasonFacts() const { return TrimFailed() ? TrimReasonFacts : AnalysisReasonFacts; }
  TOutcome Outcome() const;
  int64_t SizeOnDisk() const;
  int64_t Savings(const TDiscardChoice& choice) const;

  void SetAnalysis(std::unique_ptr<TAnalysis> analysis);
  void SetTrimReport(std::unique_ptr<TTrimReport> report);

  // Replaced analyses and reports stay alive with the item, so that an object a front end read
  // under the lock stays valid.
  std::vector<std::unique_ptr<TAnalysis>> KeptAnalyses;
  std::vector<std::unique_ptr<TTrimReport>> KeptReports;
  std::string Path;
  TContainerFormat Format;
  TAnalysisState AnalysisState = asQueued;
  std::string AnalysisReason;
  TReasonKind AnalysisReasonKind = rkOther;
  TReasonFacts AnalysisReasonFacts;
  std::unique_ptr<TAnalysis> Analysis;
  TTrimState TrimState = tsNone;
  // The state tells of a trim that is over: saved, stopped, declined or failed.
  bool TrimIsOver() const {
    return TrimState == tsSaved || TrimState == tsStopped || TrimState == tsDeclined || TrimState == tsFailed;
  }
  // The stamps of the image's files as the last trim left them, taken as it ended (those of the
  // trimmed disk's analysis after a trim in place); empty until then. An analysis that finds the
  // files otherwise ends what the state tells of that trim (back to tsNone): the row follows the
  // file as it is now, whether another program put the untrimmed image back or wrote to it since.
  std::vector<TStampedFile> TrimLeft;
  std::string TrimReason;
  TReasonKind TrimReasonKind = rkOther;
  TReasonFacts TrimReasonFacts;
  std::unique_ptr<TTrimReport> TrimReport;
  TLeftover Leftover = loNone;
  // A file under a leftover's name beside the image that recovery leaves alone, as it cannot be
  // shown to be a trim's: why, in recovery's words (StrangerLeftoverText). Empty when none.
  std::string StrangerLeftover;
  // The file StrangerLeftover tells of, as the job that found it saw it: a front end names it
  // without asking the file system again.
  std::string StrangerLeftoverFile;
  // The unfinished copy (OutputPath + ".palinx-tmp") a killed trim to a copy left in the copy
  // folder the runner was given, or the record it kept of the copy (OutputPath + ".palinx-rec")
  // where that is all it left, found by the last job on the item; empty when none.
  std::string CopyLeftover;
  // Why a trim in place would refuse the image (InPlaceRefusal, or the file StrangerLeftover
  // tells of), as its last analysis or plan found; empty when nothing stands in the way.
  TInPlaceRefusal ReplaceRefusal;
  // Only a copy of the image frees space: a trim in place would be refused (ReplaceRefusal), or
  // would free nothing where the image stands (TAnalysis::FreesInPlace: a raw image on a volume
  // that keeps no holes).
  bool OnlyCopyFrees() const { return !ReplaceRefusal.empty() || (Analysis && !Analysis->FreesInPlace()); }
  // The file the path leads to, as the last look found it: another name of the same file is
  // the same image.
  TFileIdentity Identity;
  bool HasIdentity = false;
  // The file's own name, given while the item, listed under a symbolic link to it, had a job
  // running: the item takes it once that job ends.
  std::string OwnName;
  // When the last job failed, a running trim of another program held files beside the image:
  // what failed is that trim's work in progress, not the image.
  bool TrimmedElsewhere = false;
  // No disk is at the name yet: a copy was cut while its files moved into place (recovery
  // finishes it), or killed while it was written (recovery removes it).
  bool UnfinishedCopy = false;
  // The stamps of the files the last analysis opened (each piece of the disk, the file a link
  // leads to), taken on its handles, compared through links (empty when they could not all be
  // taken): a file whose stamp moved since holds another disk than the figures tell of.
  std::vector<TStampedFile> Stamps;
  // The image's file was no longer at its name when the runner last looked: moved or deleted
  // after it was listed.
  bool Gone = false;
  // Of a failed or declined analysis: the stamps of the image's name and of its folder as they
  // were when that analysis began, and of each file it opened (a piece, a link's target) as it
  // opened it (all zero for a file that was not there). The file put back, written or replaced,
  // a piece of the disk put back beside it or written, moves one of them, and the image is
  // analysed again.
  std::vector<TWatchedFile> WatchStamps;
  // Of an analysis declined as another program holds the image open for writing: the files the
  // trim's own test (TSourceLeases) was refused on. The image is analysed again once that test
  // passes, not at each write the program makes.
  std::vector<std::string> InUseFiles;
  // The analysis declined the file as no disk image at all (a name with an image's extension).
  bool IsNoImage() const { return AnalysisState == asDeclined && AnalysisReasonKind == rkNotImage; }
  int32_t Revision = 0;
  bool Busy = false;
  // What copies of the image store of their kept blocks, read from its data where a copy's room
  // was asked for with reading (TJobRunner::CheckSpace): for the analysis StoredOf, each choice
  // as the reclaimable table indexes it.
  std::array<TTrimFigures, 8> StoredFigures{};
  const TAnalysis* StoredOf = nullptr;
  // StoredFigures for the choice when they are of the item's analysis, else null.
  const TTrimFigures* StoredFiguresFor(const TDiscardChoice& choice) const;
  // The worker's own: the walk of the last analysis, handed to the item's next trim (which
  // walks again when the image changed since), and its age among the walks the runner keeps.
  std::shared_ptr<const TVolumeWalk> Walk;
  int64_t WalkSerial = 0;
  // The worker's own: the container of the newest analysis of all items (its file closed),
  // handed with the walk to the item's next trim, which takes it over while the file is unchanged.
  std::unique_ptr<TContainer> Parsed;
};

struct TJob {
  int32_t Kind = jkNone;
  TImageItem* Item = nullptr;
  std::string Folder;
  bool RecoverFirst = false;
  bool Replace = false;
  std::string OutputPath;
  std::vector<std::string> OutputNames;
  bool Overwrite = false;
  TTrimOptions Options;
  TTrimState PreviousTrimState = tsNone;
  // Of a folder's search: the list's serial when the folder was named (ListSerial); the images it
  // finds are not listed once Remove All has dropped what was pending then.
  int64_t ListSerial = -1;
  // Of a trim to a copy: the volume of the copy's folder, as the table of mounts told it when the
  // trim was queued (a job whose drive does not answer is passed over until it does).
  TMountOf OutputVolume;
};

struct TActivity {
  // jkScan also while no job runs and a folder is searched on the looking threads (Folder, and
  // the images listed so far in Done).
  int32_t Kind = jkNone;
  TImageItem* Item = nullptr;
  // The images whose look cannot be made, as a call about their files or another file of their
  // volume has waited kUnansweredMs or more: their drive does not answer (a network share that
  // hangs). In list order.
  std::vector<TImageItem*> Unanswered;
  bool IsUnanswered(const TImageItem* item) const {
    return std::find(Unanswered.begin(), Unanswered.end(), item) != Unanswered.end();
  }
  // A path named to be listed that is being looked in now (a path being added, else the folder
  // being searched); empty when none. LookingInUnanswered: it has not answered for kUnansweredMs.
  std::string LookingIn;
  bool LookingInUnanswered = false;
  std::string Folder;
  uint32_t Phase = 0;
  int64_t Done = 0;
  int64_t Total = 0;
  // The running job was asked to stop, and ends at its next step (a job that waits on a drive
  // that does not answer, once it answers).
  bool Stopping = false;
  // The folders whose search a Stop ended before it was done: the list may lack images of theirs
  // until they are added again (or the list is emptied).
  std::vector<std::string> StoppedSearches;
};

struct TRunnerTotals {
  int32_t Count = 0;  // images: files declined as no disk image and unfinished copies apart
  int32_t NoImages = 0;
  int32_t UnfinishedCopies = 0;
  int32_t Analysed = 0;
  int32_t Saved = 0;
  int64_t SizeBefore = 0;
  int64_t SizeNow = 0;
  int64_t SavedBytes = 0;
  int64_t SavedInPlace = 0;
  int64_t ReclaimablePending = 0;
  // Of ReclaimablePending, what only a copy elsewhere frees: that of raw images on volumes that
  // keep no holes, which a trim in place frees nothing of (TAnalysis::FreesInPlace).
  int64_t PendingOnlyAsCopy = 0;
  int64_t ReclaimableAll = 0;
  // Of ReclaimableAll, what trims in place could free: without the images they would refuse.
  int64_t ReclaimableInPlace = 0;
  // What copies of the ready images, each in its own format, take on a volume that keeps holes:
  // the sum of the sizes a plan of those copies asks room for (EstimateCopy).
  int64_t CopiesSize = 0;
  std::array<bool, kDiscardKindCount> DiscardKinds{};
};

// How a space check counts what the copies store of their kept blocks: by the analyses alone,
// which count those blocks whole (a bound no copy exceeds), or read from the images' data
// (ReadStoredFigures: at most kStoredScanBudget of each, each image once for its analysis), for
// every copy or only for those that the bound finds short of room.
enum TStoredReading : int32_t { srNone, srShort, srAll };

// Clash codes of a planned trim.
constexpr int32_t tcNone = 0, tcExists = 1, tcOtherImage = 2, tcIsImage = 3, tcInTheWay = 4, tcNoSpace = 5;

struct TTrimTarget {
  TImageItem* Item = nullptr;
  std::string OutputPath;
  int32_t Clash = tcNone;
  std::string InTheWay;
  int64_t Needed = 0;   // what the output takes (tcNoSpace)
  int64_t Reserve = 0;  // what is kept free beyond it
  TVolumeSpace Volume;
};
using TTrimTargetArray = std::vector<TTrimTarget>;

class TJobRunner {
 public:
  TJobRunner();
  ~TJobRunner();
  TJobRunner(const TJobRunner&) = delete;
  TJobRunner& operator=(const TJobRunner&) = delete;

  void Start();
  // Ends the worker and the looking threads: a running job is stopped (a trim's unfinished output
  // deleted) and the queue dropped. Waits for them at most waitMs; false when one of them is still
  // in a call to the file system that has not returned (a drive that does not answer): it is left
  // running, and the runner must then not be freed (that would wait for the call), but the process
  // may end.
  bool Shutdown(int32_t waitMs);
  // The runner's one lock, re-entrant: a front end holds it (through TRunnerLock) while it reads
  // items and their reports, which stay valid as long as it is held.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  TImageItem* AddImage(const std::string& path, TContainerFormat format);
  // Searches the folder for images, listing each folder's images as soon as it is read. Once the
  // looking threads run, the search runs there (a volume mounted inside the folder apart, held
  // by its volume, as its drive may not answer), beside the worker's jobs; before, it is a job of
  // the worker's.
  void AddFolder(const std::string& folder);
  // Adds what a user named: a folder is searched for images (AddFolder), anything else is an
  // image (AddImage, cfAuto). Once the looking threads run, the path is handed to them and added
  // there, begun in the order given (an add whose drive does not answer holds up only the later
  // adds of its mount point), as telling a folder from a file and a file's identity may wait on a
  // drive that does not answer; before, it is added on the caller's thread.
  void AddPath(const std::string& path);
  // Paths handed to the looking threads that they have not added yet.
  int32_t AddsPending();
  // Runs the task on a looking thread, begun after what was handed over before it, or on the
  // caller's thread when those threads do not run. For a front end's checks of files a user named.
  void RunLooking(std::function<void()> task);
  // The same for a task that asks about paths (files and folders): while a call about the volume
  // of one of them has waited kMoveOnMs or more, the task waits in the queue, taking no thread,
  // and the work handed over after it goes first; set, dropped takes it out before it begins.
  // False when it waits so now (its drive does not answer for the moment).
  bool RunLooking(std::function<void()> task, const std::vector<std::string>& paths,
                  const std::shared_ptr<std::atomic<bool>>& dropped);
  // Whether the volumes of the paths answer: no call about one has waited kMoveOnMs or more.
  bool Answering(const std::vector<std::string>& paths);
  // For a task on a looking thread, before it asks the file system about path (empty: after):
  // that call is the one the thread waits on. False, and the path to be left alone, when the
  // path's volume does not answer another call (TLooking::AskingAbout).
  bool AskingAbout(const std::string& path);
  bool QueueTrim(TImageItem* item, const TTrimOptions& options, bool replace, const std::string& outputPath,
                 bool overwrite);
  bool QueueRecovery(TImageItem* item);
  // Stops the running job (at its next step), drops the queued trims (Stopped) and, with all or
  // not, the folders' searches (what they found stays listed); with all, the queued analyses too.
  void Stop(bool all);
  bool RemoveItem(TImageItem* item);
  // Drops what was named to be listed and is not yet: paths handed to the looking threads, folders
  // queued or being searched, and an image being added now. Then removes every item it can.
  void RemoveAll();
  // What RemoveAll drops before it removes the items, for a front end that removes them itself.
  void DropPendingAdds();
  // A job runs or waits, or a folder is being searched.
  bool IsBusy();
  bool IsTrimPending();
  void CollectTrimmable(const std::vector<TImageItem*>* selection, std::vector<TImageItem*>& list);
  TActivity GetActivity();
  TRunnerTotals GetTotals(const TDiscardChoice& choice, const std::vector<TImageItem*>* items);
  // The items in list order; read under the lock.
  std::vector<TImageItem*> Items();
  int32_t Changes();

  // Batches of trims. On a looking thread, a plan and a space check ask the file system about a
  // volume only while it answers (AskingAbout), and raise EUnanswered when they cannot be made
  // without one that does not.
  void PlanTargets(TTrimTargetArray& targets, const std::vector<TImageItem*>& items, bool replace,
                   const std::string& outputFolder, bool checkFiles);
  void PlanTargetsWithOptions(TTrimTargetArray& targets, const std::vector<TImageItem*>& items, bool replace,
                              const std::string& outputFolder, const TTrimOptions& options, bool checkFiles);
  // Grades the room each target's trim asks for (the figure its destination check will use) on
  // the volumes that will hold them; a target that will not fit is marked tcNoSpace. With
  // reading, what the copies store is read as it says; stop, when given and set, ends the reading
  // (what was read stays counted) and the check goes on with the analyses' bounds.
  void CheckSpace(TSpaceReport& report, TTrimTargetArray& targets, bool replace, const TTrimOptions& options,
                  TStoredReading reading = srNone, const std::atomic<bool>* stop = nullptr);
  void QueueTrims(const TTrimTargetArray& targets, const TTrimOptions& options, bool replace, bool overwrite);
  int32_t SparseSupportOf(const std::string& folder);
  // Looks again whether trims in place would refuse the items (ReplaceRefusal), as the file
  // system is now.
  void RecheckInPlace(const std::vector<TImageItem*>& items);
  // Looks at the files of the idle listed items (all of them when items is null): an analysed
  // image whose file changed since its analysis (its stamps) is queued to be analysed again, one
  // no longer at its name is marked Gone and failed; a failed or declined one is analysed again
  // once its file is back or changed (WatchStamps), or no other program holds it open for
  // writing any more (InUseFiles). Returns the items found so.
  std::vector<TImageItem*> AnalyseChanged(const std::vector<TImageItem*>* items);
  // Declines the analysis of an image another program holds open for writing (rkInUse), by the
  // trim's own test, before it is read and for the pieces the analysis found; AnalyseChanged then
  // looks at it again by that test only, not at each of that program's writes. For a front end
  // that lists images a running virtual machine may be writing; off, an analysis reads whatever
  // the file holds and the trim refuses such an image itself.
  void DeclineInUse(bool on);
  // Runs that look every intervalMs on threads of its own until the runner goes, so that no
  // front end's thread waits on a file system that answers slowly or not at all.
  void StartLooking(int32_t intervalMs);
  // Has a looking thread look at the items now (and, with inPlace, whether trims in place would
  // refuse them: RecheckInPlace), waiting for it at most waitMs; without those threads the look
  // runs on the caller's. Returns whether the look was done.
  bool LookNow(const std::vector<TImageItem*>& items, bool inPlace, int32_t waitMs);
  // The folder trimmed copies went to last: the analyses look there for an unfinished copy of
  // their image that a killed trim left (CopyLeftover). Empty: none is looked for.
  void SetCopyFolder(const std::string& folder);

 private:
  using TGuard = std::lock_guard<std::recursive_mutex>;

  void Enqueue(std::unique_ptr<TJob> job);
  // AskingAbout, raising EUnanswered where it answers false.
  void Asking(const std::string& path);
  // Lists an item found under a symbolic link under the name of the file itself, and analyses
  // it under that name (a trim in place refuses a link). Called under the lock.
  void TakeOwnName(TImageItem* item, const std::string& name);
  void RemoveJobAt(size_t index);
  // The first queued job that waits on no drive known not to answer (the rows of its image say
  // "Waiting for the drive"); queue_.size() when every one does. Under the lock.
  size_t NextJobIndex();
  // Runs the next job; false when none runs, with passedOver set when the queue holds jobs that
  // wait on drives that do not answer.
  bool RunNextJob(bool& passedOver);
  void RunScanJob(TJob& job);
  // A part of a folder's search, on a looking thread (TFolderSearch).
  void SearchPart(const std::string& folder, const std::shared_ptr<TFolderSearch>& search);
  void RunAnalyseJob(TJob& job);
  void RunTrimJob(TJob& job);
  // Takes the stamps of what the item's trim, just ended, left (TImageItem::TrimLeft).
  void NoteTrimLeft(TImageItem* item);
  // Declines the item's analysis (rkInUse) when another program may write one of the files, by
  // the trim's own test; the image is then looked at again by that test (InUseFiles).
  void RefuseInUse(TImageItem* item, const std::vector<std::string>& files);
  void HandleJobError(TJob& job, const std::exception* e);
  void KeepWalk(TImageItem* item, std::shared_ptr<const TVolumeWalk> walk);
  // Reads what copies of the item's image store (ReadStoredFigures) unless that is known for its
  // analysis; false when it was not read (stopped, the drive not answering, the image changed).
  bool ReadStored(TImageItem* item, const std::atomic<bool>* stop);
  void Progress(uint32_t phase, int64_t done, int64_t total);
  void QueueAnalysis(TImageItem* item);
  void Execute();
  // The unfinished copy of the item's image in the copy folder, as the file system is now.
  std::string FindCopyLeftover(const std::string& path, TContainerFormat format);
  // Only the items still listed, under the lock.
  std::vector<TImageItem*> ListedOf(const std::vector<TImageItem*>& items);
  // AddPath's work: asks the file system what the path is and adds it, unless Remove All dropped
  // the adds pending since serial (the list's serial when it was named; -1: added whatever).
  void AddNamed(const std::string& path, int64_t serial);
  TImageItem* AddImageNamed(const std::string& path, TContainerFormat format, int64_t serial);
  void AddFolderNamed(const std::string& folder, int64_t serial);
  // Whether an add named at serial is still to be made; under the lock.
  bool AddStillWanted(int64_t serial) const { return serial < 0 || serial == listSerial_; }

  friend class TLooking;

  std::recursive_mutex lock_;
  std::mutex wakeMutex_;
  std::condition_variable wakeCond_;
  bool wakeSignalled_ = false;
  std::vector<std::unique_ptr<TImageItem>> items_;
  std::vector<std::unique_ptr<TJob>> queue_;
  std::thread thread_;
  std::unique_ptr<TJob> current_;
  std::unique_ptr<TProgressSink> sink_;
  // TActivity::StoppedSearches, guarded by lock_.
  std::vector<std::string> stoppedSearches_;
  uint32_t phase_ = 0;
  int64_t done_ = 0;
  int64_t total_ = 0;
  // Steady milliseconds when the running job began or last told its progress.
  int64_t progressMs_ = 0;
  std::atomic<bool> stopping_{false};
  bool workerEnded_ = false;  // under wakeMutex_
  std::condition_variable endCond_;
  // Moved on by each Remove All (under the lock; read without it to mark what is handed over).
  std::atomic<int64_t> listSerial_{0};
  int32_t changes_ = 0;
  int64_t walkSerial_ = 0;
  std::string sparseFolder_;
  int32_t sparseAnswer_ = 0;
  bool sparseCached_ = false;
  std::string copyFolder_;
  bool declineInUse_ = false;
  std::unique_ptr<TLooking> looking_;
};

// Holds the runner's lock for its scope, so that an early return or an exception never leaves
// it taken. Re-entrant like the lock itself: a guard may be taken while another is held.
class TRunnerLock {
 public:
  explicit TRunnerLock(TJobRunner& runner) : runner_(runner) { runner_.Lock(); }
  ~TRunnerLock() { runner_.Unlock(); }
  TRunnerLock(const TRunnerLock&) = delete;
  TRunnerLock& operator=(const TRunnerLock&) = delete;

 private:
  TJobRunner& runner_;
};

// A file beside the image that recovery leaves alone keeps a trim in place from it, in the words
// the trim refuses it with (StrangerLeftoverText); none when stranger is empty.
TInPlaceRefusal LeftoverRefusal(const std::string& path, const std::string& stranger);

int32_t CountTargetsWithClash(const TTrimTargetArray& targets, int32_t clash);
std::string TargetClashPath(const TTrimTarget& target);
std::string OutputPathFor(const std::string& sourcePath, const std::string& outputFolder, int32_t sparse,
                          TContainerFormat sourceFormat);
// The folder copies would be written into, or the nearest folder above it that is there (where
// it would be made), when this process may not write into it (OsCheckWritable: a read-only
// volume, no permission), with why in error; empty when it may, or when no folder of the path is
// there to ask.
std::string UnwritableCopiesFolder(const std::string& folder, TOsError& error);
