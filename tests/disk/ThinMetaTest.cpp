// Thin-pool metadata made by thin_restore from XML we write: the runs, counts and devices read
// back against the XML, a subtree shared by two devices, and every refusal reached by mutating
// the tool's metadata.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "engine/core/Core.Crc.h"
#include "engine/disk/Disk.Thin.h"
#include "tests/disk/LvmFixtures.h"
#include "tests/support/CaseTables.h"
#include "tests/support/MemoryDisk.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// Checks OpenThinPool against metadata built by thin_restore: one test reads a large pool back and
// compares runs and counters, and a table of cases reads a small pool changed by one patch per
// case. The suite setup builds the small pool, ThinCases reads block numbers from it and binds
// them into the patches, and each case applies its patch to a TCowDisk of its own over the shared
// bytes. A patch aimed at a check behind a checksum has to renew that checksum last, because
// FixChecksum covers the bytes as they stand when it is called. Metadata blocks are 4096 bytes;
// data blocks are 65536 bytes, or 128 sectors.
constexpr int64_t kBlock = 4096;
constexpr int64_t kChunk = 65536;

struct TXmlDevice {
  int64_t Id;
  std::vector<TThinRun> Mappings;  // single mappings when Length is 1, ranges otherwise
};

// Writes the XML that thin_restore reads. The data block size is fixed at 128 sectors, so a pool
// made from it has to be opened with kChunk as its block size.
std::string PoolXml(int64_t transaction, int64_t dataBlocks, const std::vector<TXmlDevice>& devices) {
  std::ostringstream x;
  x << "<superblock uuid=\"\" time=\"0\" transaction=\"" << transaction << "\" flags=\"0\" version=\"2\" "
    << "data_block_size=\"128\" nr_data_blocks=\"" << dataBlocks << "\">\n";
  for (const TXmlDevice& d : devices) {
    // Summed from the runs, so the device's total agrees with its mappings: runs of 100, 1, 1 and
    // 1 give 103. The case with disagreeing details is made later by patching.
    int64_t mapped = 0;
    for (const TThinRun& r : d.Mappings) mapped += r.Length;
    x << "<device dev_id=\"" << d.Id << "\" mapped_blocks=\"" << mapped
      << "\" transaction=\"0\" creation_time=\"0\" snap_time=\"0\">\n";
    for (const TThinRun& r : d.Mappings) {
      if (r.Length == 1) {
        x << "<single_mapping origin_block=\"" << r.VirtualBlock << "\" data_block=\"" << r.DataBlock
          << "\" time=\"0\"/>\n";
      } else {
        x << "<range_mapping origin_begin=\"" << r.VirtualBlock << "\" data_begin=\"" << r.DataBlock << "\" length=\""
          << r.Length << "\" time=\"0\"/>\n";
      }
    }
    x << "</device>\n";
  }
  return x.str() + "</superblock>\n";
}

// Pool metadata of the given size made by thin_restore.
std::shared_ptr<const TBytes> RestorePool(const TTempDir& dir, const std::string& xml, int64_t size) {
  WriteFileBytes(dir / "pool.xml", TBytes(xml.begin(), xml.end()));
  // The old file is removed first because truncate would keep its contents, and the new one then
  // starts as zeros. thin_check runs last in the chain, so a pool that is bad before any patch
  // shows up here and not in a case.
  RunOk("rm -f " + Quote(dir / "meta") + " && truncate -s " + std::to_string(size) + " " + Quote(dir / "meta") +
        " && thin_restore -q -i " + Quote(dir / "pool.xml") + " -o " + Quote(dir / "meta") + " && thin_check -q " +
        Quote(dir / "meta"));
  // The file is copied into shared memory, so the pool no longer depends on the directory.
  return std::make_shared<const TBytes>(ReadFileBytes(dir / "meta"));
}

// Recomputes a metadata block's checksum: CRC-32C over the 4092 bytes after the checksum field,
// XORed with the constant of the block's kind and stored in the first four bytes.
void FixChecksum(TCowDisk& d, int64_t block, uint32_t kindXor) {
  const TBytes b = d.Get(block * kBlock + 4, kBlock - 4);
  d.PutU32(block * kBlock, UpdateCrc32C(0xFFFFFFFF, b.data(), b.size()) ^ kindXor);
}
// The constant has to fit the kind of block being fixed; with another one the block still fails
// its checksum and the intended check is not reached.
constexpr uint32_t kSuperXor = 160774, kNodeXor = 121107, kBitmapXor = 240779;

