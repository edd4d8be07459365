#include "console/Console.Commands.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "console/Console.Reports.h"
#include "console/Console.Utf8.h"
#include "engine/app/App.Recover.h"
#include "engine/app/App.Report.h"
#include "engine/core/Core.Errors.h"
#include "platform/Platform.Console.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

std::atomic<bool> CtrlCPressed{false};

namespace {

const char* const kPhaseNames[] = {"Scanning", "Writing", "Verifying"};

// The report must never land on one of the images (another name or a hard link for one).
void CheckReportIsNoImage(TJobRunner& runner, const std::string& path) {
  std::vector<std::string> files;
  {
    TRunnerLock lock(runner);
    for (TImageItem* item : runner.Items()) {
      files.push_back(item->Path);
      if (item->Analysis) files.insert(files.end(), item->Analysis->Files().begin(), item->Analysis->Files().end());
    }
  }
  for (const auto& f : files) {
    if (IsSameFile(path, f)) throw EIOError(rkInTheWay, "%s is one of the images; the report is not written", path);
  }
}

}  // namespace

std::vector<std::string> LeftoverLines(const TImageItem& item) {
  std::vector<std::string> lines;
  // What this trim set aside and could not delete its warning tells, with the one thing to do.
  const bool toldLeftBehind = item.IsSaved() && item.TrimReport && !item.TrimReport->LeftBehind.empty();
  if (item.Leftover != loNone && !toldLeftBehind) {
    lines.push_back("An interrupted trim left files beside " + item.Path +
                    "; \"palinx recover\" puts the disk back in order.");
  }
  // A file recovery leaves alone: said once, in recovery's words (a trim in place gives them as
  // its reason already).
  if (!item.StrangerLeftover.empty() && item.ReasonText() != item.StrangerLeftover) {
    lines.push_back("Left beside the image: " + item.StrangerLeftover + ".");
  }
  return lines;
}

// Ctrl+C, a closed terminal (SIGHUP) and a service manager stopping the program (SIGTERM) all
// stop the run at its next progress point, so that the unfinished output is removed.
void InstallCtrlHandler() { OsInstallInterruptHandler(CtrlCPressed); }

TConsoleRun::TConsoleRun(const TCommandLine& cmd) : runner_(std::make_unique<TJobRunner>()), cmd_(cmd) {
  runner_->Start();
  InstallCtrlHandler();
}

TConsoleRun::~TConsoleRun() {
  EndProgressLine();
  runner_.reset();
}

