// The metadata volume of an LVM thin pool (device-mapper thin provisioning): superblock, the
// metadata and data space maps, the device details and the two-level mapping tree. A trim that
// trusted damaged metadata would drop live data, so everything read is checked: checksums and
// block numbers, node shapes and key order, that every structure's block is in use and held by
// no other structure, that mappings and details agree, and that the data space map counts every
// data block exactly as often as the mapping trees refer to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/image/Image.Container.h"

// Virtual blocks VirtualBlock .. +Length-1 of a device map to data blocks DataBlock .. +Length-1.
struct TThinRun {
  int64_t VirtualBlock = 0;
  int64_t DataBlock = 0;
  int64_t Length = 0;
};
using TThinRuns = std::vector<TThinRun>;

struct TThinDevice {
  int64_t Id = 0;
  int64_t MappedBlocks = 0;  // from the device details
  TThinRuns Runs;            // ascending VirtualBlock
};
using TThinDevices = std::vector<TThinDevice>;

class TThinPool {
 public:
  // Index in Devices of the device with that id, -1 when none.
  int32_t IndexOfDevice(int64_t id) const;

  int64_t TransactionId = 0;
  int64_t DataBlockSize = 0;  // bytes
  int64_t DataBlocks = 0;
  int64_t AllocatedBlocks = 0;
  int64_t MetadataBlocks = 0;
  TThinDevices Devices;  // ascending Id
};

// Reads and checks the pool metadata on the container (the metadata volume) against what LVM
// says of the pool. Raises EParseError for what keeps the pool whole, EDeclined for what the guest
// must repair.
std::unique_ptr<TThinPool> OpenThinPool(TContainer& metadata, int64_t dataSize, int64_t transactionId,
                                        int64_t dataBlockSize);

struct TCountEntry {
  int64_t Block = 0;
  int64_t Count = 0;
};
using TCountEntries = std::vector<TCountEntry>;

struct TSharedRuns {
  int64_t Node = 0;
  TThinRuns Runs;
};

// The working state of one read of pool metadata.
class TThinReader {
 public:
  TThinReader(TContainer& metadata, int64_t dataSize);
  // Hands out the pool once every check has passed.
  std::unique_ptr<TThinPool> Read(int64_t transactionId, int64_t dataBlockSize);

 private:
  std::unique_ptr<TParseBuffer> ReadBlock(int64_t block, const char* what, const std::string& bufferName);
  int32_t MetadataCount(int64_t block) const;
  void RequireInUse(int64_t block) const;
  void ReadMetadataSpaceMap(const TParseBuffer& root);
  std::unique_ptr<TParseBuffer> ReadNode(int64_t block, int64_t valueSize);
  void WalkTree(int64_t block, int32_t kind, uint64_t lowest, uint64_t highest, int32_t depth, bool shared);
  void VisitLeaf(int32_t kind, uint64_t key, const TParseBuffer& node, int64_t valueAt, bool first);
  void AddRun(int64_t virtualBlock, int64_t dataBlock, int64_t length);
  void WalkDevices(int64_t mappingRoot, int64_t detailsRoot);
  void CheckDataSpaceMap(const TParseBuffer& root);
  void CheckDataBitmap(int64_t index, const TParseBuffer& node, int64_t valueAt);
  int64_t LookupCount(int64_t block) const;
  void AddCountEntry(int64_t block, int64_t count);
  const TThinRuns* FindSharedRuns(int64_t node) const;

  TContainer& metaContainer_;
  std::unique_ptr<TThinPool> pool_;
  int64_t dataSize_;
  int64_t metadataBlocks_ = 1;
  std::vector<TBytes> metaBitmaps_;
  std::unique_ptr<TBitVector> claimed_;
  std::vector<uint32_t> stamps_;
  uint32_t treeNumber_ = 0;
  std::unique_ptr<TBitVector> visited_;
  std::vector<uint8_t> mapCounts_;
  TCountEntries countEntries_;
  int32_t currentDevice_ = -1;
  bool noMerge_ = false;
  std::vector<TSharedRuns> sharedRuns_;
  std::unordered_map<int64_t, size_t> sharedIndex_;  // node -> its entry in sharedRuns_
  int64_t bitmapsSeen_ = 0;
  int64_t allocatedSeen_ = 0;
  std::vector<bool> hasTree_;
};
