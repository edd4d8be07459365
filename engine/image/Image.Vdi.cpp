/*
 * Reads and writes VirtualBox disk images in the VDI format. On opening, the reader checks the
 * header first, since it gives the disk's geometry and the place of the block map. It then walks
 * the map once, filling a block index, counts per block state and a list of claimed file ranges;
 * later lookups go to the index. The writer hands out places in the order blocks arrive and builds
 * the map and the header only at the end, from what it claimed and placed. Two class objects offer
 * the reader and the writer to the engine's registry.
 */
#include "engine/image/Image.Vdi.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Guid.h"

namespace {

constexpr int64_t kVdiSector = 512;
constexpr int64_t kMinHeaderSize = 384;
constexpr int64_t kMaxHeaderSize = 4096;
constexpr int64_t kLchsHeaderSize = 400;
constexpr int64_t kMaxBlockExtra = 268435456;
// A map may have up to this many entries more than the disk has blocks. ReadHeader refuses a
// longer one, and CheckMapEntry accepts the surplus entries only if they are unallocated.
constexpr int64_t kMapSlack = 4096;
// Below this bound a map of 4-byte entries stays under 2^31 bytes.
constexpr int64_t kMaxMapEntries = 536870912;  // 2^29
constexpr int64_t kMiB = 1048576;
constexpr int64_t kWriterMapOffset = kMiB;
constexpr int64_t kWriterHeaderSize = 400;

bool AllZero(const TParseBuffer& b, int64_t offset, int64_t count) { return IsAllZero(b.Ptr(offset, count), count); }

}  // namespace

// The low nine bits are the remainder by 512: 1536 passes, 1000 leaves 488. Zero passes too, so
// ReadHeader tests separately that the disk size is positive, while a block extra of zero is
// accepted.
bool IsSectorMultiple(int64_t value) { return (value & 511) == 0; }

TVdiGeometry ReadVdiGeometry(const TParseBuffer& buffer, int64_t offset) {
  // One check covers all four fields before the first is read.
  buffer.CheckRange(offset, 16);
  return {buffer.ReadU32(offset), buffer.ReadU32(offset + 4), buffer.ReadU32(offset + 8), buffer.ReadU32(offset + 12)};
}

// ---------------------------------------------------------------------------------------------
// Reader

TVdiContainer::TVdiContainer(std::unique_ptr<TImageFile> file) : TContainer(std::move(file)) {
  // ReadBlockMap relies on the geometry, the offsets and the block extra that ReadHeader has
  // stored and bounded, so the order is fixed.
  ReadHeader();
  ReadBlockMap();
}

