#include "engine/core/Core.ImageFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "engine/core/Core.Checked.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"

namespace {

// Text for a transfer that stopped short without an error from the system.
std::string ShortTransferText(TOsError code, bool reading) {
  if (code != 0) return OsErrorText(code);
  return reading ? "unexpected end of file" : "no byte was written";
}

thread_local TOpenedFiles* gOpenedFiles = nullptr;

std::mutex& QueryLock() {
  static std::mutex m;
  return m;
}

TVolumeSpaceQuery& QueryHook() {
  static TVolumeSpaceQuery hook;
  return hook;
}

thread_local const TCreationTag* tCreationTag = nullptr;
thread_local const TCreationFlags* tCreationFlags = nullptr;
thread_local const TCreationCheck* tCreationCheck = nullptr;

}  // namespace

const char* const kUnfinishedMark = "unfinished";

TImageFile::TImageFile(std::string path, int fd, int64_t size, bool writable)
    : fd_(fd), path_(std::move(path)), size_(size), writable_(writable) {}

TImageFile::~TImageFile() {
  if (fd_ != kOsNoHandle) OsClose(fd_);
}

TOpenedFiles::TOpenedFiles() : outer_(gOpenedFiles) { gOpenedFiles = this; }

TOpenedFiles::~TOpenedFiles() { gOpenedFiles = outer_; }

void TOpenedFiles::Note(const std::string& path, int handle) {
  if (!gOpenedFiles) return;
  TOpenedFile f{path, {}};
  if (handle == kOsNoHandle || !StampOfHandle(handle, f.Stamp)) f.Stamp = TFileStamp{};
  gOpenedFiles->files_.push_back(std::move(f));
}

std::unique_ptr<TImageFile> TImageFile::Open(const std::string& fileName) {
  TOsHandle fd = kOsNoHandle;
  const TOsError e = OsOpenForReading(fileName, fd);
  TOpenedFiles::Note(fileName, e == 0 ? fd : kOsNoHandle);
  if (e != 0) {
    if (OsIsNotAFile(e)) {
      throw WithFacts(
          EDeclined(rkUnsupported, "%s is not a file (%s); only image files are read", fileName, OsNotAFileKind(e)),
          {rdNotAFile});
    }
    RaiseFileErrorCode("open", fileName, e);
  }
  int64_t size = -1;
  if (OsFileSize(fd, size) != 0 || size < 0) {
    OsClose(fd);
    throw EIOError(rkOther, "Cannot determine the size of %s", fileName);
  }
  return std::unique_ptr<TImageFile>(new TImageFile(fileName, fd, size, false));
}

std::unique_ptr<TImageFile> TImageFile::Create(const std::string& fileName, bool overwrite) {
  TOsHandle fd = kOsNoHandle;
  const TCreationFlags* flags = tCreationFlags;
  TOsError flagsError = 0;
  // Every output starts marked as unfinished; the trim marks it verified once it is, so that a
  // later run can tell the remains of a killed run from a finished copy (a volume without
  // extended attributes keeps no mark). Both the mark and the flags are on the file before
  // anyone finds it under its name.
  auto prepare = [&](TOsHandle handle) -> TOsError {
    OsSetMarkOnHandle(handle, kUnfinishedMark);
    if (flags) flagsError = OsSetEmptyFileFlags(handle, flags->Flags());
    return flagsError;
  };
  if (const TOsError e = OsCreateFile(fileName, overwrite, fd, prepare); e != 0) {
    if (flagsError != 0) {
      throw WithFacts(
          EIOError(rkIo, "Cannot give %s the file flags of %s: %s", fileName, flags->From(), OsErrorText(flagsError)),
          FactsOfOsError(flagsError));
    }
    if (!overwrite && e == EEXIST) throw EIOError(rkInTheWay, "%s already exists", fileName);
    RaiseFileErrorCode("create", fileName, e);
  }
  if (const TCreationCheck* check = tCreationCheck; check && check->Path() == fileName) {
    try {
      check->Run();
    } catch (...) {
      // Closed before it goes (a FUSE volume keeps a file deleted while open as a hidden one), in
      // the turn that keeps another run from taking the name in between.
      const TOsFolderTurn turn(FolderOfPath(fileName));
      OsClose(fd);
      DeletePlainFile(fileName);
      throw;
    }
  }
  int64_t size = 0;
  const TCreationTag* tag = tCreationTag;
  if (tag && tag->Path() == fileName) {
    tag->NoteUsed();
    int64_t done = 0;
    const auto count = static_cast<int64_t>(tag->Bytes().size());
    const bool landed = OsWriteAt(fd, tag->At(), tag->Bytes().data(), count, done) == 0 && done == count;
    if (landed) {
      size = tag->At() + count;
    } else {
      // Bytes of it that did land are written over or cut off like the whole.
      OsFileSize(fd, size);
    }
    std::unique_ptr<TImageFile> file(new TImageFile(fileName, fd, size, true));
    if (landed && tag->LetGo()) {
      file->heldAt_ = tag->At();
      file->heldTag_ = tag->Bytes();
      // What a file just created holds there for its writer: nothing yet.
      file->heldBytes_.assign(tag->Bytes().size(), '\0');
      file->letGo_ = tag->LetGo();
    }
    return file;
  }
  return std::unique_ptr<TImageFile>(new TImageFile(fileName, fd, size, true));
}

