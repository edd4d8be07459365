/*
 * Reads an LVM thin pool's metadata volume and hands back a pool listing every device's block
 * runs, or throws at the first check that fails. Read goes from the superblock to the metadata
 * space map, the device details, the mapping trees and last the data space map. That order
 * matters: tree walks ask the metadata bitmaps for reference counts, mapping trees look devices up
 * by the details, and the data bitmaps are compared with counts gathered from the mapping leaves.
 * All trees go through WalkTree, whose kind argument picks the value size and the leaf handling,
 * while claimed_ records which metadata blocks already belong to a structure.
 */
#include "engine/disk/Disk.Thin.h"

#include <algorithm>
#include <limits>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"

namespace {

constexpr int64_t kBlock = 4096;
// 4096 - 16 leaves 4080 bytes of four entries each, so 16320.
constexpr int64_t kEntriesPerBitmap = 16320;  // 2-bit entries behind a 16-byte header
constexpr int64_t kMaxMetaBitmaps = 255;
// Bounds the recursion of WalkTree. The depth runs on from the top-level tree into a device's
// tree, so the limit covers both together.
constexpr int32_t kMaxDepth = 64;
constexpr uint64_t kMagic = 27022010;
// Upper key bound for a tree's root, where no parent narrows the range.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// Every kind of block mixes its own constant into the checksum, so an intact block of one kind
// still fails when it is read as another.
constexpr uint32_t kSuperblockXor = 160774;
constexpr uint32_t kNodeXor = 121107;
constexpr uint32_t kIndexXor = 160478;
constexpr uint32_t kBitmapXor = 240779;

// Ends the messages of EDeclined errors; it is passed for a trailing %s, so the format string must
// leave room for it.
const char* const kRepair = "; run thin_check and thin_repair on the pool metadata in the guest";

// Leaf value sizes by tree kind: top-level mapping, device mapping, device details, data space
// map index, data reference counts.
constexpr int64_t kValueSize[5] = {8, 8, 24, 16, 4};

// The stored checksum sits in the first four bytes and is left out of the sum, which covers bytes
// 4 to 4095.
bool ChecksumOk(const TParseBuffer& b, uint32_t kindXor) {
  return b.ReadU32(0) == (UpdateCrc32C(0xFFFFFFFF, b.Ptr(4, kBlock - 4), kBlock - 4) ^ kindXor);
}

// The 2-bit entry e of a bitmap block: bit 2i of its word is the high bit, bit 2i + 1 the low.
int32_t BitmapEntry(const TParseBuffer& b, int64_t e) {
  // Entry 33 lies in the second word, at byte 24, with i = 1: bit 2 set and bit 3 clear give 2.
  const uint64_t w = b.ReadU64(16 + 8 * (e / 32));
  const int64_t i = e % 32;
  return static_cast<int32_t>((((w >> (2 * i)) & 1) << 1) | ((w >> (2 * i + 1)) & 1));
}

// The same decoding for the raw bitmap copies that metaBitmaps_ keeps.
int32_t BitmapEntry(const TBytes& b, int64_t e) {
  const uint64_t w = GetU64LE(b, 16 + 8 * (e / 32));
  const int64_t i = e % 32;
  return static_cast<int32_t>((((w >> (2 * i)) & 1) << 1) | ((w >> (2 * i + 1)) & 1));
}

}  // namespace

// A binary search, right only while Devices ascends by Id. It does because VisitLeaf appends
// devices in the key order that WalkTree enforces on the details tree.
int32_t TThinPool::IndexOfDevice(int64_t id) const {
  auto it =
      std::lower_bound(Devices.begin(), Devices.end(), id, [](const TThinDevice& d, int64_t v) { return d.Id < v; });
  if (it == Devices.end() || it->Id != id) return -1;
  return static_cast<int32_t>(it - Devices.begin());
}

// The reader lives for this one call, and Read moves the pool out of it, so a reader cannot be
// used for a second read.
std::unique_ptr<TThinPool> OpenThinPool(TContainer& metadata, int64_t dataSize, int64_t transactionId,
                                        int64_t dataBlockSize) {
  TThinReader reader(metadata, dataSize);
  return reader.Read(transactionId, dataBlockSize);
}

TThinReader::TThinReader(TContainer& metadata, int64_t dataSize)
    : metaContainer_(metadata), pool_(std::make_unique<TThinPool>()), dataSize_(dataSize) {}

