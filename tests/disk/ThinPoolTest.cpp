// A thin pool described to LVM with vgcfgrestore and filled with thin_restore metadata and the
// chunks of real file systems: the layout walker's entries and maps, the pool map against the
// thin volumes' own maps, and every decline or kept pool, reached by mutating the disk.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "engine/core/Core.Crc.h"
#include "engine/disk/Disk.Lvm.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/volume/Volume.Thin.h"
#include "engine/volume/Volume.Walk.h"
#include "tests/disk/LvmFixtures.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// Builds one 48 MiB disk with an LVM group, a thin pool and file system chunks, then compares the
// result of ReadDiskLayout with what was put there. The order of the setup matters: the tools
// create the group, hand-written volume sections are restored into it, lvm is asked where the
// volumes lie, and then metadata and chunks are copied to those places. mapping_ records which
// virtual chunk went to which data block, and the expected usage is computed from it. Tests share
// the finished bytes and make their changes on a TCowDisk of their own.
constexpr int64_t kThinMiB = 1048576;
constexpr int64_t kThinChunk = 65536;

bool HaveTools() {
  for (const char* t : {"losetup", "pvcreate", "vgcreate", "vgcfgrestore", "vgcfgbackup", "thin_restore", "mke2fs",
                        "debugfs", "mkswap"}) {
    if (!HaveTool(t)) return false;
  }
  return true;
}

// One thin device: virtual chunk -> data block, in virtual order.
using TMapping = std::vector<std::pair<int64_t, int64_t>>;

// Writes one logical volume section. The count has to equal the number of segments in the text
// passed in, as it is written without being checked.
std::string LvSection(const std::string& name, bool visible, const std::string& segments, int count) {
  // The counter puts two fresh digits at the end of each id, so that volumes in a group do not
  // share one. It repeats after 100 sections; the setup makes seven.
  static int serial = 0;
  const std::string id = "aaaaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aaaa" + Fmt("%.2d", ++serial % 100);
  return "\t\t" + name + " {\n\t\t\tid = \"" + id + "\"\n\t\t\tstatus = [\"READ\", \"WRITE\"" +
         (visible ? ", \"VISIBLE\"" : "") + "]\n\t\t\tflags = []\n\t\t\tsegment_count = " + std::to_string(count) +
         "\n" + segments + "\t\t}\n";
}
// A linear piece is written as a striped segment with a single stripe. Start, count and pe are in
// extents, which are 1 MiB in this group.
std::string Linear(int n, int64_t start, int64_t count, int64_t pe) {
  return "\t\t\tsegment" + std::to_string(n) + " {\n\t\t\t\tstart_extent = " + std::to_string(start) +
         "\n\t\t\t\textent_count = " + std::to_string(count) +
         "\n\t\t\t\ttype = \"striped\"\n\t\t\t\tstripe_count = 1\n\t\t\t\tstripes = [\"pv0\", " + std::to_string(pe) +
         "]\n\t\t\t}\n";
}
// Writes the one segment of a thin volume in the pool named "pool". The origin line appears for a
// snapshot only.
std::string Thin(int64_t extents, int64_t device, const std::string& origin) {
  return "\t\t\tsegment1 {\n\t\t\t\tstart_extent = 0\n\t\t\t\textent_count = " + std::to_string(extents) +
         "\n\t\t\t\ttype = \"thin\"\n\t\t\t\tthin_pool = \"pool\"\n\t\t\t\ttransaction_id = 0\n\t\t\t\tdevice_id = " +
         std::to_string(device) + "\n" + (origin.empty() ? "" : "\t\t\t\torigin = \"" + origin + "\"\n") + "\t\t\t}\n";
}

