/*
 * Reads VHDX images: the constructor runs every check, so an object that exists has passed them
 * all. Open works down the format in a fixed order: header section, current header, log, region
 * tables, metadata and finally the BAT, with each step supplying offsets or sizes that later ones
 * use. Header section, log, regions and stored blocks are entered in one claim map as they are
 * found, which refuses ranges that collide. The BAT walk condenses the table into a block index
 * and running counts; later queries are answered from that index, and the BAT is read again only
 * for an offset the index does not hold. The end of the file has the class objects through which
 * images are recognised, opened and registered.
 */
#include "engine/image/Image.Vhdx.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/core/Core.Extents.h"
#include "engine/core/Core.Guid.h"

// The first two GUIDs are compared with region table entries, the other six with metadata items.
const TGuid VhdxBatRegionGuid{0x2DC27766, 0xF623, 0x4200, {0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08}};
const TGuid VhdxMetadataRegionGuid{0x8B7CA206, 0x4790, 0x4B9A, {0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E}};
const TGuid VhdxFileParametersGuid{0xCAA16737, 0xFA36, 0x4D43, {0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B}};
const TGuid VhdxVirtualDiskSizeGuid{0x2FA54224, 0xCD1B, 0x4876, {0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8}};
const TGuid VhdxVirtualDiskIdGuid{0xBECA12AB, 0xB2E6, 0x4523, {0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46}};
const TGuid VhdxLogicalSectorSizeGuid{0x8141BF1D, 0xA96F, 0x4709, {0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F}};
const TGuid VhdxPhysicalSectorSizeGuid{0xCDA348C7, 0x445D, 0x4471, {0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56}};
const TGuid VhdxParentLocatorGuid{0xA8D35F2D, 0xB30B, 0x454D, {0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C}};

namespace {

const char* const kVhdxCloseInHyperV = "; open and cleanly close the disk in Hyper-V first";
// The low 20 bits: zero in a multiple of 1 MiB. In a BAT entry they are also the part to clear to
// get the file offset.
constexpr uint64_t kMiBMask = 0xFFFFF;
// These bits belong to different fields: the kItem ones to a metadata table entry, kRegionRequired
// to a region table entry, and kHasParent to the flags inside the file parameters item.
constexpr uint32_t kItemIsUser = 1;
constexpr uint32_t kItemIsRequired = 4;
constexpr uint32_t kRegionRequired = 1;
constexpr uint32_t kHasParent = 2;

// The test for v > 0 is needed because 0 & -1 is 0, so zero would otherwise count as a power of
// two.
bool VhdxIsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Sector sizes are stored unsigned but kept as signed 32-bit numbers.
int32_t SectorSizeField(uint32_t v) {
  // A value with the top bit set would turn negative in the cast, so it is refused here.
  if (v > static_cast<uint32_t>(INT32_MAX)) RaiseOverflow("conversion");
  return static_cast<int32_t>(v);
}

}  // namespace

// Data blocks per sector bitmap entry: a chunk covers 2^23 sectors. With 512-byte sectors and 32
// MiB blocks that is 2^32 / 2^25 = 128. The block size must already be checked: zero would divide
// by zero, while the sizes Open accepts divide evenly and give at least 16.
int64_t VhdxChunkRatio(int32_t logicalSectorSize, int64_t blockSize) {
  return CheckedMul(int64_t{1} << 23, logicalSectorSize) / blockSize;
}

// A bitmap entry is counted only between chunks, not after the last one. With a ratio of 128, 128
// blocks need 128 entries, and 129 blocks need 130.
int64_t VhdxTotalBatEntries(int64_t dataBlocks, int64_t chunkRatio) {
  if (dataBlocks < 1) return 0;
  return CheckedAdd(dataBlocks, (dataBlocks - 1) / chunkRatio);
}

