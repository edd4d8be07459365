// Checks shared by the container-format tests that use qemu-img as the oracle: a tool-made raw
// disk and the suite fixture that shares it, byte-for-byte comparison of two virtual disks, agreement of block states
// with `qemu-img map`, and a copy driven the way the rebuild drives a writer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/image/Image.Container.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "tests/support/TestSupport.h"

namespace pnxcheck {

constexpr int64_t MiB = 1048576;

// How a case of a decline table ends: the image opens, is declined, fails to parse, or fails to
// be read.
enum TSort { sOpens, sDeclined, sParse, sIo };

inline std::string Sh(const std::string& s) { return pnxtest::Quote(s); }

// A sparse disk made by the tools a user would use: a GPT with one ext4 partition filled by
// mke2fs -d, some random bytes in the gap after the partition, and a size of 37 MiB + 12 KiB so
// that blocks of 64 KiB, 512 KiB and 2 MiB all end short. Returns false when a tool is missing.
inline bool MakeToolDisk(const std::string& dir, const std::string& path) {
  if (!pnxtest::HaveTool("sfdisk") || !pnxtest::HaveTool("mke2fs")) return false;
  const std::string files = dir + "/files", part = dir + "/part.ext4";
  pnxtest::RunOk("rm -rf " + Sh(files) + " && mkdir -p " + Sh(files) + "/sub");
  pnxtest::RunOk("head -c 300000 /dev/urandom > " + Sh(files) + "/a.bin");
  pnxtest::RunOk("head -c 70001 /dev/urandom > " + Sh(files) + "/sub/b.bin");
  pnxtest::RunOk("printf 'hello\\n' > " + Sh(files) + "/c.txt");
  pnxtest::RunOk("truncate -s 37M " + Sh(path) + " && truncate -s +12K " + Sh(path));
  pnxtest::RunOk("printf 'label: gpt\\nstart=2048, size=61440, type=L\\n' | PATH=$PATH:/sbin:/usr/sbin sfdisk -q " +
                 Sh(path));
  pnxtest::RunOk("truncate -s 30M " + Sh(part) + " && PATH=$PATH:/sbin:/usr/sbin mke2fs -q -F -t ext4 -d " + Sh(files) +
                 " " + Sh(part));
  pnxtest::RunOk("dd if=" + Sh(part) + " of=" + Sh(path) + " bs=64K seek=16 conv=notrunc,sparse status=none && rm -f " +
                 Sh(part));
  // Random sectors past the partition: one at 34 MiB + 4 KiB, eight at 36 MiB + 4 KiB;
  // the backup GPT fills the short last 64 KiB.
  pnxtest::RunOk("dd if=/dev/urandom of=" + Sh(path) + " bs=512 seek=69640 count=1 conv=notrunc status=none");
  pnxtest::RunOk("dd if=/dev/urandom of=" + Sh(path) + " bs=512 seek=73736 count=8 conv=notrunc status=none");
  return true;
}

// The fixture of a suite whose tests share one MakeToolDisk disk, made once for the suite (the
// tools take seconds); each test gets a fresh folder of its own. TSuite is the suite's own class,
// so that every suite keeps its own disk. A suite that needs more shared files hides
// SetUpTestSuite, calls this one first and adds them to suiteDir_.
template <typename TSuite>
class TToolDiskSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!pnxtest::HaveTool("qemu-img")) return;
    suiteDir_ = std::make_unique<pnxtest::TTempDir>();
    const std::string raw = *suiteDir_ / "disk.raw";
    if (MakeToolDisk(suiteDir_->Path(), raw)) suiteRaw_ = raw;
  }
  static void TearDownTestSuite() {
    suiteDir_.reset();
    suiteRaw_.clear();
  }
  void SetUp() override {
    if (!pnxtest::HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
    if (suiteRaw_.empty()) GTEST_SKIP() << "sfdisk or mke2fs is not installed";
    RegisterContainerFormats();
    raw_ = suiteRaw_;
  }
  inline static std::unique_ptr<pnxtest::TTempDir> suiteDir_;
  inline static std::string suiteRaw_;
  pnxtest::TTempDir dir_;
  std::string raw_;  // the suite's tool-made disk
};

// What the cases of a table share (the image they each mutate a copy of, and where its parts lie):
// made by the first case, as the tools take a good part of a second, and kept for the others. MAKE
// fills a T and may fail fatally; then the case ends (nullptr) and the next one tries again.
template <typename T, typename TMake>
const T* SharedByTheTable(std::unique_ptr<T>& kept, TMake make) {
  if (kept) return kept.get();
  auto made = std::make_unique<T>();
  make(*made);
  if (::testing::Test::HasFatalFailure()) return nullptr;
  kept = std::move(made);
  return kept.get();
}

inline void ExpectSameBytes(TContainer& a, TContainer& b) {
  ASSERT_EQ(a.VirtualSize(), b.VirtualSize());
  const int64_t chunk = 4 * MiB;
  TBytes x(chunk), y(chunk);
  for (int64_t pos = 0; pos < a.VirtualSize(); pos += chunk) {
    const auto n = static_cast<int32_t>(std::min(chunk, a.VirtualSize() - pos));
    a.Read(pos, x.data(), n);
    b.Read(pos, y.data(), n);
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) {
      int64_t i = 0;
      while (x[static_cast<size_t>(i)] == y[static_cast<size_t>(i)]) ++i;
      FAIL() << "first difference at byte " << pos + i;
    }
  }
}

