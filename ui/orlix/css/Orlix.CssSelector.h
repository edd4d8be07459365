// Selector lists parsed into right-to-left chains of compound selectors, with their specificity,
// the flag for selectors that depend on element state, and the stable cascade sort. Matching a
// chain against an element belongs to the element; the fields below say what each item means.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.StringId.h"

class TOrlixStyle;
class TOrlixMediaQueryListList;

// Four counters compared in order: always 0 here, ids, classes/attributes/pseudo-classes, types and
// pseudo-elements.
struct TOrlixSpecificity {
  int32_t A = 0, B = 0, C = 0, D = 0;
  bool operator==(const TOrlixSpecificity&) const = default;
};
TOrlixSpecificity MakeSpecificity(int32_t a, int32_t b, int32_t c, int32_t d);
void AddSpecificity(TOrlixSpecificity& into, const TOrlixSpecificity& add);
// The difference of the first differing counter; 0 when equal.
int32_t CompareSpecificity(const TOrlixSpecificity& x, const TOrlixSpecificity& y);

enum TOrlixAttrSelectorKind : uint8_t { askClass, askId, askAttribute, askPseudoClass, askPseudoElement };

// ParseSelectorList flags.
constexpr uint32_t splForgiving = 1;
constexpr uint32_t splNoPseudoElements = 2;

// Combinators: how Left relates to Compound.
constexpr int32_t kCombinatorDescendant = 32;
constexpr int32_t kCombinatorChild = 62;
constexpr int32_t kCombinatorNextSibling = 43;
constexpr int32_t kCombinatorSubsequentSibling = 126;

class TOrlixCssSelector;
class TOrlixAttrSelector;
// A list of selectors inside another one (:is/:where/:not and the "of" list of :nth-*).
using TOrlixCssSelectorSpan = std::span<TOrlixCssSelector* const>;

// Bump storage for parsed selectors: the compounds of a chain, their items, nested lists and the
// texts they keep are cut from a few blocks and freed together with the list or sheet that owns
// them, instead of one heap block (and one destructor call) each. Everything placed here is
// trivially destructible.
class TOrlixSelectorArena {
 public:
  TOrlixSelectorArena() = default;
  TOrlixSelectorArena(TOrlixSelectorArena&& other) noexcept { Swap(other); }
  TOrlixSelectorArena& operator=(TOrlixSelectorArena&& other) noexcept;
  TOrlixSelectorArena(const TOrlixSelectorArena&) = delete;
  TOrlixSelectorArena& operator=(const TOrlixSelectorArena&) = delete;
  ~TOrlixSelectorArena() { Release(); }

  void* Allocate(size_t bytes, size_t align) {
    // Before the first block Next and End are null, so any request (never 0 bytes) takes a block.
    auto at = (reinterpret_cast<uintptr_t>(Next) + (align - 1)) & ~uintptr_t(align - 1);
    if (at + bytes > reinterpret_cast<uintptr_t>(End)) return AllocateInNewBlock(bytes, align);
    Next = reinterpret_cast<char*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }
  template <typename T, typename... TArgs>
  T* New(TArgs&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<TArgs>(args)...);
  }
  // A copy of count trivially copyable elements; empty for none.
  template <typename T>
  std::span<const T> Copy(const T* from, size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (count == 0) return {};
    T* to = static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
    if (count == 1)  // the usual compound: one item, copied without a call
      std::memcpy(static_cast<void*>(to), from, sizeof(T));
    else
      std::memcpy(static_cast<void*>(to), from, sizeof(T) * count);
    return {to, count};
  }
  std::string_view CopyText(std::string_view text);

  // Nested lists read into this storage, by how they were read (flags, quirks) and their argument
  // text, so that a list repeated in many rules (":not(.hidden)") is read once and shared; null
  // when new. KeepNested keeps a view of text: it must live in this storage.
  const TOrlixCssSelectorSpan* FindNested(uint32_t flags, int32_t quirks, std::string_view text) const;
  void KeepNested(uint32_t flags, int32_t quirks, std::string_view text, const TOrlixCssSelectorSpan* list);
  // The same for a whole :nth-* item (nameId tells which) read from its argument text.
  const TOrlixAttrSelector* FindNth(int32_t nameId, int32_t quirks, std::string_view text) const;
  void KeepNth(int32_t nameId, int32_t quirks, std::string_view text, const TOrlixAttrSelector* item);

 private:
  struct TBlock {
    TBlock* Previous;
  };
  void* AllocateInNewBlock(size_t bytes, size_t align);
  void Release();
  void Swap(TOrlixSelectorArena& other) noexcept;

  // The nested lists and :nth-* items kept, by open addressing (a power of two of places, at most
  // half used). A text of up to 16 bytes is its own key (two words and the length); a longer one
  // is keyed by a hash and compared in full.
  struct TNested {
    uint64_t W0 = 0, W1 = 0;
    uint32_t Length = 0;
    uint32_t Flags = 0;
    int32_t Quirks = 0;
    int32_t NameId = 0;                           // 0 for a nested list, else the :nth-* pseudo-class
    const char* Text = nullptr;                   // in the blocks
    const TOrlixCssSelectorSpan* List = nullptr;  // List and Item both null: a free place
    const TOrlixAttrSelector* Item = nullptr;
  };
  static TNested NestedKey(uint32_t flags, int32_t quirks, int32_t nameId, std::string_view text);
  static size_t NestedHome(const TNested& key);
  const TNested* FindShared(const TNested& key, std::string_view text) const;
  void KeepShared(TNested entry);
  void GrowNested();

  TBlock* Last = nullptr;
  char* Next = nullptr;
  char* End = nullptr;
  size_t NextBlockBytes = 1024;
  std::vector<TNested> Nested;
  size_t NestedCount = 0;
};

