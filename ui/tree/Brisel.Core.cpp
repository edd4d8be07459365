#include "ui/tree/Brisel.Core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"

// =============================================================================================
// Unit routines

std::string ShortenString(TBriselCanvas& canvas, const std::string& s, int32_t width, int32_t ellipsisWidth) {
  auto starts = CharStarts(s);
  if (starts.empty() || width <= 0) return {};
  if (ellipsisWidth == 0) ellipsisWidth = canvas.TextWidth("...");
  if (width <= ellipsisWidth) return {};
  int32_t low = 0, high = static_cast<int32_t>(starts.size()) - 1;
  auto prefix = [&](int32_t n) {
    return s.substr(0, n < static_cast<int32_t>(starts.size()) ? starts[static_cast<size_t>(n)] : s.size());
  };
  while (low < high) {
    int32_t n = (low + high + 1) / 2;
    if (canvas.TextWidth(prefix(n)) + ellipsisWidth <= width)
      low = n;
    else
      high = n - 1;
  }
  return prefix(low) + "...";
}

std::string WrapString(TBriselCanvas& canvas, const std::string& s, const TRect& bounds) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  std::string buffer = s.substr(b, e - b);
  if (buffer.empty()) return {};
  int32_t width = bounds.Width();
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= buffer.size(); ++i) {
    if (i == buffer.size() || buffer[i] == ' ') {
      words.push_back(buffer.substr(start, i - start));
      start = i + 1;
    }
  }
  std::reverse(words.begin(), words.end());  // taken from the end
  std::string result;
  while (!words.empty()) {
    std::string line;
    bool hasWord = false;
    while (!words.empty()) {
      std::string word = words.back();
      std::string trial = hasWord ? line + " " + word : word;
      if (canvas.TextWidth(trial) <= width) {
        line = trial;
        hasWord = true;
        words.pop_back();
        continue;
      }
      if (hasWord) break;
      // A word wider than the line: the longest leading part of 2 or more characters that fits.
      auto starts = CharStarts(word);
      size_t take = 0;
      for (size_t n = starts.size() - 1; n >= 2; --n) {
        if (canvas.TextWidth(word.substr(0, starts[n])) <= width) {
          take = starts[n];
          break;
        }
      }
      if (take == 0) take = starts.size() < 2 ? word.size() : starts[1];
      line = word.substr(0, take);
      words.back() = word.substr(take);
      if (words.back().empty()) words.pop_back();
      break;
    }
    result += line + "\r\n";
  }
  if (result.size() >= 2) result.resize(result.size() - 2);
  return result;
}

