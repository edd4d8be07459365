#include "ui/orlix/dom/Orlix.StringId.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
static_assert(sizeof PredefinedSpellings / sizeof PredefinedSpellings[0] == OrlixPredefinedIdCount);

// a and b (n bytes each) are equal; eight bytes per step, the last 1-7 in one word. Names are
// short, so this beats a call to memcmp.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  return n == 0 || LoadShort(a, n) == LoadShort(b, n);
}

// Open addressing over the ids, so a lookup neither allocates nor hashes twice. A name of up to 16
// bytes is its own key: two words and the length, compared in place with no text to fetch (tag,
// class and keyword names are that short). A longer name's slot holds its hash instead and the
// text is compared on a hash match. The names themselves live in blocks that never move (Names
// views them; an id indexes it), so a name's text stays where it is for the whole process.
struct TStringIdTable {
  static constexpr size_t kInlineBytes = 16;
  struct TSlot {
    uint64_t W0 = 0, W1 = 0;  // the name's bytes (see KeyOf), or W0 = hash for a longer name
    uint32_t Length = 0;
    int32_t Id = -1;
  };
  std::vector<TSlot> Slots;
  unsigned Shift = 64 - 11;  // Slots has 1 << (64 - Shift) entries
  size_t Mask = 0;           // Slots.size() - 1
  std::vector<std::string_view> Names;
  std::vector<std::unique_ptr<char[]>> Blocks;
  char* Free = nullptr;
  size_t FreeBytes = 0;

  // The key of a name of at most 16 bytes; with the length it tells the bytes exactly (LoadShort
  // and the overlapping second word take each byte at a position fixed by the length).
  static TSlot KeyOf(std::string_view name) {
    TSlot key;
    const char* p = name.data();
    const size_t n = name.size();
    key.Length = static_cast<uint32_t>(n);
    if (n >= 8) {
      std::memcpy(&key.W0, p, 8);
      if (n > 8) std::memcpy(&key.W1, p + n - 8, 8);
    } else if (n > 0) {
      key.W0 = LoadShort(p, n);
    }
    return key;
  }

  static uint64_t Mix(uint64_t h) {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }

  // The hash of a slot's name; the ids never depend on it, only where a name sits in Slots. The
  // probe starts at its top bits, which a multiply fills from every bit of a short name's words.
  static uint64_t SlotHash(const TSlot& s) {
    if (s.Length > kInlineBytes) return s.W0;
    return (s.W0 + s.Length) * 0x9E3779B97F4A7C15ull + s.W1 * 0xC2B2AE3D27D4EB4Full;
  }
  size_t Home(uint64_t hash) const { return static_cast<size_t>(hash >> Shift); }

  // Eight bytes per step, for names longer than kInlineBytes.
  static uint64_t HashOf(std::string_view name) {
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
    return Mix(h);
  }

  TStringIdTable() {
    Slots.resize(size_t{1} << (64 - Shift));
    Mask = Slots.size() - 1;
    Names.reserve(1024);
    for (int32_t id = 0; id < OrlixPredefinedIdCount; ++id) Intern(PredefinedIdName(id));
    // The empty name and "*" are not predefined; they take the first two run-time ids.
    if (Intern("") != EmptyNameId || Intern("*") != UniversalNameId)
      throw std::logic_error("String id table: the empty name and \"*\" must follow the predefined names");
  }

  // The id of name, or -1; key receives the name's slot and slot where a new name would go. Short
  // names stay in this loop; it is small enough to sit inline in every lookup.
  int32_t Find(std::string_view name, TSlot& key, size_t& slot) const {
    if (name.size() > kInlineBytes) return FindLong(name, key, slot);
    key = KeyOf(name);
    return FindShort(key, slot);
  }

  // The id of the name of at most kInlineBytes whose key is given, or -1 with the free slot.
  int32_t FindShort(const TSlot& key, size_t& slot) const {
    const size_t mask = Mask;
    for (size_t i = Home(SlotHash(key));; i = (i + 1) & mask) {
      const TSlot& s = Slots[i];
      if (s.Id < 0) {
        slot = i;
        return -1;
      }
      if (s.W0 == key.W0 && s.W1 == key.W1 && s.Length == key.Length) return s.Id;
    }
  }

  [[gnu::noinline]] int32_t FindLong(std::string_view name, TSlot& key, size_t& slot) const {
    key = TSlot();
    key.W0 = HashOf(name);
    key.Length = static_cast<uint32_t>(name.size());
    const size_t mask = Slots.size() - 1;
    for (size_t i = Home(key.W0);; i = (i + 1) & mask) {
      const TSlot& s = Slots[i];
      if (s.Id < 0) {
        slot = i;
        return -1;
      }
      if (s.W0 != key.W0 || s.Length != key.Length) continue;
      if (SameBytes(Names[static_cast<size_t>(s.Id)].data(), name.data(), name.size())) return s.Id;
    }
  }

