/*
 * Turns analyses, trim results and batch totals into the lines a user reads. PrintTrimReport
 * starts with PrintAnalysis on the report's own analysis, and PrintAnalysis calls PrintVolume for
 * each volume at the depth VolumeDepth finds. These print through OutLine, while SummaryLine,
 * TotalsLine and FormatSpaceTight return text, so the caller picks the stream. Nothing here keeps
 * state or takes the runner's lock: PrintFinished holds it around SummaryLine, since jobs may
 * still be changing items. Labels are padded so that values line up in one column.
 */
#include "console/Console.Reports.h"

#include "console/Console.CommandLine.h"
#include "engine/app/App.Sizes.h"
#include "engine/app/App.Space.h"

// A negative result from PercentOf stands for no percentage and shows as a dash.
std::string FormatPercent(int64_t part, int64_t whole) {
  const int32_t p = PercentOf(part, whole);
  return p < 0 ? "-" : Fmt("%d%%", p);
}

// The name is looked up by the enum's value, so ContainerFormatNames must stay in the order of
// TContainerFormat.
std::string ContainerText(TContainerFormat format, TContainerLayout layout) {
  return std::string(ContainerFormatNames[format]) + (layout == clSplit ? " (split)" : "");
}

// Carries its own leading space and is empty for a layout other than split, so callers append it
// without a test.
std::string FilesText(TContainerLayout layout, int32_t fileCount) {
  return layout == clSplit ? Fmt(" in %d files", fileCount) : std::string();
}

// Empty when both sizes agree: a 100 GB file with 40 GB stored adds the 40 GB, a fully stored one
// adds nothing.
std::string OnDiskText(int64_t size, int64_t sizeOnDisk) {
  return size == sizeOnDisk ? std::string() : Fmt(", %s on disk", FormatByteSize(sizeOnDisk));
}

// Counts the parents above a volume. Partition.Parent is a one-based position in Volumes(), and 0
// means top level, hence parent - 1: with parents 0, 1, 2, index 2 steps to 1, then to 0, and
// gives depth 2.
int32_t VolumeDepth(const TAnalysis& a, int32_t index) {
  const auto& vols = a.Volumes();
  const auto n = static_cast<int32_t>(vols.size());
  int32_t depth = 0;
  int32_t current = index;
  // A chain without loops has at most n - 1 parents, so the bound on depth ends the walk even
  // where parents point at each other. A parent outside the list ends it too.
  while (current >= 0 && current < n && depth < n - 1) {
    const int32_t parent = vols[static_cast<size_t>(current)].Partition.Parent;
    if (parent == 0) break;
    ++depth;
    current = parent - 1;
  }
  return depth;
}

// Each level indents by three spaces. The depth must not be negative, as it becomes a string
// length; VolumeDepth starts at 0 and only counts up.
void PrintVolume(const TVolumeReport& v, int32_t depth) {
  const std::string indent(static_cast<size_t>(3 * depth), ' ');
  const TPartition& p = v.Partition;
  // A virtual partition is listed by its length alone, without a start offset.
  const std::string at = p.Virtual ? std::string() : " at " + FormatByteSize(p.Start);
  OutLine(indent + Fmt("  %d. %s%s, %s", p.Index, PartitionTypeText(p), at, FormatByteSize(p.Length)));
  if (!p.Name.empty()) OutLine(indent + "     Name:        " + p.Name);
  std::string fs = FsKindNames[v.FsKind];
  if (!v.FsVersion.empty()) fs += " " + v.FsVersion;
  // An empty Reason marks a volume whose contents a trim can sort into used and free, so the usage
  // figures are shown and the function returns. With a reason set, the volume is copied verbatim
  // and those figures are left out.
  if (v.Reason.empty()) {
    OutLine(indent + "     File system: " + fs + " \"" + v.Label + "\", " + FormatByteSize(v.ClusterSize) +
            " clusters");
    OutLine(indent + "     Used:        " + FormatByteSize(v.UsedBytes) + " (" +
            FormatPercent(v.UsedBytes, v.TotalBytes) + ")");
    OutLine(indent + "     Free:        " + FormatByteSize(v.FreeBytes) + " (" +
            FormatPercent(v.FreeBytes, v.TotalBytes) + ")");
    if (!v.Note.empty()) OutLine(indent + "     Note:        " + v.Note);
    // An entry marked Active is listed with its size like the others, but a trim keeps it; the
    // remark is what tells the two apart.
    for (const auto& d : v.Discardables) {
      OutLine(indent + "     Discardable: " + d.Name + " " + FormatByteSize(d.Size) +
              (d.Active ? ", holds a live suspend image, kept" : ""));
    }
    return;
  }
  if (VolumeHasFileSystem(v)) {
    std::string what = fs;
    if (!v.Label.empty()) what += " \"" + v.Label + "\"";
    OutLine(indent + "     Volume:      " + what);
  }
  OutLine(indent + "     Not trimmed: " + v.Reason + " (copied verbatim)");
}