void QuickSortNodes(std::vector<PBriselNode>& nodes, int32_t l, int32_t r) {
  if (l >= r) return;
  int32_t i, j;
  do {
    PBriselNode pivot = nodes[static_cast<size_t>((static_cast<uint32_t>(l) + static_cast<uint32_t>(r)) / 2)];
    i = l;
    j = r;
    do {
      while (nodes[static_cast<size_t>(i)] < pivot) ++i;
      while (nodes[static_cast<size_t>(j)] > pivot) --j;
      if (i <= j) {
        std::swap(nodes[static_cast<size_t>(i)], nodes[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSortNodes(nodes, l, j);
    l = i;
  } while (i < r);
}

// =============================================================================================
// The validation worker

namespace {
std::mutex gWorkerLock;
TWorkerThread* gWorker = nullptr;
uint32_t gRefCount = 0;
}  // namespace

TWorkerThread* WorkerThread() { return gWorker; }

void AddThreadReference() {
  std::lock_guard<std::mutex> g(gWorkerLock);
  if (!gWorker) gWorker = new TWorkerThread();
  ++gRefCount;
}

void ReleaseThreadReference(TBaseBriselTree* tree) {
  TWorkerThread* toFree = nullptr;
  {
    std::lock_guard<std::mutex> g(gWorkerLock);
    if (!gWorker) return;
    --gRefCount;
  }
  tree->InterruptValidation();
  {
    std::lock_guard<std::mutex> g(gWorkerLock);
    if (gRefCount == 0) {
      toFree = gWorker;
      gWorker = nullptr;
    }
  }
  delete toFree;
}

TWorkerThread::TWorkerThread() {
  thread_ = std::make_unique<std::thread>([this] { Execute(); });
}

TWorkerThread::~TWorkerThread() {
  {
    std::lock_guard<std::mutex> g(eventLock_);
    terminated_ = true;
    signalled_ = true;
  }
  event_.notify_all();
  thread_->join();
}

void TWorkerThread::Signal() {
  {
    std::lock_guard<std::mutex> g(eventLock_);
    signalled_ = true;
  }
  event_.notify_one();
}

void TWorkerThread::AddTree(TBaseBriselTree* tree) {
  tree->DoStateChange({}, {tsStopValidation});
  std::lock_guard<std::mutex> g(listLock_);
  if (std::find(waiters_.begin(), waiters_.end(), tree) == waiters_.end()) waiters_.push_back(tree);
}

void TWorkerThread::RemoveTree(TBaseBriselTree* tree) {
  {
    std::lock_guard<std::mutex> g(listLock_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), tree), waiters_.end());
  }
  CancelValidation(tree);
}

void TWorkerThread::CancelValidation(TBaseBriselTree* tree) {
  // The worker may be sending this tree a change-state message and waiting for it: deliver those
  // here, on the tree's thread, until the worker has left the tree.
  while (current_.load() == tree) {
    tree->DeliverChangeStates();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  tree->DeliverChangeStates();
}

void TWorkerThread::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(eventLock_);
      event_.wait(g, [this] { return signalled_; });
      signalled_ = false;
      if (terminated_) return;
    }
    TBaseBriselTree* tree = nullptr;
    {
      std::lock_guard<std::mutex> g(listLock_);
      if (!waiters_.empty()) {
        tree = waiters_.front();
        waiters_.erase(waiters_.begin());
        current_.store(tree);
        if (!waiters_.empty()) Signal();
      }
    }
    if (!tree) continue;
    TChangeStates enter;
    try {
      tree->SendChangeStates({csValidating}, {csUseCache, csValidationNeeded});
      if (!tree->IsValidationStopped() && tree->DoValidateCache()) enter = {csUseCache};
    } catch (...) {
      enter = {};
    }
    tree->SendChangeStates(enter, {csValidating, csStopValidation});
    current_.store(nullptr);
  }
}

// =============================================================================================
// Colours

TBriselColors::TBriselColors(TBaseBriselTree* owner) : owner_(owner) {
  const TColor initial[19] = {clGrayText,      clHighlight, clHighlight, clHighlight,  clGrayText,
                              clGrayText,      clBtnFace,   clBtnFace,   clWindowText, clHighlight,
                              clBtnFace,       clHighlight, clHighlight, clHighlight,  clGrayText,
                              clHighlightText, clBtnFace,   clNone,      clNone};
  std::copy(std::begin(initial), std::end(initial), colors_);
}

void TBriselColors::SetColor(int32_t index, TColor value) {
  if (index < 0 || index >= 19 || colors_[index] == value) return;
  colors_[index] = value;
  owner_->Invalidate();
}

TColor TBriselColors::BackgroundColor() const { return owner_->Color; }
TColor TBriselColors::NodeFontColor() const { return owner_->Font.Color; }

void TBriselColors::Assign(const TBriselColors& source) {
  std::copy(std::begin(source.colors_), std::end(source.colors_), colors_);
  if (owner_->UpdateCount() == 0) owner_->Invalidate();
}

// =============================================================================================
// Construction

