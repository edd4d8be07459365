// The console program palinx.
#include <cstdio>
#include <exception>

#include "console/Console.CommandLine.h"
#include "console/Console.Utf8.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "platform/Platform.Console.h"
#include "platform/Platform.File.h"

// Runs the process-wide setup once, then hands over to Dispatch, whose return value becomes the
// exit code.
int main(int argc, char** argv) {
  OsIgnoreClosedPipes();
  InitArgs(argc, argv);
  RegisterContainerFormats();
  RegisterVolumeReaders();
  OsRaiseOpenFileLimit();
  // Covers Dispatch alone, not the setup above; a std::exception escaping it ends as exit code 2.
  try {
    return Dispatch();
  } catch (const std::exception& e) {
    ErrLine(std::string("Error: ") + e.what());
    return 2;
  }
}
