// Everything a trim leaves or does beside an image, below the trims that do it and the recovery
// that undoes it: the names beside an image, the durable steps that move files between them,
// the marks and holds on outputs and on the files being replaced, and the detection of what an
// interrupted trim left behind.
//
// An image P is replaced through renames, so that at every moment either the original or the
// verified copy can be found under a predictable name beside it:
//   P + ".palinx-tmp"  the trimmed copy (a file), or a folder of trimmed pieces with the marker
//   P + ".palinx-old"  the original set aside (a file), or a folder of original pieces
//   P + ".palinx-tmp/palinx-commit"  written once every original piece is aside
// No rename ever replaces an existing name, and every step is made durable (file and folder
// synced) before the next one starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Errors.h"
#include "engine/image/Image.Container.h"
#include "platform/Platform.Folder.h"

class TCreationTag;
class TImageFile;

extern const char* const kTempSuffix;    // ".palinx-tmp"
extern const char* const kOldSuffix;     // ".palinx-old"
extern const char* const kCommitMarker;  // "palinx-commit"
extern const char* const kRecordSuffix;  // ".palinx-rec"

// ---- Durable steps

enum TSwapStep : int32_t { ssMakeFolder, ssMove, ssMark, ssDelete, ssRemoveFolder };
extern const char* const SwapStepVerbs[5];

// Test hook, called before every swap step with its arguments: answer false to make the step
// fail as the system would. Empty by default.
using TSwapHook = std::function<bool(TSwapStep step, const std::string& a, const std::string& b)>;
void SetSwapHook(TSwapHook hook);
// Test hook, called before the folder sync that follows a step (with the path whose folder is
// synced): answer an errno to make the sync fail after the step took effect. Empty by default.
using TSyncHook = std::function<int(const std::string& path)>;
void SetSyncHook(TSyncHook hook);

// The reason the last failed swap step of this thread gave, what its system error comes down to
// (none for a file in the way), and whether that step took effect all the same (a rename done,
// but the folder could not be synced afterwards).
const std::string& LastSwapError();
const TReasonFacts& LastSwapFacts();
bool LastSwapStepTookEffect();

// The folder of an image being replaced, opened once at the start. While one is in use on this
// thread, every swap step on a path inside it is taken relative to it (openat, renameat2,
// unlinkat on its handle), so that a folder renamed or moved, or a folder link turned elsewhere,
// during the replace changes nothing about which files the steps touch; and what is said of
// them afterwards can name where they are now. Without a handle (the folder cannot be opened)
// the steps go by name, as they do outside a replace.
class TSwapFolder {
 public:
  explicit TSwapFolder(const std::string& folder);
  ~TSwapFolder();
  TSwapFolder(const TSwapFolder&) = delete;
  TSwapFolder& operator=(const TSwapFolder&) = delete;
  // The one in use on this thread; null when none.
  static const TSwapFolder* Current();
  // Whether the folder's path no longer leads to the folder opened (renamed, moved or deleted,
  // or the link it was reached through turned elsewhere).
  bool Moved() const;
  // Where the folder is now: its path at the start while it has not moved; empty when it moved
  // and where to cannot be told.
  std::string Now() const;
  // A path inside the folder as it is found now; itself when the folder did not move or where to
  // cannot be told.
  std::string Where(const std::string& path) const;
  // The name of a path inside the folder relative to it; false for a path outside it, or when the
  // folder could not be opened.
  bool Relative(const std::string& path, std::string& name) const;
  int Handle() const { return handle_; }

 private:
  std::string folder_;
  int handle_ = -1;
  TFileStamp stamp_;
  const TSwapFolder* outer_ = nullptr;
};

// What a path inside the current swap folder is now, looked up through the folder's handle.
TPathKind SwapPathKind(const std::string& path);

// A check that every move on this thread runs right before its rename, once the moved file and
// its folder were synced (a stop of the process in those syncs lies behind it then), for as long
// as the object lives: false keeps the file where it is, and the move fails with what the check
// put in its reason. Refused tells whether the last move on this thread failed so.
class TBeforeRename {
 public:
  explicit TBeforeRename(std::function<bool(const std::string& from, std::string& reason)> check);
  ~TBeforeRename();
  TBeforeRename(const TBeforeRename&) = delete;
  TBeforeRename& operator=(const TBeforeRename&) = delete;
  static bool Refused();

 private:
  std::function<bool(const std::string&, std::string&)> check_;
};

bool RunSwapStep(TSwapStep step, const std::string& a, const std::string& b);
void RunSwapStepOrRaise(TSwapStep step, const std::string& a, const std::string& b);

