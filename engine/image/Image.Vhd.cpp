/*
 * Opens fixed and dynamic VHD images, the format of Hyper-V, and holds the checksum, bitmap and
 * geometry arithmetic the format needs. Opening starts from the footer at the end of the file; a
 * fixed disk is ready after that, while a dynamic one goes on through the footer copy, the dynamic
 * header and the block allocation table. The table is kept as a bit for each block plus a packed
 * list of the used entries, and lookups find an entry by counting bits. Reads of a dynamic disk
 * then blank the sectors its bitmap marks as not stored.
 */
#include "engine/image/Image.Vhd.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Guid.h"

namespace {

// Appended to messages about damage that an unclean close can leave behind.
const char* const kCloseInHyperV = "; open and cleanly close the disk in Hyper-V first";
constexpr int64_t kVhdSector = 512;
// Surplus table entries tolerated past the disk's last block; AddBatEntry requires them to be
// unused.
constexpr int64_t kBatSlack = 4096;
// Four bytes for each entry makes 0x7FFFFFFC, which still fits a signed 32-bit length.
constexpr int64_t kMaxBatEntries = 0x1FFFFFFF;
constexpr int64_t kBatReadEntries = 262144;  // 1 MiB of table per read
constexpr int kParentLocators = 8;

// Clearing the lowest set bit leaves zero only if there was just one; zero and negative values are
// ruled out first.
bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

uint32_t VhdChecksum(const uint8_t* data, int64_t size, int64_t fieldOffset) {
  uint32_t sum = 0;
  for (int64_t i = 0; i < size; ++i) {
    // The four bytes of the checksum field do not count, so the same sum results before and after
    // the field is filled in.
    if (i >= fieldOffset && i < fieldOffset + 4) continue;
    sum += data[i];
  }
  // The stored value is the complement of the byte sum: bytes adding up to 3 give 0xFFFFFFFC.
  return ~sum;
}

uint32_t VhdChecksum(const TBytes& data, int64_t fieldOffset) {
  return VhdChecksum(data.data(), static_cast<int64_t>(data.size()), fieldOffset);
}

bool VhdChecksumOk(const TParseBuffer& buffer, int64_t fieldOffset) {
  // The whole buffer is summed, so it must hold exactly the structure the checksum covers and
  // nothing after it.
  const uint32_t stored = buffer.ReadU32BE(fieldOffset);
  return VhdChecksum(buffer.Ptr(0, buffer.Size()), buffer.Size(), fieldOffset) == stored;
}

int32_t VhdBitmapSize(int64_t blockSize) {
  // One bit stands for a 512-byte sector, so one byte covers 4096 bytes of data, and the bitmap is
  // stored in whole sectors. A 2 MiB block needs 512 bytes, a 4 MiB block 1024. The lower bound
  // below gives blocks under 4096 bytes a sector as well.
  const int64_t bytes = CheckedRoundUp(blockSize / 4096, kVhdSector);
  return static_cast<int32_t>(std::max<int64_t>(bytes, kVhdSector));
}

bool HasConectixAt(TImageFile& file, const std::string& name, int64_t offset) {
  // Reads eight bytes at the offset; callers make sure first that the file is long enough.
  return file.ReadStructure(name, offset, 8)->HasSignature(0, "conectix");
}

bool AllBytesSet(const uint8_t* data, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    if (data[i] != 0xFF) return false;
  }
  return true;
}

