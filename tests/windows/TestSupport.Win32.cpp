// The test helpers of tests/support/TestSupport.h for the Windows build. Only unit tests run
// there (under Wine), so nothing starts an external tool: Run fails and every tool is missing.
#include "tests/support/TestSupport.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/Platform.File.h"
#include "platform/Platform.System.h"

namespace pnxtest {

TTempDir::TTempDir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) throw std::runtime_error("no folder for temporary files");
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t bytes[6] = {};
    if (!OsRandomBytes(bytes, sizeof bytes)) break;
    std::string name = "pnxtest.";
    for (uint8_t b : bytes) name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
    const std::filesystem::path p = base / name;
    if (std::filesystem::create_directory(p, ec) && !ec) {
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TCommandResult Run(const std::string& command) {
  TCommandResult r;
  r.Output = "external tools are not started on Windows: " + command;
  return r;
}

std::string RunOk(const std::string& command) {
  const TCommandResult r = Run(command);
  ADD_FAILURE() << r.Output;
  return std::string();
}

bool HaveTool(const std::string&) { return false; }

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int64_t FileSizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

int64_t DuBytesOf(const std::vector<std::string>& paths) {
  int64_t sum = 0;
  for (const auto& p : paths) {
    int64_t bytes = 0;
    if (OsAllocatedBytesOf(p, bytes)) sum += bytes;
  }
  return sum;
}

std::string CaseName(const std::string& what) {
  std::string name;
  bool capital = true;
  for (const char c : what) {
    if (c == '\'') continue;
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      capital = true;
      continue;
    }
    name += capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    capital = false;
  }
  return name.empty() ? "Unnamed" : name;
}

}  // namespace pnxtest
