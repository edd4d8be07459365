// Writers whose writes the image's times do not show, during a trim: a program that maps the
// image shared and writes through the mapping (on tmpfs and ext4), and a plain writer in the same
// second as the image's last write on exFAT through FUSE (whole-second times, no change time of its
// own, no leases). Each trim either declines with the image holding the write, or puts the image
// back with the write, or trims with the write in the result: never a success that lost it. A
// program that holds the image open for writing refuses the trim before anything is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Replace.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "tests/support/FuseMount.h"
#include "tests/support/TestSupport.h"

namespace {

using pnxtest::Quote;
using pnxtest::RunOk;

constexpr size_t kPiece = 4096;

std::vector<uint8_t> Filled(const char* word) {
  std::vector<uint8_t> piece(kPiece);
  const size_t n = std::strlen(word);
  for (size_t i = 0; i < kPiece; ++i) piece[i] = static_cast<uint8_t>(word[i % n]);
  return piece;
}

// Where a 4 KiB piece lies, 4 KiB-aligned, in the file; -1 when it does not.
int64_t FindPiece(const std::string& path, const std::vector<uint8_t>& piece) {
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(path);
  for (size_t at = 0; at + kPiece <= bytes.size(); at += kPiece) {
    if (std::memcmp(bytes.data() + at, piece.data(), kPiece) == 0) return static_cast<int64_t>(at);
  }
  return -1;
}

// A folder on a volume of one kind, or none (Ok false) where this machine cannot give one.
class TVolumeFolder {
 public:
  virtual ~TVolumeFolder() = default;
  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 protected:
  std::string path_;
};

class TTmpfsFolder : public TVolumeFolder {
 public:
  TTmpfsFolder() {
    char name[] = "/dev/shm/pnxlease.XXXXXX";
    struct statfs fs {};
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && mkdtemp(name)) path_ = name;
  }
  ~TTmpfsFolder() override {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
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
    if (fuse_.Ok()) path_ = dir / "exfat";
  }

 private:
  pnxtest::TFuseMount fuse_;
};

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

class WriterLease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterContainerFormats();
    RegisterVolumeReaders();
  }
  void SetUp() override {
    if (!pnxtest::HaveTool("qemu-img") || !pnxtest::HaveTool("mke2fs")) GTEST_SKIP() << "qemu-img or mke2fs missing";
    // A 48 MiB disk whose ext4 volume holds a 4 MiB file of one word over and over.
    const std::string root = dir_ / "root", raw = dir_ / "disk.raw";
    RunOk("mkdir -p " + Quote(root) + " && yes LIVEDATA | tr -d '\\n' | head -c 4M > " + Quote(root + "/live.bin") +
          " && truncate -s 48M " + Quote(raw) + " && mke2fs -q -F -t ext4 -b 4096 -d " + Quote(root) + " " +
          Quote(raw) + " && qemu-img convert -q -f raw -O qcow2 " + Quote(raw) + " " + Quote(dir_ / "disk.qcow2"));
  }
  pnxtest::TTempDir dir_;
};

enum TMoment { mCopying, mVerifying };

struct TWriterCase {
  const char* What;
  TMoment When;
  bool Replace;
};

