// An HTML element: attributes, selector matching, the declared style collected from style sheets,
// presentational attributes and the style attribute, and the counter bookkeeping.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/orlix/css/Orlix.CssVariables.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.ElementAttributes.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"

class TOrlixBackground;
struct TOrlixBackgroundLayerParams;
class TOrlixCanvas;
class TOrlixContainer;
class TOrlixElTable;

class TOrlixHtmlTag : public TOrlixElement, public TOrlixCustomPropertySource {
 public:
  explicit TOrlixHtmlTag(TOrlixDocument* document);
  ORLIX_POOLED_OBJECT(TOrlixHtmlTag)
  ~TOrlixHtmlTag() override;
  // An anonymous box with the given declarations, its Parent set (not added to the children) and
  // its style computed.
  static TOrlixHtmlTag* CreateAnonymous(TOrlixElement* parent, const std::string& declarations);
  TOrlixHtmlTag* AsHtmlTag() override { return this; }
  // Room for n more children, so that a parsed element's children take one allocation.
  void ReserveChildren(size_t n) { Children.reserve(Children.size() + n); }

  void SelectAll(const TOrlixCssSelector& selector, std::vector<TOrlixElement*>& result) override;
  bool AppendChild(TOrlixElement* element) override;
  bool InsertChildBefore(TOrlixElement* element, TOrlixElement* existing) override;
  bool RemoveChild(TOrlixElement* element) override;
  void ClearChildren() override;
  int32_t GetIdAttr() const override { return IdAttrId; }
  int32_t GetTagId() const override { return TagId; }
  std::string GetTagName() const override;
  void SetTagName(const std::string& name) override;
  // The tag name by its id (known already, as the parser's tag ids are): no lookup of the name.
  void SetTagId(int32_t id) { TagId = id; }
  void SetAttr(const std::string& name, const std::string& value) override;
  // SetAttr for a value its caller gives up (the parse tree's, read once): no copy of the text.
  void TakeAttr(std::string name, std::string value);
  // TakeAttr for every entry of a list its caller gives up (the parse tree's), emptied: the list
  // itself becomes the element's when it holds no attribute yet.
  void TakeAttrs(std::vector<TOrlixHtmlAttribute>& list) {
    if (!list.empty()) TakeAttrList(list);  // most elements of a page have none
  }
  std::string GetAttr(const std::string& name, const std::string& defaultValue) const override;
  bool HasAttr(std::string_view name) const { return !Attributes.empty() && Attributes.count(name) != 0; }
  void RemoveAttr(std::string_view name) { Attributes.erase(name); }
  const TOrlixElementAttributes& GetAttributes() const { return Attributes; }
  void ApplyStylesheet(const TOrlixStylesheet& sheet) override;
  void RefreshStyles() override;
  void ComputeStyles(bool recursive) override;
  int32_t SelectList(TOrlixCssSelectorSpan list, bool apply) override;
  int32_t Select(const TOrlixCssSelector& selector, bool apply) override;
  int32_t SelectCompound(const TOrlixCompoundSelector& compound, bool apply) override;
  TOrlixElement* FindAncestor(const TOrlixCssSelector& selector, bool apply, bool& dependsOnPseudo) override;
  TOrlixElement* FindAdjacentSibling(TOrlixElement* child, const TOrlixCssSelector& selector, bool apply,
                                     bool& flag) override;
  TOrlixElement* FindPrecedingSibling(TOrlixElement* child, const TOrlixCssSelector& selector, bool apply,
                                      bool& flag) override;
  bool SetPseudoClass(int32_t id, bool on) override;
  bool HasPseudoClass(int32_t id) const;
  bool OnMouseOver() override;
  bool OnMouseLeave() override;
  bool OnLButtonDown() override;
  bool OnLButtonUp(bool isClick) override;
  void OnClick() override;
  void AppendTextContent(std::string& text) const override;
  void SetText(const std::string& text) override;
  // The element's own attributes and then every child's.
  void ParseAttributes() override;
  // Turns this element's presentational attributes into declarations of its own style; the
  // element kinds override it, the base maps those of inline SVG. Called again, without the
  // children, when the style is rebuilt.
  virtual void MapAttributes();
  void AddStyle(const TOrlixStyle& style) override;
  bool IsNthChild(const TOrlixElement* child, int32_t a, int32_t b, bool ofType,
                  const TOrlixCssSelectorSpan* list) override;
  bool IsNthLastChild(const TOrlixElement* child, int32_t a, int32_t b, bool ofType,
                      const TOrlixCssSelectorSpan* list) override;
  bool IsOnlyChild(const TOrlixElement* child, bool ofType) const override;
  void ClearStyle() override;
  std::string GetDebugName() const override;

