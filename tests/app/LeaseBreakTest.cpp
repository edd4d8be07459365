// The lease a trim holds on its source, seen from the other side: a program that opens the image
// for writing waits only until the trim has given the lease up (milliseconds, never the system's
// lease-break time), whatever the program did with SIGIO and however many open pieces at once;
// the trim then says that the image was opened for writing. A source named through a symbolic
// link is leased like any other; on FUSE the lease is taken and the kept blocks are read again.
// None of it depends on the engine's signal: with that signal ignored or blocked, with no room to
// queue it, or without /proc, a program holding the image from before refuses a replace and a
// writer's open is seen within milliseconds. A test skips only where the volume grants no lease
// to fcntl itself, and fails where the engine takes none on a volume that does.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/App.Leases.h"
#include "engine/app/App.Trim.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "tests/app/AppFakes.h"
#include "tests/image/VmdkFixtures.h"
#include "tests/support/FuseMount.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/PlainFuse.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TrimEnd.h"

namespace {

using pnxtest::Quote;
using pnxtest::RunOk;

// The longest a writer's open may wait before the test calls it stuck: far above what giving the
// lease up takes (milliseconds idle; a loaded two-core machine running sanitised builds has
// stretched it past a second), far below the system's lease-break time (45 s by default), which is
// what an open waits for when the lease is not given up.
constexpr int64_t kStuckMs = 10000;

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

// Whether the volume of path grants this process read leases, asked of the kernel alone (the
// engine's leases are what the tests look at).
bool VolumeGrantsLeases(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool granted = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (granted) fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  return granted;
}

// Whether the engine holds a lease on the image at path that needs no second reading: on a local
// volume that grants leases it must.
bool EngineLeases(const std::string& path) {
  const std::unique_ptr<TContainer> c = OpenImage(path, cfAuto);
  return !TSourceLeases(*c).ReadsAgain();
}

// Skips a test where the volume of path grants no leases, and fails it where the engine takes
// none on a volume that does.
#define REQUIRE_ENGINE_LEASES(path)                                              \
  do {                                                                           \
    if (!VolumeGrantsLeases(path)) {                                             \
      GTEST_SKIP() << "the volume of " << (path) << " grants no read leases";    \
    }                                                                            \
    ASSERT_TRUE(EngineLeases(path)) << "the engine took no lease on " << (path); \
  } while (false)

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

// What a pipe carries until its writers close it; the pipe is closed then.
std::string ReadToEnd(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs what in a child process of its own (so that what it does to the process's signals, limits
// and mounts stays there) and gives back the text it returned.
std::string InChild(const std::function<std::string()>& what) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(out[0]);
    std::string text;
    try {
      text = what();
    } catch (const std::exception& e) {
      text = std::string("raised: ") + e.what();
    }
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  const std::string text = ReadToEnd(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended (status " + std::to_string(status) + ")";
  return text;
}

// What a launcher or a container may have done to the process before palinx runs: each returns
// "" when done, else why it cannot be done here.
std::string IgnoreLeaseSignal() {
  signal(SIGRTMIN + 4, SIG_IGN);
  return "";
}

std::string BlockLeaseSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGRTMIN + 4);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  return "";
}

// No room for a queued signal: the kernel sends SIGIO in place of every real-time one.
std::string FillSignalQueue() {
  const struct rlimit none { 0, 0 };
  return setrlimit(RLIMIT_SIGPENDING, &none) == 0 ? "" : std::string("setrlimit: ") + std::strerror(errno);
}

std::string FillSignalQueueSigioAtDefault() {
  signal(SIGIO, SIG_DFL);
  return FillSignalQueue();
}

std::string FillSignalQueueSigioIgnored() {
  signal(SIGIO, SIG_IGN);
  return FillSignalQueue();
}

// /proc hidden, as in a container or a chroot: a mount namespace of the process's own (holding
// no other test's volume, only the one of the image), with an empty file system over /proc.
std::string HideProc(const std::string& image) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (std::string left = pnxtest::LeaveOtherTestsMountsBehind({image}); !left.empty()) return left;
  if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return std::string("mount: ") + std::strerror(errno);
  return access("/proc/self/fd", F_OK) == 0 ? "/proc/self is still there" : "";
}

// No lease on a file of another user: root without CAP_LEASE (it keeps what lets it give the
// trimmed copy the file's owner).
std::string DropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return std::string("capget: ") + std::strerror(errno);
  const unsigned bit = 1u << (CAP_LEASE % 32);
  data[CAP_LEASE / 32].effective &= ~bit;
  data[CAP_LEASE / 32].permitted &= ~bit;
  data[CAP_LEASE / 32].inheritable &= ~bit;
  if (syscall(SYS_capset, &header, data) != 0) return std::string("capset: ") + std::strerror(errno);
  return "";
}

// Other code's handler, which is not the engine's.
void OthersHandler(int) {}

void HandleByOthers(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OthersHandler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Every real-time signal handled by other code: the engine finds none for a lease it keeps, and
// the up-front question is asked with SIGIO (at its default, the engine's handler takes it).
std::string HandleEveryRealTimeSignal() {
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) HandleByOthers(sig);
  return "";
}

// SIGIO too: no signal whose coming does no harm is left, and the up-front question cannot be asked.
std::string HandleEverySignal() {
  HandleEveryRealTimeSignal();
  HandleByOthers(SIGIO);
  return "";
}

std::string NoSetup() { return ""; }

constexpr const char* kSkip = "skip: ";

struct TSetup {
  const char* What;
  std::string (*Setup)();
};

// A program that held the file open for writing from before the trim and writes into it only
// afterwards (a VM that takes no lock): Write writes a word at an offset, through the descriptor
// it opened at the start, and lets go.
class THolder {
 public:
  THolder(const std::string& path, int64_t at, const std::string& word) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go_[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      const char opened = fd >= 0 ? 'y' : 'n';
      (void)!write(ready[1], &opened, 1);
      char c = 0;
      if (fd >= 0 && read(go_[0], &c, 1) == 1) {
        (void)!pwrite(fd, word.data(), word.size(), at);
        fsync(fd);
      }
      _exit(0);
    }
    close(ready[1]);
    close(go_[0]);
    char opened = 'n';
    holding_ = read(ready[0], &opened, 1) == 1 && opened == 'y';
    close(ready[0]);
  }
  ~THolder() { Finish(false); }
  THolder(const THolder&) = delete;
  THolder& operator=(const THolder&) = delete;
  bool Holding() const { return holding_; }
  void Write() { Finish(true); }

 private:
  void Finish(bool write) {
    if (pid_ <= 0) return;
    if (write) (void)!::write(go_[1], "g", 1);
    close(go_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

// The words of a replace of image, in a child process prepared by setup, while a program holds the
// image open for writing from before (by the name held, the image's own by default); the holder
// then writes, and the image must hold what it wrote (had the replace gone through, the write
// would have gone to the deleted set-aside file). "skip: ..." when setup cannot be done here.
std::string ReplaceWhileHeld(const std::string& image, const std::function<std::string()>& setup,
                             const std::string& held = "") {
  const std::string word = "HOLDER!!";
  const int64_t at = 4 * apptest::kToyCluster + 100;
  THolder holder(held.empty() ? image : held, at, word);
  if (!holder.Holding()) return "the holder could not open the image";
  const std::string words = InChild([&]() {
    const std::string why = setup();
    if (!why.empty()) return kSkip + why;
    const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
    return end.Done ? std::string("Freed") : end.Message;
  });
  holder.Write();
  if (words.starts_with(kSkip)) return words;
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(image);
  const std::string there(bytes.begin() + at, bytes.begin() + at + static_cast<int64_t>(word.size()));
  if (there != word) return words + " (and the holder's write is lost)";
  if (PathExists(image + ".palinx-tmp") || PathExists(image + ".palinx-old")) return words + " (files left beside)";
  return words;
}

// A copy of image trimmed in a child process prepared by setup while a writer opens the image at
// the first block written: the trim's words and how long the writer's open waited, as
// "words|ms"; "skip: ..." when setup cannot be done here.
std::string TrimWhileOpenedInChild(const std::string& image, const std::string& copy,
                                   const std::function<std::string()>& setup) {
  return InChild([&]() {
    const std::string why = setup();
    if (!why.empty()) return kSkip + why;
    std::vector<int64_t> waits;
    const std::string words = TrimWhileOpened(image, copy, {image}, waits);
    return words + "|" + (waits.size() == 1 ? std::to_string(waits[0]) : std::string("no writer"));
  });
}

// What TrimWhileOpenedInChild gave says that the writer was seen and waited milliseconds.
void ExpectSeenWithinMilliseconds(const std::string& got, const std::string& image) {
  const size_t bar = got.rfind('|');
  ASSERT_NE(bar, std::string::npos) << got;
  EXPECT_EQ(got.substr(0, bar), Opened(image));
  const std::string ms = got.substr(bar + 1);
  ASSERT_TRUE(!ms.empty() && ms.find_first_not_of("-0123456789") == std::string::npos) << got;
  EXPECT_GE(std::stoll(ms), 0) << "the writer could not open the image";
  EXPECT_LT(std::stoll(ms), kStuckMs) << "the writer's open waited for the lease-break time";
  std::printf("a writer's open waited %s ms\n", ms.c_str());
}

// The refusal of a replace where a program holding the image from before cannot be ruled out;
// because says why, where the volume tells.
std::string CannotRuleOut(const std::string& image, const std::string& because = "") {
  return image + " may be in use by another program, which cannot be ruled out here" + because +
         "; the image was left as it is: save a trimmed copy instead";
}

// Whether fd has something to read (or its writers all closed it) within ms milliseconds.
bool ReadableWithin(int fd, int ms) {
  struct pollfd p {};
  p.fd = fd;
  p.events = POLLIN;
  return poll(&p, 1, ms) == 1;
}

// What a pipe carries until its writers close it, for at most ms milliseconds; the pipe is closed then.
std::string ReadToEndWithin(int fd, int ms) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !ReadableWithin(fd, static_cast<int>(left))) {
      text += " (cut short: the child still wrote nothing after " + std::to_string(ms) + " ms)";
      break;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Waits at most ms milliseconds for the child to stop; false when it did not (or ended).
bool StoppedWithin(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WUNTRACED | WNOHANG);
    if (r == pid) return WIFSTOPPED(status);
    if (r < 0) return false;
    usleep(1000);
  }
  return false;
}

