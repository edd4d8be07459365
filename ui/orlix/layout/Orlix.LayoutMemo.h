// The memo of one layout of a document: what each trial layout of a box gave, by everything the
// box's layout reads of its inputs (see TKey), so that a box measured again with exactly those
// inputs is answered without laying its subtree out again. A container measures its children
// several times (content sizes, then final sizes) and each measure lays the whole subtree out:
// without the memo, nested containers take time exponential in their depth. It answers only for
// the same inputs, bit for bit: a layout gives the same boxes however it is reached.
//
// Only trial layouts are answered (kCbTrial, kCbMeasuring and every layout below one, see
// TTrialPass): their callers read the box's own
// fields and lay it out again before they are done. An answered box is
// marked FromMemo; its baselines and content width come from the memo until it is laid out again,
// and its subtree is brought in step when they are asked after the box's own fields changed, or
// when the layout ends with the box still marked. A box is answered only when its layout depends
// on nothing else: it makes its own formatting context (its floats stay inside). Absolutely and
// fixed positioned boxes change nothing of the boxes that hold them: no layout of their parent
// lays them out. A trial layout, with or without a memo, leaves them as they are and keeps only
// where they would stand (InTrial); a layout that is not a trial puts them at their static position
// without laying their content out (NoteStaticPosition); their content is laid out when they are
// placed in their containing blocks once the document's layout is done (the render item's
// LayoutPositioned). So an answer leaves out nothing that the layout it stands for would have done.
//
// A block without a formatting context of its own is answered as well when it is laid out in one
// that holds no floats: its layout then reads nothing of the context, and when its subtree places
// floats it lays its content out in a context of its own and hands them on (see
// TOrlixRenderItem::GathersItsFloats), which an answer does again.
//
// A layout of a box that is asked again at once with the same inputs (a shrink-to-fit box that
// used all the room it was offered) takes the boxes as they are, when that layout left nothing out
// below it (MayLeaveOut), had nothing answered from the memo below it and no stretch that kept an
// item's layout (KeptInTrial) if it was a trial, and, where
// positioned boxes lie below, put them as this one would, at the same containing block height
// (MayKeepLastLayout).
//
// Most pages repeat no trial layout: the memo keeps a trial's outcome only from the second time a
// box is laid out with the same key (until then an 8-byte fingerprint in a flat table), unless that
// layout laid a few boxes below it out (see Store), and what it knows of a box's subtree lives in the box (MemoFacts),
// so that such a page costs it next to nothing in memory and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixRenderItem;
class TOrlixFormattingContext;

class TOrlixLayoutMemo {
 public:
  // Makes the memo the current one of this thread until it is destroyed (nested documents' layouts
  // have their own, outside any trial of the document around them), and notes what each box below
  // root holds (MemoFacts).
  explicit TOrlixLayoutMemo(TOrlixRenderItem* root);
  ~TOrlixLayoutMemo();
  TOrlixLayoutMemo(const TOrlixLayoutMemo&) = delete;
  TOrlixLayoutMemo& operator=(const TOrlixLayoutMemo&) = delete;

  // The memo of the layout running on this thread, null outside one.
  static TOrlixLayoutMemo* Current();
  // A number that tells the memo running on this thread from every other one made in the process,
  // 0 outside a layout with a memo: what a box notes of its layouts under one memo holds only
  // while that memo runs.
  static uint64_t Serial() { return CurrentMemo ? CurrentMemo->serial_ : 0; }
  // Something moved the boxes below a box after its layout (vertical alignment in table cells): a
  // layout asked again at once must not take them as they are.
  static void NoteMoved();

