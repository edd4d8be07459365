#include "gui/GUI.CommonTree.h"

#include <cstring>

TCommonStringTree::TCommonStringTree() {
  Header().SetOptions(Header().Options() + TBriselHeaderOptions{hoAutoResize, hoVisible, hoHeaderClickAutoSort});
  SetNodeDataSize(sizeof(void*));
}

void* TCommonStringTree::GetNodePointer(PBriselNode node) {
  void* value = nullptr;
  if (node) std::memcpy(&value, GetNodeData(node), sizeof value);
  return value;
}

void TCommonStringTree::SetNodePointer(PBriselNode node, void* value) {
  if (node) std::memcpy(GetNodeData(node), &value, sizeof value);
}
