/*
 * Reads btrfs trees from the device and hands their leaf items to callbacks, checking each block
 * on the way. WalkTreeRoot puts the tree's id, name and callback into members that the walk and
 * the block checks read, so a callback must not start another walk. The chunk tree comes first,
 * because other trees are located through its chunks; the root tree then fills roots_, which
 * WalkTreeById needs. The device tree is read after both and compared with the chunk list.
 */
#include "engine/fs/Fs.BtrfsTrees.h"

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Btrfs.h"

namespace {

constexpr int64_t kDevItemBytes = 98;
constexpr int64_t kRootItemMinBytes = 239;
constexpr int64_t kDevExtentBytes = 48;
constexpr uint64_t kTreesMaxAddress = 0x7FFFFFFFFFFFFFFEULL;  // 2^63 - 2
constexpr uint64_t kBlockWritten = 0x1;

}  // namespace

// A key takes 17 bytes with no padding: the object id at 0, the type at 8 and the offset at 9.
TBtrfsKey ReadKey(const TParseBuffer& buf, int64_t pos) {
  TBtrfsKey k;
  k.ObjectId = buf.ReadU64(pos);
  k.Type = buf.ReadU8(pos + 8);
  k.Offset = buf.ReadU64(pos + 9);
  return k;
}

// Orders by object id, then type, then offset, so (5, 1, 900) comes before (5, 2, 0). All three
// compare as unsigned.
int CompareKeys(const TBtrfsKey& a, const TBtrfsKey& b) {
  if (a.ObjectId != b.ObjectId) return a.ObjectId < b.ObjectId ? -1 : 1;
  if (a.Type != b.Type) return a.Type < b.Type ? -1 : 1;
  if (a.Offset != b.Offset) return a.Offset < b.Offset ? -1 : 1;
  return 0;
}

// Maps the logical address through the active chunks and returns the first copy that can be read
// and passes CheckTreeBlock. The level, generation and key are what the parent or root record says
// the block must have.
std::unique_ptr<TParseBuffer> TBtrfs::ReadTreeBlock(int64_t addr, int32_t level, uint64_t generation, bool hasParentKey,
                                                    const TBtrfsKey& parentKey) {
  const int32_t i = MapLogical(static_cast<uint64_t>(addr), nodeSize_, curTreeName_);
  const TBtrfsChunk& chunk = ActiveChunks()[static_cast<size_t>(i)];
  // One of the two bits is enough, so a mixed chunk that also holds data is accepted.
  if (!(chunk.ChunkType & (kBtrfsChunkSystem | kBtrfsChunkMetadata))) {
    throw EParseError(rkDamaged, "%s: tree block %d lies in a data chunk", curTreeName_, addr);
  }
  // Only the first copy is claimed: a block is read once, and a second path to it is refused.
  treeBlockClaims_->Claim(StripePhysical(chunk, 0, addr), nodeSize_, curTreeName_ + " block");
  // A read error and a failed check are treated alike: the next copy is tried, and the error of
  // the last copy is the one that reaches the caller.
  for (int32_t s = 0; s < chunk.StripeCount; ++s) {
    try {
      auto block =
          container_->ReadStructure(curTreeName_, CheckedAdd(volumeStart_, StripePhysical(chunk, s, addr)), nodeSize_);
      CheckTreeBlock(*block, addr, level, generation, hasParentKey, parentKey);
      return block;
    } catch (const EPnxError&) {
      // A bad first copy of a DUP block is forgiven when the second one is sound.
      if (s + 1 >= chunk.StripeCount) throw;
    }
  }
  throw EParseError(rkDamaged, "%s: tree block %d has no copy", curTreeName_, addr);  // a chunk has a stripe
}

