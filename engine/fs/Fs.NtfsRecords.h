// The lower half of the NTFS reader: the boot sector, the update sequence protection of FILE and
// INDX records, the attributes of a FILE record, data runs, reading an attribute's bytes, MFT
// entries and attribute lookup through attribute lists. Read-only; nothing on disk is trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Runs.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

// Attribute type codes the reader uses.
constexpr uint32_t kNtfsAttrList = 0x20;
constexpr uint32_t kNtfsFileName = 0x30;
constexpr uint32_t kNtfsVolumeName = 0x60;
constexpr uint32_t kNtfsVolumeInformation = 0x70;
constexpr uint32_t kNtfsData = 0x80;
constexpr uint32_t kNtfsIndexRoot = 0x90;
constexpr uint32_t kNtfsIndexAllocation = 0xA0;
constexpr uint32_t kNtfsBitmap = 0xB0;
constexpr uint32_t kNtfsEndMarker = 0xFFFFFFFF;

// Tells the user what to do about a volume Windows must repair.
extern const char* const kChkdskSuffix;

// The MFT entry an MFT reference names (the sequence number in the high 16 bits is ignored).
inline int64_t NtfsReference(uint64_t field) { return static_cast<int64_t>(field & 0xFFFFFFFFFFFFull); }

// One parsed attribute of a FILE record. A lookup that finds nothing returns Found false.
struct TNtfsAttribute {
  bool Found = false;
  uint32_t TypeCode = 0;
  std::string Name;
  bool NonResident = false;
  uint16_t Flags = 0;
  int64_t HeaderOffset = 0;
  int64_t ValueOffset = 0;  // resident: offset of the value within the attribute
  TBytes Value;             // resident: the value bytes
  int64_t LowestVcn = 0;
  int64_t DataSize = 0;  // non-resident: the data size; resident: the value length
  int64_t AllocatedSize = 0;
  int64_t InitializedSize = 0;
  TRunArray Runs;
};
using TNtfsAttributes = std::vector<TNtfsAttribute>;

// One file name of the root directory's index.
struct TNtfsDirEntry {
  std::string Name;
  int64_t Reference = 0;
};
using TNtfsDirEntries = std::vector<TNtfsDirEntry>;

// One NTFS volume being read. Create, ReadBootSector, LoadMft; then ReadMftEntry and
// FindAttribute any number of times. Nothing is cached but the boot-sector values and the
// $MFT's runs and size.
class TNtfs {
 public:
  TNtfs(TContainer& container, int64_t volumeStart, int64_t volumeLength);

  void ReadBootSector();
  void LoadMft();
  // Checks the signature and the update sequence of a FILE or INDX record, restores the
  // protected words in place and returns a buffer over the repaired bytes.
  std::unique_ptr<TParseBuffer> ApplyFixups(TBytes& bytes, const std::string& signature, const std::string& name,
                                            int64_t baseOffset) const;
  TNtfsAttributes ParseAttributes(const TParseBuffer& record) const;
  TRunArray DecodeRuns(const TParseBuffer& buffer, int64_t start, int64_t stop, int64_t firstVcn) const;
  TBytes ReadAttributeData(const TNtfsAttribute& attribute, int64_t offset, int64_t count,
                           bool requireInitialised) const;
  std::unique_ptr<TParseBuffer> ReadMftEntry(int64_t index) const;
  TNtfsAttribute FindAttribute(int64_t entry, uint32_t typeCode, const std::string& name) const;

  // The volume map and the root directory (Fs.Ntfs.cpp).
  std::unique_ptr<TVolumeMap> BuildMap();
  TNtfsDirEntries ReadRootDirectory() const;
  // Drops from the map every discardable whose clusters another record also claims, and notes
  // why; owners holds the MFT entry of each discardable.
  void KeepSharedDiscardables(TVolumeMap& map, const std::vector<int64_t>& owners) const;
  void ParseIndexEntries(const TParseBuffer& buffer, int64_t headerPos, TNtfsDirEntries& entries) const;

  TContainer& Container() const { return *container_; }
  int64_t VolumeStart() const { return volumeStart_; }
  int64_t VolumeLength() const { return volumeLength_; }
  int32_t BytesPerSector() const { return bytesPerSector_; }
  int32_t ClusterSize() const { return clusterSize_; }
  int64_t ClusterCount() const { return clusterCount_; }
  int32_t MftRecordSize() const { return mftRecordSize_; }
  int64_t MftCluster() const { return mftCluster_; }
  const TRunArray& MftRuns() const { return mftRuns_; }
  int64_t MftSize() const { return mftSize_; }
  const TRunGeometry& Geometry() const { return geometry_; }

 private:
  void AppendPiece(TNtfsAttribute& result, const TNtfsAttribute& piece, int64_t entry, int64_t& nextVcn) const;

  TContainer* container_;
  int64_t volumeStart_;
  int64_t volumeLength_;
  int32_t bytesPerSector_ = 0;
  int32_t clusterSize_ = 0;
  int64_t clusterCount_ = 0;
  int32_t mftRecordSize_ = 0;
  int64_t mftCluster_ = 0;
  TRunArray mftRuns_;
  int64_t mftSize_ = 0;
  TRunGeometry geometry_;
};
