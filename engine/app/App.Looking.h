// The looking threads of the job runner and their watch: the file system is asked, on threads of
// their own, what became of the files of the listed images, so that a front end that shows them
// never waits on a drive that answers slowly or not at all, and a drive that does not answer holds
// up no look, plan or add of files on other drives.
//
// Who owns what:
// - The front end's thread (a window's) hands work over and returns at once: paths to add
//   (AddPath), tasks (RunLooking), a look at some items (LookNow, which waits a bounded time for
//   the answer). It reads the items only under the runner's lock, which no thread holds across a
//   call to the file system.
// - The looking threads (helpers, at most kMaxHelpers) take the work in the order it was handed
//   over: the adds and tasks, a look asked for, and once an interval the look at the idle listed
//   items (AnalyseChanged): the stamps of their files, and whether another program holds them
//   open for writing. One helper takes work at a time; once the work it runs has waited
//   kMoveOnMs on a call, the next idle helper takes the next work (a new helper is started while
//   none is idle), so that a call that sleeps on one drive holds up only what it asks. A look
//   takes what it needs of the items under the runner's lock, lets the lock go, asks the file
//   system, and takes the lock again to apply what it found to the items that are still listed,
//   idle and in the state they were looked at in; a look of the whole list that a later one
//   overtook applies nothing.
// - While a helper waits on one item's files, that item is the one its call asks about (its
//   probe); a task names each path it asks about the same way (AskingAbout), and an add its
//   path. A look leaves out the items of a volume (st_dev, as the item's add found it; for a
//   path, the table of mounts) that a call has waited on for kMoveOnMs or more; once that call
//   has waited kUnansweredMs, they are the items whose drive does not answer (Unanswered), as
//   their look cannot be made.
// - A volume a call waits on keeps that one thread: the adds and tasks handed over that ask about
//   it (the paths they name) wait in the queue, and the work of other volumes goes on beside it
//   on the threads left. A task asks about a path of such a volume only if it names nothing else
//   to wait for (AskingAbout answers false). A task its giver dropped before it began leaves the
//   queue.
// - A folder a user names is searched on the looking threads (TFolderSearch), each folder's
//   images listed as soon as it is read; a volume mounted inside it is not asked about there but
//   searched apart, as work of its own held by its volume like an add. A search's thread counts
//   each folder it reads as a call of its own, and names the folder (LookingIn).
// - The runner's worker (App.Jobs) runs the jobs the look queues (an analysis again); the stamps
//   the look compares are those the worker's analysis took. The look leaves the files of an image
//   with a job to the job, but asks their drive whether it answers (AskBusyDrives): a job whose
//   drive does not is passed over by the worker until it does.
// - lookMutex_ guards the hand-over queue, the helpers' states, the look asked for and its answer;
//   the runner's lock guards the items, the probes, and the items kept while tasks run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/app/App.Swap.h"
#include "engine/core/Core.ImageFile.h"
#include "platform/Platform.Folder.h"

class TImageItem;
class TJobRunner;

// How long the look waits on one image's file before its row says its volume does not answer.
constexpr uint64_t kUnansweredMs = 2000;

// How long work on a looking thread waits on a call before the next work goes on beside it.
constexpr uint64_t kMoveOnMs = 250;

// How many looking threads there are at most: a call that never returns keeps its thread.
constexpr size_t kMaxHelpers = 6;

// How long a look of the whole list spends at most asking whether other programs hold ready
// images open for writing: the images are asked in turn, as many a turn as fit (at least one).
constexpr uint64_t kInUseTurnMs = 20;

// A file whose stamp the look compares: by its name (a symbolic link itself), or, with Follow,
// through links (the file the name leads to). A stamp of all zero is of a file that is not there.
struct TWatchedFile {
  std::string Path;
  TFileStamp Stamp;
  bool Follow = false;
};

