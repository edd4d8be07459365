// The trim on images that real tools made: an ext4 disk with live and deleted files, and an NTFS
// one. The analysis must agree with the tools, the copy must pass their checks, every live file
// must read back with the same SHA-256, and verification must name a flipped byte exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>

#include "engine/app/App.Replace.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.NtfsRecords.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "tests/app/AppFakes.h"

using namespace apptest;
using namespace pnxtest;

namespace {

int64_t Field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + ":\\s+([0-9]+)"))) {
    ADD_FAILURE() << name << " missing in:\n" << text;
    return -1;
  }
  return std::stoll(m[1]);
}

std::string Sha(const std::string& command) { return RunOk(command + " | sha256sum"); }

void FlipByte(const std::string& path, int64_t offset) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  PatchFile(path, offset, {static_cast<uint8_t>(bytes.at(static_cast<size_t>(offset)) ^ 0x40)});
}

// Verifies out against src (checksums from written; none: byte by byte): the first difference
// found must be the byte at offset.
void ExpectDifferenceAt(const std::string& src, const std::string& out, TContainerFormat format, int64_t blockSize,
                        const TRebuildResult& written, int64_t offset) {
  auto source = OpenImage(src, cfAuto);
  TVolumeMapArray maps;
  BuildAnalysis(*source, maps);
  TTrimPlan plan(*source, maps, TDiscardChoice{}, blockSize);
  ExpectError<EVerifyFailed>(
      [&] { VerifyOutput(*source, maps, plan, written, out, format, TDiscardChoice{}, false, nullptr); },
      "Output differs at virtual offset " + std::to_string(offset), rkVerifyFailed);
}

class TRealFs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  // Every block the file system never used holds stale random bytes, as on a disk in service.
  void RandomImage(const std::string& path, int megabytes) {
    RunOk("head -c " + std::to_string(megabytes) + "M /dev/urandom > " + Quote(path));
  }
  TTempDir dir_;
};

}  // namespace

TEST_F(TRealFs, Ext4WithDeletedFiles) {
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("debugfs");
  PNX_REQUIRE_TOOL("e2fsck");
  const std::string src = dir_ / "disk.img", out = dir_ / "trimmed.img", files = dir_ / "files";
  RunOk("mkdir -p " + files + "/sub && head -c 3000000 /dev/urandom > " + files +
        "/live1 && head -c 5000 /dev/urandom > " + files + "/sub/live2 && head -c 9000000 /dev/urandom > " + files +
        "/dead1 && head -c 2500000 /dev/urandom > " + files + "/dead2 && head -c 700000 /dev/urandom > " + files +
        "/live3");
  RandomImage(src, 64);
  RunOk("mke2fs -q -F -t ext4 -b 4096 -d " + files + " " + src);
  RunOk("debugfs -w -R 'rm /dead1' " + src + " && debugfs -w -R 'rm /dead2' " + src);

  auto analysis = AnalyseFile(src, cfAuto);
  ASSERT_EQ(analysis->Volumes().size(), 1u);
  const TVolumeReport& v = analysis->Volumes()[0];
  ASSERT_EQ(v.FsKind, fkExt4) << v.Reason;
  const std::string super = RunOk("dumpe2fs -h " + src + " 2>/dev/null");
  const int64_t blockSize = Field(super, "Block size");
  EXPECT_EQ(v.TotalBytes, Field(super, "Block count") * blockSize);
  EXPECT_EQ(v.FreeBytes, Field(super, "Free blocks") * blockSize);
  // The deleted files' 11.5 MB are stale and free: at least 10 whole MiB blocks go.
  EXPECT_GE(analysis->ReclaimableAtBlockSize(), 10 * 1048576);

  auto report = TrimToFile(src, out, DefaultTrimOptions(), "", nullptr);
  ASSERT_TRUE(report->Verified);
  EXPECT_GE(report->SavedBytes(), report->Analysis->ReclaimableAtBlockSize());
  EXPECT_EQ(pnxtest::Run("e2fsck -fn " + out).ExitCode, 0) << RunOk("e2fsck -fn " + out + " || true");
  for (const char* f : {"/live1", "/sub/live2", "/live3"}) {
    const std::string original = Sha("cat " + files + f);
    EXPECT_EQ(Sha("debugfs -R 'cat " + std::string(f) + "' " + src + " 2>/dev/null"), original) << f;
    EXPECT_EQ(Sha("debugfs -R 'cat " + std::string(f) + "' " + out + " 2>/dev/null"), original) << f;
  }

  // A flipped byte in a live file of the copy is found, at its exact place.
  const int64_t block = std::stoll(RunOk("debugfs -R 'bmap /live1 100' " + src + " 2>/dev/null"));
  const int64_t offset = block * blockSize + 321;
  FlipByte(out, offset);
  ExpectDifferenceAt(src, out, cfRaw, report->BlockSize, TRebuildResult{}, offset);
  // With the checksums the rebuild took, the flipped byte is found the same way.
  ExpectDifferenceAt(src, out, cfRaw, report->BlockSize, report->Rebuild, offset);
}

