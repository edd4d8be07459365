// The test helpers that start tools and make temporary folders on Linux.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace pnxtest {

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pnxtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TCommandResult Run(const std::string& command) {
  // CTest runs the tests labelled "unit" with PNX_UNIT_TEST set: there a tool is not started and
  // the test fails, so that a test which needs one cannot hide among the fast ones.
  TCommandResult r;
  if (const char* unit = std::getenv("PNX_UNIT_TEST"); unit != nullptr && *unit != 0) {
    ADD_FAILURE() << "a unit test runs no tools; label it in tests/CMakeLists.txt: " << command;
    r.ExitCode = 127;
    return r;
  }
  std::string full = "( " + command + " ) </dev/null 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.Output.append(buf.data(), n);
  int status = pclose(p);
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string RunOk(const std::string& command) {
  TCommandResult r = Run(command);
  if (r.ExitCode != 0) ADD_FAILURE() << "command failed (" << r.ExitCode << "): " << command << "\n" << r.Output;
  return r.Output;
}

bool HaveTool(const std::string& program) {
  return Run("PATH=$PATH:/sbin:/usr/sbin command -v " + Quote(program)).ExitCode == 0;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

int64_t DuBytesOf(const std::vector<std::string>& paths) {
  int64_t sum = 0;
  for (const std::string& p : paths) sum += std::stoll(RunOk("du -B1 " + Quote(p)));
  return sum;
}

}  // namespace pnxtest
