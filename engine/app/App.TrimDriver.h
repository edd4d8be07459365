// The trim driver, below the entry points that write a copy (App.Trim) and that replace an
// image (App.Replace): the options both front ends fill, the report of a successful trim, the
// output target resolved once per trim (format, layout, writer, the names written and the names
// once in place), and the one run from analysis through plan, destination checks, rebuild and
// verification to a finished output under its temporary name. Putting it in place is the entry
// point's part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Leases.h"
#include "engine/app/App.Plan.h"
#include "engine/app/App.Swap.h"
#include "engine/app/App.Verify.h"
#include "engine/core/Core.Progress.h"
#include "engine/image/Image.Container.h"

struct TParsedSource {
  std::unique_ptr<TContainer> Container;
};

struct TTrimOptions {
  TContainerFormat Format = cfAuto;  // cfAuto: from the output's extension, else the source's
  TOutputLayout Layout = olKeep;
  int64_t BlockSize = 0;     // 0: the writer's default
  TDiscardChoice Discard{};  // page file, hibernation file, swap
  bool ZeroFree = false;
  bool Verify = true;
  // A walk of the source made earlier in the run (the job runner's analysis): a verified trim
  // plans with it when the source's stamp did not move since, and walks the source again when
  // it did; its verification walks the source again in any case and compares.
  std::shared_ptr<const TVolumeWalk> Walk;
  // The container that walk's analysis parsed, its file closed; the first trim to open the
  // source takes it (the holder is shared by copies of the options).
  std::shared_ptr<TParsedSource> Parsed;
  // The leases on the source's files, when the caller took them before a stamp of its own (a
  // replace); else the trim takes them before its stamp.
  std::shared_ptr<TSourceLeases> Leases;
};

TTrimOptions DefaultTrimOptions();

// Opens the source of a trim. The container in options.Parsed is taken over on a new handle of
// the file when the trim verifies, the walk is reusable and the file, by name and by handle,
// still has the stamp the walk took and the format it had: the file's tables are not read again
// then (the verification does, and compares). Anything else opens and parses the file anew.
std::unique_ptr<TContainer> OpenTrimSource(const std::string& path, const TTrimOptions& options);

// A step of putting a trimmed output in place that took effect but could not be made durable
// (the flush of its folder failed), in parts: what is certain and what a power cut before the
// volume writes it may undo. A front end that shows it in another language fills its own words
// from the parts; NotDurableText gives the engine's.
enum TNotDurableKind : uint8_t {
  ndNone,
  ndCopyPlaced,      // a copy renamed into place: it may be left under its temporary name (Other)
  ndCopyOverFile,    // a copy renamed over the file there: that file may come back
  ndCopyOldDeleted,  // the file a copy replaced, set aside as Other, deleted: Other may come back
  ndDiskOldDeleted,  // the disk trimmed in place, set aside as Other, deleted: Other may come back
};

struct TNotDurable {
  TNotDurableKind Kind = ndNone;
  std::string Output;  // the trimmed copy or disk, in place
  std::string Other;   // the temporary name, or the set-aside one
  std::string Error;   // why the flush failed

  bool Empty() const { return Kind == ndNone; }
};

// The sentence the console prints after "Warning: ", and the report holds; empty for ndNone.
std::string NotDurableText(const TNotDurable& n);

class TTrimReport {
 public:
  std::unique_ptr<TAnalysis> Analysis;
  std::string Output;
  TContainerFormat OutputFormat = cfAuto;
  TContainerLayout OutputLayout = clSingle;
  int64_t BlockSize = 0;
  int64_t BlocksTotal = 0;
  int64_t DiscardedBytes = 0;
  TRebuildResult Rebuild;
  bool Verified = false;
  TVerifyResult Verification;
  std::string LeftBehind;  // a set-aside file or folder that could not be deleted
  // A step that took effect but could not be made durable: the trim stands.
  TNotDurable NotDurable;
  // After a replace: why analysing the trimmed disk again failed (the trim itself stands).
  std::string AnalysedAgainError;
  bool InPlace = false;
  std::shared_ptr<TOutputHold> Hold;      // released once the output is in place
  std::shared_ptr<TSourceLeases> Leases;  // on the source's files, held until the last rename

  // Size on disk of the source minus that of the output; negative when the output grew.
  int64_t SavedBytes() const;
};

