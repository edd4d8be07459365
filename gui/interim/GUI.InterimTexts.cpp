/*
 * Turns the state of images, volumes, targets and running jobs into the translated texts and icon
 * numbers that the windows show. The functions keep no state of their own; UpdateRate works on a
 * record that the caller holds between calls. Most sentences are built by translating a pattern
 * first and filling it afterwards through FormatText, with sizes, percentages and durations made
 * by the small formatters at the top. An empty string generally means that there is nothing to
 * show.
 */
#include "gui/interim/GUI.InterimTexts.h"

#include <QLocale>

#include "engine/app/App.Sizes.h"
#include "engine/disk/Disk.Partition.h"
#include "gui/interim/GUI.Interim.h"

namespace pnx_interim {

// Copies the pattern from left to right and appends each argument as it is, so a percent sign
// inside a file name is not read as a placeholder. "%s" and "%d" are treated alike. A placeholder
// without an argument yields nothing, and any other "%x" or a "%" at the end is copied unchanged.
// Example: "%s of 100%%" with {"3"} gives "3 of 100%".
std::string FormatText(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char c = format[i + 1];
      if (c == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (c == 's' || c == 'd') {
        if (next < args.size()) out += args[next++];
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::string SizeText(int64_t bytes) {
  int64_t value = 0;
  int32_t unit = 0;
  ScaleByteSize(bytes, value, unit);
  if (unit == 0) return std::to_string(value) + " " + Tr("B");
  static const char* const names[] = {"KB", "MB", "GB", "TB"};
  const std::string sep = QLocale().decimalPoint().toStdString();
  // From KB upwards the value counts tenths of the unit: 15 with unit 1 becomes 15 / 10, the
  // locale's decimal sign and 15 % 10, so "1.5 KB". Units above 4 are clamped to TB to stay inside
  // the table.
  return std::to_string(value / 10) + sep + std::to_string(value % 10) + " " + Tr(names[std::min(unit, 4) - 1]);
}

// A negative result from PercentOf means no percentage, and the text is then empty rather than
// "-1%".
std::string PercentText(int64_t part, int64_t whole) {
  const int32_t p = PercentOf(part, whole);
  return p < 0 ? std::string() : std::to_string(p) + "%";
}

// Minutes and seconds below an hour, with hours from 3600 on; the parts after the first are padded
// to two digits. 75 gives "1:15", 3599 gives "59:59" and 3600 gives "1:00:00".
std::string DurationText(int64_t seconds) {
  char buf[48];
  if (seconds < 3600)
    std::snprintf(buf, sizeof buf, "%lld:%.2lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

std::string ImageCountText(int32_t count) {
  return count == 1 ? Tr("1 image") : FormatText(Tr("%d images"), {std::to_string(count)});
}

// Both kinds of slash separate, whatever the platform. A path that ends in one gives an empty
// name.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The single item is dereferenced, so it must not be null. An empty list reads as "0 images".
std::string ImagesCaption(const std::vector<TImageItem*>& items) {
  if (items.size() == 1) return FileNameOf(items[0]->Path);
  return ImageCountText(static_cast<int32_t>(items.size()));
}

std::string ReasonKindText(TReasonKind kind) {
  switch (kind) {
    case rkInUse:
      return Tr("In use");
    case rkUnclean:
      return Tr("Not shut down cleanly");
    case rkBusy:
      return Tr("Busy in the guest");
    case rkSnapshot:
      return Tr("Snapshot or differencing disk");
    case rkEncrypted:
      return Tr("Encrypted");
    case rkUnsupported:
      return Tr("Format not supported");
    case rkIncomplete:
      return Tr("Part of the disk is missing");
    case rkNotImage:
      return Tr("Not a disk image");
    case rkDamaged:
      return Tr("Damaged or inconsistent");
    case rkNothingToFree:
      return Tr("Nothing to free");
    case rkNoSpace:
      return Tr("Not enough space");
    case rkCannotSave:
      return Tr("Cannot be saved this way");
    case rkInTheWay:
      return Tr("A file is in the way");
    case rkIo:
      return Tr("Cannot read or write");
    case rkVerifyFailed:
      return Tr("Verification failed");
    case rkUnrecognised:
      return Tr("File system not recognised");
    case rkKeptAsIs:
      return Tr("Kept as it is");
    default:
      return Tr("Cannot be trimmed");
  }
}

// The clamp keeps the table index within 0 to 6 whatever the format value is; an image without an
// analysis gives an empty text.
std::string FormatNameText(const TImageItem& item) {
  return item.Analysis ? ContainerFormatNames[std::clamp<int>(item.Analysis->Format(), 0, 6)] : "";
}

std::string ImageSizeText(const TImageItem& item) { return item.Analysis ? SizeText(item.Analysis->SizeOnDisk()) : ""; }

// Blank until the analysis is ready. A saving of zero is hidden for an image that has not been
// saved, but shown once it has been, since it is then a result and not an estimate. The percentage
// relates the report's saved bytes to the image's size on disk, and the size check keeps it from
// being worked out against zero.
std::string SavingsText(const TImageItem& item, const TDiscardChoice& choice) {
  if (item.AnalysisState != asReady) return "";
  const int64_t savings = item.Savings(choice);
  if (savings == 0 && !item.IsSaved()) return "";
  std::string text = SizeText(savings);
  if (item.IsSaved() && item.SizeOnDisk() > 0)
    text = text + " (" + PercentText(item.TrimReport->SavedBytes(), item.SizeOnDisk()) + ")";
  return text;
}

// The analysis state decides first: queued, running, declined and failed analyses return from the
// first switch, so the trim state counts only for the remaining case. StatusIconIndex follows the
// same order, and the two should be changed together so that icon and text agree.
std::string StatusText(const TImageItem& item, const TActivity& activity, const TDiscardChoice& choice) {
  switch (item.AnalysisState) {
    case asQueued:
      return item.Busy ? Tr("Waiting") : Tr("Not analysed");
    case asAnalysing:
      return Tr("Analysing");
    case asDeclined:
    case asFailed:
      return ReasonKindText(item.ReasonKind());
    default:
      break;
  }
  // Zero or more only if the activity belongs to this very item, so a row never shows the
  // percentage of another image.
  const bool progress = TrimProgress(item, activity) >= 0;
  switch (item.TrimState) {
    case tsWaiting:
      return Tr("Queued");
    case tsTrimming:
      return progress ? Tr("Trimming") + " " + PercentText(activity.Done, activity.Total) : Tr("Trimming");
    case tsVerifying:
      return progress ? Tr("Verifying") + " " + PercentText(activity.Done, activity.Total) : Tr("Verifying");
    case tsFinishing:
      return Tr("Finishing");
    case tsSaved:
      // An image trimmed in place is described by its earlier size, a written copy by the size of
      // the new file, which is known only if the report carries an analysis of it.
      if (item.IsSavedInPlace()) return FormatText(Tr("Trimmed, was %s"), {SizeText(item.SizeOnDisk())});
      if (item.IsSaved() && item.TrimReport->Analysis)
        return FormatText(Tr("Copy written, %s"), {SizeText(item.TrimReport->Analysis->SizeOnDisk())});
      return "";
    case tsStopped:
      return Tr("Stopped");
    case tsDeclined:
    case tsFailed:
      return ReasonKindText(item.ReasonKind());
    default:
      // The estimate depends on the discard choice, so changing that choice can move a row between
      // these two texts.
      return item.Savings(choice) < 1 ? Tr("Nothing to trim") : Tr("Ready to trim");
  }
}

// Picks the most useful detail: the output path of a written copy, then the note for a stopped
// trim, then the reason. If that leaves nothing, it falls back to the path, with both sizes added
// where they differ.
std::string StatusHint(const TImageItem& item) {
  std::string hint;
  if (item.AnalysisState == asReady && item.IsSaved() && !item.IsSavedInPlace()) {
    hint = item.TrimReport->Output;
  } else if (item.AnalysisState == asReady && item.TrimState == tsStopped) {
    hint = Tr("Stopped, original unchanged");
  } else {
    hint = item.ReasonText();
    // Only an ASCII small letter is changed, by subtracting 32 ('a' 97 becomes 'A' 65). The first
    // byte of a multi-byte UTF-8 character lies outside the range and stays intact.
    if (!hint.empty() && hint[0] >= 'a' && hint[0] <= 'z') hint[0] = static_cast<char>(hint[0] - 32);
  }
  if (!hint.empty()) return hint;
  // Size on disk and length differ for sparse files, for example; when they are equal, the path
  // alone is enough.
  if (item.Analysis && item.Analysis->SizeOnDisk() != item.Analysis->FileSize())
    return FormatText(Tr("%s (%s on disk, %s in length)"),
                      {item.Path, SizeText(item.Analysis->SizeOnDisk()), SizeText(item.Analysis->FileSize())});
  return item.Path;
}

// A fraction of the total, or -1 for no progress to show. The item is matched by address, so the
// activity must point at the same object as the row, not at a copy. Finishing has no percentage,
// although it is part of a trim.
double TrimProgress(const TImageItem& item, const TActivity& activity) {
  if (activity.Item != &item || activity.Total <= 0) return -1;
  if (item.TrimState != tsTrimming && item.TrimState != tsVerifying) return -1;
  return static_cast<double>(activity.Done) / static_cast<double>(activity.Total);
}

// Scales a saving against the largest one: 30 of 120 gives 0.25, and 150 of 120 is capped at 1.
// Values below 1 on either side give -1, which also rules out a division by zero.
double SavingsFraction(int64_t value, int64_t max) {
  if (value < 1 || max < 1) return -1;
  return value < max ? static_cast<double>(value) / static_cast<double>(max) : 1;
}

// A declined or failed image gets the same number, 6 or 7, whether the analysis or the trim ended
// that way. Trimming, verifying and finishing share 0 with a queued image that is not busy.
int32_t StatusIconIndex(const TImageItem& item, const TDiscardChoice& choice) {
  switch (item.AnalysisState) {
    case asQueued:
      return item.Busy ? 1 : 0;
    case asAnalysing:
      return 1;
    case asDeclined:
      return 6;
    case asFailed:
      return 7;
    default:
      break;
  }
  switch (item.TrimState) {
    case tsWaiting:
      return 1;
    case tsTrimming:
    case tsVerifying:
    case tsFinishing:
      return 0;
    case tsSaved:
      return 4;
    case tsStopped:
      return 5;
    case tsDeclined:
      return 6;
    case tsFailed:
      return 7;
    default:
      return item.Savings(choice) >= 1 ? 2 : 3;
  }
}

// The first name that is not empty wins: volume label, partition name, then the partition type.
std::string VolumeNameText(const TVolumeReport& volume) {
  if (!volume.Label.empty()) return volume.Label;
  if (!volume.Partition.Name.empty()) return volume.Partition.Name;
  return PartitionTypeText(volume.Partition);
}

std::string FileSystemText(const TVolumeReport& volume) {
  if (VolumeHasFileSystem(volume)) return FsKindNames[std::clamp<int>(volume.FsKind, 0, kFsKindCount - 1)];
  return PartitionTypeText(volume.Partition);
}

std::string VolumeSizeText(const TVolumeReport& volume) { return SizeText(volume.Partition.Length); }

namespace {

// An active hibernation file or suspend image is reported as kept, without a size. Any kind other
// than page file and hibernation is worded as swap.
std::string DiscardableText(const TDiscardable& d) {
  switch (d.Kind) {
    case dkPageFile:
      return FormatText(Tr("page file %s"), {SizeText(d.Size)});
    case dkHibernation:
      return d.Active ? Tr("active hibernation file kept") : FormatText(Tr("hibernation %s"), {SizeText(d.Size)});
    default:
      return d.Active ? Tr("active suspend image kept") : FormatText(Tr("swap %s"), {SizeText(d.Size)});
  }
}

std::string Capitalized(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
  return s;
}

}  // namespace

// An empty Reason marks a volume that was not left alone, and its use and discardable files are
// listed. Otherwise the detailed form gives the full reason and the short form only its kind.
// rkKeptAsIs has its own branch, because "Left as it is: Kept as it is" would say the same thing
// twice.
std::string VolumeStatusText(const TVolumeReport& volume, bool detailed) {
  if (volume.Reason.empty()) {
    std::string text = FormatText(Tr("%s used"), {PercentText(volume.UsedBytes, volume.TotalBytes)});
    for (const TDiscardable& d : volume.Discardables) text += ", " + DiscardableText(d);
    if (detailed && !volume.Note.empty()) text += "\r\n" + volume.Note;
    return text;
  }
  if (volume.ReasonKind == rkKeptAsIs) return detailed ? Capitalized(volume.Reason) : Tr("Kept as it is");
  return FormatText(Tr("Left as it is: %s"), {detailed ? volume.Reason : ReasonKindText(volume.ReasonKind)});
}

int32_t VolumeIconIndex(const TVolumeReport& volume) { return volume.Reason.empty() ? 0 : 8; }

// Empty when no volume is short, so the result also tells the caller whether there is a shortage.
std::string SpaceShortText(const TSpaceReport& report) {
  const int32_t i = FindVolumeNeed(report, sgShort);
  if (i < 0) return "";
  const TVolumeNeed& v = report.Volumes[static_cast<size_t>(i)];
  return FormatText(Tr("Not enough space on %s: %s needed, %s free."),
                    {v.Space.VolumePath, SizeText(v.Needed), SizeText(v.Space.FreeBytes)});
}

std::string SpaceTightText(const TSpaceReport& report) {
  // A shortage outranks a tight volume: when the report as a whole is short, this warning is left
  // out, so the two space texts never appear for the same report.
  if (report.State == sgShort) return "";
  const int32_t i = FindVolumeNeed(report, sgTight);
  if (i < 0) return "";
  const TVolumeNeed& v = report.Volumes[static_cast<size_t>(i)];
  return FormatText(Tr("Space is tight on %s: %s needed, %s free. An image that does not fit is left as it is."),
                    {v.Space.VolumePath, SizeText(v.Needed), SizeText(v.Space.FreeBytes)});
}

namespace {

// Lists up to four different names for one kind of clash. Repeats are skipped before the limit is
// tested, so a, b, c, d, a gives "a, b, c, d", and only a fifth different name adds ", ...".
std::string ClashNames(const TTrimTargetArray& targets, int32_t clash) {
  std::vector<std::string> names;
  bool more = false;
  for (const TTrimTarget& t : targets) {
    if (t.Clash != clash) continue;
    const std::string name = FileNameOf(TargetClashPath(t));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (names.size() == 4) {
      more = true;
      break;
    }
    names.push_back(name);
  }
  std::string text;
  for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
  return more ? text + ", ..." : text;
}

}  // namespace

// Reports one kind of clash at a time, in this order; a later kind shows up only after the earlier
// ones are resolved. Targets that merely exist already are left to ExistingQuestion.
std::string ClashText(const TTrimTargetArray& targets) {
  if (CountTargetsWithClash(targets, tcIsImage) > 0)
    return FormatText(Tr("A copy cannot be saved over an image in the list (%s). Choose another folder."),
                      {ClashNames(targets, tcIsImage)});
  if (CountTargetsWithClash(targets, tcOtherImage) > 0)
    return FormatText(Tr("More than one image would be saved as %s. Trim them one at a time, into different folders."),
                      {ClashNames(targets, tcOtherImage)});
  if (CountTargetsWithClash(targets, tcInTheWay) > 0)
    return FormatText(Tr("A file in that folder is in the way of a copy (%s). Remove it or choose another folder."),
                      {ClashNames(targets, tcInTheWay)});
  return "";
}

// Returns the translated pattern with its "%s" still open and puts the matching text in argument:
// the file name for one existing copy, the count (such as "3") for several. With none, both are
// empty and there is nothing to ask.
std::string ExistingQuestion(const TTrimTargetArray& targets, std::string& argument) {
  const int32_t n = CountTargetsWithClash(targets, tcExists);
  argument.clear();
  if (n == 0) return "";
  if (n == 1) {
    for (const TTrimTarget& t : targets)
      if (t.Clash == tcExists) argument = FileNameOf(t.OutputPath);
    return Tr("%s is already in that folder. Replace it?");
  }
  argument = std::to_string(n);
  return Tr("%s of the copies are already in that folder. Replace them?");
}

std::string NothingToTrimText(int64_t sizeOnDisk) {
  return FormatText(Tr("%s on disk, nothing to trim"), {SizeText(sizeOnDisk)});
}

// Keeps a smoothed rate across calls; now is in milliseconds. Anything but a trim with a known
// total clears the rate. A new item, a new phase or a Done that went backwards starts the
// measurement again, since the old rate says nothing about the new work.
void UpdateRate(TRateState& state, const TActivity& activity, uint64_t now) {
  if (activity.Kind != jkTrim || activity.Total <= 0) {
    state.Item = nullptr;
    state.BytesPerSecond = state.SecondsLeft = 0;
    return;
  }
  if (activity.Item == state.Item && activity.Phase == state.Phase && activity.Done >= state.Done) {
    // Samples span at least 500 ms, which evens out short bursts and keeps the divisor above zero.
    // Done and Tick move only when a sample is taken, so calls in between add to the next one.
    if (now - state.Tick >= 500) {
      const int64_t sample = (activity.Done - state.Done) * 1000 / static_cast<int64_t>(now - state.Tick);
      // The first sample is taken whole, later ones count for a quarter. 6,000,000 bytes in 500 ms
      // are a sample of 12,000,000; after a rate of 8,000,000 the new rate is (24,000,000 +
      // 12,000,000) / 4 = 9,000,000.
      state.BytesPerSecond = state.BytesPerSecond == 0 ? sample : (state.BytesPerSecond * 3 + sample) / 4;
      state.Done = activity.Done;
      state.Tick = now;
    }
    // Worked out on each call, even without a new sample. 90,000,000 bytes left at 9,000,000 a
    // second give 10; zero stands for unknown, and ActivityText then leaves the time out.
    state.SecondsLeft = state.BytesPerSecond < 1 ? 0 : (activity.Total - activity.Done) / state.BytesPerSecond;
    return;
  }
  state.Item = activity.Item;
  state.Phase = activity.Phase;
  state.Done = activity.Done;
  state.Tick = now;
  state.BytesPerSecond = state.SecondsLeft = 0;
}

std::string ActivityText(const TActivity& activity, int64_t bytesPerSecond, int64_t secondsLeft) {
  switch (activity.Kind) {
    case jkScan:
      return FormatText(Tr("Scanning %s: %d found"), {activity.Folder, std::to_string(activity.Done)});
    case jkAnalyse:
      return FormatText(Tr("Analysing %s"), {activity.Item ? FileNameOf(activity.Item->Path) : ""});
    case jkTrim:
      break;
    default:
      return "";
  }
  const std::string name = activity.Item ? FileNameOf(activity.Item->Path) : "";
  // Without an item the state falls back to tsNone, which reads as "Trimming" with an empty name.
  const TTrimState state = activity.Item ? activity.Item->TrimState : tsNone;
  if (state == tsFinishing) return FormatText(Tr("Finishing %s"), {name});
  std::string text = FormatText(Tr(state == tsVerifying ? "Verifying %s" : "Trimming %s"), {name});
  // Percentage, rate and time left are added independently, so just after a restart by UpdateRate
  // only the percentage appears.
  if (activity.Total > 0) text += ": " + PercentText(activity.Done, activity.Total);
  if (bytesPerSecond > 0) text += ", " + FormatText(Tr("%s/s"), {SizeText(bytesPerSecond)});
  if (secondsLeft > 0) text += ", " + FormatText(Tr("%s left"), {DurationText(secondsLeft)});
  return text;
}

}  // namespace pnx_interim
