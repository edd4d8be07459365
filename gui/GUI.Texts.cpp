#include "gui/GUI.Texts.h"

#include <QLocale>
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "engine/app/App.Sizes.h"
#include "engine/core/Core.Errors.h"
#include "gui/GUI.Lang.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

namespace {

std::string& SeparatorSlot() {
  static std::string separator = QLocale::system().decimalPoint().toStdString();
  return separator;
}

std::string T(const char* text) { return Translate(text); }

// The Status cell of a read or write that failed, by the cause the engine found in the system's
// error (the first one: what putting things back ran into afterwards does not count).
std::string IoStatusText(TReasonDetail detail) {
  switch (detail) {
    case rdDiskFull:
      return T("Disk full");
    case rdNotFound:
      return T("File not found");
    case rdAccessDenied:
      return T("Access denied");
    default:
      return ReasonKindText(rkIo);
  }
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

std::vector<std::string> FileNamesOf(const std::vector<TImageItem*>& items) {
  std::vector<std::string> names;
  for (const TImageItem* item : items) names.push_back(FileNameOfPath(item->Path));
  return names;
}

// The engine's warning of a step that took effect but could not be made durable, in the user's
// language (in English, the console's words after "Warning: "), filled from its parts.
std::string NotDurableWarning(const TNotDurable& n) {
  switch (n.Kind) {
    case ndNone:
      break;
    case ndCopyPlaced:
      return Fmt(T("The trimmed copy is whole, verified and in place as %s, but its folder could not be flushed to the "
                   "disk: %s; a power cut before the volume writes it may leave the copy under %s instead"),
                 n.Output, n.Error, n.Other);
    case ndCopyOverFile:
      return Fmt(T("The trimmed copy is whole, verified and in place as %s, but its folder could not be flushed to the "
                   "disk: %s; a power cut before the volume writes it may put back the file that was there"),
                 n.Output, n.Error);
    case ndCopyOldDeleted:
      return Fmt(T("The trimmed copy is in place as %s and %s is deleted, but the deletion could not be flushed to the "
                   "disk: %s; should %s come back after a power cut, remove it by hand"),
                 n.Output, n.Other, n.Error, n.Other);
    case ndDiskOldDeleted:
      return Fmt(T("The trimmed disk is in place as %s and %s is deleted, but the deletion could not be flushed to the "
                   "disk: %s; should %s come back after a power cut, \"palinx recover\" on %s removes it"),
                 n.Output, n.Other, n.Error, n.Other, n.Output);
  }
  return {};
}

// What the row of a saved trim warns of, one warning a line: the trim stands, but a power cut may
// undo part of it (while the row tells of the trim), or the figures shown are not the trimmed
// disk's.
std::string SavedWarnings(const TImageItem& item) {
  if (!item.IsSaved()) return {};
  std::string text;
  if (item.AnalysisState == asReady) text = NotDurableWarning(item.TrimReport->NotDurable);
  if (item.IsSavedInPlace() && !item.TrimReport->AnalysedAgainError.empty()) {
    if (!text.empty()) text += "\n";
    text += Fmt(T("The trimmed disk is in place and verified, but analysing it again failed: %s"),
                item.TrimReport->AnalysedAgainError);
  }
  return text;
}

bool SavingsOf(const TImageItem& item, const TDiscardChoice& choice, int64_t& savings) {
  savings = item.Savings(choice);
  return savings != 0;
}

// A volume partition's type as the list shows it. The engine names types in English, most of them
// as their tables do; the one name of its own, for a volume that fills the disk without a
// partition table, is shown in the user's language.
std::string PartitionTypeCaption(const TPartition& p) {
  static const char* const kWholeDisk = "Volume without partition table";
  if (p.TypeScheme != psMbr && p.TypeScheme != psGpt && p.TypeName == kWholeDisk) return T(kWholeDisk);
  return PartitionTypeText(p);
}

// bytes in tenths of the unit (1 KB, 2 MB, 3 GB, 4 TB), rounded to the nearest, a half up; the
// remainder is below the unit, so its tenfold never overflows.
int64_t RoundedTenths(int64_t bytes, int32_t unit) {
  const int64_t size = int64_t{1} << (10 * unit);
  return bytes / size * 10 + (bytes % size * 10 + size / 2) / size;
}

}  // namespace

const std::string& DecimalSeparator() { return SeparatorSlot(); }

void SetDecimalSeparator(const std::string& separator) { SeparatorSlot() = separator; }

std::string SizeText(int64_t bytes) {
  // A trim can make an image grow: the magnitude is scaled and the sign put in front, so that
  // -1 GB does not read as a byte count of ten digits.
  if (bytes < 0)
    return "-" + SizeText(bytes == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -bytes);
  if (bytes < 1024) return Fmt("%d %s", bytes, T("B"));
  // Tenths of the unit, rounded to the nearest (a half up), in the smallest unit that keeps them
  // below 10240: figures told side by side (a size, what a trim leaves, what it saves) then read
  // as their difference does, where cutting each could make 64.0 less 19.0 read 44.9.
  int32_t unit = 1;
  int64_t value = RoundedTenths(bytes, unit);
  while (value > 10239 && unit < 4) value = RoundedTenths(bytes, ++unit);
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  return Fmt("%d%s%d %s", value / 10, DecimalSeparator(), value % 10, T(kUnits[unit - 1]));
}

std::string PercentText(int64_t part, int64_t whole) {
  int32_t p = -1;
  try {
    p = PercentOf(part, whole);
  } catch (const std::exception&) {
    return {};  // a percentage beyond 32 bits says nothing
  }
  return p < 0 ? std::string() : Fmt("%d%%", p);
}

std::string DurationText(int64_t seconds) {
  if (seconds < 3600) return Fmt("%d:%.2d", seconds / 60, seconds % 60);
  return Fmt("%d:%.2d:%.2d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string ImageCountText(int32_t count) { return count == 1 ? T("1 image") : Fmt(T("%d images"), count); }

std::string ImagesCaption(const std::vector<TImageItem*>& items) {
  if (items.size() == 1) return FileNameOfPath(items[0]->Path);
  return ImageCountText(static_cast<int32_t>(items.size()));
}

std::string CapitalizeText(const std::string& text, bool capitalize) {
  std::string s = text;
  if (capitalize && !s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string ReasonKindText(TReasonKind kind) {
  switch (kind) {
    case rkInUse:
      return T("In use");
    case rkUnclean:
      return T("Not shut down cleanly");
    case rkBusy:
      return T("Busy in the guest");
    case rkSnapshot:
      return T("Snapshot or differencing disk");
    case rkEncrypted:
      return T("Encrypted");
    case rkUnsupported:
      return T("Format not supported");
    case rkIncomplete:
      return T("Part of the disk is missing");
    case rkNotImage:
      return T("Not a disk image");
    case rkDamaged:
      return T("Damaged or inconsistent");
    case rkNothingToFree:
      return T("Nothing to free");
    case rkNoSpace:
      return T("Not enough space");
    case rkCannotSave:
      return T("Cannot be saved this way");
    case rkInTheWay:
      return T("A file is in the way");
    case rkIo:
      return T("Cannot read or write");
    case rkVerifyFailed:
      return T("Verification failed");
    case rkUnrecognised:
      return T("File system not recognised");
    case rkKeptAsIs:
      return T("Kept as it is");
    default:
      return T("Cannot be trimmed");
  }
}

std::vector<std::string> DistinctNames(const std::vector<std::string>& paths) {
  // starts[i]: where each trailing part of path i begins, the file name first.
  std::vector<std::vector<size_t>> starts(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    size_t end = p.size();
    while (end > 0) {
      const size_t sep = p.find_last_of(kPathSeparators, end - 1);
      const size_t start = sep == std::string::npos ? 0 : sep + 1;
      if (start < end) starts[i].push_back(start);
      if (sep == std::string::npos || sep == 0) break;
      end = sep;
    }
    if (starts[i].empty()) starts[i].push_back(0);
  }
  std::vector<size_t> depth(paths.size(), 0);
  auto shown = [&](size_t i) { return paths[i].substr(starts[i][depth[i]]); };
  // A name two paths share takes one more folder in both, until each is alone or whole.
  for (bool longer = true; longer;) {
    longer = false;
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < paths.size(); ++i) byName[shown(i)].push_back(i);
    for (const auto& [name, same] : byName) {
      if (same.size() < 2) continue;
      for (size_t i : same) {
        if (depth[i] + 1 < starts[i].size()) {
          ++depth[i];
          longer = true;
        }
      }
    }
  }
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) names.push_back(shown(i));
  return names;
}

std::string ReasonStatusText(const TImageItem& item) {
  if (item.TrimmedElsewhere) return T("Being trimmed by another program");
  if (item.Gone && item.AnalysisState == asFailed) return T("No longer there");
  const TReasonKind kind = item.ReasonKind();
  const TReasonFacts& facts = item.ReasonFacts();
  // The engine's reasons that its kind alone would name wrongly, told by the detail the engine
  // set where it raised them (never by its English sentence).
  // A copy whose folder refused it names the folder, not the access alone.
  if (facts.Detail == rdAccessDenied && !facts.Name.empty())
    return Fmt(T("Cannot write to folder %s"), FileNameOfPath(facts.Name));
  if (kind == rkIo) return IoStatusText(facts.Detail);
  switch (facts.Detail) {
    case rdNotAFile:
      if (kind == rkUnsupported) return T("Not a file");
      break;
    case rdCompressedQcow2:
      if (kind == rkUnsupported) return T("Compressed QCOW2");
      break;
    case rdSplitPiece:
      if (kind != rkNotImage) break;
      if (facts.Name.empty()) return T("Piece of a split disk");
      return Fmt(T("Piece of %s"), FileNameOfPath(facts.Name));
    case rdBtrfsPool:
      if (facts.Number >= 2) return Fmt(T("Btrfs pool of %d devices, kept whole"), facts.Number);
      break;
    default:
      break;
  }
  return ReasonKindText(kind);
}

bool ShowsFigures(const TImageItem& item) { return item.Analysis && item.AnalysisState == asReady; }

std::string FormatNameText(const TImageItem& item) {
  if (!ShowsFigures(item)) return {};
  const int f = static_cast<int>(item.Analysis->Format());
  return f >= 0 && f < 7 ? ContainerFormatNames[f] : std::string();
}

std::string ImageSizeText(const TImageItem& item) {
  return ShowsFigures(item) ? SizeText(item.Analysis->SizeOnDisk()) : std::string();
}

std::string SavingsText(const TImageItem& item, const TDiscardChoice& choice) {
  int64_t savings = 0;
  if (item.AnalysisState != asReady) return {};
  // A trim that found nothing to free tells that the savings the analysis saw are gone.
  if (item.TrimFailed() && item.TrimReasonKind == rkNothingToFree) return {};
  if (!SavingsOf(item, choice, savings) && !item.IsSaved()) return {};
  std::string text = SizeText(savings);
  const int64_t before = item.SizeOnDisk();
  if (item.IsSaved() && before > 0) {
    // A negative percentage reads as nothing; then the parentheses would stand empty.
    const std::string percent = PercentText(item.TrimReport->SavedBytes(), before);
    if (!percent.empty()) text = Fmt("%s (%s)", text, percent);
  }
  return text;
}

double TrimProgress(const TImageItem& item, const TActivity& activity) {
  if (activity.Item != &item) return -1;
  if (item.TrimState != tsTrimming && item.TrimState != tsVerifying) return -1;
  if (activity.Total <= 0) return -1;
  return static_cast<double>(activity.Done) / static_cast<double>(activity.Total);
}

// Files an interrupted trim left beside the image, or an unfinished copy of it that a killed trim
// left in the copy folder, which the Clean Up command puts in order.
bool ShowsLeftover(const TImageItem& item) {
  return (item.Leftover != loNone || !item.CopyLeftover.empty()) && !item.Busy;
}

std::string StrangerLeftoverText(const TImageItem& item) {
  if (item.StrangerLeftover.empty()) return {};
  // The file as the job that found it named it: the list's texts never wait on a drive.
  const std::string& file = item.StrangerLeftoverFile;
  return Fmt(T("%s is not removed: it cannot be shown to be a file a trim left beside %s. Remove it yourself once sure "
               "it is not needed."),
             FileNameOfPath(file), FileNameOfPath(item.Path));
}

std::string StatusText(const TImageItem& item, const TActivity& activity, const TDiscardChoice& choice) {
  // The look waits on its file: whatever the row said before may no longer hold. A running job
  // that waits so ends only once the drive answers, stopped when it was asked to.
  if (activity.IsUnanswered(&item))
    return T(activity.Item == &item && activity.Stopping ? "Waiting for the drive, then stopping"
                                                         : "Waiting for the drive");
  // What the console calls it: an unfinished trimmed copy, which Clean Up completes or removes.
  if (item.UnfinishedCopy && !item.Busy) return T("Unfinished trimmed copy");
  if (ShowsLeftover(item)) return T("Interrupted trim left files");
  switch (item.AnalysisState) {
    case asQueued:
      return item.Busy ? T("Waiting") : T("Not analysed");
    case asAnalysing:
      return T("Analysing");
    case asDeclined:
    case asFailed:
      return ReasonStatusText(item);
    case asReady:
      break;
  }
  switch (item.TrimState) {
    case tsWaiting:
      return T("Queued");
    case tsTrimming:
    case tsVerifying: {
      std::string s = T(item.TrimState == tsTrimming ? "Trimming" : "Verifying");
      if (TrimProgress(item, activity) >= 0) s += " " + PercentText(activity.Done, activity.Total);
      return s;
    }
    case tsFinishing:
      return T("Finishing");
    case tsSaved:
      if (!item.TrimReport) return {};
      // The trim stands, but a power cut may undo part of it: the row does not read as a plain
      // success.
      if (!item.TrimReport->NotDurable.Empty()) {
        return item.IsSavedInPlace() ? T("Trimmed; flushing to the disk failed")
                                     : T("Copy written; flushing to the disk failed");
      }
      if (item.IsSavedInPlace() && !item.TrimReport->AnalysedAgainError.empty())
        return T("Trimmed; analysing it again failed");
      if (item.IsSavedInPlace()) return Fmt(T("Trimmed, was %s"), SizeText(item.SizeOnDisk()));
      return Fmt(T("Copy written, %s"), SizeText(item.TrimReport->Rebuild.OutputSizeOnDisk));
    case tsStopped:
      return T("Stopped");
    case tsDeclined:
      // The trim did not happen: said so, with why, for as long as the image is as it left it.
      return Fmt(T("Trim declined: %s"), ReasonStatusText(item));
    case tsFailed:
      return ReasonStatusText(item);
    case tsNone:
      break;
  }
  if (item.Savings(choice) < 1) return T("Nothing to trim");
  // A trim in place would refuse it: only a copy of it can be trimmed.
  return item.OnlyCopyFrees() ? T("Ready for a copy") : T("Ready to trim");
}

std::string StatusHint(const TImageItem& item) {
  std::string hint = SavedWarnings(item);
  if (!hint.empty()) return hint;
  if (item.AnalysisState == asReady && item.IsSaved() && !item.IsSavedInPlace()) {
    hint = item.TrimReport->Output;
  } else if (item.Gone && item.AnalysisState == asFailed) {
    hint = Fmt(T("%s is no longer there: it was moved or deleted after it was listed."), item.Path);
  } else if (item.AnalysisState == asReady && item.TrimState == tsStopped) {
    hint = T("Stopped, original unchanged");
  } else {
    hint = CapitalizeText(item.ReasonText(), true);
  }
  if (hint.empty() && item.AnalysisState == asReady && item.TrimState == tsNone && item.OnlyCopyFrees())
    hint = InPlaceRefusalText(item);
  if (hint.empty() && ShowsLeftover(item)) {
    hint =
        item.Leftover != loNone
            ? T("An earlier trim was interrupted and left files beside the image. Clean Up puts the disk in order.")
            : Fmt(T("An earlier trim to a copy was interrupted and left the unfinished copy %s. Clean Up removes it."),
                  item.CopyLeftover);
  }
  if (hint.empty()) hint = StrangerLeftoverText(item);
  if (!hint.empty()) return hint;
  hint = item.Path;
  if (ShowsFigures(item) && item.Analysis->SizeOnDisk() != item.Analysis->FileSize()) {
    hint = Fmt(T("%s (%s on disk, %s in length)"), item.Path, SizeText(item.Analysis->SizeOnDisk()),
               SizeText(item.Analysis->FileSize()));
  }
  return hint;
}

double SavingsFraction(int64_t value, int64_t max) {
  if (value < 1 || max < 1) return -1;
  if (value < max) return static_cast<double>(value) / static_cast<double>(max);
  return 1;
}

int32_t StatusIconIndex(const TImageItem& item, const TDiscardChoice& choice) {
  if (ShowsLeftover(item)) return 5;
  switch (item.AnalysisState) {
    case asQueued:
      return item.Busy ? 1 : 0;
    case asAnalysing:
      return 1;
    case asDeclined:
      return 6;
    case asFailed:
      return 7;
    case asReady:
      break;
  }
  switch (item.TrimState) {
    case tsTrimming:
    case tsVerifying:
    case tsFinishing:
      return 0;
    case tsWaiting:
      return 1;
    case tsSaved:
      // A trim that stands but whose text warns (a flush that failed, the trimmed disk not
      // analysed again) shows the warning sign, not a plain success.
      if (item.TrimReport && (!item.TrimReport->NotDurable.Empty() ||
                              (item.IsSavedInPlace() && !item.TrimReport->AnalysedAgainError.empty())))
        return 6;
      return 4;
    case tsStopped:
      return 5;
    case tsDeclined:
      return 6;
    case tsFailed:
      return 7;
    case tsNone:
      break;
  }
  return item.Savings(choice) >= 1 ? 2 : 3;
}

std::string VolumeNameText(const TVolumeReport& volume) {
  if (!volume.Label.empty()) return volume.Label;
  if (!volume.Partition.Name.empty()) return volume.Partition.Name;
  return PartitionTypeCaption(volume.Partition);
}

std::string FileSystemText(const TVolumeReport& volume) {
  if (VolumeHasFileSystem(volume)) {
    const int k = static_cast<int>(volume.FsKind);
    if (k >= 0 && k < kFsKindCount) return FsKindNames[k];
  }
  return PartitionTypeCaption(volume.Partition);
}

std::string VolumeSizeText(const TVolumeReport& volume) { return SizeText(volume.Partition.Length); }

std::string DiscardableText(const TDiscardable& file) {
  switch (file.Kind) {
    case dkPageFile:
      return Fmt(T("page file %s"), SizeText(file.Size));
    case dkHibernation:
      return file.Active ? T("active hibernation file kept") : Fmt(T("hibernation %s"), SizeText(file.Size));
    case dkSwap:
      return file.Active ? T("active suspend image kept") : Fmt(T("swap %s"), SizeText(file.Size));
  }
  return {};
}

std::string VolumeStatusText(const TVolumeReport& volume, bool detailed) {
  if (volume.Reason.empty()) {
    std::string s = Fmt(T("%s used"), PercentText(volume.UsedBytes, volume.TotalBytes));
    for (const TDiscardable& d : volume.Discardables) s += ", " + DiscardableText(d);
    if (detailed && !volume.Note.empty()) s += "\r\n" + volume.Note;
    return s;
  }
  if (volume.ReasonKind == rkKeptAsIs) return detailed ? CapitalizeText(volume.Reason, true) : T("Kept as it is");
  return Fmt(T("Left as it is: %s"), detailed ? volume.Reason : ReasonKindText(volume.ReasonKind));
}

int32_t VolumeIconIndex(const TVolumeReport& volume) { return volume.Reason.empty() ? 0 : 8; }

namespace {

// The need is what the copies take; the room kept free beyond them is said apart, so that the
// figure needed is the one the copies are sized at.
std::string ReserveText(const TVolumeNeed& v) {
  return v.Reserve > 0 ? " " + Fmt(T("Beyond that, %s is kept free as a reserve."), SizeText(v.Reserve)) : "";
}

}  // namespace

std::string SpaceShortText(const TSpaceReport& report) {
  const int32_t i = FindVolumeNeed(report, sgShort);
  if (i < 0) return {};
  const TVolumeNeed& v = report.Volumes[static_cast<size_t>(i)];
  return Fmt(T("Not enough space on %s: %s needed, %s free."), v.Space.VolumePath, SizeText(v.Needed - v.Reserve),
             SizeText(v.Space.FreeBytes)) +
         ReserveText(v);
}

std::string SpaceTightText(const TSpaceReport& report) {
  if (report.State == sgShort) return {};
  const int32_t i = FindVolumeNeed(report, sgTight);
  if (i < 0) return {};
  const TVolumeNeed& v = report.Volumes[static_cast<size_t>(i)];
  return Fmt(T("Space is tight on %s: %s needed, %s free. An image that does not fit is left as it is."),
             v.Space.VolumePath, SizeText(v.Needed - v.Reserve), SizeText(v.Space.FreeBytes)) +
         ReserveText(v);
}

std::string ClashNames(const TTrimTargetArray& targets, int32_t clash) {
  std::vector<std::string> names;
  for (const TTrimTarget& t : targets) {
    if (t.Clash != clash) continue;
    const std::string name = FileNameOfPath(TargetClashPath(t));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (names.size() == 4) return JoinNames(names) + ", ...";
    names.push_back(name);
  }
  return JoinNames(names);
}

namespace {

// The clashes a copy cannot be saved with, in the order their errors are told.
const struct {
  int32_t Clash;
  const char* Text;
} kClashTexts[] = {
    {tcIsImage, "A copy cannot be saved over an image in the list (%s). Choose another folder."},
    {tcOtherImage, "More than one image would be saved as %s. Trim them one at a time, into different folders."},
    {tcInTheWay, "A file in that folder is in the way of a copy (%s). Remove it or choose another folder."}};

}  // namespace

std::string ClashText(const TTrimTargetArray& targets) {
  for (const auto& t : kClashTexts) {
    if (CountTargetsWithClash(targets, t.Clash) > 0) return Fmt(T(t.Text), ClashNames(targets, t.Clash));
  }
  return {};
}

bool HasClashText(const TTrimTargetArray& targets) {
  return std::any_of(std::begin(kClashTexts), std::end(kClashTexts),
                     [&](const auto& t) { return CountTargetsWithClash(targets, t.Clash) > 0; });
}

std::string FolderInTheWay(const TTrimTargetArray& targets) {
  for (const TTrimTarget& t : targets) {
    if ((t.Clash == tcNone || t.Clash == tcExists) && TargetKind(t.OutputPath) == pkFolder) return t.OutputPath;
  }
  return {};
}

std::string FolderInTheWayText(const std::string& outputPath) {
  if (outputPath.empty()) return {};
  return Fmt(T("%s in that folder is a folder, which a copy cannot replace. Remove it or choose another folder."),
             FileNameOfPath(outputPath));
}

std::string ExistingQuestion(const TTrimTargetArray& targets, std::string& argument) {
  argument.clear();
  const int32_t n = CountTargetsWithClash(targets, tcExists);
  if (n == 0) return {};
  if (n == 1) {
    for (const TTrimTarget& t : targets) {
      if (t.Clash == tcExists) argument = FileNameOfPath(t.OutputPath);
    }
    return T("%s is already in that folder. Replace it?");
  }
  argument = std::to_string(n);
  return T("%s of the copies are already in that folder. Replace them?");
}

std::string NothingToTrimText(int64_t sizeOnDisk) {
  return Fmt(T("%s on disk, nothing to trim"), SizeText(sizeOnDisk));
}

std::string LeftOutText(const std::vector<TImageItem*>& items) {
  return Fmt(T("Left out, nothing to free: %s"), JoinNames(FileNamesOf(items)));
}

std::string LeftOutLeftoverText(const std::vector<TImageItem*>& items) {
  return Fmt(T("Left out, leftovers of an interrupted trim: %s; use Clean Up first"), JoinNames(FileNamesOf(items)));
}

std::string LeftOutGoneText(const std::vector<TImageItem*>& items) {
  return Fmt(T("Left out, no longer there: %s"), JoinNames(FileNamesOf(items)));
}

std::string LeftOutWaitingText(const std::vector<TImageItem*>& items) {
  return Fmt(T("Left out, waiting for the drive: %s"), JoinNames(FileNamesOf(items)));
}

namespace {

// Why the item is left out, naming the files given.
std::string LeftOutReasonText(const TImageItem& item, const std::string& names) {
  // Another program's trim holds files beside it: no fault of the image, told before its reason.
  if (item.TrimmedElsewhere) return Fmt(T("Left out, being trimmed by another program: %s"), names);
  // Analysed, but not free: a trim of it is queued or runs.
  if (item.AnalysisState == asReady) return Fmt(T("Left out, queued or being trimmed: %s"), names);
  // Queued or being analysed: for the first time, or again as the look found its file changed.
  if (item.AnalysisState != asDeclined && item.AnalysisState != asFailed)
    return Fmt(T(!item.Analysis && item.Busy ? "Left out, not analysed yet: %s"
                                             : "Left out, changed since analysed, analysed again: %s"),
               names);
  if (item.ReasonKind() == rkInUse) return Fmt(T("Left out, in use by another program: %s"), names);
  // Any other reason in the words of its row.
  return Fmt(T("Left out, cannot be trimmed (%s): %s"), ReasonStatusText(item), names);
}

}  // namespace

std::vector<std::string> LeftOutByReasonTexts(const std::vector<TImageItem*>& items) {
  // Images are grouped by their reason's words: told once, with the names of them all.
  std::vector<std::string> reasons;
  std::vector<std::vector<TImageItem*>> groups;
  for (TImageItem* item : items) {
    const std::string reason = LeftOutReasonText(*item, {});
    const auto at = std::find(reasons.begin(), reasons.end(), reason);
    if (at != reasons.end()) {
      groups[static_cast<size_t>(at - reasons.begin())].push_back(item);
      continue;
    }
    reasons.push_back(reason);
    groups.push_back({item});
  }
  std::vector<std::string> texts;
  for (const auto& group : groups) texts.push_back(LeftOutReasonText(*group[0], JoinNames(FileNamesOf(group))));
  return texts;
}

std::string UnwritableFolderText(const std::string& folder, TOsError error) {
  if (folder.empty() || error == 0) return {};
  if (OsErrorCause(error) == ocAccessDenied)
    return Fmt(T("The folder %s cannot be written: it is read-only, or you may not write to it."), folder);
  return Fmt(T("The folder %s cannot be written: %s"), folder, OsErrorText(error));
}

std::string InPlaceRefusalText(const TInPlaceRefusal& refusal) {
  const std::string name = FileNameOfPath(refusal.Subject);
  switch (refusal.Obstacle) {
    case obNone:
      return {};
    case obNameTooLong:
      return Fmt(T("The name of %s is too long to replace it in place"), name);
    case obHardLinks:
      return Fmt(T("%s has other names (hard links)"), name);
    case obOtherOwner:
      return Fmt(T("%s belongs to another user or group"), name);
    case obFolderLocked:
      return Fmt(T("The folder %s cannot be changed"), name);
    case obFileLocked:
      return Fmt(T("%s cannot be changed"), name);
    case obReadOnly:
      return Fmt(T("%s is read-only"), name);
    case obSymbolicLink:
      return Fmt(T("%s is a symbolic link"), name);
    case obPieceElsewhere:
      return Fmt(T("%s names a piece of the disk in another folder"), name);
    case obNotPlainFile:
      return Fmt(T("%s is not a plain file"), name);
    case obInUse:
      return Fmt(T("%s is in use by another program"), name);
    case obLeftover:
    case obOther:
      break;
  }
  return CapitalizeText(refusal.Message, true);
}

std::string InPlaceRefusalText(const TImageItem& item) {
  if (item.ReplaceRefusal.Obstacle == obLeftover && !item.StrangerLeftover.empty()) return StrangerLeftoverText(item);
  // The engine names the volume too, but finding it asks its drive, which may not answer.
  if (item.ReplaceRefusal.empty() && item.Analysis && !item.Analysis->FreesInPlace()) {
    return Fmt(T("%s frees nothing in place: its volume keeps no sparse files, so a raw image takes its whole length "
                 "there, trimmed or not (a trimmed copy on another volume, or as VHDX, is smaller)"),
               FileNameOfPath(item.Path));
  }
  return InPlaceRefusalText(item.ReplaceRefusal);
}

std::string LeftOutInPlaceText(const std::vector<std::string>& reasons) {
  std::string text =
      Fmt(T("Left out, cannot be replaced in place: %s"), ImageCountText(static_cast<int32_t>(reasons.size())));
  // Each reason is a sentence of its own, ended with the language's full stop: one that ends a
  // sentence already takes no second one.
  const std::string stop = Fmt(T("%s."), "");
  for (std::string reason : reasons) {
    for (const std::string& end : {stop, std::string(".")}) {
      if (end.empty() || !reason.ends_with(end)) continue;
      reason.resize(reason.size() - end.size());
      break;
    }
    text = Fmt(T("%s. %s"), text, reason);
  }
  return Fmt(T("%s."), text);
}

void UpdateRate(TRateState& state, const TActivity& activity, uint64_t now) {
  if (activity.Kind != jkTrim || activity.Total <= 0) {
    state.Item = nullptr;
    state.BytesPerSecond = 0;
    state.SecondsLeft = 0;
    return;
  }
  if (activity.Item == state.Item && activity.Phase == state.Phase && activity.Done >= state.Done) {
    const uint64_t elapsed = now - state.Tick;
    if (now >= state.Tick && elapsed >= 500) {
      const int64_t sample = (activity.Done - state.Done) * 1000 / static_cast<int64_t>(elapsed);
      state.BytesPerSecond = state.BytesPerSecond == 0 ? sample : (state.BytesPerSecond * 3 + sample) / 4;
      state.Done = activity.Done;
      state.Tick = now;
    }
    state.SecondsLeft = state.BytesPerSecond < 1 ? 0 : (activity.Total - activity.Done) / state.BytesPerSecond;
    return;
  }
  state.Item = activity.Item;
  state.Phase = activity.Phase;
  state.Done = activity.Done;
  state.Tick = now;
  state.BytesPerSecond = 0;
  state.SecondsLeft = 0;
}

std::string LookingInText(const TActivity& activity) {
  if (activity.LookingIn.empty()) return {};
  if (activity.LookingInUnanswered) return Fmt(T("The drive of %s does not answer."), activity.LookingIn);
  return Fmt(T("Looking in %s…"), activity.LookingIn);
}

namespace {

std::string RunningJobText(const TActivity& activity, int64_t bytesPerSecond, int64_t secondsLeft) {
  // A job that waits on its drive makes no progress worth a figure.
  if (activity.Item && activity.IsUnanswered(activity.Item))
    return Fmt(T("The drive of %s does not answer."), activity.Item->Path);
  switch (activity.Kind) {
    case jkScan:
      // A folder the search waits on is named by its drive, which does not answer.
      if (activity.LookingInUnanswered) return LookingInText(activity);
      return Fmt(T("Scanning %s: %d found"), activity.Folder, activity.Done);
    case jkAnalyse:
      return Fmt(T("Analysing %s"), activity.Item ? FileNameOfPath(activity.Item->Path) : std::string());
    case jkTrim:
      break;
    default:
      // A path handed over is looked at on its own (its drive may not answer): with no job
      // running, the line tells of it, whether the list is empty or not.
      return LookingInText(activity);
  }
  const std::string name = activity.Item ? FileNameOfPath(activity.Item->Path) : std::string();
  const TTrimState state = activity.Item ? activity.Item->TrimState : tsNone;
  if (state == tsFinishing) return Fmt(T("Finishing %s"), name);
  std::string s = Fmt(T(state == tsVerifying ? "Verifying %s" : "Trimming %s"), name);
  if (activity.Total > 0) s += ": " + PercentText(activity.Done, activity.Total);
  if (bytesPerSecond > 0) s += ", " + Fmt(T("%s/s"), SizeText(bytesPerSecond));
  if (secondsLeft > 0) s += ", " + Fmt(T("%s left"), DurationText(secondsLeft));
  return s;
}

}  // namespace

std::string ActivityText(const TActivity& activity, int64_t bytesPerSecond, int64_t secondsLeft) {
  std::string text = RunningJobText(activity, bytesPerSecond, secondsLeft);
  // A path being added whose drive does not answer is named whatever job runs beside it: the user
  // waits for it to be listed.
  const std::string looking = activity.LookingInUnanswered ? LookingInText(activity) : std::string();
  // With nothing else to tell, a search a Stop cut short is told: its folder may hold images the
  // list does not show.
  if (text.empty() && looking.empty() && !activity.StoppedSearches.empty())
    return Fmt(T("The search of %s was stopped: images in it may be missing from the list."),
               JoinNames(activity.StoppedSearches));
  if (looking.empty() || text == looking) return text;
  return text.empty() ? looking : Fmt(T("%s. %s"), text, looking);
}

uint64_t MillisecondTick() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
