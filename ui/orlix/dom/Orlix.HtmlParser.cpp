/*
 * Builds the node tree of a document from HTML tokens by the tree-construction rules of the HTML
 * standard. The run loop fetches a token, lets the depth guard drop it, and dispatches it to the
 * rules of the current insertion mode or, inside SVG and MathML, to the foreign-content rules.
 * Those rules share the stack of open elements, the list of active formatting elements, the
 * pending text and the mode; a flag makes the loop handle the same token again. Nodes own their
 * children, while stack and list hold plain pointers that must be dropped before a node is
 * deleted.
 */
#include "ui/orlix/dom/Orlix.HtmlParser.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>

#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

// A set of tag ids: the tag names 0..151 and "font", whose id is that of the property name (248).
struct TOrlixTagSet {
  // Tag t is bit t % 64 of word t / 64: "font", 248, is bit 56 of word 3.
  uint64_t Bits[4] = {0, 0, 0, 0};

  // An id outside 0..255 would index past Bits; for the constexpr sets below that is a compile
  // error and not a run-time one.
  constexpr TOrlixTagSet(std::initializer_list<int32_t> tags) {
    for (const int32_t t : tags) Bits[t / 64] |= uint64_t{1} << (t % 64);
  }
  // A name without an id has tag -1 and is in no set, so callers pass Tag or a node's TagId
  // unchecked.
  constexpr bool Has(int32_t tag) const { return tag >= 0 && tag < 256 && (Bits[tag / 64] >> (tag % 64) & 1) != 0; }
};

namespace {

using Node = TOrlixHtmlNode;

// Stack depth at which the depth guard starts dropping start tags, and the most it lets through.
constexpr size_t DepthLimit = TOrlixTreeBuilder::DepthGuardLimit;
// From DepthLimit up to this size the guard still admits elements that cannot nest, such as img or
// script; at this size it drops those start tags too.
constexpr size_t DepthHardLimit = 520;
// Bounds the memory spent on names of dropped start tags; further ones are dropped without being
// recorded.
constexpr size_t DroppedTagRecord = 64;
// Applied by PushFormatting, which discards the oldest entry to make room. Markers are pushed
// without this check, so the list can still grow longer.
constexpr size_t FormattingListCap = 16;
// An end-of-input token may be dispatched again when a rule asks for it, for instance once for an
// open template; the limit makes Run finish whatever the rules answer.
constexpr int EofReprocessLimit = 576;

// Selects the set of elements at which a search down the stack gives up; IsScopeBoundary holds the
// sets.
enum TScope { scDefault, scButton, scListItem, scTable, scSelect };

// These elements stop the searches of end tags and list items, and the adoption agency takes the
// first one above a formatting element as its furthest block. The tests look at the tag id without
// the namespace, which is why MathML and SVG names stand in the same set.
constexpr TOrlixTagSet SpecialTags = {osid_address,
                                      osid_applet,
                                      osid_area,
                                      osid_article,
                                      osid_aside,
                                      osid_base,
                                      osid_basefont,
                                      osid_bgsound,
                                      osid_blockquote,
                                      osid_body,
                                      osid_br,
                                      osid_button,
                                      osid_caption,
                                      osid_center,
                                      osid_col,
                                      osid_colgroup,
                                      osid_dd,
                                      osid_details,
                                      osid_dir,
                                      osid_div,
                                      osid_dl,
                                      osid_dt,
                                      osid_embed,
                                      osid_fieldset,
                                      osid_figcaption,
                                      osid_figure,
                                      osid_footer,
                                      osid_form,
                                      osid_frame,
                                      osid_frameset,
                                      osid_h1,
                                      osid_h2,
                                      osid_h3,
                                      osid_h4,
                                      osid_h5,
                                      osid_h6,
                                      osid_head,
                                      osid_header,
                                      osid_hgroup,
                                      osid_hr,
                                      osid_html,
                                      osid_iframe,
                                      osid_img,
                                      osid_input,
                                      osid_keygen,
                                      osid_li,
                                      osid_link,
                                      osid_listing,
                                      osid_main,
                                      osid_marquee,
                                      osid_menu,
                                      osid_meta,
                                      osid_nav,
                                      osid_noembed,
                                      osid_noframes,
                                      osid_noscript,
                                      osid_object,
                                      osid_ol,
                                      osid_p,
                                      osid_param,
                                      osid_plaintext,
                                      osid_pre,
                                      osid_script,
                                      osid_search,
                                      osid_section,
                                      osid_select,
                                      osid_source,
                                      osid_style,
                                      osid_summary,
                                      osid_table,
                                      osid_tbody,
                                      osid_td,
                                      osid_template,
                                      osid_textarea,
                                      osid_tfoot,
                                      osid_th,
                                      osid_thead,
                                      osid_title,
                                      osid_tr,
                                      osid_track,
                                      osid_ul,
                                      osid_wbr,
                                      osid_xmp,
                                      osid_mi,
                                      osid_mo,
                                      osid_mn,
                                      osid_ms,
                                      osid_mtext,
                                      osid_annotation_xml,
                                      osid_foreignobject,
                                      osid_desc};
// Elements that may stay open until something else closes them: GenerateImpliedEndTags pops them
// off the top of the stack.
constexpr TOrlixTagSet ImpliedEndTags = {osid_dd, osid_dt, osid_li, osid_optgroup, osid_option,
                                         osid_p,  osid_rb, osid_rp, osid_rt,       osid_rtc};
// The set above with the table parts added, for the end tag of a template, which may leave a whole
// unfinished row open.
constexpr TOrlixTagSet ThoroughEndTags = {osid_dd,    osid_dt, osid_li,    osid_optgroup, osid_option,  osid_p,
                                          osid_rb,    osid_rp, osid_rt,    osid_rtc,      osid_caption, osid_colgroup,
                                          osid_tbody, osid_td, osid_tfoot, osid_th,       osid_thead,   osid_tr};
// The elements that bound the default scope; button and list-item scope add their own to these in
// IsScopeBoundary.
constexpr TOrlixTagSet HtmlScopeBoundaries = {osid_applet, osid_caption, osid_html,   osid_table,   osid_td,
                                              osid_th,     osid_marquee, osid_object, osid_template};
constexpr TOrlixTagSet MathScopeBoundaries = {osid_mi, osid_mo, osid_mn, osid_ms, osid_mtext, osid_annotation_xml};
// Doubles as the list of SVG elements whose content follows the HTML rules, see
// IsHtmlIntegrationPoint.
constexpr TOrlixTagSet SvgScopeBoundaries = {osid_foreignobject, osid_desc, osid_title};
constexpr TOrlixTagSet Headings = {osid_h1, osid_h2, osid_h3, osid_h4, osid_h5, osid_h6};
// With one of these as the current node, stray content is foster-parented out of the table, and
// InTable gathers characters in a separate buffer first.
constexpr TOrlixTagSet TableContexts = {osid_table, osid_tbody, osid_tfoot, osid_thead, osid_tr};
constexpr TOrlixTagSet TableSections = {osid_tbody, osid_tfoot, osid_thead};
constexpr TOrlixTagSet MathTextIntegration = {osid_mi, osid_mo, osid_mn, osid_ms, osid_mtext};
// What clearing the stack back to a table, table body or table row context stops at.
constexpr TOrlixTagSet TableContextStops = {osid_table, osid_template, osid_html};
// Each of these stop sets holds html, the bottom of the stack, so clearing back to a context never
// empties the stack; template keeps it from reaching outside an open template.
constexpr TOrlixTagSet TableBodyContextStops = {osid_tbody, osid_tfoot, osid_thead, osid_template, osid_html};
constexpr TOrlixTagSet TableRowContextStops = {osid_tr, osid_template, osid_html};
// The HTML elements that decide the insertion mode when it is reset; the walk passes over any other.
constexpr TOrlixTagSet ModeDecidingTags = {osid_select,   osid_td,    osid_th,      osid_tr,       osid_tbody,
                                           osid_thead,    osid_tfoot, osid_caption, osid_colgroup, osid_table,
                                           osid_template, osid_head,  osid_body,    osid_frameset, osid_html};

// Start tags that leave foreign content for the HTML element below it.
constexpr TOrlixTagSet ForeignBreakouts = {
    osid_b,      osid_big,  osid_blockquote, osid_body,  osid_br,   osid_center, osid_code,    osid_dd,   osid_div,
    osid_dl,     osid_dt,   osid_em,         osid_embed, osid_h1,   osid_h2,     osid_h3,      osid_h4,   osid_h5,
    osid_h6,     osid_head, osid_hr,         osid_i,     osid_img,  osid_li,     osid_listing, osid_menu, osid_meta,
    osid_nobr,   osid_ol,   osid_p,          osid_pre,   osid_ruby, osid_s,      osid_small,   osid_span, osid_strong,
    osid_strike, osid_sub,  osid_sup,        osid_table, osid_tt,   osid_u,      osid_ul,      osid_var};

// The standard's table for adjusting SVG attributes, without viewTarget, xChannelSelector,
// yChannelSelector and zoomAndPan, which keep their lower-case names here.
constexpr std::string_view SvgAttributeNames[] = {"attributeName",
                                                  "attributeType",
                                                  "baseFrequency",
                                                  "baseProfile",
                                                  "calcMode",
                                                  "clipPathUnits",
                                                  "diffuseConstant",
                                                  "edgeMode",
                                                  "filterUnits",
                                                  "glyphRef",
                                                  "gradientTransform",
                                                  "gradientUnits",
                                                  "kernelMatrix",
                                                  "kernelUnitLength",
                                                  "keyPoints",
                                                  "keySplines",
                                                  "keyTimes",
                                                  "lengthAdjust",
                                                  "limitingConeAngle",
                                                  "markerHeight",
                                                  "markerUnits",
                                                  "markerWidth",
                                                  "maskContentUnits",
                                                  "maskUnits",
                                                  "numOctaves",
                                                  "pathLength",
                                                  "patternContentUnits",
                                                  "patternTransform",
                                                  "patternUnits",
                                                  "pointsAtX",
                                                  "pointsAtY",
                                                  "pointsAtZ",
                                                  "preserveAlpha",
                                                  "preserveAspectRatio",
                                                  "primitiveUnits",
                                                  "refX",
                                                  "refY",
                                                  "repeatCount",
                                                  "repeatDur",
                                                  "requiredExtensions",
                                                  "requiredFeatures",
                                                  "specularConstant",
                                                  "specularExponent",
                                                  "spreadMethod",
                                                  "startOffset",
                                                  "stdDeviation",
                                                  "stitchTiles",
                                                  "surfaceScale",
                                                  "systemLanguage",
                                                  "tableValues",
                                                  "targetX",
                                                  "targetY",
                                                  "textLength",
                                                  "viewBox"};
// AdjustForeignAttributes walks this table from the front, so its order carries no meaning; a name
// added or removed must change the count here.
static_assert(std::size(SvgAttributeNames) == 54);

// Public identifier prefixes that put a document into quirks mode.
constexpr std::string_view QuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0",
    "-//ietf//dtd html 3.",
    "-//ietf//dtd html level",
    "-//ietf//dtd html strict",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer",
    "-//netscape comm. corp.//dtd",
    "-//o'reilly and associates//dtd html",
    "-//softquad software//dtd hotmetal pro",
    "-//softquad//dtd hotmetal pro",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//sun microsystems corp.//dtd hotjava",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html",
};
// The prefixes must be written in lower case: the public identifier is lowered before it is
// compared with them.
static_assert(std::size(QuirksPublicPrefixes) == 29);

bool IsSpace(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// True for an empty string. Testing byte by byte is enough for UTF-8, because the bytes of a
// longer sequence are all 0x80 or above and match no space.
bool IsAllSpace(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return IsSpace(static_cast<uint8_t>(c)); });
}

// substr clamps to the length of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool StartsWithText(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The namespace has to be compared as well, since an SVG title and an HTML title carry the same
// tag id.
bool IsHtml(const Node* n, int32_t tag) { return n->Namespace == nsHtml && n->TagId == tag; }

