#include "engine/app/App.Verify.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/app/App.Plan.h"
#include "engine/core/Core.Bits.h"
#include "engine/image/Image.Open.h"
#include "engine/volume/Volume.Walk.h"
#include "platform/Platform.Folder.h"

namespace {

constexpr int64_t kReportStep = 4194304;        // 4 MiB
constexpr int64_t kFigureWindow = 68719476736;  // 64 GiB
// Written blocks smaller than this are read back together, this much at a time; blocks whose
// size is not a multiple of the checksum's 4 KiB pieces go one by one.
constexpr int64_t kRunBytes = 1048576;  // 1 MiB
constexpr int64_t kRunAlign = 4096;

void CompareGeometry(TContainer& source, TContainer& output) {
  if (output.VirtualSize() != source.VirtualSize()) {
    throw EVerifyFailed(rkVerifyFailed, "Output is %d bytes, the source %d", output.VirtualSize(),
                        source.VirtualSize());
  }
  if (output.SectorSize() != source.SectorSize()) throw EVerifyFailed(rkVerifyFailed, "Output changed the sector size");
  if (output.Format() == source.Format() && output.Description() != source.Description()) {
    throw EVerifyFailed(rkVerifyFailed, "Output changed the disk identity");
  }
}

[[noreturn]] void RaiseDifference(const char* what, int64_t offset) {
  throw EVerifyFailed(rkVerifyFailed, "%s differs at virtual offset %d", what, offset);
}

// Bytes [from, to) of one block's buffers (from the block's offset base) must be equal.
void CompareRange(const TBytes& a, const TBytes& b, int64_t base, int64_t from, int64_t to) {
  if (to <= from) return;
  const size_t i = static_cast<size_t>(from - base);
  const size_t n = static_cast<size_t>(to - from);
  if (std::memcmp(a.data() + i, b.data() + i, n) == 0) return;
  size_t k = 0;
  while (a[i + k] == b[i + k]) ++k;
  RaiseDifference("Output", base + static_cast<int64_t>(i + k));
}

void CheckZero(const TBytes& b, int64_t base, int64_t from, int64_t to) {
  if (to <= from) return;
  const size_t i = static_cast<size_t>(from - base);
  const size_t n = static_cast<size_t>(to - from);
  if (IsAllZero(b.data() + i, static_cast<int64_t>(n))) return;
  size_t k = 0;
  while (b[i + k] == 0) ++k;
  RaiseDifference("A free cluster is not zero: output", base + static_cast<int64_t>(i + k));
}

// Bytes free on both sides, over the whole disk: the figures of the result (everything else
// counts as compared, with zero-free the free bytes as checked), windowed to bound the lists.
int64_t FreeOnBothSides(const TTrimPlan& source, const TTrimPlan& output, int64_t size) {
  int64_t total = 0;
  for (int64_t pos = 0; pos < size; pos += kFigureWindow) {
    const int64_t len = std::min(kFigureWindow, size - pos);
    for (const TExtent& e : IntersectExtents(source.FreeExtents(pos, len), output.FreeExtents(pos, len))) {
      total += e.Length;
    }
  }
  return total;
}

// A part of a block in a job's buffer: bytes [From, From + Count) of the block, at At in the
// buffer. The part that ends the block (Last) has its checksum compared with Sum.
struct TSumPiece {
  int64_t Block = 0;
  int64_t From = 0;
  int64_t At = 0;
  int64_t Count = 0;
  bool Last = false;
  uint64_t Sum = 0;
};

// Bytes [Offset, Offset + Length) of a disk as read for their checksums (ReadStoredForSum over
// Stored, their stored ranges), and the parts of blocks they hold.
struct TSumJob {
  TBytes Bytes;
  int64_t Offset = 0;
  int64_t Length = 0;
  TExtentArray Stored;
  std::vector<TSumPiece> Pieces;
};

// Takes the checksums of blocks on a thread of its own while the caller reads the next ones, so
// that checking what was written costs what reading it costs. The caller takes a job (a buffer
// of kRunBytes; it waits while all kPipeJobs are out), reads into it and hands it over; the
// hasher sums the jobs in the order handed, a block's parts one after another. The first block
// whose sum differs stops the summing; an exception of the hasher is raised again by the
// caller's next call. The destructor stops the hasher and waits for it.
class TSumPipe {
 public:
  // With clearFree, the bytes free in the plan are cleared before they are summed (a source read
  // again with zero-free, whose copy left them out of its sums the same way).
  TSumPipe(const TTrimPlan& plan, bool zeroFree, bool clearFree)
      : plan_(plan), zeroFree_(zeroFree), clearFree_(clearFree), thread_([this] { Run(); }) {}
  ~TSumPipe() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TSumPipe(const TSumPipe&) = delete;
  TSumPipe& operator=(const TSumPipe&) = delete;

