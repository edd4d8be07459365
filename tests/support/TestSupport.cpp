// The test helpers that work the same on every system; TestSupport.Linux.cpp and the Windows
// build's TestSupport.Win32.cpp add the ones that start tools or make temporary folders.
#include "tests/support/TestSupport.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace pnxtest {

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps a filesystem error from throwing out of the destructor; the
  // error is dropped.
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  // Opening at the end lets tellg give the size; a file that cannot be opened yields an empty
  // vector.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both in and out keeps the bytes around the patch; out alone would truncate the
  // file.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string CaseName(const std::string& what) {
  std::string name;
  bool wordStart = true;
  for (const char c : what) {
    // An apostrophe leaves wordStart alone, while other separators set it: "a-b's c" gives "ABsC".
    if (c == '\'') continue;
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  }
  return name.empty() ? "Unnamed" : name;
}

int64_t FileSizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // -1 tells a failed query from an empty file's 0.
  return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace pnxtest