// Tells whether a scope search must stop at n. Callers test for the element they look for first,
// because that element can be a boundary itself, as a table is in table scope.
bool IsScopeBoundary(const Node* n, int scope) {
  // Select scope is turned round: everything except an HTML optgroup or option ends the search.
  if (scope == scSelect) return !(n->Namespace == nsHtml && (n->TagId == osid_optgroup || n->TagId == osid_option));
  if (scope == scTable)
    return n->Namespace == nsHtml && (n->TagId == osid_html || n->TagId == osid_table || n->TagId == osid_template);
  // The default, button and list-item scopes share the rest and differ only in the extra HTML
  // elements tested below.
  switch (n->Namespace) {
    case nsHtml:
      if (HtmlScopeBoundaries.Has(n->TagId)) return true;
      if (scope == scButton && n->TagId == osid_button) return true;
      if (scope == scListItem && (n->TagId == osid_ol || n->TagId == osid_ul)) return true;
      return false;
    case nsMathMl:
      return MathScopeBoundaries.Has(n->TagId);
    case nsSvg:
      return SvgScopeBoundaries.Has(n->TagId);
  }
  return false;
}

bool IsMathTextIntegrationPoint(const Node* n) { return n->Namespace == nsMathMl && MathTextIntegration.Has(n->TagId); }

// For SVG the tag decides; elsewhere the answer is the flag that InsertElement stored when it made
// the element.
bool IsHtmlIntegrationPoint(const Node* n) {
  if (n->Namespace == nsSvg) return SvgScopeBoundaries.Has(n->TagId);
  return n->HtmlAnnotation;
}

// An annotation-xml element whose encoding makes it an HTML integration point; decided once,
// when the element is made, since the test runs for every token inside it.
bool IsHtmlAnnotation(const Node* n) {
  // The cheap test on namespace and tag comes first, so the encoding is read and lowered for
  // annotation-xml elements alone.
  if (n->Namespace != nsMathMl || n->TagId != osid_annotation_xml) return false;
  const std::string encoding = AsciiLowerCase(n->GetAttribute("encoding"));
  return encoding == "text/html" || encoding == "application/xhtml+xml";
}

// Attribute order does not matter. With equal counts and distinct names within a tag, finding each
// attribute of a in b with the same value is enough; the reverse direction needs no pass of its
// own.
bool SameAttributes(const Node* a, const Node* b) {
  if (a->Attributes.size() != b->Attributes.size()) return false;
  if (a->Attributes.size() > 16) {
    // A tag may carry thousands of attributes: compare through a table, not pair by pair.
    std::unordered_map<std::string_view, std::string_view> values;
    // The views point into the nodes' own strings, which stay unchanged for as long as the table
    // lives.
    for (const auto& attr : b->Attributes) values.emplace(attr.Name, attr.Value);
    for (const auto& attr : a->Attributes) {
      const auto it = values.find(attr.Name);
      if (it == values.end() || it->second != attr.Value) return false;
    }
    return true;
  }
  for (const auto& attr : a->Attributes) {
    const auto it = std::find_if(b->Attributes.begin(), b->Attributes.end(),
                                 [&](const TOrlixHtmlAttribute& o) { return o.Name == attr.Name; });
    if (it == b->Attributes.end() || it->Value != attr.Value) return false;
  }
  return true;
}

// One shared node stands for the markers in the list of formatting elements. It is recognised by
// its address and is not put in the tree or on the stack.
Node* Marker() {
  static Node marker(nkComment);
  return &marker;
}

// GetAttribute answers a reference, so a missing attribute needs an object that outlives the call.
const std::string EmptyString;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Nodes

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through a macro, clang through __has_feature. The inner test
// stands on a line of its own because a compiler without __has_feature could not parse the call.
#define ORLIX_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLIX_NODE_POOL 0
#endif
#endif
#ifndef ORLIX_NODE_POOL
// Reached when neither sanitizer test defined the macro: ordinary builds use the pool.
#define ORLIX_NODE_POOL 1
#endif

// Nodes come from a slab pool (see Orlix.SlabPool.h). Sanitizer builds use the plain allocator
// so that a use-after-free or a leak of a node is still caught.
// No slabs are kept once a tree is gone: they go to the shared region cache, where the document's
// elements and boxes take them up.
using TNodePool = TOrlixSlabPool<sizeof(TOrlixHtmlNode), alignof(TOrlixHtmlNode), 512, 0>;

TNodePool& NodePool() {
  static TNodePool* pool = new TNodePool;  // never destroyed: nodes may outlive static objects
  return *pool;
}

}  // namespace

void* TOrlixHtmlNode::operator new(size_t size) {
  // The pool's slots fit exactly one TOrlixHtmlNode, so a request of another size, as a derived
  // class would make, goes to the general allocator.
  if (!ORLIX_NODE_POOL || size != sizeof(TOrlixHtmlNode)) return ::operator new(size);
  return NodePool().Allocate();
}

void TOrlixHtmlNode::operator delete(void* p, size_t size) {
  if (p == nullptr) return;
  // Must make the same choice as operator new, or memory would go back to an allocator it did not
  // come from; the size argument is what makes that possible.
  if (!ORLIX_NODE_POOL || size != sizeof(TOrlixHtmlNode)) return ::operator delete(p);
  NodePool().Release(p);
}

TOrlixHtmlNode::~TOrlixHtmlNode() {
  // Deep trees are freed without recursion: children are detached onto a work list first, so
  // that each node deleted has none of its own. A leaf (most nodes) has nothing to do.
  if (Children.empty()) return;
  // For a chain a > b > c, deleting a queues b; b is popped, c is queued, and b is deleted without
  // children; then c follows. The destructor of each queued node returns at once, so the call
  // depth does not grow with the depth of the tree.
  std::vector<Node*> work(Children.begin(), Children.end());
  Children.clear();
  while (!work.empty()) {
    Node* n = work.back();
    work.pop_back();
    if (!n->Children.empty()) {
      work.insert(work.end(), n->Children.begin(), n->Children.end());
      n->Children.clear();
    }
    delete n;
  }
}

// Moves a node that already has a parent, this one included: it is taken out first and ends up as
// the last child. From here on this node owns it.
void TOrlixHtmlNode::AppendChild(Node* node) {
  if (node->Parent != nullptr) node->Parent->RemoveChild(node);
  node->Parent = this;
  // Room for four from the start (the smallest pool slot that holds three): most hold few children.
  if (Children.capacity() == 0) Children.reserve(4);
  Children.push_back(node);
}

void TOrlixHtmlNode::InsertBefore(Node* node, Node* ref) {
  // Has to come before the search for ref: when node is already a child here, removing it shifts
  // the positions behind it.
  if (node->Parent != nullptr) node->Parent->RemoveChild(node);
  node->Parent = this;
  // The reference is a table being foster-parented around, nearly always the last child: search
  // from the end so that text and elements piling up before it cost no scan of their own.
  const auto rit = std::find(Children.rbegin(), Children.rend(), ref);
  // A reverse iterator's base() is one place further on, hence the step: with children a and table
  // and ref the table, the result is index 1 and the order becomes a, node, table. A ref that is
  // not a child puts the node at the end.
  Children.insert(rit == Children.rend() ? Children.end() : std::next(rit).base(), node);
}

// Only unlinks: the node is not freed, and the caller has to insert it elsewhere or delete it. A
// node that is no child here changes nothing.
void TOrlixHtmlNode::RemoveChild(Node* node) {
  // Children are usually removed from the end; search from there.
  for (size_t i = Children.size(); i-- > 0;) {
    if (Children[i] == node) {
      Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
      node->Parent = nullptr;
      return;
    }
  }
}

// Appends the children in their order behind those already here. Clearing the other list is what
// passes ownership; left in place, the children would be freed twice.
void TOrlixHtmlNode::MoveChildrenFrom(Node* other) {
  for (Node* child : other->Children) {
    child->Parent = this;
    Children.push_back(child);
  }
  other->Children.clear();
}

// A missing attribute and one with an empty value give the same answer; HasAttribute tells them
// apart.
const std::string& TOrlixHtmlNode::GetAttribute(std::string_view name) const {
  for (const auto& a : Attributes)
    if (a.Name == name) return a.Value;
  return EmptyString;
}

bool TOrlixHtmlNode::HasAttribute(std::string_view name) const {
  return std::any_of(Attributes.begin(), Attributes.end(),
                     [&](const TOrlixHtmlAttribute& a) { return a.Name == name; });
}

// Copies what identifies the element, without parent or children. Formatting elements are reopened
// with such copies, so that each reopened element starts empty.
Node* TOrlixHtmlNode::Clone() const {
  auto* n = new Node(Kind);
  n->Namespace = Namespace;
  n->TagId = TagId;
  n->Name = Name;
  n->Data = Data;
  n->Attributes = Attributes;
  n->HtmlAnnotation = HtmlAnnotation;
  return n;
}

int32_t HtmlTagId(std::string_view lowerName) {
  // The tag names are the first predefined names of the string-id table (and "font", which it
  // lists with the properties): the parser asks for every tag of a page, and a name of up to
  // sixteen bytes is found there by a comparison of two words. No tag name is longer.
  if (lowerName.size() > 16) return -1;
  // The table also holds names that are no tags. An id past the last tag name, font's excepted,
  // therefore counts as unknown, and the element goes by its name alone.
  const int32_t id = FindNameId(lowerName);
  return id <= osid_annotation_xml || id == osid_font ? id : -1;
}

// A builder serves one parse only, since Run moves the document out of it.
std::unique_ptr<TOrlixHtmlNode> Parse(std::string_view html) {
  TOrlixTreeBuilder builder(html);
  return builder.Run();
}

// ---------------------------------------------------------------------------------------------
// Run loop and dispatcher

TOrlixTreeBuilder::TOrlixTreeBuilder(std::string_view html)
    : Tokenizer(html), Document(std::make_unique<Node>(nkDocument)) {
  Stack.reserve(64);
}

TOrlixTreeBuilder::~TOrlixTreeBuilder() = default;

// Each round handles one token, new or repeated. Rules ask for a repeat through ReprocessFlag,
// usually after changing the mode, and the loop ends at an end-of-input token for which no repeat
// was asked.
std::unique_ptr<TOrlixHtmlNode> TOrlixTreeBuilder::Run() {
  int eofCount = 0;
  while (true) {
    // On a repeat Tok and Tag stay as the last rule left them. A rule may have altered them on
    // purpose, as InBodyStartTag does when it turns image into img.
    if (!ReprocessFlag) {
      Tokenizer.NextToken(Tok);
      Tag = Tok.Kind == tkStartTag || Tok.Kind == tkEndTag ? HtmlTagId(Tok.Name) : -1;
    }
    // Cleared before the dispatch, so a rule that wants yet another round has to ask again.
    ReprocessFlag = false;
    // A dropped tag is gone before anything below sees it; it does not use up IgnoreNextLf either.
    // Repeated tokens pass the guard again.
    if ((Tok.Kind == tkStartTag || Tok.Kind == tkEndTag) && !DepthGuardAllows()) continue;
    if (IgnoreNextLf) {
      // The next token that gets here clears the flag whatever it is, so only a line feed directly
      // after the start tag of pre, listing or textarea is dropped.
      IgnoreNextLf = false;
      if (Tok.Kind == tkCharacter && Tok.CodePoint == '\n') {
        // The token may carry more white space after the LF; only the LF goes.
        if (Tok.Data.size() <= 1) continue;
        Tok.Data.erase(0, 1);
        // The rules judge a character token by CodePoint, so it must follow the new first
        // character: a line feed and two spaces become two spaces, and CodePoint becomes a space.
        Tok.CodePoint = static_cast<uint8_t>(Tok.Data[0]);
      }
    }
    Dispatch();
    const Node* current = CurrentNode();
    // Has to be settled before the next token is read: CDATA sections are recognised only while
    // the current node is an SVG or MathML element.
    Tokenizer.SetCdataAllowed(current != nullptr && current->Namespace != nsHtml);
    if (Tok.Kind == tkEof) {
      ++eofCount;
      // Normally the end-of-input token is done when no repeat is asked for; the count ends the
      // loop even if the rules keep asking.
      if (!ReprocessFlag || eofCount > EofReprocessLimit) break;
    }
  }
  ReprocessFlag = false;
  // Needs the stack still filled, because the text goes into the current node; with an empty stack
  // it would land in the document itself.
  FlushText(false);
  Stack.clear();
  return std::move(Document);
}

