#include "engine/app/App.Swap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/core/Core.Hash.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"
#include "platform/Platform.System.h"

const char* const kTempSuffix = ".palinx-tmp";
const char* const kOldSuffix = ".palinx-old";
const char* const kCommitMarker = "palinx-commit";
const char* const kRecordSuffix = ".palinx-rec";
const char* const SwapStepVerbs[5] = {"make the folder", "move", "write", "delete", "remove the folder"};
const char* const LeftoverNames[4] = {"none", "temp", "old", "both"};

namespace {

thread_local std::string tLastError;
thread_local TReasonFacts tLastFacts;
thread_local bool tTookEffect = false;
TSwapHook gSwapHook;
TSyncHook gSyncHook;

thread_local const TSwapFolder* tSwapFolder = nullptr;
std::function<void(const std::string&)> gRecordHook;

// The name of path relative to the swap folder in use, when it lies inside it.
bool InSwapFolder(const std::string& path, std::string& name) {
  return tSwapFolder && tSwapFolder->Relative(path, name);
}

// The folder part of a name relative to the swap folder ("" for the folder itself). On Linux a
// backslash is a character of a name like any other, not a separator.
std::string FolderOfName(const std::string& name) {
  const size_t slash = name.find_last_of(kPathSeparators);
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// A step's call on path: on its name relative to the swap folder's handle for a path inside it,
// else by name.
template <typename TAt, typename TByName>
auto OnPath(const std::string& path, TAt at, TByName byName) -> decltype(byName(path)) {
  std::string name;
  return InSwapFolder(path, name) ? at(tSwapFolder->Handle(), name) : byName(path);
}

thread_local std::function<bool(const std::string&, std::string&)>* tBeforeRename = nullptr;
thread_local bool tRenameRefused = false;
thread_local std::string tRefusal;

int DoRename(const std::string& a, const std::string& b) {
  std::string x, y;
  if (InSwapFolder(a, x) && InSwapFolder(b, y)) return RenameNoReplaceAt(tSwapFolder->Handle(), x, y);
  return RenameNoReplace(a, b);
}

int DoSyncFolderOf(const std::string& a) {
  std::string x;
  return InSwapFolder(a, x) ? SyncAt(tSwapFolder->Handle(), FolderOfName(x)) : SyncFolderOf(a);
}

// The folder sync that makes a step durable; the test hook may fail it.
int SyncStepFolder(const std::string& path) {
  if (gSyncHook) {
    if (int e = gSyncHook(path); e != 0) return e;
  }
  return DoSyncFolderOf(path);
}

constexpr int kStepAttempts = 5;
constexpr auto kStepPause = std::chrono::milliseconds(200);

bool Transient(int e) { return e == EBUSY || e == EAGAIN || e == EINTR || e == ETXTBSY; }

// The end of a delete or folder removal that returned e: a name already gone is done; a removal
// that took effect is made durable in its folder.
int AfterRemoval(int e, const std::string& path) {
  if (e == ENOENT) return 0;
  if (e != 0) return e;
  tTookEffect = true;
  return SyncStepFolder(path);
}

// One attempt; 0 or errno. tTookEffect tells whether the change happened even on failure. A
// removal without syncFolder leaves its folder for the caller to sync.
int AttemptStep(TSwapStep step, const std::string& a, const std::string& b, bool syncFolder) {
  tTookEffect = false;
  int e = 0;
  switch (step) {
    case ssMakeFolder:
      if ((e = OnPath(a, MakeFolderAt, MakeFolder)) != 0) return e;
      tTookEffect = true;
      return SyncStepFolder(a);
    case ssMove: {
      // The moved file's bytes and its current name are durable before the rename.
      if (SwapPathKind(a) == pkFile && (e = OnPath(a, SyncAt, SyncPath)) != 0) return e;
      if ((e = DoSyncFolderOf(a)) != 0) return e;
      if (tBeforeRename && !(*tBeforeRename)(a, tRefusal)) {
        tRenameRefused = true;
        return ECANCELED;
      }
      if ((e = DoRename(a, b)) != 0) return e;
      tTookEffect = true;
      if ((e = SyncStepFolder(b)) != 0) return e;
      return FolderOfPath(a) == FolderOfPath(b) ? 0 : SyncStepFolder(a);
    }
    case ssMark:
      if ((e = OnPath(a, CreateEmptyFileAt, CreateEmptyFile)) != 0) return e;
      tTookEffect = true;
      return SyncStepFolder(a);
    case ssDelete:
      if (!syncFolder) {
        e = OnPath(a, DeletePlainFileAt, DeletePlainFile);
        tTookEffect = e == 0;
        return e == ENOENT ? 0 : e;
      }
      return AfterRemoval(OnPath(a, DeletePlainFileAt, DeletePlainFile), a);
    case ssRemoveFolder:
      return AfterRemoval(OnPath(a, RemoveFolderAt, RemoveFolder), a);
  }
  return EINVAL;
}

std::string NewPath(const std::string& path, const char* suffix) { return path + suffix; }

bool RunStep(TSwapStep step, const std::string& a, const std::string& b, bool syncFolder) {
  tTookEffect = false;
  tLastFacts = {};
  if (step == ssMove && SwapPathKind(b) != pkNone) {
    tLastError = Fmt("%s is in the way", b);
    return false;
  }
  if (gSwapHook && !gSwapHook(step, a, b)) {
    tLastError = OsErrorText(EIO);
    tLastFacts = FactsOfOsError(EIO);
    return false;
  }
  const int attempts = (step == ssMove || step == ssDelete) ? kStepAttempts : 1;
  tRenameRefused = false;
  for (int i = 1;; ++i) {
    int e = AttemptStep(step, a, b, syncFolder);
    if (e == 0) return true;
    if (tRenameRefused) {
      tLastError = tRefusal;
      return false;
    }
    if (step == ssMove && (e == EEXIST || e == ENOTEMPTY) && !tTookEffect) {
      tLastError = Fmt("%s is in the way", b);
      return false;
    }
    tLastError = OsErrorText(e);
    tLastFacts = FactsOfOsError(e);
    if (tTookEffect || i >= attempts || !Transient(e)) return false;
    std::this_thread::sleep_for(kStepPause);
  }
}

}  // namespace

TBeforeRename::TBeforeRename(std::function<bool(const std::string& from, std::string& reason)> check)
    : check_(std::move(check)) {
  tBeforeRename = &check_;
}

TBeforeRename::~TBeforeRename() { tBeforeRename = nullptr; }

bool TBeforeRename::Refused() { return tRenameRefused; }

TSwapFolder::TSwapFolder(const std::string& folder) : folder_(folder), outer_(tSwapFolder) {
  if (OpenFolderHandle(folder, handle_) != 0 || !StampOfHandle(handle_, stamp_)) {
    if (handle_ >= 0) CloseHandle(handle_);
    handle_ = -1;
  }
  tSwapFolder = this;
}

TSwapFolder::~TSwapFolder() {
  tSwapFolder = outer_;
  if (handle_ >= 0) CloseHandle(handle_);
}

const TSwapFolder* TSwapFolder::Current() { return tSwapFolder; }

bool TSwapFolder::Moved() const {
  if (handle_ < 0) return false;
  TFileStamp now;
  return !StampOfTarget(folder_, now) || now.Device != stamp_.Device || now.Inode != stamp_.Inode;
}

std::string TSwapFolder::Now() const {
  if (!Moved()) return folder_;
  return FolderPathOfHandle(handle_);
}

std::string TSwapFolder::Where(const std::string& path) const {
  std::string name;
  if (!Relative(path, name)) return path;
  const std::string now = Now();
  return now.empty() ? path : InFolder(now, name);
}

bool TSwapFolder::Relative(const std::string& path, std::string& name) const {
  const size_t n = folder_.size();
  if (handle_ < 0 || path.size() <= n + 1 || path.compare(0, n, folder_) != 0) return false;
  if (std::string(kPathSeparators).find(path[n]) == std::string::npos) return false;
  name = path.substr(n + 1);
  return true;
}

TPathKind SwapPathKind(const std::string& path) { return OnPath(path, PathKindAt, PathKind); }

void SetSwapHook(TSwapHook hook) { gSwapHook = std::move(hook); }
void SetSyncHook(TSyncHook hook) { gSyncHook = std::move(hook); }
const std::string& LastSwapError() { return tLastError; }
const TReasonFacts& LastSwapFacts() { return tLastFacts; }
bool LastSwapStepTookEffect() { return tTookEffect; }

bool RunSwapStep(TSwapStep step, const std::string& a, const std::string& b) { return RunStep(step, a, b, true); }

void RunSwapStepOrRaise(TSwapStep step, const std::string& a, const std::string& b) {
  if (RunSwapStep(step, a, b)) return;
  const char* verb = SwapStepVerbs[static_cast<int>(step)];
  if (!b.empty()) throw WithFacts(EIOError(rkIo, "Cannot %s %s to %s: %s", verb, a, b, tLastError), tLastFacts);
  throw WithFacts(EIOError(rkIo, "Cannot %s %s: %s", verb, a, tLastError), tLastFacts);
}

int32_t SwapSplitDisk(const std::string& path, const std::vector<std::string>& oldNames,
                      const std::vector<std::string>& newNames, std::string& failure, std::string& leftBehind,
                      const std::function<std::string()>& changed, TReasonFacts* failureFacts,
                      TUnflushedEnd* unflushed) {
  failure.clear();
  if (failureFacts) *failureFacts = {};
  leftBehind.clear();
  if (unflushed) *unflushed = {};
  // A removal after the commit that took effect, but whose folder could not be flushed: what it
  // removed may come back after a power cut.
  const auto note = [&](const std::string& error, const std::string& name) {
    if (!unflushed) return;
    if (unflushed->Error.empty()) unflushed->Error = error;
    if (std::find(unflushed->Names.begin(), unflushed->Names.end(), name) == unflushed->Names.end())
      unflushed->Names.push_back(name);
  };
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
  // A program writing without a lock may have written to an old piece after the last check: then
  // the old pieces go back, with what was written.
  std::string changedPiece;
  if (ok && changed) changedPiece = changed();
  if (ok && changedPiece.empty()) {
    // A write into an old piece after that check is lost with the piece: the pieces go one right
    // after another, and their folder is synced once they all went.
    for (const auto& n : oldNames) RunStep(ssDelete, InFolder(old, n), "", false);
    if (!oldNames.empty()) {
      if (const int e = SyncStepFolder(InFolder(old, oldNames[0])); e != 0) note(OsErrorText(e), old);
    }
    // A removal that took effect but could not be synced leaves nothing to remove by hand, only
    // the doubt that the caller tells.
    if (!RunSwapStep(ssRemoveFolder, old, "")) {
      if (PathExists(old)) {
        leftBehind = old;
      } else if (LastSwapStepTookEffect()) {
        note(LastSwapError(), old);
      }
    }
    if (!RunSwapStep(ssDelete, marker, "") && LastSwapStepTookEffect()) note(LastSwapError(), tmp);
    if (!RunSwapStep(ssRemoveFolder, tmp, "")) {
      if (PathExists(tmp)) {
        if (leftBehind.empty()) leftBehind = tmp;
      } else if (LastSwapStepTookEffect()) {
        note(LastSwapError(), tmp);
      }
    }
    return 0;
  }
  failure = changedPiece.empty() ? LastSwapError() : changedPiece;
  // The step that failed is the cause; what moving back runs into comes after it.
  if (failureFacts && changedPiece.empty()) *failureFacts = LastSwapFacts();
  bool back = true;
  for (size_t i = movedNew; back && i-- > 0;) {
    back = RunSwapStep(ssMove, InFolder(dir, newOrder[i]), InFolder(tmp, newOrder[i]));
  }
  if (back && marked) back = RunSwapStep(ssDelete, marker, "");
  for (size_t i = movedOld; back && i-- > 0;) {
    back = RunSwapStep(ssMove, InFolder(old, oldNames[i]), InFolder(dir, oldNames[i]));
  }
  if (back && madeFolder) RunSwapStep(ssRemoveFolder, old, "");
  if (!back) return 2;
  return changedPiece.empty() ? 1 : kSwapRolledBackChanged;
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
      throw EInPlaceRefused(
          obPieceElsewhere, path, rkUnsupported,
          "%s names %s as a piece of the disk, which is no file of its own folder; it is not replaced", path, f);
    }
    TPathKind kind = PathKind(f);
    if (kind == pkLink) {
      std::string target = RealPathOf(f);
      throw EInPlaceRefused(obSymbolicLink, f, rkCannotSave,
                            "%s is a symbolic link to %s; name that file itself to replace it, or save a trimmed copy",
                            f, target.empty() ? std::string("a missing file") : target);
    }
    if (kind != pkFile)
      throw EInPlaceRefused(obNotPlainFile, f, rkUnsupported, "%s is not a plain file; it is not replaced", f);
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
      throw EDeclined(rkInTheWay,
                      "%s is in the way and is no part of the disk being replaced; remove it, or save a copy elsewhere",
                      full);
    }
  }
}

