// Writers whose writes the image's times do not show, during a trim: a program that maps the
// image shared and writes through the mapping (on tmpfs and ext4), and a plain writer in the same
// second as the image's last write on exFAT through FUSE (whole-second times, no change time of its
// own). A writer that opens the image while the trim holds it declines the trim, the image holding
// exactly what was there plus the write, nothing left beside it; so does a write beneath the FUSE
// daemon of an exFAT or NTFS volume, which this machine's page cache does not see; a program that
// holds the image open for writing refuses the trim before anything is read. Each volume first trims the same
// image without a writer, so that a trim which cannot succeed at all fails here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "tests/support/FuseMount.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsDir.h"
#include "tests/support/TrimEnd.h"

namespace {

using pnxtest::Quote;
using pnxtest::RunOk;
using pnxtest::TrimImage;
using pnxtest::TTrimEnd;

constexpr size_t kPiece = 4096;

std::vector<uint8_t> Filled(const char* word) {
  std::vector<uint8_t> piece(kPiece);
  const size_t n = std::strlen(word);
  for (size_t i = 0; i < kPiece; ++i) piece[i] = static_cast<uint8_t>(word[i % n]);
  return piece;
}

// A folder on a volume of one kind, or none (Ok false) where this machine cannot give one.
class TVolumeFolder {
 public:
  virtual ~TVolumeFolder() = default;
  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  // For a volume through a FUSE daemon: the device or file the daemon reads it from.
  const std::string& Beneath() const { return beneath_; }

 protected:
  std::string path_;
  std::string beneath_;
};

class TTmpfsFolder : public TVolumeFolder {
 public:
  TTmpfsFolder() { path_ = tmpfs_.Path(); }

 private:
  pnxtest::TTmpfsDir tmpfs_;
};

// An ext4 volume made at test time, loop-mounted (root only).
class TExt4Folder : public TVolumeFolder {
 public:
  explicit TExt4Folder(const pnxtest::TTempDir& dir) : mount_(dir / "ext4") {
    if (geteuid() != 0 || !pnxtest::HaveTool("mkfs.ext4")) return;
    const std::string image = dir / "ext4.img";
    if (pnxtest::Run("truncate -s 256M " + Quote(image) + " && mkfs.ext4 -q -F " + Quote(image) + " && mkdir -p " +
                     Quote(mount_) + " && mount -o loop " + Quote(image) + " " + Quote(mount_))
            .ExitCode == 0) {
      path_ = mount_;
    }
  }
  ~TExt4Folder() override {
    if (!path_.empty()) pnxtest::Run("umount " + Quote(mount_));
  }

 private:
  std::string mount_;
};

class TExFatFolder : public TVolumeFolder {
 public:
  explicit TExFatFolder(const pnxtest::TTempDir& dir)
      : fuse_(geteuid() == 0 && pnxtest::HaveTool("mkfs.exfat") ? pnxtest::MakeExFat(dir, 256) : dir / "none",
              dir / "exfat") {
    if (fuse_.Ok()) {
      path_ = dir / "exfat";
      beneath_ = fuse_.Device();
    }
  }

 private:
  pnxtest::TFuseMount fuse_;
};

// An NTFS volume made at test time in a plain file and mounted through ntfs-3g (root only).
class TNtfsFolder : public TVolumeFolder {
 public:
  explicit TNtfsFolder(const pnxtest::TTempDir& dir) : mount_(dir / "ntfs") {
    if (geteuid() != 0 || !pnxtest::HaveTool("mkntfs") || !pnxtest::HaveTool("ntfs-3g")) return;
    const std::string image = dir / "ntfs.img";
    if (pnxtest::Run("truncate -s 256M " + Quote(image) + " && mkntfs -q -F -Q " + Quote(image) + " && mkdir -p " +
                     Quote(mount_) + " && ntfs-3g " + Quote(image) + " " + Quote(mount_))
            .ExitCode == 0) {
      path_ = mount_;
      beneath_ = image;
    }
  }
  ~TNtfsFolder() override {
    if (!path_.empty()) pnxtest::Run("umount " + Quote(mount_));
  }