// True lets the tag through. At the depth limit start tags are dropped and their names noted, so
// that their end tags can be dropped as well and do not close elements that are really open.
bool TOrlixTreeBuilder::GuardDeepTag() {
  if (Stack.size() < DepthLimit) {
    // Once the stack is below the limit again, names noted earlier no longer describe anything and
    // would swallow end tags of real elements.
    DroppedTags.clear();
    return true;
  }
  if (Tok.Kind == tkStartTag) {
    static constexpr TOrlixTagSet Allowed = {
        osid_area,  osid_base,   osid_basefont, osid_bgsound, osid_br,       osid_col,      osid_embed,
        osid_hr,    osid_img,    osid_image,    osid_input,   osid_keygen,   osid_link,     osid_meta,
        osid_param, osid_source, osid_track,    osid_wbr,     osid_style,    osid_script,   osid_textarea,
        osid_title, osid_xmp,    osid_iframe,   osid_noembed, osid_noframes, osid_plaintext};
    // These elements are popped at once or hold nothing but text, so they add at most a level for
    // a moment. image is among them because it is turned into img later.
    if (Stack.size() < DepthHardLimit && Allowed.Has(Tag)) return true;
    if (DroppedTags.size() < DroppedTagRecord) DroppedTags.emplace_back(Tok.Name);
    return false;
  }
  // Searched from the newest name. With div and span noted, an end tag for div matches entry 0 and
  // removes both, as the dropped span inside it counts as closed too.
  for (size_t i = DroppedTags.size(); i-- > 0;) {
    if (DroppedTags[i] == Tok.Name) {
      DroppedTags.resize(i);
      return false;
    }
  }
  // The end tag matches no dropped start tag, so it belongs to an element on the stack.
  return true;
}

// Decides for a foreign current node whether the token still follows the HTML rules. At
// integration points that holds for start tags and characters; comments and end tags stay with the
// foreign rules.
bool TOrlixTreeBuilder::UseModeRules() const {
  const Node* n = CurrentNode();
  if (n == nullptr || n->Namespace == nsHtml || Tok.Kind == tkEof) return true;
  if (IsMathTextIntegrationPoint(n)) {
    // mglyph and malignmark are the two start tags that remain MathML inside a MathML text
    // element.
    if (Tok.Kind == tkStartTag && Tag != osid_mglyph && Tag != osid_malignmark) return true;
    if (Tok.Kind == tkCharacter) return true;
  }
  // An svg element may stand directly in annotation-xml whatever its encoding attribute says.
  if (n->Namespace == nsMathMl && n->TagId == osid_annotation_xml && Tok.Kind == tkStartTag && Tag == osid_svg)
    return true;
  if (IsHtmlIntegrationPoint(n) && (Tok.Kind == tkStartTag || Tok.Kind == tkCharacter)) return true;
  return false;
}

void TOrlixTreeBuilder::Dispatch() {
  // Tags, doctypes and the end of input close a run of text, which must be placed while the
  // current node is still the one it was read in. Characters extend the run, and InsertComment
  // flushes for itself.
  if (Tok.Kind != tkCharacter && Tok.Kind != tkComment) FlushText(false);
  // The rules of the insertion mode apply at once in HTML content, as at the start.
  const Node* current = CurrentNode();
  if (current == nullptr || current->Namespace == nsHtml || UseModeRules())
    ProcessIn(Mode);
  else
    ProcessForeign();
}

// Applies the rules of the given mode without changing Mode. Rules borrow from each other in the
// same manner by calling another mode's method directly, so code in a borrowed method sees the
// caller's Mode.
void TOrlixTreeBuilder::ProcessIn(TOrlixInsertionMode mode) {
  switch (mode) {
    case imInitial:
      return Initial();
    case imBeforeHtml:
      return BeforeHtml();
    case imBeforeHead:
      return BeforeHead();
    case imInHead:
      return InHead();
    case imInHeadNoscript:
      return InHeadNoscript();
    case imAfterHead:
      return AfterHead();
    case imInBody:
      return InBody();
    case imText:
      return Text();
    case imInTable:
      return InTable();
    case imInTableText:
      return InTableText();
    case imInCaption:
      return InCaption();
    case imInColumnGroup:
      return InColumnGroup();
    case imInTableBody:
      return InTableBody();
    case imInRow:
      return InRow();
    case imInCell:
      return InCell();
    case imInSelect:
      return InSelect();
    case imInSelectInTable:
      return InSelectInTable();
    case imInTemplate:
      return InTemplate();
    case imAfterBody:
      return AfterBody();
    case imInFrameset:
      return InFrameset();
    case imAfterFrameset:
      return AfterFrameset();
    case imAfterAfterBody:
      return AfterAfterBody();
    case imAfterAfterFrameset:
      return AfterAfterFrameset();
  }
}

// ---------------------------------------------------------------------------------------------
// Text, elements and comments

void TOrlixTreeBuilder::InsertCharacters() {
  // A null character arrives with empty Data and adds nothing here; ProcessForeign handles it
  // before calling.
  if (Tok.CodePoint == 0 && Tok.Data.empty()) return;
  // Text is only gathered here. It becomes a node at the next flush, so many character tokens end
  // up in a single text node.
  PendingText += Tok.Data;
}

// Fostering applies only when the caller allows it and the current node is a table, a table
// section or a row; inside a cell or caption content stays where it is.
bool TOrlixTreeBuilder::CurrentNeedsFosterParenting(bool foster) const {
  const Node* n = CurrentNode();
  return foster && n != nullptr && n->Namespace == nsHtml && TableContexts.Has(n->TagId);
}

// Finds where content goes that may not stand directly in a table. before is the child to insert
// in front of, or null to append to parent.
void TOrlixTreeBuilder::FosterPlace(Node*& parent, Node*& before) const {
  // Both searches run from the top and keep the first hit, so each index names the innermost open
  // element of its kind, or stays -1.
  ptrdiff_t lastTable = -1, lastTemplate = -1;
  for (size_t i = Stack.size(); i-- > 0;) {
    if (lastTable < 0 && IsHtml(Stack[i], osid_table)) lastTable = static_cast<ptrdiff_t>(i);
    if (lastTemplate < 0 && IsHtml(Stack[i], osid_template)) lastTemplate = static_cast<ptrdiff_t>(i);
  }
  before = nullptr;
  // A template opened inside the table takes the content itself, so that it does not leave the
  // template.
  if (lastTemplate >= 0 && (lastTable < 0 || lastTemplate > lastTable)) {
    parent = Stack[static_cast<size_t>(lastTemplate)];
  } else if (lastTable < 0) {
    // No table is open: the html element at the bottom of the stack takes the content.
    parent = Stack.front();
  } else if (Stack[static_cast<size_t>(lastTable)]->Parent != nullptr) {
    // The usual case: the content goes directly in front of the table, under the table's parent.
    before = Stack[static_cast<size_t>(lastTable)];
    parent = before->Parent;
  } else {
    // The table is not linked into the tree, so the element opened just before it takes the
    // content. Index lastTable - 1 exists because html occupies slot 0.
    parent = Stack[static_cast<size_t>(lastTable) - 1];
  }
}

// Turns the gathered text into a node, or adds it to a text node that already ends the parent, so
// adjacent runs do not become separate nodes.
void TOrlixTreeBuilder::InsertPendingText(bool foster) {
  Node* parent;
  Node* before = nullptr;
  if (Stack.empty()) {
    parent = Document.get();
  } else if (CurrentNeedsFosterParenting(foster)) {
    FosterPlace(parent, before);
  } else {
    parent = CurrentNode();
  }
  // Joining applies to appended text only; text placed in front of a table gets a node of its own.
  if (before == nullptr && !parent->Children.empty()) {
    Node* last = parent->Children.back();
    if (last->Kind == nkText || last->Kind == nkWhitespace) {
      last->Data += PendingText;
      // A white-space node turns into a text node as soon as something else is added to it. The
      // reverse cannot happen, since a text node keeps its earlier characters.
      if (last->Kind == nkWhitespace && !IsAllSpace(PendingText)) last->Kind = nkText;
      PendingText.clear();
      return;
    }
  }
  auto* text = new Node(IsAllSpace(PendingText) ? nkWhitespace : nkText);
  text->Data.assign(PendingText);  // an exact copy; the buffer stays for the next text
  PendingText.clear();
  if (before != nullptr)
    parent->InsertBefore(text, before);
  else
    parent->AppendChild(text);
}

Node* TOrlixTreeBuilder::CreateElement(std::string_view name, int32_t tag, TOrlixNamespace ns,
                                       const std::vector<TOrlixHtmlAttribute>* attributes) const {
  // The node is neither linked nor pushed: until the caller inserts it, nothing else would free
  // it.
  auto* n = new Node(nkElement);
  n->Name = std::string(name);
  n->TagId = tag;
  n->Namespace = ns;
  if (attributes != nullptr) n->Attributes = *attributes;
  return n;
}

// Relies on the FosterParenting member, which InTable sets just while it runs the body rules for a
// misplaced token.
void TOrlixTreeBuilder::InsertNodeAtAppropriatePlace(Node* node) {
  if (CurrentNeedsFosterParenting(FosterParenting)) {
    Node *parent, *before;
    FosterPlace(parent, before);
    if (before != nullptr)
      parent->InsertBefore(node, before);
    else
      parent->AppendChild(node);
  } else {
    CurrentNode()->AppendChild(node);
  }
}

Node* TOrlixTreeBuilder::InsertElement(TOrlixNamespace ns) {
  // Text read before the element has to be in the tree first, or it would end up behind the
  // element or inside it.
  FlushText(FosterParenting);
  // The element takes the token's attributes: no rule reads them after inserting its element.
  Node* n = CreateElement(Tok.Name, Tag, ns, nullptr);
  // After this the token has no attributes left. Rules that depend on one must look before
  // inserting, as InTable does for the type of an input, or ask the returned element.
  n->Attributes = std::move(Tok.Attributes);
  Tok.Attributes.clear();
  // Has to follow the move of the attributes, because it reads the encoding attribute.
  n->HtmlAnnotation = IsHtmlAnnotation(n);
  InsertNodeAtAppropriatePlace(n);
  Stack.push_back(n);
  return n;
}

// For elements the token only implies, such as a missing tbody. The token keeps its attributes,
// because it is usually processed again for its own element.
Node* TOrlixTreeBuilder::InsertElementByName(std::string_view name, int32_t tag) {
  FlushText(FosterParenting);
  Node* n = CreateElement(name, tag, nsHtml, nullptr);
  InsertNodeAtAppropriatePlace(n);
  Stack.push_back(n);
  return n;
}

void TOrlixTreeBuilder::InsertComment(Node* parent) {
  // Keeps the order of text and comment. Comments are not foster-parented: they go into the
  // current node even when that is a table.
  FlushText(false);
  auto* c = new Node(nkComment);
  c->Data = Tok.Data;
  // A null parent means the current node, or the document while no element is open.
  if (parent == nullptr) parent = Stack.empty() ? Document.get() : CurrentNode();
  parent->AppendChild(c);
}

// Opens an element whose content is plain text to the tokenizer. The state must change before the
// next token is read, and the mode must be saved before SwitchTo replaces it; Text returns to the
// saved one. A style met after the head thus returns to AfterHead, although InHead inserted it.
void TOrlixTreeBuilder::InsertRawText(TOrlixTokenizerState state) {
  InsertElement();
  Tokenizer.SetState(state);
  OriginalMode = Mode;
  SwitchTo(imText);
}

// ---------------------------------------------------------------------------------------------
// Stack of open elements

void TOrlixTreeBuilder::PopUntil(int32_t tag) {
  while (!Stack.empty()) {
    const Node* n = Stack.back();
    Stack.pop_back();
    if (IsHtml(n, tag)) return;
  }
}

void TOrlixTreeBuilder::PopUntilOneOf(const TOrlixTagSet& set) {
  while (!Stack.empty()) {
    const Node* n = Stack.back();
    Stack.pop_back();
    if (n->Namespace == nsHtml && set.Has(n->TagId)) return;
  }
}

