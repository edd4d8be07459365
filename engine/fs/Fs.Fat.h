// FAT12, FAT16 and FAT32 volumes: geometry and variant from the boot sector, refusal of a dirty
// volume or of FAT copies that disagree, the active FAT as the allocation map (a cluster is in
// use when its entry is not zero), and the root directory's label and Windows page,
// hibernation and swap files. Subdirectories are not read. The map covers the cluster area.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Runs.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

class TFatReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TFatReader"; }
  // Probed last: many other boot sectors carry a jump and a 55 AA signature too.
  int32_t Priority() const override { return 2; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};
extern const TFatReader FatReaderClass;

// The allocation table of one FAT variant (fkFat12, fkFat16 or fkFat32).
class TFatChain : public TClusterChain {
 public:
  TFatChain(TContainer& container, int64_t tableOffset, int64_t tableSize, int64_t clusterCount, TFsKind kind);
  // Raises EPnxError "FAT entry %d is outside the table" for a cluster outside 0 .. count + 1.
  uint32_t NextCluster(int64_t cluster) override;
  TFsKind Kind() const { return kind_; }

 private:
  TFsKind kind_;
};

// Byte offset of entry `cluster` in a FAT of the variant.
int64_t FatEntryOffset(TFsKind kind, int64_t cluster);
// Decodes the entry whose bytes start at p (two bytes for FAT12/16, four for FAT32).
uint32_t DecodeFatEntry(TFsKind kind, int64_t cluster, const uint8_t* p);

// One FAT volume being read.
class TFat {
 public:
  TFat(TContainer& container, int64_t volumeStart, int64_t volumeLength);
  TFat(const TFat&) = delete;
  TFat& operator=(const TFat&) = delete;

  std::unique_ptr<TVolumeMap> BuildMap();

  TFsKind Kind() const { return kind_; }
  int32_t BytesPerSector() const { return bytesPerSector_; }
  int32_t SectorsPerCluster() const { return sectorsPerCluster_; }
  int32_t ClusterSize() const { return clusterSize_; }
  int64_t ReservedSectors() const { return reservedSectors_; }
  int32_t FatCount() const { return fatCount_; }
  int64_t FatSectors() const { return fatSectors_; }
  int32_t RootEntries() const { return rootEntries_; }
  int64_t RootDirSectors() const { return rootDirSectors_; }
  int64_t TotalSectors() const { return totalSectors_; }
  int64_t DataStart() const { return dataStart_; }
  int64_t ClusterCount() const { return clusterCount_; }
  int32_t ActiveFat() const { return activeFat_; }
  bool Mirrored() const { return mirrored_; }
  int64_t RootCluster() const { return rootCluster_; }
  const std::string& VolumeLabel() const { return volumeLabel_; }

 private:
  void ReadBootSector();
  void CheckVariant(const TParseBuffer& boot);
  void CheckShutdownFlags();
  std::unique_ptr<TBitVector> ReadAllocation();
  void CompareCopies(int64_t chunkPos, const TBytes& active, TBytes& other, int64_t count);
  void MarkUsed(TBitVector& bits, int64_t chunkPos, const TBytes& chunk, int64_t count);
  std::unique_ptr<TParseBuffer> ReadRootDirectory();
  void WalkRootDirectory(TVolumeMap& map, const TParseBuffer& dir);
  void ReadDiscardable(TVolumeMap& map, const TParseBuffer& dir, int64_t entry, int row);
  void KeepSharedDiscardables(TVolumeMap& map, const std::vector<int64_t>& entries);
  bool AnyChainEnters(const TBitVector& own);
  bool AnyEntryStartsIn(const TBitVector& own, const std::vector<int64_t>& entries);
  int64_t FatBytesNeeded() const;
  int64_t FatOffset(int32_t copy) const;

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  TFsKind kind_ = fkUnknown;
  int32_t bytesPerSector_ = 0;
  int32_t sectorsPerCluster_ = 0;
  int32_t clusterSize_ = 0;
  int64_t reservedSectors_ = 0;
  int32_t fatCount_ = 0;
  int64_t fatSectors_ = 0;
  int32_t rootEntries_ = 0;
  int64_t rootDirSectors_ = 0;
  int64_t totalSectors_ = 0;
  int64_t dataStart_ = 0;
  int64_t clusterCount_ = 0;
  int32_t activeFat_ = 0;
  bool mirrored_ = true;
  int64_t rootCluster_ = 0;
  std::string volumeLabel_;
  int32_t extBootOffset_ = 0;
  TRunGeometry geometry_;
  std::unique_ptr<TFatChain> chain_;
  std::vector<int64_t> discardEntries_;  // root directory offset of each discardable's entry
};

// Short-name text: a label or name of the 8-bit code page with trailing blanks and control
// characters removed, its bytes above 0x7F taken as Latin-1 so the text is valid UTF-8.
std::string FatNameText(const std::string& raw);
