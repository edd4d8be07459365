/*
 * Turns an APFS container into a volume map of used and free blocks. Block 0 supplies the
 * geometry, the newest intact superblock in the descriptor area fixes the checkpoint, and that
 * checkpoint's maps lead to the ephemeral objects, the space manager among them. Allocation is
 * then gathered in used_, while claims_ notes the extents of structures found on the way. The
 * steps share members and must run in the order of BuildVolumeMap, because each relies on sizes
 * and positions an earlier one has checked. Volume names are looked up last through the object map
 * and serve only as a label.
 */
#include "engine/fs/Fs.Apfs.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"

// One constant instance is enough, since the state of a read lives in the TApfs that Read creates.
const TApfsReader ApfsReaderClass;

namespace {

constexpr int64_t kApfsMinBlockSize = 4096;
constexpr int64_t kApfsMaxBlockSize = 65536;
// This limit and those below bound the memory and time that a damaged header can demand.
constexpr int64_t kMaxDescriptorBytes = 268435456;  // 256 MiB
constexpr int64_t kMaxEphemeralObjects = 4096;
constexpr int64_t kMaxEphemeralBytes = 67108864;  // 64 MiB
constexpr int64_t kMaxEphemeralObjectBytes = 1048576;
// Keeps the byte count of a single read well within the 32-bit parameter of Read.
constexpr int64_t kMaxReadBytes = 1048576;  // bytes moved by one container read
constexpr uint32_t kMaxVolumes = 100;
constexpr int32_t kMaxTreeLevels = 16;
// Offsets of a node's entry table are counted from here, just after the object and node headers.
constexpr int64_t kNodeDataStart = 56;
// A root node ends with this tree information, so its values stop short of it.
constexpr int64_t kTreeInfoBytes = 40;

// Container superblock fields.
constexpr int64_t kSbMagic = 32;
constexpr int64_t kSbBlockSize = 36;
constexpr int64_t kSbBlockCount = 40;
constexpr int64_t kSbRoCompatFeatures = 56;
constexpr int64_t kSbIncompatFeatures = 64;
constexpr int64_t kSbDescriptorBlocks = 104;
constexpr int64_t kSbDataBlocks = 108;
constexpr int64_t kSbDescriptorBase = 112;
constexpr int64_t kSbDataBase = 120;
constexpr int64_t kSbDescriptorIndex = 136;
constexpr int64_t kSbDescriptorLength = 140;
constexpr int64_t kSbSpaceManagerId = 152;
constexpr int64_t kSbObjectMap = 160;
constexpr int64_t kSbMaxVolumes = 180;
constexpr int64_t kSbVolumeIds = 184;
constexpr int64_t kSbBlockedOutCount = 1248;
constexpr int64_t kSbEvictMappingTree = 1256;
constexpr int64_t kSbFusionSetId = 1280;
constexpr int64_t kSbFusionMiddleTree = 1352;
constexpr int64_t kSbFusionWriteBackCache = 1360;

constexpr uint64_t kIncompatVersion1 = 0x1;
constexpr uint64_t kIncompatVersion2 = 0x2;
constexpr uint64_t kIncompatFusion = 0x100;
// The top bit of the area block counts; when it is set, the area is described by a tree instead of
// being one contiguous range.
constexpr uint32_t kAreaInTree = 0x80000000;

// Volume superblock fields.
constexpr int64_t kVolSnapshotCount = 216;
constexpr int64_t kVolFlags = 264;
constexpr int64_t kVolName = 704;
constexpr int64_t kVolNameBytes = 256;
constexpr uint64_t kVolUnencrypted = 0x1;

// Drops the bits outside the mask, so that types compare equal whatever storage flags they carry.
uint32_t MaskedType(uint32_t type) { return type & kApfsTypeMask; }

// Clearing the lowest set bit leaves zero only for a power of two: 4096 & 4095 is 0, while 6144 &
// 6143 is 4096.
bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

// The last group may be short: 100 items in groups of 32 leave 4 for index 3. An index past the
// last group gives zero or less, so callers must keep it in range.
int64_t ExpectedCount(int64_t total, int64_t index, int64_t perGroup) {
  return std::min(perGroup, CheckedSub(total, CheckedMul(index, perGroup)));
}

// The checksum is stored little-endian in the first eight bytes and covers everything after them,
// so size must be the object's full length.
bool ObjectChecksumOk(const uint8_t* object, int64_t size) {
  if (size < 8) return false;
  uint64_t stored = 0;
  for (int i = 7; i >= 0; --i) stored = (stored << 8) | object[i];
  return stored == Fletcher64(object + 8, static_cast<size_t>(size - 8));
}

bool TApfsReader::Probe(const TParseBuffer& boot) const {
  // The size test comes first, as the signature occupies bytes 32 to 35. Probing checks no
  // checksum; Read does that later.
  return boot.Size() >= 36 && boot.HasSignature(kSbMagic, "NXSB") &&
         MaskedType(boot.ReadU32(24)) == kApfsContainerSuperblock;
}

std::unique_ptr<TVolumeMap> TApfsReader::Read(TContainer& container, int64_t start, int64_t length) const {
  TApfs apfs(container, start, length);
  return apfs.BuildVolumeMap();
}

TApfs::TApfs(TContainer& container, int64_t volumeStart, int64_t volumeLength)
    : container_(&container), volumeStart_(volumeStart), volumeLength_(volumeLength) {}

// Moves used_ into the result at the end, so a TApfs builds one map.
std::unique_ptr<TVolumeMap> TApfs::BuildVolumeMap() {
  ReadContainerSuperblock();
  SelectCheckpoint();
  ReadCheckpointMaps();
  LoadEphemeralObjects();
  // Sized by the block count the superblock states, which may be smaller than the partition has
  // room for.
  used_ = std::make_unique<TBitVector>(blockCount_);
  // The areas known from the superblock: block 0 and the two checkpoint areas.
  reservedAreas_ = TExtentList();
  reservedAreas_.Add(0, 1);
  reservedAreas_.Add(descriptorBase_, descriptorBlocks_);
  reservedAreas_.Add(dataBase_, dataBlocks_);
  ReadSpaceManager();
  ReadReservedAreas();
  const std::string note = ReleaseFreeQueue();
  // Done after the free queue is released, so blocks that hold a claimed structure end up marked
  // as used.
  claims_->MarkClaimed(*used_);

  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkApfs);
  map->SetStart(volumeStart_);
  map->SetLength(volumeLength_);
  map->SetClusterSize(blockSize_);
  map->SetClusterCount(blockCount_);
  map->SetNote(note);
  // The label is only for display. Damage in the object map or a volume superblock therefore costs
  // the names but not the allocation map.
  try {
    map->SetLabel(ListVolumes());
  } catch (const EParseError&) {
    map->SetLabel("");
  }
  map->SetAllocation(std::move(used_));
  return map;
}

