// The tree control's hit testing and its position cache, filled by the validation worker for
// large trees.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Hit testing

PBriselNode TBaseBriselTree::GetNodeAt(int32_t x, int32_t y) {
  int32_t top;
  // Takes y relative to the top of the row area, without the header, and drops the row's top.
  return GetNodeAt(x, y, true, top);
}

// Finds the row that covers y and returns its top in the same coordinates as y. Below the last row
// it returns null, and nodeTop is then the end of all rows, from which PaintTree fills the
// remaining space.
PBriselNode TBaseBriselTree::GetNodeAt(int32_t x, int32_t y, bool relative, int32_t& nodeTop) {
  (void)x;
  if (y < 0) y = 0;
  int64_t absY = relative ? static_cast<int64_t>(y) - offsetY_ : y;
  uint32_t current = 0;
  PBriselNode run = nullptr;
  // The cache supplies a start close to the place; without a usable entry the walk begins at the
  // first visible node, which costs time proportional to the distance.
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
  // With offsetY_ -100 and rows of 20, a relative y of 30 is 130 in the tree; the row starts at
  // 120, and 20 is handed back.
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
    // Fixed columns do not scroll, so left of their edge only the right-to-left offset is removed.
    if (x >= header_->Columns().GetVisibleFixedWidth() + ColumnsRTLOffset())
      x = ClientToContentX(x);
    else
      x -= ColumnsRTLOffset();
    // A client y of 50 under a header of 20 with offsetY_ -100 becomes 130.
    y -= headerH + offsetY_;
  }
  hitInfo.HitPoint = {x, y};
  // A point outside keeps only its outside flags and the converted HitPoint; no node or column is
  // looked up.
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
        // An empty cell is covered by its neighbour on the left, so the hit moves there and l
        // moves with it while r stays. If column 1 from 100 to 150 is empty and column 0 is 100
        // wide, the cell spans 0 to 150.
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
    // Starts the set afresh; the splitter zones and the parts of the cell are added to it. In a
    // row of 20 the upper zone is pixels 0 and 1, the lower one 17 to 19.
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
  // Both flags are read before either is removed, since the exchange would otherwise lose one of
  // them.
  const bool left = hitInfo.HitPositions.Has(hiOnItemLeft), rightSide = hitInfo.HitPositions.Has(hiOnItemRight);
  hitInfo.HitPositions.Exclude(hiOnItemLeft).Exclude(hiOnItemRight);
  if (left) hitInfo.HitPositions.Include(hiOnItemRight);
  if (rightSide) hitInfo.HitPositions.Include(hiOnItemLeft);
}

