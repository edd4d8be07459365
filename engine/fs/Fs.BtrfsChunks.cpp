/*
 * Turns btrfs chunk items into records that map logical ranges to places on the device, and
 * answers address lookups on them. ParseChunkItem fills each record, whether the item comes from
 * the array in the superblock or from the chunk tree. The finished lists are sorted by logical
 * address and checked for overlap, and the binary searches behind FindChunk and OverlapsAnyChunk
 * depend on both. MarkSuperblockAreas needs the finished chunk list, and the ranges it records
 * there are consulted later when extents and free space are checked.
 */
#include "engine/fs/Fs.BtrfsChunks.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Btrfs.h"

namespace {

constexpr int64_t kSysArrayStart = 811;
constexpr int64_t kChunkStripeLength = 65536;
// Keeping logical address plus length within this bound lets both be held as int64_t and added
// without overflow.
constexpr uint64_t kMaxLogical = 0x7FFFFFFFFFFFFFFFULL;  // 2^63 - 1
// Device offsets 64 KiB, 64 MiB and 256 GiB. MarkSuperblockAreas also uses the first as a bound on
// logical addresses.
constexpr int64_t kChunkSuperOffsets[3] = {65536, 67108864, 274877906944};
constexpr int64_t kChunkSuperBytes = 4096;
// A superblock copy inside a chunk takes the whole 64 KiB stripe around it out of use.
constexpr int64_t kSuperStripeBytes = 65536;

}  // namespace

// Only the profile bits are looked at, so type 0x22 gives "DUP". A combination of profile bits,
// such as 0x30, has no name and comes out as "profile 0x30".
std::string BtrfsProfileName(uint64_t chunkType) {
  switch (chunkType & kBtrfsProfileMask) {
    case 0:
      return "single";
    case 0x8:
      return "RAID0";
    case 0x10:
      return "RAID1";
    case 0x20:
      return "DUP";
    case 0x40:
      return "RAID10";
    case 0x80:
      return "RAID5";
    case 0x100:
      return "RAID6";
    case 0x200:
      return "RAID1C3";
    case 0x400:
      return "RAID1C4";
    default:
      return Fmt("profile 0x%x", chunkType & kBtrfsProfileMask);
  }
}

