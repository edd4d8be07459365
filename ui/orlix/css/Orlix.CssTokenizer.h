// CSS text to tokens and back, as CSS Syntax Level 3 tokenizes it. Punctuation travels as
// single-character tokens whose kind is the character's code, and every token keeps the exact
// source slice it was read from, so consumers can serialise what they did not interpret.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Token kinds. A kind of 0 or more is the code of one ASCII character (32 stands for a run of
// whitespace); blocks built by the parser are -(100 + the opening character).
constexpr int32_t ctkWhitespace = 32;
constexpr int32_t ctkEof = -1;
constexpr int32_t ctkCdc = -8;
constexpr int32_t ctkCdo = -9;
constexpr int32_t ctkDimension = -10;
constexpr int32_t ctkPercentage = -11;
constexpr int32_t ctkNumber = -12;
constexpr int32_t ctkBadUrl = -13;
constexpr int32_t ctkUrl = -14;
constexpr int32_t ctkBadString = -15;
constexpr int32_t ctkString = -16;
constexpr int32_t ctkHash = -17;
constexpr int32_t ctkAtKeyword = -18;
constexpr int32_t ctkFunction = -19;
constexpr int32_t ctkIdent = -20;
constexpr int32_t ctkFunctionBlock = -100;
constexpr int32_t ctkParenBlock = -140;
constexpr int32_t ctkBracketBlock = -191;
constexpr int32_t ctkBraceBlock = -223;

class TOrlixCssToken;
// An owning list of tokens; a block token owns its children this way.
using TOrlixCssTokenList = std::vector<std::unique_ptr<TOrlixCssToken>>;
// A run of tokens that some owning list holds (a whole list, a comma-separated part, children).
using TOrlixCssTokenSpan = std::span<const std::unique_ptr<TOrlixCssToken>>;

// A text shared by the tokens read from it; it lives while a token points into it.
struct TOrlixCssSource {
  std::string Text;
  std::atomic<uint32_t> Refs{0};
};

// The exact source slice of a token: a view into the shared text it was read from, so reading a
// token copies and allocates nothing. A text assigned from elsewhere gets a shared text of its own.
class TOrlixCssSlice {
 public:
  TOrlixCssSlice() = default;
  TOrlixCssSlice(const TOrlixCssSlice& other) { Assign(other.Source, other.Offset, other.Length); }
  TOrlixCssSlice(TOrlixCssSlice&& other) noexcept : Source(other.Source), Offset(other.Offset), Length(other.Length) {
    other.Source = nullptr;
    other.Offset = other.Length = 0;
  }
  TOrlixCssSlice& operator=(const TOrlixCssSlice& other) {
    if (this != &other) Assign(other.Source, other.Offset, other.Length);
    return *this;
  }
  TOrlixCssSlice& operator=(TOrlixCssSlice&& other) noexcept;
  TOrlixCssSlice& operator=(std::string text);
  ~TOrlixCssSlice() {
    if (Source != nullptr) Release();
  }

  // Points at length bytes of source from offset.
  void Assign(TOrlixCssSource* source, size_t offset, size_t length);
  // The same with a reference to source that the caller has already counted for this slice.
  void AssignCounted(TOrlixCssSource* source, size_t offset, size_t length) {
    if (Source != nullptr) Release();
    Source = source;
    Offset = static_cast<uint32_t>(offset);
    Length = static_cast<uint32_t>(length);
  }
  std::string_view View() const {
    return Source ? std::string_view(Source->Text).substr(Offset, Length) : std::string_view();
  }
  std::string str() const { return std::string(View()); }
  operator std::string_view() const { return View(); }
  bool empty() const { return Length == 0; }
  size_t size() const { return Length; }
  friend bool operator==(const TOrlixCssSlice& a, std::string_view b) { return a.View() == b; }
  friend std::ostream& operator<<(std::ostream& os, const TOrlixCssSlice& t);

 private:
  void Release();

  TOrlixCssSource* Source = nullptr;
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

class TOrlixCssToken {
 public:
  explicit TOrlixCssToken(int32_t kind) : Kind(kind) {}
  TOrlixCssToken(int32_t kind, std::string value) : Kind(kind), Value(std::move(value)) {}
  TOrlixCssToken(int32_t kind, float number, bool isNumberType, std::string value)
      : Kind(kind), Value(std::move(value)), Number(number), IsNumberType(isNumberType) {}

  bool IsBlock() const { return Kind < -99; }

  // Tokens are made by the hundred thousand: they come from a slab pool, not one heap block each.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  int32_t Kind;
  std::string Value;
  float Number = 0;
  bool IsNumberType = false;
  bool IsIdHash = false;
  TOrlixCssSlice Text;
  TOrlixCssTokenList Children;  // used only by blocks and function blocks
};

class TOrlixCssTokenizer {
 public:
  explicit TOrlixCssTokenizer(const std::string& text);
  ~TOrlixCssTokenizer();
  TOrlixCssTokenizer(const TOrlixCssTokenizer&) = delete;
  TOrlixCssTokenizer& operator=(const TOrlixCssTokenizer&) = delete;
  TOrlixCssTokenList TokenizeAll();
  std::unique_ptr<TOrlixCssToken> ConsumeToken();

 private:
  uint32_t NextChar();
  void Reconsume();
  uint32_t PeekChar(int32_t skip = 0) const;
  uint32_t PeekDecoded(int32_t skip) const;
  uint8_t ByteAt(int32_t pos) const { return static_cast<uint8_t>(Source[static_cast<size_t>(pos - 1)]); }
  void SkipComments();
  void SkipWhitespace();
  uint32_t ConsumeEscape();
  void ConsumeName(std::string& out);
  std::unique_ptr<TOrlixCssToken> ConsumeString(uint32_t quote);
  float ConsumeNumber(bool& isNumberType);
  std::unique_ptr<TOrlixCssToken> ConsumeNumeric();
  std::unique_ptr<TOrlixCssToken> ConsumeIdentLike();
  std::unique_ptr<TOrlixCssToken> ConsumeUrl();
  void ConsumeBadUrlRest();
  std::unique_ptr<TOrlixCssToken> Dispatch(uint32_t c);

  TOrlixCssSource* Shared;    // the preprocessed text and three NUL bytes for look-ahead
  const std::string& Source;  // Shared->Text
  // References to Shared counted ahead for the tokens still to be made: one atomic addition
  // serves a batch of tokens instead of one each.
  uint32_t Credit = 0;
  int32_t Length = 0;
  int32_t Pos = 1;      // 1-based byte position of the next character
  int32_t LastPos = 1;  // where the last NextChar started
  uint32_t Current = 0;
};

std::string NormalizeCssNewlines(const std::string& text);
TOrlixCssTokenList CssTokenize(const std::string& text);
bool CssWouldStartIdent(uint32_t a, uint32_t b, uint32_t c);
bool CssWouldStartNumber(uint32_t a, uint32_t b, uint32_t c);
double CssStrToFloat(std::string_view s);

std::string CssIdentName(const TOrlixCssToken* token);
std::string CssTokenToString(const TOrlixCssToken& token, bool spaced);
std::string CssTokensToString(TOrlixCssTokenSpan tokens, int32_t start, int32_t count, bool spaced);
char MirrorBracket(char c);