// The stamps of the image's name and of its folder, all zero for one that is not there (a file
// moved into or out of the folder moves the folder's).
std::vector<TWatchedFile> WatchStampsOf(const std::string& path);
// The files an analysis opened (each piece of a disk, the file a link leads to), through links,
// with the stamps taken on its handles, added to the watch once each.
void WatchOpened(std::vector<TWatchedFile>& watch, const std::vector<TOpenedFile>& opened);
// Whether one of the stamps is no longer the stamp of its file (another, or none).
bool WatchStampsMoved(const std::vector<TWatchedFile>& stamps);
// The first of the files on which the trim's own test finds that another program may write them
// (it holds one open for writing); empty when none. Only what leads to a plain file is tested:
// what does not (a pipe would hold the test up) is refused by the analysis for what it is.
std::string FileInUse(const std::vector<std::string>& files);
// Why an image is declined while another program holds its file open for writing.
std::string InUseText(const std::string& file);
// Whether two mounts are one volume: by device where both tell one, else by mount point.
bool SameMount(const TMountOf& a, const TMountOf& b);

// A call that was not made, as the drive it would ask has not answered another for a while.
class EUnanswered : public std::runtime_error {
 public:
  explicit EUnanswered(const std::string& path);
};

// A folder named to be searched for images on the looking threads. Each volume mounted inside it
// is searched apart (a part of the search), held by its own volume, so that a drive that does not
// answer keeps only the part that asked it, and the rest of the search and the runner's jobs go on.
struct TFolderSearch {
  std::string Folder;
  int64_t Serial = -1;  // the list's serial when it was named
  // Stopped (Stop, Remove All): its parts list nothing more and leave the queue.
  std::atomic<bool> Stopped{false};
  int32_t Parts = 0;              // under lookMutex_: parts handed over and not ended
  std::atomic<int64_t> Found{0};  // images listed so far
};

class TLooking {
 public:
  explicit TLooking(TJobRunner& runner);
  ~TLooking();
  TLooking(const TLooking&) = delete;
  TLooking& operator=(const TLooking&) = delete;

  // Starts the looking threads, which look every intervalMs until the runner goes.
  void Start(int32_t intervalMs);
  // Hands a path over to be added on a looking thread, named at the list's serial (an add
  // dropped since is not made); false when those threads do not run.
  bool HandOverAdd(const std::string& path, int64_t serial);
  int32_t AddsPending();
  // Drops the paths handed over that are not being added yet, and ends the folders' searches.
  void DropAdds();
  // Hands a folder's search over (TFolderSearch), named at the list's serial; false when those
  // threads do not run.
  bool HandOverSearch(const std::string& folder, int64_t serial);
  // On a search's thread: the part below the mount point is searched apart, held by its volume.
  void HandOverPart(const TMountOf& mount, const std::shared_ptr<TFolderSearch>& search);
  // On a search's thread, before it reads the folder: the call it waits on is about that folder.
  void Listing(const std::string& folder);
  // Whether a search that was not stopped has parts waiting or running.
  bool Searching() { return LiveSearch() != nullptr; }
  // The first search that was not stopped and has parts waiting or running; null when none.
  std::shared_ptr<TFolderSearch> LiveSearch();
  // Ends every search: its parts in the queue are dropped, and those running list nothing more.
  void StopSearches();
  // Hands a task over to be run on a looking thread, begun once no call about the volume of one
  // of paths (the files and folders it asks about) has waited kMoveOnMs, and never once dropped
  // is set (when given); false when those threads do not run. held: it waits for such a call now.
  bool HandOverTask(std::function<void()>& task, const std::vector<std::string>& paths,
                    const std::shared_ptr<std::atomic<bool>>& dropped, bool& held);
  // Whether no call about the volume of one of the paths has waited kMoveOnMs or more.
  bool Answers(const std::vector<std::string>& paths);
  // On the calling thread, before a call about path: that call is the one it waits on, until the
  // next (an empty path: none). False, and the path left alone, when a call of another thread
  // about its volume has waited kMoveOnMs or more: this one would only wait beside it.
  bool AskingAbout(const std::string& path);
  // TJobRunner::LookNow, AnalyseChanged and RecheckInPlace. A look at given items asks of each
  // ready one whether another program holds it open for writing; the look of the whole list asks
  // that of the ready items in turn, for kInUseTurnMs a look.
  bool LookNow(const std::vector<TImageItem*>& items, bool inPlace, int32_t waitMs);
  std::vector<TImageItem*> AnalyseChanged(const std::vector<TImageItem*>* items);
  void RecheckInPlace(const std::vector<TImageItem*>& items);
  // Asks the threads to end after what they do now.
  void AskStop();
  // Waits until every looking thread has ended (or none started), at most until the deadline.
  bool WaitEnded(std::chrono::steady_clock::time_point deadline);
  // Ends the threads, waiting for them.
  void Stop();