// ---- Container superblock and checkpoint ----

void TApfs::ReadContainerSuperblock() {
  if (volumeLength_ < kApfsMinBlockSize) throw EParseError(rkDamaged, "APFS partition is smaller than one block");
  // The block size is not known yet, so the smallest one is read; it contains all the fields
  // needed here.
  const auto first = container_->ReadStructure("APFS container superblock", volumeStart_, kApfsMinBlockSize);
  if (!first->HasSignature(kSbMagic, "NXSB"))
    throw EParseError(rkDamaged, "APFS container superblock magic is missing");
  const uint32_t bs = first->ReadU32(kSbBlockSize);
  if (bs < kApfsMinBlockSize || bs > kApfsMaxBlockSize || !IsPowerOfTwo(bs)) {
    throw EParseError(rkDamaged, "APFS block size %d is invalid", bs);
  }
  blockSize_ = static_cast<int32_t>(bs);
  // A provisional count taken from the partition's length, which ReadBlocks needs for its range
  // check. The superblock's own count replaces it below.
  blockCount_ = volumeLength_ / blockSize_;

  // Read again at the full block size, because the checksum covers the whole block.
  const auto sb = ReadObject(0, 1, kApfsContainerSuperblock, "APFS container superblock");
  const uint64_t count = sb->ReadU64(kSbBlockCount);
  // Compared as unsigned numbers, so a huge count is refused before the cast below could make it
  // negative.
  if (count < 1 || count > static_cast<uint64_t>(volumeLength_ / blockSize_)) {
    throw EParseError(rkDamaged, "APFS %d blocks of %d bytes do not fit the %d-byte partition", count, blockSize_,
                      volumeLength_);
  }
  blockCount_ = static_cast<int64_t>(count);
  CheckFeatures(*sb, "APFS container superblock");

  const uint32_t descBlocks = sb->ReadU32(kSbDescriptorBlocks);
  const uint32_t dataBlocks = sb->ReadU32(kSbDataBlocks);
  if ((descBlocks & kAreaInTree) || (dataBlocks & kAreaInTree)) {
    throw EParseError(rkUnsupported, "APFS checkpoint areas held in a tree are not supported");
  }
  descriptorBlocks_ = descBlocks;
  dataBlocks_ = dataBlocks;
  descriptorBase_ = sb->ReadI64(kSbDescriptorBase);
  dataBase_ = sb->ReadI64(kSbDataBase);
  // Subtracts instead of adding base and length, which could overflow: in 1000 blocks, base 990
  // with length 20 fails because only 10 remain.
  const auto areaOutside = [this](int64_t base, int64_t length) {
    return length < 1 || base < 0 || base > blockCount_ || blockCount_ - base < length;
  };
  if (areaOutside(descriptorBase_, descriptorBlocks_)) {
    throw EParseError(rkDamaged, "APFS checkpoint descriptor area %d+%d lies outside the container", descriptorBase_,
                      descriptorBlocks_);
  }
  if (areaOutside(dataBase_, dataBlocks_)) {
    throw EParseError(rkDamaged, "APFS checkpoint data area %d+%d lies outside the container", dataBase_, dataBlocks_);
  }
  // SelectCheckpoint reads this whole area, so its size is capped: 65536 blocks at 4096 bytes
  // each.
  if (descriptorBlocks_ * blockSize_ > kMaxDescriptorBytes) {
    throw EParseError(rkDamaged, "APFS checkpoint descriptor area of %d blocks is implausible", descriptorBlocks_);
  }

  // Claims are in bytes from the start of the container, without volumeStart_.
  claims_ = std::make_unique<TClaimMap>(CheckedMul(blockCount_, blockSize_), blockSize_);
  claims_->Claim(0, blockSize_, "APFS container superblock");
  claims_->Claim(descriptorBase_ * blockSize_, descriptorBlocks_ * blockSize_, "APFS checkpoint descriptor area");
  claims_->Claim(dataBase_ * blockSize_, dataBlocks_ * blockSize_, "APFS checkpoint data area");
}

