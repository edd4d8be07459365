#include "engine/app/App.Jobs.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "engine/app/App.Finder.h"
#include "engine/app/App.Leases.h"
#include "engine/app/App.OutputName.h"
#include "engine/app/App.Replace.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Open.h"
#include "platform/Platform.Folder.h"
#include "platform/Platform.Meta.h"

namespace {

int64_t SteadyMsNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Leftovers a running trim holds are no remains of an interrupted one, nor are files of the disk
// itself that carry a leftover's name, nor a file recovery leaves alone (stranger says why).
// strangerFile is the file stranger tells of: the unfinished copy when there is one, else the
// kept original.
TLeftover InterruptedLeftover(const std::string& path, const TAnalysis* analysis, std::string& stranger,
                              std::string& strangerFile) {
  stranger.clear();
  strangerFile.clear();
  const TLeftover leftover = FindLeftover(path);
  if (leftover == loNone || !HeldLeftover(path).empty()) return loNone;
  if (analysis && !PieceUnderLeftoverName(path, analysis->Files()).empty()) return loNone;
  stranger = StrangerLeftoverText(path);
  if (stranger.empty()) return leftover;
  const std::string tmp = path + kTempSuffix;
  strangerFile = PathKind(tmp) != pkNone ? tmp : path + kOldSuffix;
  return loNone;
}

// The stamps of the files an analysis opened, all of them or none.
std::vector<TStampedFile> OpenedStamps(const std::vector<TOpenedFile>& opened) {
  std::vector<TStampedFile> stamps;
  for (const TOpenedFile& f : opened) {
    if (f.Stamp == TFileStamp{}) return {};
    const bool known =
        std::any_of(stamps.begin(), stamps.end(), [&](const TStampedFile& s) { return s.Path == f.Path; });
    if (!known) stamps.push_back({f.Path, f.Stamp});
  }
  return stamps;
}

// Whether two sets of stamps tell of the same files, each as it was.
bool SameStamps(std::vector<TStampedFile> a, std::vector<TStampedFile> b) {
  if (a.size() != b.size()) return false;
  const auto byPath = [](const TStampedFile& x, const TStampedFile& y) { return x.Path < y.Path; };
  std::sort(a.begin(), a.end(), byPath);
  std::sort(b.begin(), b.end(), byPath);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Path != b[i].Path || !(a[i].Stamp == b[i].Stamp)) return false;
  return true;
}

std::string ChangeExtension(const std::string& path, const std::string& ext) {
  const auto slash = path.find_last_of(kPathSeparators);
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

}  // namespace

TInPlaceRefusal LeftoverRefusal(const std::string& path, const std::string& stranger) {
  if (stranger.empty()) return {};
  return {rkInTheWay, obLeftover, path, stranger};
}

// ---- TImageItem ----

bool TImageItem::IsSavedInPlace() const { return IsSaved() && TrimReport->Output == Path; }

bool TImageItem::TrimFailed() const {
  return (TrimState == tsDeclined || TrimState == tsFailed) && AnalysisState != asDeclined && AnalysisState != asFailed;
}

TOutcome TImageItem::Outcome() const {
  if (AnalysisState == asDeclined) return ocDeclined;
  if (AnalysisState != asReady) return ocFailed;
  if (TrimState == tsDeclined) return ocDeclined;
  if (TrimState == tsStopped || TrimState == tsFailed) return ocFailed;
  return ocOk;
}

int64_t TImageItem::SizeOnDisk() const {
  if (IsSaved()) return TrimReport->Analysis->SizeOnDisk();
  return Analysis ? Analysis->SizeOnDisk() : 0;
}

int64_t TImageItem::Savings(const TDiscardChoice& choice) const {
  if (IsSaved()) return TrimReport->SavedBytes();
  return Analysis ? Analysis->ReclaimableAtTrimBlocks(choice) : 0;
}

const TTrimFigures* TImageItem::StoredFiguresFor(const TDiscardChoice& choice) const {
  if (!Analysis || StoredOf != Analysis.get()) return nullptr;
  return &StoredFigures[static_cast<size_t>(DiscardChoiceIndex(choice))];
}

void TImageItem::SetAnalysis(std::unique_ptr<TAnalysis> analysis) {
  if (Analysis) KeptAnalyses.push_back(std::move(Analysis));
  Analysis = std::move(analysis);
  ++Revision;
}

void TImageItem::SetTrimReport(std::unique_ptr<TTrimReport> report) {
  if (TrimReport) KeptReports.push_back(std::move(TrimReport));
  TrimReport = std::move(report);
}

// ---- TJobRunner: lists and queue ----

TJobRunner::TJobRunner() : looking_(std::make_unique<TLooking>(*this)) {}

