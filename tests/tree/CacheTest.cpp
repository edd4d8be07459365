// The position cache filled by the shared worker for trees of more than 2000 visible nodes, and
// interrupting the worker again and again under load without a deadlock.
#include <gtest/gtest.h>

#include <thread>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;
using treetest::WaitFor;

TEST(BriselPositionCache, SmallTreesAreNotHandedToTheWorker) {
  TTestTree t(2000, 1);
  QApplication::processEvents();
  EXPECT_FALSE(t->TreeStates().Has(tsUseCache));
  EXPECT_TRUE(t->PositionCache().empty());
}

TEST(BriselPositionCache, WorkerFillsEveryTwoThousandthNode) {
  TTestTree t(2001, 1);
  ASSERT_TRUE(WaitFor([&] { return t->TreeStates().Has(tsUseCache); }));
  ASSERT_EQ(t->PositionCache().size(), 2u);
  EXPECT_EQ(t->PositionCache()[0].Node, t->GetFirstNoInit());
  EXPECT_EQ(t->PositionCache()[0].AbsoluteTop, 0u);
  EXPECT_EQ(t->PositionCache()[1].Node, t->RootNode()->LastChild);
  EXPECT_EQ(t->PositionCache()[1].AbsoluteTop, 2000 * t->DefaultNodeHeight());
  EXPECT_FALSE(t->TreeStates().Has(tsValidating));
}

TEST(BriselPositionCache, LookupsThroughTheCacheMatchTheWalk) {
  TTestTree t(100000, 1);
  ASSERT_TRUE(WaitFor([&] { return t->TreeStates().Has(tsUseCache); }));
  EXPECT_EQ(t->PositionCache().size(), 50u);  // one entry per 2000 visible nodes
  const int32_t h = static_cast<int32_t>(t->DefaultNodeHeight());
  for (uint32_t row : {0u, 1999u, 2000u, 2001u, 54321u, 99999u}) {
    int32_t top;
    PBriselNode n = t->GetNodeAt(0, static_cast<int32_t>(row) * h + 3, false, top);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Index, row);
    EXPECT_EQ(top, static_cast<int32_t>(row) * h);
    TRect r = t->GetDisplayRect(n, NoColumn, false);
    EXPECT_EQ(r.Top - t->Header().Height(), static_cast<int32_t>(row) * h + t->OffsetY());
  }
  int32_t top;
  EXPECT_EQ(t->GetNodeAt(0, 100000 * h + 5, false, top), nullptr);
}

TEST(BriselPositionCache, ChangesInterruptTheWorkerAndTheCacheIsFilledAgain) {
  TTestTree t(50000, 1);
  ASSERT_TRUE(WaitFor([&] { return t->TreeStates().Has(tsUseCache); }));
  t->AddChild(nullptr);
  EXPECT_FALSE(t->TreeStates().Has(tsUseCache) && t->PositionCache().back().Node != t->RootNode()->LastChild);
  ASSERT_TRUE(WaitFor([&] { return t->TreeStates().Has(tsUseCache); }));
  EXPECT_EQ(t->PositionCache().back().Node, t->RootNode()->LastChild);
}

TEST(BriselPositionCache, CancellingRepeatedlyUnderLoadNeverDeadlocks) {
  // Two trees share the worker; structural changes interrupt it while it fills, over and over,
  // with other threads loading the machine.
  TTestTree a(30000, 1), b(20000, 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < 2; ++i) {
    load.emplace_back([&] {
      volatile uint64_t x = 0;
      while (!stop.load()) x = x + 1;
    });
  }
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    TTestTree& t = i % 2 ? a : b;
    switch (i % 4) {
      case 0:
        t->SetRootNodeCount(t->RootNodeCount() + 1 + i % 3);
        break;
      case 1:
        t->DeleteNode(t->RootNode()->LastChild);
        break;
      case 2:
        t->Sort(nullptr, 0, i % 8 < 4 ? sdAscending : sdDescending);
        break;
      default:
        t->InterruptValidation();
        t->InvalidateCache();
        t->ValidateCache();
        break;
    }
    if (i % 5 == 0) QApplication::processEvents();
    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (auto& th : load) th.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  ASSERT_TRUE(WaitFor([&] { return a->TreeStates().Has(tsUseCache) && b->TreeStates().Has(tsUseCache); }, 10000));
  // Every entry holds the node with running number 2000 k and the sum of the heights before it.
  for (TTestTree* t : {&a, &b}) {
    const auto& cache = (*t)->PositionCache();
    ASSERT_EQ(cache.size(), (*t)->PositionCacheSize());
    for (size_t k = 0; k < cache.size(); ++k) {
      EXPECT_EQ(cache[k].Node->Index, 2000 * k);
      EXPECT_EQ(cache[k].AbsoluteTop, 2000 * k * (*t)->DefaultNodeHeight());
    }
  }
  // Freeing a tree while the worker may be busy with it is safe as well.
  for (int i = 0; i < 20; ++i) {
    TTestTree t(5000, 1);
    t->InvalidateCache();
    t->ValidateCache();
  }
}
