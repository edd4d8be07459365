// APFS containers made by mkapfs: the used map against the space manager's own figures and
// against every block mkapfs wrote, the choice of checkpoint over a rewritten descriptor ring,
// free-queue records, reserved areas, the volume label, and every refusal from a mutated
// container (with its Fletcher-64 resealed wherever the check is behind it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "engine/core/Core.Crc.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/fs/Fs.Apfs.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Raw.h"
#include "tests/support/CaseTables.h"
#include "tests/support/TestSupport.h"

using namespace pnxtest;

namespace {

// Every offset computed in these helpers assumes this block size, and a block's number times 4096
// is its byte position. One bitmap block therefore covers 4096 * 8 = 32768 blocks, which is
// exactly the 128 MiB base container.
constexpr int64_t kBlock = 4096;

// A disk held as its non-zero 4 KiB blocks, loaded from a sparse image: a 128 MiB container costs
// a few dozen blocks of memory, so every case patches a copy of its own.
class TSparseDisk : public TContainer {
 public:
  // The size is kept apart from the blocks: a block missing from the map is still part of the disk
  // and reads as zeros.
  TSparseDisk(std::map<int64_t, TBytes> blocks, int64_t size) : TContainer(nullptr), blocks_(std::move(blocks)) {
    SetGeometry(cfRaw, size, 512, 1048576);
  }
  // The blocks of a file at shift blocks into a disk of size bytes.
  static std::unique_ptr<TSparseDisk> Load(const std::string& path, int64_t shift = 0, int64_t size = -1) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const int64_t end = ::lseek(fd, 0, SEEK_END);
    std::map<int64_t, TBytes> blocks;
    // Walks the file's data extents. SEEK_DATA fails once nothing but hole is left after pos, and
    // that failure is the normal way out of the loop.
    for (off_t pos = 0;;) {
      const off_t data = ::lseek(fd, pos, SEEK_DATA);
      if (data < 0) break;
      const off_t hole = ::lseek(fd, data, SEEK_HOLE);
      // An extent may begin inside a 4 KiB block on a file system with smaller blocks, so the
      // start is rounded down. If two extents share one block it is simply read twice with the
      // same content.
      for (off_t b = data / kBlock * kBlock; b < hole; b += kBlock) {
        TBytes bytes(kBlock);
        // A full block is expected even at the end of the file, so image sizes must be multiples
        // of 4096.
        EXPECT_EQ(::pread(fd, bytes.data(), kBlock, b), kBlock);
        // Dropping zero blocks saves memory and also gives Blocks() its meaning: after loading, it
        // lists what mkapfs really wrote, which ExpectWrittenBlocksUsed relies on. The shift moves
        // the key, not the file position read.
        if (!IsAllZero(bytes.data(), kBlock)) blocks[b / kBlock + shift] = std::move(bytes);
      }
      pos = hole;
    }
    ::close(fd);
    // Without a size the disk ends where the shifted file ends: a 134217728-byte file at shift 256
    // gives 135266304 bytes. An explicit size can leave room behind the container.
    return std::make_unique<TSparseDisk>(std::move(blocks), size < 0 ? end + shift * kBlock : size);
  }
  // Copies the whole block map, so patches to the copy do not reach the disk it came from. With
  // the zero blocks left out this is cheap enough to do once per case.
  std::unique_ptr<TSparseDisk> Copy() const { return std::make_unique<TSparseDisk>(blocks_, VirtualSize()); }

  std::string GetName() const override { return "sparse disk"; }
  // Splits a request at block boundaries, since neighbouring blocks are separate buffers. Reading
  // 200 bytes at offset 4000 takes 96 bytes from block 0 and then 104 from the start of block 1.
  void ReadData(int64_t offset, void* buffer, int32_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t done = 0; done < count;) {
      const int64_t pos = offset + done;
      const int64_t n = std::min(kBlock - pos % kBlock, count - done);
      // Looks up with find rather than Block(), so that reading a hole does not add an empty block
      // to the map.
      const auto it = blocks_.find(pos / kBlock);
      if (it == blocks_.end()) {
        std::memset(out + done, 0, static_cast<size_t>(n));
      } else {
        std::memcpy(out + done, it->second.data() + pos % kBlock, static_cast<size_t>(n));
      }
      done += n;
    }
  }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    // Holes are reported as present too; a reader gets their zeros through ReadData and learns
    // nothing about how the disk is stored.
    return bsPresent;
  }
  int64_t BlockFileOffset(int64_t) override { return -1; }

  // Adds a zero block on first use, so a patch can write to a place mkapfs left empty. The U16 to
  // U64 getters come through here as well and can add blocks. The reference stays valid while
  // other blocks are added, because std::map does not move its elements; CopyCheckpoint depends on
  // that when it assigns one block to another.
  TBytes& Block(int64_t b) {
    auto it = blocks_.find(b);
    if (it == blocks_.end()) it = blocks_.emplace(b, TBytes(kBlock, 0)).first;
    return it->second;
  }
  // The getters and setters take a block number and a byte offset inside that block, and use
  // little-endian order as APFS does on disk. The setters leave the checksum stale, so call Reseal
  // after the last one unless the case wants a checksum failure.
  uint16_t U16(int64_t b, int64_t at) { return GetU16LE(Block(b), at); }
  uint32_t U32(int64_t b, int64_t at) { return GetU32LE(Block(b), at); }
  uint64_t U64(int64_t b, int64_t at) { return GetU64LE(Block(b), at); }
  void Put16(int64_t b, int64_t at, uint16_t v) { PutU16LE(Block(b), at, v); }
  void Put32(int64_t b, int64_t at, uint32_t v) { PutU32LE(Block(b), at, v); }
  void Put64(int64_t b, int64_t at, uint64_t v) { PutU64LE(Block(b), at, v); }
  // Recomputes the object checksum of a one-block object.
  void Reseal(int64_t b) {
    // The checksum fills the first 8 bytes and covers the rest of the block, so it is computed
    // from byte 8 on. An object of several blocks needs one sum over all of them and cannot be
    // sealed here.
    TBytes& bytes = Block(b);
    PutU64LE(bytes, 0, Fletcher64(bytes.data() + 8, bytes.size() - 8));
  }
  const std::map<int64_t, TBytes>& Blocks() const { return blocks_; }

 private:
  // Keyed by block number on the disk, with any load shift already added; each value is kBlock
  // bytes long.
  std::map<int64_t, TBytes> blocks_;
};

// Where mkapfs put the structures a case patches, read from the container itself.
struct TLayout {
  // Positions are block numbers counted from the container's start. They are all int64_t so that
  // the refusal table can name one through a pointer to member.
  int64_t Blocks, DescBase, DescBlocks, DataBase, DataBlocks;
  int64_t Superblock, Map, SpaceManager, ChunkInfo, Bitmap;
  int64_t QueueRoot, SpareQueueNode;  // the main free queue's node and the internal pool's
  // Object ids, not block numbers: these nodes are found by looking the id up in the checkpoint
  // map.
  uint64_t QueueRootId, SpareQueueId;
  int64_t OmapRoot, Volume;
  int64_t FreeCount;
};

// Searches a checkpoint map block: the entry count is at 36 and the 40-byte entries start at 40,
// with the object id at 24 and its block at 32 inside each. Entry 2 starts at 120, so its id is at
// 144 and its block at 152. Returns -1 when no entry has the id.
int64_t MapEntryBlock(TSparseDisk& d, int64_t map, uint64_t oid) {
  for (uint32_t k = 0; k < d.U32(map, 36); ++k) {
    if (d.U64(map, 40 + 40 * k + 24) == oid) return static_cast<int64_t>(d.U64(map, 40 + 40 * k + 32));
  }
  return -1;
}

