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