// The checksum comes first, so the header fields are not interpreted until the content is known to
// be intact. The later checks catch an intact block that is the wrong one, such as an old version
// or one from another tree.
void TBtrfs::CheckTreeBlock(const TParseBuffer& block, int64_t addr, int32_t level, uint64_t generation,
                            bool hasParentKey, const TBtrfsKey& parentKey) {
  const std::string& name = curTreeName_;
  if (!VerifyBlockChecksum(csumType_, block.Ptr(0, nodeSize_), nodeSize_)) {
    throw EDeclined(rkDamaged,
                    "%s: tree block %d fails its checksum; run btrfs scrub in the guest and unmount it cleanly", name,
                    addr);
  }
  if (!block.SameBytes(32, metaUuid_)) {
    throw EParseError(rkDamaged, "%s: tree block %d carries another file system's UUID", name, addr);
  }
  const uint64_t own = block.ReadU64(48);
  // The header holds the block's logical address, so both copies of a DUP block carry the same
  // value.
  if (own != static_cast<uint64_t>(addr)) {
    throw EParseError(rkDamaged, "%s: tree block %d says it lies at %d", name, addr, own);
  }
  if (!(block.ReadU64(56) & kBlockWritten)) {
    throw EParseError(rkDamaged, "%s: tree block %d was never written out", name, addr);
  }
  const TBytes chunkTreeUuid = block.ReadBytes(64, 16);
  if (!chunkTreeUuid_.empty() && chunkTreeUuid != chunkTreeUuid_) {
    throw EParseError(rkDamaged, "%s: tree block %d carries another chunk tree's UUID", name, addr);
  }
  const uint64_t blockGeneration = block.ReadU64(80);
  // A stale block can have a correct checksum, but its generation differs from the one its parent
  // recorded.
  if (blockGeneration != generation) {
    throw EParseError(rkDamaged, "%s: tree block %d has generation %d, its parent expects %d", name, addr,
                      blockGeneration, generation);
  }
  const uint64_t owner = block.ReadU64(88);
  if (owner != static_cast<uint64_t>(curTreeId_)) {
    throw EParseError(rkDamaged, "%s: tree block %d belongs to tree %d", name, addr, owner);
  }
  const uint8_t blockLevel = block.ReadU8(100);
  if (blockLevel != level) {
    throw EParseError(rkDamaged, "%s: tree block %d is at level %d, not %d", name, addr, blockLevel, level);
  }
  const uint32_t items = block.ReadU32(96);
  // Inner nodes and leaves have entries of different sizes. The limit keeps the entry positions
  // computed in WalkTree inside the block.
  const int64_t capacity = (nodeSize_ - kBtrfsHeaderBytes) / (level > 0 ? kBtrfsNodeEntryBytes : kBtrfsLeafItemBytes);
  if (items > capacity) throw EParseError(rkDamaged, "%s: tree block %d holds %d items", name, addr, items);
  // An empty block is accepted only as the root leaf of the free space tree or the block group
  // tree.
  if (items == 0 &&
      !(level == 0 && !hasParentKey && (curTreeId_ == kBtrfsFreeSpaceTree || curTreeId_ == kBtrfsBlockGroupTree))) {
    throw EParseError(rkDamaged, "%s: tree block %d is empty", name, addr);
  }
  if (hasParentKey && items > 0 && CompareKeys(ReadKey(block, kBtrfsHeaderBytes), parentKey) != 0) {
    throw EParseError(rkDamaged, "%s: tree block %d does not start with the key its parent names", name, addr);
  }
  // The first block read (the chunk tree's root) names the chunk tree for all the others.
  if (chunkTreeUuid_.empty()) chunkTreeUuid_ = chunkTreeUuid;
}

