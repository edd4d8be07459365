// The disk-layout walker over tool-made disks, the layout records' own checks, and container views.
#include <gtest/gtest.h>

#include "engine/disk/Disk.Partition.h"
#include "engine/fs/Fs.Btrfs.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.View.h"
#include "engine/volume/Volume.Walk.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

constexpr int64_t kWalkerMiB = 1048576;

// Accepts volumes whose ext superblock magic is present; can be told to fail.
class TExtLikeReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TExtLikeReader"; }
  bool Probe(const TParseBuffer& boot) const override { return boot.Size() >= 1082 && boot.ReadU16(1080) == 0xEF53; }
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override {
    if (fail == 1) throw EParseError(rkDamaged, "ext superblock at 0x%x is damaged", start + 1024);
    if (fail == 2)
      throw EDeclined(rkUnclean, "ext volume needs recovery; run e2fsck in the guest and unmount it cleanly");
    auto map = std::make_unique<TVolumeMap>();
    map->SetKind(fkExt4);
    map->SetStart(start);
    map->SetLength(length);
    map->SetClusterSize(4096);
    map->SetClusterCount(length / 4096);
    map->SetAllocation(std::make_unique<TBitVector>(length / 4096));
    return map;
  }
  int fail = 0;
};

class TRegistryScope {
 public:
  explicit TRegistryScope(TVolumeReaderClasses readers) : saved_(SwapVolumeReaders(std::move(readers))) {}
  ~TRegistryScope() { SwapVolumeReaders(std::move(saved_)); }

 private:
  TVolumeReaderClasses saved_;
};

std::string Disk(const TTempDir& dir, const std::string& name, int64_t size) {
  RunOk("truncate -s " + std::to_string(size) + " " + Quote(dir / name));
  return dir / name;
}

}  // namespace

TEST(DiskWalker, MapsEveryPartitionInLayoutOrderAndKeepsWhatNoReaderKnows) {
  PNX_REQUIRE_TOOL("sfdisk");
  PNX_REQUIRE_TOOL("mkfs.ext4");
  TTempDir dir;
  const std::string path = Disk(dir, "d.img", 16 * kWalkerMiB);
  RunOk(
      "printf 'label: dos\\nstart=2048, size=8192, type=83\\nstart=10240, type=5\\nsize=4096, type=83\\n"
      "size=4096, type=7\\n' | sfdisk -q " +
      Quote(path));
  // An ext4 file system in the first logical partition (at sector 12288); the rest stays empty.
  RunOk("mke2fs -q -F -t ext4 -E offset=" + std::to_string(12288 * 512) + " " + Quote(path) + " 2M");
  TExtLikeReader ext;
  TRegistryScope scope({&ext});
  TMemoryDisk disk(ReadFileBytes(path));

  TDiskLayout layout;
  TVolumeMapArray maps = ReadDiskLayout(disk, layout);
  ASSERT_EQ(layout.Scheme, psMbr);
  ASSERT_EQ(layout.Partitions.size(), 3u);
  ASSERT_EQ(maps.size(), 3u);
  for (size_t i = 0; i < maps.size(); ++i) {
    EXPECT_EQ(maps[i]->Start(), layout.Partitions[i].Start);
    EXPECT_EQ(maps[i]->Length(), layout.Partitions[i].Length);
    const bool isExt = layout.Partitions[i].Start == 12288 * 512;
    EXPECT_EQ(maps[i]->Kind(), isExt ? fkExt4 : fkUnknown);
    EXPECT_EQ(maps[i]->Reason(), isExt ? "" : "no recognised file system");
    EXPECT_EQ(maps[i]->ReasonKind(), isExt ? rkOther : rkUnrecognised);
    EXPECT_EQ(maps[i]->Allocation() != nullptr, isExt);
  }

  // A damaged file system keeps its volume; a dirty one ends the whole disk's reading.
  ext.fail = 1;
  maps = ReadDiskLayout(disk, layout);
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[1]->Reason(), Fmt("ext superblock at 0x%x is damaged", 12288 * 512 + 1024));
  EXPECT_EQ(maps[1]->ReasonKind(), rkDamaged);
  ext.fail = 2;
  EXPECT_THROW(ReadDiskLayout(disk, layout), EDeclined);
}

