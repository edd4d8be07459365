// The tree's header: its columns (visual order, widths, hit tests, click-to-sort), the header's
// own settings (height, options, main, auto-size and sort columns), its painting and the mouse
// interaction on it (hover, press, column resizing by the splitters, column dragging).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/tree/Brisel.Platform.h"
#include "ui/tree/Brisel.Types.h"

class TBaseBriselTree;
class TBriselHeader;
class TBriselTreeColumns;

enum TBriselColumnOption : uint8_t {
  coAllowClick,
  coDraggable,
  coEnabled,
  coParentBidiMode,
  coParentColor,
  coResizable,
  coShowDropMark,
  coVisible,
  coAutoSpring,
  coFixed,
  coSmartResize,
  coAllowFocus,
  coWrapCaption,
  coUseCaptionAlignment,
  coEditable,
};
using TBriselColumnOptions = TSet<TBriselColumnOption, uint16_t>;
constexpr TBriselColumnOptions kDefaultColumnOptions = TBriselColumnOptions::FromBits(0x48FF);

enum TBriselHeaderOption : uint8_t {
  hoAutoResize,
  hoColumnResize,
  hoDblClickResize,
  hoDrag,
  hoGroupView,
  hoHotTrack,
  hoOwnerDraw,
  hoShowHint,
  hoShowImages,
  hoShowSortGlyphs,
  hoVisible,
  hoAutoSpring,
  hoFullRepaintOnResize,
  hoHeightResize,
  hoHeightDblClickResize,
  hoHeaderClickAutoSort,
};
using TBriselHeaderOptions = TSet<TBriselHeaderOption, uint16_t>;

enum TBriselHeaderState : uint8_t {
  hsAutoSizing,
  hsDragging,
  hsDragPending,
  hsLoading,
  hsColumnWidthTracking,
  hsColumnWidthTrackPending,
  hsHeightTracking,
  hsHeightTrackPending,
  hsResizing,
  hsScaling,
  hsNeedScaling,
};
using TBriselHeaderStates = TSet<TBriselHeaderState, uint16_t>;

enum TBriselHeaderStyle : uint8_t { hsThickButtons, hsFlatButtons, hsPlates };
// Where a column's header image sits relative to its caption.
enum TBriselGlyphLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
// A column's cell is painted by the header (text) or, with hoOwnerDraw, by OnHeaderDraw.
enum TBriselColumnStyle : uint8_t { vsText, vsOwnerDraw };
// The parts of a header cell an owner of the advanced header-draw events paints itself.
enum THeaderPaintElement : uint8_t { hpeBackground, hpeDropMark, hpeHeaderGlyph, hpeSortGlyph, hpeText };
using THeaderPaintElements = TSet<THeaderPaintElement, uint8_t>;
enum TBriselDropMarkMode : uint8_t { dmmNone, dmmLeft, dmmRight };
enum TSmartAutoFitType : uint8_t { smaAllColumns, smaNoColumn, smaUseColumnOption };

enum TBriselHeaderHitPosition : uint8_t { hhiNoWhere, hhiOnColumn, hhiOnIcon, hhiOnCheckbox };
using TBriselHeaderHitPositions = TSet<TBriselHeaderHitPosition, uint8_t>;

struct TBriselHeaderHitInfo {
  int32_t X = 0;
  int32_t Y = 0;
  TMouseButton Button = mbLeft;
  TShiftState Shift = 0;
  TColumnIndex Column = NoColumn;
  TBriselHeaderHitPositions HitPosition;
};

class TBriselImageList;
class TBriselTreeColumn;

// What the advanced header-draw events get: the canvas, the cell (no column for the background)
// and where the header put its parts.
struct THeaderPaintInfo {
  TBriselCanvas* TargetCanvas = nullptr;
  TBriselTreeColumn* Column = nullptr;
  TRect PaintRectangle;
  TRect TextRectangle;
  bool IsHoverIndex = false;
  bool IsDownIndex = false;
  bool IsEnabled = false;
  bool ShowHeaderGlyph = false;
  bool ShowSortGlyph = false;
  bool ShowRightBorder = false;
  TBriselDropMarkMode DropMark = dmmNone;
  TPoint GlyphPos;
  TPoint SortGlyphPos;
};

class TBriselTreeColumn {
 public:
  explicit TBriselTreeColumn(TBriselTreeColumns* owner);
  virtual ~TBriselTreeColumn() = default;

