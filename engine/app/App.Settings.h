// Where the user's settings live, and how a text file is saved so that a crash or a full disk
// never leaves a half-written file in place of a good one.
#pragma once

#include <string>

// Fixed when a program is built: the desktop program keeps its settings beside itself when
// nothing else is asked; the console program never does.
extern const bool Portable;  // false in the console program

std::string GetEnv(const std::string& name);
std::string GetProgramFolder();
std::string GetSettingsFolder();
std::string GetSettingsFilePath(const std::string& fileName);
bool SettingsInProgramFolder();

// Writes Path + ".tmp", flushes it to disk, renames it atomically over Path and flushes the
// folder: at every moment Path holds either the complete old text or the complete new one.
// A read-only target is refused and keeps its content. Raises EIOError.
void SaveFileSafely(const std::string& path, const std::string& text);