// In contrast to PopUntil, the element that stops the walk stays open and becomes the current
// node.
void TOrlixTreeBuilder::ClearStackBackTo(const TOrlixTagSet& tags) {
  while (!Stack.empty()) {
    const Node* n = Stack.back();
    if (n->Namespace == nsHtml && tags.Has(n->TagId)) return;
    Stack.pop_back();
  }
}

namespace {
// Shared by all builders, and it may change speed only: with no p open a full walk gives the same
// answer. Being a plain bool, it must not be changed while another thread parses.
bool openPCountShortcut = true;
}  // namespace

void SetOpenPCountShortcut(bool on) { openPCountShortcut = on; }

bool TOrlixTreeBuilder::InScope(int32_t tag, int scope) const {
  // Nearly all block start tags ask for an open p, often deep in the tree; when none is open
  // anywhere, the walk is saved.
  if (tag == osid_p && openPCountShortcut && !Stack.HasOpenP()) return false;
  for (size_t i = Stack.size(); i-- > 0;) {
    const Node* n = Stack[i];
    // Comes before the boundary test because the element sought can be a boundary itself: a table
    // in table scope would otherwise never be found.
    if (IsHtml(n, tag)) return true;
    if (IsScopeBoundary(n, scope)) return false;
  }
  return false;
}

// InScope for a whole set in a single walk, used where any heading or any table section will do.
bool TOrlixTreeBuilder::AnyInScope(const TOrlixTagSet& set, int scope) const {
  for (size_t i = Stack.size(); i-- > 0;) {
    const Node* n = Stack[i];
    if (n->Namespace == nsHtml && set.Has(n->TagId)) return true;
    if (IsScopeBoundary(n, scope)) return false;
  }
  return false;
}

// Looks through the whole stack past every scope boundary; the template rules and the form rules
// need exactly that.
bool TOrlixTreeBuilder::OnStack(int32_t tag) const {
  return std::any_of(Stack.begin(), Stack.end(), [&](const Node* n) { return IsHtml(n, tag); });
}

// Pops elements whose end tag may be left out, stopping at the tag in except. For an li end tag
// with li > p open, the p goes and the li stays for PopUntil to close.
void TOrlixTreeBuilder::GenerateImpliedEndTags(int32_t except) {
  while (!Stack.empty() && ImpliedEndTags.Has(Stack.back()->TagId) && Stack.back()->TagId != except) Stack.pop_back();
}

void TOrlixTreeBuilder::GenerateImpliedEndTagsThoroughly() {
  while (!Stack.empty() && ThoroughEndTags.Has(Stack.back()->TagId)) Stack.pop_back();
}

// Requires an open p, since PopUntil would otherwise empty the stack; callers ask InScope first or
// insert one.
void TOrlixTreeBuilder::ClosePElement() {
  GenerateImpliedEndTags(osid_p);
  PopUntil(osid_p);
}

// Ends the open cell on behalf of a tag that cannot stand inside it. Without a td or th in table
// scope nothing changes, not even the mode.
void TOrlixTreeBuilder::CloseCell() {
  int32_t cell;
  if (InScope(osid_td, scTable))
    cell = osid_td;
  else if (InScope(osid_th, scTable))
    cell = osid_th;
  else
    return;
  GenerateImpliedEndTags();
  PopUntil(cell);
  // Removes the marker that InRow pushed with the cell, along with formatting elements left open
  // in it, so they are not reopened in the next cell.
  ClearFormattingToMarker();
  SwitchTo(imInRow);
}

// Takes one element out from anywhere in the stack and leaves those above it open, which popping
// could not do. An element that is not there is ignored.
void TOrlixTreeBuilder::RemoveFromStack(Node* node) {
  const auto it = std::find(Stack.rbegin(), Stack.rend(), node);
  if (it != Stack.rend()) Stack.erase(std::next(it).base());
}

// Works out the mode from the open elements after a table, select or template was closed. The
// innermost element that decides a mode wins.
void TOrlixTreeBuilder::ResetInsertionMode() {
  for (size_t i = Stack.size(); i-- > 0;) {
    const Node* node = Stack[i];
    const bool last = i == 0;
    if (node->Namespace != nsHtml || !ModeDecidingTags.Has(node->TagId)) {
      if (last) return SwitchTo(imInBody);
      continue;
    }
    switch (node->TagId) {
      case osid_select:
        if (!last) {
          // A select inside a table gets the mode that also reacts to table tags. The search ends
          // at a template, whose content knows nothing of a table outside it.
          for (size_t j = i; j-- > 0;) {
            if (IsHtml(Stack[j], osid_template)) break;
            if (IsHtml(Stack[j], osid_table)) return SwitchTo(imInSelectInTable);
          }
        }
        return SwitchTo(imInSelect);
      case osid_td:
      case osid_th:
        // As the bottom element a cell decides nothing; control then reaches the fallback after
        // the switch.
        if (!last) return SwitchTo(imInCell);
        break;
      case osid_tr:
        return SwitchTo(imInRow);
      case osid_tbody:
      case osid_thead:
      case osid_tfoot:
        return SwitchTo(imInTableBody);
      case osid_caption:
        return SwitchTo(imInCaption);
      case osid_colgroup:
        return SwitchTo(imInColumnGroup);
      case osid_table:
        return SwitchTo(imInTable);
      case osid_template:
        // Returns to the mode the innermost template last chose for its content, see InTemplate.
        return SwitchTo(TemplateModes.empty() ? imInTemplate : TemplateModes.back());
      case osid_head:
        if (!last) return SwitchTo(imInHead);
        break;
      case osid_body:
        return SwitchTo(imInBody);
      case osid_frameset:
        return SwitchTo(imInFrameset);
      case osid_html:
        // Tells from HeadElement whether the head has been made yet.
        return SwitchTo(HeadElement == nullptr ? imBeforeHead : imAfterHead);
      default:
        break;
    }
    // At the bottom of the stack the body rules are the fallback, which ends the walk.
    if (last) return SwitchTo(imInBody);
  }
}

// ---------------------------------------------------------------------------------------------
// List of active formatting elements

void TOrlixTreeBuilder::PushFormatting(Node* node) {
  // first is the index behind the last marker; equal entries in front of it belong to an outer
  // cell, object or template and do not count.
  size_t first = 0;
  for (size_t i = Formatting.size(); i-- > 0;) {
    if (Formatting[i] == Marker()) {
      first = i + 1;
      break;
    }
  }
  size_t same = 0, earliest = 0;
  // Walking downwards leaves earliest at the lowest index, the oldest of the equal entries.
  for (size_t i = Formatting.size(); i-- > first;) {
    const Node* e = Formatting[i];
    if (e->Name == node->Name && e->Namespace == node->Namespace && SameAttributes(e, node)) {
      ++same;
      earliest = i;
    }
  }
  // Keeps at most three equal entries: for a fourth b with the same attributes the oldest leaves
  // the list but stays open on the stack. That bounds how many copies ReconstructFormatting can
  // make per paragraph.
  if (same >= 3) Formatting.erase(Formatting.begin() + static_cast<std::ptrdiff_t>(earliest));
  if (Formatting.size() >= FormattingListCap) Formatting.erase(Formatting.begin());
  Formatting.push_back(node);
}

// Reopens formatting elements that were closed along with a surrounding block, so that b goes on
// in the second paragraph when its end tag comes only there.
void TOrlixTreeBuilder::ReconstructFormatting() {
  if (Formatting.empty()) return;
  auto onStack = [&](const Node* n) { return std::find(Stack.rbegin(), Stack.rend(), n) != Stack.rend(); };
  const Node* lastEntry = Formatting.back();
  // An open last entry, or a marker, means nothing waits to be reopened; for most tokens the work
  // ends here.
  if (lastEntry == Marker() || onStack(lastEntry)) return;
  // Goes back to the first entry of the closed run at the end. With a marker, b and i listed and
  // neither open, i falls from 2 to 1 and stops at the marker; then b is reopened and i inside it.
  size_t i = Formatting.size() - 1;
  while (i > 0 && Formatting[i - 1] != Marker() && !onStack(Formatting[i - 1])) --i;
  for (; i < Formatting.size(); ++i) {
    // At the depth limit the remaining entries stay in the list unopened.
    if (Stack.size() >= DepthLimit) return;
    Node* clone = Formatting[i]->Clone();
    // Earlier text belongs in front of the reopened element and must be placed before that becomes
    // the current node.
    FlushText(false);
    CurrentNode()->AppendChild(clone);
    Stack.push_back(clone);
    // The list must name the copy, as the next end tag has to close that and not the finished
    // original.
    Formatting[i] = clone;
  }
}

// Removes the marker too. Without any marker the list is emptied.
void TOrlixTreeBuilder::ClearFormattingToMarker() {
  while (!Formatting.empty()) {
    const Node* e = Formatting.back();
    Formatting.pop_back();
    if (e == Marker()) return;
  }
}

void TOrlixTreeBuilder::RemoveFromFormatting(Node* node) {
  const auto it = std::find(Formatting.begin(), Formatting.end(), node);
  if (it != Formatting.end()) Formatting.erase(it);
}