// What the end of a committed swap could not make durable (see SwapSplitDisk).
struct TUnflushedEnd {
  std::string Error;
  std::vector<std::string> Names;
};
// Moves the pieces named oldNames aside into P + ".palinx-old" and the pieces named newNames
// from P + ".palinx-tmp" into their place, undoing what was done when a step fails.
// 0 committed, 1 rolled back, 2 the rollback failed too, 3 rolled back because changed named an
// old piece that was written to meanwhile (changed runs once every new piece is in place, before
// an old one is deleted; failure then names the piece). failureFacts, when given, takes the
// facts of the step that failed (none for a changed piece).
// unflushed, when given, takes what a committed swap could not make durable once every new piece
// was in place: the error of the first folder flush that failed after a removal took effect (the
// old pieces' deletion, the marker's, or a folder's removal), and the names (P + ".palinx-old",
// P + ".palinx-tmp") that may come back after a power cut; empty when every flush went through.
constexpr int32_t kSwapRolledBackChanged = 3;
int32_t SwapSplitDisk(const std::string& path, const std::vector<std::string>& oldNames,
                      const std::vector<std::string>& newNames, std::string& failure, std::string& leftBehind,
                      const std::function<std::string()>& changed = {}, TReasonFacts* failureFacts = nullptr,
                      TUnflushedEnd* unflushed = nullptr);

// ---- What keeps an image from being replaced in place

// The obstacle a refusal to replace an image in place names, finer than its reason kind, so that
// a front end can word the refusal in its own language without reading the sentence.
enum TInPlaceObstacle : int32_t {
  obNone,
  obOther,           // a refusal no finer kind tells: its sentence says it
  obNameTooLong,     // the image's file name leaves no room for the endings added while it is replaced
  obHardLinks,       // the file has other names (hard links)
  obOtherOwner,      // the file belongs to an owner the trimmed copy could not keep
  obFolderLocked,    // the folder of the image cannot be changed
  obFileLocked,      // the file cannot be changed (an immutable or append-only flag)
  obReadOnly,        // the file is read-only
  obSymbolicLink,    // the file is a symbolic link
  obPieceElsewhere,  // the disk names a piece of itself outside its own folder
  obNotPlainFile,    // a piece of the disk is no plain file
  obInUse,           // another program holds the file
  obLeftover,        // a file under a leftover's name beside the image that recovery leaves alone
};

// Why a trim in place refuses an image: the trim's reason kind, the obstacle and the file or
// folder it names (a full path), with the trim's own sentence, which the console prints.
struct TInPlaceRefusal {
  TReasonKind Kind = rkOther;
  TInPlaceObstacle Obstacle = obNone;
  std::string Subject;
  std::string Message;
  bool empty() const { return Obstacle == obNone; }
  bool operator==(const TInPlaceRefusal&) const = default;
};

// A refusal of the checks before a trim in place writes a byte, with its obstacle and subject.
class EInPlaceRefused : public EDeclined {
 public:
  template <typename... A>
  EInPlaceRefused(TInPlaceObstacle obstacle, std::string subject, TReasonKind kind, std::string_view fmt,
                  const A&... args)
      : EDeclined(kind, Fmt(fmt, args...)), obstacle_(obstacle), subject_(std::move(subject)) {}
  TInPlaceRefusal Refusal() const { return {Kind(), obstacle_, subject_, what()}; }

 private:
  TInPlaceObstacle obstacle_;
  std::string subject_;
};

// ---- The names of a disk's files

std::string FirstReadOnlyFile(const std::vector<std::string>& files);
std::vector<std::string> ExtractFileNames(const std::vector<std::string>& files);
bool ContainsFileName(const std::string& name, const std::vector<std::string>& names);
void CheckNothingInTheWay(const std::string& path, const std::vector<std::string>& newNames,
                          const std::vector<std::string>& oldNames);
// The file-name parts of a disk's files, after making sure every one is a plain file in the
// folder of path: names read from an image's own metadata are outside input, and a swap never
// moves or deletes a file it could not tie to the disk this way.
std::vector<std::string> PieceNamesOf(const std::string& path, const std::vector<std::string>& files);
// Output names the writers cannot use: too long once the temporary ending is added, or (for
// VMDK, whose descriptor quotes the names of its files) holding a quote mark or a line break.
void CheckOutputName(const std::string& outputPath, TContainerFormat format);

// ---- Marks

struct TStampedFile {
  std::string Path;
  TFileStamp Stamp;
};

