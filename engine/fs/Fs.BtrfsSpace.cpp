/*
 * Works out which device space is allocated and checks that btrfs's own records agree on it. The
 * extent tree walk marks extents in the used map and adds up bytes per chunk; block group items
 * supply the totals that CheckBlockGroups compares with those sums. The free space tree is then
 * compared with the map range by range, and the tree blocks read so far are checked against it
 * too, so both steps need the extent walk finished first. The item callbacks keep their position
 * in members between calls and count on items arriving in key order.
 */
#include "engine/fs/Fs.BtrfsSpace.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Btrfs.h"

namespace {

constexpr uint64_t kMaxAddress = 0x7FFFFFFFFFFFFFFEULL;  // 2^63 - 2
constexpr uint64_t kSpaceCompatRoBlockGroupTree = 0x8;
constexpr uint64_t kIncompatSkinnyMetadata = 0x100;
constexpr int64_t kMaxMetadataLevel = 7;

const char* const kCheckAdvice = "; run btrfs check in the guest and unmount it cleanly";

}  // namespace

// Block group items sit among the extent items unless the compat bit says they have a tree of
// their own, in which case a second walk collects them.
void TBtrfs::ReadExtentTree() {
  prevExtentEnd_ = 0;
  WalkTreeById(kBtrfsExtentTree, &TBtrfs::ExtentTreeItem, "btrfs extent tree");
  if (compatRo_ & kSpaceCompatRoBlockGroupTree) {
    WalkTreeById(kBtrfsBlockGroupTree, &TBtrfs::BlockGroupTreeItem, "btrfs block group tree");
  }
}

void TBtrfs::ExtentTreeItem(const TBtrfsKey& key, const TParseBuffer& item) {
  if (key.Type == kBtrfsBlockGroupItem) {
    if (compatRo_ & kSpaceCompatRoBlockGroupTree) {
      throw EParseError(rkDamaged,
                        "btrfs extent tree holds a block group item although the block group tree is in use");
    }
    BlockGroupItem(key, item);
    return;
  }
  // Other item types in this tree carry no allocation of their own that is counted here.
  if (key.Type != kBtrfsExtentItem && key.Type != kBtrfsMetadataItem) return;
  const uint64_t addr = key.ObjectId;
  if (addr > kMaxAddress || addr % static_cast<uint64_t>(sectorSize_) != 0) {
    throw EParseError(rkDamaged, "btrfs extent tree: extent at %d is not sector aligned", addr);
  }
  if (item.Size() < kBtrfsExtentItemMinBytes) {
    throw EParseError(rkDamaged, "btrfs extent tree: extent %d item is %d bytes", addr, item.Size());
  }
  if (item.ReadU64(0) == 0) throw EParseError(rkDamaged, "btrfs extent tree: extent %d has no references", addr);
  const uint64_t generation = item.ReadU64(8);
  // One generation past the superblock's is still accepted: with generation_ at 50, 51 passes and
  // 52 is refused. Comparing first keeps the unsigned subtraction from wrapping.
  if (generation > generation_ && generation - generation_ > 1) {
    throw EParseError(rkDamaged, "btrfs extent tree: extent %d comes from generation %d", addr, generation);
  }
  // Other flag bits are masked out. Having both kinds (3) or neither (0) fails the test below.
  const uint64_t kind = item.ReadU64(16) & (kBtrfsExtentFlagData | kBtrfsExtentFlagTreeBlock);
  if (kind != kBtrfsExtentFlagData && kind != kBtrfsExtentFlagTreeBlock) {
    throw EParseError(rkDamaged, "btrfs extent tree: extent %d is neither data nor a tree block", addr);
  }
  // A metadata item has the block's level in key.Offset instead of a length, so its length stays
  // at the node size. An extent item replaces it with key.Offset.
  int64_t length = nodeSize_;
  if (key.Type == kBtrfsMetadataItem) {
    if (kind != kBtrfsExtentFlagTreeBlock || !(incompat_ & kIncompatSkinnyMetadata) ||
        key.Offset > static_cast<uint64_t>(kMaxMetadataLevel)) {
      throw EParseError(rkDamaged, "btrfs extent tree: metadata item %d is invalid", addr);
    }
  } else {
    if (kind == kBtrfsExtentFlagTreeBlock && key.Offset != static_cast<uint64_t>(nodeSize_)) {
      throw EParseError(rkDamaged, "btrfs extent tree: tree block extent %d has length %d", addr, key.Offset);
    }
    // The upper bound also makes the cast to int64_t below keep its value.
    if (key.Offset < 1 || key.Offset > kMaxAddress || key.Offset % static_cast<uint64_t>(sectorSize_) != 0) {
      throw EParseError(rkDamaged, "btrfs extent tree: extent %d has length %d", addr, key.Offset);
    }
    length = static_cast<int64_t>(key.Offset);
  }
  AddUsedExtent(static_cast<int64_t>(addr), length, "btrfs extent tree");
}