void TVdiContainer::ReadHeader() {
  TImageFile& f = *File();
  const int64_t size = f.Size();
  if (size < kVdiPreHeaderSize + kMinHeaderSize) {
    throw TruncatedFile(f, Fmt("%d bytes is too short for a VDI header", size));
  }
  auto pre = f.ReadStructure("VDI pre-header", 0, kVdiPreHeaderSize);
  if (pre->ReadU32(64) != kVdiSignature) throw EParseError("No VDI signature");
  const uint32_t version = pre->ReadU32(68);
  if (version >> 16 != 1) {
    throw EDeclined(rkUnsupported, "VDI header version %d.%d is not supported", version >> 16, version & 0xFFFF);
  }
  // The header starts with its own size, so the smallest legal header is read first to learn it,
  // and the whole header is read again below at its real length.
  const int64_t headerSize = f.ReadStructure("VDI header", kVdiPreHeaderSize, kMinHeaderSize)->ReadU32(0);
  if (headerSize < kMinHeaderSize || headerSize > kMaxHeaderSize || headerSize > size - kVdiPreHeaderSize) {
    throw EParseError(rkOther, "Header size %d is not %d..%d or exceeds the file", headerSize, kMinHeaderSize,
                      kMaxHeaderSize);
  }
  auto h = f.ReadStructure("VDI header", kVdiPreHeaderSize, static_cast<int32_t>(headerSize));

  // Offsets into h count from the end of the 72-byte pre-header. BuildHeader counts from the start
  // of the file, so the type at 4 here is at 76 there.
  const uint32_t type = h->ReadU32(4);
  if (type == 3) throw EDeclined(rkSnapshot, "Undo disk: commit or discard it in VirtualBox first");
  if (type == 4) throw EDeclined(rkSnapshot, "Differencing disk: merge it into its parent first");
  if (type != kVdiTypeNormal && type != kVdiTypeFixed) {
    throw EParseError(rkOther, "Image type %d is not normal, fixed, undo or differencing", type);
  }
  imageType_ = static_cast<int32_t>(type);
  imageFlags_ = h->ReadU32(8);
  comment_ = h->ReadBytes(12, 256);
  // An image typed normal or fixed can still carry the ids of a parent. Opened alone, its absent
  // blocks would read as empty although the parent may hold their data.
  if (!AllZero(*h, 352, 16) || !AllZero(*h, 368, 16)) {
    throw EDeclined(rkSnapshot, "Differencing disk: it is linked to a parent; merge it into its parent first");
  }
  legacyGeometry_ = ReadVdiGeometry(*h, 276);
  if (legacyGeometry_[3] != kVdiSector) throw EParseError(rkOther, "Sector size %d is not 512", legacyGeometry_[3]);
  const int64_t diskSize = h->ReadI64(296);
  if (diskSize < 1 || !IsSectorMultiple(diskSize)) {
    throw EParseError(rkOther, "Disk size %d is not a positive number of sectors", diskSize);
  }
  const int64_t blockSize = h->ReadU32(304);
  if (!IsValidBlockSize(blockSize)) {
    throw EParseError(rkOther, "Block size %d is not a power of two in %d..%d", blockSize, kMinBlockSize,
                      kMaxBlockSize);
  }
  blockExtra_ = h->ReadU32(308);
  if (blockExtra_ > kMaxBlockExtra || !IsSectorMultiple(blockExtra_)) {
    throw EParseError(rkOther, "Block extra of %d bytes is not a sane number of sectors", blockExtra_);
  }
  mapEntries_ = h->ReadU32(312);
  allocatedBlocks_ = h->ReadU32(316);
  imageUuid_ = h->ReadGuid(320);
  modificationUuid_ = h->ReadGuid(336);
  // A shorter header ends before this geometry. It then stays all zero, and the writer recognises
  // that by the zero sector size.
  if (headerSize >= kLchsHeaderSize) lchsGeometry_ = ReadVdiGeometry(*h, 384);

  // BlockCount depends on the geometry, so this comes before the map's length is judged against
  // it.
  SetGeometry(cfVdi, diskSize, kVdiSector, blockSize);
  const int64_t n = BlockCount();
  if (mapEntries_ < n) throw EParseError(rkOther, "Block table of %d entries cannot cover %d blocks", mapEntries_, n);
  if (mapEntries_ > n + kMapSlack || mapEntries_ >= kMaxMapEntries) {
    throw EParseError(rkOther, "Block table of %d entries is far past the %d blocks of the disk", mapEntries_, n);
  }
  const int64_t headerEnd = kVdiPreHeaderSize + headerSize;
  blockMapOffset_ = h->ReadU32(268);
  if (blockMapOffset_ < headerEnd || !IsSectorMultiple(blockMapOffset_)) {
    throw EParseError(rkOther, "Block table at 0x%x (%d entries) is misplaced", blockMapOffset_, mapEntries_);
  }
  // The offset is compared with the size first, so the room left after it is not negative when the
  // map's length is tested against it.
  if (blockMapOffset_ > size || 4 * mapEntries_ > size - blockMapOffset_) {
    throw TruncatedFile(
        f, Fmt("Block table at 0x%x (%d entries) lies outside the %d-byte file", blockMapOffset_, mapEntries_, size));
  }
  dataOffset_ = h->ReadU32(272);
  if (dataOffset_ < headerEnd || !IsSectorMultiple(dataOffset_)) {
    throw EParseError(rkOther, "Data offset 0x%x is misplaced", dataOffset_);
  }
  if (dataOffset_ > size)
    throw TruncatedFile(f, Fmt("Data offset 0x%x lies outside the %d-byte file", dataOffset_, size));
  // The header and the map are claimed here and the stored blocks in CheckMapEntry; the overlap
  // check waits until all of them are in.
  claims_.Add(0, headerEnd);
  claims_.Add(blockMapOffset_, 4 * mapEntries_);
}