TCreationTag::TCreationTag(std::string path, int64_t at, std::string bytes, std::function<void(TImageFile&)> letGo)
    : path_(std::move(path)), at_(at), bytes_(std::move(bytes)), letGo_(std::move(letGo)), outer_(tCreationTag) {
  tCreationTag = this;
}

TCreationTag::~TCreationTag() { tCreationTag = outer_; }

TCreationCheck::TCreationCheck(std::string path, std::function<void()> check)
    : path_(std::move(path)), check_(std::move(check)), outer_(tCreationCheck) {
  tCreationCheck = this;
}

TCreationCheck::~TCreationCheck() { tCreationCheck = outer_; }

TCreationFlags::TCreationFlags(std::string from) : from_(std::move(from)), outer_(tCreationFlags) {
  // Flags that cannot be read are none to keep.
  if (OsEmptyFileFlagsOf(from_, flags_) != 0) flags_ = 0;
  tCreationFlags = this;
}

TCreationFlags::~TCreationFlags() { tCreationFlags = outer_; }

void TImageFile::Read(int64_t offset, void* buffer, int32_t count) {
  if (!(offset >= 0 && count >= 0 && offset <= size_ && count <= size_ - offset)) {
    throw EIOError(rkOther, "Read of %d bytes at %d exceeds the %d-byte file %s", count, offset, size_, path_);
  }
  if (count == 0) return;
  if (direct_) {
    ReadDirect(offset, static_cast<uint8_t*>(buffer), count);
  } else {
    int64_t done = 0;
    const TOsError e = OsReadAt(fd_, offset, buffer, count, done);
    if (done < count) {
      throw WithFacts(
          EIOError(rkOther, "Read failed at %d in %s: %s", offset + done, path_, ShortTransferText(e, true)),
          FactsOfOsError(e));
    }
  }
  if (!MeetsHeld(offset, count)) return;
  // The volume holds the tag there; the writer reads what it wrote.
  const int64_t from = std::max(offset, heldAt_);
  const int64_t to = std::min(offset + count, heldAt_ + static_cast<int64_t>(heldBytes_.size()));
  std::memcpy(static_cast<uint8_t*>(buffer) + (from - offset), heldBytes_.data() + (from - heldAt_),
              static_cast<size_t>(to - from));
}

bool TImageFile::MeetsHeld(int64_t offset, int64_t count) const {
  return !heldTag_.empty() && offset < heldAt_ + static_cast<int64_t>(heldTag_.size()) && heldAt_ < offset + count;
}

namespace {
constexpr int64_t kBounceBytes = 1048576;  // 1 MiB, a multiple of kOsDirectAlign
}  // namespace

void TImageFile::TAlignedFree::operator()(uint8_t* p) const { ::operator delete(p, std::align_val_t(kOsDirectAlign)); }

bool TImageFile::ReadPastCache(bool on) {
  if (!on) {
    StopDirectReads();
    return false;
  }
  if (direct_) return true;
  bounce_.reset(static_cast<uint8_t*>(::operator new(kBounceBytes, std::align_val_t(kOsDirectAlign))));
  if (OsSetDirectReads(fd_, true) == 0) {
    direct_ = true;
    return true;
  }
  bounce_.reset();
  OsDropCachedPages(fd_, 0, 0);
  return false;
}

void TImageFile::StopDirectReads() {
  if (!direct_) return;
  (void)OsSetDirectReads(fd_, false);
  direct_ = false;
  bounce_.reset();
}