// The adoption agency for an end tag of a formatting element. False when no formatting element
// of that name was found.
bool TOrlixTreeBuilder::AdoptionAgency(int32_t tag) {
  // Example: b holds text 1 and an open p with text 2 when the end tag of b arrives. The first
  // round moves p out of b into the body and wraps its content in a copy of b; the second closes
  // the copy. Text that follows goes into p outside any b.
  Node* current = CurrentNode();
  // The element is current but no longer in the list, for instance because PushFormatting dropped
  // it: closing it is all that is needed.
  if (current != nullptr && IsHtml(current, tag) &&
      std::find(Formatting.begin(), Formatting.end(), current) == Formatting.end()) {
    Pop();
    return true;
  }
  // The number of rounds is bounded; deeper misnesting is left as it stands after eight.
  for (int outer = 0; outer < 8; ++outer) {
    // The formatting element: the last entry after the last marker with the subject's name.
    Node* formatting = nullptr;
    size_t formattingIndex = 0;
    for (size_t i = Formatting.size(); i-- > 0;) {
      if (Formatting[i] == Marker()) break;
      if (Formatting[i]->TagId == tag && Formatting[i]->Namespace == nsHtml) {
        formatting = Formatting[i];
        formattingIndex = i;
        break;
      }
    }
    // Nothing found in the first round means there was no such element; in a later round the work
    // is already done.
    if (formatting == nullptr) return outer != 0;
    const auto stackIt = std::find(Stack.begin(), Stack.end(), formatting);
    if (stackIt == Stack.end()) {
      // The element was closed earlier but still listed; removing the entry keeps it from being
      // reopened.
      Formatting.erase(Formatting.begin() + static_cast<std::ptrdiff_t>(formattingIndex));
      return true;
    }
    // The element lies behind a scope boundary, such as the cell around this one: the end tag is
    // ignored and both stack and list stay as they are.
    if (!InScope(tag, scDefault)) return true;
    const size_t formattingPos = static_cast<size_t>(stackIt - Stack.begin());
    Node* furthest = nullptr;
    size_t furthestPos = 0;
    // The furthest block is the first special element above the formatting element, the one
    // nearest to it.
    for (size_t i = formattingPos + 1; i < Stack.size(); ++i) {
      if (SpecialTags.Has(Stack[i]->TagId)) {
        furthest = Stack[i];
        furthestPos = i;
        break;
      }
    }
    if (furthest == nullptr) {
      // No block inside: the formatting element is closed along with everything opened in it.
      Stack.resize(formattingPos);
      Formatting.erase(Formatting.begin() + static_cast<std::ptrdiff_t>(formattingIndex));
      return true;
    }
    // Index formattingPos - 1 is valid because html stays at the bottom of the stack.
    Node* commonAncestor = Stack[formattingPos - 1];
    // The place in the list where the copy of the formatting element will go; each change to the
    // list in front of it has to move it along.
    size_t bookmark = formattingIndex;
    Node* node = furthest;
    Node* lastNode = furthest;
    size_t nodePos = furthestPos;
    for (int inner = 1;; ++inner) {
      // Steps towards the formatting element. Erasing at nodePos shifts only what lies above, so
      // the decrement is right after an erase as well.
      node = Stack[--nodePos];
      if (node == formatting) break;
      auto listIt = std::find(Formatting.begin(), Formatting.end(), node);
      // From the fourth element on, entries leave the list, so they are taken off the stack below
      // and not copied.
      if (inner > 3 && listIt != Formatting.end()) {
        const auto index = static_cast<size_t>(listIt - Formatting.begin());
        Formatting.erase(listIt);
        if (index < bookmark) --bookmark;
        listIt = Formatting.end();
      }
      if (listIt == Formatting.end()) {
        // An element that is not a listed formatting element is closed: it keeps its place in the
        // tree but does not go around the block.
        Stack.erase(Stack.begin() + static_cast<std::ptrdiff_t>(nodePos));
        --furthestPos;
        continue;
      }
      Node* clone = node->Clone();
      *listIt = clone;
      // The copy takes over the original's place in list and stack, so later end tags close the
      // copy.
      Stack.Replace(nodePos, clone);
      node = clone;
      // Only the copy nearest to the block sets the bookmark, directly behind its own entry: the
      // outer element's copy ends up inside it and must come later in the list.
      if (lastNode == furthest) bookmark = static_cast<size_t>(listIt - Formatting.begin()) + 1;
      // Wraps what has been collected so far; AppendChild takes it from its old parent.
      clone->AppendChild(lastNode);
      lastNode = clone;
    }
    FlushText(false);
    // Moves the block, with the copies now around it, out of the formatting element and next to
    // it.
    commonAncestor->AppendChild(lastNode);
    Node* clone = formatting->Clone();
    // Everything in the block goes into the new copy, which then becomes the block's only child.
    // The order matters: appended first, the copy would be moved into itself.
    clone->MoveChildrenFrom(furthest);
    furthest->AppendChild(clone);
    // Formatting element out of the list, the clone in at the bookmark.
    const auto oldIndex =
        static_cast<size_t>(std::find(Formatting.begin(), Formatting.end(), formatting) - Formatting.begin());
    // The index was looked up anew because the inner loop may have erased entries. With b, i
    // listed and the bookmark at 2, taking b out leaves i and moves the bookmark to 1, so the copy
    // of b lands behind i.
    Formatting.erase(Formatting.begin() + static_cast<std::ptrdiff_t>(oldIndex));
    if (oldIndex < bookmark) --bookmark;
    bookmark = std::min(bookmark, Formatting.size());
    Formatting.insert(Formatting.begin() + static_cast<std::ptrdiff_t>(bookmark), clone);
    RemoveFromStack(formatting);
    const auto furthestIt = std::find(Stack.begin(), Stack.end(), furthest);
    // The copy is a child of the block, so it has to stand directly above it on the stack; content
    // that follows goes into it until the next round closes it.
    Stack.insert(furthestIt + 1, clone);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Foreign content

void TOrlixTreeBuilder::AdjustForeignAttributes(TOrlixNamespace ns) {
  for (auto& a : Tok.Attributes) {
    if (ns == nsMathMl) {
      if (a.Name == "definitionurl") a.Name = "definitionURL";
      continue;
    }
    for (const std::string_view svg : SvgAttributeNames) {
      if (SameTextLower(svg, a.Name)) {
        a.Name = std::string(svg);
        break;
      }
    }
  }
}

void TOrlixTreeBuilder::InsertForeignStartTag(TOrlixNamespace ns) {
  AdjustForeignAttributes(ns);
  InsertElement(ns);
  // Foreign elements honour a closing slash, so a path written that way does not stay open. The
  // HTML rules here do not look at it.
  if (Tok.SelfClosing) Pop();
}

void TOrlixTreeBuilder::ProcessForeign() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (Tok.CodePoint == 0 && Tok.Data.empty()) {
        // Foreign content shows a null character as U+FFFD, written in UTF-8; the body rules drop
        // it.
        PendingText += "\xEF\xBF\xBD";
        FramesetOk = false;
        return;
      }
      InsertCharacters();
      if (!IsSpace(Tok.CodePoint)) FramesetOk = false;
      return;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag: {
      // A font start tag leaves foreign content only with one of these attributes; without them it
      // is an ordinary foreign element.
      const bool fontBreakout =
          Tag == osid_font &&
          (std::any_of(Tok.Attributes.begin(), Tok.Attributes.end(), [](const TOrlixHtmlAttribute& a) {
            return a.Name == "color" || a.Name == "face" || a.Name == "size";
          }));
      if (ForeignBreakouts.Has(Tag) || fontBreakout) {
        // Closes foreign elements until the HTML rules apply, at an HTML element or an integration
        // point. On the repeat UseModeRules then sends the tag to the insertion mode.
        while (!Stack.empty()) {
          const Node* n = CurrentNode();
          if (IsMathTextIntegrationPoint(n) || IsHtmlIntegrationPoint(n) || n->Namespace == nsHtml) break;
          Pop();
        }
        ReprocessFlag = true;
        return;
      }
      InsertForeignStartTag(CurrentNode()->Namespace);
      return;
    }
    case tkEndTag: {
      // Tag names and node names are both ASCII lower case already.
      if (CurrentNode()->Name == Tok.Name) {
        Pop();
        return;
      }
      // The current node was compared above, so the walk starts one below it.
      for (size_t i = Stack.size() - 1; i-- > 0;) {
        const Node* n = Stack[i];
        // An HTML element ends the foreign part of the stack; from there the end tag is judged by
        // the insertion mode.
        if (n->Namespace == nsHtml) return ProcessIn(Mode);
        if (n->Name == Tok.Name) {
          Stack.resize(i);
          return;
        }
      }
      return;
    }
    case tkEof:
      return ProcessIn(Mode);
  }
}

// ---------------------------------------------------------------------------------------------
// Quirks mode

void TOrlixTreeBuilder::SetQuirksModeFromDoctype() {
  // Identifiers are compared without regard to case. The tests below run from strongest to weakest
  // and the first match decides.
  const std::string publicId = AsciiLowerCase(Tok.PublicId);
  const std::string systemId = AsciiLowerCase(Tok.SystemId);
  TOrlixQuirksMode mode = qmNoQuirks;
  if (Tok.ForceQuirks || AsciiLowerCase(Tok.Name) != "html") {
    mode = qmQuirks;
  } else if (std::any_of(std::begin(QuirksPublicPrefixes), std::end(QuirksPublicPrefixes),
                         [&](std::string_view p) { return StartsWithText(publicId, p); }) ||
             publicId == "-//w3o//dtd w3 html strict 3.0//en//" || publicId == "-/w3c/dtd html 4.0 transitional/en" ||
             publicId == "html" || systemId == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") {
    mode = qmQuirks;
  } else if (StartsWithText(publicId, "-//w3c//dtd xhtml 1.0 frameset//") ||
             StartsWithText(publicId, "-//w3c//dtd xhtml 1.0 transitional//")) {
    mode = qmLimitedQuirks;
  } else if (StartsWithText(publicId, "-//w3c//dtd html 4.01 frameset//") ||
             StartsWithText(publicId, "-//w3c//dtd html 4.01 transitional//")) {
    // The HTML 4.01 frameset and transitional doctypes mean full quirks without a system
    // identifier and limited quirks with one.
    mode = systemId.empty() ? qmQuirks : qmLimitedQuirks;
  }
  Document->QuirksMode = mode;
}

// ---------------------------------------------------------------------------------------------
// Insertion modes before the body

void TOrlixTreeBuilder::Initial() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return;
      break;
    case tkComment:
      return InsertComment(Document.get());
    case tkDoctype:
      SetQuirksModeFromDoctype();
      return SwitchTo(imBeforeHtml);
    default:
      break;
  }
  // Content began without a doctype, which means quirks. The token itself is not used up and goes
  // on to the next mode.
  Document->QuirksMode = qmQuirks;
  Reprocess(imBeforeHtml);
}

void TOrlixTreeBuilder::BeforeHtml() {
  switch (Tok.Kind) {
    case tkDoctype:
      return;
    case tkComment:
      return InsertComment(Document.get());
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return;
      break;
    case tkStartTag:
      if (Tag == osid_html) {
        // Linked by hand, since InsertElement needs a current node and the stack is still empty.
        Node* html = CreateElement(Tok.Name, Tag, nsHtml, &Tok.Attributes);
        Document->AppendChild(html);
        Stack.push_back(html);
        return SwitchTo(imBeforeHead);
      }
      break;
    case tkEndTag:
      // Of the end tags only these four imply an html element; others are ignored. BeforeHead
      // applies the same rule for the head.
      if (Tag != osid_head && Tag != osid_body && Tag != osid_html && Tag != osid_br) return;
      break;
    case tkEof:
      break;
  }
  // Anything else makes the html element implicitly and is then handled again as its content.
  Node* html = CreateElement("html", osid_html, nsHtml, nullptr);
  Document->AppendChild(html);
  Stack.push_back(html);
  Reprocess(imBeforeHead);
}

void TOrlixTreeBuilder::BeforeHead() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return;
      break;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      // A repeated html tag adds no element; the body rules merge its attributes into the existing
      // one.
      if (Tag == osid_html) return InBody();
      if (Tag == osid_head) {
        // Remembered because AfterHead puts late head content into it and ResetInsertionMode reads
        // it.
        HeadElement = InsertElement();
        return SwitchTo(imInHead);
      }
      break;
    case tkEndTag:
      if (Tag != osid_head && Tag != osid_body && Tag != osid_html && Tag != osid_br) return;
      break;
    case tkEof:
      break;
  }
  HeadElement = InsertElementByName("head", osid_head);
  Reprocess(imInHead);
}

// Also called by other modes for the tags they share with the head, so the cases for those tags
// must not assume that the head is the current node.
void TOrlixTreeBuilder::InHead() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InsertCharacters();
      break;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      switch (Tag) {
        case osid_html:
          return InBody();
        case osid_base:
        case osid_basefont:
        case osid_bgsound:
        case osid_link:
        case osid_meta:
          InsertElement();
          // These elements have no content and leave the stack again at once.
          return Pop();
        case osid_title:
          return InsertRawText(TOrlixTokenizerState::Rcdata);
        case osid_noscript:
          InsertElement();
          return SwitchTo(imInHeadNoscript);
        case osid_noframes:
        case osid_style:
          return InsertRawText(TOrlixTokenizerState::Rawtext);
        case osid_script:
          return InsertRawText(TOrlixTokenizerState::ScriptData);
        case osid_template:
          InsertElement();
          // Keeps formatting elements opened outside from being reopened inside the template, and
          // tells the end tag how far to clear the list.
          Formatting.push_back(Marker());
          FramesetOk = false;
          SwitchTo(imInTemplate);
          // One entry per open template: pushed here, exchanged by InTemplate, removed with the
          // template.
          TemplateModes.push_back(imInTemplate);
          return;
        case osid_head:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (Tag) {
        case osid_head:
          Pop();
          return SwitchTo(imAfterHead);
        case osid_body:
        case osid_html:
        case osid_br:
          break;
        case osid_template:
          if (!OnStack(osid_template)) return;
          // Order matters: the unfinished content is closed first, then the template, its
          // formatting entries and its mode. ResetInsertionMode comes last, since it reads the
          // stack and TemplateModes.
          GenerateImpliedEndTagsThoroughly();
          PopUntil(osid_template);
          ClearFormattingToMarker();
          if (!TemplateModes.empty()) TemplateModes.pop_back();
          return ResetInsertionMode();
        default:
          return;
      }
      break;
    case tkEof:
      break;
  }
  // Text already inserted belongs to the head, even when a character token ends it.
  FlushText(false);
  // Anything else ends the head, whose end tag may be missing, and is handled again behind it.
  Pop();
  Reprocess(imAfterHead);
}

void TOrlixTreeBuilder::InHeadNoscript() {
  switch (Tok.Kind) {
    case tkDoctype:
      return;
    case tkEndTag:
      if (Tag == osid_noscript) {
        Pop();
        return SwitchTo(imInHead);
      }
      if (Tag != osid_br) return;
      break;
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InHead();
      break;
    case tkComment:
      return InHead();
    case tkStartTag:
      switch (Tag) {
        case osid_basefont:
        case osid_bgsound:
        case osid_link:
        case osid_meta:
        case osid_noframes:
        case osid_style:
          return InHead();
        case osid_head:
        case osid_noscript:
          return;
        default:
          break;
      }
      break;
    case tkEof:
      break;
  }
  // Dispatch does not flush for a character token, so white space gathered so far has to go into
  // the noscript before that is closed.
  FlushText(false);
  Pop();
  Reprocess(imInHead);
}

