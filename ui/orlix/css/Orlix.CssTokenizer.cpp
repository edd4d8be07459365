#include "ui/orlix/css/Orlix.CssTokenizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <utility>

#include "ui/orlix/css/Orlix.CssText.h"

namespace {
constexpr uint32_t kReplacement = 0xFFFD;

bool IsWhitespace(uint32_t c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsCssHexDigit(uint32_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint32_t HexValue(uint32_t c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
bool IsNameStart(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsNameChar(uint32_t c) { return IsNameStart(c) || IsDigit(c) || c == '-'; }
// ASCII letters, digits, "_" and "-": name bytes that need no decoding.
constexpr std::array<bool, 256> kPlainNameBytes = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b)
    table[static_cast<size_t>(b)] =
        (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-';
  return table;
}();
bool IsPlainNameByte(uint8_t b) { return kPlainNameBytes[b]; }

// What the first byte of a token says about it, for the common cases read without the general
// dispatch: whitespace, an ASCII name start (letters, "_"), a digit, "." (a number or a token of
// its own), "#", a character that is a token of its own whatever follows (brackets apart, as the
// layout wants to know where they are), "/" (a comment or a token of its own), or a quote, "+",
// "-" or "@" (strings, signs, custom names, at-keywords). "<", "\\", NUL and non-ASCII go the
// general way.
enum : uint8_t {
  kByteOther = 0,
  kByteSpace,
  kByteName,
  kByteDigit,
  kByteDot,
  kByteHash,
  kByteDelim,
  kByteWord,
  kByteSlash,
  kByteBracket
};
constexpr std::array<uint8_t, 256> kFirstByte = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0x21; b < 0x7F; ++b) table[static_cast<size_t>(b)] = kByteDelim;
  for (const char c : std::string_view("<\\")) table[static_cast<uint8_t>(c)] = kByteOther;
  for (const char c : std::string_view("\"'+-@")) table[static_cast<uint8_t>(c)] = kByteWord;
  table['.'] = kByteDot;
  table['#'] = kByteHash;
  table['/'] = kByteSlash;
  for (const char c : std::string_view("()[]{}")) table[static_cast<uint8_t>(c)] = kByteBracket;
  for (int b = 'a'; b <= 'z'; ++b) table[static_cast<size_t>(b)] = kByteName;
  for (int b = 'A'; b <= 'Z'; ++b) table[static_cast<size_t>(b)] = kByteName;
  table['_'] = kByteName;
  for (int b = '0'; b <= '9'; ++b) table[static_cast<size_t>(b)] = kByteDigit;
  table[' '] = table['\t'] = table['\n'] = kByteSpace;
  return table;
}();

}  // namespace

namespace {
// Whether the text holds a byte that preprocessing replaces (NUL, form feed, carriage return).
bool NeedsNormalizing(std::string_view text) {
  // Three library scans for one byte each are far quicker than one loop testing three.
  for (const char c : {'\0', '\f', '\r'}) {
    if (!text.empty() && std::memchr(text.data(), c, text.size()) != nullptr) return true;
  }
  return false;
}

// Appends text with its newlines normalised and NUL bytes replaced.
void AppendNormalized(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else if (c == '\f') {
      out += '\n';
    } else if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
}
}  // namespace

std::string NormalizeCssNewlines(const std::string& text) {
  if (!NeedsNormalizing(text)) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  AppendNormalized(out, text);
  return out;
}

void PrepareCssSource(std::string_view text, std::string& out) {
  out.clear();
  if (!NeedsNormalizing(text)) {
    out.reserve(text.size() + 3);
    out.append(text);
  } else {
    out.reserve(text.size() + text.size() / 2 + 3);
    AppendNormalized(out, text);
  }
  out.append(3, '\0');
}

std::ostream& operator<<(std::ostream& os, TOrlixCssStr t) { return os << static_cast<std::string_view>(t); }

uint32_t TOrlixCssTokenizer::NextChar() {
  LastPos = Pos;
  if (Pos > Length) {
    Current = 0;
    return 0;
  }
  const uint8_t b = ByteAt(Pos);
  if (b < 0x80) {
    ++Pos;
    Current = b;
  } else {
    Current = CssReadChar(Source, Length, Pos);
  }
  return Current;
}

// Steps back exactly over what the last NextChar consumed: stepping back by UTF-8 structure could
// go further than the read went over a stray continuation byte, and the tokenizer would then
// read the same bytes again for ever.
void TOrlixCssTokenizer::Reconsume() {
  if (Current != 0) Pos = LastPos;
}

uint32_t TOrlixCssTokenizer::PeekChar(int32_t skip) const {
  if (Pos + skip <= Length) {  // plain ASCII ahead: no decoding
    bool ascii = true;
    for (int32_t i = 0; i <= skip; ++i) ascii = ascii && ByteAt(Pos + i) < 0x80;
    if (ascii) return ByteAt(Pos + skip);
  }
  return PeekDecoded(skip);
}

uint32_t TOrlixCssTokenizer::PeekDecoded(int32_t skip) const {
  int32_t p = Pos;
  uint32_t c = 0;
  for (int32_t i = 0; i <= skip; ++i) {
    if (p > Length) return 0;
    c = CssReadChar(Source, Length, p);
  }
  return c;
}

void TOrlixCssTokenizer::SkipComments() {
  while (Pos + 1 <= Length && ByteAt(Pos) == '/' && ByteAt(Pos + 1) == '*') {
    const size_t end = Source.find("*/", static_cast<size_t>(Pos + 1));
    if (end == std::string::npos || end + 2 > static_cast<size_t>(Length)) {
      Pos = Length + 1;
      return;
    }
    Pos = static_cast<int32_t>(end) + 3;
  }
}

void TOrlixCssTokenizer::SkipWhitespace() {
  while (Pos <= Length && IsWhitespace(ByteAt(Pos))) ++Pos;
}

namespace {
// 10 to the power of e for the exponents a number can still have here (-60..30), each computed
// once with std::pow on first use, so a number costs a look-up instead of a call and converts
// exactly as before. Filled at run time on purpose: a table the compiler works out holds its own
// correctly rounded constants, which differ in the last bit from the library's pow for some
// exponents (10^23 for one). Relaxed atomics: two threads may both compute an entry, with the
// same result.
double PowerOfTen(int e) {
  static std::array<std::atomic<double>, 91> table{};  // 0 until computed; no power of ten is 0
  std::atomic<double>& entry = table[static_cast<size_t>(e + 60)];
  double p = entry.load(std::memory_order_relaxed);
  if (p == 0) {
    p = std::pow(10.0, e);
    entry.store(p, std::memory_order_relaxed);
  }
  return p;
}

// Bytes that a plain string or url body runs over: no quote, escape, newline, NUL or non-ASCII
// (and, in a url, no whitespace, parenthesis or control character).
enum : uint8_t { kInString = 1, kInUrl = 2 };
constexpr std::array<uint8_t, 256> kBodyBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 1; b < 0x80; ++b) {
    const bool stringStop = b == '"' || b == '\'' || b == '\\' || b == '\n';
    const bool urlStop = stringStop || b == ' ' || b == '\t' || b == '(' || b == ')' || b < 0x20 || b == 0x7F;
    table[static_cast<size_t>(b)] = static_cast<uint8_t>((stringStop ? 0 : kInString) | (urlStop ? 0 : kInUrl));
  }
  return table;
}();