// The whole 4 KiB pieces that hold the bytes wanted, read a bounce buffer at a time; the end of
// the file may cut the last piece short. A read the volume refuses after all (EINVAL) ends the
// direct reads: the cached pages go, and the bytes are read the ordinary way.
void TImageFile::ReadDirect(int64_t offset, uint8_t* buffer, int64_t count) {
  const int64_t end = offset + count;
  for (int64_t pos = offset; pos < end;) {
    const int64_t from = pos / kOsDirectAlign * kOsDirectAlign;
    const int64_t to = std::min(from + kBounceBytes, CheckedRoundUp(end, kOsDirectAlign));
    int64_t done = 0;
    const TOsError e = OsReadAt(fd_, from, bounce_.get(), to - from, done);
    if (e == EINVAL) {
      StopDirectReads();
      OsDropCachedPages(fd_, 0, 0);
      Read(pos, buffer + (pos - offset), static_cast<int32_t>(end - pos));
      return;
    }
    const int64_t got = std::min(from + done, end);
    if (got <= pos) {
      throw WithFacts(EIOError(rkOther, "Read failed at %d in %s: %s", pos, path_, ShortTransferText(e, true)),
                      FactsOfOsError(e));
    }
    std::memcpy(buffer + (pos - offset), bounce_.get() + (pos - from), static_cast<size_t>(got - pos));
    pos = got;
  }
}

void TImageFile::Write(int64_t offset, const void* buffer, int32_t count) {
  if (!writable_) throw EIOError(rkOther, "%s is open read-only", path_);
  if (offset < 0 || count < 0) {
    throw EIOError(rkOther, "Invalid write of %d bytes at %d to %s", count, offset, path_);
  }
  if (count == 0) return;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (!MeetsHeld(offset, count)) {
    WriteThrough(offset, p, count);
    return;
  }
  // What goes over the tag is kept back until the writer is done; the rest goes through.
  const int64_t heldEnd = heldAt_ + static_cast<int64_t>(heldTag_.size());
  const int64_t from = std::max(offset, heldAt_);
  const int64_t to = std::min(offset + count, heldEnd);
  if (from > offset) WriteThrough(offset, p, from - offset);
  std::memcpy(heldBytes_.data() + (from - heldAt_), p + (from - offset), static_cast<size_t>(to - from));
  if (to > size_) size_ = to;
  if (offset + count > to) WriteThrough(to, p + (to - offset), offset + count - to);
}

void TImageFile::WriteThrough(int64_t offset, const uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  const TOsError e = OsWriteAt(fd_, offset, buffer, count, done);
  // Size follows what was accepted, also when the write stopped part way.
  if (done > 0 && offset + done > size_) size_ = offset + done;
  if (done < count) {
    throw WithFacts(
        EIOError(rkOther, "Write failed at %d in %s: %s", offset + done, path_, ShortTransferText(e, false)),
        FactsOfOsError(e));
  }
  NoteWritten(offset, count);
}

bool TImageFile::LetGoOfTag() {
  if (heldTag_.empty()) return false;
  if (letGo_) letGo_(*this);
  const int64_t heldEnd = heldAt_ + static_cast<int64_t>(heldTag_.size());
  const std::string bytes = heldBytes_;
  const int64_t size = size_;
  heldTag_.clear();
  heldBytes_.clear();
  letGo_ = nullptr;
  // Of the bytes kept back, those inside the size set; the size last, which cuts off the tag
  // where the writer's size ends before it.
  const int64_t upTo = std::min(heldEnd, size);
  if (upTo > heldAt_) WriteThrough(heldAt_, reinterpret_cast<const uint8_t*>(bytes.data()), upTo - heldAt_);
  if (size < heldEnd) SetSize(size);
  return true;
}

// Written data goes to the device while the copy goes on instead of all at the final flush, and
// pages already on the device leave the page cache: every 32 MiB the range started last time is
// waited for and dropped, and the range written since then is started. Failures here are left
// to the final flush, which reports them.
void TImageFile::NoteWritten(int64_t offset, int64_t count) {
  constexpr int64_t kWritebackStep = 33554432;  // 32 MiB
  dirtyFrom_ = std::min(dirtyFrom_, offset);
  dirtyTo_ = std::max(dirtyTo_, offset + count);
  dirtyBytes_ += count;
  if (dirtyBytes_ < kWritebackStep) return;
  if (startedTo_ > startedFrom_) {
    (void)OsWaitWriteback(fd_, startedFrom_, startedTo_ - startedFrom_);
    OsDropCachedPages(fd_, startedFrom_, startedTo_ - startedFrom_);
  }
  (void)OsStartWriteback(fd_, dirtyFrom_, dirtyTo_ - dirtyFrom_);
  startedFrom_ = dirtyFrom_;
  startedTo_ = dirtyTo_;
  dirtyFrom_ = INT64_MAX;
  dirtyTo_ = 0;
  dirtyBytes_ = 0;
}

