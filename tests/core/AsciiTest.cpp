#include <gtest/gtest.h>

#include "engine/core/Core.Ascii.h"

// Only A-Z change case: bytes of UTF-8 names and of other code pages stay as they are, whatever
// the process's locale.
TEST(Ascii, CaseOfAsciiLettersOnly) {
  EXPECT_EQ(AsciiLower("Disk-S001.VMDK"), "disk-s001.vmdk");
  EXPECT_EQ(AsciiLower("\xC3\x84pfel"), "\xC3\x84pfel");
  struct TCase {
    const char* A;
    const char* B;
    bool Same;
  };
  const TCase cases[] = {{"createType", "CREATETYPE", true},
                         {"UTF-8", "utf-8", true},
                         {"ab", "abc", false},
                         {"\xC4", "\xE4", false},
                         {"@", "`", false},
                         {"", "", true}};
  for (const TCase& c : cases) EXPECT_EQ(SameTextAscii(c.A, c.B), c.Same) << c.A << " / " << c.B;
  EXPECT_TRUE(EndsWithTextAscii("disk.img.PALINX-OLD", ".palinx-old"));
  EXPECT_FALSE(EndsWithTextAscii("old", ".palinx-old"));
  EXPECT_TRUE(EndsWithTextAscii("x", ""));
}
