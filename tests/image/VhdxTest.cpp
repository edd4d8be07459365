// VHDX reading and writing against qemu-img: its images must read back byte for byte, our copies
// must satisfy its checker, and damaged or unsupported images must be declined with their reason.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vhdx.h"
#include "tests/image/ContainerChecks.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxcheck;

namespace {

// Tail of the expected messages for a pending log, for damaged or disagreeing headers and for a
// region table with a bad checksum. Messages for faults in the metadata or the BAT do not carry
// it.
const std::string kVhdxHyperV = "; open and cleanly close the disk in Hyper-V first";

// A sparse raw disk with scattered random data, an explicitly written zero range and data in its
// last MiB, so that blocks of every size see data, zeros and holes.
void MakeRawDisk(const std::string& path, int64_t sizeMiB) {
  // truncate makes a file that is one large hole, so every range not written below stays a hole as
  // well as reading as zeros.
  RunOk("truncate -s " + std::to_string(sizeMiB) + "M " + Sh(path));
  auto put = [&](const std::string& src, int64_t offset, int64_t count, int64_t bs) {
    // Writes that do not fit are dropped, so small disks get fewer data areas. At 8 MiB only the
    // first MiB and the 8 KiB in the last MiB remain; at 40 MiB the 4 KiB past 33 MiB is written
    // too.
    if (offset + count > sizeMiB * MiB) return;
    // dd counts seek and count in units of bs, so offset and count must be multiples of it: 33 MiB
    // + 12288 with bs 4096 becomes seek=8451. Without conv=notrunc dd would cut the file off after
    // the written range.
    RunOk("dd if=" + src + " of=" + Sh(path) + " bs=" + std::to_string(bs) + " seek=" + std::to_string(offset / bs) +
          " count=" + std::to_string(count / bs) + " conv=notrunc status=none");
  };
  put("/dev/urandom", 0, MiB, MiB);
  put("/dev/urandom", 33 * MiB + 12288, 4096, 4096);
  put("/dev/zero", 100 * MiB, 2 * MiB, MiB);
  put("/dev/urandom", 150 * MiB, 3 * MiB, MiB);
  put("/dev/urandom", (sizeMiB - 1) * MiB + 512 * 1024, 8192, 4096);
}

// Builds the VHDX reader directly, without the format detection that OpenImage does, so errors
// that tests expect from here come from opening the file and parsing it as VHDX.
std::unique_ptr<TVhdxContainer> OpenVhdx(const std::string& path) {
  return std::make_unique<TVhdxContainer>(TImageFile::Open(path));
}

class VhdxTest : public ::testing::Test {
 protected:
  // Runs before each test. GTEST_SKIP returns from here and also keeps the test body from running,
  // so no test has to check for qemu-img itself.
  void SetUp() override {
    if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    RegisterContainerFormats();
  }
  TTempDir dir_;
};

// ---------------------------------------------------------------------------------------------

struct TVhdxQemuCase {
  const char* Name;
  const char* Options;
  // Must name the same size as block_size in Options, because the expected block count is worked
  // out from it.
  int64_t BlockSize;
};

TEST_F(VhdxTest, QemuImagesReadBackByteForByte) {
  const std::string raw = dir_ / "disk.raw";
  MakeRawDisk(raw, 272);  // not a multiple of 32 or 256 MiB: the last block is short
  const TVhdxQemuCase cases[] = {
      {"dynamic-1M", "block_size=1M", MiB},
      {"dynamic-32M", "block_size=32M", 32 * MiB},
      {"dynamic-256M", "block_size=256M", 256 * MiB},
      {"fixed-1M", "subformat=fixed,block_size=1M", MiB},
      {"fixed-32M", "subformat=fixed,block_size=32M", 32 * MiB},
      {"fixed-256M", "subformat=fixed,block_size=256M", 256 * MiB},
  };
  for (const TVhdxQemuCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // The .img name shows that the signature, not the extension, decides the format.
    const std::string image = dir_ / (std::string(k.Name) + ".img");
    RunOk(std::string("qemu-img convert -O vhdx -o ") + k.Options + " " + Sh(raw) + " " + Sh(image));
    const auto map = nlohmann::json::parse(RunOk("qemu-img map --output=json " + Sh(image)));
    auto c = OpenImage(image, cfAuto);
    ASSERT_EQ(c->Format(), cfVhdx);
    EXPECT_EQ(c->BlockSize(), k.BlockSize);
    EXPECT_EQ(c->SectorSize(), 512);
    // Rounds up to count the short last block: 272 MiB gives 272 blocks of 1 MiB, 9 of 32 MiB or 2
    // of 256 MiB.
    EXPECT_EQ(c->BlockCount(), (272 * MiB + k.BlockSize - 1) / k.BlockSize);
    ExpectSameBytes(*c, raw);
    ExpectStatesAgree(*c, raw, map);
    std::remove(image.c_str());
  }
}

TEST_F(VhdxTest, FreshDynamicDiskHasAbsentBlocks) {
  if (!HaveTool("qemu-io")) GTEST_SKIP() << "qemu-io is not installed";
  const std::string image = dir_ / "fresh.vhdx", raw = dir_ / "fresh.raw";
  // block_state_zero=off makes qemu leave unwritten blocks not present; its default marks them as
  // zero, and then block 4 below would not be absent.
  RunOk("qemu-img create -q -f vhdx -o block_size=1M,block_state_zero=off " + Sh(image) + " 20M");
  // With 1 MiB blocks, a write of 64 KiB at 5 MiB touches block 5 alone, which leaves 19 of the 20
  // blocks without data.
  RunOk("qemu-io -f vhdx -c 'write -P 0xab 5M 64k' " + Sh(image));
  RunOk("qemu-img convert -O raw " + Sh(image) + " " + Sh(raw));
  auto c = OpenVhdx(image);
  const TBlockCounts n = c->CountBlocks();
  EXPECT_EQ(n[bsPresent], 1);
  EXPECT_EQ(n[bsAbsent] + n[bsZero], 19);
  EXPECT_EQ(c->BlockState(5), bsPresent);
  EXPECT_EQ(c->BlockState(4), bsAbsent);
  // qemu leaves the unwritten rest of the block a hole: only the 64 KiB it wrote take room.
  EXPECT_EQ(c->PresentBytes(0, c->VirtualSize()), 65536);
  ExpectSameBytes(*c, raw);
  EXPECT_EQ(c->Description().rfind("VHDX disk id {", 0), 0u) << c->Description();

  // 16 blocks of 256 MiB fill exactly one chunk: no sector-bitmap entry follows it.
  const std::string exact = dir_ / "exact.vhdx";
  // A chunk covers 2^23 sectors, here 4 GiB of 512-byte sectors, which is 16 blocks of 256 MiB.
  // The BAT interleaves one bitmap entry after every 16 block entries, but needs none after the
  // last block.
  RunOk("qemu-img create -q -f vhdx -o block_size=256M " + Sh(exact) + " 4G");
  auto e = OpenVhdx(exact);
  EXPECT_EQ(e->ChunkRatio(), 16);
  EXPECT_EQ(e->BatEntries(), 16);
}

// ---------------------------------------------------------------------------------------------
// Mutated images

TBytes Guid(uint32_t first) {
  // The first four bytes are stored little-endian and the rest are 0x5A, so Guid(0x11111111)
  // prints as {11111111-5A5A-5A5A-5A5A-5A5A5A5A5A5A}, the form the expected messages use.
  TBytes g(16, 0x5A);
  PutU32LE(g, 0, first);
  return g;
}

// Edits a structure of the image in memory and stores its new checksum.
void Reseal(TBytes& f, int64_t offset, int64_t size) {
  // Headers and region tables both keep their checksum at byte 4, so one helper serves both. The
  // size must be that of the whole structure, 4096 for a header and 65536 for a region table,
  // since the checksum covers its unused space too.
  TBytes s(f.begin() + offset, f.begin() + offset + size);
  PutU32LE(f, offset + 4, VhdxChecksum(s, 4));
}

// The sequence number is at byte 8 of each header and the higher one is current; a tie goes to
// header 1. Mutations meant to be seen must go into the current header.
int64_t CurrentHeader(const TBytes& f) { return GetU64LE(f, 0x10008) >= GetU64LE(f, 0x20008) ? 0x10000 : 0x20000; }

struct TFacts {
  // Byte offsets from the start of the file. Block0 is -1 when block 0 is not stored.
  int64_t Metadata, Bat, Block0;
};

using TMutation = std::function<void(TBytes& f, const TFacts& at)>;

struct TVhdxDeclineCase {
  const char* What;
  bool Wide;  // the 17-block disk with 256 MiB blocks, whose BAT has a sector-bitmap entry
  // Receives a private copy of the image, which it may change or even shorten.
  TMutation Mutate;
  // Selects the exception type expected from opening, EDeclined for sDeclined and EParseError
  // otherwise; Kind is the reason it must carry.
  TSort Sort;
  TReasonKind Kind;
  std::string Message;
};

// Appends an entry to the metadata table. The offset counts from the start of the metadata region,
// not of the file, and the caller places the item's bytes there itself; offset 0 with length 0
// makes an empty item. Flag 1 is is-user, 2 is is-virtual-disk and 4 is is-required. The metadata
// table has no checksum, so no Reseal follows.
void AddMetadataEntry(TBytes& f, const TFacts& at, const TBytes& guid, uint32_t offset, uint32_t length,
                      uint32_t flags) {
  const uint16_t count = static_cast<uint16_t>(GetU16LE(f, at.Metadata + 10));
  // Both the table header and each entry take 32 bytes, so with qemu's five items the new entry
  // goes to byte 32 + 160 = 192 of the region.
  const int64_t e = at.Metadata + 32 + 32 * count;
  std::copy(guid.begin(), guid.end(), f.begin() + e);
  PutU32LE(f, e + 16, offset);
  PutU32LE(f, e + 20, length);
  PutU32LE(f, e + 24, flags);
  PutU16LE(f, at.Metadata + 10, static_cast<uint16_t>(count + 1));
}

// The names of the cases of VhdxDecline.DamagedAndUnsupportedImagesAreDeclined, in order.
const char* const kVhdxDeclines[] = {
    "log entries",
    "version 2",
    "header 1 checksum",
    "header 2 signature",
    "headers disagree",
    "region table 2 checksum",
    "region table 1 signature",
    "unknown required region",
    "has-parent flag",
    "parent locator",
    "unknown required item",
    "missing item",
    "sector bitmap entry",
    "partially present block",
    "reserved state",
    "block beyond the file",
    "two blocks in one place",
    "block over the header",
    "block over the BAT",
    "too short",
};

class VhdxDecline : public VhdxTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The two disks every case mutates a copy of.
  struct TDisks {
    TBytes Small, Wide;
    TFacts SmallAt, WideAt;
  };
  // Static, because each parameter gets its own fixture object and the qemu images should not be
  // rebuilt for each case.
  inline static std::unique_ptr<TDisks> disks_;
};

