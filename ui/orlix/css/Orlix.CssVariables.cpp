/*
 * Expands var() calls in a token list one call per pass. SubstituteVarPass lets SubstituteFirstVar
 * build a new list with the first call replaced, and its callers repeat it until it returns false.
 * A custom property's tokens are expanded by the same passes before they are inserted, so the two
 * functions recurse into each other. One TVarSubstState goes through the whole recursion with the
 * token budget, the failure flag and the base URL, while idStack holds the properties being
 * expanded.
 */
#include "ui/orlix/css/Orlix.CssVariables.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

bool IsVarCall(const TOrlixCssToken& t) { return t.Kind == ctkFunctionBlock && SameTextLower(t.Value, "var"); }

// The custom property's stored value on this element, when it is a token list; else none.
const TOrlixPropertyValue* OwnCustomValue(const TOrlixCustomPropertySource* element, int32_t id) {
  // A value of another kind counts as not declared here, so the lookup in GetCustomProperty goes
  // on to the parent.
  const TOrlixStyle* style = element->GetCascadedStyle();
  if (style == nullptr) return nullptr;
  const TOrlixPropertyValue& v = style->GetProperty(id);
  return v.Kind == pvkTokens ? &v : nullptr;
}

// CountTokensDeep of the value's tokens, read from the packed form without unpacking it.
int32_t CountValueTokens(const TOrlixPropertyValue& value, int32_t depth, int32_t& maxDepth) {
  const TOrlixCssPackedTokens* packed = value.PackedTokens();
  if (packed == nullptr) return CountTokensDeep(value.Tokens(), depth, maxDepth);
  maxDepth = std::max(maxDepth, depth + packed->Depth());
  return packed->DeepCount();
}

bool ValueContainsUrl(const TOrlixPropertyValue& value) {
  const TOrlixCssPackedTokens* packed = value.PackedTokens();
  return packed != nullptr ? packed->ContainsUrl() : TokensContainUrl(value.Tokens());
}

// tokens with the one at index at replaced by inserted, into out.
void ReplaceAt(TOrlixCssTokenSpan tokens, size_t at, TOrlixCssTokenSpan inserted, TOrlixCssTokenList& out) {
  // out is cleared first, so it must not be the list that tokens or inserted views.
  out.clear();
  out.Append(tokens.first(at));
  out.Append(inserted);
  out.Append(tokens.subspan(at + 1));
}

}  // namespace

void InitVarSubstState(TVarSubstState& state) { state = TVarSubstState(); }

bool GetCustomProperty(const TOrlixCustomPropertySource* element, int32_t id, const TOrlixPropertyValue*& value) {
  for (const TOrlixCustomPropertySource* e = element; e != nullptr; e = e->GetCustomPropertyParent()) {
    if (const TOrlixPropertyValue* own = OwnCustomValue(e, id)) {
      value = own;
      return true;
    }
  }
  value = nullptr;
  return false;
}

// The name needs at least one character after the two dashes. "var(--x,)" passes with an empty
// fallback, and the call then vanishes from the list.
bool IsValidVarArguments(TOrlixCssTokenSpan args) {
  if (args.empty()) return false;
  const std::string name = CssIdentName(args[0].get());
  if (name.size() < 3 || name[0] != '-' || name[1] != '-') return false;
  if (args.size() > 1 && args[1]->Kind != ',') return false;
  if (args.size() > 2 && !IsValidCssValue(args, 2)) return false;
  return true;
}

// Each non-empty block adds its children one level down: two tokens, the second a block of three,
// count 5 and raise maxDepth to depth + 1. maxDepth is only ever raised, so the caller sets its
// start value.
int32_t CountTokensDeep(TOrlixCssTokenSpan tokens, int32_t depth, int32_t& maxDepth) {
  maxDepth = std::max(maxDepth, depth);
  int64_t n = static_cast<int64_t>(tokens.size());
  for (const auto& t : tokens) {
    if (t->IsBlock() && !t->Children.empty()) n += CountTokensDeep(t->Children, depth + 1, maxDepth);
    // The cap keeps the result far from the int32_t limits, so subtracting it from the budget
    // cannot overflow.
    if (n > INT32_MAX / 2) return INT32_MAX / 2;
  }
  return static_cast<int32_t>(n);
}

bool TokensContainUrl(TOrlixCssTokenSpan tokens) {
  for (const auto& t : tokens) {
    // A url has two forms here, a url token or a url() function block.
    if (t->Kind == ctkUrl || (t->Kind == ctkFunctionBlock && SameTextLower(t->Value, "url"))) return true;
    if (t->IsBlock() && TokensContainUrl(t->Children)) return true;
  }
  return false;
}

std::string FindVarBaseUrl(const TOrlixCustomPropertySource* element, int32_t id, const TOrlixPropertyValue* value) {
  for (const TOrlixCustomPropertySource* e = element; e != nullptr; e = e->GetCustomPropertyParent()) {
    const TOrlixStyle* style = e->GetCascadedStyle();
    if (style == nullptr) continue;
    const TOrlixPropertyValue& v = style->GetProperty(id);
    // Compared by address, so value must be the pointer GetCustomProperty gave, not a copy. That
    // tells apart several ancestors declaring the same id.
    if (v.Kind == pvkTokens && &v == value) return v.Text();
  }
  return std::string();
}