  // Painting of the element's own box: background layers, borders, outline (and, for inline
  // boxes and table rows split into fragments, each fragment with its text decorations).
  void DrawBackground(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip,
                      TOrlixRenderItem* item) override;
  // DrawBackground, then a list item's marker.
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  // The marker of a list item whose content box is P (canvas space).
  void PaintListMarker(TOrlixCanvas& canvas, const TOrlixPosition& p, TOrlixRenderItem* item);
  std::string ListMarkerTextOf(int32_t value) const;

  TOrlixContainer* GetContainer() const;
  // The background this element paints, or null: the root paints the body's when it has none of
  // its own, and the body then paints none; forRoot asks for the own background only.
  const TOrlixBackground* GetBackground(bool forRoot) const;
  bool IsFormControl() const;
  bool IsDisabled() const;
  bool LangMatches(const std::string& language) const;
  const std::vector<std::string>& GetClassNames() const { return ClassNames; }
  // The declared style: empty after ReleaseDeclaredStyle until the next computing rebuilds it.
  const TOrlixStyle& GetOwnStyle() const { return OwnStyle; }
  TOrlixStyle& GetOwnStyleForUpdate() { return OwnStyle; }
  bool IsAnonymous() const { return Anonymous; }
  // Frees the declared style once the computed style holds everything painting needs; computing
  // again rebuilds it from the attributes and the rules that matched (a restyle on hover matches
  // them afresh). Kept where something still reads it later: anonymous and generated boxes (their
  // declarations come from elsewhere), form controls (their painting asks what the author set) and
  // declared custom properties (descendants look them up). Inline SVG is left out by the caller.
  void ReleaseDeclaredStyle();
  bool IsDeclaredStyleReleased() const { return DeclaredReleased; }
  // In the first cascade of a document an element of the plain kinds (whose declared style is
  // made from the matched rules, its own attributes and what its presentational attributes read
  // from its ancestors, nothing else) starts released: the walks over the style sheets only note
  // the rules that match, and computing builds the declared style from them, or, when an earlier
  // element was made from the same sources under the same parent record, takes that one's computed
  // record and never builds it.
  bool MakesDeclaredStyleLate() const;

