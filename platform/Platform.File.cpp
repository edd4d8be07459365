#include "platform/Platform.File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Platform.Folder.h"
#include "platform/Platform.System.h"

namespace {

// Magic numbers of statfs f_type for the file systems that matter to us.
constexpr unsigned long kMsdosMagic = 0x4d44;  // vfat, msdos
constexpr unsigned long kExfatMagic = 0x2011BAB0;
constexpr unsigned long kHfsMagic = 0x4244;
constexpr unsigned long kHfsPlusMagic = 0x482b;
constexpr unsigned long kFuseMagic = 0x65735546;  // fuse and fuseblk alike

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes a lock of the given kind without waiting. Both lock families are tried because they do
// not see each other: a holder of an exclusive flock() is invisible to fcntl() locks and the
// other way round. A file system that supports neither lock (some network or FUSE file systems)
// is taken as unlocked: only a lock refused because someone holds one counts as a conflict.
TOsError TakeLock(int fd, bool exclusive) {
  int r;
  do {
    r = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EWOULDBLOCK) return OsLockConflict();

  struct flock fl {};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long it grows
  if (exclusive) {
    // Only test: holding a write lock would make our own later opens of the file fail.
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) return OsLockConflict();
  } else if (::fcntl(fd, F_OFD_SETLK, &fl) != 0 && (errno == EAGAIN || errno == EACCES)) {
    return OsLockConflict();
  }
  return 0;
}

// Values no errno takes: the path names something other than a plain file, one for each kind.
constexpr TOsError kNotAFileDirectory = -20;
constexpr TOsError kNotAFileBlockDevice = -21;
constexpr TOsError kNotAFileCharDevice = -22;
constexpr TOsError kNotAFileFifo = -23;
constexpr TOsError kNotAFileSocket = -24;
constexpr TOsError kNotAFileOther = -25;

TOsError NotAFileCode(mode_t mode) {
  if (S_ISDIR(mode)) return kNotAFileDirectory;
  if (S_ISBLK(mode)) return kNotAFileBlockDevice;
  if (S_ISCHR(mode)) return kNotAFileCharDevice;
  if (S_ISFIFO(mode)) return kNotAFileFifo;
  if (S_ISSOCK(mode)) return kNotAFileSocket;
  return kNotAFileOther;
}

// Only plain files hold images: anything else (a folder, a device, a FIFO, a socket) is refused
// before a read could wait on it, whatever name leads to it. A device is no image file even when
// it holds a disk: its size is no file size, and a replace would rename the device's node. The
// descriptor, opened without blocking, is made blocking again.
TOsError CheckFileKind(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return NotAFileCode(st.st_mode);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

// The code of a failed open: a socket cannot be opened at all (ENXIO), nor can a device node
// without a driver, so what the name leads to says what it is, as for the kinds that open.
TOsError NotAFileOrErrno(const std::string& path) {
  const int e = errno;
  struct stat st {};
  if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotAFileCode(st.st_mode);
  return e;
}

// Probes for exclusive use and gives the probe's flock back.
TOsError ProbeExclusive(int fd) {
  TOsError e = TakeLock(fd, true);
  ::flock(fd, LOCK_UN);
  return e;
}

std::string DecodeMountField(const std::string& s) {
  // The mount table writes space, tab, newline and backslash as \ooo.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool UnderMountPoint(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return true;
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// One line of the mount table, its fields decoded.
struct TMountEntry {
  std::string Point;
  std::string Type;
  std::string Source;   // the device or file the volume is read from, as the mount names it
  std::string Numbers;  // "major:minor" of the volume's device
};

// One line of /proc/self/mountinfo, its fields decoded; false for a line that is not one.
bool ParseMountLine(const std::string& line, TMountEntry& entry) {
  std::istringstream fields(line);
  std::string id, parent, devNumbers, root, point;
  if (!(fields >> id >> parent >> devNumbers >> root >> point)) return false;
  std::string word, type, source;
  while (fields >> word && word != "-") {
  }
  if (!(fields >> type)) return false;
  fields >> source;
  entry = {DecodeMountField(point), DecodeMountField(type), DecodeMountField(source), devNumbers};
  return true;
}

// The mount that holds a canonical path: the longest mount point that contains it; of equal ones
// the last mounted (it hides the others).
bool FindMount(const std::string& canonical, TMountEntry& mount) {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return false;
  std::string line;
  bool found = false;
  TMountEntry entry;
  while (std::getline(in, line)) {
    if (!ParseMountLine(line, entry) || !UnderMountPoint(canonical, entry.Point)) continue;
    if (!found || entry.Point.size() >= mount.Point.size()) {
      mount = entry;
      found = true;
    }
  }
  return found;
}

// The mount of the volume whose device numbers are these ("major:minor"): every mount of one
// volume (bind mounts included) names the same type and source.
bool FindMountOfDevice(const std::string& numbers, TMountEntry& mount) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (in && std::getline(in, line)) {
    if (ParseMountLine(line, mount) && mount.Numbers == numbers) return true;
  }
  return false;
}

// The file system udev's database names for a block device ("exfat", "vfat", ...); readable by
// every user, and present wherever udev runs.
std::string UdevVolumeType(const std::string& numbers) {
  std::ifstream in("/run/udev/data/b" + numbers);
  const std::string key = "E:ID_FS_TYPE=";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  }
  return std::string();
}

// The file system whose boot sector or volume header begins the device or file, in udev's names,
// for the kinds whose answers matter here (holes and the 4 GiB limit); empty when it cannot be
// read (another user's device) or is none of them.
std::string SignatureVolumeType(const std::string& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) return std::string();
  const int fd = OpenRetry(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::string();
  char b[1026] = {};
  ssize_t got;
  do {
    got = ::pread(fd, b, sizeof b, 0);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof b)) return std::string();
  const auto at = [&](size_t offset, const char* text) {
    return std::memcmp(b + offset, text, std::strlen(text)) == 0;
  };
  if (at(3, "EXFAT   ")) return "exfat";
  if (at(3, "NTFS    ")) return "ntfs";
  const bool bootSignature = static_cast<uint8_t>(b[510]) == 0x55 && static_cast<uint8_t>(b[511]) == 0xAA;
  if (bootSignature && (at(54, "FAT12   ") || at(54, "FAT16   ") || at(54, "FAT     ") || at(82, "FAT32   "))) {
    return "vfat";
  }
  if (at(1024, "H+") || at(1024, "HX")) return "hfsplus";
  return std::string();
}

