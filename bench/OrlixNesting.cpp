// Layout time against nesting depth: pages of display:flex divs nested around an "x" (laid out at
// 800 px), of tables nested cell in cell (800 px) and of bordered inline-blocks nested in each
// other (40 px, so that the inner ones are wider than the line), and of blocks whose max-width or
// min-width clamps the width they are offered (800 px), alone and with percentage paddings or
// margins (whose widths rounding makes in another order on each path through the trial layouts),
// each at depths 10, 20, 40 and 60.
// The paired peer of each page is the same number of those boxes side by side, laid out in the
// same run: a layout that grows linearly with depth stays within a small factor of it. Then
// counter() on 8,000 sibling paragraphs against an ordered list of 8,000 items.
// Prints medians with their spread over the runs; exits 1 when a depth-60 page takes more than
// 0.1 s or the counted paragraphs more than 10 times the list.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

struct TKind {
  const char* Name;
  const char* Open;
  const char* Close;
  float Width;
};

const TKind kKinds[] = {
    {"flex", "<div style='display:flex'>", "</div>", 800},
    {"tables", "<table><tr><td>", "</td></tr></table>", 800},
    {"inline-blocks", "<span style='display:inline-block;border:1px solid'>", "</span>", 40},
    {"max-width blocks", "<div style='max-width:90%'>", "</div>", 800},
    {"min-width blocks", "<div style='min-width:101%'>", "</div>", 800},
    {"max-width, padding 1% 0", "<div style='max-width:90%;padding:1% 0'>", "</div>", 800},
    {"max-width, padding 0 1%", "<div style='max-width:90%;padding:0 1%'>", "</div>", 800},
    {"max-width, margin 1% 0", "<div style='max-width:90%;margin:1% 0'>", "</div>", 800},
    {"max-width, margin-left 1%", "<div style='max-width:90%;margin-left:1%'>", "</div>", 800},
};

std::string Page(const std::string& body) { return "<!DOCTYPE html><html><body>" + body + "</body></html>"; }

std::string Nested(const TKind& k, int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += k.Open;
    close += k.Close;
  }
  return Page(open + "x" + close);
}

std::string SideBySide(const TKind& k, int count) {
  std::string body;
  for (int i = 0; i < count; ++i) body += std::string(k.Open) + "x" + k.Close;
  return Page(body);
}

// Parses, styles and lays the page out, runs times; the seconds of each whole pass.
std::vector<double> TimePage(const std::string& html, float width, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    TOrlixContainer container;
    container.ClientWidth = static_cast<int>(width);
    container.ClientHeight = 600;
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
    doc->Render(width);
    times.push_back(Seconds(t0, std::chrono::steady_clock::now()));
  }
  return times;
}

void Print(const char* what, const TStats& s) {
  std::printf("%-38s median %8.2f ms (min %.2f, max %.2f)\n", what, s.Median * 1e3, s.Min * 1e3, s.Max * 1e3);
}

}  // namespace

int main() {
  constexpr int kRuns = 7;
  bool missed = false;
  for (const TKind& k : kKinds) {
    for (int depth : {10, 20, 40, 60}) {
      const TStats nested = Stats(TimePage(Nested(k, depth), k.Width, kRuns));
      const TStats flat = Stats(TimePage(SideBySide(k, depth), k.Width, kRuns));
      char what[96];
      std::snprintf(what, sizeof what, "%s nested %d deep", k.Name, depth);
      Print(what, nested);
      std::snprintf(what, sizeof what, "%s, %d side by side (peer)", k.Name, depth);
      Print(what, flat);
      std::printf("%-38s %.2f\n", "ratio nested / side by side", nested.Median / flat.Median);
      if (depth == 60 && nested.Median > 0.1) {
        std::printf("MISSED: %s nested 60 deep takes more than 0.1 s\n", k.Name);
        missed = true;
      }
    }
  }
  std::string paragraphs = "<style>p{counter-increment:c}p::before{content:counter(c)}</style>";
  std::string list = "<ol>";
  for (int i = 0; i < 8000; ++i) {
    paragraphs += "<p>x</p>";
    list += "<li>x</li>";
  }
  const TStats counted = Stats(TimePage(Page(paragraphs), 800, kRuns));
  const TStats listed = Stats(TimePage(Page(list + "</ol>"), 800, kRuns));
  Print("8,000 paragraphs with counter()", counted);
  Print("ordered list of 8,000 items (peer)", listed);
  std::printf("%-38s %.2f\n", "ratio paragraphs / list", counted.Median / listed.Median);
  if (counted.Median > 10 * listed.Median) {
    std::printf("MISSED: the counted paragraphs take more than 10 times the list\n");
    missed = true;
  }
  if (missed) return 1;
  std::printf("ok: every depth-60 page under 0.1 s, counters within 10 times the list\n");
  return 0;
}
