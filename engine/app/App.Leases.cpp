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
  // A daemon names its source as it likes (a device's or a file's path too): only its type tells
  // a disk reader, and this one is none known.
  const std::string what = source.empty() ? std::string() : Fmt(" (its source named \"%s\")", source);
  return Fmt(
      " (it is on a FUSE volume%s whose daemon is no reader of a device or an image file known here: a program "
      "may hold the files it serves open for writing unseen through it)",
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
      // A file that changed in the tick still running of a volume whose times are coarse would
      // show no write made later in that tick: a replace, which deletes what such a write went
      // into, waits the tick out before it stamps.
      if (inPlace) WaitOutTimeTick(fd, name);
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

void TSourceLeases::RenewAfterStop() const {
  const uint32_t now = LeaseStops();
  if (now == stops_) return;
  stops_ = now;
  // While the leases were given up, a program may have opened a file, written and closed it
  // again unseen: its stamp tells, and the kept blocks are read again for a write the stamp
  // cannot show. One that holds the file open for writing still refuses the lease.
  if (!held_.empty()) readsAgain_ = true;
  for (const auto& held : held_) RenewReadLease(held.second);
}

std::string TSourceLeases::BrokenFile() const {
  for (;;) {
    const uint32_t before = LeaseStops();
    RenewAfterStop();
    std::string broken;
    for (const auto& [path, fd] : held_) {
      if (!LeaseHeld(fd)) {
        broken = path;
        break;
      }
    }
    // A stop in the meantime gave every lease up again: they are taken again and looked at anew.
    if (LeaseStops() == before) return broken;
  }
}

bool TSourceLeases::ReadsAgain() const {
  RenewAfterStop();
  return readsAgain_;
}

void TSourceLeases::Release() {
  for (const auto& held : held_) ReleaseLease(held.second);
  held_.clear();
}

std::string TSourceLeases::BrokenText(const std::string& outcome) const {
  return OpenedForWritingText(BrokenFile(), outcome);
}

std::string OpenedForWritingText(const std::string& file, const std::string& outcome) {
  return Fmt("%s was opened for writing by another program while it was being copied; %s", file, outcome);
}

TCopyLeases::TCopyLeases(const std::vector<std::string>& files) : stops_(LeaseStops()) {
  for (const std::string& path : files) {
    TWatched w;
    w.Path = path;
    try {
      w.File = TImageFile::Open(path);
    } catch (const EPnxError&) {
      // Not held: what is said of it later looks at its name (WrittenFile).
    }
    if (w.File) {
      int error = 0;
      w.Lease = TakeReadLease(w.File->Handle(), path, error);
      if (!StampOfHandle(w.File->Handle(), w.Stamp)) w.File.reset();
    }
    watched_.push_back(std::move(w));
  }
}

TCopyLeases::~TCopyLeases() { Release(); }

void TCopyLeases::Release() {
  for (auto& w : watched_) {
    if (w.Lease >= 0) ReleaseLease(w.Lease);
    w.Lease = -1;
    w.File.reset();
  }
}

std::string TCopyLeases::WrittenFile() const {
  const bool stopped = LeaseStops() != stops_;
  for (const auto& w : watched_) {
    if (!w.File) return w.Path;
    // Its bytes and size, never its change time: the rename that gave it the image's name moved that.
    TFileStamp now;
    if (!StampOfHandle(w.File->Handle(), now) || now.Size != w.Stamp.Size || now.ModifiedNs != w.Stamp.ModifiedNs)
      return w.Path;
    if (w.Lease < 0) continue;
    // An open for writing broke the lease unless a stop gave it up first: then the lease is asked
    // for again, which a program holding the file open for writing refuses.
    if (!LeaseHeld(w.Lease) && (!stopped || RenewReadLease(w.Lease) != 0)) return w.Path;
  }
  return std::string();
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
