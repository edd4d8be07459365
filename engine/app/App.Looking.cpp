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

TFileStamp StampNow(const std::string& path, bool follow) {
  TFileStamp stamp;
  if (!(follow ? StampOfTarget(path, stamp) : StampOfPath(path, stamp))) stamp = TFileStamp{};
  return stamp;
}

// Whether a ready item's files moved since its analysis opened them: another file at a name, or
// the file written, or none (a link's target moved away).
bool StampsMoved(const std::vector<TStampedFile>& stamps) {
  return std::any_of(stamps.begin(), stamps.end(),
                     [](const TStampedFile& f) { return !(StampNow(f.Path, true) == f.Stamp); });
}

}  // namespace

// What the look asks of an idle item's files, and what it found.
struct TLooking::TLook {
  enum TKind { lkStamps, lkInUse, lkWatch };
  TImageItem* Item = nullptr;
  TKind Kind = lkStamps;
  TAnalysisState State = asQueued;
  int32_t Revision = 0;
  std::string Path;
  std::vector<TStampedFile> Stamps;  // of a ready item's files, compared through links
  std::vector<TWatchedFile> Watch;   // of a failed or declined one; of a ready one found gone
  std::vector<std::string> Files;    // the files asked whether another program writes them
  bool Changed = false, Gone = false;
  std::string InUse;  // the file of a ready item that another program holds open for writing
};

std::vector<TWatchedFile> WatchStampsOf(const std::string& path) {
  std::vector<TWatchedFile> stamps;
  for (const std::string& p : {path, FolderOfPath(path)}) stamps.push_back({p, StampNow(p, false), false});
  return stamps;
}

void WatchOpened(std::vector<TWatchedFile>& watch, const std::vector<TOpenedFile>& opened) {
  for (const TOpenedFile& f : opened) {
    const bool known =
        std::any_of(watch.begin(), watch.end(), [&](const TWatchedFile& w) { return w.Follow && w.Path == f.Path; });
    if (!known) watch.push_back({f.Path, f.Stamp, true});
  }
}

bool WatchStampsMoved(const std::vector<TWatchedFile>& stamps) {
  return std::any_of(stamps.begin(), stamps.end(),
                     [](const TWatchedFile& f) { return !(StampNow(f.Path, f.Follow) == f.Stamp); });
}

std::string FileInUse(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    if (TargetKind(f) == pkFile && HeldOpenForWriting(f)) return f;
  }
  return {};
}

std::string InUseText(const std::string& file) { return Fmt("%s is in use by another program", file); }

TLooking::TLooking(TJobRunner& runner) : runner_(runner) {}

TLooking::~TLooking() { Stop(); }

void TLooking::Start(int32_t intervalMs) {
  std::lock_guard<std::mutex> l(lookMutex_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this, intervalMs] { Loop(intervalMs); });
}

void TLooking::AskStop() {
  std::lock_guard<std::mutex> l(lookMutex_);
  lookStop_ = true;
  lookCond_.notify_all();
}

bool TLooking::WaitEnded(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(lookMutex_);
  return lookCond_.wait_until(l, deadline, [this] { return ended_ || !thread_.joinable(); });
}

void TLooking::Stop() {
  AskStop();
  if (thread_.joinable()) thread_.join();
}

bool TLooking::HandOverAdd(const std::string& path, int64_t serial) {
  std::lock_guard<std::mutex> l(lookMutex_);
  if (!thread_.joinable()) return false;
  adds_.emplace_back(path, serial);
  ++addsPending_;
  lookCond_.notify_all();
  return true;
}

void TLooking::DropAdds() {
  std::lock_guard<std::mutex> l(lookMutex_);
  addsPending_ -= static_cast<int32_t>(adds_.size());
  adds_.clear();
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
  // An item removed since the look took it is not waited on: its row is gone, and its address
  // may be another item's.
  lookingAt_ = item && !runner_.ListedOf({item}).empty() ? item : nullptr;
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
  ended_ = true;
  lookCond_.notify_all();
}

