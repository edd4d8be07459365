/*
 * Presents a text descriptor and the sparse extent files it names as one disk of numbered blocks,
 * and writes such a set from another container. On reading, the constructor checks the descriptor
 * and its names first, then opens each piece as a TVmdkContainer and records in firstBlock_ where
 * its blocks begin; block queries go through PieceOfBlock to a piece and a block number local to
 * it. On writing, the constructor fixes the piece sizes, blocks must not go back to an earlier
 * piece, one piece file is open at a time, and DoFinish writes the descriptor after the last piece
 * is closed. A split source keeps its own piece sizes in the copy.
 */
#include "engine/image/Image.VmdkSplit.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "engine/core/Core.Ascii.h"
#include "engine/core/Core.Checked.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

namespace {

// The folder of a path with its trailing separator; empty for a bare name.
std::string FolderPart(const std::string& path) {
  // Keeping the separator lets callers simply append a name: "/vm/disk.vmdk" gives "/vm/" and
  // "disk.vmdk" gives "", and both join with a piece name into a usable path.
  const size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Piece names come from the descriptor, which is outside input: a piece must be a regular file
// whose real location, links resolved, is the descriptor's own folder.
bool IsPlainFileInFolder(const std::string& path, const std::string& folder) {
  if (TargetKind(path) != pkFile) return false;
  const std::string real = RealPathOf(path);
  // An empty folder stands for the working directory, which needs the spelling "." to be resolved.
  // Both sides are resolved, so a folder that is itself reached through a link still matches.
  const std::string realFolder = RealPathOf(folder.empty() ? "." : folder);
  // A path that cannot be resolved is refused here, so two empty results are not taken for the
  // same folder.
  if (real.empty() || realFolder.empty()) return false;
  return FolderOfPath(real) == realFolder;
}

const char* const kNotBeside =
    "The descriptor names \"%s\", which is not a file beside it; keep the pieces in its folder under plain names";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

TVmdkSplitContainer::TVmdkSplitContainer(std::unique_ptr<TImageFile> file) : TVmdkDisk(std::move(file)) {
  // The order matters: CheckExtentNames needs the descriptor_ made by ReadDescriptorFile, and
  // OpenPieces relies on the extent list it parsed and the sector total it bounded. No piece file
  // is opened until the names and the chain have passed.
  CheckVmdkLockFile(File()->Path());
  ReadDescriptorFile();
  CheckExtentNames();
  descriptor_->CheckChain();
  OpenPieces();
}

void TVmdkSplitContainer::ReadDescriptorFile() {
  TImageFile& f = *File();
  // The size is bounded before the whole file is read into memory.
  if (f.Size() > kVmdkMaxDescriptorFile) {
    throw EParseError(rkOther, "%s: a descriptor file of %d bytes exceeds %d", f.Path(), f.Size(),
                      kVmdkMaxDescriptorFile);
  }
  auto raw = f.ReadStructure("Descriptor", 0, static_cast<int32_t>(f.Size()));
  // An empty file has no bytes to point at, so both pointers stay null and the descriptor is built
  // from empty text.
  const uint8_t* bytes = raw->Size() > 0 ? raw->Ptr(0, raw->Size()) : nullptr;
  // The text ends at the first zero byte, so padding after it is not parsed; without a zero byte
  // the whole file is text.
  const uint8_t* end = bytes ? std::find(bytes, bytes + raw->Size(), uint8_t{0}) : nullptr;
  descriptor_ = std::make_unique<TVmdkDescriptor>(
      bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes)) : std::string());
  std::string createType;
  descriptor_->GetCreateType(createType);
  if (!SameTextAscii(createType, "twoGbMaxExtentSparse")) {
    throw EDeclined(rkUnsupported,
                    "A %s disk keeps its data in extent files of an unsupported kind; convert it to monolithicSparse "
                    "with VMware or qemu-img",
                    createType);
  }
}