TEST_P(VhdxDecline, DamagedAndUnsupportedImagesAreDeclined) {
  // The lambda fills the shared disks. A failed ASSERT inside it leaves only the lambda, so the
  // test has to check the returned pointer before using the disks.
  const TDisks* disks = SharedByTheTable(disks_, [&](TDisks& d) {
    const std::string raw = dir_ / "small.raw";
    // At 8 MiB only blocks 0 and 7 hold data, so the cases below can rewrite the BAT entries of
    // blocks 1, 2, 3 and 5 without touching stored data.
    MakeRawDisk(raw, 8);
    const std::string small = dir_ / "small.vhdx", wide = dir_ / "wide.vhdx";
    RunOk("qemu-img convert -O vhdx -o block_size=1M " + Sh(raw) + " " + Sh(small));
    // 4352 MiB is 17 blocks of 256 MiB, one more than a chunk holds. That puts a sector-bitmap
    // entry at BAT index 16 and moves block 16 to index 17.
    RunOk("qemu-img create -q -f vhdx -o block_size=256M " + Sh(wide) + " 4352M");
    auto c = OpenVhdx(small);
    d.SmallAt = {c->MetadataOffset(), c->BatOffset(), c->BlockFileOffset(0)};
    auto w = OpenVhdx(wide);
    ASSERT_EQ(w->BlockCount(), 17);
    ASSERT_EQ(w->ChunkRatio(), 16);
    // The wide disk is created empty and has no stored block 0. Its cases must not use Block0.
    d.WideAt = {w->MetadataOffset(), w->BatOffset(), -1};
    // The file's first MiB is the header section, so a lower offset would mean block 0 was not
    // stored, and the cases that reuse its place would fail for another reason.
    ASSERT_GE(d.SmallAt.Block0, MiB);
    d.Small = ReadFileBytes(small);
    d.Wide = ReadFileBytes(wide);
  });
  if (!disks) return;
  const TFacts &smallAt = disks->SmallAt, &wideAt = disks->WideAt;
  const TBytes &smallBytes = disks->Small, &wideBytes = disks->Wide;
  const std::string b0 = Fmt("%x", smallAt.Block0);

  // Each case breaks one thing and keeps the rest valid, so that the reader gets as far as the
  // check under test. A BAT entry is 8 bytes, with the state in its low three bits and the file
  // offset in its upper bits: 6 | (16 * MiB) is a fully present block stored at 16 MiB.
  const std::vector<TVhdxDeclineCase> cases = {
      {"log entries", false,
       [](TBytes& f, const TFacts&) {
         const int64_t h = CurrentHeader(f);
         // The log GUID starts at byte 48 of the header, and a nonzero one means that the log may
         // hold entries to replay. Without the Reseal the checksum would fail first.
         f[h + 48] = 1;
         Reseal(f, h, 4096);
       },
       sDeclined, rkUnclean, "The log is not empty; the disk was not closed cleanly" + kVhdxHyperV},
      {"version 2", false,
       [](TBytes& f, const TFacts&) {
         const int64_t h = CurrentHeader(f);
         // The format version is the 16-bit field at byte 66, right after the log version at byte
         // 64.
         PutU16LE(f, h + 66, 2);
         Reseal(f, h, 4096);
       },
       sDeclined, rkUnsupported, "VHDX format version 2 is not supported"},
      {"header 1 checksum", false, [](TBytes& f, const TFacts&) { f[0x10000 + 1000] ^= 1; }, sDeclined, rkDamaged,
       "VHDX header 1 fails its checksum" + kVhdxHyperV},
      {"header 2 signature", false, [](TBytes& f, const TFacts&) { f[0x20000] = 'H'; }, sDeclined, rkDamaged,
       "VHDX header 2 has no signature" + kVhdxHyperV},
      {"headers disagree", false,
       [](TBytes& f, const TFacts&) {
         // Equal sequence numbers leave no way to tell which header is current, so the reader may
         // accept them only when the headers are identical. Both are resealed, so each is valid
         // taken alone.
         PutU64LE(f, 0x10008, 7);
         PutU64LE(f, 0x20008, 7);
         f[0x10000 + 2000] = 1;  // reserved space: only the bytes differ
         Reseal(f, 0x10000, 4096);
         Reseal(f, 0x20000, 4096);
       },
       sDeclined, rkDamaged, "Both headers carry sequence number 7 but differ" + kVhdxHyperV},
      {"region table 2 checksum", false, [](TBytes& f, const TFacts&) { f[0x40000 + 5000] ^= 1; }, sDeclined, rkDamaged,
       "VHDX region table 2 fails its checksum" + kVhdxHyperV},
      {"region table 1 signature", false, [](TBytes& f, const TFacts&) { f[0x30000] = 0; }, sParse, rkDamaged,
       "VHDX region table 1 has no signature"},
      {"unknown required region", false,
       [](TBytes& f, const TFacts& at) {
         // The region table has a 16-byte header and 32-byte entries. qemu's table uses two, for
         // the BAT and the metadata, so the third goes at index 2.
         const int64_t e = 0x30000 + 16 + 32 * 2;
         const TBytes g = Guid(0x11111111);
         std::copy(g.begin(), g.end(), f.begin() + e);
         // Borrows the place of block 0, an offset known to lie inside the file and past the
         // header section, so that the unknown id is what gets refused.
         PutU64LE(f, e + 16, static_cast<uint64_t>(at.Block0));
         PutU32LE(f, e + 24, MiB);
         PutU32LE(f, e + 28, 1);
         // The entry count is at byte 8 of the table; raising it to 3 makes the new entry visible.
         PutU32LE(f, 0x30008, 3);
         Reseal(f, 0x30000, 65536);
       },
       sDeclined, rkUnsupported, "Region {11111111-5A5A-5A5A-5A5A-5A5A5A5A5A5A} is required but unknown"},
      {"has-parent flag", false,
       [](TBytes& f, const TFacts& at) {
         // Entry 0 starts at byte 32 of the table and its item offset is 16 bytes further on; that
         // offset is relative to the metadata region.
         const int64_t item = at.Metadata + GetU32LE(f, at.Metadata + 32 + 16);  // file parameters come first
         // The file parameters hold the block size in their first four bytes and the flags in the
         // next four, where the value 2 means has-parent.
         PutU32LE(f, item + 4, 2);
       },
       sDeclined, rkSnapshot, "Differencing disk: merge it into its parent first"},
      {"parent locator", false,
       [](TBytes& f, const TFacts& at) {
         // The locator is added with no flags and no data: its presence alone must be enough to
         // decline the disk, even though it is not marked as required.
         TBytes g(16);
         PutGuid(g, 0, VhdxParentLocatorGuid);
         AddMetadataEntry(f, at, g, 0, 0, 0);
       },
       sDeclined, rkSnapshot, "Differencing disk: it has a parent locator; merge it into its parent first"},
      {"unknown required item", false,
       [](TBytes& f, const TFacts& at) { AddMetadataEntry(f, at, Guid(0x22222222), 0, 0, 4); }, sDeclined,
       rkUnsupported, "Metadata item {22222222-5A5A-5A5A-5A5A-5A5A5A5A5A5A} is required but unknown"},
      {"missing item", false, [](TBytes& f, const TFacts& at) { PutU16LE(f, at.Metadata + 10, 4); }, sParse, rkDamaged,
       "A required metadata item is missing"},
      {"sector bitmap entry", true, [](TBytes& f, const TFacts& at) { PutU64LE(f, at.Bat + 8 * 16, 6 | (16 * MiB)); },
       sDeclined, rkSnapshot, "BAT entry 16 holds a sector bitmap, which only a differencing disk has"},
      {"partially present block", false,
       [](TBytes& f, const TFacts& at) { PutU64LE(f, at.Bat + 8 * 2, 7 | (16 * MiB)); }, sDeclined, rkSnapshot,
       "Block 2 is partially present, which only a differencing disk has"},
      {"reserved state", false, [](TBytes& f, const TFacts& at) { PutU64LE(f, at.Bat + 8 * 1, 4); }, sParse, rkDamaged,
       "Block 1 has reserved state 4"},
      {"block beyond the file", false,
       [](TBytes& f, const TFacts& at) { PutU64LE(f, at.Bat, (uint64_t{1} << 40) | 6); }, sDeclined, rkIncomplete,
       Fmt("%%s is truncated: block 0 at 0x%x lies outside the %d-byte file", int64_t{1} << 40, smallBytes.size())},
      {"two blocks in one place", false,
       [](TBytes& f, const TFacts& at) { PutU64LE(f, at.Bat + 8 * 3, GetU64LE(f, at.Bat)); }, sParse, rkDamaged,
       "Block 3 at 0x" + b0 + " (1048576 bytes) overlaps another structure"},
      {"block over the header", false, [](TBytes& f, const TFacts& at) { PutU64LE(f, at.Bat + 8 * 5, 6); }, sParse,
       rkDamaged, "Block 5 at 0x0 overlaps the header section (the file's first 1 MiB)"},
      {"block over the BAT", false,
       [](TBytes& f, const TFacts& at) { PutU64LE(f, at.Bat, static_cast<uint64_t>(at.Bat) | 6); }, sParse, rkDamaged,
       Fmt("Block 0 at 0x%x (1048576 bytes) overlaps another structure", smallAt.Bat)},
      {"too short", false, [](TBytes& f, const TFacts&) { f.resize(512 * 1024); }, sDeclined, rkIncomplete,
       "%s is truncated: 524288 bytes is too short for a VHDX header section"},
  };
  // Test parameters are fixed when tests are registered, before any disk exists, while the cases
  // need offsets from the disks. So only the names are parameters, and this check keeps the two
  // lists in step.
  ExpectNamesMatch(cases, kVhdxDeclines);
  const TVhdxDeclineCase* found = FindCase(cases, GetParam());
  ASSERT_NE(found, nullptr);
  const TVhdxDeclineCase& k = *found;
  // Messages with a %s name the mutated file.
  const std::string path = dir_ / "mutated.vhdx";
  // A copy, because the disks are shared with the other cases.
  TBytes f = k.Wide ? wideBytes : smallBytes;
  k.Mutate(f, k.Wide ? wideAt : smallAt);
  WriteFileBytes(path, f);
  // This is the second formatting pass for messages already built with Fmt, which is why those
  // write %%s: the first pass turns it into %s and this one puts in the path.
  const std::string message = Fmt(k.Message, path);
  auto open = [&] { OpenVhdx(path); };
  // ExpectError takes the exception type as a template argument, so the table's run-time choice
  // needs a branch.
  if (k.Sort == sDeclined) {
    ExpectError<EDeclined>(open, message, k.Kind);
  } else {
    ExpectError<EParseError>(open, message, k.Kind);
  }
  // Whatever the verdict, detection still recognises the file and nothing stays open.
  auto file = TImageFile::Open(path);
  EXPECT_TRUE(VhdxContainerClass().Probe(*file));
}

