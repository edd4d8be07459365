/*
 * Turns the tokens of a font-face block into an entry with family, sources, weight and style, and
 * reads the family name out of a font file's bytes. ParseFontFaceRule splits the block into
 * declarations and hands each value to its reader, which leaves the entry alone when it finds
 * nothing usable. ReadFontFamilyName works apart from that, on raw data, and checks each offset
 * against the length before reading there.
 */
#include "ui/orlix/css/Orlix.FontFace.h"

#include <cmath>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

bool IsFunctionNamed(const TOrlixCssToken& t, std::string_view lower) {
  return t.Kind == ctkFunctionBlock && SameTextLower(t.Value, lower);
}

// The decimal integer of the whole text, 0 when it is none.
int64_t DecimalOrZero(const std::string& s) {
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
  // At most ten digits, so the sum below cannot overflow. The empty text also leaves here, which
  // makes s[0] valid in the last line.
  if (i >= s.size() || s.size() - i > 10) return 0;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

const TOrlixCssToken* FirstToken(TOrlixCssTokenSpan value) { return value.empty() ? nullptr : value[0].get(); }

void ReadFamily(TOrlixFontFaceEntry& entry, TOrlixCssTokenSpan value) {
  const TOrlixCssToken* first = FirstToken(value);
  if (first == nullptr) return;
  entry.Family = UnquoteCssString(first->Kind == ctkString ? first->Text() : CssTokenToString(*first, false));
  // An unquoted name may be several words, joined with one space each until some other token. Any
  // other first token is the whole name.
  if (first->Kind != ctkIdent) return;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i]->Kind == ctkWhitespace) continue;
    if (value[i]->Kind != ctkIdent) break;
    entry.Family += " " + value[i]->Text();
  }
}

void ReadWeight(TOrlixFontFaceEntry& entry, TOrlixCssTokenSpan value) {
  const TOrlixCssToken* first = FirstToken(value);
  if (first == nullptr) return;
  const std::string text = AsciiLowerCase(first->Text());
  int64_t weight = 0;
  if (text == "normal") {
    weight = 400;
  } else if (text == "bold") {
    weight = 700;
  } else {
    weight = DecimalOrZero(text);
    // Reached when the text is no plain integer: 650.4 is rounded to 650.
    if (weight == 0 && first->Kind == ctkNumber && first->Number >= 1 && first->Number <= 1000) {
      weight = static_cast<int64_t>(std::nearbyint(first->Number));
    }
  }
  // Out of range or unreadable, the weight keeps its earlier value.
  if (weight >= 1 && weight <= 1000) entry.Weight = static_cast<int32_t>(weight);
}

// Font files store numbers high byte first: 01 02 is 258. Neither reader checks bounds, so callers
// test the range with Inside first.
uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
// [offset, offset + size) lies inside len.
bool Inside(uint64_t offset, uint64_t size, size_t len) { return offset <= len && size <= len - offset; }

}  // namespace

std::string UnquoteCssString(const std::string& s) {
  // The size test stops a lone quote from counting as both the opening and the closing one.
  if (s.size() > 1 && (s[0] == '"' || s[0] == '\'') && s.back() == s[0]) return s.substr(1, s.size() - 2);
  return s;
}

// Appends one source for each comma-separated entry that has a url. "url(a.woff2) format("woff2"),
// local(X), url(b.ttf)" gives a.woff2 with format woff2 and b.ttf with none.
void ParseFontFaceSources(TOrlixCssTokenSpan list, std::vector<TOrlixFontFaceSrc>& sources) {
  size_t i = 0;
  while (i < list.size()) {
    const TOrlixCssToken& t = *list[i];
    TOrlixFontFaceSrc src;
    if (t.Kind == ctkUrl) {
      src.Url = t.Value;
    } else if (IsFunctionNamed(t, "url") && !t.Children.empty()) {
      const TOrlixCssToken& arg = *t.Children[0];
      src.Url = UnquoteCssString(arg.Kind == ctkString ? arg.Text() : CssTokenToString(arg, false));
    } else {
      // Steps over one token, so a local() entry and its comma pass without a source.
      ++i;
      continue;
    }
    ++i;
    while (i < list.size() && list[i]->Kind == ctkWhitespace) ++i;
    if (i < list.size() && IsFunctionNamed(*list[i], "format") && !list[i]->Children.empty()) {
      const TOrlixCssToken& arg = *list[i]->Children[0];
      src.Format = AsciiLowerCase(UnquoteCssString(arg.Kind == ctkString ? arg.Text() : CssTokenToString(arg, false)));
      ++i;
    }
    // Whatever follows the url and its format is skipped up to the next comma. Commas inside a
    // function are its children and do not end the entry.
    sources.push_back(std::move(src));
    while (i < list.size() && list[i]->Kind != ',') ++i;
    if (i < list.size()) ++i;
  }
}

