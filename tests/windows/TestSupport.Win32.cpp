// The test helpers of tests/support/TestSupport.h that differ on Windows. Only unit tests run
// there (under Wine), so nothing starts an external tool: Run fails and every tool is missing.
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <filesystem>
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

int64_t DuBytesOf(const std::vector<std::string>& paths) {
  int64_t sum = 0;
  for (const auto& p : paths) {
    int64_t bytes = 0;
    if (OsAllocatedBytesOf(p, bytes)) sum += bytes;
  }
  return sum;
}

}  // namespace pnxtest
