// Text selection by pointer (third source of the Orlix.Document unit): document points become text
// runs through the render tree's text hit tests and byte offsets through the host's measuring; the
// selection itself (TOrlixTextSelection) works on runs and offsets.
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/view/Orlix.Container.h"

TOrlixElement* TOrlixDocument::TextRunAt(float x, float y, bool nearest) const {
  if (!Root || !RootRenderItem) return nullptr;
  TOrlixElement* run = RootRenderItem->GetElementAtPoint(x, y);
  if (!run && nearest) run = RootRenderItem->FindNearestText(x, y);
  return run && run->IsText() ? run : nullptr;
}

int32_t TOrlixDocument::OffsetInRunAt(const TOrlixElement* run, float x) const {
  const TOrlixRenderItem* item = run ? run->GetFirstRenderItem() : nullptr;
  const TOrlixElement* parent = run ? run->GetParent() : nullptr;
  if (!item || !parent || !parent->GetCss().Font || !Container) return 0;
  // Boxes are placed relative to their parent's content, which a scrolling parent shifts left by
  // its horizontal offset.
  float left = 0;
  for (const TOrlixRenderItem* i = item; i; i = i->Parent) {
    left += i->Pos.X;
    if (const TOrlixScrollView* v = i->GetScrollView()) left -= v->GetScrollX();
  }
  return Container->CharIndexAtX(run->GetText(), parent->GetCss().Font, x - left);
}

int32_t TOrlixDocument::BeginSelection(float x, float y, float, float) {
  if (!Root || !RootRenderItem) return 0;
  TOrlixElement* run = TextRunAt(x, y, true);
  return Selection.BeginAt(run, run ? OffsetInRunAt(run, x) : 0);
}

bool TOrlixDocument::ExtendSelection(float x, float y, float, float) {
  if (!Root || !RootRenderItem || !Selection.IsSelecting()) return false;
  TOrlixElement* run = TextRunAt(x, y, true);
  return run && Selection.ExtendTo(run, OffsetInRunAt(run, x));
}

bool TOrlixDocument::SelectRunAt(float x, float y) {
  TOrlixElement* run = TextRunAt(x, y, false);
  return run && Selection.SelectRun(run);
}

bool TOrlixDocument::ExtendRunSelection(float x, float y, float, float) {
  if (!Root || !RootRenderItem || !Selection.IsSelecting()) return false;
  TOrlixElement* run = TextRunAt(x, y, true);
  return run && Selection.ExtendRunsTo(run);
}
