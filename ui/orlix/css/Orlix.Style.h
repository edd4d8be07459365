// A CSS declaration block: the typed values of one rule, one style attribute, the presentational
// attributes of one element, or the cascaded declarations of one element, keyed by property id,
// with the importance and source order of every value and the cascade rule applied whenever a
// second value arrives for the same id.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ui/orlix/css/Orlix.CssPackedTokens.h"
#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/css/Orlix.StyleValues.h"
#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixCssArena;
class TOrlixCustomPropertySource;

enum TOrlixPropertyValueKind : uint8_t {
  pvkNone = 0,
  pvkInherit = 1,
  pvkInteger = 2,
  pvkIntegerList = 3,
  pvkLength = 4,
  pvkLengthList = 5,
  pvkNumber = 6,
  pvkColor = 7,
  pvkString = 8,
  pvkStringList = 9,
  pvkSizeList = 10,
  pvkTokens = 11,
  pvkInitial = 12,  // "initial": the property's default, never the parent's value
  pvkUnset = 13,    // "unset": as if nothing were declared, yet it replaces earlier declarations
};

// The rare payloads of a stored value (strings, string lists, tokens), kept out of line so that
// the common values stay small.
struct TOrlixPropertyPayload {
  std::string Text;  // pvkString payload; for pvkTokens the declaration's base URL
  std::vector<std::string> StringList;
  TOrlixCssTokenList Tokens;
  // A custom property's tokens, packed instead of in Tokens; the copies of a value share them.
  std::shared_ptr<const TOrlixCssPackedTokens> Packed;
};

// The entries of integer, length and size list values, in one allocation that the values made
// from it share (a background declaration's seven layer lists are one block). Counted by
// reference; never changed once a value holds it.
struct TOrlixListBlock;
struct TOrlixPropertyValue;

// Makes list values whose entries share one block: room for the given numbers of entries of each
// type is taken at once, the maker fills it, then hands ranges of it to values.
class TOrlixListMaker {
 public:
  TOrlixListMaker(size_t ints, size_t lengths, size_t sizes);
  ~TOrlixListMaker();
  TOrlixListMaker(const TOrlixListMaker&) = delete;
  TOrlixListMaker& operator=(const TOrlixListMaker&) = delete;

  std::span<int32_t> Ints() { return FInts; }
  std::span<TOrlixCssLength> Lengths() { return FLengths; }
  std::span<TOrlixCssSize> Sizes() { return FSizes; }
  // A value of the entries [first, first + count) of Ints(), Lengths() or Sizes().
  TOrlixPropertyValue IntList(size_t first, size_t count, bool important);
  TOrlixPropertyValue LengthList(size_t first, size_t count, bool important);
  TOrlixPropertyValue SizeList(size_t first, size_t count, bool important);

 private:
  TOrlixPropertyValue MakeValue(TOrlixPropertyValueKind kind, const void* data, size_t count, bool important);

  TOrlixListBlock* FBlock = nullptr;  // null when no entry was asked for
  std::span<int32_t> FInts;
  std::span<TOrlixCssLength> FLengths;
  std::span<TOrlixCssSize> FSizes;
};

// One stored value. Keywords, numbers, lengths and colours are held in the record itself; the
// string, string list and token kinds own one payload allocation; the other list kinds share a
// list block. An accessor of another kind than the value's gives that kind's empty value. Copies
// own their own payload and share the list block.
struct TOrlixPropertyValue {
  TOrlixPropertyValueKind Kind = pvkNone;
  bool Important = false;
  bool HasVar = false;    // pvkTokens: the tokens hold a var() call
  bool Deferred = false;  // pvkTokens: relative math that waits for an element's calc context
  int32_t Order = 0;

