/*
 * Turns CSS component values made of several parts (positions, borders, font shorthands, family
 * lists, background sizes, image addresses) into typed lengths, keyword numbers and strings.
 * Functions that take an index by reference read from that token on and step it past what they
 * used, so a caller can chain them along one list; those without an index judge the whole list
 * they are given. A keyword is handled as its position in a semicolon-separated list, so
 * reordering such a list changes the meaning of the numbers. Refusal is reported by false or 0,
 * and nothing is remembered between calls.
 */
#include "ui/orlix/css/Orlix.StyleComposite.h"

#include <vector>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.StyleValues.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {
// These numbers must match the word order of kPositionKeywords, because parsed positions are
// compared with them, and they also index kPositionPercent.
enum : int32_t { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3, kCenter = 4 };

constexpr std::string_view kBorderWidthKeywords = "thin;medium;thick";
// "normal" must stay first: index 0 means no variant, and ParseFontPrefix turns the other indexes
// into 1.
constexpr std::string_view kFontVariantKeywords =
    "normal;small-caps;all-small-caps;petite-caps;all-petite-caps;unicase;titling-caps";
// ParseBackgroundSize tests for indexes 1 and 2 (cover, contain) and writes 0 for auto, so this
// order is fixed.
constexpr std::string_view kSizeKeywords = "auto;cover;contain";
// Its single word has index 0, the same number auto has in kSizeKeywords, so both halves of a size
// agree.
constexpr std::string_view kAuto = "auto";

const float kPositionPercent[] = {0, 100, 0, 100, 50};

void ConvertPositionKeyword(TOrlixCssLength& len) {
  // Real lengths pass through unchanged; only the five position keywords become percentages, for
  // instance right (1) becomes 100%.
  if (!len.IsPredefined()) return;
  const int32_t k = len.GetPredef();
  if (k >= 0 && k <= 4) len = TOrlixCssLength::Make(kPositionPercent[k], cssUnitsPercentage);
}

// Appends a family name, quoted (quotes doubled) when it is empty or holds a comma or a quote.
void AppendQuotedFamily(std::string& out, std::string_view name) {
  // two single-character searches (memchr): find_first_of looks every character up in the set
  // through a library call
  if (!name.empty() && name.find(',') == std::string_view::npos && name.find('"') == std::string_view::npos) {
    out += name;
    return;
  }
  // Names are joined with commas, so a bare comma inside a name would read as a separator. The
  // name a"b comes out as "a""b".
  out += '"';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}
}  // namespace

bool IsKeywordOneOf(const TOrlixCssLength& len, int32_t a, int32_t b) {
  return len.IsPredefined() && (len.GetPredef() == a || len.GetPredef() == b);
}

// The url is cleared first, so a refusal leaves it empty. An empty string argument still succeeds,
// so the result, not the text, tells whether a url was there.
bool ParseCssUrl(const TOrlixCssToken* token, std::string& url) {
  url.clear();
  if (token == nullptr) return false;
  if (token->Kind == ctkUrl) {
    url = TrimChars(token->Value, CssWhiteSpace);
    return true;
  }
  if (token->Kind == ctkFunctionBlock && (SameTextLower(token->Value, "url") || SameTextLower(token->Value, "src"))) {
    // exactly one argument besides whitespace, a string
    const TOrlixCssToken* arg = nullptr;
    for (const auto& c : token->Children) {
      if (c->Kind == ctkWhitespace) continue;
      // A second argument refuses the whole function, whatever its kind.
      if (arg != nullptr) return false;
      arg = c.get();
    }
    if (arg != nullptr && arg->Kind == ctkString) {
      url = TrimChars(arg->Value, CssWhiteSpace);
      return true;
    }
  }
  return false;
}

// The keyword none succeeds with an empty url, so callers see it as an accepted value without an
// image.
bool ParseImageUrl(const TOrlixCssToken* token, std::string& url) {
  if (TokenIdentText(token) == "none") {
    url.clear();
    return true;
  }
  return ParseCssUrl(token, url);
}

bool ParsePosition(TOrlixCssTokenSpan list, int32_t& index, TOrlixCssLength& x, TOrlixCssLength& y,
                   bool convertKeywords) {
  TOrlixCssLength first;
  if (!ParseLength(ValueTokenAt(list, index), first, 3, IndexedKeywords<kPositionKeywords>())) return false;
  return ParsePositionFrom(list, index, first, x, y, convertKeywords);
}

