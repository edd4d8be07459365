/*
 * Holds the rules every layout entry must pass and the tables that name partition types. A caller
 * clears an entry with InitPartition, fills in type, parent and flags, and hands it to
 * AddPartition, which checks it against the entries already there and numbers it. Parents must
 * therefore be added before their children.
 */
#include "engine/disk/Disk.Partition.h"

#include <array>

#include "engine/core/Core.Checked.h"

// Indexed by TPartitionScheme, so the order must follow the enum.
const char* const SchemeNames[kPartitionSchemeCount] = {"none", "MBR", "GPT", "none (bare volume)"};

namespace {

struct TGptTypeRow {
  TGuid Guid;
  const char* Name;
};

// Takes the GUID in the groups of its text form. The last two are stored high byte first: 0x87C0
// gives 0x87, 0xC0, and 0x68B6B72699C7 gives 0x68 through 0xC7.
constexpr TGuid G(uint32_t d1, uint16_t d2, uint16_t d3, uint16_t d4, uint64_t d5) {
  TGuid g;
  g.Data1 = d1;
  g.Data2 = d2;
  g.Data3 = d3;
  g.Data4[0] = static_cast<uint8_t>(d4 >> 8);
  g.Data4[1] = static_cast<uint8_t>(d4);
  for (int i = 0; i < 6; ++i) g.Data4[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(d5 >> (40 - 8 * i));
  return g;
}

const std::array<TGptTypeRow, 15>& GptTypes() {
  static const std::array<TGptTypeRow, 15> rows = {{
      {G(0xEBD0A0A2, 0xB9E5, 0x4433, 0x87C0, 0x68B6B72699C7), "Basic data"},
      {G(0xC12A7328, 0xF81F, 0x11D2, 0xBA4B, 0x00A0C93EC93B), "EFI system"},
      {G(0xE3C9E316, 0x0B5C, 0x4DB8, 0x817D, 0xF92DF00215AE), "Microsoft reserved"},
      {G(0xDE94BBA4, 0x06D1, 0x4D40, 0xA16A, 0xBFD50179D6AC), "Windows recovery"},
      {G(0x5808C8AA, 0x7E8F, 0x42E0, 0x85D2, 0xE1E90434CFB3), "Windows dynamic disk (LDM) metadata"},
      {G(0xAF9B60A0, 0x1431, 0x4F62, 0xBC68, 0x3311714A69AD), "Windows dynamic disk (LDM) data"},
      {G(0xE75CAF8F, 0xF680, 0x4CEE, 0xAFA3, 0xB001E56EFC2D), "Storage Spaces"},
      {G(0x0FC63DAF, 0x8483, 0x4772, 0x8E79, 0x3D69D8477DE4), "Linux"},
      {G(0x0657FD6D, 0xA4AB, 0x43C4, 0x84E5, 0x0933C84B4F4F), "Linux swap"},
      {G(0xE6D6D379, 0xF507, 0x44C2, 0xA23C, 0x238F2A3DF928), "Linux LVM"},
      {G(0xA19D880F, 0x05FC, 0x4D3B, 0xA006, 0x743F0F84911E), "Linux RAID"},
      {G(0xCA7D7CCB, 0x63ED, 0x4C53, 0x861C, 0x1742536059CC), "Linux LUKS"},
      {G(0x21686148, 0x6449, 0x6E6F, 0x744E, 0x656564454649), "BIOS boot"},
      {G(0x7C3457EF, 0x0000, 0x11AA, 0xAA11, 0x00306543ECAC), "Apple APFS"},
      {G(0x48465300, 0x0000, 0x11AA, 0xAA11, 0x00306543ECAC), "Apple HFS+"},
  }};
  return rows;
}

// Ranges are half-open, so neighbours do not meet: start 0 with length 100 and start 100 with
// length 50 can stand side by side.
bool Meets(const TPartition& a, const TPartition& b) {
  return a.Start < CheckedAdd(b.Start, b.Length) && b.Start < CheckedAdd(a.Start, a.Length);
}

}  // namespace

// Resets every field, so type, parent and flags must be set after this call.
void InitPartition(TPartition& p, int64_t start, int64_t length) {
  p = TPartition{};
  p.Start = start;
  p.Length = length;
}

void AddPartition(TDiskLayout& layout, TPartition& p) {
  const auto count = static_cast<int32_t>(layout.Partitions.size());
  if (count >= kMaxPartitions) throw EParseError(rkDamaged, "More than %d partitions", kMaxPartitions);
  const int32_t index = count + 1;
  if (p.Virtual && p.Parent == 0) throw EPnxError(rkOther, "Virtual volume %d nests in nothing", index);
  // A parent must already be in the list, so Parent is smaller than the entry's own index and
  // nesting cannot form a loop.
  if (p.Parent != 0 && (p.Parent < 1 || p.Parent > count)) {
    throw EPnxError(rkOther, "Partition %d nests in a partition that does not exist", index);
  }
  if (!p.Virtual) {
    if (p.Parent != 0) {
      const TPartition& parent = layout.Partitions[static_cast<size_t>(p.Parent - 1)];
      if (p.Start < parent.Start || CheckedAdd(p.Start, p.Length) > CheckedAdd(parent.Start, parent.Length)) {
        throw EParseError(rkDamaged, "Volume %d lies outside partition %d", index, p.Parent);
      }
    }
    for (const TPartition& other : layout.Partitions) {
      // Only siblings are compared: a nested entry lies inside its parent by design, and a virtual
      // one occupies no disk range.
      if (other.Virtual || other.Parent != p.Parent || other.Index == p.Parent) continue;
      if (Meets(p, other)) {
        throw EDeclined(rkDamaged, "%s partitions %d and %d overlap", SchemeNames[layout.Scheme], other.Index, index);
      }
    }
  }
  // Set only after the checks, and on the caller's object, which can thus read its number after
  // the call.
  p.Index = index;
  layout.Partitions.push_back(p);
}

std::string MbrTypeName(uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return "Basic data";
    case 0x05:
    case 0x0F:
    case 0x85:
      return "Extended";
    case 0x27:
      return "Windows recovery";
    case 0x42:
      return "Windows dynamic disk (LDM)";
    case 0x82:
      return "Linux swap";
    case 0x83:
      return "Linux";
    case 0x8E:
      return "Linux LVM";
    case 0xEE:
      return "GPT protective";
    case 0xEF:
      return "EFI system";
    case 0xFD:
      return "Linux RAID";
    default:
      break;
  }
  return Fmt("Unknown (0x%.2x)", type);
}

std::string GptTypeName(const TGuid& type) {
  for (const TGptTypeRow& row : GptTypes()) {
    if (row.Guid == type) return row.Name;
  }
  return "Unknown {" + type.ToString() + "}";
}

// The same three types that MbrTypeName calls Extended. ReadMbr follows such an entry as a chain
// instead of listing it.
bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::string PartitionTypeText(const TPartition& p) {
  // Only table entries get a scheme prefix. The bare volume added by ScanPartitions keeps psNone
  // from InitPartition, so its description stands alone.
  if (p.TypeScheme == psMbr || p.TypeScheme == psGpt) return std::string(SchemeNames[p.TypeScheme]) + ": " + p.TypeName;
  return p.TypeName;
}
