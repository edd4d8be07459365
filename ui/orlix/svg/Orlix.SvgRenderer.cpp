/*
 * Sniffs, loads and walks SVG text, turning it into calls such as MoveTo, Transform, PushOpacity
 * and DrawPath that a concrete renderer carries out. LoadFromText must succeed first: it expands
 * entities, parses the text into Document and lets IndexIds fill Ids, Rules and Gradients, which
 * the walk then looks up. RenderTree resets the budgets and depth counters and goes down the tree
 * through RenderChildren and RenderElement. A style state is passed down by value, with
 * ApplyPresentation building each child's state from its parent's. Depth counters, Budget,
 * TextBudget and TimeIsUp bound the work, because use, marker and pattern references can multiply
 * a small document.
 */
#include "ui/orlix/svg/Orlix.SvgRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// The cast matters: where char is signed, a UTF-8 byte such as 0xC3 is negative and would
// otherwise count as blank.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }
// The tolerance is absolute, so an offset of 0.00005 counts as zero. NaN fails the comparison and
// so does not count as zero.
bool Near0(float v) { return std::fabs(v) <= 1e-4f; }
std::string TagOf(const TDOMElement* el) { return SvgLower(el->TagName); }

// Lets ApplyTransformAttr skip the Transform call for a matrix that changes nothing, such as the
// result of translate(0,0).
bool IsIdentity(const TOrlixAffineMatrix& m) {
  return Near0(m.A - 1) && Near0(m.B) && Near0(m.C) && Near0(m.D - 1) && Near0(m.E) && Near0(m.F);
}

// Value of the last declaration Name (letter case ignored) in a declaration text.
std::string GetDeclaration(std::string_view decls, std::string_view name) {
  std::string result;
  size_t pos = 0;
  // The position may equal the size, which gives one last empty part without a colon. For
  // "fill:red; FILL: blue" and the name "fill", the first part sets "red" and the second
  // overwrites it with "blue".
  while (pos <= decls.size()) {
    size_t semi = decls.find(';', pos);
    if (semi == std::string_view::npos) semi = decls.size();
    const std::string_view part = decls.substr(pos, semi - pos);
    const size_t colon = part.find(':');
    if (colon != std::string_view::npos && SvgLower(SvgTrim(part.substr(0, colon))) == SvgLower(name)) {
      result = std::string(SvgTrim(part.substr(colon + 1)));
    }
    pos = semi + 1;
  }
  return result;
}

}  // namespace

// ---- sniffing ----

