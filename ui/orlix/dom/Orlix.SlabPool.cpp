#include "ui/orlix/dom/Orlix.SlabPool.h"

#include <sys/mman.h>

void* OrlixMapLargeRegion(size_t bytes) {
  // Map twice the size and keep the aligned middle, so the region can be one huge page.
  const size_t span = bytes * 2;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + bytes - 1) & ~(uintptr_t{bytes} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + span, alignedEnd = aligned + bytes;
  if (end > alignedEnd) munmap(reinterpret_cast<void*>(alignedEnd), end - alignedEnd);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint; without it 4 KiB pages serve
#endif
  return reinterpret_cast<void*>(aligned);
}

void OrlixUnmapLargeRegion(void* p, size_t bytes) { munmap(p, bytes); }
