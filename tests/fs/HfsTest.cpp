// HFS+ and HFSX volumes built in memory (no tool here makes one): the used map against the blocks
// the builder allocated, the sleep image and swap files of /private/var/vm, journals, and every
// decline and refusal from a mutated volume; classic HFS from hformat is refused by name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/fs/Fs.Hfs.h"
#include "engine/fs/Fs.Readers.h"
#include "tests/fs/HfsBuilder.h"
#include "tests/support/CaseTables.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// Ends the messages of the declines. In the refusal table a message carries this advice exactly
// where Declined is true; refusals with Declined false go without it.
const std::string kFsck = "; run fsck_hfs on the volume in the guest and unmount it cleanly";

// Assembles the high byte first, so the bytes 0x48 0x2B give 0x482B.
uint16_t GetU16BE(const TBytes& b, int64_t at) {
  return static_cast<uint16_t>((b.at(static_cast<size_t>(at)) << 8) | b.at(static_cast<size_t>(at + 1)));
}

// What one read came to: after a success Map is set and the other fields keep their defaults;
// after a caught error Map stays null and Message and Kind hold the reader's reason. Declined
// tells an EDeclined from an EParseError.
struct THfsOutcome {
  std::unique_ptr<TVolumeMap> Map;
  std::string Message;
  TReasonKind Kind = rkOther;
  bool Declined = false;
};

// Calls the HFS reader directly, so its exceptions can be told apart here; other exception types
// pass through to the test. A negative length stands for the whole disk, a smaller one gives a
// partition that ends before the disk does. The disk is a local and is gone on return, so what a
// test then asks of Map must not need it.
THfsOutcome ReadHfs(TBytes image, int64_t length = -1) {
  TMemoryDisk disk(std::move(image));
  THfsOutcome o;
  try {
    o.Map = HfsReaderClass.Read(disk, 0, length < 0 ? disk.VirtualSize() : length);
  } catch (const EDeclined& e) {
    o.Message = e.Message();
    o.Kind = e.Kind();
    o.Declined = true;
  } catch (const EParseError& e) {
    o.Message = e.Message();
    o.Kind = e.Kind();
  }
  return o;
}

// A sleep image header whose u32 at 88 is sig (little-endian).
TBytes SleepHead(uint32_t sig) {
  // 92 bytes is the smallest head that holds the four bytes at 88..91. The filler is nonzero, so
  // bytes around the signature cannot pass for an empty header.
  TBytes h(92, 0x11);
  PutU32LE(h, 88, sig);
  return h;
}

// The ids of the files that can show up among the discardables. The other files PopulateHfs adds
// get no field, because the tests expect none of them to be reported.
struct TVmFiles {
  uint32_t Sleep, Swap0, Swap1, Swap2;
};

// A volume with a plain file, and in /private/var/vm: a sleep image, swap files (one in three
// pieces, one whose name starts with a capital), an empty swap file and a swap "file" that is
// a directory by its mode.
TVmFiles PopulateHfs(THfsBuilder& b, uint32_t sleepSignature, int sleepPieces = 2) {
  // Sizes follow the block size, so the same set of files takes a like number of blocks at 512 and
  // at 4096 bytes per block.
  const int64_t bs = b.Options().BlockSize;
  b.File(2, u"notes.txt", 5000);
  const uint32_t vm = b.VmFolder();
  TVmFiles f{};
  // The odd 100 bytes make the size differ from the allocated space: with 4096-byte blocks it is
  // 12388 bytes in at least four blocks, so a reader reporting whole blocks would fail the size
  // check. More than four pieces make the file take more blocks than its size needs, as every
  // piece has at least one.
  f.Sleep = b.File(vm, u"sleepimage", 3 * bs + 100, sleepPieces, SleepHead(sleepSignature));
  f.Swap0 = b.File(vm, u"swapfile0", 4 * bs);
  f.Swap1 = b.File(vm, u"swapfile1", 2 * bs, 3);
  f.Swap2 = b.File(vm, u"Swapfile2", bs);
  // These last three must be left out of the discardables, each for another reason: no content, a
  // directory mode, and a name that is no swap file's.
  b.File(vm, u"swapfile", 0);
  b.File(vm, u"swapfile9", bs, 1, {}, 040755);
  b.File(vm, u"other", bs);
  return f;
}

// Puts the builder's extents into the reader's type. Their order is kept, since the arrays are
// compared element by element.
TExtentArray ExtentsOf(const THfsBuilder& b, uint32_t id) {
  TExtentArray out;
  for (const THfsExtent& e : b.Extents(id)) out.push_back({e.First, e.Count});
  return out;
}

// Checks the map block by block and stops at the first difference. The count is asserted before
// the loop, so GetBit is not asked for a block beyond the map. A failed ASSERT here leaves this
// helper but not the calling test, which goes on with its own checks.
void ExpectUsedAsBuilt(const THfsBuilder& b, const TVolumeMap& map) {
  const std::vector<bool> used = b.Used();
  ASSERT_EQ(map.ClusterCount(), static_cast<int64_t>(used.size()));
  for (size_t i = 0; i < used.size(); ++i) {
    ASSERT_EQ(map.Allocation()->GetBit(static_cast<int64_t>(i)), used[i]) << "block " << i;
  }
}

}  // namespace