INSTANTIATE_TEST_SUITE_P(VhdxTest, VhdxDecline, ::testing::ValuesIn(kVhdxDeclines), TWhatNamer());

// What a reader must not refuse: equal sequence numbers on identical headers (header 1 is used), a
// second region table that differs but is sound, and the payload states that read as zero.
TEST_F(VhdxTest, SoundVariantsOpen) {
  const std::string raw = dir_ / "small.raw", image = dir_ / "variants.vhdx";
  MakeRawDisk(raw, 8);
  RunOk("qemu-img convert -O vhdx -o block_size=1M " + Sh(raw) + " " + Sh(image));
  int64_t bat;
  {
    auto c = OpenVhdx(image);
    bat = c->BatOffset();
  }
  TBytes f = ReadFileBytes(image);
  // Copies all 4096 bytes of header 2 over header 1, sequence number and checksum included, so the
  // result is valid without a Reseal.
  std::copy(f.begin() + 0x20000, f.begin() + 0x21000, f.begin() + 0x10000);
  PutU32LE(f, 0x40000 + 16 + 32 * 5, 1);  // unused entry space of table 2
  // The checksum covers the full 64 KiB of the table, so a change in an unused entry still needs a
  // new one.
  Reseal(f, 0x40000, 65536);
  // Blocks 2, 3 and 4 are holes in this 8 MiB disk, so their states can change while the content
  // stays equal to the raw file. States 3 and 5 must be reported as zero blocks and state 1 as
  // absent.
  PutU64LE(f, bat + 8 * 2, 3);
  PutU64LE(f, bat + 8 * 3, 5);
  PutU64LE(f, bat + 8 * 4, 1);
  WriteFileBytes(image, f);
  auto c = OpenVhdx(image);
  EXPECT_EQ(c->BlockState(2), bsZero);
  EXPECT_EQ(c->BlockState(3), bsZero);
  EXPECT_EQ(c->BlockState(4), bsAbsent);
  EXPECT_EQ(c->BlockFileOffset(3), -1);
  ExpectSameBytes(*c, raw);
}

