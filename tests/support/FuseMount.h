// An image attached to a loop device and mounted through exfat-fuse, for tests that need a
// volume as a user mounts it from a stick, and a folder served through bindfs; everything is
// undone when the objects go.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace pnxtest {

// Ok() is false when this machine refuses any step (no loop device, no FUSE, not root).
class TFuseMount {
 public:
  // options: the daemon's mount options ("uid=65534,gid=65534"), none when empty.
  TFuseMount(const std::string& image, const std::string& mountPoint, const std::string& options = "")
      : mountPoint_(mountPoint) {
    if (!HaveTool("losetup") || !HaveTool("mount.exfat-fuse")) return;
    const TCommandResult loop = Run("losetup -f --show " + Quote(image));
    if (loop.ExitCode != 0) return;
    loop_ = loop.Output.substr(0, loop.Output.find('\n'));
    Run("mkdir -p " + Quote(mountPoint));
    const std::string with = options.empty() ? std::string() : "-o " + Quote(options) + " ";
    options_ = options.empty() ? std::string() : "-o " + options + " ";
    mounted_ = Run("mount.exfat-fuse " + with + Quote(loop_) + " " + Quote(mountPoint)).ExitCode == 0;
  }
  ~TFuseMount() { Unmount(); }
  TFuseMount(const TFuseMount&) = delete;
  TFuseMount& operator=(const TFuseMount&) = delete;
  bool Ok() const { return mounted_; }
  // The loop device the daemon reads the volume from.
  const std::string& Device() const { return loop_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  // Stops or continues the volume's FUSE daemon: while it is stopped, every call on the volume
  // that reaches it waits, as on a drive that does not answer (a stat, once the kernel's second of
  // cached attributes has passed). False when the daemon cannot be found.
  bool Pause(bool stop) {
    const TCommandResult pid =
        Run("pgrep -f " + Quote("^mount.exfat-fuse " + options_ + loop_ + " " + mountPoint_ + "$"));
    if (pid.ExitCode != 0) return false;
    return Run(std::string("kill -") + (stop ? "STOP " : "CONT ") + pid.Output.substr(0, pid.Output.find('\n')))
               .ExitCode == 0;
  }
  // Stops the daemon and waits until a stat of the mount point and of each of paths waits on it:
  // exfat-fuse lets the kernel keep what it told of a path about a second whatever its options
  // say, so a drive just stopped still answers for that long. False when the daemon cannot be
  // stopped or a path still answers after 10 s (a drive that never stops answering).
  bool Hang(const std::vector<std::string>& paths = {}) {
    if (!Pause(true)) return false;
    std::vector<std::string> all{mountPoint_};
    all.insert(all.end(), paths.begin(), paths.end());
    for (const std::string& path : all) {
      bool waits = false;
      for (int i = 0; i < 50 && !waits; ++i) {
        waits =
            Run("(timeout -s KILL 0.5 stat " + Quote(path) + " >/dev/null 2>&1; exit $?) 2>/dev/null").ExitCode != 0;
        if (!waits) Run("sleep 0.2");
      }
      if (!waits) return false;
    }
    return true;
  }
  void Unmount() {
    // A test that ended early may have left the daemon stopped: unmounting would wait on it.
    if (mounted_) Pause(false);
    if (mounted_) Run("umount " + Quote(mountPoint_));
    mounted_ = false;
    if (!loop_.empty()) Run("losetup -d " + Quote(loop_));
    loop_.clear();
  }

 private:
  std::string mountPoint_;
  std::string loop_;
  std::string options_;  // as the daemon's command line shows them
  bool mounted_ = false;
};

// A folder served at another by bindfs, a passthrough FUSE volume (as pooling and
// permission-mapping file systems serve folders); unmounted when the object goes. Ok() is false
// where bindfs or FUSE is missing.
class TBindFs {
 public:
  // options: bindfs's mount options ("ro"), none when empty.
  TBindFs(const std::string& folder, const std::string& mountPoint, const std::string& options = "")
      : mountPoint_(mountPoint) {
    if (!HaveTool("bindfs")) return;
    Run("mkdir -p " + Quote(mountPoint));
    const std::string with = options.empty() ? std::string() : "-o " + Quote(options) + " ";
    mounted_ = Run("bindfs " + with + Quote(folder) + " " + Quote(mountPoint)).ExitCode == 0;
  }
  ~TBindFs() { Unmount(); }
  TBindFs(const TBindFs&) = delete;
  TBindFs& operator=(const TBindFs&) = delete;
  bool Ok() const { return mounted_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  void Unmount() {
    if (mounted_) Run("umount " + Quote(mountPoint_));
    mounted_ = false;
  }

 private:
  std::string mountPoint_;
  bool mounted_ = false;
};

// A folder served at another by a FUSE daemon that gives no inode numbers of its own and so
// numbers each name it is asked about, as home servers and small VM hosts have them: a mergerfs
// pool of the folder alone with its default options, or sshfs reaching the folder through a local
// sftp-server (no sshd: sshfs runs the server as its ssh command). Unmounted when the object
// goes; Ok() is false where the tool, the server or FUSE is missing, and Missing() says which.
class TServedFolder {
 public:
  enum TKind { kMergerFs, kSshFs };
  TServedFolder(TKind kind, const std::string& folder, const std::string& mountPoint) : mountPoint_(mountPoint) {
    const char* tool = kind == kMergerFs ? "mergerfs" : "sshfs";
    if (!HaveTool(tool) || !HaveTool("fusermount3")) {
      missing_ = std::string(tool) + " or fusermount3 is not installed";
      return;
    }
    Run("mkdir -p " + Quote(mountPoint));
    std::string command = "mergerfs " + Quote(folder) + " " + Quote(mountPoint);
    if (kind == kSshFs) {
      std::string server;
      for (const char* p : {"/usr/lib/openssh/sftp-server", "/usr/libexec/sftp-server", "/usr/lib/sftp-server"}) {
        if (Run(std::string("test -x ") + p).ExitCode == 0) server = p;
      }
      if (server.empty()) {
        missing_ = "no sftp-server (openssh-sftp-server) here";
        return;
      }
      // sshfs hands its ssh command the host and "-s sftp": the script leaves them unread.
      const std::string script = mountPoint + ".sftp";
      WriteFileBytes(script, Bytes("#!/bin/sh\nexec " + server + "\n"));
      Run("chmod +x " + Quote(script));
      command = "sshfs -o ssh_command=" + Quote(script) + " " + Quote("localhost:" + folder) + " " + Quote(mountPoint);
    }
    const TCommandResult r = Run(command);
    mounted_ = r.ExitCode == 0;
    if (!mounted_) missing_ = std::string(tool) + " could not mount here: " + r.Output;
  }
  ~TServedFolder() { Unmount(); }
  TServedFolder(const TServedFolder&) = delete;
  TServedFolder& operator=(const TServedFolder&) = delete;
  bool Ok() const { return mounted_; }
  const std::string& Missing() const { return missing_; }
  const std::string& Path() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  void Unmount() {
    if (mounted_) Run("umount " + Quote(mountPoint_));
    mounted_ = false;
  }

 private:
  static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
  std::string mountPoint_;
  std::string missing_;
  bool mounted_ = false;
};

// A fresh exFAT volume of the given size in a file of the folder, made by mkfs.exfat.
inline std::string MakeExFat(const TTempDir& dir, int64_t megabytes = 8) {
  const std::string path = dir / "v.img";
  RunOk("truncate -s " + std::to_string(megabytes) + "M " + Quote(path));
  RunOk("mkfs.exfat -L PalEx -c 4K " + Quote(path));
  return path;
}

}  // namespace pnxtest
