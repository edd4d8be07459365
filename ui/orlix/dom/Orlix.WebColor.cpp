/*
 * Turns CSS colour text into TOrlixWebColor values, writes them back as hex digits and converts
 * HSL to RGB. FromString is the widest entry: it trims, recognises currentcolor, then tries
 * FromHex and last FromName. FromName reads a hash table that is filled on first use by running
 * the constant name list through FromHex, so both routes share one digit parser. The parsers
 * return false on failure and leave the output colour untouched. HslToRgb stands apart and works
 * on floats only.
 */
#include "ui/orlix/dom/Orlix.WebColor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// The CSS Color standard's named colours (both gray and grey spellings, rebeccapurple) and
// "transparent"; six digits are opaque, eight carry alpha.
constexpr struct {
  // Must be written in lower case and fit the 24-byte buffer of FromName, which folds only the
  // name it is asked for. The longest now is lightgoldenrodyellow with 20 letters.
  const char* Name;
  // Read by FromHex without a '#'; an entry it cannot parse would be missing from the table
  // without any error.
  const char* Hex;
} NamedColors[] = {
    {"aliceblue", "F0F8FF"},
    {"antiquewhite", "FAEBD7"},
    {"aqua", "00FFFF"},
    {"aquamarine", "7FFFD4"},
    {"azure", "F0FFFF"},
    {"beige", "F5F5DC"},
    {"bisque", "FFE4C4"},
    {"black", "000000"},
    {"blanchedalmond", "FFEBCD"},
    {"blue", "0000FF"},
    {"blueviolet", "8A2BE2"},
    {"brown", "A52A2A"},
    {"burlywood", "DEB887"},
    {"cadetblue", "5F9EA0"},
    {"chartreuse", "7FFF00"},
    {"chocolate", "D2691E"},
    {"coral", "FF7F50"},
    {"cornflowerblue", "6495ED"},
    {"cornsilk", "FFF8DC"},
    {"crimson", "DC143C"},
    {"cyan", "00FFFF"},
    {"darkblue", "00008B"},
    {"darkcyan", "008B8B"},
    {"darkgoldenrod", "B8860B"},
    {"darkgray", "A9A9A9"},
    {"darkgreen", "006400"},
    {"darkgrey", "A9A9A9"},
    {"darkkhaki", "BDB76B"},
    {"darkmagenta", "8B008B"},
    {"darkolivegreen", "556B2F"},
    {"darkorange", "FF8C00"},
    {"darkorchid", "9932CC"},
    {"darkred", "8B0000"},
    {"darksalmon", "E9967A"},
    {"darkseagreen", "8FBC8F"},
    {"darkslateblue", "483D8B"},
    {"darkslategray", "2F4F4F"},
    {"darkslategrey", "2F4F4F"},
    {"darkturquoise", "00CED1"},
    {"darkviolet", "9400D3"},
    {"deeppink", "FF1493"},
    {"deepskyblue", "00BFFF"},
    {"dimgray", "696969"},
    {"dimgrey", "696969"},
    {"dodgerblue", "1E90FF"},
    {"firebrick", "B22222"},
    {"floralwhite", "FFFAF0"},
    {"forestgreen", "228B22"},
    {"fuchsia", "FF00FF"},
    {"gainsboro", "DCDCDC"},
    {"ghostwhite", "F8F8FF"},
    {"gold", "FFD700"},
    {"goldenrod", "DAA520"},
    {"gray", "808080"},
    {"green", "008000"},
    {"greenyellow", "ADFF2F"},
    {"grey", "808080"},
    {"honeydew", "F0FFF0"},
    {"hotpink", "FF69B4"},
    {"indianred", "CD5C5C"},
    {"indigo", "4B0082"},
    {"ivory", "FFFFF0"},
    {"khaki", "F0E68C"},
    {"lavender", "E6E6FA"},
    {"lavenderblush", "FFF0F5"},
    {"lawngreen", "7CFC00"},
    {"lemonchiffon", "FFFACD"},
    {"lightblue", "ADD8E6"},
    {"lightcoral", "F08080"},
    {"lightcyan", "E0FFFF"},
    {"lightgoldenrodyellow", "FAFAD2"},
    {"lightgray", "D3D3D3"},
    {"lightgreen", "90EE90"},
    {"lightgrey", "D3D3D3"},
    {"lightpink", "FFB6C1"},
    {"lightsalmon", "FFA07A"},
    {"lightseagreen", "20B2AA"},
    {"lightskyblue", "87CEFA"},
    {"lightslategray", "778899"},
    {"lightslategrey", "778899"},
    {"lightsteelblue", "B0C4DE"},
    {"lightyellow", "FFFFE0"},
    {"lime", "00FF00"},
    {"limegreen", "32CD32"},
    {"linen", "FAF0E6"},
    {"magenta", "FF00FF"},
    {"maroon", "800000"},
    {"mediumaquamarine", "66CDAA"},
    {"mediumblue", "0000CD"},
    {"mediumorchid", "BA55D3"},
    {"mediumpurple", "9370DB"},
    {"mediumseagreen", "3CB371"},
    {"mediumslateblue", "7B68EE"},
    {"mediumspringgreen", "00FA9A"},
    {"mediumturquoise", "48D1CC"},
    {"mediumvioletred", "C71585"},
    {"midnightblue", "191970"},
    {"mintcream", "F5FFFA"},
    {"mistyrose", "FFE4E1"},
    {"moccasin", "FFE4B5"},
    {"navajowhite", "FFDEAD"},
    {"navy", "000080"},
    {"oldlace", "FDF5E6"},
    {"olive", "808000"},
    {"olivedrab", "6B8E23"},
    {"orange", "FFA500"},
    {"orangered", "FF4500"},
    {"orchid", "DA70D6"},
    {"palegoldenrod", "EEE8AA"},
    {"palegreen", "98FB98"},
    {"paleturquoise", "AFEEEE"},
    {"palevioletred", "DB7093"},
    {"papayawhip", "FFEFD5"},
    {"peachpuff", "FFDAB9"},
    {"peru", "CD853F"},
    {"pink", "FFC0CB"},
    {"plum", "DDA0DD"},
    {"powderblue", "B0E0E6"},
    {"purple", "800080"},
    {"rebeccapurple", "663399"},
    {"red", "FF0000"},
    {"rosybrown", "BC8F8F"},
    {"royalblue", "4169E1"},
    {"saddlebrown", "8B4513"},
    {"salmon", "FA8072"},
    {"sandybrown", "F4A460"},
    {"seagreen", "2E8B57"},
    {"seashell", "FFF5EE"},
    {"sienna", "A0522D"},
    {"silver", "C0C0C0"},
    {"skyblue", "87CEEB"},
    {"slateblue", "6A5ACD"},
    {"slategray", "708090"},
    {"slategrey", "708090"},
    {"snow", "FFFAFA"},
    {"springgreen", "00FF7F"},
    {"steelblue", "4682B4"},
    {"tan", "D2B48C"},
    {"teal", "008080"},
    {"thistle", "D8BFD8"},
    {"tomato", "FF6347"},
    {"turquoise", "40E0D0"},
    {"violet", "EE82EE"},
    {"wheat", "F5DEB3"},
    {"white", "FFFFFF"},
    {"whitesmoke", "F5F5F5"},
    {"yellow", "FFFF00"},
    {"yellowgreen", "9ACD32"},
    {"transparent", "00000000"},
};
// Guards against a line lost or added by accident; change the number together with the list.
static_assert(sizeof NamedColors / sizeof NamedColors[0] == 149);

