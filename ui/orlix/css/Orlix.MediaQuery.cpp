/*
 * Turns the token list of a CSS media prelude into a compact query list, evaluates that list
 * against a set of device features, and prints it as text. ParseMediaQueryListTokens strips
 * whitespace, splits at commas and gives the parts to TMediaListReader, which gathers queries,
 * conditions and operands in per-thread arrays linked by index. Assign then copies those arrays
 * into one block, from the arena or owned by the list. Evaluation walks the same indexes with
 * three-valued logic, so that a construct the parser could not interpret stays unknown, even when
 * negated, until Evaluate reduces the result to a bool.
 */
#include "ui/orlix/css/Orlix.MediaQuery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ui/orlix/css/Orlix.CssArena.h"
#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::string_view kMediaTypes = "all;print;screen;tty;tv;projection;handheld;braille;embossed;aural;speech";

// The feature names in the order of TMfFeature (and of the feature table).
constexpr std::string_view kFeatureNames[] = {"width",
                                              "height",
                                              "aspect-ratio",
                                              "orientation",
                                              "prefers-color-scheme",
                                              "hover",
                                              "any-hover",
                                              "pointer",
                                              "any-pointer",
                                              "prefers-reduced-motion",
                                              "resolution",
                                              "color",
                                              "color-index",
                                              "monochrome",
                                              "device-width",
                                              "device-height",
                                              "device-aspect-ratio"};
// The length of "prefers-reduced-motion". It sizes the lookup groups and bounds the index into
// them, so a longer feature name needs a larger value here.
constexpr size_t kLongestFeatureName = 22;

// The features grouped by the length of their names (three at most share one), -1 in the free
// places: a lookup compares a few names, not all.
constexpr auto kFeaturesByLength = [] {
  std::array<std::array<int8_t, 4>, kLongestFeatureName + 1> groups{};
  // Free places must hold -1 before the names go in: the fill loop below looks for the first
  // negative entry, and FindFeature stops at it.
  for (auto& group : groups) group.fill(-1);
  for (size_t i = 0; i < std::size(kFeatureNames); ++i) {
    std::array<int8_t, 4>& group = groups[kFeatureNames[i].size()];
    size_t k = 0;
    while (group[k] >= 0) ++k;
    // Width (0), hover (5) and color (11) are all five letters long, so group 5 becomes {0, 5, 11,
    // -1}. A fifth name of one length would index past the group, which is an error in constant
    // evaluation and so fails the build.
    group[k] = static_cast<int8_t>(i);
  }
  return groups;
}();

// The feature table, in the order of TMfFeature and kFeatureNames.
using TMfInfoTable = std::vector<std::pair<std::string, TMfInfo>>;

const TMfInfoTable& MfInfoTable() {
  // Built on first use, since the keyword ids come from NameToStringId at run time, and not
  // changed afterwards. References and pointers into it therefore stay valid for the callers that
  // keep them.
  static const TMfInfoTable table = [] {
    auto ids = [](std::initializer_list<const char*> names) {
      std::vector<int32_t> v;
      for (const char* n : names) v.push_back(NameToStringId(n));
      return v;
    };
    auto range = [](TMfValueKind kind) { return TMfInfo{mftRange, kind, {}, true}; };
    auto discrete = [](std::vector<int32_t> keywords) {
      return TMfInfo{mftDiscrete, mfvKeyword, std::move(keywords), true};
    };
    // In the order of TMfFeature.
    TMfInfoTable t;
    // The position of a row is its feature number: FindFeature returns an index from kFeatureNames
    // that is used both here and as a TMfFeature. A new feature has to take the same place in all
    // three.
    t.emplace_back("width", range(mfvLength));
    t.emplace_back("height", range(mfvLength));
    t.emplace_back("aspect-ratio", range(mfvRatio));
    t.emplace_back("orientation", discrete(ids({"portrait", "landscape"})));
    t.emplace_back("prefers-color-scheme", discrete(ids({"light", "dark"})));
    t.emplace_back("hover", discrete(ids({"none", "hover"})));
    t.emplace_back("any-hover", discrete(ids({"none", "hover"})));
    t.emplace_back("pointer", discrete(ids({"none", "coarse", "fine"})));
    t.emplace_back("any-pointer", discrete(ids({"none", "coarse", "fine"})));
    t.emplace_back("prefers-reduced-motion", discrete(ids({"no-preference", "reduce"})));
    t.emplace_back("resolution", range(mfvResolution));
    t.emplace_back("color", range(mfvInteger));
    t.emplace_back("color-index", range(mfvInteger));
    t.emplace_back("monochrome", range(mfvInteger));
    t.emplace_back("device-width", range(mfvLength));
    t.emplace_back("device-height", range(mfvLength));
    t.emplace_back("device-aspect-ratio", range(mfvRatio));
    return t;
  }();
  return table;
}

// The table index of a known feature name, or -1.
int32_t FindFeature(std::string_view name) {
  // This test must come before the group is indexed. An empty name is fine: group 0 holds nothing
  // but -1, so the result is -1. FeatureName relies on that when it returns an empty view for a
  // name that is too long.
  if (name.size() > kLongestFeatureName) return -1;
  for (const int8_t i : kFeaturesByLength[name.size()]) {
    if (i < 0) return -1;
    if (kFeatureNames[i] == name) return i;
  }
  return -1;
}

// The pointer leads into the static table and is null for an unknown name. The name must already
// be in lower case, as the comparison is exact.
const TMfInfo* FindMfInfo(std::string_view name) {
  const int32_t i = FindFeature(name);
  return i < 0 ? nullptr : &MfInfoTable()[static_cast<size_t>(i)].second;
}

// An identifier's name lower-cased into buf, as the feature table holds names (a custom name
// "--..." is kept as written; no known name has that form). Empty when longer than any known name.
std::string_view FeatureName(const TOrlixCssToken* t, char (&buf)[32]) {
  const std::string_view text = t->Value;
  // From here on the text has at most 31 bytes, so the eight-byte steps and the tail loop both
  // stay inside buf. The view returned below points into buf, or into the token for a custom name,
  // and must not outlive either.
  if (text.size() >= sizeof buf) return {};
  if (text.size() >= 2 && text[0] == '-' && text[1] == '-') return text;
  const size_t n = text.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A capital's mark in the top bit of its byte, 0x80, becomes 0x20 when shifted right by two,
    // and that is the bit by which 'W' (0x57) differs from 'w' (0x77). Other bytes get no bit and
    // pass unchanged.
    w |= AsciiCapitalBits(w) >> 2;  // ASCII capitals to lower case
    std::memcpy(buf + i, &w, 8);
  }
  for (; i < n; ++i) buf[i] = static_cast<char>(AsciiLowerChar(static_cast<uint8_t>(text[i])));
  return std::string_view(buf, n);
}

