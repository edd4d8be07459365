#include "ui/tree/Brisel.Core.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kCacheThreshold = 2000;

int32_t RoundHalfEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
// a * b / c rounded to nearest, halves away from zero; -1 for a divisor of 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  double v = static_cast<double>(a) * b / c;
  return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

bool IsMarked(PBriselNode p) { return (reinterpret_cast<uintptr_t>(p) & 1) != 0; }
PBriselNode Marked(PBriselNode p) { return reinterpret_cast<PBriselNode>(reinterpret_cast<uintptr_t>(p) | 1); }

// UTF-8 helpers: byte offsets of character starts.
std::vector<size_t> CharStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string DropLastChar(const std::string& s) {
  auto starts = CharStarts(s);
  return starts.empty() ? std::string() : s.substr(0, starts.back());
}

}  // namespace

// =============================================================================================
// Unit routines

// Left and right alignment exchanged (a right-to-left cell).
static TAlignment Mirrored(TAlignment a) {
  return a == taLeftJustify ? taRightJustify : a == taRightJustify ? taLeftJustify : a;
}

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
// Creating, initialising and deleting nodes

void TBaseBriselTree::SetChildCount(PBriselNode node, uint32_t newChildCount) {
  if (options_->MiscOptions().Has(toReadOnly)) return;
  if (!node) node = root_;
  if (newChildCount == 0) {
    DeleteChildren(node, false);
    return;
  }
  if (newChildCount == node->ChildCount) return;
  InterruptValidation();
  if (newChildCount > node->ChildCount) {
    uint32_t index;
    if (node->LastChild) {
      index = node->LastChild->Index + 1;
    } else {
      index = 0;
      node->States.Include(vsHasChildren);
    }
    node->States.Exclude(vsAllChildrenHidden).Exclude(vsHeightMeasured);
    const uint32_t count = newChildCount - node->ChildCount;
    const bool variable = options_->MiscOptions().Has(toVariableNodeHeight);
    uint64_t heightSum = 0;
    for (uint32_t i = 0; i < count; ++i) {
      PBriselNode child = MakeNewNode();
      child->Index = index++;
      child->PrevSibling = node->LastChild;
      if (node->LastChild) node->LastChild->NextSibling = child;
      child->Parent = node;
      node->LastChild = child;
      if (!node->FirstChild) node->FirstChild = child;
      if (variable && OnMeasureItem) {
        int32_t h = child->NodeHeight;
        OnMeasureItem(this, measureCanvas_.get(), child, h);
        child->NodeHeight = static_cast<uint16_t>(std::clamp(h, 1, 0xFFFF));
        child->TotalHeight = child->NodeHeight;
      }
      heightSum += child->TotalHeight;
    }
    if (node->States.Has(vsExpanded)) {
      AdjustTotalHeight(node, static_cast<int64_t>(heightSum), true);
      if (FullyVisible(node)) visibleCount_ += count;
    }
    AdjustTotalCount(node, count, true);
    node->ChildCount = newChildCount;
    if (updateCount_ == 0 && options_->AutoOptions().Has(toAutoSort) && header_->SortColumn() > InvalidColumn) {
      Sort(node, header_->SortColumn(), header_->SortDirection(), true);
    }
    InvalidateCache();
  } else {
    while (node->ChildCount > newChildCount) DeleteNode(node->LastChild, true);
  }
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
  StructureChange(node == root_ ? nullptr : node, crChildAdded);
}

void TBaseBriselTree::SetRootNodeCount(uint32_t value) {
  if (value == root_->ChildCount) return;
  BeginUpdate();
  InterruptValidation();
  SetChildCount(root_, value);
  EndUpdate();
}

PBriselNode TBaseBriselTree::AddChild(PBriselNode parent, void* userData) {
  if (options_->MiscOptions().Has(toReadOnly)) return nullptr;
  if (!parent) parent = root_;
  if (!parent->States.Has(vsInitialized)) InitNode(parent);
  ++updateCount_;
  try {
    SetChildCount(parent, parent->ChildCount + 1);
    parent->States.Exclude(vsAllChildrenHidden);
  } catch (...) {
    --updateCount_;
    throw;
  }
  --updateCount_;
  PBriselNode result = parent->LastChild;
  if (userData) {
    if (nodeDataSize_ < 8) {
      throw EBriselTreeError("Cannot set initial user data because there is not enough user data space allocated.");
    }
    std::memcpy(result->Data() + totalInternalDataSize_, &userData, sizeof userData);
    result->States.Include(vsOnFreeNodeCallRequired);
  }
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    if (TreeStates().Has(tsStructureChangePending)) StructureChange(parent == root_ ? nullptr : parent, crChildAdded);
    if (options_->AutoOptions().Has(toAutoSort) && header_->SortColumn() > InvalidColumn) {
      Sort(parent, header_->SortColumn(), header_->SortDirection(), true);
    }
    InvalidateToBottom(parent);
    UpdateScrollBars(true);
  }
  return result;
}

void TBaseBriselTree::DoInitNode(PBriselNode parent, PBriselNode node, TBriselNodeInitStates& initStates) {
  if (OnInitNode) OnInitNode(this, parent, node, initStates);
}

bool TBaseBriselTree::DoInitChildren(PBriselNode node, uint32_t& childCount) {
  if (!OnInitChildren) return false;
  OnInitChildren(this, node, childCount);
  return true;
}

void TBaseBriselTree::InitNode(PBriselNode node) {
  if (!node || node == root_) return;
  TBriselNodeInitStates initStates;
  if (node->States.Has(vsInitialized)) initStates.Include(ivsReInit);
  node->States.Include(vsInitialized);
  DoInitNode(node->Parent == root_ ? nullptr : node->Parent, node, initStates);
  if (initStates.Has(ivsDisabled)) node->States.Include(vsDisabled);
  if (initStates.Has(ivsHasChildren)) node->States.Include(vsHasChildren);
  if (initStates.Has(ivsSelected)) {
    std::vector<PBriselNode> one{node};
    InternalAddToSelection(one, 1, false);
  }
  if (initStates.Has(ivsMultiline)) node->States.Include(vsMultiline);
  if (initStates.Has(ivsFiltered) && !node->States.Has(vsFiltered)) {
    node->States.Include(vsFiltered);
    if (!options_->PaintOptions().Has(toShowFilteredNodes)) {
      AdjustTotalHeight(node, -static_cast<int64_t>(node->NodeHeight), true);
      if (FullyVisible(node)) --visibleCount_;
      UpdateScrollBars(true);
    }
  }
  if (node->States.Has(vsExpanded) != initStates.Has(ivsExpanded)) {
    if (initStates.Has(ivsExpanded)) ToggleNode(node);
  } else if (node->States.Has(vsExpanded) && node->States.Has(vsHasChildren)) {
    InitChildren(node);
  }
}

void TBaseBriselTree::InitChildren(PBriselNode node) {
  if (!node || node == root_ || !node->States.Has(vsHasChildren)) return;
  uint32_t count = node->ChildCount;
  if (DoInitChildren(node, count)) {
    SetChildCount(node, count);
    if (count == 0) node->States.Exclude(vsHasChildren);
  }
}

void TBaseBriselTree::ValidateNode(PBriselNode node, bool recursive) {
  if (!node) node = root_;
  if (node != root_ && !node->States.Has(vsInitialized)) InitNode(node);
  if (recursive) ValidateChildren(node, true);
}

void TBaseBriselTree::ValidateChildren(PBriselNode node, bool recursive) {
  if (!node) node = root_;
  if (node->States.Has(vsHasChildren) && !node->FirstChild) InitChildren(node);
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) {
    if (!c->States.Has(vsInitialized)) InitNode(c);
    if (recursive) ValidateChildren(c, true);
  }
}

void TBaseBriselTree::DeleteChildren(PBriselNode node, bool resetHasChildren) {
  if (!node || !node->FirstChild || options_->MiscOptions().Has(toReadOnly)) {
    if (resetHasChildren && node) node->States.Exclude(vsHasChildren);
    return;
  }
  ++updateCount_;
  InterruptValidation();
  const int32_t oldX = offsetX_, oldY = offsetY_;
  bool parentVisible = node == root_ || (FullyVisible(node) && node->States.Has(vsExpanded));
  node->States.Include(vsClearing);
  for (PBriselNode child = node->LastChild; child;) {
    if (parentVisible && IsEffectivelyVisible(child)) --visibleCount_;
    child->States.Include(vsDeleting);
    PBriselNode prev = child->PrevSibling;
    if (prev) prev->NextSibling = nullptr;
    DeleteNode(child, true);
    child = prev;
  }
  node->States.Exclude(vsClearing);
  if (resetHasChildren) node->States.Exclude(vsHasChildren);
  if (node != root_) node->States.Exclude(vsExpanded);
  node->ChildCount = 0;
  if (node == root_ || node->States.Has(vsDeleting)) {
    node->TotalHeight = (node == root_ ? 0 : node->NodeHeight) + defaultNodeHeight_;
    node->TotalCount = 1;
  } else {
    AdjustTotalHeight(node, node->NodeHeight, false);
    AdjustTotalCount(node, 1, false);
  }
  node->FirstChild = node->LastChild = nullptr;
  --updateCount_;
  InvalidateCache();
  if (updateCount_ == 0) {
    PackSelection();
    ValidateCache();
    UpdateScrollBars(true);
    if (oldX != offsetX_ || oldY != offsetY_)
      Invalidate();
    else
      InvalidateToBottom(node);
  }
  StructureChange(node, crChildDeleted);
}

void TBaseBriselTree::DeleteNode(PBriselNode node, bool reindex) {
  if (!node || node == root_ || options_->MiscOptions().Has(toReadOnly)) return;
  PBriselNode parent = node->Parent;
  bool parentClearing = parent->States.Has(vsClearing);
  if (!parentClearing) StructureChange(parent == root_ ? nullptr : parent, crChildDeleted);
  const int32_t oldX = offsetX_, oldY = offsetY_;
  if (!node->States.Has(vsSelected)) {
    InvalidateToBottom(parent);
  } else if (updateCount_ > 0) {
    InternalRemoveFromSelection(node);
  } else {
    bool wasSynch = TreeStates().Has(tsSynchMode);
    DoStateChange({tsSynchMode});
    RemoveFromSelection(node);
    if (!wasSynch) DoStateChange({}, {tsSynchMode});
    InvalidateToBottom(parent);
  }
  if (TreeStates().Has(tsHint)) {
    window_->CancelHint();
    DoStateChange({}, {tsHint});
  }
  if (!parentClearing) InterruptValidation();
  DeleteChildren(node, false);
  InternalDisconnectNode(node, false, reindex);
  DoFreeNode(node);
  if (parentClearing) return;
  DetermineHiddenChildrenFlag(parent);
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    if (oldX != offsetX_ || oldY != offsetY_) Invalidate();
  }
}

void TBaseBriselTree::InternalDisconnectNode(PBriselNode node, bool keepFocus, bool reindex) {
  if (node == focusedNode_ && !keepFocus) {
    DoFocusNode(nullptr, false);
    DoFocusChange(focusedNode_, focusedColumn_);
  }
  if (node == rangeAnchor_) ResetRangeAnchor();
  PBriselNode parent = node->Parent;
  if (parent != root_ && !parent->States.Has(vsClearing)) {
    if (updateCount_ == 0)
      DetermineHiddenChildrenFlag(parent);
    else
      DoStateChange({tsUpdateHiddenChildrenNeeded});
  }
  if (node->States.Has(vsDeleting)) return;
  node->States.Exclude(vsChecking);
  // What counted before the unlinking: the parent may collapse on the way.
  const bool wasFullyVisible = FullyVisible(node);
  const bool parentWasExpanded = parent->States.Has(vsExpanded);
  const uint32_t visibleRows = wasFullyVisible ? CountVisibleChildren(node) + (IsEffectivelyVisible(node) ? 1 : 0) : 0;
  --parent->ChildCount;
  if (parent->ChildCount == 0) {
    parent->States.Exclude(vsHasChildren).Exclude(vsAllChildrenHidden);
    if (parent != root_) parent->States.Exclude(vsExpanded);
  }
  AdjustTotalCount(parent, -static_cast<int64_t>(node->TotalCount), true);
  if (parentWasExpanded && node->States.Has(vsVisible)) {
    AdjustTotalHeight(parent, -static_cast<int64_t>(node->TotalHeight), true);
  }
  visibleCount_ -= visibleRows;
  if (node->PrevSibling)
    node->PrevSibling->NextSibling = node->NextSibling;
  else
    parent->FirstChild = node->NextSibling;
  if (node->NextSibling) {
    node->NextSibling->PrevSibling = node->PrevSibling;
    if (reindex) {
      uint32_t index = node->Index;
      for (PBriselNode s = node->NextSibling; s; s = s->NextSibling) s->Index = index++;
    }
  } else {
    parent->LastChild = node->PrevSibling;
  }
}

void TBaseBriselTree::DoFreeNode(PBriselNode node) {
  if (node == lastChangedNode_) lastChangedNode_ = nullptr;
  if (node == hotNode_) hotNode_ = nullptr;
  if (node == dropTargetNode_) dropTargetNode_ = nullptr;
  if (node == savedDropTarget_) savedDropTarget_ = nullptr;
  if (node == lastStructureChangeNode_) lastStructureChangeNode_ = nullptr;
  if (node == nextNodeToSelect_) nextNodeToSelect_ = nullptr;
  if (node == lastSearchNode_) lastSearchNode_ = nullptr;
  if (node == pendingCheckNode_) pendingCheckNode_ = nullptr;
  if (node == lastHintNode_) lastHintNode_ = nullptr;
  if (node == hintData_.Node || node == hintWindow_.HintData.Node) {
    // A hint that shows the node goes with it.
    if (window_) window_->CancelHint();
    hintData_ = {};
    hintWindow_.Hidden();
  }
  if (updateCount_ == 0 && options_->SelectionOptions().Has(toAlwaysSelectNode) && GetFirstSelected() == node) {
    if (nextNodeToSelect_) {
      SetSelected(nextNodeToSelect_, true);
    } else {
      nextNodeToSelect_ = node->Parent == root_ ? nullptr : node->Parent;
      if (nextNodeToSelect_) SetSelected(nextNodeToSelect_, true);
    }
  }
  if ((node->States.Has(vsInitialized) || node->States.Has(vsOnFreeNodeCallRequired)) && OnFreeNode) {
    OnFreeNode(this, node);
  }
  FreeNodeBlock(node);
  if (updateCount_ == 0 && !destroying_) EnsureNodeSelected();
}

void TBaseBriselTree::Clear() {
  if (options_->MiscOptions().Has(toReadOnly) && !destroying_) return;
  BeginUpdate();
  InterruptValidation();
  if (selectionCount_ > 0) {
    InternalClearSelection();
    Change(nullptr);
  }
  focusedNode_ = nullptr;
  hotNode_ = nullptr;
  dropTargetNode_ = nullptr;
  savedDropTarget_ = nullptr;
  lastChangedNode_ = nullptr;
  rangeAnchor_ = nullptr;
  lastSearchNode_ = nullptr;
  nextNodeToSelect_ = nullptr;
  pendingCheckNode_ = nullptr;
  lastHintNode_ = nullptr;
  if (window_) window_->CancelHint();
  hintData_ = {};
  hintWindow_.Hidden();
  DeleteChildren(root_, true);
  offsetX_ = 0;
  offsetY_ = 0;
  effectiveOffsetX_ = 0;
  EndUpdate();
}

void TBaseBriselTree::ResetNode(PBriselNode node) {
  if (!node || node == root_) {
    Clear();
    return;
  }
  if (OnResetNode) OnResetNode(this, node);
  DeleteChildren(node, false);
  node->States.Exclude(vsInitialized).Exclude(vsChecking).Exclude(vsDeleting).Exclude(vsExpanded);
  node->States.Exclude(vsHasChildren).Exclude(vsHeightMeasured);
  InvalidateNode(node);
}

void TBaseBriselTree::ReinitNode(PBriselNode node, bool recursive) {
  if (!node || node == root_) return;
  node->States.Exclude(vsChecking).Exclude(vsDeleting).Exclude(vsHeightMeasured);
  InitNode(node);
  if (recursive) ReinitChildren(node, true);
}

void TBaseBriselTree::ReinitChildren(PBriselNode node, bool recursive) {
  if (!node) node = root_;
  InitChildren(node);
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) ReinitNode(c, recursive);
}

void TBaseBriselTree::DeleteSelectedNodes() {
  if (selectionCount_ == 0 || options_->MiscOptions().Has(toReadOnly)) return;
  BeginUpdate();
  std::vector<PBriselNode> nodes = GetSortedSelection(true);
  for (size_t i = nodes.size(); i-- > 1;) {
    DeleteNode(nodes[i], nodes[i]->Parent != nodes[i - 1]->Parent);
  }
  if (!nodes.empty()) DeleteNode(nodes[0], true);
  EndUpdate();
}

void* TBaseBriselTree::GetNodeData(PBriselNode node) {
  if (!node || node == root_ || nodeDataSize_ <= 0) return nullptr;
  node->States.Include(vsOnFreeNodeCallRequired);
  return node->Data() + totalInternalDataSize_;
}

void TBaseBriselTree::SetNodeDataSize(int32_t value) {
  if (value < -1) value = -1;
  if (value == nodeDataSize_) return;
  uint32_t count = root_->ChildCount;
  Clear();
  nodeDataSize_ = value;
  SetRootNodeCount(count);
}

uint32_t TBaseBriselTree::GetNodeLevel(PBriselNode node) const {
  uint32_t level = 0;
  if (!node || node == root_) return 0;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) ++level;
  return level;
}

bool TBaseBriselTree::HasAsParent(PBriselNode node, PBriselNode potentialParent) const {
  if (!node || !potentialParent || node == potentialParent || node == root_) return false;
  for (PBriselNode p = node->Parent; p; p = p == root_ ? nullptr : p->Parent) {
    if (p == potentialParent) return true;
  }
  return false;
}

PBriselNode TBaseBriselTree::NodeParent(PBriselNode node) const {
  return node && node != root_ && node->Parent != root_ ? node->Parent : nullptr;
}

PBriselNode TBaseBriselTree::GetVisibleParent(PBriselNode node, bool includeFiltered) {
  PBriselNode result = node;
  while (result && result != root_) {
    result = result->Parent;
    if (result == root_) break;
    if (FullyVisible(result) && (includeFiltered || !IsEffectivelyFiltered(result))) return result;
  }
  return root_;
}

