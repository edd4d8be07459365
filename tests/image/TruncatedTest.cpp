// Images made by qemu-img and then cut short, as an interrupted copy leaves them: every format
// refuses to open them with a message that names the file that was cut and says "truncated".
#include <gtest/gtest.h>

#include <string>

#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "tests/image/ContainerChecks.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxcheck;

namespace {

struct TTruncatedCase {
  const char* What;
  const char* Format;   // qemu-img's name
  const char* Options;  // -o options, or ""
  const char* Cut;      // the file cut: the image itself when empty, else a piece beside it
  int64_t CutTo;        // bytes left; -1: half the file, in whole sectors (the end and any footer go)
};

// The places copies are cut at: inside the first header, within the first 4 KiB, at the 1 MiB
// boundaries where VHDX puts its regions, and half way.
const TTruncatedCase kTruncatedCases[] = {
    {"qcow2", "qcow2", "", "", -1},
    {"qcow2 inside its header", "qcow2", "", "", 100},
    {"qcow2 inside its first 4 KiB", "qcow2", "", "", 512},
    {"empty qcow2", "qcow2", "", "", 0},
    {"vdi", "vdi", "", "", -1},
    {"vdi at 512 bytes", "vdi", "", "", 512},
    {"dynamic vhd", "vpc", "subformat=dynamic,force_size=on", "", -1},
    {"fixed vhd", "vpc", "subformat=fixed,force_size=on", "", -1},
    {"vhdx", "vhdx", "", "", -1},
    {"vhdx at 1 MiB", "vhdx", "", "", 1048576},
    {"vhdx at 2 MiB", "vhdx", "", "", 2097152},
    {"vmdk", "vmdk", "", "", -1},
    {"vmdk inside its metadata", "vmdk", "", "", 4096},
    {"split vmdk", "vmdk", "subformat=twoGbMaxExtentSparse", "disk-s001.vmdk", -1},
    {"split vmdk piece at 512 bytes", "vmdk", "subformat=twoGbMaxExtentSparse", "disk-s001.vmdk", 512},
    {"empty split vmdk piece", "vmdk", "subformat=twoGbMaxExtentSparse", "disk-s001.vmdk", 0},
};

const char* ExtensionOf(const char* format) { return std::string(format) == "vpc" ? "vhd" : format; }

class TruncatedImage : public TToolDiskSuite<TruncatedImage>, public ::testing::WithParamInterface<TTruncatedCase> {};

// Declined (the exit code of a refusal, not of a failure), naming the file that was cut and
// calling it truncated.
TEST_P(TruncatedImage, IsDeclinedNamingTheFileAndSayingTruncated) {
  const TTruncatedCase& c = GetParam();
  const std::string image = dir_ / (std::string("disk.") + ExtensionOf(c.Format));
  const std::string options = *c.Options ? std::string(" -o ") + c.Options : std::string();
  RunOk("qemu-img convert -O " + std::string(c.Format) + options + " " + Sh(raw_) + " " + Sh(image));
  {
    auto whole = OpenImage(image, cfAuto);
    ExpectSameBytes(*whole, raw_);
  }
  const std::string cut = *c.Cut ? dir_ / c.Cut : image;
  const std::string size = c.CutTo >= 0 ? std::to_string(c.CutTo) : "$(( $(stat -c %s " + Sh(cut) + ") / 1024 * 512 ))";
  RunOk("truncate -s " + size + " " + Sh(cut));
  try {
    OpenImage(image, cfAuto);
    ADD_FAILURE() << "a truncated image opened";
  } catch (const EDeclined& e) {
    EXPECT_NE(e.Message().find(cut), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(" truncated"), std::string::npos) << e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not declined: " << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(TruncatedImages, TruncatedImage, ::testing::ValuesIn(kTruncatedCases), TCaseNamer());

}  // namespace