// Reaps the child, killing it when it has not ended within ms milliseconds.
void ReapWithin(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the trim's process did not end within " << ms << " ms: killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    usleep(1000);
  }
}

// Where a trim in a child process is stopped with SIGTSTP: at its first block written, before the
// swap step with the number Step, or in the folder sync with the number Sync (that follows a step
// which took effect), counted from 0.
struct TStopPoint {
  bool Writing = false;
  int Step = -1;
  int Sync = -1;
  std::string Name() const {
    if (Writing) return "while writing the copy";
    return Step >= 0 ? "before swap step " + std::to_string(Step) : "in folder sync " + std::to_string(Sync);
  }
};

// What another program does while the trim is stopped: nothing, or open the image's name for
// writing (never creating it) and write the marker there, then close it or keep it open until the
// trim ended, or only open it and keep it open; or only what the caller gives (wsOnlyGiven).
enum TWhileStopped { wsNothing, wsWriteAndClose, wsWriteAndHold, wsOpenAndHold, wsWriteKeepingTimes, wsOnlyGiven };

struct TStopEnd {
  bool Reached = false;  // the trim came to the point and stopped there
  std::string Words;     // "Freed", "declined: ..." or "failed: ..."
  std::string Writer;    // "wrote", "opened", "no file" (nothing at the name), or what kept it from writing
};

constexpr int64_t kMarkerAt = 8192;

// Runs trim in a child process in a process group of its own (so that its stop is never
// discarded, however the tests were started), stops it at point and, while it is stopped, does
// what says with the image's name; then continues it. Every wait is bounded.
TStopEnd StopAndContinue(const std::function<pnxtest::TTrimEnd(TProgressSink*)>& trim, const TStopPoint& point,
                         const std::string& image, TWhileStopped what, const std::string& marker,
                         const std::function<void()>& alsoWhileStopped = {}) {
  TStopEnd end;
  int ready[2], go[2], out[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(out) != 0) {
    end.Words = "no pipe";
    return end;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    end.Words = "no fork";
    return end;
  }
  if (pid == 0) {
    setpgid(0, 0);
    close(ready[0]);
    close(go[1]);
    close(out[0]);
    bool paused = false;
    const auto pause = [&]() {
      if (paused) return;
      paused = true;
      (void)!write(ready[1], "r", 1);
      char c = 0;
      (void)!read(go[0], &c, 1);
    };
    int steps = 0, syncs = 0;
    SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
      if (steps++ == point.Step) pause();
      return true;
    });
    SetSyncHook([&](const std::string&) {
      if (syncs++ == point.Sync) pause();
      return 0;
    });
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t) {
      if (point.Writing && phase == ppWriting && done > 0) pause();
    };
    const pnxtest::TTrimEnd e = trim(&sink);
    const std::string text = e.Done ? "Freed" : (e.Declined ? "declined: " : "failed: ") + e.Message;
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  setpgid(pid, pid);
  close(ready[1]);
  close(go[0]);
  close(out[1]);
  char c = 0;
  int held = -1;
  const bool came = ReadableWithin(ready[0], 60000) && read(ready[0], &c, 1) == 1;
  if (came) {
    kill(pid, SIGTSTP);
    end.Reached = StoppedWithin(pid, 10000);
    if (!end.Reached) {
      end.Writer = "the trim did not stop";
    } else if (what == wsNothing) {
      end.Writer = "nothing";
    } else if (what == wsOnlyGiven) {
      alsoWhileStopped();
      end.Writer = "given";
    } else {
      if (alsoWhileStopped) alsoWhileStopped();
      // Never waits: a lease still held refuses a non-blocking open for writing at once.
      const int fd = ::open(image.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        end.Writer = errno == ENOENT ? "no file" : std::string("refused: ") + std::strerror(errno);
      } else {
        struct stat before {};
        fstat(fd, &before);
        bool wrote = what == wsOpenAndHold ||
                     pwrite(fd, marker.data(), marker.size(), kMarkerAt) == static_cast<ssize_t>(marker.size());
        // As touch -r, rsync --inplace -t or a restore that keeps stamps: the times put back.
        if (what == wsWriteKeepingTimes) {
          const struct timespec times[2] = {before.st_atim, before.st_mtim};
          wrote = wrote && futimens(fd, times) == 0;
        }
        end.Writer = what == wsOpenAndHold ? "opened"
                     : wrote               ? "wrote"
                                           : std::string("write failed: ") + std::strerror(errno);
        if (what != wsWriteAndClose && what != wsWriteKeepingTimes) {
          held = fd;
        } else {
          close(fd);
        }
      }
    }
    kill(pid, SIGCONT);
  }
  // A child that ended before the point reads nothing more (a write would raise SIGPIPE here).
  if (came) (void)!write(go[1], "g", 1);
  close(go[1]);
  close(ready[0]);
  end.Words = ReadToEndWithin(out[0], 60000);
  ReapWithin(pid, 10000);
  if (held >= 0) close(held);
  return end;
}

