// Where the user's settings live, and how a text file is saved so that a crash or a full disk
// never leaves a half-written file in place of a good one.
#pragma once

#include <string>

// Fixed when a program is built: the desktop program keeps its settings beside itself when
// nothing else is asked; the console program never does.
extern const bool Portable;  // false in the console program

std::string GetEnv(const std::string& name);
std::string GetProgramFolder();
// PALINX_CONFIG_DIR when set, made full the first time it is asked for (and kept, for as long as
// the variable holds the same text), else the per-user folder or, when Portable, the program's.
std::string GetSettingsFolder();
std::string GetSettingsFilePath(const std::string& fileName);
// Asks for the settings folder once, so that a relative PALINX_CONFIG_DIR stays the folder it
// names from where the program was started: call it before the working folder changes.
std::string FixSettingsFolder();
bool SettingsInProgramFolder();

// Writes Path + ".tmp", flushes it to disk, renames it atomically over Path and flushes the
// folder: at every moment Path holds either the complete old text or the complete new one.
// A read-only target is refused and keeps its content. Raises EIOError.
void SaveFileSafely(const std::string& path, const std::string& text);
