// The HTML tree builder: turns the tokens of TOrlixTokenizer into a tree of TOrlixHtmlNode as the
// tree construction section of the WHATWG HTML standard prescribes for a whole document (the
// edition with the "in select" and "in select in table" insertion modes), with the scripting flag
// off, no fragment case, no DOCTYPE node, no template contents (a template's children are
// ordinary children), no encoding sniffing (the text is UTF-8) and no parse errors reported.
// Hostile input is bounded: at most 520 open elements (the depth guard), 16 active formatting
// elements, and at most 576 reprocessings of the end of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ui/orlix/dom/Orlix.HtmlTokenizer.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/dom/Orlix.StringId.h"

struct TOrlixTagSet;

enum TOrlixHtmlNodeKind : uint8_t { nkDocument, nkElement, nkText, nkWhitespace, nkComment };
enum TOrlixNamespace : uint8_t { nsHtml, nsSvg, nsMathMl };
enum TOrlixQuirksMode : uint8_t { qmNoQuirks, qmQuirks, qmLimitedQuirks };

enum TOrlixInsertionMode : uint8_t {
  imInitial,
  imBeforeHtml,
  imBeforeHead,
  imInHead,
  imInHeadNoscript,
  imAfterHead,
  imInBody,
  imText,
  imInTable,
  imInTableText,
  imInCaption,
  imInColumnGroup,
  imInTableBody,
  imInRow,
  imInCell,
  imInSelect,
  imInSelectInTable,
  imInTemplate,
  imAfterBody,
  imInFrameset,
  imAfterFrameset,
  imAfterAfterBody,
  imAfterAfterFrameset,
};

// One node of the parse tree; the parent owns its children. A text node whose text is only space,
// tab, LF, CR and FF is nkWhitespace.
class TOrlixHtmlNode {
 public:
  explicit TOrlixHtmlNode(TOrlixHtmlNodeKind kind) : Kind(kind) {}
  ~TOrlixHtmlNode();
  TOrlixHtmlNode(const TOrlixHtmlNode&) = delete;
  TOrlixHtmlNode& operator=(const TOrlixHtmlNode&) = delete;
  // Nodes come from a pool of slabs (a parse makes tens of thousands of them).
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  TOrlixHtmlNodeKind Kind;
  TOrlixNamespace Namespace = nsHtml;
  TOrlixQuirksMode QuirksMode = qmNoQuirks;  // meaningful on the document node only
  bool HtmlAnnotation = false;               // a MathML annotation-xml that holds HTML (set by the parser)
  int32_t TagId = -1;                        // the TOrlixStringId of a known tag name (0..151, or osid_font), else -1
  std::string Name;                          // element name, ASCII lower case, never adjusted for SVG
  std::string Data;                          // text of a text, whitespace or comment node
  std::vector<TOrlixHtmlAttribute> Attributes;
  // Owned. The lists come from the pools by size: a parse makes one for every element.
  std::vector<TOrlixHtmlNode*, TOrlixSizedPoolAllocator<TOrlixHtmlNode*>> Children;
  TOrlixHtmlNode* Parent = nullptr;

