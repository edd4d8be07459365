/*
 * Turns a number into marker text by style index. ListMarkerText computes the decimal text first,
 * as the fallback for values outside a style's range.
 */
#include "ui/orlix/dom/Orlix.ListMarker.h"

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// Counts in a base without a zero digit, last letter first. With 26 letters, 28 becomes 27, giving
// b and leaving 1, which becomes 0 and gives a: "ab".
std::string Alphabetic(int32_t value, char first, int32_t letters) {
  std::string text;
  int64_t v = value;
  while (v > 0) {
    --v;
    text.insert(text.begin(), static_cast<char>(first + v % letters));
    v /= letters;
  }
  return text;
}

std::string Greek(int32_t value) {
  std::string text;
  int64_t v = value;
  while (v > 0) {
    --v;
    // 18 gives r = 17, the first letter past the gap, U+03C3.
    int32_t r = static_cast<int32_t>(v % 24);
    // alpha..rho, then sigma..omega: the final sigma U+03C2 is not a numbering letter.
    const uint32_t code = r < 17 ? 0x3B1u + r : 0x3C3u + (r - 17);
    std::string letter;
    Utf8AppendChar(letter, code);
    text.insert(0, letter);
    v /= 24;
  }
  return text;
}

// Greedy from the largest pair down; the subtractive pairs stand in the table, so 1994 gives m,
// cm, xc, iv.
std::string Roman(int32_t value, bool upper) {
  static const struct {
    int32_t Number;
    const char* Letters;
  } kPairs[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string text;
  for (const auto& pair : kPairs) {
    while (value >= pair.Number) {
      text += pair.Letters;
      value -= pair.Number;
    }
  }
  if (upper) {
    for (char& c : text) c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::string ListMarkerText(int32_t value, int32_t styleIndex) {
  const std::string decimal = std::to_string(value);
  switch (styleIndex) {
    case 7:
      // Pads 7 to "07"; "-5" already has two characters and stays.
      return decimal.size() == 1 ? "0" + decimal : decimal;
    case 14:
    case 16:
      return value > 0 ? Alphabetic(value, 'a', 26) : decimal;
    case 18:
    case 19:
      return value > 0 ? Alphabetic(value, 'A', 26) : decimal;
    case 15:
      return value > 0 ? Greek(value) : decimal;
    case 17:
      return value >= 1 && value <= 3999 ? Roman(value, false) : decimal;
    case 20:
      return value >= 1 && value <= 3999 ? Roman(value, true) : decimal;
    default:
      return decimal;
  }
}