bool IsSvgText(std::string_view S) {
  // The shortest text that can match is the four characters "<svg".
  if (S.size() <= 3) return false;
  size_t i = 0;
  if (S.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  for (;;) {
    while (i < S.size() && IsBlankChar(S[i])) ++i;
    if (i >= S.size()) return false;
    // Letter case is ignored and what follows the four characters is not looked at: this is a
    // quick sniff, not a parse.
    if (i + 4 <= S.size() && S[i] == '<' && SvgLower(S.substr(i + 1, 3)) == "svg") return true;
    if (S[i] != '<') return false;
    // The order of these tests matters: a comment also begins with "<!", so it has to be tried
    // before the declaration branch, which would otherwise end it at the first ">".
    if (S.compare(i, 2, "<?") == 0) {
      const size_t e = S.find("?>", i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 2;
    } else if (S.compare(i, 4, "<!--") == 0) {
      const size_t e = S.find("-->", i + 4);
      if (e == std::string_view::npos) return false;
      i = e + 3;
    } else if (S.compare(i, 2, "<!") == 0) {
      // Counts the open brackets of an internal subset, so the ">" that closes an entity inside
      // [...] does not end the declaration. Quoted strings and comments are jumped over whole, as
      // they may hold brackets or ">" themselves.
      int depth = 0;
      i += 2;
      for (;;) {
        // Text that stops inside the declaration gives false, as no root element was seen.
        if (i >= S.size()) return false;
        const char c = S[i];
        if (c == '"' || c == '\'') {
          const size_t e = S.find(c, i + 1);
          if (e == std::string_view::npos) return false;
          i = e + 1;
        } else if (S.compare(i, 4, "<!--") == 0) {
          const size_t e = S.find("-->", i + 4);
          if (e == std::string_view::npos) return false;
          i = e + 3;
        } else if (c == '[') {
          ++depth;
          ++i;
        } else if (c == ']') {
          --depth;
          ++i;
        } else if (c == '>' && depth <= 0) {
          ++i;
          break;
        } else {
          ++i;
        }
      }
    } else {
      return false;
    }
  }
}

bool IsSvgData(const void* Data, int64_t Len) {
  if (Data == nullptr || Len <= 0) return false;
  // Only the first kSvgSniffBytes are looked at, so a document whose prolog is longer than that is
  // not recognised. The minimum is taken in 64 bits before the cast, so a huge length cannot wrap
  // where size_t is narrower.
  return IsSvgText(std::string_view(static_cast<const char*>(Data), size_t(std::min<int64_t>(Len, kSvgSniffBytes))));
}

// ---- loading ----

namespace {

// At most this many named entities of one subset are applied.
constexpr int kMaxEntities = 1000;
// Reference counts saturate here. Two capped values add up to at most 2^63, which still fits in 64
// bits, so the sum in Plan cannot wrap before it is capped.
constexpr uint64_t kCountCap = uint64_t(1) << 62;

// Both views point into the document text, so an entry holds only while that text is unchanged.
// ExpandSvgEntities therefore assigns its result after the expansion is finished.
struct TSvgEntity {
  std::string_view Name;
  std::string_view Value;
};

// The named entities of an internal subset in order. An entry whose value does not start with a
// quote (SYSTEM, PUBLIC, parameter entities) is skipped by one character.
std::vector<TSvgEntity> ReadEntities(std::string_view subset) {
  std::vector<TSvgEntity> out;
  size_t at = 0;
  while (out.size() < size_t(kMaxEntities) && (at = subset.find("<!ENTITY", at)) != std::string_view::npos) {
    // Eight is the length of "<!ENTITY". For <!ENTITY a "x&b;"> the name becomes a and the value
    // x&b;, with its references left unexpanded.
    size_t i = at + 8;
    while (i < subset.size() && IsBlankChar(subset[i])) ++i;
    const size_t ns = i;
    while (i < subset.size() && !IsBlankChar(subset[i]) && subset[i] != '"' && subset[i] != '\'') ++i;
    const std::string_view name = subset.substr(ns, i - ns);
    while (i < subset.size() && IsBlankChar(subset[i])) ++i;
    if (i >= subset.size() || (subset[i] != '"' && subset[i] != '\'')) {
      // The new start may lie one past the end of the subset; find then returns npos and the loop
      // ends.
      at = i + 1;
      continue;
    }
    const size_t ve = subset.find(subset[i], i + 1);
    // A value whose closing quote is absent runs to the end of the subset and is the last one
    // read.
    const size_t valueEnd = ve == std::string_view::npos ? subset.size() : ve;
    at = ve == std::string_view::npos ? subset.size() : ve + 1;
    // The search goes on behind the closing quote, so "<!ENTITY" inside a value is not taken for
    // another declaration. An entry without a name is dropped, since no reference could reach it.
    if (!name.empty()) out.push_back({name, subset.substr(i + 1, valueEnd - i - 1)});
  }
  return out;
}

// Expands entity references as if each entity, in subset order, replaced all its references in
// the text as it stands then (so a value holds expansions of later entities only), but in one
// walk: the work stays proportional to the input and the characters inserted, where pass after
// pass over a budget-sized text took seconds on a few hundred bytes of hostile subset.
class TEntityExpander {
 public:
  TEntityExpander(std::vector<TSvgEntity> entities, int64_t budget) : entities_(std::move(entities)) {
    // Indices are added in rising order, so each list in byName_ is sorted, as the binary search
    // in Resolve requires. A name defined twice keeps both indices.
    for (size_t i = 0; i < entities_.size(); ++i) {
      // A name holding "&" or ";" cannot be matched by a reference that ends at the first ";".
      if (entities_[i].Name.find_first_of("&;") == std::string_view::npos) byName_[entities_[i].Name].push_back(int(i));
    }
    // A negative budget counts as zero; entities with an empty value can still be replaced then,
    // as they insert nothing.
    budget_ = budget < 0 ? 0 : uint64_t(budget);
  }

  // Plan has to run first, because it sets the stopping point that Replaces obeys. An expander is
  // good for one call: the walk uses up stopLeft_, and Plan does not reset stop_.
  std::string Expand(std::string_view body) {
    Plan(body);
    std::string out;
    out.reserve(body.size());
    // Depth-first in document order, so the references of the entity the budget stops at are
    // met in the order its own pass would have met them.
    struct TFrame {
      std::string_view Text;
      size_t Pos;
      int After;
    };
    // The body is the bottom frame. Its After of -1 makes every entity count as defined later, so
    // its references may resolve to the first definition.
    std::vector<TFrame> stack{{body, 0, -1}};
    while (!stack.empty()) {
      TFrame& f = stack.back();
      size_t refEnd = 0;
      const size_t amp = NextRef(f.Text, f.Pos, refEnd);
      if (amp == std::string_view::npos) {
        out.append(f.Text.substr(f.Pos));
        stack.pop_back();
        continue;
      }
      out.append(f.Text.substr(f.Pos, amp - f.Pos));
      const int j = Resolve(f.Text.substr(amp + 1, refEnd - amp - 1), f.After);
      // The position is moved past the reference before the push below, because push_back may
      // reallocate the stack and leave f dangling.
      f.Pos = refEnd + 1;
      if (!Replaces(j)) {
        // A reference that is not replaced is copied with its "&" and ";", so &amp; reaches the
        // XML parser unchanged unless the subset defines that name.
        out.append(f.Text.substr(amp, refEnd - amp + 1));
        continue;
      }
      // Resolve yields only indices greater than After, so indices rise strictly from frame to
      // frame. An entity cannot contain itself, directly or through others, and the stack holds at
      // most one frame per entity plus the body.
      stack.push_back({entities_[size_t(j)].Value, 0, j});
    }
    return out;
  }

 private:
  // The next reference "&name;" from pos on (name without "&" or ";"): its "&", and its ";" in
  // refEnd; npos when none.
  static size_t NextRef(std::string_view text, size_t pos, size_t& refEnd) {
    for (size_t amp = text.find('&', pos); amp != std::string_view::npos;) {
      size_t stop = amp + 1;
      while (stop < text.size() && text[stop] != '&' && text[stop] != ';') ++stop;
      // No "&" or ";" is left after this "&", so no later reference can exist either.
      if (stop == text.size()) return std::string_view::npos;
      // A second "&" before a ";" restarts the search there: in "a & b &c;" the first "&" is plain
      // text and the reference found is c.
      if (text[stop] == '&') {
        amp = stop;
        continue;
      }
      // An empty name, as in "&;", is passed over as plain text.
      if (stop > amp + 1) {
        refEnd = stop;
        return amp;
      }
      amp = text.find('&', stop + 1);
    }
    return std::string_view::npos;
  }

  // The entity whose pass meets a reference to name in text inserted by entity after (-1: the
  // document): the first of that name defined after it; -1 when none.
  int Resolve(std::string_view name, int after) const {
    const auto it = byName_.find(name);
    if (it == byName_.end()) return -1;
    // For a name defined at indices 0 and 2, after = -1 gives 0, after = 0 gives 2 and after = 2
    // gives -1. In the last case the reference stays in the text as written.
    const auto next = std::upper_bound(it->second.begin(), it->second.end(), after);
    return next == it->second.end() ? -1 : *next;
  }

  // Counts the references each pass would meet, then charges the budget pass by pass: the
  // entity it runs out at (stop_) replaces only its first stopLeft_ references, later ones none.
  void Plan(std::string_view body) {
    // Example: body "&a;&a;", a = "&b;&b;&b;" (9 characters), b = "xy". The counts are 2 for a and
    // 2 * 3 = 6 for b. With a budget of 24, a costs 18 and leaves 6, which pays for 3 copies of b,
    // so the text becomes "xyxyxy&b;&b;&b;".
    std::vector<uint64_t> counts(entities_.size(), 0);
    const auto tally = [&](std::string_view text, int after, uint64_t times) {
      size_t pos = 0, refEnd = 0, amp;
      while ((amp = NextRef(text, pos, refEnd)) != std::string_view::npos) {
        const int j = Resolve(text.substr(amp + 1, refEnd - amp - 1), after);
        // A text inserted many times is scanned once and its references are weighted by times,
        // which keeps the work independent of the expanded size.
        if (j >= 0) counts[size_t(j)] = std::min(kCountCap, counts[size_t(j)] + times);
        pos = refEnd + 1;
      }
    };
    tally(body, -1, 1);
    // One rising pass is enough: the text of entity i can refer only to later entities, so
    // counts[i] is final when i is reached.
    for (size_t i = 0; i < entities_.size(); ++i) {
      if (counts[i] > 0) tally(entities_[i].Value, int(i), counts[i]);
    }
    uint64_t left = budget_;
    for (size_t k = 0; k < entities_.size(); ++k) {
      const uint64_t size = entities_[k].Value.size();
      // Dividing instead of multiplying avoids overflow, as a count can be as high as 2^62. An
      // empty value costs nothing and also must not be divided by.
      if (size == 0 || counts[k] <= left / size) {
        left -= counts[k] * size;
        continue;
      }
      stop_ = int(k);
      stopLeft_ = left / size;
      return;
    }
  }

  // Not a plain query: a true answer for the entity at stop_ uses up one of its remaining
  // replacements, so ask once per reference and in the order of the walk.
  bool Replaces(int j) {
    if (j < 0 || (stop_ >= 0 && j > stop_)) return false;
    if (j < stop_ || stop_ < 0) return true;
    if (stopLeft_ == 0) return false;
    --stopLeft_;
    return true;
  }

  std::vector<TSvgEntity> entities_;
  // Keys are views of the names in the document text, not copies.
  std::unordered_map<std::string_view, std::vector<int>> byName_;
  uint64_t budget_ = 0;
  // Index of the entity at which the budget runs out; -1 means the budget covers all replacements.
  int stop_ = -1;
  uint64_t stopLeft_ = 0;
};

}  // namespace

// Replaces the text by the part before the declaration and the expanded body, so the XML parser
// sees no DOCTYPE even when it declared no entities. Text without one is left untouched.
void ExpandSvgEntities(std::string& Text, int64_t Budget) {
  const size_t doc = Text.find("<!DOCTYPE");
  if (doc == std::string::npos) return;
  size_t end = doc + 9;
  while (end < Text.size() && Text[end] != '>') {
    if (Text[end] == '[') {
      const size_t close = Text.find(']', end + 1);
      // The bracketed subset is jumped over in one step, because each entity in it ends with a ">"
      // that must not end the declaration.
      end = close == std::string::npos ? Text.size() : close + 1;
    } else {
      ++end;
    }
  }
  // The clamp also keeps end + 1 within the text: body becomes empty, where a start past the end
  // would make substr throw.
  if (end >= Text.size()) end = Text.size() - 1;  // runs to the end: the whole rest is the declaration
  // Both parts are views into Text, so Text must not change until expanded is complete.
  const std::string_view decl = std::string_view(Text).substr(doc, end - doc + 1);
  const std::string_view body = std::string_view(Text).substr(end + 1);
  const size_t open = decl.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : decl.find(']', open + 1);
  std::string expanded;
  if (open != std::string::npos && close != std::string::npos) {
    expanded = TEntityExpander(ReadEntities(decl.substr(open + 1, close - open - 1)), Budget).Expand(body);
  } else {
    expanded = std::string(body);
  }
  Text = Text.substr(0, doc) + expanded;
}

TOrlixSvgRendererBase::~TOrlixSvgRendererBase() = default;

// Ids, Patterns and Root hold raw pointers into the document, so they are emptied before Document
// is destroyed. Pointers handed out by ResolveGradient end here too.
void TOrlixSvgRendererBase::Clear() {
  ReleaseImages();
  Gradients.clear();
  Patterns.clear();
  Ids.clear();
  HasIds = false;
  Rules.clear();
  HasRules = false;
  Root = nullptr;
  Document.reset();
}

bool TOrlixSvgRendererBase::LoadFromText(const char* Text, size_t Len, float& Width, float& Height) {
  Width = Height = 0;
  // Null or empty input is refused before Clear, so a document loaded earlier stays. Text that
  // fails to parse has already cleared it; Root is then null and RenderTree draws nothing.
  if (Text == nullptr || Len == 0) return false;
  Clear();
  Hash = 14695981039346656037ull;
  // FNV-1a over the input bytes, taken before entities are expanded, so the value depends on the
  // given text alone.
  for (size_t i = 0; i < Len; ++i) Hash = (Hash ^ uint8_t(Text[i])) * 1099511628211ull;
  std::string text(Text, Len);
  if (text.find("<!DOCTYPE") != std::string::npos) ExpandSvgEntities(text);
  std::unique_ptr<TXMLDocument> doc = ParseXml(text);
  if (!doc || !doc->DocumentElement) return false;
  const TDOMElement* root = doc->DocumentElement.get();
  ParseViewBox(root->GetAttribute("viewBox"), ViewBoxX, ViewBoxY, ViewBoxWidth, ViewBoxHeight);
  // A missing or percentage side becomes 0, which the steps below treat as not given: there is no
  // outer size here to take a percentage of.
  const auto side = [](std::string_view v) {
    v = SvgTrim(v);
    return v.empty() || v.back() == '%' ? 0.0f : ParseLength(v);
  };
  float w = side(root->GetAttribute("width")), h = side(root->GetAttribute("height"));
  // Noted before the fallbacks below, so it tells whether the document itself gave both sides.
  HasSize = w > 0 && h > 0;
  OverflowVisible = SvgLower(SvgTrim(root->GetAttribute("overflow"))) != "hidden";
  const float vbw = ViewBoxWidth, vbh = ViewBoxHeight;
  // The order of fallbacks matters: first the other side and the viewBox ratio, then the viewBox
  // side alone, then a square, then 300 by 150. Height 50 with a viewBox of 200 by 100 gives width
  // 50 * 200 / 100 = 100.
  if (w <= 0 && h > 0 && vbw > 0 && vbh > 0) w = h * vbw / vbh;
  if (h <= 0 && w > 0 && vbw > 0 && vbh > 0) h = w * vbh / vbw;
  if (w <= 0 && vbw > 0) w = vbw;
  if (h <= 0 && vbh > 0) h = vbh;
  if (w <= 0) w = h;
  if (h <= 0) h = w;
  if (w <= 0) w = 300;
  if (h <= 0) h = 150;
  // Without a viewBox size the picture size takes its place, so one user unit is one unit of the
  // reported size.
  if (ViewBoxWidth <= 0) ViewBoxWidth = w;
  if (ViewBoxHeight <= 0) ViewBoxHeight = h;
  Width = w;
  Height = h;
  // The root is styled against a default state, so nothing is carried over from a document loaded
  // before.
  RootState = TOrlixSvgState{};
  // Moving the pointer does not move the document object, so root stays valid.
  Document = std::move(doc);
  Root = root;
  // Indexing comes before the root is styled: it collects the style sheets and ids that
  // ApplyPresentation looks up.
  IndexIds(Root, 0);
  HasIds = true;
  TOrlixSvgState s;
  ApplyPresentation(s, Root, RootState);
  RootState = s;
  return true;
}

void TOrlixSvgRendererBase::SetCurrentColor(const TOrlixWebColor& Color) {
  if (Color == RootState.Color) return;
  RootState.Color = Color;
  RootState.Color.IsCurrentColor = false;
  if (Root != nullptr) {
    TOrlixSvgState s;
    // The root's properties are applied again over the new colour, so a root fill of currentColor
    // picks it up, while a color set on the root itself still wins. Gradient stops that follow the
    // colour are updated in ResolveGradient.
    ApplyPresentation(s, Root, RootState);
    RootState = s;
  }
}

// Walks in document order and also stores the gradients and style rules it meets, so an element
// can refer to something defined further down. El itself gets only its id recorded; its tag was
// handled by the caller.
void TOrlixSvgRendererBase::IndexIds(const TDOMElement* El, int Depth) {
  const std::string& id = El->GetAttribute("id");
  // With a repeated id the later element in document order replaces the earlier one.
  if (!id.empty()) Ids[id] = El;
  // Bounds the recursion; elements below this depth have no entry and cannot be referenced.
  if (Depth > kXmlMaxDepth + 2) return;
  for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    const std::string tag = TagOf(c);
    if (tag == "defs") {
      // The descent below meets the same gradients again; ParseGradient ignores ids it already
      // holds.
      CollectGradients(c);
    } else if (tag == "lineargradient" || tag == "radialgradient") {
      ParseGradient(c, tag == "radialgradient");
    } else if (tag == "style") {
      ParseStyleSheet(GetSvgTextContent(c));
    }
    IndexIds(c, Depth + 1);
  }
}

const TDOMElement* TOrlixSvgRendererBase::FindId(const std::string& Id) const {
  const auto it = Ids.find(Id);
  return it == Ids.end() ? nullptr : it->second;
}

// A null element reads like one without attributes. The static string keeps the returned reference
// valid in that case.
const std::string& TOrlixSvgRendererBase::GetAttr(const TDOMElement* El, std::string_view Name) {
  static const std::string kEmpty;
  return El == nullptr ? kEmpty : El->GetAttribute(Name);
}

// An empty attribute counts as missing, so x="" takes the default. The result is a copy, as the
// default is not a stored string.
std::string TOrlixSvgRendererBase::GetAttr(const TDOMElement* El, std::string_view Name, std::string_view Default) {
  const std::string& v = GetAttr(El, Name);
  return v.empty() ? std::string(Default) : v;
}

// ---- the walk ----

void TOrlixSvgRendererBase::RenderTree(int StartDepth) {
  if (Root == nullptr) return;
  // Budgets and counters start afresh for each render, so one drawing does not depend on what an
  // earlier one used up.
  Budget = kSvgInstanceBudget;
  TextBudget = kSvgTextBudget;
  UseDepth = MarkerDepth = ClipUseDepth = PatternContentDepth = 0;
  // A start depth above zero leaves fewer levels for this walk; at kSvgMaxWalkDepth RenderElement
  // returns at once and nothing is drawn.
  WalkDepth = std::clamp(StartDepth, 0, kSvgMaxWalkDepth);
  ViewportWidth = ViewBoxWidth;
  ViewportHeight = ViewBoxHeight;
  RenderChildren(Root, RootState);
}

void TOrlixSvgRendererBase::RenderChildren(const TDOMElement* El, const TOrlixSvgState& State) {
  for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    // When time is up the remaining siblings are skipped by a plain return, so the callers still
    // pop their layers and restore their states.
    if (TimeIsUp()) return;
    // A fresh state per child keeps one sibling's properties from reaching the next.
    TOrlixSvgState s;
    ApplyPresentation(s, c, State);
    RenderElement(c, s);
  }
}

void TOrlixSvgRendererBase::Display(const TDOMElement* El, bool& None) {
  std::string v = El->GetAttribute("display");
  if (v.empty()) v = GetDeclaration(GetMatchedStyle(El), "display");
  // The answer is not part of the inherited state: a subtree disappears because RenderElement
  // returns before it looks at the children.
  None = v == "none";
}

void TOrlixSvgRendererBase::BeginOpacity(const TOrlixSvgState& State, bool& Pushed) {
  // A layer is needed only below full opacity. Pushed tells the caller to pop it, and it must be
  // popped before RestoreState.
  Pushed = State.Opacity < 1;
  if (Pushed) PushOpacity(State.Opacity);
}

