// The main window's speed with 1,000 images listed: one poll of the runner with the repaints it
// causes, when nothing changed, when the change counter moved because one visible image's state
// changed, and as while a trim runs, when one row and the status line's activity text change
// (goal for each: median under 5 ms); reported, a poll after every image's state changed and an
// idle poll followed by a full repaint of the window. Then the time from creating the window to
// its first paint (goal: under 500 ms).
// Peer timed in the same run: a QTableView over a model of the same 1,000 rows, one of which
// changes per cycle, repainted and opened the same way. Prints medians with their spread and the
// paired ratios; exits 1 when a goal is missed. Usage: bench_gui_poll FOLDER-WITH-1000-IMAGES
#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTableView>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/BenchSupport.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/image/Image.Formats.h"
#include "gui/GUI.HtmlView.h"
#include "gui/GUI.MainView.h"
#include "gui/GUI.Pages.h"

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
    return QString("image %1 column %2 %3").arg(i.row()).arg(i.column()).arg(i.row() == 0 ? flip_ : 0);
  }
  void TouchFirst() {
    flip_ ^= 1;
    emit dataChanged(index(0, 0), index(0, 4));
  }

 private:
  int rows_;
  int flip_ = 0;
};

// Handles the repaints that earlier calls asked for, and nothing else (no timers).
void PaintPending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }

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

// What the worker does when an image's trim ends as stopped, and back: a visible change of the
// image's row. The worker is idle, so the benchmark may write under the runner's lock.
void FlipStates(TJobRunner& runner, bool all) {
  TRunnerLock lock(runner);
  const std::vector<TImageItem*> items = runner.Items();
  for (TImageItem* item : items) {
    item->TrimState = item->TrimState == tsNone ? tsStopped : tsNone;
    if (!all) break;
  }
}

void Print(const char* what, const TStats& s, const TStats& peer, const TStats& ratio, double goal) {
  std::printf("%s: median %.3f ms (min %.3f, max %.3f); peer %.3f ms; ratio %.2f (min %.2f, max %.2f)%s\n", what,
              s.Median, s.Min, s.Max, peer.Median, ratio.Median, ratio.Min, ratio.Max,
              goal <= 0         ? ""
              : s.Median < goal ? "  goal met"
                                : "  GOAL MISSED");
}

struct TSeries {
  std::vector<double> Ours, Ratio;
  void Add(double ours, double peer) {
    Ours.push_back(ours);
    Ratio.push_back(ours / std::max(peer, 1e-6));
  }
};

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

  std::vector<double> peerTimes;
  TRunnerTotals totals;
  {
    TRunnerLock lock(window.Runner());
    totals = window.Runner().GetTotals(TDiscardChoice{}, nullptr);
  }
  TSeries idle, one, trim, every, full;
  // Times one poll with the repaints it causes; first, when states change, the runner's change
  // counter is taken to have moved. The extra step runs within the time.
  enum TChange { chNone, chOne, chEvery };
  const auto timePoll = [&](TSeries& series, double peer, TChange change, const std::function<void()>& extra) {
    if (change != chNone) {
      FlipStates(window.Runner(), change == chEvery);
      window.MarkListStale();
    }
    const auto t = TClock::now();
    window.PollTimer();
    if (extra) extra();
    PaintPending();
    series.Add(Ms(TClock::now() - t), peer);
  };
  for (int run = 0; run < 41; ++run) {
    const auto t0 = TClock::now();
    model.TouchFirst();
    PaintPending();
    const double p = Ms(TClock::now() - t0);
    peerTimes.push_back(p);

    timePoll(idle, p, chNone, {});
    timePoll(one, p, chOne, {});
    // The activity text is the runner's own; the page the poll would load is loaded here.
    const std::string line = "Trimming disk0001.img: " + std::to_string(run % 100) + "%, 95.2 MB/s, 0:12 left";
    timePoll(trim, p, chOne,
             [&] { window.StatusView()->LoadPage(SavingsBarHtml(totals, line, window.StatusView()->FontCss())); });
    timePoll(every, p, chEvery, {});
    timePoll(full, p, chNone, [&] { window.repaint(); });
  }
  std::printf("%d images listed\n", rows);
  const TStats peerStats = Stats(peerTimes), idleStats = Stats(idle.Ours), oneStats = Stats(one.Ours),
               trimStats = Stats(trim.Ours);
  Print("poll and refresh, nothing changed", idleStats, peerStats, Stats(idle.Ratio), 5);
  Print("poll and refresh, one image changed", oneStats, peerStats, Stats(one.Ratio), 5);
  Print("poll and refresh, one image and the activity text changed", trimStats, peerStats, Stats(trim.Ratio), 5);
  Print("poll and refresh, every image changed", Stats(every.Ours), peerStats, Stats(every.Ratio), 0);
  Print("poll and a full repaint of the window", Stats(full.Ours), peerStats, Stats(full.Ratio), 0);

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
  return idleStats.Median < 5 && oneStats.Median < 5 && trimStats.Median < 5 && openStats.Median < 500 ? 0 : 1;
}