std::unique_ptr<TParseBuffer> TThinReader::ReadBlock(int64_t block, const char* what, const std::string& bufferName) {
  // Block numbers come from unsigned 64-bit fields, so one of 2^63 or more arrives here negative
  // and is refused with the others out of range.
  if (block < 0 || block >= metadataBlocks_) {
    throw EParseError(rkDamaged, "Thin pool %s at metadata block %d lies outside the %d blocks the superblock names",
                      what, block, metadataBlocks_);
  }
  return metaContainer_.ReadStructure(bufferName, block * kBlock, static_cast<int32_t>(kBlock));
}

// Gives the raw 2-bit count, 0 to 3, where 3 stands for three or more; callers only need to tell
// zero, one and above one apart. Block 20000 is entry 3680 of bitmap 1. The bitmaps must have been
// loaded before.
int32_t TThinReader::MetadataCount(int64_t block) const {
  const int64_t bitmap = block / kEntriesPerBitmap;
  if (bitmap >= static_cast<int64_t>(metaBitmaps_.size())) {
    throw EParseError(rkDamaged, "Thin pool metadata block %d has no space map bitmap", block);
  }
  return BitmapEntry(metaBitmaps_[static_cast<size_t>(bitmap)], block % kEntriesPerBitmap);
}

void TThinReader::RequireInUse(int64_t block) const {
  if (MetadataCount(block) == 0) {
    throw EDeclined(rkDamaged, "Thin pool metadata block %d is in use but its space map calls it free%s", block,
                    kRepair);
  }
}

std::unique_ptr<TThinPool> TThinReader::Read(int64_t transactionId, int64_t dataBlockSize) {
  if (metaContainer_.VirtualSize() < kBlock) {
    throw EParseError(rkDamaged, "Thin pool metadata volume is shorter than one block");
  }
  // ReadBlock checks against this count, so it admits just the superblock until the real size has
  // been read and verified.
  metadataBlocks_ = 1;
  const std::unique_ptr<TParseBuffer> sb = ReadBlock(0, "superblock", "Thin pool superblock");
  // Tested before the checksum, so that a volume without a superblock is reported as such and not
  // as a pool to repair.
  if (sb->ReadU64(32) != kMagic) throw EParseError(rkDamaged, "Thin pool metadata volume carries no superblock");
  if (sb->ReadU64(8) != 0) throw EParseError(rkDamaged, "Thin pool superblock claims to be block %d", sb->ReadU64(8));
  if (!ChecksumOk(*sb, kSuperblockXor)) {
    throw EDeclined(rkDamaged,
                    "Thin pool superblock fails its checksum; run thin_check and thin_repair on the pool "
                    "metadata in the guest");
  }
  const uint32_t version = sb->ReadU32(40);
  if (version != 2) throw EParseError(rkUnsupported, "Thin pool metadata version %d is not supported", version);
  const uint32_t flags = sb->ReadU32(4);
  // Looked at before the test for unknown flags, so a pool waiting for a check gets the advice to
  // repair it.
  if ((flags & 1) != 0) {
    throw EDeclined(rkUnclean,
                    "Thin pool metadata is flagged needs_check; run thin_check and thin_repair on the pool "
                    "metadata in the guest");
  }
  if (flags != 0) throw EParseError(rkUnsupported, "Thin pool superblock has unknown flags 0x%x", flags);
  if (sb->ReadU32(356) != 0 || sb->ReadU32(360) != 0) {
    throw EParseError(rkUnsupported, "Thin pool metadata uses unknown features (0x%x, 0x%x)", sb->ReadU32(356),
                      sb->ReadU32(360));
  }
  // A held metadata snapshot has tree roots of its own, which the walks below do not follow, so
  // such a pool is refused.
  if (sb->ReadU64(56) != 0) {
    throw EParseError(rkUnsupported, "Thin pool holds a metadata snapshot at block %d", sb->ReadU64(56));
  }
  pool_->TransactionId = sb->ReadI64(48);
  // A mismatch means that lvm's record and the pool are out of step, so the mappings read here
  // might not be those lvm expects.
  if (pool_->TransactionId != transactionId) {
    throw EDeclined(rkUnclean,
                    "Thin pool is at transaction %d, lvm expects %d; activate and deactivate the pool in "
                    "the guest",
                    pool_->TransactionId, transactionId);
  }
  const uint32_t sectors = sb->ReadU32(336);
  pool_->DataBlockSize = static_cast<int64_t>(sectors) * 512;
  // The size must be a multiple of 64 KiB from 64 KiB to 1 GiB: 128 sectors is the smallest that
  // passes, 192 fails as 98304 bytes is no multiple.
  if (pool_->DataBlockSize < 65536 || pool_->DataBlockSize > 1073741824 || pool_->DataBlockSize % 65536 != 0) {
    throw EParseError(rkDamaged, "Thin pool data block size %d sectors is invalid", sectors);
  }
  if (pool_->DataBlockSize != dataBlockSize) {
    throw EParseError(rkDamaged, "Thin pool data block size is %d bytes, lvm says %d", pool_->DataBlockSize,
                      dataBlockSize);
  }
  if (sb->ReadU32(340) != 8)
    throw EParseError(rkDamaged, "Thin pool metadata block size %d sectors is not 8", sb->ReadU32(340));
  const int64_t m = sb->ReadI64(344);
  const int64_t holds = metaContainer_.VirtualSize() / kBlock;
  // One index block reaches at most 255 * 16320 = 4161600 metadata blocks, and the volume must
  // really hold as many as are named.
  if (m < 1 || m > kMaxMetaBitmaps * kEntriesPerBitmap || m > holds) {
    throw EParseError(rkDamaged, "Thin pool superblock names %d metadata blocks, the volume holds %d", m, holds);
  }
  // From here on ReadBlock accepts the whole metadata area. The bit vectors and stamps below are
  // sized by the same count, so a block that passes its range check is a valid index into them.
  metadataBlocks_ = m;
  pool_->MetadataBlocks = m;
  claimed_ = std::make_unique<TBitVector>(m);
  visited_ = std::make_unique<TBitVector>(m);
  stamps_.assign(static_cast<size_t>(m), 0);
  // Stamps start at zero too, so the number must be raised before each walk; otherwise every
  // untouched node would look as if it had been reached already.
  treeNumber_ = 0;
  claimed_->SetBit(0);

  const std::unique_ptr<TParseBuffer> dataRoot = sb->Slice("Thin pool data space map root", 64, 128);
  const int64_t d = dataRoot->ReadI64(0);
  const int64_t dataHolds = dataSize_ / pool_->DataBlockSize;
  // The map may cover less than the data volume holds, but not more, or a mapping could point past
  // its end.
  if (d < 0 || d > dataHolds) {
    throw EParseError(rkDamaged, "Thin pool data space map covers %d blocks, the data volume holds %d", d, dataHolds);
  }
  const int64_t allocated = dataRoot->ReadI64(8);
  if (allocated < 0 || allocated > d) {
    throw EParseError(rkDamaged, "Thin pool data space map counts %d of %d blocks allocated", allocated, d);
  }
  pool_->DataBlocks = d;
  // One saturating byte per data block, filled by the mapping leaves and compared with the space
  // map at the end.
  mapCounts_.assign(static_cast<size_t>(d), 0);

  // The three steps depend on each other: the walks need the metadata bitmaps, and the data space
  // map can be judged only once all mappings have been counted.
  ReadMetadataSpaceMap(*sb->Slice("Thin pool metadata space map root", 192, 128));
  WalkDevices(static_cast<int64_t>(sb->ReadU64(320)), static_cast<int64_t>(sb->ReadU64(328)));
  CheckDataSpaceMap(*dataRoot);
  return std::move(pool_);
}

