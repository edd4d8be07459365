#include "ui/orlix/dom/Orlix.StringId.h"

#include <cstring>
#include <stdexcept>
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

// 1 to 7 bytes in one word (each byte at least once, the other bytes 0), without a call to memcpy.
inline uint64_t LoadShort(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | uint64_t{b} << 32;
  }
  return uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
         uint64_t{static_cast<uint8_t>(p[n - 1])} << 16;
}

// Open addressing over the ids, so a lookup neither allocates nor hashes twice; the slots keep
// each name's hash to skip most comparisons. The names themselves live in Names (an id indexes it).
struct TStringIdTable {
  struct TSlot {
    uint32_t Hash = 0;
    int32_t Id = -1;
  };
  std::vector<TSlot> Slots;
  std::vector<std::string> Names;

  // Eight bytes per step; the ids never depend on the hash, only where a name sits in Slots.
  static uint32_t HashOf(std::string_view name) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const char* p = name.data();
    size_t n = name.size();
    uint64_t h = (n + 1) * kMul;
    for (; n >= 8; n -= 8, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 32;
    }
    if (n > 0) h = (h ^ LoadShort(p, n)) * kMul;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  TStringIdTable() {
    Slots.resize(2048);
    Names.reserve(1024);
    for (int32_t id = 0; id < OrlixPredefinedIdCount; ++id) Add(PredefinedIdName(id), HashOf(PredefinedIdName(id)));
    // The empty name and "*" are not predefined; they take the first two run-time ids.
    if (Intern("") != EmptyNameId || Intern("*") != UniversalNameId)
      throw std::logic_error("String id table: the empty name and \"*\" must follow the predefined names");
  }

  // The id of name, or -1; slot receives where a new name would go.
  int32_t Find(std::string_view name, uint32_t hash, size_t& slot) const {
    const size_t mask = Slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const TSlot& s = Slots[i];
      if (s.Id < 0) {
        slot = i;
        return -1;
      }
      if (s.Hash == hash && Names[static_cast<size_t>(s.Id)] == name) return s.Id;
    }
  }

  int32_t Add(std::string_view name, uint32_t hash) {
    if ((Names.size() + 1) * 2 > Slots.size()) Grow();
    size_t slot = 0;
    (void)Find(name, hash, slot);
    const auto id = static_cast<int32_t>(Names.size());
    Names.emplace_back(name);
    Slots[slot] = {hash, id};
    return id;
  }

  void Grow() {
    std::vector<TSlot> old(Slots.size() * 2);
    old.swap(Slots);
    const size_t mask = Slots.size() - 1;
    for (const TSlot& s : old) {
      if (s.Id < 0) continue;
      size_t i = s.Hash & mask;
      while (Slots[i].Id >= 0) i = (i + 1) & mask;
      Slots[i] = s;
    }
  }

  int32_t Intern(std::string_view name) {
    const uint32_t hash = HashOf(name);
    size_t slot = 0;
    const int32_t id = Find(name, hash, slot);
    return id >= 0 ? id : Add(name, hash);
  }

  int32_t Lookup(std::string_view name) const {
    size_t slot = 0;
    return Find(name, HashOf(name), slot);
  }
};

TStringIdTable* BuiltTable = nullptr;

[[gnu::noinline]] TStringIdTable& BuildTable() {
  static TStringIdTable table;
  BuiltTable = &table;
  return table;
}

// Every name lookup goes through here: the built table without a guarded static on the way.
inline TStringIdTable& Table() { return BuiltTable != nullptr ? *BuiltTable : BuildTable(); }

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
  if (!HasUpperAscii(name)) return InternName(name);
  // Short names are folded on the stack; the table copies a name only when it is new.
  char folded[64];
  if (name.size() > sizeof folded) return InternName(AsciiLowerCase(name));
  for (size_t i = 0; i < name.size(); ++i) folded[i] = static_cast<char>(AsciiLowerChar(static_cast<uint8_t>(name[i])));
  return InternName(std::string_view(folded, name.size()));
}

std::string StringIdToName(int32_t id) {
  const auto& names = Table().Names;
  if (id < 0 || static_cast<size_t>(id) >= names.size()) return {};
  return names[static_cast<size_t>(id)];
}

bool IsPropertyName(std::string_view name) {
  if (IsCustomPropertyName(name)) return true;
  const int32_t id = Table().Lookup(AsciiLowerCase(name));
  return id >= OrlixFirstPropertyId && id <= OrlixLastPropertyId;
}
