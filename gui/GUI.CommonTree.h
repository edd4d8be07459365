// The string tree as the program's lists use it: header shown, the auto-size column follows the
// window, a click on a column header sorts by it, and every node holds one pointer.
#pragma once

#include <functional>

#include "ui/tree/Brisel.Core.h"

class TCommonStringTree : public TBriselStringTree {
 public:
  TCommonStringTree();
  void* GetNodePointer(PBriselNode node);
  void SetNodePointer(PBriselNode node, void* value);

  // Paints over a cell's background and selection, under its icon and text: what must stay
  // visible on a selected row (the list's bars).
  std::function<void(TBriselCanvas&, PBriselNode, TColumnIndex, const TRect& cell)> OnPaintOverBackground;
  // After the control has taken a new size and fitted its header to it.
  std::function<void()> OnResized;
  void WMSize() override;

 protected:
  void PaintCellBackground(TBriselPaintInfo& paintInfo, int32_t windowOrgX, int32_t maxWidth) override;
};