void TBtrfs::BlockGroupTreeItem(const TBtrfsKey& key, const TParseBuffer& item) {
  if (key.Type == kBtrfsBlockGroupItem) BlockGroupItem(key, item);
}

// Takes extents in ascending order. After one at 1 MiB+16 KiB, a start at 1 MiB+8 KiB is refused,
// and so is a second record for the same address.
void TBtrfs::AddUsedExtent(int64_t start, int64_t length, const std::string& name) {
  if (start < prevExtentEnd_) {
    throw EParseError(rkDamaged, "%s: extent %d+%d overlaps the one before it", name, start, length);
  }
  // This has to come before any marking: it keeps the extent inside one chunk, so the device
  // ranges computed below stay inside that chunk's copies and start + length cannot overflow.
  const int32_t i = MapLogical(static_cast<uint64_t>(start), length, name);
  TBtrfsChunk& chunk = chunks_[static_cast<size_t>(i)];
  for (const TExtent& s : chunk.SuperStripes) {
    if (start < s.End() && s.Start < start + length) {
      throw EParseError(rkDamaged, "%s: extent %d+%d lies over a superblock stripe", name, start, length);
    }
  }
  for (int32_t s = 0; s < chunk.StripeCount; ++s) MarkUsed(StripePhysical(chunk, s, start), length);
  // Counts logical bytes once, however many copies there are, to match the block group's figure. A
  // 16 KiB extent in a DUP chunk adds 16 KiB here while 32 KiB of device space is marked.
  chunk.ExtentBytes = CheckedAdd(chunk.ExtentBytes, length);
  prevExtentEnd_ = start + length;
}

// Serves both trees that can hold these items. The key gives the block group's address and length,
// which must be exactly those of a chunk.
void TBtrfs::BlockGroupItem(const TBtrfsKey& key, const TParseBuffer& item) {
  const uint64_t addr = key.ObjectId;
  const uint64_t length = key.Offset;
  if (addr > kMaxAddress || length < 1 || length > kMaxAddress) {
    throw EParseError(rkDamaged, "btrfs block group item has an invalid range");
  }
  if (item.Size() < kBtrfsBlockGroupItemMinBytes) {
    throw EParseError(rkDamaged, "btrfs block group item is %d bytes", item.Size());
  }
  const int32_t i = FindChunkExact(addr, length);
  if (i < 0) throw EParseError(rkDamaged, "btrfs block group item %d+%d matches no chunk", addr, length);
  TBtrfsChunk& chunk = chunks_[static_cast<size_t>(i)];
  if (chunk.HasBlockGroup) throw EParseError(rkDamaged, "btrfs block group item %d appears twice", addr);
  const uint64_t chunkObject = item.ReadU64(8);
  if (chunkObject != kBtrfsFirstChunkTreeObject) {
    throw EParseError(rkDamaged, "btrfs block group item %d names chunk object %d", addr, chunkObject);
  }
  // The whole type is compared, so both the kind of data and the profile must agree with the
  // chunk.
  const uint64_t flags = item.ReadU64(16);
  if (flags != chunk.ChunkType) {
    throw EParseError(rkDamaged, "btrfs block group item %d has flags 0x%x, its chunk 0x%x", addr, flags,
                      chunk.ChunkType);
  }
  // Read as signed, so a stored value of 2^63 or more turns negative and is refused by the range
  // check.
  const int64_t used = item.ReadI64(0);
  if (used < 0 || used > chunk.Length) {
    throw EParseError(rkDamaged, "btrfs block group item %d says %d bytes used of %d", addr, used, chunk.Length);
  }
  // Set only after the checks have passed. CheckBlockGroups relies on it to find chunks without an
  // item.
  chunk.HasBlockGroup = true;
  chunk.BlockGroupUsed = used;
}