  // Takes the node from its parent (if any) and appends it.
  void AppendChild(TOrlixHtmlNode* node);
  // Takes the node from its parent and inserts it before ref; appends when ref is no child.
  void InsertBefore(TOrlixHtmlNode* node, TOrlixHtmlNode* ref);
  // Unlinks the child; the node is not freed.
  void RemoveChild(TOrlixHtmlNode* node);
  // Moves all children of other, in order, to the end of this node's children.
  void MoveChildrenFrom(TOrlixHtmlNode* other);
  // The first attribute of that exact name; empty when none.
  const std::string& GetAttribute(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  // Same kind, name, text, namespace and attributes; no children, no parent.
  TOrlixHtmlNode* Clone() const;
};

// The TOrlixStringId of a known HTML, SVG or MathML tag name (ids 0..151, and osid_font for
// "font"), or -1. A find in the string-id table that never adds a name; the table's thread rule
// holds for it (the GUI thread, where documents are parsed).
int32_t HtmlTagId(std::string_view lowerName);

// Parses a whole document. Never fails; the caller owns the tree.
std::unique_ptr<TOrlixHtmlNode> Parse(std::string_view html);

// The stack of open elements, which counts the HTML p elements on it: whether a p is in button
// scope is asked at the start tag of every div, paragraph, list and heading, and with no p open
// the count answers without a walk down the stack. Every change goes through these members, so
// the count cannot fall out of step (an entry is replaced only through Replace).
class TOrlixOpenElements {
 public:
  using TList = std::vector<TOrlixHtmlNode*>;
  using const_iterator = TList::const_iterator;
  using const_reverse_iterator = TList::const_reverse_iterator;

  void reserve(size_t n) { List.reserve(n); }
  bool empty() const { return List.empty(); }
  size_t size() const { return List.size(); }
  TOrlixHtmlNode* operator[](size_t i) const { return List[i]; }
  TOrlixHtmlNode* front() const { return List.front(); }
  TOrlixHtmlNode* back() const { return List.back(); }
  const_iterator begin() const { return List.begin(); }
  const_iterator end() const { return List.end(); }
  const_reverse_iterator rbegin() const { return List.rbegin(); }
  const_reverse_iterator rend() const { return List.rend(); }

  void push_back(TOrlixHtmlNode* n) {
    List.push_back(n);
    OpenP += IsP(n);
  }
  void pop_back() {
    OpenP -= IsP(List.back());
    List.pop_back();
  }
  void erase(const_iterator at) {
    OpenP -= IsP(*at);
    List.erase(at);
  }
  void insert(const_iterator at, TOrlixHtmlNode* n) {
    List.insert(at, n);
    OpenP += IsP(n);
  }
  // Keeps the first n entries (n no more than the size).
  void resize(size_t n) {
    for (size_t i = n; i < List.size(); ++i) OpenP -= IsP(List[i]);
    List.resize(n);
  }
  void clear() {
    List.clear();
    OpenP = 0;
  }
  void Replace(size_t i, TOrlixHtmlNode* n) {
    OpenP += IsP(n) - IsP(List[i]);
    List[i] = n;
  }
  // Whether an HTML p element is open.
  bool HasOpenP() const { return OpenP != 0; }

 private:
  static size_t IsP(const TOrlixHtmlNode* n) { return n->Namespace == nsHtml && n->TagId == osid_p ? 1 : 0; }

  TList List;
  size_t OpenP = 0;
};

// Whether the tree builder answers "no p in scope" from the count of open p elements (on by
// default); off, it walks the stack every time, for the tests that compare the two.
void SetOpenPCountShortcut(bool on);

class TOrlixTreeBuilder {
 public:
  // Stack depth at which the depth guard starts dropping start tags.
  static constexpr size_t DepthGuardLimit = 512;

  explicit TOrlixTreeBuilder(std::string_view html);
  ~TOrlixTreeBuilder();
  TOrlixTreeBuilder(const TOrlixTreeBuilder&) = delete;
  TOrlixTreeBuilder& operator=(const TOrlixTreeBuilder&) = delete;

  // Processes the whole token stream and hands out the document node.
  std::unique_ptr<TOrlixHtmlNode> Run();

 private:
  using Node = TOrlixHtmlNode;

  // The run loop and the dispatcher. The guard has nothing to do on a shallow stack with no
  // dropped tags, which is every tag of an ordinary page.
  bool DepthGuardAllows() { return (Stack.size() < DepthGuardLimit && DroppedTags.empty()) || GuardDeepTag(); }
  bool GuardDeepTag();
  void Dispatch();
  bool UseModeRules() const;
  void ProcessIn(TOrlixInsertionMode mode);
  void ProcessForeign();

