// The tree control's walks over its nodes: first, next, previous, visible, checked, selected...

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/tree/Brisel.Core.Helpers.h"
#include "ui/tree/Brisel.Core.h"

// =============================================================================================
// Iteration

// With toChildrenAbove the walks that are asked to consider it visit a node's children before the
// node itself (post-order): the first node is the deepest first descendant, a node is followed by
// its next sibling's deepest first descendant, and the last child of a parent by the parent.
bool TBaseBriselTree::ChildrenAbove(bool considerChildrenAbove) const {
  // The caller must ask for it and the paint option must be set; a walk called with false goes
  // parent first whatever the option says.
  return considerChildrenAbove && options_->PaintOptions().Has(toChildrenAbove);
}

// Goes down along first children, creating them as it goes, and returns the node where no further
// child turns up, which may be the given node itself. Neither visibility nor expansion counts
// here. Null in gives null out.
PBriselNode TBaseBriselTree::DeepestFirst(PBriselNode node) {
  while (node) {
    // Initialise before reading vsHasChildren, so that a flag set by InitNode is already taken
    // into account when deciding whether to create children.
    if (!node->States.Has(vsInitialized)) InitNode(node);
    if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
    if (!node->FirstChild) break;
    node = node->FirstChild;
  }
  return node;
}

// Follows existing children only: a node flagged vsHasChildren whose children have not been
// created yet counts as a leaf.
PBriselNode TBaseBriselTree::DeepestFirstNoInit(PBriselNode node) const {
  while (node && node->FirstChild) node = node->FirstChild;
  return node;
}

PBriselNode TBaseBriselTree::FirstVisibleChildNoInit(PBriselNode node) const {
  for (PBriselNode c = node->FirstChild; c; c = c->NextSibling)
    if (c->States.Has(vsVisible)) return c;
  return nullptr;
}

// Stops at the first node that is collapsed or has no visible child. Filtered nodes are not
// skipped here, so callers have to test the result themselves.
PBriselNode TBaseBriselTree::DeepestFirstVisibleNoInit(PBriselNode node) const {
  while (node && node->States.Has(vsExpanded)) {
    PBriselNode c = FirstVisibleChildNoInit(node);
    if (!c) break;
    node = c;
  }
  return node;
}

// With A holding A1 and A2, and A2 holding X, the order is A1, X, A2, A. The internal root is
// never handed out; reaching it ends the walk.
PBriselNode TBaseBriselTree::NextAboveNoInit(PBriselNode node) const {
  if (node->NextSibling) return DeepestFirstNoInit(node->NextSibling);
  return node->Parent == root_ ? nullptr : node->Parent;
}

// A parent comes directly after its last child, so that child is the predecessor. A leaf takes the
// previous sibling of itself or of its nearest ancestor that has one: with P1(a, b) and P2(c), the
// node before c is P1.
PBriselNode TBaseBriselTree::PreviousAboveNoInit(PBriselNode node) const {
  if (node->LastChild) return node->LastChild;
  for (PBriselNode up = node; up != root_; up = up->Parent) {
    if (up->PrevSibling) return up->PrevSibling;
  }
  return nullptr;
}

// Expects a start whose ancestors are all visible and expanded, because a parent is returned
// without testing its vsVisible flag.
PBriselNode TBaseBriselTree::NextVisibleAboveNoInit(PBriselNode node) const {
  PBriselNode n = node;
  for (;;) {
    PBriselNode s = n->NextSibling;
    while (s && !s->States.Has(vsVisible)) s = s->NextSibling;
    PBriselNode next = s ? DeepestFirstVisibleNoInit(s) : (n->Parent == root_ ? nullptr : n->Parent);
    // A filtered node is not returned, but the search goes on from it, so its siblings and parent
    // are still reached.
    if (!next || !IsEffectivelyFiltered(next)) return next;
    n = next;
  }
}

