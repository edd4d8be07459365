/*
 * Reads an XFS volume into a map of used blocks by starting with every block used and clearing
 * only what the free-space trees list. ReadSuperblock must run first, since it sets the geometry,
 * version and UUID that the later steps rely on. BuildUsedMap then scans each allocation group:
 * its header, both free-space trees, its free list and, when present, its reverse-mapping tree are
 * checked against each other. Per-group fields such as curAg_, agClaims_ and agFree_ carry the
 * state between these steps. EParseError keeps just this volume whole, while EDeclined ends the
 * reading of the whole disk.
 */
#include "engine/fs/Fs.Xfs.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"

const TXfsReader XfsReaderClass;

namespace {

constexpr uint32_t kSuperblockMagic = 0x58465342;  // "XFSB"
constexpr uint32_t kAgfMagic = 0x58414746;         // "XAGF"
constexpr uint32_t kAgflMagic = 0x5841464C;        // "XAFL"
constexpr uint32_t kBnoMagicV4 = 0x41425442;       // "ABTB"
constexpr uint32_t kBnoMagicV5 = 0x41423342;       // "AB3B"
constexpr uint32_t kCntMagicV4 = 0x41425443;       // "ABTC"
constexpr uint32_t kCntMagicV5 = 0x41423343;       // "AB3C"
constexpr uint32_t kRmapMagic = 0x524D4233;        // "RMB3"

// Version word.
constexpr uint32_t kVersionShared = 0x200;
constexpr uint32_t kVersionLogV2 = 0x400;
constexpr uint32_t kVersionMoreBits = 0x8000;
// features2: lazy counters, attr2, 32-bit project ids, CRC, file type.
constexpr uint32_t kFeatures2Known = 0x38A;
// Must be set exactly when the version is 5; CheckFeatures refuses any other pairing.
constexpr uint32_t kFeatures2Crc = 0x100;
// Version 5 feature words.
constexpr uint32_t kRoCompatKnown = 0xF;  // free-inode tree, reverse mapping, reflink, inode-tree counters
constexpr uint32_t kRoCompatRmap = 0x2;
constexpr uint32_t kIncompatMetaUuid = 0x4;
// Left out of the known mask below, because CheckFeatures tests it first and answers with its own
// message.
constexpr uint32_t kIncompatNeedsRepair = 0x10;
constexpr uint32_t kXfsIncompatKnown = 0x1 | 0x2 | 0x4 | 0x8 | 0x20;
constexpr uint32_t kLogIncompatKnown = 0x1;

constexpr int64_t kMinAgBlocks = 64;
constexpr int64_t kMinLogBlocks = 512;
constexpr int64_t kMaxLogBytes = 2147483648;
// Bounds the recursion of the tree walks, which go down one level per call.
constexpr int32_t kMaxTreeLevel = 16;

constexpr int64_t kShortHeaderV4 = 16;
// The version 5 header adds the block's own address, the UUID, the owning group and a checksum to
// the 16 bytes of version 4.
constexpr int64_t kShortHeaderV5 = 56;

// Joined to format strings in several places, so it must not contain a percent sign.
const char* const kXfsRepair = "; run xfs_repair in the guest and unmount it cleanly";

// The smallest i with 2^i >= v: 64 gives 6, 65 gives 7, and 1 or less gives 0. The shift needs v
// to be at most 2^62; the caller passes a 32-bit value.
int32_t CeilLog2(int64_t v) {
  int32_t i = 0;
  while ((int64_t{1} << i) < v) ++i;
  return i;
}

}  // namespace

bool TXfsReader::Probe(const TParseBuffer& boot) const {
  // The size is tested first, so a short buffer answers false instead of being read past its end.
  return boot.Size() >= 512 && boot.ReadU32BE(0) == kSuperblockMagic;
}

std::unique_ptr<TVolumeMap> TXfsReader::Read(TContainer& container, int64_t start, int64_t length) const {
  TXfs xfs(container, start, length);
  return xfs.Read();
}

TXfs::TXfs(TContainer& container, int64_t start, int64_t length)
    : container_(&container), volumeStart_(start), volumeLength_(length) {}

std::unique_ptr<TVolumeMap> TXfs::Read() {
  ReadSuperblock();
  CheckLogClean();
  BuildUsedMap();
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkXfs);
  map->SetStart(volumeStart_);
  map->SetLength(volumeLength_);
  // One cluster is one file-system block and cluster 0 is block 0 at the volume's start, so bit
  // numbers need no conversion.
  map->SetClusterSize(blockSize_);
  map->SetLabel(label_);
  map->SetFsVersion(std::to_string(version_));
  map->SetClusterCount(dataBlocks_);
  // Moves the bitmap out, so this object holds no map afterwards.
  map->SetAllocation(std::move(usedMap_));
  return map;
}