void TOrlixTreeBuilder::AfterHead() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InsertCharacters();
      break;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      switch (Tag) {
        case osid_html:
          return InBody();
        case osid_body:
          InsertElement();
          // An explicit body tag rules out a later frameset; the body implied at the end of this
          // method does not.
          FramesetOk = false;
          return SwitchTo(imInBody);
        case osid_frameset:
          InsertElement();
          return SwitchTo(imInFrameset);
        case osid_base:
        case osid_basefont:
        case osid_bgsound:
        case osid_link:
        case osid_meta:
        case osid_noframes:
        case osid_script:
        case osid_style:
        case osid_template:
        case osid_title: {
          if (HeadElement == nullptr) break;  // cannot happen: the head was made before this mode
          // Head content after the head still belongs in it, so the head is opened again for this
          // token.
          Stack.push_back(HeadElement);
          InHead();
          // InHead may have left a title, script or template open above the head, hence removal
          // from the middle and not a pop.
          RemoveFromStack(HeadElement);
          return;
        }
        case osid_head:
          return;
        default:
          break;
      }
      break;
    case tkEndTag:
      if (Tag == osid_template) return InHead();
      if (Tag != osid_body && Tag != osid_html && Tag != osid_br) return;
      break;
    case tkEof:
      break;
  }
  InsertElementByName("body", osid_body);
  Reprocess(imInBody);
}

// ---------------------------------------------------------------------------------------------
// In body

void TOrlixTreeBuilder::AddMissingAttributes(Node* node) {
  if (Tok.Attributes.empty()) return;
  // Only the html and body elements take attributes this way, but repeated tags may pile up
  // thousands: their names are kept in a set per element, made on first use.
  TAttributeNames& known = node == Stack.front() ? HtmlAttributeNames : BodyAttributeNames;
  // The set is filled from the element once and then kept up to date by the insertion below, so
  // attributes must not be added to these two elements by another way afterwards.
  if (known.Owner != node) {
    known.Owner = node;
    known.Names.clear();
    for (const auto& a : node->Attributes) known.Names.insert(a.Name);
  }
  for (const auto& a : Tok.Attributes)
    if (known.Names.insert(a.Name).second) node->Attributes.push_back(a);
}

void TOrlixTreeBuilder::InBody() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (Tok.CodePoint == 0) return;
      // Must come before the characters are stored, so that they land inside the reopened
      // elements. It flushes earlier text itself when it opens one.
      ReconstructFormatting();
      InsertCharacters();
      // Visible text rules out a later frameset; white space does not.
      if (!IsSpace(Tok.CodePoint)) FramesetOk = false;
      return;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      return InBodyStartTag();
    case tkEndTag:
      return InBodyEndTag();
    case tkEof:
      return;  // the pending text was flushed; the parser stops
  }
}

void TOrlixTreeBuilder::InBodyStartTag() {
  switch (Tag) {
    case osid_html:
      return AddMissingAttributes(Stack.front());
    case osid_base:
    case osid_basefont:
    case osid_bgsound:
    case osid_link:
    case osid_meta:
    case osid_noframes:
    case osid_script:
    case osid_style:
    case osid_template:
    case osid_title:
      return InHead();
    case osid_body:
      // The body always follows html directly when it is open; without one, as inside a lone
      // template, the tag is ignored.
      if (Stack.size() < 2 || !IsHtml(Stack[1], osid_body)) return;
      FramesetOk = false;
      return AddMissingAttributes(Stack[1]);
    case osid_frameset: {
      // A frameset replaces the body as long as nothing in it has cleared FramesetOk.
      if (!FramesetOk || Stack.size() < 2 || !IsHtml(Stack[1], osid_body)) return;
      Node* body = Stack[1];
      if (body->Parent != nullptr) body->Parent->RemoveChild(body);
      // Everything above html lies in the body that is about to be freed. Stack, formatting list,
      // form pointer and attribute names all refer to it and have to be cleared before the delete.
      Stack.resize(1);
      Formatting.clear();
      FormElement = nullptr;
      BodyAttributeNames = {};
      delete body;
      InsertElement();
      return SwitchTo(imInFrameset);
    }
    case osid_address:
    case osid_article:
    case osid_aside:
    case osid_blockquote:
    case osid_center:
    case osid_details:
    case osid_dialog:
    case osid_dir:
    case osid_div:
    case osid_dl:
    case osid_fieldset:
    case osid_figcaption:
    case osid_figure:
    case osid_footer:
    case osid_header:
    case osid_hgroup:
    case osid_main:
    case osid_menu:
    case osid_nav:
    case osid_ol:
    case osid_p:
    case osid_search:
    case osid_section:
    case osid_summary:
    case osid_ul:
      // A block start tag ends an open paragraph: a div after p text becomes the p's sibling.
      // Button scope keeps a p outside a button from being closed from within it.
      if (InScope(osid_p, scButton)) ClosePElement();
      InsertElement();
      return;
    case osid_h1:
    case osid_h2:
    case osid_h3:
    case osid_h4:
    case osid_h5:
    case osid_h6:
      if (InScope(osid_p, scButton)) ClosePElement();
      // Headings do not nest: an h2 directly inside an open h1 closes the h1 first.
      if (CurrentNode()->Namespace == nsHtml && Headings.Has(CurrentNode()->TagId)) Pop();
      InsertElement();
      return;
    case osid_pre:
    case osid_listing:
      if (InScope(osid_p, scButton)) ClosePElement();
      InsertElement();
      IgnoreNextLf = true;
      FramesetOk = false;
      return;
    case osid_form: {
      const bool inTemplate = OnStack(osid_template);
      // Forms do not nest: while one is remembered, a further form tag is ignored. Inside a
      // template forms are neither limited nor remembered.
      if (FormElement != nullptr && !inTemplate) return;
      if (InScope(osid_p, scButton)) ClosePElement();
      Node* form = InsertElement();
      if (!inTemplate) FormElement = form;
      return;
    }
    case osid_li:
    case osid_dd:
    case osid_dt: {
      FramesetOk = false;
      // Looks for an open item to close. Address, div and p are passed over, so an li inside a div
      // closes the item around the div; a nested ul stops the search and leaves the outer item
      // open.
      for (size_t i = Stack.size(); i-- > 0;) {
        const Node* node = Stack[i];
        const bool match = Tag == osid_li ? IsHtml(node, osid_li) : (IsHtml(node, osid_dd) || IsHtml(node, osid_dt));
        if (match) {
          const int32_t name = node->TagId;
          GenerateImpliedEndTags(name);
          PopUntil(name);
          break;
        }
        if (SpecialTags.Has(node->TagId) && !IsHtml(node, osid_address) && !IsHtml(node, osid_div) &&
            !IsHtml(node, osid_p))
          break;
      }
      if (InScope(osid_p, scButton)) ClosePElement();
      InsertElement();
      return;
    }
    case osid_plaintext:
      if (InScope(osid_p, scButton)) ClosePElement();
      InsertElement();
      // The tokenizer reports only text from here on, so the element stays open to the end of the
      // input.
      Tokenizer.SetState(TOrlixTokenizerState::Plaintext);
      return;
    case osid_button:
      // Buttons do not nest: a new one closes the open one along with its content.
      if (InScope(osid_button, scDefault)) {
        GenerateImpliedEndTags();
        PopUntil(osid_button);
      }
      ReconstructFormatting();
      InsertElement();
      FramesetOk = false;
      return;
    case osid_a: {
      // Links do not nest: an a opened since the last marker is closed before the new one starts.
      for (size_t i = Formatting.size(); i-- > 0;) {
        Node* e = Formatting[i];
        if (e == Marker()) break;
        if (IsHtml(e, osid_a)) {
          AdoptionAgency(osid_a);
          // The adoption agency may leave the element in place, for example when it is out of
          // scope. Removing it here as well is harmless when it is already gone.
          RemoveFromFormatting(e);
          RemoveFromStack(e);
          break;
        }
      }
      ReconstructFormatting();
      PushFormatting(InsertElement());
      return;
    }
    case osid_b:
    case osid_big:
    case osid_code:
    case osid_em:
    case osid_font:
    case osid_i:
    case osid_s:
    case osid_small:
    case osid_strike:
    case osid_strong:
    case osid_tt:
    case osid_u:
      ReconstructFormatting();
      PushFormatting(InsertElement());
      return;
    case osid_nobr:
      ReconstructFormatting();
      if (InScope(osid_nobr, scDefault)) {
        AdoptionAgency(osid_nobr);
        // The adoption agency may have closed other formatting elements, which have to be open
        // again around the new nobr.
        ReconstructFormatting();
      }
      PushFormatting(InsertElement());
      return;
    case osid_applet:
    case osid_marquee:
    case osid_object:
      ReconstructFormatting();
      InsertElement();
      // Formatting from outside stops at these elements; their end tags clear the list back to
      // this marker.
      Formatting.push_back(Marker());
      FramesetOk = false;
      return;
    case osid_table:
      // In quirks mode a table may stand inside a paragraph, so the p stays open there.
      if (Document->QuirksMode != qmQuirks && InScope(osid_p, scButton)) ClosePElement();
      InsertElement();
      FramesetOk = false;
      return SwitchTo(imInTable);
    case osid_area:
    case osid_br:
    case osid_embed:
    case osid_img:
    case osid_keygen:
    case osid_wbr:
      ReconstructFormatting();
      InsertElement();
      Pop();
      FramesetOk = false;
      return;
    case osid_input: {
      ReconstructFormatting();
      // The pointer is still good after Pop, as the tree owns the element and the stack only
      // refers to it.
      const Node* input = InsertElement();
      Pop();
      // A hidden input shows nothing, so it does not rule out a later frameset.
      if (!input->HasAttribute("type") || !SameTextLower(input->GetAttribute("type"), "hidden")) FramesetOk = false;
      return;
    }
    case osid_param:
    case osid_source:
    case osid_track:
      InsertElement();
      Pop();
      return;
    case osid_hr:
      if (InScope(osid_p, scButton)) ClosePElement();
      InsertElement();
      Pop();
      FramesetOk = false;
      return;
    case osid_image:
      // image is taken as img: the token is renamed and sent through again, and Run keeps both
      // changes because it fetches no new token.
      Tok.Name = "img";
      Tag = osid_img;
      ReprocessFlag = true;
      return;
    case osid_textarea:
      InsertElement();
      // A textarea is set up like InsertRawText does it, with its first line feed dropped in
      // addition.
      IgnoreNextLf = true;
      Tokenizer.SetState(TOrlixTokenizerState::Rcdata);
      OriginalMode = Mode;
      FramesetOk = false;
      return SwitchTo(imText);
    case osid_xmp:
      if (InScope(osid_p, scButton)) ClosePElement();
      ReconstructFormatting();
      FramesetOk = false;
      return InsertRawText(TOrlixTokenizerState::Rawtext);
    case osid_iframe:
      FramesetOk = false;
      return InsertRawText(TOrlixTokenizerState::Rawtext);
    case osid_noembed:
      return InsertRawText(TOrlixTokenizerState::Rawtext);
    case osid_select:
      ReconstructFormatting();
      InsertElement();
      FramesetOk = false;
      // Mode still names the table mode here, because the table methods call the body rules
      // without switching.
      if (Mode == imInTable || Mode == imInCaption || Mode == imInTableBody || Mode == imInRow || Mode == imInCell)
        return SwitchTo(imInSelectInTable);
      return SwitchTo(imInSelect);
    case osid_optgroup:
    case osid_option:
      if (IsHtml(CurrentNode(), osid_option)) Pop();
      ReconstructFormatting();
      InsertElement();
      return;
    case osid_rb:
    case osid_rtc:
      if (InScope(osid_ruby, scDefault)) GenerateImpliedEndTags();
      InsertElement();
      return;
    case osid_rp:
    case osid_rt:
      // rt and rp may stand inside an rtc, so that stays open, while rb and rtc above close it.
      if (InScope(osid_ruby, scDefault)) GenerateImpliedEndTags(osid_rtc);
      InsertElement();
      return;
    case osid_math:
      ReconstructFormatting();
      return InsertForeignStartTag(nsMathMl);
    case osid_svg:
      ReconstructFormatting();
      return InsertForeignStartTag(nsSvg);
    case osid_caption:
    case osid_col:
    case osid_colgroup:
    case osid_frame:
    case osid_head:
    case osid_tbody:
    case osid_td:
    case osid_tfoot:
    case osid_th:
    case osid_thead:
    case osid_tr:
      // Parts of a table, a head or a frame without their context are ignored and their content
      // goes on as if the tag were not there.
      return;
    default:
      // Takes unknown elements too, whose Tag is -1.
      ReconstructFormatting();
      InsertElement();
      return;
  }
}