void TBaseBriselTree::SetVisible(PBriselNode node, bool value) {
  if (!node || node == root_ || node->States.Has(vsVisible) == value) return;
  InterruptValidation();
  bool fully = FullyVisible(node->Parent == root_ ? root_ : node->Parent) &&
               (node->Parent == root_ || node->Parent->States.Has(vsExpanded));
  uint32_t counted = (IsEffectivelyFiltered(node) ? 0 : 1) + CountVisibleChildren(node);
  if (value) {
    node->States.Include(vsVisible);
    if (node->Parent->States.Has(vsExpanded)) AdjustTotalHeight(node->Parent, node->TotalHeight, true);
    if (fully) visibleCount_ += counted;
  } else {
    if (node->Parent->States.Has(vsExpanded))
      AdjustTotalHeight(node->Parent, -static_cast<int64_t>(node->TotalHeight), true);
    node->States.Exclude(vsVisible);
    if (fully) visibleCount_ -= counted;
  }
  DetermineHiddenChildrenFlag(node->Parent);
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseBriselTree::SetFiltered(PBriselNode node, bool value) {
  if (!node || node == root_ || node->States.Has(vsFiltered) == value) return;
  InterruptValidation();
  bool showFiltered = options_->PaintOptions().Has(toShowFilteredNodes);
  if (value)
    node->States.Include(vsFiltered);
  else
    node->States.Exclude(vsFiltered);
  if (!showFiltered) {
    int64_t delta = value ? -static_cast<int64_t>(node->NodeHeight) : node->NodeHeight;
    AdjustTotalHeight(node, delta, true);
    if (FullyVisible(node)) {
      if (value)
        --visibleCount_;
      else
        ++visibleCount_;
    }
  }
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseBriselTree::SetMultiline(PBriselNode node, bool value) {
  if (!node || node == root_) return;
  if (value)
    node->States.Include(vsMultiline);
  else
    node->States.Exclude(vsMultiline);
  node->States.Exclude(vsHeightMeasured);
  InvalidateNode(node);
}

// =============================================================================================
// Iteration

// With toChildrenAbove the walks that are asked to consider it visit a node's children before the
// node itself (post-order): the first node is the deepest first descendant, a node is followed by
// its next sibling's deepest first descendant, and the last child of a parent by the parent.
bool TBaseBriselTree::ChildrenAbove(bool considerChildrenAbove) const {
  return considerChildrenAbove && options_->PaintOptions().Has(toChildrenAbove);
}

PBriselNode TBaseBriselTree::DeepestFirst(PBriselNode node) {
  while (node) {
    if (!node->States.Has(vsInitialized)) InitNode(node);
    if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
    if (!node->FirstChild) break;
    node = node->FirstChild;
  }
  return node;
}

PBriselNode TBaseBriselTree::DeepestFirstNoInit(PBriselNode node) const {
  while (node && node->FirstChild) node = node->FirstChild;
  return node;
}

PBriselNode TBaseBriselTree::FirstVisibleChildNoInit(PBriselNode node) const {
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling)
    if (c->States.Has(vsVisible)) return c;
  return nullptr;
}

PBriselNode TBaseBriselTree::DeepestFirstVisibleNoInit(PBriselNode node) const {
  while (node && node->States.Has(vsExpanded)) {
    PBriselNode c = FirstVisibleChildNoInit(node);
    if (!c) break;
    node = c;
  }
  return node;
}

PBriselNode TBaseBriselTree::NextAboveNoInit(PBriselNode node) const {
  if (node->NextSibling) return DeepestFirstNoInit(node->NextSibling);
  return node->Parent == root_ ? nullptr : node->Parent;
}

PBriselNode TBaseBriselTree::PreviousAboveNoInit(PBriselNode node) const {
  if (node->LastChild) return node->LastChild;
  for (PBriselNode up = node; up != root_; up = up->Parent) {
    if (up->PrevSibling) return up->PrevSibling;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::NextVisibleAboveNoInit(PBriselNode node) const {
  PBriselNode n = node;
  for (;;) {
    PBriselNode s = n->NextSibling;
    while (s && !s->States.Has(vsVisible)) s = s->NextSibling;
    PBriselNode next = s ? DeepestFirstVisibleNoInit(s) : (n->Parent == root_ ? nullptr : n->Parent);
    if (!next || !IsEffectivelyFiltered(next)) return next;
    n = next;
  }
}

PBriselNode TBaseBriselTree::PreviousVisibleAboveNoInit(PBriselNode node) const {
  PBriselNode n = node;
  for (;;) {
    PBriselNode prev = nullptr;
    if (n->States.Has(vsExpanded)) {
      for (PBriselNode c = n->LastChild; c && !prev; c = c->PrevSibling)
        if (c->States.Has(vsVisible)) prev = c;
    }
    for (PBriselNode up = n; !prev && up != root_; up = up->Parent) {
      for (PBriselNode s = up->PrevSibling; s && !prev; s = s->PrevSibling)
        if (s->States.Has(vsVisible)) prev = s;
    }
    if (!prev || !IsEffectivelyFiltered(prev)) return prev;
    n = prev;
  }
}

PBriselNode TBaseBriselTree::GetFirst(bool considerChildrenAbove) {
  if (ChildrenAbove(considerChildrenAbove)) return DeepestFirst(root_->FirstChild);
  PBriselNode n = root_->FirstChild;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetFirstNoInit(bool considerChildrenAbove) const {
  if (ChildrenAbove(considerChildrenAbove)) return DeepestFirstNoInit(root_->FirstChild);
  return root_->FirstChild;
}

PBriselNode TBaseBriselTree::GetFirstChild(PBriselNode node) {
  if (!node) node = root_;
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PBriselNode n = node->FirstChild;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetLastChild(PBriselNode node) {
  if (!node) node = root_;
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PBriselNode n = node->LastChild;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetNextNoInit(PBriselNode node, bool considerChildrenAbove) const {
  if (!node || node == root_) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) return NextAboveNoInit(node);
  if (node->FirstChild) return node->FirstChild;
  for (PBriselNode n = node; n != root_; n = n->Parent) {
    if (n->NextSibling) return n->NextSibling;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetNext(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) {
    if (node->NextSibling) return DeepestFirst(node->NextSibling);
    return node->Parent == root_ ? nullptr : node->Parent;
  }
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PBriselNode result = GetNextNoInit(node);
  if (result && !result->States.Has(vsInitialized)) InitNode(result);
  return result;
}

PBriselNode TBaseBriselTree::GetNextSibling(PBriselNode node) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node->NextSibling;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetPreviousSibling(PBriselNode node) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node->PrevSibling;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetLastNoInit(PBriselNode node) const {
  if (!node) node = root_;
  PBriselNode result = nullptr;
  for (PBriselNode n = node->LastChild; n; n = n->LastChild) result = n;
  return result;
}

PBriselNode TBaseBriselTree::GetLast(PBriselNode node) {
  if (!node) node = root_;
  PBriselNode result = nullptr;
  for (PBriselNode n = GetLastChild(node); n; n = GetLastChild(n)) result = n;
  return result;
}

PBriselNode TBaseBriselTree::GetPreviousNoInit(PBriselNode node, bool considerChildrenAbove) const {
  if (!node || node == root_) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) return PreviousAboveNoInit(node);
  if (node->PrevSibling) {
    PBriselNode n = node->PrevSibling;
    while (n->LastChild) n = n->LastChild;
    return n;
  }
  return node->Parent == root_ ? nullptr : node->Parent;
}

PBriselNode TBaseBriselTree::GetPrevious(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  PBriselNode result;
  if (ChildrenAbove(considerChildrenAbove)) {
    if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
    result = PreviousAboveNoInit(node);
    if (result && !result->States.Has(vsInitialized)) InitNode(result);
    return result;
  }
  if (node->PrevSibling) {
    result = node->PrevSibling;
    if (!result->States.Has(vsInitialized)) InitNode(result);
    for (PBriselNode c = GetLastChild(result); c; c = GetLastChild(c)) result = c;
  } else {
    result = node->Parent == root_ ? nullptr : node->Parent;
  }
  if (result && !result->States.Has(vsInitialized)) InitNode(result);
  return result;
}

// Visible walks skip hidden and effectively filtered nodes and never enter collapsed ones.
PBriselNode TBaseBriselTree::GetNextVisibleNoInit(PBriselNode node, bool considerChildrenAbove) const {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  if (!FullyVisible(n)) {
    // Replace a hidden start by its nearest fully visible ancestor.
    for (n = node->Parent; n != root_ && !FullyVisible(n); n = n->Parent) {
    }
    if (n == root_) return nullptr;
  }
  if (ChildrenAbove(considerChildrenAbove)) return NextVisibleAboveNoInit(n);
  for (;;) {
    PBriselNode next = nullptr;
    if (n->States.Has(vsExpanded) && n->FirstChild) {
      next = n->FirstChild;
    } else {
      for (PBriselNode up = n; up != root_; up = up->Parent) {
        if (up->NextSibling) {
          next = up->NextSibling;
          break;
        }
      }
    }
    if (!next) return nullptr;
    // A hidden node's subtree is skipped as a whole.
    while (next && !next->States.Has(vsVisible)) {
      PBriselNode s = nullptr;
      for (PBriselNode up = next; up != root_; up = up->Parent) {
        if (up->NextSibling) {
          s = up->NextSibling;
          break;
        }
      }
      next = s;
    }
    if (!next) return nullptr;
    if (!IsEffectivelyFiltered(next)) return next;
    n = next;
  }
}

PBriselNode TBaseBriselTree::GetNextVisible(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  const bool above = ChildrenAbove(considerChildrenAbove);
  for (;;) {
    if (above) {
      // The next sibling's expanded descendants must exist before the walk descends into them.
      for (PBriselNode s = n->NextSibling; s && s->States.Has(vsExpanded); s = s->FirstChild) {
        if (s->States.Has(vsHasChildren) && s->ChildCount == 0) InitChildren(s);
        if (s->FirstChild && !s->FirstChild->States.Has(vsInitialized)) InitNode(s->FirstChild);
      }
    } else if (n->States.Has(vsExpanded) && n->States.Has(vsHasChildren) && n->ChildCount == 0) {
      InitChildren(n);
    }
    n = GetNextVisibleNoInit(n, considerChildrenAbove);
    if (!n) return nullptr;
    if (!n->States.Has(vsInitialized)) {
      InitNode(n);
      if (!IsEffectivelyVisible(n)) continue;
    }
    return n;
  }
}

PBriselNode TBaseBriselTree::GetFirstVisibleNoInit(PBriselNode node, bool considerChildrenAbove,
                                                   bool includeFiltered) const {
  if (!node) node = root_;
  if (!node->States.Has(vsExpanded)) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) {
    PBriselNode c = FirstVisibleChildNoInit(node);
    if (!c) return nullptr;
    PBriselNode first = DeepestFirstVisibleNoInit(c);
    if (includeFiltered || !IsEffectivelyFiltered(first)) return first;
    first = NextVisibleAboveNoInit(first);
    // The walk ends with the subtree's own root: past it, nothing below Node is left.
    if (node != root_ && first && (first == node || !HasAsParent(first, node))) return nullptr;
    return first;
  }
  for (PBriselNode n = node->FirstChild; n;) {
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
    if (n->States.Has(vsVisible) && n->States.Has(vsExpanded) && n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    while (n && !n->NextSibling) {
      n = n->Parent;
      if (n == node) return nullptr;
    }
    n = n ? n->NextSibling : nullptr;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetFirstVisible(PBriselNode node, bool considerChildrenAbove, bool includeFiltered) {
  if (!node) node = root_;
  if (node != root_ && !node->States.Has(vsExpanded)) return nullptr;
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  if (ChildrenAbove(considerChildrenAbove)) {
    // Create and initialise the expanded first descendants the walk goes down through.
    for (PBriselNode n = node; n && n->States.Has(vsExpanded); n = FirstVisibleChildNoInit(n)) {
      if (n->States.Has(vsHasChildren) && n->ChildCount == 0) InitChildren(n);
      for (PBriselNode c = n->FirstChild; c && !c->States.Has(vsInitialized); c = c->NextSibling) {
        InitNode(c);
        if (c->States.Has(vsVisible)) break;
      }
    }
    return GetFirstVisibleNoInit(node, true, includeFiltered);
  }
  PBriselNode n = node->FirstChild;
  while (n) {
    if (!n->States.Has(vsInitialized)) InitNode(n);
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
    if (n->States.Has(vsVisible) && n->States.Has(vsExpanded)) {
      PBriselNode inner = GetFirstVisible(n, considerChildrenAbove, includeFiltered);
      if (inner) return inner;
    }
    n = n->NextSibling;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetLastVisibleNoInit(PBriselNode node, bool considerChildrenAbove,
                                                  bool includeFiltered) const {
  if (!node) node = root_;
  if (ChildrenAbove(considerChildrenAbove)) {
    // The last node of a subtree, parents coming after their children, is its last visible child.
    if (node != root_ && !node->States.Has(vsExpanded)) return nullptr;
    PBriselNode c = node->LastChild;
    while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
    if (!c || includeFiltered || !IsEffectivelyFiltered(c)) return c;
    c = PreviousVisibleAboveNoInit(c);
    return c && (node == root_ || HasAsParent(c, node)) ? c : nullptr;
  }
  PBriselNode n = node;
  for (;;) {
    if (n != root_ && !n->States.Has(vsExpanded)) break;
    PBriselNode c = n->LastChild;
    while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
    if (!c) break;
    n = c;
  }
  if (n == node) return nullptr;
  if (!includeFiltered && IsEffectivelyFiltered(n)) return GetPreviousVisibleNoInit(n);
  return n;
}

PBriselNode TBaseBriselTree::GetLastVisible(PBriselNode node, bool considerChildrenAbove, bool includeFiltered) {
  if (!node) node = root_;
  if (ChildrenAbove(considerChildrenAbove)) {
    if (node != root_ && !node->States.Has(vsExpanded)) return nullptr;
    PBriselNode c = GetLastChild(node);
    while (c && !c->States.Has(vsVisible)) c = GetPreviousSibling(c);
    if (!c || includeFiltered || !IsEffectivelyFiltered(c)) return c;
    return GetPreviousVisible(c, true);
  }
  PBriselNode n = node;
  for (;;) {
    if (n != root_ && !n->States.Has(vsExpanded)) break;
    PBriselNode c = GetLastChild(n);
    while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
    if (!c) break;
    if (!c->States.Has(vsInitialized)) InitNode(c);
    n = c;
  }
  if (n == node) return nullptr;
  if (!includeFiltered && IsEffectivelyFiltered(n)) return GetPreviousVisible(n, considerChildrenAbove);
  return n;
}

PBriselNode TBaseBriselTree::GetPreviousVisibleNoInit(PBriselNode node, bool considerChildrenAbove) const {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  if (!FullyVisible(n)) {
    for (n = node->Parent; n != root_ && !FullyVisible(n); n = n->Parent) {
    }
    if (n == root_) return nullptr;
    if (!ChildrenAbove(considerChildrenAbove) && !IsEffectivelyFiltered(n)) return n;
  }
  if (ChildrenAbove(considerChildrenAbove)) return PreviousVisibleAboveNoInit(n);
  for (;;) {
    PBriselNode prev;
    if (n->PrevSibling) {
      prev = n->PrevSibling;
      if (!prev->States.Has(vsVisible)) {
        n = prev;
        continue;
      }
      // The deepest last visible descendant of the previous sibling.
      for (;;) {
        if (!prev->States.Has(vsExpanded)) break;
        PBriselNode c = prev->LastChild;
        while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
        if (!c) break;
        prev = c;
      }
    } else {
      prev = n->Parent;
      if (prev == root_) return nullptr;
    }
    if (!IsEffectivelyFiltered(prev)) return prev;
    n = prev;
  }
}

PBriselNode TBaseBriselTree::GetPreviousVisible(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  if (ChildrenAbove(considerChildrenAbove)) {
    for (;;) {
      if (n->States.Has(vsExpanded) && n->States.Has(vsHasChildren) && n->ChildCount == 0) InitChildren(n);
      PBriselNode result = GetPreviousVisibleNoInit(n, true);
      if (!result) return nullptr;
      if (!result->States.Has(vsInitialized)) InitNode(result);
      if (IsEffectivelyVisible(result) && FullyVisible(result)) return result;
      n = result;
    }
  }
  for (;;) {
    PBriselNode p = n->PrevSibling;
    if (p) {
      if (!p->States.Has(vsInitialized)) InitNode(p);
      if (p->States.Has(vsVisible) && p->States.Has(vsExpanded)) {
        PBriselNode last = GetLastVisible(p, considerChildrenAbove, true);
        if (last) p = last;
      }
    }
    PBriselNode result = GetPreviousVisibleNoInit(n, considerChildrenAbove);
    if (!result) return nullptr;
    if (!result->States.Has(vsInitialized)) InitNode(result);
    if (IsEffectivelyVisible(result) && FullyVisible(result)) return result;
    n = result;
  }
}

PBriselNode TBaseBriselTree::GetNextVisibleSibling(PBriselNode node, bool includeFiltered) {
  if (!node || node == root_) return nullptr;
  for (PBriselNode n = GetNextSibling(node); n; n = GetNextSibling(n)) {
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetPreviousVisibleSibling(PBriselNode node, bool includeFiltered) {
  if (!node || node == root_) return nullptr;
  for (PBriselNode n = GetPreviousSibling(node); n; n = GetPreviousSibling(n)) {
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetFirstSelected(bool) {
  if (selectionCount_ < 1) return nullptr;
  return GetNextSelected(nullptr);
}

PBriselNode TBaseBriselTree::GetNextSelected(PBriselNode node, bool) {
  if (selectionCount_ < 1) return nullptr;
  PBriselNode n = node ? GetNextNoInit(node) : GetFirstNoInit();
  while (n && !n->States.Has(vsSelected)) n = GetNextNoInit(n);
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

std::vector<PBriselNode> TBaseBriselTree::GetSortedSelection(bool resolve) {
  std::vector<PBriselNode> out;
  if (selectionCount_ == 0) return out;
  for (PBriselNode n = GetFirstNoInit(); n;) {
    if (n->States.Has(vsSelected)) {
      out.push_back(n);
      if (resolve) {
        // Skip the subtree: its selected nodes go with this one.
        PBriselNode next = nullptr;
        for (PBriselNode up = n; up != root_; up = up->Parent) {
          if (up->NextSibling) {
            next = up->NextSibling;
            break;
          }
        }
        n = next;
        continue;
      }
    }
    n = GetNextNoInit(n);
  }
  return out;
}

// =============================================================================================
// Sorting and the update bracket

int32_t TBaseBriselTree::DoCompare(PBriselNode node1, PBriselNode node2, TColumnIndex column) {
  int32_t result = 0;
  if (OperationCanceled()) return 0;
  if (OnCompareNodes) OnCompareNodes(this, node1, node2, column, result);
  return result;
}

void TBaseBriselTree::Sort(PBriselNode node, TColumnIndex column, TSortDirection direction, bool doInit) {
  InterruptValidation();
  if (!node) node = root_;
  if (!node->States.Has(vsHasChildren)) return;
  if (doInit) {
    if (node->ChildCount == 0) InitChildren(node);
    ValidateChildren(node, false);
  }
  if (node->ChildCount > 1) {
    BeginOperation(okSortNode);
    const bool ascending = direction == sdAscending;
    // Top-down merge sort of the singly linked child list; equal nodes keep their order.
    std::function<PBriselNode(PBriselNode&, uint32_t)> sortRun = [&](PBriselNode& list, uint32_t n) -> PBriselNode {
      if (n == 1) {
        PBriselNode head = list;
        list = list->NextSibling;
        head->NextSibling = nullptr;
        return head;
      }
      PBriselNode left = sortRun(list, n / 2);
      PBriselNode right = sortRun(list, (n + 1) / 2);
      PBriselNode head = nullptr;
      PBriselNode* tail = &head;
      while (left && right) {
        int32_t c = DoCompare(left, right, column);
        bool takeRight = ascending ? c > 0 : c < 0;
        if (takeRight) {
          *tail = right;
          right = right->NextSibling;
        } else {
          *tail = left;
          left = left->NextSibling;
        }
        tail = &(*tail)->NextSibling;
      }
      *tail = left ? left : right;
      return head;
    };
    PBriselNode list = node->FirstChild;
    PBriselNode sorted = sortRun(list, node->ChildCount);
    node->FirstChild = sorted;
    PBriselNode prev = nullptr;
    uint32_t index = 0;
    for (PBriselNode c = sorted; c; c = c->NextSibling) {
      c->PrevSibling = prev;
      c->Index = index++;
      prev = c;
    }
    node->LastChild = prev;
    EndOperation(okSortNode);
    InvalidateCache();
  }
  if (updateCount_ == 0) {
    ValidateCache();
    Invalidate();
  }
}

void TBaseBriselTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit) {
  if (root_->TotalCount < 3) return;
  ++updateCount_;
  if (column > InvalidColumn) {
    BeginOperation(okSortTree);
    std::function<void(PBriselNode)> doSort = [&](PBriselNode node) {
      Sort(node, column, direction, doInit);
      for (PBriselNode c = node->FirstChild; c && !OperationCanceled(); c = c->NextSibling) {
        if (doInit && !c->States.Has(vsInitialized)) InitNode(c);
        if (c->States.Has(vsInitialized) && (!options_->AutoOptions().Has(toAutoSort) || c->States.Has(vsExpanded))) {
          if (c->FirstChild) doSort(c);
        }
      }
    };
    doSort(root_);
    EndOperation(okSortTree);
  }
  InvalidateCache();
  --updateCount_;
  if (updateCount_ == 0) {
    ValidateCache();
    Invalidate();
  }
}

void TBaseBriselTree::BeginUpdate() {
  if (!destroying_) {
    if (OnUpdating) OnUpdating(this, updateCount_ == 0 ? usBegin : usUpdate);
  }
  ++updateCount_;
  DoStateChange({tsUpdating});
}

void TBaseBriselTree::EndUpdate() {
  if (updateCount_ > 0) --updateCount_;
  if (destroying_) {
    if (updateCount_ == 0) DoStateChange({}, {tsUpdating});
    return;
  }
  if (updateCount_ == 0 && TreeStates().Has(tsUpdating)) {
    if (TreeStates().Has(tsUpdateHiddenChildrenNeeded)) {
      DetermineHiddenChildrenFlagAllNodes();
      DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
    }
    DoStateChange({}, {tsUpdating});
    PackSelection();
    InvalidateCache();
    ValidateCache();
    UpdateScrollBars(false);
    if (TreeStates().Has(tsStructureChangePending))
      DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
    if (TreeStates().Has(tsChangePending)) DoChange(lastChangedNode_);
    if (options_->AutoOptions().Has(toAutoSort)) SortTree(header_->SortColumn(), header_->SortDirection(), true);
    Invalidate();
  }
  if (updateCount_ > 0) {
    if (OnUpdating) OnUpdating(this, usUpdate);
  } else {
    if (OnUpdating) OnUpdating(this, usEnd);
    EnsureNodeSelected();
  }
}

void TBaseBriselTree::BeginOperation(TBriselOperationKind kind) {
  ++operationCount_;
  if (OnStartOperation) OnStartOperation(this, kind);
  if (operationCount_ == 1) operationCanceled_ = false;
}

void TBaseBriselTree::EndOperation(TBriselOperationKind kind) {
  --operationCount_;
  if (OnEndOperation) OnEndOperation(this, kind);
}

// =============================================================================================
// Expanding and collapsing

bool TBaseBriselTree::DoExpanding(PBriselNode node) {
  bool allowed = true;
  if (OnExpanding) OnExpanding(this, node, allowed);
  return allowed;
}
bool TBaseBriselTree::DoCollapsing(PBriselNode node) {
  bool allowed = true;
  if (OnCollapsing) OnCollapsing(this, node, allowed);
  return allowed;
}
void TBaseBriselTree::DoExpanded(PBriselNode node) {
  if (OnExpanded) OnExpanded(this, node);
}
void TBaseBriselTree::DoCollapsed(PBriselNode node) {
  if (OnCollapsed) OnCollapsed(this, node);
  if (options_->SelectionOptions().Has(toAlwaysSelectNode)) {
    PBriselNode first = GetFirstSelected();
    if (first && !FullyVisible(first)) {
      PBriselNode parent = GetVisibleParent(first);
      if (parent != root_) SetSelected(parent, true);
      SetSelected(first, false);
    }
    if (selectionCount_ == 0) EnsureNodeSelected();
  }
}

void TBaseBriselTree::ToggleNode(PBriselNode node) {
  if (!node || node == root_ || node->States.Has(vsDeleting) || node->States.Has(vsToggling)) return;
  const bool togglingTree = TreeStates().Has(tsToggling);
  DoStateChange({tsToggling});
  node->States.Include(vsToggling);
  struct TReset {
    TBaseBriselTree* t;
    PBriselNode n;
    bool keep;
    ~TReset() {
      n->States.Exclude(vsToggling);
      if (!keep) t->DoStateChange({}, {tsToggling});
    }
  } reset{this, node, togglingTree};
  const bool childrenAbove = options_->PaintOptions().Has(toChildrenAbove);
  const bool autoScroll = options_->AutoOptions().Has(toAutoScrollOnExpand);
  // A tree that is not on the screen has nothing to animate.
  const bool animated =
      options_->AnimationOptions().Has(toAnimatedToggle) && AnimationDuration > 0 && window_->Showing();
  const bool advanced = options_->AnimationOptions().Has(toAdvancedAnimatedToggle);
  const int32_t ch = ClientHeight();
  const int32_t ownHeight = static_cast<int32_t>(NodeHeight(node));
  bool needUpdate = false, posHoldable = false, nodeInView = false, childrenInView = false, totalFit = false;
  bool needFullInvalidate = false;
  int64_t heightDelta = 0;
  TToggleAnimationData a;
  // The node's row in node-area coordinates.
  auto rowRect = [&] {
    TRect r = GetDisplayRect(node, NoColumn, false);
    r.Offset(0, -HeaderHeight());
    return r;
  };
  if (node->States.Has(vsExpanded)) {
    if (!DoCollapsing(node)) return;
    needUpdate = true;
    heightDelta = static_cast<int64_t>(ownHeight) - node->TotalHeight;
    if (updateCount_ == 0 && animated && !TreeStates().Has(tsCollapsing)) {
      window_->CancelHint();
      window_->UpdateNow();
      a.R1 = rowRect();
      a.Mode2 = tamNoScroll;
      if (childrenAbove) {
        posHoldable = offsetY_ + static_cast<int64_t>(node->TotalHeight) - ownHeight <= 0;
        nodeInView = a.R1.Top < ch;
        if (nodeInView) {
          if (!posHoldable && advanced) {
            a.Mode1 = tamScrollUp;
            a.R1.Top = static_cast<int32_t>(std::max<int64_t>(0, a.R1.Top + heightDelta));
            a.R1.Bottom = ch;
            a.StepsR1 = static_cast<int32_t>(offsetY_ - heightDelta);
          } else {
            a.Mode1 = tamScrollDown;
            a.R1.Bottom = a.R1.Top;
            a.R1.Top = 0;
            a.StepsR1 = static_cast<int32_t>(
                std::min<int64_t>(a.R1.Bottom - a.R1.Top + 1, static_cast<int64_t>(node->TotalHeight) - ownHeight));
          }
        }
      } else if (rangeY_ + offsetY_ + heightDelta - a.R1.Bottom < ch - a.R1.Bottom && ch < rangeY_ && offsetY_ != 0 &&
                 advanced) {
        // The rows above slide down into the room the collapse leaves at the end.
        a.Mode1 = tamScrollDown;
        a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(-offsetY_, ch - rangeY_ - offsetY_ - heightDelta));
        a.R1.Top = 0;
        a.R1.Bottom = std::min(a.R1.Bottom, ch);
        needFullInvalidate = true;
      } else {
        a.Mode1 = tamScrollUp;
        a.R1.Top += ownHeight;
        a.R1.Bottom = ch;
        a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(a.R1.Bottom - a.R1.Top + 1, -heightDelta));
      }
      if (a.Mode1 != tamNoScroll && a.R1.Top < ch) RunToggleAnimation(a);
    }
    AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
    if (FullyVisible(node)) visibleCount_ -= CountVisibleChildren(node);
    node->States.Exclude(vsExpanded);
    DoCollapsed(node);
    if (options_->AutoOptions().Has(toAutoFreeOnCollapse) && node->ChildCount > 0) {
      DeleteChildren(node, false);
      node->States.Include(vsHasChildren);
    }
  } else {
    if (!DoExpanding(node)) return;
    needUpdate = true;
    if (!node->States.Has(vsInitialized)) InitNode(node);
    if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
    if (node->ChildCount > 0) {
      for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) {
        if (!c->States.Has(vsVisible)) continue;
        MeasureItemHeight(measureCanvas_.get(), c);
        heightDelta += c->TotalHeight;
      }
      if (childrenAbove || updateCount_ == 0) {
        a.R1 = rowRect();
        a.Mode2 = tamNoScroll;
        totalFit = heightDelta + ownHeight <= ch;
        if (childrenAbove) {
          posHoldable = totalFit && rangeY_ >= ch;
          childrenInView = a.R1.Top >= heightDelta;
          nodeInView = a.R1.Bottom <= ch;
        } else {
          posHoldable = totalFit;
          childrenInView = a.R1.Bottom + heightDelta <= ch;
        }
        a.R1.Bottom = ch;
      }
      const TBriselTreeStates s = TreeStates();
      if (updateCount_ == 0 && a.R1.Top < ch && !s.Has(tsExpanding) && !s.Has(tsPainting) && animated) {
        window_->CancelHint();
        window_->UpdateNow();
        if (childrenAbove) {
          if (!advanced || (posHoldable && ((nodeInView && childrenInView) || !autoScroll))) {
            a.Mode1 = tamScrollUp;
            a.R1 = {a.R1.Left, 0, a.R1.Right, a.R1.Top};
            a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(heightDelta, a.R1.Bottom));
          } else {
            a.Mode1 = tamScrollDown;
            a.Mode2 = tamScrollUp;
            a.R2 = {a.R1.Left, 0, a.R1.Right, a.R1.Top};
            if (autoScroll) {
              if (totalFit && nodeInView && ch < rangeY_ + heightDelta)
                a.StepsR1 = static_cast<int32_t>(heightDelta < a.R1.Top ? ch - rangeY_ : heightDelta - a.R1.Top);
              else if (ch < rangeY_ + heightDelta)
                a.StepsR1 = ch - a.R1.Top - ownHeight;
              else {
                a.Mode2 = tamNoScroll;
                a.StepsR1 = static_cast<int32_t>(heightDelta);
              }
              if (a.Mode2 != tamNoScroll) {
                if (a.StepsR1 < 1) {
                  a.Mode1 = tamNoScroll;
                  a.StepsR2 = static_cast<int32_t>(std::min<int64_t>(heightDelta, a.R1.Bottom));
                } else {
                  a.StepsR2 = static_cast<int32_t>(std::min<int64_t>(a.R1.Top, heightDelta - a.StepsR1));
                }
              }
            } else {
              const int64_t excess = rangeY_ + heightDelta - ch;
              a.StepsR1 = static_cast<int32_t>(heightDelta - offsetY_ - std::max<int64_t>(0, excess));
              if (excess > 0)
                a.StepsR2 = static_cast<int32_t>(std::min<int64_t>(excess, a.R2.Bottom));
              else
                a.Mode2 = tamNoScroll;
            }
          }
        } else if ((posHoldable && childrenInView) || !autoScroll || !advanced || a.R1.Top < 1) {
          a.Mode1 = tamScrollDown;
          a.R1.Top += ownHeight;
          a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(a.R1.Bottom - a.R1.Top, heightDelta));
        } else {
          // The node moves to the top while its children slide in below it.
          a.Mode1 = tamScrollUp;
          a.Mode2 = tamScrollDown;
          a.R2 = {a.R1.Left, a.R1.Top + ownHeight + 1, a.R1.Right, ch};
          a.R1 = {a.R1.Left, 0, a.R1.Right, a.R1.Top + ownHeight + 1};
          a.StepsR1 = static_cast<int32_t>(std::min<int64_t>(heightDelta + a.R2.Top - ch, a.R1.Bottom - ownHeight));
          a.StepsR2 = ch - a.R2.Top;
        }
        if (ch >= a.R1.Top) RunToggleAnimation(a);
      }
      if (updateCount_ == 0 && options_->AutoOptions().Has(toAutoSort)) {
        Sort(node, header_->SortColumn(), header_->SortDirection(), false);
      }
      node->States.Include(vsExpanded);
      AdjustTotalHeight(node, heightDelta, true);
      if (FullyVisible(node)) visibleCount_ += CountVisibleChildren(node);
      DoExpanded(node);
    }
  }
  if (!needUpdate) return;
  InvalidateCache();
  if (updateCount_ > 0) {
    UpdateRanges();
    return;
  }
  ValidateCache();
  if (node->ChildCount == 0) {
    InvalidateNode(node);
    return;
  }
  UpdateRanges();
  UpdateScrollBars(true);
  const TBriselTreeStates s = TreeStates();
  if (!s.Has(tsExpanding) && !s.Has(tsPainting)) {
    if (node->States.Has(vsExpanded) && (autoScroll || childrenAbove)) {
      if (childrenAbove) {
        // Children appear above the node: keep what was in view where it was, if possible.
        needFullInvalidate = true;
        if ((posHoldable && childrenInView && nodeInView) || !autoScroll) {
          SetOffsetY(static_cast<int32_t>(offsetY_ - heightDelta));
        } else if (totalFit && nodeInView) {
          if (PBriselNode first = GetFirstVisible(node, true)) {
            TRect r = GetDisplayRect(first, NoColumn, false);
            SetOffsetY(offsetY_ - (r.Top - HeaderHeight()));
          }
        } else {
          ScrollNodeToBottom(node);
        }
      } else if (posHoldable) {
        needFullInvalidate = ScrollIntoView(GetLastVisible(node, true), false);
      } else {
        ScrollNodeToTop(node);
        needFullInvalidate = true;
      }
    } else {
      if (childrenAbove) SetOffsetY(static_cast<int32_t>(offsetY_ - heightDelta));
      needFullInvalidate = true;
    }
  } else {
    needFullInvalidate = true;
  }
  if (needFullInvalidate)
    Invalidate();
  else
    InvalidateToBottom(node);
}

void TBaseBriselTree::Animate(uint32_t steps, uint32_t duration,
                              const std::function<bool(uint32_t, uint32_t)>& callback) {
  if (TreeStates().Has(tsInAnimation) || duration == 0) return;
  DoStateChange({tsInAnimation});
  struct TLeave {
    TBaseBriselTree* t;
    ~TLeave() { t->DoStateChange({}, {tsCancelHintAnimation, tsInAnimation}); }
  } leave{this};
  uint32_t stepSize = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(static_cast<double>(steps) / duration)));
  uint32_t remainingSteps = steps / stepSize;
  uint32_t remainingTime = duration;
  uint32_t nextStep = 0;
  while (remainingSteps > 0 && remainingTime > 0 && !ApplicationTerminating()) {
    const uint32_t start = timeGetTime();
    const uint32_t due = start + remainingTime / remainingSteps;
    if (!callback(nextStep, stepSize)) break;
    // Waiting for the step's due time (in small sleeps rather than spinning).
    while (static_cast<int32_t>(due - timeGetTime()) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint32_t elapsed = timeGetTime() - start;
    if (elapsed > remainingTime) {
      remainingSteps = 0;
      remainingTime = 0;
    } else {
      remainingTime -= elapsed;
      --remainingSteps;
    }
    while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
      ++stepSize;
      remainingSteps = remainingTime / stepSize;
    }
    nextStep = steps - remainingSteps;
  }
  if (!ApplicationTerminating()) callback(0, 0);
}

void TBaseBriselTree::PrepareAnimation(TToggleAnimationData& data) {
  data.Frame = &window_->BeginAnimationFrame();
  PaintTo(*data.Frame);
  if (data.Mode1 != tamNoScroll && data.Mode2 != tamNoScroll) {
    if (data.StepsR1 < data.StepsR2) {
      std::swap(data.R1, data.R2);
      std::swap(data.Mode1, data.Mode2);
      std::swap(data.StepsR1, data.StepsR2);
    }
    data.ScaleFactor = data.StepsR1 > 0 ? static_cast<double>(data.StepsR2) / data.StepsR1 : 0;
    data.MissedSteps = 0;
  }
  data.Steps = data.Mode1 == tamNoScroll ? data.StepsR2 : data.StepsR1;
}

void TBaseBriselTree::ScrollAnimationRect(const TRect& r, TToggleAnimationMode mode, int32_t stepSize) {
  TBriselCanvas* frame = window_->AnimationFrame();
  if (!frame || mode == tamNoScroll || stepSize <= 0) return;
  // Node-area coordinates to the frame's (the rows start below the header).
  TRect rc = r;
  rc.Offset(0, HeaderHeight());
  TRect area{0, HeaderHeight(), window_->ClientWidth(), window_->ClientHeight()};
  if (!IntersectRect(rc, rc, area)) return;
  const bool down = mode == tamScrollDown;
  frame->ScrollRect(rc, down ? stepSize : -stepSize);
  TRect strip = down ? TRect{rc.Left, rc.Top, rc.Right, std::min(rc.Bottom, rc.Top + stepSize + 1)}
                     : TRect{rc.Left, std::max(rc.Top, rc.Bottom - stepSize - 1), rc.Right, rc.Bottom};
  frame->FillRectColor(strip, Color);
  if (header_->UseColumns()) {
    TBriselTreeColumns& cols = header_->Columns();
    for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c)) {
      const int32_t left = cols[c]->GetLeft();
      TRect part{std::max(strip.Left, left), strip.Top, std::min(strip.Right, left + cols[c]->Width()), strip.Bottom};
      if (!part.IsEmpty()) frame->FillRectColor(part, cols[c]->Color());
    }
  }
}

bool TBaseBriselTree::ToggleCallback(uint32_t step, uint32_t stepSize, TToggleAnimationData& data) {
  (void)step;
  if (stepSize == 0) return true;
  int32_t step2 = static_cast<int32_t>(stepSize);
  if (data.Mode1 != tamNoScroll) {
    ScrollAnimationRect(data.R1, data.Mode1, static_cast<int32_t>(stepSize));
    if (data.Mode2 != tamNoScroll && data.ScaleFactor > 0) {
      step2 = RoundHalfEven((stepSize + data.MissedSteps) * data.ScaleFactor);
      data.MissedSteps = data.MissedSteps + stepSize * data.ScaleFactor - step2;
    } else {
      step2 = 0;
    }
  }
  if (data.Mode2 != tamNoScroll) ScrollAnimationRect(data.R2, data.Mode2, step2);
  window_->ShowAnimationFrame();
  return true;
}

void TBaseBriselTree::RunToggleAnimation(TToggleAnimationData& data) {
  PrepareAnimation(data);
  struct TEnd {
    TBriselWindow* w;
    ~TEnd() { w->EndAnimationFrame(); }
  } end{window_.get()};
  if (data.Steps > 0) {
    Animate(static_cast<uint32_t>(data.Steps), AnimationDuration,
            [&](uint32_t step, uint32_t size) { return ToggleCallback(step, size, data); });
  }
}

void TBaseBriselTree::SetExpanded(PBriselNode node, bool value) {
  if (!node || node == root_ || node->States.Has(vsExpanded) == value) return;
  ToggleNode(node);
}

void TBaseBriselTree::FullCollapse(PBriselNode node) {
  if (root_->TotalCount < 2) return;
  if (node == root_) node = nullptr;
  DoStateChange({tsCollapsing});
  BeginUpdate();
  // Backwards in tree order (parents before children), so children collapse before their parents.
  PBriselNode run = GetLastVisibleNoInit(node, false, true);
  while (run && run != node) {
    if (run->States.Has(vsExpanded) && run->States.Has(vsHasChildren)) ToggleNode(run);
    run = GetPreviousNoInit(run);
  }
  if (node && node->States.Has(vsExpanded) && node->States.Has(vsHasChildren)) ToggleNode(node);
  EndUpdate();
  DoStateChange({}, {tsCollapsing});
}

void TBaseBriselTree::FullExpand(PBriselNode node) {
  if (root_->TotalCount < 2) return;
  DoStateChange({tsExpanding});
  BeginUpdate();
  PBriselNode stop = nullptr;
  PBriselNode run;
  if (node) {
    for (PBriselNode up = node; up != root_; up = up->Parent) {
      if (up->NextSibling) {
        stop = up->NextSibling;
        break;
      }
    }
    run = node;
    if (!run->States.Has(vsInitialized)) InitNode(run);
  } else {
    run = GetFirst();
  }
  while (run && run != stop) {
    if (!run->States.Has(vsExpanded)) ToggleNode(run);
    run = GetNext(run);
  }
  EndUpdate();
  DoStateChange({}, {tsExpanding});
}

// =============================================================================================
// Geometry of nodes, invalidation, ranges and scroll bars

TRect TBaseBriselTree::GetDisplayRect(PBriselNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                      bool applyCellContentMargin) {
  if (!node || node == root_) return {};
  if (!node->States.Has(vsInitialized)) InitNode(node);
  if (!IsEffectivelyVisible(node)) return {};
  const TBriselPaintOptions paint = options_->PaintOptions();
  int32_t indent = 0;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsVisible) || !p->States.Has(vsExpanded)) return {};
  }
  if (!node->Parent->States.Has(vsExpanded)) return {};
  const TColumnIndex main = header_->MainColumn();
  if (!paint.Has(toFixedIndent) && (column == main || column == NoColumn)) {
    indent = indent_ * static_cast<int32_t>(GetNodeLevel(node));
  }
  // Top: the heights of the visible nodes before this one, from the cache when it is valid.
  uint32_t top = 0;
  PBriselNode run;
  if (TreeStates().Has(tsUseCache)) {
    run = FindInPositionCache(node, top);
    if (!run) run = GetFirstVisibleNoInit(nullptr, true);
  } else {
    run = GetFirstVisibleNoInit(nullptr, true);
  }
  while (run && run != node) {
    top += NodeHeight(run);
    run = GetNextVisibleNoInit(run, true);
  }
  if (!run) return {};
  TRect r{0, static_cast<int32_t>(top), std::max(rangeX_, ClientWidth()), static_cast<int32_t>(top + NodeHeight(node))};
  if (column <= NoColumn || !header_->UseColumns()) {
    r.Offset(ContentToClientX(0), 0);
  } else {
    int32_t l, rr;
    header_->Columns().GetColumnBounds(column, l, rr);
    r.Left = l;
    r.Right = rr - 1;
  }
  r.Offset(0, offsetY_);
  if (textOnly) {
    int32_t offset = indent + Margin;
    TAlignment alignment = header_->UseColumns() && column >= 0 ? header_->Columns()[column]->Alignment() : Alignment;
    if (column == main || column == NoColumn) {
      if (paint.Has(toShowRoot)) offset += indent_;
      if (options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) offset += CheckImageWidth() + 2;
    }
    offset += ImagesExtent(node, column);
    if (CellRightToLeft(column)) {
      r.Right -= offset;
      alignment = Mirrored(alignment);
    } else {
      r.Left += offset;
    }
    int32_t textWidth = DoGetNodeWidth(node, column);
    const TRect beforeMargin = r;
    if (applyCellContentMargin && OnBeforeCellPaint) {
      // The cell's own content margin, as the application reports it for painting.
      TRect cell = r, content = r;
      measureCanvas_->Font = Font;
      OnBeforeCellPaint(this, measureCanvas_.get(), node, column, cpmGetContentMargin, cell, content);
      r = content;
    }
    if (unclipped) {
      const int32_t wanted = std::min(measureCanvas_->TextHeight(), beforeMargin.Height());
      if (r.Height() < wanted) {
        const int32_t grow = (wanted - r.Height() + 1) / 2;
        r.Top -= grow;
        r.Bottom += grow;
      }
      if (r.Width() < textWidth - 1) alignment = taLeftJustify;
      if (alignment == taRightJustify) {
        r.Left = r.Right - textWidth;
      } else if (alignment == taCenter) {
        r.Left = (r.Left + r.Right - textWidth) / 2;
        r.Right = r.Left + textWidth;
      } else {
        r.Right = r.Left + textWidth - 1;
      }
    } else if (textWidth < r.Width()) {
      if (alignment == taRightJustify) {
        r.Left = r.Right - textWidth;
      } else if (alignment == taCenter) {
        r.Left = (r.Left + r.Right - textWidth) / 2;
        r.Right = r.Left + textWidth;
      } else {
        r.Right = r.Left + textWidth;
      }
    }
  }
  // Client coordinates: rows start below a visible header.
  r.Offset(0, HeaderHeight());
  return r;
}

bool TBaseBriselTree::ScrollIntoView(PBriselNode node, bool center, bool horizontally) {
  if (!window_ || !node || node == root_) return false;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsExpanded)) ToggleNode(p);
  }
  TColumnIndex column =
      header_->UseColumns() && header_->Columns().IsValidColumn(focusedColumn_) ? focusedColumn_ : NoColumn;
  TRect r = GetDisplayRect(node, column, !options_->MiscOptions().Has(toGridExtensions));
  r.Offset(0, -HeaderHeight());
  bool result = false;
  const int32_t ch = ClientHeight();
  if (r.Top < 0) {
    SetOffsetY(offsetY_ - r.Top + (center ? ch / 2 : 0));
    result = true;
  } else if (center || r.Bottom > ch) {
    if (!center && r.Bottom <= ch) {
      result = false;
    } else {
      int32_t y = center ? offsetY_ + ch / 2 - r.Bottom : offsetY_ + ch - r.Bottom;
      SetOffsetY(y);
      result = true;
    }
  }
  if (horizontally) result = ScrollIntoView(focusedColumn_, center) || result;
  return result;
}

