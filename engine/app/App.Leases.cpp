#include "engine/app/App.Leases.h"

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

// Raises the up-front refusal for an error of AskWriters or TakeReadLease that says another
// program may write the file, and the failure for one that is neither that nor LeaseNotGranted.
void RaiseIfWriters(const std::string& name, int error) {
  if (error == 0 || LeaseNotGranted(error)) return;
  if (OsIsInUse(error)) throw EDeclined(rkInUse, "%s is in use by another program; the image was left as it is", name);
  RaiseFileErrorCode("lock", name, error);
}

}  // namespace

void SetBeforeLeaseHookForTest(std::function<void()> hook) {
  const std::lock_guard<std::mutex> lock(gBeforeLeaseMutex);
  gBeforeLease = std::move(hook);
}

TSourceLeases::TSourceLeases(const TContainer& source, bool inPlace) {
  RunBeforeLeaseHook();
  const std::vector<std::string> names = source.FileNames();
  const std::vector<const TImageFile*> files = source.OpenFiles();
  if (files.size() != names.size() || files.empty()) {
    throw EPnxError(rkOther, "%s cannot be held while it is trimmed: its files are not all open", source.GetName());
  }
  // The first file of a local volume no lease could tell about.
  std::string unasked;
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& name = names[i];
      const int fd = files[i]->Handle();
      // Asked apart from the lease kept: the answer needs no signal, no /proc and no name.
      const int asked = AskWriters(fd);
      RaiseIfWriters(name, asked);
      int error = 0;
      const int held = TakeReadLease(fd, name, error);
      if (held >= 0) {
        held_.emplace_back(name, held);
      } else {
        RaiseIfWriters(name, error);
      }
      const bool unseen = OthersWriteUnseen(fd);
      if (asked != 0 && !unseen && unasked.empty()) unasked = name;
      if (held < 0 || unseen) {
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
    if (inPlace && !unasked.empty()) {
      throw EDeclined(
          rkCannotSave,
          "%s may be in use by another program, which cannot be ruled out here; the image was left as it is: save "
          "a trimmed copy instead",
          unasked);
    }
  } catch (...) {
    Release();
    throw;
  }
}

TSourceLeases::~TSourceLeases() { Release(); }

std::string TSourceLeases::BrokenFile() const {
  for (const auto& [path, fd] : held_) {
    if (!LeaseHeld(fd)) return path;
  }
  return std::string();
}

void TSourceLeases::Release() {
  for (const auto& held : held_) ReleaseLease(held.second);
  held_.clear();
}

std::string OpenedForWritingText(const std::string& file, const std::string& outcome) {
  return Fmt("%s was opened for writing by another program while it was being copied; %s", file, outcome);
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
  const int error = AskWriters(file->Handle());
  if (OsIsInUse(error)) return true;
  if (error != 0 && !LeaseNotGranted(error)) RaiseFileErrorCode("lock", path, error);
  return false;
}
