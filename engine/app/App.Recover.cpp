#include "engine/app/App.Recover.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"

namespace {

// The names in a folder, which must all be plain files: a trim leaves nothing else there.
// The hold recovery keeps on the files it works on (see RecoverInterruptedTrim).
thread_local TOutputHold* tHold = nullptr;

// A file renamed by link and unlink, or deleted, while this process holds it lingers on FUSE
// volumes as a hidden file that keeps its folder from being removed: it is let go first.
void LetGo(const std::string& path) {
  if (tHold) tHold->Drop(path);
}

std::vector<std::string> ListFolderFiles(const std::string& folder) {
  int error = 0;
  std::vector<std::string> names;
  for (auto& n : ListFolderNames(folder, error)) {
    if (!IsFuseHiddenName(n)) names.push_back(std::move(n));
  }
  if (error != 0) RaiseFileErrorCode("list", folder, error);
  for (const auto& n : names) {
    TPathKind kind = PathKind(InFolder(folder, n));
    if (kind == pkFolder) {
      throw EIOError(rkInTheWay, "%s holds a folder, %s, which no trim put there; nothing was changed", folder, n);
    }
    if (kind != pkFile) {
      throw EIOError(rkInTheWay, "%s holds %s, a link or special file, which no trim put there; nothing was changed",
                     folder, n);
    }
  }
  return names;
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
    throw WithFacts(EIOError(rkIo,
                             "%s is in place but cannot be opened (%s); %s, holding the files it replaced, was left "
                             "alone",
                             path, e.what(), heldBack),
                    FactsOf(e));
  }
}

void MoveFolderFilesBack(const std::string& folder, const std::string& path) {
  const std::string dir = FolderOfPath(path);
  const std::string name = FileNameOfPath(path);
  const std::vector<std::string> names = ListFolderFiles(folder);
  for (const auto& n : names) {
    if (n != kCommitMarker && PathExists(InFolder(dir, n))) {
      throw EIOError(rkInTheWay, "%s is in the way of the file of that name in %s; nothing was changed",
                     InFolder(dir, n), folder);
    }
  }
  for (const auto& n : names) {
    if (n == name || n == kCommitMarker) continue;
    LetGo(InFolder(folder, n));
    RunSwapStepOrRaise(ssMove, InFolder(folder, n), InFolder(dir, n));
  }
  LetGo(InFolder(folder, name));
  RunSwapStepOrRaise(ssMove, InFolder(folder, name), path);
}

