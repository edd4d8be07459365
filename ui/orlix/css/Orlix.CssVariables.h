// var() substitution: each var() call in a kept token list is replaced by the tokens of the
// custom property it names, as declared on the element or inherited from its ancestors, or by the
// call's fallback; cycles, more than 65536 inserted tokens and nesting beyond 256 stop the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.CssTokenizer.h"

class TOrlixStyle;
struct TOrlixPropertyValue;

// The least an element offers to custom-property lookup: its cascaded declaration block and the
// parent whose custom properties it inherits (none at the root or when the parent is no HTML tag
// element). The document model's element implements it.
class TOrlixCustomPropertySource {
 public:
  virtual ~TOrlixCustomPropertySource() = default;
  virtual const TOrlixStyle* GetCascadedStyle() const = 0;
  virtual const TOrlixCustomPropertySource* GetCustomPropertyParent() const = 0;
};

constexpr int32_t kVarTokenBudget = 65536;
constexpr int32_t kVarMaxDepth = 256;

struct TVarSubstState {
  int32_t Budget = kVarTokenBudget;
  bool Failed = false;
  bool BaseUrlTaken = false;
  std::string BaseUrl;
};
void InitVarSubstState(TVarSubstState& state);

// The token-list value of custom property id on the element or the nearest ancestor that declares
// it (the block's own value, not a copy; its tokens packed unless var() or relative math kept them
// as they are); false when none does.
bool GetCustomProperty(const TOrlixCustomPropertySource* element, int32_t id, const TOrlixPropertyValue*& value);
void SubstituteTokenVariables(int32_t id, TOrlixCssTokenList& tokens, const TOrlixCustomPropertySource* element,
                              std::string& baseUrl);
bool SubstituteVarPass(TOrlixCssTokenList& tokens, const TOrlixCustomPropertySource* element,
                       std::vector<int32_t>& idStack, int32_t depth, TVarSubstState& state);
bool IsValidVarArguments(TOrlixCssTokenSpan args);
int32_t CountTokensDeep(TOrlixCssTokenSpan tokens, int32_t depth, int32_t& maxDepth);
bool TokensContainUrl(TOrlixCssTokenSpan tokens);
// The base URL of the declaration of value, found as the value of id on element or an ancestor.
std::string FindVarBaseUrl(const TOrlixCustomPropertySource* element, int32_t id, const TOrlixPropertyValue* value);
bool ContainsVarCall(const std::string& text);
// Attribute or generated text with var() calls replaced; unchanged without an element or a call.
std::string SubstituteCssVariables(const std::string& text, const TOrlixCustomPropertySource* element);
