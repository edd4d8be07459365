// The virtual tree/grid control. Nodes carry no text: everything shown is asked for through events;
// nodes are made as bare counts and initialised on demand. TBaseBriselTree keeps the node records,
// their counts, heights and states, paints rows through a one-row buffer, and handles keys, mouse,
// selection, check boxes, hints, timers, drag and drop and the position cache that the shared
// validation worker fills for large trees. TBriselStringTree shows text asked for per cell.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ui/tree/Brisel.Header.h"
#include "ui/tree/Brisel.Icons.h"
#include "ui/tree/Brisel.Options.h"
#include "ui/tree/Brisel.Platform.h"
#include "ui/tree/Brisel.Rendering.h"
#include "ui/tree/Brisel.Types.h"

class EBriselTreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TBriselTreeState : uint8_t {
  tsCancelHintAnimation,
  tsChangePending,
  tsCheckPropagation,
  tsCollapsing,
  tsToggleFocusedSelection,
  tsClearPending,
  tsDrawSelPending,
  tsDrawSelecting,
  tsExpanding,
  tsNodeHeightTracking,
  tsNodeHeightTrackPending,
  tsHint,
  tsInAnimation,
  tsIncrementalSearching,
  tsIncrementalSearchPending,
  tsIterating,
  tsKeyCheckPending,
  tsLeftButtonDown,
  tsLeftDblClick,
  tsMouseCheckPending,
  tsMiddleButtonDown,
  tsMiddleDblClick,
  tsNeedRootCountUpdate,
  tsPainting,
  tsRightButtonDown,
  tsRightDblClick,
  tsPopupMenuShown,
  tsScrolling,
  tsScrollPending,
  tsSizing,
  tsStopValidation,
  tsStructureChangePending,
  tsSynchMode,
  tsThumbTracking,
  tsWheelScrolling,
  tsToggling,
  tsUpdateHiddenChildrenNeeded,
  tsUpdating,
  tsUseCache,
  tsUserDragObject,
  tsUseThemes,
  tsValidating,
  tsPreviouslySelectedLocked,
  tsValidationNeeded,
  tsDragging,
  tsDragPending,
  tsDragFinished,
  tsWindowCreating,
};
using TBriselTreeStates = TSet<TBriselTreeState, uint64_t>;

// Timer identifiers of the tree's window.
enum : uint32_t {
  ExpandTimer = 1,
  ScrollTimer = 4,
  ChangeTimer = 5,
  StructureChangeTimer = 6,
  SearchTimer = 7,
};

// The change-state message the validation worker sends.
constexpr uint32_t WM_CHANGESTATE = 0x8000 + 32;

class TBaseBriselTree;

// The tree's 19 colours.
class TBriselColors {
 public:
  explicit TBriselColors(TBaseBriselTree* owner);
  TColor Color(int32_t index) const { return colors_[index]; }
  void SetColor(int32_t index, TColor value);
  TColor DisabledColor() const { return colors_[0]; }
  TColor DropMarkColor() const { return colors_[1]; }
  TColor DropTargetColor() const { return colors_[2]; }
  TColor FocusedSelectionColor() const { return colors_[3]; }
  TColor GridLineColor() const { return colors_[4]; }
  TColor TreeLineColor() const { return colors_[5]; }
  TColor UnfocusedSelectionColor() const { return colors_[6]; }
  TColor BorderColor() const { return colors_[7]; }
  TColor HotColor() const { return colors_[8]; }
  TColor FocusedSelectionBorderColor() const { return colors_[9]; }
  TColor UnfocusedSelectionBorderColor() const { return colors_[10]; }
  TColor DropTargetBorderColor() const { return colors_[11]; }
  TColor SelectionRectangleBlendColor() const { return colors_[12]; }
  TColor SelectionRectangleBorderColor() const { return colors_[13]; }
  TColor HeaderHotColor() const { return colors_[14]; }
  TColor SelectionTextColor() const { return colors_[15]; }
  TColor UnfocusedColor() const { return colors_[16]; }
  TColor OddRowColor() const { return colors_[17]; }
  TColor EvenRowColor() const { return colors_[18]; }
  TColor BackgroundColor() const;
  TColor NodeFontColor() const;
  void Assign(const TBriselColors& source);

 private:
  TBaseBriselTree* owner_;
  TColor colors_[19];
};

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
// How the scroll bars are drawn; the tree only keeps it, every platform draws its own bars.
enum TBriselScrollBarStyle : uint8_t { sbmRegular, sbm3D };
// Whether a press starts a drag by itself (automatic) or only when OnDragAllowed agrees (manual).
enum TBriselDragMode : uint8_t { dmManual, dmAutomatic };
// The toolkit's standard edit actions that the tree carries out itself.
enum TBriselStandardAction : uint8_t { saEditSelectAll, saEditDelete };

struct TScrollBarOptions {
  bool AlwaysVisible = false;
  int32_t HorizontalIncrement = 20;
  TScrollStyle ScrollBars = ssBoth;
  TBriselScrollBarStyle ScrollBarStyle = sbmRegular;
  int32_t VerticalIncrement = 20;
};

struct TBriselImageInfo {
  int32_t Index = -1;
  TBriselImageList* Images = nullptr;
  int32_t XPos = 0;
  int32_t YPos = 0;
  bool Ghosted = false;
};
enum TBriselImageInfoIndex : uint8_t { iiNormal, iiState, iiCheck, iiOverlay };

struct TBriselPaintInfo {
  TBriselCanvas* Canvas = nullptr;
  TBriselInternalPaintOptions PaintOptions;
  PBriselNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TColumnPosition Position = 0;
  TRect CellRect;
  TRect ContentRect;
  int32_t NodeWidth = 0;
  TAlignment Alignment = taLeftJustify;
  bool RightToLeft = false;
  TPoint BrushOrigin;
  TBriselImageInfo ImageInfo[4];
};

// One animated expand or collapse: up to two rectangles of the node area whose pixels slide.
enum TToggleAnimationMode : uint8_t { tamScrollUp, tamScrollDown, tamNoScroll };
struct TToggleAnimationData {
  TRect R1, R2;
  TToggleAnimationMode Mode1 = tamNoScroll, Mode2 = tamNoScroll;
  int32_t StepsR1 = 0, StepsR2 = 0;
  double ScaleFactor = 0, MissedSteps = 0;
  int32_t Steps = 0;
  TBriselCanvas* Frame = nullptr;
  // How far each rectangle has scrolled so far (its pixels move to whole device pixels).
  int32_t MovedR1 = 0, MovedR2 = 0;
};

// What the hint window shows: the tree, the cell and, for an owner-drawn hint, its size.
struct TBriselHintData {
  TBaseBriselTree* Tree = nullptr;
  PBriselNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  TBriselHintKind HintKind = vhkText;
  TRect HintRect;
  std::string DefaultHint;
  std::string HintText;
};

// The hint window's logic: its size and its face. Text hints are left to the toolkit's tooltip;
// an owner-drawn hint of a draw tree takes the size the owner gave and is painted by the owner.
class TBriselTreeHintWindow {
 public:
  TBriselHintData HintData;
  // The window's rectangle for a hint (empty without data); copies Data into HintData.
  TRect CalcHintRect(int32_t maxWidth, const std::string& hint, const TBriselHintData* data);
  bool OwnerDrawn() const;
  // Paints the owner-drawn face into a canvas of the window's size.
  void Paint(TBriselCanvas& canvas, int32_t width, int32_t height);
  // The window was hidden: the data goes.
  void Hidden() { HintData = {}; }
};

struct TPositionCacheEntry {
  PBriselNode Node = nullptr;
  uint32_t AbsoluteTop = 0;
};

// The shared validation worker: one thread for all trees, alive while a tree exists.
class TWorkerThread {
 public:
  TWorkerThread();
  ~TWorkerThread();
  void AddTree(TBaseBriselTree* tree);
  void RemoveTree(TBaseBriselTree* tree);
  void Signal();
  TBaseBriselTree* CurrentTree() const { return current_.load(); }

 private:
  void Execute();
  void CancelValidation(TBaseBriselTree* tree);
  std::mutex listLock_;
  std::vector<TBaseBriselTree*> waiters_;
  std::atomic<TBaseBriselTree*> current_{nullptr};
  std::mutex eventLock_;
  std::condition_variable event_;
  bool signalled_ = false;
  bool terminated_ = false;
  std::unique_ptr<std::thread> thread_;
};

