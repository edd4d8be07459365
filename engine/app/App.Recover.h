// Putting a disk back in order after a replace that was interrupted (a kill, a power cut, a
// failed rollback): reads what is left beside the image and finishes or undoes the swap. It
// never deletes the only remaining copy of a disk: a set-aside original goes only once the
// disk in place opens as an image, and when no disk is found nothing is deleted at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TLeftover : int32_t { loNone, loTemp, loOld, loBoth };
extern const char* const LeftoverNames[4];  // "none", "temp", "old", "both"

// Results of RecoverInterruptedTrim.
constexpr int32_t rcNothingLeft = 0;      // nothing was left over
constexpr int32_t rcWasInPlace = 1;       // the disk was in place; the leftovers were removed
constexpr int32_t rcOriginalBack = 2;     // the original was put back
constexpr int32_t rcTrimmedInPlace = 3;   // the original was wholly aside: the trimmed disk was put in place
constexpr int32_t rcNoDisk = 4;           // only empty folders were left, no disk; they were removed

TLeftover FindLeftover(const std::string& path);
int32_t RecoverInterruptedTrim(const std::string& path);
// Where the disk's first file lies while it is set aside; empty when it does not exist.
std::string SetAsideFileOf(const std::string& path);

std::vector<std::string> ListFolderFiles(const std::string& folder);
void MoveFolderFilesBack(const std::string& folder, const std::string& path);
void RemoveLeftover(const std::string& name, const std::string& firstFile);
void DeleteLeftoverFile(const std::string& name);