void TOrlixSvgRendererBase::RenderElement(const TDOMElement* El, const TOrlixSvgState& State) {
  bool none = false;
  Display(El, none);
  if (none) return;
  // Elements reached through nested uses or markers, or as pattern content, are charged, because
  // such references multiply: four levels of ten uses each draw 10,000 copies. Ordinary elements
  // and the first level of a use cost nothing here.
  if (UseDepth > 1 || MarkerDepth > 1 || PatternContentDepth > 0) {
    if (Budget < 1) return;
    --Budget;
  }
  // The return comes before the increment, and nothing between increment and decrement returns, so
  // WalkDepth stays balanced.
  if (WalkDepth >= kSvgMaxWalkDepth) return;
  ++WalkDepth;
  const std::string tag = TagOf(El);
  // Hidden containers are still walked, since a child may set visibility back to visible. Other
  // hidden elements are left out below.
  const bool container = tag == "g" || tag == "a" || tag == "svg" || tag == "use" || tag == "switch" || tag == "text";
  if (tag == "symbol" || (State.Hidden && !container)) {
    // symbols are drawn only through use; hidden leaves draw nothing
  } else if (tag == "g" || tag == "a") {
    bool mask = false, opacity = false;
    // The order matters: the transform comes first so that clip and mask are placed in the
    // element's own coordinates, and opacity goes innermost. The layers are closed in reverse.
    SaveState();
    ApplyTransformAttr(El);
    ApplyClipPath(El);
    ApplyMask(El, mask);
    BeginOpacity(State, opacity);
    RenderChildren(El, State);
    if (opacity) PopOpacity();
    if (mask) EndMask();
    RestoreState();
  } else if (tag == "svg") {
    RenderNestedSvg(El, State);
  } else if (tag == "rect" || tag == "circle" || tag == "ellipse" || tag == "line" || tag == "polyline" ||
             tag == "polygon" || tag == "path" || tag == "image") {
    DrawShape(El, State, tag);
  } else if (tag == "text") {
    DrawTextElement(El, State);
  } else if (tag == "use") {
    RenderUse(El, State);
  } else if (tag == "switch") {
    RenderSwitch(El, State);
  } else if (tag == "defs") {
    CollectGradients(El);
  } else if (tag == "lineargradient" || tag == "radialgradient") {
    ParseGradient(El, tag == "radialgradient");
  }
  --WalkDepth;
}

void TOrlixSvgRendererBase::RenderUse(const TDOMElement* El, const TOrlixSvgState& State) {
  if (!HasIds || UseDepth >= kSvgMaxUseDepth) return;
  const std::string& href = GetHref(El);
  // Only references within the document are followed: a "#" and at least one more character.
  if (href.size() < 2 || href[0] != '#') return;
  const TDOMElement* ref = FindId(href.substr(1));
  if (ref == nullptr) return;
  // Stops a use that refers to itself or to one of its ancestors, which would draw itself again
  // without end. Two groups that use each other are not noticed here; the depth and budget limits
  // end those.
  for (const TDOMNode* p = El; p; p = p->ParentNode) {
    if (p == ref) return;
  }
  const float x = ParseLengthRef(GetAttr(El, "x", "0"), ViewportWidth);
  const float y = ParseLengthRef(GetAttr(El, "y", "0"), ViewportHeight);
  bool mask = false, opacity = false;
  SaveState();
  ApplyTransformAttr(El);
  ApplyClipPath(El);
  ApplyMask(El, mask);
  BeginOpacity(State, opacity);
  // The offset comes after transform and clip-path, so both of these are read in coordinates that
  // x and y do not move.
  if (!Near0(x) || !Near0(y)) Transform(AffineTranslation(x, y));
  TOrlixSvgState refState;
  // The referenced element inherits from the use, not from the place where it is defined, so one
  // symbol can appear in several colours.
  ApplyPresentation(refState, ref, State);
  ++UseDepth;
  if (TagOf(ref) == "symbol") {
    const float w = ParseLengthRef(GetAttr(El, "width", "0"), ViewportWidth);
    const float h = ParseLengthRef(GetAttr(El, "height", "0"), ViewportHeight);
    float vx, vy, vw, vh;
    ParseViewBox(ref->GetAttribute("viewBox"), vx, vy, vw, vh);
    // Each axis is scaled on its own. With width 50, height 20 and the viewBox "10 0 100 40", both
    // factors are 0.5 and the corner (110, 40) lands on (50, 20). Sizes near zero skip the
    // mapping, which also avoids dividing by zero.
    if (vw > 1e-4f && vh > 1e-4f && w > 1e-4f && h > 1e-4f) {
      const float sx = w / vw, sy = h / vh;
      if (std::fabs(sx - 1) > 1e-4f || std::fabs(sy - 1) > 1e-4f) Transform(AffineScaling(sx, sy));
      if (std::fabs(vx) > 1e-4f || std::fabs(vy) > 1e-4f) Transform(AffineTranslation(-vx, -vy));
    }
    // RenderElement draws nothing for a symbol, so its children are walked directly here. The
    // depth check that call would make is therefore repeated.
    if (WalkDepth < kSvgMaxWalkDepth) RenderChildren(ref, refState);
  } else {
    RenderElement(ref, refState);
  }
  --UseDepth;
  if (opacity) PopOpacity();
  if (mask) EndMask();
  RestoreState();
}

// Stored in lower case because MatchesLanguage compares it with lower-cased list entries.
void TOrlixSvgRendererBase::SetLanguage(std::string_view Tag) { Language = SvgLower(SvgTrim(Tag)); }

bool TOrlixSvgRendererBase::MatchesLanguage(std::string_view List) const {
  size_t i = 0;
  while (i < List.size()) {
    while (i < List.size() && (List[i] == ' ' || List[i] == ',')) ++i;
    const size_t start = i;
    while (i < List.size() && List[i] != ' ' && List[i] != ',') ++i;
    if (start == i) break;
    const std::string tok = SvgLower(List.substr(start, i - start));
    if (tok == Language) return true;
    // An entry also matches a more specific language: "en" matches "en-us" because that begins
    // with "en-". The reverse does not hold, and the hyphen keeps "en" from matching a tag such as
    // "enm".
    if (tok.size() < Language.size() && Language.compare(0, tok.size() + 1, tok + "-") == 0) return true;
  }
  return false;
}

void TOrlixSvgRendererBase::RenderSwitch(const TDOMElement* El, const TOrlixSvgState& State) {
  bool opacity = false;
  SaveState();
  ApplyTransformAttr(El);
  ApplyClipPath(El);
  BeginOpacity(State, opacity);
  // At most one child is drawn. A child whose systemLanguage matches wins wherever it stands;
  // otherwise the first child with none of the three conditions is taken.
  const TDOMElement* chosen = nullptr;
  const TDOMElement* fallback = nullptr;
  bool fallbackTaken = false;
  for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    const std::string& lang = c->GetAttribute("systemLanguage");
    if (!lang.empty()) {
      if (MatchesLanguage(lang)) {
        chosen = c;
        break;
      }
      // A child with a language list that does not match is no candidate for the fallback either.
      continue;
    }
    if (!fallbackTaken && !c->HasAttribute("requiredFeatures") && !c->HasAttribute("requiredExtensions")) {
      fallback = c;
      fallbackTaken = true;
    }
  }
  if (chosen == nullptr) chosen = fallback;
  if (chosen != nullptr) {
    TOrlixSvgState s;
    ApplyPresentation(s, chosen, State);
    // The chosen child goes through RenderElement, so display, visibility and the budget apply to
    // it as usual.
    RenderElement(chosen, s);
  }
  if (opacity) PopOpacity();
  RestoreState();
}

void TOrlixSvgRendererBase::RenderNestedSvg(const TDOMElement* El, const TOrlixSvgState& State) {
  // Position and size are resolved against the outer viewport, so they are read before
  // ViewportWidth and ViewportHeight change below.
  const float x = ParseLengthRef(GetAttr(El, "x", "0"), ViewportWidth);
  const float y = ParseLengthRef(GetAttr(El, "y", "0"), ViewportHeight);
  const float w = ParseLengthRef(GetAttr(El, "width", "0"), ViewportWidth);
  const float h = ParseLengthRef(GetAttr(El, "height", "0"), ViewportHeight);
  float vx, vy, vw, vh;
  ParseViewBox(El->GetAttribute("viewBox"), vx, vy, vw, vh);
  std::string overflow = SvgLower(SvgTrim(El->GetAttribute("overflow")));
  if (overflow.empty()) overflow = GetDeclaration(GetMatchedStyle(El), "overflow");
  const bool clip = overflow != "visible" && w > 0 && h > 0;
  bool opacity = false;
  SaveState();
  ApplyTransformAttr(El);
  ApplyClipPath(El);
  BeginOpacity(State, opacity);
  if (std::fabs(x) > 1e-4f || std::fabs(y) > 1e-4f) Transform(AffineTranslation(x, y));
  // The clip rectangle is built after the move to x, y and before the viewBox scaling, because w
  // and h are in outer units.
  if (clip) {
    MoveTo(0, 0);
    LineTo(w, 0);
    LineTo(w, h);
    LineTo(0, h);
    ClosePath();
    ClipPath(false);
  }
  if (vw > 1e-4f && vh > 1e-4f && w > 1e-4f && h > 1e-4f) {
    const float sx = w / vw, sy = h / vh;
    if (std::fabs(sx - 1) > 1e-4f || std::fabs(sy - 1) > 1e-4f) Transform(AffineScaling(sx, sy));
    if (std::fabs(vx) > 1e-4f || std::fabs(vy) > 1e-4f) Transform(AffineTranslation(-vx, -vy));
  }
  // Lengths of the children are resolved against these members, so the inner size replaces them
  // for the subtree only. Without the restore, later siblings would be measured against this
  // element. If neither viewBox nor size is usable, the outer values stay.
  const float savedW = ViewportWidth, savedH = ViewportHeight;
  if (vw > 1e-4f && vh > 1e-4f) {
    ViewportWidth = vw;
    ViewportHeight = vh;
  } else if (w > 1e-4f && h > 1e-4f) {
    ViewportWidth = w;
    ViewportHeight = h;
  }
  RenderChildren(El, State);
  ViewportWidth = savedW;
  ViewportHeight = savedH;
  if (opacity) PopOpacity();
  RestoreState();
}

float TOrlixSvgRendererBase::NormalizedDiagonal() const {
  // The reference length for values that belong to neither axis, such as a circle's radius. A 100
  // by 100 viewport gives 100, and 300 by 400 gives about 353.6.
  return static_cast<float>(
      std::sqrt((double(ViewportWidth) * ViewportWidth + double(ViewportHeight) * ViewportHeight) / 2));
}

void TOrlixSvgRendererBase::ApplyTransformAttr(const TDOMElement* El) {
  const std::string& t = El->GetAttribute("transform");
  if (t.empty()) return;
  const TOrlixAffineMatrix m = ParseTransform(t);
  if (!IsIdentity(m)) Transform(m);
}

// Default hooks without effect, so a renderer that leaves out text or images need not supply them.
// DrawRun and DrawGlyphRun call DrawTextSpan, which by default passes the same arguments to
// DrawText.
void TOrlixSvgRendererBase::DrawText(const std::string&, const TOrlixSvgState&, float, float) {}
void TOrlixSvgRendererBase::DrawTextSpan(const std::string& Text, const TOrlixSvgState& State, float X, float Y) {
  DrawText(Text, State, X, Y);
}
void TOrlixSvgRendererBase::DrawImage(const std::string&, float, float, float, float) {}
void TOrlixSvgRendererBase::ReleaseImages() {}

// ---- styles ----

namespace {

std::string RemoveImportant(std::string_view block) {
  std::string out;
  size_t i = 0;
  while (i < block.size()) {
    // The marker is cut out and its priority is not kept. "fill:red !IMPORTANT" becomes "fill:red
    // ", and the blank goes when the declaration is trimmed.
    if (block[i] == '!' && SvgLower(block.substr(i, 10)) == "!important") {
      i += 10;
      continue;
    }
    out += block[i++];
  }
  return out;
}

// The key of one selector: only its last compound counts.
std::string SelectorKey(std::string_view sel) {
  // Pseudo-classes and attribute selectors get no key, so their declarations are dropped instead
  // of being applied too widely.
  if (sel.find(':') != std::string_view::npos || sel.find('[') != std::string_view::npos) return {};
  const size_t blank = sel.find_last_of(" \t\r\n");
  if (blank != std::string_view::npos) sel = sel.substr(blank + 1);
  // Ids keep their letter case, because element ids are looked up as written. Classes and tags are
  // lowered here and in GetMatchedStyle alike.
  if (sel.size() >= 2 && sel[0] == '#') return std::string(sel);
  if (sel.size() >= 2 && sel[0] == '.') return SvgLower(sel.substr(1));
  if (sel.empty()) return {};
  const bool letter = (sel[0] >= 'a' && sel[0] <= 'z') || (sel[0] >= 'A' && sel[0] <= 'Z');
  // The "@" keeps tags apart from classes: "rect" becomes "@rect", ".rect" becomes "rect" and
  // "rect.Big" becomes "@rect.big". GetMatchedStyle builds the same keys, so both must change
  // together.
  if (sel.find('.', 1) != std::string_view::npos) return "@" + SvgLower(sel);
  if (!letter) return {};
  return "@" + SvgLower(sel);
}

// Adds to the map without clearing it. A later declaration replaces an earlier one of the same
// name, and it is this that turns the order of GetMatchedStyle into a cascade.
void ParseDeclarations(std::unordered_map<std::string, std::string>& dict, std::string_view decls) {
  size_t pos = 0;
  while (pos <= decls.size()) {
    size_t semi = decls.find(';', pos);
    if (semi == std::string_view::npos) semi = decls.size();
    const std::string_view part = decls.substr(pos, semi - pos);
    const size_t colon = part.find(':');
    if (colon != std::string_view::npos) {
      dict[SvgLower(SvgTrim(part.substr(0, colon)))] = std::string(SvgTrim(part.substr(colon + 1)));
    }
    pos = semi + 1;
  }
}

std::string CleanFontFamily(std::string_view v) {
  // Quotes are removed and only the first name of a list is kept: '"A B", serif' gives "A B".
  std::string s;
  for (char c : v) {
    if (c != '"' && c != '\'') s += c;
  }
  const size_t comma = s.find(',');
  if (comma != std::string::npos) s = std::string(SvgTrim(std::string_view(s).substr(0, comma)));
  return s;
}

}  // namespace

