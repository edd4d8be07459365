// The main window's speed with 1,000 images listed: one poll of the runner with its refresh of
// the list and status line (goal: median under 5 ms), the same poll when every row is rebuilt
// (reported), and the time from creating the window to its first paint (goal: under 500 ms).
// Peer timed in the same run: a QTableView over a model of the same 1,000 rows, repainted and
// opened the same way. Prints medians with their spread and the paired ratios; exits 1 when a
// goal is missed. Usage: bench_gui_poll FOLDER-WITH-1000-IMAGES
#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTableView>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.MainView.h"

namespace {

using TClock = std::chrono::steady_clock;
double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class TRowsModel : public QAbstractTableModel {
 public:
  explicit TRowsModel(int rows) : rows_(rows) {}
  int rowCount(const QModelIndex&) const override { return rows_; }
  int columnCount(const QModelIndex&) const override { return 5; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString("image %1 column %2").arg(i.row()).arg(i.column());
  }
  void Touch() { emit dataChanged(index(0, 0), index(rows_ - 1, 4)); }

 private:
  int rows_;
};

// Creates the window, shows it and returns the time until its first paint has been done.
template <typename TMake>
double TimeToFirstPaint(TMake make) {
  const auto t0 = TClock::now();
  auto window = make();
  window->show();
  QCoreApplication::processEvents();
  window->repaint();
  const double ms = Ms(TClock::now() - t0);
  return ms;
}

void Print(const char* what, const TStats& s, const TStats& peer, const TStats& ratio, double goal) {
  std::printf("%s: median %.3f ms (min %.3f, max %.3f); peer %.3f ms; ratio %.2f (min %.2f, max %.2f)%s\n", what,
              s.Median, s.Min, s.Max, peer.Median, ratio.Median, ratio.Min, ratio.Max,
              goal <= 0         ? ""
              : s.Median < goal ? "  goal met"
                                : "  GOAL MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fputs("usage: bench_gui_poll FOLDER-WITH-IMAGES\n", stderr);
    return 2;
  }
  RegisterContainerFormats();
  RegisterVolumeReaders();
  QStringList args{"palinxgui"};
  for (const QString& f : QDir(argv[1]).entryList(QDir::Files, QDir::Name)) args << QDir(argv[1]).filePath(f);
  const int rows = static_cast<int>(args.size()) - 1;

  TfmMainView window(args);
  window.show();
  for (int i = 0; i < 4000 && window.Runner().IsBusy(); ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
  window.RefreshView();
  QCoreApplication::processEvents();

  TRowsModel model(rows);
  QTableView peer;
  peer.setModel(&model);
  peer.resize(900, 480);
  peer.show();
  QCoreApplication::processEvents();

  std::vector<double> poll, pollPeer, pollRatio, rebuild, rebuildRatio;
  for (int run = 0; run < 41; ++run) {
    const auto t0 = TClock::now();
    window.PollTimer();
    window.repaint();
    const auto t1 = TClock::now();
    peer.viewport()->repaint();
    const auto t2 = TClock::now();
    window.LastChangeCounter = -1;
    window.RefreshView();
    window.repaint();
    const auto t3 = TClock::now();
    poll.push_back(Ms(t1 - t0));
    pollPeer.push_back(Ms(t2 - t1));
    pollRatio.push_back(Ms(t1 - t0) / std::max(Ms(t2 - t1), 1e-6));
    rebuild.push_back(Ms(t3 - t2));
    rebuildRatio.push_back(Ms(t3 - t2) / std::max(Ms(t2 - t1), 1e-6));
  }
  std::printf("%d images listed\n", rows);
  const TStats pollStats = Stats(poll), peerStats = Stats(pollPeer);
  Print("poll and refresh", pollStats, peerStats, Stats(pollRatio), 5);
  Print("poll with every row rebuilt", Stats(rebuild), peerStats, Stats(rebuildRatio), 0);

  std::vector<double> open, openPeer, openRatio;
  for (int run = 0; run < 9; ++run) {
    const double ours = TimeToFirstPaint([] { return std::make_unique<TfmMainView>(QStringList{"palinxgui"}); });
    const double theirs = TimeToFirstPaint([&] {
      auto w = std::make_unique<QMainWindow>();
      auto* view = new QTableView;
      view->setModel(&model);
      w->setCentralWidget(view);
      w->resize(900, 480);
      return w;
    });
    open.push_back(ours);
    openPeer.push_back(theirs);
    openRatio.push_back(ours / std::max(theirs, 1e-6));
  }
  const TStats openStats = Stats(open);
  Print("window open to first paint", openStats, Stats(openPeer), Stats(openRatio), 500);
  return pollStats.Median < 5 && openStats.Median < 500 ? 0 : 1;
}
