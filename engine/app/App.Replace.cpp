#include "engine/app/App.Replace.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "engine/app/App.Recover.h"
#include "engine/app/App.Swap.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Meta.h"

namespace {

// What happened is told as it stands on disk: a rename that took place but could not be made
// durable is a rename that took place.
// After the copy took the image's place: a program writing without a lock may have written to
// the image after the last check (it keeps writing into the inode it opened, now under the
// set-aside name). Then the image goes back to its name with what was written.
void PutBackWhenWrittenTo(const std::string& path, const TStampedFile& stamp, THeldFiles& held, TSourceLeases& leases,
                          TCopyLeases& copy) {
  const std::string tmp = path + kTempSuffix;
  const std::string old = path + kOldSuffix;
  TMarkTie now;
  // What was moved aside must be the file read, as it was (a file renamed over the image's name
  // before the rename is another inode); a lease broken since counts as a write the stamp does
  // not show.
  const TSwapFolder* folder = TSwapFolder::Current();
  const bool same = TieOfPath(folder ? folder->Where(old) : old, now) && now == TieOfStamp(stamp.Stamp);
  const bool opened = same && !leases.BrokenFile().empty();
  if (same && !opened) {
    // Let go before it is deleted (a held file deleted on a FUSE volume lingers as a hidden one).
    held.Release();
    leases.Release();
    return;
  }
  // The copy held the image's name since the rename: a program that opened the name meanwhile
  // (during a stop, say) wrote into the copy, which is then never deleted. Asked before the
  // moves back, and once more after them, before the copy goes.
  if (!copy.WrittenFile().empty()) RaiseBothKept(path, path, old);
  if (RunSwapStep(ssMove, path, tmp) && RunSwapStep(ssMove, old, path)) {
    if (!copy.WrittenFile().empty()) RaiseBothKept(path, tmp, path);
    copy.Release();
    RunSwapStep(ssDelete, tmp, "");
    if (opened) RaiseOpenedDuringSwap(path);
    TStampedFile named = stamp;
    named.Path = path;
    RaiseChangedDuringSwap(named);
  }
  const TReasonFacts facts = LastSwapFacts();
  throw WithFacts(EIOError(rkIo,
                           "%s was written to while it was being replaced, and putting it back failed (%s): your disk, "
                           "with what was written, is at %s; the trimmed copy of it as it was before is at %s",
                           path, LastSwapError(), PathExists(old) ? old : path, PathExists(tmp) ? tmp : path),
                  facts);
}

// What the image is, right before it moves aside, against its stamp, its change time included
// where its volume keeps one of its own: a stop in the syncs before the rename leaves a moment
// after the last check in which a program may write and put the modification time back (touch
// -r, rsync -t, a restore), which only the change time shows, since no writer can set it. Where
// the volume's times cannot tell (exFAT, NTFS and FAT through FUSE keep no change time of their
// own, and exfat-fuse keeps whole seconds), a stop since the kept blocks were last read leaves
// such a write unruled out.
enum TBeforeMove { bmUnchanged, bmWritten, bmAnotherFile, bmStopped };

TBeforeMove ImageBeforeMove(const std::string& from, const TStampedFile& stamp, uint32_t stopsRead) {
  const TSwapFolder* folder = TSwapFolder::Current();
  TFileStamp now;
  const TFileStamp& then = stamp.Stamp;
  if (!StampOfPath(folder ? folder->Where(from) : from, now) || IsAnotherFile(now, then)) return bmAnotherFile;
  if (now.Size != then.Size || now.ModifiedNs != then.ModifiedNs) return bmWritten;
  if (ChangeTimeIsKept(from)) return now.ChangedNs == then.ChangedNs ? bmUnchanged : bmWritten;
  return LeaseStops() == stopsRead ? bmUnchanged : bmStopped;
}

// The image never moved: it keeps what was written, or the file renamed over its name stays there.
[[noreturn]] void RaiseChangedBeforeMove(const std::string& path, TBeforeMove what) {
  if (what == bmAnotherFile) {
    throw EDeclined(rkInUse,
                    "%s was replaced by another file while it was being replaced; that file was left at its name and "
                    "the copy deleted: try again",
                    path);
  }
  if (what == bmStopped) {
    throw EDeclined(rkInUse,
                    "%s may have been written to while the trim was stopped, which the times its volume keeps cannot "
                    "tell; the image was left as it is and the copy deleted: try again",
                    path);
  }
  throw EDeclined(rkInUse,
                  "%s was written to while it was being replaced; the image was left as it is and the copy deleted: "
                  "stop what writes to it, then try again",
                  path);
}

void SwapSingleFile(TTrimReport& report, const std::string& path, const TStampedFile& stamp, THeldFiles& held,
                    TCopyLeases& copy, uint32_t stopsRead) {
  const std::string tmp = path + kTempSuffix;
  const std::string old = path + kOldSuffix;
  TBeforeMove before = bmUnchanged;
  const auto moveAside = [&]() {
    const TBeforeRename check([&](const std::string& from, std::string& reason) {
      before = ImageBeforeMove(from, stamp, stopsRead);
      reason = Fmt("%s changed", path);
      return before == bmUnchanged;
    });
    return RunSwapStep(ssMove, path, old);
  };
  if (!moveAside()) {
    if (TBeforeRename::Refused()) {
      // The copy goes.
      if (report.Hold) report.Hold->Drop(tmp);
      copy.Release();
      RunSwapStep(ssDelete, tmp, "");
      RaiseChangedBeforeMove(path, before);
    }
    const std::string error = LastSwapError();
    const TReasonFacts facts = LastSwapFacts();
    if (LastSwapStepTookEffect()) {
      RunSwapStep(ssMove, old, path);
      if (!PathExists(path)) {
        throw WithFacts(
            EIOError(rkIo,
                     "Cannot move %s aside: %s; moving it back failed too: your disk is at %s, the trimmed copy at %s",
                     path, error, old, tmp),
            facts);
      }
    }
    // The image never moved: the copy goes, which also gives back the room a full volume lacked.
    if (report.Hold) report.Hold->Drop(tmp);
    if (RunSwapStep(ssDelete, tmp, "") && SwapPathKind(tmp) == pkNone) {
      throw WithFacts(
          EIOError(rkIo, "Cannot move %s aside: %s; the image is unchanged and the trimmed copy was deleted", path,
                   error),
          facts);
    }
    throw WithFacts(EIOError(rkIo,
                             "Cannot move %s aside: %s; the image is unchanged, the trimmed copy is at %s: \"palinx "
                             "recover\" on %s removes it",
                             path, error, tmp, path),
                    facts);
  }
  if (!RunSwapStep(ssMove, tmp, path)) {
    const std::string error = LastSwapError();
    const TReasonFacts facts = LastSwapFacts();
    if (LastSwapStepTookEffect()) {
      throw WithFacts(EIOError(rkIo,
                               "The trimmed copy is in place as %s, but the change could not be made durable: %s; the "
                               "original is kept at %s: run \"palinx recover\" on %s once the volume works again",
                               path, error, old, path),
                      facts);
    }
    // Only the move back says the source is unchanged: a file at the image's name may be one
    // another program made there meanwhile, which is what kept the copy out.
    if (RunSwapStep(ssMove, old, path) || LastSwapStepTookEffect()) {
      throw WithFacts(
          EIOError(rkIo,
                   "Cannot move the output into place as %s: %s; the source is unchanged, the trimmed copy is at %s",
                   path, error, tmp),
          facts);
    }
    if (PathExists(path) && PathExists(old)) {
      throw WithFacts(EIOError(rkIo,
                               "Cannot move the output into place as %s: %s; %s; the trimmed copy is at %s: move that "
                               "file elsewhere, then run \"palinx recover\" on %s",
                               path, error, StrayAtNameText(path), tmp, path),
                      facts);
    }
    throw WithFacts(EIOError(rkIo,
                             "Cannot move the output into place as %s: %s; rename by hand: your disk is at %s, the "
                             "trimmed copy at %s",
                             path, error, old, tmp),
                    facts);
  }
  PutBackWhenWrittenTo(path, stamp, held, *report.Leases, copy);
  if (!RunSwapStep(ssDelete, old, "")) {
    if (PathExists(old)) {
      report.LeftBehind = old;
    } else if (LastSwapStepTookEffect()) {
      report.NotDurable = {ndDiskOldDeleted, path, old, LastSwapError()};
    }
  }
  report.Output = path;
  report.Rebuild.OutputFiles = {path};
}

// A disk of several files swapped for its trimmed copy, each of its files checked right before it
// moves aside as a single image is: a write into a piece during a stop in the steps before (a
// piece moves aside after the files before it) is seen by that piece's check whatever its writer
// did to the times. A piece that changed puts every file back where it was.
void SwapSplitFiles(TTrimReport& report, const std::string& path, const std::vector<std::string>& oldNames,
                    const std::vector<TStampedFile>& stamps, THeldFiles& held, TCopyLeases& copy, uint32_t stopsRead) {
  const std::string dir = FolderOfPath(path);
  // Each piece is looked at before its first move only: the copy's pieces that move back under
  // the temporary folder, should the swap be undone, leave from the same names.
  std::vector<bool> looked(oldNames.size(), false);
  std::string changed;
  TBeforeMove before = bmUnchanged;
  const TBeforeRename check([&](const std::string& from, std::string& reason) {
    for (size_t i = 0; i < oldNames.size() && i < stamps.size(); ++i) {
      if (looked[i] || from != InFolder(dir, oldNames[i])) continue;
      looked[i] = true;
      before = ImageBeforeMove(from, stamps[i], stopsRead);
      if (before == bmUnchanged) return true;
      changed = from;
      reason = Fmt("%s changed", from);
      return false;
    }
    return true;
  });
  try {
    CommitSplitDisk(report, path, oldNames, true, &stamps, &held, &copy);
  } catch (const EIOError&) {
    // Told as a change only once every file is back and the copy is gone; else the words of
    // what is left where stand.
    const TSwapFolder* folder = TSwapFolder::Current();
    if (changed.empty() || (folder && folder->Moved()) || SwapPathKind(path + kTempSuffix) != pkNone ||
        SwapPathKind(path + kOldSuffix) != pkNone) {
      throw;
    }
    RaiseChangedBeforeMove(changed, before);
  }
}

// A file whose name cannot be given to another (an immutable or append-only file, a name a file
// is mounted on), found before a byte is written rather than at the rename after the copy.
void RefuseUnchangeable(const std::string& file) {
  const TOsError e = OsCheckWritable(file, false);
  if (e == 0) return;
  if (e == EBUSY) {
    throw EInPlaceRefused(obFileLocked, file, rkCannotSave,
                          "%s is a name another file is mounted on (a bind mount), which cannot be replaced; unmount "
                          "it to trim the image in place, or save a trimmed copy",
                          file);
  }
  throw EInPlaceRefused(obFileLocked, file, rkCannotSave,
                        "%s cannot be changed (%s); clear that to trim the image in place, or save a trimmed copy",
                        file, OsErrorText(e));
}

// Everything that would keep the image from being replaced as it is, found before a byte is
// written: more than one name, an owner this process cannot give a new file, a file or folder
// that cannot be changed. A program holding the image is looked for apart (CheckNotInUse): it
// may let go.
void CheckReplaceableInPlace(const std::string& path) {
  TOsFileMeta meta;
  if (OsFileMetaOf(path, meta) != 0) RaiseFileError("examine", path);
  if (meta.LinkCount > 1) {
    throw EInPlaceRefused(obHardLinks, path, rkCannotSave,
                          "%s has %d names (hard links); replacing it would give only this name the trimmed copy and "
                          "free nothing: remove the other names, or save a trimmed copy",
                          path, static_cast<int64_t>(meta.LinkCount));
  }
  if (OsCanKeepOwner(path) != 0) {
    throw EInPlaceRefused(obOtherOwner, path, rkCannotSave,
                          "%s belongs to another user or group, which the trimmed copy could not keep; run as root or "
                          "as its owner, or save a trimmed copy",
                          path);
  }
  const std::string folder = FolderOfPath(path);
  if (TOsError e = OsCheckWritable(folder, true); e != 0) {
    throw EInPlaceRefused(obFolderLocked, folder, rkCannotSave,
                          "The folder %s cannot be changed (%s); save a trimmed copy elsewhere", folder,
                          OsErrorText(e));
  }
  RefuseUnchangeable(path);
}

// A program holding the image (a running VM) keeps it from being replaced now.
void CheckNotInUse(const std::string& path) {
  if (TOsError e = OsCheckExclusive(path); e != 0) {
    if (OsIsInUse(e)) {
      throw EInPlaceRefused(obInUse, path, rkInUse, "%s is in use by another program; the image was left as it is",
                            path);
    }
    RaiseFileErrorCode("replace", path, e);
  }
}

// The same for every file of the disk, once its files are known: none read-only, each a plain
// file of the image's folder with one name that can be changed. Returns their file names.
std::vector<std::string> CheckFilesReplaceable(const std::string& path, const std::vector<std::string>& files) {
  std::string readOnly = FirstReadOnlyFile(files);
  if (!readOnly.empty()) {
    throw EInPlaceRefused(obReadOnly, readOnly, rkCannotSave,
                          "%s is read-only; clear that to trim the image in place, or save a trimmed copy", readOnly);
  }
  std::vector<std::string> names = PieceNamesOf(path, files);
  for (size_t i = 1; i < files.size(); ++i) {
    TOsFileMeta meta;
    if (OsFileMetaOf(files[i], meta) == 0 && meta.LinkCount > 1) {
      throw EInPlaceRefused(
          obHardLinks, files[i], rkCannotSave,
          "%s has %d names (hard links); replacing it would free nothing: remove the other names, or save a trimmed copy",
          files[i], static_cast<int64_t>(meta.LinkCount));
    }
    RefuseUnchangeable(files[i]);
  }
  return names;
}

// The trimmed files take the owner, group, mode, extended attributes, file flags and times of the files
// they replace (a new piece without an old one of its place, those of the first file).
void KeepFileFacts(const TTrimReport& report, const std::vector<std::string>& files) {
  const auto& outputs = report.Rebuild.OutputFiles;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string& from = i < files.size() ? files[i] : files[0];
    std::string what;
    if (TOsError e = OsCopyFileMeta(from, outputs[i], what); e != 0) {
      throw EDeclined(
          rkCannotSave,
          "The trimmed copy cannot keep the %s of %s (%s); the image was left as it is and the copy deleted", what,
          from, OsErrorText(e));
    }
  }
}