void TOrlixSvgRendererBase::ParseStyleSheet(std::string_view Text) {
  // Set even if no usable rule follows; it only tells GetMatchedStyle that lookups are worth
  // making.
  HasRules = true;
  size_t pos = 0;
  while (pos < Text.size()) {
    while (pos < Text.size() && IsBlankChar(Text[pos])) ++pos;
    if (Text.compare(pos, 2, "/*") == 0) {
      const size_t e = Text.find("*/", pos + 2);
      pos = e == std::string_view::npos ? Text.size() : e + 2;
      continue;
    }
    const size_t open = Text.find('{', pos);
    if (open == std::string_view::npos) return;
    if (Text[pos] == '@') {
      const size_t semi = Text.find(';', pos);
      // An at-rule that ends in ";" before the next brace is a single statement and is skipped up
      // to there.
      if (semi != std::string_view::npos && semi < open) {
        pos = semi + 1;
        continue;
      }
      // An at-rule with a block is skipped up to its matching brace, so the rules inside an @media
      // block do not apply. If the block is not closed, the position ends up past the text and the
      // loop stops.
      int depth = 0;
      size_t i = open;
      for (; i < Text.size(); ++i) {
        if (Text[i] == '{') ++depth;
        if (Text[i] == '}' && --depth == 0) break;
      }
      pos = i + 1;
      continue;
    }
    const size_t close = Text.find('}', open);
    if (close == std::string_view::npos) return;
    const std::string block(SvgTrim(RemoveImportant(Text.substr(open + 1, close - open - 1))));
    const std::string_view selectors = SvgTrim(Text.substr(pos, open - pos));
    pos = close + 1;
    if (block.empty()) continue;
    size_t start = 0;
    bool quoted = false;
    // The index runs one past the end so that the last selector, which has no comma after it, is
    // handled too. Commas within double quotes do not split.
    for (size_t i = 0; i <= selectors.size(); ++i) {
      if (i < selectors.size() && selectors[i] == '"') quoted = !quoted;
      if (i < selectors.size() && (selectors[i] != ',' || quoted)) continue;
      const std::string_view sel = SvgTrim(selectors.substr(start, i - start));
      start = i + 1;
      if (sel.empty()) continue;
      const std::string key = SelectorKey(sel);
      if (key.empty()) continue;
      std::string& entry = Rules[key];
      // Blocks with the same key are joined in sheet order, so the later declaration wins:
      // "fill:red" and then "fill:blue" are stored as "fill:red;fill:blue".
      entry = entry.empty() ? block : entry + ";" + block;
    }
  }
}

std::string TOrlixSvgRendererBase::GetMatchedStyle(const TDOMElement* El) const {
  std::string out;
  const auto add = [&out](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += ';';
    out += part;
  };
  if (HasRules) {
    const auto rule = [this](const std::string& key) -> const std::string& {
      static const std::string kEmpty;
      const auto it = Rules.find(key);
      return it == Rules.end() ? kEmpty : it->second;
    };
    const std::string tag = TagOf(El);
    // Parts are added from weak to strong: tag, then the classes in attribute order, then id, then
    // the style attribute. Readers let the last declaration win, so this order stands in for
    // selector specificity and must be kept.
    add(rule("@" + tag));
    const std::string& classes = El->GetAttribute("class");
    size_t i = 0;
    while (i < classes.size()) {
      while (i < classes.size() && IsBlankChar(classes[i])) ++i;
      const size_t s = i;
      while (i < classes.size() && !IsBlankChar(classes[i])) ++i;
      if (s == i) break;
      const std::string cls = SvgLower(std::string_view(classes).substr(s, i - s));
      add(rule(cls));
      add(rule("@" + tag + "." + cls));
    }
    const std::string& id = El->GetAttribute("id");
    if (!id.empty()) add(rule("#" + id));
  }
  // Added last so that an element's own style overrides the rules of the sheets.
  add(El->GetAttribute("style"));
  return out;
}

std::string TOrlixSvgRendererBase::Decl(const TDOMElement* El, const std::string& Name) const {
  // Decls must hold the declarations of this same element, which is so only within
  // ApplyPresentation. A style declaration is preferred to the attribute of the same name; an
  // empty one falls through to it.
  const auto it = Decls.find(Name);
  if (it != Decls.end() && !it->second.empty()) return it->second;
  return El->GetAttribute(Name);
}

// Color, Has and Ref enter with the inherited paint and are left alone if the value cannot be
// read, so a bad value inherits.
void TOrlixSvgRendererBase::ApplyPaint(std::string_view v, TOrlixWebColor& Color, bool& Has, std::string& Ref,
                                       const TOrlixSvgState& State) {
  v = SvgTrim(v);
  if (v == "none") {
    Has = false;
    Ref.clear();
    return;
  }
  const std::string lower = SvgLower(v);
  const size_t url = lower.find("url(");
  if (url != std::string::npos) {
    Ref = ExtractUrlId(v);
    Has = true;
    const size_t close = v.find(')');
    const std::string_view fallback = close == std::string_view::npos ? "" : SvgTrim(v.substr(close + 1));
    // The colour after the url is used only if the id is absent from the document: "url(#a) red"
    // paints red when there is no #a. Without such a colour the reference is kept as it is.
    if (!fallback.empty() && FindId(Ref) == nullptr) {
      Ref.clear();
      TOrlixWebColor c;
      if (ParseSvgColor(fallback, c)) {
        if (c.IsCurrentColor) c = State.Color;
        c.IsCurrentColor = false;
        Color = c;
      } else {
        Has = false;
      }
    }
    return;
  }
  // State.Color already holds this element's own color, because ApplyPresentation handles color
  // before the paints.
  if (lower == "currentcolor") {
    Color = State.Color;
    Has = true;
    Ref.clear();
    return;
  }
  if (lower == "context-stroke" || lower == "context-fill") {
    const bool stroke = lower == "context-stroke";
    // These paints exist only inside a marker whose shape is painted with a plain colour.
    // Elsewhere the inherited paint stays.
    if (stroke ? ContextStrokeValid : ContextFillValid) {
      Color = stroke ? ContextStroke : ContextFill;
      Has = true;
      Ref.clear();
    }
    return;
  }
  TOrlixWebColor c;
  if (v != "inherit" && ParseSvgColor(v, c)) {
    if (c.IsCurrentColor) c = State.Color;
    c.IsCurrentColor = false;
    Color = c;
    Has = true;
    Ref.clear();
  }
}

// Words before the size may come in any order, and everything after the size is the family.
// "italic bold 12px/1.5 A, B" sets Italic, weight 700, size 12px without the line height, and the
// family "A".
void TOrlixSvgRendererBase::ApplyFontShorthand(TOrlixSvgState& State, std::string_view Value) {
  bool sized = false;
  size_t i = 0;
  while (i < Value.size()) {
    while (i < Value.size() && Value[i] == ' ') ++i;
    const size_t s = i;
    while (i < Value.size() && Value[i] != ' ') ++i;
    if (s == i) break;
    const std::string_view word = Value.substr(s, i - s);
    if (sized) {
      const std::string family = CleanFontFamily(SvgTrim(Value.substr(s)));
      if (!family.empty()) State.FontFamily = family;
      return;
    }
    const bool digit = word[0] >= '0' && word[0] <= '9';
    const bool unit = word.find("px") != std::string_view::npos || word.find("pt") != std::string_view::npos ||
                      word.find("em") != std::string_view::npos;
    if (word == "italic" || word == "oblique") {
      State.Italic = true;
    } else if (word == "bold" || word == "bolder") {
      State.FontWeight = 700;
    } else if (word == "lighter") {
      State.FontWeight = 300;
    } else if (word == "normal") {
      State.Italic = false;
      // A number with neither unit nor slash is taken as a weight, such as 600, and leaves the
      // search for the size open.
      State.FontWeight = 400;
    } else if (digit && !unit && word.find('/') == std::string_view::npos) {
      float w;
      if (TryParseLength(word, w)) State.FontWeight = static_cast<int32_t>(std::lround(w));
    } else if ((digit && word.find('/') != std::string_view::npos) || unit) {
      const std::string_view size = word.substr(0, word.find('/'));
      // The size may be relative, so the inherited size is passed as its base.
      State.FontSize = ParseRelativeLength(size, State.FontSize);
      sized = true;
    }
  }
}

