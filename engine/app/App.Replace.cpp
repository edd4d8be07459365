#include "engine/app/App.Replace.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/app/App.Recover.h"
#include "engine/image/Image.Open.h"

const char* const kTempSuffix = ".palinx-tmp";
const char* const kOldSuffix = ".palinx-old";
const char* const kCommitMarker = "palinx-commit";
const char* const SwapStepVerbs[5] = {"make the folder", "move", "write", "delete", "remove the folder"};

namespace {

thread_local std::string tLastError;
thread_local bool tTookEffect = false;
TSwapHook gSwapHook;

constexpr int kStepAttempts = 5;
constexpr auto kStepPause = std::chrono::milliseconds(200);

bool Transient(int e) { return e == EBUSY || e == EAGAIN || e == EINTR || e == ETXTBSY; }

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// One attempt; 0 or errno. tTookEffect tells whether the change happened even on failure.
int AttemptStep(TSwapStep step, const std::string& a, const std::string& b) {
  tTookEffect = false;
  int e = 0;
  switch (step) {
    case ssMakeFolder:
      if ((e = MakeFolder(a)) != 0) return e;
      tTookEffect = true;
      return SyncFolderOf(a);
    case ssMove: {
      // The moved file's bytes and its current name are durable before the rename.
      if (PathKind(a) == pkFile && (e = SyncPath(a)) != 0) return e;
      if ((e = SyncFolderOf(a)) != 0) return e;
      if ((e = RenameNoReplace(a, b)) != 0) return e;
      tTookEffect = true;
      if ((e = SyncFolderOf(b)) != 0) return e;
      return FolderOfPath(a) == FolderOfPath(b) ? 0 : SyncFolderOf(a);
    }
    case ssMark:
      if ((e = CreateEmptyFile(a)) != 0) return e;
      tTookEffect = true;
      return SyncFolderOf(a);
    case ssDelete:
      e = DeletePlainFile(a);
      if (e == ENOENT) return 0;
      if (e != 0) return e;
      tTookEffect = true;
      return SyncFolderOf(a);
    case ssRemoveFolder:
      e = RemoveFolder(a);
      if (e == ENOENT) return 0;
      if (e != 0) return e;
      tTookEffect = true;
      return SyncFolderOf(a);
  }
  return EINVAL;
}

std::string NewPath(const std::string& path, const char* suffix) { return path + suffix; }

}  // namespace

void SetSwapHook(TSwapHook hook) { gSwapHook = std::move(hook); }
const std::string& LastSwapError() { return tLastError; }
bool LastSwapStepTookEffect() { return tTookEffect; }

bool RunSwapStep(TSwapStep step, const std::string& a, const std::string& b) {
  tTookEffect = false;
  if (step == ssMove && PathExists(b)) {
    tLastError = Fmt("%s is in the way", b);
    return false;
  }
  if (gSwapHook && !gSwapHook(step, a, b)) {
    tLastError = OsErrorText(EIO);
    return false;
  }
  const int attempts = (step == ssMove || step == ssDelete) ? kStepAttempts : 1;
  for (int i = 1;; ++i) {
    int e = AttemptStep(step, a, b);
    if (e == 0) return true;
    if (step == ssMove && (e == EEXIST || e == ENOTEMPTY) && !tTookEffect) {
      tLastError = Fmt("%s is in the way", b);
      return false;
    }
    tLastError = OsErrorText(e);
    if (tTookEffect || i >= attempts || !Transient(e)) return false;
    std::this_thread::sleep_for(kStepPause);
  }
}

void RunSwapStepOrRaise(TSwapStep step, const std::string& a, const std::string& b) {
  if (RunSwapStep(step, a, b)) return;
  const char* verb = SwapStepVerbs[static_cast<int>(step)];
  if (!b.empty()) throw EIOError(rkIo, "Cannot %s %s to %s: %s", verb, a, b, tLastError);
  throw EIOError(rkIo, "Cannot %s %s: %s", verb, a, tLastError);
}

std::string FirstReadOnlyFile(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (IsFileReadOnly(f)) return f;
  }
  return std::string();
}

std::vector<std::string> ExtractFileNames(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& f : files) names.push_back(FileNameOfPath(f));
  return names;
}

