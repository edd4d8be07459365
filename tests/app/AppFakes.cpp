/*
 * Writes two kinds of test disk to real files and reads them back through the engine's interfaces.
 * WriteToyImage lays out a header, bitmap and patterned clusters, and TToyReader::Read rebuilds a
 * volume map from the same byte positions, so the two must change together. Pair disks come from
 * TPairWriter or WritePairDisk, both using PairDescriptor, whose text the TPairContainer
 * constructor parses. The checking helpers compare disks by the bytes their containers return.
 */
#include "tests/app/AppFakes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"

namespace apptest {

// Trusts that Probe has already matched the signature. A volume of 1048576 bytes has 256 clusters,
// hence 32 bitmap bytes and a 544-byte header read; a partial cluster at the end is not counted.
std::unique_ptr<TVolumeMap> TToyReader::Read(TContainer& container, int64_t start, int64_t length) const {
  const int64_t count = length / kToyCluster;
  auto head = container.ReadStructure("Toy header", start, 512 + static_cast<int32_t>((count + 7) / 8));
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(fkExt2);
  map->SetStart(start);
  map->SetLength(length);
  map->SetClusterSize(kToyCluster);
  map->SetClusterCount(count);
  auto bits = std::make_unique<TBitVector>(count);
  for (int64_t c = 0; c < count; ++c) {
    // Bits run from the lowest up: cluster 10 is bit 2 of byte 513.
    if (head->ReadU8(512 + c / 8) & (1u << (c % 8))) bits->SetBit(c);
  }
  map->SetAllocation(std::move(bits));
  const int64_t swapFirst = static_cast<int64_t>(head->ReadU64(16));
  const int64_t swapCount = static_cast<int64_t>(head->ReadU64(24));
  if (swapCount > 0) {
    TDiscardable d;
    d.Kind = dkSwap;
    d.Name = "swap area";
    d.Size = swapCount * kToyCluster;
    d.Extents.push_back({swapFirst, swapCount});
    AddDiscardable(map->Discardables(), d);
  }
  return map;
}

const TToyReader& ToyReader() {
  // The static object keeps its address until the program ends, so the reader list can hold a
  // plain pointer to it.
  static const TToyReader reader;
  return reader;
}

// Keeps the previous reader list for the destructor to put back. Nested objects must therefore end
// in reverse order of creation, or an older list would replace a newer one.
TToyReaders::TToyReaders() {
  RegisterContainerFormats();
  saved_ = SwapVolumeReaders({&ToyReader()});
}

TToyReaders::~TToyReaders() { SwapVolumeReaders(saved_); }

// Zeroes the whole file first, so clusters in neither list read as zeros, then writes the data
// clusters and finally the header. A cluster in both lists ends up with the stale pattern but is
// still marked used.
void WriteToyImage(const std::string& path, int64_t size, const std::vector<int64_t>& used,
                   const std::vector<int64_t>& stale, uint8_t seed, int64_t swapFirst, int64_t swapCount) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    std::vector<uint8_t> zeros(1048576, 0);
    for (int64_t pos = 0; pos < size; pos += static_cast<int64_t>(zeros.size())) {
      // The last piece may be shorter: 1572864 bytes are written as 1048576 and then 524288.
      const size_t n = static_cast<size_t>(std::min<int64_t>(size - pos, static_cast<int64_t>(zeros.size())));
      ASSERT_EQ(pwrite(fd, zeros.data(), n, pos), static_cast<ssize_t>(n));
    }
  }
  const int64_t count = size / kToyCluster;
  std::vector<uint8_t> head(static_cast<size_t>(512 + (count + 7) / 8), 0);
  std::memcpy(head.data(), "PNXTOYFS", 8);
  PutU64LE(head, 16, static_cast<uint64_t>(swapFirst));
  PutU64LE(head, 24, static_cast<uint64_t>(swapCount));
  std::vector<int64_t> all = used;
  all.push_back(0);
  // Marks the further clusters a long bitmap reaches. For 256 MiB the header takes 512 + 8192
  // bytes, so clusters 1 and 2 are added. Duplicates do no harm, as the bits are combined with OR.
  for (int64_t c = 1; c * kToyCluster < static_cast<int64_t>(head.size()); ++c) all.push_back(c);
  for (int64_t c : all) head[static_cast<size_t>(512 + c / 8)] |= static_cast<uint8_t>(1u << (c % 8));
  std::vector<uint8_t> cluster(kToyCluster);
  auto fill = [&](int64_t c, uint8_t x) {
    // The pattern follows the disk offset, not the offset in the cluster, so misplaced clusters
    // show: before the XOR, cluster 0 starts with 1 and cluster 1 with 81.
    for (int i = 0; i < kToyCluster; ++i) cluster[static_cast<size_t>(i)] = PatternByte(c * kToyCluster + i) ^ x;
    ASSERT_EQ(pwrite(fd, cluster.data(), cluster.size(), c * kToyCluster), kToyCluster);
  };
  for (int64_t c : used) fill(c, seed);
  for (int64_t c : stale) fill(c, 0x5a);
  // Written last so that a listed cluster 0 cannot overwrite the header with its pattern.
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  close(fd);
}

