// The lease a trim holds on its source, seen from the other side: a program that opens the image
// for writing waits only until the trim has given the lease up (milliseconds, never the system's
// lease-break time), whatever the program did with SIGIO and however many open pieces at once;
// the trim then says that the image was opened for writing. A source named through a symbolic
// link is leased like any other; on FUSE the lease is taken and the kept blocks are read again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/app/App.Leases.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "tests/app/AppFakes.h"
#include "tests/support/FuseMount.h"
#include "tests/support/TestSupport.h"

namespace {

using pnxtest::Quote;
using pnxtest::RunOk;

// The longest a writer's open may wait before the test calls it stuck: far above what giving the
// lease up takes, far below the system's lease-break time (45 s by default).
constexpr int64_t kStuckMs = 1000;

// Writers in child processes, each opening one file for writing at the same moment and closing
// it again without writing; Wait gives how long each open took, in milliseconds (kStuckMs * 3
// when it was still waiting then).
class TWriters {
 public:
  explicit TWriters(const std::vector<std::string>& files) {
    int go[2];
    if (pipe(go) != 0) return;
    for (const std::string& f : files) {
      int out[2];
      if (pipe(out) != 0) break;
      const pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char c = 0;
        (void)!read(go[0], &c, 1);
        // A stuck open is cut short by the alarm (its signal ends the process).
        alarm(static_cast<unsigned>(kStuckMs * 3 / 1000));
        const auto start = std::chrono::steady_clock::now();
        const int fd = open(f.c_str(), O_WRONLY | O_CLOEXEC);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (fd >= 0) close(fd);
        const int64_t waited = fd >= 0 ? ms.count() : -1;
        (void)!write(out[1], &waited, sizeof waited);
        _exit(0);
      }
      close(out[1]);
      children_.push_back({pid, out[0]});
    }
    close(go[0]);
    // Every child reads the one byte it needs: closing the pipe lets them all go at once.
    const std::vector<char> bytes(children_.size(), 'g');
    (void)!write(go[1], bytes.data(), bytes.size());
    close(go[1]);
  }

  std::vector<int64_t> Wait() {
    std::vector<int64_t> waits;
    for (const auto& [pid, fd] : children_) {
      int64_t waited = kStuckMs * 3;
      if (read(fd, &waited, sizeof waited) != static_cast<ssize_t>(sizeof waited)) waited = kStuckMs * 3;
      close(fd);
      int status = 0;
      waitpid(pid, &status, 0);
      waits.push_back(waited);
    }
    children_.clear();
    return waits;
  }

 private:
  std::vector<std::pair<pid_t, int>> children_;
};

// SIGIO as the test found it, put back when the object goes.
class TSigioIgnored {
 public:
  TSigioIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGIO, &ignore, &saved_);
  }
  ~TSigioIgnored() { sigaction(SIGIO, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

std::string Opened(const std::string& file) {
  return file +
         " was opened for writing by another program while it was being copied; the image was left as it is "
         "and the copy deleted";
}

// Whether this process gets read leases on the files of path's volume.
bool LeasesHere(const std::string& path) {
  const std::unique_ptr<TContainer> c = OpenImage(path, cfAuto);
  return !TSourceLeases(*c).ReadsAgain();
}

// A copy of image trimmed while writers open files for writing at the first block written;
// their waits, and the words the trim ended with ("" when it succeeded).
std::string TrimWhileOpened(const std::string& image, const std::string& copy, const std::vector<std::string>& files,
                            std::vector<int64_t>& waits) {
  TProgressSink sink;
  bool opened = false;
  sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t) {
    if (phase != ppWriting || done <= 0 || opened) return;
    opened = true;
    waits = TWriters(files).Wait();
  };
  try {
    TrimToFile(image, copy, DefaultTrimOptions(), "", &sink);
  } catch (const EPnxError& e) {
    EXPECT_FALSE(PathExists(copy));
    return e.what();
  }
  return std::string();
}

class LeaseBreak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterContainerFormats(); }
  pnxtest::TTempDir dir_;
};

TEST_F(LeaseBreak, AWriterWaitsMillisecondsWhenSigioIsIgnored) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  if (!LeasesHere(image)) GTEST_SKIP() << "no read leases on " << dir_.Path();
  const TSigioIgnored ignored;
  for (int round = 0; round < 3; ++round) {
    std::vector<int64_t> waits;
    EXPECT_EQ(TrimWhileOpened(image, dir_ / "copy.img", {image}, waits), Opened(image));
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0], 0) << "the writer could not open the image";
    EXPECT_LT(waits[0], kStuckMs) << "the writer's open waited for the lease-break time";
    std::printf("a writer's open waited %lld ms (SIGIO ignored)\n", static_cast<long long>(waits[0]));
  }
}

