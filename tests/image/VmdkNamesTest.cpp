/*
 * Checks two rules for split disks on small samples: how the file name of a piece leads back to
 * the name of its descriptor, and which files count as a text descriptor.
 */
#include <gtest/gtest.h>

#include "engine/image/Image.Vmdk.h"
#include "tests/support/TestSupport.h"

TEST(VmdkNames, PieceDescriptorName) {
  struct Case {
    const char* name;
    bool piece;
    const char* descriptor;
  } cases[] = {
      {"/vm/disk-s001.vmdk", true, "/vm/disk.vmdk"},
      {"disk-s0012.VMDK", true, "disk.VMDK"},
      {"/vm/disk-F003.vmdk", true, "/vm/disk.vmdk"},
      {"disk-s01.vmdk", false, ""},
      {"disk-x001.vmdk", false, ""},
      {"-s001.vmdk", false, ""},
      {"/vm/-s001.vmdk", false, ""},
      {"disk-s001.vmdk.bak", false, ""},
      {"disk.vmdk", false, ""},
  };
  for (const auto& c : cases) {
    // A refused name must also clear the output: "stale" has to become "", as the rows with false
    // expect.
    std::string d = "stale";
    EXPECT_EQ(PieceDescriptorName(c.name, d), c.piece) << c.name;
    EXPECT_EQ(d, c.descriptor) << c.name;
  }
}

TEST(VmdkNames, DescriptorFileNeedsTheWholeSignature) {
  pnxtest::TTempDir dir;
  const std::string good = dir / "d.vmdk", shorter = dir / "s.vmdk";
  pnxtest::WriteFileBytes(good, {'#', ' ', 'D', 'i', 's', 'k', ' ', 'D', 'e', 's', 'c',
                                 'r', 'i', 'p', 't', 'o', 'r', 'F', 'i', 'l', 'e', '\n'});
  // This text stops after "Fil", one letter short, so a mere prefix of the signature is not
  // enough.
  pnxtest::WriteFileBytes(
      shorter, {'#', ' ', 'D', 'i', 's', 'k', ' ', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 'F', 'i', 'l'});
  EXPECT_TRUE(IsVmdkDescriptorFile(good));
  EXPECT_FALSE(IsVmdkDescriptorFile(shorter));
  EXPECT_FALSE(IsVmdkDescriptorFile(dir / "missing.vmdk"));
}
