// VHDX images (version 1 of the published format): a reader for fixed and dynamic disks that
// were closed cleanly, and a writer of dynamic disks for the trim engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/image/Image.BlockIndex.h"
#include "engine/image/Image.Container.h"

constexpr int64_t kVhdxMiB = 1048576;
constexpr int64_t kVhdxMinBlockSize = kVhdxMiB;
constexpr int64_t kVhdxMaxBlockSize = 256 * kVhdxMiB;
constexpr int64_t kVhdxMaxVirtualSize = int64_t{1} << 46;  // 64 TiB
constexpr int64_t kVhdxHeaderSize = 4096;
constexpr int64_t kVhdxRegionTableSize = 65536;
constexpr int64_t kVhdxMetadataTableSize = 65536;
constexpr int32_t kVhdxMaxTableEntries = 2047;
constexpr int64_t kVhdxHeader1Offset = 0x10000;
constexpr int64_t kVhdxHeader2Offset = 0x20000;
constexpr int64_t kVhdxRegionTable1Offset = 0x30000;
constexpr int64_t kVhdxRegionTable2Offset = 0x40000;
constexpr int32_t kVhdxFileIdentifierSize = 520;

// BAT payload states.
constexpr uint64_t kVhdxBatNotPresent = 0;
constexpr uint64_t kVhdxBatZero = 2;
constexpr uint64_t kVhdxBatFullyPresent = 6;
constexpr uint64_t kVhdxBatPartiallyPresent = 7;

// Region and metadata item ids of the format.
extern const TGuid VhdxBatRegionGuid;
extern const TGuid VhdxMetadataRegionGuid;
extern const TGuid VhdxFileParametersGuid;
extern const TGuid VhdxVirtualDiskSizeGuid;
extern const TGuid VhdxVirtualDiskIdGuid;
extern const TGuid VhdxLogicalSectorSizeGuid;
extern const TGuid VhdxPhysicalSectorSizeGuid;
extern const TGuid VhdxParentLocatorGuid;

enum TVhdxItemKind : int32_t {
  vikUnknown,
  vikFileParameters,
  vikVirtualDiskSize,
  vikVirtualDiskId,
  vikLogicalSectorSize,
  vikPhysicalSectorSize,
  vikParentLocator,
};

// A metadata item the reader does not know and that is not required; a copy carries it along.
struct TVhdxMetadataItem {
  TGuid Guid;
  uint32_t Flags = 0;  // the entry's flag word as stored
  TBytes Data;         // empty for a zero-length item
};
using TVhdxMetadataItems = std::vector<TVhdxMetadataItem>;

int64_t VhdxChunkRatio(int32_t logicalSectorSize, int64_t blockSize);
int64_t VhdxTotalBatEntries(int64_t dataBlocks, int64_t chunkRatio);
int64_t VhdxBatIndex(int64_t block, int64_t chunkRatio);
// CRC-32C of data with its four bytes at fieldOffset taken as zero.
uint32_t VhdxChecksum(const uint8_t* data, int64_t size, int64_t fieldOffset);
uint32_t VhdxChecksum(const TBytes& data, int64_t fieldOffset);
bool VhdxChecksumOk(const TParseBuffer& buffer);
bool IsMiBAligned(int64_t value);
TVhdxItemKind ClassifyVhdxItem(const TGuid& guid, uint32_t flags);

class TVhdxContainer : public TContainer {
 public:
  // Opens and checks the image; every failure raises here and the file goes with the object.
  explicit TVhdxContainer(std::unique_ptr<TImageFile> file);

  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override;
  int64_t NextPresentBlock(int64_t from, int64_t limit) override;
  TBlockCounts CountBlocks() override { return counts_; }
  std::string Description() const override;

  // Entries of the BAT, sector bitmaps' included.
  int64_t BatEntries() const { return batEntries_; }
  int64_t ChunkRatio() const { return chunkRatio_; }
  const TGuid& DiskId() const { return diskId_; }
  int32_t LogicalSectorSize() const { return logicalSectorSize_; }
  int32_t PhysicalSectorSize() const { return physicalSectorSize_; }
  const TVhdxMetadataItems& MetadataItems() const { return metadataItems_; }
  const TBlockCounts& Counts() const { return counts_; }
  int64_t BatOffset() const { return batOffset_; }
  int64_t BatLength() const { return batLength_; }
  int64_t MetadataOffset() const { return metadataOffset_; }
  int64_t MetadataLength() const { return metadataLength_; }

