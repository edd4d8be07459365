// The NTFS reader against volumes made and filled by the ntfs-3g tools, with ntfscat and
// ntfsinfo as oracles for the allocation bitmap and the runlists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Ntfs.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Raw.h"
#include "tests/fs/FsTestSupport.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;
using namespace pnxfs;

namespace {

// Builds real NTFS images with the ntfs-3g tools, reads them back through the mapper and the
// reader, and compares the result with what the tools report or with a fixed message. The volume
// tests go through MapImageOrKeep and check the allocation map and the discardable files. The
// damage tests first work out byte offsets from an untouched image, then patch one field in a
// copy. The record tests drive TNtfs directly, on a volume whose boot sector and then MFT have
// been loaded, and feed it hand-made byte sequences. Where the tools are missing the tests skip
// instead of failing.
constexpr const char* kChkdsk = "; run chkdsk in the guest and shut it down cleanly";

// Fills a fresh volume: a page file fragmented by a file written between its two copies; a swap
// file grown one cluster at a time alternately with another file, after named streams have
// filled its FILE record (so its runs are split over records through an attribute list); small
// files that make the root index spill out of the MFT record; and, last (the ntfs-3g tools
// refuse a volume that holds a hibernation file), a hibernation file of zeros.
const char* const kPopulate = R"(
populate() {
  img=$1; c=$2; mib=$3; grow=$4; streams=$5; files=$6; d=$img.src
  mkdir -p "$d" && truncate -s ${mib}M "$img" && mkntfs -F -Q -c $c -L "lab$c" "$img" >/dev/null 2>&1 || return 1
  head -c $((2*c)) /dev/urandom >"$d/p2"; head -c $((10*c)) /dev/urandom >"$d/p10"
  b=$((c < 2048 ? 2048 : c)); head -c $b /dev/urandom >"$d/one"; head -c $((3*c)) /dev/zero >"$d/h3"; echo x >"$d/x"
  head -c 200 /dev/urandom >"$d/s"
  ntfscp -q "$img" "$d/p2" pagefile.sys && ntfscp -q "$img" "$d/one" between &&
    ntfscp -q -f "$img" "$d/p10" pagefile.sys && ntfscp -q "$img" "$d/one" swapfile.sys &&
    ntfscp -q "$img" "$d/one" fill || return 1
  for i in $(seq 1 $streams); do ntfscp -q -N "stream$i" "$img" "$d/s" swapfile.sys || return 1; done
  for i in $(seq 1 $grow); do
    ntfsfallocate -o $((b+(i-1)*c)) -l $c "$img" swapfile.sys >/dev/null 2>&1 &&
      ntfsfallocate -o $((b+(i-1)*c)) -l $c "$img" fill >/dev/null 2>&1 || return 1
  done
  for i in $(seq 1 $files); do ntfscp -q "$img" "$d/x" "n$i.txt" || return 1; done
  ntfscp -q "$img" "$d/h3" hiberfil.sys
}
)";

// Covers the tools that work on an unmounted image. The driver itself, ntfs-3g, is checked only by
// the deletion test, the one that needs a mount.
bool HaveNtfsTools() {
  return HaveTool("mkntfs") && HaveTool("ntfscp") && HaveTool("ntfscat") && HaveTool("ntfsinfo") &&
         HaveTool("ntfsfallocate");
}

// The single quotes keep the shell from expanding $Bitmap as a variable. The output goes through a
// file next to the image, so the binary content never passes through captured text.
TBytes BitmapOracle(const std::string& img) {
  const std::string out = img + ".bitmap";
  RunOk("ntfscat " + Quote(img) + " '$Bitmap' >" + Quote(out));
  return ReadFileBytes(out);
}

