/*
 * Byte-level helpers for UTF-8 text: trimming, ASCII case folding, keyword lists, token splitting,
 * reading and writing code points, and line-break classes of characters. The functions hold no
 * state between calls; they work on the views or strings passed in, and the only lasting object is
 * the keyword index, which keeps pointers into its list. ListIndexOf defines how a list is read,
 * and the index constructor must number items the same way. SplitTokens leans on FindMatchingClose
 * for brackets. The Hangul and CJK classifiers build on one another, so changing a range in
 * HangulSyllableType also moves ClassifyCjkChar, ClassifyWideChar and HangulJoins.
 */
#include "ui/orlix/dom/Orlix.Utils.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A result of 0 tells SplitTokens that the character is a plain quote, which ends at its next
// occurrence and does not nest.
char ClosingBracket(char c) {
  switch (c) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    default:
      return 0;
  }
}

}  // namespace

// The -1 lets callers check and convert in one step, as TOrlixWebColor::FromHex does.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FloatText(float value, int precision) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(value));
  return buffer;
}

// One pass over the input, so the '&' of an entity written here is not escaped again. The reserve
// covers text without special characters; each escape lets the string grow.
std::string OrlixHtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TrimChars(std::string_view text, std::string_view chars) {
  const size_t first = text.find_first_not_of(chars);
  // Covers empty text as well as text made up of trimmed characters only. Past this point a
  // character to keep exists, so the search from the end cannot fail.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(chars);
  // For " ab " first is 1 and last is 2, which gives a length of 2. The result is a copy, so a
  // caller may assign it back to the string it trimmed, as NormalizeColorAttribute does.
  return std::string(text.substr(first, last - first + 1));
}

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  AsciiLowerCaseInPlace(out);
  return out;
}

void AsciiLowerCaseInPlace(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLowerChar(static_cast<uint8_t>(a[i])) != AsciiLowerChar(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// A capital in lower can never match, because the same capital in text is folded before the
// comparison. Both sides go through uint8_t so that bytes from 128 up widen alike where char is
// signed.
bool SameTextLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiLowerChar(static_cast<uint8_t>(text[i])) != static_cast<uint8_t>(lower[i])) return false;
  return true;
}

bool MatchesAt(std::string_view text, int64_t pos, std::string_view part) {
  const auto length = static_cast<int64_t>(text.size());
  // In "abcd" position -1 becomes -1 + 5 = 4, the last byte. Position 0 becomes 5, just past the
  // end, where only an empty part matches.
  if (pos < 1) pos += length + 1;
  // A start equal to the length is allowed, but no more: string_view::compare throws when its
  // offset lies beyond the size.
  if (pos < 1 || pos - 1 > length) return false;
  if (static_cast<int64_t>(part.size()) > length - (pos - 1)) return false;
  return text.compare(static_cast<size_t>(pos - 1), part.size(), part) == 0;
}

int32_t ListIndexOf(std::string_view item, std::string_view list, int32_t def, char sep) {
  if (item.empty() || list.empty()) return def;
  // Every CSS keyword is looked up here, in lists of up to a few hundred bytes: the separators are
  // found eight bytes at a time, and only a part of the item's length is compared.
  const char* const data = list.data();
  const size_t size = list.size();
  const size_t n = item.size();
  const char first = item[0];
  size_t start = 0;
  int32_t index = 0;
  // An entry is judged when its end is known, as the bytes from start up to end. The length test
  // comes first, so memcmp stays inside the entry.
  auto matches = [&](size_t end) {
    return end - start == n && data[start] == first && std::memcmp(data + start, item.data(), n) == 0;
  };
  constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // The multiplication copies the separator into all eight bytes: ';' (0x3B) becomes
  // 0x3B3B3B3B3B3B3B3B. The xor below then turns exactly the separator bytes into 0.
  const uint64_t pattern = kOnes * static_cast<uint8_t>(sep);
  for (size_t base = 0; base < size; base += 8) {
    uint64_t word = 0;
    if (size - base >= 8) {
      std::memcpy(&word, data + base, 8);
    } else {
      // Padding bytes of 0 never equal a separator byte once xored with the pattern (sep != 0);
      // a separator of 0 is matched below byte by byte.
      std::memcpy(&word, data + base, size - base);
    }
    // The scan below takes the lowest bits as the earliest text byte, so big-endian words are
    // swapped first.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const uint64_t x = word ^ pattern;
    // Exact per byte: the high bit is set where a byte of x is zero (no carry crosses bytes).
    uint64_t hits = ~(((x & kLow7) + kLow7) | x | kLow7);
    // With a separator of 0 the padding would look like separators. With 3 bytes left the mask is
    // (1 << 24) - 1 and keeps only their hits; the shift stays below 64 because fewer than 8 bytes
    // remain.
    if (sep == 0 && size - base < 8) hits &= (uint64_t{1} << (8 * (size - base))) - 1;
    while (hits != 0) {
      // A hit is bit 7 of its byte, so a trailing-zero count of 7, 15 or 23 shifted right by 3
      // gives byte 0, 1 or 2.
      const size_t at = base + static_cast<size_t>(std::countr_zero(hits) >> 3);
      if (matches(at)) return index;
      ++index;
      start = at + 1;
      // Clears the lowest set bit, which moves on to the next separator in the same word.
      hits &= hits - 1;
    }
  }
  // No separator closes the last entry, so it is tested here. After a trailing separator that
  // entry is empty and cannot match, as item has at least one byte.
  return matches(size) ? index : def;
}