namespace {
// One substitution: the first var() call (in reading order, blocks searched where they stand)
// replaced; out gets the list with it replaced. False when there is none or the run failed.
bool SubstituteFirstVar(TOrlixCssTokenSpan tokens, const TOrlixCustomPropertySource* element,
                        std::vector<int32_t>& idStack, int32_t depth, TVarSubstState& state, TOrlixCssTokenList& out) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TOrlixCssToken& t = *tokens[i];
    if (IsVarCall(t)) {
      TOrlixCssTokenSpan args = t.Children;
      // False without Failed ends the search of this list only; an enclosing list goes on with its
      // next token.
      if (!IsValidVarArguments(args)) return false;
      const int32_t nameId = NameToStringId(CssIdentName(args[0].get()));
      // Tested before the lookup, so a fallback does not rescue a cycle. With --a: var(--b) and
      // --b: var(--a), expanding --a has both ids on the stack when var(--a) turns up, and the run
      // fails.
      if (std::find(idStack.begin(), idStack.end(), nameId) != idStack.end() ||
          idStack.size() >= static_cast<size_t>(kVarMaxDepth)) {
        state.Failed = true;
        return false;
      }
      const TOrlixPropertyValue* value = nullptr;
      if (!GetCustomProperty(element, nameId, value)) {
        if (args.size() < 2) return false;
        // The fallback goes in unexpanded; the next pass starts again at the front of the list and
        // finds any var() in it.
        ReplaceAt(tokens, i, args.subspan(2), out);
        return true;
      }
      int32_t maxDepth = 0;
      // The budget is shared by the whole run, which bounds values that multiply each other. A
      // value counting 1000 tokens fits 65 times and leaves 536, so the 66th use fails.
      state.Budget -= CountValueTokens(*value, depth, maxDepth);
      if (state.Budget < 0 || maxDepth > kVarMaxDepth) {
        state.Failed = true;
        return false;
      }
      // The first inserted value with a url sets the base URL for the whole run. An outer value is
      // tested before the ones nested in it.
      if (!state.BaseUrlTaken && ValueContainsUrl(*value)) {
        state.BaseUrlTaken = true;
        state.BaseUrl = FindVarBaseUrl(element, nameId, value);
      }
      // Unpacked only here, once the value is known to fit the budget.
      TOrlixCssTokenList copy = value->CopyTokens();
      idStack.push_back(nameId);
      while (SubstituteVarPass(copy, element, idStack, depth, state)) {
      }
      // Popped before Failed is tested, so the stack is balanced on both paths.
      idStack.pop_back();
      if (state.Failed) return false;
      ReplaceAt(tokens, i, copy, out);
      return true;
    }
    if (t.IsBlock() && !t.Children.empty()) {
      if (depth + 1 > kVarMaxDepth) {
        state.Failed = true;
        return false;
      }
      TOrlixCssTokenList children;
      if (SubstituteFirstVar(t.Children, element, idStack, depth + 1, state, children)) {
        // The block is built anew around the changed children, and the token it came from stays as
        // it was.
        TOrlixCssTokenList block;
        block.AppendBlock(t, children);
        ReplaceAt(tokens, i, block, out);
        return true;
      }
      if (state.Failed) return false;
    }
  }
  return false;
}
}  // namespace

// Replaces one call. On false, tokens keeps what earlier passes made of it. Once Failed is set,
// each enclosing loop stops here too.
bool SubstituteVarPass(TOrlixCssTokenList& tokens, const TOrlixCustomPropertySource* element,
                       std::vector<int32_t>& idStack, int32_t depth, TVarSubstState& state) {
  if (state.Failed) return false;
  TOrlixCssTokenList out;
  if (!SubstituteFirstVar(tokens, element, idStack, depth, state, out)) return false;
  tokens = std::move(out);
  return true;
}

void SubstituteTokenVariables(int32_t id, TOrlixCssTokenList& tokens, const TOrlixCustomPropertySource* element,
                              std::string& baseUrl) {
  TVarSubstState state;
  InitVarSubstState(state);
  // The property's own id starts the stack, so a value that names itself is caught as a cycle.
  std::vector<int32_t> idStack = {id};
  while (SubstituteVarPass(tokens, element, idStack, 0, state)) {
  }
  // Without an inserted url the caller's baseUrl stays untouched.
  if (state.BaseUrlTaken) baseUrl = state.BaseUrl;
}

// A quick test on the raw text. It also matches inside a quoted string, which costs a parse but
// replaces nothing.
bool ContainsVarCall(const std::string& text) { return AsciiLowerCase(text).find("var(") != std::string::npos; }

std::string SubstituteCssVariables(const std::string& text, const TOrlixCustomPropertySource* element) {
  if (element == nullptr || !ContainsVarCall(text)) return text;
  TOrlixCssTokenList tokens = ParseCssTokens(text, cpfBuildBlocks);
  TVarSubstState state;
  InitVarSubstState(state);
  // The text belongs to no custom property, so the stack starts empty.
  std::vector<int32_t> idStack;
  while (SubstituteVarPass(tokens, element, idStack, 0, state)) {
  }
  return CssTokensToString(tokens, 0, -1, false);
}
