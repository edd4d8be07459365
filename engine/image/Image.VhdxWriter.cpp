// The VHDX writer: a dynamic disk laid out as header section, empty log, metadata region and BAT,
// followed by the stored blocks in the order they arrive. Nothing that identifies the file as a
// VHDX is written before Finish, so an interrupted copy never passes for an image.
#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Guid.h"
#include "engine/core/Core.Version.h"
#include "engine/image/Image.Vhdx.h"

namespace {

constexpr int64_t kLogOffset = kVhdxMiB;
constexpr int64_t kLogLength = kVhdxMiB;
constexpr int64_t kMetadataOffset = 2 * kVhdxMiB;
constexpr int64_t kMetadataLength = kVhdxMiB;
constexpr int64_t kVhdxBatOffset = 3 * kVhdxMiB;
constexpr int64_t kStandardItemBytes = 40;  // the five standard items packed together
constexpr uint32_t kFlagsRequired = 4;
constexpr uint32_t kFlagsVirtualDiskRequired = 6;
constexpr int kMaxCreatorUnits = 256;

bool VhdxWriterIsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

TBytes U32Bytes(uint32_t v) {
  TBytes b(4);
  PutU32LE(b, 0, v);
  return b;
}

TBytes U64Bytes(uint64_t v) {
  TBytes b(8);
  PutU64LE(b, 0, v);
  return b;
}

}  // namespace

// The file: the header section, the log and the metadata region (1 MiB each), the BAT region (its
// entries rounded up to 1 MiB) and the stored blocks, each a whole block. The entries are counted
// at 512-byte sectors, which give the most of them.
int64_t TVhdxWriterClass::EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t,
                                         int64_t) const {
  if (blockSize < 1 || totalBlocks < 0 || dataBlocks < 0) return 0;
  const int64_t ratio = std::max<int64_t>(1, VhdxChunkRatio(512, blockSize));
  const int64_t bat = CheckedRoundUp(CheckedMul(VhdxTotalBatEntries(totalBlocks, ratio), 8), kVhdxMiB);
  return CheckedAdd(CheckedAdd(kVhdxBatOffset, bat), CheckedMul(dataBlocks, blockSize));
}

// With holes the log stays one, and of the other regions only what is written takes room: the
// identifier, the two headers and the used page of each region table; the metadata table and its
// items (the standard ones are 40 bytes; a source's own items are taken to fit 64 KiB, and the
// space reserve covers more); the BAT in its pages of 8192 entries; the stored blocks' data.
int64_t TVhdxWriterClass::EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                                       int64_t dataBytes) const {
  const int64_t length = EstimateLength(totalBlocks, dataBlocks, blockSize, fileCount, 0);
  if (length < 1) return 0;
  constexpr int64_t kPage = 4096;
  constexpr int64_t kHeaderSection = kPage + 2 * kVhdxHeaderSize + 2 * kPage;
  constexpr int64_t kMetadata = kVhdxMetadataTableSize + 65536;
  const int64_t ratio = std::max<int64_t>(1, VhdxChunkRatio(512, blockSize));
  const int64_t bat = CheckedRoundUp(CheckedMul(VhdxTotalBatEntries(totalBlocks, ratio), 8), 65536);
  const int64_t held =
      CheckedAdd(CheckedAdd(kHeaderSection + kMetadata, bat), StoredBlockBytes(dataBlocks, blockSize, dataBytes));
  return HeldOnVolume(cfVhdx, held, length);
}

TVhdxWriter::TVhdxWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
  if (!VhdxWriterIsPowerOfTwo(blockSize) || blockSize < kVhdxMinBlockSize || blockSize > kVhdxMaxBlockSize) {
    throw EPnxError(rkOther, "VHDX block size %d is not a power of two from 1 MB to 256 MB", blockSize);
  }
  const int64_t virtualSize = source.VirtualSize();
  if (virtualSize > kVhdxMaxVirtualSize) {
    throw EDeclined(rkCannotSave, "VHDX cannot hold a %d-byte disk", virtualSize);
  }
  if (const auto* vhdx = dynamic_cast<const TVhdxContainer*>(&source)) {
    diskId_ = vhdx->DiskId();
    logicalSectorSize_ = static_cast<uint32_t>(vhdx->LogicalSectorSize());
    physicalSectorSize_ = static_cast<uint32_t>(vhdx->PhysicalSectorSize());
    metadataItems_ = vhdx->MetadataItems();
    int64_t total = kVhdxMetadataTableSize + kStandardItemBytes;
    for (const TVhdxMetadataItem& item : metadataItems_) {
      total = CheckedAdd(total, static_cast<int64_t>(item.Data.size()));
    }
    if (total > kMetadataLength) {
      throw EDeclined(rkCannotSave, "The source carries %d bytes of metadata items, more than a %d-byte region holds",
                      total, kMetadataLength);
    }
  } else {
    if (!NewGuid(diskId_)) throw EIOError("Cannot generate a disk id");
    logicalSectorSize_ = static_cast<uint32_t>(source.SectorSize());
    physicalSectorSize_ = 4096;
  }
  // A VHDX disk is a positive whole number of logical sectors; anything else could not be read back.
  if (virtualSize < 1 || virtualSize % logicalSectorSize_ != 0) {
    throw EDeclined(rkCannotSave, "VHDX cannot hold a %d-byte disk", virtualSize);
  }

  InitBase(fileName, source, blockSize);

  chunkRatio_ = VhdxChunkRatio(static_cast<int32_t>(logicalSectorSize_), blockSize);
  const int64_t entries = VhdxTotalBatEntries(BlockCount(), chunkRatio_);
  batEntries_ = entries;
  batRegionSize_ = CheckedRoundUp(CheckedMul(entries, 8), kVhdxMiB);
  dataOffset_ = nextOffset_ = CheckedAdd(kVhdxBatOffset, batRegionSize_);
  file_->SetSize(nextOffset_);
  DecideHoles(cfVhdx);
}

