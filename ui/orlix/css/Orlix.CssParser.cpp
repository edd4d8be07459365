/*
 * Turns a run of CSS tokens into raw rules and declarations, whose preludes, blocks and values are
 * views of the token storage, so the tokens have to outlive them. A rule is a prelude up to a
 * brace block, and that block is one token whose children can then be read as declarations, split
 * at semicolons. The parser keeps its place in Index, which a consuming method leaves behind what
 * it took, so calls can follow one another. The free functions tokenize, remove whitespace, split
 * at commas and check values; they too mostly hand back views, of the input or of a buffer the
 * caller passes.
 */
#include "ui/orlix/css/Orlix.CssParser.h"

#include <algorithm>
#include <cstring>

#include "ui/orlix/css/Orlix.CssText.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {
// Eight bytes with ASCII capitals lower-cased (every other byte, non-ASCII too, kept).
uint64_t LowerWord(uint64_t w) { return w | (AsciiCapitalBits(w) >> 2); }

// [p, e) without the trailing "!important" (setting important) and the whitespace around it.
TOrlixCssTokenSpan TrimImportant(const TOrlixCssToken* p, const TOrlixCssToken* e, bool& important) {
  while (p < e && p->Kind == ctkWhitespace) ++p;
  while (e > p && e[-1].Kind == ctkWhitespace) --e;
  // Whitespace may stand between the two tokens, so "red ! important" leaves "red". A lone
  // "important" is an ordinary value, hence the test for more than one token.
  if (e - p > 1 && e[-1].Kind == ctkIdent && SameTextLower(e[-1].Value, "important")) {
    const TOrlixCssToken* q = e - 1;
    while (q > p && q[-1].Kind == ctkWhitespace) --q;
    if (q > p && q[-1].Kind == '!') {
      e = q - 1;
      // The flag is set here but not cleared, so callers set it to false first; a reused
      // declaration would otherwise keep the mark of the one before.
      important = true;
      while (e > p && e[-1].Kind == ctkWhitespace) --e;
    }
  }
  return TOrlixCssTokenSpan(p, static_cast<size_t>(e - p));
}

// decl.Value holds the component values after the name: whitespace, the colon, whitespace and
// the value. False (and a cleared declaration) when the colon is missing.
bool FinishDeclaration(TOrlixCssRawDeclaration& decl) {
  const TOrlixCssToken* p = decl.Value.data();
  const TOrlixCssToken* const e = p + decl.Value.size();
  while (p < e && p->Kind == ctkWhitespace) ++p;
  if (p == e || p->Kind != ':') {
    decl.Name = TOrlixCssStr();
    decl.Value = TOrlixCssTokenSpan();
    return false;
  }
  decl.Value = TrimImportant(p + 1, e, decl.Important);
  return decl.IsValid();
}
}  // namespace

// A plain member copy would leave Name viewing the other declaration's FoldedName, which dangles
// once that one changes or goes. FoldedName is therefore copied first, and a held name is aimed at
// this copy.
TOrlixCssRawDeclaration& TOrlixCssRawDeclaration::operator=(const TOrlixCssRawDeclaration& other) {
  if (this == &other) return *this;
  FoldedName = other.FoldedName;
  // A name held by the other declaration is held here too; a view of a token stays one.
  const bool held = !other.FoldedName.empty() && other.Name.data() == other.FoldedName.data();
  Name = held ? std::string_view(FoldedName) : std::string_view(other.Name);
  Value = other.Value;
  Important = other.Important;
  return *this;
}

// Lower-cases ASCII capitals eight bytes at a time and the remainder singly: an 11-byte name takes
// one word and three single bytes. Name then views FoldedName, so it holds only until FoldedName
// changes.
void TOrlixCssRawDeclaration::SetFoldedName(std::string_view text) {
  FoldedName.assign(text.data(), text.size());
  char* p = FoldedName.data();
  const size_t n = FoldedName.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    // Copying through memcpy allows a word to be read at an address that is not aligned for it.
    std::memcpy(&w, p + i, 8);
    w = LowerWord(w);
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) {
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + 32);
  }
  Name = std::string_view(FoldedName);
}

