#include "engine/app/App.Leases.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/core/Core.Errors.h"
#include "engine/core/Core.ImageFile.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

namespace {

std::mutex gBeforeLeaseMutex;
std::function<void()> gBeforeLease;

void RunBeforeLeaseHook() {
  std::function<void()> hook;
  {
    const std::lock_guard<std::mutex> lock(gBeforeLeaseMutex);
    hook = gBeforeLease;
  }
  if (hook) hook();
}

// An error of AskWriters or TakeReadLease on a volume of the kind given, where a network volume's
// refusal tells nothing: it refuses a lease it cannot vouch for (NFS without a delegation, SMB
// without an oplock) in the words of a refusal for a writer.
int LeaseErrorOn(TWritersUnseen volume, int error) { return volume == wuNetwork && OsIsInUse(error) ? ENOTSUP : error; }

// Raises the up-front refusal for an error of AskWriters or TakeReadLease that says another
// program may write the file, and the failure for one that is neither that nor LeaseNotGranted.
void RaiseIfWriters(const std::string& name, int error) {
  if (error == 0 || LeaseNotGranted(error)) return;
  if (OsIsInUse(error)) throw EDeclined(rkInUse, "%s is in use by another program; the image was left as it is", name);
  RaiseFileErrorCode("lock", name, error);
}

// Why a program may hold a file of a FUSE volume that serves a folder open unseen, naming what
// the volume serves as its mount names it (source).
std::string FuseFolderText(const std::string& source) {
  if (!source.empty() && source[0] == '/' && TargetKind(source) == pkFolder) {
    return Fmt(
        " (it is on a FUSE volume that serves the folder %s, whose files a program may hold open for writing "
        "unseen through it)",
        source);
  }
  const std::string what =
      source.empty() ? std::string("no device or image file") : Fmt("\"%s\", no device or image file", source);
  return Fmt(
      " (it is on a FUSE volume that serves %s: a program may hold the files it serves open for writing unseen "
      "through it)",
      what);
}

// The refusal of a replace where a program holding the file from before cannot be ruled out,
// saying why where the volume tells; source is what a FUSE volume serves.
std::string CannotRuleOutText(const std::string& name, TWritersUnseen why, const std::string& source) {
  std::string because;
  if (why == wuNetwork) {
    because =
        " (it is on a network volume, which grants no lease here to tell whether a program holds it open for "
        "writing)";
  } else if (why == wuOverlay) {
    because = " (it is on an overlay, whose layers' files a program may hold open for writing unseen through it)";
  } else if (why == wuFuseFolder) {
    because = FuseFolderText(source);
  }
  return Fmt(
      "%s may be in use by another program, which cannot be ruled out here%s; the image was left as it is: save a "
      "trimmed copy instead",
      name, because);
}

}  // namespace

void SetBeforeLeaseHookForTest(std::function<void()> hook) {
  const std::lock_guard<std::mutex> lock(gBeforeLeaseMutex);
  gBeforeLease = std::move(hook);
}