// Whether the file at path holds marker at kMarkerAt.
bool HoldsMarker(const std::string& path, const std::string& marker) {
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(path);
  return bytes.size() >= kMarkerAt + marker.size() &&
         std::equal(marker.begin(), marker.end(), bytes.begin() + kMarkerAt,
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// An overlay (overlayfs) of a lower, an upper and a work folder in dir, mounted at dir/merged;
// Ok() is false, with Why() from the kernel, where it cannot be mounted here.
class TOverlay {
 public:
  explicit TOverlay(const pnxtest::TTempDir& dir) : merged_(dir / "merged"), upper_(dir / "upper") {
    for (const std::string& d : {dir / "lower", upper_, dir / "work", merged_}) mkdir(d.c_str(), 0755);
    const std::string options = "lowerdir=" + (dir / "lower") + ",upperdir=" + upper_ + ",workdir=" + (dir / "work");
    mounted_ = mount("overlay", merged_.c_str(), "overlay", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~TOverlay() {
    if (mounted_) umount2(merged_.c_str(), MNT_DETACH);
  }
  TOverlay(const TOverlay&) = delete;
  TOverlay& operator=(const TOverlay&) = delete;
  bool Ok() const { return mounted_; }
  const std::string& Why() const { return why_; }
  std::string Merged(const std::string& name) const { return merged_ + "/" + name; }
  std::string Upper(const std::string& name) const { return upper_ + "/" + name; }

 private:
  std::string merged_, upper_, why_;
  bool mounted_ = false;
};

// The system's lease-break time in seconds (/proc/sys/fs/lease-break-time), -1 where it cannot be read.
int64_t LeaseBreakSeconds() {
  std::ifstream in("/proc/sys/fs/lease-break-time");
  int64_t seconds = -1;
  return in >> seconds ? seconds : -1;
}

class LeaseBreak : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterContainerFormats(); }
  // A writer's open that a lease not given up holds waits the lease-break time: only where that
  // is far longer than kStuckMs does the bound tell it from the milliseconds of a working trim.
  void SetUp() override {
    const int64_t seconds = LeaseBreakSeconds();
    ASSERT_GE(seconds * 1000, 3 * kStuckMs)
        << "the system's lease-break time (/proc/sys/fs/lease-break-time) is " << seconds
        << " s here: a writer held up by a lease that is never given up then waits only that long, too close to "
           "the bound of "
        << kStuckMs / 1000 << " s to be told from a working trim (the default is 45 s)";
  }
  pnxtest::TTempDir dir_;
};

TEST_F(LeaseBreak, AWriterWaitsMillisecondsWhenSigioIsIgnored) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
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
  REQUIRE_ENGINE_LEASES(image);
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
  REQUIRE_ENGINE_LEASES(image);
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
  if (VolumeGrantsLeases(local)) {
    EXPECT_TRUE(EngineLeases(local));
  }
  fuse.Unmount();
}

// A program that holds the image open for writing from before the run refuses a replace up
// front, in the words of a file in use, whatever a launcher did to the engine's signal: the
// refusal asks with a lease given up at once, which needs no signal. The holder's later write
// then lands in the image.
TEST_F(LeaseBreak, AHolderFromBeforeTheRunRefusesAReplaceWhateverBecameOfTheSignal) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  if (!VolumeGrantsLeases(image)) {
    GTEST_SKIP() << "the volume of " << image << " grants no read leases";
  }
  const std::string inUse = image + " is in use by another program; the image was left as it is";
  for (const TSetup& c :
       {TSetup{"the signal ignored", IgnoreLeaseSignal}, TSetup{"the signal blocked", BlockLeaseSignal},
        TSetup{"no room for queued signals", FillSignalQueue}}) {
    SCOPED_TRACE(c.What);
    apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
    EXPECT_EQ(ReplaceWhileHeld(image, c.Setup), inUse);
  }
  // Without a holder the same replace goes through.
  EXPECT_EQ(InChild([&]() {
              const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
              return end.Done ? std::string("Freed") : end.Message;
            }),
            "Freed");
}

// A writer that opens the image during the copy is seen, and its open waits milliseconds, not
// the system's lease-break time, whatever became of the engine's signal: ignored or blocked by a
// launcher (another signal is taken, and the thread that watches the leases lets it in), or no
// room to queue it, so that the kernel sends SIGIO without the descriptor (the handler, or with
// SIGIO ignored the watching thread, finds the lease in the engine's table of leases held).
TEST_F(LeaseBreak, AWriterIsSeenWithinMillisecondsWhateverBecameOfTheSignal) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img", copy = dir_ / "copy.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  for (const TSetup& c :
       {TSetup{"the signal ignored", IgnoreLeaseSignal}, TSetup{"the signal blocked", BlockLeaseSignal},
        TSetup{"no room for queued signals, SIGIO at its default", FillSignalQueueSigioAtDefault},
        TSetup{"no room for queued signals, SIGIO ignored", FillSignalQueueSigioIgnored}}) {
    SCOPED_TRACE(c.What);
    ExpectSeenWithinMilliseconds(TrimWhileOpenedInChild(image, copy, c.Setup), image);
    EXPECT_FALSE(PathExists(copy));
    std::remove(copy.c_str());
  }
}

// Without /proc (a container, a chroot) the lease is taken on the file opened again by its name,
// which leads to the file read: a holder from before the run refuses a replace, and a writer
// during the copy is seen within milliseconds.
TEST_F(LeaseBreak, WithoutProcAHolderIsRefusedAndAWriterIsSeen) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img", copy = dir_ / "copy.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  if (geteuid() != 0) GTEST_SKIP() << "hiding /proc needs root (a mount namespace of the test's own)";
  const auto hide = [&] { return HideProc(image); };
  const std::string refused = ReplaceWhileHeld(image, hide);
  if (refused.starts_with(kSkip)) GTEST_SKIP() << "/proc cannot be hidden here: " << refused;
  EXPECT_EQ(refused, image + " is in use by another program; the image was left as it is");
  ExpectSeenWithinMilliseconds(TrimWhileOpenedInChild(image, copy, hide), image);
  EXPECT_FALSE(PathExists(copy));
}

// Where no lease at all can be had on a local volume (here a file of another user, trimmed by
// root without CAP_LEASE), a program holding the image from before cannot be ruled out: a replace
// refuses, the image as it was; a copy goes on, its kept blocks read again.
TEST_F(LeaseBreak, AReplaceIsRefusedWhereNoLeaseCanTellAboutAHolder) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "root is needed to trim a file of another user";
  const std::string image = dir_ / "disk.img", copy = dir_ / "copy.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  ASSERT_EQ(chown(image.c_str(), 4242, 4242), 0);
  if (!VolumeGrantsLeases(image)) {
    GTEST_SKIP() << "the volume of " << image << " grants no read leases";
  }
  const std::vector<uint8_t> before = pnxtest::ReadFileBytes(image);
  const std::string words = InChild([&]() {
    const std::string why = DropLeaseCapability();
    if (!why.empty()) return kSkip + why;
    if (VolumeGrantsLeases(image)) return std::string("a lease was still granted");
    const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
    const pnxtest::TTrimEnd copied = pnxtest::TrimImage(image, copy, false, nullptr);
    return (end.Done ? std::string("Freed") : end.Message) + "|" + (copied.Done ? "copied" : copied.Message);
  });
  if (words.starts_with(kSkip)) GTEST_SKIP() << words;
  EXPECT_EQ(words, image +
                       " may be in use by another program, which cannot be ruled out here; the image was left as it "
                       "is: save a trimmed copy instead|copied");
  EXPECT_TRUE(pnxtest::ReadFileBytes(image) == before) << "the image changed";
  EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
  EXPECT_TRUE(PathExists(copy));
}

// Where no lease can be kept (every real-time signal handled by other code), the up-front
// question alone keeps a replace from a program holding the image from before: it is asked with
// a signal whose coming does no harm (SIGIO), refuses the replace, and the holder's write lands.
TEST_F(LeaseBreak, WhereNoLeaseCanBeKeptTheUpFrontQuestionAloneRefusesAHolder) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  if (!VolumeGrantsLeases(image)) {
    GTEST_SKIP() << "the volume of " << image << " grants no read leases";
  }
  EXPECT_EQ(InChild([&]() {
              HandleEveryRealTimeSignal();
              return EngineLeases(image) ? std::string("a lease was kept") : std::string("no lease kept");
            }),
            "no lease kept");
  EXPECT_EQ(ReplaceWhileHeld(image, HandleEveryRealTimeSignal),
            image + " is in use by another program; the image was left as it is");
}

// A trim stopped (SIGTSTP, as Ctrl+Z sends) while it copies gives its leases up before it stops:
// another program's open for writing goes on at once meanwhile. Continued, the trim asks again:
// with nothing done to the image it goes on and frees; a write made during the stop, or a program
// that holds the image open for writing by then, declines it in words that say what happened, the
// image as the writer left it and the copy deleted.
TEST_F(LeaseBreak, AStoppedTrimHoldsNoOpenUpAndGoesOnUnlessTheImageChanged) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img", copy = dir_ / "copy.img";
  const std::string marker(4096, 'm');
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  const std::string outcome = "; the image was left as it is and the copy deleted";
  const struct {
    TWhileStopped What;
    std::string Words;
  } cases[] = {
      {wsNothing, "Freed"},
      {wsWriteAndClose, "declined: " + image + " changed while it was being copied" + outcome},
      {wsOpenAndHold,
       "declined: " + image + " was opened for writing by another program while it was being copied" + outcome},
  };
  for (const bool replace : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(replace ? "a replace, " : "a copy, ") + "case " + std::to_string(c.What));
      apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
      std::remove(copy.c_str());
      const std::vector<uint8_t> before = pnxtest::ReadFileBytes(image);
      const TStopEnd end = StopAndContinue(
          [&](TProgressSink* sink) { return pnxtest::TrimImage(image, replace ? "" : copy, replace, sink); },
          TStopPoint{true, -1, -1}, image, c.What, marker);
      ASSERT_TRUE(end.Reached) << end.Writer << " / " << end.Words;
      EXPECT_EQ(end.Words, c.Words);
      EXPECT_EQ(end.Writer, c.What == wsNothing       ? "nothing"
                            : c.What == wsOpenAndHold ? "opened"
                                                      : "wrote")
          << "the open for writing waited";
      if (c.What == wsWriteAndClose) {
        EXPECT_TRUE(HoldsMarker(image, marker)) << "the write made during the stop was lost";
      }
      if (c.What != wsNothing) {
        EXPECT_FALSE(PathExists(copy));
      } else if (!replace) {
        EXPECT_TRUE(pnxtest::ReadFileBytes(image) == before) << "the image changed";
        EXPECT_TRUE(PathExists(copy));
      }
      EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
      EXPECT_FALSE(PathExists(image + ".palinx-old"));
    }
  }
}