bool TOrlixCssParser::ConsumeNextRule(bool topLevel, TOrlixCssRawRule& rule) {
  for (;;) {
    const TOrlixCssToken* t = Next();
    if (t == nullptr) return false;
    if (t->Kind == ctkWhitespace) continue;
    // Below the top level these two tokens are not skipped and become part of the next rule's
    // prelude.
    if (topLevel && (t->Kind == ctkCdo || t->Kind == ctkCdc)) continue;
    // The token is put back because ConsumeAtRule reads the keyword again for the rule's name, and
    // a qualified rule's prelude begins with this very token.
    Back();
    rule = TOrlixCssRawRule();
    // Only a qualified rule can fail. It has then used up all the tokens, so the next turn of the
    // loop finds none and returns false.
    if (t->Kind == ctkAtKeyword ? ConsumeAtRule(rule) : ConsumeQualifiedRule(rule)) return true;
  }
}

void TOrlixCssParser::ConsumeRuleList(bool topLevel, TOrlixCssRawRuleList& rules) {
  TOrlixCssRawRule rule;
  while (ConsumeNextRule(topLevel, rule)) rules.push_back(rule);
}

// Always succeeds: the rule ends at a semicolon, at a brace block or with the tokens. For a
// keyword, a space, a name and a block, the prelude is tokens 1 and 2, Block points at token 3 and
// Index becomes 4. The semicolon is passed over and belongs to neither part.
bool TOrlixCssParser::ConsumeAtRule(TOrlixCssRawRule& rule) {
  rule.IsAtRule = true;
  const TOrlixCssToken* at = Next();
  if (at != nullptr) rule.Name = at->Value;
  const TOrlixCssToken* const data = Tokens.data();
  const size_t n = Tokens.size();
  // Index is signed: a negative one counts as 0 and one past the end as n, which keeps the subspan
  // in range.
  const size_t start = std::min(static_cast<size_t>(std::max(Index, 0)), n);
  size_t i = start;
  while (i < n && data[i].Kind != ';' && data[i].Kind != ctkBraceBlock) ++i;
  rule.Prelude = Tokens.subspan(start, i - start);
  if (i < n && data[i].Kind == ctkBraceBlock) rule.Block = data + i;
  Index = static_cast<int32_t>(i < n ? i + 1 : n);
  return true;
}

// Needs tokens with their blocks built, since a flat "{" does not end the prelude. Neither does a
// semicolon: "a; b {}" is one rule with the prelude "a; b". Without a brace block the remaining
// tokens are used up and there is no rule.
bool TOrlixCssParser::ConsumeQualifiedRule(TOrlixCssRawRule& rule) {
  const TOrlixCssToken* const data = Tokens.data();
  const size_t n = Tokens.size();
  const size_t start = std::min(static_cast<size_t>(std::max(Index, 0)), n);
  size_t i = start;
  while (i < n && data[i].Kind != ctkBraceBlock) ++i;
  if (i == n) {
    Index = static_cast<int32_t>(n);
    return false;
  }
  rule.Prelude = Tokens.subspan(start, i - start);
  rule.Block = data + i;
  Index = static_cast<int32_t>(i + 1);
  return true;
}

void TOrlixCssParser::ConsumeDeclarationList(TOrlixCssRawDeclarationList& decls, TOrlixCssRawRuleList& nestedRules) {
  TOrlixCssRawDeclaration decl;
  while (ConsumeNextDeclaration(decl, &nestedRules)) decls.push_back(decl);
}

