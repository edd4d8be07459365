// The one bound on the decoded frames of a page's pictures. Every animation a page decodes (GIF,
// APNG, animated WebP) keeps each of its frames whole, so frames are by far a page's largest
// cost: a few kilobytes of GIF may unfold into a gigabyte. The bound of one animation
// (kOrlixMaxRawBytes) does not keep a page of several such pictures small, so a page's pictures
// draw their frames from one shared budget. An animation always keeps its first frame (a picture
// the budget cannot hold is shown still), and of its other frames as many as fit in half of what
// the budget had left when its decoding began, so that the pictures decoded after it still move;
// its frames give their bytes back when it goes. A page's frames thus take at most the budget plus
// one first frame for each picture decoded once it was spent.
//
// A budget is shared between the page and the worker threads that decode for it, and outlives
// whichever lets go last (shared_ptr). Decoders do not see it: while a TOrlixFrameBudgetScope
// lives, AddRawFrame on that thread charges the scope's budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Bytes of decoded frames that all pictures of one page keep at most: 896 MiB, so that a page
// stays within about a gigabyte with the program's own memory.
constexpr uint64_t kOrlixMaxPageFrameBytes = 0x38000000;

class TOrlixFrameBudget {
 public:
  explicit TOrlixFrameBudget(uint64_t limit = kOrlixMaxPageFrameBytes) : limit_(limit) {}
  TOrlixFrameBudget(const TOrlixFrameBudget&) = delete;
  TOrlixFrameBudget& operator=(const TOrlixFrameBudget&) = delete;

  // Takes bytes when they fit under the limit (always with force); false, taking nothing, else.
  bool Take(uint64_t bytes, bool force);
  void Give(uint64_t bytes);
  uint64_t Used() const { return used_.load(); }
  uint64_t Limit() const { return limit_; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// Bytes held from a budget, given back when the holder goes (move-only).
class TOrlixFrameCharge {
 public:
  TOrlixFrameCharge() = default;
  TOrlixFrameCharge(std::shared_ptr<TOrlixFrameBudget> budget, uint64_t bytes)
      : budget_(std::move(budget)), bytes_(bytes) {}
  TOrlixFrameCharge(TOrlixFrameCharge&& other) noexcept { Swap(other); }
  TOrlixFrameCharge& operator=(TOrlixFrameCharge&& other) noexcept;
  TOrlixFrameCharge(const TOrlixFrameCharge&) = delete;
  TOrlixFrameCharge& operator=(const TOrlixFrameCharge&) = delete;
  ~TOrlixFrameCharge() { Release(); }

  void Release();
  uint64_t Bytes() const { return bytes_; }

 private:
  void Swap(TOrlixFrameCharge& other) noexcept;

  std::shared_ptr<TOrlixFrameBudget> budget_;
  uint64_t bytes_ = 0;
};

// While it lives, the frames the decoders add on this thread (AddRawFrame) are charged to the
// budget: the first frame of an animation always, each later one while the later ones take at
// most half of what the budget had left when the scope began, and the budget holds them. Settle then
// keeps the charge of the frames the decode delivered and gives back the rest (what a decoder
// dropped, or tried in vain before another one took over). Scopes do not nest; a null budget
// charges nothing.
class TOrlixFrameBudgetScope {
 public:
  explicit TOrlixFrameBudgetScope(std::shared_ptr<TOrlixFrameBudget> budget);
  TOrlixFrameBudgetScope(const TOrlixFrameBudgetScope&) = delete;
  TOrlixFrameBudgetScope& operator=(const TOrlixFrameBudgetScope&) = delete;
  ~TOrlixFrameBudgetScope();

  // The budget of the scope living on this thread, null when none does.
  static TOrlixFrameBudgetScope* Current();
  // Charges a frame of bytes; false when the budget refuses it.
  bool Charge(uint64_t bytes, bool first);
  // The charge of kept bytes (the frames delivered), the rest given back; empty without a budget.
  TOrlixFrameCharge Settle(uint64_t kept);

 private:
  std::shared_ptr<TOrlixFrameBudget> budget_;
  uint64_t later_ = 0;  // what the frames after the first may take
  uint64_t taken_ = 0, takenLater_ = 0;
  TOrlixFrameBudgetScope* outer_ = nullptr;
};