// The clusters of a file's unnamed $DATA as ntfsinfo -v lists its runlist (every piece, in
// every record that holds one), merged into extents; pieces counts the attribute's pieces.
TExtentArray RunlistOracle(const std::string& img, const std::string& file, int* pieces = nullptr) {
  std::istringstream in(RunOk("ntfsinfo -v -F " + Quote("/" + file) + " " + Quote(img)));
  TExtentList list;
  std::string line;
  bool inData = false;
  if (pieces != nullptr) *pieces = 0;
  while (std::getline(in, line)) {
    // Each attribute heading switches collection on or off, so run lines of other attributes, such
    // as the index allocation, are not taken for file data.
    if (line.rfind("Dumping attribute", 0) == 0) inData = line.find("$DATA") != std::string::npos;
    if (!inData) continue;
    // The heading doesn't tell a named stream from the main data; the name length line that
    // follows does. Only a length of 0 keeps collection on, and a piece is counted here, so named
    // streams add neither extents nor pieces.
    if (line.find("Name length:") != std::string::npos) {
      inData = line.find(" 0 (0x0)") != std::string::npos;
      if (inData && pieces != nullptr) ++*pieces;
      continue;
    }
    std::istringstream fields(line);
    std::string vcn, lcn, length;
    // Run lines start with three fields: VCN, LCN and length. Lines with fewer fields, or whose
    // first field isn't hexadecimal, are other details of the attribute and are passed over.
    if (!(fields >> vcn >> lcn >> length) || vcn.rfind("0x", 0) != 0) continue;
    if (lcn.rfind("0x", 0) != 0) continue;  // a hole
    list.Add(std::stoll(lcn, nullptr, 16), std::stoll(length, nullptr, 16));
  }
  return list.ToArray();
}

