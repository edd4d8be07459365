// One open image or output file: positioned reads and writes that move every byte or raise,
// size, flushing and the sparse-file services; plus file identity and the facts of the volume
// that would hold a path. Everything operating-system specific lives in platform/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Errors.h"
#include "engine/core/Core.Extents.h"
#include "platform/Platform.Folder.h"

struct TFileIdentity {
  uint64_t VolumeSerial = 0;  // st_dev
  uint64_t FileIndex = 0;     // st_ino
  bool operator==(const TFileIdentity&) const = default;
};

struct TVolumeSpace {
  std::string VolumePath;  // mount point of the volume, with a trailing "/"
  int64_t Serial = 0;
  int64_t FreeBytes = 0;
  int64_t MaxFileSize = 0;  // 4294967296 on FAT volumes, 0 for no limit
  int32_t Sparse = 0;       // 0 unknown, 1 supports sparse files, 2 does not
};

// A file TImageFile::Open was asked for while a TOpenedFiles noted the opens, with the stamp of
// the file opened, taken on its handle (all zero when it could not be opened).
struct TOpenedFile {
  std::string Path;
  TFileStamp Stamp;
};

// Notes, while it lives, the files TImageFile::Open is asked for on this thread (the innermost
// one only, when they nest): the files an analysis read, also when it failed on one of them.
class TOpenedFiles {
 public:
  TOpenedFiles();
  ~TOpenedFiles();
  TOpenedFiles(const TOpenedFiles&) = delete;
  TOpenedFiles& operator=(const TOpenedFiles&) = delete;
  const std::vector<TOpenedFile>& Files() const { return files_; }
  // Called by TImageFile::Open; handle is kOsNoHandle when the open failed.
  static void Note(const std::string& path, int handle);

 private:
  TOpenedFiles* outer_;
  std::vector<TOpenedFile> files_;
};

// The mark every file made by TImageFile::Create carries until its trim marks it verified.
extern const char* const kUnfinishedMark;  // "unfinished"

class TImageFile {
 public:
  // Opens an existing file for reading. Fails with rkInUse when another process holds a write
  // lock (flock/OFD) on it, as a running hypervisor does.
  static std::unique_ptr<TImageFile> Open(const std::string& fileName);
  // Creates a file for reading and writing. Without overwrite an existing file is never
  // touched: "%s already exists" (rkInTheWay), decided atomically by the create itself.
  static std::unique_ptr<TImageFile> Create(const std::string& fileName, bool overwrite);
  ~TImageFile();
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  void Read(int64_t offset, void* buffer, int32_t count);
  void Write(int64_t offset, const void* buffer, int32_t count);
  // A structure past the end of the file raises TruncatedFileError.
  std::unique_ptr<TParseBuffer> ReadStructure(const std::string& name, int64_t offset, int32_t count);
  void SetSize(int64_t newSize);
  // fsync; then the file's cached pages are dropped, so later reads come from the device.
  void Flush();
  // Lets the system start reading the range ahead of the reads (advice, never fails; none while
  // reads bypass the cache).
  void Prefetch(int64_t offset, int64_t length);
  // Reads from here on take the bytes the volume holds now, not pages an earlier read left in
  // the cache (on), or use the cache again (off). Where the handle can read past the cache
  // (O_DIRECT), reads go through an aligned buffer of the file's own in runs of whole 4 KiB
  // pieces; where it cannot (or a direct read is refused), the file's cached pages are dropped
  // instead, so that every read after the drop fetches its bytes again. A handle opened for
  // reading has no dirty pages, so the drop needs no flush and leaves nothing cached of its own.
  // Returns whether reads bypass the cache.
  bool ReadPastCache(bool on);

  bool IsSparse();
  bool SetSparse();
  // The bytes the file takes on its volume (its allocated blocks, as `du` counts them); the
  // file's size when the system cannot tell.
  int64_t AllocatedSize();
  // The file's allocated byte ranges; a file opened for reading is asked once, and keeps the
  // answer while it is open.
  TExtentArray AllocatedRanges();

  const std::string& Path() const { return path_; }
  int64_t Size() const { return size_; }
  bool Writable() const { return writable_; }
  int Handle() const { return fd_; }

  // Of a file created under a TCreationTag that asks to be told (LetGo): the writer's writes over
  // the tag's bytes, and a size that cuts them off, are kept back (this file's reads see them) so
  // that the tag stays on the volume until the writer is done. Then the tag's LetGo is told with
  // the file as it reads now, and only after it the bytes kept back go to the file and its size
  // becomes the one set. False when nothing was kept back. The caller flushes afterwards.
  bool LetGoOfTag();

 private:
  TImageFile(std::string path, int fd, int64_t size, bool writable);
  // Whether [offset, offset + count) meets the tag's bytes still held.
  bool MeetsHeld(int64_t offset, int64_t count) const;
  void WriteThrough(int64_t offset, const uint8_t* buffer, int64_t count);

  void NoteWritten(int64_t offset, int64_t count);
  void ReadDirect(int64_t offset, uint8_t* buffer, int64_t count);
  void StopDirectReads();
  TExtentArray AskAllocatedRanges();

