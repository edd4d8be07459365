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
};

const TTruncatedCase kTruncatedCases[] = {
    {"qcow2", "qcow2", "", ""},
    {"vdi", "vdi", "", ""},
    {"dynamic vhd", "vpc", "subformat=dynamic,force_size=on", ""},
    {"vhdx", "vhdx", "", ""},
    {"vmdk", "vmdk", "", ""},
    {"split vmdk", "vmdk", "subformat=twoGbMaxExtentSparse", "disk-s001.vmdk"},
};

const char* ExtensionOf(const char* format) { return std::string(format) == "vpc" ? "vhd" : format; }

class TruncatedImage : public TToolDiskSuite<TruncatedImage>, public ::testing::WithParamInterface<TTruncatedCase> {};

TEST_P(TruncatedImage, NamesTheFileAndSaysTruncated) {
  const TTruncatedCase& c = GetParam();
  const std::string image = dir_ / (std::string("disk.") + ExtensionOf(c.Format));
  const std::string options = *c.Options ? std::string(" -o ") + c.Options : std::string();
  RunOk("qemu-img convert -O " + std::string(c.Format) + options + " " + Sh(raw_) + " " + Sh(image));
  {
    auto whole = OpenImage(image, cfAuto);
    ExpectSameBytes(*whole, raw_);
  }
  const std::string cut = *c.Cut ? dir_ / c.Cut : image;
  // Half the file, in whole sectors: the end of the data and any footer are gone.
  RunOk("truncate -s $(( $(stat -c %s " + Sh(cut) + ") / 1024 * 512 )) " + Sh(cut));
  try {
    OpenImage(image, cfAuto);
    ADD_FAILURE() << "a truncated image opened";
  } catch (const EPnxError& e) {
    EXPECT_NE(e.Message().find(cut), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(" is truncated"), std::string::npos) << e.Message();
  }
}

INSTANTIATE_TEST_SUITE_P(TruncatedImages, TruncatedImage, ::testing::ValuesIn(kTruncatedCases), TCaseNamer());

}  // namespace