std::unique_ptr<TOrlixFontFaceEntry> ParseFontFaceRule(TOrlixCssTokenSpan block, const std::string& baseUrl) {
  TOrlixCssRawDeclarationList decls;
  TOrlixCssRawRuleList nested;
  ParseCssDeclarationList(block, decls, nested);
  auto entry = std::make_unique<TOrlixFontFaceEntry>();
  entry->BaseUrl = baseUrl;
  for (const auto& d : decls) {
    const std::string name = AsciiLowerCase(d.Name);
    if (name == "font-family") {
      ReadFamily(*entry, d.Value);
    } else if (name == "src") {
      ParseFontFaceSources(d.Value, entry->Sources);
    } else if (name == "font-weight") {
      ReadWeight(*entry, d.Value);
    } else if (name == "font-style") {
      const TOrlixCssToken* first = FirstToken(d.Value);
      const std::string text = first ? AsciiLowerCase(first->Text()) : std::string();
      entry->Style = text == "italic" || text == "oblique" ? 1 : 0;
    }
  }
  // A face without a name or without a source cannot be used, so the rule gives no entry.
  if (entry->Family.empty() || entry->Sources.empty()) return nullptr;
  return entry;
}

// Walks the table directory to the "name" table, then that table's records. The first family
// record for Windows Unicode is returned at once; a Mac Roman one is only kept in case no such
// record follows.
std::string ReadFontFamilyName(const uint8_t* data, size_t len) {
  if (data == nullptr || len < 12) return std::string();
  const uint32_t tableCount = Be16(data + 4);
  uint64_t nameOffset = 0;
  for (uint32_t i = 0; i < tableCount; ++i) {
    // The directory starts after a 12-byte header with 16 bytes a record, so the third record is
    // at 44. 64-bit sums keep offsets from the file from wrapping.
    const uint64_t rec = 12 + 16ull * i;
    if (!Inside(rec, 16, len)) break;
    if (data[rec] == 'n' && data[rec + 1] == 'a' && data[rec + 2] == 'm' && data[rec + 3] == 'e') {
      nameOffset = Be32(data + rec + 8);
      break;
    }
  }
  // Offset 0 is the file header, so it can stand for "not found".
  if (nameOffset == 0 || !Inside(nameOffset, 6, len)) return std::string();
  const uint32_t count = Be16(data + nameOffset + 2);
  const uint64_t storage = nameOffset + Be16(data + nameOffset + 4);
  std::string found;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t rec = nameOffset + 6 + 12ull * i;
    if (!Inside(rec, 12, len)) break;
    const uint32_t platform = Be16(data + rec), encoding = Be16(data + rec + 2), nameId = Be16(data + rec + 6);
    const uint32_t length = Be16(data + rec + 8), offset = Be16(data + rec + 10);
    // Name id 1 is the font family. The record's offset counts from the string storage, not from
    // the start of the file.
    if (nameId != 1 || !Inside(storage + offset, length, len)) continue;
    const uint8_t* s = data + storage + offset;
    if (platform == 3 && encoding == 1) {
      std::string name;
      // The text is big-endian UTF-16 and the low byte of each unit is taken: 00 41 gives "A". An
      // odd last byte is left out.
      for (uint32_t k = 0; k + 1 < length; k += 2) name += static_cast<char>(s[k + 1]);
      return name;
    }
    if (platform == 1 && encoding == 0 && found.empty()) found.assign(reinterpret_cast<const char*>(s), length);
  }
  return found;
}