// Goes depth first and left to right, so the callback sees leaf items in the order the nodes list
// them. Each recursion goes down one level and CheckTreeBlock compares the level in the block, so
// the depth is bounded by the level passed in.
void TBtrfs::WalkTree(int64_t addr, int32_t level, uint64_t generation, bool hasParentKey, const TBtrfsKey& parentKey) {
  const auto block = ReadTreeBlock(addr, level, generation, hasParentKey, parentKey);
  const int64_t items = block->ReadU32(96);
  TBtrfsKey prev;
  if (level > 0) {
    for (int64_t i = 0; i < items; ++i) {
      const int64_t pos = kBtrfsHeaderBytes + kBtrfsNodeEntryBytes * i;
      const TBtrfsKey key = ReadKey(*block, pos);
      // Keys must rise strictly, so a duplicate is refused too. The first entry has no predecessor
      // in the block.
      if (i > 0 && CompareKeys(key, prev) <= 0) {
        throw EParseError(rkDamaged, "%s: node %d has its keys out of order", curTreeName_, addr);
      }
      prev = key;
      // After the key come the child's address and, 8 bytes on, its generation. The child must
      // confirm that generation and begin with this key.
      const uint64_t child = block->ReadU64(pos + kBtrfsKeyBytes);
      if (child < 1 || child % static_cast<uint64_t>(sectorSize_) != 0 || child > static_cast<uint64_t>(INT64_MAX)) {
        throw EParseError(rkDamaged, "%s: node %d points at %d", curTreeName_, addr, child);
      }
      WalkTree(static_cast<int64_t>(child), level - 1, block->ReadU64(pos + kBtrfsKeyBytes + 8), true, key);
    }
    return;
  }
  // Item data is packed from the end of the block backwards, with offsets counted from the end of
  // the header. If the area is 1000 bytes, a first item of 100 bytes must lie at 900 and a second
  // of 50 bytes at 850.
  int64_t dataEnd = nodeSize_ - kBtrfsHeaderBytes;
  for (int64_t i = 0; i < items; ++i) {
    const int64_t pos = kBtrfsHeaderBytes + kBtrfsLeafItemBytes * i;
    const TBtrfsKey key = ReadKey(*block, pos);
    if (i > 0 && CompareKeys(key, prev) <= 0) {
      throw EParseError(rkDamaged, "%s: leaf %d has its keys out of order", curTreeName_, addr);
    }
    prev = key;
    const int64_t offset = block->ReadU32(pos + kBtrfsKeyBytes);
    const int64_t size = block->ReadU32(pos + kBtrfsKeyBytes + 4);
    // The first test rules out gaps and overlaps between items, the second keeps the data clear of
    // the item table. The values are widened to 64 bits, so the sum cannot wrap.
    if (offset + size != dataEnd || offset < items * kBtrfsLeafItemBytes) {
      throw EParseError(rkDamaged, "%s: leaf %d item %d is misplaced", curTreeName_, addr, i);
    }
    dataEnd = offset;
    (this->*itemCallback_)(key, *block->Slice(curTreeName_, kBtrfsHeaderBytes + offset, size));
  }
}

// A root has no parent, so there is no key to compare its first entry with.
void TBtrfs::WalkTreeRoot(int64_t addr, int32_t level, uint64_t generation, int64_t treeId, TItemCallback callback,
                          const std::string& name) {
  curTreeId_ = treeId;
  itemCallback_ = callback;
  curTreeName_ = name;
  WalkTree(addr, level, generation, false, TBtrfsKey{});
}

// Needs ReadRootTree to have run. The id indexes roots_ directly, so it must be below the size of
// that table.
void TBtrfs::WalkTreeById(int64_t treeId, TItemCallback callback, const std::string& name) {
  const TBtrfsRoot& root = roots_[static_cast<size_t>(treeId)];
  if (!root.Present) throw EParseError(rkDamaged, "%s has no root item", name);
  WalkTreeRoot(root.RootAddr, root.RootLevel, root.RootGeneration, treeId, callback, name);
}

// The chunk tree is itself found through chunks, so the superblock's system chunks have to serve
// while it is read. The list being built is unsorted and incomplete until the walk ends.
void TBtrfs::ReadChunkTree() {
  chunks_.clear();
  chunkStripeBytes_ = 0;
  devItemCount_ = 0;
  useChunkTree_ = false;
  WalkTreeRoot(chunkRootAddr_, chunkRootLevel_, chunkRootGeneration_, kBtrfsChunkTree, &TBtrfs::ChunkTreeItem,
               "btrfs chunk tree");
  if (devItemCount_ != 1) throw EParseError(rkDamaged, "btrfs chunk tree lists %d device items", devItemCount_);
  SortChunks(chunks_);
  CheckChunkOverlap(chunks_);
  // Only now is the list sorted and free of overlaps, as the lookups need. The comparison below
  // depends on the switch, since it uses the index it gets back on chunks_.
  useChunkTree_ = true;
  // Each system chunk used to find the tree must appear in it with the same range, type and
  // copies; otherwise the tree was read through a mapping it does not confirm.
  for (const TBtrfsChunk& sys : sysChunks_) {
    const int32_t i = FindChunkExact(static_cast<uint64_t>(sys.Logical), static_cast<uint64_t>(sys.Length));
    const TBtrfsChunk* c = i >= 0 ? &chunks_[static_cast<size_t>(i)] : nullptr;
    if (c == nullptr || c->ChunkType != sys.ChunkType || c->StripeCount != sys.StripeCount ||
        c->StripeOffsets != sys.StripeOffsets) {
      throw EParseError(rkDamaged, "btrfs system chunk %d is not in the chunk tree as the superblock has it",
                        sys.Logical);
    }
  }
}