// Follows the container's own pointers from block 0 to the checkpoint, its space manager, the
// first chunk and the volume. It does no checking, so call it on a container that starts at block
// 0 of the disk, and before patching the fields it follows. A checkpoint with a single map block
// is assumed.
TLayout Learn(TSparseDisk& d) {
  TLayout l{};
  l.Blocks = static_cast<int64_t>(d.U64(0, 40));
  l.DescBlocks = d.U32(0, 104);
  l.DataBlocks = d.U32(0, 108);
  l.DescBase = static_cast<int64_t>(d.U64(0, 112));
  l.DataBase = static_cast<int64_t>(d.U64(0, 120));
  const int64_t x = d.U32(0, 136), len = d.U32(0, 140);
  l.Map = l.DescBase + x;
  // The superblock is the last block of the checkpoint, and the descriptor area is a ring, hence
  // the modulo. With index 0 and length 2 the map is descriptor block 0 and the superblock
  // descriptor block 1.
  l.Superblock = l.DescBase + (x + len - 1) % l.DescBlocks;
  l.SpaceManager = MapEntryBlock(d, l.Map, d.U64(l.Superblock, 152));
  // The space manager stores at 80 the byte offset of its address table, so this takes two reads.
  // Only the table's first entry is followed, which is the whole table for the one-chunk base
  // container.
  l.ChunkInfo = static_cast<int64_t>(d.U64(l.SpaceManager, d.U32(l.SpaceManager, 80)));
  // The first chunk record starts at 40 in the chunk-info block and holds its bitmap's block
  // number at 24. The patches below write the same field as offset 64.
  l.Bitmap = static_cast<int64_t>(d.U64(l.ChunkInfo, 40 + 24));
  // The queue records are 40 bytes apart in the space manager: the internal pool's starts at 200
  // and the main one at 240. In each, the tree's id is 8 bytes in, after the block count.
  l.QueueRootId = d.U64(l.SpaceManager, 248);
  l.SpareQueueId = d.U64(l.SpaceManager, 208);
  l.QueueRoot = MapEntryBlock(d, l.Map, l.QueueRootId);
  l.SpareQueueNode = MapEntryBlock(d, l.Map, l.SpareQueueId);
  // Two steps: the superblock names the object map's block at 160, and that block names the root
  // of its tree at 48. Both are plain block numbers and need no lookup in the checkpoint map.
  l.OmapRoot = static_cast<int64_t>(d.U64(static_cast<int64_t>(d.U64(l.Superblock, 160)), 48));
  // The object map's single leaf entry: the first table entry of a fixed-size node.
  const int64_t value = kBlock - 40 - d.U16(l.OmapRoot, 56 + d.U16(l.OmapRoot, 40) + 2);
  // The value holds 4 bytes of flags and 4 of size before the block number, hence the 8.
  l.Volume = static_cast<int64_t>(d.U64(l.OmapRoot, value + 8));
  l.FreeCount = static_cast<int64_t>(d.U64(l.SpaceManager, 72));
  return l;
}

// Where the object map's one leaf value (flags, size, block) lies in its node.
int64_t OmapValueAt(TSparseDisk& d, const TLayout& l) {
  // Node data starts at 56 and the entry table at the offset stored at 40. An entry is a key
  // offset followed by a value offset, so the value offset is 2 bytes in. Values count backwards
  // from the 40-byte trailer of a root node: a stored offset of 16 means byte 4096 - 40 - 16 =
  // 4040.
  return kBlock - 40 - d.U16(l.OmapRoot, 56 + d.U16(l.OmapRoot, 40) + 2);
}

// Makes the container on a sparse file, which keeps even the 20 GiB variant small on disk and lets
// Load skip the holes. A positive blocks limits the container to fewer blocks than the file has; 0
// leaves the size to mkapfs.
std::string MakeApfs(const TTempDir& tmp, const std::string& name, int64_t bytes, const std::string& options = "",
                     int64_t blocks = 0) {
  const std::string img = tmp / (name + ".img");
  // The old file is removed first, because truncate alone would keep the content of an earlier
  // image of the same name.
  RunOk("rm -f " + img + " && truncate -s " + std::to_string(bytes) + " " + img + " && mkapfs " + options + " " + img +
        (blocks > 0 ? " " + std::to_string(blocks) : "") + " >/dev/null");
  return img;
}

// A 128 MiB container loaded once for all mutation cases.
TSparseDisk& BaseDisk() {
  // Built on the first call and kept until the program ends, so a test has to check for mkapfs
  // before calling this. The disk is shared and can be modified: take a Copy() before any patch,
  // or later cases start from a changed container.
  static TTempDir tmp;
  static std::unique_ptr<TSparseDisk> disk = TSparseDisk::Load(MakeApfs(tmp, "base", 134217728, "-L Test"));
  return *disk;
}

// Holds either a map or the refusal's message and kind. After a successful read the message is
// empty and the kind is still rkOther.
struct TApfsOutcome {
  std::unique_ptr<TVolumeMap> Map;
  std::string Message;
  TReasonKind Kind = rkOther;
  bool Declined = false;
};