// Run on block 0 and again on the chosen checkpoint. Version 1 and Fusion are tested first to give
// them messages of their own; after that version 2 must be the only incompatible feature set.
void TApfs::CheckFeatures(const TParseBuffer& sb, const std::string& name) const {
  const uint64_t f = sb.ReadU64(kSbIncompatFeatures);
  if (f & kIncompatVersion1) {
    throw EParseError(rkUnsupported, "%s: version 1 (prerelease) containers are not supported", name);
  }
  // Fusion is recognised by its flag or by any of its fields being filled in.
  if ((f & kIncompatFusion) || !IsAllZero(sb.Ptr(kSbFusionSetId, 16), 16) || sb.ReadU64(kSbFusionMiddleTree) != 0 ||
      sb.ReadU64(kSbFusionWriteBackCache) != 0) {
    throw EParseError(rkUnsupported, "%s: Fusion Drive containers are not supported", name);
  }
  if ((f & ~kIncompatVersion2) != 0) {
    throw EParseError(rkUnsupported, "%s: incompatible feature 0x%x is not supported", name, f & ~kIncompatVersion2);
  }
  if (!(f & kIncompatVersion2)) throw EParseError(rkUnsupported, "%s: not a version 2 container", name);
  const uint64_t ro = sb.ReadU64(kSbRoCompatFeatures);
  if (ro != 0) throw EParseError(rkUnsupported, "%s: read-only compatible feature 0x%x is not supported", name, ro);
}

