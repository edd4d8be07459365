#include "ui/orlix/css/Orlix.MediaQuery.h"

#include <cmath>
#include <limits>
#include <utility>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::string_view kMediaTypes = "all;print;screen;tty;tv;projection;handheld;braille;embossed;aural;speech";

// A short table scanned by name: cheaper than a tree for a few names, and looked up by view.
using TMfInfoTable = std::vector<std::pair<std::string, TMfInfo>>;

const TMfInfoTable& MfInfoTable() {
  static const TMfInfoTable table = [] {
    auto ids = [](std::initializer_list<const char*> names) {
      std::vector<int32_t> v;
      for (const char* n : names) v.push_back(NameToStringId(n));
      return v;
    };
    auto range = [](TMfValueKind kind) { return TMfInfo{mftRange, kind, {}, true}; };
    auto discrete = [](std::vector<int32_t> keywords) {
      return TMfInfo{mftDiscrete, mfvKeyword, std::move(keywords), true};
    };
    TMfInfoTable t;
    t.emplace_back("width", range(mfvLength));
    t.emplace_back("height", range(mfvLength));
    t.emplace_back("aspect-ratio", range(mfvRatio));
    t.emplace_back("orientation", discrete(ids({"portrait", "landscape"})));
    t.emplace_back("prefers-color-scheme", discrete(ids({"light", "dark"})));
    t.emplace_back("hover", discrete(ids({"none", "hover"})));
    t.emplace_back("any-hover", discrete(ids({"none", "hover"})));
    t.emplace_back("pointer", discrete(ids({"none", "coarse", "fine"})));
    t.emplace_back("any-pointer", discrete(ids({"none", "coarse", "fine"})));
    t.emplace_back("prefers-reduced-motion", discrete(ids({"no-preference", "reduce"})));
    t.emplace_back("resolution", range(mfvResolution));
    t.emplace_back("color", range(mfvInteger));
    t.emplace_back("color-index", range(mfvInteger));
    t.emplace_back("monochrome", range(mfvInteger));
    t.emplace_back("device-width", range(mfvLength));
    t.emplace_back("device-height", range(mfvLength));
    t.emplace_back("device-aspect-ratio", range(mfvRatio));
    return t;
  }();
  return table;
}

// The entry of a known feature name, or none.
const TMfInfo* FindMfInfo(std::string_view name) {
  for (const auto& [known, info] : MfInfoTable()) {
    if (known == name) return &info;
  }
  return nullptr;
}

// A unit (at most 7 bytes, none is longer) lower-cased into buf; empty when it is longer.
std::string_view LowerUnit(std::string_view unit, char (&buf)[8]) {
  if (unit.size() >= sizeof buf) return {};
  for (size_t i = 0; i < unit.size(); ++i) buf[i] = static_cast<char>(AsciiLowerChar(static_cast<uint8_t>(unit[i])));
  return std::string_view(buf, unit.size());
}

// One parsed value of a feature test.
struct TMfVal {
  int32_t Kind = 0;  // ctkNumber, ctkDimension, ctkIdent; 0 for none
  float Number = 0;
  bool IsNumberType = true;
  // Views of the token the value was read from.
  std::string_view Unit;
  std::string_view Text;
};

bool IsIdent(const TOrlixCssToken* t, std::string_view lower) {
  return t != nullptr && t->Kind == ctkIdent && SameTextLower(t->Value, lower);
}

bool KeepRangeOpSpace(const TOrlixCssToken* prev, const TOrlixCssToken* next) {
  return prev != nullptr && next != nullptr && (prev->Kind == '<' || prev->Kind == '>') && next->Kind == '=';
}