int64_t TXfs::AgLength(int64_t ag) const {
  // Every group has agBlocks_ blocks except perhaps the last, which takes the rest: with 1000
  // blocks in groups of 300, group 3 has 100.
  return std::min(agBlocks_, CheckedSub(dataBlocks_, CheckedMul(ag, agBlocks_)));
}

int64_t TXfs::AgBlockOffset(int64_t ag, int64_t block) const {
  // Groups lie end to end on the disk, so this multiplies by the real group size, unlike the
  // packed block numbers that ReadLogGeometry splits with a shift.
  const int64_t index = CheckedAdd(CheckedMul(ag, agBlocks_), block);
  return CheckedAdd(volumeStart_, CheckedMul(index, blockSize_));
}

// --- Superblock ---

bool TXfs::VerifyCrc(const TParseBuffer& data, int64_t size, int64_t offset) {
  // Also demands at least one byte after the four checksum bytes, so the last length below stays
  // positive.
  if (data.Size() < size || offset < 0 || offset + 4 >= size) {
    throw EParseError(rkDamaged, "XFS structure of %d bytes cannot carry a checksum at %d", size, offset);
  }
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  uint32_t crc = UpdateCrc32C(0xFFFFFFFF, data.Ptr(0, offset), static_cast<size_t>(offset));
  // The checksum is computed as if its own field were zero, so four zero bytes stand in for the
  // stored value.
  crc = UpdateCrc32C(crc, zeros, 4);
  crc = UpdateCrc32C(crc, data.Ptr(offset + 4, size - offset - 4), static_cast<size_t>(size - offset - 4));
  // XFS stores this one field little-endian, hence ReadU32 here where the other fields use
  // ReadU32BE.
  return data.ReadU32(offset) == ~crc;
}

void TXfs::CheckUuid(const TParseBuffer& buf, int64_t offset, const std::string& name) const {
  // Metadata left on the disk by an earlier file system can have a good checksum; the UUID tells
  // it apart.
  if (!buf.SameBytes(offset, metaUuid_)) {
    throw EDeclined(rkDamaged, name + " carries another file system's UUID" + kXfsRepair);
  }
}

// Expects a single bit. The names cover features outside the known mask, for the error text only.
std::string TXfs::XfsIncompatName(uint32_t bit) {
  switch (bit) {
    case 0x40:
      return "exchange-range";
    case 0x80:
      return "parent pointers";
    case 0x100:
      return "metadata directory tree";
    case 0x200:
      return "zoned realtime device";
    case 0x400:
      return "zone gaps";
    default:
      return Fmt("bit 0x%x", bit);
  }
}