// A unit of up to four bytes (no unit read here is longer) as one number: its length and its
// lower-cased bytes; 0 for a longer unit. UnitCode of the unit's lower-case name compares equal.
constexpr uint64_t UnitCode(std::string_view unit) {
  if (unit.size() > 4) return 0;
  // The loop pushes the length upwards: "px" ends as 2 at bit 48 with 0x7078 below it. With four
  // bytes the length is shifted out altogether, which leaves a value below 2^32; this still
  // differs from shorter units, whose length sits at bit 40 or higher.
  uint64_t code = uint64_t{unit.size()} << 32;
  for (const char c : unit) code = code << 8 | AsciiLowerChar(static_cast<uint8_t>(c));
  return code;
}

// One parsed value of a feature test.
struct TMfVal {
  int32_t Kind = 0;  // ctkNumber, ctkDimension, ctkIdent; 0 for none
  float Number = 0;
  bool IsNumberType = true;
  // Views of the token the value was read from.
  std::string_view Unit;
  std::string_view Text;
};

// A null token gives false, so the result of TokenAt can be passed without a check. The second
// argument has to be in lower case.
bool IsIdent(const TOrlixCssToken* t, std::string_view lower) {
  return t != nullptr && t->Kind == ctkIdent && t->Value.size() == lower.size() && SameTextLower(t->Value, lower);
}

// The token at index of c, or none past its end.
const TOrlixCssToken* TokenAt(TOrlixCssTokenSpan c, size_t index) {
  return index < c.size() ? c.data() + index : nullptr;
}

// Serves both ways of compacting a prelude, the copy in TPreludeCompactor and ProcessCssTokens, so
// that they agree on which whitespace survives.
bool KeepRangeOpSpace(const TOrlixCssToken* prev, const TOrlixCssToken* next) {
  return prev != nullptr && next != nullptr && (prev->Kind == '<' || prev->Kind == '>') && next->Kind == '=';
}

bool IsFlatOpener(int32_t kind) { return kind == '(' || kind == '[' || kind == '{' || kind == ctkFunction; }

// Copies a prelude of component values into Out (room for Room tokens) without whitespace at any
// depth, except where KeepRangeOpSpace keeps it ("< =" is no "<="); the same as removing it with
// that rule, in one pass. A short list (up to 50 tokens) asks about the token kept last before
// a whitespace, a longer one about the original neighbour. A top-level opener (flat tokens, which
// the general path must fold first) is noted and stops the copy. A block's children are placed
// after its list's room, so a list's tokens stay side by side.
struct TPreludeCompactor {
  TOrlixCssToken* Out;
  size_t Room;
  size_t Cursor = 0;
  bool Overflow = false;
  bool FlatOpener = false;

  TOrlixCssTokenSpan Place(TOrlixCssTokenSpan src, bool top) {
    const size_t n = src.size();
    // Cursor does not exceed Room, so the subtraction cannot wrap. On overflow the uncompacted
    // source is returned just to have a value; CompactPrelude discards that result and tries again
    // with more room.
    if (n > Room - Cursor) {
      Overflow = true;
      return src;
    }
    TOrlixCssToken* const region = Out + Cursor;
    // Room for the whole list is claimed before any child list is placed, which is what keeps this
    // list's tokens contiguous while the recursion below writes behind them. Places freed by
    // dropped whitespace stay unused.
    Cursor += n;
    const TOrlixCssToken* const in = src.data();
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
      const TOrlixCssToken& t = in[i];
      if (t.Kind == ctkWhitespace) {
        // Only a whitespace before "=" may stay: the token before it is looked at then.
        if (i + 1 == n || in[i + 1].Kind != '=') continue;
        // Take "<", two whitespaces and "=". The first whitespace is dropped, as "=" does not
        // follow it. For the second, a short list looks at the last kept token, "<", and keeps the
        // whitespace; a list of over 50 tokens looks at the first whitespace and drops it, so the
        // operator then reads as "<=".
        const TOrlixCssToken* prev = n <= 50 ? (k > 0 ? &region[k - 1] : nullptr) : (i > 0 ? &in[i - 1] : nullptr);
        if (!KeepRangeOpSpace(prev, &in[i + 1])) continue;
      } else if (top && IsFlatOpener(t.Kind)) {
        FlatOpener = true;
        return src;
      }
      region[k] = t;
      // The copied token still refers to the source's children, so it is pointed at their
      // compacted copy. The source tokens themselves are not changed.
      if (t.IsBlock() && !t.Children.empty()) region[k].Children = Place(t.Children, false);
      ++k;
    }
    return TOrlixCssTokenSpan(region, k);
  }
};

// Counts whitespace too, so the sum covers what Place claims for the list and for the lists nested
// in its blocks.
size_t CountTokensDeep(TOrlixCssTokenSpan list) {
  size_t n = list.size();
  for (const TOrlixCssToken *t = list.data(), *e = t + list.size(); t < e; ++t) {
    if (t->IsBlock()) n += CountTokensDeep(t->Children);
  }
  return n;
}

// The prelude as the reader wants it: blocks built, whitespace gone but for "< =". Component
// values (a sheet's prelude) are copied once into scratch; flat tokens go the general way, in a
// token buffer that buffer takes.
TOrlixCssTokenSpan CompactPrelude(TOrlixCssTokenSpan tokens, std::vector<TOrlixCssToken>& scratch,
                                  std::optional<TOrlixCssTokenBuffer::THandle>& buffer) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    TPreludeCompactor compactor{scratch.data(), scratch.size()};
    const TOrlixCssTokenSpan result = compactor.Place(tokens, true);
    // Tested before Overflow, because more room does not help a prelude with flat openers. If the
    // first attempt overflowed before it reached the opener, the second attempt finds it.
    if (compactor.FlatOpener) break;
    if (!compactor.Overflow) return result;
    // After this the second attempt cannot overflow, since the scratch holds at least the deep
    // count. Doubling keeps a series of slowly growing preludes from resizing each time.
    scratch.resize(std::max(CountTokensDeep(tokens), scratch.size() * 2));
  }
  buffer.emplace();
  // The result lives in the buffer's tokens, while the fast way returns a span into scratch. The
  // caller therefore has to keep both alive, and scratch unresized, for as long as it reads the
  // span.
  return ProcessCssTokens(tokens, cpfBuildBlocks | cpfRemoveWhitespace, **buffer, KeepRangeOpSpace);
}

