#include "gui/GUI.ImageList.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/app/App.Finder.h"
#include "gui/GUI.Common.h"
#include "gui/GUI.Icons.h"
#include "gui/GUI.Lang.h"
#include "gui/GUI.Settings.h"
#include "gui/GUI.Texts.h"

int32_t StatusImageOf(int32_t iconNumber) {
  static const int32_t images[9] = {-1,        giBusy,     giReady,  giNothing, giSaved,
                                    giStopped, giDeclined, giFailed, giKeptAsIs};
  return iconNumber >= 0 && iconNumber < 9 ? images[iconNumber] : -1;
}

std::vector<int32_t> VolumeRowParents(const TVolumeReportArray& volumes) {
  std::vector<int32_t> parents;
  for (size_t i = 0; i < volumes.size(); ++i) {
    const int32_t p = volumes[i].Partition.Parent;
    parents.push_back(p >= 1 && static_cast<size_t>(p - 1) < i ? p - 1 : -1);
  }
  return parents;
}

namespace {

// The revision of the analysis whose volume rows the image's row shows; -1 when it shows none.
int32_t ShownRevision(const TImageItem& item) { return ShowsFigures(item) ? item.Revision : -1; }

constexpr const char* kColumnTitles[kListColumnCount] = {"Name", "Type", "Size", "Savings", "Status"};
constexpr int32_t kColumnWidths[kListColumnCount] = {296, 90, 100, 124, 286};
// The least the Name and Status columns shrink to when the list is narrow.
constexpr int32_t kNameMinWidth = 120;
constexpr int32_t kStatusMinWidth = 150;
// Names shorter than kNameMinWidth let the Name column give way down to this.
constexpr int32_t kNameLeastWidth = 60;
// The Savings column keeps at least this much beside its widest figure for the bars.
constexpr int32_t kSavingsBarLeast = 32;

// Beyond this many changed rows one repaint of the whole tree is cheaper than one per row.
constexpr size_t kRowsRepaintedOneByOne = 32;

int32_t Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Bar colours $BBGGRR as fill and outline: savings green, progress blue, light and dark.
void BarColours(TColumnIndex column, bool dark, TColor& fill, TColor& outline) {
  if (column == lcSavings) {
    fill = dark ? RGBColor(0x2F, 0x5A, 0x3A) : RGBColor(0xCE, 0xEF, 0xC6);
    outline = dark ? RGBColor(0x3F, 0x7A, 0x4E) : RGBColor(0xAF, 0xDD, 0xA3);
  } else {
    fill = dark ? RGBColor(0x2A, 0x4A, 0x6E) : RGBColor(0xB3, 0xD9, 0xFF);
    outline = dark ? RGBColor(0x3A, 0x65, 0x94) : RGBColor(0x8C, 0xBE, 0xF0);
  }
}

// Byte offsets where the characters of a UTF-8 text start.
std::vector<size_t> CharacterStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::string ShortenedInTheMiddle(TBriselCanvas& canvas, const std::string& name, int32_t width) {
  if (canvas.TextWidth(name) <= width) return name;
  const std::string dots = "...";
  const std::vector<size_t> starts = CharacterStarts(name);
  const size_t count = starts.size();
  // The most characters kept, two in three of them from the end, where the names of one folder's
  // images differ most (numbers, kinds, extensions); a longer cut is wider.
  auto cut = [&](size_t kept) {
    const size_t tail = (2 * kept + 2) / 3, head = kept - tail;
    return name.substr(0, head < count ? starts[head] : name.size()) + dots + name.substr(starts[count - tail]);
  };
  size_t low = 0, high = count > 0 ? count - 1 : 0;
  while (low < high) {
    const size_t kept = (low + high + 1) / 2;
    if (canvas.TextWidth(cut(kept)) <= width)
      low = kept;
    else
      high = kept - 1;
  }
  return low == 0 ? (canvas.TextWidth(dots) <= width ? dots : std::string()) : cut(low);
}

TImageList::TImageList(TCommonStringTree& tree) : tree_(tree) {
  auto& columns = tree_.Header().Columns();
  for (int32_t i = 0; i < kListColumnCount; ++i) {
    TBriselTreeColumn* c = columns.Add();
    c->SetText(Translate(kColumnTitles[i]));
    c->SetWidth(kColumnWidths[i]);
    if (i == lcSize || i == lcSavings) c->SetAlignment(taRightJustify);
  }
  // The last column takes what the window gives or takes; the others keep their design widths.
  tree_.Header().SetAutoSizeIndex(lcStatus);
  for (int32_t i = 0; i < kListColumnCount; ++i) columns[i]->SetWidth(kColumnWidths[i]);
  tree_.SetImages(GuiImageList());
  tree_.TreeOptions().SetSelectionOptions(tree_.TreeOptions().SelectionOptions() +
                                          TBriselSelectionOptions{toFullRowSelect, toMultiSelect});
  tree_.TreeOptions().SetAutoOptions(tree_.TreeOptions().AutoOptions() - TBriselAutoOptions{toAutoSort});
  tree_.HintMode = hmHint;
  tree_.OnResized = [this] { FitColumns(); };
  tree_.ShowHint = true;

  tree_.OnGetText = [this](TBaseBriselTree*, PBriselNode node, TColumnIndex column, TBriselTextType,
                           std::string& text) {
    if (TRow* row = RowOf(node); row && column >= 0 && column < kListColumnCount) text = row->Texts[column];
  };
  tree_.OnGetImageIndex = [this](TBaseBriselTree*, PBriselNode node, TBriselImageKind kind, TColumnIndex column, bool&,
                                 int32_t& index) {
    TRow* row = RowOf(node);
    if (!row || (kind != ikNormal && kind != ikSelected)) return;
    if (column == lcName) index = row->NameImage;
    if (column == lcStatus) index = row->StatusImage;
  };
  tree_.OnGetHint = [this](TBaseBriselTree*, PBriselNode node, TColumnIndex, TBriselTooltipLineBreakStyle&,
                           std::string& hint) {
    if (TRow* row = RowOf(node)) hint = ToolTipText(row->Hint);
  };
  tree_.OnPaintText = [](TBaseBriselTree* t, TBriselCanvas* canvas, PBriselNode node, TColumnIndex, TBriselTextType) {
    if (t->GetNodeLevel(node) > 0 && !t->Selected(node)) canvas->Font.Color = clGrayText;
  };
  // The bars are painted over the selection, so a selected row (the one being trimmed, as a rule)
  // still shows its progress; under light text (a focused selection) they take the dark colours.
  tree_.OnPaintOverBackground = [this](TBriselCanvas& canvas, PBriselNode node, TColumnIndex column,
                                       const TRect& cell) {
    TRow* row = RowOf(node);
    if (!row || (column != lcSavings && column != lcStatus)) return;
    const double fraction = column == lcSavings ? row->SavingsBar : row->ProgressBar;
    TRect r{cell.Left + 2, cell.Top + 3, cell.Right - 2, cell.Bottom - 3};
    // A savings bar keeps left of the column's widest figure: no figure is drawn over a bar,
    // which under a selection takes a dark colour; the bars of all rows keep one scale.
    if (column == lcSavings) r.Right = std::max(r.Left, cell.Right - savingsFigures_ - 2);
    r.Right = r.Left + static_cast<int32_t>(std::lround((r.Right - r.Left) * std::max(0.0, fraction)));
    if (fraction <= 0 || r.Right - r.Left < 3) return;
    TColor fill, outline;
    BarColours(column, IsDarkTheme() || (tree_.Selected(node) && tree_.Focused()), fill, outline);
    canvas.BrushColor = fill;
    canvas.PenColor = outline;
    canvas.RoundRect(r, 4);
  };
  // A cut name keeps its end, where names of one folder differ; the hint shows it whole.
  tree_.OnShortenString = [](TBaseBriselTree*, TBriselCanvas* canvas, PBriselNode, TColumnIndex column,
                             const std::string& s, int32_t space, std::string& result, bool& done) {
    if (column != lcName || !canvas) return;
    result = ShortenedInTheMiddle(*canvas, s, space);
    done = true;
  };
  tree_.OnCompareNodes = [this](TBaseBriselTree*, PBriselNode a, PBriselNode b, TColumnIndex column, int32_t& result) {
    result = Compare(a, b, column);
  };
  tree_.OnFreeNode = [this](TBaseBriselTree*, PBriselNode node) {
    delete RowOf(node);
    tree_.SetNodePointer(node, nullptr);
  };
  tree_.OnChange = [this](TBaseBriselTree*, PBriselNode) {
    if (OnSelectionChange) OnSelectionChange();
  };
}

TImageList::~TImageList() { Clear(); }

void TImageList::FitColumns() {
  TBriselTreeColumns& columns = tree_.Header().Columns();
  if (columns.Count() < kListColumnCount) return;
  // The widest figure follows the font, which a change of scale changes with the size; the
  // column grows to leave the bars room beside it, and Name gives way for it as below.
  savingsFigures_ = WidestSavingsFigure();
  if (columns[lcSavings]->Width() < savingsFigures_ + kSavingsBarLeast)
    columns[lcSavings]->SetWidth(savingsFigures_ + kSavingsBarLeast);
  const int32_t others = columns[lcType]->Width() + columns[lcSize]->Width() + columns[lcSavings]->Width();
  // Where the list is narrow (a small window, a large scale) the Status column gets what its
  // longest text takes before the Name column keeps room its names do not use: Name gives way
  // down to its own longest name, and below that to kNameMinWidth.
  const int32_t status = std::max(kStatusMinWidth, tree_.GetMaxColumnWidth(lcStatus));
  const int32_t names = std::clamp(tree_.GetMaxColumnWidth(lcName), kNameLeastWidth, kNameMinWidth);
  const int32_t name = std::clamp(tree_.ClientWidth() - others - status, names, kColumnWidths[lcName]);
  if (columns[lcName]->Width() != name) columns[lcName]->SetWidth(name);
}

int32_t TImageList::WidestSavingsFigure() {
  TBriselCanvas canvas(1, 1);
  canvas.Font = tree_.Font;
  int32_t widest = 0;
  for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n)) {
    if (const TRow* row = RowOf(n); row && !row->Texts[lcSavings].empty())
      widest = std::max(widest, canvas.TextWidth(row->Texts[lcSavings]));
  }
  return widest > 0 ? widest + tree_.Margin + 2 * tree_.TextMargin : 0;
}