// An unknown item that is not required is kept with its bytes; a second with the same id and the
// same is-user bit is refused, one with the other bit is kept; a known id marked is-user is unknown.
TEST_F(VhdxTest, UnknownMetadataItemsAreKept) {
  const std::string raw = dir_ / "small.raw", image = dir_ / "items.vhdx";
  MakeRawDisk(raw, 8);
  RunOk("qemu-img convert -O vhdx -o block_size=1M " + Sh(raw) + " " + Sh(image));
  TFacts at;
  {
    auto c = OpenVhdx(image);
    at = {c->MetadataOffset(), c->BatOffset(), c->BlockFileOffset(0)};
  }
  TBytes f = ReadFileBytes(image);
  const uint32_t free = 0x20000;  // past qemu's packed items
  for (int i = 0; i < 12; ++i) f[at.Metadata + free + i] = static_cast<uint8_t>('a' + i);
  AddMetadataEntry(f, at, Guid(0x33333333), free, 12, 0);
  // Repeats the id above with the is-user bit set, which makes it a different item; its length of
  // 0 must come back as empty data.
  AddMetadataEntry(f, at, Guid(0x33333333), 0, 0, 1);
  TBytes known(16);
  PutGuid(known, 0, VhdxVirtualDiskSizeGuid);
  // The id of the virtual disk size, but marked is-user: it must be listed as unknown and must not
  // replace the real size item.
  AddMetadataEntry(f, at, known, free + 12, 8, 1);
  WriteFileBytes(image, f);
  auto c = OpenVhdx(image);
  // Only the three added items are listed; the ones the reader understands are not among them.
  ASSERT_EQ(c->MetadataItems().size(), 3u);
  EXPECT_EQ(c->MetadataItems()[0].Data, TBytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}));
  EXPECT_TRUE(c->MetadataItems()[1].Data.empty());
  EXPECT_EQ(c->MetadataItems()[1].Flags, 1u);
  EXPECT_EQ(c->MetadataItems()[2].Guid, VhdxVirtualDiskSizeGuid);
  c.reset();

  // f still holds the three entries added above. With qemu's five that makes eight, so this
  // duplicate lands at index 8, the number in the message.
  AddMetadataEntry(f, at, Guid(0x33333333), 0, 0, 0);
  WriteFileBytes(image, f);
  ExpectError<EParseError>([&] { OpenVhdx(image); },
                           "Metadata table entry 8 repeats item {33333333-5A5A-5A5A-5A5A-5A5A5A5A5A5A}", rkDamaged);
}