// Looked up by a string_view, without making a string of the name.
struct TNameHash {
  using is_transparent = void;
  // Look-up by string_view needs is_transparent here and also the transparent std::equal_to<> of
  // the table. Stored std::string keys are hashed through this same operator, so equal text gives
  // equal hashes.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TNamedColorTable = std::unordered_map<std::string, TOrlixWebColor, TNameHash, std::equal_to<>>;

// A function-local static is initialised once, even when several threads arrive together, and is
// only read afterwards. The reference stays valid for the life of the program's statics.
const TNamedColorTable& NamedColorTable() {
  static const auto table = [] {
    TNamedColorTable t;
    // Room for the 149 entries, so the table does not rehash while it is filled.
    t.reserve(160);
    for (const auto& entry : NamedColors) {
      TOrlixWebColor c;
      if (TOrlixWebColor::FromHex(entry.Hex, c)) t.emplace(entry.Name, c);  // first entry of a name wins
    }
    return t;
  }();
  return table;
}

float Clamp01(float v) {
  // Written as a negated comparison because every comparison with NaN is false: v >= 1.0f would
  // let NaN through, whereas this form turns it into 1.
  if (!(v < 1.0f)) v = 1.0f;  // NaN included
  if (v < 0.0f) v = 0.0f;
  return v;
}

}  // namespace

