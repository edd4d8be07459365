// The document's one text selection across its text runs: where it starts and ends (run and byte
// offset), the set of runs that hold selected text, each run's selected range for drawing, and the
// selection as plain text for copying. Points become runs and offsets through the render tree's text
// hit test, which the layout installs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TOrlixElement;

class TOrlixTextSelection {
 public:
  // The run at a document point and the byte offset in it; with nearest, the nearest run when no
  // run is under the point. False when there is none.
  using TTextHit = std::function<bool(float x, float y, bool nearest, TOrlixElement*& run, int32_t& offset)>;

  explicit TOrlixTextSelection(const std::vector<std::unique_ptr<TOrlixElement>>& elements) : Elements(elements) {}
  void SetTextHit(TTextHit hit) { Hit = std::move(hit); }

  int32_t BeginSelection(float x, float y);
  bool ExtendSelection(float x, float y);
  bool SelectRunAt(float x, float y);
  bool ExtendRunSelection(float x, float y);
  // The same with the run and offset already found.
  int32_t BeginAt(TOrlixElement* run, int32_t offset);
  bool ExtendTo(TOrlixElement* run, int32_t offset);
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
  TTextHit Hit;
  TOrlixElement* StartRun = nullptr;
  TOrlixElement* EndRun = nullptr;
  TOrlixElement* ClickedRun = nullptr;
  int32_t StartOffset = 0, EndOffset = 0, StartIndex = -1, EndIndex = -1;
  bool Selecting = false;
  std::set<const TOrlixElement*> Selected;
};
