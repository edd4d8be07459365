/*
 * Reads the superblock of a single-device Btrfs volume, decides whether the volume can be handled,
 * and drives the building of its map of used sectors. A probe checks one magic number; a read then
 * picks the newest good superblock copy, checks its features and fields, and stores them as
 * members that the tree steps depend on. The superblock must therefore be read before the map is
 * built. Refusals leave as exceptions carrying a reason code, so a map is returned only when no
 * step has thrown. Checksum helpers shared by superblocks and tree blocks are here too, as is a
 * lighter path that reads just a volume's pool identity.
 */
#include "engine/fs/Fs.Btrfs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/core/Core.Hash.h"

const TBtrfsReader BtrfsReaderClass;

// Indexed by the superblock's checksum type, so the order must match the cases in ChecksumOf.
const char* const BtrfsCsumNames[4] = {"crc32c", "xxhash64", "sha256", "blake2b"};

namespace {

constexpr uint64_t kBtrfsMagic = 0x4D5F53665248425FULL;  // "_BHRfS_M"
// The first superblock copy starts at 65536 and its magic sits 64 bytes in: 65536 + 64 = 65600.
constexpr int64_t kProbeMagicAt = 65600;
// Ascending order matters: SelectSuperblock stops at the first copy that does not fit the volume.
constexpr int64_t kSuperOffsets[3] = {65536, 67108864, 274877906944};
constexpr int32_t kSuperBytes = 4096;
constexpr int64_t kChecksumBytes = 32;

// Features and flags the reader handles.
constexpr uint64_t kCompatRoKnown = 0xF;
constexpr uint64_t kCompatRoFstValid = 0x2;
constexpr uint64_t kCompatRoBlockGroupTree = 0x8;
constexpr uint64_t kIncompatKnown = 0x10FFF;
constexpr uint64_t kIncompatMixedBackref = 0x1;
constexpr uint64_t kIncompatMixedGroups = 0x4;
constexpr uint64_t kIncompatNoHoles = 0x200;
constexpr uint64_t kIncompatMetadataUuid = 0x400;
// Includes the error, seeding, metadump and converting bits although CheckFeatures refuses them,
// so that each gets its own message instead of the one for unknown flags. Bits 0 and 1 are the
// ones that pass.
constexpr uint64_t kFlagsKnown = 0x1DF00000007ULL;
constexpr uint64_t kFlagError = 0x4;
constexpr uint64_t kFlagSeeding = 0x100000000ULL;
constexpr uint64_t kFlagsMetadump = 0x600000000ULL;
constexpr uint64_t kFlagsConverting = 0x1D800000000ULL;

bool BtrfsIsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

namespace {

// The checksum of type 0 .. 3 over len bytes, written into sum (unused bytes zero).
bool ChecksumOf(uint32_t type, const uint8_t* data, size_t len, uint8_t (&sum)[kChecksumBytes]) {
  // CRC-32C and xxHash64 fill just the front of the field; clearing it first gives
  // ComputeBlockChecksum zeros for the rest.
  std::memset(sum, 0, sizeof(sum));
  switch (type) {
    case 0: {
      const uint32_t crc = Crc32C(0, data, len);
      // Shifting stores the value low byte first whatever the host's byte order: 0x11223344
      // becomes 44 33 22 11.
      for (int i = 0; i < 4; ++i) sum[i] = static_cast<uint8_t>(crc >> (8 * i));
      return true;
    }
    case 1: {
      const uint64_t h = XxHash64(data, len);
      for (int i = 0; i < 8; ++i) sum[i] = static_cast<uint8_t>(h >> (8 * i));
      return true;
    }
    case 2:
    case 3: {
      TDigest256 d;
      if (type == 2) {
        Sha256(data, len, d);
      } else {
        Blake2b256(data, len, d);
      }
      std::memcpy(sum, d.data(), d.size());
      return true;
    }
    default:
      return false;
  }
}

// Bytes of the field each type fills: CRC-32C 4, xxHash64 8, the hashes 32.
constexpr size_t kChecksumWidth[4] = {4, 8, 32, 32};

}  // namespace

bool ComputeBlockChecksum(uint32_t type, uint8_t* data, int64_t size) {
  uint8_t sum[kChecksumBytes];
  // The size test has to come first: a size below 32 would turn negative in the subtraction and
  // become huge as a size_t. Data is left untouched on failure.
  if (size < kChecksumBytes ||
      !ChecksumOf(type, data + kChecksumBytes, static_cast<size_t>(size - kChecksumBytes), sum)) {
    return false;
  }
  std::memcpy(data, sum, kChecksumBytes);
  return true;
}

bool VerifyBlockChecksum(uint32_t type, const uint8_t* data, int64_t size) {
  uint8_t sum[kChecksumBytes];
  if (size < kChecksumBytes ||
      !ChecksumOf(type, data + kChecksumBytes, static_cast<size_t>(size - kChecksumBytes), sum)) {
    return false;
  }
  // Compares just the bytes the type defines, so for CRC-32C the 28 bytes after the first 4 are
  // ignored. The index is in range because ChecksumOf has already rejected types above 3.
  return std::memcmp(data, sum, kChecksumWidth[type]) == 0;
}

std::string BtrfsIncompatName(uint64_t bit) {
  switch (bit) {
    case 0x1000:
      return "zoned";
    case 0x2000:
      return "extent tree v2";
    case 0x4000:
      return "RAID stripe tree";
    case 0x20000:
      return "remap tree";
    default:
      return Fmt("bit 0x%x", bit);
  }
}

bool TBtrfsReader::Probe(const TParseBuffer& boot) const {
  // The size test guards the read, so a buffer shorter than 65608 bytes is simply not recognised.
  // The later copies are not consulted here.
  return boot.Size() >= kProbeMagicAt + 8 && boot.ReadU64(kProbeMagicAt) == kBtrfsMagic;
}

std::unique_ptr<TVolumeMap> TBtrfsReader::Read(TContainer& container, int64_t start, int64_t length) const {
  TBtrfs btrfs(container, start, length);
  return btrfs.Read();
}

// Keeps a pointer to the container, which must outlive this object.
TBtrfs::TBtrfs(TContainer& container, int64_t volumeStart, int64_t volumeLength)
    : container_(&container), volumeStart_(volumeStart), volumeLength_(volumeLength) {}

// ReadSuperblock comes first because the sector size, device size and checksum type used below
// come from it. The bitmap is moved out at the end, once BuildUsedMap has finished its
// cross-checks.
std::unique_ptr<TVolumeMap> TBtrfs::Read() {
  ReadSuperblock();
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkBtrfs);
  map->SetStart(volumeStart_);
  map->SetLength(volumeLength_);
  map->SetClusterSize(sectorSize_);
  map->SetLabel(label_);
  map->SetFsVersion(BtrfsCsumNames[csumType_]);
  BuildUsedMap();
  map->SetClusterCount(devTotalBytes_ / sectorSize_);
  map->SetAllocation(std::move(usedMap_));
  return map;
}

