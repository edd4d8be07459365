// The meeting point of the disk-layout walker and the file-system readers: the registry of
// reader classes, the dispatch that finds the reader of one volume by probing its first bytes,
// and the volume map every read produces (used clusters, discardable files, or why the volume
// is kept whole).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Errors.h"
#include "engine/core/Core.Extents.h"
#include "engine/image/Image.Container.h"

enum TFsKind : int32_t {
  fkUnknown,
  fkNtfs,
  fkFat12,
  fkFat16,
  fkFat32,
  fkExFat,
  fkExt2,
  fkExt3,
  fkExt4,
  fkSwap,
  fkApfs,
  fkXfs,
  fkBtrfs,
  fkHfs,
  fkThinPool,
  fkBitLocker,
  fkLuks,
};
constexpr int kFsKindCount = 17;
extern const char* const FsKindNames[kFsKindCount];

enum TDiscardKind : int32_t { dkPageFile, dkHibernation, dkSwap };
constexpr int kDiscardKindCount = 3;
extern const char* const DiscardKindNames[kDiscardKindCount];

// Which discardable files a trim leaves out, indexed by TDiscardKind.
using TDiscardChoice = std::array<bool, kDiscardKindCount>;

// One file or area a trim may leave out. Extents are (first cluster, cluster count) pairs in the
// bit numbering of the map's Allocation.
struct TDiscardable {
  TDiscardKind Kind = dkPageFile;
  std::string Name;
  int64_t Size = 0;
  TExtentArray Extents;
  bool Active = false;  // holds a saved system image: never discarded (except page files)
  bool operator==(const TDiscardable&) const = default;
};
using TDiscardableArray = std::vector<TDiscardable>;

// The result of reading one volume. With an Allocation, ClusterSize is positive, Allocation has
// ClusterCount bits, and every discardable extent lies inside clusters 0 .. ClusterCount - 1.
// Without one, the whole byte range Start .. Start + Length is kept.
class TVolumeMap {
 public:
  TVolumeMap() = default;
  ~TVolumeMap();
  TVolumeMap(const TVolumeMap&) = delete;
  TVolumeMap& operator=(const TVolumeMap&) = delete;

  // A map of kind fkUnknown without allocation that keeps the byte range whole.
  static std::unique_ptr<TVolumeMap> CreateKept(int64_t start, int64_t length, const std::string& reason,
                                                TReasonKind kind);
  // A new map for one piece of the container view this map was read on: the view's bytes
  // pieceStart .. pieceStart + pieceLength lie at diskStart on the disk. Keeps only the clusters
  // wholly inside the piece.
  std::unique_ptr<TVolumeMap> MapPiece(int64_t pieceStart, int64_t pieceLength, int64_t diskStart) const;

  // Measures; all 0 for a map without Allocation (DiscardableClusters excepted).
  int64_t MappedBytes() const;
  int64_t UsedClusters() const;
  int64_t FreeClusters() const;
  int64_t DiscardableClusters() const;

  TFsKind Kind() const { return kind_; }
  int64_t Start() const { return start_; }
  int64_t Length() const { return length_; }
  int32_t ClusterSize() const { return clusterSize_; }
  int64_t ClusterCount() const { return clusterCount_; }
  // None (null) = the volume is not mapped and is kept whole.
  TBitVector* Allocation() const { return allocation_.get(); }
  const std::string& Reason() const { return reason_; }
  TReasonKind ReasonKind() const { return reasonKind_; }
  bool Virtual() const { return virtual_; }
  const std::string& Label() const { return label_; }
  const std::string& FsVersion() const { return fsVersion_; }
  const std::string& Note() const { return note_; }
  const TDiscardableArray& Discardables() const { return discardables_; }
  TDiscardableArray& Discardables() { return discardables_; }

  void SetKind(TFsKind v) { kind_ = v; }
  void SetStart(int64_t v) { start_ = v; }
  void SetLength(int64_t v) { length_ = v; }
  void SetClusterSize(int32_t v) { clusterSize_ = v; }
  void SetClusterCount(int64_t v) { clusterCount_ = v; }
  void SetAllocation(std::unique_ptr<TBitVector> v) { allocation_ = std::move(v); }
  void SetReason(const std::string& v) { reason_ = v; }
  void SetReasonKind(TReasonKind v) { reasonKind_ = v; }
  void SetVirtual(bool v) { virtual_ = v; }
  void SetLabel(const std::string& v) { label_ = v; }
  void SetFsVersion(const std::string& v) { fsVersion_ = v; }
  void SetNote(const std::string& v) { note_ = v; }