// Skips one bitmap entry for each full chunk before the block. With a ratio of 128, block 127 is
// at entry 127 but block 128 is at entry 129, because entry 128 is a bitmap's.
int64_t VhdxBatIndex(int64_t block, int64_t chunkRatio) { return CheckedAdd(block, block / chunkRatio); }

// The checksum is defined with its own field as zero, so the field is cleared in a copy and the
// caller's bytes stay as read. The range check comes first because the field is written without
// regard to what the caller passed as size.
uint32_t VhdxChecksum(const uint8_t* data, int64_t size, int64_t fieldOffset) {
  TBytes copy(data, data + size);
  CheckPutRange(copy, fieldOffset, 4);
  PutU32LE(copy, fieldOffset, 0);
  return Crc32C(0, copy);
}

uint32_t VhdxChecksum(const TBytes& data, int64_t fieldOffset) {
  return VhdxChecksum(data.data(), static_cast<int64_t>(data.size()), fieldOffset);
}

// Headers and region tables both keep their checksum at offset 4, so one check serves the two.
bool VhdxChecksumOk(const TParseBuffer& buffer) {
  const uint32_t stored = buffer.ReadU32(4);
  return VhdxChecksum(buffer.Ptr(0, buffer.Size()), buffer.Size(), 4) == stored;
}

// A negative multiple of 1 MiB passes as well, so a caller with a signed offset has to test its
// lower bound separately.
bool IsMiBAligned(int64_t value) { return (static_cast<uint64_t>(value) & kMiBMask) == 0; }

// The user flag is tested before the GUID: a user item that carries a known GUID is still unknown
// and cannot supply one of the disk's parameters.
TVhdxItemKind ClassifyVhdxItem(const TGuid& guid, uint32_t flags) {
  if (flags & kItemIsUser) return vikUnknown;
  if (guid == VhdxFileParametersGuid) return vikFileParameters;
  if (guid == VhdxVirtualDiskSizeGuid) return vikVirtualDiskSize;
  if (guid == VhdxVirtualDiskIdGuid) return vikVirtualDiskId;
  if (guid == VhdxLogicalSectorSizeGuid) return vikLogicalSectorSize;
  if (guid == VhdxPhysicalSectorSizeGuid) return vikPhysicalSectorSize;
  if (guid == VhdxParentLocatorGuid) return vikParentLocator;
  return vikUnknown;
}

// ---------------------------------------------------------------------------------------------
// Reader

struct TVhdxContainer::TMetadataValues {
  bool Seen[vikPhysicalSectorSize] = {};  // the five known items, by kind - 1
  // These wait here until the whole table is read, since items may come in any order and the
  // virtual size can be checked only against the logical sector size.
  uint32_t BlockSize = 0;
  uint32_t FileFlags = 0;
  int64_t VirtualSize = 0;
};

// The file goes to the base class first because Open reaches it through File().
TVhdxContainer::TVhdxContainer(std::unique_ptr<TImageFile> file) : TContainer(std::move(file)) { Open(); }

