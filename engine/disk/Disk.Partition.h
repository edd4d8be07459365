// How the engine describes the layout of one virtual disk: its partitioning scheme and the list
// of its partitions, logical volumes and thin volumes, each with its place, type text, name and
// nesting. Every entry enters through AddPartition, which numbers it and refuses a list that
// cannot be right. Also the names of MBR type bytes and GPT type GUIDs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Errors.h"

enum TPartitionScheme : int32_t { psNone, psMbr, psGpt, psVolume };
constexpr int kPartitionSchemeCount = 4;
extern const char* const SchemeNames[kPartitionSchemeCount];

constexpr int32_t kMaxPartitions = 1024;

struct TPartition {
  int32_t Index = 0;                     // 1-based position in the layout, set by AddPartition
  int64_t Start = 0;                     // byte offset on the disk (0 for a virtual entry)
  int64_t Length = 0;                    // bytes
  std::string TypeName;                  // MBR/GPT type name or a description
  TPartitionScheme TypeScheme = psNone;  // psMbr/psGpt for table entries
  uint8_t MbrType = 0;
  TGuid TypeGuid;
  std::string Name;      // GPT partition name, LVM volume name
  bool Logical = false;  // an MBR logical partition
  int32_t Parent = 0;    // Index of the entry this one lies in; 0 = top level
  bool Virtual = false;  // no place of its own on the disk (a thin volume)
};
using TPartitionArray = std::vector<TPartition>;

struct TDiskLayout {
  TPartitionScheme Scheme = psNone;
  TPartitionArray Partitions;
};

void InitPartition(TPartition& p, int64_t start, int64_t length);
// Checks the entry against the layout and appends it with its Index; a refused entry leaves the
// layout as it was.
void AddPartition(TDiskLayout& layout, TPartition& p);

std::string MbrTypeName(uint8_t type);
std::string GptTypeName(const TGuid& type);
bool IsExtendedType(uint8_t type);
// "MBR: Linux", "GPT: Basic data", or the type name alone for other entries.
std::string PartitionTypeText(const TPartition& p);
