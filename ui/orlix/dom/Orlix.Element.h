// Base class of every node of a rendered document: HTML elements, text and white-space runs,
// comments, generated content and form controls. The base answers every question in the neutral
// way; the element kinds override what applies to them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.CssSelector.h"
#include "ui/orlix/dom/Orlix.PointerList.h"

class TOrlixCanvas;
class TOrlixDocument;
class TOrlixElement;
class TOrlixHtmlTag;
class TOrlixStyle;
class TOrlixStylesheet;
class TOrlixRenderItem;

// Builds the ::before (before = true) or ::after element of a parent; filled by the generated
// content unit when it starts. Null while no such unit is present.
using TOrlixGeneratedElementFactory = TOrlixElement* (*)(TOrlixDocument* document, bool before);
extern TOrlixGeneratedElementFactory GeneratedElementFactory;

// Match flags of Select, SelectCompound and SelectList.
constexpr int32_t kSelectMatch = 1;
constexpr int32_t kSelectStructural = 2;
constexpr int32_t kSelectBefore = 16;
constexpr int32_t kSelectAfter = 32;

class TOrlixElement {
 public:
  explicit TOrlixElement(TOrlixDocument* document);
  // An element that starts with a computed style it shares (text runs share one per parent).
  TOrlixElement(TOrlixDocument* document, TOrlixCssRef css);
  virtual ~TOrlixElement();
  TOrlixElement(const TOrlixElement&) = delete;
  TOrlixElement& operator=(const TOrlixElement&) = delete;

  // Tree links.
  TOrlixElement* GetParent() const { return Parent; }
  void SetParent(TOrlixElement* parent) { Parent = parent; }
  TOrlixDocument* GetDocument() const { return Document; }
  const TOrlixPointerList<TOrlixElement>& GetChildren() const { return Children; }
  // The computed style, often one record shared with other elements that computed the same values
  // (see TOrlixStyleShare): read only. Restyling replaces the record, so a reader that outlives a
  // restyle keeps GetCssSlot instead of the record's address.
  const TOrlixCssProperties& GetCss() const { return *Css; }
  const TOrlixCssRef& GetCssSlot() const { return Css; }
  // The computed style to change after the cascade: this element's own copy, made first when the
  // record is shared, so that the change never reaches another element.
  TOrlixCssProperties& GetCssForUpdate();
  // Hands a record changed through GetCssForUpdate back to the document's share, so that elements
  // changed alike share again.
  void ShareCss();