// The order follows the dependencies: the chunk tree supplies the address mapping for the other
// trees, and the root tree says where those start. The comparisons come after the extent tree
// because they need the used sectors it yields. Both maps cover the device size, which may be
// smaller than the partition.
void TBtrfs::BuildUsedMap() {
  usedMap_ = std::make_unique<TBitVector>(devTotalBytes_ / sectorSize_);
  treeBlockClaims_ = std::make_unique<TClaimMap>(devTotalBytes_, sectorSize_);
  ReadChunkTree();
  ReadRootTree();
  ReadDevTree();
  MarkSuperblockAreas();
  ReadExtentTree();
  CheckBlockGroups();
  // Without the valid bit the free space tree may be stale, so it is not used as a cross-check.
  if (compatRo_ & kCompatRoFstValid) ReadFreeSpaceTree();
  CheckTreeBlocksAllocated();
}

void TBtrfs::MarkUsed(int64_t start, int64_t length) {
  if (length <= 0) return;
  // Rounds the start down and the end up. With 4096-byte sectors, start 5000 and length 4000 give
  // first 1 and end (9000 + 4095) / 4096 = 3, so sectors 1 and 2 are set.
  const int64_t first = start / sectorSize_;
  const int64_t end = (CheckedAdd(start, length) + sectorSize_ - 1) / sectorSize_;
  usedMap_->SetRange(first, end - first, true);
}

