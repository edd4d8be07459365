// The words of the image list, the trim dialog and the status line, in English and in German
// with a decimal comma.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Report.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

namespace {

// Runs a block with a language and a decimal separator, then puts English back.
class TextsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  void TearDown() override { Use("English", "."); }
  static void Use(const char* language, const char* separator) {
    Language().Select(language);
    SetDecimalSeparator(separator);
  }
  static std::string De(const char* english) { return *Language().ValueOf("German", english); }

  // An 8 MiB raw disk whose one partition (1 MiB to 5 MiB) is a Linux swap area full of stale
  // pages: with swap discarded they can be left out.
  std::string MakeDisk(const char* name) {
    const std::string path = dir_.path().toStdString() + "/" + name;
    std::vector<char> bytes(8 << 20, 0);
    std::fill(bytes.begin() + (1 << 20) + 4096, bytes.begin() + (5 << 20), 0x5A);
    const uint8_t entry[16] = {0, 0, 0, 0, 0x82, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x20, 0, 0};
    std::copy(entry, entry + 16, bytes.begin() + 446);
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    char* swap = bytes.data() + (1 << 20);
    const uint32_t version = 1, lastPage = 1023;
    std::memcpy(swap + 1024, &version, 4);
    std::memcpy(swap + 1028, &lastPage, 4);
    std::memcpy(swap + 4086, "SWAPSPACE2", 10);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  QTemporaryDir dir_;
};

TEST_F(TextsTest, SizesPercentagesAndDurations) {
  struct Case {
    int64_t Bytes;
    const char *English, *German;
  } sizes[] = {{0, "0 B", "0 B"},
               {1023, "1023 B", "1023 B"},
               {1024, "1.0 KB", "1,0 KB"},
               {1536, "1.5 KB", "1,5 KB"},
               {1048575, "1.0 MB", "1,0 MB"},  // rounded up into the next unit
               {1048576, "1.0 MB", "1,0 MB"},
               {1023 * 1024 + 972, "1023.9 KB", "1023,9 KB"},
               // Rounded, not cut: what a trim saves reads as the difference of the sizes told.
               {47133492, "45.0 MB", "45,0 MB"},
               {47133491, "44.9 MB", "44,9 MB"},
               {1024 + 51, "1.0 KB", "1,0 KB"},
               {1024 + 52, "1.1 KB", "1,1 KB"},
               {5LL << 40, "5.0 TB", "5,0 TB"},
               {-1536, "-1.5 KB", "-1,5 KB"},
               {-3LL << 30, "-3.0 GB", "-3,0 GB"}};
  for (const Case& c : sizes) {
    Use("English", ".");
    EXPECT_EQ(SizeText(c.Bytes), c.English);
    Use("German", ",");
    // The unit names are translated too (German keeps KB, MB, ...).
    std::string german = c.German;
    EXPECT_EQ(SizeText(c.Bytes), german);
  }
  Use("English", ".");
  EXPECT_EQ(PercentText(5, 0), "");
  EXPECT_EQ(PercentText(1, 3), "33%");
  EXPECT_EQ(PercentText(-1, 3), "");
  EXPECT_EQ(PercentText(INT64_MAX / 10, 1), "");
  EXPECT_EQ(SizeText(INT64_MAX), "8388608.0 TB");
  EXPECT_EQ(SizeText(INT64_MIN), "-8388608.0 TB");
  EXPECT_EQ(DurationText(59), "0:59");
  EXPECT_EQ(DurationText(61), "1:01");
  EXPECT_EQ(DurationText(3600), "1:00:00");
  EXPECT_EQ(DurationText(3725), "1:02:05");
  EXPECT_EQ(ImageCountText(1), "1 image");
  EXPECT_EQ(ImageCountText(3), "3 images");
  EXPECT_EQ(CapitalizeText("élan", true), "élan");
  EXPECT_EQ(CapitalizeText("abc", true), "Abc");
  EXPECT_EQ(CapitalizeText("abc", false), "abc");
  Use("German", ",");
  EXPECT_EQ(ImageCountText(1), De("1 image"));
  EXPECT_EQ(ImageCountText(3), Fmt(De("%d images"), 3));
  EXPECT_EQ(ReasonKindText(rkIo), De("Cannot read or write"));
  EXPECT_EQ(ReasonKindText(static_cast<TReasonKind>(999)), De("Cannot be trimmed"));
  EXPECT_EQ(DurationText(3725), "1:02:05");
}

// Pins whether the test's volume keeps holes (2 no, 1 yes): a row's words follow that answer,
// and the test's own volume may give either (Wine's says it keeps none).
void AnswerSparse(int sparse) {
  SetVolumeSpaceQuery([sparse](const std::string& p, TVolumeSpace& space) {
    if (!QueryVolumeSpace(p, space)) return false;
    space.Sparse = sparse;
    return true;
  });
}

TEST_F(TextsTest, ImageRowsFollowTheStates) {
  const std::string path = MakeDisk("vm disk.img");
  AnswerSparse(1);
  struct TReset {
    ~TReset() { SetVolumeSpaceQuery(nullptr); }
  } reset;
  const TDiscardChoice none{};
  const TDiscardChoice swapOut = PackDiscardChoice(true, false);
  TImageItem item(path, cfAuto);
  TActivity idle;
  EXPECT_EQ(StatusText(item, idle, none), "Not analysed");
  EXPECT_EQ(StatusIconIndex(item, none), 0);
  item.Busy = true;
  EXPECT_EQ(StatusText(item, idle, none), "Waiting");
  EXPECT_EQ(StatusIconIndex(item, none), 1);
  EXPECT_EQ(FormatNameText(item), "");
  EXPECT_EQ(ImageSizeText(item), "");
  EXPECT_EQ(StatusHint(item), path);

  item.SetAnalysis(AnalyseFile(path, cfAuto));
  item.AnalysisState = asReady;
  item.Busy = false;
  EXPECT_EQ(item.Savings(none), 0);
  EXPECT_EQ(SavingsText(item, none), "");
  EXPECT_EQ(StatusText(item, idle, none), "Nothing to trim");
  EXPECT_EQ(StatusIconIndex(item, none), 3);
  const int64_t savings = item.Savings(swapOut);
  ASSERT_GT(savings, 0);
  EXPECT_EQ(FormatNameText(item), "Raw");
  EXPECT_EQ(ImageSizeText(item), SizeText(item.Analysis->SizeOnDisk()));
  EXPECT_EQ(SavingsText(item, swapOut), SizeText(savings));
  EXPECT_EQ(StatusText(item, idle, swapOut), "Ready to trim");
  EXPECT_EQ(StatusIconIndex(item, swapOut), 2);
  // A trim in place would refuse it: only a copy is offered, and the hint says why.
  item.ReplaceRefusal = {rkCannotSave, obReadOnly, path,
                         path + " is read-only; clear that to trim the image in place, or save a trimmed copy"};
  EXPECT_EQ(StatusText(item, idle, swapOut), "Ready for a copy");
  EXPECT_EQ(StatusHint(item), "vm disk.img is read-only");
  item.ReplaceRefusal = {};
  // On a volume that keeps no holes a trim in place of a raw image frees nothing: only a copy
  // does, and it still saves what the analysis found.
  AnswerSparse(2);
  item.SetAnalysis(AnalyseFile(path, cfAuto));
  AnswerSparse(1);
  ASSERT_FALSE(item.Analysis->FreesInPlace());
  EXPECT_EQ(StatusText(item, idle, swapOut), "Ready for a copy");
  EXPECT_EQ(StatusHint(item),
            "vm disk.img frees nothing in place: its volume keeps no sparse files, so a raw image takes its whole "
            "length there, trimmed or not (a trimmed copy on another volume, or as VHDX, is smaller)");
  EXPECT_EQ(SavingsText(item, swapOut), SizeText(savings));
  item.SetAnalysis(AnalyseFile(path, cfAuto));
  // A trim that found nothing to free shows no savings beside its reason.
  item.TrimState = tsDeclined;
  item.TrimReasonKind = rkNothingToFree;
  item.TrimReason = "Nothing to free: the trimmed image would be no smaller; left as it is";
  EXPECT_EQ(StatusText(item, idle, swapOut), "Trim declined: Nothing to free");
  EXPECT_EQ(SavingsText(item, swapOut), "");
  item.TrimState = tsNone;
  item.TrimReason.clear();
  item.TrimReasonKind = rkOther;

  // Trimming with the activity on this item shows the percentage; on another item it does not.
  item.TrimState = tsTrimming;
  TActivity trim;
  trim.Kind = jkTrim;
  trim.Item = &item;
  trim.Done = 1;
  trim.Total = 3;
  EXPECT_EQ(StatusText(item, trim, none), "Trimming 33%");
  EXPECT_DOUBLE_EQ(TrimProgress(item, trim), 1.0 / 3);
  EXPECT_EQ(StatusIconIndex(item, none), 0);
  item.TrimState = tsVerifying;
  EXPECT_EQ(StatusText(item, trim, none), "Verifying 33%");
  EXPECT_EQ(StatusText(item, idle, none), "Verifying");
  EXPECT_EQ(TrimProgress(item, idle), -1);
  item.TrimState = tsStopped;
  EXPECT_EQ(StatusText(item, idle, none), "Stopped");
  EXPECT_EQ(StatusHint(item), "Stopped, original unchanged");
  EXPECT_EQ(StatusIconIndex(item, none), 5);
  item.TrimState = tsFailed;
  item.TrimReason = "block 3 differs";
  item.TrimReasonKind = rkVerifyFailed;
  EXPECT_EQ(StatusText(item, idle, none), "Verification failed");
  EXPECT_EQ(StatusHint(item), "Block 3 differs");
  EXPECT_EQ(StatusIconIndex(item, none), 7);

  // Saved in place, grown instead of shrunk: negative savings, no empty percentage.
  auto report = std::make_unique<TTrimReport>();
  report->Analysis = AnalyseFile(path, cfAuto);
  report->Output = path;
  report->InPlace = true;
  const int64_t before = report->Analysis->SizeOnDisk();
  report->Rebuild.OutputSizeOnDisk = before + (3 << 20);
  item.SetTrimReport(std::move(report));
  item.TrimState = tsSaved;
  EXPECT_EQ(SavingsText(item, none), "-3.0 MB");
  EXPECT_EQ(StatusText(item, idle, none), "Trimmed, was " + SizeText(before));
  EXPECT_EQ(StatusIconIndex(item, none), 4);
  // A copy that saved a quarter.
  auto copy = std::make_unique<TTrimReport>();
  copy->Analysis = AnalyseFile(path, cfAuto);
  copy->Output = path + ".trimmed.img";
  copy->Rebuild.OutputSizeOnDisk = before * 3 / 4;
  item.SetTrimReport(std::move(copy));
  EXPECT_EQ(SavingsText(item, none), SizeText(before / 4) + " (25%)");
  EXPECT_EQ(StatusText(item, idle, none), "Copy written, " + SizeText(before * 3 / 4));
  EXPECT_EQ(StatusHint(item), path + ".trimmed.img");

  Use("German", ",");
  EXPECT_EQ(StatusText(item, idle, none), Fmt(De("Copy written, %s"), SizeText(before * 3 / 4)));
  EXPECT_NE(SizeText(before * 3 / 4).find(','), std::string::npos);
  std::vector<TImageItem*> one{&item};
  EXPECT_EQ(ImagesCaption(one), "vm disk.img");
  TImageItem other("/x", cfAuto);
  std::vector<TImageItem*> two{&item, &other};
  EXPECT_EQ(ImagesCaption(two), Fmt(De("%d images"), 2));
  EXPECT_DOUBLE_EQ(SavingsFraction(1, 4), 0.25);
  EXPECT_EQ(SavingsFraction(5, 4), 1);
  EXPECT_EQ(SavingsFraction(0, 4), -1);
  EXPECT_EQ(SavingsFraction(4, 0), -1);
}

// A row says what the console says of the same state: a copy cut while its files were put in
// place is an unfinished trimmed copy (not a disk with a part missing), and a replace whose
// analysis afterwards failed carries the console's warning, in the row and in the report.
TEST_F(TextsTest, RowsSayWhatTheConsoleSays) {
  const std::string path = MakeDisk("vm disk.img");
  const TDiscardChoice none{};
  TActivity idle;
  TImageItem cut("/vm/o.vmdk", cfAuto);
  cut.AnalysisState = asDeclined;
  cut.AnalysisReason = HalfPlacedCopyText(cut.Path);
  cut.AnalysisReasonKind = rkIncomplete;
  cut.Leftover = loTemp;
  cut.UnfinishedCopy = true;
  EXPECT_EQ(StatusText(cut, idle, none), "Unfinished trimmed copy");
  EXPECT_EQ(StatusHint(cut), HalfPlacedCopyText(cut.Path));

  TImageItem item(path, cfAuto);
  item.SetAnalysis(AnalyseFile(path, cfAuto));
  item.AnalysisState = asReady;
  auto report = std::make_unique<TTrimReport>();
  report->Analysis = AnalyseFile(path, cfAuto);
  report->Output = path;
  report->InPlace = true;
  report->AnalysedAgainError = "Cannot open " + path + ": No space left on device";
  item.SetTrimReport(std::move(report));
  item.TrimState = tsSaved;
  EXPECT_EQ(StatusText(item, idle, none), "Trimmed; analysing it again failed");
  const std::string warning = "The trimmed disk is in place and verified, but analysing it again failed: Cannot open " +
                              path + ": No space left on device";
  EXPECT_EQ(StatusHint(item), warning);
  const TJsonObject json = BuildReport({&item});
  EXPECT_EQ(json["images"][0]["trim"]["warnings"], TJsonObject::array({"Warning: t" + warning.substr(1)}));
}

// A trim whose last step took effect but whose folder could not be flushed stands, and its row
// says so in the console's words (in English) or its language's: never a plain "Trimmed, was".
TEST_F(TextsTest, ARowWarnsOfAFlushThatFailedAfterItsTrim) {
  const std::string path = MakeDisk("vm disk.img");
  const std::string copy = path + ".trimmed.img";
  const TDiscardChoice none{};
  TActivity idle;
  struct TCase {
    TNotDurableKind Kind;
    std::string Output, Other;
    const char* Status;
  } cases[] = {
      {ndCopyPlaced, copy, copy + ".palinx-tmp", "Copy written; flushing to the disk failed"},
      {ndCopyOverFile, copy, "", "Copy written; flushing to the disk failed"},
      {ndCopyOldDeleted, copy, copy + ".palinx-old", "Copy written; flushing to the disk failed"},
      {ndDiskOldDeleted, path, path + ".palinx-old", "Trimmed; flushing to the disk failed"},
  };
  const std::vector<std::string>& sections = Language().Sections();
  ASSERT_GT(sections.size(), 1u);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output + " " + c.Other);
    TImageItem item(path, cfAuto);
    item.SetAnalysis(AnalyseFile(path, cfAuto));
    item.AnalysisState = asReady;
    auto report = std::make_unique<TTrimReport>();
    report->Analysis = AnalyseFile(path, cfAuto);
    report->Output = c.Output;
    report->InPlace = c.Output == path;
    report->NotDurable = {c.Kind, c.Output, c.Other, "Input/output error"};
    const std::string warning = NotDurableText(report->NotDurable);
    item.SetTrimReport(std::move(report));
    item.TrimState = tsSaved;
    EXPECT_EQ(StatusText(item, idle, none), c.Status);
    // The warning sign, as for a trim declined, not the plain success of a trim that stands.
    EXPECT_EQ(StatusIconIndex(item, none), 6);
    EXPECT_EQ(StatusHint(item), CapitalizeText(warning, true));
    const TJsonObject json = BuildReport({&item});
    EXPECT_EQ(json["images"][0]["trim"]["warnings"], TJsonObject::array({"Warning: " + warning}));
    // Every language says it in its own words, with the names and the error as they are.
    for (const std::string& section : sections) {
      if (section == "English") continue;
      Use(section.c_str(), ",");
      const std::string hint = StatusHint(item);
      EXPECT_NE(hint, CapitalizeText(warning, true)) << section;
      EXPECT_NE(StatusText(item, idle, none), c.Status) << section;
      for (const std::string& part : {c.Output, c.Other, std::string("Input/output error")})
        EXPECT_NE(hint.find(part), std::string::npos) << section << ": " << hint;
    }
    Use("English", ".");
    // Analysing the disk trimmed in place again failed too: both are told, one a line.
    if (c.Kind == ndDiskOldDeleted) {
      item.TrimReport->AnalysedAgainError = "Cannot open " + path + ": Input/output error";
      EXPECT_EQ(StatusText(item, idle, none), c.Status);
      EXPECT_EQ(StatusHint(item), CapitalizeText(warning, true) +
                                      "\nThe trimmed disk is in place and verified, but analysing it again failed: "
                                      "Cannot open " +
                                      path + ": Input/output error");
    }
  }
}