// Needs the extent and block group walks to be complete. A chunk without extents still needs its
// item, with 0 bytes used. Groups of 3 MiB and 1 MiB must add up to 4 MiB in the superblock.
void TBtrfs::CheckBlockGroups() {
  int64_t sum = 0;
  for (const TBtrfsChunk& c : chunks_) {
    if (!c.HasBlockGroup) throw EParseError(rkDamaged, "btrfs chunk %d has no block group item", c.Logical);
    if (c.ExtentBytes != c.BlockGroupUsed) {
      throw EDeclined(rkDamaged, std::string("btrfs block group %d says %d bytes used, its extents %d") + kCheckAdvice,
                      c.Logical, c.BlockGroupUsed, c.ExtentBytes);
    }
    sum = CheckedAdd(sum, c.BlockGroupUsed);
  }
  if (sum != bytesUsed_) {
    throw EDeclined(rkDamaged, std::string("btrfs superblock says %d bytes used, the block groups %d") + kCheckAdvice,
                    bytesUsed_, sum);
  }
}

void TBtrfs::ReadFreeSpaceTree() {
  fstGroup_ = -1;
  orphanStart_ = orphanEnd_ = 0;
  WalkTreeById(kBtrfsFreeSpaceTree, &TBtrfs::FreeSpaceTreeItem, "btrfs free space tree");
  // A group is otherwise closed when the next info item arrives, so the last one has to be closed
  // here.
  FinishBlockGroup();
  for (const TBtrfsChunk& c : chunks_) {
    if (!c.HasFreeSpaceInfo) {
      throw EDeclined(rkDamaged, std::string("btrfs free space tree has no entry for block group %d") + kCheckAdvice,
                      c.Logical);
    }
  }
}

// An info item opens a block group, and the extent or bitmap items after it belong to that group
// until the next info item. The group's state lives in members, which the info item resets.
void TBtrfs::FreeSpaceTreeItem(const TBtrfsKey& key, const TParseBuffer& item) {
  // Limits start + length to 2^63 - 1, so the sums below fit int64_t.
  if (key.ObjectId > kMaxAddress || key.Offset > kMaxAddress || key.Offset > kMaxAddress + 1 - key.ObjectId) {
    throw EParseError(rkDamaged, "btrfs free space tree: item range is invalid");
  }
  if (key.Type < kBtrfsFreeSpaceInfo || key.Type > kBtrfsFreeSpaceBitmap) return;
  const auto start = static_cast<int64_t>(key.ObjectId);
  const auto length = static_cast<int64_t>(key.Offset);

  if (key.Type == kBtrfsFreeSpaceInfo) {
    // The previous group must be closed before its cursor and counters are overwritten. This also
    // leaves fstGroup_ at -1, which sends the entries of a leftover group to the orphan test
    // below.
    FinishBlockGroup();
    const int32_t i = FindChunkExact(key.ObjectId, key.Offset);
    if (i < 0) {
      // A range that touches a present chunk without matching it contradicts that chunk, so it
      // cannot be passed over as a leftover.
      if (OverlapsAnyChunk(start, length)) {
        throw EParseError(rkDamaged, "btrfs free space tree: block group %d+%d matches no chunk", start, length);
      }
      // Left behind by a block group that is gone: its entries are passed over.
      orphanStart_ = start;
      orphanEnd_ = start + length;
      return;
    }
    if (item.Size() < kBtrfsFreeSpaceInfoMinBytes) {
      throw EParseError(rkDamaged, "btrfs free space tree: info item for block group %d is %d bytes", start,
                        item.Size());
    }
    TBtrfsChunk& chunk = chunks_[static_cast<size_t>(i)];
    if (chunk.HasFreeSpaceInfo) {
      throw EParseError(rkDamaged, "btrfs free space tree: block group %d appears twice", start);
    }
    const uint32_t flags = item.ReadU32(4);
    if (flags & ~kBtrfsFreeSpaceUsesBitmaps) {
      throw EParseError(rkDamaged, "btrfs free space tree: block group %d has flags 0x%x", start, flags);
    }
    chunk.HasFreeSpaceInfo = true;
    fstGroup_ = i;
    freeExtentExpected_ = item.ReadU32(0);
    usesBitmaps_ = (flags & kBtrfsFreeSpaceUsesBitmaps) != 0;
    // Two positions are tracked: freeCursor_ is how far the group has been compared with the used
    // map, and bitmapEnd_ is where the next bitmap must begin.
    freeCursor_ = bitmapEnd_ = start;
    freeExtentCount_ = 0;
    inFreeRun_ = false;
    return;
  }

  // No group is open, so the entry may only lie wholly inside the last leftover range.
  if (fstGroup_ < 0) {
    if (start >= orphanStart_ && start + length <= orphanEnd_) return;
    throw EParseError(rkDamaged, "btrfs free space tree: free space %d+%d belongs to no block group", start, length);
  }
  const TBtrfsChunk& group = CurrentGroup();
  if (length < 1 || start % sectorSize_ != 0 || length % sectorSize_ != 0 || start < group.Logical ||
      start + length > group.Logical + group.Length) {
    throw EParseError(rkDamaged, "btrfs free space tree: free space %d+%d lies outside block group %d", start, length,
                      group.Logical);
  }
  if ((key.Type == kBtrfsFreeSpaceBitmap) != usesBitmaps_) {
    throw EParseError(rkDamaged, "btrfs free space tree: item %d is not in the form its block group uses", start);
  }
  if (key.Type == kBtrfsFreeSpaceExtent) {
    FreeSpaceExtent(start, length);
  } else {
    FreeSpaceBitmap(start, length, item);
  }
}