bool TBaseBriselTree::ScrollIntoView(TColumnIndex column, bool center) {
  if (!header_->UseColumns() || !header_->Columns().IsValidColumn(column)) return false;
  TBriselTreeColumn* c = header_->Columns()[column];
  const int32_t fixed = header_->Columns().GetVisibleFixedWidth();
  const int32_t cw = ClientWidth();
  int32_t left = ContentToClientX(c->Left());
  int32_t right = left + c->Width();
  // The new view is worked out as an effective offset, which reads the same in both directions.
  if (center) {
    int32_t mid = fixed + (cw - fixed) / 2;
    int32_t colMid = (left + right) / 2;
    if (colMid != mid) SetOffsetX(OffsetXFromBar(effectiveOffsetX_ - (mid - colMid)));
    return true;
  }
  if (c->Fixed()) return true;
  if (right > cw)
    SetOffsetX(OffsetXFromBar(effectiveOffsetX_ + (right - cw)));
  else if (left < fixed)
    SetOffsetX(OffsetXFromBar(effectiveOffsetX_ - (fixed - left)));
  return true;
}

TRect TBaseBriselTree::InvalidateNode(PBriselNode node) {
  if (updateCount_ > 0 || !window_ || !node || node == root_) return {};
  TRect r = GetDisplayRect(node, NoColumn, false);
  if (!r.IsEmpty()) window_->InvalidateRect(r);
  return r;
}

void TBaseBriselTree::InvalidateToBottom(PBriselNode node) {
  if (updateCount_ > 0 || !window_) return;
  if (!node || node == root_) {
    Invalidate();
    return;
  }
  if (!node->States.Has(vsInitialized) || !IsEffectivelyVisible(node)) return;
  TRect r = GetDisplayRect(node, NoColumn, false);
  if (r.IsEmpty()) return;
  int32_t bottom = window_->ClientHeight();
  if (r.Top >= bottom) return;
  r.Left = 0;
  r.Right = window_->ClientWidth();
  r.Bottom = bottom;
  window_->InvalidateRect(r);
}

void TBaseBriselTree::InvalidateColumn(TColumnIndex column) {
  if (updateCount_ > 0 || !window_ || !header_->Columns().IsValidColumn(column)) return;
  int32_t l, r;
  header_->Columns().GetColumnBounds(column, l, r);
  window_->InvalidateRect({l, HeaderHeight(), r, window_->ClientHeight()});
}

void TBaseBriselTree::RepaintNode(PBriselNode node) {
  if (!node || node == root_) return;
  InvalidateNode(node);
  window_->UpdateNow();
}

void TBaseBriselTree::UpdateVerticalRange() {
  if (root_->TotalHeight < defaultNodeHeight_) root_->TotalHeight = defaultNodeHeight_;
  rangeY_ = static_cast<int32_t>(root_->TotalHeight + BottomSpace - root_->NodeHeight);
}

void TBaseBriselTree::UpdateHorizontalRange() {
  if (header_->UseColumns())
    rangeX_ = header_->Columns().TotalWidth();
  else
    rangeX_ = GetMaxRightExtend();
}

void TBaseBriselTree::UpdateRanges() {
  UpdateVerticalRange();
  UpdateHorizontalRange();
}

void TBaseBriselTree::DoShowScrollBar(TScrollBarKind bar, bool visible, bool enabled, int32_t max, int32_t page,
                                      int32_t pos) {
  if (window_->SetScrollBar(bar, visible, enabled, max, page, pos) && OnShowScrollBar)
    OnShowScrollBar(this, bar, visible);
}

void TBaseBriselTree::UpdateVerticalScrollBar(bool doRepaint) {
  (void)doRepaint;
  if (!window_) return;
  UpdateVerticalRange();
  if (TreeStates().Has(tsUpdating)) return;
  const int32_t ch = ClientHeight();
  TScrollStyle bars = scrollBarOptions_.ScrollBars;
  bool wanted = bars == ssVertical || bars == ssBoth;
  if (!wanted) {
    DoShowScrollBar(sbVertical, false, false, 0, 0, 0);
    SetOffsetY(offsetY_);
    return;
  }
  if (ch < rangeY_ || scrollBarOptions_.AlwaysVisible) {
    DoShowScrollBar(sbVertical, true, ch < rangeY_, rangeY_, std::max(ch, 0), -offsetY_);
  } else {
    DoShowScrollBar(sbVertical, false, false, 0, 0, 0);
  }
  SetOffsetY(-window_->ScrollBarPos(sbVertical));
}

void TBaseBriselTree::UpdateHorizontalScrollBar(bool doRepaint) {
  (void)doRepaint;
  if (!window_) return;
  UpdateHorizontalRange();
  if (TreeStates().Has(tsUpdating)) return;
  const int32_t cw = ClientWidth();
  UpdateEffectiveOffsetX();
  TScrollStyle bars = scrollBarOptions_.ScrollBars;
  bool wanted = bars == ssHorizontal || bars == ssBoth;
  const bool shown = wanted && (cw < rangeX_ || scrollBarOptions_.AlwaysVisible);
  if (shown) {
    DoShowScrollBar(sbHorizontal, true, cw < rangeX_, rangeX_, std::max(cw, 0), effectiveOffsetX_);
  } else {
    DoShowScrollBar(sbHorizontal, false, false, 0, 0, 0);
  }
  // Without a bar the view goes back to the reading start (OffsetX 0 in both directions).
  SetOffsetX(shown ? OffsetXFromBar(window_->ScrollBarPos(sbHorizontal)) : 0);
  UpdateEffectiveOffsetX();
}

void TBaseBriselTree::UpdateScrollBars(bool doRepaint) {
  if (!window_) return;
  UpdateVerticalScrollBar(doRepaint);
  UpdateHorizontalScrollBar(doRepaint);
}

int32_t TBaseBriselTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth) {
  if (OperationCanceled()) return header_->Columns().IsValidColumn(column) ? header_->Columns()[column]->Width() : 0;
  BeginOperation(okGetMaxColumnWidth);
  const TBriselPaintOptions paint = options_->PaintOptions();
  const bool isMain = column == header_->MainColumn();
  PBriselNode run = useSmartColumnWidth ? TopNode() : GetFirstVisible();
  PBriselNode stop = useSmartColumnWidth ? BottomNode() : nullptr;
  int32_t result = 0;
  bool withImage = false;  // once a row had an image, every later row makes room for one
  while (run) {
    int32_t offset = Margin;
    if (isMain) {
      int32_t level = static_cast<int32_t>(GetNodeLevel(run)) + (paint.Has(toShowRoot) ? 1 : 0);
      offset += paint.Has(toFixedIndent) ? indent_ : indent_ * level;
      if (options_->MiscOptions().Has(toCheckSupport) && run->CheckType != ctNone) offset += CheckImageWidth() + 2;
    }
    if (images_ && (withImage || HasImage(run, ikNormal, column))) {
      withImage = true;
      offset += GetNodeImageSize().cx + 2;
    }
    if (stateImages_ && HasImage(run, ikState, column)) offset += GetStateImageSize().cx + 2;
    int32_t w = offset + DoGetNodeWidth(run, column) + DoGetNodeExtraWidth(run, column);
    result = std::max(result, w);
    if (run == stop) break;
    run = GetNextVisible(run);
  }
  if (paint.Has(toShowVertGridLines)) ++result;
  EndOperation(okGetMaxColumnWidth);
  return result;
}

void TBaseBriselTree::StructureChange(PBriselNode node, TChangeReason reason) {
  QueueChangeEvent(true, node, reason);
  if (updateCount_ > 0) return;
  if (ChangeDelay == 0 || TreeStates().Has(tsSynchMode)) {
    DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
  } else if (window_) {
    window_->SetTimer(StructureChangeTimer, ChangeDelay);
  }
}

void TBaseBriselTree::UpdateColumnCheckState(TBriselTreeColumn* column) {
  column->CheckState = DetermineNextCheckState(column->CheckType, column->CheckState);
  header_->Invalidate(column->Index());
}

// =============================================================================================
// Scrolling

bool TBaseBriselTree::DoSetOffsetXY(TPoint value, TScrollUpdateOptions options, const TRect* clipRect) {
  (void)clipRect;
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  int32_t x = std::min(0, std::max(value.X, cw - rangeX_));
  int32_t y = std::min(0, std::max(value.Y, ch - rangeY_));
  int32_t dx = x - offsetX_, dy = y - offsetY_;
  if (dx == 0 && dy == 0) return false;
  offsetX_ = x;
  offsetY_ = y;
  UpdateEffectiveOffsetX();
  if (UseRightToLeftAlignment()) dx = -dx;
  if (TreeStates().Has(tsHint)) window_->CancelHint();
  if (updateCount_ == 0) {
    if (options.Has(suoScrollClientArea) && !TreeStates().Has(tsToggling)) Invalidate();
    if (options.Has(suoUpdateScrollBars)) {
      TBriselTreeStates s = TreeStates();
      if (dx != 0 && !s.Has(tsSizing)) {
        window_->SetScrollBar(
            sbHorizontal,
            (scrollBarOptions_.ScrollBars == ssHorizontal || scrollBarOptions_.ScrollBars == ssBoth) &&
                (cw < rangeX_ || scrollBarOptions_.AlwaysVisible),
            cw < rangeX_, rangeX_, std::max(cw, 0), effectiveOffsetX_);
      }
      if (dy != 0 && !s.Has(tsSizing) && !s.Has(tsThumbTracking)) {
        window_->SetScrollBar(sbVertical,
                              (scrollBarOptions_.ScrollBars == ssVertical || scrollBarOptions_.ScrollBars == ssBoth) &&
                                  (ch < rangeY_ || scrollBarOptions_.AlwaysVisible),
                              ch < rangeY_, rangeY_, std::max(ch, 0), -offsetY_);
      }
    }
  }
  if (!TreeStates().Has(tsWheelScrolling)) {
    TPoint p;
    if (window_->CursorInClient(p)) HandleHotTrack(p.X, p.Y);
  }
  if (OnScroll) OnScroll(this, dx, dy);
  return true;
}

void TBaseBriselTree::SetOffsetX(int32_t value) {
  DoSetOffsetXY({value, offsetY_}, {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
}

void TBaseBriselTree::SetOffsetY(int32_t value) {
  DoSetOffsetXY({offsetX_, value}, {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
}

void TBaseBriselTree::ScrollNodeToTop(PBriselNode node) {
  if (!node) return;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsExpanded)) ToggleNode(p);
  }
  TRect r = GetDisplayRect(node, header_->MainColumn(), true);
  r.Offset(0, -HeaderHeight());
  SetOffsetY(offsetY_ - r.Top);
}

void TBaseBriselTree::ScrollNodeToBottom(PBriselNode node) {
  if (!node) return;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (!p->States.Has(vsExpanded)) ToggleNode(p);
  }
  TRect r = GetDisplayRect(node, header_->MainColumn(), true);
  r.Offset(0, -HeaderHeight());
  DoSetOffsetXY({offsetX_, ClientHeight() + offsetY_ - r.Top - static_cast<int32_t>(NodeHeight(node))},
                {suoRepaintScrollBars, suoUpdateScrollBars});
}

PBriselNode TBaseBriselTree::TopNode() {
  int32_t top;
  return GetNodeAt(0, 0, true, top);
}