// Reads a number, dimension or identifier at index, plus "/ number" when both numbers are
// non-negative. "16/9" gives Number 16, denominator 9 and moves index by 3. In "16/-9" only the 16
// is taken, and the slash left behind makes the callers' end checks refuse the test. The
// denominator is written only when hasDenominator becomes true.
bool ParseMfValue(TOrlixCssTokenSpan c, size_t& index, TMfVal& v, float& denominator, bool& hasDenominator) {
  hasDenominator = false;
  const TOrlixCssToken* t = TokenAt(c, index);
  if (t == nullptr || (t->Kind != ctkNumber && t->Kind != ctkDimension && t->Kind != ctkIdent)) return false;
  v = TMfVal();
  v.Kind = t->Kind;
  v.Text = t->Value;
  if (t->Kind != ctkIdent) {
    v.Number = t->Number;
    v.IsNumberType = t->IsNumberType;
  }
  if (t->Kind == ctkDimension) v.Unit = t->Value;
  const TOrlixCssToken* slash = TokenAt(c, index + 1);
  const TOrlixCssToken* den = TokenAt(c, index + 2);
  if (t->Kind == ctkNumber && t->Number >= 0 && slash != nullptr && slash->Kind == '/' && den != nullptr &&
      den->Kind == ctkNumber && den->Number >= 0) {
    denominator = den->Number;
    hasDenominator = true;
    index += 3;
  } else {
    index += 1;
  }
  return true;
}

// Converts to px. A number without a unit is accepted only when it is zero. Font-relative units
// use fixed sizes of 16 and 8 px and consult no element, so "40em" is 640; "2.54cm" is 96 and
// "12pt" is 12 * 4 / 3 = 16.
bool ConvertLength(const TMfVal& v, float& out) {
  if (v.Kind == ctkNumber) {
    if (v.Number != 0) return false;
    out = 0;
    return true;
  }
  if (v.Kind != ctkDimension) return false;
  // Every unit converted below is a length unit; any other is refused at the end.
  const float n = v.Number;
  switch (UnitCode(v.Unit)) {
    case UnitCode("in"):
      out = n * 96.0f;
      return true;
    case UnitCode("cm"):
      out = n * 96.0f / 2.54f;
      return true;
    case UnitCode("mm"):
      out = n * 96.0f / 25.4f;
      return true;
    case UnitCode("em"):
    case UnitCode("rem"):
      out = n * 16.0f;
      return true;
    case UnitCode("ex"):
    case UnitCode("ch"):
      out = n * 8.0f;
      return true;
    case UnitCode("pt"):
      out = n * 4.0f / 3.0f;
      return true;
    case UnitCode("pc"):
      out = n * 16.0f;
      return true;
    case UnitCode("px"):
    case UnitCode("vw"):
    case UnitCode("vh"):
    case UnitCode("vmin"):
    case UnitCode("vmax"):
      // Viewport units are compared as if they were px.
      out = n;
      return true;
    default:
      return false;
  }
}