// The file system a FUSE daemon's subtype ("fuse.fusefat") names, in udev's names.
std::string SubtypeVolumeType(const std::string& type) {
  const size_t dot = type.find('.');
  if (dot == std::string::npos) return std::string();
  const std::string subtype = type.substr(dot + 1);
  if (subtype == "fusefat" || subtype == "vfat" || subtype == "msdos") return "vfat";
  if (subtype == "exfat" || subtype == "fuse-exfat" || subtype == "exfat-fuse") return "exfat";
  return std::string();
}

// A FUSE mount names only "fuse" or "fuseblk" as its type (with the daemon's subtype at most),
// and statfs answers FUSE's own magic, whatever the daemon serves (exfat-fuse, ntfs-3g and a FAT
// daemon alike): what the volume is comes from the subtype, udev's database, or the first
// sectors of the device or file the daemon reads.
std::string FuseVolumeType(const TMountEntry& mount) {
  if (mount.Type != "fuseblk" && mount.Type.rfind("fuseblk.", 0) != 0 && mount.Type != "fuse" &&
      mount.Type.rfind("fuse.", 0) != 0) {
    return std::string();
  }
  std::string type = SubtypeVolumeType(mount.Type);
  if (type.empty() && mount.Type.rfind("fuseblk", 0) == 0) type = UdevVolumeType(mount.Numbers);
  if (type.empty() && !mount.Source.empty() && mount.Source[0] == '/') type = SignatureVolumeType(mount.Source);
  return type;
}

// Without a mount table: climb while the device stays the same.
std::string MountPointByDevice(const std::string& canonical) {
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return std::string();
  std::string cur = canonical;
  while (cur != "/") {
    std::string parent = OsParentPath(cur);
    struct stat ps {};
    if (::stat(parent.c_str(), &ps) != 0 || ps.st_dev != st.st_dev) break;
    cur = parent;
  }
  return cur;
}

// ---- Whether a volume whose file system cannot be named keeps holes

// The scratch file of the test: 4 KiB written at its start and at its end, 4 MiB apart, as the
// raw writer leaves the blocks it skips; far more than a cluster of any volume that keeps holes.
constexpr int64_t kProbeLength = int64_t{4} << 20;
constexpr int64_t kProbePiece = 4096;

std::atomic<int64_t> gHoleProbes{0};

constexpr char kScratchPrefix[] = ".palinx-holes-";
// The probe link that tells whether a volume's inode numbers follow names: a file of this prefix
// (PID "-" eight hexadecimal digits) and, for a moment, its second name (the same and "-2").
constexpr char kNumbersProbePrefix[] = ".palinx-probe-";
constexpr char kProbeSecondEnding[] = "-2";

// The process a scratch file's name gives (a prefix above, PID, "-" and more), or 0 when the name
// is no such one.
pid_t ScratchFileOwner(const std::string& name) {
  for (const char* prefix : {kScratchPrefix, kNumbersProbePrefix}) {
    const size_t from = std::strlen(prefix);
    if (name.compare(0, from, prefix) != 0) continue;
    const size_t dash = name.find('-', from);
    if (dash == std::string::npos || dash == from || dash - from > 9 || dash + 1 == name.size()) return 0;
    pid_t pid = 0;
    for (size_t i = from; i < dash; ++i) {
      if (name[i] < '0' || name[i] > '9') return 0;
      pid = pid * 10 + (name[i] - '0');
    }
    return pid;
  }
  return 0;
}

// The first name of a probe's second name; empty for every other name.
std::string ProbeFirstName(const std::string& name) {
  const size_t tail = sizeof kProbeSecondEnding - 1;
  if (name.rfind(kNumbersProbePrefix, 0) != 0 || name.size() <= tail ||
      name.compare(name.size() - tail, tail, kProbeSecondEnding) != 0) {
    return std::string();
  }
  return name.substr(0, name.size() - tail);
}

// A run killed while its scratch file or its probe stood left it for good. Before a new one is
// made beside them, those are removed whose process has ended and which nobody holds locked (a
// running test or probe locks its own, so a process of another namespace that merely looks ended
// keeps it). A probe's second name goes only where its first is gone: where the volume keeps a
// lock per name, the lock on the first holds nothing under the second, and a probe makes the
// second after the first and removes it before.
std::vector<std::string> RemoveKilledScratchFiles(const std::string& folder) {
  std::vector<std::string> removed;
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return removed;
  std::vector<std::string> killed;
  while (const dirent* entry = ::readdir(listing)) {
    const pid_t owner = ScratchFileOwner(entry->d_name);
    if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) killed.push_back(entry->d_name);
  }
  ::closedir(listing);
  // By name: a probe's first name before its second.
  std::sort(killed.begin(), killed.end());
  const std::string inFolder = folder + (folder.back() == '/' ? "" : "/");
  for (const std::string& name : killed) {
    const std::string path = inFolder + name;
    const std::string first = ProbeFirstName(name);
    struct stat st {};
    if (!first.empty() && ::lstat((inFolder + first).c_str(), &st) == 0) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlink(path.c_str()) == 0) {
      removed.push_back(name);
    }
    ::close(fd);
  }
  return removed;
}

