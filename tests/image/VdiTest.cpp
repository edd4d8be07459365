// VDI reading and writing against qemu-img: its images must read back byte for byte with the
// block states it reports, our copies must compare equal and pass its check, and damaged or
// unsupported images must be declined with their reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vdi.h"
#include "tests/image/ContainerChecks.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxcheck;

namespace {

// Tests a VDI reader and writer with qemu-img as the independent judge. The fixture turns a raw
// disk into a VDI, and the reading tests compare bytes, block states and header fields with what
// qemu-img reports. The decline cases make a small edit in a copy of one converted image and
// expect an exact exception type, reason and message. The writer tests run the other way: qemu-img
// checks and compares the copies, and a file counts as an image only after Finish. The disk's odd
// size leaves its last block short, so the readers and writers meet that edge too.
constexpr int64_t kVdiDiskSize = 37 * MiB + 12288;
// 37 whole blocks plus 12288 bytes make 38, so block 37 covers just 12288 bytes of the disk. The
// edited table lengths and the numbers in their messages are derived from this count, for example
// 37 entries for a table that is one too short.
constexpr int64_t kBlocks = 38;  // of 1 MiB, the last one short

bool VdiExists(const std::string& path) { return std::filesystem::exists(path); }

// Constructs the container directly instead of going through OpenImage, so no format detection
// stands between the file and the VDI reader, and the accessors of the concrete type can be used
// without a cast.
std::unique_ptr<TVdiContainer> OpenVdi(const std::string& path) {
  return std::make_unique<TVdiContainer>(TImageFile::Open(path));
}

// The raw source disk raw_ and the working directory dir_ come from the base class. VdiDecline
// derives from this class to reuse Convert.
class VdiTest : public TToolDiskSuite<VdiTest> {
 protected:
  // The options text is put after -o as it stands, so it must not be empty. The two paths do go
  // through Sh. Reusing a name within the same directory replaces the earlier image.
  std::string Convert(const std::string& name, const std::string& options) {
    const std::string image = dir_ / name;
    RunOk("qemu-img convert -O vdi -o " + options + " " + Sh(raw_) + " " + Sh(image));
    return image;
  }
};

// Each image is judged twice: its bytes against the raw disk, and its block states against the map
// qemu-img gives for the same file.
TEST_F(VdiTest, QemuImagesReadBackByteForByte) {
  struct TQemuCase {
    const char* Name;
    const char* Options;
    int32_t Type;
  };
  const TQemuCase cases[] = {{"dynamic", "static=off", kVdiTypeNormal}, {"static", "static=on", kVdiTypeFixed}};
  for (const TQemuCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // The .img name shows that the signature, not the extension, decides the format.
    const std::string image = Convert(std::string(k.Name) + ".img", k.Options);
    const auto map = QemuMap(image);
    auto c = OpenImage(image, cfAuto);
    ASSERT_EQ(c->Format(), cfVdi);
    // A cast to a reference throws when the type is wrong, so the ASSERT on the format comes first
    // and ends the test with a readable failure.
    auto& vdi = dynamic_cast<TVdiContainer&>(*c);
    EXPECT_EQ(vdi.ImageType(), k.Type);
    EXPECT_EQ(c->VirtualSize(), kVdiDiskSize);
    EXPECT_EQ(c->BlockSize(), MiB);
    EXPECT_EQ(c->BlockCount(), kBlocks);
    ExpectSameBytes(*c, raw_);
    ExpectStatesAgree(*c, raw_, map);
    // A fixed image has a slot for each block, zeros included, so all 38 count as present. A
    // dynamic one leaves out blocks that hold nothing, so at least one must be absent.
    if (k.Type == kVdiTypeFixed) {
      EXPECT_EQ(c->CountBlocks()[bsPresent], kBlocks);
    } else {
      EXPECT_GT(c->CountBlocks()[bsAbsent], 0);
    }
    EXPECT_EQ(c->Description(), Fmt("VDI image id {%s}, modification id {%s}", vdi.ImageUuid().ToString(),
                                    vdi.ModificationUuid().ToString()));
  }
}

// ---------------------------------------------------------------------------------------------
// Mutated images

struct TVdiDeclineCase {
  // One edit and the refusal it must cause. What has to match the entry at the same position in
  // kVdiDeclines, because the test looks the case up by that name.
  const char* What;
  std::function<void(TBytes&)> Mutate;
  TSort Sort;
  TReasonKind Kind;
  // The text goes through Fmt once more with the path. Messages that are themselves built by Fmt
  // therefore write %%s, which the first pass turns into the %s that the second one fills.
  std::string Message;  // a %s stands for the mutated file's path
};

// Header fields are given at their offset in the header, which begins at byte 72 of the file.
void Header32(TBytes& f, int64_t at, uint32_t v) { PutU32LE(f, 72 + at, v); }

// The names of the cases of VdiDecline.DamagedAndUnsupportedImagesAreDeclined, in order.
const char* const kVdiDeclines[] = {
    "too short",
    "no signature",
    "version 2.0",
    "version 0.3",
    "header size 383",
    "header size 4097",
    "undo",
    "differencing",
    "unknown type",
    "linked to a parent",
    "parent modification only",
    "4K sectors",
    "disk size not sectors",
    "negative disk size",
    "block size",
    "block extra",
    "table too short",
    "table far too long",
    "table inside the header",
    "table past the file",
    "data offset off sectors",
    "table entry beyond the disk",
    "block outside the file",
    "two blocks in one slot",
    "allocated count",
};

// The parameter is just a case's name, not the case. GoogleTest wants its parameters when tests
// are registered, while the cases need offsets and sizes measured in an image that exists only
// once a test runs.
class VdiDecline : public VdiTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The image every case mutates a copy of, and where its parts lie.
  struct TSource {
    TBytes Bytes;
    // Present becomes the first stored block and Other the last, with -1 meaning none was found.
    // Allocated is the count the unedited image reports, which the "allocated count" case raises
    // by one.
    int64_t MapOffset = 0, DataOffset = 0, Present = -1, Other = -1, Allocated = 0;
  };
  // GoogleTest creates a new fixture object for each parameter, so the image has to live in a
  // static member to be shared by the cases.
  inline static std::unique_ptr<TSource> source_;
};

