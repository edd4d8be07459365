// The trim plan: which blocks stay, checked against a brute-force oracle on random layouts, plus
// the refusals and the counting cases that matter.
#include <gtest/gtest.h>

#include <random>

#include "engine/app/App.Plan.h"
#include "tests/app/AppFakes.h"

using namespace apptest;

namespace {

struct TRandomDisk {
  std::unique_ptr<TStateDisk> Disk;
  TVolumeMapArray Maps;
  TDiscardChoice Choice{};
  int64_t BlockSize = 0;
};

// The layouts must be ones the plan accepts: volumes are placed in ascending order, each starting
// at or after the end of the one before and ending within the disk. Block sizes are powers of two,
// so the constructor has no cause to refuse.
TRandomDisk MakeRandomDisk(std::mt19937_64& rng) {
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  TRandomDisk r;
  // Source blocks run from 512 bytes to 64 KiB and plan blocks, picked separately below, from 512
  // bytes to 256 KiB, so either can be the larger. The disk size is only a multiple of 512, which
  // often leaves a short last block.
  const int64_t srcBlock = int64_t{512} << pick(0, 7);
  const int64_t size = pick(1, 1024) * 512;
  r.Disk = std::make_unique<TStateDisk>(size, srcBlock, std::vector<TBlockState>{});
  for (auto& s : r.Disk->States()) s = static_cast<TBlockState>(pick(0, 2));
  r.BlockSize = int64_t{512} << pick(0, 9);
  for (auto& c : r.Choice) c = pick(0, 1) == 1;
  int64_t pos = 0;
  for (int v = 0; v < 3; ++v) {
    const int64_t start = pos + pick(0, 8) * 512;
    const int32_t cluster = static_cast<int32_t>(512 << pick(0, 5));
    const int64_t room = size - start;
    // Also covers a start past the end, where room is negative. Going on would ask pick for a
    // range whose upper bound is below 1, which uniform_int_distribution does not allow.
    if (room < cluster) break;
    const int64_t count = pick(1, room / cluster);
    std::vector<int64_t> used;
    for (int64_t c = 0; c < count; ++c) {
      if (pick(0, 3) == 0) used.push_back(c);
    }
    auto map = MakeMap(start, cluster, count, used);
    // Extents are drawn without looking at the used clusters or at each other, so they may cover
    // free clusters or overlap.
    for (int d = static_cast<int>(pick(0, 2)); d > 0; --d) {
      const int64_t first = pick(0, count - 1);
      map->Discardables().push_back(
          MakeDiscardable(static_cast<TDiscardKind>(pick(0, 2)), first, pick(1, count - first), pick(0, 1) == 1));
    }
    if (pick(0, 5) == 0) map->SetVirtual(true);
    if (pick(0, 6) == 0) map->SetAllocation(nullptr);
    // A gap of one sector or none lets two volumes meet inside a single plan block.
    pos = start + int64_t{cluster} * count + pick(0, 1) * 512;
    r.Maps.push_back(std::move(map));
  }
  return r;
}

// Per byte: used by no mapped volume's cluster area, or on a used cluster after the discards.
std::vector<bool> KeptBytesOracle(const TRandomDisk& r) {
  const int64_t size = r.Disk->VirtualSize();
  // Starting from all true keeps the gaps between volumes, and whole volumes that are virtual or
  // have no allocation, since the loop skips those.
  std::vector<bool> keep(static_cast<size_t>(size), true);
  for (const auto& map : r.Maps) {
    if (!map->Allocation() || map->Virtual()) continue;
    // Discards are cleared in a copy, so the map's own allocation stays as the plan was given it.
    TBitVector used(map->ClusterCount());
    for (int64_t c = 0; c < map->ClusterCount(); ++c) {
      if (map->Allocation()->GetBit(c)) used.SetBit(c);
    }
    for (const auto& d : map->Discardables()) {
      if (!ShouldDiscard(d, r.Choice)) continue;
      for (const auto& e : d.Extents) used.SetRange(e.Start, e.Length, false);
    }
    for (int64_t c = 0; c < map->ClusterCount(); ++c) {
      if (used.GetBit(c)) continue;
      for (int64_t i = 0; i < map->ClusterSize(); ++i)
        keep[static_cast<size_t>(map->Start() + c * map->ClusterSize() + i)] = false;
    }
  }
  return keep;
}

}  // namespace