bool ParseMfValue(TOrlixCssTokenSpan c, size_t& index, TMfVal& v, float& denominator, bool& hasDenominator) {
  hasDenominator = false;
  const TOrlixCssToken* t = CssTokenAt(c, static_cast<int32_t>(index));
  if (t == nullptr || (t->Kind != ctkNumber && t->Kind != ctkDimension && t->Kind != ctkIdent)) return false;
  v = TMfVal();
  v.Kind = t->Kind;
  v.Text = t->Value;
  if (t->Kind != ctkIdent) {
    v.Number = t->Number;
    v.IsNumberType = t->IsNumberType;
  }
  if (t->Kind == ctkDimension) v.Unit = t->Value;
  const TOrlixCssToken* slash = CssTokenAt(c, static_cast<int32_t>(index + 1));
  const TOrlixCssToken* den = CssTokenAt(c, static_cast<int32_t>(index + 2));
  if (t->Kind == ctkNumber && t->Number >= 0 && slash != nullptr && slash->Kind == '/' && den != nullptr &&
      den->Kind == ctkNumber && den->Number >= 0) {
    denominator = den->Number;
    hasDenominator = true;
    index += 3;
  } else {
    index += 1;
  }
  return true;
}

bool ConvertLength(const TMfVal& v, float& out) {
  if (v.Kind == ctkNumber) {
    if (v.Number != 0) return false;
    out = 0;
    return true;
  }
  if (v.Kind != ctkDimension) return false;
  // Every unit converted below is a length unit; any other is refused at the end.
  char buf[8];
  const std::string_view unit = LowerUnit(v.Unit, buf);
  const float n = v.Number;
  if (unit == "in") {
    out = n * 96.0f;
  } else if (unit == "cm") {
    out = n * 96.0f / 2.54f;
  } else if (unit == "mm") {
    out = n * 96.0f / 25.4f;
  } else if (unit == "em" || unit == "rem") {
    out = n * 16.0f;
  } else if (unit == "ex" || unit == "ch") {
    out = n * 8.0f;
  } else if (unit == "pt") {
    out = n * 4.0f / 3.0f;
  } else if (unit == "pc") {
    out = n * 16.0f;
  } else if (unit == "px" || unit == "vw" || unit == "vh" || unit == "vmin" || unit == "vmax") {
    // Viewport units are compared as if they were px.
    out = n;
  } else {
    return false;
  }
  return true;
}

bool ConvertMfValue(const TMfInfo& info, const TMfVal& v, bool hasDenominator, float denominator, float& out) {
  if (hasDenominator && info.ValueKind != mfvRatio) return false;
  switch (info.ValueKind) {
    case mfvLength:
      return ConvertLength(v, out);
    case mfvRatio:
      if (v.Kind != ctkNumber || v.Number < 0) return false;
      out = !hasDenominator ? v.Number : denominator == 0 ? kInfinity : v.Number / denominator;
      return true;
    case mfvResolution: {
      if (v.Kind == ctkIdent) {
        if (!SameTextLower(v.Text, "infinite")) return false;
        out = kInfinity;
        return true;
      }
      if (v.Kind != ctkDimension || v.Number < 0) return false;
      char buf[8];
      const std::string_view unit = LowerUnit(v.Unit, buf);
      if (unit == "dpi") {
        out = v.Number;
      } else if (unit == "dpcm") {
        out = v.Number * 2.54f;
      } else if (unit == "dppx" || unit == "x") {
        out = v.Number * 96.0f;
      } else {
        return false;
      }
      return true;
    }
    case mfvInteger:
      if (v.Kind != ctkNumber) return false;
      out = v.Number;
      return true;
    case mfvKeyword: {
      if (v.Kind != ctkIdent) return false;
      const int32_t id = NameToStringId(AsciiLowerCase(v.Text));
      for (int32_t k : info.Keywords) {
        if (k == id) {
          out = static_cast<float>(id);
          return true;
        }
      }
      return false;
    }
  }
  return false;
}

struct TMfArgs {
  const TMfVal* V1 = nullptr;
  bool HasD1 = false;
  float D1 = 0;
  const TMfVal* V2 = nullptr;
  bool HasD2 = false;
  float D2 = 0;
};