 private:
  TFsKind kind_ = fkUnknown;
  int64_t start_ = 0;
  int64_t length_ = 0;
  int32_t clusterSize_ = 0;
  int64_t clusterCount_ = 0;
  std::unique_ptr<TBitVector> allocation_;
  std::string reason_;
  TReasonKind reasonKind_ = rkOther;
  bool virtual_ = false;
  std::string label_;
  std::string fsVersion_;
  std::string note_;
  TDiscardableArray discardables_;
};

// The maps own themselves through the array; map i describes layout entry i.
using TVolumeMapArray = std::vector<std::unique_ptr<TVolumeMap>>;

// The class-level operations of a file-system reader (its "class reference"). No reader object
// is ever made per volume: each reader unit defines one static instance of its subclass, and
// RegisterVolumeReaders (Fs.Readers.h) registers it.
class TVolumeReader {
 public:
  virtual ~TVolumeReader() = default;
  virtual const char* ClassName() const = 0;
  // Lower priorities are probed first; equal ones in registration order.
  virtual int32_t Priority() const { return 0; }
  // Decides from the buffer alone: reads nothing else, raises nothing, and returns false when
  // the buffer is too short for its test. The buffer holds up to 69,632 bytes from the volume's
  // first byte; its base offset is the volume's offset in the disk.
  virtual bool Probe(const TParseBuffer& boot) const = 0;
  // Reads the volume into a new map, or raises: EParseError for a damaged (rkDamaged) or
  // unsupported (rkUnsupported) structure, which keeps only this volume whole; EDeclined and
  // EIOError end the reading of the whole disk.
  virtual std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const = 0;
};
using TVolumeReaderClass = const TVolumeReader*;
using TVolumeReaderClasses = std::vector<TVolumeReaderClass>;

// Bytes of a volume handed to the probes.
constexpr int64_t kVolumeProbeBytes = 69632;  // 0x11000

// Inserts a class after every registered class of lower or equal priority.
void RegisterVolumeReader(TVolumeReaderClass cls);
// The registry in probe order.
const TVolumeReaderClasses& ListVolumeReaders();
// For tests: installs another registry and returns the one it replaces.
TVolumeReaderClasses SwapVolumeReaders(TVolumeReaderClasses readers);

// Probes the volume and runs the first reader that accepts it; "no recognised file system"
// (rkUnrecognised) keeps a volume that no reader accepts. Raises everything a reader raises.
std::unique_ptr<TVolumeMap> DispatchVolume(TContainer& container, int64_t start, int64_t length);
// DispatchVolume, with a reader's EParseError turned into a map that keeps the volume whole
// with the message and the kind. This is what the walkers call for every volume.
std::unique_ptr<TVolumeMap> MapVolume(TContainer& container, int64_t start, int64_t length);

void AddVolumeMap(TVolumeMapArray& maps, std::unique_ptr<TVolumeMap> map);
void AddDiscardable(TDiscardableArray& list, const TDiscardable& item);
void FreeVolumeMaps(TVolumeMapArray& maps);

// Whether a trim leaves the file out: page files whenever chosen; hibernation files and swap
// areas only when chosen and not Active.
bool ShouldDiscard(const TDiscardable& item, const TDiscardChoice& choice);
// The first four bytes are exactly "hibr", "HIBR" or "RSTR".
bool IsHibernationSignature(const void* bytes, int32_t count);

class TBitVector;
// Drops from the map's discardable files every one whose clusters are not its own: any cluster
// set in Others (every other file, directory and structure of the volume) or held by another
// discardable file. Failure, when not empty, is why Others could not be made whole: then every
// discardable file with clusters is kept. The map's note says why each one was kept.
void KeepOnlyUnsharedDiscardables(TVolumeMap& map, const TBitVector& others, const std::string& failure);
// Drops from the map's discardable files every one for which whyKept (given its index) answers a
// reason; the map's note lists the reasons, "; " between them.
void DropKeptDiscardables(TVolumeMap& map, const std::function<std::string(size_t)>& whyKept);