// Fills a record from one item. The address, length and type are checked before the record is
// written, but stripes are checked while it is filled, so a throw can leave it half set. Fields
// such as SuperStripes and HasBlockGroup are not touched, so callers pass a fresh record.
void TBtrfs::ParseChunkItem(TBtrfsChunk& chunk, uint64_t logical, const TParseBuffer& item,
                            const std::string& name) const {
  const int64_t size = item.Size();
  if (size < kBtrfsChunkItemBytes) throw EParseError(rkDamaged, "%s: chunk item of %d bytes is too short", name, size);
  const uint16_t stripes = item.ReadU16(44);
  // The size must match the stripe count exactly: two stripes need 48 + 2 * 32 = 112 bytes. This
  // also keeps the stripe reads below inside the item.
  if (size != kBtrfsChunkItemBytes + kBtrfsStripeBytes * stripes) {
    throw EParseError(rkDamaged, "%s: chunk item of %d bytes does not hold %d stripes", name, size, stripes);
  }
  if (logical >= kMaxLogical) throw EParseError(rkDamaged, "%s: chunk logical address 0x%x is invalid", name, logical);
  const uint64_t length = item.ReadU64(0);
  const uint64_t type = item.ReadU64(24);
  if (logical % static_cast<uint64_t>(sectorSize_) != 0) {
    throw EParseError(rkDamaged, "%s: chunk logical address %d is invalid", name, logical);
  }
  // The subtraction cannot wrap, because logical was found to be below kMaxLogical above.
  if (length < 1 || length % static_cast<uint64_t>(sectorSize_) != 0 || length > kMaxLogical - logical) {
    throw EParseError(rkDamaged, "%s: chunk %d has length %d", name, logical, length);
  }
  const uint64_t stripeLength = item.ReadU64(16);
  if (stripeLength != kChunkStripeLength) {
    throw EParseError(rkDamaged, "%s: chunk %d has stripe length %d", name, logical, stripeLength);
  }
  const uint32_t chunkSector = item.ReadU32(40);
  if (chunkSector != static_cast<uint32_t>(sectorSize_)) {
    throw EParseError(rkDamaged, "%s: chunk %d has sector size %d", name, logical, chunkSector);
  }
  // The kind bits (0x7) and the profile mask (0x7F8) together cover everything below 0x800.
  if (type >= 0x800) throw EParseError(rkDamaged, "%s: chunk %d has type flags 0x%x", name, logical, type);
  const uint64_t kinds = type & (kBtrfsChunkData | kBtrfsChunkSystem | kBtrfsChunkMetadata);
  if (kinds == 0) throw EParseError(rkDamaged, "%s: chunk %d has no type", name, logical);
  if ((kinds & kBtrfsChunkSystem) && kinds != kBtrfsChunkSystem) {
    throw EParseError(rkDamaged, "%s: system chunk %d also holds data or metadata", name, logical);
  }
  if (kinds == (kBtrfsChunkData | kBtrfsChunkMetadata) && !(incompat_ & 0x4)) {
    throw EParseError(rkDamaged, "%s: mixed chunk %d without the mixed groups feature", name, logical);
  }
  const uint64_t profile = type & kBtrfsProfileMask;
  // The profile alone decides the number of copies, at most two, which is what the arrays in
  // TBtrfsChunk can hold. The item's own count is only compared with it.
  int32_t expected = 0;
  if (profile == 0) {
    expected = 1;
  } else if (profile == kBtrfsProfileDup) {
    expected = 2;
  } else {
    throw EParseError(rkUnsupported, "%s: chunk %d uses the %s profile, which is not supported", name, logical,
                      BtrfsProfileName(type));
  }
  if (stripes != expected) {
    throw EParseError(rkDamaged, "%s: %s chunk %d has %d stripes", name, BtrfsProfileName(type), logical, stripes);
  }

  chunk.Logical = static_cast<int64_t>(logical);
  chunk.Length = static_cast<int64_t>(length);
  chunk.ChunkType = type;
  chunk.StripeCount = expected;
  for (int32_t i = 0; i < expected; ++i) {
    const int64_t at = kBtrfsChunkItemBytes + kBtrfsStripeBytes * i;
    const uint64_t dev = item.ReadU64(at);
    if (dev != static_cast<uint64_t>(devId_)) {
      throw EParseError(rkDamaged, "%s: chunk %d has a stripe on device %d, which the pool does not list", name,
                        logical, dev);
    }
    const uint64_t offset = item.ReadU64(at + 8);
    // The offset is compared with the device size first, so the subtraction cannot wrap. On a 10
    // GiB device, a 2 GiB chunk at 9 GiB fails because only 1 GiB is left.
    if (offset < static_cast<uint64_t>(kBtrfsReservedBytes) || offset % static_cast<uint64_t>(sectorSize_) != 0 ||
        offset > static_cast<uint64_t>(devTotalBytes_) || length > static_cast<uint64_t>(devTotalBytes_) - offset) {
      throw EParseError(rkDamaged, "%s: chunk %d stripe %d at %d lies outside the device", name, logical, i, offset);
    }
    if (!item.SameBytes(at + 16, devUuid_)) {
      throw EParseError(rkDamaged, "%s: chunk %d stripe %d names another device", name, logical, i);
    }
    chunk.StripeOffsets[static_cast<size_t>(i)] = static_cast<int64_t>(offset);
    // DevTreeItem sets this once the device tree has named the stripe.
    chunk.StripeSeen[static_cast<size_t>(i)] = false;
  }
}

