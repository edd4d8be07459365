/*
 * Turns HTML text into a tree of elements the document owns, runs the style cascade over it, and
 * carries hover, press and focus through that tree. CreateFromString drives the build: the parse
 * tree becomes elements, the default and user sheets are parsed, and ApplyStyles matches rules,
 * computes styles and builds the render tree. Restyle tears the derived state down and goes
 * through ApplyStyles again. Elements owns the nodes, while Root, HoverElement, PressedElement,
 * FocusedElement and TitleElement are plain pointers into it, so they must be cleared before an
 * element is deleted. The container may be null, and its uses are guarded for that.
 */
#include "ui/orlix/dom/Orlix.Document.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "ui/orlix/css/Orlix.DeclarationCache.h"
#include "ui/orlix/css/Orlix.MediaQuery.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleShare.h"
#include "ui/orlix/dom/Orlix.ElAnchor.h"
#include "ui/orlix/dom/Orlix.ElBeforeAfter.h"
#include "ui/orlix/dom/Orlix.ElDetails.h"
#include "ui/orlix/dom/Orlix.ElImage.h"
#include "ui/orlix/dom/Orlix.ElInput.h"
#include "ui/orlix/dom/Orlix.ElMisc.h"
#include "ui/orlix/dom/Orlix.ElProgress.h"
#include "ui/orlix/dom/Orlix.ElRange.h"
#include "ui/orlix/dom/Orlix.ElSvg.h"
#include "ui/orlix/dom/Orlix.ElTable.h"
#include "ui/orlix/dom/Orlix.ElText.h"
#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/view/Orlix.Container.h"

// Rule order matters where selectors weigh the same. A table with border="0" matches both
// table[border] and table[border^="0"], and ends without a border only because the second rule
// stands later. Keep each exception below the general rule it overrides.
const char* const OrlixMasterCss =
    "html { display: block; color: black; }\n"
    "head { display: none; }\n"
    "meta { display: none; }\n"
    "template { display: none; }\n"
    "title { display: none; }\n"
    "link { display: none; }\n"
    "style { display: none; }\n"
    "script { display: none; }\n"
    "body { display: block; margin: 8px; }\n"
    "p { display: block; margin-top: 1em; margin-bottom: 1em; }\n"
    "b, strong { display: inline; font-weight: bold; }\n"
    "i, em, cite { display: inline; font-style: italic; }\n"
    "ins, u { text-decoration: underline; }\n"
    "del, s, strike { text-decoration: line-through; }\n"
    "center { text-align: -webkit-center; display: block; }\n"
    "a:link { text-decoration: underline; color: #00f; cursor: pointer; }\n"
    "h1, h2, h3, h4, h5, h6, div { display: block; }\n"
    "h1 { font-weight: bold; margin-top: 0.67em; margin-bottom: 0.67em; font-size: 2em; }\n"
    "h2 { font-weight: bold; margin-top: 0.83em; margin-bottom: 0.83em; font-size: 1.5em; }\n"
    "h3 { font-weight: bold; margin-top: 1em; margin-bottom: 1em; font-size: 1.17em; }\n"
    "h4 { font-weight: bold; margin-top: 1.33em; margin-bottom: 1.33em; }\n"
    "h5 { font-weight: bold; margin-top: 1.67em; margin-bottom: 1.67em; font-size: .83em; }\n"
    "h6 { font-weight: bold; margin-top: 2.33em; margin-bottom: 2.33em; font-size: .67em; }\n"
    "br { display: inline-block; }\n"
    "br[clear=\"all\"] { clear: both; }\n"
    "br[clear=\"left\"] { clear: left; }\n"
    "br[clear=\"right\"] { clear: right; }\n"
    "span { display: inline; }\n"
    "img { display: inline-block; }\n"
    "img[align=\"right\"] { float: right; }\n"
    "img[align=\"left\"] { float: left; }\n"
    "hr { display: block; margin-top: 0.5em; margin-bottom: 0.5em; margin-left: auto; margin-right: auto; border-style: inset; border-width: 1px; }\n"
    "table { display: table; box-sizing: border-box; border-collapse: separate; border-spacing: 2px; border-top-color: gray; border-left-color: gray; border-bottom-color: black; border-right-color: black; }\n"
    "tbody { display: table-row-group; vertical-align: middle; }\n"
    "thead { display: table-header-group; vertical-align: middle; }\n"
    "tfoot { display: table-footer-group; vertical-align: middle; }\n"
    "tr { display: table-row; vertical-align: inherit; border-color: inherit; }\n"
    "td, th { display: table-cell; vertical-align: inherit; border-width: 1px; padding: 1px; }\n"
    "th { font-weight: bold; }\n"
    "table[border] { border-style: outset; }\n"
    "table[border^=\"0\"] { border-style: none; }\n"
    "table[border] td, table[border] th { border-style: inset; }\n"
    "table[border^=\"0\"] td, table[border^=\"0\"] th { border-style: none; }\n"
    "table[align=left] { float: left; }\n"
    "table[align=right] { float: right; }\n"
    "table[align=center] { margin-left: auto; margin-right: auto; }\n"
    "colgroup { display: table-column-group; }\n"
    "col { display: table-column; }\n"
    "caption { display: table-caption; text-align: center; }\n"
    "td[nowrap], th[nowrap] { white-space: nowrap; }\n"
    "tt, code, kbd, samp { font-family: monospace; }\n"
    "pre, xmp, plaintext, listing { display: block; font-family: monospace; white-space: pre; margin: 1em 0; }\n"
    "ul, menu, dir { display: block; list-style-type: disc; margin-top: 1em; margin-bottom: 1em; margin-left: 0; margin-right: 0; padding-left: 40px; }\n"
    "ol { display: block; list-style-type: decimal; margin-top: 1em; margin-bottom: 1em; margin-left: 0; margin-right: 0; padding-left: 40px; }\n"
    "li { display: list-item; }\n"
    "ul ul, ol ul { list-style-type: circle; }\n"
    "ol ol ul, ol ul ul, ul ol ul, ul ul ul { list-style-type: square; }\n"
    "dd { display: block; margin-left: 40px; }\n"
    "dl { display: block; margin-top: 1em; margin-bottom: 1em; margin-left: 0; margin-right: 0; }\n"
    "dt { display: block; }\n"
    "ol ul, ul ol, ul ul, ol ol { margin-top: 0; margin-bottom: 0; }\n"
    "blockquote { display: block; margin-top: 1em; margin-bottom: 1em; margin-left: 40px; margin-right: 40px; }\n"
    "fieldset { display: block; margin-left: 2px; margin-right: 2px; padding-top: 0.35em; padding-bottom: 0.625em; padding-left: 0.75em; padding-right: 0.75em; border: 2px groove #c0c0c0; }\n"
    "legend { display: block; padding-left: 2px; padding-right: 2px; }\n"
    "form { display: block; margin-top: 0em; }\n"
    "option, datalist { display: none; }\n"
    "input, textarea, keygen, select, button, isindex { font-family: sans-serif; font-size: 13.333px; margin: 0em; color: initial; line-height: normal; text-transform: none; text-indent: 0; text-shadow: none; display: inline-block; box-sizing: border-box; }\n"
    "input[type=\"hidden\"] { display: none; }\n"
    "input[type=\"checkbox\"], input[type=\"radio\"] { vertical-align: middle; }\n"
    "progress, meter { display: inline-block; vertical-align: -0.2em; }\n"
    "button, input[type=\"submit\"], input[type=\"button\"], input[type=\"reset\"] { padding: 4px 14px; cursor: default; vertical-align: middle; }\n"
    "input[type=\"text\"], input[type=\"password\"] { padding: 2px 4px; cursor: text; vertical-align: middle; }\n"
    "textarea { padding: 4px; cursor: text; vertical-align: middle; }\n"
    "address { display: block; font-style: italic; }\n"
    "article, aside, footer, header, hgroup, nav, section { display: block; }\n"
    "sub { vertical-align: sub; font-size: smaller; }\n"
    "sup { vertical-align: super; font-size: smaller; }\n"
    "small { font-size: smaller; }\n"
    "dfn, var { font-style: italic; }\n"
    "abbr[title] { text-decoration: underline dotted; }\n"
    "mark { background-color: yellow; color: black; }\n"
    "q::before { content: \"\\201C\"; }\n"
    "q::after { content: \"\\201D\"; }\n"
    "figure { display: block; margin-top: 1em; margin-bottom: 1em; margin-left: 40px; margin-right: 40px; }\n"
    "figcaption { display: block; }\n"
    "details { display: block; }\n"
    "summary { display: block; cursor: pointer; }\n"
    "summary::before { content: \"\\25B8 \"; }\n"
    "details[open] > summary::before { content: \"\\25BE \"; }\n"
    // The dark scheme's defaults, as a browser gives a page whose colour scheme is dark: light text
    // and a link blue that reads on a dark canvas. A page's own colours win over both.
    "@media (prefers-color-scheme: dark) {\n"
    "  html { color: #e8e8e8; }\n"
    "  a:link { color: #9e9eff; }\n"
    "}\n";

