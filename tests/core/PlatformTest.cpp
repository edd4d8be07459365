// The platform services that the engine's finder, settings and container readers stand on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.System.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

std::string ReadText(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

TEST(PlatformSave, ReplacesTheFileAndLeavesNoTemporary) {
  TTempDir dir;
  const std::string path = dir / "settings.json", tmp = path + ".tmp";
  WriteText(path, "old");
  WriteText(tmp, "left by a cut save");
  const std::string text = "new contents";
  TOsSaveStep step = osReplace;
  ASSERT_EQ(OsSaveFileDurably(path, tmp, text.data(), static_cast<int64_t>(text.size()), step), 0);
  EXPECT_EQ(ReadText(path), text);
  EXPECT_FALSE(PathExists(tmp));
}

TEST(PlatformSave, NamesTheStepThatFailedAndCleansUp) {
  TTempDir dir;
  TOsSaveStep step = osReplace;
  EXPECT_EQ(OsSaveFileDurably(dir / "none/x", dir / "none/x.tmp", "a", 1, step), ENOENT);
  EXPECT_EQ(step, osCreate);

  // A folder in the way of the rename: the bytes were written, the replace fails.
  ASSERT_EQ(MakeFolder(dir / "taken"), 0);
  ASSERT_EQ(MakeFolder(dir / "taken/inside"), 0);
  EXPECT_NE(OsSaveFileDurably(dir / "taken", dir / "taken.tmp", "a", 1, step), 0);
  EXPECT_EQ(step, osReplace);
  EXPECT_FALSE(PathExists(dir / "taken.tmp"));
  EXPECT_EQ(PathKind(dir / "taken"), pkFolder);
}

TEST(PlatformFolder, ListsEntriesWithWhatTheyLeadTo) {
  TTempDir dir;
  WriteText(dir / "b.img", "12345");
  ASSERT_EQ(MakeFolder(dir / "a"), 0);
  ASSERT_EQ(symlink("b.img", (dir / "c-link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "d-dangling").c_str()), 0);

  std::vector<TFolderEntry> entries;
  ASSERT_EQ(ListFolder(dir.Path(), entries), 0);
  ASSERT_EQ(entries.size(), 4u);
  struct TWant {
    const char* Name;
    bool IsLink;
    TPathKind Kind;
  };
  const TWant want[] = {
      {"a", false, pkFolder}, {"b.img", false, pkFile}, {"c-link", true, pkFile}, {"d-dangling", true, pkLink}};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(want[i].Name);
    EXPECT_EQ(entries[i].Name, want[i].Name);
    EXPECT_EQ(entries[i].IsLink, want[i].IsLink);
    EXPECT_EQ(entries[i].Kind, want[i].Kind);
  }
  EXPECT_EQ(entries[1].Size, 5);
  EXPECT_EQ(entries[2].Size, 5);  // the target's size, not the link's

  EXPECT_EQ(TargetKind(dir / "c-link"), pkFile);
  EXPECT_EQ(TargetKind(dir / "d-dangling"), pkNone);
  EXPECT_EQ(PathKind(dir / "d-dangling"), pkLink);
  EXPECT_EQ(ListFolder(dir / "missing", entries), ENOENT);
  EXPECT_TRUE(entries.empty());
}

// The volumes mounted below a folder are named by their paths under the folder as it was given
// (also through a symbolic link to it, while the table of mounts names the real path), with the
// device the table tells, and a listing told of them reports them as mount points, which it asks
// nothing: a drive that does not answer there would hold the listing up.
TEST(PlatformFolder, NamesTheMountsBelowAFolderAndListsThemUnasked) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TTempDir dir;
  ASSERT_EQ(MakeFolder(dir / "top"), 0);
  ASSERT_EQ(MakeFolder(dir / "top/m"), 0);
  ASSERT_EQ(MakeFolder(dir / "top/plain"), 0);
  ASSERT_EQ(symlink("top", (dir / "link").c_str()), 0);
  if (pnxtest::Run("mount -t tmpfs -o size=1m pnxtest " + Quote(dir / "top/m")).ExitCode != 0)
    GTEST_SKIP() << "no tmpfs mount here";
  struct TUnmount {
    std::string Point;
    ~TUnmount() { pnxtest::Run("umount " + Quote(Point)); }
  } unmount{dir / "top/m"};
  const TMountOf mounted = MountOfPath(dir / "top/m/x");
  ASSERT_TRUE(mounted.HasDevice);
  for (const std::string& folder : {dir / "top", dir / "link"}) {
    SCOPED_TRACE(folder);
    const std::vector<TMountOf> below = MountPointsUnder(folder);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].Point, folder + "/m");
    EXPECT_EQ(below[0].Device, mounted.Device);
    std::vector<TFolderEntry> entries;
    ASSERT_EQ(ListFolder(folder, entries, {below[0].Point}), 0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "m");
    EXPECT_TRUE(entries[0].Mount);
    EXPECT_EQ(entries[0].Kind, pkFolder);
    EXPECT_FALSE(entries[1].Mount);
  }
  EXPECT_TRUE(MountPointsUnder(dir / "top/plain").empty());
}

TEST(PlatformFile, ReadsTheHeadOfAFile) {
  TTempDir dir;
  WriteText(dir / "f", "abc");
  char buf[8] = {};
  int64_t done = -1;
  ASSERT_EQ(OsReadHead(dir / "f", buf, sizeof buf, done), 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(OsReadHead(dir / "none", buf, sizeof buf, done), ENOENT);
  EXPECT_EQ(OsTryOpen(dir / "f"), 0);
  EXPECT_EQ(OsTryOpen(dir / "none"), ENOENT);
}

TEST(PlatformSystem, AnswersForTheRunningProcess) {
  EXPECT_NE(OsProgramPath().find("test_core"), std::string::npos);
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(OsRandomBytes(a, sizeof a));
  ASSERT_TRUE(OsRandomBytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(OsEnvironmentValue("PNX_SURELY_UNSET_VARIABLE"), "");
}