  // Under the runner's lock: the listed items whose look cannot be made, as a call about their
  // files (or another file of their volume) has waited kUnansweredMs or more; in list order. Of
  // the images with a job queued or running, whose files the look leaves to the job, a call about
  // their drive and about the folder of their copies tells (AskBusyDrives).
  std::vector<TImageItem*> Unanswered();
  // Whether a call about the volume has waited kUnansweredMs or more: its drive does not answer.
  bool VolumeUnanswered(const TMountOf& volume);
  // Under the runner's lock: the path being added (or the folder a search reads) that has waited
  // longest, and whether it has waited kUnansweredMs or more; empty when none is. A search that
  // was stopped tells of none, even while its call has not returned.
  std::string Adding(bool& unanswered);
  // Under the runner's lock, as an item leaves the list: no call waits on it any more, and while
  // tasks run on the looking threads the item is kept (true) until they end, as they may still
  // read it.
  bool Retire(std::unique_ptr<TImageItem>& item);

 private:
  struct TLook;
  struct THelper;
  // What a call of a looking thread asks the file system about (under probeMutex_).
  struct TProbe {
    TImageItem* Item = nullptr;
    TMountOf Volume;     // the volume asked about (of an item: its device only)
    std::string Path;    // a path being added, or the folder a search reads
    uint64_t Since = 0;  // SteadyMs when the call began; 0 when none runs
    // Of a search: its work is a series of calls, each counted on its own from its Since.
    std::shared_ptr<TFolderSearch> Search;
  };
  // Work handed over: a path to add, or a task.
  struct TUnit {
    bool Add = false;
    std::string Path;
    std::vector<TMountOf> Volumes;  // of the paths it asks about (an add: its path's)
    int64_t Serial = 0;
    uint64_t Queued = 0;  // SteadyMs when it was handed over (an add)
    std::function<void()> Task;
    std::shared_ptr<std::atomic<bool>> Dropped;
    std::shared_ptr<TFolderSearch> Search;  // a part of a folder's search, below Path
  };
  enum TWork { wkAdd, wkTask, wkSearch, wkAsked, wkPass };