void TOrlixSvgRendererBase::ApplyPresentation(TOrlixSvgState& State, const TDOMElement* El,
                                              const TOrlixSvgState& Parent) {
  // Starting from a copy of the parent is what makes properties inherit: the lines below touch a
  // field only when the element gives a value for it. What must not inherit is reset explicitly.
  State = Parent;
  // Decls is one shared member that each call refills, so it describes the element styled last.
  // Nothing may be read from it after styling another element.
  Decls.clear();
  ParseDeclarations(Decls, GetMatchedStyle(El));
  std::string v;
  const auto get = [&](const char* name) -> bool {
    v = Decl(El, name);
    return !v.empty();
  };
  float n;
  TOrlixWebColor c;
  // Comes before fill and stroke, since currentColor in those means the colour set here. For color
  // itself, currentColor means the parent's.
  if (get("color") && v != "inherit" && ParseSvgColor(v, c)) {
    if (c.IsCurrentColor) c = Parent.Color;
    c.IsCurrentColor = false;
    State.Color = c;
  }
  if (get("fill")) ApplyPaint(v, State.Fill, State.HasFill, State.FillRef, State);
  if (get("stroke")) ApplyPaint(v, State.Stroke, State.HasStroke, State.StrokeRef, State);
  if (get("stroke-width") && TryParseLength(v, n)) State.StrokeWidth = n;
  if (get("visibility")) {
    if (v == "visible") State.Hidden = false;
    if (v == "hidden" || v == "collapse") State.Hidden = true;
  }
  if (get("stroke-linecap")) {
    if (v == "round") State.LineCap = 1;
    if (v == "square") State.LineCap = 2;
    if (v == "butt") State.LineCap = 0;
  }
  if (get("stroke-linejoin")) {
    if (v == "round") State.LineJoin = 1;
    if (v == "bevel") State.LineJoin = 2;
    if (v == "miter") State.LineJoin = 0;
  }
  if (get("stroke-dasharray")) {
    if (SvgTrim(v) == "none") {
      State.DashArray.clear();
    } else {
      ParseDashArray(State.DashArray, v);
    }
  }
  if (get("stroke-dashoffset") && TryParseLength(v, n)) State.DashOffset = n;
  // Opacity is not inherited: a group applies it once to its whole layer, and children that took
  // it over would be faded twice. The fill and stroke opacities below do inherit.
  State.Opacity = 1;
  if (get("opacity") && TryParseLength(v, n)) State.Opacity = std::clamp(n, 0.0f, 1.0f);
  if (get("fill-opacity") && TryParseLength(v, n)) State.FillOpacity = std::clamp(n, 0.0f, 1.0f);
  if (get("stroke-opacity") && TryParseLength(v, n)) State.StrokeOpacity = std::clamp(n, 0.0f, 1.0f);
  {
    // The shorthand is read from style declarations only, and before the single font properties,
    // so those override it wherever they stand in the style.
    const auto it = Decls.find("font");
    if (it != Decls.end() && !it->second.empty()) ApplyFontShorthand(State, it->second);
  }
  if (get("font-family")) State.FontFamily = CleanFontFamily(v);
  // Relative sizes build on the inherited size, or on the one the shorthand has just set. Later
  // steps such as baseline-shift need the final size, so this must stay ahead of them.
  if (get("font-size")) State.FontSize = ParseRelativeLength(v, State.FontSize);
  if (get("font-weight")) {
    if (v == "bold") {
      State.FontWeight = 700;
    } else if (v == "normal") {
      State.FontWeight = 400;
    } else if (TryParseLength(v, n)) {
      State.FontWeight = static_cast<int32_t>(std::lround(n));
    }
  }
  if (get("font-style")) State.Italic = v == "italic" || v == "oblique";
  if (get("letter-spacing")) {
    if (v == "normal") {
      State.LetterSpacing = 0;
    } else if (TryParseLength(v, n)) {
      State.LetterSpacing = n;
    }
  }
  // Negative values move text up, because y grows downwards. At font size 20, super gives -8,
  // "50%" gives -10 and a plain 3 gives -3.
  if (get("baseline-shift")) {
    const std::string l = SvgLower(v);
    if (l == "super") {
      State.BaselineShift = -0.4f * State.FontSize;
    } else if (l == "sub") {
      State.BaselineShift = 0.2f * State.FontSize;
    } else if (l.size() > 1 && l.back() == '%') {
      State.BaselineShift = -(ParseSvgNumber(std::string_view(l).substr(0, l.size() - 1)) / 100) * State.FontSize;
    } else if (l != "baseline") {
      State.BaselineShift = -ParseLength(v);
    }
  }
  if (get("dominant-baseline")) {
    static const std::pair<const char*, uint8_t> kBaselines[] = {
        {"hanging", 1},          {"middle", 2},   {"central", 3},         {"mathematical", 4}, {"ideographic", 5},
        {"text-before-edge", 6}, {"text-top", 6}, {"text-after-edge", 7}, {"text-bottom", 7}};
    const std::string l = SvgLower(v);
    // Words outside the table, "alphabetic" among them, end up as 0 instead of keeping the
    // parent's value.
    State.DominantBaseline = 0;
    for (const auto& [name, code] : kBaselines) {
      if (l == name) State.DominantBaseline = code;
    }
  }
  // DrawAnchoredChunk relies on these codes: 0 needs no shift, 2 is shifted by half the width and
  // 1 by all of it.
  if (get("text-anchor")) {
    if (v == "middle") State.TextAnchor = 2;
    if (v == "end") State.TextAnchor = 1;
    if (v == "start") State.TextAnchor = 0;
  }
  if (get("text-decoration")) {
    const std::string l = SvgLower(v);
    if (l == "none") {
      State.Decoration = 0;
    } else {
      // One bit per line, so they combine: "underline overline" gives 3.
      State.Decoration = (l.find("underline") != std::string::npos ? 1 : 0) |
                         (l.find("overline") != std::string::npos ? 2 : 0) |
                         (l.find("line-through") != std::string::npos ? 4 : 0);
    }
  }
  if (get("fill-rule")) {
    if (v == "evenodd") State.EvenOdd = true;
    if (v == "nonzero") State.EvenOdd = false;
  }
  if (get("paint-order")) {
    const std::string l = SvgLower(SvgTrim(v));
    if (l == "normal") {
      State.StrokeFirst = false;
    } else {
      const size_t s = l.find("stroke"), f = l.find("fill");
      // A part that is not named comes after the named ones, so "stroke" alone puts the stroke
      // first, while "fill" or "fill stroke" does not.
      State.StrokeFirst = s != std::string::npos && (f == std::string::npos || s < f);
    }
  }
  // Handled before the three single properties, so that marker-end="none" can take one marker away
  // again from a common setting.
  if (get("marker")) {
    if (v == "none") {
      State.MarkerStart.clear();
      State.MarkerMid.clear();
      State.MarkerEnd.clear();
    } else {
      State.MarkerStart = State.MarkerMid = State.MarkerEnd = v;
    }
  }
  if (get("marker-start")) State.MarkerStart = v == "none" ? std::string() : v;
  if (get("marker-mid")) State.MarkerMid = v == "none" ? std::string() : v;
  if (get("marker-end")) State.MarkerEnd = v == "none" ? std::string() : v;
  {
    const std::string& space = El->GetAttribute("space");
    if (space == "preserve") State.PreserveSpace = true;
    if (space == "default") State.PreserveSpace = false;
  }
  // Not inherited, for the same reason as opacity: the blend belongs to the element that sets it.
  State.BlendMode = 0;
  if (get("mix-blend-mode")) {
    static const char* const kModes[] = {"multiply",    "screen",     "overlay",    "darken",     "lighten",
                                         "color-dodge", "color-burn", "hard-light", "soft-light", "difference",
                                         "exclusion",   "hue",        "saturation", "color",      "luminosity"};
    // The stored code is the position plus one, so the order of the list must not change:
    // "multiply" is 1 and "luminosity" is 15. "normal" and unknown words stay 0.
    for (uint8_t k = 0; k < 15; ++k) {
      if (v == kModes[k]) State.BlendMode = uint8_t(k + 1);
    }
  }
}

// ---- geometry ----

void TOrlixSvgRendererBase::Emit(const TOrlixSvgOutline& Outline) {
  for (const TOrlixSvgOutline::TOp& op : Outline.Ops) {
    switch (op.Kind) {
      case 'M':
        MoveTo(op.P[0], op.P[1]);
        // Lets ApplyMask find out whether its children produced geometry at all.
        PathStarted = true;
        break;
      case 'L':
        LineTo(op.P[0], op.P[1]);
        break;
      case 'C':
        CurveTo(op.P[0], op.P[1], op.P[2], op.P[3], op.P[4], op.P[5]);
        break;
      default:
        ClosePath();
        break;
    }
  }
}

// Builds the outline in the element's own coordinates, without its transform attribute, which
// callers apply themselves. False means there is nothing to draw. Drawing and clipping share this
// code, and ForClip selects the few differences.
bool TOrlixSvgRendererBase::ShapeOutline(const TDOMElement* El, const std::string& Tag, bool ForClip,
                                         TOrlixSvgOutline& Out) {
  const auto lx = [&](const char* name) { return ParseLengthRef(GetAttr(El, name, "0"), ViewportWidth); };
  const auto ly = [&](const char* name) { return ParseLengthRef(GetAttr(El, name, "0"), ViewportHeight); };
  if (Tag == "rect") {
    const float x = lx("x"), y = ly("y"), w = lx("width"), h = ly("height");
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(w > 0) || !(h > 0)) return false;
    float rx = lx("rx"), ry = ly("ry");
    // A negative radius counts as absent.
    const bool hasRx = El->HasAttribute("rx") && rx >= 0, hasRy = El->HasAttribute("ry") && ry >= 0;
    rx = std::max(rx, 0.0f);
    ry = std::max(ry, 0.0f);
    if (ForClip) {
      if (ry == 0) ry = rx;
      if (rx == 0) rx = ry;
    } else {
      // A radius that is absent takes over the other one, but a given 0 stays: rx=5 alone rounds
      // with 5 and 5, while rx=5 with ry=0 keeps 0. The clip case above copies the other radius in
      // both situations.
      if (rx > 0 && ry == 0 && !hasRy) ry = rx;
      if (ry > 0 && rx == 0 && !hasRx) rx = ry;
    }
    if (rx > 0 || ry > 0) {
      // The usual control point distance with which a cubic curve approximates a quarter of a
      // circle of radius 1.
      constexpr float k = 0.55228478f;
      // Limited after the copying above, each by its own side, so opposite corners cannot overlap.
      // A 10 by 40 rectangle with rx = 8 ends up with rx = 5 and ry = 8.
      rx = std::min(rx, w / 2);
      ry = std::min(ry, h / 2);
      Out.MoveTo(x + rx, y);
      Out.LineTo(x + w - rx, y);
      Out.CurveTo(x + w - rx + rx * k, y, x + w, y + ry - ry * k, x + w, y + ry);
      Out.LineTo(x + w, y + h - ry);
      Out.CurveTo(x + w, y + h - ry + ry * k, x + w - rx + rx * k, y + h, x + w - rx, y + h);
      Out.LineTo(x + rx, y + h);
      Out.CurveTo(x + rx - rx * k, y + h, x, y + h - ry + ry * k, x, y + h - ry);
      Out.LineTo(x, y + ry);
      Out.CurveTo(x, y + ry - ry * k, x + rx - rx * k, y, x + rx, y);
    } else {
      Out.MoveTo(x, y);
      Out.LineTo(x + w, y);
      Out.LineTo(x + w, y + h);
      Out.LineTo(x, y + h);
    }
    Out.Close();
    return true;
  }
  if (Tag == "circle") {
    const float r = ParseLengthRef(GetAttr(El, "r", "0"), NormalizedDiagonal());
    if (!(r > 0)) return false;
    AddSvgEllipse(Out, lx("cx"), ly("cy"), r, r);
    Out.Close();
    return true;
  }
  if (Tag == "ellipse") {
    const float rx = lx("rx"), ry = ly("ry");
    if (!(rx > 0) || !(ry > 0)) return false;
    AddSvgEllipse(Out, lx("cx"), ly("cy"), rx, ry);
    Out.Close();
    return true;
  }
  if (Tag == "line") {
    // A line encloses no area, so it adds nothing to a clip.
    if (ForClip) return false;
    Out.MoveTo(lx("x1"), ly("y1"));
    Out.LineTo(lx("x2"), ly("y2"));
    return true;
  }
  if (Tag == "polyline" || Tag == "polygon") {
    std::vector<float> pts;
    ParseNumberList(pts, El->GetAttribute("points"));
    // Two points are the minimum; DrawShape relies on this when it reads the first and last
    // segments.
    if (pts.size() < 4) return false;
    Out.MoveTo(pts[0], pts[1]);
    // A left-over single number at the end is ignored: "0,0 10,0 10" is two points.
    for (size_t i = 2; i + 1 < pts.size(); i += 2) Out.LineTo(pts[i], pts[i + 1]);
    // A clip needs a closed area, so an open polyline is closed for it.
    if (Tag == "polygon" || ForClip) Out.Close();
    return true;
  }
  if (Tag == "path") {
    const std::string& d = El->GetAttribute("d");
    if (d.empty()) return false;
    EmitSvgPath(Out, ParsePathData(d));
    return true;
  }
  return false;
}

void TOrlixSvgRendererBase::DrawShape(const TDOMElement* El, const TOrlixSvgState& State, const std::string& Tag) {
  TOrlixSvgOutline outline;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, a0 = 0, a1 = 0, ix = 0, iy = 0, iw = 0, ih = 0;
  bool markers = false;
  if (Tag == "image") {
    ix = ParseLengthRef(GetAttr(El, "x", "0"), ViewportWidth);
    iy = ParseLengthRef(GetAttr(El, "y", "0"), ViewportHeight);
    iw = ParseLengthRef(GetAttr(El, "width", "0"), ViewportWidth);
    ih = ParseLengthRef(GetAttr(El, "height", "0"), ViewportHeight);
    // The checks that give up come before SaveState, so those returns have nothing to undo.
    if (GetHref(El).empty() || !(iw > 0) || !(ih > 0)) return;
  } else {
    // A line has no interior to fill, so nothing is left to draw without a stroke.
    if (Tag == "line" && !State.HasStroke) return;
    if (!ShapeOutline(El, Tag, false, outline)) return;
    // Degrees, with y growing downwards: from (0,0) straight down to (0,10) gives 90. Two equal
    // points give 0.
    const auto deg = [](float dy, float dx) { return static_cast<float>(std::atan2(dy, dx) * 180 / M_PI); };
    if (Tag == "line") {
      // ShapeOutline stores a line as exactly a move and a line step, so these two entries exist.
      x0 = outline.Ops[0].P[0];
      y0 = outline.Ops[0].P[1];
      x1 = outline.Ops[1].P[0];
      y1 = outline.Ops[1].P[1];
      a0 = a1 = deg(y1 - y0, x1 - x0);
      markers = true;
    } else if (Tag == "polyline") {
      std::vector<float> p;
      ParseNumberList(p, El->GetAttribute("points"));
      // Rounded down to whole points, so 7 numbers count as 6. ShapeOutline has already made sure
      // of at least two points, and with exactly two the first and last segments are the same.
      const size_t n = p.size() / 2 * 2;
      x0 = p[0];
      y0 = p[1];
      x1 = p[n - 2];
      y1 = p[n - 1];
      a0 = deg(p[3] - p[1], p[2] - p[0]);
      a1 = deg(p[n - 1] - p[n - 3], p[n - 2] - p[n - 4]);
      markers = true;
    } else if (Tag == "path") {
      const TOrlixSvgPathEnds e = GetSvgPathEnds(ParsePathData(El->GetAttribute("d")));
      x0 = e.StartX;
      y0 = e.StartY;
      x1 = e.EndX;
      y1 = e.EndY;
      // Without valid neighbours no direction can be taken, and both angles stay 0.
      if (e.Valid) {
        a0 = deg(e.NextY - e.StartY, e.NextX - e.StartX);
        a1 = deg(e.EndY - e.PrevY, e.EndX - e.PrevX);
      }
      markers = true;
    }
  }
  bool mask = false, opacity = false;
  SaveState();
  ApplyTransformAttr(El);
  ApplyClipPath(El);
  ApplyMask(El, mask);
  BeginOpacity(State, opacity);
  if (Tag == "image") {
    DrawImage(GetHref(El), ix, iy, iw, ih);
  } else {
    // Clip and mask geometry travels through the same path calls, so the shape's outline is
    // emitted only once ApplyClipPath and ApplyMask have finished with theirs.
    Emit(outline);
    DrawPath(State);
    // Markers are drawn after the path and before the layers close, so they lie on top and share
    // the shape's clip, mask and opacity.
    if (markers) DrawMarkers(State, x0, y0, x1, y1, a0, a1);
  }
  if (opacity) PopOpacity();
  if (mask) EndMask();
  RestoreState();
}

