// CSS text to tokens and back, as CSS Syntax Level 3 tokenizes it. Punctuation travels as
// single-character tokens whose kind is the character's code, and every token keeps the exact
// source slice it was read from, so consumers can serialise what they did not interpret.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// Blocks nested deeper than this are kept empty.
constexpr int32_t kCssMaxNesting = 256;

struct TOrlixCssToken;

// A token's value or source text: a view into text that the token list, the parse buffer or the
// stored value holding the token keeps alive. It turns into a std::string where one is wanted.
class TOrlixCssStr : public std::string_view {
 public:
  constexpr TOrlixCssStr() = default;
  constexpr TOrlixCssStr(std::string_view v) : std::string_view(v) {}
  constexpr TOrlixCssStr(const char* s) : std::string_view(s) {}
  operator std::string() const { return std::string(data(), size()); }
  std::string str() const { return std::string(data(), size()); }
  friend std::string operator+(const std::string& a, TOrlixCssStr b) { return std::string(a).append(b); }
  friend std::string operator+(std::string&& a, TOrlixCssStr b) { return std::move(a.append(b)); }
  friend std::string operator+(TOrlixCssStr a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(const char* a, TOrlixCssStr b) { return std::string(a).append(b); }
  friend std::string operator+(TOrlixCssStr a, const char* b) { return a.str().append(b); }
  friend std::string operator+(char a, TOrlixCssStr b) { return std::string(1, a).append(b); }
  friend std::string operator+(TOrlixCssStr a, char b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& os, TOrlixCssStr t);
};

// A run of sibling tokens held in one flat array (a whole list, a comma-separated part, the
// children of a block). Reading it gives token pointers, so `list[i]->Kind` and
// `for (const auto& t : list) t->Kind` read as they would over a list of owned tokens.
class TOrlixCssTokenSpan {
 public:
  // A token pointer with the reading operations of an owning pointer.
  class TRef {
   public:
    TRef(const TOrlixCssToken* p = nullptr) : P(p) {}
    const TOrlixCssToken* operator->() const { return P; }
    const TOrlixCssToken& operator*() const { return *P; }
    const TOrlixCssToken* get() const { return P; }
    explicit operator bool() const { return P != nullptr; }

   private:
    const TOrlixCssToken* P;
  };
  class iterator {
   public:
    using difference_type = ptrdiff_t;
    using value_type = TRef;
    using reference = TRef;
    using pointer = void;
    using iterator_category = std::random_access_iterator_tag;
    iterator() = default;
    explicit iterator(const TOrlixCssToken* p) : P(p) {}
    TRef operator*() const { return TRef(P); }
    TRef operator[](ptrdiff_t n) const;
    iterator& operator++();
    iterator operator++(int);
    iterator& operator--();
    iterator& operator+=(ptrdiff_t n);
    iterator operator+(ptrdiff_t n) const;
    iterator operator-(ptrdiff_t n) const;
    ptrdiff_t operator-(iterator o) const;
    bool operator==(const iterator& o) const = default;
    auto operator<=>(const iterator& o) const = default;
    const TOrlixCssToken* get() const { return P; }

   private:
    const TOrlixCssToken* P = nullptr;
  };

  constexpr TOrlixCssTokenSpan() = default;
  constexpr TOrlixCssTokenSpan(const TOrlixCssToken* data, size_t size)
      : Data(data), Size(static_cast<uint32_t>(size)) {}
  size_t size() const { return Size; }
  bool empty() const { return Size == 0; }
  const TOrlixCssToken* data() const { return Data; }
  TRef operator[](size_t i) const;
  TRef front() const { return TRef(Data); }
  TRef back() const;
  iterator begin() const { return iterator(Data); }
  iterator end() const;
  TOrlixCssTokenSpan subspan(size_t offset, size_t count = SIZE_MAX) const;
  TOrlixCssTokenSpan first(size_t count) const { return subspan(0, count); }