bool IsAsciiNameStart(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_'; }
bool IsOpener(int32_t kind) { return kind == '(' || kind == '[' || kind == '{' || kind == ctkFunction; }
int32_t CloserOf(int32_t openKind) {
  return openKind == ctkFunction ? ')' : MirrorBracket(static_cast<char>(openKind));
}
// The kinds that open or close a block.
bool IsBracketKind(int32_t kind) {
  return kind == '(' || kind == ')' || kind == '[' || kind == ']' || kind == '{' || kind == '}' || kind == ctkFunction;
}

std::string_view View(const uint8_t* from, const uint8_t* to) {
  return std::string_view(reinterpret_cast<const char*>(from), static_cast<size_t>(to - from));
}

// Writes every field of a token that holds no number and no children: its kind, value and
// source text from..to.
[[gnu::always_inline]] inline void PutToken(TOrlixCssToken& t, int32_t kind, const uint8_t* from, const uint8_t* to,
                                            std::string_view value = std::string_view()) {
  t.Value = value;
  t.Children = TOrlixCssTokenSpan();
  t.TextLength = static_cast<uint32_t>(to - from);
  t.TextData = reinterpret_cast<const char*>(from);
  t.Number = 0;
  t.Kind = static_cast<int16_t>(kind);
  t.IsNumberType = false;
  t.IsIdHash = false;
}

// The end of a run of plain name bytes (ASCII letters, digits, "_", "-") from p; the NUL
// padding stops it. Names are short (most are a few bytes), so a byte loop costs less than
// wider reads that must be set up for each name.
[[gnu::always_inline]] inline const uint8_t* PlainNameRun(const uint8_t* p) {
  while (IsPlainNameByte(*p)) ++p;
  return p;
}

// Whether a name that stopped at this byte goes on (an escape or a non-ASCII character), which
// the general path must read.
bool NameGoesOn(uint8_t stop) { return stop >= 0x80 || stop == '\\'; }

// The value of a plain number that CssStrToFloat would read from text: mantissa holds its digits
// (digits of them, fraction after the "."). Up to 15 digits that integer is exact, the same
// double CssStrToFloat adds up digit by digit; longer numbers are read by CssStrToFloat itself.
float PlainNumberValue(uint64_t mantissa, int digits, int fraction, std::string_view text) {
  if (digits > 15) return static_cast<float>(CssStrToFloat(text));
  if (mantissa == 0) return 0;
  const double m = static_cast<double>(mantissa);
  return static_cast<float>(fraction > 0 ? m * PowerOfTen(-fraction) : m);
}

// A number of ASCII digits with an optional fraction (from is a digit, or a "." and a digit) and
// an optional ASCII unit or "%". Writes the token; returns its end, or nullptr to leave it to
// the general path (an exponent, an escape, non-ASCII, a "-" after the number).
[[gnu::always_inline]] inline const uint8_t* ReadPlainNumber(const uint8_t* from, TOrlixCssToken& t) {
  const uint8_t* p = from;
  uint64_t mantissa = 0;  // wraps past 19 digits, when PlainNumberValue does not use it
  while (IsDigit(*p)) mantissa = mantissa * 10 + (*p++ - '0');
  int digits = static_cast<int>(p - from);
  int fraction = 0;
  bool isNumberType = false;
  if (*p == '.' && IsDigit(p[1])) {
    isNumberType = true;
    const uint8_t* f = ++p;
    while (IsDigit(*p)) mantissa = mantissa * 10 + (*p++ - '0');
    fraction = static_cast<int>(p - f);
    digits += fraction;
  }
  const uint8_t e = *p;
  if ((e == 'e' || e == 'E') && (IsDigit(p[1]) || ((p[1] == '+' || p[1] == '-') && IsDigit(p[2])))) return nullptr;
  if (NameGoesOn(e) || e == '-') return nullptr;
  const float number = PlainNumberValue(mantissa, digits, fraction, View(from, p));
  int32_t kind = ctkNumber;
  std::string_view unit;
  if (kFirstByte[e] == kByteName) {
    const uint8_t* q = PlainNameRun(p + 1);
    if (NameGoesOn(*q)) return nullptr;
    unit = View(p, q);
    kind = ctkDimension;
    p = q;
  } else if (e == '%') {
    isNumberType = false;
    kind = ctkPercentage;
    ++p;
  }
  PutToken(t, kind, from, p, unit);
  t.Number = number;
  t.IsNumberType = isNumberType;
  return p;
}

// A hash of ASCII name bytes ("#" at from). Writes the token; returns its end, or nullptr to
// leave it to the general path ("#" alone, an escape, non-ASCII).
[[gnu::always_inline]] inline const uint8_t* ReadPlainHash(const uint8_t* from, TOrlixCssToken& t) {
  const uint8_t n = from[1], n1 = from[2];
  if (!IsPlainNameByte(n)) return nullptr;
  const uint8_t* q = PlainNameRun(from + 2);
  if (NameGoesOn(*q)) return nullptr;
  PutToken(t, ctkHash, from, q, View(from + 1, q));
  // n1 is a name byte or the ASCII byte that ended the name, never an escape.
  t.IsIdHash = n == '-' ? (IsNameStart(n1) || n1 == '-') : IsNameStart(n);
  return q;
}

// A token read by one of the plain paths below: its kind, value and where it ends.
struct TPlainToken {
  int32_t Kind = 0;
  const uint8_t* End = nullptr;  // nullptr: left to the general path
  std::string_view Value;
};

// The token that the plain name from..end (not going on) starts: an ident, a function, or for
// "url(" followed at once by a body of plain bytes and ")" (or the end of the text), a url.
TPlainToken ReadPlainIdentLike(const uint8_t* from, const uint8_t* end) {
  if (*end != '(') return {ctkIdent, end, View(from, end)};
  const bool url = end - from == 3 && (from[0] | 0x20) == 'u' && (from[1] | 0x20) == 'r' && (from[2] | 0x20) == 'l';
  if (!url) return {ctkFunction, end + 1, View(from, end)};
  const uint8_t* q = end + 1;
  if (!(kBodyBytes[*q] & kInUrl)) return {};
  while (kBodyBytes[*q] & kInUrl) ++q;
  if (*q == ')') return {ctkUrl, q + 1, View(end + 1, q)};
  if (*q == 0) return {ctkUrl, q, View(end + 1, q)};
  return {};
}

// The plain forms of the tokens that start with "-", "@", a quote or "+": custom property names
// and other names, functions and urls after "-", at-keywords, strings without escapes or
// newlines, and "+" or "-" that start no number. first is *from.
TPlainToken ReadPlainWordToken(const uint8_t* from, uint8_t first) {
  const uint8_t b1 = from[1], b2 = from[2];
  switch (first) {
    case '"':
    case '\'': {
      const uint8_t* q = from + 1;
      for (;;) {
        while (kBodyBytes[*q] & kInString) ++q;
        if (*q == first) return {ctkString, q + 1, View(from + 1, q)};
        if (*q != '"' && *q != '\'') return {};
        ++q;  // the other quote is a character of the string
      }
    }
    case '@': {
      const bool ident = IsAsciiNameStart(b1) || (b1 == '-' && (IsAsciiNameStart(b2) || b2 == '-'));
      if (!ident) return {};
      const uint8_t* end = PlainNameRun(from + 1);
      if (NameGoesOn(*end)) return {};
      return {ctkAtKeyword, end, View(from + 1, end)};
    }
    case '+':
      if (IsDigit(b1) || b1 == '.') return {};
      return {'+', from + 1, std::string_view()};
    default: {  // "-"
      if (IsDigit(b1) || b1 == '.' || NameGoesOn(b1) || (b1 == '-' && b2 == '>')) return {};
      if (!IsAsciiNameStart(b1) && b1 != '-') return {'-', from + 1, std::string_view()};
      const uint8_t* end = PlainNameRun(from + 1);
      if (NameGoesOn(*end)) return {};
      return ReadPlainIdentLike(from, end);
    }
  }
}
}  // namespace

namespace {
// Where the tokens of a run go: the run being written, and how openers and closers are kept.
// Flat, every token goes to one run in source order and Brackets lists where the openers and
// closers are. A direct build lays out component values as it reads: one run of tokens per
// nesting level, the children of a block being a stretch of the run one level down. A block's
// children are known only once its closer is read, and runs may still move as they grow, so
// the blocks' children are linked at the end. The reading loop keeps its own copy of where the
// next token goes and of Limit; the members below take it and hand it back.
// A sheet read (BeginSheet) also follows what each level holds, as the sheet's rule reader will
// see it: a rule list (where a brace block may be a style rule's), the inside of a style rule's
// block (its whitespace is dropped), or plain component values.
enum : uint8_t { kPlainLevel, kRuleList, kCompact };

// A sheet read takes the rules of about this many bytes at a time (always whole top-level
// rules): their tokens, a few thousand, stay in the cache until the rules are read from them.
// Each level's run starts with room for this many tokens.
constexpr ptrdiff_t kRulesStretchBytes = 2048;
constexpr size_t kRulesRunTokens = 1024;
// A top-level style rule's body of more tokens than this is handed out in pieces, each ending at
// a ";" of the body, so that a sheet of one huge rule is never held as tokens all at once.
constexpr ptrdiff_t kBodyPieceTokens = 16384;
// So is a top-level style rule's prelude (its selector list) of more tokens than this, each piece
// ending at a "," of the top level.
constexpr ptrdiff_t kPreludePieceTokens = 16384;

struct TOutput {
  // An open block. Its block token is on the level below the one being written (on the level
  // being written, for a skipped block).
  struct TOpen {
    int16_t Kind;    // the opener
    int16_t Closer;  // the closer it waits for
    uint8_t Mode;    // what the block's own level holds,
    bool Skipped;    // nested too deep: kept empty, its contents dropped
    uint32_t Mark;   // in a rule list, where its rule began
    uint32_t Block;  // at which place of that level the block token is
    uint32_t First;  // where its children start one level down
  };
  // A token whose value is in the side text, which may still move.
  struct TFix {
    uint32_t Level;
    size_t Index;
    uint32_t Offset, Length;
  };
  struct TLink {
    uint32_t Level, Block, First, Count;
  };
  // Where a level's writing stands while another level is written.
  struct TLevel {
    TOrlixCssToken* Tokens;
    TOrlixCssToken* Next;
    TOrlixCssToken* Limit;
  };
  // The stacks of a direct build, kept per thread so that a parse reuses the room the last one
  // grew. Open and Links are used up to their counts and grown by Reserve.
  struct TSpare {
    std::vector<TOpen> Open;
    std::vector<TLink> Links;
    std::vector<TLevel> Levels;
  };