void DeleteLeftoverFile(const std::string& name) {
  LetGo(name);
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

// Before the original pieces go back: each trimmed piece already moved in under the name of one
// of them goes back into the temporary folder. Only a piece of ours (marked) moves, and only
// to a free name; anything else in the way stops the recovery (MoveFolderFilesBack says so).
void ReturnPlacedPieces(const std::string& path, const std::vector<std::string>& oldFiles) {
  const std::string dir = FolderOfPath(path);
  const std::string tmp = path + kTempSuffix;
  for (const auto& f : oldFiles) {
    const std::string n = FileNameOfPath(f);
    const std::string beside = InFolder(dir, n);
    if (n == kCommitMarker || PathKind(beside) != pkFile || PathExists(InFolder(tmp, n))) continue;
    if (ReadOutputMark(beside).Kind != TOutputMark::mkUnfinished && !MarkCameWithACopy(beside)) continue;
    LetGo(beside);
    RunSwapStepOrRaise(ssMove, beside, InFolder(tmp, n));
  }
}

struct TDiskFacts {
  bool Opens = false;
  int64_t VirtualSize = 0;
  size_t FileCount = 0;
  std::string Error;
  TReasonFacts ErrorFacts;  // those of the error that kept it from opening
};

// Opens a disk, or a file under a leftover's name as the disk it stands for: a raw image is
// known by its name only, which the leftover's ending hides.
std::unique_ptr<TContainer> OpenAsDisk(const std::string& path) {
  std::string name = path;
  for (const char* suffix : {kTempSuffix, kOldSuffix}) {
    const std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
      name.resize(name.size() - s.size());
  }
  return OpenImage(path, FormatFromExtension(name) == cfRaw ? cfRaw : cfAuto);
}

// A disk of no bytes is no disk.
TDiskFacts ProbeDisk(const std::string& path) {
  TDiskFacts facts;
  try {
    std::unique_ptr<TContainer> c = OpenAsDisk(path);
    facts.VirtualSize = c->VirtualSize();
    facts.FileCount = c->FileNames().size();
    facts.Opens = facts.VirtualSize > 0;
    if (!facts.Opens) facts.Error = "it holds no data";
  } catch (const std::exception& e) {
    facts.Error = e.what();
    facts.ErrorFacts = FactsOf(e);
  }
  return facts;
}

// Whether copy is the trimmed copy a swap made of the disk whose first file is original: its
// mark ties both as they are now, and both open as disks of the size the mark records (the
// pieces of a disk half moved may not open yet: then only the mark counts).
bool IsSwapCopyOf(const std::string& copy, const std::string& original, bool bothOpen = true) {
  if (!MarkTiesCopyTo(copy, original)) return false;
  if (!bothOpen) return true;
  const int64_t size = ReadOutputMark(copy).VirtualSize;
  const TDiskFacts a = ProbeDisk(original);
  const TDiskFacts b = ProbeDisk(copy);
  return a.Opens && b.Opens && a.VirtualSize == size && b.VirtualSize == size;
}

// The first file in the old folder that the mark on the disk at path does not tie to the files
// its swap replaced; empty when every one is tied.
std::string UntiedOldFile(const std::string& path, const std::vector<std::string>& oldFiles) {
  for (const auto& f : oldFiles) {
    if (!MarkNamesReplaced(path, f) && !MarkTiesCopyTo(path, f)) return f;
  }
  return std::string();
}

// An output a trim wrote and never finished, or a finished copy of the disk at original.
bool IsOutputOf(const std::string& file, const std::string& original) {
  const TOutputMark mark = ReadOutputMark(file);
  if (mark.Kind == TOutputMark::mkUnfinished) return true;
  return !original.empty() && (MarkTiesCopyTo(file, original, false) || LegacyMarkNames(file, original));
}

[[noreturn]] void RefuseAll(const std::string& a, const std::string& b, const std::string& c) {
  throw EIOError(rkInTheWay,
                 "%s, %s and %s all exist, which no replace leaves behind; nothing was changed: keep the one that is "
                 "your disk and remove the others yourself",
                 a, b, c);
}

[[noreturn]] void RefuseNotOurs(const std::string& what, const std::string& path) {
  throw EIOError(rkInTheWay,
                 "%s is no copy that a trim made of %s; nothing was changed: remove it yourself if it is not needed",
                 what, path);
}

// What tells which copy a trim made: marks made on the files themselves, none (a volume that
// keeps no marks), or marks that came along with copies of the files (cp -a), which tie them to
// the files they were copied from and so vouch for nothing here.
enum TRecord { rdMarks, rdNone, rdCopied };

TRecord RecordOf(bool marks, const std::string& file) {
  if (!marks) return rdNone;
  return MarkCameWithACopy(file) ? rdCopied : rdMarks;
}

// Why nothing tells whether what, beside the disk at path, is a trim's. A record beside the disk
// that does not vouch for what (made with another copy, or of an earlier kind) is named as such.
std::string NoRecordText(TRecord record, const std::string& path, const std::string& what) {
  if (record == rdCopied) {
    return "The marks on these files came with copies of them and tie them to the files they were copied from";
  }
  if (HasCopyRecord(path)) {
    return Fmt("Files on this volume carry no marks, and the record a trim kept beside them, %s, does not vouch for %s",
               path + kRecordSuffix, what);
  }
  return "Files on this volume carry no marks, and no record a trim kept beside them tells which copy it made";
}

[[noreturn]] void RefuseCannotTell(const std::string& what, const std::string& path, TRecord record) {
  throw EIOError(rkInTheWay,
                 "%s, so it cannot be told whether %s is a copy a trim made of %s; nothing was changed: once sure it "
                 "is not needed, remove it yourself",
                 NoRecordText(record, path, what), what, path);
}

// No disk at path, and under the temporary name what may be a whole copy: a trim killed after
// its writer finished and before its check did leaves one, which nothing tells from a user's file.
[[noreturn]] void RefuseLoneCopy(const std::string& path, const std::string& tmp, bool folder) {
  if (folder) {
    throw EIOError(rkIo,
                   "No disk is at %s, and %s may hold a whole trimmed copy whose check was cut short; nothing was "
                   "deleted: move its files beside it and check %s with \"palinx analyse\" before you use it, or "
                   "remove them yourself if they are not needed",
                   path, tmp, path);
  }
  // A file that does not open as a disk is no whole copy, whatever cut it short.
  const TDiskFacts facts = ProbeDisk(tmp);
  if (!facts.Opens) {
    throw EIOError(rkInTheWay,
                   "No disk is at %s, and %s does not open as a disk (%s), so it is no whole trimmed copy; nothing "
                   "tells that a trim made it, and nothing was deleted: remove it yourself if it is not needed",
                   path, tmp, facts.Error);
  }
  throw EIOError(rkIo,
                 "No disk is at %s, and %s may be a whole trimmed copy whose check was cut short; nothing was deleted: "
                 "rename it to %s and check it with \"palinx analyse\" before you use it, or remove it yourself if it "
                 "is not needed",
                 path, tmp, path);
}

bool IsEmptyFile(const std::string& path) {
  TFileStamp stamp;
  return PathKind(path) == pkFile && StampOfPath(path, stamp) && stamp.Size == 0;
}

bool SameModifiedTime(const std::string& a, const std::string& b) {
  TFileStamp x, y;
  return StampOfPath(a, x) && StampOfPath(b, y) && x.ModifiedNs == y.ModifiedNs;
}

// Where files carry no marks: the trimmed copy takes the original's modification time before the
// swap, so a disk in place that opens with the set-aside one's virtual size and modification time
// is that copy (or a copy of the original kept with its times, which loses nothing either).
bool LooksLikeCopyOf(const std::string& copy, const std::string& original) {
  if (!SameModifiedTime(copy, original)) return false;
  const TDiskFacts x = ProbeDisk(copy);
  const TDiskFacts y = ProbeDisk(original);
  return x.Opens && y.Opens && x.VirtualSize == y.VirtualSize;
}

[[noreturn]] void RefuseNotReplaced(const std::string& file, const std::string& path) {
  throw EIOError(rkInTheWay,
                 "%s is no file that the disk at %s replaced; nothing was changed: remove it yourself if it is not "
                 "needed",
                 file, path);
}

// Whether tie is one of the files the mark names as its source or as replaced: exactly (as
// stamped) or, with sameFileOnly, only as the same file (inode and birth), written since or not.
bool MarkNamesTie(const TOutputMark& mark, const TMarkTie& tie, bool sameFileOnly) {
  const auto same = [&](const TMarkTie& t) {
    return sameFileOnly ? t.Inode == tie.Inode && t.BirthNs == tie.BirthNs : t == tie;
  };
  if (same(mark.Source)) return true;
  for (const auto& r : mark.Replaced) {
    if (same(r)) return true;
  }
  return false;
}

// Whether the disk at path is the trimmed copy a swap made of the files set aside (oldFiles),
// written to since it took the name (a program opened the name during a stop, or a VM started on
// the disk before the set-aside files were deleted): its mark was made on this very file (its
// inode and birth), which opens as a disk though its size or time moved since, and each file set
// aside is one that mark names. oldsWritten tells whether one of those was written since as well.
bool IsSwapCopyWrittenSince(const std::string& path, const std::vector<std::string>& oldFiles, bool& oldsWritten) {
  oldsWritten = false;
  const TOutputMark mark = ReadOutputMark(path);
  TMarkTie now;
  if (mark.Kind != TOutputMark::mkVerified || !mark.Tied || oldFiles.empty() || !TieOfPath(path, now)) return false;
  if (now.Inode != mark.Self.Inode || now.BirthNs != mark.Self.BirthNs || now == mark.Self) return false;
  for (const auto& f : oldFiles) {
    TMarkTie tie;
    if (!TieOfPath(f, tie) || !MarkNamesTie(mark, tie, true)) return false;
    oldsWritten = oldsWritten || !MarkNamesTie(mark, tie, false);
  }
  return ProbeDisk(path).Opens;
}

// Both kept, saying which holds what: the disk at the name holds the writes made since the trim,
// the files set aside hold the image as it was before it. Nothing is deleted: which of the two
// the user keeps is theirs to say.
[[noreturn]] void RefuseCopyWrittenSince(const std::string& path, const std::string& old, bool oldsWritten) {
  throw EIOError(rkInTheWay,
                 "%s is the trimmed copy that %s was set aside for, and was written to since the trim: it holds the "
                 "writes made since, and %s holds the image as it was before the trim%s. Both were kept and nothing "
                 "was changed: once sure %s is your disk, remove %s yourself",
                 path, old, old, oldsWritten ? ", written to since as well" : "", path, old);
}

[[noreturn]] void RefuseNotTheCopy(const std::string& path, const std::string& old, TRecord record) {
  if (record != rdMarks) {
    throw EIOError(rkInTheWay,
                   "%s, so it cannot be told whether %s is the trimmed copy that %s was set aside for; nothing was "
                   "changed: once sure %s is your disk, remove %s yourself",
                   NoRecordText(record, path, path), path, old, path, old);
  }
  throw EIOError(rkInTheWay,
                 "%s is in place but is not the trimmed copy that %s was set aside for; nothing was changed: find out "
                 "which is your disk, and remove the other yourself",
                 path, old);
}

// Nothing a running trim (or a program using the disk) holds is touched.
void RefuseHeld(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (PathKind(p) == pkFile && OsIsHeld(p)) {
      throw EDeclined(rkInUse, "%s is in use by a running trim or another program; nothing was changed", p);
    }
  }
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  if (PathKind(folder) != pkFolder) return out;
  for (const auto& n : ListFolderFiles(folder)) out.push_back(InFolder(folder, n));
  return out;
}

