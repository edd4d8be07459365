#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/core/Core.ImageFile.h"
#include "platform/Platform.File.h"
#include "tests/support/TestSupport.h"

using pnxtest::Quote;
using pnxtest::RunOk;
using pnxtest::TTempDir;

namespace {

// Runs f and returns the EPnxError it raised; fails the test when it raised none.
template <typename F>
std::pair<std::string, TReasonKind> Raised(F&& f, TReasonDetail* detail = nullptr) {
  try {
    f();
  } catch (const EPnxError& e) {
    if (detail) *detail = e.Detail();
    return {e.what(), e.Kind()};
  }
  ADD_FAILURE() << "no error raised";
  return {"", rkOther};
}

void MakeFile(const std::string& path, int64_t size) {
  RunOk("head -c " + std::to_string(size) + " /dev/urandom > " + Quote(path));
}

}  // namespace

TEST(ImageFile, EveryFailureCarriesItsMessageAndKind) {
  TTempDir dir;
  const std::string p = dir / "disk.img";
  MakeFile(p, 100);
  auto ro = TImageFile::Open(p);
  auto rw = TImageFile::Create(dir / "out.img", false);
  RunOk("mkdir " + Quote(dir / "folder"));

  struct TCase {
    const char* what;
    std::function<void()> action;
    std::string message;
    TReasonKind kind;
    TReasonDetail detail = rdNone;  // what a front end tells without reading the message
  };
  const TCase cases[] = {
      {"read past the end",
       [&] {
         char b;
         ro->Read(100, &b, 1);
       },
       "Read of 1 bytes at 100 exceeds the 100-byte file " + p, rkIo},
      {"read at a negative offset",
       [&] {
         char b;
         ro->Read(-1, &b, 1);
       },
       "Read of 1 bytes at -1 exceeds the 100-byte file " + p, rkIo},
      {"write to a file opened for reading", [&] { ro->Write(0, "x", 1); }, p + " is open read-only", rkIo},
      {"resize a file opened for reading", [&] { ro->SetSize(0); }, p + " is open read-only", rkIo},
      {"negative write", [&] { rw->Write(-1, "abcd", 4); }, "Invalid write of 4 bytes at -1 to " + dir / "out.img",
       rkIo},
      {"negative size", [&] { rw->SetSize(-5); }, "Invalid size -5 for " + dir / "out.img", rkIo},
      {"structure past the end", [&] { ro->ReadStructure("VHD footer", 96, 8); },
       p + " is truncated: VHD footer at 0x60 (8 bytes) lies outside the 100-byte file", rkIncomplete},
      {"open a missing file", [&] { TImageFile::Open(dir / "missing.img"); },
       "Cannot open " + dir / "missing.img" + ": No such file or directory", rkIo, rdNotFound},
      {"open a folder", [&] { TImageFile::Open(dir / "folder"); },
       dir / "folder" + " is not a file (a directory); only image files are read", rkUnsupported, rdNotAFile},
      {"create over an existing file", [&] { TImageFile::Create(p, false); }, p + " already exists", rkInTheWay},
      {"create in a missing folder", [&] { TImageFile::Create(dir / "no/such.img", true); },
       "Cannot create " + dir / "no/such.img" + ": No such file or directory", rkIo, rdNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TReasonDetail detail = rdNone;
    auto [message, kind] = Raised(c.action, &detail);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(detail, c.detail);
  }
  EXPECT_EQ(ro->Size(), 100);
  EXPECT_EQ(rw->Size(), 0);
  EXPECT_EQ(pnxtest::FileSizeOf(p), 100) << "a refused create leaves the file alone";
}

TEST(ImageFile, ReadsAndWritesAtOffsets) {
  TTempDir dir;
  const std::string p = dir / "out.img";
  {
    auto f = TImageFile::Create(p, false);
    EXPECT_TRUE(f->Writable());
    f->Write(0, "head", 4);
    f->Write(f->Size() + 100, "0123456789", 10);  // past the end: the gap reads as zeros
    EXPECT_EQ(f->Size(), 114);
    char b[4] = {};
    f->Read(110, b, 4);
    EXPECT_EQ(std::string(b, 4), "6789");
    f->Read(114, b, 0);  // an empty read at the end is fine
    auto s = f->ReadStructure("record", 0, 8);
    EXPECT_EQ(s->ReadAnsi(0, 8), "head");
    EXPECT_EQ(s->BaseOffset(), 0);
    f->SetSize(4096);
    EXPECT_EQ(f->Size(), 4096);
    f->Flush();
  }
  EXPECT_EQ(pnxtest::FileSizeOf(p), 4096);
  auto r = TImageFile::Open(p);
  EXPECT_FALSE(r->Writable());
  EXPECT_EQ(r->Size(), 4096);
  r->Flush();  // nothing to do on a file opened for reading
  auto bytes = pnxtest::ReadFileBytes(p);
  EXPECT_EQ(std::string(bytes.begin() + 104, bytes.begin() + 114), "0123456789");
  EXPECT_EQ(bytes[50], 0);

  r.reset();
  auto again = TImageFile::Create(p, true);
  EXPECT_EQ(again->Size(), 0);
  EXPECT_EQ(pnxtest::FileSizeOf(p), 0) << "overwrite empties the file";
}

// Reads past the page cache (direct, through the file's aligned buffer, where the volume allows
// it) give the very bytes ordinary reads give, at random offsets and lengths: unaligned ones, ones
// longer than the buffer, ones that end at the end of a file whose size is no multiple of 4 KiB.
TEST(ImageFile, ReadsPastTheCacheGiveTheBytesOrdinaryReadsGive) {
  TTempDir dir;
  const std::string p = dir / "disk.img";
  const int64_t size = 3 * 1048576 + 1234;
  MakeFile(p, size);
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(p);
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), size);
  auto f = TImageFile::Open(p);
  const bool direct = f->ReadPastCache(true);
  EXPECT_EQ(direct, (fcntl(f->Handle(), F_GETFL) & O_DIRECT) != 0);
  std::mt19937_64 random(20261217);
  std::vector<uint8_t> got;
  for (int i = 0; i < 300; ++i) {
    int64_t offset = static_cast<int64_t>(random() % static_cast<uint64_t>(size));
    int64_t length = static_cast<int64_t>(random() % 2621440);
    if (i % 10 == 0) length = size - offset;  // to the end of the file
    length = std::min(length, size - offset);
    if (i == 0) offset = 0, length = size;
    got.assign(static_cast<size_t>(length), 0xA5);
    f->Read(offset, got.data(), static_cast<int32_t>(length));
    ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + offset))
        << length << " bytes at " << offset << (direct ? " read directly" : " read after the drop");
  }
  EXPECT_FALSE(f->ReadPastCache(false));
  EXPECT_EQ(fcntl(f->Handle(), F_GETFL) & O_DIRECT, 0) << "the handle reads through the cache again";
  uint8_t b[6] = {};
  f->Read(size - 6, b, 6);
  EXPECT_TRUE(std::equal(b, b + 6, bytes.end() - 6));
}