// Takes the superblock with the highest transaction among those whose type, magic and checksum
// hold. If transaction 42 was only half written and 41 is intact, 41 is chosen. Blocks that fail
// are skipped without an error, as the area also holds checkpoint maps and remains of older
// checkpoints.
void TApfs::SelectCheckpoint() {
  int64_t best = -1;
  uint64_t bestTransaction = 0;
  std::shared_ptr<const TBytes> bestBytes;
  for (int64_t i = 0; i < descriptorBlocks_; ++i) {
    // Held by a shared pointer, so the winner's bytes can be kept without copying or reading them
    // again.
    auto block = std::make_shared<const TBytes>(ReadBlocks(descriptorBase_ + i, 1));
    const TParseBuffer b("APFS checkpoint superblock", block, 0);
    if (MaskedType(b.ReadU32(24)) != kApfsContainerSuperblock || !b.HasSignature(kSbMagic, "NXSB") ||
        !ObjectChecksumOk(block->data(), b.Size())) {
      continue;
    }
    const uint64_t xid = b.ReadU64(16);
    // Testing best first lets even transaction 0 be taken, which then gets its own error below.
    if (best < 0 || xid > bestTransaction) {
      best = i;
      bestTransaction = xid;
      bestBytes = std::move(block);
    }
  }
  if (best < 0) throw EParseError(rkDamaged, "APFS checkpoint descriptor area holds no valid superblock");
  if (bestTransaction == 0) throw EParseError(rkDamaged, "APFS checkpoint superblock carries transaction 0");
  chosenIndex_ = best;
  checkpointTransaction_ = bestTransaction;
  checkpointSuperblock_ =
      std::make_unique<TParseBuffer>("APFS checkpoint superblock", std::move(bestBytes),
                                     CheckedAdd(CheckedMul(descriptorBase_ + chosenIndex_, blockSize_), volumeStart_));
  const TParseBuffer& cp = *checkpointSuperblock_;

  const uint64_t oid = cp.ReadU64(8);
  if (oid != 1) throw EParseError(rkDamaged, "APFS checkpoint superblock has object id %d", oid);
  const auto block0 = container_->ReadStructure("APFS container superblock", volumeStart_, blockSize_);
  // The area positions and sizes used so far came from block 0. If the checkpoint disagreed, the
  // scan would have covered the wrong blocks.
  for (const int64_t at : {kSbBlockSize, kSbDescriptorBlocks, kSbDataBlocks}) {
    if (cp.ReadU32(at) != block0->ReadU32(at)) {
      throw EParseError(rkDamaged, "APFS checkpoint %d disagrees with block 0 on the container geometry",
                        checkpointTransaction_);
    }
  }
  for (const int64_t at : {kSbBlockCount, kSbDescriptorBase, kSbDataBase}) {
    if (cp.ReadU64(at) != block0->ReadU64(at)) {
      throw EParseError(rkDamaged, "APFS checkpoint %d disagrees with block 0 on the container geometry",
                        checkpointTransaction_);
    }
  }
  CheckFeatures(cp, "APFS checkpoint superblock");
  // Blocked-out ranges or an eviction tree mean that data is still being moved, so the allocation
  // is not settled.
  if (cp.ReadU64(kSbBlockedOutCount) != 0 || cp.ReadU64(kSbEvictMappingTree) != 0) {
    throw EDeclined(rkBusy, "APFS container is being resized; let macOS finish and unmount the container cleanly");
  }
}

