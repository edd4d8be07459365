// An animated picture as canvas images with their display times, and the cursor of one playing
// instance of it. The host view makes a cursor per animated element, advances it from its timer
// and repaints the element when the frame changed; the element draws the cursor's current frame.
// Ticks are milliseconds of a monotonic clock, passed in by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ui/orlix/images/Orlix.FrameBudget.h"

struct TOrlixImageObject;

struct TOrlixAnimFrame {
  TOrlixImageObject* Image = nullptr;  // not owned: its owner frees it through the canvas
  int32_t Delay = 0;                   // milliseconds, never below 20
};

class TOrlixAnimatedImage {
 public:
  static constexpr int32_t kMinDelay = 20;

  void AddFrame(TOrlixImageObject* image, int32_t delay);
  // The frames' images are the owner's to free first; their bytes go back to the page's budget.
  void ClearFrames() {
    Frames.clear();
    charge_.Release();
  }
  // The share of the page's frame budget the frames hold, kept until ClearFrames or the end.
  void HoldCharge(TOrlixFrameCharge charge) { charge_ = std::move(charge); }
  TOrlixFrameCharge TakeCharge() { return std::move(charge_); }
  uint64_t ChargedBytes() const { return charge_.Bytes(); }
  int32_t FrameCount() const { return static_cast<int32_t>(Frames.size()); }
  // Index within 0 .. FrameCount() - 1 (callers check).
  const TOrlixAnimFrame& GetFrame(int32_t index) const { return Frames[static_cast<size_t>(index)]; }

  int32_t LoopCount = 0;  // plays of the whole sequence, 0 = without end
  int32_t Width = 0, Height = 0;

 private:
  std::vector<TOrlixAnimFrame> Frames;
  TOrlixFrameCharge charge_;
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

// ---- Raw animations: what the GIF, APNG and WebP decoders deliver ----
//
// Pixel buffers are rows top to bottom, stride width × 4, bytes blue, green, red, alpha, straight
// (not premultiplied) alpha; a pixel nobody painted is transparent black. A buffer does not store
// its size: the routines are given the width and derive the height from the length.

constexpr int64_t kOrlixMaxCanvasPixels = 0x4000000;  // pixels of one composition canvas
constexpr size_t kOrlixMaxRawFrames = 4096;           // frames of one raw animation
constexpr uint64_t kOrlixMaxRawBytes = 0x40000000;    // bytes of all raw frames of one animation

struct TOrlixRawAnimFrame {
  std::vector<uint8_t> Pixels;  // the whole canvas after this frame was drawn
  int32_t Delay = 0;            // milliseconds as the file states them (may be 0)
};
using TOrlixRawAnimFrameArray = std::vector<TOrlixRawAnimFrame>;

struct TOrlixRawAnimation {
  int32_t Width = 0, Height = 0;  // of the frames
  int32_t LoopCount = 0;          // plays of the whole sequence, 0 = without end
  TOrlixRawAnimFrameArray Frames;
  TOrlixFrameCharge Charge;  // what the frames hold of the page's budget, passed on to their images
  // The picture's own size when its one frame is a reduced copy of its first frame, or when it
  // keeps no frame (Deferred: the page's budget holds none, it is decoded when drawn); 0 when the
  // frames are whole.
  int32_t FullWidth = 0, FullHeight = 0;
  bool Deferred = false;
  void Clear() { *this = TOrlixRawAnimation(); }
};

// A zero-filled canvas; false for a non-positive size or more than kOrlixMaxCanvasPixels. A
// TOrlixFrameBudgetScope on this thread learns the size of the frames that follow.
bool AllocFrameBuffer(std::vector<uint8_t>& Buffer, int64_t Width, int64_t Height);
void CopyFrameBuffer(const std::vector<uint8_t>& Source, std::vector<uint8_t>& Dest);
// Sets the rectangle to transparent black, clipped to the buffer.
void ClearFrameRect(std::vector<uint8_t>& Buffer, int32_t Width, int32_t Height, int64_t X, int64_t Y, int64_t W,
                    int64_t H);
// Copies Saved over Buffer when both have the same non-zero length.
void RestoreFrameBuffer(std::vector<uint8_t>& Buffer, const std::vector<uint8_t>& Saved);
// Appends a copy of Canvas; refused at kOrlixMaxRawFrames frames, when all frames would take
// more than kOrlixMaxRawBytes, or when the TOrlixFrameBudgetScope on this thread does not admit
// it (the page's budget is spent, or only a reduced first frame is wanted); without such a scope
// the first frame is never refused.
bool AddRawFrame(const std::vector<uint8_t>& Canvas, int32_t Delay, TOrlixRawAnimFrameArray& Frames);
// Whether AddRawFrame may still take a frame of CanvasBytes after Frames: false once a limit is
// reached or the TOrlixFrameBudgetScope on this thread wants no more, so that a decoder stops
// before it decodes a frame that would be refused. (AddRawFrame may still refuse what this let
// pass: the page's budget is only tried when the frame is there.)
bool WantsRawFrame(uint64_t CanvasBytes, const TOrlixRawAnimFrameArray& Frames);
// The frames the decoders composed on the calling thread so far (every AddRawFrame call, kept or
// not): which thread decodes, and where a decode stops.
uint64_t OrlixFramesComposedOnThisThread();
// Draws a frame's own pixels (SourceWidth × SourceHeight) at (X, Y), clipped to the canvas:
// copied as they are, or with Blend composited source over destination in straight alpha.
void BlendFrameRect(std::vector<uint8_t>& Dest, int32_t DestWidth, const uint8_t* Source, size_t SourceLen, int64_t X,
                    int64_t Y, int32_t SourceWidth, int32_t SourceHeight, bool Blend);
// The size of a Width × Height picture shrunk to fit MaxWidth × MaxHeight, its proportions kept
// and at least 1 a side; its own size when it fits.
void FitWithin(int64_t Width, int64_t Height, int64_t MaxWidth, int64_t MaxHeight, int32_t& OutWidth,
               int32_t& OutHeight);
// Source (Width × Height, straight alpha) shrunk to OutWidth × OutHeight, each no larger than the
// source's: every pixel the mean of the source pixels it covers, colours weighted by their alpha.
// False, Dest empty, for sizes that do not fit the buffer.
bool ReduceFrameBuffer(const std::vector<uint8_t>& Source, int32_t Width, int32_t Height, int32_t OutWidth,
                       int32_t OutHeight, std::vector<uint8_t>& Dest);
