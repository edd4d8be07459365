// Where a copy read each block of its source from, noted as it read: a check made later (a
// verification that parses the source's files again) compares these places with what the tables
// say then, never with what the copying container would answer when asked again (it may answer
// from a table it read before the file changed, or from one read since).
//
// The log holds a sum of one hash per block (block number and file offset; -1 for a block read as
// absent), so that it costs the same for any number of blocks. Reads go in ascending order of
// blocks; a block read again right after itself counts once, and one read again from another
// place spoils the log.
#pragma once

#include <cstdint>

// The hash of one block's place (fileOffset -1: absent).
uint64_t PlaceHash(int64_t block, int64_t fileOffset);

class TPlaceLog {
 public:
  void Note(int64_t block, int64_t fileOffset);
  uint64_t Sum() const { return sum_; }
  // False once a block was read from two places, or out of ascending order.
  bool Consistent() const { return consistent_; }

 private:
  uint64_t sum_ = 0;
  int64_t lastBlock_ = -1;
  int64_t lastOffset_ = -1;
  bool consistent_ = true;
};
