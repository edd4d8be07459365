#include "platform/Platform.Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Platform.File.h"

namespace {

int ErrnoOr0(int rc) { return rc == 0 ? 0 : errno; }

bool gNoRenameNoReplace = false;
bool gNoHardLinks = false;
std::function<void(const std::string&)> gLinkedHook;

}  // namespace

// Whether two descriptors are of one file, the second opened by a name (Platform.File.cpp): the
// inode, or on a FUSE volume that numbers each name on its own what it keeps per file.
bool DescriptorsOfOneFile(int fd, int other);

namespace {

// Whether two names of folder lead to one file, on a volume whose inode numbers follow names too.
bool NamesOfOneFile(int folder, const std::string& one, const std::string& other) {
  const int a = openat(folder, one.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (a < 0) return false;
  const int b = openat(folder, other.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  const bool same = b >= 0 && DescriptorsOfOneFile(a, b);
  if (b >= 0) close(b);
  close(a);
  return same;
}

bool Unsupported(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EPERM || e == EMLINK; }

// For file systems without RENAME_NOREPLACE: link() never replaces either. ENOTSUP when the
// volume has no hard links (exFAT, FAT, many FUSE and network file systems).
int LinkThenUnlink(int folder, const std::string& from, const std::string& to) {
  struct stat st;
  if (fstatat(folder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENOTSUP;
  if (gNoHardLinks) return ENOTSUP;
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return Unsupported(errno) ? ENOTSUP : errno;
  if (gLinkedHook) gLinkedHook(from);
  // Another program may have renamed a file over the old name since the link (rsync without
  // --inplace, a restore, an editor's save): that file is not the one moved, and stays. The move
  // itself took effect; what is at the old name is left for the caller to find (a swap finds a
  // file in the way there and keeps both, saying where each is).
  struct stat linked, now;
  if (fstatat(folder, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (fstatat(folder, from.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if ((now.st_dev != linked.st_dev || now.st_ino != linked.st_ino) && !NamesOfOneFile(folder, from, to)) return 0;
  if (unlinkat(folder, from.c_str(), 0) != 0) {
    int e = errno;
    unlinkat(folder, to.c_str(), 0);
    return e;
  }
  return 0;
}

TPathKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return pkFile;
  if (S_ISDIR(mode)) return pkFolder;
  if (S_ISLNK(mode)) return pkLink;
  return pkOther;
}

}  // namespace

TPathKind PathKind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return pkNone;
  return KindOfMode(st.st_mode);
}

bool PathExists(const std::string& path) { return PathKind(path) != pkNone; }

TPathKind TargetKind(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return pkNone;
  return KindOfMode(st.st_mode);
}

namespace {

int RenameNoReplaceIn(int folder, const std::string& from, const std::string& to, bool* looked) {
  if (looked) *looked = false;
  int e = EINVAL;
  if (!gNoRenameNoReplace) {
    long rc = syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
    if (rc == 0) return 0;
    e = errno;
  }
  if (e != EINVAL && e != ENOSYS) return e;
  e = LinkThenUnlink(folder, from, to);
  if (e != ENOTSUP) return e;
  // Neither (exfat-fuse, FAT through FUSE): look, then rename. Nothing the volume offers closes
  // the moment between the two: a file another program renames to the very name then is
  // replaced. Our own runs take turns on the target's folder (an exclusive flock, which the
  // kernel keeps for FUSE volumes too), so that two of them never both find one name free; the
  // swaps run under locks on the files they move and check the result.
  const TOsFolderTurn turn(folder == AT_FDCWD ? kOsNoHandle : folder, FolderOfPath(to));
  if (looked) *looked = true;
  struct stat st;
  if (fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ErrnoOr0(renameat(folder, from.c_str(), folder, to.c_str()));
}

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to, bool* looked) {
  return RenameNoReplaceIn(AT_FDCWD, from, to, looked);
}

int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to) {
  return RenameNoReplaceIn(folder, from, to, nullptr);
}

void SetLinkedHookForTest(std::function<void(const std::string& from)> hook) { gLinkedHook = std::move(hook); }

void SetRenameLimitsForTest(bool noRenameNoReplace, bool noHardLinks) {
  gNoRenameNoReplace = noRenameNoReplace;
  gNoHardLinks = noHardLinks;
}

int MakeFolder(const std::string& path) { return ErrnoOr0(mkdir(path.c_str(), 0777)); }
int RemoveFolder(const std::string& path) { return ErrnoOr0(rmdir(path.c_str())); }
int DeletePlainFile(const std::string& path) { return ErrnoOr0(unlink(path.c_str())); }

int CreateEmptyFile(const std::string& path) { return CreateEmptyFileAt(AT_FDCWD, path); }

namespace {

// "" names the folder itself.
const char* EntryName(const std::string& name) { return name.empty() ? "." : name.c_str(); }

}  // namespace

int OpenFolderHandle(const std::string& path, int& handle) {
  handle = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return handle < 0 ? errno : 0;
}

TPathKind PathKindAt(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, EntryName(name), &st, AT_SYMLINK_NOFOLLOW) != 0) return pkNone;
  return KindOfMode(st.st_mode);
}

int MakeFolderAt(int folder, const std::string& name) { return ErrnoOr0(mkdirat(folder, name.c_str(), 0777)); }
int RemoveFolderAt(int folder, const std::string& name) {
  return ErrnoOr0(unlinkat(folder, name.c_str(), AT_REMOVEDIR));
}
int DeletePlainFileAt(int folder, const std::string& name) { return ErrnoOr0(unlinkat(folder, name.c_str(), 0)); }

int CreateEmptyFileAt(int folder, const std::string& name) {
  int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int e = ErrnoOr0(fsync(fd));
  close(fd);
  return e;
}

int SyncAt(int folder, const std::string& name) {
  int fd = openat(folder, EntryName(name), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int e = ErrnoOr0(fsync(fd));
  // Some file systems refuse fsync on a folder opened read-only; that is no failure of ours.
  if (e == EINVAL || e == EBADF) e = 0;
  close(fd);
  return e;
}

std::string FolderPathOfHandle(int folder) {
  char buffer[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  const ssize_t n = readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  // A folder deleted meanwhile is named with this ending, and is nowhere.
  if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return std::string();
  return path[0] == '/' ? path : std::string();
}

namespace {

int SyncOpened(const std::string& path, int flags) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno;
  int e = ErrnoOr0(fsync(fd));
  // Some file systems refuse fsync on a folder opened read-only; that is no failure of ours.
  if (e == EINVAL || e == EBADF) e = 0;
  close(fd);
  return e;
}

}  // namespace

int SyncPath(const std::string& path) { return SyncOpened(path, O_NOFOLLOW); }

namespace {

// ---- Leases and the signals that announce their breaks
//
// The kernel announces the break of a lease with the signal set on its descriptor (F_SETSIG),
// sent to this process: a real-time one is queued once a break and carries the descriptor in
// si_fd; where it cannot be queued (RLIMIT_SIGPENDING reached) the kernel sends SIGIO without it.
// A break must be given up by its holder before the writer's open goes on (else the open waits
// the system's lease-break time, 45 s by default). Two things give it up, so that neither the
// signal's delivery nor its queue is needed: the handler of the engine's signal, at once, and a
// thread that looks at every lease held each kWatchTick while any is held.

// The descriptors that hold a lease, for the handler and the watching thread to look through
// (a lease past a full table is left to the signal that names it). -1 in a free slot.
constexpr int kLeaseSlots = 1024;
std::atomic<int> gLeased[kLeaseSlots];

constexpr std::chrono::milliseconds kWatchTick{10};

void GiveUpIfBroken(int fd) {
  // A lease being broken reads as the type it is broken to (F_UNLCK for a read lease).
  if (fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK) fcntl(fd, F_SETLEASE, F_UNLCK);
}

void GiveUpBrokenLeasesInTable() {
  for (const auto& slot : gLeased) GiveUpIfBroken(slot.load());
}

// Every lease being broken is given up at once, so that the writer's open goes on; its holder
// finds it gone (LeaseHeld) and counts the break as a write. Besides the one the signal names
// (a break's own signal says POLL_MSG), the handler looks at every lease held: SIGIO, sent when
// the queue of real-time signals is full, names none. It keeps errno for the code it interrupted.
void GiveUpBrokenLeases(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info && info->si_code == POLL_MSG) GiveUpIfBroken(info->si_fd);
  GiveUpBrokenLeasesInTable();
  errno = saved;
}

bool IsOurHandler(const struct sigaction& sa) {
  return (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction == GiveUpBrokenLeases;
}

bool HandledByUs(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && IsOurHandler(now);
}

bool Ignored(int sig) {
  struct sigaction now {};
  return sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
}

// Installs the handler on sig when nobody handles or ignores it; whether it is ours then.
bool HandleIfFree(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return false;
  if (IsOurHandler(old)) return true;
  if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return false;
  struct sigaction sa {};
  sa.sa_sigaction = GiveUpBrokenLeases;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr) == 0;
}

// The descriptors AskWriters holds a lease on for a moment, one slot for each thread asking at
// once (-1 in a free slot): a stop gives those up too. More threads than slots wait for one.
constexpr int kAskingSlots = 16;
std::atomic<int> gAsking[kAskingSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<uint32_t> gStops{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the stop handler uses only lock-free atomics");

// A stop signal at its default: every lease is given up first (a writer's open would wait the
// system's lease-break time for a stopped holder), then the process stops as the default would,
// the signal raised again under its default; once continued, the handler is put back. Only
// async-signal-safe calls; errno is kept for the code it interrupted.
void GiveUpLeasesAndStop(int sig) {
  const int saved = errno;
  gStops.fetch_add(1);
  for (const auto& slot : gLeased) {
    const int fd = slot.load();
    if (fd >= 0) fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  for (const auto& slot : gAsking) {
    const int fd = slot.load();
    if (fd >= 0) fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  struct sigaction byDefault {
  }, ours{};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  raise(sig);
  // Blocked while its handler runs: let in, the signal stops the process here.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  sigaction(sig, &ours, nullptr);
  errno = saved;
}

// Installs GiveUpLeasesAndStop on the stop signals nobody else handles or ignores.
void HandleStopsIfFree() {
  for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = GiveUpLeasesAndStop;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

std::mutex gSignalMutex;
int gLeaseSignal = 0;

// The signal the engine's leases are announced with: a real-time one whose handler is ours,
// installed on the first one found at its default (SIGRTMIN + 4 first); where every one is
// taken by other code, one that is ignored (its breaks are then given up by the watching thread
// alone). 0 when none is either. Chosen again when another handler replaced ours. SIGIO, at its
// default, gets the handler too: the kernel sends it when the queue is full, and at its default
// it would end the process; where others handle or ignore it, they get those breaks' SIGIO, and
// the watching thread gives the leases up.
int LeaseSignal() {
  const std::lock_guard<std::mutex> lock(gSignalMutex);
  static const bool cleared = [] {
    for (auto& slot : gLeased) slot.store(-1);
    return true;
  }();
  (void)cleared;
  HandleStopsIfFree();
  HandleIfFree(SIGIO);
  if (gLeaseSignal != 0 && HandledByUs(gLeaseSignal)) return gLeaseSignal;
  const int first = SIGRTMIN + 4, count = SIGRTMAX - SIGRTMIN + 1;
  for (int i = 0; i < count; ++i) {
    const int sig = SIGRTMIN + (first - SIGRTMIN + i) % count;
    if (HandleIfFree(sig)) return gLeaseSignal = sig;
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (Ignored(sig)) return gLeaseSignal = sig;
  }
  return gLeaseSignal = 0;
}

// A signal a lease taken for a moment may be announced with: one whose coming does no harm here
// (handled by the engine, or ignored); 0 when none is.
int HarmlessSignal() {
  const int sig = LeaseSignal();
  if (sig != 0) return sig;
  return HandledByUs(SIGIO) || Ignored(SIGIO) ? SIGIO : 0;
}

// The thread that gives up broken leases whatever became of their signals: it runs while any
// lease is held, with every signal blocked but the engine's (so that a break's signal reaches a
// thread that lets it in, whatever the others block).
struct TLeaseWatch {
  std::mutex Mutex;
  std::condition_variable Wake;
  std::thread Thread;
  int Held = 0;
  uint64_t Generation = 0;
};

// Never destroyed: the thread may still run while the process ends.
TLeaseWatch& Watch() {
  static TLeaseWatch* watch = new TLeaseWatch;
  return *watch;
}

void WatchLeases(uint64_t generation, int signal) {
  sigset_t ours;
  sigemptyset(&ours);
  for (const int sig : {signal, SIGIO}) {
    if (HandledByUs(sig)) sigaddset(&ours, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
  TLeaseWatch& w = Watch();
  std::unique_lock<std::mutex> lock(w.Mutex);
  while (w.Generation == generation) {
    GiveUpBrokenLeasesInTable();
    w.Wake.wait_for(lock, kWatchTick);
  }
}

// Lists a lease held (under the watch's lock, so that the thread never looks at a descriptor
// closed and reused meanwhile) and starts the thread for the first one.
void NoteLeased(int fd, int signal) {
  TLeaseWatch& w = Watch();
  const std::lock_guard<std::mutex> lock(w.Mutex);
  for (auto& slot : gLeased) {
    int expected = -1;
    if (slot.compare_exchange_strong(expected, fd)) break;
  }
  if (w.Held++ > 0) return;
  ++w.Generation;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    w.Thread = std::thread(WatchLeases, w.Generation, signal);
  } catch (const std::system_error&) {
    // Without the thread the handler alone gives breaks up, as long as its signal comes.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Closes a lease's descriptor and takes it off the list; the thread ends with the last one.
void CloseLeased(int fd) {
  TLeaseWatch& w = Watch();
  std::thread ended;
  {
    const std::lock_guard<std::mutex> lock(w.Mutex);
    for (auto& slot : gLeased) {
      int expected = fd;
      if (slot.compare_exchange_strong(expected, -1)) break;
    }
    close(fd);
    if (--w.Held == 0) {
      ++w.Generation;
      ended = std::move(w.Thread);
      w.Wake.notify_all();
    }
  }
  if (ended.joinable()) ended.join();
}

// A handle of its own on the file open at fd, for reading: through /proc, which reopens the very
// file fd is open on wherever its name is now; where /proc is missing (a container, a chroot) or
// leads elsewhere, by the name, which must then lead to that same file (device and inode). -1
// when neither does.
int ReopenForLease(int fd, const struct stat& st, const std::string& path) {
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
  for (const std::string& name : {viaProc, path}) {
    if (name.empty()) continue;
    const int held = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (held < 0) continue;
    struct stat same {};
    if (fstat(held, &same) == 0 && same.st_dev == st.st_dev && same.st_ino == st.st_ino) return held;
    close(held);
  }
  return -1;
}

// Claims a free slot of gAsking for fd before its lease is taken; the slot is given back with
// ReleaseAsking. Waits for a slot while every one is in use.
std::atomic<int>& ClaimAsking(int fd) {
  for (;;) {
    for (auto& slot : gAsking) {
      int expected = -1;
      if (slot.compare_exchange_strong(expected, fd)) return slot;
    }
    std::this_thread::yield();
  }
}

}  // namespace

int AskWriters(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const int sig = HarmlessSignal();
  if (sig == 0) return ENOTSUP;
  // The lease lasts three calls; a writer's open in between breaks it and announces that with sig,
  // which does nothing here. Giving it up also clears the descriptor's signal. A stop in between
  // gives it up too, and the question is asked again.
  for (;;) {
    const uint32_t stops = gStops.load();
    if (fcntl(fd, F_SETSIG, sig) != 0) return errno;
    std::atomic<int>& asking = ClaimAsking(fd);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
      const int e = errno != 0 ? errno : EINVAL;
      asking.store(-1);
      fcntl(fd, F_SETSIG, 0);
      return e;
    }
    // A lease being broken reads as the type it is broken to: the writer took its write access
    // before it broke the lease, and may hold the file open still.
    const bool broken = fcntl(fd, F_GETLEASE) != F_RDLCK;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    asking.store(-1);
    if (gStops.load() != stops) continue;
    return broken ? EAGAIN : 0;
  }
}

int TakeReadLease(int fd, const std::string& path, int& error) {
  error = 0;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
    return -1;
  }
  const int sig = LeaseSignal();
  if (sig == 0) {
    error = ENOTSUP;
    return -1;
  }
  // The lease is taken on an open of its own of the same inode: it lasts until closed, while the
  // container may close its descriptor, and it carries none of the container's locks (a shared
  // flock on a descriptor both held would keep this process's own exclusive hold out).
  const int held = ReopenForLease(fd, st, path);
  if (held < 0) {
    error = ENOTSUP;
    return -1;
  }
  if (fcntl(held, F_SETSIG, sig) != 0 || fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
    error = errno != 0 ? errno : EINVAL;
    close(held);
    return -1;
  }
  NoteLeased(held, sig);
  return held;
}

int RenewReadLease(int fd) {
  if (fd < 0) return EBADF;
  // Under the watch's lock, which the watching thread holds while it looks: it gives up every
  // listed lease that does not read as held, and a lease given up for a stop reads so until it is
  // taken again. A watching thread held up between its look and its giving up (preempted there,
  // as on a loaded machine) would otherwise give up the lease just taken again, and the trim
  // would count its own lease as broken by a writer.
  const std::lock_guard<std::mutex> lock(Watch().Mutex);
  if (LeaseHeld(fd)) return 0;
  return ErrnoOr0(fcntl(fd, F_SETLEASE, F_RDLCK));
}

void ReleaseLease(int fd) {
  if (fd >= 0) CloseLeased(fd);
}

bool LeaseNotGranted(int error) {
  // EINVAL: the file system has no leases; EACCES: the file belongs to another user and this
  // process may not take leases; ENOTSUP: the lease signal is not the engine's.
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EACCES ||
         error == EPERM;
}

bool LeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

namespace {

std::atomic<int> gWritersUnseenForTest{-1};

}  // namespace

void SetWritersUnseenForTest(bool on, TWritersUnseen kind) { gWritersUnseenForTest = on ? kind : -1; }

TWritersUnseen WritersUnseen(int fd) {
  if (const int kind = gWritersUnseenForTest.load(); kind >= 0) return static_cast<TWritersUnseen>(kind);
  // The magic numbers of <linux/magic.h> and of the network file systems' own headers.
  constexpr std::pair<unsigned long, TWritersUnseen> kTypes[] = {
      {0x65735546, wuFuse},     // FUSE (fuse and fuseblk, virtiofs too)
      {0x794C7630, wuOverlay},  // overlayfs
      {0x6969, wuNetwork},      // NFS
      {0xFF534D42, wuNetwork},  // CIFS
      {0xFE534D42, wuNetwork},  // SMB2/3
      {0x517B, wuNetwork},      // SMB (old)
      {0x01021997, wuNetwork},  // 9p
      {0x00C36400, wuNetwork},  // Ceph
      {0x6B414653, wuNetwork},  // AFS (kAFS)
      {0x5346414F, wuNetwork},  // AFS (OpenAFS)
      {0x73757245, wuNetwork},  // Coda
      {0x0BD00BD0, wuNetwork},  // Lustre
      {0x7461636F, wuNetwork},  // OCFS2
      {0x01161970, wuNetwork},  // GFS2
      {0x47504653, wuNetwork},  // GPFS
      {0x013111A8, wuNetwork},  // IBRIX
      {0x19830326, wuNetwork},  // FhGFS/BeeGFS
  };
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return wuNetwork;
  const auto type = static_cast<unsigned long>(static_cast<unsigned int>(fs.f_type));
  for (const auto& [magic, kind] : kTypes) {
    if (magic != type) continue;
    std::string source;
    return kind == wuFuse && OsFuseServesFolder(fd, source) ? wuFuseFolder : kind;
  }
  return wuNone;
}

uint32_t LeaseStops() { return gStops.load(); }

int SyncHandle(int fd) {
  const int e = ErrnoOr0(fsync(fd));
  return e == EINVAL || e == EBADF ? 0 : e;
}

// The folder part of a path may be a symbolic link to a folder (a home or VM store moved
// elsewhere): it is the folder the name lives in, and is followed.
int SyncFolderOf(const std::string& path) { return SyncOpened(FolderOfPath(path), O_DIRECTORY); }

std::vector<std::string> ListFolderNames(const std::string& folder, int& error) {
  std::vector<std::string> names;
  error = 0;
  DIR* d = opendir(folder.c_str());
  if (!d) {
    error = errno;
    return names;
  }
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
    errno = 0;
  }
  if (errno != 0) error = errno;
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries,
               const std::vector<std::string>& mountPoints) {
  entries.clear();
  int error = 0;
  const std::vector<std::string> names = ListFolderNames(folder, error);
  for (const std::string& n : names) {
    const std::string path = InFolder(folder, n);
    // A stat of a mount point asks the mounted volume's drive, which may not answer.
    if (std::find(mountPoints.begin(), mountPoints.end(), path) != mountPoints.end()) {
      TFolderEntry e;
      e.Name = n;
      e.Kind = pkFolder;
      e.Mount = true;
      entries.push_back(std::move(e));
      continue;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    TFolderEntry e;
    e.Name = n;
    e.IsLink = S_ISLNK(st.st_mode);
    if (e.IsLink) {
      struct stat target;
      if (stat(path.c_str(), &target) == 0) st = target;
    }
    e.Kind = KindOfMode(st.st_mode);
    e.Size = static_cast<int64_t>(st.st_size);
    entries.push_back(std::move(e));
  }
  return error;
}

const char kPathSeparators[] = "/";

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string FolderOfPath(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileNameOfPath(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPathOf(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return std::string();
  std::string s = r;
  free(r);
  return s;
}

std::string AbsolutePathOf(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return path;
  std::string cwd = buf;
  if (cwd.size() > 1 && cwd.back() == '/') cwd.pop_back();
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::string ExpandPath(const std::string& path) {
  const std::string p = AbsolutePathOf(path);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    const std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

namespace {

int64_t Nanoseconds(const struct statx_timestamp& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool StampAt(int dirfd, const char* path, int flags, TFileStamp& stamp) {
  stamp = TFileStamp();
  struct statx st;
  if (statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
  stamp.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
  stamp.Inode = st.stx_ino;
  stamp.Size = static_cast<int64_t>(st.stx_size);
  stamp.ModifiedNs = Nanoseconds(st.stx_mtime);
  stamp.ChangedNs = Nanoseconds(st.stx_ctime);
  stamp.BirthNs = (st.stx_mask & STATX_BTIME) != 0 ? Nanoseconds(st.stx_btime) : 0;
  return true;
}

}  // namespace

bool StampOfPath(const std::string& path, TFileStamp& stamp) {
  return StampAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, stamp);
}

bool StampOfHandle(int fd, TFileStamp& stamp) { return StampAt(fd, "", AT_EMPTY_PATH, stamp); }

bool StampOfTarget(const std::string& path, TFileStamp& stamp) { return StampAt(AT_FDCWD, path.c_str(), 0, stamp); }

bool AskVolume(const std::string& folder) {
  struct statfs fs {};
  return statfs(folder.c_str(), &fs) == 0;
}

bool ChangeTimeIsKept(const std::string& path) {
  // The magic numbers of <linux/magic.h>: FUSE (fuse and fuseblk alike), exFAT, FAT.
  constexpr unsigned long kFuse = 0x65735546, kExFat = 0x2011BAB0, kFat = 0x4d44;
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type != kFuse && type != kExFat && type != kFat;
}

int64_t WaitOutTimeTick(int fd, const std::string& path) {
  constexpr int64_t kSecond = 1000000000;
  TFileStamp stamp;
  const bool stamped = fd >= 0 ? StampOfHandle(fd, stamp) : StampOfTarget(path, stamp);
  if (ChangeTimeIsKept(path) || !stamped || stamp.ModifiedNs % kSecond != 0) return 0;
  // FAT keeps even seconds, exfat-fuse whole ones: a time on an odd second is of the latter.
  const int64_t tick = (stamp.ModifiedNs / kSecond) % 2 == 0 ? 2 * kSecond : kSecond;
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * kSecond + now.tv_nsec;
  if (nowNs < stamp.ModifiedNs || nowNs >= stamp.ModifiedNs + tick) return 0;
  // A little past the tick's end: the time a daemon gives a write may come from the coarse clock,
  // which lags behind by a scheduler tick.
  const int64_t waitNs = stamp.ModifiedNs + tick - nowNs + 20 * 1000000;
  std::this_thread::sleep_for(std::chrono::nanoseconds(waitNs));
  return waitNs / 1000000;
}

int OpenExclusive(const std::string& path, int& error) {
  error = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
    close(fd);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
    close(fd);
    error = EWOULDBLOCK;
    return -1;
  }
  return fd;
}

void CloseHandle(int fd) {
  if (fd >= 0) close(fd);
}

namespace {

// A field of the table of mounts: a space, a tab, a line break and a backslash are written in
// octal there.
std::string MountFieldDecoded(const std::string& field) {
  std::string decoded;
  const auto isOctal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
      decoded += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      decoded += field[i];
    }
  }
  return decoded;
}

bool PathIsUnder(const std::string& path, const std::string& point) {
  if (point.empty()) return false;
  return path == point || (path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
                           (point.back() == '/' || path[point.size()] == '/'));
}

// Calls take(point, device) for each mount of this process's table, in its order ("ID PARENT
// MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ..."): a later mount over the same point hides one before.
// Nothing is called when the table cannot be read.
template <class TTake>
void ForEachMount(TTake&& take) {
  std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (!table) return;
  char* line = nullptr;
  size_t capacity = 0;
  while (getline(&line, &capacity, table) > 0) {
    char devField[64], pointField[4096];
    unsigned major = 0, minor = 0;
    if (std::sscanf(line, "%*s %*s %63s %*s %4095s", devField, pointField) != 2) continue;
    if (std::sscanf(devField, "%u:%u", &major, &minor) != 2) continue;
    take(MountFieldDecoded(pointField), makedev(major, minor));
  }
  std::free(line);
  std::fclose(table);
}

}  // namespace

std::vector<TMountOf> MountsOfPaths(const std::vector<std::string>& paths) {
  std::vector<TMountOf> found(paths.size());
  for (TMountOf& m : found) m.Point = "/";
  std::vector<size_t> best(paths.size(), 0);
  // The last mount of the longest point holding the path is the one its files are on.
  ForEachMount([&](const std::string& point, dev_t device) {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!PathIsUnder(paths[i], point) || point.size() < best[i]) continue;
      best[i] = point.size();
      found[i].Point = point;
      found[i].HasDevice = true;
      found[i].Device = device;
    }
  });
  return found;
}

TMountOf MountOfPath(const std::string& path) { return MountsOfPaths({path})[0]; }

std::vector<TMountOf> MountPointsUnder(const std::string& folder) {
  std::vector<TMountOf> found;
  // The table names each mount by its real path; the folder's own may come through a link. Only
  // the folder's own drive is asked, as its search does.
  const std::string real = RealPathOf(folder);
  std::vector<std::string> forms{folder};
  if (!real.empty() && real != folder) forms.push_back(real);
  ForEachMount([&](const std::string& point, dev_t device) {
    for (const std::string& form : forms) {
      if (point == form || !PathIsUnder(point, form)) continue;
      const std::string below = point.substr(form.size() - (form.back() == '/' ? 1 : 0));
      TMountOf m;
      m.Point = folder == "/" ? below : folder + below;
      m.HasDevice = true;
      m.Device = device;
      // A later mount over the same point hides the one before.
      const auto same = std::find_if(found.begin(), found.end(), [&](const TMountOf& f) { return f.Point == m.Point; });
      if (same != found.end()) {
        *same = m;
      } else {
        found.push_back(m);
      }
      break;
    }
  });
  return found;
}
