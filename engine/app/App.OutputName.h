// The life of the names of a copy written to an output P: the temporary name it is written
// under (P + ".palinx-tmp", a file, or a folder of pieces for a copy of several files), the
// record kept beside it where files carry no marks (P + ".palinx-rec"), P itself, which the
// copy takes only once it is finished and verified, and, for a copy over a disk already at P,
// the name that disk is set aside under meanwhile (P + ".palinx-old"). One object per copy, used
// in the order of the copy's life:
//   the constructor reserves the names: for a new output it refuses a name the writers cannot
//     use, a copy cut while it was put in place, an output that exists and a trim still running
//     to it, and clears what killed copies of ours left there (ClearStaleTemp); over a disk,
//     recovery put the names in order before (RecoverInterruptedTrim);
//   KeepRecord keeps the record, and for a new output has its name looked at again the moment
//     the temporary name is created;
//   Write runs the writer, which creates the copy under the temporary name (and, for a copy of
//     several files, the folder it makes there) and holds it;
//   Discard deletes a copy that is not to take its name (stopped, or the disk it was to
//     replace found changed);
//   Place moves the copy to its new name; PlaceOver puts it in the place of the disk at P.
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
  // The names of a copy over the disk at output, whose leftovers recovery has put in order.
  enum TOverExisting { kOverExisting };
  TOutputName(const std::string& output, const TOutputTarget& target, TOverExisting);
  TOutputName(const TOutputName&) = delete;
  TOutputName& operator=(const TOutputName&) = delete;

  const std::string& Temp() const { return tmp_; }

  // The record of the copy about to be made, with what is known of it (TCopyRecord), and the
  // look at the output's name once the copy has its temporary name: another copy to this
  // output may have moved its copy in after this one looked, and only then left the temporary
  // name free; a copy whose output is taken is not written at all.
  void KeepRecord(const TCopyFacts& facts);

  // Runs write, the copy's writer, handing it what makes the temporary folder of a copy of
  // several files to a new output before the first byte is written (empty for a copy of one
  // file, which the writer creates under the temporary name itself, and over a disk, whose
  // writer makes its folder). A copy to a new output that fails is gone, folder and all; one
  // that failed because another copy to this output took the temporary name meanwhile says that
  // this other copy is running.
  using TWriter = std::function<std::unique_ptr<TTrimReport>(const std::function<void()>& prepare)>;
  std::unique_ptr<TTrimReport> Write(const TWriter& write);

  // Deletes the copy of report before it takes a name of its own.
  void Discard(TTrimReport& report);

  // Moves the finished copy of report to its own name, readable as a new file would be (it was
  // private while written). A move that took place but could not be made durable leaves the
  // copy in place, and the report's warning says so; one that failed deletes the copy.
  void Place(TTrimReport& report);

  // Puts the finished copy of report in the place of the disk at the output, whose files
  // (existingNames, stamped and held unchanged in held) go: a disk of several files piece by
  // piece (CommitSplitDisk), one file set aside, the copy moved in and the file set aside
  // deleted. A step that fails moves back what it can and says where each file is; a set-aside
  // file that cannot be deleted is the report's LeftBehind.
  void PlaceOver(TTrimReport& report, const std::vector<std::string>& existingNames,
                 const std::vector<TStampedFile>& stamps, THeldFiles& held);

 private:
  std::string output_;
  std::string tmp_;
  std::string old_;
  std::vector<std::string> placed_;
  bool inTempFolder_ = false;
  bool over_ = false;
  // Declared in the order they are taken: the look at creation ends before the record does.
  std::optional<TCopyRecord> record_;
  std::optional<TCreationCheck> stillFree_;
};

// Before a copy is written to tmp: what a killed copy trim left there is removed (it was never
// in place, and the source of a copy is never moved); a file held by a running trim, or one
// that is no output of ours, is refused with what to do. swept: what killed runs left in the
// folder was removed already (RemoveKilledCreates).
void ClearStaleTemp(const std::string& tmp, bool swept = false);

// What a killed copy to output left at its names: the unfinished copy under the temporary name
// (a file or a folder that no running trim holds), or, with nothing there, the record it kept of
// the copy (left after the copy went, or before it came); empty when none.
std::string CopyLeftoverAt(const std::string& output);
// Clears what CopyLeftoverAt found, as ClearStaleTemp does: a record left alone is cleared as the
// copy it was kept for.
void ClearCopyLeftover(const std::string& leftover);
