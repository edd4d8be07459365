/*
 * Turns one LVM thin pool into layout entries and maps by translating what each thin volume uses
 * into units of the pool's data volume. ReadThinPool drives a TPoolWork through fixed stages: find
 * the volumes, reject or keep an unusable pool, open the metadata, match volumes to devices, map
 * the file systems, choose a unit, then combine. Later stages rely on fields filled by earlier
 * ones, so the order cannot change. Each layout entry is paired by position with one map, so
 * entries and maps have to be appended in step. Blocks whose use is unknown count as used.
 */
#include "engine/volume/Volume.Thin.h"

#include <algorithm>
#include <array>
#include <memory>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Extents.h"

namespace {

using TIndexArray = std::vector<int32_t>;
using TExtentArrays = std::vector<TExtentArray>;

// The state of one pool's walk.
struct TPoolWork {
  TLvmVolume Volume;
  // Borrowed from the caller. Metadata and Data point into the same array, so it must neither be
  // resized nor freed while the walk runs.
  const TLvmVolumes* Volumes = nullptr;
  const TLvmVolume* Metadata = nullptr;
  const TLvmVolume* Data = nullptr;
  // Indexes into Volumes. DeviceOf and ThinMaps run parallel to it: position i means the same thin
  // volume in all three.
  TIndexArray Thins;
  // Indexes into ThinPool->Devices, filled by CheckThinVolumes; RunsOf may not be called before
  // that.
  TIndexArray DeviceOf;
  std::unique_ptr<TThinPool> ThinPool;
  int64_t DataSize = 0;
  TVolumeMapArray ThinMaps;
  // Bytes per bit of the pool map, a power of two from 512 to 65536 set by ChoosePoolUnit.
  int64_t UnitSize = 0;
  int64_t UnitCount = 0;
  std::string Name;
  int32_t FirstData = 0;  // Index of the data volume's first entry

