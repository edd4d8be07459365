#include "engine/app/App.Finder.h"

#include <algorithm>
#include <cctype>

#include "engine/app/App.Recover.h"
#include "engine/core/Core.Ascii.h"
#include "engine/core/Core.Errors.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.Open.h"
#include "engine/volume/Volume.Walk.h"
#include "platform/Platform.File.h"
#include "platform/Platform.Folder.h"

namespace {

void AddOnce(TStringList& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// A piece of a split VMDK is reached through its descriptor, which is listed on its own.
struct TPieceMemo {
  std::string Descriptor;
  bool Skip = false;
};

bool SkipAsPiece(const std::string& path, TPieceMemo& memo) {
  std::string d;
  if (!PieceDescriptorOf(path, d)) return false;
  if (d != memo.Descriptor) {
    memo.Descriptor = d;
    if (IsDiskDescriptor(d)) {
      memo.Skip = true;
    } else if (!PathExists(d)) {
      const std::string aside = SetAsideFileOf(d);
      memo.Skip = !aside.empty() && IsDiskDescriptor(aside);
    } else {
      memo.Skip = false;
    }
  }
  return memo.Skip;
}

// A file that a listed descriptor names as its extent (the data file of a flat disk, say
// "disk-flat.vmdk") is part of that disk, not an image of its own: it leaves the list.
void DropExtentsOfDescriptors(const std::string& folder, TStringList& found) {
  TStringList extents;
  for (const std::string& path : found) {
    if (!EndsWithTextAscii(path, ".vmdk")) continue;
    for (const std::string& name : DescriptorExtentNames(path)) {
      const std::string extent = InFolder(folder, name);
      if (extent != path) extents.push_back(extent);
    }
  }
  if (extents.empty()) return;
  found.erase(std::remove_if(
                  found.begin(), found.end(),
                  [&](const std::string& p) { return std::find(extents.begin(), extents.end(), p) != extents.end(); }),
              found.end());
}

}  // namespace

bool IsImageFileName(const std::string& name) { return FormatFromExtension(name) != cfAuto; }

bool IsLeftoverImageName(const std::string& name, std::string& base) {
  if (EndsWithTextAscii(name, ".palinx-old") || EndsWithTextAscii(name, ".palinx-tmp")) {
    base = name.substr(0, name.size() - 11);
    if (IsImageFileName(base)) return true;
  }
  base = name;
  return false;
}

bool IsDiskImageEntry(const std::string& path, bool isLink, int64_t size) {
  if (!isLink && (size % 512 != 0 || size < kMinRawImageBytes)) return false;
  try {
    return IsRawDiskImage(path, LooksLikeVolumeStart);
  } catch (const std::exception&) {
    // Listed all the same: its analysis will show why it cannot be read.
    return true;
  }
}

bool IsLinkToNothing(const std::string& path) { return PathKind(path) == pkLink && TargetKind(path) == pkNone; }

std::string LinkToNothingText(const std::string& path) {
  return Fmt("%s is a symbolic link that leads nowhere: no disk image is there", path);
}

void ScanFolderEntries(const std::string& folder, TStringList& found, TStringList& subfolders,
                       const std::vector<std::string>& mountPoints, TStringList* mounts) {
  std::vector<TFolderEntry> entries;
  if (ListFolder(folder, entries, mountPoints) != 0 && entries.empty()) {
    // An unreadable folder is listed as if it were an image: its failure then shows up in the
    // list instead of the folder's images silently missing from a batch.
    found.push_back(folder);
    return;
  }
  // What runs killed in this folder left for a moment only goes when a listing meets it, on
  // volumes where no trim of the folder follows to remove it (a listing, a recovery).
  if (std::any_of(entries.begin(), entries.end(), [](const TFolderEntry& e) { return OsIsPassingName(e.Name); }))
    RemoveWhatKilledRunsLeft(folder);
  TPieceMemo memo;
  for (const TFolderEntry& entry : entries) {
    const std::string& n = entry.Name;
    const std::string path = InFolder(folder, n);
    if (entry.Mount) {
      subfolders.push_back(path);
      if (mounts) mounts->push_back(path);
      continue;
    }
    if (entry.Kind == pkFolder) {
      if (entry.IsLink) continue;  // links to folders are not followed
      std::string base;
      if (IsLeftoverImageName(n, base)) {
        const std::string disk = InFolder(folder, base);
        if (!PathExists(disk) && !SetAsideFileOf(disk).empty()) AddOnce(found, disk);
      } else {
        subfolders.push_back(path);
      }
      continue;
    }
    if (EndsWithTextAscii(n, ".palinx-old")) {
      // A disk set aside by a swap that was cut between its two renames has its trimmed copy
      // beside it; a lone file of that name is no disk of ours and lists nothing.
      const std::string base = n.substr(0, n.size() - 11);
      const std::string disk = InFolder(folder, base);
      if (IsImageFileName(base) && !PathExists(disk) && PathExists(disk + ".palinx-tmp")) AddOnce(found, disk);
      continue;
    }
    if (EndsWithTextAscii(n, ".palinx-tmp")) {
      // The unfinished output of a copy killed while it wrote, alone under its temporary name:
      // listed under the copy's name, as an unfinished copy.
      const std::string disk = InFolder(folder, n.substr(0, n.size() - 11));
      if (IsImageFileName(FileNameOfPath(disk)) && IsKilledCopy(disk)) AddOnce(found, disk);
      continue;
    }
    if (!IsImageFileName(n)) continue;
    if (SkipAsPiece(path, memo)) continue;
    if (HasRawExtension(n) && !IsDiskImageEntry(path, entry.IsLink, entry.Size)) continue;
    AddOnce(found, path);
  }
  DropExtentsOfDescriptors(folder, found);
}

namespace {

void SearchIn(const std::string& folder, const TSearchSteps& steps, const std::vector<TMountOf>& below,
              const std::vector<std::string>& points) {
  if (steps.Entering) steps.Entering(folder);
  TStringList found, subfolders, mounts;
  ScanFolderEntries(folder, found, subfolders, points, &mounts);
  SortFileNames(found);
  if (steps.Found && !found.empty()) steps.Found(found);
  if (!steps.Recursive) return;
  SortFileNames(subfolders);
  for (const std::string& sub : subfolders) {
    if (std::find(mounts.begin(), mounts.end(), sub) != mounts.end() && steps.Mount) {
      const auto mount = std::find_if(below.begin(), below.end(), [&](const TMountOf& m) { return m.Point == sub; });
      if (!steps.Mount(*mount)) continue;
    }
    SearchIn(sub, steps, below, points);
  }
}

}  // namespace

void SearchFolder(const std::string& folder, const TSearchSteps& steps) {
  const std::vector<TMountOf> below = MountPointsUnder(folder);
  std::vector<std::string> points;
  for (const TMountOf& m : below) points.push_back(m.Point);
  SearchIn(folder, steps, below, points);
}

void ScanFolder(const std::string& folder, bool recursive, TStringList& files, TProgressSink* sink) {
  TSearchSteps steps;
  steps.Recursive = recursive;
  steps.Entering = [&](const std::string&) {
    if (sink) sink->Report(ppScanning, static_cast<int64_t>(files.size()), 0);
  };
  steps.Found = [&](const TStringList& images) { files.insert(files.end(), images.begin(), images.end()); };
  SearchFolder(folder, steps);
}

void FindImages(const std::string& folder, bool recursive, TStringList& files, TProgressSink* sink) {
  const size_t first = files.size();
  ScanFolder(ExpandPath(folder), recursive, files, sink);
  // A file reached under two names (a link beside its target, hard links) is listed once: under
  // its own name where one is listed, since a link cannot be replaced in place, else under the
  // name met first.
  struct TNamed {
    TFileIdentity Id;
    bool Known = false;
    bool Link = false;
  };
  std::vector<TNamed> named(files.size() - first);
  std::vector<TFileIdentity> plain;
  for (size_t i = first; i < files.size(); ++i) {
    TNamed& n = named[i - first];
    n.Known = GetFileIdentity(files[i], n.Id);
    n.Link = PathKind(files[i]) == pkLink;
    if (n.Known && !n.Link) plain.push_back(n.Id);
  }
  std::vector<TFileIdentity> seen;
  TStringList kept(files.begin(), files.begin() + static_cast<ptrdiff_t>(first));
  for (size_t i = first; i < files.size(); ++i) {
    const TNamed& n = named[i - first];
    if (n.Known) {
      if (n.Link && std::find(plain.begin(), plain.end(), n.Id) != plain.end()) continue;
      if (std::find(seen.begin(), seen.end(), n.Id) != seen.end()) continue;
      seen.push_back(n.Id);
    }
    kept.push_back(files[i]);
  }
  files = std::move(kept);
}

int32_t NaturalCompare(const std::string& s, const std::string& r) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < s.size() && j < r.size()) {
    if (digit(s[i]) && digit(r[j])) {
      while (i < s.size() && s[i] == '0') ++i;
      while (j < r.size() && r[j] == '0') ++j;
      size_t ei = i, ej = j;
      while (ei < s.size() && digit(s[ei])) ++ei;
      while (ej < r.size() && digit(r[ej])) ++ej;
      const auto li = static_cast<int32_t>(ei - i), lj = static_cast<int32_t>(ej - j);
      if (li != lj) return li - lj;
      int c = s.compare(i, ei - i, r, j, ej - j);
      if (c != 0) return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const int a = std::toupper(static_cast<unsigned char>(s[i]));
    const int b = std::toupper(static_cast<unsigned char>(r[j]));
    if (a != b) return a - b;
    ++i;
    ++j;
  }
  const auto rest = static_cast<int32_t>(s.size() - i) - static_cast<int32_t>(r.size() - j);
  if (rest != 0) return rest;
  const int c = s.compare(r);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t CompareFileNamesNatural(const std::string& a, const std::string& b) {
  // Digit runs by value, letters without case: the finder's own order serves.
  return NaturalCompare(a, b);
}

void SortFileNames(TStringList& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; });
}

std::string BuildImageFileMask() {
  std::string mask;
  for (int f = cfVhdx; f <= cfQcow2; ++f) {
    const std::string name = AsciiLower(std::string(ContainerFormatNames[f]));
    mask += "*." + name + ";";
  }
  for (const char* ext : {".img", ".raw", ".dd", ".bin"}) mask += std::string("*") + ext + ";";
  mask.pop_back();
  return mask;
}