// A pool "vgp/pool" with 8 MiB of data in two segments of 4 MiB and three thin volumes:
//   thin1 (device 1) 16 MiB of ext4 with a swap file, a deleted file's chunks still mapped
//   thin2 (device 2)  8 MiB, three chunks of bytes and no file system
//   snap  (device 3) 16 MiB, a snapshot of thin1 sharing all its data blocks
// and a 1 MiB linear volume "base".
class ThinPoolDisk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An early return leaves ready_ false, and SetUp turns that into a skip.
    if (!HaveTools()) return;
    dir_ = new TTempDir;
    const TTempDir& dir = *dir_;
    disk_ = dir / "disk.img";
    RunOk("truncate -s 48M " + Quote(disk_));
    TLoopDevice loop(disk_, 0, 48 * kThinMiB);
    if (!loop.Ok()) return;
    TLvmTools lvm;
    lvm.AddDevice(loop.Device(), 0);
    lvm.Ok("pvcreate", loop.Device());
    lvm.Ok("vgcreate", "-s 1M vgp " + loop.Device());
    // The group's own backup serves as the template, so its ids and physical volume entry are
    // right and only the volumes have to be added.
    lvm.Ok("vgcfgbackup", "-f " + Quote(dir / "vg.txt") + " vgp");
    TBytes raw = ReadFileBytes(dir / "vg.txt");
    std::string text(raw.begin(), raw.end());
    // Extent 0 holds the pool metadata, 1 to 4 and 10 to 13 the data, and 20 the base volume. The
    // gap splits the data into two pieces that do not adjoin on the disk, so a mapping that
    // ignored segments would go wrong. The chunk size of 128 sectors is kThinChunk.
    const std::string lvs =
        "\tlogical_volumes {\n" +
        LvSection("pool", true,
                  "\t\t\tsegment1 {\n\t\t\t\tstart_extent = 0\n\t\t\t\textent_count = 8\n\t\t\t\ttype = \"thin-pool\"\n"
                  "\t\t\t\tmetadata = \"pool_tmeta\"\n\t\t\t\tpool = \"pool_tdata\"\n\t\t\t\ttransaction_id = 3\n"
                  "\t\t\t\tchunk_size = 128\n\t\t\t\tdiscards = \"passdown\"\n\t\t\t\tzero_new_blocks = 1\n\t\t\t}\n",
                  1) +
        LvSection("thin1", true, Thin(16, 1, ""), 1) + LvSection("thin2", true, Thin(8, 2, ""), 1) +
        LvSection("snap", true, Thin(16, 3, "thin1"), 1) + LvSection("base", true, Linear(1, 0, 1, 20), 1) +
        LvSection("pool_tmeta", false, Linear(1, 0, 1, 0), 1) +
        LvSection("pool_tdata", false, Linear(1, 0, 4, 1) + Linear(2, 4, 4, 10), 2) + "\t}\n";
    // The last closing brace at the start of a line ends the group section, so the volumes are
    // inserted just before it.
    text.insert(text.rfind("\n}") + 1, lvs);
    WriteFileBytes(dir / "vg.txt", TBytes(text.begin(), text.end()));
    // vgcfgrestore refuses a group with thin volumes unless it is forced, because it does not
    // restore the pool's metadata. That metadata is written further down.
    lvm.Ok("vgcfgrestore", "--force -f " + Quote(dir / "vg.txt") + " vgp");
    places_ = new std::vector<TLvPlace>(lvm.Places("vgp"));

    // thin1: ext4 with files, one of them deleted again.
    thinFs_ = dir / "thin1.ext";
    // Random contents keep the files' chunks from being all zero, so the loop below maps them.
    RunOk("mkdir -p " + Quote(dir / "c") + " && head -c 400000 /dev/urandom > " + Quote(dir / "c/a") +
          " && head -c 600000 /dev/urandom > " + Quote(dir / "c/gone") + " && head -c 50000 /dev/urandom > " +
          Quote(dir / "c/b") + " && head -c 1048576 /dev/urandom > " + Quote(dir / "c/swapfile") +
          " && mkswap -p 4096 " + Quote(dir / "c/swapfile"));
    RunOk("mke2fs -q -F -t ext4 -b 4096 -d " + Quote(dir / "c") + " " + Quote(thinFs_) + " 16M");
    // Removing the file frees its blocks in the file system but leaves their bytes, which gives
    // chunks that are mapped in the pool and yet unused.
    RunOk("debugfs -w -R 'rm gone' " + Quote(thinFs_));
    // Chunks with any byte set are mapped, in order, to data blocks from 0; snap shares them.
    const TBytes fs = ReadFileBytes(thinFs_);
    mapping_ = new std::vector<TMapping>(3);
    int64_t next = 0;
    // 16 MiB is 256 chunks of 64 KiB.
    for (int64_t c = 0; c < 256; ++c) {
      const auto* p = fs.data() + c * kThinChunk;
      if (std::any_of(p, p + kThinChunk, [](uint8_t b) { return b != 0; })) (*mapping_)[0].push_back({c, next++});
    }
    (*mapping_)[2] = (*mapping_)[0];
    // thin2 is 128 chunks long, so chunk 100 fits. Its blocks follow those of thin1 and none are
    // shared.
    for (int64_t c : {3, 4, 100}) (*mapping_)[1].push_back({c, next++});
    // The pool has 8 MiB / 64 KiB = 128 data blocks.
    EXPECT_LE(next, 128);

    std::ostringstream xml;
    // Transaction 3 and 128 sectors repeat the values in the pool's LVM section; the two
    // descriptions have to agree for the pool to be read.
    xml << "<superblock uuid=\"\" time=\"0\" transaction=\"3\" flags=\"0\" version=\"2\" data_block_size=\"128\" "
           "nr_data_blocks=\"128\">\n";
    for (int d = 0; d < 3; ++d) {
      // Devices are numbered from 1, so entry d of mapping_ belongs to device d + 1.
      xml << "<device dev_id=\"" << d + 1 << "\" mapped_blocks=\"" << (*mapping_)[static_cast<size_t>(d)].size()
          << "\" transaction=\"0\" creation_time=\"0\" snap_time=\"0\">\n";
      for (const auto& [v, b] : (*mapping_)[static_cast<size_t>(d)]) {
        xml << "<single_mapping origin_block=\"" << v << "\" data_block=\"" << b << "\" time=\"0\"/>\n";
      }
      xml << "</device>\n";
    }
    xml << "</superblock>\n";
    const std::string x = xml.str();
    WriteFileBytes(dir / "pool.xml", TBytes(x.begin(), x.end()));
    // The metadata file is as large as the one extent that pool_tmeta occupies.
    RunOk("truncate -s 1M " + Quote(dir / "meta") + " && thin_restore -q -i " + Quote(dir / "pool.xml") + " -o " +
          Quote(dir / "meta"));
    const TLvPlace meta = PlacesOf("pool_tmeta")[0];
    CopyInto(dir / "meta", 0, disk_, meta.DiskOffset, kThinMiB);

    // The chunks at their data blocks.
    std::mt19937 gen(7);
    TBytes noise(static_cast<size_t>(kThinChunk));
    // Setting the lowest bit makes each byte nonzero, and the fixed seed gives the same bytes in
    // each run.
    for (auto& b : noise) b = static_cast<uint8_t>(gen() | 1);
    WriteFileBytes(dir / "noise", noise);
    // The snapshot needs no copy of its own, since its mappings point at these same data blocks.
    for (const auto& [v, b] : (*mapping_)[0]) CopyInto(thinFs_, v * kThinChunk, disk_, DataOffset(b), kThinChunk);
    for (const auto& [v, b] : (*mapping_)[1]) CopyInto(dir / "noise", 0, disk_, DataOffset(b), kThinChunk);
    // A failure recorded up to this point leaves the disk unusable for the tests.
    ready_ = !::testing::Test::HasFailure();
  }
  static void TearDownTestSuite() {
    // After an early return some of these are still null, and deleting a null pointer does
    // nothing.
    delete bytes_;
    delete mapping_;
    delete places_;
    delete dir_;
  }
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "lvm2, thin-provisioning-tools or e2fsprogs missing";
    if (!ready_) GTEST_SKIP() << "no loop device could be set up";
    RegisterVolumeReaders();
  }

  static std::vector<TLvPlace> PlacesOf(const std::string& lv) {
    std::vector<TLvPlace> out;
    for (const TLvPlace& p : *places_) {
      if (p.Lv == lv) out.push_back(p);
    }
    // Sorted by position within the volume, so that entry k is segment k.
    std::sort(out.begin(), out.end(), [](const TLvPlace& a, const TLvPlace& b) { return a.LvOffset < b.LvOffset; });
    return out;
  }
  // Where data block b of the pool lies on the disk.
  static int64_t DataOffset(int64_t block) {
    for (const TLvPlace& p : PlacesOf("pool_tdata")) {
      // Block 70 starts at byte 4587520, which is past the first 4 MiB segment and 393216 bytes
      // into the second. A block does not straddle segments, because the extents are whole
      // multiples of the chunk size.
      const int64_t at = block * kThinChunk - p.LvOffset;
      if (at >= 0 && at < p.Length) return p.DiskOffset + at;
    }
    ADD_FAILURE() << "data block " << block << " lies in no segment";
    return 0;
  }
  static std::unique_ptr<TCowDisk> Disk() {
    // The file is read on first use, after the setup has finished writing it, and later disks
    // share the same bytes.
    if (!bytes_) bytes_ = new std::shared_ptr<const TBytes>(std::make_shared<const TBytes>(ReadFileBytes(disk_)));
    return std::make_unique<TCowDisk>(*bytes_);
  }
  // Replaces the metadata text on the (whole-disk) physical volume.
  static void RewriteText(TCowDisk& d, const std::function<std::string(std::string)>& edit) {
    const int64_t label = 512;
    // The label sits in sector 1 and gives the distance to the physical volume header at its
    // offset 20.
    const int64_t header = label + d.U32(label + 20);
    // The header starts with a 32-byte id and an 8-byte size. Lists of 16-byte offset and size
    // pairs follow, the data areas first, ended by a pair of zeros.
    int64_t at = header + 40;
    while (d.U64(at) != 0 || d.U64(at + 8) != 0) at += 16;  // data areas
    // at stands on the zero pair that ends the data areas, so the first metadata area is the next
    // pair.
    const auto area = static_cast<int64_t>(d.U64(at + 16));
    // Offset, size and checksum of the current text are kept at 40, 48 and 56 of the area header.
    const auto t = static_cast<int64_t>(d.U64(area + 40));
    const TBytes old = d.Get(area + t, static_cast<int64_t>(d.U64(area + 48)));
    std::string text = edit(std::string(old.begin(), std::find(old.begin(), old.end(), 0)));
    // The stored size and checksum include the closing zero byte.
    text.push_back('\0');
    d.Put(area + t, text.data(), static_cast<int64_t>(text.size()));
    d.PutU64(area + 48, text.size());
    d.PutU32(area + 56, LvmCrc(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // The header's own checksum covers the size and text checksum just written, so it has to come
    // last.
    d.PutU32(area, LvmCrc(d.Get(area + 4, 508).data(), 508));
  }

  static inline TTempDir* dir_ = nullptr;
  static inline std::string disk_, thinFs_;
  static inline std::vector<TLvPlace>* places_ = nullptr;
  // Indexed by volume: 0 is thin1, 1 is thin2 and 2 is snap.
  static inline std::vector<TMapping>* mapping_ = nullptr;
  static inline std::shared_ptr<const TBytes>* bytes_ = nullptr;
  static inline bool ready_ = false;
};

// Replaces the first match of a pattern in the section of the named volume.
std::string InVolume(std::string text, const std::string& lv, const std::string& pattern, const std::string& by) {
  // Matches a name at the very start of a line, because the text on the disk is not indented. The
  // section runs to the first pair of closing braces on successive lines, the last segment's and
  // the volume's.
  const size_t from = text.find("\n" + lv + " {");
  const size_t to = text.find("\n}\n}", from);
  const std::string part = text.substr(from, to - from);
  return text.replace(from, to - from,
                      std::regex_replace(part, std::regex(pattern), by, std::regex_constants::format_first_only));
}

size_t IndexOf(const TDiskLayout& layout, const std::string& name) {
  for (size_t i = 0; i < layout.Partitions.size(); ++i) {
    if (layout.Partitions[i].Name == name) return i;
  }
  // The failure is recorded and 0 returned, so the caller goes on with the first entry.
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

}  // namespace

TEST_F(ThinPoolDisk, ThinVolumesCombineIntoThePoolMap) {
  std::unique_ptr<TCowDisk> disk = Disk();
  TDiskLayout layout;
  TVolumeMapArray maps = ReadDiskLayout(*disk, layout);
  // Maps and partitions run in parallel; an index found by name serves for both.
  ASSERT_EQ(maps.size(), layout.Partitions.size());
  EXPECT_EQ(PartitionTypeText(layout.Partitions[0]), "LVM physical volume without partition table");

  const size_t meta = IndexOf(layout, "vgp/pool_tmeta");
  EXPECT_EQ(layout.Partitions[meta].TypeName, "LVM thin pool metadata");
  EXPECT_EQ(layout.Partitions[meta].Start, PlacesOf("pool_tmeta")[0].DiskOffset);
  EXPECT_EQ(maps[meta]->Reason(), "thin pool metadata, kept as it is");
  EXPECT_EQ(maps[meta]->ReasonKind(), rkKeptAsIs);
  EXPECT_EQ(maps[meta]->Allocation(), nullptr);

  // The used units expected from the thin volumes' own file systems: a unit of 4 KiB is used
  // when a used cluster of thin1 or snap, or any byte of thin2's mapped chunks, lies in it.
  const std::unique_ptr<TVolumeMap> alone = [&] {
    // The image is read by itself, outside the pool, as the independent answer to compare with.
    TMemoryDisk fs(ReadFileBytes(thinFs_));
    return DispatchVolume(fs, 0, fs.VirtualSize());
  }();
  ASSERT_EQ(alone->Kind(), fkExt4);
  // With 4 KiB clusters a 64 KiB chunk is 16 units, the factor used throughout this test.
  ASSERT_EQ(alone->ClusterSize(), 4096);
  std::vector<bool> expect(128 * 16, false);
  int64_t mappedButFree = 0;
  for (const auto& [v, b] : (*mapping_)[0]) {
    for (int64_t j = 0; j < 16; ++j) {
      // For chunk 5 mapped to block 2, cluster 5 * 16 + 3 = 83 of the file system decides unit 2 *
      // 16 + 3 = 35 of the pool. The snapshot has the same blocks and contents, so it adds nothing
      // to the expectation.
      const bool used = alone->Allocation()->GetBit(v * 16 + j);
      expect[static_cast<size_t>(b * 16 + j)] = used;
      mappedButFree += !used;
    }
  }
  EXPECT_GT(mappedButFree, 16);  // the deleted file's chunks, among others
  for (const auto& [v, b] : (*mapping_)[1]) {
    // thin2 has no readable file system, so everything it maps has to count as used.
    for (int64_t j = 0; j < 16; ++j) expect[static_cast<size_t>(b * 16 + j)] = true;
  }

  const std::vector<TLvPlace> data = PlacesOf("pool_tdata");
  ASSERT_EQ(data.size(), 2u);
  const size_t first = IndexOf(layout, "vgp/pool, piece 1 of 2");
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("data piece " + std::to_string(k + 1));
    const TPartition& p = layout.Partitions[first + k];
    const TVolumeMap& m = *maps[first + k];
    EXPECT_EQ(p.Name, Fmt("vgp/pool, piece %d of 2", k + 1));
    EXPECT_EQ(p.TypeName, "LVM thin pool");
    EXPECT_EQ(p.Start, data[k].DiskOffset);
    EXPECT_EQ(m.Kind(), fkThinPool);
    EXPECT_EQ(m.Label(), "vgp/pool");
    EXPECT_EQ(m.FsVersion(), "64 KB chunks, 3 thin volumes");
    EXPECT_EQ(m.Start(), data[k].DiskOffset);
    EXPECT_EQ(m.ClusterSize(), 4096);
    ASSERT_EQ(m.ClusterCount(), data[k].Length / 4096);
    // Differences are counted and asserted once, so a wrong map gives one failure and not a
    // thousand.
    int64_t differ = 0;
    for (int64_t u = 0; u < m.ClusterCount(); ++u) {
      // expect is numbered over the whole pool and the map over its piece. The second piece starts
      // at 4 MiB, so its unit 0 is entry 1024.
      differ += m.Allocation()->GetBit(u) != expect[static_cast<size_t>(data[k].LvOffset / 4096 + u)];
    }
    EXPECT_EQ(differ, 0);
  }

  // The thin volumes: virtual entries nested in the pool's first data entry, their maps virtual.
  struct TThin {
    std::string Name;
    int64_t Size;
    TFsKind Kind;
    std::string Reason;
  };
  for (const TThin& t : {TThin{"vgp/thin1 (device 1)", 16 * kThinMiB, fkExt4, ""},
                         TThin{"vgp/thin2 (device 2)", 8 * kThinMiB, fkUnknown, "no recognised file system"},
                         TThin{"vgp/snap (device 3, snapshot of thin1)", 16 * kThinMiB, fkExt4, ""}}) {
    SCOPED_TRACE(t.Name);
    const size_t i = IndexOf(layout, t.Name);
    EXPECT_TRUE(layout.Partitions[i].Virtual);
    // Virtual entries have no place of their own on the disk and hang under the first data piece,
    // even if their chunks lie in the second.
    EXPECT_EQ(layout.Partitions[i].Parent, layout.Partitions[first].Index);
    EXPECT_EQ(layout.Partitions[i].TypeName, "LVM thin volume");
    EXPECT_EQ(layout.Partitions[i].Length, t.Size);
    EXPECT_TRUE(maps[i]->Virtual());
    EXPECT_EQ(maps[i]->Kind(), t.Kind);
    EXPECT_EQ(maps[i]->Reason(), t.Reason);
  }
  // The swap file, found in thin1 and in its snapshot, is offered once, as units of the pool.
  ASSERT_EQ(alone->Discardables().size(), 1u);
  // Both sets use pool-wide units, so the two pieces can be compared with the file system in one
  // step.
  std::set<int64_t> swapUnits, offered;
  for (const TExtent& e : alone->Discardables()[0].Extents) {
    for (int64_t c = e.Start; c < e.End(); ++c) {
      for (const auto& [v, b] : (*mapping_)[0]) {
        // Cluster c lies in chunk c / 16, and its place within the chunk carries over to the data
        // block.
        if (v == c / 16) swapUnits.insert(b * 16 + c % 16);
      }
    }
  }
  for (size_t k = 0; k < 2; ++k) {
    for (const TDiscardable& d : maps[first + k]->Discardables()) {
      // An offer from the snapshot would carry another volume's name and fail here.
      EXPECT_EQ(d.Name, "thin1: swapfile");
      EXPECT_EQ(d.Kind, dkSwap);
      for (const TExtent& e : d.Extents) {
        for (int64_t u = e.Start; u < e.End(); ++u) offered.insert(data[k].LvOffset / 4096 + u);
      }
    }
  }
  EXPECT_EQ(offered, swapUnits);
  for (const char* name : {"vgp/thin1 (device 1)", "vgp/snap (device 3, snapshot of thin1)"}) {
    // The thin volumes' own maps list nothing, because the swap file is offered through the pool's
    // pieces.
    EXPECT_TRUE(maps[IndexOf(layout, name)]->Discardables().empty());
  }
  // thin1 read through the pool is the file system read on its own.
  const TVolumeMap& thin1 = *maps[IndexOf(layout, "vgp/thin1 (device 1)")];
  ASSERT_EQ(thin1.ClusterCount(), alone->ClusterCount());
  EXPECT_EQ(thin1.UsedClusters(), alone->UsedClusters());
  EXPECT_EQ(maps[IndexOf(layout, "vgp/base")]->Reason(), "no recognised file system");
}