namespace {

// The reclaimable figures are what a trimmed copy leaves out; in place, on a volume without holes,
// a raw image frees none of it, and what a copy would take elsewhere is what the user can act on.
// Where the volume could not be asked whether it keeps holes, that is said as what is known.
void PrintNothingInPlace(const TAnalysis& a) {
  // When the volume cannot be queried, the image's folder stands in for its path, so the line
  // still names a place.
  TVolumeSpace space;
  const std::string where = GetVolumeSpace(a.Path(), space) ? space.VolumePath : FolderOfPath(a.Path());
  if (a.InPlaceKnown()) {
    OutLine("In place:      frees nothing: " + where +
            " keeps no sparse files, and a raw image takes its whole length there");
  } else {
    OutLine("In place:      not known: whether " + where +
            " keeps sparse files could not be told; if it keeps none, a raw image takes its whole length there "
            "and a trim in place frees nothing");
  }
  // The estimate is for a single file in the source's own format with nothing discarded. Without a
  // writer for that format there is no estimate, and the line is left out.
  const TContainerWriterClass* writer = FindWriterClass(a.Format(), clSingle);
  if (!writer) return;
  const int64_t copy = EstimatedOutputSize(*writer, a.TrimFigures(kDiscardNone), 1);
  OutLine("Elsewhere:     a trimmed copy takes at most " + FormatByteSize(copy) +
          " on a volume that keeps sparse files, leaving out what is reclaimable above");
}

}  // namespace

// Needs a finished analysis; RunAnalyse checks for asReady before it calls this.
void PrintAnalysis(const TAnalysis& a) {
  OutLine("File:          " + a.Path());
  OutLine("File size:     " + FormatByteSize(a.FileSize()) + " (" + Fmt("%d", a.FileSize()) + " bytes)" +
          FilesText(a.Layout(), static_cast<int32_t>(a.Files().size())) + OnDiskText(a.FileSize(), a.SizeOnDisk()));
  OutLine("Container:     " + ContainerText(a.Format(), a.Layout()) + ", " + FormatByteSize(a.BlockSize()) +
          " blocks, " + Fmt("%d", a.SectorSize()) + "-byte sectors");
  OutLine("Virtual size:  " + FormatByteSize(a.VirtualSize()) + " (" + Fmt("%d", a.VirtualSize()) + " bytes)");
  OutLine(Fmt("Blocks:        %d total, %d present, %d zero, %d unallocated", a.BlockCount(),
              a.BlockCounts()[bsPresent], a.BlockCounts()[bsZero], a.BlockCounts()[bsAbsent]));
  OutLine(std::string("Partitioning:  ") + SchemeNames[a.Partitioning()]);
  for (size_t i = 0; i < a.Volumes().size(); ++i) {
    PrintVolume(a.Volumes()[i], VolumeDepth(a, static_cast<int32_t>(i)));
  }
  OutLine("");
  // Percentages are of the space the file occupies, not of its length: 10 GB reclaimable in a 100
  // GB file that stores 40 GB reads as 25%.
  OutLine("Reclaimable at " + FormatByteSize(a.BlockSize()) +
          " blocks:   " + FormatByteSize(a.ReclaimableAtBlockSize()) + " (" +
          FormatPercent(a.ReclaimableAtBlockSize(), a.SizeOnDisk()) + " of the file)");
  if (a.DiscardableBytes() > 0) {
    OutLine("  discarding page, hibernation and swap files: " + FormatByteSize(a.ReclaimableWithDiscards()) + " (" +
            FormatPercent(a.ReclaimableWithDiscards(), a.SizeOnDisk()) + ")");
  }
  // 1048576 bytes is 1 MB. An image that already has blocks of that size would only get the
  // figures above a second time, so the comparison is skipped.
  if (a.BlockSize() != 1048576) {
    OutLine("Reclaimable at 1.0 MB blocks:   " + FormatByteSize(a.ReclaimableAt1MbNoDiscards()) + " (" +
            FormatPercent(a.ReclaimableAt1MbNoDiscards(), a.SizeOnDisk()) + ")");
    if (a.DiscardableBytes() > 0) {
      OutLine("  discarding page, hibernation and swap files: " + FormatByteSize(a.ReclaimableAt1MbAllDiscards()) +
              " (" + FormatPercent(a.ReclaimableAt1MbAllDiscards(), a.SizeOnDisk()) + ")");
    }
  }
  // Two cases need the extra lines: a trim in place that frees nothing, and one whose effect is
  // not known. PrintNothingInPlace picks the wording by InPlaceKnown().
  if (!a.FreesInPlace() || !a.InPlaceKnown()) PrintNothingInPlace(a);
  // The figures above count the stored blocks a trim leaves out by what the file systems use. It
  // also leaves out the kept blocks that hold only zeros, and a copy that can leave holes leaves
  // them where runs of zeros lie inside kept blocks; only reading the blocks tells either, so what
  // the kept blocks store is said as the bound it is, not read.
  const int64_t kept = a.TrimFigures(kDiscardNone).KeptDataBytes;
  if (kept > 0) {
    OutLine("Kept:          at most " + FormatByteSize(kept) +
            " stored in the blocks a trim keeps; it also leaves out those that hold only zeros");
  }
}