// The gap before a free extent must be allocated. With the cursor at 1 MiB, an extent at 3 MiB+1
// MiB checks 1 to 3 MiB as allocated and 3 to 4 MiB as free, then moves the cursor to 4 MiB. An
// extent right at the cursor has an empty gap.
void TBtrfs::FreeSpaceExtent(int64_t start, int64_t length) {
  if (start < freeCursor_) {
    throw EParseError(rkDamaged, "btrfs free space tree extent %d+%d is out of order", start, length);
  }
  CompareFreeRange(freeCursor_, start - freeCursor_, false);
  CompareFreeRange(start, length, true);
  freeCursor_ = start + length;
  ++freeExtentCount_;
}

// Each bit stands for one sector, and a set bit means free. The bitmaps of a group must follow
// each other without gaps, and a free run may cross from one into the next, so the open run is
// kept in members and counted as one extent.
void TBtrfs::FreeSpaceBitmap(int64_t start, int64_t length, const TParseBuffer& item) {
  if (start != bitmapEnd_) {
    throw EParseError(rkDamaged, "btrfs free space tree: bitmap %d does not follow the one before it", start);
  }
  const int64_t n = length / sectorSize_;
  // Ten sectors need two bytes, the last one partly used.
  if (item.Size() != CeilDiv(n, 8)) {
    throw EParseError(rkDamaged, "btrfs free space tree: bitmap %d of %d bytes does not cover %d sectors", start,
                      item.Size(), n);
  }
  const auto bits = TBitVector::CreateFromBytes(item.ReadBytes(0, item.Size()), n);
  int64_t i = 0;
  while (i < n) {
    // Looks for the next change of state. With 4 KiB sectors, bits 0,1,1,0 open a run at sector 1
    // and close it at sector 3, giving a free extent of 8 KiB.
    const int64_t next = bits->FindNext(i, !inFreeRun_);
    // A run still open here goes on in the next bitmap or is closed by FinishBlockGroup.
    if (next < 0) break;
    if (inFreeRun_) {
      FreeSpaceExtent(freeRunStart_, start + next * sectorSize_ - freeRunStart_);
    } else {
      freeRunStart_ = start + next * sectorSize_;
    }
    inFreeRun_ = !inFreeRun_;
    i = next + 1;
  }
  bitmapEnd_ = start + length;
}