// Walks size bytes of key and chunk item pairs laid end to end. A size of zero leaves the list
// empty.
void TBtrfs::ReadSysChunkArray(const TParseBuffer& superblock, int64_t size) {
  sysChunks_.clear();
  const std::string name = "btrfs system chunk array";
  int64_t p = kSysArrayStart;
  const int64_t end = kSysArrayStart + size;
  while (p < end) {
    // The key and the fixed part of the item must fit before the stripe count is read from them.
    if (end - p < kBtrfsKeyBytes + kBtrfsChunkItemBytes) throw EParseError(rkDamaged, "%s ends inside an entry", name);
    const TBtrfsKey key = ReadKey(superblock, p);
    if (key.Type != kBtrfsChunkItem || key.ObjectId != kBtrfsFirstChunkTreeObject) {
      throw EParseError(rkDamaged, "%s holds an item that is not a chunk", name);
    }
    p += kBtrfsKeyBytes;
    // No item length is stored here, so it follows from the stripe count, and the next key starts
    // right after the last stripe.
    const int64_t itemLength = kBtrfsChunkItemBytes + kBtrfsStripeBytes * superblock.ReadU16(p + 44);
    if (itemLength > end - p) throw EParseError(rkDamaged, "%s ends inside a chunk", name);
    TBtrfsChunk chunk;
    ParseChunkItem(chunk, key.Offset, *superblock.Slice(name, p, itemLength), name);
    if (!(chunk.ChunkType & kBtrfsChunkSystem)) {
      throw EParseError(rkDamaged, "%s holds chunk %d, which is not a system chunk", name, chunk.Logical);
    }
    sysChunks_.push_back(chunk);
    p += itemLength;
  }
  SortChunks(sysChunks_);
  CheckChunkOverlap(sysChunks_);
}

void TBtrfs::SortChunks(TBtrfsChunks& chunks) {
  // Stable: chunks with equal addresses keep their order (and are then refused as overlapping).
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const TBtrfsChunk& a, const TBtrfsChunk& b) { return a.Logical < b.Logical; });
}

// Expects a sorted list, since only neighbours are compared. Two chunks with the same address
// count as overlapping because a length is at least 1.
void TBtrfs::CheckChunkOverlap(const TBtrfsChunks& chunks) {
  for (size_t i = 1; i < chunks.size(); ++i) {
    if (chunks[i].Logical < chunks[i - 1].Logical + chunks[i - 1].Length) {
      throw EParseError(rkDamaged, "btrfs chunks %d and %d overlap", chunks[i - 1].Logical, chunks[i].Logical);
    }
  }
  // Logical order says nothing about device order, so the device ranges are gathered and checked
  // separately, including the two copies of one DUP chunk against each other.
  TClaimedRanges ranges;
  for (const TBtrfsChunk& c : chunks) {
    for (int32_t s = 0; s < c.StripeCount; ++s) ranges.Add(c.StripeOffsets[static_cast<size_t>(s)], c.Length);
  }
  ranges.CheckNoOverlap();
}

// Returns an index into the active list, or -1. With chunks at 1 MiB+4 MiB and 8 MiB+8 MiB,
// address 6 MiB steps back to the first chunk, is 5 MiB into its 4 MiB, and so lies in a gap.
int32_t TBtrfs::FindChunk(uint64_t logical) const {
  const TBtrfsChunks& chunks = ActiveChunks();
  if (logical > static_cast<uint64_t>(INT64_MAX)) return -1;
  const auto at = static_cast<int64_t>(logical);
  // The last chunk that starts at or before the address.
  auto it =
      std::upper_bound(chunks.begin(), chunks.end(), at, [](int64_t v, const TBtrfsChunk& c) { return v < c.Logical; });
  if (it == chunks.begin()) return -1;
  --it;
  if (at - it->Logical >= it->Length) return -1;
  return static_cast<int32_t>(it - chunks.begin());
}

// The whole range must lie in one chunk, even if another chunk follows directly, because
// neighbouring logical chunks need not be neighbours on the device. The caller turns the index
// into a device address with StripePhysical.
int32_t TBtrfs::MapLogical(uint64_t logical, int64_t count, const std::string& name) const {
  const int32_t i = FindChunk(logical);
  if (i < 0) throw EParseError(rkDamaged, "%s: logical %d+%d lies outside every chunk", name, logical, count);
  const TBtrfsChunk& c = ActiveChunks()[static_cast<size_t>(i)];
  if (count > c.Logical + c.Length - static_cast<int64_t>(logical)) {
    throw EParseError(rkDamaged, "%s: logical %d+%d runs past the end of its chunk", name, logical, count);
  }
  return i;
}