  TOrlixPropertyValue() = default;
  TOrlixPropertyValue(const TOrlixPropertyValue& other);
  TOrlixPropertyValue(TOrlixPropertyValue&& other) noexcept { Take(other); }
  TOrlixPropertyValue& operator=(const TOrlixPropertyValue& other);
  TOrlixPropertyValue& operator=(TOrlixPropertyValue&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~TOrlixPropertyValue() { Release(); }

  int32_t IntValue() const { return Kind == pvkInteger ? FInline.Int : 0; }
  float NumValue() const { return Kind == pvkNumber ? FInline.Num : 0.0f; }
  const TOrlixCssLength& Length() const { return Kind == pvkLength ? FInline.Length : EmptyLength(); }
  const TOrlixWebColor& Color() const { return Kind == pvkColor ? FInline.Color : EmptyColor(); }
  const std::string& Text() const { return Payload().Text; }
  std::span<const int32_t> IntList() const { return List<int32_t>(pvkIntegerList); }
  std::span<const TOrlixCssLength> LengthList() const { return List<TOrlixCssLength>(pvkLengthList); }
  const std::vector<std::string>& StringList() const { return Payload().StringList; }
  std::span<const TOrlixCssSize> SizeList() const { return List<TOrlixCssSize>(pvkSizeList); }
  // The tokens of a pvkTokens value that are not packed (an empty list for other kinds).
  const TOrlixCssTokenList& Tokens() const { return Payload().Tokens; }
  // The tokens of a pvkTokens value, to change in place (an empty list for other kinds).
  TOrlixCssTokenList& MutableTokens();
  // A custom property's packed tokens (none for values of other kinds, or with tokens unpacked).
  const TOrlixCssPackedTokens* PackedTokens() const { return Payload().Packed.get(); }
  // A copy of the tokens of a pvkTokens value, packed or not.
  TOrlixCssTokenList CopyTokens() const;

  // The inline kinds are made here, in the header: values are made by the ten thousand per
  // style sheet, and each is a few stores.
  static TOrlixPropertyValue SetKeyword(int32_t value, bool important) {
    TOrlixPropertyValue v = Make(pvkInteger, important);
    v.FInline.Int = value;
    return v;
  }
  static TOrlixPropertyValue SetIntList(std::span<const int32_t> list, bool important);
  static TOrlixPropertyValue SetLength(const TOrlixCssLength& length, bool important) {
    TOrlixPropertyValue v = Make(pvkLength, important);
    new (&v.FInline.Length) TOrlixCssLength(length);
    return v;
  }
  static TOrlixPropertyValue SetLengthList(std::span<const TOrlixCssLength> list, bool important);
  static TOrlixPropertyValue SetNumber(float value, bool important) {
    TOrlixPropertyValue v = Make(pvkNumber, important);
    v.FInline.Num = value;
    return v;
  }
  static TOrlixPropertyValue SetColor(const TOrlixWebColor& color, bool important) {
    TOrlixPropertyValue v = Make(pvkColor, important);
    new (&v.FInline.Color) TOrlixWebColor(color);
    return v;
  }
  static TOrlixPropertyValue SetString(std::string text, bool important);
  static TOrlixPropertyValue SetStringList(std::vector<std::string> list, bool important);
  static TOrlixPropertyValue SetSizeList(std::span<const TOrlixCssSize> list, bool important);
  // baseUrl: the declaration's base URL, kept with the tokens for their later parse.
  static TOrlixPropertyValue SetTokens(TOrlixCssTokenList list, bool important, bool hasVar,
                                       std::string baseUrl = std::string(), bool deferred = false);
  // A custom property's value: a pvkTokens value holding the tokens packed.
  static TOrlixPropertyValue SetPackedTokens(TOrlixCssTokenSpan tokens, bool important, std::string baseUrl);
  static TOrlixPropertyValue SetInherit(bool important);
  static TOrlixPropertyValue SetInitial(bool important);
  static TOrlixPropertyValue SetUnset(bool important);
  static TOrlixPropertyValue Clear();

 private:
  // The map moves values into slots that a move has emptied, which own nothing to release.
  friend class TOrlixPropertyMap;
  friend class TOrlixListMaker;

  static TOrlixPropertyValue Make(TOrlixPropertyValueKind kind, bool important) {
    TOrlixPropertyValue v;
    v.Kind = kind;
    v.Important = important;
    return v;
  }

  // A list kind's entries: count entries at Data inside Block (null for an empty list).
  struct TListRef {
    TOrlixListBlock* Block;
    const void* Data;
    size_t Count;
  };
  union TInline {
    TInline() : Payload(nullptr) {}
    int32_t Int;
    float Num;
    TOrlixCssLength Length;
    TOrlixWebColor Color;
    TOrlixPropertyPayload* Payload;
    TListRef List;
  };

  static constexpr uint32_t kPayloadKinds = 1u << pvkString | 1u << pvkStringList | 1u << pvkTokens;
  static constexpr uint32_t kListKinds = 1u << pvkIntegerList | 1u << pvkLengthList | 1u << pvkSizeList;
  static bool IsPayloadKind(TOrlixPropertyValueKind kind) { return ((kPayloadKinds >> (kind & 31)) & 1) != 0; }
  static bool IsListKind(TOrlixPropertyValueKind kind) { return ((kListKinds >> (kind & 31)) & 1) != 0; }
  // Payload and list kinds own what FInline points to.
  static bool IsOwningKind(TOrlixPropertyValueKind kind) {
    return (((kPayloadKinds | kListKinds) >> (kind & 31)) & 1) != 0;
  }
  template <typename T>
  std::span<const T> List(TOrlixPropertyValueKind kind) const {
    if (Kind != kind || FInline.List.Block == nullptr) return {};
    return std::span<const T>(static_cast<const T*>(FInline.List.Data), FInline.List.Count);
  }
  static const TOrlixCssLength& EmptyLength();
  static const TOrlixWebColor& EmptyColor();
  static const TOrlixPropertyPayload& EmptyPayload();
  const TOrlixPropertyPayload& Payload() const {
    return IsPayloadKind(Kind) && FInline.Payload != nullptr ? *FInline.Payload : EmptyPayload();
  }
  // Makes this a value of the kind with a fresh payload and returns it.
  TOrlixPropertyPayload& NewPayload(TOrlixPropertyValueKind kind);
  void Release() noexcept {
    if (IsOwningKind(Kind)) ReleaseOwned();
    FInline.Payload = nullptr;
    Kind = pvkNone;
  }
  // Deletes the payload, or gives up this value's share of its list block.
  void ReleaseOwned() noexcept;
  void DeletePayload() noexcept;
  void Take(TOrlixPropertyValue& other) noexcept {
    // Every member is plain data (a payload or list block is held by pointer), so the bytes move
    // at once.
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(TOrlixPropertyValue));
    if (IsOwningKind(other.Kind)) {
      other.FInline.Payload = nullptr;
      other.Kind = pvkNone;
    }
  }