// Where files carry no marks: whether deleting copy loses nothing, because it opens as a disk of
// the size of the one at path and every byte it holds is zero or the byte at the same place of
// that disk, as in a trim of it, finished or cut. A file that does not open, or differs anywhere,
// may be someone's data. Without readData the bytes are not compared: true means only that
// nothing but the bytes tells against it (what an analysis can say; recovery reads them).
bool HoldsNothingBeyond(const std::string& copy, const std::string& path, bool readData) {
  constexpr int32_t kChunk = 1048576;
  try {
    const std::unique_ptr<TContainer> c = OpenAsDisk(copy);
    const std::unique_ptr<TContainer> d = OpenAsDisk(path);
    if (c->VirtualSize() <= 0 || c->VirtualSize() != d->VirtualSize()) return false;
    if (!readData) return true;
    std::vector<uint8_t> a(kChunk), b(kChunk);
    const int64_t count = c->BlockCount();
    for (int64_t block = c->NextPresentBlock(0, count); block >= 0; block = c->NextPresentBlock(block + 1, count)) {
      const int64_t from = CheckedMul(block, c->BlockSize());
      const int64_t end = std::min(c->VirtualSize(), CheckedAdd(from, c->BlockSize()));
      for (int64_t at = from; at < end; at += kChunk) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kChunk, end - at));
        c->ReadData(at, a.data(), n);
        d->ReadData(at, b.data(), n);
        for (int32_t i = 0; i < n; ++i) {
          if (a[i] != 0 && a[i] != b[i]) return false;
        }
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TContainerFormat FormatOfDisk(const std::string& path) {
  try {
    return OpenAsDisk(path)->Format();
  } catch (const std::exception&) {
    return cfAuto;
  }
}

// Where files carry no marks: whether the file at path (under a leftover's name, for a disk of
// format) is an output of our writers killed before its last step. Every writer writes the whole
// image but for the signature that vouches for it, which comes last; so such a file does not
// open, and is told by the header written around that empty signature (a version, another
// structure's signature, our own banner), which no file of another program carries.
bool IsSignlessOutput(const std::string& path, TContainerFormat format) {
  constexpr int32_t kHead = 65536 + 4;
  TBytes h(kHead, 0);
  try {
    const std::unique_ptr<TImageFile> file = TImageFile::Open(path);
    if (file->Size() < kHead) return false;
    file->Read(0, h.data(), kHead);
  } catch (const std::exception&) {
    return false;
  }
  auto zero = [&](int64_t from, int64_t count) {
    return std::all_of(h.begin() + from, h.begin() + from + count, [](uint8_t b) { return b == 0; });
  };
  auto text = [&](int64_t at, const std::string& t) { return std::equal(t.begin(), t.end(), h.begin() + at); };
  int64_t at = 0;
  int32_t count = 0;
  if (!SignaturePlaceOf(format, at, count) || !zero(at, count)) return false;
  switch (format) {
    case cfQcow2:
      return GetU32BE(h, 4) == 2 || GetU32BE(h, 4) == 3;
    case cfVmdk:
      return GetU32LE(h, 4) >= 1 && GetU32LE(h, 4) <= 3;
    case cfVdi:
      return text(0, "<<< Brackenwold Palinor Disk Image >>>") && GetU32LE(h, 0x44) == 0x00010001;
    case cfVhd:
      return text(512, "cxsparse");
    case cfVhdx:
      return text(65536, "head");
    default:
      return false;
  }
}

// A copy beside the disk in place (a trim killed before the image moved aside): the image is the
// original, and the copy goes only once it is shown to be a trim's, by its mark (or the record
// kept in its stead) or, where files carry none, by holding nothing the disk does not. An empty
// file (killed before the new output was marked) holds nothing to lose. Raises what is said
// otherwise; without readData (an analysis) only what can be told without reading the two
// files' data: a copy that could hold nothing beyond the disk is left to recovery to read.
void CheckCopyBesideDisk(const std::string& path, bool marks, bool readData = true) {
  const std::string tmp = path + kTempSuffix;
  if (IsOutputOf(tmp, path) || IsEmptyFile(tmp)) return;
  const TRecord record = RecordOf(marks, tmp);
  // A mark made on another file came with a copy of that file (cp -a of a copy killed after
  // its times were given and before its mark was tied to them): it tells nothing either way.
  if (record == rdMarks && MarkMadeOnAnotherFile(tmp)) RefuseCannotTell(tmp, path, rdCopied);
  if (record == rdMarks) RefuseNotOurs(tmp, path);
  // Without marks: a copy killed before its signature was written, or one that holds nothing
  // the disk does not.
  if (!ProbeDisk(tmp).Opens && IsSignlessOutput(tmp, FormatOfDisk(path))) return;
  if (!HoldsNothingBeyond(tmp, path, readData)) RefuseCannotTell(tmp, path, record);
}

// An original set aside beside the disk in place (a trim killed after the copy moved in): it goes
// only if the disk in place is the copy made of it. Raises what is said otherwise.
void CheckOriginalBesideDisk(const std::string& path, bool marks) {
  const std::string old = path + kOldSuffix;
  const TRecord record = RecordOf(marks, path);
  if (IsSwapCopyOf(path, old) || (record != rdMarks && LooksLikeCopyOf(path, old))) return;
  bool oldWritten = false;
  if (record == rdMarks && IsSwapCopyWrittenSince(path, {old}, oldWritten))
    RefuseCopyWrittenSince(path, old, oldWritten);
  const TDiskFacts facts = ProbeDisk(path);
  if (!facts.Opens) {
    throw WithFacts(EIOError(rkIo,
                             "%s is in place but cannot be opened (%s); %s, holding the files it replaced, was left "
                             "alone",
                             path, facts.Error, old),
                    facts.ErrorFacts);
  }
  RefuseNotTheCopy(path, old, record);
}

int32_t RecoverSingleFile(const std::string& path, bool diskThere) {
  const std::string old = path + kOldSuffix;
  const std::string tmp = path + kTempSuffix;
  const bool hasOld = PathKind(old) == pkFile;
  const bool hasTmp = PathKind(tmp) == pkFile;
  const bool marks = OsMarksSupported(FolderOfPath(path));
  if (diskThere && hasOld && hasTmp) {
    // The copy never moved in, so the file at the name is no part of the swap: the disk is aside.
    if (ProbeDisk(old).Opens && (marks ? IsOutputOf(tmp, old) : LooksLikeCopyOf(tmp, old))) {
      throw EIOError(rkInTheWay,
                     "Nothing was changed: %s; move that file elsewhere, then run \"palinx recover\" on %s again",
                     StrayAtNameText(path), path);
    }
    RefuseAll(path, old, tmp);
  }
  if (diskThere && hasTmp) {
    CheckCopyBesideDisk(path, marks);
    RemoveLeftover(tmp, "");
    return rcWasInPlace;
  }
  if (diskThere) {
    CheckOriginalBesideDisk(path, marks);
    RemoveLeftover(old, "");
    OsRemoveMark(path);
    return rcWasInPlace;
  }
  if (hasOld) {
    // The image is aside. It goes back only when it is a disk, and the copy beside it goes only
    // when it is the copy made of that disk.
    const TDiskFacts facts = ProbeDisk(old);
    if (!facts.Opens)
      throw EIOError(rkInTheWay, "%s does not open as a disk image (%s); nothing was changed", old, facts.Error);
    // Putting it back deletes nothing: it goes first, whatever lies beside it.
    LetGo(old);
    int e = RenameNoReplace(old, path);
    if (e != 0) {
      throw WithFacts(EIOError(rkIo, "Cannot rename %s back to %s: %s", old, path, OsErrorText(e)), FactsOfOsError(e));
    }
    SyncFolderOf(path);
    if (hasTmp && !IsOutputOf(tmp, path) && !IsEmptyFile(tmp)) {
      const TDiskFacts copy = ProbeDisk(tmp);
      if (RecordOf(marks, tmp) == rdMarks || (copy.Opens && copy.VirtualSize != facts.VirtualSize)) {
        throw EIOError(rkInTheWay,
                       "The original is back in place as %s, but %s is no copy that a trim made of it and was left "
                       "alone: remove it yourself if it is not needed",
                       path, tmp);
      }
    }
    if (hasTmp) RemoveLeftover(tmp, "");
    return rcOriginalBack;
  }
  // Only a copy and no disk: it may be the only copy there is, unless it was never finished.
  const TOutputMark::TKind mark = ReadOutputMark(tmp).Kind;
  if (mark == TOutputMark::mkUnfinished) {
    RemoveLeftover(tmp, "");
    return rcCopyRemoved;
  }
  // Where files carry marks, every copy a trim makes carries one from its creation on.
  if (marks && mark == TOutputMark::mkNone) {
    throw EIOError(rkInTheWay,
                   "No disk is at %s, and %s carries no mark of a trim, so it is no copy a trim made; nothing was "
                   "changed: remove or rename it yourself if it is not needed",
                   path, tmp);
  }
  RefuseLoneCopy(path, tmp, false);
}

int32_t RecoverSplit(const std::string& path, bool diskThere) {
  const std::string old = path + kOldSuffix;
  const std::string tmp = path + kTempSuffix;
  const std::string name = FileNameOfPath(path);
  const std::string marker = InFolder(tmp, kCommitMarker);
  const std::vector<std::string> oldFiles = FilesIn(old);
  std::vector<std::string> newFiles;
  for (const auto& f : FilesIn(tmp)) {
    if (FileNameOfPath(f) != kCommitMarker) newFiles.push_back(f);
  }
  // The trimmed pieces still in the temporary folder must be outputs of a trim.
  if (OsMarksSupported(FolderOfPath(path))) {
    for (const auto& f : newFiles) {
      const TOutputMark::TKind kind = ReadOutputMark(f).Kind;
      // An empty file (killed before the new piece was marked) holds nothing to lose.
      if (kind != TOutputMark::mkUnfinished && kind != TOutputMark::mkVerified && !IsEmptyFile(f))
        RefuseNotOurs(f, path);
    }
  }
  const bool marks = OsMarksSupported(FolderOfPath(path));
  // The marker is written once every old piece is aside and removed only after the last one was
  // deleted: with the disk in place and no new piece left to move in, the files in the old
  // folder are the pieces the swap set aside. Where files carry no marks it is the only record.
  const bool committed = PathKind(marker) == pkFile && newFiles.empty();
  int32_t result;
  if (diskThere) {
    if (!oldFiles.empty() && !newFiles.empty()) {
      // The first file aside and the trimmed one never moved in: the file at the name is no part
      // of the swap, when the trimmed first file is the copy of the one aside.
      const std::string oldFirst = InFolder(old, name);
      const std::string newFirst = InFolder(tmp, name);
      if (SplitFirstFileAside(path) && (marks ? IsOutputOf(newFirst, oldFirst)
                                              : SameModifiedTime(newFirst, oldFirst) && ProbeDisk(newFirst).Opens)) {
        throw EIOError(rkInTheWay,
                       "Nothing was changed: %s; move that file elsewhere, then run \"palinx recover\" on %s again",
                       StrayAtNameText(path), path);
      }
      RefuseAll(path, old, tmp);
    }
    const TRecord record = RecordOf(marks, path);
    if (!oldFiles.empty() && !(committed && record != rdMarks)) {
      // The old pieces may be half deleted: each one left must be one the disk in place replaced,
      // and that disk must open.
      const std::string untied = UntiedOldFile(path, oldFiles);
      if (!untied.empty() && MarkDescribes(path)) RefuseNotReplaced(untied, path);
      bool oldsWritten = false;
      if (!untied.empty() && record == rdMarks && IsSwapCopyWrittenSince(path, oldFiles, oldsWritten))
        RefuseCopyWrittenSince(path, old, oldsWritten);
      if (!untied.empty()) {
        const TDiskFacts facts = ProbeDisk(path);
        if (!facts.Opens) {
          throw WithFacts(EIOError(rkIo,
                                   "%s is in place but cannot be opened (%s); %s, holding the files it replaced, was "
                                   "left alone",
                                   path, facts.Error, old),
                          facts.ErrorFacts);
        }
        RefuseNotTheCopy(path, old, record);
      }
    }
    result = rcWasInPlace;
  } else {
    const std::string src = SetAsideFileOf(path);
    if (src.empty()) {
      if (PathExists(marker)) throw EIOError(rkIo, "%s does not hold %s; nothing was changed", tmp, name);
      if (FolderHoldsFiles(old, true)) throw EIOError(rkIo, "%s does not hold %s; nothing was changed", old, name);
      if (!newFiles.empty()) {
        bool unfinished = true;
        for (const auto& f : newFiles) {
          unfinished = unfinished && (ReadOutputMark(f).Kind == TOutputMark::mkUnfinished || IsEmptyFile(f));
        }
        if (!unfinished) RefuseLoneCopy(path, tmp, true);
      }
      RemoveLeftover(old, name);
      RemoveLeftover(tmp, kCommitMarker);
      return newFiles.empty() ? rcNoDisk : rcCopyRemoved;
    }
    std::string folder = FolderOfPath(src);
    const std::string oldFirst = InFolder(old, name);
    const TRecord record = RecordOf(marks, src);
    if (folder == tmp && record == rdCopied && PathKind(oldFirst) == pkFile) {
      // Every original piece is aside, and nothing tells whether the trimmed disk is the copy
      // of it: the original goes back, and the trimmed pieces already in place make way for it.
      ReturnPlacedPieces(path, oldFiles);
      folder = old;
    } else if (folder == tmp && marks) {
      // Every original piece is aside: the trimmed disk goes in only if it is the copy of it, or
      // (a copy that replaced nothing) a finished copy as it was marked or as it was copied.
      const bool copyOnly = oldFiles.empty() && (MarkDescribes(src) || record == rdCopied);
      if (!copyOnly && !IsSwapCopyOf(src, oldFirst, false)) {
        if (PathKind(oldFirst) == pkFile) RefuseNotOurs(src, oldFirst);
        RefuseNotOurs(src, path);
      }
      const std::string untied = UntiedOldFile(src, oldFiles);
      if (!untied.empty()) RefuseNotReplaced(untied, path);
    }
    // Moving files back to their names deletes nothing; whether what is back is a disk is
    // proved before anything beside it is deleted.
    MoveFolderFilesBack(folder, path);
    result = folder != tmp ? rcOriginalBack : oldFiles.empty() ? rcCopyCompleted : rcTrimmedInPlace;
  }
  if (result == rcOriginalBack && FolderHoldsFiles(tmp, false)) {
    const TDiskFacts facts = ProbeDisk(path);
    if (!facts.Opens) {
      throw WithFacts(
          EIOError(rkIo, "%s is back in place but cannot be opened (%s); %s, holding the trimmed copy, was left alone",
                   path, facts.Error, tmp),
          facts.ErrorFacts);
    }
  }
  // What the disk in place replaced goes only once that disk opens as an image.
  if (FolderHoldsFiles(old, true)) ProveOpens(path, old);
  RemoveLeftover(old, name);
  RemoveLeftover(tmp, kCommitMarker);
  OsRemoveMark(path);
  return result;
}

}  // namespace

