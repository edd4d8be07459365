// ext2, ext3 and ext4 volumes: the superblock with its feature and cleanliness checks,
// multi-mount protection, the layout of block groups, the group descriptors and block bitmaps
// with their checksums, and the map of used clusters built from them. The inode side (file
// block maps, the root directory and its swap files) lives in Fs.ExtInode.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Runs.h"
#include "engine/fs/Fs.Volume.h"

class TExtReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TExtReader"; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};

extern const TExtReader ExtReaderClass;

// One group descriptor as read.
struct TExtGroup {
  int64_t BlockBitmap = 0;
  int64_t InodeBitmap = 0;
  int64_t InodeTable = 0;
  uint16_t Flags = 0;
  int64_t FreeClusters = 0;
  uint32_t BlockBitmapChecksum = 0;
  bool Wide = false;  // 64 bytes or more: the high halves were read
};

// Group descriptor flags.
constexpr uint16_t kExtBlockUninit = 0x2;

// One ext volume being read. Clusters of the map are numbered from FirstDataBlock: cluster c
// covers blocks FirstDataBlock + c x BlocksPerCluster onwards.
class TExt {
 public:
  TExt(TContainer& container, int64_t volumeStart, int64_t volumeLength);
  TExt(const TExt&) = delete;
  TExt& operator=(const TExt&) = delete;

  std::unique_ptr<TVolumeMap> BuildMap();
  void ReadSuperblock();
  void CheckMmp();
  void LoadGroups();

  int64_t BlockOffset(int64_t block) const;
  // BlockSize bytes of the block, which must lie in FirstDataBlock .. BlocksCount - 1.
  TBytes ReadBlock(int64_t block, const std::string& name);
  int64_t ClusterBytes() const { return static_cast<int64_t>(blockSize_) * blocksPerCluster_; }
  TExtGroup ReadGroupDescriptor(int64_t group);
  // Sets the clusters that blocks first .. first + count - 1 touch (clamped to the map).
  void MarkBlocksUsed(int64_t first, int64_t count);
  // Sets the clusters of blocks first .. first + count - 1 in bits (one bit a map cluster).
  void MarkBlocks(TBitVector& bits, int64_t first, int64_t count) const;

  // Where the standard group layout puts superblock copies and descriptor blocks.
  int64_t GroupFirstBlock(int64_t group) const;
  int64_t GroupClusterCount(int64_t group) const;
  bool GroupHasSuperblock(int64_t group) const;
  int64_t GroupDescBlocks(int64_t group) const;
  int64_t GroupOverhead(int64_t group) const;
  int64_t DescriptorBlock(int64_t group) const;

  // Inodes, file block maps and the root directory's swap files.
  TBytes ReadInode(int64_t inode);
  uint32_t InodeChecksumSeed(int64_t inode, const TBytes& bytes) const;
  static int64_t InodeFileSize(const TBytes& bytes);
  // The file's runs in blocks counted from FirstDataBlock; name prefixes every message.
  TRunArray InodeRuns(int64_t inode, const TBytes& bytes, const std::string& name);
  void WalkExtentNode(const TParseBuffer& node, int32_t depth, bool isRoot, uint32_t seed, int64_t blockLimit,
                      TRunList& runs, const std::string& name);
  void WalkIndirect(uint32_t pointer, int32_t level, int64_t blockLimit, TRunList& runs, const std::string& name);
  void ScanRootForSwap(TVolumeMap& map);
  bool ExamineSwapFile(int64_t inode, const std::string& name, TDiscardable& discardable);
  void KeepSharedSwapFiles(TVolumeMap& map, const std::vector<int64_t>& named, const std::vector<int64_t>& swaps);
  void MarkOtherClusters(TBitVector& others, const std::vector<int64_t>& named, const std::vector<int64_t>& swaps);

