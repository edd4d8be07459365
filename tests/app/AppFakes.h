// Stand-ins for the trim engine's tests: a disk in memory whose block states are given, volume
// maps built by hand, and a toy file system that the layout walker finds and maps like a real
// one, so that plan, rebuild, verification and replace can be driven to exact cases.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"
#include "tests/support/TestSupport.h"

namespace apptest {

// Byte i of a present block reads as (i % 251) + 1, never zero.
inline uint8_t PatternByte(int64_t i) { return static_cast<uint8_t>(i % 251 + 1); }

class TStateDisk : public TContainer {
 public:
  TStateDisk(int64_t size, int64_t blockSize, std::vector<TBlockState> states)
      : TContainer(nullptr), states_(std::move(states)) {
    SetGeometry(cfRaw, size, 512, blockSize);
    states_.resize(static_cast<size_t>(BlockCount()), bsPresent);
  }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    return states_[static_cast<size_t>(block)];
  }
  int64_t BlockFileOffset(int64_t block) override { return BlockState(block) == bsPresent ? block * BlockSize() : -1; }
  void ReadBlockData(int64_t, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t i = 0; i < count; ++i) out[i] = PatternByte(fileOffset + inBlock + i);
  }
  std::vector<TBlockState>& States() { return states_; }

 private:
  std::vector<TBlockState> states_;
};

// A mapped volume with the given used clusters.
inline std::unique_ptr<TVolumeMap> MakeMap(int64_t start, int32_t clusterSize, int64_t clusterCount,
                                           const std::vector<int64_t>& used, TFsKind kind = fkExt4) {
  auto map = std::make_unique<TVolumeMap>();
  map->SetKind(kind);
  map->SetStart(start);
  map->SetLength(static_cast<int64_t>(clusterSize) * clusterCount);
  map->SetClusterSize(clusterSize);
  map->SetClusterCount(clusterCount);
  auto bits = std::make_unique<TBitVector>(clusterCount);
  for (int64_t c : used) bits->SetBit(c);
  map->SetAllocation(std::move(bits));
  return map;
}

inline TDiscardable MakeDiscardable(TDiscardKind kind, int64_t first, int64_t count, bool active = false) {
  TDiscardable d;
  d.Kind = kind;
  d.Name = kind == dkPageFile ? "pagefile.sys" : kind == dkHibernation ? "hiberfil.sys" : "swap area";
  d.Extents.push_back({first, count});
  d.Active = active;
  return d;
}

// The toy file system: a volume whose first 8 bytes are "PNXTOYFS", with 4096-byte clusters, a
// used-cluster bitmap from byte 512 (bit set = used) and, at byte 16, the first cluster and
// count of a swap area (0 count: none). Clusters 0 and 1 hold the header and bitmap.
constexpr int32_t kToyCluster = 4096;
class TToyReader : public TVolumeReader {
 public:
  const char* ClassName() const override { return "TToyReader"; }
  bool Probe(const TParseBuffer& boot) const override { return boot.Size() >= 8 && boot.HasSignature(0, "PNXTOYFS"); }
  std::unique_ptr<TVolumeMap> Read(TContainer& container, int64_t start, int64_t length) const override;
};
const TToyReader& ToyReader();

// Installs the toy reader as the only reader while the object lives.
class TToyReaders {
 public:
  TToyReaders();
  ~TToyReaders();

 private:
  TVolumeReaderClasses saved_;
};

// Writes a raw image of size bytes holding one toy volume (bare) with the given used clusters
// filled with data (cluster c's bytes: PatternByte(c * 4096 + i) ^ seed), and stale non-zero
// bytes in every free cluster listed in stale.
void WriteToyImage(const std::string& path, int64_t size, const std::vector<int64_t>& used,
                   const std::vector<int64_t>& stale, uint8_t seed = 0, int64_t swapFirst = 0, int64_t swapCount = 0);

// Every byte of the disk at path as its container reads them, in one read: for small disks.
std::vector<uint8_t> DiskBytesOf(const std::string& path);
// Whether the disk at path holds what reference (a disk's bytes) holds in its header, cluster 0,
// and in each of the toy clusters listed: the clusters a trim must keep.
::testing::AssertionResult HoldsToyClustersOf(const std::string& path, const std::vector<uint8_t>& reference,
                                              const std::vector<int64_t>& clusters);

// A disk in two files, for the swaps of disks made of several files: a descriptor
// "PNXPAIR\n<piece name>\n<virtual size>\n" and the piece it names (in the descriptor's folder)
// holding the virtual disk byte for byte. Read as QCOW2 in the split layout, a pair that no real
// format writes, so the registries find these classes whatever else is registered.
class TPairContainer : public TContainer {
 public:
  explicit TPairContainer(std::unique_ptr<TImageFile> file);
  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override { return block * BlockSize(); }
  void ReadBlockData(int64_t, int64_t fileOffset, int64_t inBlock, void* buffer, int32_t count) override;
  std::vector<std::string> FileNames() const override;
  std::vector<const TImageFile*> OpenFiles() const override { return {File(), piece_.get()}; }
  int64_t FileSize() const override;
  int64_t SizeOnDisk() override;
  TContainerLayout Layout() const override { return clSplit; }

 private:
  std::string pieceName_;
  std::unique_ptr<TImageFile> piece_;
};
// The number of a process that has ended: a child's, once it has been waited for (what a killed
// run's leftovers carry in their names).
pid_t PidOfAnEndedChild();

// Registers the pair classes once.
void RegisterPairFormat();
// Writes a pair disk: descriptor at path, piece beside it, content from a raw image file.
void WritePairDisk(const std::string& path, const std::string& pieceName, const std::string& rawContent);

// Runs f and expects it to raise E with exactly this message and reason kind.
template <typename E, typename F>
void ExpectError(F&& f, const std::string& message, TReasonKind kind) {
  try {
    f();
    ADD_FAILURE() << "nothing raised; expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.Message(), message);
    EXPECT_EQ(e.Kind(), kind) << message;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other error: " << e.what() << "; expected: " << message;
  }
}

}  // namespace apptest