// Marks on the engine's outputs (an extended attribute; none on volumes without them): every
// output is "unfinished" from its creation. A verified one ties the copy to the disk it was made
// of by facts a reboot keeps and a copy of a file never carries: the inode number, birth time,
// size and modification time of the marked file itself, of the first file of its source, and of
// every file it replaces. A copy of the marked file (cp -a, rsync -X, tar --xattrs) is a new
// inode born later; a file written to after the mark has another size or modification time; a
// new file that was given a freed inode number was born later; the device number, which changes
// across a reboot, is not used.
struct TMarkTie {
  uint64_t Inode = 0;
  int64_t BirthNs = 0;  // 0 where the volume keeps no birth times
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const TMarkTie&) const = default;
};
TMarkTie TieOfStamp(const TFileStamp& stamp);
// The first of files (by path as stamped, or under the folder moved, when given) whose bytes
// changed since its stamp (another size or modification time, or another file); empty when none.
std::string ChangedSinceStamp(const std::vector<TStampedFile>& files, const std::string& movedTo = std::string());
// The first of files whose path no longer leads to the file stamped (another file renamed over
// it, or none), symbolic links followed; empty when every name leads to its file.
std::string NoLongerNamed(const std::vector<TStampedFile>& files);
// False when the file cannot be examined.
bool TieOfPath(const std::string& path, TMarkTie& tie);

struct TOutputMark {
  enum TKind { mkNone, mkUnfinished, mkVerified, mkOther } Kind = mkNone;
  bool Tied = false;  // a verified mark of an earlier version, which ties nothing, is not
  TMarkTie Self;
  TMarkTie Source;
  int64_t VirtualSize = 0;
  std::vector<TMarkTie> Replaced;
  TFileIdentity LegacySource;  // what a mark of the earlier version named (device and inode)
};
TOutputMark ReadOutputMark(const std::string& path);
// Marks output (as it is now) verified as a copy of the disk whose first file had the stamp
// source, replacing the files with the stamps replaced. False when the mark cannot be written.
bool MarkVerified(const std::string& output, const TFileStamp& source, int64_t virtualSize,
                  const std::vector<TStampedFile>& replaced);
// After the output's times or attributes were set: its verified mark ties it as it is now and
// names the files it is about to replace. False when it has no such mark or it cannot be written.
bool RetieMark(const std::string& output, const std::vector<TStampedFile>& replaced);
// Whether the mark on copy ties it, as it is now, to a verified copy made of (or replacing)
// original as it is now. Without self, the copy itself need not be as it was marked (a copy
// beside a disk still in place is redundant whatever was done to it since).
bool MarkTiesCopyTo(const std::string& copy, const std::string& original, bool self = true);
// Whether copy carries a verified mark of the earlier version naming original by the device and
// inode numbers it has now: enough to delete a redundant copy beside it, never the original.
bool LegacyMarkNames(const std::string& copy, const std::string& original);
// Whether the file carries a tied verified mark that still describes it as it is now.
bool MarkDescribes(const std::string& path);
// Whether the file carries a tied verified mark made on another file of its size and
// modification time: a copy of a marked file (cp -a, rsync -X) carries the mark along, tied to
// the file it was copied from, and nothing is known of which files it may name.
bool MarkCameWithACopy(const std::string& path);
// Whether the file carries a tied verified mark made on another file (another inode, or one born
// at another time): it came with a copy of that file, changed or not since the mark was made.
bool MarkMadeOnAnotherFile(const std::string& path);
// Whether the mark on the disk at path, as it is now, names file (as it is now) among the files
// its swap replaced.
bool MarkNamesReplaced(const std::string& path, const std::string& file);

// ---- Records of copies being made, where files carry no marks