bool ContainsFileName(const std::string& name, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

std::vector<std::string> PieceNamesOf(const std::string& path, const std::vector<std::string>& files) {
  const std::string folder = FolderOfPath(path);
  std::string realFolder;
  std::vector<std::string> names;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& f = files[i];
    const std::string name = FileNameOfPath(f);
    bool inFolder = FolderOfPath(f) == folder;
    if (!inFolder) {
      if (realFolder.empty()) realFolder = RealPathOf(folder);
      std::string other = RealPathOf(FolderOfPath(f));
      inFolder = !realFolder.empty() && other == realFolder;
    }
    bool plainName = !name.empty() && name != "." && name != ".." && name != kCommitMarker;
    if (!inFolder || !plainName || (i == 0 && name != FileNameOfPath(path)) || ContainsFileName(name, names)) {
      throw EDeclined(rkUnsupported, "%s names %s as a piece of the disk, which is no file of its own folder; it is not replaced",
                      path, f);
    }
    TPathKind kind = PathKind(f);
    if (kind == pkLink) {
      std::string target = RealPathOf(f);
      throw EDeclined(rkCannotSave, "%s is a symbolic link to %s; name that file itself to replace it, or save a trimmed copy",
                      f, target.empty() ? std::string("a missing file") : target);
    }
    if (kind != pkFile) throw EDeclined(rkUnsupported, "%s is not a plain file; it is not replaced", f);
    names.push_back(name);
  }
  return names;
}

void CheckNothingInTheWay(const std::string& path, const std::vector<std::string>& newNames,
                          const std::vector<std::string>& oldNames) {
  const std::string dir = FolderOfPath(path);
  for (size_t i = 0; i < newNames.size(); ++i) {
    if (i < oldNames.size() && oldNames[i] == newNames[i]) continue;
    const std::string full = InFolder(dir, newNames[i]);
    if (PathExists(full) && !ContainsFileName(newNames[i], oldNames)) {
      throw EDeclined(rkInTheWay, "%s is in the way and is no part of the disk being replaced; remove it, or save a copy elsewhere",
                      full);
    }
  }
}

void DeleteOutput(const TTrimReport& report, const std::string& tempFolder) {
  for (const auto& f : report.Rebuild.OutputFiles) DeletePlainFile(f);
  if (!tempFolder.empty() && PathKind(tempFolder) == pkFolder) RemoveFolder(tempFolder);
}

std::vector<TStampedFile> StampFiles(const std::vector<std::string>& files) {
  std::vector<TStampedFile> stamps;
  for (const auto& f : files) {
    TStampedFile s;
    s.Path = f;
    if (!StampOfPath(f, s.Stamp)) RaiseFileError("examine", f);
    stamps.push_back(s);
  }
  return stamps;
}

THeldFiles::~THeldFiles() { Release(); }

void THeldFiles::Release() {
  for (int fd : handles_) CloseHandle(fd);
  handles_.clear();
}

void THeldFiles::HoldUnchanged(const std::vector<TStampedFile>& files, const std::string& outcome) {
  for (const auto& f : files) {
    int error = 0;
    int fd = OpenExclusive(f.Path, error);
    if (fd < 0) {
      if (error == EWOULDBLOCK) {
        throw EDeclined(rkInUse, "%s is in use by another program; %s", f.Path, outcome);
      }
      RaiseFileErrorCode("lock", f.Path, error);
    }
    handles_.push_back(fd);
    TFileStamp byHandle, byName;
    if (!StampOfHandle(fd, byHandle) || !StampOfPath(f.Path, byName) || !(byHandle == f.Stamp) ||
        !(byName == f.Stamp)) {
      throw EDeclined(rkInUse, "%s changed while it was being copied; %s", f.Path, outcome);
    }
  }
}

