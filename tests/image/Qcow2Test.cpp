// qcow2 reading and writing against qemu-img: its images must read back byte for byte, our copies
// must pass its checker, and images whose clusters we cannot vouch for must be declined with their
// reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "engine/image/Image.Qcow2.h"
#include "tests/image/ContainerChecks.h"
#include "tests/image/ImageFakes.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxcheck;

namespace {

// Ends the messages for images whose reference counts or flags are in doubt. It is part of the
// exact text compared, as are the two endings below.
const std::string kRunCheck = "; run \"qemu-img check -r all\" on the image first";
const std::string kFullLength = ", which is not cut short: it holds every cluster its reference counts count";
const std::string kPlacedByDamage = "; the table that places it is damaged";
// Must equal the size MakeToolDisk gives the shared disk: 38797312 + 12288 = 38809600 bytes. The
// extra 12 KiB leaves the last cluster short at 64 KiB and at 2 MiB.
constexpr int64_t kDiskSize = 37 * MiB + 12288;
constexpr int64_t K64 = 65536;

// The high half is widened to 64 bits before the shift; shifting the 32-bit value by 32 would be
// undefined.
uint64_t GetU64BE(const TBytes& b, int64_t pos) { return uint64_t{GetU32BE(b, pos)} << 32 | GetU32BE(b, pos + 4); }

// Opens the file directly as qcow2, without format detection, and returns the concrete type,
// because the tests need L1Table, Version and other members that TContainer does not offer. Errors
// come out of the constructor as exceptions.
std::unique_ptr<TQcow2Container> OpenQcow2(const std::string& path) {
  return std::make_unique<TQcow2Container>(TImageFile::Open(path));
}

// Qcow2Decline derives from this class and so uses the same static disk members, which are filled
// again when its own suite starts.
class Qcow2Test : public TToolDiskSuite<Qcow2Test> {
 protected:
  // The options go into the command unquoted because they may hold several arguments; the paths
  // are quoted. An empty source stands for the suite's shared disk, and an existing image of the
  // same name is overwritten.
  std::string Convert(const std::string& name, const std::string& options, const std::string& from = "") {
    const std::string image = dir_ / name;
    RunOk("qemu-img convert -O qcow2 " + options + " " + Sh(from.empty() ? raw_ : from) + " " + Sh(image));
    return image;
  }
  // 9 MiB with 4 KiB of random data at 0 and at 5 MiB: clusters 0 and 80 at 64 KiB.
  std::string SmallDisk() {
    const std::string raw = dir_ / "small.raw";
    RunOk("truncate -s 9M " + Sh(raw));
    RunOk("dd if=/dev/urandom of=" + Sh(raw) + " bs=4096 count=1 conv=notrunc status=none");
    // The seek counts blocks of 4096 bytes: 1280 * 4096 = 5242880, which is 80 * 65536. The
    // mutation tests rely on cluster 80 being the second and last one with data.
    RunOk("dd if=/dev/urandom of=" + Sh(raw) + " bs=4096 seek=1280 count=1 conv=notrunc status=none");
    return raw;
  }
};

// The refcount blocks and their table occupy clusters that need counts too, so the sizes depend on
// themselves. With 512-byte clusters a block holds 256 counts: 255 clusters plus one block plus
// one table cluster make 257, so a second block is needed, and 255 + 2 + 1 = 258 then fits in 512.
TEST(Qcow2Routines, RefcountStructuresCountThemselves) {
  struct TCase {
    int64_t Clusters, ClusterSize, Blocks, TableClusters;
  };
  const TCase cases[] = {
      {1, 65536, 1, 1},
      {32766, 65536, 1, 1},  // 32766 + 1 + 1 fills one block exactly
      {32767, 65536, 2, 1},  // one more needs a second block
      {255, 512, 2, 1},      // 512-byte clusters: 256 refcounts a block
  };
  for (const TCase& k : cases) {
    int64_t blocks = 0, table = 0;
    SizeRefcountStructures(k.Clusters, k.ClusterSize, blocks, table);
    EXPECT_EQ(blocks, k.Blocks) << k.Clusters;
    EXPECT_EQ(table, k.TableClusters) << k.Clusters;
  }
  // The second argument is the binary logarithm of the count's width in bits. A 65536-byte block
  // has 524288 bits, which gives 524288 counts at order 0 and 524288 / 64 = 8192 at order 6.
  EXPECT_EQ(RefcountEntriesPerBlock(65536, 0), 524288);
  EXPECT_EQ(RefcountEntriesPerBlock(65536, 6), 8192);
  EXPECT_TRUE(IsQcow2ClusterSize(512));
  EXPECT_TRUE(IsQcow2ClusterSize(2 * MiB));
  EXPECT_FALSE(IsQcow2ClusterSize(256));
  EXPECT_FALSE(IsQcow2ClusterSize(4 * MiB));
  // 3072 lies inside the accepted range and is a multiple of 512, so only the power-of-two rule
  // rejects it.
  EXPECT_FALSE(IsQcow2ClusterSize(3072));
}

struct TQemuCase {
  const char* Name;
  const char* Options;
  uint32_t Version;
  int64_t ClusterSize;
};

// Converts the shared disk with one set of options after another, and compares the result with the
// raw disk's bytes and with qemu's own map. The cases vary version, cluster size, refcount width
// and preallocation, since these change where tables lie and how many entries they hold.
TEST_F(Qcow2Test, QemuImagesReadBackByteForByte) {
  std::vector<TQemuCase> cases = {
      {"v2", "-o compat=0.10", 2, K64},
      {"v3", "-o compat=1.1", 3, K64},
      {"v3 4K lazy refcounts", "-o compat=1.1,lazy_refcounts=on,cluster_size=4096", 3, 4096},
      {"v3 512", "-o cluster_size=512", 3, 512},
      {"v3 2M", "-o cluster_size=2M", 3, 2 * MiB},
      {"v3 preallocated", "-o compat=1.1,preallocation=metadata", 3, K64},
      {"v2 preallocated", "-o compat=0.10,preallocation=metadata", 2, K64},
      {"1-bit refcounts", "-o refcount_bits=1", 3, K64},
      {"64-bit refcounts", "-o refcount_bits=64,cluster_size=16K", 3, 16384},
  };
  // A compression type other than deflate opens as long as no cluster is compressed.
  if (pnxtest::Run("qemu-img create -q -f qcow2 -o compression_type=zstd " + Sh(dir_ / "probe.qcow2") + " 1M")
          .ExitCode == 0) {
    // Added only if the installed qemu-img can create such an image, so that a build without zstd
    // runs the other cases instead of failing.
    cases.push_back({"zstd compression type", "-o compression_type=zstd", 3, K64});
  }
  for (const TQemuCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // The .img name shows that the signature, not the extension, decides the format.
    const std::string image = Convert("image.img", k.Options);
    // The map is taken before our container opens the file, because the container's read lock
    // would keep qemu-img out.
    const auto map = QemuMap(image);
    auto c = OpenImage(image, cfAuto);
    ASSERT_EQ(c->Format(), cfQcow2);
    auto& q = dynamic_cast<TQcow2Container&>(*c);
    EXPECT_EQ(q.Version(), k.Version);
    EXPECT_EQ(c->BlockSize(), k.ClusterSize);
    EXPECT_EQ(c->VirtualSize(), kDiskSize);
    // Rounds up: at 64 KiB the disk has 592 full clusters and 12288 bytes more, so 593 blocks.
    EXPECT_EQ(c->BlockCount(), (kDiskSize + k.ClusterSize - 1) / k.ClusterSize);
    ExpectSameBytes(*c, raw_);
    ExpectStatesAgree(*c, raw_, map);
    // The container must let go of the file before it is removed and the next case converts to the
    // same name.
    c.reset();
    std::remove(image.c_str());
  }
}

// ---------------------------------------------------------------------------------------------
// Images qemu makes that we must decline

TEST_F(Qcow2Test, ImagesWeCannotVouchForAreDeclined) {
  // These images are valid qcow2 that qemu itself makes, so they must raise EDeclined with a
  // reason the user can act on, not EParseError. The small disk serves as source because cluster 0
  // holds data, which makes it the first compressed cluster the messages name.
  const std::string small = SmallDisk();
  const std::string base = Convert("base.qcow2", "", small);
  struct TToolCase {
    const char* Name;
    std::string Make;  // a shell command that makes dir/x.qcow2
    TReasonKind Kind;
    std::string Message;
  };
  // Already quoted for the shell, so it belongs in commands only; the call that opens the image
  // builds the plain path again.
  const std::string x = Sh(dir_ / "x.qcow2");
  // qemu-img sizes a LUKS key's derivation by the processor time it measures on its thread, and on
  // a busy machine that measure can fail ("Unable to get accurate CPU usage"): it is asked again.
  const std::string luks =
      "qemu-img create -q -f qcow2 --object secret,id=s0,data=secret -o encrypt.format=luks,encrypt.key-secret=s0 " +
      x + " 4M";
  std::vector<TToolCase> cases = {
      {"backing file", "qemu-img create -q -f qcow2 -b " + Sh(base) + " -F qcow2 " + x, rkSnapshot,
       "Backing file: the image is a differencing disk; commit or convert it with qemu-img first"},
      {"compressed cluster", "qemu-img convert -c -O qcow2 " + Sh(small) + " " + x, rkUnsupported,
       "Cluster 0 is compressed; convert the image with qemu-img convert first"},
      {"encrypted", luks + " || " + luks + " || " + luks, rkEncrypted,
       "Encrypted image: its data cannot be read; decrypt it with qemu-img convert first"},
      {"internal snapshot", "cp " + Sh(base) + " " + x + " && qemu-img snapshot -c first " + x, rkSnapshot,
       "The image holds 1 internal snapshots; delete them with qemu-img snapshot -d first"},
      {"persistent bitmap", "cp " + Sh(base) + " " + x + " && qemu-img bitmap --add " + x + " b0", rkUnsupported,
       "The image carries 1 persistent dirty bitmaps, which a rebuild cannot keep; remove them with qemu-img bitmap "
       "--remove"},
      {"external data file", "qemu-img create -q -f qcow2 -o data_file=" + Sh(dir_ / "x.data") + " " + x + " 4M",
       rkUnsupported, "External data file: the data lives outside the image; convert it with qemu-img first"},
      {"extended L2 entries", "qemu-img create -q -f qcow2 -o extended_l2=on " + x + " 4M", rkUnsupported,
       "Extended L2 entries (subclusters) are not supported; convert the image with qemu-img first"},
  };
  if (pnxtest::Run("qemu-img create -q -f qcow2 -o compression_type=zstd " + Sh(dir_ / "probe.qcow2") + " 1M")
          .ExitCode == 0) {
    cases.push_back({"zstd compressed cluster",
                     "qemu-img convert -c -O qcow2 -o compression_type=zstd " + Sh(small) + " " + x, rkUnsupported,
                     "Cluster 0 is compressed; convert the image with qemu-img convert first"});
  }
  for (const TToolCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // Each case starts without the files of the one before, including the external data file. In
    // the shell && and || have equal precedence and group from the left, so once the first luks
    // attempt succeeds the repeats are skipped.
    RunOk("rm -f " + x + " " + Sh(dir_ / "x.data") + " && " + k.Make);
    ExpectError<EDeclined>([&] { OpenImage(dir_ / "x.qcow2", cfAuto); }, k.Message, k.Kind);
  }
}

// ---------------------------------------------------------------------------------------------
// Mutated images

struct TAt {
  // File offsets in bytes of the structures that the mutations aim at. Data0 and Data80 are where
  // the two stored clusters lie in the file, Size is the file's length, and Clusters counts the
  // clusters of the virtual disk, not of the file.
  int64_t L1, RefcountTable, RefcountBlock, L2, Data0, Data80, Size, Clusters;
};

struct TDeclineCase {
  const char* What;
  // Receives a private copy of the source image to change in place, along with the offsets found
  // in the unchanged one.
  std::function<void(TBytes&, const TAt&)> Mutate;
  TSort Sort;
  TReasonKind Kind;
  std::string Message;  // a %s stands for the mutated file's path
};

// Returns where the text starts, or -1 if it does not lie wholly within the first limit bytes. The
// limit must not exceed the file's length, as the end iterator is computed from it unchecked.
int64_t Find(const TBytes& f, const std::string& text, int64_t limit) {
  const auto it = std::search(f.begin(), f.begin() + limit, text.begin(), text.end());
  return it == f.begin() + limit ? -1 : static_cast<int64_t>(it - f.begin());
}

// Opens the image for what the container reports and reads its bytes for the rest, so the image
// must be one that our reader accepts. It assumes 64 KiB clusters, and that clusters 0 and 80
// exist.
TAt Locate(const std::string& image) {
  auto c = OpenQcow2(image);
  const TBytes f = ReadFileBytes(image);
  TAt at;
  at.L1 = static_cast<int64_t>(c->L1Offset());
  at.RefcountTable = static_cast<int64_t>(c->RefcountTableOffset());
  // The first table entry is enough: at 16-bit counts one 64 KiB block covers 32768 clusters, or 2
  // GiB of file, far more than these images have.
  at.RefcountBlock = static_cast<int64_t>(GetU64BE(f, at.RefcountTable));
  // The mask strips the refcount-one flag from the entry. One L2 table has 65536 / 8 = 8192
  // entries and maps 512 MiB, so the 9 MiB disk uses just entry 0.
  at.L2 = static_cast<int64_t>(c->L1Table()[0] & kQcow2OffsetMask);
  at.Data0 = c->BlockFileOffset(0);
  at.Data80 = c->BlockFileOffset(80);
  at.Size = static_cast<int64_t>(f.size());
  at.Clusters = c->BlockCount();
  return at;
}

// Holds for 16-bit counts, 64 KiB clusters and offsets covered by the first refcount block. A
// cluster at 0x50000 is number 5, so its count lies 10 bytes into the block.
void PutRefcount(TBytes& f, const TAt& at, int64_t offset, uint16_t count) {
  PutU16BE(f, at.RefcountBlock + 2 * (offset / K64), count);
}

// The names of the cases of Qcow2Decline.DamagedAndUnsupportedImagesAreDeclined, in order.
const char* const kQcow2Declines[] = {
    "too short",
    "magic",
    "version 1",
    "version 4",
    "cluster bits",
    "virtual size",
    "refcount order",
    "header length",
    "extension overrun",
    "unknown incompatible bit",
    "unknown incompatible bit with a name",
    "dirty",
    "corrupt",
    "compression type without its field",
    "compression type deflate",
    "bitmaps bit without extension",
    "L1 too large",
    "L1 too small",
    "L1 unaligned",
    "L1 outside",
    "no refcount table",
    "refcount table too large",
    "refcount table over the L1",
    "refcount table entry reserved bits",
    "L1 entry reserved bits",
    "L1 entry flags without offset",
    "L1 entry beyond the disk",
    "L2 table without refcount-one",
    "L2 table outside",
    "L2 entry beyond the disk",
    "compressed entry",
    "L2 entry reserved bits",
    "L2 entry flags without offset",
    "data cluster without refcount-one",
    "zero cluster without refcount-one",
    "data cluster unaligned",
    "data cluster outside",
    "cut short",
    "one byte short",
    "two entries, one cluster",
    "data cluster over the L1 table",
    "refcount 2",
    "refcount 0",
    "no refcount block",
};

// Runs one test per name, so a failure names its mutation. The image is kept as bytes in a static
// member, not as a path, because the folder it is made in belongs to a single test.
class Qcow2Decline : public Qcow2Test, public ::testing::WithParamInterface<const char*> {
 protected:
  // The image every case mutates a copy of, and where its parts lie.
  struct TSource {
    TBytes Bytes;
    TAt At;
    // Offset in Bytes of the feature name table's entry for "extended L2 entries": a type byte, a
    // bit number byte, then the name.
    int64_t Extended = 0;
  };
  inline static std::unique_ptr<TSource> source_;
};

TEST_P(Qcow2Decline, DamagedAndUnsupportedImagesAreDeclined) {
  // The assertions sit inside the lambda because SharedByTheTable looks for a fatal failure after
  // calling it; an image that fails them is not kept, and the test returns at the null check.
  const TSource* shared = SharedByTheTable(source_, [&](TSource& s) {
    const std::string image = Convert("source.qcow2", "-o compat=1.1", SmallDisk());
    s.At = Locate(image);
    // 9 MiB / 64 KiB = 144. The cases use this number directly: entry 144 of the L2 table is the
    // first one beyond the disk.
    ASSERT_EQ(s.At.Clusters, 144);
    ASSERT_GT(s.At.Data80, 0);
    s.Bytes = ReadFileBytes(image);
    // Steps back from the name over the type and bit number bytes. If the name is not found, -1 -
    // 2 = -3 fails the check that follows.
    s.Extended = Find(s.Bytes, "extended L2 entries", K64) - 2;
    ASSERT_GT(s.Extended, 0);
  });
  if (!shared) return;
  const TAt& at = shared->At;
  const TBytes& source = shared->Bytes;
  const int64_t extended = shared->Extended;
  // Entries are 8 bytes, so cluster 80's lies at L2 + 640, the offset that some cases write out
  // themselves. The value replaces the whole entry, flags included.
  auto l2 = [](TBytes& f, const TAt& a, int64_t c, uint64_t v) { PutU64BE(f, a.L2 + 8 * c, v); };
  const uint64_t one = kQcow2RefcountOne;

  // The table is built inside the test because many messages contain offsets that are known only
  // once qemu has made the image. Most cases change one field and leave the rest valid, so that
  // the check under test is the one that fires. Plain numbers below 112 are positions in the
  // header, whose fields are big-endian: the lowest bit of an 8-byte field at 72 is therefore in
  // byte 79.
  const std::vector<TDeclineCase> cases = {
      {"too short", [](TBytes& f, const TAt&) { f.resize(71); }, sDeclined, rkIncomplete,
       "%s is truncated: 71 bytes is too short for a qcow2 header"},
      {"magic", [](TBytes& f, const TAt&) { f[3] = 0; }, sParse, rkDamaged, "No qcow2 signature"},
      {"version 1", [](TBytes& f, const TAt&) { PutU32BE(f, 4, 1); }, sDeclined, rkUnsupported,
       "Version 1 (qcow) images are not supported; convert the image to qcow2 with qemu-img first"},
      {"version 4", [](TBytes& f, const TAt&) { PutU32BE(f, 4, 4); }, sDeclined, rkUnsupported,
       "qcow2 version 4 is not supported"},
      {"cluster bits", [](TBytes& f, const TAt&) { PutU32BE(f, 20, 22); }, sParse, rkDamaged,
       "Cluster bits 22 is not 9..21"},
      {"virtual size", [](TBytes& f, const TAt&) { PutU64BE(f, 24, 1000); }, sParse, rkDamaged,
       "Virtual size 1000 is not a whole number of sectors"},
      {"refcount order", [](TBytes& f, const TAt&) { PutU32BE(f, 96, 7); }, sParse, rkDamaged,
       "Refcount order 7 is above 6"},
      {"header length", [](TBytes& f, const TAt&) { PutU32BE(f, 100, 100); }, sParse, rkDamaged,
       "Header length 100 is not a multiple of 8 in 104..65536"},
      {"extension overrun", [](TBytes& f, const TAt&) { PutU32BE(f, 112 + 4, 65536); }, sParse, rkDamaged,
       Fmt("Header extension 0x%x at 112 (65536 bytes) overruns the first cluster", GetU32BE(source, 112))},
      {"unknown incompatible bit", [](TBytes& f, const TAt&) { f[79] |= 0x40; }, sDeclined, rkUnsupported,
       "Unknown incompatible feature bit 6 is not supported"},
      {"unknown incompatible bit with a name",
       [&](TBytes& f, const TAt&) {
         // Sets incompatible bit 5 and renumbers the name table entry to 5, so the reader finds a
         // name for a bit it does not know. The case before it sets bit 6, which has no entry, and
         // gets a message with the bare number.
         f[79] |= 0x20;
         f[extended + 1] = 5;
       },
       sDeclined, rkUnsupported, "Unknown incompatible feature \"extended L2 entries\" (bit 5) is not supported"},
      {"dirty", [](TBytes& f, const TAt&) { f[79] |= 1; }, sDeclined, rkUnclean,
       "Dirty bit set: the reference counts may be inconsistent" + kRunCheck},
      {"corrupt", [](TBytes& f, const TAt&) { f[79] |= 2; }, sDeclined, rkDamaged,
       "Corrupt bit set: qemu found the metadata damaged" + kRunCheck},
      {"compression type without its field",
       [](TBytes& f, const TAt&) {
         // Sets the compression type bit but cuts the header to 104 bytes, which ends just before
         // the compression type field. The next case keeps the full header, so there the field
         // exists and its value is what contradicts the bit.
         f[79] |= 8;
         PutU32BE(f, 100, 104);
       },
       sParse, rkDamaged, "The compression type bit is set but the header has no compression type field"},
      {"compression type deflate", [](TBytes& f, const TAt&) { f[79] |= 8; }, sParse, rkDamaged,
       "The compression type bit is set but the compression type is deflate"},
      {"bitmaps bit without extension", [](TBytes& f, const TAt&) { f[95] |= 1; }, sParse, rkDamaged,
       "The bitmaps autoclear bit is set but no bitmaps extension is present"},
      {"L1 too large", [](TBytes& f, const TAt&) { PutU32BE(f, 36, 4194305); }, sParse, rkDamaged,
       "L1 table of 4194305 entries exceeds 33554432 bytes"},
      {"L1 too small", [](TBytes& f, const TAt&) { PutU32BE(f, 36, 0); }, sParse, rkDamaged,
       "L1 table of 0 entries cannot cover 144 clusters"},
      {"L1 unaligned", [&](TBytes& f, const TAt& a) { PutU64BE(f, 40, a.L1 + 512); }, sParse, rkDamaged,
       Fmt("L1 table at 0x%x is not cluster aligned", at.L1 + 512)},
      // A file of full length (its refcounts count no cluster past its end) whose header points
      // past that end is damaged, not cut short.
      {"L1 outside", [&](TBytes& f, const TAt& a) { PutU64BE(f, 40, a.Size); }, sParse, rkDamaged,
       Fmt("The header is damaged: the L1 table it places at 0x%x (offset at byte 40, size at byte 36: 1 "
           "entries) lies past the end of the %d-byte file",
           at.Size, at.Size) +
           kFullLength},
      {"no refcount table", [](TBytes& f, const TAt&) { PutU32BE(f, 56, 0); }, sParse, rkDamaged,
       "The image has no refcount table"},
      {"refcount table too large", [](TBytes& f, const TAt&) { PutU32BE(f, 56, 129); }, sParse, rkDamaged,
       "Refcount table of 129 clusters exceeds 8388608 bytes"},
      {"refcount table over the L1", [](TBytes& f, const TAt& a) { PutU64BE(f, 48, a.L1); }, sParse, rkDamaged,
       Fmt("Refcount table at 0x%x (65536 bytes) overlaps another structure", at.L1)},
      {"refcount table entry reserved bits", [](TBytes& f, const TAt& a) { f[a.RefcountTable + 7] |= 1; }, sParse,
       rkDamaged, "Refcount table entry 0 has reserved bits set"},
      {"L1 entry reserved bits", [](TBytes& f, const TAt& a) { f[a.L1] |= 1; }, sParse, rkDamaged,
       "L1 entry 0 has reserved bits set"},
      {"L1 entry flags without offset", [&](TBytes& f, const TAt& a) { PutU64BE(f, a.L1, one); }, sParse, rkDamaged,
       "L1 entry 0 has flags but no offset"},
      {"L1 entry beyond the disk",
       [&](TBytes& f, const TAt& a) {
         // The L1 table grows to two entries, and the second copies the first. Entry 1 maps from
         // 512 MiB on, far past the 9 MiB disk, so the entry is refused for its position although
         // the table it points to is a good one.
         PutU32BE(f, 36, 2);
         PutU64BE(f, a.L1 + 8, GetU64BE(f, a.L1));
       },
       sParse, rkDamaged, Fmt("L1 entry 1 maps clusters beyond the %d-byte disk", 9 * MiB)},
      {"L2 table without refcount-one", [](TBytes& f, const TAt& a) { f[a.L1] &= 0x7F; }, sDeclined, rkDamaged,
       "L2 table 0 lacks the refcount-one flag" + kRunCheck},
      {"L2 table outside", [&](TBytes& f, const TAt& a) { PutU64BE(f, a.L1, one | (a.Size + K64)); }, sParse, rkDamaged,
       Fmt("L2 table at 0x%x lies past the end of the %d-byte file", at.Size + K64, at.Size) + kFullLength +
           kPlacedByDamage},
      {"L2 entry beyond the disk", [&](TBytes& f, const TAt& a) { l2(f, a, 144, GetU64BE(f, a.L2)); }, sParse,
       rkDamaged, Fmt("An L2 entry maps cluster 144 beyond the %d-byte disk", 9 * MiB)},
      {"compressed entry", [&](TBytes& f, const TAt& a) { l2(f, a, 3, kQcow2Compressed | 0x123456); }, sDeclined,
       rkUnsupported, "Cluster 3 is compressed; convert the image with qemu-img convert first"},
      {"L2 entry reserved bits", [&](TBytes& f, const TAt& a) { l2(f, a, 80, GetU64BE(f, a.L2 + 640) | 2); }, sParse,
       rkDamaged, "The L2 entry for cluster 80 has reserved bits set"},
      {"L2 entry flags without offset", [&](TBytes& f, const TAt& a) { l2(f, a, 5, one); }, sParse, rkDamaged,
       "The L2 entry for cluster 5 has flags but no offset"},
      {"data cluster without refcount-one", [&](TBytes& f, const TAt& a) { f[a.L2 + 640] &= 0x7F; }, sDeclined,
       rkDamaged, "Cluster 80 lacks the refcount-one flag" + kRunCheck},
      {"zero cluster without refcount-one",
       [&](TBytes& f, const TAt& a) { l2(f, a, 80, static_cast<uint64_t>(a.Data80) | 1); }, sDeclined, rkDamaged,
       "Cluster 80 lacks the refcount-one flag" + kRunCheck},
      {"data cluster unaligned", [&](TBytes& f, const TAt& a) { l2(f, a, 80, one | (a.Data80 + 512)); }, sParse,
       rkDamaged, Fmt("Data cluster at 0x%x is not cluster aligned", at.Data80 + 512)},
      {"data cluster outside", [&](TBytes& f, const TAt& a) { l2(f, a, 80, one | a.Size); }, sParse, rkDamaged,
       Fmt("Data cluster at 0x%x lies past the end of the %d-byte file", at.Size, at.Size) + kFullLength +
           kPlacedByDamage},
      // Cut short: its refcounts count the clusters that are gone.
      {"cut short", [&](TBytes& f, const TAt& a) { f.resize(static_cast<size_t>(a.Data80)); }, sDeclined, rkIncomplete,
       Fmt("%%s is truncated: data cluster at 0x%x lies outside the %d-byte file", at.Data80, at.Data80)},
      // Its last cluster starts inside the file and ends past it.
      {"one byte short", [&](TBytes& f, const TAt& a) { f.resize(static_cast<size_t>(a.Size - 1)); }, sDeclined,
       rkIncomplete,
       Fmt("%%s is truncated: data cluster at 0x%x lies outside the %d-byte file", at.Size - K64, at.Size - 1)},
      {"two entries, one cluster", [&](TBytes& f, const TAt& a) { l2(f, a, 80, one | a.Data0); }, sParse, rkDamaged,
       Fmt("Data cluster at 0x%x (65536 bytes) overlaps another structure", at.Data0)},
      {"data cluster over the L1 table", [&](TBytes& f, const TAt& a) { l2(f, a, 80, one | a.L1); }, sParse, rkDamaged,
       Fmt("Data cluster at 0x%x (65536 bytes) overlaps another structure", at.L1)},
      {"refcount 2", [&](TBytes& f, const TAt& a) { PutRefcount(f, a, a.Data80, 2); }, sDeclined, rkDamaged,
       Fmt("The reference counts are inconsistent: the cluster at 0x%x counts 2 users, not 1", at.Data80) + kRunCheck},
      {"refcount 0", [&](TBytes& f, const TAt& a) { PutRefcount(f, a, a.L2, 0); }, sDeclined, rkDamaged,
       Fmt("The reference counts are inconsistent: the cluster at 0x%x counts 0 users, not 1", at.L2) + kRunCheck},
      {"no refcount block", [&](TBytes& f, const TAt& a) { PutU64BE(f, a.RefcountTable, 0); }, sDeclined, rkDamaged,
       "The reference counts are inconsistent: the cluster at 0x0 counts 0 users, not 1" + kRunCheck},
  };
  // The names also stand in kQcow2Declines because the parameters are needed when the tests are
  // registered, long before this table can be built. A case added to one list has to be added to
  // the other.
  ExpectNamesMatch(cases, kQcow2Declines);
  const TDeclineCase* found = FindCase(cases, GetParam());
  ASSERT_NE(found, nullptr);
  const TDeclineCase& k = *found;
  const std::string path = dir_ / "mutated.qcow2";
  TBytes f = source;
  // The mutation works on a fresh copy; the shared source must stay unchanged for the cases that
  // follow.
  k.Mutate(f, at);
  WriteFileBytes(path, f);
  // Fills in the path, which is known only here. Messages that already went through Fmt above
  // write %%s, so that a %s is left over for this call.
  const std::string message = Fmt(k.Message, path);
  auto open = [&] { OpenQcow2(path); };
  // The table uses only sDeclined and sParse. A case with another sort would end up in the branch
  // that expects EParseError.
  if (k.Sort == sDeclined) {
    ExpectError<EDeclined>(open, message, k.Kind);
  } else {
    ExpectError<EParseError>(open, message, k.Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Qcow2Test, Qcow2Decline, ::testing::ValuesIn(kQcow2Declines), TWhatNamer());

// The zero flag means nothing to a version 2 image.
TEST_F(Qcow2Test, ZeroFlagInAVersion2ImageIsRefused) {
  const std::string v2image = Convert("source2.qcow2", "-o compat=0.10", SmallDisk());
  const TAt at2 = Locate(v2image);
  const std::string path = dir_ / "mutated.qcow2";
  TBytes f = ReadFileBytes(v2image);
  // The value 1 is the zero flag with no offset. The same entry in a version 3 image is accepted
  // as a zero cluster, as the next test shows for cluster 7.
  PutU64BE(f, at2.L2 + 8 * 5, 1);
  WriteFileBytes(path, f);
  ExpectError<EParseError>([&] { OpenQcow2(path); }, "Cluster 5 carries the zero flag in a version 2 image", rkDamaged);
}

// What a reader must accept although qemu rarely writes it.
TEST_F(Qcow2Test, UnusualButSoundImagesOpen) {
  const std::string small = SmallDisk();
  const std::string image = Convert("source.qcow2", "-o compat=1.1", small);
  const TAt at = Locate(image);
  const TBytes source = ReadFileBytes(image);
  const std::string path = dir_ / "variant.qcow2";
  auto raw = OpenImage(small, cfRaw);
  TBytes want(K64);
  // Cluster 80's content is read from the raw disk, not from the image, so it is an independent
  // reference for the moved cluster below.
  raw->Read(80 * K64, want.data(), static_cast<int32_t>(K64));

  // Zero flags: one without an offset, one on a cluster that keeps its (refcounted) space.
  TBytes f = source;
  PutU64BE(f, at.L2 + 8 * 7, 1);
  // The entry keeps its offset and refcount-one flag beside the zero flag, and the count in the
  // refcount block stays 1. The zero flag must win: the state is bsZero and the data still lying
  // there is not read.
  PutU64BE(f, at.L2 + 8 * 80, static_cast<uint64_t>(at.Data80) | kQcow2RefcountOne | 1);
  // An L1 table longer than needed whose extra entry is empty.
  PutU32BE(f, 36, 2);
  WriteFileBytes(path, f);
  {
    auto c = OpenQcow2(path);
    EXPECT_EQ(c->BlockState(7), bsZero);
    EXPECT_EQ(c->BlockState(80), bsZero);
    EXPECT_EQ(c->BlockFileOffset(80), -1);
    EXPECT_EQ(c->CountBlocks()[bsZero], 2);
    EXPECT_EQ(c->CountBlocks()[bsPresent], 1);
    // 144 clusters less the zero ones, 7 and 80, and the present one, 0, leaves 141.
    EXPECT_EQ(c->CountBlocks()[bsAbsent], 141);
    // The 0xEE filling makes sure that a read which leaves the buffer untouched fails the check
    // for zeros.
    TBytes got(K64, 0xEE);
    c->Read(80 * K64, got.data(), static_cast<int32_t>(K64));
    EXPECT_TRUE(IsAllZero(got.data(), K64));
  }

  // A last cluster that only partly lies inside the virtual size needs only that part in the
  // file: move cluster 80's data to a new last cluster and make the disk end 4 KiB into it.
  f = source;
  // The disk now ends 4096 bytes into cluster 80, which makes it the last of 81 clusters, and the
  // size is still a whole number of sectors.
  PutU64BE(f, 24, 80 * K64 + 4096);
  const int64_t moved = at.Size;  // qemu's files end on a cluster boundary
  ASSERT_EQ(moved % K64, 0);
  // Only 4096 bytes are appended, so the file ends inside the new cluster. The reader must compare
  // the file's length with the part of the cluster that the disk uses, not with a full 64 KiB.
  f.insert(f.end(), want.begin(), want.begin() + 4096);
  PutU64BE(f, at.L2 + 8 * 80, static_cast<uint64_t>(moved) | kQcow2RefcountOne);
  // The reference count moves with the data: the old cluster drops to 0 and the new one gets 1.
  // Left at 0, the new cluster would make the image inconsistent and the reader would decline it.
  PutRefcount(f, at, at.Data80, 0);
  PutRefcount(f, at, moved, 1);
  WriteFileBytes(path, f);
  {
    auto c = OpenQcow2(path);
    EXPECT_EQ(c->BlockCount(), 81);
    EXPECT_EQ(c->BlockFileOffset(80), moved);
    TBytes got(4096);
    c->Read(80 * K64, got.data(), 4096);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
  }
}

// L2 tables that lie one after the other in the file are read together, 4 MiB at a time: 4096
// tables of 1 KiB clusters, 512 MiB of disk. Zeroing the whole disk first makes qemu lay every
// table out in order (1-bit refcounts keep refcount blocks out of the run); data written after
// it straddles the end of the first read, lies in the last table and near the start. Every entry
// must keep its place: the data reads back, the rest are zero clusters with their own offsets.
TEST_F(Qcow2Test, TablesReadTogetherKeepEveryEntryInItsPlace) {
  if (!HaveTool("qemu-io")) GTEST_SKIP() << "qemu-io is not installed";
  const std::string image = dir_ / "wide.qcow2";
  RunOk("qemu-img create -q -f qcow2 -o cluster_size=1024,refcount_bits=1 " + Sh(image) + " 600M");
  // With 1024-byte clusters an L2 table has 128 entries and maps 128 KiB, so 4096 tables end at
  // cluster 524288. The write at 536869888 covers clusters 524287 and 524288, one on either side
  // of that border; 629143552 is cluster 614398, in table 4799, the last.
  RunOk(
      "qemu-io -t unsafe -f qcow2 -c 'write -z 0 600M' -c 'write -P 0xab 536869888 2048' -c 'write -P 0xcd "
      "629143552 1024' -c 'write -P 0x11 1024 1024' " +
      Sh(image));
  const auto map = QemuMap(image);
  auto c = OpenQcow2(image);
  const TQWordArray& l1 = c->L1Table();
  ASSERT_EQ(l1.size(), 4800u);
  for (size_t i = 1; i < l1.size(); ++i) {
    // A precondition, not a check of our reader: if qemu placed the tables apart, the joined reads
    // would not be exercised and the test would prove nothing.
    ASSERT_EQ((l1[i] & kQcow2OffsetMask) - (l1[i - 1] & kQcow2OffsetMask), 1024u) << "the tables are not in one run";
  }
  const std::vector<int64_t> present = {1, 524287, 524288, 614398};
  std::vector<int64_t> found;
  // The search includes its start block, so it resumes at b + 1; starting at b again would loop
  // forever. A negative result ends it.
  for (int64_t b = c->NextPresentBlock(0, c->BlockCount()); b >= 0; b = c->NextPresentBlock(b + 1, c->BlockCount())) {
    found.push_back(b);
  }
  EXPECT_EQ(found, present);
  EXPECT_EQ(c->CountBlocks()[bsPresent], 4);
  EXPECT_EQ(c->CountBlocks()[bsZero], 614400 - 4);
  EXPECT_EQ(c->CountBlocks()[bsAbsent], 0);
  // The neighbours of the two clusters at the border show that the entries did not slip by one
  // between the first read and the second.
  EXPECT_EQ(c->BlockState(524286), bsZero);
  EXPECT_EQ(c->BlockState(524289), bsZero);
  EXPECT_EQ(c->BlockFileOffset(524289), -1);
  for (const auto& e : map) {
    if (!e["data"].get<bool>() || !e.contains("offset")) continue;
    const int64_t start = e["start"], length = e["length"];
    for (int64_t at = start; at < start + length; at += 1024) {
      // Within one range of the map the file offset grows with the disk offset, so each 1024-byte
      // cluster is compared, not just the first.
      EXPECT_EQ(c->BlockFileOffset(at / 1024), e["offset"].get<int64_t>() + (at - start)) << "block " << at / 1024;
    }
  }
  const struct {
    int64_t Offset, Length;
    uint8_t Fill;
  } written[] = {{536869888, 2048, 0xab}, {629143552, 1024, 0xcd}, {1024, 1024, 0x11}};
  for (const auto& w : written) {
    TBytes got(static_cast<size_t>(w.Length + 2048), 0xEE);
    // Reads one cluster more on both sides of the written data, and those must be zero. This stays
    // on the disk for all three rows: the row at 1024 starts reading at 0, and the one at
    // 629143552 ends exactly at 629145600, the size of the disk.
    c->Read(w.Offset - 1024, got.data(), static_cast<int32_t>(got.size()));
    EXPECT_TRUE(IsAllZero(got.data(), 1024)) << w.Offset;
    EXPECT_TRUE(std::all_of(got.begin() + 1024, got.end() - 1024, [&](uint8_t v) { return v == w.Fill; })) << w.Offset;
    EXPECT_TRUE(IsAllZero(got.data() + 1024 + w.Length, 1024)) << w.Offset;
  }
}

// A sparse image file: the ranges that may hold data leave out what lies in holes of the file,
// and what they leave out reads as zero. qemu writes only the 4 KiB given of a 64 KiB cluster.
TEST_F(Qcow2Test, StoredRangesFollowTheFilesData) {
  if (!HaveTool("qemu-io")) GTEST_SKIP() << "qemu-io is not installed";
  const std::string image = dir_ / "holes.qcow2";
  RunOk("qemu-img create -q -f qcow2 " + Sh(image) + " 4M");
  // 139264 = 2 * 65536 + 8192, so the write fills bytes 8192 to 12287 of cluster 2, and the file
  // system can leave the rest of that cluster as a hole.
  RunOk("qemu-io -f qcow2 -c 'write -P 0x5a 139264 4096' " + Sh(image));
  auto c = OpenQcow2(image);
  ASSERT_EQ(c->BlockState(2), bsPresent);
  const TExtentArray stored = c->StoredRanges(0, c->VirtualSize());
  ASSERT_FALSE(stored.empty());
  int64_t total = 0;
  for (const TExtent& e : stored) total += e.Length;
  // Cluster 2 is present as a whole, so ranges built from block states alone would add up to at
  // least 64 KiB. A smaller total shows that the file's own holes were taken into account.
  EXPECT_LT(total, K64) << "holes of the file are not left out";
  TBytes block(K64);
  c->Read(2 * K64, block.data(), static_cast<int32_t>(K64));
  for (int64_t i = 0; i < K64; ++i) {
    const bool inside = std::any_of(stored.begin(), stored.end(),
                                    [&](const TExtent& e) { return 2 * K64 + i >= e.Start && 2 * K64 + i < e.End(); });
    const bool written = i >= 8192 && i < 12288;
    if (written) {
      ASSERT_TRUE(inside) << "written byte " << i << " lies outside the stored ranges";
      ASSERT_EQ(block[static_cast<size_t>(i)], 0x5a) << i;
    }
    // Too wide a range would only cost time, but too narrow a one would lose data. So bytes
    // outside must read as zero, while zeros inside a range are allowed.
    if (!inside) {
      ASSERT_EQ(block[static_cast<size_t>(i)], 0) << "byte " << i << " is left out but not zero";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST_F(Qcow2Test, CopiesOfRawDisksPassQemuCheck) {
  struct TWriteCase {
    const char* Name;
    int64_t ClusterSize;
    bool LeaveOut;
  };
  const TWriteCase cases[] = {
      {"64K", K64, false}, {"512", 512, false}, {"2M", 2 * MiB, false}, {"4K, clusters left out", 4096, true}};
  for (const TWriteCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string out = dir_ / "copy.qcow2", expected = dir_ / "expected.raw";
    // Leaving out the first cluster and the one at 34 MiB + 4 KiB must make them read as zeros.
    const int64_t second = (34 * MiB + 4096) / k.ClusterSize;
    // At 4 KiB clusters the second one is 8705, which holds the single random sector at 34 MiB + 4
    // KiB. Cluster 0 holds the start of the partition table, so both clusters have data to lose.
    auto keep = [&](int64_t b) { return b != 0 && b != second; };
    {
      auto source = OpenImage(raw_, cfAuto);
      CopyThrough(Qcow2WriterClass(), *source, out, k.ClusterSize,
                  k.LeaveOut ? std::function<bool(int64_t)>(keep) : nullptr);
    }
    if (k.LeaveOut) {
      // The left-out ranges are punched out of a copy of the raw disk, which then is what qemu-img
      // compare and our reader must find in the output.
      ZeroedCopy(raw_, expected, {{0, k.ClusterSize}, {second * k.ClusterSize, k.ClusterSize}});
    } else {
      ZeroedCopy(raw_, expected, {});
    }
    RunOk("qemu-img check -q " + Sh(out));
    RunOk("qemu-img compare -q -f raw -F qcow2 " + Sh(expected) + " " + Sh(out));
    const auto map = QemuMap(out);
    auto copy = OpenQcow2(out);
    auto source = OpenImage(raw_, cfAuto);
    EXPECT_EQ(copy->Version(), 3u);
    EXPECT_EQ(copy->BlockSize(), k.ClusterSize);
    EXPECT_EQ(copy->HeaderLength(), 104u);
    // The quoted name shows that the copy carries a feature name table; a bit without an entry
    // would be reported by its number alone.
    EXPECT_EQ(copy->FeatureName(1, 0), "\"lazy refcounts\" (bit 0)");
    ExpectSameBytes(*copy, expected);
    ExpectStatesAgree(*copy, expected, map);
    for (int64_t b = 0; b < copy->BlockCount(); ++b) {
      const bool data = HasData(*source, b * k.ClusterSize, k.ClusterSize);
      // Distinguishes the three ways a cluster can end: not handed to the writer gives bsAbsent,
      // whatever the source held there; written gives bsPresent; all zero and passed to SkipBlock
      // gives bsZero. A byte comparison cannot tell absent from zero.
      const TBlockState want = k.LeaveOut && !keep(b) ? bsAbsent : data ? bsPresent : bsZero;
      ASSERT_EQ(copy->BlockState(b), want) << "cluster " << b;
    }
    copy.reset();
    std::remove(out.c_str());
  }
}

// Where the writer puts things: header, L1, then each data cluster as it comes and each L2 table
// when the writer turns to another range, so blocks may arrive in any order.
TEST_F(Qcow2Test, WriterLayoutAndRevisitedRanges) {
  // An L2 table of 512 bytes has 64 entries, so 300 clusters need five ranges. Clusters 0 and 1 of
  // the file hold the header and the L1 table, and the first data cluster therefore lands at 2 *
  // cs.
  const int64_t cs = 512;  // 64 clusters a range
  TMemContainer source(300 * cs, cs, std::vector<TBlockState>(300, bsPresent));
  const std::string out = dir_ / "layout.qcow2";
  {
    auto w = Qcow2WriterClass().Create(out, source, cs);
    TBytes buf(cs);
    auto put = [&](int64_t b) {
      source.Read(b * cs, buf.data(), static_cast<int32_t>(cs));
      w->WriteBlock(b, buf.data(), static_cast<int32_t>(cs));
    };
    put(0);
    put(1);
    put(64);            // leaves range 0: its table follows this cluster
    w->SkipBlock(130);  // leaves range 1: its table follows cluster 64's table
    w->SkipBlock(131);  // range 2 holds only skipped clusters
    // Takes file cluster 7 before range 2's table is written to cluster 8. Range 0's table keeps
    // its place at cluster 5 and is updated there; starting a new table instead would lose the
    // entries for clusters 0 and 1.
    put(2);             // back to range 0, whose table is read again
    put(299);           // range 4; range 3 is never handled
    ASSERT_TRUE(w->Finish());
  }
  RunOk("qemu-img check -q " + Sh(out));
  auto c = OpenQcow2(out);
  EXPECT_EQ(c->L1Offset(), uint64_t(cs));
  EXPECT_EQ(c->BlockFileOffset(0), 2 * cs);
  EXPECT_EQ(c->BlockFileOffset(1), 3 * cs);
  EXPECT_EQ(c->BlockFileOffset(64), 4 * cs);
  const TQWordArray& l1 = c->L1Table();
  ASSERT_EQ(l1.size(), 5u);
  // Still cluster 5 after range 0 was visited twice. The masks below carry the refcount-one flag
  // because each table has exactly one user, and our reader declines a table without it.
  EXPECT_EQ(l1[0], uint64_t(5 * cs) | kQcow2RefcountOne);
  EXPECT_EQ(l1[1], uint64_t(6 * cs) | kQcow2RefcountOne);
  EXPECT_EQ(c->BlockFileOffset(2), 7 * cs);
  EXPECT_EQ(l1[2], uint64_t(8 * cs) | kQcow2RefcountOne);
  EXPECT_EQ(c->BlockFileOffset(299), 9 * cs);
  // Nothing was claimed in range 3, clusters 192 to 255, so it gets no table at all and cluster
  // 200 is absent. Range 2 held skipped clusters only, yet needs a table to carry their zero
  // flags.
  EXPECT_EQ(l1[3], 0u);
  EXPECT_EQ(l1[4], uint64_t(10 * cs) | kQcow2RefcountOne);
  EXPECT_EQ(c->BlockState(130), bsZero);
  EXPECT_EQ(c->BlockState(131), bsZero);
  EXPECT_EQ(c->BlockState(200), bsAbsent);
  EXPECT_EQ(c->RefcountTableOffset(), uint64_t(11 * cs));
  // The source's byte pattern repeats every 251 bytes, so these five clusters start with different
  // values, and data stored in the wrong place would show.
  for (int64_t b : {0, 1, 2, 64, 299}) {
    TBytes got(cs), want(cs);
    c->Read(b * cs, got.data(), static_cast<int32_t>(cs));
    source.Read(b * cs, want.data(), static_cast<int32_t>(cs));
    EXPECT_EQ(got, want) << "cluster " << b;
  }
}

TEST_F(Qcow2Test, CopiesOfVersion2KeepTheirVersion) {
  const std::string image = Convert("v2.qcow2", "-o compat=0.10");
  const std::string out = dir_ / "copy.qcow2";
  {
    auto source = OpenQcow2(image);
    // The writer takes its version from the source container. Version 2 has no zero flag, so
    // SupportsZeroBlocks is false and a caller must leave zero clusters out instead of skipping
    // them.
    auto w = Qcow2WriterClass().Create(out, *source, K64);
    EXPECT_FALSE(w->SupportsZeroBlocks());
    ExpectError<EPnxError>([&] { w->SkipBlock(1); }, "A version 2 qcow2 has no zero cluster marker", rkOther);
  }
  // The unfinished writer has removed its file. That also frees the name for the copy below, since
  // a writer refuses to replace an existing file.
  EXPECT_EQ(FileSizeOf(out), -1);
  {
    auto source = OpenQcow2(image);
    // Copies at 4 KiB from a source with 64 KiB clusters: the version is inherited, while the
    // cluster size is the caller's choice. CopyThrough leaves the zero clusters out, hence the
    // count of 0 for bsZero below.
    CopyThrough(Qcow2WriterClass(), *source, out, 4096);
  }
  RunOk("qemu-img check -q " + Sh(out));
  RunOk("qemu-img compare -q -f qcow2 -F qcow2 " + Sh(image) + " " + Sh(out));
  auto copy = OpenQcow2(out);
  EXPECT_EQ(copy->Version(), 2u);
  EXPECT_EQ(copy->HeaderLength(), 72u);
  EXPECT_EQ(copy->CountBlocks()[bsZero], 0);
  ExpectSameBytes(*copy, raw_);
}

TEST_F(Qcow2Test, OnlyFinishMakesTheOutputAnImage) {
  const std::string out = dir_ / "copy.qcow2";
  auto source = OpenImage(raw_, cfAuto);
  {
    auto w = Qcow2WriterClass().Create(out, *source, K64);
    TBytes buf(K64);
    source->Read(0, buf.data(), static_cast<int32_t>(K64));
    w->WriteBlock(0, buf.data(), static_cast<int32_t>(K64));
    w->SkipBlock(1);
    // Opened while the writer is still alive, to see the file as it would look if the copy stopped
    // here. The signature is missing, so detection does not take the half-written file for an
    // image.
    auto file = TImageFile::Open(out);
    EXPECT_FALSE(Qcow2ContainerClass().Probe(*file));
    TBytes head(K64);
    file->Read(0, head.data(), static_cast<int32_t>(K64));
    EXPECT_TRUE(IsAllZero(head.data(), K64)) << "no header before Finish";
  }
  EXPECT_EQ(FileSizeOf(out), -1) << "an unfinished output must not survive its writer";
}

TEST_F(Qcow2Test, WriterRefusesWhatQemuCannotOpen) {
  const std::string out = dir_ / "out.qcow2";
  struct TRefusal {
    int64_t Size;
    int32_t Sector;
    int64_t ClusterSize;
    bool Declined;
    std::string Message;
  };
  const TRefusal refusals[] = {
      {MiB, 512, 4 * MiB, false,
       "qcow2 cluster size 4194304 is not a power of two from 512 bytes to 2 MB, the range qemu opens"},
      {MiB, 512, 256, false,
       "qcow2 cluster size 256 is not a power of two from 512 bytes to 2 MB, the range qemu opens"},
      {MiB, 4096, K64, true, "qcow2 cannot record 4096-byte sectors"},
      {int64_t{1} << 40, 512, 512, true,
       "qemu cannot address a 1099511627776-byte disk at 512-byte clusters; use a larger block size"},
  };
  for (const TRefusal& r : refusals) {
    SCOPED_TRACE(r.Message);
    // Large source blocks keep the list of states short: the 1 TiB disk needs 4096 entries, and
    // the 1 MiB disks need one. The writer's cluster size is passed separately.
    const int64_t bs = 256 * MiB;
    TMemContainer s(r.Size, bs, std::vector<TBlockState>(static_cast<size_t>((r.Size + bs - 1) / bs), bsAbsent),
                    r.Sector);
    auto create = [&] { Qcow2WriterClass().Create(out, s, r.ClusterSize); };
    // A cluster size outside the allowed range is a wrong argument and raises EPnxError with
    // rkOther; a disk that qcow2 or qemu cannot handle is declined with rkCannotSave. For 1 TiB at
    // 512-byte clusters, 2^31 clusters at 64 a table need 2^25 L1 entries, or 256 MiB, against the
    // 32 MiB limit.
    if (r.Declined) {
      ExpectError<EDeclined>(create, r.Message, rkCannotSave);
    } else {
      ExpectError<EPnxError>(create, r.Message, rkOther);
    }
    EXPECT_EQ(FileSizeOf(out), -1);
  }
  // The same disk at 64 KiB clusters is fine; nothing stored, it is a few clusters long.
  TMemContainer big(int64_t{1} << 40, 256 * MiB, std::vector<TBlockState>(4096, bsAbsent));
  // At 64 KiB the same disk needs 2^24 / 8192 = 2048 L1 entries, just 16 KiB. The writer is a
  // temporary and is destroyed at the end of this statement, so the file is closed before qemu-img
  // checks it.
  ASSERT_TRUE(Qcow2WriterClass().Create(out, big, K64)->Finish());
  RunOk("qemu-img check -q " + Sh(out));
  auto c = OpenQcow2(out);
  EXPECT_EQ(c->CountBlocks()[bsAbsent], (int64_t{1} << 40) / K64);
}

}  // namespace