void TVmdkSplitContainer::CheckExtentNames() {
  TVmdkDescriptor& d = *descriptor_;
  d.ParseExtents();
  const int32_t count = d.ExtentCount();
  if (count == 0) throw EParseError("The descriptor names no extent");
  if (count > kVmdkMaxPieces) {
    throw EDeclined(rkUnsupported, "The disk is kept in %d pieces; no more than %d are supported", count,
                    kVmdkMaxPieces);
  }
  // The list starts with the descriptor's own name, so an extent line that names the descriptor is
  // caught as a duplicate. Names are compared in lower case: "Disk-s001.vmdk" and "disk-S001.vmdk"
  // count as one piece even where the file system tells them apart.
  std::vector<std::string> seen = {AsciiLower(FileNameOfPath(File()->Path()))};
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    d.CheckExtent(i, true);
    const TVmdkExtent& e = d.Extents()[static_cast<size_t>(i)];
    if (!e.Rest.empty()) {
      throw EParseError(rkOther, "The extent line for \"%s\" carries an offset, which only a flat extent has",
                        e.FileName);
    }
    // Both slashes and the colon are refused on all platforms, so the same descriptor is judged
    // alike everywhere. This looks at the spelling alone; where the file really lies is checked by
    // IsPlainFileInFolder when the piece is opened.
    if (e.FileName == "." || e.FileName == ".." || e.FileName.find_first_of("/\\:") != std::string::npos) {
      throw EDeclined(rkUnsupported, kNotBeside, e.FileName);
    }
    const std::string key = AsciiLower(e.FileName);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      throw EParseError(rkOther, "The descriptor names \"%s\" twice, or as a piece of itself", e.FileName);
    }
    seen.push_back(key);
    // Comparing with the room left avoids adding first and overflowing. With a limit of 100 and a
    // total of 90, a line of 20 sectors fails because 20 > 10.
    if (e.Sectors > kVmdkMaxCapacity - total) {
      throw EParseError(rkOther, "The extent lines add up to more than %d sectors", kVmdkMaxCapacity);
    }
    total += e.Sectors;
  }
}

// Finds the file for extent line index. The name is tried byte for byte as stored, and decoded
// from the descriptor's encoding only if nothing exists under those bytes. If neither is found,
// the error depends on the cause: an encoding that cannot be read, or a piece that is missing.
std::string TVmdkSplitContainer::PiecePath(int32_t index) const {
  const TVmdkDescriptor& d = *descriptor_;
  const std::string& stored = d.Extents()[static_cast<size_t>(index)].FileName;
  const std::string folder = FolderPart(File()->Path());
  std::string path = folder + stored;
  if (TargetKind(path) == pkNone) {
    std::string decoded, encoding;
    const bool readable = d.DecodeFileName(stored, decoded);
    if (readable && TargetKind(folder + decoded) != pkNone) {
      path = folder + decoded;
    } else if (!readable && d.DeclaredEncoding(encoding)) {
      throw EDeclined(rkUnsupported,
                      "Piece %d of %d has a non-ASCII name in the %s encoding, which is not read; convert the disk "
                      "with VMware or qemu-img",
                      index + 1, d.ExtentCount(), encoding);
    } else {
      throw EDeclined(rkIncomplete, "%s, piece %d of %d, is missing: the disk is incomplete", path, index + 1,
                      d.ExtentCount());
    }
  }
  // This covers the stored and the decoded name alike. Decoding comes after the spelling check in
  // CheckExtentNames, so a decoded name that leads out of the folder is stopped here.
  if (!IsPlainFileInFolder(path, folder)) throw EDeclined(rkUnsupported, kNotBeside, stored);
  return path;
}

// When a piece fails to open, the descriptor is opened again as a test, since it is known to
// exist. If that works, the fault lies with the piece and its own error passes through unchanged;
// otherwise the advice about the open file limit is added to it.
std::unique_ptr<TImageFile> TVmdkSplitContainer::OpenPieceFile(const std::string& path) const {
  try {
    return TImageFile::Open(path);
  } catch (const EPnxError& e) {
    // The descriptor itself opens again unless the process has run out of open files.
    if (OsTryOpen(File()->Path()) == 0) throw;
    throw EIOError(rkIo,
                   "%s; too many open files: the disk's %d pieces must all be open at once. On Linux raise the limit "
                   "with ulimit -n",
                   e.Message(), descriptor_->ExtentCount());
  }
}