namespace {

// Generated ::before and ::after elements sit in the same list as the page's own, so the searches
// by id and name have to step over them, along with elements that have a negative tag id.
bool SkippedInSearch(const TOrlixElement* e) {
  const int32_t tag = e->GetTagId();
  return tag < 0 || tag == osid__tag_before || tag == osid__tag_after;
}

// Frees the declared styles that nothing reads until the next computing (see
// TOrlixHtmlTag::ReleaseDeclaredStyle). Inline SVG keeps them: its picture is made from what its
// elements declare.
void ReleaseDeclaredStyles(TOrlixElement* e) {
  // The tag test first: a failed dynamic_cast walks the whole class tree, for each of thousands.
  if (e->IsText() || e->IsComment() || (e->GetTagId() == osid_svg && dynamic_cast<TOrlixElSvg*>(e))) return;
  // The return above also ends the walk for that branch, so everything below an svg element keeps
  // its declared styles, not just the svg element itself.
  if (TOrlixHtmlTag* tag = e->AsHtmlTag()) tag->ReleaseDeclaredStyle();
  for (TOrlixElement* child : e->GetChildren()) ReleaseDeclaredStyles(child);
}

}  // namespace

// Root stays null after construction; CreateFromString fills it. The container pointer is kept,
// not owned.
TOrlixDocument::TOrlixDocument(TOrlixContainer* container)
    : Container(container),
      StyleShare(std::make_unique<TOrlixStyleShare>()),
      DeclarationCache(std::make_unique<TOrlixDeclarationCache>()) {}

// The selection and the render tree are dropped while the elements still exist, since members are
// destroyed only after this body. Fonts go back through the container that made them, so a
// container must outlive its documents.
TOrlixDocument::~TOrlixDocument() {
  Selection.ClearSelection();
  HoverElement = PressedElement = FocusedElement = nullptr;
  Root = nullptr;
  RootRenderItem.reset();
  if (Container) {
    for (auto& [key, item] : FontCache) {
      if (item.Font) Container->DeleteFont(item.Font);
    }
  }
}