TEST_F(TextsTest, VolumeRows) {
  TVolumeReport v;
  v.Partition.TypeName = "Linux";
  v.Partition.TypeScheme = psMbr;
  v.Partition.Length = 1 << 30;
  v.FsKind = fkExt4;
  v.TotalBytes = 1000;
  v.UsedBytes = 250;
  TDiscardable page{dkPageFile, "pagefile.sys", 2048, {}, false};
  TDiscardable hiber{dkHibernation, "hiberfil.sys", 4096, {}, true};
  TDiscardable swap{dkSwap, "swap", 1024, {}, false};
  v.Discardables = {page, hiber, swap};
  v.Note = "journal replayed";
  EXPECT_EQ(VolumeNameText(v), PartitionTypeText(v.Partition));
  v.Partition.Name = "root";
  EXPECT_EQ(VolumeNameText(v), "root");
  v.Label = "System";
  EXPECT_EQ(VolumeNameText(v), "System");
  EXPECT_EQ(FileSystemText(v), FsKindNames[fkExt4]);
  EXPECT_EQ(VolumeSizeText(v), "1.0 GB");
  EXPECT_EQ(VolumeStatusText(v, false), "25% used, page file 2.0 KB, active hibernation file kept, swap 1.0 KB");
  EXPECT_EQ(VolumeStatusText(v, true),
            "25% used, page file 2.0 KB, active hibernation file kept, swap 1.0 KB\r\njournal replayed");
  EXPECT_EQ(VolumeIconIndex(v), 0);
  v.Reason = "encrypted with LUKS";
  v.ReasonKind = rkEncrypted;
  EXPECT_EQ(VolumeStatusText(v, false), "Left as it is: Encrypted");
  EXPECT_EQ(VolumeStatusText(v, true), "Left as it is: encrypted with LUKS");
  EXPECT_EQ(VolumeIconIndex(v), 8);
  v.ReasonKind = rkKeptAsIs;
  EXPECT_EQ(VolumeStatusText(v, false), "Kept as it is");
  EXPECT_EQ(VolumeStatusText(v, true), "Encrypted with LUKS");
  TVolumeReport whole;  // a volume that fills the disk, of a file system not recognised
  whole.Partition.TypeName = "Volume without partition table";
  whole.Partition.TypeScheme = psNone;
  whole.Reason = "boot sector of no known file system";
  Use("German", ",");
  EXPECT_EQ(VolumeNameText(whole), "Volume ohne Partitionstabelle");
  EXPECT_EQ(FileSystemText(whole), "Volume ohne Partitionstabelle");
  EXPECT_EQ(VolumeStatusText(v, false), De("Kept as it is"));
  EXPECT_EQ(DiscardableText(page), Fmt(De("page file %s"), "2,0 KB"));
  EXPECT_EQ(DiscardableText(hiber), De("active hibernation file kept"));
}

