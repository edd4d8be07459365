// Text and string helpers of the rendering engine. Engine text is UTF-8 in byte strings, and
// positions given to and returned by these helpers are 1-based byte indexes (1 = first byte), as
// every Orlix parser counts them. Case folding is ASCII only: 'A'..'Z' become 'a'..'z' and bytes
// 128-255 never change.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// CSS white space, wherever a helper trims it: space, LF, CR, TAB and FF.
inline constexpr std::string_view CssWhiteSpace = " \n\r\t\f";

// Raised by the HTML view with the message "Binary content" for text that IsBinaryContent rejects.
class EOrlixBinaryContent : public std::runtime_error {
 public:
  EOrlixBinaryContent() : std::runtime_error("Binary content") {}
};

// The text without its leading and trailing characters that occur in chars.
std::string TrimChars(std::string_view text, std::string_view chars);
// "&" becomes "&amp;" (so an entity already there is escaped once more), "<" "&lt;", ">" "&gt;" and
// the double quote "&quot;"; the apostrophe stays.
std::string OrlixHtmlEscape(std::string_view text);
// The text with 'A'..'Z' lower-cased.
std::string AsciiLowerCase(std::string_view text);
// Lower-cases in place; touches the string only where a letter changes.
void AsciiLowerCaseInPlace(std::string& text);
// The high bit of each byte of w that is an ASCII capital ('A'..'Z'); no carry crosses bytes.
inline uint64_t AsciiCapitalBits(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = w & (0x7F * kOnes);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;    // high bit set where byte >= 'A'
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit set where byte > 'Z'
  return atLeastA & ~aboveZ & ~w & (0x80 * kOnes);
}
// 1 to 7 bytes (n) of p in one word (each byte at least once, the other bytes 0), without a call to memcpy.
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
// Some byte of text is an ASCII capital; eight bytes per step.
inline bool HasUpperAscii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t w;
  for (; n >= 8; n -= 8, p += 8) {
    std::memcpy(&w, p, 8);
    if (AsciiCapitalBits(w) != 0) return true;
  }
  if (n == 0) return false;  // an empty view may have no data at all
  w = 0;                     // zero bytes are no capitals
  std::memcpy(&w, p, n);
  return AsciiCapitalBits(w) != 0;
}
constexpr uint32_t AsciiLowerChar(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// Same length and equal bytes after lower-casing both.
bool SameTextAscii(std::string_view a, std::string_view b);
// text equals lower after lower-casing text only (lower must already be lower case).
bool SameTextLower(std::string_view text, std::string_view lower);
// part stands in text at the 1-based position pos, byte for byte. A position below 1 counts from
// the end (pos + length + 1); one still below 1, or a part running past the end, gives false.
bool MatchesAt(std::string_view text, int64_t pos, std::string_view part);
// 0-based index of the entry of the sep-separated list equal to item (exact, case-sensitive);
// def when none matches or when item or list is empty. An empty entry counts as an entry.
int32_t ListIndexOf(std::string_view item, std::string_view list, int32_t def, char sep);
bool ListContains(std::string_view item, std::string_view list, char sep);
// The items of a keyword list (as ListIndexOf reads it) grouped by length, for a list that is
// looked up often: a look-up compares only the items of the item's length. The list's text must
// outlive the index (a constant, or a string of a static table).
class TOrlixKeywordIndex {
 public:
  explicit TOrlixKeywordIndex(std::string_view list, char sep = ';');
  // ListIndexOf(item, list, def, sep).
  int32_t Find(std::string_view item, int32_t def = -1) const {
    if (item.empty() || item.size() >= kLengths) return item.empty() ? def : ListIndexOf(item, FList, def, FSep);
    for (uint16_t i = FFirst[item.size()]; i < FFirst[item.size() + 1]; ++i) {
      const TEntry& e = FEntries[i];
      if (e.Text[0] == item[0] && std::memcmp(e.Text, item.data(), item.size()) == 0) return e.Index;
    }
    return def;
  }
  bool Contains(std::string_view item) const { return Find(item) >= 0; }

 private:
  static constexpr size_t kLengths = 32;  // items of this length or longer are looked up in the list
  struct TEntry {
    const char* Text;
    int32_t Index;
  };
  std::string_view FList;
  char FSep;
  std::vector<TEntry> FEntries;  // by length, then by index
  uint16_t FFirst[kLengths + 1] = {};
};
// The index of a constant keyword list, built on first use.
template <const std::string_view& List>
const TOrlixKeywordIndex& IndexedKeywords() {
  static const TOrlixKeywordIndex index(List);
  return index;
}
// 1-based position of the closer matching the opener at pos (nesting of the same pair counted);
// 0 when there is none.
size_t FindMatchingClose(std::string_view text, size_t pos, char opener, char closer);
// Appends the tokens of text to dest: split at the delimiters (dropped) and at the kept delimiters
// (each appended as a one-character token), never inside a group opened by a quote character
// ('(' '[' '{' run to their matching closer, any other quote to its next occurrence; an unclosed
// group runs to the end). Empty tokens are not appended.
void SplitTokens(std::string_view text, std::vector<std::string>& dest, std::string_view delimiters,
                 std::string_view kept, std::string_view quotes);
// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int HexDigitValue(char c);
// Shortest decimal text of a float with Precision significant digits (printf's %g): 16 gives
// "16", 13.5 gives "13.5".
std::string FloatText(float value, int precision = 6);

// The leading run of '0'..'9'.
std::string DigitPrefix(std::string_view text);
// The leading run of '0'..'9' and '.' (HTML size attributes such as "50%").
std::string NumericPrefix(std::string_view text);
// A legacy colour attribute value (bgcolor, color) in CSS form: trimmed; exactly 3 or 6 hex digits
// get a "#" (3 digits each with a '0' before it: "abc" -> "#0a0b0c"); anything else stays trimmed.
void NormalizeColorAttribute(std::string& text);

// The code point at the 1-based position pos, which moves past what was consumed. Ill-formed
// sequences give U+FFFD by maximal subparts (as the WHATWG Encoding standard's decoder): a bad lead
// byte is consumed alone, a missing or bad continuation byte is left for the next read. Past the
// end (or at position 0): 0, and pos stays.
uint32_t Utf8ReadChar(std::string_view text, size_t& pos);
// Moves pos back to the first byte of the previous character; never below 1.
void Utf8StepBack(std::string_view text, size_t& pos);
// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF append nothing.
void Utf8AppendChar(std::string& text, uint32_t cp);
// Steps over one character on 0-based byte offsets: the offset after the character that starts at
// pos (by its lead byte, never past the end), and the start of the character before pos (0 at most).
int32_t NextCharPos(const std::string& s, int32_t pos);
int32_t PrevCharPos(const std::string& s, int32_t pos);

// 1 leading jamo, 2 vowel jamo, 3 trailing jamo, 4 LV syllable, 5 LVT syllable, 6 tone mark, 0 other.
int HangulSyllableType(uint32_t cp);
// 1 CJK ideograph, kana or fullwidth form; 2 Hangul; 0 other.
int ClassifyCjkChar(uint32_t cp);
// ClassifyCjkChar, else 1 for the other wide characters that allow a break beside them (CJK
// punctuation among them, each a word of its own), else 0.
int ClassifyWideChar(uint32_t cp);
// Punctuation that a line must neither start nor end with: closing brackets and quotes, full stops,
// commas, colons and marks of exclamation and question (their ideographic, full-width, half-width
// and ASCII forms, and the katakana middle dot) may not begin a line; opening brackets and quotes
// may not end one.
bool IsNoLineStartChar(uint32_t cp);
bool IsNoLineEndChar(uint32_t cp);
// The two Hangul code points belong to one syllable block: no line break between them.
bool HangulJoins(uint32_t prev, uint32_t next);
// One of the first 4096 bytes is a control byte other than TAB..CR (0-8, 14-31).
bool IsBinaryContent(std::string_view text);
