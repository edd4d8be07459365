/*
 * Turns an ext volume into a map of used clusters, or throws when it is damaged, unsupported or
 * not cleanly unmounted. Read creates one TExt per call and BuildMap drives it from the superblock
 * through the group bitmaps to the swap files. The steps share TExt's fields, so ReadSuperblock
 * has to run first, and LoadGroups before code that needs used_. Block numbers count from the
 * start of the volume, map clusters from firstDataBlock_.
 */
#include "engine/fs/Fs.Ext.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"

const TExtReader ExtReaderClass;

namespace {

constexpr int64_t kSuperblockOffset = 1024;
constexpr int32_t kSuperblockBytes = 1024;
constexpr uint16_t kExtMagic = 0xEF53;

// Feature bits.
constexpr uint32_t kCompatHasJournal = 0x4;
constexpr uint32_t kCompatSparseSuper2 = 0x200;
constexpr uint32_t kIncompatRecover = 0x4;
constexpr uint32_t kIncompatJournalDev = 0x8;
constexpr uint32_t kIncompatMetaBg = 0x10;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatMmp = 0x100;
constexpr uint32_t kIncompatFlexBg = 0x200;
constexpr uint32_t kIncompatCsumSeed = 0x2000;
// The recovery and journal-device bits (0x4 and 0x8) are part of this mask, so those volumes pass
// the unknown-feature test and reach their own refusals further down.
constexpr uint32_t kExtIncompatKnown = 0x3F7DE;
constexpr uint32_t kIncompatExt4 = 0x3E7C0;
constexpr uint32_t kRoSparseSuper = 0x1;
constexpr uint32_t kRoGdtCsum = 0x10;
constexpr uint32_t kRoBigalloc = 0x200;
constexpr uint32_t kRoMetadataCsum = 0x400;
constexpr uint32_t kRoKnown = 0x1B77F;
constexpr uint32_t kRoExt4 = 0x1A778;

constexpr uint32_t kMaxClusterLog = 20;

constexpr uint32_t kMmpMagic = 0x004D4D50;
constexpr uint32_t kMmpClean = 0xFF4D4D50;

// No file system made by the standard tools has smaller groups; fewer blocks per group would let
// a crafted superblock demand one descriptor and one bitmap read for every handful of blocks.
constexpr int64_t kMinBlocksPerGroup = 256;

}  // namespace

// The superblock fills bytes 1024 to 2047, hence the 2048-byte minimum; its magic sits 56 bytes
// in, at 1080.
bool TExtReader::Probe(const TParseBuffer& boot) const {
  return boot.Size() >= 2048 && boot.ReadU16(1080) == kExtMagic;
}

std::unique_ptr<TVolumeMap> TExtReader::Read(TContainer& container, int64_t start, int64_t length) const {
  TExt ext(container, start, length);
  return ext.BuildMap();
}

TExt::TExt(TContainer& container, int64_t volumeStart, int64_t volumeLength)
    : container_(&container), volumeStart_(volumeStart), volumeLength_(volumeLength) {}

// The order matters: ReadSuperblock supplies the sizes the other steps divide by, LoadGroups
// creates used_, and ScanRootForSwap tests swap blocks against used_, so the bitmap is moved into
// the map last.
std::unique_ptr<TVolumeMap> TExt::BuildMap() {
  ReadSuperblock();
  CheckMmp();
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(kind_);
  // Cluster 0 of the map is firstDataBlock_, not the start of the partition: with 1 KiB blocks and
  // first data block 1 the map starts 1024 bytes in.
  map->SetStart(volumeStart_ + firstDataBlock_ * blockSize_);
  map->SetLength(volumeLength_ - firstDataBlock_ * blockSize_);
  map->SetClusterSize(static_cast<int32_t>(ClusterBytes()));
  map->SetLabel(volumeName_);
  LoadGroups();
  map->SetClusterCount(used_->Count());
  ScanRootForSwap(*map);
  map->SetAllocation(std::move(used_));
  return map;
}

