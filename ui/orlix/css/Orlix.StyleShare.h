// Computed styles shared between elements. A page repeats the same few styles thousands of times
// (every paragraph of a list, every cell of a table), so each element points to one immutable
// record per distinct computed style instead of holding its own. An element computes into a blank
// record taken from the share, then hands it back and gets the equal record already held, or its
// own one, which is shared from then on. Nothing writes to a shared record: an element that must
// change its values after the cascade takes a private copy first (TOrlixElement::GetCssForUpdate).
// One share per document; records keep font pointers of that document's font cache.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.Style.h"

// Equal computed values, including the background layers and the currentColor flags that the
// colours' own comparison leaves out. Backgrounds with gradient layers count as equal only when
// they are the same object.
bool SameComputedStyle(const TOrlixCssProperties& a, const TOrlixCssProperties& b);

class TOrlixStyleShare {
 public:
  using TRecord = TOrlixCssRef;
  using TMake = void (*)(TOrlixCssProperties&);

  // A record with the initial values and an empty background of its own, for one element to
  // compute into; handed back through Share.
  TOrlixCssMutableRef Take();
  // The held record equal to css, or css itself, now held and shared. css must not change after.
  TRecord Share(TOrlixCssMutableRef css);
  // The record derived from a held one by make (a text run's style from its parent's), made once per
  // source record and shared by every element that has that source.
  TRecord Derive(const TRecord& source, TMake make);
  // Computing a style reads the element's declared values, its parent's computed record, whether
  // it is replaced and what stays fixed for a whole cascade (the viewport, the root's font size,
  // the document's fonts). While a cascade of the whole document runs (between BeginPass and
  // EndPass), elements that match an earlier one in the first three take that one's record instead
  // of computing the same values again: the paragraphs of a page under parents of one style compute
  // once. Nothing is reused outside a pass (a hover restyle computes afresh).
  void BeginPass();
  void EndPass();
  // The record an earlier element of this pass computed from equal inputs, or null.
  TRecord Reuse(const TRecord& parent, bool replaced, const TOrlixStyle& declared) const;
  // Keeps what an element computed for the elements after it, when that can be taken over as it is:
  // not for declared values that computing rewrites or that depend on more than the inputs above
  // (var() and relative math, container units in the font size, values kept as tokens), nor for a
  // record that loads images.
  void Remember(const TRecord& parent, bool replaced, const TOrlixStyle& declared, const TRecord& result);
  // The same memory keyed by what the declared values are made from instead of the values: an
  // element whose declared style waits to be built (TOrlixHtmlTag) describes its sources in key
  // (the matched rules, its attributes, what its presentational attributes read from its
  // ancestors), and one whose key and parent record equal an earlier element's takes that one's
  // record without building the declared style at all. Kept under the conditions of Remember.
  // hint tells elements of different kinds apart (any number, the tag's id): it only picks where
  // the entry is kept for ReuseRecentMade.
  TRecord ReuseMade(const TRecord& parent, std::string_view key, uint32_t hint) const;
  void RememberMade(const TRecord& parent, std::string_view key, uint32_t hint, const TOrlixStyle& declared,
                    const TRecord& result);
  // ReuseMade without a key made or hashed: the record of one of the few entries last remembered
  // or taken for this hint whose parent record is this one and whose key same(key) accepts as the
  // element's own; or null (the element may still find an entry by its key). The siblings and
  // cousins of a page repeat each other, so that most of them are answered by a comparison of
  // their sources.
  template <class TSame>
  TRecord ReuseRecentMade(const TRecord& parent, uint32_t hint, TSame same) const;
  // Off, a cascade of the whole document takes none of its shortcuts: every element builds its
  // declared style in the style sheet walks, every rule is matched in full and every element
  // computes (for the tests, which compare the styles made with the shortcuts and without them).
  // On unless a test turns it off; holds for the whole process.
  static void SetShortcuts(bool on);
  static bool ShortcutsOn();
  // Records ReuseMade has handed out since the share was made (for the tests).
  size_t GetMadeReuseCount() const { return madeReused_; }
  // Remembered inputs of the pass (for the tests).
  size_t GetRememberedCount() const { return rememberedCount_; }
  // Records and remembered inputs compared so far with one of equal hash (for the tests: the work
  // of sharing grows with the elements, not with their square).
  size_t GetComparisonCount() const { return comparisons_; }

 private:
  struct TComputedFrom {
    TRecord Parent;  // held, so that its address is not reused while the entry lives
    bool Replaced;
    TOrlixPropertyMap Declared;
    TRecord Result;
  };

  struct TMadeFrom {
    TRecord Parent;  // held, so that its address is not reused while the entry lives
    std::string Key;
    TRecord Result;
  };

  // The entries last remembered or taken for hints of one slot (the tags of a page mostly have
  // one each), the latest first: kept by the hint alone, so that which elements find their entry
  // there does not hang on where records happen to lie in memory.
  using TRecent = std::array<const TMadeFrom*, 4>;
  static constexpr size_t kRecentSlots = 64;
  void NoteRecent(const TMadeFrom* from, uint32_t hint) const;
  // Forgets what the last pass kept; open tells whether a pass starts.
  void ClearPass(bool open);

  void Sweep();

  std::unordered_map<size_t, std::vector<TRecord>> records_;  // by value hash
  // By source record and maker: the source (held here too, so that its address is not reused while
  // the entry lives) and what was made from it.
  std::map<std::pair<const TOrlixCssProperties*, TMake>, std::pair<TRecord, TRecord>> derived_;
  TOrlixCssMutableRef spare_;
  size_t count_ = 0;
  size_t sweepAt_ = 4096;
  std::unordered_map<size_t, std::vector<TComputedFrom>> computed_;  // by input hash, in a pass only
  std::deque<TMadeFrom> madeEntries_;                                // in a pass only; never moved
  std::unordered_map<size_t, std::vector<const TMadeFrom*>> made_;   // by key hash
  mutable std::array<TRecent, kRecentSlots> recent_{};               // by RecentSlot
  size_t rememberedCount_ = 0;
  mutable size_t comparisons_ = 0;
  mutable size_t madeReused_ = 0;
  bool passOpen_ = false;
};

template <class TSame>
TOrlixStyleShare::TRecord TOrlixStyleShare::ReuseRecentMade(const TRecord& parent, uint32_t hint, TSame same) const {
  if (!passOpen_ || !parent) return nullptr;
  TRecent& recent = recent_[hint % kRecentSlots];
  for (size_t i = 0; i < recent.size(); ++i) {
    const TMadeFrom* from = recent[i];
    if (!from) break;
    if (from->Parent != parent || !same(std::string_view(from->Key))) continue;
    NoteRecent(from, hint);
    ++madeReused_;
    return from->Result;
  }
  return nullptr;
}

// Opens a pass of the share for one cascade of the whole document and closes it on every way out.
class TOrlixStyleSharePass {
 public:
  explicit TOrlixStyleSharePass(TOrlixStyleShare& share) : share_(share) { share_.BeginPass(); }
  ~TOrlixStyleSharePass() { share_.EndPass(); }
  TOrlixStyleSharePass(const TOrlixStyleSharePass&) = delete;
  TOrlixStyleSharePass& operator=(const TOrlixStyleSharePass&) = delete;

 private:
  TOrlixStyleShare& share_;
};