// A replace stopped at every step of its swap (before each step, and in the folder sync after
// each), by renames and by links, while another program does nothing, writes into whatever is at
// the image's name then and closes it, or keeps it open: continued, the trim frees or declines,
// and never loses that write (the file at the image's name holds it) or leaves a file beside the
// image. A stop once the copy took the image's name let a writer only at the copy: the trim goes on.
TEST_F(LeaseBreak, AStopAtEveryStepOfASwapLosesNoWriteMadeDuringIt) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  std::string marker(4096, '\0');
  for (size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<char>('a' + i % 23);
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  int reached = 0, wroteIntoTheCopy = 0;
  for (const bool links : {false, true}) {
    for (const bool syncs : {false, true}) {
      // Every step (or sync) in turn, until the swap ends before the point.
      bool came = true;
      for (int n = 0; came && n < 16; ++n) {
        const TStopPoint point{false, syncs ? -1 : n, syncs ? n : -1};
        for (const TWhileStopped what : {wsNothing, wsWriteAndClose, wsWriteAndHold}) {
          SCOPED_TRACE(std::string(links ? "by links, " : "by renames, ") + point.Name() + ", case " +
                       std::to_string(what));
          apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
          const TStopEnd end = StopAndContinue(
              [&](TProgressSink* sink) {
                SetRenameLimitsForTest(links, false);
                return pnxtest::TrimImage(image, "", true, sink);
              },
              point, image, what, marker);
          if (!end.Reached) {
            ASSERT_EQ(end.Writer, "") << "the trim came to the point but did not stop";
            EXPECT_EQ(end.Words, "Freed");
            came = false;
            break;
          }
          ++reached;
          EXPECT_TRUE(end.Words == "Freed" || end.Words.starts_with("declined: ")) << end.Words;
          EXPECT_TRUE(end.Writer == "wrote" || end.Writer == "no file" || end.Writer == "nothing") << end.Writer;
          if (end.Writer == "wrote") {
            EXPECT_TRUE(HoldsMarker(image, marker)) << "the write made during the stop was lost: " << end.Words;
            if (end.Words == "Freed") ++wroteIntoTheCopy;
          } else {
            EXPECT_EQ(end.Words, "Freed");
          }
          EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
          EXPECT_FALSE(PathExists(image + ".palinx-old"));
        }
      }
    }
  }
  EXPECT_GE(reached, 2 * 3 * 5) << "the swap took fewer steps than it has";
  EXPECT_GT(wroteIntoTheCopy, 0) << "no stop came once the copy had the image's name";
}

// A volume of a kind users keep disks on, made and mounted in dir for a test; Ok() is false where
// this machine cannot (not root, a tool missing). Unmounted when the object goes.
class TTestVolume {
 public:
  TTestVolume(const pnxtest::TTempDir& dir, const std::string& kind) : at_(dir / "vol") {
    const std::string image = dir / "vol.img";
    RunOk("mkdir -p " + Quote(at_));
    std::string mount;
    if (kind == "tmpfs") {
      mount = "mount -t tmpfs -o size=32m tmpfs " + Quote(at_);
    } else if (kind == "ext4" && pnxtest::HaveTool("mke2fs")) {
      mount = "truncate -s 32M " + Quote(image) + " && mke2fs -q -F -t ext4 " + Quote(image) + " && mount -o loop " +
              Quote(image) + " " + Quote(at_);
    } else if (kind == "exFAT" && pnxtest::HaveTool("mkfs.exfat") && pnxtest::HaveTool("mount.exfat-fuse")) {
      fuse_ = std::make_unique<pnxtest::TFuseMount>(pnxtest::MakeExFat(dir, 32), at_);
      mounted_ = fuse_->Ok();
      return;
    } else if (kind == "NTFS" && pnxtest::HaveTool("mkntfs") && pnxtest::HaveTool("ntfs-3g")) {
      mount = "truncate -s 32M " + Quote(image) + " && mkntfs -q -F -Q " + Quote(image) + " >/dev/null && ntfs-3g " +
              Quote(image) + " " + Quote(at_);
    }
    mounted_ = geteuid() == 0 && !mount.empty() && pnxtest::Run(mount).ExitCode == 0;
  }
  ~TTestVolume() {
    if (fuse_) {
      fuse_->Unmount();
    } else if (mounted_) {
      pnxtest::Run("umount " + Quote(at_));
    }
  }
  TTestVolume(const TTestVolume&) = delete;
  TTestVolume& operator=(const TTestVolume&) = delete;
  bool Ok() const { return mounted_; }
  std::string operator/(const std::string& name) const { return at_ + "/" + name; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::unique_ptr<pnxtest::TFuseMount> fuse_;
};

// A program that writes into the image during a stop at the last moments before it moves aside
// (before that step, and in the syncs of the copy just before) and then puts its times back (touch
// -r, rsync --inplace -t, a restore that keeps stamps): the size and modification time then show
// nothing, yet the trim must not delete what was written. The change time, which no writer sets,
// shows it where the volume keeps one of its own; where it keeps none (exFAT and NTFS through
// FUSE, whose times are whole seconds or set by any writer), the stop does. So it is for a piece
// of a disk of several files, whose files move aside one after another: written during a stop
// before the first step of the swap, or right before that piece moves (the files before it
// already aside). On every volume kind users keep disks on, the file written keeps the write and
// nothing is left beside the image.
TEST_F(LeaseBreak, AWriteThatPutsTheTimesBackDuringAStopBeforeTheSwapIsKept) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "mounting the volumes needs root";
  PNX_REQUIRE_TOOL("qemu-img");
  // Where nothing is read: past a QCOW2 image's header, in the blanked descriptor area of a piece
  // of a split VMDK (its sectors 1 to 20).
  std::string marker(1024, '\0');
  for (size_t i = 0; i < marker.size(); ++i) marker[i] = static_cast<char>('A' + i % 19);
  struct TCase {
    const char* What;
    bool Split;
    const char* Written;  // the file written during the stop
    int Step;             // the swap step stopped before
  };
  // The swap of the split disk: the set-aside folder made (0), the descriptor (1), the first
  // piece (2) and the second (3) moved aside.
  const TCase cases[] = {
      {"a QCOW2 image, before it moves aside", false, "disk.qcow2", 0},
      {"a split VMDK's second piece, before the first step of the swap", true, "disk-s002.vmdk", 0},
      {"a split VMDK's second piece, right before it moves aside", true, "disk-s002.vmdk", 3},
  };
  int tried = 0;
  for (const char* kind : {"tmpfs", "ext4", "exFAT", "NTFS"}) {
    SCOPED_TRACE(kind);
    const pnxtest::TTempDir dir;
    const TTestVolume volume(dir, kind);
    if (!volume.Ok()) continue;
    bool leased = true;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      // As QCOW2 or sparse VMDK, which free space on a volume that keeps no holes too (exFAT).
      const std::string image = volume / (c.Split ? "disk.vmdk" : "disk.qcow2"), written = volume / c.Written;
      std::vector<int64_t> stale;
      for (int64_t cluster = 64; cluster < 128; ++cluster) stale.push_back(cluster);   // whole clusters of QCOW2
      for (int64_t cluster = 192; cluster < 256; ++cluster) stale.push_back(cluster);  // and of the second piece
      apptest::WriteToyImage(dir / "disk.raw", 256 * apptest::kToyCluster, {4, 5, 60}, stale);
      RunOk("rm -f " + Quote(image) + " " + Quote(volume / "disk-s001.vmdk") + " " + Quote(volume / "disk-s002.vmdk"));
      if (c.Split) {
        pnxcheck::MakeSplitVmdk(dir / "disk.raw", image, {1024, 1024});
      } else {
        RunOk("qemu-img convert -q -f raw -O qcow2 " + Quote(dir / "disk.raw") + " " + Quote(image));
      }
      if (!VolumeGrantsLeases(image)) {
        leased = false;
        break;
      }
      const TStopEnd end =
          StopAndContinue([&](TProgressSink* sink) { return pnxtest::TrimImage(image, "", true, sink); },
                          TStopPoint{false, c.Step, -1}, written, wsWriteKeepingTimes, marker);
      ASSERT_TRUE(end.Reached) << end.Words;
      EXPECT_EQ(end.Writer, "wrote");
      EXPECT_TRUE(end.Words.starts_with("declined: ")) << end.Words;
      EXPECT_TRUE(HoldsMarker(written, marker)) << "the write made during the stop was lost: " << end.Words;
      EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
      EXPECT_FALSE(PathExists(image + ".palinx-old"));
    }
    if (leased) ++tried;
  }
  if (tried < 4) GTEST_SKIP() << tried << " of 4 volume kinds could be mounted and leased here";
}