void TJobRunner::Start() {
  TGuard g(lock_);
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

TImageItem* TJobRunner::AddImage(const std::string& path, TContainerFormat format) {
  return AddImageNamed(path, format, -1);
}

TImageItem* TJobRunner::AddImageNamed(const std::string& path, TContainerFormat format, int64_t serial) {
  const std::string full = ExpandPath(path);
  TFileIdentity identity;
  const bool known = GetFileIdentity(full, identity);
  const bool plainFile = PathKind(full) == pkFile;
  const auto listedAs = [&](const TImageItem& item) {
    return item.Path == full || (known && item.HasIdentity && item.Identity == identity);
  };
  // The name an item takes: the file's own name it was given while a job ran, else its path.
  const auto nameOf = [](const TImageItem& item) { return item.OwnName.empty() ? item.Path : item.OwnName; };
  // Whether the item of the same file is listed under a symbolic link is asked without the lock.
  std::string other;
  {
    TGuard g(lock_);
    for (auto& item : items_)
      if (listedAs(*item) && nameOf(*item) != full) other = nameOf(*item);
  }
  const bool otherIsLink = plainFile && !other.empty() && PathKind(other) == pkLink;
  TGuard g(lock_);
  if (!AddStillWanted(serial)) return nullptr;
  for (auto& item : items_) {
    if (!listedAs(*item)) continue;
    // Another name of the same file (a symbolic or hard link) is the same image, listed under
    // the name of the file itself once that is given: a link cannot be replaced in place.
    if (otherIsLink && nameOf(*item) == other) {
      TakeOwnName(item.get(), full);
      return item.get();
    }
    // Added again after a stop left it unanalysed, or after its analysis failed: it is analysed.
    if (!item->Busy && (item->AnalysisState == asQueued || item->AnalysisState == asFailed)) QueueAnalysis(item.get());
    return item.get();
  }
  items_.push_back(std::make_unique<TImageItem>(full, format));
  TImageItem* item = items_.back().get();
  item->Identity = identity;
  item->HasIdentity = known;
  QueueAnalysis(item);
  return item;
}

void TJobRunner::QueueAnalysis(TImageItem* item) {
  TGuard g(lock_);
  item->AnalysisState = asQueued;
  auto job = std::make_unique<TJob>();
  job->Kind = jkAnalyse;
  job->Item = item;
  Enqueue(std::move(job));
}

void TJobRunner::TakeOwnName(TImageItem* item, const std::string& name) {
  ++changes_;
  // The running job works under the name it was given; the item takes the new one after it.
  if (current_ && current_->Item == item) {
    item->OwnName = name;
    return;
  }
  item->Path = name;
  item->OwnName.clear();
  if (item->Busy) return;  // the job queued for it runs under the new name
  QueueAnalysis(item);
}

void TJobRunner::AddPath(const std::string& path) {
  if (!looking_->HandOverAdd(path, listSerial_)) AddNamed(path, -1);
}

void TJobRunner::AddNamed(const std::string& path, int64_t serial) {
  if (TargetKind(ExpandPath(path)) == pkFolder) {
    AddFolderNamed(path, serial);
  } else {
    AddImageNamed(path, cfAuto, serial);
  }
}

int32_t TJobRunner::AddsPending() { return looking_->AddsPending(); }

void TJobRunner::RunLooking(std::function<void()> task) { RunLooking(std::move(task), {}, nullptr); }

bool TJobRunner::RunLooking(std::function<void()> task, const std::vector<std::string>& paths,
                            const std::shared_ptr<std::atomic<bool>>& dropped) {
  bool held = false;
  if (looking_->HandOverTask(task, paths, dropped, held)) return !held;
  if (!dropped || !*dropped) task();
  return true;
}

bool TJobRunner::Answering(const std::vector<std::string>& paths) { return looking_->Answers(paths); }

bool TJobRunner::AskingAbout(const std::string& path) { return looking_->AskingAbout(path); }

void TJobRunner::Asking(const std::string& path) {
  if (!looking_->AskingAbout(path)) throw EUnanswered(path);
}

void TJobRunner::AddFolder(const std::string& folder) { AddFolderNamed(folder, -1); }

void TJobRunner::AddFolderNamed(const std::string& folder, int64_t serial) {
  auto job = std::make_unique<TJob>();
  job->Kind = jkScan;
  job->Folder = ExpandPath(folder);
  {
    TGuard g(lock_);
    if (!AddStillWanted(serial)) return;
    job->ListSerial = listSerial_;
    const auto was = std::find(stoppedSearches_.begin(), stoppedSearches_.end(), job->Folder);
    if (was != stoppedSearches_.end()) {
      stoppedSearches_.erase(was);
      ++changes_;
    }
  }
  // A folder's search may meet a drive that does not answer (a share mounted inside it): on the
  // looking threads it holds up no job of the worker's.
  if (looking_->HandOverSearch(job->Folder, job->ListSerial)) return;
  TGuard g(lock_);
  if (!AddStillWanted(serial)) return;
  Enqueue(std::move(job));
}

void TJobRunner::SearchPart(const std::string& folder, const std::shared_ptr<TFolderSearch>& search) {
  const auto ended = [&] { return search->Stopped || stopping_ || !AddStillWanted(search->Serial); };
  TSearchSteps steps;
  steps.Entering = [&](const std::string& f) {
    if (ended()) throw ECancelled("Stopped");
    looking_->Listing(f);
  };
  steps.Found = [&](const TStringList& images) {
    for (const std::string& name : images) {
      if (ended()) throw ECancelled("Stopped");
      if (AddImageNamed(name, cfAuto, search->Serial)) ++search->Found;
    }
  };
  steps.Mount = [&](const TMountOf& mount) {
    looking_->HandOverPart(mount, search);
    return false;
  };
  try {
    SearchFolder(folder, steps);
  } catch (const std::exception&) {
    // What the search found up to a stop or a failure stays listed.
  }
}

bool TJobRunner::QueueTrim(TImageItem* item, const TTrimOptions& options, bool replace, const std::string& outputPath,
                           bool overwrite) {
  // Read from the table of mounts, which asks no drive.
  const TMountOf outputVolume = replace || outputPath.empty() ? TMountOf{} : MountOfPath(FolderOfPath(outputPath));
  TGuard g(lock_);
  if (!item->CanTrim()) return false;
  auto job = std::make_unique<TJob>();
  job->OutputVolume = outputVolume;
  job->Kind = jkTrim;
  job->Item = item;
  job->Replace = replace;
  job->OutputPath = outputPath;
  if (!outputPath.empty()) job->OutputNames = OutputFileNames(outputPath, item->Analysis.get(), options);
  job->Overwrite = overwrite;
  job->Options = options;
  job->PreviousTrimState = item->TrimState;
  item->TrimState = tsWaiting;
  Enqueue(std::move(job));
  return true;
}

bool TJobRunner::QueueRecovery(TImageItem* item) {
  TGuard g(lock_);
  if (item->Busy) return false;
  auto job = std::make_unique<TJob>();
  job->Kind = jkAnalyse;
  job->Item = item;
  job->RecoverFirst = true;
  item->AnalysisState = asQueued;
  Enqueue(std::move(job));
  return true;
}

void TJobRunner::Enqueue(std::unique_ptr<TJob> job) {
  {
    TGuard g(lock_);
    if (job->Item) job->Item->Busy = true;
    queue_.push_back(std::move(job));
    ++changes_;
  }
  {
    std::lock_guard<std::mutex> w(wakeMutex_);
    wakeSignalled_ = true;
  }
  wakeCond_.notify_one();
}

void TJobRunner::RemoveJobAt(size_t index) {
  if (queue_[index]->Item) queue_[index]->Item->Busy = false;
  queue_.erase(queue_.begin() + static_cast<ptrdiff_t>(index));
  ++changes_;
}

void TJobRunner::Stop(bool all) {
  TGuard g(lock_);
  // Searches cut short are told until their folder is searched again.
  const auto stopped = [this](const std::string& folder) {
    if (std::find(stoppedSearches_.begin(), stoppedSearches_.end(), folder) == stoppedSearches_.end()) {
      stoppedSearches_.push_back(folder);
      ++changes_;
    }
  };
  if (const std::shared_ptr<TFolderSearch> search = looking_->LiveSearch()) stopped(search->Folder);
  if (current_ && current_->Kind == jkScan) stopped(current_->Folder);
  for (const auto& job : queue_) {
    if (job->Kind == jkScan) stopped(job->Folder);
  }
  looking_->StopSearches();
  if (current_ && sink_) sink_->Stop();
  for (size_t i = queue_.size(); i-- > 0;) {
    TJob& job = *queue_[i];
    if (!all && job.Kind == jkAnalyse) continue;
    if (job.Kind == jkTrim && job.Item) {
      if (all) {
        job.Item->TrimState = tsStopped;
        job.Item->TrimReason.clear();
        job.Item->TrimReasonKind = rkOther;
        job.Item->TrimReasonFacts = {};
        // Never begun: the image is as its analysis found it.
        job.Item->TrimLeft = job.Item->Stamps;
      } else {
        job.Item->TrimState = job.PreviousTrimState;
      }
    }
    RemoveJobAt(i);
  }
}

bool TJobRunner::RemoveItem(TImageItem* item) {
  TGuard g(lock_);
  if (current_ && current_->Item == item) return false;
  for (size_t i = queue_.size(); i-- > 0;) {
    if (queue_[i]->Item == item) RemoveJobAt(i);
  }
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
  if (it == items_.end()) return false;
  looking_->Retire(*it);
  items_.erase(it);
  ++changes_;
  return true;
}

void TJobRunner::DropPendingAdds() {
  looking_->DropAdds();
  TGuard g(lock_);
  ++listSerial_;
  for (size_t i = queue_.size(); i-- > 0;) {
    if (queue_[i]->Kind == jkScan) RemoveJobAt(i);
  }
  // What the running search found so far is dropped with it (AddStillWanted).
  if (current_ && current_->Kind == jkScan && sink_) sink_->Stop();
}

void TJobRunner::RemoveAll() {
  DropPendingAdds();
  TGuard g(lock_);
  stoppedSearches_.clear();
  for (size_t i = items_.size(); i-- > 0;) RemoveItem(items_[i].get());
}

bool TJobRunner::IsBusy() {
  TGuard g(lock_);
  return current_ != nullptr || !queue_.empty() || looking_->Searching();
}

bool TJobRunner::IsTrimPending() {
  TGuard g(lock_);
  if (current_ && current_->Kind == jkTrim) return true;
  return std::any_of(queue_.begin(), queue_.end(), [](const auto& j) { return j->Kind == jkTrim; });
}

void TJobRunner::CollectTrimmable(const std::vector<TImageItem*>* selection, std::vector<TImageItem*>& list) {
  list.clear();
  TGuard g(lock_);
  const std::vector<TImageItem*> all = Items();
  const std::vector<TImageItem*>& from = (selection && !selection->empty()) ? *selection : all;
  for (TImageItem* item : from) {
    if (item->CanTrim()) list.push_back(item);
  }
}

TActivity TJobRunner::GetActivity() {
  TActivity a;
  TGuard g(lock_);
  a.StoppedSearches = stoppedSearches_;
  a.Unanswered = looking_->Unanswered();
  a.LookingIn = looking_->Adding(a.LookingInUnanswered);
  if (a.LookingIn.empty() && current_ && current_->Kind == jkScan) {
    // A search tells its progress at each folder it enters: one that does not waits on its drive.
    a.LookingIn = current_->Folder;
    a.LookingInUnanswered = SteadyMsNow() - progressMs_ >= static_cast<int64_t>(kUnansweredMs);
  }
  if (!current_) {
    // A folder searched on the looking threads is told as the worker's search is.
    if (const std::shared_ptr<TFolderSearch> search = looking_->LiveSearch()) {
      a.Kind = jkScan;
      a.Folder = search->Folder;
      a.Done = search->Found;
    }
    return a;
  }
  a.Stopping = sink_ && sink_->Stopped();
  a.Kind = current_->Kind;
  a.Item = current_->Item;
  a.Folder = current_->Folder;
  a.Phase = phase_;
  a.Done = done_;
  a.Total = total_;
  return a;
}

TRunnerTotals TJobRunner::GetTotals(const TDiscardChoice& choice, const std::vector<TImageItem*>* items) {
  TRunnerTotals t;
  TGuard g(lock_);
  const std::vector<TImageItem*> set = items ? *items : Items();
  for (const TImageItem* item : set) {
    if (item->IsNoImage()) {
      ++t.NoImages;
    } else if (item->UnfinishedCopy) {
      ++t.UnfinishedCopies;
    } else {
      ++t.Count;
    }
    // Figures of an analysis that failed since, or of a file gone, tell of no disk there now.
    if (!item->Analysis || item->AnalysisState != asReady) continue;
    ++t.Analysed;
    t.SizeBefore += item->SizeOnDisk();
    t.SizeNow += item->Analysis->SizeOnDisk();
    if (item->IsSaved()) {
      ++t.Saved;
      t.SavedBytes += item->TrimReport->SavedBytes();
      if (item->IsSavedInPlace()) t.SavedInPlace += item->TrimReport->SavedBytes();
    }
    if (item->AnalysisState == asReady) {
      const int64_t r = item->Analysis->ReclaimableAtTrimBlocks(choice);
      t.ReclaimableAll += r;
      // The copy as a plan of copies sizes it: the image's name in another folder, its options.
      TTrimOptions copy = DefaultTrimOptions();
      copy.Discard = choice;
      t.CopiesSize += EstimateCopy(*item->Analysis, item->Analysis->Path(), copy, item->StoredFiguresFor(choice)).Bytes;
      if (item->ReplaceRefusal.empty()) t.ReclaimableInPlace += item->Analysis->ReclaimableInPlace(choice);
      if (!item->IsSaved()) {
        t.ReclaimablePending += r;
        if (!item->Analysis->FreesInPlace()) t.PendingOnlyAsCopy += r;
      }
      for (int k = 0; k < kDiscardKindCount; ++k) {
        if (item->Analysis->DiscardKinds()[static_cast<size_t>(k)]) t.DiscardKinds[static_cast<size_t>(k)] = true;
      }
    }
  }
  return t;
}

std::vector<TImageItem*> TJobRunner::Items() {
  TGuard g(lock_);
  std::vector<TImageItem*> out;
  out.reserve(items_.size());
  for (auto& item : items_) out.push_back(item.get());
  return out;
}

int32_t TJobRunner::Changes() {
  TGuard g(lock_);
  return changes_;
}

// ---- The worker ----

bool TJobRunner::Shutdown(int32_t waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  looking_->AskStop();
  {
    TGuard g(lock_);
    stopping_ = true;
    queue_.clear();
    if (sink_) sink_->Stop();
  }
  {
    std::lock_guard<std::mutex> w(wakeMutex_);
    wakeSignalled_ = true;
  }
  wakeCond_.notify_one();
  if (!looking_->WaitEnded(deadline)) return false;
  {
    std::unique_lock<std::mutex> w(wakeMutex_);
    if (!endCond_.wait_until(w, deadline, [this] { return workerEnded_ || !thread_.joinable(); })) return false;
  }
  looking_->Stop();
  if (thread_.joinable()) thread_.join();
  return true;
}

TJobRunner::~TJobRunner() {
  // Freeing the runner waits for its threads, however long their calls take.
  while (!Shutdown(3600000)) {
  }
}

void TJobRunner::Execute() {
  while (!stopping_) {
    bool passedOver = false;
    if (RunNextJob(passedOver)) continue;
    std::unique_lock<std::mutex> w(wakeMutex_);
    // Jobs passed over are taken up once their drive answers, which no one signals: looked at
    // again as often as the looking threads move on from a call.
    if (passedOver) {
      wakeCond_.wait_for(w, std::chrono::milliseconds(kMoveOnMs), [this] { return wakeSignalled_; });
    } else {
      wakeCond_.wait(w, [this] { return wakeSignalled_; });
    }
    wakeSignalled_ = false;
  }
  std::lock_guard<std::mutex> w(wakeMutex_);
  workerEnded_ = true;
  endCond_.notify_all();
}

size_t TJobRunner::NextJobIndex() {
  const std::vector<TImageItem*> unanswered = looking_->Unanswered();
  for (size_t i = 0; i < queue_.size(); ++i) {
    const TJob& job = *queue_[i];
    if (job.Item && std::find(unanswered.begin(), unanswered.end(), job.Item) != unanswered.end()) continue;
    if (job.OutputVolume.HasDevice && looking_->VolumeUnanswered(job.OutputVolume)) continue;
    return i;
  }
  return queue_.size();
}

bool TJobRunner::RunNextJob(bool& passedOver) {
  TJob* job;
  {
    TGuard g(lock_);
    if (queue_.empty()) return false;
    // A job whose drive does not answer would hold up every job behind it for as long.
    const size_t next = NextJobIndex();
    if (next == queue_.size()) {
      passedOver = true;
      return false;
    }
    current_ = std::move(queue_[next]);
    queue_.erase(queue_.begin() + static_cast<ptrdiff_t>(next));
    job = current_.get();
    ++changes_;
    done_ = 0;
    total_ = 0;
    progressMs_ = SteadyMsNow();
    sink_ = std::make_unique<TProgressSink>();
    sink_->OnProgress = [this](uint32_t phase, int64_t done, int64_t total) { Progress(phase, done, total); };
    if (job->Kind == jkAnalyse) job->Item->AnalysisState = asAnalysing;
    if (job->Kind == jkTrim) {
      job->Item->TrimState = tsTrimming;
      job->Item->TrimLeft.clear();
    }
  }
  // A trim in place that ends well turns into the analysis of the trimmed disk.
  const bool trim = job->Kind == jkTrim;
  try {
    switch (job->Kind) {
      case jkScan:
        RunScanJob(*job);
        break;
      case jkAnalyse:
        RunAnalyseJob(*job);
        break;
      case jkTrim:
        RunTrimJob(*job);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    if (job->Item) HandleJobError(*job, &e);
  } catch (...) {
    if (job->Item) HandleJobError(*job, nullptr);
  }
  if (trim) NoteTrimLeft(job->Item);
  std::unique_ptr<TJob> finished;
  {
    TGuard g(lock_);
    if (job->Item) job->Item->Busy = false;
    ++changes_;
    finished = std::move(current_);
    if (job->Item && !job->Item->OwnName.empty()) TakeOwnName(job->Item, job->Item->OwnName);
    sink_.reset();
  }
  return true;
}

void TJobRunner::RunScanJob(TJob& job) {
  int64_t found = 0;
  TSearchSteps steps;
  // A stop ends the search at the next folder it enters.
  steps.Entering = [&](const std::string&) { sink_->Report(ppScanning, found, 0); };
  steps.Found = [&](const TStringList& images) {
    for (const std::string& name : images) {
      if (stopping_) return;
      AddImageNamed(name, cfAuto, job.ListSerial);
      ++found;
    }
  };
  try {
    SearchFolder(job.Folder, steps);
  } catch (const std::exception&) {
    // What the search found up to a stop or a failure stays listed.
  }
}

void TJobRunner::RunAnalyseJob(TJob& job) {
  TImageItem* item = job.Item;
  if (job.RecoverFirst) {
    RecoverInterruptedTrim(item->Path);
    std::string copy;
    {
      TGuard g(lock_);
      copy = item->CopyLeftover;
    }
    if (!copy.empty()) ClearCopyLeftover(copy);
  }
  std::shared_ptr<TVolumeWalk> walk;
  std::unique_ptr<TContainer> parsed;
  // Taken before anything is read: a change while the analysis reads is one to look again for.
  const std::vector<TWatchedFile> watch = WatchStampsOf(item->Path);
  {
    TGuard g(lock_);
    item->Gone = false;
    item->WatchStamps = watch;
    item->InUseFiles.clear();
  }
  if (IsLinkToNothing(item->Path)) throw EDeclined(rkNotImage, "%s", LinkToNothingText(item->Path));
  // An image another program holds open for writing (a running virtual machine's) cannot be
  // trimmed, by the trim's own test; it is declined as such before its bytes are read, and after
  // the analysis for the pieces the analysis found.
  RefuseInUse(item, {item->Path});
  std::unique_ptr<TAnalysis> analysis;
  std::vector<TStampedFile> stamps;
  {
    TOpenedFiles opened;
    try {
      analysis = AnalyseFile(item->Path, item->Format, walk, &parsed);
    } catch (...) {
      // What failed may be a file beside the image's (a piece of the disk, a link's target):
      // written or put back, it moves the watch too.
      TGuard g(lock_);
      WatchOpened(item->WatchStamps, opened.Files());
      throw;
    }
    stamps = OpenedStamps(opened.Files());
  }
  RefuseInUse(item, analysis->Files());
  std::string stranger, strangerFile;
  const TLeftover leftover = InterruptedLeftover(item->Path, analysis.get(), stranger, strangerFile);
  const std::string copyLeftover = FindCopyLeftover(item->Path, analysis->Format());
  TInPlaceRefusal refusal = InPlaceRefusal(item->Path, analysis->Files());
  if (refusal.empty()) refusal = LeftoverRefusal(item->Path, stranger);
  TFileIdentity identity;
  const bool known = GetFileIdentity(item->Path, identity);
  TGuard g(lock_);
  ++changes_;
  KeepWalk(item, walk->Reusable ? std::move(walk) : nullptr);
  // One container is kept, the newest: its trim usually follows at once.
  for (auto& i : items_) i->Parsed.reset();
  item->Parsed = std::move(parsed);
  item->SetAnalysis(std::move(analysis));
  item->Stamps = stamps;
  item->Leftover = leftover;
  item->StrangerLeftover = stranger;
  item->StrangerLeftoverFile = strangerFile;
  item->CopyLeftover = copyLeftover;
  item->ReplaceRefusal = refusal;
  item->Identity = identity;
  item->HasIdentity = known;
  item->TrimmedElsewhere = false;
  item->UnfinishedCopy = false;
  item->WatchStamps.clear();
  item->AnalysisReason.clear();
  item->AnalysisReasonKind = rkOther;
  item->AnalysisReasonFacts = {};
  item->AnalysisState = asReady;
  // The files are no longer what the last trim left: this analysis tells what they are now.
  if (item->TrimIsOver() && !item->TrimLeft.empty() && !stamps.empty() && !SameStamps(stamps, item->TrimLeft)) {
    item->TrimState = tsNone;
    item->TrimReason.clear();
    item->TrimReasonKind = rkOther;
    item->TrimReasonFacts = {};
    item->TrimLeft.clear();
  }
}

void TJobRunner::NoteTrimLeft(TImageItem* item) {
  std::vector<std::string> files;
  {
    TGuard g(lock_);
    // The trimmed disk's analysis stamped its files on the handles it read them through.
    if (item->IsSavedInPlace() && item->TrimReport->AnalysedAgainError.empty() && !item->Stamps.empty()) {
      item->TrimLeft = item->Stamps;
      return;
    }
    files = item->Analysis ? item->Analysis->Files() : std::vector<std::string>{item->Path};
  }
  std::vector<TStampedFile> left;
  for (const std::string& file : files) {
    TFileStamp stamp;
    if (!StampOfTarget(file, stamp)) stamp = TFileStamp{};
    left.push_back({file, stamp});
  }
  TGuard g(lock_);
  item->TrimLeft = std::move(left);
}

void TJobRunner::DeclineInUse(bool on) {
  TGuard g(lock_);
  declineInUse_ = on;
}

void TJobRunner::RefuseInUse(TImageItem* item, const std::vector<std::string>& files) {
  {
    TGuard g(lock_);
    if (!declineInUse_) return;
  }
  const std::string file = FileInUse(files);
  if (file.empty()) return;
  {
    TGuard g(lock_);
    item->InUseFiles = files;
  }
  throw EDeclined(rkInUse, "%s", InUseText(file));
}

void TJobRunner::RunTrimJob(TJob& job) {
  TImageItem* item = job.Item;
  TContainerFormat format = cfAuto;
  {
    TGuard g(lock_);
    if (item->Analysis) format = item->Analysis->Format();
    job.Options.Walk = item->Walk;
    job.Options.Parsed = std::make_shared<TParsedSource>();
    job.Options.Parsed->Container = std::move(item->Parsed);
  }
  std::unique_ptr<TTrimReport> report;
  if (job.Replace) {
    report = TrimInPlace(item->Path, job.Options, sink_.get());
  } else if (job.Overwrite && TargetKind(job.OutputPath) != pkNone && !IsSameFile(job.OutputPath, item->Path)) {
    report = TrimOverExisting(item->Path, job.OutputPath, job.Options, sink_.get());
  } else {
    report = TrimToFile(item->Path, job.OutputPath, job.Options, std::string(), sink_.get());
  }
  // A copy into the folder of a killed one cleared what that left.
  const std::string copyLeftover = job.Replace ? std::string() : FindCopyLeftover(item->Path, format);
  {
    TGuard g(lock_);
    ++changes_;
    if (!job.Replace) item->CopyLeftover = copyLeftover;
    item->SetTrimReport(std::move(report));
    item->TrimReason.clear();
    item->TrimReasonKind = rkOther;
    item->TrimReasonFacts = {};
    item->TrimState = tsSaved;
    // The activity a front end reads shows the job's kind: it changes only under the lock.
    if (job.Replace) {
      job.Kind = jkAnalyse;
      job.RecoverFirst = false;
      // The image's folder moved during the replace, which followed it: the item follows the
      // disk to where it is now, and is analysed there.
      const std::string& output = item->TrimReport->Output;
      if (!output.empty() && output != item->Path) item->Path = output;
    }
  }
  if (!job.Replace) return;
  // The trimmed disk is in place and verified: a failure to read it again spoils the figures
  // shown, never the trim, which keeps its report and its outcome.
  std::string error;
  try {
    RunAnalyseJob(job);
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error";
  }
  TGuard g(lock_);
  ++changes_;
  item->TrimReport->AnalysedAgainError = error;
}

std::string TJobRunner::FindCopyLeftover(const std::string& path, TContainerFormat format) {
  std::string folder;
  {
    TGuard g(lock_);
    folder = copyFolder_;
  }
  // Copies into the image's own folder would take its name: what is left there is the image's
  // own leftover, which recovery puts in order.
  if (folder.empty() || folder == FolderOfPath(path) || IsSameFile(folder, FolderOfPath(path))) return {};
  // A raw image's copy is a VHDX where the folder keeps no sparse files: either name.
  for (const int32_t sparse : {1, 2}) {
    std::string leftover = CopyLeftoverAt(OutputPathFor(path, folder, sparse, format));
    if (!leftover.empty()) return leftover;
  }
  return {};
}

void TJobRunner::SetCopyFolder(const std::string& folder) {
  const std::string full = folder.empty() ? std::string() : ExpandPath(folder);
  TGuard g(lock_);
  copyFolder_ = full;
}

void TJobRunner::RecheckInPlace(const std::vector<TImageItem*>& items) { looking_->RecheckInPlace(items); }

std::vector<TImageItem*> TJobRunner::ListedOf(const std::vector<TImageItem*>& items) {
  TGuard g(lock_);
  std::vector<TImageItem*> listed;
  for (TImageItem* item : items)
    if (std::any_of(items_.begin(), items_.end(), [item](const auto& p) { return p.get() == item; }))
      listed.push_back(item);
  return listed;
}

std::vector<TImageItem*> TJobRunner::AnalyseChanged(const std::vector<TImageItem*>* items) {
  return looking_->AnalyseChanged(items);
}

void TJobRunner::StartLooking(int32_t intervalMs) { looking_->Start(intervalMs); }

bool TJobRunner::LookNow(const std::vector<TImageItem*>& items, bool inPlace, int32_t waitMs) {
  return looking_->LookNow(items, inPlace, waitMs);
}

// The walks kept for later trims hold at most this much memory; the newest one is kept whatever
// its size, as its trim usually follows at once.
constexpr int64_t kKeptWalkBytes = 33554432;  // 32 MiB

void TJobRunner::KeepWalk(TImageItem* item, std::shared_ptr<const TVolumeWalk> walk) {
  item->Walk = std::move(walk);
  item->WalkSerial = ++walkSerial_;
  int64_t bytes = 0;
  std::vector<TImageItem*> older;
  for (const auto& i : items_) {
    if (!i->Walk) continue;
    bytes = CheckedAdd(bytes, i->Walk->MemoryBytes());
    if (i.get() != item) older.push_back(i.get());
  }
  std::sort(older.begin(), older.end(),
            [](const TImageItem* a, const TImageItem* b) { return a->WalkSerial < b->WalkSerial; });
  for (TImageItem* i : older) {
    if (bytes <= kKeptWalkBytes) break;
    bytes -= i->Walk->MemoryBytes();
    i->Walk.reset();
  }
}

void TJobRunner::HandleJobError(TJob& job, const std::exception* e) {
  TImageItem* item = job.Item;
  TLeftover leftover = loNone;
  std::string stranger, strangerFile;
  std::string heldFile;
  bool recordHeld = false;  // a running trim's record, whose copy may not exist yet
  bool halfPlaced = false;
  bool killedCopy = false;
  try {
    leftover = InterruptedLeftover(item->Path, item->Analysis.get(), stranger, strangerFile);
    heldFile = HeldLeftover(item->Path);
    recordHeld = heldFile.empty() && RecordIsHeld(item->Path);
    halfPlaced = job.Kind == jkAnalyse && IsHalfPlacedCopy(item->Path);
    killedCopy = job.Kind == jkAnalyse && !halfPlaced && IsKilledCopy(item->Path);
  } catch (...) {
  }
  const bool held = !heldFile.empty() || recordHeld;
  std::string message = e ? e->what() : "Unknown error";
  TReasonKind kind = e ? ReasonOf(*e) : rkOther;
  TReasonFacts facts = e ? FactsOf(*e) : TReasonFacts{};
  bool declined = e && dynamic_cast<const EDeclined*>(e);
  // A copy refused its folder (read-only, or no permission) names that folder as the cause.
  if (job.Kind == jkTrim && !job.Replace && !job.OutputPath.empty() && facts.Detail == rdAccessDenied) {
    try {
      TOsError error = 0;
      const std::string folder = UnwritableCopiesFolder(FolderOfPath(job.OutputPath), error);
      if (!folder.empty()) facts = {rdAccessDenied, 0, folder};
    } catch (...) {
    }
  }
  // What the image's name shows while another run swaps it (between two renames it may show
  // nothing), or after a copy was cut while its files moved in, is no image to judge: the reason
  // says what it is, as a trim started then would.
  if (job.Kind == jkAnalyse && (held || halfPlaced || killedCopy)) {
    message = recordHeld   ? RunningTrimText(item->Path)
              : held       ? InUseByRunningTrimText(heldFile)
              : halfPlaced ? HalfPlacedCopyText(item->Path)
                           : KilledCopyText(item->Path);
    kind = held ? rkInUse : rkIncomplete;
    facts = {};
    declined = true;
  }
  TGuard g(lock_);
  ++changes_;
  item->Leftover = leftover;
  item->StrangerLeftover = stranger;
  item->StrangerLeftoverFile = strangerFile;
  item->TrimmedElsewhere = held;
  item->UnfinishedCopy = (halfPlaced || killedCopy) && !held;
  if (job.Kind == jkAnalyse) {
    item->Walk.reset();
    item->Parsed.reset();
    item->Stamps.clear();
    item->AnalysisReason = message;
    item->AnalysisReasonKind = kind;
    item->AnalysisReasonFacts = facts;
    item->AnalysisState = declined ? asDeclined : asFailed;
  } else if (job.Kind == jkTrim) {
    if (e && dynamic_cast<const ECancelled*>(e)) {
      item->TrimState = tsStopped;
      item->TrimReason.clear();
      item->TrimReasonKind = rkOther;
      item->TrimReasonFacts = {};
    } else {
      item->TrimReasonKind = kind;
      item->TrimReasonFacts = facts;
      item->TrimReason =
          (e && dynamic_cast<const EVerifyFailed*>(e)) ? "Verification failed, output deleted: " + message : message;
      item->TrimState = declined ? tsDeclined : tsFailed;
    }
  }
}

void TJobRunner::Progress(uint32_t phase, int64_t done, int64_t total) {
  TGuard g(lock_);
  // A stop asked for while this report waited for the lock is honoured here: a front end that
  // read the trim's state under the lock and stopped it before the trim passed its last stop
  // (tsFinishing) is never told wrong.
  if (sink_ && sink_->Stopped()) throw ECancelled("Stopped");
  phase_ = phase;
  done_ = done;
  total_ = total;
  progressMs_ = SteadyMsNow();
  if (phase == ppScanning || !current_ || !current_->Item) return;
  TImageItem* item = current_->Item;
  const TTrimState before = item->TrimState;
  if (phase == ppWriting) {
    item->TrimState = tsTrimming;
  } else {
    item->TrimState = (done >= total && current_->Replace) ? tsFinishing : tsVerifying;
  }
  if (item->TrimState != before) ++changes_;
}

// ---- Batches of trims ----

int32_t CountTargetsWithClash(const TTrimTargetArray& targets, int32_t clash) {
  return static_cast<int32_t>(
      std::count_if(targets.begin(), targets.end(), [&](const TTrimTarget& t) { return t.Clash == clash; }));
}

std::string TargetClashPath(const TTrimTarget& target) {
  return target.Clash == tcInTheWay ? target.InTheWay : target.OutputPath;
}

std::string OutputPathFor(const std::string& sourcePath, const std::string& outputFolder, int32_t sparse,
                          TContainerFormat sourceFormat) {
  std::string folder = ExpandPath(outputFolder);
  std::string result = InFolder(folder, FileNameOfPath(sourcePath));
  const TContainerFormat fmt = FormatFromExtension(sourcePath);
  const TContainerWriterClass* writer = FindWriterClass(fmt, clSingle);
  const bool holdsOther = fmt == cfRaw && sourceFormat != cfAuto && sourceFormat != cfRaw;
  if (holdsOther || !writer || (writer->NeedsSparse() && sparse == 2)) result = ChangeExtension(result, ".vhdx");
  return result;
}

std::string UnwritableCopiesFolder(const std::string& folder, TOsError& error) {
  error = 0;
  std::string at = ExpandPath(folder);
  while (PathKind(at) == pkNone) {
    const std::string up = FolderOfPath(at);
    if (up == at || up == ".") return {};
    at = up;
  }
  // Something other than a folder in the way is told by the plan's own words.
  if (TargetKind(at) != pkFolder) return {};
  error = OsCheckWritable(at, true);
  return error == 0 ? std::string() : at;
}

int32_t TJobRunner::SparseSupportOf(const std::string& folder) {
  {
    TGuard g(lock_);
    if (sparseCached_ && sparseFolder_ == folder) return sparseAnswer_;
  }
  TVolumeSpace space;
  Asking(folder);
  const int32_t answer = GetVolumeSpace(ExpandPath(folder) + "/", space) ? space.Sparse : 0;
  looking_->AskingAbout({});
  TGuard g(lock_);
  sparseFolder_ = folder;
  sparseAnswer_ = answer;
  sparseCached_ = true;
  return answer;
}

void TJobRunner::PlanTargets(TTrimTargetArray& targets, const std::vector<TImageItem*>& items, bool replace,
                             const std::string& outputFolder, bool checkFiles) {
  PlanTargetsWithOptions(targets, items, replace, outputFolder, DefaultTrimOptions(), checkFiles);
}

void TJobRunner::PlanTargetsWithOptions(TTrimTargetArray& targets, const std::vector<TImageItem*>& items, bool replace,
                                        const std::string& outputFolder, const TTrimOptions& options, bool checkFiles) {
  targets.assign(items.size(), TTrimTarget{});
  for (size_t i = 0; i < items.size(); ++i) targets[i].Item = items[i];
  if (replace) return;
  int32_t sparse = 0;
  for (TImageItem* item : items) {
    if (FormatFromExtension(item->Path) == cfRaw) {
      sparse = SparseSupportOf(outputFolder);
      break;
    }
  }
  // Linux file names are case-sensitive: a name is its own key.
  std::map<std::string, int> tags;  // 1 image, 2 output
  std::vector<std::string> imageNames;
  std::vector<std::vector<std::string>> names(targets.size());
  {
    TGuard g(lock_);
    for (auto& item : items_) {
      if (item->Analysis) {
        for (const auto& f : item->Analysis->Files()) imageNames.push_back(f);
      } else {
        imageNames.push_back(item->Path);
      }
    }
    for (const auto& n : imageNames) tags[n] = 1;
    for (const auto& job : queue_) {
      if (job->Kind == jkTrim) {
        for (const auto& n : job->OutputNames) tags[n] = 2;
      }
    }
    if (current_ && current_->Kind == jkTrim) {
      for (const auto& n : current_->OutputNames) tags[n] = 2;
    }
    for (size_t i = 0; i < targets.size(); ++i) {
      TImageItem* item = targets[i].Item;
      targets[i].OutputPath =
          OutputPathFor(item->Path, outputFolder, sparse, item->Analysis ? item->Analysis->Format() : cfAuto);
      names[i] = OutputFileNames(targets[i].OutputPath, item->Analysis.get(), options);
    }
  }
  for (size_t i = 0; i < targets.size(); ++i) {
    int32_t clash = tcNone;
    for (const auto& n : names[i]) {
      auto it = tags.find(n);
      if (it == tags.end()) continue;
      if (it->second == 1) {
        clash = tcIsImage;
      } else if (clash == tcNone) {
        clash = tcOtherImage;
      }
    }
    targets[i].Clash = clash;
    if (clash == tcNone) {
      for (const auto& n : names[i]) tags[n] = 2;
    }
  }
  if (!checkFiles) return;
  std::vector<TFileIdentity> identities;
  bool identitiesRead = false;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].Clash != tcNone) continue;
    for (size_t j = 0; j < names[i].size() && targets[i].Clash != tcIsImage; ++j) {
      Asking(names[i][j]);
      const bool there = TargetKind(names[i][j]) != pkNone;
      looking_->AskingAbout({});
      if (!there) continue;
      if (j == 0) {
        targets[i].Clash = tcExists;
      } else if (targets[i].Clash == tcNone) {
        targets[i].Clash = tcInTheWay;
        targets[i].InTheWay = names[i][j];
      }
      if (!identitiesRead) {
        // An image on a volume that does not answer is no file of the copies' volume, which does.
        for (const auto& n : imageNames) {
          TFileIdentity id;
          if (AskingAbout(n) && GetFileIdentity(n, id)) identities.push_back(id);
        }
        identitiesRead = true;
      }
      TFileIdentity id;
      Asking(names[i][j]);
      const bool known = GetFileIdentity(names[i][j], id);
      looking_->AskingAbout({});
      if (known && std::find(identities.begin(), identities.end(), id) != identities.end()) {
        targets[i].Clash = tcIsImage;
      }
    }
  }
}