  TInline FInline;
};

// One stored value with its property id; the members keep the names of a map's entries.
struct TOrlixPropertyEntry {
  int32_t first = 0;
  TOrlixPropertyValue second;
};

// The stored values of a declaration block, sorted by property id in one array: blocks hold a
// handful to a few dozen values, so a search of the array beats a tree of nodes. Entries move as
// bytes (a value holds no pointer into itself), so growing, inserting and handing over the array
// never run a value's constructor or destructor.
class TOrlixPropertyMap {
 public:
  using iterator = TOrlixPropertyEntry*;
  using const_iterator = const TOrlixPropertyEntry*;

  TOrlixPropertyMap() = default;
  TOrlixPropertyMap(const TOrlixPropertyMap& other);
  TOrlixPropertyMap(TOrlixPropertyMap&& other) noexcept { swap(other); }
  TOrlixPropertyMap& operator=(const TOrlixPropertyMap& other);
  TOrlixPropertyMap& operator=(TOrlixPropertyMap&& other) noexcept {
    if (this != &other) {
      TOrlixPropertyMap gone(std::move(other));
      swap(gone);
    }
    return *this;
  }
  ~TOrlixPropertyMap() { Free(); }

  const_iterator begin() const { return FData; }
  const_iterator end() const { return FData + FSize; }
  iterator begin() { return FData; }
  iterator end() { return FData + FSize; }
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  void clear() noexcept;
  const_iterator find(int32_t id) const;
  iterator find(int32_t id);
  // Stores id's value unless the value already stored outranks it (KeepsOld); value is moved from.
  void Put(int32_t id, TOrlixPropertyValue&& value) {
    // Longhands mostly arrive in rising id order: a new last value needs no search and no move.
    if ((FSize == 0 || FData[FSize - 1].first < id) && FSize < FCapacity) {
      new (FData + FSize) TOrlixPropertyEntry{id, std::move(value)};
      ++FSize;
      return;
    }
    PutSlow(id, std::move(value));
  }
  // Put of n values with distinct ids, in one pass: the array grows once and every stored entry
  // moves at most once. The result equals n Put calls in order.
  void PutMany(const int32_t* ids, TOrlixPropertyValue* values, size_t n);
  // Room for at least count entries; the entries move over as bytes.
  void Reserve(size_t count);
  // The cascade rule: an important value outranks a normal one; of two of the same importance the
  // later in source order wins.
  static bool KeepsOld(const TOrlixPropertyValue& old, const TOrlixPropertyValue& value) {
    return (old.Important && !value.Important) || (old.Important == value.Important && value.Order < old.Order);
  }
  void swap(TOrlixPropertyMap& other) noexcept {
    std::swap(FData, other.FData);
    std::swap(FSize, other.FSize);
    std::swap(FCapacity, other.FCapacity);
    std::swap(FBorrowed, other.FBorrowed);
  }