  TSumJob Take() {
    TSumJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return error_ || !free_.empty() || made_ < kPipeJobs; });
      if (error_) std::rethrow_exception(error_);
      if (!free_.empty()) {
        job.Bytes = std::move(free_.back());
        free_.pop_back();
        return job;
      }
      ++made_;
    }
    job.Bytes.resize(static_cast<size_t>(kRunBytes));
    return job;
  }

  void Hand(TSumJob job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error_) std::rethrow_exception(error_);
      queue_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

  // Waits until every job handed over is summed; the first block whose sum differed, -1 when none.
  int64_t Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return error_ || (queue_.empty() && !busy_); });
    if (error_) std::rethrow_exception(error_);
    return mismatch_.load();
  }
  // The first block found to differ so far, without waiting; -1 when none yet.
  int64_t Mismatch() const { return mismatch_.load(); }
  // Bytes of the blocks whose sums matched (read after Finish).
  int64_t BytesMatched() const { return matched_; }

 private:
  static constexpr int32_t kPipeJobs = 4;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      TSumJob job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool skip = error_ || mismatch_.load() >= 0;
      lock.unlock();
      std::exception_ptr error;
      if (!skip) {
        try {
          Sum(job);
        } catch (...) {
          error = std::current_exception();
        }
      }
      lock.lock();
      if (error && !error_) error_ = error;
      busy_ = false;
      free_.push_back(std::move(job.Bytes));
      changed_.notify_all();
    }
  }

  void Sum(TSumJob& job) {
    if (clearFree_) {
      for (const TExtent& e : plan_.FreeExtents(job.Offset, job.Length)) {
        std::memset(job.Bytes.data() + (e.Start - job.Offset), 0, static_cast<size_t>(e.Length));
      }
    }
    for (const TSumPiece& p : job.Pieces) {
      if (!current_ || currentBlock_ != p.Block) {
        current_.emplace(plan_, p.Block, zeroFree_);
        currentBlock_ = p.Block;
      }
      current_->Add(p.From, job.Bytes.data() + p.At, p.Count, RangesWithin(job.Stored, job.Offset + p.At, p.Count));
      if (!p.Last) continue;
      if (current_->Finish() != p.Sum) {
        mismatch_.store(p.Block);
        return;
      }
      matched_ += plan_.BlockLength(p.Block);
      current_.reset();
    }
  }

  const TTrimPlan& plan_;
  const bool zeroFree_;
  const bool clearFree_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TSumJob> queue_;  // handed over, not yet summed
  std::vector<TBytes> free_;   // buffers back from the hasher
  int32_t made_ = 0;
  bool busy_ = false;  // the hasher sums a job
  bool stop_ = false;
  std::exception_ptr error_;
  std::atomic<int64_t> mismatch_{-1};
  // The hasher's own: the block it sums, and the bytes of the blocks that matched.
  std::optional<TBlockSum> current_;
  int64_t currentBlock_ = -1;
  int64_t matched_ = 0;
  std::thread thread_;  // last: it starts once everything above is made
};

// How many of the written blocks from first on (at most count) are read together: blocks that
// follow one another on the disk, each smaller than a run and a whole number of the checksum's
// 4 KiB pieces, and each passing also, up to kRunBytes. A block of kRunBytes or more goes alone.
template <class F>
int64_t RunOfAdjacent(const TTrimPlan& plan, const TWrittenBlock* first, int64_t count, F&& also) {
  const int64_t size = plan.BlockSize();
  if (size >= kRunBytes || size % kRunAlign != 0) return 1;
  int64_t n = 0;
  while (n < count && n < kRunBytes / size && first[n].Block == first[0].Block + n && also(first[n].Block)) ++n;
  return std::max<int64_t>(n, 1);
}