// Sizes are range-checked before they serve as divisors or shifts. Structural faults raise
// EParseError; the clean-state tests at the end raise EDeclined, with a message that says how to
// clean the volume.
void TExt::ReadSuperblock() {
  const auto sb =
      container_->ReadStructure("ext superblock", CheckedAdd(volumeStart_, kSuperblockOffset), kSuperblockBytes);
  if (sb->ReadU16(56) != kExtMagic) throw EParseError(rkDamaged, "ext superblock magic is missing");
  const uint32_t blockLog = sb->ReadU32(24);
  if (blockLog >= 7) throw EParseError(rkDamaged, "ext block size log %d is invalid", blockLog);
  blockSize_ = 1024 << blockLog;

  const uint32_t revision = sb->ReadU32(76);
  if (revision != 0) {
    compatFeatures_ = sb->ReadU32(92);
    incompatFeatures_ = sb->ReadU32(96);
    roCompatFeatures_ = sb->ReadU32(100);
    inodeSize_ = sb->ReadU16(88);
  } else {
    inodeSize_ = 128;
  }
  if (incompatFeatures_ & ~kExtIncompatKnown) {
    throw EParseError(rkUnsupported, "ext incompatible feature 0x%x is not supported",
                      incompatFeatures_ & ~kExtIncompatKnown);
  }
  if (roCompatFeatures_ & ~kRoKnown) {
    throw EParseError(rkUnsupported, "ext read-only feature 0x%x is not supported", roCompatFeatures_ & ~kRoKnown);
  }
  if (incompatFeatures_ & kIncompatJournalDev) {
    throw EParseError(rkUnsupported, "ext journal device, not a file system");
  }
  if (inodeSize_ < 128 || inodeSize_ > blockSize_ || (inodeSize_ & (inodeSize_ - 1)) != 0) {
    throw EParseError(rkDamaged, "ext inode size %d is invalid", inodeSize_);
  }

  uint64_t blocks = sb->ReadU32(4);
  if (incompatFeatures_ & kIncompat64Bit) blocks |= static_cast<uint64_t>(sb->ReadU32(336)) << 32;
  const uint32_t firstData = sb->ReadU32(20);
  if (firstData > 1 || firstData >= blocks)
    throw EParseError(rkDamaged, "ext first data block %d is invalid", firstData);
  if (static_cast<uint64_t>(volumeLength_ / blockSize_) < blocks) {
    throw EParseError(rkDamaged, "ext %d blocks of %d bytes do not fit the %d-byte partition", blocks, blockSize_,
                      volumeLength_);
  }
  blocksCount_ = static_cast<int64_t>(blocks);
  firstDataBlock_ = firstData;

  if (roCompatFeatures_ & kRoBigalloc) {
    const uint32_t clusterLog = sb->ReadU32(28);
    // The map's cluster size is a 32-bit count of bytes: clusters stop at 1 GiB (log 20).
    if (clusterLog < blockLog || clusterLog - blockLog > 16 || clusterLog > kMaxClusterLog) {
      throw EParseError(rkDamaged, "ext cluster size log %d is invalid", clusterLog);
    }
    // With 4 KiB blocks (log 2) and 64 KiB clusters (log 6) this is 1 << 4 = 16 blocks; 32768
    // clusters per group then demand 524288 blocks per group.
    blocksPerCluster_ = int64_t{1} << (clusterLog - blockLog);
    clustersPerGroup_ = sb->ReadU32(36);
    blocksPerGroup_ = sb->ReadU32(32);
    if (clustersPerGroup_ * blocksPerCluster_ != blocksPerGroup_) {
      throw EParseError(rkDamaged, "ext blocks per group do not match clusters per group");
    }
  } else {
    blocksPerCluster_ = 1;
    clustersPerGroup_ = blocksPerGroup_ = sb->ReadU32(32);
  }
  // One bitmap block holds 8 bits per byte, so 4 KiB blocks allow 32768 clusters. Refusing 0 also
  // keeps blocksPerGroup_ from being 0 in the division below.
  if (clustersPerGroup_ == 0 || clustersPerGroup_ > 8 * static_cast<int64_t>(blockSize_)) {
    throw EParseError(rkDamaged, "ext %d clusters per group cannot fit one bitmap block", clustersPerGroup_);
  }
  // The last group may be short: 20480 blocks at 8192 per group give 3 groups, the third with 4096
  // blocks.
  groupCount_ = CeilDiv(blocksCount_ - firstDataBlock_, blocksPerGroup_);

  if (incompatFeatures_ & kIncompat64Bit) {
    descSize_ = sb->ReadU16(254);
    // The upper limit of 1024 is the smallest block size, so descPerBlock_ is at least 1.
    if (descSize_ < 64 || descSize_ > 1024 || (descSize_ & (descSize_ - 1)) != 0) {
      throw EParseError(rkDamaged, "ext descriptor size %d is invalid", descSize_);
    }
  } else {
    descSize_ = 32;
  }
  descPerBlock_ = blockSize_ / descSize_;
  descBlocks_ = CeilDiv(groupCount_, descPerBlock_);
  reservedGdtBlocks_ = sb->ReadU16(206);
  if (incompatFeatures_ & kIncompatMetaBg) {
    const uint32_t firstMeta = sb->ReadU32(260);
    if (firstMeta > descBlocks_) {
      throw EParseError(rkDamaged, "ext first meta block group %d lies past the descriptors", firstMeta);
    }
    firstMetaBg_ = firstMeta;
    // From here descBlocks_ counts just the descriptor blocks stored after the superblock. With 64
    // descriptors per block, 200 groups need 4 blocks; a firstMetaBg_ of 2 leaves 2 there, and
    // groups from 128 on keep theirs inside their own meta block group.
    descBlocks_ = firstMetaBg_;
  }

  const uint32_t inodesPerGroup = sb->ReadU32(40);
  if (inodesPerGroup == 0 || inodesPerGroup > 8 * static_cast<uint32_t>(blockSize_)) {
    throw EParseError(rkDamaged, "ext %d inodes per group cannot fit one bitmap block", inodesPerGroup);
  }
  inodesPerGroup_ = inodesPerGroup;
  inodeTableBlocks_ = CeilDiv(static_cast<int64_t>(inodeSize_) * inodesPerGroup_, blockSize_);
  CheckGroupCount();

  if (compatFeatures_ & kCompatSparseSuper2) {
    backupGroups_ = {sb->ReadU32(588), sb->ReadU32(592)};
  }
  ListSparseGroups();
  uuid_ = sb->ReadBytes(104, 16);
  volumeName_ = sb->ReadAnsi(120, 16);

  metadataCsum_ = (roCompatFeatures_ & kRoMetadataCsum) != 0;
  groupDescCsum_ = metadataCsum_ || (roCompatFeatures_ & kRoGdtCsum) != 0;
  if (metadataCsum_) {
    const uint8_t type = sb->ReadU8(373);
    if (type != 1) throw EParseError(rkUnsupported, "ext checksum type %d is unknown", type);
    if (UpdateCrc32C(0xFFFFFFFF, sb->Ptr(0, 1020), 1020) != sb->ReadU32(1020)) {
      throw EParseError(rkDamaged, "ext superblock fails its checksum");
    }
    // The seed starts the descriptor, bitmap, inode and extent block checksums. It is either
    // stored or derived from uuid_, which must therefore be read before this.
    csumSeed_ = (incompatFeatures_ & kIncompatCsumSeed) ? sb->ReadU32(624) : UpdateCrc32C(0xFFFFFFFF, uuid_);
  }

  hasMmp_ = (incompatFeatures_ & kIncompatMmp) != 0;
  if (hasMmp_) {
    mmpBlock_ = sb->ReadI64(360);
    if (mmpBlock_ < firstDataBlock_ || mmpBlock_ >= blocksCount_) {
      throw EParseError(rkDamaged, "ext MMP block %d lies outside the file system", mmpBlock_);
    }
  }

  // The clean-state tests begin here. While the journal waits for replay, the bitmaps on disk may
  // lack allocations it holds, and a map built from them would miss used blocks.
  if (incompatFeatures_ & kIncompatRecover) {
    throw EDeclined(rkUnclean, "ext journal needs recovery; run e2fsck in the guest and unmount it cleanly");
  }
  const uint16_t state = sb->ReadU16(58);
  if (!(state & 0x1)) {
    throw EDeclined(rkUnclean,
                    "ext file system was not cleanly unmounted; run e2fsck in the guest and unmount it cleanly");
  }
  if (state & 0x2) {
    throw EDeclined(rkUnclean, "ext file system has recorded errors; run e2fsck in the guest and unmount it cleanly");
  }
  if (state & 0x4) {
    throw EDeclined(rkUnclean, "ext orphan recovery is in progress; run e2fsck in the guest and unmount it cleanly");
  }
  if (sb->ReadU32(232) != 0) {
    throw EDeclined(rkUnclean, "ext orphan inodes are pending; run e2fsck in the guest and unmount it cleanly");
  }

  if (compatFeatures_ & kCompatHasJournal) journalInode_ = sb->ReadU32(224);
  if ((incompatFeatures_ & kIncompatExt4) || (roCompatFeatures_ & kRoExt4)) {
    kind_ = fkExt4;
  } else if (compatFeatures_ & kCompatHasJournal) {
    kind_ = fkExt3;
  } else {
    kind_ = fkExt2;
  }
  // File runs are numbered in blocks from firstDataBlock_, also under bigalloc, where the map
  // itself counts larger clusters. InodeRuns subtracts firstDataBlock_ to match this geometry.
  geometry_ = MakeRunGeometry(*container_, volumeStart_ + firstDataBlock_ * blockSize_, blockSize_,
                              blocksCount_ - firstDataBlock_);
}

