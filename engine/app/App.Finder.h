// Which files of a folder tree are disk images, listed in natural order; and the file-name tests
// and comparisons the front ends share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Core.Progress.h"

using TStringList = std::vector<std::string>;

// Appends the images found under folder to files: a folder's own images (natural order) before
// those of its subfolders, depth first. A file or folder that cannot be read is listed all the
// same, so that its failure shows as an image that cannot be analysed instead of vanishing.
void FindImages(const std::string& folder, bool recursive, TStringList& files, TProgressSink* sink);
void ScanFolder(const std::string& folder, bool recursive, TStringList& files, TProgressSink* sink);
void ScanFolderEntries(const std::string& folder, TStringList& found, TStringList& subfolders);

bool IsImageFileName(const std::string& name);
bool IsLeftoverImageName(const std::string& name, std::string& base);
// A file with a raw extension: worth listing only when its first bytes look like a disk
// (IsRawDiskImage); one that cannot be read is listed, for its analysis to say why.
bool IsDiskImageEntry(const std::string& path, bool isLink, int64_t size);

int32_t CompareFileNamesNatural(const std::string& a, const std::string& b);
int32_t NaturalCompare(const std::string& a, const std::string& b);
void SortFileNames(TStringList& list);
std::string BuildImageFileMask();
