/*
 * ReadDiskLayout fills the caller's layout through ScanPartitions and returns an empty map array.
 * The TContainerView constructor throws EPnxError as unsupported, so no view object comes into
 * being and its methods are not reached.
 */
#include "engine/disk/Image.View.h"

#include "engine/disk/Disk.Scanner.h"

TContainerView::TContainerView(TContainer& source, const TViewPieces& pieces, const std::string& name)
    : TContainer(nullptr), source_(&source), pieces_(pieces), name_(name) {
  throw EPnxError(rkUnsupported, "Container views are not built yet");
}

void TContainerView::ReadData(int64_t offset, void* buffer, int32_t count) {}

TBlockState TContainerView::BlockState(int64_t block) { return bsAbsent; }

int32_t TContainerView::LocatePiece(int64_t offset) const { return 0; }

TVolumeMapArray ReadDiskLayout(TContainer& container, TDiskLayout& layout) {
  ScanPartitions(layout, container);
  return {};
}