// Loads the bitmaps that MetadataCount reads, then checks that the map's own blocks are in use and
// that its totals agree.
void TThinReader::ReadMetadataSpaceMap(const TParseBuffer& root) {
  const int64_t count = root.ReadI64(0);
  const int64_t allocated = root.ReadI64(8);
  if (count != metadataBlocks_) {
    throw EParseError(rkDamaged, "Thin pool metadata space map covers %d blocks, the superblock names %d", count,
                      metadataBlocks_);
  }
  if (allocated < 0 || allocated > count) {
    throw EParseError(rkDamaged, "Thin pool metadata space map counts %d of %d blocks allocated", allocated, count);
  }
  const auto indexBlock = static_cast<int64_t>(root.ReadU64(16));
  const std::unique_ptr<TParseBuffer> index =
      ReadBlock(indexBlock, "space map index", "Thin pool metadata space map index");
  if (index->ReadU64(8) != static_cast<uint64_t>(indexBlock)) {
    throw EParseError(rkDamaged, "Thin pool metadata space map index claims to be block %d", index->ReadU64(8));
  }
  if (!ChecksumOk(*index, kIndexXor)) {
    throw EDeclined(rkDamaged,
                    "Thin pool metadata space map index fails its checksum; run thin_check and "
                    "thin_repair on the pool metadata in the guest");
  }
  const int64_t n = CeilDiv(count, kEntriesPerBitmap);
  if (n > kMaxMetaBitmaps) {
    throw EParseError(rkDamaged, "Thin pool metadata space map needs %d bitmaps, the index holds %d", n,
                      kMaxMetaBitmaps);
  }
  // Claimed before the bitmaps are read, so a bitmap entry pointing back at the index is refused.
  claimed_->SetBit(indexBlock);
  std::vector<int64_t> bitmapBlocks;
  for (int64_t i = 0; i < n; ++i) {
    // Index entries are 16 bytes long and start at offset 16; the last possible one, 254, starts
    // at 4080 and ends with the block.
    const auto c = static_cast<int64_t>(index->ReadU64(16 + 16 * i));
    const std::unique_ptr<TParseBuffer> bm = ReadBlock(c, "space map bitmap", "Thin pool metadata space map bitmap");
    // ReadBlock has already refused a block out of range, so c is a valid bit index here.
    if (claimed_->GetBit(c)) {
      throw EParseError(rkDamaged, "Thin pool metadata space map bitmap %d at block %d is another structure", i, c);
    }
    if (bm->ReadU64(8) != static_cast<uint64_t>(c)) {
      throw EParseError(rkDamaged, "Thin pool metadata space map bitmap %d claims to be block %d", i, bm->ReadU64(8));
    }
    if (!ChecksumOk(*bm, kBitmapXor)) {
      throw EDeclined(rkDamaged, "Thin pool metadata space map bitmap %d fails its checksum%s", i, kRepair);
    }
    // Bitmaps are appended in index order, which is what lets MetadataCount find one by dividing
    // the block number.
    metaBitmaps_.push_back(bm->ReadBytes(0, kBlock));
    claimed_->SetBit(c);
    bitmapBlocks.push_back(c);
  }
  // These checks wait until all bitmaps are loaded, because the count of one bitmap's block may be
  // held in a later bitmap.
  RequireInUse(0);
  RequireInUse(indexBlock);
  for (int64_t c : bitmapBlocks) RequireInUse(c);

  int64_t inUse = 0;
  for (const TBytes& bm : metaBitmaps_) {
    for (int64_t at = 16; at < kBlock; at += 8) {
      const uint64_t w = GetU64LE(bm, at);
      // Folds each 2-bit entry into its lower bit and counts the entries that are not zero. The
      // bits 1001 hold two such entries: or-ing with the shifted word gives 1101, the mask leaves
      // 0101, and the count is 2.
      inUse += __builtin_popcountll((w | (w >> 1)) & 0x5555555555555555ULL);
    }
  }
  if (inUse > count) throw EParseError(rkDamaged, "Thin pool metadata space map counts %d blocks of %d", inUse, count);
  // thin_restore and thin_repair leave the root counting a block their last commit freed (a
  // replaced tree root): a root ahead of its bitmaps is sound metadata, and every block a
  // structure lives in is still checked for being in use.
  if (inUse > allocated) {
    throw EDeclined(rkDamaged, "Thin pool metadata space map counts %d blocks allocated, its bitmaps %d%s", allocated,
                    inUse, kRepair);
  }
}