// Every group has its own block bitmap, inode bitmap and inode table, and the descriptors of all
// groups are stored once in full: a superblock whose groups could not hold that much is crafted
// or damaged. Refusing it here bounds the descriptor array, the bitmap reads and the metadata
// marking by the volume's size before anything is allocated.
void TExt::CheckGroupCount() const {
  if (blocksPerGroup_ < kMinBlocksPerGroup) {
    throw EParseError(rkDamaged, "ext %d blocks per group are too few", blocksPerGroup_);
  }
  // The 2 stands for the two bitmap blocks, the + 1 below for the superblock: 3 groups with
  // 512-block inode tables need 3 x 514 + 1 + 1 = 1544 blocks.
  const int64_t perGroup = CheckedAdd(inodeTableBlocks_, 2);
  const int64_t metadata = CheckedAdd(CheckedMul(groupCount_, perGroup), CeilDiv(groupCount_, descPerBlock_) + 1);
  if (metadata > blocksCount_ - firstDataBlock_) {
    throw EParseError(rkDamaged, "ext %d groups cannot hold their metadata in %d blocks", groupCount_,
                      blocksCount_ - firstDataBlock_);
  }
}

void TExt::CheckMmp() {
  if (!hasMmp_) return;
  const auto mmp = container_->ReadStructure("ext MMP block", BlockOffset(mmpBlock_), blockSize_);
  if (mmp->ReadU32(0) != kMmpMagic) throw EParseError(rkDamaged, "ext MMP block has no magic");
  if (mmp->ReadU32(4) != kMmpClean) {
    throw EDeclined(rkInUse,
                    "ext multi-mount protection says the file system is in use or was not cleanly unmounted; "
                    "run e2fsck in the guest and unmount it cleanly");
  }
}

