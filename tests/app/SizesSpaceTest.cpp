// Byte sizes as users read them, and the grading of destination space.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Jobs.h"
#include "engine/app/App.Replace.h"
#include "engine/app/App.Sizes.h"
#include "engine/app/App.Space.h"
#include "engine/app/App.Trim.h"
#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Qcow2.h"
#include "platform/Platform.Folder.h"
#include "tests/app/AppFakes.h"
#include "tests/support/FuseMount.h"

using namespace apptest;

TEST(ByteSizes, FollowTheTable) {
  const struct {
    int64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1023.9 KB"},
      {1048576, "1.0 MB"},
      {4294967296, "4.0 GB"},
      {int64_t{1} << 50, "1024.0 TB"},
      {-5000, "-5000 B"},
      {10485759, "9.9 MB"},
      {INT64_MAX / 10, "838860.7 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.Bytes), c.Text) << c.Bytes;
  EXPECT_THROW(FormatByteSize(INT64_MAX), EArithOverflow);
  EXPECT_EQ(PercentOf(50, 200), 25);
  EXPECT_EQ(PercentOf(1, 3), 33);
  EXPECT_EQ(PercentOf(5, 0), -1);
  EXPECT_THROW(PercentOf(INT64_MAX / 50, 1), EArithOverflow);
}

namespace {

constexpr int64_t GiB = 1073741824;
constexpr int64_t MiB = 1048576;

// Pretends that folders under /a and /b lie on volume 1, /c on volume 2 (which keeps no holes,
// as FAT and exFAT), and /x on no volume.
class TFakeVolumes {
 public:
  explicit TFakeVolumes(int64_t free1, int64_t free2 = 0) {
    SetVolumeSpaceQuery([=](const std::string& path, TVolumeSpace& s) {
      if (path.rfind("/x", 0) == 0) return false;
      const bool first = path.rfind("/c", 0) != 0;
      s.VolumePath = first ? "/" : "/c/";
      s.Serial = first ? 1 : 2;
      s.FreeBytes = first ? free1 : free2;
      s.Sparse = first ? 1 : 2;
      return true;
    });
  }
  ~TFakeVolumes() { SetVolumeSpaceQuery(nullptr); }
};

// Pretends that every folder lies on one volume that keeps holes, with the free bytes that free
// holds when it is asked.
class TSmallVolume {
 public:
  explicit TSmallVolume(const int64_t& free) {
    SetVolumeSpaceQuery([&free](const std::string&, TVolumeSpace& s) {
      s.VolumePath = "/small/";
      s.Serial = 7;
      s.FreeBytes = free;
      s.Sparse = 1;
      return true;
    });
  }
  ~TSmallVolume() { SetVolumeSpaceQuery(nullptr); }
};

TSpaceNeedArray Needs(std::initializer_list<std::pair<const char*, int64_t>> list) {
  TSpaceNeedArray needs;
  for (const auto& [path, bytes] : list) needs.push_back({path, bytes});
  return needs;
}

}  // namespace

// A need is graded as the trim asks for it (the margin added): short exactly where the trim
// refuses, tight within a tenth above that.
TEST(SpaceCheck, GradeEdges) {
  const int64_t need = SpaceNeeded(1000 * MiB);
  EXPECT_EQ(need, 1064 * MiB);
  const int64_t enough = PercentOfValue(need, 110);
  EXPECT_EQ(SpaceGrade(need, need), sgTight);
  EXPECT_EQ(SpaceGrade(need, need - 1), sgShort);
  EXPECT_EQ(SpaceGrade(need, enough), sgEnough);
  EXPECT_EQ(SpaceGrade(need, enough - 1), sgTight);
  EXPECT_EQ(PercentOfValue(INT64_MAX, 90), INT64_MAX / 100 * 90 + 7 * 90 / 100);
}

// The reserve kept beyond an output grows with it, from a floor to a ceiling.
TEST(SpaceCheck, TheReserveScalesWithTheOutput) {
  const struct {
    int64_t Output, Reserve;
  } cases[] = {
      {0, MiB},
      {1474560, MiB},  // a 1.44 MB floppy
      {8493466, MiB},  // 8.1 MB: a tenth is below the floor
      {20 * MiB, 2 * MiB},
      {640 * MiB, 64 * MiB},
      {64 * GiB, 64 * MiB},
      {INT64_MAX - 64 * MiB, 64 * MiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpaceReserve(c.Output), c.Reserve) << c.Output;
    EXPECT_EQ(SpaceNeeded(c.Output), c.Output + c.Reserve) << c.Output;
  }
  EXPECT_THROW(SpaceNeeded(INT64_MAX), EArithOverflow);
  // A floppy's copy fits an empty 64 MiB stick; several copies keep one reserve, of their sum.
  TFakeVolumes volumes(64 * MiB);
  TSpaceReport report;
  auto floppy = Needs({{"/a/floppy.img", 1474560}});
  GradeSpaceNeeds(report, floppy, true);
  EXPECT_EQ(floppy[0].State, sgEnough);
  auto copies = Needs({{"/a/1.img", 20 * MiB}, {"/a/2.img", 20 * MiB}});
  GradeSpaceNeeds(report, copies, false);
  EXPECT_EQ(report.Volumes[0].Reserve, 4 * MiB);
  EXPECT_EQ(report.Volumes[0].Needed, 44 * MiB);
}

// On a volume that keeps no holes an output that leaves free blocks out as holes takes its whole
// length, and is graded by it.
TEST(SpaceCheck, AVolumeWithoutHolesCountsTheWholeLength) {
  TFakeVolumes volumes(GiB, GiB);
  TSpaceReport report;
  TSpaceNeedArray needs = {
      {"/a/raw.img", 10 * MiB, 2 * GiB}, {"/c/raw.img", 10 * MiB, 2 * GiB}, {"/c/d.vhdx", 10 * MiB, 10 * MiB}};
  GradeSpaceNeeds(report, needs, false);
  EXPECT_EQ(needs[0].State, sgEnough);
  EXPECT_EQ(needs[1].State, sgShort);
  EXPECT_EQ(needs[1].Bytes, 2 * GiB);
  EXPECT_EQ(needs[2].State, sgEnough);
}

TEST(SpaceCheck, CopiesAddUpLeavingOutShortOnes) {
  TFakeVolumes volumes(25 * GiB, 100 * GiB);
  TSpaceReport report;
  auto needs = Needs(
      {{"/a/1.img", 10 * GiB}, {"/b/2.img", 10 * GiB}, {"/a/3.img", 10 * GiB}, {"/x/4.img", GiB}, {"/c/5.img", GiB}});
  GradeSpaceNeeds(report, needs, false);
  EXPECT_EQ(needs[0].State, sgEnough);
  EXPECT_EQ(needs[1].State, sgEnough);
  EXPECT_EQ(needs[2].State, sgShort);  // 30 GiB wanted, 25 GiB free
  EXPECT_EQ(needs[3].State, sgNotChecked);
  EXPECT_EQ(needs[3].VolumeIndex, -1);
  EXPECT_EQ(needs[1].VolumeIndex, 0);  // two folders, one volume
  EXPECT_EQ(needs[4].VolumeIndex, 1);
  ASSERT_EQ(report.Volumes.size(), 2u);
  EXPECT_EQ(report.Volumes[0].Needed, 30 * GiB + 64 * MiB);  // the reserve is kept once
  EXPECT_EQ(report.Volumes[0].Reserve, 64 * MiB);
  EXPECT_EQ(report.Volumes[0].Committed, 20 * GiB);
  EXPECT_EQ(report.State, sgShort);
  EXPECT_EQ(FindVolumeNeed(report, sgShort), 0);
  EXPECT_EQ(FindVolumeNeed(report, sgTight), -1);

  // A first copy that is short does not take the room of the next.
  auto second = Needs({{"/a/1.img", 30 * GiB}, {"/a/2.img", 10 * GiB}});
  GradeSpaceNeeds(report, second, false);
  EXPECT_EQ(second[0].State, sgShort);
  EXPECT_EQ(second[1].State, sgEnough);
}

TEST(SpaceCheck, ReplacesAreGradedAlone) {
  TFakeVolumes volumes(11 * GiB);
  TSpaceReport report;
  auto needs = Needs({{"/a/1.img", 10 * GiB}, {"/a/2.img", 4 * GiB}});
  GradeSpaceNeeds(report, needs, true);
  EXPECT_EQ(needs[0].State, sgTight);
  EXPECT_EQ(needs[1].State, sgEnough);
  EXPECT_EQ(report.Volumes[0].Needed, 10 * GiB + 64 * MiB);
  TVolumeSpace space;
  space.VolumePath = "/mnt/usb/";
  space.FreeBytes = 1536;
  EXPECT_EQ(FormatSpaceShortage(4294967296, 64 * MiB, space),
            "Not enough space on /mnt/usb/: 4.0 GB needed and 64.0 MB kept in reserve, 1.5 KB free");
}

// A trim asks for the room its writer will take, tables only for what it keeps: empty QCOW2 disks
// of many terabytes made by qemu-img trim on a volume with little room, while a disk whose kept
// data cannot fit is still declined. What was written never exceeds what was asked for. A disk
// that stores 120 MiB of zeros as data fits too: the analysis's figures count those clusters
// whole, and the trim reads what its writer stores of them before it refuses.
TEST(SpaceCheck, ATrimAsksForTheRoomItsWriterTakes) {
  PNX_REQUIRE_TOOL("qemu-img");
  PNX_REQUIRE_TOOL("qemu-io");
  RegisterContainerFormats();
  RegisterVolumeReaders();
  struct TCase {
    const char* Size;
    std::vector<const char*> Writes;  // qemu-io commands
    bool Fits;
  } cases[] = {
      {"16T", {}, true},
      {"200T", {}, true},
      {"64T", {"write -P 0x5a 0 4M", "write -P 0x5b 32T 4M", "write -P 0x5c 63T 4M"}, true},
      {"64T", {"write -P 0x5a 0 120M"}, false},
      {"64T", {"write -P 0 0 120M"}, true},
  };
  constexpr int64_t kFree = 128 * MiB;
  pnxtest::TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Size << " with " << c.Writes.size() << " writes");
    const std::string image = dir / "disk.qcow2", out = dir / "out.qcow2";
    pnxtest::RunOk("rm -f " + pnxtest::Quote(image) + " " + pnxtest::Quote(out) + " && qemu-img create -q -f qcow2 " +
                   pnxtest::Quote(image) + " " + c.Size);
    for (const char* w : c.Writes)
      pnxtest::RunOk("qemu-io -f qcow2 -c '" + std::string(w) + "' " + pnxtest::Quote(image));
    const TSmallVolume small(kFree);
    if (!c.Fits) {
      try {
        TrimToFile(image, out, DefaultTrimOptions(), "", nullptr);
        ADD_FAILURE() << "a copy larger than the room was not declined";
      } catch (const EDeclined& e) {
        EXPECT_EQ(e.Kind(), rkNoSpace);
        EXPECT_EQ(std::string(e.what()).rfind("Not enough space on /small/: ", 0), 0u) << e.what();
      }
      EXPECT_FALSE(PathExists(out));
      EXPECT_FALSE(PathExists(out + ".palinx-tmp"));
      continue;
    }
    auto report = TrimToFile(image, out, DefaultTrimOptions(), "", nullptr);
    EXPECT_EQ(pnxtest::Run("qemu-img compare -q " + pnxtest::Quote(image) + " " + pnxtest::Quote(out)).ExitCode, 0);
    // The zeros are written as zero clusters, which take no room of their own.
    if (report->Rebuild.BlocksZero > 0) {
      EXPECT_EQ(report->Rebuild.BlocksWritten, 0);
      EXPECT_LT(SpaceNeeded(report->Rebuild.OutputSizeOnDisk), kFree);
      continue;
    }
    const int64_t blocks = report->Rebuild.BlocksWritten;
    const int64_t asked = Qcow2WriterClass().EstimateSize(report->BlocksTotal, blocks, report->BlockSize, 1, -1);
    // The room on a volume that keeps holes, and the length on one that keeps none.
    EXPECT_GE(asked, report->Rebuild.OutputSizeOnDisk);
    EXPECT_GE(Qcow2WriterClass().EstimateLength(report->BlocksTotal, blocks, report->BlockSize, 1, 0),
              report->Rebuild.OutputSize);
    EXPECT_LE(SpaceNeeded(asked), kFree);
  }
}