void TBtrfs::ChunkTreeItem(const TBtrfsKey& key, const TParseBuffer& item) {
  if (key.Type == kBtrfsDevItem) {
    if (key.ObjectId != kBtrfsDevItemsObject || item.Size() != kDevItemBytes) {
      throw EParseError(rkDamaged, "btrfs chunk tree: device item is malformed");
    }
    const uint64_t id = item.ReadU64(0);
    // The device id stands in both the key and the item, and both must match. The message reports
    // whichever one differs.
    if (key.Offset != static_cast<uint64_t>(devId_) || id != static_cast<uint64_t>(devId_)) {
      throw EParseError(rkDamaged, "btrfs chunk tree: device %d is not this image's device %d",
                        id != static_cast<uint64_t>(devId_) ? id : key.Offset, devId_);
    }
    if (item.ReadI64(8) != devTotalBytes_ || item.ReadI64(16) != devBytesUsed_ || !item.SameBytes(66, devUuid_) ||
        !item.SameBytes(82, metaUuid_)) {
      throw EDeclined(rkDamaged,
                      "btrfs chunk tree: device item disagrees with the superblock's; run btrfs check in the guest "
                      "and unmount it cleanly");
    }
    // Only counted here; ReadChunkTree insists on exactly one once the walk is over.
    ++devItemCount_;
  } else if (key.Type == kBtrfsChunkItem) {
    if (key.ObjectId != kBtrfsFirstChunkTreeObject) {
      throw EParseError(rkDamaged, "btrfs chunk tree: chunk item has object id %d", key.ObjectId);
    }
    chunks_.emplace_back();
    TBtrfsChunk& chunk = chunks_.back();
    ParseChunkItem(chunk, key.Offset, item, "btrfs chunk tree");
    // Stripes that do not overlap fit the device together: refusing the chunk that would make
    // them too many for it bounds the chunk list by the device size while the tree is read.
    chunkStripeBytes_ = CheckedAdd(chunkStripeBytes_, CheckedMul(chunk.Length, chunk.StripeCount));
    if (chunkStripeBytes_ > devTotalBytes_) throw EParseError("A block or table overlaps another structure");
  }
}

void TBtrfs::ReadRootTree() {
  // Clearing the table first matters because RootTreeItem takes a root that is already present for
  // a duplicate.
  roots_.fill(TBtrfsRoot{});
  WalkTreeRoot(rootAddr_, rootLevel_, generation_, kBtrfsRootTree, &TBtrfs::RootTreeItem, "btrfs root tree");
}

void TBtrfs::RootTreeItem(const TBtrfsKey& key, const TParseBuffer& item) {
  // Ids outside the fixed table are passed over, which also keeps the index below within roots_.
  if (key.Type != kBtrfsRootItem || key.ObjectId >= static_cast<uint64_t>(kBtrfsRootCount)) return;
  const auto tree = static_cast<int64_t>(key.ObjectId);
  if (item.Size() < kRootItemMinBytes) {
    throw EParseError(rkDamaged, "btrfs root item for tree %d is %d bytes", tree, item.Size());
  }
  TBtrfsRoot& root = roots_[static_cast<size_t>(tree)];
  if (root.Present) throw EParseError(rkDamaged, "btrfs root tree names tree %d twice", tree);
  const uint64_t addr = item.ReadU64(176);
  const uint8_t level = item.ReadU8(238);
  if (level >= kBtrfsMaxLevel || addr % static_cast<uint64_t>(sectorSize_) != 0 ||
      addr > static_cast<uint64_t>(INT64_MAX)) {
    throw EParseError(rkDamaged, "btrfs root item for tree %d is invalid", tree);
  }
  root.Present = true;
  root.RootAddr = static_cast<int64_t>(addr);
  // WalkTreeById passes this on, and the root block must carry the same generation.
  root.RootGeneration = item.ReadU64(160);
  root.RootLevel = level;
}