// The trim of the image in folder, with a writer writing the piece at the moment the case says;
// then the check that no write was lost.
void TrimWithWriter(const std::string& folder, const std::string& fixture, const TWriterCase& c, TWriteWay way) {
  SCOPED_TRACE(c.What);
  const std::string image = folder + "/disk.qcow2", copy = folder + "/copy.qcow2";
  RunOk("rm -f " + Quote(copy) + " && cp " + Quote(fixture) + " " + Quote(image));
  const std::vector<uint8_t> live = Filled("LIVEDATA"), written = Filled("WRITTEN!");
  const int64_t at = FindPiece(image, live);
  ASSERT_GE(at, 0);
  // The image's last write before the trim, in the second the writer will likely write in too.
  {
    TWriter touch(image, at, wwPlain);
    touch.Write(live);
  }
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
  bool done = false;
  std::string failure;
  try {
    if (c.Replace) {
      TrimInPlace(image, DefaultTrimOptions(), &sink);
    } else {
      TrimToFile(image, copy, DefaultTrimOptions(), "", &sink);
    }
    done = true;
  } catch (const EPnxError& e) {
    failure = e.what();
  }
  // A trim refused before the moment came: the program writes all the same.
  if (!writer.Wrote()) {
    ASSERT_FALSE(done);
    writer.Write(written);
  }
  const std::string result = done && !c.Replace ? copy : image;
  EXPECT_GE(FindPiece(result, written), 0) << (done ? "the trim succeeded without the write" : failure);
  if (!done) {
    EXPECT_FALSE(PathExists(copy));
    EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(image + ".palinx-old"));
  }
}

const TWriterCase kCases[] = {
    {"copy, written during the copy", mCopying, false},
    {"copy, written after the verification's parse", mVerifying, false},
    {"replace, written during the copy", mCopying, true},
    {"replace, written after the verification's parse", mVerifying, true},
};

TEST_F(WriterLease, MappingWritersOnTmpfsAndExt4AreNeverLost) {
  const TTmpfsFolder tmpfs;
  const TExt4Folder ext4(dir_);
  int ran = 0;
  for (const TVolumeFolder* v : std::initializer_list<const TVolumeFolder*>{&tmpfs, &ext4}) {
    if (!v->Ok()) continue;
    SCOPED_TRACE(v->Path());
    ++ran;
    for (const TWriteWay way : {wwMappedBefore, wwMappedThen}) {
      SCOPED_TRACE(way == wwMappedBefore ? "mapped and written before the trim" : "mapped when it writes");
      for (const TWriterCase& c : kCases) TrimWithWriter(v->Path(), dir_ / "disk.qcow2", c, way);
    }
  }
  if (ran < 2) GTEST_SKIP() << "no tmpfs at /dev/shm, or no loop-mounted ext4 (root only)";
}

TEST_F(WriterLease, SameSecondWritersOnExFatThroughFuseAreNeverLost) {
  const TExFatFolder exfat(dir_);
  if (!exfat.Ok()) GTEST_SKIP() << "no exFAT through FUSE here (root, losetup and exfat-fuse needed)";
  for (const TWriterCase& c : kCases) TrimWithWriter(exfat.Path(), dir_ / "disk.qcow2", c, wwPlain);
}

// A program that holds the image open for writing (a descriptor, or a shared writable mapping
// whose descriptor was closed) refuses the trim before anything is read or written.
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
      RunOk("cp " + Quote(dir_ / "disk.qcow2") + " " + Quote(image));
      // The program writes the image's first 4 KiB as they are.
      std::vector<uint8_t> head = pnxtest::ReadFileBytes(image);
      head.resize(kPiece);
      TWriter writer(image, 0, mapped ? wwMappedBefore : wwPlain);
      writer.Write(head);
      if (mapped) writer.CloseDescriptor();
      const std::string expected = image + " is in use by another program; the image was left as it is";
      for (const bool replace : {false, true}) {
        try {
          if (replace) {
            TrimInPlace(image, DefaultTrimOptions(), nullptr);
          } else {
            TrimToFile(image, copy, DefaultTrimOptions(), "", nullptr);
          }
          ADD_FAILURE() << "trimmed while another program held the image open for writing";
        } catch (const EDeclined& e) {
          EXPECT_EQ(std::string(e.what()), expected);
          EXPECT_EQ(e.Kind(), rkInUse);
        }
        EXPECT_FALSE(PathExists(copy));
        EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
      }
    }
  }
  if (ran == 0) GTEST_SKIP() << "no tmpfs at /dev/shm and no loop-mounted ext4";
}

}  // namespace
