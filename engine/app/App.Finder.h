// Which files of a folder tree are disk images, listed in natural order; and the file-name tests
// and comparisons the front ends share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/Core.Progress.h"
#include "platform/Platform.Folder.h"

using TStringList = std::vector<std::string>;

// Appends the images found under folder to files: a folder's own images (natural order) before
// those of its subfolders, depth first. A file or folder that cannot be read is listed all the
// same, so that its failure shows as an image that cannot be analysed instead of vanishing.
void FindImages(const std::string& folder, bool recursive, TStringList& files, TProgressSink* sink);
void ScanFolder(const std::string& folder, bool recursive, TStringList& files, TProgressSink* sink);
// The images and subfolders of one folder. The entries among mountPoints are subfolders whose
// drives are not asked about; they are also named in mounts, when given.
void ScanFolderEntries(const std::string& folder, TStringList& found, TStringList& subfolders,
                       const std::vector<std::string>& mountPoints = {}, TStringList* mounts = nullptr);

// What a folder's search does at each step (SearchFolder).
struct TSearchSteps {
  bool Recursive = true;
  // Before a folder is read, the one searched first included; may raise to end the search.
  std::function<void(const std::string& folder)> Entering;
  // A folder's images, in natural order, as soon as the folder is read.
  std::function<void(const TStringList& images)> Found;
  // A subfolder that is the mount point of another volume, whose drive may not answer: true to
  // search it in its turn, false to leave it to the caller. Unset: searched.
  std::function<bool(const TMountOf& mount)> Mount;
};
// Searches the folder as FindImages does (a folder's own images before those of its subfolders,
// each in natural order, depth first), telling each folder's images as soon as it is read and
// asking the drive of no mount point below it before Mount lets it in.
void SearchFolder(const std::string& folder, const TSearchSteps& steps);

bool IsImageFileName(const std::string& name);
bool IsLeftoverImageName(const std::string& name, std::string& base);
// A file with a raw extension: worth listing only when its first bytes look like a disk
// (IsRawDiskImage); one that cannot be read is listed, for its analysis to say why.
bool IsDiskImageEntry(const std::string& path, bool isLink, int64_t size);

// A symbolic link whose target is missing (or a loop of links): no image, though its name says
// one. The finder lists it, as it lists what it cannot read, and its analysis declines it as no
// disk image (LinkToNothingText), as a file that carries no image's signature is declined.
bool IsLinkToNothing(const std::string& path);
std::string LinkToNothingText(const std::string& path);

int32_t CompareFileNamesNatural(const std::string& a, const std::string& b);
int32_t NaturalCompare(const std::string& a, const std::string& b);
void SortFileNames(TStringList& list);
std::string BuildImageFileMask();