// Proves a node's header before its entries are used: identity and checksum first, then the sizes
// from which WalkTree computes its offsets.
std::unique_ptr<TParseBuffer> TThinReader::ReadNode(int64_t block, int64_t valueSize) {
  std::unique_ptr<TParseBuffer> node = ReadBlock(block, "tree node", Fmt("Thin pool tree node %d", block));
  if (node->ReadU64(8) != static_cast<uint64_t>(block)) {
    throw EParseError(rkDamaged, "Thin pool tree node %d claims to be block %d", block, node->ReadU64(8));
  }
  if (!ChecksumOk(*node, kNodeXor))
    throw EDeclined(rkDamaged, "Thin pool tree node %d fails its checksum%s", block, kRepair);
  const uint32_t flags = node->ReadU32(4);
  if (flags != 1 && flags != 2) {
    throw EParseError(rkDamaged, "Thin pool tree node %d is neither internal nor leaf (flags %d)", block, flags);
  }
  // Internal nodes hold 8-byte child block numbers whatever the tree's kind; only leaves use the
  // kind's own value size.
  const int64_t expected = flags == 1 ? 8 : valueSize;
  const int64_t size = node->ReadU32(24);
  if (size != expected) {
    throw EParseError(rkDamaged, "Thin pool tree node %d holds %d-byte values, %d expected", block, size, expected);
  }
  // The cast turns counts of 2^31 and more negative, so they fail the test for a positive number.
  // With 8-byte values an entry takes 16 bytes, and 254 of them fill the 4064 bytes after the
  // header.
  const int64_t maxEntries = static_cast<int32_t>(node->ReadU32(20));
  if (maxEntries <= 0 || 32 + maxEntries * (expected + 8) > kBlock) {
    throw EParseError(rkDamaged, "Thin pool tree node %d has room for %d entries, more than a block holds", block,
                      maxEntries);
  }
  // Zero entries are accepted, since the tree of a pool or device that maps nothing is an empty
  // leaf.
  const int64_t entries = node->ReadU32(16);
  if (entries > maxEntries) {
    throw EParseError(rkDamaged, "Thin pool tree node %d holds %d entries of %d", block, entries, maxEntries);
  }
  return node;
}