// A scratch file, locked while it stands, closed and then deleted whatever happened (closed
// first: on a FUSE volume a file deleted while open lingers as a hidden file until its last
// close).
class TScratchFile {
 public:
  explicit TScratchFile(const std::string& folder) {
    static std::atomic<uint32_t> serial{0};
    if (!folder.empty()) RemoveKilledScratchFiles(folder);
    path_ = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + kScratchPrefix +
            std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd_ = OpenRetry(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~TScratchFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;
  int Fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// 1 when a file written only at its start and its end takes less room on the volume of folder than
// its length, 0 when it takes all of it (the volume keeps no holes), -1 when that cannot be told:
// the folder cannot be written (a read-only folder or volume), the volume is full, or the blocks
// say neither.
int ProbeHoles(const std::string& folder) {
  const TScratchFile scratch(folder);
  if (scratch.Fd() < 0) return -1;
  ++gHoleProbes;
  const std::vector<char> piece(static_cast<size_t>(kProbePiece), 'p');
  for (const int64_t at : {int64_t{0}, kProbeLength - kProbePiece}) {
    int64_t done = 0;
    if (OsWriteAt(scratch.Fd(), at, piece.data(), kProbePiece, done) != 0 || done != kProbePiece) return -1;
  }
  if (OsFlush(scratch.Fd()) != 0) return -1;
  // Asked of the volume itself, past the attributes a FUSE mount keeps cached.
  struct statx sx {};
  if (::statx(scratch.Fd(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BLOCKS, &sx) != 0 ||
      (sx.stx_mask & STATX_BLOCKS) == 0) {
    return -1;
  }
  const auto taken = static_cast<int64_t>(sx.stx_blocks) * 512;
  if (taken >= kProbeLength) return 0;
  return taken <= kProbeLength / 2 ? 1 : -1;
}

std::mutex gHolesMutex;
std::map<std::string, bool> gHolesKept;  // by volume: whether it keeps holes

// Whether a volume whose file system cannot be named keeps no holes, told by a scratch file in
// folder once per volume (its device, as the mount names it). Only a definite answer is kept: a
// folder that cannot be written tells nothing (the answer is then that holes are kept, as before,
// with unknown set), and the next folder asked of the volume tries again.
bool KeepsNoHolesByProbe(const std::string& folder, const TMountEntry& mount, uint64_t device, bool& unknown) {
  const std::string key =
      std::to_string(device) + '\n' + mount.Numbers + '\n' + mount.Point + '\n' + mount.Type + '\n' + mount.Source;
  {
    const std::lock_guard<std::mutex> lock(gHolesMutex);
    const auto known = gHolesKept.find(key);
    if (known != gHolesKept.end()) return !known->second;
  }
  const int holes = ProbeHoles(folder);
  unknown = holes < 0;
  if (holes < 0) return false;
  const std::lock_guard<std::mutex> lock(gHolesMutex);
  gHolesKept[key] = holes == 1;
  return holes == 0;
}

}  // namespace

int64_t OsHoleProbeCount() { return gHoleProbes.load(); }

std::vector<std::string> OsRemoveKilledScratchFiles(const std::string& folder) {
  return folder.empty() ? std::vector<std::string>() : RemoveKilledScratchFiles(folder);
}

bool OsIsPassingName(const std::string& name) { return name.rfind(".palinx-", 0) == 0; }

namespace {

// The programs that read a file system of their own kind from a device or an image file, by the
// name of their executable: what a daemon's options cannot change (its mount's type, source and
// kind of device are all its options to give).
bool IsDiskDaemonProgram(const std::string& exe) {
  static const char* const kPrograms[] = {"ntfs-3g",    "lowntfs-3g", "mount.exfat-fuse",
                                          "exfat-fuse", "fusefat",    "fuse2fs"};
  const std::string name = exe.substr(exe.find_last_of('/') + 1);
  for (const char* program : kPrograms) {
    if (name == program) return true;
  }
  return false;
}

std::string LinkText(const std::string& link) {
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The number the kernel gives the FUSE connection a descriptor of /dev/fuse serves ("fuse_connection:"
// in its fdinfo: the volume's device number); empty where the kernel shows none.
std::string FuseConnectionOf(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  const std::string key = "fuse_connection:";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t at = line.find_first_not_of(" \t", key.size());
    return at == std::string::npos ? std::string() : line.substr(at);
  }
  return std::string();
}

// Who serves a FUSE volume, as far as this process may look at the others.
enum TFuseServer {
  fsUnseen,      // no process this one may look at serves it, or the kernel numbers no connection
  fsDiskDaemon,  // a known disk daemon serves it
  fsOther,       // some other program serves it
};

// Looks at the descriptors of every process this one may look at: the one holding /dev/fuse for
// the volume's connection is its daemon. holdsSource tells whether a known disk daemon holds
// source (a path) open, which is all there is to go by where the kernel numbers no connection.
TFuseServer FuseServerOf(const std::string& connection, const std::string& source, bool& holdsSource) {
  holdsSource = false;
  DIR* procs = ::opendir("/proc");
  if (!procs) return fsUnseen;
  TFuseServer server = fsUnseen;
  while (const dirent* entry = ::readdir(procs)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string proc = "/proc/" + pid;
    DIR* fds = ::opendir((proc + "/fd").c_str());
    if (!fds) continue;
    bool serves = false, holds = false;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      const std::string target = LinkText(proc + "/fd/" + fd->d_name);
      if (target == "/dev/fuse") {
        serves = serves || FuseConnectionOf(proc + "/fdinfo/" + fd->d_name) == connection;
      } else if (!source.empty() && target == source) {
        holds = true;
      }
    }
    ::closedir(fds);
    if (!serves && !holds) continue;
    const bool daemon = IsDiskDaemonProgram(LinkText(proc + "/exe"));
    if (serves) {
      server = daemon ? fsDiskDaemon : fsOther;
      break;
    }
    holdsSource = holdsSource || daemon;
  }
  ::closedir(procs);
  return server;
}

}  // namespace

bool OsFuseServesFolder(TOsHandle handle, std::string& source) {
  source.clear();
  struct stat st {};
  if (::fstat(handle, &st) != 0) return true;
  TMountEntry mount;
  if (!FindMountOfDevice(std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)), mount)) {
    return true;
  }
  // The kernel numbers a connection by its volume's device number, in its own encoding.
  const std::string connection = std::to_string((uint64_t{major(st.st_dev)} << 20) | minor(st.st_dev));
  source = mount.Source;
  // A daemon's mount type, source and even the device the kernel opens for it (fuseblk, with
  // -o blkdev) are options it is given: the program that serves the volume tells, found by the
  // connection its /dev/fuse descriptor serves.
  bool holdsSource = false;
  const TFuseServer server =
      FuseServerOf(connection, source.empty() || source[0] != '/' ? std::string() : source, holdsSource);
  if (server != fsUnseen) return server == fsOther;
  // Where the daemon cannot be looked at (another user's) or the kernel numbers no connection,
  // its kind is taken from its mount. fuseblk: the kernel opened a block device for the daemon.
  if (mount.Type == "fuseblk" || mount.Type.rfind("fuseblk.", 0) == 0) return false;
  // The daemons that read a file system of their own kind, known by the type they mount as
  // (fuse2fs mounts as the ext kind it found).
  static const char* const kDiskDaemons[] = {"fuse.ntfs-3g", "fuse.ntfs", "fuse.fuse2fs",
                                             "fuse.ext2",    "fuse.ext3", "fuse.ext4"};
  if (!SubtypeVolumeType(mount.Type).empty()) return false;
  for (const char* type : kDiskDaemons) {
    if (mount.Type == type) return false;
  }
  // ntfs-3g reading an image file mounts with no subtype at all, naming the file as its source:
  // such a plain "fuse" mount counts as one only where a disk daemon holds that file open (a
  // passthrough may name any file as its source with -o fsname=).
  return mount.Type != "fuse" || !holdsSource;
}

TOsError OsLockConflict() { return EWOULDBLOCK; }

bool OsIsNotAFile(TOsError code) { return code <= kNotAFileDirectory && code >= kNotAFileOther; }

std::string OsNotAFileKind(TOsError code) {
  switch (code) {
    case kNotAFileDirectory:
      return "a directory";
    case kNotAFileBlockDevice:
      return "a block device";
    case kNotAFileCharDevice:
      return "a character device";
    case kNotAFileFifo:
      return "a FIFO";
    case kNotAFileSocket:
      return "a socket";
    default:
      return "neither a file nor a folder";
  }
}

bool OsIsInUse(TOsError code) { return code == EWOULDBLOCK || code == EBUSY || code == ETXTBSY; }

TOsErrorCause OsErrorCause(TOsError code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return ocDiskFull;
    case ENOENT:
    case ENOTDIR:
      return ocNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ocAccessDenied;
    default:
      return ocOther;
  }
}