// Goes through MapVolume instead of ReadHfs, so it also checks that an HFS volume is recognised
// among the registered readers, and that the whole result fits what the builder laid down.
TEST(HfsVolume, MapsTheAllocationFileAndTheVmFiles) {
  struct TVariant {
    const char* Name;
    THfsOptions Options;
    uint32_t SleepSignature;
    // Whether the sleep image is expected to be reported as active, which depends on
    // SleepSignature.
    bool Active;
    const char* FsVersion;
    // Whether Swapfile2 counts as a swap file; false just for the volume that compares names
    // case-sensitively.
    bool CapitalMatches;
  };
  // Starts from the default options and lets a variant change the few fields it is about.
  const auto opts = [](std::function<void(THfsOptions&)> f) {
    THfsOptions o;
    f(o);
    return o;
  };
  // The four signatures expected to be active are two values in both byte orders: 0x73696D65
  // reversed is 0x656D6973, and 0xF1E0BE9D reversed is 0x9DBEE0F1. The variants with 0x12345678
  // and 0 show that other values leave the sleep image inactive.
  const TVariant variants[] = {
      {"HFS+", {}, 0x73696D65, true, "", true},
      {"HFSX case-sensitive", opts([](THfsOptions& o) { o.Hfsx = true, o.CompareType = 0xBC; }), 0xF1E0BE9D, true,
       "HFSX case-sensitive", false},
      {"HFSX case-folding, little-endian journal", opts([](THfsOptions& o) { o.Hfsx = true, o.Journal = true; }),
       0x656D6973, true, "HFSX case-insensitive, journaled", true},
      {"512-byte blocks, big-endian journal, 8 KiB catalog nodes", opts([](THfsOptions& o) {
         // 16384 blocks of 512 bytes make an 8 MiB volume whose bitmap needs 2048 bytes, four
         // blocks, where the default 512 blocks need just 64 bytes of one block.
         o.BlockSize = 512, o.TotalBlocks = 16384, o.Journal = true, o.JournalBigEndian = true;
         o.CatalogNodeSize = 8192;
       }),
       0x12345678, false, "journaled", true},
      {"partition larger than the volume, files in the extents overflow tree",
       opts([](THfsOptions& o) { o.Slack = 1048576, o.CatalogPieces = 20, o.ExtentsNodeSize = 512; }), 0, false, "",
       true},
      {"32 KiB catalog nodes", opts([](THfsOptions& o) { o.CatalogNodeSize = 32768; }), 0x9DBEE0F1, true, "", true},
  };
  // MapVolume depends on this registration; ReadHfs does without it because it names the reader
  // class itself.
  RegisterVolumeReaders();
  for (const TVariant& v : variants) {
    SCOPED_TRACE(v.Name);
    THfsBuilder b(v.Options);
    // A catalog record has room for eight extents, so a sleep image in 11 pieces puts its last
    // three into the extents overflow tree, next to those of the 20-piece catalog file.
    const TVmFiles f = PopulateHfs(b, v.SleepSignature, v.Options.CatalogPieces > 1 ? 11 : 2);
    TMemoryDisk disk(b.Build());
    auto map = MapVolume(disk, 0, disk.VirtualSize());
    // MapVolume reports a refusal through Reason and does not throw, so an empty Reason is the
    // sign of success, and the later checks mean little without it.
    ASSERT_EQ(map->Reason(), "");
    EXPECT_EQ(map->Kind(), fkHfs);
    EXPECT_EQ(map->Start(), 0);
    // The length is the partition's, not the volume's: with a Slack of 1048576 it is 3145728 bytes
    // although the 512 blocks cover 2097152.
    EXPECT_EQ(map->Length(), disk.VirtualSize());
    EXPECT_EQ(map->ClusterSize(), static_cast<int32_t>(v.Options.BlockSize));
    ExpectUsedAsBuilt(b, *map);
    EXPECT_EQ(map->Label(), "Palinor");
    EXPECT_EQ(map->FsVersion(), v.FsVersion);
    EXPECT_EQ(map->Note(), "");

    const int64_t bs = v.Options.BlockSize;
    // Compared by index below, so the order matters as well as the content. Swap files are
    // expected inactive whatever the sleep image's signature.
    std::vector<TDiscardable> expected = {
        {dkHibernation, "sleepimage", 3 * bs + 100, ExtentsOf(b, f.Sleep), v.Active},
        {dkPageFile, "swapfile0", 4 * bs, ExtentsOf(b, f.Swap0), false},
        {dkPageFile, "swapfile1", 2 * bs, ExtentsOf(b, f.Swap1), false},
    };
    // With case folding this name sorts after swapfile1, hence its place at the end. The expected
    // name keeps the capital: folding affects the match, not what is reported.
    if (v.CapitalMatches) expected.push_back({dkPageFile, "Swapfile2", bs, ExtentsOf(b, f.Swap2), false});
    const TDiscardableArray& got = map->Discardables();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(expected[i].Name);
      EXPECT_EQ(got[i].Kind, expected[i].Kind);
      EXPECT_EQ(got[i].Name, expected[i].Name);
      EXPECT_EQ(got[i].Size, expected[i].Size);
      EXPECT_EQ(got[i].Extents, expected[i].Extents);
      EXPECT_EQ(got[i].Active, expected[i].Active);
    }
  }
}