// Turns a parsed value into the float that Evaluate later compares with, in the unit that suits
// the feature. On failure out is left as it was. A slash is refused for anything but a ratio, so
// "(width: 100/2)" does not resolve.
bool ConvertMfValue(const TMfInfo& info, const TMfVal& v, bool hasDenominator, float denominator, float& out) {
  if (hasDenominator && info.ValueKind != mfvRatio) return false;
  switch (info.ValueKind) {
    case mfvLength:
      return ConvertLength(v, out);
    case mfvRatio:
      if (v.Kind != ctkNumber || v.Number < 0) return false;
      // "16/9" becomes about 1.778, and a plain "2" stands for 2/1. A zero denominator gives
      // infinity instead of a division, for "0/0" as well, where dividing would give NaN.
      out = !hasDenominator ? v.Number : denominator == 0 ? kInfinity : v.Number / denominator;
      return true;
    case mfvResolution: {
      if (v.Kind == ctkIdent) {
        if (!SameTextLower(v.Text, "infinite")) return false;
        out = kInfinity;
        return true;
      }
      if (v.Kind != ctkDimension || v.Number < 0) return false;
      // Resolutions are brought to dpi: "2dppx" is 192 and "1dpcm" is 2.54. The Resolution in
      // TOrlixMediaFeatures has to be in dpi too for the comparison to make sense.
      switch (UnitCode(v.Unit)) {
        case UnitCode("dpi"):
          out = v.Number;
          return true;
        case UnitCode("dpcm"):
          out = v.Number * 2.54f;
          return true;
        case UnitCode("dppx"):
        case UnitCode("x"):
          out = v.Number * 96.0f;
          return true;
        default:
          return false;
      }
    }
    case mfvInteger:
      if (v.Kind != ctkNumber) return false;
      out = v.Number;
      return true;
    case mfvKeyword: {
      if (v.Kind != ctkIdent) return false;
      // Keywords are compared by string id, and the id is stored as a float so that one value
      // field serves every kind of feature. A float holds whole numbers exactly up to 2^24.
      const int32_t id = NameToStringId(AsciiLowerCase(v.Text));
      for (int32_t k : info.Keywords) {
        if (k == id) {
          out = static_cast<float>(id);
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

// The values for ResolveMediaFeature. V1 is required for the plain and range forms and is not read
// for the boolean one; V2 stays null unless the test has two bounds. Both point at locals of the
// caller, so they serve for that call alone.
struct TMfArgs {
  const TMfVal* V1 = nullptr;
  bool HasD1 = false;
  float D1 = 0;
  const TMfVal* V2 = nullptr;
  bool HasD2 = false;
  float D2 = 0;
};

// Sets f's feature and values from its (lower-cased) name; false for an unknown feature or a
// value it cannot take.
bool ResolveMediaFeature(TOrlixMediaFeature& f, std::string_view name, int32_t syntax, const TMfArgs& a) {
  if (syntax == osid_boolean) {
    const int32_t feature = FindFeature(name);
    if (feature < 0) return false;
    const TMfInfo& info = MfInfoTable()[static_cast<size_t>(feature)].second;
    f.Feature = static_cast<TMfFeature>(feature);
    // A boolean test asks whether the feature differs from its "off" value: "(color)" means color
    // != 0, "(hover)" means hover != none, and "(prefers-reduced-motion)" means != no-preference,
    // which is chosen when the feature's keywords include it.
    f.Value1 = 0;
    if (info.ValueKind == mfvKeyword) {
      const int32_t noPref = NameToStringId("no-preference");
      f.Value1 = static_cast<float>(osid_none);
      for (int32_t k : info.Keywords) {
        if (k == noPref) f.Value1 = static_cast<float>(noPref);
      }
    }
    f.Op1 = 3;
    return true;
  }
  if (syntax == osid_plain) {
    // No feature in the table starts with "min-" or "max-", so the prefix cannot be part of a
    // known name. The length test ensures that something follows it.
    if (name.size() >= 5 && (name.substr(0, 4) == "min-" || name.substr(0, 4) == "max-")) {
      const int32_t feature = FindFeature(name.substr(4));
      if (feature < 0) return false;
      const TMfInfo& info = MfInfoTable()[static_cast<size_t>(feature)].second;
      if (info.FeatureType != mftRange) return false;
      if (!ConvertMfValue(info, *a.V1, a.HasD1, a.D1, f.Value1)) return false;
      // The second letter tells the prefixes apart: "min-width: 600px" becomes width >= 600 (2),
      // and "max-width: 600px" becomes width <= 600 (1).
      f.Op1 = name[1] == 'i' ? 2 : 1;
      f.Feature = static_cast<TMfFeature>(feature);
      return true;
    }
    const int32_t feature = FindFeature(name);
    if (feature < 0) return false;
    const TMfInfo& info = MfInfoTable()[static_cast<size_t>(feature)].second;
    if (!ConvertMfValue(info, *a.V1, a.HasD1, a.D1, f.Value1)) return false;
    f.Op1 = 61;
    f.Feature = static_cast<TMfFeature>(feature);
    return true;
  }
  const int32_t feature = FindFeature(name);
  if (feature < 0) return false;
  const TMfInfo& info = MfInfoTable()[static_cast<size_t>(feature)].second;
  if (info.FeatureType != mftRange) return false;
  // In the range form the operators have already been set by TryRangeForm, so just the values are
  // filled in. Value1 may be written even if the second value then fails; the callers start over
  // with a new feature in that case.
  if (!ConvertMfValue(info, *a.V1, a.HasD1, a.D1, f.Value1)) return false;
  if (a.V2 != nullptr && !ConvertMfValue(info, *a.V2, a.HasD2, a.D2, f.Value2)) return false;
  f.Feature = static_cast<TMfFeature>(feature);
  return true;
}

// "=", "<", "<=", ">", ">=" at index; moves past it.
int32_t ParseRangeOp(TOrlixCssTokenSpan c, size_t& index) {
  const TOrlixCssToken* t = TokenAt(c, index);
  if (t == nullptr) return 0;
  if (t->Kind == '=') {
    index += 1;
    return 61;
  }
  if (t->Kind != '<' && t->Kind != '>') return 0;
  const TOrlixCssToken* eq = TokenAt(c, index + 1);
  if (eq != nullptr && eq->Kind == '=') {
    index += 2;
    // Operators are numbered 1 for "<=" and 2 for ">=", while "<", "=" and ">" keep their
    // character codes 60, 61 and 62. Zero means that there was no operator, and index has then not
    // moved. "<" and "=" arrive as two tokens, hence the step of 2.
    return t->Kind == '<' ? 1 : 2;
  }
  index += 1;
  return t->Kind;
}

// The feature name of a range test (lower-cased into buf), or false.
bool RangeName(const TOrlixCssToken* t, char (&buf)[32], std::string_view& name) {
  // "infinite" is a resolution value and not a name, so "(infinite > resolution)" fails as
  // name-op-value and is then read with the value first.
  if (t == nullptr || t->Kind != ctkIdent || SameTextLower(t->Value, "infinite")) return false;
  name = FeatureName(t, buf);
  return true;
}

// Form 0 is name op value, form 1 value op name, and forms 2 and 3 are two bounds with ascending
// or descending operators. "(400px <= width <= 700px)" fails form 0 as it starts with no name,
// form 1 because tokens are left over, and succeeds as form 2 with Value1 400, Value2 700 and both
// operators 1.
bool TryRangeForm(TOrlixCssTokenSpan c, int form, TOrlixMediaFeature& f) {
  char buf[32];
  std::string_view name;
  size_t i = 0;
  TMfVal v1, v2;
  TMfArgs args;
  if (form == 0) {  // name op value
    if (!RangeName(TokenAt(c, 0), buf, name)) return false;
    i = 1;
    f.Op1 = ParseRangeOp(c, i);
    if (f.Op1 == 0 || !ParseMfValue(c, i, v1, args.D1, args.HasD1)) return false;
  } else {
    if (!ParseMfValue(c, i, v1, args.D1, args.HasD1)) return false;
    const int32_t op = ParseRangeOp(c, i);
    if (op == 0 || !RangeName(TokenAt(c, i), buf, name)) return false;
    ++i;
    if (form == 1) {
      // Compare puts the device's value on the left of a single operator, so "400px <= width" is
      // stored as width >= 400.
      f.Op1 = FlipRangeOp(op);
    } else {
      const bool less = form == 2;
      auto fits = [&](int32_t o) { return less ? (o == 60 || o == 1) : (o == 62 || o == 2); };
      if (!fits(op)) return false;
      const int32_t op2 = ParseRangeOp(c, i);
      if (!fits(op2) || !ParseMfValue(c, i, v2, args.D2, args.HasD2)) return false;
      // With two bounds the first operator is not flipped, because Compare then tests Value1 Op1
      // x. Both operators have to point the same way, and "=" fits neither form.
      f.Op1 = op;
      f.Op2 = op2;
      args.V2 = &v2;
    }
  }
  if (i != c.size()) return false;
  args.V1 = &v1;
  return ResolveMediaFeature(f, name, osid_range, args);
}

// Tells the three syntaxes apart by the first tokens: a lone identifier is boolean, an identifier
// with ":" is plain, the rest is tried as a range. On false f may hold partly written values, so a
// caller must reset it before using it.
bool ParseMediaFeature(const TOrlixCssToken& block, TOrlixMediaFeature& f) {
  if (block.Kind != ctkParenBlock) return false;
  TOrlixCssTokenSpan c = block.Children;
  const size_t n = c.size();
  if (n == 0) return false;
  char buf[32];
  if (n == 1 && c[0]->Kind == ctkIdent) {
    f = TOrlixMediaFeature();
    return ResolveMediaFeature(f, FeatureName(c[0].get(), buf), osid_boolean, TMfArgs());
  }
  if (c[0]->Kind == ctkIdent && n > 1 && c[1]->Kind == ':') {
    size_t i = 2;
    TMfVal v;
    TMfArgs args;
    if (!ParseMfValue(c, i, v, args.D1, args.HasD1) || i != n) return false;
    args.V1 = &v;
    f = TOrlixMediaFeature();
    return ResolveMediaFeature(f, FeatureName(c[0].get(), buf), osid_plain, args);
  }
  // The shortest range test, such as "width > 0", has three tokens.
  if (n < 3) return false;
  for (int form = 0; form < 4; ++form) {
    // Each form starts from a new feature, as if the forms before it had not been tried.
    f = TOrlixMediaFeature();
    if (TryRangeForm(c, form, f)) return true;
  }
  return false;
}

// Reads the queries of one list into per-thread arrays that keep their capacity, then hands them
// to the list in arrays of their exact size. A condition's operands are gathered on a stack and
// moved to Items together once the condition is read, so that they stand side by side even when
// an operand nests a condition of its own; whatever a failed attempt added is cut off again.
class TMediaListReader {
 public:
  // The arrays are shared by all readers on a thread, and a new reader empties them. So there can
  // be just one reader in use per thread at a time, and its result must be moved out before the
  // next is created.
  TMediaListReader() {
    Queries.clear();
    Conditions.clear();
    Items.clear();
    Stack.clear();
  }

  void ReadQuery(TOrlixCssTokenSpan tokens) {
    const size_t conditions = Conditions.size(), items = Items.size();
    TOrlixMediaQuery query;
    if (!ParseQuery(tokens, query)) {
      // A query that fails may already have added conditions and operands, so both arrays are cut
      // back to their earlier sizes. A default query is still appended, which keeps one entry per
      // comma-separated part.
      Conditions.resize(conditions);
      Items.resize(items);
      query = TOrlixMediaQuery();
    }
    Queries.push_back(query);
  }

  void MoveTo(TOrlixMediaQueryList& list, TOrlixCssArena* arena) { list.Assign(Queries, Conditions, Items, arena); }

 private:
  // The index of the condition read at index (moving past it), or -1.
  int32_t ParseCondition(TOrlixCssTokenSpan tokens, size_t& index, bool allowOr) {
    const TOrlixCssToken* t = TokenAt(tokens, index);
    if (t == nullptr) return -1;
    const size_t base = Stack.size();
    TOrlixMediaCondition condition;
    if (IsIdent(t, "not")) {
      // For "not screen" this fails at the identifier "screen" with nothing pushed, and ParseQuery
      // goes on to read "not" as the negation of a media type.
      if (!ParseInParens(TokenAt(tokens, index + 1))) return -1;
      condition.Op = osid_not;
      index += 2;
      return Finish(condition, base);
    }
    if (!ParseInParens(t)) return -1;
    ++index;
    // The first joining word settles the operator and rules out the other one. In "(a) and (b) or
    // (c)" reading stops at "or", index stays short of the end, and the caller rejects the
    // condition.
    bool andAllowed = true;
    bool orAllowed = allowOr;
    for (;;) {
      const TOrlixCssToken* k = TokenAt(tokens, index);
      if (andAllowed && IsIdent(k, "and")) {
        condition.Op = osid_and;
        orAllowed = false;
      } else if (orAllowed && IsIdent(k, "or")) {
        condition.Op = osid_or;
        andAllowed = false;
      } else {
        break;
      }
      ++index;
      if (!ParseInParens(TokenAt(tokens, index))) {
        // Steps back onto the joining word, so that a dangling "and" counts as unread input for
        // the caller's end check.
        --index;
        break;
      }
      ++index;
    }
    return Finish(condition, base);
  }

  // Moves the operands gathered since base to Items and adds the condition.
  int32_t Finish(TOrlixMediaCondition& condition, size_t base) {
    // Nested conditions finish first. For "(a) and ((b) or (c))" the inner one moves b and c to
    // Items (First 0, Count 2) and the stack is back to a alone; then the inner condition is
    // pushed as an operand, and the outer one gets First 2, Count 2. Indexes are used because the
    // vectors may reallocate.
    condition.First = static_cast<uint32_t>(Items.size());
    condition.Count = static_cast<uint32_t>(Stack.size() - base);
    Items.insert(Items.end(), Stack.begin() + static_cast<ptrdiff_t>(base), Stack.end());
    Stack.resize(base);
    Conditions.push_back(condition);
    return static_cast<int32_t>(Conditions.size() - 1);
  }

  // Only a block or "not" can start a condition: anything else (a feature's name or value) is
  // not tried as one.
  static bool MayStartCondition(const TOrlixCssToken* t) {
    return t != nullptr && (t->Kind == ctkParenBlock || t->Kind == ctkFunctionBlock || IsIdent(t, "not"));
  }

  // Pushes the operand read from t; false (nothing pushed) when t is none.
  bool ParseInParens(const TOrlixCssToken* t) {
    if (t == nullptr) return false;
    TOrlixMediaInParens item;
    if (t->Kind == ctkParenBlock) {
      // The readings are tried in order: nested condition, feature test, then general content. A
      // block such as "(foo: 1)" ends up general, which evaluates to unknown and does not make the
      // whole query invalid.
      if (MayStartCondition(TokenAt(t->Children, 0))) {
        const size_t conditions = Conditions.size(), items = Items.size(), stack = Stack.size();
        size_t i = 0;
        const int32_t condition = ParseCondition(t->Children, i, true);
        if (condition >= 0 && i == t->Children.size()) {
          item.Kind = mipCondition;
          item.Condition = static_cast<uint32_t>(condition);
          Stack.push_back(item);
          return true;
        }
        // The failed attempt may have completed inner conditions and left operands on the stack.
        // Both must go, or the enclosing condition would count them as its own when Finish takes
        // everything above its base.
        Conditions.resize(conditions);
        Items.resize(items);
        Stack.resize(stack);
      }
      if (ParseMediaFeature(*t, item.Feature)) {
        item.Kind = mipFeature;
        Stack.push_back(item);
        return true;
      }
      item.Feature = TOrlixMediaFeature();
    } else if (t->Kind != ctkFunctionBlock) {
      return false;
    }
    // General content needs no meaning, but its brackets have to balance; otherwise the operand,
    // and with it the part being read, is refused.
    if (!t->Children.empty() && !CssTokensBalanced(t->Children)) return false;
    item.Kind = mipGeneral;
    Stack.push_back(item);
    return true;
  }

  bool ParseQuery(TOrlixCssTokenSpan tokens, TOrlixMediaQuery& query) {
    if (tokens.empty()) return false;
    size_t i = 0;
    const size_t conditions = Conditions.size(), items = Items.size();
    // A query may be a condition alone, in which case the media type is 1, "all". The condition
    // must use up all the tokens; if not, reading starts again from the first token with a media
    // type expected.
    if (const int32_t condition = ParseCondition(tokens, i, true); condition >= 0 && i == tokens.size()) {
      query.IsNot = false;
      query.MediaType = 1;
      query.Condition = condition;
      return true;
    }
    Conditions.resize(conditions);
    Items.resize(items);
    i = 0;
    query.IsNot = false;
    if (IsIdent(tokens[0].get(), "not")) {
      query.IsNot = true;
      i = 1;
    } else if (IsIdent(tokens[0].get(), "only")) {
      i = 1;
    }
    const TOrlixCssToken* type = TokenAt(tokens, i);
    if (type == nullptr || type->Kind != ctkIdent) return false;
    char buf[16];
    const std::string_view name = LowerShortIdent(type->Value, buf);
    if (name == "only" || name == "not" || name == "and" || name == "or" || name == "layer") return false;
    static const TOrlixKeywordIndex types(kMediaTypes);
    // Types are numbered from 1 in the order of kMediaTypes: all is 1, print 2, screen 3. A name
    // that is not found gives -1 + 1 = 0, a type that EvaluateQuery does not match, so the query
    // is still valid.
    query.MediaType = (name.empty() ? -1 : types.Find(name)) + 1;
    ++i;
    if (IsIdent(TokenAt(tokens, i), "and")) {
      ++i;
      // "or" is not allowed directly after a media type, so "screen and (a) or (b)" leaves tokens
      // unread and fails the end test below.
      const int32_t condition = ParseCondition(tokens, i, false);
      if (condition < 0) return false;
      query.Condition = condition;
    }
    return i == tokens.size();
  }

  // A media type name lower-cased into buf; empty when too long to be one.
  static std::string_view LowerShortIdent(std::string_view text, char (&buf)[16]) {
    if (text.size() >= sizeof buf) return {};
    for (size_t i = 0; i < text.size(); ++i) buf[i] = static_cast<char>(AsciiLowerChar(static_cast<uint8_t>(text[i])));
    return std::string_view(buf, text.size());
  }

  static thread_local std::vector<TOrlixMediaQuery> Queries;
  static thread_local std::vector<TOrlixMediaCondition> Conditions;
  static thread_local std::vector<TOrlixMediaInParens> Items;
  static thread_local std::vector<TOrlixMediaInParens> Stack;
};

thread_local std::vector<TOrlixMediaQuery> TMediaListReader::Queries;
thread_local std::vector<TOrlixMediaCondition> TMediaListReader::Conditions;
thread_local std::vector<TOrlixMediaInParens> TMediaListReader::Items;
thread_local std::vector<TOrlixMediaInParens> TMediaListReader::Stack;

const char* OpText(int32_t op) {
  switch (op) {
    case 1:
      return "<=";
    case 2:
      return ">=";
    case 3:
      return "!=";
    case 60:
      return "<";
    case 61:
      return "=";
    case 62:
      return ">";
    default:
      return "?";
  }
}

// A feature's number; an infinite one (of either sign) reads "inf".
std::string NumberText(float f) { return std::isinf(f) ? "inf" : FloatText(f); }

// Declared ahead because the two functions call each other: a condition prints its operands, and
// an operand may be a condition.
std::string ConditionText(const TOrlixMediaQueryList& list, const TOrlixMediaCondition& c);

std::string InParensText(const TOrlixMediaQueryList& list, const TOrlixMediaInParens& p) {
  if (p.Kind == mipFeature) {
    const TOrlixMediaFeature& f = p.Feature;
    const std::string name(f.Name());
    // Mirrors the order in Compare: with two operators the first value stands on the left of the
    // name. Keyword values read as their string id, since a feature stores nothing but the number.
    if (f.Op2 != 0) {
      return "(" + NumberText(f.Value1) + " " + OpText(f.Op1) + " " + name + " " + OpText(f.Op2) + " " +
             NumberText(f.Value2) + ")";
    }
    return "(" + name + " " + OpText(f.Op1) + " " + NumberText(f.Value1) + ")";
  }
  if (p.Kind == mipCondition) return "(" + ConditionText(list, list.Conditions[p.Condition]) + ")";
  return "(?)";
}

std::string ConditionText(const TOrlixMediaQueryList& list, const TOrlixMediaCondition& c) {
  if (c.Op == osid_not) return "not " + (c.Count == 0 ? std::string("(?)") : InParensText(list, list.Items[c.First]));
  std::string s;
  for (uint32_t i = 0; i < c.Count; ++i) {
    if (!s.empty()) s += c.Op == osid_or ? " or " : " and ";
    s += InParensText(list, list.Items[c.First + i]);
  }
  return s;
}

}  // namespace

// The three functions below treat unknown as "could be either". Negating it changes nothing, "and"
// is false as soon as one side is false, and "or" is true as soon as one side is true, whatever
// the unknown side is.
TMqResult MqNot(TMqResult a) { return a == mqTrue ? mqFalse : a == mqFalse ? mqTrue : mqUnknown; }

TMqResult MqAnd(TMqResult a, TMqResult b) {
  if (a == mqFalse || b == mqFalse) return mqFalse;
  if (a == mqTrue && b == mqTrue) return mqTrue;
  return mqUnknown;
}

TMqResult MqOr(TMqResult a, TMqResult b) {
  if (a == mqTrue || b == mqTrue) return mqTrue;
  if (a == mqUnknown || b == mqUnknown) return mqUnknown;
  return mqFalse;
}

// Mirrors an operator for swapped operands: a <= b is the same as b >= a. Symmetric ones such as
// "=" come back unchanged.
int32_t FlipRangeOp(int32_t op) {
  switch (op) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 60:
      return 62;
    case 62:
      return 60;
    default:
      return op;
  }
}

bool MqCompare(int32_t op, float a, float b) {
  // Values this close count as equal, so 1.33333 matches 4/3, and "<", ">" and "!=" are then
  // false. Two infinities differ by NaN, which fails this test, and the switch compares them
  // exactly, so infinity still equals infinity.
  if (std::fabs(static_cast<double>(a) - static_cast<double>(b)) < 0.00001) {
    return op == 1 || op == 2 || op == 61;
  }
  switch (op) {
    case 1:
      return a <= b;
    case 2:
      return a >= b;
    case 3:
      return a != b;
    case 60:
      return a < b;
    case 61:
      return a == b;
    case 62:
      return a > b;
    default:
      return false;
  }
}

// Returns a copy, keywords included, and a default TMfInfo for an unknown name. The name has to be
// in lower case.
TMfInfo LookupMfInfo(const std::string& name) {
  const TMfInfo* info = FindMfInfo(name);
  return info == nullptr ? TMfInfo() : *info;
}

bool TOrlixMediaFeature::Compare(float x) const {
  // For 400 <= width <= 700 and x = 500 this tests 400 <= 500 and then 500 <= 700. The value sits
  // on different sides of the two operators, which TryRangeForm takes into account.
  if (Op2 != 0) return MqCompare(Op1, Value1, x) && MqCompare(Op2, x, Value2);
  return MqCompare(Op1, x, Value1);
}

std::string_view TOrlixMediaFeature::Name() const { return kFeatureNames[Feature]; }

bool TOrlixMediaFeature::Evaluate(const TOrlixMediaFeatures& f) const {
  auto ratio = [&](float w, float h, float& x) {
    // A zero height cannot be divided by. With a positive width the ratio counts as huge, 1e9;
    // with no width either there is no ratio, and the test is false whatever its operator.
    if (h == 0) {
      if (!(w > 0)) return false;
      x = 1e9f;
      return true;
    }
    x = w / h;
    return true;
  };
  float x = 0;
  switch (Feature) {
    case mfWidth:
      x = f.Width;
      break;
    case mfHeight:
      x = f.Height;
      break;
    case mfDeviceWidth:
      x = f.DeviceWidth;
      break;
    case mfDeviceHeight:
      x = f.DeviceHeight;
      break;
    case mfOrientation:
      // A square viewport counts as portrait.
      x = static_cast<float>(f.Height >= f.Width ? osid_portrait : osid_landscape);
      break;
    case mfPrefersColorScheme:
      x = static_cast<float>(f.PrefersDark ? osid_dark : osid_light);
      break;
    case mfHover:
    case mfAnyHover:
      // Hover, pointer and reduced motion have fixed answers that do not depend on f: hovering is
      // possible, the pointer is fine and there is no motion preference.
      x = static_cast<float>(osid_hover);
      break;
    case mfPointer:
    case mfAnyPointer:
      x = static_cast<float>(NameToStringId("fine"));
      break;
    case mfPrefersReducedMotion:
      x = static_cast<float>(NameToStringId("no-preference"));
      break;
    case mfColor:
      return CompareInt(f.Color);
    case mfColorIndex:
      return CompareInt(f.ColorIndex);
    case mfMonochrome:
      return CompareInt(f.Monochrome);
    case mfResolution:
      x = f.Resolution;
      break;
    case mfAspectRatio:
      if (!ratio(f.Width, f.Height, x)) return false;
      break;
    case mfDeviceAspectRatio:
      if (!ratio(f.DeviceWidth, f.DeviceHeight, x)) return false;
      break;
    default:
      return false;
  }
  return Compare(x);
}

TMqResult TOrlixMediaQueryList::EvaluateInParens(const TOrlixMediaInParens& item,
                                                 const TOrlixMediaFeatures& features) const {
  if (item.Kind == mipFeature) return item.Feature.Evaluate(features) ? mqTrue : mqFalse;
  if (item.Kind == mipCondition) return EvaluateCondition(Conditions[item.Condition], features);
  return mqUnknown;
}

TMqResult TOrlixMediaQueryList::EvaluateCondition(const TOrlixMediaCondition& condition,
                                                  const TOrlixMediaFeatures& features) const {
  // Conditions refer to their operands as a run of Count items from First, which works because
  // Finish stored them side by side.
  const TOrlixMediaInParens* items = Items.data() + condition.First;
  if (condition.Op == osid_not) return condition.Count == 0 ? mqUnknown : MqNot(EvaluateInParens(items[0], features));
  if (condition.Op == osid_or) {
    TMqResult r = mqFalse;
    for (uint32_t i = 0; i < condition.Count; ++i) {
      r = MqOr(r, EvaluateInParens(items[i], features));
      if (r == mqTrue) break;
    }
    return r;
  }
  // Reached for an Op other than "not" and "or". With no operands the result is true, whereas the
  // "or" loop above gives false. Stopping early does not change the outcome, as nothing after a
  // false operand can lift it.
  TMqResult r = mqTrue;
  for (uint32_t i = 0; i < condition.Count; ++i) {
    r = MqAnd(r, EvaluateInParens(items[i], features));
    if (r == mqFalse) break;
  }
  return r;
}

TMqResult TOrlixMediaQueryList::EvaluateQuery(const TOrlixMediaQuery& query,
                                              const TOrlixMediaFeatures& features) const {
  const int32_t type = query.MediaType;
  // Besides "all", only print (2) and screen (3) can match, and features.MediaType has to use the
  // same numbers. Other types, such as tv, are recognised when parsed but do not match here.
  const bool typeMatches = type == 1 || ((type == 2 || type == 3) && type == features.MediaType);
  TMqResult r = typeMatches ? mqTrue : mqFalse;
  if (typeMatches && query.Condition >= 0) {
    r = MqAnd(mqTrue, EvaluateCondition(Conditions[static_cast<size_t>(query.Condition)], features));
  }
  // The negation covers type and condition together: "not screen and (color)" is true on print
  // without looking at color. An unknown result stays unknown.
  return query.IsNot ? MqNot(r) : r;
}

namespace {
// Where n items of T go in a block being laid out (offset moves past them).
template <class T>
size_t Place(size_t& offset, size_t n) {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));
  // Rounds the offset up to T's alignment: offset 10 with alignment 8 gives (10 + 7) / 8 * 8 = 16.
  // The types must be trivially copyable because the block is released as bytes and no destructor
  // runs on its items.
  const size_t at = (offset + alignof(T) - 1) / alignof(T) * alignof(T);
  offset = at + n * sizeof(T);
  return at;
}

template <class T>
std::span<const T> CopyInto(std::byte* block, size_t at, std::span<const T> items) {
  // Returning early also covers the case where all three arrays are empty and block is null.
  if (items.empty()) return {};
  T* out = reinterpret_cast<T*>(block + at);
  std::uninitialized_copy(items.begin(), items.end(), out);
  return std::span<const T>(out, items.size());
}
}  // namespace

void TOrlixMediaQueryList::Assign(std::span<const TOrlixMediaQuery> queries,
                                  std::span<const TOrlixMediaCondition> conditions,
                                  std::span<const TOrlixMediaInParens> items, TOrlixCssArena* arena) {
  // The layout is computed first, so that one allocation of the exact size holds the three arrays.
  // Memory from an arena is not owned by the list, which must then not be used after the arena's
  // memory is gone.
  size_t size = 0;
  const size_t q = Place<TOrlixMediaQuery>(size, queries.size());
  const size_t c = Place<TOrlixMediaCondition>(size, conditions.size());
  const size_t i = Place<TOrlixMediaInParens>(size, items.size());
  std::unique_ptr<std::byte[]> own;
  std::byte* block = nullptr;
  if (size != 0) {
    if (arena != nullptr) {
      block = static_cast<std::byte*>(arena->Allocate(size, alignof(std::max_align_t)));
    } else {
      own.reset(new std::byte[size]);
      block = own.get();
    }
  }
  Queries = CopyInto(block, q, queries);
  Conditions = CopyInto(block, c, conditions);
  Items = CopyInto(block, i, items);
  // The previous block is released here, after the copies, so the input spans may even view this
  // list's own old arrays. With an arena, own is null and this just drops the old block.
  FBlock = std::move(own);
}

bool TOrlixMediaQueryList::Evaluate(const TOrlixMediaFeatures& features) const {
  // An empty list applies everywhere. Otherwise one true query is enough, and a result that
  // remains unknown counts as false at the end.
  if (Queries.empty()) return true;
  TMqResult r = mqFalse;
  for (const TOrlixMediaQuery& q : Queries) {
    r = MqOr(r, EvaluateQuery(q, features));
    if (r == mqTrue) break;
  }
  return r == mqTrue;
}

void TOrlixMediaQueryListList::Add(std::unique_ptr<TOrlixMediaQueryList> list) {
  // The plain pointer is taken before the move empties the argument. EvaluateAll follows these
  // pointers without a check, so the list must not be null.
  Lists.push_back(list.get());
  Owned.push_back(std::move(list));
}

std::vector<std::unique_ptr<TOrlixMediaQueryList>> TOrlixMediaQueryListList::ReleaseOwnedLists() {
  // Lists keeps its pointers to the released objects. The caller has to keep them alive for as
  // long as this object may still evaluate them.
  return std::move(Owned);
}

bool TOrlixMediaQueryListList::EvaluateAll(const TOrlixMediaFeatures& features) const {
  for (const TOrlixMediaQueryList* list : Lists) {
    if (!list->Evaluate(features)) return false;
  }
  return true;
}

// Stores the new result in IsUsed and returns whether it differs from the one before, so a caller
// can skip work when nothing changed. With no lists EvaluateAll is true.
bool TOrlixMediaQueryListList::Update(const TOrlixMediaFeatures& features) {
  const bool now = EvaluateAll(features);
  const bool changed = now != IsUsed;
  IsUsed = now;
  return changed;
}

void ParseMediaQueryListTokens(TOrlixCssTokenSpan tokens, TOrlixMediaQueryList& list, TOrlixCssArena* arena) {
  // Preludes are short: the copy keeps its room from one list to the next, unless a long one
  // made it large.
  thread_local std::vector<TOrlixCssToken> scratch;
  std::optional<TOrlixCssTokenBuffer::THandle> buffer;
  const TOrlixCssTokenSpan copy = CompactPrelude(tokens, scratch, buffer);
  TMediaListReader reader;
  if (!copy.empty()) {
    // The copy has no whitespace left and its blocks are built, so commas inside parentheses sit
    // in a block's children and not in the list being split.
    for (TOrlixCssTokenSpan part : SplitTokensByComma(copy)) reader.ReadQuery(part);
  }
  reader.MoveTo(list, arena);
  // Must stay after the reading, as the copy may point into scratch. Capacity for over 4096 tokens
  // is given back and not held by the thread until it ends.
  if (scratch.size() > 4096) std::vector<TOrlixCssToken>().swap(scratch);
}

std::unique_ptr<TOrlixMediaQueryList> ParseMediaQueryListTokens(TOrlixCssTokenSpan tokens) {
  auto result = std::make_unique<TOrlixMediaQueryList>();
  ParseMediaQueryListTokens(tokens, *result, nullptr);
  return result;
}

std::unique_ptr<TOrlixMediaQueryList> ParseMediaQueryList(const std::string& text) {
  TOrlixCssTokenList tokens = CssTokenize(text);
  // The tokens are released on return. That is fine for the list, because what the reader stores
  // are numbers, ids and indexes and not views of the text.
  return ParseMediaQueryListTokens(tokens);
}

std::string MediaQueryListToText(const TOrlixMediaQueryList& list) {
  std::string s;
  for (const TOrlixMediaQuery& q : list.Queries) {
    if (!s.empty()) s += ", ";
    if (q.IsNot) s += "not ";
    std::vector<std::string> types;
    SplitTokens(kMediaTypes, types, ";", "", "");
    const size_t t = static_cast<size_t>(q.MediaType);
    // Reverses the numbering from ParseQuery: type 3 is the third name, "screen", and 0 reads
    // "unknown". A query made of a condition alone has type 1, so "(width > 600px)" prints with
    // "all and " in front.
    s += t >= 1 && t <= types.size() ? types[t - 1] : std::string("unknown");
    if (q.Condition >= 0) s += " and " + ConditionText(list, list.Conditions[static_cast<size_t>(q.Condition)]);
  }
  return s;
}