TOsError OsOpenForReading(const std::string& path, TOsHandle& handle) {
  handle = kOsNoHandle;
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return NotAFileOrErrno(path);
  const TOsError kind = CheckFileKind(fd);
  if (kind != 0) {
    ::close(fd);
    return kind;
  }
  if (const TOsError e = TakeLock(fd, false); e != 0) {
    ::close(fd);
    return e;
  }
  handle = fd;
  return 0;
}

namespace {

constexpr char kHiddenStart[] = ".palinx-";
constexpr size_t kHiddenDigits = 8;  // of the name's part, and again of the random part

// What the file name of path gives the hidden names of its creates.
uint32_t HiddenNameHash(const std::string& path) {
  const size_t slash = path.rfind('/');
  uint32_t hash = 2166136261u;
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
    hash = (hash ^ static_cast<unsigned char>(path[i])) * 16777619u;
  }
  return hash;
}

// The hidden name a create takes on its way to path: a start that every create of that path
// shares (so that what a kill left can be found again), then random letters of its own. Short,
// so that a path of the longest name has one.
std::string HiddenCreatePrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  char part[32];
  std::snprintf(part, sizeof part, "%s%08x-", kHiddenStart, HiddenNameHash(path));
  return folder + part;
}

// Whether name is one a create gives its file on the way to another name (".palinx-" and two
// groups of eight small hexadecimal digits, as HiddenCreatePrefix and the random part write
// them), and the part the name it was on its way to gives.
bool IsHiddenCreateName(const std::string& name, uint32_t& hash) {
  const size_t start = sizeof kHiddenStart - 1;
  if (name.size() != start + 2 * kHiddenDigits + 1 || name.compare(0, start, kHiddenStart) != 0 ||
      name[start + kHiddenDigits] != '-') {
    return false;
  }
  hash = 0;
  for (size_t i = start; i < name.size(); ++i) {
    if (i == start + kHiddenDigits) continue;
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (i < start + kHiddenDigits) hash = hash * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return true;
}

bool gHiddenAlways = false;
std::function<void(const std::string& hidden)> gHiddenHook;
std::function<void(const std::string& path)> gLinkedCreateHook;

// The new file's shared flock, taken before anyone can see the file: refused only while another
// process holds a lock on it, which is an error. A volume that keeps no locks holds none.
TOsError LockNewFile(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  if (errno == EWOULDBLOCK) return OsLockConflict();
  return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? 0 : errno;
}

TOsError HoldAndPrepare(int fd, const TOsPrepare& prepare) {
  TOsError e = LockNewFile(fd);
  if (e == 0 && prepare) e = prepare(fd);
  return e;
}

}  // namespace

