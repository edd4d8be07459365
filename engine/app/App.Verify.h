// Reading a trimmed output back exactly as a user would open it and comparing it with the
// source: geometry, disk identity, volumes with their geometry and allocation, and the bytes
// wherever either image holds data some volume uses. Free space on both sides is not compared;
// with zero-free it is checked to read as zero in the output.
//
// The source is parsed again from its files' bytes and its file systems walked again, sharing
// nothing with the analysis or the plan (which may have read tables an earlier parse kept, while
// a program wrote through a shared mapping without moving the file's times): where it is not the
// disk the trim planned with (in the block places that parse found, or in any volume's
// allocation), or where the rebuild read a block from another place than the fresh tables give
// or took as a hole what they store (the places and ranges it noted as it read, never asked of
// its container again), the verification raises ESourceChanged before it looks at the output.
//
// The output's pages were dropped from the cache after its final flush, so what is read back is
// what the device holds. The source's data is not read again: every block the rebuild wrote is
// checked against the checksum taken as it was written (from the file the source's tables, now
// found unchanged, led to). Adjacent blocks are read back together in runs of at most 1 MiB, and
// summed on a second thread while the next run is read (a queue of four runs, under 5 MiB). Only
// blocks where the two sides could disagree otherwise (the output holds data the rebuild did not
// write, or the output's file systems use clusters the source's do not) are compared with the
// source byte by byte. The walk follows the blocks either side stores, never the whole virtual
// size.
#pragma once

#include <cstdint>
#include <string>

#include "engine/app/App.Plan.h"
#include "engine/core/Core.Progress.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

struct TVerifyResult {
  int64_t BytesCompared = 0;     // read and equal, or zero on both sides without reading
  int64_t BytesZeroChecked = 0;  // free bytes checked to read as zero (zero-free only)
  int32_t VolumesCompared = 0;   // output volumes with an allocation map
  int64_t BytesReadBack = 0;     // output bytes read back from the device (those it stores)
  // Bytes found to match what the rebuild read from the source: the blocks it wrote, read back
  // against their checksums or compared with the source, and the blocks it read as zero, which
  // the output stores nothing of (or compares as zero). Used space that neither side stores is
  // never read and is not counted here.
  int64_t BytesMatched = 0;
};

// The source, parsed and walked again, is not the disk the trim planned with; the message says
// so under the name of the image's first file.
class ESourceChanged : public EDeclined {
 public:
  using EDeclined::EDeclined;
};

// Raises ESourceChanged for a changed source and EVerifyFailed for the first difference; every other error (opening or
// parsing the output, a stop) passes unchanged. plan and written are the trim's plan (built on source and sourceMaps)
// and what its rebuild wrote; source is the container the rebuild read through.
TVerifyResult VerifyOutput(TContainer& source, const TVolumeMapArray& sourceMaps, const TTrimPlan& plan,
                           const TRebuildResult& written, const std::string& outputPath, TContainerFormat format,
                           const TDiscardChoice& discard, bool zeroFree, TProgressSink* sink);
// Whether the source, read again through the container the rebuild read it with (at the places
// the verification found unchanged), still holds what the rebuild copied: every written block
// gives the checksum taken as it was written, and every block it found zero still reads as zero.
// For a source on which no lease could be had, whose writers the stamp may not show. The reads go
// past the page cache (see TContainer::ReadPastCache), in runs of adjacent blocks of up to 1 MiB.
bool SourceReadsAsCopied(TContainer& source, const TTrimPlan& plan, const TRebuildResult& written, bool zeroFree);
// The first difference between two volume maps, numbered from 1 in its message.
void CompareVolumeMaps(int32_t number, const TVolumeMap& source, const TVolumeMap& output);
