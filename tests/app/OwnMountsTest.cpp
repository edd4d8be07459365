// The mount namespaces tests make of their own (to hide /proc or udev's database) hold no other
// test's volume: an ext4 volume mounted from an image and unmounted while such a namespace lives is
// released at once (its loop device let go) and its image holds what was written, while the
// volume the namespace keeps is still there inside it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using pnxtest::Quote;
using pnxtest::Run;

// Mounts a fresh ext4 image at dir/mnt through a loop device that goes with the mount.
bool MountExt4(const pnxtest::TTempDir& dir) {
  const std::string image = dir / "v.img", mnt = dir / "mnt";
  return Run("mkdir -p " + Quote(mnt) + " && truncate -s 32M " + Quote(image) + " && mke2fs -q -F -t ext4 " +
             Quote(image) + " && mount -o loop " + Quote(image) + " " + Quote(mnt))
             .ExitCode == 0;
}

bool LoopHolds(const std::string& image) { return !Run("losetup -j " + Quote(image)).Output.empty(); }

// A child in a namespace of its own, made as the test helper or the script makes it; it says
// whether the kept volume's file is there, then waits until its standard input closes.
pid_t StartChild(bool script, const std::string& keep, int& toChild, int& fromChild) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) {
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    return pid;
  }
  dup2(in[0], 0);
  dup2(out[1], 1);
  close(in[1]);
  close(out[0]);
  const std::string say = "if [ -e " + Quote(keep + "/kept") + " ]; then echo kept; else echo lost; fi; cat >/dev/null";
  if (script) {
    const std::string helper = std::string(PNX_SOURCE_DIR) + "/tests/support/own-mounts.sh";
    execl("/bin/bash", "bash", helper.c_str(), keep.c_str(), "sh", "-c", say.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (unshare(CLONE_NEWNS) != 0 || !pnxtest::LeaveOtherTestsMountsBehind({keep}).empty()) _exit(126);
  execl("/bin/sh", "sh", "-c", say.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

TEST(OwnMounts, ANamespaceOfATestsOwnHoldsNoOtherTestsVolume) {
  if (geteuid() != 0) GTEST_SKIP() << "loop mounts and mount namespaces need root";
  PNX_REQUIRE_TOOL("mke2fs");
  PNX_REQUIRE_TOOL("losetup");
  for (const bool script : {false, true}) {
    SCOPED_TRACE(script ? "own-mounts.sh" : "LeaveOtherTestsMountsBehind");
    pnxtest::TTempDir other, mine;
    ASSERT_TRUE(MountExt4(other) && MountExt4(mine)) << "no ext4 volume on a loop device here";
    pnxtest::RunOk("touch " + Quote(mine / "mnt/kept"));
    int toChild = -1, fromChild = -1;
    const pid_t child = StartChild(script, mine / "mnt", toChild, fromChild);
    ASSERT_GT(child, 0);
    char said[8] = {};
    const ssize_t n = read(fromChild, said, sizeof said - 1);
    EXPECT_EQ(std::string(said, n > 0 ? static_cast<size_t>(n) : 0), "kept\n");
    pnxtest::RunOk("echo written >" + Quote(other / "mnt/new") + " && umount " + Quote(other / "mnt"));
    // Let go at the unmount; a namespace holding the volume keeps it for as long as it lives
    // (here until the end of the check), so the wait only ends a broken helper's case.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (LoopHolds(other / "v.img") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(LoopHolds(other / "v.img")) << "the unmounted volume is still held";
    EXPECT_EQ(pnxtest::Run("debugfs -R 'cat /new' " + Quote(other / "v.img") + " 2>/dev/null").Output, "written\n");
    close(toChild);
    close(fromChild);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pnxtest::Run("umount " + Quote(mine / "mnt"));
  }
}
