#include "engine/app/App.OutputName.h"

#include <chrono>
#include <thread>

#include "engine/core/Core.Ascii.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"

namespace {

// Two copies to one output started together: the one that finds the other's temporary name
// taken says so, instead of calling the output a file that already exists. The other takes its
// hold a moment after creating the name, so the look is repeated briefly.
void RefuseIfAnotherTrimWrites(const std::string& output) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!HeldLeftover(output).empty()) {
      throw EDeclined(rkInUse,
                      "%s is being written by another trim that is still running; wait for it to finish, or choose "
                      "another name",
                      output);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A copy of several files cut while its files moved into place: those already in place and the
// rest in the temporary folder are the only copy, which recovery finishes; starting over would
// delete the folder's files and then find the others in the way.
void RefuseHalfPlacedCopy(const std::string& tmp, const std::vector<std::string>& placed, const std::string& output) {
  if (PathKind(InFolder(tmp, kCommitMarker)) != pkFile) return;
  int error = 0;
  bool piecesLeft = false;
  for (const auto& n : ListFolderNames(tmp, error))
    piecesLeft = piecesLeft || (n != kCommitMarker && !IsFuseHiddenName(n));
  if (!piecesLeft && error == 0) {
    // Every piece is in place: the copy is whole, and only what the cut left beside it remains.
    throw EIOError(rkInTheWay,
                   "%s is in place, but an interrupted trim left files beside it; nothing was changed: \"palinx "
                   "recover\" on %s removes them",
                   output, output);
  }
  for (const auto& f : placed) {
    if (PathExists(f)) {
      throw EIOError(rkInTheWay,
                     "%s is part of a trimmed copy that was cut while it was being put in place; nothing was changed: "
                     "run \"palinx recover\" on %s to finish it",
                     f, output);
    }
  }
}

}  // namespace

TOutputName::TOutputName(const std::string& output, const TOutputTarget& target)
    : output_(output),
      tmp_(output + kTempSuffix),
      old_(output + kOldSuffix),
      placed_(target.Placed),
      inTempFolder_(target.InTempFolder) {
  CheckOutputName(output_, target.Format);
  RefuseHalfPlacedCopy(tmp_, placed_, output_);
  CheckNoneExists(placed_);
  // What killed runs left in the folder goes first, in the one listing of it a copy takes.
  RemoveKilledCreates(FolderOfPath(output_));
  ClearStaleTemp(tmp_, true);
  try {
    CheckNoneExists({tmp_});
  } catch (const EIOError&) {
    // Another copy to this output made its temporary name since the look above.
    RefuseIfAnotherTrimWrites(output_);
    throw;
  }
}

TOutputName::TOutputName(const std::string& output, const TOutputTarget& target, TOverExisting)
    : output_(output),
      tmp_(output + kTempSuffix),
      old_(output + kOldSuffix),
      placed_(target.Placed),
      inTempFolder_(target.InTempFolder),
      over_(true) {}

void TOutputName::KeepRecord(const TCopyFacts& facts) {
  // Where files carry no marks, what tells a later run that a copy left here is ours. A copy to
  // a new name cleared its names a moment ago; over a disk, the record clears its own name and
  // refuses a trim still running to it.
  if (over_) {
    record_.emplace(output_, facts);
    return;
  }
  record_.emplace(output_, facts, true, true);
  stillFree_.emplace(tmp_, [this]() { CheckNoneExists(placed_); });
}

std::unique_ptr<TTrimReport> TOutputName::Write(const TWriter& write) {
  // Over a disk, a copy of several files is written to a temporary folder its writer makes.
  if (over_) return write({});
  if (!inTempFolder_) {
    try {
      return write({});
    } catch (const EIOError& e) {
      if (e.Kind() == rkInTheWay) RefuseIfAnotherTrimWrites(output_);
      throw;
    }
  }
  bool made = false;
  auto prepare = [&]() {
    int e = MakeFolder(tmp_);
    if (e != 0) throw WithFacts(EIOError(rkIo, "Cannot create %s: %s", tmp_, OsErrorText(e)), FactsOfOsError(e));
    made = true;
    CheckNoneExists(placed_);
  };
  try {
    return write(prepare);
  } catch (const EIOError&) {
    if (made) RemoveFolder(tmp_);
    if (!made) RefuseIfAnotherTrimWrites(output_);
    throw;
  } catch (...) {
    if (made) RemoveFolder(tmp_);
    throw;
  }
}