int64_t TExt::BlockOffset(int64_t block) const { return CheckedAdd(volumeStart_, CheckedMul(block, blockSize_)); }

TBytes TExt::ReadBlock(int64_t block, const std::string& name) {
  if (block < firstDataBlock_ || block >= blocksCount_) {
    throw EParseError(rkDamaged, "%s: block %d lies outside the file system", name, block);
  }
  TBytes data(static_cast<size_t>(blockSize_));
  container_->Read(BlockOffset(block), data.data(), blockSize_);
  return data;
}

int64_t TExt::GroupFirstBlock(int64_t group) const { return group * blocksPerGroup_ + firstDataBlock_; }

// The last group may be short, and a cluster cut off by the end of the file system is not counted:
// 100 blocks at 16 per cluster give 6, and the last 4 blocks belong to no map cluster.
int64_t TExt::GroupClusterCount(int64_t group) const {
  return std::min(blocksPerGroup_, blocksCount_ - GroupFirstBlock(group)) / blocksPerCluster_;
}

// Groups 1 and the powers of 3, 5 and 7 below the group count: a few dozen at most, listed once
// so the per-group questions need no loop.
void TExt::ListSparseGroups() {
  sparseGroups_.clear();
  for (int64_t base : {3, 5, 7}) {
    for (int64_t p = base; p < groupCount_; p *= base) sparseGroups_.push_back(p);
  }
  // Group 1 is the zeroth power, which the loops skip. With 50 groups the sorted list is 1, 3, 5,
  // 7, 9, 25, 27, 49; the binary search in GroupHasSuperblock needs that order.
  sparseGroups_.push_back(1);
  std::sort(sparseGroups_.begin(), sparseGroups_.end());
}