void CheckOutputName(const std::string& outputPath, TContainerFormat format) {
  const std::string name = FileNameOfPath(outputPath);
  const int64_t limit = 255 - static_cast<int64_t>(std::string(kTempSuffix).size());
  if (static_cast<int64_t>(name.size()) > limit) {
    throw EPnxError(
        rkOther,
        "The output's file name is %d bytes long; at most %d are possible, as %s is added to it while it is written",
        static_cast<int64_t>(name.size()), limit, kTempSuffix);
  }
  if (format != cfVmdk) return;
  for (unsigned char c : name) {
    if (c == '"' || c < 0x20 || c == 0x7F) {
      throw EPnxError(
          rkOther,
          "A VMDK file name cannot hold a quote mark, a line break or another control character; choose another name than %s",
          name);
    }
  }
}

namespace {

constexpr const char* kVerifiedTag = "verified-2";

std::string TieText(const TMarkTie& t) {
  return Fmt("%d/%d/%d/%d", static_cast<int64_t>(t.Inode), t.BirthNs, t.Size, t.ModifiedNs);
}

bool ParseTie(const std::string& text, TMarkTie& tie) {
  unsigned long long ino = 0;
  long long birth = 0, size = 0, mtime = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%llu/%lld/%lld/%lld%c", &ino, &birth, &size, &mtime, &tail) != 4) return false;
  tie.Inode = ino;
  tie.BirthNs = birth;
  tie.Size = size;
  tie.ModifiedNs = mtime;
  return size >= 0;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// "verified-2 SIZE SELF SOURCE [REPLACED...]", each tie "inode/birth/size/mtime".
bool ParseVerified(const std::string& text, TOutputMark& mark) {
  const std::vector<std::string> w = Words(text);
  if (w.size() < 4 || w[0] != kVerifiedTag) return false;
  char tail = 0;
  long long size = 0;
  if (std::sscanf(w[1].c_str(), "%lld%c", &size, &tail) != 1 || size < 0) return false;
  mark.VirtualSize = size;
  if (!ParseTie(w[2], mark.Self) || !ParseTie(w[3], mark.Source)) return false;
  for (size_t i = 4; i < w.size(); ++i) {
    TMarkTie t;
    if (!ParseTie(w[i], t)) return false;
    mark.Replaced.push_back(t);
  }
  return true;
}

}  // namespace

TMarkTie TieOfStamp(const TFileStamp& stamp) {
  TMarkTie t;
  t.Inode = stamp.Inode;
  t.BirthNs = stamp.BirthNs;
  t.Size = stamp.Size;
  t.ModifiedNs = stamp.ModifiedNs;
  return t;
}

std::string ChangedSinceStamp(const std::vector<TStampedFile>& files, const std::string& movedTo) {
  for (const auto& f : files) {
    std::string now = movedTo.empty() ? f.Path : InFolder(movedTo, FileNameOfPath(f.Path));
    // Where the folder of a replace went meanwhile, the file went with it.
    if (tSwapFolder) now = tSwapFolder->Where(now);
    TMarkTie tie;
    if (!TieOfPath(now, tie) || !(tie == TieOfStamp(f.Stamp))) return f.Path;
  }
  return std::string();
}

std::string NoLongerNamed(const std::vector<TStampedFile>& files) {
  for (const auto& f : files) {
    TFileStamp now;
    if (!StampOfTarget(f.Path, now) || now.Device != f.Stamp.Device || now.Inode != f.Stamp.Inode) return f.Path;
  }
  return std::string();
}

bool TieOfPath(const std::string& path, TMarkTie& tie) {
  TFileStamp stamp;
  if (PathKind(path) != pkFile || !StampOfPath(path, stamp)) return false;
  tie = TieOfStamp(stamp);
  return true;
}

namespace {

bool WriteVerified(const std::string& output, const TMarkTie& source, int64_t virtualSize,
                   const std::vector<TStampedFile>& replaced) {
  TMarkTie self;
  if (!TieOfPath(output, self)) return false;
  std::string text = Fmt("%s %d %s %s", kVerifiedTag, virtualSize, TieText(self), TieText(source));
  for (const auto& r : replaced) text += " " + TieText(TieOfStamp(r.Stamp));
  return OsSetMark(output, text) == 0;
}

}  // namespace

bool MarkVerified(const std::string& output, const TFileStamp& source, int64_t virtualSize,
                  const std::vector<TStampedFile>& replaced) {
  return WriteVerified(output, TieOfStamp(source), virtualSize, replaced);
}

bool RetieMark(const std::string& output, const std::vector<TStampedFile>& replaced) {
  const TOutputMark mark = ReadOutputMark(output);
  if (mark.Kind != TOutputMark::mkVerified || !mark.Tied) return false;
  return WriteVerified(output, mark.Source, mark.VirtualSize, replaced);
}

TOutputMark ReadOutputMark(const std::string& path) {
  TOutputMark mark;
  std::string text;
  if (!OsGetMark(path, text)) {
    // Where files carry no marks, the record a trim keeps of the copy it makes stands for it.
    if (RecordVouchesFor(path)) mark.Kind = TOutputMark::mkUnfinished;
    return mark;
  }
  if (text == kUnfinishedMark) {
    mark.Kind = TOutputMark::mkUnfinished;
    return mark;
  }
  if (ParseVerified(text, mark)) {
    mark.Kind = TOutputMark::mkVerified;
    mark.Tied = true;
    return mark;
  }
  mark = TOutputMark();
  // An earlier version named the source by device and inode numbers: still a finished output
  // of ours, but tied to nothing that can be trusted after a reboot or a copy.
  unsigned long long dev = 0, ino = 0;
  long long size = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "verified %llu:%llu %lld%c", &dev, &ino, &size, &tail) == 3 && size >= 0) {
    mark.Kind = TOutputMark::mkVerified;
    mark.VirtualSize = size;
    mark.LegacySource.VolumeSerial = dev;
    mark.LegacySource.FileIndex = ino;
    return mark;
  }
  mark.Kind = TOutputMark::mkOther;
  return mark;
}