void TXfs::ReadSuperblock() {
  // The sector size is not known yet, so 512 bytes are read first and the whole sector afterwards;
  // the version 5 checksum covers the full sector.
  auto sb = container_->ReadStructure("XFS superblock", volumeStart_, 512);
  if (sb->ReadU32BE(0) != kSuperblockMagic) throw EParseError(rkDamaged, "XFS superblock magic is missing");

  const uint16_t sectorSize = sb->ReadU16BE(102);
  const uint8_t sectorLog = sb->ReadU8(121);
  // The range test comes before the shift, which keeps the shift count small. Size and logarithm
  // must agree: 9 goes with 512, 12 with 4096.
  if (sectorLog < 9 || sectorLog > 15 || (1u << sectorLog) != sectorSize) {
    throw EParseError(rkDamaged, "XFS sector size %d is invalid", sectorSize);
  }
  sectorSize_ = sectorSize;
  sb = container_->ReadStructure("XFS superblock", volumeStart_, sectorSize_);

  // Runs before the remaining fields are used, so on version 5 they have passed the checksum by
  // then.
  CheckFeatures(*sb);

  const uint32_t blockSize = sb->ReadU32BE(4);
  const uint8_t blockLog = sb->ReadU8(120);
  if (blockLog < 9 || blockLog > 16 || (1u << blockLog) != blockSize) {
    throw EParseError(rkDamaged, "XFS block size %d is invalid", blockSize);
  }
  blockSize_ = static_cast<int32_t>(blockSize);
  if (blockSize_ < sectorSize_) throw EParseError(rkDamaged, "XFS sector size exceeds the block size");

  const uint16_t inodeSize = sb->ReadU16BE(104);
  // n & (n - 1) is 0 only for a power of two. The stated inodes per block must match as well:
  // 4096-byte blocks with 512-byte inodes need 8. The earlier tests rule out a division by zero.
  if (inodeSize < 256 || inodeSize > 2048 || (inodeSize & (inodeSize - 1)) != 0 || inodeSize > blockSize_ ||
      sb->ReadU16BE(106) != blockSize_ / inodeSize) {
    throw EParseError(rkDamaged, "XFS inode size %d is invalid", inodeSize);
  }

  if (sb->ReadU64BE(16) != 0 || sb->ReadU64BE(24) != 0) {
    throw EParseError(rkUnsupported, "XFS realtime device is not supported");
  }
  if (sb->ReadU8(126) != 0) {
    throw EDeclined(rkUnclean, std::string("XFS file system is still being made") + kXfsRepair);
  }

  const uint64_t dataBlocks = sb->ReadU64BE(8);
  const uint32_t agBlocks = sb->ReadU32BE(84);
  const uint32_t agCount = sb->ReadU32BE(88);
  const uint8_t agBlockLog = sb->ReadU8(124);
  // The logarithm is rounded up, so a group of 1000 blocks needs 10. The upper limit keeps the
  // product below within 64 bits.
  if (agBlocks < kMinAgBlocks || agBlocks > 2147483647 || agBlockLog != CeilLog2(agBlocks)) {
    throw EParseError(rkDamaged, "XFS allocation group size %d is invalid", agBlocks);
  }
  // Both products stay below 2^63: fewer than 2^31 blocks per group, fewer than 2^32 groups.
  const int64_t span = int64_t{agBlocks} * agCount;
  // The last group may be short but needs at least 64 blocks: 4 groups of 1000 allow 3064 to 4000
  // blocks. The count is tested first, because agCount - 1 is unsigned and would wrap at 0.
  if (agCount < 1 || dataBlocks > static_cast<uint64_t>(span) ||
      dataBlocks < static_cast<uint64_t>(int64_t{agBlocks} * (agCount - 1) + kMinAgBlocks)) {
    throw EParseError(rkDamaged, "XFS %d blocks do not fit %d allocation groups", dataBlocks, agCount);
  }
  // Divides the partition length instead of multiplying the block count, which comes from the disk
  // and could overflow. From here on the count also fits a signed 64-bit value.
  if (static_cast<uint64_t>(volumeLength_ / blockSize_) < dataBlocks) {
    throw EParseError(rkDamaged, "XFS %d blocks of %d bytes do not fit the %d-byte partition", dataBlocks, blockSize_,
                      volumeLength_);
  }
  dataBlocks_ = static_cast<int64_t>(dataBlocks);
  agBlocks_ = agBlocks;
  agCount_ = agCount;
  agBlockLog_ = agBlockLog;

  // Needs the group fields set just above, since it calls AgLength and AgBlockOffset.
  ReadLogGeometry(*sb);

  uuid_ = sb->ReadBytes(32, 16);
  // With this flag the UUID shown to users may differ from the one stamped into the metadata, so
  // CheckUuid compares against the second copy.
  metaUuid_ = (incompat_ & kIncompatMetaUuid) ? sb->ReadBytes(248, 16) : uuid_;
  label_ = sb->ReadAnsi(108, 12);

  const uint64_t freeBlocks = sb->ReadU64BE(144);
  if (freeBlocks > dataBlocks) {
    throw EParseError(rkDamaged, "XFS free block count %d exceeds the file system", freeBlocks);
  }
  // The stated total, which ScanAg counts down group by group and BuildUsedMap expects to end at
  // 0.
  freeBlocks_ = static_cast<int64_t>(freeBlocks);
  // Blocks taken by the four header sectors at the start of each group, rounded up: 512-byte
  // sectors in 4096-byte blocks need 1, 4096-byte sectors need 4.
  headerBlocks_ = (4 * int64_t{sectorSize_} + blockSize_ - 1) / blockSize_;
}