bool TExt::GroupHasSuperblock(int64_t group) const {
  if (group == 0) return true;
  if (compatFeatures_ & kCompatSparseSuper2) return group == backupGroups_[0] || group == backupGroups_[1];
  if (!(roCompatFeatures_ & kRoSparseSuper)) return true;
  return std::binary_search(sparseGroups_.begin(), sparseGroups_.end(), group);
}

bool TExt::MetaBgGroup(int64_t group) const {
  return (incompatFeatures_ & kIncompatMetaBg) && group >= firstMetaBg_ * descPerBlock_;
}

// A meta block group spans descPerBlock_ groups and keeps its one descriptor block in its first,
// second and last group: 128, 129 and 191 for 64 groups from 128 on. In the older layout the
// descriptors follow each superblock copy.
int64_t TExt::GroupDescBlocks(int64_t group) const {
  if (MetaBgGroup(group)) {
    const int64_t m = group % descPerBlock_;
    return (m == 0 || m == 1 || m == descPerBlock_ - 1) ? 1 : 0;
  }
  return GroupHasSuperblock(group) ? descBlocks_ : 0;
}

int64_t TExt::GroupOverhead(int64_t group) const {
  int64_t n = GroupDescBlocks(group);
  if (GroupHasSuperblock(group)) n += MetaBgGroup(group) ? 1 : 1 + reservedGdtBlocks_;
  return n;
}

int64_t TExt::OverheadStart(int64_t group) const {
  return group == 0 ? std::max(GroupFirstBlock(0), SuperblockBlock()) : GroupFirstBlock(group);
}

// With 64 descriptors per block, group 130 falls in d = 2. With 4 KiB blocks the older layout puts
// that at block 0 + 1 + 2 = 3; with firstMetaBg_ = 2 it lies at the start of group 128, after a
// superblock copy if there is one.
int64_t TExt::DescriptorBlock(int64_t group) const {
  const int64_t d = group / descPerBlock_;
  if ((incompatFeatures_ & kIncompatMetaBg) && d >= firstMetaBg_) {
    const int64_t first = d * descPerBlock_;
    return OverheadStart(first) + (GroupHasSuperblock(first) ? 1 : 0);
  }
  return SuperblockBlock() + 1 + d;
}