 private:
  // A finished block's values arrive sorted (see TOrlixValueGather).
  friend class TOrlixValueGather;
  // Drops what is here and returns an array of exactly n raw slots (from the arena when one is
  // given) that the caller fills as bytes with n entries in rising id order.
  TOrlixPropertyEntry* ExactSlots(size_t n, TOrlixCssArena* arena);
  // The position of id's entry (found) or of where its first value goes.
  iterator Locate(int32_t id, bool& found);
  void PutSlow(int32_t id, TOrlixPropertyValue&& value);
  void Free() noexcept;

  TOrlixPropertyEntry* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
  // FData lies in an arena, which frees it: the map never frees or resizes it in place (a growth
  // copies the entries out to memory of its own).
  bool FBorrowed = false;
};

// The values of a declaration block while it is read. A predefined property's value waits in
// that property's own slot, with a bit in a small set saying the slot is taken: a repeated id finds
// its value there (for the cascade rule) and the set, read in bit order at the end, gives the block
// its id order without a sort, whatever order the declarations came in (a shorthand's longhands are
// scattered over the ids). Other ids (custom properties) are kept as entries in id order. A value
// moves once into the gather and once into the block's exact array. One per thread, reused.
class TOrlixValueGather {
 public:
  TOrlixValueGather() = default;
  TOrlixValueGather(const TOrlixValueGather&) = delete;
  TOrlixValueGather& operator=(const TOrlixValueGather&) = delete;
  ~TOrlixValueGather();

  // As TOrlixPropertyMap::Put: the value is kept unless the one held for its id outranks it.
  void Put(int32_t id, TOrlixPropertyValue&& value) {
    const uint32_t k = static_cast<uint32_t>(id) - static_cast<uint32_t>(OrlixFirstPropertyId);
    if (k >= kPropertyCount) {
      PutOther(id, std::move(value));
      return;
    }
    uint64_t& word = FSeen[k / 64];
    const uint64_t bit = uint64_t{1} << (k % 64);
    if ((word & bit) != 0) {
      Replace(FSlots[k].Entry.second, std::move(value));
      return;
    }
    word |= bit;
    new (&FSlots[k].Entry) TOrlixPropertyEntry{id, std::move(value)};
  }
  // Moves the values into target (which must be empty) in an array of exactly their number, in
  // id order, taken from the arena when one is given; the gather is then empty. On bad_alloc the
  // values stay here.
  void MoveTo(TOrlixPropertyMap& target, TOrlixCssArena* arena);
  // Releases the values held.
  void Drop() noexcept;
  // Gives back the memory of an unusually large block, so that one huge block does not stay
  // held by the thread.
  void Trim() noexcept;
  bool InUse = false;
  // The block's declaration values without their whitespace, one at a time.
  std::vector<TOrlixCssToken> Scratch;

 private:
  static constexpr uint32_t kPropertyCount = OrlixLastPropertyId - OrlixFirstPropertyId + 1;
  static constexpr size_t kWords = (kPropertyCount + 63) / 64;
  static void Replace(TOrlixPropertyValue& old, TOrlixPropertyValue&& value) {
    if (!TOrlixPropertyMap::KeepsOld(old, value)) old = std::move(value);
  }
  void PutOther(int32_t id, TOrlixPropertyValue&& value);
  void Reset() noexcept;

  // Room for one entry, alive only while its bit is set; it leaves as bytes (see MoveTo).
  union TSlot {
    TSlot() {}
    ~TSlot() {}
    TOrlixPropertyEntry Entry;
  };