void TImageList::Clear() {
  tree_.Clear();
  synced_.clear();
}

TRow* TImageList::RowOf(PBriselNode node) { return static_cast<TRow*>(tree_.GetNodePointer(node)); }

TImageItem* TImageList::ItemOfNode(PBriselNode node) {
  while (node && tree_.GetNodeLevel(node) > 0) node = tree_.NodeParent(node);
  TRow* row = RowOf(node);
  return row ? row->Item : nullptr;
}

PBriselNode TImageList::NodeOfItem(const TImageItem* item) {
  for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n))
    if (TRow* row = RowOf(n); row && row->Item == item) return n;
  return nullptr;
}

PBriselNode TImageList::AddRow(PBriselNode parent, TRow* row) { return tree_.AddChild(parent, row); }

bool TImageList::SyncRows(const std::vector<TImageItem*>& items) {
  std::vector<TImageItem*> listed(items);
  std::sort(listed.begin(), listed.end(), std::less<TImageItem*>());
  std::vector<TImageItem*> shown;
  bool changed = false;
  for (PBriselNode n = tree_.GetFirst(); n;) {
    PBriselNode next = tree_.GetNextSibling(n);
    TRow* row = RowOf(n);
    TImageItem* item = row ? row->Item : nullptr;
    if (!std::binary_search(listed.begin(), listed.end(), item, std::less<TImageItem*>())) {
      tree_.DeleteNode(n);
      changed = true;
    } else {
      shown.push_back(item);
    }
    n = next;
  }
  std::sort(shown.begin(), shown.end(), std::less<TImageItem*>());
  for (TImageItem* item : items) {
    if (std::binary_search(shown.begin(), shown.end(), item, std::less<TImageItem*>())) continue;
    auto* row = new TRow;
    row->Item = item;
    AddRow(nullptr, row);
    changed = true;
  }
  return changed;
}