uint32_t VhdGeometry(int64_t totalSectors) {
  // The largest geometry is 65535 cylinders, 16 heads and 255 sectors, or 267382800 sectors.
  // Bigger disks report that maximum, and negative sizes count as 0.
  totalSectors = std::clamp<int64_t>(totalSectors, 0, int64_t{65535} * 16 * 255);
  int64_t sectors, heads, cylindersTimesHeads;
  if (totalSectors >= int64_t{65535} * 16 * 63) {
    sectors = 255;
    heads = 16;
    cylindersTimesHeads = totalSectors / sectors;
  } else {
    // Tries 17 sectors per track first and moves to 31 and then 63 when the cylinders would reach
    // 1024 or more than 16 heads would be needed. For 81920 sectors, 81920 / 17 is 4818, which
    // takes 5 heads and gives 963 cylinders.
    sectors = 17;
    cylindersTimesHeads = totalSectors / sectors;
    heads = std::max<int64_t>(4, CeilDiv(cylindersTimesHeads, 1024));
    if (cylindersTimesHeads >= heads * 1024 || heads > 16) {
      sectors = 31;
      heads = 16;
      cylindersTimesHeads = totalSectors / sectors;
    }
    if (cylindersTimesHeads >= heads * 1024) {
      sectors = 63;
      heads = 16;
      cylindersTimesHeads = totalSectors / sectors;
    }
  }
  const int64_t cylinders = cylindersTimesHeads / heads;
  // Packed as the footer stores it: cylinders in the low 16 bits, then heads, then sectors per
  // track in the top byte. The clamp above keeps cylinders within 65535.
  return static_cast<uint32_t>(cylinders) | static_cast<uint32_t>(heads) << 16 | static_cast<uint32_t>(sectors) << 24;
}

// ---------------------------------------------------------------------------------------------
// Reader

TVhdContainer::TVhdContainer(std::unique_ptr<TImageFile> file) : TContainer(std::move(file)) { Open(); }

void TVhdContainer::Open() {
  TImageFile& f = *File();
  const int64_t size = f.Size();
  if (size < kVhdFooterSize) {
    throw TruncatedFile(f, Fmt("%d bytes is too short for a VHD footer", size));
  }
  if (size % kVhdSector != 0) throw TruncatedFile(f, Fmt("%d bytes is not a whole number of sectors", size));
  claims_.Add(size - kVhdFooterSize, kVhdFooterSize);

  auto footer = f.ReadStructure("VHD footer", size - kVhdFooterSize, kVhdFooterSize);
  // The footer at the end is the one that counts. The copy at the start is consulted only to tell
  // a damaged dynamic disk from a file that is no VHD at all.
  if (!footer->HasSignature(0, "conectix")) {
    if (HasConectixAt(f, "VHD footer copy", 0)) {
      // Dynamic disks keep a copy at the start: a file cut short keeps the copy and loses the end.
      throw EDeclined(rkDamaged,
                      Fmt("%s is truncated or damaged: the footer at its end is missing", f.Path()) + kCloseInHyperV);
    }
    throw EParseError("No VHD footer");
  }
  // The checksum is verified before ReadFooter uses any field, so damage is reported as damage and
  // not as an odd version or size.
  if (!VhdChecksumOk(*footer, 64)) {
    throw EDeclined(rkDamaged, std::string("The footer fails its checksum") + kCloseInHyperV);
  }
  ReadFooter(*footer);

  if (diskType_ == kVhdDiskFixed) {
    if (size - kVhdFooterSize < currentSize_) {
      throw TruncatedFile(f, Fmt("A fixed disk of %d bytes needs a %d-byte file, this one is %d", currentSize_,
                                 currentSize_ + kVhdFooterSize, size));
    }
    // Presented in 1 MiB blocks stored at their own offsets; bytes past the disk are ignored.
    SetGeometry(cfVhd, currentSize_, kVhdSector, kVhdFixedBlockSize);
    // Every block of a fixed disk is present. The function returns without building stored_, so
    // lookups must test the disk type before they touch it.
    counts_[bsPresent] = BlockCount();
    return;
  }

  const uint64_t dataOffset = footer->ReadU64BE(16);
  // In a file smaller than footer and header together the subtraction goes negative and the cast
  // turns it into a huge number; the second condition catches that case.
  if (dataOffset > static_cast<uint64_t>(size - kVhdFooterSize - kVhdDynamicHeaderSize) ||
      size < kVhdFooterSize + kVhdDynamicHeaderSize) {
    throw TruncatedFile(f, Fmt("Dynamic header at 0x%x lies outside the file", dataOffset));
  }
  dataOffset_ = static_cast<int64_t>(dataOffset);
  // The copy has to agree with the footer before the table is read. The ranges claimed from here
  // on are compared only after ReadBat has added the blocks.
  CheckFooterCopy();
  claims_.Add(0, kVhdFooterSize);
  claims_.Add(dataOffset_, kVhdDynamicHeaderSize);
  ReadDynamicHeader();
  ReadBat();
  claims_.CheckNoOverlap();
}

