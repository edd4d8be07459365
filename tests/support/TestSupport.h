// Helpers for tests that make their fixtures with real tools at test time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/core/Core.Errors.h"

// The facts of a reason as a failed expectation shows them (found by argument lookup).
inline void PrintTo(const TReasonFacts& facts, std::ostream* os) {
  *os << "{detail " << static_cast<int>(facts.Detail) << ", number " << facts.Number << ", name \"" << facts.Name
      << "\"}";
}

namespace pnxtest {

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;  // standard output and standard error together
};

// Runs a shell command line; standard input is /dev/null.
TCommandResult Run(const std::string& command);
// Runs a command and fails the current test (ADD_FAILURE) with its output when it exits non-zero.
std::string RunOk(const std::string& command);
// True when the program is on PATH (or at /sbin, /usr/sbin).
bool HaveTool(const std::string& program);
// Quotes a string for the shell.
std::string Quote(const std::string& s);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Overwrites bytes of an existing file in place.
void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes);
int64_t FileSizeOf(const std::string& path);
// The bytes `du -B1` says the files take on disk, summed (each file counted once).
int64_t DuBytesOf(const std::vector<std::string>& paths);

// A test name made of a case's description: its words run together, each begun in capitals and
// apostrophes dropped ("log at a group's first block" -> "LogAtAGroupsFirstBlock").
std::string CaseName(const std::string& what);

// Names the cases of a parameterised table by their What member, so that every case shows under
// its own name and runs alone (--gtest_filter='*/LogAtAGroupsFirstBlock').
struct TCaseNamer {
  template <typename TCase>
  std::string operator()(const ::testing::TestParamInfo<TCase>& info) const {
    return CaseName(info.param.What);
  }
};

}  // namespace pnxtest

#define PNX_REQUIRE_TOOL(tool)                                                \
  do {                                                                        \
    if (!::pnxtest::HaveTool(tool)) GTEST_SKIP() << tool " is not installed"; \
  } while (0)