bool ListContains(std::string_view item, std::string_view list, char sep) {
  return ListIndexOf(item, list, -1, sep) >= 0;
}

// For "red;blue;tan" FEntries becomes red (0), tan (2), blue (1), with FFirst[3] = 0, FFirst[4] =
// 2 and FFirst[5] up to FFirst[32] = 3. Items of length l therefore lie from FFirst[l] up to but
// not including FFirst[l + 1], and a length without items gives an empty range. The offsets are
// 16-bit, so the list must hold no more than 65535 indexed items.
TOrlixKeywordIndex::TOrlixKeywordIndex(std::string_view list, char sep) : FList(list), FSep(sep) {
  // Items by length; of equal items the first keeps its index, as ListIndexOf finds it first.
  std::vector<std::pair<size_t, TEntry>> items;
  size_t start = 0;
  int32_t index = 0;
  // Runs one step past the last byte so that the final item is closed like the others.
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] != sep) continue;
    const size_t length = i - start;
    // Empty and overlong items are left out but still advance index below, which keeps the
    // numbering equal to ListIndexOf's.
    if (length > 0 && length < kLengths) items.push_back({length, TEntry{list.data() + start, index}});
    ++index;
    start = i + 1;
  }
  // The sort must be stable: Find returns the first equal text in a length group, which has to be
  // the one with the lowest index.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [length, entry] : items) {
    FEntries.push_back(entry);
    // Every later start moves along with each entry, so no second pass is needed to fill lengths
    // that do not occur.
    for (size_t l = length + 1; l <= kLengths; ++l) FFirst[l] = static_cast<uint16_t>(FEntries.size());
  }
}

// In "(a(b)c)" from position 1 the depth rises to 2, the first ')' lowers it to 1 and the last one
// gives 7. If opener and closer are the same character, the opener test takes every occurrence and
// the answer is 0, so such pairs cannot be matched here.
size_t FindMatchingClose(std::string_view text, size_t pos, char opener, char closer) {
  if (pos < 1 || pos > text.size()) return 0;
  size_t depth = 0;
  for (size_t i = pos - 1; i < text.size(); ++i) {
    if (text[i] == opener) {
      ++depth;
    } else if (text[i] == closer) {
      // Depth is 0 only when a closer comes before any opener; that closer counts as the match
      // too.
      if (depth <= 1) return i + 1;
      --depth;
    }
  }
  return 0;
}

void SplitTokens(std::string_view text, std::vector<std::string>& dest, std::string_view delimiters,
                 std::string_view kept, std::string_view quotes) {
  // With no delimiters of either kind nothing is appended, not even the whole text.
  if (text.empty() || (delimiters.empty() && kept.empty())) return;
  auto isIn = [](std::string_view set, char c) { return set.find(c) != std::string_view::npos; };
  size_t tokenStart = 0;  // 0-based inside this function
  size_t i = 0;
  while (tokenStart <= text.size()) {
    // Find the next delimiter, stepping over whole groups.
    while (i < text.size() && !isIn(delimiters, text[i]) && !isIn(kept, text[i])) {
      // A group does not start a token of its own: "a(b,c),d" split at ',' with '(' as quote gives
      // "a(b,c)" and "d". Delimiters are tested before quotes, so a character in both sets splits.
      if (isIn(quotes, text[i])) {
        const char close = ClosingBracket(text[i]);
        size_t closer = 0;
        if (close != 0) {
          closer = FindMatchingClose(text, i + 1, text[i], close);  // 1-based answer
          i = closer == 0 ? text.size() : closer;                   // just after the closer
        } else {
          const size_t next = text.find(text[i], i + 1);
          i = next == std::string_view::npos ? text.size() : next + 1;
        }
      } else {
        ++i;
      }
    }
    if (i > tokenStart) dest.emplace_back(text.substr(tokenStart, i - tokenStart));
    if (i >= text.size()) return;
    // A character found in both delimiter sets is kept. The token before it has already been
    // appended, so "a+b" with '+' kept gives "a", "+", "b" in order.
    if (isIn(kept, text[i])) dest.emplace_back(1, text[i]);
    ++i;
    tokenStart = i;
  }
}