inline void ExpectSameBytes(TContainer& a, const std::string& rawPath) {
  auto raw = OpenImage(rawPath, cfRaw);
  ExpectSameBytes(a, *raw);
}

// Whether the source holds a non-zero byte in the range; read a MiB at a time, since blocks of
// some formats are hundreds of MiB.
inline bool HasData(TContainer& source, int64_t offset, int64_t length) {
  const int64_t end = std::min(offset + length, source.VirtualSize());
  TBytes buf(static_cast<size_t>(std::min(MiB, std::max<int64_t>(end - offset, 0))));
  for (int64_t pos = offset; pos < end; pos += MiB) {
    const auto n = static_cast<int32_t>(std::min(MiB, end - pos));
    source.Read(pos, buf.data(), n);
    if (!IsAllZero(buf.data(), n)) return true;
  }
  return false;
}

inline nlohmann::json QemuMap(const std::string& image) {
  return nlohmann::json::parse(pnxtest::RunOk("qemu-img map --output=json " + Sh(image)));
}

// Blocks that hold data in the source are stored; states, offsets and counts agree with each other
// and with `qemu-img map`: a range qemu says holds no data has no present block, and a range it
// says is stored lies where our block offsets say. Ask qemu before opening: our read lock keeps it
// out.
inline void ExpectStatesAgree(TContainer& c, const std::string& rawPath, const nlohmann::json& map) {
  auto raw = OpenImage(rawPath, cfRaw);
  TBlockCounts counted;
  for (int64_t b = 0; b < c.BlockCount(); ++b) {
    const TBlockState s = c.BlockState(b);
    ++counted[s];
    if (HasData(*raw, b * c.BlockSize(), c.BlockSize())) {
      EXPECT_EQ(s, bsPresent) << "block " << b;
    }
    EXPECT_EQ(c.BlockFileOffset(b) >= 0, s == bsPresent) << "block " << b;
  }
  EXPECT_EQ(c.CountBlocks().Count, counted.Count);
  ASSERT_TRUE(map.is_array());
  for (const auto& e : map) {
    const int64_t start = e["start"], length = e["length"];
    if (!e["data"].get<bool>()) {
      EXPECT_FALSE(c.AnyBlockPresent(start, length)) << "range at " << start;
    } else if (e.contains("offset")) {
      const int64_t b = start / c.BlockSize();
      EXPECT_EQ(c.BlockFileOffset(b) + start % c.BlockSize(), e["offset"].get<int64_t>()) << "range at " << start;
    }
  }
}

// Drives a writer the way the rebuild does: ascending blocks, all-zero ones skipped when the
// writer can mark them and left out otherwise, and blocks keep() refuses never handed over.
inline void CopyThrough(const TContainerWriterClass& cls, TContainer& source, const std::string& out, int64_t blockSize,
                        const std::function<bool(int64_t)>& keep = nullptr) {
  auto w = cls.Create(out, source, blockSize);
  TBytes buf(static_cast<size_t>(blockSize));
  for (int64_t b = 0; b < w->BlockCount(); ++b) {
    if (keep && !keep(b)) continue;
    const auto n = static_cast<int32_t>(std::min(blockSize, source.VirtualSize() - b * blockSize));
    source.Read(b * blockSize, buf.data(), n);
    if (!IsAllZero(buf.data(), n)) {
      w->WriteBlock(b, buf.data(), n);
    } else if (w->SupportsZeroBlocks()) {
      w->SkipBlock(b);
    }
  }
  ASSERT_TRUE(w->Finish());
}

// A sparse raw disk of the given size with random data in the listed 1 MiB blocks only.
inline void MakeRawWithBlocks(const std::string& path, int64_t sizeMiB, const std::vector<int64_t>& blocks) {
  pnxtest::RunOk("truncate -s " + std::to_string(sizeMiB) + "M " + Sh(path));
  for (int64_t b : blocks) {
    pnxtest::RunOk("dd if=/dev/urandom of=" + Sh(path) + " bs=1M count=1 seek=" + std::to_string(b) +
                   " conv=notrunc status=none");
  }
}

// Hands a writer the source's 1 MiB blocks in the order given, then skips the blocks in skip;
// no other block is claimed.
inline void CopyBlocksInOrder(const TContainerWriterClass& cls, TContainer& source, const std::string& out,
                              const std::vector<int64_t>& order, const std::vector<int64_t>& skip) {
  auto w = cls.Create(out, source, MiB);
  TBytes buf(static_cast<size_t>(MiB));
  for (int64_t b : order) {
    source.Read(b * MiB, buf.data(), static_cast<int32_t>(MiB));
    w->WriteBlock(b, buf.data(), static_cast<int32_t>(MiB));
  }
  for (int64_t b : skip) w->SkipBlock(b);
  ASSERT_TRUE(w->Finish());
}

// A copy of the raw disk with the given byte ranges zeroed: what a copy that left them out reads.
inline void ZeroedCopy(const std::string& raw, const std::string& out,
                       const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  pnxtest::RunOk("cp --sparse=always " + Sh(raw) + " " + Sh(out));
  for (const auto& [start, length] : ranges) {
    pnxtest::RunOk("fallocate -p -o " + std::to_string(start) + " -l " + std::to_string(length) + " " + Sh(out));
  }
}

}  // namespace pnxcheck
