// The worker job that the picture decodes share: what its owner sees of it while the worker runs
// and after, and who frees it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ui/orlix/paint/Orlix.WorkerJob.h"

namespace {

using namespace std::chrono_literals;

// Waits for the test to open its gate, then writes its result (and, asked to, throws after it);
// says when it is freed.
struct TGatedJob : TOrlixWorkerJob {
  std::shared_future<void> Gate;
  bool Throw = false;
  int Result = 0;
  std::shared_ptr<std::atomic<bool>> Freed = std::make_shared<std::atomic<bool>>(false);

  ~TGatedJob() override { *Freed = true; }

 protected:
  void Work() override {
    Gate.wait();
    Result = 42;
    if (Throw) throw std::runtime_error("damaged");
  }
};

std::shared_ptr<TGatedJob> GatedJob(std::promise<void>& open, bool thrown) {
  auto job = std::make_shared<TGatedJob>();
  job->Gate = open.get_future().share();
  job->Throw = thrown;
  return job;
}

}  // namespace

// The owner sees the job running until the worker ends, then its result; a throwing work ends the
// job as well, with what it had written.
TEST(OrlixWorkerJob, TheOwnerTakesTheResultOnceTheWorkerHasEnded) {
  for (const bool thrown : {false, true}) {
    SCOPED_TRACE(thrown);
    std::promise<void> open;
    const std::shared_ptr<TGatedJob> job = GatedJob(open, thrown);
    ASSERT_TRUE(TOrlixWorkerJob::Start(job));
    EXPECT_FALSE(job->WaitDone(20ms));
    EXPECT_FALSE(job->Done());
    open.set_value();
    ASSERT_TRUE(job->WaitDone(60s));
    EXPECT_TRUE(job->Done());
    EXPECT_EQ(job->Result, 42);
  }
}

// Run does the work on the calling thread: done when it returns, a throw kept inside.
TEST(OrlixWorkerJob, RunWorksOnTheCallingThread) {
  std::promise<void> open;
  open.set_value();
  const std::shared_ptr<TGatedJob> job = GatedJob(open, true);
  EXPECT_NO_THROW(job->Run());
  EXPECT_TRUE(job->Done());
  EXPECT_TRUE(job->WaitDone(0ms));
  EXPECT_EQ(job->Result, 42);
}

// An owner that lets its job go while the worker runs leaves the worker to end and free it.
TEST(OrlixWorkerJob, AJobLetGoIsFreedByItsWorker) {
  std::promise<void> open;
  std::shared_ptr<TGatedJob> job = GatedJob(open, false);
  const std::shared_ptr<std::atomic<bool>> freed = job->Freed;
  ASSERT_TRUE(TOrlixWorkerJob::Start(job));
  job.reset();
  EXPECT_FALSE(*freed);
  open.set_value();
  for (int i = 0; i < 6000 && !*freed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*freed);
}

// The jobs share a few long-lived workers: run one after another, or more at once than there are
// workers (those beyond wait in the queue), they all end, and no more than kMaxWorkers threads
// ever start for them. A thread per job starts one for each of the 32.
TEST(OrlixWorkerJob, JobsShareAFewLongLivedWorkers) {
  struct TNoteThread : TOrlixWorkerJob {
    std::shared_future<void> Gate;
    bool NewThread = false;

   protected:
    void Work() override {
      thread_local bool seen = false;
      NewThread = !seen;
      seen = true;
      if (Gate.valid()) Gate.wait();
    }
  };
  // A working worker ends each of these in milliseconds; a job lost in the queue never ends.
  int newThreads = 0;
  for (int i = 0; i < 20; ++i) {
    auto job = std::make_shared<TNoteThread>();
    ASSERT_TRUE(TOrlixWorkerJob::Start(job));
    ASSERT_TRUE(job->WaitDone(60s)) << i;
    newThreads += job->NewThread;
  }
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  std::vector<std::shared_ptr<TNoteThread>> jobs;
  for (int i = 0; i < 3 * TOrlixWorkerJob::kMaxWorkers; ++i) {
    jobs.push_back(std::make_shared<TNoteThread>());
    jobs.back()->Gate = gate;
    ASSERT_TRUE(TOrlixWorkerJob::Start(jobs.back()));
  }
  open.set_value();
  for (const auto& job : jobs) {
    ASSERT_TRUE(job->WaitDone(60s));
    newThreads += job->NewThread;
  }
  EXPECT_LE(newThreads, TOrlixWorkerJob::kMaxWorkers);
}