namespace {

// The mark of copy, when it is verified, tied and (with self) still describes copy as it is.
bool SelfTiedMark(const std::string& copy, TOutputMark& mark, bool self = true) {
  mark = ReadOutputMark(copy);
  if (mark.Kind != TOutputMark::mkVerified || !mark.Tied) return false;
  TMarkTie tie;
  return !self || (TieOfPath(copy, tie) && tie == mark.Self);
}

bool AmongReplaced(const TOutputMark& mark, const TMarkTie& tie) {
  for (const auto& r : mark.Replaced) {
    if (r == tie) return true;
  }
  return false;
}

}  // namespace

bool MarkTiesCopyTo(const std::string& copy, const std::string& original, bool self) {
  TOutputMark mark;
  TMarkTie tie;
  if (!SelfTiedMark(copy, mark, self) || !TieOfPath(original, tie)) return false;
  return tie == mark.Source || AmongReplaced(mark, tie);
}

bool LegacyMarkNames(const std::string& copy, const std::string& original) {
  const TOutputMark mark = ReadOutputMark(copy);
  TFileIdentity id;
  return mark.Kind == TOutputMark::mkVerified && !mark.Tied && PathKind(original) == pkFile &&
         GetFileIdentity(original, id) && id == mark.LegacySource;
}