// Expects first to be the parsed value of the token at index, and looks one token ahead for the
// other axis. The index, x and y are written only on success.
bool ParsePositionFrom(TOrlixCssTokenSpan list, int32_t& index, const TOrlixCssLength& first, TOrlixCssLength& x,
                       TOrlixCssLength& y, bool convertKeywords) {
  TOrlixCssLength px = first, py;
  if (ParseLength(ValueTokenAt(list, index + 1), py, 3, IndexedKeywords<kPositionKeywords>())) {
    // Keywords may come in either order, so a pair is swapped when that puts the horizontal one in
    // px: "top left" becomes left, top and "center left" becomes left, center. With a length
    // beside it a keyword is not moved, since the length's axis is set by its place.
    if ((IsKeywordOneOf(px, kTop, kBottom) && py.IsPredefined()) ||
        (px.IsPredefined() && IsKeywordOneOf(py, kLeft, kRight))) {
      std::swap(px, py);
    }
    // What is still on the wrong axis is an error: "top 10px" was never swapped, and "left right"
    // or "top bottom" name one axis twice.
    if (IsKeywordOneOf(px, kTop, kBottom) || IsKeywordOneOf(py, kLeft, kRight)) return false;
    index += 2;
  } else {
    // A lone component leaves the other axis centred; it counts as horizontal unless it is top or
    // bottom, so "top" becomes center, top.
    py = TOrlixCssLength::MakePredefined(kCenter);
    if (IsKeywordOneOf(px, kTop, kBottom)) {
      py = px;
      px = TOrlixCssLength::MakePredefined(kCenter);
    }
    index += 1;
  }
  if (convertKeywords) {
    ConvertPositionKeyword(px);
    ConvertPositionKeyword(py);
  }
  x = px;
  y = py;
  return true;
}

// The keyword index k gives 1 + 2k pixels: thin 1, medium 3, thick 5.
bool ParseBorderWidth(const TOrlixCssToken* token, TOrlixCssLength& width) {
  int32_t k = 0;
  if (ParseKeyword(token, k, IndexedKeywords<kBorderWidthKeywords>(), 0)) {
    width = TOrlixCssLength::Make(static_cast<float>(1 + 2 * k), cssUnitsPx);
    return true;
  }
  return ParseLength(token, width, 17, "");
}

// Takes width, style and color in any order, each at most once. The defaults are set first, so
// parts left out are reset and an empty list succeeds with 3px, style 0 and the current color.
// After a refusal the outputs may be partly filled.
bool ParseBorderShorthand(TOrlixCssTokenSpan list, TOrlixCssLength& width, int32_t& style, TOrlixWebColor& color) {
  width = TOrlixCssLength::Make(3, cssUnitsPx);
  style = 0;
  color = TOrlixWebColor::CurrentColor;
  bool hasWidth = false, hasStyle = false, hasColor = false;
  for (const auto& t : list) {
    // An ident is folded once: as a width it can only be a width keyword, and a style only is one.
    const TOrlixIdentText ident = TokenIdentText(t.get());
    int32_t k = -1;
    if (!hasWidth && !ident.empty() && (k = IndexedKeywords<kBorderWidthKeywords>().Find(ident)) >= 0) {
      width = TOrlixCssLength::Make(static_cast<float>(1 + 2 * k), cssUnitsPx);
      hasWidth = true;
    } else if (!hasWidth && ident.empty() && ParseLength(t.get(), width, 17, "")) {
      hasWidth = true;
    } else if (!hasStyle && !ident.empty() && (k = IndexedKeywords<kBorderStyleKeywords>().Find(ident)) >= 0) {
      style = k;
      // Color is tried last because it can be an ident or another token; in "1px solid red", red
      // fails as a width and as a style before it arrives here.
      hasStyle = true;
    } else if (!hasColor && ParseColor(t.get(), color)) {
      hasColor = true;
    } else {
      return false;
    }
  }
  return true;
}