// The open of a link's target for writing by another program breaks the lease taken on the file
// read through the link, and a program holding the target open for writing refuses the trim.
TEST_F(LeaseBreak, ASourceNamedThroughALinkIsLeased) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img", link = dir_ / "link.img", copy = dir_ / "copy.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  ASSERT_EQ(symlink("disk.img", link.c_str()), 0);
  if (!LeasesHere(image)) GTEST_SKIP() << "no read leases on " << dir_.Path();
  std::vector<int64_t> waits;
  EXPECT_EQ(TrimWhileOpened(link, copy, {image}, waits), Opened(link));
  {
    const int writer = open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    apptest::ExpectError<EDeclined>([&]() { TrimToFile(link, copy, DefaultTrimOptions(), "", nullptr); },
                                    link + " is in use by another program; the image was left as it is", rkInUse);
    close(writer);
  }
  EXPECT_FALSE(PathExists(copy));
  // Without a writer the same trim goes through.
  TrimToFile(link, copy, DefaultTrimOptions(), "", nullptr);
  EXPECT_TRUE(PathExists(copy));
}

// Three writers that open the three pieces of a split VMDK at once break three leases at once:
// each break is its own signal, and every writer's open goes on within milliseconds.
TEST_F(LeaseBreak, ThreeWritersOpeningASplitDisksPiecesAtOnceWaitMilliseconds) {
  PNX_REQUIRE_TOOL("qemu-img");
  RegisterVolumeReaders();
  // A sparse 5 GiB disk with data in each 2 GiB piece.
  const std::string raw = dir_ / "disk.raw", image = dir_ / "split.vmdk";
  RunOk("truncate -s 5G " + Quote(raw));
  for (const char* at : {"0", "2100", "4200"}) {
    RunOk("head -c 1048576 /dev/urandom | dd of=" + Quote(raw) + " bs=1M seek=" + at + " conv=notrunc status=none");
  }
  RunOk("qemu-img convert -q -f raw -O vmdk -o subformat=twoGbMaxExtentSparse " + Quote(raw) + " " + Quote(image));
  const std::vector<std::string> pieces = {dir_ / "split-s001.vmdk", dir_ / "split-s002.vmdk",
                                           dir_ / "split-s003.vmdk"};
  for (const auto& p : pieces) ASSERT_TRUE(PathExists(p)) << p;
  if (!LeasesHere(image)) GTEST_SKIP() << "no read leases on " << dir_.Path();
  for (int round = 0; round < 3; ++round) {
    std::vector<int64_t> waits;
    const std::string words = TrimWhileOpened(image, dir_ / "copy.vmdk", pieces, waits);
    EXPECT_NE(words.find(" was opened for writing by another program while it was being copied"), std::string::npos)
        << words;
    ASSERT_EQ(waits.size(), 3u);
    for (const int64_t w : waits) {
      EXPECT_GE(w, 0) << "a writer could not open its piece";
      EXPECT_LT(w, kStuckMs) << "a writer's open waited for the lease-break time";
    }
    std::printf("three writers' opens waited %lld, %lld and %lld ms\n", static_cast<long long>(waits[0]),
                static_cast<long long>(waits[1]), static_cast<long long>(waits[2]));
  }
}

// On a FUSE volume the lease is granted, but it sees only this machine's writers: the trim
// holds it and reads the kept blocks again all the same. On the test's own volume it needs no
// second reading.
TEST_F(LeaseBreak, OnFuseTheLeaseIsTakenAndTheKeptBlocksAreReadAgain) {
  apptest::TToyReaders toy;
  if (geteuid() != 0 || !pnxtest::HaveTool("mkfs.exfat")) GTEST_SKIP() << "root and mkfs.exfat needed";
  pnxtest::TFuseMount fuse(pnxtest::MakeExFat(dir_, 16), dir_ / "exfat");
  if (!fuse.Ok()) GTEST_SKIP() << "no exFAT through FUSE here";
  const std::string image = fuse / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  {
    const std::unique_ptr<TContainer> c = OpenImage(image, cfAuto);
    TSourceLeases leases(*c);
    EXPECT_TRUE(leases.ReadsAgain());
    EXPECT_EQ(leases.BrokenFile(), "");
    // The lease is held: this machine's writer breaks it.
    const std::vector<int64_t> waits = TWriters({image}).Wait();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_LT(waits[0], kStuckMs);
    EXPECT_EQ(leases.BrokenFile(), image);
  }
  const std::string local = dir_ / "local.img";
  apptest::WriteToyImage(local, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  EXPECT_TRUE(LeasesHere(local));
  fuse.Unmount();
}

}  // namespace