// The system's codes a user can act on come down to three facts; every other code, and none,
// to no facts (the message still names the code's text).
TEST(ImageFile, SystemErrorsGiveTheFactsOfTheirCause) {
  const std::pair<int, TReasonDetail> cases[] = {
      {0, rdNone},          {ENOSPC, rdDiskFull},  {ENOENT, rdNotFound},    {EACCES, rdAccessDenied},
      {EIO, rdNone},        {EMFILE, rdNone},
#ifndef _WIN32
      {EDQUOT, rdDiskFull}, {ENOTDIR, rdNotFound}, {EPERM, rdAccessDenied}, {EROFS, rdAccessDenied},
#endif
  };
  for (const auto& [code, detail] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(FactsOfOsError(code), TReasonFacts{detail});
    TReasonDetail raised = rdNone;
    Raised([code = code] { RaiseFileErrorCode("write", "/a.img", code); }, &raised);
    EXPECT_EQ(raised, detail);
  }
}

TEST(ImageFile, ReadOfAFileThatShrankFailsWithTheSystemsWords) {
  TTempDir dir;
  const std::string p = dir / "disk.img";
  MakeFile(p, 100);
  auto f = TImageFile::Open(p);
  RunOk("truncate -s 50 " + Quote(p));
  char b[100];
  auto [message, kind] = Raised([&] { f->Read(0, b, 100); });
  EXPECT_EQ(message, "Read failed at 50 in " + p + ": unexpected end of file");
  EXPECT_EQ(kind, rkIo);
}

