#include "engine/app/App.Analyse.h"

#include <algorithm>

#include "engine/app/App.Plan.h"
#include "engine/app/App.Space.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Container.h"
#include "engine/image/Image.Open.h"
#include "engine/volume/Volume.Walk.h"

namespace {

constexpr int64_t kTableBlockSize = 1048576;

// Stamps every file (a regular file at its name, never through a link); false when one cannot be.
bool StampEvery(const std::vector<std::string>& files, std::vector<TFileStamp>& stamps) {
  stamps.assign(files.size(), TFileStamp());
  for (size_t i = 0; i < files.size(); ++i) {
    if (PathKind(files[i]) != pkFile || !StampOfPath(files[i], stamps[i])) return false;
  }
  return !files.empty();
}

// The block size a trim writes that keeps the output format and layout as a trim in place
// resolves them (the name's extension first, else the image's own format): its writer's
// default, or the table's 1 MiB when no writer takes it (the trim is refused then anyway).
int64_t TrimBlockSizeOf(const std::string& path, TContainerFormat format, TContainerLayout layout) {
  const TContainerFormat named = FormatFromExtension(path);
  const TContainerFormat output = named == cfAuto ? format : named;
  const TContainerWriterClass* writer = FindWriterClass(output, ResolveLayout(olKeep, output, layout));
  return writer ? writer->DefaultBlockSize() : kTableBlockSize;
}

// A trim in place keeps the image's own format and layout, whatever its name says. known is false
// where that depends on whether the volume keeps holes and nothing could tell (a FUSE volume that
// names no file system and cannot take a scratch file, or no facts of the volume at all): it is
// then taken to free what the figures say, as a volume that keeps holes does.
bool FreesInPlaceAt(const std::string& path, TContainerFormat format, TContainerLayout layout, bool& known) {
  known = true;
  const TContainerWriterClass* writer = FindWriterClass(format, ResolveLayout(olKeep, format, layout));
  if (!writer || !writer->NeedsSparse()) return true;
  TVolumeSpace space;
  known = GetVolumeSpace(path, space) && space.Sparse != 0;
  return !known || space.Sparse != 2;
}

// A program may write a file and set its modification time back (touch -d, cp -p); only a
// change time the volume keeps of its own still moves then.
bool ChangeTimesKept(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (!ChangeTimeIsKept(f)) return false;
  }
  return true;
}

}  // namespace

int64_t TVolumeWalk::MemoryBytes() const {
  int64_t bytes = 0;
  for (const auto& map : Maps) {
    const TBitVector* bits = map->Allocation();
    if (!bits) continue;
    bytes = CheckedAdd(bytes, bits->MemoryBytes());
  }
  return bytes;
}

bool TVolumeWalk::Describes(const TContainer& container, const std::vector<TFileStamp>& stamps) const {
  return Reusable && Format == container.Format() && VirtualSize == container.VirtualSize() &&
         Files == container.FileNames() && Stamps == stamps;
}

int32_t DiscardChoiceIndex(const TDiscardChoice& choice) {
  return (choice[dkPageFile] ? 4 : 0) + (choice[dkHibernation] ? 2 : 0) + (choice[dkSwap] ? 1 : 0);
}

TDiscardChoice DiscardChoiceAt(int32_t index) { return {(index & 4) != 0, (index & 2) != 0, (index & 1) != 0}; }

int64_t TAnalysis::ReclaimableAt1Mb(const TDiscardChoice& choice) const {
  return reclaimableTable_[static_cast<size_t>(DiscardChoiceIndex(choice))];
}

int64_t TAnalysis::ReclaimableAtTrimBlocks(const TDiscardChoice& choice) const {
  return trimTable_[static_cast<size_t>(DiscardChoiceIndex(choice))];
}

int64_t TAnalysis::ReclaimableInPlace(const TDiscardChoice& choice) const {
  return freesInPlace_ ? inPlaceTable_[static_cast<size_t>(DiscardChoiceIndex(choice))] : 0;
}

const TTrimFigures& TAnalysis::TrimFigures(const TDiscardChoice& choice) const {
  return trimFigures_[static_cast<size_t>(DiscardChoiceIndex(choice))];
}

int64_t ReclaimableBytes(TContainer& container, const TVolumeMapArray& maps, const TDiscardChoice& choice,
                         int64_t blockSize) {
  TTrimPlan plan(container, maps, choice, blockSize);
  return plan.Reclaimable();
}