 private:
  const TOrlixCssToken* Data = nullptr;
  uint32_t Size = 0;
};

// One token. Tokens live in flat arrays; they own nothing, so making, copying and dropping one
// costs no allocation. A block's children are a run of the same kind of array. Packed into 48
// bytes (the source length sits in the children span's padding): a style sheet has hundreds of
// thousands of tokens, each written and read again several times per parse.
struct TOrlixCssToken {
  constexpr TOrlixCssToken() = default;
  constexpr explicit TOrlixCssToken(int32_t kind) : Kind(static_cast<int16_t>(kind)) {}
  constexpr TOrlixCssToken(int32_t kind, TOrlixCssStr value) : Value(value), Kind(static_cast<int16_t>(kind)) {}

  bool IsBlock() const { return Kind < -99; }
  // The exact source slice the token was read from (empty for blocks).
  TOrlixCssStr Text() const { return std::string_view(TextData, TextLength); }
  void SetText(std::string_view text) {
    TextData = text.data();
    TextLength = static_cast<uint32_t>(text.size());
  }

  TOrlixCssStr Value;
  [[no_unique_address]] TOrlixCssTokenSpan Children;  // blocks and function blocks only
  uint32_t TextLength = 0;
  const char* TextData = nullptr;
  float Number = 0;
  int16_t Kind = 0;  // every kind above fits
  bool IsNumberType = false;
  bool IsIdHash = false;
};
static_assert(sizeof(TOrlixCssToken) == 48);
static_assert(std::is_trivially_copyable_v<TOrlixCssToken>);  // runs move tokens as bytes

inline TOrlixCssTokenSpan::TRef TOrlixCssTokenSpan::iterator::operator[](ptrdiff_t n) const { return TRef(P + n); }
inline TOrlixCssTokenSpan::iterator& TOrlixCssTokenSpan::iterator::operator++() {
  ++P;
  return *this;
}
inline TOrlixCssTokenSpan::iterator TOrlixCssTokenSpan::iterator::operator++(int) { return iterator(P++); }
inline TOrlixCssTokenSpan::iterator& TOrlixCssTokenSpan::iterator::operator--() {
  --P;
  return *this;
}
inline TOrlixCssTokenSpan::iterator& TOrlixCssTokenSpan::iterator::operator+=(ptrdiff_t n) {
  P += n;
  return *this;
}
inline TOrlixCssTokenSpan::iterator TOrlixCssTokenSpan::iterator::operator+(ptrdiff_t n) const {
  return iterator(P + n);
}
inline TOrlixCssTokenSpan::iterator TOrlixCssTokenSpan::iterator::operator-(ptrdiff_t n) const {
  return iterator(P - n);
}
inline ptrdiff_t TOrlixCssTokenSpan::iterator::operator-(iterator o) const { return P - o.P; }
inline TOrlixCssTokenSpan::TRef TOrlixCssTokenSpan::operator[](size_t i) const { return TRef(Data + i); }
inline TOrlixCssTokenSpan::TRef TOrlixCssTokenSpan::back() const { return TRef(Data + Size - 1); }
inline TOrlixCssTokenSpan::iterator TOrlixCssTokenSpan::end() const { return iterator(Data + Size); }
inline TOrlixCssTokenSpan TOrlixCssTokenSpan::subspan(size_t offset, size_t count) const {
  if (offset > Size) offset = Size;
  return TOrlixCssTokenSpan(Data + offset, std::min<size_t>(count, Size - offset));
}

// A run of tokens in memory of its own, for the tokenizer's working runs. It grows without
// writing its new room and, where the allocator can, in place (a large run is remapped, not
// copied): a run of millions of tokens then never stands in memory twice while it grows, and
// room that is never written is never made resident. Its size is its room; the tokens past
// what a reader wrote hold nothing meaningful.
class TOrlixCssTokenRun {
 public:
  TOrlixCssTokenRun() = default;
  TOrlixCssTokenRun(TOrlixCssTokenRun&& other) noexcept { Swap(other); }
  TOrlixCssTokenRun& operator=(TOrlixCssTokenRun&& other) noexcept {
    TOrlixCssTokenRun old(std::move(*this));
    Swap(other);
    return *this;
  }
  TOrlixCssTokenRun(const TOrlixCssTokenRun&) = delete;
  TOrlixCssTokenRun& operator=(const TOrlixCssTokenRun&) = delete;
  ~TOrlixCssTokenRun();

