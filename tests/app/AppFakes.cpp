#include "tests/app/AppFakes.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"

namespace apptest {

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
  static const TToyReader reader;
  return reader;
}

TToyReaders::TToyReaders() {
  RegisterContainerFormats();
  saved_ = SwapVolumeReaders({&ToyReader()});
}

TToyReaders::~TToyReaders() { SwapVolumeReaders(saved_); }

void WriteToyImage(const std::string& path, int64_t size, const std::vector<int64_t>& used,
                   const std::vector<int64_t>& stale, uint8_t seed, int64_t swapFirst, int64_t swapCount) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  const int64_t count = size / kToyCluster;
  std::vector<uint8_t> head(static_cast<size_t>(512 + (count + 7) / 8), 0);
  std::memcpy(head.data(), "PNXTOYFS", 8);
  PutU64LE(head, 16, static_cast<uint64_t>(swapFirst));
  PutU64LE(head, 24, static_cast<uint64_t>(swapCount));
  std::vector<int64_t> all = used;
  all.push_back(0);
  for (int64_t c = 1; c * kToyCluster < static_cast<int64_t>(head.size()); ++c) all.push_back(c);
  for (int64_t c : all) head[static_cast<size_t>(512 + c / 8)] |= static_cast<uint8_t>(1u << (c % 8));
  std::vector<uint8_t> cluster(kToyCluster);
  auto fill = [&](int64_t c, uint8_t x) {
    for (int i = 0; i < kToyCluster; ++i) cluster[static_cast<size_t>(i)] = PatternByte(c * kToyCluster + i) ^ x;
    ASSERT_EQ(pwrite(fd, cluster.data(), cluster.size(), c * kToyCluster), kToyCluster);
  };
  for (int64_t c : used) fill(c, seed);
  for (int64_t c : stale) fill(c, 0x5a);
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  close(fd);
}

}  // namespace apptest
