// What every disk-image container format provides and how the engine finds one: a container is
// an open image seen as a virtual disk cut into blocks; a writer produces a new image block by
// block. Formats are reached only through the registries and their class objects.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Errors.h"
#include "engine/core/Core.Extents.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.PlaceLog.h"

enum TContainerFormat : int32_t { cfAuto, cfRaw, cfVhdx, cfVhd, cfVdi, cfVmdk, cfQcow2 };
enum TContainerLayout : int32_t { clSingle, clSplit };
enum TOutputLayout : int32_t { olKeep, olSingle, olSplit };
enum TBlockState : int32_t { bsAbsent = 0, bsZero = 1, bsPresent = 2 };

extern const char* const ContainerFormatNames[7];
extern const char* const ContainerLayoutNames[2];
extern const char* const OutputLayoutNames[3];
// The display name of a format ("VHDX"); a value outside the enumeration gives "format N".
std::string ContainerFormatName(TContainerFormat format);

struct TBlockCounts {
  std::array<int64_t, 3> Count{};  // indexed by TBlockState
  int64_t& operator[](TBlockState s) { return Count[static_cast<size_t>(s)]; }
  int64_t operator[](TBlockState s) const { return Count[static_cast<size_t>(s)]; }
};

struct TContainerFacts {
  int64_t VirtualSize = 0;
  TContainerFormat Format = cfAuto;
  TContainerLayout Layout = clSingle;
  int32_t FileCount = 0;
  int64_t LargestPiece = 0;
};

constexpr int64_t kMaxVirtualSize = 281474976710656;  // 2^48
constexpr int64_t kMinBlockSize = 512;
constexpr int64_t kMaxBlockSize = 268435456;

class TContainer {
 public:
  // Takes ownership of the file (which may be null for a container over other containers).
  explicit TContainer(std::unique_ptr<TImageFile> file);
  virtual ~TContainer();
  TContainer(const TContainer&) = delete;
  TContainer& operator=(const TContainer&) = delete;

  virtual std::string GetName() const;
  virtual void ReadBlockData(int64_t block, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count);
  virtual void ReadData(int64_t offset, void* buffer, int32_t count);
  virtual TBlockState BlockState(int64_t block) = 0;
  virtual int64_t BlockFileOffset(int64_t block) = 0;
  // The first block in [from, limit) in state bsPresent, -1 when none. Formats override it to
  // skip whole table pages of absent blocks at once, so walks cost what the image stores.
  virtual int64_t NextPresentBlock(int64_t from, int64_t limit);
  virtual TBlockCounts CountBlocks();
  virtual int64_t PresentBytes(int64_t offset, int64_t length);
  // Sorted, merged byte ranges inside [offset, offset + length) that may hold non-zero data:
  // the present blocks, less what lies in holes of a sparse one-file image (a raw image: its
  // allocated bytes). Every byte outside them reads as zero.
  virtual TExtentArray StoredRanges(int64_t offset, int64_t length);
  virtual std::string Description() const { return std::string(); }
  // Read-ahead for reads over what the image stores when all of it will be read (an output
  // walked and read back whole): the system is kept reading up to 32 MiB of the stored blocks
  // ahead of each of up to four ascending streams of reads (a file-system walk interleaves its
  // descriptor table with its bitmaps), so that the device works while the data already read is
  // looked at. Off by default: scattered reads of an image that is not read whole (file-system
  // metadata) must not pull in data. The raw reader always reads ahead in its own way.
  virtual void SetStreaming(bool on);
  // Reads of every file of the image bypass the page cache (on) or use it again (off); see
  // TImageFile::ReadPastCache. Returns whether every file's reads bypass it.
  virtual bool ReadPastCache(bool on);
  virtual std::vector<std::string> FileNames() const;
  // The open files the container reads, one for each of FileNames and in its order: what a
  // trim holds and stamps is the file it reads, not whatever a name leads to later.
  virtual std::vector<const TImageFile*> OpenFiles() const;
  virtual int64_t FileSize() const;
  // The bytes all the image's files take on the host volume (their allocated blocks).
  virtual int64_t SizeOnDisk();
  virtual TContainerLayout Layout() const { return clSingle; }
  virtual TContainerFacts GetFacts() const;
  // The sum of PlaceHash over every present block at the place the parse found it, for a format
  // that reads its block places from tables and kept that sum; false for any other.
  virtual bool ParsedPlaces(uint64_t& sum) const { return false; }
  // Whether which blocks are present is what the host's file system reports of the file's holes
  // (a raw image, whose blocks lie at their own offsets): an unwritten extent reports as data
  // while its pages are cached and as a hole once they are dropped, so the answer may change
  // while the file does not.
  virtual bool PresenceFromHost() const { return false; }
  // While a log is set, every block a data read goes through is noted in it with the place its
  // bytes were read from (the format's answer at that moment); null stops it.
  void SetPlaceLog(TPlaceLog* log) { placeLog_ = log; }