void TOrlixTreeBuilder::InBodyEndTag() {
  switch (Tag) {
    case osid_template:
      return InHead();
    case osid_body:
      // The body stays on the stack, so content after its end tag still finds it when AfterBody
      // returns to the body rules.
      if (InScope(osid_body, scDefault)) SwitchTo(imAfterBody);
      return;
    case osid_html:
      // Acts as a body end tag first; the repeat in AfterBody then consumes the html end tag
      // itself.
      if (InScope(osid_body, scDefault)) Reprocess(imAfterBody);
      return;
    case osid_address:
    case osid_article:
    case osid_aside:
    case osid_blockquote:
    case osid_button:
    case osid_center:
    case osid_details:
    case osid_dialog:
    case osid_dir:
    case osid_div:
    case osid_dl:
    case osid_fieldset:
    case osid_figcaption:
    case osid_figure:
    case osid_footer:
    case osid_header:
    case osid_hgroup:
    case osid_listing:
    case osid_main:
    case osid_menu:
    case osid_nav:
    case osid_ol:
    case osid_pre:
    case osid_search:
    case osid_section:
    case osid_summary:
    case osid_ul:
      // Without a matching open element in scope the end tag is ignored; otherwise what was opened
      // inside it is closed with it.
      if (!InScope(Tag, scDefault)) return;
      GenerateImpliedEndTags();
      PopUntil(Tag);
      return;
    case osid_form:
      if (!OnStack(osid_template)) {
        Node* form = FormElement;
        // Forgotten even when the form proves out of scope, so that a new form can start.
        FormElement = nullptr;
        if (form == nullptr || !InScope(osid_form, scDefault)) return;
        GenerateImpliedEndTags();
        // Only the form leaves the stack: a div opened inside it and not yet closed stays open.
        RemoveFromStack(form);
        return;
      }
      if (!InScope(osid_form, scDefault)) return;
      GenerateImpliedEndTags();
      PopUntil(osid_form);
      return;
    case osid_p:
      if (!InScope(osid_p, scButton)) {
        // A p end tag without an open p produces an empty paragraph.
        InsertElementByName("p", osid_p);
      }
      ClosePElement();
      return;
    case osid_li:
      // List-item scope ends at ol and ul, so an end tag in a nested list does not close the outer
      // item.
      if (!InScope(osid_li, scListItem)) return;
      GenerateImpliedEndTags(osid_li);
      PopUntil(osid_li);
      return;
    case osid_dd:
    case osid_dt:
      if (!InScope(Tag, scDefault)) return;
      GenerateImpliedEndTags(Tag);
      PopUntil(Tag);
      return;
    case osid_h1:
    case osid_h2:
    case osid_h3:
    case osid_h4:
    case osid_h5:
    case osid_h6:
      // Any heading end tag closes the nearest open heading: an h3 end tag also ends an h1.
      if (!AnyInScope(Headings, scDefault)) return;
      GenerateImpliedEndTags();
      PopUntilOneOf(Headings);
      return;
    case osid_a:
    case osid_b:
    case osid_big:
    case osid_code:
    case osid_em:
    case osid_font:
    case osid_i:
    case osid_nobr:
    case osid_s:
    case osid_small:
    case osid_strike:
    case osid_strong:
    case osid_tt:
    case osid_u:
      AdoptionAgency(Tag);
      return;
    case osid_applet:
    case osid_marquee:
    case osid_object:
      if (!InScope(Tag, scDefault)) return;
      GenerateImpliedEndTags();
      PopUntil(Tag);
      ClearFormattingToMarker();
      return;
    case osid_br:
      // A br end tag is treated as a br start tag without attributes; Tag already names br.
      Tok.Kind = tkStartTag;
      Tok.Attributes.clear();
      Tok.SelfClosing = false;
      return InBodyStartTag();
    default:
      return AnyOtherEndTag();
  }
}

void TOrlixTreeBuilder::AnyOtherEndTag() {
  for (size_t i = Stack.size(); i-- > 0;) {
    const Node* node = Stack[i];
    // Compares names and not ids, as elements unknown to the table all have id -1.
    if (node->Namespace == nsHtml && node->Name == Tok.Name) {
      // -2 is no element's id, so for an unknown tag nothing is excepted. The matching node itself
      // is not popped here, which keeps index i valid for the resize.
      GenerateImpliedEndTags(Tag >= 0 ? Tag : -2);
      // Pop the node and everything above it.
      Stack.resize(i);
      return;
    }
    // A special element shields what lies below it: with span > div open, a span end tag is
    // ignored.
    if (SpecialTags.Has(node->TagId)) return;
  }
}

void TOrlixTreeBuilder::Text() {
  switch (Tok.Kind) {
    case tkCharacter:
      return InsertCharacters();
    case tkEof:
      // The input ended inside the element: it is closed, and the saved mode gets the end-of-input
      // token as well.
      Pop();
      return Reprocess(OriginalMode);
    case tkEndTag:
      Pop();
      return SwitchTo(OriginalMode);
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Tables

void TOrlixTreeBuilder::InTable() {
  switch (Tok.Kind) {
    case tkCharacter: {
      const Node* n = CurrentNode();
      if (n->Namespace == nsHtml && TableContexts.Has(n->TagId)) {
        PendingTableText.clear();
        PendingTableTextHasNonSpace = false;
        // InTableBody and InRow come here too, so the mode saved is the one to return to, not
        // necessarily imInTable.
        OriginalMode = Mode;
        return Reprocess(imInTableText);
      }
      break;
    }
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      switch (Tag) {
        case osid_caption:
          ClearStackBackTo(TableContextStops);
          // Pushed ahead of the caption, so that formatting inside it stays separate from
          // formatting outside.
          Formatting.push_back(Marker());
          InsertElement();
          return SwitchTo(imInCaption);
        case osid_colgroup:
          ClearStackBackTo(TableContextStops);
          InsertElement();
          return SwitchTo(imInColumnGroup);
        case osid_col:
          ClearStackBackTo(TableContextStops);
          // Missing levels are made one at a time and the token repeated: a td directly in a table
          // gets its tbody here, its tr in InTableBody and becomes a cell in InRow.
          InsertElementByName("colgroup", osid_colgroup);
          return Reprocess(imInColumnGroup);
        case osid_tbody:
        case osid_tfoot:
        case osid_thead:
          ClearStackBackTo(TableContextStops);
          InsertElement();
          return SwitchTo(imInTableBody);
        case osid_td:
        case osid_th:
        case osid_tr:
          ClearStackBackTo(TableContextStops);
          InsertElementByName("tbody", osid_tbody);
          return Reprocess(imInTableBody);
        case osid_table:
          if (!InScope(osid_table, scTable)) return;
          // A table start tag directly in a table closes the open one; the repeat then opens the
          // new one beside it.
          PopUntil(osid_table);
          ResetInsertionMode();
          ReprocessFlag = true;
          return;
        case osid_style:
        case osid_script:
        case osid_template:
          return InHead();
        case osid_input: {
          // Has to read the type before InsertElement takes the attributes from the token. Only a
          // hidden input may stand in a table; others are foster-parented below.
          const auto type = std::find_if(Tok.Attributes.begin(), Tok.Attributes.end(),
                                         [](const TOrlixHtmlAttribute& a) { return a.Name == "type"; });
          if (type == Tok.Attributes.end() || !SameTextLower(type->Value, "hidden")) break;
          InsertElement();
          return Pop();
        }
        case osid_form:
          if (OnStack(osid_template) || FormElement != nullptr) return;
          // The form is closed at once and stays empty in the table, but FormElement keeps it as
          // the current form.
          FormElement = InsertElement();
          return Pop();
        default:
          break;
      }
      break;
    case tkEndTag:
      switch (Tag) {
        case osid_table:
          if (!InScope(osid_table, scTable)) return;
          PopUntil(osid_table);
          return ResetInsertionMode();
        case osid_body:
        case osid_caption:
        case osid_col:
        case osid_colgroup:
        case osid_html:
        case osid_tbody:
        case osid_td:
        case osid_tfoot:
        case osid_th:
        case osid_thead:
        case osid_tr:
          return;
        case osid_template:
          return InHead();
        default:
          break;
      }
      break;
    case tkEof:
      return InBody();
  }
  // Whatever does not fit a table follows the body rules, with its insertions redirected to the
  // place FosterPlace finds. The flag covers this one token.
  FosterParenting = true;
  InBody();
  FosterParenting = false;
}

void TOrlixTreeBuilder::InTableText() {
  if (Tok.Kind == tkCharacter) {
    if (Tok.CodePoint == 0 && Tok.Data.empty()) return;
    PendingTableText += Tok.Data;
    if (!IsSpace(Tok.CodePoint)) PendingTableTextHasNonSpace = true;
    return;
  }
  PendingText += PendingTableText;
  // One character that is no space sends the whole run, its spaces included, out in front of the
  // table. Pure white space stays pending and is placed in the table by the next flush.
  if (PendingTableTextHasNonSpace) FlushText(true);
  PendingTableText.clear();
  PendingTableTextHasNonSpace = false;
  // The token that ended the run has not been handled yet; it goes to the mode saved by InTable.
  Reprocess(OriginalMode);
}

void TOrlixTreeBuilder::InCaption() {
  const bool start = Tok.Kind == tkStartTag, end = Tok.Kind == tkEndTag;
  if (end && Tag == osid_caption) {
    if (!InScope(osid_caption, scTable)) return;
    GenerateImpliedEndTags();
    PopUntil(osid_caption);
    ClearFormattingToMarker();
    return SwitchTo(imInTable);
  }
  static constexpr TOrlixTagSet TableStarts = {osid_caption, osid_col, osid_colgroup, osid_tbody, osid_td,
                                               osid_tfoot,   osid_th,  osid_thead,    osid_tr};
  // Tags that belong to the surrounding table end the caption first and are then handled again by
  // the table rules.
  if ((start && TableStarts.Has(Tag)) || (end && Tag == osid_table)) {
    if (!InScope(osid_caption, scTable)) return;
    GenerateImpliedEndTags();
    PopUntil(osid_caption);
    ClearFormattingToMarker();
    return Reprocess(imInTable);
  }
  static constexpr TOrlixTagSet IgnoredEnds = {osid_body, osid_col,   osid_colgroup, osid_html,  osid_tbody,
                                               osid_td,   osid_tfoot, osid_th,       osid_thead, osid_tr};
  if (end && IgnoredEnds.Has(Tag)) return;
  InBody();
}

void TOrlixTreeBuilder::InColumnGroup() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InsertCharacters();
      break;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      if (Tag == osid_html) return InBody();
      if (Tag == osid_col) {
        // A col has no content and leaves the stack at once.
        InsertElement();
        return Pop();
      }
      if (Tag == osid_template) return InHead();
      break;
    case tkEndTag:
      if (Tag == osid_colgroup) {
        if (!IsHtml(CurrentNode(), osid_colgroup)) return;
        Pop();
        return SwitchTo(imInTable);
      }
      if (Tag == osid_col) return;
      if (Tag == osid_template) return InHead();
      break;
    case tkEof:
      return InBody();
  }
  // The current node may be a template and not a colgroup; then there is nothing to close and the
  // token is ignored.
  if (!IsHtml(CurrentNode(), osid_colgroup)) return;
  // A character token reaches this point without a flush, and the white space gathered so far
  // belongs in the colgroup.
  FlushText(false);
  Pop();
  Reprocess(imInTable);
}