  // A lasting copy of name's text: blocks of 16 KiB, a longer name gets a block of its own.
  std::string_view Keep(std::string_view name) {
    constexpr size_t kBlockBytes = 16 << 10;
    if (name.empty()) return {};
    if (name.size() > FreeBytes) {
      const size_t bytes = std::max(kBlockBytes, name.size());
      Blocks.push_back(std::make_unique<char[]>(bytes));
      Free = Blocks.back().get();
      FreeBytes = bytes;
    }
    char* to = Free;
    std::memcpy(to, name.data(), name.size());
    Free += name.size();
    FreeBytes -= name.size();
    return {to, name.size()};
  }

  // A name not in the table yet, with its key and the free slot Find gave.
  [[gnu::noinline]] int32_t Add(std::string_view name, TSlot key, size_t slot) {
    const auto id = static_cast<int32_t>(Names.size());
    Names.push_back(Keep(name));
    key.Id = id;
    Slots[slot] = key;
    if (Names.size() * 2 > Slots.size()) Grow();
    return id;
  }

  void Grow() {
    std::vector<TSlot> old(Slots.size() * 2);
    old.swap(Slots);
    --Shift;
    Mask = Slots.size() - 1;
    const size_t mask = Mask;
    for (const TSlot& s : old) {
      if (s.Id < 0) continue;
      size_t i = Home(SlotHash(s));
      while (Slots[i].Id >= 0) i = (i + 1) & mask;
      Slots[i] = s;
    }
  }

  // Inline in the two entry points: a call and its register saves cost as much as a short lookup.
  [[gnu::always_inline]] int32_t Intern(std::string_view name) {
    TSlot key;
    size_t slot = 0;
    const int32_t id = Find(name, key, slot);
    return id >= 0 ? id : Add(name, key, slot);
  }

  // Intern for a name of at most kInlineBytes whose key the caller already made. A new name is
  // added out of line with a key made again, so that the key never has to sit in memory here.
  [[gnu::always_inline]] int32_t InternShort(std::string_view name, const TSlot& key) {
    size_t slot = 0;
    const int32_t id = FindShort(key, slot);
    return id >= 0 ? id : AddShort(name, slot);
  }
  [[gnu::noinline]] int32_t AddShort(std::string_view name, size_t slot) { return Add(name, KeyOf(name), slot); }
  // Intern for a name longer than kInlineBytes.
  [[gnu::noinline]] int32_t InternLong(std::string_view name) { return Intern(name); }

  int32_t Lookup(std::string_view name) const {
    TSlot key;
    size_t slot = 0;
    return Find(name, key, slot);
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

// HasUpperAscii without a call for the last bytes: LoadShort repeats some bytes of the name and
// adds zeros, neither of which is a capital.
inline bool HasCapital(std::string_view name) {
  const char* p = name.data();
  size_t n = name.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (AsciiCapitalBits(w) != 0) return true;
  }
  return n > 0 && AsciiCapitalBits(LoadShort(p, n)) != 0;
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

int32_t InternName(std::string_view name) {
  if (name.size() > TStringIdTable::kInlineBytes) return Table().InternLong(name);
  return Table().InternShort(name, TStringIdTable::KeyOf(name));
}

namespace {

// A name with a capital: short names are folded on the stack; the table copies a name only when it
// is new. Out of line, so the common path of NameToStringId stays small.
[[gnu::noinline]] int32_t InternFolded(std::string_view name) {
  char folded[64];
  if (name.size() > sizeof folded) return InternName(AsciiLowerCase(name));
  for (size_t i = 0; i < name.size(); ++i) folded[i] = static_cast<char>(AsciiLowerChar(static_cast<uint8_t>(name[i])));
  return InternName(std::string_view(folded, name.size()));
}

}  // namespace

int32_t NameToStringId(std::string_view name) {
  if (name.size() <= TStringIdTable::kInlineBytes) {
    // A short name's key words hold every byte of it (and zeros), so they tell whether it has a
    // capital, and the same key finds it.
    const TStringIdTable::TSlot key = TStringIdTable::KeyOf(name);
    if ((AsciiCapitalBits(key.W0) | AsciiCapitalBits(key.W1)) == 0 || IsCustomPropertyName(name))
      return Table().InternShort(name, key);
    return InternFolded(name);
  }
  if (IsCustomPropertyName(name) || !HasCapital(name)) return Table().InternLong(name);
  return InternFolded(name);
}

int32_t FindNameId(std::string_view name) { return Table().Lookup(name); }

std::string StringIdToName(int32_t id) { return std::string(StringIdText(id)); }

std::string_view StringIdText(int32_t id) {
  const auto& names = Table().Names;
  if (id < 0 || static_cast<size_t>(id) >= names.size()) return {};
  return names[static_cast<size_t>(id)];
}

bool IsPropertyName(std::string_view name) {
  if (IsCustomPropertyName(name)) return true;
  const int32_t id = Table().Lookup(AsciiLowerCase(name));
  return id >= OrlixFirstPropertyId && id <= OrlixLastPropertyId;
}