// Reads on from Index to the next valid declaration. Nested rules met on the way are added to
// nestedRules, or dropped when it is null. False means that the tokens are used up, though nested
// rules may still have been added by that call.
bool TOrlixCssParser::ConsumeNextDeclaration(TOrlixCssRawDeclaration& decl, TOrlixCssRawRuleList* nestedRules) {
  const TOrlixCssToken* const data = Tokens.data();
  const size_t n = Tokens.size();
  size_t i = std::min(static_cast<size_t>(std::max(Index, 0)), n);
  while (i < n) {
    const TOrlixCssToken& t = data[i];
    if (t.Kind == ctkWhitespace || t.Kind == ';') {
      ++i;
      continue;
    }
    if (t.Kind == '&' || t.Kind == ctkAtKeyword) {
      // The rule methods start from Index and move it, so the local position is stored before the
      // call and loaded again after it. Without the reload the loop would meet the same token for
      // ever.
      Index = static_cast<int32_t>(i);
      TOrlixCssRawRule rule;
      if ((t.Kind == '&' ? ConsumeQualifiedRule(rule) : ConsumeAtRule(rule)) && nestedRules != nullptr)
        nestedRules->push_back(rule);
      i = static_cast<size_t>(Index);
      continue;
    }
    // What does not begin with a name is passed over up to the next semicolon, so "*zoom: 1;
    // color: red" goes on at "color".
    if (t.Kind != ctkIdent) {
      while (i < n && data[i].Kind != ';') ++i;
      continue;
    }
    // The declaration's value is the run up to the next ";"; the name and the colon are then
    // taken off its front.
    const size_t start = ++i;
    while (i < n && data[i].Kind != ';') ++i;
    decl.SetName(t.Value);
    decl.Important = false;
    decl.Value = TOrlixCssTokenSpan(data + start, i - start);
    // In both outcomes i stands on the semicolon or at the end, and the next step skips the
    // semicolon. A failed declaration is therefore dropped alone and the ones behind it are still
    // read.
    if (FinishDeclaration(decl)) {
      Index = static_cast<int32_t>(i);
      return true;
    }
  }
  Index = static_cast<int32_t>(n);
  return false;
}

// Reads one declaration that takes all the remaining tokens as its value: a semicolon does not end
// it. The first token gives the name whatever its kind. A missing colon leaves both name and value
// empty, which is how the caller can tell.
void TOrlixCssParser::ConsumeDeclaration(TOrlixCssRawDeclaration& decl) {
  const TOrlixCssToken* first = Next();
  decl.SetName(first == nullptr ? std::string_view() : std::string_view(first->Value));
  decl.Value = TOrlixCssTokenSpan();
  decl.Important = false;
  while (Peek() != nullptr && Peek()->Kind == ctkWhitespace) ++Index;
  if (CssKindOf(Peek()) != ':') {
    decl.Name = TOrlixCssStr();
    return;
  }
  ++Index;
  while (Peek() != nullptr && Peek()->Kind == ctkWhitespace) ++Index;
  const TOrlixCssTokenSpan rest = Tokens.subspan(static_cast<size_t>(Index));
  Index = static_cast<int32_t>(Tokens.size());
  decl.Value = TrimImportant(rest.data(), rest.data() + rest.size(), decl.Important);
}

TOrlixCssRawRuleList ParseCssRuleList(TOrlixCssTokenSpan tokens, bool topLevel) {
  TOrlixCssParser parser(tokens);
  TOrlixCssRawRuleList rules;
  parser.ConsumeRuleList(topLevel, rules);
  return rules;
}

// Both lists are emptied first, so nothing is added to earlier results. The declarations' values
// and the nested rules view the given tokens.
void ParseCssDeclarationList(TOrlixCssTokenSpan tokens, TOrlixCssRawDeclarationList& declarations,
                             TOrlixCssRawRuleList& nestedRules) {
  declarations.clear();
  nestedRules.clear();
  TOrlixCssParser parser(tokens);
  parser.ConsumeDeclarationList(declarations, nestedRules);
}

TOrlixCssTokenList ParseCssTokens(const std::string& text, uint32_t flags, TOrlixKeepWhitespaceFunc keep) {
  TOrlixCssTokenBuffer::THandle buffer;
  const uint32_t blocksWithoutAnySpace = cpfBuildBlocks | cpfRemoveWhitespace;
  // Building blocks and dropping all whitespace can be done in one go while tokenizing. A keep
  // function has to see the neighbouring tokens, so it takes the separate step below.
  if ((flags & blocksWithoutAnySpace) == blocksWithoutAnySpace && keep == nullptr)
    return TOrlixCssTokenList(buffer->TokenizeWithoutWhitespace(text));
  TOrlixCssTokenSpan tokens = (flags & cpfBuildBlocks) ? buffer->TokenizeBlocks(text, false) : buffer->Tokenize(text);
  if (flags & cpfRemoveWhitespace) tokens = RemoveCssWhitespace(tokens, buffer->Scratch, keep);
  return TOrlixCssTokenList(tokens);
}

TOrlixCssTokenList ProcessCssTokens(TOrlixCssTokenSpan list, uint32_t flags, TOrlixKeepWhitespaceFunc keep) {
  TOrlixCssTokenBuffer::THandle buffer;
  // The list is made while the buffer is still held, because the span may view tokens stored in
  // it.
  return TOrlixCssTokenList(ProcessCssTokens(list, flags, *buffer, keep));
}

