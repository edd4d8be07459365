/*
 * Presents ranges of one container as a single contiguous disk. The constructor accepts only
 * pieces that tile the view from offset 0 without gap or overlap, and LocatePiece relies on that
 * order for its binary search. ReadData and BlockState both start at the piece LocatePiece finds
 * and walk on from there, turning view offsets into source offsets and taking a disk offset of -1
 * as a hole.
 */
#include "engine/image/Image.View.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"

TContainerView::TContainerView(TContainer& source, const TViewPieces& pieces, const std::string& name)
    : TContainer(nullptr), source_(&source), pieces_(pieces), name_(name) {
  int64_t total = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const TViewPiece& p = pieces_[i];
    const bool follows = p.ViewOffset == total && p.Length > 0;
    // Subtracting on the right avoids the overflow that DiskOffset + Length could cause. A start
    // past the source's end leaves a negative remainder, which no positive length satisfies.
    const bool onSource = p.DiskOffset == -1 || (p.DiskOffset >= 0 && p.Length <= source.VirtualSize() - p.DiskOffset);
    if (!follows || !onSource) {
      throw EPnxError(rkOther, "%s: piece %d does not follow on or lies outside the disk", name_, i);
    }
    total = CheckedAdd(total, p.Length);
  }
  SetGeometry(source.Format(), total, source.SectorSize(), source.BlockSize());
}

int32_t TContainerView::LocatePiece(int64_t offset) const {
  // The last piece that begins at or before the offset.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](int64_t o, const TViewPiece& p) { return o < p.ViewOffset; });
  if (it != pieces_.begin()) {
    const TViewPiece& p = *std::prev(it);
    if (offset - p.ViewOffset < p.Length) return static_cast<int32_t>(std::prev(it) - pieces_.begin());
  }
  throw EPnxError(rkOther, "%s: offset %d is in no piece", name_, offset);
}

void TContainerView::ReadData(int64_t offset, void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t pos = offset + done;
    const TViewPiece& p = pieces_[static_cast<size_t>(LocatePiece(pos))];
    const int64_t inPiece = pos - p.ViewOffset;
    // A read is cut at piece borders: with pieces of 4096 bytes, 1000 bytes at offset 4000 become
    // 96 bytes from the first and 904 from the second.
    const int64_t n = std::min<int64_t>(count - done, p.Length - inPiece);
    if (p.DiskOffset == -1) {
      std::memset(out + done, 0, static_cast<size_t>(n));
    } else {
      source_->Read(p.DiskOffset + inPiece, out + done, static_cast<int32_t>(n));
    }
    done += n;
  }
}

TBlockState TContainerView::BlockState(int64_t block) {
  CheckBlock(block);
  const int64_t from = block * BlockSize();
  const int64_t to = std::min(from + BlockSize(), VirtualSize());
  const int64_t sourceBlock = source_->BlockSize();
  bool zero = false;
  // One view block can span several pieces and source blocks. Present wins at once, zero is
  // remembered, and a block made only of holes stays absent.
  for (int32_t i = LocatePiece(from); i < static_cast<int32_t>(pieces_.size()); ++i) {
    const TViewPiece& p = pieces_[static_cast<size_t>(i)];
    if (p.ViewOffset >= to) break;
    if (p.DiskOffset == -1) continue;
    const int64_t partStart = std::max(from, p.ViewOffset);
    const int64_t partEnd = std::min(to, p.ViewOffset + p.Length);
    const int64_t diskStart = p.DiskOffset + (partStart - p.ViewOffset);
    const int64_t diskEnd = p.DiskOffset + (partEnd - p.ViewOffset);
    // diskEnd is exclusive, hence the -1: with 65536-byte source blocks, bytes 65024 to 66048
    // touch blocks 0 and 1.
    for (int64_t b = diskStart / sourceBlock; b <= (diskEnd - 1) / sourceBlock; ++b) {
      const TBlockState state = source_->BlockState(b);
      if (state == bsPresent) return bsPresent;
      if (state == bsZero) zero = true;
    }
  }
  return zero ? bsZero : bsAbsent;
}