void TOrlixTreeBuilder::InTableBody() {
  const bool start = Tok.Kind == tkStartTag, end = Tok.Kind == tkEndTag;
  const auto clear = [&] { ClearStackBackTo(TableBodyContextStops); };
  if (start && Tag == osid_tr) {
    // Closes leftovers above the section, so that the new row becomes the section's direct child.
    clear();
    InsertElement();
    return SwitchTo(imInRow);
  }
  if (start && (Tag == osid_th || Tag == osid_td)) {
    clear();
    InsertElementByName("tr", osid_tr);
    return Reprocess(imInRow);
  }
  if (end && TableSections.Has(Tag)) {
    if (!InScope(Tag, scTable)) return;
    clear();
    Pop();
    return SwitchTo(imInTable);
  }
  static constexpr TOrlixTagSet SectionEnders = {osid_caption, osid_col,   osid_colgroup,
                                                 osid_tbody,   osid_tfoot, osid_thead};
  if ((start && SectionEnders.Has(Tag)) || (end && Tag == osid_table)) {
    // Ignored unless a section is open in this table; otherwise the section ends and the table
    // rules take the token.
    if (!AnyInScope(TableSections, scTable)) return;
    clear();
    Pop();
    return Reprocess(imInTable);
  }
  static constexpr TOrlixTagSet IgnoredEnds = {osid_body, osid_caption, osid_col, osid_colgroup,
                                               osid_html, osid_td,      osid_th,  osid_tr};
  if (end && IgnoredEnds.Has(Tag)) return;
  InTable();
}

void TOrlixTreeBuilder::InRow() {
  const bool start = Tok.Kind == tkStartTag, end = Tok.Kind == tkEndTag;
  const auto clear = [&] { ClearStackBackTo(TableRowContextStops); };
  if (start && (Tag == osid_th || Tag == osid_td)) {
    clear();
    InsertElement();
    SwitchTo(imInCell);
    // Formatting elements opened in the cell end with it: each way of closing the cell clears the
    // list back to this marker.
    Formatting.push_back(Marker());
    return;
  }
  if (end && Tag == osid_tr) {
    if (!InScope(osid_tr, scTable)) return;
    clear();
    Pop();
    return SwitchTo(imInTableBody);
  }
  static constexpr TOrlixTagSet RowEnders = {osid_caption, osid_col,   osid_colgroup, osid_tbody,
                                             osid_tfoot,   osid_thead, osid_tr};
  if ((start && RowEnders.Has(Tag)) || (end && Tag == osid_table)) {
    if (!InScope(osid_tr, scTable)) return;
    clear();
    // After the clear the row is the current node, so one pop closes it. The table-body rules then
    // judge the token again.
    Pop();
    return Reprocess(imInTableBody);
  }
  if (end && TableSections.Has(Tag)) {
    // Both the named section and a row must be open. Only the row is closed here; the repeat
    // closes the section.
    if (!InScope(Tag, scTable) || !InScope(osid_tr, scTable)) return;
    clear();
    Pop();
    return Reprocess(imInTableBody);
  }
  static constexpr TOrlixTagSet IgnoredEnds = {osid_body, osid_caption, osid_col, osid_colgroup,
                                               osid_html, osid_td,      osid_th};
  if (end && IgnoredEnds.Has(Tag)) return;
  InTable();
}

void TOrlixTreeBuilder::InCell() {
  const bool start = Tok.Kind == tkStartTag, end = Tok.Kind == tkEndTag;
  if (end && (Tag == osid_td || Tag == osid_th)) {
    if (!InScope(Tag, scTable)) return;
    GenerateImpliedEndTags();
    PopUntil(Tag);
    ClearFormattingToMarker();
    return SwitchTo(imInRow);
  }
  static constexpr TOrlixTagSet CellEnders = {osid_caption, osid_col, osid_colgroup, osid_tbody, osid_td,
                                              osid_tfoot,   osid_th,  osid_thead,    osid_tr};
  if (start && CellEnders.Has(Tag)) {
    if (!InScope(osid_td, scTable) && !InScope(osid_th, scTable)) return;
    CloseCell();
    // CloseCell has already switched to the row rules, so a repeat is all that is left to ask for.
    ReprocessFlag = true;
    return;
  }
  if (end && (Tag == osid_body || Tag == osid_caption || Tag == osid_col || Tag == osid_colgroup || Tag == osid_html))
    return;
  if (end && (Tag == osid_table || TableSections.Has(Tag) || Tag == osid_tr)) {
    // The end tag of a row, section or table that is not open must not close the cell.
    if (!InScope(Tag, scTable)) return;
    CloseCell();
    ReprocessFlag = true;
    return;
  }
  InBody();
}

// ---------------------------------------------------------------------------------------------
// Select

void TOrlixTreeBuilder::InSelect() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (Tok.CodePoint == 0) return;
      return InsertCharacters();
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      switch (Tag) {
        case osid_html:
          return InBody();
        case osid_option:
          // Options do not nest: a new one closes the one before it.
          if (IsHtml(CurrentNode(), osid_option)) Pop();
          InsertElement();
          return;
        case osid_optgroup:
          if (IsHtml(CurrentNode(), osid_option)) Pop();
          if (IsHtml(CurrentNode(), osid_optgroup)) Pop();
          InsertElement();
          return;
        case osid_select:
          if (!InScope(osid_select, scSelect)) return;
          // A select start tag inside a select acts as its end tag and is then used up, not
          // repeated.
          PopUntil(osid_select);
          return ResetInsertionMode();
        case osid_input:
        case osid_keygen:
        case osid_textarea:
          if (!InScope(osid_select, scSelect)) return;
          PopUntil(osid_select);
          ResetInsertionMode();
          // These controls cannot stand in a select: it is closed, and the tag is handled again
          // outside it.
          ReprocessFlag = true;
          return;
        case osid_script:
        case osid_template:
          return InHead();
        default:
          return;
      }
    case tkEndTag:
      switch (Tag) {
        case osid_template:
          return InHead();
        case osid_optgroup:
          // Closes an option left open directly inside the group first, so that the group becomes
          // the current node.
          if (IsHtml(CurrentNode(), osid_option) && Stack.size() >= 2 && IsHtml(Stack[Stack.size() - 2], osid_optgroup))
            Pop();
          if (IsHtml(CurrentNode(), osid_optgroup)) Pop();
          return;
        case osid_option:
          if (IsHtml(CurrentNode(), osid_option)) Pop();
          return;
        case osid_select:
          if (!InScope(osid_select, scSelect)) return;
          PopUntil(osid_select);
          return ResetInsertionMode();
        default:
          return;
      }
    case tkEof:
      return InBody();
  }
}

void TOrlixTreeBuilder::InSelectInTable() {
  static constexpr TOrlixTagSet TableTags = {osid_caption, osid_table, osid_tbody, osid_tfoot,
                                             osid_thead,   osid_tr,    osid_td,    osid_th};
  if (Tok.Kind == tkStartTag && TableTags.Has(Tag)) {
    // A table tag ends the select without an end tag; ResetInsertionMode then finds the table mode
    // the repeat needs.
    PopUntil(osid_select);
    ResetInsertionMode();
    ReprocessFlag = true;
    return;
  }
  if (Tok.Kind == tkEndTag && TableTags.Has(Tag)) {
    // An end tag may end the select only if its element is open in this table.
    if (!InScope(Tag, scTable)) return;
    PopUntil(osid_select);
    ResetInsertionMode();
    ReprocessFlag = true;
    return;
  }
  InSelect();
}

// ---------------------------------------------------------------------------------------------
// Template, after body, frameset

void TOrlixTreeBuilder::InTemplate() {
  switch (Tok.Kind) {
    case tkCharacter:
    case tkComment:
    case tkDoctype:
      return InBody();
    case tkStartTag: {
      TOrlixInsertionMode next;
      switch (Tag) {
        case osid_base:
        case osid_basefont:
        case osid_bgsound:
        case osid_link:
        case osid_meta:
        case osid_noframes:
        case osid_script:
        case osid_style:
        case osid_template:
        case osid_title:
          return InHead();
        case osid_caption:
        case osid_colgroup:
        case osid_tbody:
        case osid_tfoot:
        case osid_thead:
          next = imInTable;
          break;
        case osid_col:
          next = imInColumnGroup;
          break;
        case osid_tr:
          next = imInTableBody;
          break;
        case osid_td:
        case osid_th:
          next = imInRow;
          break;
        default:
          next = imInBody;
          break;
      }
      // The first tag that needs a context decides how the template's content is read, and
      // replacing the entry makes ResetInsertionMode return to that choice. A tr selects the
      // table-body rules, a td the row rules.
      if (!TemplateModes.empty()) TemplateModes.pop_back();
      TemplateModes.push_back(next);
      return Reprocess(next);
    }
    case tkEndTag:
      if (Tag == osid_template) return InHead();
      return;
    case tkEof:
      // Without an open template parsing may stop. Otherwise one template is closed per round and
      // the end-of-input token repeated for what lies around it.
      if (!OnStack(osid_template)) return;
      PopUntil(osid_template);
      ClearFormattingToMarker();
      if (!TemplateModes.empty()) TemplateModes.pop_back();
      ResetInsertionMode();
      ReprocessFlag = true;
      return;
  }
}

void TOrlixTreeBuilder::AfterBody() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InBody();
      break;
    case tkComment:
      // A comment after the body goes into html, the bottom of the stack, although the body is
      // still open on it.
      return InsertComment(Stack.front());
    case tkDoctype:
      return;
    case tkStartTag:
      if (Tag == osid_html) return InBody();
      break;
    case tkEndTag:
      if (Tag == osid_html) return SwitchTo(imAfterAfterBody);
      break;
    case tkEof:
      return;
  }
  // Other content returns to the body rules and lands in the body, which was never popped.
  Reprocess(imInBody);
}

void TOrlixTreeBuilder::InFrameset() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InsertCharacters();
      return;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      switch (Tag) {
        case osid_html:
          return InBody();
        case osid_frameset:
          InsertElement();
          return;
        case osid_frame:
          InsertElement();
          return Pop();
        case osid_noframes:
          return InHead();
        default:
          return;
      }
    case tkEndTag:
      if (Tag == osid_frameset) {
        // With html as the current node no frameset is open, and html must stay on the stack.
        if (IsHtml(CurrentNode(), osid_html)) return;
        Pop();
        // A nested frameset leaves its parent current, so the mode changes only after the
        // outermost one.
        if (!IsHtml(CurrentNode(), osid_frameset)) SwitchTo(imAfterFrameset);
      }
      return;
    case tkEof:
      return;
  }
}

void TOrlixTreeBuilder::AfterFrameset() {
  switch (Tok.Kind) {
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InsertCharacters();
      return;
    case tkComment:
      return InsertComment();
    case tkDoctype:
      return;
    case tkStartTag:
      if (Tag == osid_html) return InBody();
      if (Tag == osid_noframes) return InHead();
      return;
    case tkEndTag:
      if (Tag == osid_html) SwitchTo(imAfterAfterFrameset);
      return;
    case tkEof:
      return;
  }
}

void TOrlixTreeBuilder::AfterAfterBody() {
  switch (Tok.Kind) {
    case tkComment:
      // After the html end tag comments belong to the document itself, beside the html element.
      return InsertComment(Document.get());
    case tkDoctype:
      return InBody();
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InBody();
      break;
    case tkStartTag:
      if (Tag == osid_html) return InBody();
      break;
    case tkEof:
      return;
    default:
      break;
  }
  // Content this late is still accepted: it goes back to the body rules like content after the
  // body end tag.
  Reprocess(imInBody);
}

void TOrlixTreeBuilder::AfterAfterFrameset() {
  switch (Tok.Kind) {
    case tkComment:
      return InsertComment(Document.get());
    case tkDoctype:
      return InBody();
    case tkCharacter:
      if (IsSpace(Tok.CodePoint)) return InBody();
      return;
    case tkStartTag:
      if (Tag == osid_html) return InBody();
      if (Tag == osid_noframes) return InHead();
      return;
    default:
      // End tags and the end of input come here too; asking for no repeat is what lets Run finish.
      return;
  }
}
