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
  // Never freed: its workers wait on it until the program ends.
  static TWorkerPool& Get() {
    static TWorkerPool* const pool = new TWorkerPool;
    return *pool;
  }

  bool Start(const std::shared_ptr<TOrlixWorkerJob>& job) {
    const std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(job);
    // Each idle worker takes one queued job; a job more than they take wants another worker.
    if (queue_.size() > idle_ && workers_ < TOrlixWorkerJob::kMaxWorkers) {
      try {
        std::thread([this] { Serve(); }).detach();
        ++workers_;
      } catch (const std::system_error&) {
        if (workers_ == 0) {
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
  void Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      ++idle_;
      wake_.wait(hold, [this] { return !queue_.empty(); });
      --idle_;
      std::shared_ptr<TOrlixWorkerJob> job = std::move(queue_.front());
      queue_.pop_front();
      const std::function<void(TOrlixWorkerJob&)> hook = beforeWork_;
      hold.unlock();
      if (hook) hook(*job);
      job->Run();
      job.reset();  // an owner that let go leaves the job to be freed here
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<TOrlixWorkerJob>> queue_;  // under lock_, as the rest
  size_t idle_ = 0;                                     // workers waiting for a job
  int workers_ = 0;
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