void TOutputName::Discard(TTrimReport& report) {
  if (over_) {
    DeleteOutput(report, tmp_);
    return;
  }
  report.Hold.reset();
  if (!inTempFolder_) {
    DeletePlainFile(tmp_);
    return;
  }
  for (const auto& f : report.Rebuild.OutputFiles) DeletePlainFile(f);
  RemoveFolder(tmp_);
}

void TOutputName::Place(TTrimReport& report) {
  if (inTempFolder_) {
    for (const auto& f : report.Rebuild.OutputFiles) OsSetDefaultMode(f);
    CommitSplitDisk(report, output_, {}, false);
    return;
  }
  OsSetDefaultMode(tmp_);
  // Visible under its own name only now: finished, flushed and verified. A rename that took
  // place but could not be synced afterwards left a good copy in place: no failure, but the
  // name's durability is not certain, and the warning says so.
  if (!RunSwapStep(ssMove, tmp_, output_)) {
    const std::string error = LastSwapError();
    const TReasonFacts facts = LastSwapFacts();
    if (LastSwapStepTookEffect()) {
      report.NotDurable = {ndCopyPlaced, output_, tmp_, error};
    } else {
      report.Hold.reset();
      DeletePlainFile(tmp_);
      throw WithFacts(EIOError(rkIo, "Cannot move the trimmed copy into place as %s: %s", output_, error), facts);
    }
  }
  report.Output = output_;
  report.Rebuild.OutputFiles = {output_};
}

void TOutputName::PlaceOver(TTrimReport& report, const std::vector<std::string>& existingNames,
                            const std::vector<TStampedFile>& stamps, THeldFiles& held) {
  if (inTempFolder_) {
    CommitSplitDisk(report, output_, existingNames, false, &stamps, &held);
    return;
  }
  if (!RunSwapStep(ssMove, output_, old_)) {
    const std::string error = LastSwapError();
    const TReasonFacts facts = LastSwapFacts();
    if (LastSwapStepTookEffect() && !RunSwapStep(ssMove, old_, output_)) {
      throw WithFacts(
          EIOError(rkIo, "Cannot move %s aside: %s; moving it back failed too: it is at %s, the trimmed copy at %s",
                   output_, error, old_, tmp_),
          facts);
    }
    report.Hold.reset();
    DeletePlainFile(tmp_);
    throw WithFacts(EIOError(rkIo, "Cannot move %s aside: %s; it is unchanged", output_, error), facts);
  }
  const bool moved = RunSwapStep(ssMove, tmp_, output_);
  if (!moved && LastSwapStepTookEffect()) {
    report.NotDurable = {ndCopyOverFile, output_, std::string(), LastSwapError()};
  } else if (!moved) {
    const std::string error = LastSwapError();
    const TReasonFacts facts = LastSwapFacts();
    if (RunSwapStep(ssMove, old_, output_)) {
      report.Hold.reset();
      DeletePlainFile(tmp_);
      throw WithFacts(EIOError(rkIo, "Cannot move the trimmed copy into place as %s: %s; the file there is unchanged",
                               output_, error),
                      facts);
    }
    throw WithFacts(EIOError(rkIo,
                             "Cannot move the trimmed copy into place as %s: %s; rename by hand: the old file is at "
                             "%s, the trimmed copy at %s",
                             output_, error, old_, tmp_),
                    facts);
  }
  held.Release();
  if (!RunSwapStep(ssDelete, old_, "")) {
    if (PathExists(old_)) {
      report.LeftBehind = old_;
    } else if (LastSwapStepTookEffect() && report.NotDurable.Empty()) {
      report.NotDurable = {ndCopyOldDeleted, output_, old_, LastSwapError()};
    }
  }
  report.Output = output_;
  report.Rebuild.OutputFiles = {output_};
}