// The room a copy is asked for is what its writer takes, container by container: its kept data,
// its own tables as it lays them out and rounds them. Never less than the copy takes with holes
// (Bytes) or as one length on a volume that keeps none (Whole), and not far above either.
TEST(SpaceCheck, TheEstimateFollowsEachWritersLayout) {
  PNX_REQUIRE_TOOL("qemu-img");
  PNX_REQUIRE_TOOL("qemu-io");
  RegisterContainerFormats();
  RegisterVolumeReaders();
  pnxtest::TTempDir dir;
  // A 3 GiB disk without a file system (kept whole where it stores data): data at the start, an
  // unaligned run, a lone cluster past the first 2 GiB (a second piece of a split copy), the end.
  const std::string image = dir / "disk.qcow2";
  pnxtest::RunOk("qemu-img create -q -f qcow2 " + pnxtest::Quote(image) + " 3G");
  for (const char* w : {"write -P 0x5a 0 3M", "write -P 0x5b 1073754112 1300k", "write -P 0x5c 2684354560 64k",
                        "write -P 0x5d 3220176896 1M"})
    pnxtest::RunOk("qemu-io -f qcow2 -c '" + std::string(w) + "' " + pnxtest::Quote(image));
  auto source = OpenImage(image, cfAuto);
  TVolumeMapArray maps;
  BuildAnalysis(*source, maps);
  // Above by the pages of tables it cannot know are left holes: a QCOW2's tables are counted as
  // whole clusters (five at most here).
  constexpr int64_t kPages = 512 * 1024;
  const struct {
    const char* Name;
    int64_t BlockSize;  // 0: the writer's own
    TOutputLayout Layout;
    int64_t Above;
  } cases[] = {
      {"raw.img", 0, olKeep, kPages},
      {"a.qcow2", 0, olKeep, kPages + 5 * 65536},
      {"b.qcow2", 1048576, olKeep, 5 * 1048576},
      {"a.vhdx", 0, olKeep, kPages},
      {"b.vhdx", 33554432, olKeep, kPages},
      {"a.vhd", 0, olKeep, kPages},
      {"b.vhd", 524288, olKeep, kPages},
      {"a.vdi", 0, olKeep, kPages},
      {"a.vmdk", 0, olKeep, kPages},
      {"b.vmdk", 1048576, olKeep, kPages},
      {"split.vmdk", 0, olSplit, kPages},
      {"split1m.vmdk", 1048576, olSplit, kPages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Name << " at " << c.BlockSize);
    TTrimOptions options = DefaultTrimOptions();
    options.BlockSize = c.BlockSize;
    options.Layout = c.Layout;
    options.Verify = false;
    const std::string out = dir / c.Name;
    auto report = TrimToFile(image, out, options, "", nullptr);
    const TRebuildResult& r = report->Rebuild;
    const TContainerWriterClass* writer = FindWriterClass(report->OutputFormat, report->OutputLayout);
    ASSERT_NE(writer, nullptr);
    // The figures of the plan the trim wrote by.
    TTrimPlan plan(*source, maps, TDiscardChoice{}, report->BlockSize);
    const TOutputEstimate e =
        EstimateOutputSpace(*writer, plan.Figures(), static_cast<int32_t>(r.OutputFiles.size()), source->VirtualSize());
    int64_t length = 0;
    for (const std::string& f : r.OutputFiles) length += static_cast<int64_t>(std::filesystem::file_size(f));
    EXPECT_GE(e.Bytes, r.OutputSizeOnDisk);
    EXPECT_GE(e.Whole, length);
    EXPECT_LE(e.Bytes, r.OutputSizeOnDisk + c.Above) << "written " << r.OutputSizeOnDisk;
    // Its length: above by a grain of rounding a file at most.
    const auto files = static_cast<int64_t>(r.OutputFiles.size());
    EXPECT_LE(e.Whole, length + 256 * 1024 + files * report->BlockSize) << "length " << length;
    for (const std::string& f : r.OutputFiles) std::filesystem::remove(f);
  }
}

