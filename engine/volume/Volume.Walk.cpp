#include "engine/volume/Volume.Walk.h"

#include <algorithm>
#include <atomic>

#include "engine/disk/Disk.Lvm.h"
#include "engine/disk/Disk.Scanner.h"
#include "engine/fs/Fs.Btrfs.h"
#include "engine/image/Image.View.h"
#include "engine/volume/Volume.Thin.h"

void MapLogicalVolume(TContainer& disk, const TLvmVolume& volume, TDiskLayout& layout, TVolumeMapArray& maps) {
  const std::string name = volume.VgName + "/" + volume.LvName;
  AddVolumePartitions(volume, "LVM logical volume", name, layout);
  if (!volume.Reason.empty()) {
    for (const TLvmSegment& s : volume.Segments) {
      AddVolumeMap(maps, TVolumeMap::CreateKept(s.DiskOffset, s.Length, volume.Reason, volume.ReasonKind));
    }
    return;
  }
  if (volume.Segments.empty()) return;  // nothing of it on this disk
  TContainerView view(disk, BuildLvPieces(volume), name);
  const std::unique_ptr<TVolumeMap> map = MapVolume(view, 0, volume.Size);
  for (const TLvmSegment& s : volume.Segments) AddVolumeMap(maps, map->MapPiece(s.LvOffset, s.Length, s.DiskOffset));
}

namespace {

std::atomic<int64_t> walkCount{0};

// An unpartitioned disk that is an LVM physical volume becomes one entry, mapped with the
// partitions, instead of being probed as a bare volume.
bool IsWholeDiskPhysicalVolume(TContainer& disk, TDiskLayout& layout) {
  const int64_t n = disk.VirtualSize();
  if (!HasLvmLabelAt(disk, 0, n)) return false;
  layout.Scheme = psVolume;
  TPartition p;
  InitPartition(p, 0, n);
  p.TypeName = "LVM physical volume without partition table";
  AddPartition(layout, p);
  return true;
}

// The LVM pass: physical volumes are marked on their entries' maps (with the failure, when the
// LVM description is damaged), then every visible logical volume and thin pool is mapped.
void MapVolumeManagers(TContainer& disk, TDiskLayout& layout, TVolumeMapArray& maps) {
  TLvmVolumes volumes;
  std::string failure;
  TReasonKind failureKind = rkKeptAsIs;
  try {
    ReadLvmVolumes(volumes, disk, layout);
  } catch (const EParseError& e) {
    failure = e.Message();
    failureKind = e.Kind();
  }
  const size_t partitions = layout.Partitions.size();
  for (size_t i = 0; i < partitions; ++i) {
    const TPartition& p = layout.Partitions[i];
    TVolumeMap& map = *maps[i];
    if (map.Kind() != fkUnknown && map.Kind() != fkLuks) continue;
    if (!HasLvmLabelAt(disk, p.Start, p.Length)) continue;
    map.SetKind(fkUnknown);
    map.SetFsVersion("");
    map.SetLabel("");
    map.SetReasonKind(failureKind);
    map.SetReason(failure.empty() ? std::string("LVM physical volume, its logical volumes follow")
                                  : "LVM physical volume: " + failure);
  }
  for (const TLvmVolume& v : volumes) {
    if (!v.Visible || v.SegType == "thin") continue;
    if (v.SegType == "thin-pool") {
      ReadThinPool(disk, v, volumes, layout, maps);
    } else {
      MapLogicalVolume(disk, v, layout, maps);
    }
  }
}

// A btrfs device that belongs to a pool of several refuses itself as the one device of the
// pool it sees; the partitions of the same disk may hold more devices of that pool, and the
// refusal says how many.
[[noreturn]] void RaisePoolRefusal(TContainer& disk, const TDiskLayout& layout, const TPartition& member,
                                   const EDeclined& refusal) {
  TBtrfsPoolMember pool;
  if (!ReadBtrfsPoolMember(disk, member.Start, member.Length, pool) || pool.Devices < 2) throw refusal;
  std::vector<uint64_t> held;
  for (const TPartition& p : layout.Partitions) {
    TBtrfsPoolMember other;
    if (!ReadBtrfsPoolMember(disk, p.Start, p.Length, other) || other.Fsid != pool.Fsid) continue;
    if (std::find(held.begin(), held.end(), other.DeviceId) == held.end()) held.push_back(other.DeviceId);
  }
  throw BtrfsPoolRefusal(pool.Devices, std::max<uint64_t>(held.size(), 1));
}

}  // namespace

bool LooksLikeVolumeStart(const TParseBuffer& head) {
  if (HasLvmLabel(head.ReadBytes(0, head.Size()))) return true;
  for (TVolumeReaderClass reader : ListVolumeReaders()) {
    if (reader->Probe(head)) return true;
  }
  return false;
}

int64_t DiskWalkCount() { return walkCount.load(); }

TVolumeMapArray ReadDiskLayout(TContainer& container, TDiskLayout& layout) {
  ++walkCount;
  ScanPartitions(layout, container);
  const int64_t n = container.VirtualSize();
  TVolumeMapArray maps;
  if (layout.Scheme == psNone && n >= 1 && !IsWholeDiskPhysicalVolume(container, layout)) {
    std::unique_ptr<TVolumeMap> whole = MapVolume(container, 0, n);
    if (whole->Kind() == fkUnknown) return maps;  // nothing recognised: no entries, no maps
    layout.Scheme = psVolume;
    TPartition p;
    InitPartition(p, 0, n);
    p.TypeName = "Volume without partition table";
    AddPartition(layout, p);
    AddVolumeMap(maps, std::move(whole));
    return maps;
  }
  // A failure from here on frees the maps made so far with the array.
  for (const TPartition& p : layout.Partitions) {
    try {
      AddVolumeMap(maps, MapVolume(container, p.Start, p.Length));
    } catch (const EDeclined& e) {
      if (e.Kind() != rkIncomplete) throw;
      RaisePoolRefusal(container, layout, p, e);
    }
  }
  MapVolumeManagers(container, layout, maps);
  return maps;
}