// Writes no '#'. Any non-zero alpha is written, the opaque one included, so opaque red gives
// "FF0000FF".
std::string TOrlixWebColor::ToHex() const {
  char buf[12];
  if (A != 0)
    std::snprintf(buf, sizeof buf, "%.2X%.2X%.2X%.2X", R, G, B, A);
  else
    std::snprintf(buf, sizeof buf, "%.2X%.2X%.2X", R, G, B);
  return buf;
}

bool TOrlixWebColor::FromHex(std::string_view text, TOrlixWebColor& color) {
  if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  const size_t n = text.size();
  // Must come before the loop: it limits n to the eight slots of d.
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  int d[8];
  for (size_t i = 0; i < n; ++i)
    if ((d[i] = HexDigitValue(text[i])) < 0) return false;
  TOrlixWebColor c;
  if (n <= 4) {
    // Multiplying by 17 doubles a digit: 'a' is 10, and 10 * 17 = 170 = 0xAA. A fourth digit is
    // alpha, so "f008" has alpha 8 * 17 = 136; without it the colour is opaque.
    c = Make(static_cast<uint8_t>(d[0] * 17), static_cast<uint8_t>(d[1] * 17), static_cast<uint8_t>(d[2] * 17),
             n == 4 ? static_cast<uint8_t>(d[3] * 17) : 255);
  } else {
    // Takes the index of the high digit: "1E" gives 1 * 16 + 14 = 30.
    auto pair = [&](size_t i) { return static_cast<uint8_t>(d[i] * 16 + d[i + 1]); };
    c = Make(pair(0), pair(2), pair(4), n == 8 ? pair(6) : 255);
  }
  // Assigned only after every digit has been checked, so a failed parse leaves the caller's colour
  // alone.
  color = c;
  return true;
}

bool TOrlixWebColor::FromName(std::string_view name, TOrlixWebColor& color) {
  // Folded on the stack: no colour name is longer than the buffer, so a longer name is none.
  char lower[24];
  // Bounds the copy below, so this test must stay ahead of the loop.
  if (name.empty() || name.size() > sizeof lower) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  const auto& table = NamedColorTable();
  // The buffer has no terminating zero, so the view needs the explicit length.
  const auto it = table.find(std::string_view(lower, name.size()));
  if (it == table.end()) return false;
  color = it->second;
  return true;
}

// Functional forms such as "rgb(1,2,3)" are not handled and give false, as does text of white
// space only.
bool TOrlixWebColor::FromString(std::string_view text, TOrlixWebColor& color) {
  const std::string trimmed = TrimChars(text, CssWhiteSpace);
  if (trimmed.empty()) return false;
  // The keyword appears in neither the name list nor the hex form, so it is caught here and yields
  // the CurrentColor constant.
  if (SameTextLower(trimmed, "currentcolor")) {
    color = CurrentColor;
    return true;
  }
  // Hex comes first and needs no '#', so "fff" is white. No listed name consists of hex digits
  // alone; one that did, with 3, 4, 6 or 8 letters, would be read as hex instead.
  return FromHex(trimmed, color) || FromName(trimmed, color);
}

// Takes the hue in degrees and the other two in percent, and gives components from 0 to 1, not
// bytes.
void HslToRgb(float h, float s, float l, float& r, float& g, float& b) {
  // An infinite hue would become NaN in the wrapping below; it and other huge values count as 0.
  if (std::isnan(h) || std::fabs(h) > 1e9f) h = 0.0f;
  // The floor wraps negative hues too: -120 - (-1) * 360 = 240.
  h = h - std::floor(h / 360.0f) * 360.0f;
  if (h < 0.0f) h += 360.0f;
  // Out-of-range percentages are clamped, and NaN becomes 1 through Clamp01.
  s = Clamp01(s / 100.0f);
  l = Clamp01(l / 100.0f);
  // Half the distance between the largest and smallest component, so the results lie between l - a
  // and l + a. It shrinks to 0 at black and white.
  const float a = s * std::min(l, 1.0f - l);
  auto component = [&](float n) {
    const float t = n + h / 30.0f;
    // One unit of k is 30 degrees, and 12 units make the full circle.
    const float k = t - std::floor(t / 12.0f) * 12.0f;
    return l - a * std::max(-1.0f, std::min({k - 3.0f, 9.0f - k, 1.0f}));
  };
  // The offsets place the channels 120 degrees apart. With h = 0, s = 100 and l = 50, a is 0.5: k
  // is 0 for red, giving 0.5 + 0.5 = 1, while 8 for green and 4 for blue both give 0.5 - 0.5 = 0.
  r = component(0.0f);
  g = component(8.0f);
  b = component(4.0f);
}
