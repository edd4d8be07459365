#include "engine/image/Image.Container.h"

#include <algorithm>
#include <cctype>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

const char* const ContainerFormatNames[7] = {"Auto", "Raw", "VHDX", "VHD", "VDI", "VMDK", "QCOW2"};
const char* const ContainerLayoutNames[2] = {"single", "split"};
const char* const OutputLayoutNames[3] = {"keep", "single", "split"};

namespace {

TContainerClasses& ContainerRegistry() {
  static TContainerClasses registry;
  return registry;
}

TContainerWriterClasses& WriterRegistry() {
  static TContainerWriterClasses registry;
  return registry;
}

bool SameAsciiText(const std::string& a, const char* b) {
  const std::string other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = other[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string ContainerFormatName(TContainerFormat format) {
  const auto i = static_cast<int32_t>(format);
  if (i < 0 || i >= static_cast<int32_t>(std::size(ContainerFormatNames))) return Fmt("format %d", i);
  return ContainerFormatNames[i];
}

// --- registries and helpers ---

void RegisterContainer(const TContainerClass* cls) {
  auto& r = ContainerRegistry();
  if (std::find(r.begin(), r.end(), cls) == r.end()) r.push_back(cls);
}

void RegisterWriter(const TContainerWriterClass* cls) {
  auto& r = WriterRegistry();
  if (std::find(r.begin(), r.end(), cls) == r.end()) r.push_back(cls);
}

const TContainerClasses& ListContainers() { return ContainerRegistry(); }
const TContainerWriterClasses& ListWriters() { return WriterRegistry(); }

const TContainerWriterClass* FindWriterClass(TContainerFormat format, TContainerLayout layout) {
  for (const TContainerWriterClass* cls : WriterRegistry()) {
    if (cls->Format() == format && cls->Layout() == layout) return cls;
  }
  return nullptr;
}

const TContainerWriterClass* GetWriterClass(TContainerFormat format, TContainerLayout layout) {
  if (const TContainerWriterClass* cls = FindWriterClass(format, layout)) return cls;
  if (layout == clSplit) {
    throw EDeclined(rkCannotSave, "%s images cannot be written split into pieces", ContainerFormatName(format));
  }
  throw EDeclined(rkCannotSave, "Writing %s images is not supported", ContainerFormatName(format));
}

TContainerLayout ResolveLayout(TOutputLayout output, TContainerFormat format, TContainerLayout sourceLayout) {
  switch (output) {
    case olSingle:
      return clSingle;
    case olSplit:
      return clSplit;
    case olKeep:
      break;
  }
  if (sourceLayout == clSplit && FindWriterClass(format, clSplit) != nullptr) return clSplit;
  return clSingle;
}

bool IsValidBlockSize(int64_t size) {
  return size > 0 && (size & (size - 1)) == 0 && size >= kMinBlockSize && size <= kMaxBlockSize;
}

void CheckGeometry(const std::string& name, int64_t virtualSize, int32_t sectorSize, int64_t blockSize) {
  if (static_cast<uint64_t>(virtualSize) > static_cast<uint64_t>(kMaxVirtualSize)) {
    throw EParseError(rkOther, "%s: virtual size %d is outside 0..%d", name, virtualSize, kMaxVirtualSize);
  }
  if (sectorSize != 512 && sectorSize != 4096) {
    throw EParseError(rkOther, "%s: sector size %d is neither 512 nor 4096", name, sectorSize);
  }
  if (!IsValidBlockSize(blockSize)) {
    throw EParseError(rkOther, "%s: block size %d is not a power of two in %d..%d", name, blockSize, kMinBlockSize,
                      kMaxBlockSize);
  }
}

bool TryParseFormatName(const std::string& s, TContainerFormat& format) {
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(ContainerFormatNames)); ++i) {
    if (SameAsciiText(s, ContainerFormatNames[i])) {
      format = static_cast<TContainerFormat>(i);
      return true;
    }
  }
  format = cfAuto;
  return false;
}

// --- TContainer ---

TContainer::TContainer(std::unique_ptr<TImageFile> file) : file_(std::move(file)) {}

TContainer::~TContainer() = default;

std::string TContainer::GetName() const { return file_ ? file_->Path() : std::string("container"); }

void TContainer::ReadBlockData(int64_t block, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) {
  if (!file_) throw EPnxError(rkOther, "%s has no file to read block %d from", GetName(), block);
  file_->Read(CheckedAdd(fileOffset, inBlock), buffer, count);
}

void TContainer::ReleaseFile() {
  if (!CanReleaseFile()) throw EPnxError(rkOther, "%s cannot be kept without its file", GetName());
  file_.reset();
}

void TContainer::AdoptFile(std::unique_ptr<TImageFile> file) {
  if (file_ || !file) throw EPnxError(rkOther, "%s cannot take over another handle", GetName());
  file_ = std::move(file);
  // The read-ahead asked of the old handle says nothing about the new one.
  SetStreaming(streaming_);
  ForgetFileContents();
  CheckAdoptedFile();
}

void TContainer::SetStreaming(bool on) {
  streaming_ = on;
  streams_ = {};
  streamReads_ = 0;
}

// A read inside a stream's reach (from where it began to what was asked for) follows that
// stream; any other read starts a new one in place of the least recently used.
void TContainer::FollowStream(int64_t offset) {
  ++streamReads_;
  TStreamWindow* oldest = &streams_[0];
  for (TStreamWindow& w : streams_) {
    if (w.LastUse >= 0 && offset >= w.Start && offset <= w.Front) {
      w.LastUse = streamReads_;
      if (offset > w.Pos) {
        w.Ahead = std::max<int64_t>(0, w.Ahead - PresentBytes(w.Pos, offset - w.Pos));
        w.Pos = offset;
      }
      TopUpStream(w);
      return;
    }
    if (w.LastUse < oldest->LastUse) oldest = &w;
  }
  *oldest = {offset, offset, offset, 0, streamReads_};
  TopUpStream(*oldest);
}

// Keeps the system reading up to 32 MiB of stored data ahead of a stream, topped up in steps of
// 16 MiB, over the present blocks in ascending order; runs of blocks that lie one after the
// other in the file go as one request. The window counts the bytes the file holds
// (PresentBytes): in a sparse image whose blocks are mostly holes, 32 MiB of blocks may hold a
// few hundred KiB, and a window of them would keep the device all but idle.
void TContainer::TopUpStream(TStreamWindow& w) {
  constexpr int64_t kWindow = 33554432;
  constexpr int64_t kStep = 16777216;
  if (w.Ahead > kWindow - kStep || w.Front >= virtualSize_) return;
  TImageFile* runFile = nullptr;
  int64_t runFrom = 0, runTo = 0;
  // In a sparse one-file image only the allocated parts of a run are asked for: a read-ahead
  // over a hole makes the system fill page after page with zeros that no read then looks at.
  const TExtentList* host = HostAllocation();
  const auto flush = [&]() {
    if (!runFile || runTo <= runFrom) {
      runFile = nullptr;
      return;
    }
    if (!host || runFile != file_.get()) {
      runFile->Prefetch(runFrom, runTo - runFrom);
    } else {
      for (int32_t i = host->IndexAfter(runFrom); i < host->Count(); ++i) {
        const TExtent& e = host->Item(i);
        if (e.Start >= runTo) break;
        const int64_t from = std::max(e.Start, runFrom);
        runFile->Prefetch(from, std::min(e.End(), runTo) - from);
      }
    }
    runFile = nullptr;
  };
  int64_t b = NextPresentBlock(w.Front / blockSize_, blockCount_);
  for (; b >= 0 && w.Ahead < kWindow; b = NextPresentBlock(b + 1, blockCount_)) {
    const int64_t from = std::max(w.Front, b * blockSize_);
    const int64_t to = std::min(virtualSize_, (b + 1) * blockSize_);
    const int64_t at = BlockFileOffset(b);
    TImageFile* f = at >= 0 ? BlockFile(b) : nullptr;
    int64_t held = to - from;
    if (f) {
      const int64_t s = at + (from - b * blockSize_) - (from == b * blockSize_ ? BlockLead() : 0);
      const int64_t e = at + (to - b * blockSize_);
      if (f != runFile || s != runTo) {
        flush();
        runFile = f;
        runFrom = s;
      }
      runTo = e;
      if (host && f == file_.get()) held = host->OverlapLength(at + (from - b * blockSize_), to - from);
    }
    w.Ahead += held;
    w.Front = to;
  }
  flush();
  if (b < 0) w.Front = virtualSize_;
}

void TContainer::ReadData(int64_t offset, void* buffer, int32_t count) {
  if (streaming_) FollowStream(offset);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int64_t pos = offset + done;
    const int64_t block = pos / blockSize_;
    const int64_t inBlock = pos % blockSize_;
    auto n = static_cast<int32_t>(std::min<int64_t>(blockSize_ - inBlock, count - done));
    const int64_t fileOffset = BlockFileOffset(block);
    if (fileOffset < 0) {
      NotePlace(block, -1);
      std::fill_n(out + done, n, uint8_t{0});
    } else {
      n = static_cast<int32_t>(n + FollowingInFile(block, fileOffset, count - done - n));
      // The blocks after it that go with it lie one block apart in the file.
      for (int64_t b = block; b * blockSize_ < pos + n; ++b) {
        NotePlace(b, fileOffset + (b - block) * blockSize_);
      }
      ReadBlockData(block, fileOffset, inBlock, out + done, n);
    }
    done += n;
  }
}