void TXfs::CheckFeatures(const TParseBuffer& sb) {
  const uint16_t versionWord = sb.ReadU16BE(100);
  // The version is the low four bits; the rest of the word holds flags.
  version_ = versionWord & 0xF;
  if (version_ != 4 && version_ != 5) throw EParseError(rkUnsupported, "XFS version %d is not supported", version_);
  if (versionWord & kVersionShared) {
    throw EParseError(rkUnsupported, "XFS version flag 0x%x is not supported", kVersionShared);
  }
  logV2_ = (versionWord & kVersionLogV2) != 0;
  // The word has two places in the superblock. Their bits are merged, so a flag set in either one
  // counts, and without the "more bits" flag neither is used.
  const uint32_t features2 = (versionWord & kVersionMoreBits) ? (sb.ReadU32BE(200) | sb.ReadU32BE(204)) : 0;
  if (features2 & ~kFeatures2Known) {
    throw EParseError(rkUnsupported, "XFS feature flag 0x%x is not supported", features2 & ~kFeatures2Known);
  }
  isV5_ = version_ == 5;
  if (isV5_ != ((features2 & kFeatures2Crc) != 0)) {
    throw EParseError(rkDamaged, "XFS checksum flag does not match the version");
  }
  // Version 4 has none of the fields below, so incompat_ and hasRmap_ are not set from the disk.
  if (!isV5_) return;

  if (!VerifyCrc(sb, sectorSize_, 224)) throw EParseError(rkDamaged, "XFS superblock fails its checksum");
  const uint32_t roCompat = sb.ReadU32BE(212);
  if (roCompat & ~kRoCompatKnown) {
    throw EParseError(rkUnsupported, "XFS read-only feature 0x%x is not supported", roCompat & ~kRoCompatKnown);
  }
  const uint32_t incompat = sb.ReadU32BE(216);
  if (incompat & kIncompatNeedsRepair) {
    throw EDeclined(rkUnclean, std::string("XFS file system is marked as needing repair") + kXfsRepair);
  }
  const uint32_t unknown = incompat & ~kXfsIncompatKnown;
  if (unknown != 0) {
    // x & (~x + 1) leaves the lowest set bit, so one feature is named at a time: 0x140 gives 0x40,
    // "exchange-range".
    throw EParseError(rkUnsupported, "XFS incompatible feature %s is not supported",
                      XfsIncompatName(unknown & (~unknown + 1)));
  }
  const uint32_t logIncompat = sb.ReadU32BE(220);
  if (logIncompat & ~kLogIncompatKnown) {
    throw EParseError(rkUnsupported, "XFS log feature 0x%x is not supported", logIncompat & ~kLogIncompatKnown);
  }
  incompat_ = incompat;
  hasRmap_ = (roCompat & kRoCompatRmap) != 0;
}

void TXfs::ReadLogGeometry(const TParseBuffer& sb) {
  const uint64_t logStart = sb.ReadU64BE(48);
  if (logStart == 0) {
    throw EDeclined(rkUnsupported,
                    "XFS log lies on an external device and cannot be checked; mount and unmount the file system in "
                    "the guest to replay the log");
  }
  const uint32_t logBlocks = sb.ReadU32BE(96);
  // Widened to 64 bits before the product, which can exceed 32 bits.
  if (logBlocks < kMinLogBlocks || int64_t{logBlocks} * blockSize_ > kMaxLogBytes) {
    throw EParseError(rkDamaged, "XFS log of %d blocks is invalid", logBlocks);
  }
  // The start is a packed number: group in the high bits, block within the group in the low
  // agBlockLog_ bits. With groups of 300 blocks the shift is 9, so 1034 means group 2, block 10,
  // which is block 610 of the volume.
  const uint64_t logAg = logStart >> agBlockLog_;
  const uint64_t logAgBlock = logStart & ((uint64_t{1} << agBlockLog_) - 1);
  // The group number is checked before AgLength is called with it. Block 0 is refused because the
  // group's headers lie there.
  if (logAg >= static_cast<uint64_t>(agCount_) || logAgBlock < 1 ||
      static_cast<int64_t>(logAgBlock) + logBlocks > AgLength(static_cast<int64_t>(logAg))) {
    throw EParseError(rkDamaged, "XFS log at block %d lies outside its allocation group", logStart);
  }
  logStart_ = static_cast<int64_t>(logStart);
  logBlocks_ = logBlocks;
  logAg_ = static_cast<int64_t>(logAg);
  logAgBlock_ = static_cast<int64_t>(logAgBlock);
  logByteStart_ = AgBlockOffset(logAg_, logAgBlock_);
  // Counted in units of 512 bytes whatever the sector size: 2560 blocks of 4096 bytes make 20480.
  logSectors_ = logBlocks_ * (blockSize_ / 512);
}

// --- Used-block map ---