// Calls the reader directly instead of going through MapVolume, so a test can compare the
// exception's text, its kind and whether it was EDeclined or EParseError. Other exceptions pass
// through and fail the test. A negative length means the rest of the disk after start.
TApfsOutcome ReadApfs(TContainer& disk, int64_t start = 0, int64_t length = -1) {
  TApfsOutcome o;
  try {
    o.Map = ApfsReaderClass.Read(disk, start, length < 0 ? disk.VirtualSize() - start : length);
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

// Marks blocks first .. first + n - 1 allocated in the chunk bitmap, with the chunk's and the
// space manager's free counts brought along, as a transaction that freed them later would have.
void Allocate(TSparseDisk& d, const TLayout& l, int64_t first, int64_t n) {
  // Block 30000 is bit 0 of byte 3750. The blocks must be free beforehand, since the counts below
  // drop by n whether or not a bit changes, and they must lie in the first chunk, whose bitmap
  // this is.
  for (int64_t b = first; b < first + n; ++b) d.Block(l.Bitmap)[static_cast<size_t>(b / 8)] |= 1 << (b % 8);
  // The reader compares the bitmap with the chunk's free count and the chunks' sum with the space
  // manager's, so both have to fall by the same n or the container is refused. The bitmap block
  // itself carries no checksum and is not resealed.
  d.Put32(l.ChunkInfo, 40 + 20, d.U32(l.ChunkInfo, 40 + 20) - static_cast<uint32_t>(n));
  d.Put64(l.SpaceManager, 72, d.U64(l.SpaceManager, 72) - static_cast<uint64_t>(n));
  d.Reseal(l.ChunkInfo);
  d.Reseal(l.SpaceManager);
}

// Moves the checkpoint to transaction xid (its superblock and its map).
void SetTransaction(TSparseDisk& d, const TLayout& l, uint64_t xid) {
  // Both blocks must carry the same transaction, or the map is refused as belonging to another
  // one. The checkpoint's other objects keep their lower transaction, which is accepted: only an
  // object newer than its checkpoint is an error.
  d.Put64(l.Superblock, 16, xid);
  d.Put64(l.Map, 16, xid);
  d.Reseal(l.Superblock);
  d.Reseal(l.Map);
}

// One record of the queue: a run of blocks freed in one transaction. Records are ordered by
// transaction and then by first block.
struct TQueued {
  uint64_t Xid;
  int64_t First;
  int64_t Count;  // 1 is stored without a value unless Explicit
  // Forces a stored value for a run of one block, a form the reader rejects.
  bool Explicit = false;
};

// Writes records into a free-queue leaf (fixed-size entries: 16-byte keys, 8-byte values) and,
// for the root, sets the space manager's block count and oldest transaction to match.
void WriteLeaf(TSparseDisk& d, int64_t node, const std::vector<TQueued>& records, bool root) {
  // The entry table, the keys and the values sit where the node's header says, and that header is
  // left as mkapfs wrote it. The records have to fit its table of 4 bytes each. The space
  // manager's totals are not touched here; callers write them with SetQueueTotals.
  const int64_t table = 56 + d.U16(node, 40);
  const int64_t keys = table + d.U16(node, 42);
  // A root node ends with a 40-byte trailer, so its values stop short of it; in any other node
  // they reach the end of the block.
  const int64_t valueEnd = root ? kBlock - 40 : kBlock;
  for (size_t k = 0; k < records.size(); ++k) {
    const TQueued& r = records[k];
    d.Put16(node, table + 4 * k, static_cast<uint16_t>(16 * k));
    const bool single = r.Count == 1 && !r.Explicit;
    // Value offsets count back from valueEnd, and 0xFFFF says that there is no value, which stands
    // for a run of one block. In kQueued, record 2 has offset 24 and its count lies at 4096 - 40 -
    // 24 = 4032 in the root. The slot of record 1, which has no value, stays unused.
    d.Put16(node, table + 4 * k + 2, single ? 0xFFFF : static_cast<uint16_t>(8 * (k + 1)));
    d.Put64(node, keys + 16 * k, r.Xid);
    d.Put64(node, keys + 16 * k + 8, static_cast<uint64_t>(r.First));
    if (!single) d.Put64(node, valueEnd - 8 * (k + 1), static_cast<uint64_t>(r.Count));
  }
  d.Put32(node, 36, static_cast<uint32_t>(records.size()));
  d.Reseal(node);
}

// The reader checks both figures against the records: blocks must be the sum of all runs, and
// oldest the transaction of the first record.
void SetQueueTotals(TSparseDisk& d, const TLayout& l, int64_t blocks, uint64_t oldest) {
  d.Put64(l.SpaceManager, 240, static_cast<uint64_t>(blocks));
  d.Put64(l.SpaceManager, 256, oldest);
  d.Reseal(l.SpaceManager);
}

// A checkpoint at transaction 5 whose main free queue holds blocks freed in transactions 3 and 5
// out of ten blocks marked allocated at 30000.
const std::vector<TQueued> kQueued = {{3, 30000, 4}, {3, 30006, 1}, {5, 30007, 3}};
// The runs of kQueued add up to 4 + 1 + 3 = 8 blocks and start at transaction 3, which are the
// totals set here. Blocks 30004 and 30005 are allocated but not queued, so they must stay in use
// whatever happens to the queue.
std::unique_ptr<TSparseDisk> QueuedDisk() {
  auto d = BaseDisk().Copy();
  const TLayout l = Learn(*d);
  SetTransaction(*d, l, 5);
  // The queued blocks must be marked allocated, because a queue record over blocks that the bitmap
  // calls free is rejected.
  Allocate(*d, l, 30000, 10);
  WriteLeaf(*d, l.QueueRoot, kQueued, true);
  SetQueueTotals(*d, l, 8, 3);
  return d;
}

// Turns the main free queue's root into an index node over the internal pool's queue node, which
// then holds the records as a leaf (the internal pool's queue is not read).
void MakeTwoLevelQueue(TSparseDisk& d, const TLayout& l, const std::vector<uint64_t>& children) {
  // The internal pool's node is borrowed because the checkpoint map already lists it, so the child
  // can be found by id without a new map entry. This expects a disk from QueuedDisk: the totals
  // and the second half of each root key are left over from there.
  const int64_t root = l.QueueRoot, leaf = l.SpareQueueNode;
  WriteLeaf(d, leaf, kQueued, false);
  // WriteLeaf has already sealed the node, so changing its flags needs a second seal.
  d.Put16(leaf, 32, 0x6);  // leaf, fixed; not a root
  d.Reseal(leaf);
  d.Put16(root, 32, 0x5);  // root, fixed
  // Level 1, directly above the leaf at level 0. The reader checks that a child's level is one
  // below its parent's.
  d.Put16(root, 34, 1);
  const int64_t table = 56 + d.U16(root, 40);
  const int64_t keys = table + d.U16(root, 42);
  for (size_t k = 0; k < children.size(); ++k) {
    d.Put16(root, table + 4 * k, static_cast<uint16_t>(16 * k));
    d.Put16(root, table + 4 * k + 2, static_cast<uint16_t>(8 * (k + 1)));
    d.Put64(root, keys + 16 * k, 3);
    // An index entry's value is the child's object id, not its block number.
    d.Put64(root, kBlock - 40 - 8 * (k + 1), children[k]);
  }
  d.Put32(root, 36, static_cast<uint32_t>(children.size()));
  // The trailer's node count has to match the nodes the reader visits: this root and one leaf.
  d.Put64(root, kBlock - 40 + 32, 2);  // nodes in the tree
  d.Reseal(root);
}

// Writes a one-block object of the given type at block b.
void WriteObject(TSparseDisk& d, int64_t b, uint32_t type, const std::function<void(TBytes&)>& fill) {
  // Wipes the block, then writes a header whose object id is the block's own number and whose
  // transaction is 1, so that the object is not newer than the base checkpoint. The seal comes
  // after fill, so fill need not care about the checksum. The allocation bitmap is not changed.
  TBytes& bytes = d.Block(b);
  std::fill(bytes.begin(), bytes.end(), 0);
  PutU64LE(bytes, 8, static_cast<uint64_t>(b));
  PutU64LE(bytes, 16, 1);
  PutU32LE(bytes, 24, type);
  fill(bytes);
  d.Reseal(b);
}

// Every block mkapfs wrote must be in use.
void ExpectWrittenBlocksUsed(const std::map<int64_t, TBytes>& written, const TVolumeMap& map) {
  // Block numbers serve directly as cluster numbers, which holds only for a container at the start
  // of its disk. The ASSERT leaves this function before GetBit can be asked for a bit past the
  // end.
  for (const auto& [block, bytes] : written) {
    ASSERT_LT(block, map.ClusterCount());
    EXPECT_TRUE(map.Allocation()->GetBit(block)) << "block " << block;
  }
}

}  // namespace

// Reads each container twice: Learn takes the space manager's free count from a sparse copy, while
// the registered reader maps the real file. The used count must agree with the first, and the
// blocks found written must all be in use, which a matching total alone would not show.
TEST(ApfsContainer, MkapfsContainersMapAsTheirSpaceManagerCounts) {
  PNX_REQUIRE_TOOL("mkapfs");
  PNX_REQUIRE_TOOL("apfsck");
  RegisterVolumeReaders();
  struct TVariant {
    const char* Name;
    // At 32768 blocks per chunk, 128 MiB is one chunk and 1 GiB is eight. 20 GiB is 160 chunks,
    // more than the 126 records of 32 bytes that fit in a chunk-info block after its 40-byte
    // header, so it needs two. The last variant's 40000 blocks are one full chunk and 7232 blocks
    // of a second.
    int64_t Bytes;
    const char* Options;
    int64_t Blocks;  // 0: the whole file
    const char* Label;
  } variants[] = {
      {"one chunk", 134217728, "-L Test", 0, "Test"},
      {"eight chunks, case-sensitive", 1073741824, "-s -L Cs", 0, "Cs"},
      {"two chunk-info blocks", 21474836480, "", 0, "untitled"},
      {"partial last chunk in a larger partition", 209715200, "-L Part", 40000, "Part"},
  };
  TTempDir tmp;
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Name);
    const std::string img = MakeApfs(tmp, "v", v.Bytes, v.Options, v.Blocks);
    // Has apfsck accept the container first, so that a bad image is not mistaken for a fault in
    // the reader.
    RunOk("apfsck " + img);
    auto file = TSparseDisk::Load(img);
    TLayout l = Learn(*file);

    auto disk = std::make_unique<TRawContainer>(TImageFile::Open(img));
    auto map = MapVolume(*disk, 0, disk->VirtualSize());
    ASSERT_EQ(map->Reason(), "");
    EXPECT_EQ(map->Kind(), fkApfs);
    EXPECT_EQ(map->Start(), 0);
    // The length is that of the partition, while the cluster count is the container's own. They
    // part in the last variant, with 51200 blocks in the file and 40000 in the container.
    EXPECT_EQ(map->Length(), v.Bytes);
    EXPECT_EQ(map->ClusterSize(), kBlock);
    EXPECT_EQ(map->ClusterCount(), v.Blocks > 0 ? v.Blocks : v.Bytes / kBlock);
    EXPECT_EQ(map->UsedClusters(), l.Blocks - l.FreeCount);
    EXPECT_EQ(map->Label(), v.Label);
    EXPECT_EQ(map->Note(), "");
    EXPECT_TRUE(map->Discardables().empty());
    ExpectWrittenBlocksUsed(file->Blocks(), *map);
    RunOk("rm -f " + img);
  }
}

TEST(ApfsContainer, ContainerInsideADiskCountsFromItsPartition) {
  PNX_REQUIRE_TOOL("mkapfs");
  TTempDir tmp;
  const std::string img = MakeApfs(tmp, "p", 134217728, "-L Inner");
  // 256 blocks put the container 1 MiB into the disk, and the disk runs on for another 1 MiB
  // behind it. Block numbers inside the container still count from its own start, so a reader that
  // forgot to add the partition offset would meet zeros at block 0.
  auto disk = TSparseDisk::Load(img, 256, 134217728 + 2 * 1048576);
  RegisterVolumeReaders();
  auto map = MapVolume(*disk, 1048576, 134217728);
  ASSERT_EQ(map->Reason(), "");
  EXPECT_EQ(map->Start(), 1048576);
  EXPECT_EQ(map->Label(), "Inner");
  auto alone = ReadApfs(BaseDisk());
  // The base container has the same size and differs in its label, so it should use the same
  // number of blocks.
  EXPECT_EQ(map->UsedClusters(), alone.Map->UsedClusters());
}

