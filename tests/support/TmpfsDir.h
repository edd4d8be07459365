// A fresh folder on tmpfs (/dev/shm), for tests of writers the file's times cannot show: tmpfs
// never writes its pages back, so a page written once through a shared mapping stays writable
// and no later write through it moves a time of the file, however busy the machine's writeback
// is. Header-only, for Linux test programs.
#pragma once

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <filesystem>
#include <string>

namespace pnxtest {

// Ok() is false where this machine has no tmpfs at /dev/shm; the folder goes with everything in
// it when the object goes.
class TTmpfsDir {
 public:
  TTmpfsDir() {
    char name[] = "/dev/shm/pnxtest.XXXXXX";
    struct statfs fs {};
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && mkdtemp(name)) path_ = name;
  }
  ~TTmpfsDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TTmpfsDir(const TTmpfsDir&) = delete;
  TTmpfsDir& operator=(const TTmpfsDir&) = delete;
  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace pnxtest