bool ResolveMediaFeature(TOrlixMediaFeature& f, int32_t syntax, const TMfArgs& a) {
  if (syntax == osid_boolean) {
    const TMfInfo* info = FindMfInfo(f.Name);
    if (info == nullptr) return false;
    f.Value1 = 0;
    if (info->ValueKind == mfvKeyword) {
      const int32_t noPref = NameToStringId("no-preference");
      f.Value1 = static_cast<float>(osid_none);
      for (int32_t k : info->Keywords) {
        if (k == noPref) f.Value1 = static_cast<float>(noPref);
      }
    }
    f.Op1 = 3;
    return true;
  }
  if (syntax == osid_plain) {
    if (f.Name.size() >= 5 && (f.Name.compare(0, 4, "min-") == 0 || f.Name.compare(0, 4, "max-") == 0)) {
      const TMfInfo* info = FindMfInfo(std::string_view(f.Name).substr(4));
      if (info == nullptr || info->FeatureType != mftRange) return false;
      if (!ConvertMfValue(*info, *a.V1, a.HasD1, a.D1, f.Value1)) return false;
      f.Op1 = f.Name[1] == 'i' ? 2 : 1;
      f.Name.erase(0, 4);
      return true;
    }
    const TMfInfo* info = FindMfInfo(f.Name);
    if (info == nullptr || !ConvertMfValue(*info, *a.V1, a.HasD1, a.D1, f.Value1)) return false;
    f.Op1 = 61;
    return true;
  }
  const TMfInfo* info = FindMfInfo(f.Name);
  if (info == nullptr || info->FeatureType != mftRange) return false;
  if (!ConvertMfValue(*info, *a.V1, a.HasD1, a.D1, f.Value1)) return false;
  if (a.V2 != nullptr && !ConvertMfValue(*info, *a.V2, a.HasD2, a.D2, f.Value2)) return false;
  return true;
}

// "=", "<", "<=", ">", ">=" at index; moves past it.
int32_t ParseRangeOp(TOrlixCssTokenSpan c, size_t& index) {
  const TOrlixCssToken* t = CssTokenAt(c, static_cast<int32_t>(index));
  if (t == nullptr) return 0;
  if (t->Kind == '=') {
    index += 1;
    return 61;
  }
  if (t->Kind != '<' && t->Kind != '>') return 0;
  const TOrlixCssToken* eq = CssTokenAt(c, static_cast<int32_t>(index + 1));
  if (eq != nullptr && eq->Kind == '=') {
    index += 2;
    return t->Kind == '<' ? 1 : 2;
  }
  index += 1;
  return t->Kind;
}

bool RangeName(const TOrlixCssToken* t, std::string& name) {
  if (t == nullptr || t->Kind != ctkIdent || SameTextLower(t->Value, "infinite")) return false;
  name = CssIdentName(t);
  return true;
}

std::unique_ptr<TOrlixMediaFeature> TryRangeForm(TOrlixCssTokenSpan c, int form) {
  auto f = std::make_unique<TOrlixMediaFeature>();
  size_t i = 0;
  TMfVal v1, v2;
  TMfArgs args;
  if (form == 0) {  // name op value
    if (!RangeName(CssTokenAt(c, 0), f->Name)) return nullptr;
    i = 1;
    f->Op1 = ParseRangeOp(c, i);
    if (f->Op1 == 0 || !ParseMfValue(c, i, v1, args.D1, args.HasD1)) return nullptr;
  } else {
    if (!ParseMfValue(c, i, v1, args.D1, args.HasD1)) return nullptr;
    const int32_t op = ParseRangeOp(c, i);
    if (op == 0 || !RangeName(CssTokenAt(c, static_cast<int32_t>(i)), f->Name)) return nullptr;
    ++i;
    if (form == 1) {
      f->Op1 = FlipRangeOp(op);
    } else {
      const bool less = form == 2;
      auto fits = [&](int32_t o) { return less ? (o == 60 || o == 1) : (o == 62 || o == 2); };
      if (!fits(op)) return nullptr;
      const int32_t op2 = ParseRangeOp(c, i);
      if (!fits(op2) || !ParseMfValue(c, i, v2, args.D2, args.HasD2)) return nullptr;
      f->Op1 = op;
      f->Op2 = op2;
      args.V2 = &v2;
    }
  }
  if (i != c.size()) return nullptr;
  args.V1 = &v1;
  if (!ResolveMediaFeature(*f, osid_range, args)) return nullptr;
  return f;
}

