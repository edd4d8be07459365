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

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/app/App.Swap.h"

class TImageItem;
class TJobRunner;

// How long the look waits on one image's file before its row says its volume does not answer.
constexpr uint64_t kUnansweredMs = 2000;

// The stamps of the image's file and of its folder, all zero for one that is not there (a file
// moved into or out of the folder moves the folder's).
std::vector<TStampedFile> WatchStampsOf(const std::string& path);
// Whether one of the stamps is no longer the stamp of its file (another, or none).
bool WatchStampsMoved(const std::vector<TStampedFile>& stamps);
// The first of the files on which the trim's own test finds that another program may write them
// (it holds one open for writing); empty when none. Only plain files are tested: what is not one
// (a pipe would hold the test up) is refused by the analysis for what it is.
std::string FileInUse(const std::vector<std::string>& files);

class TLooking {
 public:
  explicit TLooking(TJobRunner& runner);
  ~TLooking();
  TLooking(const TLooking&) = delete;
  TLooking& operator=(const TLooking&) = delete;

  // Starts the thread, which looks every intervalMs until the runner goes.
  void Start(int32_t intervalMs);
  // Hands a path over to be added on the looking thread; false when that thread does not run.
  bool HandOverAdd(const std::string& path);
  int32_t AddsPending();
  // Hands a task over to be run on the looking thread; false when that thread does not run.
  bool HandOverTask(std::function<void()>& task);
  // TJobRunner::LookNow, AnalyseChanged and RecheckInPlace.
  bool LookNow(const std::vector<TImageItem*>& items, bool inPlace, int32_t waitMs);
  std::vector<TImageItem*> AnalyseChanged(const std::vector<TImageItem*>* items);
  void RecheckInPlace(const std::vector<TImageItem*>& items);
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
  // The item whose files the look asks the file system about now; null when none.
  void LookingAt(TImageItem* item);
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
  bool lookWanted_ = false;
  std::vector<TImageItem*> lookItems_;
  std::vector<std::string> adds_;                 // paths to add, in order
  std::vector<std::function<void()>> lookTasks_;  // tasks to run, in order
  int32_t addsPending_ = 0;                       // paths handed over and not yet added
  // While a task runs on the looking thread (under the runner's lock): the items removed
  // meanwhile are kept here until it ends, as it may still read them.
  bool taskRunning_ = false;
  std::vector<std::unique_ptr<TImageItem>> retired_;
  bool lookInPlace_ = false;
  uint64_t lookAsked_ = 0, lookDone_ = 0;  // serial numbers of the looks asked for and done
};