PBriselNode TBaseBriselTree::BottomNode() {
  int32_t top;
  return GetNodeAt(0, ClientHeight() - 1, true, top);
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

// =============================================================================================
// Selection

bool TBaseBriselTree::FindNodeInSelection(PBriselNode p, int32_t& index, int32_t lowBound, int32_t highBound) const {
  if (lowBound < 0) lowBound = 0;
  if (highBound < 0) highBound = static_cast<int32_t>(selectionCount_) - 1;
  int32_t low = lowBound, high = highBound;
  while (low <= high) {
    int32_t mid = (low + high) / 2;
    PBriselNode m = selection_[static_cast<size_t>(mid)];
    if (m == p) {
      index = mid;
      return true;
    }
    // Marked entries keep their place: compare without the mark.
    PBriselNode plain = reinterpret_cast<PBriselNode>(reinterpret_cast<uintptr_t>(m) & ~static_cast<uintptr_t>(1));
    if (plain == p) {
      index = mid;
      return false;
    }
    if (plain < p)
      low = mid + 1;
    else
      high = mid - 1;
  }
  index = low;
  return false;
}

void TBaseBriselTree::PackSelection() {
  if (selectionCount_ == 0) return;
  size_t out = 0;
  for (size_t i = 0; i < selectionCount_; ++i) {
    if (!IsMarked(selection_[i])) selection_[out++] = selection_[i];
  }
  selectionCount_ = static_cast<uint32_t>(out);
  selection_.resize(out);
}

bool TBaseBriselTree::InternalAddToSelection(std::vector<PBriselNode>& newItems, int32_t newLength, bool forceInsert) {
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  std::vector<PBriselNode> items(newItems.begin(), newItems.begin() + newLength);
  if (forceInsert) {
    for (PBriselNode n : items) {
      n->States.Include(vsSelected);
      DoAddToSelection(n);
    }
  } else {
    if (sel.Has(toLevelSelectConstraint) && lastSelectionLevel_ < 0 && !items.empty()) {
      lastSelectionLevel_ = static_cast<int32_t>(GetNodeLevel(items[0]));
    }
    if (sel.Has(toSiblingSelectConstraint) && !rangeAnchor_ && !items.empty()) rangeAnchor_ = items[0];
    for (PBriselNode& n : items) {
      bool reject =
          n->States.Has(vsDisabled) || n->States.Has(vsSelected) ||
          (sel.Has(toLevelSelectConstraint) && static_cast<int32_t>(GetNodeLevel(n)) != lastSelectionLevel_) ||
          (sel.Has(toSiblingSelectConstraint) && rangeAnchor_ && n->Parent != rangeAnchor_->Parent);
      if (reject) {
        n = Marked(n);
        continue;
      }
      n->States.Include(vsSelected);
      DoAddToSelection(n);
    }
    items.erase(std::remove_if(items.begin(), items.end(), IsMarked), items.end());
  }
  if (items.empty()) return false;
  if (items.size() > 1) QuickSortNodes(items, 0, static_cast<int32_t>(items.size()) - 1);
  PackSelection();
  // Merge the sorted new items into the sorted array.
  std::vector<PBriselNode> merged;
  merged.reserve(selectionCount_ + items.size());
  std::merge(selection_.begin(), selection_.begin() + selectionCount_, items.begin(), items.end(),
             std::back_inserter(merged));
  selection_ = std::move(merged);
  selectionCount_ = static_cast<uint32_t>(selection_.size());
  return true;
}

bool TBaseBriselTree::InternalAddToSelection(PBriselNode node, bool forceInsert) {
  std::vector<PBriselNode> one{node};
  return InternalAddToSelection(one, 1, forceInsert);
}

bool TBaseBriselTree::AddToSelection(PBriselNode node) {
  if (SelectionLocked || !node) return false;
  if (!InternalAddToSelection(node, false)) return false;
  InvalidateNode(node);
  Change(node);
  return true;
}

bool TBaseBriselTree::AddToSelection(std::vector<PBriselNode>& newItems, int32_t newLength, bool forceInsert) {
  if (SelectionLocked || newLength == 0) return false;
  size_t before = selectionCount_;
  if (!InternalAddToSelection(newItems, newLength, forceInsert)) return false;
  if (selectionCount_ - before == 1) {
    PBriselNode added = nullptr;
    for (int32_t i = 0; i < newLength && !added; ++i) {
      if (!IsMarked(newItems[static_cast<size_t>(i)])) added = newItems[static_cast<size_t>(i)];
    }
    InvalidateNode(added);
    Change(added);
  } else {
    Invalidate();
    Change(nullptr);
  }
  return true;
}

void TBaseBriselTree::InternalRemoveFromSelection(PBriselNode node) {
  int32_t index;
  if (!FindNodeInSelection(node, index, -1, -1)) return;
  node->States.Exclude(vsSelected);
  selection_[static_cast<size_t>(index)] = Marked(node);
  DoRemoveFromSelection(node);
  QueueChangeEvent(false, nullptr, crIgnore);
}

void TBaseBriselTree::RemoveFromSelection(PBriselNode node) {
  if (SelectionLocked || !node || !node->States.Has(vsSelected)) return;
  node->States.Exclude(vsSelected);
  int32_t index;
  if (FindNodeInSelection(node, index, -1, -1)) selection_.erase(selection_.begin() + index);
  if (selectionCount_ > 0) --selectionCount_;
  selection_.resize(selectionCount_);
  if (selectionCount_ == 0) ResetRangeAnchor();
  if (selectionCount_ <= 1) UpdateNextNodeToSelect(node);
  DoRemoveFromSelection(node);
  Change(node);
}

void TBaseBriselTree::InternalClearSelection() {
  if (updateCount_ > 0) PackSelection();
  while (selectionCount_ > 0) {
    --selectionCount_;
    PBriselNode n = selection_[selectionCount_];
    if (IsMarked(n)) continue;
    n->States.Exclude(vsSelected);
    DoRemoveFromSelection(n);
  }
  ResetRangeAnchor();
  selection_.clear();
  DoStateChange({}, {tsClearPending});
}

void TBaseBriselTree::ClearSelection() {
  if (SelectionLocked || selectionCount_ == 0 || destroying_) return;
  if (updateCount_ == 0 && window_ && visibleCount_ > 0) {
    int32_t top;
    PBriselNode n = GetNodeAt(0, 0, true, top);
    uint32_t found = 0;
    int32_t y = top;
    const int32_t ch = ClientHeight();
    while (n && found < selectionCount_ && y < ch) {
      if (n->States.Has(vsSelected)) {
        ++found;
        InvalidateNode(n);
      }
      y += static_cast<int32_t>(NodeHeight(n));
      n = GetNextVisibleNoInit(n);
    }
  }
  InternalClearSelection();
  Change(nullptr);
}

void TBaseBriselTree::SelectNodes(PBriselNode startNode, PBriselNode endNode, bool addOnly) {
  if (SelectionLocked) return;
  ClearTempCache();
  if (!startNode || !FullyVisible(startNode)) {
    PBriselNode prev = startNode ? GetPreviousVisible(startNode) : nullptr;
    startNode = prev ? prev : GetFirstVisible();
  }
  if (!startNode || !endNode) return;
  PBriselNode from = startNode, to = endNode;
  if (CompareNodePositions(from, to, true) > 0) std::swap(from, to);
  PBriselNode anchor = rangeAnchor_;
  if (!addOnly) InternalClearSelection();
  for (PBriselNode n = from; n; n = GetNextVisible(n)) {
    InternalCacheNode(n);
    if (n == to) break;
  }
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
  if (anchor && anchor->States.Has(vsSelected)) rangeAnchor_ = anchor;
}

void TBaseBriselTree::ToggleSelection(PBriselNode startNode, PBriselNode endNode) {
  if (SelectionLocked) return;
  if (!startNode)
    startNode = root_->FirstChild;
  else if (!FullyVisible(startNode))
    startNode = GetPreviousVisible(startNode);
  if (!startNode || !endNode || startNode == endNode) return;
  PBriselNode from = startNode, to = endNode;
  if (CompareNodePositions(from, to, true) > 0) std::swap(from, to);
  ClearTempCache();
  auto toggle = [&](PBriselNode n) {
    if (n->States.Has(vsSelected))
      InternalRemoveFromSelection(n);
    else
      InternalCacheNode(n);
  };
  if (rangeAnchor_ && CompareNodePositions(from, rangeAnchor_, true) < 0) toggle(from);
  for (PBriselNode n = GetNextVisible(from); n && n != to; n = GetNextVisible(n)) toggle(n);
  if (rangeAnchor_ && CompareNodePositions(to, rangeAnchor_, true) > 0) toggle(to);
  PackSelection();
  if (rangeAnchor_ && !rangeAnchor_->States.Has(vsSelected)) InternalCacheNode(rangeAnchor_);
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
}

void TBaseBriselTree::UnselectNodes(PBriselNode startNode, PBriselNode endNode) {
  if (SelectionLocked) return;
  if (!startNode || !FullyVisible(startNode)) {
    PBriselNode prev = startNode ? GetPreviousVisible(startNode) : nullptr;
    startNode = prev ? prev : root_->FirstChild;
  }
  if (!startNode || !endNode) return;
  PBriselNode from = startNode, to = endNode;
  if (CompareNodePositions(from, to, true) > 0) std::swap(from, to);
  for (PBriselNode n = from; n; n = GetNextVisible(n)) {
    InternalRemoveFromSelection(n);
    if (n == to) break;
  }
  PackSelection();
}

void TBaseBriselTree::SelectAll(bool visibleOnly) {
  if (SelectionLocked || !options_->SelectionOptions().Has(toMultiSelect)) return;
  ClearTempCache();
  PBriselNode n = visibleOnly ? GetFirstVisible() : GetFirst();
  while (n) {
    if (!n->States.Has(vsSelected)) InternalCacheNode(n);
    n = visibleOnly ? GetNextVisible(n) : GetNext(n);
  }
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
  Invalidate();
}

void TBaseBriselTree::ResetRangeAnchor() {
  rangeAnchor_ = focusedNode_;
  lastSelectionLevel_ = -1;
}

void TBaseBriselTree::UpdateNextNodeToSelect(PBriselNode node) {
  if (!options_->SelectionOptions().Has(toAlwaysSelectNode)) return;
  if (node->NextSibling)
    nextNodeToSelect_ = GetNextSibling(node);
  else if (node->PrevSibling)
    nextNodeToSelect_ = GetPreviousSibling(node);
  else if (node->Parent != root_)
    nextNodeToSelect_ = node->Parent;
  else
    nextNodeToSelect_ = GetFirstChild(node);
}

void TBaseBriselTree::SetSelected(PBriselNode node, bool value) {
  if (SelectionLocked || !node || node == root_ || node->States.Has(vsSelected) == value) return;
  if (value) {
    if (selectionCount_ == 0)
      rangeAnchor_ = node;
    else if (!options_->SelectionOptions().Has(toMultiSelect))
      ClearSelection();
    AddToSelection(node);
    TBriselTreeColumns& cols = header_->Columns();
    if ((focusedColumn_ < 0 || !cols.IsValidColumn(focusedColumn_) || !cols[focusedColumn_]->Visible()) &&
        header_->MainColumn() >= 0) {
      TBriselTreeColumn* main = cols[header_->MainColumn()];
      if (main->Visible() && main->Options().Has(coAllowFocus))
        focusedColumn_ = header_->MainColumn();
      else
        focusedColumn_ = cols.GetFirstVisibleColumn(true);
    }
    if (!rangeAnchor_) rangeAnchor_ = node;
  } else {
    RemoveFromSelection(node);
    if (selectionCount_ == 0) ResetRangeAnchor();
  }
  if (FullyVisible(node) && !IsEffectivelyFiltered(node)) InvalidateNode(node);
}

void TBaseBriselTree::EnsureNodeSelected() {
  if (!options_->SelectionOptions().Has(toAlwaysSelectNode) || selectionCount_ > 0 || SelectionLocked) return;
  PBriselNode n = nextNodeToSelect_;
  if (!n && Focused()) n = GetFirstVisible();
  if (n) SetSelected(n, true);
}

void TBaseBriselTree::HandleClickSelection(PBriselNode lastFocused, PBriselNode newNode, TShiftState shift,
                                           bool dragPending) {
  (void)lastFocused;
  const bool ctrl = shift & ssCtrl, sh = shift & ssShift;
  if (ctrl && sh) {
    SelectNodes(rangeAnchor_, newNode, true);
    Invalidate();
  } else if (ctrl) {
    if (!options_->SelectionOptions().Has(toSiblingSelectConstraint)) rangeAnchor_ = newNode;
    if (dragPending) {
      DoStateChange({tsToggleFocusedSelection});
    } else if (newNode->States.Has(vsSelected)) {
      RemoveFromSelection(newNode);
    } else {
      AddToSelection(newNode);
    }
    Invalidate();
  } else if (sh) {
    if (!rangeAnchor_) {
      rangeAnchor_ = root_->FirstChild;
    } else {
      SelectNodes(rangeAnchor_, newNode, false);
      Invalidate();
    }
  } else {
    if (!newNode->States.Has(vsSelected)) {
      AddToSelection(newNode);
      InvalidateNode(newNode);
    }
    rangeAnchor_ = newNode;
  }
}

int32_t TBaseBriselTree::CompareNodePositions(PBriselNode node1, PBriselNode node2, bool considerChildrenAbove) const {
  if (node1 == node2) return 0;
  int32_t sign = considerChildrenAbove && options_->PaintOptions().Has(toChildrenAbove) ? -1 : 1;
  if (HasAsParent(node1, node2)) return sign;
  if (HasAsParent(node2, node1)) return -sign;
  uint32_t l1 = GetNodeLevel(node1), l2 = GetNodeLevel(node2);
  PBriselNode a = node1, b = node2;
  while (l1 > l2) {
    a = a->Parent;
    --l1;
  }
  while (l2 > l1) {
    b = b->Parent;
    --l2;
  }
  while (a->Parent != b->Parent) {
    a = a->Parent;
    b = b->Parent;
  }
  return static_cast<int32_t>(a->Index) - static_cast<int32_t>(b->Index);
}

// =============================================================================================
// Focus

void TBaseBriselTree::DoFocusNode(PBriselNode node, bool ask) {
  if (node == root_) node = nullptr;
  if (node != focusedNode_ && (!ask || DoFocusChanging(focusedNode_, node, focusedColumn_, focusedColumn_))) {
    if (focusedNode_) {
      if (options_->AutoOptions().Has(toAutoExpand) && node && node->Parent == focusedNode_->Parent &&
          focusedNode_->States.Has(vsExpanded)) {
        ToggleNode(focusedNode_);
      } else {
        InvalidateNode(focusedNode_);
      }
    }
    focusedNode_ = node;
  }
  if (focusedNode_) {
    if (header_->UseColumns() && !header_->Columns().IsValidColumn(focusedColumn_))
      focusedColumn_ = header_->MainColumn();
    if (options_->AutoOptions().Has(toAutoExpand) && !focusedNode_->States.Has(vsExpanded)) ToggleNode(focusedNode_);
    InvalidateNode(focusedNode_);
    if (updateCount_ == 0) {
      TBriselTreeStates s = TreeStates();
      bool buttons = s.Has(tsLeftButtonDown) || s.Has(tsMiddleButtonDown) || s.Has(tsRightButtonDown);
      ScrollIntoView(focusedNode_, options_->SelectionOptions().Has(toCenterScrollIntoView) && !buttons,
                     !options_->SelectionOptions().Has(toFullRowSelect));
    }
  }
  if (selectionCount_ == 0) ResetRangeAnchor();
}

void TBaseBriselTree::SetFocusedNode(PBriselNode node) {
  PBriselNode before = focusedNode_;
  DoFocusNode(node, true);
  if (focusedNode_ != before && focusedNode_ == node) DoFocusChange(focusedNode_, focusedColumn_);
}

void TBaseBriselTree::SetFocusedColumn(TColumnIndex column) {
  if (column == focusedColumn_) return;
  if (!DoFocusChanging(focusedNode_, focusedNode_, focusedColumn_, column)) return;
  InvalidateColumn(focusedColumn_);
  InvalidateColumn(column);
  focusedColumn_ = column;
  if (focusedNode_ && ScrollIntoView(focusedNode_, options_->SelectionOptions().Has(toCenterScrollIntoView), true)) {
    InvalidateNode(focusedNode_);
  }
  DoFocusChange(focusedNode_, focusedColumn_);
}

void TBaseBriselTree::SetFocusedNodeAndColumn(PBriselNode node, TColumnIndex column) {
  if (!header_->Columns().IsValidColumn(column)) column = focusedColumn_;
  bool changed = node != focusedNode_ || column != focusedColumn_;
  TColumnIndex old = focusedColumn_;
  focusedColumn_ = column;
  DoFocusNode(node, true);
  if (focusedNode_ != node)
    focusedColumn_ = old;
  else if (changed)
    DoFocusChange(focusedNode_, focusedColumn_);
}

bool TBaseBriselTree::CellRightToLeft(TColumnIndex column) const {
  if (header_->UseColumns() && header_->Columns().IsValidColumn(column)) {
    const TBriselTreeColumn* col = header_->Columns()[column];
    return (col->Options().Has(coParentBidiMode) ? biDiMode_ : col->BiDiMode) == bdRightToLeft;
  }
  return biDiMode_ == bdRightToLeft;
}

void TBaseBriselTree::SetBiDiMode(TBiDiMode value) {
  if (value == biDiMode_) return;
  biDiMode_ = value;
  if (window_) window_->SetRightToLeft(value == bdRightToLeft);
  UpdateEffectiveOffsetX();
  if (options_->AutoOptions().Has(toAutoBidiColumnOrdering)) header_->Columns().ReorderColumns(value == bdRightToLeft);
  UpdateHorizontalScrollBar(false);
  header_->Invalidate(NoColumn);
  Invalidate();
}

int32_t TBaseBriselTree::ComputeRTLOffset(bool excludeScrollBar) const {
  // Our vertical bar lies beside the client area, so it never takes room from the header: S = 0.
  const int32_t s = 0;
  const int32_t headerWidth = ClientWidth();
  int32_t result = headerWidth >= rangeX_ + s ? headerWidth - rangeX_ : s;
  if (excludeScrollBar && s > 0) result -= s;
  return result;
}

int32_t TBaseBriselTree::ColumnsRTLOffset() const {
  if (!UseRightToLeftAlignment() || !header_->UseColumns() || !window_) return 0;
  return ComputeRTLOffset();
}

void TBaseBriselTree::UpdateEffectiveOffsetX() {
  effectiveOffsetX_ =
      UseRightToLeftAlignment() ? std::max(0, rangeX_ + offsetX_ - ClientWidth()) : std::max(0, -offsetX_);
}

int32_t TBaseBriselTree::OffsetXFromBar(int32_t pos) const {
  return UseRightToLeftAlignment() ? ClientWidth() + pos - rangeX_ : -pos;
}

bool TBaseBriselTree::DoKeyAction(uint32_t& charCode, TShiftState& shift) {
  bool doDefault = true;
  if (OnKeyAction) OnKeyAction(this, charCode, shift, doDefault);
  return doDefault;
}

void TBaseBriselTree::PageColumns(bool forward) {
  TBriselTreeColumns& cols = header_->Columns();
  TColumnIndex column = focusedColumn_;
  if (!cols.IsValidColumn(column)) {
    column = cols.GetFirstVisibleColumn();
  } else {
    int32_t passed = cols.GetVisibleFixedWidth();
    for (;;) {
      TColumnIndex next = forward ? cols.GetNextVisibleColumn(column) : cols.GetPreviousVisibleColumn(column);
      if (next < 0 || cols[next]->Options().Has(coFixed)) break;
      if (passed + cols[column]->Width() >= ClientWidth()) break;
      passed += cols[column]->Width();
      column = next;
    }
  }
  if (column >= 0) SetFocusedColumn(column);
}

void TBaseBriselTree::TabToNextCell(bool backward) {
  TBriselTreeColumns& cols = header_->Columns();
  PBriselNode node = focusedNode_ ? focusedNode_ : GetFirstVisible();
  TColumnIndex column = focusedColumn_;
  while (node) {
    column = backward ? cols.GetPreviousVisibleColumn(column, true) : cols.GetNextVisibleColumn(column, true);
    if (column < 0) {
      // Past the last (first) column: on in the next (previous) row.
      node = backward ? GetPreviousVisible(node) : GetNextVisible(node);
      if (!node) return;
      column = backward ? cols.GetLastVisibleColumn(true) : cols.GetFirstVisibleColumn(true);
      if (column < 0) return;
    }
    if (DoFocusChanging(focusedNode_, node, focusedColumn_, column)) {
      SetFocusedNodeAndColumn(node, column);
      return;
    }
  }
}

void TBaseBriselTree::ShowHelpForFocus() {
  if (!OnGetHelpContext) return;
  int32_t context = 0;
  for (PBriselNode n = focusedNode_; n && n != root_ && context == 0; n = n->Parent) {
    OnGetHelpContext(this, n, focusedColumn_ < 0 ? 0 : focusedColumn_, context);
  }
  if (context == 0) context = HelpContext;
  if (context != 0) BriselShowHelp(context);
}

void TBaseBriselTree::EnsureNodeFocused() {
  if (!focusedNode_) SetFocusedNode(GetFirstVisible());
}

// =============================================================================================
// Hit testing

PBriselNode TBaseBriselTree::GetNodeAt(int32_t x, int32_t y) {
  int32_t top;
  return GetNodeAt(x, y, true, top);
}

PBriselNode TBaseBriselTree::GetNodeAt(int32_t x, int32_t y, bool relative, int32_t& nodeTop) {
  (void)x;
  if (y < 0) y = 0;
  int64_t absY = relative ? static_cast<int64_t>(y) - offsetY_ : y;
  uint32_t current = 0;
  PBriselNode run = nullptr;
  if (TreeStates().Has(tsUseCache)) run = FindInPositionCache(static_cast<uint32_t>(absY), current);
  if (!run) {
    run = GetFirstVisibleNoInit(nullptr, true);
    current = 0;
  }
  PBriselNode result = nullptr;
  while (run) {
    uint32_t h = NodeHeight(run);
    if (absY < static_cast<int64_t>(current) + h) {
      result = run;
      break;
    }
    current += h;
    run = GetNextVisibleNoInit(run, true);
  }
  nodeTop = static_cast<int32_t>(current) + (relative ? offsetY_ : 0);
  return result;
}

void TBaseBriselTree::GetHitTestInfoAt(int32_t x, int32_t y, bool relative, THitInfo& hitInfo) {
  hitInfo = {};
  const int32_t headerH = HeaderHeight();
  if (x < 0)
    hitInfo.HitPositions.Include(hiToLeft);
  else if (x > std::max(ClientWidth(), rangeX_))
    hitInfo.HitPositions.Include(hiToRight);
  if (y < headerH)
    hitInfo.HitPositions.Include(hiAbove);
  else if (y > std::max(window_->ClientHeight(), rangeY_))
    hitInfo.HitPositions.Include(hiBelow);
  if (relative) {
    if (x >= header_->Columns().GetVisibleFixedWidth() + ColumnsRTLOffset())
      x = ClientToContentX(x);
    else
      x -= ColumnsRTLOffset();
    y -= headerH + offsetY_;
  }
  hitInfo.HitPoint = {x, y};
  if (!hitInfo.HitPositions.Empty()) return;
  int32_t top;
  hitInfo.HitNode = GetNodeAt(x, y, false, top);
  if (hitInfo.HitNode && !hitInfo.HitNode->States.Has(vsInitialized)) InitNode(hitInfo.HitNode);
  int32_t width;
  TAlignment alignment = Alignment;
  if (header_->UseColumns()) {
    int32_t l = 0, r = 0;
    // X is in tree coordinates here (scrolled right of the fixed columns): so are the bounds.
    hitInfo.HitColumn = header_->Columns().GetColumnAndBounds({x, 0}, l, r, false);
    if (hitInfo.HitColumn >= 0) {
      if (options_->AutoOptions().Has(toAutoSpanColumns) && hitInfo.HitNode) {
        while (hitInfo.HitColumn >= 0 && ColumnIsEmpty(hitInfo.HitNode, hitInfo.HitColumn)) {
          TColumnIndex prev = header_->Columns().GetPreviousVisibleColumn(hitInfo.HitColumn);
          if (prev < 0) break;
          hitInfo.HitColumn = prev;
          l -= header_->Columns()[prev]->Width();
        }
      }
      alignment = header_->Columns()[hitInfo.HitColumn]->Alignment();
    }
    x -= l;
    width = r - l;
  } else {
    hitInfo.HitColumn = NoColumn;
    width = std::max(ClientWidth(), rangeX_);
  }
  if (hitInfo.HitNode && hitInfo.HitColumn != InvalidColumn) {
    hitInfo.HitPositions = {hiOnItem};
    if (options_->MiscOptions().Has(toNodeHeightResize)) {
      if (y - top < 2)
        hitInfo.HitPositions.Include(hiUpperSplitter);
      else if (top + static_cast<int32_t>(NodeHeight(hitInfo.HitNode)) - y <= 3)
        hitInfo.HitPositions.Include(hiLowerSplitter);
    }
    if (CellRightToLeft(hitInfo.HitColumn))
      DetermineHitPositionRTL(hitInfo, x, width, alignment);
    else
      DetermineHitPositionLTR(hitInfo, x, width, alignment);
  } else {
    hitInfo.HitPositions.Include(hiNowhere);
  }
}

void TBaseBriselTree::DetermineHitPositionRTL(THitInfo& hitInfo, int32_t offset, int32_t right, TAlignment alignment) {
  // The mirror image: measured from the cell's right edge, left and right exchanged at the end.
  DetermineHitPositionLTR(hitInfo, right - 1 - offset, right, alignment);
  const bool left = hitInfo.HitPositions.Has(hiOnItemLeft), rightSide = hitInfo.HitPositions.Has(hiOnItemRight);
  hitInfo.HitPositions.Exclude(hiOnItemLeft).Exclude(hiOnItemRight);
  if (left) hitInfo.HitPositions.Include(hiOnItemRight);
  if (rightSide) hitInfo.HitPositions.Include(hiOnItemLeft);
}

void TBaseBriselTree::DetermineHitPositionLTR(THitInfo& hitInfo, int32_t offset, int32_t right, TAlignment alignment) {
  PBriselNode node = hitInfo.HitNode;
  const TBriselPaintOptions paint = options_->PaintOptions();
  const bool isMain = hitInfo.HitColumn == header_->MainColumn() || !header_->UseColumns();
  int32_t indentSum = 0;
  if (isMain) {
    indentSum = paint.Has(toFixedIndent) ? indent_ : indent_ * static_cast<int32_t>(GetNodeLevel(node));
    if (paint.Has(toShowRoot)) indentSum += indent_;
  }
  if (isMain && offset < indentSum + Margin) {
    THitPositions before = hitInfo.HitPositions;
    if (paint.Has(toShowButtons) && node->States.Has(vsHasChildren)) {
      if (offset >= indentSum - indent_) hitInfo.HitPositions.Include(hiOnItemButton);
      if (offset >= indentSum - static_cast<int32_t>(GetButtonSize()))
        hitInfo.HitPositions.Include(hiOnItemButtonExact);
    }
    if (hitInfo.HitPositions == before) hitInfo.HitPositions.Include(hiOnItemIndent);
    return;
  }
  int32_t x = indentSum + Margin;
  if (isMain && options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) {
    x += CheckImageWidth() + 2;
    if (offset < x) {
      hitInfo.HitPositions = {hiOnItem, hiOnItemCheckbox};
      return;
    }
  }
  if (stateImages_ && HasImage(node, ikState, hitInfo.HitColumn)) {
    x += GetStateImageSize().cx + 2;
    if (offset < x) {
      hitInfo.HitPositions.Include(hiOnStateIcon);
      return;
    }
  }
  if (images_ && HasImage(node, ikNormal, hitInfo.HitColumn)) {
    x += GetNodeImageSize().cx + 2;
    if (offset < x) {
      hitInfo.HitPositions.Include(hiOnNormalIcon);
      return;
    }
  }
  int32_t w = DoGetNodeWidth(node, hitInfo.HitColumn);
  if (right - x < w) {
    hitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  switch (alignment) {
    case taRightJustify:
      hitInfo.HitPositions.Include(offset < right - w ? hiOnItemLeft : hiOnItemLabel);
      break;
    case taCenter: {
      int32_t l = (right + x - w) / 2;
      if (offset < l)
        hitInfo.HitPositions.Include(hiOnItemLeft);
      else if (offset < l + w)
        hitInfo.HitPositions.Include(hiOnItemLabel);
      else
        hitInfo.HitPositions.Include(hiOnItemRight);
      break;
    }
    default:
      hitInfo.HitPositions.Include(offset < x + w ? hiOnItemLabel : hiOnItemRight);
      break;
  }
}

// =============================================================================================
// Position cache and background validation

uint32_t TBaseBriselTree::PositionCacheSize() const {
  if (visibleCount_ < 2) return 0;
  return (visibleCount_ + kCacheThreshold - 1) / kCacheThreshold;
}

void TBaseBriselTree::InvalidateCache() {
  DoStateChange({tsValidationNeeded}, {tsUseCache});
  bandIndexStale_ = true;
}

void TBaseBriselTree::ValidateCache() {
  InterruptValidation();
  if (TreeStates().Has(tsValidationNeeded) && visibleCount_ > kCacheThreshold && gWorker) {
    gWorker->AddTree(this);
    gWorker->Signal();
  }
}

bool TBaseBriselTree::DoValidateCache() {
  uint32_t count = 0;
  if (IsValidationStopped()) return false;
  positionCache_.assign(PositionCacheSize(), {});
  size_t index = 0;
  uint32_t top = 0;
  PBriselNode node = GetFirstVisibleNoInit(nullptr, true);
  PBriselNode last = nullptr;
  while (node) {
    if (IsValidationStopped()) break;
    if (count % kCacheThreshold == 0 && index < positionCache_.size()) positionCache_[index++] = {node, top};
    top += node->NodeHeight;
    last = node;
    node = GetNextVisibleNoInit(node, true);
    if (node) ++count;
  }
  if (IsValidationStopped()) return false;
  if (last && index < positionCache_.size()) {
    positionCache_.resize(index + 1);
    positionCache_[index] = {last, top};
  }
  return count > 0;
}

PBriselNode TBaseBriselTree::FindInPositionCache(PBriselNode node, uint32_t& currentPos) const {
  int32_t low = 0, high = static_cast<int32_t>(positionCache_.size()) - 1;
  while (high >= low) {
    int32_t mid = (low + high) / 2;
    if (CompareNodePositions(positionCache_[static_cast<size_t>(mid)].Node, node, false) > 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  if (low == 0) {
    currentPos = 0;
    return nullptr;
  }
  currentPos = positionCache_[static_cast<size_t>(low - 1)].AbsoluteTop;
  return positionCache_[static_cast<size_t>(low - 1)].Node;
}

PBriselNode TBaseBriselTree::FindInPositionCache(uint32_t position, uint32_t& currentPos) const {
  int32_t low = 0, high = static_cast<int32_t>(positionCache_.size()) - 1;
  while (high >= low) {
    int32_t mid = (low + high) / 2;
    if (positionCache_[static_cast<size_t>(mid)].AbsoluteTop > position)
      high = mid - 1;
    else
      low = mid + 1;
  }
  if (low == 0) {
    currentPos = 0;
    return nullptr;
  }
  currentPos = positionCache_[static_cast<size_t>(low - 1)].AbsoluteTop;
  return positionCache_[static_cast<size_t>(low - 1)].Node;
}

void TBaseBriselTree::InterruptValidation() {
  DoStateChange({tsStopValidation}, {tsUseCache});
  bool wasValidating = TreeStates().Has(tsValidating);
  if (gWorker) {
    gWorker->RemoveTree(this);
    if (wasValidating) InvalidateCache();
  }
}

bool TBaseBriselTree::IsValidationStopped() {
  std::lock_guard<std::mutex> g(statesLock_);
  return states_.Has(tsStopValidation);
}

void TBaseBriselTree::SendChangeStates(TChangeStates enter, TChangeStates leave) {
  if (!window_) return;
  TChangeRequest request{enter, leave};
  {
    std::lock_guard<std::mutex> g(mailboxLock_);
    mailbox_.push_back(&request);
  }
  window_->PostWake();
  std::unique_lock<std::mutex> g(mailboxLock_);
  mailboxDone_.wait(g, [&] { return request.Done; });
}

void TBaseBriselTree::DeliverChangeStates() {
  std::vector<TChangeRequest*> pending;
  {
    std::lock_guard<std::mutex> g(mailboxLock_);
    pending.swap(mailbox_);
  }
  if (pending.empty()) return;
  auto map = [](TChangeStates s) {
    TBriselTreeStates t;
    if (s.Has(csStopValidation)) t.Include(tsStopValidation);
    if (s.Has(csUseCache)) t.Include(tsUseCache);
    if (s.Has(csValidating)) t.Include(tsValidating);
    if (s.Has(csValidationNeeded)) t.Include(tsValidationNeeded);
    return t;
  };
  for (TChangeRequest* r : pending) {
    DoStateChange(map(r->Enter), map(r->Leave));
    {
      std::lock_guard<std::mutex> g(mailboxLock_);
      r->Done = true;
    }
  }
  mailboxDone_.notify_all();
}

void TBaseBriselTree::WMAppWake() { DeliverChangeStates(); }

// =============================================================================================
// Check boxes

TCheckState TBaseBriselTree::DetermineNextCheckState(TCheckType checkType, TCheckState checkState) const {
  switch (checkType) {
    case ctTriStateCheckBox:
      if (IsUncheckedState(checkState)) return csCheckedNormal;
      if (IsCheckedState(checkState)) return csMixedNormal;
      return csUncheckedNormal;
    case ctCheckBox:
      return IsCheckedState(checkState) ? csUncheckedNormal : csCheckedNormal;
    case ctRadioButton:
      return csCheckedNormal;
    default:
      return csMixedNormal;
  }
}

bool TBaseBriselTree::DoChecking(PBriselNode node, TCheckState& newState) {
  if (options_->MiscOptions().Has(toReadOnly)) return false;
  bool allowed = true;
  if (OnChecking) OnChecking(this, node, newState, allowed);
  return allowed;
}

void TBaseBriselTree::DoCheckClick(PBriselNode node, TCheckState newCheckState) {
  if (SetCheckStateInternal(node, newCheckState) && OnChecked) OnChecked(this, node);
}

void TBaseBriselTree::OfferCheckState(PBriselNode node, TCheckState value) {
  if (!node || node->CheckState == value || node->States.Has(vsDisabled)) return;
  if (DoChecking(node, value)) DoCheckClick(node, value);
}

void TBaseBriselTree::SetCheckType(PBriselNode node, TCheckType value) {
  if (!node || node == root_ || node->CheckType == value) return;
  node->CheckType = value;
  if (value == ctNone) node->CheckState = csUncheckedNormal;
  InvalidateNode(node);
}

bool TBaseBriselTree::SetCheckStateInternal(PBriselNode node, TCheckState value) {
  if (!node || node == root_ || node->States.Has(vsChecking)) return false;
  node->States.Include(vsChecking);
  struct TUnmark {
    PBriselNode n;
    ~TUnmark() { n->States.Exclude(vsChecking); }
  } unmark{node};
  if (!node->States.Has(vsInitialized))
    InitNode(node);
  else if (node->CheckState == value)
    return false;
  if (checkPropagationCount_ == 0) DoStateChange({tsCheckPropagation});
  ++checkPropagationCount_;
  struct TCount {
    TBaseBriselTree* t;
    ~TCount() {
      if (--t->checkPropagationCount_ == 0) t->DoStateChange({}, {tsCheckPropagation});
    }
  } count{this};
  const bool tracking = options_->AutoOptions().Has(toAutoTristateTracking);
  if (node->CheckType == ctTriStateCheckBox && tracking && (value == csUncheckedNormal || value == csCheckedNormal) &&
      node->ChildCount > 0) {
    bool unchecked = false, checked = false, mixed = false;
    for (PBriselNode c = node->FirstChild; c; c = c->NextSibling) {
      if (c->CheckType != ctCheckBox && c->CheckType != ctTriStateCheckBox) continue;
      OfferCheckState(c, value);
      if (c->CheckState == csUncheckedNormal)
        unchecked = true;
      else if (c->CheckState == csCheckedNormal)
        checked = true;
      else if (c->CheckState == csMixedNormal)
        mixed = true;
    }
    if (mixed)
      value = csMixedNormal;
    else if (checked)
      value = unchecked ? csMixedNormal : csCheckedNormal;
  } else if (node->CheckType == ctRadioButton && value == csCheckedNormal) {
    for (PBriselNode s = node->Parent->FirstChild; s; s = s->NextSibling) {
      if (s->CheckType == ctRadioButton) s->CheckState = csUncheckedNormal;
    }
    Invalidate();
  }
  node->CheckState = value;
  PBriselNode parent = node->Parent;
  if (parent != root_ && !parent->States.Has(vsInitialized)) InitNode(parent);
  bool result = true;
  if (tracking && parent != root_ && !parent->States.Has(vsChecking) && !parent->States.Has(vsDisabled) &&
      (node->CheckType == ctCheckBox || node->CheckType == ctTriStateCheckBox) &&
      parent->CheckType == ctTriStateCheckBox) {
    result = CheckParentCheckState(node, value);
  }
  InvalidateNode(node);
  return result;
}

bool TBaseBriselTree::CheckParentCheckState(PBriselNode node, TCheckState newCheckState) {
  PBriselNode parent = node->Parent;
  uint32_t n = 0, c = 0;
  bool mixed = false;
  for (PBriselNode s = parent->FirstChild; s; s = s->NextSibling) {
    if (s->CheckType != ctCheckBox && s->CheckType != ctTriStateCheckBox) continue;
    TCheckState st = s == node ? newCheckState : s->CheckState;
    ++n;
    if (IsCheckedState(st)) ++c;
    if (st == csMixedNormal) mixed = true;
  }
  TCheckState state = c == 0 && !mixed ? csUncheckedNormal : (c < n ? csMixedNormal : csCheckedNormal);
  bool allowed = DoChecking(parent, state);
  if (allowed) DoCheckClick(parent, state);
  return allowed;
}

int32_t TBaseBriselTree::GetCheckImage(PBriselNode node, TCheckType imgCheckType, TCheckState imgCheckState,
                                       bool imgEnabled) const {
  if (node) {
    imgCheckType = node->CheckType;
    imgCheckState = node->CheckState;
    imgEnabled = !node->States.Has(vsDisabled) && (!window_ || window_->Enabled());
  }
  if (imgCheckType == ctNone) return -1;
  int32_t base;
  if (imgCheckType == ctRadioButton) {
    base = IsCheckedState(imgCheckState) ? 5 : IsMixedState(imgCheckState) ? 17 : 1;
  } else {
    base = IsCheckedState(imgCheckState) ? 13 : IsMixedState(imgCheckState) ? 17 : 9;
  }
  if (!imgEnabled) return base + 3;
  bool pressed =
      imgCheckState == csUncheckedPressed || imgCheckState == csCheckedPressed || imgCheckState == csMixedPressed;
  if (pressed) return base + 2;
  if (node && node == hotNode_) return base + 1;
  return base;
}

void TBaseBriselTree::SetImages(TBriselImageList* value) {
  if (value == images_) return;
  images_ = value;
  Invalidate();
}

void TBaseBriselTree::SetStateImages(TBriselImageList* value) {
  if (value == stateImages_) return;
  stateImages_ = value;
  Invalidate();
}

void TBaseBriselTree::SetImagesWidth(int32_t value) {
  if (value == imagesWidth_) return;
  imagesWidth_ = value;
  Invalidate();
}

void TBaseBriselTree::SetStateImagesWidth(int32_t value) {
  if (value == stateImagesWidth_) return;
  stateImagesWidth_ = value;
  Invalidate();
}

TSize TBaseBriselTree::GetNodeImageSize() const { return images_ ? images_->SizeFor(imagesWidth_) : TSize{}; }
TSize TBaseBriselTree::GetStateImageSize() const {
  return stateImages_ ? stateImages_->SizeFor(stateImagesWidth_) : TSize{};
}

TBriselImageList* TBaseBriselTree::DoGetImageIndex(PBriselNode node, TBriselImageKind kind, TColumnIndex column,
                                                   bool& ghosted, int32_t& index) {
  TBriselImageList* list = nullptr;
  if (OnGetImageIndexEx)
    OnGetImageIndexEx(this, node, kind, column, ghosted, index, list);
  else if (OnGetImageIndex)
    OnGetImageIndex(this, node, kind, column, ghosted, index);
  return list;
}

bool TBaseBriselTree::HasImage(PBriselNode node, TBriselImageKind kind, TColumnIndex column) {
  if (!node || node == root_) return false;
  if (!node->States.Has(vsInitialized)) InitNode(node);
  bool ghosted = false;
  int32_t index = -1;
  DoGetImageIndex(node, kind, column, ghosted, index);
  return index >= 0;
}

void TBaseBriselTree::GetImageIndex(TBriselPaintInfo& info, TBriselImageKind kind, TBriselImageInfoIndex infoIndex,
                                    TBriselImageList* defaultImages) {
  TBriselImageInfo& slot = info.ImageInfo[infoIndex];
  slot.Index = -1;
  slot.Ghosted = false;
  TBriselImageList* list = DoGetImageIndex(info.Node, kind, info.Column, slot.Ghosted, slot.Index);
  slot.Images = list ? list : defaultImages;
}

int32_t TBaseBriselTree::ImagesExtent(PBriselNode node, TColumnIndex column) {
  int32_t extent = 0;
  if (stateImages_ && HasImage(node, ikState, column)) extent += GetStateImageSize().cx + 2;
  if (images_ && HasImage(node, ikNormal, column)) extent += GetNodeImageSize().cx + 2;
  return extent;
}

void TBaseBriselTree::PaintImage(TBriselPaintInfo& paintInfo, TBriselImageInfoIndex infoIndex, bool doOverlay) {
  TBriselImageInfo& info = paintInfo.ImageInfo[infoIndex];
  if (!info.Images || info.Index < 0) return;
  PBriselNode node = paintInfo.Node;
  const TBriselPaintOptions paint = options_->PaintOptions();
  const bool paintFocused = Focused() || paint.Has(toGhostedIfUnfocused);
  if (doOverlay)
    GetImageIndex(paintInfo, ikOverlay, iiOverlay, images_);
  else
    paintInfo.ImageInfo[iiOverlay].Index = -1;
  const bool selected = node->States.Has(vsSelected);
  TBriselCanvas::TImageEffect effect = TBriselCanvas::ieNormal;
  if (node->States.Has(vsDisabled) || !window_->Enabled()) {
    effect = TBriselCanvas::ieDisabled;
  } else if (paintFocused && paint.Has(toUseBlendedImages) &&
             (info.Ghosted || (selected && !options_->SelectionOptions().Has(toFullRowSelect) &&
                               !options_->MiscOptions().Has(toGridExtensions)))) {
    effect = TBriselCanvas::ieShadowed;
  }
  // A selected icon blends towards the selection, a ghosted one towards the background.
  const TColor blend = selected && !info.Ghosted ? colors_->FocusedSelectionColor() : colors_->BackgroundColor();
  const int32_t width = infoIndex == iiState ? stateImagesWidth_ : imagesWidth_;
  TBriselCanvas& c = *paintInfo.Canvas;
  info.Images->Draw(c, info.XPos, info.YPos, info.Index, width, scale_, effect, blend);
  const TBriselImageInfo& overlay = paintInfo.ImageInfo[iiOverlay];
  if (overlay.Index >= 0 && overlay.Images) {
    overlay.Images->Draw(c, info.XPos, info.YPos, overlay.Index, width, scale_, effect, blend);
  }
}

int32_t TBaseBriselTree::PaintCheckImage(TBriselCanvas& canvas, const TBriselImageInfo& info, bool selected) {
  (void)selected;
  // The system kind draws the check images of the current scheme.
  TBriselImageList* list =
      checkImages_ ? checkImages_ : GetCheckImageListFor(renderer_->ThemeMode == tmDark ? ckDark : ckLight);
  const TBriselImage* img = list ? list->Resolution(info.Index, 16, scale_) : nullptr;
  if (!img) return 0;
  canvas.StretchDraw({info.XPos, info.YPos, info.XPos + 16, info.YPos + 16}, *img);
  return 16;
}

// =============================================================================================
// Painting

void TBaseBriselTree::WMPaint(TBriselCanvas& canvas, const TRect& update) {
  if (update.IsEmpty()) return;
  scale_ = 1.0;
  renderer_->SetScale(scale_);
  renderer_->ThemeMode = TTreeRenderer::IsDarkTheme() ? tmDark : tmLight;
  TRect r = update;
  const int32_t headerH = HeaderHeight();
  if (headerH > 0 && r.Top < headerH) {
    PaintHeaderStrip(canvas, r);
    r.Top = headerH;
  }
  if (r.IsEmpty()) return;
  const TBriselInternalPaintOptions options{poBackground, poDrawFocusRect, poDrawSelection, poDrawDropMark,
                                            poGridLines};
  // Rows: without fixed columns one window onto the tree; with them the fixed strip first, without
  // horizontal scrolling, then the scrolling part right of it.
  auto paintPart = [&](TRect part, int32_t horizontalOffset) {
    if (part.IsEmpty()) return;
    TPoint target{part.Left, part.Top};
    TRect window = part;
    window.Offset(0, -headerH);
    window.Top = std::max(window.Top, 0);
    window.Offset(horizontalOffset, -offsetY_);
    PaintTree(canvas, window, target, options);
  };
  // Right-to-left columns narrower than the client keep to its right edge.
  const int32_t rtl = ColumnsRTLOffset();
  const int32_t fixed = header_->UseColumns() ? header_->Columns().GetVisibleFixedWidth() : 0;
  if (fixed == 0) {
    paintPart(r, effectiveOffsetX_ - rtl);
    return;
  }
  paintPart({r.Left, r.Top, std::min(r.Right, fixed + rtl), r.Bottom}, -rtl);
  paintPart({std::max(r.Left, fixed + rtl), r.Top, r.Right, r.Bottom}, effectiveOffsetX_ - rtl);
}

void TBaseBriselTree::PaintHeaderStrip(TBriselCanvas& canvas, const TRect& update) {
  TRect r{update.Left, 0, update.Right, HeaderHeight()};
  header_->Columns().PaintHeader(canvas, r, effectiveOffsetX_, ColumnsRTLOffset());
}

void TBaseBriselTree::PaintTo(TBriselCanvas& target) {
  const int32_t w = window_->ClientWidth(), h = window_->ClientHeight();
  WMPaint(target, {0, 0, w, h});
}

uint32_t TBaseBriselTree::RowBandIndex(PBriselNode node) {
  if (!node || node->Parent != root_) return 0;
  if (bandIndexStale_) {
    bandIndex_.clear();
    uint32_t band = 0;
    for (PBriselNode n = root_->FirstChild; n; n = n->NextSibling) {
      if (!n->States.Has(vsInitialized)) InitNode(n);
      if (IsEffectivelyVisible(n)) bandIndex_[n] = band++;
    }
    bandIndexStale_ = false;
  }
  auto it = bandIndex_.find(node);
  return it == bandIndex_.end() ? 0 : it->second;
}

void TBaseBriselTree::EraseRow(TBriselPaintInfo& paintInfo, TRect itemRect) {
  TBriselCanvas& canvas = *paintInfo.Canvas;
  TColor color = Color;
  TItemEraseAction action = eaDefault;
  PBriselNode band = paintInfo.Node;
  while (band && band->Parent != root_) band = band->Parent;
  if (OnBeforeItemErase) OnBeforeItemErase(this, &canvas, paintInfo.Node, itemRect, color, action);
  if (band && color == Color) {
    uint32_t b = RowBandIndex(band);
    TColor odd = colors_->OddRowColor(), even = colors_->EvenRowColor();
    if (b % 2 == 0 && odd != clNone)
      color = odd;
    else if (b % 2 == 1 && even != clNone)
      color = even;
  }
  if (action != eaNone) canvas.FillRectColor(itemRect, color);
  const TBriselPaintOptions paint = options_->PaintOptions();
  if (action == eaDefault && paintInfo.PaintOptions.Has(poDrawSelection) &&
      options_->SelectionOptions().Has(toFullRowSelect) && paintInfo.Node->States.Has(vsSelected) &&
      !paint.Has(toUseBlendedSelection)) {
    TRect r = itemRect;
    if (paint.Has(toShowHorzGridLines)) --r.Bottom;
    bool focused = Focused() || paint.Has(toPopupMode);
    canvas.BrushColor = focused ? colors_->FocusedSelectionColor() : colors_->UnfocusedSelectionColor();
    canvas.PenColor = focused ? colors_->FocusedSelectionBorderColor() : colors_->UnfocusedSelectionBorderColor();
    canvas.RoundRect(r, static_cast<int32_t>(SelectionCurveRadius));
  }
  if (OnAfterItemErase) OnAfterItemErase(this, &canvas, paintInfo.Node, itemRect);
}

void TBaseBriselTree::GetNodeVerticalAlignment(bool hasNormalImage, bool hasStateImage, PBriselNode node,
                                               int32_t& vAlign, int32_t& vButtonAlign) {
  const int32_t b = static_cast<int32_t>(GetButtonSize());
  const int32_t h = static_cast<int32_t>(NodeHeight(node));
  switch (NodeAlignment) {
    case naFromBottom:
      vAlign = h - node->Align;
      break;
    case naFromTop:
      vAlign = node->Align;
      break;
    default:
      if (hasNormalImage || hasStateImage) {
        const int32_t i = hasNormalImage ? GetNodeImageSize().cy : GetStateImageSize().cy;
        vAlign = MulDiv(h - i, node->Align, 100) + i / 2;
      } else if (options_->PaintOptions().Has(toShowButtons))
        vAlign = MulDiv(h - b, node->Align, 100) + b / 2;
      else
        vAlign = MulDiv(h, node->Align, 100);
      break;
  }
  vButtonAlign = vAlign - b / 2 - (b % 2);
}

int32_t TBaseBriselTree::DetermineLineImageAndSelectLevel(PBriselNode node, std::vector<TBriselLineType>& lineImage) {
  const TBriselPaintOptions paint = options_->PaintOptions();
  int32_t levels = static_cast<int32_t>(GetNodeLevel(node)) + (paint.Has(toShowRoot) ? 1 : 0);
  int32_t selectLevel = 0;
  for (PBriselNode p = node->Parent; p != root_; p = p->Parent) {
    if (p->States.Has(vsSelected)) ++selectLevel;
  }
  lineImage.assign(static_cast<size_t>(std::max(levels, 0)), ltNone);
  if (!paint.Has(toShowTreeLines) || levels == 0) return selectLevel;
  auto hasVisibleNext = [&](PBriselNode n) {
    for (PBriselNode s = n->NextSibling; s; s = s->NextSibling) {
      if (IsEffectivelyVisible(s)) return true;
    }
    return false;
  };
  auto hasVisiblePrev = [&](PBriselNode n) {
    for (PBriselNode s = n->PrevSibling; s; s = s->PrevSibling) {
      if (IsEffectivelyVisible(s)) return true;
    }
    return false;
  };
  int32_t x = levels - 1;
  PBriselNode run = node;
  if (paint.Has(toChildrenAbove)) {
    // Children are drawn above their parent: lines run down towards the parent.
    const bool top = node->Parent == root_;
    if (hasVisiblePrev(node))
      lineImage[static_cast<size_t>(x)] = top && !hasVisibleNext(node) ? ltTopRight : ltTopDownRight;
    else
      lineImage[static_cast<size_t>(x)] = top && !hasVisibleNext(node) ? ltRight : ltBottomRight;
    for (run = node->Parent, --x; run != root_ && x >= 0; run = run->Parent, --x) {
      lineImage[static_cast<size_t>(x)] = hasVisiblePrev(run) ? ltTopDown : ltNone;
    }
    return selectLevel;
  }
  if (node->Parent != root_) {
    lineImage[static_cast<size_t>(x)] = hasVisibleNext(node) ? ltTopDownRight : ltTopRight;
    run = node->Parent;
    --x;
    while (run->Parent != root_ && x >= 0) {
      lineImage[static_cast<size_t>(x)] = hasVisibleNext(run) ? ltTopDown : ltNone;
      run = run->Parent;
      --x;
    }
  }
  if (paint.Has(toShowRoot) && paint.Has(toShowRootTreeLines)) {
    if (node->Parent == root_) {
      bool first = !hasVisiblePrev(node), last = !hasVisibleNext(node);
      lineImage[0] = first && last ? ltRight : first ? ltBottomRight : last ? ltTopRight : ltTopDownRight;
    } else {
      lineImage[0] = hasVisibleNext(run) ? ltTopDown : ltNone;
    }
  }
  return selectLevel;
}

void TBaseBriselTree::DrawLineImage(TBriselPaintInfo& paintInfo, int32_t x, int32_t y, int32_t h, int32_t vAlign,
                                    TBriselLineType style, bool reverse) {
  TBriselCanvas& c = *paintInfo.Canvas;
  const int32_t half = RoundHalfEven(indent_ / 2.0);
  // Right to left the horizontal arm points left (to X) and the left-hand lines sit at X + Indent.
  const int32_t end = reverse ? x : x + indent_;
  const int32_t edge = reverse ? x + indent_ : x;
  auto hline = [&](int32_t a, int32_t b, int32_t yy) { c.DottedHLine(std::min(a, b), std::max(a, b), yy); };
  switch (style) {
    case ltBottomRight:
      c.DottedVLine(y + vAlign, y + h, x + half);
      hline(x + half, end, y + vAlign);
      break;
    case ltTopDown:
      c.DottedVLine(y, y + h, x + half);
      break;
    case ltTopDownRight:
      c.DottedVLine(y, y + h, x + half);
      hline(x + half, end, y + vAlign);
      break;
    case ltRight:
      hline(x + half, end, y + vAlign);
      break;
    case ltTopRight:
      c.DottedVLine(y, y + vAlign, x + half);
      hline(x + half, end, y + vAlign);
      break;
    case ltLeft:
      c.DottedVLine(y, y + h, edge);
      break;
    case ltLeftBottom:
      c.DottedVLine(y, y + h, edge);
      hline(x, x + indent_, y + h);
      break;
    default:
      break;
  }
}

void TBaseBriselTree::PaintTreeLines(TBriselPaintInfo& paintInfo, int32_t vAlignment, int32_t indentSize,
                                     const std::vector<TBriselLineType>& lineImage) {
  TBriselCanvas& c = *paintInfo.Canvas;
  const bool rtl = paintInfo.RightToLeft;
  int32_t x = rtl ? paintInfo.CellRect.Right - indent_ : paintInfo.CellRect.Left;
  const int32_t step = rtl ? -indent_ : indent_;
  if (LineMode == lmBands) {
    if (!paintInfo.PaintOptions.Has(poGridLines)) return;
    // Bands: every level is a strip closed on its left; the innermost open levels close at the
    // bottom of a row that has no visible children below it.
    PBriselNode node = paintInfo.Node;
    const bool open = node->States.Has(vsExpanded) && node->ChildCount > 0 && !node->States.Has(vsAllChildrenHidden);
    const size_t n = std::min(lineImage.size(), static_cast<size_t>(std::max(indentSize, 0)));
    std::vector<TBriselLineType> band(n, ltLeft);
    if (!open) {
      for (size_t k = n; k-- > 0;) {
        switch (lineImage[k]) {
          case ltNone:
          case ltTopDown:
            if (k + 1 < n && (lineImage[k + 1] == ltNone || lineImage[k + 1] == ltTopRight))
              band[k] = band[k + 1];
            else
              band[k] = ltLeft;
            break;
          case ltBottomRight:
          case ltTopDownRight:
          case ltRight:
          case ltTopRight:
            band[k] = ltLeftBottom;
            break;
          default:
            band[k] = ltLeft;
            break;
        }
      }
    }
    c.BrushColor = colors_->GridLineColor();
    for (size_t k = 0; k < n; ++k, x += step) {
      DrawLineImage(paintInfo, x, paintInfo.CellRect.Top, paintInfo.CellRect.Height() - 1, vAlignment - 1, band[k],
                    rtl);
    }
    return;
  }
  c.BrushColor = colors_->TreeLineColor();
  const int32_t levelBase = options_->PaintOptions().Has(toShowRoot) ? 0 : 1;
  for (int32_t i = 0; i < indentSize && i < static_cast<int32_t>(lineImage.size()); ++i, x += step) {
    int32_t posX = x;
    if (OnBeforeDrawTreeLine) OnBeforeDrawTreeLine(this, paintInfo.Node, i + levelBase, posX);
    DrawLineImage(paintInfo, posX, paintInfo.CellRect.Top, paintInfo.CellRect.Height(), vAlignment - 1,
                  lineImage[static_cast<size_t>(i)], rtl);
  }
}

void TBaseBriselTree::PaintNodeButton(TBriselCanvas& canvas, PBriselNode node, const TRect& r, int32_t buttonX,
                                      int32_t buttonY, bool rightToLeft) {
  const int32_t s = static_cast<int32_t>(GetButtonSize());
  const int32_t left = rightToLeft ? r.Right - buttonX - s : r.Left + buttonX;
  TRect b{left, r.Top + buttonY, left + s, r.Top + buttonY + s};
  bool hot = options_->PaintOptions().Has(toHotTrack) && node == hotNode_ && hotButton_;
  renderer_->DrawExpandButton(canvas, b, node->States.Has(vsExpanded), hot);
}

void TBaseBriselTree::PaintCellBackground(TBriselPaintInfo& paintInfo, int32_t windowOrgX, int32_t maxWidth) {
  (void)windowOrgX;
  (void)maxWidth;
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  const TBriselPaintOptions paint = options_->PaintOptions();
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  if (paintInfo.PaintOptions.Has(poBackground) && header_->Columns().IsValidColumn(paintInfo.Column)) {
    c.FillRectColor(paintInfo.CellRect, header_->Columns()[paintInfo.Column]->Color());
  }
  if (OnBeforeCellPaint)
    OnBeforeCellPaint(this, &c, node, paintInfo.Column, cpmPaint, paintInfo.CellRect, paintInfo.ContentRect);
  TRect r = paintInfo.ContentRect;
  if (!options_->MiscOptions().Has(toGridExtensions)) {
    int32_t w = paintInfo.NodeWidth;
    if (paintInfo.Alignment == taRightJustify)
      r.Left = std::max(r.Left, r.Right - w);
    else if (paintInfo.Alignment == taCenter) {
      if (w < r.Width()) {
        r.Left = (r.Left + r.Right - w) / 2;
        r.Right = r.Left + w;
      }
    } else
      r.Right = std::min(r.Right, r.Left + w);
  }
  const bool isFocusedColumn = paintInfo.Column == focusedColumn_ || !header_->UseColumns();
  const bool focused = Focused() || paint.Has(toPopupMode);
  if ((isFocusedColumn || sel.Has(toFullRowSelect)) && paintInfo.PaintOptions.Has(poDrawSelection)) {
    bool draw = false;
    TColor brush = 0, pen = 0;
    if (node == dropTargetNode_ && (lastDropMode_ == dmOnNode || node->States.Has(vsSelected))) {
      brush = colors_->DropTargetColor();
      pen = colors_->DropTargetBorderColor();
      draw = true;
    } else if (node->States.Has(vsSelected)) {
      brush = focused ? colors_->FocusedSelectionColor() : colors_->UnfocusedSelectionColor();
      pen = focused ? colors_->FocusedSelectionBorderColor() : colors_->UnfocusedSelectionBorderColor();
      draw = true;
    }
    if (options_->MiscOptions().Has(toGridExtensions) || sel.Has(toFullRowSelect)) r = paintInfo.CellRect;
    if (draw && !r.IsEmpty()) {
      if (paint.Has(toUseBlendedSelection)) {
        c.BlendRect(r, brush, SelectionBlendFactor);
      } else {
        c.BrushColor = brush;
        c.PenColor = pen;
        c.RoundRect(r, static_cast<int32_t>(SelectionCurveRadius));
      }
    }
  }
  if ((isFocusedColumn || sel.Has(toFullRowSelect)) && paintInfo.PaintOptions.Has(poDrawFocusRect) && focused &&
      node == focusedNode_ && (paintInfo.Column == focusedColumn_ || !header_->UseColumns())) {
    TRect fr = options_->MiscOptions().Has(toGridExtensions) ? paintInfo.CellRect : r;
    c.DrawFocusRect(fr);
  }
}

void TBaseBriselTree::AdjustPaintCellRect(TBriselPaintInfo& paintInfo, TColumnIndex& nextNonEmpty) {
  nextNonEmpty = header_->Columns().GetNextVisibleColumn(paintInfo.Column);
}

void TBaseBriselTree::DoPaintNode(TBriselPaintInfo&) {}

void TBaseBriselTree::DoPaintDropMark(TBriselCanvas& canvas, PBriselNode, const TRect& r) {
  if (lastDropMode_ == dmAbove || lastDropMode_ == dmBelow) {
    renderer_->DrawNodeDropMark(canvas, r, lastDropMode_ == dmAbove, colors_->DropMarkColor());
  }
}

void TBaseBriselTree::PaintSelectionRectangle(TBriselCanvas& target, int32_t windowOrgX, const TRect& selectionRect,
                                              const TRect& targetRect) {
  TRect r = OrderRect(selectionRect);
  r.Offset(-windowOrgX, 0);
  TRect clipped;
  if (!IntersectRect(clipped, r, targetRect)) return;
  if (DrawSelectionMode == smBlendedRectangle) {
    target.BlendRect(clipped, colors_->SelectionRectangleBlendColor(), SelectionBlendFactor);
    target.PenColor = colors_->SelectionRectangleBorderColor();
    target.FrameRect(r);
  } else {
    target.DrawFocusRect(r);
  }
}

int32_t TBaseBriselTree::GetMaxRightExtend() {
  int32_t top;
  PBriselNode node = GetNodeAt(0, 0, true, top);
  const TBriselPaintOptions paint = options_->PaintOptions();
  int32_t result = 0, height = 0;
  const int32_t ch = ClientHeight();
  while (node && height <= ch) {
    if (!node->States.Has(vsInitialized)) InitNode(node);
    int32_t x = indent_ * (static_cast<int32_t>(GetNodeLevel(node)) + (paint.Has(toShowRoot) ? 1 : 0));
    if (stateImages_) x += GetStateImageSize().cx + 2;
    if (images_) x += GetNodeImageSize().cx + 2;
    if (options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) x += CheckImageWidth() + 2;
    result = std::max(result, x + DoGetNodeWidth(node, NoColumn) + DoGetNodeExtraWidth(node, NoColumn));
    height += static_cast<int32_t>(NodeHeight(node));
    node = GetNextVisible(node);
  }
  return result + Margin;
}

void TBaseBriselTree::PaintTree(TBriselCanvas& target, TRect window, TPoint targetPoint,
                                TBriselInternalPaintOptions paintOptions) {
  if (TreeStates().Has(tsPainting) || window.IsEmpty()) return;
  DoStateChange({tsPainting});
  struct TLeave {
    TBaseBriselTree* t;
    ~TLeave() { t->DoStateChange({}, {tsPainting}); }
  } leave{this};
  if (OnBeforePaint) OnBeforePaint(this, &target);
  const TBriselPaintOptions paint = options_->PaintOptions();
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  TBriselCanvas& buffer = *rowBuffer_;
  if (buffer.Width() < window.Width()) buffer.SetSize(window.Width(), std::max(buffer.Height(), 1));
  TBriselTreeStates s = TreeStates();
  const bool drawBand = (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) && !newSelRect_.IsEmpty();
  const int32_t contentWidth = std::max(rangeX_, ClientWidth());
  if (paint.Has(toAlwaysHideSelection) || (paint.Has(toHideSelection) && !Focused()))
    paintOptions.Exclude(poDrawSelection);
  if (paint.Has(toHideFocusRect)) paintOptions.Exclude(poDrawFocusRect);
  const bool useColumns = header_->UseColumns();
  const TColumnIndex main = header_->MainColumn();
  TBriselTreeColumns& cols = header_->Columns();
  int32_t nodeTop;
  PBriselNode node = GetNodeAt(0, window.Top, false, nodeTop);
  int32_t targetY = targetPoint.Y + (nodeTop - window.Top);
  int32_t y = nodeTop;
  std::vector<TBriselLineType> lineImage;
  TBriselPaintInfo info;
  info.Canvas = &buffer;
  while (node && y < window.Bottom) {
    if (!node->States.Has(vsInitialized)) InitNode(node);
    int32_t selectLevel = DetermineLineImageAndSelectLevel(node, lineImage);
    if (node->States.Has(vsSelected) && !paint.Has(toChildrenAbove)) ++selectLevel;
    const int32_t indentSize = static_cast<int32_t>(lineImage.size());
    int32_t buttonX = RoundHalfEven((indent_ - static_cast<int32_t>(GetButtonSize())) * 0.5) + 1;
    if (!paint.Has(toFixedIndent)) buttonX += indent_ * (indentSize - 1);
    if (paintOptions.Has(poSelectedOnly) && selectLevel == 0) {
      y += static_cast<int32_t>(NodeHeight(node));
      targetY += static_cast<int32_t>(NodeHeight(node));
      node = GetNextVisible(node, true);
      continue;
    }
    MeasureItemHeight(&buffer, node);
    const int32_t rowH = static_cast<int32_t>(NodeHeight(node));
    if (buffer.Height() < rowH) buffer.SetSize(std::max(buffer.Width(), window.Width()), rowH);
    buffer.SetWindowOrg(window.Left, 0);
    buffer.SetBrushOrigin(window.Left % 2, y % 2);
    int32_t vAlign, buttonY;
    GetNodeVerticalAlignment(images_ && HasImage(node, ikNormal, main), stateImages_ && HasImage(node, ikState, main),
                             node, vAlign, buttonY);
    info.Node = node;
    info.PaintOptions = paintOptions;
    TRect itemRect{window.Left, 0, window.Right, rowH};
    bool customDraw = false;
    if (OnBeforeItemPaint) OnBeforeItemPaint(this, &buffer, node, itemRect, customDraw);
    if (!customDraw) EraseRow(info, itemRect);
    // Cells.
    auto paintCell = [&](TColumnIndex column, TRect cellRect, TAlignment alignment) {
      const bool rtl = CellRightToLeft(column);
      info.Column = column;
      info.RightToLeft = rtl;
      info.Alignment = rtl ? Mirrored(alignment) : alignment;
      info.PaintOptions = paintOptions;
      if (!useColumns || cols[column]->Options().Has(coParentColor) ||
          (node->States.Has(vsSelected) && sel.Has(toFullRowSelect) && paintOptions.Has(poDrawSelection))) {
        info.PaintOptions.Exclude(poBackground);
      }
      info.CellRect = cellRect;
      info.ContentRect = cellRect;
      if (rtl)
        info.ContentRect.Right -= Margin;
      else
        info.ContentRect.Left += Margin;
      info.NodeWidth = DoGetNodeWidth(node, column, &buffer);
      for (auto& ii : info.ImageInfo) ii = {};
      const bool isMain = column == main || !useColumns;
      if (isMain && options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) {
        int32_t w = CheckImageWidth();
        info.ImageInfo[iiCheck].Index = GetCheckImage(node, ctNone, csUncheckedNormal, true);
        info.ImageInfo[iiCheck].XPos = rtl ? info.ContentRect.Right - w : info.ContentRect.Left;
        info.ImageInfo[iiCheck].YPos = cellRect.Top + vAlign - w / 2;
        if (rtl)
          info.ContentRect.Right -= w + 2;
        else
          info.ContentRect.Left += w + 2;
      }
      // State image, then normal image, each at the start of what is left of the content.
      auto placeImage = [&](TBriselImageInfoIndex slot, TBriselImageKind kind, TBriselImageList* list, TSize size) {
        GetImageIndex(info, kind, slot, list);
        if (info.ImageInfo[slot].Index < 0) return;
        info.ImageInfo[slot].XPos = rtl ? info.ContentRect.Right - size.cx : info.ContentRect.Left;
        info.ImageInfo[slot].YPos = cellRect.Top + vAlign - size.cy / 2;
        if (rtl)
          info.ContentRect.Right -= size.cx + 2;
        else
          info.ContentRect.Left += size.cx + 2;
      };
      if (stateImages_) placeImage(iiState, ikState, stateImages_, GetStateImageSize());
      if (images_)
        placeImage(iiNormal, node->States.Has(vsSelected) ? ikSelected : ikNormal, images_, GetNodeImageSize());
      if (isMain) {
        int32_t shift = indent_ * (paint.Has(toFixedIndent) ? 1 : indentSize);
        if (rtl) {
          info.ContentRect.Right -= shift;
          shift = -shift;
        } else {
          info.ContentRect.Left += shift;
        }
        info.ImageInfo[iiCheck].XPos += shift;
        info.ImageInfo[iiState].XPos += shift;
        info.ImageInfo[iiNormal].XPos += shift;
      }
      if (useColumns) buffer.SetClipRect(cellRect);
      if (paintOptions.Has(poGridLines) && paint.Has(toShowHorzGridLines)) {
        buffer.BrushColor = colors_->GridLineColor();
        int32_t left = cellRect.Left;
        if (isMain && LineMode == lmBands) left += indent_ * indentSize;
        buffer.DottedHLine(left, cellRect.Right, cellRect.Bottom - 1);
        --info.CellRect.Bottom;
        --info.ContentRect.Bottom;
      }
      if (useColumns && paintOptions.Has(poGridLines) && paint.Has(toShowVertGridLines)) {
        bool lastAuto = header_->Options().Has(hoAutoResize) && column == cols.GetLastVisibleColumn();
        if (!lastAuto) {
          buffer.BrushColor = colors_->GridLineColor();
          buffer.DottedVLine(cellRect.Top, cellRect.Bottom, cellRect.Right - 1);
          --info.CellRect.Right;
          --info.ContentRect.Right;
        }
      }
      PaintCellBackground(info, window.Left, contentWidth);
      if (isMain) {
        if (paint.Has(toShowTreeLines)) PaintTreeLines(info, vAlign, indentSize, lineImage);
        bool hasVisibleChild = node->States.Has(vsHasChildren) && !node->States.Has(vsAllChildrenHidden);
        if (paint.Has(toShowButtons) && node->States.Has(vsHasChildren) &&
            (hasVisibleChild || !options_->AutoOptions().Has(toAutoHideButtons)) && indentSize > 0) {
          PaintNodeButton(buffer, node, cellRect, buttonX, buttonY, rtl);
        }
        if (info.ImageInfo[iiCheck].Index >= 0)
          PaintCheckImage(buffer, info.ImageInfo[iiCheck], node->States.Has(vsSelected));
      }
      if (info.ImageInfo[iiState].Index >= 0) PaintImage(info, iiState, false);
      if (info.ImageInfo[iiNormal].Index >= 0) PaintImage(info, iiNormal, true);
      DoPaintNode(info);
      if (OnAfterCellPaint) OnAfterCellPaint(this, &buffer, node, column, cellRect);
      if (useColumns) buffer.ResetClip();
    };
    if (customDraw) {
    } else if (!useColumns) {
      paintCell(NoColumn, {0, 0, contentWidth, rowH}, Alignment);
    } else {
      for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c)) {
        TBriselTreeColumn* col = cols[c];
        TRect cell{col->Left(), 0, col->Left() + col->Width(), rowH};
        if (cell.Left >= window.Right) break;
        if (cell.Right <= window.Left) continue;
        if (paintOptions.Has(poMainOnly) && c != main) continue;
        paintCell(c, cell, col->Alignment());
      }
    }
    // A custom-drawn row gets neither the after-paint event nor the drop mark.
    if (!customDraw && OnAfterItemPaint) OnAfterItemPaint(this, &buffer, node, itemRect);
    if (!customDraw && node == dropTargetNode_ && paint.Has(toShowDropmark) && paintOptions.Has(poDrawDropMark)) {
      DoPaintDropMark(buffer, node, itemRect);
    }
    if (drawBand) {
      TRect band = OrderRect(newSelRect_);
      band.Offset(0, -y);
      PaintSelectionRectangle(buffer, 0, band, itemRect);
    }
    buffer.SetWindowOrg(0, 0);
    target.CopyFrom(buffer, {0, 0, window.Width(), rowH}, {targetPoint.X, targetY});
    y += rowH;
    targetY += rowH;
    node = GetNextVisible(node, true);
  }
  // Below the last row.
  if (y < window.Bottom) {
    int32_t h = window.Bottom - y;
    TRect area{targetPoint.X, targetY, targetPoint.X + window.Width(), targetY + h};
    bool handled = false;
    if (OnPaintBackground) OnPaintBackground(this, &target, area, handled);
    if (handled) {
    } else if (!useColumns) {
      target.FillRectColor(area, Color);
    } else {
      target.FillRectColor(area, Color);
      for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c)) {
        TBriselTreeColumn* col = cols[c];
        int32_t l = targetPoint.X + col->Left() - window.Left, r = l + col->Width();
        target.FillRectColor({l, area.Top, r, area.Bottom}, col->Color());
        if (paintOptions.Has(poGridLines) && paint.Has(toShowVertGridLines) && paint.Has(toFullVertGridLines)) {
          target.BrushColor = colors_->GridLineColor();
          target.DottedVLine(area.Top, area.Bottom, r - 1);
        }
      }
    }
    if (drawBand) {
      TRect band = OrderRect(newSelRect_);
      band.Offset(targetPoint.X - window.Left, targetPoint.Y - window.Top);
      PaintSelectionRectangle(target, 0, band, area);
    }
  }
  // The empty-list message.
  if (root_->ChildCount == 0 && !emptyListMessage_.empty()) {
    TRect r{targetPoint.X, targetPoint.Y, targetPoint.X + window.Width(), targetPoint.Y + window.Height()};
    target.Font = Font;
    target.Font.Color = clGrayText;
    target.DrawText(emptyListMessage_, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX);
  }
  if (OnAfterPaint) OnAfterPaint(this, &target);
}

