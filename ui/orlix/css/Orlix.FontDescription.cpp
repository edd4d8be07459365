/*
 * Builds the identity of a font for caching and picks an installed font for a font-family list.
 * GetKey and TOrlixFontKey::Of must cover the same fields, or the two identities stop agreeing.
 * ResolveFontFamily tries each list entry through the generic names and then the old aliases,
 * asking the caller's exists test each time.
 */
#include "ui/orlix/css/Orlix.FontDescription.h"

#include <cstdio>
#include <cstring>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {
struct TNamePair {
  const char* Name;
  const char* Font;
};

constexpr TNamePair kGenericFamilies[] = {
    {"monospace", "Consolas"},    {"sans-serif", "Segoe UI"}, {"serif", "Times New Roman"},
    {"cursive", "Comic Sans MS"}, {"fantasy", "Impact"},      {"system-ui", "Segoe UI"},
};

constexpr TNamePair kLegacyFamilies[] = {
    {"courier", "Courier New"},      {"helvetica", "Arial"},
    {"times", "Times New Roman"},    {"ms sans serif", "Microsoft Sans Serif"},
    {"ms serif", "Times New Roman"},
};

// Only the searched name is lowered, so the table names must be in lower case.
const char* FindPair(const TNamePair* pairs, size_t count, const std::string& name) {
  const std::string lower = AsciiLowerCase(name);
  for (size_t i = 0; i < count; ++i) {
    if (lower == pairs[i].Name) return pairs[i].Font;
  }
  return nullptr;
}

// Strips spaces and control characters at both ends. The unsigned cast keeps UTF-8 bytes from 128
// up from reading as negative and being stripped where char is signed.
std::string TrimBelow33(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) < 33) ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}
}  // namespace

void TOrlixFontDescription::Init(TOrlixFontDescription& desc) {
  // Saved first, because the assignment below overwrites the whole description.
  const TOrlixCssLength thickness = desc.DecorationThickness;
  desc = TOrlixFontDescription();
  desc.DecorationThickness = thickness;
}

std::string TOrlixFontDescription::GetKey(const TOrlixFontDescription& desc) {
  std::string key = desc.Family;
  key += ":sz=" + FloatText(desc.Size, 9);
  key += ":st=" + std::to_string(desc.Style);
  key += ":va=" + std::to_string(desc.Variant);
  key += ":w=" + std::to_string(desc.Weight);
  key += ":ephs=" + desc.EmphasisStyle;
  key += ":ephc=" + desc.EmphasisColor.ToHex();
  key += ":ephp=" + std::to_string(desc.EmphasisPosition);
  return key;
}

TOrlixFontKey TOrlixFontKey::Of(const TOrlixFontDescription& desc) {
  TOrlixFontKey key;
  key.Family = desc.Family;
  // Comparing bits gives the key a total order, which a float lacks once a NaN is involved.
  std::memcpy(&key.SizeBits, &desc.Size, sizeof key.SizeBits);
  key.Style = desc.Style;
  key.Variant = desc.Variant;
  key.Weight = desc.Weight;
  key.EmphasisStyle = desc.EmphasisStyle;
  const TOrlixWebColor& c = desc.EmphasisColor;
  // Each byte is widened before its shift, as 255 << 24 does not fit an int. R 255, G 128, B 0, A
  // 255 gives 0xFF8000FF.
  key.EmphasisColor = (uint32_t{c.R} << 24) | (uint32_t{c.G} << 16) | (uint32_t{c.B} << 8) | c.A;
  key.EmphasisPosition = desc.EmphasisPosition;
  return key;
}

std::string MapGenericFamily(const std::string& name) {
  const char* font = FindPair(kGenericFamilies, std::size(kGenericFamilies), name);
  return font ? std::string(font) : name;
}

std::string MapLegacyFamily(const std::string& name) {
  const char* font = FindPair(kLegacyFamilies, std::size(kLegacyFamilies), name);
  return font ? std::string(font) : std::string();
}

// An installed font wins over its alias. With "Foo, Helvetica, serif", where neither of the first
// two is installed but Arial is, Helvetica maps to Arial and serif is not reached.
std::string ResolveFontFamily(const std::string& families, const std::function<bool(const std::string&)>& exists) {
  size_t start = 0;
  for (;;) {
    const size_t comma = families.find(',', start);
    std::string piece =
        TrimBelow33(families.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // The size test keeps size() - 2 from wrapping below zero on a lone quote.
    if (piece.size() > 1 && (piece[0] == '"' || piece[0] == '\'')) piece = piece.substr(1, piece.size() - 2);
    const std::string generic = MapGenericFamily(piece);
    // An empty entry, as in "a,,b", is passed over without asking exists.
    if (!generic.empty()) {
      if (exists(generic)) return generic;
      const std::string legacy = MapLegacyFamily(generic);
      if (!legacy.empty() && exists(legacy)) return legacy;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return exists("Segoe UI") ? "Segoe UI" : "Arial";
}

// Looks at the name alone, without mapping it: "monospace, Arial" is true, "Consolas, monospace"
// is false.
bool IsMonospaceFamily(const std::string& families) {
  size_t i = 0;
  while (i < families.size() &&
         (families[i] == ' ' || families[i] == '\t' || families[i] == '"' || families[i] == '\'')) {
    ++i;
  }
  const size_t end = families.find_first_of(",\"'", i);
  const std::string name = TrimBelow33(families.substr(i, end == std::string::npos ? std::string::npos : end - i));
  return SameTextAscii(name, "monospace");
}
