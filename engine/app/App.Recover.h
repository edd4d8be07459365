// Putting a disk back in order after a replace that was interrupted (a kill, a power cut, a
// failed rollback): reads what is left beside the image and finishes or undoes the swap. It
// never deletes the only remaining copy of a disk: a set-aside original goes only once the
// disk in place opens as an image, and when no disk is found nothing is deleted at all. A file
// under a leftover's name is deleted only once it is shown to be a trim's: by its mark, or where
// files carry no marks (exFAT), by the record a trim keeps beside the copy it makes, as an output
// of ours killed before its signature was written, or as a copy that holds nothing the disk in
// place does not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What is left beside an image (FindLeftover) is told by App.Swap, which recovery works on.
#include "engine/app/App.Swap.h"

// Results of RecoverInterruptedTrim.
constexpr int32_t rcNothingLeft = 0;     // nothing was left over
constexpr int32_t rcWasInPlace = 1;      // the disk was in place; the leftovers were removed
constexpr int32_t rcOriginalBack = 2;    // the original was put back
constexpr int32_t rcTrimmedInPlace = 3;  // the original was wholly aside: the trimmed disk was put in place
constexpr int32_t rcNoDisk = 4;          // only empty folders were left, no disk; they were removed
constexpr int32_t rcCopyCompleted = 5;   // a copy (which sets nothing aside) was cut while put in place: finished
constexpr int32_t rcCopyRemoved = 6;     // no disk, only the unfinished output of a killed trim: removed

int32_t RecoverInterruptedTrim(const std::string& path);

// Removes from folder what runs killed there left under names of a moment (OsIsPassingName):
// files a create had not named yet (RemoveKilledCreates) and scratch files of the holes test.
// Each is removed only once nothing holds it. Returns the names removed. Recovery and every
// listing of a folder that holds such a name do this, whatever the volume.
std::vector<std::string> RemoveWhatKilledRunsLeft(const std::string& folder);

// Refuses a disk one of whose own files carries a name a trim gives what it leaves beside the
// disk: neither a replace nor a recovery may touch it, and both say why.
// recovering: said by recovery, which has nothing to do, rather than by a trim in place.
void RefusePieceUnderLeftoverName(const std::string& path, bool recovering = false);

// Why recovery leaves alone the one file under a leftover's name beside the disk at path (a file
// that cannot be shown to be a trim's): what "palinx recover" says of it, which a trim in place
// and an analysis say too. Empty when recovery would act on it, or when there is no such file.
// Only what can be told without reading the files' data: where recovery would have to compare a
// copy with the disk byte by byte to decide, it is left to recovery (empty).
std::string StrangerLeftoverText(const std::string& path);
