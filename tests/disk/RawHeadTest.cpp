// Which raw files the folder finder takes for disks: the image layer's size and signature rules
// with the volume layer's head test (volume-manager labels and file-system probes).
#include <gtest/gtest.h>

#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/volume/Volume.Walk.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// Makes a file of zeros for each table row, writes the row's bytes at its offset if it has one,
// and compares the answer of IsRawDiskImage with the row's Disk flag. The volume layer enters
// through LooksLikeVolumeStart, passed as the head test, after both registration calls have run.
struct TRawCase {
  const char* Name;
  int64_t Size;
  int64_t PatchAt;  // -1: nothing written
  const char* Bytes;
  bool Disk;
};

class RawHead : public ::testing::TestWithParam<TRawCase> {};

TEST_P(RawHead, ListedOnlyWhenItLooksLikeADisk) {
  // Registration is repeated for each case, so that a case can run alone; both calls therefore
  // have to bear repetition within one process.
  RegisterContainerFormats();
  RegisterVolumeReaders();
  const TRawCase& c = GetParam();
  TTempDir dir;
  const std::string path = dir / "disk.img";
  RunOk("truncate -s " + std::to_string(c.Size) + " " + Quote(path));
  if (c.PatchAt >= 0) {
    // The string ends at the first zero byte of Bytes, so a patch cannot contain one.
    const std::string bytes = c.Bytes;
    PatchFile(path, c.PatchAt, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  EXPECT_EQ(IsRawDiskImage(path, LooksLikeVolumeStart), c.Disk);
}

constexpr int64_t kHeadMiB = 1048576;

// 1 MiB is accepted and 512 bytes less is not, while 1048676 bytes is no multiple of 512. The
// label counts in sector 1 but not in sector 4, and the ten bytes of the swap signature end
// exactly at byte 4096.
INSTANTIATE_TEST_SUITE_P(Cases, RawHead,
                         ::testing::Values(TRawCase{"Zeros", kHeadMiB, -1, "", false},
                                           TRawCase{"BootSignature", kHeadMiB, 510, "\x55\xAA", true},
                                           TRawCase{"BootSignatureButTooSmall", kHeadMiB - 512, 510, "\x55\xAA", false},
                                           TRawCase{"BootSignatureButNoWholeSectors", kHeadMiB + 100, 510, "\x55\xAA",
                                                    false},
                                           TRawCase{"LvmLabelInSector1", kHeadMiB, 512, "LABELONE", true},
                                           TRawCase{"LvmLabelTooLate", kHeadMiB, 4 * 512, "LABELONE", false},
                                           TRawCase{"SwapSignature", kHeadMiB, 4096 - 10, "SWAPSPACE2", true}),
                         [](const ::testing::TestParamInfo<TRawCase>& info) { return std::string(info.param.Name); });

}  // namespace