int32_t SwapSplitDisk(const std::string& path, const std::vector<std::string>& oldNames,
                      const std::vector<std::string>& newNames, std::string& failure, std::string& leftBehind) {
  failure.clear();
  leftBehind.clear();
  const std::string dir = FolderOfPath(path);
  const std::string old = NewPath(path, kOldSuffix);
  const std::string tmp = NewPath(path, kTempSuffix);
  const std::string marker = InFolder(tmp, kCommitMarker);
  // The descriptor leaves first and arrives last: the disk's name exists only before the first
  // old piece moved or after the last new piece arrived.
  std::vector<std::string> newOrder;
  for (size_t i = 1; i < newNames.size(); ++i) newOrder.push_back(newNames[i]);
  if (!newNames.empty()) newOrder.push_back(newNames[0]);

  bool ok = RunSwapStep(ssMakeFolder, old, "");
  const bool madeFolder = ok || LastSwapStepTookEffect();
  size_t movedOld = 0, movedNew = 0;
  bool marked = false;
  for (size_t i = 0; ok && i < oldNames.size(); ++i) {
    ok = RunSwapStep(ssMove, InFolder(dir, oldNames[i]), InFolder(old, oldNames[i]));
    if (ok || LastSwapStepTookEffect()) ++movedOld;
  }
  if (ok) {
    ok = RunSwapStep(ssMark, marker, "");
    marked = ok || LastSwapStepTookEffect();
  }
  for (size_t i = 0; ok && i < newOrder.size(); ++i) {
    ok = RunSwapStep(ssMove, InFolder(tmp, newOrder[i]), InFolder(dir, newOrder[i]));
    if (ok || LastSwapStepTookEffect()) ++movedNew;
  }
  if (ok) {
    for (const auto& n : oldNames) RunSwapStep(ssDelete, InFolder(old, n), "");
    if (!RunSwapStep(ssRemoveFolder, old, "")) leftBehind = old;
    RunSwapStep(ssDelete, marker, "");
    if (!RunSwapStep(ssRemoveFolder, tmp, "") && leftBehind.empty()) leftBehind = tmp;
    return 0;
  }
  failure = LastSwapError();
  bool back = true;
  for (size_t i = movedNew; back && i-- > 0;) {
    back = RunSwapStep(ssMove, InFolder(dir, newOrder[i]), InFolder(tmp, newOrder[i]));
  }
  if (back && marked) back = RunSwapStep(ssDelete, marker, "");
  for (size_t i = movedOld; back && i-- > 0;) {
    back = RunSwapStep(ssMove, InFolder(old, oldNames[i]), InFolder(dir, oldNames[i]));
  }
  if (back && madeFolder) RunSwapStep(ssRemoveFolder, old, "");
  return back ? 1 : 2;
}

void CommitSplitDisk(TTrimReport& report, const std::string& path, const std::vector<std::string>& oldNames,
                     bool inPlace) {
  const std::string tmp = NewPath(path, kTempSuffix);
  const std::vector<std::string> newNames = ExtractFileNames(report.Rebuild.OutputFiles);
  CheckNothingInTheWay(path, newNames, oldNames);
  std::string failure, left;
  int32_t r = SwapSplitDisk(path, oldNames, newNames, failure, left);
  if (r == 1 && inPlace) {
    throw EIOError(rkIo, "Cannot put the trimmed disk in place of %s: %s; the disk is unchanged, the trimmed copy is in %s",
                   path, failure, tmp);
  }
  if (r == 1) {
    DeleteOutput(report, tmp);
    throw EIOError(rkIo, "Cannot put the trimmed copy in place of %s: %s; the files there are unchanged", path, failure);
  }
  if (r == 2) {
    throw EIOError(rkIo,
                   "Cannot put the trimmed disk in place of %s: %s; moving back failed too. The original is in %s, "
                   "the trimmed disk in %s: put the disk back in order before using it",
                   path, failure, NewPath(path, kOldSuffix), tmp);
  }
  report.LeftBehind = left;
  report.Output = path;
  // The pieces are named the way the output is: beside it, with its folder as it was given.
  const size_t slash = path.find_last_of('/');
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (size_t i = 0; i < newNames.size(); ++i) report.Rebuild.OutputFiles[i] = prefix + newNames[i];
}

