// The vocabulary of every keyword-valued CSS property: a keyword value is stored everywhere as
// the 0-based index of the keyword in its property's list, and the enumerations below name those
// indexes. Also the table of shorthands and the longhands each stands for.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ui/orlix/dom/Orlix.StringId.h"

// A forward declaration is enough because only a pointer is returned below; code that calls Find
// on it needs the full type.
class TOrlixKeywordIndex;

// Numbered by the display list in KeywordTable. inline-text is not a CSS display keyword, yet it
// holds number 15 in the list, so it cannot be removed without shifting flex and the values after
// it.
enum TOrlixCssDisplay : uint8_t {
  cssDisplayNone = 0,
  cssDisplayBlock = 1,
  cssDisplayInline = 2,
  cssDisplayInlineBlock = 3,
  cssDisplayInlineTable = 4,
  cssDisplayListItem = 5,
  cssDisplayTable = 6,
  cssDisplayTableCaption = 7,
  cssDisplayTableCell = 8,
  cssDisplayTableColumn = 9,
  cssDisplayTableColumnGroup = 10,
  cssDisplayTableFooterGroup = 11,
  cssDisplayTableHeaderGroup = 12,
  cssDisplayTableRow = 13,
  cssDisplayTableRowGroup = 14,
  cssDisplayInlineText = 15,
  cssDisplayFlex = 16,
  cssDisplayInlineFlex = 17,
  cssDisplayGrid = 18,
  cssDisplayInlineGrid = 19,
  cssDisplayFlowRoot = 20
};

enum TOrlixCssVisibility : uint8_t { cssVisibilityVisible = 0, cssVisibilityHidden = 1, cssVisibilityCollapse = 2 };

// Here 0 is auto and none is 2, unlike the enumerations where none comes first, so a test against
// zero does not mean "not selectable".
enum TOrlixCssUserSelect : uint8_t {
  cssUserSelectAuto = 0,
  cssUserSelectText = 1,
  cssUserSelectNone = 2,
  cssUserSelectAll = 3
};

enum TOrlixCssPosition : uint8_t {
  cssPositionStatic = 0,
  cssPositionRelative = 1,
  cssPositionAbsolute = 2,
  cssPositionFixed = 3,
  cssPositionSticky = 4
};

// Serves both osid_overflow and osid_overflow_x, whose lists must therefore stay identical.
enum TOrlixCssOverflow : uint8_t {
  cssOverflowVisible = 0,
  cssOverflowHidden = 1,
  cssOverflowScroll = 2,
  cssOverflowAuto = 3,
  cssOverflowNoDisplay = 4,
  cssOverflowNoContent = 5
};

enum TOrlixCssAppearance : uint8_t {
  cssAppearanceNone = 0,
  cssAppearanceAuto = 1,
  cssAppearanceMenulistButton = 2,
  cssAppearanceTextfield = 3,
  cssAppearanceButton = 4,
  cssAppearanceCheckbox = 5,
  cssAppearanceListbox = 6,
  cssAppearanceMenulist = 7,
  cssAppearanceMeter = 8,
  cssAppearanceProgressBar = 9,
  cssAppearancePushButton = 10,
  cssAppearanceRadio = 11,
  cssAppearanceSearchfield = 12,
  cssAppearanceSliderHorizontal = 13,
  cssAppearanceSquareButton = 14,
  cssAppearanceTextarea = 15
};

enum TOrlixCssBoxSizing : uint8_t { cssBoxSizingContentBox = 0, cssBoxSizingBorderBox = 1 };

// The list has no "start" or "end", so those words have no number here. The three -webkit- values
// are separate from the plain ones, and code that tests for center must decide about both 2 and 4.
enum TOrlixCssTextAlign : uint8_t {
  cssTextAlignLeft = 0,
  cssTextAlignRight = 1,
  cssTextAlignCenter = 2,
  cssTextAlignJustify = 3,
  cssTextAlignWebkitCenter = 4,
  cssTextAlignWebkitLeft = 5,
  cssTextAlignWebkitRight = 6
};

// Names the keywords only. The order is that of the list, not of height on the line: middle is 5,
// between text-top and bottom.
enum TOrlixCssVerticalAlign : uint8_t {
  cssVerticalAlignBaseline = 0,
  cssVerticalAlignSub = 1,
  cssVerticalAlignSuper = 2,
  cssVerticalAlignTop = 3,
  cssVerticalAlignTextTop = 4,
  cssVerticalAlignMiddle = 5,
  cssVerticalAlignBottom = 6,
  cssVerticalAlignTextBottom = 7
};

enum TOrlixCssTextTransform : uint8_t {
  cssTextTransformNone = 0,
  cssTextTransformCapitalize = 1,
  cssTextTransformUppercase = 2,
  cssTextTransformLowercase = 3
};

enum TOrlixCssWhiteSpace : uint8_t {
  cssWhiteSpaceNormal = 0,
  cssWhiteSpaceNowrap = 1,
  cssWhiteSpacePre = 2,
  cssWhiteSpacePreLine = 3,
  cssWhiteSpacePreWrap = 4
};

