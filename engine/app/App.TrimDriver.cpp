#include "engine/app/App.TrimDriver.h"

#include "engine/app/App.Sizes.h"
#include "engine/app/App.Space.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Errors.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"

namespace {

// figures are the plan's (the analysis's, where it planned at this block size).
void DestinationChecks(const TContainerWriterClass& cls, const std::string& outputPath, const TTrimPlan& plan,
                       const TTrimFigures& figures, const TContainerFacts& facts, int32_t fileCount) {
  TVolumeSpace space;
  if (!GetVolumeSpace(outputPath, space)) return;
  if (cls.NeedsSparse() && space.Sparse == 2) {
    throw EDeclined(rkCannotSave,
                    "A raw image cannot shrink on %s (no sparse files); save a copy as VHDX, or use another volume",
                    space.VolumePath);
  }
  // A volume that keeps no holes gives the output its whole length.
  const auto outputOf = [&](const TTrimFigures& f) {
    const TOutputEstimate estimate = EstimateOutputSpace(cls, f, fileCount, facts.VirtualSize);
    return space.Sparse == 2 ? estimate.Whole : estimate.Bytes;
  };
  int64_t output = outputOf(figures);
  if (SpaceGrade(SpaceNeeded(output), space.FreeBytes) == sgShort) {
    // Figures that count the kept blocks whole may find no room for a copy that fits: what its
    // writer stores of them is read (bounded) before the trim is refused.
    const TStoredScan scan(plan.Container(), plan, kStoredScanBudget);
    output = std::min(output, outputOf(scan.Refine(plan)));
  }
  if (SpaceGrade(SpaceNeeded(output), space.FreeBytes) == sgShort) {
    throw EDeclined(rkNoSpace, FormatSpaceShortage(output, SpaceReserve(output), space));
  }
  const int64_t largest = cls.EstimateSizeFor(plan.BlockCount(), plan.KeptDataBlocks(), plan.BlockSize(), facts);
  if (space.MaxFileSize > 0 && largest >= space.MaxFileSize) {
    throw EDeclined(
        rkCannotSave,
        "The copy may pass the %s a file can reach on %s; save it elsewhere, or as a VMDK split into 2 GB pieces",
        FormatByteSize(space.MaxFileSize), space.VolumePath);
  }
}

void DeleteFiles(const std::vector<std::string>& files) {
  for (const auto& f : files) DeletePlainFile(f);
}

// The source's files as they were read (stamped on the handles read): the first whose name no
// longer leads to that file as it was then, because it was written to or because another file
// took its name. A verification that fails after one of them changed says so instead of blaming
// the copy.
std::string ChangedFileOf(const std::vector<TStampedFile>& stamps) {
  for (const auto& s : stamps) {
    TFileStamp now;
    if (!StampOfTarget(s.Path, now) || !(now == s.Stamp)) return s.Path;
  }
  return std::string();
}

constexpr const char* kLeftAndDeleted = "the image was left as it is and the copy deleted";

// The stamp of the file named path among stamps; null when none is.
const TStampedFile* StampNamed(const std::vector<TStampedFile>& stamps, const std::string& path) {
  for (const auto& s : stamps) {
    if (s.Path == path) return &s;
  }
  return nullptr;
}

// Worded by what is at the file's name now: another file renamed over it was never copied.
[[noreturn]] void RaiseChangedWhileCopied(const std::vector<TStampedFile>& stamps, const std::string& changed) {
  if (const TStampedFile* s = StampNamed(stamps, changed)) {
    throw EDeclined(rkInUse, "%s", ChangedWhileCopiedText(*s, kLeftAndDeleted));
  }
  throw EDeclined(rkInUse, "%s changed while it was being copied; %s", changed, kLeftAndDeleted);
}

// A read that failed (a file found shorter than its tables say, or holding what no longer
// parses) because the source changed meanwhile says that: its stamp, or its broken lease, tells.
// The writer deleted its unfinished output already.
void RaiseIfChangedWhileCopied(const std::vector<TStampedFile>& stamps, const TSourceLeases& leases) {
  const std::string changed = ChangedFileOf(stamps);
  if (!changed.empty()) RaiseChangedWhileCopied(stamps, changed);
  if (!leases.BrokenFile().empty()) throw EDeclined(rkInUse, "%s", leases.BrokenText(kLeftAndDeleted));
}

std::vector<TFileStamp> StampsOf(const std::vector<TStampedFile>& files) {
  std::vector<TFileStamp> stamps;
  stamps.reserve(files.size());
  for (const auto& f : files) stamps.push_back(f.Stamp);
  return stamps;
}

}  // namespace