namespace {

// A second process that holds a lock on a file until the test lets it go.
class TLockHolder {
 public:
  enum TKind { lkFlockExclusive, lkOfdWrite, lkPosixWrite };
  TLockHolder(const std::string& path, TKind kind) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      int fd = open(path.c_str(), O_RDWR);
      bool ok = fd >= 0;
      if (ok && kind == lkFlockExclusive) ok = flock(fd, LOCK_EX) == 0;
      if (ok && kind != lkFlockExclusive) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        ok = fcntl(fd, kind == lkOfdWrite ? F_OFD_SETLK : F_SETLK, &fl) == 0;
      }
      char c = ok ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~TLockHolder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool Ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace

TEST(ImageFile, AFileLockedByAnotherProcessIsInUse) {
  TTempDir dir;
  const std::string p = dir / "disk.img";
  MakeFile(p, 4096);
  const std::string contents(reinterpret_cast<const char*>(pnxtest::ReadFileBytes(p).data()), 4096);
  const std::string inUse = ": the file is locked by another process";
  for (auto kind : {TLockHolder::lkFlockExclusive, TLockHolder::lkOfdWrite, TLockHolder::lkPosixWrite}) {
    SCOPED_TRACE(kind);
    TLockHolder holder(p, kind);
    ASSERT_TRUE(holder.Ok());
    auto [message, reason] = Raised([&] { TImageFile::Open(p); });
    EXPECT_EQ(message, "Cannot open " + p + inUse);
    EXPECT_EQ(reason, rkInUse);
    std::tie(message, reason) = Raised([&] { CheckExclusiveAccess("replace", p); });
    EXPECT_EQ(message, "Cannot replace " + p + inUse);
    EXPECT_EQ(reason, rkInUse);
    std::tie(message, reason) = Raised([&] { TImageFile::Create(p, true); });
    EXPECT_EQ(message, "Cannot create " + p + inUse);
    EXPECT_EQ(reason, rkInUse);
    EXPECT_EQ(pnxtest::FileSizeOf(p), 4096) << "a held image is never emptied";
  }
  // Unlocked again, it opens; while we read it, nobody gets it exclusively.
  auto f = TImageFile::Open(p);
  EXPECT_NE(pnxtest::Run("flock -n -x " + Quote(p) + " true").ExitCode, 0);
  EXPECT_NO_THROW(TImageFile::Open(p)) << "readers share";
}

// The in-use probe of a replace never opens the image for writing: that would break the read
// lease another trim of the image holds, which then takes its image for changed. Another trim's
// shared lock is still seen.
TEST(ImageFile, TheInUseProbeLeavesAReadersLeaseAlone) {
  TTempDir dir;
  const std::string p = dir / "disk.img";
  pnxtest::WriteFileBytes(p, std::vector<uint8_t>(4096, 7));
  // A broken lease is told by a signal: ignored here, so that the lease's state tells.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGIO, &ignore, &old), 0);
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    close(fd);
    sigaction(SIGIO, &old, nullptr);
    GTEST_SKIP() << "no read lease on this volume: " << strerror(errno);
  }
  EXPECT_EQ(OsCheckExclusive(p), 0);
  EXPECT_NO_THROW(CheckExclusiveAccess("replace", p));
  EXPECT_EQ(fcntl(fd, F_GETLEASE), F_RDLCK) << "the probe broke the lease";
  fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  sigaction(SIGIO, &old, nullptr);
  // Another trim reading the image holds a shared lock: the image is in use for a replace.
  auto reading = TImageFile::Open(p);
  EXPECT_TRUE(OsIsInUse(OsCheckExclusive(p)));
}

