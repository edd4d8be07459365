// A pool of fixed-size slots cut from slabs, with a free list. For objects made by the ten thousand
// (parse-tree nodes, the rare payloads of stored CSS values): the general allocator's header on
// every block and the scattering of blocks over the heap cost more memory, and page faults, than
// the objects themselves. Slots of the current slab are handed out in order, so its memory is
// touched only as it is used. The first slab is small; later ones are 2 MiB regions that the kernel
// may back with one huge page, so a big tree costs a few page faults instead of one per 4 KiB. When
// the last slot is released the pool keeps the small slab and up to RetainLargeSlabs large ones for
// the next round (a parser builds and drops its objects on every call, and fresh memory would be
// faulted in and zeroed by the kernel each time); larger slabs go back to the system. A pool
// without LargeSlabs cuts every slab like its first, from the general allocator, and keeps
// RetainLargeSlabs of them besides the first: for objects that live as long as a page, where a
// huge page, resident as a whole from its first use, would hold megabytes nothing uses yet.
// Thread-safe: a short spin lock guards the lists (a call holds it for a few instructions).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>
#include <vector>

// A region of at least bytes, 2 MiB-aligned and marked for huge pages where the system offers
// them; null when it cannot be had (the caller then falls back to the general allocator). Regions
// given back keep their mapping for the next caller but give their pages back to the system at
// once, so a pool that empties (a parse tree freed) leaves no memory behind.
void* OrlixMapLargeRegion(size_t bytes);
void OrlixUnmapLargeRegion(void* p, size_t bytes);

template <size_t SlotSize, size_t SlotAlign, size_t FirstSlabSlots = 512, size_t RetainLargeSlabs = 8,
          bool LargeSlabs = true>
class TOrlixSlabPool {
 public:
  static constexpr size_t LargeSlabBytes = size_t{2} << 20;

  TOrlixSlabPool() = default;
  TOrlixSlabPool(const TOrlixSlabPool&) = delete;
  TOrlixSlabPool& operator=(const TOrlixSlabPool&) = delete;
  ~TOrlixSlabPool() { FreeSlabs(0); }

  void* Allocate() {
    const TGuard guard(Busy);
    if (Free != nullptr) {
      TSlot* slot = Free;
      Free = slot->Next;
      ++Live;
      return slot;
    }
    if (Current >= Slabs.size() || Used == Slabs[Current].Count) NextSlab();
    ++Live;
    return &Slabs[Current].Slots[Used++];
  }

  void Release(void* p) {
    const TGuard guard(Busy);
    auto* slot = static_cast<TSlot*>(p);
    slot->Next = Free;
    Free = slot;
    if (--Live == 0) FreeSlabs(RetainLargeSlabs + 1);
  }

