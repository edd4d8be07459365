/*
 * Holds the argument list in one function-local static, which InitArgs must fill before the other
 * functions can find anything in it.
 */
#include "console/Console.Utf8.h"

#include <vector>

#include "platform/Platform.Console.h"

namespace {
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void InitArgs(int argc, char** argv) {
  Args() = OsProgramArguments(argc, argv);
  OsUseUtf8Console();
}

int32_t ParamCount() { return static_cast<int32_t>(Args().size()) - 1; }

// An index outside the list gives an empty string, not an error.
std::string ParamStr(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(Args().size())) return std::string();
  return Args()[static_cast<size_t>(index)];
}