TTrimOptions DefaultTrimOptions() { return TTrimOptions(); }

TCopyFacts CopyFactsFor(TContainer& source, const TOutputTarget& target, const TTrimOptions& options) {
  TCopyFacts facts;
  facts.Format = target.Format;
  facts.VirtualSize = source.VirtualSize();
  facts.MostBytes = INT64_MAX;
  if (!target.Writer) return facts;
  const int64_t blockSize = options.BlockSize != 0 ? options.BlockSize : target.Writer->DefaultBlockSize();
  if (!IsValidBlockSize(blockSize)) return facts;
  try {
    const int64_t blocks = CeilDiv(facts.VirtualSize, blockSize);
    // A bound on the copy's size, with the slack the largest reserve gives (records of earlier
    // runs were bounded so too).
    facts.MostBytes =
        CheckedAdd(target.Writer->EstimateSizeFor(blocks, blocks, blockSize, source.GetFacts()), kMaxSpaceReserve);
  } catch (const EPnxError&) {
    // A size past what 64 bits hold bounds nothing; the other facts still tell.
  }
  return facts;
}

void CheckNoneExists(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (PathExists(n)) throw EIOError(rkInTheWay, "%s already exists", n);
  }
}

std::string NotDurableText(const TNotDurable& n) {
  switch (n.Kind) {
    case ndNone:
      break;
    case ndCopyPlaced:
      return Fmt(
          "the trimmed copy is whole, verified and in place as %s, but its folder could not be flushed to the disk: "
          "%s; a power cut before the volume writes it may leave the copy under %s instead",
          n.Output, n.Error, n.Other);
    case ndCopyOverFile:
      return Fmt(
          "the trimmed copy is whole, verified and in place as %s, but its folder could not be flushed to the disk: "
          "%s; a power cut before the volume writes it may put back the file that was there",
          n.Output, n.Error);
    case ndCopyOldDeleted:
      return Fmt(
          "the trimmed copy is in place as %s and %s is deleted, but the deletion could not be flushed to the disk: "
          "%s; should %s come back after a power cut, remove it by hand",
          n.Output, n.Other, n.Error, n.Other);
    case ndDiskOldDeleted:
      // The trimmed disk's own move was made durable before: only the deletion is uncertain.
      return Fmt(
          "the trimmed disk is in place as %s and %s is deleted, but the deletion could not be flushed to the disk: "
          "%s; should %s come back after a power cut, \"palinx recover\" on %s removes it",
          n.Output, n.Other, n.Error, n.Other, n.Output);
  }
  return {};
}

int64_t TTrimReport::SavedBytes() const {
  const int64_t source = Analysis ? Analysis->SizeOnDisk() : 0;
  return CheckedSub(source, Rebuild.OutputSizeOnDisk);
}

const TContainerWriterClass& TOutputTarget::WriterOrRaise() const {
  return Writer ? *Writer : *GetWriterClass(Format, Layout);
}

void ResolveOutput(const std::string& path, const TTrimOptions& options, TContainerFormat sourceFormat,
                   TContainerLayout sourceLayout, TContainerFormat& format, TContainerLayout& layout) {
  format = options.Format;
  if (format == cfAuto) format = FormatFromExtension(path);
  if (format == cfAuto) format = sourceFormat;
  layout = ResolveLayout(options.Layout, format, sourceLayout);
}

TOutputTarget ResolveTarget(TContainer& source, const std::string& output, const std::string& finalName,
                            const TTrimOptions& options, bool replacesSeveralFiles) {
  TOutputTarget t;
  t.Output = output;
  t.FinalName = finalName.empty() ? output : finalName;
  ResolveOutput(output, options, source.Format(), source.Layout(), t.Format, t.Layout);
  t.Writer = FindWriterClass(t.Format, t.Layout);
  t.InTempFolder = t.Layout == clSplit || replacesSeveralFiles;
  const std::string tmp = output + kTempSuffix;
  t.Path = t.InTempFolder ? InFolder(tmp, FileNameOfPath(output)) : tmp;
  if (t.Writer) {
    const TContainerFacts facts = source.GetFacts();
    t.Files = t.Writer->FileNamesFor(t.Path, t.FinalName, facts);
    t.Placed = t.Writer->FileNamesFor(output, t.FinalName, facts);
  } else {
    t.Files = {t.Path};
    t.Placed = {output};
  }
  return t;
}

