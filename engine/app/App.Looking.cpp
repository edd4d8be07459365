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

// The volume of an item's files, as its add found it: its device only.
TMountOf ItemVolume(const TImageItem* item) {
  TMountOf v;
  v.Point.clear();
  v.HasDevice = item->HasIdentity;
  v.Device = item->HasIdentity ? item->Identity.VolumeSerial : 0;
  return v;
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
  // Of a ready item: a running trim holds its record beside the image (another program trims it).
  bool TrimRuns = false;
  // Of a ready item whose last trim was declined as another program's trim held it: whether
  // nothing holds it any more.
  bool TrimInUse = false, Freed = false;
};

namespace {

// Whether nothing holds the image from a trim: no other program holds one of its files open for
// writing, and no running trim holds its record or a leftover beside it.
bool FreeOfHolders(const std::string& path, const std::vector<std::string>& files) {
  return FileInUse(files).empty() && !RecordIsHeld(path) && HeldLeftover(path).empty();
}

}  // namespace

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

bool SameMount(const TMountOf& a, const TMountOf& b) {
  if (a.HasDevice && b.HasDevice) return a.Device == b.Device;
  return !a.Point.empty() && a.Point == b.Point;
}

EUnanswered::EUnanswered(const std::string& path) : std::runtime_error(Fmt("The drive of %s does not answer", path)) {}

// A looking thread: whether it runs work, since when, and what its call asks about.
struct TLooking::THelper {
  TLooking* Owner = nullptr;
  std::thread Thread;
  bool Running = false;  // under lookMutex_
  uint64_t Since = 0;    // under lookMutex_: SteadyMs when the work it runs began
  bool Ended = false;    // under lookMutex_
  TProbe Probe;          // under probeMutex_
};

TLooking::THelper*& TLooking::Current() {
  static thread_local THelper* helper = nullptr;
  return helper;
}

TLooking::TLooking(TJobRunner& runner) : runner_(runner) {}

TLooking::~TLooking() { Stop(); }

void TLooking::Start(int32_t intervalMs) {
  std::lock_guard<std::mutex> l(lookMutex_);
  if (started_ || lookStop_) return;
  started_ = true;
  intervalMs_ = intervalMs;
  nextLook_ = SteadyMs() + static_cast<uint64_t>(std::max(intervalMs, 0));
  Spare();
}

void TLooking::Spare() {
  if (lookStop_ || helpers_.size() >= kMaxHelpers) return;
  const THelper* self = Current();
  const bool idle = std::any_of(helpers_.begin(), helpers_.end(),
                                [&](const auto& h) { return h.get() != self && !h->Running && !h->Ended; });
  if (idle) return;
  helpers_.push_back(std::make_unique<THelper>());
  THelper* helper = helpers_.back().get();
  helper->Owner = this;
  helper->Thread = std::thread([this, helper] { Serve(helper); });
}

std::vector<TLooking::TUnit>::iterator TLooking::NextUnit(uint64_t now) {
  const auto dropped =
      std::remove_if(units_.begin(), units_.end(), [](const TUnit& u) { return u.Dropped && *u.Dropped; });
  units_.erase(dropped, units_.end());
  std::lock_guard<std::mutex> p(probeMutex_);
  return std::find_if(units_.begin(), units_.end(), [&](const TUnit& u) {
    return std::none_of(u.Volumes.begin(), u.Volumes.end(),
                        [&](const TMountOf& v) { return StuckLocked(nullptr, &v, nullptr, now); });
  });
}

bool TLooking::StuckLocked(const TImageItem* item, const TMountOf* volume, const TProbe* here, uint64_t now) const {
  const auto stuck = [&](const TProbe& p, uint64_t workSince) {
    if (&p == here || p.Since == 0 || now - std::min(p.Since, workSince) < kMoveOnMs) return false;
    if (item && (p.Item == item || SameMount(p.Volume, ItemVolume(item)))) return true;
    return volume && SameMount(p.Volume, *volume);
  };
  // Of work handed over (a volume asked), a call begun late in work that has waited long already
  // is counted from the work's start: the next work begins only once that has waited kMoveOnMs,
  // and must not join the call. A look (an item asked) counts the call alone.
  const bool fromWork = volume != nullptr;
  if (stuck(outside_, outside_.Since)) return true;
  return std::any_of(helpers_.begin(), helpers_.end(), [&](const auto& h) {
    return stuck(h->Probe, fromWork && h->Running && !h->Probe.Search ? h->Since : h->Probe.Since);
  });
}