  uint64_t FSeen[kWords] = {};
  TSlot FSlots[kPropertyCount];            // by property id
  TOrlixPropertyEntry* FOthers = nullptr;  // in id order
  size_t FOtherCount = 0;
  size_t FOtherCapacity = 0;
};

class TOrlixStyle {
 public:
  void Clear();
  // A style attribute: declarations with their whitespace kept until each value is cleaned.
  void AddDeclarations(const std::string& text, const std::string& baseUrl);
  // Declarations from component values (blocks built); nothing of the tokens is kept. With an
  // arena, a fresh block's value array is taken from it: the arena must outlive this block (a
  // style sheet's blocks live in the sheet's arena). whitespaceFree: the tokens hold no whitespace
  // at any depth (a sheet's rule body read so), and no whitespace-free copy is made.
  void AddDeclarationTokens(TOrlixCssTokenSpan tokens, const std::string& baseUrl, TOrlixCssArena* arena = nullptr,
                            bool whitespaceFree = false);
  // A presentational attribute turned into one declaration.
  void AddProperty(int32_t id, const std::string& valueText, const std::string& baseUrl, bool important);
  // Parses one declaration's value (component values, no whitespace tokens) and stores what it
  // accepts; a refused value stores nothing.
  void ParseProperty(int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important);
  // The stored value, or a pvkNone value.
  const TOrlixPropertyValue& GetProperty(int32_t id) const;
  void StoreProperty(int32_t id, TOrlixPropertyValue value) { PutValue(id, std::move(value), NextOrder()); }
  // Stores the n values (moved from) of a shorthand's longhands at once: the same orders and
  // cascade as n StoreProperty calls in that order (an id may come more than once).
  void StoreLonghands(const int32_t* ids, TOrlixPropertyValue* values, size_t n);
  void PutValue(int32_t id, TOrlixPropertyValue&& value, int32_t order) {
    if (value.HasVar) FHasVarRefs = true;
    if (value.Deferred) FHasDeferred = true;
    value.Order = order;
    if (FGather != nullptr)
      FGather->Put(id, std::move(value));
    else
      FProperties.Put(id, std::move(value));
  }
  void StoreInherit(int32_t id, bool important);
  // Stores a CSS-wide keyword value (inherit, initial or unset) for the id, or for every
  // longhand when the id is a shorthand.
  void StoreWideKeyword(int32_t id, TOrlixPropertyValueKind kind, bool important);
  // Merges src after everything already here.
  void Combine(const TOrlixStyle& src);
  // Resolves the var() calls of the values that hold them, for one element, and parses them again
  // in their place in the cascade.
  void SubstituteVariables(const TOrlixCustomPropertySource* element);
  void ResolveDeferred(const TOrlixCalcContext& context);
  void ReparseDeferred(int32_t id, const TOrlixCalcContext& context);

  const TOrlixPropertyMap& Properties() const { return FProperties; }
  bool HasVarRefs() const { return FHasVarRefs; }
  bool HasDeferred() const { return FHasDeferred; }
  int32_t OrderCounter() const { return FOrderCounter; }

 private:
  int32_t NextOrder() { return FFixedOrder != 0 ? FFixedOrder : ++FOrderCounter; }
  bool ParseByTable(int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important);

  // Reads a block's values into the thread's gather while AddDeclarationTokens runs.
  class TGatherScope;

  TOrlixPropertyMap FProperties;
  // Set only while a block is read: its values are gathered there and sorted in at the end, so
  // nothing may read this block's values in the meantime.
  TOrlixValueGather* FGather = nullptr;
  int32_t FOrderCounter = 0;
  int32_t FFixedOrder = 0;
  bool FHasVarRefs = false;
  bool FHasDeferred = false;
};

// "-webkit-user-select" and its siblings become "user-select"; other names are unchanged.
std::string MapVendorPropertyName(const std::string& lowerName);
// A value the content property takes: normal or none alone, or a list of strings, url(), image
// gradients, counter(), counters(), attr() and the quote keywords, with an alternative text after
// a slash (strings, counters and attr()). Whitespace tokens are passed over.
bool IsValidContentValue(TOrlixCssTokenSpan tokens);
// The value as text for people: keyword names, lengths with units, colours as hex, token text.
std::string PropertyValueToText(int32_t id, const TOrlixPropertyValue& value);