namespace {

using TApfsPatch = std::function<void(TSparseDisk&, const TLayout&)>;

// One damaged container and the exact refusal expected for it. The message is a std::string
// because many contain figures of the container mkapfs just made.
struct TApfsRefusal {
  const char* What;
  TApfsPatch Patch;
  std::string Message;
  TReasonKind Kind;
  bool Declined;
};

// The refusals of the reader, each a change to a copy of the mkapfs container of BaseDisk().
std::vector<TApfsRefusal> ApfsRefusals() {
  // The layout of the unpatched container, used for values and expected messages. Patches receive
  // the layout of their own copy.
  const TLayout b = Learn(BaseDisk());
  // Builds a patch that writes one field and reseals the block, so the reader gets past the
  // checksum and reaches the check being tested. The block is given as a pointer to member because
  // its number is looked up when the patch runs. Use width 4 for 4-byte fields, as writing 8 bytes
  // would also overwrite the next field.
  const auto sealed = [](int64_t TLayout::*block, int64_t at, uint64_t v, int width = 8) {
    return [=](TSparseDisk& d, const TLayout& l) {
      if (width == 4) {
        d.Put32(l.*block, at, static_cast<uint32_t>(v));
      } else {
        d.Put64(l.*block, at, v);
      }
      d.Reseal(l.*block);
    };
  };
  // The same for block 0, which is the container's first superblock and has no member in TLayout.
  const auto block0 = [](int64_t at, uint64_t v, int width = 8) {
    return [=](TSparseDisk& d, const TLayout&) {
      if (width == 4) {
        d.Put32(0, at, static_cast<uint32_t>(v));
      } else {
        d.Put64(0, at, v);
      }
      d.Reseal(0);
    };
  };
  // Changes a field at offset at inside entry k of the checkpoint map. The object the entry
  // describes stays as it was, so the two disagree.
  const auto mapEntry = [](int k, int64_t at, uint64_t v, int width = 8) {
    return [=](TSparseDisk& d, const TLayout& l) {
      if (width == 4) {
        d.Put32(l.Map, 40 + 40 * k + at, static_cast<uint32_t>(v));
      } else {
        d.Put64(l.Map, 40 + 40 * k + at, v);
      }
      d.Reseal(l.Map);
    };
  };
  const int sm = [&] {  // the space manager's entry in the checkpoint map
    auto& d = BaseDisk();
    // The low 16 bits of the type tell the kind of object and the upper ones are flags, so they
    // are masked off. The search has no end of its own and relies on the map listing a space
    // manager.
    for (int k = 0;; ++k)
      if ((d.U32(b.Map, 40 + 40 * k) & 0xFFFF) == 5) return k;
  }();
  // Some entry that is not the space manager, for the check that applies to the other mapped
  // objects.
  const int other = sm == 0 ? 1 : 0;
  const uint64_t otherId = BaseDisk().U64(b.Map, 40 + 40 * other + 24);
  const uint32_t otherType = BaseDisk().U32(b.Map, 40 + 40 * other);
  const std::string used = std::to_string(b.Blocks - b.FreeCount);
  const std::string free = std::to_string(b.FreeCount);
  const std::string blocks = std::to_string(b.Blocks);
  const std::string cs = "; let macOS finish and unmount the container cleanly";

  // Each patch must pass all checks ahead of the one it aims at. The three block-size cases are
  // not resealed, because the size is rejected before the checksum is looked at; the torn blocks
  // are left unsealed on purpose. Names and order must match kApfsRefusals.
  return {
      // Container superblock.
      {"block size 2048", [](TSparseDisk& d, const TLayout&) { d.Put32(0, 36, 2048); },
       "APFS block size 2048 is invalid", rkDamaged, false},
      {"block size 131072", [](TSparseDisk& d, const TLayout&) { d.Put32(0, 36, 131072); },
       "APFS block size 131072 is invalid", rkDamaged, false},
      {"block size 12288", [](TSparseDisk& d, const TLayout&) { d.Put32(0, 36, 12288); },
       "APFS block size 12288 is invalid", rkDamaged, false},
      {"block 0 torn", [](TSparseDisk& d, const TLayout&) { d.Block(0)[2000] ^= 1; },
       "APFS container superblock fails its checksum", rkDamaged, false},
      {"block 0 of another type", block0(24, 0x80000002, 4),
       "APFS container superblock has object type 0x80000002, expected 0x80000001", rkDamaged, false},
      {"more blocks than the partition", block0(40, b.Blocks + 1),
       "APFS " + std::to_string(b.Blocks + 1) + " blocks of 4096 bytes do not fit the 134217728-byte partition",
       rkDamaged, false},
      {"prerelease", block0(64, 3), "APFS container superblock: version 1 (prerelease) containers are not supported",
       rkUnsupported, false},
      {"Fusion bit", block0(64, 0x102), "APFS container superblock: Fusion Drive containers are not supported",
       rkUnsupported, false},
      {"Fusion set id alone", block0(1288, 1), "APFS container superblock: Fusion Drive containers are not supported",
       rkUnsupported, false},
      {"Fusion cache", block0(1360, 9), "APFS container superblock: Fusion Drive containers are not supported",
       rkUnsupported, false},
      {"unknown incompatible feature", block0(64, 0x6),
       "APFS container superblock: incompatible feature 0x4 is not supported", rkUnsupported, false},
      {"not version 2", block0(64, 0), "APFS container superblock: not a version 2 container", rkUnsupported, false},
      {"read-only feature", block0(56, 0x11),
       "APFS container superblock: read-only compatible feature 0x11 is not supported", rkUnsupported, false},
      {"descriptor area in a tree", block0(104, 0x80000040, 4),
       "APFS checkpoint areas held in a tree are not supported", rkUnsupported, false},
      {"descriptor area outside", block0(112, b.Blocks - 10),
       "APFS checkpoint descriptor area " + std::to_string(b.Blocks - 10) + "+64 lies outside the container", rkDamaged,
       false},
      {"data area empty", block0(108, 0, 4), "APFS checkpoint data area 65+0 lies outside the container", rkDamaged,
       false},
      {"data area over the descriptors", block0(120, 60),
       "APFS checkpoint data area at 0x3C000 (24182784 bytes) overlaps another structure", rkDamaged, false},
      // Checkpoint choice.
      {"only superblock torn", [](TSparseDisk& d, const TLayout& l) { d.Block(l.Superblock)[3000] ^= 1; },
       "APFS checkpoint descriptor area holds no valid superblock", rkDamaged, false},
      {"transaction 0", sealed(&TLayout::Superblock, 16, 0), "APFS checkpoint superblock carries transaction 0",
       rkDamaged, false},
      {"object id 2", sealed(&TLayout::Superblock, 8, 2), "APFS checkpoint superblock has object id 2", rkDamaged,
       false},
      {"other geometry", sealed(&TLayout::Superblock, 108, 5000, 4),
       "APFS checkpoint 1 disagrees with block 0 on the container geometry", rkDamaged, false},
      {"checkpoint Fusion", sealed(&TLayout::Superblock, 1352, 7),
       "APFS checkpoint superblock: Fusion Drive containers are not supported", rkUnsupported, false},
      {"blocked-out range", sealed(&TLayout::Superblock, 1248, 100), "APFS container is being resized" + cs, rkBusy,
       true},
      {"evict-mapping tree", sealed(&TLayout::Superblock, 1256, 1030), "APFS container is being resized" + cs, rkBusy,
       true},
      // Checkpoint maps and ephemeral objects.
      {"maps not ending at the superblock", sealed(&TLayout::Superblock, 136, 5, 4),
       "APFS checkpoint 1 spans descriptor blocks 5+2, which do not end at its superblock", rkDamaged, false},
      {"map of another transaction", sealed(&TLayout::Map, 16, 7),
       "APFS checkpoint map belongs to transaction 7, its superblock to 1", rkDamaged, false},
      {"map not marked last", sealed(&TLayout::Map, 32, 0, 4),
       "APFS checkpoint map 1 of 1 is wrongly marked as the last", rkDamaged, false},
      {"map of 102 entries", sealed(&TLayout::Map, 36, 102, 4), "APFS checkpoint map lists 102 entries", rkDamaged,
       false},
      {"space manager not mapped", sealed(&TLayout::Superblock, 152, 999),
       "APFS checkpoint 1 does not map its space manager", rkDamaged, false},
      {"object mapped twice", mapEntry(3, 24, BaseDisk().U64(b.Map, 40 + 40 * 2 + 24)),
       Fmt("APFS checkpoint maps object 0x%x twice", BaseDisk().U64(b.Map, 40 + 40 * 2 + 24)), rkDamaged, false},
      {"space manager torn", [](TSparseDisk& d, const TLayout& l) { d.Block(l.SpaceManager)[500] ^= 1; },
       "APFS space manager fails its checksum", rkDamaged, false},
      {"object of part blocks", mapEntry(sm, 8, 6000, 4), "APFS space manager of 6000 bytes is not whole blocks",
       rkDamaged, false},
      {"object outside the data area", mapEntry(sm, 32, 5),
       "APFS space manager at block 5 lies outside the checkpoint data area", rkDamaged, false},
      {"object carrying another id", sealed(&TLayout::SpaceManager, 8, 0x999),
       "APFS space manager carries object id 0x999, its map entry another", rkDamaged, false},
      {"object of another type", mapEntry(other, 0, otherType + 1, 4),
       Fmt("APFS checkpoint object 0x%x has object type 0x%x, its map entry 0x%x", otherId, otherType, otherType + 1),
       rkDamaged, false},
      {"object newer than its checkpoint", sealed(&TLayout::SpaceManager, 16, 2),
       "APFS space manager was written after its checkpoint", rkDamaged, false},
      // Space manager.
      {"space manager block size", sealed(&TLayout::SpaceManager, 32, 8192, 4),
       "APFS space manager block size 8192 differs from the container's", rkDamaged, false},
      {"blocks per chunk", sealed(&TLayout::SpaceManager, 36, 1000, 4),
       "APFS chunk of 1000 blocks does not match one bitmap block", rkDamaged, false},
      {"chunks per chunk-info block", sealed(&TLayout::SpaceManager, 40, 127, 4),
       "APFS 127 chunks per chunk-info block cannot fit", rkDamaged, false},
      {"chunk-info blocks per address block", sealed(&TLayout::SpaceManager, 44, 0, 4),
       "APFS 0 chunk-info blocks per address block cannot fit", rkDamaged, false},
      {"space manager block count", sealed(&TLayout::SpaceManager, 48, b.Blocks - 1),
       "APFS space manager covers " + std::to_string(b.Blocks - 1) + " blocks, the container " + blocks, rkDamaged,
       false},
      {"chunk count", sealed(&TLayout::SpaceManager, 56, 2),
       "APFS space manager counts 2 chunks for " + blocks + " blocks", rkDamaged, false},
      {"chunk-info block count", sealed(&TLayout::SpaceManager, 64, 2, 4),
       "APFS space manager counts 2 chunk-info blocks for 1 chunks", rkDamaged, false},
      {"second tier", sealed(&TLayout::SpaceManager, 96, 5),
       "APFS Fusion Drive containers are not supported (second tier holds 5 blocks)", rkUnsupported, false},
      {"address block count", sealed(&TLayout::SpaceManager, 68, 2, 4),
       "APFS space manager counts 2 address blocks for 1 chunk-info blocks", rkDamaged, false},
      {"address table outside", sealed(&TLayout::SpaceManager, 80, 4090, 4),
       "APFS space manager address table at 4090 does not fit", rkDamaged, false},
      {"free count", sealed(&TLayout::SpaceManager, 72, b.FreeCount + 1),
       "APFS space manager says " + std::to_string(b.FreeCount + 1) + " free blocks, the chunk bitmaps " + free,
       rkDamaged, false},
      {"chunk-info block outside",
       [](TSparseDisk& d, const TLayout& l) {
         // The container's block count is the first number past its end: with 32768 blocks the
         // last valid one is 32767.
         d.Put64(l.SpaceManager, d.U32(l.SpaceManager, 80), static_cast<uint64_t>(l.Blocks));
         d.Reseal(l.SpaceManager);
       },
       "APFS chunk-info block at block " + blocks + " lies outside the container", rkDamaged, false},
      {"chunk-info block on the superblock",
       [](TSparseDisk& d, const TLayout& l) {
         // Block 0 lies inside the container, so the range check passes and the overlap with the
         // container superblock is what stops it.
         d.Put64(l.SpaceManager, d.U32(l.SpaceManager, 80), 0);
         d.Reseal(l.SpaceManager);
       },
       "APFS chunk-info block at 0x0 (4096 bytes) overlaps another structure", rkDamaged, false},
      {"chunk-info block index", sealed(&TLayout::ChunkInfo, 32, 1, 4), "APFS chunk-info block 0 claims index 1",
       rkDamaged, false},
      {"chunk-info block count of chunks", sealed(&TLayout::ChunkInfo, 36, 2, 4),
       "APFS chunk-info block 0 lists 2 chunks, expected 1", rkDamaged, false},
      {"chunk newer than its checkpoint", sealed(&TLayout::ChunkInfo, 40, 2),
       "APFS chunk 0 was written after its checkpoint", rkDamaged, false},
      {"chunk at another block", sealed(&TLayout::ChunkInfo, 48, 1),
       "APFS chunk 0 covers blocks 1+" + blocks + ", the device record says 0+" + blocks, rkDamaged, false},
      {"chunk of more free blocks than blocks", sealed(&TLayout::ChunkInfo, 60, 40000, 4),
       "APFS chunk 0 claims 40000 free blocks of " + blocks, rkDamaged, false},
      {"chunk bitmap outside", sealed(&TLayout::ChunkInfo, 64, b.Blocks),
       "APFS chunk 0 bitmap at block " + blocks + " lies outside the container", rkDamaged, false},
      {"chunk bitmap on the chunk-info block",
       [](TSparseDisk& d, const TLayout& l) {
         // Points the chunk's bitmap at the chunk-info block that lists it, a block already
         // claimed as a structure.
         d.Put64(l.ChunkInfo, 64, static_cast<uint64_t>(l.ChunkInfo));
         d.Reseal(l.ChunkInfo);
       },
       Fmt("APFS chunk 0 bitmap at 0x%x (4096 bytes) overlaps another structure", b.ChunkInfo * kBlock), rkDamaged,
       false},
      {"chunk bitmap with one more bit", [](TSparseDisk& d, const TLayout& l) { d.Block(l.Bitmap)[3000] |= 1; },
       "APFS chunk 0 record says " + free + " free blocks, its bitmap " + std::to_string(b.FreeCount - 1), rkDamaged,
       false},
      {"chunk without a bitmap", sealed(&TLayout::ChunkInfo, 64, 0),
       "APFS chunk 0 has no bitmap yet " + used + " of its " + blocks + " blocks are in use", rkDamaged, false},
      // Reserved areas.
      {"internal pool outside", sealed(&TLayout::SpaceManager, 176, b.Blocks - 2),
       "APFS internal pool " + std::to_string(b.Blocks - 2) + "+" +
           std::to_string(BaseDisk().U64(b.SpaceManager, 152)) + " lies outside the container",
       rkDamaged, false},
      {"keybag outside",
       [](TSparseDisk& d, const TLayout& l) {
         // A keybag of one block that starts just past the last block, the smallest possible
         // overrun.
         d.Put64(l.Superblock, 1296, static_cast<uint64_t>(l.Blocks));
         d.Put64(l.Superblock, 1304, 1);
         d.Reseal(l.Superblock);
       },
       "APFS keybag " + blocks + "+1 lies outside the container", rkDamaged, false},
      {"jumpstart on an empty block", sealed(&TLayout::Superblock, 1272, 30000),
       "APFS EFI jumpstart fails its checksum", rkDamaged, false},
      {"jumpstart without its magic",
       [](TSparseDisk& d, const TLayout& l) {
         // The empty fill leaves a block with a valid checksum and the right type, so the missing
         // magic is the first thing wrong with it.
         WriteObject(d, 30000, 0x40000014, [](TBytes&) {});
         d.Put64(l.Superblock, 1272, 30000);
         d.Reseal(l.Superblock);
       },
       "APFS EFI jumpstart magic is missing", rkDamaged, false},
      {"jumpstart of too many extents",
       [](TSparseDisk& d, const TLayout& l) {
         // Extents take 16 bytes each from offset 176, so (4096 - 176) / 16 = 245 fit in the
         // block, and 246 is the first count that is too large.
         WriteObject(d, 30000, 0x40000014, [](TBytes& o) {
           PutAnsi(o, 32, "JSDR");
           PutU32LE(o, 44, 246);
         });
         d.Put64(l.Superblock, 1272, 30000);
         d.Reseal(l.Superblock);
       },
       "APFS EFI jumpstart lists 246 extents", rkDamaged, false},
  };
}

// The names of the cases of ApfsRefusals, in order.
const char* const kApfsRefusals[] = {
    "block size 2048",
    "block size 131072",
    "block size 12288",
    "block 0 torn",
    "block 0 of another type",
    "more blocks than the partition",
    "prerelease",
    "Fusion bit",
    "Fusion set id alone",
    "Fusion cache",
    "unknown incompatible feature",
    "not version 2",
    "read-only feature",
    "descriptor area in a tree",
    "descriptor area outside",
    "data area empty",
    "data area over the descriptors",
    "only superblock torn",
    "transaction 0",
    "object id 2",
    "other geometry",
    "checkpoint Fusion",
    "blocked-out range",
    "evict-mapping tree",
    "maps not ending at the superblock",
    "map of another transaction",
    "map not marked last",
    "map of 102 entries",
    "space manager not mapped",
    "object mapped twice",
    "space manager torn",
    "object of part blocks",
    "object outside the data area",
    "object carrying another id",
    "object of another type",
    "object newer than its checkpoint",
    "space manager block size",
    "blocks per chunk",
    "chunks per chunk-info block",
    "chunk-info blocks per address block",
    "space manager block count",
    "chunk count",
    "chunk-info block count",
    "second tier",
    "address block count",
    "address table outside",
    "free count",
    "chunk-info block outside",
    "chunk-info block on the superblock",
    "chunk-info block index",
    "chunk-info block count of chunks",
    "chunk newer than its checkpoint",
    "chunk at another block",
    "chunk of more free blocks than blocks",
    "chunk bitmap outside",
    "chunk bitmap on the chunk-info block",
    "chunk bitmap with one more bit",
    "chunk without a bitmap",
    "internal pool outside",
    "keybag outside",
    "jumpstart on an empty block",
    "jumpstart without its magic",
    "jumpstart of too many extents",
};

// Test parameters are needed before any container exists, while the table can only be built by
// running mkapfs. The tests are therefore parameterised by name, and each looks its case up in the
// table built once for the suite.
class ApfsRefusal : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    // Without mkapfs the table stays empty, and SetUp checks for the tool again before each test.
    if (HaveTool("mkapfs")) table_ = ApfsRefusals();
  }
  static void TearDownTestSuite() { table_.clear(); }
  void SetUp() override { PNX_REQUIRE_TOOL("mkapfs"); }

  inline static std::vector<TApfsRefusal> table_;
};

}  // namespace