  TOrlixCssToken* data() { return Data; }
  const TOrlixCssToken* data() const { return Data; }
  size_t size() const { return Size; }
  bool empty() const { return Size == 0; }
  TOrlixCssToken& operator[](size_t i) { return Data[i]; }
  const TOrlixCssToken& operator[](size_t i) const { return Data[i]; }
  // Room for at least n tokens, the tokens written so far kept; never shrinks.
  void GrowTo(size_t n);

 private:
  void Swap(TOrlixCssTokenRun& other) noexcept {
    std::swap(Data, other.Data);
    std::swap(Size, other.Size);
  }

  TOrlixCssToken* Data = nullptr;
  size_t Size = 0;
};

// A token list that owns its tokens, their children and their texts, independently of any parse
// buffer: a stored value, a list made from text. Copies are deep. Tokens are added by deep copy.
// Everything lives in blocks of its own memory (one block for a list made in one go) that never
// move once written; only the run of top-level tokens moves to a larger place when it grows.
class TOrlixCssTokenList {
 public:
  TOrlixCssTokenList() = default;
  TOrlixCssTokenList(TOrlixCssTokenSpan tokens) { Append(tokens); }
  TOrlixCssTokenList(const TOrlixCssTokenList& other) { Append(other); }
  TOrlixCssTokenList(TOrlixCssTokenList&& other) noexcept { Take(other); }
  TOrlixCssTokenList& operator=(const TOrlixCssTokenList& other);
  TOrlixCssTokenList& operator=(TOrlixCssTokenList&& other) noexcept;
  ~TOrlixCssTokenList() { clear(); }

  operator TOrlixCssTokenSpan() const { return TOrlixCssTokenSpan(RootData, RootSize); }
  TOrlixCssTokenSpan Span() const { return *this; }
  size_t size() const { return RootSize; }
  bool empty() const { return RootSize == 0; }
  TOrlixCssTokenSpan::TRef operator[](size_t i) const { return TOrlixCssTokenSpan::TRef(RootData + i); }
  TOrlixCssTokenSpan::TRef front() const { return TOrlixCssTokenSpan::TRef(RootData); }
  TOrlixCssTokenSpan::TRef back() const { return TOrlixCssTokenSpan::TRef(RootData + RootSize - 1); }
  TOrlixCssTokenSpan::iterator begin() const { return TOrlixCssTokenSpan::iterator(RootData); }
  TOrlixCssTokenSpan::iterator end() const { return TOrlixCssTokenSpan::iterator(RootData + RootSize); }
  TOrlixCssTokenSpan subspan(size_t offset, size_t count = SIZE_MAX) const { return Span().subspan(offset, count); }

  // Deep copies of the tokens, their children and their texts.
  void Append(TOrlixCssTokenSpan tokens);
  void push_back(const TOrlixCssToken& token) { Append(TOrlixCssTokenSpan(&token, 1)); }
  // A block (kind and value of head) holding copies of children.
  void AppendBlock(const TOrlixCssToken& head, TOrlixCssTokenSpan children);
  void clear();
  void reserve(size_t n);

 private:
  struct TBlock;
  void Take(TOrlixCssTokenList& other);
  // bytes of room (8-aligned) in the newest block, or in a new one twice the size of the last.
  std::byte* Allocate(size_t bytes);
  // Moves the top-level run to at, room for capacity tokens.
  void MoveRoot(std::byte* at, size_t capacity);