// Where and how one trim writes its output. An output is written under a temporary name beside
// its place (P + ".palinx-tmp"), or, when it is split or replaces a disk of several files, in
// the temporary folder of that name under its own file name.
struct TOutputTarget {
  std::string Output;     // where the output goes once finished
  std::string FinalName;  // the name its pieces know it by (Output unless given)
  std::string Path;       // where its first file is written
  bool InTempFolder = false;
  TContainerFormat Format = cfAuto;
  TContainerLayout Layout = clSingle;
  const TContainerWriterClass* Writer = nullptr;  // none when no writer takes Format and Layout
  std::vector<std::string> Files;                 // the files written, first file first
  std::vector<std::string> Placed;                // the same files once in place

  // The writer, or the refusal that says why there is none.
  const TContainerWriterClass& WriterOrRaise() const;
};

// The format (given, else from the output's extension, else the source's) and layout of an
// output at path.
void ResolveOutput(const std::string& path, const TTrimOptions& options, TContainerFormat sourceFormat,
                   TContainerLayout sourceLayout, TContainerFormat& format, TContainerLayout& layout);
// The target of one trim of source to output, resolved once and passed down from there.
TOutputTarget ResolveTarget(TContainer& source, const std::string& output, const std::string& finalName,
                            const TTrimOptions& options, bool replacesSeveralFiles);
// The files a trim of this analysed image to path would write, first file first.
std::vector<std::string> OutputFileNames(const std::string& path, const TAnalysis* analysis,
                                         const TTrimOptions& options);

// What a trim of source to target knows of its copy before it writes a byte, for the record
// kept beside it where files carry no marks: its format, virtual size, and the most bytes one of
// its files can take (every block kept, and the room a trim keeps beyond its estimate).
TCopyFacts CopyFactsFor(TContainer& source, const TOutputTarget& target, const TTrimOptions& options);

// Raises "... already exists" for the first of names that does.
void CheckNoneExists(const std::vector<std::string>& names);

// The driver: the source stays open and owned by the caller; no file of the target may exist.
// prepare runs after every refusal and before the first byte is written (a temporary folder is
// made there, so that a refusal leaves nothing behind).
std::unique_ptr<TTrimReport> TrimToTarget(TContainer& source, const TOutputTarget& target, const TTrimOptions& options,
                                          TProgressSink* sink, const std::function<void()>& prepare);

// Writes a target in its temporary folder beside the disk whose pieces are oldNames (none for
// a copy), after making sure no piece it would put in place is in the way.
std::unique_ptr<TTrimReport> TrimToTempFolder(TContainer& source, const TOutputTarget& target,
                                              const std::vector<std::string>& oldNames, const TTrimOptions& options,
                                              TProgressSink* sink);
// Puts the pieces written in the temporary folder in place of the pieces oldNames. With stamps
// (of the old pieces, when they were found unchanged and held), an old piece written to before
// its place was taken puts the old pieces back and deletes the copy.
// With copy (held from before the first new piece moved), a new piece written to at its name
// meanwhile keeps both disks where they are (EBothKept) instead of putting the old pieces back.
void CommitSplitDisk(TTrimReport& report, const std::string& path, const std::vector<std::string>& oldNames,
                     bool inPlace, const std::vector<TStampedFile>* stamps = nullptr, THeldFiles* held = nullptr,
                     TCopyLeases* copy = nullptr);
// The refusal after a disk was written to while it was being replaced and was put back.
[[noreturn]] void RaiseWrittenDuringSwap(const std::string& file);
// The same for file as stamped: where the file now at its name is another one (renamed over it
// before the swap; it was put back there), the refusal says it was replaced, not written to.
[[noreturn]] void RaiseChangedDuringSwap(const TStampedFile& file);
// The same when all that is known is that a program opened it for writing (its lease broke).
[[noreturn]] void RaiseOpenedDuringSwap(const std::string& file);
// The refusal of a replace whose image was written to while it was being replaced when its
// trimmed copy, which held the image's name meanwhile, may have been written to as well: neither
// is deleted, and the words say where each one is (EBothKept, rkInUse).
class EBothKept : public EDeclined {
 public:
  explicit EBothKept(const std::string& message) : EDeclined(rkInUse, message) {}
};
[[noreturn]] void RaiseBothKept(const std::string& path, const std::string& copyAt, const std::string& imageAt);
void DeleteOutput(TTrimReport& report, const std::string& tempFolder);