bool TLooking::RunHandedOver(std::unique_lock<std::mutex>& l) {
  if (adds_.empty() && lookTasks_.empty()) return false;
  const std::vector<std::pair<std::string, int64_t>> adds = std::move(adds_);
  const std::vector<std::function<void()>> tasks = std::move(lookTasks_);
  adds_.clear();
  lookTasks_.clear();
  l.unlock();
  for (const auto& [path, serial] : adds) {
    {
      std::lock_guard<std::mutex> stop(lookMutex_);
      if (lookStop_) break;
    }
    try {
      runner_.AddNamed(path, serial);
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
  bool askInUse = false;
  {
    TJobRunner::TGuard g(runner_.lock_);
    askInUse = runner_.declineInUse_;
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
        if (item->Analysis) look.Files = item->Analysis->Files();
      } else if (failed && !item->InUseFiles.empty()) {
        look.Kind = TLook::lkInUse;
        look.Files = item->InUseFiles;
      } else if (failed && !item->WatchStamps.empty()) {
        look.Kind = TLook::lkWatch;
        look.Watch = item->WatchStamps;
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
      if (look.Kind == TLook::lkStamps) {
        look.Changed = StampsMoved(look.Stamps);
        look.Gone = look.Changed && TargetKind(look.Path) == pkNone;
        if (look.Gone) {
          // Looked at again once a file is at its name, or one it led to or read is back.
          look.Watch = WatchStampsOf(look.Path);
          for (const TStampedFile& f : look.Stamps) look.Watch.push_back({f.Path, StampNow(f.Path, true), true});
        }
      } else if (look.Kind == TLook::lkInUse) {
        look.Changed = FileInUse(look.Files).empty();
      } else {
        // A file still away is not analysed again for a change beside it: it would only fail again.
        look.Changed = WatchStampsMoved(look.Watch) && TargetKind(look.Path) != pkNone;
      }
    } catch (const std::exception&) {
      look.Changed = false;  // what cannot be looked at now is looked at next time
    }
    any = any || look.Changed;
  }
  if (askInUse) any = AskInUse(looks, items != nullptr) || any;
  LookingAt(nullptr);
  std::vector<TImageItem*> found;
  if (!any) return found;
  TJobRunner::TGuard g(runner_.lock_);
  for (TLook& look : looks) {
    if (!look.Changed && look.InUse.empty()) continue;
    TImageItem* item = look.Item;
    const std::vector<TImageItem*> listed = runner_.ListedOf({item});
    if (listed.empty() || item->Busy || item->AnalysisState != look.State || item->Revision != look.Revision) continue;
    found.push_back(item);
    if (!look.Gone && look.InUse.empty()) {
      runner_.QueueAnalysis(item);
      continue;
    }
    item->Stamps.clear();
    item->Walk.reset();
    item->Parsed.reset();
    if (look.Gone) {
      item->Gone = true;
      item->WatchStamps = std::move(look.Watch);
      item->AnalysisReason = Fmt("%s is no longer there; it was moved or deleted after it was listed", item->Path);
      item->AnalysisReasonKind = rkIo;
      item->AnalysisReasonFacts = {};
      item->AnalysisState = asFailed;
    } else {
      // Declined as the analysis declines it, and looked at again by the same test only.
      item->InUseFiles = look.Files;
      item->AnalysisReason = InUseText(look.InUse);
      item->AnalysisReasonKind = rkInUse;
      item->AnalysisReasonFacts = {};
      item->AnalysisState = asDeclined;
    }
    ++runner_.changes_;
  }
  return found;
}

bool TLooking::AskInUse(std::vector<TLook>& looks, bool asked) {
  std::vector<TLook*> ready;
  for (TLook& look : looks)
    if (look.Kind == TLook::lkStamps && !look.Changed) ready.push_back(&look);
  if (ready.empty()) return false;
  // The whole list's look asks in turn, from where the last one stopped, for as long as its turn
  // lasts; a look at given items asks each of them.
  const size_t first = asked ? 0 : inUseNext_ % ready.size();
  const uint64_t start = SteadyMs();
  bool any = false;
  size_t asks = 0;
  for (; asks < ready.size(); ++asks) {
    if (!asked && asks > 0 && SteadyMs() - start >= kInUseTurnMs) break;
    TLook& look = *ready[(first + asks) % ready.size()];
    LookingAt(look.Item);
    try {
      look.InUse = FileInUse(look.Files);
    } catch (const std::exception&) {
      look.InUse.clear();  // asked again at its next turn
    }
    any = any || !look.InUse.empty();
  }
  if (!asked) inUseNext_ = first + asks;
  return any;
}
