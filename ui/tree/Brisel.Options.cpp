/*
 * Keeps the tree's option sets and passes changes on to the owning tree. The setters with side
 * effects store the new set first, so the tree calls that follow see it, and they stop there when
 * there is no owner. Effects range from a repaint to corrected node counts and heights, a fresh
 * cache or a cleared selection. Copying goes through the destination's setters, so its own tree
 * reacts too.
 */
#include "ui/tree/Brisel.Options.h"

#include "ui/tree/Brisel.Core.h"

TCustomBriselTreeOptions::TCustomBriselTreeOptions(TBaseBriselTree* owner) : owner_(owner) {}

void TCustomBriselTreeOptions::AssignTo(TCustomBriselTreeOptions& dest) const {
  dest.SetPaintOptions(paint_);
  dest.SetAnimationOptions(animation_);
  dest.SetAutoOptions(auto_);
  dest.SetSelectionOptions(selection_);
  dest.SetMiscOptions(misc_);
}

void TCustomBriselTreeOptions::SetAnimationOptions(TBriselAnimationOptions value) { animation_ = value; }

void TCustomBriselTreeOptions::SetAutoOptions(TBriselAutoOptions value) {
  if (value == auto_) return;
  bool spanChanged = value.Has(toAutoSpanColumns) != auto_.Has(toAutoSpanColumns);
  auto_ = value;
  if (spanChanged && owner_) owner_->Invalidate();
}

void TCustomBriselTreeOptions::SetMiscOptions(TBriselMiscOptions value) {
  if (value == misc_) return;
  bool checkChanged = value.Has(toCheckSupport) != misc_.Has(toCheckSupport);
  misc_ = value;
  if (checkChanged && owner_) owner_->Invalidate();
}

void TCustomBriselTreeOptions::SetPaintOptions(TBriselPaintOptions value) {
  // Newly switching on the fixed indent brings toShowRoot with it. This comes before the
  // comparison, so the added member counts as part of the request.
  if (value.Has(toFixedIndent) && !paint_.Has(toFixedIndent)) value.Include(toShowRoot);
  if (value == paint_) return;
  TBriselPaintOptions old = paint_;
  paint_ = value;
  if (!owner_) return;
  TBaseBriselTree& tree = *owner_;
  if (old.Has(toShowFilteredNodes) != value.Has(toShowFilteredNodes)) {
    // Filtered nodes start or stop taking part in the display.
    tree.BeginUpdate();
    tree.InterruptValidation();
    const bool show = value.Has(toShowFilteredNodes);
    for (PBriselNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) {
      if (!n->States.Has(vsFiltered)) continue;
      // The count changes only for fully visible nodes, the height for every filtered one: a node
      // 18 high adds 18 when shown and takes off 18 when hidden.
      if (tree.FullyVisible(n)) tree.visibleCount_ += show ? 1 : -1;
      tree.AdjustTotalHeight(n, show ? n->NodeHeight : -static_cast<int64_t>(n->NodeHeight), true);
    }
    tree.EndUpdate();
  }
  if (old.Has(toChildrenAbove) != value.Has(toChildrenAbove)) {
    tree.InvalidateCache();
    if (tree.UpdateCount() == 0) tree.ValidateCache();
  }
  tree.Invalidate();
}

void TCustomBriselTreeOptions::SetSelectionOptions(TBriselSelectionOptions value) {
  if (value == selection_) return;
  TBriselSelectionOptions old = selection_;
  selection_ = value;
  if (!owner_) return;
  TBaseBriselTree& tree = *owner_;
  // A change of multi-select clears the selection in both directions, the two constraints only
  // when switched on, because loosening a rule leaves the selection valid.
  if (old.Has(toMultiSelect) != value.Has(toMultiSelect) ||
      (value.Has(toLevelSelectConstraint) && !old.Has(toLevelSelectConstraint)) ||
      (value.Has(toSiblingSelectConstraint) && !old.Has(toSiblingSelectConstraint))) {
    tree.ClearSelection();
  }
  if (!value.Has(toExtendedFocus)) tree.focusedColumn_ = tree.Header().MainColumn();
  tree.Invalidate();
}

void TCustomStringTreeOptions::AssignTo(TCustomBriselTreeOptions& dest) const {
  // A destination without string options is passed over here and still gets the five base sets.
  if (auto* s = dynamic_cast<TCustomStringTreeOptions*>(&dest)) s->SetStringOptions(string_);
  TCustomBriselTreeOptions::AssignTo(dest);
}

void TCustomStringTreeOptions::SetStringOptions(TBriselStringOptions value) {
  if (value == string_) return;
  bool staticChanged = value.Has(toShowStaticText) != string_.Has(toShowStaticText);
  string_ = value;
  if (staticChanged && owner_) owner_->Invalidate();
}