// Blocks are stored one after another from dataOffset_ in the order they arrive.
TContainerWriter::TBlockPlace TVhdxWriter::DoPlaceBlock(int64_t block, int32_t) {
  const int64_t at = nextOffset_;
  placed_.Add(block);
  nextOffset_ = CheckedAdd(nextOffset_, BlockSize());
  return {file_.get(), at, LeavesHoles()};
}

// A skipped block is one claimed and never placed: its entry ("zero") is made when the BAT is
// written, so that a disk of millions of skipped blocks keeps no table of them.
void TVhdxWriter::DoSkipBlock(int64_t) {}

// Entries [first, first + count) of the BAT into out: the stored blocks' places, "zero" for the
// other claimed blocks, 0 for the rest and for the sector bitmaps' entries.
void TVhdxWriter::BuildBatPiece(int64_t first, int64_t count, uint64_t* out) {
  std::fill_n(out, count, uint64_t{0});
  const int64_t m = chunkRatio_ + 1;
  const int64_t end = first + count;
  const int64_t firstBlock = first - first / m;
  const int64_t endBlock = std::min(BlockCount(), end - end / m);
  const TBitVector& claimed = Written();
  for (int64_t b = claimed.FindNext(firstBlock, true, endBlock); b >= 0;) {
    int64_t stop = claimed.FindNext(b, false, endBlock);
    if (stop < 0) stop = endBlock;
    // A chunk's blocks have consecutive entries.
    while (b < stop) {
      const int64_t chunkEnd = std::min(stop, (b / chunkRatio_ + 1) * chunkRatio_);
      std::fill_n(out + (VhdxBatIndex(b, chunkRatio_) - first), chunkEnd - b, kVhdxBatZero);
      b = chunkEnd;
    }
    b = stop < endBlock ? claimed.FindNext(stop, true, endBlock) : -1;
  }
  placed_.ForEachIn(firstBlock, endBlock, [&](int64_t block, int64_t place) {
    const int64_t at = dataOffset_ + place * BlockSize();
    out[VhdxBatIndex(block, chunkRatio_) - first] = static_cast<uint64_t>(at) | kVhdxBatFullyPresent;
  });
}

// The BAT goes out in pieces of 4 MiB; a page of 8192 entries that are all 0 is not written and
// stays a hole of the file, which reads as zero.
void TVhdxWriter::WriteBat() {
  constexpr int64_t kPage = 8192;
  constexpr int64_t kPiece = 64 * kPage;
  std::vector<uint64_t> piece;
  for (int64_t first = 0; first < batEntries_; first += kPiece) {
    const int64_t count = std::min(kPiece, batEntries_ - first);
    piece.resize(static_cast<size_t>(count));
    BuildBatPiece(first, count, piece.data());
    for (int64_t p = 0; p < count;) {
      const auto zero = [&](int64_t at) {
        const uint64_t* e = piece.data() + at;
        return std::all_of(e, e + std::min(kPage, count - at), [](uint64_t v) { return v == 0; });
      };
      if (zero(p)) {
        p += kPage;
        continue;
      }
      int64_t q = p + kPage;
      while (q < count && !zero(q)) q += kPage;
      q = std::min(q, count);
      file_->Write(kVhdxBatOffset + 8 * (first + p), piece.data() + p,
                   static_cast<int32_t>(8 * (q - p)));  // little-endian host
      p = q;
    }
  }
}

void TVhdxWriter::DoFinish() {
  if (file_->Size() < nextOffset_) file_->SetSize(nextOffset_);
  WriteMetadataRegion();
  WriteBat();
  WriteRegionTables();
  WriteHeaders();
  // Everything the identifier vouches for is on disk before the identifier itself.
  file_->Flush();
  WriteFileIdentifier();
}