// The pointer leads into sharedRuns_ and holds only until WalkTree appends another entry there.
const TThinRuns* TThinReader::FindSharedRuns(int64_t node) const {
  auto it = sharedIndex_.find(node);
  return it == sharedIndex_.end() ? nullptr : &sharedRuns_[it->second].Runs;
}

// Walks the subtree at block depth first, with lowest and highest as the inclusive key range its
// parent allows. Kind is an index into kValueSize: 0 top-level mapping, 1 one device's mapping, 2
// device details, 3 data space map index, 4 reference counts. The shared argument tells that a
// node further up is counted more than once. The caller raises treeNumber_ before starting at a
// root.
void TThinReader::WalkTree(int64_t block, int32_t kind, uint64_t lowest, uint64_t highest, int32_t depth, bool shared) {
  if (depth > kMaxDepth) {
    throw EParseError(rkDamaged, "Thin pool tree at block %d is deeper than %d levels", block, kMaxDepth);
  }
  // Must come before the stamp is looked up, as the block number is the index into stamps_.
  if (block < 0 || block >= metadataBlocks_) {
    throw EParseError(rkDamaged, "Thin pool tree node %d lies outside the %d metadata blocks", block, metadataBlocks_);
  }
  uint32_t& stamp = stamps_[static_cast<size_t>(block)];
  // Catches loops and doubled pointers within a tree, which reference counts alone would not show.
  if (stamp == treeNumber_)
    throw EParseError(rkDamaged, "Thin pool tree node %d is reached twice from one tree", block);
  stamp = treeNumber_;

  // A node counted more than once is shared (a snapshot's tree): its subtree is walked once,
  // and a device's runs below it are replayed for the devices that reach it later.
  const bool seen = claimed_->GetBit(block);
  const int32_t count = MetadataCount(block);
  // Below a shared parent a node may be counted once and still be met again, because the parent
  // holds the only reference; hence the exemption for shared.
  if (!shared && seen && count < 2) {
    throw EParseError(rkDamaged, "Thin pool tree node %d is reached twice but counted once", block);
  }
  bool cache = false;
  size_t noted = 0;
  if (count > 1) {
    shared = true;
    if (kind == 1) {
      TThinRuns& runs = pool_->Devices[static_cast<size_t>(currentDevice_)].Runs;
      const TThinRuns* known = seen ? FindSharedRuns(block) : nullptr;
      if (known != nullptr || !seen) {
        // The subtree's first run must not be merged into an earlier one. The runs from index
        // noted onward are then exactly those of this subtree and can be copied as a unit.
        noMerge_ = true;
        noted = runs.size();
      }
      if (known != nullptr) {
        // The subtree's keys were checked against the range of the parent that reached it first;
        // here they must fit this parent's range as well, or the device's runs would overlap.
        for (const TThinRun& r : *known) {
          const auto lastKey = static_cast<uint64_t>(r.VirtualBlock + r.Length - 1);
          if (static_cast<uint64_t>(r.VirtualBlock) < lowest || lastKey > highest) {
            const uint64_t key = static_cast<uint64_t>(r.VirtualBlock) < lowest ? r.VirtualBlock : lastKey;
            throw EParseError(rkDamaged, "Thin pool tree node %d has key %d out of order or outside its parent's range",
                              block, key);
          }
        }
        // Replaying leaves mapCounts_ alone: the space map counts references held by leaves, and a
        // shared leaf holds its reference once however many devices reach it.
        for (const TThinRun& r : *known) AddRun(r.VirtualBlock, r.DataBlock, r.Length);
        return;
      }
      // Only the first visit collects the runs; the copy is made at the end, once the subtree has
      // been walked.
      cache = !seen;
    }
  }

  const std::unique_ptr<TParseBuffer> node = ReadNode(block, kValueSize[kind]);
  RequireInUse(block);
  // Tells VisitLeaf whether this leaf's references still have to be counted. It is kept apart from
  // claimed_, which also marks blocks that are not tree nodes.
  const bool first = !visited_->GetBit(block);
  claimed_->SetBit(block);
  visited_->SetBit(block);

  const bool internal = node->ReadU32(4) == 1;
  const int64_t entries = node->ReadU32(16);
  // Values follow the key slots for the node's full capacity, not just those in use: with room for
  // 254 keys they start at 32 + 2032 = 2064.
  const int64_t valuesAt = 32 + static_cast<int64_t>(node->ReadU32(20)) * 8;
  const int64_t valueSize = internal ? 8 : kValueSize[kind];
  uint64_t previous = 0;
  for (int64_t i = 0; i < entries; ++i) {
    const uint64_t q = node->ReadU64(32 + 8 * i);
    // Keys must rise strictly and stay within the parent's range. Sorted runs, devices and count
    // entries all rest on this check.
    if (q > highest || q < lowest || (i > 0 && q <= previous)) {
      throw EParseError(rkDamaged, "Thin pool tree node %d has key %d out of order or outside its parent's range",
                        block, q);
    }
    previous = q;
    const int64_t valueAt = valuesAt + valueSize * i;
    if (internal) {
      // A child may hold keys up to one below the next key: with keys 10 and 50 the first child
      // gets 10 to 49, and the last one inherits this node's upper bound.
      uint64_t childHighest = highest;
      if (i + 1 < entries) {
        const uint64_t next = node->ReadU64(32 + 8 * (i + 1));
        if (next <= q) throw EParseError(rkDamaged, "Thin pool tree node %d has key %d out of order", block, next);
        childHighest = next - 1;
      }
      WalkTree(static_cast<int64_t>(node->ReadU64(valueAt)), kind, q, childHighest, depth + 1, shared);
    } else if (kind == 0) {
      // A key too large for a signed id would turn negative in the cast, so it is treated as an
      // unknown device.
      const int32_t device = q > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                 ? -1
                                 : pool_->IndexOfDevice(static_cast<int64_t>(q));
      if (device < 0) throw EParseError(rkDamaged, "Thin device %d has a mapping tree but no details", q);
      if (hasTree_[static_cast<size_t>(device)])
        throw EParseError(rkDamaged, "Thin device %d has two mapping trees", q);
      hasTree_[static_cast<size_t>(device)] = true;
      // VisitLeaf and AddRun work on this device until the next top-level entry replaces it.
      currentDevice_ = device;
      pool_->Devices[static_cast<size_t>(device)].Runs.clear();
      noMerge_ = false;
      // Each device's tree gets a number of its own, so a node that two devices share is not
      // mistaken for one reached twice within a tree.
      ++treeNumber_;
      WalkTree(static_cast<int64_t>(node->ReadU64(valueAt)), 1, 0, kNoLimit, depth + 1, false);
    } else {
      VisitLeaf(kind, q, *node, valueAt, first);
    }
  }

  if (cache) {
    const TThinRuns& runs = pool_->Devices[static_cast<size_t>(currentDevice_)].Runs;
    TSharedRuns entry;
    entry.Node = block;
    entry.Runs.assign(runs.begin() + static_cast<std::ptrdiff_t>(noted), runs.end());
    // The size before the push is the index of the entry about to be appended.
    sharedIndex_[block] = sharedRuns_.size();
    sharedRuns_.push_back(std::move(entry));
    noMerge_ = true;
  }
}