  float Layout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
               float y);
  // The whole of a box's LayoutAt: the layout call (TLayoutCall), the trial it makes (TTrialPass),
  // the running memo's Layout or, without one, the box's LayoutFresh, and what the outermost call
  // places as it ends. Made here, beside the thread's state they all read, so that each layout
  // reads and writes it directly.
  static float LayoutBox(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag,
                         float x, float y);
  // Lays every box still marked FromMemo out again, and puts the positioned boxes their layouts
  // leave out at their static positions (PlaceLeftOut), so that the whole tree is in step; called
  // once the document's layout is done.
  void Finish();

  // For a box marked FromMemo.
  float ContentWidth(const TOrlixRenderItem& box);
  float Baseline(const TOrlixRenderItem& box, bool last);

  // Whether a box's layout reads and leaves nothing outside its subtree whatever formatting context
  // it is given: it makes its own, or it is a table, which hands it only to its cells and captions
  // (each making its own).
  static bool KeepsToItself(const TOrlixRenderItem& box);
  // KeepsToItself as the running memo noted it with the box's facts (no for a box it noted none
  // of): a question a layout may ask on every call.
  static bool KeepsToItselfAsNoted(const TOrlixRenderItem& box);

  // Whether a layout running on this thread is a trial or runs inside one (a kCbTrial or kCbMeasuring
  // layout, a TTrialPass), with or without a memo. Such a layout leaves the absolutely and fixed
  // positioned boxes of its subtree as they are: they change nothing of the boxes that hold them,
  // and the layout that is not a trial notes their static position.
  static bool InTrial() { return TrialDepth > 0; }

  // Puts an absolutely or fixed positioned box where the flow of its parent stands (its static
  // position, x and y in the parent's content box, the box's edges resolved in cb, the parent's
  // containing block for its content), without laying its content out: the box's size comes from
  // its own containing block, when it is placed there after the document's layout. Inside a trial
  // it only keeps those inputs: a layout that is not a trial puts the box; when none does after
  // its parent's last trial (a box whose last layout is a measuring one), the outermost layout puts
  // it with them as it ends.
  static void NoteStaticPosition(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float x, float y);

  // Held by every layout (LayoutAt) while it runs; the outermost one puts what trials left out at
  // its static position (PlaceLeftOut) before it ends.
  class TLayoutCall {
   public:
    TLayoutCall();
    // The outermost call that ends by an exception forgets what was left out.
    ~TLayoutCall();
    TLayoutCall(const TLayoutCall&) = delete;
    TLayoutCall& operator=(const TLayoutCall&) = delete;
    bool Outermost() const { return outermost_; }

   private:
    bool outermost_ = false;
  };
  // Lays the boxes whose sized layout a trial left out, and no layout made since, out with the
  // inputs that trial noted (MayLeaveOutSized), the outermost first; then puts the positioned
  // boxes that a trial left out, and no layout put since, at the static position that trial noted.
  static void PlaceLeftOut();
  // The floats a box that gathers its floats (TOrlixRenderItem::GathersItsFloats) placed in its
  // own context and handed on, from its content box at (x, y) of the context it was given: an
  // answer for the box hands them on again.
  static void NoteHandedFloats(const TOrlixRenderItem& box, std::vector<TOrlixFloatedBox> floats, float x, float y);

  // A stretch of layouts that are trials (Trial), or that lay a box's content out for its width
  // only (ForWidthOnly): a measured block with limits, or a fit-content block or a float that does
  // not shrink by its measures (see Orlix.ShrinkToFit), lays its content out once at the width it
  // was offered, for that content's width only, and then again at its own width (a block whose
  // limits clamp the width it is offered lays its content out at its own width only). Inside such
  // a pass the boxes that would lay themselves out a second time, for their heights and the boxes
  // below them, may leave that out (MayLeaveOut): when root's content is plain flow nothing in it
  // reads a height, and every such box may; otherwise only a box that nothing after it reads, up
  // to root.
  class TTrialPass {
   public:
    // Marks the layouts made while it lives as trials when trial is set; otherwise does nothing.
    static TTrialPass Trial(bool trial) { return TTrialPass(trial, false, nullptr, true); }
    // A layout of root's content kept for its width only, whose content is plain flow or not
    // (plainContent: PlainFlow or PlainContent of root); its layouts are trials too when trial is
    // set.
    static TTrialPass ForWidthOnly(const TOrlixRenderItem& root, bool plainContent, bool trial) {
      return TTrialPass(trial, true, &root, plainContent);
    }
    ~TTrialPass();
    TTrialPass(const TTrialPass&) = delete;
    TTrialPass& operator=(const TTrialPass&) = delete;

    // Ends the pass before the object goes (at most once).
    void End();
    // Whether a layout was left out inside the pass (once it ended).
    bool LeftOut() const { return leftOutAfter_ != leftOutBefore_; }
    // Root was laid out again in full after the pass ended: what the pass left out is made.
    void LaidOutAgain();

   private:
    TTrialPass(bool trial, bool widthOnly, const TOrlixRenderItem* root, bool plain);

    // The memo whose pass kept for its width only this is, or null.
    TOrlixLayoutMemo* memo_ = nullptr;
    bool trial_ = false, widthOnly_ = false, ended_ = false;
    const TOrlixRenderItem* outerRoot_ = nullptr;
    bool outerPlain_ = true;
    int64_t leftOutBefore_ = 0, leftOutAfter_ = 0;
  };
  // Whether the box holds only blocks, inline boxes and text runs in the flow (no float, replaced,
  // inline-block, table, flex or grid box; absolutely and fixed positioned boxes, which the pass
  // leaves alone, may lie beside them) and the context has no floats: the widths of its content
  // then depend on no box's height.
  static bool PlainFlow(TOrlixRenderItem& box, const TOrlixFormattingContext* fc);
  // PlainFlow for the content of a box that makes its own formatting context, whatever the box
  // itself is (a float).
  static bool PlainContent(TOrlixRenderItem& box);
  // Whether a layout runs inside a pass kept for its width only.
  static bool InWidthOnlyPass();
  // Whether the box, inside a pass kept for its width only, may leave out its second layout (or,
  // for a float, its layout at its shrunk width), keeping the fields its first one left: in a pass
  // over plain flow always; otherwise when the box and each box above it up to the pass's root
  // sit in block containers or inline boxes with nothing after them but boxes not shown and
  // spaces that collapse, so that
  // no layout of the pass reads the box's height or the floats it places. When it answers yes the
  // layout counts as left out: the layouts around it are not full ones (see Compute) until the
  // pass's root is laid out again (TTrialPass::LaidOutAgain).
  static bool MayLeaveOut(const TOrlixRenderItem& box);
  // Whether a container inside a trial may leave out the layout of an item at a final size that its
  // layout then reads nothing of (a grid item stretched to its row, whose height is the row's
  // whatever its content: the grid's own fields do not depend on that layout, and the boxes below
  // it are read by nothing else); at is the containing block that layout would be given. Outside
  // a trial, without a memo (a layout in full), and while the memo lays out again what the layout
  // left marked or what trials left out, never. When it answers yes the layouts around it are not
  // taken as they are by a layout asked again at once (the boxes below are not those of a full
  // layout), and the box is laid out with at, where it stands, as the outermost layout ends
  // (PlaceLeftOut), unless its container lays it out at its final size before (LaidOutSized): a
  // trial may be the last layout a box gets (a grid item that does not stretch across its area is
  // laid out for good by a measuring layout).
  static bool MayLeaveOutSized(TOrlixRenderItem& box, const TOrlixContainingBlock& at);
  // The container laid the box out at its final size: nothing of it is left out.
  static void LaidOutSized(TOrlixRenderItem& box);
  // A stretch inside a trial kept an item's last layout where a layout at its final size would have
  // given it the same size (see the flex items' KeepsLayoutInTrial): the boxes below it are not
  // those of a full layout, so the layouts around it are not taken as they are by a layout asked
  // again at once.
  static void KeptInTrial();
  // A box's layout measured the box itself (its content's widths, for limits that name them) and
  // goes on: an answer to those measures leaves it unmarked, as the layout it is in makes its fields.
  static void MeasuredWithinItsLayout(TOrlixRenderItem& box);
  // Whether the widths of the box and of the boxes below it may depend on a height given to it (a
  // replaced box's ratio, a wrapping column flex container, a float beside a box whose height a
  // percentage sets lies in its subtree).
  static bool WidthReadsHeight(TOrlixRenderItem& box);
  // The min-content and max-content widths of a box whose container lays it out again after
  // measuring it, before anything reads its fields (a table's cells): kept by the box and the key
  // of its max-content measure in at (that key decides the min-content one too), so that a box
  // measured again with the same key is answered without the two layouts (and the marks) of the
  // memo's answers. Only while a memo runs on this thread, outside a pass kept for its width only.
  static bool FindMeasures(TOrlixRenderItem& box, const TOrlixContainingBlock& at, float& min, float& max);
  static void KeepMeasures(TOrlixRenderItem& box, const TOrlixContainingBlock& at, float min, float max);

 private:
  // The memo of the layout running on this thread; held here so that Serial and InTrial, asked on
  // every layout, are read in place.
  static inline thread_local TOrlixLayoutMemo* CurrentMemo = nullptr;
  // Layouts running inside a trial layout on this thread, with or without a memo (see InTrial).
  static inline thread_local int32_t TrialDepth = 0;

  // A layout's inputs as they were given.
  struct TInputs {
    TOrlixContainingBlock Cb;
    TOrlixMargins Margins, Paddings, Borders;
    float X = 0, Y = 0;
    bool Flag = false;
  };
  // What a box's layout reads of its inputs; two layouts with the same key, bit for bit, give the
  // box the same fields and subtree. Of the containing block it is given a box reads the mode,
  // the index, the width and the height: the rest belongs to its parent's own box, and the box
  // makes its own anew from its style (CalcContainingBlock). Its edges count only where the
  // layout does not resolve them anew (ResolvesEdges), and the number a height that the content
  // decides carries only where a box of the subtree reads it (see ReadsOpenHeight). Left in, they
  // would hold what earlier layouts left, and widths that rounding made in another order on
  // another path through the trial layouts above (percentage edges inside width-clamped blocks),
  // so that the inputs would seldom repeat.
  // Every field is four bytes, so that the key has no padding: two keys are the same when their
  // bytes are (floats compare bit for bit: -0 and 0 may lay out differently, and a NaN must not
  // miss forever), and the hash reads them eight at a time.
  struct TKey {
    uint32_t Mode = 0;
    int32_t Index = 0, HeightKind = 0;
    float Width = 0, Height = 0, PercentBase = 0;
    TOrlixMargins Margins, Paddings, Borders;
    float X = 0, Y = 0;
    uint32_t Flag = 0;
  };
  struct TKeyHash {
    size_t operator()(const TKey& k) const;
  };
  struct TKeyEqual {
    bool operator()(const TKey& a, const TKey& b) const;
  };
  // The box's own fields after its layout, and what is read through it.
  struct TOutcome {
    float Value = 0;
    TOrlixPosition Pos;
    TOrlixMargins Margins, Paddings, Borders;
    bool RelativeApplied = false;
    // Whether the baselines below are known: found with the layout where something may read them
    // (TOrlixRenderItem::BaselineMayBeRead), elsewhere when an answer is first asked for them
    // (seldom: finding them walks down the box's first and last lines for nothing), by the layout
    // that brings the answered box in step (Refresh), and kept for the later answers.
    bool BaselinesKnown = false;
    float ContentWidth = 0, FirstBaseline = 0, LastBaseline = 0;
    // The baselines once the box's bottom margin went into its parent's (a block context sets it
    // to 0 after its last child's layout): a box answered from the memo is asked for them then,
    // and laying it out again for that alone would lay everything below it out once more for
    // every answer.
    float FirstBaselineNoBottom = 0, LastBaselineNoBottom = 0;
    // The floats it handed on to its formatting context, and from where (NoteHandedFloats).
    std::vector<TOrlixFloatedBox> Floats;
    float FloatsX = 0, FloatsY = 0;
  };
  // A remembered layout: the box, its key, their fingerprint (FingerprintOf) and the outcome.
  struct TStored {
    const TOrlixRenderItem* Box = nullptr;
    uint64_t Fingerprint = 0;
    TKey Key;
    TOutcome Outcome;
  };
  // A marked box's inputs, and the outcome it was answered with: the remembered layout's own, which
  // stays where it is (its chunk never moves) and as it is while the box is marked (only a layout
  // of the box, which unmarks it first, stores for it), but for its baselines, found when first
  // asked.
  struct TMarked {
    TInputs Inputs;
    TOutcome* Outcome = nullptr;
  };

  // Writes a layout's inputs into in, in place (a mark's, on every answer).
  static void NoteInputs(TInputs& in, const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, bool flag, float x,
                         float y);
  static TKey KeyOf(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, bool flag, float x, float y);
  static TOutcome OwnFields(const TOrlixRenderItem& box, float value);
  static bool SameOwnFields(const TOutcome& a, const TOutcome& b);
  // Whether the box's fields now (b) are those of the outcome but for a bottom margin set to 0.
  static bool BottomMarginCollapsed(const TOutcome& a, const TOutcome& b);
  static void Restore(TOrlixRenderItem& box, const TOutcome& outcome);
  // Notes the baselines of a box whose fields and subtree are those of the outcome's layout, with
  // its bottom margin and without.
  static void NoteBaselines(TOrlixRenderItem& box, TOutcome& outcome);
  // The box's facts (MemoFacts), noted for its subtree when a box made during the layout has none.
  static uint8_t FactsOf(TOrlixRenderItem& box);
  static bool Independent(const TOrlixRenderItem& box, const TOrlixFormattingContext* fc);
  // Whether box and each box above it up to root (which holds it) sit last in a flow container.
  static bool NothingReadsAfter(const TOrlixRenderItem& box, const TOrlixRenderItem* root);
  // Remembers a trial layout's outcome from the second time the box is laid out with the key on:
  // a layout done once is never asked again on most pages, and keeping its outcome would cost
  // memory and time for nothing. A layout that made a few layouts below it (below), or that runs
  // inside a trial of a box above it (withinTrial), is remembered the first time.
  // fp is the key's fingerprint (FingerprintOf), mixed once per layout.
  // missing: the memo looked the key up for the box before its layout and found nothing while it
  // remembered this many layouts of the box (StoredCountOf); -1 when it did not look.
  void Store(TOrlixRenderItem& box, const TKey& key, uint64_t fp, const TOutcome& outcome, uint64_t below,
             bool withinTrial, int64_t missing);
  // The layout remembered for exactly the key, whose fingerprint is fp.
  TOutcome* Find(const TOrlixRenderItem& box, const TKey& key, uint64_t fp) const;
  // The box and key mixed into 64 bits, never 0.
  static uint64_t FingerprintOf(const TOrlixRenderItem& box, const TKey& key);
  // The remembered layout of the box for exactly the key whose fingerprint is given, or null.
  TStored* FindStored(const TOrlixRenderItem& box, const TKey& key, uint64_t fingerprint) const;
  TStored& StoredAt(size_t index) const { return storedChunks_[index / kStoredChunk][index % kStoredChunk]; }
  // Puts the remembered layout at index into the index of stored_ (storedSlots_).
  void IndexStored(size_t index);
  // Notes the fingerprint of a box and key as laid out once; whether it was noted before.
  bool SeenBefore(uint64_t fingerprint);
  bool NoteSeen(uint64_t fingerprint);
  // Marks the box as answered with the remembered outcome for the layout's inputs (the containing
  // block, flag and corner given, the box's edges as they are before the answer).
  void Mark(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, bool flag, float x, float y, TOutcome& outcome);
  void Unmark(TOrlixRenderItem& box);
  // withinTrial: the layout runs inside a trial of a box above it, which is laid out again.
  // fp: the key's fingerprint, or 0 when not mixed yet.
  // missing: as for Store.
  float Compute(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x,
                float y, const TKey* key, bool withinTrial = false, uint64_t fp = 0, int64_t missing = -1);
  // Whether a layout of a box with these facts, in this containing block, asked again at once with
  // the key of the last layout (lastBox_), may keep the boxes that layout left: it placed every
  // positioned box this one would, at the same containing block height.
  bool MayKeepLastLayout(uint8_t facts, const TOrlixContainingBlock& cb) const;
  // Whether a layout of the box that gives it its final width and height (cb, key), asked at once
  // after the last layout (lastBox_), makes what that one made, so that its boxes may be kept: that
  // one was laid out in the flow at an open height, the box is a table whose own layout takes the
  // final size as it took that room (TOrlixRenderTable::FinalSizeKeepsLayout), with the edges that
  // one gave it, at the same place, and no box below reads its containing block's height (see
  // NothingBelowReadsHeight in the source): the heights the two gave them differ, and nothing else
  // does.
  bool FinalHeightAsLast(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, const TKey& key) const;
  // Lays a marked box out again with the inputs of the layout the memo answered, keeping its own
  // fields as they are now; notes that layout's baselines when they are not yet.
  void Refresh(TOrlixRenderItem& box);
  // Refreshes the marked boxes that no marked box holds.
  void RefreshOutermost();

  // Makes the key of a layout that LayoutIgnoresWidth answers for the key of every such
  // layout whatever its width.
  static void IgnoreWidthIfAnswered(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TKey& key);

  TOrlixLayoutMemo* previous_;
  uint64_t serial_ = 0;
  // The trial depth of the layout around this one's document.
  int32_t previousTrialDepth_ = 0;
  // Layouts running inside a pass kept for its width only, the innermost pass's root and whether
  // its content is plain flow.
  int32_t widthOnlyDepth_ = 0;
  const TOrlixRenderItem* passRoot_ = nullptr;
  bool passPlain_ = true;
  // The layouts left out so far and not made again since (a box whose layout left none out below
  // it is laid out in full).
  int64_t leftOut_ = 0;
  // The sized layouts left out so far (MayLeaveOutSized), and whether Finish is running.
  int64_t leftOutSized_ = 0;
  // The last layouts that stretches inside trials kept so far (KeptInTrial).
  int64_t keptInTrial_ = 0;
  bool finishing_ = false;
  // Counts LayoutAt calls; a layout is "asked again at once" when no call came between.
  uint64_t calls_ = 0;
  // Layouts answered from the memo so far.
  uint64_t hits_ = 0;
  // The remembered trial layouts of the boxes laid out with a key more than once, in the order they
  // were kept, in chunks that never move (a stored layout is made once and not copied as the memo
  // grows), with an index over them by fingerprint (open addressing, index + 1 of a layout, 0
  // free) and the number each box has: an answer kept costs no allocation of its own.
  static constexpr size_t kStoredChunk = 256;
  std::vector<std::unique_ptr<TStored[]>> storedChunks_;
  size_t storedCount_ = 0;
  std::vector<uint32_t> storedSlots_;
  // What the memo holds of each box it marked or remembers layouts of, found through the box's
  // MemoSlot: the box, its mark (index + 1 in marks_, 0 when not marked) and the number of its
  // remembered layouts. An entry stays until the memo ends.
  struct TBoxSlot {
    const TOrlixRenderItem* Box = nullptr;
    uint32_t Mark = 0, Stored = 0;
  };
  std::vector<TBoxSlot> boxSlots_;
  // The box's entry, made on first use (which may move the others).
  TBoxSlot& SlotOf(TOrlixRenderItem& box);
  // The box's entry, or null.
  TBoxSlot* FindSlot(const TOrlixRenderItem& box);
  // The count of the box's remembered layouts, made 0 on first use.
  uint32_t& StoredCountOf(TOrlixRenderItem& box) { return SlotOf(box).Stored; }
  // The fingerprints of the boxes and keys laid out once (open addressing, 0 free), made on first
  // use.
  std::vector<uint64_t> seen_;
  size_t seenCount_ = 0;
  // The marks of the boxes marked FromMemo (null Box: free), and the free ones, kept for the next
  // marks: a box is marked and unmarked on every answer and layout, and a mark then allocates
  // nothing.
  struct TMarkSlot {
    TOrlixRenderItem* Box = nullptr;
    TMarked Marked;
  };
  std::vector<TMarkSlot> marks_;
  std::vector<uint32_t> spareMarks_;
  size_t markedCount_ = 0;
  // The mark of a box marked FromMemo by this memo, or null.
  const TMarked* MarkOf(const TOrlixRenderItem& box);
  // The last layout whose boxes are all in step with it, and the call count at its end.
  const TOrlixRenderItem* lastBox_ = nullptr;
  TKey lastKey_;
  TOutcome lastOutcome_;
  uint64_t lastCalls_ = 0;
  // Whether that layout was a trial, and the height of its containing block.
  bool lastInTrial_ = false;
  float lastHeight_ = 0;
  // The measures kept (KeepMeasures), by box: the key of the max-content measure and the widths.
  struct TKeptMeasures {
    TKey Key;
    float Min = 0, Max = 0;
  };
  std::unordered_map<const TOrlixRenderItem*, TKeptMeasures> measures_;
  // The last box that noted the floats it handed on, and those (NoteHandedFloats).
  const TOrlixRenderItem* handedBox_ = nullptr;
  std::vector<TOrlixFloatedBox> handed_;
  float handedX_ = 0, handedY_ = 0;
};