void FillVolumeReport(TVolumeReport& report, const TPartition& partition, const TVolumeMap& map) {
  report.Partition = partition;
  report.FsKind = map.Kind();
  report.Label = map.Label();
  report.FsVersion = map.FsVersion();
  report.Note = map.Note();
  report.Reason = map.Reason();
  report.ReasonKind = map.ReasonKind();
  report.ClusterSize = static_cast<uint32_t>(map.ClusterSize());
  report.TotalBytes = map.MappedBytes();
  report.UsedBytes = CheckedMul(map.UsedClusters(), map.ClusterSize());
  report.FreeBytes = CheckedMul(map.FreeClusters(), map.ClusterSize());
  report.Discardables = map.Discardables();
}

bool VolumeHasFileSystem(const TVolumeReport& report) { return report.FsKind != fkUnknown || report.Reason.empty(); }

void TAnalysis::FillDiscardKinds(const TVolumeMapArray& maps) {
  discardKinds_ = {};
  for (const auto& map : maps) {
    for (const TDiscardable& d : map->Discardables()) {
      if (ShouldDiscard(d, kDiscardAll)) discardKinds_[d.Kind] = true;
    }
  }
}

void TAnalysis::FillReclaimableTable(TContainer& container, const TVolumeMapArray& maps, int64_t blockSize,
                                     std::array<int64_t, 8>& table, std::array<TTrimFigures, 8>* figures) const {
  // A choice that asks for a kind no volume has frees what the choice without it frees: only
  // 2^(kinds present) plans are built.
  for (int32_t i = 0; i < 8; ++i) {
    TDiscardChoice requested = DiscardChoiceAt(i);
    TDiscardChoice effective;
    for (int k = 0; k < kDiscardKindCount; ++k) effective[k] = requested[k] && discardKinds_[k];
    const int32_t e = DiscardChoiceIndex(effective);
    const size_t at = static_cast<size_t>(i);
    if (e != i) {
      table[at] = table[static_cast<size_t>(e)];
      if (figures) (*figures)[at] = (*figures)[static_cast<size_t>(e)];
      continue;
    }
    TTrimPlan plan(container, maps, requested, blockSize);
    table[at] = plan.Reclaimable();
    if (figures) (*figures)[at] = plan.Figures();
  }
}

// A trim frees at most what the image's files take. The plans count the bytes the container says
// are stored, and a volume that cannot tell a sparse file's holes (a FUSE volume without
// SEEK_DATA, such as bindfs) has every byte of a raw image stored: a 64 MiB image taking 4 MiB
// would otherwise free 50 MiB. A volume that counts no blocks at all for a file that has bytes
// says nothing of what it takes, and the figures stay as the plans counted them.
void TAnalysis::CapAtSizeOnDisk() {
  if (sizeOnDisk_ <= 0) return;
  const int64_t most = sizeOnDisk_;
  for (auto* table : {&reclaimableTable_, &trimTable_}) {
    for (int64_t& bytes : *table) bytes = std::min(bytes, most);
  }
  reclaimableAtBlockSize_ = std::min(reclaimableAtBlockSize_, most);
  reclaimableWithDiscards_ = std::min(reclaimableWithDiscards_, most);
}