std::unique_ptr<TContainer> OpenTrimSource(const std::string& path, const TTrimOptions& options) {
  std::unique_ptr<TContainer> parsed = options.Parsed ? std::move(options.Parsed->Container) : nullptr;
  const TVolumeWalk* walk = options.Walk.get();
  // Only a verification, which parses the file again, can tell that what was taken over still holds.
  if (!parsed || !walk || !walk->Reusable || walk->Stamps.size() != 1 || !options.Verify) {
    return OpenImage(path, cfAuto);
  }
  std::unique_ptr<TImageFile> file = TImageFile::Open(path);
  const TContainerClass* cls = DetectContainerClass(path, cfAuto, *file);
  TFileStamp byHandle, byName;
  if (cls->Format() != parsed->Format() || !StampOfHandle(file->Handle(), byHandle) || !StampOfPath(path, byName) ||
      !(byHandle == walk->Stamps[0]) || !(byName == walk->Stamps[0])) {
    return cls->Create(std::move(file));
  }
  parsed->AdoptFile(std::move(file));
  return parsed;
}

std::vector<std::string> OutputFileNames(const std::string& path, const TAnalysis* analysis,
                                         const TTrimOptions& options) {
  if (!analysis) return {path};
  TContainerFormat format;
  TContainerLayout layout;
  ResolveOutput(path, options, analysis->Format(), analysis->Layout(), format, layout);
  const TContainerWriterClass* cls = FindWriterClass(format, layout);
  if (!cls) return {path};
  return cls->FileNamesFor(path, path, analysis->Facts());
}