// =============================================================================================
// Mouse

void TBaseBriselTree::WMButtonDown(TMouseButton button, TShiftState shift, TPoint p) {
  if (button == mbLeft)
    DoStateChange({tsLeftButtonDown});
  else if (button == mbRight)
    DoStateChange({tsRightButtonDown});
  else
    DoStateChange({tsMiddleButtonDown});
  if (header_->HandleMouseDown(button, shift, p)) return;
  if (!header_->States.Empty() && button != mbLeft) return;
  if (header_->InHeader(p)) return;
  if (button == mbRight && !options_->SelectionOptions().Has(toRightClickSelect)) return;
  if (button == mbMiddle && !options_->SelectionOptions().Has(toMiddleClickSelect)) return;
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  HandleMouseDown(button, shift, p, hit);
}

void TBaseBriselTree::WMButtonUp(TMouseButton button, TShiftState shift, TPoint p) {
  if (button == mbLeft)
    DoStateChange({}, {tsLeftButtonDown, tsNodeHeightTracking, tsNodeHeightTrackPending});
  else if (button == mbRight)
    DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  else
    DoStateChange({}, {tsMiddleButtonDown});
  bool headerBusy = !header_->States.Empty();
  if (header_->HandleMouseUp(button, shift, p) || headerBusy) return;
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  if (button == mbRight) {
    window_->CancelHint();
    TBriselTreeStates s = TreeStates();
    if ((s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) && PopupMenu) {
      DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
      Invalidate();
    }
    if (options_->SelectionOptions().Has(toRightClickSelect)) HandleMouseUp(button, shift, hit);
    // Without a menu of its own the tree asks for one per node; its own menu is the context menu.
    if (PopupMenu)
      window_->ShowPopupMenu(PopupMenu, p);
    else
      DoPopupMenu(hit.HitNode, hit.HitColumn, p);
    return;
  }
  if (button == mbMiddle && !options_->SelectionOptions().Has(toMiddleClickSelect)) return;
  HandleMouseUp(button, shift, hit);
}