// The document's elements exist before any sheet is parsed, and styles are applied last. An empty
// masterCss selects the built-in sheet; an empty userCss leaves the user sheet without rules. A
// page without a root element is still returned, but unstyled and with no render tree.
std::unique_ptr<TOrlixDocument> TOrlixDocument::CreateFromString(const std::string& html, TOrlixContainer* container,
                                                                 const std::string& masterCss,
                                                                 const std::string& userCss) {
  RegisterGeneratedContent();
  auto doc = std::make_unique<TOrlixDocument>(container);
  {
    // The parse tree lives only inside this block and is freed before styling starts, so whatever
    // an element needs from it must be copied or moved out by then.
    std::unique_ptr<TOrlixHtmlNode> tree = Parse(html);
    doc->Quirks = tree->QuirksMode;
    std::vector<TOrlixElement*> top;
    // Text and comments directly under the document node get no element. Each element child leaves
    // exactly one entry in top.
    for (TOrlixHtmlNode* child : tree->Children) {
      if (child->Kind == nkElement) doc->CreateElements(*child, top, true);
    }
    // A page of words holds millions of elements: their list gives back the room its doubling left
    // spare before the boxes are made.
    doc->Elements.shrink_to_fit();
    // With several top-level elements the last one becomes the root; the earlier ones stay in
    // Elements without being part of the root's tree.
    if (!top.empty()) doc->Root = top.back();
  }
  // The default sheet's text is made once: every document reads it.
  static const std::string defaultMaster(OrlixMasterCss);
  const std::string& master = masterCss.empty() ? defaultMaster : masterCss;
  const int32_t quirks = doc->Quirks;
  if (!master.empty()) {
    doc->MasterSheet.Parse(master, "", quirks);
    // Parsed into the same sheet after the main text, so on equal specificity this rule wins over
    // the table rules there. It applies to a caller's own master sheet too.
    if (doc->Quirks == qmQuirks) doc->MasterSheet.Parse("table, td, th, caption {  font-size: medium;}", "", quirks);
  }
  // Sorting waits until the last Parse call into the sheet, so the quirks rule is ordered together
  // with the rest.
  doc->MasterSheet.SortSelectors();
  if (!userCss.empty()) doc->UserSheet.Parse(userCss, "", quirks);
  doc->UserSheet.SortSelectors();
  if (doc->Root) doc->ApplyStyles();
  return doc;
}

// Root must not be null: both callers check it first. The sheets are applied in the order default,
// author, user, and the styles are computed only after the last of them.
void TOrlixDocument::ApplyStyles() {
  // Sets the flag for the span of the styling and resets it on every way out, an exception
  // included. It holds a reference to the member itself, so the reset reaches the document.
  struct TStylingAll {
    bool& On;
    explicit TStylingAll(bool& on) : On(on) { On = TOrlixStyleShare::ShortcutsOn(); }
    ~TStylingAll() { On = false; }
  } stylingAll(StylingAll);
  if (Container) Container->GetMediaFeatures(MediaFeatures);
  // Set before the first sheet is applied, so that :root selectors find their element.
  Root->SetPseudoClass(osid_root, true);
  // Media conditions are evaluated against the features just fetched before the sheet is matched.
  // Those features stay in MediaFeatures, where MediaChanged later compares against them.
  MasterSheet.UpdateMediaLists(MediaFeatures);
  Root->ApplyStylesheet(MasterSheet);
  // CssTexts has to be filled by the time the loop below reads it. Restyle empties the list just
  // before calling here, so the page's sheets are gathered anew on the way to that loop.
  Root->ParseAttributes();
  // The sheet only borrows the document's font face list while it parses; the pointer is taken
  // back once the loop is done.
  AuthorSheet->FontFaces = &FontFaces.Entries;
  // List order is cascade order: a later text wins over an earlier one on equal specificity, which
  // is why AddCssText puts imports in front.
  for (const TOrlixCssText& css : CssTexts) {
    std::unique_ptr<TOrlixMediaQueryListList> media;
    if (!css.Media.empty()) {
      // When the text yields no list, media stays null, just as for a sheet without a media
      // attribute.
      if (auto list = ParseMediaQueryList(css.Media)) {
        media = std::make_unique<TOrlixMediaQueryListList>();
        media->Add(std::move(list));
      }
    }
    AuthorSheet->Parse(css.Text, css.BaseUrl, Quirks, std::move(media));
  }
  AuthorSheet->FontFaces = nullptr;
  AuthorSheet->SortSelectors();
  AuthorSheet->UpdateMediaLists(MediaFeatures);
  UserSheet.UpdateMediaLists(MediaFeatures);
  Root->ApplyStylesheet(*AuthorSheet);
  // Mostly empty: its walk would match nothing (the default sheet's walk has marked the links).
  if (!UserSheet.Selectors.empty()) Root->ApplyStylesheet(UserSheet);
  {
    // The sharing pass is opened for this one computing and closed at the end of the block, before
    // declared styles are released.
    TOrlixStyleSharePass pass(*StyleShare);
    Root->ComputeStyles(true);
  }
  // Switched off here by hand because the guard lives to the end of the function, and the render
  // tree build must not run with the flag on.
  StylingAll = false;
  // Only possible after ComputeStyles, which reads the declared values.
  ReleaseDeclaredStyles(Root);
  // The build below answers any rebuild asked for so far, so the next RequestRebuild notifies
  // again.
  RebuildPending = false;
  BuildRenderTree();
}