void TVdiContainer::ReadBlockMap() {
  // A stored block takes up one slot in the file: the extra bytes, then the data.
  const int64_t slot = blockExtra_ + BlockSize();
  index_ = std::make_unique<TBlockIndex>(BlockCount(), slot);
  // Read in pieces of 1 Mi entries (4 MiB); what the walks need goes into the block index.
  constexpr int64_t kPiece = 1048576;
  std::vector<uint32_t> raw;
  // Kept outside the loop so that a run of zero blocks crossing from one piece of the map to the
  // next is still recorded as one range.
  int64_t zeroFrom = -1;
  for (int64_t first = 0; first < mapEntries_; first += kPiece) {
    const int64_t count = std::min(mapEntries_ - first, kPiece);
    raw.resize(static_cast<size_t>(count));
    File()->Read(blockMapOffset_ + 4 * first, raw.data(), static_cast<int32_t>(4 * count));  // little-endian host
    for (int64_t k = 0; k < count; ++k) CheckMapEntry(first + k, raw[static_cast<size_t>(k)], slot, zeroFrom);
  }
  // A run that lasts to the end of the map has no later entry to close it, so it is recorded here.
  FlushZeroRun(zeroFrom, BlockCount());
  // Two entries that name the same slot, or a slot that reaches into the map, show up as
  // overlapping claims.
  claims_.CheckNoOverlap();
  // The count is complete only after the whole walk. Header and map can disagree when the disk was
  // not closed cleanly, hence the advice in the message.
  if (counts_[bsPresent] != allocatedBlocks_) {
    throw EDeclined(rkDamaged, "The header counts %d allocated blocks, the table holds %d%s", allocatedBlocks_,
                    counts_[bsPresent], "; open and cleanly close the disk in VirtualBox first");
  }
}

void TVdiContainer::FlushZeroRun(int64_t& zeroFrom, int64_t end) {
  // With zeroFrom at -1 nothing is recorded, so callers can end a run without testing whether one
  // is open.
  if (zeroFrom >= 0 && end > zeroFrom) index_->AddZeroRange(zeroFrom, end - zeroFrom);
  zeroFrom = -1;
}

void TVdiContainer::CheckMapEntry(int64_t i, uint32_t entry, int64_t slot, int64_t& zeroFrom) {
  const int64_t n = BlockCount();
  const int64_t fileSize = File()->Size();
  if (entry == kVdiUnallocated) {
    // The end is capped at the block count so that a run closed by a surplus entry cannot reach
    // past the disk.
    FlushZeroRun(zeroFrom, std::min(i, n));
    if (i < n) ++counts_[bsAbsent];
    return;
  }
  // Only the unallocated mark, handled above, may stand in an entry past the last block.
  if (i >= n) {
    throw EParseError(rkOther, "Block table entry %d marks a block beyond the %d-byte disk", i, VirtualSize());
  }
  // Only the first block of a run is remembered, while the count grows with each block. A zero
  // block claims no room in the file.
  if (entry == kVdiZeroBlock) {
    if (zeroFrom < 0) zeroFrom = i;
    ++counts_[bsZero];
    return;
  }
  FlushZeroRun(zeroFrom, i);
  // Entries number slots, not bytes. With data from 2097152, 512 extra bytes and 1 MiB blocks, a
  // slot is 1049088 bytes: entry 3 starts at 5244416 and its data at 5244928.
  const int64_t start = CheckedAdd(dataOffset_, CheckedMul(entry, slot));
  // The whole slot must fit. In a file smaller than one slot the right side is negative, so any
  // start fails.
  if (start > fileSize - slot) {
    throw TruncatedFile(*File(), Fmt("Block %d at 0x%x lies outside the %d-byte file", i, start, fileSize));
  }
  claims_.Add(start, slot);
  index_->AddPresent(i, start + blockExtra_);
  ++counts_[bsPresent];
}

