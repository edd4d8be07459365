#include "engine/app/App.Recover.h"

#include "engine/app/App.Replace.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"

const char* const LeftoverNames[4] = {"none", "temp", "old", "both"};

namespace {

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Files (not the marker) in a folder; none when it is no folder.
bool FolderHoldsFiles(const std::string& folder, bool countMarker) {
  if (PathKind(folder) != pkFolder) return false;
  for (const auto& n : ListFolderFiles(folder)) {
    if (countMarker || n != kCommitMarker) return true;
  }
  return false;
}

// A disk that opens as an image is a disk; only then may what it replaced go.
void ProveOpens(const std::string& path, const std::string& heldBack) {
  try {
    OpenImage(path, cfAuto);
  } catch (const std::exception& e) {
    throw EIOError(rkIo, "%s is in place but cannot be opened (%s); %s, holding the files it replaced, was left alone",
                   path, e.what(), heldBack);
  }
}

}  // namespace

TLeftover FindLeftover(const std::string& path) {
  bool tmp = PathExists(path + kTempSuffix);
  bool old = PathExists(path + kOldSuffix);
  if (tmp && old) return loBoth;
  if (old) return loOld;
  if (tmp) return loTemp;
  return loNone;
}

std::string SetAsideFileOf(const std::string& path) {
  const std::string old = path + kOldSuffix;
  const std::string tmp = path + kTempSuffix;
  const std::string name = FileNameOfPath(path);
  std::string file;
  if (PathKind(old) == pkFile) {
    file = old;
  } else if (PathExists(InFolder(tmp, kCommitMarker))) {
    file = InFolder(tmp, name);
  } else {
    file = InFolder(old, name);
  }
  return PathExists(file) ? file : std::string();
}

std::vector<std::string> ListFolderFiles(const std::string& folder) {
  int error = 0;
  std::vector<std::string> names = ListFolderNames(folder, error);
  if (error != 0) RaiseFileErrorCode("list", folder, error);
  for (const auto& n : names) {
    TPathKind kind = PathKind(InFolder(folder, n));
    if (kind == pkFolder) {
      throw EIOError(rkInTheWay, "%s holds a folder, %s, which no trim put there; nothing was changed", folder, n);
    }
  }
  return names;
}

void MoveFolderFilesBack(const std::string& folder, const std::string& path) {
  const std::string dir = FolderOfPath(path);
  const std::string name = FileNameOfPath(path);
  const std::vector<std::string> names = ListFolderFiles(folder);
  for (const auto& n : names) {
    if (n != kCommitMarker && PathExists(InFolder(dir, n))) {
      throw EIOError(rkInTheWay, "%s is in the way of the file of that name in %s; nothing was changed", InFolder(dir, n),
                     folder);
    }
  }
  for (const auto& n : names) {
    if (n == name || n == kCommitMarker) continue;
    RunSwapStepOrRaise(ssMove, InFolder(folder, n), InFolder(dir, n));
  }
  RunSwapStepOrRaise(ssMove, InFolder(folder, name), path);
}

void DeleteLeftoverFile(const std::string& name) {
  ClearReadOnly(name);
  RunSwapStepOrRaise(ssDelete, name, "");
}

void RemoveLeftover(const std::string& name, const std::string& firstFile) {
  TPathKind kind = PathKind(name);
  if (kind == pkFolder) {
    const std::vector<std::string> names = ListFolderFiles(name);
    if (ContainsFileName(firstFile, names)) DeleteLeftoverFile(InFolder(name, firstFile));
    for (const auto& n : names) {
      if (n != firstFile) DeleteLeftoverFile(InFolder(name, n));
    }
    RunSwapStepOrRaise(ssRemoveFolder, name, "");
  } else if (kind != pkNone) {
    DeleteLeftoverFile(name);
  }
}

int32_t RecoverInterruptedTrim(const std::string& path) {
  if (FindLeftover(path) == loNone) return rcNothingLeft;
  const std::string old = path + kOldSuffix;
  const std::string tmp = path + kTempSuffix;
  const std::string name = FileNameOfPath(path);
  const std::string marker = InFolder(tmp, kCommitMarker);
  int32_t result;
  const TPathKind kind = PathKind(path);
  if (kind != pkNone && kind != pkFolder) {
    result = rcWasInPlace;
  } else {
    const std::string src = SetAsideFileOf(path);
    if (src == old) {
      int e = RenameNoReplace(old, path);
      if (e != 0) throw EIOError(rkIo, "Cannot rename %s back to %s: %s", old, path, OsErrorText(e));
      SyncFolderOf(path);
      result = rcOriginalBack;
    } else if (src.empty()) {
      if (PathExists(marker)) throw EIOError(rkIo, "%s does not hold %s; nothing was changed", tmp, name);
      if (FolderHoldsFiles(old, true)) throw EIOError(rkIo, "%s does not hold %s; nothing was changed", old, name);
      // No disk anywhere. What is left may be the only copy there is (the disk itself was
      // removed by hand): nothing is deleted, and the message says where it lies.
      if (PathKind(tmp) == pkFile || FolderHoldsFiles(tmp, false)) {
        throw EIOError(rkIo, "No disk is at %s, and what an interrupted trim left is no disk in place; nothing was deleted: %s is there",
                       path, tmp);
      }
      RemoveLeftover(old, name);
      RemoveLeftover(tmp, kCommitMarker);
      return rcNoDisk;
    } else {
      const std::string folder = FolderOfPath(src);
      MoveFolderFilesBack(folder, path);
      result = folder == tmp ? rcTrimmedInPlace : rcOriginalBack;
    }
  }
  // What the disk in place replaced goes only once that disk opens as an image.
  if (PathKind(old) == pkFile || FolderHoldsFiles(old, true)) ProveOpens(path, old);
  RemoveLeftover(old, name);
  RemoveLeftover(tmp, kCommitMarker);
  return result;
}