// The result is either the given list itself, when nothing had to change, or a view of the
// buffer's storage. It is good only while the list lives and until the buffer is used again.
TOrlixCssTokenSpan ProcessCssTokens(TOrlixCssTokenSpan list, uint32_t flags, TOrlixCssTokenBuffer& buffer,
                                    TOrlixKeepWhitespaceFunc keep) {
  TOrlixCssTokenSpan tokens = list;
  const auto isOpener = [](TOrlixCssTokenSpan::TRef t) {
    return t->Kind == '(' || t->Kind == '[' || t->Kind == '{' || t->Kind == ctkFunction;
  };
  // Blocks already built stay as they are; flat openers are folded.
  if ((flags & cpfBuildBlocks) && std::any_of(list.begin(), list.end(), isOpener)) {
    tokens = buffer.BuildFrom(list);
  }
  if (flags & cpfRemoveWhitespace) tokens = RemoveCssWhitespace(tokens, buffer.Scratch, keep);
  return tokens;
}

namespace {
// Counts the tokens at every depth, the most room a compactor can need. "a f(b c)" has three
// tokens outside (the space is one) and three in the block, six in all.
size_t CountDeep(TOrlixCssTokenSpan list) {
  size_t n = list.size();
  for (const TOrlixCssToken *t = list.data(), *e = t + list.size(); t < e; ++t) {
    if (t->IsBlock() && !t->Children.empty()) n += CountDeep(t->Children);
  }
  return n;
}

// Copies lists without their whitespace into Out (room for Room tokens). A list with nothing to
// remove at any depth is handed back as it is and leaves Out as it was.
struct TCompactor {
  TOrlixCssToken* Out;
  size_t Room;
  size_t Cursor = 0;
  // Set when some list did not fit. The result is then incomplete, and the pass has to be repeated
  // with more room.
  bool Overflow = false;

  // Reserves room for the whole list before going into blocks, so children land behind their
  // parent's region. For "a f(b c)" the outer list takes slots 0 to 2 and the children 3 to 5; two
  // tokens remain in each, and the slots of the dropped spaces stay unused.
  TOrlixCssTokenSpan Place(TOrlixCssTokenSpan src) {
    const size_t n = src.size();
    // Cursor moves only by amounts that fit, so it cannot pass Room and the subtraction does not
    // wrap.
    if (n > Room - Cursor) {
      Overflow = true;
      return src;
    }
    const size_t mark = Cursor;
    TOrlixCssToken* region = Out + Cursor;
    Cursor += n;
    const TOrlixCssToken* const in = src.data();
    size_t k = 0;
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      const TOrlixCssToken& t = in[i];
      if (t.Kind == ctkWhitespace) {
        changed = true;
        continue;
      }
      region[k] = t;
      if (t.IsBlock() && !t.Children.empty()) {
        const TOrlixCssTokenSpan children = Place(t.Children);
        // An unchanged address means the children came back as they were and the token can keep
        // its span. A new one makes this list changed too, even if it had no whitespace of its
        // own.
        if (children.data() != t.Children.data()) {
          region[k].Children = children;
          changed = true;
        }
      }
      ++k;
    }
    if (changed) return TOrlixCssTokenSpan(region, k);
    // No child list was moved either, or changed would be set, so nothing in use lies behind mark
    // and the room can be given back.
    Cursor = mark;
    return src;
  }
};

// The same where keep decides about each whitespace token; Out has room for every token.
struct TKeepCompactor {
  TOrlixKeepWhitespaceFunc Keep;
  TOrlixCssToken* Out;
  size_t Cursor = 0;

