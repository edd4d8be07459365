// The compact list of an element's children: the same results as std::vector for every
// operation the element tree uses, an exact reserve, a move or swap that hands the block over, and
// growth by a factor (as the document's list of its elements grows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.PointerList.h"
#include "ui/orlix/view/Orlix.Container.h"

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

// The room held after each append that changed it, while count entries go in one at a time.
template <class TList, class TAppend>
std::vector<size_t> RoomSteps(const TList& list, size_t count, TAppend append) {
  std::vector<size_t> steps;
  size_t room = list.capacity();
  for (size_t i = 0; i < count; ++i) {
    append();
    if (list.capacity() != room) steps.push_back(room = list.capacity());
  }
  return steps;
}

// Appends one at a time cost a time that grows with the count only while the list grows by a
// factor: by one entry a step, 100,000 appends would copy the list 100,000 times.
TEST(OrlixPointerList, GrowsByAFactor) {
  constexpr size_t kCount = 100000;
  struct TCase {
    const char* Name;
    bool Insert;  // inserts at the front instead of appending
    size_t Count;
  };
  const TCase cases[] = {{"push_back", false, kCount}, {"insert", true, 2000}};
  for (const TCase& c : cases) {
    TOrlixPointerList<char> list;
    const auto steps = RoomSteps(list, c.Count, [&] {
      if (c.Insert)
        list.insert(list.begin(), &kNames[0]);
      else
        list.push_back(&kNames[0]);
    });
    EXPECT_EQ(list.size(), c.Count) << c.Name;
    EXPECT_LE(steps.size(), 20u) << c.Name;
    size_t small = 0;  // steps that less than double the room
    for (size_t i = 1; i < steps.size(); ++i) small += steps[i] < steps[i - 1] * 2;
    EXPECT_EQ(small, 0u) << c.Name;
  }
}

// The document's list of the elements it owns doubles while short and grows by a quarter past
// 65,536 entries: each step keeps its spare room small and still a factor of what it holds.
TEST(OrlixDocumentElements, GrowByAFactor) {
  TOrlixContainer host;
  auto doc = TOrlixDocument::CreateFromString("<!doctype html><body>", &host, "", "");
  ASSERT_NE(doc, nullptr);
  const size_t before = doc->GetElementCount();
  const std::vector<std::unique_ptr<TOrlixElement>>& elements = doc->GetElements();
  const auto steps = RoomSteps(elements, 200000, [&] { doc->AddElement(new TOrlixHtmlTag(doc.get())); });
  EXPECT_EQ(doc->GetElementCount(), before + 200000);
  EXPECT_LE(steps.size(), 25u);
  size_t small = 0, large = 0;  // steps under a quarter, and past a quarter once the list is long
  for (size_t i = 1; i < steps.size(); ++i) {
    small += steps[i] < steps[i - 1] + steps[i - 1] / 4;
    large += steps[i - 1] >= 65536 && steps[i] > steps[i - 1] + steps[i - 1] / 4;
  }
  EXPECT_EQ(small, 0u);
  EXPECT_EQ(large, 0u);
}

}  // namespace