TEST(HfsVolume, OnlyTheFirst4096RecordsOfTheVmFolderAreExamined) {
  // The folder names start with "a" and sort before "swapfile". With 4095 of them the swap file is
  // the 4096th child and is found; with 4096 it is the 4097th and is missed.
  for (const int others : {4095, 4096}) {
    SCOPED_TRACE(others);
    THfsOptions o;
    o.TotalBlocks = 8192;
    THfsBuilder b(o);
    const uint32_t vm = b.VmFolder();
    for (int i = 0; i < others; ++i) {
      char name[16];
      // Zero padding keeps the names in numeric order and exactly six characters long, which the
      // conversion to a 16-bit string on the next line relies on.
      snprintf(name, sizeof name, "a%05d", i);
      b.Folder(vm, std::u16string(name, name + 6));
    }
    b.File(vm, u"swapfile", 4096);
    const THfsOutcome out = ReadHfs(b.Build());
    ASSERT_NE(out.Map, nullptr) << out.Message;
    EXPECT_EQ(out.Map->Discardables().size(), others < 4096 ? 1u : 0u);  // the 4096th record is the last seen
  }
}

namespace {

// Image offset of the volume header; the patches below give their field offsets relative to it.
constexpr int64_t kVh = 1024;
// Size of a volume built with the default options, 2097152 bytes. The alternate header lies 1024
// bytes before the end, so the patches that use kSize hold for default block size and count and no
// Slack.
constexpr int64_t kSize = 512 * 4096;
using THfsPatch = std::function<void(TBytes&, const THfsBuilder&)>;

// One case: the change to make, and the exact message, kind and exception type it must lead to.
// Journal picks the volume to change. Patch also receives that volume's builder, because the
// places of the journal structures are known to it alone.
struct THfsRefusal {
  const char* What;
  bool Journal;
  THfsPatch Patch;
  std::string Message;
  TReasonKind Kind;
  bool Declined;
};

// The declines and refusals of the reader, each a change to the built volume refImage (or to its
// journaled twin): its figures go into the messages.
std::vector<THfsRefusal> HfsRefusals(const TBytes& refImage) {
  // These small factories return patches that run long after the factory call has ended, so they
  // capture their arguments by value.
  const auto header32 = [](int64_t at, uint32_t v) {
    return [=](TBytes& img, const THfsBuilder&) { PutU32BE(img, kVh + at, v); };
  };
  const auto header16 = [](int64_t at, uint32_t v) {
    return [=](TBytes& img, const THfsBuilder&) { PutU16BE(img, kVh + at, static_cast<uint16_t>(v)); };
  };
  // Patches the journal info block, which is big-endian even where the journal itself is not. A
  // width of 4 writes 32 bits, other widths 64.
  const auto info = [](int64_t at, uint64_t v, int width) {
    return [=](TBytes& img, const THfsBuilder& b) {
      width == 4 ? PutU32BE(img, b.JournalInfoAt() + at, static_cast<uint32_t>(v))
                 : PutU64BE(img, b.JournalInfoAt() + at, v);
    };
  };
  // Sealing after the change lets a case reach the check it is aimed at; without it the stale
  // checksum would be a second fault. The checksum case flips a bit directly and leaves the seal
  // alone for that reason.
  const auto journal = [](int64_t at, uint64_t v, int width) {  // a little-endian header, resealed
    return [=](TBytes& img, const THfsBuilder& b) {
      width == 4 ? PutU32LE(img, b.JournalAt() + at, static_cast<uint32_t>(v)) : PutU64LE(img, b.JournalAt() + at, v);
      THfsBuilder::SealJournal(img, b.JournalAt(), false);
    };
  };
  // Replaces the first extent of the catalog file's fork, which starts 272 bytes into the volume
  // header. Within a fork the size is at 0, the block total at 12 and the extents from 16 on, each
  // a first block and a count.
  const auto catalogExtent = [](uint32_t first, uint32_t count) {
    return [=](TBytes& img, const THfsBuilder&) {
      PutU32BE(img, kVh + 272 + 16, first);
      PutU32BE(img, kVh + 272 + 20, count);
    };
  };
  // Read from the built image so that the expected messages follow the builder's layout. The
  // figures belong to the volume without a journal, so a journaled case must not use them.
  const std::string freeBlocks = std::to_string(GetU32BE(refImage, kVh + 48));
  const std::string freePlusOne = std::to_string(GetU32BE(refImage, kVh + 48) + 1);
  const std::string catalogBlocks = std::to_string(GetU32BE(refImage, kVh + 272 + 12));
  const std::string catalogPlusOne = std::to_string(GetU32BE(refImage, kVh + 272 + 12) + 1);
  return {
      {"not unmounted cleanly", false, header32(4, 0), "HFS+ volume was not unmounted cleanly" + kFsck, rkUnclean,
       true},
      {"inconsistent 0x800", false, header32(4, 0x900), "HFS+ volume is flagged inconsistent" + kFsck, rkUnclean, true},
      {"inconsistent 0x4000", false, header32(4, 0x4100), "HFS+ volume is flagged inconsistent" + kFsck, rkUnclean,
       true},
      {"HFS wrapper", false,
       [](TBytes& img, const THfsBuilder&) {
         // A wrapper takes two marks: the classic HFS signature at the start of the header and an
         // embedded HFS+ signature at 124.
         PutU16BE(img, kVh, 0x4244);
         PutU16BE(img, kVh + 124, 0x482B);
       },
       "HFS+ volume inside an HFS wrapper is not supported", rkUnsupported, false},
      {"unknown signature", false, header16(0, 0x1234), "HFS+ volume header signature 0x1234 is unknown", rkUnsupported,
       false},
      {"HFS+ of version 5", false, header16(2, 5), "HFS+ volume format version 5 is not supported", rkUnsupported,
       false},
      {"block size 1000", false, header32(40, 1000), "HFS+ allocation block size 1000 is invalid", rkDamaged, false},
      {"more blocks than the partition", false, header32(44, 513),
       "HFS+ 513 blocks of 4096 bytes do not fit the 2097152-byte partition", rkDamaged, false},
      {"more free blocks than blocks", false, header32(48, 513), "HFS+ header counts 513 free blocks of 512", rkDamaged,
       false},
      {"alternate header missing", false, [](TBytes& img, const THfsBuilder&) { PutU16BE(img, kSize - 1024, 0); },
       "HFS+ alternate volume header is missing", rkDamaged, false},
      {"alternate header of another size", false,
       [](TBytes& img, const THfsBuilder&) { PutU32BE(img, kSize - 1024 + 44, 511); },
       "HFS+ alternate volume header disagrees with the volume header on the geometry", rkDamaged, false},
      {"free count differs from the allocation file", false,
       [](TBytes& img, const THfsBuilder&) { PutU32BE(img, kVh + 48, GetU32BE(img, kVh + 48) + 1); },
       "HFS+ header counts " + freePlusOne + " free blocks, the allocation file " + freeBlocks + kFsck, rkDamaged,
       true},
      {"allocation file too short", false, [](TBytes& img, const THfsBuilder&) { PutU64BE(img, kVh + 112, 10); },
       "HFS+ allocation file of 10 bytes cannot map 512 blocks", rkDamaged, false},
      {"catalog of more blocks than the volume", false, header32(272 + 12, 5000),
       "HFS+ catalog file of 5000 blocks exceeds the volume", rkDamaged, false},
      {"catalog size beyond its blocks", false,
       [](TBytes& img, const THfsBuilder&) { PutU64BE(img, kVh + 272, 1u << 30); },
       "HFS+ catalog file of 1073741824 bytes exceeds its " + catalogBlocks + " blocks", rkDamaged, false},
      {"catalog size out of range", false,
       [](TBytes& img, const THfsBuilder&) { PutU64BE(img, kVh + 272, uint64_t{1} << 63); },
       "HFS+ catalog file: value at 0 is out of range", rkDamaged, false},
      {"catalog extent outside the volume", false,
       [](TBytes& img, const THfsBuilder&) { PutU32BE(img, kVh + 272 + 16, 511); },
       "HFS+ catalog file extent 511+" + catalogBlocks + " lies outside the volume", rkDamaged, false},
      {"catalog extents short of its blocks", false,
       [](TBytes& img, const THfsBuilder&) { PutU32BE(img, kVh + 272 + 12, GetU32BE(img, kVh + 272 + 12) + 1); },
       "HFS+ catalog file extents cover " + catalogBlocks + " of its " + catalogPlusOne + " blocks", rkDamaged, false},
      {"catalog over the allocation file", false, catalogExtent(1, 1),
       "HFS+ catalog file at 0x1000 (4096 bytes) overlaps another structure", rkDamaged, false},
      {"extents file of more than eight extents", false,
       [](TBytes& img, const THfsBuilder&) {
         // The size and the block total both say nine blocks, so they agree with each other, while
         // the eight extents below cover one block apiece. The ninth block would need an overflow
         // record, and the extents overflow file cannot describe its own extents.
         PutU64BE(img, kVh + 192, 9 * 4096);
         PutU32BE(img, kVh + 192 + 12, 9);
         // First blocks 400, 402, up to 414: inside the 512-block volume and with gaps between
         // them, so the extents are valid one by one and the total alone is wrong.
         for (int i = 0; i < 8; ++i) {
           PutU32BE(img, kVh + 192 + 16 + 8 * i, 400 + 2 * i);
           PutU32BE(img, kVh + 192 + 20 + 8 * i, 1);
         }
       },
       "HFS+ extents overflow file has more than eight extents", rkDamaged, false},
      // Journals.
      {"journal info block outside", true, header32(12, 512), "HFS+ journal info block 512 lies outside the volume",
       rkDamaged, false},
      {"journal on another device", true, info(0, 3, 4), "HFS+ journal on another device is not supported",
       rkUnsupported, false},
      {"journal not in the file system", true, info(0, 0, 4), "HFS+ journal on another device is not supported",
       rkUnsupported, false},
      {"journal size out of range", true, info(44, uint64_t{1} << 63, 8),
       "HFS+ journal info block: value at 44 is out of range", rkDamaged, false},
      {"journal outside", true, info(36, kSize - 4096, 8), "HFS+ journal at 2093056+65536 lies outside the volume",
       rkDamaged, false},
      {"journal magic", true, journal(0, 0x12345678, 4), "HFS+ journal header magic is missing" + kFsck, rkDamaged,
       true},
      {"journal endian marker", true, journal(4, 0x78563412, 4), "HFS+ journal header endian marker is wrong" + kFsck,
       rkDamaged, true},
      {"journal checksum", true,
       [](TBytes& img, const THfsBuilder& b) { img[static_cast<size_t>(b.JournalAt() + 33)] ^= 1; },
       "HFS+ journal header fails its checksum" + kFsck, rkDamaged, true},
      {"journal size differs", true, info(44, 61440, 8), "HFS+ journal header says 65536 bytes, the info block 61440",
       rkDamaged, false},
      {"journal start 0", true, journal(8, 0, 8), "HFS+ journal header is malformed" + kFsck, rkDamaged, true},
      {"journal end past its size", true, journal(16, 65537, 8), "HFS+ journal header is malformed" + kFsck, rkDamaged,
       true},
      {"journal transactions", true, journal(16, 4096, 8),
       "HFS+ journal holds transactions that were not replayed" + kFsck, rkUnclean, true},
  };
}

// The names of the cases of HfsRefusals, in order.
const char* const kHfsRefusals[] = {
    "not unmounted cleanly",
    "inconsistent 0x800",
    "inconsistent 0x4000",
    "HFS wrapper",
    "unknown signature",
    "HFS+ of version 5",
    "block size 1000",
    "more blocks than the partition",
    "more free blocks than blocks",
    "alternate header missing",
    "alternate header of another size",
    "free count differs from the allocation file",
    "allocation file too short",
    "catalog of more blocks than the volume",
    "catalog size beyond its blocks",
    "catalog size out of range",
    "catalog extent outside the volume",
    "catalog extents short of its blocks",
    "catalog over the allocation file",
    "extents file of more than eight extents",
    "journal info block outside",
    "journal on another device",
    "journal not in the file system",
    "journal size out of range",
    "journal outside",
    "journal magic",
    "journal endian marker",
    "journal checksum",
    "journal size differs",
    "journal start 0",
    "journal end past its size",
    "journal transactions",
};

// The two volumes every case starts from, built once, and the table built from them.
class HfsRefusal : public ::testing::TestWithParam<const char*> {
 protected:
  // gtest runs this for the plain suite HfsRefusal and again for the instantiated
  // HfsVolume/HfsRefusal, so it assigns every member afresh and adds to none.
  static void SetUpTestSuite() {
    ref_ = std::make_unique<THfsBuilder>();
    PopulateHfs(*ref_, 0);
    refImage_ = ref_->Build();
    THfsOptions journaledOptions;
    // The journal keeps its default little-endian form, which the journal patches of the table
    // write.
    journaledOptions.Journal = true;
    journaled_ = std::make_unique<THfsBuilder>(journaledOptions);
    PopulateHfs(*journaled_, 0);
    journaledImage_ = journaled_->Build();
    // Has to follow the build of refImage_, since the table reads its figures from there.
    table_ = HfsRefusals(refImage_);
  }
  static void TearDownTestSuite() {
    table_.clear();
    ref_.reset();
    journaled_.reset();
  }