void AddThreadReference();
void ReleaseThreadReference(TBaseBriselTree* tree);
// The worker, or null while no tree exists.
TWorkerThread* WorkerThread();

// Cuts a text to a width with "..." (binary search over UTF-8 characters).
std::string ShortenString(TBriselCanvas& canvas, const std::string& s, int32_t width, int32_t ellipsisWidth);
// Breaks a text into lines that fit the bounds' width, joined with CR LF.
std::string WrapString(TBriselCanvas& canvas, const std::string& s, const TRect& bounds);
// Sorts node pointers by address.
void QuickSortNodes(std::vector<PBriselNode>& nodes, int32_t l, int32_t r);

class TBaseBriselTree : public IBriselWindowHandler {
 public:
  TBaseBriselTree();
  ~TBaseBriselTree() override;
  TBaseBriselTree(const TBaseBriselTree&) = delete;
  TBaseBriselTree& operator=(const TBaseBriselTree&) = delete;

  // ----- window
  QWidget* Widget() { return window_->Widget(); }
  TBriselWindow& Window() { return *window_; }
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;  // the node area, below a visible header
  void SetBounds(int32_t width, int32_t height) { window_->SetSize(width, height); }
  // Takes over another tree's settings, header, options and root node count (nothing while this
  // tree is read-only).
  void Assign(const TBaseBriselTree& source);
  // Select all selects every node; delete deletes the selected nodes. True when handled.
  bool ExecuteAction(TBriselStandardAction action);
  // A new screen density: sizes set away from their defaults scale by the proportions (the others
  // keep following their defaults), the header included.
  void AutoAdjustLayout(double xProportion, double yProportion);
  void Invalidate();
  void InvalidateRect(const TRect& nodeAreaRect);  // in node-area coordinates
  bool Focused() const { return window_->Focused(); }
  void SetFocus() { window_->SetFocus(); }

  // ----- node model
  PBriselNode RootNode() const { return root_; }
  virtual PBriselNode AddChild(PBriselNode parent, void* userData = nullptr);
  void SetChildCount(PBriselNode node, uint32_t newChildCount);
  uint32_t RootNodeCount() const { return root_->ChildCount; }
  void SetRootNodeCount(uint32_t value);
  uint32_t ChildCount(PBriselNode node) const { return node ? node->ChildCount : root_->ChildCount; }
  virtual void InitNode(PBriselNode node);
  virtual void InitChildren(PBriselNode node);
  void DeleteChildren(PBriselNode node, bool resetHasChildren = false);
  void DeleteNode(PBriselNode node, bool reindex = true);
  virtual void DeleteSelectedNodes();
  virtual void Clear();
  virtual void ResetNode(PBriselNode node);
  virtual void ReinitNode(PBriselNode node, bool recursive);
  virtual void ReinitChildren(PBriselNode node, bool recursive);
  void ValidateNode(PBriselNode node, bool recursive);
  void ValidateChildren(PBriselNode node, bool recursive);
  void* GetNodeData(PBriselNode node);
  template <typename T>
  T* GetNodeData(PBriselNode node) {
    return static_cast<T*>(GetNodeData(node));
  }
  uint32_t GetNodeLevel(PBriselNode node) const;
  bool HasAsParent(PBriselNode node, PBriselNode potentialParent) const;
  PBriselNode GetVisibleParent(PBriselNode node, bool includeFiltered = false);
  PBriselNode NodeParent(PBriselNode node) const;
  uint32_t NodeHeight(PBriselNode node);
  void SetNodeHeight(PBriselNode node, uint32_t value);
  bool IsEffectivelyFiltered(PBriselNode node) const;
  bool IsEffectivelyVisible(PBriselNode node) const;
  bool FullyVisible(PBriselNode node) const;
  bool IsVisible(PBriselNode node);
  void SetVisible(PBriselNode node, bool value);
  void SetFiltered(PBriselNode node, bool value);
  void SetMultiline(PBriselNode node, bool value);
  uint32_t VisibleCount() const { return visibleCount_; }
  uint32_t TotalCount() const { return root_->TotalCount - 1; }
  int32_t NodeDataSize() const { return nodeDataSize_; }
  void SetNodeDataSize(int32_t value);
  uint32_t TotalInternalDataSize() const { return totalInternalDataSize_; }
  // The bytes a node occupies: its record, the internal area and the user data.
  size_t NodeBlockSize() const;

  // Iteration.
  PBriselNode GetFirst(bool considerChildrenAbove = false);
  PBriselNode GetFirstNoInit(bool considerChildrenAbove = false) const;
  PBriselNode GetFirstChild(PBriselNode node);
  PBriselNode GetLastChild(PBriselNode node);
  PBriselNode GetFirstVisible(PBriselNode node = nullptr, bool considerChildrenAbove = true,
                              bool includeFiltered = false);
  PBriselNode GetFirstVisibleNoInit(PBriselNode node = nullptr, bool considerChildrenAbove = true,
                                    bool includeFiltered = false) const;
  PBriselNode GetLast(PBriselNode node = nullptr);
  PBriselNode GetLastNoInit(PBriselNode node = nullptr) const;
  PBriselNode GetLastVisible(PBriselNode node = nullptr, bool considerChildrenAbove = true,
                             bool includeFiltered = false);
  PBriselNode GetLastVisibleNoInit(PBriselNode node = nullptr, bool considerChildrenAbove = true,
                                   bool includeFiltered = false) const;
  PBriselNode GetNext(PBriselNode node, bool considerChildrenAbove = false);
  PBriselNode GetNextNoInit(PBriselNode node, bool considerChildrenAbove = false) const;
  PBriselNode GetNextSibling(PBriselNode node);
  PBriselNode GetPreviousSibling(PBriselNode node);
  PBriselNode GetNextVisible(PBriselNode node, bool considerChildrenAbove = true);
  PBriselNode GetNextVisibleNoInit(PBriselNode node, bool considerChildrenAbove = true) const;
  PBriselNode GetNextVisibleSibling(PBriselNode node, bool includeFiltered = false);
  PBriselNode GetPrevious(PBriselNode node, bool considerChildrenAbove = false);
  PBriselNode GetPreviousNoInit(PBriselNode node, bool considerChildrenAbove = false) const;
  PBriselNode GetPreviousVisible(PBriselNode node, bool considerChildrenAbove = true);
  PBriselNode GetPreviousVisibleNoInit(PBriselNode node, bool considerChildrenAbove = true) const;
  PBriselNode GetPreviousVisibleSibling(PBriselNode node, bool includeFiltered = false);
  PBriselNode GetFirstSelected(bool considerChildrenAbove = false);
  PBriselNode GetNextSelected(PBriselNode node, bool considerChildrenAbove = false);
  std::vector<PBriselNode> GetSortedSelection(bool resolve);

  virtual void Sort(PBriselNode node, TColumnIndex column, TSortDirection direction, bool doInit = true);
  virtual void SortTree(TColumnIndex column, TSortDirection direction, bool doInit = true);
  virtual void BeginUpdate();
  virtual void EndUpdate();
  int32_t UpdateCount() const { return updateCount_; }

