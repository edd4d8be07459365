/*
 * Checks how a CSS font-family list is turned into one installed font name, and how a font
 * description is turned into a cache key. Family resolution gets its knowledge of installed fonts
 * through a callback, so the tests supply a small set of names and don't depend on the machine's
 * fonts. The key tests compare two forms of the same identity, a text and a comparable key object,
 * which must agree on which descriptions share a font.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "ui/orlix/css/Orlix.FontDescription.h"

namespace {

struct FamilyCase {
  const char* name;
  const char* families;
  std::set<std::string> installed;
  const char* expected;
};

class ResolveFontFamilyTable : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ResolveFontFamilyTable, PicksFirstInstalled) {
  const FamilyCase& c = GetParam();
  // The lookup is exact, including case, so a result such as "Segoe UI" for "SANS-SERIF" must come
  // from the resolver's own mapping.
  auto exists = [&](const std::string& n) { return c.installed.count(n) > 0; };
  EXPECT_EQ(ResolveFontFamily(c.families, exists), c.expected);
}

// Pieces are tried from left to right, each under its own name before its mapped one: an installed
// "helvetica" is returned as it is, and only otherwise does it become Arial. If nothing matches,
// Segoe UI is used when installed, else Arial, even with an empty set. A single quote mark without
// a partner is kept as a name.
const FamilyCase kFamilyCases[] = {
    {"GenericSans", "sans-serif", {"Segoe UI", "Arial"}, "Segoe UI"},
    {"GenericAnyCase", "SANS-SERIF", {"Segoe UI"}, "Segoe UI"},
    {"Monospace", "monospace", {"Consolas"}, "Consolas"},
    {"LegacyInstalledAsIs", "helvetica", {"helvetica", "Arial"}, "helvetica"},
    {"LegacyMapped", "helvetica", {"Arial"}, "Arial"},
    {"NoneInstalledSegoe", "Foo, Bar", {"Segoe UI"}, "Segoe UI"},
    {"NoneInstalledArial", "Foo, Bar", {}, "Arial"},
    {"QuotedPiece", "'My Font', serif", {"My Font", "Times New Roman"}, "My Font"},
    {"DoubleQuoted", "\"My Font\"", {"My Font"}, "My Font"},
    {"OtherNamesKeepCase", "dejavu sans, DejaVu Sans", {"DejaVu Sans"}, "DejaVu Sans"},
    {"LoneQuoteStays", "', Arial", {"'", "Arial"}, "'"},
    {"EmptyList", "", {"Segoe UI"}, "Segoe UI"},
    {"SecondPieceUsed", "Nope, courier", {"Courier New"}, "Courier New"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ResolveFontFamilyTable, ::testing::ValuesIn(kFamilyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first family decides, after spaces and quotes are stripped, so "Consolas, monospace" is
// not monospace.
TEST(FontDescription, MonospaceFirstFamily) {
  EXPECT_TRUE(IsMonospaceFamily("monospace"));
  EXPECT_TRUE(IsMonospaceFamily("Monospace, Arial"));
  EXPECT_TRUE(IsMonospaceFamily(" 'monospace', x"));
  EXPECT_FALSE(IsMonospaceFamily("Consolas, monospace"));
  EXPECT_FALSE(IsMonospaceFamily(""));
}

// The two maps report an unknown name differently: the generic one hands it back unchanged, the
// legacy one returns an empty string.
TEST(FontDescription, FamilyMaps) {
  EXPECT_EQ(MapGenericFamily("Cursive"), "Comic Sans MS");
  EXPECT_EQ(MapGenericFamily("Foo Bar"), "Foo Bar");
  EXPECT_EQ(MapLegacyFamily("MS Serif"), "Times New Roman");
  EXPECT_EQ(MapLegacyFamily("Arial"), "");
}

TEST(FontDescription, KeyLeavesDecorationOut) {
  TOrlixFontDescription d;
  // A value that Init must clear: the key below shows sz=0.
  d.Size = 99;
  TOrlixFontDescription::Init(d);
  EXPECT_EQ(TOrlixFontDescription::GetKey(d), ":sz=0:st=0:va=0:w=400:ephs=:ephc=000000FF:ephp=0");
  d.Family = "Arial";
  d.Size = 13.5f;
  d.Style = 1;
  d.Weight = 700;
  // Copied after d is filled, so the two differ only in the decoration set next, which must not
  // reach the key.
  TOrlixFontDescription e = d;
  e.DecorationColor = TOrlixWebColor::Make(1, 2, 3, 255);
  e.DecorationLine = 3;
  EXPECT_EQ(TOrlixFontDescription::GetKey(d), TOrlixFontDescription::GetKey(e));
  EXPECT_EQ(TOrlixFontDescription::GetKey(d), "Arial:sz=13.5:st=1:va=0:w=700:ephs=:ephc=000000FF:ephp=0");
  e.Size = 16;
  // With a fourth channel of 0 the key writes just six digits, FF0000, whereas the default black
  // is written with all eight, 000000FF.
  e.EmphasisColor = TOrlixWebColor::Make(255, 0, 0, 0);
  EXPECT_EQ(TOrlixFontDescription::GetKey(e), "Arial:sz=16:st=1:va=0:w=700:ephs=:ephc=FF0000:ephp=0");
}

// The font cache's key tells descriptions apart exactly where the key text does.
TEST(FontDescription, CacheKeyMatchesKeyText) {
  TOrlixFontDescription base;
  base.Family = "Arial";
  base.Size = 13.5f;
  // Each change is applied to a fresh copy of the base. The empty change and the repeated 13.5f
  // leave it equal, while 13.500001f is the next float above 13.5 and probes how finely sizes are
  // told apart.
  const std::vector<std::function<void(TOrlixFontDescription&)>> changes = {
      [](TOrlixFontDescription&) {},
      [](TOrlixFontDescription& d) { d.DecorationLine = 1; },
      [](TOrlixFontDescription& d) { d.DecorationColor = TOrlixWebColor::Make(1, 2, 3, 255); },
      [](TOrlixFontDescription& d) { d.EmphasisColor = TOrlixWebColor::CurrentColor; },  // same channels as black
      [](TOrlixFontDescription& d) { d.Family = "Arial "; },
      [](TOrlixFontDescription& d) { d.Size = 13.500001f; },
      [](TOrlixFontDescription& d) { d.Size = 13.5f; },
      [](TOrlixFontDescription& d) { d.Style = 1; },
      [](TOrlixFontDescription& d) { d.Variant = 1; },
      [](TOrlixFontDescription& d) { d.Weight = 401; },
      [](TOrlixFontDescription& d) { d.EmphasisStyle = "dot"; },
      [](TOrlixFontDescription& d) { d.EmphasisColor = TOrlixWebColor::Make(0, 0, 0, 0); },
      [](TOrlixFontDescription& d) { d.EmphasisColor = TOrlixWebColor::Make(0, 0, 1, 0); },
      [](TOrlixFontDescription& d) { d.EmphasisPosition = 2; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    TOrlixFontDescription d = base;
    changes[i](d);
    // The expected answer is taken from the key text and not listed in the table, so a field added
    // to one key form but not to the other shows up once a change for it is in the list.
    const bool sameText = TOrlixFontDescription::GetKey(d) == TOrlixFontDescription::GetKey(base);
    const bool sameKey = TOrlixFontKey::Of(d) == TOrlixFontKey::Of(base);
    EXPECT_EQ(sameKey, sameText) << i;
    // Ordering has to agree with equality: different keys must sort one before the other and equal
    // keys neither way, or an ordered container would merge or duplicate entries.
    EXPECT_EQ(TOrlixFontKey::Of(d) < TOrlixFontKey::Of(base) || TOrlixFontKey::Of(base) < TOrlixFontKey::Of(d),
              !sameText)
        << i;
  }
}

// Init is not a full reset. The weight returns to 400 but the thickness of 2px survives, so a
// reused description carries its old thickness on.
TEST(FontDescription, InitKeepsThickness) {
  TOrlixFontDescription d;
  d.DecorationThickness = TOrlixCssLength::Make(2, cssUnitsPx);
  d.Weight = 100;
  TOrlixFontDescription::Init(d);
  EXPECT_EQ(d.Weight, 400);
  EXPECT_EQ(d.DecorationThickness.GetValue(), 2);
}

}  // namespace
