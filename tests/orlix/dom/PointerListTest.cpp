// The compact list of an element's children: the same results as std::vector for every
// operation the element tree uses, an exact reserve, and a move or swap that hands the block over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.PointerList.h"

namespace {

char kNames[] = "abcdefghijklmnopqrstuvwxyz";

std::string Names(const TOrlixPointerList<char>& list) {
  std::string s;
  for (const char* c : list) s += *c;
  return s;
}

TEST(OrlixPointerList, InsertAndEraseAsStdVectorDoes) {
  struct TCase {
    const char* Name;
    size_t Fill;       // the list starts with that many of kNames
    size_t InsertAt;   // where 'z' goes
    size_t EraseFrom;  // then [EraseFrom, EraseTo) goes
    size_t EraseTo;
  };
  const TCase cases[] = {
      {"into an empty list", 0, 0, 0, 0},
      {"front", 5, 0, 0, 1},
      {"middle", 10, 5, 2, 7},
      {"end", 10, 10, 9, 11},
      {"erase all", 3, 1, 0, 4},
      {"erase nothing", 4, 2, 3, 3},
      {"across growth", 8, 8, 1, 2},
  };
  for (const TCase& c : cases) {
    TOrlixPointerList<char> list;
    std::vector<char*> expected;
    for (size_t i = 0; i < c.Fill; ++i) {
      list.push_back(&kNames[i]);
      expected.push_back(&kNames[i]);
    }
    auto at = list.insert(list.begin() + c.InsertAt, &kNames[25]);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.InsertAt), &kNames[25]);
    EXPECT_EQ(**at, 'z') << c.Name;
    auto next = list.erase(list.begin() + c.EraseFrom, list.begin() + c.EraseTo);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.EraseFrom),
                   expected.begin() + static_cast<std::ptrdiff_t>(c.EraseTo));
    EXPECT_EQ(static_cast<size_t>(next - list.begin()), c.EraseFrom) << c.Name;
    std::string want;
    for (const char* p : expected) want += *p;
    EXPECT_EQ(Names(list), want) << c.Name;
    EXPECT_EQ(list.size(), expected.size()) << c.Name;
  }
}

TEST(OrlixPointerList, ReservesExactlyAndHandsTheBlockOver) {
  TOrlixPointerList<char> list;
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(list.capacity(), 0u);
  list.reserve(5);
  EXPECT_EQ(list.capacity(), 5u);
  for (size_t i = 0; i < 6; ++i) list.push_back(&kNames[i]);
  EXPECT_GE(list.capacity(), 6u);
  EXPECT_EQ(list.back(), &kNames[5]);
  TOrlixPointerList<char> other;
  other.swap(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Names(other), "abcdef");
  TOrlixPointerList<char> moved(std::move(other));
  EXPECT_TRUE(other.empty());
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_GE(moved.capacity(), 6u);  // the room stays, as std::vector's does
  std::string reversed;
  moved.push_back(&kNames[0]);
  moved.push_back(&kNames[1]);
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) reversed += **it;
  EXPECT_EQ(reversed, "ba");
}

}  // namespace