  const TLvmVolume& Thin(size_t i) const { return (*Volumes)[static_cast<size_t>(Thins[i])]; }
  const TThinRuns& RunsOf(size_t i) const { return ThinPool->Devices[static_cast<size_t>(DeviceOf[i])].Runs; }
};

void FindPoolVolumes(TPoolWork& w) {
  const TLvmVolume& p = w.Volume;
  for (size_t i = 0; i < w.Volumes->size(); ++i) {
    const TLvmVolume& v = (*w.Volumes)[i];
    // LV names are compared only within the pool's own group, because another group may use the
    // same names.
    if (v.VgName != p.VgName) continue;
    if (v.LvName == p.MetadataName) w.Metadata = &v;
    if (v.LvName == p.DataName) w.Data = &v;
    if (v.SegType == "thin" && v.PoolName == p.LvName) w.Thins.push_back(static_cast<int32_t>(i));
  }
}

// Returns true when the pool can not be used, with reason and kind filled in. The caller must
// already have ruled out a null Data, which is dereferenced here without a test. The first failing
// check decides the reason; kind starts as rkDamaged and is overwritten where another kind fits
// better.
bool CheckPoolUsable(const TPoolWork& w, std::string& reason, TReasonKind& kind) {
  kind = rkDamaged;
  const TLvmVolume& p = w.Volume;
  if (w.Metadata == nullptr) {
    reason = Fmt("thin pool names metadata volume %s, which the group lacks", p.MetadataName);
  } else if (!w.Metadata->Reason.empty()) {
    reason = "thin pool metadata: " + w.Metadata->Reason;
    kind = w.Metadata->ReasonKind;
  } else if (!w.Data->Reason.empty()) {
    reason = "thin pool data: " + w.Data->Reason;
    kind = w.Data->ReasonKind;
  } else if (p.ChunkSize < 65536 || p.ChunkSize > 1073741824 || p.ChunkSize % 65536 != 0) {
    reason = Fmt("thin pool chunk size %d is invalid", p.ChunkSize);
  } else {
    const TLvmSegments& segs = w.Metadata->Segments;
    for (const TLvmSegment& s : segs) {
      if (s.PvIndex != segs.front().PvIndex) {
        reason = "thin pool metadata spans more than one physical volume";
        kind = rkUnsupported;
        break;
      }
    }
  }
  return !reason.empty();
}

// The fallback for a pool that can not be trimmed. It expects the data entries to be in the layout
// already and adds one kept map per data segment, then an entry and a virtual kept map for each
// thin volume, so that positions in layout and maps still agree.
void KeepPoolWhole(const TPoolWork& w, const std::string& reason, TReasonKind kind, TDiskLayout& layout,
                   TVolumeMapArray& maps) {
  for (const TLvmSegment& s : w.Data->Segments) {
    AddVolumeMap(maps, TVolumeMap::CreateKept(s.DiskOffset, s.Length, reason, kind));
  }
  for (size_t i = 0; i < w.Thins.size(); ++i) {
    const TLvmVolume& t = w.Thin(i);
    AddThinVolumePartition(t, w.FirstData, layout);
    std::unique_ptr<TVolumeMap> map = TVolumeMap::CreateKept(0, t.Size, "its pool is not trimmed: " + reason, kind);
    map->SetVirtual(true);
    AddVolumeMap(maps, std::move(map));
  }
}

// Ties every thin volume to one device of the pool metadata and back. Any mismatch raises an error
// instead of keeping the pool, and nothing is mapped until all checks have passed.
void CheckThinVolumes(TPoolWork& w) {
  const TLvmVolume& p = w.Volume;
  for (size_t i = 0; i < w.Thins.size(); ++i) {
    const TLvmVolume& t = w.Thin(i);
    if (!t.MergeName.empty()) {
      throw EDeclined(rkBusy, "LVM thin volume %s/%s is merging into %s; let it finish in the guest", p.VgName,
                      t.LvName, t.MergeName);
    }
    // Two volumes with one id would resolve to the same device and hide a mistake in the LVM
    // description, so each volume is compared with those before it.
    for (size_t j = 0; j < i; ++j) {
      const TLvmVolume& u = w.Thin(j);
      if (u.DeviceId == t.DeviceId) {
        throw EParseError(rkDamaged, "LVM thin volumes %s and %s share device id %d", u.LvName, t.LvName, t.DeviceId);
      }
    }
  }
  std::vector<bool> named(w.ThinPool->Devices.size(), false);
  for (size_t i = 0; i < w.Thins.size(); ++i) {
    const TLvmVolume& t = w.Thin(i);
    const int32_t d = w.ThinPool->IndexOfDevice(t.DeviceId);
    if (d < 0) {
      throw EDeclined(rkUnclean,
                      "Thin volume %s/%s (device %d) is unknown to the pool metadata; activate and "
                      "deactivate the pool in the guest",
                      t.VgName, t.LvName, t.DeviceId);
    }
    // Pushed once per thin volume in the order of Thins, which keeps DeviceOf parallel to it.
    w.DeviceOf.push_back(d);
    named[static_cast<size_t>(d)] = true;
  }
  // The marking later walks only devices reached through a volume. Blocks of an unnamed device
  // would thus look free in the pool map although the pool still holds them, so such a device
  // stops the walk.
  for (size_t d = 0; d < named.size(); ++d) {
    if (!named[d]) {
      throw EDeclined(rkUnclean,
                      "Thin pool %s/%s holds device %d, which no volume names; activate and deactivate "
                      "the pool in the guest",
                      p.VgName, p.LvName, w.ThinPool->Devices[d].Id);
    }
  }
}

// Pushes exactly one map per thin volume, on each path through the loop, so ThinMaps[i] belongs to
// Thins[i]. A kept map has its whole volume counted as used later on.
void MapThinVolumes(TPoolWork& w, TContainer& dataView) {
  for (size_t i = 0; i < w.Thins.size(); ++i) {
    const TLvmVolume& t = w.Thin(i);
    // Unmapped blocks of such a volume come from the external origin, whereas BuildThinPieces
    // presents holes as zeros. A reader would therefore see wrong contents.
    if (!t.ExternalOrigin.empty()) {
      w.ThinMaps.push_back(TVolumeMap::CreateKept(
          0, t.Size, Fmt("reads its unwritten blocks from external origin %s", t.ExternalOrigin), rkSnapshot));
      continue;
    }
    if (!t.Reason.empty()) {
      w.ThinMaps.push_back(TVolumeMap::CreateKept(0, t.Size, t.Reason, t.ReasonKind));
      continue;
    }
    // A thin volume larger than any disk the engine opens cannot be viewed; like a volume whose
    // reader fails, it is kept whole (all its mapped blocks stay used).
    std::unique_ptr<TContainerView> view;
    try {
      view = std::make_unique<TContainerView>(dataView, BuildThinPieces(w.RunsOf(i), t.Size, w.ThinPool->DataBlockSize),
                                              t.VgName + "/" + t.LvName);
    } catch (const EParseError& e) {
      w.ThinMaps.push_back(TVolumeMap::CreateKept(0, t.Size, e.Message(), e.Kind()));
      continue;
    }
    w.ThinMaps.push_back(MapVolume(*view, 0, t.Size));
  }
}

// Picks the largest power of two, at most 65536 and at least 512, that divides the segment lengths
// and offsets and the cluster sizes of the mapped file systems. Segments that are multiples of
// 65536 and one file system with 4096-byte clusters give 4096. Aligned segments let ReadThinPool
// cut the pool map at their borders.
void ChoosePoolUnit(TPoolWork& w) {
  int64_t unit = 65536;
  auto fit = [&unit](int64_t x) {
    while (unit > 512 && x % unit != 0) unit /= 2;
  };
  for (const TLvmSegment& s : w.Data->Segments) {
    fit(s.Length);
    fit(s.LvOffset);
  }
  for (const auto& m : w.ThinMaps) {
    // Maps without an allocation mark whole runs, so their cluster size has no say in the unit.
    if (m->Allocation() != nullptr) fit(m->ClusterSize());
  }
  w.UnitSize = unit;
  w.UnitCount = w.DataSize / unit;
}

// Sets the units that the data bytes of virtual range [a, b) of run r touch.
void MarkVirtual(const TPoolWork& w, TBitVector& units, const TThinRun& r, int64_t a, int64_t b) {
  const int64_t block = w.ThinPool->DataBlockSize;
  const int64_t p = CheckedMul(r.VirtualBlock, block);
  const int64_t s = CheckedMul(r.DataBlock, block);
  const int64_t from = (s + (a - p)) / w.UnitSize;
  const int64_t to = CeilDiv(s + (b - p), w.UnitSize);
  units.SetRange(from, to - from, true);
}

// Walks the runs of one thin volume and marks the units behind them. Virtual ranges without a run
// occupy no pool space and are never visited. The allocation is passed separately from the map so
// that BuildPoolMap can call this once with everything in use and once without the discardables.
void MarkThinUsed(const TPoolWork& w, size_t thin, TBitVector& units, const TVolumeMap& map, const TBitVector* alloc) {
  const int64_t block = w.ThinPool->DataBlockSize;
  const int64_t cs = map.ClusterSize();
  const int64_t ts = map.Start();
  const int64_t te = alloc != nullptr ? CheckedAdd(ts, map.MappedBytes()) : ts;
  for (const TThinRun& r : w.RunsOf(thin)) {
    const int64_t p = CheckedMul(r.VirtualBlock, block);
    const int64_t q = CheckedMul(CheckedAdd(r.VirtualBlock, r.Length), block);
    const int64_t lo = std::max(p, ts);
    const int64_t hi = std::min(q, te);
    // Without an allocation, or with a run wholly outside the area the map covers, nothing is
    // known about the contents, so the entire run is marked.
    if (alloc == nullptr || lo >= hi) {
      MarkVirtual(w, units, r, p, q);
      continue;
    }
    // The parts of a run before and after the mapped area are unknown too and are marked whole.
    if (p < lo) MarkVirtual(w, units, r, p, lo);
    if (hi < q) MarkVirtual(w, units, r, hi, q);
    // Inside, only the clusters in use, a run of them at a time.
    const int64_t last = (hi - 1 - ts) / cs + 1;
    int64_t c = alloc->FindNext((lo - ts) / cs, true, last);
    while (c >= 0) {
      int64_t end = alloc->FindNext(c, false, last);
      if (end < 0) end = last;
      // Clipped to the range, because the first and last cluster may reach beyond this run into
      // blocks stored elsewhere.
      MarkVirtual(w, units, r, std::max(lo, ts + c * cs), std::min(hi, ts + end * cs));
      c = end < last ? alloc->FindNext(end, true, last) : -1;
    }
  }
}

// The map's allocation without the clusters of its discardable files; none without one.
std::unique_ptr<TBitVector> LiveAllocation(const TVolumeMap& map) {
  if (map.Allocation() == nullptr) return nullptr;
  // Cleared in a copy: the map's own allocation must go on counting these files as used.
  std::unique_ptr<TBitVector> live = map.Allocation()->Clone();
  for (const TDiscardable& d : map.Discardables()) {
    for (const TExtent& e : d.Extents) live->SetRange(e.Start, e.Length, false);
  }
  return live;
}

// The pool units a discardable's clusters lie in, rounded outward.
TExtentArray DiscardableUnits(const TPoolWork& w, size_t thin, const TVolumeMap& map, const TDiscardable& d) {
  const int64_t block = w.ThinPool->DataBlockSize;
  const TThinRuns& runs = w.RunsOf(thin);
  TExtentList units;
  for (const TExtent& e : d.Extents) {
    const int64_t vs = CheckedAdd(map.Start(), CheckedMul(e.Start, map.ClusterSize()));
    const int64_t ve = CheckedAdd(vs, CheckedMul(e.Length, map.ClusterSize()));
    // Finds the first run that ends after vs, which needs the runs sorted by virtual block. Runs
    // ending exactly at vs are skipped.
    auto it = std::upper_bound(runs.begin(), runs.end(), vs, [block](int64_t v, const TThinRun& r) {
      return v < (r.VirtualBlock + r.Length) * block;
    });
    for (; it != runs.end() && it->VirtualBlock * block < ve; ++it) {
      const int64_t p = it->VirtualBlock * block;
      const int64_t q = (it->VirtualBlock + it->Length) * block;
      const int64_t a = std::max(vs, p);
      const int64_t b = std::min(ve, q);
      // An extent of zero length inside a run arrives here with a equal to b and covers no unit.
      if (a >= b) continue;
      const int64_t s = it->DataBlock * block;
      const int64_t from = (s + (a - p)) / w.UnitSize;
      const int64_t to = CeilDiv(s + (b - p), w.UnitSize);
      units.Add(from, to - from);
    }
  }
  // Units are collected in any order, since neighbouring virtual blocks may be far apart in the
  // pool; the array comes back sorted and merged.
  return units.ToArray();
}

// Offers a unit for discarding only when it holds nothing but free space and discardable data
// of one kind, of no file that holds a saved system image, and offers it once.
void PoolDiscardables(const TPoolWork& w, TVolumeMap& pool, const TBitVector& live) {
  std::vector<TExtentArrays> units(w.Thins.size());
  for (size_t t = 0; t < w.Thins.size(); ++t) {
    const TVolumeMap& map = *w.ThinMaps[t];
    for (const TDiscardable& d : map.Discardables()) units[t].push_back(DiscardableUnits(w, t, map, d));
  }
  // A kind's vector is created on first use, so a null entry means no thin volume has files of
  // that kind.
  std::array<std::unique_ptr<TBitVector>, kDiscardKindCount> kinds;
  TBitVector excluded(w.UnitCount);
  for (size_t t = 0; t < w.Thins.size(); ++t) {
    const TDiscardableArray& ds = w.ThinMaps[t]->Discardables();
    for (size_t k = 0; k < ds.size(); ++k) {
      auto& kv = kinds[static_cast<size_t>(ds[k].Kind)];
      if (!kv) kv = std::make_unique<TBitVector>(w.UnitCount);
      for (const TExtent& e : units[t][k]) {
        kv->SetRange(e.Start, e.Length, true);
        // Excluded for every volume, because a snapshot may share the same pool block with the
        // active file.
        if (ds[k].Active) excluded.SetRange(e.Start, e.Length, true);
      }
    }
  }
  for (size_t a = 0; a < kinds.size(); ++a) {
    for (size_t b = a + 1; b < kinds.size(); ++b) {
      if (!kinds[a] || !kinds[b]) continue;
      int64_t at = kinds[a]->FindNext(0, true);
      while (at >= 0) {
        int64_t end = kinds[a]->FindNext(at, false);
        if (end < 0) end = w.UnitCount;
        // Copies kind b's bits only where kind a is set, which excludes exactly the units both
        // kinds touch. If a holds units 4 to 7 and b holds 6 to 9, units 6 and 7 are excluded;
        // otherwise choosing one kind would also drop data of the other.
        excluded.OrFrom(at, *kinds[b], at, end - at);
        at = end < w.UnitCount ? kinds[a]->FindNext(end, true) : -1;
      }
    }
  }
  TBitVector given(w.UnitCount);
  for (size_t t = 0; t < w.Thins.size(); ++t) {
    const TDiscardableArray& ds = w.ThinMaps[t]->Discardables();
    for (size_t k = 0; k < ds.size(); ++k) {
      TExtentList offered;
      for (const TExtent& e : units[t][k]) {
        int64_t from = -1;  // start of the current run of offered units
        for (int64_t u = e.Start; u < e.End(); ++u) {
          // Live data in any thin volume blocks a unit. When two snapshots share a file's blocks,
          // the first volume offers them and the second finds them in given.
          const bool free = !live.GetBit(u) && !excluded.GetBit(u) && !given.GetBit(u);
          if (free && from < 0) from = u;
          if (!free && from >= 0) {
            offered.Add(from, u - from);
            from = -1;
          }
        }
        if (from >= 0) offered.Add(from, e.End() - from);
      }
      TExtentArray extents = offered.ToArray();
      if (extents.empty()) continue;
      // Set only after the whole item is gathered; its extents are already disjoint, so it can not
      // offer a unit twice itself.
      for (const TExtent& e : extents) given.SetRange(e.Start, e.Length, true);
      TDiscardable copy = ds[k];
      copy.Name = w.Thin(t).LvName + ": " + ds[k].Name;
      copy.Extents = std::move(extents);
      AddDiscardable(pool.Discardables(), copy);
    }
  }
}

// Builds the pool map from two marks: used holds all data including discardable files, live leaves
// those files out. The second is made only if some volume has discardables, and PoolDiscardables
// needs it complete for all volumes before it offers anything.
std::unique_ptr<TVolumeMap> BuildPoolMap(const TPoolWork& w) {
  auto used = std::make_unique<TBitVector>(w.UnitCount);
  bool anyDiscardable = false;
  for (const auto& m : w.ThinMaps) anyDiscardable = anyDiscardable || !m->Discardables().empty();
  std::unique_ptr<TBitVector> live = anyDiscardable ? std::make_unique<TBitVector>(w.UnitCount) : nullptr;
  for (size_t t = 0; t < w.Thins.size(); ++t) {
    const TVolumeMap& map = *w.ThinMaps[t];
    MarkThinUsed(w, t, *used, map, map.Allocation());
    if (live) {
      const std::unique_ptr<TBitVector> alloc = LiveAllocation(map);
      MarkThinUsed(w, t, *live, map, alloc.get());
    }
  }
  auto pool = std::make_unique<TVolumeMap>();
  pool->SetKind(fkThinPool);
  pool->SetStart(0);
  pool->SetLength(w.DataSize);
  pool->SetClusterSize(static_cast<int32_t>(w.UnitSize));
  pool->SetClusterCount(w.UnitCount);
  pool->SetAllocation(std::move(used));
  pool->SetLabel(w.Name);
  const int64_t kb = w.ThinPool->DataBlockSize / 1024;
  pool->SetFsVersion(w.Thins.size() == 1 ? Fmt("%d KB chunks, 1 thin volume", kb)
                                         : Fmt("%d KB chunks, %d thin volumes", kb, w.Thins.size()));
  if (live) PoolDiscardables(w, *pool, *live);
  return pool;
}

}  // namespace