TEST_F(TRealFs, NtfsWithFiles) {
  PNX_REQUIRE_TOOL("mkntfs");
  PNX_REQUIRE_TOOL("ntfscp");
  PNX_REQUIRE_TOOL("ntfscat");
  const std::string src = dir_ / "disk.img", out = dir_ / "trimmed.img";
  RandomImage(src, 48);
  RunOk("mkntfs -F -Q -q " + src);
  RunOk("head -c 2500000 /dev/urandom > " + dir_ / "live1 && head -c 3000 /dev/urandom > " + dir_ / "live2" +
        " && head -c 6000000 /dev/urandom > " + dir_ / "dead");
  RunOk("ntfscp -f " + src + " " + dir_ / "live1" + " live1 && ntfscp -f " + src + " " + dir_ / "live2" +
        " live2 && ntfscp -f " + src + " " + dir_ / "dead" + " dead");
  // Deleting needs the ntfs-3g FUSE mount; without it the file stays live.
  const std::string mnt = dir_ / "mnt";
  bool deleted = false;
  if (HaveTool("ntfs-3g") &&
      pnxtest::Run("mkdir -p " + mnt + " && timeout 20 ntfs-3g " + src + " " + mnt).ExitCode == 0) {
    deleted = pnxtest::Run("rm " + mnt + "/dead").ExitCode == 0;
    RunOk("umount " + mnt + " && for i in $(seq 100); do pgrep -f 'ntfs-[3]g " + src +
          "' >/dev/null || break; sleep 0.1; done");
  }

  auto report = TrimToFile(src, out, DefaultTrimOptions(), "", nullptr);
  ASSERT_EQ(report->Analysis->Volumes().size(), 1u);
  const TVolumeReport& v = report->Analysis->Volumes()[0];
  ASSERT_EQ(v.FsKind, fkNtfs) << v.Reason;
  // ntfsinfo counts the free clusters of the volume bitmap the same way.
  const std::string info = RunOk("ntfsinfo -m " + src + " 2>/dev/null");
  const int64_t clusterSize = Field(info, "Cluster Size");
  EXPECT_EQ(v.ClusterSize, static_cast<uint32_t>(clusterSize));
  EXPECT_EQ(v.FreeBytes, Field(info, "Free Clusters") * clusterSize);
  ASSERT_TRUE(report->Verified);
  // What mkntfs reserves (MFT, log) stays; the deleted file's 6 MB of stale data go.
  EXPECT_GE(report->SavedBytes(), (deleted ? 36 : 30) * 1048576);
  if (!deleted) std::cout << "[ note ] ntfs-3g could not mount the image: no deleted file in this run\n";
  for (const char* f : {"live1", "live2"}) {
    const std::string original = Sha("cat " + dir_ / f);
    EXPECT_EQ(Sha("ntfscat " + out + " " + f), original) << f;
  }
  if (HaveTool("ntfsfix")) {
    EXPECT_EQ(pnxtest::Run("ntfsfix -n " + out).ExitCode, 0) << RunOk("ntfsfix -n " + out + " || true");
  }
}

