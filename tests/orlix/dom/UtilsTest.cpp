/*
 * Checks the text helpers by calling them on literal input and comparing exact results; the tests
 * share no state and can run in any order. Two small wrappers turn helpers that report through
 * references into values: one collects the tokens of a split, the other walks a byte string and
 * keeps each code point with the position after it. Positions in these helpers count from 1, so 0
 * is free to mean "not found", while list indices count from 0. The expected values settle the
 * edge cases: empty items, negative positions, malformed UTF-8 and unclosed brackets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

const char* const DisplayList =
    "none;block;inline;inline-block;inline-table;list-item;table;table-caption;table-cell;table-column;"
    "table-column-group;table-footer-group;table-header-group;table-row;table-row-group;inline-text;flex;"
    "inline-flex;grid;inline-grid;flow-root";

// The three sets differ in effect: characters of d separate tokens and are dropped, those of k
// separate and become tokens themselves, and those of q open a bracketed or quoted stretch in
// which neither separates.
std::vector<std::string> Split(std::string_view text, std::string_view d, std::string_view k, std::string_view q) {
  std::vector<std::string> out;
  SplitTokens(text, out, d, k, q);
  return out;
}

// Reads every code point of the bytes and records where each read left the position.
std::vector<std::pair<uint32_t, size_t>> ReadAll(std::string_view bytes) {
  std::vector<std::pair<uint32_t, size_t>> out;
  size_t pos = 1;
  // The bound is what ends the loop: past the last byte Utf8ReadChar returns 0 and leaves pos
  // where it is, so reading on would never finish.
  while (pos <= bytes.size()) {
    const uint32_t cp = Utf8ReadChar(bytes, pos);
    out.emplace_back(cp, pos);
  }
  return out;
}

}  // namespace

TEST(OrlixUtils, TrimmingAndCase) {
  EXPECT_EQ(TrimChars("  \t x \n", CssWhiteSpace), "x");
  EXPECT_EQ(TrimChars("   ", CssWhiteSpace), "");
  EXPECT_EQ(TrimChars("a b", CssWhiteSpace), "a b");
  EXPECT_EQ(AsciiLowerCase("AbC-\xC3\x84Z"), "abc-\xC3\x84z");  // UTF-8 bytes stay
  EXPECT_TRUE(SameTextAscii("Hello", "hELLO"));
  EXPECT_FALSE(SameTextAscii("Hello", "Hell"));
  // Only the first argument is lowered; the second must already be lower case, which is why the
  // swapped call on the next line fails.
  EXPECT_TRUE(SameTextLower("CurrentColor", "currentcolor"));
  EXPECT_FALSE(SameTextLower("currentcolor", "CurrentColor"));
  EXPECT_EQ(AsciiLowerChar('Q'), uint32_t('q'));
  EXPECT_EQ(AsciiLowerChar(0xC4), 0xC4u);
}

TEST(OrlixUtils, PositionsAndLists) {
  // Zero and negative positions count back from the end: in "abc", -1 is the "c", 0 is the place
  // just after it, and -4 falls before the start. Even an empty text needs a position within
  // range, so 5 fails.
  EXPECT_TRUE(MatchesAt("abc", -1, "c"));
  EXPECT_TRUE(MatchesAt("abc", 0, ""));
  EXPECT_FALSE(MatchesAt("abc", 3, "cd"));
  EXPECT_TRUE(MatchesAt("abc", 2, "bc"));
  EXPECT_FALSE(MatchesAt("abc", -4, "a"));
  EXPECT_FALSE(MatchesAt("abc", 5, ""));
  EXPECT_EQ(ListIndexOf("block", DisplayList, -1, ';'), 1);
  EXPECT_EQ(ListIndexOf("flow-root", DisplayList, -1, ';'), 20);
  EXPECT_EQ(ListIndexOf("Block", DisplayList, -7, ';'), -7);
  // An empty item gives the caller's default even where the list has an empty entry, but such an
  // entry still takes up an index.
  EXPECT_EQ(ListIndexOf("", DisplayList, -7, ';'), -7);
  EXPECT_EQ(ListIndexOf("b", "a;;b", -1, ';'), 2);  // the empty entry counts
  EXPECT_TRUE(ListContains("inline", DisplayList, ';'));
  EXPECT_FALSE(ListContains("inlin", DisplayList, ';'));
  // Position 2 is the outer bracket; the inner pair at 4 and 6 is stepped over, giving 8. Without
  // a match the result is 0.
  EXPECT_EQ(FindMatchingClose("f(a(b)c)d", 2, '(', ')'), 8u);
  EXPECT_EQ(FindMatchingClose("f(a(b", 2, '(', ')'), 0u);
  EXPECT_EQ(DigitPrefix("123px"), "123");
  EXPECT_EQ(DigitPrefix("x1"), "");
  EXPECT_EQ(NumericPrefix("50.5%"), "50.5");
}

// Separators are found a word at a time: lists whose separators fall on every byte of a word, and
// whose end falls on every byte, still give each item's index, and near misses (a prefix, a longer
// word, an item spanning a separator) stay missing.
TEST(OrlixUtils, ListIndexOfAtEveryByteOffset) {
  for (const char sep : {';', ' ', '\0'}) {
    // Each step moves the first separator one byte on, from offset 1 to offset 9, so it meets
    // every position within eight bytes.
    for (size_t pad = 0; pad < 9; ++pad) {
      const std::vector<std::string> items = {std::string(pad, 'x') + "a", "bb", "", "ccc", "dddddddd", "e",
                                              std::string(pad + 1, 'f')};
      std::string list;
      // The separator is added as a string of explicit length 1, since a NUL taken as a C string
      // would add nothing.
      for (size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : std::string(1, sep)) + items[i];
      for (size_t i = 0; i < items.size(); ++i) {
        // The empty item is skipped because looking it up gives the default; it still makes "ccc"
        // index 3 instead of 2.
        if (!items[i].empty()) {
          EXPECT_EQ(ListIndexOf(items[i], list, -1, sep), static_cast<int32_t>(i)) << pad;
        }
      }
      for (const std::string& miss : {std::string("b"), std::string("bbb"), std::string("dddddddde"),
                                      std::string(pad + 2, 'f'), "bb" + std::string(1, sep) + "ccc"}) {
        EXPECT_EQ(ListIndexOf(miss, list, -3, sep), -3) << pad << " " << miss;
      }
    }
  }
}

// An indexed list answers exactly as ListIndexOf: each entry (a repeated one gives its first
// index, one of 32 bytes or more is looked up in the list), near misses, the empty item, an empty
// list, another separator.
TEST(OrlixUtils, KeywordIndexAnswersAsListIndexOf) {
  const std::string longWord(40, 'q');
  const std::string lists[] = {"a;bb;a;ccc;;dd;" + longWord + ";bb", "", "one", std::string(DisplayList)};
  const std::string probes[] = {"",     "a",         "b",   "bb",   "bbb",    "dd", longWord, longWord + "q",
                                "none", "flow-root", "one", "a;bb", "inline-"};
  for (const std::string& list : lists) {
    const TOrlixKeywordIndex index(list);
    for (const std::string& probe : probes)
      EXPECT_EQ(index.Find(probe, -5), ListIndexOf(probe, list, -5, ';')) << list << " / " << probe;
  }
  const TOrlixKeywordIndex spaced("x y  z", ' ');
  EXPECT_EQ(spaced.Find("z"), 3);  // after x, y and the empty entry
  EXPECT_EQ(spaced.Find("y"), 1);
  EXPECT_FALSE(spaced.Contains("x y"));
}

TEST(OrlixUtils, SplitTokens) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("rgb(1, 2, 3) [a b]/x", " ,", "/", "(["), (V{"rgb(1, 2, 3)", "[a b]", "/", "x"}));
  EXPECT_EQ(Split("url(a b.png) x", " ", "", "("), (V{"url(a b.png)", "x"}));
  // An opener that is never closed takes the rest of the text into one token, spaces included.
  EXPECT_EQ(Split("a (b c", " ", "", "("), (V{"a", "(b c"}));
  EXPECT_EQ(Split("a,, b ,c", " ,", "", ""), (V{"a", "b", "c"}));
  EXPECT_EQ(Split("\"x, y\",z", ",", "", "\""), (V{"\"x, y\"", "z"}));
  EXPECT_EQ(Split("f(a)(b) c", " ", "", "("), (V{"f(a)(b)", "c"}));
  EXPECT_TRUE(Split("", " ", "", "").empty());
  // With no separators of either kind the result is no tokens at all, not the whole text as one.
  EXPECT_TRUE(Split("abc", "", "", "(").empty());
}

TEST(OrlixUtils, LegacyColourAttributes) {
  const struct {
    const char* In;
    // Three digits are each padded with a zero, not doubled as in CSS: "abc" becomes 0a 0b 0c. Six
    // digits only gain the "#", and text of another length or with other characters stays as it
    // was.
    const char* Out;
  } cases[] = {{" fff ", "#0f0f0f"}, {"abc", "#0a0b0c"}, {"a0b0c0", "#a0b0c0"}, {"red", "red"},
               {"#fff", "#fff"},     {"ffff", "ffff"},   {"ggg", "ggg"},        {"", ""}};
  for (const auto& c : cases) {
    std::string s = c.In;
    NormalizeColorAttribute(s);
    EXPECT_EQ(s, c.Out) << c.In;
  }
}

TEST(OrlixUtils, Utf8DecodingByMaximalSubparts) {
  using R = std::vector<std::pair<uint32_t, size_t>>;
  // E2 82 is a valid start of a three-byte sequence, so both bytes give one replacement character
  // and "A" is read next. The literal is split because "A" would otherwise extend the hex escape.
  EXPECT_EQ(ReadAll("\xE2\x82"
                    "A"),
            (R{{0xFFFD, 3}, {'A', 4}}));
  // A0 may not follow ED, as that would encode a surrogate, so no valid prefix is longer than one
  // byte and each byte is replaced separately. C0, F4 90 and E0 9F below likewise consume only
  // their first byte.
  EXPECT_EQ(ReadAll("\xED\xA0\x80"), (R{{0xFFFD, 2}, {0xFFFD, 3}, {0xFFFD, 4}}));
  EXPECT_EQ(ReadAll("\xC0\x80"), (R{{0xFFFD, 2}, {0xFFFD, 3}}));
  EXPECT_EQ(ReadAll("\xF4\x90\x80\x80").front(), (std::pair<uint32_t, size_t>{0xFFFD, 2}));
  EXPECT_EQ(ReadAll("\xE0\x9F\x80").front(), (std::pair<uint32_t, size_t>{0xFFFD, 2}));
  EXPECT_EQ(ReadAll("\xF0\x9F\x98\x80x"), (R{{0x1F600, 5}, {'x', 6}}));
  EXPECT_EQ(ReadAll("\xC3\xA9\xE2\x82\xAC"), (R{{0xE9, 3}, {0x20AC, 6}}));
  EXPECT_EQ(ReadAll("\xF0\x9F\x98"), (R{{0xFFFD, 4}}));  // truncated at the end
  size_t pos = 4;
  EXPECT_EQ(Utf8ReadChar("abc", pos), 0u);
  EXPECT_EQ(pos, 4u);
  pos = 0;
  EXPECT_EQ(Utf8ReadChar("abc", pos), 0u);
}

TEST(OrlixUtils, Utf8EncodingAndStepping) {
  std::string s;
  // Surrogates and values above 0x10FFFF append nothing, not even a replacement character.
  Utf8AppendChar(s, 0xD800);
  Utf8AppendChar(s, 0x110000);
  EXPECT_EQ(s, "");
  Utf8AppendChar(s, 0x1F600);
  EXPECT_EQ(s, "\xF0\x9F\x98\x80");
  Utf8AppendChar(s, 'a');
  Utf8AppendChar(s, 0xE9);
  Utf8AppendChar(s, 0xFFFD);
  EXPECT_EQ(s,
            "\xF0\x9F\x98\x80"
            "a\xC3\xA9\xEF\xBF\xBD");
  // Starts one past the end. The characters begin at 1, 5, 6 and 8, being 4, 1, 2 and 3 bytes
  // long; at position 1 a further step stays put.
  size_t pos = s.size() + 1;
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 8u);
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 6u);
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 5u);
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 1u);
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 1u);
}

TEST(OrlixUtils, CjkAndHangulClasses) {
  EXPECT_EQ(ClassifyCjkChar('A'), 0);
  EXPECT_EQ(ClassifyCjkChar(0x4E2D), 1);
  EXPECT_EQ(ClassifyCjkChar(0x3042), 1);
  EXPECT_EQ(ClassifyCjkChar(0xAC00), 2);
  EXPECT_EQ(ClassifyCjkChar(0x3131), 2);
  EXPECT_EQ(ClassifyWideChar(0x200B), 1);
  EXPECT_EQ(ClassifyWideChar(0x20001), 1);
  EXPECT_EQ(ClassifyWideChar(0x2000), 0);
  EXPECT_EQ(HangulSyllableType(0xAC00), 4);  // GA: LV
  // A syllable block holds 28 code points per leading and vowel pair; only the first, such as
  // AC00, has no trailing consonant.
  EXPECT_EQ(HangulSyllableType(0xAC01), 5);  // GAG: LVT
  EXPECT_EQ(HangulSyllableType(0x1100), 1);
  EXPECT_EQ(HangulSyllableType(0x302E), 6);
  EXPECT_TRUE(HangulJoins(0x1100, 0x1161));   // leading + vowel
  EXPECT_TRUE(HangulJoins(0xAC00, 0x11A8));   // LV + trailing
  EXPECT_FALSE(HangulJoins(0xAC01, 0x1161));  // LVT + vowel
  EXPECT_FALSE(HangulJoins(0xAC00, 0xAC00));  // two syllables
  EXPECT_FALSE(HangulJoins('a', 0x1161));
}

TEST(OrlixUtils, BinaryContent) {
  EXPECT_FALSE(IsBinaryContent("text\t\r\n\v\f and \xC3\xA9"));
  // The length is given because the literal would otherwise end at its NUL.
  EXPECT_TRUE(IsBinaryContent(std::string("a\0b", 3)));
  EXPECT_TRUE(IsBinaryContent("\x1B[0m"));
  // A NUL after 4096 plain bytes goes unnoticed: only the start of the content is judged.
  std::string late(4096, 'x');
  late.push_back('\0');
  EXPECT_FALSE(IsBinaryContent(late));
}