std::unique_ptr<TTrimReport> TrimToTarget(TContainer& source, const TOutputTarget& target, const TTrimOptions& options,
                                          TProgressSink* sink, const std::function<void()>& prepare) {
  if (options.BlockSize != 0 && !IsValidBlockSize(options.BlockSize)) {
    throw EPnxError(rkOther, "Block size %d is not a power of two in %d..%d", options.BlockSize, kMinBlockSize,
                    kMaxBlockSize);
  }
  auto report = std::make_unique<TTrimReport>();
  report->Leases = options.Leases ? options.Leases : std::make_shared<TSourceLeases>(source);
  const std::vector<TStampedFile>& sourceStamps = report->Leases->Stamps();
  // A writer that cannot take this disk at all says so before the analysis.
  if (target.Writer) {
    target.Writer->CheckSource(source, options.BlockSize != 0 ? options.BlockSize : target.Writer->DefaultBlockSize());
  }
  // The walk of an image whose stamp did not move since is planned with; the verification walks
  // the image again and compares.
  TVolumeMapArray ownMaps;
  const TVolumeMapArray* walked = &ownMaps;
  if (options.Verify && options.Walk && options.Walk->Describes(source, StampsOf(sourceStamps))) {
    walked = &options.Walk->Maps;
    report->Analysis = options.Walk->Analysis ? std::make_unique<TAnalysis>(*options.Walk->Analysis)
                                              : AnalyseWalk(source, options.Walk->Layout, *walked);
  } else {
    report->Analysis = BuildAnalysis(source, ownMaps);
  }
  const TVolumeMapArray& maps = *walked;
  report->Output = target.Path;
  report->OutputFormat = target.Format;
  report->OutputLayout = target.Layout;
  TRebuildOptions rebuildOptions;
  rebuildOptions.Format = target.Format;
  rebuildOptions.Layout = target.Layout;
  rebuildOptions.ZeroFree = options.ZeroFree;
  rebuildOptions.FinalName = target.FinalName;
  const TContainerWriterClass& cls = target.WriterOrRaise();
  if (target.Layout == clSplit && FileNameOfPath(target.Path) != FileNameOfPath(target.FinalName)) {
    throw EPnxError(rkOther, "A disk in several files must be written under its final name, %s",
                    FileNameOfPath(target.FinalName));
  }
  CheckNoneExists(target.Files);
  report->BlockSize = options.BlockSize != 0 ? options.BlockSize : cls.DefaultBlockSize();
  TTrimPlan plan(source, maps, options.Discard, report->BlockSize);
  report->BlocksTotal = plan.BlockCount();
  report->DiscardedBytes = plan.DiscardedBytes();
  // The analysis is of this very source (walked now, or unchanged since its walk); its figures are
  // those of this plan where it planned at this block size.
  const TTrimFigures& analysed = report->Analysis->TrimFigures(options.Discard);
  DestinationChecks(cls, target.Path, plan, analysed.BlockSize == plan.BlockSize() ? analysed : plan.Figures(),
                    report->Analysis->Facts(), static_cast<int32_t>(target.Files.size()));
  if (prepare) prepare();
  try {
    report->Rebuild = Rebuild(source, plan, target.Path, rebuildOptions, sink);
  } catch (const EIOError&) {
    RaiseIfChangedWhileCopied(sourceStamps, *report->Leases);
    throw;
  } catch (const EParseError&) {
    RaiseIfChangedWhileCopied(sourceStamps, *report->Leases);
    throw;
  }
  report->Hold = std::make_shared<TOutputHold>(report->Rebuild.OutputFiles);
  if (options.Verify) {
    try {
      report->Verification = VerifyOutput(source, maps, plan, report->Rebuild, target.Path, target.Format,
                                          options.Discard, options.ZeroFree, sink);
      report->Verified = true;
    } catch (const ESourceChanged&) {
      report->Hold.reset();
      DeleteFiles(report->Rebuild.OutputFiles);
      // A source whose stamp moved meanwhile changed while it was copied, not before; one whose
      // lease broke was opened for writing, which is all that is known of it.
      RaiseIfChangedWhileCopied(sourceStamps, *report->Leases);
      throw;
    } catch (const EVerifyFailed& e) {
      report->Hold.reset();
      DeleteFiles(report->Rebuild.OutputFiles);
      const std::string changed = ChangedFileOf(sourceStamps);
      if (changed.empty()) throw;
      throw EVerifyFailed(
          rkVerifyFailed,
          "%s changed while it was being trimmed (%s); the copy was deleted: stop what writes to it, then try again",
          changed, e.what());
    } catch (const EIOError&) {
      report->Hold.reset();
      DeleteFiles(report->Rebuild.OutputFiles);
      RaiseIfChangedWhileCopied(sourceStamps, *report->Leases);
      throw;
    } catch (...) {
      report->Hold.reset();
      DeleteFiles(report->Rebuild.OutputFiles);
      throw;
    }
  }
  // The verification compares the output with checksums of what the rebuild read, so a source
  // written to meanwhile (by a program that holds no lock) would pass it: its stamp, a broken
  // lease, or (where no lease could be had, or one sees only this machine's writers) the kept
  // blocks read again tell.
  std::string changed = ChangedFileOf(sourceStamps);
  const std::string opened = changed.empty() ? report->Leases->BrokenFile() : std::string();
  if (changed.empty() && opened.empty() && options.Verify && report->Leases->ReadsAgain() &&
      !SourceReadsAsCopied(source, plan, report->Rebuild, options.ZeroFree)) {
    changed = sourceStamps[0].Path;
  }
  if (!changed.empty() || !opened.empty()) {
    report->Hold.reset();
    DeleteFiles(report->Rebuild.OutputFiles);
    if (!changed.empty()) RaiseChangedWhileCopied(sourceStamps, changed);
    throw EDeclined(rkInUse, "%s", report->Leases->BrokenText(kLeftAndDeleted));
  }
  if (options.Verify) {
    // Finished and verified: a later run may treat it as a copy of this disk.
    if (!report->Rebuild.OutputFiles.empty()) {
      MarkVerified(report->Rebuild.OutputFiles[0], sourceStamps[0].Stamp, source.VirtualSize(), {});
    }
  }
  return report;
}