// Reads blocks that follow one another on the disk (first to first + count - 1) from container
// for their checksums, kRunBytes at a time (a read per 64 KiB cluster would cost the system a
// call and a copy per cluster), and hands them to pipe; a block larger than that goes in parts.
// Returns the bytes read.
int64_t HandRun(TContainer& container, const TTrimPlan& plan, TSumPipe& pipe, const TWrittenBlock* first,
                int64_t count) {
  const TWrittenBlock& last = first[count - 1];
  const int64_t offset = plan.BlockOffset(first[0].Block);
  const int64_t end = plan.BlockOffset(last.Block) + plan.BlockLength(last.Block);
  int64_t read = 0, k = 0;
  for (int64_t at = offset; at < end; at += kRunBytes) {
    const int64_t n = std::min(kRunBytes, end - at);
    TSumJob job = pipe.Take();
    job.Offset = at;
    job.Length = n;
    job.Stored = container.StoredRanges(at, n);
    // A part the container stores nothing of adds nothing to a sum: nothing to read.
    if (!job.Stored.empty()) ReadStoredForSum(container, at, n, job.Bytes.data(), job.Stored);
    for (const TExtent& e : job.Stored) read += e.Length;
    job.Pieces.clear();
    for (; k < count; ++k) {
      const int64_t blockOffset = plan.BlockOffset(first[k].Block);
      const int64_t blockEnd = blockOffset + plan.BlockLength(first[k].Block);
      const int64_t from = std::max(at, blockOffset);
      const int64_t to = std::min(at + n, blockEnd);
      job.Pieces.push_back({first[k].Block, from - blockOffset, from - at, to - from, to == blockEnd, first[k].Sum});
      if (to < blockEnd) break;  // the block goes on in the next job
    }
    pipe.Hand(std::move(job));
  }
  return read;
}

// Checks the blocks a verification looks at: those the rebuild wrote against their checksums
// (read here, summed by the pipe's hasher), the rest by comparing them with the source in parts
// of at most kBlockPart, so that what it holds does not grow with the block size.
class TBlockCheck {
 public:
  TBlockCheck(TContainer& source, TContainer& output, const TTrimPlan& sourcePlan, const TTrimPlan& outputPlan,
              bool zeroFree, TVerifyResult& result)
      : source_(source),
        output_(output),
        sourcePlan_(sourcePlan),
        outputPlan_(outputPlan),
        zeroFree_(zeroFree),
        result_(result),
        pipe_(sourcePlan, zeroFree, false) {}

  // Whether the two sides' file systems agree about a block, so that its checksum tells.
  bool SumTells(int64_t block) const {
    const int64_t offset = sourcePlan_.BlockOffset(block);
    const int64_t length = sourcePlan_.BlockLength(block);
    return sourcePlan_.FreeExtents(offset, length) == outputPlan_.FreeExtents(offset, length);
  }

  // How many of the written blocks from first on (at most count) are checked together: blocks
  // whose checksums tell, read as one run. A block that must be compared goes alone.
  int64_t RunLength(const TWrittenBlock* first, int64_t count) const {
    return RunOfAdjacent(sourcePlan_, first, count, [&](int64_t block) { return SumTells(block); });
  }

  // Blocks the rebuild wrote, one after another on the disk: the output's bytes of them are read
  // and handed to the hasher, each block's to give the checksum taken when it was written. A
  // block whose sides' file systems disagree is compared with the source byte by byte instead.
  void CheckWrittenRun(const TWrittenBlock* first, int64_t count) {
    if (count == 1 && !SumTells(first[0].Block)) {
      CompareInOrder(first[0].Block);
      return;
    }
    result_.BytesReadBack += HandRun(output_, sourcePlan_, pipe_, first, count);
    if (pipe_.Mismatch() >= 0) RaiseAt(pipe_.Finish());
  }

