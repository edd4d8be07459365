// The one bound on the decoded pictures of a page. Every picture the engine decodes itself (GIF,
// APNG, WebP, still or animated) keeps each of its frames whole, so frames are by far a page's
// largest cost: a few kilobytes of GIF may unfold into a gigabyte. The bound of one animation
// (kOrlixMaxRawBytes) does not keep a page of several such pictures small, so a page's pictures
// take their frames, first frames included, from one shared budget:
// - Whole frames fill the budget up to its reserve (an eighth of it). A picture keeps its first
//   frame when it fits there, and of its other frames as many as fit in half of what was left when
//   its decoding began, so that the pictures decoded after it still move.
// - A picture whose first frame does not fit is kept as one reduced copy of that frame (at most
//   ReducedSide pixels a side, its own size when smaller), still, from the whole budget, reserve
//   included; it is drawn stretched to the picture's own size.
// - A picture for which even that copy does not fit keeps no pixels, only its file: when it is
//   drawn, its first frame is decoded at the size drawn (at most ReducedSide pixels a side) and
//   that copy kept among the page's drawn copies, which together hold at most
//   kOrlixMaxDrawnCopyBytes (TOrlixCanvas::CreateDeferredImage).
// Frames give their bytes back when their picture goes. Pictures are decoded one at a time per
// budget, drawn copies included, so beyond the budget and the drawn copies a page holds at most
// one decoder's canvas and one frame in flight.
//
// A budget is shared between the page and the worker threads that decode for it, and outlives
// whichever lets go last (shared_ptr). Decoders do not see it: while a TOrlixFrameBudgetScope
// lives, AllocFrameBuffer and AddRawFrame on that thread report to the scope.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct TOrlixRawAnimation;

// Bytes of decoded frames that all pictures of one page keep at most: 768 MiB, so that a page,
// with the one decoder canvas and frame in flight beyond it and the program's own memory, stays
// within about a gigabyte.
constexpr uint64_t kOrlixMaxPageFrameBytes = 0x30000000;
// The longest side of the reduced copy a picture past the budget's whole frames keeps.
constexpr int32_t kOrlixReducedSide = 512;
// Bytes that the copies of the pictures decoded at the size drawn (the pictures that keep no
// frame) hold together on one page: 64 copies of the largest size.
constexpr uint64_t kOrlixMaxDrawnCopyBytes = uint64_t(64) << 20;

class TOrlixFrameBudget {
 public:
  explicit TOrlixFrameBudget(uint64_t limit = kOrlixMaxPageFrameBytes, int32_t reducedSide = kOrlixReducedSide)
      : limit_(limit), reserve_(limit / 8), reducedSide_(reducedSide) {}
  TOrlixFrameBudget(const TOrlixFrameBudget&) = delete;
  TOrlixFrameBudget& operator=(const TOrlixFrameBudget&) = delete;

  // Takes bytes when they fit under the limit, less its reserve for whole frames; false, taking
  // nothing, else.
  bool Take(uint64_t bytes, bool wholeFrames);
  void Give(uint64_t bytes);
  uint64_t Used() const { return used_.load(); }
  uint64_t Limit() const { return limit_; }
  // What whole frames may fill: the limit less the reserve of the reduced copies.
  uint64_t WholeLimit() const { return limit_ - reserve_; }
  int32_t ReducedSide() const { return reducedSide_; }
  // The page's one decode under way: held by every decode for the page, so that its decoders'
  // canvases are never in memory at once.
  std::unique_lock<std::mutex> HoldDecoding() { return std::unique_lock<std::mutex>(decoding_); }

 private:
  const uint64_t limit_, reserve_;
  const int32_t reducedSide_;
  std::atomic<uint64_t> used_{0};
  std::mutex decoding_;  // held by the one decode under way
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

// One decode under a budget, on this thread (scopes do not nest). With a budget, the decode waits
// for the page's decode under way to end, and the frames AddRawFrame appends are charged to the
// budget as its header describes; a first frame that does not fit is not appended (the decoder
// ends) but kept here as its reduced copy. Without a budget and with a size to fit, a decode keeps
// only its first frame, reduced to fit that size (a picture decoded to be drawn at that size);
// without either, every frame is kept and nothing charged. A scope of the first frame alone keeps
// that frame whole and ends the decode there.
class TOrlixFrameBudgetScope {
 public:
  explicit TOrlixFrameBudgetScope(std::shared_ptr<TOrlixFrameBudget> budget, int32_t fitWidth = 0,
                                  int32_t fitHeight = 0);
  struct TFirstFrameOnly {};
  explicit TOrlixFrameBudgetScope(TFirstFrameOnly);
  TOrlixFrameBudgetScope(const TOrlixFrameBudgetScope&) = delete;
  TOrlixFrameBudgetScope& operator=(const TOrlixFrameBudgetScope&) = delete;
  ~TOrlixFrameBudgetScope();

  // The scope living on this thread, null when none does.
  static TOrlixFrameBudgetScope* Current();
  // The decoder's composition canvas (AllocFrameBuffer): the size of the frames that follow.
  void NoteCanvas(int64_t width, int64_t height);
  // Whether a frame of these bytes could still be appended: false when the scope takes no more
  // frames after the first, or the frames after the first have used up what they may take.
  bool Wants(uint64_t bytes, bool first) const;
  // Whether AddRawFrame may append this frame (of the noted canvas size); charges it when it may.
  bool Admit(const std::vector<uint8_t>& canvas, bool first);
  // After the decode (the decoder's result in Raw, empty when it failed): what the picture keeps.
  // Frames made without AddRawFrame (a still picture) are charged now; a picture whose whole frame
  // does not fit becomes its reduced copy, and one whose copy does not fit either becomes
  // Raw.Deferred with its size and no frame. Raw.Charge then holds the bytes kept. False when
  // there is no picture at all.
  bool Finish(TOrlixRawAnimation& Raw);

 private:
  // Raw becomes the reduced copy of the pixels (width × height), its one frame.
  bool Reduce(TOrlixRawAnimation& Raw, const std::vector<uint8_t>& pixels, int32_t width, int32_t height) const;
  // The same for the one frame of a still picture that a decoder made without AddRawFrame.
  bool ReduceStill(TOrlixRawAnimation& Raw) const;

  std::shared_ptr<TOrlixFrameBudget> budget_;
  std::unique_lock<std::mutex> decoding_;
  int32_t fitWidth_ = 0, fitHeight_ = 0;
  int64_t canvasWidth_ = 0, canvasHeight_ = 0;
  uint64_t later_ = 0;  // what the frames after the first may take
  uint64_t taken_ = 0, takenLater_ = 0;
  bool firstRefused_ = false;
  bool firstOnly_ = false;
  std::vector<uint8_t> reduced_;  // the reduced copy of a refused first frame
  int32_t reducedWidth_ = 0, reducedHeight_ = 0;
  TOrlixFrameBudgetScope* outer_ = nullptr;
};
