#include "engine/app/App.Trim.h"

#include "engine/app/App.Recover.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Sizes.h"
#include "engine/app/App.Space.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vmdk.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"

namespace {

constexpr int64_t kSpaceMargin = 67108864;  // 64 MiB

void RefuseOverwrite(TContainer& source, const std::vector<std::string>& paths) {
  std::string file = FindOverwrittenSourceFile(source, paths);
  if (!file.empty()) {
    throw EDeclined(rkInTheWay, "The output would overwrite %s, a file of the disk being trimmed; choose another name or folder",
                    file);
  }
}

void CheckReplaceable(const std::string& path) {
  if (IsFileReadOnly(path)) {
    throw EDeclined(rkInTheWay, "%s is read-only and is not replaced; clear that, or save the copy elsewhere", path);
  }
  TOsError e = OsCheckExclusive(path);
  if (e != 0) RaiseFileErrorCode("replace", path, e);
}

void CheckNoneExists(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (PathExists(n)) throw EIOError(rkInTheWay, "%s already exists", n);
  }
}

void DestinationChecks(const TContainerWriterClass& cls, const std::string& outputPath, const TTrimPlan& plan,
                       const TContainerFacts& facts, int32_t fileCount) {
  TVolumeSpace space;
  if (!GetVolumeSpace(outputPath, space)) return;
  if (cls.NeedsSparse() && space.Sparse == 2) {
    throw EDeclined(rkCannotSave, "A raw image cannot shrink on %s (no sparse files); save a copy as VHDX, or use another volume",
                    space.VolumePath);
  }
  const int64_t estimate =
      cls.EstimateSize(plan.BlockCount(), plan.KeptDataBlocks(), plan.BlockSize(), fileCount, plan.KeptDataBytes());
  const int64_t needed = CheckedAdd(estimate, kSpaceMargin);
  if (space.FreeBytes < needed) throw EDeclined(rkNoSpace, FormatSpaceShortage(needed, space));
  const int64_t largest = cls.EstimateSizeFor(plan.BlockCount(), plan.KeptDataBlocks(), plan.BlockSize(), facts);
  if (space.MaxFileSize > 0 && largest >= space.MaxFileSize) {
    throw EDeclined(rkCannotSave,
                    "The copy may pass the %s a file can reach on %s; save it elsewhere, or as a VMDK split into 2 GB pieces",
                    FormatByteSize(space.MaxFileSize), space.VolumePath);
  }
}

// The path of a file of the output once it is in place, for a path under the temporary name.
std::string NamingOutput(std::string text, const std::string& tmp, const std::string& output) {
  const size_t slash = output.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  for (const auto& [from, to] : {std::pair{tmp + "/", folder}, std::pair{tmp, output}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// A copy is written under a temporary name that the user never gave: an error on the way names
// the output instead, with the same class and reason.
template <typename F>
auto NamingOutputOnError(const std::string& tmp, const std::string& output, F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const ECancelled&) {
    throw;
  } catch (const EVerifyFailed& e) {
    throw EVerifyFailed(e.Kind(), NamingOutput(e.what(), tmp, output));
  } catch (const EDeclined& e) {
    throw EDeclined(e.Kind(), NamingOutput(e.what(), tmp, output));
  } catch (const EIOError& e) {
    throw EIOError(e.Kind(), NamingOutput(e.what(), tmp, output));
  } catch (const EParseError& e) {
    throw EParseError(e.Kind(), NamingOutput(e.what(), tmp, output));
  } catch (const EPnxError& e) {
    throw EPnxError(e.Kind(), NamingOutput(e.what(), tmp, output));
  }
}

void DeleteFiles(const std::vector<std::string>& files) {
  for (const auto& f : files) DeletePlainFile(f);
}

// A copy that is in place under its own name: no longer marked, readable as a new file would be
// (it was private while written), and no longer held.
void FinishCopy(TTrimReport& report) {
  for (const auto& f : report.Rebuild.OutputFiles) {
    OsSetDefaultMode(f);
    OsRemoveMark(f);
  }
  report.Hold.reset();
}

// The source's files as they were when the trim started; a verification that fails after one
// of them changed says so instead of blaming the copy.
std::string ChangedFileOf(const std::vector<TStampedFile>& stamps) {
  for (const auto& s : stamps) {
    TFileStamp now;
    if (!StampOfPath(s.Path, now) || !(now == s.Stamp)) return s.Path;
  }
  return std::string();
}

}  // namespace

TOutputHold::TOutputHold(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    TOsHandle h = kOsNoHandle;
    if (OsHoldShared(f, h) == 0) handles_.push_back(h);
  }
}

