/*
 * Keeps pictures as undecoded file bytes and makes reduced copies of them on demand, within one
 * shared byte limit. CopyFor compares the box asked for with the one last tried, reserves room,
 * then hands the decode to a worker or runs it in place. A finished decode passes through Adopt,
 * called by Collect for worker jobs and by CopyFor itself otherwise. The counter held_ covers both
 * finished copies and reservations, so each path that drops one must subtract it exactly once.
 */
#include "ui/orlix/paint/Orlix.DeferredPictures.h"

#include <algorithm>
#include <utility>

#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"
#include "ui/orlix/paint/Orlix.WorkerJob.h"

// One copy being decoded (see TOrlixWorkerJob for who may touch what, and when).
struct TOrlixDeferredPicture::TJob : TOrlixWorkerJob {
  // Shared ownership keeps the file alive for the decode even when the picture is forgotten
  // meanwhile.
  std::shared_ptr<const std::string> Bytes;
  std::shared_ptr<TOrlixFrameBudget> Budget;
  int32_t FitWidth = 0, FitHeight = 0;
  uint64_t Reserved = 0;
  std::shared_ptr<const TOrlixRawAnimation> Result;  // null when the decode failed

 protected:
  void Work() override {
    auto raw = std::make_shared<TOrlixRawAnimation>();
    if (DecodeFirstFrameToFit(reinterpret_cast<const uint8_t*>(Bytes->data()), Bytes->size(), FitWidth, FitHeight, *raw,
                              Budget.get()))
      Result = std::move(raw);
  }
};

namespace {

uint64_t CopyBytesOf(const TOrlixRawAnimation& raw) { return raw.Frames.empty() ? 0 : raw.Frames[0].Pixels.size(); }

}  // namespace

TOrlixDeferredPictures::~TOrlixDeferredPictures() = default;

void TOrlixDeferredPictures::Forget(TOrlixDeferredPicture* picture) {
  if (picture == nullptr) return;
  // The job goes first, so its reservation leaves held_ and pending_ no longer points at a picture
  // about to disappear.
  DropJob(*picture);
  held_ -= picture->CopyBytes;
  picture->CopyBytes = 0;
  picture->Copy.reset();
  pictures_.erase(std::remove(pictures_.begin(), pictures_.end(), picture), pictures_.end());
}

void TOrlixDeferredPictures::DropJob(TOrlixDeferredPicture& picture) {
  if (!picture.Job) return;
  held_ -= picture.Job->Reserved;
  picture.Job.reset();
  pending_.erase(std::remove(pending_.begin(), pending_.end(), &picture), pending_.end());
}

bool TOrlixDeferredPictures::Reserve(uint64_t bytes, const TOrlixDeferredPicture* picture) {
  // Testing bytes against Limit first keeps the unsigned subtraction Limit - bytes from wrapping
  // round.
  while (bytes > Limit || held_ > Limit - bytes) {
    TOrlixDeferredPicture* oldest = nullptr;
    for (TOrlixDeferredPicture* p : pictures_) {
      if (p != picture && p->Copy && p->LastDrawn < paint_ && (!oldest || p->LastDrawn < oldest->LastDrawn)) oldest = p;
    }
    if (oldest == nullptr) return false;
    held_ -= oldest->CopyBytes;
    oldest->Copy.reset();
    oldest->CopyBytes = 0;
    // A 0 x 0 box matches no request, since CopyFor clamps both sides to at least 1, so the
    // picture is decoded again when next drawn.
    oldest->FitWidth = oldest->FitHeight = 0;
  }
  held_ += bytes;
  return true;
}

std::shared_ptr<const TOrlixRawAnimation> TOrlixDeferredPictures::CopyFor(TOrlixDeferredPicture& picture, int32_t width,
                                                                          int32_t height) {
  picture.LastDrawn = paint_;
  const int32_t side = picture.Budget ? picture.Budget->ReducedSide() : kOrlixReducedSide;
  const int32_t fitWidth = std::clamp(width, 1, std::max(side, 1));
  const int32_t fitHeight = std::clamp(height, 1, std::max(side, 1));
  // A running decode is judged by its own box, so repeated paints at one size do not restart it.
  if (picture.Job ? picture.Job->FitWidth == fitWidth && picture.Job->FitHeight == fitHeight
                  : picture.FitWidth == fitWidth && picture.FitHeight == fitHeight)
    return picture.Copy;
  int32_t w = 0, h = 0;
  FitWithin(picture.Width, picture.Height, fitWidth, fitHeight, w, h);
  const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  // Room is reserved before the old job is dropped: on failure that job carries on untouched.
  if (!picture.Bytes || !Reserve(bytes, &picture)) return picture.Copy;
  DropJob(picture);
  auto job = std::make_shared<TOrlixDeferredPicture::TJob>();
  job->Bytes = picture.Bytes;
  job->Budget = picture.Budget;
  job->FitWidth = fitWidth;
  job->FitHeight = fitHeight;
  job->Reserved = bytes;
  picture.Job = job;
  if (DecodeAside && TOrlixWorkerJob::Start(job)) {
    pending_.push_back(&picture);
    return picture.Copy;
  }
  // At once, or with no thread to be had: the work is done here, as without a worker.
  job->Run();
  Adopt(picture);
  return picture.Copy;
}

bool TOrlixDeferredPictures::Adopt(TOrlixDeferredPicture& picture) {
  const std::shared_ptr<TOrlixDeferredPicture::TJob> job = picture.Job;
  if (!job) return false;
  if (!job->Done()) return false;
  std::shared_ptr<const TOrlixRawAnimation> result = job->Result;
  const uint64_t bytes = result ? CopyBytesOf(*result) : 0;
  picture.Job.reset();
  // The reservation is traded for the real size: with held_ 500, 300 reserved, an old copy of 200
  // and a new one of 280, held_ ends at 280.
  held_ -= job->Reserved;
  picture.FitWidth = job->FitWidth;
  picture.FitHeight = job->FitHeight;
  // A failed decode, or a copy larger than the room held for it, leaves the picture as it was.
  if (!result || bytes == 0 || bytes > job->Reserved) return false;
  held_ -= picture.CopyBytes;
  held_ += bytes;
  picture.Copy = std::move(result);
  picture.CopyBytes = bytes;
  return true;
}

bool TOrlixDeferredPictures::Collect() {
  bool any = false;
  for (size_t i = 0; i < pending_.size();) {
    TOrlixDeferredPicture& picture = *pending_[i];
    if (!picture.Job->Done()) {
      ++i;
      continue;
    }
    // Erased before Adopt clears Job, because this loop dereferences the Job of each pending
    // picture.
    pending_.erase(pending_.begin() + std::ptrdiff_t(i));
    if (Adopt(picture)) any = true;
  }
  return any;
}