void TApfs::ReadCheckpointMaps() {
  const TParseBuffer& cp = *checkpointSuperblock_;
  const int64_t x = cp.ReadU32(kSbDescriptorIndex);
  const int64_t l = cp.ReadU32(kSbDescriptorLength);
  spaceManagerId_ = cp.ReadU64(kSbSpaceManagerId);
  // The descriptor area is a ring, and the superblock ends its checkpoint. With 8 blocks, start 6
  // and length 4 give maps in 6, 7 and 0 and the superblock in 1. At least one map must precede
  // it, hence the minimum of 2.
  if (l < 2 || l > descriptorBlocks_ || x >= descriptorBlocks_ || (x + l - 1) % descriptorBlocks_ != chosenIndex_) {
    throw EParseError(rkDamaged, "APFS checkpoint %d spans descriptor blocks %d+%d, which do not end at its superblock",
                      checkpointTransaction_, x, l);
  }
  // A map has a 40-byte header and 40-byte entries, so a 4096-byte block lists at most 101.
  const int64_t perMap = (blockSize_ - 40) / 40;
  for (int64_t j = 0; j <= l - 2; ++j) {
    const int64_t block = descriptorBase_ + (x + j) % descriptorBlocks_;
    const auto map = ReadObject(block, 1, kApfsCheckpointMap, "APFS checkpoint map");
    const uint64_t xid = map->ReadU64(16);
    // An older map left in the ring could still have a good checksum; its transaction gives it
    // away.
    if (xid != checkpointTransaction_) {
      throw EParseError(rkDamaged, "APFS checkpoint map belongs to transaction %d, its superblock to %d", xid,
                        checkpointTransaction_);
    }
    const bool last = (map->ReadU32(32) & 1) != 0;
    // The last-map flag must be set on the final map and on no earlier one, otherwise the length
    // and the chain disagree.
    if (last != (j == l - 2)) {
      throw EParseError(rkDamaged, "APFS checkpoint map %d of %d is wrongly marked as the last", j + 1, l - 1);
    }
    const int64_t n = map->ReadU32(36);
    if (n > perMap) throw EParseError(rkDamaged, "APFS checkpoint map lists %d entries", n);
    if (static_cast<int64_t>(ephemeral_.size()) + n > kMaxEphemeralObjects) {
      throw EParseError(rkDamaged, "APFS checkpoint maps more than %d objects", kMaxEphemeralObjects);
    }
    for (int64_t k = 0; k < n; ++k) {
      const int64_t e = 40 + 40 * k;
      TEphemeral entry;
      entry.Type = map->ReadU32(e);
      entry.Size = map->ReadU32(e + 8);
      entry.ObjectId = map->ReadU64(e + 24);
      entry.PhysicalBlock = map->ReadI64(e + 32);
      if (spaceManagerEntry_ < 0 && entry.ObjectId == spaceManagerId_ && MaskedType(entry.Type) == kApfsSpaceManager) {
        // An index is stored because growing the vector may move its entries.
        spaceManagerEntry_ = static_cast<int32_t>(ephemeral_.size());
      }
      ephemeral_.push_back(entry);
    }
  }
  if (spaceManagerEntry_ < 0) {
    throw EParseError(rkDamaged, "APFS checkpoint %d does not map its space manager", checkpointTransaction_);
  }
}

void TApfs::LoadEphemeralObjects() {
  int64_t total = 0;
  for (size_t i = 0; i < ephemeral_.size(); ++i) {
    TEphemeral& entry = ephemeral_[i];
    // FindEphemeral returns the first match, so a second entry with the same id finds an index
    // other than its own.
    if (FindEphemeral(entry.ObjectId) != static_cast<int32_t>(i)) {
      throw EParseError(rkDamaged, "APFS checkpoint maps object 0x%x twice", entry.ObjectId);
    }
    const std::string name = static_cast<int32_t>(i) == spaceManagerEntry_
                                 ? std::string("APFS space manager")
                                 : Fmt("APFS checkpoint object 0x%x", entry.ObjectId);
    // Added up before the object is read, so the limit holds before more memory is taken.
    total += entry.Size;
    if (total > kMaxEphemeralBytes) {
      throw EParseError(rkDamaged, "APFS checkpoint holds more than %d bytes of objects", kMaxEphemeralBytes);
    }
    entry.Data = ReadEphemeralObject(entry, name);
    const auto b = EphemeralBuffer(static_cast<int32_t>(i), name);
    const uint64_t oid = b->ReadU64(8);
    if (oid != entry.ObjectId)
      throw EParseError(rkDamaged, "%s carries object id 0x%x, its map entry another", name, oid);
    const uint32_t type = b->ReadU32(24);
    if (MaskedType(type) != MaskedType(entry.Type)) {
      throw EParseError(rkDamaged, "%s has object type 0x%x, its map entry 0x%x", name, type, entry.Type);
    }
    // Objects unchanged since an earlier transaction are fine; only a newer one cannot belong to
    // this checkpoint.
    if (b->ReadU64(16) > checkpointTransaction_)
      throw EParseError(rkDamaged, "%s was written after its checkpoint", name);
  }
}