 private:
  struct TMetadataValues;

  void Open();
  std::unique_ptr<TParseBuffer> ReadCurrentHeader();
  void CheckLog(const TParseBuffer& header);
  void ReadRegionTables();
  void ReadMetadata(TMetadataValues& values);
  void ReadBat(int64_t blockSize, int64_t virtualSize);
  // Checks BAT entry i and records its block; 1 when it describes a block, 0 for a sector
  // bitmap's entry. Runs of zero blocks are recorded at once: zeroFrom is where the current run
  // began (-1: none), flushed by FlushZeroRun.
  int64_t CheckBatEntry(int64_t i, uint64_t entry, int64_t blockSize, int64_t virtualSize, int64_t& zeroFrom);
  void FlushZeroRun(int64_t& zeroFrom, int64_t end);
  // The block's data offset checked against the file, -1 when the entry is no present block's.
  int64_t PresentOffset(int64_t block, uint64_t entry, int64_t blockSize, int64_t virtualSize);
  void ClaimBlock(int64_t block, int64_t offset, int64_t length);

  std::unique_ptr<TBlockIndex> index_;
  int64_t batEntries_ = 0;
  int64_t chunkRatio_ = 0;
  TGuid diskId_;
  int32_t logicalSectorSize_ = 512;
  int32_t physicalSectorSize_ = 512;
  TVhdxMetadataItems metadataItems_;
  TBlockCounts counts_;
  std::unique_ptr<TClaimMap> claims_;
  int64_t batOffset_ = 0;
  int64_t batLength_ = 0;
  int64_t metadataOffset_ = 0;
  int64_t metadataLength_ = 0;
};

class TVhdxWriter : public TContainerWriter {
 public:
  TVhdxWriter(const std::string& fileName, TContainer& source, int64_t blockSize);

  const TGuid& DiskId() const { return diskId_; }
  uint32_t LogicalSectorSize() const { return logicalSectorSize_; }
  uint32_t PhysicalSectorSize() const { return physicalSectorSize_; }
  int64_t ChunkRatio() const { return chunkRatio_; }
  int64_t BatRegionSize() const { return batRegionSize_; }
  int64_t NextOffset() const { return nextOffset_; }

 protected:
  TBlockPlace DoPlaceBlock(int64_t block, int32_t size) override;
  void DoSkipBlock(int64_t block) override;
  void DoFinish() override;

 private:
  void BuildBatPiece(int64_t first, int64_t count, uint64_t* out);
  void WriteBat();
  void AddMetadataEntry(TBytes& region, int32_t& count, int64_t& dataOffset, const TGuid& guid, uint32_t flags,
                        const TBytes& data);
  void WriteMetadataRegion();
  void WriteRegionTables();
  void WriteHeaders();
  void WriteFileIdentifier();

  TGuid diskId_;
  uint32_t logicalSectorSize_ = 512;
  uint32_t physicalSectorSize_ = 4096;
  TVhdxMetadataItems metadataItems_;
  int64_t chunkRatio_ = 0;
  TPlacedBlocks placed_;
  int64_t batEntries_ = 0;
  int64_t batRegionSize_ = 0;
  int64_t dataOffset_ = 0;  // where the first block stored begins
  int64_t nextOffset_ = 0;
};

class TVhdxContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TVhdxContainer"; }
  TContainerFormat Format() const override { return cfVhdx; }
  bool Probe(TImageFile& file) const override;
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override;
};

class TVhdxWriterClass : public TContainerWriterClass {
 public:
  const char* ClassName() const override { return "TVhdxWriter"; }
  TContainerFormat Format() const override { return cfVhdx; }
  int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                       int64_t dataBytes) const override;
  int64_t EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                         int64_t virtualSize) const override;
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override;
};

const TVhdxContainerClass& VhdxContainerClass();
const TVhdxWriterClass& VhdxWriterClass();
// Registers the container class and then the writer class; called from the ordered format list.
void RegisterVhdxFormat();