void TConsoleRun::Wait() {
  while (true) {
    const bool busy = runner_->IsBusy();
    // An output whose reader has gone asks for the stop Ctrl+C asks for; a Ctrl+C after it is
    // still the first one, which stops, never the second, which ends the process.
    if (busy && (CtrlCPressed || OutputClosed()) && !stopped_) {
      runner_->Stop(true);
      stopped_ = true;
      stoppedByOutput_ = !CtrlCPressed && StandardOutputClosed();
    }
    if (cmd_.Progress) ProgressTick();
    if (streaming_) PrintFinished();
    if (!busy) {
      EndProgressLine();
      return;
    }
    // A finished job is seen within 10 ms: short commands are not padded by the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TConsoleRun::ProgressTick() {
  const TActivity a = runner_->GetActivity();
  if (a.Kind != jkTrim || a.Total <= 0) return;
  const auto percent = static_cast<int32_t>(a.Done * 100 / a.Total);
  if (a.Phase == lastPhase_ && percent == lastPercent_) return;
  lastPhase_ = a.Phase;
  lastPercent_ = percent;
  const char* name = a.Phase < 3 ? kPhaseNames[a.Phase] : "";
  WriteText(stderr, Fmt("\r%s %d%%  ", name, percent));
  lineOpen_ = true;
}

void TConsoleRun::EndProgressLine() {
  if (!lineOpen_) return;
  WriteText(stderr, "\n");
  lineOpen_ = false;
}

void TConsoleRun::PrintFinished() {
  while (true) {
    std::string line;
    std::vector<std::string> warnings;
    bool ready = false;
    {
      TRunnerLock lock(*runner_);
      const auto items = runner_->Items();
      ready = nextToPrint_ < items.size() && !items[nextToPrint_]->Busy;
      if (ready) {
        const TImageItem& item = *items[nextToPrint_];
        line = SummaryLine(item, cmd_.Options.Discard);
        if (item.IsSaved()) warnings = TrimWarnings(*item.TrimReport);
        // A batch names what an interrupted trim left beside an image as a trim of it does.
        for (auto& w : LeftoverLines(item)) warnings.push_back(std::move(w));
      }
    }
    if (!ready) return;
    EndProgressLine();
    if (cmd_.JsonPath == "-") {
      ErrLine(line);
    } else {
      OutLine(line);
    }
    for (const auto& w : warnings) ErrLine(w);
    ++nextToPrint_;
  }
}

void TConsoleRun::WriteJson() {
  if (cmd_.JsonPath.empty()) return;
  TJsonObject report;
  {
    TRunnerLock lock(*runner_);
    report = BuildReport(runner_->Items());
  }
  if (cmd_.JsonPath == "-") {
    WriteText(stdout, FormatReport(report));
    return;
  }
  CheckReportIsNoImage(*runner_, cmd_.JsonPath);
  SaveReport(report, cmd_.JsonPath);
}

void TConsoleRun::PrintClosing(const TImageItem& item, bool stopped) {
  if (stopped && item.TrimState == tsSaved && item.TrimReport) {
    // The stop came once nothing was left to stop: what was done stays done, and says so.
    if (item.TrimReport->InPlace) {
      ErrLine("The stop came too late: the trimmed image was already in place as " + item.Path);
    } else {
      ErrLine("The stop came too late: the trimmed copy was already saved as " + item.TrimReport->Output);
    }
  } else if (!stopped && item.TrimState != tsStopped) {
    if (item.Outcome() == ocDeclined) ErrLine("Declined: " + item.ReasonText());
    if (item.Outcome() == ocFailed) ErrLine("Error: " + item.ReasonText());
  } else {
    ErrLine("Stopped; the image is unchanged");
  }
  for (const auto& line : LeftoverLines(item)) ErrLine(line);
}

int32_t TConsoleRun::ExitCode() {
  int32_t code = 0;
  {
    TRunnerLock lock(*runner_);
    if (stopped_ && runner_->Items().empty()) code = 2;
    for (const TImageItem* item : runner_->Items()) {
      // A trim the stop came too late for finished: its outcome stands.
      const bool stoppedHere = stopped_ && item->TrimState != tsSaved;
      code = std::max<int32_t>(code, stoppedHere ? 2 : item->Outcome());
    }
  }
  return code;
}

int32_t RunAnalyse(int32_t first) {
  TCommandLine cmd;
  if (!ParseCommandLine(first, ogFormat | ogJson, cmd)) return 3;
  if (cmd.Files.size() != 1) {
    PrintUsage();
    return 3;
  }
  TConsoleRun run(cmd);
  TImageItem* item = run.Runner().AddImage(cmd.Files[0], cmd.Format);
  run.Wait();
  if (item->AnalysisState == asReady && cmd.JsonPath != "-") PrintAnalysis(*item->Analysis);
  run.WriteJson();
  run.PrintClosing(*item, run.Stopped());
  return run.ExitCode();
}

int32_t RunTrim(int32_t first) {
  TCommandLine cmd;
  if (!ParseCommandLine(first, ogFormat | ogJson | ogTrim | ogReplace | ogProgress, cmd)) return 3;
  if (cmd.Replace && cmd.Format != cfAuto) {
    ErrLine("--replace keeps the source format; drop --format");
    return 3;
  }
  if (cmd.Files.size() != (cmd.Replace ? 1u : 2u)) {
    PrintUsage();
    return 3;
  }
  TTrimOptions options = cmd.Options;
  options.Format = cmd.Format;
  const std::string output = cmd.Replace ? std::string() : cmd.Files[1];
  TConsoleRun run(cmd);
  // The source's format is always detected: for a trim, --format names the output's format only.
  TImageItem* item = run.Runner().AddImage(cmd.Files[0], cfAuto);
  run.Wait();
  if (!run.Stopped()) {
    run.Runner().QueueTrim(item, options, cmd.Replace, output, false);
    run.Wait();
  }
  if (item->TrimState == tsSaved && item->TrimReport) {
    if (cmd.JsonPath != "-") PrintTrimReport(*item->TrimReport);
    for (const auto& line : TrimWarnings(*item->TrimReport)) ErrLine(line);
  }
  run.WriteJson();
  run.PrintClosing(*item, run.Stopped());
  return run.ExitCode();
}

int32_t RunBatch(int32_t first) {
  TCommandLine cmd;
  if (!ParseCommandLine(first, ogJson | ogTrim | ogReplace | ogOutputDir | ogProgress, cmd)) return 3;
  if (cmd.Replace && !cmd.OutputDir.empty()) {
    ErrLine("--replace and --output-dir exclude each other");
    return 3;
  }
  if (cmd.Files.empty()) {
    PrintUsage();
    return 3;
  }
  const bool trimming = cmd.Replace || !cmd.OutputDir.empty();
  if (!cmd.OutputDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cmd.OutputDir, ec);
    if (ec || !OsIsFolder(cmd.OutputDir)) throw EIOError(rkOther, "Cannot create %s", cmd.OutputDir);
  }
  TConsoleRun run(cmd);
  for (const auto& f : cmd.Files) {
    if (OsIsFolder(f)) {
      run.Runner().AddFolder(f);
    } else {
      run.Runner().AddImage(f, cfAuto);
    }
  }
  run.SetStreaming(!trimming);
  run.Wait();
  if (trimming && !run.Stopped()) {
    std::vector<TImageItem*> list;
    run.Runner().CollectTrimmable(nullptr, list);
    TTrimTargetArray targets;
    run.Runner().PlanTargetsWithOptions(targets, list, cmd.Replace, cmd.OutputDir, cmd.Options, true);
    TSpaceReport space;
    run.Runner().CheckSpace(space, targets, cmd.Replace, cmd.Options, srShort);
    for (const auto& v : space.Volumes) {
      if (v.State == sgTight) ErrLine("Warning: " + FormatSpaceTight(v));
    }
    run.Runner().QueueTrims(targets, cmd.Options, cmd.Replace, false);
  }
  run.SetStreaming(true);
  run.Wait();
  const TRunnerTotals totals = run.Runner().GetTotals(cmd.Options.Discard, nullptr);
  if (cmd.JsonPath != "-") {
    OutLine("");
    OutLine(TotalsLine(totals, trimming, cmd.Replace));
  }
  run.WriteJson();
  if (run.Stopped()) ErrLine(run.StoppedByOutput() ? "Stopped: standard output was closed" : "Stopped");
  return run.ExitCode();
}