// The data area is a ring: an object that starts near its end continues at its start.
std::shared_ptr<const TBytes> TApfs::ReadEphemeralObject(const TEphemeral& entry, const std::string& name) {
  if (entry.Size < blockSize_ || entry.Size % blockSize_ != 0 || entry.Size > kMaxEphemeralObjectBytes) {
    throw EParseError(rkDamaged, "%s of %d bytes is not whole blocks", name, entry.Size);
  }
  const int64_t blocks = entry.Size / blockSize_;
  // An object longer than the whole ring would wrap onto its own blocks.
  if (entry.PhysicalBlock < dataBase_ || entry.PhysicalBlock - dataBase_ >= dataBlocks_ || blocks > dataBlocks_) {
    throw EParseError(rkDamaged, "%s at block %d lies outside the checkpoint data area", name, entry.PhysicalBlock);
  }
  const int64_t d = entry.PhysicalBlock - dataBase_;
  // In a ring of 100 blocks, an object of 5 starting at 97 has a head of 3 and continues with 2
  // from the start.
  const int64_t head = std::min(dataBlocks_ - d, blocks);
  TBytes bytes = ReadBlocks(entry.PhysicalBlock, head);
  if (head < blocks) {
    const TBytes tail = ReadBlocks(dataBase_, blocks - head);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
  }
  // The checksum spans the whole object, so it can be tested only after both parts are joined.
  if (!ObjectChecksumOk(bytes.data(), static_cast<int64_t>(bytes.size()))) {
    throw EParseError(rkDamaged, "%s fails its checksum", name);
  }
  return std::make_shared<const TBytes>(std::move(bytes));
}

// Works before or after BuildVolumeMap, since it finds the checkpoint itself when none has been
// chosen. The offset counts from the start of the source container, not of the partition.
int64_t TApfs::CheckpointSuperblockOffset() {
  if (chosenIndex_ < 0) {
    ReadContainerSuperblock();
    SelectCheckpoint();
  }
  return CheckedAdd(CheckedMul(descriptorBase_ + chosenIndex_, blockSize_), volumeStart_);
}

// ---- Object access ----

TBytes TApfs::ReadBlocks(int64_t first, int64_t count) {
  if (count < 1 || first < 0 || first > blockCount_ || blockCount_ - first < count) {
    throw EParseError(rkDamaged, "APFS blocks %d+%d lie outside the container", first, count);
  }
  const int64_t bytes = CheckedMul(count, blockSize_);
  TBytes data(static_cast<size_t>(bytes));
  const int64_t at = CheckedAdd(volumeStart_, CheckedMul(first, blockSize_));
  for (int64_t done = 0; done < bytes;) {
    const int64_t n = std::min(bytes - done, kMaxReadBytes);
    container_->Read(at + done, data.data() + done, static_cast<int32_t>(n));
    done += n;
  }
  return data;
}

// Checks the checksum before looking at the type. expectedType must come without flag bits, as
// only the stored type is masked.
std::unique_ptr<TParseBuffer> TApfs::ReadObject(int64_t block, int64_t count, uint32_t expectedType,
                                                const std::string& name) {
  TBytes bytes = ReadBlocks(block, count);
  if (!ObjectChecksumOk(bytes.data(), static_cast<int64_t>(bytes.size()))) {
    throw EParseError(rkDamaged, "%s fails its checksum", name);
  }
  auto b = std::make_unique<TParseBuffer>(name, std::move(bytes), volumeStart_ + block * blockSize_);
  const uint32_t type = b->ReadU32(24);
  if (MaskedType(type) != expectedType) {
    throw EParseError(rkDamaged, "%s has object type 0x%x, expected 0x%x", name, type, expectedType);
  }
  return b;
}

std::unique_ptr<TParseBuffer> TApfs::ReadClaimedObject(int64_t block, int64_t count, uint32_t expectedType,
                                                       const std::string& name) {
  // ReadBlocks would refuse such a range as well, but the claim comes first and needs valid
  // numbers.
  if (count < 1 || block < 0 || block > blockCount_ || blockCount_ - block < count) {
    throw EParseError(rkDamaged, "%s at block %d lies outside the container", name, block);
  }
  claims_->Claim(block * blockSize_, count * blockSize_, name);
  return ReadObject(block, count, expectedType, name);
}

