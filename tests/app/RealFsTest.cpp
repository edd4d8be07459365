// The trim on images that real tools made: an ext4 disk with live and deleted files, and an NTFS
// one. The analysis must agree with the tools, the copy must pass their checks, every live file
// must read back with the same SHA-256, and verification must name a flipped byte exactly.
#include <gtest/gtest.h>

#include <iostream>
#include <regex>

#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "tests/app/AppFakes.h"

using namespace apptest;
using namespace pnxtest;

namespace {

int64_t Field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + ":\\s+([0-9]+)"))) {
    ADD_FAILURE() << name << " missing in:\n" << text;
    return -1;
  }
  return std::stoll(m[1]);
}

std::string Sha(const std::string& command) { return RunOk(command + " | sha256sum"); }

void FlipByte(const std::string& path, int64_t offset) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  PatchFile(path, offset, {static_cast<uint8_t>(bytes.at(static_cast<size_t>(offset)) ^ 0x40)});
}

class TRealFs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  // Every block the file system never used holds stale random bytes, as on a disk in service.
  void RandomImage(const std::string& path, int megabytes) {
    RunOk("head -c " + std::to_string(megabytes) + "M /dev/urandom > " + Quote(path));
  }
  TTempDir dir_;
};

}  // namespace

TEST_F(TRealFs, Ext4WithDeletedFiles) {
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("debugfs");
  PNX_REQUIRE_TOOL("e2fsck");
  const std::string src = dir_ / "disk.img", out = dir_ / "trimmed.img", files = dir_ / "files";
  RunOk("mkdir -p " + files + "/sub && head -c 3000000 /dev/urandom > " + files + "/live1 && head -c 5000 /dev/urandom > " +
        files + "/sub/live2 && head -c 9000000 /dev/urandom > " + files + "/dead1 && head -c 2500000 /dev/urandom > " + files +
        "/dead2 && head -c 700000 /dev/urandom > " + files + "/live3");
  RandomImage(src, 64);
  RunOk("mke2fs -q -F -t ext4 -b 4096 -d " + files + " " + src);
  RunOk("debugfs -w -R 'rm /dead1' " + src + " && debugfs -w -R 'rm /dead2' " + src);

  auto analysis = AnalyseFile(src, cfAuto);
  ASSERT_EQ(analysis->Volumes().size(), 1u);
  const TVolumeReport& v = analysis->Volumes()[0];
  ASSERT_EQ(v.FsKind, fkExt4) << v.Reason;
  const std::string super = RunOk("dumpe2fs -h " + src + " 2>/dev/null");
  const int64_t blockSize = Field(super, "Block size");
  EXPECT_EQ(v.TotalBytes, Field(super, "Block count") * blockSize);
  EXPECT_EQ(v.FreeBytes, Field(super, "Free blocks") * blockSize);
  // The deleted files' 11.5 MB are stale and free: at least 10 whole MiB blocks go.
  EXPECT_GE(analysis->ReclaimableAtBlockSize(), 10 * 1048576);

  auto report = TrimToFile(src, out, DefaultTrimOptions(), "", nullptr);
  ASSERT_TRUE(report->Verified);
  EXPECT_GE(report->SavedBytes(), report->Analysis->ReclaimableAtBlockSize());
  EXPECT_EQ(pnxtest::Run("e2fsck -fn " + out).ExitCode, 0) << RunOk("e2fsck -fn " + out + " || true");
  for (const char* f : {"/live1", "/sub/live2", "/live3"}) {
    const std::string original = Sha("cat " + files + f);
    EXPECT_EQ(Sha("debugfs -R 'cat " + std::string(f) + "' " + src + " 2>/dev/null"), original) << f;
    EXPECT_EQ(Sha("debugfs -R 'cat " + std::string(f) + "' " + out + " 2>/dev/null"), original) << f;
  }

  // A flipped byte in a live file of the copy is found, at its exact place.
  const int64_t block = std::stoll(RunOk("debugfs -R 'bmap /live1 100' " + src + " 2>/dev/null"));
  const int64_t offset = block * blockSize + 321;
  FlipByte(out, offset);
  auto source = OpenImage(src, cfAuto);
  TVolumeMapArray maps;
  BuildAnalysis(*source, maps);
  TTrimPlan plan(*source, maps, TDiscardChoice{}, report->BlockSize);
  ExpectError<EVerifyFailed>(
      [&] { VerifyOutput(*source, maps, plan, TRebuildResult{}, out, cfRaw, TDiscardChoice{}, false, nullptr); },
      "Output differs at virtual offset " + std::to_string(offset), rkVerifyFailed);
  // With the checksums the rebuild took, the flipped byte is found the same way.
  ExpectError<EVerifyFailed>(
      [&] { VerifyOutput(*source, maps, plan, report->Rebuild, out, cfRaw, TDiscardChoice{}, false, nullptr); },
      "Output differs at virtual offset " + std::to_string(offset), rkVerifyFailed);
}