void TVhdxContainer::Open() {
  TImageFile& f = *File();
  // The map works in units of 1 MiB, the alignment demanded below of the log, the regions and the
  // blocks, so two of them that do not overlap never share a unit.
  claims_ = std::make_unique<TClaimMap>(f.Size(), kVhdxMiB);
  if (f.Size() < kVhdxMiB) {
    throw TruncatedFile(f, Fmt("%d bytes is too short for a VHDX header section", f.Size()));
  }
  claims_->Claim(0, kVhdxMiB, "Header section");

  auto ident = f.ReadStructure("VHDX file identifier", 0, kVhdxFileIdentifierSize);
  if (!ident->HasSignature(0, "vhdxfile")) throw EParseError("No VHDX file identifier");

  auto header = ReadCurrentHeader();
  const uint16_t version = header->ReadU16(66);
  if (version != 1) throw EDeclined(rkUnsupported, "VHDX format version %d is not supported", version);
  // The GUID at 48 names the log entries still to be replayed. Nothing here replays a log, so the
  // tables can be relied on only when it is null.
  if (!header->ReadGuid(48).IsNull()) {
    throw EDeclined(rkUnclean,
                    "The log is not empty; the disk was not closed cleanly; open and cleanly close the disk "
                    "in Hyper-V first");
  }
  CheckLog(*header);
  ReadRegionTables();

  TMetadataValues values;
  ReadMetadata(values);
  if (values.FileFlags & kHasParent) {
    throw EDeclined(rkSnapshot, "Differencing disk: merge it into its parent first");
  }
  const int64_t blockSize = values.BlockSize;
  // Besides refusing odd sizes, this keeps the divisor of the chunk ratio nonzero and the ratio
  // exact.
  if (!VhdxIsPowerOfTwo(blockSize) || blockSize < kVhdxMinBlockSize || blockSize > kVhdxMaxBlockSize) {
    throw EParseError(rkOther, "Block size %d is not a power of two from 1 MB to 256 MB", blockSize);
  }
  if (logicalSectorSize_ != 512 && logicalSectorSize_ != 4096) {
    throw EParseError(rkOther, "Logical sector size %d is neither 512 nor 4096", logicalSectorSize_);
  }
  if (physicalSectorSize_ != 512 && physicalSectorSize_ != 4096) {
    throw EParseError(rkOther, "Physical sector size %d is neither 512 nor 4096", physicalSectorSize_);
  }
  const int64_t virtualSize = values.VirtualSize;
  if (virtualSize < 1 || virtualSize > kVhdxMaxVirtualSize || virtualSize % logicalSectorSize_ != 0) {
    throw EParseError(rkOther, "Virtual disk size %d is not a positive number of sectors up to 64 TB", virtualSize);
  }
  // The geometry and the chunk ratio must be set before ReadBat, which takes the block count and
  // the place of the bitmap entries from them.
  SetGeometry(cfVhdx, virtualSize, logicalSectorSize_, blockSize);
  chunkRatio_ = VhdxChunkRatio(logicalSectorSize_, blockSize);
  ReadBat(blockSize, virtualSize);
}

// Both headers must be sound; the one with the greater sequence number is current.
std::unique_ptr<TParseBuffer> TVhdxContainer::ReadCurrentHeader() {
  TImageFile& f = *File();
  auto h1 = f.ReadStructure("VHDX header 1", kVhdxHeader1Offset, kVhdxHeaderSize);
  auto h2 = f.ReadStructure("VHDX header 2", kVhdxHeader2Offset, kVhdxHeaderSize);
  for (const TParseBuffer* h : {h1.get(), h2.get()}) {
    if (!h->HasSignature(0, "head")) throw EDeclined(rkDamaged, "%s has no signature%s", h->Name(), kVhdxCloseInHyperV);
    if (!VhdxChecksumOk(*h)) throw EDeclined(rkDamaged, "%s fails its checksum%s", h->Name(), kVhdxCloseInHyperV);
  }
  const uint64_t s1 = h1->ReadU64(8);
  const uint64_t s2 = h2->ReadU64(8);
  if (s1 > s2) return h1;
  if (s2 > s1) return h2;
  // With equal sequence numbers neither header is newer, so the choice is harmless only if they
  // agree in every byte.
  if (std::memcmp(h1->Ptr(0, kVhdxHeaderSize), h2->Ptr(0, kVhdxHeaderSize), kVhdxHeaderSize) != 0) {
    throw EDeclined(rkDamaged, "Both headers carry sequence number %d but differ%s", s1, kVhdxCloseInHyperV);
  }
  return h1;
}