void TVmdkSplitContainer::OpenPieces() {
  const TVmdkDescriptor& d = *descriptor_;
  const int32_t count = d.ExtentCount();
  // One entry more than there are pieces: piece i holds blocks firstBlock_[i] up to, but not
  // including, firstBlock_[i + 1], so the last piece needs no special case.
  firstBlock_.assign(static_cast<size_t>(count) + 1, 0);
  TFileStamp own;
  StampOfHandle(File()->Handle(), own);
  std::vector<std::pair<uint64_t, uint64_t>> identities = {{own.Device, own.Inode}};
  int64_t total = 0;
  int64_t grainBytes = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TVmdkExtent& e = d.Extents()[static_cast<size_t>(i)];
    const std::string path = PiecePath(i);
    std::unique_ptr<TVmdkContainer> piece = TVmdkContainer::CreatePiece(OpenPieceFile(path));
    // Two names of one file (links) would read one piece twice and confuse a later replace.
    TFileStamp st;
    if (StampOfHandle(piece->File()->Handle(), st)) {
      const std::pair<uint64_t, uint64_t> id{st.Device, st.Inode};
      // Hard links have different names and resolve to different paths in the same folder, so the
      // earlier name and folder checks cannot see them; device and inode can.
      if (std::find(identities.begin(), identities.end(), id) != identities.end()) {
        throw EParseError(rkOther, "The descriptor names \"%s\" twice, or as a piece of itself", e.FileName);
      }
      identities.push_back(id);
    }
    // The piece's header and its extent line must agree, because the block numbering below is
    // built from the line's sector count.
    if (piece->VirtualSize() != e.Sectors * kVmdkSector) {
      throw EParseError(rkOther, "%s holds %d sectors, its extent line says %d", path,
                        piece->VirtualSize() / kVmdkSector, e.Sectors);
    }
    if (i == 0) {
      grainBytes = piece->BlockSize();
    } else if (piece->BlockSize() != grainBytes) {
      throw EDeclined(rkUnsupported,
                      "%s has %d-byte grains, the first piece %d-byte ones; pieces that differ in grain size are not "
                      "supported",
                      path, piece->BlockSize(), grainBytes);
    }
    // Block numbers run on from piece to piece, so a grain cannot be shared by two files. The last
    // piece may end inside a grain, as the short end of the disk.
    if (i + 1 < count && e.Sectors * kVmdkSector % grainBytes != 0) {
      throw EDeclined(rkUnsupported, "%s ends inside a %d-byte grain; convert the disk with VMware or qemu-img first",
                      path, grainBytes);
    }
    // Exact, because the pieces before this one end on grain boundaries. With 65536-byte grains
    // and pieces of 4192256 sectors, the pieces start at blocks 0, 32752, 65504 and so on.
    firstBlock_[static_cast<size_t>(i)] = total * kVmdkSector / grainBytes;
    total += e.Sectors;
    pieces_.push_back(std::move(piece));
  }
  // The geometry must be set before BlockCount() is asked for. The closing entry is the block
  // count and not total / grain, so a short last grain still belongs to the last piece.
  SetGeometry(cfVmdk, total * kVmdkSector, static_cast<int32_t>(kVmdkSector), grainBytes);
  firstBlock_[static_cast<size_t>(count)] = BlockCount();
}

