#include "engine/app/App.Leases.h"

#include <memory>
#include <utility>

#include "engine/core/Core.Errors.h"
#include "engine/core/Core.ImageFile.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

namespace {

std::function<void()> gBeforeLease;

}  // namespace

void SetBeforeLeaseHook(std::function<void()> hook) { gBeforeLease = std::move(hook); }

TSourceLeases::TSourceLeases(const TContainer& source) {
  if (gBeforeLease) gBeforeLease();
  const std::vector<std::string> names = source.FileNames();
  const std::vector<const TImageFile*> files = source.OpenFiles();
  if (files.size() != names.size() || files.empty()) {
    throw EPnxError(rkOther, "%s cannot be held while it is trimmed: its files are not all open", source.GetName());
  }
  try {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& name = names[i];
      const int fd = files[i]->Handle();
      int error = 0;
      const int held = TakeReadLease(fd, error);
      if (held >= 0) {
        held_.emplace_back(name, held);
      } else if (OsIsInUse(error)) {
        throw EDeclined(rkInUse, "%s is in use by another program; the image was left as it is", name);
      } else if (!LeaseNotGranted(error)) {
        RaiseFileErrorCode("lock", name, error);
      }
      if (held < 0 || OthersWriteUnseen(fd)) {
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
  int error = 0;
  const int held = TakeReadLease(file->Handle(), error);
  if (held >= 0) {
    ReleaseLease(held);
    return false;
  }
  if (OsIsInUse(error)) return true;
  if (!LeaseNotGranted(error)) RaiseFileErrorCode("lock", path, error);
  return false;
}