  // The builders live as long as the images because the patches ask them for offsets at the time a
  // case runs.
  inline static std::unique_ptr<THfsBuilder> ref_, journaled_;
  inline static TBytes refImage_, journaledImage_;
  inline static std::vector<THfsRefusal> table_;
};

}  // namespace

// The parameter names are needed when gtest registers the tests, before SetUpTestSuite has built
// the table, so they are kept in a separate array. This test fails when the two drift apart; a
// case added to one must be added to the other at the same position.
TEST_F(HfsRefusal, EveryCaseIsNamed) { ExpectNamesMatch(table_, kHfsRefusals); }

TEST_P(HfsRefusal, UncleanDamagedOrUnsupportedVolumesAreDeclinedWithTheirReason) {
  const THfsRefusal* c = FindCase(table_, GetParam());
  ASSERT_NE(c, nullptr);
  // Builder and image must come from the same volume: the patch looks up offsets in the one and
  // writes to the other.
  const THfsBuilder& b = c->Journal ? *journaled_ : *ref_;
  // A copy, so that one case's damage does not reach the next.
  TBytes img = c->Journal ? journaledImage_ : refImage_;
  c->Patch(img, b);
  const THfsOutcome out = ReadHfs(img);
  EXPECT_EQ(out.Map, nullptr);
  EXPECT_EQ(out.Message, c->Message);
  EXPECT_EQ(out.Kind, c->Kind);
  EXPECT_EQ(out.Declined, c->Declined);
}