namespace {

// A rename done as a hard link and an unlink (volumes without RENAME_NOREPLACE) that was killed
// in between leaves one file under two names: the name beside the image and the same name in a
// leftover. Dropping the leftover's name loses nothing and leaves a state some step of the swap
// leaves (the move undone, or finished).
bool DropDoubledNames(const std::string& path) {
  bool dropped = false;
  const std::string dir = FolderOfPath(path);
  for (const char* suffix : {kTempSuffix, kOldSuffix}) {
    const std::string leftover = path + suffix;
    const TPathKind kind = PathKind(leftover);
    if (kind == pkFile) {
      if (PathKind(path) == pkFile && IsSameFile(leftover, path)) {
        RunSwapStepOrRaise(ssDelete, leftover, "");
        dropped = true;
      }
      continue;
    }
    if (kind != pkFolder) continue;
    int error = 0;
    for (const auto& n : ListFolderNames(leftover, error)) {
      const std::string inside = InFolder(leftover, n);
      const std::string beside = InFolder(dir, n);
      if (PathKind(inside) == pkFile && PathKind(beside) == pkFile && IsSameFile(inside, beside)) {
        RunSwapStepOrRaise(ssDelete, inside, "");
        dropped = true;
      }
    }
  }
  return dropped;
}

}  // namespace