// Goes through the cell in the order PaintTree lays it out: indentation, check box, state image,
// normal image, label. x is always the end of the part just tested.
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
      // The coarse button zone is the whole last indentation step, the exact one only its last
      // pixels up to the button's size. At level 2 with toShowRoot and an indent of 18, indentSum
      // is 54 and the coarse zone starts at 36.
      if (offset >= indentSum - indent_) hitInfo.HitPositions.Include(hiOnItemButton);
      if (offset >= indentSum - static_cast<int32_t>(GetButtonSize()))
        hitInfo.HitPositions.Include(hiOnItemButtonExact);
    }
    // Reached unchanged when there is no button or the point lies left of it.
    if (hitInfo.HitPositions == before) hitInfo.HitPositions.Include(hiOnItemIndent);
    return;
  }
  int32_t x = indentSum + Margin;
  if (isMain && options_->MiscOptions().Has(toCheckSupport) && node->CheckType != ctNone) {
    x += CheckImageWidth() + 2;
    if (offset < x) {
      // Assigns instead of adding, so a splitter flag set by the caller is dropped over the check
      // box.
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
  // A label that does not fit fills all the remaining space, so the alignment no longer matters.
  if (right - x < w) {
    hitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  switch (alignment) {
    case taRightJustify:
      hitInfo.HitPositions.Include(offset < right - w ? hiOnItemLeft : hiOnItemLabel);
      break;
    case taCenter: {
      // With right 200, x 40 and a label of 60 the label covers 90 to 149.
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
  // Rounds up: with a threshold of 10, 25 visible nodes would need 34 / 10 = 3 entries.
  return (visibleCount_ + kCacheThreshold - 1) / kCacheThreshold;
}

void TBaseBriselTree::InvalidateCache() {
  // Leaving tsUseCache sends GetNodeAt back to the walk from the first node until a new cache is
  // ready.
  DoStateChange({tsValidationNeeded}, {tsUseCache});
  bandIndexStale_ = true;
}

void TBaseBriselTree::ValidateCache() {
  // A running validation is stopped first; that may itself set tsValidationNeeded, which the test
  // below then sees. Trees up to the threshold are never queued.
  InterruptValidation();
  TWorkerThread* worker = WorkerThread();
  if (TreeStates().Has(tsValidationNeeded) && visibleCount_ > kCacheThreshold && worker) {
    worker->AddTree(this);
    worker->Signal();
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
    // count is the zero-based number of the current node, so the first node and then every
    // kCacheThreshold-th one is stored with its top.
    if (count % kCacheThreshold == 0 && index < positionCache_.size()) positionCache_[index++] = {node, top};
    top += node->NodeHeight;
    last = node;
    node = GetNextVisibleNoInit(node, true);
    if (node) ++count;
  }
  // The cache may be only partly filled after a stop, and false tells the caller so.
  if (IsValidationStopped()) return false;
  if (last && index < positionCache_.size()) {
    positionCache_.resize(index + 1);
    positionCache_[index] = {last, top};
  }
  return count > 0;
}

// The entry at or before what `after` places: the cache is sorted, so this is the last entry that
// `after` does not put behind the sought place (a binary search), or none.
template <typename TAfter>
static PBriselNode LastCacheEntryBefore(const std::vector<TPositionCacheEntry>& cache, TAfter after,
                                        uint32_t& currentPos) {
  int32_t low = 0, high = static_cast<int32_t>(cache.size()) - 1;
  while (high >= low) {
    // Entries before low are not behind the place and those after high are. For tops 0, 400, 800
    // and position 500, mid 1 moves low to 2, mid 2 moves high to 1, and entry low - 1 has top
    // 400.
    int32_t mid = (low + high) / 2;
    if (after(cache[static_cast<size_t>(mid)]))
      high = mid - 1;
    else
      low = mid + 1;
  }
  // Also taken for an empty cache; the caller then starts at the first visible node.
  if (low == 0) {
    currentPos = 0;
    return nullptr;
  }
  currentPos = cache[static_cast<size_t>(low - 1)].AbsoluteTop;
  return cache[static_cast<size_t>(low - 1)].Node;
}

PBriselNode TBaseBriselTree::FindInPositionCache(PBriselNode node, uint32_t& currentPos) const {
  return LastCacheEntryBefore(
      positionCache_, [&](const TPositionCacheEntry& e) { return CompareNodePositions(e.Node, node, false) > 0; },
      currentPos);
}

PBriselNode TBaseBriselTree::FindInPositionCache(uint32_t position, uint32_t& currentPos) const {
  return LastCacheEntryBefore(
      positionCache_, [&](const TPositionCacheEntry& e) { return e.AbsoluteTop > position; }, currentPos);
}

void TBaseBriselTree::InterruptValidation() {
  // The stop flag is set before RemoveTree so that a running DoValidateCache sees it at its next
  // check.
  DoStateChange({tsStopValidation}, {tsUseCache});
  bool wasValidating = TreeStates().Has(tsValidating);
  if (TWorkerThread* worker = WorkerThread()) {
    worker->RemoveTree(this);
    // The interrupted run left no usable cache, so the need for validation is recorded again.
    if (wasValidating) InvalidateCache();
  }
}

bool TBaseBriselTree::IsValidationStopped() {
  // The worker polls this while another thread may change the states, hence the lock.
  std::lock_guard<std::mutex> g(statesLock_);
  return states_.Has(tsStopValidation);
}

void TBaseBriselTree::SendChangeStates(TChangeStates enter, TChangeStates leave) {
  if (!window_) return;
  TChangeRequest request{enter, leave};
  {
    std::lock_guard<std::mutex> g(mailboxLock_);
    // The request lives on this thread's stack, which works only because the method does not
    // return before Done is set. The thread that delivers the mailbox must not call this, as it
    // would wait for itself.
    mailbox_.push_back(&request);
  }
  window_->PostWake();
  std::unique_lock<std::mutex> g(mailboxLock_);
  // Testing Done covers a delivery that finished before the wait began as well as a spurious
  // wakeup.
  mailboxDone_.wait(g, [&] { return request.Done; });
}

void TBaseBriselTree::DeliverChangeStates() {
  std::vector<TChangeRequest*> pending;
  {
    std::lock_guard<std::mutex> g(mailboxLock_);
    // Takes the whole list at once, so DoStateChange runs without the lock and new requests can
    // queue meanwhile.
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
      // Once Done is set the waiting thread may return and its request is gone, so r must not be
      // used after this.
      r->Done = true;
    }
  }
  mailboxDone_.notify_all();
}

// Answers the wake posted by SendChangeStates, so the state changes run where the window handles
// its messages.
void TBaseBriselTree::WMAppWake() { DeliverChangeStates(); }
