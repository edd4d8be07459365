// How often one layout of a narrow page lays each box out inside nests of every container kind
// whose room falls below their content's width: a box is laid out at the width it is given even
// where its content is wider, and that content's width is never taken as one more width to lay the
// box out at (a column flex container stretched its items to their content's width once it was
// wider than the column, which laid the boxes below out at one more width on every level).
#include <cstdio>
#include <string>

#include "tests/orlix/layout/LayoutCountSupport.h"

using namespace layouttest;

namespace {

struct TKind {
  const char* Open;  // one level's opening tags, %s standing for the edges
  const char* Close;
  bool WidthLimits;  // whether the kind is nested with width limits as well
};

// The most layouts of one box measured in these nests was 25 (inline-flex containers).
constexpr uint32_t kMostNarrowLayouts = 30;

TEST(OrlixLayoutCountNarrow, NestsNarrowerThanTheirContentLayEachBoxOutAFixedNumberOfTimes) {
  // Width-clamped blocks of any kind lay their content out once for each block above them that
  // clamps its width (see TOrlixLayoutMemo::TTrialPass), wide or narrow: those kinds are nested
  // here without limits.
  static const TKind kKinds[] = {
      {"<div style='display:flex;%s'>", "</div>", true},
      {"<div style='display:flex;flex-direction:column;%s'>", "</div>", true},
      {"<div style='display:flex;flex-direction:column;flex-wrap:wrap;%s'>", "</div>", true},
      {"<span style='display:inline-flex;%s'>", "</span>", true},
      {"<span style='display:inline-flex;flex-direction:column;%s'>", "</span>", true},
      {"<div style='display:grid;%s'>", "</div>", true},
      {"<div style='display:grid;grid-template-columns:auto 1fr;%s'>", "</div>", true},
      {"<span style='display:inline-grid;%s'>", "</span>", true},
      {"<table style='%s'><tr><td>", "</td></tr></table>", true},
      {"<table><tr><td style='%s'>", "</td></tr></table>", true},
      {"<span style='display:inline-block;%s'>", "</span>", true},
      {"<div style='float:left;%s'>", "</div>", true},
      {"<div style='position:absolute;%s'>", "</div>", true},
      {"<div style='width:fit-content;%s'>", "</div>", false},
      {"<div style='width:max-content;%s'>", "</div>", false},
      {"<div style='width:min-content;%s'>", "</div>", false},
      {"<div style='%s'>", "</div>", false},
      {"<div style='display:flow-root;%s'>", "</div>", false},
      {"<ul style='%s'><li>", "</li></ul>", false},
  };
  static const char* const kEdges[] = {
      "padding:0 3px;margin:0 2px;border:1px solid",
      "padding:0 1%;margin:0 1%",
      "padding:0 5%",
      "max-width:90%;padding:0 1%",
  };
  // 8 px a character: every leaf is wider than the 44 px the body leaves on a 60 px page.
  static const char* const kLeaves[] = {
      "xxxxxxxxxxxx",
      "xxxxxxxxxxxx<div style='position:absolute'>a</div>",
      "<div style='float:left'>ffffffff</div>xxxxxxxx",
  };
  for (const TKind& kind : kKinds) {
    for (const char* edges : kEdges) {
      if (!kind.WidthLimits && std::string(edges).find("max-width") != std::string::npos) continue;
      char open[160];
      std::snprintf(open, sizeof open, kind.Open, edges);
      for (const char* leaf : kLeaves) {
        // 8 levels first, so that a nest whose count grows with its depth fails there instead of
        // running for hours at 24.
        for (int depth : {8, 24}) {
          std::string body = leaf;
          for (int i = 0; i < depth; ++i) body = open + body + kind.Close;
          const uint32_t most = MostLayoutsOfABox(body, 60);
          EXPECT_LE(most, kMostNarrowLayouts) << depth << " levels of " << open << " around " << leaf;
          if (most > kMostNarrowLayouts) break;
        }
      }
    }
  }
}

}  // namespace