// Blocks whose data lies one after the other in one file are read in one request: a read of
// 64 KiB clusters one at a time costs the system a copy and a call per cluster.
int64_t TContainer::FollowingInFile(int64_t block, int64_t fileOffset, int64_t wanted) {
  if (BlockLead() != 0 || wanted <= 0) return 0;
  TImageFile* file = BlockFile(block);
  int64_t more = 0;
  for (int64_t b = block + 1; more < wanted && b < blockCount_; ++b) {
    const int64_t at = BlockFileOffset(b);
    if (at < 0 || at != fileOffset + (b - block) * blockSize_ || BlockFile(b) != file) break;
    more += std::min(blockSize_, wanted - more);
  }
  return more;
}

void TContainer::ForgetFileContents() {}

int64_t TContainer::NextPresentBlock(int64_t from, int64_t limit) {
  limit = std::min(limit, blockCount_);
  for (int64_t b = std::max<int64_t>(from, 0); b < limit; ++b) {
    if (BlockState(b) == bsPresent) return b;
  }
  return -1;
}

TBlockCounts TContainer::CountBlocks() {
  TBlockCounts counts;
  for (int64_t b = 0; b < blockCount_; ++b) ++counts[BlockState(b)];
  return counts;
}

// Bytes the image stores for the range: in a sparse image file, a present block's zero runs that
// the host left as holes take no room, so only the allocated bytes behind its data count. That
// keeps what a trim frees within what the image takes on disk.
int64_t TContainer::PresentBytes(int64_t offset, int64_t length) {
  if (length <= 0) return 0;
  const int64_t end = CheckedAdd(offset, length);
  const int64_t last = (end - 1) / blockSize_;
  const TExtentList* host = HostAllocation();
  int64_t sum = 0;
  for (int64_t b = NextPresentBlock(offset / blockSize_, last + 1); b >= 0; b = NextPresentBlock(b + 1, last + 1)) {
    const int64_t from = std::max(b * blockSize_, offset);
    const int64_t to = std::min(end, (b + 1) * blockSize_);
    const int64_t at = host ? BlockFileOffset(b) : -1;
    sum += at >= 0 ? host->OverlapLength(CheckedAdd(at, from - b * blockSize_), to - from) : to - from;
  }
  return sum;
}