TBaseBriselTree::TBaseBriselTree() {
  options_ = std::make_unique<TCustomBriselTreeOptions>(this);
  header_ = std::make_unique<TBriselHeader>(this);
  colors_ = std::make_unique<TBriselColors>(this);
  measureCanvas_ = std::make_unique<TBriselCanvas>(1, 1);
  rowBuffer_ = std::make_unique<TBriselCanvas>(1, 1);
  int32_t button = static_cast<int32_t>(GetButtonSize());
  renderer_ = std::make_unique<TTreeRenderer>(bsRectangle, TSize{button, button}, 1.0);
  InitRootNode();
  window_ = std::make_unique<TBriselWindow>(this);
  AddThreadReference();
}

TBaseBriselTree::~TBaseBriselTree() {
  InterruptValidation();
  options_->SetMiscOptions(options_->MiscOptions() - TBriselMiscOptions{toReadOnly});
  ReleaseThreadReference(this);
  destroying_ = true;
  Clear();
  window_.reset();
  std::free(root_);
  root_ = nullptr;
}

uint32_t TBaseBriselTree::GetButtonSize() const {
  uint32_t s = 13;
  if (s % 2 == 0) --s;
  return s;
}

int32_t TBaseBriselTree::ClientWidth() const { return window_ ? window_->ClientWidth() : 0; }
int32_t TBaseBriselTree::ClientHeight() const {
  return window_ ? std::max(0, window_->ClientHeight() - HeaderHeight()) : 0;
}
int32_t TBaseBriselTree::HeaderHeight() const {
  return header_ && header_->Options().Has(hoVisible) ? header_->Height() : 0;
}

void TBaseBriselTree::Invalidate() {
  if (window_ && !destroying_) window_->Invalidate();
}

void TBaseBriselTree::InvalidateRect(const TRect& r) {
  if (!window_ || destroying_ || r.IsEmpty()) return;
  TRect w = r;
  w.Offset(0, HeaderHeight());
  window_->InvalidateRect(w);
}

// =============================================================================================
// Node memory

size_t TBaseBriselTree::NodeBlockSize() const {
  size_t user = nodeDataSize_ > 0 ? static_cast<size_t>(nodeDataSize_) : 0;
  // Blocks follow one another in a slab: each keeps the 8-byte alignment of the record's links.
  return (sizeof(TBriselNode) + totalInternalDataSize_ + user + 7) & ~static_cast<size_t>(7);
}

void TBaseBriselTree::InitRootNode(uint32_t oldSize) {
  size_t size = sizeof(TBriselNode) + totalInternalDataSize_;
  if (!root_) {
    root_ = static_cast<PBriselNode>(std::calloc(1, size));
    if (!root_) throw std::bad_alloc();
    root_->TotalCount = 1;
    root_->Parent = reinterpret_cast<PBriselNode>(this);  // the sentinel: never a node
    root_->PrevSibling = root_;
    root_->NextSibling = root_;
    root_->States = {vsInitialized, vsExpanded, vsHasChildren, vsVisible};
    root_->NodeHeight = static_cast<uint16_t>(defaultNodeHeight_);
    root_->TotalHeight = defaultNodeHeight_;
    root_->Align = 50;
    return;
  }
  auto* grown = static_cast<PBriselNode>(std::realloc(root_, size));
  if (!grown) throw std::bad_alloc();
  root_ = grown;
  size_t old = sizeof(TBriselNode) + oldSize;
  if (size > old) std::memset(reinterpret_cast<uint8_t*>(root_) + old, 0, size - old);
  root_->PrevSibling = root_;
  root_->NextSibling = root_;
  for (PBriselNode c = root_->FirstChild; c; c = c->NextSibling) c->Parent = root_;
}

uint32_t TBaseBriselTree::AllocateInternalDataArea(uint32_t size) {
  uint32_t result = static_cast<uint32_t>(sizeof(TBriselNode)) + totalInternalDataSize_;
  uint32_t old = totalInternalDataSize_;
  totalInternalDataSize_ += (size + 7) & ~7u;
  InitRootNode(old);
  return result;
}

