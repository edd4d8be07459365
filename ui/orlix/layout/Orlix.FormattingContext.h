// The floats of one block formatting context and the questions layout asks about them: where a
// line at a given height may start and end, how far down a box must go to clear floats, and where a
// box of a given width first fits between them. Floats are stored in the coordinates of the box
// that owns the context; every query takes and answers coordinates relative to the content box of
// the box being laid out, which Shift and RestoreOffsets keep in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixRenderItem;

class TOrlixFormattingContext {
 public:
  TOrlixFormattingContext();

  void Shift(float dx, float dy) {
    OffsetX += dx;
    OffsetY += dy;
  }
  void RestoreOffsets(float x, float y) {
    OffsetX = x;
    OffsetY = y;
  }
  void AddFloat(const TOrlixFloatedBox& box);
  // Adds floats placed in another context, that of a box whose content box stands at (dx, dy) of
  // the box being laid out in this one, as AddFloat would have from inside that box.
  void AddFloatsAt(const std::vector<TOrlixFloatedBox>& floats, float dx, float dy);
  void RemoveFloatsFromIndex(int32_t index);
  void RemoveFloatsOf(const TOrlixRenderItem* item);
  void MoveFloatsOf(const TOrlixRenderItem* item, float dy);
  float GetLeftEdge(float y);
  float GetRightEdge(float y, float width);
  void GetLineEdges(float& left, float& right, float y, float width) {
    left = GetLeftEdge(y);
    right = GetRightEdge(y, width);
  }
  float FindFitY(float y, float neededWidth, float availableWidth);
  // The line edges over the band from y down to y + height: the narrowest room of its heights.
  void GetBandEdges(float& left, float& right, float y, float height, float width);
  // The first height at or below y (y, or a float's bottom) whose band of the height leaves
  // neededWidth; the lowest float bottom when none does.
  float FindBandFitY(float y, float height, float neededWidth, float availableWidth);
  // The first float bottom below y, or y when no float ends below it.
  float NextFloatBottom(float y);
  float GetFloatLimit(TOrlixElementFloat side) const;
  float GetLeftFloatsBottom() const;
  float GetRightFloatsBottom() const;
  float ClearY(TOrlixElementClear clear, TOrlixElementFloat side, float y) const;
  // The lowest margin-box top of the floats placed so far (0 without floats): a float may not be
  // placed higher than any earlier one.
  float GetLastFloatTop() const;
  float GetLeftFloatsWidth(int32_t index, float y) const;
  float GetRightFloatsEdge(int32_t index, float y, float width) const;
  bool HasFloats() const { return !LeftFloats.empty() || !RightFloats.empty(); }
  // Floats and runs of floats the queries have looked at (for the tests: a query costs what lies
  // around its height, not every float of the context).
  size_t GetVisitCount() const { return Visits; }

  std::vector<TOrlixFloatedBox> LeftFloats, RightFloats;
  TOrlixFloatEdgeCache LeftEdgeCache, RightEdgeCache;
  float OffsetY = 0, OffsetX = 0;

 private:
  // Every float's vertical span in context coordinates, sorted by top, with the largest bottom of
  // each run of kRun spans and of each group of kRun runs, and every bottom, sorted; and the
  // extremes over all floats. A query at a height visits only the runs that reach below it, so
  // that a page of many floats answers each line from the floats around it. Kept in step by
  // AddFloat (a float placed below the others, as floats are, is appended); removing or moving
  // floats marks them for a rebuild.
  struct TSpan {
    float Top, Bottom, Edge;  // Edge: a left float's right edge, a right float's left edge
    float Width;              // the float's Width
    int32_t Index;
    bool Left;
  };
  struct TExtremes {
    float LeftBottom, RightBottom, Top, ClearLeftTop, ClearRightTop;
  };
  static constexpr size_t kRun = 64;
  void IndexFloat(const TOrlixFloatedBox& f) const;
  void RebuildIndex() const;
  void RebuildRuns() const;
  void Refresh() const {
    if (IndexDirty) RebuildIndex();
  }
  // Calls visit for each of the first end spans (by top) whose bottom lies below yy.
  template <class TVisit>
  void ForEachReaching(size_t end, float yy, TVisit&& visit) const;
  // The number of spans whose top is at or above yy.
  size_t SpansFrom(float yy) const;
  mutable std::vector<TSpan> SpansByTop;
  mutable std::vector<float> RunBottoms, GroupBottoms;
  mutable std::vector<float> Bottoms;
  mutable TExtremes Extremes{};
  mutable bool IndexDirty = false;
  mutable size_t Visits = 0;
};

// True when Ancestor is met walking up from Item's parent (a box is not inside itself).
bool IsRenderDescendant(const TOrlixRenderItem* item, const TOrlixRenderItem* ancestor);
