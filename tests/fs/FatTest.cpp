// FAT12/16/32 volumes made by mkfs.fat and filled by mtools, checked against fsck.fat's count of
// used clusters and mshowfat's cluster chains; mutations of them reach the declines.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Fat.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Raw.h"
#include "tests/fs/FsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace pnxtest;
using namespace pnxfs;

const std::string kMtools = "MTOOLS_SKIP_CHECK=1 ";
constexpr int64_t kSector = 512;

// A volume of `sectors` 512-byte sectors with one sector per cluster, so the cluster count is
// exact; mkfs.fat aligns nothing and keeps to the given size.
std::string MakeFat(const TTempDir& dir, const std::string& name, int bits, int64_t sectors,
                    const std::string& options = "-n PALVOL") {
  const std::string path = dir / name;
  RunOk("truncate -s " + std::to_string(sectors * kSector) + " " + Quote(path));
  RunOk("mkfs.fat -a -F " + std::to_string(bits) + " -s 1 -S 512 -R " + (bits == 32 ? "32" : "1") +
        " -f 2 -r 512 -g 1/1 " + options + " " + Quote(path));
  return path;
}

int64_t FsckUsedClusters(const std::string& path) {
  const std::string out = RunOk("fsck.fat -n -v " + Quote(path));
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"((\d+) files, (\d+)/(\d+) clusters)"))) {
    ADD_FAILURE() << "no cluster count in fsck.fat output:\n" << out;
    return -1;
  }
  return std::stoll(m[2]);
}

// The file's clusters as mshowfat prints them ("<2-21> <27-36>"), in the map's numbering.
TExtentArray ShowFat(const std::string& image, const std::string& file) {
  const std::string out = RunOk(kMtools + "mshowfat -i " + Quote(image) + " " + Quote("::" + file));
  TExtentArray extents;
  const std::regex run(R"(<(\d+)(?:-(\d+))?>)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), run); it != std::sregex_iterator(); ++it) {
    const int64_t a = std::stoll((*it)[1]);
    const int64_t b = (*it)[2].matched ? std::stoll((*it)[2]) : a;
    extents.push_back({a - 2, b - a + 1});
  }
  return extents;
}

void WriteRandom(const std::string& path, int64_t bytes, const std::string& head = "") {
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  uint32_t x = 2463534242u ^ static_cast<uint32_t>(bytes);
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  std::copy(head.begin(), head.end(), data.begin());
  WriteFileBytes(path, data);
}

// Files, a subdirectory, deleted files, a page file that fills a freed hole and goes on after
// the next file (two fragments), and a hibernation file that holds a saved image.
void Populate(const TTempDir& dir, const std::string& image) {
  WriteRandom(dir / "a.bin", 10240);
  WriteRandom(dir / "b.bin", 2560);
  WriteRandom(dir / "p.bin", 15000);
  WriteRandom(dir / "h.bin", 2004, "hibr");
  const std::string m = kMtools + "mcopy -i " + Quote(image) + " ";
  const std::string del = kMtools + "mdel -i " + Quote(image) + " ";
  RunOk(m + Quote(dir / "a.bin") + " ::A.BIN");
  RunOk(m + Quote(dir / "b.bin") + " ::B.BIN");
  RunOk(del + "::A.BIN");
  RunOk(m + Quote(dir / "p.bin") + " ::PAGEFILE.SYS");
  RunOk(m + Quote(dir / "h.bin") + " ::HIBERFIL.SYS");
  RunOk(kMtools + "mmd -i " + Quote(image) + " ::DIR");
  RunOk(m + Quote(dir / "b.bin") + " ::DIR/C.BIN");
  RunOk(m + Quote(dir / "a.bin") + " ::DIR/GONE.BIN");
  RunOk(del + "::DIR/GONE.BIN");
}

int64_t FatOffset(const std::string& image, int copy) {
  const auto boot = ReadFileBytes(image);
  const int64_t reserved = boot[14] | (boot[15] << 8);
  int64_t fatSectors = boot[22] | (boot[23] << 8);
  if (fatSectors == 0) fatSectors = boot[36] | (boot[37] << 8) | (boot[38] << 16) | (int64_t{boot[39]} << 24);
  return (reserved + copy * fatSectors) * kSector;
}

class FatBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PNX_REQUIRE_TOOL("mkfs.fat");
    PNX_REQUIRE_TOOL("mcopy");
    PNX_REQUIRE_TOOL("fsck.fat");
  }
};

// Each side of the two cluster-count boundaries. mkfs.fat makes no FAT16 below 4,087 clusters,
// so that case is a 4,087-cluster FAT16 whose total-sector field and file are cut by two.
TEST_F(FatBoundaryTest, VariantUsedClustersAndDiscardableChains) {
  struct TCase {
    int Bits;
    int64_t Sectors;
    int64_t CutTo;  // 0 = keep mkfs.fat's size
    int64_t Clusters;
    TFsKind Kind;
  };
  const TCase cases[] = {
      {12, 4141, 0, 4084, fkFat12},
      {16, 4152, 4150, 4085, fkFat16},
      {16, 66069, 0, 65524, fkFat16},
      {32, 66581, 0, 65525, fkFat32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Fmt("FAT%d, %d clusters", c.Bits, c.Clusters));
    TTempDir dir;
    const std::string image = MakeFat(dir, "v.img", c.Bits, c.Sectors);
    if (c.CutTo != 0) {
      PatchFile(image, 19, {static_cast<uint8_t>(c.CutTo & 0xFF), static_cast<uint8_t>(c.CutTo >> 8)});
      RunOk("truncate -s " + std::to_string(c.CutTo * kSector) + " " + Quote(image));
    }
    Populate(dir, image);

    const auto map = ReadImage(FatReaderClass, image);
    EXPECT_EQ(map->Kind(), c.Kind);
    EXPECT_EQ(map->ClusterCount(), c.Clusters);
    EXPECT_EQ(map->ClusterSize(), 512);
    EXPECT_EQ(map->Label(), "PALVOL");
    ASSERT_NE(map->Allocation(), nullptr);
    EXPECT_EQ(map->UsedClusters(), FsckUsedClusters(image));
    // The map starts at cluster 2 and runs to the end of the volume.
    EXPECT_EQ(map->Start() + map->Length(), FileSizeOf(image));
    EXPECT_GE(map->Length(), map->MappedBytes());

    ASSERT_EQ(map->Discardables().size(), 2u);
    const TDiscardable* page = FindDiscardable(*map, "pagefile.sys");
    const TDiscardable* hiber = FindDiscardable(*map, "hiberfil.sys");
    ASSERT_TRUE(page && hiber);
    EXPECT_EQ(page->Kind, dkPageFile);
    EXPECT_EQ(page->Size, 15000);
    EXPECT_FALSE(page->Active);
    EXPECT_EQ(page->Extents, ShowFat(image, "PAGEFILE.SYS"));
    EXPECT_EQ(hiber->Kind, dkHibernation);
    EXPECT_TRUE(hiber->Active);  // starts with "hibr"
    EXPECT_EQ(hiber->Extents, ShowFat(image, "HIBERFIL.SYS"));
    if (c.Bits != 32) {
      EXPECT_EQ(page->Extents.size(), 2u) << "the page file should be fragmented";
    }
    for (const TDiscardable& d : map->Discardables()) {
      for (const TExtent& e : d.Extents) EXPECT_EQ(map->Allocation()->CountRange(e.Start, e.Length), e.Length);
    }
  }
}

