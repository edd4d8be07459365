/*
 * Keeps a selection as two ends, each a run and a byte offset that may stand in either order, and
 * the set of runs between them. BeginAt or SelectRun opens it, ExtendTo or ExtendRunsTo moves it,
 * and Rebuild turns the ends into positions in Elements and refills the set. GetSelectionRange
 * combines set, positions and offsets into one run's bytes, and GetSelectedText asks it run by
 * run. The run pointers are borrowed, so a run that goes away has to be passed to Forget.
 */
#include "ui/orlix/dom/Orlix.TextSelection.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"

namespace {

int32_t ByteLength(const TOrlixElement* run) { return static_cast<int32_t>(run->GetText().size()); }

// A run that can hold selected text: it has a parent, it is selectable, its parent is visible and
// nothing above it is display none.
bool Selectable(const TOrlixElement* run) {
  const TOrlixElement* parent = run->GetParent();
  if (!parent || run->GetCss().UserSelect == cssUserSelectNone) return false;
  // Visibility inherits, so the parent's value is enough; display does not, so the loop asks every
  // ancestor.
  if (parent->GetCss().Visibility != cssVisibilityVisible) return false;
  for (const TOrlixElement* e = parent; e; e = e->GetParent()) {
    if (e->GetCss().Display == cssDisplayNone) return false;
  }
  return true;
}

// Starts at the parent, so e itself never counts; null when no ancestor is block level.
// GetSelectedText compares the results to see where a new block begins.
const TOrlixElement* BlockOf(const TOrlixElement* e) {
  for (const TOrlixElement* p = e->GetParent(); p; p = p->GetParent()) {
    if (p->IsBlockLevel()) return p;
  }
  return nullptr;
}

}  // namespace

int32_t TOrlixTextSelection::IndexOf(const TOrlixElement* e) const {
  for (size_t i = 0; e && i < Elements.size(); ++i) {
    if (Elements[i].get() == e) return static_cast<int32_t>(i);
  }
  return -1;
}

// The loop runs from the lower to the higher position, so ends at 7 and 3 visit 3 to 7, while
// StartIndex and EndIndex keep the order of the drag for GetSelectionRange. An end that is not in
// Elements leaves the set empty.
void TOrlixTextSelection::Rebuild() {
  Selected.clear();
  StartIndex = IndexOf(StartRun);
  EndIndex = IndexOf(EndRun);
  if (StartIndex < 0 || EndIndex < 0) return;
  const int32_t a = std::min(StartIndex, EndIndex), b = std::max(StartIndex, EndIndex);
  for (int32_t i = a; i <= b; ++i) {
    const TOrlixElement* e = Elements[static_cast<size_t>(i)].get();
    if (e->IsText() && Selectable(e)) Selected.insert(e);
  }
}

// StartIndex and EndIndex may be stale from here until the next Rebuild. GetSelectionRange does
// not reach them while Selected is empty.
int32_t TOrlixTextSelection::BeginAt(TOrlixElement* run, int32_t offset) {
  StartRun = run;
  EndRun = nullptr;
  StartOffset = run ? offset : 0;
  EndOffset = 0;
  Selected.clear();
  Selecting = true;
  return StartOffset;
}

bool TOrlixTextSelection::ExtendTo(TOrlixElement* run, int32_t offset) {
  if (!Selecting || !StartRun || !run) return false;
  if (run == EndRun && offset == EndOffset) return false;
  EndRun = run;
  EndOffset = offset;
  Rebuild();
  return true;
}

bool TOrlixTextSelection::SelectRun(TOrlixElement* run) {
  if (!run || run->IsSpace()) return false;
  ClearSelection();
  StartRun = EndRun = ClickedRun = run;
  StartOffset = 0;
  EndOffset = ByteLength(run);
  Selecting = true;
  StartIndex = EndIndex = IndexOf(run);
  Selected.insert(run);
  return true;
}

bool TOrlixTextSelection::ExtendRunsTo(TOrlixElement* run) {
  if (!Selecting || !ClickedRun || !run) return false;
  const int32_t a = IndexOf(run), c = IndexOf(ClickedRun);
  if (a < 0 || c < 0) return false;
  // The ends are put in Elements order, so offset 0 and the last run's length cover whole runs in
  // both directions: anchor 5 and run 2 give 2 to 5. ClickedRun stays, so the next move can cross
  // to its other side.
  StartRun = a < c ? run : ClickedRun;
  EndRun = a < c ? ClickedRun : run;
  StartOffset = 0;
  EndOffset = ByteLength(EndRun);
  Rebuild();
  return true;
}