TEST_F(TextsTest, TrimDialogTexts) {
  TSpaceReport space;
  TVolumeNeed tight;
  tight.Space.VolumePath = "/srv/";
  tight.Space.FreeBytes = 3 << 20;
  // The need is told apart from the reserve kept beyond it.
  tight.Needed = 3 << 20;
  tight.Reserve = 1 << 20;
  tight.State = sgTight;
  space.Volumes = {tight};
  space.State = sgTight;
  EXPECT_EQ(SpaceShortText(space), "");
  EXPECT_EQ(SpaceTightText(space),
            "Space is tight on /srv/: 2.0 MB needed, 3.0 MB free. An image that does not fit is left as it is. Beyond "
            "that, 1.0 MB is kept free as a reserve.");
  TVolumeNeed shortNeed = tight;
  shortNeed.Space.VolumePath = "/home/";
  shortNeed.State = sgShort;
  space.Volumes.push_back(shortNeed);
  space.State = sgShort;
  EXPECT_EQ(SpaceShortText(space),
            "Not enough space on /home/: 2.0 MB needed, 3.0 MB free. Beyond that, 1.0 MB is kept free as a reserve.");
  EXPECT_EQ(SpaceTightText(space), "");

  TTrimTargetArray targets;
  for (const char* name : {"a", "b", "a", "c", "d", "e", "f"}) {
    TTrimTarget t;
    t.OutputPath = std::string("/out/") + name + ".img";
    t.Clash = tcOtherImage;
    targets.push_back(t);
  }
  EXPECT_EQ(ClashNames(targets, tcOtherImage), "a.img, b.img, c.img, d.img, ...");
  EXPECT_EQ(ClashText(targets),
            "More than one image would be saved as a.img, b.img, c.img, d.img, .... Trim them one at a time, into "
            "different folders.");
  targets[1].Clash = tcInTheWay;
  targets[1].InTheWay = "/out/b.img.palinx-tmp";
  EXPECT_EQ(ClashNames(targets, tcInTheWay), "b.img.palinx-tmp");
  targets[2].Clash = tcIsImage;
  EXPECT_EQ(ClashText(targets), "A copy cannot be saved over an image in the list (a.img). Choose another folder.");

  std::string argument = "stale";
  EXPECT_EQ(ExistingQuestion(targets, argument), "");
  EXPECT_EQ(argument, "");
  targets[3].Clash = tcExists;
  EXPECT_EQ(ExistingQuestion(targets, argument), "%s is already in that folder. Replace it?");
  EXPECT_EQ(argument, "c.img");
  targets[4].Clash = tcExists;
  EXPECT_EQ(ExistingQuestion(targets, argument), "%s of the copies are already in that folder. Replace them?");
  EXPECT_EQ(argument, "2");
  EXPECT_EQ(NothingToTrimText(1536), "1.5 KB on disk, nothing to trim");
  Use("German", ",");
  EXPECT_EQ(NothingToTrimText(1536), Fmt(De("%s on disk, nothing to trim"), "1,5 KB"));
  EXPECT_EQ(ExistingQuestion(targets, argument), De("%s of the copies are already in that folder. Replace them?"));
}