// Each element, text or comment node is made through recursion and left at the end of out.
// Example: out holds [x] and an element has children a and b. Then first is 1, the recursion makes
// out [x, a, b], both are appended to the element, the list is cut back to [x], and the element is
// pushed, giving [x, e].
void TOrlixDocument::CreateElements(TOrlixHtmlNode& node, std::vector<TOrlixElement*>& out, bool splitText) {
  switch (node.Kind) {
    case nkElement: {
      // The parser names a known tag by its id too: the tests below compare integers.
      const int32_t tag = node.TagId;
      const bool isTitle = tag == osid_title;
      if (isTitle) {
        // TitleInSvg tells CreateElement to make a plain tag. It is set for a title inside svg and
        // also for any title after the first one accepted, so the document has one title element.
        TitleInSvg = TitleElement != nullptr;
        for (const TOrlixHtmlNode* p = node.Parent; p && !TitleInSvg; p = p->Parent) {
          if (p->Kind == nkElement && p->TagId == osid_svg) TitleInSvg = true;
        }
      }
      // The element is created, and so added to Elements, before its children. That keeps the list
      // in document order, on which the id search and the focus order rely.
      TOrlixElement* element = CreateElement(node.Name, tag, node.Attributes);
      if (isTitle) {
        if (!TitleInSvg) TitleElement = element;
        // The flag serves only the one CreateElement call above and is cleared before the children
        // are walked.
        TitleInSvg = false;
      }
      // The text of script, style and title stays in one piece. Once false, the value is handed
      // down, so nothing deeper is split either.
      const bool childSplit = splitText && tag != osid_script && tag != osid_style && tag != osid_title;
      // The children gather at the end of the caller's list, which serves the whole walk as one
      // stack, and move into the element from there: no list of its own for every element.
      const size_t first = out.size();
      for (TOrlixHtmlNode* child : node.Children) CreateElements(*child, out, childSplit);
      if (TOrlixHtmlTag* tag = element->AsHtmlTag()) tag->ReserveChildren(out.size() - first);
      for (size_t i = first; i < out.size(); ++i) element->AppendChild(out[i]);
      out.resize(first);
      out.push_back(element);
      break;
    }
    case nkText:
    case nkWhitespace: {
      // Each piece becomes its own element, owned by Elements and put on the stack for its parent
      // to take.
      auto add = [&](std::string_view piece, bool space) {
        TOrlixElement* e = space ? new TOrlixElSpace(this, piece) : new TOrlixElText(this, piece);
        AddElement(e);
        out.push_back(e);
      };
      if (splitText && Container) {
        // The container reports a kind with each piece; 1 marks white space, and every other value
        // is treated as text.
        auto addPiece = [&](std::string_view piece, int32_t kind) { add(piece, kind == 1); };
        Container->SplitText(node.Data, addPiece);
      } else {
        // Without splitting, the whole node becomes a single element, and the parser's node kind
        // decides whether it counts as space.
        add(node.Data, node.Kind == nkWhitespace);
      }
      break;
    }
    case nkComment: {
      auto* c = new TOrlixElComment(this);
      c->AppendData(node.Data);
      AddElement(c);
      out.push_back(c);
      break;
    }
    // A document node below the top adds nothing to out, and its children are not visited.
    case nkDocument:
      break;
  }
}

namespace {

// Gives the element constructors one common shape, so the switch below is a plain table from tag
// id to class.
template <class T>
TOrlixHtmlTag* MakeTagElement(TOrlixDocument* document) {
  return new T(document);
}

// The element class of a known tag with a class of its own ("title" and "input" need more than
// the name), else a plain HTML tag element. By the tag's id: a page makes thousands of elements.
TOrlixHtmlTag* NewTagElement(int32_t tagId, TOrlixDocument* document) {
  switch (tagId) {
    case osid_body:
      return MakeTagElement<TOrlixElBody>(document);
    case osid_a:
      return MakeTagElement<TOrlixElAnchor>(document);
    case osid_details:
      return MakeTagElement<TOrlixElDetails>(document);
    case osid_summary:
      return MakeTagElement<TOrlixElSummary>(document);
    case osid_table:
      return MakeTagElement<TOrlixElTable>(document);
    case osid_tr:
      return MakeTagElement<TOrlixElTr>(document);
    case osid_td:
    case osid_th:
      return MakeTagElement<TOrlixElTd>(document);
    case osid_br:
      return MakeTagElement<TOrlixElBreak>(document);
    case osid_div:
      return MakeTagElement<TOrlixElDiv>(document);
    case osid_p:
      return MakeTagElement<TOrlixElPara>(document);
    case osid_font:
      return MakeTagElement<TOrlixElFont>(document);
    case osid_link:
      return MakeTagElement<TOrlixElLink>(document);
    case osid_ol:
      return MakeTagElement<TOrlixElOl>(document);
    case osid_ul:
      return MakeTagElement<TOrlixElUl>(document);
    case osid_hr:
      return MakeTagElement<TOrlixElHr>(document);
    case osid_base:
      return MakeTagElement<TOrlixElBase>(document);
    case osid_script:
      return MakeTagElement<TOrlixElScript>(document);
    case osid_img:
      return MakeTagElement<TOrlixElImage>(document);
    case osid_button:
      return MakeTagElement<TOrlixElButton>(document);
    case osid_label:
      return MakeTagElement<TOrlixElLabel>(document);
    case osid_textarea:
      return MakeTagElement<TOrlixElTextArea>(document);
    case osid_progress:
      return MakeTagElement<TOrlixElProgress>(document);
    case osid_meter:
      return MakeTagElement<TOrlixElMeter>(document);
    case osid_video:
    case osid_audio:
      return MakeTagElement<TOrlixElVideo>(document);
    case osid_svg:
      return MakeTagElement<TOrlixElSvg>(document);
    default:
      // Names without a known id arrive as negative numbers and end up here as well; CreateElement
      // then sets the tag by its name.
      return new TOrlixHtmlTag(document);
  }
}

}  // namespace