std::unique_ptr<TParseBuffer> TImageFile::ReadStructure(const std::string& name, int64_t offset, int32_t count) {
  if (!(offset >= 0 && count >= 0 && offset <= size_ && count <= size_ - offset)) {
    throw TruncatedFileError(path_,
                             Fmt("%s at 0x%x (%d bytes) lies outside the %d-byte file", name, offset, count, size_));
  }
  TBytes data(static_cast<size_t>(count));
  Read(offset, data.data(), count);
  return std::make_unique<TParseBuffer>(name, std::move(data), offset);
}

void TImageFile::SetSize(int64_t newSize) {
  if (!writable_) throw EIOError(rkOther, "%s is open read-only", path_);
  if (newSize < 0) throw EIOError(rkOther, "Invalid size %d for %s", newSize, path_);
  const int64_t heldEnd = heldAt_ + static_cast<int64_t>(heldTag_.size());
  if (!heldTag_.empty() && newSize < heldEnd) {
    // The tag stays on the volume: the file keeps its end there, and what the writer cut off
    // reads as nothing written should it grow again. A cut before the tag takes it along, and it
    // is written again at once.
    TOsError e = 0;
    if (newSize < heldAt_) {
      int64_t done = 0;
      const auto count = static_cast<int64_t>(heldTag_.size());
      e = OsSetSize(fd_, newSize);
      if (e == 0) e = OsWriteAt(fd_, heldAt_, heldTag_.data(), count, done);
      if (e == 0 && done != count) e = EIO;
    }
    if (e == 0) e = OsSetSize(fd_, heldEnd);
    if (e != 0) {
      throw WithFacts(EIOError(rkOther, "Cannot set the size of %s to %d: %s", path_, newSize, OsErrorText(e)),
                      FactsOfOsError(e));
    }
    std::fill(heldBytes_.begin() + std::max<int64_t>(0, newSize - heldAt_), heldBytes_.end(), '\0');
    size_ = newSize;
    return;
  }
  if (const TOsError e = OsSetSize(fd_, newSize); e != 0) {
    throw WithFacts(EIOError(rkOther, "Cannot set the size of %s to %d: %s", path_, newSize, OsErrorText(e)),
                    FactsOfOsError(e));
  }
  size_ = newSize;
}

void TImageFile::Prefetch(int64_t offset, int64_t length) {
  if (!direct_ && offset >= 0 && length > 0) OsPrefetch(fd_, offset, length);
}

void TImageFile::Flush() {
  if (!writable_) return;
  if (const TOsError e = OsFlush(fd_); e != 0) {
    throw WithFacts(EIOError(rkOther, "Flush failed for %s: %s", path_, OsErrorText(e)), FactsOfOsError(e));
  }
  // Everything is on the device now: the pages may go, so a reader after this one (the
  // verification) reads what the disk holds, not what the cache kept.
  OsDropCachedPages(fd_, 0, 0);
  dirtyFrom_ = INT64_MAX;
  dirtyTo_ = 0;
  dirtyBytes_ = 0;
  startedFrom_ = startedTo_ = 0;
}

// Linux has no sparse attribute: any file on a volume that supports holes may have them. A file
// counts as sparse here when it takes fewer bytes on disk than its size, which is exactly when
// asking for its data ranges can find something to leave out. A file that has holes but also
// enough metadata blocks to hide them is taken as whole, which only ever keeps too much.
bool TImageFile::IsSparse() {
  int64_t allocated = 0;
  return OsAllocatedBytes(fd_, allocated) && allocated < size_;
}

// Holes need no marking on Linux (Windows marks the file through the platform); what matters is
// whether the volume can keep them. When the volume cannot be asked, the answer is yes: the bytes
// written are right either way.
bool TImageFile::SetSparse() {
  if (!writable_ || !OsMarkSparse(fd_)) return false;
  TVolumeSpace space;
  if (!GetVolumeSpace(path_, space)) return true;
  return space.Sparse != 2;
}

// Linux has no sparse attribute to consult: the allocated blocks are the answer for every file,
// sparse or not, so that the figures agree with what `du` shows (a dense file may take a little
// more than its size: its last block is whole, and large files need mapping blocks).
int64_t TImageFile::AllocatedSize() {
  int64_t allocated = 0;
  if (OsAllocatedBytes(fd_, allocated) && allocated >= 0) return allocated;
  return size_;
}

TExtentArray TImageFile::AllocatedRanges() {
  if (allocatedKnown_) return allocated_;
  TExtentArray ranges = AskAllocatedRanges();
  if (!writable_) {
    allocated_ = ranges;
    allocatedKnown_ = true;
  }
  return ranges;
}