// Dialog texts name an image by its file name, cut at this system's separators: on Windows both
// "\\" and "/", on Linux "/" only (a backslash is part of a Linux file name).
TEST_F(TextsTest, TextsNameFilesNotPaths) {
  const struct {
    std::string Path, Name;
  } cases[] = {
      {"/vms/wfrag.qcow2", "wfrag.qcow2"},
#ifdef _WIN32
      {"Z:\\home\\me\\vms\\wfrag.qcow2", "wfrag.qcow2"},
      {"C:/vms/old\\disk.vhdx", "disk.vhdx"},
      {"\\\\server\\share\\vm.vdi", "vm.vdi"},
#else
      {"/vms/old\\disk.vhdx", "old\\disk.vhdx"},
      {"Z:\\vms\\wfrag.qcow2", "Z:\\vms\\wfrag.qcow2"},
#endif
  };
  const TActivity idle;
  for (const auto& c : cases) {
    TImageItem item(c.Path, cfAuto);
    EXPECT_EQ(ImagesCaption({&item}), c.Name) << c.Path;
    TActivity analysing;
    analysing.Kind = jkAnalyse;
    analysing.Item = &item;
    EXPECT_EQ(ActivityText(analysing, 0, 0), "Analysing " + c.Name);
    // A piece of a split disk names its descriptor as the engine's facts give it, a whole path.
    TImageItem piece(c.Path + "-s001", cfAuto);
    piece.AnalysisState = asDeclined;
    piece.AnalysisReasonKind = rkNotImage;
    piece.AnalysisReasonFacts = {rdSplitPiece, 0, c.Path};
    EXPECT_EQ(StatusText(piece, idle, {}), "Piece of " + c.Name);
    TTrimTargetArray targets(2);
    targets[0].OutputPath = c.Path;
    targets[0].Clash = tcOtherImage;
    EXPECT_EQ(ClashNames(targets, tcOtherImage), c.Name);
    targets[1].OutputPath = "/out/x.img";
    targets[1].Clash = tcInTheWay;
    targets[1].InTheWay = c.Path + ".palinx-tmp";
    EXPECT_EQ(ClashNames(targets, tcInTheWay), c.Name + ".palinx-tmp");
    targets[0].Clash = tcExists;
    std::string argument;
    ExistingQuestion(targets, argument);
    EXPECT_EQ(argument, c.Name);
    // The list's Name column cuts at the same separators; two images of one name show one folder
    // more each.
    EXPECT_EQ(DistinctNames({c.Path}), std::vector<std::string>{c.Name});
    const std::vector<std::string> two = DistinctNames({c.Path, "/elsewhere/" + c.Name});
    EXPECT_EQ(two[1], "elsewhere/" + c.Name);
  }
  // A folder where the copy goes, by the path the system's own file dialog gives.
  const std::string folder = QDir::toNativeSeparators(dir_.path() + "/wfrag.qcow2").toStdString();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  TTrimTargetArray inTheWay(1);
  inTheWay[0].OutputPath = folder;
  EXPECT_EQ(FolderInTheWayText(FolderInTheWay(inTheWay)),
            "wfrag.qcow2 in that folder is a folder, which a copy cannot replace. Remove it or choose another folder.");
}