// The parsed selectors of a list, in source order, with the storage they live in. Reads like a
// list of selector pointers (`list[i]->Compound`, `for (auto* s : list)`).
class TOrlixCssSelectorList {
 public:
  using iterator = std::vector<TOrlixCssSelector*>::iterator;
  using const_iterator = std::vector<TOrlixCssSelector*>::const_iterator;

  size_t size() const { return Items.size(); }
  bool empty() const { return Items.empty(); }
  TOrlixCssSelector* operator[](size_t i) const { return Items[i]; }
  iterator begin() { return Items.begin(); }
  iterator end() { return Items.end(); }
  const_iterator begin() const { return Items.begin(); }
  const_iterator end() const { return Items.end(); }
  operator TOrlixCssSelectorSpan() const { return {Items.data(), Items.size()}; }
  // The pointers alone (the order a sort changes); they point into Arena().
  std::vector<TOrlixCssSelector*>& Pointers() { return Items; }
  TOrlixSelectorArena& Arena() { return Storage; }

 private:
  std::vector<TOrlixCssSelector*> Items;
  TOrlixSelectorArena Storage;
};

// One simple selector, held by value in its compound; its texts and nested list live in the
// arena of the selector list.
class TOrlixAttrSelector {
 public:
  // Class and id names are interned exactly; every other name lower-cased.
  TOrlixAttrSelector(TOrlixAttrSelectorKind kind, std::string_view name);
  // A name already interned (a pseudo-class from the fixed list, a class or id name).
  TOrlixAttrSelector(TOrlixAttrSelectorKind kind, int32_t nameId)
      : Kind(kind), NamespaceId(EmptyNameId), NameId(nameId) {}

  TOrlixAttrSelectorKind Kind;
  bool CaseInsensitive = false;
  bool IsWhere = false;  // written as :where(), stored under "is"
  int32_t NamespaceId;
  int32_t NameId;
  int32_t Operator = 0;  // 0 presence, '=' '~' '|' '^' '$' '*' for the attribute matchers
  int32_t NthA = 0, NthB = 0;
  std::string_view Value;  // class or id name (the name table's text); attribute value; :lang() argument
  const TOrlixCssSelectorSpan* Selectors = nullptr;  // :is/:where/:not and the "of" list of :nth-*
};

class TOrlixCompoundSelector {
 public:
  int32_t NamespaceId = EmptyNameId;
  int32_t TagId = EmptyNameId;  // StarNameId for "*" or when no type selector was written
  std::span<const TOrlixAttrSelector> Items;
};

// One complex selector, stored right to left: Compound is the rightmost compound, Left everything
// before the last combinator (in the same arena). A list that names the same selector again lists
// the same object (the rule's selectors share its block and cascade place).
class TOrlixCssSelector {
 public:
  TOrlixCssSelector() = default;

  // Specificity and IsDynamic of the chain and its nested lists again; reading already sets them.
  void CalcSpecificity();

  // Laid out without holes (88 bytes): a huge list holds millions.
  TOrlixSpecificity Specificity;
  TOrlixCssSelector* Left = nullptr;
  TOrlixCompoundSelector Compound;
  TOrlixStyle* Style = nullptr;                   // not owned
  TOrlixMediaQueryListList* MediaList = nullptr;  // not owned; none means always
  // The names an element must have to match Compound (OrlixCompoundNames), worked out once when
  // the selector is read: matching asks for them at each element. None asks for nothing.
  uint64_t Names = 0;
  // The names the element's ancestors must have between them: those of each compound of Left
  // reached through child and descendant combinators alone (past a sibling combinator the names
  // are a sibling's). Worked out with Names.
  uint64_t AncestorNames = 0;
  int32_t Order = 0;
  int8_t Combinator = kCombinatorDescendant;  // one of the kCombinator values, all below 128
  bool IsDynamic = false;
};
static_assert(sizeof(TOrlixCssSelector) == 88, "the fields fill 88 bytes without holes");

