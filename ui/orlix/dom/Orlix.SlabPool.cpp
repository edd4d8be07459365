#include "ui/orlix/dom/Orlix.SlabPool.h"

#include <sys/mman.h>

#include <mutex>
#include <vector>

namespace {

// Regions given back by one pool wait here, without their pages, for the next pool that grows. A
// few are kept; the rest are unmapped.
constexpr size_t kCachedRegions = 8;

struct TRegionCache {
  std::mutex Lock;
  std::vector<void*> Regions;
  size_t Bytes = 0;
};

TRegionCache& RegionCache() {
  static TRegionCache* cache = new TRegionCache;  // never destroyed: pools may outlive static objects
  return *cache;
}

void* TakeCachedRegion(size_t bytes) {
  TRegionCache& cache = RegionCache();
  const std::lock_guard<std::mutex> guard(cache.Lock);
  if (cache.Regions.empty() || cache.Bytes != bytes) return nullptr;
  void* p = cache.Regions.back();
  cache.Regions.pop_back();
  return p;
}

bool CacheRegion(void* p, size_t bytes) {
  TRegionCache& cache = RegionCache();
  const std::lock_guard<std::mutex> guard(cache.Lock);
  if (cache.Regions.size() >= kCachedRegions || (!cache.Regions.empty() && cache.Bytes != bytes)) return false;
  if (cache.Regions.capacity() < kCachedRegions) cache.Regions.reserve(kCachedRegions);
  cache.Regions.push_back(p);
  cache.Bytes = bytes;
  return true;
}

}  // namespace

void* OrlixMapLargeRegion(size_t bytes) {
  if (void* cached = TakeCachedRegion(bytes)) return cached;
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

void OrlixUnmapLargeRegion(void* p, size_t bytes) {
  // A cached region keeps its mapping but not its pages: the memory goes back to the system now,
  // and the next user gets zeroed pages without a new mapping.
  madvise(p, bytes, MADV_DONTNEED);
  if (!CacheRegion(p, bytes)) munmap(p, bytes);
}