// Fetches the descriptor, verifies its checksum where the volume has one and range-checks its
// pointers, so callers may use the returned block numbers directly. One block stays cached:
// LoadGroups asks in ascending order and so reads each descriptor block once.
TExtGroup TExt::ReadGroupDescriptor(int64_t group) {
  const int64_t block = DescriptorBlock(group);
  if (block != descCacheBlock_ || !descCache_) {
    // One buffer per descriptor block: its descriptors are read in place, every field lies
    // inside the block (descriptors per block = block size / descriptor size).
    descCache_ = std::make_unique<TParseBuffer>("ext group descriptors", ReadBlock(block, "ext group descriptors"),
                                                BlockOffset(block));
    descCacheBlock_ = block;
  }
  const TParseBuffer& d = *descCache_;
  const int64_t at = (group % descPerBlock_) * descSize_;

  TExtGroup g;
  uint64_t blockBitmap = d.ReadU32(at + 0);
  uint64_t inodeBitmap = d.ReadU32(at + 4);
  uint64_t inodeTable = d.ReadU32(at + 8);
  g.FreeClusters = d.ReadU16(at + 12);
  g.Flags = d.ReadU16(at + 18);
  g.BlockBitmapChecksum = d.ReadU16(at + 24);
  if (descSize_ >= 64) {
    blockBitmap |= static_cast<uint64_t>(d.ReadU32(at + 32)) << 32;
    inodeBitmap |= static_cast<uint64_t>(d.ReadU32(at + 36)) << 32;
    inodeTable |= static_cast<uint64_t>(d.ReadU32(at + 40)) << 32;
    g.FreeClusters |= static_cast<int64_t>(d.ReadU16(at + 44)) << 16;
    g.BlockBitmapChecksum |= static_cast<uint32_t>(d.ReadU16(at + 56)) << 16;
    g.Wide = true;
  }

  if (groupDescCsum_) {
    // The group number is hashed in first, so an intact descriptor found in the wrong slot fails
    // too. Both variants leave out the stored checksum at bytes 30 and 31, but CRC-32C hashes two
    // zero bytes in its place while CRC-16 skips it.
    const uint8_t le[4] = {static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8),
                           static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 24)};
    const uint8_t zero[2] = {0, 0};
    uint16_t sum;
    if (metadataCsum_) {
      uint32_t crc = UpdateCrc32C(csumSeed_, le, 4);
      crc = UpdateCrc32C(crc, d.Ptr(at, 30), 30);
      crc = UpdateCrc32C(crc, zero, 2);
      if (descSize_ > 32) crc = UpdateCrc32C(crc, d.Ptr(at + 32, descSize_ - 32), descSize_ - 32);
      sum = static_cast<uint16_t>(crc & 0xFFFF);
    } else {
      uint16_t crc = UpdateCrc16(0xFFFF, uuid_);
      crc = UpdateCrc16(crc, le, 4);
      crc = UpdateCrc16(crc, d.Ptr(at, 30), 30);
      if (descSize_ > 32) crc = UpdateCrc16(crc, d.Ptr(at + 32, descSize_ - 32), descSize_ - 32);
      sum = crc;
    }
    if (sum != d.ReadU16(at + 30)) {
      throw EDeclined(rkDamaged,
                      "ext group %d descriptor fails its checksum; run e2fsck in the guest and unmount it cleanly",
                      group);
    }
  }

  const auto inFs = [&](uint64_t b) {
    return b >= static_cast<uint64_t>(firstDataBlock_) && b < static_cast<uint64_t>(blocksCount_);
  };
  // The comparison is unsigned and precedes the casts, so huge values cannot slip through as
  // negative ones. CheckGroupCount made sure inodeTableBlocks_ is smaller than blocksCount_, so
  // the subtraction stays positive, and the whole table has to fit.
  if (!inFs(blockBitmap) || !inFs(inodeBitmap) || inodeTable < static_cast<uint64_t>(firstDataBlock_) ||
      inodeTable > static_cast<uint64_t>(blocksCount_ - inodeTableBlocks_)) {
    throw EParseError(rkDamaged, "ext group %d places its bitmaps or inode table outside the file system", group);
  }
  g.BlockBitmap = static_cast<int64_t>(blockBitmap);
  g.InodeBitmap = static_cast<int64_t>(inodeBitmap);
  g.InodeTable = static_cast<int64_t>(inodeTable);
  const int64_t count = GroupClusterCount(group);
  if (g.FreeClusters > count) {
    throw EParseError(rkDamaged, "ext group %d claims %d free clusters of %d", group, g.FreeClusters, count);
  }
  return g;
}

void TExt::MarkBlocksUsed(int64_t first, int64_t count) { MarkBlocks(*used_, first, count); }

void TExt::MarkBlocks(TBitVector& bits, int64_t first, int64_t count) const {
  if (count < 1) return;
  // Both ends round outwards to whole clusters: with 16 blocks per cluster and first data block 0,
  // blocks 30 to 33 set clusters 1 and 2. A range lying wholly in the cut-off last cluster gives
  // hi < lo and sets nothing.
  const int64_t lo = (first - firstDataBlock_) / blocksPerCluster_;
  const int64_t hi = std::min((CheckedAdd(first, count) - 1 - firstDataBlock_) / blocksPerCluster_, bits.Count() - 1);
  if (lo < 0 || hi < lo) return;
  bits.SetRange(lo, hi - lo + 1, true);
}