TEST(TrimPlan, MatchesBruteForceOnRandomLayouts) {
  // The fixed seed repeats the same layouts on every run with the same standard library, so a
  // failing round can be reproduced.
  std::mt19937_64 rng(20261213);
  for (int round = 0; round < 300; ++round) {
    TRandomDisk r = MakeRandomDisk(rng);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    TTrimPlan plan(*r.Disk, r.Maps, r.Choice, r.BlockSize);
    const std::vector<bool> keepByte = KeptBytesOracle(r);
    const int64_t size = r.Disk->VirtualSize();
    int64_t reclaim = 0, kept = 0;
    for (int64_t b = 0; b < plan.BlockCount(); ++b) {
      // One kept byte is enough to keep the whole block.
      bool expect = false;
      for (int64_t i = b * r.BlockSize; i < std::min(size, (b + 1) * r.BlockSize); ++i)
        expect = expect || keepByte[static_cast<size_t>(i)];
      ASSERT_EQ(plan.IsKept(b), expect) << "block " << b;
      const int64_t p = r.Disk->PresentBytes(b * r.BlockSize, std::min(r.BlockSize, size - b * r.BlockSize));
      if (expect)
        ++kept;
      else
        reclaim += p;
    }
    EXPECT_EQ(plan.KeptBlocks(), kept);
    EXPECT_EQ(plan.Reclaimable(), reclaim);
    // Free extents: exactly the mapped bytes that are not kept.
    const int64_t off = std::uniform_int_distribution<int64_t>(0, size - 1)(rng);
    const int64_t len = std::uniform_int_distribution<int64_t>(1, size - off)(rng);
    TExtentList expectFree;
    for (const auto& map : r.Maps) {
      if (!map->Allocation() || map->Virtual()) continue;
      const int64_t hi = std::min(off + len, map->Start() + map->MappedBytes());
      for (int64_t i = std::max(off, map->Start()); i < hi; ++i) {
        // From i, j runs to the next kept byte or to hi. On a kept byte j equals i and the added
        // length is zero. Setting i to j and then incrementing skips only that kept byte.
        int64_t j = i;
        while (j < hi && !keepByte[static_cast<size_t>(j)]) ++j;
        expectFree.Add(i, j - i);
        i = j;
      }
    }
    expectFree.Normalize();
    EXPECT_EQ(plan.FreeExtents(off, len), expectFree.ToArray());
  }
}

TEST(TrimPlan, Refusals) {
  TStateDisk disk(1048576, 65536, {});
  TVolumeMapArray none;
  ExpectError<EPnxError>([&] { TTrimPlan(disk, none, TDiscardChoice{}, 3000); },
                         "Block size 3000 is not a power of two", rkOther);

  TVolumeMapArray beyond;
  // 129 clusters of 4096 bytes from 524288 end at 1052672, one cluster past the disk's 1048576;
  // 128 would fit exactly.
  beyond.push_back(MakeMap(524288, 4096, 129, {}));
  ExpectError<EPnxError>([&] { TTrimPlan(disk, beyond, TDiscardChoice{}, 0); }, "Volume 0 maps beyond the disk",
                         rkOther);

  TVolumeMapArray overlap;
  overlap.push_back(MakeMap(0, 4096, 16, {}));
  // The first volume ends at 65536 and this one starts at 61440, so they share exactly one
  // cluster.
  overlap.push_back(MakeMap(61440, 4096, 4, {}));
  ExpectError<EPnxError>([&] { TTrimPlan(disk, overlap, TDiscardChoice{}, 0); },
                         "Volume 1 overlaps another mapped volume", rkOther);
}

TEST(TrimPlan, CountsPresentBytesAndDiscards) {
  // 8 blocks of 64 KiB; block 1 is absent in the source. One volume over the whole disk with
  // used clusters in blocks 1 and 2, and a page file of 16 clusters in block 3 and one in block 2.
  TStateDisk disk(524288, 65536, {bsPresent, bsAbsent, bsPresent, bsPresent, bsPresent, bsZero, bsPresent, bsPresent});
  TVolumeMapArray maps;
  // A block holds 16 clusters, so 16 falls in block 1, 32 and 33 in block 2, and 48 and 49 in
  // block 3.
  maps.push_back(MakeMap(0, 4096, 128, {16, 32, 33, 48, 49}));
  maps[0]->Discardables().push_back(MakeDiscardable(dkPageFile, 48, 16));
  // Cluster 32 is still in use after this discard, so block 2 stays.
  maps[0]->Discardables().push_back(MakeDiscardable(dkPageFile, 33, 1));
  TDiscardChoice page = {true, false, false};
  TTrimPlan plan(disk, maps, page, 0);
  EXPECT_EQ(plan.KeptBlocks(), 2);      // blocks 1 and 2; block 3 only held the page file
  EXPECT_EQ(plan.KeptDataBlocks(), 1);  // block 1 stores nothing
  EXPECT_EQ(plan.KeptDataBytes(), 65536);
  // Eight blocks less the absent block 1 and the zero block 5; one of these six is kept, which
  // leaves five freed.
  EXPECT_EQ(plan.DataBlocks(), 6);
  EXPECT_EQ(plan.FreedBlocks(), 5);
  EXPECT_EQ(plan.Reclaimable(), 5 * 65536);
  EXPECT_EQ(plan.DiscardedClusters(), 17);  // counted even where the block stays
  EXPECT_EQ(plan.DiscardedBytes(), 17 * 4096);
  EXPECT_EQ(plan.NextKeptBlock(0), 1);
  // No block from 3 onwards is kept, and -1 reports that.
  EXPECT_EQ(plan.NextKeptBlock(3), -1);
}
