// The trim driver end to end on toy-file-system images: the analysis figures, a copy that holds
// every used byte and drops stale ones, verification that names the first differing byte, the
// refusals that come before any file exists, and a copy never visible unfinished.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include "engine/app/App.Recover.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Trim.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"
#include "tests/app/KillHarness.h"

using namespace apptest;
using namespace pnxtest;

namespace {

constexpr int64_t kSize = 6 * 1048576;
// Cluster 5 is used, 6..9 stale; the swap area is clusters 1024..1279 (a whole MiB).
const std::vector<int64_t> kTrimUsed = {5, 20, 21, 400, 1024, 1025, 1400};
const std::vector<int64_t> kTrimStale = {6, 7, 8, 9, 600, 601, 1300};

std::vector<std::string> TrimListing(const std::string& dir) {
  int error = 0;
  return ListFolderNames(dir, error);
}

class TTrimFixture : public ::testing::Test {
 protected:
  void SetUp() override { WriteToyImage(Src(), kSize, kTrimUsed, kTrimStale, 3, 1024, 256); }
  std::string Src() const { return dir_ / "src.img"; }
  std::string Out() const { return dir_ / "out.img"; }

  TToyReaders readers_;
  TTempDir dir_;
};

class TFakeVolume {
 public:
  explicit TFakeVolume(const TVolumeSpace& space) {
    SetVolumeSpaceQuery([space](const std::string&, TVolumeSpace& s) {
      s = space;
      return true;
    });
  }
  ~TFakeVolume() { SetVolumeSpaceQuery(nullptr); }
};

}  // namespace

TEST_F(TTrimFixture, AnalysisCountsWhatATrimFrees) {
  auto a = AnalyseFile(Src(), cfAuto);
  EXPECT_EQ(a->Format(), cfRaw);
  EXPECT_EQ(a->Partitioning(), psVolume);
  ASSERT_EQ(a->Volumes().size(), 1u);
  const TVolumeReport& v = a->Volumes()[0];
  EXPECT_EQ(v.FsKind, fkExt2);
  EXPECT_TRUE(VolumeHasFileSystem(v));
  EXPECT_EQ(v.TotalBytes, kSize);
  EXPECT_EQ(v.UsedBytes, static_cast<int64_t>(kTrimUsed.size() + 1) * kToyCluster);  // and the header
  EXPECT_EQ(a->DiscardableBytes(), 256 * kToyCluster);
  EXPECT_TRUE(a->DiscardKinds()[dkSwap]);
  EXPECT_FALSE(a->DiscardKinds()[dkPageFile]);
  // The file is fully allocated: MiBs 2 and 3 hold no used cluster; with the swap area left
  // out, MiB 4 goes too.
  const int64_t MiB = 1048576;
  EXPECT_EQ(a->ReclaimableAt1MbNoDiscards(), 2 * MiB);
  EXPECT_EQ(a->ReclaimableAt1MbAllDiscards(), 3 * MiB);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(a->ReclaimableTable()[i], (i & 1) ? 3 * MiB : 2 * MiB) << i;
  EXPECT_EQ(a->ReclaimableAtBlockSize(), 2 * MiB);
  EXPECT_EQ(a->ReclaimableWithDiscards(), 3 * MiB);
}

TEST_F(TTrimFixture, CopyKeepsUsedBytesDropsStaleOnesAndVerifies) {
  TTrimOptions options = DefaultTrimOptions();
  options.BlockSize = 65536;
  options.Discard[dkSwap] = true;
  auto report = TrimToFile(Src(), Out(), options, "", nullptr);
  EXPECT_TRUE(report->Verified);
  EXPECT_EQ(report->Verification.VolumesCompared, 1);
  EXPECT_EQ(report->Output, Out());
  EXPECT_EQ(report->OutputFormat, cfRaw);
  EXPECT_EQ(report->BlocksTotal, kSize / 65536);
  EXPECT_EQ(report->DiscardedBytes, 256 * kToyCluster);
  EXPECT_EQ(report->Rebuild.OutputFiles, std::vector<std::string>{Out()});
  EXPECT_EQ(TrimListing(dir_.Path()), (std::vector<std::string>{"out.img", "src.img"}));
  const std::vector<uint8_t> src = ReadFileBytes(Src()), out = ReadFileBytes(Out());
  ASSERT_EQ(out.size(), src.size());
  // Used clusters (and the header) are equal; stale clusters in blocks without a used cluster,
  // and the swap area, read as zero.
  for (int64_t c : {int64_t{0}, int64_t{5}, int64_t{20}, int64_t{400}, int64_t{1400}, int64_t{6}}) {
    EXPECT_TRUE(
        std::equal(src.begin() + c * kToyCluster, src.begin() + (c + 1) * kToyCluster, out.begin() + c * kToyCluster))
        << "cluster " << c;
  }
  for (int64_t c : {int64_t{600}, int64_t{1024}, int64_t{1300}}) {
    EXPECT_TRUE(IsAllZero(out.data() + c * kToyCluster, kToyCluster)) << "cluster " << c;
  }
  EXPECT_LT(report->Rebuild.OutputSizeOnDisk, report->Analysis->SizeOnDisk() - 5 * 65536);
}