// The list behind it has two words, so "oblique" has no index of its own.
enum TOrlixCssFontStyle : uint8_t { cssFontStyleNormal = 0, cssFontStyleItalic = 1 };

enum TOrlixCssFontVariant : uint8_t {
  cssFontVariantNormal = 0,
  cssFontVariantSmallCaps = 1,
  cssFontVariantAllSmallCaps = 2,
  cssFontVariantPetiteCaps = 3,
  cssFontVariantAllPetiteCaps = 4,
  cssFontVariantUnicase = 5,
  cssFontVariantTitlingCaps = 6
};

// The same four words in the same order also stand in kFontWeightKeywords, so that constant, the
// table and these numbers must change together. These are keyword indexes, not numeric weights
// such as 400 or 700.
enum TOrlixCssFontWeight : uint8_t {
  cssFontWeightNormal = 0,
  cssFontWeightBold = 1,
  cssFontWeightBolder = 2,
  cssFontWeightLighter = 3
};

// CSS treats the alpha and latin names as the same numbering, but they keep separate indexes here:
// lower-alpha is 14 and lower-latin 16, upper-alpha 18 and upper-latin 19. Code that draws markers
// has to accept both of a pair.
enum TOrlixCssListStyleType : uint8_t {
  cssListStyleTypeNone = 0,
  cssListStyleTypeCircle = 1,
  cssListStyleTypeDisc = 2,
  cssListStyleTypeSquare = 3,
  cssListStyleTypeArmenian = 4,
  cssListStyleTypeCjkIdeographic = 5,
  cssListStyleTypeDecimal = 6,
  cssListStyleTypeDecimalLeadingZero = 7,
  cssListStyleTypeGeorgian = 8,
  cssListStyleTypeHebrew = 9,
  cssListStyleTypeHiragana = 10,
  cssListStyleTypeHiraganaIroha = 11,
  cssListStyleTypeKatakana = 12,
  cssListStyleTypeKatakanaIroha = 13,
  cssListStyleTypeLowerAlpha = 14,
  cssListStyleTypeLowerGreek = 15,
  cssListStyleTypeLowerLatin = 16,
  cssListStyleTypeLowerRoman = 17,
  cssListStyleTypeUpperAlpha = 18,
  cssListStyleTypeUpperLatin = 19,
  cssListStyleTypeUpperRoman = 20
};

// Zero is inside, whereas the initial value in CSS is outside, so a zeroed field is not the CSS
// default.
enum TOrlixCssListStylePosition : uint8_t { cssListStylePositionInside = 0, cssListStylePositionOutside = 1 };

// One numbering for the four border sides, whose table entries repeat the same list;
// kBorderStyleKeywords holds it once more for the shorthand parser. All of them must keep this
// order.
enum TOrlixCssBorderStyle : uint8_t {
  cssBorderStyleNone = 0,
  cssBorderStyleHidden = 1,
  cssBorderStyleDotted = 2,
  cssBorderStyleDashed = 3,
  cssBorderStyleSolid = 4,
  cssBorderStyleDouble = 5,
  cssBorderStyleGroove = 6,
  cssBorderStyleRidge = 7,
  cssBorderStyleInset = 8,
  cssBorderStyleOutset = 9
};

// Zero is collapse although CSS starts from separate, so the default has to be set explicitly.
enum TOrlixCssBorderCollapse : uint8_t { cssBorderCollapseCollapse = 0, cssBorderCollapseSeparate = 1 };

enum TOrlixCssTableLayout : uint8_t { cssTableLayoutAuto = 0, cssTableLayoutFixed = 1 };

enum TOrlixCssBackgroundAttachment : uint8_t { cssBackgroundAttachmentScroll = 0, cssBackgroundAttachmentFixed = 1 };

// A layer's repeat: the single keywords, then 6 + 4 × x + y (TOrlixCssRepeatAxis) for the other
// pairs of the two-word form.
enum TOrlixCssBackgroundRepeat : uint8_t {
  // The first six follow the osid_background_repeat list. repeat-x stands for the pair repeat,
  // no-repeat and repeat-y for the reverse.
  cssBackgroundRepeatRepeat = 0,
  cssBackgroundRepeatRepeatX = 1,
  cssBackgroundRepeatRepeatY = 2,
  cssBackgroundRepeatNoRepeat = 3,
  cssBackgroundRepeatSpace = 4,
  cssBackgroundRepeatRound = 5,
  // Not a keyword but the count of them and the base of the packed pairs: another keyword before
  // it would move each packed value and needs a row in kKeywordAxes.
  cssBackgroundRepeatPairs = 6
};

