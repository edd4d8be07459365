/*
 * Reads and writes disk images that are nothing but the bytes of the disk, so a block's file
 * offset is its number times the block size. The reader asks the file system once, while opening,
 * which ranges are allocated, and its later answers about blocks, holes and stored bytes come from
 * that snapshot. When one range covers the whole file, the extent list and block bitmap stay null,
 * which the methods take to mean that everything is present. Read-ahead works in data positions,
 * which count stored bytes and leave out the holes. The writer needs a sparse file and sets the
 * final length when it finishes.
 */
#include "engine/image/Image.Raw.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "platform/Platform.Folder.h"

namespace {

constexpr int32_t kRawSectorSize = 512;
constexpr int64_t kRawBlockSize = 1048576;

class TRawContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TRawContainer"; }
  TContainerFormat Format() const override { return cfRaw; }
  // A raw image has no signature: it is only ever chosen by name or by its extension.
  bool Probe(TImageFile& file) const override { return false; }
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override {
    return std::make_unique<TRawContainer>(std::move(file));
  }
};

class TRawWriterClass : public TContainerWriterClass {
 public:
  const char* ClassName() const override { return "TRawWriter"; }
  TContainerFormat Format() const override { return cfRaw; }
  // Matches the writer's constructor, which declines the save when the output cannot be made
  // sparse.
  bool NeedsSparse() const override { return true; }
  int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                       int64_t dataBytes) const override {
    return StoredBlockBytes(dataBlocks, blockSize, dataBytes);
  }
  int64_t EstimateLength(int64_t, int64_t, int64_t, int32_t, int64_t virtualSize) const override { return virtualSize; }
  // The output is one file as long as the whole virtual disk, whatever it stores.
  int64_t EstimateSizeFor(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                          const TContainerFacts& facts) const override {
    return facts.VirtualSize;
  }
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override {
    return std::make_unique<TRawWriter>(fileName, source, blockSize);
  }
};

std::string FolderOf(const std::string& fileName) { return FolderOfPath(fileName); }

}  // namespace

const TContainerClass& RawContainerClass() {
  static const TRawContainerClass cls;
  return cls;
}

const TContainerWriterClass& RawWriterClass() {
  static const TRawWriterClass cls;
  return cls;
}

void RegisterRawFormat() {
  RegisterContainer(&RawContainerClass());
  RegisterWriter(&RawWriterClass());
}

// --- TRawContainer ---

TRawContainer::TRawContainer(std::unique_ptr<TImageFile> file) : TContainer(std::move(file)) {
  const int64_t size = File()->Size();
  if (size == 0) throw EDeclined(rkNotImage, "%s is empty", File()->Path());
  if (size % kRawSectorSize != 0) {
    throw EDeclined(rkNotImage, "%s is %d bytes, not a whole number of %d-byte sectors", File()->Path(), size,
                    kRawSectorSize);
  }
  SetGeometry(cfRaw, size, kRawSectorSize, kRawBlockSize);
  const TExtentArray ranges = File()->AllocatedRanges();
  if (ranges.size() == 1 && ranges[0].Start == 0 && ranges[0].Length == size) {
    dataExtents_ = ranges;
    // One entry more than there are extents, here and in the sparse case, so that entry i + 1
    // exists for every extent i and the last entry is the total of stored bytes.
    dataBefore_ = {0, size};
    return;
  }
  auto allocated = std::make_unique<TExtentList>();
  auto present = std::make_unique<TBitVector>(BlockCount());
  for (const TExtent& r : ranges) {
    // The file system's answer is trusted only inside the file.
    const int64_t end = std::min(CheckedAdd(r.Start, r.Length), size);
    if (r.Start < 0 || r.Start >= end) continue;
    allocated->Add(r.Start, end - r.Start);
    const int64_t first = r.Start / BlockSize();
    // The last byte decides the last block: a range of 8192 bytes at 1044480 ends at 1052672 and
    // marks blocks 0 and 1. A block with any stored byte thus counts as present.
    const int64_t last = (end - 1) / BlockSize();
    present->SetRange(first, last - first + 1, true);
  }
  // The running totals below and the binary searches over them need the ranges in order and
  // without overlap.
  allocated->Normalize();
  dataExtents_ = allocated->ToArray();
  dataBefore_.assign(1, 0);
  for (const TExtent& e : dataExtents_) dataBefore_.push_back(dataBefore_.back() + e.Length);
  allocated_ = std::move(allocated);
  presentBlocks_ = std::move(present);
}

