#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.StringId.h"

TEST(OrlixStringId, PredefinedNamesKeepTheirFixedIds) {
  EXPECT_EQ(osid_div, 37);
  EXPECT_EQ(osid_annotation_xml, 151);
  EXPECT_EQ(osid_color, 268);
  EXPECT_EQ(osid_deg, 339);
  EXPECT_EQ(osid_monochrome, 380);
  EXPECT_EQ(StringIdToName(osid__tag_before), "-tag-before");
  EXPECT_EQ(StringIdToName(osid__orlix_border_spacing_x), "-orlix-border-spacing-x");
  EXPECT_EQ(StringIdToName(osid_focus_within), "focus-within");
  EXPECT_EQ(NameToStringId("grid-template-columns"), osid_grid_template_columns);
  EXPECT_EQ(NameToStringId(""), EmptyNameId);
  EXPECT_EQ(NameToStringId("*"), UniversalNameId);
  EXPECT_EQ(EmptyNameId, 381);
  EXPECT_EQ(UniversalNameId, 382);
  for (int32_t id = 0; id < OrlixPredefinedIdCount; ++id) EXPECT_EQ(InternName(PredefinedIdName(id)), id) << id;
}

TEST(OrlixStringId, FoldingHappensOnlyInNameToStringId) {
  EXPECT_EQ(NameToStringId("DIV"), 37);
  EXPECT_EQ(NameToStringId("Div"), 37);
  const int32_t exact = InternName("DIV");
  EXPECT_GT(exact, 380);
  EXPECT_EQ(InternName("DIV"), exact);
  EXPECT_EQ(StringIdToName(exact), "DIV");
  // Custom properties keep their case; "--" alone is an ordinary name.
  EXPECT_NE(NameToStringId("--Main-Color"), NameToStringId("--main-color"));
  EXPECT_EQ(StringIdToName(NameToStringId("--Main-Color")), "--Main-Color");
  EXPECT_EQ(NameToStringId("--"), InternName("--"));
}

TEST(OrlixStringId, UnknownIdsAreEmptyAndNamesOnlyGrow) {
  EXPECT_EQ(StringIdToName(-1), "");
  EXPECT_EQ(StringIdToName(1 << 30), "");
  const int32_t a = NameToStringId("orlix-test-fresh-name");
  const int32_t b = NameToStringId("orlix-test-other-name");
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(NameToStringId("ORLIX-TEST-FRESH-NAME"), a);
}

TEST(OrlixStringId, PropertyNamesAreAskedWithoutAdding) {
  const int32_t before = InternName("orlix-test-probe-before");
  EXPECT_TRUE(IsPropertyName("COLOR"));
  EXPECT_TRUE(IsPropertyName("counter-increment"));
  EXPECT_TRUE(IsPropertyName("--x"));
  EXPECT_FALSE(IsPropertyName("deg"));
  EXPECT_FALSE(IsPropertyName("div"));
  EXPECT_FALSE(IsPropertyName("not-a-property-at-all"));
  EXPECT_EQ(InternName("orlix-test-probe-after"), before + 1);
}

// The find-only lookup answers the id of a name held (short, long, predefined or added at run
// time), -1 for any other, with no folding, and adds nothing.
TEST(OrlixStringId, FindNameIdNeverAdds) {
  const std::string longName = "orlix-test-find-a-name-longer-than-sixteen-bytes";
  const int32_t before = InternName("orlix-test-find-before");
  struct TCase {
    std::string Name;
    int32_t Id;
  };
  const std::vector<TCase> cases{{"div", osid_div},
                                 {"annotation-xml", osid_annotation_xml},
                                 {"font", osid_font},
                                 {"orlix-test-find-before", before},
                                 {"", EmptyNameId},
                                 {"ORLIX-TEST-FIND-BEFORE", -1},
                                 {"orlix-test-find-unknown", -1},
                                 {longName, -1}};
  for (const TCase& c : cases) EXPECT_EQ(FindNameId(c.Name), c.Id) << c.Name;
  EXPECT_EQ(InternName("orlix-test-find-after"), before + 1);
  EXPECT_EQ(FindNameId("orlix-test-find-unknown"), -1);
  const int32_t added = InternName(longName);
  EXPECT_EQ(FindNameId(longName), added);
}

TEST(OrlixStringId, ManyNewNamesKeepTheirIdsWhileTheTableGrows) {
  // Enough names to make the table grow several times; every id must still find its name, and
  // every name (upper-case spellings too, folded and longer than the folding buffer) its id.
  std::vector<std::pair<std::string, int32_t>> added;
  for (int i = 0; i < 6000; ++i) {
    std::string name = "orlix-grow-" + std::to_string(i);
    if (i % 7 == 0) name += std::string(70, 'x');
    const int32_t id = NameToStringId(name);
    if (!added.empty()) {
      EXPECT_EQ(id, added.back().second + 1);
    }
    added.emplace_back(name, id);
  }
  for (const auto& [name, id] : added) {
    ASSERT_EQ(StringIdToName(id), name);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(NameToStringId(upper), id) << upper;
    ASSERT_EQ(InternName(name), id);
  }
  EXPECT_EQ(NameToStringId("DIV"), osid_div);
}

TEST(OrlixStringId, AnUpperCaseLetterAnywhereIsFolded) {
  // Names are scanned for upper case eight bytes at a time plus a short tail: one capital in any
  // place of a name of 1 to 24 bytes must still give the lower-case name's id.
  const std::string letters = "orlixfoldqrstuvwxyzmnkpj";
  for (size_t length = 1; length <= letters.size(); ++length) {
    const std::string lower = letters.substr(0, length);
    for (size_t at = 0; at < length; ++at) {
      std::string mixed = lower;
      mixed[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[at])));
      EXPECT_EQ(NameToStringId(mixed), NameToStringId(lower)) << mixed;
    }
  }
}
