// What an image promises to free is what its trim frees: the figure is taken at the block size
// the trim writes, 64 KB clusters for QCOW2 and VMDK rather than 1 MB blocks. The disks hold
// stale data in many small holes, which 1 MB blocks never free and 64 KB clusters do.
#include <gtest/gtest.h>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "tests/app/AppFakes.h"

using namespace pnxtest;

namespace {

class TrimBlockSavings : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  // 48 MiB of random bytes under ext4 whose files, 192 KiB each, are deleted every other one.
  std::string HoledExt4() {
    const std::string raw = dir_ / "holed.raw", files = dir_ / "files";
    RunOk("mkdir -p " + files + " && for i in $(seq 100 199); do head -c 196608 /dev/urandom > " + files +
          "/f$i; done && head -c 48M /dev/urandom > " + raw + " && mke2fs -q -F -t ext4 -b 4096 -d " + files + " " +
          raw);
    RunOk("for i in $(seq 100 2 198); do echo \"rm /f$i\"; done > " + dir_ / "rm.txt" + " && debugfs -w -f " +
          dir_ / "rm.txt" + " " + raw + " >/dev/null 2>&1");
    return raw;
  }
  // The guest bytes an image stores, as qemu-img maps them: what a trim can leave out is data,
  // while the files' sizes on disk also follow each writer's tables and sparse runs.
  static int64_t StoredData(const std::string& path) {
    return std::stoll(RunOk("qemu-img map --output=json " + Quote(path) +
                            " | python3 -c 'import json,sys; print(sum(e[\"length\"] for e in json.load(sys.stdin) "
                            "if e[\"data\"]))'"));
  }
  TTempDir dir_;
};

}  // namespace

TEST_F(TrimBlockSavings, ThePromiseIsWhatTheTrimFreesFormatByFormat) {
  PNX_REQUIRE_TOOL("qemu-img");
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("debugfs");
  PNX_REQUIRE_TOOL("python3");
  const std::string raw = HoledExt4();
  const struct {
    const char* Format;
    const char* Extension;
    int64_t BlockSize;
  } cases[] = {{"qcow2", "qcow2", 65536},
               {"vmdk", "vmdk", 65536},
               {"vpc", "vhd", 2097152},
               {"vdi", "vdi", 1048576},
               {"vhdx", "vhdx", 1048576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    const std::string src = dir_ / (std::string("disk.") + c.Extension);
    const std::string out = dir_ / (std::string("out.") + c.Extension);
    RunOk("qemu-img convert -f raw -O " + std::string(c.Format) + " " + raw + " " + src);
    TJobRunner runner;
    TImageItem* item = runner.AddImage(src, cfAuto);
    item->SetAnalysis(AnalyseFile(src, cfAuto));
    item->AnalysisState = asReady;
    const TAnalysis& a = *item->Analysis;
    EXPECT_EQ(a.TrimBlockSize(), c.BlockSize);
    const int64_t promised = item->Savings(kDiscardNone);
    EXPECT_EQ(promised, a.ReclaimableAtTrimBlocks(kDiscardNone));
    if (c.BlockSize < 1048576) {
      // The holes are smaller than 1 MB: the old figure missed most of what the trim frees.
      EXPECT_GT(promised, a.ReclaimableAt1Mb(kDiscardNone) + 2 * 1048576);
    }
    auto report = TrimToFile(src, out, DefaultTrimOptions(), "", nullptr);
    ASSERT_TRUE(report->Verified);
    EXPECT_EQ(report->BlockSize, c.BlockSize);
    // One volume: what the trim left out is the promise, within one block.
    const int64_t freed = StoredData(src) - StoredData(out);
    EXPECT_NEAR(static_cast<double>(freed), static_cast<double>(promised), static_cast<double>(c.BlockSize))
        << "promised " << promised << ", freed " << freed;
    RunOk("rm -f " + out);
  }
}
