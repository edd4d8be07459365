/*
 * Reads one HFS+ or HFSX volume into a TVolumeMap, refusing it with an exception when its state or
 * structures cannot be relied on. BuildVolumeMap runs the steps in a fixed order: the volume
 * header sets the geometry and the claim map that every later step uses, then come the alternate
 * header, allocation bitmap, journal and special files, and the catalog last. ForkRuns turns a
 * fork record into block runs and claims each extent on the way, turning to the extents overflow
 * tree for files with more than eight. Failures up to the free-block check end the read, while a
 * parse error in the catalog costs just the label and the discardable files.
 */
#include "engine/fs/Fs.Hfs.h"

#include <algorithm>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"

const THfsReader HfsReaderClass;

namespace {

constexpr int64_t kHeaderOffset = 1024;
constexpr int32_t kHeaderBytes = 512;
constexpr int64_t kMinVolumeBytes = 1536;
// 1536 bytes of boot blocks and header plus 1024 bytes at the end make 2560.
constexpr int64_t kMinVolumeSpan = 2560;  // boot blocks, both headers and the space between
constexpr int64_t kAlternateBytes = 1024;
constexpr int64_t kHfsMaxBlockSize = 1073741824;

// Volume header fields.
constexpr int64_t kVhSignature = 0;
constexpr int64_t kVhVersion = 2;
constexpr int64_t kVhAttributes = 4;
constexpr int64_t kVhJournalInfoBlock = 12;
constexpr int64_t kVhBlockSize = 40;
constexpr int64_t kVhTotalBlocks = 44;
constexpr int64_t kVhFreeBlocks = 48;
constexpr int64_t kVhAllocationFork = 112;
constexpr int64_t kVhExtentsFork = 192;
constexpr int64_t kVhCatalogFork = 272;
// A fork record is 16 bytes of sizes and counts followed by eight extents of 8 bytes, 16 + 64 =
// 80.
constexpr int64_t kForkBytes = 80;
constexpr int64_t kForkBlocks = 12;
constexpr int64_t kForkExtents = 16;
// Counted from the volume header, whereas the next offset counts from the start of the volume:
// 1044 is 1024 + 20.
constexpr int64_t kHfsEmbeddedSignature = 124;
constexpr int64_t kHfsBlockSizeInBoot = 1044;

// Journal info block and journal header.
constexpr int32_t kJournalInfoBytes = 64;
constexpr uint32_t kJournalInFs = 0x1;
constexpr uint32_t kJournalOnOtherDevice = 0x2;
constexpr uint32_t kJournalNeedsInit = 0x4;
constexpr int32_t kJournalHeaderBytes = 48;
constexpr int64_t kJournalChecksummed = 44;
constexpr uint32_t kJournalMagic = 0x4A4E4C78;
constexpr uint32_t kJournalEndian = 0x12345678;

// Catalog records.
constexpr uint16_t kFolderRecord = 1;
constexpr uint16_t kFileRecord = 2;
constexpr uint16_t kFolderThreadRecord = 3;
// The data fork starts at 88 and two 80-byte forks follow from there, so a complete file record
// has 88 + 160 = 248 bytes.
constexpr int64_t kFileRecordBytes = 248;
constexpr int64_t kFileDataFork = 88;
constexpr int64_t kFileMode = 42;
constexpr int32_t kMaxFolderRecords = 4096;
constexpr int32_t kSleepHeaderBytes = 92;

// Appended directly to a message, hence the leading semicolon.
const char* const kFsck = "; run fsck_hfs on the volume in the guest and unmount it cleanly";

bool HfsIsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A big-endian u64 that must fit a signed 64-bit quantity.
int64_t ReadI64BE(const TParseBuffer& b, int64_t at) {
  // Read unsigned first, so a value with the top bit set is refused instead of turning into a
  // negative size or offset.
  const uint64_t v = b.ReadU64BE(at);
  if (v > static_cast<uint64_t>(INT64_MAX))
    throw EParseError(rkDamaged, "%s: value at %d is out of range", b.Name(), at);
  return static_cast<int64_t>(v);
}

uint32_t ByteSwap(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

// A plain HFS signature is accepted here although the volume cannot be read, so that
// ReadVolumeHeader gets to refuse it with a message that names the format. For the other two
// signatures the version must match: 4 for HFS+, 5 for HFSX.
bool THfsReader::Probe(const TParseBuffer& boot) const {
  if (boot.Size() < kMinVolumeBytes) return false;
  const uint16_t sig = boot.ReadU16BE(kHeaderOffset);
  if (sig == kHfsStandardSignature) {
    const uint32_t bs = boot.ReadU32BE(kHfsBlockSizeInBoot);
    return bs != 0 && bs % 512 == 0;
  }
  const uint16_t version = boot.ReadU16BE(kHeaderOffset + kVhVersion);
  const bool known = (sig == kHfsPlusSignature && version == 4) || (sig == kHfsxSignature && version == 5);
  const uint32_t bs = boot.ReadU32BE(kHeaderOffset + kVhBlockSize);
  return known && bs >= 512 && HfsIsPowerOfTwo(bs);
}

// The THfs lives for this one call, so the returned map must not refer to anything it owns; the
// allocation bitmap is moved into the map for that reason.
std::unique_ptr<TVolumeMap> THfsReader::Read(TContainer& container, int64_t start, int64_t length) const {
  THfs hfs(container, start, length);
  return hfs.BuildVolumeMap();
}

THfs::THfs(TContainer& container, int64_t volumeStart, int64_t volumeLength)
    : container_(&container), volumeStart_(volumeStart), volumeLength_(volumeLength) {}

// The order matters. ReadVolumeHeader creates claims_ and geometry_, ReadAllocationFile fills
// allocation_, and all special files must have claimed their extents before the free blocks are
// counted.
std::unique_ptr<TVolumeMap> THfs::BuildVolumeMap() {
  ReadVolumeHeader();
  if (!(attributes_ & kHfsUnmounted)) {
    throw EDeclined(rkUnclean, std::string("HFS+ volume was not unmounted cleanly") + kFsck);
  }
  // The mask holds two bits, and either one is enough to decline the volume.
  if (attributes_ & kHfsInconsistent)
    throw EDeclined(rkUnclean, std::string("HFS+ volume is flagged inconsistent") + kFsck);
  CheckAlternateHeader();
  const int64_t volumeBytes = totalBlocks_ * blockSize_;
  claims_->Claim(0, kMinVolumeBytes, "HFS+ boot blocks and volume header");
  claims_->Claim(volumeBytes - kAlternateBytes, kAlternateBytes, "HFS+ alternate volume header");
  ReadAllocationFile();
  CheckJournal();
  // Called for its side effect: the overflow file's extents get claimed and its header checked
  // even when no fork has needed the tree so far. If one has, the cached tree is returned and
  // nothing is claimed twice.
  ExtentsTree();
  // The catalog runs are kept in members because ReadCatalog opens its tree after the free-block
  // check.
  ForkRuns(*header_->Slice("HFS+ catalog file", kVhCatalogFork, kForkBytes), kHfsCatalogFileId, "HFS+ catalog file",
           catalogRuns_, catalogSize_);
  claims_->MarkClaimed(*allocation_);
  // Free blocks are the clear bits. With 1000 blocks and 400 bits set the header must say 600; any
  // other figure declines the volume.
  const int64_t counted = totalBlocks_ - allocation_->CountSet();
  if (counted != freeBlocks_) {
    throw EDeclined(rkDamaged,
                    Fmt("HFS+ header counts %d free blocks, the allocation file %d", freeBlocks_, counted) + kFsck);
  }

  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkHfs);
  map->SetStart(volumeStart_);
  map->SetLength(volumeLength_);
  map->SetClusterSize(blockSize_);
  map->SetClusterCount(totalBlocks_);
  // The label and the discardable files are extras, so a damaged catalog does not fail the read.
  // Both are cleared together, since a list cut off halfway would depend on where the damage lies.
  try {
    ReadCatalog(*map);
  } catch (const EParseError&) {
    map->SetLabel("");
    map->Discardables().clear();
  }
  std::string version;
  if (signature_ == kHfsxSignature) {
    version = "HFSX";
    if (!caseText_.empty()) version += " " + caseText_;
  }
  // Gives "journaled" for an HFS+ volume and, for example, "HFSX case-sensitive, journaled" for
  // HFSX. An HFS+ volume without a journal keeps an empty text.
  if (attributes_ & kHfsJournaled) version = version.empty() ? "journaled" : version + ", journaled";
  map->SetFsVersion(version);
  // Must stay after ReadCatalog, because DiscardableFromRecord still consults allocation_ and the
  // move leaves it null.
  map->SetAllocation(std::move(allocation_));
  return map;
}

// ---- Volume headers ----

void THfs::ReadVolumeHeader() {
  // Validates each field before storing what depends on it: the block size is checked before it
  // divides the partition length, and the geometry and claim map are built last from checked
  // values.
  if (volumeLength_ < kMinVolumeBytes) throw EParseError(rkDamaged, "HFS+ partition is too small for a volume header");
  header_ = container_->ReadStructure("HFS+ volume header", CheckedAdd(volumeStart_, kHeaderOffset), kHeaderBytes);
  const TParseBuffer& h = *header_;
  signature_ = h.ReadU16BE(kVhSignature);
  if (signature_ == kHfsStandardSignature) {
    // In a plain HFS header this field tells a wrapper around an HFS+ volume from a true HFS
    // volume. Both are refused, with different messages.
    const uint16_t embedded = h.ReadU16BE(kHfsEmbeddedSignature);
    if (embedded == kHfsPlusSignature || embedded == kHfsxSignature) {
      throw EParseError(rkUnsupported, "HFS+ volume inside an HFS wrapper is not supported");
    }
    throw EParseError(rkUnsupported, "plain HFS (Mac OS Standard) volumes are not supported");
  }
  if (signature_ != kHfsPlusSignature && signature_ != kHfsxSignature) {
    throw EParseError(rkUnsupported, "HFS+ volume header signature 0x%x is unknown", signature_);
  }
  const uint16_t version = h.ReadU16BE(kVhVersion);
  if (version != (signature_ == kHfsPlusSignature ? 4 : 5)) {
    throw EParseError(rkUnsupported, "HFS+ volume format version %d is not supported", version);
  }
  const uint32_t bs = h.ReadU32BE(kVhBlockSize);
  if (bs < 512 || bs > kHfsMaxBlockSize || !HfsIsPowerOfTwo(bs)) {
    throw EParseError(rkDamaged, "HFS+ allocation block size %d is invalid", bs);
  }
  blockSize_ = static_cast<int32_t>(bs);
  totalBlocks_ = h.ReadU32BE(kVhTotalBlocks);
  // The lower bound makes room for both headers: 2560 bytes need 5 blocks of 512 bytes but a
  // single block of 4096. The upper bound rounds down, so a partial block at the partition end
  // does not count.
  if (totalBlocks_ < CeilDiv(kMinVolumeSpan, blockSize_) || totalBlocks_ > volumeLength_ / blockSize_) {
    throw EParseError(rkDamaged, "HFS+ %d blocks of %d bytes do not fit the %d-byte partition", totalBlocks_,
                      blockSize_, volumeLength_);
  }
  freeBlocks_ = h.ReadU32BE(kVhFreeBlocks);
  if (freeBlocks_ > totalBlocks_) {
    throw EParseError(rkDamaged, "HFS+ header counts %d free blocks of %d", freeBlocks_, totalBlocks_);
  }
  attributes_ = h.ReadU32BE(kVhAttributes);
  geometry_ = MakeRunGeometry(*container_, volumeStart_, blockSize_, totalBlocks_);
  claims_ = std::make_unique<TClaimMap>(totalBlocks_ * blockSize_, blockSize_);
}

std::unique_ptr<TParseBuffer> THfs::ReadAlternate(int64_t offset, const std::string& name) {
  // Returns null when the place lies outside the partition or carries no HFS+ signature, which
  // lets the caller try another place. The offset is relative to the volume.
  if (offset < 0 || volumeLength_ - offset < kHeaderBytes) return nullptr;
  auto b = container_->ReadStructure(name, volumeStart_ + offset, kHeaderBytes);
  const uint16_t sig = b->ReadU16BE(kVhSignature);
  if (sig != kHfsPlusSignature && sig != kHfsxSignature) return nullptr;
  return b;
}

void THfs::CheckAlternateHeader() {
  // The partition may be longer than its whole blocks. With 1000448 bytes and 244 blocks of 4096
  // bytes the blocks end at 999424, so the header is looked for at 999424 first and then at
  // 998400. If both lengths agree the places coincide and the second look is skipped.
  auto alt = ReadAlternate(volumeLength_ - kAlternateBytes, "HFS+ alternate volume header at the partition end");
  const int64_t volumeBytes = totalBlocks_ * blockSize_;
  if (!alt && volumeBytes != volumeLength_) {
    alt = ReadAlternate(volumeBytes - kAlternateBytes, "HFS+ alternate volume header at the last block");
  }
  if (!alt) throw EParseError(rkDamaged, "HFS+ alternate volume header is missing");
  // Just the fields that fix the geometry are compared; free counts and attributes may differ
  // between the two copies.
  if (alt->ReadU16BE(kVhSignature) != signature_ || alt->ReadU16BE(kVhVersion) != header_->ReadU16BE(kVhVersion) ||
      alt->ReadU32BE(kVhBlockSize) != header_->ReadU32BE(kVhBlockSize) ||
      alt->ReadU32BE(kVhTotalBlocks) != header_->ReadU32BE(kVhTotalBlocks)) {
    throw EParseError(rkDamaged, "HFS+ alternate volume header disagrees with the volume header on the geometry");
  }
}

// ---- Files and their runs ----

bool THfs::AddExtents(const TParseBuffer& buffer, int64_t offset, TRunList& list, int64_t& covered, int64_t forkBlocks,
                      const std::string& name) {
  // Stops at the first extent with a zero count, which marks the end of the list. The caller's
  // covered total grows with each extent, so it also tells which file block the next overflow
  // record must start at.
  for (int64_t i = 0; i < 8; ++i) {
    const int64_t first = buffer.ReadU32BE(offset + 8 * i);
    const int64_t count = buffer.ReadU32BE(offset + 8 * i + 4);
    if (count == 0) return false;
    // Both limits are tested before the extent is claimed. The values are 32-bit numbers held in
    // 64 bits, so the sums cannot overflow.
    if (covered + count > forkBlocks) throw EParseError(rkDamaged, "%s extents exceed its %d blocks", name, forkBlocks);
    if (first + count > totalBlocks_) {
      throw EParseError(rkDamaged, "%s extent %d+%d lies outside the volume", name, first, count);
    }
    claims_->Claim(first * blockSize_, count * blockSize_, name);
    list.AddRun(first, count);
    covered += count;
  }
  return true;
}

void THfs::ForkRuns(const TParseBuffer& fork, uint32_t fileId, const std::string& name, TRunArray& runs,
                    int64_t& size) {
  // The logical size is in bytes and may be smaller than the allocated blocks, but not larger:
  // 5000 bytes need at least two blocks of 4096.
  size = ReadI64BE(fork, 0);
  const int64_t forkBlocks = fork.ReadU32BE(kForkBlocks);
  if (forkBlocks > totalBlocks_) throw EParseError(rkDamaged, "%s of %d blocks exceeds the volume", name, forkBlocks);
  if (forkBlocks * blockSize_ < size) {
    throw EParseError(rkDamaged, "%s of %d bytes exceeds its %d blocks", name, size, forkBlocks);
  }
  TRunList list;
  int64_t covered = 0;
  // The overflow tree is consulted only if all eight inline extents are in use and blocks are
  // still uncovered. A list that ended early falls through to the coverage check below.
  if (AddExtents(fork, kForkExtents, list, covered, forkBlocks, name) && covered < forkBlocks) {
    // The overflow tree cannot describe its own file, and looking it up would make ExtentsTree
    // call itself through this method without end.
    if (fileId == kHfsExtentsFileId) {
      throw EParseError(rkDamaged, "HFS+ extents overflow file has more than eight extents");
    }
    // Each overflow record is keyed by the first file block it covers. For a fork of 20 blocks
    // whose inline extents cover 12, the key is block 12, and that record has to supply the other
    // 8. A full record adds at least eight blocks, so the pass limit is a backstop.
    for (int64_t pass = 1; covered < forkBlocks; ++pass) {
      if (pass > forkBlocks) throw EParseError(rkDamaged, "%s extent records do not converge", name);
      TExtentsTree& tree = ExtentsTree();
      std::unique_ptr<TParseBuffer> node;
      int64_t index = 0;
      const int64_t at = covered;
      if (!tree.FindExact(MakeExtentKey(fileId, static_cast<uint32_t>(at)), node, index)) {
        throw EParseError(rkDamaged, "%s extents do not cover block %d", name, at);
      }
      int64_t dataStart, recordEnd;
      tree.LeafDataBounds(*node, index, dataStart, recordEnd);
      // Eight extents of 8 bytes make 64, which AddExtents may read in full.
      if (recordEnd - dataStart < 64) throw EParseError(rkDamaged, "%s extent record for block %d is short", name, at);
      // A record that stops before its eighth extent must be the last one, so blocks still
      // uncovered at that point mean damage.
      if (!AddExtents(*node, dataStart, list, covered, forkBlocks, name) && covered < forkBlocks) {
        throw EParseError(rkDamaged, "%s extent record for block %d ends short", name, at);
      }
    }
  }
  if (covered < forkBlocks) {
    throw EParseError(rkDamaged, "%s extents cover %d of its %d blocks", name, covered, forkBlocks);
  }
  runs = list.ToArray();
}

void THfs::ReadFileBytes(const TRunArray& runs, int64_t fileSize, int64_t offset, void* buffer, int32_t count,
                         const std::string& name) const {
  // Depends on geometry_, so ReadVolumeHeader must have run. The size passed is the file's logical
  // size, not its allocated length.
  ReadThroughRuns(geometry_, runs, fileSize, offset, buffer, count, name);
}

TExtentsTree& THfs::ExtentsTree() {
  // Built on first use and then kept. The tree is assigned after ForkRuns has returned, so a
  // failure leaves nothing half built behind.
  if (!extentsTree_) {
    TRunArray runs;
    int64_t size = 0;
    ForkRuns(*header_->Slice("HFS+ extents overflow file", kVhExtentsFork, kForkBytes), kHfsExtentsFileId,
             "HFS+ extents overflow file", runs, size);
    extentsTree_ = std::make_unique<TExtentsTree>(*this, std::move(runs), size, "HFS+ extents overflow tree");
  }
  return *extentsTree_;
}

void THfs::ReadAllocationFile() {
  TRunArray runs;
  int64_t size = 0;
  ForkRuns(*header_->Slice("HFS+ allocation file", kVhAllocationFork, kForkBytes), kHfsAllocationFileId,
           "HFS+ allocation file", runs, size);
  // One bit per block, rounded up to bytes: 1001 blocks need 126 bytes. The file may be longer,
  // and the surplus is not read.
  const int64_t need = CeilDiv(totalBlocks_, 8);
  if (size < need) {
    throw EParseError(rkDamaged, "HFS+ allocation file of %d bytes cannot map %d blocks", size, totalBlocks_);
  }
  TBytes bytes(static_cast<size_t>(need));
  ReadFileBytes(runs, size, 0, bytes.data(), static_cast<int32_t>(need), "HFS+ allocation file");
  // The first block is the highest bit of the first byte, and the block count cuts off the padding
  // bits of the last byte.
  allocation_ = TBitVector::CreateFromMsbBytes(bytes, totalBlocks_);
}

// ---- Journal ----

bool THfs::LocateJournal(int64_t& offset, int64_t& size) {
  // Returns false when there is no journal to check, either because the volume has none or because
  // it still awaits initialisation. A true result means offset and size lie inside the volume and
  // journalPosition_ is set.
  if (!(attributes_ & kHfsJournaled)) return false;
  const int64_t block = header_->ReadU32BE(kVhJournalInfoBlock);
  if (block >= totalBlocks_) {
    throw EParseError(rkDamaged, "HFS+ journal info block %d lies outside the volume", block);
  }
  claims_->Claim(block * blockSize_, blockSize_, "HFS+ journal info block");
  const auto info =
      container_->ReadStructure("HFS+ journal info block", volumeStart_ + block * blockSize_, kJournalInfoBytes);
  offset = ReadI64BE(*info, 36);
  size = ReadI64BE(*info, 44);
  const uint32_t flags = info->ReadU32BE(0);
  if ((flags & kJournalOnOtherDevice) || !(flags & kJournalInFs)) {
    throw EParseError(rkUnsupported, "HFS+ journal on another device is not supported");
  }
  // A journal that has yet to be initialised has no header worth reading, so its area is neither
  // claimed nor checked.
  if (flags & kJournalNeedsInit) return false;
  const int64_t volumeBytes = totalBlocks_ * blockSize_;
  // Subtracting from the volume size avoids adding two large 64-bit values from disk, which could
  // overflow.
  if (size <= kJournalHeaderBytes - 1 || offset > volumeBytes || volumeBytes - offset < size) {
    throw EParseError(rkDamaged, "HFS+ journal at %d+%d lies outside the volume", offset, size);
  }
  claims_->Claim(offset, size, "HFS+ journal");
  journalPosition_ = volumeStart_ + offset;
  return true;
}

void THfs::CheckJournal() {
  int64_t offset = 0, size = 0;
  if (!LocateJournal(offset, size)) return;
  const auto h = container_->ReadStructure("HFS+ journal header", journalPosition_, kJournalHeaderBytes);
  bool little;
  // The journal header is written in the byte order of the machine that made it, unlike the
  // big-endian volume structures. The magic decides which order the two lambdas below use for
  // every other field.
  if (h->ReadU32(0) == kJournalMagic) {
    little = true;
  } else if (h->ReadU32BE(0) == kJournalMagic) {
    little = false;
  } else {
    throw EDeclined(rkDamaged, std::string("HFS+ journal header magic is missing") + kFsck);
  }
  const auto u32 = [&](int64_t at) { return little ? h->ReadU32(at) : h->ReadU32BE(at); };
  const auto u64 = [&](int64_t at) { return little ? h->ReadU64(at) : h->ReadU64BE(at); };
  if (u32(4) != kJournalEndian)
    throw EDeclined(rkDamaged, std::string("HFS+ journal header endian marker is wrong") + kFsck);
  // The checksum covers the first 44 bytes with its own field, bytes 36 to 39, taken as zero. The
  // zeroing is done on a copy, so the stored value can still be read from h.
  TBytes summed = h->ReadBytes(0, kJournalChecksummed);
  std::fill(summed.begin() + 36, summed.begin() + 40, 0);
  if (HfsJournalChecksum(summed.data(), summed.size()) != u32(36)) {
    throw EDeclined(rkDamaged, std::string("HFS+ journal header fails its checksum") + kFsck);
  }
  const uint64_t journalSize = u64(24);
  if (journalSize != static_cast<uint64_t>(size)) {
    throw EParseError(rkDamaged, "HFS+ journal header says %d bytes, the info block %d", journalSize, size);
  }
  uint64_t start = u64(8), end = u64(16);
  const uint32_t headerSize = u32(40);
  if (start < 1 || end < 1 || start > journalSize || end > journalSize || headerSize == 0) {
    throw EDeclined(rkDamaged, std::string("HFS+ journal header is malformed") + kFsck);
  }
  // The journal is a ring whose data begins after the header, so an offset equal to the journal
  // size means the same place as the header size. With a size of 8388608 and a header of 512,
  // start 8388608 and end 512 are equal and the journal is empty.
  if (start == journalSize) start = headerSize;
  if (end == journalSize) end = headerSize;
  if (start != end) {
    throw EDeclined(rkUnclean, std::string("HFS+ journal holds transactions that were not replayed") + kFsck);
  }
}

// ---- Catalog ----

uint32_t THfs::CatalogFolderId(TCatalogTree& tree, uint32_t parentId, const std::string& name) {
  std::unique_ptr<TParseBuffer> node;
  int64_t index = 0;
  // Returns 0 both for a missing record and for one that is not a folder, so the path walk in
  // ReadCatalog stops either way.
  if (!tree.FindExact(MakeCatalogKey(parentId, name), node, index)) return 0;
  int64_t dataStart, recordEnd;
  tree.LeafDataBounds(*node, index, dataStart, recordEnd);
  const auto data = node->Slice(node->Name(), dataStart, recordEnd - dataStart);
  if (data->ReadU16BE(0) != kFolderRecord) return 0;
  return data->ReadU32BE(8);
}

void THfs::ReadCatalog(TVolumeMap& map) {
  TCatalogTree tree(*this, catalogRuns_, catalogSize_, "HFS+ catalog tree");
  caseText_ = tree.CaseSensitive() ? "case-sensitive" : "case-insensitive";
  std::unique_ptr<TParseBuffer> node;
  int64_t index = 0, keyStart, keyLength, dataStart, recordEnd;
  // The key of a folder's id with an empty name finds its thread record, which holds the folder's
  // own name. For the root folder that is the volume name, starting 8 bytes into the record.
  if (tree.FindExact(MakeCatalogKey(kHfsRootFolderId, ""), node, index)) {
    tree.LeafDataBounds(*node, index, dataStart, recordEnd);
    const auto data = node->Slice(node->Name(), dataStart, recordEnd - dataStart);
    if (data->ReadU16BE(0) == kFolderThreadRecord) map.SetLabel(tree.NameText(*node, dataStart + 8, recordEnd));
  }
  uint32_t id = CatalogFolderId(tree, kHfsRootFolderId, "private");
  if (id != 0) id = CatalogFolderId(tree, id, "var");
  if (id != 0) id = CatalogFolderId(tree, id, "vm");
  // The thread record of the vm folder sorts before its children, so the walk starts there and
  // NextRecord moves on to the first child.
  if (id == 0 || !tree.FindExact(MakeCatalogKey(id, ""), node, index)) return;
  for (int32_t seen = 0; seen < kMaxFolderRecords && tree.NextRecord(node, index); ++seen) {
    tree.LeafKeyBounds(*node, index, keyStart, keyLength);
    // Records are sorted by parent id, so the first different parent ends the folder.
    if (node->ReadU32BE(keyStart) != id) break;
    tree.LeafDataBounds(*node, index, dataStart, recordEnd);
    if (node->Slice(node->Name(), dataStart, recordEnd - dataStart)->ReadU16BE(0) != kFileRecord) continue;
    const std::string name = tree.NameText(*node, keyStart + 4, keyStart + keyLength);
    const auto record = node->Slice(name, dataStart, recordEnd - dataStart);
    // The comparison name is folded on case-insensitive volumes, while the name reported in the
    // map keeps its original spelling.
    const std::string ascii = tree.NameAscii(*node, keyStart + 4, keyStart + keyLength);
    TDiscardKind kind;
    if (ascii == "sleepimage") {
      kind = dkHibernation;
    } else if (ascii.compare(0, 8, "swapfile") == 0) {
      kind = dkPageFile;
    } else {
      continue;
    }
    TDiscardable discardable;
    if (DiscardableFromRecord(*record, name, kind, discardable)) AddDiscardable(map.Discardables(), discardable);
  }
}

bool THfs::DiscardableFromRecord(const TParseBuffer& record, const std::string& name, TDiscardKind kind,
                                 TDiscardable& discardable) {
  if (record.Size() < kFileRecordBytes) throw EParseError(rkDamaged, "%s: catalog file record is short", name);
  // The top four mode bits give the file type, and 0x8000 is a regular file. Links and other
  // special files are passed over.
  if ((record.ReadU16BE(kFileMode) & 0xF000) != 0x8000) return false;
  TRunArray runs;
  int64_t size = 0;
  ForkRuns(*record.Slice(name, kFileDataFork, kForkBytes), record.ReadU32BE(8), name, runs, size);
  // An empty file has nothing to discard and is not an error.
  if (size == 0) return false;
  CheckRunsContiguous(runs, size, blockSize_, name);
  discardable = TDiscardable{};
  discardable.Kind = kind;
  discardable.Name = name;
  discardable.Size = size;
  discardable.Extents = RunsToExtents(runs);
  // Every block of the file must be in use in the bitmap. One free block raises an error that
  // makes BuildVolumeMap drop the label and the whole list.
  for (const TExtent& e : discardable.Extents) {
    if (allocation_->CountRange(e.Start, e.Length) != e.Length) {
      throw EParseError(rkDamaged, "%s: a block from %d on is marked free", name, e.Start);
    }
  }
  if (kind == dkHibernation) {
    // The buffer starts out as zeros, so in a file shorter than 92 bytes the missing part of the
    // signature reads as zero. The signature takes the last four bytes, 88 to 91, and is accepted
    // in either byte order.
    TBytes head(kSleepHeaderBytes, 0);
    ReadFileBytes(runs, size, 0, head.data(), static_cast<int32_t>(std::min<int64_t>(size, kSleepHeaderBytes)), name);
    const uint32_t sig = GetU32LE(head, 88);
    discardable.Active =
        sig == 0x73696D65 || sig == 0xF1E0BE9D || sig == ByteSwap(0x73696D65) || sig == ByteSwap(0xF1E0BE9D);
  }
  return true;
}
