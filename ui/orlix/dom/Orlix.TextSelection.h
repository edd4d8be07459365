// The document's one text selection across its text runs: where it starts and ends (run and byte
// offset), the set of runs that hold selected text, each run's selected range for drawing, and the
// selection as plain text for copying. It works on runs and byte offsets; the document turns pointer
// positions into those through its render tree.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TOrlixElement;

class TOrlixTextSelection {
 public:
  explicit TOrlixTextSelection(const std::vector<std::unique_ptr<TOrlixElement>>& elements) : Elements(elements) {}

  // A press: the selection starts at the run (none: null) and offset and is empty; returns the
  // start offset.
  int32_t BeginAt(TOrlixElement* run, int32_t offset);
  // A move while selecting: the selection ends at the run and offset; False when nothing changed.
  bool ExtendTo(TOrlixElement* run, int32_t offset);
  // A double click: the whole run is selected (never a white-space run) and becomes the anchor of
  // ExtendRunsTo, which selects whole runs from the anchor to the run.
  bool SelectRun(TOrlixElement* run);
  bool ExtendRunsTo(TOrlixElement* run);
  void EndSelection() { Selecting = false; }
  void SelectAll();
  void ClearSelection();
  bool HasSelection() const { return !Selected.empty(); }
  bool IsSelecting() const { return Selecting; }
  bool GetSelectionRange(const TOrlixElement* run, int32_t& start, int32_t& end) const;
  std::string GetSelectedText() const;
  // A run deleted from the document leaves the selection.
  void Forget(const TOrlixElement* element);

 private:
  void Rebuild();
  int32_t IndexOf(const TOrlixElement* e) const;

  const std::vector<std::unique_ptr<TOrlixElement>>& Elements;
  TOrlixElement* StartRun = nullptr;
  TOrlixElement* EndRun = nullptr;
  TOrlixElement* ClickedRun = nullptr;
  int32_t StartOffset = 0, EndOffset = 0, StartIndex = -1, EndIndex = -1;
  bool Selecting = false;
  std::set<const TOrlixElement*> Selected;
};
