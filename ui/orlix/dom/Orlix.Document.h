// One rendered HTML page: turns HTML text into a tree of elements, holds the master, author and user
// style sheets and applies them, owns every element and caches fonts for its host container.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.FontDescription.h"
#include "ui/orlix/css/Orlix.FontFace.h"
#include "ui/orlix/css/Orlix.Stylesheet.h"
#include "ui/orlix/dom/Orlix.HtmlParser.h"
#include "ui/orlix/dom/Orlix.TextSelection.h"
#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixCanvas;
class TOrlixDeclarationCache;
class TOrlixContainer;
class TOrlixElement;
class TOrlixHtmlTag;
class TOrlixRenderItem;
class TOrlixStyleShare;
struct TOrlixFontObject;

struct TOrlixCssText {
  std::string Text, BaseUrl, Media;
};

struct TOrlixFontItem {
  TOrlixFontObject* Font = nullptr;
  TOrlixFontMetrics Metrics;
};

// The built-in master style sheet: default displays, margins, faces and form-control styles.
extern const char* const OrlixMasterCss;

class TOrlixDocument {
 public:
  explicit TOrlixDocument(TOrlixContainer* container);
  ~TOrlixDocument();
  TOrlixDocument(const TOrlixDocument&) = delete;
  TOrlixDocument& operator=(const TOrlixDocument&) = delete;

  // A styled document; an empty master CSS means the built-in one.
  static std::unique_ptr<TOrlixDocument> CreateFromString(const std::string& html, TOrlixContainer* container,
                                                          const std::string& masterCss, const std::string& userCss);

  void AddElement(TOrlixElement* element);
  void AddCssText(const std::string& text, const std::string& baseUrl, const std::string& media);
  TOrlixFontObject* GetFont(const TOrlixFontDescription& description, TOrlixFontMetrics& metrics);
  float LengthToPx(const TOrlixCssLength& length, const TOrlixFontMetrics& metrics, float percentBase) const;
  bool MatchLang(const std::string& language) const;
  TOrlixElement* FindAnchor(const std::string& name) const;
  TOrlixElement* FindById(const std::string& name) const;
  void DeleteElementTree(TOrlixElement* element);
  void ForgetElement(TOrlixElement* element);
  TOrlixQuirksMode QuirksMode() const { return Quirks; }
  // Marks the render tree for rebuilding and tells the host once; ignored while restyling or while a
  // rebuild is already pending.
  void RequestRebuild();
  bool IsRebuildPending() const { return RebuildPending; }
  // Clears the pending rebuild (the layout calls it when it has built the render tree again).
  void RebuildDone() { RebuildPending = false; }
  // Restyles unless a restyle or rebuild is running.
  void RequestRestyle();
  // Called when the document needs a new layout and repaint.
  void SetChangeCallback(std::function<void()> callback) { ChangeCallback = std::move(callback); }
  // True when some media list of the sheets evaluates differently with the host's current features.
  bool MediaChanged() const;