std::unique_ptr<TOrlixMediaFeature> ParseMediaFeature(const TOrlixCssToken& block) {
  if (block.Kind != ctkParenBlock) return nullptr;
  TOrlixCssTokenSpan c = block.Children;
  const size_t n = c.size();
  if (n == 0) return nullptr;
  if (n == 1 && c[0]->Kind == ctkIdent) {
    auto f = std::make_unique<TOrlixMediaFeature>();
    f->Name = CssIdentName(c[0].get());
    if (!ResolveMediaFeature(*f, osid_boolean, TMfArgs())) return nullptr;
    return f;
  }
  if (c[0]->Kind == ctkIdent && n > 1 && c[1]->Kind == ':') {
    size_t i = 2;
    TMfVal v;
    TMfArgs args;
    if (!ParseMfValue(c, i, v, args.D1, args.HasD1) || i != n) return nullptr;
    args.V1 = &v;
    auto f = std::make_unique<TOrlixMediaFeature>();
    f->Name = CssIdentName(c[0].get());
    if (!ResolveMediaFeature(*f, osid_plain, args)) return nullptr;
    return f;
  }
  if (n < 3) return nullptr;
  for (int form = 0; form < 4; ++form) {
    if (auto f = TryRangeForm(c, form)) return f;
  }
  return nullptr;
}

std::unique_ptr<TOrlixMediaCondition> ParseMediaCondition(TOrlixCssTokenSpan tokens, size_t& index, bool allowOr);

std::unique_ptr<TOrlixMediaInParens> ParseMediaInParens(const TOrlixCssToken* t) {
  if (t == nullptr) return nullptr;
  if (t->Kind == ctkParenBlock) {
    size_t i = 0;
    auto condition = ParseMediaCondition(t->Children, i, true);
    if (condition && i == t->Children.size()) {
      auto item = std::make_unique<TOrlixMediaInParens>();
      item->Kind = mipCondition;
      item->Condition = std::move(condition);
      return item;
    }
    if (auto feature = ParseMediaFeature(*t)) {
      auto item = std::make_unique<TOrlixMediaInParens>();
      item->Kind = mipFeature;
      item->Feature = std::move(feature);
      return item;
    }
  } else if (t->Kind != ctkFunctionBlock) {
    return nullptr;
  }
  if (!t->Children.empty() && !CssTokensBalanced(t->Children)) return nullptr;
  auto item = std::make_unique<TOrlixMediaInParens>();
  item->Kind = mipGeneral;
  return item;
}