void TVhdContainer::ReadFooter(const TParseBuffer& footer) {
  const uint16_t major = footer.ReadU16BE(12);
  if (major != 1) throw EDeclined(rkUnsupported, "VHD format version %d is not supported", major);
  features_ = footer.ReadU32BE(8);
  creatorApp_ = footer.ReadAnsi(28, 4);
  creatorVersion_ = footer.ReadU32BE(32);
  creatorHostOs_ = footer.ReadAnsi(36, 4);
  originalSize_ = static_cast<int64_t>(footer.ReadU64BE(40));
  cylinders_ = footer.ReadU16BE(56);
  heads_ = footer.ReadU8(58);
  sectorsPerTrack_ = footer.ReadU8(59);
  uniqueId_ = ReadGuidBe(footer, 68);

  // A disk in a saved state belongs to a suspended machine, so its contents alone may not be
  // consistent.
  if (footer.ReadU8(84) != 0) {
    throw EDeclined(rkSnapshot,
                    "The disk is in a saved state; resume or discard the saved state in the hypervisor first");
  }
  const uint32_t type = footer.ReadU32BE(60);
  if (type == kVhdDiskDifferencing) {
    throw EDeclined(rkSnapshot, "Differencing disk: merge it into its parent first");
  }
  if (type != kVhdDiskFixed && type != kVhdDiskDynamic) {
    throw EParseError(rkOther, "Disk type %d is not fixed, dynamic or differencing", type);
  }
  diskType_ = static_cast<int32_t>(type);
  const uint64_t current = footer.ReadU64BE(48);
  // Compared as unsigned before the cast, so a value with the top bit set is refused and does not
  // turn negative.
  if (current < 1 || current > static_cast<uint64_t>(kVhdMaxVirtualSize) || current % kVhdSector != 0) {
    throw EParseError(rkOther, "Current size %d is not a positive number of sectors up to 2040 GB", current);
  }
  currentSize_ = static_cast<int64_t>(current);
}

// The copy at the start may differ in details such as the timestamp, never in the disk it names.
void TVhdContainer::CheckFooterCopy() {
  auto copy = File()->ReadStructure("VHD footer copy", 0, kVhdFooterSize);
  if (!copy->HasSignature(0, "conectix") || !VhdChecksumOk(*copy, 64)) {
    throw EDeclined(rkDamaged,
                    std::string("The footer copy at the start of the file is missing or damaged") + kCloseInHyperV);
  }
  // Only type, size and id are compared, the fields that say which disk this is.
  if (copy->ReadU32BE(60) != static_cast<uint32_t>(diskType_) ||
      copy->ReadU64BE(48) != static_cast<uint64_t>(currentSize_) || ReadGuidBe(*copy, 68) != uniqueId_) {
    throw EDeclined(
        rkDamaged, std::string("The footer copy at the start of the file describes a different disk") + kCloseInHyperV);
  }
}