TExtentArray TImageFile::AskAllocatedRanges() {
  const TExtentArray whole = size_ > 0 ? TExtentArray{{0, size_}} : TExtentArray{};
  if (size_ == 0 || !IsSparse()) return whole;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  if (!OsDataRanges(fd_, size_, ranges)) return whole;
  TExtentList list;
  int64_t pos = 0;
  for (const auto& [offset, length] : ranges) {
    if (offset < pos || length < 1 || offset >= size_) return whole;
    const int64_t end = length > size_ - offset ? size_ : offset + length;
    list.Add(offset, end - offset);
    pos = end;
  }
  return list.ToArray();
}

void RaiseFileError(const std::string& verb, const std::string& name) { RaiseFileErrorCode(verb, name, errno); }

void RaiseFileErrorCode(const std::string& verb, const std::string& name, int code) {
  throw WithFacts(EIOError(ReasonOfOsError(code), "Cannot %s %s: %s", verb, name, OsErrorText(code)),
                  FactsOfOsError(code));
}

TReasonKind ReasonOfOsError(int code) { return OsIsInUse(code) ? rkInUse : rkIo; }

TReasonFacts FactsOfOsError(int code) {
  if (code == 0) return {};
  switch (OsErrorCause(code)) {
    case ocDiskFull:
      return {rdDiskFull};
    case ocNotFound:
      return {rdNotFound};
    case ocAccessDenied:
      return {rdAccessDenied};
    case ocOther:
      break;
  }
  return {};
}

void CheckExclusiveAccess(const std::string& verb, const std::string& path) {
  if (const TOsError e = OsCheckExclusive(path); e != 0) RaiseFileErrorCode(verb, path, e);
}

int64_t AllocatedSizeOf(const std::string& path) {
  int64_t allocated = 0;
  return OsAllocatedBytesOf(path, allocated) && allocated >= 0 ? allocated : 0;
}

bool GetFileIdentity(const std::string& path, TFileIdentity& id) {
  id = TFileIdentity{};
  TOsFileIdentity os;
  if (!OsFileIdentity(path, os)) return false;
  id.VolumeSerial = os.Device;
  id.FileIndex = os.Inode;
  return true;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  TFileIdentity ia, ib;
  return GetFileIdentity(a, ia) && GetFileIdentity(b, ib) && ia == ib;
}

bool GetVolumeSpace(const std::string& path, TVolumeSpace& space) {
  space = TVolumeSpace{};
  TVolumeSpaceQuery query;
  {
    std::lock_guard<std::mutex> guard(QueryLock());
    query = QueryHook();
  }
  try {
    return query ? query(path, space) : QueryVolumeSpace(path, space);
  } catch (...) {
    return false;  // a query answers; it never raises
  }
}

void SetVolumeSpaceQuery(TVolumeSpaceQuery query) {
  std::lock_guard<std::mutex> guard(QueryLock());
  QueryHook() = std::move(query);
}

bool QueryVolumeSpace(const std::string& path, TVolumeSpace& space) {
  const std::string folder = FindExistingFolder(path);
  if (folder.empty()) return false;
  TOsVolumeFacts facts;
  if (!OsVolumeFacts(folder, facts)) return false;
  space.VolumePath = facts.MountPoint;
  space.Serial = static_cast<int64_t>(facts.Device);
  space.FreeBytes = facts.FreeBytes;
  space.MaxFileSize = facts.FatSizeLimit ? int64_t{4294967296} : 0;
  space.Sparse = facts.NoHoles ? 2 : facts.HolesUnknown ? 0 : 1;
  return true;
}

std::string FindExistingFolder(const std::string& path) {
  std::string p = OsFullPath(path);
  while (!p.empty()) {
    if (OsIsFolder(p)) return p;
    const std::string parent = OsParentPath(p);
    if (parent == p) return std::string();
    p = parent;
  }
  return p;
}

bool IsFileReadOnly(const std::string& path) {
  bool readOnly = false;
  return OsIsReadOnly(path, readOnly) && readOnly;
}

bool ClearReadOnly(const std::string& path) { return IsFileReadOnly(path) && OsSetWritable(path, true); }

void SetReadOnly(const std::string& path) { OsSetWritable(path, false); }

EDeclined TruncatedFileError(const std::string& path, const std::string& detail) {
  std::string what = detail;
  // "Block 3 at ..." reads "block 3 at ..." after the colon; "L1 table", "BAT" stay as they are.
  if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
      (std::islower(static_cast<unsigned char>(what[1])) || what[1] == ' ')) {
    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  }
  return EDeclined(rkIncomplete, "%s is truncated: %s", path, what);
}
