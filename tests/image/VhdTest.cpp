// VHD reading and writing against qemu-img: its images must read back byte for byte, our copies
// must read back identically in qemu, and damaged or unsupported images must be declined with
// their reason.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vhd.h"
#include "tests/image/ContainerChecks.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxcheck;

namespace {

// Tests a VHD reader and writer, with qemu-img making the source images and judging the copies.
// Many tests patch bytes of a converted image. The footers and the dynamic header carry checksums,
// so an edit meant to reach a later check must reseal its structure first, while one meant to trip
// the checksum leaves it stale. The writer tests check the fields and layout of finished copies,
// and that refused or unfinished ones leave no file behind.
const std::string kHyperV = "; open and cleanly close the disk in Hyper-V first";
// That is 38809600 bytes or 75800 sectors, the same number as in the second geometry case. Its
// geometry of 891 x 5 x 17 covers 75735 sectors, so size and geometry disagree; force_size=on
// makes qemu-img keep the exact size.
constexpr int64_t kVhdDiskSize = 37 * MiB + 12288;

std::unique_ptr<TVhdContainer> OpenVhd(const std::string& path) {
  return std::make_unique<TVhdContainer>(TImageFile::Open(path));
}

class VhdTest : public TToolDiskSuite<VhdTest> {
 protected:
  // qemu-img calls this format vpc. The options text is inserted as it stands after -o, so it must
  // not be empty.
  std::string Convert(const std::string& name, const std::string& options) {
    const std::string image = dir_ / name;
    RunOk("qemu-img convert -O vpc -o " + options + " " + Sh(raw_) + " " + Sh(image));
    return image;
  }
};

TEST(VhdRoutines, GeometryChecksumAndBitmapSize) {
  struct TGeometryCase {
    int64_t Sectors;
    uint32_t Cylinders, Heads, SectorsPerTrack;
  };
  // Cylinders are rounded down. 20971520 sectors divided by 16 * 63 gives 20805 with 80 sectors
  // left over, and those 80 are not covered by the geometry. The last case stops at the largest
  // cylinder count, 65535.
  const TGeometryCase cases[] = {
      {20971520, 20805, 16, 63},                   // 10 GiB
      {75800, 891, 5, 17},                         // 17 sectors per track
      {400000, 806, 16, 31},                       // 31
      {4194304, 4161, 16, 63},                     // 2 GiB: 63
      {int64_t{65535} * 16 * 63, 16191, 16, 255},  // 255
      {int64_t{1} << 40, 65535, 16, 255},          // capped
  };
  for (const TGeometryCase& k : cases) {
    // The result packs three numbers: cylinders in the low 16 bits, heads in the next 8, sectors
    // per track in the top 8. For 20805, 16 and 63 that is 0x3F105145.
    const uint32_t g = VhdGeometry(k.Sectors);
    EXPECT_EQ(g & 0xFFFF, k.Cylinders) << k.Sectors;
    EXPECT_EQ(g >> 16 & 0xFF, k.Heads) << k.Sectors;
    EXPECT_EQ(g >> 24, k.SectorsPerTrack) << k.Sectors;
  }
  // The bitmap has one bit per 512-byte sector and is rounded up to whole sectors. A 2 MiB block
  // has 4096 sectors and needs exactly 512 bytes, 4 MiB needs 1024, and a one-sector block still
  // takes 512.
  EXPECT_EQ(VhdBitmapSize(512), 512);
  EXPECT_EQ(VhdBitmapSize(0x80000), 512);
  EXPECT_EQ(VhdBitmapSize(0x200000), 512);
  EXPECT_EQ(VhdBitmapSize(0x400000), 1024);
  // The checksum is the complement of the byte sum, leaving out the four bytes of the field at the
  // given offset. Here 0xFF + 0x01 = 0x100, and the 0x77 at byte 9 must not count because the
  // field covers bytes 8 to 11.
  TBytes b(16, 0);
  b[3] = 0xFF;
  b[5] = 0x01;
  b[9] = 0x77;  // inside the checksum field: left out
  EXPECT_EQ(VhdChecksum(b, 8), ~uint32_t{0x100});
}

struct TVhdQemuCase {
  const char* Name;
  const char* Options;
  // The block size the reader should report. A fixed image has no block table, so its 1 MiB is a
  // unit of the reader and not a value stored in the file.
  int64_t BlockSize;
  bool Fixed;
};

TEST_F(VhdTest, QemuImagesReadBackByteForByte) {
  const TVhdQemuCase cases[] = {
      {"dynamic", "subformat=dynamic,force_size=on", 2 * MiB, false},
      {"fixed", "subformat=fixed,force_size=on", MiB, true},
  };
  for (const TVhdQemuCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // The .img name shows that the signature, not the extension, decides the format.
    const std::string image = Convert(std::string(k.Name) + ".img", k.Options);
    const auto map = QemuMap(image);
    auto c = OpenImage(image, cfAuto);
    ASSERT_EQ(c->Format(), cfVhd);
    auto& vhd = dynamic_cast<TVhdContainer&>(*c);
    // Disk type 2 is a fixed disk and 3 a dynamic one.
    EXPECT_EQ(vhd.DiskType(), k.Fixed ? 2 : 3);
    EXPECT_EQ(c->VirtualSize(), kVhdDiskSize);
    EXPECT_EQ(c->BlockSize(), k.BlockSize);
    // Rounded up for the short last block: 19 blocks of 2 MiB for the dynamic image and 38 of 1
    // MiB for the fixed one.
    EXPECT_EQ(c->BlockCount(), (kVhdDiskSize + k.BlockSize - 1) / k.BlockSize);
    ExpectSameBytes(*c, raw_);
    // The data of a fixed disk starts at byte 0 of the file, so block b lies at b MiB and each
    // block is present, whatever it holds.
    if (k.Fixed) {
      EXPECT_EQ(c->CountBlocks()[bsPresent], c->BlockCount());
      EXPECT_EQ(c->BlockFileOffset(c->BlockCount() - 1), (c->BlockCount() - 1) * MiB);
    } else {
      ExpectStatesAgree(*c, raw_, map);
      EXPECT_GT(c->CountBlocks()[bsAbsent], 0);
      // Checks just the beginning, since the id that follows differs from image to image.
      EXPECT_EQ(c->Description().rfind("VHD disk id {", 0), 0u) << c->Description();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Mutated images

void ResealFooter(TBytes& f, int64_t at) {
  // Recomputes the checksum of the 512-byte footer at the given offset and stores it big-endian at
  // byte 64. The old value there does not matter, because VhdChecksum leaves its own field out. At
  // least 512 bytes must follow the offset.
  TBytes s(f.begin() + at, f.begin() + at + 512);
  PutU32BE(f, at + 64, VhdChecksum(s, 64));
}

// The dynamic header is taken to be the 1024 bytes right behind the footer copy, from 512 to 1536,
// with its checksum at byte 36. The tests that use this assert that the block table starts at
// 1536.
void ResealHeader(TBytes& f) {
  TBytes s(f.begin() + 512, f.begin() + 1536);
  PutU32BE(f, 512 + 36, VhdChecksum(s, 36));
}

// Edits both footers the same way and reseals them.
void EditFooters(TBytes& f, const std::function<void(TBytes&, int64_t)>& edit) {
  // A dynamic image has a footer copy at byte 0 and the footer in its last 512 bytes. An edit to
  // just one would be refused for their disagreement, not for the edited field. This does not suit
  // a fixed image, which has data at byte 0.
  for (int64_t at : {int64_t{0}, static_cast<int64_t>(f.size()) - 512}) {
    edit(f, at);
    ResealFooter(f, at);
  }
}

// The edit gets the whole file, so its offsets count from the start of the file: header field x is
// at 512 + x.
void EditHeader(TBytes& f, const std::function<void(TBytes&)>& edit) {
  edit(f);
  ResealHeader(f);
}

// Offset of the footer in the last sector. It follows the current size of the vector, so it has to
// be taken again after a resize.
int64_t End(const TBytes& f) { return static_cast<int64_t>(f.size()) - 512; }

// One edit and the refusal expected for it, found by What, which must match kVhdDeclines entry for
// entry.
struct TVhdDeclineCase {
  const char* What;
  std::function<void(TBytes&)> Mutate;
  TSort Sort;
  TReasonKind Kind;
  // It is formatted a second time with the path, so messages already built with Fmt carry %%s in
  // order to keep one %s for that pass.
  std::string Message;  // a %s stands for the mutated file's path
};

// A small disk keeps the many mutated copies cheap: 9 MiB, data in blocks 0 and 2 of 2 MiB.
std::string MakeSmallDisk(const TTempDir& dir) {
  const std::string raw = dir / "small.raw";
  // Creates 9 MiB of zeros. conv=notrunc in the dd commands matters: without it dd would cut the
  // file off at the place where it starts writing.
  RunOk("truncate -s 9M " + Sh(raw));
  RunOk("dd if=/dev/urandom of=" + Sh(raw) + " bs=4096 count=1 conv=notrunc status=none");
  // Seeking 1280 units of 4096 bytes lands at 5 MiB, inside block 2, which covers 4 to 6 MiB.
  // Blocks 1, 3 and 4 stay zero, and block 4 is the short one with 1 MiB.
  RunOk("dd if=/dev/urandom of=" + Sh(raw) + " bs=4096 seek=1280 count=1 conv=notrunc status=none");
  return raw;
}

// The names of the cases of VhdDecline.DamagedAndUnsupportedImagesAreDeclined, in order.
const char* const kVhdDeclines[] = {
    "footer at the end damaged",
    "no footer anywhere",
    "footer checksum",
    "format version 2",
    "saved state",
    "differencing type",
    "unknown type",
    "current size 0",
    "current size past 2040 GB",
    "dynamic header outside",
    "footer copy checksum",
    "footer copy of another disk",
    "dynamic header signature",
    "dynamic header checksum",
    "dynamic header version 2",
    "parent id",
    "parent name",
    "parent locator",
    "block size",
    "BAT too short",
    "BAT far too long",
    "BAT outside",
    "BAT tail allocates",
    "block outside the file",
    "two blocks in one place",
    "block over the BAT",
    "too short for a footer",
    "not whole sectors",
};

// Takes a case's name as its parameter, since the messages hold offsets and sizes that are known
// only after the image has been converted.
class VhdDecline : public VhdTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The image every case mutates a copy of, and where its parts lie.
  struct TSource {
    TBytes Bytes;
    // Block0 is where the sector bitmap of block 0 starts, not its data, because that is the place
    // a table entry points to. Present is a stored block other than block 0.
    int64_t Block0 = 0, Present = -1, Blocks = 0;
  };
  // Static, so that the image outlives the fixture object of a single case and serves the others
  // as well.
  inline static std::unique_ptr<TSource> source_;
};

TEST_P(VhdDecline, DamagedAndUnsupportedImagesAreDeclined) {
  // A failed ASSERT in here ends just this lambda; the null check after the call is what ends the
  // test.
  const TSource* shared = SharedByTheTable(source_, [&](TSource& s) {
    const std::string small = MakeSmallDisk(dir_), image = dir_ / "source.vhd";
    RunOk("qemu-img convert -O vpc -o subformat=dynamic,force_size=on " + Sh(small) + " " + Sh(image));
    auto c = OpenVhd(image);
    s.Blocks = c->BlockCount();
    // The edits below write to fixed places: the table at byte 1536 and one entry just behind its
    // last. Both need a table of exactly one entry per block, right after the header.
    ASSERT_EQ(c->MaxTableEntries(), s.Blocks);
    ASSERT_EQ(c->BatOffset(), 1536);
    // BlockFileOffset gives the start of the data, and for 2 MiB blocks a 512-byte bitmap comes
    // before it.
    s.Block0 = c->BlockFileOffset(0) - 512;
    // The search starts at 1 because block 0 is the other half of the overlap case, and stops at
    // the first hit, which for this disk is block 2.
    for (int64_t b = 1; b < s.Blocks && s.Present < 0; ++b) {
      if (c->BlockState(b) == bsPresent) s.Present = b;
    }
    ASSERT_GT(s.Present, 0);
    s.Bytes = ReadFileBytes(image);
  });
  if (!shared) return;
  const int64_t diskSize = 9 * MiB;
  const int64_t block0 = shared->Block0, present = shared->Present, n = shared->Blocks;
  const TBytes& source = shared->Bytes;
  const int64_t size = static_cast<int64_t>(source.size());
  // Entries are big-endian sector numbers, not byte offsets. Writing 3 for block 0 therefore puts
  // it at byte 1536, right on top of the table itself.
  auto bat = [](TBytes& f, int64_t i, uint32_t v) { PutU32BE(f, 1536 + 4 * i, v); };
  // The number of table entries is a field of the header and covered by its checksum, so the cases
  // call this inside EditHeader.
  auto entries = [](TBytes& f, uint32_t v) { PutU32BE(f, 512 + 28, v); };

  // Cases that aim at a checksum flip a byte and leave it stale; the others reseal, so that the
  // reader gets as far as the edited field. Limits are missed by the least amount: 0x1FE00000200
  // is 2040 GB plus one sector. For "block outside the file" the entry points 100 sectors before
  // the footer, where a 2 MiB block cannot fit.
  const std::vector<TVhdDeclineCase> cases = {
      {"footer at the end damaged", [](TBytes& f) { f[End(f)] = 'x'; }, sDeclined, rkDamaged,
       "%s is truncated or damaged: the footer at its end is missing" + kHyperV},
      {"no footer anywhere", [](TBytes& f) { f[End(f)] = f[0] = 'x'; }, sParse, rkDamaged, "No VHD footer"},
      {"footer checksum", [](TBytes& f) { f[End(f) + 200] ^= 1; }, sDeclined, rkDamaged,
       "The footer fails its checksum" + kHyperV},
      {"format version 2", [](TBytes& f) { EditFooters(f, [](TBytes& g, int64_t at) { PutU16BE(g, at + 12, 2); }); },
       sDeclined, rkUnsupported, "VHD format version 2 is not supported"},
      {"saved state", [](TBytes& f) { EditFooters(f, [](TBytes& g, int64_t at) { g[at + 84] = 1; }); }, sDeclined,
       rkSnapshot, "The disk is in a saved state; resume or discard the saved state in the hypervisor first"},
      {"differencing type", [](TBytes& f) { EditFooters(f, [](TBytes& g, int64_t at) { PutU32BE(g, at + 60, 4); }); },
       sDeclined, rkSnapshot, "Differencing disk: merge it into its parent first"},
      {"unknown type", [](TBytes& f) { EditFooters(f, [](TBytes& g, int64_t at) { PutU32BE(g, at + 60, 7); }); },
       sParse, rkDamaged, "Disk type 7 is not fixed, dynamic or differencing"},
      {"current size 0", [](TBytes& f) { EditFooters(f, [](TBytes& g, int64_t at) { PutU64BE(g, at + 48, 0); }); },
       sParse, rkDamaged, "Current size 0 is not a positive number of sectors up to 2040 GB"},
      {"current size past 2040 GB",
       [](TBytes& f) { EditFooters(f, [](TBytes& g, int64_t at) { PutU64BE(g, at + 48, 0x1FE00000200); }); }, sParse,
       rkDamaged, "Current size 2190433321472 is not a positive number of sectors up to 2040 GB"},
      {"dynamic header outside",
       [&](TBytes& f) { EditFooters(f, [&](TBytes& g, int64_t at) { PutU64BE(g, at + 16, size - 1024); }); }, sDeclined,
       rkIncomplete, Fmt("%%s is truncated: dynamic header at 0x%x lies outside the file", size - 1024)},
      {"footer copy checksum", [](TBytes& f) { f[300] ^= 1; }, sDeclined, rkDamaged,
       "The footer copy at the start of the file is missing or damaged" + kHyperV},
      {"footer copy of another disk",
       [](TBytes& f) {
         // Changes the copy alone and reseals it, so both footers have a good checksum and the
         // refusal has to come from comparing the two.
         f[70] ^= 1;
         ResealFooter(f, 0);
       },
       sDeclined, rkDamaged, "The footer copy at the start of the file describes a different disk" + kHyperV},
      {"dynamic header signature", [](TBytes& f) { f[512] = 'X'; }, sParse, rkDamaged,
       "The dynamic header has no signature"},
      {"dynamic header checksum", [](TBytes& f) { f[512 + 700] ^= 1; }, sDeclined, rkDamaged,
       "The dynamic header fails its checksum" + kHyperV},
      {"dynamic header version 2", [](TBytes& f) { EditHeader(f, [](TBytes& g) { PutU16BE(g, 512 + 24, 2); }); },
       sDeclined, rkUnsupported, "Dynamic header version 2 is not supported"},
      {"parent id", [](TBytes& f) { EditHeader(f, [](TBytes& g) { g[512 + 50] = 1; }); }, sDeclined, rkSnapshot,
       "Differencing disk: it names a parent; merge it into its parent first"},
      {"parent name", [](TBytes& f) { EditHeader(f, [](TBytes& g) { PutU16BE(g, 512 + 64, 'p'); }); }, sDeclined,
       rkSnapshot, "Differencing disk: it names a parent; merge it into its parent first"},
      {"parent locator",
       [](TBytes& f) { EditHeader(f, [](TBytes& g) { PutU32BE(g, 512 + 576 + 24 * 7, 0x57326B75); }); }, sDeclined,
       rkSnapshot, "Differencing disk: it has a parent locator; merge it into its parent first"},
      {"block size", [](TBytes& f) { EditHeader(f, [](TBytes& g) { PutU32BE(g, 512 + 32, 3000); }); }, sParse,
       rkDamaged, "Block size 3000 is not a power of two in 512..268435456"},
      {"BAT too short", [&](TBytes& f) { EditHeader(f, [&](TBytes& g) { entries(g, n - 1); }); }, sParse, rkDamaged,
       Fmt("BAT of %d entries cannot cover %d blocks", n - 1, n)},
      {"BAT far too long", [&](TBytes& f) { EditHeader(f, [&](TBytes& g) { entries(g, n + 4097); }); }, sParse,
       rkDamaged, Fmt("BAT of %d entries is far past the %d blocks of the disk", n + 4097, n)},
      {"BAT outside", [&](TBytes& f) { EditHeader(f, [&](TBytes& g) { PutU64BE(g, 512 + 16, size - 512); }); },
       sDeclined, rkIncomplete, Fmt("%%s is truncated: BAT at 0x%x (%d entries) lies outside the file", size - 512, n)},
      {"BAT tail allocates",
       [&](TBytes& f) {
         // The table grows to 6 entries first, so that entry 5 is part of it. Its block would
         // start at 10 MiB, beyond the 9 MiB disk.
         EditHeader(f, [&](TBytes& g) { entries(g, n + 1); });
         // Block table entries are outside the header's checksum, so this can follow the reseal.
         bat(f, n, 0x1000);
       },
       sParse, rkDamaged, Fmt("BAT entry %d allocates a block beyond the %d-byte disk", n, diskSize)},
      {"block outside the file", [&](TBytes& f) { bat(f, 0, static_cast<uint32_t>(End(f) / 512 - 100)); }, sDeclined,
       rkIncomplete, Fmt("%%s is truncated: block 0 at 0x%x lies outside the %d-byte file", size - 512 - 51200, size)},
      {"two blocks in one place", [&](TBytes& f) { bat(f, present, static_cast<uint32_t>(block0 / 512)); }, sParse,
       rkDamaged, "A block or table overlaps another structure"},
      {"block over the BAT", [&](TBytes& f) { bat(f, 0, 3); }, sParse, rkDamaged,
       "A block or table overlaps another structure"},
      {"too short for a footer", [](TBytes& f) { f.resize(511); }, sDeclined, rkIncomplete,
       "%s is truncated: 511 bytes is too short for a VHD footer"},
      {"not whole sectors", [&](TBytes& f) { f.resize(f.size() + 100); }, sDeclined, rkIncomplete,
       Fmt("%%s is truncated: %d bytes is not a whole number of sectors", size + 100)},
  };
  // A renamed, missing or reordered case fails here, before a lookup by name could go wrong.
  ExpectNamesMatch(cases, kVhdDeclines);
  const TVhdDeclineCase* found = FindCase(cases, GetParam());
  ASSERT_NE(found, nullptr);
  const TVhdDeclineCase& k = *found;
  const std::string path = dir_ / "mutated.vhd";
  // Works on a copy, since the shared image has to stay unedited for the cases that follow.
  TBytes f = source;
  k.Mutate(f);
  WriteFileBytes(path, f);
  const std::string message = Fmt(k.Message, path);
  auto open = [&] { OpenVhd(path); };
  // The exception type is checked apart from the reason: a failed footer checksum is declined and
  // a missing footer is a parse error, both with rkDamaged.
  if (k.Sort == sDeclined) {
    ExpectError<EDeclined>(open, message, k.Kind);
  } else {
    ExpectError<EParseError>(open, message, k.Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(VhdTest, VhdDecline, ::testing::ValuesIn(kVhdDeclines), TWhatNamer());

// What differs without harm: the copy's timestamp, a BAT longer than needed with unused entries.
TEST_F(VhdTest, HarmlessDifferencesOpen) {
  const std::string small = MakeSmallDisk(dir_), image = dir_ / "source.vhd";
  RunOk("qemu-img convert -O vpc -o subformat=dynamic,force_size=on " + Sh(small) + " " + Sh(image));
  const int64_t n = OpenVhd(image)->BlockCount();
  ASSERT_EQ(OpenVhd(image)->BatOffset(), 1536);
  const std::string path = dir_ / "mutated.vhd";
  TBytes f = ReadFileBytes(image);
  // Changes the timestamp in the copy alone. The two footers now differ, and the reader has to
  // accept that, unlike a difference that points to another disk.
  PutU32BE(f, 24, 12345);
  ResealFooter(f, 0);
  // Eight entries take 32 bytes. Blocks start on sector boundaries, so the three extra entries
  // still fit in the sector at 1536 without touching a block.
  EditHeader(f, [&](TBytes& g) { PutU32BE(g, 512 + 28, static_cast<uint32_t>(n + 3)); });
  // The added entries must be marked unused, because an entry past the last block that allocates
  // something is an error.
  for (int64_t i = n; i < n + 3; ++i) PutU32BE(f, 1536 + 4 * i, kVhdBatUnused);
  WriteFileBytes(path, f);
  auto c = OpenVhd(path);
  EXPECT_EQ(c->MaxTableEntries(), n + 3);
  ExpectSameBytes(*c, small);
}

TEST_F(VhdTest, FixedDisksNeedTheirWholeSize) {
  const std::string image = Convert("fixed.vhd", "subformat=fixed,force_size=on");
  const TBytes source = ReadFileBytes(image);
  const std::string path = dir_ / "mutated.vhd";
  // Room between the data and the footer is ignored.
  TBytes wider(source.begin(), source.end() - 512);
  // Adds 4096 zero bytes between the data and the footer, which is put back at the very end. The
  // reader must take the disk size from the footer and not from the length of the file.
  wider.resize(wider.size() + 4096, 0);
  wider.insert(wider.end(), source.end() - 512, source.end());
  WriteFileBytes(path, wider);
  ExpectSameBytes(*OpenVhd(path), raw_);
  // A footer that claims more than the file holds.
  TBytes f = source;
  // The footer now claims one sector more than is stored. The file would need 38809600 + 512 bytes
  // of data plus a 512-byte footer, 38810624 in all, and has 38810112.
  PutU64BE(f, End(f) + 48, kVhdDiskSize + 512);
  ResealFooter(f, End(f));
  WriteFileBytes(path, f);
  ExpectError<EDeclined>([&] { OpenVhd(path); },
                         Fmt("%s is truncated: a fixed disk of %d bytes needs a %d-byte file, this one is %d", path,
                             kVhdDiskSize + 512, kVhdDiskSize + 1024, kVhdDiskSize + 512),
                         rkIncomplete);
}

TEST_F(VhdTest, SignatureAtEitherEndIsRecognised) {
  const std::string image = Convert("source.vhd", "subformat=dynamic,force_size=on");
  const TBytes source = ReadFileBytes(image);
  const std::string path = dir_ / "probe.vhd";
  struct TProbeCase {
    const char* Name;
    std::function<void(TBytes&)> Mutate;
    bool Expected;
  };
  // Either signature is enough by itself, so an image that lost one footer is still recognised as
  // a VHD and opening it can name the damage. The 511-byte file still begins with the signature,
  // yet is too short to hold a footer.
  const TProbeCase cases[] = {
      {"both footers", [](TBytes&) {}, true},
      {"copy only", [](TBytes& f) { f[End(f)] = 0; }, true},
      {"footer only", [](TBytes& f) { f[0] = 0; }, true},
      {"neither", [](TBytes& f) { f[0] = f[End(f)] = 0; }, false},
      {"511 bytes", [](TBytes& f) { f.resize(511); }, false},
  };
  for (const TProbeCase& k : cases) {
    TBytes f = source;
    k.Mutate(f);
    WriteFileBytes(path, f);
    auto file = TImageFile::Open(path);
    EXPECT_EQ(VhdContainerClass().Probe(*file), k.Expected) << k.Name;
  }
}

// A stored block reads as zero wherever its sector bitmap says a sector is not stored, although
// the block as a whole counts as present.
TEST_F(VhdTest, SectorBitmapMasksUnstoredSectors) {
  const std::string image = Convert("source.vhd", "subformat=dynamic,force_size=on");
  int64_t bitmapAt = 0;
  {
    auto c = OpenVhd(image);
    // The bitmap lies directly before the block's data, so its start is the data offset less the
    // bitmap's size.
    bitmapAt = c->BlockFileOffset(0) - c->BitmapSize();
  }
  TBytes f = ReadFileBytes(image);
  // Marks all 4096 sectors of the block as not stored, while their data stays in the file. A
  // reader that ignored the bitmap would return that data.
  std::fill(f.begin() + bitmapAt, f.begin() + bitmapAt + 512, uint8_t{0});
  // The highest bit of a byte stands for its first sector: 0x80 in byte 0 is sector 0, and 0x01 in
  // byte 1 is sector 8 + 7 = 15.
  f[bitmapAt] = 0x80;      // sector 0
  f[bitmapAt + 1] = 0x01;  // sector 15
  WriteFileBytes(image, f);

  auto c = OpenVhd(image);
  auto raw = OpenImage(raw_, cfRaw);
  EXPECT_EQ(c->BlockState(0), bsPresent);
  TBytes got(2 * MiB), want(2 * MiB);
  c->Read(0, got.data(), 2 * MiB);
  raw->Read(0, want.data(), 2 * MiB);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 512, want.begin()));
  // Sectors 1 to 14 lie between the two stored ones and must read as zeros.
  EXPECT_TRUE(IsAllZero(got.data() + 512, 15 * 512 - 512));
  EXPECT_TRUE(std::equal(got.begin() + 15 * 512, got.begin() + 16 * 512, want.begin() + 15 * 512));
  EXPECT_TRUE(IsAllZero(got.data() + 16 * 512, 2 * MiB - 16 * 512));
  // A read that starts and ends inside sectors.
  TBytes part(700);
  // The 700 bytes from 7580 are the last 100 of sector 14, the 512 of sector 15 and the first 88
  // of sector 16, so just the middle part comes from the file.
  c->Read(15 * 512 - 100, part.data(), 700);
  EXPECT_TRUE(IsAllZero(part.data(), 100));
  EXPECT_TRUE(std::equal(part.begin() + 100, part.begin() + 612, want.begin() + 15 * 512));
  EXPECT_TRUE(IsAllZero(part.data() + 612, 88));
}

// A dynamic disk's blocks lie in the file in the order they were first written, not in block
// order. Stored on either side of a boundary of the table's index (1,024 blocks of 2 MiB) and in
// reverse order, each block is found where its table entry says and reads as qemu reads it.
TEST_F(VhdTest, BlocksStoredInAnyOrderAreFoundWhereTheirEntriesSay) {
  const std::string raw = dir_ / "wide.raw", image = dir_ / "wide.vhd", shuffled = dir_ / "shuffled.vhd",
                    expected = dir_ / "expected.raw";
  const std::vector<int64_t> stored = {0, 5, 1022, 1023, 1024, 1030, 1400};
  RunOk("truncate -s 3G " + Sh(raw));
  // Seeking b * 512 units of 4096 bytes is b * 2 MiB, the start of block b. Three units are
  // written and the rest of the block stays zero.
  for (const int64_t b : stored) {
    RunOk("dd if=/dev/urandom of=" + Sh(raw) +
          " bs=4096 count=3 conv=notrunc status=none seek=" + std::to_string(b * 512));
  }
  RunOk("qemu-img convert -O vpc -o subformat=dynamic,force_size=on " + Sh(raw) + " " + Sh(image));
  int64_t bat = 0;
  {
    auto c = OpenVhd(image);
    // The swaps below assume that qemu-img stored exactly these blocks and gave no others a table
    // entry.
    ASSERT_EQ(c->CountBlocks()[bsPresent], static_cast<int64_t>(stored.size()));
    bat = c->BatOffset();
  }
  TBytes f = ReadFileBytes(image);
  // Swaps entries from the outside in: 0 with 1400, 5 with 1030 and 1022 with 1024, while 1023 in
  // the middle keeps its own. The data stays where it is, so it now belongs to other blocks.
  for (size_t i = 0, j = stored.size() - 1; i < j; ++i, --j) {
    const uint32_t a = GetU32BE(f, bat + 4 * stored[i]);
    PutU32BE(f, bat + 4 * stored[i], GetU32BE(f, bat + 4 * stored[j]));
    PutU32BE(f, bat + 4 * stored[j], a);
  }
  WriteFileBytes(shuffled, f);
  // After the swaps the image no longer holds the disk in wide.raw, so the expected bytes have to
  // come from qemu-img's reading of the shuffled file.
  RunOk("qemu-img convert -O raw " + Sh(shuffled) + " " + Sh(expected));
  const auto map = QemuMap(shuffled);
  auto c = OpenVhd(shuffled);
  // Block 0 now points to the place block 1400 had, which is later in the file, and this proves
  // the order really was reversed.
  EXPECT_GT(c->BlockFileOffset(0), c->BlockFileOffset(1400));
  ExpectStatesAgree(*c, expected, map);
  ExpectSameBytes(*c, expected);
  std::vector<int64_t> found;
  // The search includes its start and returns a negative number when nothing is left, so going on
  // from b + 1 visits each present block once, in block order.
  for (int64_t b = c->NextPresentBlock(0, c->BlockCount()); b >= 0; b = c->NextPresentBlock(b + 1, c->BlockCount())) {
    found.push_back(b);
  }
  EXPECT_EQ(found, stored);
  // The end of the range is not part of it: block 1400 is present, but a search from 1031 up to
  // 1400 finds nothing.
  EXPECT_EQ(c->NextPresentBlock(1031, 1400), -1);
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST_F(VhdTest, CopiesOfRawDisksReadBackInQemu) {
  struct TWriteCase {
    const char* Name;
    int64_t BlockSize;
    bool LeaveOut;
  };
  const TWriteCase cases[] = {
      {"2M", 2 * MiB, false}, {"512K", 512 * 1024, false}, {"2M, blocks left out", 2 * MiB, true}};
  for (const TWriteCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string out = dir_ / "copy.vhd", expected = dir_ / "expected.raw";
    // Leaving out the first block and the one at 34 MiB must make them read as zeros.
    auto keep = [&](int64_t b) { return b != 0 && b != 17; };
    {
      auto source = OpenImage(raw_, cfAuto);
      CopyThrough(VhdWriterClass(), *source, out, k.BlockSize,
                  k.LeaveOut ? std::function<bool(int64_t)>(keep) : nullptr);
    }
    if (k.LeaveOut) {
      ZeroedCopy(raw_, expected, {{0, 2 * MiB}, {34 * MiB, 2 * MiB}});
    } else {
      ZeroedCopy(raw_, expected, {});
    }
    RunOk("qemu-img compare -q -f raw -F vpc " + Sh(expected) + " " + Sh(out));
    const auto map = QemuMap(out);
    auto copy = OpenVhd(out);
    EXPECT_EQ(copy->BlockSize(), k.BlockSize);
    // A raw disk brings no identity, so the writer fills in its own creator fields, an id that is
    // not null, and a geometry computed from the 75800 sectors.
    EXPECT_EQ(copy->CreatorApp(), "win ");
    EXPECT_EQ(copy->CreatorHostOs(), "Wi2k");
    EXPECT_EQ(copy->CreatorVersion(), 0x000A0000u);
    EXPECT_EQ(copy->Features(), 2u);
    EXPECT_EQ(copy->OriginalSize(), kVhdDiskSize);
    EXPECT_EQ(copy->Cylinders(), 891);
    EXPECT_EQ(copy->Heads(), 5);
    EXPECT_EQ(copy->SectorsPerTrack(), 17);
    EXPECT_FALSE(copy->UniqueId().IsNull());
    ExpectSameBytes(*copy, expected);
    ExpectStatesAgree(*copy, expected, map);
    // Block 0 is the first one written only when it is not left out, so the layout can be checked
    // just in that case.
    if (!k.LeaveOut) {
      // The first block written lies right after the BAT and its sector bitmap; the BAT's padding
      // is zero, and the footer's timestamp counts seconds since 2000.
      const int64_t batBytes = 4 * copy->BlockCount(), bat = (batBytes + 511) / 512 * 512;
      EXPECT_EQ(copy->BlockFileOffset(0), 1536 + bat + 512);
      const TBytes f = ReadFileBytes(out);
      EXPECT_TRUE(IsAllZero(f.data() + 1536 + batBytes, bat - batBytes));
      const int64_t stamp = GetU32BE(f, static_cast<int64_t>(f.size()) - 512 + 24);
      // 946684800 is the start of 2000 in Unix time. The two minutes of tolerance allow for the
      // time between writing the copy and this check.
      EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(time(nullptr) - 946684800), 120.0);
    }
    // Closes the copy before deleting it, as the next case creates a file of the same name.
    copy.reset();
    std::remove(out.c_str());
  }
}

TEST_F(VhdTest, CopiesOfVhdKeepTheSourceIdentity) {
  const std::string image = Convert("source.vhd", "subformat=dynamic,force_size=on");
  const std::string out = dir_ / "copy.vhd";
  {
    auto source = OpenVhd(image);
    // The copy gets a different block size from the 2 MiB of the source, which shows that id,
    // creator, sizes and geometry carry over even when the layout of the file changes.
    CopyThrough(VhdWriterClass(), *source, out, 512 * 1024);
  }
  RunOk("qemu-img compare -q -f vpc -F vpc " + Sh(image) + " " + Sh(out));
  auto src = OpenVhd(image);
  auto copy = OpenVhd(out);
  EXPECT_EQ(copy->UniqueId(), src->UniqueId());
  EXPECT_EQ(copy->CreatorApp(), src->CreatorApp());
  EXPECT_EQ(copy->CreatorVersion(), src->CreatorVersion());
  EXPECT_EQ(copy->CreatorHostOs(), src->CreatorHostOs());
  EXPECT_EQ(copy->Features(), src->Features());
  EXPECT_EQ(copy->OriginalSize(), src->OriginalSize());
  EXPECT_EQ(copy->Cylinders(), src->Cylinders());
  EXPECT_EQ(copy->Heads(), src->Heads());
  EXPECT_EQ(copy->SectorsPerTrack(), src->SectorsPerTrack());
  EXPECT_EQ(copy->BlockSize(), 512 * 1024);
  ExpectSameBytes(*copy, raw_);
}

TEST_F(VhdTest, OnlyFinishMakesTheOutputAnImage) {
  const std::string out = dir_ / "copy.vhd";
  auto source = OpenImage(raw_, cfAuto);
  {
    auto w = VhdWriterClass().Create(out, *source, 2 * MiB);
    TBytes buf(2 * MiB);
    source->Read(0, buf.data(), 2 * MiB);
    w->WriteBlock(0, buf.data(), 2 * MiB);
    // Opens the output while the writer is still alive and has stored a block: no signature may be
    // found at either end yet.
    auto file = TImageFile::Open(out);
    EXPECT_FALSE(VhdContainerClass().Probe(*file));
    // These 1536 bytes are the room for the footer copy and the 1024-byte header, and they stay
    // zero until Finish.
    TBytes head(1536);
    file->Read(0, head.data(), 1536);
    EXPECT_TRUE(IsAllZero(head.data(), 1536)) << "no footer copy or header before Finish";
    // A VHD table entry either points to a block or is unused, so there is no way to record a
    // block as zero. Unlike the VDI writer, this one throws, and callers have to leave such blocks
    // out.
    ExpectError<EPnxError>([&] { w->SkipBlock(1); }, "VHD has no zero block marker", rkOther);
  }
  // Has to come after the scope, because destroying the writer without Finish is what removes the
  // file.
  EXPECT_EQ(FileSizeOf(out), -1) << "an unfinished output must not survive its writer";
}

TEST_F(VhdTest, WriterRefusesWhatVhdCannotHold) {
  const std::string out = dir_ / "out.vhd";
  struct TRefusal {
    int64_t Size;
    int32_t Sector;
    int64_t BlockSize;
    // Selects the expected error: a block size the caller chose badly gives a plain EPnxError,
    // while a disk that the format cannot hold is declined with rkCannotSave.
    bool Declined;
    std::string Message;
  };
  const TRefusal refusals[] = {
      {MiB, 512, MiB, false, "VHD block size 1048576 is neither 512 KB nor 2 MB, the only sizes Windows mounts"},
      {MiB, 512, 4096, false, "VHD block size 4096 is neither 512 KB nor 2 MB, the only sizes Windows mounts"},
      {0x1FE00000200, 512, 2 * MiB, true, "VHD cannot hold a 2190433321472-byte disk"},
      {0, 512, 2 * MiB, true, "VHD cannot hold a 0-byte disk"},
      {MiB, 4096, 2 * MiB, true, "VHD cannot hold a disk with 4096-byte sectors"},
  };
  for (const TRefusal& r : refusals) {
    SCOPED_TRACE(r.Message);
    // Large blocks keep the fake disk's state list short. The size just over the limit needs 8161
    // of them after rounding up, and the empty disk none.
    const int64_t bs = 256 * MiB;
    TMemContainer s(r.Size, bs, std::vector<TBlockState>(static_cast<size_t>((r.Size + bs - 1) / bs), bsAbsent),
                    r.Sector);
    auto create = [&] { VhdWriterClass().Create(out, s, r.BlockSize); };
    if (r.Declined) {
      ExpectError<EDeclined>(create, r.Message, rkCannotSave);
    } else {
      ExpectError<EPnxError>(create, r.Message, rkOther);
    }
    // A refusal must come before the output is created, so no file may exist after any of them.
    EXPECT_EQ(FileSizeOf(out), -1);
  }
  // The largest disk VHD holds is accepted; an empty one of it reads back as all absent.
  TMemContainer big(kVhdMaxVirtualSize, 256 * MiB, std::vector<TBlockState>(8160, bsAbsent));
  // 8160 blocks of 256 MiB make 2040 GB. Finish is called without a block having been written, so
  // the result holds just its structures and a table of unused entries.
  ASSERT_TRUE(VhdWriterClass().Create(out, big, 2 * MiB)->Finish());
  auto c = OpenVhd(out);
  EXPECT_EQ(c->VirtualSize(), kVhdMaxVirtualSize);
  // That is 1044480 blocks of 2 MiB, each of them absent.
  EXPECT_EQ(c->CountBlocks()[bsAbsent], kVhdMaxVirtualSize / (2 * MiB));
}

}  // namespace