  TColumnIndex Index() const { return index_; }
  const std::string& Text() const { return text_; }
  void SetText(const std::string& value);
  std::string Hint;
  int32_t Left() const { return left_; }
  // Left minus the horizontal scroll offset, except for visible fixed columns.
  int32_t GetLeft() const;
  int32_t Width() const { return width_; }
  void SetWidth(int32_t value);
  TColumnPosition Position() const { return position_; }
  void SetPosition(TColumnPosition value);
  int32_t MinWidth() const { return minWidth_; }
  void SetMinWidth(int32_t value);
  int32_t MaxWidth() const { return maxWidth_; }
  void SetMaxWidth(int32_t value);
  TBriselColumnOptions Options() const { return options_; }
  void SetOptions(TBriselColumnOptions value);
  bool Visible() const { return options_.Has(coVisible); }
  // The column reads right to left (its own mode, or the tree's with coParentBidiMode).
  bool UseRightToLeftReading() const;
  bool Fixed() const { return options_.Has(coFixed); }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TAlignment CaptionAlignment() const { return options_.Has(coUseCaptionAlignment) ? captionAlignment_ : alignment_; }
  void SetCaptionAlignment(TAlignment value);
  TColor Color() const { return options_.Has(coParentColor) ? clWindow : color_; }
  void SetColor(TColor value);
  int32_t Margin = 4;
  int32_t Spacing = 3;
  int32_t LastWidth = 50;
  bool CheckBox = false;
  TCheckType CheckType = ctCheckBox;
  TCheckState CheckState = csUncheckedNormal;
  TSortDirection DefaultSortDirection = sdAscending;
  TRect ImageRect;
  bool HasImageRect = false;
  // Distribution state: the fraction of a pixel owed by auto spring, and which column got the
  // last odd pixel of a distributed resize.
  double SpringRest = 0;
  bool BonusPixel = false;
  // The header image (from the header's Images) and where it sits; the column group it belongs to.
  int32_t ImageIndex = -1;
  TBriselGlyphLayout Layout = blGlyphLeft;
  std::string GroupText;
  TBriselColumnStyle Style = vsText;
  // The column's own reading direction; with coParentBidiMode the tree's counts.
  TBiDiMode BiDiMode = bdLeftToRight;
  // The cell rectangle in header coordinates, without the scroll offset.
  TRect GetRect() const;
  void RestoreLastWidth();
  std::string GetDisplayName() const;
  // Copies the settings of another column (not its place in the collection).
  void Assign(const TBriselTreeColumn& source);
  // Places the header glyph, the sort glyph and the caption inside Client (header coordinates):
  // by the caption alignment and Layout, Margin and Spacing apart; the caption is wrapped into
  // CaptionText with coWrapCaption.
  void ComputeHeaderLayout(TBriselCanvas& canvas, const TRect& client, bool useHeaderGlyph, bool useSortGlyph,
                           TPoint& glyphPos, TPoint& sortGlyphPos, TSize& sortGlyphSize, TRect& textBounds);
  std::string CaptionText;

 private:
  friend class TBriselTreeColumns;
  friend class TBriselHeader;
  void Changed();
  TBriselTreeColumns* owner_;
  TColumnIndex index_ = 0;
  std::string text_;
  int32_t left_ = 0;
  int32_t width_ = 50;
  TColumnPosition position_ = 0;
  int32_t minWidth_ = 10;
  int32_t maxWidth_ = 10000;
  TBriselColumnOptions options_ = kDefaultColumnOptions;
  TAlignment alignment_ = taLeftJustify;
  TAlignment captionAlignment_ = taLeftJustify;
  TColor color_ = clWindow;
};

class TBriselTreeColumns {
 public:
  explicit TBriselTreeColumns(TBriselHeader* header);
  TBriselHeader* Header() const { return header_; }
  TBaseBriselTree* Tree() const;

  TBriselTreeColumn* Add();
  void Clear();
  // Makes this collection a copy of another one, positions included.
  void Assign(const TBriselTreeColumns& source);
  void Delete(TColumnIndex index);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TBriselTreeColumn* Items(TColumnIndex i) const { return items_[static_cast<size_t>(i)].get(); }
  TBriselTreeColumn* operator[](TColumnIndex i) const { return Items(i); }
  bool IsValidColumn(TColumnIndex c) const { return c >= 0 && c < Count(); }