void TXfs::BuildUsedMap() {
  usedMap_ = std::make_unique<TBitVector>(dataBlocks_);
  // A block that no free-space record mentions therefore stays used, so the map errs towards
  // keeping data.
  usedMap_->SetRange(0, dataBlocks_, true);
  const int64_t stated = freeBlocks_;
  for (int64_t ag = 0; ag < agCount_; ++ag) ScanAg(ag);
  // ScanAg has subtracted each group's share. A remainder of either sign is a mismatch: 1000
  // stated and 980 found leaves 20, and the message gives 1000 and 980.
  if (freeBlocks_ != 0) {
    throw EDeclined(rkDamaged, std::string("XFS superblock says %d free blocks, the allocation groups %d") + kXfsRepair,
                    stated, stated - freeBlocks_);
  }
}

void TXfs::ScanAg(int64_t ag) {
  curAg_ = ag;
  curAgLength_ = AgLength(ag);
  // Frees the previous group's bitmap before the next is allocated, so two are never held at once.
  agClaims_.reset();
  agClaims_ = std::make_unique<TBitVector>(curAgLength_);
  // Headers and log are claimed before any tree is read, so a tree pointer into them is refused.
  ClaimAgRange(0, headerBlocks_, "XFS AG headers");
  if (ag == logAg_) ClaimAgRange(logAgBlock_, logBlocks_, "XFS log");

  const TXfsAgf agf = ReadAgf(ag);
  prevExtentEnd_ = 0;
  agFree_.clear();
  int64_t total = 0;
  // The by-block walk must come first: it clears the free bits in usedMap_ and fills agFree_,
  // which the later checks consult. The AGF counts levels from 1 while blocks number them from 0
  // at the leaves, hence the - 1.
  WalkFreeSpaceTree(agf.BnoRoot, agf.BnoLevel - 1, true, total);
  if (total != agf.FreeBlocks) {
    throw EDeclined(rkDamaged, std::string("XFS AGF %d says %d free blocks, its by-block tree %d") + kXfsRepair, ag,
                    agf.FreeBlocks, total);
  }
  total = 0;
  // This tree lists the same extents sorted by size. It changes no bits; its total is only
  // compared with the AGF.
  WalkFreeSpaceTree(agf.CntRoot, agf.CntLevel - 1, false, total);
  if (total != agf.FreeBlocks) {
    throw EDeclined(rkDamaged, std::string("XFS AGF %d says %d free blocks, its by-count tree %d") + kXfsRepair, ag,
                    agf.FreeBlocks, total);
  }
  CheckAgfl(agf);
  if (hasRmap_) WalkRmapTree(agf.RmapRoot, agf.RmapLevel - 1);

  const int64_t base = CheckedMul(ag, agBlocks_);
  // Every block claimed as metadata in this group must still be marked used. FindNext answers a
  // negative number when no claim is left.
  for (int64_t b = agClaims_->FindNext(0, true); b >= 0; b = agClaims_->FindNext(b + 1, true)) {
    if (!usedMap_->GetBit(base + b)) {
      throw EParseError(rkDamaged, "XFS AG %d block %d holds metadata but the free-space tree calls it free", ag, b);
    }
  }
  // The superblock's total also counts free-list blocks and free-space tree blocks as free, though
  // the map keeps both as used. The three counts together are this group's share.
  freeBlocks_ = CheckedSub(freeBlocks_, agf.FlCount + agf.FreeBlocks + agf.BtreeBlocks);
}

void TXfs::CheckAgBlock(int64_t block, const std::string& name) const {
  if (block < 0 || block >= curAgLength_) {
    throw EParseError(rkDamaged, "%s: block %d lies outside allocation group %d", name, block, curAg_);
  }
}

void TXfs::ClaimAgBlock(int64_t block, const std::string& name) { ClaimAgRange(block, 1, name); }

// Records blocks as metadata of the current group, each at most once. That also ends a walk whose
// pointers lead back to a block already read.
void TXfs::ClaimAgRange(int64_t first, int64_t count, const std::string& name) {
  if (count <= 0) return;
  CheckAgBlock(first, name);
  // Checking both ends is enough, as the range has no gaps. It happens before the bitmap is
  // searched, and nothing is marked when a check fails.
  CheckAgBlock(CheckedAdd(first, count - 1), name);
  const int64_t taken = agClaims_->FindNext(first, true, first + count);
  if (taken >= 0) {
    throw EParseError(rkDamaged, "%s: block %d of allocation group %d is claimed by another structure", name, taken,
                      curAg_);
  }
  agClaims_->SetRange(first, count, true);
}

