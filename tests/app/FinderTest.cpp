/*
 * Checks how a folder becomes a list of disk images, and the name rules beneath that. The
 * fixture's tests make real files with shell commands in a temporary directory, run FindImages on
 * it and compare the complete list, so order and absent names count too. The plain tests pass
 * strings straight to the name helpers and touch no disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/app/App.Finder.h"
#include "engine/core/Core.Errors.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "tests/support/TestSupport.h"

namespace {

class FinderTest : public ::testing::Test {
 protected:
  // NaturalOrder and FileNames do not use this fixture, so their checks cannot count on these
  // registrations.
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  // A given command runs as it stands and name is then unused; without one, an empty file is made,
  // whose parent folder must already exist.
  void Touch(const std::string& name, const std::string& command = "") {
    pnxtest::RunOk(command.empty() ? "touch " + pnxtest::Quote(dir_ / name) : command);
  }
  pnxtest::TTempDir dir_;
};

TEST(NaturalOrder, DigitRunsByValueLettersWithoutCase) {
  std::vector<std::string> names = {"disk10.vhdx", "disk2.vhdx", "Disk1.vhdx", "a1.img", "a01.img"};
  SortFileNames(names);
  // 2 sorts before 10 by value; a01 and a1 tie on value, and the longer digit run goes first.
  EXPECT_EQ(names, (std::vector<std::string>{"a01.img", "a1.img", "Disk1.vhdx", "disk2.vhdx", "disk10.vhdx"}));
  EXPECT_EQ(BuildImageFileMask(), "*.vhdx;*.vhd;*.vdi;*.vmdk;*.qcow2;*.img;*.raw;*.dd;*.bin");
}

TEST(FileNames, ImageAndLeftoverNames) {
  std::string base;
  EXPECT_TRUE(IsLeftoverImageName("x.VHDX.PALINX-TMP", base));
  EXPECT_EQ(base, "x.VHDX");
  // The suffix alone is not enough: notes.txt is no image name, so base gets the whole name back.
  EXPECT_FALSE(IsLeftoverImageName("notes.txt.palinx-old", base));
  EXPECT_EQ(base, "notes.txt.palinx-old");
  EXPECT_TRUE(IsImageFileName("A.QCOW2"));
  EXPECT_FALSE(IsImageFileName("report.json"));
}

TEST_F(FinderTest, RawFilesAreListedOnlyWhenTheyLookLikeDisks) {
  Touch("small.img", "truncate -s 1000K " + (dir_ / "small.img"));
  Touch("zeros.bin", "truncate -s 1M " + (dir_ / "zeros.bin"));
  // Octal 125 252 is 0x55 0xAA, the boot signature in bytes 510 and 511; notrunc keeps the 1 MiB
  // size. Only this sets mbr.bin apart from zeros.bin.
  Touch("mbr.bin", "truncate -s 1M " + (dir_ / "mbr.bin") + " && printf '\\125\\252' | dd of=" + (dir_ / "mbr.bin") +
                       " bs=1 seek=510 conv=notrunc status=none");
  Touch("ext.raw", "truncate -s 2M " + (dir_ / "ext.raw") + " && mke2fs -q -F " + (dir_ / "ext.raw"));
  Touch("notes.txt");
  Touch("d.vmdk", "printf '# Disk DescriptorFile\\n' > " + (dir_ / "d.vmdk"));
  Touch("d-s001.vmdk");
  Touch("d-s002.vmdk");
  TStringList files;
  FindImages(dir_.Path(), true, files, nullptr);
  EXPECT_EQ(files, (TStringList{dir_ / "d.vmdk", dir_ / "ext.raw", dir_ / "mbr.bin"}));
}

TEST_F(FinderTest, AFlatDisksDataFileIsPartOfItsDescriptor) {
  // qemu-img writes a monolithicFlat disk as a descriptor and "flat-flat.vmdk" beside it; a data
  // file that no listed descriptor names stays an image of its own.
  Touch("flat.vmdk", "qemu-img create -q -f vmdk -o subformat=monolithicFlat " + (dir_ / "flat.vmdk") + " 1M");
  Touch("stray-flat.vmdk");
  TStringList files;
  FindImages(dir_.Path(), false, files, nullptr);
  EXPECT_EQ(files, (TStringList{dir_ / "flat.vmdk", dir_ / "stray-flat.vmdk"}));
}

TEST_F(FinderTest, LeftoversLinksAndSubfolders) {
  pnxtest::RunOk("mkdir -p " + (dir_ / "sub") + " " + (dir_ / "elsewhere"));
  // x was cut between the two renames of its swap; s.vhdx.palinx-old is a stray file.
  Touch("x.vhdx.palinx-old");
  Touch("x.vhdx.palinx-tmp");
  Touch("s.vhdx.palinx-old");
  Touch("y.vhdx");
  Touch("y.vhdx.palinx-old");
  Touch("sub/z.vhdx");
  Touch("elsewhere/w.vhdx");
  pnxtest::RunOk("ln -s " + (dir_ / "elsewhere") + " " + (dir_ / "link"));
  // A second name for y (a link beside it) lists it once, under its own name, whichever sorts
  // first.
  pnxtest::RunOk("ln -s y.vhdx " + (dir_ / "z-link.vhdx"));
  pnxtest::RunOk("ln -s y.vhdx " + (dir_ / "a-link.vhdx"));
  TStringList files;
  FindImages(dir_.Path() + "/", true, files, nullptr);
  // x.vhdx is listed although only its two leftovers exist. The folder's own files precede those
  // of subfolders, and w.vhdx appears once, not again through the linked folder.
  EXPECT_EQ(files, (TStringList{dir_ / "x.vhdx", dir_ / "y.vhdx", dir_ / "elsewhere/w.vhdx", dir_ / "sub/z.vhdx"}));
}

TEST_F(FinderTest, UnreadableFilesAndFoldersStayVisible) {
  if (geteuid() == 0) {
    // root reads everything; an unreadable file needs another way: a dangling link.
    pnxtest::RunOk("ln -s " + (dir_ / "gone.img") + " " + (dir_ / "dangling.img"));
    TStringList files;
    FindImages(dir_.Path(), true, files, nullptr);
    EXPECT_EQ(files, (TStringList{dir_ / "dangling.img"}));
    return;
  }
  pnxtest::RunOk("mkdir " + (dir_ / "locked") + " && chmod 000 " + (dir_ / "locked"));
  TStringList files;
  FindImages(dir_.Path(), true, files, nullptr);
  EXPECT_EQ(files, (TStringList{dir_ / "locked"}));
}

TEST_F(FinderTest, AStoppedSinkEndsTheSearch) {
  Touch("a.vhdx");
  TProgressSink sink;
  // Stopped before the search starts, so the result does not depend on timing.
  sink.Stop();
  TStringList files;
  EXPECT_THROW(FindImages(dir_.Path(), true, files, &sink), ECancelled);
  EXPECT_TRUE(files.empty());
}

}  // namespace