void TVhdxContainer::CheckLog(const TParseBuffer& header) {
  const uint32_t length = header.ReadU32(68);
  const uint64_t offset = header.ReadU64(72);
  // With no length there is no log, and its offset is not looked at.
  if (length == 0) return;
  const uint64_t fileSize = static_cast<uint64_t>(File()->Size());
  if (offset < static_cast<uint64_t>(kVhdxMiB) || (offset & kMiBMask) != 0 || (length & kMiBMask) != 0) {
    throw EParseError(rkOther, "Log at 0x%x (%d bytes) is misplaced", offset, length);
  }
  // Both values are unsigned, so the length is compared first: a 4 MiB log in a 3 MiB file would
  // make fileSize - length wrap to a huge number and let the offset through.
  if (length > fileSize || offset > fileSize - length) {
    throw TruncatedFile(*File(), Fmt("Log at 0x%x (%d bytes) lies outside the %d-byte file", offset, length, fileSize));
  }
  claims_->Claim(static_cast<int64_t>(offset), length, "Log");
}

// Both copies must have a signature and a matching checksum; the entries are then taken from the
// first.
void TVhdxContainer::ReadRegionTables() {
  TImageFile& f = *File();
  auto t1 = f.ReadStructure("VHDX region table 1", kVhdxRegionTable1Offset, kVhdxRegionTableSize);
  auto t2 = f.ReadStructure("VHDX region table 2", kVhdxRegionTable2Offset, kVhdxRegionTableSize);
  for (const TParseBuffer* t : {t1.get(), t2.get()}) {
    if (!t->HasSignature(0, "regi")) throw EParseError(rkOther, "%s has no signature", t->Name());
    if (!VhdxChecksumOk(*t)) throw EDeclined(rkDamaged, "%s fails its checksum%s", t->Name(), kVhdxCloseInHyperV);
  }
  const uint32_t count = t1->ReadU32(8);
  if (count > static_cast<uint32_t>(kVhdxMaxTableEntries)) {
    throw EParseError(rkOther, "Region table lists %d entries, more than %d", count, kVhdxMaxTableEntries);
  }
  bool haveBat = false, haveMetadata = false;
  const int64_t fileSize = f.Size();
  for (uint32_t i = 0; i < count; ++i) {
    // Entries of 32 bytes follow a 16-byte header, so entry 2 starts at 80.
    auto e = t1->Slice(Fmt("Region table entry %d", i), 16 + 32 * int64_t{i}, 32);
    const TGuid guid = e->ReadGuid(0);
    const int64_t offset = e->ReadI64(16);
    const int64_t length = e->ReadU32(24);
    const uint32_t flags = e->ReadU32(28);
    if (offset < kVhdxMiB || !IsMiBAligned(offset) || length == 0 || !IsMiBAligned(length)) {
      throw EParseError(rkOther, "%s: region at 0x%x (%d bytes) is misplaced", e->Name(), offset, length);
    }
    // Written as a subtraction because offset + length could overflow for an offset near the
    // 64-bit limit. If the region is longer than the file, the right side is negative and the test
    // still refuses it.
    if (offset > fileSize - length) {
      throw TruncatedFile(
          f, Fmt("%s: region at 0x%x (%d bytes) lies outside the %d-byte file", e->Name(), offset, length, fileSize));
    }
    // Claimed before the GUID is looked at, so a region that is unknown but optional also keeps
    // blocks off its range. Such a region is otherwise passed over.
    claims_->Claim(offset, length, e->Name());
    if (guid == VhdxBatRegionGuid) {
      if (haveBat) throw EParseError("Two BAT regions");
      haveBat = true;
      batOffset_ = offset;
      batLength_ = length;
    } else if (guid == VhdxMetadataRegionGuid) {
      if (haveMetadata) throw EParseError("Two metadata regions");
      haveMetadata = true;
      metadataOffset_ = offset;
      metadataLength_ = length;
    } else if (flags & kRegionRequired) {
      throw EDeclined(rkUnsupported, "Region %s is required but unknown", GuidRegistryForm(guid));
    }
  }
  if (!haveBat || !haveMetadata) throw EParseError("The region table lacks the BAT or the metadata region");
}