  // Always copies, even when every whitespace token is kept. Children are placed in a second pass,
  // once this region is settled, so Keep sees neighbours that still have their original children.
  TOrlixCssTokenSpan Place(TOrlixCssTokenSpan src) {
    TOrlixCssToken* region = Out + Cursor;
    Cursor += src.size();
    size_t k = 0;
    const size_t n = src.size();
    const TOrlixCssToken* const in = src.data();
    // A short list is cleaned in place in reading order (the token before a whitespace is the
    // one still there); a long one asks about the original neighbours.
    const bool inPlace = n <= 50;
    for (size_t i = 0; i < n; ++i) {
      const TOrlixCssToken& t = in[i];
      if (t.Kind == ctkWhitespace) {
        // For "a", two whitespace tokens and "b" in a short list, dropping the first means the
        // second is asked about with "a" before it; in a long list it is asked about with the
        // first whitespace. The token after comes from the input in both cases, and either
        // neighbour is null at the list's end.
        const TOrlixCssToken* prev = inPlace ? (k > 0 ? &region[k - 1] : nullptr) : (i > 0 ? &in[i - 1] : nullptr);
        const TOrlixCssToken* next = i + 1 < n ? &in[i + 1] : nullptr;
        if (!Keep(prev, next)) continue;
      }
      region[k++] = t;
    }
    for (size_t j = 0; j < k; ++j) {
      if (region[j].IsBlock() && !region[j].Children.empty()) region[j].Children = Place(region[j].Children);
    }
    return TOrlixCssTokenSpan(region, k);
  }
};
}  // namespace

// The result views out, or is the list itself when there is no keep function and nothing to
// remove. Growing out moves its tokens, so an earlier result that views the same vector ends with
// the next call.
TOrlixCssTokenSpan RemoveCssWhitespace(TOrlixCssTokenSpan list, std::vector<TOrlixCssToken>& out,
                                       TOrlixKeepWhitespaceFunc keep) {
  if (list.empty()) return TOrlixCssTokenSpan();
  if (keep != nullptr) {
    const size_t total = CountDeep(list);
    if (out.size() < total) out.resize(total);
    TKeepCompactor compactor{keep, out.data()};
    return compactor.Place(list);
  }
  // One pass in the common case: out keeps its size from one value to the next, so it is grown
  // (and the pass repeated) only when a value is larger than any before it.
  TCompactor compactor{out.data(), out.size()};
  TOrlixCssTokenSpan result = compactor.Place(list);
  if (!compactor.Overflow) return result;
  // Doubling spares a resize for each slightly larger value: with 100 slots and 130 needed it
  // grows to 200. CountDeep covers each list's full size, so the second pass cannot overflow.
  out.resize(std::max(CountDeep(list), out.size() * 2));
  compactor = TCompactor{out.data(), out.size()};
  return compactor.Place(list);
}

// Reads the rule at i, which has to be "&" or an at-keyword, into a local that is thrown away, and
// returns the position behind it. An "&" with no brace block after it runs to the end of the
// tokens.
size_t TOrlixCssParser::SkipNestedRule(size_t i) {
  Index = static_cast<int32_t>(i);
  TOrlixCssRawRule rule;
  if (Tokens[i]->Kind == '&') {
    ConsumeQualifiedRule(rule);
  } else {
    ConsumeAtRule(rule);
  }
  return static_cast<size_t>(Index);
}

// Differs from ConsumeNextDeclaration in that nested rules are dropped and values carry no
// whitespace. The values may view scratch, so it must stay untouched while they or this parser are
// in use.
bool TOrlixCssParser::ConsumeNextCompactDeclaration(TOrlixCssRawDeclaration& decl,
                                                    std::vector<TOrlixCssToken>& scratch) {
  // The whole block loses its whitespace at once on the first call, and is read from then on:
  // the values are then runs of it, with nothing more to copy.
  if (!Compacted) {
    Tokens = RemoveCssWhitespace(Tokens, scratch);
    // Positions in the compacted list do not match the old ones, so reading starts from the front.
    Index = 0;
    Compacted = true;
  }
  const TOrlixCssToken* const data = Tokens.data();
  const size_t n = Tokens.size();
  size_t i = std::min(static_cast<size_t>(std::max(Index, 0)), n);
  while (i < n) {
    const TOrlixCssToken& t = data[i];
    if (t.Kind == ';') {
      ++i;
      continue;
    }
    if (t.Kind == '&' || t.Kind == ctkAtKeyword) {
      i = SkipNestedRule(i);
      continue;
    }
    // A declaration is a name, a colon and the value up to the next ";"; anything else is passed
    // over up to there.
    const size_t start = i + 2;
    // The test for the last token comes before data[i + 1] is read. Once past this check there is
    // a name and a colon, so start is at most n.
    if (t.Kind != ctkIdent || t.Value.empty() || i + 1 == n || data[i + 1].Kind != ':') {
      while (i < n && data[i].Kind != ';') ++i;
      continue;
    }
    i = start;
    while (i < n && data[i].Kind != ';') ++i;
    // A trailing "!important" marks it and goes.
    size_t k = i - start;
    const TOrlixCssToken* v = data + start;
    // With the whitespace gone the mark is exactly two tokens: "red ! important" has k = 3 and
    // ends with k = 1. The value may end up empty and is still returned, so the caller has to
    // expect that.
    decl.Important =
        k > 1 && v[k - 1].Kind == ctkIdent && v[k - 2].Kind == '!' && SameTextLower(v[k - 1].Value, "important");
    if (decl.Important) k -= 2;
    decl.SetName(t.Value);
    decl.Value = TOrlixCssTokenSpan(v, k);
    Index = static_cast<int32_t>(i);
    return true;
  }
  Index = static_cast<int32_t>(n);
  return false;
}