bool TJobRunner::ReadStored(TImageItem* item, const std::atomic<bool>* stop) {
  std::shared_ptr<const TAnalysis> analysis;
  const TAnalysis* of = nullptr;
  {
    TGuard g(lock_);
    if (!item->Analysis || item->AnalysisState != asReady) return false;
    if (item->StoredOf == item->Analysis.get()) return true;
    // A copy of the analysis to read by: the item may be analysed again meanwhile.
    of = item->Analysis.get();
    analysis = std::make_shared<TAnalysis>(*of);
  }
  for (const std::string& f : analysis->Files()) {
    if (!AskingAbout(f)) {
      AskingAbout({});
      return false;
    }
  }
  std::array<TTrimFigures, 8> figures{};
  bool read = false;
  try {
    read = ReadStoredFigures(*analysis, kStoredScanBudget, stop, figures);
  } catch (const std::exception&) {
    // The image could not be read again as it was analysed: the analysis's bound stands, and the
    // trim itself says what is wrong.
  }
  AskingAbout({});
  if (!read) return false;
  TGuard g(lock_);
  // Only for the analysis it was read for: one made since may describe another state of the file.
  if (item->Analysis.get() != of) return false;
  item->StoredFigures = figures;
  item->StoredOf = of;
  return true;
}