  // The tokens of the run being written and the end of its room (the trash while a skipped
  // block is open).
  TOrlixCssToken* Tokens = nullptr;
  TOrlixCssToken* Limit = nullptr;
  TOrlixCssTokenRun* Flat = nullptr;               // flat only: the run,
  std::vector<uint32_t>* Brackets = nullptr;       // and where its openers and closers are
  std::vector<TOrlixCssTokenRun>* Runs = nullptr;  // direct build only, from here on
  TSpare Stacks;                                   // Levels: one per run (the current one's Next is the loop's)
  size_t LevelCount = 0;
  size_t OpenCount = 0;
  size_t LinkCount = 0;
  // The stacks' data and room, read without going through the vectors.
  TOpen* OpenTop = nullptr;
  size_t OpenRoom = 0;
  size_t LinkRoom = 0;
  TLevel* LevelAt = nullptr;
  size_t FreeDepth = 0;  // 1 while a rule body that does not count towards the nesting is open
  bool RuleBodiesFree = false;
  uint32_t Level = 0;
  uint32_t Dropping = 0;  // skipped blocks open: tokens go to Trash
  // The closers of the blocks open inside the outermost skipped block, innermost last: a byte
  // each rather than an entry of the open stack, since a text of openers alone may nest
  // millions deep.
  std::string DroppedClosers;
  int32_t Closer = 0;  // the closer the innermost open block waits for; 0 while none is open
  TOrlixCssToken Trash[1];
  std::vector<TFix> Fixes;
  const std::string* Side = nullptr;
  // A sheet read: whether CDO and CDC stand between top-level rules,
  // whether a top-level brace block has just closed (a stretch of rules may end there), whether
  // the text is used up; what the current level holds, where its current rule began (a rule
  // list) and whether whitespace is kept (not inside a style rule).
  bool TopSkipsCdo = false;
  bool RuleEnded = false;
  // The last stretch ended inside the body of the top-level style rule still open (EndPiece).
  bool BodyGoesOn = false;
  // The last stretch ended inside the prelude of a top-level style rule, just after a top-level
  // ",", and PreludeFrom is where on the top level that prelude began (MaySplitPrelude).
  bool PreludeGoesOn = false;
  uint32_t PreludeFrom = 0;
  // The Mark MaySplitPrelude last looked from (none: UINT32_MAX) and what it found there.
  uint32_t PreludeMark = UINT32_MAX;
  bool PreludeSplits = false;
  // The text is a declaration list (BeginDeclarations): its top level is read as a rule body is.
  bool DeclarationList = false;
  // Where on the body's level MaySplitBody has looked, and whether it met an "&" there: that may
  // start a nested rule, which runs to its block over any ";", so such a body is not split.
  uint32_t ScanFrom = 0;
  bool BodyHasAmpersand = false;
  bool Ended = false;
  uint8_t Mode = kPlainLevel;
  uint32_t Mark = 0;
  bool KeepSpace = true;

  uint32_t Place(const TOrlixCssToken* at) const { return static_cast<uint32_t>(at - Tokens); }
  // Makes room after next; returns where next is now.
  TOrlixCssToken* Grow(TOrlixCssToken* next);
  // The bracket token just written at next: opens or closes a block, or stays a token of its own
  // (a closer that closes nothing). Returns where the next token goes.
  TOrlixCssToken* Bracket(TOrlixCssToken* next, int32_t kind) {
    if (Runs == nullptr) {
      Brackets->push_back(Place(next));
      return next + 1;
    }
    if (kind == Closer) return Close(next);
    if (IsOpener(kind)) return OpenBlock(next, kind);
    return next + 1;
  }
  TOrlixCssToken* OpenBlock(TOrlixCssToken* next, int32_t kind);
  TOrlixCssToken* Close(TOrlixCssToken* next);
  TOrlixCssToken* OpenSkipped(TOrlixCssToken* next, int32_t kind);
  // An opener inside a skipped block: only its closer is kept.
  TOrlixCssToken* OpenDropped(TOrlixCssToken* next, int32_t kind) {
    Closer = CloserOf(kind);
    DroppedClosers.push_back(static_cast<char>(Closer));
    ++Dropping;
    return next;
  }
  // What the children of the brace block opening at block on a rule list hold.
  [[gnu::noinline]] uint8_t BodyMode(const TOrlixCssToken* block) const;
  // The value of an at-keyword of the current level, which may still wait in Fixes.
  std::string_view AtName(const TOrlixCssToken* name) const;
  void SetMode(uint8_t mode, uint32_t mark) {
    Mode = mode;
    Mark = mark;
    KeepSpace = mode != kCompact;
  }
  // Writes an opener's block token at next: kind and (for a function) name, no source text.
  static void MakeBlock(TOrlixCssToken* next, int32_t kind) {
    next->Kind = static_cast<int16_t>(kind == ctkFunction ? ctkFunctionBlock : -(100 + kind));
    if (kind != ctkFunction) next->Value = TOrlixCssStr();
    next->SetText(std::string_view());
  }
  // Keeps where the current level's writing stands, and moves the writing to another level.
  void Save(TOrlixCssToken* next) { LevelAt[Level].Next = next; }
  TOrlixCssToken* Load(uint32_t level) {
    Level = level;
    if (level == LevelCount) AddLevel();
    const TLevel& l = LevelAt[level];
    Tokens = l.Tokens;
    Limit = l.Limit;
    return l.Next;
  }
  void AddLevel();
  void AddLink(const TLink& link) {
    if (LinkCount == LinkRoom) {
      Reserve(Stacks.Links);
      LinkRoom = Stacks.Links.size();
    }
    Stacks.Links[LinkCount++] = link;
  }
  void GrowOpen() {
    Reserve(Stacks.Open);
    OpenTop = Stacks.Open.data();
    OpenRoom = Stacks.Open.size();
  }
  // Points the counted stacks at the vectors that hold them.
  void TakeStacks() {
    OpenTop = Stacks.Open.data();
    OpenRoom = Stacks.Open.size();
    LinkRoom = Stacks.Links.size();
    LevelAt = Stacks.Levels.data();
  }
  // Room for one more entry of a stack.
  template <class T>
  [[gnu::noinline]] static void Reserve(std::vector<T>& stack) {
    stack.resize(std::max<size_t>(64, stack.size() * 2));
  }
  // Closes what is still open at the end of the text; returns the count of top-level tokens.
  size_t Finish(TOrlixCssToken* next);
  // A direct build's start on runs, and a sheet read's start of each stretch of rules (every
  // level written from its start again).
  void Start(std::vector<TOrlixCssTokenRun>& runs, bool ruleBodiesFree);
  void Restart();
  // Sets the children of the blocks the last run closed.
  void LinkChildren();
  // Whether the stretch may end at the ";" just written before next, inside a body: the body of
  // a top-level style rule, where the rule reader of its declarations stands between two of them.
  bool MaySplitBody(const TOrlixCssToken* next);
  // Whether the "," just written (before next) stands in the prelude of a style rule of a
  // top-level rule list; PreludeFrom is then where that prelude began.
  bool MaySplitPrelude(const TOrlixCssToken* next);
  // Ends the stretch inside the body: its brace block holds the tokens written so far.
  void EndPiece(TOrlixCssToken* next);
  // Starts the next stretch with a brace block for the rest of the body.
  void ResumeBody();
  // The run that tokens of a level went to, for the values fixed at the end.
  TOrlixCssTokenRun& RunOfLevel(uint32_t level) { return Runs != nullptr ? (*Runs)[level] : *Flat; }
};

TOrlixCssToken* TOutput::Grow(TOrlixCssToken* next) {
  if (Dropping > 0) return Tokens;  // the trash has one place, written over and over
  TOrlixCssTokenRun& run = RunOfLevel(Level);
  const auto n = static_cast<size_t>(next - Tokens);
  run.GrowTo(n + n / 2 + 64);
  Tokens = run.data();
  Limit = Tokens + run.size();
  if (Runs != nullptr) LevelAt[Level] = {Tokens, Tokens + n, Limit};
  return Tokens + n;
}

void TOutput::AddLevel() {
  if (Runs->size() <= LevelCount) Runs->resize(LevelCount + 1);
  TOrlixCssTokenRun& run = (*Runs)[LevelCount];
  if (run.empty()) run.GrowTo(64);
  Stacks.Levels.push_back({run.data(), run.data(), run.data() + run.size()});
  LevelAt = Stacks.Levels.data();
  ++LevelCount;
}

TOrlixCssToken* TOutput::OpenBlock(TOrlixCssToken* next, int32_t kind) {
  // A rule body standing outermost does not count towards the nesting limit.
  if (OpenCount == 0) FreeDepth = RuleBodiesFree && kind == '{' ? 1 : 0;
  if (Dropping > 0) return OpenDropped(next, kind);
  if (OpenCount == OpenRoom) GrowOpen();
  Closer = CloserOf(kind);
  if (OpenCount >= static_cast<size_t>(kCssMaxNesting) + FreeDepth) return OpenSkipped(next, kind);
  // Inside a style rule's block everything stays compact; on a rule list only a brace block
  // needs a look at its rule.
  uint8_t childMode = Mode;
  if (Mode != kCompact) childMode = Mode == kRuleList && kind == '{' ? BodyMode(next) : uint8_t{kPlainLevel};
  MakeBlock(next, kind);
  TLevel* here = LevelAt + Level;
  here->Next = next + 1;
  TOpen& o = OpenTop[OpenCount++];
  o.Kind = static_cast<int16_t>(kind);
  o.Closer = static_cast<int16_t>(Closer);
  o.Mode = Mode;
  o.Skipped = false;
  o.Mark = Mark;
  o.Block = static_cast<uint32_t>(next - here->Tokens);
  if (++Level == LevelCount) AddLevel();
  const TLevel& down = LevelAt[Level];
  Tokens = down.Tokens;
  Limit = down.Limit;
  o.First = static_cast<uint32_t>(down.Next - down.Tokens);
  SetMode(childMode, o.First);
  if (OpenCount == 1 && o.Mode == kRuleList) {
    ScanFrom = o.First;
    BodyHasAmpersand = false;
  }
  return down.Next;
}

uint8_t TOutput::BodyMode(const TOrlixCssToken* block) const {
  // A brace block on a rule list: the rules since Mark are passed over as the rule reader goes
  // (whitespace and, at a skipping top level, CDO and CDC before a rule; an at-rule up to ";"),
  // and the one this block ends decides.
  const TOrlixCssToken* t = Tokens + Mark;
  const bool skipCdo = TopSkipsCdo && Level == 0;
  for (;;) {
    while (t < block && (t->Kind == ctkWhitespace || (skipCdo && (t->Kind == ctkCdo || t->Kind == ctkCdc)))) ++t;
    if (t == block || t->Kind != ctkAtKeyword) return kCompact;
    const TOrlixCssToken* name = t;
    while (t < block && t->Kind != ';') ++t;
    if (t == block) {
      const std::string_view n = AtName(name);
      const auto is = [n](std::string_view lower) {
        if (n.size() != lower.size()) return false;
        // A lower-case letter matches only itself and its upper-case form under | 0x20.
        for (size_t i = 0; i < n.size(); ++i) {
          if ((static_cast<uint8_t>(n[i]) | 0x20) != static_cast<uint8_t>(lower[i])) return false;
        }
        return true;
      };
      return is("media") || is("supports") || is("layer") ? kRuleList : kPlainLevel;
    }
    ++t;
  }
}

std::string_view TOutput::AtName(const TOrlixCssToken* name) const {
  if (!name->Value.empty() || Side == nullptr) return name->Value;
  const auto index = static_cast<size_t>(name - Tokens);
  for (size_t i = Fixes.size(); i-- > 0;) {
    const TFix& f = Fixes[i];
    if (f.Level == Level && f.Index == index) return std::string_view(*Side).substr(f.Offset, f.Length);
  }
  return name->Value;
}

// An opener nested too deep: the block is kept empty, and what it holds goes to the trash
// until it closes (the blocks open inside it are OpenDropped's).
TOrlixCssToken* TOutput::OpenSkipped(TOrlixCssToken* next, int32_t kind) {
  TOpen o{static_cast<int16_t>(kind), static_cast<int16_t>(Closer), Mode, true, Mark, 0, 0};
  MakeBlock(next, kind);
  o.Block = Place(next);
  Save(next + 1);
  Tokens = next = Trash;
  Limit = Trash + 1;
  Dropping = 1;
  OpenTop[OpenCount++] = o;
  return next;
}

TOrlixCssToken* TOutput::Close(TOrlixCssToken* next) {
  if (!DroppedClosers.empty()) {
    DroppedClosers.pop_back();
    --Dropping;
    // The outermost skipped block, on the open stack, holds the rest.
    Closer = DroppedClosers.empty() ? OpenTop[OpenCount - 1].Closer : DroppedClosers.back();
    return next;
  }
  const TOpen& o = OpenTop[--OpenCount];
  Closer = OpenCount == 0 ? 0 : OpenTop[OpenCount - 1].Closer;
  if (o.Skipped) {
    Dropping = 0;
  } else {
    // The closer itself is not kept: the next token takes its place.
    LevelAt[Level].Next = next;
    AddLink({Level - 1, o.Block, o.First, Place(next) - o.First});
    --Level;
  }
  const TLevel& up = LevelAt[Level];
  Tokens = up.Tokens;
  Limit = up.Limit;
  // A brace block on a rule list ends its rule; at the top level, a stretch of rules may end.
  if (o.Mode == kRuleList && o.Kind == '{') {
    SetMode(kRuleList, o.Block + 1);
    RuleEnded = OpenCount == 0;
  } else {
    SetMode(o.Mode, o.Mark);
  }
  return up.Next;
}

size_t TOutput::Finish(TOrlixCssToken* next) {
  if (Runs == nullptr) return Place(next);
  if (Dropping == 0) Save(next);
  const auto used = [this](uint32_t level) {
    const TLevel& l = Stacks.Levels[level];
    return static_cast<uint32_t>(l.Next - l.Tokens);
  };
  // Blocks still open at the end close there, innermost first.
  for (size_t i = OpenCount; i-- > 0;) {
    const TOpen& o = Stacks.Open[i];
    if (o.Skipped) continue;
    // The i-th block still open (none skipped below it) stands on level i.
    const auto level = static_cast<uint32_t>(i);
    AddLink({level, o.Block, o.First, used(level + 1) - o.First});
  }
  return used(0);
}

void TOutput::Start(std::vector<TOrlixCssTokenRun>& runs, bool ruleBodiesFree) {
  Stacks.Levels.clear();
  for (auto& run : runs) Stacks.Levels.push_back({run.data(), run.data(), run.data() + run.size()});
  TakeStacks();
  LevelCount = runs.size();
  Runs = &runs;
  OpenCount = LinkCount = 0;
  Dropping = 0;
  DroppedClosers.clear();
  BodyGoesOn = false;
  PreludeGoesOn = false;
  PreludeMark = UINT32_MAX;
  Closer = 0;
  Fixes.clear();
  Load(0);
  RuleBodiesFree = ruleBodiesFree;
}

void TOutput::Restart() {
  for (size_t l = 0; l < LevelCount; ++l) Stacks.Levels[l].Next = Stacks.Levels[l].Tokens;
  LinkCount = 0;
  Fixes.clear();
  RuleEnded = false;
  PreludeGoesOn = false;
  PreludeMark = UINT32_MAX;
  if (BodyGoesOn) {
    ResumeBody();
    return;
  }
  Load(0);
  SetMode(DeclarationList ? kCompact : kRuleList, 0);
  ScanFrom = 0;
}

bool TOutput::MaySplitBody(const TOrlixCssToken* next) {
  const bool list = DeclarationList && OpenCount == 0;
  const bool ruleBody = !DeclarationList && OpenCount == 1 && Mode == kCompact && OpenTop[0].Mode == kRuleList;
  if (!(list || ruleBody) || Dropping != 0) return false;
  const TOrlixCssToken* const end = next;
  for (const TOrlixCssToken* t = Tokens + ScanFrom; t < end && !BodyHasAmpersand; ++t)
    BodyHasAmpersand = t->Kind == '&';
  ScanFrom = Place(end);
  return !BodyHasAmpersand;
}

bool TOutput::MaySplitPrelude(const TOrlixCssToken* next) {
  if (DeclarationList || OpenCount != 0 || Level != 0 || Mode != kRuleList || Dropping != 0) return false;
  // Once a style rule's prelude is known to run here, it runs on to its block; an at-rule's may
  // still end at a ";". Either way the rules since Mark are walked once per Mark, not per ",".
  if (PreludeMark == Mark) return PreludeSplits;
  PreludeMark = Mark;
  PreludeSplits = false;
  const TOrlixCssToken* const comma = next - 1;
  const TOrlixCssToken* t = Tokens + Mark;
  const bool skipCdo = TopSkipsCdo && Level == 0;
  for (;;) {
    while (t < comma && (t->Kind == ctkWhitespace || (skipCdo && (t->Kind == ctkCdo || t->Kind == ctkCdc)))) ++t;
    if (t == comma || t->Kind != ctkAtKeyword) break;
    while (t < comma && t->Kind != ';') ++t;
    if (t == comma) return false;  // an at-rule's prelude
    ++t;
  }
  PreludeSplits = true;
  PreludeFrom = Place(t);
  return true;
}

void TOutput::EndPiece(TOrlixCssToken* next) {
  Save(next);
  if (OpenCount == 0) return;  // a declaration list's top level: the piece is complete
  const TOpen& o = OpenTop[0];
  AddLink({0, o.Block, o.First, Place(next) - o.First});
  BodyGoesOn = true;
}

void TOutput::ResumeBody() {
  TOpen& o = OpenTop[0];
  TLevel& top = LevelAt[0];
  *top.Tokens = TOrlixCssToken();
  MakeBlock(top.Tokens, o.Kind);
  top.Next = top.Tokens + 1;
  o.Block = 0;
  o.First = 0;
  o.Mark = 0;
  ScanFrom = 0;
  BodyGoesOn = false;
  Load(1);
  SetMode(kCompact, 0);
}

void TOutput::LinkChildren() {
  std::vector<TOrlixCssTokenRun>& runs = *Runs;
  for (size_t i = 0; i < LinkCount; ++i) {
    const TLink& l = Stacks.Links[i];
    runs[l.Level][l.Block].Children = TOrlixCssTokenSpan(runs[l.Level + 1].data() + l.First, l.Count);
  }
  LinkCount = 0;
}
}  // namespace