 private:
  std::string mount_;
};

// The bytes of a file (or device) as its volume holds them now: its cached pages are dropped
// first, so that a write beneath a FUSE daemon shows.
std::vector<uint8_t> ReadPastCache(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<uint8_t> piece(1 << 20);
  for (ssize_t n; (n = read(fd, piece.data(), piece.size())) > 0;)
    bytes.insert(bytes.end(), piece.data(), piece.data() + n);
  close(fd);
  return bytes;
}

// Where a 4 KiB piece lies, 4 KiB-aligned, in bytes; -1 when it does not.
int64_t FindPieceIn(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& piece) {
  for (size_t at = 0; at + kPiece <= bytes.size(); at += kPiece) {
    if (std::memcmp(bytes.data() + at, piece.data(), kPiece) == 0) return static_cast<int64_t>(at);
  }
  return -1;
}

// How a writer writes: through a shared mapping it made and wrote to before the trim (its pages
// dirty, so later writes move no time), through one it makes when it writes, or through a plain
// descriptor opened then (dd conv=notrunc).
enum TWriteWay { wwMappedBefore, wwMappedThen, wwPlain };

// Writes a piece into the file at an offset the way given. The mapping stays until the object
// goes.
class TWriter {
 public:
  TWriter(const std::string& path, int64_t at, TWriteWay way)
      : path_(path), at_(at), mapped_(way != wwPlain), early_(way == wwMappedBefore) {
    if (early_) Map();
  }
  ~TWriter() {
    if (map_ != nullptr) munmap(map_, kPiece);
    if (fd_ >= 0) close(fd_);
  }
  TWriter(const TWriter&) = delete;
  TWriter& operator=(const TWriter&) = delete;
  void Write(const std::vector<uint8_t>& piece) {
    wrote_ = true;
    if (!early_) Map();
    ASSERT_GE(fd_, 0) << std::strerror(errno);
    if (!mapped_) {
      ASSERT_EQ(pwrite(fd_, piece.data(), kPiece, at_), static_cast<ssize_t>(kPiece));
      return;
    }
    ASSERT_NE(map_, nullptr);
    std::memcpy(map_, piece.data(), kPiece);
  }
  // Closes the descriptor; a mapping stays writable without it.
  void CloseDescriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Wrote() const { return wrote_; }

 private:
  // Opens the file for writing, and maps the piece's page shared with it written once as it is.
  void Map() {
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || !mapped_) return;
    void* m = mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, at_);
    if (m == MAP_FAILED) return;
    map_ = m;
    auto* bytes = static_cast<volatile uint8_t*>(map_);
    bytes[0] = bytes[0];
  }

  std::string path_;
  int64_t at_;
  bool mapped_;
  bool early_;
  bool wrote_ = false;
  int fd_ = -1;
  void* map_ = nullptr;
};

std::string RegexQuoted(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    if (std::strchr(".^$|()[]{}*+?\\", ch) != nullptr) out += '\\';
    out += ch;
  }
  return out;
}

// Nothing of a trim is left beside the image.
void ExpectNothingBeside(const std::string& image, const std::string& copy) {
  EXPECT_FALSE(PathExists(copy));
  EXPECT_FALSE(PathExists(copy + ".palinx-tmp"));
  EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
  EXPECT_FALSE(PathExists(image + ".palinx-old"));
}