namespace {

std::string Beside(const std::string& path, const std::string& name) { return FolderOfPath(path) + "/" + name; }

// The parser needs all three newlines, including the last: "d.piece" and 4096 give
// "PNXPAIR\nd.piece\n4096\n".
std::string PairDescriptor(const std::string& pieceName, int64_t size) {
  return "PNXPAIR\n" + pieceName + "\n" + std::to_string(size) + "\n";
}

// Puts block data in the piece while the descriptor file stays unwritten until DoFinish. The piece
// belongs to this object, which deletes it again if the writer is destroyed unfinished.
class TPairWriter : public TContainerWriter {
 public:
  TPairWriter(const std::string& fileName, TContainer& source, int64_t blockSize) {
    InitBase(fileName, source, blockSize);
    pieceName_ = Beside(fileName, FileNameOfPath(fileName) + ".piece");
    piece_ = TImageFile::Create(pieceName_, false);
  }
  ~TPairWriter() override {
    // Closes the piece before its file is deleted.
    piece_.reset();
    if (!Finished()) DeletePlainFile(pieceName_);
  }
  std::vector<std::string> FileNames() const override { return {FileName(), pieceName_}; }
  int64_t FileSize() const override { return file_->Size() + piece_->Size(); }
  int64_t SizeOnDisk() override { return file_->AllocatedSize() + piece_->AllocatedSize(); }

 protected:
  // Blocks keep their virtual offset: with 65536-byte blocks, block 3 goes to byte 196608 of the
  // piece.
  TBlockPlace DoPlaceBlock(int64_t block, int32_t) override { return {piece_.get(), block * BlockSize(), true}; }
  void DoSkipBlock(int64_t) override {}
  void DoFinish() override {
    // Skipped blocks are never written, so the piece may end early; setting its size makes it
    // cover the whole virtual disk.
    piece_->SetSize(VirtualSize());
    piece_->Flush();
    // Names the piece by the final name, not the working one: writing "a.tmp" for "a.img" creates
    // "a.tmp.piece", but the descriptor says "a.img.piece". The piece must be renamed to match
    // before the disk can be opened.
    const std::string text = PairDescriptor(FileNameOfPath(FinalName()) + ".piece", VirtualSize());
    file_->Write(0, text.data(), static_cast<int32_t>(text.size()));
  }

 private:
  std::string pieceName_;
  std::unique_ptr<TImageFile> piece_;
};

class TPairContainerClass : public TContainerClass {
 public:
  const char* ClassName() const override { return "TPairContainer"; }
  TContainerFormat Format() const override { return cfQcow2; }
  bool Probe(TImageFile& file) const override {
    // A file shorter than the signature is turned down before the fixed 8-byte read.
    if (file.Size() < 8) return false;
    char head[8];
    file.Read(0, head, 8);
    return std::memcmp(head, "PNXPAIR\n", 8) == 0;
  }
  std::unique_ptr<TContainer> Create(std::unique_ptr<TImageFile> file) const override {
    return std::make_unique<TPairContainer>(std::move(file));
  }
};

class TPairWriterClass : public TContainerWriterClass {
 public:
  const char* ClassName() const override { return "TPairWriter"; }
  TContainerFormat Format() const override { return cfQcow2; }
  TContainerLayout Layout() const override { return clSplit; }
  std::vector<std::string> FileNamesFor(const std::string& fileName, const std::string& finalName,
                                        const TContainerFacts&) const override {
    // The piece is listed under the name DoFinish puts in the descriptor; the two expressions must
    // agree.
    return {fileName, Beside(fileName, FileNameOfPath(finalName) + ".piece")};
  }
  std::unique_ptr<TContainerWriter> Create(const std::string& fileName, TContainer& source,
                                           int64_t blockSize) const override {
    return std::make_unique<TPairWriter>(fileName, source, blockSize);
  }
};

}  // namespace