bool MarkDescribes(const std::string& path) {
  TOutputMark mark;
  return SelfTiedMark(path, mark);
}

bool MarkCameWithACopy(const std::string& path) {
  TOutputMark mark;
  TMarkTie tie;
  if (!SelfTiedMark(path, mark, false) || !TieOfPath(path, tie)) return false;
  return tie.Size == mark.Self.Size && tie.ModifiedNs == mark.Self.ModifiedNs && MarkMadeOnAnotherFile(path);
}

bool MarkMadeOnAnotherFile(const std::string& path) {
  TOutputMark mark;
  TMarkTie tie;
  if (!SelfTiedMark(path, mark, false) || !TieOfPath(path, tie)) return false;
  return tie.Inode != mark.Self.Inode || tie.BirthNs != mark.Self.BirthNs;
}

bool MarkNamesReplaced(const std::string& path, const std::string& file) {
  TOutputMark mark;
  TMarkTie tie;
  return SelfTiedMark(path, mark) && TieOfPath(file, tie) && AmongReplaced(mark, tie);
}

TOutputHold::TOutputHold(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    TOsHandle h = kOsNoHandle;
    if (OsHoldShared(f, h) == 0) handles_.emplace_back(f, h);
  }
}

TOutputHold::~TOutputHold() {
  for (const auto& [path, h] : handles_) OsClose(h);
}