bool ParseLengthPair(TOrlixCssTokenSpan list, TOrlixCssLength& a, TOrlixCssLength& b, uint32_t options) {
  if (list.empty() || list.size() > 2) return false;
  TOrlixCssLength first, second;
  if (!ParseLength(list[0].get(), first, options, "")) return false;
  // A single value serves for both; a and b are written only once the whole list has parsed.
  second = first;
  if (list.size() == 2 && !ParseLength(list[1].get(), second, options, "")) return false;
  a = first;
  b = second;
  return true;
}

// Returns how many entries were filled, 1 to 4, or 0 for a refusal. Entries past the count are not
// touched, but a bad third value leaves the first two already overwritten.
int32_t ParseLengthList(TOrlixCssTokenSpan list, TOrlixCssLength (&lengths)[4], uint32_t options,
                        std::string_view keywords) {
  if (list.empty() || list.size() > 4) return 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ParseLength(list[i].get(), lengths[i], options, keywords)) return 0;
  }
  return static_cast<int32_t>(list.size());
}

int32_t ParseKeywordList(TOrlixCssTokenSpan list, int32_t (&values)[4], std::string_view keywords) {
  if (list.empty() || list.size() > 4) return 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ParseKeyword(list[i].get(), values[i], keywords, 0)) return 0;
  }
  return static_cast<int32_t>(list.size());
}

int32_t ParseBorderWidthList(TOrlixCssTokenSpan list, TOrlixCssLength (&widths)[4]) {
  if (list.empty() || list.size() > 4) return 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ParseBorderWidth(list[i].get(), widths[i])) return 0;
  }
  return static_cast<int32_t>(list.size());
}

// A keyword is stored as a predefined index and a number from 1 to 1000 as a unitless length, so
// readers must check IsPredefined before using the value.
bool ParseFontWeight(const TOrlixCssToken* token, TOrlixCssLength& weight) {
  int32_t k = 0;
  if (ParseKeyword(token, k, IndexedKeywords<kFontWeightKeywords>(), 0)) {
    weight = TOrlixCssLength::MakePredefined(k);
    return true;
  }
  if (token == nullptr || token->Kind != ctkNumber || token->Number < 1 || token->Number > 1000) return false;
  weight = TOrlixCssLength::Make(token->Number, cssUnitsNone);
  return true;
}

// Reads up to three leading words of a font shorthand in any order and stops at the first that
// fits nothing, leaving index on it. For "italic small-caps serif" it sets style 1 and variant 1,
// moves two tokens and returns true. The outputs hold their defaults even when it returns false.
bool ParseFontPrefix(TOrlixCssTokenSpan list, int32_t& index, int32_t& style, int32_t& variant,
                     TOrlixCssLength& weight) {
  weight = TOrlixCssLength::MakePredefined(0);
  style = 0;
  variant = 0;
  bool hasStyle = false, hasVariant = false, hasWeight = false;
  int32_t consumed = 0;
  for (int32_t n = 0; n < 3; ++n) {
    const TOrlixCssToken* t = ValueTokenAt(list, index);
    const TOrlixIdentText ident = TokenIdentText(t);
    // The keyword look-ups below read this one folded ident (ParseKeyword would fold it again).
    // Past "normal" no word is both a variant and a weight, so the short weight list comes first.
    int32_t k = -1;
    // "normal" could stand for any of the three properties, so it uses up a turn but marks none as
    // set; the defaults already say normal.
    if (ident == "normal") {
    } else if (!hasStyle && (ident == "italic" || ident == "oblique")) {
      style = 1;
      hasStyle = true;
    } else if (!hasWeight && !ident.empty() && (k = IndexedKeywords<kFontWeightKeywords>().Find(ident)) >= 0) {
      weight = TOrlixCssLength::MakePredefined(k);
      hasWeight = true;
    } else if (!hasVariant && !ident.empty() && (k = IndexedKeywords<kFontVariantKeywords>().Find(ident)) >= 0) {
      variant = k == 0 ? 0 : 1;
      hasVariant = true;
    } else if (!hasWeight && ident.empty() && ParseFontWeight(t, weight)) {
      hasWeight = true;
    } else {
      break;
    }
    ++index;
    ++consumed;
  }
  return consumed > 0;
}