void TVhdContainer::ReadDynamicHeader() {
  auto h = File()->ReadStructure("VHD dynamic header", dataOffset_, kVhdDynamicHeaderSize);
  if (!h->HasSignature(0, "cxsparse")) throw EParseError("The dynamic header has no signature");
  if (!VhdChecksumOk(*h, 36)) {
    throw EDeclined(rkDamaged, std::string("The dynamic header fails its checksum") + kCloseInHyperV);
  }
  const uint16_t major = h->ReadU16BE(24);
  if (major != 1) throw EDeclined(rkUnsupported, "Dynamic header version %d is not supported", major);
  // The footer's type already ruled out differencing disks. A parent id, a parent name or a used
  // locator still reveals one whose footer says otherwise.
  if (!ReadGuidBe(*h, 40).IsNull() || h->ReadU16BE(64) != 0) {
    throw EDeclined(rkSnapshot, "Differencing disk: it names a parent; merge it into its parent first");
  }
  for (int i = 0; i < kParentLocators; ++i) {
    // The eight locators are 24 bytes each from offset 576, and a nonzero first field means the
    // slot is in use.
    if (h->ReadU32BE(576 + 24 * i) != 0) {
      throw EDeclined(rkSnapshot, "Differencing disk: it has a parent locator; merge it into its parent first");
    }
  }
  const int64_t blockSize = h->ReadU32BE(32);
  if (!IsPowerOfTwo(blockSize) || blockSize < kMinBlockSize || blockSize > kMaxBlockSize) {
    throw EParseError(rkOther, "Block size %d is not a power of two in %d..%d", blockSize, kMinBlockSize,
                      kMaxBlockSize);
  }
  SetGeometry(cfVhd, currentSize_, kVhdSector, blockSize);
  bitmapSize_ = VhdBitmapSize(blockSize);
  // Bytes of the bitmap that stand for real sectors. A 1 MiB block has 2048 sectors and uses 256
  // bytes of its 512-byte bitmap; the padding after them must not affect the test for a full
  // bitmap.
  bitmapUsedBytes_ = static_cast<int32_t>((blockSize / kVhdSector + 7) / 8);

  maxTableEntries_ = h->ReadU32BE(28);
  const int64_t n = BlockCount();
  if (maxTableEntries_ < n) {
    throw EParseError(rkOther, "BAT of %d entries cannot cover %d blocks", maxTableEntries_, n);
  }
  if (maxTableEntries_ > n + kBatSlack || maxTableEntries_ > kMaxBatEntries) {
    throw EParseError(rkOther, "BAT of %d entries is far past the %d blocks of the disk", maxTableEntries_, n);
  }
  const uint64_t table = h->ReadU64BE(16);
  const int64_t limit = File()->Size() - kVhdFooterSize;
  const int64_t length = 4 * maxTableEntries_;
  // The first sector holds the footer copy, so no table can start there.
  if (table < static_cast<uint64_t>(kVhdSector)) {
    throw EParseError(rkOther, "BAT at 0x%x (%d entries) lies outside the file", table, maxTableEntries_);
  }
  // The offset is still unsigned in the first test; only once it is known to be within the limit
  // is it cast and subtracted.
  if (table > static_cast<uint64_t>(limit) || length > limit - static_cast<int64_t>(table)) {
    throw TruncatedFile(*File(), Fmt("BAT at 0x%x (%d entries) lies outside the file", table, maxTableEntries_));
  }
  batOffset_ = static_cast<int64_t>(table);
  claims_.Add(batOffset_, length);
}

void TVhdContainer::ReadBat() {
  const int64_t fileSize = File()->Size();
  // A stored block is its sector bitmap followed directly by its data, and both must lie inside
  // the file.
  const int64_t blockBytes = CheckedAdd(bitmapSize_, BlockSize());
  stored_ = std::make_unique<TBitVector>(BlockCount());
  // One running total for each group of kBatGroup blocks, used by StoredAt to avoid counting from
  // block 0.
  storedBefore_.reserve(static_cast<size_t>(CeilDiv(BlockCount(), kBatGroup)));
  for (int64_t first = 0; first < maxTableEntries_; first += kBatReadEntries) {
    const int64_t count = std::min(kBatReadEntries, maxTableEntries_ - first);
    auto part = File()->ReadStructure("VHD BAT", batOffset_ + 4 * first, static_cast<int32_t>(4 * count));
    // Room for exactly the entries this part stores: the table never holds more than it keeps.
    size_t used = 0;
    for (int64_t j = 0; j < count; ++j) used += part->ReadU32BE(4 * j) != kVhdBatUnused;
    storedEntries_.reserve(storedEntries_.size() + used);
    // Entries must arrive in ascending block order, since a block's position in storedEntries_ is
    // the number of stored blocks before it.
    for (int64_t j = 0; j < count; ++j) AddBatEntry(first + j, part->ReadU32BE(4 * j), fileSize, blockBytes);
  }
}