  virtual void SelectAll(const TOrlixCssSelector& selector, std::vector<TOrlixElement*>& result);
  virtual bool AppendChild(TOrlixElement* element);
  virtual bool InsertChildBefore(TOrlixElement* element, TOrlixElement* existing);
  virtual bool RemoveChild(TOrlixElement* element);
  virtual void ClearChildren();
  virtual int32_t GetIdAttr() const { return -1; }
  virtual int32_t GetTagId() const { return -1; }
  virtual std::string GetTagName() const { return {}; }
  virtual void SetTagName(const std::string&) {}
  virtual void AppendData(const std::string&) {}
  virtual void SetAttr(const std::string&, const std::string&) {}
  virtual std::string GetAttr(const std::string&, const std::string& defaultValue) const { return defaultValue; }
  virtual void ApplyStylesheet(const TOrlixStylesheet&) {}
  virtual void RefreshStyles() {}
  virtual void ComputeStyles(bool) {}
  virtual int32_t SelectList(TOrlixCssSelectorSpan, bool) { return 0; }
  virtual int32_t Select(const TOrlixCssSelector&, bool) { return 0; }
  virtual int32_t SelectCompound(const TOrlixCompoundSelector&, bool) { return 0; }
  virtual TOrlixElement* FindAncestor(const TOrlixCssSelector&, bool, bool& dependsOnPseudo);
  bool IsDescendantOf(const TOrlixElement* element) const;
  virtual TOrlixElement* FindAdjacentSibling(TOrlixElement*, const TOrlixCssSelector&, bool, bool& flag);
  virtual TOrlixElement* FindPrecedingSibling(TOrlixElement*, const TOrlixCssSelector&, bool, bool& flag);
  virtual bool SetPseudoClass(int32_t, bool) { return false; }
  virtual bool IsCollapsibleSpace() const { return false; }
  virtual bool IsSpace() const { return false; }
  virtual bool IsComment() const { return false; }
  virtual bool IsBody() const { return false; }
  // The <br> element here; white-space runs that are a kept newline override it.
  virtual bool IsLineBreak() const;
  virtual bool NoBreakBetween(const TOrlixElement*) const { return false; }
  // NoBreakBetween for a joint that no line breaks even where it offers no other break: the line
  // overflows instead.
  virtual bool NeverBreakBetween(const TOrlixElement*) const { return false; }
  virtual bool IsText() const { return false; }
  // This element as an HTML tag element, null for other kinds: a virtual call where a dynamic_cast
  // would walk the tag class's two bases, for the walks that visit every element of a page.
  virtual TOrlixHtmlTag* AsHtmlTag() { return nullptr; }
  virtual bool IsReplaced() const { return false; }
  // The intrinsic content size in px: text and white-space runs answer what was measured when
  // their style was computed; 0 x 0 when unknown.
  virtual void GetContentSize(TOrlixSize& size, float /*availableWidth*/) const { size = TOrlixSize{}; }
  virtual bool OnMouseOver() { return false; }
  virtual bool OnMouseLeave() { return false; }
  virtual bool OnLButtonDown() { return false; }
  virtual bool OnLButtonUp(bool) { return false; }
  virtual bool OnLButtonDblClick() { return false; }
  virtual void OnClick() {}
  virtual void OnFocus() {}
  virtual void OnBlur() {}
  virtual bool OnKeyDown(int32_t, uint32_t) { return false; }
  virtual bool OnChar(const std::string&) { return false; }
  virtual bool IsFocusable() const { return false; }
  virtual bool OnMouseMove(float, float) { return false; }
  virtual bool OnMouseWheel(int32_t) { return false; }
  virtual std::string GetCursor(float, float) const;
  virtual void AppendTextContent(std::string&) const {}
  virtual std::string GetText() const { return {}; }
  std::string GetTextContent() const;
  virtual void SetText(const std::string&) {}
  virtual void ParseAttributes() {}
  virtual void AddStyle(const TOrlixStyle&) {}
  virtual bool IsNthChild(const TOrlixElement*, int32_t, int32_t, bool, const TOrlixCssSelectorSpan*) { return false; }
  virtual bool IsNthLastChild(const TOrlixElement*, int32_t, int32_t, bool, const TOrlixCssSelectorSpan*) {
    return false;
  }
  virtual bool IsOnlyChild(const TOrlixElement*, bool) const { return false; }
  virtual void ClearBoxes() { FirstRenderItem = nullptr; }
  virtual void ClearStyle() {}
  virtual bool IsChildHidden(const TOrlixElement*) const { return false; }
  virtual std::string GetDebugName() const { return "element"; }
  // Paints what belongs to the element's own box for one of its render items: x, y is the origin
  // of the item's parent on the target (the item's Pos is its content box relative to it); clip is
  // the visible rectangle, null for none. The base draws nothing; HTML elements draw their
  // background, borders and outline (DrawBackground) and a list item's marker.
  virtual void Draw(TOrlixCanvas& /*canvas*/, float /*x*/, float /*y*/, const TOrlixPosition* /*clip*/,
                    TOrlixRenderItem* /*item*/) {}
  virtual void DrawBackground(TOrlixCanvas& /*canvas*/, float /*x*/, float /*y*/, const TOrlixPosition* /*clip*/,
                              TOrlixRenderItem* /*item*/) {}
  // A new box of this element (the caller owns it) with the boxes of its children, by the computed
  // display: null for display none. Items with a table display are reported to the document for
  // the anonymous table boxes. Parent becomes the item's parent (null for the root).
  virtual TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent);
  // The caret of a text control in document px (top-left and height); False for other elements.
  virtual bool GetCaretPosition(float& /*x*/, float& /*y*/, float& /*height*/) const { return false; }

  // Box-type tests on the computed style.
  bool IsInFlow() const;
  bool IsInlineLevel() const;
  bool IsAtomicInline() const;
  bool IsBlockLevel() const;
  bool IsPositioned() const;
  bool IsFloated() const;
  bool EstablishesBlockContext() const;
  // Whether a box of this display makes a block formatting context of its own wherever it stands
  // (the part of EstablishesBlockContext that reads nothing but the display).
  static bool DisplayMakesOwnContext(uint8_t display);
  bool IsRoot() const { return Parent == nullptr; }
  bool IsIgnorable() const;

  // The first box the element generated since its boxes were last cleared: the one that geometry
  // queries (carets, selection, scrolling into view) measure. Later boxes of the same element (the
  // parts of an inline box split around a block) are reached through the render tree.
  void AddRenderItem(TOrlixRenderItem* item) {
    if (!FirstRenderItem) FirstRenderItem = item;
  }
  TOrlixRenderItem* GetFirstRenderItem() const { return FirstRenderItem; }
  // The rules that matched, the counters and their storage belong to HTML tag elements: text runs,
  // the commonest elements by far, hold neither.
  virtual void FreeUsedSelectors() {}
  virtual void ClearCounters() {}

  TOrlixElement* CreateBeforeElement();
  TOrlixElement* CreateAfterElement();

  // CSS counters.
  bool FindCounter(int32_t id, TOrlixElement*& owner, int32_t& value);
  TOrlixElement* FindCounterInPrecedingSiblings(int32_t id, int32_t& value);
  void ResetCounter(int32_t id, int32_t value);
  void IncrementCounter(int32_t id, int32_t delta);
  std::string GetCounterText(const std::string& name, const std::string& styleName);
  std::string GetCountersText(const std::vector<std::string>& arguments);
  bool HasCounter(int32_t id) const {
    const std::map<int32_t, int32_t>* counters = FindCounters();
    return counters && counters->count(id) != 0;
  }

  // Dynamic restyling after hover, active or focus changes.
  bool HasSelectorStateChanged();
  bool UpdateDynamicStyles();

  // Null while no rule matched.
  virtual const TOrlixUsedSelectorList* GetUsedSelectors() const { return nullptr; }
  TOrlixElement* PreviousSibling() const;
  // Changes whenever a child is added or removed (elements other than HTML tags have none).
  virtual uint32_t GetChildListVersion() const { return 0; }

 protected:
  // The element's counters, null while it has none (always for elements other than HTML tags).
  virtual std::map<int32_t, int32_t>* FindCounters() const { return nullptr; }
  // The element's counters, made on first use; null for elements that cannot hold counters.
  virtual std::map<int32_t, int32_t>* MakeCounters() { return nullptr; }
  // Called whenever an element's counters gain or lose a name: searches of preceding siblings
  // remembered so far no longer hold.
  static void CounterNamesChanged();

  TOrlixElement* Parent = nullptr;
  TOrlixDocument* Document;
  TOrlixPointerList<TOrlixElement> Children;
  // Shared with every element of equal computed style (the document's TOrlixStyleShare); private
  // only after GetCssForUpdate, or without a document.
  TOrlixCssRef Css;
  TOrlixRenderItem* FirstRenderItem = nullptr;
};

// A counter value as list-marker text when the style name is a list-style-type keyword, else decimal.
std::string FormatCounter(int32_t value, const std::string& styleName);