// ---------------------------------------------------------------------------------------------
// Writer

struct TWriteCase {
  const char* Name;
  int64_t BlockSize;
  // Works only with 1 MiB blocks, because the filter and the dd commands below both take 0 and 151
  // as MiB positions. Block 151 lies in the middle of the random data at 150 to 152 MiB, so its
  // neighbours must keep theirs.
  bool LeaveOut;  // hand only some blocks to the writer
};

TEST_F(VhdxTest, CopiesOfRawDisksPassQemuCheck) {
  const std::string raw = dir_ / "disk.raw";
  MakeRawDisk(raw, 272);
  const TWriteCase cases[] = {
      {"1M", MiB, false}, {"32M", 32 * MiB, false}, {"256M", 256 * MiB, false}, {"1M, blocks left out", MiB, true}};
  for (const TWriteCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string out = dir_ / "copy.vhdx";
    // Leaving out the first MiB and the one at 151 MiB must make them read as zeros.
    auto keep = [&](int64_t b) { return !(b == 0 || b == 151); };
    {
      auto source = OpenImage(raw, cfAuto);
      // An empty filter hands over every block of the source.
      CopyThrough(VhdxWriterClass(), *source, out, k.BlockSize,
                  k.LeaveOut ? std::function<bool(int64_t)>(keep) : nullptr);
    }
    const std::string expected = dir_ / "expected.raw";
    RunOk("cp --sparse=always " + Sh(raw) + " " + Sh(expected));
    if (k.LeaveOut) {
      RunOk("dd if=/dev/zero of=" + Sh(expected) + " bs=1M count=1 conv=notrunc status=none");
      RunOk("dd if=/dev/zero of=" + Sh(expected) + " bs=1M seek=151 count=1 conv=notrunc status=none");
    }
    RunOk("qemu-img check " + Sh(out));
    RunOk("qemu-img compare -q " + Sh(expected) + " " + Sh(out));
    auto copy = OpenVhdx(out);
    auto source = OpenImage(raw, cfAuto);
    EXPECT_EQ(copy->BlockSize(), k.BlockSize);
    EXPECT_EQ(copy->LogicalSectorSize(), 512);
    EXPECT_EQ(copy->PhysicalSectorSize(), 4096);
    EXPECT_FALSE(copy->DiskId().IsNull());
    ExpectSameBytes(*copy, expected);
    if (!k.LeaveOut) {
      // Blocks that hold data are stored, all-zero ones were skipped and are marked zero.
      for (int64_t b = 0; b < copy->BlockCount(); ++b) {
        // The expected state comes from the raw source, not from the copy. With 256 MiB blocks the
        // second range runs to 512 MiB, past the end of the 272 MiB disk.
        EXPECT_EQ(copy->BlockState(b), HasData(*source, b * copy->BlockSize(), copy->BlockSize()) ? bsPresent : bsZero)
            << "block " << b;
      }
    } else {
      // A block never handed to the writer ends up absent, while block 1, handed over but all
      // zeros, is marked zero. Both read as zeros, so only the state tells them apart.
      EXPECT_EQ(copy->BlockState(0), bsAbsent);
      EXPECT_EQ(copy->BlockState(1), bsZero);
      EXPECT_EQ(copy->BlockState(150), bsPresent);
      EXPECT_EQ(copy->BlockState(151), bsAbsent);
    }
    copy.reset();
    std::remove(out.c_str());
  }
}