namespace {
void AppendRange(TExtentArray& out, int64_t from, int64_t to) {
  if (to <= from) return;
  if (!out.empty() && out.back().End() == from) {
    out.back().Length += to - from;
  } else {
    out.push_back({from, to - from});
  }
}
}  // namespace

// The present blocks; in an image that is one sparse file, narrowed to the bytes of each block
// that the file stores: a block's bytes in a hole of the file read as zero, since no format
// opened here changes the bytes it stores (compressed and encrypted images are refused) and a
// sector bitmap only clears bytes. Reads then follow the data, not the blocks around it.
TExtentArray TContainer::StoredRanges(int64_t offset, int64_t length) {
  TExtentArray out;
  if (length <= 0) return out;
  const int64_t end = CheckedAdd(offset, length);
  const int64_t last = (end - 1) / blockSize_;
  const TExtentList* host = HostAllocation();
  for (int64_t b = NextPresentBlock(offset / blockSize_, last + 1); b >= 0; b = NextPresentBlock(b + 1, last + 1)) {
    const int64_t from = std::max(b * blockSize_, offset);
    const int64_t to = std::min(end, (b + 1) * blockSize_);
    const int64_t at = host && BlockFile(b) == file_.get() ? BlockFileOffset(b) : -1;
    if (at < 0) {
      AppendRange(out, from, to);
      continue;
    }
    const int64_t fileFrom = CheckedAdd(at, from - b * blockSize_);
    const int64_t fileTo = fileFrom + (to - from);
    for (int32_t i = host->IndexAfter(fileFrom); i < host->Count(); ++i) {
      const TExtent& e = host->Item(i);
      if (e.Start >= fileTo) break;
      AppendRange(out, from + (std::max(e.Start, fileFrom) - fileFrom), from + (std::min(e.End(), fileTo) - fileFrom));
    }
  }
  return out;
}

