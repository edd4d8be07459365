// The program's arguments as UTF-8. Linux hands them over as bytes in the locale's encoding,
// which is UTF-8 on every system this program supports, so the list is the process's own.
#pragma once

#include <cstdint>
#include <string>

void InitArgs(int argc, char** argv);
// Arguments after the program's name; -1 when the list was never built.
int32_t ParamCount();
std::string ParamStr(int32_t index);