  // A block compared with the source; a difference the hasher found in an earlier block is the
  // one told.
  void CompareInOrder(int64_t block) {
    try {
      Compare(block);
    } catch (const EVerifyFailed&) {
      const int64_t earlier = pipe_.Finish();
      if (earlier >= 0) RaiseAt(earlier);
      throw;
    }
  }

  // Waits for the hasher: a block whose sum differed fails the verification.
  void Finish() {
    const int64_t bad = pipe_.Finish();
    if (bad >= 0) RaiseAt(bad);
    result_.BytesMatched += pipe_.BytesMatched();
  }

  // A block the rebuild read as zero and did not write, which the output stores nothing of:
  // it reads as zero there too.
  void NoteZeroBlock(int64_t block) { result_.BytesMatched += sourcePlan_.BlockLength(block); }

 private:
  // A written block whose output does not give its checksum: the comparison with the source
  // tells where; where the source no longer reads as it did while the block was written, the
  // block's start.
  [[noreturn]] void RaiseAt(int64_t block) {
    Compare(block);
    RaiseDifference("Output", sourcePlan_.BlockOffset(block));
  }

  // Old-style comparison of one block with the source: every byte that some volume uses on
  // either side must be equal; with zero-free the rest must read as zero in the output.
  void Compare(int64_t block) {
    const int64_t offset = sourcePlan_.BlockOffset(block);
    const int64_t length = sourcePlan_.BlockLength(block);
    const bool data = sourcePlan_.BlockHasData(block);
    if (a_.empty()) {
      a_.resize(static_cast<size_t>(std::min(sourcePlan_.BlockSize(), kBlockPart)));
      b_.resize(a_.size());
    }
    for (int64_t at = offset; at < offset + length; at += kBlockPart) {
      const int64_t n = std::min(kBlockPart, offset + length - at);
      if (data) {
        source_.Read(at, a_.data(), static_cast<int32_t>(n));
      } else {
        std::memset(a_.data(), 0, static_cast<size_t>(n));
      }
      ReadOutput(at, n);
      const TExtentArray free = IntersectExtents(sourcePlan_.FreeExtents(at, n), outputPlan_.FreeExtents(at, n));
      int64_t pos = at;
      for (const TExtent& f : free) {
        CompareRange(a_, b_, at, pos, f.Start);
        result_.BytesMatched += std::max<int64_t>(0, f.Start - pos);
        if (zeroFree_) CheckZero(b_, at, f.Start, f.End());
        pos = f.End();
      }
      CompareRange(a_, b_, at, pos, at + n);
      result_.BytesMatched += std::max<int64_t>(0, at + n - pos);
    }
  }

  // Reads what the output stores of the range into b_ (the rest reads as zero).
  void ReadOutput(int64_t offset, int64_t length) {
    const TExtentArray stored = output_.StoredRanges(offset, length);
    ReadStored(output_, offset, length, b_.data(), stored);
    for (const TExtent& e : stored) result_.BytesReadBack += e.Length;
  }

  TContainer& source_;
  TContainer& output_;
  const TTrimPlan& sourcePlan_;
  const TTrimPlan& outputPlan_;
  bool zeroFree_;
  TVerifyResult& result_;
  TBytes a_;  // the two sides of a comparison, once one is made
  TBytes b_;
  TSumPipe pipe_;  // last: its hasher stops before anything above goes
};

// The first block at or after from that the output's plan keeps and the source's does not, and
// that holds source data; -1 when none.
int64_t NextOutputOnlyKept(const TTrimPlan& sourcePlan, const TTrimPlan& outputPlan, int64_t from) {
  int64_t c = from;
  while (c >= 0 && c < outputPlan.BlockCount()) {
    c = outputPlan.Kept().FindNext(c, true);
    if (c < 0) return -1;
    if (sourcePlan.IsKept(c)) {
      c = sourcePlan.Kept().FindNext(c, false);
      continue;
    }
    const int64_t d = sourcePlan.NextDataBlock(c);
    if (d == c || d < 0) return d;
    c = d;
  }
  return -1;
}

