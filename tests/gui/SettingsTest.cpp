// palinx.ini: defaults, lenient reading, the written order, and a save that never damages the
// previous file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gui/GUI.Settings.h"
#include "platform/Platform.Folder.h"

namespace {

// Gives each test a temporary folder of its own and points PALINX_CONFIG_DIR at it, so Load and
// Save work on a palinx.ini there. Tests put bytes in with Write or Save, then check them with
// Read or with a second TSettings that loads the file.
class SettingsFile : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // folder.
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path().toStdString();
    setenv("PALINX_CONFIG_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    // A test may leave the folder at 0500. Write permission must be back before dir_ is destroyed,
    // or the files inside could not be removed.
    chmod(folder_.c_str(), 0700);
    unsetenv("PALINX_CONFIG_DIR");
  }
  std::string Path() const { return folder_ + "/palinx.ini"; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // Load that follows.
  void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(Path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  QTemporaryDir dir_;
  std::string folder_;
};

// Spells the defaults out as literals instead of comparing with a fresh TSettings, so a changed
// default fails here.
void ExpectDefaults(const TSettings& s) {
  EXPECT_EQ(s.Language, "");
  EXPECT_EQ(s.Width, 0);
  EXPECT_EQ(s.Height, 0);
  EXPECT_FALSE(s.Maximised);
  EXPECT_EQ(s.SortColumn, -1);
  EXPECT_FALSE(s.SortDescending);
  EXPECT_TRUE(s.Replace);
  EXPECT_EQ(s.OutputFolder, "");
  EXPECT_FALSE(s.DiscardPageAndSwap);
  EXPECT_FALSE(s.DiscardHibernation);
  EXPECT_TRUE(s.Verify);
}

TEST_F(SettingsFile, MissingOrUnreadableFileKeepsTheDefaults) {
  TSettings missing;
  missing.Load();
  ExpectDefaults(missing);

  // A folder where the file should be cannot be read as a file.
  ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);
  TSettings unreadable;
  unreadable.Load();
  ExpectDefaults(unreadable);
}

TEST_F(SettingsFile, ValuesAreReadLeniently) {
  // Section and key names match in any case, and spaces around names and values are dropped. "10"
  // counts as true, but "yes" and "true" do not. A number with trailing text, an empty one or one
  // beyond 32 bits leaves Width at 0, while "+12" and "-5" are taken.
  struct Case {
    const char* Line;
    bool Maximised;
    int32_t Width;
  } cases[] = {
      {"Maximised=1\r\nWidth=640", true, 640},      {"Maximised=10\r\nWidth=+12", true, 12},
      {"Maximised=yes\r\nWidth=12px", false, 0},    {"Maximised=true\r\nWidth=", false, 0},
      {"Maximised = 1 \r\n Width = -5 ", true, -5}, {"maximised=1\r\nwidth=99999999999", true, 0},
  };
  for (const Case& c : cases) {
    Write(std::string("[window]\r\n") + c.Line + "\r\n");
    TSettings s;
    s.Load();
    EXPECT_EQ(s.Maximised, c.Maximised) << c.Line;
    EXPECT_EQ(s.Width, c.Width) << c.Line;
  }
  // Keys outside their section and lines before any section count for nothing.
  Write("Width=5\n[Trim]\nWidth=7\nVerify=0\nOutputFolder = /a, b;c \n[List]\nSortColumn=3\n");
  TSettings s;
  s.Load();
  EXPECT_EQ(s.Width, 0);
  EXPECT_FALSE(s.Verify);
  EXPECT_EQ(s.OutputFolder, "/a, b;c");
  EXPECT_EQ(s.SortColumn, 3);
}

TEST_F(SettingsFile, SaveWritesSectionsAndKeysInOrderAndReadsBack) {
  // The values set here differ from their defaults, so a key lost in writing or reading shows up.
  TSettings s;
  s.Language = "German";
  s.Width = 1024;
  s.Height = 700;
  s.Maximised = true;
  s.SortColumn = 2;
  s.SortDescending = true;
  s.Replace = false;
  s.OutputFolder = "/srv/copies, trimmed";
  s.DiscardPageAndSwap = true;
  s.Verify = false;
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Read(),
            "[General]\r\nLanguage=German\r\n\r\n[Window]\r\nWidth=1024\r\nHeight=700\r\nMaximised=1\r\n\r\n"
            "[List]\r\nSortColumn=2\r\nSortDescending=1\r\n\r\n[Trim]\r\nReplace=0\r\n"
            "OutputFolder=/srv/copies, trimmed\r\nDiscardPageAndSwap=1\r\nDiscardHibernation=0\r\nVerify=0\r\n");
  TSettings back;
  back.Load();
  EXPECT_EQ(back.ToIniText(), s.ToIniText());
  EXPECT_FALSE(PathExists(Path() + ".tmp"));
}