uint64_t TLooking::FreeAt() const {
  uint64_t at = 0;
  for (const auto& h : helpers_)
    if (h->Running) at = std::max(at, h->Since + kMoveOnMs);
  return at;
}

void TLooking::AskStop() {
  std::lock_guard<std::mutex> l(lookMutex_);
  lookStop_ = true;
  lookCond_.notify_all();
}

bool TLooking::WaitEnded(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(lookMutex_);
  return lookCond_.wait_until(l, deadline, [this] {
    return std::all_of(helpers_.begin(), helpers_.end(), [](const auto& h) { return h->Ended; });
  });
}

void TLooking::Stop() {
  AskStop();
  // No helper is started once the stop is asked: the list is read without the lock.
  for (const auto& h : helpers_)
    if (h->Thread.joinable()) h->Thread.join();
  std::lock_guard<std::mutex> l(lookMutex_);
  started_ = false;
}

bool TLooking::HandOverAdd(const std::string& path, int64_t serial) {
  TUnit unit;
  unit.Add = true;
  unit.Path = path;
  unit.Volumes = {MountOfPath(ExpandPath(path))};
  unit.Serial = serial;
  unit.Queued = SteadyMs();
  std::lock_guard<std::mutex> l(lookMutex_);
  if (!started_ || lookStop_) return false;
  units_.push_back(std::move(unit));
  ++addsPending_;
  lookCond_.notify_all();
  return true;
}

void TLooking::DropAdds() {
  StopSearches();
  std::lock_guard<std::mutex> l(lookMutex_);
  const auto dropped = std::remove_if(units_.begin(), units_.end(), [](const TUnit& u) { return u.Add; });
  addsPending_ -= static_cast<int32_t>(units_.end() - dropped);
  units_.erase(dropped, units_.end());
}

bool TLooking::HandOverSearch(const std::string& folder, int64_t serial) {
  auto search = std::make_shared<TFolderSearch>();
  search->Folder = folder;
  search->Serial = serial;
  TUnit unit;
  unit.Path = folder;
  unit.Volumes = {MountOfPath(folder)};
  unit.Queued = SteadyMs();
  unit.Search = search;
  std::lock_guard<std::mutex> l(lookMutex_);
  if (!started_ || lookStop_) return false;
  ++search->Parts;
  searches_.push_back(search);
  units_.push_back(std::move(unit));
  lookCond_.notify_all();
  return true;
}

void TLooking::HandOverPart(const TMountOf& mount, const std::shared_ptr<TFolderSearch>& search) {
  TUnit unit;
  unit.Path = mount.Point;
  unit.Volumes = {mount};
  unit.Queued = SteadyMs();
  unit.Search = search;
  std::lock_guard<std::mutex> l(lookMutex_);
  if (lookStop_ || search->Stopped) return;
  ++search->Parts;
  units_.push_back(std::move(unit));
  lookCond_.notify_all();
}

void TLooking::Listing(const std::string& folder) {
  std::lock_guard<std::mutex> p(probeMutex_);
  TProbe& probe = ProbeHere();
  probe.Path = folder;
  probe.Since = SteadyMs();
}

std::shared_ptr<TFolderSearch> TLooking::LiveSearch() {
  std::lock_guard<std::mutex> l(lookMutex_);
  const auto live =
      std::find_if(searches_.begin(), searches_.end(), [](const auto& s) { return s->Parts > 0 && !s->Stopped; });
  return live == searches_.end() ? nullptr : *live;
}

void TLooking::StopSearches() {
  std::lock_guard<std::mutex> l(lookMutex_);
  for (const auto& s : searches_) s->Stopped = true;
  searches_.clear();
  const auto dropped = std::remove_if(units_.begin(), units_.end(), [](const TUnit& u) {
    if (!u.Search) return false;
    --u.Search->Parts;
    return true;
  });
  units_.erase(dropped, units_.end());
}

int32_t TLooking::AddsPending() {
  std::lock_guard<std::mutex> l(lookMutex_);
  return addsPending_;
}