PBriselNode TBaseBriselTree::MakeNewNode() {
  if (nodeDataSize_ == -1) {
    int32_t size = 8;
    if (OnGetNodeDataSize) OnGetNodeDataSize(this, size);
    nodeDataSize_ = std::max(size, 0);
  }
  size_t block = NodeBlockSize();
  if (pool_.BlockSize != block) {
    if (pool_.Live != 0) throw EBriselTreeError("The node size cannot change while nodes exist.");
    pool_ = {};
    pool_.BlockSize = block;
  }
  void* mem;
  if (pool_.FreeList) {
    mem = pool_.FreeList;
    pool_.FreeList = *static_cast<void**>(mem);
  } else {
    const size_t perSlab = std::max<size_t>(64, (256 * 1024) / block);
    if (pool_.Slabs.empty() || pool_.SlabUsed == perSlab) {
      pool_.Slabs.push_back(std::make_unique<uint8_t[]>(perSlab * block));
      pool_.SlabUsed = 0;
    }
    mem = pool_.Slabs.back().get() + pool_.SlabUsed * block;
    ++pool_.SlabUsed;
  }
  ++pool_.Live;
  std::memset(mem, 0, block);
  auto* node = static_cast<PBriselNode>(mem);
  node->TotalCount = 1;
  node->NodeHeight = static_cast<uint16_t>(defaultNodeHeight_);
  node->TotalHeight = defaultNodeHeight_;
  node->States = {vsVisible};
  node->Align = 50;
  return node;
}

void TBaseBriselTree::FreeNodeBlock(PBriselNode node) {
  *reinterpret_cast<void**>(node) = pool_.FreeList;
  pool_.FreeList = node;
  if (--pool_.Live == 0) {
    size_t block = pool_.BlockSize;
    pool_ = {};
    pool_.BlockSize = block;
  }
}

// =============================================================================================
// Derived node tests

bool TBaseBriselTree::IsEffectivelyFiltered(PBriselNode node) const {
  return node && node->States.Has(vsFiltered) && !options_->PaintOptions().Has(toShowFilteredNodes);
}

bool TBaseBriselTree::IsEffectivelyVisible(PBriselNode node) const {
  return node && node->States.Has(vsVisible) && !IsEffectivelyFiltered(node);
}

bool TBaseBriselTree::FullyVisible(PBriselNode node) const {
  if (!node || !node->States.Has(vsVisible)) return false;
  if (node == root_) return true;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsVisible) || !p->States.Has(vsExpanded)) return false;
  }
  return true;
}

bool TBaseBriselTree::IsVisible(PBriselNode node) {
  if (!node) return false;
  if (!node->States.Has(vsInitialized)) InitNode(node);
  return node->States.Has(vsVisible);
}

uint32_t TBaseBriselTree::CountVisibleChildren(PBriselNode node) const {
  if (!node->States.Has(vsExpanded)) return 0;
  uint32_t n = 0;
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) {
    if (!c->States.Has(vsVisible)) continue;
    n += CountVisibleChildren(c) + (IsEffectivelyVisible(c) ? 1 : 0);
  }
  return n;
}

int32_t TBaseBriselTree::CountLevelDifference(PBriselNode node1, PBriselNode node2) const {
  return static_cast<int32_t>(GetNodeLevel(node2)) - static_cast<int32_t>(GetNodeLevel(node1));
}

void TBaseBriselTree::DetermineHiddenChildrenFlag(PBriselNode node) {
  if (!node || node == root_) return;
  if (node->ChildCount > 0) {
    bool anyVisible = false;
    for (PBriselNode c = node->FirstChild; c && !anyVisible; c = c->NextSibling) anyVisible = IsEffectivelyVisible(c);
    if (anyVisible)
      node->States.Exclude(vsAllChildrenHidden);
    else
      node->States.Include(vsAllChildrenHidden);
  } else if (node->States.Has(vsHasChildren)) {
    node->States.Exclude(vsAllChildrenHidden);
  } else {
    node->States.Include(vsAllChildrenHidden);
  }
}

