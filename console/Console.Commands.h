// The four commands of palinx. analyse, trim and batch drive the job runner exactly as the
// desktop program does, polling it every 50 ms; recover calls the engine directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/Console.CommandLine.h"
#include "engine/app/App.Jobs.h"

// Set by the SIGINT handler on the first Ctrl+C; a second one ends the process at once.
extern std::atomic<bool> CtrlCPressed;
void InstallCtrlHandler();

// The lines on standard error that tell what an interrupted trim, or a file of someone else's,
// left beside the item's image, and what to do about it.
std::vector<std::string> LeftoverLines(const TImageItem& item);

class TConsoleRun {
 public:
  explicit TConsoleRun(const TCommandLine& cmd);
  ~TConsoleRun();
  TConsoleRun(const TConsoleRun&) = delete;
  TConsoleRun& operator=(const TConsoleRun&) = delete;

  void Wait();
  void ProgressTick();
  void EndProgressLine();
  void PrintFinished();
  void WriteJson();
  void PrintClosing(const TImageItem& item, bool stopped);
  int32_t ExitCode();

  TJobRunner& Runner() { return *runner_; }
  const TCommandLine& Cmd() const { return cmd_; }
  bool Stopped() const { return stopped_; }
  // The stop came from standard output closed by its reader, not from Ctrl+C.
  bool StoppedByOutput() const { return stoppedByOutput_; }
  void SetStreaming(bool v) { streaming_ = v; }

 private:
  std::unique_ptr<TJobRunner> runner_;
  TCommandLine cmd_;
  bool stopped_ = false;
  bool stoppedByOutput_ = false;
  uint32_t lastPhase_ = 0;
  int32_t lastPercent_ = -1;
  bool lineOpen_ = false;
  size_t nextToPrint_ = 0;
  bool streaming_ = false;
};

int32_t RunAnalyse(int32_t first);
int32_t RunTrim(int32_t first);
int32_t RunBatch(int32_t first);
int32_t RunRecover(int32_t first);