// Where the byte at offset of the file at path lies on its volume's device, its data flushed
// there first; -1 where the volume does not say (no extent, or one not stored plainly).
int64_t PlaceOnDevice(const std::string& path, int64_t offset) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<uint8_t> buffer(sizeof(struct fiemap) + sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_start = static_cast<uint64_t>(offset);
  map->fm_length = 1;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 1;
  const bool mapped = ioctl(fd, FS_IOC_FIEMAP, map) == 0 && map->fm_mapped_extents == 1;
  close(fd);
  constexpr uint32_t kNotPlain =
      FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_UNWRITTEN;
  const struct fiemap_extent& e = map->fm_extents[0];
  if (!mapped || (e.fe_flags & kNotPlain) != 0) return -1;
  return static_cast<int64_t>(e.fe_physical + (static_cast<uint64_t>(offset) - e.fe_logical));
}

// The bytes of the file at path as its volume holds them, past what the system keeps in memory.
std::vector<uint8_t> BytesPastCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  return pnxtest::ReadFileBytes(path);
}

// A write during a stop that neither a lease nor a stamp can show: made beneath the file system
// (into the device an ext4 volume is mounted from, as a FUSE daemon's or a network volume's
// other writers do), into a block the trim keeps. Continued, the trim gave its leases up, so it
// reads the kept blocks again, past the cache, finds them changed and declines, the copy deleted:
// a copy or a replace that went on would hold what the disk no longer holds.
TEST_F(LeaseBreak, AfterAStopTheKeptBlocksAreReadAgainForAWriteNoStampShows) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "mounting the volume needs root";
  const pnxtest::TTempDir dir;
  const TTestVolume volume(dir, "ext4");
  if (!volume.Ok()) GTEST_SKIP() << "no ext4 volume on a loop device here (it takes root, mke2fs and losetup)";
  const std::string image = volume / "disk.img", copy = volume / "copy.img";
  // A cluster the toy volume uses: kept, with data.
  constexpr int64_t kKeptAt = 4 * apptest::kToyCluster;
  const std::string marker(4096, 'B');
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "a replace" : "a copy");
    std::remove(copy.c_str());
    apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
    REQUIRE_ENGINE_LEASES(image);
    const int64_t place = PlaceOnDevice(image, kKeptAt);
    ASSERT_GE(place, 0) << "ext4 did not say where the kept block lies";
    bool wrote = false;
    const TStopEnd end = StopAndContinue(
        [&](TProgressSink* sink) { return pnxtest::TrimImage(image, replace ? "" : copy, replace, sink); },
        TStopPoint{true, -1, -1}, image, wsOnlyGiven, marker,
        [&]() {
          const int fd = open((dir / "vol.img").c_str(), O_WRONLY | O_CLOEXEC);
          wrote = fd >= 0 && pwrite(fd, marker.data(), marker.size(), place) == static_cast<ssize_t>(marker.size());
          if (fd >= 0) close(fd);
        });
    ASSERT_TRUE(end.Reached) << end.Writer << " / " << end.Words;
    ASSERT_TRUE(wrote) << "the device could not be written";
    EXPECT_EQ(end.Words, "declined: " + image +
                             " changed while it was being copied; the image was left as it is and the copy deleted");
    const std::vector<uint8_t> now = BytesPastCache(image);
    EXPECT_TRUE(now.size() >= kKeptAt + marker.size() &&
                std::equal(marker.begin(), marker.end(), now.begin() + kKeptAt,
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << "the write beneath the file system is not in the image";
    EXPECT_FALSE(PathExists(copy));
    EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(image + ".palinx-old"));
  }
}

// Another program punches a hole into a block the trim keeps while the trim is stopped in its
// copy (a guest's discard passed down, a tool that sparsifies files), plainly and with the times
// put back: the trim declines and deletes the copy, which would hold data the image no longer
// does. The punch is seen by the change time, by the lease given up at the stop, and by the
// kept blocks read again, on each volume that keeps holes.
TEST_F(LeaseBreak, AHolePunchedIntoAKeptBlockDuringTheCopyIsSeen) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "mounting the volumes needs root";
  // A cluster the toy volume uses: kept, with data.
  constexpr int64_t kKeptAt = 4 * apptest::kToyCluster;
  int tried = 0;
  for (const char* kind : {"tmpfs", "ext4"}) {
    SCOPED_TRACE(kind);
    const pnxtest::TTempDir dir;
    const TTestVolume volume(dir, kind);
    if (!volume.Ok()) continue;
    ++tried;
    const std::string image = volume / "disk.img", copy = volume / "copy.img";
    for (const bool keepTimes : {false, true}) {
      for (const bool replace : {false, true}) {
        SCOPED_TRACE(std::string(replace ? "a replace" : "a copy") + (keepTimes ? ", the times put back" : ""));
        std::remove(copy.c_str());
        apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
        const std::vector<uint8_t> before = BytesPastCache(image);
        ASSERT_GT(before.size(), kKeptAt + apptest::kToyCluster);
        ASSERT_TRUE(std::any_of(before.begin() + kKeptAt, before.begin() + kKeptAt + apptest::kToyCluster,
                                [](uint8_t b) { return b != 0; }))
            << "the kept block holds no data to punch away";
        std::string punched;
        const TStopEnd end = StopAndContinue(
            [&](TProgressSink* sink) { return pnxtest::TrimImage(image, replace ? "" : copy, replace, sink); },
            TStopPoint{true, -1, -1}, image, wsOnlyGiven, "",
            [&]() {
              const int fd = ::open(image.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              struct stat st {};
              if (fd < 0 || fstat(fd, &st) != 0) {
                punched = std::string("open: ") + std::strerror(errno);
              } else if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, kKeptAt, apptest::kToyCluster) !=
                         0) {
                punched = std::string("punch: ") + std::strerror(errno);
              } else {
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                punched = !keepTimes || futimens(fd, times) == 0 ? "punched" : "times not put back";
              }
              if (fd >= 0) close(fd);
            });
        ASSERT_TRUE(end.Reached) << end.Writer << " / " << end.Words;
        ASSERT_EQ(punched, "punched");
        EXPECT_EQ(end.Words, "declined: " + image +
                                 " changed while it was being copied; the image was left as it is and the copy "
                                 "deleted");
        const std::vector<uint8_t> now = BytesPastCache(image);
        EXPECT_TRUE(now.size() == before.size() &&
                    std::all_of(now.begin() + kKeptAt, now.begin() + kKeptAt + apptest::kToyCluster,
                                [](uint8_t b) { return b == 0; }))
            << "the image is not as the punch left it";
        EXPECT_FALSE(PathExists(copy));
        EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
        EXPECT_FALSE(PathExists(image + ".palinx-old"));
      }
    }
  }
  if (tried < 2) GTEST_SKIP() << tried << " of 2 volume kinds could be mounted here";
}