// Walks the table once: known items fill values or the object's fields, unknown optional ones are
// kept whole in metadataItems_, and a parent locator or an unknown required item ends the opening.
void TVhdxContainer::ReadMetadata(TMetadataValues& values) {
  TImageFile& f = *File();
  if (metadataLength_ < kVhdxMetadataTableSize) {
    throw EParseError(rkOther, "Metadata region of %d bytes cannot hold its table", metadataLength_);
  }
  auto table = f.ReadStructure("VHDX metadata table", metadataOffset_, kVhdxMetadataTableSize);
  if (!table->HasSignature(0, "metadata")) throw EParseError("The metadata table has no signature");
  const uint16_t count = table->ReadU16(10);
  if (count > kVhdxMaxTableEntries) {
    throw EParseError(rkOther, "Metadata table lists %d entries, more than %d", count, kVhdxMaxTableEntries);
  }
  // Ranges relative to the metadata region, gathered to find items that overlap.
  TExtentList items;
  for (uint32_t i = 0; i < count; ++i) {
    auto e = table->Slice(Fmt("Metadata table entry %d", i), 32 + 32 * int64_t{i}, 32);
    const TGuid guid = e->ReadGuid(0);
    const int64_t offset = e->ReadU32(16);
    const int64_t length = e->ReadU32(20);
    const uint32_t flags = e->ReadU32(24);
    if (length == 0) {
      if (offset != 0) throw EParseError(rkOther, "%s: empty item has an offset", e->Name());
    } else {
      // Items start behind the table. Offset and length were widened from 32 bits, so their sum
      // cannot overflow, and the 1 MiB limit lets the length fit the 32-bit read sizes below.
      if (offset < kVhdxMetadataTableSize || length > kVhdxMiB || offset + length > metadataLength_) {
        throw EParseError(rkOther, "%s: item at %d (%d bytes) lies outside the region", e->Name(), offset, length);
      }
      if (items.Overlaps(offset, length)) {
        throw EParseError(rkOther, "%s: item at %d (%d bytes) overlaps another", e->Name(), offset, length);
      }
      items.Add(offset, length);
    }

    const TVhdxItemKind kind = ClassifyVhdxItem(guid, flags);
    if (kind == vikParentLocator) {
      throw EDeclined(rkSnapshot, "Differencing disk: it has a parent locator; merge it into its parent first");
    }
    if (kind == vikUnknown) {
      if (flags & kItemIsRequired) {
        throw EDeclined(rkUnsupported, "Metadata item %s is required but unknown", GuidRegistryForm(guid));
      }
      // The user flag is part of an item's identity: the same GUID may occur once as a user item
      // and once as a system item, but not twice as either.
      for (const TVhdxMetadataItem& kept : metadataItems_) {
        if (kept.Guid == guid && (kept.Flags & kItemIsUser) == (flags & kItemIsUser)) {
          throw EParseError(rkOther, "%s repeats item %s", e->Name(), GuidRegistryForm(guid));
        }
      }
      TVhdxMetadataItem item;
      item.Guid = guid;
      item.Flags = flags;
      if (length > 0) {
        item.Data.resize(static_cast<size_t>(length));
        f.Read(metadataOffset_ + offset, item.Data.data(), static_cast<int32_t>(length));
      }
      metadataItems_.push_back(std::move(item));
      continue;
    }

    // The parent locator and unknown items, which have no slot in Seen, have left the loop body by
    // now, so kind - 1 stays within the array.
    bool& seen = values.Seen[kind - 1];
    if (seen) throw EParseError(rkOther, "%s repeats a known item", e->Name());
    seen = true;
    auto data = f.ReadStructure(e->Name(), metadataOffset_ + offset, static_cast<int32_t>(length));
    switch (kind) {
      case vikFileParameters:
        values.BlockSize = data->ReadU32(0);
        values.FileFlags = data->ReadU32(4);
        break;
      case vikVirtualDiskSize:
        values.VirtualSize = data->ReadI64(0);
        break;
      case vikVirtualDiskId:
        diskId_ = data->ReadGuid(0);
        break;
      case vikLogicalSectorSize:
        logicalSectorSize_ = SectorSizeField(data->ReadU32(0));
        break;
      case vikPhysicalSectorSize:
        physicalSectorSize_ = SectorSizeField(data->ReadU32(0));
        break;
      default:
        break;
    }
  }
  // Checked only after the loop because the items may come in any order. It also ensures that the
  // sizes Open goes on to test were really read.
  for (bool seen : values.Seen) {
    if (!seen) throw EParseError("A required metadata item is missing");
  }
}