void TVhdContainer::AddBatEntry(int64_t block, uint32_t entry, int64_t fileSize, int64_t blockBytes) {
  const int64_t n = BlockCount();
  // Comes before the test for an unused entry, so that a group which starts with an absent block,
  // or stores none, still gets its total.
  if (block < n && block % kBatGroup == 0) storedBefore_.push_back(static_cast<uint32_t>(storedEntries_.size()));
  if (entry == kVhdBatUnused) {
    if (block < n) ++counts_[bsAbsent];
    return;
  }
  if (block >= n) {
    throw EParseError(rkOther, "BAT entry %d allocates a block beyond the %d-byte disk", block, VirtualSize());
  }
  // Table entries are sector numbers; widening to 64 bits first keeps the product from
  // overflowing.
  const int64_t offset = int64_t{entry} * kVhdSector;
  if (offset < kVhdSector) {
    throw EParseError(rkOther, "Block %d at 0x%x lies outside the %d-byte file", block, offset, fileSize);
  }
  // The footer's sector at the end is not available to blocks. For a file too small for one block
  // the right side is negative and the entry is refused.
  if (offset > fileSize - kVhdFooterSize - blockBytes) {
    throw TruncatedFile(*File(), Fmt("Block %d at 0x%x lies outside the %d-byte file", block, offset, fileSize));
  }
  claims_.Add(offset, blockBytes);
  // The bit and the packed entry are added together; if one were added without the other, the
  // ranks of all later blocks would be off.
  stored_->SetBit(block);
  storedEntries_.push_back(entry);
  ++counts_[bsPresent];
}

int64_t TVhdContainer::StoredAt(int64_t block) const {
  if (!stored_->GetBit(block)) return -1;
  const int64_t group = block / kBatGroup;
  const int64_t groupStart = group * kBatGroup;
  // The rank is the total before the group plus the set bits from the group's start up to the
  // block. With blocks 0, 3 and 5 stored in the first group, block 5 has rank 0 + 2 and uses
  // storedEntries_[2].
  int64_t rank = storedBefore_[static_cast<size_t>(group)];
  if (block > groupStart) rank += stored_->CountRange(groupStart, block - groupStart);
  return int64_t{storedEntries_[static_cast<size_t>(rank)]} * kVhdSector;
}

// A VHD block is either present or absent; there is no separate state for a zero block.
TBlockState TVhdContainer::BlockState(int64_t block) { return BlockFileOffset(block) >= 0 ? bsPresent : bsAbsent; }

int64_t TVhdContainer::BlockFileOffset(int64_t block) {
  CheckBlock(block);
  // Fixed disks store the data from the start of the file with no bitmap, so the offset is the
  // position on the disk.
  if (diskType_ == kVhdDiskFixed) return block * BlockSize();
  const int64_t at = StoredAt(block);
  // Skips the bitmap to the data: entry 8 with a 512-byte bitmap gives 8 * 512 + 512 = 4608. An
  // absent block gives -1.
  return at < 0 ? -1 : at + bitmapSize_;
}

int64_t TVhdContainer::NextPresentBlock(int64_t from, int64_t limit) {
  // A fixed disk has no stored_ bits to search, so the base class handles it.
  if (diskType_ == kVhdDiskFixed) return TContainer::NextPresentBlock(from, limit);
  limit = std::min(limit, BlockCount());
  from = std::max<int64_t>(from, 0);
  if (from >= limit) return -1;
  return stored_->FindNext(from, true, limit);
}