const TExtentList* TContainer::HostAllocation() {
  if (hostAsked_) return hostAllocated_.get();
  hostAsked_ = true;
  // Only a format that keeps each present block whole in its one file is measured this way.
  if (!file_ || FileNames().size() != 1 || !file_->IsSparse()) return nullptr;
  const TExtentArray ranges = file_->AllocatedRanges();
  if (ranges.size() == 1 && ranges[0].Start == 0 && ranges[0].Length == file_->Size()) return nullptr;
  auto list = std::make_unique<TExtentList>();
  for (const TExtent& r : ranges) list->Add(r.Start, r.Length);
  list->Normalize();
  hostAllocated_ = std::move(list);
  return hostAllocated_.get();
}

int64_t TContainer::SizeOnDisk() { return SizeOnDiskOf(FileNames(), file_.get()); }

std::vector<std::string> TContainer::FileNames() const {
  if (!file_) return {};
  return {file_->Path()};
}

bool TContainer::ReadPastCache(bool on) { return file_ && file_->ReadPastCache(on); }

std::vector<const TImageFile*> TContainer::OpenFiles() const {
  if (!file_) return {};
  return {file_.get()};
}

int64_t TContainer::FileSize() const { return file_ ? file_->Size() : 0; }

TContainerFacts TContainer::GetFacts() const {
  TContainerFacts facts;
  facts.VirtualSize = virtualSize_;
  facts.Format = format_;
  facts.Layout = Layout();
  facts.FileCount = static_cast<int32_t>(FileNames().size());
  facts.LargestPiece = 0;
  return facts;
}

void TContainer::SetGeometry(TContainerFormat format, int64_t virtualSize, int32_t sectorSize, int64_t blockSize) {
  if (format == cfAuto) throw EPnxError(rkOther, "A container must report a concrete format");
  CheckGeometry(GetName(), virtualSize, sectorSize, blockSize);
  format_ = format;
  virtualSize_ = virtualSize;
  sectorSize_ = sectorSize;
  blockSize_ = blockSize;
  blockCount_ = CeilDiv(virtualSize, blockSize);
}

void TContainer::CheckBlock(int64_t block) const {
  if (block < 0 || block >= blockCount_) {
    throw EPnxError(rkOther, "Block %d is outside the %d-block image", block, blockCount_);
  }
}

namespace {
bool InsideDisk(int64_t offset, int32_t count, int64_t size) {
  return offset >= 0 && count >= 0 && offset <= size && count <= size - offset;
}
}  // namespace

void TContainer::Read(int64_t offset, void* buffer, int32_t count) {
  if (!InsideDisk(offset, count, virtualSize_)) {
    throw EParseError(rkOther, "Read of %d bytes at %d exceeds the %d-byte virtual disk", count, offset, virtualSize_);
  }
  if (count == 0) return;
  ReadData(offset, buffer, count);
}