// Each case edits the LVM text or the pool metadata and expects one of three outcomes: an
// exception with the given message, a reason on the physical volume, or a layout in which the pool
// is kept with a reason.
TEST_F(ThinPoolDisk, DeclinesAndKeptPools) {
  const std::string s = "; run thin_check and thin_repair on the pool metadata in the guest";
  using TEdit = std::function<std::string(std::string)>;
  struct TCase {
    std::string Name;
    TEdit Text;                                     // the LVM metadata text
    std::function<void(TCowDisk&)> Pool = nullptr;  // the pool metadata
    std::string Message;                            // of the exception, or the pool's reason when Kept
    TReasonKind Kind;
    // When thrown, whether the exception is an EDeclined.
    bool Declined = false;
    bool Kept = false;
  };
  const int64_t metaAt = PlacesOf("pool_tmeta")[0].DiskOffset;
  // Applies a change to the pool's superblock inside the whole disk and renews its checksum, so
  // that the reader gets past the checksum to the changed field.
  auto superblock = [metaAt](std::function<void(TCowDisk&)> f) {
    return [f, metaAt](TCowDisk& d) {
      f(d);
      const TBytes b = d.Get(metaAt + 4, 4092);
      d.PutU32(metaAt, UpdateCrc32C(0xFFFFFFFF, b.data(), b.size()) ^ 160774);
    };
  };
  const std::vector<TCase> cases = {
      {"merging",
       [](std::string t) { return InVolume(t, "thin2", "device_id = 2", "device_id = 2\nmerge = \"thin1\""); }, nullptr,
       "LVM thin volume vgp/thin2 is merging into thin1; let it finish in the guest", rkBusy, true},
      {"shared device id", [](std::string t) { return InVolume(t, "thin2", "device_id = 2", "device_id = 1"); },
       nullptr, "LVM thin volumes thin1 and thin2 share device id 1", rkDamaged},
      {"unknown device", [](std::string t) { return InVolume(t, "thin2", "device_id = 2", "device_id = 9"); }, nullptr,
       "Thin volume vgp/thin2 (device 9) is unknown to the pool metadata; activate and deactivate the pool in the "
       "guest",
       rkUnclean, true},
      {"unnamed device",
       [](std::string t) { return InVolume(t, "thin2", "thin_pool = \"pool\"", "thin_pool = \"other\""); }, nullptr,
       "Thin pool vgp/pool holds device 2, which no volume names; activate and deactivate the pool in the guest",
       rkUnclean, true},
      {"transaction", [](std::string t) { return InVolume(t, "pool", "transaction_id = 3", "transaction_id = 4"); },
       nullptr, "Thin pool is at transaction 3, lvm expects 4; activate and deactivate the pool in the guest",
       rkUnclean, true},
      {"pool checksum", nullptr, [metaAt](TCowDisk& d) { d.Flip(metaAt + 2000); },
       "Thin pool superblock fails its checksum" + s, rkDamaged, true},
      {"chunk size", [](std::string t) { return InVolume(t, "pool", "chunk_size = 128", "chunk_size = 64"); }, nullptr,
       "thin pool chunk size 32768 is invalid", rkDamaged, false, true},
      {"no metadata volume",
       [](std::string t) { return InVolume(t, "pool", "metadata = \"pool_tmeta\"", "metadata = \"gone\""); }, nullptr,
       "thin pool names metadata volume gone, which the group lacks", rkDamaged, false, true},
      {"metadata version", nullptr, superblock([metaAt](TCowDisk& d) { d.PutU32(metaAt + 40, 1); }),
       "Thin pool metadata version 1 is not supported", rkUnsupported, false, true},
      {"striped data", [](std::string t) { return InVolume(t, "pool_tdata", "stripe_count = 1", "stripe_count = 2"); },
       nullptr, "LVM volume pool_tdata segment 1 has malformed stripes", rkDamaged},
      {"mirrored metadata",
       [](std::string t) { return InVolume(t, "pool_tmeta", "type = \"striped\"", "type = \"mirror\""); }, nullptr,
       "thin pool metadata: LVM mirror segment", rkUnsupported, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TCowDisk> disk = Disk();
    // An empty Text or Pool leaves that part as the setup made it.
    if (c.Text) RewriteText(*disk, c.Text);
    if (c.Pool) c.Pool(*disk);
    TDiskLayout layout;
    try {
      TVolumeMapArray maps = ReadDiskLayout(*disk, layout);
      // A case that should have thrown also lands here if it did not, and fails on the reason.
      if (!c.Kept) {
        // A damaged description is told on the physical volume.
        EXPECT_EQ(maps[0]->Reason(), "LVM physical volume: " + c.Message);
        EXPECT_EQ(maps[0]->ReasonKind(), c.Kind);
        continue;
      }
      const size_t first = IndexOf(layout, "vgp/pool, piece 1 of 2");
      for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(maps[first + k]->Reason(), c.Message);
        EXPECT_EQ(maps[first + k]->ReasonKind(), c.Kind);
        // Without an allocation map there is nothing to call free in either piece.
        EXPECT_EQ(maps[first + k]->Allocation(), nullptr);
      }
      for (const char* name :
           {"vgp/thin1 (device 1)", "vgp/thin2 (device 2)", "vgp/snap (device 3, snapshot of thin1)"}) {
        const size_t i = IndexOf(layout, name);
        EXPECT_TRUE(maps[i]->Virtual());
        // The thin volumes repeat the pool's reason behind a prefix and take over its kind, so the
        // cause shows on them as well.
        EXPECT_EQ(maps[i]->Reason(), "its pool is not trimmed: " + c.Message);
        EXPECT_EQ(maps[i]->ReasonKind(), c.Kind);
      }
    } catch (const EPnxError& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.Kind(), c.Kind);
      EXPECT_EQ(dynamic_cast<const EDeclined*>(&e) != nullptr, c.Declined);
    }
  }
}