// A read or write that failed says in its row what it came down to, with the whole reason in the
// tooltip; the failures are the engine's own, raised by opening, creating and reading files.
TEST_F(TextsTest, AFailedReadOrWriteNamesItsCause) {
  const std::string folder = dir_.path().toStdString();
  const std::string empty = folder + "/empty.img";
  std::ofstream(empty).flush();
  const auto raise = [&](int code) { return [&, code] { RaiseFileErrorCode("write", folder + "/a.img", code); }; };
  std::function<void()> refused = raise(EACCES);
#ifndef _WIN32
  // A file even the superuser may not write.
  if (PathExists("/sys/kernel/notes")) refused = [] { TImageFile::Create("/sys/kernel/notes", true); };
#endif
  const struct {
    const char* What;
    std::function<void()> Fail;
    const char* Status;
  } cases[] = {
      {"missing file", [&] { AnalyseFile(folder + "/gone.img", cfAuto); }, "File not found"},
      {"missing folder", [&] { AnalyseFile(folder + "/gone/disk.img", cfAuto); }, "File not found"},
      {"full disk", raise(ENOSPC), "Disk full"},
      {"refused", refused, "Access denied"},
#ifndef _WIN32
      {"read-only volume", raise(EROFS), "Access denied"},
#endif
      {"short file",
       [&] {
         char buffer[16];
         TImageFile::Open(empty)->Read(0, buffer, 16);
       },
       "Cannot read or write"},
  };
  const TActivity idle;
  for (const auto& c : cases) {
    TImageItem item(folder + "/a.img", cfAuto);
    try {
      c.Fail();
      ADD_FAILURE() << c.What << " did not fail";
      continue;
    } catch (const std::exception& e) {
      item.AnalysisState = asFailed;
      item.AnalysisReason = e.what();
      item.AnalysisReasonKind = ReasonOf(e);
      item.AnalysisReasonFacts = FactsOf(e);
    }
    EXPECT_EQ(item.AnalysisReasonKind, rkIo) << c.What;
    EXPECT_EQ(StatusText(item, idle, {}), c.Status) << c.What << ": " << item.AnalysisReason;
    EXPECT_EQ(StatusHint(item), CapitalizeText(item.AnalysisReason, true));
    // A trim that failed the same way says the same.
    item.AnalysisState = asReady;
    item.TrimState = tsFailed;
    item.TrimReason = item.AnalysisReason;
    item.TrimReasonKind = rkIo;
    item.TrimReasonFacts = item.AnalysisReasonFacts;
    EXPECT_EQ(StatusText(item, idle, {}), c.Status) << c.What;
  }
  TImageItem item(folder + "/a.img", cfAuto);
  item.AnalysisState = asReady;
  item.TrimState = tsFailed;
  item.TrimReasonKind = rkIo;
  item.TrimReasonFacts = {rdDiskFull};
  EXPECT_EQ(StatusText(item, idle, {}), "Disk full");
  Use("German", ",");
  EXPECT_EQ(StatusText(item, idle, {}), De("Disk full"));
  EXPECT_EQ(De("Disk full"), "Datenträger voll");
}

// The Status cell comes from the reason's kind and facts alone: the engine's sentence may be
// worded in another language, or in the words of another case, and the cell stays what the facts
// say; a reason without facts shows its kind whatever its sentence says.
TEST_F(TextsTest, TheStatusFollowsTheReasonsFactsNotItsSentence) {
  const struct {
    TReasonKind Kind;
    TReasonFacts Facts;
    const char* Status;
  } cases[] = {
      {rkUnsupported, {rdNotAFile}, "Not a file"},
      {rkUnsupported, {rdCompressedQcow2}, "Compressed QCOW2"},
      {rkNotImage, {rdSplitPiece, 0, "/vms/big.vmdk"}, "Piece of big.vmdk"},
      {rkNotImage, {rdSplitPiece}, "Piece of a split disk"},
      {rkIncomplete, {rdBtrfsPool, 3}, "Btrfs pool of 3 devices, kept whole"},
      {rkUnsupported, {rdBtrfsPool, 2}, "Btrfs pool of 2 devices, kept whole"},
      {rkIo, {rdDiskFull}, "Disk full"},
      {rkIo, {rdNotFound}, "File not found"},
      {rkIo, {rdAccessDenied}, "Access denied"},
      // A copy its folder refused: the folder is the cause.
      {rkIo, {rdAccessDenied, 0, "/vms/out"}, "Cannot write to folder out"},
      {rkIo, {}, "Cannot read or write"},
      {rkUnsupported, {}, "Format not supported"},
      {rkNotImage, {}, "Not a disk image"},
      {rkIncomplete, {}, "Part of the disk is missing"},
  };
  // Sentences an engine in another language, or of another case, might give.
  const std::string sentences[] = {
      "",
      "Dieses Abbild ist komprimiert; Speicherplatz auf dem Datenträger reicht nicht aus",
      "/vms/a.img is not a file (a FIFO); only image files are read",
      "Cluster 0 is compressed; convert the image with qemu-img convert first",
      "This file is one piece of a split disk, not the disk; open its descriptor file /other/else.vmdk instead",
      "btrfs pool spans 7 devices and this image holds one of them",
      "Cannot write /vms/a.img: " + OsErrorText(ENOSPC),
      "Cannot open /vms/a.img: " + OsErrorText(ENOENT) + "; " + OsErrorText(EACCES),
  };
  const TActivity idle;
  for (const auto& c : cases) {
    for (const std::string& sentence : sentences) {
      SCOPED_TRACE(std::string(c.Status) + " / " + sentence);
      TImageItem item("/vms/a.img", cfAuto);
      item.AnalysisState = c.Kind == rkIo ? asFailed : asDeclined;
      item.AnalysisReasonKind = c.Kind;
      item.AnalysisReasonFacts = c.Facts;
      item.AnalysisReason = sentence;
      EXPECT_EQ(StatusText(item, idle, {}), c.Status);
      // The same reason of a trim.
      TImageItem trimmed("/vms/a.img", cfAuto);
      trimmed.AnalysisState = asReady;
      trimmed.TrimState = c.Kind == rkIo ? tsFailed : tsDeclined;
      trimmed.TrimReasonKind = c.Kind;
      trimmed.TrimReasonFacts = c.Facts;
      trimmed.TrimReason = sentence;
      // A declined trim says that it did not happen.
      EXPECT_EQ(StatusText(trimmed, idle, {}),
                trimmed.TrimState == tsDeclined ? "Trim declined: " + std::string(c.Status) : std::string(c.Status));
    }
  }
}