std::unique_ptr<TOrlixMediaCondition> ParseMediaCondition(TOrlixCssTokenSpan tokens, size_t& index, bool allowOr) {
  const TOrlixCssToken* t = CssTokenAt(tokens, static_cast<int32_t>(index));
  if (t == nullptr) return nullptr;
  if (IsIdent(t, "not")) {
    auto item = ParseMediaInParens(CssTokenAt(tokens, static_cast<int32_t>(index + 1)));
    if (!item) return nullptr;
    auto condition = std::make_unique<TOrlixMediaCondition>();
    condition->Op = osid_not;
    condition->Items.push_back(std::move(item));
    index += 2;
    return condition;
  }
  auto first = ParseMediaInParens(t);
  if (!first) return nullptr;
  auto condition = std::make_unique<TOrlixMediaCondition>();
  condition->Items.reserve(2);
  condition->Items.push_back(std::move(first));
  ++index;
  bool andAllowed = true;
  bool orAllowed = allowOr;
  for (;;) {
    const TOrlixCssToken* k = CssTokenAt(tokens, static_cast<int32_t>(index));
    if (andAllowed && IsIdent(k, "and")) {
      condition->Op = osid_and;
      orAllowed = false;
    } else if (orAllowed && IsIdent(k, "or")) {
      condition->Op = osid_or;
      andAllowed = false;
    } else {
      break;
    }
    ++index;
    auto item = ParseMediaInParens(CssTokenAt(tokens, static_cast<int32_t>(index)));
    if (!item) {
      --index;
      break;
    }
    condition->Items.push_back(std::move(item));
    ++index;
  }
  return condition;
}

std::unique_ptr<TOrlixMediaQuery> ParseMediaQuery(TOrlixCssTokenSpan tokens) {
  if (tokens.empty()) return nullptr;
  size_t i = 0;
  auto query = std::make_unique<TOrlixMediaQuery>();
  if (auto condition = ParseMediaCondition(tokens, i, true); condition && i == tokens.size()) {
    query->IsNot = false;
    query->MediaType = 1;
    query->Condition = std::move(condition);
    return query;
  }
  i = 0;
  query->IsNot = false;
  if (IsIdent(tokens[0].get(), "not")) {
    query->IsNot = true;
    i = 1;
  } else if (IsIdent(tokens[0].get(), "only")) {
    i = 1;
  }
  const TOrlixCssToken* type = CssTokenAt(tokens, static_cast<int32_t>(i));
  if (type == nullptr || type->Kind != ctkIdent) return nullptr;
  const std::string name = AsciiLowerCase(type->Value);
  if (name == "only" || name == "not" || name == "and" || name == "or" || name == "layer") return nullptr;
  query->MediaType = ListIndexOf(name, kMediaTypes, -1, ';') + 1;
  ++i;
  if (IsIdent(CssTokenAt(tokens, static_cast<int32_t>(i)), "and")) {
    ++i;
    auto condition = ParseMediaCondition(tokens, i, false);
    if (!condition) return nullptr;
    query->Condition = std::move(condition);
  }
  if (i != tokens.size()) return nullptr;
  return query;
}

const char* OpText(int32_t op) {
  switch (op) {
    case 1:
      return "<=";
    case 2:
      return ">=";
    case 3:
      return "!=";
    case 60:
      return "<";
    case 61:
      return "=";
    case 62:
      return ">";
    default:
      return "?";
  }
}

std::string FloatText(float f) {
  if (std::isinf(f)) return "inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  return buf;
}

std::string ConditionText(const TOrlixMediaCondition& c);

std::string InParensText(const TOrlixMediaInParens& p) {
  if (p.Kind == mipFeature && p.Feature) {
    const TOrlixMediaFeature& f = *p.Feature;
    if (f.Op2 != 0) {
      return "(" + FloatText(f.Value1) + " " + OpText(f.Op1) + " " + f.Name + " " + OpText(f.Op2) + " " +
             FloatText(f.Value2) + ")";
    }
    return "(" + f.Name + " " + OpText(f.Op1) + " " + FloatText(f.Value1) + ")";
  }
  if (p.Kind == mipCondition && p.Condition) return "(" + ConditionText(*p.Condition) + ")";
  return "(?)";
}

std::string ConditionText(const TOrlixMediaCondition& c) {
  if (c.Op == osid_not) return "not " + (c.Items.empty() ? std::string("(?)") : InParensText(*c.Items[0]));
  std::string s;
  for (const auto& item : c.Items) {
    if (!s.empty()) s += c.Op == osid_or ? " or " : " and ";
    s += InParensText(*item);
  }
  return s;
}

}  // namespace

