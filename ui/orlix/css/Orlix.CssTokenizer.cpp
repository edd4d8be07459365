#include "ui/orlix/css/Orlix.CssTokenizer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ostream>

#include "ui/orlix/css/Orlix.CssText.h"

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

// What the first byte of a token says about it, for the common cases read without the general
// dispatch: whitespace, an ASCII name start (letters, "_"), a digit, or a character that is a
// token of its own whatever follows. Anything else (quotes, "#", "+", "-", ".", "<", "@", "\\",
// "/", NUL, non-ASCII) goes the general way.
enum : uint8_t { kByteOther = 0, kByteSpace, kByteName, kByteDigit, kByteDelim };
constexpr std::array<uint8_t, 256> kFirstByte = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0x21; b < 0x7F; ++b) table[static_cast<size_t>(b)] = kByteDelim;
  for (const char c : std::string_view("\"'#+-.<@\\/")) table[static_cast<uint8_t>(c)] = kByteOther;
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
constexpr TOrlixCssToken kBlankToken{};

namespace {
// The plain forms of three common tokens that the general dispatch would otherwise read: a number
// of ASCII digits with an optional fraction and an optional ASCII unit or "%", a "." that starts no
// number, and a hash of ASCII name bytes. Writes the token (all but its source text) and returns
// the position after it, or 0 to leave the token to the general path (an exponent, an escape,
// non-ASCII, a "-" after the number). bytes is 1-based and the text must end in its NUL padding.
int32_t ReadPlainToken(const uint8_t* bytes, const char* base, int32_t pos, TOrlixCssToken& t) {
  const uint8_t first = bytes[pos];
  int32_t p = pos + 1;
  std::string_view value(base, 0);
  int32_t kind = first;
  bool isNumberType = false;
  float number = 0;
  if (first == '.') {
    if (IsDigit(bytes[p])) return 0;
  } else if (first == '#') {
    const uint8_t n = bytes[p], n1 = bytes[p + 1];
    if (!IsPlainNameByte(n)) return 0;
    int32_t q = p + 1;
    while (IsPlainNameByte(bytes[q])) ++q;
    if (bytes[q] >= 0x80 || bytes[q] == '\\') return 0;
    // n1 is a name byte or the ASCII byte that ended the name, never an escape.
    t.IsIdHash = n == '-' ? (IsNameStart(n1) || n1 == '-') : IsNameStart(n);
    value = std::string_view(base + (p - 1), static_cast<size_t>(q - p));
    kind = ctkHash;
    p = q;
  } else {
    while (IsDigit(bytes[p])) ++p;
    if (bytes[p] == '.' && IsDigit(bytes[p + 1])) {
      isNumberType = true;
      p += 2;
      while (IsDigit(bytes[p])) ++p;
    }
    const uint8_t e = bytes[p];
    if ((e == 'e' || e == 'E') &&
        (IsDigit(bytes[p + 1]) || ((bytes[p + 1] == '+' || bytes[p + 1] == '-') && IsDigit(bytes[p + 2]))))
      return 0;
    number = static_cast<float>(CssStrToFloat(std::string_view(base + (pos - 1), static_cast<size_t>(p - pos))));
    const uint8_t after = bytes[p];
    if (after >= 0x80 || after == '\\' || after == '-') return 0;
    if (kFirstByte[after] == kByteName) {
      int32_t q = p + 1;
      while (IsPlainNameByte(bytes[q])) ++q;
      if (bytes[q] >= 0x80 || bytes[q] == '\\') return 0;
      value = std::string_view(base + (p - 1), static_cast<size_t>(q - p));
      kind = ctkDimension;
      p = q;
    } else if (after == '%') {
      isNumberType = false;
      kind = ctkPercentage;
      ++p;
    } else {
      kind = ctkNumber;
    }
  }
  if (first != '#') t.IsIdHash = false;
  t.Value = value;
  t.Children = TOrlixCssTokenSpan();
  t.Kind = kind;
  t.Number = number;
  t.IsNumberType = isNumberType;
  return p;
}
}  // namespace
}  // namespace

