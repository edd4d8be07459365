#include "ui/orlix/css/Orlix.CssTokenizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ostream>

#include "ui/orlix/css/Orlix.CssText.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"

namespace {
constexpr uint32_t kReplacement = 0xFFFD;

bool IsWhitespace(uint32_t c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(uint32_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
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

#if defined(__SANITIZE_ADDRESS__)
#define ORLIX_TOKEN_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLIX_TOKEN_POOL 0
#endif
#endif
#ifndef ORLIX_TOKEN_POOL
#define ORLIX_TOKEN_POOL 1
#endif

// Sanitizer builds use the plain allocator so that a use-after-free or a leak of a token is
// still caught.
using TTokenPool = TOrlixSlabPool<sizeof(TOrlixCssToken), alignof(TOrlixCssToken)>;

TTokenPool& TokenPool() {
  static TTokenPool* pool = new TTokenPool;  // never destroyed: tokens may outlive static objects
  return *pool;
}

}  // namespace

void* TOrlixCssToken::operator new(size_t size) {
  if (!ORLIX_TOKEN_POOL || size != sizeof(TOrlixCssToken)) return ::operator new(size);
  return TokenPool().Allocate();
}

void TOrlixCssToken::operator delete(void* p, size_t size) {
  if (p == nullptr) return;
  if (!ORLIX_TOKEN_POOL || size != sizeof(TOrlixCssToken)) return ::operator delete(p);
  TokenPool().Release(p);
}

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

namespace {
TOrlixCssSource* NewSource(std::string text) {
  auto* s = new TOrlixCssSource;
  s->Text = std::move(text);
  s->Refs = 1;
  return s;
}
void ReleaseSource(TOrlixCssSource* s, uint32_t count = 1) {
  if (s != nullptr && s->Refs.fetch_sub(count, std::memory_order_acq_rel) == count) delete s;
}
constexpr uint32_t kRefBatch = 4096;
}  // namespace

void TOrlixCssSlice::Assign(TOrlixCssSource* source, size_t offset, size_t length) {
  if (source != nullptr) source->Refs.fetch_add(1, std::memory_order_relaxed);
  Release();
  Source = source;
  Offset = static_cast<uint32_t>(offset);
  Length = static_cast<uint32_t>(length);
}

void TOrlixCssSlice::Release() {
  ReleaseSource(Source);
  Source = nullptr;
}

TOrlixCssSlice& TOrlixCssSlice::operator=(TOrlixCssSlice&& other) noexcept {
  if (this != &other) {
    Release();
    Source = other.Source;
    Offset = other.Offset;
    Length = other.Length;
    other.Source = nullptr;
    other.Offset = other.Length = 0;
  }
  return *this;
}

TOrlixCssSlice& TOrlixCssSlice::operator=(std::string text) {
  const size_t length = text.size();
  TOrlixCssSource* own = NewSource(std::move(text));
  Assign(own, 0, length);
  ReleaseSource(own);  // the text holds the only reference now
  return *this;
}

std::ostream& operator<<(std::ostream& os, const TOrlixCssSlice& t) { return os << t.View(); }

namespace {
// The preprocessed text and three NUL bytes, made in one copy.
std::string PreparedSource(const std::string& text) {
  std::string s;
  if (!NeedsNormalizing(text)) {
    s.reserve(text.size() + 3);
    s.append(text);
  } else {
    s.reserve(text.size() + text.size() / 2 + 3);
    AppendNormalized(s, text);
  }
  s.append(3, '\0');
  return s;
}
}  // namespace

// Token positions are 32-bit; a longer text is read up to that length.
TOrlixCssTokenizer::TOrlixCssTokenizer(const std::string& text)
    : Shared(NewSource(PreparedSource(text))), Source(Shared->Text) {
  Length = static_cast<int32_t>(std::min<size_t>(Source.size() - 3, 0x7FFFFFF0));
}

TOrlixCssTokenizer::~TOrlixCssTokenizer() { ReleaseSource(Shared, Credit + 1); }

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

TOrlixCssTokenList TOrlixCssTokenizer::TokenizeAll() {
  TOrlixCssTokenList list;
  list.reserve(static_cast<size_t>(Length / 4) + 1);  // about one token per four bytes of CSS
  for (;;) {
    auto token = ConsumeToken();
    if (token->Kind == ctkEof) break;
    list.push_back(std::move(token));
  }
  return list;
}

std::unique_ptr<TOrlixCssToken> TOrlixCssTokenizer::ConsumeToken() {
  if (ByteAt(Pos) == '/') SkipComments();
  const int32_t start = Pos;
  auto token = Dispatch(NextChar());
  if (Pos > start) {
    if (Credit == 0) {
      Shared->Refs.fetch_add(kRefBatch, std::memory_order_relaxed);
      Credit = kRefBatch;
    }
    --Credit;
    token->Text.AssignCounted(Shared, static_cast<size_t>(start - 1), static_cast<size_t>(Pos - start));
  }
  return token;
}

std::unique_ptr<TOrlixCssToken> TOrlixCssTokenizer::Dispatch(uint32_t c) {
  if (c == 0) return std::make_unique<TOrlixCssToken>(ctkEof);
  if (IsWhitespace(c)) {
    SkipWhitespace();
    return std::make_unique<TOrlixCssToken>(ctkWhitespace);
  }
  switch (c) {
    case '"':
    case '\'':
      return ConsumeString(c);
    case '#': {
      const uint32_t n = PeekChar(0);
      if (IsNameChar(n) || (n == '\\' && PeekChar(1) != '\n')) {
        auto t = std::make_unique<TOrlixCssToken>(ctkHash);
        t->IsIdHash = CssWouldStartIdent(n, PeekChar(1), PeekChar(2));
        ConsumeName(t->Value);
        return t;
      }
      break;
    }
    case '+':
    case '.':
      if (CssWouldStartNumber(c, PeekChar(0), PeekChar(1))) {
        Reconsume();
        return ConsumeNumeric();
      }
      break;
    case '-':
      if (CssWouldStartNumber(c, PeekChar(0), PeekChar(1))) {
        Reconsume();
        return ConsumeNumeric();
      }
      if (PeekChar(0) == '-' && PeekChar(1) == '>') {
        Pos += 2;
        return std::make_unique<TOrlixCssToken>(ctkCdc);
      }
      if (CssWouldStartIdent(c, PeekChar(0), PeekChar(1))) {
        Reconsume();
        return ConsumeIdentLike();
      }
      break;
    case '<':
      if (Pos + 2 <= Length && ByteAt(Pos) == '!' && ByteAt(Pos + 1) == '-' && ByteAt(Pos + 2) == '-') {
        Pos += 3;
        return std::make_unique<TOrlixCssToken>(ctkCdo);
      }
      break;
    case '@':
      if (CssWouldStartIdent(PeekChar(0), PeekChar(1), PeekChar(2))) {
        auto t = std::make_unique<TOrlixCssToken>(ctkAtKeyword);
        ConsumeName(t->Value);
        return t;
      }
      break;
    case '\\':
      if (PeekChar(0) == '\n') break;
      Reconsume();
      return ConsumeIdentLike();
    default:
      if (IsDigit(c)) {
        Reconsume();
        return ConsumeNumeric();
      }
      if (IsNameStart(c)) {
        Reconsume();
        return ConsumeIdentLike();
      }
      break;
  }
  return std::make_unique<TOrlixCssToken>(static_cast<int32_t>(c));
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
  if (!IsHexDigit(n)) return n;
  uint32_t value = HexValue(n);
  for (int i = 0; i < 5 && IsHexDigit(PeekChar(0)); ++i) value = value * 16 + HexValue(NextChar());
  if (IsWhitespace(PeekChar(0))) NextChar();
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return kReplacement;
  return value;
}

void TOrlixCssTokenizer::ConsumeName(std::string& out) {
  const int32_t start = Pos;
  while (Pos <= Length && IsPlainNameByte(ByteAt(Pos))) ++Pos;
  if (Pos > start) {
    out.append(Source, static_cast<size_t>(start - 1), static_cast<size_t>(Pos - start));
    Current = ByteAt(Pos - 1);
  }
  if (Pos > Length) return;
  const uint8_t stop = ByteAt(Pos);
  if (stop < 0x80 && stop != '\\') return;
  for (;;) {
    const uint32_t c = NextChar();
    if (IsNameChar(c)) {
      CssAppendChar(out, c);
    } else if (c == '\\' && PeekChar(0) != '\n') {
      CssAppendChar(out, ConsumeEscape());
    } else {
      Reconsume();
      return;
    }
  }
}

std::unique_ptr<TOrlixCssToken> TOrlixCssTokenizer::ConsumeString(uint32_t quote) {
  auto t = std::make_unique<TOrlixCssToken>(ctkString);
  for (;;) {
    // A run of plain ASCII is copied at once; quotes, escapes, newlines and other bytes go the
    // character path below.
    const int32_t run = Pos;
    while (Pos <= Length) {
      const uint8_t b = ByteAt(Pos);
      if (b >= 0x80 || b == quote || b == '\\' || b == '\n') break;
      ++Pos;
    }
    if (Pos > run) t->Value.append(Source, static_cast<size_t>(run - 1), static_cast<size_t>(Pos - run));
    const uint32_t c = NextChar();
    if (c == 0 || c == quote) return t;
    if (c == '\n') {
      Reconsume();
      return std::make_unique<TOrlixCssToken>(ctkBadString);
    }
    if (c == '\\') {
      const uint32_t n = PeekChar(0);
      if (n == 0) continue;
      if (n == '\n') {
        NextChar();
        continue;
      }
      CssAppendChar(t->Value, ConsumeEscape());
      continue;
    }
    CssAppendChar(t->Value, c);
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

std::unique_ptr<TOrlixCssToken> TOrlixCssTokenizer::ConsumeNumeric() {
  bool isNumberType = false;
  const float value = ConsumeNumber(isNumberType);
  if (CssWouldStartIdent(PeekChar(0), PeekChar(1), PeekChar(2))) {
    auto t = std::make_unique<TOrlixCssToken>(ctkDimension, value, isNumberType, std::string());
    ConsumeName(t->Value);
    return t;
  }
  if (Pos <= Length && ByteAt(Pos) == '%') {
    ++Pos;
    return std::make_unique<TOrlixCssToken>(ctkPercentage, value, false, std::string());
  }
  return std::make_unique<TOrlixCssToken>(ctkNumber, value, isNumberType, std::string());
}

std::unique_ptr<TOrlixCssToken> TOrlixCssTokenizer::ConsumeIdentLike() {
  std::string name;
  ConsumeName(name);
  const bool paren = Pos <= Length && ByteAt(Pos) == '(';
  if (paren && name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' && (name[2] | 0x20) == 'l') {
    ++Pos;
    SkipWhitespace();
    const uint8_t b = Pos <= Length ? ByteAt(Pos) : 0;
    if (b == '"' || b == '\'') {
      if (IsWhitespace(ByteAt(Pos - 1))) --Pos;
      return std::make_unique<TOrlixCssToken>(ctkFunction, std::move(name));
    }
    return ConsumeUrl();
  }
  if (paren) {
    ++Pos;
    return std::make_unique<TOrlixCssToken>(ctkFunction, std::move(name));
  }
  return std::make_unique<TOrlixCssToken>(ctkIdent, std::move(name));
}

std::unique_ptr<TOrlixCssToken> TOrlixCssTokenizer::ConsumeUrl() {
  auto t = std::make_unique<TOrlixCssToken>(ctkUrl);
  SkipWhitespace();
  for (;;) {
    const uint32_t c = NextChar();
    if (c == 0 || c == ')') return t;
    if (IsWhitespace(c)) {
      SkipWhitespace();
      if (Pos > Length) return t;
      if (ByteAt(Pos) == ')') {
        ++Pos;
        return t;
      }
      break;
    }
    if (c == '"' || c == '\'' || c == '(' || (c >= 1 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F) {
      break;
    }
    if (c == '\\') {
      if (PeekChar(0) == '\n') break;
      CssAppendChar(t->Value, ConsumeEscape());
      continue;
    }
    CssAppendChar(t->Value, c);
  }
  ConsumeBadUrlRest();
  return std::make_unique<TOrlixCssToken>(ctkBadUrl);
}

void TOrlixCssTokenizer::ConsumeBadUrlRest() {
  for (;;) {
    const uint32_t c = NextChar();
    if (c == 0 || c == ')') return;
    if (c == '\\' && PeekChar(0) != '\n') ConsumeEscape();
  }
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
}  // namespace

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
  TOrlixCssTokenizer tokenizer(text);
  return tokenizer.TokenizeAll();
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
  if (!token.IsBlock()) return token.Text.str();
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