// Offsets in a B-tree node.
int64_t KeyAt(const TCowDisk& d, int64_t node, int64_t i) { return node * kBlock + 32 + 8 * i; }
// Values start after the room for keys, not after the keys in use, so the capacity at offset 20
// enters the sum and not the entry count at offset 16. With a capacity of 252 and 8-byte values,
// value 1 lies at 32 + 2016 + 8 = 2056 in the node.
int64_t ValueAt(const TCowDisk& d, int64_t node, int64_t i, int64_t size) {
  return node * kBlock + 32 + 8 * static_cast<int64_t>(d.U32(node * kBlock + 20)) + size * i;
}
// Sets the 2-bit entry of metadata block b in the (single) metadata space map bitmap.
void SetMetaCount(TCowDisk& d, int64_t b, int value) {
  // The way leads from the metadata space map root in the superblock to the index block, and from
  // its first entry to the bitmap. One bitmap describes (4096 - 16) * 4 = 16320 blocks, which is
  // plenty for the 256 of the small pool.
  const int64_t index = static_cast<int64_t>(d.U64(192 + 16));
  const int64_t bitmap = static_cast<int64_t>(d.U64(index * kBlock + 16));
  // A 64-bit word holds 32 entries, and the words begin after a 16-byte header. Block 40 is entry
  // 8 of the second word, in bits 16 and 17.
  const int64_t word = bitmap * kBlock + 16 + 8 * (b / 32);
  const int64_t i = b % 32;
  uint64_t w = d.U64(word);
  // Both bits are cleared first, so the new count replaces the old one instead of being merged
  // with it.
  w &= ~((uint64_t{1} << (2 * i)) | (uint64_t{1} << (2 * i + 1)));
  // The high bit of the count goes into the lower of the two bit positions: 1 sets bit 2i + 1 and
  // 2 sets bit 2i. The value has to be 0 to 3, or it would spill out of its entry.
  w |= (static_cast<uint64_t>(value >> 1) << (2 * i)) | (static_cast<uint64_t>(value & 1) << (2 * i + 1));
  d.PutU64(word, w);
  FixChecksum(d, bitmap, kBitmapXor);
}
// The metadata blocks the (single) metadata space map bitmap counts in use.
int64_t MetaBits(const TCowDisk& d) {
  const int64_t index = static_cast<int64_t>(d.U64(192 + 16));
  const int64_t bitmap = static_cast<int64_t>(d.U64(index * kBlock + 16));
  int64_t n = 0;
  for (int64_t at = 16; at < kBlock; at += 8) {
    const uint64_t w = d.U64(bitmap * kBlock + at);
    // An entry adds one whatever its count is, because the total is of blocks in use and not of
    // references.
    for (int i = 0; i < 32; ++i) n += ((w >> (2 * i)) & 3) != 0;
  }
  return n;
}
// The data space map keeps its bitmaps in a B-tree with 16-byte values, unlike the metadata map
// with its index block. The first value of the root is taken as a bitmap's block number, which
// holds while that root is a leaf.
int64_t DataBitmap(const TCowDisk& d) {
  const int64_t indexRoot = static_cast<int64_t>(d.U64(64 + 16));
  return static_cast<int64_t>(d.U64(ValueAt(d, indexRoot, 0, 16)));
}
// Sets a data block's 2-bit count in the first bitmap and leaves the allocated total in the
// superblock alone. Entries past the pool's 1000 blocks still have room in this bitmap, which the
// cases for blocks 1001 and 5000 use.
void SetDataEntry(TCowDisk& d, int64_t e, int value) {
  const int64_t bitmap = DataBitmap(d);
  const int64_t word = bitmap * kBlock + 16 + 8 * (e / 32);
  const int64_t i = e % 32;
  uint64_t w = d.U64(word);
  w &= ~((uint64_t{1} << (2 * i)) | (uint64_t{1} << (2 * i + 1)));
  w |= (static_cast<uint64_t>(value >> 1) << (2 * i)) | (static_cast<uint64_t>(value & 1) << (2 * i + 1));
  d.PutU64(word, w);
  FixChecksum(d, bitmap, kBitmapXor);
}