std::unique_ptr<TTrimReport> TrimSplitToTempFolder(TContainer& source, const std::string& path,
                                                   const std::vector<std::string>& oldNames,
                                                   const TTrimOptions& options, TProgressSink* sink) {
  const std::string folder = NewPath(path, kTempSuffix);
  const std::string output = InFolder(folder, FileNameOfPath(path));
  TContainerFormat format;
  TContainerLayout layout;
  ResolveOutput(path, options, source.Format(), source.Layout(), format, layout);
  const TContainerWriterClass* cls = GetWriterClass(format, layout);
  const std::vector<std::string> newNames = ExtractFileNames(cls->FileNamesFor(output, path, source.GetFacts()));
  CheckNothingInTheWay(path, newNames, oldNames);
  bool made = false;
  auto prepare = [&]() {
    int e = MakeFolder(folder);
    if (e != 0) throw EIOError(rkIo, "Cannot make the folder %s: %s", folder, OsErrorText(e));
    made = true;
    SyncFolderOf(folder);
  };
  try {
    return TrimContainerPrepared(source, output, options, path, sink, prepare);
  } catch (...) {
    if (made) RemoveFolder(folder);
    throw;
  }
}

namespace {

void SwapSingleFile(TTrimReport& report, const std::string& path) {
  const std::string tmp = NewPath(path, kTempSuffix);
  const std::string old = NewPath(path, kOldSuffix);
  if (!RunSwapStep(ssMove, path, old)) {
    throw EIOError(rkIo, "Cannot move %s aside: %s; the trimmed copy is at %s", path, LastSwapError(), tmp);
  }
  if (!RunSwapStep(ssMove, tmp, path)) {
    const std::string error = LastSwapError();
    if (RunSwapStep(ssMove, old, path)) {
      throw EIOError(rkIo, "Cannot move the output into place as %s: %s; the source is unchanged, the trimmed copy is at %s",
                     path, error, tmp);
    }
    throw EIOError(rkIo,
                   "Cannot move the output into place as %s: %s; rename by hand: your disk is at %s, the trimmed copy at %s",
                   path, error, old, tmp);
  }
  if (!RunSwapStep(ssDelete, old, "")) report.LeftBehind = old;
  report.Output = path;
  report.Rebuild.OutputFiles = {path};
}

}  // namespace

std::unique_ptr<TTrimReport> TrimInPlace(const std::string& path, const TTrimOptions& options, TProgressSink* sink) {
  if (options.Format != cfAuto) throw EPnxError(rkOther, "Replace mode keeps the source format; no output format may be given");
  if (options.Layout != olKeep) throw EPnxError(rkOther, "Replace mode keeps the source layout; no layout may be given");
  const std::string tmp = NewPath(path, kTempSuffix);
  if (FindLeftover(path) != loNone) {
    throw EIOError(rkInTheWay, "%s or %s is left over from an interrupted trim; put the disk back in order first", tmp,
                   NewPath(path, kOldSuffix));
  }
  TTrimOptions opts = options;
  opts.Verify = true;
  std::unique_ptr<TTrimReport> report;
  std::vector<std::string> oldNames;
  std::vector<TStampedFile> stamps;
  bool split = false;
  {
    std::unique_ptr<TContainer> image = OpenImage(path, cfAuto);
    const std::vector<std::string> files = image->FileNames();
    std::string readOnly = FirstReadOnlyFile(files);
    if (!readOnly.empty()) {
      throw EDeclined(rkCannotSave, "%s is read-only; clear that to trim the image in place, or save a trimmed copy", readOnly);
    }
    oldNames = PieceNamesOf(path, files);
    // Taken while our shared lock is held, compared again before the first rename.
    stamps = StampFiles(files);
    split = files.size() > 1;
    if (split) {
      opts.Format = image->Format();
      report = TrimSplitToTempFolder(*image, path, oldNames, opts, sink);
    } else {
      report = TrimContainer(*image, tmp, opts, path, sink);
    }
  }  // the image is closed before anything is renamed
  THeldFiles held;
  try {
    if (report->SavedBytes() < 1) {
      throw EDeclined(rkNothingToFree, "Nothing to free: the trimmed image would be no smaller; left as it is");
    }
    held.HoldUnchanged(stamps, "the image was left as it is and the copy deleted");
  } catch (...) {
    DeleteOutput(*report, tmp);
    throw;
  }
  report->InPlace = true;
  if (split) {
    CommitSplitDisk(*report, path, oldNames, true);
  } else {
    SwapSingleFile(*report, path);
  }
  return report;
}
