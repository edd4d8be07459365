// The block index that formats keep from reading their tables once: states, the next present
// block, and file offsets from runs of blocks stored one after the other, given up past a bound.
#include <gtest/gtest.h>

#include "engine/image/Image.BlockIndex.h"

namespace {

constexpr int64_t kStride = 4096;

// Blocks 3-5 stored in a row, 6 elsewhere, 9 zero, 10-12 zero, 70000 far away (another page of
// the bit vectors), each as its own run except 3-5.
TBlockIndex MakeIndex(int64_t maxRuns) {
  TBlockIndex index(100000, kStride, maxRuns);
  index.AddPresent(3, 40960);
  index.AddPresent(4, 40960 + kStride);
  index.AddPresent(5, 40960 + 2 * kStride);
  index.AddPresent(6, 8192);
  index.AddZero(9);
  index.AddZeroRange(10, 3);
  index.AddPresent(70000, 1 << 20);
  return index;
}

TEST(BlockIndex, StatesOffsetsAndRuns) {
  const TBlockIndex index = MakeIndex(TBlockIndex::kMaxRuns);
  EXPECT_TRUE(index.KeepsOffsets());
  EXPECT_EQ(index.RunCount(), 3);
  const struct {
    int64_t Block;
    TBlockState State;
    int64_t Offset;
  } cases[] = {{0, bsAbsent, -1},     {3, bsPresent, 40960}, {5, bsPresent, 40960 + 2 * kStride},
               {6, bsPresent, 8192},  {7, bsAbsent, -1},     {9, bsZero, -1},
               {12, bsZero, -1},      {13, bsAbsent, -1},    {70000, bsPresent, 1 << 20},
               {69999, bsAbsent, -1}, {99999, bsAbsent, -1}};
  for (const auto& k : cases) {
    EXPECT_EQ(index.State(k.Block), k.State) << k.Block;
    EXPECT_EQ(index.FileOffset(k.Block), k.Offset) << k.Block;
  }
  EXPECT_EQ(index.NextPresent(0, 100000), 3);
  EXPECT_EQ(index.NextPresent(6, 100000), 6);
  EXPECT_EQ(index.NextPresent(7, 100000), 70000);
  EXPECT_EQ(index.NextPresent(7, 70000), -1);
  EXPECT_EQ(index.NextPresent(70001, 1 << 30), -1);
  EXPECT_EQ(index.NextPresent(-5, 4), 3);
}

// Past the bound the runs are dropped: states stay exact, a present block's place is unknown
// (the format reads its table again), and a block that is not present still has none.
TEST(BlockIndex, RunsPastTheBoundAreGivenUp) {
  const TBlockIndex index = MakeIndex(2);
  EXPECT_FALSE(index.KeepsOffsets());
  EXPECT_EQ(index.RunCount(), 0);
  EXPECT_EQ(index.State(4), bsPresent);
  EXPECT_EQ(index.State(10), bsZero);
  EXPECT_EQ(index.FileOffset(4), TBlockIndex::kOffsetUnknown);
  EXPECT_EQ(index.FileOffset(70000), TBlockIndex::kOffsetUnknown);
  EXPECT_EQ(index.FileOffset(7), -1);
  EXPECT_EQ(index.FileOffset(10), -1);
  EXPECT_EQ(index.NextPresent(7, 100000), 70000);
}

TEST(BlockIndex, BlocksOutOfOrderOrOutsideAreRefused) {
  TBlockIndex index(10, kStride);
  index.AddPresent(4, 0);
  EXPECT_THROW(index.AddPresent(4, kStride), EPnxError);
  EXPECT_THROW(index.AddZero(2), EPnxError);
  EXPECT_THROW(index.AddZeroRange(8, 3), EPnxError);
  EXPECT_THROW(index.AddPresent(10, 0), EPnxError);
  index.AddZeroRange(5, 5);
  EXPECT_EQ(index.State(9), bsZero);
}

}  // namespace