void TOutputHold::Drop(const std::string& path) {
  for (auto it = handles_.begin(); it != handles_.end();) {
    if (it->first == path) {
      OsClose(it->second);
      it = handles_.erase(it);
    } else {
      ++it;
    }
  }
}

bool IsFuseHiddenName(const std::string& name) { return name.rfind(".fuse_hidden", 0) == 0; }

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

bool IsAnotherFile(const TFileStamp& now, const TFileStamp& then) {
  return now.Device != then.Device || now.Inode != then.Inode || now.BirthNs != then.BirthNs;
}

std::string ChangedWhileCopiedText(const TStampedFile& file, const std::string& outcome) {
  TFileStamp now;
  if (!StampOfTarget(file.Path, now)) {
    return Fmt("%s was moved or deleted while it was being copied; %s", file.Path, outcome);
  }
  if (IsAnotherFile(now, file.Stamp)) {
    return Fmt("%s was replaced by another file while it was being copied; %s", file.Path, outcome);
  }
  return Fmt("%s changed while it was being copied; %s", file.Path, outcome);
}

THeldFiles::~THeldFiles() { Release(); }

void THeldFiles::Release() {
  for (int fd : handles_) CloseHandle(fd);
  handles_.clear();
}

namespace {

// Another trim of the image, started with this one, holds it for a moment while it checks it and
// opens it to read, before it finds this trim's copy beside it and lets go: a lock met is asked
// again a little later (kMomentLooks). A program that keeps the image is refused.
int OpenExclusiveOnceLetGo(const std::string& path, int& error) {
  for (int attempt = 1;; ++attempt) {
    const int fd = OpenExclusive(path, error);
    if (fd >= 0 || error != EWOULDBLOCK || attempt >= kMomentLooks) return fd;
    std::this_thread::sleep_for(kMomentPause);
  }
}

}  // namespace

void THeldFiles::HoldUnchanged(const std::vector<TStampedFile>& files, const std::string& outcome) {
  for (const auto& f : files) {
    int error = 0;
    int fd = OpenExclusiveOnceLetGo(f.Path, error);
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
      throw EDeclined(rkInUse, "%s", ChangedWhileCopiedText(f, outcome));
    }
  }
}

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

std::string HeldLeftover(const std::string& path) {
  for (const char* suffix : {kTempSuffix, kOldSuffix}) {
    const std::string leftover = NewPath(path, suffix);
    const TPathKind kind = PathKind(leftover);
    if (kind == pkFile && OsIsHeld(leftover)) return leftover;
    if (kind != pkFolder) continue;
    int error = 0;
    for (const auto& n : ListFolderNames(leftover, error)) {
      if (IsFuseHiddenName(n)) continue;
      const std::string f = InFolder(leftover, n);
      if (PathKind(f) == pkFile && OsIsHeld(f)) return f;
    }
  }
  return std::string();
}

std::string StrayAtNameText(const std::string& path) {
  return Fmt("your disk is at %s; %s is a file another program created while the image was being replaced",
             NewPath(path, kOldSuffix), path);
}

bool SplitFirstFileAside(const std::string& path) {
  const std::string name = FileNameOfPath(path);
  return PathKind(InFolder(NewPath(path, kOldSuffix), name)) == pkFile &&
         PathKind(InFolder(NewPath(path, kTempSuffix), name)) == pkFile;
}

std::string InUseByRunningTrimText(const std::string& held) {
  return Fmt("%s is in use by a trim that is still running; wait for it to finish", held);
}

std::string HalfPlacedCopyText(const std::string& path) {
  return Fmt(
      "%s is an unfinished trimmed copy, cut while its files were being put in place; \"palinx recover\" on "
      "%s completes it",
      path, path);
}

std::string PieceUnderLeftoverName(const std::string& path, const std::vector<std::string>& files) {
  for (const char* suffix : {kTempSuffix, kOldSuffix}) {
    const std::string leftover = NewPath(path, suffix);
    if (PathKind(leftover) != pkFile) continue;
    // By name: the same file under a leftover's name is a rename cut between link and unlink.
    for (const auto& f : files) {
      if (f == leftover) return leftover;
    }
  }
  return std::string();
}

std::string KilledCopyText(const std::string& path) {
  return Fmt("%s is an unfinished trimmed copy that a killed trim left; \"palinx recover\" on %s removes it",
             NewPath(path, kTempSuffix), path);
}

bool IsKilledCopy(const std::string& path) {
  const std::string tmp = NewPath(path, kTempSuffix);
  return !PathExists(path) && !PathExists(NewPath(path, kOldSuffix)) && PathKind(tmp) == pkFile &&
         ReadOutputMark(tmp).Kind == TOutputMark::mkUnfinished;
}