// Blocks handed over out of order, on both sides of a sector bitmap's entry in the BAT (4096
// blocks of 1 MiB per chunk): each is found where it was stored, the skipped ones read as zero
// blocks, and qemu reads the disk the source is.
TEST_F(VhdxTest, BlocksInAnyOrderAcrossAChunkKeepTheirPlaces) {
  const std::string raw = dir_ / "disk.raw", out = dir_ / "copy.vhdx";
  // Blocks 0 to 4095 form the first chunk. The bitmap entry takes BAT index 4096, so blocks 4096
  // and 4099 have their entries at 4097 and 4100.
  MakeRawWithBlocks(raw, 4100, {3, 4095, 4096, 4099});
  {
    auto source = OpenImage(raw, cfAuto);
    // The first list is the order of writing, the second the blocks reported as skipped. Those in
    // neither list, such as 1, 4094 and 4098, must stay absent.
    CopyBlocksInOrder(VhdxWriterClass(), *source, out, {4099, 4096, 3, 4095}, {0, 4097});
  }
  RunOk("qemu-img check " + Sh(out));
  RunOk("qemu-img compare -q " + Sh(raw) + " " + Sh(out));
  auto copy = OpenVhdx(out);
  // Blocks are stored in the order they arrive: 4099 comes first, then 4096, 3 and 4095, each 1
  // MiB after the one before.
  const int64_t first = copy->BlockFileOffset(4099);
  EXPECT_EQ(copy->BlockFileOffset(4096), first + MiB);
  EXPECT_EQ(copy->BlockFileOffset(3), first + 2 * MiB);
  EXPECT_EQ(copy->BlockFileOffset(4095), first + 3 * MiB);
  for (int64_t b : {0, 4097}) EXPECT_EQ(copy->BlockState(b), bsZero) << b;
  for (int64_t b : {1, 4094, 4098}) EXPECT_EQ(copy->BlockState(b), bsAbsent) << b;
  EXPECT_EQ(copy->NextPresentBlock(4, copy->BlockCount()), 4095);
}