// Returns the piece that holds a block and makes it current. Neighbouring blocks mostly share a
// piece, so the current one is tried before the search.
int32_t TVmdkSplitContainer::PieceOfBlock(int64_t block) {
  CheckBlock(block);
  const auto c = static_cast<size_t>(currentPiece_);
  if (firstBlock_[c] <= block && block < firstBlock_[c + 1]) return currentPiece_;
  int32_t lo = 0, hi = PieceCount() - 1;
  while (lo < hi) {
    // Rounding up is needed for the loop to end: with lo 0 and hi 1, rounding down would give mid
    // 0 and lo = mid would change nothing. Block 120 with starts 0, 100, 200: mid 1 gives lo 1,
    // mid 2 gives hi 1, so the answer is piece 1.
    const int32_t mid = (lo + hi + 1) / 2;
    if (block < firstBlock_[static_cast<size_t>(mid)]) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  // c is still the piece being left. Dropping its grain tables keeps a walk across the disk from
  // holding cached tables for each piece it has passed.
  pieces_[c]->ClearTableCache();
  currentPiece_ = lo;
  return lo;
}

TBlockState TVmdkSplitContainer::BlockState(int64_t block) {
  const int32_t i = PieceOfBlock(block);
  return pieces_[static_cast<size_t>(i)]->BlockState(block - firstBlock_[static_cast<size_t>(i)]);
}

// The offset counts from the start of the piece's own file, so it means nothing without the block
// it was asked for.
int64_t TVmdkSplitContainer::BlockFileOffset(int64_t block) {
  const int32_t i = PieceOfBlock(block);
  return pieces_[static_cast<size_t>(i)]->BlockFileOffset(block - firstBlock_[static_cast<size_t>(i)]);
}

void TVmdkSplitContainer::ReadBlockData(int64_t block, int64_t fileOffset, int64_t inBlock, void* buffer,
                                        int32_t count) {
  // fileOffset is what BlockFileOffset returned for the same block; the block is needed again here
  // to choose the file to read from.
  const int32_t i = PieceOfBlock(block);
  pieces_[static_cast<size_t>(i)]->File()->Read(fileOffset + inBlock, buffer, count);
}

// Asks one piece after another, translating to and from its local numbers; limit is exclusive and
// -1 means none. With pieces starting at 0 and 100, a search from 90 to 150 asks the first for
// 90..100, then the second for 0..50; an answer of 7 there comes back as 107.
int64_t TVmdkSplitContainer::NextPresentBlock(int64_t from, int64_t limit) {
  limit = std::min(limit, BlockCount());
  from = std::max<int64_t>(from, 0);
  while (from < limit) {
    const int32_t i = PieceOfBlock(from);
    const int64_t first = firstBlock_[static_cast<size_t>(i)];
    const int64_t end = std::min(limit, firstBlock_[static_cast<size_t>(i) + 1]);
    const int64_t b = pieces_[static_cast<size_t>(i)]->NextPresentBlock(from - first, end - first);
    if (b >= 0) return first + b;
    // end lies beyond from, because from is inside this piece and below limit, so each round moves
    // on.
    from = end;
  }
  return -1;
}

TBlockCounts TVmdkSplitContainer::CountBlocks() {
  TBlockCounts counts;
  for (const auto& piece : pieces_) {
    const TBlockCounts c = piece->CountBlocks();
    for (TBlockState s : {bsAbsent, bsZero, bsPresent}) counts[s] += c[s];
  }
  return counts;
}

std::vector<std::string> TVmdkSplitContainer::FileNames() const {
  std::vector<std::string> names = {File()->Path()};
  for (const auto& piece : pieces_) names.push_back(piece->File()->Path());
  return names;
}

bool TVmdkSplitContainer::ReadPastCache(bool on) {
  bool all = TVmdkDisk::ReadPastCache(on);
  // The call stands before && so that each piece is switched even after an earlier one has failed;
  // the result is true when all of them succeeded.
  for (const auto& piece : pieces_) all = piece->ReadPastCache(on) && all;
  return all;
}

std::vector<const TImageFile*> TVmdkSplitContainer::OpenFiles() const {
  std::vector<const TImageFile*> files = {File()};
  for (const auto& piece : pieces_) files.push_back(piece->File());
  return files;
}

int64_t TVmdkSplitContainer::FileSize() const {
  int64_t total = File()->Size();
  for (const auto& piece : pieces_) total = CheckedAdd(total, piece->File()->Size());
  return total;
}

TContainerFacts TVmdkSplitContainer::GetFacts() const {
  TContainerFacts facts = TVmdkDisk::GetFacts();
  // LargestPiece is in bytes of disk, not of file. EstimateSizeFor in the writer class uses it,
  // because a copy of a split disk keeps the same piece sizes.
  for (const auto& piece : pieces_) facts.LargestPiece = std::max(facts.LargestPiece, piece->VirtualSize());
  return facts;
}

// ---------------------------------------------------------------------------------------------
// Writer

std::string SplitPieceName(const std::string& finalName, int64_t index) {
  // Indexes count from 0 and names from 1, and only the last extension is cut: "my.disk.vmdk" with
  // index 0 gives "my.disk-s001.vmdk". Three digits are the least, so index 999 gives "-s1000".
  std::string base = FileNameOfPath(finalName);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base.erase(dot);
  return Fmt("%s-s%.3d.vmdk", base, index + 1);
}

bool TVmdkSplitWriterClass::IsSplitSource(const TContainerFacts& facts) {
  return facts.Format == cfVmdk && facts.Layout == clSplit;
}

int64_t TVmdkSplitWriterClass::PieceCountFor(const TContainerFacts& facts) {
  // FileCount includes the descriptor, which is not a piece.
  if (IsSplitSource(facts)) return int64_t{facts.FileCount} - 1;
  return CeilDiv(facts.VirtualSize / kVmdkSector, kVmdkPieceSectors);
}

std::string TVmdkSplitWriterClass::SplitPiecePath(const std::string& fileName, const std::string& finalName,
                                                  int64_t index) {
  // The folder comes from the file being written, the name from finalName, because DoFinish writes
  // names made from the final name into the extent lines and the files must match them.
  return FolderPart(fileName) + SplitPieceName(finalName, index);
}

std::vector<std::string> TVmdkSplitWriterClass::FileNamesFor(const std::string& fileName, const std::string& finalName,
                                                             const TContainerFacts& facts) const {
  std::vector<std::string> names = {fileName};
  const int64_t count = PieceCountFor(facts);
  // Beyond the limit just the descriptor is listed; the TVmdkSplitWriter constructor refuses such
  // a disk, so its pieces are never created.
  if (count > kVmdkMaxPieces) return names;
  for (int64_t i = 0; i < count; ++i) names.push_back(SplitPiecePath(fileName, finalName, i));
  return names;
}

namespace {

// A descriptor file's text: its extent lines and the source's lines, far below this.
constexpr int64_t kSplitDescriptorBytes = 65536;

// The pieces of an output written in fileCount files (the descriptor and its pieces).
TVmdkExtentsSize SplitExtentsSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize, int64_t dataBytes,
                                  int32_t fileCount) {
  // fileCount includes the descriptor, so one is taken off; a count of 1 still stands for one
  // piece.
  TVmdkExtentsSize size =
      EstimateVmdkExtents(totalBlocks, dataBlocks, blockSize, dataBytes, std::max(1, fileCount - 1), 20);
  size.Length = CheckedAdd(size.Length, kSplitDescriptorBytes);
  size.Written = CheckedAdd(size.Written, kSplitDescriptorBytes);
  return size;
}

}  // namespace

