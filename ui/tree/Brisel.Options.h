// The tree's option sets and the options object that applies a change's side effects to its tree.
#pragma once

#include "ui/tree/Brisel.Types.h"

class TBaseBriselTree;

// The order of members matters here and in the enums below: several starting sets in the options
// class are raw bit numbers, so moving or inserting a member calls for new numbers there.
enum TBriselPaintOption : uint8_t {
  toHideFocusRect,
  toHideSelection,
  toHotTrack,
  toPopupMode,
  toShowButtons,
  toShowDropmark,
  toShowHorzGridLines,
  toShowRoot,
  toShowRootTreeLines,
  toShowTreeLines,
  toShowVertGridLines,
  toThemeAware,
  toUseBlendedImages,
  toGhostedIfUnfocused,
  toFullVertGridLines,
  toAlwaysHideSelection,
  toUseBlendedSelection,
  // A change drops the tree's cache, which is validated again at once unless an update is running.
  toChildrenAbove,
  // Switching it on also switches on toShowRoot; switching it off leaves that one alone.
  toFixedIndent,
  toShowFilteredNodes,
};
using TBriselPaintOptions = TSet<TBriselPaintOption, uint32_t>;

enum TBriselAnimationOption : uint8_t { toAnimatedToggle, toAdvancedAnimatedToggle };
using TBriselAnimationOptions = TSet<TBriselAnimationOption, uint8_t>;

enum TBriselAutoOption : uint8_t {
  toAutoDropExpand,
  toAutoExpand,
  toAutoScroll,
  toAutoScrollOnExpand,
  toAutoSort,
  // The one automatic option whose change repaints the tree.
  toAutoSpanColumns,
  toAutoTristateTracking,
  toAutoHideButtons,
  toAutoDeleteMovedNodes,
  toAutoChangeScale,
  toAutoFreeOnCollapse,
  toAutoBidiColumnOrdering,
};
using TBriselAutoOptions = TSet<TBriselAutoOption, uint16_t>;

enum TBriselSelectionOption : uint8_t {
  toDisableDrawSelection,
  // While this is absent, a change to the selection set moves the focus back to the header's main
  // column.
  toExtendedFocus,
  toFullRowSelect,
  toLevelSelectConstraint,
  toMiddleClickSelect,
  toMultiSelect,
  toRightClickSelect,
  toSiblingSelectConstraint,
  toCenterScrollIntoView,
  toSimpleDrawSelection,
  toAlwaysSelectNode,
  toRestoreSelection,
};
using TBriselSelectionOptions = TSet<TBriselSelectionOption, uint16_t>;

enum TBriselMiscOption : uint8_t {
  toCheckSupport,
  toFullRepaintOnResize,
  toGridExtensions,
  toToggleOnDblClick,
  toReadOnly,
  toVariableNodeHeight,
  toFullRowDrag,
  toNodeHeightResize,
  toNodeHeightDblClickResize,
  toReverseFullExpandHotKey,
};
using TBriselMiscOptions = TSet<TBriselMiscOption, uint16_t>;

enum TBriselStringOption : uint8_t { toShowStaticText, toAutoAcceptEditChange };
using TBriselStringOptions = TSet<TBriselStringOption, uint8_t>;

// Getters return copies, so changing one option means reading the set, altering the copy and
// handing it to the setter, which is where the tree's side effects start.
class TCustomBriselTreeOptions {
 public:
  explicit TCustomBriselTreeOptions(TBaseBriselTree* owner);
  virtual ~TCustomBriselTreeOptions() = default;
  // Copies the five sets into another options object through its setters.
  virtual void AssignTo(TCustomBriselTreeOptions& dest) const;

  TBriselPaintOptions PaintOptions() const { return paint_; }
  TBriselAnimationOptions AnimationOptions() const { return animation_; }
  TBriselAutoOptions AutoOptions() const { return auto_; }
  TBriselSelectionOptions SelectionOptions() const { return selection_; }
  TBriselMiscOptions MiscOptions() const { return misc_; }
  void SetPaintOptions(TBriselPaintOptions value);
  void SetAnimationOptions(TBriselAnimationOptions value);
  void SetAutoOptions(TBriselAutoOptions value);
  void SetSelectionOptions(TBriselSelectionOptions value);
  void SetMiscOptions(TBriselMiscOptions value);
  TBaseBriselTree* Owner() const { return owner_; }

 protected:
  // Not owned, and may be null; the setters then only store.
  TBaseBriselTree* owner_;
  // Written straight into the member, so no setter and none of its tree work runs during
  // construction.
  TBriselPaintOptions paint_ = TBriselPaintOptions::FromBits(6833);
  TBriselAnimationOptions animation_;
  TBriselAutoOptions auto_ = TBriselAutoOptions::FromBits(857);
  TBriselSelectionOptions selection_ = TBriselSelectionOptions::FromBits(580);
  TBriselMiscOptions misc_ = TBriselMiscOptions::FromBits(10);
};

// Adds a sixth set. Copying it needs a destination of this family, which AssignTo finds by a cast
// at run time.
class TCustomStringTreeOptions : public TCustomBriselTreeOptions {
 public:
  using TCustomBriselTreeOptions::TCustomBriselTreeOptions;
  void AssignTo(TCustomBriselTreeOptions& dest) const override;
  TBriselStringOptions StringOptions() const { return string_; }
  void SetStringOptions(TBriselStringOptions value);

 protected:
  TBriselStringOptions string_ = TBriselStringOptions::FromBits(2);
};

class TStringTreeOptions : public TCustomStringTreeOptions {
 public:
  using TCustomStringTreeOptions::TCustomStringTreeOptions;
};
