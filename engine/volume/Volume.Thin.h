// The thin-pool walker: for an LVM thin pool it adds layout entries for the pool's metadata, its
// data and every thin volume, reads the pool metadata, maps each thin volume's file system through
// a view over the pool's data, and combines what the thin volumes use into one map of the pool's
// data volume (kind fkThinPool) whose bits are units of the data volume. The thin volumes' own
// maps are virtual: they count inside the thin volume, not on the disk.
#pragma once

#include <cstdint>
#include <string>

#include "engine/disk/Disk.Lvm.h"
#include "engine/disk/Disk.Partition.h"
#include "engine/disk/Disk.Thin.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.View.h"

// Appends the pool's layout entries and, for each in the same order, one map. A pool that cannot
// be read safely is kept whole with a reason; what the guest must repair raises EDeclined.
void ReadThinPool(TContainer& disk, const TLvmVolume& pool, const TLvmVolumes& volumes, TDiskLayout& layout,
                  TVolumeMapArray& maps);
// The pieces of a thin volume of the given size over the pool's data volume; holes read as zeros.
TViewPieces BuildThinPieces(const TThinRuns& runs, int64_t size, int64_t blockSize);
// "vg/lv (device N[, snapshot of X][, external origin Y])".
std::string ThinVolumeTitle(const TLvmVolume& thin);
// A virtual entry for the thin volume, nested in the pool's first data entry.
void AddThinVolumePartition(const TLvmVolume& thin, int32_t parent, TDiskLayout& layout);
