#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "ui/orlix/dom/Orlix.SlabPool.h"

TEST(OrlixSlabPool, HandsOutDistinctSlotsReusesThemAndReturnsSlabs) {
  // Fill a whole large slab too, so that a third slab is cut.
  {
    TOrlixSlabPool<64, 8, 2> big;
    std::vector<void*> all;
    const size_t perLarge = decltype(big)::LargeSlabBytes / 64;
    for (size_t i = 0; i < perLarge + 3; ++i) all.push_back(big.Allocate());
    std::memset(all[2], 1, 64);
    std::memset(all[perLarge + 1], 2, 64);  // the last slot of the large slab
    EXPECT_EQ(big.SlabCount(), 3u);
    for (void* p : all) big.Release(p);
    // Kept for the next round, which cuts the same slots in the same order.
    EXPECT_EQ(big.SlabCount(), 3u);
    std::vector<void*> again;
    for (size_t i = 0; i < perLarge + 3; ++i) again.push_back(big.Allocate());
    EXPECT_EQ(again, all);
    EXPECT_EQ(big.SlabCount(), 3u);
    for (void* p : again) big.Release(p);
  }
  // Beyond the kept large slabs, memory goes back when the last slot does.
  {
    TOrlixSlabPool<64, 8, 2, 1> small;
    std::vector<void*> all;
    const size_t perLarge = decltype(small)::LargeSlabBytes / 64;
    for (size_t i = 0; i < 2 * perLarge + 3; ++i) all.push_back(small.Allocate());
    EXPECT_EQ(small.SlabCount(), 4u);
    for (void* p : all) small.Release(p);
    EXPECT_EQ(small.SlabCount(), 2u);
    EXPECT_EQ(small.Allocate(), all[0]);
    EXPECT_EQ(small.LiveSlots(), 1u);
    small.Release(all[0]);
  }
  TOrlixSlabPool<48, 8, 4> pool;
  std::vector<void*> slots;
  for (int i = 0; i < 10; ++i) {
    slots.push_back(pool.Allocate());
    std::memset(slots.back(), i, 48);  // the whole slot is usable
  }
  EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), 10u);
  EXPECT_EQ(pool.SlabCount(), 2u);  // four slots, then a large slab
  EXPECT_EQ(reinterpret_cast<uintptr_t>(slots[4]) % (2 << 20), 0u);
  EXPECT_EQ(pool.LiveSlots(), 10u);
  for (const void* p : slots) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  // Released slots come back before new memory is cut.
  pool.Release(slots[3]);
  pool.Release(slots[7]);
  void* a = pool.Allocate();
  void* b = pool.Allocate();
  EXPECT_TRUE((a == slots[7] && b == slots[3]));
  EXPECT_EQ(pool.SlabCount(), 2u);
  slots[3] = b;
  slots[7] = a;
  // After the last release the pool starts afresh from its first slab (the free list is dropped).
  std::reverse(slots.begin(), slots.end());
  for (void* p : slots) pool.Release(p);
  EXPECT_EQ(pool.LiveSlots(), 0u);
  EXPECT_EQ(pool.SlabCount(), 2u);
  void* again = pool.Allocate();
  EXPECT_EQ(again, slots.back());
  EXPECT_EQ(pool.SlabCount(), 2u);
  pool.Release(again);
}

// A pool that empties gives its large slabs' pages back at once and leaves the mapping to the next
// pool that grows, whatever its slot size; the memory it gets is zeroed.
TEST(OrlixSlabPool, EmptiedPoolLeavesItsRegionToTheNextPool) {
  void* region = nullptr;
  {
    TOrlixSlabPool<64, 8, 2, 0> first;
    std::vector<void*> slots;
    for (int i = 0; i < 3; ++i) slots.push_back(first.Allocate());
    region = slots[2];  // the first slot of its large slab
    std::memset(region, 0xAB, 64);
    for (void* p : slots) first.Release(p);
    EXPECT_EQ(first.SlabCount(), 1u);
  }
  TOrlixSlabPool<160, 16, 2, 0> second;
  std::vector<void*> slots;
  for (int i = 0; i < 3; ++i) slots.push_back(second.Allocate());
  ASSERT_EQ(slots[2], region);
  const auto* bytes = static_cast<const unsigned char*>(slots[2]);
  EXPECT_TRUE(std::all_of(bytes, bytes + 160, [](unsigned char b) { return b == 0; }));
  for (void* p : slots) second.Release(p);
}

// Without large slabs every slab is as small as the first, and an emptied pool keeps its first and
// the number it retains, to be cut again in the same order.
TEST(OrlixSlabPool, SmallSlabsOnlyAreCutAndRetainedByCount) {
  TOrlixSlabPool<64, 8, 4, 1, false> pool;
  std::vector<void*> slots;
  for (int i = 0; i < 10; ++i) slots.push_back(pool.Allocate());
  EXPECT_EQ(pool.SlabCount(), 3u);  // 4 + 4 + 2 of 4
  for (void* p : slots) pool.Release(p);
  EXPECT_EQ(pool.SlabCount(), 2u);
  std::vector<void*> again;
  for (int i = 0; i < 8; ++i) again.push_back(pool.Allocate());
  EXPECT_EQ(again, std::vector<void*>(slots.begin(), slots.begin() + 8));
  EXPECT_EQ(pool.SlabCount(), 2u);
  again.push_back(pool.Allocate());  // a third slab again
  EXPECT_EQ(pool.SlabCount(), 3u);
  for (void* p : again) pool.Release(p);
}

// Objects of each size come from the pool of their size class and go back to it, whatever their
// size within the class; sizes past the limit go to the general allocator. A size misfiled on
// delete would leave one pool short and another with a slot it never handed out. Sanitizer builds
// use the general allocator throughout, where nothing is pooled.
TEST(OrlixSizedPools, EachSizeUsesThePoolOfItsClass) {
  if (!ORLIX_SLAB_ALLOCATOR) GTEST_SKIP() << "the sanitizers' allocator serves every object";
  using namespace OrlixSizedPools;
  const size_t sizes[] = {1, 15, 16, 17, 64, 168, 500, kSizedPoolLimit};
  for (size_t size : sizes) {
    const size_t before = LiveSlots(size), neighbour = LiveSlots(size + kSizedPoolStep);
    void* p = New(size);
    std::memset(p, 0xa5, size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kSizedPoolStep, 0u) << size;
    EXPECT_EQ(LiveSlots(size), before + 1) << size;
    // The same class for every size that rounds up to it.
    EXPECT_EQ(LiveSlots((size + kSizedPoolStep - 1) / kSizedPoolStep * kSizedPoolStep), before + 1) << size;
    if (size + kSizedPoolStep <= kSizedPoolLimit) {
      EXPECT_EQ(LiveSlots(size + kSizedPoolStep), neighbour) << size;
    }
    Delete(p, size);
    EXPECT_EQ(LiveSlots(size), before) << size;
  }
  void* big = New(kSizedPoolLimit + 1);
  EXPECT_EQ(LiveSlots(kSizedPoolLimit + 1), 0u);
  Delete(big, kSizedPoolLimit + 1);
}
