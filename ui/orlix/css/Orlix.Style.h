// A CSS declaration block: the typed values of one rule, one style attribute, the presentational
// attributes of one element, or the cascaded declarations of one element, keyed by property id,
// with the importance and source order of every value and the cascade rule applied whenever a
// second value arrives for the same id.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/css/Orlix.StyleValues.h"
#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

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

// One stored value; only the payload of its kind is meaningful. Copies own their own lists.
struct TOrlixPropertyValue {
  TOrlixPropertyValueKind Kind = pvkNone;
  bool Important = false;
  bool HasVar = false;    // pvkTokens: the tokens hold a var() call
  bool Deferred = false;  // pvkTokens: relative math that waits for an element's calc context
  int32_t Order = 0;
  int32_t IntValue = 0;
  float NumValue = 0;
  TOrlixCssLength Length;
  TOrlixWebColor Color;
  std::string Text;  // pvkString payload; for pvkTokens the declaration's base URL
  std::vector<int32_t> IntList;
  std::vector<TOrlixCssLength> LengthList;
  std::vector<std::string> StringList;
  std::vector<TOrlixCssSize> SizeList;
  TOrlixCssTokenList Tokens;

  TOrlixPropertyValue() = default;
  TOrlixPropertyValue(const TOrlixPropertyValue& other) { *this = other; }
  TOrlixPropertyValue(TOrlixPropertyValue&&) = default;
  TOrlixPropertyValue& operator=(const TOrlixPropertyValue& other);
  TOrlixPropertyValue& operator=(TOrlixPropertyValue&&) = default;

  static TOrlixPropertyValue SetKeyword(int32_t value, bool important);
  static TOrlixPropertyValue SetIntList(std::vector<int32_t> list, bool important);
  static TOrlixPropertyValue SetLength(const TOrlixCssLength& length, bool important);
  static TOrlixPropertyValue SetLengthList(std::vector<TOrlixCssLength> list, bool important);
  static TOrlixPropertyValue SetNumber(float value, bool important);
  static TOrlixPropertyValue SetColor(const TOrlixWebColor& color, bool important);
  static TOrlixPropertyValue SetString(std::string text, bool important);
  static TOrlixPropertyValue SetStringList(std::vector<std::string> list, bool important);
  static TOrlixPropertyValue SetSizeList(std::vector<TOrlixCssSize> list, bool important);
  static TOrlixPropertyValue SetTokens(TOrlixCssTokenList list, bool important, bool hasVar);
  static TOrlixPropertyValue SetInherit(bool important);
  static TOrlixPropertyValue SetInitial(bool important);
  static TOrlixPropertyValue SetUnset(bool important);
  static TOrlixPropertyValue Clear();
};

// The stored values by property id. Its nodes come from a slab pool: a style sheet makes one
// node for every value of every rule.
using TOrlixPropertyMap = std::map<int32_t, TOrlixPropertyValue, std::less<int32_t>,
                                   TOrlixSlabAllocator<std::pair<const int32_t, TOrlixPropertyValue>>>;

class TOrlixStyle {
 public:
  void Clear();
  // A style attribute: declarations with their whitespace kept until each value is cleaned.
  void AddDeclarations(const std::string& text, const std::string& baseUrl);
  // Declarations from component values (blocks built); nothing of the tokens is kept.
  void AddDeclarationTokens(TOrlixCssTokenSpan tokens, const std::string& baseUrl);
  // A presentational attribute turned into one declaration.
  void AddProperty(int32_t id, const std::string& valueText, const std::string& baseUrl, bool important);
  // Parses one declaration's value (component values, no whitespace tokens) and stores what it
  // accepts; a refused value stores nothing.
  void ParseProperty(int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important);
  // The stored value, or a pvkNone value.
  const TOrlixPropertyValue& GetProperty(int32_t id) const;
  void StoreProperty(int32_t id, TOrlixPropertyValue value);
  void PutValue(int32_t id, TOrlixPropertyValue&& value, int32_t order);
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
  bool ParseByTable(int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important);
  void StoreBox(const int32_t (&ids)[4], const TOrlixPropertyValue* values, int32_t count);

  TOrlixPropertyMap FProperties;
  int32_t FOrderCounter = 0;
  int32_t FFixedOrder = 0;
  bool FHasVarRefs = false;
  bool FHasDeferred = false;
};

// "-webkit-user-select" and its siblings become "user-select"; other names are unchanged.
std::string MapVendorPropertyName(const std::string& lowerName);
// The value as text for people: keyword names, lengths with units, colours as hex, token text.
std::string PropertyValueToText(int32_t id, const TOrlixPropertyValue& value);
