#include "engine/app/App.Looking.h"

#include <algorithm>
#include <chrono>

#include "engine/app/App.Jobs.h"
#include "engine/app/App.Leases.h"
#include "platform/Platform.Folder.h"

namespace {

uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// What the look asks of an idle item's files.
enum TLookKind { lkStamps, lkInUse, lkWatch };

struct TLook {
  TImageItem* Item = nullptr;
  TLookKind Kind = lkStamps;
  TAnalysisState State = asQueued;
  int32_t Revision = 0;
  std::string Path;
  std::vector<TStampedFile> Stamps;
  std::vector<std::string> Files;
  bool Changed = false, Gone = false;
};

}  // namespace

std::vector<TStampedFile> WatchStampsOf(const std::string& path) {
  std::vector<TStampedFile> stamps;
  for (const std::string& p : {path, FolderOfPath(path)}) {
    TStampedFile f{p, {}};
    if (!StampOfPath(p, f.Stamp)) f.Stamp = TFileStamp{};
    stamps.push_back(f);
  }
  return stamps;
}

bool WatchStampsMoved(const std::vector<TStampedFile>& stamps) {
  for (const TStampedFile& f : stamps) {
    TFileStamp now;
    if (!StampOfPath(f.Path, now)) now = TFileStamp{};
    if (!(now == f.Stamp)) return true;
  }
  return false;
}

std::string FileInUse(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    if (PathKind(f) == pkFile && HeldOpenForWriting(f)) return f;
  }
  return {};
}

TLooking::TLooking(TJobRunner& runner) : runner_(runner) {}

TLooking::~TLooking() { Stop(); }

void TLooking::Start(int32_t intervalMs) {
  std::lock_guard<std::mutex> l(lookMutex_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this, intervalMs] { Loop(intervalMs); });
}

void TLooking::Stop() {
  {
    std::lock_guard<std::mutex> l(lookMutex_);
    lookStop_ = true;
  }
  lookCond_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool TLooking::HandOverAdd(const std::string& path) {
  std::lock_guard<std::mutex> l(lookMutex_);
  if (!thread_.joinable()) return false;
  adds_.push_back(path);
  ++addsPending_;
  lookCond_.notify_all();
  return true;
}

int32_t TLooking::AddsPending() {
  std::lock_guard<std::mutex> l(lookMutex_);
  return addsPending_;
}

bool TLooking::HandOverTask(std::function<void()>& task) {
  std::lock_guard<std::mutex> l(lookMutex_);
  if (!thread_.joinable()) return false;
  lookTasks_.push_back(std::move(task));
  lookCond_.notify_all();
  return true;
}

TImageItem* TLooking::Unanswered() const {
  return lookingAt_ && SteadyMs() - lookingSince_ >= kUnansweredMs ? lookingAt_ : nullptr;
}

bool TLooking::Retire(std::unique_ptr<TImageItem>& item) {
  if (lookingAt_ == item.get()) lookingAt_ = nullptr;
  if (!taskRunning_) return false;
  retired_.push_back(std::move(item));
  return true;
}

void TLooking::LookingAt(TImageItem* item) {
  TJobRunner::TGuard g(runner_.lock_);
  lookingAt_ = item;
  lookingSince_ = SteadyMs();
}

void TLooking::Loop(int32_t intervalMs) {
  std::unique_lock<std::mutex> l(lookMutex_);
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
  while (!lookStop_) {
    lookCond_.wait_until(l, next, [this] { return lookStop_ || lookWanted_ || !adds_.empty() || !lookTasks_.empty(); });
    if (lookStop_) break;
    // What a user asked for comes first; the look waits for its turn again.
    if (RunHandedOver(l)) continue;
    const bool asked = lookWanted_;
    const std::vector<TImageItem*> items = std::move(lookItems_);
    const bool inPlace = lookInPlace_;
    const uint64_t serial = lookAsked_;
    lookWanted_ = false;
    lookItems_.clear();
    l.unlock();
    try {
      AnalyseChanged(asked ? &items : nullptr);
      if (asked && inPlace) RecheckInPlace(items);
    } catch (...) {
      // A look that failed is made again at the next turn.
    }
    l.lock();
    if (asked) {
      lookDone_ = serial;
      lookCond_.notify_all();
    } else {
      next = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
    }
  }
}

bool TLooking::RunHandedOver(std::unique_lock<std::mutex>& l) {
  if (adds_.empty() && lookTasks_.empty()) return false;
  const std::vector<std::string> adds = std::move(adds_);
  const std::vector<std::function<void()>> tasks = std::move(lookTasks_);
  adds_.clear();
  lookTasks_.clear();
  l.unlock();
  for (const std::string& path : adds) {
    try {
      runner_.AddNamed(path);
    } catch (...) {
      // A path that cannot be added is left out, as a folder's search leaves out what it cannot read.
    }
    std::lock_guard<std::mutex> done(lookMutex_);
    --addsPending_;
  }
  for (const std::function<void()>& task : tasks) {
    {
      TJobRunner::TGuard g(runner_.lock_);
      taskRunning_ = true;
    }
    try {
      task();
    } catch (...) {
      // The task tells its own outcome; an exception out of it ends only it.
    }
    std::vector<std::unique_ptr<TImageItem>> gone;
    TJobRunner::TGuard g(runner_.lock_);
    taskRunning_ = false;
    gone.swap(retired_);
  }
  l.lock();
  return true;
}

bool TLooking::LookNow(const std::vector<TImageItem*>& items, bool inPlace, int32_t waitMs) {
  std::unique_lock<std::mutex> l(lookMutex_);
  if (!thread_.joinable()) {
    l.unlock();
    AnalyseChanged(&items);
    if (inPlace) RecheckInPlace(items);
    return true;
  }
  const uint64_t serial = ++lookAsked_;
  lookItems_ = items;
  lookInPlace_ = inPlace;
  lookWanted_ = true;
  lookCond_.notify_all();
  return lookCond_.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return lookDone_ >= serial || lookStop_; }) &&
         lookDone_ >= serial;
}