  size_t LiveSlots() const {
    const TGuard guard(Busy);
    return Live;
  }
  size_t SlabCount() const {
    const TGuard guard(Busy);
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
  class TGuard {
   public:
    explicit TGuard(std::atomic<bool>& busy) : Busy(busy) {
      while (Busy.exchange(true, std::memory_order_acquire)) {
        while (Busy.load(std::memory_order_relaxed)) std::this_thread::yield();
      }
    }
    ~TGuard() { Busy.store(false, std::memory_order_release); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

   private:
    std::atomic<bool>& Busy;
  };

  // Moves on to the next kept slab, or cuts a new one. Kept out of line so that the common path
  // of Allocate stays short.
  [[gnu::noinline]] void NextSlab() {
    if (Current + 1 < Slabs.size()) {
      ++Current;
      Used = 0;
      return;
    }
    Slabs.reserve(Slabs.size() + 1);  // nothing can fail after the memory is taken
    TSlab slab{nullptr, 0, false};
    if (LargeSlabs && !Slabs.empty()) {
      if (void* region = OrlixMapLargeRegion(LargeSlabBytes))
        slab = {static_cast<TSlot*>(region), LargeSlabBytes / sizeof(TSlot), true};
    }
    if (slab.Slots == nullptr) slab = {new TSlot[FirstSlabSlots], FirstSlabSlots, false};
    Slabs.push_back(slab);
    Current = Slabs.size() - 1;
    Used = 0;
  }

  // Gives back every slab after the first keep ones; the pool then cuts from its first slab again.
  // Only called with no slot in use.
  void FreeSlabs(size_t keep) {
    while (Slabs.size() > keep) {
      const TSlab& last = Slabs.back();
      if (last.Mapped)
        OrlixUnmapLargeRegion(last.Slots, LargeSlabBytes);
      else
        delete[] last.Slots;
      Slabs.pop_back();
    }
    Free = nullptr;
    Current = 0;
    Used = 0;
  }

  mutable std::atomic<bool> Busy{false};
  std::vector<TSlab> Slabs;
  TSlot* Free = nullptr;
  size_t Current = 0;  // the slab slots are cut from
  size_t Used = 0;     // slots of the current slab handed out
  size_t Live = 0;
};

#if defined(__SANITIZE_ADDRESS__)
#define ORLIX_SLAB_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLIX_SLAB_ALLOCATOR 0
#endif
#endif
#ifndef ORLIX_SLAB_ALLOCATOR
#define ORLIX_SLAB_ALLOCATOR 1
#endif

// A standard allocator whose single objects come from one slab pool per object size, for the
// nodes of node-based containers that are filled and emptied by the ten thousand (the values of
// a declaration block). Arrays go to the general allocator. Sanitizer builds use the general
// allocator throughout, so that a use-after-free or a leak is still caught.
template <class T>
class TOrlixSlabAllocator {
 public:
  using value_type = T;

  TOrlixSlabAllocator() = default;
  template <class U>
  TOrlixSlabAllocator(const TOrlixSlabAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (!ORLIX_SLAB_ALLOCATOR || n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(Pool().Allocate());
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!ORLIX_SLAB_ALLOCATOR || n != 1) return ::operator delete(p);
    Pool().Release(p);
  }

  template <class U>
  bool operator==(const TOrlixSlabAllocator<U>&) const noexcept {
    return true;
  }

 private:
  using TPool = TOrlixSlabPool<sizeof(T), alignof(T)>;
  static TPool& Pool() {
    static TPool* pool = new TPool;  // never destroyed: objects may outlive static objects
    return *pool;
  }
};

// The class operator new and delete of an object made by the thousand for every page (text
// runs, tag elements, their boxes, lines and the items on them): objects of exactly the class's
// size come from one pool of the class, packed without the general allocator's header and in the
// order they are made, which is the order the layout and painting walks visit them. Slabs of
// 64 KiB come from the general allocator and go back to it when the pool's last object goes (bar
// the first), so that a page's last slab wastes little and the next page reuses the memory
// without faulting it in again. A derived class of another size goes to the general allocator.
// Sanitizer builds use the general allocator throughout.
template <class T>
struct TOrlixPooledObject {
  static constexpr size_t kSlabSlots = (size_t{64} << 10) / sizeof(T);
  using TPool = TOrlixSlabPool<sizeof(T), alignof(T), kSlabSlots, 0, false>;
  static TPool& Pool() {
    static TPool* pool = new TPool;  // never destroyed: objects may outlive static objects
    return *pool;
  }
  static void* New(size_t size) {
    if (!ORLIX_SLAB_ALLOCATOR || size != sizeof(T)) return ::operator new(size);
    return Pool().Allocate();
  }
  // Out of line: inlined into the clean-up of a new-expression it trips GCC's maybe-uninitialized
  // check in sanitizer builds.
  [[gnu::noinline]] static void Delete(void* p, size_t size) noexcept {
    if (p == nullptr) return;
    if (!ORLIX_SLAB_ALLOCATOR || size != sizeof(T)) return ::operator delete(p);
    Pool().Release(p);
  }
};

// Declares a class's operator new and delete through TOrlixPooledObject.
#define ORLIX_POOLED_OBJECT(Class)                                                        \
  static void* operator new(size_t size) { return TOrlixPooledObject<Class>::New(size); } \
  static void operator delete(void* p, size_t size) noexcept { TOrlixPooledObject<Class>::Delete(p, size); }

// The class operator new and delete of a class hierarchy whose objects are made by the thousand
// in a few sizes of its kinds (the boxes of the render tree: blocks, flex containers, tables and
// their parts): each size, rounded up to kSizedPoolStep bytes, has a pool of its own, with slabs
// as TOrlixPooledObject's, so that a kind of box is packed like one class. Sizes above
// kSizedPoolLimit go to the general allocator. A class with a virtual destructor gets the size
// of the object's own class on delete, so every kind finds its pool. Sanitizer builds use the
// general allocator throughout.
namespace OrlixSizedPools {

constexpr size_t kSizedPoolStep = 16;
constexpr size_t kSizedPoolLimit = 512;
constexpr size_t kSizedPoolClasses = kSizedPoolLimit / kSizedPoolStep;

// The pool of the objects of Index + 1 steps.
template <size_t Index>
struct TSizeClass {
  static constexpr size_t kSlotSize = (Index + 1) * kSizedPoolStep;
  using TPool = TOrlixSlabPool<kSlotSize, kSizedPoolStep, (size_t{64} << 10) / kSlotSize, 0, false>;
  static TPool& Pool() {
    static TPool* pool = new TPool;  // never destroyed: objects may outlive static objects
    return *pool;
  }
  static void* Allocate() { return Pool().Allocate(); }
  static void Release(void* p) noexcept { Pool().Release(p); }
  static size_t Live() { return Pool().LiveSlots(); }
};

struct TSizeClassEntry {
  void* (*Allocate)();
  void (*Release)(void*) noexcept;
  size_t (*Live)();
};

template <size_t... Index>
constexpr std::array<TSizeClassEntry, sizeof...(Index)> MakeSizeClasses(std::index_sequence<Index...>) {
  return {{{&TSizeClass<Index>::Allocate, &TSizeClass<Index>::Release, &TSizeClass<Index>::Live}...}};
}

inline constexpr std::array<TSizeClassEntry, kSizedPoolClasses> kSizeClasses =
    MakeSizeClasses(std::make_index_sequence<kSizedPoolClasses>{});

inline void* New(size_t size) {
  if (!ORLIX_SLAB_ALLOCATOR || size == 0 || size > kSizedPoolLimit) return ::operator new(size);
  return kSizeClasses[(size - 1) / kSizedPoolStep].Allocate();
}

// Out of line for the reason TOrlixPooledObject::Delete is.
[[gnu::noinline]] inline void Delete(void* p, size_t size) noexcept {
  if (p == nullptr) return;
  if (!ORLIX_SLAB_ALLOCATOR || size == 0 || size > kSizedPoolLimit) return ::operator delete(p);
  kSizeClasses[(size - 1) / kSizedPoolStep].Release(p);
}

// Slots in use in the pool objects of this size come from (0 for sizes the pools do not serve).
inline size_t LiveSlots(size_t size) {
  if (!ORLIX_SLAB_ALLOCATOR || size == 0 || size > kSizedPoolLimit) return 0;
  return kSizeClasses[(size - 1) / kSizedPoolStep].Live();
}

}  // namespace OrlixSizedPools

// Declares a base class's operator new and delete, for it and every class derived from it, through
// the pools by size.
#define ORLIX_SIZE_POOLED_OBJECTS                                               \
  static void* operator new(size_t size) { return OrlixSizedPools::New(size); } \
  static void operator delete(void* p, size_t size) noexcept { OrlixSizedPools::Delete(p, size); }

// A standard allocator whose blocks come from the pools by size, for the short lists made by the
// ten thousand (the children of parse-tree nodes); longer ones go to the general allocator.
template <class T>
class TOrlixSizedPoolAllocator {
 public:
  using value_type = T;
  static_assert(alignof(T) <= OrlixSizedPools::kSizedPoolStep, "the pools align blocks to their step");

  TOrlixSizedPoolAllocator() = default;
  template <class U>
  TOrlixSizedPoolAllocator(const TOrlixSizedPoolAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(OrlixSizedPools::New(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { OrlixSizedPools::Delete(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const TOrlixSizedPoolAllocator<U>&) const noexcept {
    return true;
  }
};
