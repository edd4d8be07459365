// The compact list that owns a render box's children: order kept through growth, insertion and
// erasure, and every child freed exactly once (the sanitizer build reports a leak or a double free).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/layout/Orlix.BoxList.h"

namespace {

// A child that records its name in a shared log when it is freed.
struct TNode {
  TNode(char name, std::string* freed) : Name(name), Freed(freed) {}
  ~TNode() { *Freed += Name; }
  char Name;
  std::string* Freed;
};

std::string Names(const TOrlixBoxList<TNode>& list) {
  std::string s;
  for (const auto& n : list) s += n ? n->Name : '-';
  return s;
}

void Fill(TOrlixBoxList<TNode>& list, const std::string& names, std::string* freed) {
  for (char c : names) list.push_back(std::make_unique<TNode>(c, freed));
}

TEST(OrlixBoxList, KeepsOrderWhileGrowingInsertingAndErasing) {
  struct TCase {
    const char* Name;
    size_t InsertAt;   // where X goes into "abcdefghij"
    size_t EraseFrom;  // then [EraseFrom, EraseTo) goes
    size_t EraseTo;
    const char* Left;
    const char* Freed;
  };
  const TCase cases[] = {
      {"front", 0, 0, 1, "abcdefghij", "X"},
      {"middle", 5, 2, 5, "abXfghij", "cde"},
      {"end", 10, 9, 11, "abcdefghi", "jX"},
      {"nothing erased", 3, 4, 4, "abcXdefghij", ""},
      {"everything erased", 1, 0, 11, "", "aXbcdefghij"},
  };
  for (const TCase& c : cases) {
    std::string freed;
    TOrlixBoxList<TNode> list;
    Fill(list, "abcdefghij", &freed);
    auto at = list.insert(list.begin() + c.InsertAt, std::make_unique<TNode>('X', &freed));
    EXPECT_EQ((*at)->Name, 'X') << c.Name;
    auto next = list.erase(list.begin() + c.EraseFrom, list.begin() + c.EraseTo);
    EXPECT_EQ(static_cast<size_t>(next - list.begin()), c.EraseFrom) << c.Name;
    EXPECT_EQ(Names(list), c.Left) << c.Name;
    EXPECT_EQ(freed, c.Freed) << c.Name;
  }
}

TEST(OrlixBoxList, FreesEachChildOnceAndTakenChildrenNever) {
  std::string freed;
  auto kept = std::make_unique<TNode>('k', &freed);
  {
    TOrlixBoxList<TNode> list;
    Fill(list, "abc", &freed);
    list.push_back(std::move(kept));
    kept = std::move(list.back());  // taken back out, as a box moved elsewhere is
    TOrlixBoxList<TNode> moved(std::move(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(Names(moved), "abc-");
    moved.erase(moved.begin() + 1);
    EXPECT_EQ(freed, "b");
    std::vector<char> reversed;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) reversed.push_back(*it ? (*it)->Name : '-');
    EXPECT_EQ(std::string(reversed.begin(), reversed.end()), "-ca");
  }
  EXPECT_EQ(freed, "bac");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Name, 'k');
}

// The payload lives in the block of the children: none before the first child, zeroed when the
// block is made, and kept through the moves of growth and of the list itself.
TEST(OrlixBoxList, PayloadComesWithTheFirstChildAndStaysThroughGrowthAndMoves) {
  struct TPayload {
    int Value = 0;
    bool Set = false;
  };
  std::string freed;
  TOrlixBoxList<TNode, TPayload> list;
  EXPECT_EQ(list.Payload(), nullptr);
  list.push_back(std::make_unique<TNode>('a', &freed));
  ASSERT_NE(list.Payload(), nullptr);
  EXPECT_EQ(list.Payload()->Value, 0);
  EXPECT_FALSE(list.Payload()->Set);
  *list.Payload() = {42, true};
  for (char c : std::string("bcdefghijklmnopq")) list.push_back(std::make_unique<TNode>(c, &freed));
  EXPECT_EQ(list.Payload()->Value, 42);
  list.clear();
  ASSERT_NE(list.Payload(), nullptr);  // the block stays with its room, as std::vector's does
  EXPECT_EQ(list.Payload()->Value, 42);
  TOrlixBoxList<TNode, TPayload> moved(std::move(list));
  EXPECT_EQ(list.Payload(), nullptr);
  ASSERT_NE(moved.Payload(), nullptr);
  EXPECT_TRUE(moved.Payload()->Set);
  EXPECT_EQ(freed.size(), 17u);
}

}  // namespace