  // A container may outlive its file's handle, to be read again later without parsing its file
  // anew: ReleaseFile closes the handle (nothing may be read until AdoptFile), and AdoptFile
  // takes a new handle of the same file, which the caller has found unchanged since the parse;
  // the checks of an open that look beyond the file's bytes (a hypervisor's lock file) run again.
  // Only a container of one file can do so.
  bool CanReleaseFile() const { return file_ && FileNames().size() == 1; }
  void ReleaseFile();
  void AdoptFile(std::unique_ptr<TImageFile> file);

  void SetGeometry(TContainerFormat format, int64_t virtualSize, int32_t sectorSize, int64_t blockSize);
  void CheckBlock(int64_t block) const;
  void Read(int64_t offset, void* buffer, int32_t count);
  std::unique_ptr<TParseBuffer> ReadStructure(const std::string& name, int64_t offset, int32_t count);
  bool AnyBlockPresent(int64_t offset, int64_t length);

  TImageFile* File() const { return file_.get(); }
  TContainerFormat Format() const { return format_; }
  bool Streaming() const { return streaming_; }
  int64_t VirtualSize() const { return virtualSize_; }
  int32_t SectorSize() const { return sectorSize_; }
  int64_t BlockSize() const { return blockSize_; }
  int64_t BlockCount() const { return blockCount_; }

 protected:
  // The file that holds a stored block, and how many bytes before its data (BlockFileOffset)
  // a read of it also needs (a sector bitmap): what the read-ahead asks the system for.
  virtual TImageFile* BlockFile(int64_t block) { return file_.get(); }
  virtual int64_t BlockLead() const { return 0; }
  // The checks of an open that do not read the file, repeated on a handle AdoptFile takes.
  virtual void CheckAdoptedFile() {}
  // Drops what the container kept of its file's bytes beyond the tables its parse checked (a
  // block's sector bitmap, the block tables read since), when it takes a new handle: the file
  // may have been written since.
  virtual void ForgetFileContents();
  void NotePlace(int64_t block, int64_t fileOffset) {
    if (placeLog_) placeLog_->Note(block, fileOffset);
  }
  bool NotesPlaces() const { return placeLog_ != nullptr; }

  std::unique_ptr<TImageFile> file_;

 private:
  // One stream of ascending reads the system reads ahead of; LastUse -1: unused.
  struct TStreamWindow {
    int64_t Start = 0;  // where the stream began
    int64_t Pos = 0;    // where its last read began
    int64_t Front = 0;  // read-ahead was asked for up to here
    int64_t Ahead = 0;  // bytes the file holds in [Pos, Front)
    int64_t LastUse = -1;
  };
  // Bytes (up to wanted) of the blocks after block whose data follows block's data (at
  // fileOffset) in the same file without a gap; 0 for a format whose blocks need a lead.
  int64_t FollowingInFile(int64_t block, int64_t fileOffset, int64_t wanted);
  void FollowStream(int64_t offset);
  void TopUpStream(TStreamWindow& w);
  bool streaming_ = false;
  TPlaceLog* placeLog_ = nullptr;
  std::array<TStreamWindow, 4> streams_;
  int64_t streamReads_ = 0;

