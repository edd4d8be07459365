// APFS containers: the container superblock and its feature checks, the choice of the latest
// valid checkpoint, the checkpoint maps and the ephemeral objects they list, the B-tree node
// checks, the object-map lookup and the list of volumes. The used-block map comes from the
// container's own allocation records (the space manager, Fs.ApfsSpace.cpp), not from walking
// each volume's files, so encrypted volumes and volumes with snapshots map like any other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Extents.h"
#include "engine/fs/Fs.Volume.h"

class TApfsReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TApfsReader"; }
  bool Probe(const TParseBuffer& boot) const override;
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};

extern const TApfsReader ApfsReaderClass;

// Object types, compared after masking with kApfsTypeMask (storage bits and the 16-bit type).
constexpr uint32_t kApfsTypeMask = 0xC000FFFF;
constexpr uint32_t kApfsContainerSuperblock = 0x80000001;
constexpr uint32_t kApfsCheckpointMap = 0x4000000C;
constexpr uint32_t kApfsSpaceManager = 0x80000005;
constexpr uint32_t kApfsChunkInfoAddressBlock = 0x40000006;
constexpr uint32_t kApfsChunkInfoBlock = 0x40000007;
constexpr uint32_t kApfsObjectMap = 0x4000000B;
constexpr uint32_t kApfsOmapRoot = 0x40000002;
constexpr uint32_t kApfsOmapNode = 0x40000003;
constexpr uint32_t kApfsVolumeSuperblock = 0x0000000D;
constexpr uint32_t kApfsEfiJumpstart = 0x40000014;

// One object listed by the checkpoint maps.
struct TEphemeral {
  uint32_t Type = 0;  // as stored in the map
  int64_t Size = 0;
  uint64_t ObjectId = 0;
  int64_t PhysicalBlock = 0;
  std::shared_ptr<const TBytes> Data;  // the object's bytes once loaded
  bool Visited = false;                // reached by the free-queue walk
};
using TEphemeralArray = std::vector<TEphemeral>;

// One leaf record of the free queue.
struct TQueueRecord {
  uint64_t TransactionId = 0;
  int64_t FirstBlock = 0;
  int64_t BlockCount = 0;
};
using TQueueRecordArray = std::vector<TQueueRecord>;

// Where the entries of one B-tree node lie (offsets in the node).
struct TApfsNodeTable {
  int64_t KeyCount = 0;
  int64_t TableStart = 0;
  int64_t KeyAreaStart = 0;
  int64_t ValueAreaEnd = 0;
};

// The size of the index-th group when total items are cut into groups of perGroup.
int64_t ExpectedCount(int64_t total, int64_t index, int64_t perGroup);

// True when the u64 at offset 0 is the Fletcher-64 of the rest of the object.
bool ObjectChecksumOk(const uint8_t* object, int64_t size);

// One APFS container being read: created for one read, used once.
class TApfs {
 public:
  TApfs(TContainer& container, int64_t volumeStart, int64_t volumeLength);
  TApfs(const TApfs&) = delete;
  TApfs& operator=(const TApfs&) = delete;

  std::unique_ptr<TVolumeMap> BuildVolumeMap();

  // Container and checkpoint.
  void ReadContainerSuperblock();
  void CheckFeatures(const TParseBuffer& sb, const std::string& name) const;
  void SelectCheckpoint();
  void ReadCheckpointMaps();
  void LoadEphemeralObjects();
  int64_t CheckpointSuperblockOffset();

  // Object access.
  TBytes ReadBlocks(int64_t first, int64_t count);
  std::unique_ptr<TParseBuffer> ReadObject(int64_t block, int64_t count, uint32_t expectedType,
                                           const std::string& name);
  std::unique_ptr<TParseBuffer> ReadClaimedObject(int64_t block, int64_t count, uint32_t expectedType,
                                                  const std::string& name);
  std::unique_ptr<TParseBuffer> EphemeralBuffer(int32_t index, const std::string& name) const;
  int32_t FindEphemeral(uint64_t objectId) const;

  // B-tree nodes and the object map.
  int32_t CheckNodeHeader(const TParseBuffer& node, int32_t expectedLevel, const std::string& name) const;
  TApfsNodeTable NodeTable(const TParseBuffer& node, int32_t entrySize, const std::string& name) const;
  bool LookupOmap(int64_t root, uint64_t objectId, uint64_t transactionId, int64_t& block);
  std::string ListVolumes();

  // Space manager, reserved areas and free queue (Fs.ApfsSpace.cpp).
  void ReadSpaceManager();
  void ReadChunkInfoAddressBlock(int64_t block, int64_t index);
  void ReadChunkInfoBlock(int64_t block);
  void ApplyChunkInfo(const TParseBuffer& record);
  void MarkReserved(int64_t first, int64_t count, const std::string& name);
  void ReadReservedAreas();
  std::string ReleaseFreeQueue();
  void WalkFreeQueueNode(uint64_t objectId, int32_t expectedLevel);
  void CheckFreeQueueRecords();

  int32_t BlockSize() const { return blockSize_; }
  int64_t BlockCount() const { return blockCount_; }
  int64_t DescriptorBase() const { return descriptorBase_; }
  int64_t DescriptorBlocks() const { return descriptorBlocks_; }
  int64_t DataBase() const { return dataBase_; }
  int64_t DataBlocks() const { return dataBlocks_; }
  int64_t ChosenIndex() const { return chosenIndex_; }
  uint64_t CheckpointTransaction() const { return checkpointTransaction_; }
  const TEphemeralArray& EphemeralObjects() const { return ephemeral_; }
  const TQueueRecordArray& QueueRecords() const { return queueRecords_; }
  const TBitVector* UsedBlocks() const { return used_.get(); }

 private:
  std::shared_ptr<const TBytes> ReadEphemeralObject(const TEphemeral& entry, const std::string& name);
  bool SearchOmapNode(const TParseBuffer& node, bool leaf, uint64_t objectId, uint64_t transactionId, int64_t& found);
  void CheckBlockRange(int64_t first, int64_t count, const std::string& what) const;

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  int32_t blockSize_ = 0;
  int64_t blockCount_ = 0;
  int64_t descriptorBase_ = 0;
  int64_t descriptorBlocks_ = 0;
  int64_t dataBase_ = 0;
  int64_t dataBlocks_ = 0;
  std::unique_ptr<TParseBuffer> checkpointSuperblock_;
  int64_t chosenIndex_ = -1;
  uint64_t checkpointTransaction_ = 0;
  uint64_t spaceManagerId_ = 0;
  int32_t spaceManagerEntry_ = -1;
  TExtentList reservedAreas_;
  int64_t chunkCount_ = 0;
  int64_t chunkInfoBlockCount_ = 0;
  int64_t blocksPerChunk_ = 0;
  int64_t chunksPerChunkInfoBlock_ = 0;
  int64_t chunkInfoBlocksPerAddressBlock_ = 0;
  int64_t chunksSeen_ = 0;
  int64_t chunkInfoBlocksSeen_ = 0;
  int64_t freeBlocksCounted_ = 0;
  std::unique_ptr<TClaimMap> claims_;
  std::unique_ptr<TBitVector> used_;
  TEphemeralArray ephemeral_;
  int64_t freeQueueBlockCount_ = 0;
  uint64_t freeQueueRootId_ = 0;
  uint64_t freeQueueOldestTransaction_ = 0;
  int32_t freeQueueNodeLimit_ = 0;
  TQueueRecordArray queueRecords_;
  int32_t nodesVisited_ = 0;
};