// Turns runs into {virtual,data,length} text, so that one comparison covers a whole list and a
// failure prints it in full.
std::string RunsText(const TThinRuns& runs) {
  std::string s;
  for (const TThinRun& r : runs) s += Fmt("{%d,%d,%d}", r.VirtualBlock, r.DataBlock, r.Length);
  return s;
}

// The pool the refusal cases start from: device 7 maps nothing of its own; one case lets it share
// device 1's tree, as a snapshot does. The trees are single leaves.
struct TThinShape {
  // Metadata block numbers: the root of the details tree, the root of the top-level mapping tree,
  // the root of device 1's own tree, and the index block of the metadata space map.
  int64_t Details = 0, Top = 0, Dev1 = 0, IndexBlock = 0;
};

TThinShape ShapeOf(const TCowDisk& base) {
  TThinShape t;
  t.Details = static_cast<int64_t>(base.U64(328));
  t.Top = static_cast<int64_t>(base.U64(320));
  // Keys are sorted and device 1 has the lowest id, so its tree is value 0 of the top level;
  // devices 7 and 9 follow as values 1 and 2.
  t.Dev1 = static_cast<int64_t>(base.U64(ValueAt(base, t.Top, 0, 8)));
  t.IndexBlock = static_cast<int64_t>(base.U64(192 + 16));
  return t;
}

// One change to the pool and the outcome it must have. Declined says which exception type is
// expected, EDeclined or EParseError. The last three fields are what the caller tells OpenThinPool
// about the pool, and their defaults agree with the pool as made.
struct TThinCase {
  std::string What;
  std::function<void(TCowDisk&)> Patch;
  std::string Message;  // empty: read
  bool Declined = false;
  TReasonKind Kind = rkDamaged;
  int64_t Transaction = 3, BlockSize = kChunk, DataSize = 1000 * kChunk;
};

