// The operating system's facts the program asks for, where they can be checked without a
// desktop: writable folders, free space, memory, file times, environment expansion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>

#include "gui/platform/OSUtil.h"

namespace {

// Asks GetOSUtil() for facts about the system and checks them against a temporary folder, the
// process's user id and environment, or bounds that hold on any machine. Calls that must fail are
// given paths that do not exist or a folder without write permission. No test relies on another's
// files or results.
TEST(OSUtil, WritableFoldersAndTheProbeLeavesNothing) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  EXPECT_TRUE(GetOSUtil().IsFolderWritable(folder));
  EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
  EXPECT_FALSE(GetOSUtil().IsFolderWritable(folder + "/missing"));
  // Root may write whatever the mode bits say, so mode 0500 proves something only for other users.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    EXPECT_FALSE(GetOSUtil().IsFolderWritable(folder));
    chmod(folder.c_str(), 0700);
  }
}

TEST(OSUtil, SpaceMemoryTimesAndNames) {
  QTemporaryDir dir;
  int64_t freeBytes = -1, total = -1;
  ASSERT_TRUE(GetOSUtil().GetDiskFreeSpace(dir.path().toStdString(), freeBytes, total));
  EXPECT_GT(total, 0);
  EXPECT_GE(freeBytes, 0);
  EXPECT_LE(freeBytes, total);
  // Passed for both outputs, so a 7 left in place shows that the failed call wrote neither.
  int64_t untouched = 7;
  EXPECT_FALSE(GetOSUtil().GetDiskFreeSpace("/nonexistent/x", untouched, untouched));
  EXPECT_EQ(untouched, 7);
  int64_t available = 0, memory = 0;
  ASSERT_TRUE(GetOSUtil().GetMemoryStatus(available, memory));
  EXPECT_GT(available, 0);
  EXPECT_LE(available, memory);
  const std::string file = dir.path().toStdString() + "/f";
  // The unnamed stream closes at the end of this statement, so all five bytes are written before
  // the size is read.
  std::ofstream(file) << "12345";
  QDateTime created, modified;
  int64_t size = 0;
  ASSERT_TRUE(GetOSUtil().GetFileTimes(file, created, modified, size));
  EXPECT_EQ(size, 5);
  EXPECT_LE(std::abs(modified.secsTo(QDateTime::currentDateTime())), 60);
  EXPECT_FALSE(GetOSUtil().GetFileTimes(file + ".missing", created, modified, size));
  EXPECT_FALSE(GetOSUtil().CurrentUserName().empty());
  EXPECT_FALSE(GetOSUtil().LocalComputerName().empty());
  EXPECT_EQ(GetOSUtil().IsUserAdmin(), geteuid() == 0);
  const int32_t day = GetOSUtil().FirstDayOfWeek();
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 7);
}

TEST(OSUtil, EnvironmentExpansion) {
  setenv("PNX_TEST_A", "alpha", 1);
  unsetenv("PNX_TEST_UNSET");
  // A name ends at the first character that cannot belong to one, so braces are needed before the
  // "b" in the second case. An unset variable becomes nothing, while "$5", a lone "$" and an
  // unclosed brace stay as written.
  struct Case {
    const char *In, *Out;
  } cases[] = {{"$PNX_TEST_A/x", "alpha/x"},       {"${PNX_TEST_A}b", "alphab"},         {"a$PNX_TEST_UNSET.b", "a.b"},
               {"cost $5 and $", "cost $5 and $"}, {"${unterminated", "${unterminated"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(GetOSUtil().ExpandEnvironment(c.In), c.Out) << c.In;
}

}  // namespace