void TLooking::RecheckInPlace(const std::vector<TImageItem*>& asked) {
  std::vector<std::pair<std::string, std::vector<std::string>>> disks;
  std::vector<TImageItem*> items;
  {
    TJobRunner::TGuard g(runner_.lock_);
    items = runner_.ListedOf(asked);
    for (const TImageItem* item : items)
      disks.emplace_back(item->Path, item->Analysis ? item->Analysis->Files() : std::vector<std::string>{});
  }
  std::vector<TInPlaceRefusal> refusals;
  for (size_t i = 0; i < items.size(); ++i) {
    LookingAt(items[i]);
    refusals.push_back(InPlaceRefusal(disks[i].first, disks[i].second));
  }
  LookingAt(nullptr);
  TJobRunner::TGuard g(runner_.lock_);
  const std::vector<TImageItem*> still = runner_.ListedOf(items);
  for (size_t i = 0; i < items.size(); ++i) {
    if (std::find(still.begin(), still.end(), items[i]) == still.end()) continue;
    // A file beside the image that recovery leaves alone stands in the way as its analysis found.
    if (refusals[i].empty()) refusals[i] = LeftoverRefusal(items[i]->Path, items[i]->StrangerLeftover);
    if (items[i]->ReplaceRefusal == refusals[i]) continue;
    items[i]->ReplaceRefusal = refusals[i];
    ++runner_.changes_;
  }
}

std::vector<TImageItem*> TLooking::AnalyseChanged(const std::vector<TImageItem*>* items) {
  std::vector<TLook> looks;
  {
    TJobRunner::TGuard g(runner_.lock_);
    for (TImageItem* item : items ? runner_.ListedOf(*items) : runner_.Items()) {
      if (item->Busy) continue;
      TLook look;
      look.Item = item;
      look.State = item->AnalysisState;
      look.Revision = item->Revision;
      look.Path = item->Path;
      const bool failed = item->AnalysisState == asDeclined || item->AnalysisState == asFailed;
      if (item->AnalysisState == asReady && !item->Stamps.empty()) {
        look.Stamps = item->Stamps;
      } else if (failed && !item->InUseFiles.empty()) {
        look.Kind = lkInUse;
        look.Files = item->InUseFiles;
      } else if (failed && !item->WatchStamps.empty()) {
        look.Kind = lkWatch;
        look.Stamps = item->WatchStamps;
      } else {
        continue;
      }
      looks.push_back(std::move(look));
    }
  }
  // The file system is asked without the lock; what it tells is applied to the items that are
  // still listed and idle in the state they were looked at in.
  bool any = false;
  for (TLook& look : looks) {
    LookingAt(look.Item);
    try {
      if (look.Kind == lkStamps) {
        look.Changed = !ChangedSinceStamp(look.Stamps).empty();
        look.Gone = look.Changed && PathKind(look.Path) == pkNone;
      } else if (look.Kind == lkInUse) {
        look.Changed = FileInUse(look.Files).empty();
      } else {
        // A file still away is not analysed again for a change beside it: it would only fail again.
        look.Changed = WatchStampsMoved(look.Stamps) && PathKind(look.Path) != pkNone;
      }
    } catch (const std::exception&) {
      look.Changed = false;  // what cannot be looked at now is looked at next time
    }
    any = any || look.Changed;
  }
  LookingAt(nullptr);
  std::vector<TImageItem*> found;
  if (!any) return found;
  TJobRunner::TGuard g(runner_.lock_);
  for (const TLook& look : looks) {
    if (!look.Changed) continue;
    TImageItem* item = look.Item;
    const std::vector<TImageItem*> listed = runner_.ListedOf({item});
    if (listed.empty() || item->Busy || item->AnalysisState != look.State || item->Revision != look.Revision) continue;
    found.push_back(item);
    if (!look.Gone) {
      runner_.QueueAnalysis(item);
      continue;
    }
    item->Stamps.clear();
    item->Walk.reset();
    item->Parsed.reset();
    item->Gone = true;
    // Looked at again once a file is at its name.
    item->WatchStamps = WatchStampsOf(item->Path);
    item->AnalysisReason = Fmt("%s is no longer there; it was moved or deleted after it was listed", item->Path);
    item->AnalysisReasonKind = rkIo;
    item->AnalysisState = asFailed;
    ++runner_.changes_;
  }
  return found;
}
