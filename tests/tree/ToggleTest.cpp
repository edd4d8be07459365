// Animated expand and collapse: the timed step loop, and toggles that slide a frame of the tree
// over the animation's duration, leaving the tree in the same state as without animation.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

TEST(BriselToggle, AnimateSpreadsTheStepsOverTheDuration) {
  TTestTree t(3, 2);
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  auto record = [&](uint32_t step, uint32_t size) {
    calls.push_back({step, size});
    return true;
  };
  t->Animate(10, 0, record);
  EXPECT_TRUE(calls.empty());  // no duration, no animation
  QElapsedTimer clock;
  clock.start();
  t->Animate(200, 60, record);
  const qint64 ms = clock.elapsed();
  EXPECT_GE(ms, 55);  // a lower bound only: a loaded machine may take longer
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.back(), (std::pair<uint32_t, uint32_t>{0, 0}));  // the closing call
  uint32_t pixels = 0;
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_GE(calls[i].second, 3u);  // 200 steps in 60 ms: at least 3 per millisecond's step
    pixels += calls[i].second;
  }
  EXPECT_LE(pixels, 200u + calls[calls.size() - 2].second);
  EXPECT_FALSE(t->TreeStates().Has(tsInAnimation));
  // A step that answers false ends the loop; the closing call still comes.
  calls.clear();
  t->Animate(100, 50, [&](uint32_t step, uint32_t size) {
    calls.push_back({step, size});
    return false;
  });
  EXPECT_EQ(calls.size(), 2u);
}

TEST(BriselToggle, AnimatedTogglesShowFramesAndEndInTheSameState) {
  struct TCase {
    const char* Name;
    bool Animated;
    bool FullCollapse;  // a full collapse never animates
  };
  for (TCase k :
       {TCase{"animated", true, false}, TCase{"not animated", false, false}, TCase{"full collapse", true, true}}) {
    SCOPED_TRACE(k.Name);
    TTestTree t(20, 2, 400, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 2 ? 4u : 0u; }; });
    t.ShowFocused();
    if (k.Animated)
      t->TreeOptions().SetAnimationOptions(TBriselAnimationOptions{toAnimatedToggle, toAdvancedAnimatedToggle});
    t->AnimationDuration = 80;
    int animations = 0, withFrame = 0;
    t->OnStateChange = [&](TBaseBriselTree* tree, TBriselTreeStates enter, TBriselTreeStates) {
      if (!enter.Has(tsInAnimation)) return;
      ++animations;
      if (tree->Window().AnimationFrame()) ++withFrame;
    };
    PBriselNode n = t.Visible(2);
    QElapsedTimer clock;
    clock.start();
    t->SetExpanded(n, true);
    const qint64 expandMs = clock.elapsed();
    EXPECT_TRUE(t->Expanded(n));
    EXPECT_EQ(t->VisibleCount(), 24u);
    EXPECT_EQ(t.TextOf(t.Visible(3)), "Child 000002.1");
    clock.restart();
    if (k.FullCollapse)
      t->FullCollapse();
    else
      t->SetExpanded(n, false);
    const qint64 collapseMs = clock.elapsed();
    EXPECT_FALSE(t->Expanded(n));
    EXPECT_EQ(t->VisibleCount(), 20u);
    EXPECT_EQ(t->Window().AnimationFrame(), nullptr);
    const int expected = k.Animated ? (k.FullCollapse ? 1 : 2) : 0;
    EXPECT_EQ(animations, expected);
    EXPECT_EQ(withFrame, expected);
    if (k.Animated) {
      EXPECT_GE(expandMs, 60);
    }
    if (k.Animated && !k.FullCollapse) {
      EXPECT_GE(collapseMs, 60);
    }
  }
}