TEST_F(TextsTest, RateIsSampledEveryHalfSecondAndSmoothed) {
  TImageItem item("/vm/disk.img", cfAuto);
  item.TrimState = tsTrimming;
  TActivity a;
  a.Kind = jkTrim;
  a.Item = &item;
  a.Phase = 1;
  a.Total = 100'000'000;
  TRateState s;
  struct Step {
    uint64_t Now;
    int64_t Done;
    uint32_t Phase;
    int64_t Rate, Left;
  } steps[] = {
      {1000, 0, 1, 0, 0},                    // the first sample only starts the measure
      {1400, 4'000'000, 1, 0, 0},            // under 500 ms: nothing sampled
      {1500, 5'000'000, 1, 10'000'000, 9},   // the raw rate
      {2000, 10'000'000, 1, 10'000'000, 9},  // the same rate
      {2500, 20'000'000, 1, 12'500'000, 6},  // a quarter of the way to 20 MB/s
      {3000, 30'000'000, 2, 0, 0},           // verifying: a new phase starts over
      {3500, 35'000'000, 2, 10'000'000, 6},
      {3600, 1'000'000, 2, 0, 0},  // the count went back
  };
  for (const Step& st : steps) {
    a.Done = st.Done;
    a.Phase = st.Phase;
    UpdateRate(s, a, st.Now);
    EXPECT_EQ(s.BytesPerSecond, st.Rate) << st.Now;
    EXPECT_EQ(s.SecondsLeft, st.Left) << st.Now;
  }
  TActivity scan;
  scan.Kind = jkScan;
  UpdateRate(s, scan, 4000);
  EXPECT_EQ(s.Item, nullptr);
  EXPECT_EQ(s.BytesPerSecond, 0);
}

TEST_F(TextsTest, StatusLineOfTheRunningJob) {
  TImageItem item("/vm/disk.img", cfAuto);
  TActivity a;
  a.Kind = jkScan;
  a.Folder = "/vm";
  a.Done = 4;
  EXPECT_EQ(ActivityText(a, 0, 0), "Scanning /vm: 4 found");
  a.Kind = jkAnalyse;
  a.Item = &item;
  EXPECT_EQ(ActivityText(a, 0, 0), "Analysing disk.img");
  a.Kind = jkTrim;
  a.Done = 1;
  a.Total = 4;
  item.TrimState = tsTrimming;
  EXPECT_EQ(ActivityText(a, 0, 0), "Trimming disk.img: 25%");
  EXPECT_EQ(ActivityText(a, 1536, 3725), "Trimming disk.img: 25%, 1.5 KB/s, 1:02:05 left");
  item.TrimState = tsVerifying;
  a.Total = 0;
  EXPECT_EQ(ActivityText(a, 1536, 0), "Verifying disk.img, 1.5 KB/s");
  item.TrimState = tsFinishing;
  EXPECT_EQ(ActivityText(a, 1536, 5), "Finishing disk.img");
  a.Kind = jkNone;
  EXPECT_EQ(ActivityText(a, 1536, 5), "");
  Use("German", ",");
  a.Kind = jkTrim;
  a.Total = 4;
  item.TrimState = tsTrimming;
  EXPECT_EQ(ActivityText(a, 1536, 59), Fmt(De("Trimming %s"), "disk.img") + ": 25%, " + Fmt(De("%s/s"), "1,5 KB") +
                                           ", " + Fmt(De("%s left"), "0:59"));
}