std::unique_ptr<TParseBuffer> TXfs::ReadAgBlock(int64_t block, const std::string& name) {
  // Claimed before the read, so a block outside the group or already in use raises an error
  // without any disk access.
  ClaimAgBlock(block, name);
  const int64_t offset = AgBlockOffset(curAg_, block);
  TBytes data(static_cast<size_t>(blockSize_));
  container_->Read(offset, data.data(), blockSize_);
  return std::make_unique<TParseBuffer>(name, std::move(data), offset);
}

void TXfs::AgflLayout(int64_t& headerBytes, int64_t& entries) const {
  // Version 4 has no header here, just entries. A 512-byte sector holds 128 of them in version 4
  // and (512 - 36) / 4 = 119 in version 5.
  headerBytes = isV5_ ? 36 : 0;
  entries = (sectorSize_ - headerBytes) / 4;
}

TXfsAgf TXfs::ReadAgf(int64_t ag) {
  const std::string name = Fmt("XFS AGF %d", ag);
  // The AGF is the second sector of its group, one sector size past the group's start.
  const auto buf = container_->ReadStructure(name, CheckedAdd(AgBlockOffset(ag, 0), sectorSize_), sectorSize_);
  if (buf->ReadU32BE(0) != kAgfMagic) throw EParseError(rkDamaged, name + " has no magic");
  const uint32_t version = buf->ReadU32BE(4);
  if (version != 1) throw EParseError(rkDamaged, "%s has version %d", name, version);
  if (isV5_) {
    if (!VerifyCrc(*buf, sectorSize_, 216)) throw EDeclined(rkDamaged, name + " fails its checksum" + kXfsRepair);
    CheckUuid(*buf, 64, name);
  }
  const uint32_t seq = buf->ReadU32BE(8);
  if (seq != ag) throw EParseError(rkDamaged, "%s says it is group %d", name, seq);
  const uint32_t length = buf->ReadU32BE(12);
  // Compares with the length that ScanAg derived from the superblock, so curAgLength_ must already
  // belong to this group.
  if (length != curAgLength_) {
    throw EParseError(rkDamaged, "%s says %d blocks, the superblock %d", name, length, curAgLength_);
  }

  TXfsAgf agf;
  agf.Length = length;
  agf.BnoRoot = buf->ReadU32BE(16);
  agf.CntRoot = buf->ReadU32BE(20);
  agf.RmapRoot = buf->ReadU32BE(24);
  const uint32_t bnoLevel = buf->ReadU32BE(28);
  const uint32_t cntLevel = buf->ReadU32BE(32);
  const uint32_t rmapLevel = buf->ReadU32BE(36);
  if (bnoLevel < 1 || bnoLevel > kMaxTreeLevel || cntLevel < 1 || cntLevel > kMaxTreeLevel) {
    throw EParseError(rkDamaged, name + " free-space tree depth is invalid");
  }
  // The depth is checked only when the feature is on; otherwise the field is ignored and stored as
  // 0.
  if (hasRmap_ && (rmapLevel < 1 || rmapLevel > kMaxTreeLevel)) {
    throw EParseError(rkDamaged, name + " reverse-mapping tree depth is invalid");
  }
  agf.BnoLevel = static_cast<int32_t>(bnoLevel);
  agf.CntLevel = static_cast<int32_t>(cntLevel);
  agf.RmapLevel = hasRmap_ ? static_cast<int32_t>(rmapLevel) : 0;
  agf.FlFirst = buf->ReadU32BE(40);
  agf.FlLast = buf->ReadU32BE(44);
  agf.FlCount = buf->ReadU32BE(48);
  int64_t headerBytes = 0;
  int64_t entries = 0;
  AgflLayout(headerBytes, entries);
  // Limits the free-list positions to the sector's entries, so CheckAgfl can index with them.
  if (agf.FlFirst >= entries || agf.FlLast >= entries || agf.FlCount > entries) {
    throw EParseError(rkDamaged, name + " free list indices are invalid");
  }
  agf.FreeBlocks = buf->ReadU32BE(52);
  const int64_t longest = buf->ReadU32BE(56);
  agf.BtreeBlocks = buf->ReadU32BE(60);
  // The longest free extent cannot exceed the free total, nor can either count exceed the group.
  if (agf.FreeBlocks > agf.Length || agf.BtreeBlocks > agf.Length || longest > agf.FreeBlocks) {
    throw EParseError(rkDamaged, name + " counts exceed the group");
  }
  return agf;
}