TEST_F(FatBoundaryTest, DispatchFindsFatLastAndReadsLabels) {
  RegisterVolumeReaders();
  TTempDir dir;
  // Without -n the boot sector says "NO NAME" and the root directory holds no label entry.
  const std::string image = MakeFat(dir, "v.img", 16, 8192, "");
  auto container = OpenRaw(image);
  auto map = MapVolume(*container, 0, container->VirtualSize());
  EXPECT_EQ(map->Kind(), fkFat16);
  EXPECT_EQ(map->Reason(), "");
  EXPECT_EQ(map->Label(), "");
  EXPECT_TRUE(map->Discardables().empty());
  EXPECT_EQ(map->UsedClusters(), 0);

  // Filled to the last cluster: the run of used entries that ends the table counts too.
  WriteRandom(dir / "fill", map->FreeClusters() * 512);
  RunOk(kMtools + "mcopy -i " + Quote(image) + " " + Quote(dir / "fill") + " ::FILL");
  container = OpenRaw(image);
  map = MapVolume(*container, 0, container->VirtualSize());
  EXPECT_EQ(map->UsedClusters(), map->ClusterCount());
  EXPECT_EQ(map->UsedClusters(), FsckUsedClusters(image));

  // A label entry in the root directory wins over the boot sector's; a lower-case short name
  // and an empty page file are not mistaken for anything.
  RunOk(kMtools + "mlabel -i " + Quote(image) + " ::Data");
  WriteRandom(dir / "empty", 0);
  RunOk(kMtools + "mcopy -i " + Quote(image) + " " + Quote(dir / "empty") + " ::PAGEFILE.SYS");
  container = OpenRaw(image);
  map = MapVolume(*container, 0, container->VirtualSize());
  EXPECT_EQ(map->Label(), "DATA");
  ASSERT_EQ(map->Discardables().size(), 1u);
  EXPECT_EQ(map->Discardables()[0].Size, 0);
  EXPECT_TRUE(map->Discardables()[0].Extents.empty());
}

