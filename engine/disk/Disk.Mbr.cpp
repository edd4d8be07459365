/*
 * Turns the partition table in sector 0 into layout entries. ReadMbr checks the whole table with
 * IsUsableMbr before adding anything, adds the primaries, then follows each extended entry through
 * its chain of boot records. Both kinds end up at top level (Parent 0), so AddPartition tests them
 * all against one another for overlap.
 */
#include "engine/disk/Disk.Mbr.h"

#include <vector>

#include "engine/core/Core.Checked.h"

namespace {

// Four 16-byte entries from 446 end at 510, where the two signature bytes begin.
constexpr int64_t kEntryTable = 446;
constexpr int32_t kMaxEbrs = 128;

// Subtracting the start instead of adding the count keeps the test free of overflow. On a disk of
// 1000 sectors, start 900 with count 100 fits and count 101 does not.
bool FitsDisk(const TRawEntry& e, uint64_t sectors) {
  return e.SectorCount != 0 && e.FirstLba < sectors && sectors - e.FirstLba >= e.SectorCount;
}

void AddEntry(TDiskLayout& layout, const TRawEntry& e, int32_t sectorSize, bool logical) {
  // Entries were checked against the disk (or the extended partition) before, so these fit.
  TPartition p;
  InitPartition(p, CheckedMul(CheckedI64(e.FirstLba), sectorSize), CheckedMul(CheckedI64(e.SectorCount), sectorSize));
  p.MbrType = e.PartType;
  p.TypeName = MbrTypeName(e.PartType);
  p.TypeScheme = psMbr;
  p.Logical = logical;
  AddPartition(layout, p);
}

// Walks the chain of extended boot records of one extended partition.
void WalkExtended(TDiskLayout& layout, TContainer& container, const TRawEntry& ext) {
  const int32_t s = container.SectorSize();
  const uint64_t a = ext.FirstLba;
  const uint64_t c = ext.SectorCount;
  const uint64_t end = a + c;  // fits: the entry was checked against the disk
  uint64_t cur = a;
  for (int32_t k = 0;;) {
    // Stops a chain that loops back on itself: 128 records are read, and a 129th raises.
    if (k > kMaxEbrs - 1) throw EParseError(rkDamaged, "Extended partition chain exceeds %d entries", kMaxEbrs);
    ++k;
    auto ebr = container.ReadStructure(Fmt("EBR %d", k), CheckedMul(CheckedI64(cur), s), s);
    if (!HasBootSignature(*ebr)) throw EParseError(rkDamaged, "EBR %d at sector %d has no signature", k, cur);
    TRawEntry logical = ReadMbrEntry(*ebr, 0);
    const TRawEntry link = ReadMbrEntry(*ebr, 1);
    if (logical.PartType != 0) {
      // Cannot wrap: cur starts below end because c is not zero, and a link must be smaller than
      // c.
      const uint64_t room = end - cur;
      if (logical.SectorCount == 0 || logical.FirstLba > room || logical.SectorCount > room - logical.FirstLba) {
        throw EParseError(rkDamaged, "Logical partition in EBR %d lies outside the extended partition", k);
      }
      // The two addresses have different bases: a logical partition counts from its own record, a
      // link from the start of the extended partition. With a = 1000 and a link of 500, the next
      // record is at 1500, and its logical start of 63 means sector 1563.
      logical.FirstLba += cur;
      AddEntry(layout, logical, s, true);
    }
    if (link.PartType == 0) return;
    if (!IsExtendedType(link.PartType)) {
      throw EParseError(rkDamaged, "EBR %d links to a non-extended type 0x%.2x", k, link.PartType);
    }
    if (link.FirstLba == 0 || link.FirstLba >= c) {
      throw EParseError(rkDamaged, "EBR %d links outside the extended partition", k);
    }
    cur = a + link.FirstLba;
  }
}

}  // namespace

TRawEntry ReadMbrEntry(const TParseBuffer& sector, int32_t index) {
  const int64_t at = kEntryTable + 16 * static_cast<int64_t>(index);
  TRawEntry e;
  e.Status = sector.ReadU8(at);
  e.PartType = sector.ReadU8(at + 4);
  e.FirstLba = sector.ReadU32(at + 8);
  e.SectorCount = sector.ReadU32(at + 12);
  return e;
}

bool HasBootSignature(const TParseBuffer& sector) {
  return sector.Size() >= 512 && sector.ReadU8(510) == 0x55 && sector.ReadU8(511) == 0xAA;
}

bool IsUsableMbr(const TParseBuffer& sector0, int64_t diskSize, int32_t sectorSize) {
  if (!HasBootSignature(sector0) || sectorSize <= 0 || diskSize < 0) return false;
  const uint64_t sectors = static_cast<uint64_t>(diskSize) / static_cast<uint64_t>(sectorSize);
  bool seen = false;
  for (int32_t i = 0; i < 4; ++i) {
    const TRawEntry e = ReadMbrEntry(sector0, i);
    if (e.Status != 0x00 && e.Status != 0x80) return false;
    if (e.PartType == 0) continue;
    if (!FitsDisk(e, sectors)) return false;
    seen = true;
  }
  return seen;
}

bool IsProtectiveMbr(const TParseBuffer& sector0) {
  if (!HasBootSignature(sector0)) return false;
  for (int32_t i = 0; i < 4; ++i) {
    if (ReadMbrEntry(sector0, i).PartType == 0xEE) return true;
  }
  return false;
}

void ReadMbr(TDiskLayout& layout, TContainer& container) {
  layout.Scheme = psMbr;
  layout.Partitions.clear();
  const int32_t s = container.SectorSize();
  auto mbr = container.ReadStructure("MBR", 0, s);
  if (!IsUsableMbr(*mbr, container.VirtualSize(), s)) throw EParseError(rkDamaged, "Sector 0 is not a usable MBR");
  // Extended entries are set aside, so primaries get the lower Index values and the extended
  // partition itself gets none. Slots of Linux, extended, Linux give indexes 1 and 2, and the
  // logical partitions start at 3.
  std::vector<TRawEntry> extended;
  for (int32_t i = 0; i < 4; ++i) {
    const TRawEntry e = ReadMbrEntry(*mbr, i);
    if (e.PartType == 0) continue;
    if (IsExtendedType(e.PartType)) {
      extended.push_back(e);
    } else {
      AddEntry(layout, e, s, false);
    }
  }
  mbr.reset();
  for (const TRawEntry& e : extended) WalkExtended(layout, container, e);
}