namespace {

// The volume a descriptor's file is on, as long as it stays mounted: its device number, and the
// mount's own number where the system tells it (a FUSE volume mounted later may get the device
// number of one unmounted before).
std::pair<uint64_t, uint64_t> VolumeKeyOf(int fd, const struct stat& st) {
  struct statx sx {};
  const bool mount = ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0;
  return {static_cast<uint64_t>(st.st_dev), mount ? static_cast<uint64_t>(sx.stx_mnt_id) : 0};
}

std::mutex gNumberedMutex;
std::map<std::pair<uint64_t, uint64_t>, bool> gNumbersFollowNames;  // under gNumberedMutex

// Asks the volume of the folder once: a new file there is linked to a second name, and the two
// names have one inode number (ext4, ntfs-3g, a daemon that gives numbers of its own) or one each
// (sshfs, mergerfs by default: the daemon numbers each name it is asked about). Where no second
// name can be made (exfat-fuse, FAT), a file has one name at a time, and a rename takes its number
// along: the numbers hold. False as well when the folder cannot take the probe: nothing then shows
// that they do not hold, and files of two numbers are taken for two files.
bool ProbeNumbersFollowNames(const std::string& folder) {
  uint32_t r = 0;
  if (!OsRandomBytes(&r, sizeof r)) return false;
  char name[64];
  std::snprintf(name, sizeof name, "/%s%d-%08x", kNumbersProbePrefix, static_cast<int>(::getpid()), r);
  // What probes killed here left goes first; this one is locked while it stands.
  RemoveKilledScratchFiles(folder.empty() ? "/" : folder);
  const std::string one = folder + name;
  const std::string two = one + kProbeSecondEnding;
  const int fd = OpenRetry(one.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX | LOCK_NB);
  bool follow = false;
  if (::link(one.c_str(), two.c_str()) == 0) {
    struct stat a {};
    struct stat b {};
    struct stat c {};
    follow = ::fstat(fd, &a) == 0 && ::lstat(one.c_str(), &b) == 0 && ::lstat(two.c_str(), &c) == 0 &&
             (a.st_ino != c.st_ino || b.st_ino != c.st_ino);
    ::unlink(two.c_str());
  }
  ::unlink(one.c_str());
  ::close(fd);
  return follow;
}

// Whether the FUSE volume of other (a descriptor opened by a name) numbers names rather than
// files, asked of it once while it is mounted.
bool NumbersFollowNames(int other, const struct stat& st) {
  const std::pair<uint64_t, uint64_t> key = VolumeKeyOf(other, st);
  {
    const std::lock_guard<std::mutex> lock(gNumberedMutex);
    const auto found = gNumbersFollowNames.find(key);
    if (found != gNumbersFollowNames.end()) return found->second;
  }
  char target[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(other);
  const ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return false;
  const std::string path(target, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  const bool follow = ProbeNumbersFollowNames(slash == 0 ? std::string() : path.substr(0, slash));
  const std::lock_guard<std::mutex> lock(gNumberedMutex);
  gNumbersFollowNames[key] = follow;
  return follow;
}

}  // namespace

// Whether two descriptors are of one file, other opened by a name. A FUSE volume whose daemon gives no inode numbers of
// its own (sshfs, mergerfs with its default options, any libfuse daemon without them) numbers
// each name it is asked about: a file linked to a second name has another number there, while a
// descriptor opened by the first name keeps that one's. There (and only there: a probe link tells,
// once a volume) what such a volume keeps per file must agree instead: its kind and mode, owner,
// size and modification time, and the first bytes it holds (a new file's record, or nothing yet).
// The change time moves with the link itself. Where the numbers hold (ntfs-3g, exfat-fuse), two
// numbers are two files, however alike: a new version of a disk with its times kept is another
// file.
bool DescriptorsOfOneFile(int fd, int other) {
  struct stat a {};
  struct stat b {};
  if (::fstat(fd, &a) != 0 || ::fstat(other, &b) != 0 || a.st_dev != b.st_dev) return false;
  if (a.st_ino == b.st_ino) return true;
  // Asked of the descriptor opened by name: mergerfs answers a statfs of a file whose name went
  // with ESTALE.
  struct statfs fs {};
  if (::fstatfs(other, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != kFuseMagic) return false;
  if (!NumbersFollowNames(other, b)) return false;
  if (a.st_mode != b.st_mode || a.st_uid != b.st_uid || a.st_gid != b.st_gid || a.st_size != b.st_size ||
      a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec) {
    return false;
  }
  char x[512];
  char y[512];
  const ssize_t n = ::pread(fd, x, sizeof x, 0);
  return n >= 0 && ::pread(other, y, sizeof y, 0) == n && std::memcmp(x, y, static_cast<size_t>(n)) == 0;
}

namespace {

// The folders whose turns this thread holds, by device and inode, outermost first.
thread_local std::vector<std::pair<uint64_t, uint64_t>> tTurnsHeld;
// The folders whose turn a wait ran out on: their holder is stuck, and later turns there are
// tried once without waiting, until one is taken again.
std::mutex gStuckMutex;
std::vector<std::pair<uint64_t, uint64_t>> gStuckTurns;  // under gStuckMutex

bool TurnIsStuck(const std::pair<uint64_t, uint64_t>& key) {
  const std::lock_guard<std::mutex> lock(gStuckMutex);
  return std::find(gStuckTurns.begin(), gStuckTurns.end(), key) != gStuckTurns.end();
}

void NoteStuckTurn(const std::pair<uint64_t, uint64_t>& key, bool stuck) {
  const std::lock_guard<std::mutex> lock(gStuckMutex);
  const auto found = std::find(gStuckTurns.begin(), gStuckTurns.end(), key);
  if (stuck && found == gStuckTurns.end()) gStuckTurns.push_back(key);
  if (!stuck && found != gStuckTurns.end()) gStuckTurns.erase(found);
}

}  // namespace

TOsFolderTurn::TOsFolderTurn(TOsHandle at, const std::string& folder) {
  do {
    fd_ = ::openat(at < 0 ? AT_FDCWD : at, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
  device_ = static_cast<uint64_t>(st.st_dev);
  inode_ = static_cast<uint64_t>(st.st_ino);
  const std::pair<uint64_t, uint64_t> key{device_, inode_};
  if (std::find(tTurnsHeld.begin(), tTurnsHeld.end(), key) != tTurnsHeld.end()) {
    held_ = true;  // this thread's own, taken further out
    return;
  }
  const bool stuck = TurnIsStuck(key);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stuck ? 0 : kOsTurnWaitMs);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = outermost_ = true;
      break;
    }
    // A folder that takes no locks gives no turns: the runs go on as without them.
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (held_) tTurnsHeld.push_back(key);
  if (held_ == stuck) NoteStuckTurn(key, !held_);
}

TOsFolderTurn::~TOsFolderTurn() {
  if (outermost_) {
    const auto found = std::find(tTurnsHeld.begin(), tTurnsHeld.end(), std::pair<uint64_t, uint64_t>{device_, inode_});
    if (found != tTurnsHeld.end()) tTurnsHeld.erase(found);
  }
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Whether path names the file open at fd (a link at path names no file of ours).
bool NameLeadsTo(int fd, const std::string& path) {
  const int named = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (named < 0) return false;
  const bool same = DescriptorsOfOneFile(fd, named);
  ::close(named);
  return same;
}

// A file made without a name in path's folder, held and prepared, then linked to path (a link
// never replaces a name, and a kill before it leaves nothing) in the folder's turn, which the
// caller keeps until the file is held under its name. False when the volume (or the system)
// makes no such file or cannot link it; otherwise result is 0 or the errno, and EEXIST when the
// name is taken.
bool CreateWithoutName(const std::string& path, const TOsPrepare& prepare, int& handle, TOsError& result,
                       std::optional<TOsFolderTurn>& turn) {
  handle = kOsNoHandle;
  const std::string folder = FolderOfPath(path);
  const int fd = OpenRetry(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  result = HoldAndPrepare(fd, prepare);
  if (result != 0) {
    ::close(fd);
    return true;
  }
  turn.emplace(folder);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  if (rc != 0 && errno == ENOENT) rc = ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
  if (rc != 0) {
    result = errno;
    ::close(fd);
    return result == EEXIST;
  }
  handle = fd;
  return true;
}

// How long a new file's hold under its name waits for other runs' looks to let go of it: a look
// (OsIsHeld, OsCheckExclusive) holds the file exclusively only from its flock to its close.
constexpr int kNamedHoldAttempts = 2000;
constexpr auto kNamedHoldPause = std::chrono::milliseconds(1);

// The shared flock of a new file's descriptor opened by its name. Where a volume numbers names
// (sshfs, mergerfs), the kernel keeps a lock per name, and another run that looks whether the
// name is held in that moment refuses it for as long as the look lasts: the hold is asked for
// again until the look is over. A hold still refused then is another program's.
TOsError HoldUnderName(int named) {
  TOsError e = LockNewFile(named);
  for (int attempt = 0; e == OsLockConflict() && attempt < kNamedHoldAttempts; ++attempt) {
    std::this_thread::sleep_for(kNamedHoldPause);
    e = LockNewFile(named);
  }
  return e;
}

// The descriptor of a new file is swapped for one opened by its name, held as well before the
// first lets go: the first knows the file by no name, or by a hidden one gone since, and that is
// what /proc and tools such as strace would tell of it. Where the volume numbers names, the
// first is a file of another number too, whose reads need not show what was written through the
// other: a file whose name cannot be held is not written, since other runs would find it unheld
// and take it for a killed one's (OsLockConflict()). EEXIST when the name no longer leads to the
// file; a name that cannot be opened keeps the first descriptor.
TOsError TakeNamedDescriptor(int& fd, const std::string& path) {
  const int named = OpenRetry(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (named < 0) return 0;
  if (!DescriptorsOfOneFile(fd, named)) {
    ::close(named);
    return EEXIST;
  }
  const TOsError held = HoldUnderName(named);
  const int flags = ::fcntl(named, F_GETFL);
  if (held != 0 || flags < 0 || ::fcntl(named, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(named);
    return held == OsLockConflict() ? held : 0;
  }
  ::close(fd);
  fd = named;
  return 0;
}

// The same, where the volume makes no file without a name: under a hidden name of its own in
// path's folder, then renamed to path without replacing anything, in the folder's turn.
TOsError CreateUnderHiddenName(const std::string& path, const TOsPrepare& prepare, int& handle,
                               std::optional<TOsFolderTurn>& turn) {
  handle = kOsNoHandle;
  const std::string prefix = HiddenCreatePrefix(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint32_t r = 0;
    if (!OsRandomBytes(&r, sizeof r)) return EIO;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", r);
    const std::string hidden = prefix + digits;
    const int fd = OpenRetry(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    // Before this create held its file, another run's clean-up (OsRemoveKilledCreates) may have
    // taken the file for a killed create's: it holds the file locked, or has removed its name.
    // The file is left to it, and another name taken.
    TOsError e = LockNewFile(fd);
    if (e == OsLockConflict()) {
      ::close(fd);
      continue;
    }
    if (e == 0 && prepare) e = prepare(fd);
    if (e == 0 && gHiddenHook) gHiddenHook(hidden);
    if (e == 0) {
      // A rename that never replaces, or a link, that succeeded shows that the name was free and
      // names this file now. Without either (exFAT through FUSE) another create may have renamed
      // its own file over this one in the moment between the look and the rename: the name is
      // then that one's.
      bool looked = false;
      turn.emplace(FolderOfPath(path));
      e = RenameNoReplace(hidden, path, &looked);
      if (e == 0 && looked && !NameLeadsTo(fd, path)) {
        ::close(fd);
        return EEXIST;
      }
      if (e == ENOENT && PathKind(hidden) == pkNone && PathKind(FolderOfPath(hidden)) == pkFolder) {
        ::close(fd);
        turn.reset();
        continue;
      }
    }
    if (e != 0) {
      ::unlink(hidden.c_str());
      ::close(fd);
      return e;
    }
    handle = fd;
    return 0;
  }
  return EEXIST;
}

}  // namespace

TOsError OsCreateFile(const std::string& path, bool overwrite, TOsHandle& handle, const TOsPrepare& prepare) {
  handle = kOsNoHandle;
  if (!overwrite) {
    // Private until finished: the caller gives the file its final mode before showing it under
    // its own name. The shared flock tells other runs the file is being written.
    // From the link to the hold under the name, in the folder's turn: another run of ours that
    // looks at the name in between, where the volume keeps a lock per name, would find it unheld.
    std::optional<TOsFolderTurn> turn;
    TOsError e = 0;
    if (gHiddenAlways || !CreateWithoutName(path, prepare, handle, e, turn))
      e = CreateUnderHiddenName(path, prepare, handle, turn);
    if (e == 0 && gLinkedCreateHook) gLinkedCreateHook(path);
    if (e == 0) e = TakeNamedDescriptor(handle, path);
    if (e != 0 && handle != kOsNoHandle) {
      ::close(handle);
      handle = kOsNoHandle;
    }
    return e;
  }
  // Empty the file only after making sure nobody holds it: truncating first would destroy an
  // image that a running virtual machine has open.
  const int fd = OpenRetry(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  TOsError e = ProbeExclusive(fd);
  if (e == 0 && ::ftruncate(fd, 0) != 0) e = errno;
  if (e == 0 && prepare) e = prepare(fd);
  if (e != 0) {
    ::close(fd);
    return e;
  }
  handle = fd;
  return 0;
}

std::vector<std::string> OsRemoveKilledCreates(const std::string& folder, const std::function<bool(TOsHandle)>& ours,
                                               const std::string& towards) {
  std::vector<std::string> removed;
  const int dir = OpenRetry(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return removed;
  int error = 0;
  for (const auto& name : ListFolderNames(folder.empty() ? "." : folder, error)) {
    uint32_t hash = 0;
    if (!IsHiddenCreateName(name, hash) || (!towards.empty() && hash != HiddenNameHash(towards))) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // Held exclusively from here to the removal: a create that made the file and has not held it
    // yet finds it held and takes another name; one that holds it keeps it.
    struct stat st {};
    const bool unheld = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // The name may have come to lead to another file since the listing.
    const int named = unheld ? ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    const bool same = named >= 0 && DescriptorsOfOneFile(fd, named);
    if (named >= 0) ::close(named);
    if (same && ours(fd) && ::unlinkat(dir, name.c_str(), 0) == 0) removed.push_back(name);
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

void SetHiddenCreatesForTest(bool always, std::function<void(const std::string& hidden)> hook) {
  gHiddenAlways = always;
  gHiddenHook = std::move(hook);
}

void SetLinkedCreateHookForTest(std::function<void(const std::string& path)> hook) {
  gLinkedCreateHook = std::move(hook);
}

void OsClose(TOsHandle handle) {
  if (handle >= 0) ::close(handle);  // no retry on EINTR: the descriptor is gone either way
}

TOsError OsFileSize(TOsHandle handle, int64_t& size) {
  const off_t end = ::lseek(handle, 0, SEEK_END);
  if (end < 0) {
    size = -1;
    return errno;
  }
  size = static_cast<int64_t>(end);
  return 0;
}

TOsError OsReadAt(TOsHandle handle, int64_t offset, void* buffer, int64_t count, int64_t& done) {
  done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::pread(handle, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;  // end of file
    done += n;
  }
  return 0;
}

TOsError OsWriteAt(TOsHandle handle, int64_t offset, const void* buffer, int64_t count, int64_t& done) {
  done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::pwrite(handle, p + done, static_cast<size_t>(count - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    done += n;
  }
  return 0;
}

TOsError OsSetSize(TOsHandle handle, int64_t size) {
  int r;
  do {
    r = ::ftruncate(handle, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

TOsError OsStartWriteback(TOsHandle handle, int64_t offset, int64_t length) {
  return ::sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

TOsError OsWaitWriteback(TOsHandle handle, int64_t offset, int64_t length) {
  const unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  return ::sync_file_range(handle, offset, length, flags) == 0 ? 0 : errno;
}

void OsDropCachedPages(TOsHandle handle, int64_t offset, int64_t length) {
  (void)::posix_fadvise(handle, offset, length, POSIX_FADV_DONTNEED);
}

TOsError OsSetDirectReads(TOsHandle handle, bool on) {
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) return errno;
  const int wanted = on ? (flags | O_DIRECT) : (flags & ~O_DIRECT);
  if (wanted == flags) return 0;
  return ::fcntl(handle, F_SETFL, wanted) == 0 ? 0 : errno;
}

void OsPrefetch(TOsHandle handle, int64_t offset, int64_t length) {
  (void)::posix_fadvise(handle, offset, length, POSIX_FADV_WILLNEED);
}

TOsError OsFlush(TOsHandle handle) {
  int r;
  do {
    r = ::fsync(handle);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

TOsError OsReadHead(const std::string& path, void* buffer, int64_t count, int64_t& done) {
  done = 0;
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  const TOsError e = OsReadAt(fd, 0, buffer, count, done);
  ::close(fd);
  return e;
}

TOsError OsTryOpen(const std::string& path) {
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

TOsError OsSaveFileDurably(const std::string& path, const std::string& tempPath, const void* data, int64_t size,
                           TOsSaveStep& failedAt) {
  failedAt = osCreate;
  ::unlink(tempPath.c_str());
  const int fd = OpenRetry(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  failedAt = osWrite;
  int64_t done = 0;
  TOsError e = OsWriteAt(fd, 0, data, size, done);
  if (e == 0 && done < size) e = EIO;
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) {
    failedAt = osReplace;
    if (::rename(tempPath.c_str(), path.c_str()) != 0) e = errno;
  }
  if (e != 0) {
    ::unlink(tempPath.c_str());
    return e;
  }
  // The rename is made durable by a sync of the folder; a folder that cannot be synced leaves
  // the save done all the same.
  SyncFolderOf(path);
  return 0;
}

bool OsAllocatedBytes(TOsHandle handle, int64_t& bytes) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return false;
  bytes = static_cast<int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units everywhere
  return true;
}

bool OsAllocatedBytesOf(const std::string& path, int64_t& bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  bytes = static_cast<int64_t>(st.st_blocks) * 512;
  return true;
}

// Linux hypervisors (qemu, VirtualBox, VMware) open sparse image files of every format.
bool OsLeaveHolesIn(const std::string&) { return true; }

bool OsMarkSparse(TOsHandle) { return true; }

bool OsDataRanges(TOsHandle handle, int64_t size, std::vector<std::pair<int64_t, int64_t>>& ranges) {
  ranges.clear();
  int64_t pos = 0;
  while (pos < size) {
    const off_t data = ::lseek(handle, static_cast<off_t>(pos), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data from pos to the end
      return false;
    }
    if (data >= size) break;
    const off_t hole = ::lseek(handle, data, SEEK_HOLE);
    if (hole < 0 || hole <= data) return false;
    const int64_t end = hole < size ? static_cast<int64_t>(hole) : size;
    ranges.emplace_back(static_cast<int64_t>(data), end - static_cast<int64_t>(data));
    pos = end;
  }
  return true;
}

bool OsFileIdentity(const std::string& path, TOsFileIdentity& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id.Device = static_cast<uint64_t>(st.st_dev);
  id.Inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

TOsError OsCheckExclusive(const std::string& path) {
  // Opened for reading only: an open for writing, even one that writes nothing, breaks the read
  // lease of every other reader (another trim of this image would take its image for changed).
  // Whether the file could be written is asked of the system instead; the locks are probed the
  // same way on either descriptor.
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  TOsError e = CheckFileKind(fd);
  if (e == 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) e = errno;
  if (e == 0) e = ProbeExclusive(fd);
  ::close(fd);
  return e;
}

bool OsIsHeld(const std::string& path) {
  // The look holds the file exclusively for a moment: in the folder's turn, it never meets a new
  // file of another run of ours between its link and its hold.
  const TOsFolderTurn turn(FolderOfPath(path));
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

TOsError OsHoldShared(const std::string& path, TOsHandle& handle) {
  handle = kOsNoHandle;
  const int fd = OpenRetry(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  // Another run's look at whether the file is held refuses the hold only while the look lasts.
  int r = ::flock(fd, LOCK_SH | LOCK_NB);
  for (int attempt = 0; r != 0 && errno == EWOULDBLOCK && attempt < kNamedHoldAttempts; ++attempt) {
    std::this_thread::sleep_for(kNamedHoldPause);
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  }
  if (r != 0) {
    const int e = errno == EWOULDBLOCK ? OsLockConflict() : 0;
    if (e != 0) {
      ::close(fd);
      return e;
    }
  }
  handle = fd;
  return 0;
}

bool OsVolumeFacts(const std::string& folder, TOsVolumeFacts& facts) {
  facts = TOsVolumeFacts{};
  std::error_code ec;
  const std::string canonical = std::filesystem::canonical(folder, ec).string();
  if (ec || canonical.empty()) return false;

  struct statvfs vs {};
  if (::statvfs(canonical.c_str(), &vs) != 0) return false;
  const unsigned __int128 free = static_cast<unsigned __int128>(vs.f_bavail) * vs.f_frsize;
  const auto maxI64 = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  facts.FreeBytes = static_cast<int64_t>(free > maxI64 ? maxI64 : free);

  TMountEntry mount;
  if (FindMount(canonical, mount)) {
    facts.MountPoint = mount.Point;
    facts.FsType = mount.Type;
  } else {
    facts.MountPoint = MountPointByDevice(canonical);
  }
  if (facts.MountPoint.empty()) return false;
  struct stat ms {};
  if (::stat(facts.MountPoint.c_str(), &ms) == 0) facts.Device = static_cast<uint64_t>(ms.st_dev);
  if (facts.MountPoint.back() != '/') facts.MountPoint += '/';

  struct statfs fs {};
  const bool typeKnown = ::statfs(canonical.c_str(), &fs) == 0;
  const auto magic = typeKnown ? static_cast<unsigned long>(fs.f_type) : 0UL;
  const std::string served = FuseVolumeType(mount);
  const std::string& t = served.empty() ? facts.FsType : served;
  const bool fat = magic == kMsdosMagic || t == "vfat" || t == "msdos";
  facts.FatSizeLimit = fat;
  facts.NoHoles = fat || magic == kExfatMagic || magic == kHfsMagic || magic == kHfsPlusMagic || t == "exfat" ||
                  t == "hfs" || t == "hfsplus";
  // A FUSE daemon that names no file system (a passthrough of a folder, exfat-fuse where neither
  // udev's database nor the device can be read) may serve one that keeps no holes: the volume is
  // asked by a scratch file instead.
  struct stat fst {};
  if (!facts.NoHoles && magic == kFuseMagic && served.empty() && ::stat(canonical.c_str(), &fst) == 0) {
    facts.NoHoles = KeepsNoHolesByProbe(canonical, mount, static_cast<uint64_t>(fst.st_dev), facts.HolesUnknown);
  }
  return true;
}

std::string OsFullPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string OsParentPath(const std::string& path) {
  if (path.empty()) return path;
  std::string s = path;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const size_t slash = s.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return s.substr(0, slash);
}

bool OsIsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OsIsReadOnly(const std::string& path, bool& readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  readOnly = (st.st_mode & S_IWUSR) == 0;
  return true;
}

bool OsSetWritable(const std::string& path, bool writable) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode = writable ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
  return ::chmod(path.c_str(), mode) == 0;
}

std::string OsErrorText(TOsError code) {
  if (code == OsLockConflict()) return "the file is locked by another process";
  if (OsIsNotAFile(code)) return "it is not a file (" + OsNotAFileKind(code) + "); only image files are read";
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  return text ? std::string(text) : std::string("error ") + std::to_string(code);
}

void OsRaiseOpenFileLimit() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur == rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}
