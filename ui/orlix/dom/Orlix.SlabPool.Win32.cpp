// The large-slab regions on Windows: committed virtual memory (zero-filled, like an anonymous
// mapping) aligned to its own size. A reservation cannot be trimmed at its ends as a mapping can,
// so the aligned address inside a reservation twice the size is found first, the reservation
// given back, and the aligned range taken; another thread may take it in between, hence the few
// attempts.
#include <windows.h>

#include <cstdint>

#include "ui/orlix/dom/Orlix.SlabPool.h"

void* OrlixMapLargeRegion(size_t bytes) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    void* raw = VirtualAlloc(nullptr, bytes * 2, MEM_RESERVE, PAGE_NOACCESS);
    if (!raw) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + bytes - 1) & ~(uintptr_t{bytes} - 1);
    VirtualFree(raw, 0, MEM_RELEASE);
    if (void* region =
            VirtualAlloc(reinterpret_cast<void*>(aligned), bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
      return region;
    }
  }
  return nullptr;
}

void OrlixUnmapLargeRegion(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }
