// The classic MBR partition table: four primary entries in sector 0 and, for each extended
// partition, the chain of extended boot records holding the logical partitions.
#pragma once

#include <cstdint>

#include "engine/core/Core.Buffer.h"
#include "engine/disk/Disk.Partition.h"
#include "engine/image/Image.Container.h"

// One 16-byte partition entry as stored (CHS fields are not read).
struct TRawEntry {
  uint8_t Status = 0;
  uint8_t PartType = 0;
  uint64_t FirstLba = 0;
  uint64_t SectorCount = 0;
};

TRawEntry ReadMbrEntry(const TParseBuffer& sector, int32_t index);
bool HasBootSignature(const TParseBuffer& sector);
// Sector 0 is a table whose used entries have valid status bytes and fit the disk.
bool IsUsableMbr(const TParseBuffer& sector0, int64_t diskSize, int32_t sectorSize);
bool IsProtectiveMbr(const TParseBuffer& sector0);
// Reads primaries, then the logical partitions of each extended partition, into the layout.
void ReadMbr(TDiskLayout& layout, TContainer& container);