// A filter of names in 64 bits: each tag, class, id (by kind, -1 for a tag, and string id) and
// attribute name (by its text) sets one bit. An element keeps the bits of its names and its
// ancestors'; a compound whose bits are not all there cannot match it or one of them.
inline uint64_t OrlixNameBit(int32_t kind, size_t id) {
  const uint64_t key = static_cast<uint64_t>(id) << 2 | static_cast<uint64_t>(kind + 1);  // kinds -1 to 2
  return uint64_t{1} << ((key * 0x9E3779B97F4A7C15ULL) >> 58);
}
inline uint64_t OrlixIdBit(int32_t kind, int32_t id) { return OrlixNameBit(kind, static_cast<uint32_t>(id)); }
// An attribute name by a hash of its text, for each attribute of each element in each walk: the
// names are short, and a plain loop costs a fraction of the library's string hash.
inline uint64_t OrlixAttributeBit(std::string_view name) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return OrlixNameBit(askAttribute, static_cast<size_t>(h));
}
// The bits of the names an element must have to match the compound (its pseudo-classes and
// pseudo-elements ask for none).
uint64_t OrlixCompoundNames(const TOrlixCompoundSelector& compound);

struct TOrlixUsedSelector {
  TOrlixCssSelector* Selector = nullptr;
  bool Used = false;
  // The rule styles a ::before or ::after child, not the element itself.
  bool Generated = false;
};

// The rules that matched one element, in the order they were applied. Every element of a page has
// such a list, mostly of one or two rules: one block holds the size, the room and the entries,
// instead of a list object and its array.
class TOrlixUsedSelectorList {
 public:
  TOrlixUsedSelectorList() = default;
  ~TOrlixUsedSelectorList() { clear(); }
  TOrlixUsedSelectorList(const TOrlixUsedSelectorList&) = delete;
  TOrlixUsedSelectorList& operator=(const TOrlixUsedSelectorList&) = delete;

  size_t size() const { return Block ? Block->Size : 0; }
  bool empty() const { return size() == 0; }
  TOrlixUsedSelector* begin() { return Block ? Items() : nullptr; }
  TOrlixUsedSelector* end() { return begin() + size(); }
  const TOrlixUsedSelector* begin() const { return Block ? Items() : nullptr; }
  const TOrlixUsedSelector* end() const { return begin() + size(); }
  TOrlixUsedSelector& operator[](size_t i) { return Items()[i]; }
  const TOrlixUsedSelector& operator[](size_t i) const { return Items()[i]; }
  void push_back(const TOrlixUsedSelector& used);
  void clear() noexcept;

 private:
  struct THeader {
    uint32_t Size;
    uint32_t Capacity;
  };
  static_assert(std::is_trivially_copyable_v<TOrlixUsedSelector>, "entries move as bytes");
  static_assert(sizeof(THeader) % alignof(TOrlixUsedSelector) == 0, "entries follow the header");
  TOrlixUsedSelector* Items() const { return reinterpret_cast<TOrlixUsedSelector*>(Block + 1); }
  static size_t BlockBytes(uint32_t capacity) {
    return sizeof(THeader) + size_t{capacity} * sizeof(TOrlixUsedSelector);
  }

  THeader* Block = nullptr;
};

struct TOrlixAnPlusB {
  int32_t A = 0, B = 0;
  bool Valid = false;
};

// Tokens are component values with their whitespace (it is significant). quirks is the document's
// quirks value (1: id names are lower-cased; class names never are).
TOrlixCssSelectorList ParseSelectorList(TOrlixCssTokenSpan tokens, uint32_t flags, int32_t quirks);
// Parses a list and appends its selectors to into (in its arena); the number appended (0 when a
// list that is not forgiving holds an invalid selector: then nothing is appended).
size_t AppendSelectorList(TOrlixCssTokenSpan tokens, uint32_t flags, int32_t quirks, TOrlixCssSelectorList& into);
// One complex selector in arena; null when invalid.
TOrlixCssSelector* ParseComplexSelector(TOrlixCssTokenSpan tokens, int32_t quirks, TOrlixSelectorArena& arena);
TOrlixAnPlusB ParseAnPlusB(std::string_view text);
// The token at index, or one shared end-of-input token outside the list.
const TOrlixCssToken* SelectorTokenAt(TOrlixCssTokenSpan tokens, int32_t index);

// Stable: by specificity, then by source order.
void SortCssSelectors(TOrlixCssSelectorList& list);
void SortCssSelectors(std::vector<TOrlixCssSelector*>& list);
// Some compound of the chain has an item of that kind (and, when name is not empty, that name in
// any ASCII case).
bool SelectorHasItemKind(const TOrlixCssSelector& selector, TOrlixAttrSelectorKind kind, const std::string& name = "");
// Readable text of a parsed selector (for tools and tests), e.g. "div.a > *:nth-child(2n+1)".
std::string SelectorToText(const TOrlixCssSelector& selector);