int32_t RunRecover(int32_t first) {
  if (ParamCount() != first) {
    PrintUsage();
    return 3;
  }
  const std::string path = ExpandPath(ParamStr(first));
  int32_t result = rcNothingLeft;
  try {
    result = RecoverInterruptedTrim(path);
  } catch (const EDeclined& e) {
    // A trim still at work on the disk leaves nothing to put in order yet: a decline, not a failure.
    if (e.Kind() != rkInUse || !RecordIsHeld(path)) throw;
    ErrLine(std::string("Declined: ") + e.what());
    return 1;
  }
  // Once the disk is in order: what killed runs left in its folder under names of a moment.
  const std::vector<std::string> removed = RemoveWhatKilledRunsLeft(FolderOfPath(path));
  if (!removed.empty()) {
    std::string names = removed[0];
    for (size_t i = 1; i < removed.size(); ++i) names += ", " + removed[i];
    OutLine("Removed from " + FolderOfPath(path) + " what killed runs left there: " + names + ".");
  }
  switch (result) {
    case rcNothingLeft:
      OutLine((removed.empty() ? "Nothing is left over beside " : "Nothing else is left over beside ") + path + ".");
      return 0;
    case rcWasInPlace:
      OutLine(path + " was in place; what the interrupted trim left beside it is removed.");
      return 0;
    case rcOriginalBack:
      OutLine("The original is back in place as " + path + ".");
      return 0;
    case rcTrimmedInPlace:
      OutLine("The original was already wholly aside, so the trimmed disk is put in place as " + path + ".");
      return 0;
    case rcCopyCompleted:
      OutLine("The trimmed copy was cut while its files were put in place; it is completed as " + path + ".");
      return 0;
    case rcCopyRemoved:
      // A trim to a copy that was killed: no disk was ever there, and cleaning up is all to do.
      OutLine("No disk is at " + path + "; the unfinished copy a killed trim left beside it is removed.");
      return 0;
    default:
      ErrLine("Error: nothing left beside " + path + " was the disk; what an unfinished trim wrote is removed.");
      return 2;
  }
}