void ExpectAllocationEqualsBitmap(const TVolumeMap& map, const TBytes& bitmap) {
  ASSERT_NE(map.Allocation(), nullptr) << map.Reason();
  // The bitmap may hold more bits than the volume has clusters, since it is stored in whole bytes:
  // 2047 clusters need 256 bytes, or 2048 bits. The extra bits are not compared.
  ASSERT_GE(static_cast<int64_t>(bitmap.size()) * 8, map.ClusterCount());
  int64_t differing = 0;
  int64_t first = -1;
  for (int64_t i = 0; i < map.ClusterCount(); ++i) {
    // The lowest bit of a byte stands for the lowest cluster: cluster 10 is bit 2 of byte 1.
    const bool expected = (bitmap[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
    if (map.Allocation()->GetBit(i) != expected) {
      // Mismatches are counted and only the first is named, so a wrong map gives one failure
      // rather than one for each cluster.
      if (first < 0) first = i;
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "first differing cluster " << first;
}

// True for an empty list too, so a caller that needs proof must check separately that there are
// extents. The map must have an allocation bitmap, because it is dereferenced without a check.
bool AllSet(const TVolumeMap& map, const TExtentArray& extents) {
  for (const auto& e : extents) {
    if (map.Allocation()->CountRange(e.Start, e.Length) != e.Length) return false;
  }
  return true;
}

// This is not the opposite of AllSet: an extent with only some clusters in use fails both. An
// empty list passes here as well.
bool NoneSet(const TVolumeMap& map, const TExtentArray& extents) {
  for (const auto& e : extents) {
    if (map.Allocation()->AnySet(e.Start, e.Length)) return false;
  }
  return true;
}

// Where MFT entry n of a freshly made volume lies in the image (mkntfs lays the first entries
// out contiguously).
int64_t MftEntryOffset(const TBytes& image, int64_t n) {
  // Boot sector fields: bytes per sector at 11, sectors per cluster at 13, first cluster of $MFT
  // at 48. Byte 13 is read as a plain count and records are taken as 1024 bytes, which fits the
  // 4096-byte-cluster volumes this is used on. With $MFT at cluster 4, for example, entry 3 would
  // lie at 4 * 4096 + 3 * 1024 = 19456.
  const int64_t cluster = int64_t{GetU16LE(image, 11)} * image.at(13);
  return static_cast<int64_t>(GetU64LE(image, 48)) * cluster + n * 1024;
}

// Offset in the image of the first attribute of the type in MFT entry n.
int64_t AttributeOffset(const TBytes& image, int64_t n, uint32_t type) {
  const int64_t record = MftEntryOffset(image, n);
  // The record header holds the offset of the first attribute at byte 20. Each attribute starts
  // with its type and, 4 bytes on, its whole length, which leads to the next one; type 0xFFFFFFFF
  // ends the list. The result is an offset in the raw image, as PatchFile needs it.
  int64_t at = record + GetU16LE(image, record + 20);
  while (GetU32LE(image, at) != type) {
    if (GetU32LE(image, at) == 0xFFFFFFFF) throw std::runtime_error("attribute not found");
    at += GetU32LE(image, at + 4);
  }
  return at;
}

// Low byte first, as NTFS stores numbers on disk: 0x0001 becomes 01 00.
TBytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
TBytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace

TEST(NtfsVolume, MapMatchesBitmapAndRunlistsAtEveryClusterSize) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "ntfs-3g tools are not installed";
  struct TCase {
    int32_t Cluster;
    int32_t Mib;
    int32_t Grow;     // steps of the swap file's growth
    int32_t Streams;  // named streams of the swap file
    int32_t Files;    // small files in the root
  };
  // Only the 4096-byte case adds named streams, so it alone tests runs split over several records.
  // The last case uses 2 MiB clusters, which makes its 96 MiB image only 48 clusters long.
  const TCase cases[] = {{512, 32, 12, 0, 80}, {4096, 32, 40, 12, 40}, {65536, 48, 6, 0, 40}, {2097152, 96, 3, 0, 16}};
  TTempDir dir;
  std::string script = kPopulate;
  // Each volume is filled by a background job, so the four are built side by side. The script then
  // waits for every job by its process id, because one failed job must turn the whole exit status
  // into 1.
  for (const auto& c : cases) {
    script += Fmt("populate %s %d %d %d %d %d &\n", Quote(dir / Fmt("v%d.img", c.Cluster)), c.Cluster, c.Mib, c.Grow,
                  c.Streams, c.Files);
  }
  script += "fail=0; for j in $(jobs -p); do wait $j || fail=1; done; exit $fail\n";
  RunOk("bash -c " + Quote(script));

  for (const auto& c : cases) {
    SCOPED_TRACE(Fmt("cluster size %d", c.Cluster));
    const std::string img = dir / Fmt("v%d.img", c.Cluster);
    const auto map = MapImageOrKeep(img);
    ASSERT_EQ(map->Kind(), fkNtfs) << map->Reason();
    EXPECT_EQ(map->ClusterSize(), c.Cluster);
    EXPECT_EQ(map->Start(), 0);
    EXPECT_EQ(map->Label(), Fmt("lab%d", c.Cluster));
    EXPECT_EQ(map->FsVersion(), "3.1");
    ExpectAllocationEqualsBitmap(*map, BitmapOracle(img));

    ASSERT_EQ(map->Discardables().size(), 3u);
    // The page file has the size of its second copy, 10 clusters. The swap file starts with one
    // cluster but at least 2048 bytes, too much to stay inside a 1024-byte record, and gains one
    // cluster a step: 2048 + 12 * 512 = 8192 bytes in the first case. The sizes must follow the
    // shell script in kPopulate.
    const struct {
      const char* Name;
      TDiscardKind Kind;
      int64_t Size;
    } expected[] = {{"pagefile.sys", dkPageFile, 10LL * c.Cluster},
                    {"hiberfil.sys", dkHibernation, 3LL * c.Cluster},
                    {"swapfile.sys", dkPageFile, std::max(c.Cluster, 2048) + int64_t{c.Grow} * c.Cluster}};
    for (const auto& e : expected) {
      SCOPED_TRACE(e.Name);
      const TDiscardable* d = FindDiscardable(*map, e.Name);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->Kind, e.Kind);
      EXPECT_EQ(d->Size, e.Size);
      EXPECT_FALSE(d->Active);
      EXPECT_EQ(d->Extents, RunlistOracle(img, e.Name));
      EXPECT_TRUE(AllSet(*map, d->Extents));
    }
    EXPECT_GE(FindDiscardable(*map, "pagefile.sys")->Extents.size(), 2u);  // fragmented

    // The map doesn't show whether the volume really took the shapes the script aims for, so the
    // reader is opened directly to check. The boot sector must be read before the MFT, since it
    // says where the MFT lies. Entry 5 is the root directory, and its $I30 index has an allocation
    // attribute only once it has outgrown the record.
    auto container = OpenRaw(img);
    TNtfs ntfs(*container, 0, container->VirtualSize());
    ntfs.ReadBootSector();
    ntfs.LoadMft();
    EXPECT_TRUE(ntfs.FindAttribute(5, kNtfsIndexAllocation, "$I30").Found) << "root index stayed in its record";
    if (c.Streams > 0) {
      int pieces = 0;
      RunlistOracle(img, "swapfile.sys", &pieces);
      EXPECT_GE(pieces, 2) << "the swap file's runs stayed in one record";
    }
  }
}

// Files deleted through the ntfs-3g driver leave their clusters free; live files stay used.
TEST(NtfsVolume, DeletedFilesLeaveTheirClustersFree) {
  if (!HaveNtfsTools() || !HaveTool("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  struct stat st {};
  if (stat("/dev/fuse", &st) != 0) GTEST_SKIP() << "no /dev/fuse";
  TTempDir dir;
  const std::string img = dir / "v.img";
  const std::string mnt = dir / "mnt";
  RunOk("truncate -s 32M " + Quote(img) + " && mkntfs -F -Q -c 4096 " + Quote(img) + " >/dev/null 2>&1 && mkdir " +
        Quote(mnt));
  // 200000 bytes take 49 clusters of 4096, far more than a FILE record can hold, so each file
  // surely owns clusters to check.
  std::string fill = "for f in keep1 gone1 keep2 gone2 keep3; do head -c 200000 /dev/urandom >" + Quote(dir / "d") +
                     " && ntfscp -q " + Quote(img) + " " + Quote(dir / "d") + " $f.bin || exit 1; done";
  RunOk(fill);
  const std::vector<std::string> gone = {"gone1.bin", "gone2.bin"};
  const std::vector<std::string> kept = {"keep1.bin", "keep2.bin", "keep3.bin"};
  std::map<std::string, TExtentArray> before;
  // The runlists must be taken before the deletion: afterwards the names are gone and ntfsinfo can
  // no longer look the files up.
  for (const auto& f : gone) before[f] = RunlistOracle(img, f);

  if (pnxtest::Run("timeout 20 ntfs-3g " + Quote(img) + " " + Quote(mnt)).ExitCode != 0) {
    GTEST_SKIP() << "ntfs-3g cannot mount here";
  }
  // A sparse file written through the driver: a run, a hole, a run.
  const TCommandResult changed =
      pnxtest::Run("rm " + Quote(mnt + "/gone1.bin") + " " + Quote(mnt + "/gone2.bin") +
                   " && dd if=/dev/urandom of=" + Quote(mnt + "/sparse.bin") +
                   " bs=4096 count=3 2>/dev/null && dd if=/dev/urandom of=" + Quote(mnt + "/sparse.bin") +
                   " bs=4096 seek=40 count=2 conv=notrunc 2>/dev/null");
  // The image may be read only after this: unmounting makes the driver write out what it still
  // holds.
  RunOk("timeout 20 umount " + Quote(mnt));
  ASSERT_EQ(changed.ExitCode, 0) << changed.Output;

  const auto map = MapImageOrKeep(img);
  ASSERT_EQ(map->Kind(), fkNtfs) << map->Reason();
  ExpectAllocationEqualsBitmap(*map, BitmapOracle(img));
  for (const auto& f : gone) {
    // Without this check an empty list would let NoneSet pass without looking at a single cluster.
    ASSERT_FALSE(before[f].empty());
    EXPECT_TRUE(NoneSet(*map, before[f])) << f;
  }
  for (const auto& f : kept) {
    const TExtentArray extents = RunlistOracle(img, f);
    ASSERT_FALSE(extents.empty());
    EXPECT_TRUE(AllSet(*map, extents)) << f;
  }
  const TExtentArray sparse = RunlistOracle(img, "sparse.bin");
  EXPECT_GE(sparse.size(), 2u);
  EXPECT_TRUE(AllSet(*map, sparse));
}

// A hibernation file that holds a saved session declines the whole image; other first bytes
// leave an ordinary discardable hibernation file.
TEST(NtfsVolume, SavedSessionInHiberfilDeclinesTheImage) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "ntfs-3g tools are not installed";
  TTempDir dir;
  const std::string base = dir / "base.img";
  RunOk("truncate -s 8M " + Quote(base) + " && mkntfs -F -Q -c 4096 " + Quote(base) + " >/dev/null 2>&1");
  // The signature counts when all four letters have the same case; mixed forms such as "hibR" and
  // "Wake" don't count, and neither do zeros.
  const struct {
    const char* Head;
    bool Declined;
  } cases[] = {{"HIBR", true}, {"hibr", true},  {"WAKE", true},  {"wake", true},
               {"RSTR", true}, {"hibR", false}, {"Wake", false}, {"\0\0\0\0", false}};
  for (const auto& c : cases) {
    // The length is given because the last head consists of zero bytes, which would otherwise end
    // the string at once.
    SCOPED_TRACE(std::string(c.Head, 4));
    const std::string img = dir / "v.img";
    const std::string content = dir / "hiberfil";
    RunOk("cp --sparse=always " + Quote(base) + " " + Quote(img));
    // Four clusters of content, so the file's data lies outside its FILE record and the signature
    // has to be read through a run.
    TBytes bytes(16384, 0);
    std::memcpy(bytes.data(), c.Head, 4);
    WriteFileBytes(content, bytes);
    // Stored in capitals, while the map is expected to report the lower-case name: the lookup
    // ignores case.
    RunOk("ntfscp -q " + Quote(img) + " " + Quote(content) + " HIBERFIL.SYS");
    if (c.Declined) {
      try {
        MapImageOrKeep(img);
        ADD_FAILURE() << "not declined";
      } catch (const EDeclined& e) {
        EXPECT_EQ(e.Kind(), rkInUse);
        EXPECT_EQ(e.Message(),
                  "NTFS hiberfil.sys holds a hibernated Windows session; shut Windows down fully, without "
                  "hibernation or Fast Startup");
      }
    } else {
      const auto map = MapImageOrKeep(img);
      ASSERT_EQ(map->Discardables().size(), 1u) << map->Reason();
      EXPECT_EQ(map->Discardables()[0].Name, "hiberfil.sys");
      EXPECT_EQ(map->Discardables()[0].Kind, dkHibernation);
      EXPECT_FALSE(map->Discardables()[0].Active);
      EXPECT_EQ(map->Discardables()[0].Extents, RunlistOracle(img, "HIBERFIL.SYS"));
    }
  }
}

// Damage and unclean states written into a tool-made volume: declines end the disk's reading
// with their kind; damaged structures keep the volume whole with the message.
namespace {

// The names of the cases of NtfsDamage.DamageAndUncleanStatesGiveTheirMessages, in order.
const char* const kNtfsDamages[] = {
    "dirty flag",
    "torn $Volume",
    "torn $MFT",
    "BAAD $Bitmap",
    "no FILE signature",
    "used size",
    "attribute length",
    "resident value",
    "sizes",
    "run delta",
    "bytes per sector",
    "sectors per cluster code",
    "sectors per cluster",
    "total sectors",
    "MFT cluster",
    "256-byte MFT entries",
};

}  // namespace

// The parameter is a row's name, not the row itself. The names must be known when the tests are
// registered, but the rows hold offsets that exist only once an image has been made.
// ExpectNamesMatch keeps the two lists in step, so a new case has to be added to both, in the same
// order.
class NtfsDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(NtfsDamage, DamageAndUncleanStatesGiveTheirMessages) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "ntfs-3g tools are not installed";
  TTempDir dir;
  const std::string base = dir / "base.img";
  RunOk("truncate -s 8M " + Quote(base) + " && mkntfs -F -Q -c 4096 " + Quote(base) + " >/dev/null 2>&1");
  const TBytes image = ReadFileBytes(base);
  // The field at 40 counts sectors of 512 bytes, eight to a cluster here. The division drops the
  // sectors that don't fill a cluster, which leaves 2047.
  const int64_t clusterCount = static_cast<int64_t>(GetU64LE(image, 40)) / 8;
  // Entry 3 is $Volume and type 0x70 its volume information. A resident attribute gives the offset
  // of its value at byte 20; the flags lie 10 bytes into that value, and bit 0 is the dirty flag.
  const int64_t volInfo = AttributeOffset(image, 3, 0x70);
  const int64_t volInfoValue = volInfo + GetU16LE(image, volInfo + 20);
  // Entry 6 is $Bitmap and type 0x80 its data. A non-resident attribute gives the offset of its
  // run list at byte 32.
  const int64_t bitmapData = AttributeOffset(image, 6, 0x80);
  const int64_t bitmapPairs = bitmapData + GetU16LE(image, bitmapData + 32);
  // The low half of the header byte is the size of the run's length field, the high half that of
  // its cluster delta. With header 0x21 the delta takes two bytes and starts 2 bytes after the
  // header.
  const uint8_t runHeader = image.at(static_cast<size_t>(bitmapPairs));
  const int64_t runOffsetField = bitmapPairs + 1 + (runHeader & 0x0F);
  const int offsetSize = runHeader >> 4;
  // The largest positive delta the field can hold, so that the run's header and length stay as
  // they were. Deltas are signed with the low byte first: two bytes become FF 7F, or 32767, far
  // beyond cluster 2047. The first delta counts from cluster 0, so it is also the cluster number
  // in the message.
  TBytes maxDelta(static_cast<size_t>(offsetSize), 0xFF);
  maxDelta.back() = 0x7F;
  const int64_t maxDeltaValue = (int64_t{1} << (8 * offsetSize - 1)) - 1;
  // The last two bytes of each sector must equal the record's sequence number. Flipping every bit
  // of that number, 0x0001 to 0xFFFE for example, gives a value that can't match whatever the tool
  // wrote. The result is the patch's offset and bytes.
  auto torn = [&](int64_t n) {
    const int64_t record = MftEntryOffset(image, n);
    const uint16_t usn = GetU16LE(image, record + GetU16LE(image, record + 4));
    return std::make_pair(record + 510, U16(static_cast<uint16_t>(usn ^ 0xFFFF)));
  };

  // A declined case must throw EDeclined with this kind and message. Otherwise a map must come
  // back without an allocation bitmap, carrying both as its reason.
  struct TCase {
    const char* What;
    int64_t Offset;
    TBytes Bytes;
    bool Declined;
    TReasonKind Kind;
    std::string Message;
  };
  // Each patch breaks one rule. 16385 sectors are 8389120 bytes, one sector more than the
  // partition. The MFT cluster equals the cluster count, the first number past the end. 0xF8 is -8
  // as a signed byte and means records of 2^8 = 256 bytes. Patches of four bytes to 8-byte fields
  // change only the low half.
  const std::vector<TCase> cases = {
      {"dirty flag", volInfoValue + 10, U16(0x0001), true, rkUnclean,
       "NTFS volume is marked dirty; run chkdsk in the guest and shut it down cleanly"},
      {"torn $Volume", torn(3).first, torn(3).second, true, rkDamaged,
       std::string("MFT entry 3 has a torn write (fix-up mismatch)") + kChkdsk},
      {"torn $MFT", torn(0).first, torn(0).second, true, rkDamaged,
       std::string("MFT entry 0 has a torn write (fix-up mismatch)") + kChkdsk},
      {"BAAD $Bitmap",
       MftEntryOffset(image, 6),
       {'B', 'A', 'A', 'D'},
       true,
       rkDamaged,
       std::string("MFT entry 6 is marked BAAD") + kChkdsk},
      {"no FILE signature",
       MftEntryOffset(image, 5),
       {'F', 'I', 'L', 'X'},
       false,
       rkDamaged,
       "MFT entry 5 has no FILE signature"},
      {"used size", MftEntryOffset(image, 5) + 24, U32(8192), false, rkDamaged,
       "MFT entry 5: used size 8192 is invalid"},
      {"attribute length", bitmapData + 4, U32(4096), false, rkDamaged, "MFT entry 6: attribute 0x80 has length 4096"},
      {"resident value", volInfo + 16, U32(1024), false, rkDamaged,
       "MFT entry 3: resident value lies outside the attribute"},
      {"sizes", bitmapData + 56, U32(0x7FFFFFFF), false, rkDamaged,
       "MFT entry 6: non-resident attribute 0x80 has invalid sizes"},
      {"run delta", runOffsetField, maxDelta, false, rkDamaged,
       maxDeltaValue > clusterCount
           ? Fmt("MFT entry 6: data run delta %d is outside the volume", maxDeltaValue)
           : Fmt("MFT entry 6: data run at cluster %d (%d clusters) lies outside the volume", maxDeltaValue, 1)},
      {"bytes per sector", 11, U16(768), false, rkDamaged, "NTFS bytes per sector 768 is invalid"},
      {"sectors per cluster code", 13, {0xF3}, false, rkDamaged, "NTFS sectors per cluster code 243 is invalid"},
      {"sectors per cluster", 13, {3}, false, rkDamaged, "NTFS sectors per cluster 3 is not a power of two"},
      {"total sectors", 40, U32(16385), false, rkDamaged,
       "NTFS total sectors 16385 does not fit the 8388608-byte partition"},
      {"MFT cluster", 48, U32(static_cast<uint32_t>(clusterCount)), false, rkDamaged,
       Fmt("NTFS $MFT cluster %d lies outside the volume", clusterCount)},
      {"256-byte MFT entries", 64, {0xF8}, false, rkDamaged, "MFT entry 0 has a malformed update sequence array"},
  };
  ExpectNamesMatch(cases, kNtfsDamages);
  const TCase* found = FindCase(cases, GetParam());
  ASSERT_NE(found, nullptr);
  const TCase& c = *found;
  const std::string img = dir / "v.img";
  RunOk("cp --sparse=always " + Quote(base) + " " + Quote(img));
  PatchFile(img, c.Offset, c.Bytes);
  if (c.Declined) {
    try {
      MapImageOrKeep(img);
      ADD_FAILURE() << "not declined";
    } catch (const EDeclined& e) {
      EXPECT_EQ(e.Kind(), c.Kind);
      EXPECT_EQ(e.Message(), c.Message);
    }
  } else {
    const auto map = MapImageOrKeep(img);
    EXPECT_EQ(map->Allocation(), nullptr);
    EXPECT_EQ(map->Reason(), c.Message);
    EXPECT_EQ(map->ReasonKind(), c.Kind);
  }
}

INSTANTIATE_TEST_SUITE_P(NtfsVolume, NtfsDamage, ::testing::ValuesIn(kNtfsDamages), TWhatNamer());

namespace {

// A tool-made volume opened down to its $MFT, for the record-level cases below.
struct TOpenedVolume {
  TTempDir Dir;
  std::unique_ptr<TContainer> Container;
  std::unique_ptr<TNtfs> Ntfs;
};

std::unique_ptr<TOpenedVolume> OpenFreshVolume() {
  auto v = std::make_unique<TOpenedVolume>();
  const std::string img = v->Dir / "v.img";
  RunOk("truncate -s 8M " + Quote(img) + " && mkntfs -F -Q -c 4096 " + Quote(img) + " >/dev/null 2>&1");
  v->Container = OpenRaw(img);
  v->Ntfs = std::make_unique<TNtfs>(*v->Container, 0, v->Container->VirtualSize());
  v->Ntfs->ReadBootSector();
  v->Ntfs->LoadMft();
  return v;
}

// Returns an empty string when nothing is thrown, which can't equal an expected message, so a
// missing error fails the comparison. Exceptions of other types pass through and fail the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EPnxError& e) {
    return e.Message();
  }
  return "";
}

}  // namespace

