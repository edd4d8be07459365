// What the console program asks of the system: its arguments as UTF-8, a stop request from the
// keyboard or the system, and a console that shows UTF-8 text. Nothing here raises.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// The program's arguments, its own name first, as UTF-8. On Windows they come from the wide
// command line (CommandLineToArgvW), whatever the code page; on Linux argv is already UTF-8.
std::vector<std::string> OsProgramArguments(int argc, char** argv);

// The first Ctrl+C (and on Linux SIGTERM or SIGHUP) sets pressed, so that the run stops at its
// next progress point; a second one, Ctrl+Break or closing the console window ends the process
// as the system's default handling does.
void OsInstallInterruptHandler(std::atomic<bool>& pressed);

// A reader of the program's output that has gone (a pipe into head or a pager quit early) must
// not end the program in the middle of a trim: on Linux the signal such a write raises is
// ignored, so that the write fails with EPIPE and the program can stop in order. Windows raises
// no signal there.
void OsIgnoreClosedPipes();

// Makes the console show the UTF-8 text the program writes (on Windows the output code page).
void OsUseUtf8Console();