// Turns a file offset into a data position. With extents of 4096 bytes at 0 and 8192 bytes at
// 1048576, the totals are 0, 4096, 12288; offset 1052672 gives 4096 + 4096 = 8192, while any
// offset in the hole between them gives 4096.
int64_t TRawContainer::DataBefore(int64_t offset) const {
  const auto it = std::upper_bound(dataExtents_.begin(), dataExtents_.end(), offset,
                                   [](int64_t off, const TExtent& e) { return off < e.End(); });
  const auto i = static_cast<size_t>(it - dataExtents_.begin());
  int64_t before = dataBefore_[i];
  if (i < dataExtents_.size() && dataExtents_[i].Start < offset) before += offset - dataExtents_[i].Start;
  return before;
}

// Keeps the system reading up to 32 MiB of the file's data ahead of each stream of reads, topped
// up in steps of 16 MiB: scattered reads (file-system metadata, the blocks of a sparse disk, an
// output read back from the device) then overlap on the device instead of waiting one after
// another. A read outside every window starts a new one in place of the least recently used.
void TRawContainer::ReadAhead(int64_t offset) {
  constexpr int64_t kWindow = 33554432;
  constexpr int64_t kStep = 16777216;
  if (dataExtents_.empty()) return;
  const int64_t at = DataBefore(offset);
  const int64_t end = std::min(at + kWindow, dataBefore_.back());
  ++reads_;
  TAheadWindow* oldest = &windows_[0];
  for (TAheadWindow& w : windows_) {
    // The end is inclusive so that a stream arriving exactly at the end of its window continues it
    // instead of taking another.
    if (w.LastUse >= 0 && at >= w.From && at <= w.To) {
      w.LastUse = reads_;
      // Tops up once less than 16 MiB is left ahead. For a window from 0 to 32 MiB, a read at 17
      // MiB leaves 15 MiB, so 32 to 49 MiB is requested. The second test stops repeated requests
      // once the window reaches the end of the data.
      if (w.To - at < kWindow - kStep && end > w.To) {
        Prefetch(w.To, end);
        w.To = end;
      }
      return;
    }
    if (w.LastUse < oldest->LastUse) oldest = &w;
  }
  *oldest = {at, end, reads_};
  Prefetch(at, end);
}

// Asks for the data between data positions from and to.
void TRawContainer::Prefetch(int64_t from, int64_t to) {
  if (from >= to) return;
  // Finds the extent holding the position. A position on a boundary belongs to the later extent:
  // with totals 0, 4096, 12288, position 4096 gives index 1. The first total is 0, so the index
  // cannot fall below zero.
  auto i =
      static_cast<size_t>(std::upper_bound(dataBefore_.begin(), dataBefore_.end(), from) - dataBefore_.begin() - 1);
  for (; i < dataExtents_.size() && dataBefore_[i] < to; ++i) {
    const int64_t s = std::max(from, dataBefore_[i]);
    const int64_t e = std::min(to, dataBefore_[i + 1]);
    File()->Prefetch(dataExtents_[i].Start + (s - dataBefore_[i]), e - s);
  }
}