void TImageList::BuildVolumeRows(PBriselNode node, TImageItem& item) {
  const bool expanded = tree_.Expanded(node);
  // A row without volume rows shows no button to open them.
  tree_.DeleteChildren(node, true);
  if (ShowsFigures(item)) {
    const TVolumeReportArray& volumes = item.Analysis->Volumes();
    const std::vector<int32_t> parents = VolumeRowParents(volumes);
    std::vector<PBriselNode> made;
    for (size_t i = 0; i < volumes.size(); ++i) {
      const TVolumeReport& v = volumes[i];
      PBriselNode parent = parents[i] >= 0 ? made[static_cast<size_t>(parents[i])] : node;
      auto* row = new TRow;
      row->VolumeIndex = static_cast<int32_t>(i);
      row->NameImage = giVolume;
      row->StatusImage = StatusImageOf(VolumeIconIndex(v));
      row->Texts[lcName] = VolumeNameText(v);
      row->Texts[lcType] = FileSystemText(v);
      row->Texts[lcSize] = VolumeSizeText(v);
      row->Texts[lcStatus] = VolumeStatusText(v, false);
      row->Hint = VolumeStatusText(v, true);
      made.push_back(AddRow(parent, row));
      if (parent != node) tree_.SetExpanded(parent, true);
    }
  }
  tree_.SetExpanded(node, expanded);
}