class WriterLease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  void SetUp() override {
    for (const char* tool : {"qemu-img", "mke2fs", "debugfs"}) {
      if (!pnxtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // A 48 MiB disk whose ext4 volume holds a 4 MiB file of one word over and over, and the 8 MiB
    // of a deleted file that a trim leaves out.
    const std::string root = dir_ / "root", raw = dir_ / "disk.raw";
    RunOk("mkdir -p " + Quote(root) + " && yes LIVEDATA | tr -d '\\n' | head -c 4M > " + Quote(root + "/live.bin") +
          " && yes STALEDAT | tr -d '\\n' | head -c 8M > " + Quote(root + "/stale.bin") + " && truncate -s 48M " +
          Quote(raw) + " && mke2fs -q -F -t ext4 -b 4096 -d " + Quote(root) + " " + Quote(raw) +
          " && debugfs -w -R 'rm /stale.bin' " + Quote(raw) +
          " >/dev/null 2>&1 && qemu-img convert -q -f raw -O qcow2 " + Quote(raw) + " " + Quote(Fixture()));
  }
  std::string Fixture() const { return dir_ / "disk.qcow2"; }

  // The live file as the guest reads it from the image at path.
  std::vector<uint8_t> LiveFileIn(const std::string& path) const {
    const std::string raw = dir_ / "result.raw", live = dir_ / "result.bin";
    RunOk("rm -f " + Quote(live) + " && qemu-img convert -q -f qcow2 -O raw " + Quote(path) + " " + Quote(raw) +
          " && debugfs -R 'dump /live.bin " + live + "' " + Quote(raw) + " >/dev/null 2>&1");
    std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(live);
    std::remove(raw.c_str());
    return bytes;
  }

  // The trim of the image in folder, to a copy and in place, with no writer about: each succeeds,
  // the result smaller by the deleted file and holding the live file as it was, the source of the
  // copy untouched and nothing left beside it.
  void TrimsWithoutWriter(const std::string& folder) {
    const std::string image = folder + "/disk.qcow2", copy = folder + "/copy.qcow2";
    const std::vector<uint8_t> fixture = pnxtest::ReadFileBytes(Fixture());
    const std::vector<uint8_t> live = pnxtest::ReadFileBytes(dir_ / "root/live.bin");
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(replace ? "control: replace, no writer" : "control: copy, no writer");
      RunOk("rm -f " + Quote(copy) + " && cp " + Quote(Fixture()) + " " + Quote(image));
      const TTrimEnd end = TrimImage(image, copy, replace, nullptr);
      ASSERT_TRUE(end.Done) << end.Message;
      const std::string result = replace ? image : copy;
      EXPECT_LT(pnxtest::DuBytesOf({result}) + 7 * 1024 * 1024, pnxtest::DuBytesOf({Fixture()}));
      EXPECT_TRUE(LiveFileIn(result) == live) << "the live file differs in the trimmed image";
      if (!replace) {
        EXPECT_TRUE(pnxtest::ReadFileBytes(image) == fixture) << "the source of the copy changed";
      }
      EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
      EXPECT_FALSE(PathExists(image + ".palinx-old"));
      std::remove(copy.c_str());
    }
  }

  pnxtest::TTempDir dir_;
};

enum TMoment { mCopying, mVerifying };

struct TWriterCase {
  const char* What;
  TMoment When;
  bool Replace;
};

// The trim of the image in folder, with a writer opening the image and writing the live file's
// first piece at the moment the case says. The writer's open is seen: the trim declines, the image
// holds what it held with the write, and nothing is left beside it.
void TrimWithWriter(const std::string& folder, const std::string& fixture, const TWriterCase& c, TWriteWay way) {
  SCOPED_TRACE(c.What);
  const std::string image = folder + "/disk.qcow2", copy = folder + "/copy.qcow2";
  RunOk("rm -f " + Quote(copy) + " && cp " + Quote(fixture) + " " + Quote(image));
  const std::vector<uint8_t> live = Filled("LIVEDATA"), written = Filled("WRITTEN!");
  const int64_t at = FindPieceIn(pnxtest::ReadFileBytes(image), live);
  ASSERT_GE(at, 0);
  // The image's last write before the trim, in the second the writer will likely write in too.
  {
    TWriter touch(image, at, wwPlain);
    touch.Write(live);
  }
  std::vector<uint8_t> expected = pnxtest::ReadFileBytes(image);
  std::copy(written.begin(), written.end(), expected.begin() + at);
  TWriter writer(image, at, way);
  TProgressSink sink;
  int verifying = 0;
  sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) {
    if (writer.Wrote()) return;
    // The verification reports 0 before it parses the source again and once more after.
    if ((c.When == mCopying && phase == ppWriting) ||
        (c.When == mVerifying && phase == ppVerifying && ++verifying == 2)) {
      writer.Write(written);
    }
  };
  const TTrimEnd end = TrimImage(image, copy, c.Replace, &sink);
  if (!writer.Wrote()) {
    ADD_FAILURE() << "the trim ended before the writer's moment came: " << (end.Done ? "done" : end.Message);
    writer.Write(written);
  }
  EXPECT_TRUE(end.Declined) << (end.Done ? "the trim succeeded without the write" : end.Message);
  EXPECT_EQ(end.Kind, rkInUse);
  // A broken lease is told as the open it is; a change the trim saw in the image's bytes or times
  // stays a change.
  const std::regex words("^" + RegexQuoted(image) +
                         " (was opened for writing by another program|changed) while it was being copied; the image "
                         "was left as it is and the copy deleted$");
  EXPECT_TRUE(std::regex_match(end.Message, words)) << end.Message;
  EXPECT_TRUE(pnxtest::ReadFileBytes(image) == expected) << "the image is not what it held with the write";
  ExpectNothingBeside(image, copy);
}

