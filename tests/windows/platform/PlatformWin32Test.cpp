// What the Win32 platform layer promises beyond the Linux one: "\" paths, writers that keep no
// holes in VHDX and VHD files, sharing modes that make a held file in use, natural order.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"
#include "tests/support/TestSupport.h"

namespace {

// Calls the platform layer directly and compares its answers with fixed ones. The path and format
// tests pass plain strings and touch no file; the others work on real files, each in a TTempDir of
// its own, so they share no state and can run in any order. TPathCase is one row of the table that
// PathHelpers is run over, one test for each row. Two tests depend on handles that stay open while
// the layer is called, so the point where they close a handle is part of what they check.
struct TPathCase {
  std::string What;
  std::string Path;
  std::string Folder;
  std::string Name;
};

class PathHelpers : public ::testing::TestWithParam<TPathCase> {};

// A folder loses its closing separator unless it is a root: "C:\vm\disk.vhdx" gives "C:\vm", but
// "C:\disk.vhdx" gives "C:\" and a file directly in a share gives "\\host\share\". A bare name
// gives ".", so the folder is never empty in these cases.
TEST_P(PathHelpers, SplitAtEitherSeparatorAndKeepTheRoot) {
  const TPathCase& c = GetParam();
  EXPECT_EQ(FolderOfPath(c.Path), c.Folder);
  EXPECT_EQ(FileNameOfPath(c.Path), c.Name);
}

INSTANTIATE_TEST_SUITE_P(Win32, PathHelpers,
                         ::testing::Values(TPathCase{"file in a folder", "C:\\vm\\disk.vhdx", "C:\\vm", "disk.vhdx"},
                                           TPathCase{"file at a drive's root", "C:\\disk.vhdx", "C:\\", "disk.vhdx"},
                                           TPathCase{"forward slashes", "C:/vm/disk.vhdx", "C:/vm", "disk.vhdx"},
                                           TPathCase{"share", "\\\\host\\share\\disk.vhd", "\\\\host\\share\\",
                                                     "disk.vhd"},
                                           TPathCase{"bare name", "disk.vhd", ".", "disk.vhd"}),
                         pnxtest::TCaseNamer());

TEST(Win32Paths, JoinAndExpandWithBackslashes) {
  EXPECT_EQ(InFolder("C:\\vm", "disk.vhdx"), "C:\\vm\\disk.vhdx");
  // The root already ends in a separator, so none is added; "C:\\disk.vhdx" with two would fail
  // here.
  EXPECT_EQ(InFolder("C:\\", "disk.vhdx"), "C:\\disk.vhdx");
  // "." is dropped and "old" is cancelled by the ".." after it. A closing separator goes too,
  // except at the root, where it is part of the path.
  EXPECT_EQ(ExpandPath("C:\\vm\\.\\old\\..\\disk.vhdx"), "C:\\vm\\disk.vhdx");
  EXPECT_EQ(ExpandPath("C:\\vm\\"), "C:\\vm");
  EXPECT_EQ(ExpandPath("C:\\"), "C:\\");
}

TEST(Win32Files, VhdxAndVhdWritersKeepNoHoles) {
  EXPECT_FALSE(OsLeaveHolesIn("VHDX"));
  EXPECT_FALSE(OsLeaveHolesIn("VHD"));
  EXPECT_TRUE(OsLeaveHolesIn("Raw"));
  EXPECT_TRUE(OsLeaveHolesIn("QCOW2"));
}

TEST(Win32Files, AFileHeldWithoutSharingIsInUseAndStaysUnwritten) {
  pnxtest::TTempDir dir;
  const std::string path = dir / "held.img";
  pnxtest::WriteFileBytes(path, std::vector<uint8_t>(4096, 7));
  // Share mode 0 makes Windows refuse other opens for reading or writing until this handle closes.
  // Widening the path char by char is right only for ASCII.
  const HANDLE holder = CreateFileW(std::wstring(path.begin(), path.end()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  TOsHandle h = kOsNoHandle;
  const TOsError e = OsOpenForReading(path, h);
  EXPECT_TRUE(OsIsInUse(e)) << OsErrorText(e);
  EXPECT_TRUE(OsIsInUse(OsCheckExclusive(path)));
  EXPECT_TRUE(OsIsHeld(path));
  EXPECT_TRUE(OsIsInUse(OsCreateFile(path, true, h)));
  CloseHandle(holder);
  // The create that was refused must not have emptied the file, so all 4096 bytes are still there.
  EXPECT_EQ(pnxtest::FileSizeOf(path), 4096);
  EXPECT_FALSE(OsIsHeld(path));
}

TEST(Win32Files, OurOwnReadersAndHoldsLetTheSwapRename) {
  pnxtest::TTempDir dir;
  const std::string path = dir / "disk.img";
  pnxtest::WriteFileBytes(path, std::vector<uint8_t>(512, 1));
  TOsHandle reader = kOsNoHandle, hold = kOsNoHandle;
  ASSERT_EQ(OsOpenForReading(path, reader), 0);
  ASSERT_EQ(OsHoldShared(path, hold), 0);
  // Both handles are still open here and must stay so until after the rename: Windows renames an
  // open file only when its handles were opened to share deletion.
  EXPECT_EQ(OsCheckExclusive(path), 0);
  EXPECT_EQ(RenameNoReplace(path, path + ".palinx-old"), 0);
  EXPECT_EQ(PathKind(path + ".palinx-old"), pkFile);
  OsClose(reader);
  OsClose(hold);
}

TEST(Win32Folders, ListedInNaturalOrderWithKinds) {
  pnxtest::TTempDir dir;
  // Written out of order and in mixed case, to tell the orders apart: by bytes "Disk2" would come
  // first, by letters without case "disk10" would come before "Disk2"; natural order compares 1, 2
  // and 10 as numbers.
  for (const char* name : {"disk10.vhdx", "Disk2.vhdx", "disk1.vhdx"}) {
    pnxtest::WriteFileBytes(dir / name, std::vector<uint8_t>(3, 0));
  }
  ASSERT_EQ(MakeFolder(dir / "sub"), 0);
  std::vector<TFolderEntry> entries;
  ASSERT_EQ(ListFolder(dir.Path(), entries), 0);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Name, "disk1.vhdx");
  EXPECT_EQ(entries[1].Name, "Disk2.vhdx");
  EXPECT_EQ(entries[2].Name, "disk10.vhdx");
  EXPECT_EQ(entries[2].Size, 3);
  EXPECT_EQ(entries[3].Kind, pkFolder);
  // The target exists, so the rename is refused, and with an errno value rather than a Win32 error
  // code.
  EXPECT_EQ(RenameNoReplace(dir / "disk1.vhdx", dir / "disk10.vhdx"), EEXIST);
}

// Marks live in a named stream. A volume without streams may take the stream's name for a file
// name of its own (Wine on a host folder makes "x.bin:palinx" a plain file): support is what a
// mark written reads back, and no file is ever left beside the marked one.
TEST(Win32Marks, KeptWhereTheyReadBackAndNeverLeftAsAFile) {
  pnxtest::TTempDir dir;
  const std::string file = dir / "x.bin";
  pnxtest::WriteFileBytes(file, std::vector<uint8_t>(3, 0));
  const bool supported = OsMarksSupported(dir.Path());
  std::string back;
  // Setting, reading back and comparing must all succeed to count as kept. The test passes on a
  // volume with or without marks, as long as this agrees with what the layer said beforehand.
  const bool kept = OsSetMark(file, "mark") == 0 && OsGetMark(file, back) && back == "mark";
  EXPECT_EQ(kept, supported);
  int error = 0;
  EXPECT_EQ(ListFolderNames(dir.Path(), error), std::vector<std::string>{"x.bin"});
}

}  // namespace