PBriselNode TBaseBriselTree::PreviousVisibleAboveNoInit(PBriselNode node) const {
  PBriselNode n = node;
  for (;;) {
    PBriselNode prev = nullptr;
    // An expanded node is preceded by its last visible child; a collapsed one is treated as a
    // leaf.
    if (n->States.Has(vsExpanded)) {
      for (PBriselNode c = n->LastChild; c && !prev; c = c->PrevSibling)
        if (c->States.Has(vsVisible)) prev = c;
    }
    // Without such a child, climb until this node or an ancestor has a visible previous sibling.
    // That sibling is the answer as it stands, since its own children come before it.
    for (PBriselNode up = n; !prev && up != root_; up = up->Parent) {
      for (PBriselNode s = up->PrevSibling; s && !prev; s = s->PrevSibling)
        if (s->States.Has(vsVisible)) prev = s;
    }
    if (!prev || !IsEffectivelyFiltered(prev)) return prev;
    n = prev;
  }
}

// Returns an initialised node, or null for an empty tree. In children-above order this may create
// and initialise a whole chain of first descendants, otherwise just the first top-level node is
// touched.
PBriselNode TBaseBriselTree::GetFirst(bool considerChildrenAbove) {
  if (ChildrenAbove(considerChildrenAbove)) return DeepestFirst(root_->FirstChild);
  PBriselNode n = root_->FirstChild;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetFirstNoInit(bool considerChildrenAbove) const {
  if (ChildrenAbove(considerChildrenAbove)) return DeepestFirstNoInit(root_->FirstChild);
  return root_->FirstChild;
}

// Null stands for the internal root, so GetFirstChild(nullptr) gives the first top-level node.
// Children that are announced by vsHasChildren but not yet created are made on demand.
PBriselNode TBaseBriselTree::GetFirstChild(PBriselNode node) {
  if (!node) node = root_;
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PBriselNode n = node->FirstChild;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetLastChild(PBriselNode node) {
  if (!node) node = root_;
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PBriselNode n = node->LastChild;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

// Parent-first order: the first child, else the next sibling, else the next sibling of the nearest
// ancestor that has one. Children not yet created are passed over without notice.
PBriselNode TBaseBriselTree::GetNextNoInit(PBriselNode node, bool considerChildrenAbove) const {
  if (!node || node == root_) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) return NextAboveNoInit(node);
  if (node->FirstChild) return node->FirstChild;
  // For the last grandchild of the first top-level node this climbs two levels and returns the
  // second top-level node; arriving at the root means the end.
  for (PBriselNode n = node; n != root_; n = n->Parent) {
    if (n->NextSibling) return n->NextSibling;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetNext(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) {
    if (node->NextSibling) return DeepestFirst(node->NextSibling);
    return node->Parent == root_ ? nullptr : node->Parent;
  }
  // The children have to exist before GetNextNoInit looks at FirstChild, or the walk would step
  // over the whole subtree.
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  PBriselNode result = GetNextNoInit(node);
  if (result && !result->States.Has(vsInitialized)) InitNode(result);
  return result;
}

PBriselNode TBaseBriselTree::GetNextSibling(PBriselNode node) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node->NextSibling;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

PBriselNode TBaseBriselTree::GetPreviousSibling(PBriselNode node) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node->PrevSibling;
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

// Searches strictly below the given node: the result is null, not the node itself, when it has no
// children.
PBriselNode TBaseBriselTree::GetLastNoInit(PBriselNode node) const {
  if (!node) node = root_;
  PBriselNode result = nullptr;
  for (PBriselNode n = node->LastChild; n; n = n->LastChild) result = n;
  return result;
}

// Each step goes through GetLastChild, which creates and initialises, so the call can build every
// level along the last branch.
PBriselNode TBaseBriselTree::GetLast(PBriselNode node) {
  if (!node) node = root_;
  PBriselNode result = nullptr;
  for (PBriselNode n = GetLastChild(node); n; n = GetLastChild(n)) result = n;
  return result;
}

PBriselNode TBaseBriselTree::GetPreviousNoInit(PBriselNode node, bool considerChildrenAbove) const {
  if (!node || node == root_) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) return PreviousAboveNoInit(node);
  if (node->PrevSibling) {
    // The predecessor is the very last descendant of the previous sibling, not the sibling itself,
    // unless that has no children.
    PBriselNode n = node->PrevSibling;
    while (n->LastChild) n = n->LastChild;
    return n;
  }
  return node->Parent == root_ ? nullptr : node->Parent;
}

PBriselNode TBaseBriselTree::GetPrevious(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  PBriselNode result;
  if (ChildrenAbove(considerChildrenAbove)) {
    // In children-above order the predecessor is this node's own last child, so its children must
    // be created before the lookup.
    if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
    result = PreviousAboveNoInit(node);
    if (result && !result->States.Has(vsInitialized)) InitNode(result);
    return result;
  }
  if (node->PrevSibling) {
    result = node->PrevSibling;
    // GetLastChild relies on the sibling's vsHasChildren flag, so the sibling is initialised
    // before the descent starts.
    if (!result->States.Has(vsInitialized)) InitNode(result);
    for (PBriselNode c = GetLastChild(result); c; c = GetLastChild(c)) result = c;
  } else {
    result = node->Parent == root_ ? nullptr : node->Parent;
  }
  if (result && !result->States.Has(vsInitialized)) InitNode(result);
  return result;
}

// Visible walks skip hidden and effectively filtered nodes and never enter collapsed ones.
PBriselNode TBaseBriselTree::GetNextVisibleNoInit(PBriselNode node, bool considerChildrenAbove) const {
  // The result can be an uninitialised node, whose visibility may still change once it is
  // initialised; GetNextVisible deals with that.
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  if (!FullyVisible(n)) {
    // Replace a hidden start by its nearest fully visible ancestor.
    for (n = node->Parent; n != root_ && !FullyVisible(n); n = n->Parent) {
    }
    if (n == root_) return nullptr;
  }
  if (ChildrenAbove(considerChildrenAbove)) return NextVisibleAboveNoInit(n);
  for (;;) {
    PBriselNode next = nullptr;
    // An expanded node leads into its children. A collapsed one leads to the next sibling of
    // itself or of the nearest ancestor that has one, which leaves its subtree out.
    if (n->States.Has(vsExpanded) && n->FirstChild) {
      next = n->FirstChild;
    } else {
      for (PBriselNode up = n; up != root_; up = up->Parent) {
        if (up->NextSibling) {
          next = up->NextSibling;
          break;
        }
      }
    }
    if (!next) return nullptr;
    // A hidden node's subtree is skipped as a whole.
    while (next && !next->States.Has(vsVisible)) {
      PBriselNode s = nullptr;
      for (PBriselNode up = next; up != root_; up = up->Parent) {
        if (up->NextSibling) {
          s = up->NextSibling;
          break;
        }
      }
      next = s;
    }
    if (!next) return nullptr;
    if (!IsEffectivelyFiltered(next)) return next;
    // Go on from the filtered node rather than past it: if it is expanded, its children may still
    // pass and be returned.
    n = next;
  }
}

// Lets GetNextVisibleNoInit do the search, but creates children it would otherwise miss and
// initialises the node it finds.
PBriselNode TBaseBriselTree::GetNextVisible(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  const bool above = ChildrenAbove(considerChildrenAbove);
  for (;;) {
    if (above) {
      // The next sibling's expanded descendants must exist before the walk descends into them.
      for (PBriselNode s = n->NextSibling; s && s->States.Has(vsExpanded); s = s->FirstChild) {
        if (s->States.Has(vsHasChildren) && s->ChildCount == 0) InitChildren(s);
        if (s->FirstChild && !s->FirstChild->States.Has(vsInitialized)) InitNode(s->FirstChild);
      }
    } else if (n->States.Has(vsExpanded) && n->States.Has(vsHasChildren) && n->ChildCount == 0) {
      // An expanded node without created children would look like a leaf to the search below,
      // which would then go on to the next sibling.
      InitChildren(n);
    }
    n = GetNextVisibleNoInit(n, considerChildrenAbove);
    if (!n) return nullptr;
    if (!n->States.Has(vsInitialized)) {
      InitNode(n);
      // InitNode may have hidden or filtered the node. It is then used as the new starting point
      // instead of being returned.
      if (!IsEffectivelyVisible(n)) continue;
    }
    return n;
  }
}

PBriselNode TBaseBriselTree::GetFirstVisibleNoInit(PBriselNode node, bool considerChildrenAbove,
                                                   bool includeFiltered) const {
  if (!node) node = root_;
  // The root's own vsExpanded flag is tested here too, whereas GetFirstVisible exempts the root
  // from this check.
  if (!node->States.Has(vsExpanded)) return nullptr;
  if (ChildrenAbove(considerChildrenAbove)) {
    PBriselNode c = FirstVisibleChildNoInit(node);
    if (!c) return nullptr;
    PBriselNode first = DeepestFirstVisibleNoInit(c);
    if (includeFiltered || !IsEffectivelyFiltered(first)) return first;
    first = NextVisibleAboveNoInit(first);
    // The walk ends with the subtree's own root: past it, nothing below Node is left.
    if (node != root_ && first && (first == node || !HasAsParent(first, node))) return nullptr;
    return first;
  }
  for (PBriselNode n = node->FirstChild; n;) {
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
    // This point is reached by a visible node only if it is filtered; its children are searched
    // all the same when it is expanded.
    if (n->States.Has(vsVisible) && n->States.Has(vsExpanded) && n->FirstChild) {
      n = n->FirstChild;
      continue;
    }
    // Climb until there is a next sibling. Arriving back at the starting node means its subtree is
    // used up, so the search does not leak into nodes outside it.
    while (n && !n->NextSibling) {
      n = n->Parent;
      if (n == node) return nullptr;
    }
    n = n ? n->NextSibling : nullptr;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetFirstVisible(PBriselNode node, bool considerChildrenAbove, bool includeFiltered) {
  if (!node) node = root_;
  if (node != root_ && !node->States.Has(vsExpanded)) return nullptr;
  if (node->States.Has(vsHasChildren) && node->ChildCount == 0) InitChildren(node);
  if (ChildrenAbove(considerChildrenAbove)) {
    // Create and initialise the expanded first descendants the walk goes down through.
    for (PBriselNode n = node; n && n->States.Has(vsExpanded); n = FirstVisibleChildNoInit(n)) {
      if (n->States.Has(vsHasChildren) && n->ChildCount == 0) InitChildren(n);
      // Initialise children one by one up to the first visible one, since FirstVisibleChildNoInit
      // must be able to trust their flags. Later siblings are left untouched.
      for (PBriselNode c = n->FirstChild; c && !c->States.Has(vsInitialized); c = c->NextSibling) {
        InitNode(c);
        if (c->States.Has(vsVisible)) break;
      }
    }
    return GetFirstVisibleNoInit(node, true, includeFiltered);
  }
  PBriselNode n = node->FirstChild;
  while (n) {
    if (!n->States.Has(vsInitialized)) InitNode(n);
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
    if (n->States.Has(vsVisible) && n->States.Has(vsExpanded)) {
      // Reached for a filtered but expanded node: look for a match below it before trying its next
      // sibling.
      PBriselNode inner = GetFirstVisible(n, considerChildrenAbove, includeFiltered);
      if (inner) return inner;
    }
    n = n->NextSibling;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetLastVisibleNoInit(PBriselNode node, bool considerChildrenAbove,
                                                  bool includeFiltered) const {
  if (!node) node = root_;
  if (ChildrenAbove(considerChildrenAbove)) {
    // The last node of a subtree, parents coming after their children, is its last visible child.
    if (node != root_ && !node->States.Has(vsExpanded)) return nullptr;
    PBriselNode c = node->LastChild;
    while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
    if (!c || includeFiltered || !IsEffectivelyFiltered(c)) return c;
    c = PreviousVisibleAboveNoInit(c);
    // The backward walk may have left the subtree, for instance into the previous sibling of the
    // given node. Such a hit does not count.
    return c && (node == root_ || HasAsParent(c, node)) ? c : nullptr;
  }
  PBriselNode n = node;
  for (;;) {
    // Go down through the last visible child of each expanded node. The root is entered without
    // checking its flag.
    if (n != root_ && !n->States.Has(vsExpanded)) break;
    PBriselNode c = n->LastChild;
    while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
    if (!c) break;
    n = c;
  }
  // No visible child was found at all, so the answer is null rather than the starting node.
  if (n == node) return nullptr;
  if (!includeFiltered && IsEffectivelyFiltered(n)) return GetPreviousVisibleNoInit(n);
  return n;
}

PBriselNode TBaseBriselTree::GetLastVisible(PBriselNode node, bool considerChildrenAbove, bool includeFiltered) {
  if (!node) node = root_;
  if (ChildrenAbove(considerChildrenAbove)) {
    if (node != root_ && !node->States.Has(vsExpanded)) return nullptr;
    PBriselNode c = GetLastChild(node);
    while (c && !c->States.Has(vsVisible)) c = GetPreviousSibling(c);
    if (!c || includeFiltered || !IsEffectivelyFiltered(c)) return c;
    return GetPreviousVisible(c, true);
  }
  PBriselNode n = node;
  for (;;) {
    if (n != root_ && !n->States.Has(vsExpanded)) break;
    PBriselNode c = GetLastChild(n);
    while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
    if (!c) break;
    // GetLastChild initialises just the last child. If the loop above moved back to an earlier
    // sibling, that one still needs it.
    if (!c->States.Has(vsInitialized)) InitNode(c);
    n = c;
  }
  if (n == node) return nullptr;
  if (!includeFiltered && IsEffectivelyFiltered(n)) return GetPreviousVisible(n, considerChildrenAbove);
  return n;
}

PBriselNode TBaseBriselTree::GetPreviousVisibleNoInit(PBriselNode node, bool considerChildrenAbove) const {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  if (!FullyVisible(n)) {
    for (n = node->Parent; n != root_ && !FullyVisible(n); n = n->Parent) {
    }
    if (n == root_) return nullptr;
    // In parent-first order the nearest fully visible ancestor already precedes the hidden start,
    // so it is itself the answer.
    if (!ChildrenAbove(considerChildrenAbove) && !IsEffectivelyFiltered(n)) return n;
  }
  if (ChildrenAbove(considerChildrenAbove)) return PreviousVisibleAboveNoInit(n);
  for (;;) {
    PBriselNode prev;
    if (n->PrevSibling) {
      prev = n->PrevSibling;
      // Step onto the hidden sibling without entering it. With A visible, B hidden and a start at
      // C, the next round looks at A; without an A, it takes the parent.
      if (!prev->States.Has(vsVisible)) {
        n = prev;
        continue;
      }
      // The deepest last visible descendant of the previous sibling.
      for (;;) {
        if (!prev->States.Has(vsExpanded)) break;
        PBriselNode c = prev->LastChild;
        while (c && !c->States.Has(vsVisible)) c = c->PrevSibling;
        if (!c) break;
        prev = c;
      }
    } else {
      prev = n->Parent;
      if (prev == root_) return nullptr;
    }
    if (!IsEffectivelyFiltered(prev)) return prev;
    // A filtered node is passed over, but the walk continues backwards from its position.
    n = prev;
  }
}

PBriselNode TBaseBriselTree::GetPreviousVisible(PBriselNode node, bool considerChildrenAbove) {
  if (!node || node == root_) return nullptr;
  PBriselNode n = node;
  if (ChildrenAbove(considerChildrenAbove)) {
    for (;;) {
      if (n->States.Has(vsExpanded) && n->States.Has(vsHasChildren) && n->ChildCount == 0) InitChildren(n);
      PBriselNode result = GetPreviousVisibleNoInit(n, true);
      if (!result) return nullptr;
      if (!result->States.Has(vsInitialized)) InitNode(result);
      // Initialising can change the visibility of the node just found, so it is tested again and,
      // if it fails, the walk goes on from it.
      if (IsEffectivelyVisible(result) && FullyVisible(result)) return result;
      n = result;
    }
  }
  for (;;) {
    PBriselNode p = n->PrevSibling;
    if (p) {
      if (!p->States.Has(vsInitialized)) InitNode(p);
      if (p->States.Has(vsVisible) && p->States.Has(vsExpanded)) {
        // Asking for the last visible node creates and initialises the bottom of the previous
        // sibling's branch, which the NoInit search below then finds in place.
        PBriselNode last = GetLastVisible(p, considerChildrenAbove, true);
        if (last) p = last;
      }
    }
    PBriselNode result = GetPreviousVisibleNoInit(n, considerChildrenAbove);
    if (!result) return nullptr;
    if (!result->States.Has(vsInitialized)) InitNode(result);
    if (IsEffectivelyVisible(result) && FullyVisible(result)) return result;
    n = result;
  }
}

// Stays among the siblings and does not ask whether their parent is expanded or visible. Each
// sibling passed is initialised on the way, so its flags are settled before they are tested.
PBriselNode TBaseBriselTree::GetNextVisibleSibling(PBriselNode node, bool includeFiltered) {
  if (!node || node == root_) return nullptr;
  for (PBriselNode n = GetNextSibling(node); n; n = GetNextSibling(n)) {
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetPreviousVisibleSibling(PBriselNode node, bool includeFiltered) {
  if (!node || node == root_) return nullptr;
  for (PBriselNode n = GetPreviousSibling(node); n; n = GetPreviousSibling(n)) {
    if (n->States.Has(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(n))) return n;
  }
  return nullptr;
}

PBriselNode TBaseBriselTree::GetFirstSelected(bool) {
  // With nothing selected the answer is known at once, which spares a walk through all nodes.
  if (selectionCount_ < 1) return nullptr;
  return GetNextSelected(nullptr);
}

PBriselNode TBaseBriselTree::GetNextSelected(PBriselNode node, bool) {
  if (selectionCount_ < 1) return nullptr;
  // A given node is itself excluded, so repeated calls move forward; null starts at the beginning.
  // Searching without initialisation leaves the nodes in between as they are, and just the hit is
  // initialised.
  PBriselNode n = node ? GetNextNoInit(node) : GetFirstNoInit();
  while (n && !n->States.Has(vsSelected)) n = GetNextNoInit(n);
  if (n && !n->States.Has(vsInitialized)) InitNode(n);
  return n;
}

// Lists the selected nodes in the order of the walk, not in the order they were selected. For a
// selected P with a selected child C, resolve gives P alone; without it the list is P, C.
std::vector<PBriselNode> TBaseBriselTree::GetSortedSelection(bool resolve) {
  std::vector<PBriselNode> out;
  if (selectionCount_ == 0) return out;
  for (PBriselNode n = GetFirstNoInit(); n;) {
    if (n->States.Has(vsSelected)) {
      out.push_back(n);
      if (resolve) {
        // Skip the subtree: its selected nodes go with this one.
        PBriselNode next = nullptr;
        for (PBriselNode up = n; up != root_; up = up->Parent) {
          if (up->NextSibling) {
            next = up->NextSibling;
            break;
          }
        }
        // If the climb reached the root, next is still null and the loop ends.
        n = next;
        continue;
      }
    }
    n = GetNextNoInit(n);
  }
  return out;
}