TEST(NtfsRecords, DecodesDataRuns) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "ntfs-3g tools are not installed";
  const auto v = OpenFreshVolume();
  // The last row's bytes FE 07 are cluster 2046 written out by hand: two clusters from there end
  // at 2048, one past the end. A different image or cluster size would need other bytes.
  const int64_t clusters = v->Ntfs->ClusterCount();  // 2047
  // Runs are listed as first VCN, cluster (-1 for a hole) and length. In the sparse row, 11 02 10
  // gives 2 clusters at 16; 01 03 has no delta, so it is a hole of 3; 11 01 FE adds -2 to 16, not
  // to the hole, and gives cluster 14 at VCN 5. A zero byte or the end of the buffer ends the
  // list. 80 00 is +128, where 80 alone would be -128.
  const struct {
    const char* What;
    TBytes Pairs;
    int64_t FirstVcn;
    TRunArray Runs;
    std::string Error;
  } cases[] = {
      {"one run", {0x11, 0x04, 0x10, 0x00}, 0, {{0, 16, 4}}, ""},
      {"from a later VCN", {0x11, 0x04, 0x10}, 7, {{7, 16, 4}}, ""},
      {"sparse run keeps the cluster; negative delta",
       {0x11, 0x02, 0x10, 0x01, 0x03, 0x11, 0x01, 0xFE, 0x00},
       0,
       {{0, 16, 2}, {2, -1, 3}, {5, 14, 1}},
       ""},
      {"eight-byte offset is plain", {0x81, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0}, 0, {{0, 5, 1}}, ""},
      {"two-byte positive delta", {0x21, 0x01, 0x80, 0x00}, 0, {{0, 128, 1}}, ""},
      {"length field of 9 bytes", {0x09}, 0, {}, "x: malformed data run header 0x09"},
      {"pair cut by the end", {0x21, 0x01, 0x05}, 0, {}, "x: malformed data run header 0x21"},
      {"zero length", {0x11, 0x00, 0x05}, 0, {}, "x: data run of 0 clusters is invalid"},
      {"longer than the volume", {0x12, 0x00, 0x10, 0x05}, 0, {}, "x: data run of 4096 clusters is invalid"},
      {"delta beyond the volume",
       {0x31, 0x01, 0xFF, 0xFF, 0x7F},
       0,
       {},
       "x: data run delta 8388607 is outside the volume"},
      {"below cluster 0", {0x11, 0x01, 0xFF}, 0, {}, "x: data run at cluster -1 (1 clusters) lies outside the volume"},
      {"past the last cluster",
       {0x21, 0x02, 0xFE, 0x07},
       0,
       {},
       Fmt("x: data run at cluster %d (2 clusters) lies outside the volume", clusters - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TParseBuffer b("x", c.Pairs, 0);
    if (c.Error.empty()) {
      EXPECT_EQ(v->Ntfs->DecodeRuns(b, 0, b.Size(), c.FirstVcn), c.Runs);
    } else {
      EXPECT_EQ(MessageOf([&] { v->Ntfs->DecodeRuns(b, 0, b.Size(), c.FirstVcn); }), c.Error);
    }
  }
}

TEST(NtfsRecords, UpdateSequenceBounds) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "ntfs-3g tools are not installed";
  const auto v = OpenFreshVolume();
  // A 1024-byte record protected by the sequence number 0x0707 with the saved words 0xAAAA and
  // 0xBBBB, its array at usaOffset with usaCount entries.
  auto record = [](int64_t size, uint16_t usaOffset, uint16_t usaCount) {
    TBytes r(static_cast<size_t>(size), 0);
    std::memcpy(r.data(), "FILE", 4);
    PutU16LE(r, 4, usaOffset);
    PutU16LE(r, 6, usaCount);
    PutU16LE(r, usaOffset, 0x0707);
    for (int64_t i = 1; i < usaCount && usaOffset + 2 * i + 2 <= size; ++i) {
      PutU16LE(r, usaOffset + 2 * i, static_cast<uint16_t>(0xAAAA + 0x1111 * (i - 1)));
    }
    for (int64_t at = 510; at < size; at += 512) PutU16LE(r, at, 0x0707);
    return r;
  };
  const std::string malformed = "r has a malformed update sequence array";
  // A valid count is one entry for the sequence number plus one for each 512-byte sector, so 3 for
  // 1024 bytes. A record of 256 bytes has no whole sector to protect.
  const struct {
    const char* What;
    TBytes Record;
    std::string Error;
  } cases[] = {
      {"array ending at 510", record(1024, 504, 3), ""},
      {"array ending past 510", record(1024, 506, 3), malformed},
      {"count not sectors + 1", record(1024, 48, 2), malformed},
      {"offset inside the header", record(1024, 6, 3), malformed},
      {"256-byte record", record(256, 48, 2), malformed},
      {"short", TBytes{'F', 'I', 'L', 'E'}, "r is too short for a record header"},
      {"other signature",
       [&] {
         auto r = record(1024, 48, 3);
         r[0] = 'I';
         return r;
       }(),
       "r has no FILE signature"},
      {"torn second sector",
       [&] {
         auto r = record(1024, 48, 3);
         PutU16LE(r, 1022, 0x0708);
         return r;
       }(),
       std::string("r has a torn write (fix-up mismatch)") + kChkdsk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TBytes bytes = c.Record;
    if (c.Error.empty()) {
      const auto b = v->Ntfs->ApplyFixups(bytes, "FILE", "r", 4096);
      // The words saved in the array must be back in place of the sequence number at the end of
      // both sectors.
      EXPECT_EQ(b->ReadU16(510), 0xAAAA);
      EXPECT_EQ(b->ReadU16(1022), 0xBBBB);
      EXPECT_EQ(b->BaseOffset(), 4096);
    } else {
      EXPECT_EQ(MessageOf([&] { v->Ntfs->ApplyFixups(bytes, "FILE", "r", 0); }), c.Error);
    }
  }
}

// A page file small enough to live inside its FILE record, named in capitals: one discardable
// under the lower-case name, with its size and no clusters.
TEST(NtfsVolume, ResidentPageFileHasNoExtents) {
  if (!HaveNtfsTools()) GTEST_SKIP() << "ntfs-3g tools are not installed";
  TTempDir dir;
  const std::string img = dir / "v.img";
  RunOk("truncate -s 8M " + Quote(img) + " && mkntfs -F -Q -c 4096 " + Quote(img) + " >/dev/null 2>&1 && head -c 100 " +
        "/dev/urandom >" + Quote(dir / "p") + " && ntfscp -q " + Quote(img) + " " + Quote(dir / "p") + " PAGEFILE.SYS");
  const auto map = MapImageOrKeep(img);
  ASSERT_EQ(map->Discardables().size(), 1u) << map->Reason();
  const TDiscardable& d = map->Discardables()[0];
  EXPECT_EQ(d.Name, "pagefile.sys");
  EXPECT_EQ(d.Kind, dkPageFile);
  EXPECT_EQ(d.Size, 100);
  // The 100 bytes lie in a cluster shared with other MFT records. Listing that cluster as the page
  // file's would put those records among the discardable data.
  EXPECT_TRUE(d.Extents.empty());
}