// Tries up to three copies and returns the one with the highest generation; on a tie the earlier
// copy stays. A wrong magic or unknown checksum type ends the read in the first copy but merely
// skips a later one.
std::unique_ptr<TParseBuffer> TBtrfs::SelectSuperblock() {
  std::unique_ptr<TParseBuffer> best;
  uint64_t bestGeneration = 0;
  bool someFailed = false;
  for (int i = 0; i < 3; ++i) {
    const int64_t offset = kSuperOffsets[i];
    if (offset + kSuperBytes >= volumeLength_) break;
    auto sb = container_->ReadStructure("btrfs superblock", CheckedAdd(volumeStart_, offset), kSuperBytes);
    if (sb->ReadU64(64) != kBtrfsMagic) {
      if (i == 0) throw EParseError(rkDamaged, "btrfs superblock magic is missing");
      continue;
    }
    const uint16_t type = sb->ReadU16(196);
    if (type >= 4) {
      if (i == 0) throw EParseError(rkUnsupported, "btrfs checksum type %d is not supported", type);
      continue;
    }
    // Each copy records its own offset, so a block with a correct checksum that belongs at another
    // position is rejected as well.
    if (sb->ReadU64(48) != static_cast<uint64_t>(offset) ||
        !VerifyBlockChecksum(type, sb->Ptr(0, kSuperBytes), kSuperBytes)) {
      someFailed = true;
      continue;
    }
    const uint64_t generation = sb->ReadU64(72);
    // The test for an empty best lets a copy of generation 0 be taken, since 0 is not greater than
    // the initial 0.
    if (!best || generation > bestGeneration) {
      best = std::move(sb);
      bestGeneration = generation;
    }
  }
  if (best) return best;
  if (someFailed) {
    throw EDeclined(rkDamaged,
                    "btrfs superblock fails its checksum in every copy; run btrfs scrub in the guest and unmount it "
                    "cleanly");
  }
  // Reached when the volume is too short for even the first copy, since a first copy that was read
  // has by now thrown, failed its checksum or been chosen.
  throw EParseError(rkDamaged, "btrfs superblock is missing");
}

// Skips CheckFeatures and the field checks, so a pool member can be identified even though
// ReadSuperblock would refuse it.
TBtrfsPoolMember TBtrfs::PoolMember() {
  const auto sb = SelectSuperblock();
  TBtrfsPoolMember m;
  m.Fsid = sb->ReadBytes(32, 16);
  m.Devices = sb->ReadU64(136);
  m.DeviceId = sb->ReadU64(201);
  return m;
}

// Turns any failure into false; member is assigned only after the superblock has been read.
bool ReadBtrfsPoolMember(TContainer& container, int64_t start, int64_t length, TBtrfsPoolMember& member) {
  try {
    TBtrfs btrfs(container, start, length);
    member = btrfs.PoolMember();
    return true;
  } catch (const std::exception&) {  // a volume whose superblock cannot be read is no member
    return false;
  }
}

namespace {

// With 3 devices, held 3 gives "all of them" as unsupported, held 1 gives "one of them" and held 2
// gives both counts, the latter two as incomplete.
EDeclined BtrfsPoolMessage(uint64_t devices, uint64_t held) {
  if (held >= devices) {
    return EDeclined(rkUnsupported,
                     "btrfs pool spans %d devices and this image holds %s; pools of several devices are not trimmed",
                     devices, devices == 2 ? "both of them" : "all of them");
  }
  if (held <= 1)
    return EDeclined(rkIncomplete, "btrfs pool spans %d devices and this image holds one of them", devices);
  return EDeclined(rkIncomplete, "btrfs pool spans %d devices and this image holds %d of them", devices, held);
}

}  // namespace

EDeclined BtrfsPoolRefusal(uint64_t devices, uint64_t held) {
  // A count beyond the signed range is no pool anyone made; the figure then says nothing.
  const int64_t count = devices <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(devices) : 0;
  return WithFacts(BtrfsPoolMessage(devices, held), {rdBtrfsPool, count});
}