  int fd_ = -1;
  int64_t dirtyFrom_ = INT64_MAX;  // written since writeback was last started
  int64_t dirtyTo_ = 0;
  int64_t dirtyBytes_ = 0;
  int64_t startedFrom_ = 0;  // writeback started, not yet waited for
  int64_t startedTo_ = 0;
  std::string path_;
  int64_t size_ = 0;
  bool writable_ = false;
  bool allocatedKnown_ = false;
  TExtentArray allocated_;
  bool direct_ = false;  // reads bypass the page cache through bounce_
  struct TAlignedFree {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, TAlignedFree> bounce_;
  // The tag's bytes held on the volume at heldAt_ (none when empty), what the writer wrote over
  // them meanwhile (heldBytes_), and whom to tell before they go.
  int64_t heldAt_ = 0;
  std::string heldTag_;
  std::string heldBytes_;
  std::function<void(TImageFile&)> letGo_;
};

// Bytes a new output carries from the moment it is created until its writer writes over them
// (or cuts them off), so that something kept beside it can tell that output from any other file
// later put under its name. While a scope is alive, TImageFile::Create writes its bytes into the
// file it creates under that path on this thread; a file that cannot take them goes without.
// With letGo, the file holds the bytes until its writer is done (TImageFile::LetGoOfTag), and
// letGo is told, with the file as its writer left it, before they go.
class TCreationTag {
 public:
  TCreationTag(std::string path, int64_t at, std::string bytes, std::function<void(TImageFile&)> letGo = {});
  ~TCreationTag();
  TCreationTag(const TCreationTag&) = delete;
  TCreationTag& operator=(const TCreationTag&) = delete;
  const std::string& Path() const { return path_; }
  int64_t At() const { return at_; }
  const std::string& Bytes() const { return bytes_; }
  const std::function<void(TImageFile&)>& LetGo() const { return letGo_; }
  // Whether a file was created under the path while the scope lived (on this thread).
  bool Used() const { return used_; }
  void NoteUsed() const { used_ = true; }

 private:
  std::string path_;
  int64_t at_;
  std::string bytes_;
  std::function<void(TImageFile&)> letGo_;
  mutable bool used_ = false;
  const TCreationTag* outer_;
};

// What must still hold once a new output has taken its name: while a scope is alive,
// TImageFile::Create runs check right after it created the file under path on this thread (the
// name of a copy being free, which another run may have taken while this one looked elsewhere).
// A check that raises has the new file closed and deleted, in its folder's turn, and its error
// goes on.
class TCreationCheck {
 public:
  TCreationCheck(std::string path, std::function<void()> check);
  ~TCreationCheck();
  TCreationCheck(const TCreationCheck&) = delete;
  TCreationCheck& operator=(const TCreationCheck&) = delete;
  const std::string& Path() const { return path_; }
  void Run() const { check_(); }

 private:
  std::string path_;
  std::function<void()> check_;
  const TCreationCheck* outer_;
};

// Inode flags that act only on a file still empty (no copy-on-write, compression chosen or
// refused), read from the file a new output is to take the place of: while a scope is alive,
// TImageFile::Create gives them to every file it creates on this thread, before the file can be
// seen under its name.
class TCreationFlags {
 public:
  explicit TCreationFlags(std::string from);
  ~TCreationFlags();
  TCreationFlags(const TCreationFlags&) = delete;
  TCreationFlags& operator=(const TCreationFlags&) = delete;
  const std::string& From() const { return from_; }
  uint32_t Flags() const { return flags_; }

 private:
  std::string from_;
  uint32_t flags_ = 0;
  const TCreationFlags* outer_;
};

// Raises EIOError "Cannot %s %s: %s" for the last operating-system error (errno), with rkInUse
// for lock conflicts and files held busy, rkIo otherwise, and the code's facts.
[[noreturn]] void RaiseFileError(const std::string& verb, const std::string& name);
[[noreturn]] void RaiseFileErrorCode(const std::string& verb, const std::string& name, int code);
TReasonKind ReasonOfOsError(int code);
// What the system's error code comes down to for the user (a full disk, a missing file, refused
// access), as the facts of an error raised for it; none for 0 and every other code.
TReasonFacts FactsOfOsError(int code);

// Makes sure the file could be written and that no other process holds it (a lock of a running
// hypervisor, or of another trim), without opening it for writing; "Cannot %s %s: %s" with the
// verb when it cannot.
void CheckExclusiveAccess(const std::string& verb, const std::string& path);

// The bytes a named file takes on its volume; 0 when the system cannot tell (a missing file).
int64_t AllocatedSizeOf(const std::string& path);

bool GetFileIdentity(const std::string& path, TFileIdentity& id);
bool IsSameFile(const std::string& a, const std::string& b);

// Fills space for the volume that holds path (or would hold it: the nearest existing folder).
// The platform routine is reached through a replaceable hook so tests can pretend to be on
// FAT32 or on a full disk.
using TVolumeSpaceQuery = std::function<bool(const std::string& path, TVolumeSpace& space)>;
bool GetVolumeSpace(const std::string& path, TVolumeSpace& space);
void SetVolumeSpaceQuery(TVolumeSpaceQuery query);  // empty restores the real one
bool QueryVolumeSpace(const std::string& path, TVolumeSpace& space);

std::string FindExistingFolder(const std::string& path);
bool IsFileReadOnly(const std::string& path);
bool ClearReadOnly(const std::string& path);
void SetReadOnly(const std::string& path);

// The refusal of an image file that ends before a structure its headers place: the message names
// the file and calls it truncated (a copy cut short is the usual cause), then says what lies past
// the end ("vm.qcow2 is truncated: data cluster at 0x100000 lies outside the 1048576-byte file").
// The image is declined as incomplete: part of the disk is missing.
EDeclined TruncatedFileError(const std::string& path, const std::string& detail);
