#include "ui/orlix/dom/Orlix.StringId.h"

#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// The enumerator names without their "osid_" prefix, in id order.
constexpr const char* PredefinedSpellings[] = {
#define ORLIX_STRING_ID(name) #name,
#include "ui/orlix/dom/Orlix.StringId.inc"
#undef ORLIX_STRING_ID
};
static_assert(sizeof PredefinedSpellings / sizeof PredefinedSpellings[0] == 381);

struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct TStringIdTable {
  std::unordered_map<std::string, int32_t, TNameHash, std::equal_to<>> Ids;
  std::vector<std::string> Names;

  TStringIdTable() {
    Ids.reserve(1024);
    Names.reserve(1024);
    for (int32_t id = 0; id < OrlixPredefinedIdCount; ++id) {
      Names.push_back(PredefinedIdName(id));
      Ids.emplace(Names.back(), id);
    }
    // The empty name and "*" are not predefined; they take the first two run-time ids.
    if (Intern("") != EmptyNameId || Intern("*") != UniversalNameId)
      throw std::logic_error("String id table: the empty name and \"*\" must follow the predefined names");
  }

  int32_t Intern(std::string_view name) {
    const auto it = Ids.find(name);
    if (it != Ids.end()) return it->second;
    const auto id = static_cast<int32_t>(Names.size());
    Names.emplace_back(name);
    Ids.emplace(Names.back(), id);
    return id;
  }
};

TStringIdTable& Table() {
  static TStringIdTable table;
  return table;
}

bool IsCustomPropertyName(std::string_view name) { return name.size() >= 3 && name[0] == '-' && name[1] == '-'; }

}  // namespace

std::string PredefinedIdName(int32_t id) {
  if (id < 0 || id >= OrlixPredefinedIdCount) return {};
  std::string name = PredefinedSpellings[id];
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

void BuildStringIdTable() { (void)Table(); }

int32_t InternName(std::string_view name) { return Table().Intern(name); }

int32_t NameToStringId(std::string_view name) {
  if (IsCustomPropertyName(name)) return InternName(name);
  for (const char c : name)
    if (c >= 'A' && c <= 'Z') return InternName(AsciiLowerCase(name));
  return InternName(name);
}

std::string StringIdToName(int32_t id) {
  const auto& names = Table().Names;
  if (id < 0 || static_cast<size_t>(id) >= names.size()) return {};
  return names[static_cast<size_t>(id)];
}

bool IsPropertyName(std::string_view name) {
  if (IsCustomPropertyName(name)) return true;
  const auto& ids = Table().Ids;
  const auto it = ids.find(AsciiLowerCase(name));
  return it != ids.end() && it->second >= OrlixFirstPropertyId && it->second <= OrlixLastPropertyId;
}