// Takes the piece name and virtual size from the text between the first three newlines, looking no
// further than 4096 bytes, then opens the piece.
TPairContainer::TPairContainer(std::unique_ptr<TImageFile> file) : TContainer(std::move(file)) {
  std::string text(static_cast<size_t>(std::min<int64_t>(File()->Size(), 4096)), '\0');
  File()->Read(0, text.data(), static_cast<int32_t>(text.size()));
  const size_t a = text.find('\n');
  const size_t b = text.find('\n', a + 1);
  const size_t c = text.find('\n', b + 1);
  // Checking after all three searches is enough: npos + 1 wraps to 0, so a failed search only
  // restarts the next one, and the failure is still caught here.
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos) {
    throw EParseError(rkDamaged, "%s is no pair descriptor", File()->Path());
  }
  // The name is resolved against the descriptor's folder, so both files can move together.
  pieceName_ = Beside(File()->Path(), text.substr(a + 1, b - a - 1));
  const int64_t size = std::stoll(text.substr(b + 1, c - b - 1));
  piece_ = TImageFile::Open(pieceName_);
  SetGeometry(cfQcow2, size, 512, 65536);
}

// No block is reported absent, even one the writer skipped; such a block reads as zeros from the
// piece.
TBlockState TPairContainer::BlockState(int64_t block) {
  CheckBlock(block);
  return bsPresent;
}

void TPairContainer::ReadBlockData(int64_t, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) {
  // With BlockFileOffset's value as fileOffset, the sum is simply the virtual disk offset.
  piece_->Read(fileOffset + inBlock, buffer, count);
}

std::vector<std::string> TPairContainer::FileNames() const { return {File()->Path(), pieceName_}; }
int64_t TPairContainer::FileSize() const { return File()->Size() + piece_->Size(); }
int64_t TPairContainer::SizeOnDisk() { return File()->AllocatedSize() + piece_->AllocatedSize(); }

void RegisterPairFormat() {
  static const TPairContainerClass containerClass;
  static const TPairWriterClass writerClass;
  // Later calls return early, so the classes are not registered twice; being static, they outlast
  // the pointers handed over.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterContainerFormats();
  RegisterContainer(&containerClass);
  RegisterWriter(&writerClass);
}

void WritePairDisk(const std::string& path, const std::string& pieceName, const std::string& rawContent) {
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(rawContent);
  pnxtest::WriteFileBytes(Beside(path, pieceName), bytes);
  const std::string text = PairDescriptor(pieceName, static_cast<int64_t>(bytes.size()));
  pnxtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> DiskBytesOf(const std::string& path) {
  auto c = OpenImage(path, cfAuto);
  std::vector<uint8_t> bytes(static_cast<size_t>(c->VirtualSize()));
  // The count is a 32-bit signed value, so the disk must be smaller than 2 GiB.
  c->Read(0, bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

::testing::AssertionResult HoldsToyClustersOf(const std::string& path, const std::vector<uint8_t>& reference,
                                              const std::vector<int64_t>& clusters) {
  const std::vector<uint8_t> now = DiskBytesOf(path);
  // Equal sizes let one range check serve both buffers; each listed cluster must lie wholly within
  // the disk.
  if (now.size() != reference.size())
    return ::testing::AssertionFailure() << path << " reads " << now.size() << " bytes, not " << reference.size();
  std::vector<int64_t> kept = clusters;
  kept.push_back(0);
  for (const int64_t c : kept) {
    const auto from = static_cast<size_t>(c * kToyCluster);
    if (!std::equal(now.begin() + from, now.begin() + from + kToyCluster, reference.begin() + from))
      return ::testing::AssertionFailure() << path << " cluster " << c << " differs";
  }
  return ::testing::AssertionSuccess();
}

pid_t PidOfAnEndedChild() {
  const pid_t child = fork();
  // _exit skips the exit handlers and stream flushing inherited from the test process.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child remains a zombie and its number still names a process.
  waitpid(child, nullptr, 0);
  return child;
}

}  // namespace apptest