int64_t TVdiContainer::NextPresentBlock(int64_t from, int64_t limit) { return index_->NextPresent(from, limit); }

TBlockState TVdiContainer::BlockState(int64_t block) {
  CheckBlock(block);
  return index_->State(block);
}

// A fragmented image past the index's bound reads a block's entry from the map again; it must
// still name a block inside the file.
int64_t TVdiContainer::BlockFileOffset(int64_t block) {
  CheckBlock(block);
  const int64_t at = index_->FileOffset(block);
  if (at != TBlockIndex::kOffsetUnknown) return at;
  uint32_t entry = 0;
  File()->Read(blockMapOffset_ + 4 * block, &entry, 4);  // little-endian host
  const int64_t slot = blockExtra_ + BlockSize();
  // The two marks are the highest 32-bit values, so one comparison rules out both, and -1 then
  // leads to the error below.
  const int64_t start = entry < kVdiZeroBlock ? CheckedAdd(dataOffset_, CheckedMul(entry, slot)) : -1;
  if (start < 0 || start > File()->Size() - slot) {
    throw EParseError(rkOther, "The block table entry for block %d changed after the image was opened", block);
  }
  return start + blockExtra_;
}

std::string TVdiContainer::Description() const {
  return Fmt("VDI image id %s, modification id %s", GuidRegistryForm(imageUuid_), GuidRegistryForm(modificationUuid_));
}

// ---------------------------------------------------------------------------------------------
// Writer

int64_t VdiWriterDataOffset(int64_t blocks) { return CheckedAdd(CheckedMul(4, blocks), 2 * kMiB - 1) / kMiB * kMiB; }

// The file: the header, the block map from 1 MiB (data from the next whole MiB after it) and the
// stored blocks, each a whole block.
int64_t TVdiWriterClass::EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t,
                                        int64_t) const {
  // Senseless arguments give a length of 0, which EstimateSize passes on as its own result.
  if (blockSize < 1 || totalBlocks < 0 || dataBlocks < 0) return 0;
  return CheckedAdd(VdiWriterDataOffset(totalBlocks), CheckedMul(dataBlocks, blockSize));
}

// With holes only the header's page, the map and the blocks' data take room.
int64_t TVdiWriterClass::EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                                      int64_t dataBytes) const {
  const int64_t length = EstimateLength(totalBlocks, dataBlocks, blockSize, fileCount, 0);
  if (length < 1) return 0;
  // The map is counted in whole 4 KiB pages: 300 blocks need 1200 bytes and count as 4096.
  const int64_t map = CheckedRoundUp(CheckedMul(4, totalBlocks), 4096);
  return HeldOnVolume(cfVdi, CheckedAdd(CheckedAdd(4096, map), StoredBlockBytes(dataBlocks, blockSize, dataBytes)),
                      length);
}

