// The main window's image list: one top-level row per image the job runner holds, with a child
// row per volume of its analysis nested by the volumes' parent numbers. Every text, icon, sort
// key and bar fraction lives in a TRow that is computed under the runner's lock; the tree's
// handlers read rows only, never the engine, so painting needs no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/App.Jobs.h"
#include "gui/GUI.CommonTree.h"

// What a top-level row's cells are made of: the item's fields they show (its path never
// changes), and the running job's progress while it works on the item. A refresh remakes a row
// only when these moved.
struct TRowSource {
  const TAnalysis* Analysis = nullptr;  // replaced, never changed, when the image is analysed again
  const TTrimReport* TrimReport = nullptr;
  TAnalysisState AnalysisState = asQueued;
  TTrimState TrimState = tsNone;
  std::string AnalysisReason, TrimReason;
  TReasonKind AnalysisReasonKind = rkOther, TrimReasonKind = rkOther;
  TReasonFacts AnalysisReasonFacts, TrimReasonFacts;
  bool Busy = false;
  TLeftover Leftover = loNone;
  std::string CopyLeftover;
  bool TrimmedElsewhere = false;
  bool Unanswered = false;  // the look waits on its file
  bool Stopping = false;    // its running job was asked to stop
  int64_t Done = -1, Total = -1;

  static TRowSource Of(const TImageItem& item, const TActivity& activity);
  bool Matches(const TImageItem& item, const TActivity& activity) const;
};

// The image list's columns, in their order on screen; TColumnIndex values of the tree.
enum TListColumn : int32_t { lcName, lcType, lcSize, lcSavings, lcStatus };
constexpr int32_t kListColumnCount = lcStatus + 1;

struct TRow {
  TImageItem* Item = nullptr;           // the image of a top-level row; null in a volume row
  std::string Name;                     // what its Name cell shows (DistinctNames); empty in a volume row
  std::string NamedPath;                // the image's path when Name was given
  std::string Texts[kListColumnCount];  // one per column, by TListColumn
  std::string Hint;
  int32_t NameImage = 6;
  int32_t StatusImage = -1;
  double SavingsBar = -1;
  int64_t SizeKey = -1;
  int64_t SavingsKey = -1;
  int32_t VolumeIndex = 0;
  double ProgressBar = -1;
  int32_t RevisionSeen = -1;  // of the analysis whose volume rows are shown; -1 none
  bool LeftoverAsked = false;
  // Top-level rows: what the cells were made from (unset before the first refresh), and how
  // often a refresh remade them.
  std::optional<TRowSource> Source;
  uint32_t Builds = 0;
};

// For each volume report, the index of the report whose row holds it, or -1 for the image's own
// row: a parent number p counts when it names an earlier report (1-based).
std::vector<int32_t> VolumeRowParents(const TVolumeReportArray& volumes);

// The image-list index of a status icon number (0 none ... 8 a volume left as it is).
int32_t StatusImageOf(int32_t iconNumber);

// A name cut to a width by leaving out its middle: the start and the end stay, which is where
// the names of one folder's images differ ("gpt-ext2-...-ntfs.img"); the name whole where it fits.
std::string ShortenedInTheMiddle(TBriselCanvas& canvas, const std::string& name, int32_t width);

class TImageList {
 public:
  // Sets up the tree's columns and handlers; the tree must outlive the list.
  explicit TImageList(TCommonStringTree& tree);
  ~TImageList();
  TImageList(const TImageList&) = delete;
  TImageList& operator=(const TImageList&) = delete;

  TCommonStringTree& Tree() { return tree_; }
  TRow* RowOf(PBriselNode node);
  TImageItem* ItemOfNode(PBriselNode node);
  PBriselNode NodeOfItem(const TImageItem* item);

  // Under the runner's lock: rows follow the items (deleted, appended), the rows whose item
  // changed are remade, the savings bars scaled to the largest, and the list sorted again when
  // it is out of order. Only remade rows are repainted, unless rows came, went or got new
  // volume rows.
  void Rebuild(const std::vector<TImageItem*>& items, const TActivity& activity, const TDiscardChoice& choice);
  // Under the runner's lock: only the row of the activity's item.
  void RefreshActive(const TActivity& activity, const TDiscardChoice& choice);
  bool SyncRows(const std::vector<TImageItem*>& items);
  // Remakes a top-level row when what it shows moved; returns whether its cells changed (and
  // then repaints it).
  bool UpdateRow(PBriselNode node, const TActivity& activity, const TDiscardChoice& choice);
  void BuildVolumeRows(PBriselNode node, TImageItem& item);
  void Clear();

  // The images of the selected rows in tree order, a volume row standing for its image, each once.
  void CollectSelectedItems(std::vector<TImageItem*>& items);
  int32_t Compare(PBriselNode a, PBriselNode b, TColumnIndex column);
  void SortAgain();
  // When the list is narrower than the columns' design widths, the Name column gives way (down to
  // a floor) so that the Status column keeps a readable width in view; wider, it grows back.
  void FitColumns();

  // Called when the selection changes.
  std::function<void()> OnSelectionChange;

 private:
  PBriselNode AddRow(PBriselNode parent, TRow* row);
  // UpdateRow without the repaint.
  bool RemakeRow(PBriselNode node, const TActivity& activity, const TDiscardChoice& choice);
  bool Renamed();
  bool VolumesOutdated();
  // Gives every image row its distinct name; a row whose name changed is remade.
  void NameRows();
  bool InOrder();
  // The width the widest Savings figure of the rows takes, margins included.
  int32_t WidestSavingsFigure();

  TCommonStringTree& tree_;
  // The items and the discard choice of the last refresh.
  std::vector<TImageItem*> synced_;
  std::string longestStatus_;  // the longest Status text when the columns were last fitted to it
  // The width the widest Savings figure takes, margins included: the bars stay left of it.
  int32_t savingsFigures_ = 0;
  TDiscardChoice choice_{};
};
