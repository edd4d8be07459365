// The tree control's shared value types: the set template, the node record with its states and
// check fields, column indices, hit information, change reasons and the other enumerations that
// the control's units exchange. Plain C++: no toolkit types.
#pragma once

#include <cstdint>
#include <initializer_list>

// A set of enumeration members stored as bits in the members' declaration order.
template <typename E, typename Bits = uint64_t>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members) {
    // A member listed twice sets the same bit again, so duplicates do no harm.
    for (E e : members) bits_ |= Bit(e);
  }
  // Takes the word as it is: bits that stand for no member are kept, and they count in Empty and
  // in ==.
  static constexpr TSet FromBits(Bits b) {
    TSet s;
    s.bits_ = b;
    return s;
  }
  constexpr bool Has(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr TSet& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr TSet& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr TSet operator+(TSet o) const { return FromBits(bits_ | o.bits_); }
  // Keeps the members that o lacks: bits 6 minus bits 3 leave 4. In a narrow set ~ works on an int
  // and turns its high bits on; the & with bits_ clears them again.
  constexpr TSet operator-(TSet o) const { return FromBits(bits_ & ~o.bits_); }
  // Intersection: bits 6 and 3 share 2.
  constexpr TSet operator*(TSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr TSet& operator+=(TSet o) {
    bits_ |= o.bits_;
    return *this;
  }
  constexpr TSet& operator-=(TSet o) {
    bits_ &= ~o.bits_;
    return *this;
  }
  constexpr bool operator==(const TSet&) const = default;
  constexpr bool Empty() const { return bits_ == 0; }
  // One shared member is enough, and an empty o gives false. To ask for all of o, compare the
  // intersection with o.
  constexpr bool HasAny(TSet o) const { return (bits_ & o.bits_) != 0; }
  constexpr Bits Value() const { return bits_; }

 private:
  // The enumerator's value is the bit position, so vsSelected, 7, becomes 128. It must stay below
  // the width of Bits: in a uint8_t set a member of value 8 gives 256, which is cut to 0 on
  // return, so Include would do nothing and Has would report false.
  static constexpr Bits Bit(E e) { return static_cast<Bits>(1) << static_cast<unsigned>(e); }
  Bits bits_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Nodes

enum TBriselNodeState : uint8_t {
  // The values 0 to 14 leave one bit free in the 16-bit set. Further members need a wider Bits,
  // which also grows TBriselNode past its asserted size.
  vsInitialized,
  vsChecking,
  vsDisabled,
  vsDeleting,
  vsExpanded,
  vsHasChildren,
  vsVisible,
  vsSelected,
  vsOnFreeNodeCallRequired,
  vsAllChildrenHidden,
  vsClearing,
  vsMultiline,
  vsHeightMeasured,
  vsToggling,
  vsFiltered,
};
using TBriselNodeStates = TSet<TBriselNodeState, uint16_t>;

enum TBriselNodeInitState : uint8_t {
  // The numbering differs from TBriselNodeState: ivsExpanded is 1 but vsExpanded is 4. Raw bits
  // can't be copied from one set to the other; each member has to be translated.
  ivsDisabled,
  ivsExpanded,
  ivsHasChildren,
  ivsMultiline,
  ivsSelected,
  ivsFiltered,
  ivsReInit,
};
using TBriselNodeInitStates = TSet<TBriselNodeInitState, uint8_t>;

enum TCheckState : uint8_t {
  csUncheckedNormal,
  csUncheckedPressed,
  csCheckedNormal,
  csCheckedPressed,
  csMixedNormal,
  csMixedPressed,
};
enum TCheckType : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton };
enum TCheckImageKind : uint8_t { ckLight, ckDark, ckSystem };

inline bool IsCheckedState(TCheckState s) { return s == csCheckedNormal || s == csCheckedPressed; }
inline bool IsUncheckedState(TCheckState s) { return s == csUncheckedNormal || s == csUncheckedPressed; }
inline bool IsMixedState(TCheckState s) { return s == csMixedNormal || s == csMixedPressed; }
// Changes only the pressed half of the state and keeps its kind, so csMixedNormal becomes
// csMixedPressed and a pressed state stays as it is.
inline TCheckState PressedForm(TCheckState s) {
  if (IsCheckedState(s)) return csCheckedPressed;
  if (IsMixedState(s)) return csMixedPressed;
  return csUncheckedPressed;
}
// Undoes PressedForm for the normal states; a value that is neither checked nor mixed ends as
// csUncheckedNormal.
inline TCheckState NormalForm(TCheckState s) {
  if (IsCheckedState(s)) return csCheckedNormal;
  if (IsMixedState(s)) return csMixedNormal;
  return csUncheckedNormal;
}

struct TBriselNode;
using PBriselNode = TBriselNode*;

// One row. The tree allocates a zero-filled block: these fields, the tree's internal area, then
// the user data area.
struct TBriselNode {
  uint32_t Index;
  uint32_t ChildCount;
  uint16_t NodeHeight;
  // Zero bytes read as the empty set here, and as csUncheckedNormal and ctNone in the check
  // fields, because those enumerators come first. Reordering them would change what a zero-filled
  // node means.
  TBriselNodeStates States;
  uint8_t Align;
  TCheckState CheckState;
  TCheckType CheckType;
  uint8_t Dummy;
  uint32_t TotalCount;
  uint32_t TotalHeight;
  PBriselNode Parent;
  PBriselNode PrevSibling;
  PBriselNode NextSibling;
  PBriselNode FirstChild;
  PBriselNode LastChild;
  // The variable part follows: internal data, then user data.
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
// With 8-byte pointers the fields before Parent take 24 bytes and the five links 40. Data() starts
// right after them, so a change of size moves the variable part of the node.
static_assert(sizeof(TBriselNode) == 64, "the node record is 64 bytes");

// ---------------------------------------------------------------------------------------------
// Columns, hits, changes

using TColumnIndex = int32_t;
// Both markers are negative, which keeps them apart from indices counted from 0. TColumnPosition
// is unsigned and can't hold them: -1 would turn into 4294967295.
constexpr TColumnIndex NoColumn = -1;
constexpr TColumnIndex InvalidColumn = -2;
using TColumnPosition = uint32_t;

// sdNone is 2, so a zeroed field means ascending, not unsorted.
enum TSortDirection : uint8_t { sdAscending, sdDescending, sdNone };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

enum THitPosition : uint8_t {
  hiAbove,
  hiBelow,
  hiNowhere,
  hiOnItem,
  hiOnItemButton,
  hiOnItemButtonExact,
  hiOnItemCheckbox,
  hiOnItemIndent,
  hiOnItemLabel,
  hiOnItemLeft,
  hiOnItemRight,
  hiOnNormalIcon,
  hiOnStateIcon,
  hiToLeft,
  hiToRight,
  hiUpperSplitter,
  // Value 16 needs a seventeenth bit, which is why THitPositions is stored in 32 bits.
  hiLowerSplitter,
};
using THitPositions = TSet<THitPosition, uint32_t>;

struct TPointI {
  int32_t X = 0;
  int32_t Y = 0;
};

// A default object reports no node, no positions and NoColumn. Its point is (0, 0), which can also
// be a real position, so test HitNode or HitPositions instead.
struct THitInfo {
  PBriselNode HitNode = nullptr;
  THitPositions HitPositions;
  TColumnIndex HitColumn = NoColumn;
  TPointI HitPoint;
};

enum TChangeReason : uint8_t {
  crIgnore,
  crAccumulated,
  crChildAdded,
  crChildDeleted,
  crNodeAdded,
  crNodeCopied,
  crNodeMoved,
};

enum TBriselUpdateState : uint8_t { usBegin, usBeginSynch, usSynch, usEndSynch, usEnd, usUpdate };
enum TBriselOperationKind : uint8_t { okAutoFitColumns, okGetMaxColumnWidth, okSortNode, okSortTree };
enum TBriselTextType : uint8_t { ttNormal, ttStatic };
enum TItemEraseAction : uint8_t { eaColor, eaDefault, eaNone };
enum TBriselCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
enum TDropMode : uint8_t { dmNowhere, dmAbove, dmOnNode, dmBelow };
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
enum TBriselHintMode : uint8_t { hmDefault, hmHint, hmHintAndDefault, hmTooltip };
enum TBriselTooltipLineBreakStyle : uint8_t { hlbDefault, hlbForceSingleLine, hlbForceMultiLine };
enum TBriselHintKind : uint8_t { vhkText, vhkOwnerDraw };
enum TBriselIncrementalSearch : uint8_t { isAll, isNone, isInitializedOnly, isVisibleOnly };
// These enumerations are unscoped, so their members share one namespace. The sd prefix also serves
// TSortDirection and TScrollDirection, and a new member must not repeat a name from either.
enum TBriselSearchDirection : uint8_t { sdForward, sdBackward };
enum TBriselSearchStart : uint8_t { ssAlwaysStartOver, ssLastHit, ssFocusedNode };
enum TBriselNodeAlignment : uint8_t { naFromBottom, naFromTop, naProportional };
enum TBriselLineMode : uint8_t { lmNormal, lmBands };
// Reading direction of the tree or a column: right to left mirrors a cell's content.
enum TBiDiMode : uint8_t { bdLeftToRight, bdRightToLeft };
enum TBriselLineType : uint8_t {
  ltNone,
  ltBottomRight,
  ltTopDown,
  ltTopDownRight,
  ltRight,
  ltTopRight,
  ltLeft,
  ltLeftBottom,
};
enum TBriselDensity : uint8_t { vdCompact, vdStandard, vdExpanded };
enum TBriselDrawSelectionMode : uint8_t { smDottedRectangle, smBlendedRectangle };
enum TBriselNodeAttachMode : uint8_t { amNoWhere, amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
enum TBriselImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
enum TScrollDirection : uint8_t { sdLeft, sdUp, sdRight, sdDown };
using TScrollDirections = TSet<TScrollDirection, uint8_t>;

// Internal paint options of one paint call.
enum TBriselInternalPaintOption : uint8_t {
  poBackground,
  poDrawFocusRect,
  poDrawSelection,
  poDrawDropMark,
  poGridLines,
  poMainOnly,
  // Value 6, bit 64: the 8-bit option set has room for one more member after it.
  poSelectedOnly,
};
using TBriselInternalPaintOptions = TSet<TBriselInternalPaintOption, uint8_t>;

// The states the validation worker sends to its tree.
enum TChangeState : uint8_t { csStopValidation, csUseCache, csValidating, csValidationNeeded };
using TChangeStates = TSet<TChangeState, uint8_t>;
