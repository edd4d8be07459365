#include "engine/app/App.Leases.h"

#include "engine/core/Core.Errors.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

TSourceLeases::TSourceLeases(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    int error = 0;
    const int fd = TakeReadLease(f, error);
    if (fd >= 0) {
      held_.emplace_back(f, fd);
      continue;
    }
    if (OsIsInUse(error)) {
      Release();
      throw EDeclined(rkInUse, "%s is in use by another program; the image was left as it is", f);
    }
    unleased_ = true;
    // A failed flush leaves the stamp less to tell; the second reading still looks at the bytes.
    SyncPath(f);
  }
}

TSourceLeases::~TSourceLeases() { Release(); }

std::string TSourceLeases::Broken() const {
  for (const auto& [path, fd] : held_) {
    if (!LeaseHeld(fd)) return path;
  }
  return std::string();
}

void TSourceLeases::Release() {
  for (const auto& held : held_) CloseHandle(held.second);
  held_.clear();
}