// Chunks do not overlap, so the chunk that holds the address is the only candidate for an exact
// match.
int32_t TBtrfs::FindChunkExact(uint64_t logical, uint64_t length) const {
  const int32_t i = FindChunk(logical);
  if (i < 0) return -1;
  const TBtrfsChunk& c = ActiveChunks()[static_cast<size_t>(i)];
  return static_cast<uint64_t>(c.Logical) == logical && static_cast<uint64_t>(c.Length) == length ? i : -1;
}

// For a chunk at logical 5 MiB with a copy at 20 MiB, address 7 MiB maps to 22 MiB. Nothing is
// range checked here, so the address must already be known to lie in the chunk.
int64_t TBtrfs::StripePhysical(const TBtrfsChunk& chunk, int32_t stripe, int64_t logical) {
  return chunk.StripeOffsets[static_cast<size_t>(stripe)] + (logical - chunk.Logical);
}

// Searching by chunk end works because the ends of sorted, non-overlapping chunks ascend too.
// Ranges are half open: 5 MiB+3 MiB does not touch a chunk that starts at 8 MiB.
bool TBtrfs::OverlapsAnyChunk(int64_t start, int64_t length) const {
  const TBtrfsChunks& chunks = ActiveChunks();
  const int64_t end = CheckedAdd(start, length);
  // The first chunk that ends after start.
  auto it = std::upper_bound(chunks.begin(), chunks.end(), start,
                             [](int64_t v, const TBtrfsChunk& c) { return v < c.Logical + c.Length; });
  return it != chunks.end() && it->Logical < end;
}

// Has to run before the extent and free space trees are walked, because AddUsedExtent and
// CompareFreeRange look at the SuperStripes recorded here.
void TBtrfs::MarkSuperblockAreas() {
  // The first MiB: the boot loader area, the primary superblock and the space up to the first
  // chunk that btrfs leaves to boot loaders (some keep their environment block there).
  MarkUsed(0, std::min(kBtrfsReservedBytes, devTotalBytes_));
  for (const int64_t offset : kChunkSuperOffsets) {
    if (offset + kChunkSuperBytes >= devTotalBytes_) continue;
    MarkUsed(offset, kChunkSuperBytes);
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const TBtrfsChunk& chunk = chunks_[c];
      for (int32_t s = 0; s < chunk.StripeCount; ++s) {
        const int64_t stripe = chunk.StripeOffsets[static_cast<size_t>(s)];
        if (offset < stripe || offset >= stripe + chunk.Length) continue;
        // Rounds down to a 64 KiB step counted from the start of the chunk's copy. A superblock
        // 100 KiB into it gives e = 64 KiB, and the range is cut short if the chunk ends first.
        const int64_t e = (offset - stripe) / kSuperStripeBytes * kSuperStripeBytes;
        AddSuperStripe(static_cast<int32_t>(c), chunk.Logical + e, std::min(kSuperStripeBytes, chunk.Length - e));
      }
    }
  }
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const TBtrfsChunk& chunk = chunks_[c];
    // Logical addresses below 64 KiB are withheld as well: a chunk at logical 16384 loses its
    // first 49152 bytes.
    if (chunk.Logical < kChunkSuperOffsets[0]) {
      AddSuperStripe(static_cast<int32_t>(c), chunk.Logical,
                     std::min(kChunkSuperOffsets[0] - chunk.Logical, chunk.Length));
    }
  }
}

// The logical range is recorded once but marked used in every copy, so a superblock inside one DUP
// copy also withholds the matching part of the other.
void TBtrfs::AddSuperStripe(int32_t chunkIndex, int64_t logical, int64_t length) {
  TBtrfsChunk& chunk = chunks_[static_cast<size_t>(chunkIndex)];
  chunk.SuperStripes.push_back({logical, length});
  for (int32_t s = 0; s < chunk.StripeCount; ++s) MarkUsed(StripePhysical(chunk, s, logical), length);
}