// Handles one leaf entry by the kind of its tree; key order and range have been checked by
// WalkTree.
void TThinReader::VisitLeaf(int32_t kind, uint64_t key, const TParseBuffer& node, int64_t valueAt, bool first) {
  switch (kind) {
    case 1: {
      const TThinDevice& dev = pool_->Devices[static_cast<size_t>(currentDevice_)];
      // The data block is in the upper 40 bits of the value and the lower 24 are dropped:
      // 0x5000003 gives block 5.
      const int64_t d = static_cast<int64_t>(node.ReadU64(valueAt) >> 24);
      if (d >= pool_->DataBlocks) {
        throw EParseError(rkDamaged, "Thin device %d maps virtual block %d to data block %d of %d", dev.Id, key, d,
                          pool_->DataBlocks);
      }
      // Keeps the virtual block's byte offset, key times block size, within a signed 64-bit
      // number.
      if (key >= static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / pool_->DataBlockSize)) {
        throw EParseError(rkDamaged, "Thin device %d maps a virtual block beyond any addressable size", dev.Id);
      }
      AddRun(static_cast<int64_t>(key), d, 1);
      uint8_t& c = mapCounts_[static_cast<size_t>(d)];
      // A shared leaf is counted on its first visit only, and the count stops at 255 instead of
      // wrapping to zero.
      if (first && c < 255) ++c;
      break;
    }
    case 2: {
      if (key > 16777215) throw EParseError(rkDamaged, "Thin device id %d is above the 24-bit limit", key);
      TThinDevice dev;
      dev.Id = static_cast<int64_t>(key);
      dev.MappedBlocks = node.ReadI64(valueAt);
      pool_->Devices.push_back(dev);
      // Kept in step with Devices, so the same index serves both.
      hasTree_.push_back(false);
      if (dev.MappedBlocks < 0 || dev.MappedBlocks > pool_->DataBlocks) {
        throw EParseError(rkDamaged, "Thin device %d claims %d mapped blocks of %d", dev.Id, dev.MappedBlocks,
                          pool_->DataBlocks);
      }
      break;
    }
    case 3:
      // Index keys must run 0, 1, 2 without gaps. CheckDataBitmap raises bitmapsSeen_, so a
      // missing bitmap shows at the next key.
      if (key != static_cast<uint64_t>(bitmapsSeen_)) {
        throw EParseError(rkDamaged, "Thin pool data space map index %d follows %d", key, bitmapsSeen_ - 1);
      }
      CheckDataBitmap(static_cast<int64_t>(key), node, valueAt);
      break;
    default: {
      const int64_t count = node.ReadU32(valueAt);
      // Counts of 0 to 2 fit in the bitmap entry itself, so one below 3 has no place in this tree.
      if (count < 3 || key >= static_cast<uint64_t>(pool_->DataBlocks)) {
        throw EParseError(rkDamaged, "Thin pool data space map counts block %d %d times in its overflow tree", key,
                          count);
      }
      AddCountEntry(static_cast<int64_t>(key), count);
      break;
    }
  }
}

