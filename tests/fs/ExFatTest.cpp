// exFAT volumes made by mkfs.exfat (filled through exfat-fuse on a loop device where this
// machine allows it), checked against dump.exfat's free-cluster count and the files' own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.ExFat.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Raw.h"
#include "tests/fs/FsTestSupport.h"
#include "tests/support/FuseMount.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace pnxtest;
using namespace pnxfs;

// Runs dump.exfat on the image and returns the first number after the field's name and a colon.
// The name goes into the regular expression as it stands, so parentheses in it must be escaped by
// the caller. A missing field is recorded as a test failure and gives -1, and the calling test
// runs on.
int64_t DumpField(const std::string& image, const std::string& field) {
  const std::string out = RunOk("dump.exfat " + Quote(image));
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(field + R"(:\s*(\d+))"))) {
    ADD_FAILURE() << "no " << field << " in dump.exfat output:\n" << out;
    return -1;
  }
  return std::stoll(m[1]);
}

// Reads a little-endian 32-bit value with no bounds check. The top byte is widened to unsigned
// first, because a value of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Repeatable pseudo-random bytes from a xorshift generator. Zero would stay zero for ever, hence
// the forced low bit; this also makes seeds 6 and 7 yield the same data, so callers that need
// different contents use different odd seeds. The head replaces the first bytes and must not be
// longer than the data.
std::vector<uint8_t> Pattern(int64_t bytes, uint32_t seed, const std::string& head = "") {
  std::vector<uint8_t> data(static_cast<size_t>(bytes));
  uint32_t x = seed | 1;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  std::copy(head.begin(), head.end(), data.begin());
  return data;
}

// The file's bytes read back through the extents the map gives it.
std::vector<uint8_t> BytesThroughExtents(const std::string& image, const TVolumeMap& map, const TDiscardable& d) {
  const auto all = ReadFileBytes(image);
  std::vector<uint8_t> out;
  for (const TExtent& e : d.Extents) {
    // Extents count clusters from the start of the heap, and the map's start is the heap's byte
    // offset in the image.
    const auto from = all.begin() + map.Start() + e.Start * map.ClusterSize();
    out.insert(out.end(), from, from + e.Length * map.ClusterSize());
  }
  // Cuts off the slack of the last cluster: 40000 bytes occupy ten 4096-byte clusters, or 40960
  // bytes. Extents that are too short give a short result instead of one padded with zeros, so a
  // comparison still fails.
  out.resize(std::min<size_t>(out.size(), static_cast<size_t>(d.Size)));
  return out;
}

class ExFatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PNX_REQUIRE_TOOL("mkfs.exfat");
    PNX_REQUIRE_TOOL("dump.exfat");
  }
};

TEST_F(ExFatTest, EmptyVolumeMatchesItsBitmap) {
  // This test goes through MapVolume, which picks the reader itself, so the readers are registered
  // first; the other tests hand ExFatReaderClass over directly.
  RegisterVolumeReaders();
  TTempDir dir;
  const std::string image = MakeExFat(dir);
  auto container = OpenRaw(image);
  const auto map = MapVolume(*container, 0, container->VirtualSize());
  EXPECT_EQ(map->Kind(), fkExFat);
  EXPECT_EQ(map->Reason(), "");
  EXPECT_EQ(map->Label(), "PalEx");
  EXPECT_EQ(map->FsVersion(), "1.00");
  EXPECT_EQ(map->ClusterSize(), 4096);
  EXPECT_EQ(map->ClusterCount(), DumpField(image, "Cluster Count"));
  // dump.exfat gives the heap's offset in sectors, the map in bytes. The map covers the cluster
  // heap only, so the boot regions and the FAT lie before its start.
  EXPECT_EQ(map->Start(), DumpField(image, R"(Cluster Heap Offset \(sector offset\))") * 512);
  EXPECT_EQ(map->Start() + map->Length(), FileSizeOf(image));
  ASSERT_NE(map->Allocation(), nullptr);
  EXPECT_EQ(map->FreeClusters(), DumpField(image, "Free Clusters"));
  EXPECT_GT(map->UsedClusters(), 0);  // bitmap, up-case table, root directory
  EXPECT_TRUE(map->Discardables().empty());
}