void TOrlixSvgRendererBase::DrawMarkers(const TOrlixSvgState& State, float X0, float Y0, float X1, float Y1, float A0,
                                        float A1) {
  if (State.MarkerStart.empty() && State.MarkerMid.empty() && State.MarkerEnd.empty()) return;
  const float sw = State.StrokeWidth;
  if (!State.MarkerStart.empty()) {
    const std::string id = ExtractUrlId(State.MarkerStart);
    if (!id.empty()) DrawMarker(id, true, X0, Y0, A0, sw, State);
  }
  if (!State.MarkerEnd.empty()) {
    const std::string id = ExtractUrlId(State.MarkerEnd);
    if (!id.empty()) DrawMarker(id, false, X1, Y1, A1, sw, State);
  }
}

void TOrlixSvgRendererBase::DrawMarker(const std::string& Id, bool AtStart, float X, float Y, float Angle,
                                       float StrokeWidth, const TOrlixSvgState& State) {
  const TDOMElement* m = FindId(Id);
  if (m == nullptr || TagOf(m) != "marker" || MarkerDepth >= kSvgMaxMarkerDepth) return;
  // A marker on a shape inside another marker is charged to the budget, as nested markers multiply
  // like nested uses.
  if (MarkerDepth > 0) {
    if (Budget < 1) return;
    --Budget;
  }
  const float mw = ParseLength(GetAttr(m, "markerWidth", "3")), mh = ParseLength(GetAttr(m, "markerHeight", "3"));
  const float refX = ParseLength(GetAttr(m, "refX", "0")), refY = ParseLength(GetAttr(m, "refY", "0"));
  const std::string orient = GetAttr(m, "orient", "auto");
  const std::string units = GetAttr(m, "markerUnits", "strokeWidth");
  float vx, vy, vw, vh;
  ParseViewBox(m->GetAttribute("viewBox"), vx, vy, vw, vh);
  float sx = 1, sy = 1;
  if (vw > 0 && vh > 0) {
    sx = mw / vw;
    sy = mh / vh;
  }
  // Factors are added on the right, so the last one acts first on a point. The result puts the
  // reference point on (X, Y): with markerWidth 3, viewBox "0 0 10 10" and refX 5, the scale is
  // 0.3, so 5 becomes 1.5 and the shift of -1.5 brings it to 0.
  TOrlixAffineMatrix M = AffineTranslation(X, Y);
  if (orient == "auto" || orient == "auto-start-reverse") {
    // Turns the start marker by half a circle, so one arrow shape can point outwards at both ends.
    M = AffineMultiply(M, AffineRotation(Angle + (AtStart && orient == "auto-start-reverse" ? 180.0f : 0.0f)));
  }
  if (units == "strokeWidth") M = AffineMultiply(M, AffineScaling(StrokeWidth, StrokeWidth));
  M = AffineMultiply(M, AffineTranslation(-(refX - vx) * sx, -(refY - vy) * sy));
  M = AffineMultiply(M, AffineScaling(sx, sy));
  M = AffineMultiply(M, AffineTranslation(-vx, -vy));
  SaveState();
  Transform(M);
  // Saved because a shape inside this marker may carry markers of its own, which set the context
  // anew.
  const TOrlixWebColor savedFill = ContextFill, savedStroke = ContextStroke;
  const bool savedFillValid = ContextFillValid, savedStrokeValid = ContextStrokeValid;
  ContextFill = State.Fill;
  ContextStroke = State.Stroke;
  // A gradient or pattern cannot be handed on as a plain colour, so the context paint then counts
  // as unset.
  ContextFillValid = State.HasFill && State.FillRef.empty();
  ContextStrokeValid = State.HasStroke && State.StrokeRef.empty();
  ++MarkerDepth;
  TOrlixSvgState ms;
  // The content inherits from the root state, not from the marked shape, whose paint reaches it
  // through context-fill and context-stroke.
  ApplyPresentation(ms, m, RootState);
  if (WalkDepth < kSvgMaxWalkDepth) RenderChildren(m, ms);
  --MarkerDepth;
  ContextFill = savedFill;
  ContextStroke = savedStroke;
  ContextFillValid = savedFillValid;
  ContextStrokeValid = savedStrokeValid;
  RestoreState();
}

// ---- paint servers, clipping and masks ----

void TOrlixSvgRendererBase::CollectGradients(const TDOMElement* El) {
  // Looks at direct children only; gradients deeper down are found by the walk of IndexIds.
  for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    const std::string tag = TagOf(c);
    if (tag == "lineargradient" || tag == "radialgradient") ParseGradient(c, tag == "radialgradient");
  }
}

namespace {

// The colour an element sets itself (its color attribute, else its style attribute's), when it
// is one: currentColor and inherit set none.
bool DeclaredColor(const TDOMElement* El, TOrlixWebColor& Color) {
  std::string own = El->GetAttribute("color");
  if (own.empty()) own = GetDeclaration(El->GetAttribute("style"), "color");
  TOrlixWebColor c;
  if (own.empty() || !ParseSvgColor(own, c) || c.IsCurrentColor) return false;
  Color = c;
  return true;
}

// The colour El or its nearest ancestor sets; false when none does (the picture's then holds).
bool InheritedColor(const TDOMElement* El, TOrlixWebColor& Color) {
  for (const TDOMNode* n = El; n != nullptr; n = n->ParentNode) {
    const TDOMElement* e = AsElement(n);
    if (e != nullptr && DeclaredColor(e, Color)) return true;
  }
  return false;
}

}  // namespace

void TOrlixSvgRendererBase::ParseGradient(const TDOMElement* El, bool Radial) {
  const std::string& id = El->GetAttribute("id");
  // The first gradient stored under an id is kept, so meeting it again during the walk is cheap.
  // One without an id cannot be referenced and is not stored.
  if (id.empty() || Gradients.count(id) != 0) return;
  TOrlixSvgGradient g;
  g.Id = id;
  g.Radial = Radial;
  // The Has flags separate a given value from a default, so that ResolveGradient knows what it may
  // take from a template.
  g.HasUnits = El->HasAttribute("gradientUnits");
  g.UserSpace = SvgLower(El->GetAttribute("gradientUnits")) == "userspaceonuse";
  const std::string& href = GetHref(El);
  if (!href.empty() && href[0] == '#') g.Href = href.substr(1);
  g.TransformText = El->GetAttribute("gradientTransform");
  g.HasTransform = !g.TransformText.empty();
  g.HasSpread = El->HasAttribute("spreadMethod");
  const std::string spread = SvgLower(El->GetAttribute("spreadMethod"));
  g.Spread = spread == "repeat" ? 1 : (spread == "reflect" ? 2 : 0);
  const auto geo = [&](const char* name, float& field) {
    if (!El->HasAttribute(name)) return;
    field = ParseLength(El->GetAttribute(name));
    // One given coordinate makes the whole geometry the gradient's own, and nothing of it is then
    // taken from a template.
    g.HasGeometry = true;
  };
  if (Radial) {
    geo("cx", g.Cx);
    geo("cy", g.Cy);
    geo("r", g.R);
    // -1 stands for a focus that is not given.
    g.Fx = ParseLength(GetAttr(El, "fx", "-1"));
    g.Fy = ParseLength(GetAttr(El, "fy", "-1"));
  } else {
    geo("x1", g.X1);
    geo("y1", g.Y1);
    geo("x2", g.X2);
    geo("y2", g.Y2);
  }
  TOrlixWebColor inherited;
  bool inheritedLooked = false, inheritedFound = false;
  for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* s = AsElement(n);
    if (s == nullptr || TagOf(s) != "stop") continue;
    TOrlixSvgGradientStop stop;
    stop.Offset = std::clamp(ParseLength(s->GetAttribute("offset")), 0.0f, 1.0f);
    const std::string& style = s->GetAttribute("style");
    std::string color = s->GetAttribute("stop-color");
    if (color.empty()) color = GetDeclaration(style, "stop-color");
    if (color.empty()) color = "black";
    if (!ParseSvgColor(color, stop.Color)) stop.Color = TOrlixWebColor::Black;
    // currentColor is the colour the stop inherits: its own, else its gradient's or the nearest
    // ancestor's that sets one, else the picture's (the host's). The gradient's is looked up once.
    if (stop.Color.IsCurrentColor && !DeclaredColor(s, stop.Color)) {
      if (!inheritedLooked) inheritedFound = InheritedColor(El, inherited), inheritedLooked = true;
      if (inheritedFound) stop.Color = inherited;
    }
    // Still currentColor at this point means no ancestor sets a colour. Such a stop is left open,
    // and ResolveGradient fills it from RootState.
    stop.FollowsColor = stop.Color.IsCurrentColor;
    stop.Color.IsCurrentColor = false;
    std::string op = s->GetAttribute("stop-opacity");
    if (op.empty()) op = GetDeclaration(style, "stop-opacity");
    const float opacity = op.empty() ? 1.0f : std::clamp(ParseLength(op), 0.0f, 1.0f);
    // Kept beside the colour so that the alpha can be worked out again when the current colour
    // changes.
    stop.Opacity = opacity;
    // Colour alpha and stop opacity multiply: 255 at opacity 0.5 is 127.5, stored as 128.
    stop.Color.A = static_cast<uint8_t>(std::nearbyint(stop.Color.A * opacity));
    g.Stops.push_back(stop);
  }
  Gradients.emplace(id, std::move(g));
}

// Returns the stored gradient completed from its templates, or null for an unknown id or one
// without stops. The pointer leads into Gradients and holds until Clear.
TOrlixSvgGradient* TOrlixSvgRendererBase::ResolveGradient(const std::string& Id) {
  const auto it = Gradients.find(Id);
  if (it == Gradients.end()) return nullptr;
  TOrlixSvgGradient& g = it->second;
  if (!g.Resolved) {
    // The merge is done once and written back into the stored gradient, so later calls skip it.
    g.Resolved = true;
    std::string next = g.Href;
    // Nearer templates win, as each part is taken from the first link that has it: if a refers to
    // b and b to c, a can get its units from b and its stops from c. The link limit ends loops
    // that do not lead back to g.
    for (int link = 0; link < kSvgMaxTemplateLinks && !next.empty(); ++link) {
      const auto t = Gradients.find(next);
      if (t == Gradients.end() || &t->second == &g) break;
      const TOrlixSvgGradient& T = t->second;
      if (!g.HasUnits && T.HasUnits) {
        g.UserSpace = T.UserSpace;
        g.HasUnits = true;
      }
      if (!g.HasGeometry && T.HasGeometry) {
        g.X1 = T.X1, g.Y1 = T.Y1, g.X2 = T.X2, g.Y2 = T.Y2;
        g.Cx = T.Cx, g.Cy = T.Cy, g.R = T.R, g.Fx = T.Fx, g.Fy = T.Fy;
        g.HasGeometry = true;
      }
      if (!g.HasTransform && T.HasTransform) {
        g.TransformText = T.TransformText;
        g.HasTransform = true;
      }
      if (!g.HasSpread && T.HasSpread) {
        g.Spread = T.Spread;
        g.HasSpread = true;
      }
      // Stops are taken over as a whole list and are not mixed with others.
      if (g.Stops.empty()) g.Stops = T.Stops;
      if (g.HasUnits && g.HasGeometry && g.HasTransform && g.HasSpread && !g.Stops.empty()) break;
      next = T.Href;
    }
  }
  for (TOrlixSvgGradientStop& stop : g.Stops) {
    if (!stop.FollowsColor) continue;
    // Done on each call, since the colour may have changed in the meantime. Starting from the root
    // colour instead of the stored one keeps the opacity from being multiplied in twice.
    stop.Color = RootState.Color;
    stop.Color.IsCurrentColor = false;
    stop.Color.A = static_cast<uint8_t>(std::nearbyint(stop.Color.A * stop.Opacity));
  }
  return g.Stops.empty() ? nullptr : &g;
}