TRowSource TRowSource::Of(const TImageItem& item, const TActivity& activity) {
  TRowSource s;
  s.Analysis = item.Analysis.get();
  s.TrimReport = item.TrimReport.get();
  s.AnalysisState = item.AnalysisState;
  s.TrimState = item.TrimState;
  s.AnalysisReason = item.AnalysisReason;
  s.TrimReason = item.TrimReason;
  s.AnalysisReasonKind = item.AnalysisReasonKind;
  s.TrimReasonKind = item.TrimReasonKind;
  s.AnalysisReasonFacts = item.AnalysisReasonFacts;
  s.TrimReasonFacts = item.TrimReasonFacts;
  s.Busy = item.Busy;
  s.Leftover = item.Leftover;
  s.CopyLeftover = item.CopyLeftover;
  s.TrimmedElsewhere = item.TrimmedElsewhere;
  s.Unanswered = activity.IsUnanswered(&item);
  if (activity.Item == &item) {
    s.Done = activity.Done;
    s.Total = activity.Total;
    s.Stopping = activity.Stopping;
  }
  return s;
}

bool TRowSource::Matches(const TImageItem& item, const TActivity& activity) const {
  const bool active = activity.Item == &item;
  return Analysis == item.Analysis.get() && TrimReport == item.TrimReport.get() &&
         AnalysisState == item.AnalysisState && TrimState == item.TrimState && Busy == item.Busy &&
         Leftover == item.Leftover && CopyLeftover == item.CopyLeftover && TrimmedElsewhere == item.TrimmedElsewhere &&
         Unanswered == activity.IsUnanswered(&item) && AnalysisReasonKind == item.AnalysisReasonKind &&
         TrimReasonKind == item.TrimReasonKind && AnalysisReasonFacts == item.AnalysisReasonFacts &&
         TrimReasonFacts == item.TrimReasonFacts && Done == (active ? activity.Done : -1) &&
         Total == (active ? activity.Total : -1) && Stopping == (active && activity.Stopping) &&
         AnalysisReason == item.AnalysisReason && TrimReason == item.TrimReason;
}

bool TImageList::UpdateRow(PBriselNode node, const TActivity& activity, const TDiscardChoice& choice) {
  if (!RemakeRow(node, activity, choice)) return false;
  tree_.InvalidateNode(node);
  return true;
}