bool TOrlixCssTokenizer::Padded() const { return Source.size() == static_cast<size_t>(Length) + 3; }

size_t TOrlixCssTokenizer::TokenizeAll(TOrlixCssTokenRun& out, std::vector<uint32_t>& brackets) {
  // Style sheets run to about one token per two or three bytes; the run keeps its room across
  // runs, so growing it is rare, and room never written costs no memory.
  out.GrowTo(static_cast<size_t>(Length / 2) + 16);
  brackets.clear();
  TOutput output;
  output.Flat = &out;
  output.Tokens = out.data();
  output.Limit = out.data() + out.size();
  output.Brackets = &brackets;
  return Padded() ? Run<true>(&output) : Run<false>(&output);
}

TOrlixCssTokenSpan TOrlixCssTokenizer::TokenizeBlocks(std::vector<TOrlixCssTokenRun>& runs, bool ruleBodiesFree,
                                                      bool keepSpace) {
  if (runs.size() < 2) runs.resize(2);
  for (auto& run : runs) run.GrowTo(64);
  // Most tokens of a style sheet are in rule bodies (a 500 KiB sheet: one per 5 bytes), fewer
  // at the top level (one per 10) and deeper; runs that need more grow by half.
  const auto length = static_cast<size_t>(Length);
  runs[0].GrowTo(length / 8 + 16);
  runs[1].GrowTo(length / 4 + 16);
  thread_local TOutput::TSpare spare;
  TOutput output;
  std::swap(output.Stacks, spare);
  output.Start(runs, ruleBodiesFree);
  // Compact: every block opened inside keeps whitespace out too.
  if (!keepSpace) output.SetMode(kCompact, 0);
  const size_t top = Padded() ? Run<true>(&output) : Run<false>(&output);
  output.LinkChildren();
  // A text of a million blocks leaves no large stack behind for the thread.
  if (output.Stacks.Links.size() > 4096) std::vector<TOutput::TLink>().swap(output.Stacks.Links);
  std::swap(output.Stacks, spare);
  return TOrlixCssTokenSpan(runs[0].data(), top);
}

