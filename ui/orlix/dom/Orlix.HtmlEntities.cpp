/*
 * Resolves character references to code points: named ones by binary search over a table built at
 * compile time, numeric ones by range checks and a small remapping table. Both name queries share
 * one search and read different fields of the entry it finds. A name that is not found leaves the
 * caller's output untouched.
 */
#include "ui/orlix/dom/Orlix.HtmlEntities.h"

#include <algorithm>
#include <iterator>

namespace {

struct TOrlixEntityEntry {
  std::string_view Name;
  uint32_t First;
  uint32_t Second;
  bool Legacy;
};

// Sorted by name bytes, so a lookup is a binary search and no table is built at start-up.
constexpr TOrlixEntityEntry Entities[] = {
#include "ui/orlix/dom/Orlix.HtmlEntities.inc"
};
static_assert(std::size(Entities) == 2125);

const TOrlixEntityEntry* Find(std::string_view name) {
  const auto it = std::lower_bound(std::begin(Entities), std::end(Entities), name,
                                   [](const TOrlixEntityEntry& e, std::string_view n) { return e.Name < n; });
  // lower_bound answers the first name not below the one asked for, so equality still has to be
  // tested here.
  return it != std::end(Entities) && it->Name == name ? it : nullptr;
}

// The standard's replacements for the numbers 0x80..0x9F; 0 keeps the number.
constexpr uint16_t Windows1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

bool FindNamedReference(std::string_view name, TOrlixEntityData& data) {
  const TOrlixEntityEntry* e = Find(name);
  if (e == nullptr) return false;
  data.First = e->First;
  data.Second = e->Second;
  return true;
}

bool IsLegacyReferenceName(std::string_view name) {
  const TOrlixEntityEntry* e = Find(name);
  return e != nullptr && e->Legacy;
}

uint32_t NumericReferenceToCodePoint(uint32_t number) {
  if (number >= 0x80 && number <= 0x9F) {
    // Number 0x80 reads slot 0 and gives U+20AC; 0x81 finds 0 in slot 1 and stays 0x81.
    const uint16_t mapped = Windows1252[number - 0x80];
    return mapped != 0 ? mapped : number;
  }
  if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) return 0xFFFD;
  return number;
}

size_t NamedReferenceCount() { return std::size(Entities); }