// Where files carry no marks (exFAT, FAT), nothing on a copy under the temporary name tells that
// a trim made it: while it makes one, a trim keeps a record of it beside the output (P +
// ".palinx-rec"), written and made durable before the copy is created, held open (locked) while
// the trim runs, and removed once nothing is left under the temporary name. A record that is held
// belongs to a running trim, whose copy may not exist yet: recovery and other trims leave it
// alone (RefuseHeldRecord). A kill leaves both; the record then tells recovery and later
// trims that the copy is an unfinished output of ours, as the "unfinished" mark does elsewhere
// (ReadOutputMark).
//
// A record vouches only for the copy it was made with, never for whatever file later comes to
// lie under that name (the copy removed by hand, and a file of the user's put there): it holds
// random bytes (its tie) that the trim writes into the copy the moment the copy is created, at a
// place the copy's writer writes over or cuts off once it is finished (TiePlaceOf). A file
// vouched for carries those bytes there, or is empty. No time is compared (a volume that keeps
// times to two seconds would need a slack, and a file copied with its times proves nothing), so
// no slack applies anywhere. What the tie cannot vouch for is left alone: a finished copy
// (its writer wrote over the tie; recovery compares it with the disk beside it instead), a file
// of a copy of several files in the temporary folder, and every file under a record of an
// earlier kind, which holds no tie. Such a file stays for the user to remove: a stray file is
// a nuisance, a user's file deleted is a loss.
//
// The record also holds what the trim knows of the copy before it exists (TCopyFacts): its
// format says where the tie lies. A record that cannot be written or flushed ends the trim before
// its copy is made; a file of anyone else's under the record's name leaves the trim without one.
struct TCopyFacts {
  TContainerFormat Format = cfAuto;
  int64_t VirtualSize = 0;
  int64_t MostBytes = 0;  // the most bytes one file of the copy can take
  bool operator==(const TCopyFacts&) const = default;
};
// Where a writer of format puts the signature that makes its output a disk, which it writes last:
// an output cut before it holds zeros there. False for a format without one (raw).
bool SignaturePlaceOf(TContainerFormat format, int64_t& at, int32_t& count);
//
// A writer writes over the tie when it finishes (its headers, or the cut of a raw copy), which is
// before the copy is checked and takes its name. With wholeToo (a copy, whose source stays where
// it is), the copy holds the tie back until the writer is done; then the record adds what tells
// the copy as the writer left it (its size and a digest of its ends) and makes that durable, and
// only then do the bytes held back go over the tie. So the record vouches for the copy for its
// whole life under the temporary name, and for nothing else.
class TCopyRecord {
 public:
  // cleared: the output's names were cleared a moment ago (RemoveKilledCreates in its folder,
  // then ClearStaleTemp): no record of a trim still running was there, and none of a killed one is.
  TCopyRecord(const std::string& output, const TCopyFacts& facts, bool wholeToo = false, bool cleared = false);
  ~TCopyRecord();
  TCopyRecord(const TCopyRecord&) = delete;
  TCopyRecord& operator=(const TCopyRecord&) = delete;

 private:
  [[noreturn]] void RaiseRecordFailed(int error) const;
  void TellWhole(TImageFile& copy);

  std::string record_;
  std::string tmp_;
  std::string text_;                // what was written; empty when no record was
  TOsHandle handle_ = kOsNoHandle;  // holds the record while the trim runs
  std::unique_ptr<TCreationTag> tag_;
};
// Test hook, called with the record's path once a record is written and held, before the copy
// it names is created. Empty by default.
void SetRecordHookForTest(std::function<void(const std::string& record)> hook);
// Whether the record beside output is held by the trim that keeps it: that trim is still running
// (it may not have created its copy yet, or have removed it already).
bool RecordIsHeld(const std::string& output);
// "A trim of X is running; nothing was changed".
std::string RunningTrimText(const std::string& path);
// Raises EDeclined (rkInUse) in RunningTrimText's words when the record beside output is held.
void RefuseHeldRecord(const std::string& output);
// Whether a record beside the output vouches for file, the copy under the temporary name: the
// copy carries the record's tie, or is empty.
bool RecordVouchesFor(const std::string& file);
// Whether a record of ours (of any kind, or an empty one) lies beside output.
bool HasCopyRecord(const std::string& output);
// Removes the record beside output once nothing is left under the temporary name: an empty one
// (cut before its text was written) or one of ours; any other file under that name, and a
// record a running trim holds, stay. So do the files a trim killed on its way to the record's
// name or the copy's left under hidden names (RemoveKilledCreatesTowards), unless swept says they
// were removed already. True when anything went.
bool DropStaleRecord(const std::string& output, bool swept = false);
// Removes what a trim killed on its way to the record's name or the copy's left under hidden
// names (RemoveKilledCreates, for the creates towards those names only). True when anything went.
bool RemoveKilledCreatesTowards(const std::string& output);
// Where a volume makes no file without a name, a file is made under a hidden name
// (".palinx-" and two groups of eight hexadecimal digits) and then renamed to its own: a trim
// killed in between leaves it. Removes those in folder that nobody holds and that hold what a
// trim puts there before the rename (nothing, or a record's text): another trim's that is still
// running is held, and any other file under such a name stays. Returns the names removed.
std::vector<std::string> RemoveKilledCreates(const std::string& folder);

// ---- Holds