// The devices of a Btrfs pool made on plain files by mkfs.btrfs, copied into the partitions of one
// disk: the refusal says how many of the pool's devices the image holds.
TEST(DiskWalker, BtrfsPoolRefusalCountsTheDevicesTheImageHolds) {
  PNX_REQUIRE_TOOL("mkfs.btrfs");
  PNX_REQUIRE_TOOL("sfdisk");
  RegisterContainerFormats();
  TRegistryScope scope({&BtrfsReaderClass});
  struct TCase {
    int Devices;
    int Held;
    TReasonKind Kind;
    const char* Message;
  };
  const TCase cases[] = {
      {2, 2, rkUnsupported,
       "btrfs pool spans 2 devices and this image holds both of them; pools of several devices are not trimmed"},
      {2, 1, rkIncomplete, "btrfs pool spans 2 devices and this image holds one of them"},
      {3, 2, rkIncomplete, "btrfs pool spans 3 devices and this image holds 2 of them"},
      {3, 3, rkUnsupported,
       "btrfs pool spans 3 devices and this image holds all of them; pools of several devices are not trimmed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TTempDir dir;
    std::string devices;
    for (int i = 0; i < c.Devices; ++i) devices += " " + Quote(Disk(dir, "dev" + std::to_string(i), 128 * kWalkerMiB));
    RunOk("mkfs.btrfs -f -q -d raid1 -m raid1" + devices + " >/dev/null");
    // Three partitions of 128 MiB at 1, 129 and 257 MiB; the first Held get a device each.
    const std::string path = Disk(dir, "pool.img", 400 * kWalkerMiB);
    RunOk(
        "printf 'label: gpt\\nstart=2048, size=262144\\nstart=264192, size=262144\\nstart=526336, size=262144\\n' "
        "| sfdisk -q " +
        Quote(path));
    for (int i = 0; i < c.Held; ++i) {
      RunOk("dd if=" + Quote(dir / ("dev" + std::to_string(i))) + " of=" + Quote(path) +
            " bs=1M seek=" + std::to_string(1 + 128 * i) + " conv=notrunc,sparse status=none");
    }
    auto disk = OpenImage(path, cfRaw);
    TDiskLayout layout;
    try {
      ReadDiskLayout(*disk, layout);
      ADD_FAILURE() << "the pool was walked";
    } catch (const EDeclined& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.Kind(), c.Kind);
    }
  }
}

TEST(DiskWalker, BareVolumes) {
  PNX_REQUIRE_TOOL("mkfs.ext4");
  PNX_REQUIRE_TOOL("mkfs.fat");
  TTempDir dir;
  TExtLikeReader ext;
  TRegistryScope scope({&ext});

  // A FAT boot sector in sector 0 is a bare volume even when no reader maps it.
  const std::string fat = Disk(dir, "fat.img", 4 * kWalkerMiB);
  RunOk("mkfs.fat -F 12 " + Quote(fat));
  // ext4 has no boot sector the scanner knows: the walker finds it by mapping the whole disk.
  const std::string e4 = Disk(dir, "ext.img", 4 * kWalkerMiB);
  RunOk("mke2fs -q -F -t ext4 " + Quote(e4));
  struct TCase {
    std::string Path;
    int Fail;
    TPartitionScheme Scheme;
    TFsKind Kind;  // of the one map, when there is one
  };
  for (const TCase& c :
       {TCase{fat, 0, psVolume, fkUnknown}, TCase{e4, 0, psVolume, fkExt4}, TCase{e4, 1, psNone, fkUnknown}}) {
    SCOPED_TRACE(c.Path + " fail " + std::to_string(c.Fail));
    ext.fail = c.Fail;
    TMemoryDisk disk(ReadFileBytes(c.Path));
    TDiskLayout layout;
    TVolumeMapArray maps = ReadDiskLayout(disk, layout);
    EXPECT_EQ(layout.Scheme, c.Scheme);
    if (c.Scheme == psNone) {  // a damaged bare volume: nothing listed, the plan keeps the disk
      EXPECT_TRUE(layout.Partitions.empty());
      EXPECT_TRUE(maps.empty());
      continue;
    }
    ASSERT_EQ(layout.Partitions.size(), 1u);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(layout.Partitions[0].Start, 0);
    EXPECT_EQ(layout.Partitions[0].Length, 4 * kWalkerMiB);
    EXPECT_EQ(PartitionTypeText(layout.Partitions[0]), "Volume without partition table");
    EXPECT_EQ(maps[0]->Kind(), c.Kind);
    EXPECT_EQ(maps[0]->Length(), 4 * kWalkerMiB);
  }
  // Unknown content and no table: no entries, no maps.
  TMemoryDisk blank(TBytes(kWalkerMiB, 0));
  TDiskLayout layout;
  EXPECT_TRUE(ReadDiskLayout(blank, layout).empty());
  EXPECT_EQ(layout.Scheme, psNone);
}