const TWriterCase kCases[] = {
    {"copy, written during the copy", mCopying, false},
    {"copy, written after the verification's parse", mVerifying, false},
    {"replace, written during the copy", mCopying, true},
    {"replace, written after the verification's parse", mVerifying, true},
};

// A program that maps the image when it writes: its open for writing breaks the trim's lease.
TEST_F(WriterLease, MappingWritersOnTmpfsAndExt4AreNeverLost) {
  const TTmpfsFolder tmpfs;
  const TExt4Folder ext4(dir_);
  int ran = 0;
  for (const TVolumeFolder* v : std::initializer_list<const TVolumeFolder*>{&tmpfs, &ext4}) {
    if (!v->Ok()) continue;
    SCOPED_TRACE(v->Path());
    ++ran;
    TrimsWithoutWriter(v->Path());
    for (const TWriterCase& c : kCases) TrimWithWriter(v->Path(), Fixture(), c, wwMappedThen);
  }
  if (ran < 2) GTEST_SKIP() << "no tmpfs at /dev/shm, or no loop-mounted ext4 (root only)";
}

TEST_F(WriterLease, SameSecondWritersOnExFatThroughFuseAreNeverLost) {
  const TExFatFolder exfat(dir_);
  if (!exfat.Ok()) GTEST_SKIP() << "no exFAT through FUSE here (root, losetup and exfat-fuse needed)";
  TrimsWithoutWriter(exfat.Path());
  for (const TWriterCase& c : kCases) TrimWithWriter(exfat.Path(), Fixture(), c, wwPlain);
}

// Writes a piece at an offset of the device or file beneath a FUSE daemon, as another machine
// writes to what a network volume serves: this machine's page cache does not hear of it.
void WriteBeneath(const std::string& path, int64_t at, const std::vector<uint8_t>& piece) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(pwrite(fd, piece.data(), kPiece, at), static_cast<ssize_t>(kPiece));
  EXPECT_EQ(fsync(fd), 0);
  close(fd);
}

// The trim of the image on a volume through a FUSE daemon, with a piece of the live file written
// beneath the daemon at the moment the case says: once the copy read it (the copy reports its end
// when every block is read, before its output is finished), or after the verification parsed the
// source again. The page cache still holds the piece as the copy read it, and the image's times do
// not move: the trim declines all the same, and the image holds the write.
void TrimWithWriteBeneath(const TVolumeFolder& v, const std::string& fixture, const TWriterCase& c, char tag) {
  SCOPED_TRACE(std::string(c.What) + ", written beneath the volume");
  const std::string image = v.Path() + "/disk.qcow2", copy = v.Path() + "/copy.qcow2";
  RunOk("rm -f " + Quote(copy) + " && cp " + Quote(fixture) + " " + Quote(image));
  const int64_t at = FindPieceIn(pnxtest::ReadFileBytes(image), Filled("LIVEDATA"));
  ASSERT_GE(at, 0);
  // The piece made unique on the volume (a tag per case: earlier cases' copies leave theirs in
  // free clusters), so that it can be found beneath it.
  const std::vector<uint8_t> mark = Filled((std::string("BENEATH") + tag).c_str()), written = Filled("WRITTEN!");
  {
    TWriter touch(image, at, wwPlain);
    touch.Write(mark);
  }
  RunOk("sync " + Quote(image));
  const int64_t under = FindPieceIn(ReadPastCache(v.Beneath()), mark);
  ASSERT_GE(under, 0) << "the piece is not found beneath the volume";
  std::vector<uint8_t> expected = ReadPastCache(image);
  ASSERT_EQ(FindPieceIn(expected, mark), at);
  std::copy(written.begin(), written.end(), expected.begin() + at);
  bool wrote = false;
  int verifying = 0;
  TProgressSink sink;
  sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t total) {
    if (wrote) return;
    if ((c.When == mCopying && phase == ppWriting && done == total) ||
        (c.When == mVerifying && phase == ppVerifying && ++verifying == 2)) {
      wrote = true;
      WriteBeneath(v.Beneath(), under, written);
    }
  };
  const TTrimEnd end = TrimImage(image, copy, c.Replace, &sink);
  ASSERT_TRUE(wrote) << "the trim ended before the writer's moment came: " << (end.Done ? "done" : end.Message);
  EXPECT_TRUE(end.Declined) << (end.Done ? "the trim succeeded without the write" : end.Message);
  EXPECT_EQ(end.Kind, rkInUse);
  EXPECT_EQ(end.Message,
            image + " changed while it was being copied; the image was left as it is and the copy deleted");
  EXPECT_TRUE(ReadPastCache(image) == expected) << "the image is not what it held with the write";
  ExpectNothingBeside(image, copy);
}