[[noreturn]] void RaiseSourceChanged(const std::string& name) {
  throw ESourceChanged(rkInUse, "%s changed after it was analysed; nothing was changed; analyse it again", name);
}

// The source parsed anew from its files, in the format it had: a file that no longer parses
// changed since.
std::unique_ptr<TContainer> ParseSourceAgain(const TContainer& planned, const std::string& name) {
  try {
    return OpenImage(name, planned.Format());
  } catch (const EParseError&) {
    RaiseSourceChanged(name);
  }
}

// The parts of the sorted, merged ranges a that the sorted, merged ranges b leave uncovered.
TExtentArray ExtentsOutside(const TExtentArray& a, const TExtentArray& b) {
  TExtentArray out;
  size_t j = 0;
  for (const TExtent& e : a) {
    int64_t pos = e.Start;
    while (j < b.size() && b[j].End() <= pos) ++j;
    for (size_t k = j; k < b.size() && b[k].Start < e.End(); ++k) {
      if (b[k].Start > pos) out.push_back({pos, b[k].Start - pos});
      pos = std::max(pos, b[k].End());
    }
    if (pos < e.End()) out.push_back({pos, e.End() - pos});
  }
  return out;
}

// Whether the bytes of the ranges read as zero.
bool ReadsAsZero(TContainer& container, const TExtentArray& ranges) {
  TBytes buffer;
  for (const TExtent& e : ranges) {
    for (int64_t at = e.Start; at < e.End(); at += kRunBytes) {
      const int64_t n = std::min(kRunBytes, e.End() - at);
      buffer.resize(static_cast<size_t>(n));
      container.Read(at, buffer.data(), static_cast<int32_t>(n));
      if (!IsAllZero(buffer.data(), n)) return false;
    }
  }
  return true;
}

// Whether fresh (parsed just now) is the disk the plan was made on, as far as the tables of the
// parse that the trim's container (planned) made tell: the same geometry and files, and the same
// blocks stored at the same places. planned is asked only what its parse kept (presence bits, and
// the places or, where it gave up keeping them, their sum); never a table it may read again.
// Without presence, which blocks are present is left out (the caller compares what is stored).
bool SameParse(TContainer& planned, TContainer& fresh, bool presence) {
  if (planned.Format() != fresh.Format() || planned.VirtualSize() != fresh.VirtualSize() ||
      planned.SectorSize() != fresh.SectorSize() || planned.BlockSize() != fresh.BlockSize() ||
      planned.Description() != fresh.Description() || planned.FileNames() != fresh.FileNames()) {
    return false;
  }
  if (!presence) return true;
  if (planned.CountBlocks().Count != fresh.CountBlocks().Count) return false;
  uint64_t plannedSum = 0, freshSum = 0;
  const bool sums = planned.ParsedPlaces(plannedSum) && fresh.ParsedPlaces(freshSum);
  if (sums && plannedSum != freshSum) return false;
  const int64_t count = planned.BlockCount();
  for (int64_t from = 0; from < count;) {
    const int64_t p = planned.NextPresentBlock(from, count);
    if (p != fresh.NextPresentBlock(from, count)) return false;
    if (p < 0) break;
    if (!sums && planned.BlockFileOffset(p) != fresh.BlockFileOffset(p)) return false;
    from = p + 1;
  }
  return true;
}

// Whether the trim read every block from where fresh finds it now: the places it noted as it read
// them, against fresh's places of the blocks in the ranges it read.
bool ReadWhereItLiesNow(TContainer& fresh, const TRebuildResult& written) {
  if (!written.PlacesConsistent) return false;
  const int64_t size = fresh.BlockSize();
  uint64_t sum = 0;
  int64_t last = -1;
  for (const TExtent& e : written.ReadRanges) {
    for (int64_t b = std::max(last + 1, e.Start / size); b * size < e.End(); ++b) {
      sum += PlaceHash(b, fresh.BlockFileOffset(b));
      last = b;
    }
  }
  return sum == written.PlaceSum;
}