TOrlixElement* TOrlixDocument::CreateElement(const std::string& tagName, int32_t tagId,
                                             std::vector<TOrlixHtmlAttribute>& attributes) {
  // The container is asked first and may replace any tag, even style or title. Its element is
  // added and returned as it is: neither tag name nor attributes are set here, so the container
  // has to do that from the arguments it gets.
  if (Container) {
    if (TOrlixElement* e = Container->CreateElement(tagName, attributes, this)) {
      AddElement(e);
      return e;
    }
  }
  if (tagId == osid_style) {
    // Keeps its text as data and takes no attribute but media: not an HTML tag element.
    auto* style = new TOrlixElStyle(this);
    AddElement(style);
    for (const TOrlixHtmlAttribute& a : attributes) style->SetAttr(a.Name, a.Value);
    return style;
  }
  TOrlixHtmlTag* e;
  // The input's type is read from the attributes here, ahead of TakeAttrs, which moves their texts
  // away. Swapping the two would lose the type.
  if (tagId == osid_title)
    e = TitleInSvg ? new TOrlixHtmlTag(this) : new TOrlixElTitle(this);
  else if (tagId == osid_input)
    e = CreateInputElement(attributes);
  else
    e = NewTagElement(tagId, this);
  // Ownership passes to the document before the tag and attributes are set, so the element is
  // already held by Elements if one of those steps throws.
  AddElement(e);
  if (tagId >= 0)
    e->SetTagId(tagId);
  else
    e->SetTagName(tagName);
  // The parse tree is read once: its texts move into the element.
  e->TakeAttrs(attributes);
  return e;
}

// The type decides the class, so it must be known before the element exists. A missing or empty
// type gives a text input, while types not named here, such as "hidden", give a plain tag whose
// look comes from the style sheets.
TOrlixHtmlTag* TOrlixDocument::CreateInputElement(const std::vector<TOrlixHtmlAttribute>& attributes) {
  std::string type;
  for (const TOrlixHtmlAttribute& a : attributes) {
    // Values are compared in lower case, so type="CheckBox" works. If the attribute occurs twice,
    // the last one counts.
    if (a.Name == "type") type = AsciiLowerCase(a.Value);
  }
  if (type == "checkbox") return new TOrlixElCheckbox(this);
  if (type == "radio") return new TOrlixElRadio(this);
  if (type == "submit" || type == "button" || type == "reset") return new TOrlixElInputButton(this);
  if (type == "range") return new TOrlixElRange(this);
  if (type.empty() || type == "text" || type == "password" || type == "search" || type == "email" || type == "url" ||
      type == "tel" || type == "number") {
    return new TOrlixElTextInput(this);
  }
  return new TOrlixHtmlTag(this);
}

void TOrlixDocument::AddElement(TOrlixElement* element) {
  // A long list grows by a quarter, not by doubling, so that its spare room stays small: once the
  // page is read the list holds no more than its elements (CreateFromString), and what is added
  // after, generated content, leaves it at most a quarter over.
  constexpr size_t kDoublingEnds = 1 << 16;
  const size_t n = Elements.size();
  // With 65536 elements in a full list, room is made for 81920 instead of a possible 131072. Below
  // that size the vector grows in its own way.
  if (n == Elements.capacity() && n >= kDoublingEnds) Elements.reserve(n + n / 4);
  Elements.emplace_back(element);
}

void TOrlixDocument::AddCssText(const std::string& text, const std::string& baseUrl, const std::string& media) {
  // An empty sheet leaves no entry, and the container is not asked for imports.
  if (text.empty()) return;
  // Sheets named by leading @import rules come first, so that the importing sheet's own rules win.
  if (Container) {
    std::vector<TOrlixCssText> imports;
    Container->CollectImports(text, baseUrl, imports);
    for (TOrlixCssText& sheet : imports) {
      // An import without a media condition takes that of the importing sheet; otherwise the
      // imports of a print-only sheet would apply on screen.
      if (sheet.Media.empty()) sheet.Media = media;
      CssTexts.push_back(std::move(sheet));
    }
  }
  CssTexts.push_back({text, baseUrl, media});
}

// Fonts are made once per distinct description and stay until the document is destroyed. The
// returned pointer belongs to the cache, so callers must not delete it, and it is null when there
// is no container.
TOrlixFontObject* TOrlixDocument::GetFont(const TOrlixFontDescription& description, TOrlixFontMetrics& metrics) {
  TOrlixFontKey key = TOrlixFontKey::Of(description);
  auto it = FontCache.find(key);
  if (it != FontCache.end()) {
    metrics = it->second.Metrics;
    return it->second.Font;
  }
  TOrlixFontItem item;
  // Without a container the metrics are estimated from the size alone: a 16 pixel font gets height
  // 16 and an x-height and "0" width of 8, so lengths in em, ex and ch can still be resolved.
  if (Container) {
    item.Font = Container->CreateFont(description, this, item.Metrics);
  } else {
    const float f = description.Size;
    item.Metrics.FontSize = item.Metrics.Height = f;
    item.Metrics.XHeight = item.Metrics.ChWidth = f * 0.5f;
  }
  // A null font is cached too, so a description the container could not serve is not asked for
  // again.
  FontCache.emplace(std::move(key), item);
  metrics = item.Metrics;
  return item.Font;
}

// Relative units are resolved against the given font metrics, percentages against percentBase. For
// example, 1.5em at font size 16 gives 24, and 50% of a base of 200 gives 100. Each result is
// passed through ClampCssFloat.
float TOrlixDocument::LengthToPx(const TOrlixCssLength& length, const TOrlixFontMetrics& metrics,
                                 float percentBase) const {
  float px = 0;
  switch (length.GetUnits()) {
    case cssUnitsPercentage:
      return ClampCssFloat(length.GetValue() * percentBase / 100);
    case cssUnitsEm:
      return ClampCssFloat(length.GetValue() * metrics.FontSize);
    case cssUnitsEx:
      return ClampCssFloat(length.GetValue() * metrics.XHeight);
    case cssUnitsCh:
      return ClampCssFloat(length.GetValue() * metrics.ChWidth);
    case cssUnitsCalc:
      return ClampCssFloat(length.ToPx(percentBase));
    default:
      if (AbsoluteLengthToPx(length.GetUnits(), length.GetValue(), px)) return ClampCssFloat(px);
      // A unit that is not an absolute length falls through to here, and its bare number is used
      // as pixels.
      return ClampCssFloat(length.GetValue());
  }
}

