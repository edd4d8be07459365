// What the first sector of a disk or volume says about itself, for the partition scanner (an MBR
// or a volume written straight onto the disk?), the file-system readers and the raw-image check
// alike: plain predicates on bytes already read, each false for a buffer too short to tell.
#pragma once

#include "engine/core/Core.Buffer.h"

// Sector 0 is the boot sector of an NTFS, exFAT, FAT or BitLocker volume rather than an MBR.
bool IsVolumeBootSector(const TParseBuffer& sector0);
bool IsBitLockerBootSector(const TParseBuffer& sector);
