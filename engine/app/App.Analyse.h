// What one disk image is (container, files, geometry, how its blocks are stored), what lies
// inside its virtual disk (partitions, volumes, file systems, used and free space, discardable
// files) and how many bytes a trim would free under each choice of discardable files.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Plan.h"
#include "engine/disk/Disk.Partition.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"
#include "platform/Platform.Folder.h"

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

class TAnalysis;

// One walk of a disk's volumes (its layout and the map of every volume) with the stamps its
// files had before it began, so that a trim later in the same run may plan with it instead of
// reading every file system again. A stamp only speeds the trim up: a program writing through a
// shared mapping into pages already dirty changes the file without moving any time, so the
// verification of every trim parses and walks the source again and compares. Reusable is false
// when the stamp cannot even tell what a plain writer did: a disk without files, a file whose
// stamp moved between before its tables were parsed and after the walk, or a file on a volume
// that keeps no change time of its own (a write whose modification time was set back would leave
// its stamp as it is).
struct TVolumeWalk {
  TContainerFormat Format = cfAuto;
  int64_t VirtualSize = 0;
  std::vector<std::string> Files;
  std::vector<TFileStamp> Stamps;
  bool Reusable = false;
  TDiskLayout Layout;
  TVolumeMapArray Maps;
  std::shared_ptr<const TAnalysis> Analysis;  // what was made of it, when it was analysed

  // Bytes the maps hold in memory.
  int64_t MemoryBytes() const;
  // Whether the walk describes this open container, whose files had these stamps (in the
  // order of its FileNames) when the trim began.
  bool Describes(const TContainer& container, const std::vector<TFileStamp>& stamps) const;
};

// Immutable once built.
class TAnalysis {
 public:
  int64_t ReclaimableAt1Mb(const TDiscardChoice& choice) const;
  int64_t ReclaimableAt1MbNoDiscards() const { return reclaimableTable_[0]; }
  int64_t ReclaimableAt1MbAllDiscards() const { return reclaimableTable_[7]; }
  // What a trim that keeps the image's format (in place, or a copy of the same kind) frees with
  // this choice: at the block size its writer uses, 64 KB clusters for QCOW2 and VMDK, 2 MB
  // blocks for VHD, 1 MB blocks otherwise. The figure the front ends promise.
  int64_t ReclaimableAtTrimBlocks(const TDiscardChoice& choice) const;
  int64_t TrimBlockSize() const { return trimBlockSize_; }
  // Whether a trim in place can free anything where the image stands: an image whose format
  // frees space only as holes (raw) frees nothing on a volume that keeps none (FAT, exFAT,
  // HFS+), where a trim in place takes its whole length again. A copy on another volume, or in
  // another format, still frees what the figures say.
  bool FreesInPlace() const { return freesInPlace_; }
  // False where FreesInPlace rests on no answer: the volume could not be asked whether it keeps
  // holes, which decides it for a raw image.
  bool InPlaceKnown() const { return inPlaceKnown_; }
  // What a trim in place frees with this choice: what the image's file holds now in the blocks
  // the plan of that trim leaves out, or 0 where it frees nothing.
  int64_t ReclaimableInPlace(const TDiscardChoice& choice) const;
  // The plan of that trim with this choice, which its output's size is estimated from: its kept
  // blocks with data counted whole as the container stores them, a bound no copy exceeds (an
  // analysis reads no data; ReadStoredFigures counts what a writer stores of them).
  const TTrimFigures& TrimFigures(const TDiscardChoice& choice) const;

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
  friend std::unique_ptr<TAnalysis> AnalyseWalk(TContainer& container, const TDiskLayout& layout,
                                                const TVolumeMapArray& maps);
  void FillDiscardKinds(const TVolumeMapArray& maps);
  void CapAtSizeOnDisk();
  void FillInPlaceTable(TContainer& container, const TVolumeMapArray& maps);
  // The table by choice at one block size, one plan per choice that differs in effect, and the
  // figures of those plans when asked for.
  void FillReclaimableTable(TContainer& container, const TVolumeMapArray& maps, int64_t blockSize,
                            std::array<int64_t, 8>& table, std::array<TTrimFigures, 8>* figures = nullptr) const;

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
  int64_t trimBlockSize_ = 0;
  bool freesInPlace_ = true;
  bool inPlaceKnown_ = true;
  std::array<int64_t, 8> trimTable_{};
  std::array<int64_t, 8> inPlaceTable_{};
  std::array<TTrimFigures, 8> trimFigures_{};
  std::array<bool, kDiscardKindCount> discardKinds_{};
  int64_t discardableBytes_ = 0;
};

// Opens the image read-only (cfAuto detects), analyses it and closes it again, also on failure.
std::unique_ptr<TAnalysis> AnalyseFile(const std::string& path, TContainerFormat format);
// The same, with the walk it made (to be reused while the image is unchanged) and, in parsed
// when given, the container it read, its file closed (TContainer::ReleaseFile): only when the
// walk is reusable, its stamp is that of the very file the container parsed, and the container
// is of one file; else parsed is left empty.
std::unique_ptr<TAnalysis> AnalyseFile(const std::string& path, TContainerFormat format,
                                       std::shared_ptr<TVolumeWalk>& walk,
                                       std::unique_ptr<TContainer>* parsed = nullptr);
// Reads an open container; maps receives the volume maps (the trim goes on with them).
std::unique_ptr<TAnalysis> BuildAnalysis(TContainer& container, TVolumeMapArray& maps);
// Walks an open container, its files stamped before and after; beforeParse is the stamp the
// image's first file had before the container was opened: a file that changed since may have
// changed while the container read its tables, and the walk is not reusable then.
std::shared_ptr<TVolumeWalk> WalkVolumes(TContainer& container, const TFileStamp& beforeParse);
// The analysis of a container from a walk of it; reads no file system.
std::unique_ptr<TAnalysis> AnalyseWalk(TContainer& container, const TDiskLayout& layout, const TVolumeMapArray& maps);
// What copies of an analysed image that keep its format store of their kept blocks, for each
// choice (indexed as the reclaimable table): the figures of the analysis (TrimFigures) with the
// kept blocks with data read, in order, up to budget bytes, and counted as the writer stores
// them. An analysis reads no data; this is for the one figure that needs it, a copy's room, where
// it is asked for. Opens the image again and walks its volumes; false, with figures left as they
// were, when stop (if given) was set before it was done, or the image no longer is the disk the
// analysis counted (its plans count other blocks).
bool ReadStoredFigures(const TAnalysis& analysis, int64_t budget, const std::atomic<bool>* stop,
                       std::array<TTrimFigures, 8>& figures);
bool VolumeHasFileSystem(const TVolumeReport& report);
// What a trim at this block size (0: the container's own) would free with this choice.
int64_t ReclaimableBytes(TContainer& container, const TVolumeMapArray& maps, const TDiscardChoice& choice,
                         int64_t blockSize);
void FillVolumeReport(TVolumeReport& report, const TPartition& partition, const TVolumeMap& map);