// Only the root's lang attribute is consulted, not that of elements further down. The "\x01"
// default stands for a missing attribute, which keeps it apart from an empty one.
bool TOrlixDocument::MatchLang(const std::string& language) const {
  if (!Root) return false;
  const std::string lang = Root->GetAttr("lang", "\x01");
  if (lang == "\x01") return false;
  if (SameTextAscii(lang, language)) return true;
  // A longer tag matches when the wanted language is followed by a hyphen. With lang "en-US" and
  // language "en", character 2 is '-' and the first two letters agree; "eng" fails, as character 2
  // is 'g'.
  return lang.size() > language.size() && lang[language.size()] == '-' &&
         SameTextAscii(lang.substr(0, language.size()), language);
}

// Names are compared as interned numbers, so the text is interned once and the scan compares
// integers. In quirks mode the name is lowered first, which relies on the elements keeping their
// ids the same way. The first match in list order wins, and null means none.
TOrlixElement* TOrlixDocument::FindById(const std::string& name) const {
  const int32_t id = InternName(Quirks == qmQuirks ? AsciiLowerCase(name) : name);
  for (const auto& e : Elements) {
    if (!SkippedInSearch(e.get()) && e->GetIdAttr() == id) return e.get();
  }
  return nullptr;
}

// An id anywhere in the document wins over a name attribute, even one that comes earlier. The
// "\x01" default keeps elements without a name from matching an empty search text.
TOrlixElement* TOrlixDocument::FindAnchor(const std::string& name) const {
  if (TOrlixElement* e = FindById(name)) return e;
  for (const auto& e : Elements) {
    if (!SkippedInSearch(e.get()) && e->GetAttr("name", "\x01") == name) return e.get();
  }
  return nullptr;
}

// Deletes the element and everything below it; null is ignored. The element's own link from its
// parent is not touched, so a caller must detach it first, as the recursion does for each child.
// Pointers to any of these elements are dangling afterwards.
void TOrlixDocument::DeleteElementTree(TOrlixElement* element) {
  if (!element) return;
  // A copy is needed because RemoveChild changes the list being walked.
  const std::vector<TOrlixElement*> children(element->GetChildren().begin(), element->GetChildren().end());
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    element->RemoveChild(*it);
    DeleteElementTree(*it);
  }
  // Must come before the erase, which destroys the element; the document's pointers to it are
  // cleared while it is still alive.
  ForgetElement(element);
  auto it = std::find_if(Elements.begin(), Elements.end(), [&](const auto& p) { return p.get() == element; });
  if (it != Elements.end()) Elements.erase(it);
}

// Compares addresses only and detaches nothing from the tree. A new element pointer kept in the
// document needs its own line here.
void TOrlixDocument::ForgetElement(TOrlixElement* element) {
  if (HoverElement == element) HoverElement = nullptr;
  if (PressedElement == element) PressedElement = nullptr;
  if (FocusedElement == element) FocusedElement = nullptr;
  if (TitleElement == element) TitleElement = nullptr;
  if (Root == element) Root = nullptr;
  Selection.Forget(element);
}

bool TOrlixDocument::UpdateDynamicStyles() { return Root && Root->UpdateDynamicStyles(); }

namespace {

// Writes one line per element, then its children two spaces deeper. A div at depth 1 with id
// "main" and class "note", asked for display, gives "  div#main.note display: block;". Text and
// comments leave no line.
void AppendStyleLines(const TOrlixElement& e, int32_t depth, const std::vector<std::string>& properties,
                      std::string& out) {
  if (e.IsText() || e.IsComment()) return;
  out.append(static_cast<size_t>(depth) * 2, ' ');
  const auto* tag = dynamic_cast<const TOrlixHtmlTag*>(&e);
  if (tag && tag->IsAnonymous())
    out += "(anonymous)";
  else if (e.GetTagId() == osid__tag_before)
    out += "::before";
  else if (e.GetTagId() == osid__tag_after)
    out += "::after";
  else
    out += e.GetTagName();
  const std::string id = e.GetAttr("id", "");
  if (!id.empty()) out += "#" + id;
  if (tag) {
    for (const auto& c : tag->GetClassNames()) out += "." + c;
  }
  for (const auto& p : properties) out += " " + p + ": " + ComputedValueText(e.GetCss(), p) + ";";
  out += '\n';
  for (const TOrlixElement* child : e.GetChildren()) AppendStyleLines(*child, depth + 1, properties, out);
}

}  // namespace

// The result is empty when the document has no root.
std::string DocumentStyleText(const TOrlixDocument& document, const std::vector<std::string>& properties) {
  std::string out;
  if (document.GetRoot()) AppendStyleLines(*document.GetRoot(), 0, properties, out);
  return out;
}