// r.Analysis must be set. It describes the source, so what stands before the blank line is about
// the source and what follows is about the output.
void PrintTrimReport(const TTrimReport& r) {
  PrintAnalysis(*r.Analysis);
  OutLine("");
  OutLine("Output:        " + r.Output);
  const TRebuildResult& b = r.Rebuild;
  OutLine("Output size:   " + FormatByteSize(b.OutputSize) + " (" + Fmt("%d", b.OutputSize) + " bytes)" +
          FilesText(r.OutputLayout, static_cast<int32_t>(b.OutputFiles.size())) +
          OnDiskText(b.OutputSize, b.OutputSizeOnDisk));
  OutLine("Written as:    " + ContainerText(r.OutputFormat, r.OutputLayout) + ", " + FormatByteSize(r.BlockSize) +
          Fmt(" blocks: %d written, %d zero, %d left out of %d", b.BlocksWritten, b.BlocksZero, b.BlocksLeftOut,
              r.BlocksTotal));
  if (r.DiscardedBytes > 0) {
    OutLine("Discarded:     " + FormatByteSize(r.DiscardedBytes) + " of page, hibernation and swap files");
  }
  if (b.BytesZeroed > 0)
    OutLine("Zeroed:        " + FormatByteSize(b.BytesZeroed) + " of free space inside kept blocks");
  // Growth is worded alike in place and for a copy: a negative figure reaches the middle branch in
  // both modes and is negated for display, so -5 MB reads as grown by 5 MB. Zero counts as freed,
  // or as smaller, by nothing.
  const int64_t saved = r.SavedBytes();
  if (saved >= 0 && r.InPlace) {
    OutLine("Freed:         " + FormatByteSize(saved) + " (" + FormatPercent(saved, r.Analysis->SizeOnDisk()) +
            " of the source file)");
  } else if (saved < 0) {
    OutLine("Grew by:       " + FormatByteSize(-saved) + " (the output's overhead outweighs what was dropped)");
  } else {
    OutLine("Smaller by:    " + FormatByteSize(saved) + " (" + FormatPercent(saved, r.Analysis->SizeOnDisk()) +
            " of the source file)");
  }
  if (r.Verified) {
    // What the output holds is checked against what the trim read (checksums taken as it copied,
    // at places and in tables a fresh parse of the source found unchanged), not against the
    // source's bytes as they are now; used space that neither side stores was never read.
    std::string line =
        "Verified:      " + FormatByteSize(r.Verification.BytesMatched) + " match what was read from the source";
    // This clause and the next are independent, and each is dropped at zero bytes, so the line
    // does not mention a check that covered nothing.
    if (r.Verification.BytesZeroChecked > 0) {
      line += ", " + FormatByteSize(r.Verification.BytesZeroChecked) + " of free space checked for zeros";
    }
    // The output's bytes come from the device, checked against checksums taken while writing.
    if (r.Verification.BytesReadBack > 0) {
      line += "; " + FormatByteSize(r.Verification.BytesReadBack) + " read back from the disk";
    }
    OutLine(line);
  } else {
    OutLine("Verified:      no (--no-verify)");
  }
}