TEST_F(VhdxTest, CopiesOfVhdxKeepTheSourceIdentity) {
  const std::string raw = dir_ / "disk.raw", image = dir_ / "source.vhdx";
  MakeRawDisk(raw, 40);
  RunOk("qemu-img convert -O vhdx -o block_size=8M " + Sh(raw) + " " + Sh(image));
  TFacts at;
  {
    auto c = OpenVhdx(image);
    at = {c->MetadataOffset(), c->BatOffset(), c->BlockFileOffset(0)};
  }
  TBytes f = ReadFileBytes(image);
  // Puts five recognisable bytes at 0x20000 in the metadata region, the data of the first item
  // added below.
  for (int i = 0; i < 5; ++i) f[at.Metadata + 0x20000 + i] = static_cast<uint8_t>(0xC0 + i);
  AddMetadataEntry(f, at, Guid(0x44444444), 0x20000, 5, 1);
  // An empty item that is not is-user, so the copy has to keep the flags and the zero length as
  // well as the data.
  AddMetadataEntry(f, at, Guid(0x55555555), 0, 0, 2);
  WriteFileBytes(image, f);

  const std::string out = dir_ / "copy.vhdx";
  {
    auto source = OpenVhdx(image);
    // The copy uses 2 MiB blocks where the source has 8 MiB ones, so identity and metadata must
    // survive a changed block layout.
    CopyThrough(VhdxWriterClass(), *source, out, 2 * MiB);
  }
  RunOk("qemu-img check " + Sh(out));
  RunOk("qemu-img compare -q " + Sh(image) + " " + Sh(out));
  auto source = OpenVhdx(image);
  auto& src = *source;
  auto copy = OpenVhdx(out);
  EXPECT_EQ(copy->DiskId(), src.DiskId());
  EXPECT_EQ(copy->LogicalSectorSize(), src.LogicalSectorSize());
  EXPECT_EQ(copy->PhysicalSectorSize(), src.PhysicalSectorSize());
  EXPECT_EQ(copy->BlockSize(), 2 * MiB);
  ASSERT_EQ(copy->MetadataItems().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(copy->MetadataItems()[i].Guid, src.MetadataItems()[i].Guid);
    EXPECT_EQ(copy->MetadataItems()[i].Flags, src.MetadataItems()[i].Flags);
    EXPECT_EQ(copy->MetadataItems()[i].Data, src.MetadataItems()[i].Data);
  }
  ExpectSameBytes(*copy, raw);
}