TMqResult MqNot(TMqResult a) { return a == mqTrue ? mqFalse : a == mqFalse ? mqTrue : mqUnknown; }

TMqResult MqAnd(TMqResult a, TMqResult b) {
  if (a == mqFalse || b == mqFalse) return mqFalse;
  if (a == mqTrue && b == mqTrue) return mqTrue;
  return mqUnknown;
}

TMqResult MqOr(TMqResult a, TMqResult b) {
  if (a == mqTrue || b == mqTrue) return mqTrue;
  if (a == mqUnknown || b == mqUnknown) return mqUnknown;
  return mqFalse;
}

int32_t FlipRangeOp(int32_t op) {
  switch (op) {
    case 1:
      return 2;
    case 2:
      return 1;
    case 60:
      return 62;
    case 62:
      return 60;
    default:
      return op;
  }
}

bool MqCompare(int32_t op, float a, float b) {
  if (std::fabs(static_cast<double>(a) - static_cast<double>(b)) < 0.00001) {
    return op == 1 || op == 2 || op == 61;
  }
  switch (op) {
    case 1:
      return a <= b;
    case 2:
      return a >= b;
    case 3:
      return a != b;
    case 60:
      return a < b;
    case 61:
      return a == b;
    case 62:
      return a > b;
    default:
      return false;
  }
}

TMfInfo LookupMfInfo(const std::string& name) {
  const TMfInfo* info = FindMfInfo(name);
  return info == nullptr ? TMfInfo() : *info;
}

bool TOrlixMediaFeature::Compare(float x) const {
  if (Op2 != 0) return MqCompare(Op1, Value1, x) && MqCompare(Op2, x, Value2);
  return MqCompare(Op1, x, Value1);
}

bool TOrlixMediaFeature::Evaluate(const TOrlixMediaFeatures& f) const {
  auto ratio = [&](float w, float h, float& x) {
    if (h == 0) {
      if (!(w > 0)) return false;
      x = 1e9f;
      return true;
    }
    x = w / h;
    return true;
  };
  float x = 0;
  if (Name == "width") {
    x = f.Width;
  } else if (Name == "height") {
    x = f.Height;
  } else if (Name == "device-width") {
    x = f.DeviceWidth;
  } else if (Name == "device-height") {
    x = f.DeviceHeight;
  } else if (Name == "orientation") {
    x = static_cast<float>(f.Height >= f.Width ? osid_portrait : osid_landscape);
  } else if (Name == "prefers-color-scheme") {
    x = static_cast<float>(f.PrefersDark ? osid_dark : osid_light);
  } else if (Name == "hover" || Name == "any-hover") {
    x = static_cast<float>(osid_hover);
  } else if (Name == "pointer" || Name == "any-pointer") {
    x = static_cast<float>(NameToStringId("fine"));
  } else if (Name == "prefers-reduced-motion") {
    x = static_cast<float>(NameToStringId("no-preference"));
  } else if (Name == "color") {
    return CompareInt(f.Color);
  } else if (Name == "color-index") {
    return CompareInt(f.ColorIndex);
  } else if (Name == "monochrome") {
    return CompareInt(f.Monochrome);
  } else if (Name == "resolution") {
    x = f.Resolution;
  } else if (Name == "aspect-ratio") {
    if (!ratio(f.Width, f.Height, x)) return false;
  } else if (Name == "device-aspect-ratio") {
    if (!ratio(f.DeviceWidth, f.DeviceHeight, x)) return false;
  } else {
    return false;
  }
  return Compare(x);
}

TMqResult TOrlixMediaInParens::Evaluate(const TOrlixMediaFeatures& features) const {
  if (Kind == mipFeature && Feature) return Feature->Evaluate(features) ? mqTrue : mqFalse;
  if (Kind == mipCondition && Condition) return Condition->Evaluate(features);
  return mqUnknown;
}

