// One trim from options to a finished, verified output: the options both front ends fill, the
// report of a successful trim, the driver (analysis, plan, destination checks, rebuild,
// verification) and the entry points that write a copy under a new name or over an existing
// output. Every output is written under a temporary name beside its target and only renamed
// into place once it is finished, flushed and verified.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Verify.h"
#include "engine/app/Trim.Plan.h"
#include "engine/core/Core.Progress.h"
#include "engine/image/Image.Container.h"

struct TTrimOptions {
  TContainerFormat Format = cfAuto;  // cfAuto: from the output's extension, else the source's
  TOutputLayout Layout = olKeep;
  int64_t BlockSize = 0;             // 0: the writer's default
  TDiscardChoice Discard{};          // page file, hibernation file, swap
  bool ZeroFree = false;
  bool Verify = true;
};

TTrimOptions DefaultTrimOptions();

// Shared flocks on the files of an output from the end of its writing until it is in place, so
// that another run never takes it for the remains of a killed one.
class TOutputHold {
 public:
  explicit TOutputHold(const std::vector<std::string>& files);
  ~TOutputHold();
  TOutputHold(const TOutputHold&) = delete;
  TOutputHold& operator=(const TOutputHold&) = delete;

 private:
  std::vector<int> handles_;
};

class TTrimReport {
 public:
  std::unique_ptr<TAnalysis> Analysis;
  std::string Output;
  TContainerFormat OutputFormat = cfAuto;
  TContainerLayout OutputLayout = clSingle;
  int64_t BlockSize = 0;
  int64_t BlocksTotal = 0;
  int64_t DiscardedBytes = 0;
  TRebuildResult Rebuild;
  bool Verified = false;
  TVerifyResult Verification;
  std::string LeftBehind;  // a set-aside file or folder that could not be deleted
  bool InPlace = false;
  std::shared_ptr<TOutputHold> Hold;  // released once the output is in place

  // Size on disk of the source minus that of the output; negative when the output grew.
  int64_t SavedBytes() const;
};

// Writes a trimmed copy to a path where no output exists yet.
std::unique_ptr<TTrimReport> TrimToFile(const std::string& sourcePath, const std::string& outputPath,
                                        const TTrimOptions& options, const std::string& finalName,
                                        TProgressSink* sink);
// Writes a trimmed copy in place of an existing output image, through a safe swap.
std::unique_ptr<TTrimReport> TrimOverExisting(const std::string& sourcePath, const std::string& outputPath,
                                              const TTrimOptions& options, TProgressSink* sink);
// The driver: the source stays open and owned by the caller; outputPath must not exist.
std::unique_ptr<TTrimReport> TrimContainer(TContainer& source, const std::string& outputPath,
                                           const TTrimOptions& options, const std::string& finalName,
                                           TProgressSink* sink);

// The files a trim of this analysed image to path would write, first file first.
std::vector<std::string> OutputFileNames(const std::string& path, const TAnalysis* analysis,
                                         const TTrimOptions& options);
void ResolveOutput(const std::string& path, const TTrimOptions& options, TContainerFormat sourceFormat,
                   TContainerLayout sourceLayout, TContainerFormat& format, TContainerLayout& layout);
// The first file of the source disk that one of the existing paths is (by identity, so other
// spellings and hard links are caught); empty when none.
std::string FindOverwrittenSourceFile(TContainer& source, const std::vector<std::string>& paths);

// The driver with a step run after every refusal and before the first byte is written (the
// split writers' temporary folder is made there, so a refusal leaves nothing behind).
std::unique_ptr<TTrimReport> TrimContainerPrepared(TContainer& source, const std::string& outputPath,
                                                   const TTrimOptions& options, const std::string& finalName,
                                                   TProgressSink* sink, const std::function<void()>& prepare);