// Another program that opens path for writing (never creating it), writes marker and closes it;
// waited for. False when it could not open or write.
bool WriteInAnotherProcess(const std::string& path, const std::string& marker) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool wrote =
        fd >= 0 && pwrite(fd, marker.data(), marker.size(), kMarkerAt) == static_cast<ssize_t>(marker.size());
    _exit(wrote ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program writes into the image once it was moved aside (by the set-aside name: a write before
// the move is seen before it), and another into the copy once it took the image's name: the image
// must go back, yet the copy holds a write too, so neither is deleted and the words say where each
// one is.
TEST_F(LeaseBreak, AReplaceWhoseImageAndCopyWereBothWrittenKeepsBoth) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img", old = image + ".palinx-old";
  const std::string first(4096, '1'), second(4096, '2');
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  EXPECT_EQ(InChild([&]() {
              int syncs = 0;
              bool wrote = true;
              // The folder syncs after the image moved aside and after the copy took its name.
              SetSyncHook([&](const std::string&) {
                const int n = syncs++;
                if (n == 0) wrote = WriteInAnotherProcess(old, first) && wrote;
                if (n == 1) wrote = WriteInAnotherProcess(image, second) && wrote;
                return 0;
              });
              const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
              if (!wrote) return std::string("a writer could not write");
              return (end.Declined ? "declined: " : "") + end.Message;
            }),
            "declined: " + image +
                " was written to while it was being replaced, and its trimmed copy, which held its name meanwhile, "
                "may have been written to as well; both were kept as they are: the trimmed copy is at " +
                image + ", the image at " + old);
  EXPECT_TRUE(HoldsMarker(image, second)) << "the write into the copy was lost";
  EXPECT_TRUE(HoldsMarker(old, first)) << "the write into the image was lost";
  EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
}

// Once the copy took the image's name, a replace is stopped; meanwhile one program writes into the
// set-aside image (which must then go back) and another opens the copy at the image's name:
// writes and closes it (seen only by the copy's stamp, its lease given up for the stop), or
// holds it open for writing without a write yet (seen only by the lease asked for again). Neither
// file is deleted: both were kept, and each holds what was written into it.
TEST_F(LeaseBreak, TwoWritersDuringAStopOneIntoTheImageOneIntoTheCopyKeepBoth) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img", old = image + ".palinx-old";
  std::string intoCopy(4096, '\0'), intoImage(4096, '\0');
  for (size_t i = 0; i < intoCopy.size(); ++i) {
    intoCopy[i] = static_cast<char>('a' + i % 23);
    intoImage[i] = static_cast<char>('z' - i % 23);
  }
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  for (const TWhileStopped what : {wsWriteAndClose, wsOpenAndHold}) {
    SCOPED_TRACE(what == wsWriteAndClose ? "the copy written and closed" : "the copy held open for writing");
    apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
    DeletePlainFile(old);
    bool imageWritten = false;
    // The folder sync after the copy took the image's name (the one after the image moved aside
    // comes first).
    const TStopEnd end = StopAndContinue([&](TProgressSink* sink) { return pnxtest::TrimImage(image, "", true, sink); },
                                         TStopPoint{false, -1, 1}, image, what, intoCopy,
                                         [&]() { imageWritten = WriteInAnotherProcess(old, intoImage); });
    ASSERT_TRUE(end.Reached) << end.Words;
    ASSERT_TRUE(imageWritten) << "the set-aside image could not be written";
    EXPECT_EQ(end.Words, "declined: " + image +
                             " was written to while it was being replaced, and its trimmed copy, which held its name "
                             "meanwhile, may have been written to as well; both were kept as they are: the trimmed "
                             "copy is at " +
                             image + ", the image at " + old);
    EXPECT_TRUE(HoldsMarker(old, intoImage)) << "the write into the image was lost";
    if (what == wsWriteAndClose) {
      EXPECT_TRUE(HoldsMarker(image, intoCopy)) << "the write into the copy was lost";
    }
    EXPECT_EQ(PathKind(image), pkFile) << "the copy a program holds open for writing was deleted";
    EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
  }
}

// The image must go back (written to once it was set aside), and while it moves back a program
// opens the copy under the temporary name and writes into it: the copy is looked at once more
// before it is deleted, and both are kept.
TEST_F(LeaseBreak, AWriteIntoTheCopyWhileTheImageMovesBackKeepsBoth) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img", old = image + ".palinx-old", tmp = image + ".palinx-tmp";
  const std::string first(4096, '1'), second(4096, '2');
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  EXPECT_EQ(InChild([&]() {
              int steps = 0, syncs = 0;
              bool wrote = true;
              SetSyncHook([&](const std::string&) {
                if (syncs++ == 0) wrote = WriteInAnotherProcess(old, first) && wrote;
                return 0;
              });
              // Steps: the image aside, the copy in, the copy back under its temporary name, the
              // image back.
              SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
                if (steps++ == 3) wrote = WriteInAnotherProcess(tmp, second) && wrote;
                return true;
              });
              const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
              if (!wrote) return std::string("a writer could not write");
              return (end.Declined ? "declined: " : "") + end.Message;
            }),
            "declined: " + image +
                " was written to while it was being replaced, and its trimmed copy, which held its name meanwhile, "
                "may have been written to as well; both were kept as they are: the trimmed copy is at " +
                tmp + ", the image at " + image);
  EXPECT_TRUE(HoldsMarker(tmp, second)) << "the write into the copy was lost";
  EXPECT_TRUE(HoldsMarker(image, first)) << "the write into the image was lost";
}

// Where the process group is orphaned (a trim started by setsid, as a service is), the kernel
// discards a stop at its default: the trim gives its leases up and takes them again, goes on, and
// says nothing of a stop that never happened, whether the signal comes while it copies or during
// its swap.
TEST_F(LeaseBreak, AStopSignalInAnOrphanedProcessGroupChangesNothing) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  for (const TStopPoint& point : {TStopPoint{true, -1, -1}, TStopPoint{false, 1, -1}, TStopPoint{false, -1, 1}}) {
    SCOPED_TRACE(point.Name());
    apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
    EXPECT_EQ(InChild([&]() {
                if (setsid() < 0) return std::string("no session of its own");
                int steps = 0, syncs = 0;
                const auto stop = [] { kill(getpid(), SIGTSTP); };
                SetSwapHook([&](TSwapStep, const std::string&, const std::string&) {
                  if (steps++ == point.Step) stop();
                  return true;
                });
                SetSyncHook([&](const std::string&) {
                  if (syncs++ == point.Sync) stop();
                  return 0;
                });
                bool stopped = false;
                TProgressSink sink;
                sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t) {
                  if (point.Writing && phase == ppWriting && done > 0 && !stopped) {
                    stopped = true;
                    stop();
                  }
                };
                const uint32_t stops = LeaseStops();
                const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, &sink);
                if (LeaseStops() == stops) return std::string("the leases were not given up");
                return end.Done ? std::string("Freed") : end.Message;
              }),
              "Freed");
    EXPECT_FALSE(PathExists(image + ".palinx-old"));
  }
}

// On exFAT through FUSE, where no signal whose coming does no harm is left (every real-time one
// and SIGIO handled by other code), no lease can tell about a program holding the image from
// before: a replace refuses, and the holder's later write lands in the image; a copy goes on.
TEST_F(LeaseBreak, OnFuseAReplaceIsRefusedWhereNoLeaseCanTellAboutAHolder) {
  apptest::TToyReaders toy;
  PNX_REQUIRE_TOOL("qemu-img");
  if (geteuid() != 0 || !pnxtest::HaveTool("mkfs.exfat")) GTEST_SKIP() << "root and mkfs.exfat needed";
  pnxtest::TFuseMount fuse(pnxtest::MakeExFat(dir_, 128), dir_ / "exfat");
  if (!fuse.Ok()) GTEST_SKIP() << "no exFAT through FUSE here";
  // A QCOW2 image, which shrinks on a volume without sparse files: the stale clusters fill
  // clusters of its own.
  const std::string raw = dir_ / "disk.raw", image = fuse / "disk.qcow2", copy = dir_ / "copy.qcow2";
  std::vector<int64_t> stale;
  for (int64_t c = 64; c < 128; ++c) stale.push_back(c);
  apptest::WriteToyImage(raw, 256 * apptest::kToyCluster, {4, 5, 60}, stale);
  RunOk("qemu-img convert -q -f raw -O qcow2 " + Quote(raw) + " " + Quote(image));
  EXPECT_EQ(ReplaceWhileHeld(image, HandleEverySignal), CannotRuleOut(image));
  EXPECT_EQ(InChild([&]() {
              HandleEverySignal();
              const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, copy, false, nullptr);
              return end.Done ? std::string("copied") : end.Message;
            }),
            "copied");
  EXPECT_TRUE(PathExists(copy));
  fuse.Unmount();
}