// What an image is offered in place is what its trim in place frees: the file's size on disk
// before less after. Next to nothing where that trim ends with nothing to free (a fixed VHD whose
// free blocks are holes already, a dynamic one that stores none of them): the offer counts the
// copy's tables as its writer lays them out, but not the page a VHD's bitmap sets each kept
// block's data off, which a fixed VHD does not have; and not far below it where it frees
// something (the writer's estimate counts a QCOW2's refcount clusters whole).
TEST(SpaceCheck, AnImageIsOfferedInPlaceWhatItsTrimInPlaceFrees) {
  for (const char* tool : {"qemu-img", "mkfs.fat", "mcopy", "mkfs.btrfs", "mkfs.xfs", "mkswap", "mkfs.ext4"})
    if (!pnxtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  RegisterContainerFormats();
  RegisterVolumeReaders();
  pnxtest::TTempDir dir;
  const std::string raw = pnxtest::Quote(dir / "disk.raw");
  const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
  // A FAT volume that held a 3 MB file, deleted: its clusters keep the file's bytes.
  const std::string fatDeleted = "truncate -s 32M " + raw + " && mkfs.fat -F 16 " + raw +
                                 " >/dev/null && head -c 3000000 /dev/urandom > " + pnxtest::Quote(dir / "big") +
                                 " && " + mtools + "mcopy -i " + raw + " " + pnxtest::Quote(dir / "big") +
                                 " ::big && " + mtools + "mdel -i " + raw + " ::big";
  const std::string floppy = "truncate -s 1440K " + raw + " && mkfs.fat -F 12 " + raw + " >/dev/null && echo hi > " +
                             pnxtest::Quote(dir / "a.txt") + " && " + mtools + "mcopy -i " + raw + " " +
                             pnxtest::Quote(dir / "a.txt") + " ::a.txt";
  const std::string btrfs = "truncate -s 128M " + raw + " && mkfs.btrfs -q " + raw + " >/dev/null";
  const std::string xfs = "truncate -s 320M " + raw + " && mkfs.xfs -q " + raw;
  const std::string swap = "truncate -s 64M " + raw + " && mkswap -q " + raw;
  const std::string ext4 = "truncate -s 32M " + raw + " && mkfs.ext4 -q " + raw;
  const std::string fixedVhd = "-O vpc -o subformat=fixed,force_size=on",
                    dynamicVhd = "-O vpc -o subformat=dynamic,force_size=on";
  const struct {
    const char* Name;
    std::string Make;
    std::string Convert;
    bool Whole;  // the image written out without holes, as a copy that kept every byte
  } cases[] = {
      {"btrfs-fixed.vhd", btrfs, fixedVhd, false},    {"btrfs-dynamic.vhd", btrfs, dynamicVhd, false},
      {"xfs-fixed.vhd", xfs, fixedVhd, false},        {"xfs-dynamic.vhd", xfs, dynamicVhd, false},
      {"swap-fixed.vhd", swap, fixedVhd, false},      {"swap-dynamic.vhd", swap, dynamicVhd, false},
      {"ext4-fixed.vhd", ext4, fixedVhd, false},      {"floppy.qcow2", floppy, "-O qcow2", false},
      {"fat-fixed.vhd", fatDeleted, fixedVhd, false}, {"fat-whole.vhd", fatDeleted, fixedVhd, true},
      {"fat.qcow2", fatDeleted, "-O qcow2", false},   {"fat.vhdx", fatDeleted, "-O vhdx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = dir / c.Name;
    pnxtest::RunOk("rm -f " + raw + " && " + c.Make + " && qemu-img convert " + c.Convert + " " + raw + " " +
                   pnxtest::Quote(image));
    if (c.Whole)
      pnxtest::RunOk("cp --sparse=never " + pnxtest::Quote(image) + " " + pnxtest::Quote(image + ".w") + " && mv " +
                     pnxtest::Quote(image + ".w") + " " + pnxtest::Quote(image));
    const int64_t offered = AnalyseFile(image, cfAuto)->ReclaimableInPlace(kDiscardNone);
    const int64_t before = SizeOnDiskOf({image}, nullptr);
    try {
      TrimInPlace(image, DefaultTrimOptions(), nullptr);
    } catch (const EDeclined& e) {
      EXPECT_EQ(e.Kind(), rkNothingToFree) << e.what();
    }
    const int64_t freed = before - SizeOnDiskOf({image}, nullptr);
    EXPECT_LE(offered, std::max<int64_t>(0, freed) + 65536) << "freed " << freed;
    // Below by the pages of tables the estimate cannot know are left holes, as the copies' need.
    EXPECT_GE(offered, freed - 512 * 1024 - 5 * 65536) << "freed " << freed;
    // A QCOW2's tables are counted as its writer writes them: the zero pages of its L1 and L2
    // tables and its header's cluster are holes. Counted whole, they hid what a floppy frees.
    if (std::string(c.Name).find(".qcow2") != std::string::npos) {
      EXPECT_GE(offered, freed - 2 * 65536) << "freed " << freed;
    }
    std::cout << c.Name << ": offered " << offered << ", freed " << freed << "\n";
    std::filesystem::remove(image);
  }
}

// An image that is sparse already (trimmed before, then written to and its files deleted) frees
// in place what its trim leaves out of what the file holds now: the promise of the analysis is
// within 5% of the bytes the replace frees (the file's blocks on disk before less after), in
// every format, stored sparse and stored whole (every zero block written out). The ext4 volume
// keeps no journal and few inodes, so that its kept blocks hold little that is zero: a whole
// image frees those zeros too, which no figure read from metadata alone can know. Promised as
// the size on disk less the copy's estimate, the sparse images were offered next to nothing.
TEST(SpaceCheck, TheInPlacePromiseIsWhatTheReplaceFreesInEveryFormat) {
  for (const char* tool : {"qemu-img", "mke2fs", "debugfs"})
    if (!pnxtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  RegisterContainerFormats();
  RegisterVolumeReaders();
  pnxtest::TTempDir dir;
  const std::string raw = dir / "disk.raw", files = dir / "files";
  // 176 files of 512 KiB; the 16 deleted one after another leave 8 MiB of stale data in the file's
  // allocated blocks, and the 80 MiB kept are more than a copy's estimate reads.
  pnxtest::RunOk("mkdir -p " + pnxtest::Quote(files) +
                 " && for i in $(seq 100 275); do head -c 524288 /dev/urandom > " + pnxtest::Quote(files) +
                 "/f$i; done && truncate -s 128M " + pnxtest::Quote(raw) +
                 " && mke2fs -q -F -t ext4 -b 4096 -N 256 -O ^has_journal,^resize_inode -d " + pnxtest::Quote(files) +
                 " " + pnxtest::Quote(raw));
  // The last used block is filled to a 2 MiB boundary: the free clusters that would follow it in
  // its block are zeros the file holds in a whole image, which no figure from metadata can know.
  pnxtest::RunOk("cd " + pnxtest::Quote(dir.Path()) +
                 " && first=$(dumpe2fs disk.raw 2>/dev/null | sed -n 's/^  Free blocks: \\([0-9]*\\)-.*/\\1/p' | "
                 "head -n 1) && head -c $(( (512 - first % 512) % 512 * 4096 )) /dev/urandom > pad && debugfs -w -R "
                 "'write pad pad' disk.raw >/dev/null 2>&1 && for i in $(seq 120 135); do echo \"rm /f$i\"; done > "
                 "rm.txt && debugfs -w -f rm.txt disk.raw >/dev/null 2>&1");
  // The same disk 96 MiB longer, the space past the volume holding 4 KiB of data in each MiB: kept
  // blocks that store a little, past the data a copy's estimate reads, which the estimate counts
  // with a page or two of slack each.
  const std::string tail = dir / "tail.raw";
  pnxtest::RunOk("cp --sparse=always " + pnxtest::Quote(raw) + " " + pnxtest::Quote(tail) + " && truncate -s +96M " +
                 pnxtest::Quote(tail) + " && for i in $(seq 128 223); do head -c 4096 /dev/urandom | dd of=" +
                 pnxtest::Quote(tail) + " bs=4096 seek=$((i * 256)) conv=notrunc status=none; done");
  const struct {
    const char* Format;  // qemu-img's name
    const char* Extension;
    bool Tail;  // qemu-img leaves the rest of a block it writes 4 KiB into as a hole (VDI and VMDK write its zeros)
  } formats[] = {{"raw", "img", true},  {"vhdx", "vhdx", true},   {"vpc", "vhd", true},
                 {"vdi", "vdi", false}, {"qcow2", "qcow2", true}, {"vmdk", "vmdk", false}};
  const struct {
    const char* Name;
    const std::string& Source;
    bool Whole;  // every block stored, zeros and all (qemu-img -S 0)
  } kinds[] = {{"sparse", raw, false}, {"whole", raw, true}, {"tail", tail, false}};
  for (const auto& f : formats) {
    for (const auto& k : kinds) {
      if (&k.Source == &tail && !f.Tail) continue;
      const std::string image = dir / (std::string(k.Name) + "." + f.Extension);
      SCOPED_TRACE(image);
      std::string options = f.Format == std::string("vpc") ? " -o subformat=dynamic,force_size=on" : "";
      pnxtest::RunOk("qemu-img convert -f raw -O " + std::string(f.Format) + options + (k.Whole ? " -S 0 " : " ") +
                     pnxtest::Quote(k.Source) + " " + pnxtest::Quote(image));
      const int64_t promised = AnalyseFile(image, cfAuto)->ReclaimableInPlace(kDiscardNone);
      const int64_t before = SizeOnDiskOf({image}, nullptr);
      TrimInPlace(image, DefaultTrimOptions(), nullptr);
      const int64_t freed = before - SizeOnDiskOf({image}, nullptr);
      std::cout << image << ": promised " << promised << ", freed " << freed << "\n";
      ASSERT_GT(freed, 4 * 1048576);
      EXPECT_NEAR(static_cast<double>(promised), static_cast<double>(freed), 0.05 * static_cast<double>(freed));
      std::filesystem::remove(image);
    }
  }
}

namespace {
// Bytes this process has read through system calls so far (the page cache included); -1 where
// the system does not count them.
int64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  int64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return -1;
}
}  // namespace

// An analysis reads the tables and the file systems' metadata, never the data of the blocks a
// trim keeps: a disk of 128 MiB holding 96 MiB of files reads a few hundred KiB (reading what its
// copy stores as well read 64 MiB more, on every analysis). What a copy stores is read where a
// copy's room is asked for with reading: once for an analysis, at most the scan's budget of data,
// and not at all once its asker has stopped waiting.
TEST(SpaceCheck, AnAnalysisReadsNoDataAndACopysRoomReadsItOnce) {
  for (const char* tool : {"mke2fs"})
    if (!pnxtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (BytesReadSoFar() < 0) GTEST_SKIP() << "no read counts in /proc on this system";
  RegisterContainerFormats();
  RegisterVolumeReaders();
  pnxtest::TTempDir dir;
  const std::string image = dir / "disk.img", files = dir / "files";
  pnxtest::RunOk("mkdir -p " + pnxtest::Quote(files) + " && for i in $(seq 1 24); do head -c 4194304 /dev/urandom > " +
                 pnxtest::Quote(files) + "/f$i; done && truncate -s 128M " + pnxtest::Quote(image) +
                 " && mke2fs -q -F -t ext4 -d " + pnxtest::Quote(files) + " " + pnxtest::Quote(image));
  constexpr int64_t kMetadata = 4 * 1048576;  // far above what the walk reads, far below the data
  int64_t before = BytesReadSoFar();
  TJobRunner runner;
  TImageItem* item = runner.AddImage(image, cfAuto);
  item->SetAnalysis(AnalyseFile(image, cfAuto));
  item->AnalysisState = asReady;
  EXPECT_LT(BytesReadSoFar() - before, kMetadata);
  TTrimTargetArray targets;
  runner.PlanTargets(targets, {item}, false, dir / "out", false);
  ASSERT_EQ(targets.size(), 1u);
  const TTrimOptions options = DefaultTrimOptions();
  const int64_t bound = EstimateCopy(*item->Analysis, targets[0].OutputPath, options).Bytes;
  // An asker that stopped waiting reads no data, and the bound stands.
  std::atomic<bool> stop{true};
  TSpaceReport report;
  before = BytesReadSoFar();
  runner.CheckSpace(report, targets, false, options, srAll, &stop);
  EXPECT_LT(BytesReadSoFar() - before, kMetadata);
  EXPECT_EQ(report.Outputs, bound);
  EXPECT_EQ(item->StoredFiguresFor(kDiscardNone), nullptr);
  // Asked for with reading, it reads up to the budget once; the figures then count what the
  // writer stores, never more than the bound.
  stop = false;
  before = BytesReadSoFar();
  runner.CheckSpace(report, targets, false, options, srAll, &stop);
  const int64_t first = BytesReadSoFar() - before;
  EXPECT_GT(first, kStoredScanBudget / 2);
  EXPECT_LT(first, kStoredScanBudget + kMetadata);
  ASSERT_NE(item->StoredFiguresFor(kDiscardNone), nullptr);
  EXPECT_LE(report.Outputs, bound);
  before = BytesReadSoFar();
  runner.CheckSpace(report, targets, false, options, srAll, &stop);
  EXPECT_LT(BytesReadSoFar() - before, kMetadata);
}

// A batch plans its copies by the analyses' bounds and reads what a copy stores only where the
// bound finds no room: a disk that stores 120 MiB of zeros as data is not refused a volume with
// 128 MiB free, and where the bound fits nothing is read.
TEST(SpaceCheck, ABatchReadsWhatACopyStoresOnlyWhereTheBoundFindsNoRoom) {
  PNX_REQUIRE_TOOL("qemu-img");
  PNX_REQUIRE_TOOL("qemu-io");
  RegisterContainerFormats();
  RegisterVolumeReaders();
  pnxtest::TTempDir dir;
  const std::string image = dir / "disk.qcow2";
  pnxtest::RunOk("qemu-img create -q -f qcow2 " + pnxtest::Quote(image) +
                 " 1G && qemu-io -f qcow2 -c 'write -P 0 0 120M' " + pnxtest::Quote(image));
  int64_t freeBytes = 128 * MiB;
  const TSmallVolume small(freeBytes);
  const struct {
    int64_t Free;
    TStoredReading Reading;
    int32_t Clash;
    bool Read;
  } cases[] = {
      {128 * MiB, srNone, tcNoSpace, false}, {8 * GiB, srShort, tcNone, false}, {128 * MiB, srShort, tcNone, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Free << " free, reading " << c.Reading);
    freeBytes = c.Free;
    TJobRunner runner;
    TImageItem* item = runner.AddImage(image, cfAuto);
    item->SetAnalysis(AnalyseFile(image, cfAuto));
    item->AnalysisState = asReady;
    TTrimTargetArray targets;
    runner.PlanTargets(targets, {item}, false, dir / "out", false);
    ASSERT_EQ(targets.size(), 1u);
    TSpaceReport report;
    runner.CheckSpace(report, targets, false, DefaultTrimOptions(), c.Reading);
    EXPECT_EQ(targets[0].Clash, c.Clash);
    EXPECT_EQ(item->StoredFiguresFor(kDiscardNone) != nullptr, c.Read);
  }
}

// A copy's estimate counts what its writer stores of the kept blocks: no block whose data reads
// as zero, and none of the zero pages of the others where it leaves holes. The images hold a FAT
// volume with a file of zeros in use: mcopy writes its zeros out, so the raw image stores them as
// data, and qemu-img stores every block of the other formats when told to (-S 0). Each image is
// copied in its own format, as the desktop copies it, onto ext4 (which keeps holes) and exFAT
// (which keeps none): the estimate there is never below what the copy's files take (their blocks
// on disk), and above only by the pages of tables it cannot know are left holes and a page or two
// a block. Counting the zeros as stored data put the estimate of a raw copy 6 MB above.
TEST(SpaceCheck, ACopysEstimateIsWhatItsFilesTakeOnEachVolume) {
  for (const char* tool : {"qemu-img", "mkfs.fat", "mcopy", "mkfs.exfat"})
    if (!pnxtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  RegisterContainerFormats();
  RegisterVolumeReaders();
  pnxtest::TTempDir dir;
  pnxtest::TFuseMount exfat(pnxtest::MakeExFat(dir, 64), dir / "exfat");
  if (!exfat.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
  const std::string raw = dir / "disk.img", q = pnxtest::Quote(raw);
  const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
  pnxtest::RunOk("truncate -s 32M " + q + " && mkfs.fat -F 16 " + q + " >/dev/null && head -c 6000000 /dev/zero > " +
                 pnxtest::Quote(dir / "zeros") + " && head -c 2000000 /dev/urandom > " + pnxtest::Quote(dir / "data") +
                 " && head -c 3000000 /dev/urandom > " + pnxtest::Quote(dir / "gone") + " && " + mtools + "mcopy -i " +
                 q + " " + pnxtest::Quote(dir / "data") + " " + pnxtest::Quote(dir / "gone") + " " +
                 pnxtest::Quote(dir / "zeros") + " :: && " + mtools + "mdel -i " + q + " ::gone");
  const struct {
    const char* Name;
    const char* Convert;  // qemu-img's options, none for the raw image itself
    int64_t Above;        // pages of tables the estimate counts whole, and of the blocks
  } cases[] = {
      {"disk.img", nullptr, 128 * 1024},
      {"disk.qcow2", "-O qcow2", 5 * 65536},
      {"disk.vhdx", "-O vhdx", 512 * 1024},
      {"disk.vhd", "-O vpc -o subformat=dynamic,force_size=on", 512 * 1024},
      {"disk.vdi", "-O vdi", 128 * 1024},
      {"disk.vmdk", "-O vmdk", 512 * 1024},
      {"split.vmdk", "-O vmdk -o subformat=twoGbMaxExtentSparse", 512 * 1024},
  };
  const std::string ext4 = dir / "ext4";
  pnxtest::RunOk("mkdir " + pnxtest::Quote(ext4));
  for (const auto& c : cases) {
    const std::string source = dir / c.Name;
    if (c.Convert)
      pnxtest::RunOk("qemu-img convert -S 0 " + std::string(c.Convert) + " " + q + " " + pnxtest::Quote(source));
    const auto analysis = AnalyseFile(source, cfAuto);
    std::array<TTrimFigures, 8> stored{};
    ASSERT_TRUE(ReadStoredFigures(*analysis, kStoredScanBudget, nullptr, stored));
    for (const std::string& folder : {ext4, dir / "exfat"}) {
      TVolumeSpace space;
      ASSERT_TRUE(GetVolumeSpace(folder + "/", space));
      SCOPED_TRACE(::testing::Message() << c.Name << " on " << space.VolumePath);
      if (analysis->Format() == cfRaw && space.Sparse == 2) continue;  // declined there: it could not shrink
      TTrimOptions options = DefaultTrimOptions();
      options.Verify = false;
      const std::string out = folder + "/" + c.Name;
      const TOutputEstimate e = EstimateCopy(*analysis, out, options, &stored[0]);
      // Without the data read the estimate is a bound: never below either.
      const TOutputEstimate bound = EstimateCopy(*analysis, out, options);
      const auto report = TrimToFile(source, out, options, "", nullptr);
      const int64_t taken = SizeOnDiskOf(report->Rebuild.OutputFiles, nullptr);
      const int64_t estimate = space.Sparse == 2 ? e.Whole : e.Bytes;
      EXPECT_GE(estimate, taken);
      EXPECT_LE(estimate, taken + c.Above) << "taken " << taken;
      EXPECT_GE(space.Sparse == 2 ? bound.Whole : bound.Bytes, estimate);
      std::cout << c.Name << (space.Sparse == 2 ? " on exFAT" : " on ext4") << ": estimate " << estimate << ", taken "
                << taken << "\n";
      for (const std::string& f : report->Rebuild.OutputFiles) std::filesystem::remove(f);
    }
  }
}
