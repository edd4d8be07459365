#include "gui/GUI.CommonTree.h"

#include <cstring>

TCommonStringTree::TCommonStringTree() {
  Header().SetOptions(Header().Options() + TBriselHeaderOptions{hoAutoResize, hoVisible, hoHeaderClickAutoSort});
  SetNodeDataSize(sizeof(void*));
  // A hovered column title turns to the accent colour: the control's grey made it, and above
  // all the sorted one, look disabled.
  Colors().SetColor(14, clHighlight);
}

void* TCommonStringTree::GetNodePointer(PBriselNode node) {
  void* value = nullptr;
  if (node) std::memcpy(&value, GetNodeData(node), sizeof value);
  return value;
}

void TCommonStringTree::SetNodePointer(PBriselNode node, void* value) {
  if (node) std::memcpy(GetNodeData(node), &value, sizeof value);
}

void TCommonStringTree::WMSize() {
  TBriselStringTree::WMSize();
  if (OnResized) OnResized();
}

void TCommonStringTree::PaintCellBackground(TBriselPaintInfo& paintInfo, int32_t windowOrgX, int32_t maxWidth) {
  TBriselStringTree::PaintCellBackground(paintInfo, windowOrgX, maxWidth);
  if (OnPaintOverBackground)
    OnPaintOverBackground(*paintInfo.Canvas, paintInfo.Node, paintInfo.Column, paintInfo.CellRect);
}
