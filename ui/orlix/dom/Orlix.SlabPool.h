// A pool of fixed-size slots cut from slabs, with a free list. For objects made by the ten
// thousand (parse-tree nodes): the general allocator's header on every block and the scattering of
// blocks over the heap cost more memory, and page faults, than the objects themselves. Slots of
// the newest slab are handed out in order, so its memory is touched only as it is used. The first
// slab is small; later ones are 2 MiB regions that the kernel may back with one huge page, so a big
// tree costs a few page faults instead of one per 4 KiB. All slabs go back to the system when the
// last slot is released. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

// A region of at least bytes, 2 MiB-aligned and marked for huge pages where the system offers
// them; null when it cannot be had (the caller then falls back to the general allocator).
void* OrlixMapLargeRegion(size_t bytes);
void OrlixUnmapLargeRegion(void* p, size_t bytes);

template <size_t SlotSize, size_t SlotAlign, size_t FirstSlabSlots = 512>
class TOrlixSlabPool {
 public:
  static constexpr size_t LargeSlabBytes = size_t{2} << 20;

  TOrlixSlabPool() = default;
  TOrlixSlabPool(const TOrlixSlabPool&) = delete;
  TOrlixSlabPool& operator=(const TOrlixSlabPool&) = delete;
  ~TOrlixSlabPool() { FreeSlabs(); }

  void* Allocate() {
    const std::lock_guard<std::mutex> lock(Mutex);
    if (Free != nullptr) {
      TSlot* slot = Free;
      Free = slot->Next;
      ++Live;
      return slot;
    }
    if (Slabs.empty() || Used == Slabs.back().Count) AddSlab();
    ++Live;
    return &Slabs.back().Slots[Used++];
  }

  void Release(void* p) {
    const std::lock_guard<std::mutex> lock(Mutex);
    auto* slot = static_cast<TSlot*>(p);
    slot->Next = Free;
    Free = slot;
    if (--Live == 0) FreeSlabs();
  }

  size_t LiveSlots() const {
    const std::lock_guard<std::mutex> lock(Mutex);
    return Live;
  }
  size_t SlabCount() const {
    const std::lock_guard<std::mutex> lock(Mutex);
    return Slabs.size();
  }

 private:
  union TSlot {
    TSlot* Next;
    alignas(SlotAlign) unsigned char Storage[SlotSize];
  };
  struct TSlab {
    TSlot* Slots;
    size_t Count;
    bool Mapped;
  };

  void AddSlab() {
    Slabs.reserve(Slabs.size() + 1);  // nothing can fail after the memory is taken
    TSlab slab{nullptr, 0, false};
    if (!Slabs.empty()) {
      if (void* region = OrlixMapLargeRegion(LargeSlabBytes))
        slab = {static_cast<TSlot*>(region), LargeSlabBytes / sizeof(TSlot), true};
    }
    if (slab.Slots == nullptr) slab = {new TSlot[FirstSlabSlots], FirstSlabSlots, false};
    Slabs.push_back(slab);
    Used = 0;
  }

  void FreeSlabs() {
    for (const TSlab& slab : Slabs) {
      if (slab.Mapped)
        OrlixUnmapLargeRegion(slab.Slots, LargeSlabBytes);
      else
        delete[] slab.Slots;
    }
    Slabs.clear();
    Free = nullptr;
    Used = 0;
  }

  mutable std::mutex Mutex;
  std::vector<TSlab> Slabs;
  TSlot* Free = nullptr;
  size_t Used = 0;  // slots of the newest slab handed out
  size_t Live = 0;
};