// Expects runs sorted by virtual block and covers [0, size) without gaps; a source of -1 stands
// for a hole. With 65536-byte blocks, size 200000 and one run of 5 blocks from virtual block 1 at
// data block 3, the pieces are a hole of 65536 bytes and then 134464 bytes from data offset
// 196608, the run being cut at the volume's end.
TViewPieces BuildThinPieces(const TThinRuns& runs, int64_t size, int64_t blockSize) {
  TViewPieces pieces;
  int64_t pos = 0;
  for (const TThinRun& r : runs) {
    const int64_t v = CheckedMul(r.VirtualBlock, blockSize);
    if (v >= size) break;
    if (pos < v) pieces.push_back({pos, -1, v - pos});
    const int64_t length = std::min(CheckedMul(r.Length, blockSize), size - v);
    pieces.push_back({v, CheckedMul(r.DataBlock, blockSize), length});
    pos = v + length;
  }
  if (pos < size) pieces.push_back({pos, -1, size - pos});
  return pieces;
}

std::string ThinVolumeTitle(const TLvmVolume& thin) {
  std::string title = Fmt("%s/%s (device %d", thin.VgName, thin.LvName, thin.DeviceId);
  if (!thin.Origin.empty()) title += ", snapshot of " + thin.Origin;
  if (!thin.ExternalOrigin.empty()) title += ", external origin " + thin.ExternalOrigin;
  return title + ")";
}