// Turns the BAT into the block index and the counts. Only present blocks and runs of zero blocks
// are put in the index; absent blocks are merely counted.
void TVhdxContainer::ReadBat(int64_t blockSize, int64_t virtualSize) {
  TImageFile& f = *File();
  const int64_t n = BlockCount();
  const int64_t entries = VhdxTotalBatEntries(n, chunkRatio_);
  const int64_t bytes = CheckedMul(entries, 8);
  // A region longer than needed is accepted, and entries past the computed number are not read.
  if (batLength_ < bytes) {
    throw EParseError(rkOther, "BAT region of %d bytes cannot hold %d entries", batLength_, entries);
  }
  batEntries_ = entries;
  // Read once, in pieces of 4 MiB; what the walks need goes into the block index. A stretch of
  // entries that are all 0 (not present) is counted without looking at each entry.
  index_ = std::make_unique<TBlockIndex>(n, blockSize);
  counts_ = TBlockCounts{};
  const int64_t m = chunkRatio_ + 1;  // every m-th entry is a sector bitmap's
  constexpr int64_t kPiece = 524288;
  constexpr int64_t kStretch = 8192;
  std::vector<uint64_t> raw;
  // blocks counts the data entries passed so far and so is also the number of the next block.
  // zeroFrom is the first block of a zero run still open, or -1; it lives outside the loops so
  // that a run can cross stretches and pieces.
  int64_t blocks = 0, zeroFrom = -1;
  // Parts of the BAT that the file leaves as holes read as zero without being read.
  TExtentList stored;
  for (const TExtent& e : f.AllocatedRanges()) stored.Add(e.Start, e.Length);
  stored.Normalize();
  for (int64_t first = 0; first < entries;) {
    const int64_t count = std::min(entries - first, kPiece);
    raw.resize(static_cast<size_t>(count));
    // A piece is skipped only if no byte of it is allocated; one that is partly a hole is read
    // whole.
    const bool read = stored.OverlapLength(batOffset_ + 8 * first, 8 * count) > 0;
    if (read) f.Read(batOffset_ + 8 * first, raw.data(), static_cast<int32_t>(8 * count));  // little-endian host
    for (int64_t at = 0; at < count; at += kStretch) {
      const int64_t a = first + at, z = a + std::min(kStretch, count - at);
      const uint64_t* part = raw.data() + at;
      // The order of the two tests matters: for a piece that was not read, raw still holds the
      // entries of the piece before it, and they must not be looked at.
      if (!read || std::all_of(part, part + (z - a), [](uint64_t v) { return v == 0; })) {
        // The absent blocks begin at the current block number, so an open zero run ends just
        // before it.
        FlushZeroRun(zeroFrom, blocks);
        // z / m - a / m is the number of bitmap entries from a up to z. With a ratio of 128, m is
        // 129, and the first 8192 entries hold 63 bitmaps, leaving 8129 blocks.
        const int64_t data = (z - a) - (z / m - a / m);
        counts_[bsAbsent] += data;
        blocks += data;
        continue;
      }
      for (int64_t i = a; i < z; ++i) blocks += CheckBatEntry(i, part[i - a], blockSize, virtualSize, zeroFrom);
    }
    first += count;
  }
  // A zero run that reaches the end of the disk has met no other block to close it.
  FlushZeroRun(zeroFrom, blocks);
  // The walk numbers blocks by counting entries, so a total that differs from the geometry would
  // mean states filed under the wrong blocks.
  if (blocks != n) throw EParseError(rkOther, "BAT describes %d blocks, the disk has %d", blocks, n);
}