TOrlixMediaCondition::TOrlixMediaCondition() : Op(osid_and) {}

TMqResult TOrlixMediaCondition::Evaluate(const TOrlixMediaFeatures& features) const {
  if (Op == osid_not) return Items.empty() ? mqUnknown : MqNot(Items[0]->Evaluate(features));
  if (Op == osid_or) {
    TMqResult r = mqFalse;
    for (const auto& item : Items) {
      r = MqOr(r, item->Evaluate(features));
      if (r == mqTrue) break;
    }
    return r;
  }
  TMqResult r = mqTrue;
  for (const auto& item : Items) {
    r = MqAnd(r, item->Evaluate(features));
    if (r == mqFalse) break;
  }
  return r;
}

TMqResult TOrlixMediaQuery::Evaluate(const TOrlixMediaFeatures& features) const {
  const bool typeMatches = MediaType == 1 || ((MediaType == 2 || MediaType == 3) && MediaType == features.MediaType);
  TMqResult r = typeMatches ? mqTrue : mqFalse;
  if (typeMatches && Condition) r = MqAnd(mqTrue, Condition->Evaluate(features));
  return IsNot ? MqNot(r) : r;
}

bool TOrlixMediaQueryList::Evaluate(const TOrlixMediaFeatures& features) const {
  if (Queries.empty()) return true;
  TMqResult r = mqFalse;
  for (const auto& q : Queries) {
    r = MqOr(r, q->Evaluate(features));
    if (r == mqTrue) break;
  }
  return r == mqTrue;
}

void TOrlixMediaQueryListList::Add(std::unique_ptr<TOrlixMediaQueryList> list) {
  Lists.push_back(list.get());
  Owned.push_back(std::move(list));
}

std::vector<std::unique_ptr<TOrlixMediaQueryList>> TOrlixMediaQueryListList::ReleaseOwnedLists() {
  return std::move(Owned);
}

bool TOrlixMediaQueryListList::EvaluateAll(const TOrlixMediaFeatures& features) const {
  for (const TOrlixMediaQueryList* list : Lists) {
    if (!list->Evaluate(features)) return false;
  }
  return true;
}

bool TOrlixMediaQueryListList::Update(const TOrlixMediaFeatures& features) {
  const bool now = EvaluateAll(features);
  const bool changed = now != IsUsed;
  IsUsed = now;
  return changed;
}

std::unique_ptr<TOrlixMediaQueryList> ParseMediaQueryListTokens(TOrlixCssTokenSpan tokens) {
  auto result = std::make_unique<TOrlixMediaQueryList>();
  TOrlixCssTokenBuffer::THandle buffer;
  const TOrlixCssTokenSpan copy =
      ProcessCssTokens(tokens, cpfBuildBlocks | cpfRemoveWhitespace, *buffer, KeepRangeOpSpace);
  if (copy.empty()) return result;
  for (TOrlixCssTokenSpan part : SplitTokensByComma(copy)) {
    auto query = ParseMediaQuery(part);
    result->Queries.push_back(query ? std::move(query) : std::make_unique<TOrlixMediaQuery>());
  }
  return result;
}

std::unique_ptr<TOrlixMediaQueryList> ParseMediaQueryList(const std::string& text) {
  TOrlixCssTokenList tokens = CssTokenize(text);
  return ParseMediaQueryListTokens(tokens);
}

std::string MediaQueryListToText(const TOrlixMediaQueryList& list) {
  std::string s;
  for (const auto& q : list.Queries) {
    if (!s.empty()) s += ", ";
    if (q->IsNot) s += "not ";
    std::vector<std::string> types;
    SplitTokens(kMediaTypes, types, ";", "", "");
    const size_t t = static_cast<size_t>(q->MediaType);
    s += t >= 1 && t <= types.size() ? types[t - 1] : std::string("unknown");
    if (q->Condition) s += " and " + ConditionText(*q->Condition);
  }
  return s;
}