  // The allocated ranges of a sparse one-file image, read once; null while not asked for, or
  // when every byte of the file is allocated.
  const TExtentList* HostAllocation();
  bool hostAsked_ = false;
  std::unique_ptr<TExtentList> hostAllocated_;
  TContainerFormat format_ = cfAuto;
  int64_t virtualSize_ = 0;
  int32_t sectorSize_ = 512;
  int64_t blockSize_ = 1048576;
  int64_t blockCount_ = 0;
};

// The class-level operations of a container format (its "class reference").
class TContainerClass {
 public:
  virtual ~TContainerClass() = default;
  virtual const char* ClassName() const = 0;
  virtual TContainerFormat Format() const = 0;
  // Tests the format's signature in the file without keeping anything.
  virtual bool Probe(TImageFile& file) const { return false; }
  // Opens the image; the container owns the file from the first statement on.
  virtual std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const = 0;
};

class TContainerWriter {
 public:
  virtual ~TContainerWriter();
  TContainerWriter(const TContainerWriter&) = delete;
  TContainerWriter& operator=(const TContainerWriter&) = delete;

  void ClaimBlock(int64_t block);
  void WriteBlock(int64_t block, const void* buffer, int32_t size);
  // One block's data handed over in consecutive parts, so that no block is ever held whole (a
  // VHDX block may be 256 MiB): BeginBlock claims the block and places it, WritePart appends
  // the next bytes (null data: that many zero bytes), EndBlock checks that all size arrived.
  void BeginBlock(int64_t block, int32_t size);
  void WritePart(const void* data, int32_t count);
  void EndBlock();
  void SkipBlock(int64_t block);
  bool Finish();

  virtual bool SupportsZeroBlocks() const { return true; }
  virtual int64_t FileSize() const;
  // The bytes all the output's files take on the host volume (their allocated blocks).
  virtual int64_t SizeOnDisk();
  virtual std::vector<std::string> FileNames() const;
  // All-zero runs of stored data are left as holes (see WriteData).
  bool LeavesHoles() const { return leavesHoles_; }

  TImageFile* File() const { return file_.get(); }
  const std::string& FileName() const { return fileName_; }
  const std::string& FinalName() const { return finalName_; }
  void SetFinalName(const std::string& name) { finalName_ = name; }
  int64_t VirtualSize() const { return virtualSize_; }
  int64_t BlockSize() const { return blockSize_; }
  int64_t BlockCount() const { return blockCount_; }
  const TBitVector& Written() const { return *written_; }
  bool Finished() const { return finished_; }
  int64_t WrittenCount() const { return writtenCount_; }
  int64_t SkippedCount() const { return skippedCount_; }

 protected:
  // The base of every writer's constructor: checks the block size and creates the output
  // (never over an existing file). A format refuses what it cannot write before or after it.
  TContainerWriter(const std::string& fileName, TContainer& source, int64_t blockSize);
  // For writers whose base construction must wait for their own checks.
  TContainerWriter() = default;
  void InitBase(const std::string& fileName, TContainer& source, int64_t blockSize);

  // Where a block's data goes: the bytes follow one another from Offset in File.
  struct TBlockPlace {
    TImageFile* File = nullptr;
    int64_t Offset = 0;
    bool Holes = false;  // all-zero 4 KiB pieces stay holes
  };
  // Records the block in the format's tables and gives the place of its data.
  virtual TBlockPlace DoPlaceBlock(int64_t block, int32_t size) = 0;
  virtual void DoSkipBlock(int64_t block) = 0;
  virtual void DoFinish() = 0;

  // Decides once, after the output exists, whether this output leaves holes: when the platform
  // allows it for the format and the file can be made sparse.
  void DecideHoles(TContainerFormat format);
  // WriteImageData with this output's choice of holes.
  void WriteData(TImageFile& file, int64_t offset, const void* data, int32_t count) const;

  std::unique_ptr<TImageFile> file_;
  std::string fileName_;
  std::string finalName_;
  int64_t virtualSize_ = 0;
  int64_t blockSize_ = 0;
  int64_t blockCount_ = 0;
  std::unique_ptr<TBitVector> written_;
  bool finished_ = false;
  int64_t writtenCount_ = 0;
  int64_t skippedCount_ = 0;
  bool leavesHoles_ = false;