// The copy and the set-aside image are named after the image with an ending added; a name too
// long to take it is refused before anything is read, as a copy's name is.
void CheckReplaceName(const std::string& path) {
  const std::string name = FileNameOfPath(path);
  const int64_t limit = 255 - static_cast<int64_t>(std::string(kTempSuffix).size());
  if (static_cast<int64_t>(name.size()) > limit) {
    throw EInPlaceRefused(obNameTooLong, path, rkCannotSave,
                          "The image's file name is %d bytes long; at most %d are possible to replace it, as %s and "
                          "%s are added to it while it is replaced: give it a name of at most %d bytes, or save a "
                          "trimmed copy",
                          static_cast<int64_t>(name.size()), limit, kTempSuffix, kOldSuffix, limit);
  }
}

void Unmark(const std::vector<std::string>& files) {
  for (const auto& f : files) OsRemoveMark(f);
}

}  // namespace

TInPlaceRefusal InPlaceRefusal(const std::string& path, const std::vector<std::string>& files) {
  try {
    CheckReplaceName(path);
  } catch (const EInPlaceRefused& e) {
    return e.Refusal();
  }
  try {
    if (PathKind(path) == pkFile) CheckReplaceableInPlace(path);
    CheckFilesReplaceable(path, files.empty() ? std::vector<std::string>{path} : files);
  } catch (const EInPlaceRefused& e) {
    return e.Refusal();
  } catch (const EIOError&) {
    // A file that cannot be examined now says nothing lasting; the trim tells what it finds.
  } catch (const EPnxError& e) {
    return {e.Kind(), obOther, path, e.what()};
  }
  return {};
}