// Reads the whole text into output. kPlainPaths: the text ends in its NUL padding and slack,
// so the plain paths, which scan without a bound, may read it; else every token goes the
// general way. A NUL byte is then the end (the text has none of its own) and goes the general
// way too.
template <bool kPlainPaths>
size_t TOrlixCssTokenizer::Run(void* outputArg) {
  TOutput& output = *static_cast<TOutput*>(outputArg);
  TOrlixCssToken* next = output.Tokens;  // the token being read
  TOrlixCssToken* limit = output.Limit;
  bool keepSpace = output.KeepSpace;
  const char* base = Source.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(base) - 1;  // 1-based like Pos
  const uint8_t* at = bytes + Pos;                                 // the next byte to read
  // A sheet read stops after the first top-level brace block past this.
  const uint8_t* const stopAt = at + std::min<ptrdiff_t>(kRulesStretchBytes, bytes + Length + 1 - at);
  size_t count = 0;
  // The token just written at next: a plain one stays, a bracket goes by the output's rules.
  const auto place = [&](bool isBracket, int32_t kind) __attribute__((always_inline)) {
    if (!isBracket) {
      ++next;
    } else {
      next = output.Bracket(next, kind);
      limit = output.Limit;
      keepSpace = output.KeepSpace;
    }
  };

  for (;;) {
  again:
    if (next == limit) {
      next = output.Grow(next);
      limit = output.Limit;
    }
    TOrlixCssToken& t = *next;
    const uint8_t* const from = at;
    const uint8_t first = *at;
    // The common kinds are written in one go.
    switch (kPlainPaths ? kFirstByte[first] : static_cast<uint8_t>(kByteOther)) {
      case kByteSpace:
        ++at;
        while (kFirstByte[*at] == kByteSpace) ++at;
        // Inside a style rule's block whitespace is passed over without a token.
        if (keepSpace) {
          PutToken(t, ctkWhitespace, from, at);
          ++next;
        }
        continue;
      case kByteName: {
        const uint8_t* end = PlainNameRun(at + 1);
        if (NameGoesOn(*end)) goto general;
        if (*end != '(') {
          PutToken(t, ctkIdent, from, end, View(from, end));
          at = end;
          ++next;
          goto spaceAfter;
        }
        const TPlainToken w = ReadPlainIdentLike(from, end);
        if (w.End == nullptr) goto general;
        PutToken(t, w.Kind, from, w.End, w.Value);
        at = w.End;
        place(w.Kind == ctkFunction, w.Kind);
        continue;
      }
      case kByteDelim:
        ++at;
        PutToken(t, first, from, at);
        ++next;
        if (first == ';' && next - output.Tokens >= kBodyPieceTokens && output.MaySplitBody(next)) goto pieceEnd;
        if (first == ',' && next - output.Tokens >= kPreludePieceTokens && output.MaySplitPrelude(next))
          goto preludeEnd;
        goto spaceAfter;
      case kByteDot:
        if (!IsDigit(at[1])) {
          ++at;
          PutToken(t, first, from, at);
          ++next;
          continue;
        }
        [[fallthrough]];
      case kByteDigit: {
        const uint8_t* end = ReadPlainNumber(from, t);
        if (end == nullptr) goto general;
        at = end;
        ++next;
        goto spaceAfter;
      }
      case kByteHash: {
        const uint8_t* end = ReadPlainHash(from, t);
        if (end == nullptr) goto general;
        at = end;
        ++next;
        continue;
      }
      case kByteBracket:
        ++at;
        PutToken(t, first, from, at);
        place(true, first);
        if (output.RuleEnded) {
          output.RuleEnded = false;
          if (at >= stopAt) goto stretchEnd;
        }
        continue;
      case kByteSlash:
        if (at[1] == '*') {
          Pos = static_cast<int32_t>(at - bytes);
          SkipComments();
          at = bytes + Pos;
          goto again;
        }
        ++at;
        PutToken(t, first, from, at);
        ++next;
        continue;
      case kByteWord: {
        const TPlainToken w = ReadPlainWordToken(from, first);
        if (w.End == nullptr) goto general;
        PutToken(t, w.Kind, from, w.End, w.Value);
        at = w.End;
        place(w.Kind == ctkFunction, w.Kind);
        continue;
      }
      default:
        goto general;
    }
  spaceAfter:
    // Names, numbers and punctuation are often followed by whitespace (": ", ", ", "1px 2px"),
    // read here at once instead of going round the loop.
    if (kFirstByte[*at] == kByteSpace && (next != limit || !keepSpace)) {
      const uint8_t* const space = at;
      ++at;
      while (kFirstByte[*at] == kByteSpace) ++at;
      if (keepSpace) {
        PutToken(*next, ctkWhitespace, space, at);
        ++next;
      }
    }
    continue;
  general:
    Pos = static_cast<int32_t>(at - bytes);
    if (*at == '/') SkipComments();
    const int32_t start = Pos;
    t = TOrlixCssToken();
    TValueRef ref;
    const int32_t kind = Dispatch(NextChar(), t, ref);
    if (kind == ctkEof) break;
    t.Kind = static_cast<int16_t>(kind);
    t.TextData = base + (start - 1);
    t.TextLength = static_cast<uint32_t>(Pos - start);
    if (!ref.InSide) {
      t.Value = std::string_view(base + ref.Offset, ref.Length);
    } else if (output.Dropping == 0) {
      output.Fixes.push_back({output.Level, static_cast<size_t>(next - output.Tokens), ref.Offset, ref.Length});
    }
    at = bytes + Pos;
    if (kind == ctkWhitespace) {
      if (keepSpace) ++next;
      continue;
    }
    place(IsBracketKind(kind), kind);
    if (output.RuleEnded) {
      output.RuleEnded = false;
      if (at >= stopAt) goto stretchEnd;
    }
  }
  count = output.Finish(next);
  output.Ended = true;
  goto fix;
stretchEnd:
  // Nothing is open: the writing is on the top level.
  Pos = static_cast<int32_t>(at - bytes);
  output.Save(next);
  count = output.Place(next);
  goto fix;
preludeEnd:
  // The prelude goes on in the next stretch; nothing is open, as at the end of a rule.
  Pos = static_cast<int32_t>(at - bytes);
  output.Save(next);
  count = output.Place(next);
  output.PreludeGoesOn = true;
  goto fix;
pieceEnd:
  // The body goes on in the next stretch; the top level ends with its rule's block.
  Pos = static_cast<int32_t>(at - bytes);
  output.EndPiece(next);
  count = static_cast<size_t>(output.LevelAt[0].Next - output.LevelAt[0].Tokens);
fix:
  for (const TOutput::TFix& f : output.Fixes) {
    output.RunOfLevel(f.Level)[f.Index].Value = std::string_view(Side).substr(f.Offset, f.Length);
  }
  return count;
}

void TOrlixCssTokenizer::MoveToSide(TValueRef& ref) {
  if (ref.InSide) return;
  const size_t at = Side.size();
  Side.append(Source, ref.Offset, ref.Length);
  ref.Offset = static_cast<uint32_t>(at);
  ref.InSide = true;
}

void TOrlixCssTokenizer::AppendSide(TValueRef& ref, uint32_t c) {
  MoveToSide(ref);
  CssAppendChar(Side, c);
  ref.Length = static_cast<uint32_t>(Side.size() - ref.Offset);
}

namespace {
// Adds len source bytes from offset to a value: still a view of the source while they follow
// on from it, else copied to the side text.
void AppendRun(const std::string& source, std::string& side, uint32_t offset, uint32_t len, bool& inSide,
               uint32_t& refOffset, uint32_t& refLength) {
  if (!inSide) {
    if (refLength == 0) refOffset = offset;
    if (refOffset + refLength == offset) {
      refLength += len;
      return;
    }
    const size_t at = side.size();
    side.append(source, refOffset, refLength);
    refOffset = static_cast<uint32_t>(at);
    inSide = true;
  }
  side.append(source, offset, len);
  refLength += len;
}
}  // namespace

int32_t TOrlixCssTokenizer::Dispatch(uint32_t c, TOrlixCssToken& t, TValueRef& value) {
  if (c == 0) return ctkEof;
  if (IsWhitespace(c)) {
    SkipWhitespace();
    return ctkWhitespace;
  }
  switch (c) {
    case '"':
    case '\'':
      return ConsumeString(c, value);
    case '#': {
      const uint32_t n = PeekChar(0);
      if (IsNameChar(n) || (n == '\\' && PeekChar(1) != '\n')) {
        t.IsIdHash = CssWouldStartIdent(n, PeekChar(1), PeekChar(2));
        ConsumeName(value);
        return ctkHash;
      }
      break;
    }
    case '+':
    case '.':
      if (CssWouldStartNumber(c, PeekChar(0), PeekChar(1))) {
        Reconsume();
        return ConsumeNumeric(t, value);
      }
      break;
    case '-':
      if (CssWouldStartNumber(c, PeekChar(0), PeekChar(1))) {
        Reconsume();
        return ConsumeNumeric(t, value);
      }
      if (PeekChar(0) == '-' && PeekChar(1) == '>') {
        Pos += 2;
        return ctkCdc;
      }
      if (CssWouldStartIdent(c, PeekChar(0), PeekChar(1))) {
        Reconsume();
        return ConsumeIdentLike(value);
      }
      break;
    case '<':
      if (Pos + 2 <= Length && ByteAt(Pos) == '!' && ByteAt(Pos + 1) == '-' && ByteAt(Pos + 2) == '-') {
        Pos += 3;
        return ctkCdo;
      }
      break;
    case '@':
      if (CssWouldStartIdent(PeekChar(0), PeekChar(1), PeekChar(2))) {
        ConsumeName(value);
        return ctkAtKeyword;
      }
      break;
    case '\\':
      if (PeekChar(0) == '\n') break;
      Reconsume();
      return ConsumeIdentLike(value);
    default:
      if (IsDigit(c)) {
        Reconsume();
        return ConsumeNumeric(t, value);
      }
      if (IsNameStart(c)) {
        Reconsume();
        return ConsumeIdentLike(value);
      }
      break;
  }
  return static_cast<int32_t>(c);
}