bool TImageList::RemakeRow(PBriselNode node, const TActivity& activity, const TDiscardChoice& choice) {
  TRow* row = RowOf(node);
  if (!row || !row->Item) return false;
  TImageItem& item = *row->Item;
  if (ShownRevision(item) != row->RevisionSeen) {
    BuildVolumeRows(node, item);
    row->RevisionSeen = ShownRevision(item);
  }
  if (row->Source && row->Source->Matches(item, activity)) return false;
  row->Source = TRowSource::Of(item, activity);
  ++row->Builds;
  std::string texts[kListColumnCount] = {row->Name.empty() ? FileNameOfPath(item.Path) : row->Name,
                                         FormatNameText(item), ImageSizeText(item), SavingsText(item, choice),
                                         StatusText(item, activity, choice)};
  const double progress = TrimProgress(item, activity);
  const int64_t sizeKey = ShowsFigures(item) ? item.Analysis->SizeOnDisk() : -1;
  const int64_t savingsKey = texts[lcSavings].empty() ? -1 : item.Savings(choice);
  // A row whose file the look waits on shows the busy icon, as it says it waits.
  const int32_t statusImage = StatusImageOf(activity.IsUnanswered(&item) ? 1 : StatusIconIndex(item, choice));
  std::string hint = StatusHint(item);
  // A job that starts or ends often leaves the cells as they were: nothing to repaint then.
  if (std::equal(texts, texts + kListColumnCount, row->Texts) && progress == row->ProgressBar &&
      sizeKey == row->SizeKey && savingsKey == row->SavingsKey && statusImage == row->StatusImage && hint == row->Hint)
    return false;
  std::move(texts, texts + kListColumnCount, row->Texts);
  row->ProgressBar = progress;
  row->SizeKey = sizeKey;
  row->SavingsKey = savingsKey;
  row->StatusImage = statusImage;
  row->Hint = std::move(hint);
  return true;
}

bool TImageList::Renamed() {
  // An image listed under a link takes the name of the file itself once that is added.
  for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n))
    if (TRow* row = RowOf(n); row && row->Item && row->Item->Path != row->NamedPath) return true;
  return false;
}

bool TImageList::VolumesOutdated() {
  for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n))
    if (TRow* row = RowOf(n); row && row->Item && ShownRevision(*row->Item) != row->RevisionSeen) return true;
  return false;
}

void TImageList::Rebuild(const std::vector<TImageItem*>& items, const TActivity& activity,
                         const TDiscardChoice& choice) {
  if (choice != choice_) {
    // Savings and states read the discard choice: every row is made again.
    for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n)) RowOf(n)->Source.reset();
    choice_ = choice;
  }
  // Rows that come or go, and new volume rows, move the rows below them: the tree is repainted
  // whole then, and when many rows changed. Otherwise only the rows that changed are.
  const bool structural = items != synced_ || VolumesOutdated() || Renamed();
  bool updating = structural;
  bool remade = false;
  if (updating) tree_.BeginUpdate();
  try {
    if (items != synced_) {
      SyncRows(items);
      synced_ = items;
      NameRows();
    } else if (Renamed()) {
      NameRows();
    }
    std::vector<PBriselNode> changed;
    int64_t largest = 0;
    for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n)) {
      if (RemakeRow(n, activity, choice)) changed.push_back(n);
      largest = std::max(largest, RowOf(n)->SavingsKey);
    }
    for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n)) {
      TRow* row = RowOf(n);
      const double bar = SavingsFraction(row->SavingsKey, largest);
      if (bar == row->SavingsBar) continue;
      row->SavingsBar = bar;
      changed.push_back(n);
    }
    if (!changed.empty() && WidestSavingsFigure() != savingsFigures_) {
      FitColumns();
      tree_.Invalidate();
    }
    if (!updating && changed.size() > kRowsRepaintedOneByOne) {
      tree_.BeginUpdate();
      updating = true;
    }
    // While updating, this only forgets the rows' measured widths; the end repaints the tree.
    for (PBriselNode n : changed) tree_.InvalidateNode(n);
    remade = !changed.empty();
    if (!InOrder()) SortAgain();
  } catch (...) {
    if (updating) tree_.EndUpdate();
    throw;
  }
  if (updating) tree_.EndUpdate();
  // A status longer than the Status column shows (a trimmed image's) takes room from Name. The
  // columns are measured again only when the longest status is another (measuring asks every
  // row's texts); a list not shown is fitted as it is shown and sized.
  if (!structural && !remade) return;
  std::string longest;
  for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNext(n))
    if (const TRow* row = RowOf(n); row && row->Texts[lcStatus].size() > longest.size()) longest = row->Texts[lcStatus];
  if (!structural && longest == longestStatus_) return;
  longestStatus_ = longest;
  if (tree_.Widget()->isVisible()) FitColumns();
}