// One axis of a layer's repeat, in the order of the words "repeat;space;round;no-repeat".
enum TOrlixCssRepeatAxis : uint8_t {
  // Values must stay within 0 to 3, since the packed form gives each axis two bits.
  cssRepeatAxisRepeat = 0,
  cssRepeatAxisSpace = 1,
  cssRepeatAxisRound = 2,
  cssRepeatAxisNoRepeat = 3
};

// The repeat value of an axis pair: the single keyword's where one says it.
uint8_t MakeBackgroundRepeat(uint8_t x, uint8_t y);
// The axes of a repeat value (a value out of range repeats both ways).
void GetBackgroundRepeatAxes(int32_t repeat, uint8_t& x, uint8_t& y);
// The value as CSS writes it: one keyword, or the two words.
std::string BackgroundRepeatText(int32_t repeat);

// Shared by background-origin and background-clip. Their CSS initial values differ, padding-box
// for origin and border-box for clip, so there is no common default.
enum TOrlixCssBackgroundBox : uint8_t {
  cssBackgroundBoxBorderBox = 0,
  cssBackgroundBoxPaddingBox = 1,
  cssBackgroundBoxContentBox = 2
};

enum TOrlixCssFlexDirection : uint8_t {
  cssFlexDirectionRow = 0,
  cssFlexDirectionRowReverse = 1,
  cssFlexDirectionColumn = 2,
  cssFlexDirectionColumnReverse = 3
};

enum TOrlixCssFlexWrap : uint8_t { cssFlexWrapNowrap = 0, cssFlexWrapWrap = 1, cssFlexWrapWrapReverse = 2 };

// Not interchangeable with TOrlixCssAlignContent, though most words are the same: flex-start is 1
// here and 0 there, stretch 11 here and 7 there. A value must be read with the enumeration of its
// own property.
enum TOrlixCssJustifyContent : uint8_t {
  cssJustifyContentNormal = 0,
  cssJustifyContentFlexStart = 1,
  cssJustifyContentFlexEnd = 2,
  cssJustifyContentCenter = 3,
  cssJustifyContentSpaceBetween = 4,
  cssJustifyContentSpaceAround = 5,
  cssJustifyContentStart = 6,
  cssJustifyContentEnd = 7,
  cssJustifyContentLeft = 8,
  cssJustifyContentRight = 9,
  cssJustifyContentSpaceEvenly = 10,
  cssJustifyContentStretch = 11
};

enum TOrlixCssAlignContent : uint8_t {
  cssAlignContentFlexStart = 0,
  cssAlignContentStart = 1,
  cssAlignContentFlexEnd = 2,
  cssAlignContentEnd = 3,
  cssAlignContentCenter = 4,
  cssAlignContentSpaceBetween = 5,
  cssAlignContentSpaceAround = 6,
  cssAlignContentStretch = 7,
  cssAlignContentSpaceEvenly = 8
};

// Serves align-items, align-self, justify-items and justify-self alike, so their four table
// entries must remain equal, word for word.
enum TOrlixCssAlignItems : uint8_t {
  cssAlignItemsAuto = 0,
  cssAlignItemsNormal = 1,
  cssAlignItemsStretch = 2,
  cssAlignItemsBaseline = 3,
  cssAlignItemsCenter = 4,
  cssAlignItemsStart = 5,
  cssAlignItemsEnd = 6,
  cssAlignItemsSelfStart = 7,
  cssAlignItemsSelfEnd = 8,
  cssAlignItemsFlexStart = 9,
  cssAlignItemsFlexEnd = 10
};

enum TOrlixCssCaptionSide : uint8_t { cssCaptionSideTop = 0, cssCaptionSideBottom = 1 };

enum TOrlixCssOverflowWrap : uint8_t {
  cssOverflowWrapNormal = 0,
  cssOverflowWrapBreakWord = 1,
  cssOverflowWrapAnywhere = 2
};

// The line styles share names with TOrlixCssBorderStyle but not numbers: solid is 0 here and 4
// there, so converting needs a mapping rather than a cast.
enum TOrlixCssTextDecorationStyle : uint8_t {
  cssTextDecorationStyleSolid = 0,
  cssTextDecorationStyleDouble = 1,
  cssTextDecorationStyleDotted = 2,
  cssTextDecorationStyleDashed = 3,
  cssTextDecorationStyleWavy = 4
};

// One index names one word, so a pair such as "over right" does not fit in a single value of this
// type.
enum TOrlixCssTextEmphasisPosition : uint8_t {
  cssTextEmphasisPositionOver = 0,
  cssTextEmphasisPositionUnder = 1,
  cssTextEmphasisPositionLeft = 2,
  cssTextEmphasisPositionRight = 3
};

// The ";"-separated keyword list of a property, or empty when it has none.
const std::string& GetKeywordList(int32_t propertyId);
// The same list indexed for look-ups (TOrlixKeywordIndex::Find); null when the property has none.
const TOrlixKeywordIndex* GetKeywordIndex(int32_t propertyId);
// The longhands of a shorthand in table order; empty for any other id.
std::span<const int32_t> GetShorthandLonghands(int32_t propertyId);