  // Cascade getters of the computed-style code: the own declared value of the getter's kind, else
  // the parent's computed field when inherited (or declared inherit), else the default. A declared
  // initial always gives the default; unset counts as nothing declared. Field is a member pointer
  // of TOrlixCssProperties or a callable that reads the field from a computed style.
  template <class Field>
  int32_t GetIntProperty(int32_t id, bool inherited, int32_t defaultValue, Field field) const {
    return CascadeValue<int32_t>(id, pvkInteger, inherited, defaultValue, field,
                                 [](const TOrlixPropertyValue& v) { return v.IntValue(); });
  }
  template <class Field>
  TOrlixCssLength GetLengthProperty(int32_t id, bool inherited, const TOrlixCssLength& defaultValue,
                                    Field field) const {
    return CascadeValue<TOrlixCssLength>(id, pvkLength, inherited, defaultValue, field,
                                         [](const TOrlixPropertyValue& v) { return v.Length(); });
  }
  template <class Field>
  TOrlixWebColor GetColorProperty(int32_t id, bool inherited, const TOrlixWebColor& defaultValue, Field field) const {
    return CascadeValue<TOrlixWebColor>(id, pvkColor, inherited, defaultValue, field,
                                        [](const TOrlixPropertyValue& v) { return v.Color(); });
  }
  template <class Field>
  std::string GetStringProperty(int32_t id, bool inherited, const std::string& defaultValue, Field field) const {
    return CascadeValue<std::string>(id, pvkString, inherited, defaultValue, field,
                                     [](const TOrlixPropertyValue& v) { return v.Text(); });
  }
  template <class Field>
  float GetNumberProperty(int32_t id, bool inherited, float defaultValue, Field field) const {
    return CascadeValue<float>(id, pvkNumber, inherited, defaultValue, field,
                               [](const TOrlixPropertyValue& v) { return v.NumValue(); });
  }
  std::vector<TOrlixCssLength> GetLengthListProperty(int32_t id,
                                                     const std::vector<TOrlixCssLength>& defaultValue) const;

  // var() support.
  const TOrlixStyle* GetCascadedStyle() const override { return &OwnStyle; }
  const TOrlixCustomPropertySource* GetCustomPropertyParent() const override;

  // The computed style of this element's text runs: this one's with display inline-text, static
  // and not floated, and no background. Brought up to date once per computing of this element
  // and shared by all its runs, and by the runs of every element of the same computed style.
  const TOrlixCssRef& GetTextRunStyle();

  void ApplyCounterProperties(const TOrlixStyle& style);
  void SuspendCounters();
  void ResumeCounters();
  void FreeUsedSelectors() override { UsedSelectors.clear(); }
  void ClearCounters() override {
    if (Counters) CounterNamesChanged();
    Counters.reset();
  }
  const TOrlixUsedSelectorList* GetUsedSelectors() const override {
    return UsedSelectors.empty() ? nullptr : &UsedSelectors;
  }

 protected:
  void TakeAttrList(std::vector<TOrlixHtmlAttribute>& list);
  // What an attribute's value sets besides itself (the class names, the id).
  void NoteAttr(const std::string& name, const std::string& value);
  template <class T, class Field, class Extract>
  T CascadeValue(int32_t id, TOrlixPropertyValueKind kind, bool inherited, const T& defaultValue, Field field,
                 Extract extract) const {
    const TOrlixPropertyValue& v = OwnStyle.GetProperty(id);
    if (v.Kind == kind) return extract(v);
    if (v.Kind == pvkInitial) return defaultValue;
    if ((inherited || v.Kind == pvkInherit) && Parent) return static_cast<T>(std::invoke(field, Parent->GetCss()));
    return defaultValue;
  }

