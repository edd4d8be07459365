// The trim of a VMDK disk kept in pieces, end to end: an ext4 disk with deleted files, cut into
// three sparse extent pieces, is trimmed to a new split disk and then in place. Both results keep
// the source's piece boundaries, read back in qemu and keep every live file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/app/App.Replace.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.VmdkSplit.h"
#include "tests/image/VmdkFixtures.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

const std::vector<int64_t> kPieces = {40960, 40960, 49152};  // 20, 20 and 24 MiB

class VmdkSplitTrim : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"qemu-img", "mke2fs", "debugfs", "e2fsck"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    RegisterContainerFormats();
    RegisterVolumeReaders();
    const std::string raw = dir_ / "disk.raw", files = dir_ / "files";
    // Stale random bytes everywhere the file system never wrote.
    RunOk("head -c 64M /dev/urandom > " + Quote(raw));
    RunOk("mkdir -p " + Quote(files) + " && head -c 3000000 /dev/urandom > " + Quote(files + "/live1") +
          " && head -c 9000000 /dev/urandom > " + Quote(files + "/dead") + " && head -c 700000 /dev/urandom > " +
          Quote(files + "/live2"));
    RunOk("mke2fs -q -F -t ext4 -b 4096 -d " + Quote(files) + " " + Quote(raw));
    RunOk("debugfs -w -R 'rm /dead' " + Quote(raw));
    for (const char* f : {"live1", "live2"}) hashes_.push_back(RunOk("sha256sum < " + Quote(files + "/" + f)));
    RunOk("mkdir " + Quote(dir_ / "vm"));
    disk_ = dir_ / "vm/disk.vmdk";
    pnxcheck::MakeSplitVmdk(raw, disk_, kPieces);
  }

  // The disk reads back in qemu with a clean file system and every live file as it was.
  void ExpectSound(const std::string& vmdk) {
    RunOk("qemu-img check -q -f vmdk " + Quote(vmdk));
    const std::string raw = dir_ / "check.raw";
    RunOk("rm -f " + Quote(raw) + " && qemu-img convert -O raw " + Quote(vmdk) + " " + Quote(raw));
    EXPECT_EQ(pnxtest::Run("e2fsck -fn " + Quote(raw)).ExitCode, 0);
    int i = 0;
    for (const char* f : {"/live1", "/live2"}) {
      EXPECT_EQ(RunOk("debugfs -R 'cat " + std::string(f) + "' " + Quote(raw) + " 2>/dev/null | sha256sum"),
                hashes_[static_cast<size_t>(i++)])
          << f;
    }
  }

  void ExpectPieces(const std::string& vmdk) {
    auto c = OpenImage(vmdk, cfAuto);
    auto& split = dynamic_cast<TVmdkSplitContainer&>(*c);
    ASSERT_EQ(split.PieceCount(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(split.Piece(i).VirtualSize(), kPieces[static_cast<size_t>(i)] * 512);
  }

  TTempDir dir_;
  std::string disk_;
  std::vector<std::string> hashes_;
};

TEST_F(VmdkSplitTrim, ToANewSplitDiskAndInPlace) {
  const int64_t before = std::filesystem::file_size(dir_ / "vm/disk-s001.vmdk") +
                         std::filesystem::file_size(dir_ / "vm/disk-s002.vmdk") +
                         std::filesystem::file_size(dir_ / "vm/disk-s003.vmdk");

  const std::string out = dir_ / "vm/trimmed.vmdk";
  auto copy = TrimToFile(disk_, out, DefaultTrimOptions(), "", nullptr);
  ASSERT_TRUE(copy->Verified);
  EXPECT_EQ(copy->OutputFormat, cfVmdk);
  EXPECT_EQ(copy->OutputLayout, clSplit);
  // The deleted file's 9 MB of stale data are gone.
  EXPECT_GE(copy->SavedBytes(), 8 * 1048576);
  for (const char* name : {"trimmed.vmdk", "trimmed-s001.vmdk", "trimmed-s002.vmdk", "trimmed-s003.vmdk"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_ / ("vm/" + std::string(name)))) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(out + ".palinx-tmp"));
  ExpectPieces(out);
  ExpectSound(out);

  auto inPlace = TrimInPlace(disk_, DefaultTrimOptions(), nullptr);
  ASSERT_TRUE(inPlace->Verified);
  EXPECT_TRUE(inPlace->InPlace);
  EXPECT_GE(inPlace->SavedBytes(), 8 * 1048576);
  for (const char* left : {"disk.vmdk.palinx-tmp", "disk.vmdk.palinx-old"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / ("vm/" + std::string(left)))) << left;
  }
  const int64_t after = std::filesystem::file_size(dir_ / "vm/disk-s001.vmdk") +
                        std::filesystem::file_size(dir_ / "vm/disk-s002.vmdk") +
                        std::filesystem::file_size(dir_ / "vm/disk-s003.vmdk");
  EXPECT_LT(after, before);
  ExpectPieces(disk_);
  ExpectSound(disk_);
}

}  // namespace