TBriselPopupMenu* TBaseBriselTree::DoGetPopupMenu(PBriselNode node, TColumnIndex column, TPoint p) {
  if (!OnGetPopupMenu) return nullptr;
  TBriselPopupMenu* menu = nullptr;
  bool askParent = true;
  if (!node) {
    OnGetPopupMenu(this, nullptr, column, p, askParent, menu);
    return menu;
  }
  for (PBriselNode run = node; run && run != root_ && !menu && askParent; run = run->Parent) {
    OnGetPopupMenu(this, run, column, p, askParent, menu);
  }
  return menu;
}

void TBaseBriselTree::DoPopupMenu(PBriselNode node, TColumnIndex column, TPoint p) {
  TBriselPopupMenu* menu = DoGetPopupMenu(node, column, p);
  if (!menu) return;
  DoStateChange({tsPopupMenuShown});
  window_->ShowPopupMenu(menu, p);
}

bool TBaseBriselTree::HasPopupMenu(PBriselNode node, TColumnIndex column, TPoint p) {
  return PopupMenu || DoGetPopupMenu(node, column, p);
}

void TBaseBriselTree::WMButtonDblClick(TMouseButton button, TShiftState shift, TPoint p) {
  if (header_->HandleDblClick(button, shift, p)) return;
  if (button == mbRight && !options_->SelectionOptions().Has(toRightClickSelect)) return;
  if (button == mbMiddle && !options_->SelectionOptions().Has(toMiddleClickSelect)) return;
  TBriselTreeState state = button == mbLeft ? tsLeftDblClick : button == mbRight ? tsRightDblClick : tsMiddleDblClick;
  DoStateChange({state});
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  HandleMouseDblClick(button, shift, hit);
  DoStateChange({}, {state});
}

void TBaseBriselTree::HandleMouseDown(TMouseButton button, TShiftState shift, TPoint p, const THitInfo& hitIn) {
  THitInfo hitInfo = hitIn;
  if (!Focused()) {
    SetFocus();
    GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
  }
  header_->Columns().ClickIndex = hitInfo.HitColumn;
  PBriselNode n = hitInfo.HitNode;
  THitPositions pos = hitInfo.HitPositions;
  TColumnIndex c = hitInfo.HitColumn;
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  const TBriselMiscOptions misc = options_->MiscOptions();
  bool columnChanged = false;
  TColumnIndex newColumn = focusedColumn_;
  if (pos.Has(hiOnItemLabel) || sel.Has(toFullRowSelect) || misc.Has(toGridExtensions)) {
    columnChanged = focusedColumn_ != c;
    newColumn = sel.Has(toExtendedFocus) ? c : header_->MainColumn();
    if (newColumn != focusedColumn_ && header_->UseColumns() && !header_->AllowFocus(newColumn)) {
      newColumn = focusedColumn_;
      columnChanged = false;
    }
    if (newColumn == focusedColumn_) columnChanged = false;
  }
  const bool nodeChanged = focusedNode_ != n;
  TShiftState shiftState = shift & (ssShift | ssAlt | ssCtrl);
  const bool altPressed = shiftState & ssAlt;
  shiftState &= ~static_cast<TShiftState>(ssAlt);
  const bool shiftEmpty = shiftState == 0;
  const bool isLabelHit =
      !altPressed && !sel.Has(toSimpleDrawSelection) && (pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon));
  const bool isCellHit = n && !isLabelHit && !altPressed && !pos.Has(hiOnItemButton) && !pos.Has(hiOnItemCheckbox) &&
                         (sel.Has(toFullRowSelect) || (misc.Has(toGridExtensions) && c >= 0));
  const bool isAnyHit = isLabelHit || isCellHit;
  const bool multiSelect = sel.Has(toMultiSelect);
  const bool nodeSelected = isAnyHit && n->States.Has(vsSelected);
  bool fullRowDrag;
  if (!multiSelect || sel.Has(toDisableDrawSelection)) {
    fullRowDrag = misc.Has(toFullRowDrag);
  } else {
    fullRowDrag = misc.Has(toFullRowDrag) && isCellHit && !pos.Has(hiNowhere) &&
                  (nodeSelected || pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon));
  }
  bool dragAllowed = false;
  if (DragMode == dmAutomatic)
    dragAllowed = fullRowDrag || !isCellHit;
  else if (n)
    dragAllowed = (isLabelHit || fullRowDrag) && DoBeforeDrag(n, newColumn);
  if (button == mbLeft && pos.Has(hiOnItem) && (pos.Has(hiUpperSplitter) || pos.Has(hiLowerSplitter))) {
    PBriselNode tracked = pos.Has(hiUpperSplitter) ? GetPreviousVisible(n) : n;
    if (CanSplitterResizeNode(p, tracked, c)) {
      heightTrackNode_ = tracked;
      heightTrackColumn_ = c;
      TRect r = GetDisplayRect(tracked, c, false);
      heightTrackPoint_ = {r.Left, r.Top};
      DoStateChange({tsNodeHeightTrackPending});
      return;
    }
  }
  if (pos.Has(hiOnItemButton) && n && n->States.Has(vsHasChildren)) {
    ToggleNode(n);
    return;
  }
  if (pos.Has(hiOnItemCheckbox) && n) {
    if (button == mbLeft && !TreeStates().Has(tsKeyCheckPending) && !TreeStates().Has(tsMouseCheckPending) &&
        !n->States.Has(vsDisabled)) {
      TCheckState next = DetermineNextCheckState(n->CheckType, n->CheckState);
      if (DoChecking(n, next)) {
        DoStateChange({tsMouseCheckPending});
        pendingCheckNode_ = n;
        pendingCheckState_ = next;
        n->CheckState = PressedForm(n->CheckState);
        InvalidateNode(n);
      }
    }
    return;
  }
  if ((shiftEmpty && root_->ChildCount > 0) || selectionCount_ == 0) {
    PBriselNode levelNode = n ? n : GetLastVisible();
    lastSelectionLevel_ = levelNode ? static_cast<int32_t>(GetNodeLevel(levelNode)) : -1;
  }
  if (multiSelect && shiftEmpty && isAnyHit && dragAllowed && nodeSelected && !SelectionLocked) {
    DoStateChange({tsClearPending});
  }
  bool selRectStarted = false;
  if (multiSelect && !fullRowDrag && !isLabelHit && !sel.Has(toDisableDrawSelection) && button == mbLeft) {
    window_->SetCapture(true);
    DoStateChange({tsDrawSelPending});
    drawSelShiftState_ = shiftState;
    newSelRect_ = {ClientToContentX(p.X), p.Y - offsetY_ - HeaderHeight(), ClientToContentX(p.X),
                   p.Y - offsetY_ - HeaderHeight()};
    lastSelRect_ = {};
    selRectStarted = true;
  }
  const bool noDrag = !dragAllowed;
  if (DoFocusChanging(focusedNode_, n, focusedColumn_, newColumn) && !SelectionLocked) {
    if ((shiftEmpty && multiSelect && !fullRowDrag && !isAnyHit) ||
        (isAnyHit && (!nodeSelected || noDrag) && (shiftEmpty || !multiSelect))) {
      if (nodeSelected || (altPressed && n && c == header_->MainColumn() && !pos.Has(hiNowhere))) {
        if (n) {
          bool several = selectionCount_ > 1;
          InternalClearSelection();
          InternalAddToSelection(n, true);
          if (several) {
            Invalidate();
            Change(nullptr);
          }
        }
      } else if (!(pos.Has(hiNowhere) && sel.Has(toAlwaysSelectNode))) {
        ClearSelection();
      }
    }
  }
  if (selRectStarted && !(isCellHit && !pos.Has(hiNowhere))) return;
  lastClickPos_ = p;
  if (isAnyHit && DoFocusChanging(focusedNode_, n, focusedColumn_, newColumn)) {
    PBriselNode lastFocused = focusedNode_;
    if (columnChanged) {
      InvalidateColumn(focusedColumn_);
      InvalidateColumn(newColumn);
      focusedColumn_ = newColumn;
    }
    if (nodeChanged) DoFocusNode(n, false);
    if (multiSelect && !shiftEmpty) {
      HandleClickSelection(lastFocused, n, shiftState, dragAllowed);
    } else {
      if (shiftEmpty) rangeAnchor_ = n;
      if (!n->States.Has(vsSelected)) AddToSelection(n);
    }
    if (nodeChanged || columnChanged) {
      ScrollIntoView(focusedNode_, sel.Has(toCenterScrollIntoView), !sel.Has(toFullRowSelect));
      DoFocusChange(focusedNode_, focusedColumn_);
    }
  }
  // A drag begins once the pointer has moved past the threshold (a right press with a menu to
  // show never drags).
  if (isAnyHit && dragAllowed && !(button == mbRight && HasPopupMenu(n, newColumn, p))) {
    dragStartPoint_ = p;
    DoStateChange({tsDragPending});
  }
}

void TBaseBriselTree::HandleMouseUp(TMouseButton button, TShiftState shift, const THitInfo& hitInfo) {
  (void)button;
  window_->SetCapture(false);
  TBriselTreeStates s = TreeStates();
  // A drag that never passed the threshold ends here; the release is then an ordinary click.
  if (s.Has(tsDragPending)) DoStateChange({}, {tsDragPending});
  if (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) {
    DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  if (s.Has(tsClearPending)) {
    PBriselNode focused = focusedNode_;
    bool wasSelected = focused && focused->States.Has(vsSelected);
    ClearSelection();
    if (wasSelected) AddToSelection(focused);
  }
  if (s.Has(tsToggleFocusedSelection) && hitInfo.HitNode == focusedNode_ && focusedNode_) {
    if (!focusedNode_->States.Has(vsSelected)) {
      AddToSelection(focusedNode_);
    } else if (!(options_->SelectionOptions().Has(toAlwaysSelectNode) && selectionCount_ == 1)) {
      RemoveFromSelection(focusedNode_);
    }
    InvalidateNode(focusedNode_);
  }
  DoStateChange(
      {}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending, tsDragPending});
  StopTimer(ScrollTimer);
  if (s.Has(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    PBriselNode node = pendingCheckNode_;
    pendingCheckNode_ = nullptr;
    if (node) {
      if (hitInfo.HitNode == node && hitInfo.HitPositions.Has(hiOnItem)) {
        node->CheckState = NormalForm(node->CheckState);
        DoCheckClick(node, pendingCheckState_);
      } else {
        node->CheckState = NormalForm(node->CheckState);
      }
      InvalidateNode(node);
    }
  }
  TBriselTreeColumns& cols = header_->Columns();
  if (cols.ClickIndex >= 0 && cols.ClickIndex == hitInfo.HitColumn && OnColumnClick) {
    OnColumnClick(this, hitInfo.HitColumn, shift);
  }
  if (hitInfo.HitNode) DoNodeClick(hitInfo);
}

void TBaseBriselTree::HandleMouseDblClick(TMouseButton button, TShiftState shift, const THitInfo& hitInfo) {
  (void)button;
  if (header_->Columns().ClickIndex == hitInfo.HitColumn && OnColumnDblClick)
    OnColumnDblClick(this, hitInfo.HitColumn, shift);
  if (hitInfo.HitNode) DoNodeDblClick(hitInfo);
  THitPositions pos = hitInfo.HitPositions;
  if (pos.Has(hiOnItem) && header_->Columns().IsValidColumn(hitInfo.HitColumn) &&
      header_->Columns()[hitInfo.HitColumn]->Fixed() && options_->MiscOptions().Has(toNodeHeightDblClickResize)) {
    PBriselNode node = pos.Has(hiUpperSplitter)   ? GetPreviousVisible(hitInfo.HitNode)
                       : pos.Has(hiLowerSplitter) ? hitInfo.HitNode
                                                  : nullptr;
    bool allowed = true;
    if (node && node != root_ && OnNodeHeightDblClickResize)
      OnNodeHeightDblClickResize(this, node, hitInfo.HitColumn, shift, {hitInfo.HitPoint.X, hitInfo.HitPoint.Y},
                                 allowed);
    if (node && node != root_ && allowed) {
      SetNodeHeight(node, defaultNodeHeight_);
      window_->UpdateNow();
      return;
    }
  }
  if (pos.Has(hiOnItemCheckbox) && hitInfo.HitNode) {
    PBriselNode n = hitInfo.HitNode;
    TCheckState next = DetermineNextCheckState(n->CheckType, n->CheckState);
    if (!n->States.Has(vsDisabled) && DoChecking(n, next)) {
      DoStateChange({tsMouseCheckPending});
      pendingCheckNode_ = n;
      pendingCheckState_ = next;
      n->CheckState = PressedForm(n->CheckState);
      InvalidateNode(n);
    }
    return;
  }
  const bool toggle =
      pos.Has(hiOnItemButton) ||
      (options_->MiscOptions().Has(toToggleOnDblClick) &&
       (pos.Has(hiOnItemButton) || pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon) || pos.Has(hiOnStateIcon) ||
        (options_->SelectionOptions().Has(toFullRowSelect) && hitInfo.HitNode)));
  if (toggle && hitInfo.HitNode) ToggleNode(hitInfo.HitNode);
}

bool TBaseBriselTree::CanSplitterResizeNode(TPoint p, PBriselNode node, TColumnIndex column) {
  bool allowed = options_->MiscOptions().Has(toNodeHeightResize) && node && node != root_ && column >= 0 &&
                 header_->Columns().IsValidColumn(column) && header_->Columns()[column]->Fixed();
  if (OnCanSplitterResizeNode) OnCanSplitterResizeNode(this, p, node, column, allowed);
  return allowed;
}

void TBaseBriselTree::WMMouseMove(TShiftState shift, TPoint p) {
  if (header_->HandleMouseMove(shift, p)) return;
  TBriselTreeStates s = TreeStates();
  if (s.Has(tsNodeHeightTrackPending)) {
    window_->CancelHint();
    StopTimer(ExpandTimer);
    StopTimer(ScrollTimer);
    StopTimer(SearchTimer);
    searchBuffer_.clear();
    DoStateChange({tsNodeHeightTracking},
                  {tsNodeHeightTrackPending, tsIncrementalSearching, tsScrolling, tsScrollPending, tsDragPending});
    s = TreeStates();
  }
  if (s.Has(tsDragPending)) {
    const int32_t t = window_->DragThreshold();
    if (std::abs(p.X - dragStartPoint_.X) > t || std::abs(p.Y - dragStartPoint_.Y) > t) StartDrag();
    return;
  }
  if (s.Has(tsNodeHeightTracking)) {
    bool allowed = true;
    if (heightTrackNode_ && OnNodeHeightTracking)
      OnNodeHeightTracking(this, heightTrackNode_, heightTrackColumn_, shift, heightTrackPoint_, p, allowed);
    if (heightTrackNode_ && allowed)
      SetNodeHeight(heightTrackNode_, static_cast<uint32_t>(std::max(1, p.Y - heightTrackPoint_.Y)));
    return;
  }
  if (options_->MiscOptions().Has(toNodeHeightResize)) {
    THitInfo hit;
    GetHitTestInfoAt(p.X, p.Y, true, hit);
    if (hit.HitPositions.Has(hiOnItem) &&
        (hit.HitPositions.Has(hiUpperSplitter) || hit.HitPositions.Has(hiLowerSplitter))) {
      PBriselNode node = hit.HitPositions.Has(hiUpperSplitter) ? GetPreviousVisible(hit.HitNode) : hit.HitNode;
      if (CanSplitterResizeNode(p, node, hit.HitColumn)) {
        TBriselCursor cursor = crVSplit;
        if (OnGetCursor) OnGetCursor(this, cursor);
        window_->SetCursor(cursor);
        return;
      }
    }
  }
  if (CanAutoScroll()) DoAutoScroll(p.X, p.Y);
  if (!s.Has(tsDrawSelPending) && !s.Has(tsDrawSelecting)) {
    HandleHotTrack(p.X, p.Y);
    TBriselCursor cursor = options_->PaintOptions().Has(toHotTrack) && hotNode_ ? HotCursor : crDefault;
    if (OnGetCursor) OnGetCursor(this, cursor);
    window_->SetCursor(cursor);
    return;
  }
  if (s.Has(tsDrawSelecting)) {
    if (!s.Has(tsScrolling) && CalculateSelectionRect(p.X, p.Y)) {
      HandleDrawSelection();
      Invalidate();
    }
    return;
  }
  // Pending: becomes active past the drag threshold.
  CalculateSelectionRect(p.X, p.Y);
  TRect r = OrderRect(newSelRect_);
  int32_t threshold = window_->DragThreshold();
  if (std::abs(newSelRect_.Right - newSelRect_.Left) > threshold ||
      std::abs(newSelRect_.Bottom - newSelRect_.Top) > threshold) {
    if (s.Has(tsClearPending)) {
      DoStateChange({}, {tsClearPending});
      ClearSelection();
    }
    DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
    if (header_->MainColumn() >= 0) focusedColumn_ = header_->MainColumn();
    lastSelRect_ = {newSelRect_.Left, newSelRect_.Top, newSelRect_.Left, newSelRect_.Top};
    if (HandleDrawSelection()) Invalidate();
  }
  (void)r;
  Invalidate();
}

void TBaseBriselTree::WMMouseLeave() {
  lastHintRect_ = {};
  StopTimer(ExpandTimer);
  DoStateChange({}, {tsHint});
  if (hotNode_) {
    if (OnHotChange) OnHotChange(this, hotNode_, nullptr);
    if (options_->PaintOptions().Has(toHotTrack) || options_->MiscOptions().Has(toCheckSupport))
      InvalidateNode(hotNode_);
    hotNode_ = nullptr;
  }
  header_->HandleMouseLeave();
  if (OnMouseLeave) OnMouseLeave(this);
}

void TBaseBriselTree::HandleHotTrack(int32_t x, int32_t y) {
  THitInfo hit;
  GetHitTestInfoAt(x, y, true, hit);
  if (ShowHint && (hit.HitNode != lastHintNode_ || hit.HitColumn != lastHintColumn_)) {
    window_->CancelHint();
    lastHintNode_ = hit.HitNode;
    lastHintColumn_ = hit.HitColumn;
  }
  PBriselNode newHot = hit.HitNode;
  if (!hit.HitPositions.Has(hiOnItemCheckbox) && !hit.HitPositions.Has(hiOnItemLabel)) {
    if (!options_->SelectionOptions().Has(toFullRowSelect) || hit.HitPositions.Has(hiNowhere)) newHot = nullptr;
  }
  const bool tracking = options_->PaintOptions().Has(toHotTrack) || options_->MiscOptions().Has(toCheckSupport);
  bool changed = false;
  if (newHot != hotNode_ || hit.HitColumn != hotColumn_) {
    if (OnHotChange) OnHotChange(this, hotNode_, newHot);
    if (tracking && hotNode_) InvalidateNode(hotNode_);
    hotNode_ = newHot;
    hotColumn_ = hit.HitColumn;
    changed = true;
  }
  bool buttonHot = hit.HitPositions.Has(hiOnItemButtonExact) && options_->PaintOptions().Has(toHotTrack);
  if (hotNode_) {
    if (buttonHot != hotButton_ || (changed && tracking)) {
      hotButton_ = buttonHot;
      InvalidateNode(hotNode_);
    }
  } else {
    hotButton_ = false;
  }
}

bool TBaseBriselTree::CalculateSelectionRect(int32_t x, int32_t y) {
  y -= HeaderHeight();
  if (TreeStates().Has(tsDrawSelecting)) lastSelRect_ = newSelRect_;
  newSelRect_.Right = std::clamp(ClientToContentX(x), 0, std::max(ClientWidth(), rangeX_));
  newSelRect_.Bottom = std::clamp(y - offsetY_, 0, std::max(ClientHeight(), rangeY_));
  return !(lastSelRect_ == newSelRect_);
}

bool TBaseBriselTree::HandleDrawSelection() {
  if (root_->ChildCount == 0 || !TreeStates().Has(tsDrawSelecting)) return false;
  TRect oldRect = OrderRect(lastSelRect_);
  TRect newRect = OrderRect(newSelRect_);
  ClearTempCache();
  TColumnIndex main = header_->MainColumn();
  int32_t left = 0, right = ClientWidth();
  TAlignment alignment = Alignment;
  if (header_->Columns().IsValidColumn(main)) {
    left = header_->Columns()[main]->Left();
    right = left + header_->Columns()[main]->Width();
    alignment = header_->Columns()[main]->Alignment();
  }
  bool changed = CellRightToLeft(main) ? CollectSelectedNodesRTL(main, left, right, alignment, oldRect, newRect)
                                       : CollectSelectedNodesLTR(main, left, right, alignment, oldRect, newRect);
  if (!changed) return false;
  PackSelection();
  AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCache_.size()), false);
  ClearTempCache();
  Change(nullptr);
  return true;
}

bool TBaseBriselTree::CollectSelectedNodesLTR(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight,
                                              TAlignment alignment, const TRect& oldRect, const TRect& newRect) {
  return CollectSelectedNodes(mainColumn, columnLeft, columnRight, alignment, oldRect, newRect, false);
}

bool TBaseBriselTree::CollectSelectedNodesRTL(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight,
                                              TAlignment alignment, const TRect& oldRect, const TRect& newRect) {
  return CollectSelectedNodes(mainColumn, columnLeft, columnRight, alignment, oldRect, newRect, true);
}

// Right to left, indentation, check box and images run from the column's right edge towards its
// left, and the alignment is mirrored.
bool TBaseBriselTree::CollectSelectedNodes(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight,
                                           TAlignment alignment, const TRect& oldRect, const TRect& newRect, bool rtl) {
  const TBriselPaintOptions paint = options_->PaintOptions();
  const bool withCheck = options_->MiscOptions().Has(toCheckSupport);
  const int32_t checkWidth = CheckImageWidth() + 2;
  const bool toggle = drawSelShiftState_ & ssCtrl;
  const bool simple =
      options_->SelectionOptions().Has(toSimpleDrawSelection) || options_->SelectionOptions().Has(toFullRowSelect);
  int32_t maxY = std::max(oldRect.Bottom, newRect.Bottom);
  int32_t nodeTop;
  PBriselNode run = GetNodeAt(0, std::min(oldRect.Top, newRect.Top), false, nodeTop);
  bool result = false;
  auto overlapsV = [](const TRect& r, int32_t top, int32_t bottom) { return r.Top < bottom && r.Bottom > top; };
  if (rtl) alignment = Mirrored(alignment);
  while (run && nodeTop <= maxY) {
    // The distance of the node's content from the column's reading start.
    int32_t lead = Margin + indent_ * (static_cast<int32_t>(GetNodeLevel(run)) + (paint.Has(toShowRoot) ? 1 : 0));
    int32_t textLead = lead;
    if (withCheck && run->CheckType != ctNone) textLead += checkWidth;
    textLead += ImagesExtent(run, mainColumn);
    int32_t rowBottom = nodeTop + static_cast<int32_t>(NodeHeight(run));
    auto inside = [&](const TRect& r) {
      if (r.IsEmpty() && r.Width() == 0 && r.Height() == 0) return false;
      if (simple) {
        bool hOk = !header_->UseColumns() || r.Left < header_->Columns().TotalWidth();
        bool reached = rtl ? r.Left < columnRight - lead : columnLeft + lead < r.Right;
        return overlapsV(r, nodeTop, rowBottom) && hOk && reached;
      }
      int32_t tl = rtl ? columnLeft : columnLeft + textLead, tr = rtl ? columnRight - textLead : columnRight;
      int32_t w = DoGetNodeWidth(run, mainColumn);
      if (w < tr - tl) {
        if (alignment == taCenter) {
          tl = (tl + tr - w) / 2;
          tr = tl + w;
        } else if (alignment == taRightJustify) {
          tl = tr - w;
        } else {
          tr = tl + w;
        }
      }
      return r.Left < tr && r.Right > tl && overlapsV(r, nodeTop, rowBottom);
    };
    bool inOld = inside(oldRect), inNew = inside(newRect);
    if (inOld != inNew) {
      if (toggle) {
        if (run->States.Has(vsSelected))
          InternalRemoveFromSelection(run);
        else
          InternalCacheNode(run);
      } else if (inNew) {
        InternalCacheNode(run);
      } else {
        InternalRemoveFromSelection(run);
      }
      result = true;
    }
    nodeTop = rowBottom;
    run = GetNextVisibleNoInit(run);
  }
  return result;
}

// =============================================================================================
// Scrolling messages, wheel and automatic scrolling

void TBaseBriselTree::WMScroll(TScrollBarKind bar, TScrollCode code, int32_t pos) {
  if (bar == sbHorizontal) {
    const int32_t page = ClientWidth() - header_->Columns().GetVisibleFixedWidth();
    const int32_t inc = scrollBarOptions_.HorizontalIncrement;
    const int32_t d = UseRightToLeftAlignment() ? -1 : 1;
    switch (code) {
      case SB_LINEUP:
        SetOffsetX(offsetX_ + d * inc);
        break;
      case SB_LINEDOWN:
        SetOffsetX(offsetX_ - d * inc);
        break;
      case SB_PAGEUP:
        SetOffsetX(offsetX_ + d * page);
        break;
      case SB_PAGEDOWN:
        SetOffsetX(offsetX_ - d * page);
        break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK:
        DoStateChange({tsThumbTracking});
        SetOffsetX(OffsetXFromBar(pos));
        break;
      // The bar's ends are its left and right ends, also when the layout reads right to left.
      case SB_TOP:
        SetOffsetX(OffsetXFromBar(0));
        break;
      case SB_BOTTOM:
        SetOffsetX(OffsetXFromBar(rangeX_));
        break;
      case SB_ENDSCROLL:
        DoStateChange({}, {tsThumbTracking});
        UpdateHorizontalScrollBar(false);
        break;
    }
    return;
  }
  const int32_t inc = scrollBarOptions_.VerticalIncrement;
  switch (code) {
    case SB_LINEUP:
      SetOffsetY(offsetY_ + inc);
      break;
    case SB_LINEDOWN:
      SetOffsetY(offsetY_ - inc);
      break;
    case SB_PAGEUP:
      SetOffsetY(offsetY_ + ClientHeight());
      break;
    case SB_PAGEDOWN:
      SetOffsetY(offsetY_ - ClientHeight());
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      DoStateChange({tsThumbTracking});
      SetOffsetY(-pos);
      break;
    case SB_TOP:
      SetOffsetY(0);
      break;
    case SB_BOTTOM:
      SetOffsetY(-static_cast<int32_t>(root_->TotalHeight));
      break;
    case SB_ENDSCROLL:
      DoStateChange({}, {tsThumbTracking});
      UpdateScrollBars(true);
      break;
  }
}