  std::map<int32_t, int32_t>* FindCounters() const override { return Counters.get(); }
  uint32_t GetChildListVersion() const override { return ChildListVersion; }
  std::map<int32_t, int32_t>* MakeCounters() override {
    if (!Counters) Counters = std::make_unique<std::map<int32_t, int32_t>>();
    return Counters.get();
  }
  void ApplySelector(TOrlixCssSelector& selector);
  // The sheet's rules that may match this element (by its tag, classes and id, and the universal
  // ones), each applied in cascade order.
  void ApplyCandidates(const TOrlixStylesheet& sheet);
  bool MayReleaseDeclaredStyle() const;
  // The sources of the declared style that RebuildDeclaredStyle(false) and the style attribute
  // would make, appended to key (see MakesDeclaredStyleLate).
  void AppendDeclaredSources(std::string& key) const;
  // Whether key is what AppendDeclaredSources would make of this element, compared in place.
  bool HasDeclaredSources(std::string_view key) const;
  // What a table cell's presentational attributes read from its row (its align) and its table.
  struct TCellSources {
    const std::string* Align = nullptr;
    const TOrlixElTable* Table = nullptr;
  };
  TCellSources FindCellSources() const;
  // Each field of those sources given to sink.Bytes in order: one description for making the key
  // and for comparing with one; the walk stops once sink.Done(). A cell's row and table come from
  // cell, found here when null (a walk that may stop early need not climb at all).
  template <class TSink>
  void VisitDeclaredSources(TSink& sink, const TCellSources* cell) const;
  // ComputeStyles for this element alone: its record taken over or computed.
  void ComputeOwnStyle();
  // One kept rule into the declared style. With reselect it is matched again (the element's state
  // may have changed), a ::before or ::after rule styles the generated child and counters follow;
  // without, a rule that matched last time is taken again as it was.
  void RestoreRule(TOrlixUsedSelector& used, bool reselect);
  // The declared style from scratch in the order of the first cascade: the default sheet's rules,
  // the presentational attributes, the page's rules.
  void RebuildDeclaredStyle(bool reselect);
  bool MatchPseudoClass(const TOrlixAttrSelector& condition);
  bool MatchAttribute(const TOrlixAttrSelector& condition) const;
  int32_t ChildIndex(const TOrlixElement* child);
  TOrlixElement* GeneratedChild(bool after) const;
  const TOrlixHtmlTag* ParentTag() const;
  void DrawFragments(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item);
  void DrawBox(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item);
  void DrawDecorations(TOrlixCanvas& canvas, const TOrlixPosition* clip, TOrlixRenderItem* item,
                       const TOrlixPosition& c, float x, float y);

  int32_t TagId = -1;
  int32_t IdAttrId = -1;
  std::vector<std::string> ClassNames;
  std::vector<int32_t> ClassIds;
  TOrlixStyle OwnStyle;
  TOrlixElementAttributes Attributes;
  std::vector<int32_t> PseudoClasses;
  TOrlixUsedSelectorList UsedSelectors;
  std::unique_ptr<std::map<int32_t, int32_t>> Counters, CounterIncrements, CounterResets, PreviousResets;
  TOrlixCssRef TextRunStyle;
  int32_t ChildIndexCache = 0;
  uint32_t ChildListVersion = 0;
  // How many of UsedSelectors came from the default sheet (applied before the attributes).
  uint32_t MasterRuleCount = 0;
  bool CountersSuspended = false;
  bool Anonymous = false;
  bool TextRunStyleStale = true;
  bool DeclaredReleased = false;
  // Inside inline SVG, whose elements keep their declared styles (set by the first style sheet walk).
  bool InSvgTree = false;
  // A bit for every tag, class, id and attribute name of this element and its ancestors, set by
  // each style sheet walk of a whole-document cascade (nothing changes the tree meanwhile): a
  // descendant combinator whose ancestor part needs a name with no bit here matches no ancestor.
  uint64_t AncestorNames = ~uint64_t{0};
};

// One layer of a background, drawn with the painting rules (PaintBackgroundLayer) from its value:
// the colour, the image the container finds for its URL, or the gradient built for its first tile.
// Nothing without a container.
void DrawBackgroundLayer(TOrlixCanvas& canvas, const TOrlixBackground& background, int32_t index,
                         const TOrlixBackgroundLayerParams& params, TOrlixContainer* container,
                         const TOrlixWebColor& currentColor);

// Presentational attribute helpers.
bool ParseHtmlInteger(const std::string& text, int32_t& value);
bool ParseHtmlLength(const std::string& text, float& value, bool& percent);
bool ParseHtmlNonZeroLength(const std::string& text, float& value, bool& percent);
bool SetPixelProperty(TOrlixStyle& style, int32_t id, const std::string& text);
void SetPixelPropertyOrDefault(TOrlixStyle& style, int32_t id, const std::string& text, int32_t defaultValue);
bool SetLengthProperty(TOrlixStyle& style, int32_t id, const std::string& text);
bool SetNonZeroLengthProperty(TOrlixStyle& style, int32_t id, const std::string& text);
void SetAlignProperty(TOrlixStyle& style, const std::string& value);