void TBaseBriselTree::DetermineHiddenChildrenFlagAllNodes() {
  for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) DetermineHiddenChildrenFlag(n);
}

// =============================================================================================
// Count and height bookkeeping

void TBaseBriselTree::AdjustTotalCount(PBriselNode node, int64_t value, bool relative) {
  int64_t diff = relative ? value : value - static_cast<int64_t>(node->TotalCount);
  if (diff == 0) return;
  PBriselNode sentinel = root_->Parent;
  for (PBriselNode n = node; n && n != sentinel; n = n->Parent) {
    n->TotalCount = static_cast<uint32_t>(static_cast<int64_t>(n->TotalCount) + diff);
  }
}

void TBaseBriselTree::AdjustTotalHeight(PBriselNode node, int64_t value, bool relative) {
  int64_t diff = relative ? value : value - static_cast<int64_t>(node->TotalHeight);
  if (diff != 0) {
    PBriselNode run = node;
    for (;;) {
      run->TotalHeight = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(run->TotalHeight) + diff));
      if (!run->States.Has(vsVisible) || run == root_ || !run->Parent->States.Has(vsExpanded)) break;
      run = run->Parent;
    }
  }
  UpdateVerticalRange();
}

uint32_t TBaseBriselTree::NodeHeight(PBriselNode node) {
  if (!node || node == root_) return 0;
  if (options_->MiscOptions().Has(toVariableNodeHeight) && !node->States.Has(vsDeleting)) {
    if (!node->States.Has(vsInitialized)) InitNode(node);
    MeasureItemHeight(measureCanvas_.get(), node);
  }
  return node->NodeHeight;
}

void TBaseBriselTree::SetNodeHeight(PBriselNode node, uint32_t value) {
  if (!node || node == root_ || value == node->NodeHeight || options_->MiscOptions().Has(toReadOnly)) return;
  value = std::min<uint32_t>(value, 0xFFFF);
  int64_t diff = static_cast<int64_t>(value) - node->NodeHeight;
  node->NodeHeight = static_cast<uint16_t>(value);
  if (IsEffectivelyFiltered(node)) return;
  AdjustTotalHeight(node, diff, true);
  InvalidateCache();
  TBriselTreeStates s = TreeStates();
  if (!s.Has(tsValidating) && FullyVisible(node) && updateCount_ == 0 && !s.Has(tsPainting) && !s.Has(tsSizing)) {
    ValidateCache();
    InvalidateToBottom(node);
    UpdateScrollBars(true);
  }
}

void TBaseBriselTree::MeasureItemHeight(TBriselCanvas* canvas, PBriselNode node) {
  if (node->States.Has(vsHeightMeasured)) return;
  if (!window_ || std::this_thread::get_id() != mainThread_) return;
  node->States.Include(vsHeightMeasured);
  if (options_->MiscOptions().Has(toVariableNodeHeight) && OnMeasureItem) {
    int32_t h = node->NodeHeight;
    OnMeasureItem(this, canvas, node, h);
    SetNodeHeight(node, static_cast<uint32_t>(std::max(h, 1)));
  }
}

// =============================================================================================
// Properties