void TBaseBriselTree::WMMouseWheel(int32_t delta, TShiftState shift, TPoint) {
  DoStateChange({tsWheelScrolling});
  struct TLeave {
    TBaseBriselTree* t;
    ~TLeave() { t->DoStateChange({}, {tsWheelScrolling}); }
  } leave{this};
  const double factor = delta / 120.0;
  const int32_t lines = window_->WheelScrollLines();
  int32_t d;
  if (ClientHeight() >= rangeY_ || (shift & ssShift)) {
    if (shift & ssCtrl)
      d = static_cast<int32_t>(factor * (ClientWidth() - header_->Columns().GetVisibleFixedWidth()));
    else
      d = static_cast<int32_t>(factor * lines * header_->Columns().GetScrollWidth());
    SetOffsetX(offsetX_ + (UseRightToLeftAlignment() ? -d : d));
  } else {
    if ((shift & ssCtrl) || lines == -1)
      d = static_cast<int32_t>(factor * ClientHeight());
    else
      d = static_cast<int32_t>(factor * lines * static_cast<int32_t>(defaultNodeHeight_));
    SetOffsetY(offsetY_ + d);
  }
  if (ShowHint && d != 0) lastHintRect_ = {};
}

bool TBaseBriselTree::CanAutoScroll() const {
  TBriselTreeStates s = TreeStates();
  return options_->AutoOptions().Has(toAutoScroll) && header_->States.Empty() &&
         (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting) || s.Has(tsDragging));
}

TScrollDirections TBaseBriselTree::DetermineScrollDirections(int32_t x, int32_t y) {
  TScrollDirections result;
  if (!CanAutoScroll()) return result;
  const int32_t zone = static_cast<int32_t>(defaultNodeHeight_);
  const int32_t cw = ClientWidth();
  if (x < zone && effectiveOffsetX_ != 0) result.Include(sdLeft);
  if (cw + effectiveOffsetX_ < rangeX_ && x > cw - zone) result.Include(sdRight);
  if (ClientHeight() - offsetY_ < rangeY_ && y > window_->ClientHeight() - zone) result.Include(sdDown);
  int32_t ry = y - HeaderHeight();
  if (ry > 0 && ry < zone && offsetY_ != 0) result.Include(sdUp);
  if (!result.Empty()) {
    if (!autoScrollStamped_) {
      autoScrollStart_ = timeGetTime();
      autoScrollStamped_ = true;
    }
    if (timeGetTime() - autoScrollStart_ < AutoScrollDelay) result = {};
  }
  return result;
}

void TBaseBriselTree::DoAutoScroll(int32_t x, int32_t y) {
  scrollDirections_ = DetermineScrollDirections(x, y);
  TBriselTreeStates s = TreeStates();
  if (!scrollDirections_.Empty() && !s.Has(tsScrolling) && !s.Has(tsScrollPending)) {
    DoStateChange({tsScrollPending});
    window_->SetTimer(ScrollTimer, AutoScrollDelay);
  } else if (scrollDirections_.Empty() && (s.Has(tsScrolling) || s.Has(tsScrollPending))) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

void TBaseBriselTree::DoTimerScroll() {
  int32_t dx = 0, dy = 0;
  if (scrollDirections_.Has(sdUp)) {
    dy = std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    if (offsetY_ == 0) scrollDirections_.Exclude(sdUp);
  }
  if (scrollDirections_.Has(sdDown)) {
    dy = -std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    if (ClientHeight() - offsetY_ >= rangeY_) scrollDirections_.Exclude(sdDown);
  }
  if (scrollDirections_.Has(sdLeft)) {
    dx = scrollBarOptions_.HorizontalIncrement;
    if (effectiveOffsetX_ == 0) scrollDirections_.Exclude(sdLeft);
  }
  if (scrollDirections_.Has(sdRight)) {
    dx = -scrollBarOptions_.HorizontalIncrement;
    if (effectiveOffsetX_ + ClientWidth() >= rangeX_) scrollDirections_.Exclude(sdRight);
  }
  if (UseRightToLeftAlignment()) dx = -dx;
  if (dx != 0 || dy != 0) {
    DoSetOffsetXY({offsetX_ + dx, offsetY_ + dy},
                  {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
  }
  if (scrollDirections_.Empty()) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

// =============================================================================================
// Keyboard, focus and incremental search

void TBaseBriselTree::WMKeyDown(uint32_t key, TShiftState shift) {
  if (header_->States.Has(hsDragging) || header_->States.Has(hsColumnWidthTracking)) {
    if (key == VK_ESCAPE) {
      header_->HandleCancel();
      return;
    }
  }
  if (!DoKeyAction(key, shift)) return;
  TBriselTreeStates s = TreeStates();
  if (s.Has(tsKeyCheckPending) && key != VK_SPACE) {
    DoStateChange({}, {tsKeyCheckPending});
    if (pendingCheckNode_) {
      pendingCheckNode_->CheckState = NormalForm(pendingCheckNode_->CheckState);
      RepaintNode(pendingCheckNode_);
      pendingCheckNode_ = nullptr;
    }
  }
  const TBriselSelectionOptions sel = options_->SelectionOptions();
  const bool isNavigation = key == VK_BACK || key == VK_TAB || key == VK_PRIOR || key == VK_NEXT || key == VK_END ||
                            key == VK_HOME || key == VK_LEFT || key == VK_UP || key == VK_RIGHT || key == VK_DOWN;
  if (isNavigation && root_->ChildCount > 0) {
    const bool ctrl = shift & ssCtrl;
    const bool shiftMulti = (shift & ssShift) && sel.Has(toMultiSelect);
    const bool columnPaging = (shift & ssShift) && (shift & ssAlt) && !ctrl && (key == VK_PRIOR || key == VK_NEXT);
    const bool gridKeys = sel.Has(toExtendedFocus) && options_->MiscOptions().Has(toGridExtensions);
    bool rangeSelect = (key == VK_PRIOR || key == VK_NEXT || key == VK_END || key == VK_HOME) && shiftMulti;
    bool repaint = rangeSelect || selectionCount_ > 1;
    bool clearSelection = shift == 0 || (options_->MiscOptions().Has(toGridExtensions) && !(shift & ssShift)) ||
                          !sel.Has(toMultiSelect) || key == VK_BACK || key == VK_TAB;
    PBriselNode oldFocus = focusedNode_;
    if (!oldFocus && shift != 0) oldFocus = GetFirstVisible();
    if (!rangeAnchor_) rangeAnchor_ = selectionCount_ > 0 ? GetFirstSelected() : GetFirst();
    PBriselNode node = nullptr;
    bool handled = true;
    switch (key) {
      case VK_BACK:
        if (s.Has(tsIncrementalSearching)) {
          DoStateChange({tsIncrementalSearchPending});
        } else if (focusedNode_ && focusedNode_->Parent != root_) {
          SetFocusedNode(focusedNode_->Parent);
        }
        break;
      case VK_TAB:
        if (sel.Has(toExtendedFocus) && header_->UseColumns()) TabToNextCell(shift & ssShift);
        break;
      case VK_PRIOR:
        if (ctrl && (shift & ssShift)) {
          SetOffsetX(offsetX_ + ClientWidth());
        } else if (columnPaging) {
          PageColumns(false);
        } else if (ctrl) {
          SetOffsetY(offsetY_ + ClientHeight());
        } else {
          node = focusedNode_ ? focusedNode_ : GetFirstVisible();
          int32_t sum = 0;
          for (PBriselNode p = GetPreviousVisible(node);
               p && static_cast<int32_t>(NodeHeight(node)) + sum < ClientHeight(); p = GetPreviousVisible(node)) {
            node = p;
            sum += static_cast<int32_t>(NodeHeight(p));
          }
          SetFocusedNode(node);
        }
        break;
      case VK_NEXT:
        if (ctrl && (shift & ssShift)) {
          SetOffsetX(offsetX_ - ClientWidth());
        } else if (columnPaging) {
          PageColumns(true);
        } else if (ctrl) {
          SetOffsetY(offsetY_ - ClientHeight());
        } else {
          node = focusedNode_ ? focusedNode_ : GetLastVisible();
          int32_t sum = 0;
          for (PBriselNode x = GetNextVisible(node); x && static_cast<int32_t>(NodeHeight(node)) + sum < ClientHeight();
               x = GetNextVisible(node)) {
            sum += static_cast<int32_t>(NodeHeight(node));
            node = x;
          }
          SetFocusedNode(node);
        }
        break;
      case VK_END:
      case VK_HOME: {
        // Right to left, Home aims at the far end and End at the near one.
        const bool toEnd = (key == VK_END) != UseRightToLeftAlignment();
        node = toEnd ? GetLastVisible() : GetFirstVisible();
        TColumnIndex column = NoColumn;
        if (header_->UseColumns()) {
          // The first column from that end that may take the focus.
          TBriselTreeColumns& cols = header_->Columns();
          column = toEnd ? cols.GetLastVisibleColumn(true) : cols.GetFirstVisibleColumn(true);
          while (column >= 0 && !DoFocusChanging(focusedNode_, focusedNode_, focusedColumn_, column)) {
            column = toEnd ? cols.GetPreviousVisibleColumn(column, true) : cols.GetNextVisibleColumn(column, true);
          }
          if (column < 0) break;
        }
        const bool gridExtensions = options_->MiscOptions().Has(toGridExtensions);
        if ((shift & (ssCtrl | ssShift | ssAlt)) == ssCtrl && !gridExtensions) {
          ScrollIntoView(node, sel.Has(toCenterScrollIntoView));
          SetOffsetX(key == VK_HOME && !UseRightToLeftAlignment() ? 0 : -rangeX_);
        } else {
          if (!(gridExtensions && !ctrl)) SetFocusedNode(node);
          if (gridExtensions && !sel.Has(toFullRowSelect)) SetFocusedColumn(column);
        }
        break;
      }
      case VK_LEFT:
        if (ctrl) {
          SetOffsetX(offsetX_ + (UseRightToLeftAlignment() ? -1 : 1) * header_->Columns().GetScrollWidth());
        } else if (gridKeys) {
          TColumnIndex c = header_->Columns().GetPreviousVisibleColumn(focusedColumn_, true);
          if (c >= 0) SetFocusedColumn(c);
        } else if (focusedNode_ && focusedNode_->States.Has(vsExpanded) && focusedNode_->ChildCount > 0 && shift == 0) {
          ToggleNode(focusedNode_);
        } else if (!focusedNode_) {
          SetFocusedNode(GetFirstVisible());
        } else if (focusedNode_->Parent != root_) {
          PBriselNode parent = focusedNode_->Parent;
          if (shiftMulti) {
            if (focusedNode_ == parent->FirstChild && rangeAnchor_ && CompareNodePositions(parent, rangeAnchor_) > 0)
              RemoveFromSelection(focusedNode_);
            else
              rangeSelect = true;
          }
          SetFocusedNode(parent);
        }
        break;
      case VK_RIGHT:
        if (ctrl) {
          SetOffsetX(offsetX_ - (UseRightToLeftAlignment() ? -1 : 1) * header_->Columns().GetScrollWidth());
        } else if (gridKeys) {
          TColumnIndex c = header_->Columns().GetNextVisibleColumn(focusedColumn_, true);
          if (c >= 0) SetFocusedColumn(c);
        } else if (focusedNode_ && !focusedNode_->States.Has(vsExpanded) && focusedNode_->States.Has(vsHasChildren) &&
                   shift == 0) {
          ToggleNode(focusedNode_);
        } else if (!focusedNode_) {
          SetFocusedNode(GetFirstVisible());
        } else if (focusedNode_->States.Has(vsExpanded)) {
          PBriselNode c = GetFirstVisible(focusedNode_);
          if (c) {
            if (shiftMulti && rangeAnchor_ && CompareNodePositions(c, rangeAnchor_) < 0)
              RemoveFromSelection(focusedNode_);
            SetFocusedNode(c);
          }
        }
        break;
      case VK_UP:
        if (ctrl) {
          SetOffsetY(offsetY_ + static_cast<int32_t>(defaultNodeHeight_));
        } else {
          node = focusedNode_ ? GetPreviousVisible(focusedNode_) : GetLastVisible();
          if (!node) {
            InvalidateNode(focusedNode_);
          } else {
            if (shiftMulti && oldFocus && CompareNodePositions(oldFocus, rangeAnchor_) > 0) {
              RemoveFromSelection(focusedNode_);
            }
            if (focusedColumn_ < 0) focusedColumn_ = header_->MainColumn();
            SetFocusedNode(node);
          }
        }
        break;
      case VK_DOWN:
        if (ctrl) {
          SetOffsetY(offsetY_ - static_cast<int32_t>(defaultNodeHeight_));
        } else {
          node = focusedNode_ ? GetNextVisible(focusedNode_) : GetFirstVisible();
          if (!node) {
            InvalidateNode(focusedNode_);
          } else {
            if (shiftMulti && oldFocus && CompareNodePositions(oldFocus, rangeAnchor_) < 0) {
              RemoveFromSelection(focusedNode_);
            }
            if (focusedColumn_ < 0) focusedColumn_ = header_->MainColumn();
            SetFocusedNode(node);
          }
        }
        break;
      default:
        handled = false;
        break;
    }
    // Scrolling keys and column paging leave the selection alone.
    if (handled && !columnPaging && !(ctrl && (key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT))) {
      bool cleared = false;
      if (clearSelection &&
          !(focusedNode_ == oldFocus && selectionCount_ == 1 && focusedNode_ && focusedNode_->States.Has(vsSelected))) {
        ClearSelection();
        cleared = true;
      }
      if (shift == 0 && focusedNode_) {
        rangeAnchor_ = focusedNode_;
        lastSelectionLevel_ = static_cast<int32_t>(GetNodeLevel(focusedNode_));
      }
      if (focusedNode_) {
        if (rangeSelect) ToggleSelection(oldFocus, focusedNode_);
        if (cleared || focusedNode_ != oldFocus) AddToSelection(focusedNode_);
      }
      if (repaint) Invalidate();
    }
    return;
  }
  // Other keys.
  switch (key) {
    case VK_ESCAPE:
      if (s.Has(tsDrawSelPending) || s.Has(tsDrawSelecting)) {
        DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
        Invalidate();
      }
      break;
    case VK_SPACE:
      if (options_->MiscOptions().Has(toCheckSupport) && focusedNode_ && focusedNode_->CheckType != ctNone &&
          !s.Has(tsKeyCheckPending) && !s.Has(tsMouseCheckPending) && !focusedNode_->States.Has(vsDisabled)) {
        TCheckState next = DetermineNextCheckState(focusedNode_->CheckType, focusedNode_->CheckState);
        if (DoChecking(focusedNode_, next)) {
          DoStateChange({tsKeyCheckPending});
          pendingCheckNode_ = focusedNode_;
          pendingCheckState_ = next;
          focusedNode_->CheckState = PressedForm(focusedNode_->CheckState);
          RepaintNode(focusedNode_);
        }
      } else {
        DoStateChange({tsIncrementalSearchPending});
      }
      break;
    case VK_APPS:
      if (focusedNode_) {
        // At the middle of the focused cell's text.
        TRect r = GetDisplayRect(focusedNode_, focusedColumn_, true);
        int32_t w = std::min(DoGetNodeWidth(focusedNode_, focusedColumn_), r.Width());
        DoPopupMenu(focusedNode_, focusedColumn_, {r.Left + w / 2, (r.Top + r.Bottom) / 2});
      } else {
        DoPopupMenu(nullptr, focusedColumn_, {-1, -1});
      }
      break;
    case 0x41:
    case 0x61:
      if (shift & ssCtrl)
        SelectAll(true);
      else
        DoStateChange({tsIncrementalSearchPending});
      break;
    case VK_MULTIPLY:
      if (s.Has(tsIncrementalSearching))
        DoStateChange({tsIncrementalSearchPending});
      else if (focusedNode_)
        FullExpand(focusedNode_);
      break;
    case VK_ADD:
      if (s.Has(tsIncrementalSearching))
        DoStateChange({tsIncrementalSearchPending});
      else if (shift & ssCtrl) {
        if ((shift & ssShift) && !options_->MiscOptions().Has(toReverseFullExpandHotKey))
          FullExpand();
        else
          header_->AutoFitColumns(smaUseColumnOption);
      } else if (focusedNode_ && !focusedNode_->States.Has(vsExpanded)) {
        ToggleNode(focusedNode_);
      }
      break;
    case VK_SUBTRACT:
      if (s.Has(tsIncrementalSearching))
        DoStateChange({tsIncrementalSearchPending});
      else if (shift & ssCtrl) {
        if ((shift & ssShift) && !options_->MiscOptions().Has(toReverseFullExpandHotKey))
          FullCollapse();
        else
          header_->RestoreColumns();
      } else if (focusedNode_ && focusedNode_->States.Has(vsExpanded)) {
        ToggleNode(focusedNode_);
      }
      break;
    case VK_DIVIDE:
      if (s.Has(tsIncrementalSearching))
        DoStateChange({tsIncrementalSearchPending});
      else if (focusedNode_)
        FullCollapse(focusedNode_);
      break;
    case VK_F1:
      ShowHelpForFocus();
      break;
    default: {
      bool ctrl = shift & ssCtrl, alt = shift & ssAlt;
      if (ctrl == alt && key > 31) DoStateChange({tsIncrementalSearchPending});
      break;
    }
  }
}

void TBaseBriselTree::WMKeyUp(uint32_t key, TShiftState) {
  if (key == VK_TAB) EnsureNodeFocused();
  if (key == VK_SPACE && TreeStates().Has(tsKeyCheckPending)) {
    DoStateChange({}, {tsKeyCheckPending});
    PBriselNode node = pendingCheckNode_;
    pendingCheckNode_ = nullptr;
    if (node) {
      node->CheckState = NormalForm(node->CheckState);
      if (node == focusedNode_) DoCheckClick(node, pendingCheckState_);
      InvalidateNode(node);
    }
  }
}

void TBaseBriselTree::WMChar(char32_t ch) {
  if (TreeStates().Has(tsIncrementalSearchPending)) {
    HandleIncrementalSearch(ch);
    DoStateChange({}, {tsIncrementalSearchPending});
  }
}

int32_t TBaseBriselTree::DoIncrementalSearch(PBriselNode node, const std::string& text) {
  int32_t result = 0;
  if (OnIncrementalSearch) OnIncrementalSearch(this, node, text, result);
  return result;
}

void TBaseBriselTree::HandleIncrementalSearch(char32_t charCode) {
  StopTimer(SearchTimer);
  if (incrementalSearch_ == isNone) return;
  if (charCode != 0) {
    DoStateChange({tsIncrementalSearching});
    const bool backspace = charCode == 8;
    if (!(backspace && searchBuffer_.empty())) {
      std::string ch = backspace ? std::string() : Utf8Of(charCode);
      PBriselNode start = nullptr;
      if (IncrementalSearchStart == ssFocusedNode)
        start = focusedNode_;
      else if (IncrementalSearchStart == ssLastHit)
        start = lastSearchNode_;
      if (start && incrementalSearch_ == isInitializedOnly && !start->States.Has(vsInitialized)) start = nullptr;
      if (start && incrementalSearch_ == isVisibleOnly && (!FullyVisible(start) || IsEffectivelyFiltered(start)))
        start = nullptr;
      PBriselNode stopNode = start;
      bool forward = IncrementalSearchDirection == sdForward;
      if (backspace) forward = !forward;
      const bool singleLetter = !backspace && CharStarts(searchBuffer_).size() == 1 && searchBuffer_ == ch && start &&
                                DoIncrementalSearch(start, searchBuffer_ + ch) != 0;
      auto next = [&](PBriselNode n) -> PBriselNode {
        switch (incrementalSearch_) {
          case isInitializedOnly:
            return forward ? GetNextNoInit(n) : GetPreviousNoInit(n);
          case isVisibleOnly:
            return forward ? GetNextVisible(n) : GetPreviousVisible(n);
          default:
            return forward ? GetNext(n) : GetPrevious(n);
        }
      };
      auto first = [&]() -> PBriselNode {
        switch (incrementalSearch_) {
          case isInitializedOnly:
            return forward ? GetFirstNoInit() : GetLastNoInit();
          case isVisibleOnly:
            return forward ? GetFirstVisible() : GetLastVisible();
          default:
            return forward ? GetFirst() : GetLast();
        }
      };
      PBriselNode run;
      if (searchBuffer_.empty() || !start || singleLetter || backspace) {
        run = start ? next(start) : first();
        if (!run) run = first();
      } else {
        run = start;
      }
      std::string text = singleLetter ? searchBuffer_ : backspace ? DropLastChar(searchBuffer_) : searchBuffer_ + ch;
      PBriselNode hit = nullptr;
      PBriselNode begin = run;
      for (PBriselNode n = begin; n;) {
        if (DoIncrementalSearch(n, text) == 0) {
          hit = n;
          break;
        }
        n = next(n);
        if (!n) n = first();  // wrap around once the end is reached
        if (n == begin) break;
        if (stopNode && n == stopNode) {
          if (DoIncrementalSearch(n, text) == 0) hit = n;
          break;
        }
      }
      if (hit) {
        ClearSelection();
        searchBuffer_ = text;
        lastSearchNode_ = hit;
        SetFocusedNode(hit);
        SetSelected(hit, true);
      } else if (window_) {
        window_->Beep();
      }
    }
  }
  if (window_) window_->SetTimer(SearchTimer, IncrementalSearchTimeout);
}

void TBaseBriselTree::WMSetFocus() {
  if (!(selectionCount_ == 0 && options_->PaintOptions().Has(toGhostedIfUnfocused))) Invalidate();
  EnsureNodeSelected();
}

void TBaseBriselTree::WMKillFocus() {
  if (window_) window_->CancelHint();
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  StopTimer(SearchTimer);
  searchBuffer_.clear();
  lastSearchNode_ = nullptr;
  DoStateChange({}, {tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending,
                     tsDragPending, tsIncrementalSearching});
  header_->HandleCancel();
  Invalidate();
}

void TBaseBriselTree::WMCreate() {
  DoStateChange({tsWindowCreating});
  // A header height or constraint set before the window existed is applied now.
  if (header_->States.Has(hsNeedScaling)) header_->RescaleHeader();
  if (header_->Options().Has(hoAutoResize)) header_->Columns().AdjustAutoSize(InvalidColumn);
  DoStateChange({}, {tsWindowCreating});
  UpdateScrollBars(false);
}

void TBaseBriselTree::WMSize() {
  if (TreeStates().Has(tsSizing)) return;
  DoStateChange({tsSizing});
  struct TLeave {
    TBaseBriselTree* t;
    ~TLeave() { t->DoStateChange({}, {tsSizing}); }
  } leave{this};
  header_->UpdateSpringColumns();
  header_->HandleSize();
  if (ClientHeight() > 0) UpdateScrollBars(true);
}

void TBaseBriselTree::WMTimer(uint32_t id) {
  switch (id) {
    case ExpandTimer:
      DoDragExpand();
      break;
    case ScrollTimer:
      if (TreeStates().Has(tsScrollPending)) {
        window_->CancelHint();
        window_->SetTimer(ScrollTimer, AutoScrollInterval);
        DoStateChange({tsScrolling}, {tsScrollPending});
      }
      DoTimerScroll();
      break;
    case ChangeTimer:
      DoChange(lastChangedNode_);
      break;
    case StructureChangeTimer:
      DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
      break;
    case SearchTimer:
      DoStateChange({}, {tsIncrementalSearching});
      StopTimer(SearchTimer);
      searchBuffer_.clear();
      lastSearchNode_ = nullptr;
      break;
    default:
      break;
  }
}

// =============================================================================================
// Hints

TRect TBriselTreeHintWindow::CalcHintRect(int32_t maxWidth, const std::string& hint, const TBriselHintData* data) {
  (void)maxWidth;
  (void)hint;
  if (!data) return {};
  HintData = *data;
  // A text hint is measured and placed by the toolkit's tooltip.
  return OwnerDrawn() ? HintData.HintRect : TRect{};
}

bool TBriselTreeHintWindow::OwnerDrawn() const {
  return dynamic_cast<TCustomBriselDrawTree*>(HintData.Tree) && HintData.Node && HintData.HintKind == vhkOwnerDraw;
}

void TBriselTreeHintWindow::Paint(TBriselCanvas& canvas, int32_t width, int32_t height) {
  canvas.FillRectColor({0, 0, width, height}, clInfoBk);
  if (!OwnerDrawn()) return;
  canvas.Font = HintData.Tree->Font;
  canvas.Font.Color = clInfoText;
  HintData.Tree->DoDrawHint(canvas, HintData.Node, {0, 0, width - 2, height - 2}, HintData.Column);
}

bool TBaseBriselTree::CMHintOwnerDraw(TSize& size) {
  const TRect r = hintWindow_.CalcHintRect(0, lastHintText_, &hintData_);
  if (!hintWindow_.OwnerDrawn() || r.IsEmpty()) return false;
  size = {r.Width(), r.Height()};
  return true;
}

void TBaseBriselTree::PaintHint(TBriselCanvas& canvas, TSize size) {
  // The window is two pixels wider and higher than the owner's size.
  hintWindow_.Paint(canvas, size.cx + 2, size.cy + 2);
}

void TBaseBriselTree::HintHidden() { hintWindow_.Hidden(); }

void TBaseBriselTree::DoDrawHint(TBriselCanvas& canvas, PBriselNode node, const TRect& r, TColumnIndex column) {
  if (OnDrawHint) OnDrawHint(this, &canvas, node, r, column);
}

void TBaseBriselTree::DoGetHintSize(PBriselNode node, TColumnIndex column, TRect& r) {
  if (OnGetHintSize) OnGetHintSize(this, node, column, r);
}

void TBaseBriselTree::DoGetHintKind(PBriselNode node, TColumnIndex column, TBriselHintKind& kind) {
  kind = GetDefaultHintKind();
  if (OnGetHintKind) OnGetHintKind(this, node, column, kind);
}

std::string TBaseBriselTree::DoGetImageText(PBriselNode node, TBriselImageKind kind, TColumnIndex column) {
  std::string text;
  if (OnGetImageText) OnGetImageText(this, node, kind, column, text);
  return text;
}

void TBaseBriselTree::DoNodeCopied(PBriselNode node) {
  if (OnNodeCopied) OnNodeCopied(this, node);
}

void TBaseBriselTree::DoNodeMoved(PBriselNode node) {
  if (OnNodeMoved) OnNodeMoved(this, node);
}

bool TBaseBriselTree::DoNodeCopying(PBriselNode node, PBriselNode target) {
  bool allowed = true;
  if (OnNodeCopying) OnNodeCopying(this, node, target, allowed);
  return allowed;
}

bool TBaseBriselTree::DoNodeMoving(PBriselNode node, PBriselNode target) {
  bool allowed = true;
  if (OnNodeMoving) OnNodeMoving(this, node, target, allowed);
  return allowed;
}

std::string TBaseBriselTree::DoGetNodeHint(PBriselNode, TColumnIndex, TBriselTooltipLineBreakStyle& style) {
  style = hlbDefault;
  return Hint;
}

std::string TBaseBriselTree::DoGetNodeTooltip(PBriselNode, TColumnIndex, TBriselTooltipLineBreakStyle& style) {
  style = hlbDefault;
  return Hint;
}

bool TBaseBriselTree::CMHintShow(TPoint cursor, std::string& text, TPoint& hintPos, TRect& cursorRect) {
  if (lastHintRect_.Contains(cursor)) return false;
  TBriselTreeStates s = TreeStates();
  if (!ShowHint || s.Has(tsDrawSelecting) || s.Has(tsPainting) || s.Has(tsScrolling) || !header_->States.Empty()) {
    return false;
  }
  THitInfo hit;
  GetHitTestInfoAt(cursor.X, cursor.Y, true, hit);
  bool result = true, show = false;
  std::string defaultText;
  hintData_ = {};
  TColumnIndex hintColumn = hit.HitColumn;
  TRect rect;
  auto shortHint = [&] {
    size_t bar = Hint.find('|');
    return bar == std::string::npos ? Hint : Hint.substr(0, bar);
  };
  if (header_->UseColumns() && header_->Options().Has(hoShowHint) && header_->InHeader(cursor)) {
    TColumnIndex c = header_->Columns().ColumnFromPosition(cursor);
    if (c < 0 || s.Has(tsLeftButtonDown)) {
      result = false;
    } else {
      defaultText = header_->Columns()[c]->Hint;
      hintColumn = c;
      int32_t l, r;
      header_->Columns().GetColumnBounds(c, l, r);
      rect = {l, 0, r, header_->Height()};
      if (defaultText.empty())
        result = false;
      else
        show = true;
    }
  } else if (HintMode == hmDefault) {
    text = shortHint();
    hintPos = cursor;
    return !text.empty();
  } else if (!hit.HitNode || hit.HitColumn < NoColumn) {
    if (HintMode == hmHintAndDefault) {
      text = shortHint();
      hintPos = cursor;
      return !text.empty();
    }
    result = false;
  } else {
    // An owner-drawn hint needs a size from the owner; without one there is no hint.
    DoGetHintKind(hit.HitNode, hit.HitColumn, hintData_.HintKind);
    if (hintData_.HintKind == vhkOwnerDraw) {
      DoGetHintSize(hit.HitNode, hit.HitColumn, hintData_.HintRect);
      if (hintData_.HintRect.IsEmpty()) result = false;
    }
    int32_t colLeft = 0, colRight = ClientWidth();
    if (hit.HitColumn >= 0) {
      header_->Columns().GetColumnBounds(hit.HitColumn, colLeft, colRight);
      if (options_->AutoOptions().Has(toAutoSpanColumns)) {
        for (TColumnIndex n = header_->Columns().GetNextVisibleColumn(hit.HitColumn);
             n >= 0 && ColumnIsEmpty(hit.HitNode, n); n = header_->Columns().GetNextVisibleColumn(n)) {
          int32_t l2, r2;
          header_->Columns().GetColumnBounds(n, l2, r2);
          colRight = r2;
        }
      }
    }
    if (HintMode == hmTooltip) {
      if (!hit.HitNode->States.Has(vsMultiline)) {
        rect = GetDisplayRect(hit.HitNode, hit.HitColumn, true, true, true);
        TRect m = DoGetCellContentMargin(hit.HitNode, hit.HitColumn);
        const int32_t winH = window_->ClientHeight();
        show = rect.Contains(cursor) && colLeft <= cursor.X && cursor.X <= colRight &&
               (rect.Right + m.Right > std::min(colRight - 1, ClientWidth()) || rect.Left < std::max(colLeft, 0) ||
                rect.Bottom + m.Bottom > winH || rect.Top < HeaderHeight());
      } else {
        show = hit.HitPositions.Has(hiOnItemLabel);
        rect = GetDisplayRect(hit.HitNode, hit.HitColumn, true, false, false);
      }
      if (!show) result = false;
    } else {
      rect = GetDisplayRect(hit.HitNode, hit.HitColumn, false, false, false);
      rect.Left = colLeft;
      rect.Right = colRight;
      show = true;
    }
  }
  if (show && result) {
    lastHintRect_ = rect;
    TBriselTooltipLineBreakStyle style = hlbDefault;
    if (!defaultText.empty())
      text = defaultText;
    else if (HintMode == hmTooltip)
      text = DoGetNodeTooltip(hit.HitNode, hit.HitColumn, style);
    else
      text = DoGetNodeHint(hit.HitNode, hit.HitColumn, style);
    hintPos = {rect.Left, rect.Top};
    cursorRect = rect;
    lastHintText_ = text;
    hintData_.Tree = this;
    hintData_.Node = defaultText.empty() ? hit.HitNode : nullptr;
    hintData_.Column = hintColumn;
    hintData_.DefaultHint = defaultText;
    hintData_.HintText = text;
  } else {
    lastHintRect_ = {};
  }
  if (result && show)
    DoStateChange({tsHint});
  else
    DoStateChange({}, {tsHint});
  return result && show;
}

// =============================================================================================
// Drag and drop

TDropMode TBaseBriselTree::DetermineDropMode(TPoint p, THitInfo& hitInfo, const TRect& nodeRect) {
  if (!hitInfo.HitNode) return dmNowhere;
  THitPositions pos = hitInfo.HitPositions;
  if (pos.Has(hiOnItemLabel) || pos.Has(hiOnNormalIcon) || pos.Has(hiOnStateIcon) ||
      !options_->PaintOptions().Has(toShowDropmark)) {
    return dmOnNode;
  }
  return p.Y < (nodeRect.Top + nodeRect.Bottom) / 2 ? dmAbove : dmBelow;
}

bool TBaseBriselTree::DoDragOver(void* source, TShiftState shift, TDragState state, TPoint p, TDropMode mode) {
  bool accept = false;
  if (OnDragOver) OnDragOver(this, source, shift, state, p, mode, accept);
  return accept;
}

void TBaseBriselTree::DoDragDrop(void* source, TShiftState shift, TPoint p, TDropMode mode) {
  if (OnDragDrop) OnDragDrop(this, source, shift, p, mode);
}

int32_t TBaseBriselTree::DragOverAt(void* source, TShiftState keyState, TDragState dragState, TPoint p) {
  TScrollDirections dirs = DetermineScrollDirections(p.X, p.Y);
  if (!dirs.Empty()) {
    int32_t dx = 0, dy = 0;
    if (dirs.Has(sdUp) && offsetY_ != 0) dy = std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    if (dirs.Has(sdDown) && ClientHeight() - offsetY_ != rangeY_)
      dy = -std::min(scrollBarOptions_.VerticalIncrement, ClientHeight());
    if (dirs.Has(sdLeft) && effectiveOffsetX_ != 0) dx = scrollBarOptions_.HorizontalIncrement;
    if (dirs.Has(sdRight) && effectiveOffsetX_ + ClientWidth() != rangeX_) dx = -scrollBarOptions_.HorizontalIncrement;
    if (UseRightToLeftAlignment()) dx = -dx;
    DoSetOffsetXY({offsetX_ + dx, offsetY_ + dy},
                  {suoRepaintHeader, suoRepaintScrollBars, suoScrollClientArea, suoUpdateScrollBars});
  }
  TShiftState shift = keyState;
  TBriselTreeStates s = TreeStates();
  if (s.Has(tsLeftButtonDown)) shift |= ssLeft;
  if (s.Has(tsMiddleButtonDown)) shift |= ssMiddle;
  if (s.Has(tsRightButtonDown)) shift |= ssRight;
  THitInfo hit;
  GetHitTestInfoAt(p.X, p.Y, true, hit);
  TRect r = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : TRect{};
  TDropMode mode = DetermineDropMode(p, hit, r);
  if (hit.HitNode != dropTargetNode_ || mode != lastDropMode_) {
    lastDropMode_ = mode;
    if (hit.HitNode == dropTargetNode_) {
      window_->InvalidateRect(r);
    } else {
      StopTimer(ExpandTimer);
      PBriselNode old = dropTargetNode_;
      dropTargetNode_ = hit.HitNode;
      if (focusedColumn_ < 0) focusedColumn_ = header_->MainColumn();
      if (old) InvalidateNode(old);
      if (dropTargetNode_) InvalidateNode(dropTargetNode_);
      if (options_->AutoOptions().Has(toAutoDropExpand) && dropTargetNode_ &&
          dropTargetNode_->States.Has(vsHasChildren)) {
        window_->SetTimer(ExpandTimer, AutoExpandDelay);
      }
    }
  }
  DoDragOver(source, shift, dragState, p, lastDropMode_);
  return 0;
}

void TBaseBriselTree::DragEnterAt(void* source, TPoint p) {
  DoStateChange({tsDragging});
  DragOverAt(source, window_->KeyboardShift(), dsDragEnter, p);
  savedDropTarget_ = dropTargetNode_;
}

void TBaseBriselTree::DragMoveAt(void* source, TPoint p, bool& accept) {
  DoAutoScroll(p.X, p.Y);
  DragOverAt(source, window_->KeyboardShift(), dsDragMove, p);
  accept = DoDragOver(source, window_->KeyboardShift(), dsDragMove, p, lastDropMode_);
  savedDropTarget_ = dropTargetNode_;
}

void TBaseBriselTree::DragLeave() {
  DoStateChange({tsDragFinished}, {tsDragging});
  savedDropTarget_ = dropTargetNode_;
  StopTimer(ExpandTimer);
  if (dropTargetNode_) {
    InvalidateNode(dropTargetNode_);
    dropTargetNode_ = nullptr;
  }
}

void TBaseBriselTree::DragDropAt(void* source, TPoint p) {
  if (dropTargetNode_) InvalidateNode(dropTargetNode_);
  dropTargetNode_ = savedDropTarget_;
  DoDragDrop(source, window_->KeyboardShift(), p, lastDropMode_);
  if (dropTargetNode_) InvalidateNode(dropTargetNode_);
  dropTargetNode_ = nullptr;
  savedDropTarget_ = nullptr;
  DragFinished();
}

bool TBaseBriselTree::CMDrag(TDragState state, const void* source, TPoint p) {
  void* src = const_cast<void*>(source);
  bool accept = false;
  if (state == dsDragEnter) {
    DragEnterAt(src, p);
    accept = DoDragOver(src, window_->KeyboardShift(), dsDragEnter, p, lastDropMode_);
  } else if (state == dsDragMove) {
    DragMoveAt(src, p, accept);
  } else {
    DragLeave();
  }
  return accept;
}

void TBaseBriselTree::CMDrop(const void* source, TPoint p) { DragDropAt(const_cast<void*>(source), p); }

void TBaseBriselTree::DoDragExpand() {
  StopTimer(ExpandTimer);
  if (dropTargetNode_ && dropTargetNode_->States.Has(vsHasChildren) && !dropTargetNode_->States.Has(vsExpanded)) {
    ToggleNode(dropTargetNode_);
    window_->UpdateNow();
  }
}

bool TBaseBriselTree::DoBeforeDrag(PBriselNode node, TColumnIndex column) {
  bool allowed = false;
  if (OnDragAllowed) OnDragAllowed(this, node, column, allowed);
  return allowed;
}

TBaseBriselTree* TBaseBriselTree::DragSourceTree(const void* source) {
  return static_cast<TBaseBriselTree*>(BriselDragSourceObject(source));
}

void TBaseBriselTree::StartDrag() {
  // The drag runs its own loop; the button that started it is released by DragFinished.
  window_->SetCapture(false);
  StopTimer(ScrollTimer);
  // The dragged selection stays as it is: a pending reduction to the pressed row is dropped.
  DoStateChange({}, {tsScrollPending, tsScrolling, tsDrawSelPending, tsDrawSelecting, tsClearPending});
  if (OnStartDrag) OnStartDrag(this);
  bool dropped = false;
  try {
    dropped = window_->BeginDrag(this);
  } catch (...) {
    DragFinished();
    throw;
  }
  if (OnEndDrag) OnEndDrag(this, dropped);
  DragFinished();
}

void TBaseBriselTree::DragFinished() {
  TBriselTreeStates s = TreeStates();
  if (!s.Has(tsDragging) && !s.Has(tsDragPending) && !s.Has(tsDragFinished)) return;
  DoStateChange({}, {tsUserDragObject, tsDragging, tsDragPending, tsDragFinished});
  TPoint p;
  window_->CursorInClient(p);
  TMouseButton button = s.Has(tsRightButtonDown) ? mbRight : s.Has(tsMiddleButtonDown) ? mbMiddle : mbLeft;
  WMButtonUp(button, 0, p);
}

// =============================================================================================
// String tree

TCustomBriselStringTree::TCustomBriselStringTree() {
  options_ = std::make_unique<TStringTreeOptions>(this);
  internalDataOffset_ = AllocateInternalDataArea(4);
  measureCanvas_->Font = Font;
  ellipsisWidth_ = measureCanvas_->TextWidth("...");
  textHeight_ = measureCanvas_->TextHeight();
}

void TCustomBriselStringTree::FontChanged() {
  TBaseBriselTree::FontChanged();
  measureCanvas_->Font = Font;
  textHeight_ = measureCanvas_->TextHeight();
  ellipsisWidth_ = measureCanvas_->TextWidth("...");
  for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) ResetCachedWidth(n);
}

void TCustomBriselStringTree::ResetCachedWidth(PBriselNode node) {
  uint32_t zero = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(node) + internalDataOffset_, &zero, sizeof zero);
}

void TCustomBriselStringTree::SetText(PBriselNode node, TColumnIndex column, const std::string& text) {
  if (!node || node == root_) return;
  DoNewText(node, column, text);
  InvalidateNode(node);
}

void TCustomBriselStringTree::DoNewText(PBriselNode node, TColumnIndex column, const std::string& text) {
  if (OnNewText) OnNewText(this, node, column, text);
  if (updateCount_ == 0) UpdateHorizontalScrollBar(true);
}

std::string TCustomBriselStringTree::DoShortenString(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                     const std::string& s, int32_t width, int32_t ellipsisWidth) {
  std::string result;
  bool done = false;
  if (OnShortenString) OnShortenString(this, &canvas, node, column, s, width, result, done);
  if (!done) result = ShortenString(canvas, s, width, ellipsisWidth);
  return result;
}

void TCustomBriselStringTree::DoTextDrawing(TBriselPaintInfo& paintInfo, const std::string& text, TRect cellRect,
                                            uint32_t drawFormat) {
  bool defaultDraw = true;
  if (OnDrawText) OnDrawText(this, paintInfo.Canvas, paintInfo.Node, paintInfo.Column, text, cellRect, defaultDraw);
  if (defaultDraw) paintInfo.Canvas->DrawText(text, cellRect, drawFormat);
}

TSize TCustomBriselStringTree::DoTextMeasuring(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                               const std::string& text) {
  TSize size{canvas.TextWidth(text), canvas.TextHeight()};
  if (node && node->States.Has(vsMultiline)) {
    // The wrapped text's width, its height unlimited.
    TRect r{0, 0, DoGetNodeWidth(node, column, &canvas), 0};
    uint32_t align = Alignment == taCenter ? DT_CENTER : Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
    canvas.DrawText(text, r, align | DT_NOPREFIX | DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL | DT_CALCRECT);
    size.cx = r.Width();
  }
  if (OnMeasureTextWidth) OnMeasureTextWidth(this, &canvas, node, column, text, size.cx);
  if (OnMeasureTextHeight) OnMeasureTextHeight(this, &canvas, node, column, text, size.cy);
  return size;
}

int32_t TCustomBriselStringTree::CalculateStaticTextWidth(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                          const std::string& text) {
  if (text.empty() || Alignment == taCenter || (node && node->States.Has(vsMultiline)) ||
      !StringTreeOptions().StringOptions().Has(toShowStaticText)) {
    return 0;
  }
  canvas.Font = Font;
  DoPaintText(node, canvas, column, ttStatic);
  return DoTextMeasuring(canvas, node, column, text).cx + TextMargin;
}

int32_t TCustomBriselStringTree::ComputeNodeHeight(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                   std::string s) {
  if (!node || node == root_) return 0;
  if (s.empty()) s = GetText(node, column);
  TRect r{0, 0, ClientWidth(), 0};
  if (header_->UseColumns() && header_->Columns().IsValidColumn(column)) {
    r.Left = TextMargin + Margin;
    if (column == header_->MainColumn()) {
      std::vector<TBriselLineType> lineImage;
      DetermineLineImageAndSelectLevel(node, lineImage);
      const int32_t levels = options_->PaintOptions().Has(toFixedIndent) ? 1 : static_cast<int32_t>(lineImage.size());
      r.Left += indent_ * levels;
    }
    r.Right = header_->Columns()[column]->Width() - TextMargin;
    // A text that spans the empty columns after it wraps over all of them.
    TBriselPaintInfo info;
    info.Node = node;
    info.Column = column;
    info.CellRect = r;
    TColumnIndex next;
    AdjustPaintCellRect(info, next);
    r = info.CellRect;
  }
  uint32_t flags = DT_NOPREFIX | DT_CALCRECT | DT_WORDBREAK;
  canvas.DrawText(s, r, flags);
  int32_t height = r.Height();
  if (options_->PaintOptions().Has(toShowHorzGridLines)) ++height;
  return height;
}

void TCustomBriselStringTree::GetTextInfo(PBriselNode node, TColumnIndex column, TBriselFont& font, TRect& r,
                                          std::string& text) {
  TBriselCanvas& c = *measureCanvas_;
  c.Font = font;
  DoPaintText(node, c, column, ttNormal);
  int32_t height = textHeight_;
  if (!c.Font.SameFace(font)) {
    font = c.Font;
    height = c.TextHeight();
  }
  text = GetText(node, column);
  const bool multiline = node && node->States.Has(vsMultiline);
  r = GetDisplayRect(node, column, true, !multiline);
  if (options_->PaintOptions().Has(toShowHorzGridLines)) --r.Bottom;
  if (r.Height() > height) {
    int32_t d = (r.Height() - height) / 2;
    r.Top += d;
    r.Bottom = r.Top + height;
  }
}

void TCustomBriselStringTree::DoGetText(PBriselNode node, TColumnIndex column, TBriselTextType textType,
                                        std::string& text) {
  if (OnGetText) OnGetText(this, node, column, textType, text);
}

bool TCustomBriselStringTree::TCaseless::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) < lower(y);
  });
}