// Keeps the two lists in step: a case added to the table but not to the names would otherwise
// never run.
TEST_F(ApfsRefusal, EveryCaseIsNamed) { ExpectNamesMatch(table_, kApfsRefusals); }

TEST_P(ApfsRefusal, DamagedOrUnsupportedContainersAreRefusedWithTheirReason) {
  const TApfsRefusal* c = FindCase(table_, GetParam());
  ASSERT_NE(c, nullptr);
  auto d = BaseDisk().Copy();
  // The layout is learned before the patch is applied, so it describes the intact container even
  // when the patch breaks the fields Learn follows.
  c->Patch(*d, Learn(*d));
  const TApfsOutcome o = ReadApfs(*d);
  EXPECT_EQ(o.Map, nullptr);
  EXPECT_EQ(o.Message, c->Message);
  EXPECT_EQ(o.Kind, c->Kind);
  EXPECT_EQ(o.Declined, c->Declined);
}

INSTANTIATE_TEST_SUITE_P(ApfsContainer, ApfsRefusal, ::testing::ValuesIn(kApfsRefusals), TWhatNamer());

TEST(ApfsContainer, TooSmallOrUnsignedPartitionsAreRefused) {
  PNX_REQUIRE_TOOL("mkapfs");
  auto d = BaseDisk().Copy();
  // One byte short of the smallest block size, so there is no full block to read.
  EXPECT_EQ(ReadApfs(*d, 0, 4095).Message, "APFS partition is smaller than one block");
  // The block is not resealed, yet the expected message is about the magic: that check comes
  // before the checksum.
  d->Block(0)[32] = 'X';
  EXPECT_EQ(ReadApfs(*d).Message, "APFS container superblock magic is missing");
  TParseBuffer boot("Volume boot sector", d->Block(0), 0);
  EXPECT_FALSE(ApfsReaderClass.Probe(boot));
  EXPECT_TRUE(ApfsReaderClass.Probe(TParseBuffer("Volume boot sector", BaseDisk().Block(0), 0)));
  // The magic occupies bytes 32 to 35, so a 35-byte buffer ends one byte too early. Probe has to
  // answer false and not read past the end.
  EXPECT_FALSE(ApfsReaderClass.Probe(TParseBuffer("Volume boot sector", TBytes(35, 0), 0)));
}