void TBaseBriselTree::SetIndent(int32_t value) {
  if (value == indent_) return;
  indent_ = value;
  if (updateCount_ == 0) {
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseBriselTree::SetDefaultNodeHeight(uint32_t value) {
  if (value == 0) value = 25;
  if (value == defaultNodeHeight_) return;
  int64_t diff = static_cast<int64_t>(value) - defaultNodeHeight_;
  root_->TotalHeight = static_cast<uint32_t>(root_->TotalHeight + diff);
  root_->NodeHeight = static_cast<uint16_t>(root_->NodeHeight + diff);
  defaultNodeHeight_ = value;
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    ScrollIntoView(focusedNode_, options_->SelectionOptions().Has(toCenterScrollIntoView), true);
    Invalidate();
  }
}

void TBaseBriselTree::SetDensity(TBriselDensity value) {
  if (value == density_) return;
  density_ = value;
  const uint32_t heights[3] = {18, 24, 30};
  uint32_t h = heights[value];
  BeginUpdate();
  try {
    for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) {
      if (n->NodeHeight != h) {
        int64_t diff = static_cast<int64_t>(h) - n->NodeHeight;
        n->NodeHeight = static_cast<uint16_t>(h);
        if (!IsEffectivelyFiltered(n)) AdjustTotalHeight(n, diff, true);
      }
    }
    root_->TotalHeight = static_cast<uint32_t>(root_->TotalHeight + (static_cast<int64_t>(h) - root_->NodeHeight));
    root_->NodeHeight = static_cast<uint16_t>(h);
    defaultNodeHeight_ = h;
    header_->SetHeight(header_->Options().Has(hoGroupView) ? 2 * static_cast<int32_t>(h) : static_cast<int32_t>(h));
    InvalidateCache();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TBaseBriselTree::SetButtonStyle(TBriselButtonStyle value) {
  if (renderer_->ButtonStyle == value) return;
  renderer_->ButtonStyle = value;
  Invalidate();
}

void TBaseBriselTree::SetEmptyListMessage(const std::string& value) {
  if (value == emptyListMessage_) return;
  emptyListMessage_ = value;
  Invalidate();
}

void TBaseBriselTree::Assign(const TBaseBriselTree& source) {
  if (&source == this || options_->MiscOptions().Has(toReadOnly)) return;
  AutoScrollDelay = source.AutoScrollDelay;
  AutoScrollInterval = source.AutoScrollInterval;
  SetBiDiMode(source.biDiMode_);
  ChangeDelay = source.ChangeDelay;
  SetCheckImageKind(source.checkImageKind_);
  Color = source.Color;
  colors_->Assign(*source.colors_);
  SetDefaultNodeHeight(source.defaultNodeHeight_);
  DragMode = source.DragMode;
  Font = source.Font;
  FontChanged();
  header_->Assign(*source.header_);
  HintMode = source.HintMode;
  SetImages(source.images_);
  SetIndent(source.indent_);
  Margin = source.Margin;
  NodeAlignment = source.NodeAlignment;
  SetNodeDataSize(source.nodeDataSize_);
  source.options_->AssignTo(*options_);
  SetRootNodeCount(source.RootNodeCount());
  scrollBarOptions_ = source.scrollBarOptions_;
  ShowHint = source.ShowHint;
  SetStateImages(source.stateImages_);
  SelectionCurveRadius = source.SelectionCurveRadius;
  SelectionBlendFactor = source.SelectionBlendFactor;
  SetEmptyListMessage(source.emptyListMessage_);
  SetImagesWidth(source.imagesWidth_);
  SetStateImagesWidth(source.stateImagesWidth_);
  UpdateScrollBars(true);
  Invalidate();
}

void TBaseBriselTree::AutoAdjustLayout(double xProportion, double yProportion) {
  auto scaleY = [&](int64_t v) { return static_cast<int32_t>(std::lround(static_cast<double>(v) * yProportion)); };
  auto scaleX = [&](int64_t v) { return static_cast<int32_t>(std::lround(static_cast<double>(v) * xProportion)); };
  BeginUpdate();
  if (defaultNodeHeight_ != 25) {
    for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
      SetNodeHeight(n, static_cast<uint32_t>(std::max(1, scaleY(n->NodeHeight))));
    SetDefaultNodeHeight(static_cast<uint32_t>(std::max(1, scaleY(defaultNodeHeight_))));
  }
  if (indent_ != 18) SetIndent(scaleY(indent_));
  if (Margin != 4) Margin = scaleX(Margin);
  if (TextMargin != 4) TextMargin = scaleX(TextMargin);
  if (SelectionCurveRadius != 0) SelectionCurveRadius = static_cast<uint32_t>(scaleX(SelectionCurveRadius));
  header_->AutoAdjustLayout(xProportion, yProportion);
  EndUpdate();
}

bool TBaseBriselTree::ExecuteAction(TBriselStandardAction action) {
  switch (action) {
    case saEditSelectAll:
      SelectAll(false);
      return true;
    case saEditDelete:
      DeleteSelectedNodes();
      return true;
  }
  return false;
}

void TBaseBriselTree::FontChanged() {
  if (options_->AutoOptions().Has(toAutoChangeScale)) {
    measureCanvas_->Font = Font;
    TRect r{0, 0, 1000, 0};
    measureCanvas_->DrawText("Tg", r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    if (static_cast<int32_t>(defaultNodeHeight_) < r.Height()) SetDefaultNodeHeight(static_cast<uint32_t>(r.Height()));
  }
  Invalidate();
  header_->ParentFontChanged();
}

void TBaseBriselTree::SetIncrementalSearch(TBriselIncrementalSearch value) {
  if (value == incrementalSearch_) return;
  incrementalSearch_ = value;
  if (value == isNone) {
    StopTimer(SearchTimer);
    searchBuffer_.clear();
    lastSearchNode_ = nullptr;
  }
}

void TBaseBriselTree::SetCheckImageKind(TCheckImageKind value) {
  if (value == checkImageKind_) return;
  checkImageKind_ = value;
  checkImages_ = GetCheckImageListFor(value);
  Invalidate();
}

int32_t TBaseBriselTree::CheckImageWidth() const { return checkImages_ ? checkImages_->Width() : 16; }

// =============================================================================================
// Events and states

TBriselTreeStates TBaseBriselTree::TreeStates() const {
  std::lock_guard<std::mutex> g(statesLock_);
  return states_;
}

void TBaseBriselTree::DoStateChange(TBriselTreeStates enter, TBriselTreeStates leave) {
  std::lock_guard<std::mutex> g(statesLock_);
  if (OnStateChange && (!(enter - states_).Empty() || !(states_ * leave).Empty())) OnStateChange(this, enter, leave);
  states_ = (states_ + enter) - leave;
}

void TBaseBriselTree::StopTimer(uint32_t id) {
  if (window_) window_->KillTimer(id);
}

void TBaseBriselTree::QueueChangeEvent(bool structureChange, PBriselNode node, TChangeReason reason) {
  if (structureChange) {
    if (!TreeStates().Has(tsStructureChangePending))
      DoStateChange({tsStructureChangePending});
    else
      StopTimer(StructureChangeTimer);
    lastStructureChangeNode_ = node;
    if (lastStructureChangeReason_ == crIgnore)
      lastStructureChangeReason_ = reason;
    else if (reason != crIgnore)
      lastStructureChangeReason_ = crAccumulated;
  } else {
    if (TreeStates().Has(tsChangePending))
      StopTimer(ChangeTimer);
    else
      DoStateChange({tsChangePending});
    lastChangedNode_ = node;
  }
}

void TBaseBriselTree::Change(PBriselNode node) {
  QueueChangeEvent(false, node);
  if (updateCount_ > 0) return;
  if (ChangeDelay == 0 || TreeStates().Has(tsSynchMode))
    DoChange(node);
  else if (window_)
    window_->SetTimer(ChangeTimer, ChangeDelay);
}

void TBaseBriselTree::DoChange(PBriselNode node) {
  StopTimer(ChangeTimer);
  if (OnChange) OnChange(this, node);
  DoStateChange({}, {tsChangePending});
  lastChangedNode_ = nullptr;
}

void TBaseBriselTree::DoStructureChange(PBriselNode node, TChangeReason reason) {
  StopTimer(StructureChangeTimer);
  if (OnStructureChange) OnStructureChange(this, node, reason);
  DoStateChange({}, {tsStructureChangePending});
  lastStructureChangeNode_ = nullptr;
  lastStructureChangeReason_ = crIgnore;
}

void TBaseBriselTree::DoRemoveFromSelection(PBriselNode node) {
  if (OnRemoveFromSelection) OnRemoveFromSelection(this, node);
}
void TBaseBriselTree::DoAddToSelection(PBriselNode node) {
  if (OnAddToSelection) OnAddToSelection(this, node);
}

bool TBaseBriselTree::DoFocusChanging(PBriselNode oldNode, PBriselNode newNode, TColumnIndex oldColumn,
                                      TColumnIndex newColumn) {
  bool allowed = oldColumn == newColumn || header_->AllowFocus(newColumn);
  if (OnFocusChanging) OnFocusChanging(this, oldNode, newNode, oldColumn, newColumn, allowed);
  return allowed;
}

void TBaseBriselTree::DoFocusChange(PBriselNode node, TColumnIndex column) {
  if (OnFocusChanged) OnFocusChanged(this, node, column);
}

void TBaseBriselTree::DoColumnResize(TColumnIndex column) {
  if (!window_) return;
  for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) {
    if (n->States.Has(vsInitialized) && n->States.Has(vsMultiline)) n->States.Exclude(vsHeightMeasured);
  }
  UpdateHorizontalScrollBar(true);
  if (column >= 0) {
    int32_t l, r;
    header_->Columns().GetColumnBounds(column, l, r);
    window_->InvalidateRect(
        {options_->AutoOptions().Has(toAutoSpanColumns) ? 0 : l, 0, window_->ClientWidth(), window_->ClientHeight()});
    header_->Columns().UpdatePositions();
  }
  if (header_->States.Has(hsColumnWidthTracking) && !header_->States.Has(hsResizing)) window_->UpdateNow();
  if (!header_->States.Has(hsResizing) && OnColumnResize) OnColumnResize(this, header_.get(), column);
}

void TBaseBriselTree::DoHeaderClick(const TBriselHeaderHitInfo& hitInfo) {
  if (OnHeaderClick) OnHeaderClick(this, header_.get(), hitInfo);
}
void TBaseBriselTree::DoHeaderDblClick(const TBriselHeaderHitInfo& hitInfo) {
  if (OnHeaderDblClick) OnHeaderDblClick(this, header_.get(), hitInfo);
}
void TBaseBriselTree::DoHeaderDragged(TColumnIndex column, TColumnPosition oldPosition) {
  if (OnHeaderDragged) OnHeaderDragged(this, header_.get(), column, oldPosition);
}
void TBaseBriselTree::DoNodeClick(const THitInfo& hitInfo) {
  if (OnNodeClick) OnNodeClick(this, hitInfo);
}
void TBaseBriselTree::DoNodeDblClick(const THitInfo& hitInfo) {
  if (OnNodeDblClick) OnNodeDblClick(this, hitInfo);
}

int32_t TBaseBriselTree::DoGetNodeWidth(PBriselNode, TColumnIndex, TBriselCanvas*) { return 0; }
int32_t TBaseBriselTree::DoGetNodeExtraWidth(PBriselNode, TColumnIndex, TBriselCanvas*) { return 0; }

bool TBaseBriselTree::ColumnIsEmpty(PBriselNode node, TColumnIndex column) {
  bool empty = true;
  if (OnGetCellIsEmpty) OnGetCellIsEmpty(this, node, column, empty);
  return empty;
}

TRect TBaseBriselTree::DoGetCellContentMargin(PBriselNode node, TColumnIndex column) {
  if (!OnBeforeCellPaint) return {};
  TRect cell = GetDisplayRect(node, column, true);
  TRect content = cell;
  OnBeforeCellPaint(this, measureCanvas_.get(), node, column, cpmGetContentMargin, cell, content);
  return {content.Left - cell.Left, content.Top - cell.Top, cell.Right - content.Right, cell.Bottom - content.Bottom};
}