bool CssWouldStartIdent(uint32_t a, uint32_t b, uint32_t c) {
  if (a == '-') return IsNameStart(b) || b == '-' || (b == '\\' && c != '\n');
  return IsNameStart(a) || (a == '\\' && b != '\n');
}

bool CssWouldStartNumber(uint32_t a, uint32_t b, uint32_t c) {
  if (a == '+' || a == '-') return IsDigit(b) || (b == '.' && IsDigit(c));
  if (a == '.') return IsDigit(b);
  return IsDigit(a);
}

uint32_t TOrlixCssTokenizer::ConsumeEscape() {
  const uint32_t n = NextChar();
  if (n == 0) return kReplacement;
  if (!IsCssHexDigit(n)) return n;
  uint32_t value = HexValue(n);
  for (int i = 0; i < 5 && IsCssHexDigit(PeekChar(0)); ++i) value = value * 16 + HexValue(NextChar());
  if (IsWhitespace(PeekChar(0))) NextChar();
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return kReplacement;
  return value;
}

void TOrlixCssTokenizer::ConsumeName(TValueRef& out) {
  const int32_t start = Pos;
  while (Pos <= Length && IsPlainNameByte(ByteAt(Pos))) ++Pos;
  out.Offset = static_cast<uint32_t>(start - 1);
  out.Length = static_cast<uint32_t>(Pos - start);
  if (Pos > start) Current = ByteAt(Pos - 1);
  if (Pos > Length) return;
  const uint8_t stop = ByteAt(Pos);
  if (stop < 0x80 && stop != '\\') return;
  for (;;) {
    const uint32_t c = NextChar();
    if (IsNameChar(c)) {
      AppendSide(out, c);
    } else if (c == '\\' && PeekChar(0) != '\n') {
      AppendSide(out, ConsumeEscape());
    } else {
      Reconsume();
      return;
    }
  }
}

int32_t TOrlixCssTokenizer::ConsumeString(uint32_t quote, TValueRef& value) {
  value.Offset = static_cast<uint32_t>(Pos - 1);
  for (;;) {
    // A run of plain ASCII stays a view of the source (or is copied at once); quotes, escapes,
    // newlines and other bytes go the character path below.
    const int32_t run = Pos;
    while (Pos <= Length) {
      const uint8_t b = ByteAt(Pos);
      if (b >= 0x80 || b == quote || b == '\\' || b == '\n') break;
      ++Pos;
    }
    if (Pos > run)
      AppendRun(Source, Side, static_cast<uint32_t>(run - 1), static_cast<uint32_t>(Pos - run), value.InSide,
                value.Offset, value.Length);
    const uint32_t c = NextChar();
    if (c == 0 || c == quote) return ctkString;
    if (c == '\n') {
      Reconsume();
      value = TValueRef();
      return ctkBadString;
    }
    if (c == '\\') {
      const uint32_t n = PeekChar(0);
      if (n == 0) continue;
      if (n == '\n') {
        NextChar();
        continue;
      }
      AppendSide(value, ConsumeEscape());
      continue;
    }
    AppendSide(value, c);
  }
}

float TOrlixCssTokenizer::ConsumeNumber(bool& isNumberType) {
  isNumberType = false;
  const int32_t start = Pos;
  if (Pos <= Length && (ByteAt(Pos) == '+' || ByteAt(Pos) == '-')) ++Pos;
  while (Pos <= Length && IsDigit(ByteAt(Pos))) ++Pos;
  if (ByteAt(Pos) == '.' && IsDigit(ByteAt(Pos + 1))) {
    isNumberType = true;
    Pos += 2;
    while (Pos <= Length && IsDigit(ByteAt(Pos))) ++Pos;
  }
  const uint8_t e = ByteAt(Pos);
  if (e == 'e' || e == 'E') {
    const uint8_t n1 = ByteAt(Pos + 1);
    const bool signedExp = (n1 == '+' || n1 == '-') && IsDigit(ByteAt(Pos + 2));
    if (IsDigit(n1) || signedExp) {
      isNumberType = true;
      Pos += signedExp ? 3 : 2;
      while (Pos <= Length && IsDigit(ByteAt(Pos))) ++Pos;
    }
  }
  // The NUL padding keeps every look-ahead above inside the buffer; nothing ran past Length.
  if (Pos > Length + 1) Pos = Length + 1;
  Current = Pos > start ? ByteAt(Pos - 1) : 0;
  return static_cast<float>(
      CssStrToFloat(std::string_view(Source).substr(static_cast<size_t>(start - 1), static_cast<size_t>(Pos - start))));
}

int32_t TOrlixCssTokenizer::ConsumeNumeric(TOrlixCssToken& t, TValueRef& value) {
  bool isNumberType = false;
  t.Number = ConsumeNumber(isNumberType);
  // An ASCII letter or "_" after the number starts a unit; any other ASCII byte but "-" and "\\"
  // cannot, and the full check is left for those and for non-ASCII.
  const uint8_t after = Pos <= Length ? ByteAt(Pos) : 0;
  const uint8_t afterClass = kFirstByte[after];
  const bool unit = afterClass == kByteName || ((after >= 0x80 || after == '-' || after == '\\') &&
                                                CssWouldStartIdent(PeekChar(0), PeekChar(1), PeekChar(2)));
  if (unit) {
    t.IsNumberType = isNumberType;
    ConsumeName(value);
    return ctkDimension;
  }
  if (Pos <= Length && ByteAt(Pos) == '%') {
    ++Pos;
    return ctkPercentage;
  }
  t.IsNumberType = isNumberType;
  return ctkNumber;
}

int32_t TOrlixCssTokenizer::ConsumeIdentLike(TValueRef& name) {
  ConsumeName(name);
  const bool paren = Pos <= Length && ByteAt(Pos) == '(';
  const char* n = name.InSide ? Side.data() + name.Offset : Source.data() + name.Offset;
  if (paren && name.Length == 3 && (n[0] | 0x20) == 'u' && (n[1] | 0x20) == 'r' && (n[2] | 0x20) == 'l') {
    ++Pos;
    SkipWhitespace();
    const uint8_t b = Pos <= Length ? ByteAt(Pos) : 0;
    if (b == '"' || b == '\'') {
      if (IsWhitespace(ByteAt(Pos - 1))) --Pos;
      return ctkFunction;
    }
    name = TValueRef();
    return ConsumeUrl(name);
  }
  if (paren) {
    ++Pos;
    return ctkFunction;
  }
  return ctkIdent;
}

int32_t TOrlixCssTokenizer::ConsumeUrl(TValueRef& value) {
  SkipWhitespace();
  value.Offset = static_cast<uint32_t>(Pos - 1);
  for (;;) {
    const int32_t at = Pos;
    const uint32_t c = NextChar();
    if (c == 0 || c == ')') return ctkUrl;
    if (IsWhitespace(c)) {
      SkipWhitespace();
      if (Pos > Length) return ctkUrl;
      if (ByteAt(Pos) == ')') {
        ++Pos;
        return ctkUrl;
      }
      break;
    }
    if (c == '"' || c == '\'' || c == '(' || (c >= 1 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F) {
      break;
    }
    if (c == '\\') {
      if (PeekChar(0) == '\n') break;
      AppendSide(value, ConsumeEscape());
      continue;
    }
    if (c < 0x80) {
      AppendRun(Source, Side, static_cast<uint32_t>(at - 1), 1, value.InSide, value.Offset, value.Length);
    } else {
      AppendSide(value, c);
    }
  }
  ConsumeBadUrlRest();
  value = TValueRef();
  return ctkBadUrl;
}

void TOrlixCssTokenizer::ConsumeBadUrlRest() {
  for (;;) {
    const uint32_t c = NextChar();
    if (c == 0 || c == ')') return;
    if (c == '\\' && PeekChar(0) != '\n') ConsumeEscape();
  }
}

double CssStrToFloat(std::string_view s) {
  size_t i = 0;
  double sign = 1;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) sign = s[i++] == '-' ? -1 : 1;
  double mantissa = 0;
  int significant = 0;
  int exponent = 0;
  for (; i < s.size() && IsDigit(static_cast<uint8_t>(s[i])); ++i) {
    if (significant < 18) {
      mantissa = mantissa * 10 + (s[i] - '0');
      if (mantissa > 0) ++significant;
    } else if (exponent < 1000) {
      ++exponent;
    }
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && IsDigit(static_cast<uint8_t>(s[i])); ++i) {
      if (significant < 18 && exponent > -1000) {
        mantissa = mantissa * 10 + (s[i] - '0');
        if (mantissa > 0) ++significant;
        --exponent;
      }
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    int expSign = 1;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) expSign = s[i++] == '-' ? -1 : 1;
    int digits = 0;
    for (; i < s.size() && IsDigit(static_cast<uint8_t>(s[i])); ++i) {
      if (digits < 1000) digits = digits * 10 + (s[i] - '0');
    }
    exponent += expSign * digits;
  }
  if (mantissa == 0) return 0;
  if (exponent >= 31) return sign * 1e30;
  if (exponent < -60) return 0;
  double value = mantissa * PowerOfTen(exponent);
  if (value > 1e30) value = 1e30;
  return sign * value;
}