// The comparison runs both ways: DevTreeItem finds a stripe for each device extent, and the loop
// below finds stripes that no extent named. StripeSeen is reset only when chunks are parsed, so a
// second run needs the chunk tree read again.
void TBtrfs::ReadDevTree() {
  devExtentBytes_ = 0;
  WalkTreeById(kBtrfsDevTree, &TBtrfs::DevTreeItem, "btrfs device tree");
  for (const TBtrfsChunk& c : chunks_) {
    for (int32_t s = 0; s < c.StripeCount; ++s) {
      if (!c.StripeSeen[static_cast<size_t>(s)]) {
        throw EDeclined(rkDamaged,
                        "btrfs device tree has no extent for chunk %d stripe %d; run btrfs check in the guest and "
                        "unmount it cleanly",
                        c.Logical, s);
      }
    }
  }
  // Both figures count device bytes, so a 256 MiB DUP chunk contributes 512 MiB.
  if (devExtentBytes_ != devBytesUsed_) {
    throw EDeclined(rkDamaged,
                    "btrfs device item says %d bytes in use, its extents %d; run btrfs check in the guest and unmount "
                    "it cleanly",
                    devBytesUsed_, devExtentBytes_);
  }
}

// The key gives the place on the device, and the item names the chunk that owns it. The extent
// must match one copy of that chunk.
void TBtrfs::DevTreeItem(const TBtrfsKey& key, const TParseBuffer& item) {
  if (key.Type != kBtrfsDevExtent) return;
  if (key.ObjectId != static_cast<uint64_t>(devId_)) {
    throw EParseError(rkDamaged, "btrfs device tree: extent on device %d", key.ObjectId);
  }
  if (item.Size() != kDevExtentBytes) throw EParseError(rkDamaged, "btrfs device tree: device extent is malformed");
  if (item.ReadU64(0) != static_cast<uint64_t>(kBtrfsChunkTree) || item.ReadU64(8) != kBtrfsFirstChunkTreeObject) {
    throw EParseError(rkDamaged, "btrfs device tree: device extent names another chunk tree");
  }
  const TBytes uuid = item.ReadBytes(32, 16);
  // An all-zero UUID is accepted as not filled in; any other value must be the one taken from the
  // tree blocks.
  if (!IsAllZero(uuid.data(), 16) && uuid != chunkTreeUuid_) {
    throw EParseError(rkDamaged, "btrfs device tree: device extent carries another chunk tree's UUID");
  }
  const uint64_t chunkAddr = item.ReadU64(16);
  const uint64_t length = item.ReadU64(24);
  // The bound on key.Offset makes its cast to int64_t below keep the value.
  if (key.Offset > kTreesMaxAddress || chunkAddr > kTreesMaxAddress) {
    throw EParseError(rkDamaged, "btrfs device tree: device extent address is invalid");
  }
  const int32_t i = FindChunkExact(chunkAddr, length);
  if (i < 0) {
    throw EDeclined(rkDamaged,
                    "btrfs device tree: extent at %d names chunk %d+%d, which the chunk tree does not hold; run btrfs "
                    "check in the guest and unmount it cleanly",
                    key.Offset, chunkAddr, length);
  }
  TBtrfsChunk& chunk = chunks_[static_cast<size_t>(i)];
  // Stripes do not overlap on the device, so at most one copy can start at this offset.
  for (int32_t s = 0; s < chunk.StripeCount; ++s) {
    if (chunk.StripeOffsets[static_cast<size_t>(s)] != static_cast<int64_t>(key.Offset)) continue;
    if (chunk.StripeSeen[static_cast<size_t>(s)]) {
      throw EParseError(rkDamaged, "btrfs device tree: extent at %d is listed twice", key.Offset);
    }
    chunk.StripeSeen[static_cast<size_t>(s)] = true;
    // The length was matched to the chunk's by FindChunkExact, so the chunk's length is also the
    // extent's.
    devExtentBytes_ = CheckedAdd(devExtentBytes_, chunk.Length);
    return;
  }
  throw EDeclined(rkDamaged,
                  "btrfs device tree: extent at %d matches no stripe of chunk %d; run btrfs check in the guest and "
                  "unmount it cleanly",
                  key.Offset, chunk.Logical);
}