// A negative index counts from the end: in a list of three, -1 gives the last token and -4 gives
// null. The sum is made in 64 bits so that it can go below 0 without wrapping.
const TOrlixCssToken* CssTokenAt(TOrlixCssTokenSpan list, int32_t index) {
  const int64_t i = index < 0 ? static_cast<int64_t>(list.size()) + index : index;
  if (i < 0 || i >= static_cast<int64_t>(list.size())) return nullptr;
  return list[static_cast<size_t>(i)].get();
}

// The end is trimmed first and bounds the search at the front, so a list of nothing but whitespace
// gives an empty span.
TOrlixCssTokenSpan TrimCssWhitespace(TOrlixCssTokenSpan list) {
  size_t end = list.size();
  while (end > 0 && list[end - 1]->Kind == ctkWhitespace) --end;
  size_t n = 0;
  while (n < end && list[n]->Kind == ctkWhitespace) ++n;
  return list.subspan(n, end - n);
}

// Tells whether index moved. A negative index, or one at or past the end, stays as it is and gives
// false.
bool SkipCssWhitespace(TOrlixCssTokenSpan list, int32_t& index) {
  const int32_t start = index;
  while (index >= 0 && static_cast<size_t>(index) < list.size() &&
         list[static_cast<size_t>(index)]->Kind == ctkWhitespace) {
    ++index;
  }
  return index != start;
}

void TOrlixCssTokenParts::PushMore(TOrlixCssTokenSpan part) {
  // The first call moves the inline parts over, so that More holds the whole list in order from
  // then on. All kInline slots are copied, so they have to be filled before this is called.
  if (More.empty()) More.assign(Inline, Inline + kInline);
  More.push_back(part);
  ++Count;
}

// There is always one part more than there are commas, and empty parts are kept: "a,,b" gives
// three, an empty list one. Commas inside a built block are among its children and do not split.
TOrlixCssTokenParts SplitTokensByComma(TOrlixCssTokenSpan tokens) {
  TOrlixCssTokenParts parts;
  const TOrlixCssToken* const data = tokens.data();
  const size_t n = tokens.size();
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (data[i].Kind != ',') continue;
    parts.push_back(TOrlixCssTokenSpan(data + start, i - start));
    start = i + 1;
  }
  parts.push_back(TOrlixCssTokenSpan(data + start, n - start));
  return parts;
}

bool CssTokensBalanced(TOrlixCssTokenSpan list) {
  if (list.empty()) return false;
  for (const auto& t : list) {
    const int32_t k = t->Kind;
    if (k == ')' || k == ']' || k == '}' || k == ctkBadString || k == ctkBadUrl) return false;
    if (t->IsBlock() && !CssTokensBalanced(t->Children)) return false;
  }
  return true;
}

// "!" and ";" are refused at the top level only, since CssTokensBalanced does not look for them:
// "a;b" fails while "(a;b)" as a built block passes. A start at or past the end fails, so an empty
// value is not valid.
bool IsValidCssValue(TOrlixCssTokenSpan list, int32_t start) {
  if (start < 0 || static_cast<size_t>(start) >= list.size()) return false;
  for (size_t i = static_cast<size_t>(start); i < list.size(); ++i) {
    const TOrlixCssToken& t = *list[i];
    const int32_t k = t.Kind;
    if (k == '!' || k == ')' || k == ';' || k == ']' || k == '}' || k == ctkBadString || k == ctkBadUrl) return false;
    if (t.IsBlock() && !CssTokensBalanced(t.Children)) return false;
  }
  return true;
}
