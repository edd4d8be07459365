#include "engine/image/Image.PlaceLog.h"

#include "engine/core/Core.Hash.h"

uint64_t PlaceHash(int64_t block, int64_t fileOffset) {
  const int64_t pair[2] = {block, fileOffset};
  return XxHash64(pair, sizeof pair);
}

void TPlaceLog::Note(int64_t block, int64_t fileOffset) {
  if (block == lastBlock_) {
    if (fileOffset != lastOffset_) consistent_ = false;
    return;
  }
  // A block before the last one may have been noted already: the sum could not tell.
  if (block < lastBlock_) consistent_ = false;
  lastBlock_ = block;
  lastOffset_ = fileOffset;
  sum_ += PlaceHash(block, fileOffset);
}