  TColumnIndex GetFirstVisibleColumn(bool considerAllowFocus = false) const;
  TColumnIndex GetLastVisibleColumn(bool considerAllowFocus = false) const;
  TColumnIndex GetNextColumn(TColumnIndex c) const;
  TColumnIndex GetPreviousColumn(TColumnIndex c) const;
  TColumnIndex GetNextVisibleColumn(TColumnIndex c, bool considerAllowFocus = false) const;
  TColumnIndex GetPreviousVisibleColumn(TColumnIndex c, bool considerAllowFocus = false) const;
  void GetColumnBounds(TColumnIndex c, int32_t& left, int32_t& right) const;
  int32_t GetVisibleFixedWidth() const;
  int32_t TotalWidth() const;
  int32_t GetScrollWidth() const;
  TColumnIndex ColumnFromPosition(TColumnPosition position) const;
  // The column under a point of the header (Y in header coordinates); InvalidColumn when none.
  TColumnIndex ColumnFromPosition(TPoint p, bool relative = true) const;
  // The column at a horizontal client position, with its bounds (the tree's hit test uses it).
  TColumnIndex GetColumnAndBounds(TPoint p, int32_t& left, int32_t& right, bool relative = true) const;
  bool AdjustHoverColumn(TPoint p);
  TColumnIndex AdjustDownColumn(TPoint p);
  void HandleClick(TPoint p, TMouseButton button, bool force, bool dblClick);
  void UpdatePositions(bool force = false);
  void AdjustAutoSize(TColumnIndex currentIndex, bool force = false);
  void AnimatedResize(TColumnIndex column, int32_t newWidth);
  // HOffset: the horizontal scroll offset; RTLOffset: the right-to-left shift of every cell.
  void PaintHeader(TBriselCanvas& canvas, const TRect& r, int32_t hOffset, int32_t rtlOffset = 0);
  // The columns in position order for a reading direction: reversed right to left.
  void ReorderColumns(bool rtl);

  TColumnIndex HoverIndex = NoColumn;
  TColumnIndex DownIndex = NoColumn;
  TColumnIndex TrackIndex = NoColumn;
  TColumnIndex ClickIndex = NoColumn;
  bool CheckBoxHit = false;
  std::vector<TColumnIndex> PositionToIndex;
  int32_t DefaultWidth = 50;
  TColumnIndex DragIndex = NoColumn;
  TColumnIndex DropTarget = NoColumn;
  bool DropBefore = false;

 private:
  friend class TBriselTreeColumn;
  friend class TBriselHeader;
  void Update(TBriselTreeColumn* item);
  void InitializePositionArray();
  void AdjustPosition(TBriselTreeColumn* column, TColumnPosition newPosition);
  void PaintColumnHeader(TBriselCanvas& canvas, TColumnIndex c, const TRect& cell);
  void PaintGroupBand(TBriselCanvas& canvas, int32_t hOffset, int32_t width, int32_t rtlOffset);
  TBriselHeader* header_;
  std::vector<std::unique_ptr<TBriselTreeColumn>> items_;
  bool clearing_ = false;
  int32_t updateCount_ = 0;
};

// Percentages of the client area that the header's height and the fixed columns' width may take
// (0: no limit). Raising a minimum above its maximum raises the maximum, and the other way round.
class TBriselFixedAreaConstraints {
 public:
  explicit TBriselFixedAreaConstraints(TBriselHeader* header) : header_(header) {}
  uint8_t MaxHeightPercent() const { return maxHeight_; }
  uint8_t MaxWidthPercent() const { return maxWidth_; }
  uint8_t MinHeightPercent() const { return minHeight_; }
  uint8_t MinWidthPercent() const { return minWidth_; }
  void SetMaxHeightPercent(uint8_t value);
  void SetMaxWidthPercent(uint8_t value);
  void SetMinHeightPercent(uint8_t value);
  void SetMinWidthPercent(uint8_t value);
  void Assign(const TBriselFixedAreaConstraints& source);

 private:
  void Changed();
  TBriselHeader* header_;
  uint8_t maxHeight_ = 0, maxWidth_ = 0, minHeight_ = 0, minWidth_ = 0;
};

class TBriselHeader {
 public:
  explicit TBriselHeader(TBaseBriselTree* tree);
  TBaseBriselTree* Tree() const { return tree_; }
  TBriselTreeColumns& Columns() { return columns_; }
  const TBriselTreeColumns& Columns() const { return columns_; }