TSourceLeases::TSourceLeases(const TContainer& source, bool inPlace) : stops_(LeaseStops()) {
  RunBeforeLeaseHook();
  const std::vector<std::string> names = source.FileNames();
  const std::vector<const TImageFile*> files = source.OpenFiles();
  if (files.size() != names.size() || files.empty()) {
    throw EPnxError(rkOther, "%s cannot be held while it is trimmed: its files are not all open", source.GetName());
  }
  // The first file no lease could tell about, and what its volume says of why.
  std::string unasked;
  TWritersUnseen unaskedWhy = wuNone;
  std::string unaskedSource;  // what its FUSE volume serves
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& name = names[i];
      const int fd = files[i]->Handle();
      // Asked apart from the lease kept: the answer needs no /proc and no name, and no signal but
      // one whose coming does no harm.
      const TWritersUnseen unseen = WritersUnseen(fd);
      const int asked = LeaseErrorOn(unseen, AskWriters(fd));
      RaiseIfWriters(name, asked);
      int error = 0;
      const int held = TakeReadLease(fd, name, error);
      if (held >= 0) {
        held_.emplace_back(name, held);
      } else {
        RaiseIfWriters(name, LeaseErrorOn(unseen, error));
      }
      // On an overlay the answer leaves out whoever opened the file of a layer beneath it, and on
      // a FUSE volume that serves a folder whoever opened the file of that folder.
      if ((asked != 0 || unseen == wuOverlay || unseen == wuFuseFolder) && unasked.empty()) {
        unasked = name;
        unaskedWhy = unseen;
        if (unseen == wuFuseFolder) OsFuseServesFolder(fd, unaskedSource);
      }
      if (held < 0 || unseen != wuNone) {
        readsAgain_ = true;
        // A failed flush leaves the stamp less to tell; the second reading still looks at the bytes.
        SyncHandle(fd);
      }
      TStampedFile stamp;
      stamp.Path = name;
      if (!StampOfHandle(fd, stamp.Stamp)) RaiseFileError("examine", name);
      stamps_.push_back(stamp);
    }
    // Taken on the handles: a name that leads elsewhere now was renamed over since it was opened.
    const std::string moved = NoLongerNamed(stamps_);
    if (!moved.empty()) {
      TFileStamp now;
      if (!StampOfTarget(moved, now)) {
        throw EDeclined(rkInUse, "%s was moved or deleted while it was being opened; nothing was changed", moved);
      }
      throw EDeclined(
          rkInUse, "%s was replaced by another file while it was being opened; nothing was changed: try again", moved);
    }
    // A program that held the file open for writing from before would go on writing into the
    // set-aside file once the copy took its name, and that file is deleted: where no such program
    // can be ruled out, the image is not replaced. A copy leaves the image as it is.
    if (inPlace && !unasked.empty())
      throw EDeclined(rkCannotSave, "%s", CannotRuleOutText(unasked, unaskedWhy, unaskedSource));
  } catch (...) {
    Release();
    throw;
  }
}

TSourceLeases::~TSourceLeases() { Release(); }

bool TSourceLeases::Stopped() const { return !held_.empty() && LeaseStops() != stops_; }

std::string TSourceLeases::BrokenFile() const {
  if (Stopped()) return held_[0].first;
  for (const auto& [path, fd] : held_) {
    if (!LeaseHeld(fd)) return path;
  }
  return std::string();
}

void TSourceLeases::Release() {
  for (const auto& held : held_) ReleaseLease(held.second);
  held_.clear();
}

std::string TSourceLeases::BrokenText(const std::string& outcome) const {
  const std::string file = BrokenFile();
  if (Stopped()) return StoppedText(file, "copied", outcome);
  return OpenedForWritingText(file, outcome);
}

std::string OpenedForWritingText(const std::string& file, const std::string& outcome) {
  return Fmt("%s was opened for writing by another program while it was being copied; %s", file, outcome);
}

std::string StoppedText(const std::string& file, const std::string& step, const std::string& outcome) {
  return Fmt(
      "The trim was stopped while %s was being %s and gave up its leases on it, so another program may have written "
      "to it meanwhile; %s",
      file, step, outcome);
}

bool HeldOpenForWriting(const std::string& path) {
  std::unique_ptr<TImageFile> file;
  try {
    file = TImageFile::Open(path);
  } catch (const EPnxError& e) {
    // Where an open for reading shares no writing, a writer's handle refuses it.
    if (e.Kind() == rkInUse) return true;
    throw;
  }
  const int error = LeaseErrorOn(WritersUnseen(file->Handle()), AskWriters(file->Handle()));
  if (OsIsInUse(error)) return true;
  if (error != 0 && !LeaseNotGranted(error)) RaiseFileErrorCode("lock", path, error);
  return false;
}
