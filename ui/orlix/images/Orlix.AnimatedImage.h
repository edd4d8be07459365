// An animated picture as canvas images with their display times, and the cursor of one playing
// instance of it. The host view makes a cursor per animated element, advances it from its timer
// and repaints the element when the frame changed; the element draws the cursor's current frame.
// Ticks are milliseconds of a monotonic clock, passed in by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TOrlixImageObject;

struct TOrlixAnimFrame {
  TOrlixImageObject* Image = nullptr;  // not owned: its owner frees it through the canvas
  int32_t Delay = 0;                   // milliseconds, never below 20
};

class TOrlixAnimatedImage {
 public:
  static constexpr int32_t kMinDelay = 20;

  void AddFrame(TOrlixImageObject* image, int32_t delay);
  void ClearFrames() { Frames.clear(); }
  int32_t FrameCount() const { return static_cast<int32_t>(Frames.size()); }
  // Index within 0 .. FrameCount() - 1 (callers check).
  const TOrlixAnimFrame& GetFrame(int32_t index) const { return Frames[static_cast<size_t>(index)]; }

  int32_t LoopCount = 0;  // plays of the whole sequence, 0 = without end
  int32_t Width = 0, Height = 0;

 private:
  std::vector<TOrlixAnimFrame> Frames;
};

class TOrlixAnimationCursor {
 public:
  // Starts at frame 0, due to change once frame 0's delay has passed.
  TOrlixAnimationCursor(const TOrlixAnimatedImage* image, void* owner, uint64_t now);

  // Moves on when the shown frame's time is over; True when the frame changed. The next due time
  // counts from now, so a late timer stretches the animation instead of skipping frames.
  bool Advance(uint64_t now);
  // The time spent paused is not counted against the frame shown.
  void Pause(uint64_t now);
  void Resume(uint64_t now);
  // The image of the current frame, null when there is none.
  TOrlixImageObject* GetCurrentFrame() const;

  const TOrlixAnimatedImage* Image;
  void* Owner;  // the creator's value, kept for it
  int32_t FrameIndex = 0;
  uint64_t NextFrameTime = 0;
  int32_t LoopsDone = 0;
  bool Finished = false;
  uint64_t PausedAt = 0;  // 0 = running
};