  TOrlixCssToken* RootData = nullptr;
  uint32_t RootSize = 0;
  uint32_t RootCapacity = 0;
  TBlock* Blocks = nullptr;   // the newest block, which links to the older ones
  std::byte* Room = nullptr;  // unused bytes at the end of the newest block
  size_t RoomBytes = 0;
};

// The reusable buffers of one tokenizing run: the prepared text, the unescaped values that differ
// from their source, the flat tokens and the component values built from them. Tokens point into
// these until the next run; a parser keeps one per thread so that a repeated parse reuses memory
// the kernel has already mapped.
class TOrlixCssTokenBuffer {
 public:
  // Tokenizes text into Flat (no blocks; openers and closers are tokens of their own).
  TOrlixCssTokenSpan Tokenize(std::string_view text);
  // Tokenizes text straight into component values, as Tokenize and then Build would, but
  // writing every token once.
  TOrlixCssTokenSpan TokenizeBlocks(std::string_view text, bool ruleBodiesFree);
  // The same as TokenizeBlocks(text, false) followed by RemoveCssWhitespace: no whitespace at
  // any depth, dropped as it is read, so that a declaration list (a style attribute) is never
  // held with its whitespace and then copied without it.
  TOrlixCssTokenSpan TokenizeWithoutWhitespace(std::string_view text);
  // Folds the tokens of the last Tokenize into component values (blocks holding their children)
  // in Built. Style sheet nesting: a top-level brace block, a rule's body, does not count towards
  // the nesting limit.
  TOrlixCssTokenSpan Build(bool ruleBodiesFree);
  // Folds a copy of flat (tokens with openers and closers of their own, built blocks kept as they
  // are) the same way, as a declaration would be.
  TOrlixCssTokenSpan BuildFrom(TOrlixCssTokenSpan flat);
  TOrlixCssTokenSpan FlatSpan() const { return TOrlixCssTokenSpan(Flat.data(), FlatCount); }

  // Reads a style sheet a stretch of whole top-level rules at a time, so that the rules are read
  // back while their tokens are still in the cache. BeginSheet prepares text (blocks laid out as
  // TokenizeBlocks(text, true) lays them out); topLevel: CDO and CDC at the top level stand between
  // rules, as the sheet's rule reader skips them there. Each NextRules gives the top-level tokens
  // of the next stretch, which ends just after a top-level brace block (so no rule runs on into the
  // next stretch but a long one, below) or at the end of the text; false once the text is used up.
  // The tokens, their children and the side text are valid until the next call. Unlike
  // TokenizeBlocks, the children of a style rule's brace block hold no whitespace, at any depth:
  // declarations are read without it. A style rule is a rule at a rule-list level (the top level,
  // or the block of an at-rule named media, supports or layer standing at one) whose first token is
  // not an at-keyword; it runs to its brace block, an at-rule to ";" or its brace block. A
  // top-level style rule whose body runs to many thousand tokens is handed out in pieces: a stretch
  // may also end just after a ";" of such a body, where the body's declarations are read no
  // differently whether it ends there or not. The stretch then ends with the rule's brace block,
  // holding the body so far, and BodyGoesOn() is true; the next stretch starts with a brace block,
  // without a prelude, holding more of the same body. Likewise a top-level style rule whose
  // prelude runs to many thousand tokens: a stretch may end just after a "," of its top level;
  // PreludeGoesOn(from) is then true, the stretch's rules from place from on are that prelude so
  // far (its last token the ","), and the next stretch starts with the rest of the prelude.
  void BeginSheet(std::string_view text, bool topLevel);
  bool NextRules(TOrlixCssTokenSpan& rules);
  bool BodyGoesOn() const;
  bool PreludeGoesOn(size_t& from) const;
  // Reads a declaration list (a style attribute) the same way: NextRules then gives its tokens
  // as TokenizeWithoutWhitespace(text) does, in pieces that end just after a ";" of the top
  // level once they run to many thousand tokens.
  void BeginDeclarations(std::string_view text);

  TOrlixCssTokenBuffer();
  ~TOrlixCssTokenBuffer();
  TOrlixCssTokenBuffer(const TOrlixCssTokenBuffer&) = delete;
  TOrlixCssTokenBuffer& operator=(const TOrlixCssTokenBuffer&) = delete;

  // A buffer of this thread that no one else uses now; returned on destruction of the handle.
  class THandle {
   public:
    THandle();
    ~THandle();
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    TOrlixCssTokenBuffer* operator->() const { return Buffer; }
    TOrlixCssTokenBuffer& operator*() const { return *Buffer; }

   private:
    TOrlixCssTokenBuffer* Buffer;
  };

  std::string Source;                   // prepared text and three NUL bytes
  std::string Side;                     // values that needed unescaping
  std::vector<TOrlixCssToken> Scratch;  // a compacted copy (a declaration value without whitespace)

