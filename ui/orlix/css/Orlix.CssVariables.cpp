#include "ui/orlix/css/Orlix.CssVariables.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

bool IsVarCall(const TOrlixCssToken& t) { return t.Kind == ctkFunctionBlock && SameTextLower(t.Value, "var"); }

// The custom property's stored token list on this element, or none.
const TOrlixCssTokenList* OwnCustomTokens(const TOrlixCustomPropertySource* element, int32_t id) {
  const TOrlixStyle* style = element->GetCascadedStyle();
  if (style == nullptr) return nullptr;
  const TOrlixPropertyValue& v = style->GetProperty(id);
  return v.Kind == pvkTokens ? &v.Tokens() : nullptr;
}

void InsertAt(TOrlixCssTokenList& tokens, size_t at, TOrlixCssTokenList&& inserted) {
  tokens.erase(tokens.begin() + static_cast<ptrdiff_t>(at));
  tokens.insert(tokens.begin() + static_cast<ptrdiff_t>(at), std::make_move_iterator(inserted.begin()),
                std::make_move_iterator(inserted.end()));
}

}  // namespace

void InitVarSubstState(TVarSubstState& state) { state = TVarSubstState(); }

bool GetCustomProperty(const TOrlixCustomPropertySource* element, int32_t id, const TOrlixCssTokenList*& tokens) {
  for (const TOrlixCustomPropertySource* e = element; e != nullptr; e = e->GetCustomPropertyParent()) {
    if (const TOrlixCssTokenList* own = OwnCustomTokens(e, id)) {
      tokens = own;
      return true;
    }
  }
  tokens = nullptr;
  return false;
}

bool IsValidVarArguments(TOrlixCssTokenSpan args) {
  if (args.empty()) return false;
  const std::string name = CssIdentName(args[0].get());
  if (name.size() < 3 || name[0] != '-' || name[1] != '-') return false;
  if (args.size() > 1 && args[1]->Kind != ',') return false;
  if (args.size() > 2 && !IsValidCssValue(args, 2)) return false;
  return true;
}

int32_t CountTokensDeep(TOrlixCssTokenSpan tokens, int32_t depth, int32_t& maxDepth) {
  maxDepth = std::max(maxDepth, depth);
  int64_t n = static_cast<int64_t>(tokens.size());
  for (const auto& t : tokens) {
    if (t->IsBlock() && !t->Children.empty()) n += CountTokensDeep(t->Children, depth + 1, maxDepth);
    if (n > INT32_MAX / 2) return INT32_MAX / 2;
  }
  return static_cast<int32_t>(n);
}

bool TokensContainUrl(TOrlixCssTokenSpan tokens) {
  for (const auto& t : tokens) {
    if (t->Kind == ctkUrl || (t->Kind == ctkFunctionBlock && SameTextLower(t->Value, "url"))) return true;
    if (t->IsBlock() && TokensContainUrl(t->Children)) return true;
  }
  return false;
}

std::string FindVarBaseUrl(const TOrlixCustomPropertySource* element, int32_t id, const TOrlixCssTokenList* tokens) {
  for (const TOrlixCustomPropertySource* e = element; e != nullptr; e = e->GetCustomPropertyParent()) {
    const TOrlixStyle* style = e->GetCascadedStyle();
    if (style == nullptr) continue;
    const TOrlixPropertyValue& v = style->GetProperty(id);
    if (v.Kind == pvkTokens && &v.Tokens() == tokens) return v.Text();
  }
  return std::string();
}

bool SubstituteVarPass(TOrlixCssTokenList& tokens, const TOrlixCustomPropertySource* element,
                       std::vector<int32_t>& idStack, int32_t depth, TVarSubstState& state) {
  if (state.Failed) return false;
  for (size_t i = 0; i < tokens.size(); ++i) {
    TOrlixCssToken& t = *tokens[i];
    if (IsVarCall(t)) {
      TOrlixCssTokenList args = CopyCssTokens(t.Children);
      if (!IsValidVarArguments(args)) return false;
      const int32_t nameId = NameToStringId(CssIdentName(args[0].get()));
      if (std::find(idStack.begin(), idStack.end(), nameId) != idStack.end() ||
          idStack.size() >= static_cast<size_t>(kVarMaxDepth)) {
        state.Failed = true;
        return false;
      }
      const TOrlixCssTokenList* value = nullptr;
      if (!GetCustomProperty(element, nameId, value)) {
        if (args.size() < 2) return false;
        args.erase(args.begin(), args.begin() + 2);
        InsertAt(tokens, i, std::move(args));
        return true;
      }
      int32_t maxDepth = 0;
      state.Budget -= CountTokensDeep(*value, depth, maxDepth);
      if (state.Budget < 0 || maxDepth > kVarMaxDepth) {
        state.Failed = true;
        return false;
      }
      if (!state.BaseUrlTaken && TokensContainUrl(*value)) {
        state.BaseUrlTaken = true;
        state.BaseUrl = FindVarBaseUrl(element, nameId, value);
      }
      TOrlixCssTokenList copy = CopyCssTokens(*value);
      idStack.push_back(nameId);
      while (SubstituteVarPass(copy, element, idStack, depth, state)) {
      }
      idStack.pop_back();
      if (state.Failed) return false;
      InsertAt(tokens, i, std::move(copy));
      return true;
    }
    if (t.IsBlock() && !t.Children.empty()) {
      if (depth + 1 > kVarMaxDepth) {
        state.Failed = true;
        return false;
      }
      if (SubstituteVarPass(t.Children, element, idStack, depth + 1, state)) return true;
      if (state.Failed) return false;
    }
  }
  return false;
}

void SubstituteTokenVariables(int32_t id, TOrlixCssTokenList& tokens, const TOrlixCustomPropertySource* element,
                              std::string& baseUrl) {
  TVarSubstState state;
  InitVarSubstState(state);
  std::vector<int32_t> idStack = {id};
  while (SubstituteVarPass(tokens, element, idStack, 0, state)) {
  }
  if (state.BaseUrlTaken) baseUrl = state.BaseUrl;
}

bool ContainsVarCall(const std::string& text) { return AsciiLowerCase(text).find("var(") != std::string::npos; }

std::string SubstituteCssVariables(const std::string& text, const TOrlixCustomPropertySource* element) {
  if (element == nullptr || !ContainsVarCall(text)) return text;
  TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks);
  TVarSubstState state;
  InitVarSubstState(state);
  std::vector<int32_t> idStack;
  while (SubstituteVarPass(tokens, element, idStack, 0, state)) {
  }
  return CssTokensToString(tokens, 0, -1, false);
}