// Copies the checkpoint (map and superblock) to descriptor indexes mapAt and mapAt + 1 (mod the
// ring) as transaction xid; the copy's objects stay where they are.
void CopyCheckpoint(TSparseDisk& d, const TLayout& l, int64_t mapAt, uint64_t xid) {
  // The map must be copied before the superblock. With mapAt at the last index, 63 of a 64-block
  // ring, the superblock goes to index 0, where the original map lies, and copying it first would
  // destroy the source.
  const int64_t sbAt = (mapAt + 1) % l.DescBlocks;
  d.Block(l.DescBase + mapAt) = d.Block(l.Map);
  d.Block(l.DescBase + sbAt) = d.Block(l.Superblock);
  d.Put64(l.DescBase + mapAt, 16, xid);
  d.Put64(l.DescBase + sbAt, 16, xid);
  // The superblock records where its maps start, so the copy has to point at its own map. The
  // length of 2 descriptor blocks is copied unchanged.
  d.Put32(l.DescBase + sbAt, 136, static_cast<uint32_t>(mapAt));
  d.Reseal(l.DescBase + mapAt);
  d.Reseal(l.DescBase + sbAt);
}

// A non-zero value here makes the reader decline the container, so a superblock marked this way
// betrays that it was chosen.
void MarkResizing(TSparseDisk& d, int64_t superblock) {
  d.Put64(superblock, 1248, 10);
  d.Reseal(superblock);
}

TEST(ApfsContainer, TheLatestValidCheckpointIsRead) {
  PNX_REQUIRE_TOOL("mkapfs");
  // Each ring holds one checkpoint marked as resizing: a read that picks it is declined.
  struct TCase {
    const char* Name;
    std::function<void(TSparseDisk&, const TLayout&)> Patch;
  } cases[] = {
      {"a newer checkpoint wins",
       [](TSparseDisk& d, const TLayout& l) {
         // The copy takes descriptor blocks 2 and 3 as transaction 2, and the original at
         // transaction 1 is the marked one.
         CopyCheckpoint(d, l, 2, 2);
         MarkResizing(d, l.Superblock);
       }},
      {"a torn newest superblock falls back to the one before",
       [](TSparseDisk& d, const TLayout& l) {
         CopyCheckpoint(d, l, 2, 2);
         MarkResizing(d, l.DescBase + 3);
         // The flip comes after MarkResizing has sealed the block, so the newest superblock is
         // both marked and invalid. The read succeeds only if it is passed over in favour of
         // transaction 1.
         d.Block(l.DescBase + 3)[3000] ^= 1;
       }},
      {"of two equal transactions the lower index wins",
       [](TSparseDisk& d, const TLayout& l) {
         // The copy keeps transaction 1, the same as the original, and is marked; the unmarked
         // original sits at the lower index.
         CopyCheckpoint(d, l, 2, 1);
         MarkResizing(d, l.DescBase + 3);
       }},
      {"maps read across the end of the ring",
       [](TSparseDisk& d, const TLayout& l) {
         CopyCheckpoint(d, l, l.DescBlocks - 1, 2);  // its superblock overwrites the old map
         MarkResizing(d, l.Superblock);
       }},
  };
  // The checkpoints in a ring share the same space manager, so whichever unmarked one is chosen
  // must give the base container's count.
  const int64_t expected = ReadApfs(BaseDisk()).Map->UsedClusters();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = BaseDisk().Copy();
    c.Patch(*d, Learn(*d));
    const TApfsOutcome o = ReadApfs(*d);
    ASSERT_NE(o.Map, nullptr) << o.Message;
    EXPECT_EQ(o.Map->UsedClusters(), expected);
  }

  // A newer checkpoint whose maps do not end at its superblock is not passed over.
  auto d = BaseDisk().Copy();
  const TLayout l = Learn(*d);
  CopyCheckpoint(*d, l, 2, 2);
  // Maps from index 1 over 2 blocks would end at index 2, but this superblock is at 3. Its
  // checksum is valid, so it is the chosen checkpoint and its fault is reported, although
  // transaction 1 is still intact.
  d->Put32(l.DescBase + 3, 136, 1);
  d->Reseal(l.DescBase + 3);
  EXPECT_EQ(ReadApfs(*d).Message, "APFS checkpoint 2 spans descriptor blocks 1+2, which do not end at its superblock");
}