// Does nothing if no group is open, so it can be called before the first info item.
void TBtrfs::FinishBlockGroup() {
  if (fstGroup_ < 0) return;
  const TBtrfsChunk& group = CurrentGroup();
  const int64_t end = group.Logical + group.Length;
  if (usesBitmaps_) {
    // Bitmaps must reach the end of the group. Extent items may stop earlier, and the rest is then
    // compared as allocated below.
    if (bitmapEnd_ != end) {
      throw EParseError(rkDamaged, "btrfs free space bitmaps of block group %d stop at %d", group.Logical, bitmapEnd_);
    }
    if (inFreeRun_) {
      FreeSpaceExtent(freeRunStart_, end - freeRunStart_);
      inFreeRun_ = false;
    }
  }
  CompareFreeRange(freeCursor_, end - freeCursor_, false);
  if (freeExtentCount_ != freeExtentExpected_) {
    throw EDeclined(
        rkDamaged,
        std::string("btrfs free space tree says block group %d has %d free extents, it lists %d") + kCheckAdvice,
        group.Logical, freeExtentExpected_, freeExtentCount_);
  }
  // Cleared last, because CurrentGroup is still needed by the comparisons above.
  fstGroup_ = -1;
}

// Compares a logical range with the used map, leaving out superblock stripes, which are marked
// used without an extent. A range of 0 to 256 KiB with a stripe at 64 to 128 KiB is compared as 0
// to 64 and 128 to 256 KiB.
void TBtrfs::CompareFreeRange(int64_t start, int64_t length, bool isFree) {
  const TBtrfsChunk& chunk = CurrentGroup();
  while (length > 0) {
    const TExtent* inside = nullptr;
    int64_t pieceEnd = start + length;
    for (const TExtent& s : chunk.SuperStripes) {
      if (start >= s.Start && start < s.End()) inside = &s;
      // SuperStripes is in no set order, so the whole list is scanned for the nearest stripe that
      // starts later.
      if (s.Start > start && s.Start < pieceEnd) pieceEnd = s.Start;
    }
    if (inside != nullptr) {
      const int64_t skip = std::min(inside->End(), start + length) - start;
      start += skip;
      length -= skip;
      continue;
    }
    const int64_t count = (pieceEnd - start) / sectorSize_;
    // Looking at the first copy is enough, since extents and superblock stripes are marked in
    // every copy alike.
    const int64_t used = usedMap_->CountRange(StripePhysical(chunk, 0, start) / sectorSize_, count);
    if (isFree && used > 0) {
      throw EDeclined(
          rkDamaged,
          std::string("btrfs free space tree calls %d+%d free but the extent tree allocates it") + kCheckAdvice, start,
          pieceEnd - start);
    }
    // A partly used piece fails either way: free space must have no used sector, and allocated
    // space no unused one.
    if (!isFree && used < count) {
      throw EDeclined(
          rkDamaged,
          std::string("btrfs free space tree calls %d+%d allocated but the extent tree does not") + kCheckAdvice, start,
          pieceEnd - start);
    }
    length -= pieceEnd - start;
    start = pieceEnd;
  }
}

// Checks the device ranges claimed by ReadTreeBlock against the used map, one claimed run at a
// time. The extent tree must have been read in full, or its later blocks would seem unallocated.
void TBtrfs::CheckTreeBlocksAllocated() {
  const TBitVector& claimed = treeBlockClaims_->Bits();
  int64_t u = claimed.FindNext(0, true);
  while (u >= 0) {
    int64_t runEnd = claimed.FindNext(u, false);
    // A run that reaches the end of the map has no clear bit after it.
    if (runEnd < 0) runEnd = claimed.Count();
    const int64_t freeSector = usedMap_->FindNext(u, false, runEnd);
    if (freeSector >= 0) {
      throw EDeclined(rkDamaged,
                      std::string("btrfs tree block at %d is not allocated by the extent tree") + kCheckAdvice,
                      freeSector * sectorSize_);
    }
    if (runEnd >= claimed.Count()) break;
    u = claimed.FindNext(runEnd, true);
  }
}