// Extends the last run when both the virtual and the data block continue it: after 10 to 100,
// mapping 11 to 101 gives a run of length 2, while 11 to 205 starts a new one. A set noMerge_
// forces a new run once and is then cleared.
void TThinReader::AddRun(int64_t virtualBlock, int64_t dataBlock, int64_t length) {
  TThinRuns& runs = pool_->Devices[static_cast<size_t>(currentDevice_)].Runs;
  if (!runs.empty() && !noMerge_) {
    TThinRun& last = runs.back();
    if (last.VirtualBlock + last.Length == virtualBlock && last.DataBlock + last.Length == dataBlock) {
      last.Length += length;
      return;
    }
  }
  noMerge_ = false;
  runs.push_back({virtualBlock, dataBlock, length});
}

// The details come first because they create the devices that the mapping tree then looks up.
// Afterwards every device must have a tree whose run lengths add up to the mapped blocks its
// details state.
void TThinReader::WalkDevices(int64_t mappingRoot, int64_t detailsRoot) {
  ++treeNumber_;
  WalkTree(detailsRoot, 2, 0, kNoLimit, 0, false);
  ++treeNumber_;
  WalkTree(mappingRoot, 0, 0, kNoLimit, 0, false);
  for (size_t i = 0; i < pool_->Devices.size(); ++i) {
    const TThinDevice& dev = pool_->Devices[i];
    if (!hasTree_[i]) throw EParseError(rkDamaged, "Thin device %d has details but no mapping tree", dev.Id);
    int64_t sum = 0;
    for (const TThinRun& r : dev.Runs) sum = CheckedAdd(sum, r.Length);
    if (sum != dev.MappedBlocks) {
      throw EDeclined(rkDamaged, "Thin device %d maps %d blocks, its details say %d%s", dev.Id, sum, dev.MappedBlocks,
                      kRepair);
    }
  }
}

void TThinReader::CheckDataSpaceMap(const TParseBuffer& root) {
  const int64_t allocated = root.ReadI64(8);
  ++treeNumber_;
  // The reference counts are read before the bitmaps, since a bitmap entry of 3 is resolved
  // through them.
  WalkTree(static_cast<int64_t>(root.ReadU64(24)), 4, 0, kNoLimit, 0, false);
  bitmapsSeen_ = 0;
  allocatedSeen_ = 0;
  ++treeNumber_;
  WalkTree(static_cast<int64_t>(root.ReadU64(16)), 3, 0, kNoLimit, 0, false);
  const int64_t need = CeilDiv(pool_->DataBlocks, kEntriesPerBitmap);
  if (bitmapsSeen_ != need) {
    throw EParseError(rkDamaged, "Thin pool data space map has %d bitmaps, %d blocks need %d", bitmapsSeen_,
                      pool_->DataBlocks, need);
  }
  // Unlike the metadata space map, this one must match its bitmaps exactly.
  if (allocatedSeen_ != allocated) {
    throw EDeclined(rkDamaged, "Thin pool data space map counts %d blocks allocated, its bitmaps %d%s", allocated,
                    allocatedSeen_, kRepair);
  }
  pool_->AllocatedBlocks = allocated;
}