TEST(ImageFile, TheRealToolsLockIsSeenToo) {
  PNX_REQUIRE_TOOL("flock");
  TTempDir dir;
  const std::string p = dir / "disk.img";
  MakeFile(p, 512);
  // flock(1) keeps the lock while its command runs; the marker says it is held.
  const std::string marker = dir / "held";
  RunOk("setsid flock -x " + Quote(p) + " sh -c 'touch " + Quote(marker) + "; sleep 20' >/dev/null 2>&1 & echo $! > " +
        Quote(dir / "pid"));
  for (int i = 0; i < 500 && pnxtest::FileSizeOf(marker) < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto [message, reason] = Raised([&] { TImageFile::Open(p); });
  EXPECT_EQ(reason, rkInUse) << message;
  const pid_t group = std::stoi(RunOk("cat " + Quote(dir / "pid")));
  kill(-group, SIGKILL);
}

namespace {

// The data ranges as an independent reader sees them (python's own lseek loop).
TExtentArray DataRangesByPython(const std::string& path) {
  const std::string out = RunOk(
      "python3 -c 'import os,sys\n"
      "fd=os.open(sys.argv[1],os.O_RDONLY); size=os.fstat(fd).st_size; pos=0\n"
      "while pos<size:\n"
      "  try: d=os.lseek(fd,pos,os.SEEK_DATA)\n"
      "  except OSError: break\n"
      "  h=min(os.lseek(fd,d,os.SEEK_HOLE),size); print(d,h-d); pos=h' " +
      Quote(path));
  TExtentArray r;
  std::istringstream in(out);
  int64_t s, l;
  while (in >> s >> l) r.push_back({s, l});
  return r;
}

}  // namespace

TEST(ImageFile, AllocatedRangesFollowTheHolesOfTheFile) {
  TTempDir dir;
  const std::string sparse = dir / "sparse.img", empty = dir / "empty.img", hollow = dir / "hollow.img",
                    full = dir / "full.img";
  RunOk("truncate -s 8M " + Quote(sparse) + " && dd if=/dev/urandom of=" + Quote(sparse) +
        " bs=64K seek=16 count=1 conv=notrunc status=none && dd if=/dev/urandom of=" + Quote(sparse) +
        " bs=64K seek=80 count=2 conv=notrunc status=none");
  RunOk(": > " + Quote(empty) + " && truncate -s 4M " + Quote(hollow));
  MakeFile(full, 300000);

  auto f = TImageFile::Open(sparse);
  const TExtentArray ranges = f->AllocatedRanges();
  EXPECT_EQ(ranges, DataRangesByPython(sparse));
  ASSERT_FALSE(ranges.empty());
  // Whatever the file system's granularity, the written data lies inside the ranges.
  TExtentList list;
  for (const auto& e : ranges) list.Add(e.Start, e.Length);
  EXPECT_EQ(list.OverlapLength(16 * 65536, 65536), 65536);
  EXPECT_EQ(list.OverlapLength(80 * 65536, 131072), 131072);
  EXPECT_LT(list.TotalLength(), 8 << 20);
  EXPECT_TRUE(f->IsSparse());
  EXPECT_LT(f->AllocatedSize(), 8 << 20);
  EXPECT_GE(f->AllocatedSize(), 3 * 65536);

  EXPECT_EQ(TImageFile::Open(empty)->AllocatedRanges(), TExtentArray{});
  EXPECT_EQ(TImageFile::Open(hollow)->AllocatedRanges(), TExtentArray{});
  EXPECT_EQ(TImageFile::Open(hollow)->AllocatedSize(), 0);
  auto whole = TImageFile::Open(full);
  EXPECT_FALSE(whole->IsSparse());
  EXPECT_EQ(whole->AllocatedRanges(), (TExtentArray{{0, 300000}}));
  // A dense file takes its whole last block on disk: the figure is what du shows.
  EXPECT_EQ(whole->AllocatedSize(), pnxtest::DuBytesOf({full}));
  EXPECT_GE(whole->AllocatedSize(), 300000);
  EXPECT_EQ(AllocatedSizeOf(full), whole->AllocatedSize());
  EXPECT_EQ(AllocatedSizeOf(dir / "missing"), 0);
}

TEST(ImageFile, VolumeFactsComeFromTheMountHoldingTheNearestFolder) {
  TTempDir dir;
  TVolumeSpace space;
  ASSERT_TRUE(GetVolumeSpace(dir / "not/yet/there.img", space));
  std::string mount = RunOk("findmnt -n -o TARGET --target " + Quote(dir.Path()));
  while (!mount.empty() && mount.back() == '\n') mount.pop_back();
  EXPECT_EQ(space.VolumePath, mount == "/" ? "/" : mount + "/");
  EXPECT_GT(space.FreeBytes, 0);
  const std::string type = RunOk("findmnt -n -o FSTYPE --target " + Quote(dir.Path()));
  if (type.rfind("vfat", 0) != 0 && type.rfind("exfat", 0) != 0) {
    EXPECT_EQ(space.Sparse, 1);
    EXPECT_EQ(space.MaxFileSize, 0);
  }
  TVolumeSpace again;
  ASSERT_TRUE(GetVolumeSpace(dir.Path(), again));
  EXPECT_EQ(again.Serial, space.Serial);

  EXPECT_EQ(FindExistingFolder(dir / "a/b/c.img"), dir.Path());
  EXPECT_EQ(FindExistingFolder(dir.Path() + "/"), dir.Path());
  EXPECT_EQ(FindExistingFolder(dir / "x/../y/./z"), dir.Path());
  EXPECT_EQ(FindExistingFolder("/"), "/");
}

TEST(ImageFile, TheVolumeQueryCanBeReplacedToPretendFat32) {
  TTempDir dir;
  SetVolumeSpaceQuery([](const std::string&, TVolumeSpace& s) {
    s.VolumePath = "/media/stick/";
    s.MaxFileSize = 4294967296;
    s.Sparse = 2;
    return true;
  });
  auto f = TImageFile::Create(dir / "out.img", false);
  TVolumeSpace space;
  EXPECT_TRUE(GetVolumeSpace(dir / "out.img", space));
  EXPECT_EQ(space.MaxFileSize, 4294967296);
  EXPECT_FALSE(f->SetSparse());
  SetVolumeSpaceQuery([](const std::string&, TVolumeSpace&) -> bool { throw std::runtime_error("boom"); });
  EXPECT_FALSE(GetVolumeSpace(dir.Path(), space)) << "a failing query answers false";
  SetVolumeSpaceQuery(nullptr);
  EXPECT_TRUE(f->SetSparse());
  EXPECT_FALSE(TImageFile::Open(dir / "out.img")->SetSparse()) << "never for a file opened for reading";
}

TEST(ImageFile, ReadOnlyAndIdentity) {
  TTempDir dir;
  const std::string a = dir / "a.img", b = dir / "b.img", link = dir / "link.img";
  MakeFile(a, 10);
  MakeFile(b, 10);
  RunOk("ln " + Quote(a) + " " + Quote(link));

  EXPECT_FALSE(IsFileReadOnly(a));
  EXPECT_FALSE(ClearReadOnly(a)) << "nothing to clear";
  SetReadOnly(a);
  EXPECT_TRUE(IsFileReadOnly(a));
  EXPECT_TRUE(ClearReadOnly(a));
  EXPECT_FALSE(IsFileReadOnly(a));
  EXPECT_FALSE(IsFileReadOnly(dir / "missing"));
  EXPECT_FALSE(ClearReadOnly(dir / "missing"));

  EXPECT_TRUE(IsSameFile(a, link));
  EXPECT_TRUE(IsSameFile(a, dir.Path() + "/./a.img"));
  EXPECT_FALSE(IsSameFile(a, b));
  EXPECT_FALSE(IsSameFile(a, dir / "missing"));
  TFileIdentity id;
  id.FileIndex = 7;
  EXPECT_FALSE(GetFileIdentity(dir / "missing", id));
  EXPECT_EQ(id, TFileIdentity{}) << "cleared on failure";
}

TEST(Platform, OpenFileLimitRisesToTheHardLimit) {
  OsRaiseOpenFileLimit();
  struct rlimit rl {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
}

// A file created under a tag that asks to be told keeps the tag on the volume while its writer
// writes over it and cuts it off: the writer reads back what it wrote, the file on the volume
// holds the tag and the writer's other bytes, and only once let go does it hold what the writer
// left, of the size it set. The one told reads the file as the writer left it, before then.
TEST(ImageFile, ATagThatAsksToBeToldStaysUntilTheWriterLetsGo) {
  const pnxtest::TTempDir dir;
  for (const int64_t at : {int64_t{0}, int64_t{4096}}) {
    SCOPED_TRACE("tag at " + std::to_string(at));
    const std::string path = dir / ("tagged" + std::to_string(at));
    const std::string tag = "0123456789abcdef";
    std::vector<uint8_t> told;
    std::unique_ptr<TImageFile> file;
    {
      const TCreationTag scope(path, at, tag, [&](TImageFile& f) {
        told.resize(static_cast<size_t>(f.Size()));
        f.Read(0, told.data(), static_cast<int32_t>(told.size()));
        EXPECT_EQ(pnxtest::ReadFileBytes(path).size(), static_cast<size_t>(at + 16));
      });
      file = TImageFile::Create(path, false);
    }
    // The writer's bytes: 4096 of 'w' over the whole of the first page, then a cut at at + 4 (the
    // tag's first four bytes are the writer's, the rest goes).
    const std::vector<uint8_t> page(4096 + 16, 'w');
    file->Write(0, page.data(), static_cast<int32_t>(page.size()));
    file->SetSize(at + 4);
    std::vector<uint8_t> expected(static_cast<size_t>(at + 4), 'w');
    std::vector<uint8_t> back(expected.size());
    file->Read(0, back.data(), static_cast<int32_t>(back.size()));
    EXPECT_EQ(back, expected);
    const std::vector<uint8_t> onVolume = pnxtest::ReadFileBytes(path);
    ASSERT_EQ(onVolume.size(), static_cast<size_t>(at + 16));
    EXPECT_EQ(std::string(onVolume.begin() + at, onVolume.end()), tag);
    EXPECT_TRUE(file->LetGoOfTag());
    EXPECT_EQ(told, expected);
    EXPECT_EQ(pnxtest::ReadFileBytes(path), expected);
    EXPECT_FALSE(file->LetGoOfTag());
  }
}