void TRawContainer::ReadData(int64_t offset, void* buffer, int32_t count) {
  ReadAhead(offset);
  if (!allocated_) {
    TContainer::ReadData(offset, buffer, count);
    return;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t end = offset + count;
  // This path reads the file itself rather than through the base method, so it notes the place of
  // each block it touches, with -1 for an absent one.
  for (int64_t b = offset / BlockSize(); NotesPlaces() && b * BlockSize() < end; ++b) NotePlace(b, BlockFileOffset(b));
  int64_t pos = offset;
  for (int32_t i = allocated_->IndexAfter(offset); i < allocated_->Count() && pos < end; ++i) {
    const TExtent& e = allocated_->Item(i);
    if (e.Start >= end) break;
    const int64_t from = std::max(e.Start, pos);
    const int64_t to = std::min(e.End(), end);
    // Clears the hole before this extent; the caller's buffer may hold old bytes, and holes must
    // read as zeros.
    std::memset(out + (pos - offset), 0, static_cast<size_t>(from - pos));
    File()->Read(from, out + (from - offset), static_cast<int32_t>(to - from));
    pos = to;
  }
  // Clears what follows the last extent, or the whole buffer when the request lies entirely in a
  // hole.
  std::memset(out + (pos - offset), 0, static_cast<size_t>(end - pos));
}

TBlockState TRawContainer::BlockState(int64_t block) {
  CheckBlock(block);
  return !presentBlocks_ || presentBlocks_->GetBit(block) ? bsPresent : bsAbsent;
}

int64_t TRawContainer::BlockFileOffset(int64_t block) {
  return BlockState(block) == bsPresent ? block * BlockSize() : -1;
}

int64_t TRawContainer::NextPresentBlock(int64_t from, int64_t limit) {
  limit = std::min(limit, BlockCount());
  from = std::max<int64_t>(from, 0);
  if (from >= limit) return -1;
  // Without a bitmap every block is present, so the first one in the clamped range is the answer.
  if (!presentBlocks_) return from;
  return presentBlocks_->FindNext(from, true, limit);
}

TBlockCounts TRawContainer::CountBlocks() {
  TBlockCounts counts;
  counts[bsPresent] = presentBlocks_ ? presentBlocks_->CountSet() : BlockCount();
  counts[bsAbsent] = BlockCount() - counts[bsPresent];
  return counts;
}

int64_t TRawContainer::PresentBytes(int64_t offset, int64_t length) {
  if (!presentBlocks_ || length < 1) return TContainer::PresentBytes(offset, length);
  const int64_t first = offset / BlockSize();
  const int64_t last = (CheckedAdd(offset, length) - 1) / BlockSize();
  // The bitmap rules out requests that touch no present block before the extents are measured. The
  // result is in bytes, so a present block may contribute less than its full size.
  if (presentBlocks_->FindNext(first, true, last + 1) < 0) return 0;
  return allocated_->OverlapLength(offset, length);
}

TExtentArray TRawContainer::StoredRanges(int64_t offset, int64_t length) {
  if (!allocated_ || length < 1) return TContainer::StoredRanges(offset, length);
  TExtentArray out;
  const int64_t end = CheckedAdd(offset, length);
  for (int32_t i = allocated_->IndexAfter(offset); i < allocated_->Count(); ++i) {
    const TExtent& e = allocated_->Item(i);
    if (e.Start >= end) break;
    // Both ends are clipped to the request, so the returned ranges never reach outside it.
    const int64_t from = std::max(e.Start, offset);
    out.push_back({from, std::min(e.End(), end) - from});
  }
  return out;
}

// --- TRawWriter ---

TRawWriter::TRawWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
  // Checked before InitBase, so a disk with other sectors is declined before the output is set up.
  if (source.SectorSize() != kRawSectorSize) {
    throw EDeclined(rkCannotSave, "The disk has %d-byte sectors, which a raw image cannot say; choose another format",
                    source.SectorSize());
  }
  InitBase(fileName, source, blockSize);
  if (!File()->SetSparse()) {
    TVolumeSpace space;
    const std::string where = GetVolumeSpace(fileName, space) ? space.VolumePath : FolderOf(fileName);
    throw EDeclined(rkCannotSave,
                    "A raw image cannot shrink on %s (no sparse files); save a copy as VHDX, or use another volume",
                    where);
  }
  DecideHoles(cfRaw);
}

// The place depends on the block number alone, so blocks may arrive in any order and a skipped one
// shifts nothing.
TContainerWriter::TBlockPlace TRawWriter::DoPlaceBlock(int64_t block, int32_t) {
  return {File(), block * BlockSize(), LeavesHoles()};
}

// Blocks left out at the end of the disk would otherwise leave the file short, and the reader
// takes the file's length as the size of the disk.
void TRawWriter::DoFinish() { File()->SetSize(VirtualSize()); }