bool TLooking::HandOverTask(std::function<void()>& task, const std::vector<std::string>& paths,
                            const std::shared_ptr<std::atomic<bool>>& dropped, bool& held) {
  held = false;
  TUnit unit;
  std::vector<std::string> full;
  for (const std::string& path : paths) full.push_back(ExpandPath(path));
  for (const TMountOf& volume : MountsOfPaths(full)) {
    const bool known =
        std::any_of(unit.Volumes.begin(), unit.Volumes.end(), [&](const TMountOf& v) { return SameMount(v, volume); });
    if (!known) unit.Volumes.push_back(volume);
  }
  unit.Task = std::move(task);
  unit.Dropped = dropped;
  std::lock_guard<std::mutex> l(lookMutex_);
  if (!started_ || lookStop_) {
    task = std::move(unit.Task);
    return false;
  }
  {
    const uint64_t now = SteadyMs();
    std::lock_guard<std::mutex> p(probeMutex_);
    held = std::any_of(unit.Volumes.begin(), unit.Volumes.end(),
                       [&](const TMountOf& v) { return StuckLocked(nullptr, &v, nullptr, now); });
  }
  units_.push_back(std::move(unit));
  lookCond_.notify_all();
  return true;
}

bool TLooking::Answers(const std::vector<std::string>& paths) {
  std::vector<std::string> full;
  for (const std::string& path : paths) full.push_back(ExpandPath(path));
  const std::vector<TMountOf> volumes = MountsOfPaths(full);
  const uint64_t now = SteadyMs();
  std::lock_guard<std::mutex> l(lookMutex_);
  std::lock_guard<std::mutex> p(probeMutex_);
  return std::none_of(volumes.begin(), volumes.end(),
                      [&](const TMountOf& v) { return StuckLocked(nullptr, &v, nullptr, now); });
}

bool TLooking::AskingAbout(const std::string& path) {
  TProbe asked;
  if (!path.empty()) {
    asked.Volume = MountOfPath(ExpandPath(path));
    asked.Since = SteadyMs();
  }
  std::lock_guard<std::mutex> l(lookMutex_);
  std::lock_guard<std::mutex> p(probeMutex_);
  TProbe& here = ProbeHere();
  if (!path.empty() && StuckLocked(nullptr, &asked.Volume, &here, asked.Since)) {
    here = TProbe{};
    return false;
  }
  here = asked;
  return true;
}

TLooking::TProbe& TLooking::ProbeHere() {
  THelper* helper = Current();
  return helper && helper->Owner == this ? helper->Probe : outside_;
}

std::vector<TImageItem*> TLooking::Unanswered() {
  const uint64_t now = SteadyMs();
  const std::vector<TImageItem*> items = runner_.Items();
  std::vector<TImageItem*> found;
  std::lock_guard<std::mutex> l(lookMutex_);
  std::lock_guard<std::mutex> p(probeMutex_);
  std::vector<const TProbe*> probes{&outside_};
  for (const auto& h : helpers_) probes.push_back(&h->Probe);
  for (TImageItem* item : items) {
    const bool waited = std::any_of(probes.begin(), probes.end(), [&](const TProbe* p) {
      const bool ofItem = p->Item == item || SameMount(p->Volume, ItemVolume(item));
      return p->Since != 0 && ofItem && now - p->Since >= kUnansweredMs;
    });
    if (waited) found.push_back(item);
  }
  return found;
}

bool TLooking::VolumeUnanswered(const TMountOf& volume) {
  const uint64_t now = SteadyMs();
  std::lock_guard<std::mutex> l(lookMutex_);
  std::lock_guard<std::mutex> p(probeMutex_);
  const auto waited = [&](const TProbe& probe) {
    return probe.Since != 0 && SameMount(probe.Volume, volume) && now - probe.Since >= kUnansweredMs;
  };
  return waited(outside_) ||
         std::any_of(helpers_.begin(), helpers_.end(), [&](const auto& h) { return waited(h->Probe); });
}