// Images a trim leaves out as they can no longer be trimmed are grouped by their reason, each
// group once in the order of its first image, in the words of the reason (the row's for any
// reason without words of its own), in the user's language.
TEST(TrimDialogTexts, ImagesLeftOutAreGroupedByTheirReason) {
  struct TState {
    const char* Name;
    TAnalysisState State;
    TReasonKind Kind;
    TReasonFacts Facts;
    bool TrimmedElsewhere;
  };
  const TState states[] = {
      {"vm.qcow2", asDeclined, rkInUse, {}, false},    {"new.img", asQueued, rkOther, {}, false},
      {"vm2.qcow2", asDeclined, rkInUse, {}, false},   {"secret.vdi", asDeclined, rkEncrypted, {}, false},
      {"busy.img", asDeclined, rkInUse, {}, true},     {"full.img", asFailed, rkIo, {rdDiskFull}, false},
      {"again.img", asAnalysing, rkOther, {}, false},  {"locked.vdi", asDeclined, rkEncrypted, {}, false},
      {"odd%s.img", asDeclined, rkDamaged, {}, false},
  };
  std::vector<std::unique_ptr<TImageItem>> owned;
  std::vector<TImageItem*> items;
  for (const TState& s : states) {
    owned.push_back(std::make_unique<TImageItem>(std::string("/vm/") + s.Name, cfAuto));
    TImageItem& item = *owned.back();
    item.AnalysisState = s.State;
    item.AnalysisReason = "the engine's sentence, never shown here";
    item.AnalysisReasonKind = s.Kind;
    item.AnalysisReasonFacts = s.Facts;
    item.TrimmedElsewhere = s.TrimmedElsewhere;
    items.push_back(&item);
  }
  EXPECT_EQ(LeftOutByReasonTexts(items),
            (std::vector<std::string>{"Left out, in use by another program: vm.qcow2, vm2.qcow2",
                                      "Left out, changed since analysed, analysed again: new.img, again.img",
                                      "Left out, cannot be trimmed (Encrypted): secret.vdi, locked.vdi",
                                      "Left out, being trimmed by another program: busy.img",
                                      "Left out, cannot be trimmed (Disk full): full.img",
                                      "Left out, cannot be trimmed (Damaged or inconsistent): odd%s.img"}));
  EXPECT_TRUE(LeftOutByReasonTexts({}).empty());
  Language().Select("German");
  const std::vector<std::string> german = LeftOutByReasonTexts({items[0], items[3]});
  Language().Select("English");
  const auto de = [](const char* english) { return *Language().ValueOf("German", english); };
  EXPECT_EQ(german,
            (std::vector<std::string>{Fmt(de("Left out, in use by another program: %s"), "vm.qcow2"),
                                      Fmt(de("Left out, cannot be trimmed (%s): %s"), de("Encrypted"), "secret.vdi")}));
  EXPECT_EQ(german[0].find("in use"), std::string::npos) << german[0];
}

// The reasons a trim in place refuses an image, worded by the engine's obstacle and told by the
// name of the file it names in the user's language, whatever words that file's path holds; every
// image left out is told of, none cut off, each reason a sentence of the language.
TEST(TrimDialogTexts, RefusalsInPlaceNameFilesAndAreAllTold) {
  // A folder whose name holds the words the engine's sentences are made of.
  const std::string dir = "/vm/Ann has disks";
  const std::string p = dir + "/x.qcow2";
  const struct {
    TInPlaceObstacle Obstacle;
    std::string Subject, Message, Shown;
  } cases[] = {
      {obHardLinks, p,
       p + " has 2 names (hard links); replacing it would give only this name the trimmed copy and free nothing: "
           "remove the other names, or save a trimmed copy",
       "x.qcow2 has other names (hard links)"},
      {obHardLinks, dir + "/x-s001.vmdk",
       dir + "/x-s001.vmdk has 3 names (hard links); replacing it would free nothing: remove the other names, or "
             "save a trimmed copy",
       "x-s001.vmdk has other names (hard links)"},
      {obOtherOwner, p,
       p + " belongs to another user or group, which the trimmed copy could not keep; run as root or as its owner, "
           "or save a trimmed copy",
       "x.qcow2 belongs to another user or group"},
      {obFolderLocked, dir,
       "The folder " + dir + " cannot be changed (Operation not permitted); save a trimmed copy elsewhere",
       "The folder Ann has disks cannot be changed"},
      {obFileLocked, p,
       p + " cannot be changed (Operation not permitted); clear that to trim the image in place, or save a trimmed "
           "copy",
       "x.qcow2 cannot be changed"},
      {obReadOnly, p, p + " is read-only; clear that to trim the image in place, or save a trimmed copy",
       "x.qcow2 is read-only"},
      {obInUse, p, p + " is in use by another program; the image was left as it is",
       "x.qcow2 is in use by another program"},
      {obNameTooLong, p,
       "The image's file name is 250 bytes long; at most 244 are possible to replace it, as .palinx-tmp and "
       ".palinx-old are added to it while it is replaced: rename it, or save a trimmed copy",
       "The name of x.qcow2 is too long to replace it in place"},
      {obSymbolicLink, "/vm/Bob names links/link.img",
       "/vm/Bob names links/link.img is a symbolic link to " + p +
           "; name that file itself to replace it, or save a trimmed copy",
       "link.img is a symbolic link"},
      {obPieceElsewhere, dir + "/x.vmdk",
       dir + "/x.vmdk names /vm/other/x-s001.vmdk as a piece of the disk, which is no file of its own folder; it is "
             "not replaced",
       "x.vmdk names a piece of the disk in another folder"},
      {obNotPlainFile, dir + "/x-s002.vmdk", dir + "/x-s002.vmdk is not a plain file; it is not replaced",
       "x-s002.vmdk is not a plain file"},
      {obOther, p, "something new", "Something new"},
  };
  std::vector<std::string> all;
  for (const auto& c : cases) {
    EXPECT_EQ(InPlaceRefusalText({rkCannotSave, c.Obstacle, c.Subject, c.Message}), c.Shown) << c.Message;
    all.push_back(InPlaceRefusalText({rkCannotSave, c.Obstacle, c.Subject, c.Message}));
  }
  EXPECT_EQ(InPlaceRefusalText(TInPlaceRefusal{}), "");
  // A reason that ends a sentence of its own takes no second full stop.
  all.push_back("It ends a sentence.");
  const std::string note = LeftOutInPlaceText(all);
  EXPECT_EQ(note.rfind("Left out, cannot be replaced in place: 13 images. x.qcow2 has other names (hard links). ", 0),
            0u)
      << note;
  for (const auto& c : cases) EXPECT_NE(note.find(c.Shown + ". "), std::string::npos) << c.Shown;
  EXPECT_TRUE(note.ends_with("Something new. It ends a sentence.")) << note;
  EXPECT_EQ(note.find("..."), std::string::npos) << note;
  EXPECT_EQ(note.find("/vm/"), std::string::npos) << note;
  // In another language the reasons are told in it, and joined with its full stop.
  for (const char* language : {"Japanese", "Chinese (Simplified)", "Chinese (Traditional)"}) {
    SCOPED_TRACE(language);
    Language().Select(language);
    const std::string told = InPlaceRefusalText({rkCannotSave, obReadOnly, p, cases[5].Message});
    EXPECT_EQ(told.find("read-only"), std::string::npos) << told;
    EXPECT_NE(told.find("x.qcow2"), std::string::npos) << told;
    const std::string stop = "\xE3\x80\x82";  // the ideographic full stop
    const std::string joined = LeftOutInPlaceText({told, "b.img", "c.img" + stop});
    EXPECT_EQ(joined.find(". "), std::string::npos) << joined;
    EXPECT_NE(joined.find(stop + told + stop + "b.img" + stop + "c.img" + stop), std::string::npos) << joined;
    EXPECT_EQ(joined.find(stop + stop), std::string::npos) << joined;
  }
  Language().Select("English");
}

}  // namespace