TEST(ApfsContainer, AnObjectAtTheEndOfTheDataAreaContinuesAtItsStart) {
  PNX_REQUIRE_TOOL("mkapfs");
  auto d = BaseDisk().Copy();
  const TLayout l = Learn(*d);
  // Grow the first non-space-manager object to two blocks that start in the data area's last block.
  int k = 0;
  while ((d->U32(l.Map, 40 + 40 * k) & 0xFFFF) == 5) ++k;
  const int64_t at = static_cast<int64_t>(d->U64(l.Map, 40 + 40 * k + 32));
  const int64_t last = l.DataBase + l.DataBlocks - 1;
  // A copy, not a reference, since the object is about to grow and its old block is cleared
  // further down.
  TBytes object = d->Block(at);
  object.resize(2 * kBlock, 0);
  object[kBlock + 100] = 0x5A;  // the second half counts in the checksum
  // Reseal covers one block, so the sum over both halves is computed here before the object is
  // split.
  PutU64LE(object, 0, Fletcher64(object.data() + 8, object.size() - 8));
  // The first half goes into the last block of the data area and the second into its first, which
  // is where an object wraps to.
  d->Block(last).assign(object.begin(), object.begin() + kBlock);
  d->Block(l.DataBase).assign(object.begin() + kBlock, object.end());
  // The map entry has to state the new size and the new first block, and the map then needs its
  // own seal.
  d->Put32(l.Map, 40 + 40 * k + 8, 2 * kBlock);
  d->Put64(l.Map, 40 + 40 * k + 32, static_cast<uint64_t>(last));
  d->Reseal(l.Map);
  // Clears the old copy so that the read cannot succeed from there, unless the second half has
  // just been written to that very block.
  if (l.DataBase != at) d->Block(at).assign(kBlock, 0);
  EXPECT_NE(ReadApfs(*d).Map, nullptr) << ReadApfs(*d).Message;

  // Damages only the wrapped half. The checksum failure shows that the reader really fetched that
  // block from the start of the area.
  d->Block(l.DataBase)[200] ^= 1;
  EXPECT_EQ(ReadApfs(*d).Message,
            Fmt("APFS checkpoint object 0x%x fails its checksum", d->U64(l.Map, 40 + 40 * k + 24)));
}