std::string TLooking::Adding(bool& unanswered) {
  unanswered = false;
  std::lock_guard<std::mutex> l(lookMutex_);
  std::lock_guard<std::mutex> p(probeMutex_);
  // A stopped search's call that has not returned tells of nothing being looked in any more.
  const auto looking = [](const TProbe& probe) {
    return probe.Since != 0 && !probe.Path.empty() && !(probe.Search && probe.Search->Stopped);
  };
  const TProbe* oldest = looking(outside_) ? &outside_ : nullptr;
  for (const auto& h : helpers_)
    if (looking(h->Probe) && (!oldest || h->Probe.Since < oldest->Since)) oldest = &h->Probe;
  const uint64_t now = SteadyMs();
  if (!oldest) {
    // An add (or a part of a search) held in the queue because its drive does not answer is as
    // good as a call that waits on it since it was handed over.
    for (const TUnit& u : units_) {
      if ((!u.Add && !u.Search) || u.Volumes.empty() || !StuckLocked(nullptr, &u.Volumes.front(), nullptr, now))
        continue;
      unanswered = now - u.Queued >= kUnansweredMs;
      return u.Path;
    }
    return {};
  }
  unanswered = now - oldest->Since >= kUnansweredMs;
  return oldest->Path;
}

bool TLooking::Stuck(const TImageItem* item) {
  const uint64_t now = SteadyMs();
  std::lock_guard<std::mutex> l(lookMutex_);
  std::lock_guard<std::mutex> p(probeMutex_);
  return StuckLocked(item, nullptr, &ProbeHere(), now);
}

bool TLooking::Retire(std::unique_ptr<TImageItem>& item) {
  const auto forget = [&](TProbe& p) {
    if (p.Item == item.get()) p.Item = nullptr;
  };
  {
    std::lock_guard<std::mutex> l(lookMutex_);
    std::lock_guard<std::mutex> p(probeMutex_);
    forget(outside_);
    for (const auto& h : helpers_) forget(h->Probe);
  }
  if (tasksRunning_ == 0) return false;
  retired_.push_back(std::move(item));
  return true;
}

void TLooking::LetGoProbe() {
  std::lock_guard<std::mutex> p(probeMutex_);
  ProbeHere() = TProbe{};
}

void TLooking::LookingAt(TImageItem* item, const TMountOf* volume) {
  // The call asked before has returned: while this thread waits for the runner's lock, it waits on
  // no drive, and a lock held long must not pass for a drive that does not answer.
  LetGoProbe();
  TJobRunner::TGuard g(runner_.lock_);
  // An item removed since the look took it is not waited on: its row is gone, and its address
  // may be another item's.
  TImageItem* listed = item && !runner_.ListedOf({item}).empty() ? item : nullptr;
  std::lock_guard<std::mutex> p(probeMutex_);
  TProbe& probe = ProbeHere();
  probe = TProbe{};
  probe.Item = listed;
  if (listed) probe.Volume = volume ? *volume : ItemVolume(listed);
  probe.Since = listed ? SteadyMs() : 0;
}

void TLooking::AskBusyDrives() {
  struct TAsk {
    TImageItem* Item = nullptr;
    std::string Path;
    bool Copies = false;  // the folder of the item's copy
  };
  std::vector<TAsk> asks;
  {
    TJobRunner::TGuard g(runner_.lock_);
    const auto add = [&](const TJob& job) {
      if (!job.Item) return;
      asks.push_back({job.Item, job.Item->Path, false});
      if (job.Kind == jkTrim && !job.Replace && !job.OutputPath.empty())
        asks.push_back({job.Item, FolderOfPath(job.OutputPath), true});
    };
    if (runner_.current_) add(*runner_.current_);
    for (const auto& job : runner_.queue_) add(*job);
  }
  if (asks.empty()) return;
  std::vector<std::string> folders;
  for (const TAsk& a : asks) folders.push_back(a.Copies ? a.Path : std::string());
  const std::vector<TMountOf> mounts = MountsOfPaths(folders);
  std::vector<TMountOf> asked;
  for (size_t i = 0; i < asks.size(); ++i) {
    TMountOf volume;
    LetGoProbe();  // the drive asked before has answered
    {
      TJobRunner::TGuard g(runner_.lock_);
      if (runner_.ListedOf({asks[i].Item}).empty()) continue;
      volume = asks[i].Copies ? mounts[i] : ItemVolume(asks[i].Item);
      // An image whose identity was never read has no volume to tell by: it is asked alone.
      const bool known = volume.HasDevice || !volume.Point.empty();
      if (known && std::any_of(asked.begin(), asked.end(), [&](const TMountOf& v) { return SameMount(v, volume); }))
        continue;
      const uint64_t now = SteadyMs();
      std::lock_guard<std::mutex> l(lookMutex_);
      std::lock_guard<std::mutex> p(probeMutex_);
      // A drive another call waits on already is not asked again.
      const bool waitedOn = asks[i].Copies ? StuckLocked(nullptr, &volume, &ProbeHere(), now)
                                           : StuckLocked(asks[i].Item, nullptr, &ProbeHere(), now);
      if (waitedOn) continue;
      if (known) asked.push_back(volume);
    }
    LookingAt(asks[i].Item, asks[i].Copies ? &volume : nullptr);
    // A stamp may be answered from a cache while every read and write of the job waits on the
    // drive (sshfs keeps attributes 20 s): the question is one that reaches the drive each time.
    AskVolume(asks[i].Copies ? asks[i].Path : FolderOfPath(asks[i].Path));
  }
  LookingAt(nullptr);
}