// Builds the cases for one particular pool. The patches capture block numbers by value and hold no
// reference to base, so the table may outlive it.
std::vector<TThinCase> ThinCases(const TCowDisk& base) {
  const TThinShape t = ShapeOf(base);
  const int64_t details = t.Details, top = t.Top, dev1 = t.Dev1, indexBlock = t.IndexBlock;
  const int64_t metaBits = MetaBits(base);
  const uint32_t dev1Room = base.U32(dev1 * kBlock + 20);
  const std::string s = "; run thin_check and thin_repair on the pool metadata in the guest";
  // Wraps a superblock patch so that the checksum is renewed after the change. Without that, the
  // case would stop at the checksum message instead of the field it is about.
  auto super = [](std::function<void(TCowDisk&)> f) {
    return [f](TCowDisk& d) {
      f(d);
      FixChecksum(d, 0, kSuperXor);
    };
  };
  // Device 7's tree becomes device 1's: its top-level value, its details and the root's count.
  auto share = [=](TCowDisk& d, int count) {
    // Slot 1 belongs to device 7 in both trees, as the ids are 1, 7 and 9.
    d.PutU64(ValueAt(d, top, 1, 8), dev1);
    FixChecksum(d, top, kNodeXor);
    // Device 1 maps 20 + 1 + 1 = 22 blocks, and device 7 has to claim the same number once it
    // reads the same tree.
    d.PutU64(ValueAt(d, details, 1, 24), 22);
    FixChecksum(d, details, kNodeXor);
    // The leaf now has two parents. A count of 2 makes the sharing valid; a count of 1 is the
    // refusal case.
    SetMetaCount(d, dev1, count);
  };
  // The magic, superblock number and node number cases leave the checksum stale and still expect
  // their own message, so they also pin that those fields are tested before the checksum.
  return {
      {"as made", [](TCowDisk&) {}, ""},
      {"shared subtree", [=](TCowDisk& d) { share(d, 2); }, ""},
      {"shared but counted once", [=](TCowDisk& d) { share(d, 1); },
       Fmt("Thin pool tree node %d is reached twice but counted once", dev1)},
      {"superblock checksum", [](TCowDisk& d) { d.Flip(1000); },
       "Thin pool superblock fails its checksum; run thin_check and thin_repair on the pool metadata in the guest",
       true},
      {"magic", [](TCowDisk& d) { d.Flip(32); }, "Thin pool metadata volume carries no superblock"},
      {"superblock number", [](TCowDisk& d) { d.PutU64(8, 5); }, "Thin pool superblock claims to be block 5"},
      {"version 1", super([](TCowDisk& d) { d.PutU32(40, 1); }), "Thin pool metadata version 1 is not supported", false,
       rkUnsupported},
      {"needs_check", super([](TCowDisk& d) { d.PutU32(4, 1); }),
       "Thin pool metadata is flagged needs_check; run thin_check and thin_repair on the pool metadata in the guest",
       true, rkUnclean},
      {"unknown flag", super([](TCowDisk& d) { d.PutU32(4, 4); }), "Thin pool superblock has unknown flags 0x4", false,
       rkUnsupported},
      {"features", super([](TCowDisk& d) { d.PutU32(360, 1); }), "Thin pool metadata uses unknown features (0x0, 0x1)",
       false, rkUnsupported},
      {"metadata snapshot", super([](TCowDisk& d) { d.PutU64(56, 17); }),
       "Thin pool holds a metadata snapshot at block 17", false, rkUnsupported},
      {"transaction", [](TCowDisk&) {},
       "Thin pool is at transaction 3, lvm expects 4; activate and deactivate the pool in the guest", true, rkUnclean,
       4},
      {"block size 64 sectors", super([](TCowDisk& d) { d.PutU32(336, 64); }),
       "Thin pool data block size 64 sectors is invalid"},
      {"block size lvm says", [](TCowDisk&) {}, "Thin pool data block size is 65536 bytes, lvm says 131072", false,
       rkDamaged, 3, 2 * kChunk},
      {"metadata block size", super([](TCowDisk& d) { d.PutU32(340, 16); }),
       "Thin pool metadata block size 16 sectors is not 8"},
      {"metadata block count", super([](TCowDisk& d) { d.PutU64(344, 300); }),
       "Thin pool superblock names 300 metadata blocks, the volume holds 256"},
      {"data volume too small", [](TCowDisk&) {},
       "Thin pool data space map covers 1000 blocks, the data volume holds 999", false, rkDamaged, 3, kChunk,
       999 * kChunk + 4096},
      {"metadata space map size", super([](TCowDisk& d) { d.PutU64(192, 255); }),
       "Thin pool metadata space map covers 255 blocks, the superblock names 256"},
      // A root ahead of its bitmaps is what thin_restore writes; one behind them is refused.
      {"metadata allocated count", super([=](TCowDisk& d) { d.PutU64(200, metaBits - 1); }),
       Fmt("Thin pool metadata space map counts %d blocks allocated, its bitmaps %d%s", metaBits - 1, metaBits, s),
       true},
      {"metadata root ahead", super([=](TCowDisk& d) { d.PutU64(200, metaBits + 5); }), ""},
      {"index checksum", [=](TCowDisk& d) { d.Flip(indexBlock * kBlock + 3000); },
       "Thin pool metadata space map index fails its checksum; run thin_check and thin_repair on the pool metadata in "
       "the guest",
       true},
      {"node checksum", [=](TCowDisk& d) { d.Flip(details * kBlock + 4000); },
       Fmt("Thin pool tree node %d fails its checksum%s", details, s), true},
      {"node in use but free",
       [=](TCowDisk& d) {
         SetMetaCount(d, details, 0);
         // The superblock's allocated total goes down with the cleared entry, so the two counts
         // keep their relation and the case turns on the node alone.
         d.PutU64(200, d.U64(200) - 1);
         FixChecksum(d, 0, kSuperXor);
       },
       Fmt("Thin pool metadata block %d is in use but its space map calls it free%s", details, s), true},
      {"keys out of order",
       [=](TCowDisk& d) {
         // Slot 0 already holds virtual block 0, so this makes a duplicate key; keys have to rise
         // strictly within a node.
         d.PutU64(KeyAt(d, dev1, 1), 0);
         FixChecksum(d, dev1, kNodeXor);
       },
       Fmt("Thin pool tree node %d has key 0 out of order or outside its parent's range", dev1)},
      {"mapping past the data",
       [=](TCowDisk& d) {
         // A mapping value carries the data block above its low 24 bits. Block 1000 is the first
         // one outside a pool of blocks 0 to 999.
         d.PutU64(ValueAt(d, dev1, 0, 8), uint64_t{1000} << 24);
         FixChecksum(d, dev1, kNodeXor);
       },
       "Thin device 1 maps virtual block 0 to data block 1000 of 1000"},
      {"tree without details",
       [=](TCowDisk& d) {
         // Changing 7 to 8 keeps the keys in order as 1, 8, 9, so the missing details of device 7
         // are the fault that gets reported.
         d.PutU64(KeyAt(d, details, 1), 8);
         FixChecksum(d, details, kNodeXor);
       },
       "Thin device 7 has a mapping tree but no details"},
      {"details disagree",
       [=](TCowDisk& d) {
         d.PutU64(ValueAt(d, details, 0, 24), 21);
         FixChecksum(d, details, kNodeXor);
       },
       "Thin device 1 maps 22 blocks, its details say 21" + s, true},
      {"data block counted free", [=](TCowDisk& d) { SetDataEntry(d, 999, 0); },
       "Thin pool data block 999 is mapped 1 times but its space map counts 0" + s, true},
      {"counted past the end", [=](TCowDisk& d) { SetDataEntry(d, 1001, 1); },
       "Thin pool data space map counts block 1001 past its 1000 blocks"},
      {"counted far past the end", [=](TCowDisk& d) { SetDataEntry(d, 5000, 2); },
       "Thin pool data space map counts blocks past its 1000 blocks"},
      {"root outside", super([](TCowDisk& d) { d.PutU64(328, 5000); }),
       "Thin pool tree node 5000 lies outside the 256 metadata blocks"},
      {"node number", [=](TCowDisk& d) { d.PutU64(dev1 * kBlock + 8, 3); },
       Fmt("Thin pool tree node %d claims to be block 3", dev1)},
      {"node flags",
       [=](TCowDisk& d) {
         // The leaves carry flag 2, as the shape test asserts; 3 is not a valid node type.
         d.PutU32(dev1 * kBlock + 4, 3);
         FixChecksum(d, dev1, kNodeXor);
       },
       Fmt("Thin pool tree node %d is neither internal nor leaf (flags 3)", dev1)},
      {"value size",
       [=](TCowDisk& d) {
         d.PutU32(dev1 * kBlock + 24, 16);
         FixChecksum(d, dev1, kNodeXor);
       },
       Fmt("Thin pool tree node %d holds 16-byte values, 8 expected", dev1)},
      {"entries above room",
       [=](TCowDisk& d) {
         // One entry more than the node's own capacity field allows, whatever capacity the tool
         // chose.
         d.PutU32(dev1 * kBlock + 16, d.U32(dev1 * kBlock + 20) + 1);
         FixChecksum(d, dev1, kNodeXor);
       },
       Fmt("Thin pool tree node %d holds %d entries of %d", dev1, dev1Room + 1, dev1Room)},
      {"device id above 24 bits",
       [=](TCowDisk& d) {
         // 16777216 is 2^24, the first id that needs 25 bits. It replaces the highest key, so the
         // order of the node still holds.
         d.PutU64(KeyAt(d, details, 2), 16777216);
         FixChecksum(d, details, kNodeXor);
       },
       "Thin device id 16777216 is above the 24-bit limit"},
      {"details without tree",
       [=](TCowDisk& d) {
         // Lowering the entry count from 3 to 2 hides device 9 from the top-level tree without
         // touching its slot, while its details remain.
         d.PutU32(top * kBlock + 16, 2);
         FixChecksum(d, top, kNodeXor);
       },
       "Thin device 9 has details but no mapping tree"},
      {"data bitmap number",
       [=](TCowDisk& d) {
         // The checksum is renewed for the altered bytes, which leaves the wrong block number as
         // the fault to be found.
         d.PutU64(DataBitmap(d) * kBlock + 8, 1);
         FixChecksum(d, DataBitmap(d), kBitmapXor);
       },
       Fmt("Thin pool data space map bitmap 0 claims to be block 1")},
  };
}

