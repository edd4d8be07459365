/*
 * Picks the reader for a volume and handles the map that the read yields. MapVolume calls
 * DispatchVolume, which probes the registered readers in priority order and hands the volume to
 * the first that accepts it; no match, or a parse error, gives a map without allocation, so the
 * volume is kept whole. MapPiece cuts a finished map down to one piece and renumbers its clusters
 * from 0. The discard helpers drop entries from a map's list and decide what a trim leaves out.
 * The registry is one shared list, so a reader must be registered before the dispatch that needs
 * it.
 */
#include "engine/fs/Fs.Volume.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Errors.h"

// Indexed by TFsKind, so the order must match the enum and a new kind needs its name at the same
// position.
const char* const FsKindNames[kFsKindCount] = {
    "Unknown", "NTFS", "FAT12", "FAT16", "FAT32", "exFAT",         "ext2",      "ext3", "ext4",
    "swap",    "APFS", "XFS",   "btrfs", "HFS+",  "LVM thin pool", "BitLocker", "LUKS",
};

const char* const DiscardKindNames[kDiscardKindCount] = {"page", "hibernation", "swap"};

namespace {

TVolumeReaderClasses& Registry() {
  // Built on the first call, so registering from another unit's static initialiser does not depend
  // on the order in which units are initialised.
  static TVolumeReaderClasses registry;
  return registry;
}

}  // namespace

TVolumeMap::~TVolumeMap() = default;

std::unique_ptr<TVolumeMap> TVolumeMap::CreateKept(int64_t start, int64_t length, const std::string& reason,
                                                   TReasonKind kind) {
  auto map = std::make_unique<TVolumeMap>();
  map->start_ = start;
  map->length_ = length;
  map->reason_ = reason;
  map->reasonKind_ = kind;
  return map;
}

std::unique_ptr<TVolumeMap> TVolumeMap::MapPiece(int64_t pieceStart, int64_t pieceLength, int64_t diskStart) const {
  auto piece = std::make_unique<TVolumeMap>();
  piece->kind_ = kind_;
  piece->label_ = label_;
  piece->fsVersion_ = fsVersion_;
  piece->note_ = note_;
  piece->reason_ = reason_;
  piece->reasonKind_ = reasonKind_;
  piece->clusterSize_ = clusterSize_;
  piece->start_ = diskStart;
  piece->length_ = pieceLength;
  // Without an allocation there are no clusters to cut: the piece is kept whole, with the reason
  // copied above.
  if (!allocation_) return piece;

  const int64_t cs = clusterSize_;
  const int64_t pieceEnd = CheckedAdd(pieceStart, pieceLength);
  int64_t first = 0;
  // Rounds up, so a cluster cut by the front edge is left out. With the map at 1048576, clusters
  // of 4096 and a piece from 1050000, the offset 1424 gives first = 1.
  if (pieceStart > start_) first = CeilDiv(CheckedSub(pieceStart, start_), cs);
  // A piece that ends before the map starts holds no cluster.
  const int64_t endOffset = CheckedSub(pieceEnd, start_);
  int64_t last = endOffset <= 0 ? 0 : std::min(endOffset / cs, clusterCount_);
  // The piece has no allocation yet, so returning here keeps all its bytes, under its own reason
  // instead of the map's.
  if (first >= last) {
    piece->reason_ = "no whole cluster of the volume lies in this piece";
    piece->reasonKind_ = rkKeptAsIs;
    return piece;
  }

  // Where cluster `first` lies on the disk.
  piece->start_ = CheckedAdd(CheckedSub(CheckedAdd(start_, CheckedMul(first, cs)), pieceStart), diskStart);
  // The start has moved forward to a cluster edge, so the length shrinks by the same amount and
  // the end stays where the piece ends, partial last cluster included.
  piece->length_ = CheckedSub(pieceLength, CheckedSub(piece->start_, diskStart));
  piece->clusterCount_ = last - first;
  piece->allocation_ = allocation_->CopyRange(first, last - first);

  for (const TDiscardable& d : discardables_) {
    TExtentList cut;
    for (const TExtent& e : d.Extents) {
      // Clips the extent to first .. last, then shifts it to the piece's numbering. With first =
      // 10 and last = 50, extent 5+10 becomes 0+5.
      const int64_t s = std::max(e.Start, first);
      const int64_t t = std::min(CheckedAdd(e.Start, e.Length), last);
      if (s < t) cut.Add(s - first, t - s);
    }
    if (cut.Count() == 0) continue;
    TDiscardable copy;
    copy.Kind = d.Kind;
    copy.Name = d.Name;
    // Size stays that of the whole file, even when only some of its clusters lie in this piece.
    copy.Size = d.Size;
    copy.Active = d.Active;
    copy.Extents = cut.ToArray();
    piece->discardables_.push_back(std::move(copy));
  }
  return piece;
}

int64_t TVolumeMap::MappedBytes() const {
  if (!allocation_) return 0;
  return CheckedMul(clusterSize_, clusterCount_);
}

// Counts the bits anew on each call; FreeClusters goes through here too.
int64_t TVolumeMap::UsedClusters() const { return allocation_ ? allocation_->CountSet() : 0; }

int64_t TVolumeMap::FreeClusters() const { return allocation_ ? clusterCount_ - UsedClusters() : 0; }