 private:
  TOrlixCssTokenRun Flat;
  size_t FlatCount = 0;
  std::vector<uint32_t> Brackets;  // where in Flat the openers and closers are
  TOrlixCssTokenRun Built;
  std::vector<uint32_t> Match;            // Build's scratch: where blocks end and which bracket follows them
  std::vector<TOrlixCssTokenRun> Levels;  // TokenizeBlocks: the tokens of each nesting level
  struct TSheetReader;
  std::unique_ptr<TSheetReader> Sheet;  // BeginSheet's reading state, kept for the next sheet
};

class TOrlixCssTokenizer {
 public:
  // Reads source (prepared: newlines normalised, three NUL bytes at the end) into out; values
  // that need unescaping go to side. out is grown as needed; returns the number of tokens.
  TOrlixCssTokenizer(const std::string& source, std::string& side) : Source(source), Side(side) {
    Length = static_cast<int32_t>(std::min<size_t>(Source.size() - 3, 0x7FFFFFF0));
  }
  TOrlixCssTokenizer(const TOrlixCssTokenizer&) = delete;
  TOrlixCssTokenizer& operator=(const TOrlixCssTokenizer&) = delete;
  // Also lists where the openers and closers (function tokens among them) are, in brackets.
  size_t TokenizeAll(TOrlixCssTokenRun& out, std::vector<uint32_t>& brackets);
  // Reads source into component values: the tokens of each nesting level in a run of their own,
  // the children of a block a stretch of the next run. Returns the top level.
  // keepSpace: whitespace tokens are kept (else dropped at every depth).
  TOrlixCssTokenSpan TokenizeBlocks(std::vector<TOrlixCssTokenRun>& runs, bool ruleBodiesFree, bool keepSpace = true);

 private:
  // Where a token's value lives until the side text has stopped growing.
  struct TValueRef {
    uint32_t Offset = 0;
    uint32_t Length = 0;
    bool InSide = false;
  };
  uint32_t NextChar();
  void Reconsume();
  uint32_t PeekChar(int32_t skip = 0) const;
  uint32_t PeekDecoded(int32_t skip) const;
  uint8_t ByteAt(int32_t pos) const { return static_cast<uint8_t>(Source[static_cast<size_t>(pos - 1)]); }
  void SkipComments();
  void SkipWhitespace();
  uint32_t ConsumeEscape();
  void ConsumeName(TValueRef& out);
  void AppendSide(TValueRef& ref, uint32_t c);
  void MoveToSide(TValueRef& ref);
  int32_t ConsumeString(uint32_t quote, TValueRef& value);
  float ConsumeNumber(bool& isNumberType);
  int32_t ConsumeNumeric(TOrlixCssToken& t, TValueRef& value);
  int32_t ConsumeIdentLike(TValueRef& value);
  int32_t ConsumeUrl(TValueRef& value);
  void ConsumeBadUrlRest();
  int32_t Dispatch(uint32_t c, TOrlixCssToken& t, TValueRef& value);
  // Whether the source ends in its NUL padding, which stops the plain paths (they scan without a bound).
  bool Padded() const;
  template <bool kPlainPaths>
  size_t Run(void* output);
  friend class TOrlixCssTokenBuffer;

  const std::string& Source;
  std::string& Side;
  int32_t Length = 0;
  int32_t Pos = 1;      // 1-based byte position of the next character
  int32_t LastPos = 1;  // where the last NextChar started
  uint32_t Current = 0;
};

// Newlines normalised, NUL replaced, three NUL bytes appended for look-ahead.
void PrepareCssSource(std::string_view text, std::string& out);
std::string NormalizeCssNewlines(const std::string& text);
// The flat tokens of text in a list of their own.
TOrlixCssTokenList CssTokenize(const std::string& text);
bool CssWouldStartIdent(uint32_t a, uint32_t b, uint32_t c);
bool CssWouldStartNumber(uint32_t a, uint32_t b, uint32_t c);
double CssStrToFloat(std::string_view s);

std::string CssIdentName(const TOrlixCssToken* token);
std::string CssTokenToString(const TOrlixCssToken& token, bool spaced);
std::string CssTokensToString(TOrlixCssTokenSpan tokens, int32_t start, int32_t count, bool spaced);
char MirrorBracket(char c);