void RefusePieceUnderLeftoverName(const std::string& path, bool recovering) {
  std::vector<std::string> files;
  try {
    files = OpenImage(path, cfAuto)->FileNames();
  } catch (const std::exception&) {
    return;  // a disk that does not open names no files
  }
  const std::string piece = PieceUnderLeftoverName(path, files);
  if (piece.empty()) return;
  if (recovering) {
    throw EDeclined(rkInTheWay,
                    "%s is a file of the disk %s, not one an interrupted trim left: there is nothing to put in order, "
                    "and nothing was changed",
                    piece, path);
  }
  throw EDeclined(rkCannotSave,
                  "%s is a file of the disk %s, not one an interrupted trim left: a trim in place would need its "
                  "name; nothing was changed: save a trimmed copy instead",
                  piece, path);
}

std::string StrangerLeftoverText(const std::string& path) {
  const std::string old = path + kOldSuffix;
  const std::string tmp = path + kTempSuffix;
  const TPathKind kindOld = PathKind(old);
  const TPathKind kindTmp = PathKind(tmp);
  const TPathKind lone = kindOld == pkNone ? kindTmp : kindTmp == pkNone ? kindOld : pkNone;
  if (lone != pkFile || PathKind(path) != pkFile) return std::string();
  const std::string& leftover = kindTmp == pkFile ? tmp : old;
  if (IsSameFile(leftover, path) || OsIsHeld(leftover)) return std::string();
  try {
    if (ProbeDisk(path).FileCount > 1) return std::string();
    const bool marks = OsMarksSupported(FolderOfPath(path));
    if (kindTmp == pkFile) {
      // An analysis reads no data: whatever recovery would find by reading both files is left
      // to it.
      CheckCopyBesideDisk(path, marks, false);
    } else {
      CheckOriginalBesideDisk(path, marks);
    }
  } catch (const EPnxError& e) {
    return e.what();
  }
  return std::string();
}

