// Decides how a virtual disk is partitioned from its first two sectors: a GPT, a volume written
// straight onto the disk, or an MBR; then fills the layout accordingly.
#pragma once

#include "engine/core/Core.Buffer.h"
#include "engine/disk/Disk.Partition.h"
#include "engine/image/Image.Container.h"

void ScanPartitions(TDiskLayout& layout, TContainer& container);
// Sector 0 is the boot sector of an NTFS, exFAT, FAT or BitLocker volume rather than an MBR.
bool IsVolumeBootSector(const TParseBuffer& sector0);
bool IsBitLockerBootSector(const TParseBuffer& sector);