  TContainer& Container() const { return *container_; }
  int64_t VolumeStart() const { return volumeStart_; }
  int64_t VolumeLength() const { return volumeLength_; }
  TFsKind Kind() const { return kind_; }
  int32_t BlockSize() const { return blockSize_; }
  int64_t BlocksCount() const { return blocksCount_; }
  int64_t FirstDataBlock() const { return firstDataBlock_; }
  int64_t BlocksPerGroup() const { return blocksPerGroup_; }
  int64_t ClustersPerGroup() const { return clustersPerGroup_; }
  int64_t BlocksPerCluster() const { return blocksPerCluster_; }
  int64_t InodesPerGroup() const { return inodesPerGroup_; }
  int32_t InodeSize() const { return inodeSize_; }
  int64_t InodeTableBlocks() const { return inodeTableBlocks_; }
  int64_t GroupCount() const { return groupCount_; }
  int32_t DescSize() const { return descSize_; }
  int32_t DescPerBlock() const { return descPerBlock_; }
  int64_t DescBlocks() const { return descBlocks_; }
  int32_t ReservedGdtBlocks() const { return reservedGdtBlocks_; }
  uint32_t CompatFeatures() const { return compatFeatures_; }
  uint32_t IncompatFeatures() const { return incompatFeatures_; }
  uint32_t RoCompatFeatures() const { return roCompatFeatures_; }
  int64_t FirstMetaBg() const { return firstMetaBg_; }
  const std::array<int64_t, 2>& BackupGroups() const { return backupGroups_; }
  bool MetadataCsum() const { return metadataCsum_; }
  bool GroupDescCsum() const { return groupDescCsum_; }
  uint32_t CsumSeed() const { return csumSeed_; }
  const TBytes& Uuid() const { return uuid_; }
  const std::string& VolumeName() const { return volumeName_; }
  bool HasMmp() const { return hasMmp_; }
  int64_t MmpBlock() const { return mmpBlock_; }
  const TRunGeometry& Geometry() const { return geometry_; }
  const std::vector<TExtGroup>& Groups() const { return groups_; }
  const TBitVector* Used() const { return used_.get(); }
  int64_t ExtentNodes() const { return extentNodes_; }

 private:
  bool MetaBgGroup(int64_t group) const;
  // The block that holds the primary superblock: 1 with 1 KiB blocks, else 0. It is
  // FirstDataBlock except on a bigalloc file system with 1 KiB blocks, whose first data block
  // is 0 while its superblock and descriptors still start in block 1 and 2.
  int64_t SuperblockBlock() const { return blockSize_ == 1024 ? 1 : 0; }
  // Where a group's superblock copy and descriptors begin.
  int64_t OverheadStart(int64_t group) const;
  void LoadGroupBitmap(int64_t group, const TExtGroup& desc);
  void ListSparseGroups();
  void CheckGroupCount() const;

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  TFsKind kind_ = fkUnknown;
  int32_t blockSize_ = 0;
  int64_t blocksCount_ = 0;
  int64_t firstDataBlock_ = 0;
  int64_t blocksPerGroup_ = 0;
  int64_t clustersPerGroup_ = 0;
  int64_t blocksPerCluster_ = 1;
  int64_t inodesPerGroup_ = 0;
  int32_t inodeSize_ = 0;
  int64_t inodeTableBlocks_ = 0;
  int64_t groupCount_ = 0;
  int32_t descSize_ = 0;
  int32_t descPerBlock_ = 0;
  int64_t descBlocks_ = 0;
  int32_t reservedGdtBlocks_ = 0;
  uint32_t compatFeatures_ = 0;
  uint32_t incompatFeatures_ = 0;
  uint32_t roCompatFeatures_ = 0;
  int64_t firstMetaBg_ = 0;
  std::array<int64_t, 2> backupGroups_{};
  bool metadataCsum_ = false;
  bool groupDescCsum_ = false;
  uint32_t csumSeed_ = 0;
  TBytes uuid_;
  std::string volumeName_;
  bool hasMmp_ = false;
  int64_t mmpBlock_ = 0;
  int64_t journalInode_ = 0;  // 0: no journal inode
  TRunGeometry geometry_;
  std::unique_ptr<TParseBuffer> descCache_;
  int64_t descCacheBlock_ = -1;
  std::vector<int64_t> sparseGroups_;  // groups that hold a superblock copy with sparse_super
  std::vector<TExtGroup> groups_;
  bool groupsLoaded_ = false;
  std::unique_ptr<TBitVector> used_;
  int64_t extentNodes_ = 0;
};
