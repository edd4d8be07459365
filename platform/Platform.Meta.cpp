#include "platform/Platform.Meta.h"

#include <fcntl.h>
#include <grp.h>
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
  // Times last: nothing after this changes them (marks and attributes touch only the ctime).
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
  return MetaErrnoOr0(access(path.c_str(), folder ? (W_OK | X_OK) : W_OK));
}
