// A memory block for the objects of one style sheet (declaration blocks and their value arrays):
// allocation moves a pointer through chunks that are freed only with the arena, so a sheet of
// thousands of rules costs a few allocations instead of one or two per rule. Nothing is freed one
// by one; the owner runs the destructors of what it built here before the arena goes, or leaves
// that to the arena (NewOwned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

class TOrlixCssArena {
 public:
  TOrlixCssArena() = default;
  ~TOrlixCssArena();
  TOrlixCssArena(const TOrlixCssArena&) = delete;
  TOrlixCssArena& operator=(const TOrlixCssArena&) = delete;

  // bytes of memory aligned to align (a power of two, at most alignof(std::max_align_t)), valid
  // until the arena is gone; throws std::bad_alloc rather than return none.
  void* Allocate(size_t bytes, size_t align) {
    const size_t pad = (align - (reinterpret_cast<uintptr_t>(Cur) & (align - 1))) & (align - 1);
    if (Cur == nullptr || bytes > static_cast<size_t>(End - Cur) || pad > static_cast<size_t>(End - Cur) - bytes) {
      return AllocateSlow(bytes, align);
    }
    std::byte* p = Cur + pad;
    Cur = p + bytes;
    return p;
  }
  // A T built in the arena; its owner runs ~T before the arena goes.
  template <class T, class... TArgs>
  T* New(TArgs&&... args) {
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<TArgs>(args)...);
  }
  // The same, with ~T run by the arena when it goes (the last built first).
  template <class T, class... TArgs>
  T* NewOwned(TArgs&&... args) {
    auto* cleanup = static_cast<TCleanup*>(Allocate(sizeof(TCleanup), alignof(TCleanup)));
    T* object = New<T>(std::forward<TArgs>(args)...);
    *cleanup = TCleanup{[](void* p) { static_cast<T*>(p)->~T(); }, object, Cleanups};
    Cleanups = cleanup;
    return object;
  }
  // Bytes taken from the system so far (chunk headers included).
  size_t Reserved() const { return FReserved; }

 private:
  struct TChunk {
    TChunk* Prev;
  };
  // An object whose destructor the arena runs.
  struct TCleanup {
    void (*Destroy)(void*);
    void* Object;
    TCleanup* Prev;
  };
  // A new chunk with room for bytes at align; the rest of the current chunk is left unused.
  void* AllocateSlow(size_t bytes, size_t align);

  std::byte* Cur = nullptr;
  std::byte* End = nullptr;
  TChunk* Last = nullptr;
  TCleanup* Cleanups = nullptr;
  size_t NextSize = 16 * 1024;
  size_t FReserved = 0;
};