TEST(DiskLayoutRecords, AddPartitionChecksNestingAndOverlap) {
  TDiskLayout layout;
  layout.Scheme = psMbr;
  auto add = [&](int64_t start, int64_t length, int32_t parent = 0, bool isVirtual = false) {
    TPartition p;
    InitPartition(p, start, length);
    p.Parent = parent;
    p.Virtual = isVirtual;
    AddPartition(layout, p);
    return p.Index;
  };
  EXPECT_EQ(add(0, 100), 1);
  EXPECT_EQ(add(100, 100), 2);          // touching is not overlapping
  EXPECT_EQ(add(110, 50, 2), 3);        // inside its parent, not compared with it
  EXPECT_EQ(add(110, 50, 1, true), 4);  // virtual: never placed or compared
  struct TCase {
    int64_t Start, Length;
    int32_t Parent;
    bool Virtual;
    std::string Message;
  };
  for (const TCase& c : {TCase{199, 10, 0, false, "MBR partitions 2 and 5 overlap"},
                         TCase{150, 51, 2, false, "Volume 5 lies outside partition 2"},
                         TCase{150, 20, 2, false, "MBR partitions 3 and 5 overlap"},
                         TCase{0, 1, 5, false, "Partition 5 nests in a partition that does not exist"},
                         TCase{0, 1, -1, false, "Partition 5 nests in a partition that does not exist"},
                         TCase{0, 1, 0, true, "Virtual volume 5 nests in nothing"}}) {
    try {
      add(c.Start, c.Length, c.Parent, c.Virtual);
      ADD_FAILURE() << c.Message;
    } catch (const EPnxError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  EXPECT_EQ(layout.Partitions.size(), 4u);  // refusals leave the layout as it was
  while (layout.Partitions.size() < 1024) add(1000 + static_cast<int64_t>(layout.Partitions.size()), 1);
  EXPECT_THROW(add(5000, 1), EParseError);

  EXPECT_EQ(MbrTypeName(0x1C), "Unknown (0x1C)");
  EXPECT_EQ(MbrTypeName(0x85), "Extended");
  TGuid g;
  g.Data1 = 0x12;
  EXPECT_EQ(GptTypeName(g), "Unknown {00000012-0000-0000-0000-000000000000}");
}

TEST(ContainerView, ReadsPiecesAndHolesAndDerivesBlockStates) {
  // Source: 8 blocks of 4 KiB; blocks 2 and 5 hold data.
  TBytes bytes(8 * 4096, 0);
  std::fill_n(bytes.begin() + 2 * 4096, 4096, 'a');
  std::fill_n(bytes.begin() + 5 * 4096, 4096, 'b');
  TMemoryDisk source(bytes, 512, 4096);
  // View: 2 KiB from source block 5, a 6 KiB hole, 8 KiB over blocks 1-2 (absent, present).
  TContainerView view(source, {{0, 5 * 4096 + 2048, 2048}, {2048, -1, 6144}, {8192, 4096, 8192}}, "vg/lv");
  EXPECT_EQ(view.VirtualSize(), 16384);
  EXPECT_EQ(view.GetName(), "vg/lv");
  EXPECT_EQ(view.BlockCount(), 4);

  std::string got(16384, '?');
  view.Read(0, got.data(), 16384);
  EXPECT_EQ(got, std::string(2048, 'b') + std::string(6144 + 4096, '\0') + std::string(4096, 'a'));
  EXPECT_EQ(view.BlockState(0), bsPresent);  // part of present source block 5
  EXPECT_EQ(view.BlockState(1), bsAbsent);   // only hole
  EXPECT_EQ(view.BlockState(2), bsAbsent);   // source block 1
  EXPECT_EQ(view.BlockState(3), bsPresent);
  EXPECT_EQ(view.LocatePiece(8191), 1);

  struct TCase {
    TViewPieces Pieces;
    std::string Message;
  };
  for (const TCase& c : {TCase{{{0, 0, 4096}, {4097, 0, 10}}, "v: piece 1 does not follow on or lies outside the disk"},
                         TCase{{{0, 0, 0}}, "v: piece 0 does not follow on or lies outside the disk"},
                         TCase{{{0, 8 * 4096 - 10, 11}}, "v: piece 0 does not follow on or lies outside the disk"},
                         TCase{{{0, -2, 11}}, "v: piece 0 does not follow on or lies outside the disk"}}) {
    try {
      TContainerView bad(source, c.Pieces, "v");
      ADD_FAILURE() << c.Message;
    } catch (const EPnxError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  try {
    view.LocatePiece(16384);
    ADD_FAILURE();
  } catch (const EPnxError& e) {
    EXPECT_EQ(e.Message(), "vg/lv: offset 16384 is in no piece");
  }
}