// The names of the cases of ThinCases, in order.
const char* const kThinCases[] = {
    "as made",
    "shared subtree",
    "shared but counted once",
    "superblock checksum",
    "magic",
    "superblock number",
    "version 1",
    "needs_check",
    "unknown flag",
    "features",
    "metadata snapshot",
    "transaction",
    "block size 64 sectors",
    "block size lvm says",
    "metadata block size",
    "metadata block count",
    "data volume too small",
    "metadata space map size",
    "metadata allocated count",
    "metadata root ahead",
    "index checksum",
    "node checksum",
    "node in use but free",
    "keys out of order",
    "mapping past the data",
    "tree without details",
    "details disagree",
    "data block counted free",
    "counted past the end",
    "counted far past the end",
    "root outside",
    "node number",
    "node flags",
    "value size",
    "entries above room",
    "device id above 24 bits",
    "details without tree",
    "data bitmap number",
};

}  // namespace

TEST(ThinMetadata, ReadsWhatThinRestoreWrote) {
  PNX_REQUIRE_TOOL("thin_restore");
  TTempDir dir;
  // Device 1: blocks 0..99 at 500..599; 200 and 201 continue each other in both numberings;
  // 202 continues in virtual blocks only; 2000 scattered mappings fill several leaves.
  // Devices 10..309 all map their block 0 to data block 3 (a count above two); device 5 shares
  // data block 10 with device 1.
  std::vector<TXmlDevice> devices = {{1, {{0, 500, 100}, {200, 10, 1}, {201, 11, 1}, {202, 50, 1}}}, {5, {{7, 10, 1}}}};
  // Virtual blocks advance by two while data blocks advance by one, so no two of these mappings
  // join into a run. The last is 1000 + 2 * 1999 = 4998 at 17000 + 1999 = 18999.
  for (int64_t i = 0; i < 2000; ++i) devices[0].Mappings.push_back({1000 + 2 * i, 17000 + i, 1});
  for (int64_t id = 10; id < 310; ++id) devices.push_back({id, {{0, 3, 1}}});
  // 4 MiB of metadata is 1024 blocks of 4096 bytes, the number expected below.
  const auto meta = RestorePool(dir, PoolXml(5, 20000, devices), 4 << 20);
  TCowDisk disk(meta);
  const std::unique_ptr<TThinPool> pool = OpenThinPool(disk, 20000 * kChunk, 5, kChunk);

  EXPECT_EQ(pool->TransactionId, 5);
  EXPECT_EQ(pool->DataBlockSize, kChunk);
  EXPECT_EQ(pool->DataBlocks, 20000);
  // Distinct data blocks are counted, not mappings: device 5 adds nothing because it shares block
  // 10, and the 300 devices that map block 3 add one together.
  EXPECT_EQ(pool->AllocatedBlocks, 100 + 3 + 2000 + 1);
  EXPECT_EQ(pool->MetadataBlocks, 1024);
  ASSERT_EQ(pool->Devices.size(), 302u);
  const TThinDevice& d1 = pool->Devices[0];
  EXPECT_EQ(d1.Id, 1);
  EXPECT_EQ(d1.MappedBlocks, 2103);
  // The three runs before the scattered ones are 0..99, the joined pair 200 and 201, and 202,
  // which stays apart because its data block is 50 and not 12.
  ASSERT_EQ(d1.Runs.size(), 3u + 2000);
  EXPECT_EQ(RunsText(TThinRuns(d1.Runs.begin(), d1.Runs.begin() + 4)), "{0,500,100}{200,10,2}{202,50,1}{1000,17000,1}");
  EXPECT_EQ(RunsText({d1.Runs.back()}), "{4998,18999,1}");
  EXPECT_EQ(RunsText(pool->Devices[1].Runs), "{7,10,1}");
  // Devices are ordered by id, with 1 and 5 first, so id 10 has index 2 and id 309 has index 301.
  EXPECT_EQ(pool->IndexOfDevice(309), 301);
  EXPECT_EQ(RunsText(pool->Devices[301].Runs), "{0,3,1}");
  EXPECT_EQ(pool->IndexOfDevice(4), -1);
}