std::string TVhdContainer::Description() const {
  return Fmt("VHD disk id %s, geometry %d/%d/%d", GuidRegistryForm(uniqueId_), cylinders_, heads_, sectorsPerTrack_);
}

void TVhdContainer::LoadBitmap(int64_t block) {
  // The block must be stored; for an absent one StoredAt gives -1, which is no file offset.
  const int64_t at = StoredAt(block);
  cachedBitmap_.resize(static_cast<size_t>(bitmapSize_));
  // Marked invalid before the read, so that a failed read does not leave new or partial bytes
  // filed under the old block number.
  cachedBitmapBlock_ = -1;
  File()->Read(at, cachedBitmap_.data(), bitmapSize_);
  cachedBitmapBlock_ = block;
  cachedBitmapFull_ = AllBytesSet(cachedBitmap_.data(), bitmapUsedBytes_);
}

// A stored block of a dynamic disk reads as zero wherever its sector bitmap has a clear bit.
void TVhdContainer::ReadBlockData(int64_t block, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) {
  // The data is read first and the sectors not stored are blanked afterwards, so the buffer ends
  // up right whatever the file holds there.
  TContainer::ReadBlockData(block, fileOffset, inBlock, buffer, count);
  if (diskType_ != kVhdDiskDynamic || count <= 0) return;
  // One bitmap is cached, which suits consecutive reads within a block; moving to another block
  // loads again.
  if (cachedBitmapBlock_ != block) LoadBitmap(block);
  if (cachedBitmapFull_) return;
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t end = inBlock + count;
  // Visits each sector the request touches, in part or whole. A read of 600 bytes from 1000 ends
  // at 1600 and touches sectors 1 to 3; if sector 1 is clear, only its bytes 1000 to 1023 are
  // blanked, the first 24 of the buffer.
  for (int64_t k = inBlock / kVhdSector; k <= (end - 1) / kVhdSector; ++k) {
    const uint8_t bits = cachedBitmap_[static_cast<size_t>(k / 8)];
    // The highest bit of a byte stands for its first sector: sector 10 is bit 5 of byte 1.
    if (bits >> (7 - k % 8) & 1) continue;
    const int64_t from = std::max(k * kVhdSector, inBlock);
    const int64_t to = std::min((k + 1) * kVhdSector, end);
    std::fill(out + (from - inBlock), out + (to - inBlock), uint8_t{0});
  }
}

// ---------------------------------------------------------------------------------------------
// Classes and registration

bool TVhdContainerClass::Probe(TImageFile& file) const {
  if (file.Size() < kVhdFooterSize) return false;
  // The copy at the start is accepted too, so that a dynamic disk cut off at its end reaches Open
  // and gets the message about truncation there.
  return HasConectixAt(file, "VHD footer", file.Size() - kVhdFooterSize) || HasConectixAt(file, "VHD footer copy", 0);
}

std::unique_ptr<TContainer> TVhdContainerClass::Create(std::unique_ptr<TImageFile> file) const {
  return std::make_unique<TVhdContainer>(std::move(file));
}

std::unique_ptr<TContainerWriter> TVhdWriterClass::Create(const std::string& fileName, TContainer& source,
                                                          int64_t blockSize) const {
  return std::make_unique<TVhdWriter>(fileName, source, blockSize);
}

// Built on the first call and kept until the program ends, so the pointer handed to
// RegisterContainer does not go stale.
const TVhdContainerClass& VhdContainerClass() {
  static const TVhdContainerClass cls;
  return cls;
}

const TVhdWriterClass& VhdWriterClass() {
  static const TVhdWriterClass cls;
  return cls;
}

void RegisterVhdFormat() {
  RegisterContainer(&VhdContainerClass());
  RegisterWriter(&VhdWriterClass());
}
