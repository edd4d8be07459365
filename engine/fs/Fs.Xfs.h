// XFS volumes, version 4 and version 5 (checksummed): the superblock with its feature checks,
// the proof that the internal log holds nothing to replay (Fs.XfsLog.cpp), and the map of used
// blocks built from the free-space B+trees of every allocation group, cross-checked against the
// by-count tree, the AG counters, the AG free list, the reverse-mapping tree and the
// superblock's free-block counter before it is trusted. Nothing is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Extents.h"
#include "engine/fs/Fs.Volume.h"

class TXfsReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TXfsReader"; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};

extern const TXfsReader XfsReaderClass;

// What one AGF says. Block numbers are relative to the AG.
struct TXfsAgf {
  int64_t Length = 0;
  int64_t BnoRoot = 0;
  int64_t CntRoot = 0;
  int64_t RmapRoot = 0;
  int32_t BnoLevel = 0;
  int32_t CntLevel = 0;
  int32_t RmapLevel = 0;
  int64_t FlFirst = 0;
  int64_t FlLast = 0;
  int64_t FlCount = 0;
  int64_t FreeBlocks = 0;
  int64_t BtreeBlocks = 0;
};

// One XFS volume being read: created, read once, freed.
class TXfs {
 public:
  TXfs(TContainer& container, int64_t start, int64_t length);
  TXfs(const TXfs&) = delete;
  TXfs& operator=(const TXfs&) = delete;

  std::unique_ptr<TVolumeMap> Read();
  void ReadSuperblock();
  // Returns when the log was cleanly unmounted, else raises.
  void CheckLogClean();
  void BuildUsedMap();

  // Geometry, in blocks.
  int64_t AgLength(int64_t ag) const;
  int64_t AgBlockOffset(int64_t ag, int64_t block) const;

  int64_t VolumeStart() const { return volumeStart_; }
  int64_t VolumeLength() const { return volumeLength_; }
  int32_t BlockSize() const { return blockSize_; }
  int32_t SectorSize() const { return sectorSize_; }
  int64_t DataBlocks() const { return dataBlocks_; }
  int64_t AgBlocks() const { return agBlocks_; }
  int32_t AgBlockLog() const { return agBlockLog_; }
  int64_t AgCount() const { return agCount_; }
  int64_t LogStart() const { return logStart_; }
  int64_t LogBlocks() const { return logBlocks_; }
  int64_t LogAg() const { return logAg_; }
  int64_t LogAgBlock() const { return logAgBlock_; }
  int32_t Version() const { return version_; }
  bool IsV5() const { return isV5_; }
  bool LogV2() const { return logV2_; }
  uint32_t Incompat() const { return incompat_; }
  bool HasRmap() const { return hasRmap_; }
  const TBytes& Uuid() const { return uuid_; }
  const TBytes& MetaUuid() const { return metaUuid_; }
  const std::string& Label() const { return label_; }
  int64_t FreeBlocks() const { return freeBlocks_; }
  int64_t HeaderBlocks() const { return headerBlocks_; }
  int64_t LogByteStart() const { return logByteStart_; }
  int64_t LogSectors() const { return logSectors_; }

 private:
  // Superblock.
  void CheckFeatures(const TParseBuffer& sb);
  void ReadLogGeometry(const TParseBuffer& sb);
  static std::string XfsIncompatName(uint32_t bit);
  // Whether the CRC-32C stored at offset matches the first size bytes of the structure.
  static bool VerifyCrc(const TParseBuffer& data, int64_t size, int64_t offset);
  void CheckUuid(const TParseBuffer& buf, int64_t offset, const std::string& name) const;

  // One allocation group.
  void ScanAg(int64_t ag);
  void CheckAgBlock(int64_t block, const std::string& name) const;
  void ClaimAgBlock(int64_t block, const std::string& name);
  void ClaimAgRange(int64_t first, int64_t count, const std::string& name);
  std::unique_ptr<TParseBuffer> ReadAgBlock(int64_t block, const std::string& name);
  void AgflLayout(int64_t& headerBytes, int64_t& entries) const;
  TXfsAgf ReadAgf(int64_t ag);
  int32_t CheckBtreeBlock(const TParseBuffer& buf, int64_t block, uint32_t magicV4, uint32_t magicV5, int32_t level,
                          const std::string& name) const;
  void WalkFreeSpaceTree(int64_t block, int32_t level, bool byBlock, int64_t& total);
  void WalkRmapTree(int64_t block, int32_t level);
  void CheckAgfl(const TXfsAgf& agf);

  // Log (Fs.XfsLog.cpp).
  void ReadLogSectors(TBytes& buffer, int64_t first, int64_t count);
  void ReadLogSectorsWrapped(TBytes& buffer, int64_t first, int64_t count);
  static uint32_t SectorCycle(const TBytes& buffer, int64_t index);
  uint32_t CycleAt(int64_t sector);
  int64_t FindCycle(int64_t start, int64_t count, uint32_t cycle);
  int64_t FindRecordHeader(int64_t start, int64_t end, TBytes& header);
  static int64_t RecordHeaderSectors(const TBytes& header);
  static int64_t RecordDataSectors(const TBytes& header);
  static void CheckRecordEnd(int64_t headerSector, const TBytes& header, int64_t& head, int64_t extra);
  void VerifyCycle(int64_t& head, uint32_t stopCycle);
  void ValidateHead(int64_t& head);
  int64_t FindLogHead();
  void VerifyUnmountCrc(int64_t headerSector, const TBytes& header);

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  int32_t blockSize_ = 0;
  int32_t sectorSize_ = 0;
  int64_t dataBlocks_ = 0;
  int64_t agBlocks_ = 0;
  int32_t agBlockLog_ = 0;
  int64_t agCount_ = 0;
  int64_t logStart_ = 0;
  int64_t logBlocks_ = 0;
  int64_t logAg_ = 0;
  int64_t logAgBlock_ = 0;
  int32_t version_ = 0;
  bool isV5_ = false;
  bool logV2_ = false;
  uint32_t incompat_ = 0;
  bool hasRmap_ = false;
  TBytes uuid_;
  TBytes metaUuid_;
  std::string label_;
  int64_t freeBlocks_ = 0;
  int64_t headerBlocks_ = 0;
  std::unique_ptr<TBitVector> usedMap_;
  int64_t curAg_ = 0;
  int64_t curAgLength_ = 0;
  std::unique_ptr<TBitVector> agClaims_;
  int64_t prevExtentEnd_ = 0;
  // The current AG's free extents in block order, as the by-block tree lists them: a
  // reverse-mapping record is tested against them by a binary search rather than bit by bit, so
  // a crafted tree of long records costs no more than a real one.
  TExtentArray agFree_;
  int64_t logByteStart_ = 0;
  int64_t logSectors_ = 0;
};