bool TCustomBriselStringTree::AddToSelection(PBriselNode node) {
  bool result = TBaseBriselTree::AddToSelection(node);
  if (options_->SelectionOptions().Has(toRestoreSelection) && OnGetText && node && node->States.Has(vsSelected) &&
      !TreeStates().Has(tsPreviouslySelectedLocked)) {
    if (!previouslySelected_) previouslySelected_ = std::make_unique<std::set<std::string, TCaseless>>();
    if (selectionCount_ == 1) previouslySelected_->clear();
    previouslySelected_->insert(GetText(node, 0));
  }
  if (node) UpdateNextNodeToSelect(node);
  return result;
}

void TCustomBriselStringTree::RemoveFromSelection(PBriselNode node) {
  TBaseBriselTree::RemoveFromSelection(node);
  if (!previouslySelected_ || !node || node->States.Has(vsSelected)) return;
  if (selectionCount_ > 0)
    previouslySelected_->erase(GetText(node, 0));
  else
    previouslySelected_->clear();
}

PBriselNode TCustomBriselStringTree::AddChild(PBriselNode parent, void* userData) {
  PBriselNode node = TBaseBriselTree::AddChild(parent, userData);
  if (node && previouslySelected_ && OnGetText && previouslySelected_->count(GetText(node, 0)) != 0) {
    DoStateChange({tsPreviouslySelectedLocked});
    SetSelected(node, true);
    DoStateChange({}, {tsPreviouslySelectedLocked});
    ScrollIntoView(GetFirstSelected(), true, false);
  }
  return node;
}

std::string TCustomBriselStringTree::GetText(PBriselNode node, TColumnIndex column) {
  if (!node || node == root_) return {};
  if (!node->States.Has(vsInitialized)) InitNode(node);
  std::string text = DefaultText;
  DoGetText(node, column, ttNormal, text);
  return text;
}

std::string TCustomBriselStringTree::GetStaticText(PBriselNode node, TColumnIndex column) {
  if (!node || node == root_) return {};
  if (!node->States.Has(vsInitialized)) InitNode(node);
  std::string text;
  DoGetText(node, column, ttStatic, text);
  return text;
}

void TCustomBriselStringTree::DoPaintText(PBriselNode node, TBriselCanvas& canvas, TColumnIndex column,
                                          TBriselTextType textType) {
  if (OnPaintText) OnPaintText(this, &canvas, node, column, textType);
}

int32_t TCustomBriselStringTree::CalculateTextWidth(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                                    const std::string& text) {
  if (text.empty()) return 2 * TextMargin;
  canvas.Font = Font;
  DoPaintText(node, canvas, column, ttNormal);
  return 2 * TextMargin + DoTextMeasuring(canvas, node, column, text).cx;
}

int32_t TCustomBriselStringTree::DoGetNodeWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas) {
  if (!node || node == root_) return 0;
  if (column >= 0 && node->States.Has(vsMultiline) && header_->Columns().IsValidColumn(column)) {
    return header_->Columns()[column]->Width();
  }
  TBriselCanvas& c = canvas ? *canvas : *measureCanvas_;
  TBriselFont saved = c.Font;
  int32_t result;
  if (column == header_->MainColumn() || (column <= NoColumn && !header_->UseColumns())) {
    uint32_t cached;
    std::memcpy(&cached, reinterpret_cast<uint8_t*>(node) + internalDataOffset_, sizeof cached);
    if (cached == 0) {
      cached = static_cast<uint32_t>(CalculateTextWidth(c, node, column, GetText(node, column)));
      std::memcpy(reinterpret_cast<uint8_t*>(node) + internalDataOffset_, &cached, sizeof cached);
    }
    result = static_cast<int32_t>(cached);
  } else {
    result = CalculateTextWidth(c, node, column, GetText(node, column));
  }
  c.Font = saved;
  return result;
}

int32_t TCustomBriselStringTree::DoGetNodeExtraWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas) {
  if (!node || node == root_) return 0;
  TBriselCanvas& c = canvas ? *canvas : *measureCanvas_;
  TBriselFont saved = c.Font;
  int32_t result = CalculateStaticTextWidth(c, node, column, GetStaticText(node, column));
  c.Font = saved;
  return result;
}

bool TCustomBriselStringTree::ColumnIsEmpty(PBriselNode node, TColumnIndex column) {
  if (!GetText(node, column).empty()) return false;
  return TBaseBriselTree::ColumnIsEmpty(node, column);
}

TRect TCustomBriselStringTree::InvalidateNode(PBriselNode node) {
  if (node && node != root_) {
    ResetCachedWidth(node);
    node->States.Exclude(vsHeightMeasured);
  }
  return TBaseBriselTree::InvalidateNode(node);
}

void TCustomBriselStringTree::ReinitNode(PBriselNode node, bool recursive) {
  TBaseBriselTree::ReinitNode(node, recursive);
  if (node && node != root_) ResetCachedWidth(node);
}

void TCustomBriselStringTree::MainColumnChanged() {
  for (PBriselNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) ResetCachedWidth(n);
}

void TCustomBriselStringTree::AdjustPaintCellRect(TBriselPaintInfo& paintInfo, TColumnIndex& nextNonEmpty) {
  if (options_->AutoOptions().Has(toAutoSpanColumns) && header_->UseColumns()) {
    TBriselTreeColumns& cols = header_->Columns();
    nextNonEmpty = paintInfo.Column;
    do {
      TColumnIndex n = cols.GetNextVisibleColumn(nextNonEmpty);
      if (n < 0 || !ColumnIsEmpty(paintInfo.Node, n)) {
        nextNonEmpty = n < 0 ? InvalidColumn : n;
        break;
      }
      paintInfo.CellRect.Right += cols[n]->Width();
      nextNonEmpty = n;
    } while (true);
    return;
  }
  TBaseBriselTree::AdjustPaintCellRect(paintInfo, nextNonEmpty);
}

void TCustomBriselStringTree::SetTextColors(TBriselPaintInfo& paintInfo) {
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  c.Font = Font;
  c.Font.Color = window_->Enabled() ? Font.Color : colors_->DisabledColor();
  if (options_->PaintOptions().Has(toHotTrack) && node == hotNode_) {
    c.Font.Underline = true;
    c.Font.Color = colors_->HotColor();
  }
  const bool focusedColumn = paintInfo.Column == focusedColumn_ || !header_->UseColumns();
  if (paintInfo.PaintOptions.Has(poDrawSelection) &&
      (focusedColumn || options_->SelectionOptions().Has(toFullRowSelect))) {
    const bool focused = Focused() || options_->PaintOptions().Has(toPopupMode);
    if (node == dropTargetNode_ && (lastDropMode_ == dmOnNode || node->States.Has(vsSelected))) {
      c.Font.Color = colors_->SelectionTextColor();
    } else if (node->States.Has(vsSelected) && focused) {
      c.Font.Color = colors_->SelectionTextColor();
    }
  }
  if (c.Font.Color == clDefault) c.Font.Color = clWindowText;
}

void TCustomBriselStringTree::PaintNormalText(TBriselPaintInfo& paintInfo, uint32_t textOutFlags, std::string text) {
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  SetTextColors(paintInfo);
  TRect r = paintInfo.ContentRect;
  r.Left += TextMargin;
  r.Right -= TextMargin;
  uint32_t flags = textOutFlags | DT_NOPREFIX;
  const bool disabled = node->States.Has(vsDisabled) || !window_->Enabled();
  if (node->States.Has(vsMultiline)) {
    DoPaintText(node, c, paintInfo.Column, ttNormal);
    if (disabled) c.Font.Color = colors_->DisabledColor();
    uint32_t align = paintInfo.Alignment == taCenter         ? DT_CENTER
                     : paintInfo.Alignment == taRightJustify ? DT_RIGHT
                                                             : DT_LEFT;
    flags |= align | DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL;
    const int32_t h = ComputeNodeHeight(c, node, paintInfo.Column, text);
    if (h < r.Height()) {
      int32_t d = (r.Height() - h) / 2;
      r.Top += d;
      r.Bottom -= d;
    }
    DoTextDrawing(paintInfo, text, r, flags);
    return;
  }
  flags |= DT_VCENTER | DT_SINGLELINE;
  TBriselFont before = c.Font;
  DoPaintText(node, c, paintInfo.Column, ttNormal);
  int32_t nodeWidth = paintInfo.NodeWidth;
  int32_t ellipsis = ellipsisWidth_;
  if (!(c.Font.SameFace(before))) {
    nodeWidth = c.TextWidth(text) + 2 * TextMargin;
    ellipsis = 0;
  }
  if (disabled) c.Font.Color = colors_->DisabledColor();
  if (!header_->UseColumns() || r.Width() >= nodeWidth - 2 * TextMargin) {
    flags |= paintInfo.Alignment == taCenter ? DT_CENTER : paintInfo.Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
  } else {
    text = DoShortenString(c, node, paintInfo.Column, text, r.Width(), ellipsis);
    if (paintInfo.Alignment == taRightJustify) flags |= DT_RIGHT;
  }
  DoTextDrawing(paintInfo, text, r, flags);
}

void TCustomBriselStringTree::PaintStaticText(TBriselPaintInfo& paintInfo, uint32_t textOutFlags,
                                              const std::string& text) {
  TBriselCanvas& c = *paintInfo.Canvas;
  PBriselNode node = paintInfo.Node;
  c.Font = Font;
  if (options_->SelectionOptions().Has(toFullRowSelect) && node->States.Has(vsSelected) &&
      (Focused() || options_->PaintOptions().Has(toPopupMode))) {
    c.Font.Color = colors_->SelectionTextColor();
  }
  DoPaintText(node, c, paintInfo.Column, ttStatic);
  if (node->States.Has(vsDisabled) || !window_->Enabled()) c.Font.Color = colors_->DisabledColor();
  TRect r = paintInfo.ContentRect;
  if (paintInfo.Alignment == taRightJustify)
    r.Right -= TextMargin + paintInfo.NodeWidth;
  else
    r.Left += TextMargin + paintInfo.NodeWidth;
  c.DrawText(text, r, textOutFlags | DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE);
}

void TCustomBriselStringTree::DoPaintNode(TBriselPaintInfo& paintInfo) {
  TBriselFont saved = paintInfo.Canvas->Font;
  const uint32_t textOutFlags = paintInfo.RightToLeft ? static_cast<uint32_t>(DT_RTLREADING) : 0u;
  std::string text = GetText(paintInfo.Node, paintInfo.Column);
  if (!text.empty()) PaintNormalText(paintInfo, textOutFlags, text);
  if (Alignment != taCenter && !paintInfo.Node->States.Has(vsMultiline) &&
      StringTreeOptions().StringOptions().Has(toShowStaticText)) {
    std::string st = GetStaticText(paintInfo.Node, paintInfo.Column);
    if (!st.empty()) PaintStaticText(paintInfo, textOutFlags, st);
  }
  paintInfo.Canvas->Font = saved;
}

int32_t TCustomBriselStringTree::DoIncrementalSearch(PBriselNode node, const std::string& text) {
  if (OnIncrementalSearch) return TBaseBriselTree::DoIncrementalSearch(node, text);
  TColumnIndex column = focusedColumn_ >= 0 ? focusedColumn_ : header_->MainColumn();
  std::string nodeText = GetText(node, column);
  return nodeText.compare(0, text.size(), text) == 0 ? 0 : 1;
}

std::string TCustomBriselStringTree::DoGetNodeHint(PBriselNode node, TColumnIndex column,
                                                   TBriselTooltipLineBreakStyle& style) {
  std::string text = TBaseBriselTree::DoGetNodeHint(node, column, style);
  if (OnGetHint) OnGetHint(this, node, column, style, text);
  return text;
}

std::string TCustomBriselStringTree::DoGetNodeTooltip(PBriselNode node, TColumnIndex column,
                                                      TBriselTooltipLineBreakStyle& style) {
  std::string text = TBaseBriselTree::DoGetNodeTooltip(node, column, style);
  if (OnGetHint)
    OnGetHint(this, node, column, style, text);
  else
    text = GetText(node, column);
  return text;
}

void TBriselStringTree::DoNodeDblClick(const THitInfo& hitInfo) {
  if (hitInfo.HitNode && hitInfo.HitPositions.Has(hiOnItem) && !hitInfo.HitPositions.Has(hiOnItemCheckbox)) {
    TBaseBriselTree::DoNodeDblClick(hitInfo);
  }
}

// =============================================================================================
// Draw tree

int32_t TCustomBriselDrawTree::DoGetNodeWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas) {
  int32_t width = 2 * TextMargin;
  if (OnGetNodeWidth) OnGetNodeWidth(this, canvas ? canvas : measureCanvas_.get(), node, column, width);
  return width;
}

TRect TCustomBriselDrawTree::DoGetCellContentMargin(PBriselNode node, TColumnIndex column) {
  TPoint margin;
  if (OnGetCellContentMargin) OnGetCellContentMargin(this, measureCanvas_.get(), node, column, margin);
  return {margin.X, margin.Y, margin.X, margin.Y};
}

void TCustomBriselDrawTree::DoPaintNode(TBriselPaintInfo& paintInfo) {
  if (OnDrawNode) OnDrawNode(this, paintInfo);
}
