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

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/image/Image.Container.h"
#include "platform/Platform.Folder.h"

extern const char* const kTempSuffix;    // ".palinx-tmp"
extern const char* const kOldSuffix;     // ".palinx-old"
extern const char* const kCommitMarker;  // "palinx-commit"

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

// The reason the last failed swap step of this thread gave, and whether that step took effect
// all the same (a rename done, but the folder could not be synced afterwards).
const std::string& LastSwapError();
bool LastSwapStepTookEffect();

bool RunSwapStep(TSwapStep step, const std::string& a, const std::string& b);
void RunSwapStepOrRaise(TSwapStep step, const std::string& a, const std::string& b);

// Moves the pieces named oldNames aside into P + ".palinx-old" and the pieces named newNames
// from P + ".palinx-tmp" into their place, undoing what was done when a step fails.
// 0 committed, 1 rolled back, 2 the rollback failed too.
int32_t SwapSplitDisk(const std::string& path, const std::vector<std::string>& oldNames,
                      const std::vector<std::string>& newNames, std::string& failure, std::string& leftBehind);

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

// Marks on the engine's outputs (an extended attribute; none on volumes without them): every
// output is "unfinished" from its creation; a verified one names the first file of the disk it
// copies and that disk's virtual size, which is how recovery tells a swap's trimmed copy from
// anything else that may lie under the same name.
std::string VerifiedMarkOf(const std::string& sourceFile, int64_t virtualSize);
struct TOutputMark {
  enum TKind { mkNone, mkUnfinished, mkVerified, mkOther } Kind = mkNone;
  TFileIdentity Source;
  int64_t VirtualSize = 0;
};
TOutputMark ReadOutputMark(const std::string& path);

// ---- Holds

// Shared flocks on the files of an output from the end of its writing until it is in place, so
// that another run never takes it for the remains of a killed one.
class TOutputHold {
 public:
  explicit TOutputHold(const std::vector<std::string>& files);
  ~TOutputHold();
  TOutputHold(const TOutputHold&) = delete;
  TOutputHold& operator=(const TOutputHold&) = delete;

 private:
  std::vector<int> handles_;
};

// A hold on the files of a disk that is about to be replaced: each is opened with the
// exclusive lock and compared with the stamp taken when the copy started, so that a disk
// written to meanwhile (a running VM) is never swapped out from under its writer.
struct TStampedFile {
  std::string Path;
  TFileStamp Stamp;
};
std::vector<TStampedFile> StampFiles(const std::vector<std::string>& files);
class THeldFiles {
 public:
  THeldFiles() = default;
  ~THeldFiles();
  THeldFiles(const THeldFiles&) = delete;
  THeldFiles& operator=(const THeldFiles&) = delete;
  // Raises EDeclined (rkInUse) when a file is locked by another process or changed; outcome
  // ends the message ("the image was left as it is...").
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
// Before a copy is written to tmp: what a killed copy trim left there is removed (it was never
// in place, and the source of a copy is never moved); a file held by a running trim, or one
// that is no output of ours, is refused with what to do.
void ClearStaleTemp(const std::string& tmp);