  // ----- view
  void ToggleNode(PBriselNode node);
  bool Expanded(PBriselNode node) const { return node && node->States.Has(vsExpanded); }
  void SetExpanded(PBriselNode node, bool value);
  virtual void FullExpand(PBriselNode node = nullptr);
  virtual void FullCollapse(PBriselNode node = nullptr);
  TRect GetDisplayRect(PBriselNode node, TColumnIndex column, bool textOnly, bool unclipped = false,
                       bool applyCellContentMargin = false);
  bool ScrollIntoView(PBriselNode node, bool center, bool horizontally = false);
  bool ScrollIntoView(TColumnIndex column, bool center);
  virtual TRect InvalidateNode(PBriselNode node);
  void InvalidateToBottom(PBriselNode node);
  void InvalidateColumn(TColumnIndex column);
  void RepaintNode(PBriselNode node);
  virtual void UpdateScrollBars(bool doRepaint);
  void UpdateRanges();
  void UpdateHorizontalRange();
  void UpdateVerticalRange();
  void UpdateHorizontalScrollBar(bool doRepaint);
  void UpdateVerticalScrollBar(bool doRepaint);
  // Sets a bar up and reports through OnShowScrollBar when it appeared or went away.
  void DoShowScrollBar(TScrollBarKind bar, bool visible, bool enabled, int32_t max, int32_t page, int32_t pos);
  virtual int32_t GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth = false);
  virtual void StructureChange(PBriselNode node, TChangeReason reason);
  void UpdateColumnCheckState(TBriselTreeColumn* column);

  // ----- scrolling
  int32_t OffsetX() const { return offsetX_; }
  int32_t OffsetY() const { return offsetY_; }
  int32_t RangeX() const { return rangeX_; }
  int32_t RangeY() const { return rangeY_; }
  int32_t EffectiveOffsetX() const { return effectiveOffsetX_; }
  // Tree (content) x to client x and back, for the scrolling part right of the fixed columns.
  int32_t ContentToClientX(int32_t x) const { return x - effectiveOffsetX_ + ColumnsRTLOffset(); }
  int32_t ClientToContentX(int32_t x) const { return x + effectiveOffsetX_ - ColumnsRTLOffset(); }
  void SetOffsetX(int32_t value);
  void SetOffsetY(int32_t value);
  enum TScrollUpdateOption : uint8_t {
    suoRepaintHeader,
    suoRepaintScrollBars,
    suoScrollClientArea,
    suoUpdateScrollBars
  };
  using TScrollUpdateOptions = TSet<TScrollUpdateOption, uint8_t>;
  bool DoSetOffsetXY(TPoint value, TScrollUpdateOptions options, const TRect* clipRect = nullptr);
  void ScrollNodeToTop(PBriselNode node);
  void ScrollNodeToBottom(PBriselNode node);
  PBriselNode TopNode();
  PBriselNode BottomNode();

  // ----- selection and focus
  uint32_t SelectionCount() const { return selectionCount_; }
  bool Selected(PBriselNode node) const { return node && node->States.Has(vsSelected); }
  void SetSelected(PBriselNode node, bool value);
  virtual bool AddToSelection(PBriselNode node);
  bool AddToSelection(std::vector<PBriselNode>& newItems, int32_t newLength, bool forceInsert);
  virtual void RemoveFromSelection(PBriselNode node);
  void InternalRemoveFromSelection(PBriselNode node);
  void InternalClearSelection();
  void ClearSelection();
  void SelectNodes(PBriselNode startNode, PBriselNode endNode, bool addOnly);
  void ToggleSelection(PBriselNode startNode, PBriselNode endNode);
  void UnselectNodes(PBriselNode startNode, PBriselNode endNode);
  void SelectAll(bool visibleOnly);
  void ResetRangeAnchor();
  int32_t CompareNodePositions(PBriselNode node1, PBriselNode node2, bool considerChildrenAbove = false) const;
  PBriselNode FocusedNode() const { return focusedNode_; }
  void SetFocusedNode(PBriselNode node);
  TColumnIndex FocusedColumn() const { return focusedColumn_; }
  void SetFocusedColumn(TColumnIndex column);
  void SetFocusedNodeAndColumn(PBriselNode node, TColumnIndex column);
  PBriselNode RangeAnchor() const { return rangeAnchor_; }
  PBriselNode HotNode() const { return hotNode_; }
  PBriselNode DropTargetNode() const { return dropTargetNode_; }
  TDropMode LastDropMode() const { return lastDropMode_; }
  bool SelectionLocked = false;
  void EnsureNodeSelected();

  // ----- hit testing
  PBriselNode GetNodeAt(int32_t x, int32_t y);
  PBriselNode GetNodeAt(int32_t x, int32_t y, bool relative, int32_t& nodeTop);
  virtual void GetHitTestInfoAt(int32_t x, int32_t y, bool relative, THitInfo& hitInfo);

  // ----- check boxes
  TCheckState CheckState(PBriselNode node) const { return node ? node->CheckState : csUncheckedNormal; }
  void SetCheckState(PBriselNode node, TCheckState value) { SetCheckStateInternal(node, value); }
  TCheckType CheckType(PBriselNode node) const { return node ? node->CheckType : ctNone; }
  void SetCheckType(PBriselNode node, TCheckType value);
  bool SetCheckStateInternal(PBriselNode node, TCheckState value);
  void OfferCheckState(PBriselNode node, TCheckState value);
  virtual TCheckState DetermineNextCheckState(TCheckType checkType, TCheckState checkState) const;
  int32_t GetCheckImage(PBriselNode node, TCheckType imgCheckType, TCheckState imgCheckState, bool imgEnabled) const;
  TCheckImageKind CheckImageKind() const { return checkImageKind_; }
  void SetCheckImageKind(TCheckImageKind value);

  // ----- node images (normal, selected, overlay) and state images
  TBriselImageList* Images() const { return images_; }
  void SetImages(TBriselImageList* value);
  TBriselImageList* StateImages() const { return stateImages_; }
  void SetStateImages(TBriselImageList* value);
  int32_t ImagesWidth() const { return imagesWidth_; }  // 0: the list's own width
  void SetImagesWidth(int32_t value);
  int32_t StateImagesWidth() const { return stateImagesWidth_; }
  void SetStateImagesWidth(int32_t value);
  bool HasImage(PBriselNode node, TBriselImageKind kind, TColumnIndex column);
  // The drawn sizes of the lists; (0, 0) without a list.
  TSize GetNodeImageSize() const;
  TSize GetStateImageSize() const;

  // ----- position cache and validation
  void InvalidateCache();
  virtual void ValidateCache();
  virtual bool DoValidateCache();
  uint32_t PositionCacheSize() const;
  const std::vector<TPositionCacheEntry>& PositionCache() const { return positionCache_; }
  PBriselNode FindInPositionCache(PBriselNode node, uint32_t& currentPos) const;
  PBriselNode FindInPositionCache(uint32_t position, uint32_t& currentPos) const;
  void InterruptValidation();
  bool IsValidationStopped();
  void SendChangeStates(TChangeStates enter, TChangeStates leave);
  // Handles the change-state messages that the worker has sent (on the window's thread).
  void DeliverChangeStates();

  // ----- states and options
  TBriselTreeStates TreeStates() const;
  void DoStateChange(TBriselTreeStates enter, TBriselTreeStates leave = {});
  TCustomBriselTreeOptions& TreeOptions() { return *options_; }
  TBriselHeader& Header() { return *header_; }
  TBriselColors& Colors() { return *colors_; }
  TScrollBarOptions& ScrollBarOptions() { return scrollBarOptions_; }
  TTreeRenderer& Renderer() { return *renderer_; }
  TBriselFont Font;
  TColor Color = clWindow;
  TAlignment Alignment = taLeftJustify;
  int32_t Indent() const { return indent_; }
  void SetIndent(int32_t value);
  int32_t Margin = 4;
  int32_t TextMargin = 4;
  uint32_t DefaultNodeHeight() const { return defaultNodeHeight_; }
  void SetDefaultNodeHeight(uint32_t value);
  void SetDensity(TBriselDensity value);
  TBriselDensity Density() const { return density_; }
  TBriselNodeAlignment NodeAlignment = naProportional;
  TBriselLineMode LineMode = lmNormal;
  // Right to left: cells put margin, check box, images, indentation, button and text from their
  // right edge, with the alignment mirrored. A right-to-left tree also mirrors its layout: the
  // view starts at the right end of the content, columns narrower than the client keep to the
  // right edge, and with toAutoBidiColumnOrdering the column order is reversed.
  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode value);
  bool UseRightToLeftAlignment() const { return biDiMode_ == bdRightToLeft; }
  bool CellRightToLeft(TColumnIndex column) const;
  // How far right-to-left content narrower than the header area is moved right; the platform's
  // vertical bar sits beside the client area, never inside the header rectangle.
  int32_t ComputeRTLOffset(bool excludeScrollBar = false) const;
  // The amount by which the window exceeds its client area per axis, as negative numbers.
  virtual TSize GetBorderDimensions() const { return window_->BorderDimensions(); }
  // The horizontal shift of the columns in client coordinates (right-to-left with columns only).
  int32_t ColumnsRTLOffset() const;
  TBriselButtonStyle ButtonStyle() const { return renderer_->ButtonStyle; }
  void SetButtonStyle(TBriselButtonStyle value);
  uint32_t ChangeDelay = 0;
  uint32_t AutoExpandDelay = 1000;
  uint32_t AutoScrollDelay = 1000;
  uint32_t AutoScrollInterval = 1;
  uint32_t AnimationDuration = 200;
  uint32_t BottomSpace = 0;
  uint8_t SelectionBlendFactor = 128;
  uint32_t SelectionCurveRadius = 0;
  TBriselDrawSelectionMode DrawSelectionMode = smDottedRectangle;
  std::string EmptyListMessage() const { return emptyListMessage_; }
  void SetEmptyListMessage(const std::string& value);
  // Call after changing Font: row heights follow the font (with toAutoChangeScale), and cached
  // text measurements are dropped.
  virtual void FontChanged();
  TBriselHintMode HintMode = hmTooltip;
  bool ShowHint = true;
  std::string Hint;
  TBriselIncrementalSearch IncrementalSearch() const { return incrementalSearch_; }
  void SetIncrementalSearch(TBriselIncrementalSearch value);
  TBriselSearchDirection IncrementalSearchDirection = sdForward;
  TBriselSearchStart IncrementalSearchStart = ssFocusedNode;
  uint32_t IncrementalSearchTimeout = 1000;
  const std::string& SearchBuffer() const { return searchBuffer_; }
  bool WantTabs = false;
  TBriselCursor HotCursor = crDefault;
  TBriselDragMode DragMode = dmManual;
  // The tree that started a drag, from the drag's source (OnDragOver, OnDragDrop); null when the
  // drag came from elsewhere.
  static TBaseBriselTree* DragSourceTree(const void* source);
  int32_t HelpContext = 0;
  bool OperationCanceled() const { return operationCount_ > 0 && operationCanceled_; }
  void CancelOperation() { operationCanceled_ = true; }
  uint32_t GetButtonSize() const;
  int32_t CheckImageWidth() const;
  // The text shown by the last hint the tree agreed to (for inspection).
  const std::string& LastHintText() const { return lastHintText_; }
  // Paints the node area (below the header) into a canvas: a window onto the tree's virtual area.
  virtual void PaintTree(TBriselCanvas& target, TRect window, TPoint targetPoint, TBriselInternalPaintOptions options);
  // Paints the whole control (header and rows) as the window would, into a bitmap canvas.
  void PaintTo(TBriselCanvas& target);
  // Calls Callback(step, step size) about Steps / step size times spread over Duration
  // milliseconds, then once more with (0, 0); nothing when an animation runs or Duration is 0.
  virtual void Animate(uint32_t steps, uint32_t duration, const std::function<bool(uint32_t, uint32_t)>& callback);

  // ----- events
  std::function<void(TBaseBriselTree*, PBriselNode parent, PBriselNode node, TBriselNodeInitStates&)> OnInitNode;
  std::function<void(TBaseBriselTree*, PBriselNode node, uint32_t& childCount)> OnInitChildren;
  std::function<void(TBaseBriselTree*, PBriselNode node)> OnFreeNode;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, int32_t& nodeHeight)> OnMeasureItem;
  std::function<void(TBaseBriselTree*, PBriselNode, TChangeReason)> OnStructureChange;
  std::function<void(TBaseBriselTree*, PBriselNode, PBriselNode, TColumnIndex, int32_t& result)> OnCompareNodes;
  std::function<void(TBaseBriselTree*, int32_t& nodeDataSize)> OnGetNodeDataSize;
  std::function<void(TBaseBriselTree*, TBriselUpdateState)> OnUpdating;
  std::function<void(TBaseBriselTree*, TBriselOperationKind)> OnStartOperation;
  std::function<void(TBaseBriselTree*, TBriselOperationKind)> OnEndOperation;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnChange;
  std::function<void(TBaseBriselTree*, PBriselNode, bool& allowed)> OnExpanding;
  std::function<void(TBaseBriselTree*, PBriselNode, bool& allowed)> OnCollapsing;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnExpanded;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnCollapsed;
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex)> OnFocusChanged;
  std::function<void(TBaseBriselTree*, PBriselNode, PBriselNode, TColumnIndex, TColumnIndex, bool& allowed)>
      OnFocusChanging;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnAddToSelection;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnRemoveFromSelection;
  std::function<void(TBaseBriselTree*, PBriselNode, TCheckState& newState, bool& allowed)> OnChecking;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnChecked;
  std::function<void(TBaseBriselTree*, TBriselTreeStates enter, TBriselTreeStates leave)> OnStateChange;
  std::function<void(TBaseBriselTree*, PBriselNode, const std::string&, int32_t& result)> OnIncrementalSearch;
  std::function<void(TBaseBriselTree*, TBriselHeader*, const TBriselHeaderHitInfo&)> OnHeaderClick;
  std::function<void(TBaseBriselTree*, TBriselHeader*, const TBriselHeaderHitInfo&)> OnHeaderDblClick;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex)> OnColumnResize;
  std::function<void(TBaseBriselTree*, TColumnIndex, TShiftState)> OnColumnClick;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, TColumnPosition oldPosition)> OnHeaderDragged;
  std::function<void(TBaseBriselTree*, const THitInfo&)> OnNodeClick;
  std::function<void(TBaseBriselTree*, const THitInfo&)> OnNodeDblClick;
  std::function<void(TBaseBriselTree*, PBriselNode oldNode, PBriselNode newNode)> OnHotChange;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, TBriselCellPaintMode, const TRect&,
                     TRect& contentRect)>
      OnBeforeCellPaint;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, const TRect&, TColor& itemColor, TItemEraseAction&)>
      OnBeforeItemErase;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, const TRect&)> OnAfterCellPaint;
  std::function<void(TBaseBriselTree*, int32_t dx, int32_t dy)> OnScroll;
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, bool& allowed)> OnDragAllowed;
  std::function<void(TBaseBriselTree*, void* source, TShiftState, TDragState, TPoint, TDropMode, bool& accept)>
      OnDragOver;
  std::function<void(TBaseBriselTree*, void* source, TShiftState, TPoint, TDropMode)> OnDragDrop;
  // A drag of the tree's nodes begins, and ends (dropped or not).
  std::function<void(TBaseBriselTree*)> OnStartDrag;
  std::function<void(TBaseBriselTree*, bool dropped)> OnEndDrag;
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, bool& isEmpty)> OnGetCellIsEmpty;
  // Owner-drawn hints (draw trees): the kind of a cell's hint, its size, and its painting.
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, TBriselHintKind& kind)> OnGetHintKind;
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, TRect& r)> OnGetHintSize;
  std::function<void(TBaseBriselTree*, TBriselCanvas* hintCanvas, PBriselNode, const TRect& r, TColumnIndex)>
      OnDrawHint;
  // A text describing a node's image (for assistive tools).
  std::function<void(TBaseBriselTree*, PBriselNode, TBriselImageKind, TColumnIndex, std::string& imageText)>
      OnGetImageText;
  // Published for applications that copy or move nodes themselves; the tree has no such operation.
  std::function<void(TBaseBriselTree*, PBriselNode)> OnNodeCopied;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnNodeMoved;
  std::function<void(TBaseBriselTree*, PBriselNode node, PBriselNode target, bool& allowed)> OnNodeCopying;
  std::function<void(TBaseBriselTree*, PBriselNode node, PBriselNode target, bool& allowed)> OnNodeMoving;
  virtual void DoDrawHint(TBriselCanvas& canvas, PBriselNode node, const TRect& r, TColumnIndex column);
  virtual void DoGetHintSize(PBriselNode node, TColumnIndex column, TRect& r);
  void DoGetHintKind(PBriselNode node, TColumnIndex column, TBriselHintKind& kind);
  virtual TBriselHintKind GetDefaultHintKind() const { return vhkText; }
  std::string DoGetImageText(PBriselNode node, TBriselImageKind kind, TColumnIndex column);
  void DoNodeCopied(PBriselNode node);
  void DoNodeMoved(PBriselNode node);
  bool DoNodeCopying(PBriselNode node, PBriselNode target);
  bool DoNodeMoving(PBriselNode node, PBriselNode target);
  TBriselTreeHintWindow& HintWindow() { return hintWindow_; }
  // A key before the tree handles it: the handler may change the key and the shift state, or
  // clear DoDefault to keep the tree from acting on it.
  std::function<void(TBaseBriselTree*, uint32_t& charCode, TShiftState& shift, bool& doDefault)> OnKeyAction;
  // F1: the help context of a node (0: ask its parent, then the tree's HelpContext).
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, int32_t& helpContext)> OnGetHelpContext;
  std::function<void(TBaseBriselTree*, PBriselNode, TBriselImageKind, TColumnIndex, bool& ghosted, int32_t& imageIndex)>
      OnGetImageIndex;
  // Takes precedence over OnGetImageIndex and may name another list for the image.
  std::function<void(TBaseBriselTree*, PBriselNode, TBriselImageKind, TColumnIndex, bool& ghosted, int32_t& imageIndex,
                     TBriselImageList*& imageList)>
      OnGetImageIndexEx;
  std::function<void(TBaseBriselTree*, PBriselNode)> OnResetNode;
  std::function<void(TBaseBriselTree*, TPoint, PBriselNode, TColumnIndex, bool& allowed)> OnCanSplitterResizeNode;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex)> OnAfterColumnWidthTracking;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TShiftState)> OnBeforeHeaderHeightTracking;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TPoint& p, TShiftState, bool& allowed)> OnHeaderHeightTracking;
  std::function<void(TBaseBriselTree*, TBriselHeader*)> OnAfterHeaderHeightTracking;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TPoint& p, TShiftState, bool& allowed)>
      OnHeaderHeightDblClickResize;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TPoint p, bool& allowed)> OnCanSplitterResizeHeader;
  // Painting: around the whole paint, around each row (CustomDraw: the handler painted the row),
  // after a row's erase, the area below the last row (Handled: the handler filled it), and the
  // horizontal place of each tree-line cell.
  std::function<void(TBaseBriselTree*, TBriselCanvas*)> OnBeforePaint;
  std::function<void(TBaseBriselTree*, TBriselCanvas*)> OnAfterPaint;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, const TRect& itemRect, bool& customDraw)>
      OnBeforeItemPaint;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, const TRect& itemRect)> OnAfterItemPaint;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, const TRect& itemRect)> OnAfterItemErase;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, const TRect& r, bool& handled)> OnPaintBackground;
  std::function<void(TBaseBriselTree*, PBriselNode, int32_t level, int32_t& posX)> OnBeforeDrawTreeLine;
  // Header: a column drag may start, ended outside the header; clicks and moves on the header;
  // column width tracking and fitting.
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, bool& allowed)> OnHeaderDragging;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, TPoint dropPosition)> OnHeaderDraggedOut;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TMouseButton, TShiftState, int32_t x, int32_t y)>
      OnHeaderMouseDown;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TMouseButton, TShiftState, int32_t x, int32_t y)>
      OnHeaderMouseUp;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TShiftState, int32_t x, int32_t y)> OnHeaderMouseMove;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, TShiftState)> OnBeforeColumnWidthTracking;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, TShiftState, TPoint& trackPoint, TPoint p,
                     bool& allowed)>
      OnColumnWidthTracking;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, TShiftState, TPoint p, bool& allowed)>
      OnColumnWidthDblClickResize;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, TSmartAutoFitType&, bool& allowed)>
      OnBeforeAutoFitColumn;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex)> OnAfterAutoFitColumn;
  std::function<void(TBaseBriselTree*, TBriselHeader*)> OnBeforeAutoFitColumns;
  std::function<void(TBaseBriselTree*, TBriselHeader*)> OnAfterAutoFitColumns;
  // Around GetMaxColumnWidth: the first may switch to measuring only the rows in view, the
  // second may change the width found.
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, bool& useSmartColumnWidth)>
      OnBeforeGetMaxColumnWidth;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TColumnIndex, int32_t& maxWidth)> OnAfterGetMaxColumnWidth;
  std::function<void(TBaseBriselTree*, TColumnIndex, TShiftState)> OnColumnDblClick;
  // The pointer's shape over the rows (HotCursor over a hot node with toHotTrack) and the header.
  std::function<void(TBaseBriselTree*, TBriselCursor& cursor)> OnGetCursor;
  std::function<void(TBaseBriselTree*, TBriselHeader*, TBriselCursor& cursor)> OnGetHeaderCursor;
  std::function<void(TBaseBriselTree*)> OnMouseLeave;
  // A scroll bar was shown or hidden.
  std::function<void(TBaseBriselTree*, TScrollBarKind, bool show)> OnShowScrollBar;
  // Rows: height tracking by a row's edge, and its reset by a double click.
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, TShiftState, TPoint& trackPoint, TPoint p,
                     bool& allowed)>
      OnNodeHeightTracking;
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, TShiftState, TPoint p, bool& allowed)>
      OnNodeHeightDblClickResize;
  // Owner-drawn header cells (hoOwnerDraw): whole cells of vsOwnerDraw columns, or, with both
  // advanced events, the elements the owner asks for.
  std::function<void(TBaseBriselTree*, TBriselHeader*, TBriselCanvas*, TBriselTreeColumn*, const TRect&, bool hover,
                     bool pressed, TBriselDropMarkMode)>
      OnHeaderDraw;
  std::function<void(TBaseBriselTree*, TBriselHeader*, THeaderPaintInfo&, THeaderPaintElements& elements)>
      OnHeaderDrawQueryElements;
  std::function<void(TBaseBriselTree*, TBriselHeader*, THeaderPaintInfo&, THeaderPaintElements elements)>
      OnAdvancedHeaderDraw;
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, TPoint, bool& askParent, TBriselPopupMenu*& menu)>
      OnGetPopupMenu;
  // The tree's own pop-up menu; when it is not set, OnGetPopupMenu is asked per node.
  TBriselPopupMenu* PopupMenu = nullptr;
  TBriselPopupMenu* DoGetPopupMenu(PBriselNode node, TColumnIndex column, TPoint p);
  void DoPopupMenu(PBriselNode node, TColumnIndex column, TPoint p);
  bool HasPopupMenu(PBriselNode node, TColumnIndex column, TPoint p);

  // ----- drag and drop (the control drag of the platform, driven through these calls)
  void DragEnterAt(void* source, TPoint clientPoint);
  void DragMoveAt(void* source, TPoint clientPoint, bool& accept);
  void DragLeave();
  void DragDropAt(void* source, TPoint clientPoint);
  virtual TDropMode DetermineDropMode(TPoint p, THitInfo& hitInfo, const TRect& nodeRect);
  void DragFinished();

  // ----- the window's messages
  void WMPaint(TBriselCanvas& canvas, const TRect& update) override;
  void WMSize() override;
  void WMCreate() override;
  void WMButtonDown(TMouseButton button, TShiftState shift, TPoint p) override;
  void WMButtonUp(TMouseButton button, TShiftState shift, TPoint p) override;
  void WMButtonDblClick(TMouseButton button, TShiftState shift, TPoint p) override;
  void WMMouseMove(TShiftState shift, TPoint p) override;
  void WMMouseLeave() override;
  void WMMouseWheel(int32_t delta, TShiftState shift, TPoint p) override;
  void WMKeyDown(uint32_t key, TShiftState shift) override;
  void WMKeyUp(uint32_t key, TShiftState shift) override;
  void WMChar(char32_t ch) override;
  void WMSetFocus() override;
  void WMKillFocus() override;
  void WMScroll(TScrollBarKind bar, TScrollCode code, int32_t pos) override;
  void WMTimer(uint32_t id) override;
  bool CMHintShow(TPoint cursor, std::string& text, TPoint& hintPos, TRect& cursorRect) override;
  bool CMHintOwnerDraw(TSize& size) override;
  // Where a text hint starts: left to right never left of the tree; right to left a tooltip ends
  // where its text ends (within the client area), any other hint a little right of its position.
  void PlaceTextHint(TPoint& hintPos, const TRect& cursorRect);
  void PaintHint(TBriselCanvas& canvas, TSize size) override;
  void HintHidden() override;
  void WMAppWake() override;
  bool CMDrag(TDragState state, const void* source, TPoint p) override;
  void CMDrop(const void* source, TPoint p) override;

  // ----- dispatchers and hooks the header and descendants use
  virtual void DoColumnResize(TColumnIndex column);
  virtual void DoHeaderClick(const TBriselHeaderHitInfo& hitInfo);
  virtual void DoHeaderDblClick(const TBriselHeaderHitInfo& hitInfo);
  virtual void DoHeaderDragged(TColumnIndex column, TColumnPosition oldPosition);
  virtual int32_t DoGetNodeWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas = nullptr);
  virtual int32_t DoGetNodeExtraWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas = nullptr);
  virtual bool ColumnIsEmpty(PBriselNode node, TColumnIndex column);
  virtual void MainColumnChanged() {}
  bool DoFocusChanging(PBriselNode oldNode, PBriselNode newNode, TColumnIndex oldColumn, TColumnIndex newColumn);
  void DoFocusChange(PBriselNode node, TColumnIndex column);
  TBriselCanvas& MeasureCanvas() { return *measureCanvas_; }
  int32_t PaintCheckImage(TBriselCanvas& canvas, const TBriselImageInfo& info, bool selected);
  double CanvasScale() const { return scale_; }

 protected:
  // Node lifetime.
  PBriselNode MakeNewNode();
  void FreeNodeBlock(PBriselNode node);
  void InitRootNode(uint32_t oldSize = 0);
  uint32_t AllocateInternalDataArea(uint32_t size);
  void AdjustTotalCount(PBriselNode node, int64_t value, bool relative);
  void AdjustTotalHeight(PBriselNode node, int64_t value, bool relative);
  void InternalDisconnectNode(PBriselNode node, bool keepFocus, bool reindex = true);
  virtual void DoFreeNode(PBriselNode node);
  virtual void DoInitNode(PBriselNode parent, PBriselNode node, TBriselNodeInitStates& initStates);
  virtual bool DoInitChildren(PBriselNode node, uint32_t& childCount);
  virtual int32_t DoCompare(PBriselNode node1, PBriselNode node2, TColumnIndex column);
  void DetermineHiddenChildrenFlag(PBriselNode node);
  // Walks with children above their parents (post-order).
  bool ChildrenAbove(bool considerChildrenAbove) const;
  PBriselNode DeepestFirst(PBriselNode node);
  PBriselNode DeepestFirstNoInit(PBriselNode node) const;
  PBriselNode FirstVisibleChildNoInit(PBriselNode node) const;
  PBriselNode DeepestFirstVisibleNoInit(PBriselNode node) const;
  PBriselNode NextAboveNoInit(PBriselNode node) const;
  PBriselNode PreviousAboveNoInit(PBriselNode node) const;
  PBriselNode NextVisibleAboveNoInit(PBriselNode node) const;
  PBriselNode PreviousVisibleAboveNoInit(PBriselNode node) const;
  void DetermineHiddenChildrenFlagAllNodes();
  uint32_t CountVisibleChildren(PBriselNode node) const;
  int32_t CountLevelDifference(PBriselNode node1, PBriselNode node2) const;
  void MeasureItemHeight(TBriselCanvas* canvas, PBriselNode node);
  // The toggle animation: a frame of the control whose rectangles slide, step by step.
  void PrepareAnimation(TToggleAnimationData& data);
  bool ToggleCallback(uint32_t step, uint32_t stepSize, TToggleAnimationData& data);
  void ScrollAnimationRect(const TRect& r, TToggleAnimationMode mode, int32_t stepSize, int32_t& moved);
  void RunToggleAnimation(TToggleAnimationData& data);
  // The steps of ToggleNode: what it found before the toggle, and what the toggle decided for the
  // animation and the scrolling after it.
  struct TToggle {
    bool ChildrenAbove = false, AutoScroll = false, Animated = false, Advanced = false;
    int32_t ClientHeight = 0;
    int32_t OwnHeight = 0;    // the node's own row
    int64_t HeightDelta = 0;  // how the tree's height changes
    bool PosHoldable = false, NodeInView = false, ChildrenInView = false, TotalFit = false;
    bool NeedFullInvalidate = false;
    TToggleAnimationData Animation;
  };
  // The node's row in node-area coordinates.
  TRect ToggleRowRect(PBriselNode node);
  // False when the collapse (expansion) was refused.
  bool CollapseToggledNode(PBriselNode node, TToggle& t);
  bool ExpandToggledNode(PBriselNode node, TToggle& t);
  void AnimateCollapse(PBriselNode node, TToggle& t);
  void AnimateExpand(TToggle& t);
  void RefreshAfterToggle(PBriselNode node, TToggle& t);
  void ScrollAfterToggle(PBriselNode node, TToggle& t);
  void BeginOperation(TBriselOperationKind kind);
  void EndOperation(TBriselOperationKind kind);

  // Events.
  void Change(PBriselNode node);
  void QueueChangeEvent(bool structureChange, PBriselNode node, TChangeReason reason = crIgnore);
  virtual void DoChange(PBriselNode node);
  virtual void DoStructureChange(PBriselNode node, TChangeReason reason);
  bool DoExpanding(PBriselNode node);
  bool DoCollapsing(PBriselNode node);
  void DoExpanded(PBriselNode node);
  void DoCollapsed(PBriselNode node);
  void DoRemoveFromSelection(PBriselNode node);
  void DoAddToSelection(PBriselNode node);

  // Painting.
  virtual void DoPaintNode(TBriselPaintInfo& paintInfo);
  virtual void PaintCellBackground(TBriselPaintInfo& paintInfo, int32_t windowOrgX, int32_t maxWidth);
  void EraseRow(TBriselPaintInfo& paintInfo, TRect itemRect);
  uint32_t RowBandIndex(PBriselNode node);
  void GetNodeVerticalAlignment(bool hasNormalImage, bool hasStateImage, PBriselNode node, int32_t& vAlign,
                                int32_t& vButtonAlign);
  virtual TBriselImageList* DoGetImageIndex(PBriselNode node, TBriselImageKind kind, TColumnIndex column, bool& ghosted,
                                            int32_t& index);
  void GetImageIndex(TBriselPaintInfo& info, TBriselImageKind kind, TBriselImageInfoIndex infoIndex,
                     TBriselImageList* defaultImages);
  virtual void PaintImage(TBriselPaintInfo& paintInfo, TBriselImageInfoIndex infoIndex, bool doOverlay);
  // The width the state and normal images of a node take in a cell, gaps included.
  int32_t ImagesExtent(PBriselNode node, TColumnIndex column);
  int32_t DetermineLineImageAndSelectLevel(PBriselNode node, std::vector<TBriselLineType>& lineImage);
  void PaintTreeLines(TBriselPaintInfo& paintInfo, int32_t vAlignment, int32_t indentSize,
                      const std::vector<TBriselLineType>& lineImage);
  void DrawLineImage(TBriselPaintInfo& paintInfo, int32_t x, int32_t y, int32_t h, int32_t vAlign,
                     TBriselLineType style, bool reverse = false);
  void PaintNodeButton(TBriselCanvas& canvas, PBriselNode node, const TRect& r, int32_t buttonX, int32_t buttonY,
                       bool rightToLeft = false);
  void PaintSelectionRectangle(TBriselCanvas& target, int32_t windowOrgX, const TRect& selectionRect,
                               const TRect& targetRect);
  void DoPaintDropMark(TBriselCanvas& canvas, PBriselNode node, const TRect& r);
  int32_t GetMaxRightExtend();
  virtual void AdjustPaintCellRect(TBriselPaintInfo& paintInfo, TColumnIndex& nextNonEmpty);

  // Input.
  void HandleMouseDown(TMouseButton button, TShiftState shift, TPoint p, const THitInfo& hitInfo);
  void HandleMouseUp(TMouseButton button, TShiftState shift, const THitInfo& hitInfo);
  void HandleMouseDblClick(TMouseButton button, TShiftState shift, const THitInfo& hitInfo);
  void HandleHotTrack(int32_t x, int32_t y);
  bool CanSplitterResizeNode(TPoint p, PBriselNode node, TColumnIndex column);
  void HandleClickSelection(PBriselNode lastFocused, PBriselNode newNode, TShiftState shift, bool dragPending);
  void DetermineHitPositionLTR(THitInfo& hitInfo, int32_t offset, int32_t right, TAlignment alignment);
  void DetermineHitPositionRTL(THitInfo& hitInfo, int32_t offset, int32_t right, TAlignment alignment);
  bool CalculateSelectionRect(int32_t x, int32_t y);
  bool HandleDrawSelection();
  bool CollectSelectedNodesLTR(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight, TAlignment alignment,
                               const TRect& oldRect, const TRect& newRect);
  bool CollectSelectedNodesRTL(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight, TAlignment alignment,
                               const TRect& oldRect, const TRect& newRect);
  bool CollectSelectedNodes(TColumnIndex mainColumn, int32_t columnLeft, int32_t columnRight, TAlignment alignment,
                            const TRect& oldRect, const TRect& newRect, bool rtl);
  virtual void DoFocusNode(PBriselNode node, bool ask);
  void EnsureNodeFocused();
  virtual void HandleIncrementalSearch(char32_t charCode);
  bool DoKeyAction(uint32_t& charCode, TShiftState& shift);
  // The steps of WMKeyDown. A navigation key (Backspace, Tab, the arrows, Home, End, Page Up and
  // Down) moves the focus, then selects by what the key found when it came (TKeyNavigation);
  // any other key is a command (HandleCommandKey).
  struct TKeyNavigation {
    uint32_t Key = 0;
    TShiftState Shift = 0;
    bool Ctrl = false;
    bool ShiftMulti = false;    // Shift with multi-selection on
    bool ColumnPaging = false;  // Shift+Alt+Page Up/Down
    bool GridKeys = false;      // the arrows move between cells
    bool RangeSelect = false;   // the range from the old focus is selected
    bool Repaint = false;
    bool ClearSelection = false;
    PBriselNode OldFocus = nullptr;
  };
  // Escape while the header drags or sizes a column cancels that; true when it did.
  bool CancelHeaderTrackingByKey(uint32_t key);
  // Another key than Space ends a pending key check without a click.
  void ReleasePendingKeyCheck();
  static bool IsNavigationKey(uint32_t key);
  TKeyNavigation BeginKeyNavigation(uint32_t key, TShiftState shift);
  // False for a key that moves nothing.
  bool MoveFocusByKey(TKeyNavigation& nav, const TBriselTreeStates& s);
  void KeyPage(const TKeyNavigation& nav, bool down);
  // The node a page up (down) from the focus, or from the first (last) visible node.
  PBriselNode PageUpTarget();
  PBriselNode PageDownTarget();
  void KeyHomeEnd(const TKeyNavigation& nav);
  void KeyLeft(TKeyNavigation& nav);
  void KeyRight(const TKeyNavigation& nav);
  void KeyUpDown(const TKeyNavigation& nav, bool down);
  void SelectAfterKeyMove(const TKeyNavigation& nav);
  void HandleCommandKey(uint32_t key, TShiftState shift, const TBriselTreeStates& s);
  // Space: a check box's key check begins (ends at key up), or incremental search.
  void KeySpace(const TBriselTreeStates& s);
  // The context menu key: the popup at the middle of the focused cell's text.
  void KeyContextMenu();
  // Numpad + and -: expand or collapse the focused node; with Ctrl the columns or the whole tree.
  void KeyPlusMinus(TShiftState shift, const TBriselTreeStates& s, bool plus);
  // Shift+Alt+Page Up/Down: the focus moves by a page of columns.
  void PageColumns(bool forward);
  // Tab with extended focus: the next (previous) focusable cell, row after row.
  void TabToNextCell(bool backward);
  void ShowHelpForFocus();
  virtual int32_t DoIncrementalSearch(PBriselNode node, const std::string& text);
  virtual void DoNodeClick(const THitInfo& hitInfo);
  virtual void DoNodeDblClick(const THitInfo& hitInfo);
  void DoCheckClick(PBriselNode node, TCheckState newCheckState);
  bool DoChecking(PBriselNode node, TCheckState& newState);
  bool CheckParentCheckState(PBriselNode node, TCheckState newCheckState);
  void DoAutoScroll(int32_t x, int32_t y);
  TScrollDirections DetermineScrollDirections(int32_t x, int32_t y);
  bool CanAutoScroll() const;
  void DoTimerScroll();
  void StopTimer(uint32_t id);
  void DoDragExpand();
  int32_t DragOverAt(void* source, TShiftState keyState, TDragState dragState, TPoint clientPoint);
  virtual bool DoDragOver(void* source, TShiftState shift, TDragState state, TPoint p, TDropMode mode);
  virtual bool DoBeforeDrag(PBriselNode node, TColumnIndex column);
  // The pointer moved past the drag threshold while a drag was pending: the drag runs.
  void StartDrag();
  virtual void DoDragDrop(void* source, TShiftState shift, TPoint p, TDropMode mode);

  // Selection internals.
  bool InternalAddToSelection(std::vector<PBriselNode>& newItems, int32_t newLength, bool forceInsert);
  bool InternalAddToSelection(PBriselNode node, bool forceInsert);
  bool FindNodeInSelection(PBriselNode p, int32_t& index, int32_t lowBound, int32_t highBound) const;
  void PackSelection();
  void UpdateNextNodeToSelect(PBriselNode node);
  void InternalCacheNode(PBriselNode node) { tempNodeCache_.push_back(node); }
  void ClearTempCache() { tempNodeCache_.clear(); }

  // Hints.
  virtual std::string DoGetNodeHint(PBriselNode node, TColumnIndex column, TBriselTooltipLineBreakStyle& style);
  virtual std::string DoGetNodeTooltip(PBriselNode node, TColumnIndex column, TBriselTooltipLineBreakStyle& style);
  virtual TRect DoGetCellContentMargin(PBriselNode node, TColumnIndex column);

  int32_t HeaderHeight() const;  // 0 without a visible header
  int32_t ExpandedRowTop(PBriselNode node);
  void BeginMouseCheck(PBriselNode n);
  void PaintHeaderStrip(TBriselCanvas& canvas, const TRect& update);

  std::unique_ptr<TCustomBriselTreeOptions> options_;
  std::unique_ptr<TBriselHeader> header_;
  std::unique_ptr<TBriselColors> colors_;
  std::unique_ptr<TTreeRenderer> renderer_;
  std::unique_ptr<TBriselWindow> window_;
  std::unique_ptr<TBriselCanvas> measureCanvas_;
  std::unique_ptr<TBriselCanvas> rowBuffer_;
  TScrollBarOptions scrollBarOptions_;

  PBriselNode root_ = nullptr;
  int32_t nodeDataSize_ = -1;
  uint32_t totalInternalDataSize_ = 0;
  uint32_t defaultNodeHeight_ = 25;
  TBriselDensity density_ = vdStandard;
  int32_t updateCount_ = 0;
  uint32_t visibleCount_ = 0;
  TBriselTreeStates states_;
  mutable std::mutex statesLock_;
  bool destroying_ = false;
  std::thread::id mainThread_ = std::this_thread::get_id();

  std::vector<PBriselNode> selection_;
  uint32_t selectionCount_ = 0;
  std::vector<PBriselNode> tempNodeCache_;
  PBriselNode focusedNode_ = nullptr;
  TColumnIndex focusedColumn_ = NoColumn;
  PBriselNode rangeAnchor_ = nullptr;
  int32_t lastSelectionLevel_ = -1;
  PBriselNode hotNode_ = nullptr;
  TColumnIndex hotColumn_ = NoColumn;
  bool hotButton_ = false;
  PBriselNode dropTargetNode_ = nullptr;
  PBriselNode savedDropTarget_ = nullptr;
  TDropMode lastDropMode_ = dmNowhere;
  PBriselNode lastChangedNode_ = nullptr;
  PBriselNode lastStructureChangeNode_ = nullptr;
  TChangeReason lastStructureChangeReason_ = crIgnore;
  PBriselNode nextNodeToSelect_ = nullptr;

  int32_t offsetX_ = 0;
  int32_t offsetY_ = 0;
  int32_t effectiveOffsetX_ = 0;
  TBiDiMode biDiMode_ = bdLeftToRight;
  // EffectiveOffsetX from OffsetX, seen from the reading direction.
  void UpdateEffectiveOffsetX();
  // OffsetX for a horizontal scroll-bar position.
  int32_t OffsetXFromBar(int32_t pos) const;
  int32_t rangeX_ = 0;
  int32_t rangeY_ = 0;
  TScrollDirections scrollDirections_;
  uint32_t autoScrollStart_ = 0;
  bool autoScrollStamped_ = false;

  int32_t indent_ = 18;
  std::string emptyListMessage_;
  TCheckImageKind checkImageKind_ = ckSystem;
  TBriselImageList* images_ = nullptr;
  TBriselImageList* stateImages_ = nullptr;
  int32_t imagesWidth_ = 0;
  int32_t stateImagesWidth_ = 0;
  TBriselImageList* checkImages_ = nullptr;
  int32_t checkPropagationCount_ = 0;
  PBriselNode pendingCheckNode_ = nullptr;
  TCheckState pendingCheckState_ = csUncheckedNormal;

  TBriselIncrementalSearch incrementalSearch_ = isNone;
  std::string searchBuffer_;
  PBriselNode lastSearchNode_ = nullptr;

  int32_t operationCount_ = 0;
  bool operationCanceled_ = false;

  std::vector<TPositionCacheEntry> positionCache_;
  struct TChangeRequest {
    TChangeStates Enter, Leave;
    bool Done = false;
  };
  std::mutex mailboxLock_;
  std::condition_variable mailboxDone_;
  std::vector<TChangeRequest*> mailbox_;

  std::unordered_map<PBriselNode, uint32_t> bandIndex_;
  bool bandIndexStale_ = true;

  PBriselNode heightTrackNode_ = nullptr;
  TColumnIndex heightTrackColumn_ = NoColumn;
  TPoint heightTrackPoint_;
  TRect newSelRect_;
  TRect lastSelRect_;
  TShiftState drawSelShiftState_ = 0;
  TPoint lastClickPos_;
  TPoint dragStartPoint_;
  TRect lastHintRect_;
  TBriselHintData hintData_;
  TBriselTreeHintWindow hintWindow_;
  std::string lastHintText_;
  PBriselNode lastHintNode_ = nullptr;
  TColumnIndex lastHintColumn_ = NoColumn;
  double scale_ = 1.0;

  // Node memory: fixed-size blocks carved from slabs, so a node costs its block and nothing more.
  struct TNodePool {
    size_t BlockSize = 0;
    std::vector<std::unique_ptr<uint8_t[]>> Slabs;
    size_t SlabUsed = 0;
    void* FreeList = nullptr;
    size_t Live = 0;
  } pool_;

  friend class TWorkerThread;
  friend class TBriselHeader;
  friend class TBriselTreeColumns;
  friend class TCustomBriselTreeOptions;
};