void TExt::LoadGroupBitmap(int64_t group, const TExtGroup& desc) {
  const int64_t n = GroupClusterCount(group);
  const int64_t base = group * clustersPerGroup_;
  const int64_t first = GroupFirstBlock(group);
  const int64_t end = first + std::min(blocksPerGroup_, blocksCount_ - first);
  // The flag means something only where the descriptors are checksummed: elsewhere the kernel
  // reads the bitmap whatever the flag says, so a stale flag must not hide allocated blocks.
  if (groupDescCsum_ && (desc.Flags & kExtBlockUninit)) {
    const bool flex = (incompatFeatures_ & kIncompatFlexBg) != 0;
    const auto inGroup = [&](int64_t b) { return b >= first && b < end; };
    // The flag says the bitmap on disk was not initialised, so the used clusters are derived from
    // the layout. With flex_bg the bitmaps and inode table may live in another group; they must
    // not count here, as the free count below covers this group alone, and LoadGroups marks them
    // later.
    MarkBlocksUsed(OverheadStart(group), GroupOverhead(group));
    if (inGroup(desc.BlockBitmap) || !flex) MarkBlocksUsed(desc.BlockBitmap, 1);
    if (inGroup(desc.InodeBitmap) || !flex) MarkBlocksUsed(desc.InodeBitmap, 1);
    if (inGroup(desc.InodeTable)) {
      MarkBlocksUsed(desc.InodeTable, std::min(inodeTableBlocks_, end - desc.InodeTable));
    } else if (!flex) {
      MarkBlocksUsed(desc.InodeTable, inodeTableBlocks_);
    }
  } else {
    // The descriptor's check put the bitmap inside the file system: the name is never shown.
    const TBytes bitmap = ReadBlock(desc.BlockBitmap, "ext block bitmap");
    if (metadataCsum_) {
      // The checksum covers the bits of a full group, also for a short last one: 32768 clusters
      // make 4096 bytes. Small descriptors store just its low 16 bits.
      uint32_t crc = UpdateCrc32C(csumSeed_, bitmap.data(), static_cast<size_t>(clustersPerGroup_ / 8));
      if (!desc.Wide) crc &= 0xFFFF;
      if (crc != desc.BlockBitmapChecksum) {
        throw EDeclined(rkDamaged,
                        "ext group %d block bitmap fails its checksum; run e2fsck in the guest and unmount it cleanly",
                        group);
      }
    }
    used_->OrBytes(base, bitmap, n);
  }
  // The descriptor's free count is a second witness for the bitmap. A cut-off last cluster is
  // missing from the map but may be counted as free on disk, so there a descriptor value one
  // higher is accepted, such as 5 against 4.
  const int64_t free = n - used_->CountRange(base, n);
  const bool lastPartial = group == groupCount_ - 1 && (end - first) % blocksPerCluster_ != 0;
  if (desc.FreeClusters != free && !(lastPartial && desc.FreeClusters == free + 1)) {
    throw EDeclined(rkDamaged,
                    "ext group %d descriptor says %d free clusters, its bitmap %d; run e2fsck in the guest and "
                    "unmount it cleanly",
                    group, desc.FreeClusters, free);
  }
}

// The second pass marks metadata the bitmaps may have left out. It must wait until the free counts
// of all groups are compared, because with flex_bg one group's tables can lie in another and early
// marks would upset that group's count.
void TExt::LoadGroups() {
  used_ = std::make_unique<TBitVector>((blocksCount_ - firstDataBlock_) / blocksPerCluster_);
  groups_.assign(static_cast<size_t>(groupCount_), TExtGroup{});
  for (int64_t g = 0; g < groupCount_; ++g) {
    groups_[static_cast<size_t>(g)] = ReadGroupDescriptor(g);
    LoadGroupBitmap(g, groups_[static_cast<size_t>(g)]);
  }
  for (int64_t g = 0; g < groupCount_; ++g) {
    const TExtGroup& d = groups_[static_cast<size_t>(g)];
    MarkBlocksUsed(OverheadStart(g), GroupOverhead(g));
    MarkBlocksUsed(d.BlockBitmap, 1);
    MarkBlocksUsed(d.InodeBitmap, 1);
    MarkBlocksUsed(d.InodeTable, inodeTableBlocks_);
  }
  if (hasMmp_) MarkBlocksUsed(mmpBlock_, 1);
  groupsLoaded_ = true;
}