void TJobRunner::CheckSpace(TSpaceReport& report, TTrimTargetArray& targets, bool replace, const TTrimOptions& options,
                            TStoredReading reading, const std::atomic<bool>* stop) {
  TSpaceNeedArray needs;
  std::vector<size_t> owner;
  const auto estimate = [&](size_t i) {
    TGuard g(lock_);
    const TTrimTarget& t = targets[i];
    return EstimateCopy(*t.Item->Analysis, replace ? t.Item->Path : t.OutputPath, options,
                        t.Item->StoredFiguresFor(options.Discard));
  };
  {
    TGuard g(lock_);
    for (size_t i = 0; i < targets.size(); ++i) {
      const TTrimTarget& t = targets[i];
      if ((t.Clash != tcNone && t.Clash != tcExists) || !t.Item->Analysis) continue;
      TSpaceNeed need;
      need.Path = replace ? t.Item->Path : t.OutputPath;
      needs.push_back(need);
      owner.push_back(i);
    }
  }
  for (size_t k = 0; k < needs.size(); ++k) {
    if (reading == srAll && !(stop && *stop)) ReadStored(targets[owner[k]].Item, stop);
    const TOutputEstimate e = estimate(owner[k]);
    needs[k].Bytes = e.Bytes;
    needs[k].Whole = e.Whole;
  }
  // Each volume is asked once on its own before they are graded together, so that one that does
  // not answer is the one a looking thread waits on (and no later plan joins it there).
  std::vector<std::string> folders;
  for (const TSpaceNeed& need : needs) {
    const std::string folder = FolderOfPath(need.Path);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    folders.push_back(folder);
    Asking(folder);
    TVolumeSpace space;
    GetVolumeSpace(folder, space);
  }
  looking_->AskingAbout({});
  GradeSpaceNeeds(report, needs, replace);
  if (reading == srShort) {
    // The bound counts every kept block whole; where it finds no room, what the copy stores is
    // read before the trim is refused, and the needs graded again.
    bool again = false;
    for (size_t k = 0; k < needs.size(); ++k) {
      if (needs[k].State != sgShort || (stop && *stop) || !ReadStored(targets[owner[k]].Item, stop)) continue;
      const TOutputEstimate e = estimate(owner[k]);
      needs[k].Bytes = e.Bytes;
      needs[k].Whole = e.Whole;
      again = true;
    }
    if (again) GradeSpaceNeeds(report, needs, replace);
  }
  for (size_t k = 0; k < needs.size(); ++k) {
    if (needs[k].State != sgShort) continue;
    TTrimTarget& t = targets[owner[k]];
    t.Clash = tcNoSpace;
    t.Needed = needs[k].Bytes;
    t.Reserve = SpaceReserve(needs[k].Bytes);
    if (needs[k].VolumeIndex >= 0) t.Volume = report.Volumes[static_cast<size_t>(needs[k].VolumeIndex)].Space;
  }
}