size_t TOrlixCssTokenizer::TokenizeAll(std::vector<TOrlixCssToken>& out) {
  // Style sheets run to about one token per two or three bytes; the vector keeps its size
  // across runs, so growing it is rare.
  if (out.size() < static_cast<size_t>(Length / 2) + 16) out.resize(static_cast<size_t>(Length / 2) + 16);
  struct TFix {
    size_t Index;
    uint32_t Offset, Length;
  };
  std::vector<TFix> fixes;  // tokens whose value is in the side text, which may still move
  size_t n = 0;
  size_t capacity = out.size();
  TOrlixCssToken* tokens = out.data();
  const char* base = Source.data();
  const auto* bytes = reinterpret_cast<const uint8_t*>(base) - 1;  // 1-based like Pos
  // Plain names may be scanned without a bound only when the NUL padding ends the text.
  const bool padded = Source.size() == static_cast<size_t>(Length) + 3;
  for (;;) {
    if (bytes[Pos] == '/') SkipComments();
    const int32_t start = Pos;
    if (n == capacity) {
      out.resize(capacity + capacity / 2);
      capacity = out.size();
      tokens = out.data();
    }
    TOrlixCssToken& t = tokens[n];
    const uint8_t first = bytes[Pos];
    const uint8_t cls = Pos <= Length ? kFirstByte[first] : static_cast<uint8_t>(kByteOther);
    // The common kinds are written in one go.
    if (cls == kByteSpace || cls == kByteDelim || (cls == kByteName && padded)) {
      int32_t kind = first;
      std::string_view value;
      if (cls == kByteSpace) {
        ++Pos;
        while (Pos <= Length && IsWhitespace(bytes[Pos])) ++Pos;
        kind = ctkWhitespace;
      } else if (cls == kByteDelim) {
        ++Pos;
      } else {
        int32_t p = Pos + 1;
        while (IsPlainNameByte(bytes[p])) ++p;
        const uint8_t stop = bytes[p];
        if (stop >= 0x80 || stop == '\\' || stop == '(') {
          TValueRef ref;
          kind = ConsumeIdentLike(ref);
          if (ref.InSide) {
            fixes.push_back({n, ref.Offset, ref.Length});
          } else {
            value = std::string_view(base + ref.Offset, ref.Length);
          }
        } else {
          value = std::string_view(base + (Pos - 1), static_cast<size_t>(p - Pos));
          Pos = p;
          kind = ctkIdent;
        }
      }
      t.Value = value;
      t.Children = TOrlixCssTokenSpan();
      t.TextData = base + (start - 1);
      t.Kind = kind;
      t.Number = 0;
      t.TextLength = static_cast<uint32_t>(Pos - start);
      t.IsNumberType = false;
      t.IsIdHash = false;
      ++n;
      continue;
    }
    if (padded && (cls == kByteDigit || first == '.' || first == '#')) {
      if (const int32_t end = ReadPlainToken(bytes, base, Pos, t)) {
        Pos = end;
        t.TextData = base + (start - 1);
        t.TextLength = static_cast<uint32_t>(Pos - start);
        ++n;
        continue;
      }
    }
    t = kBlankToken;
    TValueRef value;
    int32_t kind;
    switch (cls) {
      case kByteName:
        kind = ConsumeIdentLike(value);
        break;
      case kByteDigit:
        kind = ConsumeNumeric(t, value);
        break;
      default:
        kind = Dispatch(NextChar(), t, value);
        break;
    }
    if (kind == ctkEof) break;
    t.Kind = kind;
    t.TextData = base + (start - 1);
    t.TextLength = static_cast<uint32_t>(Pos - start);
    if (value.InSide) {
      fixes.push_back({n, value.Offset, value.Length});
    } else {
      t.Value = std::string_view(base + value.Offset, value.Length);
    }
    ++n;
  }
  for (const TFix& f : fixes) out[f.Index].Value = std::string_view(Side).substr(f.Offset, f.Length);
  return n;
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
  if (!IsHexDigit(n)) return n;
  uint32_t value = HexValue(n);
  for (int i = 0; i < 5 && IsHexDigit(PeekChar(0)); ++i) value = value * 16 + HexValue(NextChar());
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
void CountDeep(TOrlixCssTokenSpan tokens, size_t& count, size_t& bytes) {
  for (const auto& t : tokens) {
    bytes += t->Value.size() + t->TextLength;
    if (t->IsBlock() && !t->Children.empty()) {
      count += t->Children.size();
      CountDeep(t->Children, count, bytes);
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
  void Copy(const TOrlixCssToken& src, TOrlixCssToken& dst) {
    dst = src;
    const std::string_view text = CopyText(src.Text());
    dst.SetText(text);
    // A value inside the token's source slice (the usual case) is taken from the copied slice.
    const auto v = reinterpret_cast<uintptr_t>(src.Value.data());
    const auto t = reinterpret_cast<uintptr_t>(src.TextData);
    if (!src.Value.empty() && src.TextLength > 0 && v >= t && v + src.Value.size() <= t + src.TextLength) {
      dst.Value = text.substr(v - t, src.Value.size());
    } else {
      dst.Value = CopyText(src.Value);
    }
    dst.Children = TOrlixCssTokenSpan();
    if (src.IsBlock() && !src.Children.empty()) dst.Children = CopyRun(src.Children);
  }
  TOrlixCssTokenSpan CopyRun(TOrlixCssTokenSpan src) {
    TOrlixCssToken* region = Next;
    Next += src.size();
    for (size_t i = 0; i < src.size(); ++i) Copy(*src[i], region[i]);
    return TOrlixCssTokenSpan(region, src.size());
  }
};
}  // namespace

TOrlixCssTokenList& TOrlixCssTokenList::operator=(const TOrlixCssTokenList& other) {
  if (this != &other) {
    TOrlixCssTokenList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void TOrlixCssTokenList::Append(TOrlixCssTokenSpan tokens) {
  if (tokens.empty()) return;
  size_t count = 0, bytes = 0;
  CountDeep(tokens, count, bytes);
  TDeepCopier copier{nullptr, nullptr};
  if (count > 0) {
    Arrays.push_back(std::make_unique<TOrlixCssToken[]>(count));
    copier.Next = Arrays.back().get();
  }
  if (bytes > 0) {
    Texts.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    copier.Text = Texts.back().get();
  }
  const size_t at = Root.size();
  Root.resize(at + tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) copier.Copy(*tokens[i], Root[at + i]);
}

void TOrlixCssTokenList::AppendBlock(const TOrlixCssToken& head, TOrlixCssTokenSpan children) {
  TOrlixCssToken block(head.Kind, head.Value);
  block.Children = children;
  push_back(block);
}

void TOrlixCssTokenList::clear() {
  Root.clear();
  Arrays.clear();
  Texts.clear();
}

TOrlixCssTokenSpan TOrlixCssTokenBuffer::Tokenize(std::string_view text) {
  PrepareCssSource(text, Source);
  Side.clear();
  TOrlixCssTokenizer tokenizer(Source, Side);
  FlatCount = tokenizer.TokenizeAll(Flat);
  return FlatSpan();
}

namespace {
bool IsOpener(int32_t kind) { return kind == '(' || kind == '[' || kind == '{' || kind == ctkFunction; }
int32_t CloserOf(int32_t openKind) {
  return openKind == ctkFunction ? ')' : MirrorBracket(static_cast<char>(openKind));
}
constexpr uint32_t kSkipped = 0x80000000u;

// Lays out component values so that the children of every block are one run of siblings.
// Next holds each token's next sibling at its own level; Match the end of an opener's children
// (its closer, or the end of the text) with kSkipped for a block kept empty.
struct TLayout {
  const TOrlixCssToken* Flat;
  const uint32_t* Next;
  const uint32_t* Match;
  TOrlixCssToken* Out;
  size_t Cursor = 0;

  TOrlixCssTokenSpan Place(uint32_t begin, uint32_t end) {
    size_t count = 0;
    for (uint32_t i = begin; i < end; i = Next[i]) ++count;
    TOrlixCssToken* region = Out + Cursor;
    Cursor += count;
    TOrlixCssToken* o = region;
    for (uint32_t i = begin; i < end; i = Next[i], ++o) {
      const TOrlixCssToken& f = Flat[i];
      if (!IsOpener(f.Kind)) {
        *o = f;
        continue;
      }
      *o = TOrlixCssToken(f.Kind == ctkFunction ? ctkFunctionBlock : -(100 + f.Kind),
                          f.Kind == ctkFunction ? f.Value : TOrlixCssStr());
      if ((Match[i] & kSkipped) == 0) o->Children = Place(i + 1, Match[i]);
    }
    return TOrlixCssTokenSpan(region, count);
  }
};
}  // namespace

TOrlixCssTokenSpan TOrlixCssTokenBuffer::Build(bool ruleBodiesFree) {
  const auto n = static_cast<uint32_t>(FlatCount);
  if (n == 0) return TOrlixCssTokenSpan();
  if (Match.size() < 2 * static_cast<size_t>(n)) Match.resize(2 * static_cast<size_t>(n));
  uint32_t* next = Match.data();
  uint32_t* match = Match.data() + n;
  if (Built.size() < n) Built.resize(n);
  // Openers are matched as the parser reads them: a closer ends the innermost block only when it
  // is that block's closer, else it is a token of its own; blocks open at the end close there.
  // An opener nested kCssMaxNesting deep becomes an empty block.
  std::vector<uint32_t> open;
  open.reserve(64);
  int32_t closer = 0;  // the closer the innermost open block waits for
  const TOrlixCssToken* flat = Flat.data();
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t k = flat[i].Kind;
    next[i] = i + 1;
    if (k == closer && !open.empty()) {
      const uint32_t o = open.back();
      match[o] = (match[o] & kSkipped) | i;
      next[o] = i + 1;
      open.pop_back();
      closer = open.empty() ? 0 : CloserOf(flat[open.back()].Kind);
    } else if (IsOpener(k)) {
      size_t depth = open.size();
      if (ruleBodiesFree && depth > 0 && flat[open[0]].Kind == '{') --depth;
      match[i] = n | (depth >= static_cast<size_t>(kCssMaxNesting) ? kSkipped : 0);
      next[i] = n;
      open.push_back(i);
      closer = CloserOf(k);
    }
  }
  TLayout layout{flat, next, match, Built.data()};
  return layout.Place(0, n);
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
  const size_t bytes =
      Buffer->Source.capacity() + Buffer->Side.capacity() +
      (Buffer->Flat.capacity() + Buffer->Built.capacity() + Buffer->Scratch.capacity()) * sizeof(TOrlixCssToken) +
      Buffer->Match.capacity() * sizeof(uint32_t);
  if (bytes > kKeepBufferBytes || BufferPool.Free.size() >= 4) {
    delete Buffer;
    return;
  }
  BufferPool.Free.emplace_back(Buffer);
}