TVdiWriter::TVdiWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
  // qemu opens VDI images of 1 MiB blocks only, and VirtualBox makes no others.
  if (blockSize != kVdiWriterBlock) {
    throw EPnxError(rkOther, "VDI block size %d is not 1 MB, the only block size qemu and VirtualBox open", blockSize);
  }
  if (source.SectorSize() != kVdiSector) {
    throw EDeclined(rkCannotSave, "VDI cannot hold a disk with %d-byte sectors", source.SectorSize());
  }
  const int64_t blocks = CeilDiv(source.VirtualSize(), blockSize);
  // The map starts at 1 MiB with 4 bytes for each block. For 262144 blocks it fills exactly 1 MiB
  // and data starts at 2 MiB; one block more moves the data to 3 MiB.
  dataOffset_ = VdiWriterDataOffset(blocks);
  // The reader refuses block maps of 2^29 entries or more, so the writer never makes one.
  if (dataOffset_ > 0xFFFFFFFF || blocks >= kMaxMapEntries) {
    throw EDeclined(rkCannotSave, "VDI cannot hold a %d-byte disk at %d-byte blocks", source.VirtualSize(), blockSize);
  }
  // A copy of a VDI image keeps the ids, flags, comment and geometries of its source. Other
  // sources get fresh ids and geometries that state only the sector size.
  if (const auto* vdi = dynamic_cast<const TVdiContainer*>(&source)) {
    imageFlags_ = vdi->ImageFlags();
    comment_ = vdi->Comment();
    legacyGeometry_ = vdi->LegacyGeometry();
    lchsGeometry_ = vdi->LchsGeometry();
    imageUuid_ = vdi->ImageUuid();
    modificationUuid_ = vdi->ModificationUuid();
  } else {
    comment_.assign(256, 0);
    legacyGeometry_ = {0, 0, 0, kVdiSector};
    lchsGeometry_ = legacyGeometry_;
    if (!NewGuid(imageUuid_) || !NewGuid(modificationUuid_)) throw EIOError(rkIo, "Cannot generate the disk ids");
  }
  // BuildHeader copies exactly 256 bytes from the comment, so it must have that length whichever
  // branch set it.
  comment_.resize(256, 0);
  // A VDI source whose header was too short for this geometry hands over zeros.
  if (lchsGeometry_[3] == 0) lchsGeometry_[3] = kVdiSector;

  InitBase(fileName, source, blockSize);
  // Sets aside the room for the header and the map, which DoFinish fills in once the places are
  // known.
  file_->SetSize(dataOffset_);
  DecideHoles(cfVdi);
}

TContainerWriter::TBlockPlace TVdiWriter::DoPlaceBlock(int64_t block, int32_t) {
  // Blocks lie one after another in the order they are placed, whatever their numbers. The map
  // later stores the place kept in placed_, so that place times the block size, counted from
  // dataOffset_, has to lead back to this position.
  const int64_t at = CheckedAdd(dataOffset_, CheckedMul(allocatedBlocks_, BlockSize()));
  allocatedBlocks_ = placed_.Add(block) + 1;
  return {file_.get(), at, LeavesHoles()};
}

// A skipped block is one claimed and never placed: its entry ("zero") is made when the map is
// written, so that a disk of millions of skipped blocks keeps no table of them.
void TVdiWriter::DoSkipBlock(int64_t) {}

// Entries [first, first + count) of the map into out: the stored blocks' places, "zero" for the
// other claimed blocks, "unallocated" for the rest.
void TVdiWriter::BuildMapPiece(int64_t first, int64_t count, uint32_t* out) {
  // Three layers, each overwriting the one before, so their order matters. If blocks 1 to 3 of
  // five are claimed and only block 2 is stored, at place 0, the entries end up as unallocated,
  // zero, 0, zero, unallocated.
  std::fill_n(out, count, kVdiUnallocated);
  const int64_t end = first + count;
  const TBitVector& claimed = Written();
  for (int64_t b = claimed.FindNext(first, true, end); b >= 0;) {
    // Claimed blocks are filled in run by run; a run with no end inside the piece is cut at the
    // piece's end.
    int64_t stop = claimed.FindNext(b, false, end);
    if (stop < 0) stop = end;
    std::fill_n(out + (b - first), stop - b, kVdiZeroBlock);
    b = stop < end ? claimed.FindNext(stop, true, end) : -1;
  }
  placed_.ForEachIn(first, end,
                    [&](int64_t block, int64_t place) { out[block - first] = static_cast<uint32_t>(place); });
}

