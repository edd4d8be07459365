/*
 * Checks that two new GUIDs differ and that one carries the version 4 and variant bits.
 */
#include <gtest/gtest.h>

#include "engine/core/Core.Guid.h"

TEST(Guid, NewGuidsAreRandomVersion4) {
  TGuid a, b;
  ASSERT_TRUE(NewGuid(a));
  ASSERT_TRUE(NewGuid(b));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}