// Stores both feature masks for later steps, then tests unknown bits before known ones, because an
// unknown bit could change the meaning of what follows.
void TBtrfs::CheckFeatures(const TParseBuffer& sb) {
  compatRo_ = sb.ReadU64(180);
  incompat_ = sb.ReadU64(188);
  if (compatRo_ & ~kCompatRoKnown) {
    throw EParseError(rkUnsupported, "btrfs read-only feature 0x%x is not supported", compatRo_ & ~kCompatRoKnown);
  }
  if (const uint64_t unknown = incompat_ & ~kIncompatKnown) {
    // Isolates the lowest unknown bit so that one feature is named: 0x3000 becomes 0x1000,
    // reported as "zoned".
    throw EParseError(rkUnsupported, "btrfs incompatible feature %s is not supported",
                      BtrfsIncompatName(unknown & (~unknown + 1)));
  }
  if (!(incompat_ & kIncompatMixedBackref)) {
    throw EParseError(rkUnsupported, "btrfs without mixed back references is not supported");
  }
  if ((compatRo_ & kCompatRoBlockGroupTree) && !((compatRo_ & kCompatRoFstValid) && (incompat_ & kIncompatNoHoles))) {
    throw EParseError(rkUnsupported, "btrfs block group tree without a valid free space tree and no-holes");
  }
  const uint64_t flags = sb.ReadU64(56);
  if (flags & ~kFlagsKnown) {
    throw EParseError(rkUnsupported, "btrfs superblock flag 0x%x is not supported", flags & ~kFlagsKnown);
  }
  if (flags & kFlagsMetadump) throw EParseError(rkUnsupported, "btrfs metadump image holds no file data");
  if (flags & kFlagError) {
    throw EDeclined(rkUnclean,
                    "btrfs file system is flagged as having errors; run btrfs check in the guest and unmount it "
                    "cleanly");
  }
  if (flags & kFlagSeeding) {
    throw EDeclined(rkUnsupported, "btrfs seeding device is the parent of another file system and is not trimmed");
  }
  if (flags & kFlagsConverting) {
    throw EDeclined(rkBusy, "btrfs conversion is in progress; run btrfs check in the guest and unmount it cleanly");
  }
}