bool TOrlixSvgRendererBase::IsPattern(const std::string& Id) const {
  const TDOMElement* el = FindId(Id);
  return el != nullptr && TagOf(el) == "pattern";
}

const TDOMElement* TOrlixSvgRendererBase::FindPatternImage(const TDOMElement* El, int Depth) {
  if (El == nullptr || Depth >= kSvgMaxTemplateLinks) return nullptr;
  // Depth ends loops, but uses can also fan out: ten per level over five levels is 100,000
  // elements. This counter limits the whole search and is refilled by the outermost call only.
  if (Depth == 0) PatternVisits = 10000;
  if (PatternVisits <= 0) return nullptr;
  --PatternVisits;
  const std::string tag = TagOf(El);
  if (tag == "image") return El;
  if (tag == "use") {
    const std::string& href = GetHref(El);
    // A use is followed to its target, so an image defined elsewhere counts as the pattern's
    // image.
    return href.size() > 1 && href[0] == '#' ? FindPatternImage(FindId(href.substr(1)), Depth + 1) : nullptr;
  }
  for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
    if (const TDOMElement* hit = FindPatternImage(AsElement(n), Depth + 1)) return hit;
  }
  return nullptr;
}

bool TOrlixSvgRendererBase::GetPatternInfo(const std::string& Id, TOrlixSvgPatternInfo& Info) {
  // A tile needs a positive size and something to show, either child elements or an image.
  const auto usable = [](const TOrlixSvgPatternInfo& i) {
    return i.Width > 0 && i.Height > 0 && (i.HasContent || !i.Href.empty());
  };
  Info = TOrlixSvgPatternInfo{};
  const auto cached = Patterns.find(Id);
  if (cached != Patterns.end()) {
    Info = cached->second;
    // Unusable patterns are stored too, so a bad reference is worked out only once.
    return usable(Info);
  }
  std::vector<const TDOMElement*> chain;
  const TDOMElement* el = FindId(Id);
  while (el != nullptr && TagOf(el) == "pattern" && int(chain.size()) < kSvgMaxTemplateLinks) {
    // A pattern that turns up again closes a loop, and the templates gathered so far are used.
    if (std::find(chain.begin(), chain.end(), el) != chain.end()) break;
    chain.push_back(el);
    const std::string& href = GetHref(el);
    el = href.size() > 1 && href[0] == '#' ? FindId(href.substr(1)) : nullptr;
  }
  // Goes from the farthest template to the pattern itself, so nearer values overwrite: a template
  // width of 10 gives way to the pattern's own 20, while an x that only the template sets remains.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const TDOMElement* p = *it;
    if (p->HasAttribute("x")) Info.X = ParseLength(p->GetAttribute("x"));
    if (p->HasAttribute("y")) Info.Y = ParseLength(p->GetAttribute("y"));
    if (p->HasAttribute("width")) Info.Width = ParseLength(p->GetAttribute("width"));
    if (p->HasAttribute("height")) Info.Height = ParseLength(p->GetAttribute("height"));
    if (p->HasAttribute("viewBox")) {
      ParseViewBox(p->GetAttribute("viewBox"), Info.ViewBox[0], Info.ViewBox[1], Info.ViewBox[2], Info.ViewBox[3]);
      Info.HasViewBox = Info.ViewBox[2] > 0 && Info.ViewBox[3] > 0;
    }
    if (p->HasAttribute("patternUnits"))
      Info.UserSpaceUnits = SvgLower(p->GetAttribute("patternUnits")) == "userspaceonuse";
    if (p->HasAttribute("patternContentUnits")) {
      Info.ContentBoundingBox = SvgLower(p->GetAttribute("patternContentUnits")) == "objectboundingbox";
    }
    if (p->HasAttribute("patternTransform")) {
      Info.HasTransform = true;
      Info.Transform = ParseTransform(p->GetAttribute("patternTransform"));
    }
    bool hasChild = false;
    for (const TDOMNode* n = p->FirstChild; n && !hasChild; n = n->NextSibling) hasChild = IsElementNode(n);
    if (hasChild) {
      // Content is taken as a whole from the nearest pattern that has child elements. The pointer
      // leads into Document, which is why Clear empties Patterns.
      Info.Content = p;
      Info.HasContent = true;
    }
    if (const TDOMElement* img = FindPatternImage(p, 0)) {
      Info.Href = GetHref(img);
      Info.ImageX = ParseLengthRef(GetAttr(img, "x", "0"), ViewportWidth);
      Info.ImageY = ParseLengthRef(GetAttr(img, "y", "0"), ViewportHeight);
      Info.ImageWidth = ParseLengthRef(GetAttr(img, "width", "0"), ViewportWidth);
      Info.ImageHeight = ParseLengthRef(GetAttr(img, "height", "0"), ViewportHeight);
    }
  }
  Patterns[Id] = Info;
  return usable(Info);
}

void TOrlixSvgRendererBase::ApplyClipPath(const TDOMElement* El) {
  if (!HasIds) return;
  const std::string& value = El->GetAttribute("clip-path");
  if (value.empty()) return;
  const std::string id = ExtractUrlId(value);
  const TDOMElement* clip = id.empty() ? nullptr : FindId(id);
  // A reference to an unknown id leaves the element unclipped.
  if (clip == nullptr) return;
  for (const TDOMNode* n = clip->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    // The outlines of the children gather in one path that is applied once below, so together they
    // form the visible area. Clipping child by child would leave only their overlap.
    AddToClipPath(c, ParseTransform(c->GetAttribute("transform")));
  }
  // Called even when the children gave no geometry, unlike in ApplyMask, which asks PathStarted
  // first.
  ClipPath(false);
}

void TOrlixSvgRendererBase::ApplyMask(const TDOMElement* El, bool& Pushed) {
  // True only for an image mask, which the caller must close with EndMask. A mask made of shapes
  // is applied as a clip and ends with RestoreState.
  Pushed = false;
  if (!HasIds) return;
  std::string value = El->GetAttribute("mask");
  if (value.empty()) value = GetDeclaration(GetMatchedStyle(El), "mask");
  if (value.empty()) return;
  const std::string id = ExtractUrlId(value);
  const TDOMElement* mask = id.empty() ? nullptr : FindId(id);
  if (mask == nullptr || TagOf(mask) != "mask") return;
  const TDOMElement* image = nullptr;
  // An image is looked for first, either as a direct child or as the target of a direct use; the
  // search stops at the first one.
  for (const TDOMNode* n = mask->FirstChild; n && image == nullptr; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    const std::string tag = TagOf(c);
    if (tag == "image") {
      image = c;
    } else if (tag == "use") {
      const std::string& href = GetHref(c);
      const TDOMElement* ref = href.size() > 1 && href[0] == '#' ? FindId(href.substr(1)) : nullptr;
      if (ref != nullptr && TagOf(ref) == "image") image = ref;
    }
  }
  if (image != nullptr && !GetHref(image).empty()) {
    const float x = ParseLengthRef(GetAttr(image, "x", "0"), ViewportWidth);
    const float y = ParseLengthRef(GetAttr(image, "y", "0"), ViewportHeight);
    const float w = ParseLengthRef(GetAttr(image, "width", "0"), ViewportWidth);
    const float h = ParseLengthRef(GetAttr(image, "height", "0"), ViewportHeight);
    if (!(w > 0) || !(h > 0)) return;
    BeginMask(GetHref(image), x, y, w, h);
    Pushed = true;
    return;
  }
  // Reset here because Emit sets it for each path and it may still be true from an earlier shape.
  // If no child yields an outline, no clip is applied.
  PathStarted = false;
  for (const TDOMNode* n = mask->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    AddToClipPath(c, ParseTransform(c->GetAttribute("transform")));
  }
  if (PathStarted) ClipPath(true);
}

// M is the full transform of El with its own attribute already included; callers multiply it in
// before they descend.
void TOrlixSvgRendererBase::AddToClipPath(const TDOMElement* El, const TOrlixAffineMatrix& M) {
  // Geometry reached through use shares the walk's instance budget, so nested references stay cheap.
  if (ClipUseDepth > 0) {
    if (Budget < 1) return;
    --Budget;
  }
  const std::string tag = TagOf(El);
  if (tag == "g") {
    for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
      const TDOMElement* c = AsElement(n);
      if (c == nullptr) continue;
      const std::string& t = c->GetAttribute("transform");
      // The child's transform goes on the right, so it acts on the points first and the group's
      // after it.
      AddToClipPath(c, t.empty() ? M : AffineMultiply(M, ParseTransform(t)));
    }
    return;
  }
  if (tag == "use") {
    // Ends loops of uses that refer to one another, as no ancestor check is made on this path.
    if (ClipUseDepth >= kSvgMaxUseDepth) return;
    const std::string& href = GetHref(El);
    const TDOMElement* ref = href.size() > 1 && href[0] == '#' ? FindId(href.substr(1)) : nullptr;
    if (ref == nullptr) return;
    ++ClipUseDepth;
    AddToClipPath(ref, M);
    --ClipUseDepth;
    return;
  }
  TOrlixSvgOutline outline;
  if (!ShapeOutline(El, tag, true, outline)) return;
  // The points are mapped here instead of through Transform, so the current coordinate system
  // stays as it is for the drawing that follows.
  outline.Map(M);
  Emit(outline);
}

// ---- text ----

