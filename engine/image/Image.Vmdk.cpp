#include "engine/image/Image.Vmdk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

bool IsVmdkDescriptorFile(const std::string& fileName) {
  static const char kSignature[] = "# Disk DescriptorFile";
  constexpr size_t kLen = sizeof kSignature - 1;
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[kLen];
  size_t got = 0;
  while (got < kLen) {
    ssize_t n = ::read(fd, buf + got, kLen - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == kLen && std::memcmp(buf, kSignature, kLen) == 0;
}

bool PieceDescriptorName(const std::string& fileName, std::string& descriptor) {
  descriptor.clear();
  const size_t lastSep = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (lastSep != std::string::npos && dot < lastSep)) return false;
  const std::string ext = fileName.substr(dot);
  if (ext.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(ext[i])) != ".vmdk"[i]) return false;
  }
  const std::string stem = fileName.substr(0, dot);
  size_t digits = 0;
  while (digits < stem.size() && std::isdigit(static_cast<unsigned char>(stem[stem.size() - 1 - digits]))) ++digits;
  if (digits < 3 || stem.size() - digits < 3) return false;
  const size_t p = stem.size() - digits - 1;  // 0-based position of the last non-digit
  const char letter = stem[p];
  if (letter != 's' && letter != 'S' && letter != 'f' && letter != 'F') return false;
  if (stem[p - 1] != '-') return false;
  const char before = stem[p - 2];
  if (before == '/' || before == '\\' || before == ':') return false;
  descriptor = stem.substr(0, p - 1) + ext;
  return true;
}
