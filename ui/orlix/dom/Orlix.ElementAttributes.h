// The attributes of an HTML element, kept sorted by name. Most elements hold one or two: a sorted
// vector takes the parser's list of them whole (no allocation, no text copied) where a tree took
// one allocation per attribute, and every walk still sees the attributes in name order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/orlix/dom/Orlix.HtmlTokenizer.h"

class TOrlixElementAttributes {
 public:
  using value_type = TOrlixHtmlAttribute;
  using const_iterator = std::vector<value_type>::const_iterator;

  bool empty() const { return Entries.empty(); }
  size_t size() const { return Entries.size(); }
  const_iterator begin() const { return Entries.begin(); }
  const_iterator end() const { return Entries.end(); }
  void reserve(size_t n) { Entries.reserve(n); }

  const_iterator find(std::string_view name) const {
    const auto it = LowerBound(name);
    return it != Entries.end() && it->Name == name ? const_iterator(it) : end();
  }
  size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
  size_t erase(std::string_view name) {
    const auto it = LowerBound(name);
    if (it == Entries.end() || it->Name != name) return 0;
    Entries.erase(it);
    return 1;
  }
  // Gives name the value (a new entry in its place by name, or the old one's value replaced) and
  // answers the entry, valid until the next change.
  const value_type& insert_or_assign(std::string name, std::string value) {
    auto it = LowerBound(name);
    if (it != Entries.end() && it->Name == name) {
      it->Value = std::move(value);
      return *it;
    }
    return *Entries.insert(it, value_type{std::move(name), std::move(value)});
  }

  // Takes a whole list its caller gives up (the parser's, whose names are distinct) when none is
  // held yet: sorted in place, nothing copied. False, with list still holding every entry (sorted
  // stably), when attributes are held already or two entries share a name.
  bool TakeAll(std::vector<value_type>& list) {
    if (!Entries.empty()) return false;
    SortByName(list);
    for (size_t i = 1; i < list.size(); ++i)
      if (list[i - 1].Name == list[i].Name) return false;
    Entries.swap(list);
    list.clear();
    return true;
  }

 private:
  static bool NameLess(const value_type& a, const value_type& b) { return a.Name < b.Name; }
  // Stable: entries of one name keep their order.
  static void SortByName(std::vector<value_type>& list) {
    // Most lists hold one or two entries: sorted by insertion without the buffer a merge sort takes.
    if (list.size() > 16) {
      std::stable_sort(list.begin(), list.end(), NameLess);
      return;
    }
    for (size_t i = 1; i < list.size(); ++i)
      for (size_t j = i; j > 0 && NameLess(list[j], list[j - 1]); --j) std::swap(list[j], list[j - 1]);
  }

  std::vector<value_type>::iterator LowerBound(std::string_view name) {
    return std::lower_bound(Entries.begin(), Entries.end(), name,
                            [](const value_type& e, std::string_view n) { return std::string_view(e.Name) < n; });
  }
  std::vector<value_type>::const_iterator LowerBound(std::string_view name) const {
    return std::lower_bound(Entries.begin(), Entries.end(), name,
                            [](const value_type& e, std::string_view n) { return std::string_view(e.Name) < n; });
  }

  std::vector<value_type> Entries;
};
