#include "ui/orlix/paint/Orlix.WorkerJob.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The queue and the workers every job shares (see the header).
class TWorkerPool {
 public:
  // The pool itself is never freed (a worker still in a job at the program's end goes on using
  // it); its idle workers are ended and joined as the program ends, so that no thread waits in it
  // while the process goes (Wine's end of a process that still has such threads has killed it).
  static TWorkerPool& Get() {
    static TWorkerPool* const pool = new TWorkerPool;
    static const struct TEnder {
      ~TEnder() { pool->End(); }
    } ender;
    return *pool;
  }

  bool Start(const std::shared_ptr<TOrlixWorkerJob>& job) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (ending_) return false;
    queue_.push_back(job);
    // Each idle worker takes one queued job; a job more than they take wants another worker.
    if (queue_.size() > idle_ && workers_.size() < size_t(TOrlixWorkerJob::kMaxWorkers)) {
      workers_.emplace_back();
      TWorker& worker = workers_.back();
      try {
        worker.Thread = std::thread([this, &worker] { Serve(worker); });
      } catch (const std::system_error&) {
        workers_.pop_back();
        if (workers_.empty()) {
          queue_.pop_back();
          return false;
        }
      }
    }
    wake_.notify_one();
    return true;
  }

  void SetBeforeWork(std::function<void(TOrlixWorkerJob&)> hook) {
    const std::lock_guard<std::mutex> hold(lock_);
    beforeWork_ = std::move(hook);
  }

 private:
  struct TWorker {
    std::thread Thread;
    bool Left = false;  // under lock_: it has served its last job
  };

  void Serve(TWorker& self) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ++idle_;
      wake_.wait(hold, [this] { return !queue_.empty() || ending_; });
      --idle_;
      if (queue_.empty()) break;
      std::shared_ptr<TOrlixWorkerJob> job = std::move(queue_.front());
      queue_.pop_front();
      const std::function<void(TOrlixWorkerJob&)> hook = beforeWork_;
      hold.unlock();
      if (hook) hook(*job);
      job->Run();
      job.reset();  // an owner that let go leaves the job to be freed here
      hold.lock();
    }
    self.Left = true;
    left_.notify_all();
  }

  // Ends the workers once the queue is empty: the idle ones at once; those still in a job get a
  // second to end it and are then left to end alone.
  void End() {
    std::unique_lock<std::mutex> hold(lock_);
    ending_ = true;
    wake_.notify_all();
    left_.wait_for(hold, std::chrono::seconds(1), [this] {
      for (const TWorker& worker : workers_)
        if (!worker.Left) return false;
      return true;
    });
    for (TWorker& worker : workers_) {
      if (worker.Left)
        worker.Thread.join();
      else
        worker.Thread.detach();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, left_;
  std::deque<std::shared_ptr<TOrlixWorkerJob>> queue_;  // under lock_, as the rest
  std::deque<TWorker> workers_;                         // a deque: each worker keeps its place
  size_t idle_ = 0;                                     // workers waiting for a job
  bool ending_ = false;
  std::function<void(TOrlixWorkerJob&)> beforeWork_;
};

}  // namespace

bool TOrlixWorkerJob::Start(const std::shared_ptr<TOrlixWorkerJob>& job) { return TWorkerPool::Get().Start(job); }

void TOrlixWorkerJob::SetBeforeWork(std::function<void(TOrlixWorkerJob&)> hook) {
  TWorkerPool::Get().SetBeforeWork(std::move(hook));
}

void TOrlixWorkerJob::Run() {
  try {
    Work();
  } catch (const std::exception&) {
    // Damaged input ends the work with what it has: nothing may leave a worker.
  }
  const std::lock_guard<std::mutex> hold(lock_);
  done_ = true;
  ended_.notify_all();  // the last the worker does with the job before it lets its share go
}

bool TOrlixWorkerJob::Done() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return done_;
}

bool TOrlixWorkerJob::WaitDone(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(lock_);
  return ended_.wait_for(hold, wait, [this] { return done_; });
}
