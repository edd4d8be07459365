// The words the desktop program shows for the engine's states, sizes and reasons: byte sizes,
// percentages, durations, the rows of the image list and its volume rows, the trim dialog's
// short texts and the status line of the running job with its smoothed rate and time left.
// Every function is a plain function of its arguments and of the translation table; texts pass
// through Translate, a format string first and then filled. Items and reports are read under
// the job runner's lock by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/App.Jobs.h"
#include "platform/Platform.File.h"

// Sizes and numbers.
// Below 1 KB "%d B"; else one decimal (rounded to the nearest) with the locale's decimal
// separator and a translated unit: 1536 reads "1.5 KB", in a German locale "1,5 KB"; a byte
// short of 1 MB reads "1.0 MB".
std::string SizeText(int64_t bytes);
// The decimal separator SizeText uses; taken from the system locale (LC_NUMERIC...) at first
// use. Tests and the program may set it.
const std::string& DecimalSeparator();
void SetDecimalSeparator(const std::string& separator);
// "33%", or empty when whole is below 1.
std::string PercentText(int64_t part, int64_t whole);
// "0:59", "1:02:05".
std::string DurationText(int64_t seconds);
std::string ImageCountText(int32_t count);
// The file name of the only image, else ImageCountText.
std::string ImagesCaption(const std::vector<TImageItem*>& items);
// The first byte upper-cased (ASCII letters only) when capitalize is set.
std::string CapitalizeText(const std::string& text, bool capitalize);
std::string ReasonKindText(TReasonKind kind);
// The Status cell of a declined or failed image: the reason kind's text, or a more telling one
// where the reason's facts say more than its kind (a piece of a split disk names its descriptor,
// a FIFO is not a file, a QCOW2 is compressed, a btrfs pool is kept whole, a read or write failed
// on a full disk, a missing file or refused access), or where the item does (another program's
// trim is under way). The engine's sentence itself is never read: it shows in the hint.
std::string ReasonStatusText(const TImageItem& item);

// Image rows.
// The name each path's row shows: its file name, with as many of its folders before it as tell
// it apart from the other paths of the same file name ("a/disk.qcow2", "b/disk.qcow2").
std::vector<std::string> DistinctNames(const std::vector<std::string>& paths);
// Whether the row shows the figures of the item's analysis (format, size, volumes): only while it
// tells of the file as it is, not once the file failed, went away or is being analysed again.
bool ShowsFigures(const TImageItem& item);
std::string FormatNameText(const TImageItem& item);
std::string ImageSizeText(const TImageItem& item);
std::string SavingsText(const TImageItem& item, const TDiscardChoice& choice);
// Whether the row shows the leftover of an interrupted trim (the item idle, files beside it).
bool ShowsLeftover(const TImageItem& item);
// Why a file under a leftover's name beside the image stays, which Clean Up leaves alone, and
// what the user may do; empty when there is none.
std::string StrangerLeftoverText(const TImageItem& item);
std::string StatusText(const TImageItem& item, const TActivity& activity, const TDiscardChoice& choice);
std::string StatusHint(const TImageItem& item);
// done / total of the activity while this item is being trimmed or verified, else -1.
double TrimProgress(const TImageItem& item, const TActivity& activity);
// -1 when either is below 1; value / max capped at 1.
double SavingsFraction(int64_t value, int64_t max);
// 0 none, 1 busy, 2 ready to trim, 3 nothing to trim, 4 saved, 5 stopped (or an interrupted
// trim's leftover), 6 declined, 7 failed.
int32_t StatusIconIndex(const TImageItem& item, const TDiscardChoice& choice);

// Volume rows.
std::string VolumeNameText(const TVolumeReport& volume);
std::string FileSystemText(const TVolumeReport& volume);
std::string VolumeSizeText(const TVolumeReport& volume);
std::string DiscardableText(const TDiscardable& file);
std::string VolumeStatusText(const TVolumeReport& volume, bool detailed);
// 0 for a recognised volume, 8 for one left as it is.
int32_t VolumeIconIndex(const TVolumeReport& volume);