void TJobRunner::QueueTrims(const TTrimTargetArray& targets, const TTrimOptions& options, bool replace,
                            bool overwrite) {
  for (const TTrimTarget& t : targets) {
    if (t.Clash == tcNone || t.Clash == tcExists) {
      QueueTrim(t.Item, options, replace, t.OutputPath, overwrite && t.Clash == tcExists);
      continue;
    }
    std::string message;
    TReasonKind kind = rkInTheWay;
    switch (t.Clash) {
      case tcOtherImage:
        message = Fmt("Another image is saved as %s; trim this one into a different folder", TargetClashPath(t));
        break;
      case tcIsImage:
        message = Fmt("%s is one of the images to trim; a copy cannot be saved over it", TargetClashPath(t));
        break;
      case tcInTheWay:
        message = Fmt("%s is in the way of the copy; remove it, or trim into a different folder", TargetClashPath(t));
        break;
      default:
        message = FormatSpaceShortage(t.Needed, t.Reserve, t.Volume);
        kind = rkNoSpace;
        break;
    }
    TGuard g(lock_);
    if (!t.Item->CanTrim()) continue;
    t.Item->TrimState = tsDeclined;
    t.Item->TrimReason = message;
    t.Item->TrimReasonKind = kind;
    t.Item->TrimReasonFacts = {};
    // Declined before it began: the image is as its analysis found it.
    t.Item->TrimLeft = t.Item->Stamps;
    ++changes_;
  }
}