int64_t TVolumeMap::DiscardableClusters() const {
  int64_t total = 0;
  for (const TDiscardable& d : discardables_) {
    for (const TExtent& e : d.Extents) total = CheckedAdd(total, e.Length);
  }
  return total;
}

void RegisterVolumeReader(TVolumeReaderClass cls) {
  TVolumeReaderClasses& reg = Registry();
  // Stable: after every class of lower or equal priority.
  auto pos = std::upper_bound(reg.begin(), reg.end(), cls,
                              [](TVolumeReaderClass a, TVolumeReaderClass b) { return a->Priority() < b->Priority(); });
  reg.insert(pos, cls);
}

const TVolumeReaderClasses& ListVolumeReaders() { return Registry(); }

TVolumeReaderClasses SwapVolumeReaders(TVolumeReaderClasses readers) {
  // The parameter is a copy owned by this call, so after the swap it holds the old registry, ready
  // to be returned.
  std::swap(Registry(), readers);
  return readers;
}

std::unique_ptr<TVolumeMap> DispatchVolume(TContainer& container, int64_t start, int64_t length) {
  const int64_t size = container.VirtualSize();
  // Compares length with size - start, not start + length with size, since that sum could
  // overflow. The earlier tests keep the difference from going negative.
  if (start < 0 || length < 0 || start > size || length > size - start) {
    throw EPnxError(rkOther, "Volume %d+%d lies outside the disk", start, length);
  }
  const auto count = static_cast<int32_t>(std::min(length, kVolumeProbeBytes));
  std::unique_ptr<TParseBuffer> boot = container.ReadStructure("Volume boot sector", start, count);
  for (TVolumeReaderClass reader : ListVolumeReaders()) {
    if (reader->Probe(*boot)) {
      // Frees the probe buffer before the read starts; the reader fetches what it needs from the
      // container again.
      boot.reset();
      return reader->Read(container, start, length);
    }
  }
  return TVolumeMap::CreateKept(start, length, "no recognised file system", rkUnrecognised);
}

std::unique_ptr<TVolumeMap> MapVolume(TContainer& container, int64_t start, int64_t length) {
  try {
    return DispatchVolume(container, start, length);
  } catch (const EParseError& e) {
    return TVolumeMap::CreateKept(start, length, e.Message(), e.Kind());
  }
}

void AddVolumeMap(TVolumeMapArray& maps, std::unique_ptr<TVolumeMap> map) { maps.push_back(std::move(map)); }

void AddDiscardable(TDiscardableArray& list, const TDiscardable& item) { list.push_back(item); }

void FreeVolumeMaps(TVolumeMapArray& maps) { maps.clear(); }

bool ShouldDiscard(const TDiscardable& item, const TDiscardChoice& choice) {
  switch (item.Kind) {
    case dkPageFile:
      return choice[dkPageFile];
    case dkHibernation:
      // Active wins over the user's choice here and for swap, since the area holds a saved system
      // image.
      return choice[dkHibernation] && !item.Active;
    case dkSwap:
      return choice[dkSwap] && !item.Active;
  }
  return false;
}

bool IsHibernationSignature(const void* bytes, int32_t count) {
  // Tested first, because each memcmp below reads four bytes.
  if (count < 4 || bytes == nullptr) return false;
  return std::memcmp(bytes, "hibr", 4) == 0 || std::memcmp(bytes, "HIBR", 4) == 0 || std::memcmp(bytes, "RSTR", 4) == 0;
}

void DropKeptDiscardables(TVolumeMap& map, const std::function<std::string(size_t)>& whyKept) {
  TDiscardableArray& list = map.Discardables();
  std::string note;
  TDiscardableArray kept;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string why = whyKept(i);
    if (why.empty()) {
      // Copied, not moved: whyKept may still look at any entry of the list, as
      // KeepOnlyUnsharedDiscardables does. The list is replaced only after the loop.
      kept.push_back(list[i]);
    } else {
      note += (note.empty() ? "" : "; ") + why;
    }
  }
  list = std::move(kept);
  // Replaces an earlier note, but leaves it alone when nothing was dropped.
  if (!note.empty()) map.SetNote(note);
}

void KeepOnlyUnsharedDiscardables(TVolumeMap& map, const TBitVector& others, const std::string& failure) {
  const TDiscardableArray& list = map.Discardables();
  DropKeptDiscardables(map, [&](size_t i) {
    bool shared = false;
    for (const TExtent& e : list[i].Extents) {
      shared = shared || others.AnySet(e.Start, e.Length);
      for (size_t j = 0; j < list.size() && !shared; ++j) {
        for (const TExtent& o : list[j].Extents) {
          // Half-open ranges overlap when each starts before the other ends: 10+5 and 14+2 do,
          // 10+5 and 15+2 do not. The list stays unchanged during the pass, so two files that
          // share a cluster are both dropped.
          if (j != i && o.Start < e.End() && e.Start < o.End()) shared = true;
        }
      }
    }
    // Tested before sharing, because an incomplete set of other clusters cannot show that a file
    // stands alone. A file without extents has nothing to share and passes.
    if (!list[i].Extents.empty() && !failure.empty()) return Fmt("%s is kept: %s", list[i].Name, failure);
    if (shared) return Fmt("%s shares clusters with other files or metadata, so it is kept", list[i].Name);
    return std::string();
  });
}
