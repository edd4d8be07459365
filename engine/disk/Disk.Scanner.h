// Decides how a virtual disk is partitioned from its first two sectors: a GPT, a volume written
// straight onto the disk, or an MBR; then fills the layout accordingly.
#pragma once

#include "engine/disk/Disk.Partition.h"
#include "engine/image/Image.Container.h"

void ScanPartitions(TDiskLayout& layout, TContainer& container);