// Signs and leading spaces are not skipped: "12px" gives "12", while "-3" gives an empty string.
std::string DigitPrefix(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return std::string(text.substr(0, n));
}

// Dots are not counted, so "1.2.3" comes back whole and the caller must cope with it.
std::string NumericPrefix(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  return std::string(text.substr(0, n));
}

void NormalizeColorAttribute(std::string& text) {
  text = TrimChars(text, CssWhiteSpace);
  // A value that already has its '#' fails here and stays as it is: "#abc" has four characters,
  // and '#' is no hex digit.
  if ((text.size() != 3 && text.size() != 6) || !std::all_of(text.begin(), text.end(), IsHexDigit)) return;
  if (text.size() == 3)
    text = std::string{'#', '0', text[0], '0', text[1], '0', text[2]};
  else
    text.insert(text.begin(), '#');
}

// For E2 82 AC the lead gives 2, the next byte 0x82 and the last 0x20AC, with pos going from 1 to
// 4. A call inside the text moves pos by at least one byte, so a reading loop ends. A result of 0
// alone does not mean the end, since a zero byte also reads as 0 but moves pos.
uint32_t Utf8ReadChar(std::string_view text, size_t& pos) {
  if (pos < 1 || pos > text.size()) return 0;
  const auto at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  size_t i = pos - 1;
  const uint8_t lead = at(i++);
  if (lead < 0x80) {
    pos = i + 1;
    return lead;
  }
  uint32_t cp;
  int need;
  uint8_t low = 0x80, high = 0xBF;  // bounds of the first continuation byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII; F5 and above
  // would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    // The narrowed bounds refuse overlong forms (after E0 and F0), surrogates (after ED) and
    // values above U+10FFFF (after F4) at the second byte, before any of the value is built.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    pos = i + 1;  // a byte that cannot start a character is consumed alone
    return 0xFFFD;
  }
  for (int k = 0; k < need; ++k) {
    if (i >= text.size() || at(i) < low || at(i) > high) {
      pos = i + 1;  // the offending byte (or the end) is read next
      return 0xFFFD;
    }
    cp = (cp << 6) | (at(i) & 0x3F);
    ++i;
    // Only the first continuation byte has special bounds; the following ones use the full range.
    low = 0x80;
    high = 0xBF;
  }
  pos = i + 1;
  return cp;
}

void Utf8StepBack(std::string_view text, size_t& pos) {
  if (pos <= 1) {
    pos = 1;
    return;
  }
  if (pos > text.size() + 1) pos = text.size() + 1;
  --pos;
  while (pos > 1 && (static_cast<uint8_t>(text[pos - 1]) & 0xC0) == 0x80) --pos;
}

// Each continuation byte takes six bits, highest first: 0x20AC becomes E2 82 AC.
void Utf8AppendChar(std::string& text, uint32_t cp) {
  if (cp < 0x80) {
    text.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return;
    text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    text.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length comes from the lead byte alone and the following bytes are not checked. A negative
// pos gives 0, and a pos at or past the end comes back unchanged, so a loop must test for the end
// itself.
int32_t NextCharPos(const std::string& s, int32_t pos) {
  const auto n = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
  if (pos < 0) return 0;
  if (pos >= n) return pos;
  const auto c = static_cast<uint8_t>(s[static_cast<size_t>(pos)]);
  const int32_t step = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n - pos, step) + pos;
}

// From inside a character this goes to that character's own start: in "a" followed by a three-byte
// character, offsets 2, 3 and 4 all give 1.
int32_t PrevCharPos(const std::string& s, int32_t pos) {
  if (pos < 1) return 0;
  pos = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(pos), s.size()));
  // Tested again because clamping to an empty string makes pos 0.
  if (pos < 1) return 0;
  --pos;
  while (pos > 0 && (static_cast<uint8_t>(s[static_cast<size_t>(pos)]) & 0xC0) == 0x80) --pos;
  return pos;
}