bool IsHalfPlacedCopy(const std::string& path) {
  if (PathExists(path) || PathKind(InFolder(NewPath(path, kTempSuffix), kCommitMarker)) != pkFile) return false;
  const std::string old = NewPath(path, kOldSuffix);
  const TPathKind kind = PathKind(old);
  if (kind == pkNone) return true;
  if (kind != pkFolder) return false;
  int error = 0;
  for (const auto& n : ListFolderNames(old, error)) {
    if (!IsFuseHiddenName(n)) return false;
  }
  return error == 0;
}

// ---- Records of copies being made

namespace {

constexpr const char* kRecordHead = "palinx copy record";
constexpr const char* kTieWord = "tie ";
constexpr const char* kWholeWord = "whole ";
// How much of each end of a finished copy the record's digest of it takes in.
constexpr int64_t kWholeEnds = 65536;
// The most a record holds: its head, a file name, the facts and the tie.
constexpr int64_t kRecordMost = 512;
// The random bytes that tie a record to its copy: no other file carries them by chance.
constexpr int32_t kTieBytes = 16;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The head and the name of the copy: all a record of the first kind holds.
std::string RecordHead(const std::string& tmp) { return std::string(kRecordHead) + "\n" + FileNameOfPath(tmp) + "\n"; }

std::string FactsLine(const TCopyFacts& facts) {
  return Fmt("%s %d %d\n", ContainerFormatName(facts.Format), facts.VirtualSize, facts.MostBytes);
}

// The facts of a record's line; false when it is not a line FactsLine writes.
bool ParseFactsLine(const std::string& line, TCopyFacts& facts) {
  char name[16] = {};
  long long size = 0, most = 0;
  if (std::sscanf(line.c_str(), "%15s %lld %lld", name, &size, &most) != 3 || size < 0 || most < 0 ||
      !TryParseFormatName(name, facts.Format) || facts.Format == cfAuto) {
    return false;
  }
  facts.VirtualSize = size;
  facts.MostBytes = most;
  return FactsLine(facts) == line;
}

std::string HexOf(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string TieLine(const std::string& tie) { return kTieWord + HexOf(tie) + "\n"; }

// What a record says of its copy once the writer is done with it and wrote over the tie: its
// size and a digest of its size and of the bytes at both of its ends, the headers and tables every
// format keeps there. Only the very copy (or a byte copy of it) carries them.
std::string WholeLineOf(TImageFile& file) {
  const int64_t size = file.Size();
  const int64_t head = std::min(size, kWholeEnds);
  const int64_t tailFrom = std::max(head, size - kWholeEnds);
  std::string bytes(8 + static_cast<size_t>(head + (size - tailFrom)), '\0');
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint64_t>(size) >> (8 * i)) & 0xff);
  file.Read(0, bytes.data() + 8, static_cast<int32_t>(head));
  file.Read(tailFrom, bytes.data() + 8 + head, static_cast<int32_t>(size - tailFrom));
  TDigest256 digest{};
  Sha256(bytes.data(), bytes.size(), digest);
  return Fmt("%s%d %s\n", kWholeWord, size, HexOf(std::string(digest.begin(), digest.end())));
}

// Where a copy of these facts carries the tie from its creation on: a place its writer writes
// over once the copy is finished. A format with a signature writes its headers over the head
// last of all; a raw copy is cut to its disk's size last, which takes off what lies past it. A
// copy of several files carries none. False when there is no such place.
bool TiePlaceOf(const TCopyFacts& facts, int64_t& at) {
  int64_t signatureAt = 0;
  int32_t count = 0;
  if (SignaturePlaceOf(facts.Format, signatureAt, count)) {
    at = 0;
    return true;
  }
  if (facts.Format != cfRaw) return false;
  at = facts.VirtualSize;
  return true;
}

// The text of the plain file at path (never through a link); false when there is none or it is
// larger than a record.
bool ReadRecordText(const std::string& path, std::string& text) {
  text.clear();
  TFileStamp stamp;
  if (PathKind(path) != pkFile || !StampOfPath(path, stamp) || stamp.Size > kRecordMost) return false;
  char buffer[kRecordMost];
  int64_t done = 0;
  if (OsReadHead(path, buffer, stamp.Size, done) != 0 || done != stamp.Size) return false;
  text.assign(buffer, static_cast<size_t>(done));
  return true;
}

// A record of ours, or an empty file under its name (a record cut before its text was written).
bool IsOurRecord(const std::string& record) {
  std::string text;
  return ReadRecordText(record, text) && (text.empty() || text.rfind(std::string(kRecordHead) + "\n", 0) == 0);
}

// What a trim killed while it made a file under a hidden name left there: the file is written
// only once it has its own name, so it is empty (a copy, or a record cut before its text) or a
// record, whose text is written before the name. Anything else there is no file of ours.
bool IsKilledCreateOfOurs(TOsHandle handle) {
  int64_t size = -1;
  if (OsFileSize(handle, size) != 0 || size < 0 || size > kRecordMost) return false;
  if (size == 0) return true;
  char buffer[kRecordMost];
  int64_t done = 0;
  if (OsReadAt(handle, 0, buffer, size, done) != 0 || done != size) return false;
  return std::string(buffer, static_cast<size_t>(done)).rfind(std::string(kRecordHead) + "\n", 0) == 0;
}

