// The JSON report: byte for byte against a golden file for a fixed set of items and a fixed
// clock, and the members that depend on states.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Report.h"
#include "engine/app/App.Settings.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "tests/support/TestSupport.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

class ReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  void SetUp() override {
    SetReportClock([] { return std::time_t{1769846709}; });
  }  // 2026-01-31T08:05:09Z
  void TearDown() override { SetReportClock(nullptr); }
  pnxtest::TTempDir dir_;
};

TEST_F(ReportTest, EmptyRunner) {
  EXPECT_EQ(FormatReport(BuildReport({})),
            "{\r\n  \"schema\" : 1,\r\n  \"product\" : \"Brackenwold Palinor\",\r\n  \"version\" : \"26.10\",\r\n"
            "  \"generated\" : \"2026-01-31T08:05:09Z\",\r\n  \"images\" : []\r\n}\r\n");
}

TEST_F(ReportTest, FixedItemsMatchTheGoldenFile) {
  // A fully allocated 4 MiB disk with one partition that holds no file system: every figure of
  // its analysis is fixed.
  const std::string disk = dir_ / "disk.img";
  pnxtest::RunOk("dd if=/dev/zero of=" + disk +
                 " bs=1M count=4 status=none && echo 'start=2048, type=83' | sfdisk -q " + disk);
  TImageItem ready(disk, cfAuto);
  ready.SetAnalysis(AnalyseFile(disk, cfAuto));
  ready.AnalysisState = asReady;
  ready.TrimState = tsFailed;
  ready.TrimReason = "Verification failed, output deleted: Block 3 differs";
  ready.TrimReasonKind = rkVerifyFailed;
  TImageItem declined(dir_ / "notes.vhdx", cfAuto);
  declined.AnalysisState = asDeclined;
  declined.AnalysisReason = "x: no recognised container signature";
  declined.AnalysisReasonKind = rkNotImage;
  declined.Leftover = loOld;
  TImageItem queued(dir_ / "later \"q\".img", cfAuto);

  const std::string text = ReplaceAll(FormatReport(BuildReport({&ready, &declined, &queued})), dir_.Path(), "@DIR@");
  const std::string golden = std::string(PNX_SOURCE_DIR) + "/tests/app/golden/report.json";
  if (std::getenv("PNX_UPDATE_GOLDEN")) {
    std::ofstream(golden, std::ios::binary) << text;
  }
  EXPECT_EQ(text, ReadText(golden));
}

TEST_F(ReportTest, SavedReportReplacesTheFileWhole) {
  const std::string path = dir_ / "report.json";
  pnxtest::RunOk("echo old > " + path + " && echo stale > " + path + ".tmp");
  SaveReport(BuildReport({}), path);
  EXPECT_EQ(ReadText(path).substr(0, 3), "{\r\n");
  EXPECT_EQ(pnxtest::FileSizeOf(path + ".tmp"), -1);

  pnxtest::RunOk("chmod a-w " + path);
  EXPECT_THROW(SaveReport(BuildReport({}), path), EIOError);
  EXPECT_EQ(ReadText(path).substr(0, 3), "{\r\n");
  EXPECT_EQ(pnxtest::FileSizeOf(path + ".tmp"), -1);
}

TEST(Settings, FolderFromTheEnvironment) {
  setenv("PALINX_CONFIG_DIR", "/cfg/", 1);
  EXPECT_EQ(GetSettingsFolder(), "/cfg");
  EXPECT_EQ(GetSettingsFilePath("palinx.ini"), "/cfg/palinx.ini");
  // A relative folder is made full from the working folder as it is now: the desktop program
  // leaves that folder once it has started.
  setenv("PALINX_CONFIG_DIR", "rel/./cfg/", 1);
  EXPECT_EQ(GetSettingsFolder(), std::filesystem::current_path().string() + "/rel/cfg");
  setenv("PALINX_CONFIG_DIR", "", 1);
  setenv("XDG_CONFIG_HOME", "/home/u/.config", 1);
  EXPECT_EQ(GetSettingsFolder(), "/home/u/.config/Brackenwold/Palinor");
  unsetenv("XDG_CONFIG_HOME");
  const std::string home = GetEnv("HOME");
  unsetenv("HOME");
  try {
    GetSettingsFolder();
    ADD_FAILURE() << "no folder to be had";
  } catch (const EIOError& e) {
    EXPECT_STREQ(e.what(), "Cannot tell where this user's settings are kept; set PALINX_CONFIG_DIR to a folder");
  }
  setenv("HOME", home.c_str(), 1);
  unsetenv("PALINX_CONFIG_DIR");
}

// A relative folder keeps the meaning it had when first asked for: the desktop program reads its
// settings, then leaves the folder it was started in and writes them on closing.
TEST(Settings, RelativeFolderKeptAfterTheWorkingFolderChanges) {
  pnxtest::TTempDir started, elsewhere;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(started.Path());
  setenv("PALINX_CONFIG_DIR", "cfg", 1);
  const std::string full = started.Path() + "/cfg";
  EXPECT_EQ(FixSettingsFolder(), full);
  std::filesystem::current_path(elsewhere.Path());
  EXPECT_EQ(GetSettingsFolder(), full);
  EXPECT_EQ(GetSettingsFilePath("palinx.ini"), full + "/palinx.ini");
  // Another name is another folder, made full where the program now is.
  setenv("PALINX_CONFIG_DIR", "other", 1);
  EXPECT_EQ(GetSettingsFolder(), elsewhere.Path() + "/other");
  std::filesystem::current_path(before);
  unsetenv("PALINX_CONFIG_DIR");
}

}  // namespace

// Linux names are bytes: the report replaces what is not UTF-8 with U+FFFD, one for each maximal
// ill-formed piece, and keeps every well-formed sequence (the cases of the Unicode standard's
// table of U+FFFD substitution).
TEST_F(ReportTest, NamesThatAreNotUtf8BecomeValidText) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* Name;
    std::string In, Out;
  } cases[] = {
      {"plain", "disk.vhdx", "disk.vhdx"},
      {"well-formed", "d\xC3\xBC\xE2\x82\xAC\xF0\x9F\x92\xBE", "d\xC3\xBC\xE2\x82\xAC\xF0\x9F\x92\xBE"},
      {"Latin-1 byte", "d\xFCsk", "d" + r + "sk"},
      {"cut at the end", "ab\xE2\x82", "ab" + r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"lead then ASCII",
       "\xE2\x82"
       "A",
       r + "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.In), c.Out) << c.Name;

  TImageItem item(dir_ /
                      "b\xE4"
                      "d\xFF.vhdx",
                  cfAuto);
  item.AnalysisState = asDeclined;
  item.AnalysisReason = "x: no recognised container signature";
  item.AnalysisReasonKind = rkNotImage;
  const std::string text = FormatReport(BuildReport({&item}));
  const auto parsed = nlohmann::json::parse(text);  // throws on text that is not UTF-8
  EXPECT_EQ(parsed["images"][0]["file"], dir_ / ("b" + r + "d" + r + ".vhdx"));
}