// A tree that shows text: each cell asks OnGetText, may show a static text after it, and is
// painted with the tree's colours, alignment and ellipsis.
class TCustomBriselStringTree : public TBaseBriselTree {
 public:
  TCustomBriselStringTree();
  std::string DefaultText = "Node";
  std::string GetText(PBriselNode node, TColumnIndex column);
  std::string GetStaticText(PBriselNode node, TColumnIndex column);
  TCustomStringTreeOptions& StringTreeOptions() { return static_cast<TCustomStringTreeOptions&>(*options_); }

  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, TBriselTextType, std::string& cellText)> OnGetText;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, TBriselTextType)> OnPaintText;
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, TBriselTooltipLineBreakStyle&, std::string& hintText)>
      OnGetHint;
  // A cell's text was changed (SetText): the application stores it.
  std::function<void(TBaseBriselTree*, PBriselNode, TColumnIndex, const std::string& newText)> OnNewText;
  // Replaces the built-in ellipsis when it sets Done.
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, const std::string& s,
                     int32_t textSpace, std::string& result, bool& done)>
      OnShortenString;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, const std::string& cellText,
                     int32_t& extent)>
      OnMeasureTextWidth;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, const std::string& cellText,
                     int32_t& extent)>
      OnMeasureTextHeight;
  // Draws a cell's text itself when it clears DefaultDraw.
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, const std::string& cellText,
                     const TRect& cellRect, bool& defaultDraw)>
      OnDrawText;

  // Text[Node, Column] written: hands the text to OnNewText and re-measures the node.
  void SetText(PBriselNode node, TColumnIndex column, const std::string& text);
  // The height of a multi-line node's wrapped text in a column (S empty: the cell's text).
  virtual int32_t ComputeNodeHeight(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column, std::string s = {});
  // The font, text and text rectangle (client coordinates) of a cell, as it is painted.
  virtual void GetTextInfo(PBriselNode node, TColumnIndex column, TBriselFont& font, TRect& r, std::string& text);
  int32_t TextHeight() const { return textHeight_; }
  void FontChanged() override;

  int32_t DoGetNodeWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas = nullptr) override;
  int32_t DoGetNodeExtraWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas = nullptr) override;
  bool ColumnIsEmpty(PBriselNode node, TColumnIndex column) override;
  TRect InvalidateNode(PBriselNode node) override;
  void ReinitNode(PBriselNode node, bool recursive) override;
  // With toRestoreSelection the texts of selected rows are remembered, and a row added later with
  // such a text is selected again.
  PBriselNode AddChild(PBriselNode parent, void* userData = nullptr) override;
  bool AddToSelection(PBriselNode node) override;
  void RemoveFromSelection(PBriselNode node) override;
  void MainColumnChanged() override;

 protected:
  void DoPaintNode(TBriselPaintInfo& paintInfo) override;
  int32_t DoIncrementalSearch(PBriselNode node, const std::string& text) override;
  std::string DoGetNodeHint(PBriselNode node, TColumnIndex column, TBriselTooltipLineBreakStyle& style) override;
  std::string DoGetNodeTooltip(PBriselNode node, TColumnIndex column, TBriselTooltipLineBreakStyle& style) override;
  void AdjustPaintCellRect(TBriselPaintInfo& paintInfo, TColumnIndex& nextNonEmpty) override;
  void DoGetText(PBriselNode node, TColumnIndex column, TBriselTextType textType, std::string& text);
  void DoPaintText(PBriselNode node, TBriselCanvas& canvas, TColumnIndex column, TBriselTextType textType);
  virtual void DoNewText(PBriselNode node, TColumnIndex column, const std::string& text);
  virtual std::string DoShortenString(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                      const std::string& s, int32_t width, int32_t ellipsisWidth);
  virtual void DoTextDrawing(TBriselPaintInfo& paintInfo, const std::string& text, TRect cellRect, uint32_t drawFormat);
  virtual TSize DoTextMeasuring(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column, const std::string& text);
  virtual int32_t CalculateTextWidth(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                     const std::string& text);
  virtual int32_t CalculateStaticTextWidth(TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                           const std::string& text);
  void ResetCachedWidth(PBriselNode node);
  void PaintNormalText(TBriselPaintInfo& paintInfo, uint32_t textOutFlags, std::string text);
  void PaintStaticText(TBriselPaintInfo& paintInfo, uint32_t textOutFlags, const std::string& text);
  void SetTextColors(TBriselPaintInfo& paintInfo);
  uint32_t internalDataOffset_ = 0;
  int32_t ellipsisWidth_ = 0;
  int32_t textHeight_ = 0;
  struct TCaseless {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::unique_ptr<std::set<std::string, TCaseless>> previouslySelected_;
};

class TBriselStringTree : public TCustomBriselStringTree {
 public:
  TBriselStringTree() = default;
  TStringTreeOptions& TreeOptions() { return static_cast<TStringTreeOptions&>(*options_); }

 protected:
  void DoNodeDblClick(const THitInfo& hitInfo) override;
};

// A tree whose cells the application paints.
class TCustomBriselDrawTree : public TBaseBriselTree {
 public:
  std::function<void(TBaseBriselTree*, const TBriselPaintInfo&)> OnDrawNode;
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, int32_t& nodeWidth)> OnGetNodeWidth;
  // The cell's content margin (left and top; the same again on the right and bottom).
  std::function<void(TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, TPoint& contentMargin)>
      OnGetCellContentMargin;
  int32_t DoGetNodeWidth(PBriselNode node, TColumnIndex column, TBriselCanvas* canvas = nullptr) override;

 protected:
  void DoPaintNode(TBriselPaintInfo& paintInfo) override;
  TRect DoGetCellContentMargin(PBriselNode node, TColumnIndex column) override;
};