void TLooking::Serve(THelper* helper) {
  Current() = helper;
  std::unique_lock<std::mutex> l(lookMutex_);
  while (!lookStop_) {
    const uint64_t now = SteadyMs();
    const bool work = NextUnit(now) != units_.end() || lookWanted_ || now >= nextLook_;
    const uint64_t freeAt = FreeAt();
    if (work && freeAt <= now) {
      RunNext(helper, l);
      continue;
    }
    // Woken early by work handed over and by the end of work that runs.
    lookCond_.wait_for(l, std::chrono::milliseconds(work ? freeAt - now : nextLook_ - now));
  }
  helper->Ended = true;
  lookCond_.notify_all();
}

void TLooking::RunNext(THelper* helper, std::unique_lock<std::mutex>& l) {
  // What a user handed over or asked for comes first; the look waits for its turn again.
  TWork work = wkPass;
  TUnit unit;
  std::vector<TImageItem*> items;
  bool inPlace = false;
  uint64_t serial = 0;
  if (const auto next = NextUnit(SteadyMs()); next != units_.end()) {
    unit = std::move(*next);
    units_.erase(next);
    work = unit.Add ? wkAdd : unit.Search ? wkSearch : wkTask;
  } else if (lookWanted_) {
    work = wkAsked;
    items = std::move(lookItems_);
    lookItems_.clear();
    inPlace = lookInPlace_;
    serial = lookAsked_;
    lookWanted_ = false;
  } else {
    serial = ++passesStarted_;
    nextLook_ = SteadyMs() + static_cast<uint64_t>(std::max(intervalMs_, 0));
  }
  helper->Running = true;
  helper->Since = SteadyMs();
  Spare();
  l.unlock();
  try {
    if (work == wkAdd || work == wkTask || work == wkSearch) {
      RunUnit(unit);
    } else {
      Look(work == wkAsked ? &items : nullptr, work == wkPass ? serial : 0);
      if (work == wkAsked && inPlace) RecheckInPlace(items);
      if (work == wkPass) AskBusyDrives();
    }
  } catch (...) {
    // A look that failed is made again at the next turn; an add that failed is left out.
  }
  LookingAt(nullptr);
  l.lock();
  helper->Running = false;
  if (work == wkAdd) --addsPending_;
  if (work == wkSearch && --unit.Search->Parts == 0) {
    searches_.erase(std::remove(searches_.begin(), searches_.end(), unit.Search), searches_.end());
  }
  if (work == wkAsked) lookDone_ = std::max(lookDone_, serial);
  if (work == wkPass && serial == passesStarted_)
    nextLook_ = SteadyMs() + static_cast<uint64_t>(std::max(intervalMs_, 0));
  lookCond_.notify_all();
}

