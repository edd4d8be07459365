#include "platform/Platform.Meta.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr const char* kMarkName = "user.palinx";

int MetaErrnoOr0(int rc) { return rc == 0 ? 0 : errno; }

// The flags that act only on data written after they are set, so only on a file still empty:
// no copy-on-write (Btrfs "C"), and compression chosen or refused ("c", "m").
constexpr uint32_t kEmptyFileFlags = FS_NOCOW_FL | FS_NOCOMP_FL | FS_COMPR_FL;

// The flags a file's owner may set or clear at any time, which act on the file as it is: no dump
// ("d"), no access times ("A"), synchronous writes ("S"), secure deletion and undeletion ("s",
// "u"), no tail merging ("t") and direct access ("x"). Append-only and immutable ("a", "i") and
// data journaling ("j") take a capability the owner lacks (and the first two forbid a replace).
constexpr uint32_t kOwnerFlags =
    FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL | FS_DAX_FL;

// The inode flags of a file (chattr's); false with errno where the volume keeps none.
bool InodeFlagsOf(const std::string& path, uint32_t& flags) {
  flags = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int value = 0;
  const bool ok = ioctl(fd, FS_IOC_GETFLAGS, &value) == 0;
  const int e = errno;
  close(fd);
  errno = e;
  if (ok) flags = static_cast<uint32_t>(value);
  return ok;
}

// Whether path is the root of a mount: a file mounted on that name.
bool IsMountedOn(const std::string& path) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Older kernels: a file of another device than its folder is mounted there.
  struct stat file {};
  struct stat folder {};
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return lstat(path.c_str(), &file) == 0 && stat(parent.c_str(), &folder) == 0 && file.st_dev != folder.st_dev;
}

bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

// The names of a file's extended attributes; false with errno on failure.
bool ListAttributes(const std::string& path, std::vector<std::string>& names, int& error) {
  names.clear();
  error = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      error = errno;
      return error == ENOTSUP;  // a volume without attributes has none to keep
    }
    std::vector<char> buf(static_cast<size_t>(size) + 1);
    const ssize_t got = llistxattr(path.c_str(), buf.data(), buf.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got < 0) {
      error = errno;
      return false;
    }
    for (ssize_t i = 0; i < got;) {
      std::string name(buf.data() + i);
      i += static_cast<ssize_t>(name.size()) + 1;
      if (!name.empty()) names.push_back(name);
    }
    return true;
  }
  error = ERANGE;
  return false;
}

bool ReadAttribute(const std::string& path, const std::string& name, std::vector<char>& value, int& error) {
  error = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) {
      error = errno;
      return false;
    }
    value.assign(static_cast<size_t>(size), 0);
    const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) {
      error = errno;
      return false;
    }
    value.resize(static_cast<size_t>(got));
    return true;
  }
  error = ERANGE;
  return false;
}

mode_t ProcessUmask() {
  // umask() cannot be read without setting it, which races with other threads creating files.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
  }
  return 022;
}

// Gives to those of the owner's flags that from has (the flags a new file must have when empty are
// given at its creation). Nothing to do where from has none or its volume keeps no flags.
TOsError CopyOwnerFlags(const std::string& from, const std::string& to) {
  uint32_t flags = 0;
  if (!InodeFlagsOf(from, flags)) return 0;
  flags &= kOwnerFlags;
  if (flags == 0) return 0;
  const int fd = open(to.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int now = 0;
  TOsError e = ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 ? 0 : errno;
  const int wanted = now | static_cast<int>(flags);
  if (e == 0 && wanted != now && ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) e = errno;
  close(fd);
  return e;
}

}  // namespace

TOsError OsFileMetaOf(const std::string& path, TOsFileMeta& meta) {
  meta = TOsFileMeta{};
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno;
  meta.Owner = st.st_uid;
  meta.Group = st.st_gid;
  meta.Mode = st.st_mode & 07777;
  meta.LinkCount = st.st_nlink;
  meta.Regular = S_ISREG(st.st_mode);
  return 0;
}

TOsError OsCanKeepOwner(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (geteuid() == 0) return 0;
  return st.st_uid == geteuid() && InGroup(st.st_gid) ? 0 : EPERM;
}