// The end is exclusive: a run from 10 with end 14 adds blocks 10 to 13. With no run open the call
// changes nothing, so callers need not test first.
void TVhdxContainer::FlushZeroRun(int64_t& zeroFrom, int64_t end) {
  if (zeroFrom >= 0 && end > zeroFrom) index_->AddZeroRange(zeroFrom, end - zeroFrom);
  zeroFrom = -1;
}

// Files one entry and returns how many blocks it describes: 1 for a data entry, 0 for a bitmap's.
// The caller passes entries in ascending order, which the joining of zero runs depends on.
int64_t TVhdxContainer::CheckBatEntry(int64_t i, uint64_t entry, int64_t blockSize, int64_t virtualSize,
                                      int64_t& zeroFrom) {
  const int64_t m = chunkRatio_ + 1;
  // Takes off the bitmap entries that come before. With m at 129, entry 130 has one before it and
  // describes block 129.
  const int64_t b = i - i / m;
  const uint32_t state = static_cast<uint32_t>(entry & 7);
  if (i % m == chunkRatio_) {
    if (state != 0) {
      throw EDeclined(rkSnapshot, "BAT entry %d holds a sector bitmap, which only a differencing disk has", i);
    }
    // The zero run is left open on purpose: a bitmap entry takes no block number, so zero blocks
    // on both sides of it still form one run.
    return 0;
  }
  switch (state) {
    case 0:
    case 1:
      FlushZeroRun(zeroFrom, b);
      ++counts_[bsAbsent];
      break;
    case 2:
    case 3:
    case 5:
      // Only the first block of a run is noted; the range is added when a block of another kind or
      // the end of the table closes it.
      if (zeroFrom < 0) zeroFrom = b;
      ++counts_[bsZero];
      break;
    case 6: {
      FlushZeroRun(zeroFrom, b);
      const int64_t offset = PresentOffset(b, entry, blockSize, virtualSize);
      // The offset has been checked against the file by now, and the claim comes before the index
      // entry, so a block on a range already taken is refused. Only the part within the disk is
      // claimed: on a 100 MiB disk with 32 MiB blocks, block 3 claims 4 MiB.
      ClaimBlock(b, offset, std::min(blockSize, virtualSize - b * blockSize));
      index_->AddPresent(b, offset);
      ++counts_[bsPresent];
      break;
    }
    case 7:
      throw EDeclined(rkSnapshot, "Block %d is partially present, which only a differencing disk has", b);
    // The state has three bits and the cases above take all values but 4.
    default:
      throw EParseError(rkOther, "Block %d has reserved state %d", b, state);
  }
  return 1;
}

// Gives the checked file offset of a fully present block, or -1 for any other state. Both the walk
// at open and the later rereading of an entry use it, so they apply the same limits.
int64_t TVhdxContainer::PresentOffset(int64_t block, uint64_t entry, int64_t blockSize, int64_t virtualSize) {
  if ((entry & 7) != kVhdxBatFullyPresent) return -1;
  TImageFile& f = *File();
  const uint64_t fileSize = static_cast<uint64_t>(f.Size());
  // The low bits hold the state: entry 0x500006 is state 6 at offset 0x500000.
  const uint64_t offset = entry & ~kMiBMask;
  // The last block may reach past the end of the disk, and the file need not hold that excess.
  const uint64_t length = static_cast<uint64_t>(std::min(blockSize, virtualSize - block * blockSize));
  if (offset < static_cast<uint64_t>(kVhdxMiB)) {
    throw EParseError(rkOther, "Block %d at 0x%x overlaps the header section (the file's first 1 MiB)", block, offset);
  }
  // As with the log, the length is compared first so that the unsigned subtraction cannot wrap.
  if (length > fileSize || offset > fileSize - length) {
    throw TruncatedFile(f, Fmt("Block %d at 0x%x lies outside the %d-byte file", block, offset, f.Size()));
  }
  return static_cast<int64_t>(offset);
}