  // ---- layout and painting ----
  // Lays the document out at a width (px): rebuilds the render tree first when a rebuild is
  // pending, then normal flow, positioned boxes and the content size. Returns the width the root
  // box's layout asks for; 0 without a root.
  float Render(float maxWidth);
  // The content size found by the last Render (0 before).
  float GetHeight() const { return ContentSize.Height; }
  float GetWidth() const { return ContentSize.Width; }
  TOrlixSize GetContentSize() const { return ContentSize; }
  // Paints the document with its origin at X, Y on the target: the root element's own box, then
  // the root box's stacking context. Clip is the visible rectangle.
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition& clip);
  // Called by layout for fixed-position boxes (viewport coordinates).
  void AddFixedBox(const TOrlixPosition& box) { FixedBoxes.push_back(box); }
  const std::vector<TOrlixPosition>& GetFixedBoxes() const { return FixedBoxes; }
  // Called by an element that made a box with a table display, for the anonymous table boxes.
  void AddTabular(TOrlixRenderItem* item) { TabularItems.push_back(item); }
  TOrlixRenderItem* GetRootRenderItem() const { return RootRenderItem.get(); }
  // Builds the render tree again now (dropping the old boxes and anonymous elements).
  void RebuildRenderTree();
  // The element under the document point X, Y (ClientX, ClientY: the same point in the view, for
  // fixed boxes): the installed hit test, else the render tree's; null when none.
  TOrlixElement* GetElementByPoint(float x, float y, float clientX, float clientY);
  // Wheel input at a document point: the element under it first, then the scrolling boxes from
  // there outwards; delta is 120 per notch, one notch scrolls 40 px.
  bool OnMouseWheel(int32_t delta, float x, float y);
  // The caret of the focused text control in document px; False when none has the focus.
  bool GetCaretPosition(float& x, float& y, float& height);

  // Input. The hit test (the element under a document point, client point for fixed boxes) belongs to
  // the render tree, which installs it; without one the pointer operations find nothing.
  using THitTest = std::function<TOrlixElement*(float x, float y, float clientX, float clientY)>;
  void SetHitTest(THitTest hitTest) { HitTest = std::move(hitTest); }
  bool OnMouseOver(float x, float y, float clientX, float clientY);
  bool OnMouseLeave();
  bool OnLButtonDown(float x, float y, float clientX, float clientY);
  bool OnLButtonUp(float x, float y, float clientX, float clientY);
  // The same for an element the caller has already found.
  bool HoverElementFound(TOrlixElement* found);
  bool PressElementFound(TOrlixElement* hit);
  bool ReleaseElementFound(TOrlixElement* hit);
  bool OnLButtonDblClick();
  bool OnMouseMove(float x, float y);
  bool OnKeyDown(int32_t key, uint32_t shift);
  bool OnChar(const std::string& text);
  void SetFocus(TOrlixElement* element);
  // Focusable and shown: neither it nor an ancestor has display none.
  bool CanTakeFocus(const TOrlixElement* element) const;
  bool FocusNext(bool wrap);
  bool FocusPrevious(bool wrap);
  const TOrlixPoint& GetPressPoint() const { return PressPoint; }
  // The text selection across the text runs.
  TOrlixTextSelection& GetSelection() { return Selection; }
  const TOrlixTextSelection& GetSelection() const { return Selection; }

  // ---- text selection by pointer ----
  // X, Y are document coordinates (the client point is not needed by the text hit tests). Without a
  // root element or a render tree these do nothing and answer 0 or False.
  // A press: the selection starts at the text run at the point (or the nearest one) and the
  // character boundary nearest to X in it; returns that byte offset.
  int32_t BeginSelection(float x, float y, float clientX, float clientY);
  // A move while selecting: the selection ends at the run and offset at the point; True when it
  // changed.
  bool ExtendSelection(float x, float y, float clientX, float clientY);
  // A double click: selects the whole word run under the point (not white space); True when one was.
  bool SelectRunAt(float x, float y);
  // A move after a double click: whole runs from the double-clicked one to the run at the point.
  bool ExtendRunSelection(float x, float y, float clientX, float clientY);
  void EndSelection() { Selection.EndSelection(); }
  void SelectAll() { Selection.SelectAll(); }
  void ClearSelection() { Selection.ClearSelection(); }
  bool HasSelection() const { return Selection.HasSelection(); }
  bool GetSelectionRange(const TOrlixElement* run, int32_t& start, int32_t& end) const {
    return Selection.GetSelectionRange(run, start, end);
  }
  void GetSelectedText(std::string& text) const { text = Selection.GetSelectedText(); }
  // The text run under the document point (the render tree's text hit test); with nearest, the
  // nearest run when none is under it. Null when there is none or no render tree.
  TOrlixElement* TextRunAt(float x, float y, bool nearest) const;
  // The byte offset of the character boundary in the run nearest to document X; 0 when the run has
  // no box or its parent no font.
  int32_t OffsetInRunAt(const TOrlixElement* run, float x) const;
  const std::vector<std::unique_ptr<TOrlixElement>>& GetElements() const { return Elements; }

  TOrlixElement* GetRoot() const { return Root; }
  TOrlixContainer* GetContainer() const { return Container; }
  const TOrlixMediaFeatures& GetMediaFeatures() const { return MediaFeatures; }
  TOrlixElement* GetTitleElement() const { return TitleElement; }
  const std::vector<TOrlixCssText>& GetCssTexts() const { return CssTexts; }
  size_t GetElementCount() const { return Elements.size(); }
  TOrlixFontFaceRegistry& GetFontFaces() { return FontFaces; }
  // While the whole document is styled, with the shortcuts of that cascade on (see
  // TOrlixHtmlTag::MakesDeclaredStyleLate and TOrlixStyleShare::SetShortcuts).
  bool MakesDeclaredStylesLate() const { return StylingAll; }
  // The computed-style records the elements share.
  TOrlixStyleShare& GetStyleShare() { return *StyleShare; }
  // The style attributes read so far, by their texts.
  TOrlixDeclarationCache& GetDeclarationCache() { return *DeclarationCache; }
  TOrlixElement* GetHoverElement() const { return HoverElement; }
  TOrlixElement* GetFocusedElement() const { return FocusedElement; }

  // Re-evaluates the dynamic pseudo-classes after hover, active or focus changed; True when some
  // element's style changed.
  bool UpdateDynamicStyles();
  // Rebuilds every declared and computed style from the style elements and sheets again (after a
  // change that the remembered selectors cannot follow, such as an attribute that rules test).
  void Restyle();

 private:
  void CreateElements(TOrlixHtmlNode& node, std::vector<TOrlixElement*>& out, bool splitText);
  // The element of a parsed tag: tagId is its name's id when the name is a known tag name (as
  // the parser gives it), else -1. The attributes' texts move into the element made here (a
  // container's element reads them as they are).
  TOrlixElement* CreateElement(const std::string& tagName, int32_t tagId, std::vector<TOrlixHtmlAttribute>& attributes);
  // Check boxes, radio buttons and buttons by their type; other inputs are plain elements so far.
  TOrlixHtmlTag* CreateInputElement(const std::vector<TOrlixHtmlAttribute>& attributes);
  void ApplyStyles();
  void BuildRenderTree();
  void DropRenderTree();
  // Forgets and deletes the elements the test picks, in one pass over the element list.
  void DeleteElementsIf(const std::function<bool(const TOrlixElement*)>& doomed);
  void MakeAnonymousTableBoxes();

  TOrlixElement* Root = nullptr;
  std::unique_ptr<TOrlixRenderItem> RootRenderItem;
  TOrlixContainer* Container;
  std::map<TOrlixFontKey, TOrlixFontItem> FontCache;
  std::vector<TOrlixCssText> CssTexts;
  std::unique_ptr<TOrlixStylesheet> AuthorSheet = std::make_unique<TOrlixStylesheet>();
  TOrlixStylesheet MasterSheet, UserSheet;
  TOrlixFontFaceRegistry FontFaces;
  TOrlixMediaFeatures MediaFeatures;
  TOrlixQuirksMode Quirks = qmNoQuirks;
  std::unique_ptr<TOrlixStyleShare> StyleShare;
  bool StylingAll = false;
  std::unique_ptr<TOrlixDeclarationCache> DeclarationCache;
  std::vector<std::unique_ptr<TOrlixElement>> Elements;
  TOrlixTextSelection Selection{Elements};
  TOrlixElement* HoverElement = nullptr;
  TOrlixElement* PressedElement = nullptr;
  TOrlixElement* FocusedElement = nullptr;
  TOrlixElement* TitleElement = nullptr;
  bool TitleInSvg = false;
  bool RebuildPending = false;
  bool Restyling = false;
  std::function<void()> ChangeCallback;
  THitTest HitTest;
  TOrlixPoint PressPoint;
  TOrlixSize ContentSize;
  std::vector<TOrlixPosition> FixedBoxes;
  std::vector<TOrlixRenderItem*> TabularItems;
};

// One line per element in document order (text runs and comments left out), indented by depth: the
// tag with its id and classes, then "name: value" for each of the properties.
std::string DocumentStyleText(const TOrlixDocument& document, const std::vector<std::string>& properties);
