// What keeps other programs from writing a trim's source unseen on Windows: the trim opens the
// image sharing no writing, so a program that has it open with write access refuses the trim up
// front, and a program's open for writing fails for as long as the trim runs. The image is a VHDX
// that the Linux tools made (tests/windows/lease-wine.sh names it in PNX_LEASE_IMAGE): its ext4
// volume holds a live file and the blocks of a deleted one, which the trim leaves out.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrimEnd.h"

namespace {

using pnxtest::TrimImage;
using pnxtest::TTrimEnd;

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// An open of the file for writing that lets every other program read, write and delete it.
HANDLE OpenForWriting(const std::string& path) {
  return CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
}

class WindowsLease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  void SetUp() override {
    const char* fixture = std::getenv("PNX_LEASE_IMAGE");
    if (fixture == nullptr || *fixture == 0) GTEST_SKIP() << "no image: run through tests/windows/lease-wine.sh";
    fixture_ = fixture;
    fixtureBytes_ = pnxtest::ReadFileBytes(fixture_);
    ASSERT_FALSE(fixtureBytes_.empty()) << "cannot read " << fixture_;
  }
  // A fresh image in the test's folder, and no copy of it.
  void FreshImage() {
    std::filesystem::remove(Copy());
    pnxtest::WriteFileBytes(Image(), fixtureBytes_);
  }
  std::string Image() const { return dir_ / "disk.vhdx"; }
  std::string Copy() const { return dir_ / "copy.vhdx"; }
  void ExpectNothingBeside() const {
    EXPECT_FALSE(PathExists(Copy()));
    EXPECT_FALSE(PathExists(Copy() + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(Image() + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(Image() + ".palinx-old"));
  }

  pnxtest::TTempDir dir_;
  std::string fixture_;
  std::vector<uint8_t> fixtureBytes_;
};

// Another program has the image open with write access (sharing everything): both forms of the
// trim are refused as in use before the copy begins, the image as it was; once that program closes
// it, the same trims go through.
TEST_F(WindowsLease, AHandleWithWriteAccessRefusesTheTrimUpFront) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "copy");
    FreshImage();
    const HANDLE writer = OpenForWriting(Image());
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    TProgressSink sink;
    int writing = 0;
    sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) { writing += phase == ppWriting ? 1 : 0; };
    const TTrimEnd end = TrimImage(Image(), Copy(), replace, &sink);
    CloseHandle(writer);
    EXPECT_FALSE(end.Done) << "trimmed while another program had the image open for writing";
    EXPECT_EQ(end.Kind, rkInUse) << end.Message;
    // The copy's first open of the image is refused by the system; the replace's probe first.
    EXPECT_EQ(end.Message, replace ? Image() + " is in use by another program; the image was left as it is"
                                   : "Cannot open " + Image() + ": " + OsErrorText(OsLockConflict()));
    EXPECT_EQ(writing, 0) << "the copy was begun";
    EXPECT_TRUE(pnxtest::ReadFileBytes(Image()) == fixtureBytes_) << "the image changed";
    ExpectNothingBeside();
    const TTrimEnd after = TrimImage(Image(), Copy(), replace, nullptr);
    EXPECT_TRUE(after.Done) << after.Message;
    EXPECT_LT(pnxtest::FileSizeOf(replace ? Image() : Copy()), static_cast<int64_t>(fixtureBytes_.size()));
  }
}

enum TMoment { mCopying, mVerifying };

// A program opens the image for writing while the trim copies it, and once more after the
// verification parsed it again: each open fails with a sharing violation and the trim succeeds,
// its source as it was (a copy) or the image smaller (in place). After the trim the open succeeds.
TEST_F(WindowsLease, AnOpenForWritingFailsWhileTheTrimHoldsTheImage) {
  for (const bool replace : {false, true}) {
    for (const TMoment when : {mCopying, mVerifying}) {
      SCOPED_TRACE(std::string(replace ? "replace" : "copy") +
                   (when == mCopying ? ", during the copy" : ", verifying"));
      FreshImage();
      TProgressSink sink;
      int verifying = 0;
      bool tried = false;
      DWORD refusal = ERROR_SUCCESS;
      sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
        if (tried) return;
        // The verification reports 0 before it parses the source again and once more after.
        if ((when == mCopying && phase == ppWriting) ||
            (when == mVerifying && phase == ppVerifying && ++verifying == 2)) {
          tried = true;
          const HANDLE h = OpenForWriting(Image());
          if (h == INVALID_HANDLE_VALUE) {
            refusal = GetLastError();
            return;
          }
          // Had it opened, its write would be in the image, which must be as it was.
          const char word[] = "WRITTEN!";
          DWORD n = 0;
          WriteFile(h, word, sizeof word, &n, nullptr);
          CloseHandle(h);
        }
      };
      const TTrimEnd end = TrimImage(Image(), Copy(), replace, &sink);
      EXPECT_TRUE(tried) << "the moment never came";
      EXPECT_EQ(refusal, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "the open for writing was let in";
      ASSERT_TRUE(end.Done) << end.Message;
      if (replace) {
        EXPECT_LT(pnxtest::FileSizeOf(Image()), static_cast<int64_t>(fixtureBytes_.size()));
      } else {
        EXPECT_TRUE(pnxtest::ReadFileBytes(Image()) == fixtureBytes_) << "the source of the copy changed";
        EXPECT_LT(pnxtest::FileSizeOf(Copy()), static_cast<int64_t>(fixtureBytes_.size()));
      }
      EXPECT_FALSE(PathExists(Image() + ".palinx-tmp"));
      EXPECT_FALSE(PathExists(Image() + ".palinx-old"));
      const HANDLE h = OpenForWriting(Image());
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the image is still held after the trim: " << GetLastError();
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
}

}  // namespace