// Whether what fresh stores in the kept blocks with data is what the trim read there. The file
// system's report of what a file stores follows its cache: an unwritten extent reports as a
// hole, as data once its pages are cached, and as a hole again once they are dropped. So where
// the two differ, fresh must read as zero: where it stores what the trim found a hole, which the
// trim took as zero; and where it no longer stores what the trim read, which must have been zero
// then as well: those ranges are added to vanished, for the copy (which holds what was read) to
// show. Runs of such blocks are looked at up to 64 GiB at a time.
bool StoresWhatWasRead(TContainer& fresh, const TTrimPlan& plan, const TExtentArray& read, TExtentArray& vanished) {
  const int64_t most = std::max<int64_t>(1, kFigureWindow / plan.BlockSize());
  for (int64_t b = plan.NextKeptDataBlock(0); b >= 0;) {
    int64_t e = b + 1;
    int64_t next = plan.NextKeptDataBlock(e);
    while (next == e && e - b < most) next = plan.NextKeptDataBlock(++e);
    const int64_t offset = plan.BlockOffset(b);
    const int64_t length = plan.BlockOffset(e - 1) + plan.BlockLength(e - 1) - offset;
    const TExtentArray now = fresh.StoredRanges(offset, length);
    const TExtentArray then = RangesWithin(read, offset, length);
    const TExtentArray gone = ExtentsOutside(then, now);
    if (!ReadsAsZero(fresh, gone) || !ReadsAsZero(fresh, ExtentsOutside(now, then))) return false;
    vanished.insert(vanished.end(), gone.begin(), gone.end());
    b = next;
  }
  return true;
}

bool SameBits(const TBitVector& a, const TBitVector& b) {
  if (a.Count() != b.Count()) return false;
  for (int64_t at = 0; at >= 0;) {
    const int64_t set = a.FindNext(at, true);
    if (set != b.FindNext(at, true)) return false;
    if (set < 0) return true;
    at = a.FindNext(set, false);
    if (at != b.FindNext(set, false)) return false;
  }
  return true;
}

// Whether two walks agree on everything a plan is made of: bounds, geometry, allocation and
// discardable files of every volume, and why a volume was not mapped.
bool SameMaps(const TVolumeMapArray& a, const TVolumeMapArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const TVolumeMap& x = *a[i];
    const TVolumeMap& y = *b[i];
    if (x.Kind() != y.Kind() || x.Start() != y.Start() || x.Length() != y.Length() || x.Virtual() != y.Virtual() ||
        x.ClusterSize() != y.ClusterSize() || x.ClusterCount() != y.ClusterCount() || x.Reason() != y.Reason() ||
        x.ReasonKind() != y.ReasonKind() || x.Discardables() != y.Discardables() ||
        (x.Allocation() != nullptr) != (y.Allocation() != nullptr)) {
      return false;
    }
    if (x.Allocation() && !SameBits(*x.Allocation(), *y.Allocation())) return false;
  }
  return true;
}

// Whether fresh reads the very files planned reads (the same device and inode each): a file
// renamed over a name since the trim opened it is another disk, whatever it holds.
bool SameFilesOpen(const TContainer& planned, const TContainer& fresh) {
  const std::vector<const TImageFile*> a = planned.OpenFiles(), b = fresh.OpenFiles();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    TFileStamp x, y;
    if (!a[i] || !b[i] || !StampOfHandle(a[i]->Handle(), x) || !StampOfHandle(b[i]->Handle(), y) ||
        x.Device != y.Device || x.Inode != y.Inode) {
      return false;
    }
  }
  return true;
}