void TOrlixDocument::Restyle() {
  if (!Root) return;
  // Turns RequestRebuild and RequestRestyle into no-ops until this function returns, so styling
  // cannot start another restyle from within. The flag is still on during ChangeCallback at the
  // end, so requests made from there are dropped too.
  Restyling = true;
  struct TDone {
    TOrlixDocument& D;
    ~TDone() { D.Restyling = false; }
  } done{*this};
  // The render tree and the selection go first, before the elements they may refer to are deleted
  // below.
  DropRenderTree();
  Selection.ClearSelection();
  // Generated elements (with their runs) and anonymous boxes are made again by the cascade and the
  // render-tree build; the old ones are deleted here so that restyles do not pile them up.
  std::vector<TOrlixElement*> generated;
  for (const auto& e : Elements) {
    const int32_t tag = e->GetTagId();
    if (tag == osid__tag_before || tag == osid__tag_after) generated.push_back(e.get());
  }
  std::unordered_set<const TOrlixElement*> doomed;
  // A std::function, since the lambda has to call itself. The set both collects the elements and
  // stops the walk at one already seen, as an element may be reached by more than one path.
  std::function<void(TOrlixElement*)> mark = [&](TOrlixElement* e) {
    if (!doomed.insert(e).second) return;
    for (TOrlixElement* c : e->GetChildren()) mark(c);
    // Children that a generated element has put aside are no longer in its child list but are
    // still owned by Elements, so they have to be looked up separately.
    if (const auto* g = dynamic_cast<const TOrlixElBeforeAfterBase*>(e)) {
      for (TOrlixElement* c : g->GetRetiredChildren()) mark(c);
    }
  };
  for (TOrlixElement* e : generated) {
    // The parent survives the restyle, so it must let go of the generated child before that child
    // is deleted.
    if (TOrlixElement* parent = e->GetParent()) parent->RemoveChild(e);
    mark(e);
  }
  DeleteElementsIf([&](const TOrlixElement* e) {
    const auto* tag = dynamic_cast<const TOrlixHtmlTag*>(e);
    return doomed.count(e) != 0 || (tag && tag->IsAnonymous());
  });
  // The remaining elements start from a blank state; leftovers from the last cascade would
  // otherwise mix with the new one.
  for (const auto& e : Elements) {
    e->ClearStyle();
    e->FreeUsedSelectors();
    e->ClearCounters();
  }
  // Author sheets and font faces are collected again by ApplyStyles, so keeping the old entries
  // would double them. The default and user sheets stay parsed and only have their media
  // conditions evaluated again.
  CssTexts.clear();
  AuthorSheet = std::make_unique<TOrlixStylesheet>();
  FontFaces.Entries.clear();
  ApplyStyles();
  if (ChangeCallback) ChangeCallback();
}

// ---- rebuild requests and media ----

void TOrlixDocument::RequestRebuild() {
  // Only the first request notifies; later ones are ignored until the pending flag is cleared.
  // Nothing is rebuilt here: the work is left to whoever answers the callback.
  if (Restyling || RebuildPending) return;
  RebuildPending = true;
  if (ChangeCallback) ChangeCallback();
}

void TOrlixDocument::RequestRestyle() {
  // Unlike a rebuild request, the work is done before the call returns. Generated elements are
  // replaced in the process, so pointers to them must not be kept across it.
  if (Restyling) return;
  Restyle();
}

// Compares the container's present features with those saved by the last ApplyStyles and stores
// nothing, so the answer stays true until a restyle takes the new features over.
bool TOrlixDocument::MediaChanged() const {
  if (!Container) return false;
  TOrlixMediaFeatures now;
  Container->GetMediaFeatures(now);
  return AuthorSheet->MediaChanged(MediaFeatures, now) || MasterSheet.MediaChanged(MediaFeatures, now) ||
         UserSheet.MediaChanged(MediaFeatures, now);
}

// ---- pointer input ----

namespace {

// The chain includes its starting element, so an element counts as being on its own chain. A null
// on either side gives false.
bool OnChain(const TOrlixElement* chainOf, const TOrlixElement* e) {
  for (const TOrlixElement* p = chainOf; p; p = p->GetParent()) {
    if (p == e) return true;
  }
  return false;
}

}  // namespace

// Only the parts of the two ancestor chains that differ are touched. Moving from link a to link b
// in the same div clears hover on a and sets it on b, while the div and its ancestors keep theirs.
// Null means the pointer is over no element.
bool TOrlixDocument::HoverElementFound(TOrlixElement* found) {
  bool changed = false;
  if (found != HoverElement) {
    for (TOrlixElement* e = HoverElement; e; e = e->GetParent()) {
      if (OnChain(found, e)) continue;
      changed |= e->SetPseudoClass(osid_hover, false);
      // Leaving an element also ends its active state, even with the button still held down.
      changed |= e->SetPseudoClass(osid_active, false);
    }
    if (HoverElement && Container) Container->OnMouseOverElement(HoverElement, true);
    for (TOrlixElement* e = found; e; e = e->GetParent()) {
      if (!OnChain(HoverElement, e)) changed |= e->SetPseudoClass(osid_hover, true);
    }
    if (found && Container) Container->OnMouseOverElement(found, false);
    // Assigned only after both loops, since the second still compares against the old chain.
    HoverElement = found;
  }
  // Runs even when the element has not changed, and resets the cursor to "auto" when nothing was
  // found.
  if (Container) Container->SetCursor(found ? found->GetCursor(0, 0) : "auto");
  if (changed) UpdateDynamicStyles();
  return changed;
}

// Hit testing needs either a HitTest callback or a render tree; with neither, the event is
// ignored.
bool TOrlixDocument::OnMouseOver(float x, float y, float clientX, float clientY) {
  if (!Root || (!HitTest && !RootRenderItem)) return false;
  TOrlixElement* found = GetElementByPoint(x, y, clientX, clientY);
  if (found && Container) {
    // The cursor at the point, not the neutral one HoverElementFound hands over.
    const bool changed = HoverElementFound(found);
    Container->SetCursor(found->GetCursor(x, y));
    return changed;
  }
  return HoverElementFound(found);
}

bool TOrlixDocument::OnMouseLeave() {
  if (!Root) return false;
  bool changed = false;
  if (HoverElement) {
    changed |= HoverElement->OnMouseLeave();
    if (Container) Container->OnMouseOverElement(HoverElement, true);
    HoverElement = nullptr;
  }
  if (PressedElement) {
    // Released with false, so a press that leaves the page never counts as a click.
    changed |= PressedElement->OnLButtonUp(false);
    PressedElement = nullptr;
  }
  if (Container) Container->SetCursor("auto");
  if (changed) UpdateDynamicStyles();
  return changed;
}