TBytes TVdiWriter::BuildHeader() const {
  // The buffer starts as zeros, and some fields rely on that: the signature at 64, which DoFinish
  // writes on its own, the block extra at 380, so that a slot is just the block, and the parent
  // ids from 424 on.
  TBytes h(static_cast<size_t>(kVdiPreHeaderSize + kWriterHeaderSize), 0);
  PutAnsi(h, 0, "<<< Brackenwold Palinor Disk Image >>>\n");
  PutU32LE(h, 68, 0x00010001);
  PutU32LE(h, 72, static_cast<uint32_t>(kWriterHeaderSize));
  PutU32LE(h, 76, kVdiTypeNormal);
  PutU32LE(h, 80, imageFlags_);
  std::memcpy(h.data() + 84, comment_.data(), 256);
  PutU32LE(h, 340, static_cast<uint32_t>(kWriterMapOffset));
  PutU32LE(h, 344, static_cast<uint32_t>(dataOffset_));
  for (int i = 0; i < 4; ++i) PutU32LE(h, 348 + 4 * i, legacyGeometry_[static_cast<size_t>(i)]);
  PutU64LE(h, 368, static_cast<uint64_t>(VirtualSize()));
  PutU32LE(h, 376, static_cast<uint32_t>(BlockSize()));
  PutU32LE(h, 384, static_cast<uint32_t>(BlockCount()));
  PutU32LE(h, 388, static_cast<uint32_t>(allocatedBlocks_));
  PutGuid(h, 392, imageUuid_);
  PutGuid(h, 408, modificationUuid_);
  for (int i = 0; i < 4; ++i) PutU32LE(h, 456 + 4 * i, lchsGeometry_[static_cast<size_t>(i)]);
  return h;
}

void TVdiWriter::DoFinish() {
  const int64_t end = CheckedAdd(dataOffset_, CheckedMul(allocatedBlocks_, BlockSize()));
  // When the tail of the last block was left as a hole, the file can be shorter than its blocks
  // need, and the reader refuses a block that runs past the end.
  if (file_->Size() < end) file_->SetSize(end);
  // The map goes out in pieces of 1 Mi entries (4 MiB).
  std::vector<uint32_t> piece;
  for (int64_t done = 0; done < BlockCount();) {
    // Here kMiB is a number of entries, so a piece is at most 4 MiB and its byte count fits the
    // 32-bit size passed to Write.
    const int64_t n = std::min<int64_t>(BlockCount() - done, kMiB);
    piece.resize(static_cast<size_t>(n));
    BuildMapPiece(done, n, piece.data());  // little-endian host
    file_->Write(kWriterMapOffset + 4 * done, piece.data(), static_cast<int32_t>(4 * n));
    done += n;
  }
  // This header still has zero where the signature belongs, so a file whose writing stopped before
  // the last step is not recognised by Probe.
  const TBytes header = BuildHeader();
  file_->Write(0, header.data(), static_cast<int32_t>(header.size()));
  // Everything the signature vouches for is on disk before it.
  file_->Flush();
  TBytes signature(4);
  PutU32LE(signature, 0, kVdiSignature);
  file_->Write(64, signature.data(), 4);
}

// ---------------------------------------------------------------------------------------------
// Classes and registration

bool TVdiContainerClass::Probe(TImageFile& file) const {
  // A file too short for the pre-header is simply not a VDI; answering here avoids a read past its
  // end.
  if (file.Size() < kVdiPreHeaderSize) return false;
  return file.ReadStructure("VDI pre-header", 0, kVdiPreHeaderSize)->ReadU32(64) == kVdiSignature;
}

std::unique_ptr<TContainer> TVdiContainerClass::Create(std::unique_ptr<TImageFile> file) const {
  return std::make_unique<TVdiContainer>(std::move(file));
}

std::unique_ptr<TContainerWriter> TVdiWriterClass::Create(const std::string& fileName, TContainer& source,
                                                          int64_t blockSize) const {
  return std::make_unique<TVdiWriter>(fileName, source, blockSize);
}

// The static is built on the first call and lives until the program ends, so the pointer given to
// the registry stays valid.
const TVdiContainerClass& VdiContainerClass() {
  static const TVdiContainerClass cls;
  return cls;
}

const TVdiWriterClass& VdiWriterClass() {
  static const TVdiWriterClass cls;
  return cls;
}

void RegisterVdiFormat() {
  RegisterContainer(&VdiContainerClass());
  RegisterWriter(&VdiWriterClass());
}
