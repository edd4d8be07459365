#include "ui/orlix/images/Orlix.AnimatedImage.h"

#include <algorithm>

void TOrlixAnimatedImage::AddFrame(TOrlixImageObject* image, int32_t delay) {
  Frames.push_back({image, std::max(delay, kMinDelay)});
}

TOrlixAnimationCursor::TOrlixAnimationCursor(const TOrlixAnimatedImage* image, void* owner, uint64_t now)
    : Image(image), Owner(owner) {
  if (Image && Image->FrameCount() > 0) NextFrameTime = now + static_cast<uint64_t>(Image->GetFrame(0).Delay);
}

bool TOrlixAnimationCursor::Advance(uint64_t now) {
  if (Finished || !Image || Image->FrameCount() < 2 || NextFrameTime > now) return false;
  if (FrameIndex < Image->FrameCount() - 1) {
    ++FrameIndex;
  } else {
    ++LoopsDone;
    if (Image->LoopCount > 0 && LoopsDone >= Image->LoopCount) {
      Finished = true;  // the last frame stays
      return false;
    }
    FrameIndex = 0;
  }
  NextFrameTime = now + static_cast<uint64_t>(Image->GetFrame(FrameIndex).Delay);
  return true;
}

void TOrlixAnimationCursor::Pause(uint64_t now) {
  if (PausedAt == 0) PausedAt = now;
}

void TOrlixAnimationCursor::Resume(uint64_t now) {
  if (PausedAt == 0) return;
  if (PausedAt < now) NextFrameTime += now - PausedAt;
  PausedAt = 0;
}

TOrlixImageObject* TOrlixAnimationCursor::GetCurrentFrame() const {
  if (!Image || FrameIndex < 0 || FrameIndex >= Image->FrameCount()) return nullptr;
  return Image->GetFrame(FrameIndex).Image;
}