int64_t TVmdkSplitWriterClass::EstimateSize(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                                            int32_t fileCount, int64_t dataBytes) const {
  const TVmdkExtentsSize size = SplitExtentsSize(totalBlocks, dataBlocks, blockSize, dataBytes, fileCount);
  return HeldOnVolume(cfVmdk, size.Written, size.Length);
}

int64_t TVmdkSplitWriterClass::EstimateLength(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                                              int32_t fileCount, int64_t) const {
  return SplitExtentsSize(totalBlocks, dataBlocks, blockSize, -1, fileCount).Length;
}

// Estimates the largest single file of the output, as the smaller of two figures: the whole disk
// written as one piece, and one piece of the greatest size plus 16 bytes per grain, one grain and
// 65536 bytes. A small disk is thus not charged for a full piece. For a largest piece of 1 GiB
// with 64 KiB grains the second figure is 1073741824 + 262144 + 65536 + 65536 = 1074135040.
int64_t TVmdkSplitWriterClass::EstimateSizeFor(int64_t totalBlocks, int64_t dataBlocks, int64_t blockSize,
                                               const TContainerFacts& facts) const {
  const int64_t p = IsSplitSource(facts) ? facts.LargestPiece : kVmdkPieceSectors * kVmdkSector;
  const int64_t piece = CheckedAdd(CheckedAdd(p, CheckedMul(p / blockSize, 16)), CheckedAdd(blockSize, 65536));
  return std::min(EstimateLength(totalBlocks, dataBlocks, blockSize, 1, facts.VirtualSize), piece);
}

std::unique_ptr<TContainerWriter> TVmdkSplitWriterClass::Create(const std::string& fileName, TContainer& source,
                                                                int64_t blockSize) const {
  return std::make_unique<TVmdkSplitWriter>(fileName, source, blockSize);
}