int HangulSyllableType(uint32_t cp) {
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0xA960 && cp <= 0xA97C)) return 1;
  if ((cp >= 0x1160 && cp <= 0x11A7) || (cp >= 0xD7B0 && cp <= 0xD7C6)) return 2;
  if ((cp >= 0x11A8 && cp <= 0x11FF) || (cp >= 0xD7CB && cp <= 0xD7FB)) return 3;
  // Precomposed syllables come in groups of 28, the first of each without a trailing consonant:
  // U+AC00 gives 4 and U+AC01 gives 5.
  if (cp >= 0xAC00 && cp <= 0xD7A3) return (cp - 0xAC00) % 28 == 0 ? 4 : 5;
  if (cp == 0x302E || cp == 0x302F) return 6;
  return 0;
}

int ClassifyCjkChar(uint32_t cp) {
  if (cp < 0x1100) return 0;
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x3040 && cp <= 0x30FF) ||
      (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6))
    return 1;
  // Compatibility and half-width jamo count as Hangul here although HangulSyllableType gives 0 for
  // them, so HangulJoins never joins them.
  if (HangulSyllableType(cp) != 0 || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xFFA0 && cp <= 0xFFDC)) return 2;
  return 0;
}

int ClassifyWideChar(uint32_t cp) {
  // Asked first because the ranges overlap: the tone marks U+302E and U+302F lie within the CJK
  // punctuation range below but must stay 2.
  const int cjk = ClassifyCjkChar(cp);
  if (cjk != 0) return cjk;
  if (cp == 0x200B || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFF66 && cp <= 0xFF9F) || (cp >= 0x20000 && cp <= 0x3FFFF))
    return 1;
  return 0;
}

namespace {

// 、 。 〉 》 」 』 】 〕 〗 〙 〛 〞 〟 ・ ！ ） ， ． ： ； ？ ］ ｝ ｠ ｡ ｣ ､ and the leaders and ellipses
// ․ ‥ … ⋯ ︙ (which keep to what comes before them, and to each other); then the ASCII closers.
constexpr uint32_t kNoLineStart[] = {0x2024, 0x2025, 0x2026, 0x22EF, 0x3001, 0x3002, 0x3009, 0x300B,
                                     0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301B, 0x301E,
                                     0x301F, 0x30FB, 0xFE19, 0xFF01, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A,
                                     0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF60, 0xFF61, 0xFF63, 0xFF64};
constexpr std::string_view kNoLineStartAscii = ")]}!?,.:;";
// 〈 《 「 『 【 〔 〖 〘 〚 〝 （ ［ ｛ ｟ ｢; then the ASCII openers.
constexpr uint32_t kNoLineEnd[] = {0x3008, 0x300A, 0x300C, 0x300E, 0x3010, 0x3014, 0x3016, 0x3018,
                                   0x301A, 0x301D, 0xFF08, 0xFF3B, 0xFF5B, 0xFF5F, 0xFF62};
constexpr std::string_view kNoLineEndAscii = "([{";

// Every text run asks for the characters at its two ends, most of them ASCII letters: those look
// at the few ASCII marks only.
bool InMarks(uint32_t cp, std::string_view ascii, std::span<const uint32_t> wide) {
  // Code point 0, which Utf8ReadChar gives past the end of a text, is in neither set. Below 0x80
  // the cast to char loses nothing.
  if (cp < 0x80) return cp != 0 && ascii.find(static_cast<char>(cp)) != std::string_view::npos;
  return std::ranges::find(wide, cp) != wide.end();
}

}  // namespace

bool IsNoLineStartChar(uint32_t cp) { return InMarks(cp, kNoLineStartAscii, kNoLineStart); }

bool IsNoLineEndChar(uint32_t cp) { return InMarks(cp, kNoLineEndAscii, kNoLineEnd); }

// The order of the arguments matters: an LV syllable joins a following trailing jamo, but not the
// other way round. An LV syllable ends in a vowel and so acts like a vowel jamo, an LVT syllable
// like a trailing one; nothing joins after a tone mark.
bool HangulJoins(uint32_t prev, uint32_t next) {
  const int p = HangulSyllableType(prev), n = HangulSyllableType(next);
  switch (p) {
    case 1:
      return n == 1 || n == 2 || n == 4 || n == 5;
    case 2:
    case 4:
      return n == 2 || n == 3 || n == 6;
    case 3:
    case 5:
      return n == 3 || n == 6;
    default:
      return false;
  }
}

// Empty text is not binary, and a control byte after the first 4096 goes unnoticed. Bytes from 128
// up pass, so UTF-8 is accepted, while ASCII letters stored as UTF-16 are rejected for their zero
// bytes.
bool IsBinaryContent(std::string_view text) {
  const size_t n = std::min<size_t>(text.size(), 4096);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c <= 8 || (c >= 14 && c <= 31)) return true;
  }
  return false;
}