std::unique_ptr<TTrimReport> TrimToTempFolder(TContainer& source, const TOutputTarget& target,
                                              const std::vector<std::string>& oldNames, const TTrimOptions& options,
                                              TProgressSink* sink) {
  const std::string folder = target.Output + kTempSuffix;
  target.WriterOrRaise();
  CheckNothingInTheWay(target.Output, ExtractFileNames(target.Files), oldNames);
  bool made = false;
  auto prepare = [&]() {
    int e = MakeFolder(folder);
    if (e != 0)
      throw WithFacts(EIOError(rkIo, "Cannot make the folder %s: %s", folder, OsErrorText(e)), FactsOfOsError(e));
    made = true;
    SyncFolderOf(folder);
  };
  try {
    return TrimToTarget(source, target, options, sink, prepare);
  } catch (...) {
    if (made) RemoveFolder(folder);
    throw;
  }
}

namespace {

// The warning of a split disk whose end (the removal of what was set aside or of the temporary
// folder) could not be flushed, in the kinds a single file's move gives: a disk or copy that
// replaced pieces set aside in P.palinx-old tells of their deletion; a copy that replaced nothing
// may, after a power cut, be left in P.palinx-tmp.
TNotDurable UnflushedEnd(const std::string& path, bool inPlace, bool replaced, const TUnflushedEnd& unflushed) {
  TNotDurable n;
  n.Output = path;
  n.Error = unflushed.Error;
  const bool oldDeleted = replaced && !unflushed.Names.empty() && unflushed.Names[0] == path + kOldSuffix;
  if (oldDeleted || inPlace) {
    n.Kind = inPlace ? ndDiskOldDeleted : ndCopyOldDeleted;
    n.Other = path + kOldSuffix;
  } else {
    n.Kind = ndCopyPlaced;
    n.Other = path + kTempSuffix;
  }
  return n;
}

}  // namespace

void CommitSplitDisk(TTrimReport& report, const std::string& path, const std::vector<std::string>& oldNames,
                     bool inPlace, const std::vector<TStampedFile>* stamps, THeldFiles* held, TCopyLeases* copy) {
  const std::string tmp = path + kTempSuffix;
  const std::string old = path + kOldSuffix;
  const std::vector<std::string> newNames = ExtractFileNames(report.Rebuild.OutputFiles);
  CheckNothingInTheWay(path, newNames, oldNames);
  std::string failure, left;
  TReasonFacts facts;
  // Once every new piece is in place, before anything is deleted or a folder removed: an old
  // piece written to meanwhile undoes the swap; else the holds go (a file renamed by link and
  // unlink, or deleted, while it is open lingers on FUSE volumes as a hidden file in its folder).
  bool opened = false;
  const std::function<std::string()> changed = [&]() {
    std::string piece = stamps ? ChangedSinceStamp(*stamps, old) : std::string();
    // In place, a lease on the disk broken since counts as a write the stamp does not show.
    if (piece.empty() && inPlace && stamps && report.Leases) {
      piece = report.Leases->BrokenFile();
      opened = !piece.empty();
    }
    if (piece.empty()) {
      if (held) held->Release();
      if (report.Leases) report.Leases->Release();
      // The copy is in place to stay, and let go before its temporary folder is removed: where a
      // move is a link and an unlink (ntfs-3g), a piece held at its unlink lingers there as a FUSE
      // hidden file until it is closed, which keeps the folder.
      if (copy) copy->Release();
      report.Hold.reset();
    } else if (copy && !copy->WrittenFile().empty()) {
      // The new pieces held the disk's names since they moved in: a program that opened them
      // meanwhile wrote into the copy, which is never deleted then. Every piece stays where it
      // is; only the marker and the emptied temporary folder go.
      RunSwapStep(ssDelete, InFolder(tmp, kCommitMarker), "");
      RunSwapStep(ssRemoveFolder, tmp, "");
      RaiseBothKept(path, path, old);
    }
    return piece;
  };
  TUnflushedEnd unflushed;
  int32_t r = SwapSplitDisk(path, oldNames, newNames, failure, left, changed, &facts, &unflushed);
  if (r == kSwapRolledBackChanged) {
    // Moved back under the temporary folder, still held: a write that came in meanwhile keeps it.
    if (copy && !copy->WrittenFile().empty()) RaiseBothKept(path, tmp, path);
    if (copy) copy->Release();
    DeleteOutput(report, tmp);
    if (opened) RaiseOpenedDuringSwap(failure);
    if (const TStampedFile* f = stamps ? StampNamed(*stamps, failure) : nullptr) RaiseChangedDuringSwap(*f);
    RaiseWrittenDuringSwap(failure);
  }
  if (r == 1 && inPlace) {
    // Every piece is back where it was: the copy goes, which also gives back the room a full
    // volume lacked. (A folder moved meanwhile is left to the replace, which names where.)
    // Let go of the copy's pieces before they are deleted: a piece deleted while it is held lingers
    // on FUSE volumes as a hidden file, which keeps the folder from going.
    if (copy) copy->Release();
    const TSwapFolder* folder = TSwapFolder::Current();
    if (!folder || !folder->Moved()) DeleteOutput(report, tmp);
    if (PathExists(tmp)) {
      throw WithFacts(
          EIOError(rkIo,
                   "Cannot put the trimmed disk in place of %s: %s; the disk is unchanged, the trimmed copy "
                   "is in %s: \"palinx recover\" on %s removes it",
                   path, failure, tmp, path),
          facts);
    }
    throw WithFacts(EIOError(rkIo,
                             "Cannot put the trimmed disk in place of %s: %s; the disk is unchanged and the trimmed "
                             "copy was deleted",
                             path, failure),
                    facts);
  }
  if (r == 1) {
    DeleteOutput(report, tmp);
    throw WithFacts(
        EIOError(rkIo, "Cannot put the trimmed copy in place of %s: %s; the files there are unchanged", path, failure),
        facts);
  }
  if (r == 2 && PathKind(path) == pkFile && SplitFirstFileAside(path)) {
    throw WithFacts(EIOError(rkIo,
                             "Cannot put the trimmed disk in place of %s: %s; %s; the trimmed copy is at %s: move "
                             "that file elsewhere, then run \"palinx recover\" on %s",
                             path, failure, StrayAtNameText(path), tmp, path),
                    facts);
  }
  if (r == 2) {
    throw WithFacts(EIOError(rkIo,
                             "Cannot put the trimmed disk in place of %s: %s; moving back failed too. The original "
                             "is in %s, the trimmed disk in %s: put the disk back in order before using it",
                             path, failure, path + kOldSuffix, tmp),
                    facts);
  }
  report.LeftBehind = left;
  if (!unflushed.Error.empty()) report.NotDurable = UnflushedEnd(path, inPlace, !oldNames.empty(), unflushed);
  report.Output = path;
  // The pieces are named the way the output is: beside it, with its folder as it was given.
  const size_t slash = path.find_last_of(kPathSeparators);
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (size_t i = 0; i < newNames.size(); ++i) report.Rebuild.OutputFiles[i] = prefix + newNames[i];
}

