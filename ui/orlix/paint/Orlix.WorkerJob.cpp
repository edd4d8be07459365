#include "ui/orlix/paint/Orlix.WorkerJob.h"

#include <exception>
#include <system_error>
#include <thread>

bool TOrlixWorkerJob::Start(const std::shared_ptr<TOrlixWorkerJob>& job) {
  try {
    std::thread([job] { job->Run(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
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
