// The pictures of a page that keep no frame (past its frame budget, Orlix.FrameBudget.h): each
// keeps its file's bytes and is drawn from a copy of its first frame decoded at the size drawn (at
// most the budget's ReducedSide pixels a side). The copies of one canvas hold together at most
// Limit bytes: a copy that does not fit takes the room of the copies drawn longest ago, never of
// one drawn in the current paint; when even that leaves no room, the picture goes on showing what
// it had (or nothing) and asks again at a later paint.
//
// With DecodeAside (the window's view) a copy is decoded on a worker thread and the paint shows
// the picture's previous copy, stretched, or nothing until Collect takes the new one on the
// painting thread; the owner then paints again. Without it (a bitmap render of a page) the copy
// is decoded at once on the painting thread. Either way a picture is decoded once per size drawn,
// not at every paint, and under the page's one decode at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/images/Orlix.ImageFile.h"

struct TOrlixRawAnimation;

// One picture that keeps only its file. Owned by its image; registered with the canvas's
// TOrlixDeferredPictures for as long as it lives.
struct TOrlixDeferredPicture {
  std::shared_ptr<const std::string> Bytes;   // a file of a kind DecodeImageFile reads
  std::shared_ptr<TOrlixFrameBudget> Budget;  // the page's, or null
  int32_t Width = 0, Height = 0;              // the picture's own size

  // The copy (premultiplied, one frame) and the box it was decoded to fit (0 x 0: none asked
  // for; a box with no copy: that decode failed and is not tried again at that size).
  std::shared_ptr<const TOrlixRawAnimation> Copy;
  uint64_t CopyBytes = 0;
  int32_t FitWidth = 0, FitHeight = 0;
  uint64_t LastDrawn = 0;  // the paint that drew it last
  struct TJob;
  std::shared_ptr<TJob> Job;  // the decode under way, or null
};

class TOrlixDeferredPictures {
 public:
  TOrlixDeferredPictures() = default;
  TOrlixDeferredPictures(const TOrlixDeferredPictures&) = delete;
  TOrlixDeferredPictures& operator=(const TOrlixDeferredPictures&) = delete;
  ~TOrlixDeferredPictures();

  bool DecodeAside = false;
  uint64_t Limit = kOrlixMaxDrawnCopyBytes;

  void Register(TOrlixDeferredPicture* picture) { pictures_.push_back(picture); }
  // Lets the picture's copy and decode go (a decode under way ends alone).
  void Forget(TOrlixDeferredPicture* picture);
  // A new paint: the copies drawn before it may make room for others.
  void BeginPaint() { ++paint_; }
  // The copy to draw the picture with into a box of Width × Height device pixels, asking for one
  // at that size when it has none; null when there is none yet.
  std::shared_ptr<const TOrlixRawAnimation> CopyFor(TOrlixDeferredPicture& picture, int32_t width, int32_t height);
  // Takes the copies whose worker has ended; true when a picture got a new one.
  bool Collect();
  bool HasPending() const { return !pending_.empty(); }
  uint64_t HeldBytes() const { return held_; }

 private:
  // Holds Bytes for the picture's next copy, letting copies not drawn in this paint go (the
  // picture's own excepted); false, holding nothing, when there is no room.
  bool Reserve(uint64_t bytes, const TOrlixDeferredPicture* picture);
  // The picture's ended decode becomes its copy; false while it runs.
  bool Adopt(TOrlixDeferredPicture& picture);
  void DropJob(TOrlixDeferredPicture& picture);

  std::vector<TOrlixDeferredPicture*> pictures_;
  std::vector<TOrlixDeferredPicture*> pending_;  // those with a decode on a worker
  uint64_t held_ = 0;                            // the copies and the reservations of the decodes
  uint64_t paint_ = 1;
};