TOsError OsCopyFileMeta(const std::string& from, const std::string& to, std::string& what) {
  what.clear();
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) {
    what = "owner";
    return errno;
  }
  // Owner first: a change of owner clears the set-user-id bits the mode then puts back.
  if (lchown(to.c_str(), st.st_uid, st.st_gid) != 0) {
    what = "owner";
    return errno;
  }
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) {
    what = "mode";
    return errno;
  }
  std::vector<std::string> names;
  int e = 0;
  if (!ListAttributes(from, names, e)) {
    what = "extended attributes";
    return e;
  }
  for (const auto& name : names) {
    if (name == kMarkName) continue;
    std::vector<char> value;
    if (!ReadAttribute(from, name, value, e)) {
      if (e == ENODATA) continue;  // removed meanwhile
      what = "the extended attribute " + name;
      return e;
    }
    if (lsetxattr(to.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
      what = "the extended attribute " + name;
      return errno;
    }
  }
  if (const TOsError flags = CopyOwnerFlags(from, to); flags != 0) {
    what = "file flags";
    return flags;
  }
  // Times last: nothing after this changes them (marks, attributes and flags touch only the ctime).
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    what = "times";
    return errno;
  }
  return 0;
}

TOsError OsSetDefaultMode(const std::string& path) { return MetaErrnoOr0(chmod(path.c_str(), 0666 & ~ProcessUmask())); }

TOsError OsSetMark(const std::string& path, const std::string& value) {
  return MetaErrnoOr0(lsetxattr(path.c_str(), kMarkName, value.data(), value.size(), 0));
}

TOsError OsSetMarkOnHandle(TOsHandle handle, const std::string& value) {
  return MetaErrnoOr0(fsetxattr(handle, kMarkName, value.data(), value.size(), 0));
}

bool OsGetMark(const std::string& path, std::string& value) {
  std::vector<char> buf;
  int e = 0;
  if (!ReadAttribute(path, kMarkName, buf, e)) return false;
  value.assign(buf.begin(), buf.end());
  return true;
}

void OsRemoveMark(const std::string& path) { lremovexattr(path.c_str(), kMarkName); }

bool OsMarksSupported(const std::string& folder) {
  char c;
  if (lgetxattr(folder.c_str(), kMarkName, &c, 0) >= 0) return true;
  return errno != ENOTSUP && errno != ENOSYS;
}

TOsError OsCheckWritable(const std::string& path, bool folder) {
  if (access(path.c_str(), folder ? (W_OK | X_OK) : W_OK) != 0) return errno;
  if (folder) return 0;
  // A name that a file is mounted on (a bind mount, as into a container) cannot be renamed, and
  // an append-only file may grow but neither be renamed nor deleted: both say so now, before
  // a copy is written, as the rename would after it.
  if (IsMountedOn(path)) return EBUSY;
  uint32_t flags = 0;
  if (InodeFlagsOf(path, flags) && (flags & FS_APPEND_FL) != 0) return EPERM;
  return 0;
}

TOsError OsEmptyFileFlagsOf(const std::string& path, uint32_t& flags) {
  flags = 0;
  uint32_t all = 0;
  if (!InodeFlagsOf(path, all)) return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL ? 0 : errno;
  flags = all & kEmptyFileFlags;
  return 0;
}

TOsError OsSetEmptyFileFlags(TOsHandle handle, uint32_t flags) {
  flags &= kEmptyFileFlags;
  if (flags == 0) return 0;
  int now = 0;
  if (ioctl(handle, FS_IOC_GETFLAGS, &now) != 0) return errno;
  int wanted = now | static_cast<int>(flags);
  // Compression chosen and refused are opposites: the copy takes the image's choice.
  if ((flags & FS_NOCOMP_FL) != 0) wanted &= ~static_cast<int>(FS_COMPR_FL);
  if ((flags & FS_COMPR_FL) != 0) wanted &= ~static_cast<int>(FS_NOCOMP_FL);
  if (wanted == now) return 0;
  return MetaErrnoOr0(ioctl(handle, FS_IOC_SETFLAGS, &wanted));
}