// The facts and the tie a record beside tmp holds, and the line that tells the finished copy
// (WholeLineOf; empty when the record holds none, or a line cut short); false for a record of an
// earlier kind, which holds no tie, or for any other file under its name.
bool ReadRecord(const std::string& tmp, TCopyFacts& facts, std::string& tieHex, std::string& whole) {
  const std::string record = tmp.substr(0, tmp.size() - std::string(kTempSuffix).size()) + kRecordSuffix;
  std::string text;
  const std::string head = RecordHead(tmp);
  if (!ReadRecordText(record, text) || text.compare(0, head.size(), head) != 0) return false;
  const size_t factsEnd = text.find('\n', head.size());
  if (factsEnd == std::string::npos || !ParseFactsLine(text.substr(head.size(), factsEnd + 1 - head.size()), facts))
    return false;
  const size_t tieSize = std::string(kTieWord).size() + 2 * kTieBytes + 1;
  const std::string tie = text.substr(factsEnd + 1, tieSize);
  if (tie.size() != tieSize || tie.rfind(kTieWord, 0) != 0 || tie.back() != '\n') return false;
  tieHex = tie.substr(std::string(kTieWord).size(), 2 * kTieBytes);
  // The line added once the copy was done, unless a kill cut it short (the tie was still on the
  // copy then); anything else after the tie is no record of ours.
  whole = text.substr(factsEnd + 1 + tieSize);
  if (!whole.empty() && whole.rfind(kWholeWord, 0) != 0 && std::string(kWholeWord).rfind(whole, 0) != 0) return false;
  if (whole.empty() || whole.back() != '\n' || whole.find('\n') != whole.size() - 1) whole.clear();
  return true;
}