// A trim in place frees what the image's files hold now beyond what its copy keeps: the size on
// disk less the bytes the file holds in the blocks the plan keeps (a sparse file's holes hold
// none) and less the tables of the copy, as its writer lays them out. So a compact
// image, or one whose free blocks are holes already, is offered what is left to free and no
// more, and the tables an image's own maker laid out larger than the writer does count too. It is
// counted from the tables and the file's allocation alone, never from the data: kept blocks that
// hold only zeros free their room as well (a copy leaves them out), which puts the offer a little
// below what an image that stores its zeros frees. The plan is that of the block size of the
// image's own writer; where its name asks for another format, it is planned again.
void TAnalysis::FillInPlaceTable(TContainer& container, const TVolumeMapArray& maps) {
  inPlaceTable_ = {};
  const TContainerWriterClass* writer = FindWriterClass(format_, ResolveLayout(olKeep, format_, layout_));
  if (!writer || !freesInPlace_) return;
  std::array<int64_t, 8> freed = trimTable_;
  std::array<TTrimFigures, 8> own = trimFigures_;
  if (writer->DefaultBlockSize() != trimBlockSize_) {
    FillReclaimableTable(container, maps, writer->DefaultBlockSize(), freed, &own);
  }
  // A volume that counts no blocks for a file that has bytes says nothing of what it takes: the
  // blocks left out are all that is known.
  if (sizeOnDisk_ <= 0) {
    inPlaceTable_ = freed;
    return;
  }
  // A writer that needs holes frees nothing in place on a volume without them (freesInPlace_);
  // another's copy takes its whole length there, tables and all.
  TVolumeSpace space;
  const bool keepsHoles = writer->NeedsSparse() || !GetVolumeSpace(path_, space) || space.Sparse != 2;
  const auto fileCount = static_cast<int32_t>(writer->FileNamesFor(path_, path_, facts_).size());
  for (size_t i = 0; i < inPlaceTable_.size(); ++i) {
    const TTrimFigures& f = own[i];
    // The writer's estimate of an output whose kept blocks are full of data, less that data: its
    // tables and what it lays beside each block (a VHD's bitmaps).
    const int64_t full = CheckedMul(f.KeptDataBlocks, f.BlockSize);
    const int64_t estimate =
        keepsHoles ? writer->EstimateSize(f.BlockCount, f.KeptDataBlocks, f.BlockSize, fileCount, full)
                   : writer->EstimateLength(f.BlockCount, f.KeptDataBlocks, f.BlockSize, fileCount, virtualSize_);
    const int64_t tables = std::max<int64_t>(0, CheckedSub(estimate, full));
    const int64_t left = CheckedSub(CheckedSub(sizeOnDisk_, f.KeptDataBytes), tables);
    inPlaceTable_[i] = std::clamp<int64_t>(left, 0, sizeOnDisk_);
  }
}

std::unique_ptr<TAnalysis> BuildAnalysis(TContainer& container, TVolumeMapArray& maps) {
  TDiskLayout layout;
  maps = ReadDiskLayout(container, layout);
  return AnalyseWalk(container, layout, maps);
}

std::shared_ptr<TVolumeWalk> WalkVolumes(TContainer& container, const TFileStamp& beforeParse) {
  auto walk = std::make_shared<TVolumeWalk>();
  walk->Format = container.Format();
  walk->VirtualSize = container.VirtualSize();
  walk->Files = container.FileNames();
  const bool stamped = StampEvery(walk->Files, walk->Stamps) && walk->Stamps[0] == beforeParse;
  walk->Maps = ReadDiskLayout(container, walk->Layout);
  std::vector<TFileStamp> after;
  walk->Reusable = stamped && StampEvery(walk->Files, after) && after == walk->Stamps && ChangeTimesKept(walk->Files);
  return walk;
}

std::unique_ptr<TAnalysis> AnalyseWalk(TContainer& container, const TDiskLayout& layout, const TVolumeMapArray& maps) {
  auto a = std::make_unique<TAnalysis>();
  a->path_ = container.File() ? container.File()->Path() : container.GetName();
  a->fileSize_ = container.FileSize();
  a->sizeOnDisk_ = container.SizeOnDisk();
  a->files_ = container.FileNames();
  a->layout_ = container.Layout();
  a->facts_ = container.GetFacts();
  a->format_ = container.Format();
  a->virtualSize_ = container.VirtualSize();
  a->sectorSize_ = static_cast<uint32_t>(container.SectorSize());
  a->blockSize_ = container.BlockSize();
  a->blockCount_ = container.BlockCount();
  a->blockCounts_ = container.CountBlocks();
  a->partitioning_ = layout.Scheme;
  if (layout.Partitions.size() != maps.size()) {
    throw EPnxError(rkOther, "The disk layout lists %d volumes but %d maps", layout.Partitions.size(), maps.size());
  }
  a->volumes_.resize(maps.size());
  for (size_t i = 0; i < maps.size(); ++i) {
    FillVolumeReport(a->volumes_[i], layout.Partitions[i], *maps[i]);
    a->discardableBytes_ =
        CheckedAdd(a->discardableBytes_, CheckedMul(maps[i]->DiscardableClusters(), maps[i]->ClusterSize()));
  }
  a->FillDiscardKinds(maps);
  a->trimBlockSize_ = TrimBlockSizeOf(a->path_, a->format_, a->layout_);
  a->freesInPlace_ = FreesInPlaceAt(a->path_, a->format_, a->layout_, a->inPlaceKnown_);
  if (a->trimBlockSize_ == kTableBlockSize) {
    a->FillReclaimableTable(container, maps, kTableBlockSize, a->reclaimableTable_, &a->trimFigures_);
    a->trimTable_ = a->reclaimableTable_;
  } else {
    a->FillReclaimableTable(container, maps, kTableBlockSize, a->reclaimableTable_);
    a->FillReclaimableTable(container, maps, a->trimBlockSize_, a->trimTable_, &a->trimFigures_);
  }
  // The container's own block size is most often the one its trim writes at: no plan again then.
  if (container.BlockSize() == kTableBlockSize || container.BlockSize() == a->trimBlockSize_) {
    const auto& table = container.BlockSize() == kTableBlockSize ? a->reclaimableTable_ : a->trimTable_;
    a->reclaimableAtBlockSize_ = table[0];
    a->reclaimableWithDiscards_ = table[7];
  } else {
    a->reclaimableAtBlockSize_ = ReclaimableBytes(container, maps, kDiscardNone, 0);
    a->reclaimableWithDiscards_ =
        a->HasDiscardKinds() ? ReclaimableBytes(container, maps, kDiscardAll, 0) : a->reclaimableAtBlockSize_;
  }
  a->CapAtSizeOnDisk();
  a->FillInPlaceTable(container, maps);
  return a;
}