// gtest takes letters, digits and underscores in test names, while the case names hold spaces and
// plus signs, hence the namer.
INSTANTIATE_TEST_SUITE_P(HfsVolume, HfsRefusal, ::testing::ValuesIn(kHfsRefusals), TWhatNamer());

TEST(HfsVolume, PartitionTooSmallForAVolumeHeaderIsRefused) {
  // The volume header takes 512 bytes at 1024 and so ends at 1536; 1535 is one byte too few. The
  // disk itself has 8192 bytes, which shows that the partition's length decides.
  EXPECT_EQ(ReadHfs(TBytes(8192, 0), 1535).Message, "HFS+ partition is too small for a volume header");
}

TEST(HfsVolume, CleanJournalsAndJournalsAwaitingInitialisationAreRead) {
  struct TCase {
    const char* Name;
    std::function<void(TBytes&, const THfsBuilder&)> Patch;
  } cases[] = {
      {"start and end at the header", [](TBytes&, const THfsBuilder&) {}},
      {"start at the ring's end, end at the header",
       [](TBytes& img, const THfsBuilder& b) {
         // The journal is 65536 bytes long, so a start there stands at the end of the ring, which
         // is the same place as its beginning just after the header. Nothing lies between start
         // and end, and the journal counts as empty.
         PutU64LE(img, b.JournalAt() + 8, 65536);
         THfsBuilder::SealJournal(img, b.JournalAt(), false);
       }},
      {"needs initialisation: the header is not read",
       [](TBytes& img, const THfsBuilder& b) {
         // 0x5 combines the flag for a journal inside the file system (1) with the one for a
         // journal that still needs initialising (4).
         PutU32BE(img, b.JournalInfoAt(), 0x5);
         // Wipes the magic without resealing. The refusal table shows that a wrong magic is
         // declined, so a successful read proves that the header was skipped.
         PutU32LE(img, b.JournalAt(), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THfsOptions o;
    o.Journal = true;
    THfsBuilder b(o);
    PopulateHfs(b, 0);
    TBytes img = b.Build();
    c.Patch(img, b);
    const THfsOutcome out = ReadHfs(img);
    ASSERT_NE(out.Map, nullptr) << out.Message;
    EXPECT_EQ(out.Map->FsVersion(), "journaled");
    ExpectUsedAsBuilt(b, *out.Map);
  }
}

// A volume whose catalog file lies in 64 pieces and whose sleep image in 30, so the extents
// overflow tree (512-byte nodes) holds ten records in two leaves under an index root.
struct TOverflowVolume {
  // Keeps the builder next to its image, because the place of a tree node in the image is known
  // only through the builder's extents.
  THfsBuilder Builder;
  TBytes Image;
  // Image offset of byte at in node n of the extents overflow file, id 3. Node(1, 14) is byte 526
  // of that file, the first record of node 1.
  int64_t Node(int64_t n, int64_t at) const { return Builder.ByteOf(3, n * 512 + at); }
  // Node 0 is the header node; the tree's depth is a 16-bit value at 14, and the root's node
  // number follows at 16.
  uint32_t Root() const { return GetU32BE(Image, Node(0, 16)); }
};

TOverflowVolume OverflowVolume() {
  THfsOptions o;
  // Eight extents of a file stay in its fork and an overflow record takes eight more. The
  // catalog's other 56 fill seven records, the sleep image's other 22 take three. A record has 2 +
  // 10 + 64 bytes and a 2-byte offset, so a 512-byte node holds six, and ten records need two
  // leaves.
  o.CatalogPieces = 64;
  o.ExtentsNodeSize = 512;
  TOverflowVolume v{THfsBuilder(o), {}};
  PopulateHfs(v.Builder, 0, 30);
  v.Image = v.Builder.Build();
  return v;
}

// Damage to this tree leaves no map at all, unlike damage to the catalog tree, which costs the
// label and the file list. The unpatched volume is read first, so that the failures below can be
// put down to their patches.
TEST(HfsBTree, DamagedExtentsOverflowTreesEndTheRead) {
  const TOverflowVolume ref = OverflowVolume();
  {
    const THfsOutcome out = ReadHfs(ref.Image);
    ASSERT_NE(out.Map, nullptr) << out.Message;
    ASSERT_EQ(GetU16BE(ref.Image, ref.Node(0, 14)), 2);  // an index root over leaves
    EXPECT_EQ(out.Map->Label(), "Palinor");
    // The sleep image and the three nonempty swap files; Swapfile2 is among them because plain
    // HFS+ folds case.
    EXPECT_EQ(out.Map->Discardables().size(), 4u);
    ExpectUsedAsBuilt(ref.Builder, *out.Map);
  }
  using TPatch = std::function<void(TOverflowVolume&)>;
  const auto at8 = [](int64_t node, int64_t at, uint8_t v) {
    return [=](TOverflowVolume& w) { w.Image[static_cast<size_t>(w.Node(node, at))] = v; };
  };
  // Record offsets are stored backwards from the end of a node, so 510 is the offset of record 0
  // in a 512-byte node.
  const auto at16 = [](int64_t node, int64_t at, uint16_t v) {
    return [=](TOverflowVolume& w) { PutU16BE(w.Image, w.Node(node, at), v); };
  };
  // In leaf 1 the first record starts at 14 with a 2-byte key length. Its key has the start block
  // at 6, so 14 + 2 + 6 changes that from 8 to 9. The data follows the 10-byte key, and 60 bytes
  // into it is the block count of the eighth extent, 7 * 8 + 4.
  const auto at32 = [](int64_t node, int64_t at, uint32_t v) {
    return [=](TOverflowVolume& w) { PutU32BE(w.Image, w.Node(node, at), v); };
  };
  const std::string tree = "HFS+ extents overflow tree";
  // Taken from the reference volume. The cases build theirs with the same options and files, so
  // the root has the same number there.
  const std::string root = std::to_string(ref.Root());
  struct TCase {
    const char* Name;
    TPatch Patch;
    std::string Message;
  } cases[] = {
      {"header node of another kind", at8(0, 8, 0), tree + " does not start with a header node"},
      {"node size 256", at16(0, 32, 256), tree + " node size 256 is invalid"},
      {"more nodes than the file", at32(0, 36, 100),
       tree + " counts 100 nodes of 512 bytes, more than its 4096 bytes hold"},
      {"8-bit key lengths", at32(0, 52, 0), tree + " uses 8-bit key lengths"},
      {"depth 17", at16(0, 14, 17), tree + " of depth 17 is implausible"},
      {"root outside", at32(0, 16, 8), tree + " root node 8 lies outside its 8 nodes"},
      {"other maximum key length", at16(0, 34, 12), tree + " has a maximum key length of 12"},
      {"root of leaf kind", [&](TOverflowVolume& w) { w.Image[static_cast<size_t>(w.Node(w.Root(), 8))] = 0xFF; },
       tree + " node " + root + " has kind 255, expected 0"},
      {"leaf at height 2", at8(1, 9, 2), tree + " node 1 sits at height 2, expected 1"},
      {"leaf of no records", at16(1, 10, 0), tree + " node 1 holds 0 records"},
      {"first record not at 14", at16(1, 510, 16), tree + " node 1 record offset 0 is out of order"},
      {"leaf key of 12 bytes", at16(1, 14, 12), tree + " node 1 record 0 key of 12 bytes is outside 10..10"},
      {"root names itself as a child",
       [](TOverflowVolume& w) {
         // The first index record is a 2-byte key length, a 10-byte key and then the child's node
         // number, which is made to point back at the root.
         const int64_t r = w.Root();
         PutU32BE(w.Image, w.Node(r, 14 + 2 + 10), static_cast<uint32_t>(r));
       },
       tree + " node " + root + " is reached twice"},
      {"record for block 8 missing", at32(1, 14 + 2 + 6, 9), "HFS+ catalog file extents do not cover block 8"},
      {"record for block 8 ends short", at32(1, 14 + 2 + 10 + 60, 0),
       "HFS+ catalog file extent record for block 8 ends short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Built anew for each case, because the patches write into the volume's own image.
    TOverflowVolume v = OverflowVolume();
    c.Patch(v);
    const THfsOutcome out = ReadHfs(v.Image);
    EXPECT_EQ(out.Map, nullptr);
    EXPECT_EQ(out.Message, c.Message);
    EXPECT_EQ(out.Kind, rkDamaged);
  }
}

// Opens the catalog of a built volume as the reader does, for searches of its own.
struct TOpenCatalog {
  // The order of the members matters: Hfs is constructed on Disk and Tree on Hfs, and they are
  // destroyed in reverse.
  TMemoryDisk Disk;
  THfs Hfs;
  std::unique_ptr<TCatalogTree> Tree;
  TOpenCatalog(const THfsBuilder& b, TBytes image) : Disk(std::move(image)), Hfs(Disk, 0, Disk.VirtualSize()) {
    Hfs.ReadVolumeHeader();
    TRunArray runs;
    int64_t vcn = 0;
    // The runs come from the builder, not from the volume's overflow tree. Each run starts at the
    // file block where the one before ended: counts of 3 and 2 give starts 0 and 3, and the final
    // vcn of 5 is the file's length in blocks.
    for (const THfsExtent& e : b.Extents(4)) {
      runs.push_back({vcn, e.First, e.Count});
      vcn += e.Count;
    }
    Tree = std::make_unique<TCatalogTree>(Hfs, runs, vcn * b.Options().BlockSize, "HFS+ catalog tree");
  }
  // Whether the catalog has a record with this parent and name; where it was found is dropped.
  bool Has(uint32_t parent, const std::string& name) {
    std::unique_ptr<TParseBuffer> node;
    int64_t index = 0;
    return Tree->FindExact(MakeCatalogKey(parent, name), node, index);
  }
};

TEST(HfsBTree, CatalogSearchesFoldCaseOnlyWhereTheVolumeDoes) {
  struct TCase {
    const char* Name;
    bool Hfsx;
    uint8_t CompareType;
    // Whether a lowercase search finds a name stored with a capital.
    bool FindsCapital;
  } cases[] = {
      {"HFS+", false, 0, true},
      {"HFSX case-folding", true, 0xCF, true},
      {"HFSX case-sensitive", true, 0xBC, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    THfsOptions o;
    o.Hfsx = c.Hfsx;
    o.CompareType = c.CompareType;
    THfsBuilder b(o);
    b.Folder(2, u"Private");
    // Holds a zero-width non-joiner, which the case-folding comparison ignores and the binary one
    // does not. So "library" finds this folder just where case is folded.
    b.Folder(2, u"li\u200Cbrary");
    // The first letter after "f" runs fastest: "fzk" is i = 10 * 26 + 25 = 285 and exists, "fzz"
    // would be 675 and does not. So many records make the tree deeper than one leaf, and the
    // searches have to pass through an index node.
    for (int i = 0; i < 300; ++i)
      b.Folder(2, u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                      std::u16string(1, static_cast<char16_t>(u'a' + i / 26)));
    TOpenCatalog cat(b, b.Build());
    EXPECT_GT(cat.Tree->Depth(), 1);
    EXPECT_EQ(cat.Has(2, "private"), c.FindsCapital);
    EXPECT_EQ(cat.Has(2, "library"), !c.Hfsx || c.CompareType == 0xCF);
    EXPECT_TRUE(cat.Has(2, "fzk"));
    EXPECT_FALSE(cat.Has(2, "fzz"));
    EXPECT_FALSE(cat.Has(0, ""));  // before the first record
    // The root folder is filed under parent 1 with the volume's name, so this search follows the
    // same case rule.
    EXPECT_TRUE(cat.Has(1, c.CompareType == 0xBC ? "Palinor" : "palinor"));
  }
}

TEST(HfsBTree, DamagedCatalogsFailTheirSearchesAndOnlyTheLabelAndFilesAreLost) {
  THfsBuilder b;
  PopulateHfs(b, 0);
  const TBytes image = b.Build();
  // Index in the image of a byte of the catalog file, id 4.
  const auto catalogByte = [&](int64_t at) { return static_cast<size_t>(b.ByteOf(4, at)); };
  // The last two bytes of node 1 give the offset of its first record, and 2 more skip the key
  // length. From there 4 bytes of parent id lead to the name's length, hence the + 4 in the
  // patches. That record is the root folder's, with a key of 4 + 2 + 7 * 2 = 20 bytes for
  // "Palinor"; a length of 300 or 1 contradicts it.
  const auto firstKey = [&](const TBytes& img) {  // the first record of leaf 1, after its key length
    return static_cast<int64_t>(catalogByte(4096 + GetU16BE(img, catalogByte(2 * 4096 - 2)) + 2));
  };
  struct TCase {
    const char* Name;
    std::function<void(TBytes&)> Patch;
    std::string Message;
    bool LabelLost;  // every search fails, not only a walk along the leaves
  } cases[] = {
      {"maximum key length", [&](TBytes& img) { PutU16BE(img, catalogByte(34), 500); },
       "HFS+ catalog tree has a maximum key length of 500", true},
      {"leaf chain comes back", [&](TBytes& img) { PutU32BE(img, catalogByte(4096), 1); },
       "HFS+ catalog tree node 1 is reached twice", false},
      {"name longer than its key", [&](TBytes& img) { PutU16BE(img, firstKey(img) + 4, 300); },
       "HFS+ catalog tree node 1 holds a name of 300 characters that does not fit its record", true},
      {"key length not the name's", [&](TBytes& img) { PutU16BE(img, firstKey(img) + 4, 1); },
       "HFS+ catalog tree node 1 has a key of 20 bytes for a 1-character name", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes img = image;
    c.Patch(img);
    const THfsOutcome out = ReadHfs(img);
    ASSERT_NE(out.Map, nullptr) << out.Message;
    // The used map comes from the allocation file, so it must be complete in spite of the broken
    // catalog.
    ExpectUsedAsBuilt(b, *out.Map);
    if (c.LabelLost) {
      EXPECT_EQ(out.Map->Label(), "");
      EXPECT_TRUE(out.Map->Discardables().empty());
    }
    // ReadHfs succeeds and shows no message for these faults, so the catalog is opened a second
    // time to see the error itself.
    try {
      TOpenCatalog cat(b, img);
      std::unique_ptr<TParseBuffer> node;
      int64_t index = 0;
      // Must succeed for the leaf chain that comes back, whose fault shows up on stepping to the
      // next leaf. In the other cases the error comes up by the end of this search.
      ASSERT_TRUE(cat.Tree->FindExact(MakeCatalogKey(1, "palinor"), node, index));
      // The walk itself is the test: it should end in an exception, and running out of records
      // instead leads to the failure below.
      while (cat.Tree->NextRecord(node, index)) {
      }
      ADD_FAILURE() << "no error";
    } catch (const EParseError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(HfsVolume, FaultsInTheVmFilesLoseTheLabelAndFilesOnly) {
  THfsBuilder b;
  const TVmFiles f = PopulateHfs(b, 0);
  const TBytes image = b.Build();
  struct TCase {
    const char* Name;
    std::function<void(TBytes&)> Patch;
  } cases[] = {
      {"sleep image block marked free",
       [&](TBytes& img) {
         const uint32_t block = b.Extents(f.Sleep).front().First;
         // Block 0 is the top bit of byte 0 in the allocation file, id 6. Block 21, for example,
         // is in byte 2 under the mask 0x80 >> 5 = 0x04.
         img[static_cast<size_t>(b.ByteOf(6, block / 8))] &= static_cast<uint8_t>(~(0x80 >> (block % 8)));
         // Raises the header's free count to match the cleared bit. Otherwise the volume would be
         // declined for the differing counts, before its files mattered.
         PutU32BE(img, 1024 + 48, GetU32BE(img, 1024 + 48) + 1);
       }},
      {"sleep image sharing a block with a swap file",
       [&](TBytes& img) {
         // The sleep image's catalog record: its first extent moved onto swapfile0's first block.
         const uint32_t from = b.Extents(f.Sleep).front().First, to = b.Extents(f.Swap0).front().First;
         // Steps by 2 because catalog records start at even offsets. A file record has its id at 8
         // and its data fork at 88, so the fork is 80 bytes past the id and its first extent
         // another 16. Comparing that extent too rules out other places that hold the same id.
         for (int64_t at = 0; at + 4 <= static_cast<int64_t>(b.Extents(4).front().Count) * 4096; at += 2) {
           const size_t p = static_cast<size_t>(b.ByteOf(4, at));
           if (GetU32BE(img, static_cast<int64_t>(p)) == f.Sleep &&
               GetU32BE(img, static_cast<int64_t>(p) + 80 + 16) == from) {
             PutU32BE(img, static_cast<int64_t>(p) + 80 + 16, to);
             return;
           }
         }
         // Ends just this patch, but marks the test as failed, so an unpatched image cannot go
         // unnoticed.
         FAIL() << "sleep image record not found";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes img = image;
    c.Patch(img);
    const THfsOutcome out = ReadHfs(img);
    ASSERT_NE(out.Map, nullptr) << out.Message;
    // One bad file costs the label and the whole list, including swap files that have nothing
    // wrong with them.
    EXPECT_EQ(out.Map->Label(), "");
    EXPECT_TRUE(out.Map->Discardables().empty());
  }
}

TEST(HfsVolume, ClassicHfsAndWrappersAreRefusedByName) {
  PNX_REQUIRE_TOOL("hformat");
  TTempDir tmp;
  const std::string img = tmp / "classic.img";
  RunOk("truncate -s 4M " + img + " && hformat -l Classic " + img);
  RegisterVolumeReaders();
  // The image is read into memory, so the patch further down leaves the formatted file as it was.
  TMemoryDisk disk(ReadFileBytes(img));
  auto map = MapVolume(disk, 0, disk.VirtualSize());
  EXPECT_EQ(map->Reason(), "plain HFS (Mac OS Standard) volumes are not supported");
  EXPECT_EQ(map->ReasonKind(), rkUnsupported);
  // Puts an embedded signature where a classic volume has none, which turns the same disk into a
  // wrapper. The refusal table covers the value 0x482B at this place; this is the other one.
  PutU16BE(disk.Bytes(), 1024 + 124, 0x4858);
  map = MapVolume(disk, 0, disk.VirtualSize());
  EXPECT_EQ(map->Reason(), "HFS+ volume inside an HFS wrapper is not supported");
  EXPECT_EQ(map->ReasonKind(), rkUnsupported);
}
