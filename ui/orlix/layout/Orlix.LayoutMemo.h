// The memo of one layout of a document: what each trial layout of a box gave, by everything the
// box's layout reads (the containing block with its mode, the flag, the position and the box's
// own edges as they were when it started), so that a box measured again with the same inputs is
// answered without laying its subtree out again. A container measures its children several times
// (content sizes, then final sizes) and each measure lays the whole subtree out: without the
// memo, nested containers take time exponential in their depth.
//
// Only trial layouts are answered (kCbTrial, kCbMeasuring, and every layout below one): their
// callers read the box's own fields and lay it out again before they are done. An answered box is
// marked FromMemo; its baselines and content width come from the memo until it is laid out again,
// and its subtree is brought in step when they are asked after the box's own fields changed, or
// when the layout ends with the box still marked. A box is answered only when its layout depends
// on nothing else: it makes its own formatting context (its floats stay inside) and no absolutely
// or fixed positioned box lies in its subtree (a container's final pass may leave those as a trial
// layout placed them).
//
// A layout of a box that is asked again at once with the same inputs (a shrink-to-fit box that
// used all the room it was offered) takes the boxes as they are, when nothing was answered from
// the memo below it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixRenderItem;
class TOrlixFormattingContext;

class TOrlixLayoutMemo {
 public:
  // Makes the memo the current one of this thread until it is destroyed (nested documents' layouts
  // have their own).
  TOrlixLayoutMemo();
  ~TOrlixLayoutMemo();
  TOrlixLayoutMemo(const TOrlixLayoutMemo&) = delete;
  TOrlixLayoutMemo& operator=(const TOrlixLayoutMemo&) = delete;

  // The memo of the layout running on this thread, null outside one.
  static TOrlixLayoutMemo* Current();
  // Something moved the boxes below a box after its layout (vertical alignment in table cells): a
  // layout asked again at once must not take them as they are.
  static void NoteMoved();

  float Layout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
               float y);
  // Lays every box still marked FromMemo out again, so that the whole tree is in step; called once
  // the document's layout is done.
  void Finish();

  // For a box marked FromMemo.
  float ContentWidth(const TOrlixRenderItem& box);
  float Baseline(const TOrlixRenderItem& box, bool last);

  // Whether a box's layout reads and leaves nothing outside its subtree whatever formatting context
  // it is given: it makes its own, or it is a table, which hands it only to its cells and captions
  // (each making its own).
  static bool KeepsToItself(const TOrlixRenderItem& box);

  // Layouts answered from the memo so far.
  uint64_t Answered() const { return Hits; }

 private:
  struct TKey {
    TOrlixContainingBlock Cb;
    TOrlixMargins Margins, Paddings, Borders;
    float X = 0, Y = 0;
    bool Flag = false;
  };
  // The box's own fields after its layout, and what is read through it.
  struct TOutcome {
    float Value = 0;
    TOrlixPosition Pos;
    TOrlixMargins Margins, Paddings, Borders;
    bool RelativeApplied = false;
    float ContentWidth = 0, FirstBaseline = 0, LastBaseline = 0;
  };
  struct TEntry {
    TKey Key;
    TOutcome Outcome;
  };

  static TKey MakeKey(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, bool flag, float x, float y);
  static bool SameKey(const TKey& a, const TKey& b);
  static TOutcome OwnFields(const TOrlixRenderItem& box, float value);
  static bool SameOwnFields(const TOutcome& a, const TOutcome& b);
  static void Restore(TOrlixRenderItem& box, const TOutcome& outcome);
  static bool Independent(const TOrlixRenderItem& box, const TOrlixFormattingContext* fc);
  bool HoldsOutOfFlow(const TOrlixRenderItem& box);
  const TEntry* Find(const TOrlixRenderItem& box, const TKey& key) const;
  void Store(const TOrlixRenderItem& box, const TEntry& entry);
  void Mark(TOrlixRenderItem& box, const TEntry& entry);
  void Unmark(TOrlixRenderItem& box);
  float Compute(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
                float y, bool trial, const TKey* key);
  // Lays a marked box out again with the inputs of the layout the memo answered, keeping its own
  // fields as they are now.
  void Refresh(TOrlixRenderItem& box);

  TOrlixLayoutMemo* Previous;
  // Layouts running inside a trial layout.
  int32_t TrialDepth = 0;
  // Counts LayoutAt calls; a layout is "asked again at once" when no call came between.
  uint64_t Calls = 0;
  uint64_t Hits = 0;
  std::unordered_map<const TOrlixRenderItem*, std::vector<TEntry>> Entries;
  std::unordered_map<TOrlixRenderItem*, TEntry> Marked;
  std::unordered_map<const TOrlixRenderItem*, bool> OutOfFlowInside;
  // The last layout whose boxes are all in step with it, and the call count at its end.
  const TOrlixRenderItem* LastBox = nullptr;
  TEntry Last;
  uint64_t LastCalls = 0;
};