// On exFAT through FUSE, whose times are whole seconds and which keeps no change time, a program
// that writes into the image in the same second as the image's last change moves no time of it.
// With no lease kept to see its open (every real-time signal handled by other code), such a write
// made while the replace copies (past the QCOW2 header, where nothing is read) is seen all the
// same: the replace waits that second out before it stamps the image, and declines; the write
// stays. A replace that does not wait frees the image and deletes the write with the old file.
TEST_F(LeaseBreak, OnExFatAWriteInTheSecondOfTheImagesLastChangeIsSeen) {
  apptest::TToyReaders toy;
  PNX_REQUIRE_TOOL("qemu-img");
  if (geteuid() != 0 || !pnxtest::HaveTool("mkfs.exfat")) GTEST_SKIP() << "root and mkfs.exfat needed";
  pnxtest::TFuseMount fuse(pnxtest::MakeExFat(dir_, 32), dir_ / "exfat");
  if (!fuse.Ok()) GTEST_SKIP() << "no exFAT through FUSE here";
  const std::string raw = dir_ / "disk.raw", image = fuse / "disk.qcow2";
  std::vector<int64_t> stale;
  for (int64_t c = 64; c < 128; ++c) stale.push_back(c);
  apptest::WriteToyImage(raw, 256 * apptest::kToyCluster, {4, 5, 60}, stale);
  RunOk("qemu-img convert -q -f raw -O qcow2 " + Quote(raw) + " " + Quote(image));
  const std::string marker(1024, 'w');
  const std::string words = InChild([&]() {
    HandleEveryRealTimeSignal();
    if (EngineLeases(image)) return std::string("a lease was kept");
    // The image changes right as a second begins (its first byte written again), and the trim
    // starts at once: it comes to its first block written well within that second.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    usleep(static_cast<useconds_t>((1000000000 - now.tv_nsec) / 1000 + 1000));
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    char first = 0;
    const bool touched = fd >= 0 && pread(fd, &first, 1, 0) == 1 && pwrite(fd, &first, 1, 0) == 1;
    if (fd >= 0) close(fd);
    if (!touched) return std::string("the image could not be written");
    bool wrote = false, once = false;
    TProgressSink sink;
    sink.OnProgress = [&](uint32_t phase, int64_t done, int64_t) {
      if (phase != ppWriting || done == 0 || once) return;
      once = true;
      wrote = WriteInAnotherProcess(image, marker);
    };
    const auto start = std::chrono::steady_clock::now();
    const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, &sink);
    std::printf(
        "the replace took %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    if (!wrote) return std::string("the writer could not write");
    return end.Done ? std::string("Freed") : (end.Declined ? "declined: " : "failed: ") + end.Message;
  });
  EXPECT_EQ(words, "declined: " + image +
                       " changed while it was being copied; the image was left as it is and the copy deleted");
  EXPECT_TRUE(HoldsMarker(image, marker)) << "the write made in the second of the image's last change was lost";
  EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
  EXPECT_FALSE(PathExists(image + ".palinx-old"));
  fuse.Unmount();
}

// Inside an overlay (its upper layer a plain folder, as in a container), a program that opened
// the upper layer's file for writing before the run is not seen by a lease on the overlay's
// file: a replace refuses, saying so, and the holder's later write lands in the image; a copy
// goes on.
TEST_F(LeaseBreak, OnAnOverlayAHolderOfTheUpperLayersFileRefusesAReplace) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
  const TOverlay overlay(dir_);
  if (!overlay.Ok()) GTEST_SKIP() << "no overlay can be mounted here: " << overlay.Why();
  const std::string image = overlay.Merged("disk.img"), copy = dir_ / "copy.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  ASSERT_TRUE(PathExists(overlay.Upper("disk.img")));
  EXPECT_EQ(ReplaceWhileHeld(image, NoSetup, overlay.Upper("disk.img")),
            CannotRuleOut(image,
                          " (it is on an overlay, whose layers' files a program may hold open for writing unseen "
                          "through it)"));
  const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, copy, false, nullptr);
  EXPECT_TRUE(end.Done) << end.Message;
}

// A network volume refuses a lease it cannot vouch for (NFS without a read delegation) in the
// words of a refusal for a writer, so there a refusal tells nothing: with every volume answering
// as NFS, a program holding the image open for writing refuses no copy (the kept blocks are read
// again) and is not called a writer by the look, and a replace is refused in words that name the
// network volume; the holder's later write lands. The same holder on the volume as it is refuses
// the copy as "in use".
TEST_F(LeaseBreak, ANetworkVolumesRefusalOfALeaseIsNoAnswer) {
  apptest::TToyReaders toy;
  const std::string image = dir_ / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  REQUIRE_ENGINE_LEASES(image);
  const auto asNfs = [] {
    SetWritersUnseenForTest(true, wuNetwork);
    return std::string();
  };
  EXPECT_EQ(ReplaceWhileHeld(image, asNfs),
            CannotRuleOut(image,
                          " (it is on a network volume, which grants no lease here to tell whether a program holds it "
                          "open for writing)"));
  THolder holder(image, 0, "");
  ASSERT_TRUE(holder.Holding());
  for (const bool nfs : {true, false}) {
    SCOPED_TRACE(nfs ? "answering as NFS" : "answering as itself");
    const std::string copy = dir_ / (nfs ? "nfs-copy.img" : "copy.img");
    EXPECT_EQ(InChild([&]() {
                if (nfs) asNfs();
                const std::string seen = HeldOpenForWriting(image) ? "held" : "not told";
                const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, copy, false, nullptr);
                return seen + "|" + (end.Done ? std::string("copied") : end.Message);
              }),
              nfs ? std::string("not told|copied")
                  : "held|" + image + " is in use by another program; the image was left as it is");
    EXPECT_EQ(PathExists(copy), nfs);
  }
}

// Whether the kernel shows the connection a descriptor of /dev/fuse serves in its fdinfo
// ("fuse_connection:"), by which the engine finds the program that serves a volume: 1 where a
// descriptor shows it, 0 where none of them does, -1 where no process holds /dev/fuse open.
int KernelShowsFuseConnections() {
  namespace fs = std::filesystem;
  int answer = -1;
  std::error_code error;
  for (fs::directory_iterator proc("/proc", error), end; !error && proc != end; proc.increment(error)) {
    std::error_code fdError;
    for (fs::directory_iterator fd(proc->path() / "fd", fdError); !fdError && fd != end; fd.increment(fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd->path(), linkError) != "/dev/fuse") continue;
      answer = std::max(answer, 0);
      std::ifstream info(proc->path() / "fdinfo" / fd->path().filename());
      for (std::string line; std::getline(info, line);) {
        if (line.rfind("fuse_connection:", 0) == 0) return 1;
      }
    }
  }
  return answer;
}