void ClearStaleTemp(const std::string& tmp, bool swept) {
  const std::string output = tmp.substr(0, tmp.size() - std::string(kTempSuffix).size());
  if (!swept) RemoveKilledCreatesTowards(output);
  // From the look to the removal in the folder's turn: another run's new file at these names is
  // held by the time this one looks, and none is made between the look and the removal.
  const TOsFolderTurn turn(FolderOfPath(tmp));
  // A held record says a trim to this output is running, whether or not its copy exists yet.
  RefuseHeldRecord(output);
  const TPathKind kind = PathKind(tmp);
  // The record a killed copy left beside it goes with it, or alone.
  if (kind == pkNone) DropStaleRecord(output, true);
  if (kind == pkNone) return;
  std::vector<std::string> files;
  if (kind == pkFile) {
    files.push_back(tmp);
  } else if (kind == pkFolder) {
    int error = 0;
    for (const auto& n : ListFolderNames(tmp, error)) {
      if (!IsFuseHiddenName(n)) files.push_back(InFolder(tmp, n));
    }
  } else {
    return;  // a link or a special file: "already exists" names it
  }
  const std::string target = tmp.substr(0, tmp.size() - std::string(kTempSuffix).size());
  // A copy of several files killed while its pieces moved in leaves the marker and an empty
  // folder under the old name (a copy sets nothing aside): it was never in place either.
  const std::string old = target + kOldSuffix;
  int listError = 0;
  const bool emptyOld = PathKind(old) == pkFolder && ListFolderNames(old, listError).empty() && listError == 0;
  const bool nothingAside = !PathExists(old) || emptyOld;
  for (const auto& f : files) {
    if (PathKind(f) != pkFile) return;
    if (OsIsHeld(f))
      throw EDeclined(rkInUse, "%s is being written by a trim that is still running; wait for it to finish", f);
    if (f != tmp && FileNameOfPath(f) == kCommitMarker && emptyOld) continue;
    const TOutputMark mark = ReadOutputMark(f);
    TFileStamp stamp;
    const bool empty = mark.Kind == TOutputMark::mkNone && StampOfPath(f, stamp) && stamp.Size == 0;
    const bool ours =
        empty || mark.Kind == TOutputMark::mkUnfinished || (mark.Kind == TOutputMark::mkVerified && nothingAside);
    if (!ours || (f != tmp && FileNameOfPath(f) == kCommitMarker)) {
      throw EIOError(rkInTheWay,
                     "%s is left over from an earlier trim, or is no file of ours; remove it, or choose another name",
                     tmp);
    }
  }
  // Never in place and never the only copy: the source of a copy is not moved.
  for (const auto& f : files) DeletePlainFile(f);
  if (kind == pkFolder) RemoveFolder(tmp);
  if (emptyOld) RemoveFolder(old);
  DropStaleRecord(target, true);
  SyncFolderOf(tmp);
}

std::string CopyLeftoverAt(const std::string& output) {
  const TPathKind kind = PathKind(output + kTempSuffix);
  // One a running trim holds is no leftover.
  if ((kind == pkFile || kind == pkFolder) && HeldLeftover(output).empty()) return output + kTempSuffix;
  // The record a killed trim kept of its copy, left after the copy went (or before it came).
  if (kind == pkNone && HasCopyRecord(output) && !RecordIsHeld(output)) return output + kRecordSuffix;
  return std::string();
}

void ClearCopyLeftover(const std::string& leftover) {
  std::string copy = leftover;
  if (EndsWithTextAscii(copy, kRecordSuffix))
    copy = copy.substr(0, copy.size() - std::string(kRecordSuffix).size()) + kTempSuffix;
  ClearStaleTemp(copy);
}