// The pool metadata the cases start from, made once by thin_restore.
class ThinMetadataCase : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    // Without the tool the table stays empty; SetUp then names the tool again for each test.
    if (!HaveTool("thin_restore")) return;
    TTempDir dir;
    // Blocks 40 and 41 adjoin in virtual order but lie at data blocks 7 and 2, so they stay
    // separate runs. Device 9 sits on data block 999, the last of the pool, which the case of a
    // block counted free relies on.
    meta_ = RestorePool(
        dir, PoolXml(3, 1000, {{1, {{0, 100, 20}, {40, 7, 1}, {41, 2, 1}}}, {7, {}}, {9, {{5, 999, 1}}}}), 1 << 20);
    table_ = ThinCases(TCowDisk(meta_));
  }
  static void TearDownTestSuite() {
    table_ = {};
    meta_.reset();
  }
  void SetUp() override { PNX_REQUIRE_TOOL("thin_restore"); }

  inline static std::shared_ptr<const TBytes> meta_;
  inline static std::vector<TThinCase> table_;
};

TEST_F(ThinMetadataCase, PoolHasTheShapeTheCasesNeed) {
  const TCowDisk base(meta_);
  const TThinShape t = ShapeOf(base);
  // The patches address keys and values by slot in these blocks, which makes sense only in a leaf;
  // a tree that had grown a level would be patched in the wrong place.
  ASSERT_EQ(base.U32(t.Details * kBlock + 4), 2u);  // the trees are single leaves
  ASSERT_EQ(base.U32(t.Top * kBlock + 4), 2u);
  ASSERT_EQ(base.U32(t.Dev1 * kBlock + 4), 2u);
  // The names are written twice, in the table and in the list that instantiates the suite, and a
  // case present in just one of them has to fail here.
  ExpectNamesMatch(table_, kThinCases);
}