// Each row the trim dialog leaves out is named with what its row says of it: a row not analysed
// yet, one analysed again, one whose trim is queued, one in use, one declined, one whose drive
// does not answer.
TEST_F(TextsTest, RowsLeftOutOfATrimAreToldByTheirState) {
  const std::string path = MakeDisk("analysed.img");
  std::vector<std::unique_ptr<TImageItem>> items;
  auto add = [&](const char* name, TAnalysisState state, bool analysed, bool busy, TReasonKind kind) {
    items.push_back(std::make_unique<TImageItem>(std::string("/vm/") + name, cfAuto));
    TImageItem& item = *items.back();
    if (analysed) item.SetAnalysis(AnalyseFile(path, cfAuto));
    item.AnalysisState = state;
    item.Busy = busy;
    item.AnalysisReasonKind = kind;
    if (kind == rkInUse) item.AnalysisReason = "in use";
    return &item;
  };
  TImageItem* queued = add("new.img", asQueued, false, true, rkOther);
  TImageItem* again = add("changed.img", asAnalysing, true, true, rkOther);
  TImageItem* trimming = add("queued.img", asReady, true, true, rkOther);
  TImageItem* inUse = add("vm.img", asDeclined, false, false, rkInUse);
  EXPECT_EQ(LeftOutByReasonTexts({queued, again, trimming, inUse}),
            (std::vector<std::string>{
                "Left out, not analysed yet: new.img", "Left out, changed since analysed, analysed again: changed.img",
                "Left out, queued or being trimmed: queued.img", "Left out, in use by another program: vm.img"}));
  EXPECT_EQ(LeftOutWaitingText({queued, inUse}), "Left out, waiting for the drive: new.img, vm.img");
}

// A job or a folder's search that waits on a drive that does not answer names the drive in the
// status line instead of its progress; the rows of the images whose drive does not answer say so,
// the running job's after Stop that it stops once the drive answers.
TEST_F(TextsTest, AJobOrSearchThatWaitsOnItsDriveSaysSo) {
  TActivity a;
  a.Kind = jkScan;
  a.Folder = "/top";
  a.Done = 2;
  a.LookingIn = "/top/nas";
  a.LookingInUnanswered = true;
  EXPECT_EQ(ActivityText(a, 0, 0), "The drive of /top/nas does not answer.");
  TImageItem running("/far/disk.img", cfAuto), queued("/far/next.img", cfAuto);
  for (TImageItem* item : {&running, &queued}) {
    item->AnalysisState = asReady;
    item->Busy = true;
  }
  running.TrimState = tsTrimming;
  queued.TrimState = tsWaiting;
  a = TActivity{};
  a.Kind = jkTrim;
  a.Item = &running;
  a.Done = 1;
  a.Total = 4;
  a.Unanswered = {&running, &queued};
  EXPECT_EQ(ActivityText(a, 1536, 5), "The drive of /far/disk.img does not answer.");
  struct Case {
    bool Stopping;
    const TImageItem* Item;
    const char* Status;
  } cases[] = {
      {false, &running, "Waiting for the drive"},
      {true, &running, "Waiting for the drive, then stopping"},
      {true, &queued, "Waiting for the drive"},
  };
  for (const Case& c : cases) {
    a.Stopping = c.Stopping;
    EXPECT_EQ(StatusText(*c.Item, a, kDiscardNone), c.Status) << c.Item->Path << (c.Stopping ? ", stopping" : "");
  }
}

// With no job running the status line tells of a path being looked at as it is added, and of its
// drive once it does not answer, whether or not the list holds rows; a drive that does not answer
// is named whatever job runs beside it.
TEST_F(TextsTest, TheStatusLineTellsOfAPathBeingLookedAt) {
  TActivity a;
  EXPECT_EQ(ActivityText(a, 0, 0), "");
  a.LookingIn = "/mnt/share/vms";
  EXPECT_EQ(ActivityText(a, 0, 0), "Looking in /mnt/share/vms…");
  a.LookingInUnanswered = true;
  EXPECT_EQ(ActivityText(a, 0, 0), "The drive of /mnt/share/vms does not answer.");
  TImageItem item("/vm/disk.img", cfAuto);
  item.AnalysisState = asReady;
  item.TrimState = tsTrimming;
  struct TCase {
    int32_t Kind;
    bool Unanswered;
    const char* Text;
  };
  const TCase cases[] = {
      {jkAnalyse, false, "Analysing disk.img"},
      {jkAnalyse, true, "Analysing disk.img. The drive of /mnt/share/vms does not answer."},
      {jkTrim, true, "Trimming disk.img: 25%. The drive of /mnt/share/vms does not answer."},
      {jkTrim, false, "Trimming disk.img: 25%"},
  };
  a.Item = &item;
  a.Done = 1;
  a.Total = 4;
  for (const TCase& c : cases) {
    a.Kind = c.Kind;
    a.LookingInUnanswered = c.Unanswered;
    EXPECT_EQ(ActivityText(a, 0, 0), c.Text) << c.Kind << (c.Unanswered ? ", not answering" : "");
  }
}

// A search a Stop cut short is told once nothing else is: the list may lack images of its folder.
TEST_F(TextsTest, TheStatusLineTellsOfASearchCutShort) {
  TActivity a;
  a.StoppedSearches = {"/srv/vms"};
  EXPECT_EQ(ActivityText(a, 0, 0), "The search of /srv/vms was stopped: images in it may be missing from the list.");
  a.StoppedSearches.push_back("/mnt/usb");
  EXPECT_EQ(ActivityText(a, 0, 0),
            "The search of /srv/vms, /mnt/usb was stopped: images in it may be missing from the list.");
  TImageItem item("/vm/disk.img", cfAuto);
  a.Item = &item;
  a.Kind = jkAnalyse;
  EXPECT_EQ(ActivityText(a, 0, 0), "Analysing disk.img");
}