TVmdkSplitWriter::TVmdkSplitWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
  CheckVmdkTarget(source, blockSize);
  grainSectors_ = blockSize / kVmdkSector;
  const TContainerFacts facts = source.GetFacts();
  const auto* split = dynamic_cast<const TVmdkSplitContainer*>(&source);
  // Both tests must hold: the cast gives access to the source's pieces, and the facts say it is a
  // split VMDK. Otherwise the disk is cut into pieces of kVmdkPieceSectors.
  const bool keepPieces = split && TVmdkSplitWriterClass::IsSplitSource(facts);
  const int64_t n = keepPieces ? split->PieceCount() : CeilDiv(source.VirtualSize() / kVmdkSector, kVmdkPieceSectors);
  // This happens when the disk is smaller than one sector, since the division then gives 0.
  if (n < 1) {
    throw EDeclined(rkCannotSave, "A disk of %d bytes cannot be cut into pieces; save it as one file",
                    source.VirtualSize());
  }
  if (n > kVmdkMaxPieces) {
    throw EDeclined(rkCannotSave,
                    "The disk would take %d pieces of 2 GB, more than the %d allowed; save it as one file", n,
                    kVmdkMaxPieces);
  }
  const int64_t sectors = source.VirtualSize() / kVmdkSector;
  for (int64_t i = 0; i < n; ++i) {
    if (keepPieces) {
      pieceSectors_.push_back(split->Piece(static_cast<int32_t>(i)).VirtualSize() / kVmdkSector);
    } else {
      // All pieces but the last are full and the last takes the rest: a disk of two and a half
      // pieces gives n = 3 and a last piece of half the size.
      pieceSectors_.push_back(i + 1 < n ? kVmdkPieceSectors : sectors - (n - 1) * kVmdkPieceSectors);
    }
  }
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t s = pieceSectors_[static_cast<size_t>(i)];
    // The copy's block size can differ from the source's, so a kept piece may not end on a grain
    // boundary: 1000 sectors leave 104 over with 128-sector grains. The last piece is exempt.
    if (i + 1 < n && s % grainSectors_ != 0) {
      throw EDeclined(rkCannotSave,
                      "Piece %d holds %d sectors, which %d-byte grains do not divide; choose a smaller block size, or "
                      "save as one file",
                      i + 1, s, blockSize);
    }
    firstBlock_.push_back(total / grainSectors_);
    total += s;
  }
  // Rounded up so that a short last grain gets a block number: 300 sectors in 128-sector grains
  // make 3 blocks.
  firstBlock_.push_back(CeilDiv(total, grainSectors_));
  descriptor_ = std::make_unique<TVmdkDescriptor>(JoinLines(DescriptorLinesFor(source)));
  InitBase(fileName, source, blockSize);
  DecideHoles(cfVmdk);
}

TVmdkSplitWriter::~TVmdkSplitWriter() {
  // extent_ was given a plain pointer to pieceFile_, so it goes first, and the file is closed
  // before its name is removed. An unfinished output loses its closed pieces too, since
  // pieceNames_ keeps them all.
  extent_.reset();
  pieceFile_.reset();
  if (!Finished()) {
    for (const std::string& name : pieceNames_) ::unlink(name.c_str());
  }
  descriptor_.reset();
}

void TVmdkSplitWriter::OpenNextPiece() {
  // The number of pieces created so far is also the index of the next one.
  const auto k = static_cast<int64_t>(pieceNames_.size());
  if (k == 0) {
    std::string encoded;
    // Tested before the first piece exists, so a name that cannot be written is refused before any
    // data is copied and not in DoFinish. One name is enough, as the others differ only in digits.
    // If all lines are ASCII the failure is harmless, because DoFinish can switch the text to
    // UTF-8 without changing them.
    if (!descriptor_->EncodeFileName(SplitPieceName(FinalName(), 0), encoded) && !descriptor_->AllLinesAscii()) {
      throw EDeclined(rkCannotSave,
                      "The descriptor's encoding cannot spell the name %s; give the copy a name in plain letters and "
                      "digits",
                      FileNameOfPath(FinalName()));
    }
  }
  // The piece becomes current only once its file exists, so a failure here leaves no half-made
  // piece behind for a later close.
  auto extent = std::make_unique<TVmdkExtentWriter>(pieceSectors_[static_cast<size_t>(k)], grainSectors_, 20);
  pieceFile_ = TImageFile::Create(TVmdkSplitWriterClass::SplitPiecePath(FileName(), FinalName(), k), false);
  // Recorded only after Create has succeeded, so the destructor does not unlink a name for which
  // this writer made no file.
  pieceNames_.push_back(pieceFile_->Path());
  pieceDirty_ = false;
  extent_ = std::move(extent);
  extent_->Attach(pieceFile_.get(), LeavesHoles() && pieceFile_->SetSparse());
}

void TVmdkSplitWriter::ClosePiece() {
  // Nothing is open before the first piece, so MakeCurrent may call this without a check.
  if (!extent_) return;
  extent_->Finish(std::string());
  if (pieceDirty_) pieceFile_->Flush();
  // The size is taken after Finish and before the file is let go, as FileSize() has no other
  // record of a closed piece.
  finishedBytes_ = CheckedAdd(finishedBytes_, pieceFile_->Size());
  extent_.reset();
  pieceFile_.reset();
}