// The refused words are matched in any letter case. ParseFontFamilyList asks this for each word of
// an unquoted name, so one such word refuses the list, while a quoted name may contain it.
bool IsFamilyIdent(const TOrlixCssToken* token) {
  if (token == nullptr || token->Kind != ctkIdent) return false;
  // only names of 5 or 7 letters can be one of the refused words: the others need no folding
  const size_t size = token->Value.size();
  if (size != 5 && size != 7) return true;
  const TOrlixIdentText lower = TokenIdentText(token);  // a "--" name is kept as written: none of these
  return lower != "default" && lower != "initial" && lower != "inherit" && lower != "unset";
}

// Reads from startIndex to the end of the list and writes families only on success. A string must
// be alone between its commas, without even a whitespace token beside it.
bool ParseFontFamilyList(TOrlixCssTokenSpan list, int32_t startIndex, std::string& families) {
  if (startIndex < 0 || static_cast<size_t>(startIndex) > list.size()) return false;
  TOrlixCssTokenSpan rest = list.subspan(static_cast<size_t>(startIndex));
  if (rest.empty()) return false;
  std::string out;
  std::string joined;  // a name of several idents
  // Counts the names taken; groups past kOrlixMaxFontFamilies are left unread rather than refused.
  size_t names = 0;
  // the comma-separated groups, read in place
  for (size_t start = 0, end = 0; start <= rest.size() && names < kOrlixMaxFontFamilies; start = end + 1) {
    for (end = start; end < rest.size() && rest[end]->Kind != ','; ++end) {
    }
    const TOrlixCssTokenSpan group = rest.subspan(start, end - start);
    // a string or a single ident is read in place
    std::string_view name;
    if (group.size() == 1 && group[0]->Kind == ctkString) {
      name = group[0]->Value;
    } else {
      const TOrlixCssToken* only = nullptr;
      size_t count = 0;
      joined.clear();
      for (const auto& t : group) {
        if (t->Kind == ctkWhitespace) continue;
        if (!IsFamilyIdent(t.get())) return false;
        if (count++ == 0) {
          only = t.get();
        } else {
          // The joined text is started only at the second word, so a one-word name needs no copy:
          // Times, then " New", then " Roman".
          if (count == 2) joined = only->Value;
          joined += ' ';
          joined += t->Value;
        }
      }
      // A leading, doubled or trailing comma makes an empty group and ends here; the loop runs
      // while start equals the size so that a trailing comma is seen.
      if (count == 0) return false;
      name = count == 1 ? std::string_view(only->Value) : std::string_view(joined);
    }
    if (names++ > 0) out += ',';
    AppendQuotedFamily(out, name);
  }
  families = std::move(out);
  return !families.empty();
}

bool ParseBackgroundSize(TOrlixCssTokenSpan list, int32_t& index, TOrlixCssSize& size) {
  TOrlixCssLength w, h;
  if (!ParseLength(ValueTokenAt(list, index), w, 19, IndexedKeywords<kSizeKeywords>())) return false;
  // cover and contain stand alone and fill both halves; a token after them is left for the caller.
  if (IsKeywordOneOf(w, 1, 2)) {
    size = TOrlixCssSize::Make(w, w);
    index += 1;
    return true;
  }
  // Only auto is accepted as a second keyword, so in "auto cover" the second word stays unread and
  // the height becomes auto.
  if (ParseLength(ValueTokenAt(list, index + 1), h, 19, IndexedKeywords<kAuto>())) {
    size = TOrlixCssSize::Make(w, h);
    index += 2;
    return true;
  }
  size = TOrlixCssSize::Make(w, TOrlixCssLength::MakePredefined(0));
  index += 1;
  return true;
}

// Position keywords are converted to percentages here. "left top / cover" from index 0 moves to 2
// for the position, 3 past the slash and 4 after the size, giving 0%, 0% and cover.
bool ParsePositionAndSize(TOrlixCssTokenSpan list, int32_t& index, const TOrlixCssLength& first, TOrlixCssLength& x,
                          TOrlixCssLength& y, TOrlixCssSize& size) {
  if (!ParsePositionFrom(list, index, first, x, y, true)) return false;
  if (TokenDelimiter(ValueTokenAt(list, index)) == '/') {
    ++index;
    if (!ParseBackgroundSize(list, index, size)) {
      // Index goes back to the slash, not to the start, and x and y are already written, so false
      // means the caller cannot use any of them.
      --index;
      return false;
    }
    return true;
  }
  size = TOrlixCssSize::Make(TOrlixCssLength::MakePredefined(0), TOrlixCssLength::MakePredefined(0));
  return true;
}
