/*
 * Charges decoded frames to a shared byte budget and settles what a picture keeps: whole frames, a
 * reduced copy or its size alone. A scope registers itself for its thread, and a decode asks Wants
 * and Admit through it. NoteCanvas has to precede Admit, since a refused first frame is reduced by
 * the noted size. Bytes charged on the way gather in taken_ until Finish hands them to Raw.Charge;
 * if Finish is not reached or fails, the destructor gives them back.
 */
#include "ui/orlix/images/Orlix.FrameBudget.h"

#include <utility>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

namespace {

thread_local TOrlixFrameBudgetScope* CurrentScope = nullptr;

uint64_t FrameBytes(const TOrlixRawAnimation& raw) {
  uint64_t bytes = 0;
  for (const TOrlixRawAnimFrame& frame : raw.Frames) bytes += frame.Pixels.size();
  return bytes;
}

}  // namespace

// Lock-free, as charges may be returned by other threads meanwhile. With a limit of 800 the
// reserve is 100: at 650 used, a whole frame of 100 is refused (650 > 700 - 100), while a reduced
// copy of 100 is taken.
bool TOrlixFrameBudget::Take(uint64_t bytes, bool wholeFrames) {
  const uint64_t limit = wholeFrames ? WholeLimit() : limit_;
  uint64_t used = used_.load();
  for (;;) {
    // Compared by subtraction because used + bytes could wrap; the first test keeps limit - bytes
    // from wrapping.
    if (bytes > limit || used > limit - bytes) return false;
    // A failed exchange loads the current total into used, so the next round tests the limit
    // afresh.
    if (used_.compare_exchange_weak(used, used + bytes)) return true;
  }
}

void TOrlixFrameBudget::Give(uint64_t bytes) { used_.fetch_sub(bytes); }

TOrlixFrameCharge& TOrlixFrameCharge::operator=(TOrlixFrameCharge&& other) noexcept {
  if (this != &other) {
    // The old charge goes back first; the swap then leaves other empty, so its destructor returns
    // nothing.
    Release();
    Swap(other);
  }
  return *this;
}

void TOrlixFrameCharge::Release() {
  if (budget_ && bytes_ > 0) budget_->Give(bytes_);
  budget_.reset();
  bytes_ = 0;
}

void TOrlixFrameCharge::Swap(TOrlixFrameCharge& other) noexcept {
  std::swap(budget_, other.budget_);
  std::swap(bytes_, other.bytes_);
}

TOrlixFrameBudgetScope::TOrlixFrameBudgetScope(std::shared_ptr<TOrlixFrameBudget> budget, int32_t fitWidth,
                                               int32_t fitHeight)
    : budget_(std::move(budget)), fitWidth_(fitWidth), fitHeight_(fitHeight), outer_(CurrentScope) {
  if (budget_) {
    // Locked before Used is read, so the share below counts what the previous decode finally kept.
    // With 672 MiB for whole frames and 72 used, later_ is 300 MiB.
    decoding_ = budget_->HoldDecoding();
    const uint64_t used = budget_->Used(), limit = budget_->WholeLimit();
    later_ = used < limit ? (limit - used) / 2 : 0;
    fitWidth_ = fitHeight_ = budget_->ReducedSide();
  }
  CurrentScope = this;
}

TOrlixFrameBudgetScope::TOrlixFrameBudgetScope(TFirstFrameOnly) : firstOnly_(true), outer_(CurrentScope) {
  CurrentScope = this;
}

TOrlixFrameBudgetScope::~TOrlixFrameBudgetScope() {
  // Finish zeroes taken_ on success, so this returns only the bytes of a decode that kept nothing.
  if (budget_ && taken_ > 0) budget_->Give(taken_);
  CurrentScope = outer_;
}

TOrlixFrameBudgetScope* TOrlixFrameBudgetScope::Current() { return CurrentScope; }

void TOrlixFrameBudgetScope::NoteCanvas(int64_t width, int64_t height) {
  canvasWidth_ = width;
  canvasHeight_ = height;
}

// Only a forecast, charging nothing. The first frame is wanted even when the budget is full,
// because its reduced copy is made from it.
bool TOrlixFrameBudgetScope::Wants(uint64_t bytes, bool first) const {
  if (first) return true;
  if (firstOnly_ || (!budget_ && fitWidth_ > 0 && fitHeight_ > 0)) return false;
  return !budget_ || (takenLater_ <= later_ && bytes <= later_ - takenLater_);
}