void TImageList::NameRows() {
  std::vector<TRow*> rows;
  std::vector<std::string> paths;
  for (PBriselNode n = tree_.GetFirst(); n; n = tree_.GetNextSibling(n)) {
    TRow* row = RowOf(n);
    if (!row || !row->Item) continue;
    rows.push_back(row);
    paths.push_back(row->Item->Path);
  }
  const std::vector<std::string> names = DistinctNames(paths);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i]->NamedPath = paths[i];
    if (rows[i]->Name == names[i]) continue;
    rows[i]->Name = names[i];
    rows[i]->Source.reset();
  }
}

void TImageList::RefreshActive(const TActivity& activity, const TDiscardChoice& choice) {
  if (!activity.Item) return;
  if (PBriselNode n = NodeOfItem(activity.Item)) UpdateRow(n, activity, choice);
}

bool TImageList::InOrder() {
  const TColumnIndex column = tree_.Header().SortColumn();
  if (column < 0) return true;
  const bool descending = tree_.Header().SortDirection() == sdDescending;
  // The tree's sort is stable: a list in which no neighbour would swap stays as it is.
  for (PBriselNode a = tree_.GetFirst(), b = a ? tree_.GetNextSibling(a) : nullptr; b;
       a = b, b = tree_.GetNextSibling(b)) {
    const int32_t c = Compare(a, b, column);
    if (descending ? c < 0 : c > 0) return false;
  }
  return true;
}

void TImageList::SortAgain() {
  if (tree_.Header().SortColumn() >= 0) tree_.SortTree(tree_.Header().SortColumn(), tree_.Header().SortDirection());
}

int32_t TImageList::Compare(PBriselNode a, PBriselNode b, TColumnIndex column) {
  if (column < 0 || column >= kListColumnCount) return 0;
  TRow* ra = RowOf(a);
  TRow* rb = RowOf(b);
  if (!ra || !rb) return 0;
  const bool descending = tree_.Header().SortDirection() == sdDescending;
  if (ra->Item && rb->Item) {
    int32_t result = 0;
    if (column == lcSize)
      result = Sign(ra->SizeKey - rb->SizeKey);
    else if (column == lcSavings)
      result = Sign(ra->SavingsKey - rb->SavingsKey);
    else
      result = CompareFileNamesNatural(ra->Texts[column], rb->Texts[column]);
    // The tree reverses every answer for a descending sort; ties stay in ascending name order
    // (disk2 before disk10) in both directions.
    if (result == 0) {
      result = CompareFileNamesNatural(ra->Texts[lcName], rb->Texts[lcName]);
      if (descending) result = -result;
    }
    return result;
  }
  // Volumes keep their analysis order under their image whatever the direction.
  const int32_t order = ra->VolumeIndex - rb->VolumeIndex;
  return descending ? -order : order;
}

void TImageList::CollectSelectedItems(std::vector<TImageItem*>& items) {
  items.clear();
  for (PBriselNode n = tree_.GetFirstSelected(); n; n = tree_.GetNextSelected(n)) {
    TImageItem* item = ItemOfNode(n);
    if (item && (items.empty() || items.back() != item)) items.push_back(item);
  }
}