TEST_F(TTrimFixture, VerificationNamesTheFirstDifference) {
  TTrimOptions options = DefaultTrimOptions();
  options.Verify = false;
  options.BlockSize = 65536;
  TrimToFile(Src(), Out(), options, "", nullptr);
  auto source = OpenImage(Src(), cfAuto);
  TVolumeMapArray maps;
  BuildAnalysis(*source, maps);
  // Without the rebuild's checksums every block either side stores is compared with the source.
  TTrimPlan plan(*source, maps, TDiscardChoice{}, 65536);
  auto verify = [&](bool zeroFree) {
    return VerifyOutput(*source, maps, plan, TRebuildResult{}, Out(), cfRaw, TDiscardChoice{}, zeroFree, nullptr);
  };
  const TVerifyResult clean = verify(false);
  EXPECT_GT(clean.BytesCompared, 0);
  // Cluster 6 is stale but shares its block with used cluster 5: copied, and not compared.
  PatchFile(Out(), 6 * kToyCluster + 17, {0x00});
  EXPECT_NO_THROW(verify(false));
  ExpectError<EVerifyFailed>(
      [&] { verify(true); },
      "A free cluster is not zero: output differs at virtual offset " + std::to_string(6 * kToyCluster),
      rkVerifyFailed);
  const int64_t flipped = 20 * kToyCluster + 1234;
  PatchFile(Out(), flipped, {static_cast<uint8_t>(ReadFileBytes(Out())[flipped] ^ 0x01)});
  ExpectError<EVerifyFailed>([&] { verify(false); }, "Output differs at virtual offset " + std::to_string(flipped),
                             rkVerifyFailed);
  ASSERT_EQ(truncate(Out().c_str(), kSize + 512), 0);
  ExpectError<EVerifyFailed>([&] { verify(false); },
                             "Output is " + std::to_string(kSize + 512) + " bytes, the source " + std::to_string(kSize),
                             rkVerifyFailed);
}

TEST_F(TTrimFixture, RefusalsComeBeforeAnyFileExists) {
  const std::string hardLink = dir_ / "link.img";
  ASSERT_EQ(link(Src().c_str(), hardLink.c_str()), 0);
  WriteFileBytes(dir_ / "taken.img", {1});
  const std::string huge = dir_ / "huge.img";
  WriteFileBytes(huge, {});
  ASSERT_EQ(truncate(huge.c_str(), int64_t{4} << 30), 0);  // all holes: nothing stored
  TVolumeSpace roomy;
  roomy.VolumePath = "/mnt/x/";
  roomy.FreeBytes = int64_t{1} << 40;
  roomy.Sparse = 1;
  TVolumeSpace noSparse = roomy;
  noSparse.Sparse = 2;
  TVolumeSpace fat = roomy;
  fat.MaxFileSize = int64_t{1} << 32;
  TVolumeSpace full = roomy;
  // The copy keeps 4 MiB blocks of data, but stores only their pages that are not zero (24 with
  // the slack of the blocks' ends); with the reserve of 1 MiB, 1,146,880 bytes are needed.
  full.FreeBytes = 98304 + 1048576 - 1;
  TTrimOptions tiny = DefaultTrimOptions();
  tiny.BlockSize = 256;
  TTrimOptions split = DefaultTrimOptions();
  split.Layout = olSplit;
  const std::string lost = dir_ / "nodir";
  const struct {
    const char* Name;
    std::string Source, Output;
    TVolumeSpace Space;
    TTrimOptions Options;
    std::string Message;
    TReasonKind Kind;
  } cases[] = {
      {"output is the source", Src(), hardLink, roomy, DefaultTrimOptions(),
       "The output would overwrite " + Src() + ", a file of the disk being trimmed; choose another name or folder",
       rkInTheWay},
      {"output exists", Src(), dir_ / "taken.img", roomy, DefaultTrimOptions(), dir_ / "taken.img" + " already exists",
       rkInTheWay},
      {"block size", Src(), Out(), roomy, tiny, "Block size 256 is not a power of two in 512..268435456", rkOther},
      {"no sparse files", Src(), Out(), noSparse, DefaultTrimOptions(),
       "A raw image cannot shrink on /mnt/x/ (no sparse files); save a copy as VHDX, or use another volume",
       rkCannotSave},
      {"FAT limit", huge, Out(), fat, DefaultTrimOptions(),
       "The copy may pass the 4.0 GB a file can reach on /mnt/x/; save it elsewhere, or as a VMDK split into 2 GB pieces",
       rkCannotSave},
      {"no space", Src(), Out(), full, DefaultTrimOptions(),
       "Not enough space on /mnt/x/: 96.0 KB needed and 1.0 MB kept in reserve, 1.0 MB free", rkNoSpace},
      // The copy is made under a temporary name, but the user gave the output's.
      {"no such folder", Src(), lost + "/out.vhdx", roomy, DefaultTrimOptions(),
       "Cannot create " + lost + "/out.vhdx: No such file or directory", rkIo},
      {"no such folder, split", Src(), lost + "/out.vmdk", roomy, split,
       "Cannot create " + lost + "/out.vmdk: No such file or directory", rkIo},
  };
  const std::vector<std::string> before = TrimListing(dir_.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeVolume volume(c.Space);
    try {
      TrimToFile(c.Source, c.Output, c.Options, "", nullptr);
      ADD_FAILURE() << "not refused";
    } catch (const EPnxError& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.Kind(), c.Kind);
    }
    EXPECT_EQ(TrimListing(dir_.Path()), before);
  }
  full.FreeBytes += 1;  // exactly enough
  TFakeVolume volume(full);
  EXPECT_NO_THROW(TrimToFile(Src(), Out(), DefaultTrimOptions(), "", nullptr));
}

