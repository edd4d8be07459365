// Work handed to a worker thread, which its owner polls (or waits a while for) on the painting
// thread and then takes the results of. The worker and the owner share the job, so either may let
// go first: an owner that goes away leaves its worker to end and free the job alone.
//
// The workers are few and long-lived: a job goes into one queue that every view shares, and an
// idle worker takes it; a worker is started only when a job comes while none is idle (at most
// kMaxWorkers of them, the jobs beyond wait in the queue), and then waits for the next job for the
// rest of the program. No job waits for a thread's start or end beyond the first, which under a
// loaded Wine held a picture back past a minute.
//
// A derived job keeps its inputs and its results as plain members. The inputs are set before the
// job starts and only read after; the results are written by Work alone and read by the owner
// only once Done says so: the job's lock, taken by the worker to mark the end and by the owner to
// see it, orders the two, and the worker touches nothing of the job after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TOrlixWorkerJob {
 public:
  static constexpr int kMaxWorkers = 4;

  TOrlixWorkerJob() = default;
  TOrlixWorkerJob(const TOrlixWorkerJob&) = delete;
  TOrlixWorkerJob& operator=(const TOrlixWorkerJob&) = delete;
  virtual ~TOrlixWorkerJob() = default;

  // Queues the job for a worker, which shares it until its work has ended; false, having queued
  // nothing, when there is no worker and none is to be had (the caller then runs it itself).
  static bool Start(const std::shared_ptr<TOrlixWorkerJob>& job);
  // Runs the work on this thread and marks the job done; once only.
  void Run();
  bool Done() const;
  // Waits at most wait for the work to end; whether it has.
  bool WaitDone(std::chrono::milliseconds wait);

  // For tests: called on the worker with each job it takes, just before its work (null: none).
  static void SetBeforeWork(std::function<void(TOrlixWorkerJob&)> hook);

 protected:
  // The work. A std::exception it throws ends it as it stands (the results it has written so far
  // are what the owner finds), since nothing may leave a worker.
  virtual void Work() = 0;

 private:
  mutable std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;  // under lock_
};