// The order of the tests matters. Analysis states come first because the last branches read
// item.Analysis, which is only expected once the state is asReady. Trim outcomes come next, and
// what remains is an image not trimmed yet, which gets an estimate. The discard choice affects
// only those estimates.
std::string SummaryLine(const TImageItem& item, const TDiscardChoice& choice) {
  std::string text;
  if (item.AnalysisState == asDeclined) {
    text = "declined: " + item.AnalysisReason;
  } else if (item.AnalysisState == asFailed) {
    text = "failed: " + item.AnalysisReason;
  } else if (item.AnalysisState != asReady) {
    text = "not analysed";
  } else if (item.TrimState == tsSaved && item.TrimReport) {
    const TTrimReport& r = *item.TrimReport;
    const int64_t saved = r.SavedBytes();
    // Sizes in these three lines are what the files occupy on disk, not their lengths, so holes in
    // a sparse output are not counted.
    if (saved >= 0 && item.IsSavedInPlace()) {
      text = Fmt("freed %s (%s), now %s at %s", FormatByteSize(saved), FormatPercent(saved, item.SizeOnDisk()),
                 FormatByteSize(r.Rebuild.OutputSizeOnDisk), r.Output);
    } else if (saved < 0) {
      text =
          Fmt("grew by %s, now %s at %s", FormatByteSize(-saved), FormatByteSize(r.Rebuild.OutputSizeOnDisk), r.Output);
    } else {
      text = Fmt("copy smaller by %s (%s), %s at %s", FormatByteSize(saved), FormatPercent(saved, item.SizeOnDisk()),
                 FormatByteSize(r.Rebuild.OutputSizeOnDisk), r.Output);
    }
  } else if (item.TrimState == tsStopped) {
    text = "stopped, unchanged";
  } else if (item.TrimState == tsDeclined) {
    text = "declined: " + item.TrimReason;
  } else if (item.TrimState == tsFailed) {
    text = "failed: " + item.TrimReason;
  } else if (!item.Analysis->FreesInPlace()) {
    // A raw image on a volume that keeps no holes: what analyse says too, in place and elsewhere.
    text = Fmt("%s, a trim would free nothing in place (its volume keeps no sparse files), %s as a copy elsewhere",
               FormatByteSize(item.Analysis->SizeOnDisk()), FormatByteSize(item.Savings(choice)));
  } else {
    text = Fmt("%s, a trim would free %s", FormatByteSize(item.Analysis->SizeOnDisk()),
               FormatByteSize(item.Savings(choice)));
  }
  return item.Path + ": " + text;
}

namespace {

// What a folder held besides images, which the count of images leaves out.
std::string NotCountedText(const TRunnerTotals& t) {
  // The result brings its own separator or is empty, so TotalsLine can append it untested. Two
  // other files and one unfinished copy give "; not counted: 2 files that are not disk images, 1
  // unfinished copy".
  std::vector<std::string> parts;
  if (t.NoImages > 0) {
    parts.push_back(t.NoImages == 1 ? std::string("1 file that is not a disk image")
                                    : Fmt("%d files that are not disk images", t.NoImages));
  }
  if (t.UnfinishedCopies > 0) {
    parts.push_back(t.UnfinishedCopies == 1 ? std::string("1 unfinished copy")
                                            : Fmt("%d unfinished copies", t.UnfinishedCopies));
  }
  if (parts.empty()) return std::string();
  std::string text = "; not counted: " + parts[0];
  for (size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text;
}

}  // namespace

std::string TotalsLine(const TRunnerTotals& t, bool trimming, bool replace) {
  const std::string count = t.Count == 1 ? std::string("1 image") : Fmt("%d images", t.Count);
  std::string line;
  // Tested before trimming because RunBatch sets trimming for --replace as well; the last branch
  // is then left for copies alone.
  if (replace) {
    line = count + ", " + FormatByteSize(t.SizeBefore) + " before, " + FormatByteSize(t.SavedBytes) + " freed";
  } else if (!trimming) {
    line = count + ", " + FormatByteSize(t.SizeNow) + ", a trim would free " + FormatByteSize(t.ReclaimablePending);
    // PendingOnlyAsCopy is the part of the pending sum that a trim in place would not free: with
    // 10 GB pending and 4 GB of that kind, 6 GB is given as in place. At zero the remark would
    // only repeat the sum.
    if (t.PendingOnlyAsCopy > 0)
      line += ", " + FormatByteSize(t.ReclaimablePending - t.PendingOnlyAsCopy) + " of it in place";
  } else {
    line = count + ", " + FormatByteSize(t.SizeBefore) + " before, the copies " + FormatByteSize(t.SavedBytes) +
           " smaller";
  }
  return line + NotCountedText(t);
}

// Needed includes the reserve, so the reserve is taken off before display: 12 GB needed with 2 GB
// in reserve reads as 10 GB needed and 2 GB kept. The text has no prefix; RunBatch puts "Warning:
// " before it.
std::string FormatSpaceTight(const TVolumeNeed& volume) {
  return Fmt(
      "space is tight on %s: %s needed and %s kept in reserve, %s free; an image that does not fit is left "
      "as it is",
      volume.Space.VolumePath, FormatByteSize(volume.Needed - volume.Reserve), FormatByteSize(volume.Reserve),
      FormatByteSize(volume.Space.FreeBytes));
}