TOrlixCssTokenList CssTokenize(const std::string& text) {
  TOrlixCssTokenBuffer::THandle buffer;
  return TOrlixCssTokenList(buffer->Tokenize(text));
}

std::string CssIdentName(const TOrlixCssToken* token) {
  if (token == nullptr || token->Kind != ctkIdent) return std::string();
  if (token->Value.size() >= 2 && token->Value[0] == '-' && token->Value[1] == '-') return token->Value;
  return CssAsciiLower(token->Value);
}

char MirrorBracket(char c) {
  switch (c) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    default:
      return c;
  }
}

std::string CssTokenToString(const TOrlixCssToken& token, bool spaced) {
  if (!token.IsBlock()) return std::string(token.Text());
  std::string inner = CssTokensToString(token.Children, 0, -1, spaced);
  if (token.Kind == ctkFunctionBlock) return token.Value + "(" + inner + ")";
  const char open = static_cast<char>(-token.Kind - 100);
  return open + inner + MirrorBracket(open);
}

std::string CssTokensToString(TOrlixCssTokenSpan tokens, int32_t start, int32_t count, bool spaced) {
  std::string out;
  if (start < 0) return out;
  size_t end = tokens.size();
  if (count >= 0 && static_cast<size_t>(start) + static_cast<size_t>(count) < end) {
    end = static_cast<size_t>(start) + static_cast<size_t>(count);
  }
  for (size_t i = static_cast<size_t>(start); i < end; ++i) {
    out += CssTokenToString(*tokens[i], spaced);
    if (spaced) out += ' ';
  }
  if (spaced && !out.empty()) out.pop_back();
  return out;
}

namespace {
void CountTokensAndBytes(TOrlixCssTokenSpan tokens, size_t& count, size_t& bytes) {
  for (const auto& t : tokens) {
    bytes += t->Value.size() + t->TextLength;
    if (t->IsBlock() && !t->Children.empty()) {
      count += t->Children.size();
      CountTokensAndBytes(t->Children, count, bytes);
    }
  }
}

// Copies tokens with their children and texts into storage reserved by the caller.
struct TDeepCopier {
  TOrlixCssToken* Next;
  char* Text;

  std::string_view CopyText(std::string_view v) {
    if (v.empty()) return std::string_view();
    std::memcpy(Text, v.data(), v.size());
    const std::string_view copy(Text, v.size());
    Text += v.size();
    return copy;
  }
  // Makes a copy of src in the raw storage at dst.
  void Copy(const TOrlixCssToken& src, TOrlixCssToken* dst) {
    auto* copy = new (dst) TOrlixCssToken(src);
    const std::string_view text = CopyText(src.Text());
    copy->SetText(text);
    // A value inside the token's source slice (the usual case) is taken from the copied slice.
    const auto v = reinterpret_cast<uintptr_t>(src.Value.data());
    const auto t = reinterpret_cast<uintptr_t>(src.TextData);
    if (!src.Value.empty() && src.TextLength > 0 && v >= t && v + src.Value.size() <= t + src.TextLength) {
      copy->Value = text.substr(v - t, src.Value.size());
    } else {
      copy->Value = CopyText(src.Value);
    }
    copy->Children = TOrlixCssTokenSpan();
    if (src.IsBlock() && !src.Children.empty()) copy->Children = CopyRun(src.Children);
  }
  TOrlixCssTokenSpan CopyRun(TOrlixCssTokenSpan src) {
    TOrlixCssToken* region = Next;
    Next += src.size();
    for (size_t i = 0; i < src.size(); ++i) Copy(*src[i], region + i);
    return TOrlixCssTokenSpan(region, src.size());
  }
};
}  // namespace

struct TOrlixCssTokenList::TBlock {
  TBlock* Older;
  size_t Bytes;  // room after the header
};

namespace {
// The header of a block, rounded so that the room after it stays aligned for tokens.
constexpr size_t kBlockHeader = 16;
}  // namespace