// Checks that a tree block is the one its parent meant and returns its entry count. The count is
// not yet limited: each caller must compare it with the capacity of its own record size before
// reading entries.
int32_t TXfs::CheckBtreeBlock(const TParseBuffer& buf, int64_t block, uint32_t magicV4, uint32_t magicV5, int32_t level,
                              const std::string& name) const {
  const uint32_t magic = buf.ReadU32BE(0);
  if (magic != (isV5_ ? magicV5 : magicV4)) {
    throw EParseError(rkDamaged, "%s: block %d has magic 0x%x", name, block, magic);
  }
  if (isV5_) {
    if (!VerifyCrc(buf, blockSize_, 52)) {
      throw EDeclined(rkDamaged, std::string("%s: block %d fails its checksum") + kXfsRepair, name, block);
    }
    // The block's own address, in 512-byte units from the volume's start. Block 5 of group 1, with
    // groups of 1000 blocks of 4096 bytes, must say (1000 + 5) * 8 = 8040.
    const int64_t self = CheckedMul(CheckedAdd(CheckedMul(curAg_, agBlocks_), block), blockSize_ / 512);
    if (buf.ReadU64BE(16) != static_cast<uint64_t>(self)) {
      throw EParseError(rkDamaged, "%s: block %d says it lies elsewhere", name, block);
    }
    CheckUuid(buf, 32, Fmt("%s block %d", name, block));
    const uint32_t owner = buf.ReadU32BE(48);
    if (owner != curAg_) throw EParseError(rkDamaged, "%s: block %d belongs to group %d", name, block, owner);
  }
  const uint16_t found = buf.ReadU16BE(4);
  // The level must fall by exactly one per step, so a walk reaches leaves just when its level is
  // 0.
  if (found != level) {
    throw EParseError(rkDamaged, "%s: block %d is at level %d, not %d", name, block, found, level);
  }
  return buf.ReadU16BE(6);
}

// Goes down from the given block and adds the length of every leaf extent to total, which the
// caller sets to 0 before the root call.
void TXfs::WalkFreeSpaceTree(int64_t block, int32_t level, bool byBlock, int64_t& total) {
  const std::string name = Fmt(byBlock ? "XFS AG %d by-block tree" : "XFS AG %d by-count tree", curAg_);
  const auto buf = ReadAgBlock(block, name);
  const int32_t count = byBlock ? CheckBtreeBlock(*buf, block, kBnoMagicV4, kBnoMagicV5, level, name)
                                : CheckBtreeBlock(*buf, block, kCntMagicV4, kCntMagicV5, level, name);
  const int64_t header = isV5_ ? kShortHeaderV5 : kShortHeaderV4;
  if (level > 0) {
    // A node entry is an 8-byte key plus a 4-byte pointer. A version 5 block of 4096 bytes has
    // room for (4096 - 56) / 12 = 336.
    const int64_t capacity = (blockSize_ - header) / 12;
    if (count > capacity) throw EParseError(rkDamaged, "%s: node %d holds %d entries", name, block, count);
    for (int32_t i = 0; i < count; ++i) {
      // Pointers start after the room for all possible keys, not after the keys in use: with 336
      // slots the first lies at 56 + 2688 = 2744.
      const int64_t child = buf->ReadU32BE(header + capacity * 8 + 4 * i);
      WalkFreeSpaceTree(child, level - 1, byBlock, total);
    }
    return;
  }
  const int64_t capacity = (blockSize_ - header) / 8;
  if (count > capacity) throw EParseError(rkDamaged, "%s: leaf %d holds %d records", name, block, count);
  const int64_t base = CheckedMul(curAg_, agBlocks_);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t start = buf->ReadU32BE(header + 8 * i);
    const int64_t length = buf->ReadU32BE(header + 8 * i + 4);
    // Both values are 32-bit numbers held in 64 bits, so the sum cannot overflow. A free extent
    // may not reach into the group's header blocks.
    if (length == 0 || start < headerBlocks_ || start + length > curAgLength_) {
      throw EParseError(rkDamaged, "%s: extent %d+%d lies outside the group", name, start, length);
    }
    if (byBlock) {
      // By-block leaves are visited in ascending order, so one remembered end across the whole
      // tree catches disorder and overlap. An extent that starts right at the previous end passes.
      if (start < prevExtentEnd_) throw EParseError(rkDamaged, "%s: extent %d+%d is out of order", name, start, length);
      usedMap_->SetRange(base + start, length, false);
      // The order check above leaves this list sorted and without overlaps, which the binary
      // search in WalkRmapTree depends on.
      agFree_.push_back({start, length});
      prevExtentEnd_ = start + length;
    }
    total += length;
  }
}