TEST_F(TTrimFixture, CopyIsNeverVisibleUnfinished) {
  for (int phase : {ppWriting, ppVerifying}) {
    SCOPED_TRACE(phase);
    TKillPoint point;
    point.Phase = phase;
    TTrimOptions options = DefaultTrimOptions();
    options.BlockSize = 65536;
    EXPECT_TRUE(RunAndKill([&](TProgressSink* sink) { TrimToFile(Src(), Out(), options, "", sink); }, point));
    EXPECT_FALSE(PathExists(Out()));
    EXPECT_EQ(FindLeftover(Out()), loTemp);
    // The unfinished copy is marked as such: no run holds it, so recovery removes it.
    EXPECT_EQ(RecoverInterruptedTrim(Out()), rcCopyRemoved);
    EXPECT_FALSE(PathExists(Out() + ".palinx-tmp"));
  }
  // A stop request, while writing or while verifying, deletes what was written.
  for (int phase : {ppWriting, ppVerifying}) {
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t p, int64_t done, int64_t) {
      if (static_cast<int>(p) == phase && done > 0) sink.Stop();
    };
    ExpectError<ECancelled>([&] { TrimToFile(Src(), Out(), DefaultTrimOptions(), "", &sink); }, "Stopped", rkOther);
    EXPECT_EQ(TrimListing(dir_.Path()), std::vector<std::string>{"src.img"});
  }
  // A stop asked for at the verification's last report, while its last steps run (as they wait
  // on a drive that does not answer), comes after every report: the copy, of one file or of
  // several written in a folder of their own, still never takes its name.
  RegisterPairFormat();
  struct TLayout {
    const char* What;
    std::string Output;
    TContainerFormat Format;
    TOutputLayout Layout;
  };
  const TLayout layouts[] = {
      {"one file", Out(), cfAuto, olKeep},
      {"a disk of two files", dir_ / "out.pair", cfQcow2, olSplit},  // the two-file test format
  };
  for (const TLayout& l : layouts) {
    SCOPED_TRACE(l.What);
    TTrimOptions options = DefaultTrimOptions();
    options.Format = l.Format;
    options.Layout = l.Layout;
    TProgressSink sink;
    bool stopped = false;
    sink.OnProgress = [&](uint32_t p, int64_t done, int64_t total) {
      if (p != ppVerifying || done < total || total == 0) return;
      sink.Stop();
      stopped = true;
    };
    ExpectError<ECancelled>([&] { TrimToFile(Src(), l.Output, options, "", &sink); }, "Stopped", rkOther);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(TrimListing(dir_.Path()), std::vector<std::string>{"src.img"});
  }
}