// The ends may be runs that cannot be selected; Rebuild filters them out of the set. Without a
// text run the old selection stays.
void TOrlixTextSelection::SelectAll() {
  TOrlixElement *first = nullptr, *last = nullptr;
  for (const auto& e : Elements) {
    if (!e->IsText()) continue;
    if (!first) first = e.get();
    last = e.get();
  }
  if (!first) return;
  StartRun = first;
  EndRun = last;
  StartOffset = 0;
  EndOffset = ByteLength(last);
  Rebuild();
}

void TOrlixTextSelection::ClearSelection() {
  Selected.clear();
  StartRun = EndRun = ClickedRun = nullptr;
  StartOffset = EndOffset = 0;
  StartIndex = EndIndex = -1;
  Selecting = false;
}

void TOrlixTextSelection::Forget(const TOrlixElement* element) {
  // Losing an end or the anchor drops the whole selection; a run in between only leaves the set.
  if (element == StartRun || element == EndRun || element == ClickedRun) ClearSelection();
  Selected.erase(element);
}

bool TOrlixTextSelection::GetSelectionRange(const TOrlixElement* run, int32_t& start, int32_t& end) const {
  if (!run || Selected.count(run) == 0) return false;
  const int32_t length = ByteLength(run);
  if (StartRun == EndRun) {
    if (run != StartRun) {
      start = 0;
      end = length;
      return true;
    }
    start = std::min(StartOffset, EndOffset);
    end = std::max(StartOffset, EndOffset);
    return start != end;
  }
  // Only the order of the two positions matters here. A drag from run 7, offset 2, back to run 3,
  // offset 4, gives run 3 from 4 to its end, run 7 from 0 to 2, and the runs between whole.
  const bool startFirst = StartIndex <= EndIndex;
  const TOrlixElement* firstRun = startFirst ? StartRun : EndRun;
  const TOrlixElement* lastRun = startFirst ? EndRun : StartRun;
  const int32_t firstOffset = startFirst ? StartOffset : EndOffset;
  const int32_t lastOffset = startFirst ? EndOffset : StartOffset;
  start = 0;
  end = length;
  if (run == firstRun)
    start = firstOffset;
  else if (run == lastRun)
    end = lastOffset;
  return start < end;
}

std::string TOrlixTextSelection::GetSelectedText() const {
  std::string out;
  const TOrlixElement* previousBlock = nullptr;
  int32_t pendingBreaks = 0;
  for (const auto& owned : Elements) {
    const TOrlixElement* e = owned.get();
    if (e->IsLineBreak()) {
      // Breaks wait until more text follows, so those before and after the selected text vanish
      // without a range check. Two breaks between "a" and "b" give two newlines.
      if (!out.empty()) ++pendingBreaks;
      continue;
    }
    int32_t start = 0, end = 0;
    if (!e->IsText() || !GetSelectionRange(e, start, end)) continue;
    out.append(static_cast<size_t>(pendingBreaks), '\n');
    pendingBreaks = 0;
    const TOrlixElement* block = BlockOf(e);
    // A break written just above already ends the line, so a new block adds no second newline.
    if (block != previousBlock && !out.empty() && out.back() != '\n') out += '\n';
    previousBlock = block;
    const uint8_t ws = e->GetCss().WhiteSpace;
    const bool collapsible = ws == cssWhiteSpaceNormal || ws == cssWhiteSpaceNowrap || ws == cssWhiteSpacePreLine;
    if (e->IsSpace() && collapsible) {
      if (ws == cssWhiteSpacePreLine && e->GetText().find('\n') != std::string::npos) {
        // In pre-line text a space run with newlines becomes one newline, however many it holds,
        // and takes the place of a space before it.
        if (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
      } else if (!out.empty() && out.back() != ' ' && out.back() != '\n') {
        out += ' ';
      }
      continue;
    }
    const std::string text = e->GetText();
    if (start == 0 && end == static_cast<int32_t>(text.size()))
      e->AppendTextContent(out);
    else
      out += text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  return out;
}
