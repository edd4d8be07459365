// The looking thread of the job runner and its watch: the file system is asked, on a thread of
// its own, what became of the files of the listed images, so that a front end that shows them
// never waits on a drive that answers slowly or not at all.
//
// Who owns what:
// - The front end's thread (a window's) hands work over and returns at once: paths to add
//   (AddPath), tasks (RunLooking), a look at some items (LookNow, which waits a bounded time for
//   the answer). It reads the items only under the runner's lock, which no thread holds across a
//   call to the file system.
// - The looking thread owns the hand-over queue's work and the watch: it adds the paths handed to
//   it, runs the tasks, and once an interval looks at the idle listed items (AnalyseChanged): the
//   stamps of their files, and whether another program holds them open for writing. It takes
//   what it needs of the items under the runner's lock, lets the lock go, asks the file system,
//   and takes the lock again to apply what it found to the items that are still listed, idle and
//   in the state they were looked at in. While it waits on one item's files, that item is the one
//   the look waits on (Unanswered, after kUnansweredMs).
// - The runner's worker (App.Jobs) runs the jobs the look queues (an analysis again); the stamps
//   the look compares are those the worker's analysis took.
// - lookMutex_ guards only the hand-over queue, the look asked for and its answer; the runner's
//   lock guards the items, the item the look waits on, and the items kept while a task runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/app/App.Swap.h"
#include "engine/core/Core.ImageFile.h"

class TImageItem;
class TJobRunner;

// How long the look waits on one image's file before its row says its volume does not answer.
constexpr uint64_t kUnansweredMs = 2000;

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

class TLooking {
 public:
  explicit TLooking(TJobRunner& runner);
  ~TLooking();
  TLooking(const TLooking&) = delete;
  TLooking& operator=(const TLooking&) = delete;

  // Starts the thread, which looks every intervalMs until the runner goes.
  void Start(int32_t intervalMs);
  // Hands a path over to be added on the looking thread, named at the list's serial (an add
  // dropped since is not made); false when that thread does not run.
  bool HandOverAdd(const std::string& path, int64_t serial);
  int32_t AddsPending();
  // Drops the paths handed over that are not being added yet.
  void DropAdds();
  // Hands a task over to be run on the looking thread; false when that thread does not run.
  bool HandOverTask(std::function<void()>& task);
  // TJobRunner::LookNow, AnalyseChanged and RecheckInPlace. A look at given items asks of each
  // ready one whether another program holds it open for writing; the look of the whole list asks
  // that of the ready items in turn, for kInUseTurnMs a look.
  bool LookNow(const std::vector<TImageItem*>& items, bool inPlace, int32_t waitMs);
  std::vector<TImageItem*> AnalyseChanged(const std::vector<TImageItem*>* items);
  void RecheckInPlace(const std::vector<TImageItem*>& items);
  // Asks the thread to end after what it does now.
  void AskStop();
  // Waits until the thread has ended (or never started), at most until the deadline.
  bool WaitEnded(std::chrono::steady_clock::time_point deadline);
  // Ends the thread, waiting for it.
  void Stop();

  // Under the runner's lock: the item whose files the look has waited on for kUnansweredMs or
  // more; null when none.
  TImageItem* Unanswered() const;
  // Under the runner's lock, as an item leaves the list: the look no longer waits on it, and while
  // a task runs on the looking thread the item is kept (true) until the task ends, as it may still
  // read it.
  bool Retire(std::unique_ptr<TImageItem>& item);

 private:
  struct TLook;

  // The item whose files the look asks the file system about now; null when none.
  void LookingAt(TImageItem* item);
  // Asks of the ready items among the looks whether another program holds one open for writing
  // (TLook::InUse): each of them when asked, else in turn (inUseNext_) for kInUseTurnMs. True
  // when one is.
  bool AskInUse(std::vector<TLook>& looks, bool asked);
  void Loop(int32_t intervalMs);
  // Runs the adds and tasks handed to the looking thread, with lookMutex_ (held by l) let go
  // meanwhile; false when there were none.
  bool RunHandedOver(std::unique_lock<std::mutex>& l);

  TJobRunner& runner_;
  TImageItem* lookingAt_ = nullptr;
  uint64_t lookingSince_ = 0;  // SteadyMs when the look began to ask about lookingAt_
  std::thread thread_;
  std::mutex lookMutex_;
  std::condition_variable lookCond_;
  bool lookStop_ = false;
  bool ended_ = false;
  bool lookWanted_ = false;
  std::vector<TImageItem*> lookItems_;
  std::vector<std::pair<std::string, int64_t>> adds_;  // paths to add, in order, with their serial
  std::vector<std::function<void()>> lookTasks_;       // tasks to run, in order
  int32_t addsPending_ = 0;                            // paths handed over and not yet added
  // While a task runs on the looking thread (under the runner's lock): the items removed
  // meanwhile are kept here until it ends, as it may still read them.
  bool taskRunning_ = false;
  std::vector<std::unique_ptr<TImageItem>> retired_;
  bool lookInPlace_ = false;
  uint64_t lookAsked_ = 0, lookDone_ = 0;  // serial numbers of the looks asked for and done
  size_t inUseNext_ = 0;                   // the looking thread's: the turn of the next ready item asked
};