 private:
  TBlockPlace part_;  // the block being written; no file when none
  int64_t partBlock_ = -1;
  int32_t partSize_ = 0;
  int32_t partDone_ = 0;
};

// Whether writers of the format may leave holes in their outputs; the platform decides.
bool WritersLeaveHoles(TContainerFormat format);

// TruncatedFileError (Core.ImageFile) for this file.
EDeclined TruncatedFile(const TImageFile& file, const std::string& detail);
// Writes bytes into a range of a file that was never written before (it reads as zeros): with
// holes, every all-zero 4 KiB piece is skipped and stays a hole; the rest goes out in pieces of
// at most 128 KiB, which the Linux page cache takes markedly faster than one large write.
void WriteImageData(TImageFile& file, int64_t offset, const void* data, int32_t count, bool leaveHoles);
// What an output of the format takes on a volume that keeps holes, from what it takes with the
// holes its writer leaves and its length: the length where this platform's writers leave none.
int64_t HeldOnVolume(TContainerFormat format, int64_t withHoles, int64_t length);
// What dataBlocks stored blocks holding dataBytes (-1: not known) take with the all-zero 4 KiB
// pieces of each left as holes: the bytes, and a piece at either end of a block's data.
int64_t StoredBlockBytes(int64_t dataBlocks, int64_t blockSize, int64_t dataBytes);
// The bytes the named files take on the host volume, the open file counted through its handle.
int64_t SizeOnDiskOf(const std::vector<std::string>& names, TImageFile* open);

// The class-level operations of a writer format.
class TContainerWriterClass {
 public:
  virtual ~TContainerWriterClass() = default;
  virtual const char* ClassName() const = 0;
  virtual TContainerFormat Format() const = 0;
  virtual TContainerLayout Layout() const { return clSingle; }
  virtual std::vector<std::string> FileNamesFor(const std::string& fileName, const std::string& finalName,
                                                const TContainerFacts& facts) const;
  virtual int64_t DefaultBlockSize() const { return 1048576; }
  virtual bool NeedsSparse() const { return false; }
  // What an output of totalBlocks blocks, dataBlocks of them stored (holding dataBytes, -1 when not
  // known), written in fileCount files, takes on a volume that keeps holes: its tables and data as
  // the writer lays them out and rounds them, less what it leaves as holes on this platform. Never
  // below what the writer takes there.
  virtual int64_t EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                               int64_t dataBytes) const;
  // The length of that output's files together: what it takes on a volume that keeps no holes.
  virtual int64_t EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int32_t fileCount,
                                 int64_t virtualSize) const;
  // The most one file of that output can take (its length), for the largest file a volume allows.
  virtual int64_t EstimateSizeFor(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                                  const TContainerFacts& facts) const;
  virtual std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                                   int64_t blockSize) const = 0;
  // Raises what Create would raise about the source's geometry alone, without making a file, so
  // that a trim refuses at once instead of after its analysis.
  virtual void CheckSource(TContainer& source, int64_t blockSize) const {}
};

using TContainerClasses = std::vector<const TContainerClass*>;
using TContainerWriterClasses = std::vector<const TContainerWriterClass*>;

void RegisterContainer(const TContainerClass* cls);
void RegisterWriter(const TContainerWriterClass* cls);
const TContainerClasses& ListContainers();
const TContainerWriterClasses& ListWriters();
const TContainerWriterClass* FindWriterClass(TContainerFormat format, TContainerLayout layout);
const TContainerWriterClass* GetWriterClass(TContainerFormat format, TContainerLayout layout);
TContainerLayout ResolveLayout(TOutputLayout output, TContainerFormat format, TContainerLayout sourceLayout);
bool IsValidBlockSize(int64_t size);
void CheckGeometry(const std::string& name, int64_t virtualSize, int32_t sectorSize, int64_t blockSize);
bool TryParseFormatName(const std::string& s, TContainerFormat& format);
