// Every output palinx accepts to write must open in another hypervisor's reader: over one small
// disk made by mke2fs, each format and layout is tried at every power-of-two block size the
// engine knows (512 bytes to 256 MiB). A size the writer refuses must be refused before anything
// is written; a size it accepts must give a file that `qemu-img info` reads as that format and
// that `qemu-img check` passes wherever qemu-img can check the format.
#include <gtest/gtest.h>

#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "tests/app/AppFakes.h"

using namespace pnxtest;

namespace {

struct TOutputKind {
  const char* Name;
  TContainerFormat Format;
  TOutputLayout Layout;
  const char* Extension;
  const char* QemuFormat;
};

const TOutputKind kKinds[] = {
    {"raw", cfRaw, olSingle, "img", "raw"},          {"VHDX", cfVhdx, olSingle, "vhdx", "vhdx"},
    {"VHD", cfVhd, olSingle, "vhd", "vpc"},          {"VDI", cfVdi, olSingle, "vdi", "vdi"},
    {"QCOW2", cfQcow2, olSingle, "qcow2", "qcow2"},  {"VMDK", cfVmdk, olSingle, "vmdk", "vmdk"},
    {"split VMDK", cfVmdk, olSplit, "vmdk", "vmdk"},
};

}  // namespace

TEST(QemuOpens, EveryOutputPalinxAcceptsToWrite) {
  PNX_REQUIRE_TOOL("qemu-img");
  PNX_REQUIRE_TOOL("mke2fs");
  RegisterContainerFormats();
  RegisterVolumeReaders();
  TTempDir dir;
  const std::string src = dir / "disk.img", files = dir / "files";
  RunOk("mkdir -p " + Quote(files) + " && head -c 1500000 /dev/urandom > " + Quote(files + "/a") +
        " && head -c 20000 /dev/urandom > " + Quote(files + "/b"));
  RunOk("truncate -s 8M " + Quote(src) + " && mke2fs -q -F -t ext4 -b 1024 -d " + Quote(files) + " " + Quote(src));
  for (const TOutputKind& k : kKinds) {
    int accepted = 0;
    for (int64_t size = 512; size <= 268435456; size *= 2) {
      SCOPED_TRACE(std::string(k.Name) + " at " + std::to_string(size) + "-byte blocks");
      const std::string folder = dir / ("out-" + std::to_string(size));
      RunOk("mkdir " + Quote(folder));
      const std::string out = folder + "/disk." + k.Extension;
      TTrimOptions options = DefaultTrimOptions();
      options.Format = k.Format;
      options.Layout = k.Layout;
      options.BlockSize = size;
      options.Verify = false;  // what matters here is what the writer wrote; qemu-img reads it back
      try {
        TrimToFile(src, out, options, "", nullptr);
      } catch (const EPnxError& e) {
        EXPECT_EQ(e.Kind(), rkOther) << e.what();  // a block size the format cannot take
        EXPECT_EQ(RunOk("ls -A " + Quote(folder)), "") << "a refused size left files behind";
        RunOk("rm -rf " + Quote(folder));
        continue;
      }
      ++accepted;
      const TCommandResult info = pnxtest::Run("qemu-img info --output=json " + Quote(out));
      EXPECT_EQ(info.ExitCode, 0) << info.Output;
      EXPECT_NE(info.Output.find("\"format\": \"" + std::string(k.QemuFormat) + "\""), std::string::npos)
          << info.Output;
      const TCommandResult check =
          pnxtest::Run("qemu-img check -q -f " + std::string(k.QemuFormat) + " " + Quote(out) + " 2>&1");
      if (check.Output.find("does not support checks") == std::string::npos) {
        EXPECT_EQ(check.ExitCode, 0) << check.Output;
      }
      RunOk("rm -rf " + Quote(folder));
    }
    EXPECT_GT(accepted, 0) << k.Name;
  }
}
