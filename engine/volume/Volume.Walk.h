// The volume walk: from a whole disk to its layout and the maps of all its volumes. It reads the
// partition table (disk/), hands every partition or bare volume to the file-system readers
// (fs/), and follows volume managers (LVM logical volumes and thin pools) back into the
// readers through views of their pieces. The one layer that sees both disk/ and fs/.
#pragma once

#include "engine/disk/Disk.Partition.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

// Scans the partition table, maps every partition (or the whole disk as a bare volume) through
// the registered readers. Map i describes layout entry i. Raises the refusals of the partition
// structures and every non-parse failure of a reader.
TVolumeMapArray ReadDiskLayout(TContainer& container, TDiskLayout& layout);
// How many walks ReadDiskLayout began in this process: what tests and benchmarks count to see
// that a job walks a disk once.
int64_t DiskWalkCount();

// Whether the first bytes of a disk hold an LVM label or a volume some registered file-system
// reader recognises: the head test of IsRawDiskImage (Image.Open.h).
bool LooksLikeVolumeStart(const TParseBuffer& head);

struct TLvmVolume;
// Adds the logical volume's entries (one per segment) and their maps: kept whole with the
// volume's reason, or mapped through a view of its segments, one map piece per segment.
void MapLogicalVolume(TContainer& disk, const TLvmVolume& volume, TDiskLayout& layout, TVolumeMapArray& maps);
