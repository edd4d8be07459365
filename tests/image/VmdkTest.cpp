// VMDK sparse extents against qemu-img: every subformat qemu writes is read back byte for byte or
// declined as it must be, our single-file copies compare equal and pass qemu's check, and
// damaged extents are declined with their reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Vmdk.h"
#include "engine/image/Image.VmdkSplit.h"
#include "tests/image/ContainerChecks.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxcheck;

namespace {

// 75800 sectors. The length is no multiple of 64 KiB, so the last of the 593 grains is only partly
// covered by the disk.
constexpr int64_t kVmdkDiskSize = 37 * MiB + 12288;
constexpr int64_t K64 = 65536;
// Past 4 GiB, so that qemu cuts three pieces; data sits on both sides of the first cut.
constexpr int64_t kVmdkBigSize = 4 * 1024 * MiB + MiB + 512;

bool VmdkExists(const std::string& path) { return std::filesystem::exists(path); }

// Builds the container straight on the file and hands the file over to it, without the format
// detection of OpenImage. An error seen through this helper therefore comes from reading the
// extent itself.
std::unique_ptr<TVmdkContainer> OpenVmdk(const std::string& path) {
  return std::make_unique<TVmdkContainer>(TImageFile::Open(path));
}

class VmdkTest : public TToolDiskSuite<VmdkTest> {
 protected:
  // Makes the large raw disk once for the suite. Without a suite folder there is nothing to
  // prepare.
  static void SetUpTestSuite() {
    TToolDiskSuite::SetUpTestSuite();
    if (!suiteDir_) return;
    suiteBig_ = *suiteDir_ / "big.raw";
    RunOk("truncate -s " + std::to_string(kVmdkBigSize) + " " + Sh(suiteBig_));
    // Each pair is a start sector and a count: 1 MiB into the disk, across the cut at sector
    // 4194304, 4 KiB that fill only part of a grain in the second piece, and the very last sector.
    // The last count is 1, so the file does not grow.
    for (const auto& [at, count] : {std::pair<int64_t, int>{2048, 128}, {4194240, 128}, {6301696, 8}, {8390656, 1}}) {
      RunOk("dd if=/dev/urandom of=" + Sh(suiteBig_) + " bs=512 seek=" + std::to_string(at) +
            " count=" + std::to_string(count) + " conv=notrunc status=none");
    }
  }
  // Returns the path to open, which for the split and flat subformats is the descriptor; qemu puts
  // the extent files beside it in the same folder.
  std::string Convert(const std::string& raw, const std::string& name, const std::string& subformat) {
    const std::string image = dir_ / name;
    RunOk("qemu-img convert -O vmdk -o subformat=" + subformat + " " + Sh(raw) + " " + Sh(image));
    return image;
  }
  inline static std::string suiteBig_;
};

// Converts a raw disk to each subformat in turn and either expects the refusal or compares facts,
// bytes and block states with the raw disk and with qemu's map. The names are reused, so each
// round ends by deleting its files.
TEST_F(VmdkTest, QemuSubformatsReadBackOrAreDeclined) {
  const std::string unsupportedKind =
      "A %s disk keeps its data in extent files of an unsupported kind; convert it to monolithicSparse with VMware or "
      "qemu-img";
  struct TQemuCase {
    const char* Subformat;
    bool Big;
    // The count includes the descriptor of a split disk: the small disk fits in one piece and
    // gives 2, the big one is cut into three and gives 4.
    int32_t Files;  // 0: declined
    TReasonKind Kind;
    std::string Message;
  };
  const TQemuCase cases[] = {
      {"monolithicSparse", false, 1, rkOther, ""},
      {"twoGbMaxExtentSparse", false, 2, rkOther, ""},
      {"twoGbMaxExtentSparse", true, 4, rkOther, ""},
      {"streamOptimized", false, 0, rkUnsupported,
       "streamOptimized (compressed) disk: convert it to monolithicSparse with VMware or qemu-img first"},
      {"monolithicFlat", false, 0, rkUnsupported, Fmt(unsupportedKind, "monolithicFlat")},
      {"twoGbMaxExtentFlat", false, 0, rkUnsupported, Fmt(unsupportedKind, "twoGbMaxExtentFlat")},
  };
  for (const TQemuCase& k : cases) {
    SCOPED_TRACE(std::string(k.Subformat) + (k.Big ? " (big)" : ""));
    const std::string raw = k.Big ? suiteBig_ : raw_;
    const std::string image = Convert(raw, "disk.vmdk", k.Subformat);
    if (k.Files == 0) {
      ExpectError<EDeclined>([&] { OpenImage(image, cfAuto); }, k.Message, k.Kind);
      // The star stays outside the quoted path so that the shell expands it; this also removes the
      // extent files beside disk.vmdk.
      RunOk("rm -f " + Sh(dir_.Path()) + "/disk*");
      continue;
    }
    // qemu reads the map before the image is opened below, since our lock would keep it out.
    const auto map = QemuMap(image);
    {
      auto c = OpenImage(image, cfAuto);
      ASSERT_EQ(c->Format(), cfVmdk);
      EXPECT_EQ(c->Layout(), k.Files > 1 ? clSplit : clSingle);
      EXPECT_EQ(c->VirtualSize(), k.Big ? kVmdkBigSize : kVmdkDiskSize);
      EXPECT_EQ(c->BlockSize(), 65536);
      EXPECT_EQ(static_cast<int32_t>(c->FileNames().size()), k.Files);
      // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
      // id open, which differs with each conversion.
      EXPECT_EQ(c->Description().rfind("VMDK content id ", 0), 0u) << c->Description();
      const TContainerFacts facts = c->GetFacts();
      EXPECT_EQ(facts.FileCount, k.Files);
      if (k.Files == 2) {
        EXPECT_EQ(facts.LargestPiece, kVmdkDiskSize);  // one piece holds the whole disk
      }
      if (k.Files == 4) {
        EXPECT_EQ(facts.LargestPiece, 2048 * MiB);
      }
      ExpectSameBytes(*c, raw);
      ExpectStatesAgree(*c, raw, map);
    }
    RunOk("rm -f " + Sh(dir_.Path()) + "/disk*");
  }
}

// The grain tables of a disk qemu lays out whole lie in holes of the file but where data was
// written; they are read in windows over the stored ranges, and a table need not begin on a
// block of the file system. Grains written at random places of a 64 GiB disk (tables in
// scattered stored pages, some crossing into a hole) must be found exactly where qemu's own map
// puts them, and every other grain unallocated.
TEST_F(VmdkTest, RandomGrainsAreFoundWhereQemuMapsThem) {
  if (!HaveTool("qemu-io")) GTEST_SKIP() << "qemu-io is not installed";
  // The fixed seed makes each run write to the same grains, so a failure can be repeated.
  std::mt19937_64 rng(20261217);
  for (int round = 0; round < 3; ++round) {
    const std::string image = dir_ / ("random" + std::to_string(round) + ".vmdk");
    RunOk("qemu-img create -q -f vmdk " + Sh(image) + " 64G");
    // 64 GiB / 64 KiB = 1048576 grains, spread over 2048 tables of 512 entries.
    const int64_t grains = 64 * 1024 * MiB / K64;
    std::string writes;
    for (int k = 0; k < 40; ++k) {
      const int64_t grain = static_cast<int64_t>(rng() % static_cast<uint64_t>(grains));
      // The pattern runs from 1 to 40 and is never zero, so each write stores real data. 4 KiB at
      // the start of a grain are enough to have the whole grain allocated.
      writes += " -c 'write -q -P " + std::to_string(1 + k) + " " + std::to_string(grain * K64) + " 4096'";
    }
    RunOk("qemu-io -f vmdk" + writes + " " + Sh(image));
    // Built from qemu's map and not from the list of writes, so a grain that was drawn twice still
    // counts once.
    std::vector<std::pair<int64_t, int64_t>> expected;  // grain, file offset
    for (const auto& e : QemuMap(image)) {
      if (!e["data"].get<bool>()) continue;
      const int64_t start = e["start"], length = e["length"];
      // One range of the map can span several neighbouring grains, so it is split up. A range of
      // 131072 bytes gives two entries, the second with both its grain and its file offset moved
      // on by one grain.
      for (int64_t at = start; at < start + length; at += K64) {
        expected.emplace_back(at / K64, e["offset"].get<int64_t>() + (at - start));
      }
    }
    auto c = OpenVmdk(image);
    std::vector<std::pair<int64_t, int64_t>> found;
    // Each search starts one past the last hit and a negative result ends the loop. The grains
    // come out in ascending order, the same as the ranges of the map, so the two lists can be
    // compared directly.
    for (int64_t b = c->NextPresentBlock(0, c->BlockCount()); b >= 0; b = c->NextPresentBlock(b + 1, c->BlockCount())) {
      found.emplace_back(b, c->BlockFileOffset(b));
    }
    EXPECT_EQ(found, expected) << "round " << round;
    EXPECT_EQ(c->CountBlocks()[bsPresent], static_cast<int64_t>(expected.size()));
    EXPECT_EQ(c->CountBlocks()[bsAbsent], grains - static_cast<int64_t>(expected.size()));
  }
}

// An empty file with the name of the disk and ".lck" is enough: its existence counts and not its
// content.
TEST_F(VmdkTest, LockBesideTheDiskDeclinesItAsInUse) {
  const std::string image = Convert(raw_, "disk.vmdk", "monolithicSparse");
  WriteFileBytes(image + ".lck", {});
  ExpectError<EDeclined>([&] { OpenImage(image, cfAuto); },
                         image +
                             ".lck exists: VMware holds the disk, or was not shut down cleanly; power the VM off "
                             "or remove the lock",
                         rkInUse);
}

// ---------------------------------------------------------------------------------------------
// Mutated extents

struct TVmdkDeclineCase {
  const char* What;
  // Works on the bytes of a sound image in memory; the test writes the result to a new file.
  std::function<void(TBytes&)> Mutate;
  TSort Sort;
  TReasonKind Kind;
  std::string Message;  // a %s stands for the mutated file's path
};

// Replaces text in the embedded descriptor; the area keeps its size.
void EditDescriptor(TBytes& f, const std::string& from, const std::string& to) {
  // The header gives the place and the size of the descriptor in sectors, as 64-bit numbers at
  // bytes 28 and 36.
  const int64_t at = static_cast<int64_t>(GetU64LE(f, 28)) * 512;
  const int64_t size = static_cast<int64_t>(GetU64LE(f, 36)) * 512;
  std::string text(f.begin() + at, f.begin() + at + size);
  // The text ends at the first zero byte and the rest of the area is padding. With the padding
  // kept, a replacement of another length would no longer fit the area.
  text = text.substr(0, text.find('\0'));
  const size_t pos = text.find(from);
  ASSERT_NE(pos, std::string::npos) << from;
  text.replace(pos, from.size(), to);
  // The whole area is cleared first, or a shorter text would leave the tail of the old one behind
  // it.
  std::fill(f.begin() + at, f.begin() + at + size, uint8_t{0});
  std::copy(text.begin(), text.end(), f.begin() + at);
}

// The names of the cases of VmdkDecline.DamagedAndUnsupportedExtentsAreDeclined, in order.
const char* const kVmdkDeclines[] = {
    "too short",
    "no magic",
    "version 4",
    "unknown flag",
    "compressed flag",
    "markers flag",
    "compression",
    "directory at the end",
    "line endings",
    "grain size 3",
    "grain size 1 GiB",
    "capacity 0",
    "unclean",
    "513 entries a table",
    "no descriptor",
    "empty descriptor",
    "descriptor of 0 sectors",
    "descriptor past the overhead",
    "no grain directory",
    "one directory twice",
    "overhead past the file",
    "directory entry missing its copy",
    "directory entries equal",
    "tables disagree",
    "table over the descriptor",
    "zero grain without its flag",
    "grain off its boundary",
    "grain past the file",
    "two grains in one place",
    "grain beyond the disk",
    "another create type",
    "two extents",
    "no extent",
    "extent of other length",
    "a parent",
};

// As only the name of a case is the parameter, the table can be built in the test body, where the
// offsets of the image just made are known.
class VmdkDecline : public VmdkTest, public ::testing::WithParamInterface<const char*> {};

// Has qemu make a sound image, learns its layout through our own reader, changes the bytes as the
// named case says and expects that one error. Most changes touch a single field; those to grain
// entries are made in both copies of the table, so that the comparison of the copies does not hide
// the rule being tested.
TEST_P(VmdkDecline, DamagedAndUnsupportedExtentsAreDeclined) {
  const std::string image = Convert(raw_, "source.vmdk", "monolithicSparse");
  int64_t gd = 0, rgd = 0, overhead = 0, grains = 0, present = -1, other = -1;
  {
    auto c = OpenVmdk(image);
    // The cases write the flags word as 3 plus one more bit, which is right only if the image
    // started with exactly these two flags.
    ASSERT_EQ(c->Flags(), kVmdkFlagNewlineTest | kVmdkFlagRedundant);
    // The helpers below divide grain numbers by 512 to find the table, so another table size would
    // send them to the wrong entry.
    ASSERT_EQ(c->TableEntries(), 512);
    gd = c->DirectorySector();
    rgd = c->RedundantDirectorySector();
    overhead = c->OverheadSectors();
    grains = c->BlockCount();
    // Finds the two lowest grains that hold data; one case later points the second at the place of
    // the first.
    for (int64_t b = 0; b < grains; ++b) {
      if (c->BlockState(b) != bsPresent) continue;
      if (present < 0) {
        present = b;
      } else if (other < 0) {
        other = b;
      }
    }
    // This also proves that both were found: with one data grain, other is still -1, and with none
    // both are.
    ASSERT_GT(other, present);
  }
  const TBytes source = ReadFileBytes(image);
  const auto size = static_cast<int64_t>(source.size());
  // Grain table t of either directory, and one entry set in both copies.
  auto table = [](const TBytes& f, int64_t dir, int64_t t) {
    // The directory starts at a sector and has 4 bytes for each table, which hold the sector where
    // that table starts.
    return static_cast<int64_t>(GetU32LE(f, dir * 512 + 4 * t));
  };
  // Grain g is entry g % 512 of table g / 512. Grain 593, the first one beyond this disk, is entry
  // 81 of table 1.
  auto setGrain = [&](TBytes& f, int64_t g, uint32_t v) {
    for (int64_t dir : {gd, rgd}) PutU32LE(f, table(f, dir, g / 512) * 512 + 4 * (g % 512), v);
  };
  // Reads the primary copy only, which is enough as long as both copies agree, as they do in the
  // untouched source.
  auto grainOf = [&](const TBytes& f, int64_t g) { return GetU32LE(f, table(f, gd, g / 512) * 512 + 4 * (g % 512)); };
  const std::string stream =
      "streamOptimized (compressed) disk: convert it to monolithicSparse with VMware or qemu-img first";
  const std::string lonePiece =
      "This file is one piece of a split disk, not the disk; open the disk's descriptor file instead";
  const std::string closeInVmware = "; open and cleanly close the disk in VMware first";

  // Offsets inside the lambdas are bytes of the header, while gd, rgd and overhead are sectors. A
  // doubled %%s survives the first Fmt, which fills in the numbers here, and takes the path later.
  // The case with two unknown flag bits, 5 and 20, expects the lower one to be reported.
  const std::vector<TVmdkDeclineCase> cases = {
      {"too short", [](TBytes& f) { f.resize(511); }, sDeclined, rkIncomplete,
       "%s is truncated: 511 bytes is too short for a VMDK header"},
      {"no magic", [](TBytes& f) { f[0] ^= 1; }, sParse, rkDamaged, "No VMDK signature"},
      {"version 4", [](TBytes& f) { PutU32LE(f, 4, 4); }, sDeclined, rkUnsupported,
       "VMDK sparse extent version 4 is not supported"},
      {"unknown flag", [](TBytes& f) { PutU32LE(f, 8, 3 | 1u << 5 | 1u << 20); }, sDeclined, rkUnsupported,
       "Header flag bit 5 is not understood"},
      {"compressed flag", [](TBytes& f) { PutU32LE(f, 8, 3 | kVmdkFlagCompressed); }, sDeclined, rkUnsupported, stream},
      {"markers flag", [](TBytes& f) { PutU32LE(f, 8, 3 | kVmdkFlagMarkers); }, sDeclined, rkUnsupported, stream},
      {"compression", [](TBytes& f) { PutU16LE(f, 77, 1); }, sDeclined, rkUnsupported, stream},
      {"directory at the end", [](TBytes& f) { PutU64LE(f, 56, ~uint64_t{0}); }, sDeclined, rkUnsupported, stream},
      {"line endings", [](TBytes& f) { f[75] = 0x0A; }, sParse, rkDamaged,
       "The line-ending test bytes are wrong: the file was corrupted by a text-mode transfer"},
      {"grain size 3", [](TBytes& f) { PutU64LE(f, 20, 3); }, sParse, rkDamaged,
       "Grain size 3 sectors is not a power of two up to 524288"},
      {"grain size 1 GiB", [](TBytes& f) { PutU64LE(f, 20, 2097152); }, sParse, rkDamaged,
       "Grain size 2097152 sectors is not a power of two up to 524288"},
      {"capacity 0", [](TBytes& f) { PutU64LE(f, 12, 0); }, sParse, rkDamaged,
       "Capacity of 0 sectors is not 1..549755813888"},
      {"unclean", [](TBytes& f) { f[72] = 1; }, sDeclined, rkUnclean,
       "The extent was not closed cleanly, so its grain tables may be stale; open and cleanly close the disk in VMware "
       "first"},
      {"513 entries a table", [](TBytes& f) { PutU32LE(f, 44, 513); }, sParse, rkDamaged,
       "513 grain table entries per table is not 1..512"},
      {"no descriptor", [](TBytes& f) { PutU64LE(f, 28, 0); }, sDeclined, rkNotImage, lonePiece},
      {"empty descriptor", [](TBytes& f) { f[512] = 0; }, sDeclined, rkNotImage, lonePiece},
      {"descriptor of 0 sectors", [](TBytes& f) { PutU64LE(f, 36, 0); }, sParse, rkDamaged,
       "Descriptor of 0 sectors is not 1..20480"},
      {"descriptor past the overhead", [&](TBytes& f) { PutU64LE(f, 28, static_cast<uint64_t>(overhead - 10)); },
       sParse, rkDamaged,
       Fmt("Descriptor at sector %d (10240 bytes) lies outside the %d-sector metadata overhead", overhead - 10,
           overhead)},
      {"no grain directory", [](TBytes& f) { PutU64LE(f, 56, 0); }, sParse, rkDamaged,
       "The header names no grain directory"},
      {"one directory twice", [&](TBytes& f) { PutU64LE(f, 48, static_cast<uint64_t>(gd)); }, sParse, rkDamaged,
       "The redundant grain directory flag is set but the header names no distinct redundant directory"},
      {"overhead past the file", [&](TBytes& f) { PutU64LE(f, 64, static_cast<uint64_t>(size / 512 + 1)); }, sDeclined,
       rkIncomplete,
       Fmt("%%s is truncated: metadata of %d sectors lies outside the %d-byte file", size / 512 + 1, size)},
      {"directory entry missing its copy", [&](TBytes& f) { PutU32LE(f, rgd * 512, 0); }, sDeclined, rkDamaged,
       "Grain directory entry 0 and its redundant copy do not name two distinct tables" + closeInVmware},
      {"directory entries equal", [&](TBytes& f) { PutU32LE(f, rgd * 512, static_cast<uint32_t>(table(f, gd, 0))); },
       sDeclined, rkDamaged,
       "Grain directory entry 0 and its redundant copy do not name two distinct tables" + closeInVmware},
      {"tables disagree", [&](TBytes& f) { f[table(f, rgd, 0) * 512 + 4 * present] ^= 1; }, sDeclined, rkDamaged,
       "Grain table 0 and its redundant copy disagree" + closeInVmware},
      {"table over the descriptor",
       [&](TBytes& f) {
         // A table of 512 entries takes 4 sectors, so these lie at 15 to 18 and 17 to 20, inside
         // the descriptor at 1 to 20. The two numbers differ to get past the rule of two distinct
         // tables, and the overlap must be found before the contents are compared.
         PutU32LE(f, gd * 512, 15);
         PutU32LE(f, rgd * 512, 17);
       },
       sParse, rkDamaged, "A block or table overlaps another structure"},
      {"zero grain without its flag", [&](TBytes& f) { setGrain(f, present, 1); }, sParse, rkDamaged,
       Fmt("Grain %d at sector 1 lies inside the %d-sector metadata overhead", present, overhead)},
      {"grain off its boundary", [&](TBytes& f) { setGrain(f, present, static_cast<uint32_t>(overhead + 8)); },
       sDeclined, rkUnsupported,
       Fmt("Grain %d at sector %d is off the grain boundary; re-create the disk with qemu-img convert or VBoxManage "
           "clonemedium",
           present, overhead + 8)},
      {"grain past the file", [&](TBytes& f) { setGrain(f, present, static_cast<uint32_t>(size / 512)); }, sDeclined,
       rkIncomplete,
       Fmt("%%s is truncated: grain %d at sector %d lies outside the %d-byte file", present, size / 512, size)},
      {"two grains in one place", [&](TBytes& f) { setGrain(f, other, grainOf(f, present)); }, sParse, rkDamaged,
       Fmt("Grain at 0x%x (65536 bytes) overlaps another structure", int64_t{grainOf(source, present)} * 512)},
      {"grain beyond the disk", [&](TBytes& f) { setGrain(f, grains, static_cast<uint32_t>(overhead)); }, sParse,
       rkDamaged, Fmt("A grain table entry maps grain %d beyond the %d-byte disk", grains, kVmdkDiskSize)},
      {"another create type", [](TBytes& f) { EditDescriptor(f, "\"monolithicSparse\"", "\"vmfsSparse\""); }, sDeclined,
       rkUnsupported,
       "The extent's own descriptor says vmfsSparse, not monolithicSparse; convert the disk with VMware or qemu-img"},
      {"two extents", [](TBytes& f) { EditDescriptor(f, "# The Disk", "RW 8 SPARSE \"x.vmdk\"\n# The Disk"); },
       sDeclined, rkUnsupported, "The disk has more than one extent, which a monolithicSparse disk never has"},
      {"no extent", [](TBytes& f) { EditDescriptor(f, "RW ", "# RW "); }, sParse, rkDamaged,
       "The descriptor names no extent"},
      {"extent of other length", [](TBytes& f) { EditDescriptor(f, "RW 75800 ", "RW 75808 "); }, sParse, rkDamaged,
       "The extent line claims 75808 sectors, the header 75800"},
      {"a parent", [](TBytes& f) { EditDescriptor(f, "parentCID=ffffffff", "parentCID=0badcafe"); }, sDeclined,
       rkSnapshot, "Differencing disk (snapshot): the descriptor names a parent; merge it into its parent first"},
  };
  // Fails if a case stands in the table but not in the list of names, or the other way round.
  ExpectNamesMatch(cases, kVmdkDeclines);
  const TVmdkDeclineCase* found = FindCase(cases, GetParam());
  ASSERT_NE(found, nullptr);
  const TVmdkDeclineCase& k = *found;
  const std::string path = dir_ / "mutated.vmdk";
  // The copy leaves source as it was; some of the expected messages are worked out from it.
  TBytes f = source;
  k.Mutate(f);
  WriteFileBytes(path, f);
  const std::string message = Fmt(k.Message, path);
  auto open = [&] { OpenVmdk(path); };
  // No case here may open, so whatever is not sDeclined must be a parse error.
  if (k.Sort == sDeclined) {
    ExpectError<EDeclined>(open, message, k.Kind);
  } else {
    ExpectError<EParseError>(open, message, k.Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(VmdkTest, VmdkDecline, ::testing::ValuesIn(kVmdkDeclines), TWhatNamer());

// What differs without harm: versions 0 to 3, and a zero grain where its flag allows one.
TEST_F(VmdkTest, HarmlessDifferencesOpen) {
  const std::string image = Convert(raw_, "source.vmdk", "monolithicSparse");
  int64_t gd = 0, rgd = 0, present = -1;
  {
    auto c = OpenVmdk(image);
    gd = c->DirectorySector();
    rgd = c->RedundantDirectorySector();
    // Stops at the first grain with data, which is the one turned into a zero grain below.
    for (int64_t b = 0; b < c->BlockCount() && present < 0; ++b) {
      if (c->BlockState(b) == bsPresent) present = b;
    }
    ASSERT_GE(present, 0);
  }
  const TBytes source = ReadFileBytes(image);
  // One entry of grain table present / 512, set in both directories' copies.
  auto setGrain = [&](TBytes& f, int64_t g, uint32_t v) {
    // Follows the directory entry to the sector of the table and then sets the entry of the grain
    // there. Both copies must get the value, because tables that disagree are declined.
    for (int64_t dir : {gd, rgd}) PutU32LE(f, GetU32LE(f, dir * 512 + 4 * (g / 512)) * 512 + 4 * (g % 512), v);
  };
  const std::string path = dir_ / "mutated.vmdk";
  for (uint32_t version : {0u, 2u, 3u}) {
    TBytes f = source;
    // Only the version field changes, so an error here could come from nothing but the version
    // check.
    PutU32LE(f, 4, version);
    WriteFileBytes(path, f);
    EXPECT_NO_THROW(OpenVmdk(path)) << version;
  }
  TBytes f = source;
  // With this flag an entry of 1 means a grain of zeros. Without it the same entry is read as
  // sector 1, which lies in the metadata and is refused.
  PutU32LE(f, 8, 3 | kVmdkFlagZeroGrains);
  setGrain(f, present, 1);
  WriteFileBytes(path, f);
  auto c = OpenVmdk(path);
  EXPECT_EQ(c->BlockState(present), bsZero);
  // A zero grain has no place in the file, so there is no offset to give. Its old data is still
  // stored but no entry leads to it any more.
  EXPECT_EQ(c->BlockFileOffset(present), -1);
  EXPECT_EQ(c->CountBlocks()[bsZero], 1);
  // The grain held data in the raw disk, so the comparison would fail if the old bytes were still
  // returned.
  ZeroedCopy(raw_, dir_ / "expected.raw", {{present * 65536, 65536}});
  ExpectSameBytes(*c, dir_ / "expected.raw");
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST_F(VmdkTest, CopiesReadBackInQemuAndKeepTheSourceDescriptor) {
  const std::string qemuVmdk = Convert(raw_, "qemu.vmdk", "monolithicSparse");
  const std::string qemuSplit = Convert(raw_, "split.vmdk", "twoGbMaxExtentSparse");
  struct TWriteCase {
    const char* Name;
    std::string Source;
    int64_t BlockSize;
    bool LeaveOut;
  };
  const TWriteCase cases[] = {
      {"raw at 64 KiB", raw_, 65536, false},
      {"raw at 8 KiB, a block left out", raw_, 8192, true},
      {"raw at 4 MiB, a block left out", raw_, 4 * MiB, true},
      {"monolithic VMDK", qemuVmdk, 65536, false},
      {"split VMDK", qemuSplit, 65536, false},
  };
  for (const TWriteCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string out = dir_ / "copy.vmdk", expected = dir_ / "expected.raw";
    std::vector<std::string> sourceLines;
    {
      auto source = OpenImage(k.Source, cfAuto);
      // Stays empty for a raw source, which selects the checks of the default descriptor further
      // down.
      if (auto* disk = dynamic_cast<TVmdkDisk*>(source.get())) sourceLines = disk->Descriptor()->Lines();
      const int64_t leftOut = 16 * MiB / k.BlockSize;  // the partition's first block
      // The predicate returns false for the block to leave out: number 2048 at 8 KiB or 4 at 4
      // MiB, both at byte 16 MiB. A null function keeps all blocks.
      CopyThrough(VmdkWriterClass(), *source, out, k.BlockSize,
                  k.LeaveOut ? std::function<bool(int64_t)>([&](int64_t b) { return b != leftOut; }) : nullptr);
    }
    // A block left out reads as zeros, so the expected disk is the raw one with that block
    // cleared, over a length that depends on the block size.
    ZeroedCopy(raw_, expected,
               k.LeaveOut ? std::vector<std::pair<int64_t, int64_t>>{{16 * MiB, k.BlockSize}}
                          : std::vector<std::pair<int64_t, int64_t>>{});
    RunOk("qemu-img compare -q -f raw -F vmdk " + Sh(expected) + " " + Sh(out));
    RunOk("qemu-img check -q -f vmdk " + Sh(out));
    const auto map = QemuMap(out);
    // Opened only after the qemu commands are through with the file, because of our read lock.
    auto copy = OpenVmdk(out);
    ExpectSameBytes(*copy, expected);
    ExpectStatesAgree(*copy, expected, map);
    EXPECT_EQ(copy->BlockSize(), k.BlockSize);
    // The block left out must be absent and not a zero grain, which this writer does not produce.
    EXPECT_EQ(copy->CountBlocks()[bsZero], 0);
    const TVmdkDescriptor& d = *copy->Descriptor();
    // The extent line names the copy itself, even when the source descriptor named another file or
    // a piece.
    EXPECT_EQ(d.Lines()[d.ExtentLines()[0]], "RW 75800 SPARSE \"copy.vmdk\"");
    std::string createType;
    d.GetCreateType(createType);
    EXPECT_EQ(createType, "monolithicSparse");
    if (sourceLines.empty()) {
      ASSERT_EQ(d.Lines().size(), 17u);
      // The geometry is worked out from the size: 75800 / (16 heads * 63 sectors) = 75.2, rounded
      // down.
      EXPECT_EQ(d.Lines()[13], "ddb.geometry.cylinders = \"75\"");
    } else {
      // Every line but the extents and the create type is the source's.
      ASSERT_EQ(d.Lines().size(), sourceLines.size());
      for (size_t i = 0; i < d.Lines().size(); ++i) {
        if (static_cast<int32_t>(i) == d.ExtentLines()[0] || static_cast<int32_t>(i) == d.CreateTypeLine()) continue;
        EXPECT_EQ(d.Lines()[i], sourceLines[i]) << i;
      }
    }
    // Closes the file before it is deleted. The reference d points into this container and must
    // not be used from here on.
    copy.reset();
    RunOk("rm -f " + Sh(out));
  }
}

// Until Finish the file carries no signature, so a copy that was cut short cannot be taken for a
// disk; destroying the writer then removes it.
TEST_F(VmdkTest, OnlyFinishMakesTheCopyAnImage) {
  const std::string out = dir_ / "copy.vmdk";
  auto source = OpenImage(raw_, cfRaw);
  TBytes block(65536);
  source->Read(16 * MiB, block.data(), 65536);
  {
    auto w = VmdkWriterClass().Create(out, *source, 65536);
    EXPECT_FALSE(w->SupportsZeroBlocks());
    ExpectError<EPnxError>([&] { w->SkipBlock(3); }, "VMDK zero grains are not written: VirtualBox does not read them",
                           rkOther);
    // Block 256 is where the data read at 16 MiB belongs, as 256 * 65536 = 16 MiB.
    w->WriteBlock(256, block.data(), 65536);
    EXPECT_EQ(GetU32LE(ReadFileBytes(out), 0), 0u);  // no magic yet
  }
  EXPECT_FALSE(VmdkExists(out));
}

TEST(VmdkWriter, LaysOutTheExtentAsSpecified) {
  TTempDir dir;
  const std::string out = dir / "empty.vmdk";
  // A 1 GiB disk at 64 KiB grains: 32 tables, one directory sector, 20 descriptor sectors.
  TMemContainer source(1024 * MiB, MiB, std::vector<TBlockState>(1024, bsAbsent));
  {
    // The parts follow one another: the header in sector 0, the descriptor in 1 to 20, the
    // redundant directory in 21 with its 32 tables of 4 sectors in 22 to 149, then the directory
    // in 150 with its tables in 151 to 278. The 279 sectors are rounded up to whole grains of 128,
    // which gives 384.
    TVmdkWriter w(out, source, 65536);
    const TVmdkExtentWriter& e = w.Extent();
    EXPECT_EQ(e.DescriptorSectors(), 20);
    EXPECT_EQ(e.DirectoryEntries(), 32);
    EXPECT_EQ(e.DirectorySectors(), 1);
    EXPECT_EQ(e.RedundantDirectorySector(), 21);
    EXPECT_EQ(e.DirectorySector(), 150);
    EXPECT_EQ(e.OverheadSectors(), 384);
    // 384 * 512 = 196608: the first grain would go right behind the metadata, on a grain boundary.
    EXPECT_EQ(e.NextOffset(), 196608);
    ASSERT_TRUE(w.Finish());
  }
  // Every block left out: the file is the metadata alone, every table zero.
  EXPECT_EQ(FileSizeOf(out), 384 * 512);
  auto c = OpenVmdk(out);
  // 1 GiB / 64 KiB = 16384 blocks, and none of them was written.
  EXPECT_EQ(c->CountBlocks()[bsAbsent], 16384);
  const TBytes f = ReadFileBytes(out);
  EXPECT_EQ(GetU32LE(f, 21 * 512), 22u);          // redundant table 0 right behind its directory
  // Entry 31 lies 31 * 4 = 124 bytes into the directory, and its table at 151 + 31 * 4 = 275.
  EXPECT_EQ(GetU32LE(f, 150 * 512 + 124), 275u);  // table 31
  // These are all 32 redundant tables, 4 sectors each, right behind their directory.
  EXPECT_TRUE(IsAllZero(f.data() + 22 * 512, 128 * 512));
  c.reset();  // our read lock keeps qemu out
  if (HaveTool("qemu-img")) RunOk("qemu-img check -q -f vmdk " + Sh(out));
}

TEST(VmdkWriter, RefusesBeforeMakingAFile) {
  TTempDir dir;
  const std::string out = dir / "copy.vmdk";
  TMemContainer small(4 * MiB, MiB, std::vector<TBlockState>(4, bsPresent));
  // The last argument sets a sector size of 4096, the one difference from the disk above.
  TMemContainer wide(4 * MiB, MiB, std::vector<TBlockState>(4, bsPresent), 4096);
  // Grain entries are 32-bit sector numbers, which reach 2^32 * 512 bytes = 2 TiB. This disk is
  // twice that, so it is refused although all its blocks are absent.
  TMemContainer huge(int64_t{4} << 40, kMaxBlockSize, std::vector<TBlockState>(16384, bsAbsent));
  // 4 KiB is 8 sectors: the published format wants more, and qemu refuses it.
  for (int64_t grain : {2048, 4096, 8 * 1048576, 3 * 4096}) {
    // Two of the sizes are too small, 8 MiB is too large, and 12288 lies in the range but is no
    // power of two.
    ExpectError<EPnxError>([&] { VmdkWriterClass().Create(out, small, grain); },
                           Fmt("VMDK grain size %d is not a power of two from 8 KB to 4 MB, the range VirtualBox and "
                               "qemu open",
                               grain),
                           rkOther);
  }
  ExpectError<EDeclined>([&] { VmdkWriterClass().Create(out, wide, 65536); },
                         "VMDK cannot hold a disk with 4096-byte sectors", rkCannotSave);
  ExpectError<EDeclined>([&] { VmdkWriterClass().Create(out, huge, 65536); },
                         Fmt("VMDK cannot address a %d-byte extent: its file could exceed 2 TB", int64_t{4} << 40),
                         rkCannotSave);
  // Every refusal above must come before the file is created.
  EXPECT_FALSE(VmdkExists(out));
}

TEST(VmdkWriter, ExtentsUpTo2TBOfSectors) {
  // The largest extent that is accepted ends, metadata and grains, exactly at 2^32 sectors; one
  // grain more is refused.
  const int64_t g = 128, limit = int64_t{1} << 32;
  // Starts with as many grains as would fill the limit on their own, 2^25 of them. That leaves no
  // room for the metadata, so the first tries must fail.
  int64_t grains = limit / g;
  std::unique_ptr<TVmdkExtentWriter> e;
  // Goes down one grain at a time until the constructor accepts the size. The break skips the
  // decrement, so grains is then the accepted count.
  for (; !e; --grains) {
    try {
      e = std::make_unique<TVmdkExtentWriter>(grains * g, g, 20);
      break;
    } catch (const EDeclined&) {
    }
  }
  // Metadata and grains meet the limit exactly, so no usable grain is given away.
  EXPECT_EQ(e->OverheadSectors() + grains * g, limit);
  ExpectError<EDeclined>(
      [&] { TVmdkExtentWriter((grains + 1) * g, g, 20); },
      Fmt("VMDK cannot address a %d-byte extent: its file could exceed 2 TB", (grains + 1) * g * 512), rkCannotSave);
}

TEST(VmdkWriter, DescriptorMustFitItsArea) {
  TTempDir dir;
  auto file = TImageFile::Create(dir / "x.vmdk", false);
  // An extent of a single grain of 128 sectors, with 20 sectors set aside for the descriptor.
  TVmdkExtentWriter e(128, 128, 20);
  // The writer gets a plain pointer, so file has to stay alive until the last Finish.
  e.Attach(file.get(), true);
  // The area has 20 * 512 = 10240 bytes, and a text of just that length is refused: one byte must
  // stay free behind it.
  ExpectError<EPnxError>([&] { e.Finish(std::string(10240, 'x')); },
                         "The descriptor of 10240 bytes does not fit 20 sectors", rkOther);
  // The same writer is used again, so a refused descriptor must not keep a later Finish from
  // succeeding.
  EXPECT_NO_THROW(e.Finish(std::string(10239, 'x')));
}

}  // namespace
