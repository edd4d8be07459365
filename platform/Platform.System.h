// What the engine asks of the running process's surroundings on Linux: random bytes, where the
// program lies, and its environment. Nothing here raises.
#pragma once

#include <cstddef>
#include <string>

// Fills buffer with bytes from the kernel's random source; false when it cannot deliver them.
bool OsRandomBytes(void* buffer, size_t count);
// The full path of the running program's file; empty when the system cannot tell.
std::string OsProgramPath();
// The folder under which this user's settings live: $XDG_CONFIG_HOME, else $HOME/.config on
// Linux; %APPDATA% on Windows. Empty when the environment does not tell.
std::string OsUserSettingsBase();
// The value of an environment variable; empty when it is not set.
std::string OsEnvironmentValue(const std::string& name);