std::string NormalizeSvgSpace(std::string_view S, bool Preserve) {
  std::string out;
  out.reserve(S.size());
  for (char c : S) {
    if (Preserve) {
      // Each tab or line break becomes one blank and nothing is merged, so the number of
      // characters stays the same.
      out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
      continue;
    }
    // Line breaks vanish instead of becoming blanks, so a break between "a" and "b" gives "ab".
    // Blanks and tabs in a row merge into one. A single blank at either end is kept for
    // GetTextNodeText to decide on.
    if (c == '\n' || c == '\r') continue;
    if (c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

namespace {

void AppendTextContent(const TDOMNode* n, std::string& out, int depth) {
  for (const TDOMNode* c = n->FirstChild; c; c = c->NextSibling) {
    if (c->NodeType == ntText) {
      // Each text node is trimmed before joining, so blanks at the border of two nodes are lost.
      out.append(SvgTrim(c->NodeValue));
    } else if (depth < kXmlMaxDepth + 2) {
      // A node that is not text is treated as an element here.
      const std::string tag = TagOf(static_cast<const TDOMElement*>(c));
      if (tag != "desc" && tag != "title" && tag != "metadata") AppendTextContent(c, out, depth + 1);
    }
  }
}

bool ElementIs(const TDOMNode* n, std::string_view tag) {
  const TDOMElement* e = AsElement(n);
  return e != nullptr && TagOf(e) == tag;
}

constexpr int kTextWalkSteps = 64;

// Walks from a text node through the text nodes and elements of its text element, forwards (next
// siblings, into first children) or backwards (previous siblings, into last children), leaving a
// tspan at its end. Visit answers 1 (stop: true), 0 (stop: false) or -1 (go on); Leave is the
// answer when the walk leaves the tspans through Parent. At most 64 steps, then false.
template <class TVisit, class TLeave>
bool WalkText(const TDOMNode* node, bool forward, TVisit visit, TLeave leave) {
  const TDOMNode* cur = node;
  // Set after an element was visited, so the next step enters it. The start node itself is not
  // entered.
  bool descend = false;
  for (int step = 0; step < kTextWalkSteps; ++step) {
    const TDOMNode* into = forward ? cur->FirstChild : cur->LastChild;
    if (descend && into != nullptr) {
      cur = into;
    } else {
      const TDOMNode* c = cur;
      // Climbs out of finished tspans until a sibling exists: from "b" in a<tspan>b</tspan>c,
      // forwards, it leaves the tspan and reaches "c". A parent that is no tspan ends the walk.
      while ((forward ? c->NextSibling : c->PreviousSibling) == nullptr) {
        const TDOMNode* p = c->ParentNode;
        if (!ElementIs(p, "tspan")) return leave(p);
        c = p;
      }
      cur = forward ? c->NextSibling : c->PreviousSibling;
    }
    const int answer = visit(cur);
    if (answer >= 0) return answer == 1;
    descend = cur->NodeType == ntElement;
  }
  return false;
}

// True when no further text follows the node inside its text element (the trailing blank goes).
bool NothingFollows(const TDOMNode* node, bool wholeBlank) {
  return WalkText(
      node, true,
      [wholeBlank](const TDOMNode* n) {
        if (n->NodeType == ntText) {
          const std::string t = NormalizeSvgSpace(n->NodeValue, false);
          // Text that is empty or a single blank after normalising does not count as following
          // text, and the walk goes on past it.
          return !t.empty() && t != " " ? 0 : -1;
        }
        // For a node that is one blank, a tspan with its own x counts as the end, since it starts
        // at a new position and the blank would separate nothing.
        return wholeBlank && !static_cast<const TDOMElement*>(n)->GetAttribute("x").empty() ? 1 : -1;
      },
      [](const TDOMNode* parent) { return ElementIs(parent, "text"); });
}

// True when the text before the node in its text element ends with a blank, or there is none.
bool BlankBefore(const TDOMNode* node) {
  return WalkText(
      node, false,
      [](const TDOMNode* n) {
        if (n->NodeType != ntText) return -1;
        const std::string t = NormalizeSvgSpace(n->NodeValue, false);
        // An empty node says nothing, so the walk continues to the text before it.
        return t.empty() ? -1 : (t.back() == ' ' ? 1 : 0);
      },
      [](const TDOMNode*) { return true; });
}

}  // namespace

std::string GetSvgTextContent(const TDOMElement* El) {
  std::string out;
  if (El != nullptr) AppendTextContent(El, out, 0);
  return out;
}

std::string TOrlixSvgRendererBase::GetTextNodeText(const TDOMNode* Node, std::string_view Raw, bool Preserve) const {
  std::string t = NormalizeSvgSpace(Raw, Preserve);
  if (Preserve || t.empty()) return t;
  // In <text> a <tspan> b</tspan></text> the first node becomes "a ": its trailing blank stays
  // because "b" follows, and its leading one goes. The second becomes "b", as a blank stands
  // before it. Together they read "a b".
  if (t.back() == ' ' && NothingFollows(Node, t == " ")) t.pop_back();
  // The text is tested for being empty again, because a lone blank may just have been removed.
  if (!t.empty() && t.front() == ' ' && BlankBefore(Node)) t.erase(0, 1);
  return t;
}

// Charges the budget in raw bytes, before blanks are merged, because those bytes are what costs
// time to scan.
std::string_view TOrlixSvgRendererBase::TakeText(std::string_view Raw) {
  const size_t left = size_t(std::max<int64_t>(TextBudget, 0));
  if (Raw.size() <= left) {
    TextBudget -= int64_t(Raw.size());
    return Raw;
  }
  // The text no longer fits, so the budget is closed. The cut moves back over UTF-8 continuation
  // bytes so that no character is split: with 2 bytes left for "a" and a two-byte letter, only "a"
  // is returned.
  TextBudget = 0;
  size_t cut = left;
  while (cut > 0 && (uint8_t(Raw[cut]) & 0xC0) == 0x80) --cut;
  return Raw.substr(0, cut);
}

std::string TOrlixSvgRendererBase::TakeNodeText(const TDOMNode* Node, bool Preserve) {
  const std::string_view raw = TakeText(Node->NodeValue);
  return raw.empty() ? std::string() : GetTextNodeText(Node, raw, Preserve);
}

// Finds out whether there is anything to draw before a state is saved or a layer pushed.
bool TOrlixSvgRendererBase::HasText(const TDOMElement* El, int Depth) {
  for (const TDOMNode* c = El->FirstChild; c && TextBudget > 0; c = c->NextSibling) {
    if (c->NodeType == ntText) {
      const std::string& t = c->NodeValue;
      const auto it = std::find_if(t.begin(), t.end(), [](char ch) { return uint8_t(ch) > 32; });
      // The blanks passed over are charged to the text budget, so long blank text drawn again and
      // again through use also comes to an end. The visible text is charged later, when it is
      // taken.
      TakeText(std::string_view(t).substr(0, size_t(it - t.begin())));
      if (it != t.end()) return true;
    } else if (Depth < kXmlMaxDepth + 2) {
      const auto* e = static_cast<const TDOMElement*>(c);
      const std::string tag = TagOf(e);
      if (tag != "desc" && tag != "title" && tag != "metadata" && HasText(e, Depth + 1)) return true;
    }
  }
  return false;
}

float TOrlixSvgRendererBase::DrawRun(const std::string& Text, const TOrlixSvgState& State, float X, float Y) {
  // Hidden text is not drawn but still advances the pen, so visible text after it keeps its place.
  if (!State.Hidden) DrawTextSpan(Text, State, X, Y);
  return MeasureText(Text, State);
}

void TOrlixSvgRendererBase::DrawTextElement(const TDOMElement* El, const TOrlixSvgState& State) {
  // Returns before SaveState, so an empty text element costs neither a state nor a mask or layer.
  if (!HasText(El, 0)) return;
  float x = ParseRelativeLength(GetAttr(El, "x", "0"), State.FontSize);
  float y = ParseRelativeLength(GetAttr(El, "y", "0"), State.FontSize);
  if (El->HasAttribute("dx")) x += ParseRelativeLength(El->GetAttribute("dx"), State.FontSize);
  if (El->HasAttribute("dy")) y += ParseRelativeLength(El->GetAttribute("dy"), State.FontSize);
  bool mask = false, opacity = false;
  SaveState();
  ApplyTransformAttr(El);
  ApplyClipPath(El);
  ApplyMask(El, mask);
  BeginOpacity(State, opacity);
  DrawAnchoredChunk(El, State, x, y);
  if (opacity) PopOpacity();
  if (mask) EndMask();
  RestoreState();
}

void TOrlixSvgRendererBase::DrawAnchoredChunk(const TDOMElement* El, const TOrlixSvgState& State, float& X, float& Y) {
  // Start-anchored text needs no measuring. Otherwise the width is found first: 40 wide at X = 100
  // begins at 80 for middle and at 60 for end.
  if (State.TextAnchor != 0) {
    bool ended = false;
    const float w = MeasureChunk(El, State, ended);
    X -= State.TextAnchor == 2 ? w / 2 : w;
  }
  DrawTextContent(El, State, X, Y);
}

float TOrlixSvgRendererBase::MeasureChunk(const TDOMElement* El, const TOrlixSvgState& State, bool& Ended) {
  float w = 0;
  // The counter is raised even past the limit; Ended then skips the loop, and the decrement at the
  // end still matches.
  if (++WalkDepth > kSvgMaxWalkDepth) Ended = true;
  for (const TDOMNode* n = El->FirstChild; n && !Ended; n = n->NextSibling) {
    if (n->NodeType == ntText) {
      // Measuring draws on the text budget just as drawing does, so anchored text is charged for
      // both passes.
      const std::string t = TakeNodeText(n, State.PreserveSpace);
      if (!t.empty()) w += MeasureText(t, State);
    } else if (ElementIs(n, "tspan")) {
      const auto* ts = static_cast<const TDOMElement*>(n);
      bool none = false;
      Display(ts, none);
      if (none) continue;  // neither drawn nor advancing
      if (ts->HasAttribute("x")) {
        // A tspan with its own x begins a new chunk. Ended is shared by reference with the outer
        // calls, so they stop measuring as well.
        Ended = true;
        break;
      }
      TOrlixSvgState s;
      ApplyPresentation(s, ts, State);
      w += MeasureChunk(ts, s, Ended);
    }
  }
  --WalkDepth;
  return w;
}

// X and Y are the pen. They are passed by reference so that text after a nested tspan continues
// where that tspan stopped.
void TOrlixSvgRendererBase::DrawTextContent(const TDOMElement* El, const TOrlixSvgState& State, float& X, float& Y) {
  if (WalkDepth >= kSvgMaxWalkDepth) return;
  ++WalkDepth;
  for (const TDOMNode* n = El->FirstChild; n; n = n->NextSibling) {
    // A break, not a return, so that WalkDepth is lowered again below.
    if (TextBudget <= 0) break;
    if (n->NodeType == ntText) {
      const std::string t = TakeNodeText(n, State.PreserveSpace);
      if (!t.empty()) X += DrawRun(t, State, X, Y);
      continue;
    }
    if (!ElementIs(n, "tspan")) continue;
    const auto* ts = static_cast<const TDOMElement*>(n);
    bool none = false;
    Display(ts, none);
    if (none) continue;
    TOrlixSvgState s;
    ApplyPresentation(s, ts, State);
    // Added for this tspan and taken back after it, so the following text returns to the line. A
    // dy, in contrast, stays in effect.
    Y += s.BaselineShift;
    const auto rel = [&](const char* name, float& v, bool add) {
      if (!ts->HasAttribute(name)) return;
      // Relative values refer to the tspan's own font size, which is why its state is built first.
      const float r = ParseRelativeLength(ts->GetAttribute(name), s.FontSize);
      v = add ? v + r : r;
    };
    if (ts->HasAttribute("x")) {
      std::vector<float> xs;
      ParseNumberList(xs, ts->GetAttribute("x"));
      // One x starts a new chunk that is anchored by itself; a list of several places characters
      // one by one.
      if (xs.size() <= 1) {
        float x = xs.empty() ? 0 : xs[0], y = Y;
        rel("y", y, false);
        rel("dx", x, true);
        rel("dy", y, true);
        DrawAnchoredChunk(ts, s, x, y);
        X = x;
        Y = y;
      } else {
        std::vector<float> ys;
        if (ts->HasAttribute("y")) {
          ParseNumberList(ys, ts->GetAttribute("y"));
        } else {
          // Without a y list, every character stands on the current line.
          ys.push_back(Y);
        }
        float dx = 0, dy = 0;
        rel("dx", dx, true);
        rel("dy", dy, true);
        DrawGlyphRun(ts, s, xs, ys, X, Y, dx, dy);
      }
    } else {
      // The absolute y is set before dy is added; the other way round dy would be lost.
      rel("y", Y, false);
      rel("dx", X, true);
      rel("dy", Y, true);
      DrawTextContent(ts, s, X, Y);
    }
    Y -= s.BaselineShift;
  }
  --WalkDepth;
}

void TOrlixSvgRendererBase::DrawGlyphRun(const TDOMElement* El, const TOrlixSvgState& State,
                                         const std::vector<float>& Xs, const std::vector<float>& Ys, float& X, float& Y,
                                         float Dx, float Dy) {
  // The content is flattened, so nested tspans are drawn in this element's style when an x list is
  // given.
  const std::string whole = GetSvgTextContent(El);
  const std::string text(TakeText(whole));
  if (text.empty()) return;
  size_t pos = 0, i = 0;
  float lastX = 0, lastY = Y;
  std::string last;
  // Character i goes to Xs[i], and characters beyond the list follow as one run. "abc" with x="10
  // 30" puts a at 10, b at 30 and c right behind b. A y list that is too short repeats its last
  // value.
  while (pos < text.size() && i < Xs.size()) {
    const size_t start = pos;
    uint32_t cp = 0;
    pos = SvgNextChar(text, pos, cp);
    if (cp == 0) break;
    last = text.substr(start, pos - start);
    lastX = Xs[i] + Dx;
    lastY = (i < Ys.size() ? Ys[i] : (Ys.empty() ? Y : Ys.back())) + Dy;
    if (!State.Hidden) DrawTextSpan(last, State, lastX, lastY);
    ++i;
  }
  if (i == 0) {
    X = 0;
    return;
  }
  // The width of the last placed character is needed to find where the pen, or the rest of the
  // text, goes on.
  const float after = lastX + MeasureText(last, State);
  if (pos >= text.size()) {
    X = after;
  } else {
    // The rest is drawn from that position, and its width is added so that X ends behind the whole
    // text.
    X = after + DrawRun(text.substr(pos), State, after, lastY);
  }
  Y = lastY;
}
