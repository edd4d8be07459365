#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ui/orlix/css/Orlix.CssArena.h"

namespace {

struct Piece {
  unsigned char* Data;
  size_t Size;
  unsigned char Fill;
};

// Mixed sizes and alignments, some larger than a whole chunk: every piece is aligned and keeps
// its own bytes while later pieces are handed out (no piece overlaps another).
TEST(CssArena, PiecesAreAlignedAndDisjoint) {
  TOrlixCssArena arena;
  const size_t sizes[] = {1, 7, 8, 24, 48, 100, 0, 3, 5000, 70000, 16, 2 * 1024 * 1024, 40};
  const size_t aligns[] = {1, 2, 4, 8, 16};
  std::vector<Piece> pieces;
  for (int round = 0; round < 400; ++round) {
    const size_t size = sizes[round % std::size(sizes)];
    const size_t align = aligns[round % std::size(aligns)];
    auto* p = static_cast<unsigned char*>(arena.Allocate(size, align));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << "round " << round;
    const auto fill = static_cast<unsigned char>(round);
    std::memset(p, fill, size);
    pieces.push_back({p, size, fill});
  }
  for (const Piece& piece : pieces) {
    for (size_t i = 0; i < piece.Size; ++i) ASSERT_EQ(piece.Data[i], piece.Fill);
  }
  EXPECT_GE(arena.Reserved(), 2u * 1024 * 1024);
}

TEST(CssArena, RefusesImpossibleRequests) {
  TOrlixCssArena arena;
  EXPECT_THROW(arena.Allocate(SIZE_MAX - 8, 8), std::bad_alloc);
  EXPECT_THROW(arena.Allocate(16, 3), std::bad_alloc);
  // Still usable afterwards.
  auto* p = static_cast<int64_t*>(arena.Allocate(sizeof(int64_t), alignof(int64_t)));
  *p = 42;
  EXPECT_EQ(*p, 42);
}

// Objects built with NewOwned are destroyed by the arena, the last built first; New leaves that
// to the owner.
TEST(CssArena, DestroysOwnedObjectsLastFirst) {
  struct Noted {
    Noted(std::vector<int>* log, int id) : Log(log), Id(id) {}
    ~Noted() { Log->push_back(Id); }
    std::vector<int>* Log;
    int Id;
  };
  std::vector<int> log;
  {
    TOrlixCssArena arena;
    for (int id = 0; id < 3; ++id) arena.NewOwned<Noted>(&log, id);
    arena.New<Noted>(&log, 99);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, (std::vector<int>{2, 1, 0}));
}

}  // namespace