// A page file whose record was damaged (or crafted) to point into a live file's clusters must not
// take that file's data with it: the page file is kept, the volume's note says why, and the live
// file reads back byte for byte from a copy trimmed with the page file left out.
TEST_F(TRealFs, NtfsPageFileOverALiveFileIsKept) {
  PNX_REQUIRE_TOOL("mkntfs");
  PNX_REQUIRE_TOOL("ntfscp");
  PNX_REQUIRE_TOOL("ntfscat");
  const std::string src = dir_ / "disk.img", out = dir_ / "trimmed.img";
  RandomImage(src, 32);
  RunOk("mkntfs -F -Q -q -c 4096 " + src);
  RunOk("head -c 2097152 /dev/urandom > " + dir_ / "live && head -c 1048576 /dev/urandom > " + dir_ / "page");
  RunOk("ntfscp -f " + src + " " + dir_ / "live" + " live && ntfscp -f " + src + " " + dir_ / "page" + " pagefile.sys");
  int64_t runs = -1, liveLcn = -1, pageRecord = -1, mftStart = -1, pageHeader = -1;
  {
    auto container = OpenImage(src, cfRaw);
    TNtfs ntfs(*container, 0, container->VirtualSize());
    ntfs.ReadBootSector();
    ntfs.LoadMft();
    ASSERT_EQ(ntfs.MftRuns().size(), 1u) << "mkntfs lays the MFT out in one piece";
    mftStart = ntfs.MftRuns()[0].Lcn * ntfs.ClusterSize();
    for (const TNtfsDirEntry& e : ntfs.ReadRootDirectory()) {
      const TNtfsAttribute data = ntfs.FindAttribute(e.Reference, kNtfsData, "");
      if (e.Name == "live") liveLcn = data.Runs.at(0).Lcn;
      if (e.Name == "pagefile.sys") {
        pageRecord = e.Reference * ntfs.MftRecordSize();
        pageHeader = data.HeaderOffset;
        runs = static_cast<int64_t>(data.Runs.size());
      }
    }
  }
  ASSERT_GT(liveLcn, 0);
  ASSERT_EQ(runs, 1);
  // One run of 256 clusters at the live file's first cluster: header 0x32 (2 length bytes, 3
  // offset bytes), then the end mark.
  const std::vector<uint8_t> image = ReadFileBytes(src);
  const int64_t attribute = mftStart + pageRecord + pageHeader;
  const int64_t pairs = attribute + GetU16LE(image, attribute + 32);
  ASSERT_GE(GetU32LE(image, attribute + 4) - GetU16LE(image, attribute + 32), 7u);
  PatchFile(src, pairs,
            {0x32, 0x00, 0x01, static_cast<uint8_t>(liveLcn), static_cast<uint8_t>(liveLcn >> 8),
             static_cast<uint8_t>(liveLcn >> 16), 0x00});
  ASSERT_EQ(Sha("ntfscat " + src + " pagefile.sys"), Sha("head -c 1048576 " + dir_ / "live"))
      << "the page file's run was not moved onto the live file";

  TTrimOptions options = DefaultTrimOptions();
  options.Discard[dkPageFile] = true;
  auto report = TrimToFile(src, out, options, "", nullptr);
  const TVolumeReport& v = report->Analysis->Volumes().at(0);
  EXPECT_EQ(v.Note, "pagefile.sys shares clusters with other files or metadata, so it is kept");
  EXPECT_TRUE(v.Discardables.empty());
  EXPECT_EQ(report->DiscardedBytes, 0);
  EXPECT_EQ(Sha("ntfscat " + out + " live"), Sha("cat " + dir_ / "live"));
}

namespace {

// Bytes this process has had read from the block layer so far (the kernel's I/O accounting).
int64_t DeviceReadBytes() {
  std::ifstream io("/proc/self/io");
  for (std::string key, value; io >> key >> value;) {
    if (key == "read_bytes:") return std::stoll(value);
  }
  return -1;
}

// Whether reads of this folder's files reach the block layer: a file written, flushed and
// dropped from the cache must be read from the device (a tmpfs never is).
bool ReadsFromDevice(const std::string& folder) {
  const std::string path = folder + "/probe";
  const std::vector<char> bytes(1048576, 'x');
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool fetched = false;
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0 &&
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0) {
    std::vector<char> back(bytes.size());
    const int64_t before = DeviceReadBytes();
    fetched = ::pread(fd, back.data(), back.size(), 0) > 0 && DeviceReadBytes() > before;
  }
  ::close(fd);
  ::unlink(path.c_str());
  return fetched;
}

// The bytes of an image's stored blocks that its file holds on the device (holes left out):
// what reading every stored block back must fetch from the device.
int64_t StoredOnDevice(const std::string& path) {
  auto image = OpenImage(path, cfAuto);
  TExtentList allocated;
  for (const TExtent& e : image->File()->AllocatedRanges()) allocated.Add(e.Start, e.Length);
  allocated.Normalize();
  int64_t sum = 0;
  const int64_t n = image->BlockCount(), size = image->BlockSize();
  for (int64_t b = image->NextPresentBlock(0, n); b >= 0; b = image->NextPresentBlock(b + 1, n)) {
    sum += allocated.OverlapLength(image->BlockFileOffset(b), std::min(size, image->VirtualSize() - b * size));
  }
  return sum;
}

}  // namespace

