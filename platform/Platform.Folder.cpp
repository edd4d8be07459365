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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <iterator>
#include <string>

namespace {

int ErrnoOr0(int rc) { return rc == 0 ? 0 : errno; }

bool gNoRenameNoReplace = false;
bool gNoHardLinks = false;

bool Unsupported(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EPERM || e == EMLINK; }

// For file systems without RENAME_NOREPLACE: link() never replaces either. ENOTSUP when the
// volume has no hard links (exFAT, FAT, many FUSE and network file systems).
int LinkThenUnlink(int folder, const std::string& from, const std::string& to) {
  struct stat st;
  if (fstatat(folder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENOTSUP;
  if (gNoHardLinks) return ENOTSUP;
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return Unsupported(errno) ? ENOTSUP : errno;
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

int RenameNoReplace(const std::string& from, const std::string& to) { return RenameNoReplaceAt(AT_FDCWD, from, to); }

int RenameNoReplaceAt(int folder, const std::string& from, const std::string& to) {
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
  // replaced. The swaps run under locks on the files they move and check the result.
  struct stat st;
  if (fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ErrnoOr0(renameat(folder, from.c_str(), folder, to.c_str()));
}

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

// The signal the kernel announces a lease break with: a real-time one, so that breaks that come
// together are queued one by one (a standard signal would merge them) and carry the descriptor
// in si_fd. SIGIO stays free for the program's own use.
int LeaseSignal() { return SIGRTMIN + 4; }

// The descriptors that hold a lease, for the handler to look through: a full table leaves the
// extra ones to si_fd alone.
constexpr int kLeaseSlots = 1024;
std::atomic<int> gLeased[kLeaseSlots];

void NoteLeased(int fd, bool on) {
  for (auto& slot : gLeased) {
    int expected = on ? -1 : fd;
    if (slot.compare_exchange_strong(expected, on ? fd : -1)) return;
  }
}

void GiveUpIfBroken(int fd) {
  // A lease being broken reads as the type it is broken to (F_UNLCK for a read lease).
  if (fd >= 0 && fcntl(fd, F_GETLEASE) != F_RDLCK) fcntl(fd, F_SETLEASE, F_UNLCK);
}

// Every lease being broken is given up at once, so that the writer's open goes on; its holder
// finds it gone (LeaseHeld) and counts the break as a write. Besides the one the signal names,
// the handler looks at every lease held, in case a break's own signal was lost (a full queue of
// real-time signals falls back to SIGIO). It keeps errno for the code it interrupted.
void GiveUpBrokenLeases(int, siginfo_t* info, void*) {
  const int saved = errno;
  if (info && info->si_fd >= 0) GiveUpIfBroken(info->si_fd);
  for (const auto& slot : gLeased) GiveUpIfBroken(slot.load());
  errno = saved;
}

bool IsOurHandler(const struct sigaction& sa) {
  return (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction == GiveUpBrokenLeases;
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

// Whether a lease may be taken: the engine's signal is handled by its handler (installed here
// when the signal is at its default) and not blocked in this thread. SIGIO, which the kernel
// sends only when the queue of real-time signals is full, is taken too where it is at its
// default (else that signal would end the process); where another handles or ignores it, that
// rare break is seen at the trim's next look at the lease.
bool LeaseSignalOurs() {
  static const bool installed = [] {
    for (auto& slot : gLeased) slot.store(-1);
    const bool ours = HandleIfFree(LeaseSignal());
    if (ours) HandleIfFree(SIGIO);
    return ours;
  }();
  if (!installed) return false;
  struct sigaction now {};
  sigset_t blocked;
  sigemptyset(&blocked);
  return sigaction(LeaseSignal(), nullptr, &now) == 0 && IsOurHandler(now) &&
         pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, LeaseSignal()) == 0;
}

}  // namespace

int TakeReadLease(int fd, int& error) {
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
  if (!LeaseSignalOurs()) {
    error = ENOTSUP;
    return -1;
  }
  // The lease is taken on an open of its own of the same inode (through /proc, which reopens the
  // file fd is open on, wherever its name is now): it lasts until closed, while the container may
  // close its descriptor, and it carries none of the container's locks (a shared flock on a
  // descriptor both held would keep this process's own exclusive hold out). Without /proc no
  // lease is taken.
  const int held = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (held < 0) {
    error = errno == ENOENT ? ENOTSUP : errno;
    return -1;
  }
  struct stat same {};
  if (fstat(held, &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino) {
    close(held);
    error = ENOTSUP;
    return -1;
  }
  if (fcntl(held, F_SETSIG, LeaseSignal()) != 0 || fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
    error = errno != 0 ? errno : EINVAL;
    close(held);
    return -1;
  }
  // Listed only once held: the handler gives up whatever listed lease it finds not held.
  NoteLeased(held, true);
  return held;
}

void ReleaseLease(int fd) {
  if (fd < 0) return;
  NoteLeased(fd, false);
  close(fd);
}

bool LeaseNotGranted(int error) {
  // EINVAL: the file system has no leases; EACCES: the file belongs to another user and this
  // process may not take leases; ENOTSUP: the lease signal is not the engine's.
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EACCES ||
         error == EPERM;
}

bool LeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_RDLCK; }

bool OthersWriteUnseen(int fd) {
  // The magic numbers of <linux/magic.h> and of the network file systems' own headers.
  constexpr unsigned long kTypes[] = {
      0x65735546,  // FUSE (fuse and fuseblk, virtiofs too)
      0x6969,      // NFS
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2/3
      0x517B,      // SMB (old)
      0x01021997,  // 9p
      0x00C36400,  // Ceph
      0x6B414653,  // AFS (kAFS)
      0x5346414F,  // AFS (OpenAFS)
      0x73757245,  // Coda
      0x0BD00BD0,  // Lustre
      0x7461636F,  // OCFS2
      0x01161970,  // GFS2
      0x47504653,  // GPFS
      0x013111A8,  // IBRIX
      0x19830326,  // FhGFS/BeeGFS
  };
  struct statfs fs {};
  // A volume that cannot be examined is taken for one whose writers go unseen.
  if (fstatfs(fd, &fs) != 0) return true;
  const auto type = static_cast<unsigned long>(static_cast<unsigned int>(fs.f_type));
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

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

int ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  entries.clear();
  int error = 0;
  const std::vector<std::string> names = ListFolderNames(folder, error);
  for (const std::string& n : names) {
    const std::string path = InFolder(folder, n);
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

bool ChangeTimeIsKept(const std::string& path) {
  // The magic numbers of <linux/magic.h>: FUSE (fuse and fuseblk alike), exFAT, FAT.
  constexpr unsigned long kFuse = 0x65735546, kExFat = 0x2011BAB0, kFat = 0x4d44;
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type != kFuse && type != kExFat && type != kFat;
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