// Fills the members the rest of the read relies on. CheckFeatures runs before the fields are read
// because incompat_ decides how some of them are interpreted.
void TBtrfs::ReadSuperblock() {
  const auto sb = SelectSuperblock();
  csumType_ = sb->ReadU16(196);
  CheckFeatures(*sb);

  const uint32_t sectorSize = sb->ReadU32(144);
  if (!BtrfsIsPowerOfTwo(sectorSize) || sectorSize < 4096 || sectorSize > 65536) {
    throw EParseError(rkDamaged, "btrfs sector size %d is invalid", sectorSize);
  }
  sectorSize_ = static_cast<int32_t>(sectorSize);
  const uint32_t nodeSize = sb->ReadU32(148);
  // The value at 152 must repeat the node size. The 65536 limit also keeps the cast to int32_t
  // exact.
  if (!BtrfsIsPowerOfTwo(nodeSize) || nodeSize < sectorSize || nodeSize > 65536 || sb->ReadU32(152) != nodeSize) {
    throw EParseError(rkDamaged, "btrfs node size %d is invalid", nodeSize);
  }
  nodeSize_ = static_cast<int32_t>(nodeSize);
  if ((incompat_ & kIncompatMixedGroups) && nodeSize_ != sectorSize_) {
    throw EParseError(rkDamaged, "btrfs mixed block groups need the node size to equal the sector size");
  }
  if (!BtrfsIsPowerOfTwo(sb->ReadU32(156))) throw EParseError(rkDamaged, "btrfs stripe size is invalid");
  // With the metadata UUID feature the id that metadata carries is stored apart from the file
  // system id at 32. The device item is checked against this choice below.
  metaUuid_ = sb->ReadBytes((incompat_ & kIncompatMetadataUuid) ? 571 : 32, 16);

  generation_ = sb->ReadU64(72);
  chunkRootGeneration_ = sb->ReadU64(164);
  if (generation_ < chunkRootGeneration_) {
    throw EParseError(rkDamaged, "btrfs generation lies before the chunk root generation");
  }
  const uint8_t rootLevel = sb->ReadU8(198);
  const uint8_t chunkRootLevel = sb->ReadU8(199);
  if (rootLevel >= kBtrfsMaxLevel || chunkRootLevel >= kBtrfsMaxLevel || sb->ReadU8(200) >= kBtrfsMaxLevel) {
    throw EParseError(rkDamaged, "btrfs tree level exceeds the maximum");
  }
  const uint64_t root = sb->ReadU64(80);
  const uint64_t chunkRoot = sb->ReadU64(88);
  const uint64_t logRoot = sb->ReadU64(96);
  // Alignment is tested on the raw values, before the clamp to INT64_MAX below, which is itself
  // not a multiple of the sector size.
  if (root % sectorSize_ || chunkRoot % sectorSize_ || logRoot % sectorSize_) {
    throw EParseError(rkDamaged, "btrfs tree root is not sector aligned");
  }
  // A pending log holds changes the main trees do not show yet, so a used map built from them
  // could miss blocks in use.
  if (logRoot != 0) {
    throw EDeclined(rkUnclean,
                    "btrfs tree log has not been replayed; mount and unmount the file system in the guest to replay "
                    "the tree log");
  }
  // An address beyond the signed range lies in no chunk and is refused by the mapping.
  rootAddr_ = static_cast<int64_t>(std::min<uint64_t>(root, INT64_MAX));
  chunkRootAddr_ = static_cast<int64_t>(std::min<uint64_t>(chunkRoot, INT64_MAX));
  rootLevel_ = rootLevel;
  chunkRootLevel_ = chunkRootLevel;

  totalBytes_ = sb->ReadI64(112);
  bytesUsed_ = sb->ReadI64(120);
  // With 16384-byte nodes the minimum is 98304 bytes. Reading the field as signed means a value
  // beyond the signed range turns negative and fails here too.
  if (bytesUsed_ < 6 * static_cast<int64_t>(nodeSize_)) {
    throw EParseError(rkDamaged, "btrfs bytes_used %d is too small", bytesUsed_);
  }
  const uint64_t devices = sb->ReadU64(136);
  if (devices == 0) throw EParseError(rkDamaged, "btrfs superblock names no device");
  if (devices >= 2) {
    // This read knows of one volume, so held is 1 and the refusal always says the pool is
    // incomplete.
    throw BtrfsPoolRefusal(devices, 1);
  }
  const uint32_t arraySize = sb->ReadU32(160);
  if (arraySize < 97 || arraySize > 2048) {
    throw EParseError(rkDamaged, "btrfs system chunk array size %d is invalid", arraySize);
  }

  devId_ = sb->ReadI64(201);
  if (devId_ == 0) {
    throw EDeclined(rkBusy, "btrfs device replace is in progress; run btrfs check in the guest and unmount it cleanly");
  }
  devTotalBytes_ = sb->ReadI64(209);
  // With a single device its size must equal the file system's total, and being a whole number of
  // sectors makes the divisions that size the maps exact.
  if (devTotalBytes_ < 1 || devTotalBytes_ % sectorSize_ != 0 || devTotalBytes_ != totalBytes_) {
    throw EParseError(rkDamaged, "btrfs device size %d disagrees with the file system size %d", devTotalBytes_,
                      totalBytes_);
  }
  if (devTotalBytes_ > volumeLength_) {
    throw EParseError(rkDamaged, "btrfs device of %d bytes does not fit the %d-byte partition", devTotalBytes_,
                      volumeLength_);
  }
  devBytesUsed_ = sb->ReadI64(217);
  if (devBytesUsed_ < 0 || devBytesUsed_ > devTotalBytes_) {
    throw EParseError(rkDamaged, "btrfs device item bytes_used exceeds the device");
  }
  devUuid_ = sb->ReadBytes(267, 16);
  if (!sb->SameBytes(283, metaUuid_)) throw EParseError(rkDamaged, "btrfs device item belongs to another file system");
  label_ = sb->ReadAnsi(299, 256);
  // Comes last because the sizes and device identity are set by now. The system chunks it holds
  // are needed to locate the chunk tree, which maps everything else.
  ReadSysChunkArray(*sb, arraySize);
}