TEST_F(TRealFs, NtfsWithFiles) {
  PNX_REQUIRE_TOOL("mkntfs");
  PNX_REQUIRE_TOOL("ntfscp");
  PNX_REQUIRE_TOOL("ntfscat");
  const std::string src = dir_ / "disk.img", out = dir_ / "trimmed.img";
  RandomImage(src, 48);
  RunOk("mkntfs -F -Q -q " + src);
  RunOk("head -c 2500000 /dev/urandom > " + dir_ / "live1 && head -c 3000 /dev/urandom > " + dir_ / "live2" +
        " && head -c 6000000 /dev/urandom > " + dir_ / "dead");
  RunOk("ntfscp -f " + src + " " + dir_ / "live1" + " live1 && ntfscp -f " + src + " " + dir_ / "live2" + " live2 && ntfscp -f " +
        src + " " + dir_ / "dead" + " dead");
  // Deleting needs the ntfs-3g FUSE mount; without it the file stays live.
  const std::string mnt = dir_ / "mnt";
  bool deleted = false;
  if (HaveTool("ntfs-3g") && pnxtest::Run("mkdir -p " + mnt + " && timeout 20 ntfs-3g " + src + " " + mnt).ExitCode == 0) {
    deleted = pnxtest::Run("rm " + mnt + "/dead").ExitCode == 0;
    RunOk("umount " + mnt + " && for i in $(seq 100); do pgrep -f 'ntfs-[3]g " + src + "' >/dev/null || break; sleep 0.1; done");
  }

  auto report = TrimToFile(src, out, DefaultTrimOptions(), "", nullptr);
  ASSERT_EQ(report->Analysis->Volumes().size(), 1u);
  const TVolumeReport& v = report->Analysis->Volumes()[0];
  ASSERT_EQ(v.FsKind, fkNtfs) << v.Reason;
  // ntfsinfo counts the free clusters of the volume bitmap the same way.
  const std::string info = RunOk("ntfsinfo -m " + src + " 2>/dev/null");
  const int64_t clusterSize = Field(info, "Cluster Size");
  EXPECT_EQ(v.ClusterSize, static_cast<uint32_t>(clusterSize));
  EXPECT_EQ(v.FreeBytes, Field(info, "Free Clusters") * clusterSize);
  ASSERT_TRUE(report->Verified);
  // What mkntfs reserves (MFT, log) stays; the deleted file's 6 MB of stale data go.
  EXPECT_GE(report->SavedBytes(), (deleted ? 36 : 30) * 1048576);
  if (!deleted) std::cout << "[ note ] ntfs-3g could not mount the image: no deleted file in this run\n";
  for (const char* f : {"live1", "live2"}) {
    const std::string original = Sha("cat " + dir_ / f);
    EXPECT_EQ(Sha("ntfscat " + out + " " + f), original) << f;
  }
  if (HaveTool("ntfsfix")) EXPECT_EQ(pnxtest::Run("ntfsfix -n " + out).ExitCode, 0) << RunOk("ntfsfix -n " + out + " || true");
}