void AddThinVolumePartition(const TLvmVolume& thin, int32_t parent, TDiskLayout& layout) {
  TPartition p;
  InitPartition(p, 0, thin.Size);
  p.Parent = parent;
  p.Virtual = true;
  p.TypeName = "LVM thin volume";
  p.Name = ThinVolumeTitle(thin);
  AddPartition(layout, p);
}

void ReadThinPool(TContainer& disk, const TLvmVolume& pool, const TLvmVolumes& volumes, TDiskLayout& layout,
                  TVolumeMapArray& maps) {
  TPoolWork w;
  w.Volume = pool;
  w.Volumes = &volumes;
  w.Name = pool.VgName + "/" + pool.LvName;
  FindPoolVolumes(w);

  if (w.Metadata != nullptr) {
    AddVolumePartitions(*w.Metadata, "LVM thin pool metadata", pool.VgName + "/" + w.Metadata->LvName, layout);
    for (const TLvmSegment& s : w.Metadata->Segments) {
      AddVolumeMap(maps,
                   TVolumeMap::CreateKept(s.DiskOffset, s.Length, "thin pool metadata, kept as it is", rkKeptAsIs));
    }
  }
  if (w.Data == nullptr) return;
  // The index of the first data entry becomes the parent of every thin volume's entry.
  w.FirstData = AddVolumePartitions(*w.Data, "LVM thin pool", w.Name, layout);
  // Data wholly on another disk: nothing of the pool lies here for the thin volumes to nest in.
  if (w.Data->Segments.empty()) return;

  std::string reason;
  TReasonKind kind = rkOther;
  if (CheckPoolUsable(w, reason, kind)) {
    KeepPoolWhole(w, reason, kind, layout, maps);
    return;
  }

  TContainerView dataView(disk, BuildLvPieces(*w.Data), w.Name + " data");
  w.DataSize = dataView.VirtualSize();
  {
    // The view ends with this block while w.ThinPool lives on, so nothing used from the pool later
    // may read through it.
    TContainerView metaView(disk, BuildLvPieces(*w.Metadata), w.Name + " metadata");
    try {
      w.ThinPool = OpenThinPool(metaView, w.DataSize, pool.TransactionId, pool.ChunkSize);
    } catch (const EParseError& e) {
      KeepPoolWhole(w, e.Message(), e.Kind(), layout, maps);
      return;
    }
  }
  CheckThinVolumes(w);
  MapThinVolumes(w, dataView);
  ChoosePoolUnit(w);
  std::unique_ptr<TVolumeMap> poolMap = BuildPoolMap(w);

  for (const TLvmSegment& s : w.Data->Segments)
    AddVolumeMap(maps, poolMap->MapPiece(s.LvOffset, s.Length, s.DiskOffset));
  for (size_t i = 0; i < w.Thins.size(); ++i) {
    AddThinVolumePartition(w.Thin(i), w.FirstData, layout);
    // Taken out only now, since BuildPoolMap still reads the thin maps; the pointer left behind is
    // null.
    std::unique_ptr<TVolumeMap> map = std::move(w.ThinMaps[i]);
    map->SetVirtual(true);
    map->Discardables().clear();  // they are the pool map's now
    AddVolumeMap(maps, std::move(map));
  }
}