TEST_F(VhdxTest, OnlyFinishMakesTheOutputAnImage) {
  const std::string raw = dir_ / "disk.raw", out = dir_ / "copy.vhdx";
  MakeRawDisk(raw, 8);
  auto source = OpenImage(raw, cfAuto);
  {
    auto w = VhdxWriterClass().Create(out, *source, MiB);
    TBytes buf(MiB);
    source->Read(0, buf.data(), MiB);
    w->WriteBlock(0, buf.data(), MiB);
    auto file = TImageFile::Open(out);
    EXPECT_FALSE(VhdxContainerClass().Probe(*file));
    // 0x50000 bytes reach from the file signature to the end of region table 2, which starts at
    // 0x40000 and is 64 KiB long. All of it must still be zero after a block has been written.
    TBytes head(0x50000);
    file->Read(0, head.data(), static_cast<int32_t>(head.size()));
    EXPECT_TRUE(IsAllZero(head.data(), static_cast<int64_t>(head.size()))) << "no header before Finish";
  }
  // The writer went out of scope without Finish, and its destruction must have removed the file.
  EXPECT_EQ(FileSizeOf(out), -1) << "an unfinished output must not survive its writer";
}

// A 512-byte-sector source that is not VHDX gets 512/4096, a 4096-byte one 4096/4096; what a
// VHDX cannot hold is refused before any file is made.
TEST_F(VhdxTest, WriterGeometryAndRefusals) {
  const std::string out = dir_ / "out.vhdx";
  {
    TMemContainer s512(40 * MiB, MiB, std::vector<TBlockState>(40, bsPresent), 512);
    CopyThrough(VhdxWriterClass(), s512, out, MiB);
    auto c = OpenVhdx(out);
    EXPECT_EQ(c->LogicalSectorSize(), 512);
    EXPECT_EQ(c->PhysicalSectorSize(), 4096);
    EXPECT_EQ(c->BlockFileOffset(0), 4 * MiB);
    ExpectSameBytes(*c, s512);
  }
  std::remove(out.c_str());
  {
    // The extra 4096 bytes make a 41st block that holds a single sector, which tests a short last
    // block with large sectors.
    TMemContainer s4k(40 * MiB + 4096, MiB, std::vector<TBlockState>(41, bsPresent), 4096);
    CopyThrough(VhdxWriterClass(), s4k, out, MiB);
    // qemu reads only 512-byte logical sectors, so our reader is the judge here.
    auto c = OpenVhdx(out);
    EXPECT_EQ(c->LogicalSectorSize(), 4096);
    EXPECT_EQ(c->PhysicalSectorSize(), 4096);
    // 2^23 sectors of 4096 bytes are 32 GiB, or 32768 blocks of 1 MiB, eight times the ratio for
    // 512-byte sectors.
    EXPECT_EQ(c->ChunkRatio(), 32768);
    ExpectSameBytes(*c, s4k);
  }
  std::remove(out.c_str());

  struct TRefusal {
    int64_t Size;
    int32_t Sector;
    int64_t BlockSize;
    // True where the disk itself does not fit the format, which raises EDeclined; false where the
    // requested block size is wrong, which raises EPnxError.
    bool Declined;
    std::string Message;
  };
  // 512 KiB is a power of two but too small, and 3 MiB is in range but no power of two. The
  // largest disk is 64 TiB, or 2^46 bytes, so one more sector is too much. 1049088 bytes are not a
  // whole number of 4096-byte sectors.
  const TRefusal refusals[] = {
      {MiB, 512, 512 * 1024, false, "VHDX block size 524288 is not a power of two from 1 MB to 256 MB"},
      {MiB, 512, 3 * MiB, false, "VHDX block size 3145728 is not a power of two from 1 MB to 256 MB"},
      {(int64_t{1} << 46) + 512, 512, MiB, true, "VHDX cannot hold a 70368744178176-byte disk"},
      {0, 512, MiB, true, "VHDX cannot hold a 0-byte disk"},
      {MiB + 512, 4096, MiB, true, "VHDX cannot hold a 1049088-byte disk"},
  };
  for (const TRefusal& r : refusals) {
    SCOPED_TRACE(r.Message);
    const int64_t bs = 256 * MiB;  // few blocks even for the largest disk
    // The source needs one state per block, rounded up: 262145 for the largest disk and none for
    // the empty one. Its own block size is separate from the one asked of the writer.
    TMemContainer s(r.Size, bs, std::vector<TBlockState>(static_cast<size_t>((r.Size + bs - 1) / bs), bsAbsent),
                    r.Sector);
    auto create = [&] { VhdxWriterClass().Create(out, s, r.BlockSize); };
    if (r.Declined) {
      ExpectError<EDeclined>(create, r.Message, rkCannotSave);
    } else {
      ExpectError<EPnxError>(create, r.Message, rkOther);
    }
    // A size of -1 means there is no file, so the refusal came before any output was left behind.
    EXPECT_EQ(FileSizeOf(out), -1);
  }
}

}  // namespace