void TLooking::RunUnit(TUnit& unit) {
  if (unit.Search) {
    {
      std::lock_guard<std::mutex> p(probeMutex_);
      TProbe& probe = ProbeHere();
      probe = TProbe{};
      probe.Path = unit.Path;
      probe.Volume = unit.Volumes.front();
      probe.Since = SteadyMs();
      probe.Search = unit.Search;
    }
    runner_.SearchPart(unit.Path, unit.Search);
    return;
  }
  if (unit.Add) {
    {
      std::lock_guard<std::mutex> p(probeMutex_);
      TProbe& probe = ProbeHere();
      probe = TProbe{};
      probe.Path = unit.Path;
      if (!unit.Volumes.empty()) probe.Volume = unit.Volumes.front();
      probe.Since = SteadyMs();
    }
    // A path that cannot be added is left out, as a folder's search leaves out what it cannot read.
    runner_.AddNamed(unit.Path, unit.Serial);
    return;
  }
  {
    TJobRunner::TGuard g(runner_.lock_);
    ++tasksRunning_;
  }
  try {
    unit.Task();
  } catch (...) {
    // The task tells its own outcome; an exception out of it ends only it.
  }
  std::vector<std::unique_ptr<TImageItem>> gone;
  TJobRunner::TGuard g(runner_.lock_);
  if (--tasksRunning_ == 0) gone.swap(retired_);
}