TEST_P(VdiDecline, DamagedAndUnsupportedImagesAreDeclined) {
  // The ASSERT lines inside this lambda leave the lambda, not the test. That is why the returned
  // pointer is checked before anything is read through it.
  const TSource* shared = SharedByTheTable(source_, [&](TSource& s) {
    const std::string image = Convert("source.vdi", "static=off");
    auto c = OpenVdi(image);
    s.MapOffset = c->BlockMapOffset();
    s.DataOffset = c->DataOffset();
    s.Allocated = c->AllocatedBlocks();
    // The cases assume a table of exactly 38 entries: they write an entry 38 just behind it and
    // quote the length in their messages.
    ASSERT_EQ(c->MapEntries(), kBlocks);
    // The first present block fills Present, and each later one overwrites Other, which so ends up
    // as the last. The "two blocks in one slot" case needs these to be two different blocks.
    for (int64_t b = 0; b < kBlocks; ++b) {
      if (c->BlockState(b) != bsPresent) continue;
      (s.Present < 0 ? s.Present : s.Other) = b;
    }
    ASSERT_GE(s.Present, 0);
    ASSERT_GT(s.Other, s.Present);
    s.Bytes = ReadFileBytes(image);
  });
  if (!shared) return;
  const int64_t mapOffset = shared->MapOffset, dataOffset = shared->DataOffset, present = shared->Present,
                other = shared->Other, allocated = shared->Allocated;
  const TBytes& source = shared->Bytes;
  const auto size = static_cast<int64_t>(source.size());
  // Table entries are 32-bit little-endian numbers, so entry i lies at mapOffset + 4 * i.
  auto entry = [&](TBytes& f, int64_t i, uint32_t v) { PutU32LE(f, mapOffset + 4 * i, v); };

  // The whole table is built for each parameter, though just one case is then applied. Many edits
  // sit right at a limit: 455 bytes is one less than the 72 bytes before the header plus the
  // smallest header of 384, and sizes 383 and 4097 are one outside 384..4096. The negative disk
  // size is written as ~511, which read as a signed number is -512.
  const std::vector<TVdiDeclineCase> cases = {
      {"too short", [](TBytes& f) { f.resize(455); }, sDeclined, rkIncomplete,
       "%s is truncated: 455 bytes is too short for a VDI header"},
      {"no signature", [](TBytes& f) { f[64] ^= 1; }, sParse, rkDamaged, "No VDI signature"},
      {"version 2.0", [](TBytes& f) { PutU32LE(f, 68, 0x00020000); }, sDeclined, rkUnsupported,
       "VDI header version 2.0 is not supported"},
      {"version 0.3", [](TBytes& f) { PutU32LE(f, 68, 0x00000003); }, sDeclined, rkUnsupported,
       "VDI header version 0.3 is not supported"},
      {"header size 383", [](TBytes& f) { Header32(f, 0, 383); }, sParse, rkDamaged,
       "Header size 383 is not 384..4096 or exceeds the file"},
      {"header size 4097", [](TBytes& f) { Header32(f, 0, 4097); }, sParse, rkDamaged,
       "Header size 4097 is not 384..4096 or exceeds the file"},
      {"undo", [](TBytes& f) { Header32(f, 4, 3); }, sDeclined, rkSnapshot,
       "Undo disk: commit or discard it in VirtualBox first"},
      {"differencing", [](TBytes& f) { Header32(f, 4, 4); }, sDeclined, rkSnapshot,
       "Differencing disk: merge it into its parent first"},
      {"unknown type", [](TBytes& f) { Header32(f, 4, 5); }, sParse, rkDamaged,
       "Image type 5 is not normal, fixed, undo or differencing"},
      {"linked to a parent", [](TBytes& f) { f[72 + 352 + 15] = 1; }, sDeclined, rkSnapshot,
       "Differencing disk: it is linked to a parent; merge it into its parent first"},
      {"parent modification only", [](TBytes& f) { f[72 + 368] = 1; }, sDeclined, rkSnapshot,
       "Differencing disk: it is linked to a parent; merge it into its parent first"},
      {"4K sectors", [](TBytes& f) { Header32(f, 288, 4096); }, sParse, rkDamaged, "Sector size 4096 is not 512"},
      {"disk size not sectors", [](TBytes& f) { PutU64LE(f, 72 + 296, 1000); }, sParse, rkDamaged,
       "Disk size 1000 is not a positive number of sectors"},
      {"negative disk size", [](TBytes& f) { PutU64LE(f, 72 + 296, ~uint64_t{511}); }, sParse, rkDamaged,
       "Disk size -512 is not a positive number of sectors"},
      {"block size", [](TBytes& f) { Header32(f, 304, 3000); }, sParse, rkDamaged,
       "Block size 3000 is not a power of two in 512..268435456"},
      {"block extra", [](TBytes& f) { Header32(f, 308, 100); }, sParse, rkDamaged,
       "Block extra of 100 bytes is not a sane number of sectors"},
      {"table too short", [](TBytes& f) { Header32(f, 312, kBlocks - 1); }, sParse, rkDamaged,
       "Block table of 37 entries cannot cover 38 blocks"},
      {"table far too long", [](TBytes& f) { Header32(f, 312, kBlocks + 4097); }, sParse, rkDamaged,
       Fmt("Block table of %d entries is far past the 38 blocks of the disk", kBlocks + 4097)},
      {"table inside the header", [](TBytes& f) { Header32(f, 268, 256); }, sParse, rkDamaged,
       "Block table at 0x100 (38 entries) is misplaced"},
      {"table past the file", [&](TBytes& f) { Header32(f, 268, static_cast<uint32_t>(size)); }, sDeclined,
       rkIncomplete,
       Fmt("%%s is truncated: block table at 0x%x (38 entries) lies outside the %d-byte file", size, size)},
      {"data offset off sectors", [&](TBytes& f) { Header32(f, 272, static_cast<uint32_t>(dataOffset + 1)); }, sParse,
       rkDamaged, Fmt("Data offset 0x%x is misplaced", dataOffset + 1)},
      {"table entry beyond the disk",
       [&](TBytes& f) {
         // The length goes up to 39 first, so that entry 38 belongs to the table. Its block would
         // begin at 38 MiB, past the end of the 37 MiB + 12288 byte disk, so even a zero-block
         // marker there is an error.
         Header32(f, 312, kBlocks + 1);
         entry(f, kBlocks, kVdiZeroBlock);
       },
       sParse, rkDamaged, Fmt("Block table entry 38 marks a block beyond the %d-byte disk", kVdiDiskSize)},
      {"block outside the file", [&](TBytes& f) { entry(f, present, 0x00FFFFFF); }, sDeclined, rkIncomplete,
       Fmt("%%s is truncated: block %d at 0x%x lies outside the %d-byte file", present,
           dataOffset + int64_t{0x00FFFFFF} * MiB, size)},
      {"two blocks in one slot",
       [&](TBytes& f) { PutU32LE(f, mapOffset + 4 * other, GetU32LE(f, mapOffset + 4 * present)); }, sParse, rkDamaged,
       "A block or table overlaps another structure"},
      {"allocated count", [&](TBytes& f) { Header32(f, 316, static_cast<uint32_t>(allocated + 1)); }, sDeclined,
       rkDamaged,
       Fmt("The header counts %d allocated blocks, the table holds %d; open and cleanly close the disk in VirtualBox "
           "first",
           allocated + 1, allocated)},
  };
  // Ties the names used as parameters to the table built here, so a case added to one list but not
  // to the other shows up as a failure.
  ExpectNamesMatch(cases, kVdiDeclines);
  const TVdiDeclineCase* found = FindCase(cases, GetParam());
  // The pointer is dereferenced next, so a name without a case must end the test here.
  ASSERT_NE(found, nullptr);
  const TVdiDeclineCase& k = *found;
  const std::string path = dir_ / "mutated.vdi";
  // The edit works on a private copy, because the source bytes are shared with the other cases.
  TBytes f = source;
  k.Mutate(f);
  WriteFileBytes(path, f);
  const std::string message = Fmt(k.Message, path);
  auto open = [&] { OpenVdi(path); };
  // Sort picks the exception type and Kind the reason, and the two are independent: "allocated
  // count" is declined with rkDamaged, while "no signature" is a parse error with the same reason.
  if (k.Sort == sDeclined) {
    ExpectError<EDeclined>(open, message, k.Kind);
  } else {
    ExpectError<EParseError>(open, message, k.Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(VdiTest, VdiDecline, ::testing::ValuesIn(kVdiDeclines), TWhatNamer());

// What differs without harm: version 1.0, a longer table whose extra entries are unused, and a
// 400-byte header whose LCHS geometry is read.
TEST_F(VdiTest, HarmlessDifferencesOpen) {
  const std::string image = Convert("source.vdi", "static=off");
  // The container is a temporary that is gone at the end of the statement; just its table offset
  // is kept for the edits.
  const int64_t mapOffset = OpenVdi(image)->BlockMapOffset();
  const TBytes source = ReadFileBytes(image);
  auto entry = [&](TBytes& f, int64_t i, uint32_t v) { PutU32LE(f, mapOffset + 4 * i, v); };
  const std::string path = dir_ / "mutated.vdi";
  TBytes f = source;
  // The major version is in the high 16 bits and the minor in the low 16, so this is 1.0.
  PutU32LE(f, 68, 0x00010000);
  Header32(f, 312, kBlocks + 3);
  // Entries 38 to 40 lie past the disk's last block and must say unallocated, since an entry that
  // marks a block out there makes the reader refuse the image.
  for (int64_t i = kBlocks; i < kBlocks + 3; ++i) entry(f, i, kVdiUnallocated);
  WriteFileBytes(path, f);
  ExpectSameBytes(*OpenVdi(path), raw_);
  // Starts again from the unedited bytes, so the longer table and the older version do not mix
  // with the longer header.
  f = source;
  // 400 bytes are the 384 of the smaller header plus 16 for four 32-bit numbers at offsets 384,
  // 388, 392 and 396. They get the values 100 to 103, so a swapped field would show.
  Header32(f, 0, 400);
  for (uint32_t i = 0; i < 4; ++i) Header32(f, 384 + 4 * i, 100 + i);
  WriteFileBytes(path, f);
  auto c = OpenVdi(path);
  EXPECT_EQ(c->LchsGeometry(), (TVdiGeometry{100, 101, 102, 103}));
  ExpectSameBytes(*c, raw_);
  // The unedited image reports an empty geometry, which shows that the numbers above were read
  // from the added fields.
  EXPECT_EQ(OpenVdi(image)->LchsGeometry(), TVdiGeometry{});
}

// Probing asks for less than opening. A 72-byte file with the signature at byte 64 is recognised,
// although the reader declines even 455 bytes as too short. With 71 bytes the signature is still
// whole, yet the probe says no, so it needs the full 72.
TEST(VdiProbe, SignatureInThePreHeaderIsEnough) {
  TTempDir dir;
  const std::string path = dir / "short.vdi";
  TBytes f(72, 0);
  PutU32LE(f, 64, kVdiSignature);
  WriteFileBytes(path, f);
  EXPECT_TRUE(VdiContainerClass().Probe(*TImageFile::Open(path)));
  f.resize(71);
  WriteFileBytes(path, f);
  EXPECT_FALSE(VdiContainerClass().Probe(*TImageFile::Open(path)));
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST_F(VdiTest, CopiesReadBackInQemuAndKeepTheSourceIdentity) {
  const std::string qemuVdi = Convert("source.vdi", "static=off");
  struct TWriteCase {
    const char* Name;
    std::string Source;
    int64_t BlockSize;
    bool LeaveOut;
  };
  const TWriteCase cases[] = {
      {"raw", raw_, MiB, false},
      {"raw, a block left out", raw_, MiB, true},
      {"VDI", qemuVdi, MiB, false},
  };
  for (const TWriteCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string out = dir_ / "copy.vdi", expected = dir_ / "expected.raw";
    // With 1 MiB blocks this is block 16. The writer is not given it, so the copy must read as
    // zeros there.
    const int64_t leftOut = 16 * MiB / k.BlockSize;  // the block at 16 MiB: the partition's first
    auto keep = [&](int64_t b) { return b != leftOut; };
    // Both stay null unless the source turns out to be a VDI, and that decides further down which
    // identity the copy must carry.
    TGuid sourceId, sourceModification;
    {
      auto source = OpenImage(k.Source, cfAuto);
      if (auto* vdi = dynamic_cast<TVdiContainer*>(source.get())) {
        sourceId = vdi->ImageUuid();
        sourceModification = vdi->ModificationUuid();
      }
      CopyThrough(VdiWriterClass(), *source, out, k.BlockSize,
                  k.LeaveOut ? std::function<bool(int64_t)>(keep) : nullptr);
    }
    // Builds what the copy should read as: the raw disk with the left-out range, given as offset
    // and length, set to zero, or an unchanged copy when nothing is left out.
    ZeroedCopy(raw_, expected,
               k.LeaveOut ? std::vector<std::pair<int64_t, int64_t>>{{16 * MiB, k.BlockSize}}
                          : std::vector<std::pair<int64_t, int64_t>>{});
    const bool qemuReads = k.BlockSize == MiB;
    if (qemuReads) {
      RunOk("qemu-img compare -q -f raw -F vdi " + Sh(expected) + " " + Sh(out));
      RunOk("qemu-img check -q -f vdi " + Sh(out));
    }
    const auto map = qemuReads ? QemuMap(out) : nlohmann::json::array();
    auto copy = OpenVdi(out);
    ExpectSameBytes(*copy, expected);
    ExpectStatesAgree(*copy, expected, map);
    EXPECT_EQ(copy->BlockSize(), k.BlockSize);
    EXPECT_EQ(copy->ImageType(), kVdiTypeNormal);
    // The block table starts at 1 MiB and its 38 entries take 152 bytes, so the data can begin at
    // the next MiB boundary.
    EXPECT_EQ(copy->BlockMapOffset(), MiB);
    EXPECT_EQ(copy->DataOffset(), 2 * MiB);
    EXPECT_EQ(copy->LegacyGeometry()[3], 512u);
    EXPECT_EQ(copy->LchsGeometry()[3], 512u);
    // All-zero blocks were skipped: they read back as zero blocks, never stored.
    EXPECT_GT(copy->CountBlocks()[bsZero], 0);
    // A copy of a VDI keeps both ids of its source. A raw disk has none to hand on, so the writer
    // must supply an image id that is not null and differs from the modification id.
    if (!sourceId.IsNull()) {
      EXPECT_EQ(copy->ImageUuid(), sourceId);
      EXPECT_EQ(copy->ModificationUuid(), sourceModification);
    } else {
      EXPECT_FALSE(copy->ImageUuid().IsNull());
      EXPECT_NE(copy->ImageUuid(), copy->ModificationUuid());
    }
    // The file ends with the last slot, whole even when the disk's last block is short.
    EXPECT_EQ(copy->File()->Size(), copy->DataOffset() + copy->AllocatedBlocks() * k.BlockSize);
    // The next case writes to the same name, so the reader gives up the file before it is removed.
    copy.reset();
    RunOk("rm -f " + Sh(out));
  }
}

TEST_F(VdiTest, OnlyFinishMakesTheCopyAnImage) {
  const std::string out = dir_ / "copy.vdi";
  auto source = OpenImage(raw_, cfRaw);
  TBytes block(MiB);
  source->Read(16 * MiB, block.data(), static_cast<int32_t>(MiB));
  {
    // This writer is destroyed without Finish, which must remove its file. The EXPECT_FALSE after
    // the scope depends on the destructor having run.
    auto w = VdiWriterClass().Create(out, *source, MiB);
    w->WriteBlock(16, block.data(), static_cast<int32_t>(MiB));
    w->SkipBlock(17);
    // While the copy is being written its signature field is still zero, so a file left behind by
    // an interrupted run would not pass for a VDI.
    EXPECT_EQ(GetU32LE(ReadFileBytes(out), 64), 0u);  // no signature yet
  }
  EXPECT_FALSE(VdiExists(out));
  {
    auto w = VdiWriterClass().Create(out, *source, MiB);
    w->WriteBlock(16, block.data(), static_cast<int32_t>(MiB));
    w->SkipBlock(17);
    ASSERT_TRUE(w->Finish());
  }
  auto copy = OpenVdi(out);
  // The three ways to treat a block give three states: written is present, skipped is a zero
  // block, and never handed over is absent. Only the written one takes a slot, so the allocated
  // count is 1.
  EXPECT_EQ(copy->BlockState(16), bsPresent);
  EXPECT_EQ(copy->BlockState(17), bsZero);
  EXPECT_EQ(copy->BlockState(18), bsAbsent);
  EXPECT_EQ(copy->BlockFileOffset(16), 2 * MiB);  // slot 0: blocks take slots in the order written
  EXPECT_EQ(copy->AllocatedBlocks(), 1);
}

// Blocks handed over out of order take slots in that order; skipped ones read as zero blocks,
// blocks never handed over as unallocated, and qemu reads the disk the source is.
TEST_F(VdiTest, BlocksInAnyOrderKeepTheirSlots) {
  const std::string raw = dir_ / "blocks.raw", out = dir_ / "blocks.vdi";
  MakeRawWithBlocks(raw, 64, {3, 16, 40});
  {
    auto source = OpenImage(raw, cfAuto);
    // The first list is written in that order and the second is skipped. Block 40 therefore gets
    // slot 0, block 3 slot 1 and block 16 slot 2, which the offsets below confirm.
    CopyBlocksInOrder(VdiWriterClass(), *source, out, {40, 3, 16}, {0, 17, 63});
  }
  RunOk("qemu-img check " + Sh(out));
  RunOk("qemu-img compare -q " + Sh(raw) + " " + Sh(out));
  auto copy = OpenVdi(out);
  EXPECT_EQ(copy->BlockFileOffset(40), copy->DataOffset());
  EXPECT_EQ(copy->BlockFileOffset(3), copy->DataOffset() + MiB);
  EXPECT_EQ(copy->BlockFileOffset(16), copy->DataOffset() + 2 * MiB);
  for (int64_t b : {0, 17, 63}) EXPECT_EQ(copy->BlockState(b), bsZero) << b;
  for (int64_t b : {1, 18, 62}) EXPECT_EQ(copy->BlockState(b), bsAbsent) << b;
  // Exactly the three skipped blocks count as zero blocks, so blocks that were never handed over
  // are not mistaken for them.
  EXPECT_EQ(copy->CountBlocks()[bsZero], 3);
}

TEST(VdiWriter, RefusesBeforeMakingAFile) {
  TTempDir dir;
  const std::string out = dir / "copy.vdi";
  TMemContainer small(4 * MiB, MiB, std::vector<TBlockState>(4, bsPresent));
  TMemContainer wide(4 * MiB, MiB, std::vector<TBlockState>(4, bsPresent), 4096);
  // qemu refuses every other block size ("block size 131072 is not 1048576").
  for (int64_t size : {65536, 131072, 2 * 1048576}) {
    // A block size the caller chose badly is a plain EPnxError, whereas a disk that the format has
    // no way to hold is declined with rkCannotSave.
    ExpectError<EPnxError>([&] { VdiWriterClass().Create(out, small, size); },
                           Fmt("VDI block size %d is not 1 MB, the only block size qemu and VirtualBox open", size),
                           rkOther);
  }
  ExpectError<EDeclined>([&] { VdiWriterClass().Create(out, wide, MiB); },
                         "VDI cannot hold a disk with 4096-byte sectors", rkCannotSave);
  EXPECT_FALSE(VdiExists(out));
}

TEST(VdiWriter, DataOffsetFollowsTheBlockMap) {
  EXPECT_EQ(VdiWriterDataOffset(1), 2 * MiB);
  // The table starts at 1 MiB. 262144 entries of 4 bytes fill exactly 1 MiB and end at 2 MiB,
  // where the data can start; one more entry spills over and pushes the data to 3 MiB.
  EXPECT_EQ(VdiWriterDataOffset(262144), 2 * MiB);
  EXPECT_EQ(VdiWriterDataOffset(262145), 3 * MiB);
}

}  // namespace