// Which FUSE volumes a lease can vouch for: one that reads a file system from a device or an
// image file (exfat-fuse on a loop device, ntfs-3g and fusefat on a plain file) has no other way
// to its files, while one that serves a folder (bindfs) leaves out every program that opened the
// folder's own file. What a daemon is told to call its volume tells nothing: a passthrough that
// names an NTFS image file as its source, that mounts with a disk daemon's type, or that has the
// kernel open a block device for it (fuseblk) still serves a folder. That takes a kernel that
// shows which connection a daemon's /dev/fuse descriptor serves; where it shows none, the mount
// alone tells, and a passthrough that mounts with a disk daemon's type or as fuseblk counts as one.
TEST_F(LeaseBreak, FuseVolumesAreToldByWhatTheyServe) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting FUSE volumes of every kind needs root";
  struct TCase {
    const char* What;
    const char* Tool;
    const char* Make;   // makes v.img in the folder, or nothing
    const char* Mount;  // $V the volume (v.img or its loop device), $M the mount point
    TWritersUnseen Expected;
    bool Own = false;          // served by the tests' own passthrough of the folder back, naming v.img as its source
    bool DiskByMount = false;  // its mount names a disk daemon's type or fuseblk
  };
  // sshfs reaches the folder through a local sftp-server run as its ssh command.
  const std::string sftp =
      "mkdir -p back && printf '#!/bin/sh\\nexec /usr/lib/openssh/sftp-server\\n' >s.sh && chmod +x s.sh";
  const TCase cases[] = {
      {"exfat-fuse on a loop device", "mount.exfat-fuse", "", "", wuFuse},
      {"ntfs-3g on a plain file", "ntfs-3g", "truncate -s 16M v.img && mkntfs -q -F -Q v.img >/dev/null",
       "ntfs-3g v.img m", wuFuse},
      {"fusefat on a plain file", "fusefat", "truncate -s 16M v.img && mkfs.fat -F 16 v.img >/dev/null",
       "fusefat -o rw+ v.img m", wuFuse},
      {"bindfs of a folder", "bindfs", "mkdir -p back", "bindfs back m", wuFuseFolder},
      // fuse2fs mounts as "fuse.ext4" and names its image as it was given, here by a relative path.
      {"fuse2fs on a plain file named by a relative path", "fuse2fs",
       "truncate -s 16M v.img && mke2fs -q -F -t ext4 v.img", "fuse2fs v.img m -o fakeroot", wuFuse},
      // A passthrough names its source as it is told: a device's path, an image file's, or none
      // (sshfs's "host:/dir", rclone's "remote:"); each still serves a folder.
      {"mergerfs of a folder calling itself a block device", "mergerfs", "mkdir -p back",
       "mergerfs -o fsname=$(losetup -f) back m", wuFuseFolder},
      {"mergerfs of a folder calling itself an image file", "mergerfs",
       "mkdir -p back && truncate -s 16M v.img && mkfs.exfat v.img >/dev/null",
       "mergerfs -o fsname=\"$PWD/v.img\" back m", wuFuseFolder},
      {"mergerfs of a folder calling itself a remote folder", "mergerfs", "mkdir -p back",
       "mergerfs -o fsname=host:/dir back m", wuFuseFolder},
      // With no subtype and an NTFS image file as its source, it looks as ntfs-3g on an image file.
      {"a passthrough of a folder naming an NTFS image file as its source", "mkntfs",
       "mkdir -p back && truncate -s 16M v.img && mkntfs -q -F -Q v.img >/dev/null", "", wuFuseFolder, true},
      {"sshfs of a folder mounting as exfat-fuse's type", "sshfs", sftp.c_str(),
       "sshfs -o ssh_command=\"$PWD/s.sh\" -o subtype=exfat \"localhost:$PWD/back\" m", wuFuseFolder, false, true},
      // The kernel opens the device for the daemon, as for a disk daemon reading a device.
      {"mergerfs of a folder on a loop device's volume (fuseblk)", "mergerfs",
       "mkdir -p back && truncate -s 16M v.img && mkfs.exfat v.img >/dev/null",
       "losetup -f v.img && mergerfs -o blkdev,fsname=$(losetup -j \"$PWD/v.img\" | cut -d: -f1) back m", wuFuseFolder,
       false, true},
  };
  int tried = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    if (!pnxtest::HaveTool(c.Tool)) continue;
    const pnxtest::TTempDir dir;
    std::unique_ptr<pnxtest::TFuseMount> exfat;
    std::unique_ptr<pnxtest::TPlainFuse> own;
    std::string at = dir / "m";
    if (std::string(c.Make).empty()) {
      if (!pnxtest::HaveTool("mkfs.exfat")) continue;
      exfat = std::make_unique<pnxtest::TFuseMount>(pnxtest::MakeExFat(dir, 16), at);
      if (!exfat->Ok()) continue;
    } else {
      RunOk("cd " + Quote(dir.Path()) + " && mkdir m && " + c.Make);
      if (c.Own) {
        own = std::make_unique<pnxtest::TPlainFuse>(dir / "back", at, dir / "v.img");
        if (!own->Ok()) continue;
      } else if (pnxtest::Run("cd " + Quote(dir.Path()) + " && " + c.Mount).ExitCode != 0) {
        pnxtest::Run("losetup -j " + Quote(dir / "v.img") + " | cut -d: -f1 | xargs -r losetup -d");
        continue;
      }
    }
    const std::string file = at + "/f.img";
    RunOk("printf disk >" + Quote(file));
    const int shown = KernelShowsFuseConnections();
    EXPECT_GE(shown, 0) << "no process holds /dev/fuse open while the volume is mounted";
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(WritersUnseen(fd), shown == 0 && c.DiskByMount ? wuFuse : c.Expected)
        << (shown == 1 ? "the kernel shows which connection a FUSE daemon serves"
                       : "the kernel shows no FUSE daemon's connection: the mount alone tells");
    if (fd >= 0) close(fd);
    if (exfat) {
      exfat->Unmount();
    } else if (own) {
      own->Unmount();
    } else {
      pnxtest::Run("umount " + Quote(at));
    }
    pnxtest::Run("losetup -j " + Quote(dir / "v.img") + " | cut -d: -f1 | xargs -r losetup -d");
    ++tried;
  }
  if (tried < static_cast<int>(std::size(cases))) {
    GTEST_SKIP() << tried << " of " << std::size(cases) << " FUSE volumes could be mounted here";
  }
}

// A FUSE volume that serves a folder (bindfs, as pooling and permission-mapping file systems do)
// hides a program that opened the folder's own file: a lease on the FUSE file sees only openers
// through FUSE. A replace is refused in words that say why, whatever the lease says, and the
// holder's write after the run lands in the image; a copy goes on.
TEST_F(LeaseBreak, OnAFuseVolumeServingAFolderAHolderOfTheFoldersFileRefusesAReplace) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "mounting bindfs for the test needs root";
  const std::string back = dir_ / "back";
  RunOk("mkdir -p " + Quote(back));
  const pnxtest::TBindFs pass(back, dir_ / "pass");
  if (!pass.Ok()) GTEST_SKIP() << "no bindfs mount here";
  const std::string image = pass / "disk.img", copy = dir_ / "copy.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  EXPECT_EQ(ReplaceWhileHeld(image, NoSetup, back + "/disk.img"),
            CannotRuleOut(image, " (it is on a FUSE volume that serves the folder " + back +
                                     ", whose files a program may hold open for writing unseen through it)"));
  const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, copy, false, nullptr);
  EXPECT_TRUE(end.Done) << end.Message;
}

// A split disk replaced in place, on every volume kind users keep disks on, leaves nothing beside
// it. Where a move is a hard link and an unlink (NTFS through ntfs-3g, which has no
// RENAME_NOREPLACE), a new piece still held open at its unlink from the temporary folder lingers
// there as a FUSE hidden file, which keeps the folder from going: every hold on the new pieces is
// let go before the folder is removed.
TEST_F(LeaseBreak, ASplitDiskReplacedInPlaceLeavesNothingBesideItOnEveryVolume) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "mounting the volumes needs root";
  PNX_REQUIRE_TOOL("qemu-img");
  int tried = 0;
  for (const char* kind : {"ext4", "tmpfs", "exFAT", "NTFS"}) {
    SCOPED_TRACE(kind);
    const pnxtest::TTempDir dir;
    TTestVolume volume(dir, kind);
    if (!volume.Ok()) continue;
    const std::string image = volume / "disk.vmdk";
    std::vector<int64_t> stale;
    for (int64_t cluster = 192; cluster < 256; ++cluster) stale.push_back(cluster);  // whole grains of the second piece
    apptest::WriteToyImage(dir / "disk.raw", 256 * apptest::kToyCluster, {4, 5, 60}, stale);
    pnxcheck::MakeSplitVmdk(dir / "disk.raw", image, {1024, 1024});
    const pnxtest::TTrimEnd end = pnxtest::TrimImage(image, "", true, nullptr);
    EXPECT_TRUE(end.Done) << end.Message;
    EXPECT_FALSE(PathExists(image + ".palinx-tmp"));
    EXPECT_FALSE(PathExists(image + ".palinx-old"));
    ++tried;
  }
  if (tried < 4) GTEST_SKIP() << tried << " of 4 volume kinds could be mounted here";
}

// Where the daemon of a FUSE volume cannot be looked at (bindfs run by root, the trim by another
// user, as a share a user's replace reaches), what it serves is told by its mount alone: a plain
// "fuse" mount naming a folder no disk daemon is seen to hold serves that folder. A program that
// opened the folder's own file refuses the replace of an ordinary user too, and its write after
// the run lands in the image; a volume taken for one a disk daemon reads would let the replace go
// through and the write go to the deleted file.
TEST_F(LeaseBreak, OnAFuseVolumeServingAFolderWhoseDaemonIsAnotherUsersAHolderRefusesAReplace) {
  apptest::TToyReaders toy;
  if (geteuid() != 0) GTEST_SKIP() << "mounting bindfs and trimming as another user need root";
  constexpr uid_t kNobody = 65534;
  const std::string back = dir_ / "back";
  RunOk("mkdir -p " + Quote(back) + " && chmod 755 " + Quote(dir_.Path()));
  const pnxtest::TBindFs pass(back, dir_ / "pass");
  if (!pass.Ok()) GTEST_SKIP() << "no bindfs mount here";
  const std::string image = pass / "disk.img";
  apptest::WriteToyImage(image, 256 * apptest::kToyCluster, {4, 5, 60}, {9, 10, 11});
  // The user owns the image and may write its folder: nothing else keeps the replace out.
  RunOk("chown -R " + std::to_string(kNobody) + ":" + std::to_string(kNobody) + " " + Quote(back));
  const auto asAnotherUser = [&image] {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      return std::string("this process cannot become user ") + std::to_string(kNobody);
    }
    // The folders above the test's own (its TMPDIR's) may be closed to that user.
    if (access(image.c_str(), R_OK | W_OK) != 0) return "user " + std::to_string(kNobody) + " cannot reach " + image;
    return std::string();
  };
  const std::string words = ReplaceWhileHeld(image, asAnotherUser, back + "/disk.img");
  if (words.starts_with(kSkip)) GTEST_SKIP() << words.substr(std::string(kSkip).size());
  EXPECT_EQ(words, CannotRuleOut(image, " (it is on a FUSE volume that serves the folder " + back +
                                            ", whose files a program may hold open for writing unseen through it)"));
}

}  // namespace