// The images a trim in place was under way in are kept in one value of [Trim], after the keys a
// program without them writes: any name comes back as it was, and an older file reads as none.
TEST_F(SettingsFile, TrimsInPlaceAreKeptWhateverTheirNames) {
  TSettings s;
  ASSERT_TRUE(s.Save());
  const std::string without = Read();
  s.TrimsInPlace = {"/srv/a b.img", "/srv/50%;off .img", " /lead", "/line\r\nend\t.img", "/plain.img"};
  ASSERT_TRUE(s.Save());
  const std::string with = Read();
  // rfind from position 0 tests for a prefix. It is an ASSERT because substr below throws if the
  // new text is shorter.
  ASSERT_EQ(with.rfind(without, 0), 0u) << with;
  // The semicolon separates names, so one inside a name becomes %3B and the percent sign itself
  // %25. Encoded line ends keep the value on one line.
  EXPECT_EQ(with.substr(without.size()),
            "TrimsInPlace=/srv/a%20b.img;/srv/50%25%3Boff%20.img;%20/lead;/line%0D%0Aend%09.img;/plain.img\r\n");
  TSettings back;
  back.Load();
  EXPECT_EQ(back.TrimsInPlace, s.TrimsInPlace);
  Write(without);
  TSettings old;
  old.Load();
  EXPECT_TRUE(old.TrimsInPlace.empty());
}

// The folder each file dialog was left in and its view are kept in a section after the others,
// written only once one is known: any folder name comes back as it was, and an older file reads as
// none.
TEST_F(SettingsFile, TheFileDialogsFoldersAreKeptWhateverTheirNames) {
  TSettings s;
  ASSERT_TRUE(s.Save());
  const std::string without = Read();
  EXPECT_EQ(without.find("[Dialogs]"), std::string::npos);
  struct TCase {
    std::array<std::string, 3> folders;
    std::array<bool, 3> detail;
  };
  const TCase cases[] = {
      {{"/srv/images", "", ""}, {true, false, false}},
      {{"/srv/a b;c", " /lead", "/50%/line\r\nend "}, {false, true, true}},
  };
  for (const TCase& c : cases) {
    // Both cases reuse s, and each Save writes the whole file anew, so the text before [Dialogs]
    // stays equal to the baseline.
    s.DialogFolders = c.folders;
    s.DialogDetail = c.detail;
    ASSERT_TRUE(s.Save());
    const std::string with = Read();
    ASSERT_EQ(with.rfind(without, 0), 0u) << with;
    // 13 is the length of the blank line, the header and its line end: 2 + 9 + 2.
    EXPECT_EQ(with.substr(without.size(), 13), "\r\n[Dialogs]\r\n") << with;
    TSettings back;
    back.Load();
    EXPECT_EQ(back.DialogFolders, c.folders);
    EXPECT_EQ(back.DialogDetail, c.detail);
  }
  Write(without);
  TSettings old;
  old.Load();
  EXPECT_EQ(old.DialogFolders, (std::array<std::string, 3>{}));
}

TEST_F(SettingsFile, SaveIntoAFolderThatCannotBeWrittenLeavesTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Write("[General]\r\nLanguage=French\r\n");
  // The file itself stays writable, so a Save that wrote straight into it would succeed and fail
  // this test.
  ASSERT_EQ(chmod(folder_.c_str(), 0500), 0);
  TSettings s;
  s.Language = "Greek";
  EXPECT_FALSE(s.Save());
  EXPECT_EQ(Read(), "[General]\r\nLanguage=French\r\n");
}

TEST_F(SettingsFile, AReadOnlyFileIsNotReplaced) {
  Write("[General]\r\nLanguage=French\r\n");
  // The folder stays writable and POSIX would allow a rename over the file, so the refusal has to
  // come from the file's own mode.
  ASSERT_EQ(chmod(Path().c_str(), 0400), 0);
  TSettings s;
  s.Language = "Greek";
  EXPECT_FALSE(s.Save());
  EXPECT_EQ(Read(), "[General]\r\nLanguage=French\r\n");
}

TEST_F(SettingsFile, TheFolderIsMadeWithItsParents) {
  const std::string deep = folder_ + "/a/b";
  setenv("PALINX_CONFIG_DIR", deep.c_str(), 1);
  TSettings s;
  EXPECT_TRUE(s.Save());
  EXPECT_TRUE(std::ifstream(deep + "/palinx.ini").good());
}

TEST(SettingsChoices, DiscardChoiceAndTrimOptions) {
  TSettings s;
  s.DiscardPageAndSwap = true;
  s.Verify = false;
  // One setting covers both the page file and swap; hibernation has its own.
  const TTrimOptions o = s.TrimOptions();
  EXPECT_TRUE(o.Discard[dkPageFile]);
  EXPECT_TRUE(o.Discard[dkSwap]);
  EXPECT_FALSE(o.Discard[dkHibernation]);
  EXPECT_FALSE(o.Verify);
  EXPECT_EQ(o.Format, cfAuto);
  EXPECT_EQ(o.Layout, olKeep);
  EXPECT_EQ(o.BlockSize, 0);
  EXPECT_EQ(PackDiscardChoice(false, true), (TDiscardChoice{false, true, false}));
}

}  // namespace