std::unique_ptr<TParseBuffer> TContainer::ReadStructure(const std::string& name, int64_t offset, int32_t count) {
  if (!InsideDisk(offset, count, virtualSize_)) {
    throw EParseError(rkOther, "%s at 0x%x (%d bytes) lies beyond the %d-byte virtual disk", name, offset, count,
                      virtualSize_);
  }
  TBytes data(static_cast<size_t>(count));
  if (count > 0) ReadData(offset, data.data(), count);
  return std::make_unique<TParseBuffer>(name, std::move(data), offset);
}

bool TContainer::AnyBlockPresent(int64_t offset, int64_t length) {
  if (length <= 0) return false;
  const int64_t last = (CheckedAdd(offset, length) - 1) / blockSize_;
  return NextPresentBlock(offset / blockSize_, last + 1) >= 0;
}

// --- TContainerWriter ---

TContainerWriter::TContainerWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
  InitBase(fileName, source, blockSize);
}

void TContainerWriter::InitBase(const std::string& fileName, TContainer& source, int64_t blockSize) {
  if (!IsValidBlockSize(blockSize)) {
    throw EPnxError(rkOther, "Block size %d is not a power of two in %d..%d", blockSize, kMinBlockSize, kMaxBlockSize);
  }
  virtualSize_ = source.VirtualSize();
  blockSize_ = blockSize;
  blockCount_ = CeilDiv(virtualSize_, blockSize_);
  written_ = std::make_unique<TBitVector>(blockCount_);
  file_ = TImageFile::Create(fileName, false);
  // Only now is the file ours: a name set before the create could make the destructor delete a
  // file that was already there.
  fileName_ = fileName;
  finalName_ = fileName;
}

TContainerWriter::~TContainerWriter() {
  file_.reset();
  if (!fileName_.empty() && !finished_) DeletePlainFile(fileName_);
}

void TContainerWriter::ClaimBlock(int64_t block) {
  if (finished_) throw EPnxError(rkOther, "%s is already finished", fileName_);
  if (partBlock_ >= 0) throw EPnxError(rkOther, "Block %d is still being written", partBlock_);
  if (block < 0 || block >= blockCount_) {
    throw EPnxError(rkOther, "Block %d is outside the %d-block image", block, blockCount_);
  }
  if (written_->GetBit(block)) throw EPnxError(rkOther, "Block %d was already written", block);
  written_->SetBit(block);
}

void TContainerWriter::WriteBlock(int64_t block, const void* buffer, int32_t size) {
  BeginBlock(block, size);
  WritePart(buffer, size);
  EndBlock();
}

void TContainerWriter::BeginBlock(int64_t block, int32_t size) {
  if (partBlock_ >= 0) throw EPnxError(rkOther, "Block %d is still being written", partBlock_);
  // A block given the wrong size is still claimed: nothing may be written to it afterwards.
  ClaimBlock(block);
  const int64_t expected = std::min(blockSize_, virtualSize_ - block * blockSize_);
  if (size != expected) throw EPnxError(rkOther, "Block %d needs %d bytes, got %d", block, expected, size);
  part_ = DoPlaceBlock(block, size);
  partBlock_ = block;
  partSize_ = size;
  partDone_ = 0;
}

void TContainerWriter::WritePart(const void* data, int32_t count) {
  if (partBlock_ < 0) throw EPnxError(rkOther, "No block is being written");
  if (count < 0 || count > partSize_ - partDone_) {
    throw EPnxError(rkOther, "Block %d needs %d more bytes, got %d", partBlock_, partSize_ - partDone_, count);
  }
  const int64_t at = CheckedAdd(part_.Offset, partDone_);
  if (data) {
    WriteImageData(*part_.File, at, data, count, part_.Holes);
  } else if (!part_.Holes) {
    // Zeros are written only where holes are not wanted; elsewhere the gap stays one.
    static const TBytes zeros(131072, 0);
    for (int32_t d = 0; d < count;) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(count - d, static_cast<int64_t>(zeros.size())));
      part_.File->Write(at + d, zeros.data(), n);
      d += n;
    }
  }
  partDone_ += count;
}

void TContainerWriter::EndBlock() {
  if (partBlock_ < 0) throw EPnxError(rkOther, "No block is being written");
  if (partDone_ != partSize_) {
    throw EPnxError(rkOther, "Block %d got %d of its %d bytes", partBlock_, partDone_, partSize_);
  }
  partBlock_ = -1;
  part_ = TBlockPlace();
  ++writtenCount_;
}