bool ReadStoredFigures(const TAnalysis& analysis, int64_t budget, const std::atomic<bool>* stop,
                       std::array<TTrimFigures, 8>& figures) {
  std::unique_ptr<TContainer> container = OpenImage(analysis.Path(), analysis.Format());
  TDiskLayout layout;
  const TVolumeMapArray maps = ReadDiskLayout(*container, layout);
  std::array<TTrimFigures, 8> read{};
  std::unique_ptr<TStoredScan> scan;
  for (int32_t i = 0; i < 8; ++i) {
    if (stop && *stop) return false;
    const TDiscardChoice requested = DiscardChoiceAt(i);
    TDiscardChoice effective;
    for (int k = 0; k < kDiscardKindCount; ++k) effective[k] = requested[k] && analysis.DiscardKinds()[k];
    const int32_t e = DiscardChoiceIndex(effective);
    if (e != i) {
      read[static_cast<size_t>(i)] = read[static_cast<size_t>(e)];
      continue;
    }
    const TTrimPlan plan(*container, maps, requested, analysis.TrimBlockSize());
    const TTrimFigures counted = plan.Figures();
    const TTrimFigures& analysed = analysis.TrimFigures(requested);
    if (counted.BlockCount != analysed.BlockCount || counted.BlockSize != analysed.BlockSize ||
        counted.KeptDataBlocks != analysed.KeptDataBlocks || counted.KeptDataBytes != analysed.KeptDataBytes) {
      return false;
    }
    // The plan without discards comes first and keeps every block the others keep: what its kept
    // blocks store is read once for them all.
    if (!scan) scan = std::make_unique<TStoredScan>(*container, plan, budget, stop);
    if (scan->Stopped()) return false;
    read[static_cast<size_t>(i)] = scan->Refine(plan);
  }
  figures = read;
  return true;
}

std::unique_ptr<TAnalysis> AnalyseFile(const std::string& path, TContainerFormat format) {
  std::unique_ptr<TContainer> container = OpenImage(path, format);
  TVolumeMapArray maps;
  return BuildAnalysis(*container, maps);  // the maps and the container go on every path
}

std::unique_ptr<TAnalysis> AnalyseFile(const std::string& path, TContainerFormat format,
                                       std::shared_ptr<TVolumeWalk>& walk, std::unique_ptr<TContainer>* parsed) {
  TFileStamp beforeParse;
  StampOfPath(path, beforeParse);
  std::unique_ptr<TContainer> container = OpenImage(path, format);
  std::shared_ptr<TVolumeWalk> made = WalkVolumes(*container, beforeParse);
  std::unique_ptr<TAnalysis> analysis = AnalyseWalk(*container, made->Layout, made->Maps);
  made->Analysis = std::make_shared<TAnalysis>(*analysis);
  if (parsed) {
    // The stamps were taken by name: they speak for the parsed tables only if the name still
    // led to the file the container opened.
    TFileStamp own;
    parsed->reset();
    if (made->Reusable && container->CanReleaseFile() && StampOfHandle(container->File()->Handle(), own) &&
        own == made->Stamps[0]) {
      container->ReleaseFile();
      *parsed = std::move(container);
    }
  }
  walk = std::move(made);
  return analysis;
}
