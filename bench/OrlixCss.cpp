// Style sheet parsing speed: a generated 500 KiB sheet (many rules, selector lists, shorthands,
// var() and media blocks), then every real sheet named on the command line, each parsed into a
// sorted, indexed TOrlixStylesheet. The paired peer, timed in the same run on the same text, is
// reading the text into component values alone (tokens and blocks, as the sheet reads it), so
// the ratio shows what the rule, selector and value stages cost on top of reading the
// characters. Runs alternate the order of the two sides.
// Prints medians with their spread over the runs, the time per 100 KiB and the ratio; exits 1
// when the median parse of any sheet misses the aim of 1 ms per 100 KiB.
// Usage: bench_orlix_css [RUNS [SHEET...]] (a profiler wants one or two runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/css/Orlix.Stylesheet.h"

namespace {

std::string MakeSheet(size_t bytes) {
  static const char* const kRules[] = {
      "div.card-%d > .title, #main-%d h2:hover, ul li:nth-child(2n+1 of .item) { margin: 1px 2px 3px 4px; padding: 0 8px; "
      "color: #336699; font: italic bold 12px/1.5 \"Segoe UI\", sans-serif }\n",
      ".btn-%d:is(.a, .b)::before, a[href^=\"http\" i] { background: url(img/icon-%d.png) no-repeat center / cover, "
      "linear-gradient(red, blue); border: 1px solid rgb(10 20 30 / 50%%); border-radius: 4px / 8px }\n",
      ":root { --gap-%d: 12px; --accent-%d: hsl(210deg 50%% 40%%) } .grid-%d { gap: var(--gap-%d, 8px); "
      "color: var(--accent-%d) }\n",
      "@media screen and (min-width: %dpx) and (max-width: 1200px) { .col-%d { width: calc(100%% - 2 * 16px); "
      "flex: 1 1 0; display: flex; align-items: safe center } }\n",
      "table.t-%d td + td, section:not(.hidden) ~ aside { text-decoration: underline red; overflow: hidden auto; "
      "opacity: 0.5; transform: rotate(%ddeg); z-index: 3 }\n",
  };
  std::string sheet;
  char buf[1024];
  for (int i = 0; sheet.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf, kRules[i % 5], i, i, i, i, i);
    sheet += buf;
  }
  return sheet;
}

}  // namespace

namespace {

// Times one sheet; prints its line and returns whether it meets the aim.
bool Measure(const std::string& name, const std::string& sheet, int runs) {
  const double kib = static_cast<double>(sheet.size()) / 1024.0;
  std::vector<double> parse, tokenize;
  size_t selectors = 0;
  const auto tokenizeOnce = [&]() {
    const auto t0 = std::chrono::steady_clock::now();
    {
      // The same reused buffer the style sheet reads into, read a stretch of rules at a time.
      TOrlixCssTokenBuffer::THandle buffer;
      buffer->BeginSheet(sheet, true);
      for (TOrlixCssTokenSpan rules; buffer->NextRules(rules);) {
      }
    }
    tokenize.push_back(Seconds(t0, std::chrono::steady_clock::now()));
  };
  const auto parseOnce = [&]() {
    const auto t0 = std::chrono::steady_clock::now();
    TOrlixStylesheet s;
    s.Parse(sheet, "", 0);
    s.SortSelectors();
    parse.push_back(Seconds(t0, std::chrono::steady_clock::now()));
    selectors = s.Selectors.size();
  };
  for (int run = 0; run < runs; ++run) {
    if (run % 2 == 0) {
      tokenizeOnce();
      parseOnce();
    } else {
      parseOnce();
      tokenizeOnce();
    }
  }
  const TStats p = Stats(parse), t = Stats(tokenize);
  const double perHundredKiB = p.Median / kib * 100.0 * 1000.0;
  const bool ok = perHundredKiB <= 1.0;
  std::printf("%s: %.0f KiB, %zu selectors\n", name.c_str(), kib, selectors);
  std::printf("  parse into sorted sheet: median %.3f ms (min %.3f, max %.3f), %.3f ms per 100 KiB (aim 1): %s\n",
              p.Median * 1e3, p.Min * 1e3, p.Max * 1e3, perHundredKiB, ok ? "ok" : "MISSED");
  std::printf("  tokenize only (peer):    median %.3f ms (min %.3f, max %.3f)\n", t.Median * 1e3, t.Min * 1e3,
              t.Max * 1e3);
  // A peer under 50 us is too close to the clock's and the cache's noise to divide by.
  if (t.Median >= 50e-6) {
    std::printf("  ratio parse / tokenize: %.2f\n", p.Median / t.Median);
  } else {
    std::printf("  ratio parse / tokenize: - (peer under 50 us)\n");
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  std::printf(
      "method: parse and tokenize alternate their order run by run; %d runs a sheet; clock: steady_clock "
      "(monotonic, ns); medians (min..max)\n",
      runs);
  bool ok = Measure("generated sheet", MakeSheet(500 * 1024), runs);
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    ok = Measure(argv[i], text.str(), runs) && ok;
  }
  return ok ? 0 : 1;
}
