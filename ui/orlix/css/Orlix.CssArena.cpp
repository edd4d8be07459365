#include "ui/orlix/css/Orlix.CssArena.h"

#include <cstdint>
#include <cstdlib>

namespace {
// Chunks start this far into their memory, so the first object is aligned like malloc's.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(void*) ? alignof(std::max_align_t) : sizeof(void*);
constexpr size_t kMaxChunk = 1024 * 1024;
}  // namespace

TOrlixCssArena::~TOrlixCssArena() {
  for (TCleanup* c = Cleanups; c != nullptr; c = c->Prev) c->Destroy(c->Object);
  while (Last != nullptr) {
    TChunk* prev = Last->Prev;
    std::free(Last);
    Last = prev;
  }
}

void* TOrlixCssArena::AllocateSlow(size_t bytes, size_t align) {
  if (align == 0 || (align & (align - 1)) != 0 || align > alignof(std::max_align_t)) throw std::bad_alloc();
  // Room for the header, the object and its alignment, checked against overflow.
  if (bytes > SIZE_MAX - kHeader - align) throw std::bad_alloc();
  const size_t need = kHeader + bytes + align;
  size_t size = NextSize;
  if (size < need) size = need;
  void* memory = std::malloc(size);
  if (memory == nullptr) throw std::bad_alloc();
  TChunk* chunk = static_cast<TChunk*>(memory);
  chunk->Prev = Last;
  Last = chunk;
  FReserved += size;
  if (NextSize < kMaxChunk) NextSize *= 2;
  Cur = static_cast<std::byte*>(memory) + kHeader;
  End = static_cast<std::byte*>(memory) + size;
  const size_t pad = (align - (reinterpret_cast<uintptr_t>(Cur) & (align - 1))) & (align - 1);
  std::byte* p = Cur + pad;
  Cur = p + bytes;
  return p;
}