void TVmdkSplitWriter::MakeCurrent(int64_t piece) {
  // Pieces are made strictly in order, and those skipped are still created and finished: going
  // from piece 0 to piece 3 also leaves files for 1 and 2, which the descriptor will name. A piece
  // that already exists causes no work.
  while (static_cast<int64_t>(pieceNames_.size()) < piece + 1) {
    ClosePiece();
    OpenNextPiece();
  }
}

TContainerWriter::TBlockPlace TVmdkSplitWriter::DoPlaceBlock(int64_t block, int32_t) {
  int64_t c = pieceNames_.empty() ? 0 : static_cast<int64_t>(pieceNames_.size()) - 1;
  // Earlier pieces are closed and cannot take more grains. Within the current piece this check
  // sets no order.
  if (block < firstBlock_[static_cast<size_t>(c)]) {
    throw EPnxError(rkOther, "Block %d lies in a piece already finished; a split VMDK is written in ascending order",
                    block);
  }
  while (block >= firstBlock_[static_cast<size_t>(c) + 1]) ++c;
  MakeCurrent(c);
  const int64_t at = extent_->PlaceGrain(block - firstBlock_[static_cast<size_t>(c)]);
  // Marks the piece for the flush in ClosePiece; a piece without any grain skips it.
  pieceDirty_ = true;
  return {extent_->File(), at, extent_->LeavesHoles()};
}

void TVmdkSplitWriter::DoFinish() {
  const auto n = static_cast<int64_t>(pieceSectors_.size());
  // Creates the pieces after the last block written, which no block asked for: the extent lines
  // below name all n.
  MakeCurrent(n - 1);
  ClosePiece();
  std::vector<std::string> extentLines;
  bool forceUtf8 = false;
  for (int64_t i = 0; i < n; ++i) {
    std::string encoded;
    // One name that cannot be encoded switches the whole text to UTF-8. OpenNextPiece let such a
    // name through only when all descriptor lines were ASCII, and those keep their bytes in UTF-8.
    if (!descriptor_->EncodeFileName(SplitPieceName(FinalName(), i), encoded)) forceUtf8 = true;
    extentLines.push_back(ExtentLine(pieceSectors_[static_cast<size_t>(i)], encoded));
  }
  const std::string text = JoinLines(descriptor_->Rewrite(extentLines, "twoGbMaxExtentSparse", forceUtf8));
  // Written last, when all the pieces it names have been finished and closed.
  file_->Write(0, text.data(), static_cast<int32_t>(text.size()));
}

// Closed pieces are counted through finishedBytes_, so the figure covers the whole set once
// DoFinish has closed the last one.
int64_t TVmdkSplitWriter::FileSize() const { return CheckedAdd(File()->Size(), finishedBytes_); }

std::vector<std::string> TVmdkSplitWriter::FileNames() const {
  std::vector<std::string> names = {FileName()};
  names.insert(names.end(), pieceNames_.begin(), pieceNames_.end());
  return names;
}

// ---------------------------------------------------------------------------------------------
// Classes and registration

bool TVmdkSplitContainerClass::Probe(TImageFile& file) const {
  const int64_t len = static_cast<int64_t>(std::char_traits<char>::length(kVmdkDescriptorSignature));
  // A file shorter than the signature is simply not this format; testing first avoids a read past
  // its end.
  if (file.Size() < len) return false;
  return file.ReadStructure("VMDK descriptor", 0, static_cast<int32_t>(len))->HasSignature(0, kVmdkDescriptorSignature);
}

std::unique_ptr<TContainer> TVmdkSplitContainerClass::Create(std::unique_ptr<TImageFile> file) const {
  return std::make_unique<TVmdkSplitContainer>(std::move(file));
}

const TVmdkSplitContainerClass& VmdkSplitContainerClass() {
  // A local static is built on first use and lives until the program ends, so the pointer handed
  // over in RegisterVmdkSplitFormat stays valid.
  static const TVmdkSplitContainerClass cls;
  return cls;
}

const TVmdkSplitWriterClass& VmdkSplitWriterClass() {
  static const TVmdkSplitWriterClass cls;
  return cls;
}

void RegisterVmdkSplitFormat() {
  RegisterContainer(&VmdkSplitContainerClass());
  RegisterWriter(&VmdkSplitWriterClass());
}