// Trim dialog.
std::string SpaceShortText(const TSpaceReport& report);
std::string SpaceTightText(const TSpaceReport& report);
// Up to four distinct file names of the targets with that clash, then ", ...".
std::string ClashNames(const TTrimTargetArray& targets, int32_t clash);
std::string ClashText(const TTrimTargetArray& targets);
// Whether ClashText has an error to tell (any thread: it reads only the targets).
bool HasClashText(const TTrimTargetArray& targets);
// A folder where a copy would go cannot be replaced by it: the first such output path, or empty.
// Looks at the file system (off the window's thread).
std::string FolderInTheWay(const TTrimTargetArray& targets);
// The error naming that folder; empty for an empty path.
std::string FolderInTheWayText(const std::string& outputPath);
// A translated question format about outputs that exist already, with its one argument; empty
// when there are none.
std::string ExistingQuestion(const TTrimTargetArray& targets, std::string& argument);
std::string NothingToTrimText(int64_t sizeOnDisk);
// The images a trim leaves out because it would free nothing in them, and because an interrupted
// trim's files lie beside them, by file name (read under the runner's lock).
std::string LeftOutText(const std::vector<TImageItem*>& items);
std::string LeftOutLeftoverText(const std::vector<TImageItem*>& items);
// Why copies cannot be written into a folder (UnwritableCopiesFolder found it, refused with
// error), naming the folder; empty when nothing refuses them.
std::string UnwritableFolderText(const std::string& folder, TOsError error);
// Why a trim in place would refuse an image, worded here by the engine's obstacle in the user's
// language, naming the file it names (not its path); an obstacle no finer kind tells is told in
// the engine's sentence.
std::string InPlaceRefusalText(const TInPlaceRefusal& refusal);
// Why only a copy of the item's image frees space: a file beside it that recovery leaves alone in
// the words its row gives, a raw image on a volume that keeps no holes (a trim in place frees
// nothing there), any other reason as above.
std::string InPlaceRefusalText(const TImageItem& item);
// The images a trim in place leaves out because it would refuse to replace them, each with its
// reason told in the user's language, as sentences of it.
std::string LeftOutInPlaceText(const std::vector<std::string>& reasons);
// The images left out because their file is no longer there, by file name.
std::string LeftOutGoneText(const std::vector<TImageItem*>& items);
// The images left out because their drive does not answer, by file name.
std::string LeftOutWaitingText(const std::vector<TImageItem*>& items);
// The images a trim leaves out as they cannot be trimmed as analysed, one text per reason (in
// the order of the first image of each) naming the files left out for it: not analysed yet,
// changed since their analysis (which runs again), queued or being trimmed already, in use by
// another program, being trimmed by another program, or declined or failed for any other reason,
// told in the words of its row (ReasonStatusText). Read under the runner's lock.
std::vector<std::string> LeftOutByReasonTexts(const std::vector<TImageItem*>& items);

// The running job. The main window owns one TRateState (all zero at first) and calls UpdateRate
// at every poll; the rate is sampled at most every 500 ms and smoothed (3 parts old, 1 new).
struct TRateState {
  const TImageItem* Item = nullptr;
  uint32_t Phase = 0;
  int64_t Done = 0;
  uint64_t Tick = 0;
  int64_t BytesPerSecond = 0;
  int64_t SecondsLeft = 0;
};
void UpdateRate(TRateState& state, const TActivity& activity, uint64_t now);
// The path being looked at as it is added ("Looking in FOLDER…"), or that its drive does not
// answer; empty when none is.
std::string LookingInText(const TActivity& activity);
// The status line's words: the running job, else the path being looked at.
std::string ActivityText(const TActivity& activity, int64_t bytesPerSecond, int64_t secondsLeft);
// A monotonic millisecond tick for UpdateRate.
uint64_t MillisecondTick();