TOutputHold::~TOutputHold() {
  for (int h : handles_) OsClose(h);
}

TTrimOptions DefaultTrimOptions() { return TTrimOptions(); }

int64_t TTrimReport::SavedBytes() const {
  const int64_t source = Analysis ? Analysis->SizeOnDisk() : 0;
  return CheckedSub(source, Rebuild.OutputSizeOnDisk);
}

void ResolveOutput(const std::string& path, const TTrimOptions& options, TContainerFormat sourceFormat,
                   TContainerLayout sourceLayout, TContainerFormat& format, TContainerLayout& layout) {
  format = options.Format;
  if (format == cfAuto) format = FormatFromExtension(path);
  if (format == cfAuto) format = sourceFormat;
  layout = ResolveLayout(options.Layout, format, sourceLayout);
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

std::string FindOverwrittenSourceFile(TContainer& source, const std::vector<std::string>& paths) {
  std::vector<TFileIdentity> ids;
  for (const auto& p : paths) {
    TFileIdentity id;
    if (!p.empty() && GetFileIdentity(p, id)) ids.push_back(id);
  }
  for (const auto& f : source.FileNames()) {
    TFileIdentity id;
    if (!GetFileIdentity(f, id)) continue;
    for (const auto& other : ids) {
      if (other == id) return f;
    }
  }
  return std::string();
}

std::unique_ptr<TTrimReport> TrimContainerPrepared(TContainer& source, const std::string& outputPath,
                                                   const TTrimOptions& options, const std::string& finalName,
                                                   TProgressSink* sink, const std::function<void()>& prepare) {
  if (options.BlockSize != 0 && !IsValidBlockSize(options.BlockSize)) {
    throw EPnxError(rkOther, "Block size %d is not a power of two in %d..%d", options.BlockSize, kMinBlockSize,
                    kMaxBlockSize);
  }
  const std::vector<TStampedFile> sourceStamps = StampFiles(source.FileNames());
  {
    // A writer that cannot take this disk at all says so before the analysis.
    TContainerFormat format;
    TContainerLayout layout;
    ResolveOutput(outputPath, options, source.Format(), source.Layout(), format, layout);
    if (const TContainerWriterClass* cls = FindWriterClass(format, layout)) {
      cls->CheckSource(source, options.BlockSize != 0 ? options.BlockSize : cls->DefaultBlockSize());
    }
  }
  auto report = std::make_unique<TTrimReport>();
  TVolumeMapArray maps;
  report->Analysis = BuildAnalysis(source, maps);
  report->Output = outputPath;
  const std::string final = finalName.empty() ? outputPath : finalName;
  TContainerFormat format;
  TContainerLayout layout;
  ResolveOutput(outputPath, options, source.Format(), source.Layout(), format, layout);
  report->OutputFormat = format;
  report->OutputLayout = layout;
  TRebuildOptions rebuildOptions;
  rebuildOptions.Format = format;
  rebuildOptions.Layout = layout;
  rebuildOptions.ZeroFree = options.ZeroFree;
  rebuildOptions.FinalName = final;
  const TContainerWriterClass* cls = GetWriterClass(format, layout);
  if (layout == clSplit && FileNameOfPath(outputPath) != FileNameOfPath(final)) {
    throw EPnxError(rkOther, "A disk in several files must be written under its final name, %s", FileNameOfPath(final));
  }
  const std::vector<std::string> names = cls->FileNamesFor(outputPath, final, report->Analysis->Facts());
  CheckNoneExists(names);
  report->BlockSize = options.BlockSize != 0 ? options.BlockSize : cls->DefaultBlockSize();
  TTrimPlan plan(source, maps, options.Discard, report->BlockSize);
  report->BlocksTotal = plan.BlockCount();
  report->DiscardedBytes = plan.DiscardedBytes();
  DestinationChecks(*cls, outputPath, plan, report->Analysis->Facts(), static_cast<int32_t>(names.size()));
  if (prepare) prepare();
  report->Rebuild = Rebuild(source, plan, outputPath, rebuildOptions, sink);
  report->Hold = std::make_shared<TOutputHold>(report->Rebuild.OutputFiles);
  if (options.Verify) {
    try {
      report->Verification = VerifyOutput(source, maps, plan, report->Rebuild, outputPath, format, options.Discard,
                                          options.ZeroFree, sink);
      report->Verified = true;
    } catch (const EVerifyFailed& e) {
      DeleteFiles(report->Rebuild.OutputFiles);
      const std::string changed = ChangedFileOf(sourceStamps);
      if (changed.empty()) throw;
      throw EVerifyFailed(rkVerifyFailed, "%s changed while it was being trimmed (%s); the copy was deleted: stop what writes to it, then try again",
                          changed, e.what());
    } catch (...) {
      DeleteFiles(report->Rebuild.OutputFiles);
      throw;
    }
  }
  // The verification compares the output with what the rebuild read, so a source written to
  // meanwhile (by a program that holds no lock) would pass it: its stamp tells.
  const std::string changed = ChangedFileOf(sourceStamps);
  if (!changed.empty()) {
    DeleteFiles(report->Rebuild.OutputFiles);
    throw EDeclined(rkInUse, "%s changed while it was being copied; the image was left as it is and the copy deleted",
                    changed);
  }
  if (options.Verify) {
    // Finished and verified: a later run may treat it as a copy of this disk.
    if (!report->Rebuild.OutputFiles.empty()) {
      OsSetMark(report->Rebuild.OutputFiles[0], VerifiedMarkOf(source.FileNames()[0], source.VirtualSize()));
    }
  }
  return report;
}

std::unique_ptr<TTrimReport> TrimContainer(TContainer& source, const std::string& outputPath,
                                           const TTrimOptions& options, const std::string& finalName,
                                           TProgressSink* sink) {
  return TrimContainerPrepared(source, outputPath, options, finalName, sink, nullptr);
}

std::unique_ptr<TTrimReport> TrimToFile(const std::string& sourcePath, const std::string& outputPath,
                                        const TTrimOptions& options, const std::string& finalName,
                                        TProgressSink* sink) {
  std::unique_ptr<TContainer> source = OpenImage(sourcePath, cfAuto);
  RefuseOverwrite(*source, {outputPath, finalName});
  const std::string final = finalName.empty() ? outputPath : finalName;
  // The copy is written under a temporary name, from whose ending no format follows.
  TTrimOptions opts = options;
  if (opts.Format == cfAuto) opts.Format = FormatFromExtension(outputPath);
  TContainerFormat format;
  TContainerLayout layout;
  ResolveOutput(outputPath, opts, source->Format(), source->Layout(), format, layout);
  const TContainerWriterClass* cls = GetWriterClass(format, layout);
  const std::string tmp = outputPath + kTempSuffix;
  CheckOutputName(outputPath, format);
  ClearStaleTemp(tmp);
  CheckNoneExists({tmp});
  CheckNoneExists(cls->FileNamesFor(outputPath, final, source->GetFacts()));
  std::unique_ptr<TTrimReport> report;
  if (layout == clSplit) {
    bool made = false;
    auto prepare = [&]() {
      int e = MakeFolder(tmp);
      if (e != 0) throw EIOError(rkIo, "Cannot create %s: %s", tmp, OsErrorText(e));
      made = true;
    };
    try {
      report = NamingOutputOnError(tmp, outputPath, [&]() {
        return TrimContainerPrepared(*source, InFolder(tmp, FileNameOfPath(outputPath)), opts, final, sink, prepare);
      });
    } catch (...) {
      if (made) RemoveFolder(tmp);
      throw;
    }
    source.reset();
    for (const auto& f : report->Rebuild.OutputFiles) OsSetDefaultMode(f);
    CommitSplitDisk(*report, outputPath, {}, false);
    FinishCopy(*report);
    return report;
  }
  report = NamingOutputOnError(tmp, outputPath, [&]() { return TrimContainer(*source, tmp, opts, final, sink); });
  source.reset();
  OsSetDefaultMode(tmp);
  // Visible under its own name only now: finished, flushed and verified. A rename that took
  // place but could not be synced afterwards left a good copy in place: that is no failure.
  if (!RunSwapStep(ssMove, tmp, outputPath) && !LastSwapStepTookEffect()) {
    const std::string error = LastSwapError();
    DeletePlainFile(tmp);
    throw EIOError(rkIo, "Cannot move the trimmed copy into place as %s: %s", outputPath, error);
  }
  report->Output = outputPath;
  report->Rebuild.OutputFiles = {outputPath};
  FinishCopy(*report);
  return report;
}

std::unique_ptr<TTrimReport> TrimOverExisting(const std::string& sourcePath, const std::string& outputPath,
                                              const TTrimOptions& options, TProgressSink* sink) {
  const std::string tmp = outputPath + kTempSuffix;
  const std::string old = outputPath + kOldSuffix;
  TTrimOptions opts = options;
  if (opts.Format == cfAuto) opts.Format = FormatFromExtension(outputPath);
  std::unique_ptr<TContainer> source = OpenImage(sourcePath, cfAuto);
  RefuseOverwrite(*source, {outputPath, tmp});
  CheckReplaceable(outputPath);
  RecoverInterruptedTrim(outputPath);
  std::vector<std::string> existing = {outputPath};
  if (IsVmdkDescriptorFile(outputPath)) {
    try {
      existing = OpenImage(outputPath, cfAuto)->FileNames();
    } catch (const std::exception& e) {
      throw EDeclined(rkInTheWay, "%s is a split disk that cannot be read (%s); delete it and its pieces first, or save the copy elsewhere",
                      outputPath, e.what());
    }
    for (size_t i = 1; i < existing.size(); ++i) CheckReplaceable(existing[i]);
  }
  const std::vector<std::string> existingNames = PieceNamesOf(outputPath, existing);
  const std::vector<TStampedFile> stamps = StampFiles(existing);
  RefuseOverwrite(*source, existing);
  TContainerFormat format;
  TContainerLayout layout;
  ResolveOutput(outputPath, opts, source->Format(), source->Layout(), format, layout);
  const bool split = layout == clSplit || existing.size() > 1;
  std::unique_ptr<TTrimReport> report = NamingOutputOnError(tmp, outputPath, [&]() {
    return split ? TrimSplitToTempFolder(*source, outputPath, existingNames, opts, sink)
                 : TrimContainer(*source, tmp, opts, outputPath, sink);
  });
  source.reset();
  // The file being replaced may be a disk some program uses: it must be as it was and free.
  THeldFiles held;
  try {
    held.HoldUnchanged(stamps, "it was left as it is and the copy deleted");
  } catch (...) {
    DeleteOutput(*report, tmp);
    throw;
  }
  // The new file takes the place of the old one with its owner, mode and attributes where this
  // process may give them; else it is readable as a new file would be.
  for (size_t i = 0; i < report->Rebuild.OutputFiles.size(); ++i) {
    std::string what;
    const std::string& from = i < existing.size() ? existing[i] : existing[0];
    if (OsCopyFileMeta(from, report->Rebuild.OutputFiles[i], what) != 0) OsSetDefaultMode(report->Rebuild.OutputFiles[i]);
  }
  if (split) {
    CommitSplitDisk(*report, outputPath, existingNames, false);
    FinishCopy(*report);
    return report;
  }
  if (!RunSwapStep(ssMove, outputPath, old)) {
    const std::string error = LastSwapError();
    if (LastSwapStepTookEffect() && !RunSwapStep(ssMove, old, outputPath)) {
      throw EIOError(rkIo, "Cannot move %s aside: %s; moving it back failed too: it is at %s, the trimmed copy at %s",
                     outputPath, error, old, tmp);
    }
    DeletePlainFile(tmp);
    throw EIOError(rkIo, "Cannot move %s aside: %s; it is unchanged", outputPath, error);
  }
  if (!RunSwapStep(ssMove, tmp, outputPath) && !LastSwapStepTookEffect()) {
    const std::string error = LastSwapError();
    if (RunSwapStep(ssMove, old, outputPath)) {
      DeletePlainFile(tmp);
      throw EIOError(rkIo, "Cannot move the trimmed copy into place as %s: %s; the file there is unchanged", outputPath,
                     error);
    }
    throw EIOError(rkIo,
                   "Cannot move the trimmed copy into place as %s: %s; rename by hand: the old file is at %s, the trimmed copy at %s",
                   outputPath, error, old, tmp);
  }
  if (!RunSwapStep(ssDelete, old, "") && PathExists(old)) report->LeftBehind = old;
  report->Output = outputPath;
  report->Rebuild.OutputFiles = {outputPath};
  FinishCopy(*report);
  return report;
}