int64_t TVhdxContainer::NextPresentBlock(int64_t from, int64_t limit) { return index_->NextPresent(from, limit); }

// A fixed disk has a present block per MiB or so of its file: its name is only formatted when the
// claim is refused.
void TVhdxContainer::ClaimBlock(int64_t block, int64_t offset, int64_t length) {
  const int64_t unit = claims_->UnitSize();
  // Both ends are inclusive units, hence the - 1: with 1 MiB units, 1.5 MiB at offset 5 MiB covers
  // units 5 and 6.
  const int64_t first = offset / unit, last = (offset + length - 1) / unit;
  claims_->Claim(offset, length, claims_->Bits().AnySet(first, last - first + 1) ? Fmt("Block %d", block) : "");
}

TBlockState TVhdxContainer::BlockState(int64_t block) {
  CheckBlock(block);
  return index_->State(block);
}

// A fragmented image past the index's bound reads a block's entry from the BAT again; it must
// still name a present block inside the file.
int64_t TVhdxContainer::BlockFileOffset(int64_t block) {
  CheckBlock(block);
  const int64_t at = index_->FileOffset(block);
  // Any answer but kOffsetUnknown is final and needs no file access.
  if (at != TBlockIndex::kOffsetUnknown) return at;
  uint64_t entry = 0;
  File()->Read(CheckedAdd(batOffset_, CheckedMul(VhdxBatIndex(block, chunkRatio_), 8)), &entry,
               8);  // little-endian host
  const int64_t offset = PresentOffset(block, entry, BlockSize(), VirtualSize());
  // The index had this block as present, so an entry that now has another state means the file was
  // altered since.
  if (offset < 0) throw EParseError(rkOther, "The BAT entry for block %d changed after the image was opened", block);
  return offset;
}

std::string TVhdxContainer::Description() const {
  return Fmt("VHDX disk id %s, %d-byte logical and %d-byte physical sectors", GuidRegistryForm(diskId_),
             logicalSectorSize_, physicalSectorSize_);
}

// ---------------------------------------------------------------------------------------------
// Class objects and registration

bool TVhdxContainerClass::Probe(TImageFile& file) const {
  // A file too short for the signature is simply not this format, so it gets a plain no before any
  // read is tried.
  if (file.Size() < 8) return false;
  return file.ReadStructure("VHDX file identifier", 0, 8)->HasSignature(0, "vhdxfile");
}

// Probe looks at the signature alone, so the full checks happen here, in the constructor, and a
// flawed image raises instead of returning null.
std::unique_ptr<TContainer> TVhdxContainerClass::Create(std::unique_ptr<TImageFile> file) const {
  return std::make_unique<TVhdxContainer>(std::move(file));
}

std::unique_ptr<TContainerWriter> TVhdxWriterClass::Create(const std::string& fileName, TContainer& source,
                                                           int64_t blockSize) const {
  return std::make_unique<TVhdxWriter>(fileName, source, blockSize);
}

// The instance is made on the first call and lasts until the program ends, so the address handed
// out at registration stays valid.
const TVhdxContainerClass& VhdxContainerClass() {
  static const TVhdxContainerClass instance;
  return instance;
}

const TVhdxWriterClass& VhdxWriterClass() {
  static const TVhdxWriterClass instance;
  return instance;
}

void RegisterVhdxFormat() {
  RegisterContainer(&VhdxContainerClass());
  RegisterWriter(&VhdxWriterClass());
}
