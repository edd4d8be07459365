// A FUSE volume of the tests' own that serves the files of a folder (a passthrough), mounted as a
// plain "fuse" volume with no subtype and with whatever source it is told to name: a daemon
// names its source as it likes, and one that names an image file holding NTFS looks in the mount
// table as ntfs-3g on an image file does. Its daemon is a child of the test process that only
// makes system calls (no allocation after the fork); it serves the plain files of the folder's
// top level: look-up, attributes, create, open, read, write, truncate and release. Unmounted
// when the object goes; Ok() is false where this process cannot mount FUSE (not root, no
// /dev/fuse).
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pnxtest {

// The constructor mounts the volume and forks; the child stays in Serve, which reads one request
// at a time from /dev/fuse, answers it through Reply and keeps the served folder open as a
// descriptor. The kernel speaks of node numbers, which NodeOf hands out and NameOf turns back into
// names for the calls on the folder. Both tables are allocated before the fork, and the child then
// works on its own copy, so the test process sees none of its changes. The parent keeps the
// child's pid, and Unmount needs it to end and reap the daemon.
class TPlainFuse {
 public:
  TPlainFuse(const std::string& folder, const std::string& mountPoint, const std::string& source)
      : mountPoint_(mountPoint), buffer_(kBuffer), names_(kNodes * kName, '\0') {
    const int back = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (back < 0 || dev < 0) {
      if (back >= 0) ::close(back);
      if (dev >= 0) ::close(dev);
      return;
    }
    // The fd option ties the mount to this open of /dev/fuse, so the descriptor has to exist
    // before the mount and pass to the child through the fork. rootmode is octal, 40000 being a
    // directory.
    const std::string options = "fd=" + std::to_string(dev) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount(source.c_str(), mountPoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ::close(back);
      ::close(dev);
      return;
    }
    pid_ = ::fork();
    // The child leaves through _exit, so no destructor or exit handler of the test process runs a
    // second time in it.
    if (pid_ == 0) {
      Serve(dev, back);
      ::_exit(0);
    }
    ::close(back);
    ::close(dev);
    // When the fork fails the volume is already mounted, and Unmount would pass over it because
    // mounted_ is false, so it is detached here.
    mounted_ = pid_ > 0;
    if (!mounted_) ::umount2(mountPoint.c_str(), MNT_DETACH);
  }
  ~TPlainFuse() { Unmount(); }
  TPlainFuse(const TPlainFuse&) = delete;
  TPlainFuse& operator=(const TPlainFuse&) = delete;
  bool Ok() const { return mounted_; }
  void Unmount() {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    mounted_ = false;
    // Until waitpid reaps it, a child that has already ended keeps its pid, so the signal cannot
    // reach another process.
    if (pid_ > 0) {
      // The daemon ends once its connection goes; one that does not is ended.
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    // A second call, such as the destructor's after an explicit Unmount, then finds nothing to do.
    pid_ = -1;
  }

 private:
  // Has to hold a whole write request, its headers and up to kMaxWrite bytes of data, since the
  // kernel hands over each request in one read.
  static constexpr size_t kBuffer = 256 * 1024;
  static constexpr uint32_t kMaxWrite = 128 * 1024;
  static constexpr size_t kNodes = 64;  // node 1 is the folder, node 2 + i the name i
  // Room for a name of 255 bytes and its terminator, the length FUSE_STATFS reports.
  static constexpr size_t kName = 256;

  // Only for nodes that NodeOf gave: node 5 is at offset (5 - 2) * 256 = 768, while the folder's
  // node 1 has no slot.
  const char* NameOf(uint64_t node) const { return &names_[(node - 2) * kName]; }

  // The node of a name of the folder, given one the first time; 0 when the table is full.
  uint64_t NodeOf(const char* name) {
    const size_t length = std::strlen(name);
    // An empty name would compare equal to a free slot.
    if (length == 0 || length >= kName) return 0;
    // Slots fill from the front and are never freed, so the first empty one proves the name is
    // new, and a node keeps its name for the daemon's life. Names that turn out not to exist take
    // a slot too.
    for (size_t i = 0; i < kNodes; ++i) {
      char* slot = &names_[i * kName];
      if (std::strcmp(slot, name) == 0) return 2 + i;
      if (slot[0] == '\0') {
        std::memcpy(slot, name, length + 1);
        return 2 + i;
      }
    }
    return 0;
  }

  static void AttrOf(const struct stat& st, uint64_t node, fuse_attr& attr) {
    attr = fuse_attr{};
    attr.ino = node;
    attr.size = static_cast<uint64_t>(st.st_size);
    attr.blocks = static_cast<uint64_t>(st.st_blocks);
    attr.atime = static_cast<uint64_t>(st.st_atim.tv_sec);
    attr.mtime = static_cast<uint64_t>(st.st_mtim.tv_sec);
    attr.ctime = static_cast<uint64_t>(st.st_ctim.tv_sec);
    attr.atimensec = static_cast<uint32_t>(st.st_atim.tv_nsec);
    attr.mtimensec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    attr.ctimensec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
    attr.mode = st.st_mode;
    attr.nlink = static_cast<uint32_t>(st.st_nlink);
    attr.uid = st.st_uid;
    attr.gid = st.st_gid;
    attr.blksize = 4096;
  }

  // The attributes of a node: 0, or the errno.
  int Stat(int back, uint64_t node, fuse_attr& attr) const {
    struct stat st {};
    const int r = node == FUSE_ROOT_ID ? ::fstat(back, &st) : ::fstatat(back, NameOf(node), &st, AT_SYMLINK_NOFOLLOW);
    if (r != 0) return errno;
    AttrOf(st, node, attr);
    return 0;
  }

  // The kernel takes a reply as one write whose length equals out.len, hence the writev. An error
  // goes out negated and without its body: ENOENT is sent as -2 in a bare header of 16 bytes.
  static void Reply(int dev, uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
    fuse_out_header out{};
    out.unique = unique;
    out.error = -error;
    out.len = static_cast<uint32_t>(sizeof out + (error == 0 ? size : 0));
    struct iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), error == 0 ? size : 0}};
    (void)!::writev(dev, parts, body && error == 0 ? 2 : 1);
  }

  // Answers a look-up with the entry alone and a create with the entry followed directly by the
  // open result. The validity times stay zero, so the kernel asks again instead of relying on
  // cached names and attributes.
  void ReplyEntry(int dev, uint64_t unique, int back, uint64_t node, const fuse_open_out* open = nullptr) const {
    struct {
      fuse_entry_out Entry;
      fuse_open_out Open;
    } body{};
    body.Entry.nodeid = node;
    const int error = Stat(back, node, body.Entry.attr);
    if (open) body.Open = *open;
    Reply(dev, unique, error, &body, open ? sizeof body : sizeof body.Entry);
  }

  void Serve(int dev, int back) {
    char* buffer = buffer_.data();
    for (;;) {
      const ssize_t got = ::read(dev, buffer, kBuffer);
      // ENOENT here means that the request was interrupted before it could be read, so the loop
      // goes on. After an unmount the read fails with ENODEV, and the next check ends the daemon.
      if (got < 0 && (errno == EINTR || errno == ENOENT)) continue;
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
      const auto* in = reinterpret_cast<const fuse_in_header*>(buffer);
      const char* arg = buffer + sizeof(fuse_in_header);
      const uint64_t node = in->nodeid, unique = in->unique;
      switch (in->opcode) {
        case FUSE_INIT: {
          const auto* init = reinterpret_cast<const fuse_init_in*>(arg);
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          // Both sides then speak the older of the two minor versions. The flags stay zero, so an
          // open with O_TRUNC arrives as a FUSE_SETATTR of the size.
          out.minor = std::min<uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
          out.max_readahead = init->max_readahead;
          out.max_write = kMaxWrite;
          Reply(dev, unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP: {
          const uint64_t found = node == FUSE_ROOT_ID ? NodeOf(arg) : 0;
          struct stat st {};
          // NodeOf gives a node to a missing name as well, so the file itself has to be checked. A
          // full table and a look-up below anything but the folder also end as ENOENT.
          if (found == 0 || ::fstatat(back, NameOf(found), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            Reply(dev, unique, ENOENT);
          } else {
            ReplyEntry(dev, unique, back, found);
          }
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          Reply(dev, unique, Stat(back, node, out.attr), &out, sizeof out);
          break;
        }
        // Acts on size and times only; the reply carries the attributes as they are afterwards.
        case FUSE_SETATTR: {
          const auto* set = reinterpret_cast<const fuse_setattr_in*>(arg);
          int error = 0;
          if (node == FUSE_ROOT_ID) error = EPERM;
          if (error == 0 && (set->valid & FATTR_SIZE) != 0) {
            const int fd = ::openat(back, NameOf(node), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            // errno is taken before the close, which could change it.
            error = fd < 0 || ::ftruncate(fd, static_cast<off_t>(set->size)) != 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
          }
          // Times come after the size because ftruncate sets the modification time itself. A time
          // not asked for stays at UTIME_OMIT and is left alone.
          if (error == 0 && (set->valid & (FATTR_ATIME | FATTR_MTIME)) != 0) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
            if ((set->valid & FATTR_ATIME) != 0) {
              times[0] = {static_cast<time_t>(set->atime), static_cast<long>(set->atimensec)};
              if ((set->valid & FATTR_ATIME_NOW) != 0) times[0].tv_nsec = UTIME_NOW;
            }
            if ((set->valid & FATTR_MTIME) != 0) {
              times[1] = {static_cast<time_t>(set->mtime), static_cast<long>(set->mtimensec)};
              if ((set->valid & FATTR_MTIME_NOW) != 0) times[1].tv_nsec = UTIME_NOW;
            }
            error = ::utimensat(back, NameOf(node), times, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
          }
          fuse_attr_out out{};
          if (error == 0) error = Stat(back, node, out.attr);
          Reply(dev, unique, error, &out, sizeof out);
          break;
        }
        case FUSE_CREATE: {
          const auto* create = reinterpret_cast<const fuse_create_in*>(arg);
          // The name follows the fixed part of the request.
          const uint64_t made = node == FUSE_ROOT_ID ? NodeOf(arg + sizeof(fuse_create_in)) : 0;
          // A mode of 0666 with the caller's umask 027 asks for 0640; openat then applies the
          // daemon's own umask too.
          const int fd = made == 0 ? -1
                                   : ::openat(back, NameOf(made),
                                              (static_cast<int>(create->flags) & ~O_NOCTTY) | O_CREAT | O_CLOEXEC,
                                              create->mode & ~create->umask & 07777);
          if (fd < 0) {
            Reply(dev, unique, made == 0 ? ENOSPC : errno);
            break;
          }
          fuse_open_out open{};
          // The handle is the daemon's own descriptor. The kernel gives it back with each read and
          // write, and it stays open until FUSE_RELEASE.
          open.fh = static_cast<uint64_t>(fd);
          ReplyEntry(dev, unique, back, made, &open);
          break;
        }
        case FUSE_OPEN: {
          const auto* request = reinterpret_cast<const fuse_open_in*>(arg);
          const int flags = static_cast<int>(request->flags) & ~(O_CREAT | O_EXCL | O_NOCTTY);
          const int fd = node == FUSE_ROOT_ID ? -1 : ::openat(back, NameOf(node), flags | O_CLOEXEC | O_NOFOLLOW);
          fuse_open_out out{};
          // A failed open puts -1 here, but Reply sends no body with an error.
          out.fh = static_cast<uint64_t>(fd);
          Reply(dev, unique, fd < 0 ? (node == FUSE_ROOT_ID ? EISDIR : errno) : 0, &out, sizeof out);
          break;
        }
        case FUSE_READ: {
          const auto* read = reinterpret_cast<const fuse_read_in*>(arg);
          // The data goes into the request buffer, behind the request, because the daemon must not
          // allocate.
          char* data = buffer + sizeof(fuse_in_header) + sizeof(fuse_read_in);
          const size_t room = kBuffer - sizeof(fuse_in_header) - sizeof(fuse_read_in);
          const ssize_t n = ::pread(static_cast<int>(read->fh), data, std::min<size_t>(read->size, room),
                                    static_cast<off_t>(read->offset));
          Reply(dev, unique, n < 0 ? errno : 0, data, n < 0 ? 0 : static_cast<size_t>(n));
          break;
        }
        case FUSE_WRITE: {
          const auto* write = reinterpret_cast<const fuse_write_in*>(arg);
          const ssize_t n = ::pwrite(static_cast<int>(write->fh), arg + sizeof(fuse_write_in), write->size,
                                     static_cast<off_t>(write->offset));
          fuse_write_out out{};
          // A short write is reported with the count that was written.
          out.size = n < 0 ? 0 : static_cast<uint32_t>(n);
          Reply(dev, unique, n < 0 ? errno : 0, &out, sizeof out);
          break;
        }
        case FUSE_STATFS: {
          fuse_statfs_out out{};
          struct statfs fs {};
          if (::fstatfs(back, &fs) == 0) {
            out.st.blocks = fs.f_blocks;
            out.st.bfree = fs.f_bfree;
            out.st.bavail = fs.f_bavail;
            out.st.files = fs.f_files;
            out.st.ffree = fs.f_ffree;
            out.st.bsize = static_cast<uint32_t>(fs.f_bsize);
            out.st.frsize = static_cast<uint32_t>(fs.f_bsize);
          }
          // Set even when fstatfs fails, in which case the counts go out as zeros.
          out.st.namelen = 255;
          Reply(dev, unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_RELEASE:
          ::close(static_cast<int>(reinterpret_cast<const fuse_release_in*>(arg)->fh));
          Reply(dev, unique, 0);
          break;
        // Each write has already gone to the file through pwrite, so the daemon holds nothing back
        // to flush.
        case FUSE_FLUSH:
        case FUSE_FSYNC:
          Reply(dev, unique, 0);
          break;
        // The protocol expects no answer to these. Forgotten nodes keep their slots, so their
        // numbers stay valid.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;
        case FUSE_DESTROY:
          Reply(dev, unique, 0);
          return;
        // Requests outside the cases above, listing the folder among them, are refused as not
        // implemented.
        default:
          Reply(dev, unique, ENOSYS);
          break;
      }
    }
  }

  std::string mountPoint_;
  std::vector<char> buffer_;
  std::vector<char> names_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace pnxtest
