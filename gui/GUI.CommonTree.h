// The string tree as the program's lists use it: header shown, the auto-size column follows the
// window, a click on a column header sorts by it, and every node holds one pointer.
#pragma once

#include "ui/tree/Brisel.Core.h"

class TCommonStringTree : public TBriselStringTree {
 public:
  TCommonStringTree();
  void* GetNodePointer(PBriselNode node);
  void SetNodePointer(PBriselNode node, void* value);
};
