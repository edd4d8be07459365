// An element's attribute list against an ordered map of the same operations: random names from a
// small set (so that entries meet and replace each other), lists taken whole with and without
// repeated names, short ones and ones past the length that changes how they are sorted.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.ElementAttributes.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"

namespace {

using TModel = std::map<std::string, std::string>;

std::string Describe(const TOrlixElementAttributes& attributes) {
  std::string out;
  for (const auto& [name, value] : attributes) out += name + "=" + value + " ";
  return out;
}

std::string Describe(const TModel& model) {
  std::string out;
  for (const auto& [name, value] : model) out += name + "=" + value + " ";
  return out;
}

// What TOrlixHtmlTag::TakeAttrs does with a list: taken whole, or else entry by entry in the order
// the list is left in.
void TakeList(TOrlixElementAttributes& attributes, std::vector<TOrlixHtmlAttribute> list) {
  if (attributes.TakeAll(list)) return;
  for (auto& a : list) attributes.insert_or_assign(std::move(a.Name), std::move(a.Value));
}

TEST(OrlixElementAttributes, ActsAsAnOrderedMapOnRandomOperations) {
  const char* const names[] = {"id", "class", "style", "a", "b", "data-x", "title", "", "z", "data-long-name"};
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 300; ++round) {
    TOrlixElementAttributes attributes;
    TModel model;
    const int steps = 1 + static_cast<int>(pick(12));
    for (int step = 0; step < steps; ++step) {
      const std::string name = names[pick(std::size(names))];
      const std::string value = "v" + std::to_string(round) + "." + std::to_string(step);
      switch (pick(4)) {
        case 0: {
          const auto& entry = attributes.insert_or_assign(name, value);
          EXPECT_EQ(entry.Name, name);
          EXPECT_EQ(entry.Value, value);
          model.insert_or_assign(name, value);
          break;
        }
        case 1:
          EXPECT_EQ(attributes.erase(name), model.erase(name)) << name;
          break;
        case 2: {
          // A list of up to 40 entries, its names distinct or not.
          std::vector<TOrlixHtmlAttribute> list;
          const size_t n = pick(3) == 0 ? 17 + pick(24) : pick(4);
          for (size_t i = 0; i < n; ++i) {
            const std::string listed =
                pick(2) ? std::string(names[pick(std::size(names))]) : "n" + std::to_string(pick(60));
            list.push_back({listed, value + "#" + std::to_string(i)});
          }
          for (const auto& a : list) model.insert_or_assign(a.Name, a.Value);
          TakeList(attributes, std::move(list));
          break;
        }
        default: {
          const auto it = attributes.find(name);
          const auto m = model.find(name);
          ASSERT_EQ(it == attributes.end(), m == model.end()) << name;
          if (m != model.end()) {
            EXPECT_EQ(it->Value, m->second);
          }
          EXPECT_EQ(attributes.count(name), model.count(name));
        }
      }
      ASSERT_EQ(Describe(attributes), Describe(model)) << "round " << round << " step " << step;
      ASSERT_EQ(attributes.size(), model.size());
      ASSERT_EQ(attributes.empty(), model.empty());
    }
  }
}

// A list handed to an element whole notes the id and the class names as single attributes do, a
// name given twice keeps its last value, and a list handed to an element that holds attributes
// already joins them.
TEST(OrlixElementAttributes, AnElementTakesAListWhole) {
  struct TCase {
    const char* Name;
    std::vector<TOrlixHtmlAttribute> Before, List;
    const char* Attributes;
    const char* Classes;
  };
  const TCase cases[] = {
      {"Distinct", {}, {{"id", "x"}, {"class", "b a"}, {"title", "t"}}, "class=b a id=x title=t ", "b,a,"},
      {"Repeated", {}, {{"class", "a"}, {"id", "x"}, {"class", "c d"}}, "class=c d id=x ", "c,d,"},
      {"JoinsHeld",
       {{"title", "t"}, {"class", "old"}},
       {{"class", "new"}, {"b", "1"}},
       "b=1 class=new title=t ",
       "new,"},
      {"Empty", {{"id", "x"}}, {}, "id=x ", ""},
  };
  for (const TCase& c : cases) {
    TOrlixHtmlTag tag(nullptr);
    for (const auto& a : c.Before) tag.SetAttr(a.Name, a.Value);
    std::vector<TOrlixHtmlAttribute> list = c.List;
    tag.TakeAttrs(list);
    EXPECT_TRUE(list.empty()) << c.Name;
    EXPECT_EQ(Describe(tag.GetAttributes()), c.Attributes) << c.Name;
    std::string classes;
    for (const std::string& n : tag.GetClassNames()) classes += n + ",";
    EXPECT_EQ(classes, c.Classes) << c.Name;
    EXPECT_EQ(tag.GetIdAttr() >= 0, tag.HasAttr("id")) << c.Name;
  }
}

}  // namespace
