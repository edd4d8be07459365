// The life of the names of a copy written to a new output P: the temporary name it is written
// under (P + ".palinx-tmp", a file, or a folder of pieces for a copy of several files), the
// record kept beside it where files carry no marks (P + ".palinx-rec"), and P itself, which the
// copy takes only once it is finished and verified. One object per copy, used in the order of
// the copy's life:
//   the constructor reserves the names: it refuses a name the writers cannot use, a copy cut
//     while it was put in place, an output that exists and a trim still running to it, and
//     clears what killed copies of ours left there (ClearStaleTemp);
//   KeepRecord keeps the record, and has the output's name looked at again the moment the
//     temporary name is created;
//   Write runs the writer, which creates the copy under the temporary name (and, for a copy of
//     several files, the folder it makes there) and holds it;
//   Discard deletes a copy stopped before it took its name;
//   Place moves the copy to its own name.
// The object's end lets go of the record, which goes once nothing is left under the temporary
// name (TCopyRecord). What the copy's files are once in place (their mode, their mark, the hold)
// is the trim's part.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/App.Swap.h"
#include "engine/app/App.TrimDriver.h"
#include "engine/core/Core.ImageFile.h"

class TOutputName {
 public:
  // Reserves the names of a copy to output, as resolved in target; raises when they cannot be
  // the copy's.
  TOutputName(const std::string& output, const TOutputTarget& target);
  TOutputName(const TOutputName&) = delete;
  TOutputName& operator=(const TOutputName&) = delete;

  const std::string& Output() const { return output_; }
  const std::string& Temp() const { return tmp_; }

  // The record of the copy about to be made, with what is known of it (TCopyRecord), and the
  // look at the output's name once the copy has its temporary name: another copy to this
  // output may have moved its copy in after this one looked, and only then left the temporary
  // name free; a copy whose output is taken is not written at all.
  void KeepRecord(const TCopyFacts& facts);

  // Runs write, the copy's writer, handing it what makes the temporary folder of a copy of
  // several files before the first byte is written (empty for a copy of one file, which the
  // writer creates under the temporary name itself). A copy that fails is gone, folder and
  // all; one that failed because another copy to this output took the temporary name meanwhile
  // says that this other copy is running.
  using TWriter = std::function<std::unique_ptr<TTrimReport>(const std::function<void()>& prepare)>;
  std::unique_ptr<TTrimReport> Write(const TWriter& write);

  // Deletes the copy of report, which was stopped before it took its name.
  void Discard(TTrimReport& report);

  // Moves the finished copy of report to its own name, readable as a new file would be (it was
  // private while written). A move that took place but could not be made durable leaves the
  // copy in place, and the report's warning says so; one that failed deletes the copy.
  void Place(TTrimReport& report);

 private:
  std::string output_;
  std::string tmp_;
  std::vector<std::string> placed_;
  bool inTempFolder_ = false;
  // Declared in the order they are taken: the look at creation ends before the record does.
  std::optional<TCopyRecord> record_;
  std::optional<TCreationCheck> stillFree_;
};

// Before a copy is written to tmp: what a killed copy trim left there is removed (it was never
// in place, and the source of a copy is never moved); a file held by a running trim, or one
// that is no output of ours, is refused with what to do. swept: what killed runs left in the
// folder was removed already (RemoveKilledCreates).
void ClearStaleTemp(const std::string& tmp, bool swept = false);
