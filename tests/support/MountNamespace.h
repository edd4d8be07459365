// A mount namespace of a test's own that holds no other test's volume.
#pragma once

#include <string>
#include <vector>

namespace pnxtest {

// Makes this process's mounts private and then detaches every mount below the temporary folder
// ($TMPDIR and /tmp) that none of the paths in keep lies on. Call it right after
// unshare(CLONE_NEWNS): a new namespace starts with a copy of every mount of the machine, and
// while it lives, a volume that another test unmounts stays mounted in it, so that test's unmount
// writes nothing back and its next mount or its look at the image finds the volume as it was (an
// ext4 sweep's volume mounted again read "can't read superblock"). Returns "" or what failed.
std::string LeaveOtherTestsMountsBehind(const std::vector<std::string>& keep);

// The mount points of this process's namespace, from /proc/self/mountinfo, unescaped.
std::vector<std::string> MountPoints();

}  // namespace pnxtest
