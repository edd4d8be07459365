// A small volume of its own, for writes that fill it: a tmpfs of the given size mounted at a
// folder (made if missing), unmounted when the object goes. Ok() is false where this process may
// not mount one (an unprivileged run, a system without tmpfs): the test that needs it skips.
#pragma once

#include <string>

#include "tests/support/TestSupport.h"

namespace pnxtest {

class TSmallVolume {
 public:
  TSmallVolume(const std::string& at, int mib) : at_(at) {
    RunOk("mkdir -p " + Quote(at));
    mounted_ = Run("mount -t tmpfs -o size=" + std::to_string(mib) + "m tmpfs " + Quote(at)).ExitCode == 0;
  }
  ~TSmallVolume() {
    if (mounted_) Run("umount " + Quote(at_));
  }
  TSmallVolume(const TSmallVolume&) = delete;
  TSmallVolume& operator=(const TSmallVolume&) = delete;
  bool Ok() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace pnxtest