// The bytes of file at [at, at + count), when it has them all.
bool ReadBytesAt(const std::string& file, int64_t at, int32_t count, std::string& bytes) {
  try {
    const std::unique_ptr<TImageFile> f = TImageFile::Open(file);
    if (at < 0 || f->Size() < at || f->Size() - at < count) return false;
    bytes.assign(static_cast<size_t>(count), '\0');
    f->Read(at, bytes.data(), count);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool SignaturePlaceOf(TContainerFormat format, int64_t& at, int32_t& count) {
  switch (format) {
    case cfQcow2:
    case cfVmdk:
      at = 0, count = 4;
      return true;
    case cfVdi:
      at = 0x40, count = 4;
      return true;
    case cfVhd:
      at = 0, count = 512;  // the footer's copy at the head
      return true;
    case cfVhdx:
      at = 0, count = 8;
      return true;
    default:
      return false;
  }
}

std::vector<std::string> RemoveKilledCreates(const std::string& folder) {
  return OsRemoveKilledCreates(folder, IsKilledCreateOfOurs);
}

TCopyRecord::TCopyRecord(const std::string& output, const TCopyFacts& facts, bool wholeToo, bool cleared)
    : record_(output + kRecordSuffix), tmp_(output + kTempSuffix) {
  // Every trim, before it makes a file in the folder of its output, removes what trims killed
  // there left under hidden names, whatever their output was.
  if (!cleared) RemoveKilledCreates(FolderOfPath(output));
  if (OsMarksSupported(FolderOfPath(output))) return;
  // Cleared, the names were looked at a moment ago: a record made since takes the name first,
  // and the create below finds it.
  if (!cleared) {
    // The look and the removal in the folder's turn: a trim started with this one makes its
    // record held within the turn, never between the two.
    const TOsFolderTurn turn(FolderOfPath(output));
    // The record of a trim that is still running is that trim's, whatever it is doing meanwhile.
    RefuseHeldRecord(output);
    // What a killed trim left under the record's name goes; a file of anyone else's stays, and
    // then no record is kept.
    if (PathExists(record_) && (!IsOurRecord(record_) || DeletePlainFile(record_) != 0)) return;
  }
  std::string tie(kTieBytes, '\0');
  int64_t at = 0;
  const bool tied = TiePlaceOf(facts, at) && OsRandomBytes(tie.data(), tie.size());
  // Without a tie the record vouches for nothing but an empty file; it still tells that the
  // name is a trim's while the copy is made.
  const std::string text = RecordHead(tmp_) + FactsLine(facts) + (tied ? TieLine(tie) : std::string());
  // The handle created holds the record (a shared flock; on Windows a handle that lets no one
  // write) for as long as it stays open: to the end of the trim. It is held, written and flushed
  // before it takes its name, so that no other run finds it unheld or empty.
  TOsHandle fd = kOsNoHandle;
  auto write = [&](TOsHandle handle) -> TOsError {
    int64_t done = 0;
    const auto size = static_cast<int64_t>(text.size());
    if (const TOsError e = OsWriteAt(handle, 0, text.data(), size, done); e != 0 || done != size) return e ? e : EIO;
    return OsFlush(handle);
  };
  if (const TOsError e = OsCreateFile(record_, false, fd, write); e != 0) {
    // Another trim's record took the name first: that trim is running.
    if (e == EEXIST) {
      RefuseHeldRecord(output);
      return;
    }
    // A trim whose record is not on disk would leave, if killed, a copy no later run could tell
    // for ours: none is made.
    RaiseRecordFailed(e);
  }
  if (const int e = SyncFolderOf(record_); e != 0) {
    OsClose(fd);
    DeletePlainFile(record_);
    RaiseRecordFailed(e);
  }
  // Where no rename refuses to replace a name (exFAT through FUSE), another trim's record
  // renamed in the moment between that trim's look and its rename takes the name over this one:
  // the trim whose record lost its name leaves the output to the other.
  TFileStamp mine;
  TFileStamp named;
  if (!StampOfHandle(fd, mine) || !StampOfPath(record_, named) || IsAnotherFile(named, mine)) {
    OsClose(fd);
    throw EDeclined(rkInUse, "%s", RunningTrimText(output));
  }
  handle_ = fd;
  text_ = text;
  // The copy carries the tie only once the record that names it is durable.
  std::function<void(TImageFile&)> letGo;
  if (tied && wholeToo) letGo = [this](TImageFile& copy) { TellWhole(copy); };
  if (tied) tag_ = std::make_unique<TCreationTag>(tmp_, at, tie, letGo);
  if (gRecordHook) gRecordHook(record_);
}

void TCopyRecord::RaiseRecordFailed(int error) const {
  throw WithFacts(
      EIOError(rkIo,
               "Cannot write %s, the record that tells later runs the trim's copy is ours: %s; nothing was changed",
               record_, OsErrorText(error)),
      FactsOfOsError(error));
}

void TCopyRecord::TellWhole(TImageFile& copy) {
  std::string line;
  try {
    line = WholeLineOf(copy);
  } catch (const EPnxError&) {
    return;  // the copy's tie goes all the same, and the copy then is told by nothing
  }
  int64_t done = 0;
  const auto size = static_cast<int64_t>(line.size());
  const TOsError e = OsWriteAt(handle_, static_cast<int64_t>(text_.size()), line.data(), size, done);
  // Added to what it says only once it is on the volume before the tie goes.
  if (e == 0 && done == size && OsFlush(handle_) == 0) text_ += line;
}

void SetRecordHookForTest(std::function<void(const std::string& record)> hook) { gRecordHook = std::move(hook); }

TCopyRecord::~TCopyRecord() {
  // A trim that created no copy (another's took the name first) keeps no record for one.
  const bool made = !tag_ || tag_->Used();
  tag_.reset();
  // Let go before it is deleted: a FUSE volume keeps a file deleted while it is open as a hidden
  // one. A recovery that looks in between finds a record of a trim that left no copy, or one
  // whose copy is left to recovery: either way what it does with it is what this would do.
  OsClose(handle_);
  // A copy left under the temporary name (a swap that needs recovery) keeps its record. Both
  // are found, and the record deleted, in the folder of a replace wherever it went meanwhile.
  // (A copy of several files carries no tie: its temporary folder is its own.)
  const TPathKind left = SwapPathKind(tmp_);
  if (text_.empty() || (left != pkNone && (made || left == pkFolder))) return;
  const TSwapFolder* folder = TSwapFolder::Current();
  std::string now;
  if (ReadRecordText(folder ? folder->Where(record_) : record_, now) && now == text_)
    OnPath(record_, DeletePlainFileAt, DeletePlainFile);
}

bool RecordIsHeld(const std::string& output) {
  const std::string record = output + kRecordSuffix;
  return PathKind(record) == pkFile && OsIsHeld(record);
}

std::string RunningTrimText(const std::string& path) {
  return Fmt("A trim of %s is running; nothing was changed", path);
}

void RefuseHeldRecord(const std::string& output) {
  if (RecordIsHeld(output)) throw EDeclined(rkInUse, "%s", RunningTrimText(output));
}

bool RecordVouchesFor(const std::string& file) {
  // Only the copy itself carries a tie: a file in a temporary folder is vouched for by nothing.
  if (!EndsWith(file, kTempSuffix) || OsMarksSupported(FolderOfPath(file))) return false;
  TCopyFacts facts;
  std::string tieHex;
  std::string whole;
  TFileStamp now;
  if (!ReadRecord(file, facts, tieHex, whole) || PathKind(file) != pkFile || !StampOfPath(file, now)) return false;
  // Cut before its writer wrote a byte: nothing in it to lose.
  if (now.Size == 0) return true;
  if (!whole.empty() && whole.rfind(Fmt("%s%d ", kWholeWord, now.Size), 0) == 0) {
    try {
      if (WholeLineOf(*TImageFile::Open(file)) == whole) return true;
    } catch (const EPnxError&) {
      return false;
    }
  }
  int64_t at = 0;
  std::string bytes;
  if (now.Size - kTieBytes > facts.MostBytes || !TiePlaceOf(facts, at) || !ReadBytesAt(file, at, kTieBytes, bytes))
    return false;
  return HexOf(bytes) == tieHex;
}

bool HasCopyRecord(const std::string& output) {
  const std::string record = output + kRecordSuffix;
  return PathKind(record) == pkFile && IsOurRecord(record);
}

bool RemoveKilledCreatesTowards(const std::string& output) {
  const std::string folder = FolderOfPath(output);
  bool removed = false;
  for (const char* suffix : {kRecordSuffix, kTempSuffix})
    removed = !OsRemoveKilledCreates(folder, IsKilledCreateOfOurs, output + suffix).empty() || removed;
  return removed;
}

bool DropStaleRecord(const std::string& output, bool swept) {
  // What a kill left on its way to the record's name or the copy's, where the volume keeps no
  // file without a name, goes unless it is held.
  const bool removed = !swept && RemoveKilledCreatesTowards(output);
  const std::string record = output + kRecordSuffix;
  const TOsFolderTurn turn(FolderOfPath(output));
  if (PathExists(output + kTempSuffix) || !IsOurRecord(record) || RecordIsHeld(output)) return removed;
  return DeletePlainFile(record) == 0 || removed;
}