void RaiseWrittenDuringSwap(const std::string& file) {
  throw EDeclined(rkInUse,
                  "%s was written to while it was being replaced; it was put back as it is now and the copy deleted: "
                  "stop what writes to it, then try again",
                  file);
}

void RaiseChangedDuringSwap(const TStampedFile& file) {
  TFileStamp now;
  if (StampOfTarget(file.Path, now) && IsAnotherFile(now, file.Stamp)) {
    throw EDeclined(rkInUse,
                    "%s was replaced by another file while it was being replaced; that file was left at its name and "
                    "the copy deleted: try again",
                    file.Path);
  }
  RaiseWrittenDuringSwap(file.Path);
}

void RaiseBothKept(const std::string& path, const std::string& copyAt, const std::string& imageAt) {
  const TSwapFolder* folder = TSwapFolder::Current();
  const auto where = [&](const std::string& p) { return folder ? folder->Where(p) : p; };
  throw EBothKept(
      Fmt("%s was written to while it was being replaced, and its trimmed copy, which held its name meanwhile, "
          "may have been written to as well; both were kept as they are: the trimmed copy is at %s, the image "
          "at %s",
          path, where(copyAt), where(imageAt)));
}

void RaiseOpenedDuringSwap(const std::string& file) {
  throw EDeclined(rkInUse,
                  "%s was opened for writing by another program while it was being replaced; it was put back as it "
                  "is now and the copy deleted: stop what writes to it, then try again",
                  file);
}

void DeleteOutput(TTrimReport& report, const std::string& tempFolder) {
  // A file deleted while this process holds it open lingers on FUSE volumes as a hidden file,
  // which keeps its folder from being removed.
  report.Hold.reset();
  for (const auto& f : report.Rebuild.OutputFiles) DeletePlainFile(f);
  if (!tempFolder.empty() && PathKind(tempFolder) == pkFolder) RemoveFolder(tempFolder);
}