// Focus moves before the element sees the press. Pressing something that cannot take focus, or
// nothing at all, clears the focus.
bool TOrlixDocument::PressElementFound(TOrlixElement* hit) {
  if (!hit || !hit->IsFocusable())
    SetFocus(nullptr);
  else
    SetFocus(hit);
  const bool changed = hit && hit->OnLButtonDown();
  PressedElement = hit;
  if (changed) UpdateDynamicStyles();
  return changed;
}

bool TOrlixDocument::OnLButtonDown(float x, float y, float clientX, float clientY) {
  if (!Root || (!HitTest && !RootRenderItem)) return false;
  // Remembered even when the press hits no element.
  PressPoint = {x, y};
  return PressElementFound(GetElementByPoint(x, y, clientX, clientY));
}

// The pressed element is forgotten before the handlers run, so each press is released once.
bool TOrlixDocument::ReleaseElementFound(TOrlixElement* hit) {
  TOrlixElement* pressed = PressedElement;
  PressedElement = nullptr;
  // It is a click when one of the two elements contains the other. Pressing a span inside a button
  // and releasing on the button counts; releasing on a sibling of the span does not.
  const bool click = hit && pressed && (hit == pressed || OnChain(pressed, hit) || OnChain(hit, pressed));
  bool changed = hit && hit->OnLButtonUp(click);
  // An element pressed but not released upon still gets its button-up, without a click, so that it
  // can end its pressed state.
  if (pressed && pressed != hit) changed |= pressed->OnLButtonUp(false);
  if (changed) UpdateDynamicStyles();
  return changed;
}

bool TOrlixDocument::OnLButtonUp(float x, float y, float clientX, float clientY) {
  if (!Root || (!HitTest && !RootRenderItem)) return false;
  return ReleaseElementFound(GetElementByPoint(x, y, clientX, clientY));
}

// This event, mouse moves and key input go to the focused element, not to the one under the
// pointer. Without focus they answer false.
bool TOrlixDocument::OnLButtonDblClick() { return FocusedElement && FocusedElement->OnLButtonDblClick(); }

bool TOrlixDocument::OnMouseMove(float x, float y) { return FocusedElement && FocusedElement->OnMouseMove(x, y); }

bool TOrlixDocument::OnKeyDown(int32_t key, uint32_t shift) {
  return FocusedElement && FocusedElement->OnKeyDown(key, shift);
}

bool TOrlixDocument::OnChar(const std::string& text) { return FocusedElement && FocusedElement->OnChar(text); }

// ---- focus ----

void TOrlixDocument::SetFocus(TOrlixElement* element) {
  // Setting the same element again is a no-op, so its blur and focus handlers do not run a second
  // time.
  if (element == FocusedElement) return;
  if (TOrlixElement* old = FocusedElement) {
    old->SetPseudoClass(osid_focus, false);
    // FocusedElement still names the old element while its OnBlur runs; the new one is in place
    // before its own OnFocus.
    old->OnBlur();
  }
  FocusedElement = element;
  if (element) {
    element->SetPseudoClass(osid_focus, true);
    element->OnFocus();
  }
  UpdateDynamicStyles();
}

// An element inside a subtree with display none has no box to show focus on, so the whole ancestor
// chain is checked, not only the element itself.
bool TOrlixDocument::CanTakeFocus(const TOrlixElement* element) const {
  if (!element || !element->IsFocusable()) return false;
  for (const TOrlixElement* e = element; e; e = e->GetParent()) {
    if (e->GetCss().Display == cssDisplayNone) return false;
  }
  return true;
}

// Moves through the elements in list order, and answers false, leaving the focus as it was, when
// no candidate is found. With 5 elements and focus on index 2, start is 3: indexes 3 and 4 are
// tried, then with wrap 0, 1 and 2.
bool TOrlixDocument::FocusNext(bool wrap) {
  const size_t n = Elements.size();
  if (n == 0) return false;
  size_t start = 0;
  // Without a focused element this loop does not run, start stays 0, and the first pass already
  // covers the whole list.
  for (size_t i = 0; FocusedElement && i < n; ++i) {
    if (Elements[i].get() == FocusedElement) start = i + 1;
  }
  for (size_t i = start; i < n; ++i) {
    if (CanTakeFocus(Elements[i].get())) {
      SetFocus(Elements[i].get());
      return true;
    }
  }
  for (size_t i = 0; wrap && i < start && i < n; ++i) {
    if (CanTakeFocus(Elements[i].get())) {
      SetFocus(Elements[i].get());
      return true;
    }
  }
  return false;
}

bool TOrlixDocument::FocusPrevious(bool wrap) {
  const size_t n = Elements.size();
  if (n == 0) return false;
  size_t start = n;  // one past the element to start from, going down
  for (size_t i = 0; FocusedElement && i < n; ++i) {
    if (Elements[i].get() == FocusedElement) start = i;
  }
  // The test comes before the decrement because the index is unsigned; a start of 0 runs no step
  // instead of wrapping round to a huge number.
  for (size_t i = start; i-- > 0;) {
    if (CanTakeFocus(Elements[i].get())) {
      SetFocus(Elements[i].get());
      return true;
    }
  }
  // Covers what lies behind the focused element, from the end down. With 5 elements and focus on
  // index 2, the first loop tries 1 and 0, and this one 4 and 3. Without focus, start is n and
  // nothing is left to try.
  for (size_t i = n; wrap && i-- > start + 1;) {
    if (CanTakeFocus(Elements[i].get())) {
      SetFocus(Elements[i].get());
      return true;
    }
  }
  return false;
}