void TContainerWriter::SkipBlock(int64_t block) {
  ClaimBlock(block);
  DoSkipBlock(block);
  ++skippedCount_;
}

bool TContainerWriter::Finish() {
  if (finished_) return true;
  if (partBlock_ >= 0) throw EPnxError(rkOther, "Block %d is still being written", partBlock_);
  DoFinish();
  file_->Flush();
  // What tells this output from any other file under its name stays until all else is durable.
  if (file_->LetGoOfTag()) file_->Flush();
  finished_ = true;
  return true;
}

int64_t TContainerWriter::FileSize() const { return file_ ? file_->Size() : 0; }

int64_t TContainerWriter::SizeOnDisk() { return SizeOnDiskOf(FileNames(), file_.get()); }

void TContainerWriter::DecideHoles(TContainerFormat format) {
  leavesHoles_ = file_ && WritersLeaveHoles(format) && file_->SetSparse();
}

void TContainerWriter::WriteData(TImageFile& file, int64_t offset, const void* data, int32_t count) const {
  WriteImageData(file, offset, data, count, leavesHoles_);
}

void WriteImageData(TImageFile& file, int64_t offset, const void* data, int32_t count, bool leaveHoles) {
  constexpr int32_t kPiece = 4096;
  constexpr int32_t kRun = 131072;
  const auto* bytes = static_cast<const uint8_t*>(data);
  int32_t d = 0;
  while (d < count) {
    int32_t f = d + std::min(count - d, kPiece);
    if (leaveHoles && IsAllZero(bytes + d, f - d)) {
      d = f;
      continue;
    }
    while (f < count && f - d < kRun) {
      const int32_t n = std::min(count - f, kPiece);
      if (leaveHoles && IsAllZero(bytes + f, n)) break;
      f += n;
    }
    file.Write(offset + d, bytes + d, f - d);
    d = f;
  }
}

bool WritersLeaveHoles(TContainerFormat format) { return OsLeaveHolesIn(ContainerFormatName(format)); }

int64_t SizeOnDiskOf(const std::vector<std::string>& names, TImageFile* open) {
  int64_t sum = 0;
  for (const std::string& name : names) {
    const int64_t bytes = open && name == open->Path() ? open->AllocatedSize() : AllocatedSizeOf(name);
    sum = CheckedAdd(sum, bytes);
  }
  return sum;
}

std::vector<std::string> TContainerWriter::FileNames() const { return {fileName_}; }

// --- TContainerWriterClass ---

std::vector<std::string> TContainerWriterClass::FileNamesFor(const std::string& fileName, const std::string& finalName,
                                                             const TContainerFacts& facts) const {
  return {fileName};
}

int64_t TContainerWriterClass::EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                                            int32_t fileCount, int64_t dataBytes) const {
  int64_t size = CheckedMul(dataBlocks, blockSize);
  size = CheckedAdd(size, 8388608);
  size = CheckedAdd(size, CheckedMul(totalBlocks, 16));
  return CheckedAdd(size, CheckedMul(dataBlocks, 512));
}

int64_t TContainerWriterClass::EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                                              int32_t fileCount, int64_t) const {
  return EstimateSize(totalBlocks, dataBlocks, blockSize, fileCount, -1);
}

int64_t TContainerWriterClass::EstimateSizeFor(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                                               const TContainerFacts& facts) const {
  return EstimateLength(totalBlocks, dataBlocks, blockSize, 1, facts.VirtualSize);
}

int64_t StoredBlockBytes(int64_t dataBlocks, int64_t blockSize, int64_t dataBytes) {
  const int64_t full = CheckedMul(dataBlocks, blockSize);
  if (dataBytes < 0) return full;
  return std::min(full, CheckedAdd(CheckedMul(dataBlocks, 8192), dataBytes));
}

int64_t HeldOnVolume(TContainerFormat format, int64_t withHoles, int64_t length) {
  return WritersLeaveHoles(format) ? std::min(withHoles, length) : length;
}

EDeclined TruncatedFile(const TImageFile& file, const std::string& detail) {
  return TruncatedFileError(file.Path(), detail);
}