// Compares each owned range with the free extents of the same group, so the by-block walk must
// have filled agFree_ before. It marks nothing in the map beyond claiming its own blocks.
void TXfs::WalkRmapTree(int64_t block, int32_t level) {
  const std::string name = Fmt("XFS AG %d reverse-mapping tree", curAg_);
  const auto buf = ReadAgBlock(block, name);
  // The same magic serves for both versions, as hasRmap_ is set only on version 5.
  const int32_t count = CheckBtreeBlock(*buf, block, kRmapMagic, kRmapMagic, level, name);
  if (level > 0) {
    // A node entry holds a low and a high key of 20 bytes each and a 4-byte pointer: 4096-byte
    // blocks have 91 slots, with pointers from 56 + 3640 = 3696.
    const int64_t capacity = (blockSize_ - kShortHeaderV5) / 44;
    if (count > capacity) throw EParseError(rkDamaged, "%s: node %d holds %d entries", name, block, count);
    for (int32_t i = 0; i < count; ++i) {
      WalkRmapTree(buf->ReadU32BE(kShortHeaderV5 + capacity * 40 + 4 * i), level - 1);
    }
    return;
  }
  const int64_t capacity = (blockSize_ - kShortHeaderV5) / 24;
  if (count > capacity) throw EParseError(rkDamaged, "%s: leaf %d holds %d records", name, block, count);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t start = buf->ReadU32BE(kShortHeaderV5 + 24 * i);
    const int64_t length = buf->ReadU32BE(kShortHeaderV5 + 24 * i + 4);
    // Records are not tested for order or overlap, because with reflink several owners can share a
    // block.
    if (length == 0 || start >= curAgLength_ || start + length > curAgLength_) {
      throw EParseError(rkDamaged, "%s: record %d+%d lies outside the group", name, start, length);
    }
    // The first free extent that ends after the record's start must begin after its end.
    const auto next = std::upper_bound(agFree_.begin(), agFree_.end(), start,
                                       [](int64_t value, const TExtent& e) { return value < e.End(); });
    // With free extents 10+5 and 40+8, record 12+2 finds 10+5 and is refused, since 10 < 14.
    // Record 20+20 finds 40+8 and passes, because it ends exactly where that extent begins.
    if (next != agFree_.end() && next->Start < start + length) {
      throw EDeclined(
          rkDamaged, std::string("%s: blocks %d+%d have an owner but the free-space tree calls them free") + kXfsRepair,
          name, start, length);
    }
  }
}

// Checks the group's free list, whose blocks are set aside for the trees and must not appear in
// the free-space tree. It needs usedMap_ as the by-block walk left it.
void TXfs::CheckAgfl(const TXfsAgf& agf) {
  const std::string name = Fmt("XFS AGFL %d", curAg_);
  const auto buf =
      container_->ReadStructure(name, CheckedAdd(AgBlockOffset(curAg_, 0), 3 * int64_t{sectorSize_}), sectorSize_);
  int64_t headerBytes = 0;
  int64_t entries = 0;
  AgflLayout(headerBytes, entries);
  // A version 4 sector has no header, so there is no magic, checksum, group number or UUID to
  // test.
  if (isV5_) {
    if (buf->ReadU32BE(0) != kAgflMagic) throw EParseError(rkDamaged, name + " has no magic");
    if (!VerifyCrc(*buf, sectorSize_, 32)) throw EDeclined(rkDamaged, name + " fails its checksum" + kXfsRepair);
    const uint32_t seq = buf->ReadU32BE(4);
    if (seq != curAg_) throw EParseError(rkDamaged, "%s says it is group %d", name, seq);
    CheckUuid(*buf, 8, name);
  }
  const int64_t base = CheckedMul(curAg_, agBlocks_);
  for (int64_t i = 0; i < agf.FlCount; ++i) {
    // The list is a ring that wraps at the end of the sector: with 119 entries, first 117 and
    // count 4, the slots are 117, 118, 0 and 1.
    const int64_t slot = (agf.FlFirst + i) % entries;
    const uint32_t entry = buf->ReadU32BE(headerBytes + 4 * slot);
    if (entry == 0xFFFFFFFF || entry < headerBlocks_ || entry >= curAgLength_) {
      throw EParseError(rkDamaged, "%s entry %d names block %d", name, slot, entry);
    }
    // These blocks stay used in the map, although the superblock's total counts them as free.
    if (!usedMap_->GetBit(base + entry)) {
      throw EParseError(rkDamaged, "%s entry %d names block %d, which the free-space tree calls free", name, slot,
                        entry);
    }
  }
}
