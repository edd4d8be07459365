// exFAT volumes: the main boot sector and the boot-region checksum, refusal of a dirty volume,
// the root directory (every file entry set's checksum checked), the allocation bitmap of the
// active FAT as the allocation map, and the label and Windows page, hibernation and swap files
// of the root directory. Subdirectories, the up-case table and the backup boot region are not
// read. The map covers the cluster heap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Runs.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

class TExFatReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TExFatReader"; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};
extern const TExFatReader ExFatReaderClass;

// The exFAT allocation table: 32-bit entries; only 0xFFFFFFFF ends a chain.
class TExFatChain : public TClusterChain {
 public:
  TExFatChain(TContainer& container, int64_t tableOffset, int64_t tableSize, int64_t clusterCount);
  // Raises EPnxError "exFAT entry %d is outside the table" for a cluster outside 0 .. count + 1.
  uint32_t NextCluster(int64_t cluster) override;
};

// The boot-region checksum over the first 11 sectors, without the volume flags (106, 107) and
// the percent-in-use byte (112).
uint32_t BootChecksum(const uint8_t* bytes, int32_t sectorSize);
// The checksum of a directory entry set, without its own checksum field (bytes 2 and 3).
uint16_t EntrySetChecksum(const uint8_t* bytes, int64_t offset, int64_t length);

// One exFAT volume being read.
class TExFat {
 public:
  TExFat(TContainer& container, int64_t volumeStart, int64_t volumeLength);
  TExFat(const TExFat&) = delete;
  TExFat& operator=(const TExFat&) = delete;

  std::unique_ptr<TVolumeMap> BuildMap();
  // The runs of a file: one contiguous run when noFatChain is set, else its FAT chain.
  TRunArray ReadClusterRuns(int64_t firstCluster, int64_t dataLength, bool noFatChain, const std::string& name);

  int32_t BytesPerSector() const { return bytesPerSector_; }
  int32_t ClusterSize() const { return clusterSize_; }
  int64_t VolumeSectors() const { return volumeSectors_; }
  int64_t FatOffset() const { return fatOffset_; }
  int64_t FatLength() const { return fatLength_; }
  int32_t FatCount() const { return fatCount_; }
  int32_t ActiveFat() const { return activeFat_; }
  int64_t HeapOffset() const { return heapOffset_; }
  int64_t ClusterCount() const { return clusterCount_; }
  int64_t RootCluster() const { return rootCluster_; }
  const std::string& Revision() const { return revision_; }

 private:
  struct TBitmapEntry {
    bool Found = false;
    int64_t FirstCluster = 0;
    uint64_t Length = 0;
  };

  void ReadBootRegion();
  void CheckBootChecksum();
  std::unique_ptr<TParseBuffer> ReadRootDirectory();
  void WalkRootDirectory(TVolumeMap& map, const TParseBuffer& dir, TBitmapEntry& bitmap);
  int64_t ReadFileSet(TVolumeMap& map, const TParseBuffer& dir, int64_t offset);
  bool OfferDiscardable(TVolumeMap& map, const std::string& name, uint16_t attributes, uint8_t flags,
                        uint64_t validLength, int64_t firstCluster, uint64_t dataLength);
  void KeepSharedDiscardables(TVolumeMap& map);
  void MarkEveryOtherCluster(TBitVector& others);
  std::unique_ptr<TBitVector> ReadBitmap(const TBitmapEntry& bitmap);

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  int32_t bytesPerSector_ = 0;
  int32_t clusterShift_ = 0;
  int32_t clusterSize_ = 0;
  int64_t volumeSectors_ = 0;
  int64_t fatOffset_ = 0;
  int64_t fatLength_ = 0;
  int32_t fatCount_ = 0;
  int32_t activeFat_ = 0;
  int64_t heapOffset_ = 0;
  int64_t clusterCount_ = 0;
  int64_t rootCluster_ = 0;
  std::string revision_;
  std::vector<int64_t> discardEntries_;  // root directory offsets of the discardables' entry sets
  TRunGeometry geometry_;
  std::unique_ptr<TExFatChain> chain_;
};
