// The HTML view's speed: a generated page of 5,000 elements loaded into the view control at
// 1024 x 768 (parse, style, lay out and paint the first screen), then scrolled by one page with
// Page Down and painted again. The paired peer, timed in the same runs, is a repaint of the same
// screen without any change, so the ratios show what loading and scrolling add to painting alone.
// Prints medians with their spread; exits 1 when the load median misses 20 ms or the scroll
// median misses 8 ms. `--runs N` sets the number of loads (11 by default; more for a profiler).
#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/view/Orlix.HtmlView.h"

namespace {

// 40 elements a block: a heading, paragraphs with inline markup and links, a table row set and a
// list.
std::string MakePage(int blocks, int& elements) {
  std::string html =
      "<!DOCTYPE html><html><head><style>body{font:14px sans-serif;margin:8px} .b{border-bottom:1px solid #ddd;"
      "padding:4px} td{padding:2px 6px} .t{color:#246}</style></head><body>";
  elements = 5;
  for (int b = 0; b < blocks; ++b) {
    html += "<div class=b><h3>Block " + std::to_string(b) + "</h3>";
    for (int p = 0; p < 3; ++p) {
      html +=
          "<p>Some text with <b>bold</b>, <i>italic</i> and <a href='#b'>a link</a> that wraps over the "
          "width of the view <span class=t>more</span> words.</p>";
    }
    html += "<table><tr><td>a</td><td>b</td><td>c</td></tr><tr><td>d</td><td>e</td><td>f</td></tr></table>";
    html += "<ul><li>one</li><li>two</li><li>three</li><li>four <em>4</em></li></ul>";
    html += "<div><span>x</span><span>y</span><span>z</span></div></div>";
    elements += 40;
  }
  return html + "</body></html>";
}

double Ms(std::chrono::steady_clock::time_point a) { return Seconds(a, std::chrono::steady_clock::now()) * 1e3; }

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  int runs = 11;
  if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::clamp(std::atoi(argv[2]), 1, 10000);
  int elements = 0;
  const std::string html = MakePage(125, elements);
  TOrlixHtmlView view;
  view.resize(1024, 768);
  QImage target(1024, 768, QImage::Format_ARGB32_Premultiplied);
  const TOrlixPosition screen = TOrlixPosition::Make(0, 0, 1024, 768);
  auto paint = [&] { view.GetCore().Paint(&target, screen); };
  std::vector<double> load, parse, layout, scroll, repaint;
  for (int run = 0; run < runs; ++run) {
    auto t = std::chrono::steady_clock::now();
    view.LoadHtml(html, "");
    parse.push_back(Ms(t));
    auto u = std::chrono::steady_clock::now();
    view.GetCore().LayoutIfNeeded();
    layout.push_back(Ms(u));
    paint();
    load.push_back(Ms(t));
    for (int step = 0; step < 5; ++step) {
      t = std::chrono::steady_clock::now();
      view.GetCore().KeyDown(okPageDown, 0, false);
      paint();
      scroll.push_back(Ms(t));
      t = std::chrono::steady_clock::now();
      paint();
      repaint.push_back(Ms(t));
    }
  }
  const TStats l = Stats(load), s = Stats(scroll), r = Stats(repaint), p = Stats(parse), y = Stats(layout);
  std::printf("page of %d elements, %.0f px high at 1024 px; %d loads, %d scroll steps\n", elements,
              view.GetCore().GetContentHeight(), runs, runs * 5);
  std::printf("load + layout + paint:   median %.2f ms (min %.2f, max %.2f)\n", l.Median, l.Min, l.Max);
  std::printf("  of which parse + style: median %.2f ms (min %.2f, max %.2f)\n", p.Median, p.Min, p.Max);
  std::printf("  of which layout:        median %.2f ms (min %.2f, max %.2f)\n", y.Median, y.Min, y.Max);
  std::printf("page down + paint:       median %.2f ms (min %.2f, max %.2f)\n", s.Median, s.Min, s.Max);
  std::printf("repaint (peer):          median %.2f ms (min %.2f, max %.2f)\n", r.Median, r.Min, r.Max);
  std::printf("ratio load / repaint: %.2f, scroll / repaint: %.2f\n", l.Median / r.Median, s.Median / r.Median);
  int rc = 0;
  if (l.Median > 20) {
    std::printf("MISSED: the load median is above the aim of 20 ms\n");
    rc = 1;
  }
  if (s.Median > 8) {
    std::printf("MISSED: the scroll median is above the aim of 8 ms\n");
    rc = 1;
  }
  if (rc == 0) std::printf("ok: load under 20 ms and scroll under 8 ms\n");
  return rc;
}
