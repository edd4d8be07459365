// LVM2 physical volumes and volume groups: finding the label, reading the physical-volume header
// and the metadata area in use, parsing the metadata text into a tree, and turning the tree of
// every volume group on a disk into logical volumes with the byte ranges of the disk they occupy.
// Only reads; every number from the disk is checked before use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Errors.h"
#include "engine/disk/Disk.Partition.h"
#include "engine/image/Image.Container.h"
#include "engine/image/Image.View.h"

// --- Labels and physical-volume headers ---

// The first of the sectors 0..3 of the bytes that is whole in them and begins with "LABELONE";
// -1 when none.
int32_t FindLvmLabel(const TBytes& bytes);
bool HasLvmLabel(const TBytes& bytes);
// Reads 2048 bytes at offset through the container's checked read; false for a shorter range.
bool HasLvmLabelAt(TContainer& container, int64_t offset, int64_t length);

// The LVM2 checksum: CRC-32 table steps from 0xF597A6CF, without a final inversion.
uint32_t LvmCrc(const uint8_t* bytes, size_t count);
// The 32 characters of a physical-volume id as groups of 6-4-4-4-4-4-6 joined by "-".
std::string FormatLvmUuid(const std::string& text);

// One physical volume found on a partition entry, with the metadata text it carries.
struct TLvmPv {
  std::string Id;         // FormatLvmUuid form
  int32_t PartIndex = 0;  // Index of the partition entry it lies on
  int64_t Start = 0;      // the entry's start on the disk
  int64_t Length = 0;     // the entry's length
  std::string VgName;     // the first top-level section of its metadata text
  std::string VgId;
  int64_t Seqno = 0;
  std::string Text;
};
using TLvmPvs = std::vector<TLvmPv>;

// True when the entry holds a readable physical volume; false when it is shorter than 2048
// bytes or carries no label. Raises EParseError for every damage found once a label was seen.
bool ReadLvmPv(TContainer& container, const TPartition& part, TLvmPv& pv);

// --- Metadata text ---

// One key (with values) or section (with children) of the metadata text.
class TLvmNode {
 public:
  explicit TLvmNode(std::string name) : name_(std::move(name)) {}
  TLvmNode(const TLvmNode&) = delete;
  TLvmNode& operator=(const TLvmNode&) = delete;

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Values() const { return values_; }
  const std::vector<std::unique_ptr<TLvmNode>>& Children() const { return children_; }

  void AddValue(std::string value) { values_.push_back(std::move(value)); }
  TLvmNode& AddChild(std::string name);

  // The first child of exactly that name, else null.
  const TLvmNode* FindChild(const std::string& name) const;
  // The child's first value; the default when there is no such child or it has no value.
  std::string GetString(const std::string& name, const std::string& def) const;
  // The child's first value as a non-negative 64-bit number; EParseError "LVM metadata: %s.%s
  // is not a number" when it is missing, malformed or negative.
  int64_t GetInteger(const std::string& name) const;
  // The child exists and one of its values is exactly the value.
  bool HasValue(const std::string& name, const std::string& value) const;

 private:
  std::string name_;
  std::vector<std::string> values_;
  std::vector<std::unique_ptr<TLvmNode>> children_;
  // Name -> first child with it, built on the first lookup among many children.
  mutable std::unordered_map<std::string, size_t> index_;
  mutable bool indexed_ = false;
};

class TLvmParser {
 public:
  // The root node (empty name) of the text's tree; raises EParseError on malformed text.
  std::unique_ptr<TLvmNode> Parse(const std::string& text);

 private:
  std::string NextToken();
  void ParseSection(TLvmNode& node, int32_t depth);
  void ParseValue(TLvmNode& child);

  std::string text_;
  size_t position_ = 0;  // index of the next character
  int32_t entryCount_ = 0;
};

// A non-negative decimal number with an optional sign, converted completely; false otherwise.
bool ParseLvmNumber(const std::string& text, int64_t& value);

// --- Volume groups and logical volumes ---

// One contiguous piece of a logical volume on one physical volume.
struct TLvmSegment {
  int64_t LvOffset = 0;
  int64_t DiskOffset = 0;
  int64_t Length = 0;
  int32_t PvIndex = 0;  // Index of the physical volume's partition entry
};
using TLvmSegments = std::vector<TLvmSegment>;

struct TLvmVolume {
  std::string VgName;
  std::string LvName;
  int64_t Size = 0;       // bytes, over all its metadata segments
  TLvmSegments Segments;  // the pieces on this disk, by LvOffset
  std::string Reason;     // empty when the volume can be read
  TReasonKind ReasonKind = rkOther;
  bool Visible = false;
  std::string SegType;  // the type of its first segment
  // Thin pool.
  std::string MetadataName;
  std::string DataName;
  int64_t TransactionId = 0;
  int64_t ChunkSize = 0;  // bytes
  // Thin volume.
  std::string PoolName;
  int64_t DeviceId = 0;
  std::string Origin;
  std::string ExternalOrigin;
  std::string MergeName;
};
using TLvmVolumes = std::vector<TLvmVolume>;

// Sets the reason only while the volume has none: the first reason found stays.
void SetVolumeReason(TLvmVolume& volume, TReasonKind kind, const std::string& text);

// Lists every logical volume of every volume group whose physical volumes lie on the disk's
// top-level entries. Raises on damage; the volumes listed before a failure stay in the list.
void ReadLvmVolumes(TLvmVolumes& volumes, TContainer& container, const TDiskLayout& layout);
// Appends one volume per logical volume of the text's volume group, in text order.
void ReadVolumeGroup(const std::string& text, const TLvmPvs& pvs, TLvmVolumes& volumes);
// EParseError "LVM volumes %s and %s share extents" when two segments overlap on the disk.
void CheckSharedExtents(const TLvmVolumes& volumes);
// One view piece per segment, in segment order.
TViewPieces BuildLvPieces(const TLvmVolume& volume);
// Adds one layout entry per segment, nested in its physical volume's entry; returns the Index
// the first of them receives (the entry count before the call plus 1).
int32_t AddVolumePartitions(const TLvmVolume& volume, const std::string& typeText, const std::string& name,
                            TDiskLayout& layout);
