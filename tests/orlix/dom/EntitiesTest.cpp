/*
 * Pins down how character references are resolved by name and by number. A name is looked up
 * without its ampersand or semicolon and gives one or two code points, a separate check picks out
 * the legacy names, and numeric references are mapped to a usable code point.
 */
#include <gtest/gtest.h>

#include "ui/orlix/dom/Orlix.HtmlEntities.h"

TEST(OrlixEntities, NamedReferences) {
  TOrlixEntityData d;
  EXPECT_EQ(NamedReferenceCount(), 2125u);
  ASSERT_TRUE(FindNamedReference("amp", d));
  EXPECT_EQ(d.First, 0x26u);
  EXPECT_EQ(d.Second, 0u);
  ASSERT_TRUE(FindNamedReference("AMP", d));
  EXPECT_EQ(d.First, 0x26u);
  // Names are case-sensitive: "amp" and "AMP" are separate entries, so another mix of cases finds
  // nothing.
  EXPECT_FALSE(FindNamedReference("Amp", d));
  EXPECT_FALSE(FindNamedReference("amp;", d));
  EXPECT_FALSE(FindNamedReference("", d));
  ASSERT_TRUE(FindNamedReference("NotEqualTilde", d));
  EXPECT_EQ(d.First, 0x2242u);
  // A few names stand for two code points, here a base character and a combining overlay; Second
  // is 0 for the others.
  EXPECT_EQ(d.Second, 0x338u);
  // The first and last names of the list, and one outside the basic plane.
  ASSERT_TRUE(FindNamedReference("AElig", d));
  EXPECT_EQ(d.First, 0xC6u);
  ASSERT_TRUE(FindNamedReference("zwnj", d));
  EXPECT_EQ(d.First, 0x200Cu);
  ASSERT_TRUE(FindNamedReference("Afr", d));
  EXPECT_EQ(d.First, 0x1D504u);
  ASSERT_TRUE(FindNamedReference("CounterClockwiseContourIntegral", d));
  EXPECT_EQ(d.First, 0x2233u);
}

TEST(OrlixEntities, LegacyNames) {
  EXPECT_TRUE(IsLegacyReferenceName("copy"));
  EXPECT_TRUE(IsLegacyReferenceName("AMP"));
  EXPECT_TRUE(IsLegacyReferenceName("yuml"));
  EXPECT_TRUE(IsLegacyReferenceName("not"));
  EXPECT_FALSE(IsLegacyReferenceName("hellip"));
  // The whole name must match, so starting with the legacy "not" isn't enough.
  EXPECT_FALSE(IsLegacyReferenceName("notin"));
  EXPECT_FALSE(IsLegacyReferenceName("bogus"));
}

TEST(OrlixEntities, NumericFixUps) {
  EXPECT_EQ(NumericReferenceToCodePoint(128), 0x20ACu);
  EXPECT_EQ(NumericReferenceToCodePoint(130), 0x201Au);
  EXPECT_EQ(NumericReferenceToCodePoint(131), 0x192u);
  EXPECT_EQ(NumericReferenceToCodePoint(159), 0x178u);
  // These five have no windows-1252 character to map to, so they keep their number.
  for (const uint32_t kept : {129u, 141u, 143u, 144u, 157u}) EXPECT_EQ(NumericReferenceToCodePoint(kept), kept);
  EXPECT_EQ(NumericReferenceToCodePoint(0), 0xFFFDu);
  EXPECT_EQ(NumericReferenceToCodePoint(0xD800), 0xFFFDu);
  EXPECT_EQ(NumericReferenceToCodePoint(0xDFFF), 0xFFFDu);
  EXPECT_EQ(NumericReferenceToCodePoint(0x110000), 0xFFFDu);
  EXPECT_EQ(NumericReferenceToCodePoint(0x10FFFF), 0x10FFFFu);
  EXPECT_EQ(NumericReferenceToCodePoint(65), 65u);
  EXPECT_EQ(NumericReferenceToCodePoint(160), 160u);
}