bool TLooking::LookNow(const std::vector<TImageItem*>& items, bool inPlace, int32_t waitMs) {
  std::unique_lock<std::mutex> l(lookMutex_);
  if (!started_ || lookStop_) {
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
    // An item whose drive holds up another call keeps what was found before.
    for (TImageItem* item : runner_.ListedOf(asked))
      if (!Stuck(item)) items.push_back(item);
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

std::vector<TImageItem*> TLooking::AnalyseChanged(const std::vector<TImageItem*>* items) { return Look(items, 0); }

std::vector<TImageItem*> TLooking::Look(const std::vector<TImageItem*>* items, uint64_t pass) {
  std::vector<TLook> looks;
  bool askInUse = false;
  {
    TJobRunner::TGuard g(runner_.lock_);
    askInUse = runner_.declineInUse_;
    for (TImageItem* item : items ? runner_.ListedOf(*items) : runner_.Items()) {
      // An item whose drive holds up another call is not asked again meanwhile.
      if (item->Busy || Stuck(item)) continue;
      TLook look;
      look.Item = item;
      look.State = item->AnalysisState;
      look.Revision = item->Revision;
      look.Path = item->Path;
      const bool failed = item->AnalysisState == asDeclined || item->AnalysisState == asFailed;
      // Declined as in use, by whichever job: looked at by the same test until nothing holds it.
      const bool inUse = failed && (!item->InUseFiles.empty() || item->AnalysisReasonKind == rkInUse);
      if (item->AnalysisState == asReady && !item->Stamps.empty()) {
        look.Stamps = item->Stamps;
        if (item->Analysis) look.Files = item->Analysis->Files();
      } else if (inUse) {
        look.Kind = TLook::lkInUse;
        look.Files = item->InUseFiles.empty() ? std::vector<std::string>{item->Path} : item->InUseFiles;
      } else if (failed && !item->WatchStamps.empty()) {
        look.Kind = TLook::lkWatch;
        look.Watch = item->WatchStamps;
      } else {
        continue;
      }
      // Of a trim declined while another program's trim held the image: that trim has ended.
      look.TrimInUse = item->TrimState == tsDeclined && item->TrimReasonKind == rkInUse && item->TrimmedElsewhere;
      looks.push_back(std::move(look));
    }
  }
  // The file system is asked without the lock; what it tells is applied to the items that are
  // still listed and idle in the state they were looked at in.
  bool any = false;
  // Of each folder of a ready image looked at: its stamp when first asked, whether it was quiet
  // then (no file made in it since the look last found none of a running trim's), and whether a
  // running trim's files were found beside one of its images.
  struct TFolderLook {
    TFileStamp Stamp;
    bool Quiet = false, TrimRuns = false;
  };
  std::map<std::string, TFolderLook> folders;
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
        // Another program's trim in place holds its record and its copy beside the image while
        // it runs; making them moves the folder's stamp.
        if (!look.Changed) {
          const std::string folder = FolderOfPath(look.Path);
          auto f = folders.find(folder);
          if (f == folders.end()) {
            TFolderLook seen;
            seen.Stamp = StampNow(folder, false);
            seen.Quiet = QuietFolder(folder, seen.Stamp);
            f = folders.emplace(folder, seen).first;
          }
          look.TrimRuns = !f->second.Quiet && (RecordIsHeld(look.Path) || !HeldLeftover(look.Path).empty());
          f->second.TrimRuns = f->second.TrimRuns || look.TrimRuns;
        }
        look.Freed = look.TrimInUse && !look.TrimRuns && FreeOfHolders(look.Path, look.Files);
      } else if (look.Kind == TLook::lkInUse) {
        look.Changed = FreeOfHolders(look.Path, look.Files);
        look.Freed = look.TrimInUse && look.Changed;
      } else {
        // A file still away is not analysed again for a change beside it: it would only fail again.
        look.Changed = WatchStampsMoved(look.Watch) && TargetKind(look.Path) != pkNone;
      }
    } catch (const std::exception&) {
      look.Changed = false;  // what cannot be looked at now is looked at next time
    }
    any = any || look.Changed || look.TrimRuns || look.Freed;
  }
  for (const auto& [folder, seen] : folders)
    if (!seen.Quiet && !seen.TrimRuns) RememberQuiet(folder, seen.Stamp);
  if (askInUse) any = AskInUse(looks, items != nullptr) || any;
  LookingAt(nullptr);
  std::vector<TImageItem*> found;
  TJobRunner::TGuard g(runner_.lock_);
  // A look of the whole list that waited on a drive while later ones were made tells of the past.
  if (pass != 0) {
    if (pass < passApplied_) return found;
    passApplied_ = pass;
  }
  if (!any) return found;
  for (TLook& look : looks) {
    if (!look.Changed && look.InUse.empty() && !look.TrimRuns && !look.Freed) continue;
    TImageItem* item = look.Item;
    const std::vector<TImageItem*> listed = runner_.ListedOf({item});
    if (listed.empty() || item->Busy || item->AnalysisState != look.State || item->Revision != look.Revision) continue;
    if (look.Freed && look.InUse.empty() && item->TrimState == tsDeclined && item->TrimReasonKind == rkInUse &&
        item->TrimmedElsewhere) {
      // The other program's trim that held the image has ended. The declined trim is still told,
      // until an analysis finds the image other than the decline left it (TrimLeft).
      item->TrimmedElsewhere = false;
      ++runner_.changes_;
      if (!look.Changed) {
        found.push_back(item);
        continue;
      }
    }
    if (!look.Changed && look.InUse.empty() && !look.TrimRuns) continue;
    found.push_back(item);
    if (!look.Gone && look.InUse.empty() && !look.TrimRuns) {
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
    } else if (look.TrimRuns) {
      // Declined as the analysis declines an image another program's trim holds, and looked at
      // again by the same test as one in use.
      item->InUseFiles = look.Files.empty() ? std::vector<std::string>{item->Path} : look.Files;
      item->TrimmedElsewhere = true;
      item->AnalysisReason = RunningTrimText(item->Path);
      item->AnalysisReasonKind = rkInUse;
      item->AnalysisReasonFacts = {};
      item->AnalysisState = asDeclined;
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

bool TLooking::QuietFolder(const std::string& folder, const TFileStamp& stamp) {
  std::lock_guard<std::mutex> l(folderMutex_);
  const auto it = quietFolders_.find(folder);
  return it != quietFolders_.end() && it->second == stamp && !(stamp == TFileStamp{});
}

void TLooking::RememberQuiet(const std::string& folder, const TFileStamp& stamp) {
  // A stamp is remembered only once it is older than the coarsest clock a volume keeps (FAT's two
  // seconds): a file made in the same tick after it was taken would leave it as it was.
  constexpr int64_t kSettledNs = 3000000000;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (stamp == TFileStamp{} || now - std::max(stamp.ModifiedNs, stamp.ChangedNs) < kSettledNs) return;
  std::lock_guard<std::mutex> l(folderMutex_);
  quietFolders_[folder] = stamp;
}

bool TLooking::AskInUse(std::vector<TLook>& looks, bool asked) {
  std::vector<TLook*> ready;
  for (TLook& look : looks)
    if (look.Kind == TLook::lkStamps && !look.Changed && !look.TrimRuns) ready.push_back(&look);
  if (ready.empty()) return false;
  // The whole list's look asks in turn, from where the last one stopped, for as long as its turn
  // lasts; a look at given items asks each of them.
  const size_t first = asked ? 0 : inUseNext_.load() % ready.size();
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