// The read-back of every container format comes from the device, not from pages the writer
// left in the cache: with the source cached, the bytes the process had read from the block layer
// during the trim cover every byte of data the output holds on the device. A byte flipped in the
// output's file after it was written is then found at its virtual offset. The VHDX blocks of
// 8 MiB go through the rebuild and the verification in several parts each.
TEST_F(TRealFs, VerificationReadsTheDeviceInEveryFormat) {
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("debugfs");
  if (!ReadsFromDevice(dir_.Path())) GTEST_SKIP() << "no reads from the block layer are counted here";
  const std::string src = dir_ / "disk.img", files = dir_ / "files";
  RunOk("mkdir -p " + files + " && head -c 9000000 /dev/urandom > " + files + "/live1 && head -c 6000000 " +
        "/dev/urandom > " + files + "/dead1 && head -c 3000000 /dev/urandom > " + files + "/live2");
  RandomImage(src, 48);
  RunOk("mke2fs -q -F -t ext4 -b 4096 -d " + files + " " + src + " && debugfs -w -R 'rm /dead1' " + src);
  const int64_t offset = std::stoll(RunOk("debugfs -R 'bmap /live1 700' " + src + " 2>/dev/null")) * 4096 + 77;
  // The source is read from the cache from here on.
  RunOk("sync && cat " + Quote(src) + " > /dev/null");
  struct TCase {
    const char* Extension;
    int64_t BlockSize;
  };
  for (const TCase& c : {TCase{"img", 1048576}, TCase{"qcow2", 65536}, TCase{"vhdx", 8388608}, TCase{"vdi", 1048576},
                         TCase{"vmdk", 65536}}) {
    SCOPED_TRACE(c.Extension);
    const std::string out = dir_ / (std::string("trimmed.") + c.Extension);
    TTrimOptions options = DefaultTrimOptions();
    options.BlockSize = c.BlockSize;
    const int64_t before = DeviceReadBytes();
    auto report = TrimToFile(src, out, options, "", nullptr);
    const int64_t read = DeviceReadBytes() - before;
    ASSERT_TRUE(report->Verified);
    const int64_t stored = StoredOnDevice(out);
    EXPECT_GE(stored, 12000000);
    EXPECT_GE(report->Verification.BytesReadBack, stored);
    EXPECT_GE(read, stored);

    int64_t at = -1;
    {
      auto output = OpenImage(out, cfAuto);
      const int64_t b = offset / output->BlockSize();
      at = output->BlockFileOffset(b) + offset % output->BlockSize();
    }
    ASSERT_GT(at, 0);
    FlipByte(out, at);
    ExpectDifferenceAt(src, out, report->OutputFormat, report->BlockSize, report->Rebuild, offset);
  }
}

namespace {

// The bytes of the file that the file system reports as data (SEEK_DATA to SEEK_HOLE).
int64_t DataBytes(int fd) {
  int64_t sum = 0;
  for (off_t at = 0;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) return sum;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole <= data) return sum;
    sum += hole - data;
    at = hole;
  }
}

// Drops the file's pages from the cache, once they are on the device.
void DropCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Whether the file's unwritten extents report as data while their pages are cached and as holes
// once they are dropped (ext4 and XFS do; the file must have such extents, as mkfs makes them).
bool CacheMovesData(const std::string& path) {
  DropCachedPages(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const int64_t dropped = DataBytes(fd);
  std::vector<char> buffer(1048576);
  for (off_t at = 0; ::pread(fd, buffer.data(), buffer.size(), at) > 0;) at += static_cast<off_t>(buffer.size());
  const int64_t cached = DataBytes(fd);
  ::close(fd);
  return cached > dropped;
}

}  // namespace

// A source whose pages leave the cache between the copy and its verification (a machine short of
// memory) is the same disk: its unwritten extents, read as data while cached, report as holes
// again and read as zero, as they did. A copy, and a replace, made then is verified, not declined
// as changed.
TEST_F(TRealFs, ASourceDroppedFromTheCacheBeforeTheVerificationIsUnchanged) {
  PNX_REQUIRE_TOOL("mkfs.ext4");
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copy");
    const std::string src = dir_ / "disk.img", out = dir_ / "trimmed.img";
    RunOk("rm -f " + Quote(src) + " " + Quote(out) + " && mkfs.ext4 -q -F " + Quote(src) + " 8M");
    if (!CacheMovesData(src)) GTEST_SKIP() << "this volume reports no unwritten extent as data once cached";
    const std::string before = Sha("cat " + Quote(src));
    // Cached now: the trim reads the unwritten extents as data.
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t) {
      if (phase == ppVerifying && done == 0) DropCachedPages(src);
    };
    std::unique_ptr<TTrimReport> report;
    ASSERT_NO_THROW(report = inPlace ? TrimInPlace(src, DefaultTrimOptions(), &sink)
                                     : TrimToFile(src, out, DefaultTrimOptions(), "", &sink));
    EXPECT_TRUE(report->Verified);
    EXPECT_EQ(Sha("cat " + Quote(inPlace ? src : out)), before);
  }
}