bool TOrlixFrameBudgetScope::Admit(const std::vector<uint8_t>& canvas, bool first) {
  if (firstOnly_) return first;
  if (!budget_ && (fitWidth_ <= 0 || fitHeight_ <= 0)) return true;
  if (budget_) {
    const uint64_t bytes = canvas.size();
    // A later frame must fit its share here and then the shared budget below.
    if (!first && (bytes > later_ || takenLater_ > later_ - bytes)) return false;
    if (budget_->Take(bytes, true)) {
      taken_ += bytes;
      if (!first) takenLater_ += bytes;
      return true;
    }
  }
  // A first frame that is not kept whole: its reduced copy, made here so that the whole frame is
  // never copied.
  if (first && !firstRefused_) {
    firstRefused_ = true;
    // The pixels are reduced as width × height × 4 bytes, so a buffer of another size is left
    // alone.
    if (canvasWidth_ > 0 && canvasHeight_ > 0 && uint64_t(canvasWidth_ * canvasHeight_) * 4 == canvas.size()) {
      TOrlixRawAnimation raw;
      if (Reduce(raw, canvas, int32_t(canvasWidth_), int32_t(canvasHeight_)))
        reduced_ = std::move(raw.Frames[0].Pixels);
      reducedWidth_ = raw.Width;
      reducedHeight_ = raw.Height;
    }
  }
  return false;
}

bool TOrlixFrameBudgetScope::Reduce(TOrlixRawAnimation& Raw, const std::vector<uint8_t>& pixels, int32_t width,
                                    int32_t height) const {
  int32_t w = 0, h = 0;
  FitWithin(width, height, fitWidth_, fitHeight_, w, h);
  TOrlixRawAnimFrame frame;
  if (!ReduceFrameBuffer(pixels, width, height, w, h, frame.Pixels)) return false;
  Raw.Clear();
  Raw.Width = w;
  Raw.Height = h;
  // A non-zero FullWidth is how Finish tells a reduced copy from whole frames.
  Raw.FullWidth = width;
  Raw.FullHeight = height;
  Raw.Frames.push_back(std::move(frame));
  return true;
}

bool TOrlixFrameBudgetScope::ReduceStill(TOrlixRawAnimation& Raw) const {
  const int32_t width = Raw.Width, height = Raw.Height;
  // Moved out first, so a failed reduction leaves Raw's frame without pixels; Finish then reports
  // no picture.
  const std::vector<uint8_t> pixels = std::move(Raw.Frames[0].Pixels);
  return Reduce(Raw, pixels, width, height);
}

bool TOrlixFrameBudgetScope::Finish(TOrlixRawAnimation& Raw) {
  if (Raw.Frames.empty()) {
    Raw.Clear();
    if (reduced_.empty()) return false;  // no picture at all
    Raw.Width = reducedWidth_;
    Raw.Height = reducedHeight_;
    Raw.FullWidth = int32_t(canvasWidth_);
    Raw.FullHeight = int32_t(canvasHeight_);
    Raw.Frames.push_back({std::move(reduced_), 0});
  } else if (!budget_ && fitWidth_ > 0 && fitHeight_ > 0) {
    if (!ReduceStill(Raw)) return false;  // made without AddRawFrame, decoded for one drawing
  }
  if (!budget_) return true;
  uint64_t kept = FrameBytes(Raw);
  const bool whole = Raw.FullWidth == 0;
  // Frames charged by Admit are already in taken_, so only the excess is asked for.
  if (kept > taken_ && !budget_->Take(kept - taken_, whole)) {
    // Frames made without AddRawFrame (a still picture) that do not fit whole: a reduced copy.
    if (whole) {
      if (!ReduceStill(Raw)) return false;
      kept = FrameBytes(Raw);
    }
    if (kept > taken_ && !budget_->Take(kept - taken_, false)) {
      // Not even the copy fits: the picture is decoded when it is drawn.
      const int32_t width = Raw.FullWidth, height = Raw.FullHeight;
      Raw.Clear();
      Raw.FullWidth = width;
      Raw.FullHeight = height;
      Raw.Deferred = true;
      kept = 0;
    }
  }
  if (kept < taken_) budget_->Give(taken_ - kept);
  // The charge below now owns these bytes; left here, the destructor would return them a second
  // time.
  taken_ = takenLater_ = 0;
  Raw.Charge = TOrlixFrameCharge(budget_, kept);
  return true;
}
