// The item, track and occupancy records of a grid container, and the plain steps over them: grid
// lines from the placement values, the explicit tracks from a template, the placement of items
// into grid cells (explicit, then row-given, then auto placement row by row without going back),
// the sizing of one axis's tracks and the alignment of the columns. Every step is bounded: at most
// 1000 template tracks and lines per axis, auto-placed rows up to 100000, a shared budget of ten
// million cell probes per placement and no occupancy matrix above ten million cells.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.Types.h"

constexpr int32_t kGridMaxTracks = 1000;
constexpr int64_t kGridProbeBudget = 10000000;
constexpr int64_t kGridMaxCells = 10000000;
// The keyword index that marks minmax() in a computed track list: the next two entries are its
// minimum and maximum.
constexpr int32_t kGridMinMaxMarker = 32766;
// Track keywords: "auto;min-content;max-content".
constexpr int32_t kGridMinContent = 1, kGridMaxContent = 2;

// Placement lines. Before resolution each holds a ResolveLine value; after placement 0-based line
// indexes with Start < End, End exclusive.
struct TOrlixGridLines {
  int32_t RowStart = -1, RowEnd = -1, ColStart = -1, ColEnd = -1;
  void Init() { *this = TOrlixGridLines(); }
};

class TOrlixGridItem {
 public:
  TOrlixGridItem(TOrlixRenderItem* item, int32_t index) : Item(item), Index(index) {}

  TOrlixRenderItem* Item;
  TOrlixGridLines Lines;
  int32_t Index;
  float MinContentWidth = 0;  // outer
  float MaxContentWidth = 0;  // outer
  float Height = 0;           // outer height for row sizing
  bool MinMeasured = false;
  // The item's outer min-content and max-content widths, once measured in this layout.
  bool Measured = false;
  float MeasuredMin = 0, MeasuredMax = 0;
  int32_t Justify =
      0;  // index in "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end"
  int32_t Align = 0;
  bool StretchWidth = false;
  bool StretchHeight = false;
  bool AutoMarginsInline = false;
  bool AutoMarginsBlock = false;
  // The width it fits into its area with when it does not stretch, found once per layout of the
  // grid: its measures lay it out, and made after its layout they would leave it as they did.
  bool Fitted = false;
  float FittedWidth = 0;
  bool CacheValid = false;
  // Its layout at its row's height was left out in a trial of the grid (it takes the row's height).
  bool LeftOut = false;
  float CacheWidth = 0, CacheHeight = 0, CacheResult = 0;
  uint32_t CacheMode = 0;
};
using TOrlixGridItemList = std::vector<std::unique_ptr<TOrlixGridItem>>;

struct TOrlixGridTrack {
  TOrlixCssLength Size = TOrlixCssLength::MakePredefined(0);  // for minmax() its maximum
  TOrlixCssLength Min, Max;
  bool IsMinMax = false;
  float BaseSize = 0;
  float Position = 0;
  float GrowthLimit = 0;  // 1e9 marks an unfrozen flexible track
  float Flex = 0;
  bool IntrinsicMin = false;
  bool IntrinsicMax = false;
  // The keywords of the minimum and maximum sizing functions (kGridMinContent, kGridMaxContent),
  // 0 for auto and for every other value.
  int32_t MinKeyword = 0, MaxKeyword = 0;
};
using TOrlixGridTrackList = std::vector<TOrlixGridTrack>;

class TOrlixGridOccupancy {
 public:
  void Clear();
  void EnsureSize(int32_t rows, int32_t cols);
  void Mark(int32_t rowStart, int32_t colStart, int32_t rowEnd, int32_t colEnd);
  bool IsOccupied(int32_t rowStart, int32_t colStart, int32_t rowEnd, int32_t colEnd) const;

  int32_t RowCount = 0, ColCount = 0;
  int32_t RowCapacity = 0, ColCapacity = 0;

 private:
  std::vector<uint8_t> Cells;  // [row * ColCapacity + col]
};

// A computed grid line value: -1 auto (and span 1), -2 .. -1000 a span, 0 .. 999 a line index,
// below -100000 a line counted from the end.
int32_t ResolveLine(const TOrlixCssLength& line);
// One axis's two ResolveLine values into lines, trackCount being that axis's explicit tracks.
void ResolveLines(int32_t& start, int32_t& end, int32_t trackCount);
// The explicit tracks of a computed template (at most 1000).
void BuildTracks(const std::vector<TOrlixCssLength>& tmpl, TOrlixGridTrackList& tracks);
void EnsureTracks(TOrlixGridTrackList& tracks, int32_t count);
// Resolves and places every item's lines; tracks grow by implicit auto tracks as items need them.
void PlaceGridItems(TOrlixGridItemList& items, TOrlixGridTrackList& columns, TOrlixGridTrackList& rows,
                    TOrlixGridOccupancy& occupancy);

float LinePosition(const TOrlixGridTrackList& tracks, int32_t line);
float SpanSize(const TOrlixGridTrackList& tracks, int32_t first, int32_t last);
float NonNegativeLength(const TOrlixCssLength& length);
// Sizes one axis from its items' content sizes (MinContentWidth/MaxContentWidth for columns,
// Height for rows) and sets the track positions. A min-content or max-content sizing function
// takes that measure of a measured item (MeasuredMin/MeasuredMax) whatever the two above hold.
void SizeTracks(TOrlixGridTrackList& tracks, const TOrlixGridItemList& items, bool isColumns, bool definite,
                bool stretch, float available, float gap);
// Moves the columns by justify-content (index in "normal;flex-start;flex-end;center;
// space-between;space-around;start;end;left;right;space-evenly;stretch").
void AlignColumns(TOrlixGridTrackList& columns, int32_t justify, float available);
