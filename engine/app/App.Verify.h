// Reading a trimmed output back exactly as a user would open it and comparing it with the
// source: geometry, disk identity, volumes with their geometry and allocation, and the bytes
// wherever either image holds data some volume uses. Free space on both sides is not compared;
// with zero-free it is checked to read as zero in the output.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/Core.Progress.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

struct TVerifyResult {
  int64_t BytesCompared = 0;     // read and equal, or zero on both sides without reading
  int64_t BytesZeroChecked = 0;  // free bytes checked to read as zero (zero-free only)
  int32_t VolumesCompared = 0;   // output volumes with an allocation map
};

// Raises EVerifyFailed for the first difference; every other error (opening or parsing the
// output, a stop) passes unchanged.
TVerifyResult VerifyOutput(TContainer& source, const TVolumeMapArray& sourceMaps, const std::string& outputPath,
                           TContainerFormat format, const TDiscardChoice& discard, bool zeroFree, TProgressSink* sink);
// The first difference between two volume maps, numbered from 1 in its message.
void CompareVolumeMaps(int32_t number, const TVolumeMap& source, const TVolumeMap& output);