  // The insertion modes.
  void Initial();
  void BeforeHtml();
  void BeforeHead();
  void InHead();
  void InHeadNoscript();
  void AfterHead();
  void InBody();
  void InBodyStartTag();
  void InBodyEndTag();
  void AnyOtherEndTag();
  void Text();
  void InTable();
  void InTableText();
  void InCaption();
  void InColumnGroup();
  void InTableBody();
  void InRow();
  void InCell();
  void InSelect();
  void InSelectInTable();
  void InTemplate();
  void AfterBody();
  void InFrameset();
  void AfterFrameset();
  void AfterAfterBody();
  void AfterAfterFrameset();

  // Shared steps.
  void SwitchTo(TOrlixInsertionMode mode) { Mode = mode; }
  void Reprocess(TOrlixInsertionMode mode) {
    Mode = mode;
    ReprocessFlag = true;
  }
  void InsertCharacters();
  // Inserts the pending text, if any.
  void FlushText(bool foster) {
    if (!PendingText.empty()) InsertPendingText(foster);
  }
  void InsertPendingText(bool foster);
  Node* CurrentNode() const { return Stack.empty() ? nullptr : Stack.back(); }
  Node* CreateElement(std::string_view name, int32_t tag, TOrlixNamespace ns,
                      const std::vector<TOrlixHtmlAttribute>* attributes) const;
  Node* InsertElement(TOrlixNamespace ns = nsHtml);
  Node* InsertElementByName(std::string_view name, int32_t tag);
  void InsertNodeAtAppropriatePlace(Node* node);
  void InsertComment(Node* parent = nullptr);
  void InsertRawText(TOrlixTokenizerState state);
  bool CurrentNeedsFosterParenting(bool foster) const;
  void FosterPlace(Node*& parent, Node*& before) const;
  void Pop() { Stack.pop_back(); }
  void PopUntil(int32_t tag);
  void PopUntilOneOf(const TOrlixTagSet& set);
  void ClearStackBackTo(const TOrlixTagSet& tags);
  bool InScope(int32_t tag, int scope) const;
  bool AnyInScope(const TOrlixTagSet& set, int scope) const;
  bool OnStack(int32_t tag) const;
  void GenerateImpliedEndTags(int32_t except = -1);
  void GenerateImpliedEndTagsThoroughly();
  void ClosePElement();
  void CloseCell();
  void ResetInsertionMode();
  void PushFormatting(Node* node);
  void ReconstructFormatting();
  void ClearFormattingToMarker();
  bool AdoptionAgency(int32_t tag);
  void RemoveFromFormatting(Node* node);
  void RemoveFromStack(Node* node);
  void AdjustForeignAttributes(TOrlixNamespace ns);
  void InsertForeignStartTag(TOrlixNamespace ns);
  void SetQuirksModeFromDoctype();
  void AddMissingAttributes(Node* node);

  TOrlixTokenizer Tokenizer;
  TOrlixToken Tok;
  int32_t Tag = -1;  // tag id of the current tag token
  std::unique_ptr<Node> Document;
  TOrlixInsertionMode Mode = imInitial;
  TOrlixInsertionMode OriginalMode = imInitial;
  TOrlixOpenElements Stack;
  std::vector<Node*> Formatting;
  std::vector<TOrlixInsertionMode> TemplateModes;
  Node* HeadElement = nullptr;
  Node* FormElement = nullptr;
  bool ReprocessFlag = false;
  bool FramesetOk = true;
  bool IgnoreNextLf = false;
  bool FosterParenting = false;
  std::string PendingText;
  std::string PendingTableText;
  bool PendingTableTextHasNonSpace = false;
  std::vector<std::string> DroppedTags;  // the depth guard's record, at most 64
  struct TAttributeNames {
    const Node* Owner = nullptr;
    std::unordered_set<std::string> Names;
  };
  TAttributeNames HtmlAttributeNames, BodyAttributeNames;  // of the elements that take more later
};