  int32_t Height() const { return height_; }
  void SetHeight(int32_t value);
  TBriselHeaderOptions Options() const { return options_; }
  void SetOptions(TBriselHeaderOptions value);
  TBriselHeaderStyle Style = hsFlatButtons;
  TColor Background = clBtnFace;
  // The header's font; SetFont also ends ParentFont. With ParentFont the tree's font is used.
  TBriselFont Font;
  void SetFont(const TBriselFont& value);
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);
  // The tree's font changed.
  void ParentFontChanged();
  // The menu a right click on the header pops up; without one OnGetPopupMenu is asked for the
  // column under the pointer.
  TBriselPopupMenu* PopupMenu = nullptr;
  TColumnIndex AutoSizeIndex() const { return autoSizeIndex_; }
  void SetAutoSizeIndex(TColumnIndex value);
  TColumnIndex MainColumn() const { return columns_.Count() == 0 ? NoColumn : mainColumn_; }
  void SetMainColumn(TColumnIndex value);
  TColumnIndex SortColumn() const { return sortColumn_; }
  void SetSortColumn(TColumnIndex value);
  TSortDirection SortDirection() const { return sortDirection_; }
  void SetSortDirection(TSortDirection value);
  int32_t MinHeight = 10;
  int32_t MaxHeight = 10000;
  int32_t DefaultHeight = 25;
  TBriselHeaderStates States;

  bool UseColumns() const { return columns_.Count() > 0; }
  bool AllowFocus(TColumnIndex c) const {
    return columns_.IsValidColumn(c) && columns_[c]->Options().Has(coAllowFocus);
  }
  bool InHeader(TPoint p) const;
  bool InHeaderSplitterArea(TPoint p) const;
  // hoHeightResize, then OnCanSplitterResizeHeader.
  bool CanSplitterResize(TPoint p) const;
  TBriselFixedAreaConstraints& FixedAreaConstraints() { return constraints_; }
  // Re-applies the height limits and the fixed columns' width constraints.
  void RescaleHeader();
  // Copies another header's columns and settings (not its height limits), then rescales.
  void Assign(const TBriselHeader& source);
  // Header images, drawn at ImagesWidth (0: the list's own width) when hoShowImages is set.
  TBriselImageList* Images() const { return images_; }
  void SetImages(TBriselImageList* value);
  int32_t ImagesWidth() const { return imagesWidth_; }
  void SetImagesWidth(int32_t value);
  // With hoGroupView: a band over the cells names runs of columns with the same GroupText.
  bool HasColumnGroups() const;
  // Sizes for a new resolution: M/D for a font change, X/Y proportions for a new screen density.
  void ChangeScale(int32_t m, int32_t d);
  void AutoAdjustLayout(double xProportion, double yProportion);
  // Spreads a width change over the columns RangeStart..RangeEnd that have all of Options, within
  // their width limits; returns the change applied.
  int32_t ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd, TBriselColumnOptions options);
  // With hoAutoSpring: hands the change of the header's width since the last call to the
  // auto-spring columns.
  void UpdateSpringColumns();
  int32_t LastWidth = 0;
  void Invalidate(TColumnIndex column = NoColumn, bool expandToBorder = false);
  void UpdateMainColumn();
  void RestoreColumns();
  void AutoFitColumns(TSmartAutoFitType type = smaUseColumnOption, int32_t rangeStart = 0, int32_t rangeEnd = -1);
  bool DetermineSplitterIndex(TPoint p);
  // A column splitter under the point: in the header any resizable border; below it only the
  // border between the fixed columns and the scrolling ones, over the rows.
  bool ColumnSplitterHit(TPoint p);
  int32_t HeaderHeightShown() const;

  // The window messages the tree passes first (points in client coordinates of the window, the
  // header at the top); true when the header consumed the message.
  bool HandleMouseDown(TMouseButton button, TShiftState shift, TPoint p);
  bool HandleMouseUp(TMouseButton button, TShiftState shift, TPoint p);
  bool HandleMouseMove(TShiftState shift, TPoint p);
  bool HandleDblClick(TMouseButton button, TShiftState shift, TPoint p);
  bool HandleCancel();  // Escape or loss of focus
  void HandleSize();
  void HandleMouseLeave();

  TPoint DragStart;
  TPoint TrackStart;
  TPoint TrackPoint;

 private:
  bool parentFont_ = false;
  friend class TBriselTreeColumns;
  void PrepareDrag(TPoint p);
  void DragTo(TPoint p);
  TBaseBriselTree* tree_;
  TBriselTreeColumns columns_;
  int32_t height_ = 25;
  TBriselHeaderOptions options_ = TBriselHeaderOptions::FromBits(554);
  TBriselFixedAreaConstraints constraints_{this};
  TBriselImageList* images_ = nullptr;
  int32_t imagesWidth_ = 0;
  TColumnIndex autoSizeIndex_ = 0;
  TColumnIndex mainColumn_ = NoColumn;
  TColumnIndex sortColumn_ = NoColumn;
  TSortDirection sortDirection_ = sdAscending;
};