TEST_P(ThinMetadataCase, SharedSubtreeAndRefusals) {
  const TThinCase* c = FindCase(table_, GetParam());
  ASSERT_NE(c, nullptr) << "the pool has not the shape the cases need";
  TCowDisk disk(meta_);
  // The patch goes to this test's own disk, so no case sees another's damage.
  c->Patch(disk);
  try {
    const std::unique_ptr<TThinPool> pool = OpenThinPool(disk, c->DataSize, c->Transaction, c->BlockSize);
    // Reached when the pool was read, so a case that expects a refusal fails on its message here.
    EXPECT_EQ(c->Message, "");
    ASSERT_EQ(pool->Devices.size(), 3u);
    EXPECT_EQ(RunsText(pool->Devices[0].Runs), "{0,100,20}{40,7,1}{41,2,1}");
    // With the shared subtree, device 7 has to show exactly the runs of device 1; in the other
    // readable cases it maps nothing.
    EXPECT_EQ(RunsText(pool->Devices[1].Runs), c->What == "shared subtree" ? RunsText(pool->Devices[0].Runs) : "");
    EXPECT_EQ(RunsText(pool->Devices[2].Runs), "{5,999,1}");
  } catch (const EPnxError& e) {
    EXPECT_EQ(e.Message(), c->Message);
    // A decline and a parse error are told apart by type and not just by text, and the expected
    // one excludes the other.
    EXPECT_EQ(dynamic_cast<const EDeclined*>(&e) != nullptr, c->Declined);
    EXPECT_EQ(dynamic_cast<const EParseError*>(&e) != nullptr, !c->Declined);
    EXPECT_EQ(e.Kind(), c->Kind);
  }
}

// The parameters are fixed names because tests are registered before the suite setup has made a
// pool; FindCase turns a name into its case when the test runs.
INSTANTIATE_TEST_SUITE_P(ThinMetadata, ThinMetadataCase, ::testing::ValuesIn(kThinCases), TWhatNamer());

TEST(ThinMetadata, TooShortToHoldASuperblock) {
  // One byte less than the 4096-byte block that holds the superblock.
  TMemoryDisk tiny(TBytes(4095, 0));
  EXPECT_THROW(OpenThinPool(tiny, kChunk, 0, kChunk), EParseError);
}