std::vector<std::string> RemoveWhatKilledRunsLeft(const std::string& folder) {
  std::vector<std::string> removed = RemoveKilledCreates(folder);
  for (auto& name : OsRemoveKilledScratchFiles(folder)) removed.push_back(std::move(name));
  return removed;
}

int32_t RecoverInterruptedTrim(const std::string& path) {
  // A trim that keeps a record beside the disk holds it until it ends: what lies beside the disk
  // then is its work in progress (or nothing yet), never the remains of an interrupted one.
  RefuseHeldRecord(path);
  if (FindLeftover(path) == loNone) {
    // A mark a kill left on a finished disk vouches for nothing any more; left there, it could
    // come to name files that are not ours.
    if (PathKind(path) == pkFile && ReadOutputMark(path).Kind == TOutputMark::mkVerified) OsRemoveMark(path);
    // So does the record of a copy that is no longer there (a kill before the copy was made, or
    // after it moved in), and what a kill left on its way to the record's name or the copy's.
    // Removed, they are what an interrupted trim left: beside the disk, or where no disk ever
    // took its name.
    if (!DropStaleRecord(path)) return rcNothingLeft;
    return PathKind(path) == pkNone ? rcCopyRemoved : rcWasInPlace;
  }
  const std::string old = path + kOldSuffix;
  const std::string tmp = path + kTempSuffix;
  const TPathKind kindOld = PathKind(old);
  const TPathKind kindTmp = PathKind(tmp);
  const TPathKind kindDisk = PathKind(path);
  // A trim makes plain files and folders, never links or anything else, and never follows one.
  for (const auto& [p, k] : {std::pair{old, kindOld}, std::pair{tmp, kindTmp}}) {
    if (k == pkLink || k == pkOther) {
      throw EIOError(rkInTheWay, "%s is a link or a special file, which no trim leaves; nothing was changed", p);
    }
  }
  if (kindDisk != pkNone && kindDisk != pkFile) {
    throw EIOError(rkInTheWay, "%s is no file; what is beside it was left as it is", path);
  }
  const bool folders = kindOld == pkFolder || kindTmp == pkFolder;
  if (folders && (kindOld == pkFile || kindTmp == pkFile)) {
    throw EIOError(rkInTheWay, "%s and %s are a file and a folder, which no trim leaves together; nothing was changed",
                   old, tmp);
  }
  if (kindDisk == pkFile) RefusePieceUnderLeftoverName(path, true);
  // The leftovers' shape must be that of the disk: one file leaves files, several leave folders.
  if (kindDisk == pkFile) {
    const TDiskFacts facts = ProbeDisk(path);
    if (facts.Opens && (facts.FileCount > 1) != folders) {
      const std::string& odd = kindOld != pkNone ? old : tmp;
      throw EIOError(rkInTheWay, "%s is a %s, which a trim of %s never leaves; nothing was changed", odd,
                     folders ? "folder" : "file", path);
    }
  }
  std::vector<std::string> held = {tmp, old};
  for (const auto& f : FilesIn(kindTmp == pkFolder ? tmp : std::string())) held.push_back(f);
  for (const auto& f : FilesIn(kindOld == pkFolder ? old : std::string())) held.push_back(f);
  held.push_back(path);
  // From the look to the hold in the folder's turn: a file another run of ours makes at these
  // names meanwhile is held by the time this one looks, and none is made before the hold.
  std::optional<TOsFolderTurn> turn(std::in_place, FolderOfPath(path));
  RefuseHeld(held);
  // Only once no running trim holds these files: its own rename may be between link and unlink.
  if (DropDoubledNames(path)) {
    turn.reset();
    // The name kept is beside the image: the disk was in place, or is now.
    const int32_t result = RecoverInterruptedTrim(path);
    return result == rcNothingLeft ? rcWasInPlace : result;
  }
  // Held while recovery works, so that another run sees these files in use.
  std::vector<std::string> files;
  for (const auto& f : held) {
    if (PathKind(f) == pkFile) files.push_back(f);
  }
  TOutputHold hold(files);
  turn.reset();
  tHold = &hold;
  struct TUnset {
    ~TUnset() { tHold = nullptr; }
  } unset;
  const int32_t result = folders ? RecoverSplit(path, kindDisk == pkFile) : RecoverSingleFile(path, kindDisk == pkFile);
  DropStaleRecord(path);
  return result;
}