std::unique_ptr<TParseBuffer> TApfs::EphemeralBuffer(int32_t index, const std::string& name) const {
  const TEphemeral& e = ephemeral_.at(static_cast<size_t>(index));
  // Shares the loaded bytes. The offset is that of the object's first block, so for an object that
  // wraps round the ring, positions in its tail do not match the disk.
  return std::make_unique<TParseBuffer>(name, e.Data, volumeStart_ + e.PhysicalBlock * blockSize_);
}

// Returns the first match or -1, which is what the duplicate check in LoadEphemeralObjects relies
// on.
int32_t TApfs::FindEphemeral(uint64_t objectId) const {
  for (size_t i = 0; i < ephemeral_.size(); ++i) {
    if (ephemeral_[i].ObjectId == objectId) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---- B-tree nodes and the object map ----

int32_t TApfs::CheckNodeHeader(const TParseBuffer& node, int32_t expectedLevel, const std::string& name) const {
  const uint16_t flags = node.ReadU16(32);
  const int32_t level = node.ReadU16(34);
  const bool root = (flags & 0x1) != 0;
  if (root != (expectedLevel < 0)) throw EParseError(rkDamaged, "%s root flag is misplaced", name);
  if (root && level > kMaxTreeLevels) throw EParseError(rkDamaged, "%s of %d levels is implausible", name, level);
  if (!root && level != expectedLevel) throw EParseError(rkDamaged, "%s node sits at the wrong level", name);
  const bool leaf = (flags & 0x2) != 0;
  if (leaf != (level == 0)) throw EParseError(rkDamaged, "%s leaf flag disagrees with its level", name);
  return level;
}

// Works out where a node's parts lie. Key offsets count forward from KeyAreaStart and value
// offsets backward from ValueAreaEnd, which is 4056 for a 4096-byte root.
TApfsNodeTable TApfs::NodeTable(const TParseBuffer& node, int32_t entrySize, const std::string& name) const {
  TApfsNodeTable t;
  const bool root = (node.ReadU16(32) & 0x1) != 0;
  const int64_t tableBytes = node.ReadU16(42);
  t.KeyCount = node.ReadU32(36);
  t.TableStart = kNodeDataStart + node.ReadU16(40);
  t.KeyAreaStart = t.TableStart + tableBytes;
  t.ValueAreaEnd = root ? blockSize_ - kTreeInfoBytes : blockSize_;
  // A 448-byte table has room for 112 entries of 4 bytes or 56 of 8.
  if (t.KeyCount > tableBytes / entrySize) {
    throw EParseError(rkDamaged, "%s node lists %d keys in a %d-byte table", name, t.KeyCount, tableBytes);
  }
  return t;
}

// Finds the entry to follow or return: in a leaf the wanted object's newest version not above
// transactionId, in an internal node the child whose range covers it. Returns false when there is
// none.
bool TApfs::SearchOmapNode(const TParseBuffer& node, bool leaf, uint64_t objectId, uint64_t transactionId,
                           int64_t& found) {
  // Fixed-size entries hold just two offsets, the others a length with each offset, hence 4 or 8
  // bytes.
  const bool fixed = (node.ReadU16(32) & 0x4) != 0;
  const TApfsNodeTable t = NodeTable(node, fixed ? 4 : 8, "APFS object map tree");
  bool have = false;
  uint64_t bestTransaction = 0;
  int64_t bestValue = 0;
  for (int64_t i = 0; i < t.KeyCount; ++i) {
    int64_t keyOffset, valueOffset;
    if (fixed) {
      keyOffset = node.ReadU16(t.TableStart + 4 * i);
      valueOffset = node.ReadU16(t.TableStart + 4 * i + 2);
    } else {
      const int64_t e = t.TableStart + 8 * i;
      keyOffset = node.ReadU16(e);
      valueOffset = node.ReadU16(e + 4);
      // A key is an object id and a transaction, 16 bytes; a leaf value needs 16 bytes and a child
      // pointer 8.
      if (node.ReadU16(e + 2) < 16 || node.ReadU16(e + 6) < (leaf ? 16 : 8)) {
        throw EParseError(rkDamaged, "APFS object map tree entry is too short");
      }
    }
    const int64_t key = t.KeyAreaStart + keyOffset;
    const int64_t value = t.ValueAreaEnd - valueOffset;
    const uint64_t id = node.ReadU64(key);
    const uint64_t xid = node.ReadU64(key + 8);
    if (leaf) {
      // With versions 5, 9 and 12 and transaction 10 asked for, version 9 wins.
      if (id == objectId && xid <= transactionId && (!have || xid > bestTransaction)) {
        have = true;
        bestTransaction = xid;
        bestValue = value;
      }
    } else if (id < objectId || (id == objectId && xid <= transactionId)) {
      have = true;
      bestValue = value;
    }
  }
  if (!have) return false;
  if (leaf) {
    // A deletion in the newest fitting version hides the older ones, so the object counts as
    // absent.
    if (node.ReadU32(bestValue) & 0x1) return false;  // deleted
    found = node.ReadI64(bestValue + 8);
  } else {
    found = node.ReadI64(bestValue);
  }
  return true;
}

// Descends from the root to a leaf, with level -1 standing for the root. The block argument is
// written only when the lookup succeeds.
bool TApfs::LookupOmap(int64_t root, uint64_t objectId, uint64_t transactionId, int64_t& block) {
  int32_t level = -1;
  int64_t at = root;
  for (;;) {
    const bool isRoot = level < 0;
    const auto node = ReadObject(at, 1, isRoot ? kApfsOmapRoot : kApfsOmapNode,
                                 isRoot ? "APFS object map tree root" : "APFS object map tree node");
    if (node->ReadU32(28) != 11) throw EParseError(rkDamaged, "APFS object map tree node has another subtype");
    const int32_t nodeLevel = CheckNodeHeader(*node, level, "APFS object map tree");
    const bool leaf = nodeLevel == 0;
    int64_t found = 0;
    if (!SearchOmapNode(*node, leaf, objectId, transactionId, found)) return false;
    if (leaf) {
      block = found;
      return true;
    }
    at = found;
    level = nodeLevel - 1;
  }
}

// Builds a text such as "Data (encrypted) (3 snapshots), Work". A damaged volume throws, and
// BuildVolumeMap then drops the whole label.
std::string TApfs::ListVolumes() {
  const TParseBuffer& cp = *checkpointSuperblock_;
  const auto omap = ReadObject(cp.ReadI64(kSbObjectMap), 1, kApfsObjectMap, "APFS container object map");
  if ((omap->ReadU32(40) & 0xFFFF) != 2) throw EParseError(rkDamaged, "APFS container object map is not a tree");
  const int64_t root = omap->ReadI64(48);
  const uint32_t maxVolumes = cp.ReadU32(kSbMaxVolumes);
  // With at most 100 ids of 8 bytes the list ends at byte 984, ahead of the next field read from
  // this superblock.
  if (maxVolumes > kMaxVolumes) throw EParseError(rkDamaged, "APFS container allows %d volumes", maxVolumes);
  std::string text;
  for (uint32_t i = 0; i < maxVolumes; ++i) {
    const uint64_t id = cp.ReadU64(kSbVolumeIds + 8 * i);
    // Unused slots hold zero and may lie between used ones, so the scan goes on.
    if (id == 0) continue;
    int64_t block = 0;
    if (!LookupOmap(root, id, checkpointTransaction_, block)) {
      throw EParseError(rkDamaged, "APFS volume object %d is not in the object map", id);
    }
    const auto vol = ReadObject(block, 1, kApfsVolumeSuperblock, "APFS volume superblock");
    if (!vol->HasSignature(32, "APSB")) throw EParseError(rkDamaged, "APFS volume superblock magic is missing");
    // Confirms that the object map led to the volume asked for and not to another intact one.
    if (vol->ReadU64(8) != id) throw EParseError(rkDamaged, "APFS volume superblock carries another object id");
    std::string entry = vol->ReadAnsi(kVolName, kVolNameBytes);
    if (!(vol->ReadU64(kVolFlags) & kVolUnencrypted)) entry += " (encrypted)";
    const uint64_t snapshots = vol->ReadU64(kVolSnapshotCount);
    if (snapshots != 0) entry += Fmt(" (%d snapshots)", snapshots);
    if (!text.empty()) text += ", ";
    text += entry;
  }
  return text;
}