// Compares one bitmap with the references the mapping leaves made, block by block, and adds its
// used blocks to allocatedSeen_.
void TThinReader::CheckDataBitmap(int64_t index, const TParseBuffer& node, int64_t valueAt) {
  ++bitmapsSeen_;
  const auto c = static_cast<int64_t>(node.ReadU64(valueAt));
  const int64_t freeEntries = node.ReadU32(valueAt + 8);
  const std::unique_ptr<TParseBuffer> bm = ReadBlock(c, "data space map bitmap", "Thin pool data space map bitmap");
  if (bm->ReadU64(8) != static_cast<uint64_t>(c)) {
    throw EParseError(rkDamaged, "Thin pool data space map bitmap %d claims to be block %d", index, bm->ReadU64(8));
  }
  if (!ChecksumOk(*bm, kBitmapXor)) {
    throw EDeclined(rkDamaged, "Thin pool data space map bitmap %d fails its checksum%s", index, kRepair);
  }
  if (claimed_->GetBit(c)) {
    throw EParseError(rkDamaged, "Thin pool data space map bitmap %d at block %d is another structure", index, c);
  }
  claimed_->SetBit(c);
  RequireInUse(c);

  const int64_t first = CheckedMul(index, kEntriesPerBitmap);
  // With 20000 data blocks, bitmap 1 starts at block 16320 and covers 3680; a bitmap wholly past
  // the end covers none.
  const int64_t inRange = std::clamp<int64_t>(pool_->DataBlocks - first, 0, kEntriesPerBitmap);
  int64_t used = 0;
  for (int64_t e = 0; e < inRange; ++e) {
    const int64_t block = first + e;
    int64_t r = BitmapEntry(*bm, e);
    // An entry of 3 only says more than two; the exact number is in the count entries.
    if (r == 3) r = LookupCount(block);
    if (r > 0) ++used;
    const int64_t mapped = mapCounts_[static_cast<size_t>(block)];
    // A mapped count of 255 means at least 255, so then the space map may say more but not less:
    // 300 passes, 254 does not.
    if ((mapped < 255 && r != mapped) || (mapped == 255 && r < mapped)) {
      throw EDeclined(rkDamaged, "Thin pool data block %d is mapped %d times but its space map counts %d%s", block,
                      mapped, r, kRepair);
    }
  }
  // Nothing may be counted past the pool's last block.
  const int64_t wordEnd = std::min(CheckedRoundUp(inRange, 32), kEntriesPerBitmap);
  for (int64_t e = inRange; e < wordEnd; ++e) {
    if (BitmapEntry(*bm, e) != 0) {
      throw EParseError(rkDamaged, "Thin pool data space map counts block %d past its %d blocks", first + e,
                        pool_->DataBlocks);
    }
  }
  const int64_t restAt = 16 + wordEnd / 32 * 8;
  if (!IsAllZero(bm->Ptr(restAt, kBlock - restAt), kBlock - restAt)) {
    throw EParseError(rkDamaged, "Thin pool data space map counts blocks past its %d blocks", pool_->DataBlocks);
  }
  // The kernel counts the entries past the pool's last block as free, thin_restore and
  // thin_repair do not: both are sound.
  if (kEntriesPerBitmap - used != freeEntries && inRange - used != freeEntries) {
    throw EDeclined(rkDamaged, "Thin pool data space map bitmap %d says %d entries are free, its bits %d%s", index,
                    freeEntries, kEntriesPerBitmap - used, kRepair);
  }
  allocatedSeen_ += used;
}

// Throws when there is no entry, since the bitmap has promised one by holding a 3.
int64_t TThinReader::LookupCount(int64_t block) const {
  auto it = std::lower_bound(countEntries_.begin(), countEntries_.end(), block,
                             [](const TCountEntry& e, int64_t b) { return e.Block < b; });
  if (it == countEntries_.end() || it->Block != block) {
    throw EParseError(rkDamaged, "Thin pool data block %d is counted above two but has no reference count entry",
                      block);
  }
  return it->Count;
}

// Refuses duplicates as well as descending blocks, which keeps the binary search in LookupCount
// valid.
void TThinReader::AddCountEntry(int64_t block, int64_t count) {
  if (!countEntries_.empty() && block <= countEntries_.back().Block) {
    throw EParseError(rkDamaged, "Thin pool data space map reference counts are out of order");
  }
  countEntries_.push_back({block, count});
}