// The source as it is now, parsed and walked anew, must be the disk the trim planned with. Its
// maps go again once compared (the planned ones are the same), so that a huge volume's maps are
// not held three times while the output is walked.
std::unique_ptr<TContainer> CheckSourceUnchanged(TContainer& planned, const TVolumeMapArray& plannedMaps,
                                                 const TTrimPlan& plan, const TRebuildResult& written,
                                                 TExtentArray& vanished) {
  const std::vector<std::string> files = planned.FileNames();
  if (files.empty()) throw EPnxError(rkOther, "%s cannot be read again to verify the copy", planned.GetName());
  std::unique_ptr<TContainer> fresh = ParseSourceAgain(planned, files[0]);
  if (!SameFilesOpen(planned, *fresh)) RaiseSourceChanged(files[0]);
  // Where presence is the host's report of the file's holes, the blocks lie at their own offsets
  // and what the kept ones store is compared range by range instead.
  const bool byRanges = written.ReadNoted && planned.PresenceFromHost() && fresh->PresenceFromHost();
  try {
    if (!SameParse(planned, *fresh, !byRanges) ||
        (written.ReadNoted && ((!byRanges && !ReadWhereItLiesNow(*fresh, written)) ||
                               !StoresWhatWasRead(*fresh, plan, written.ReadRanges, vanished)))) {
      RaiseSourceChanged(files[0]);
    }
  } catch (const EParseError&) {
    // A table read again no longer says what the parse found.
    RaiseSourceChanged(files[0]);
  }
  TDiskLayout layout;
  if (!SameMaps(plannedMaps, ReadDiskLayout(*fresh, layout))) RaiseSourceChanged(files[0]);
  return fresh;
}

}  // namespace

void CompareVolumeMaps(int32_t number, const TVolumeMap& source, const TVolumeMap& output) {
  if (output.Kind() != source.Kind() || output.Start() != source.Start() || output.Length() != source.Length() ||
      output.Virtual() != source.Virtual()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d changed kind or bounds", number);
  }
  if ((output.Allocation() != nullptr) != (source.Allocation() != nullptr)) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d is mapped on one side only", number);
  }
  if (!source.Allocation()) return;
  if (output.ClusterSize() != source.ClusterSize() || output.ClusterCount() != source.ClusterCount()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d changed its cluster geometry", number);
  }
  if (output.UsedClusters() != source.UsedClusters()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d has %d allocated clusters, the source %d", number,
                        output.UsedClusters(), source.UsedClusters());
  }
  if (output.Discardables().size() != source.Discardables().size()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d lost or gained a discardable file", number);
  }
}

bool SourceReadsAsCopied(TContainer& source, const TTrimPlan& plan, const TRebuildResult& written, bool zeroFree) {
  // Past the page cache: pages the copy read stay in it, and on a FUSE or network volume a write
  // beneath it (the daemon's device, another machine) does not take them out.
  struct TPastCache {
    TContainer& Source;
    ~TPastCache() { Source.ReadPastCache(false); }
  } pastCache{source};
  source.ReadPastCache(true);
  {
    TSumPipe pipe(plan, zeroFree, zeroFree);
    const std::vector<TWrittenBlock>& blocks = written.Written;
    for (size_t w = 0; w < blocks.size();) {
      const int64_t run =
          RunOfAdjacent(plan, &blocks[w], static_cast<int64_t>(blocks.size() - w), [](int64_t) { return true; });
      HandRun(source, plan, pipe, &blocks[w], run);
      if (pipe.Mismatch() >= 0) return false;
      w += static_cast<size_t>(run);
    }
    if (pipe.Finish() >= 0) return false;
  }
  for (const TExtent& run : written.ZeroRuns) {
    const int64_t offset = plan.BlockOffset(run.Start);
    const int64_t end = plan.BlockOffset(run.End() - 1) + plan.BlockLength(run.End() - 1);
    TExtentArray stored = source.StoredRanges(offset, end - offset);
    if (zeroFree) stored = ExtentsOutside(stored, plan.FreeExtents(offset, end - offset));
    if (!ReadsAsZero(source, stored)) return false;
  }
  return true;
}