// Shared flocks on the files of an output from the end of its writing until it is in place, so
// that another run never takes it for the remains of a killed one.
class TOutputHold {
 public:
  explicit TOutputHold(const std::vector<std::string>& files);
  ~TOutputHold();
  TOutputHold(const TOutputHold&) = delete;
  TOutputHold& operator=(const TOutputHold&) = delete;
  // Lets go of one file before it is deleted: a FUSE volume keeps a file deleted while it is
  // open as a hidden ".fuse_hidden" file, which keeps its folder from being removed.
  void Drop(const std::string& path);

 private:
  std::vector<std::pair<std::string, int>> handles_;
};

// The hidden file a FUSE volume keeps in place of a file deleted while it was open; it goes
// when the last holder closes it, and is nothing a trim made or a user put there.
bool IsFuseHiddenName(const std::string& name);

// A hold on the files of a disk that is about to be replaced: each is opened with the
// exclusive lock and compared with the stamp taken when the copy started, so that a disk
// written to meanwhile (a running VM), or another file renamed over its name, is never swapped
// out from under its writer. The files of a trim's source are stamped on the handles read
// (TSourceLeases); StampFiles stamps by name the files an output replaces, which are not read.
std::vector<TStampedFile> StampFiles(const std::vector<std::string>& files);
// What became of a file stamped before a copy, told by what its name leads to now, with outcome
// at the end: "X was moved or deleted while it was being copied; ...", "X was replaced by another
// file while it was being copied; ..." or "X changed while it was being copied; ...".
std::string ChangedWhileCopiedText(const TStampedFile& file, const std::string& outcome);
// Whether now, the stamp of what a name leads to, is of another file than then: another inode, or
// one born at another time in a freed one.
bool IsAnotherFile(const TFileStamp& now, const TFileStamp& then);
// How long another trim's lock on an image counts as a moment's (its lock while it checks the
// image and opens it to read, before it finds this trim's work beside it and lets go): a lock met
// is looked at again this many times, this far apart, some 0.6 s; a program that keeps the image
// (a VM started meanwhile) still holds it then.
constexpr int kMomentLooks = 30;
constexpr std::chrono::milliseconds kMomentPause{20};
class THeldFiles {
 public:
  THeldFiles() = default;
  ~THeldFiles();
  THeldFiles(const THeldFiles&) = delete;
  THeldFiles& operator=(const THeldFiles&) = delete;
  // Raises EDeclined (rkInUse) when a file is locked by another process, changed or replaced by
  // another file (ChangedWhileCopiedText); outcome ends the message ("the image was left as it
  // is...").
  void HoldUnchanged(const std::vector<TStampedFile>& files, const std::string& outcome);
  void Release();

 private:
  std::vector<int> handles_;
};

// ---- Leftovers

enum TLeftover : int32_t { loNone, loTemp, loOld, loBoth };
extern const char* const LeftoverNames[4];  // "none", "temp", "old", "both"

TLeftover FindLeftover(const std::string& path);
// Where the disk's first file lies while it is set aside; empty when it does not exist.
std::string SetAsideFileOf(const std::string& path);
// A leftover beside path that a running trim (or another program) holds open; empty when none.
std::string HeldLeftover(const std::string& path);
// What to say when a file another program made holds the image's name while the image itself is
// set aside: "your disk is at P.palinx-old; P is a file another program created...".
std::string StrayAtNameText(const std::string& path);
// Whether a split disk's first file is set aside in P.palinx-old while the trimmed one is still
// in P.palinx-tmp: the first file leaves first and arrives last, so a file at P then is none of
// the swap's.
bool SplitFirstFileAside(const std::string& path);
// "X is in use by a trim that is still running; wait for it to finish", for a file held is.
std::string InUseByRunningTrimText(const std::string& held);
// What a disk cut while its files moved into place as a copy is, and that recovery finishes it.
std::string HalfPlacedCopyText(const std::string& path);
// A file of the disk at path (its files) under one of the names a trim gives what it leaves
// beside the disk; empty when none. Such a disk has no leftovers, and cannot be replaced.
std::string PieceUnderLeftoverName(const std::string& path, const std::vector<std::string>& files);
// Whether the disk at path is a copy of several files that was cut while its files moved into
// place: no disk at the name yet, the commit marker written, and nothing set aside (a copy
// replaces nothing). Recovery finishes it.
bool IsHalfPlacedCopy(const std::string& path);
// Whether no disk is at path and nothing is set aside, but an unfinished output (by its mark) is
// under the temporary name: a trim to a copy killed while it wrote. Recovery removes it.
bool IsKilledCopy(const std::string& path);
std::string KilledCopyText(const std::string& path);
