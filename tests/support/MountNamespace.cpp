// A mount namespace of a test's own that holds no other test's volume.
#include "tests/support/MountNamespace.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pnxtest {
namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as \ooo.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool IsBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool HoldsAnyOf(const std::string& mountPoint, const std::vector<std::string>& keep) {
  return std::any_of(keep.begin(), keep.end(),
                     [&](const std::string& path) { return path == mountPoint || IsBelow(path, mountPoint); });
}

}  // namespace

std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) points.push_back(Unescaped(point));
  }
  return points;
}

std::string LeaveOtherTestsMountsBehind(const std::vector<std::string>& keep) {
  // Private first: an unmount of a shared mount would travel back to the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  }
  std::vector<std::string> temps{"/tmp"};
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t == '/') temps.emplace_back(t);
  std::vector<std::string> others;
  for (const std::string& point : MountPoints()) {
    const bool temporary =
        std::any_of(temps.begin(), temps.end(), [&](const std::string& t) { return IsBelow(point, t); });
    if (temporary && !HoldsAnyOf(point, keep)) others.push_back(point);
  }
  // The deepest first, so that each is still there when its turn comes.
  std::sort(others.begin(), others.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& point : others) {
    if (umount2(point.c_str(), MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT) {
      return "umount -l " + point + ": " + std::strerror(errno);
    }
  }
  return "";
}

}  // namespace pnxtest
