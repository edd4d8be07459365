// What one disk image is (container, files, geometry, how its blocks are stored), what lies
// inside its virtual disk (partitions, volumes, file systems, used and free space, discardable
// files) and how many bytes a trim would free under each choice of discardable files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/Disk.Partition.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

struct TVolumeReport {
  TPartition Partition;
  TFsKind FsKind = fkUnknown;
  std::string Label;
  std::string FsVersion;
  uint32_t ClusterSize = 0;
  int64_t TotalBytes = 0;
  int64_t UsedBytes = 0;
  int64_t FreeBytes = 0;
  TDiscardableArray Discardables;
  std::string Reason;  // why the volume could not be mapped; empty for a mapped volume
  TReasonKind ReasonKind = rkOther;
  std::string Note;
};
using TVolumeReportArray = std::vector<TVolumeReport>;

constexpr TDiscardChoice kDiscardNone = {false, false, false};
constexpr TDiscardChoice kDiscardAll = {true, true, true};

// Index of a choice in the reclaimable table: page * 4 + hibernation * 2 + swap.
int32_t DiscardChoiceIndex(const TDiscardChoice& choice);
TDiscardChoice DiscardChoiceAt(int32_t index);

// Immutable once built.
class TAnalysis {
 public:
  int64_t ReclaimableAt1Mb(const TDiscardChoice& choice) const;
  int64_t ReclaimableAt1MbNoDiscards() const { return reclaimableTable_[0]; }
  int64_t ReclaimableAt1MbAllDiscards() const { return reclaimableTable_[7]; }

  const std::string& Path() const { return path_; }
  int64_t FileSize() const { return fileSize_; }
  int64_t SizeOnDisk() const { return sizeOnDisk_; }
  const std::vector<std::string>& Files() const { return files_; }
  TContainerLayout Layout() const { return layout_; }
  const TContainerFacts& Facts() const { return facts_; }
  TContainerFormat Format() const { return format_; }
  int64_t VirtualSize() const { return virtualSize_; }
  uint32_t SectorSize() const { return sectorSize_; }
  int64_t BlockSize() const { return blockSize_; }
  int64_t BlockCount() const { return blockCount_; }
  const TBlockCounts& BlockCounts() const { return blockCounts_; }
  TPartitionScheme Partitioning() const { return partitioning_; }
  const TVolumeReportArray& Volumes() const { return volumes_; }
  int64_t ReclaimableAtBlockSize() const { return reclaimableAtBlockSize_; }
  int64_t ReclaimableWithDiscards() const { return reclaimableWithDiscards_; }
  const std::array<int64_t, 8>& ReclaimableTable() const { return reclaimableTable_; }
  // Indexed by TDiscardKind: a volume holds a file of that kind that the all-kinds choice leaves out.
  const std::array<bool, kDiscardKindCount>& DiscardKinds() const { return discardKinds_; }
  bool HasDiscardKinds() const { return discardKinds_[0] || discardKinds_[1] || discardKinds_[2]; }
  int64_t DiscardableBytes() const { return discardableBytes_; }

 private:
  friend std::unique_ptr<TAnalysis> BuildAnalysis(TContainer& container, TVolumeMapArray& maps);
  void FillReclaimableTable(TContainer& container, const TVolumeMapArray& maps);

  std::string path_;
  int64_t fileSize_ = 0;
  int64_t sizeOnDisk_ = 0;
  std::vector<std::string> files_;
  TContainerLayout layout_ = clSingle;
  TContainerFacts facts_;
  TContainerFormat format_ = cfAuto;
  int64_t virtualSize_ = 0;
  uint32_t sectorSize_ = 512;
  int64_t blockSize_ = 0;
  int64_t blockCount_ = 0;
  TBlockCounts blockCounts_;
  TPartitionScheme partitioning_ = psNone;
  TVolumeReportArray volumes_;
  int64_t reclaimableAtBlockSize_ = 0;
  int64_t reclaimableWithDiscards_ = 0;
  std::array<int64_t, 8> reclaimableTable_{};
  std::array<bool, kDiscardKindCount> discardKinds_{};
  int64_t discardableBytes_ = 0;
};

// Opens the image read-only (cfAuto detects), analyses it and closes it again, also on failure.
std::unique_ptr<TAnalysis> AnalyseFile(const std::string& path, TContainerFormat format);
// Reads an open container; maps receives the volume maps (the trim goes on with them).
std::unique_ptr<TAnalysis> BuildAnalysis(TContainer& container, TVolumeMapArray& maps);
bool VolumeHasFileSystem(const TVolumeReport& report);
// What a trim at this block size (0: the container's own) would free with this choice.
int64_t ReclaimableBytes(TContainer& container, const TVolumeMapArray& maps, const TDiscardChoice& choice,
                         int64_t blockSize);
void FillVolumeReport(TVolumeReport& report, const TPartition& partition, const TVolumeMap& map);