namespace {

[[noreturn]] void RaiseCopyFailed(const std::string& path, const EIOError& e) {
  const std::string tmp = path + kTempSuffix;
  // Another trim of the image took the copy's name first, and is writing it now.
  if (e.Kind() == rkInTheWay && PathKind(tmp) == pkFile && OsIsHeld(tmp))
    throw EDeclined(rkInUse, "%s", InUseByRunningTrimText(tmp));
  if (PathExists(tmp)) throw e;
  std::string text = e.what();
  const std::string folderPrefix = InFolder(tmp, "");
  for (const auto& [from, to] : {std::pair{folderPrefix, std::string("the trimmed copy's file ")},
                                 std::pair{tmp, std::string("the trimmed copy")}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  if (text == e.what()) throw e;
  throw WithFacts(EIOError(e.Kind(), "%s; %s is unchanged and the copy was deleted", text, path), e.Facts());
}

// What the trim wrote under the temporary name, deleted through the folder opened at the start:
// after the folder moved, the writer's own clean-up went by a name that leads nowhere. The
// temporary folder of a disk of several files was made by this trim, with all it holds.
void RemoveCopy(const std::string& tmp, TTrimReport* report) {
  if (report) report->Hold.reset();
  const TSwapFolder* folder = TSwapFolder::Current();
  const TPathKind kind = SwapPathKind(tmp);
  if (kind == pkFile) RunSwapStep(ssDelete, tmp, "");
  if (kind != pkFolder) return;
  int error = 0;
  for (const auto& n : ListFolderNames(folder ? folder->Where(tmp) : tmp, error)) {
    if (!IsFuseHiddenName(n)) RunSwapStep(ssDelete, InFolder(tmp, n), "");
  }
  RunSwapStep(ssRemoveFolder, tmp, "");
}

std::string MovedFolderText(const std::string& was, const std::string& name, const std::string& now) {
  return Fmt(
      "The folder %s was renamed or moved while %s was being replaced, or a link on its path now leads elsewhere: it "
      "is at %s",
      was, name, now);
}

// Raised in place of what the trim would say once the image's folder is found moved (renamed,
// or the link it was reached through turned) during its replace: those words name paths that
// lead elsewhere now. Says where the folder went, whether the copy is gone, and where the disk
// is, as found through the folder opened at the start.
[[noreturn]] void RaiseFolderMoved(const std::string& path, bool removeTried) {
  const TSwapFolder& folder = *TSwapFolder::Current();
  const std::string was = FolderOfPath(path);
  const std::string name = FileNameOfPath(path);
  const std::string now = folder.Now();
  if (now.empty()) {
    throw EIOError(rkIo,
                   "The folder %s was moved or deleted while %s was being replaced, and where it is now cannot be "
                   "told; your disk, and whatever of the trim is left beside it, went with it",
                   was, name);
  }
  const std::string tmp = path + kTempSuffix;
  const std::string old = path + kOldSuffix;
  const bool copyLeft = SwapPathKind(tmp) != pkNone;
  std::string copy;
  if (copyLeft) {
    copy = (removeTried ? "the trimmed copy could not be deleted: it is at " : "the trimmed copy is at ") +
           folder.Where(tmp);
  } else if (removeTried) {
    copy = "the copy was deleted";
  }
  std::string disk;
  if (SwapPathKind(path) == pkFile && SwapPathKind(old) == pkNone) {
    disk = "your disk is at " + folder.Where(path);
  } else if (SwapPathKind(old) != pkNone) {
    disk = Fmt("your disk is set aside as %s: \"palinx recover\" on %s puts it back in order", folder.Where(old),
               folder.Where(path));
  } else {
    disk = Fmt("no disk is at %s: \"palinx recover\" on it puts the disk back in order", folder.Where(path));
  }
  const std::string outcome = copy.empty() ? disk : copy + "; " + disk;
  if (!copyLeft && disk.rfind("your disk is at ", 0) == 0) {
    throw EDeclined(rkInUse, "%s; %s", MovedFolderText(was, name, now), outcome);
  }
  throw EIOError(rkIo, "%s; %s", MovedFolderText(was, name, now), outcome);
}

// After the folder moved, the names of a finished replace are where the files are now.
void NameWhereNow(TTrimReport& report, const TSwapFolder& folder) {
  report.Output = folder.Where(report.Output);
  for (auto& f : report.Rebuild.OutputFiles) f = folder.Where(f);
  if (!report.LeftBehind.empty()) report.LeftBehind = folder.Where(report.LeftBehind);
}

// A raw image frees space only as holes: where its volume keeps none, its trimmed copy would take
// its whole length again. Said before a byte of that copy is written.
void DeclineWithoutHoles(const TOutputTarget& target, const std::string& path) {
  TVolumeSpace space;
  if (!target.Writer || !target.Writer->NeedsSparse() || !GetVolumeSpace(path, space) || space.Sparse != 2) return;
  throw EDeclined(rkNothingToFree,
                  "Nothing to free: %s keeps no sparse files, so a raw image takes its whole length there, trimmed "
                  "or not; left as it is (a trimmed copy on another volume, or as VHDX, is smaller)",
                  space.VolumePath);
}

std::function<void(const std::string&)> gOpenHook;

// A trim of the image that started with this one holds the image for moments before anything of
// its own lies beside it (its lock while it checks it and while it reads it), holds it while it
// puts its copy in place, and sets it aside meanwhile: the checks at the image's name that find
// it held or gone are looked at again. Another trim's copy, set-aside image or record held beside
// it declines this one in words that say so; an image held or gone for a moment is checked again
// from the start, a little later (another trim that gets ahead leaves its files beside it by
// then); a failure that stays is what it was.
class TSecondLook {
 public:
  explicit TSecondLook(const std::string& path) : path_(path) {}
  template <typename F>
  void Check(F&& check) {
    for (int attempt = 1;; ++attempt) {
      try {
        check();
        return;
      } catch (const EPnxError& e) {
        // Refusals of what the image is (a link, a read-only file, a damaged disk) stay as they are.
        if (e.Kind() != rkInUse && e.Kind() != rkInTheWay && !dynamic_cast<const EIOError*>(&e)) throw;
        RefuseIfTrimRuns();
        if (attempt >= kMomentLooks) throw;
        std::this_thread::sleep_for(kMomentPause);
      }
    }
  }
  // Raises the running trim's refusal when one holds its files beside the image.
  void RefuseIfTrimRuns() const {
    const std::string held = HeldLeftover(path_);
    if (!held.empty()) throw EDeclined(rkInUse, "%s", InUseByRunningTrimText(held));
    if (RecordIsHeld(path_)) throw EDeclined(rkInUse, "%s", InUseByRunningTrimText(path_ + kRecordSuffix));
  }

 private:
  std::string path_;
};

}  // namespace

void SetOpenHookForTest(std::function<void(const std::string& path)> hook) { gOpenHook = std::move(hook); }

std::unique_ptr<TTrimReport> TrimInPlace(const std::string& path, const TTrimOptions& options, TProgressSink* sink) {
  if (options.Format != cfAuto)
    throw EPnxError(rkOther, "Replace mode keeps the source format; no output format may be given");
  if (options.Layout != olKeep)
    throw EPnxError(rkOther, "Replace mode keeps the source layout; no layout may be given");
  const std::string tmp = path + kTempSuffix;
  CheckReplaceName(path);
  // The tick of a coarse clock in which the image last changed is waited out before the image is
  // stamped (WaitOutTimeTick); first here, before it is held, so that another trim started with
  // this one does not find it held for that long.
  WaitOutTimeTick(-1, path);
  TSecondLook look(path);
  look.Check([&]() {
    if (FindLeftover(path) != loNone) {
      look.RefuseIfTrimRuns();
      if (PathKind(path) == pkFile) RefusePieceUnderLeftoverName(path);
      // A file recovery would leave alone is refused in recovery's words: sending the user to a
      // recovery that refuses would lead nowhere.
      const std::string stranger = StrangerLeftoverText(path);
      if (!stranger.empty()) throw EIOError(rkInTheWay, "%s", stranger);
      throw EIOError(rkInTheWay, "%s or %s is left over from an interrupted trim; put the disk back in order first",
                     tmp, path + kOldSuffix);
    }
    if (PathKind(path) == pkFile) {
      CheckReplaceableInPlace(path);
      CheckNotInUse(path);
    }
  });
  // Every step from here on is taken in the folder as it is now, wherever it goes meanwhile.
  const TSwapFolder folder(FolderOfPath(path));
  // The copy takes the image's place: it is made with the flags that act only on a new file
  // (a disk kept free of copy-on-write stays so).
  const TCreationFlags flags(path);
  // Where files carry no marks, what tells recovery that the copy is ours: kept from before the
  // copy is made, once its format and size are known.
  std::optional<TCopyRecord> record;
  TTrimOptions opts = options;
  opts.Verify = true;
  std::unique_ptr<TTrimReport> report;
  std::vector<std::string> oldNames;
  std::vector<std::string> files;
  std::vector<TStampedFile> stamps;
  bool split = false;
  uint32_t stopsRead = 0;
  try {
    std::unique_ptr<TContainer> image;
    // Read locked from here: another trim's copy found beside the image now declines this one at
    // once, so that its lock keeps the other from its hold no longer than a moment.
    if (gOpenHook) gOpenHook(path);
    look.Check([&]() {
      image = OpenTrimSource(path, opts);
      look.RefuseIfTrimRuns();
    });
    files = image->FileNames();
    oldNames = CheckFilesReplaceable(path, files);
    // Leased and stamped on the handles read, held to the last rename; the stamps are compared
    // again before the first rename.
    opts.Leases = std::make_shared<TSourceLeases>(*image, true);
    stamps = opts.Leases->Stamps();
    // The image keeps its own format, whatever its name says.
    opts.Format = image->Format();
    const TOutputTarget target = ResolveTarget(*image, path, path, opts, files.size() > 1);
    DeclineWithoutHoles(target, path);
    record.emplace(path, CopyFactsFor(*image, target, opts));
    split = target.InTempFolder;
    if (split) {
      report = TrimToTempFolder(*image, target, oldNames, opts, sink);
    } else {
      report = TrimToTarget(*image, target, opts, sink, nullptr);
    }
    // The kept blocks were read last (again, where that was needed) before here.
    stopsRead = LeaseStops();
  } catch (const EPnxError& e) {
    if (folder.Moved()) {
      RemoveCopy(tmp, report.get());
      RaiseFolderMoved(path, true);
    }
    // The image is closed before anything is renamed. A copy that failed to be written is
    // deleted by its writer: its name, which is gone, is not what the user needs to hear.
    if (const auto* io = dynamic_cast<const EIOError*>(&e)) RaiseCopyFailed(path, *io);
    throw;
  }
  THeldFiles held;
  try {
    if (report->SavedBytes() < 1) {
      throw EDeclined(rkNothingToFree, "Nothing to free: the trimmed image would be no smaller; left as it is");
    }
    KeepFileFacts(*report, files);
    // The times just given change the copy: its mark is tied to it as it is now, and names the
    // files it replaces.
    RetieMark(report->Rebuild.OutputFiles[0], stamps);
    // What the image's writers left in the cache is flushed before the check, so that the check
    // and the first rename are moments apart instead of the length of a flush.
    for (const auto& f : files) {
      // A flush that fails tells of writes to the image the volume lost: nothing is swapped.
      if (const int e = SyncPath(f); e != 0) {
        throw WithFacts(
            EIOError(rkIo, "Cannot flush %s to the disk: %s; the image was left as it is and the copy deleted", f,
                     OsErrorText(e)),
            FactsOfOsError(e));
      }
    }
    held.HoldUnchanged(stamps, "the image was left as it is and the copy deleted");
    if (!report->Leases->BrokenFile().empty()) {
      throw EDeclined(rkInUse, "%s", report->Leases->BrokenText("the image was left as it is and the copy deleted"));
    }
  } catch (...) {
    if (folder.Moved()) {
      RemoveCopy(tmp, report.get());
      RaiseFolderMoved(path, true);
    }
    DeleteOutput(*report, tmp);
    throw;
  }
  report->InPlace = true;
  // Held from before the copy takes the image's name: what is written to it there is kept.
  TCopyLeases copy(report->Rebuild.OutputFiles);
  try {
    if (split) {
      SwapSplitFiles(*report, path, oldNames, stamps, held, copy, stopsRead);
    } else {
      SwapSingleFile(*report, path, stamps[0], held, copy, stopsRead);
    }
  } catch (const EBothKept&) {
    // Both files stay where the words say, wherever the folder went.
    throw;
  } catch (const EPnxError&) {
    // The steps went through the folder's handle; only the words went by names. With the image
    // back in place, the copy beside it goes as it does before a swap.
    if (!folder.Moved()) throw;
    const bool back = SwapPathKind(path) == pkFile && SwapPathKind(path + kOldSuffix) == pkNone;
    if (back) copy.Release();
    if (back) RemoveCopy(tmp, report.get());
    RaiseFolderMoved(path, back);
  }
  if (folder.Moved()) NameWhereNow(*report, folder);
  // The mark stays while the set-aside original does: it is what lets recovery delete that.
  if (report->LeftBehind.empty()) Unmark(report->Rebuild.OutputFiles);
  report->Hold.reset();
  report->Leases->Release();
  return report;
}