  // The helper the calling thread is, of whichever runner; null on other threads.
  static THelper*& Current();
  // The probe of the calling thread (a helper's own, else the one of the threads that are not
  // helpers); under probeMutex_.
  TProbe& ProbeHere();
  // Under lookMutex_ and probeMutex_: whether a call of another thread than here's, about the
  // item's files or the volume, has waited kMoveOnMs or more (of a volume: or the work the call is
  // part of has).
  bool StuckLocked(const TImageItem* item, const TMountOf* volume, const TProbe* here, uint64_t now) const;
  // The item whose files the calling thread asks the file system about now; null when none. With
  // volume, the call is about that volume (the folder of the item's copies), else the item's own.
  void LookingAt(TImageItem* item, const TMountOf* volume = nullptr);
  // The call of the calling thread has returned: it waits on no drive until it asks the next.
  void LetGoProbe();
  // After a look of the whole list: the drive of each image with a job queued or running, and of
  // the folder each such copy goes to, is asked one question that no cache answers (AskVolume) and
  // takes no time where it answers, once a volume, unless a call waits on it already. So a drive that stops answering
  // is known while a job waits in the queue for it (the runner passes that job over), and the row of a job that waits
  // on it says so.
  void AskBusyDrives();
  // Under the runner's lock: whether a call of another thread has waited kMoveOnMs or more on the
  // item's files or its volume: its look is left out.
  bool Stuck(const TImageItem* item);
  std::vector<TImageItem*> Look(const std::vector<TImageItem*>* items, uint64_t pass);
  // Asks of the ready items among the looks whether another program holds one open for writing
  // (TLook::InUse): each of them when asked, else in turn (inUseNext_) for kInUseTurnMs. True
  // when one is.
  bool AskInUse(std::vector<TLook>& looks, bool asked);
  // A helper's loop: takes the next work when no other helper runs work that has waited less
  // than kMoveOnMs, until asked to stop.
  void Serve(THelper* helper);
  // Takes and runs the next work, with lookMutex_ (held by l) let go meanwhile.
  void RunNext(THelper* helper, std::unique_lock<std::mutex>& l);
  void RunUnit(TUnit& unit);
  // Starts a helper when none is idle beside the caller (under lookMutex_).
  void Spare();
  // SteadyMs from which work that runs has waited kMoveOnMs or more (under lookMutex_).
  uint64_t FreeAt() const;
  // The first unit handed over that may run now: none that asks about a volume a call has waited
  // on for kMoveOnMs or more (it would only wait beside it); units dropped leave the queue. Under
  // lookMutex_; units_.end() when none.
  std::vector<TUnit>::iterator NextUnit(uint64_t now);

  TJobRunner& runner_;
  std::vector<std::unique_ptr<THelper>> helpers_;  // under lookMutex_; freed with the TLooking
  TProbe outside_;                                 // of the threads that are not helpers
  std::mutex lookMutex_;
  // Guards the probes; taken last (after the runner's lock and lookMutex_).
  mutable std::mutex probeMutex_;
  std::condition_variable lookCond_;
  bool started_ = false;
  bool lookStop_ = false;
  int32_t intervalMs_ = 1000;
  uint64_t nextLook_ = 0;  // SteadyMs of the next look of the whole list
  uint64_t passesStarted_ = 0;
  uint64_t passApplied_ = 0;  // under the runner's lock: the last look of the whole list applied
  bool lookWanted_ = false;
  std::vector<TImageItem*> lookItems_;
  std::vector<TUnit> units_;                              // adds, tasks and parts of searches, in order
  std::vector<std::shared_ptr<TFolderSearch>> searches_;  // the searches not stopped or ended
  int32_t addsPending_ = 0;                               // paths handed over and not yet added
  // While tasks run on the looking threads (under the runner's lock): the items removed
  // meanwhile are kept here until none runs, as they may still read them.
  int32_t tasksRunning_ = 0;
  std::vector<std::unique_ptr<TImageItem>> retired_;
  bool lookInPlace_ = false;
  uint64_t lookAsked_ = 0, lookDone_ = 0;  // serial numbers of the looks asked for and done
  std::atomic<size_t> inUseNext_{0};       // the turn of the next ready item asked
  // The folders of ready images whose stamp the look found settled (unchanged for a while) with
  // no running trim's files beside those images: while a folder keeps that stamp, no file was
  // made in it since, and its images are not asked again (QuietFolder). Under folderMutex_.
  std::mutex folderMutex_;
  std::map<std::string, TFileStamp> quietFolders_;
  bool QuietFolder(const std::string& folder, const TFileStamp& stamp);
  void RememberQuiet(const std::string& folder, const TFileStamp& stamp);
};