// The label is extra information: whatever goes wrong while looking it up, the map must still be
// returned, with an empty label.
TEST(ApfsContainer, LabelNamesEveryVolumeAndFailsAlone) {
  PNX_REQUIRE_TOOL("mkapfs");
  struct TCase {
    const char* Name;
    std::function<void(TSparseDisk&, const TLayout&)> Patch;
    std::string Label;
  } cases[] = {
      {"plain", [](TSparseDisk&, const TLayout&) {}, "Test"},
      {"encrypted with two snapshots",
       [](TSparseDisk& d, const TLayout& l) {
         // A set bit 0 means that the volume is not encrypted, so clearing it turns the mark on.
         // The next field is the snapshot count.
         d.Put64(l.Volume, 264, d.U64(l.Volume, 264) & ~uint64_t{1});
         d.Put64(l.Volume, 216, 2);
         d.Reseal(l.Volume);
       },
       "Test (encrypted) (2 snapshots)"},
      {"empty slots are skipped",
       [](TSparseDisk& d, const TLayout& l) {
         d.Put32(l.Superblock, 180, 100);
         // Moves the only volume from slot 0 to slot 99, the last of 100, at 184 + 8 * 99 = 976.
         // The copy has to come before slot 0 is zeroed, and a reader that stopped at the first
         // empty slot would lose the label.
         d.Put64(l.Superblock, 184 + 8 * 99, d.U64(l.Superblock, 184));
         d.Put64(l.Superblock, 184, 0);
         d.Reseal(l.Superblock);
       },
       "Test"},
      {"101 volumes",
       [](TSparseDisk& d, const TLayout& l) {
         // One more than the 100 slots of the superblock; the count is not clipped, and the label
         // is given up.
         d.Put32(l.Superblock, 180, 101);
         d.Reseal(l.Superblock);
       },
       ""},
      {"entry marked deleted",
       [](TSparseDisk& d, const TLayout& l) {
         d.Put32(l.OmapRoot, OmapValueAt(d, l), 1);
         d.Reseal(l.OmapRoot);
       },
       ""},
      {"volume superblock torn", [](TSparseDisk& d, const TLayout& l) { d.Block(l.Volume)[800] ^= 1; }, ""},
      {"object map of another type",
       [](TSparseDisk& d, const TLayout& l) {
         d.Put32(l.OmapRoot, 28, 12);
         d.Reseal(l.OmapRoot);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = BaseDisk().Copy();
    c.Patch(*d, Learn(*d));
    const TApfsOutcome o = ReadApfs(*d);
    ASSERT_NE(o.Map, nullptr) << o.Message;
    EXPECT_EQ(o.Map->Label(), c.Label);
  }
}

TEST(ApfsContainer, ReservedAreasAndAddressBlocksAreInUse) {
  PNX_REQUIRE_TOOL("mkapfs");
  auto base = ReadApfs(BaseDisk());
  ASSERT_NE(base.Map, nullptr);
  const int64_t baseUsed = base.Map->UsedClusters();

  // A keybag, and a jumpstart whose driver lies in two extents.
  auto d = BaseDisk().Copy();
  const TLayout l = Learn(*d);
  // The jumpstart's extent count is at 44 and its extents start at 176 as pairs of first block and
  // length: 30100+5 and 30200+1. None of these blocks is marked in the bitmap, so their bits can
  // only come from the reader reserving them.
  WriteObject(*d, 30000, 0x40000014, [](TBytes& o) {
    PutAnsi(o, 32, "JSDR");
    PutU32LE(o, 44, 2);
    PutU64LE(o, 176, 30100);
    PutU64LE(o, 184, 5);
    PutU64LE(o, 192, 30200);
    PutU64LE(o, 200, 1);
  });
  d->Put64(l.Superblock, 1272, 30000);
  d->Put64(l.Superblock, 1296, 31000);
  d->Put64(l.Superblock, 1304, 3);
  d->Reseal(l.Superblock);
  auto o = ReadApfs(*d);
  ASSERT_NE(o.Map, nullptr) << o.Message;
  // One block for the jumpstart, 5 and 1 for its extents and 3 for the keybag.
  EXPECT_EQ(o.Map->UsedClusters(), baseUsed + 1 + 5 + 1 + 3);
  for (int64_t b : {30000, 30100, 30104, 30200, 31000, 31002}) EXPECT_TRUE(o.Map->Allocation()->GetBit(b)) << b;
  // The first block after the 5-block extent, to catch a run marked one too long.
  EXPECT_FALSE(o.Map->Allocation()->GetBit(30105));

  // The chunk-info block listed through an address block: the address block is in use too.
  const auto withAddressBlock = [&](uint32_t index, uint32_t count) {
    // Block 30000 becomes an address block that lists the real chunk-info block. With the count at
    // 68 set to 1, the space manager's table holds address blocks instead of chunk-info blocks, so
    // its first entry has to change too. The index and count arguments let a caller write a header
    // that disagrees with the table.
    auto a = BaseDisk().Copy();
    WriteObject(*a, 30000, 0x40000006, [&](TBytes& o) {
      PutU32LE(o, 32, index);
      PutU32LE(o, 36, count);
      PutU64LE(o, 40, static_cast<uint64_t>(l.ChunkInfo));
    });
    a->Put32(l.SpaceManager, 68, 1);
    a->Put64(l.SpaceManager, a->U32(l.SpaceManager, 80), 30000);
    a->Reseal(l.SpaceManager);
    return ReadApfs(*a);
  };
  o = withAddressBlock(0, 1);
  ASSERT_NE(o.Map, nullptr) << o.Message;
  // Apart from the address block itself, nothing more is in use than in the base container.
  EXPECT_EQ(o.Map->UsedClusters(), baseUsed + 1);
  EXPECT_TRUE(o.Map->Allocation()->GetBit(30000));
  EXPECT_EQ(withAddressBlock(1, 1).Message, "APFS chunk-info address block 0 claims index 1");
  EXPECT_EQ(withAddressBlock(0, 2).Message, "APFS chunk-info address block 0 lists 2 blocks, expected 1");
}

TEST(ApfsFreeQueue, OlderTransactionsAreReleasedAndTheCheckpointsOwnKept) {
  PNX_REQUIRE_TOOL("mkapfs");
  const int64_t baseUsed = ReadApfs(BaseDisk()).Map->UsedClusters();
  const auto expectReleased = [&](TSparseDisk& d) {
    const TApfsOutcome o = ReadApfs(d);
    ASSERT_NE(o.Map, nullptr) << o.Message;
    EXPECT_EQ(o.Map->Note(), "");
    const TBitVector& a = *o.Map->Allocation();
    for (int64_t b = 30000; b < 30010; ++b) {
      // The blocks freed in transaction 3 are released, 30000 to 30003 and 30006. Those freed in 5
      // are still needed by checkpoint 5 itself, and 30004 and 30005 were not queued.
      const bool released = b < 30004 || b == 30006;  // transaction 3 of checkpoint 5
      EXPECT_EQ(a.GetBit(b), !released) << b;
    }
    // Ten blocks were allocated on top of the base and five of them released again.
    EXPECT_EQ(o.Map->UsedClusters(), baseUsed + 10 - 5);
  };
  auto d = QueuedDisk();
  expectReleased(*d);

  d = QueuedDisk();
  const TLayout l = Learn(*d);
  // The same records reached through an index node must release the same blocks.
  MakeTwoLevelQueue(*d, l, {l.SpareQueueId});
  expectReleased(*d);
}

TEST(ApfsFreeQueue, AnyFaultKeepsTheQueuedBlocksAndSaysWhy) {
  PNX_REQUIRE_TOOL("mkapfs");
  using TPatch = std::function<void(TSparseDisk&, const TLayout&)>;
  // Rewrites the root's records but leaves the totals at 8 blocks and transaction 3. The record
  // 32767+3 runs past the last block, 32767, and 30008+3 takes in block 30010, just beyond the ten
  // that were allocated.
  const auto leaf = [](std::vector<TQueued> records) {
    return [=](TSparseDisk& d, const TLayout& l) { WriteLeaf(d, l.QueueRoot, records, true); };
  };
  const auto totals = [](int64_t blocks, uint64_t oldest) {
    return [=](TSparseDisk& d, const TLayout& l) { SetQueueTotals(d, l, blocks, oldest); };
  };
  // Changes one header or trailer field of the root. Setting the table length at 42 to 8 leaves
  // room for two 4-byte entries, while three records are listed.
  const auto node = [](int64_t at, uint64_t v, int width) {
    return [=](TSparseDisk& d, const TLayout& l) {
      if (width == 2) d.Put16(l.QueueRoot, at, static_cast<uint16_t>(v));
      if (width == 4) d.Put32(l.QueueRoot, at, static_cast<uint32_t>(v));
      if (width == 8) d.Put64(l.QueueRoot, at, v);
      d.Reseal(l.QueueRoot);
    };
  };
  // Where the root's 40-byte trailer starts: byte 4056.
  const int64_t info = kBlock - 40;
  struct TCase {
    const char* Name;
    TPatch Patch;
    std::string Message;
  } cases[] = {
      {"root not among the objects",
       [](TSparseDisk& d, const TLayout& l) {
         d.Put64(l.SpaceManager, 248, 0x999);
         d.Reseal(l.SpaceManager);
       },
       "APFS free queue tree node 0x999 is not among the checkpoint's objects"},
      {"a single block stored as a run", leaf({{3, 30000, 4}, {3, 30006, 1, true}, {5, 30007, 3}}),
       "APFS free queue record states a run of 1 blocks"},
      {"records out of order", leaf({{3, 30006, 1}, {3, 30000, 4}, {5, 30007, 3}}),
       "APFS free queue records are out of order"},
      {"more records than blocks", totals(2, 3), "APFS free queue lists more records than the 2 blocks it holds"},
      {"record newer than its checkpoint", leaf({{3, 30000, 4}, {3, 30006, 1}, {6, 30007, 3}}),
       "APFS free queue record of transaction 6 is newer than its checkpoint"},
      {"record outside the container", leaf({{3, 30000, 4}, {3, 30006, 1}, {5, 32767, 3}}),
       "APFS free queue record 32767+3 lies outside the container"},
      {"record in the checkpoint data area", leaf({{3, 100, 4}, {3, 30006, 1}, {5, 30007, 3}}),
       "APFS free queue record 100+4 reaches into a reserved area"},
      {"record over free blocks", leaf({{3, 30000, 4}, {3, 30006, 1}, {5, 30008, 3}}),
       "APFS free queue record 30008+3 covers blocks the bitmaps call free"},
      {"records overlapping", leaf({{3, 30000, 4}, {3, 30003, 1}, {5, 30007, 3}}),
       "APFS free queue records overlap one another"},
      {"total differs", totals(9, 3), "APFS free queue holds 8 blocks, the space manager says 9"},
      {"oldest transaction differs", totals(8, 2), "APFS free queue starts at transaction 3, the space manager says 2"},
      {"node of another subtype", node(28, 10, 4), "APFS free queue tree node is of another kind"},
      {"node without fixed-size entries", node(32, 0x3, 2), "APFS free queue tree node has no fixed-size entries"},
      {"root flag missing", node(32, 0x6, 2), "APFS free queue tree root flag is misplaced"},
      {"leaf flag on an index level", node(34, 1, 2), "APFS free queue tree leaf flag disagrees with its level"},
      {"root of 17 levels", node(34, 17, 2), "APFS free queue tree of 17 levels is implausible"},
      {"other key size", node(info + 8, 8, 4), "APFS free queue tree states other node, key or value sizes"},
      {"node count", node(info + 32, 2, 8), "APFS free queue tree states 2 nodes and has 1"},
      {"table too small", node(42, 8, 2), "APFS free queue tree node lists 3 keys in a 8-byte table"},
      {"a child reached twice",
       [](TSparseDisk& d, const TLayout& l) {
         // Both index entries name the same leaf, and the reader must notice the second visit
         // instead of counting its records twice.
         MakeTwoLevelQueue(d, l, {l.SpareQueueId, l.SpareQueueId});
       },
       "APFS free queue tree reaches a node twice"},
      {"more nodes than the limit",
       [](TSparseDisk& d, const TLayout& l) {
         MakeTwoLevelQueue(d, l, {l.SpareQueueId});
         // The queue's node limit sits at 264 and is set to 1, but the tree has a root and a leaf.
         d.Put16(l.SpaceManager, 264, 1);
         d.Reseal(l.SpaceManager);
       },
       "APFS free queue tree has more nodes than its limit"},
      {"an index entry without a child",
       [](TSparseDisk& d, const TLayout& l) {
         MakeTwoLevelQueue(d, l, {l.SpareQueueId});
         // 0xFFFF means no value. A leaf may use it for a single block, but an index entry without
         // a value has no child to follow.
         d.Put16(l.QueueRoot, 56 + d.U16(l.QueueRoot, 40) + 2, 0xFFFF);
         d.Reseal(l.QueueRoot);
       },
       "APFS free queue tree index entry names no child"},
      {"a child at the wrong level",
       [](TSparseDisk& d, const TLayout& l) {
         MakeTwoLevelQueue(d, l, {l.SpareQueueId});
         // Raising the root to level 2 makes the reader expect a child at level 1, and the leaf is
         // at level 0.
         d.Put16(l.QueueRoot, 34, 2);
         d.Reseal(l.QueueRoot);
       },
       "APFS free queue tree node sits at the wrong level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto d = QueuedDisk();
    const TLayout l = Learn(*d);
    c.Patch(*d, l);
    const TApfsOutcome o = ReadApfs(*d);
    // A faulty queue does not make the container unreadable. The map is still returned, and the
    // fault appears in its note.
    ASSERT_NE(o.Map, nullptr) << o.Message;
    // The count in the note is the one the space manager states after the patch, so the case with
    // a differing total says 9 and not 8.
    EXPECT_EQ(o.Map->Note(), std::to_string(d->U64(l.SpaceManager, 240)) +
                                 " blocks freed but not yet released are kept: " + c.Message);
    // All ten bits must still be set: a fault found in a late record must not leave the blocks of
    // earlier records released.
    EXPECT_EQ(o.Map->Allocation()->CountRange(30000, 10), 10);
  }
}