TEST_F(TTrimFixture, OverExistingOutputSwapsSafely) {
  WriteToyImage(Out(), kSize, {3, 4}, {});
  auto report = TrimOverExisting(Src(), Out(), DefaultTrimOptions(), nullptr);
  EXPECT_TRUE(report->Verified);
  EXPECT_EQ(report->Output, Out());
  EXPECT_EQ(TrimListing(dir_.Path()), (std::vector<std::string>{"out.img", "src.img"}));
  auto a = AnalyseFile(Out(), cfAuto);
  EXPECT_EQ(a->Volumes()[0].UsedBytes, static_cast<int64_t>(kTrimUsed.size() + 1) * kToyCluster);
  // An output locked by another program is not replaced, and nothing is written.
  SetReadOnly(Out());
  ExpectError<EDeclined>([&] { TrimOverExisting(Src(), Out(), DefaultTrimOptions(), nullptr); },
                         Out() + " is read-only and is not replaced; clear that, or save the copy elsewhere",
                         rkInTheWay);
  ClearReadOnly(Out());
  EXPECT_EQ(TrimListing(dir_.Path()), (std::vector<std::string>{"out.img", "src.img"}));
}

TEST_F(TTrimFixture, SplitCopyArrivesWholeUnderItsName) {
  RegisterPairFormat();
  TTrimOptions options = DefaultTrimOptions();
  options.Format = cfQcow2;  // the two-file test format
  options.Layout = olSplit;
  const std::string out = dir_ / "out.pair";
  auto report = TrimToFile(Src(), out, options, "", nullptr);
  EXPECT_TRUE(report->Verified);
  EXPECT_EQ(report->OutputLayout, clSplit);
  EXPECT_EQ(report->Rebuild.OutputFiles, (std::vector<std::string>{out, out + ".piece"}));
  EXPECT_EQ(TrimListing(dir_.Path()), (std::vector<std::string>{"out.pair", "out.pair.piece", "src.img"}));
  auto a = AnalyseFile(out, cfAuto);
  EXPECT_EQ(a->Files(), report->Rebuild.OutputFiles);
  EXPECT_EQ(OutputFileNames(out, a.get(), options), report->Rebuild.OutputFiles);
  EXPECT_EQ(a->Volumes()[0].UsedBytes, static_cast<int64_t>(kTrimUsed.size() + 1) * kToyCluster);
  // Its pieces exist now: a second copy under the same name is refused before anything is written.
  ExpectError<EIOError>([&] { TrimToFile(Src(), out, options, "", nullptr); }, out + " already exists", rkInTheWay);
  // Written into the current folder, the pieces are named as the output is: without a folder.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
  std::unique_ptr<TTrimReport> here;
  EXPECT_NO_THROW(here = TrimToFile(Src(), "here.pair", options, "", nullptr));
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(here->Output, "here.pair");
  EXPECT_EQ(here->Rebuild.OutputFiles, (std::vector<std::string>{"here.pair", "here.pair.piece"}));
}

TEST_F(TTrimFixture, ContainerFormatsKeepTheirIdentity) {
  PNX_REQUIRE_TOOL("qemu-img");
  // Each format the source was converted to, trimmed into the same format and into raw: the
  // copy verifies (same disk identity where the format has one) and holds the used clusters.
  for (const char* format : {"vhdx", "vpc", "vdi", "qcow2", "vmdk"}) {
    SCOPED_TRACE(format);
    const std::string ext = std::string(format) == "vpc" ? "vhd" : format;
    const std::string src = dir_ / ("src." + ext), out = dir_ / ("out." + ext);
    const std::string options = std::string(format) == "vpc" ? " -o subformat=dynamic,force_size=on" : "";
    RunOk("qemu-img convert -O " + std::string(format) + options + " " + Src() + " " + src);
    try {
      auto report = TrimToFile(src, out, DefaultTrimOptions(), "", nullptr);
      EXPECT_TRUE(report->Verified);
      EXPECT_EQ(pnxtest::Run("qemu-img compare -q " + Src() + " " + out).ExitCode, 1);  // stale clusters differ
      auto a = AnalyseFile(out, cfAuto);
      EXPECT_EQ(a->Volumes()[0].UsedBytes, static_cast<int64_t>(kTrimUsed.size() + 1) * kToyCluster);
    } catch (const EDeclined& e) {
      // A format without a reader or writer yet.
      EXPECT_TRUE(e.Kind() == rkUnsupported || e.Kind() == rkCannotSave) << e.what();
      std::cout << "[ note ] " << e.what() << "\n";
    }
    DeletePlainFile(out);
  }
}