// The dirty flag declines; the boot region's own checks keep the volume whole.
TEST_F(ExFatTest, BootRegionDeclinesAndRefusals) {
  TTempDir dir;
  const std::string clean = MakeExFat(dir);
  const auto original = ReadFileBytes(clean);
  // Sector 11 of the boot region holds the checksum; its first 32-bit value is what the reader
  // should quote as stored.
  const std::string storedSum = Fmt("0x%.8x", U32At(original, 11 * 512));
  struct TCase {
    std::string Name;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
    TReadOutcome Expected;  // Message "" = only class and kind are compared
  };
  // Each case patches one field. Changing the revision, the sector shift or the FAT count also
  // upsets the checksum, yet the field's own message is expected, so the reader has to report
  // these before it compares checksums.
  const TCase cases[] = {
      {"dirty",
       106,
       {0x02},
       {"EDeclined", rkUnclean, "exFAT volume is marked dirty; run chkdsk in the guest and shut it down cleanly"}},
      {"second FAT on a one-FAT volume",
       106,
       {0x01},
       {"EParseError", rkDamaged, "exFAT names a second FAT as active but has only one"}},
      // The checksum leaves out the volume flags and the percent-in-use byte.
      {"percent in use", 112, {0x37}, {"ok", rkOther, ""}},
      {"boot code", 300, {0x5A}, {"EParseError", rkDamaged, ""}},
      {"OEM parameters sector", 9 * 512 + 17, {0x5A}, {"EParseError", rkDamaged, ""}},
      {"revision", 105, {0x02}, {"EParseError", rkUnsupported, "exFAT revision 2.0 is unknown"}},
      {"bytes per sector shift", 108, {13}, {"EParseError", rkDamaged, "exFAT bytes per sector shift 13 is invalid"}},
      {"FAT count", 110, {3}, {"EParseError", rkDamaged, "exFAT FAT count 3 is invalid"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string image = dir / "m.img";
    // Starts again from the original bytes so that patches do not add up from case to case.
    WriteFileBytes(image, original);
    PatchFile(image, c.Offset, c.Bytes);
    const TReadOutcome got = ReadOutcome(ExFatReaderClass, image);
    EXPECT_EQ(got.Class, c.Expected.Class) << got.Message;
    EXPECT_EQ(got.Kind, c.Expected.Kind);
    if (!c.Expected.Message.empty()) {
      EXPECT_EQ(got.Message, c.Expected.Message);
    }
    // The computed sum may be any eight digits, but the stored one is known: the patches at 300
    // and 4625 lie before sector 11, which begins at byte 5632.
    if (c.Expected.Class == "EParseError" && c.Expected.Message.empty()) {
      EXPECT_TRUE(std::regex_match(
          got.Message, std::regex("exFAT boot region checksum is 0x[0-9A-F]{8}, the sector says " + storedSum)))
          << got.Message;
    }
  }
}

TEST_F(ExFatTest, FilesWrittenThroughFuse) {
  TTempDir dir;
  const std::string image = MakeExFat(dir);
  const auto page = Pattern(40000, 7);
  const auto hiber = Pattern(9000, 9, "hibr");
  const auto swap = Pattern(5000, 11);
  {
    TFuseMount mount(image, dir / "mnt");
    if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
    // With 4096-byte clusters this file takes five and b.bin one. Removing it leaves a hole of
    // five, too small for the ten clusters of the page file, which therefore can end up in several
    // extents.
    WriteFileBytes(mount / "a.bin", Pattern(20000, 3));
    WriteFileBytes(mount / "b.bin", Pattern(3000, 5));
    RunOk("rm " + Quote(mount / "a.bin"));
    WriteFileBytes(mount / "pagefile.sys", page);  // into a's hole, then on past b
    WriteFileBytes(mount / "hiberfil.sys", hiber);
    WriteFileBytes(mount / "swapfile.sys", swap);
    RunOk("mkdir " + Quote(mount / "sub"));
    WriteFileBytes(mount / "sub/pagefile.sys", Pattern(5000, 13));  // subdirectories are not read
    WriteFileBytes(mount / "gone.bin", Pattern(12000, 15));
    RunOk("rm " + Quote(mount / "gone.bin"));
    // Unmounted before the image is read below, so that everything written has reached it.
    mount.Unmount();
  }
  if (HaveTool("fsck.exfat")) RunOk("fsck.exfat -n " + Quote(image));

  const auto map = ReadImage(ExFatReaderClass, image);
  EXPECT_EQ(map->FreeClusters(), DumpField(image, "Free Clusters"));
  ASSERT_EQ(map->Discardables().size(), 3u);
  struct TWant {
    std::string Name;
    TDiscardKind Kind;
    const std::vector<uint8_t>* Bytes;
    bool Active;
  };
  const TWant wants[] = {
      {"pagefile.sys", dkPageFile, &page, false},
      {"hiberfil.sys", dkHibernation, &hiber, true},
      {"swapfile.sys", dkPageFile, &swap, false},
  };
  for (const TWant& w : wants) {
    SCOPED_TRACE(w.Name);
    const TDiscardable* d = FindDiscardable(*map, w.Name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Kind, w.Kind);
    EXPECT_EQ(d->Size, static_cast<int64_t>(w.Bytes->size()));
    EXPECT_EQ(d->Active, w.Active);
    EXPECT_TRUE(BytesThroughExtents(image, *map, *d) == *w.Bytes);
    // Every cluster of an extent must also be marked as in use in the allocation bitmap.
    for (const TExtent& e : d->Extents) EXPECT_EQ(map->Allocation()->CountRange(e.Start, e.Length), e.Length);
  }

  // The hibernation file marked contiguous (no FAT chain), with its FAT entries cleared: it is
  // mapped from its first cluster and length alone; then one that would run past the heap.
  {
    const std::string copy = dir / "nochain.img";
    auto bytes = ReadFileBytes(image);
    // The name as UTF-16LE. The length is given because the literal contains zero bytes, at which
    // a plain conversion would stop.
    const std::string hiber16("h\0i\0b\0e\0r\0f\0i\0l\0", 16);
    const auto at = std::search(bytes.begin(), bytes.end(), hiber16.begin(), hiber16.end()) - bytes.begin();
    // A set is a 32-byte file entry, a 32-byte stream entry and then name entries whose text
    // begins at byte 2, so the name's first character is 66 bytes into the set.
    const size_t set = static_cast<size_t>(at - 2 - 64);
    // Byte 1 counts the entries after the first: a value of 2 means three entries, 96 bytes.
    const size_t setLength = (bytes[set + 1] + 1) * 32u;
    // Stores the set's checksum anew, low byte first. It has to run after each change to the set,
    // or the reader would stop at the checksum and not reach the case under test.
    const auto reseal = [&] {
      const uint16_t sum = EntrySetChecksum(bytes.data(), static_cast<int64_t>(set), static_cast<int64_t>(setLength));
      bytes[set + 2] = static_cast<uint8_t>(sum);
      bytes[set + 3] = static_cast<uint8_t>(sum >> 8);
    };
    bytes[set + 33] |= 0x02;
    reseal();
    const TDiscardable* d = FindDiscardable(*map, "hiberfil.sys");
    ASSERT_EQ(d->Extents.size(), 1u) << "exfat-fuse wrote the hibernation file in pieces";
    const size_t fat = U32At(bytes, 80) * size_t{512};
    // FAT entries are four bytes each and indexed by cluster number, which starts at 2, while
    // extents start at 0: extent cluster 3 is FAT entry 5, at byte 20 of the FAT.
    for (int64_t c = d->Extents[0].Start + 2; c < d->Extents[0].End() + 2; ++c) {
      std::fill_n(bytes.begin() + static_cast<int64_t>(fat) + 4 * c, 4, 0);
    }
    WriteFileBytes(copy, bytes);
    const auto contiguous = ReadImage(ExFatReaderClass, copy);
    const TDiscardable* h = FindDiscardable(*contiguous, "hiberfil.sys");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Extents, d->Extents);
    EXPECT_TRUE(h->Active);

    // Valid cluster numbers run from 2 to the count plus 1, so this first cluster is itself valid
    // and leaves room for two. The 9000-byte file needs three, so only the end of its run is out
    // of range.
    const uint32_t past = static_cast<uint32_t>(map->ClusterCount());
    for (int i = 0; i < 4; ++i) bytes[set + 52 + i] = static_cast<uint8_t>(past >> (8 * i));
    reseal();
    WriteFileBytes(copy, bytes);
    EXPECT_EQ(ReadOutcome(ExFatReaderClass, copy).Message,
              Fmt("hiberfil.sys: %d contiguous clusters from %d run past the heap", d->Extents[0].Length, past));
  }

  // A changed name character breaks the entry set's checksum.
  const auto bytes = ReadFileBytes(image);
  const std::string name16("p\0a\0g\0e\0f\0i\0l\0e\0", 16);
  const auto at = std::search(bytes.begin(), bytes.end(), name16.begin(), name16.end()) - bytes.begin();
  // Byte 96 of the boot sector holds the root directory's first cluster. The reader's message
  // gives the set's offset from the start of that directory, not from the start of the image.
  const int64_t rootStart = map->Start() + (U32At(bytes, 96) - 2) * int64_t{map->ClusterSize()};
  ASSERT_GT(at, rootStart);
  // The checksum is deliberately left as it was here.
  PatchFile(image, at, {'P'});
  EXPECT_EQ(ReadOutcome(ExFatReaderClass, image).Message,
            Fmt("exFAT directory entry set at %d fails its checksum", at - 2 - 64 - rootStart));
}

// A page file is left out only when its clusters are its own. Its stream entry is turned onto
// a file in a subdirectory (found only by walking the directories) and onto the allocation
// bitmap, as a contiguous run: either keeps it whole, with the reason in the volume's note.
TEST_F(ExFatTest, PageFileSharingClustersIsKept) {
  TTempDir dir;
  const std::string image = MakeExFat(dir);
  {
    TFuseMount mount(image, dir / "mnt");
    if (!mount.Ok()) GTEST_SKIP() << "no loop device or exfat-fuse mount on this machine";
    RunOk("mkdir " + Quote(mount / "sub"));
    WriteFileBytes(mount / "sub/live.bin", Pattern(40000, 31));
    WriteFileBytes(mount / "pagefile.sys", Pattern(20000, 33));
    mount.Unmount();
  }
  // The unchanged image is the control: the page file is offered and there is no note, so the
  // results below come from the patched stream entry alone.
  const auto clean = ReadImage(ExFatReaderClass, image);
  ASSERT_EQ(clean->Discardables().size(), 1u);
  EXPECT_EQ(clean->Note(), "");

  const auto bytes = ReadFileBytes(image);
  const auto entrySetOf = [&](const std::string& name) {
    std::string utf16;
    for (char ch : name) utf16 += std::string{ch, '\0'};
    const auto at = std::search(bytes.begin(), bytes.end(), utf16.begin(), utf16.end()) - bytes.begin();
    return static_cast<size_t>(at - 2 - 64);
  };
  const size_t page = entrySetOf("pagefile.sys"), live = entrySetOf("live.bin");
  // Walks the 32-byte entries in the root directory's first cluster for type 0x81, the allocation
  // bitmap, whose first cluster is at byte 20. Zero can stand for not found because cluster
  // numbers start at 2.
  const auto bitmapCluster = [&] {
    const size_t root = U32At(bytes, 88) * size_t{512} + (U32At(bytes, 96) - 2) * size_t{4096};
    for (size_t o = root; o < root + 4096; o += 32) {
      if (bytes[o] == 0x81) return U32At(bytes, o + 20);
    }
    return uint32_t{0};
  }();
  ASSERT_NE(bitmapCluster, 0u);
  struct TTarget {
    const char* What;
    uint32_t Cluster;
  };
  const TTarget targets[] = {
      {"a file in a subdirectory", U32At(bytes, live + 52)},
      {"the allocation bitmap", bitmapCluster},
  };
  for (const TTarget& t : targets) {
    SCOPED_TRACE(t.What);
    auto changed = bytes;
    changed[page + 33] |= 0x02;  // no FAT chain: one run from the first cluster
    // The size stays at 20000 bytes, so the run covers five clusters from the target's first one
    // and overlaps it there at least.
    for (int i = 0; i < 4; ++i) changed[page + 52 + i] = static_cast<uint8_t>(t.Cluster >> (8 * i));
    const size_t setLength = (changed[page + 1] + 1) * 32u;
    // With a matching checksum the set is accepted, and the sharing of clusters is what the reader
    // has to notice.
    const uint16_t sum = EntrySetChecksum(changed.data(), static_cast<int64_t>(page), static_cast<int64_t>(setLength));
    changed[page + 2] = static_cast<uint8_t>(sum);
    changed[page + 3] = static_cast<uint8_t>(sum >> 8);
    const std::string copy = dir / "shared.img";
    WriteFileBytes(copy, changed);
    const auto map = ReadImage(ExFatReaderClass, copy);
    // Sharing does not make the read fail: the volume is still mapped, and only the page file is
    // no longer listed.
    EXPECT_TRUE(map->Discardables().empty());
    EXPECT_EQ(map->Note(), "pagefile.sys shares clusters with other files or metadata, so it is kept");
  }
}

}  // namespace