// What an NFS or SMB client sees when another machine writes: a write beneath the FUSE daemon of
// an exFAT and of an NTFS volume, during the copy and during the verification.
TEST_F(WriterLease, WritesBeneathAFuseDaemonAreNeverLost) {
  const TExFatFolder exfat(dir_);
  const TNtfsFolder ntfs(dir_);
  int ran = 0;
  for (const TVolumeFolder* v : std::initializer_list<const TVolumeFolder*>{&exfat, &ntfs}) {
    if (!v->Ok()) continue;
    SCOPED_TRACE(v->Path());
    ++ran;
    TrimsWithoutWriter(v->Path());
    char tag = 'a';
    for (const TWriterCase& c : kCases) TrimWithWriteBeneath(*v, Fixture(), c, tag++);
  }
  if (ran < 2) GTEST_SKIP() << "no exFAT or no NTFS through FUSE here (root, losetup, exfat-fuse and ntfs-3g needed)";
}

// A program that holds the image open for writing (a descriptor, or a shared writable mapping
// whose descriptor was closed) refuses the trim before anything is written, the image as it was;
// once it lets go, the same trim succeeds.
TEST_F(WriterLease, AnImageHeldOpenForWritingIsRefusedUpFront) {
  const TTmpfsFolder tmpfs;
  const TExt4Folder ext4(dir_);
  int ran = 0;
  for (const TVolumeFolder* v : std::initializer_list<const TVolumeFolder*>{&tmpfs, &ext4}) {
    if (!v->Ok()) continue;
    ++ran;
    for (const bool mapped : {false, true}) {
      SCOPED_TRACE(v->Path() + (mapped ? ", mapped" : ", open"));
      const std::string image = v->Path() + "/disk.qcow2", copy = v->Path() + "/copy.qcow2";
      RunOk("cp " + Quote(Fixture()) + " " + Quote(image));
      const std::vector<uint8_t> before = pnxtest::ReadFileBytes(image);
      {
        // The program writes the image's first 4 KiB as they are.
        std::vector<uint8_t> head = before;
        head.resize(kPiece);
        TWriter writer(image, 0, mapped ? wwMappedBefore : wwPlain);
        writer.Write(head);
        if (mapped) writer.CloseDescriptor();
        for (const bool replace : {false, true}) {
          SCOPED_TRACE(replace ? "replace" : "copy");
          TProgressSink sink;
          int writing = 0;
          sink.OnProgress = [&](uint32_t phase, int64_t, int64_t) { writing += phase == ppWriting ? 1 : 0; };
          const TTrimEnd end = TrimImage(image, copy, replace, &sink);
          EXPECT_TRUE(end.Declined) << (end.Done ? "trimmed while another program held it open for writing"
                                                 : end.Message);
          EXPECT_EQ(end.Kind, rkInUse);
          EXPECT_EQ(end.Message, image + " is in use by another program; the image was left as it is");
          EXPECT_EQ(writing, 0) << "the copy was begun";
          EXPECT_TRUE(pnxtest::ReadFileBytes(image) == before) << "the image changed";
          ExpectNothingBeside(image, copy);
        }
      }
      // The program let go: the same trim to a copy goes through.
      const TTrimEnd end = TrimImage(image, copy, false, nullptr);
      EXPECT_TRUE(end.Done) << end.Message;
      EXPECT_TRUE(PathExists(copy));
      std::remove(copy.c_str());
    }
  }
  if (ran == 0) GTEST_SKIP() << "no tmpfs at /dev/shm and no loop-mounted ext4";
}

}  // namespace