// With an external origin, thin2 reads unmapped blocks from base. Both volumes are then kept with
// a reason, while the pool itself still gets its map.
TEST_F(ThinPoolDisk, ExternalOriginKeepsBothVolumes) {
  std::unique_ptr<TCowDisk> disk = Disk();
  RewriteText(*disk, [](std::string t) {
    return InVolume(t, "thin2", "device_id = 2", "device_id = 2\nexternal_origin = \"base\"");
  });
  TDiskLayout layout;
  TVolumeMapArray maps = ReadDiskLayout(*disk, layout);
  const size_t base = IndexOf(layout, "vgp/base");
  EXPECT_EQ(maps[base]->Reason(), "external origin of thin volume thin2");
  EXPECT_EQ(maps[base]->ReasonKind(), rkSnapshot);
  const size_t thin2 = IndexOf(layout, "vgp/thin2 (device 2, external origin base)");
  EXPECT_EQ(maps[thin2]->Reason(), "reads its unwritten blocks from external origin base");
  EXPECT_EQ(maps[thin2]->ReasonKind(), rkSnapshot);
  // Its mapped chunks stay used in the pool.
  const size_t first = IndexOf(layout, "vgp/pool, piece 1 of 2");
  for (const auto& [v, b] : (*mapping_)[1]) {
    const int64_t unit = b * 16;  // data blocks of thin2 lie in the first 4 MiB segment or the second
    // The first piece holds 4 MiB / 4096 = 1024 units. Block 70 would begin at unit 1120, which is
    // unit 96 of the second piece.
    const size_t piece = unit * 4096 < 4 * kThinMiB ? first : first + 1;
    const int64_t inPiece = unit - (piece == first ? 0 : 4 * kThinMiB / 4096);
    // The 16 units of the chunk have to be used without exception, as thin2's contents are not
    // interpreted.
    EXPECT_EQ(maps[piece]->Allocation()->CountRange(inPiece, 16), 16);
  }
}