TVerifyResult VerifyOutput(TContainer& planned, const TVolumeMapArray& sourceMaps, const TTrimPlan& plan,
                           const TRebuildResult& written, const std::string& outputPath, TContainerFormat format,
                           const TDiscardChoice& discard, bool zeroFree, TProgressSink* sink) {
  TVerifyResult result;
  if (sink) sink->Report(ppVerifying, 0, planned.VirtualSize());
  TExtentArray vanished;
  const std::unique_ptr<TContainer> fresh = CheckSourceUnchanged(planned, sourceMaps, plan, written, vanished);
  TContainer& source = *fresh;
  std::unique_ptr<TContainer> output = OpenImage(outputPath, format);
  // What the source no longer stores reads as zero there now; the copy, checked below against
  // what the trim read, shows whether it read as zero then.
  if (!ReadsAsZero(*output, vanished)) RaiseSourceChanged(planned.FileNames()[0]);
  CompareGeometry(source, *output);
  // Everything the output stores is read below, so its walk may already pull its blocks in:
  // the walk's scattered reads then find them in memory instead of waiting one by one.
  output->SetStreaming(true);
  TDiskLayout layout;
  TVolumeMapArray outputMaps = ReadDiskLayout(*output, layout);
  if (outputMaps.size() != sourceMaps.size()) {
    throw EVerifyFailed(rkVerifyFailed, "Output has %d partitions, the source %d", outputMaps.size(),
                        sourceMaps.size());
  }
  for (size_t i = 0; i < outputMaps.size(); ++i) {
    CompareVolumeMaps(static_cast<int32_t>(i + 1), *sourceMaps[i], *outputMaps[i]);
    if (outputMaps[i]->Allocation()) ++result.VolumesCompared;
  }
  const int64_t size = source.VirtualSize();
  TTrimPlan outputPlan(*output, outputMaps, discard, plan.BlockSize());
  const int64_t bothFree = FreeOnBothSides(plan, outputPlan, size);
  TBlockCheck check(source, *output, plan, outputPlan, zeroFree, result);
  // From here the output is read in one ascending stream over the blocks it stores.
  output->SetStreaming(true);
  // One ascending walk over the blocks that need a look: those the rebuild wrote, those where
  // the output stores data, and those only the output's file systems use.
  if (sink) sink->Report(ppVerifying, 0, size);
  int64_t lastReport = 0;
  size_t w = 0, z = 0;
  const TExtentArray& zeros = written.ZeroRuns;
  // Each search's last answer stays good until the walk passes it (-1: none left at all).
  int64_t nextKept = -2, nextOutput = -2, nextOnly = -2;
  const auto refresh = [](int64_t& cached, int64_t b, auto&& search) {
    if (cached == -2 || (cached >= 0 && cached < b)) cached = search(b);
    return cached;
  };
  int64_t b = 0;
  while (true) {
    const int64_t nextWritten = w < written.Written.size() ? written.Written[w].Block : -1;
    while (z < zeros.size() && zeros[z].End() <= b) ++z;
    const int64_t nextZero = z < zeros.size() ? std::max(b, zeros[z].Start) : -1;
    refresh(nextKept, b, [&](int64_t from) { return plan.NextKeptDataBlock(from); });
    refresh(nextOutput, b, [&](int64_t from) { return outputPlan.NextDataBlock(from); });
    refresh(nextOnly, b, [&](int64_t from) { return NextOutputOnlyKept(plan, outputPlan, from); });
    int64_t next = nextWritten;
    for (int64_t other : {nextOutput, nextOnly, nextKept}) {
      if (other >= 0 && (next < 0 || other < next)) next = other;
    }
    if (next < 0) break;
    // A kept block with data that the rebuild neither wrote nor found zero must be compared;
    // one it found zero needs a look only where the output stores something.
    if (next == nextZero && next != nextWritten &&
        !output->AnyBlockPresent(plan.BlockOffset(next), plan.BlockLength(next))) {
      check.NoteZeroBlock(next);
      b = next + 1;
      continue;
    }
    const int64_t offset = plan.BlockOffset(next);
    if (sink && offset - lastReport >= kReportStep) {
      sink->Report(ppVerifying, offset, size);
      lastReport = offset;
    }
    if (next == nextWritten) {
      // The written blocks right after it need no other look: they go with it.
      const int64_t run = check.RunLength(&written.Written[w], static_cast<int64_t>(written.Written.size() - w));
      check.CheckWrittenRun(&written.Written[w], run);
      w += static_cast<size_t>(run);
      b = written.Written[w - 1].Block + 1;
      continue;
    }
    check.CompareInOrder(next);
    b = next + 1;
  }
  check.Finish();
  result.BytesCompared = size - bothFree;
  if (zeroFree) result.BytesZeroChecked = bothFree;
  if (sink) sink->Report(ppVerifying, size, size);
  return result;
}