void TVhdxWriter::AddMetadataEntry(TBytes& region, int32_t& count, int64_t& dataOffset, const TGuid& guid,
                                   uint32_t flags, const TBytes& data) {
  const int64_t entry = 32 + 32 * int64_t{count};
  PutGuid(region, entry, guid);
  if (!data.empty()) {
    PutU32LE(region, entry + 16, static_cast<uint32_t>(dataOffset));
    CheckPutRange(region, dataOffset, static_cast<int64_t>(data.size()));
    std::memcpy(region.data() + dataOffset, data.data(), data.size());
    dataOffset += static_cast<int64_t>(data.size());
  }
  PutU32LE(region, entry + 20, static_cast<uint32_t>(data.size()));
  PutU32LE(region, entry + 24, flags);
  ++count;
}

void TVhdxWriter::WriteMetadataRegion() {
  TBytes region(static_cast<size_t>(kMetadataLength), 0);
  PutAnsi(region, 0, "metadata");
  int32_t count = 0;
  int64_t dataOffset = kVhdxMetadataTableSize;
  TBytes fileParameters(8, 0);
  PutU32LE(fileParameters, 0, static_cast<uint32_t>(BlockSize()));
  TBytes id(16);
  PutGuid(id, 0, diskId_);
  AddMetadataEntry(region, count, dataOffset, VhdxFileParametersGuid, kFlagsRequired, fileParameters);
  AddMetadataEntry(region, count, dataOffset, VhdxVirtualDiskSizeGuid, kFlagsVirtualDiskRequired,
                   U64Bytes(static_cast<uint64_t>(VirtualSize())));
  AddMetadataEntry(region, count, dataOffset, VhdxVirtualDiskIdGuid, kFlagsVirtualDiskRequired, id);
  AddMetadataEntry(region, count, dataOffset, VhdxLogicalSectorSizeGuid, kFlagsVirtualDiskRequired,
                   U32Bytes(logicalSectorSize_));
  AddMetadataEntry(region, count, dataOffset, VhdxPhysicalSectorSizeGuid, kFlagsVirtualDiskRequired,
                   U32Bytes(physicalSectorSize_));
  for (const TVhdxMetadataItem& item : metadataItems_) {
    AddMetadataEntry(region, count, dataOffset, item.Guid, item.Flags, item.Data);
  }
  PutU16LE(region, 10, static_cast<uint16_t>(count));
  WriteData(*file_, kMetadataOffset, region.data(), static_cast<int32_t>(region.size()));
}

void TVhdxWriter::WriteRegionTables() {
  TBytes table(static_cast<size_t>(kVhdxRegionTableSize), 0);
  PutAnsi(table, 0, "regi");
  PutU32LE(table, 8, 2);
  PutGuid(table, 16, VhdxBatRegionGuid);
  PutU64LE(table, 32, static_cast<uint64_t>(kVhdxBatOffset));
  PutU32LE(table, 40, static_cast<uint32_t>(batRegionSize_));
  PutU32LE(table, 44, 1);
  PutGuid(table, 48, VhdxMetadataRegionGuid);
  PutU64LE(table, 64, static_cast<uint64_t>(kMetadataOffset));
  PutU32LE(table, 72, static_cast<uint32_t>(kMetadataLength));
  PutU32LE(table, 76, 1);
  PutU32LE(table, 4, VhdxChecksum(table, 4));
  WriteData(*file_, kVhdxRegionTable1Offset, table.data(), static_cast<int32_t>(table.size()));
  WriteData(*file_, kVhdxRegionTable2Offset, table.data(), static_cast<int32_t>(table.size()));
}

void TVhdxWriter::WriteHeaders() {
  TGuid fileWrite, dataWrite;
  if (!NewGuid(fileWrite) || !NewGuid(dataWrite)) throw EIOError("Cannot generate the write ids");
  for (uint64_t sequence : {uint64_t{1}, uint64_t{2}}) {
    TBytes header(static_cast<size_t>(kVhdxHeaderSize), 0);
    PutAnsi(header, 0, "head");
    PutU64LE(header, 8, sequence);
    PutGuid(header, 16, fileWrite);
    PutGuid(header, 32, dataWrite);
    PutU16LE(header, 64, 0);
    PutU16LE(header, 66, 1);
    PutU32LE(header, 68, static_cast<uint32_t>(kLogLength));
    PutU64LE(header, 72, static_cast<uint64_t>(kLogOffset));
    PutU32LE(header, 4, VhdxChecksum(header, 4));
    file_->Write(sequence == 1 ? kVhdxHeader1Offset : kVhdxHeader2Offset, header.data(),
                 static_cast<int32_t>(header.size()));
  }
}

void TVhdxWriter::WriteFileIdentifier() {
  TBytes ident(kVhdxFileIdentifierSize, 0);
  PutAnsi(ident, 0, "vhdxfile");
  // The creator text is ASCII, so each character is one UTF-16 code unit.
  const std::string creator = ProductNameAndVersion();
  const int units = std::min<int>(static_cast<int>(creator.size()), kMaxCreatorUnits);
  for (int i = 0; i < units; ++i) PutU16LE(ident, 8 + 2 * i, static_cast<uint8_t>(creator[static_cast<size_t>(i)]));
  file_->Write(0, ident.data(), static_cast<int32_t>(ident.size()));
}
