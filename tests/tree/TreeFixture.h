// A string tree for the tests: N top-level rows of six columns whose texts come from the row's
// number, optional children, shown and focused in an offscreen window.
#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ui/tree/Brisel.Core.h"

namespace treetest {

inline uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// Cell text: column 0 "Row 000042" (children "Child 000042.1"), column 1 a number from the row's
// hash, columns 2-5 short and long words.
inline std::string CellText(TBaseBriselTree* t, PBriselNode node, TColumnIndex column) {
  uint32_t id = *t->GetNodeData<uint32_t>(node);
  char buf[128];
  bool child = node->Parent != t->RootNode();
  switch (column) {
    case -1:
    case 0:
      if (child)
        std::snprintf(buf, sizeof buf, "Child %06u.%u", id / 100, id % 100);
      else
        std::snprintf(buf, sizeof buf, "Row %06u", id);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%u", Mix(id) % 100000);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%s", Mix(id) % 2 ? "VHDX" : "QCOW2");
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%u%%", Mix(id + 3) % 100);
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "/a/rather/long/folder/name/that/cannot/fit/%u", id);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%s", "Ready");
      break;
  }
  return buf;
}

struct TTestTree {
  std::unique_ptr<TBriselStringTree> Tree;
  std::function<uint32_t(uint32_t)> ChildCountOf = [](uint32_t) { return 0u; };

  // Setup runs before the rows are made (the default options initialise and sort the top level
  // when the rows are made).
  explicit TTestTree(uint32_t rows, int columns = 6, int width = 640, int height = 300,
                     const std::function<void(TTestTree&)>& setup = {}) {
    Tree = std::make_unique<TBriselStringTree>();
    TBriselStringTree& t = *Tree;
    t.SetNodeDataSize(sizeof(uint32_t));
    for (int i = 0; i < columns; ++i) {
      TBriselTreeColumn* c = t.Header().Columns().Add();
      c->SetText(std::string("Col ") + std::to_string(i));
      c->SetWidth(i == 0 ? 140 : 90);
    }
    if (columns > 0) t.Header().SetOptions(t.Header().Options() + TBriselHeaderOptions{hoVisible});
    t.OnInitNode = [this](TBaseBriselTree* tree, PBriselNode parent, PBriselNode node, TBriselNodeInitStates& states) {
      uint32_t* d = tree->GetNodeData<uint32_t>(node);
      *d = parent ? *tree->GetNodeData<uint32_t>(parent) * 100 + node->Index + 1 : node->Index;
      if (!parent && ChildCountOf(*d) > 0) states.Include(ivsHasChildren);
    };
    t.OnInitChildren = [this](TBaseBriselTree* tree, PBriselNode node, uint32_t& count) {
      count = ChildCountOf(*tree->GetNodeData<uint32_t>(node));
    };
    t.OnGetText = [](TBaseBriselTree* tree, PBriselNode node, TColumnIndex column, TBriselTextType type,
                     std::string& text) {
      if (type == ttNormal) text = CellText(tree, node, column);
    };
    t.OnCompareNodes = [](TBaseBriselTree* tree, PBriselNode a, PBriselNode b, TColumnIndex column, int32_t& result) {
      uint32_t x = *tree->GetNodeData<uint32_t>(a), y = *tree->GetNodeData<uint32_t>(b);
      if (column == 1) {
        x = Mix(x) % 100000;
        y = Mix(y) % 100000;
      }
      result = x < y ? -1 : x > y ? 1 : 0;
    };
    t.SetBounds(width, height);
    if (setup) setup(*this);
    t.SetRootNodeCount(rows);
  }

  TBriselStringTree& operator*() { return *Tree; }
  TBriselStringTree* operator->() { return Tree.get(); }

  // Shows the window and gives it the keyboard focus.
  void ShowFocused() {
    QWidget* w = Tree->Widget();
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    w->setFocus();
    QApplication::processEvents();
  }

  QWidget* Viewport() { return static_cast<QAbstractScrollArea*>(Tree->Widget())->viewport(); }

  // The n-th visible node (0-based).
  PBriselNode Visible(uint32_t n) {
    PBriselNode node = Tree->GetFirstVisible();
    while (node && n-- > 0) node = Tree->GetNextVisible(node);
    return node;
  }

  // The client point in the middle of a cell of a visible row (rows start below the header).
  QPoint CellPoint(uint32_t visibleRow, int column = 0) {
    int32_t l = 0, r = Tree->ClientWidth();
    if (Tree->Header().UseColumns()) Tree->Header().Columns().GetColumnBounds(column, l, r);
    int y = Tree->Header().Options().Has(hoVisible) ? Tree->Header().Height() : 0;
    y += static_cast<int>(visibleRow * Tree->DefaultNodeHeight()) + Tree->OffsetY() +
         static_cast<int>(Tree->DefaultNodeHeight() / 2);
    return QPoint((l + r) / 2, y);
  }

  std::string TextOf(PBriselNode node, int column = 0) { return Tree->GetText(node, column); }

  // Paints the whole control into a bitmap canvas.
  std::unique_ptr<TBriselCanvas> Paint() {
    auto canvas = std::make_unique<TBriselCanvas>(Tree->Window().ClientWidth(), Tree->Window().ClientHeight());
    Tree->PaintTo(*canvas);
    return canvas;
  }
};

// Runs the event loop until the condition holds or the time runs out.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace treetest
