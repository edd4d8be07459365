// A container made of pieces of another container, so that a volume whose bytes lie scattered
// over a disk (an LVM logical volume, a thin volume) reads as one contiguous disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/Image.Container.h"

struct TViewPiece {
  int64_t ViewOffset = 0;
  int64_t DiskOffset = 0;  // -1: no bytes on the source, reads as zeros
  int64_t Length = 0;
};
using TViewPieces = std::vector<TViewPiece>;

class TContainerView : public TContainer {
 public:
  // The source is borrowed and must outlive the view. Raises EPnxError "%s: piece %d does not
  // follow on or lies outside the disk" for pieces that leave a gap or lie off the source.
  TContainerView(TContainer& source, const TViewPieces& pieces, const std::string& name);

  std::string GetName() const override { return name_; }
  void ReadData(int64_t offset, void* buffer, int32_t count) override;
  TBlockState BlockState(int64_t block) override;
  int64_t BlockFileOffset(int64_t block) override { return -1; }

  // Index of the piece holding the view byte; EPnxError "%s: offset %d is in no piece".
  int32_t LocatePiece(int64_t offset) const;

  TContainer& Source() const { return *source_; }
  const TViewPieces& Pieces() const { return pieces_; }
  const std::string& Name() const { return name_; }

 private:
  TContainer* source_;
  TViewPieces pieces_;
  std::string name_;
};
