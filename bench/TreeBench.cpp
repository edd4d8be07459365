// Tree control speed and memory: a 100,000-row, 6-column string tree scrolled one page at a time
// and repainted offscreen (goal: under 16 ms per frame), sorted by a column (goal: under 200 ms),
// and the memory its nodes take (goal: the node block, i.e. record + internal area + user data).
// Peers timed in the same run: Qt's table view over a model of the same texts scrolled and painted
// the same way, and std::stable_sort of the node pointers with the same comparison.
// Prints medians with their spread and the paired ratios; exits 1 when a goal is missed.
#include <malloc.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/tree/Brisel.Core.h"

namespace {

constexpr uint32_t kRows = 100000;
constexpr int kColumns = 6;

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

std::string Cell(uint32_t id, int column) {
  char buf[96];
  switch (column) {
    case 0:
      std::snprintf(buf, sizeof buf, "Disk image %06u", id);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%u", Mix(id) % 1000000);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%s", Mix(id) % 2 ? "VHDX" : "QCOW2");
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%u%%", Mix(id + 3) % 100);
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "/srv/vm/pool-%u/images/disk-%u", Mix(id) % 17, id);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%s", Mix(id + 1) % 3 ? "Ready" : "Trimmed");
      break;
  }
  return buf;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TStats {
  double Median, Low, High;
};

TStats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() / 10], v[v.size() * 9 / 10]};
}

class TModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(kRows); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(Cell(static_cast<uint32_t>(index.row()), index.column()));
  }
};

void Setup(TBriselStringTree& tree) {
  tree.SetNodeDataSize(8);  // as the graphical program's image list
  for (int i = 0; i < kColumns; ++i) {
    TBriselTreeColumn* c = tree.Header().Columns().Add();
    c->SetText("Column " + std::to_string(i));
    c->SetWidth(i == 0 ? 160 : i == 4 ? 220 : 90);
  }
  tree.Header().SetOptions(tree.Header().Options() + TBriselHeaderOptions{hoVisible});
  tree.OnInitNode = [](TBaseBriselTree* t, PBriselNode, PBriselNode node, TBriselNodeInitStates&) {
    *t->GetNodeData<uint32_t>(node) = node->Index;
  };
  tree.OnGetText = [](TBaseBriselTree* t, PBriselNode node, TColumnIndex column, TBriselTextType, std::string& text) {
    text = Cell(*t->GetNodeData<uint32_t>(node), column);
  };
  tree.OnCompareNodes = [](TBaseBriselTree* t, PBriselNode a, PBriselNode b, TColumnIndex, int32_t& r) {
    uint32_t x = Mix(*t->GetNodeData<uint32_t>(a)) % 1000000, y = Mix(*t->GetNodeData<uint32_t>(b)) % 1000000;
    r = x < y ? -1 : x > y ? 1 : 0;
  };
  tree.SetBounds(900, 700);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  bool ok = true;

  // Memory: the growth of the heap per node while the rows are made.
  {
    TBriselStringTree tree;
    Setup(tree);
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() - TBriselAutoOptions{toAutoSort});
    auto heap = [] {
      struct mallinfo2 m = mallinfo2();
      return m.uordblks + m.hblkhd;
    };
    size_t before = heap();
    tree.SetRootNodeCount(kRows);
    size_t after = heap();
    double perNode = static_cast<double>(after - before) / kRows;
    double block = static_cast<double>(tree.NodeBlockSize());
    bool pass = perNode <= block * 1.01 + 1;
    std::printf("memory per node: %.1f bytes, node block %.0f bytes (record 64 + internal %u + user %d)  %s\n", perNode,
                block, tree.TotalInternalDataSize(), tree.NodeDataSize(), pass ? "ok" : "MISSED");
    ok = ok && pass;
  }

  TBriselStringTree tree;
  Setup(tree);
  tree.SetRootNodeCount(kRows);
  tree.Widget()->show();
  QApplication::processEvents();

  // Scrolling one page and repainting the whole control, against Qt's table view.
  QTableView view;
  TModel model;
  view.setModel(&model);
  view.resize(900, 700);
  view.verticalHeader()->setDefaultSectionSize(static_cast<int>(tree.DefaultNodeHeight()));
  view.show();
  QApplication::processEvents();
  TBriselCanvas canvas(tree.Window().ClientWidth(), tree.Window().ClientHeight());
  QImage peerImage(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ours, peer, ratio;
  const int frames = 120;
  for (int f = 0; f < frames; ++f) {
    auto t0 = std::chrono::steady_clock::now();
    tree.SetOffsetY(tree.OffsetY() - tree.ClientHeight());
    tree.PaintTo(canvas);
    auto t1 = std::chrono::steady_clock::now();
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->value() + bar->pageStep());
    {
      QPainter p(&peerImage);
      view.viewport()->render(&p);
    }
    auto t2 = std::chrono::steady_clock::now();
    if (f < 5) continue;  // warm-up: font caches
    ours.push_back(Ms(t1 - t0));
    peer.push_back(Ms(t2 - t1));
    ratio.push_back(Ms(t1 - t0) / std::max(Ms(t2 - t1), 1e-6));
  }
  TStats s = Summarise(ours), p = Summarise(peer), r = Summarise(ratio);
  bool framePass = s.Median < 16.0;
  std::printf(
      "scroll a page and repaint: median %.2f ms (p10 %.2f, p90 %.2f); Qt table view %.2f ms (p10 %.2f, p90 %.2f); "
      "ratio %.2f (p10 %.2f, p90 %.2f)  %s\n",
      s.Median, s.Low, s.High, p.Median, p.Low, p.High, r.Median, r.Low, r.High, framePass ? "ok" : "MISSED");
  ok = ok && framePass;

  // Sorting 100,000 rows by a column, against std::stable_sort with the same comparison.
  std::vector<double> sortOurs, sortPeer, sortRatio;
  for (int run = 0; run < 9; ++run) {
    TSortDirection dir = run % 2 ? sdDescending : sdAscending;
    auto t0 = std::chrono::steady_clock::now();
    tree.Sort(nullptr, 1, dir, true);
    auto t1 = std::chrono::steady_clock::now();
    std::vector<PBriselNode> nodes;
    nodes.reserve(kRows);
    for (PBriselNode n = tree.GetFirstNoInit(); n; n = n->NextSibling) nodes.push_back(n);
    std::reverse(nodes.begin(), nodes.end());
    auto t2 = std::chrono::steady_clock::now();
    std::stable_sort(nodes.begin(), nodes.end(), [&](PBriselNode a, PBriselNode b) {
      int32_t c = 0;
      tree.OnCompareNodes(&tree, a, b, 1, c);
      return c < 0;
    });
    auto t3 = std::chrono::steady_clock::now();
    sortOurs.push_back(Ms(t1 - t0));
    sortPeer.push_back(Ms(t3 - t2));
    sortRatio.push_back(Ms(t1 - t0) / std::max(Ms(t3 - t2), 1e-6));
  }
  s = Summarise(sortOurs);
  p = Summarise(sortPeer);
  r = Summarise(sortRatio);
  bool sortPass = s.Median < 200.0;
  std::printf(
      "sort 100,000 rows: median %.2f ms (p10 %.2f, p90 %.2f); std::stable_sort %.2f ms; ratio %.2f (p10 %.2f, p90 "
      "%.2f)  %s\n",
      s.Median, s.Low, s.High, p.Median, r.Median, r.Low, r.High, sortPass ? "ok" : "MISSED");
  ok = ok && sortPass;
  return ok ? 0 : 1;
}