TOrlixCssTokenList& TOrlixCssTokenList::operator=(const TOrlixCssTokenList& other) {
  if (this != &other) {
    TOrlixCssTokenList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TOrlixCssTokenList& TOrlixCssTokenList::operator=(TOrlixCssTokenList&& other) noexcept {
  if (this != &other) {
    clear();
    Take(other);
  }
  return *this;
}

void TOrlixCssTokenList::Take(TOrlixCssTokenList& other) {
  RootData = std::exchange(other.RootData, nullptr);
  RootSize = std::exchange(other.RootSize, 0);
  RootCapacity = std::exchange(other.RootCapacity, 0);
  Blocks = std::exchange(other.Blocks, nullptr);
  Room = std::exchange(other.Room, nullptr);
  RoomBytes = std::exchange(other.RoomBytes, 0);
}

std::byte* TOrlixCssTokenList::Allocate(size_t bytes) {
  static_assert(sizeof(TBlock) <= kBlockHeader && alignof(TOrlixCssToken) <= 8);
  bytes = (bytes + 7) & ~size_t{7};
  if (bytes > RoomBytes) {
    const size_t room = std::max(bytes, Blocks != nullptr ? Blocks->Bytes * 2 : 0);
    auto* raw = static_cast<std::byte*>(::operator new(kBlockHeader + room));
    Blocks = new (raw) TBlock{Blocks, room};
    Room = raw + kBlockHeader;
    RoomBytes = room;
  }
  std::byte* at = Room;
  Room += bytes;
  RoomBytes -= bytes;
  return at;
}

void TOrlixCssTokenList::MoveRoot(std::byte* at, size_t capacity) {
  auto* root = reinterpret_cast<TOrlixCssToken*>(at);
  for (uint32_t i = 0; i < RootSize; ++i) new (root + i) TOrlixCssToken(RootData[i]);
  RootData = root;
  RootCapacity = static_cast<uint32_t>(capacity);
}

void TOrlixCssTokenList::reserve(size_t n) {
  if (n > RootCapacity) MoveRoot(Allocate(n * sizeof(TOrlixCssToken)), n);
}

void TOrlixCssTokenList::Append(TOrlixCssTokenSpan tokens) {
  if (tokens.empty()) return;
  size_t count = 0, bytes = 0;
  CountTokensAndBytes(tokens, count, bytes);
  // The run, the children and the texts are taken in one piece: a list made in one go is one
  // block. The old run (tokens may be part of it) stays where it is until the list is cleared.
  const size_t needed = static_cast<size_t>(RootSize) + tokens.size();
  const size_t capacity = needed > RootCapacity ? std::max(needed, static_cast<size_t>(RootCapacity) * 2) : 0;
  const size_t rootBytes = capacity * sizeof(TOrlixCssToken);
  std::byte* at = Allocate(rootBytes + count * sizeof(TOrlixCssToken) + bytes);
  if (capacity != 0) MoveRoot(at, capacity);
  at += rootBytes;
  TDeepCopier copier{reinterpret_cast<TOrlixCssToken*>(at),
                     reinterpret_cast<char*>(at + count * sizeof(TOrlixCssToken))};
  for (size_t i = 0; i < tokens.size(); ++i) copier.Copy(*tokens[i], RootData + RootSize + i);
  RootSize = static_cast<uint32_t>(needed);
}

void TOrlixCssTokenList::AppendBlock(const TOrlixCssToken& head, TOrlixCssTokenSpan children) {
  TOrlixCssToken block(head.Kind, head.Value);
  block.Children = children;
  push_back(block);
}

void TOrlixCssTokenList::clear() {
  while (Blocks != nullptr) {
    TBlock* older = Blocks->Older;
    ::operator delete(static_cast<void*>(Blocks));
    Blocks = older;
  }
  RootData = nullptr;
  RootSize = RootCapacity = 0;
  Room = nullptr;
  RoomBytes = 0;
}

TOrlixCssTokenRun::~TOrlixCssTokenRun() { std::free(Data); }

void TOrlixCssTokenRun::GrowTo(size_t n) {
  if (n <= Size) return;
  if (n > SIZE_MAX / sizeof(TOrlixCssToken)) throw std::bad_alloc();
  // realloc moves the tokens as bytes, which they allow; a large block is remapped in place.
  void* grown = std::realloc(static_cast<void*>(Data), n * sizeof(TOrlixCssToken));
  if (grown == nullptr) throw std::bad_alloc();
  Data = static_cast<TOrlixCssToken*>(grown);
  Size = n;
}

TOrlixCssTokenSpan TOrlixCssTokenBuffer::Tokenize(std::string_view text) {
  PrepareCssSource(text, Source);
  Side.clear();
  TOrlixCssTokenizer tokenizer(Source, Side);
  FlatCount = tokenizer.TokenizeAll(Flat, Brackets);
  return FlatSpan();
}

struct TOrlixCssTokenBuffer::TSheetReader {
  std::optional<TOrlixCssTokenizer> Tokenizer;
  TOutput Output;
  bool Done = true;
};

TOrlixCssTokenBuffer::TOrlixCssTokenBuffer() = default;
TOrlixCssTokenBuffer::~TOrlixCssTokenBuffer() = default;

void TOrlixCssTokenBuffer::BeginSheet(std::string_view text, bool topLevel) {
  PrepareCssSource(text, Source);
  Side.clear();
  FlatCount = 0;
  Brackets.clear();
  if (!Sheet) Sheet = std::make_unique<TSheetReader>();
  TSheetReader& sheet = *Sheet;
  sheet.Tokenizer.emplace(Source, Side);
  if (Levels.size() < 2) Levels.resize(2);
  for (auto& run : Levels) run.GrowTo(kRulesRunTokens);
  TOutput& output = sheet.Output;
  output.Start(Levels, true);
  output.Side = &Side;
  output.TopSkipsCdo = topLevel;
  output.DeclarationList = false;
  output.Ended = false;
  sheet.Done = false;
}

void TOrlixCssTokenBuffer::BeginDeclarations(std::string_view text) {
  BeginSheet(text, false);
  TOutput& output = Sheet->Output;
  // Nesting counts from the top level, as TokenizeBlocks(text, false) counts it.
  output.RuleBodiesFree = false;
  output.DeclarationList = true;
}

bool TOrlixCssTokenBuffer::BodyGoesOn() const { return Sheet && Sheet->Output.BodyGoesOn; }

bool TOrlixCssTokenBuffer::PreludeGoesOn(size_t& from) const {
  if (!Sheet || !Sheet->Output.PreludeGoesOn) return false;
  from = Sheet->Output.PreludeFrom;
  return true;
}

bool TOrlixCssTokenBuffer::NextRules(TOrlixCssTokenSpan& rules) {
  if (!Sheet || Sheet->Done) return false;
  TSheetReader& sheet = *Sheet;
  TOutput& output = sheet.Output;
  // The last stretch's tokens and values are no longer read: their room is used again.
  Side.clear();
  output.Restart();
  TOrlixCssTokenizer& tokenizer = *sheet.Tokenizer;
  const size_t top = tokenizer.Padded() ? tokenizer.Run<true>(&output) : tokenizer.Run<false>(&output);
  output.LinkChildren();
  rules = TOrlixCssTokenSpan(Levels[0].data(), top);
  if (output.Ended) {
    sheet.Done = true;
    // A text of a million blocks, or of openers nested a million deep, leaves no large stack
    // behind for the next sheet.
    if (output.Stacks.Links.size() > 4096) std::vector<TOutput::TLink>().swap(output.Stacks.Links);
    std::string().swap(output.DroppedClosers);
  }
  return true;
}

TOrlixCssTokenSpan TOrlixCssTokenBuffer::TokenizeBlocks(std::string_view text, bool ruleBodiesFree) {
  PrepareCssSource(text, Source);
  Side.clear();
  FlatCount = 0;
  Brackets.clear();
  TOrlixCssTokenizer tokenizer(Source, Side);
  return tokenizer.TokenizeBlocks(Levels, ruleBodiesFree);
}

TOrlixCssTokenSpan TOrlixCssTokenBuffer::TokenizeWithoutWhitespace(std::string_view text) {
  PrepareCssSource(text, Source);
  Side.clear();
  FlatCount = 0;
  Brackets.clear();
  TOrlixCssTokenizer tokenizer(Source, Side);
  return tokenizer.TokenizeBlocks(Levels, false, false);
}

namespace {
constexpr uint32_t kSkipped = 0x80000000u;

// Lays out component values so that the children of every block are one run of siblings. The
// tokens between two blocks of one level are siblings already and are copied as one run; only
// the brackets are visited one by one. For bracket j (a position in Brackets) that opens a block,
// Ends[j] is where its children end (its closer, or the end of the text) with kSkipped for a
// block kept empty, and After[j] the first bracket after the block; After[j] is 0 for a closer
// that closes nothing and is a token of its own.
struct TLayout {
  const TOrlixCssToken* Flat;
  const uint32_t* Brackets;
  const uint32_t* Ends;
  const uint32_t* After;
  uint32_t BracketCount;
  uint32_t Count;  // flat tokens
  TOrlixCssToken* Out;
  size_t Cursor = 0;

  // Where the flat tokens of the block opened by bracket j end (past its closer).
  uint32_t BlockEnd(uint32_t j) const {
    const uint32_t end = Ends[j] & ~kSkipped;
    return end < Count ? end + 1 : end;
  }
  static void CopyRun(const TOrlixCssToken* from, const TOrlixCssToken* to, TOrlixCssToken*& o) {
    const auto count = static_cast<size_t>(to - from);
    if (count > 4) {
      std::memcpy(static_cast<void*>(o), from, count * sizeof(TOrlixCssToken));
      o += count;
    } else {
      for (const TOrlixCssToken* f = from; f != to; ++f) *o++ = *f;
    }
  }
  // Places the tokens begin..end, whose first bracket is j, and the children of their blocks.
  TOrlixCssTokenSpan Place(uint32_t begin, uint32_t end, uint32_t j) {
    uint32_t count = end - begin;
    for (uint32_t k = j; k < BracketCount && Brackets[k] < end; k = After[k] != 0 ? After[k] : k + 1) {
      if (After[k] != 0) count -= BlockEnd(k) - Brackets[k] - 1;
    }
    TOrlixCssToken* region = Out + Cursor;
    Cursor += count;
    TOrlixCssToken* o = region;
    uint32_t at = begin;
    for (uint32_t k = j; k < BracketCount && Brackets[k] < end; k = After[k] != 0 ? After[k] : k + 1) {
      if (After[k] == 0) continue;
      const uint32_t i = Brackets[k];
      CopyRun(Flat + at, Flat + i, o);
      const TOrlixCssToken& f = Flat[i];
      *o = TOrlixCssToken(f.Kind == ctkFunction ? ctkFunctionBlock : -(100 + f.Kind),
                          f.Kind == ctkFunction ? f.Value : TOrlixCssStr());
      if ((Ends[k] & kSkipped) == 0) o->Children = Place(i + 1, Ends[k], k + 1);
      ++o;
      at = BlockEnd(k);
    }
    CopyRun(Flat + at, Flat + end, o);
    return TOrlixCssTokenSpan(region, count);
  }
};

void CollectBrackets(const TOrlixCssToken* tokens, size_t count, std::vector<uint32_t>& brackets) {
  brackets.clear();
  for (size_t i = 0; i < count; ++i) {
    const int32_t k = tokens[i].Kind;
    if (IsOpener(k) || k == ')' || k == ']' || k == '}') brackets.push_back(static_cast<uint32_t>(i));
  }
}
}  // namespace

TOrlixCssTokenSpan TOrlixCssTokenBuffer::BuildFrom(TOrlixCssTokenSpan flat) {
  Flat.GrowTo(flat.size());
  std::copy(flat.data(), flat.data() + flat.size(), Flat.data());
  FlatCount = flat.size();
  CollectBrackets(Flat.data(), FlatCount, Brackets);
  return Build(false);
}

TOrlixCssTokenSpan TOrlixCssTokenBuffer::Build(bool ruleBodiesFree) {
  const auto n = static_cast<uint32_t>(FlatCount);
  if (n == 0) return TOrlixCssTokenSpan();
  const auto m = static_cast<uint32_t>(Brackets.size());
  if (Match.size() < 2 * static_cast<size_t>(m)) Match.resize(2 * static_cast<size_t>(m));
  uint32_t* ends = Match.data();
  uint32_t* after = Match.data() + m;
  Built.GrowTo(n);
  // Openers are matched as the parser reads them: a closer ends the innermost block only when it
  // is that block's closer, else it is a token of its own; blocks open at the end close there.
  // An opener nested kCssMaxNesting deep becomes an empty block.
  std::vector<uint32_t> open;  // positions in Brackets
  open.reserve(64);
  int32_t closer = 0;  // the closer the innermost open block waits for
  const TOrlixCssToken* flat = Flat.data();
  const uint32_t* brackets = Brackets.data();
  for (uint32_t j = 0; j < m; ++j) {
    const int32_t k = flat[brackets[j]].Kind;
    after[j] = 0;
    if (k == closer && !open.empty()) {
      const uint32_t o = open.back();
      ends[o] = (ends[o] & kSkipped) | brackets[j];
      after[o] = j + 1;
      open.pop_back();
      closer = open.empty() ? 0 : CloserOf(flat[brackets[open.back()]].Kind);
    } else if (IsOpener(k)) {
      size_t depth = open.size();
      if (ruleBodiesFree && depth > 0 && flat[brackets[open[0]]].Kind == '{') --depth;
      ends[j] = n | (depth >= static_cast<size_t>(kCssMaxNesting) ? kSkipped : 0);
      after[j] = m;
      open.push_back(j);
      closer = CloserOf(k);
    }
  }
  TLayout layout{flat, brackets, ends, after, m, n, Built.data()};
  return layout.Place(0, n, 0);
}

namespace {
struct TBufferPool {
  std::vector<std::unique_ptr<TOrlixCssTokenBuffer>> Free;
};
thread_local TBufferPool BufferPool;
// A buffer that grew beyond this is not kept for the next run.
constexpr size_t kKeepBufferBytes = size_t{64} << 20;
}  // namespace

TOrlixCssTokenBuffer::THandle::THandle() {
  if (BufferPool.Free.empty()) {
    Buffer = new TOrlixCssTokenBuffer;
  } else {
    Buffer = BufferPool.Free.back().release();
    BufferPool.Free.pop_back();
  }
}

TOrlixCssTokenBuffer::THandle::~THandle() {
  size_t bytes = Buffer->Source.capacity() + Buffer->Side.capacity() +
                 (Buffer->Flat.size() + Buffer->Built.size() + Buffer->Scratch.capacity()) * sizeof(TOrlixCssToken) +
                 (Buffer->Match.capacity() + Buffer->Brackets.capacity()) * sizeof(uint32_t);
  for (const auto& level : Buffer->Levels) bytes += level.size() * sizeof(TOrlixCssToken);
  if (bytes > kKeepBufferBytes || BufferPool.Free.size() >= 4) {
    delete Buffer;
    return;
  }
  BufferPool.Free.emplace_back(Buffer);
}