// Dirty flags and disagreeing copies end the disk's reading with advice; damaged fields keep
// the volume whole with the message.
TEST_F(FatBoundaryTest, DeclinesAndRefusals) {
  const std::string fix = "; run chkdsk in the guest and shut it down cleanly";
  enum TWhere { wBoot, wFirstFat, wSecondFat, wBothFats };
  struct TCase {
    std::string Name;
    int Bits;
    TWhere Where;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
    TReadOutcome Expected;
  };
  const TCase cases[] = {
      {"FAT16 dirty boot flag",
       16,
       wBoot,
       37,
       {0x01},
       {"EDeclined", rkUnclean, "FAT volume is marked dirty in its boot sector" + fix}},
      {"FAT32 dirty boot flag",
       32,
       wBoot,
       65,
       {0x01},
       {"EDeclined", rkUnclean, "FAT volume is marked dirty in its boot sector" + fix}},
      // Entry 1 of FAT16: bit 15 clean shutdown, bit 14 no disk errors; FAT32: bits 27 and 26.
      {"FAT16 unclean shutdown",
       16,
       wFirstFat,
       3,
       {0x7F},
       {"EDeclined", rkUnclean, "FAT volume was not shut down cleanly" + fix}},
      {"FAT16 disk errors",
       16,
       wFirstFat,
       3,
       {0xBF},
       {"EDeclined", rkUnclean, "FAT volume recorded disk errors" + fix}},
      {"FAT32 unclean shutdown",
       32,
       wFirstFat,
       7,
       {0x07},
       {"EDeclined", rkUnclean, "FAT volume was not shut down cleanly" + fix}},
      {"FAT16 copies differ",
       16,
       wSecondFat,
       10,
       {0x34},
       {"EDeclined", rkDamaged, "FAT copies 1 and 2 differ at byte 10" + fix}},
      {"FAT12 copies differ at entry 2",
       12,
       wSecondFat,
       3,
       {0x01},
       {"EDeclined", rkDamaged, "FAT copies 1 and 2 differ at byte 3" + fix}},
      // Entries 0 and 1 may differ between the copies.
      {"FAT16 copies differ in entry 1 only", 16, wSecondFat, 3, {0x7F}, {"ok", rkOther, ""}},
      {"FAT12 has no shutdown flags", 12, wFirstFat, 2, {0x00}, {"ok", rkOther, ""}},
      {"FAT count", 16, wBoot, 16, {5}, {"EParseError", rkDamaged, "FAT count 5 is invalid"}},
      {"total sectors beyond partition",
       16,
       wBoot,
       19,
       {0xFF, 0xFF},
       {"EParseError", rkDamaged, "FAT total sectors 65535 does not fit the 4194304-byte partition"}},
      {"FAT32 version", 32, wBoot, 42, {0x01}, {"EParseError", rkUnsupported, "FAT32 version 1 is unknown"}},
      {"FAT32 root cluster",
       32,
       wBoot,
       44,
       {0x00, 0x00, 0x00, 0x01},
       {"EParseError", rkDamaged, "FAT32 root directory cluster 16777216 lies outside the volume"}},
      // The root directory's cluster points at itself: the walk stops at 2 MiB.
      {"FAT32 root directory loops",
       32,
       wBothFats,
       8,
       {0x02, 0, 0, 0},
       {"EParseError", rkDamaged, "FAT32 root directory: chain runs past 4096 clusters"}},
      {"FAT32 active FAT missing",
       32,
       wBoot,
       40,
       {0x83},
       {"EParseError", rkDamaged, "FAT32 active FAT 3 does not exist"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const int64_t sectors = c.Bits == 32 ? 70000 : c.Bits == 16 ? 8192 : 4000;
    const std::string image = MakeFat(dir, "v.img", c.Bits, sectors);
    WriteRandom(dir / "f.bin", 3000);
    RunOk(kMtools + "mcopy -i " + Quote(image) + " " + Quote(dir / "f.bin") + " ::F.BIN");
    if (c.Where == wBoot) PatchFile(image, c.Offset, c.Bytes);
    if (c.Where == wFirstFat || c.Where == wBothFats) PatchFile(image, FatOffset(image, 0) + c.Offset, c.Bytes);
    if (c.Where == wSecondFat || c.Where == wBothFats) PatchFile(image, FatOffset(image, 1) + c.Offset, c.Bytes);
    const TReadOutcome got = ReadOutcome(FatReaderClass, image);
    EXPECT_EQ(got.Class, c.Expected.Class);
    EXPECT_EQ(got.Kind, c.Expected.Kind);
    EXPECT_EQ(got.Message, c.Expected.Message);
  }
}

// A boot sector with the FAT32 layout over too few clusters, and the reverse, are refused by
// naming both variants.
TEST_F(FatBoundaryTest, LayoutAgainstClusterCount) {
  TTempDir dir;
  const std::string fat16 = MakeFat(dir, "16.img", 16, 8192);
  const auto boot = ReadFileBytes(fat16);
  const uint8_t fatSize[2] = {boot[22], boot[23]};
  const int64_t clusters = ReadImage(FatReaderClass, fat16)->ClusterCount();
  PatchFile(fat16, 22, {0, 0});
  PatchFile(fat16, 36, {fatSize[0], fatSize[1], 0, 0});
  EXPECT_EQ(ReadOutcome(FatReaderClass, fat16).Message,
            Fmt("FAT16 by cluster count (%d) but the boot sector has a FAT32 layout", clusters));
}

// Mirroring turned off: only the active copy counts, and the copies are not compared.
TEST_F(FatBoundaryTest, Fat32WithoutMirroringReadsTheActiveCopy) {
  TTempDir dir;
  const std::string image = MakeFat(dir, "v.img", 32, 70000);
  WriteRandom(dir / "f.bin", 3000);
  RunOk(kMtools + "mcopy -i " + Quote(image) + " " + Quote(dir / "f.bin") + " ::F.BIN");
  const int64_t usedBefore = ReadImage(FatReaderClass, image)->UsedClusters();
  // Mark cluster 1000 used in the second copy only, then make that copy the active one.
  PatchFile(image, FatOffset(image, 1) + 4 * 1000, {0xFF, 0xFF, 0xFF, 0x0F});
  EXPECT_EQ(ReadOutcome(FatReaderClass, image).Class, "EDeclined");
  PatchFile(image, 40, {0x81});
  const auto map = ReadImage(FatReaderClass, image);
  EXPECT_EQ(map->UsedClusters(), usedBefore + 1);
  EXPECT_TRUE(map->Allocation()->GetBit(998));
}

// A page file whose chain loops back on itself is stopped, and one that is cut short is caught.
TEST_F(FatBoundaryTest, DamagedDiscardableChains) {
  TTempDir dir;
  const std::string image = MakeFat(dir, "v.img", 16, 8192);
  WriteRandom(dir / "p.bin", 5120);  // 10 clusters
  RunOk(kMtools + "mcopy -i " + Quote(image) + " " + Quote(dir / "p.bin") + " ::PAGEFILE.SYS");
  const TExtentArray chain = ShowFat(image, "PAGEFILE.SYS");
  ASSERT_EQ(chain.size(), 1u);
  const int64_t first = chain[0].Start + 2;
  const int64_t last = first + 9;
  const std::string loop = dir / "loop.img";
  RunOk("cp " + Quote(image) + " " + Quote(loop));
  for (int copy = 0; copy < 2; ++copy) {
    PatchFile(loop, FatOffset(loop, copy) + 2 * last, {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8)});
    PatchFile(image, FatOffset(image, copy) + 2 * (first + 4), {0xFF, 0xFF});
  }
  EXPECT_EQ(ReadOutcome(FatReaderClass, loop).Message, "pagefile.sys: chain runs past 10 clusters");
  EXPECT_EQ(ReadOutcome(FatReaderClass, image).Message,
            "pagefile.sys: data runs cover 5 clusters, less than the 5120-byte size");
}

// A page file is left out only when no other chain shares its clusters: one that starts inside
// them (an entry in a subdirectory whose first cluster is there) or one that runs into them (a
// FAT entry of another file pointing there) keeps it whole, and the note says why.
TEST_F(FatBoundaryTest, PageFileSharingClustersIsKept) {
  TTempDir dir;
  const std::string clean = MakeFat(dir, "v.img", 16, 8192);
  WriteRandom(dir / "p.bin", 5120);  // 10 clusters each
  WriteRandom(dir / "l.bin", 5120);
  WriteRandom(dir / "o.bin", 1024);
  RunOk(kMtools + "mmd -i " + Quote(clean) + " ::SUB");
  RunOk(kMtools + "mcopy -i " + Quote(clean) + " " + Quote(dir / "l.bin") + " ::SUB/LIVE.BIN");
  RunOk(kMtools + "mcopy -i " + Quote(clean) + " " + Quote(dir / "o.bin") + " ::OTHER.BIN");
  RunOk(kMtools + "mcopy -i " + Quote(clean) + " " + Quote(dir / "p.bin") + " ::PAGEFILE.SYS");
  const int64_t live = ShowFat(clean, "SUB/LIVE.BIN").at(0).Start + 2;
  const TExtentArray other = ShowFat(clean, "OTHER.BIN");
  const int64_t page = ShowFat(clean, "PAGEFILE.SYS").at(0).Start + 2;
  const std::vector<uint8_t> bytes = ReadFileBytes(clean);
  const std::string name = "PAGEFILESYS";
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) - bytes.begin();
  const std::string startsIn = dir / "starts.img", runsInto = dir / "runs.img";
  RunOk("cp " + Quote(clean) + " " + Quote(startsIn) + " && cp " + Quote(clean) + " " + Quote(runsInto));
  PatchFile(startsIn, at + 26, {static_cast<uint8_t>(live), static_cast<uint8_t>(live >> 8)});
  const int64_t otherLast = other.back().Start + other.back().Length - 1 + 2;
  for (int copy = 0; copy < 2; ++copy) {
    PatchFile(runsInto, FatOffset(runsInto, copy) + 2 * otherLast,
              {static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8)});
  }
  EXPECT_EQ(ReadImage(FatReaderClass, clean)->Discardables().size(), 1u);
  EXPECT_EQ(ReadImage(FatReaderClass, clean)->Note(), "");
  for (const std::string& image : {startsIn, runsInto}) {
    SCOPED_TRACE(image);
    auto map = ReadImage(FatReaderClass, image);
    EXPECT_TRUE(map->Discardables().empty());
    EXPECT_EQ(map->Note(), "pagefile.sys shares clusters with other files or metadata, so it is kept");
  }
}

}  // namespace
