#include "ui/orlix/css/Orlix.CssPackedTokens.h"

#include <cstring>
#include <vector>

#include "ui/orlix/css/Orlix.CssVariables.h"

// A run is its token count, then each token: its kind (zigzag, as a varint), a flags byte, the
// number's four bytes when they are not all zero, the source text (length and bytes), the value
// (none, a stretch of the text, or length and bytes of its own) and, for a block with children,
// the run of its children.
namespace {

constexpr uint8_t kNumberType = 1;
constexpr uint8_t kIdHash = 2;
constexpr uint8_t kHasNumber = 4;
constexpr uint8_t kValueInText = 8;
constexpr uint8_t kValueOwn = 16;
constexpr uint8_t kHasChildren = 32;

bool HasChildren(const TOrlixCssToken& t) { return t.IsBlock() && !t.Children.empty(); }

// Where the value stands inside the token's source text, as a deep copy of the token shares it.
bool ValueInText(const TOrlixCssToken& t, size_t& offset) {
  const auto v = reinterpret_cast<uintptr_t>(t.Value.data());
  const auto s = reinterpret_cast<uintptr_t>(t.TextData);
  if (t.Value.empty() || t.TextLength == 0 || v < s || v + t.Value.size() > s + t.TextLength) return false;
  offset = v - s;
  return true;
}

// Writes the packed form to Out, or only counts its bytes when Out is null.
struct TPacker {
  char* Out = nullptr;
  size_t Size = 0;
  size_t Tokens = 0;  // at every depth

  void Byte(uint8_t b) {
    if (Out != nullptr) Out[Size] = static_cast<char>(b);
    ++Size;
  }
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      Byte(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    Byte(static_cast<uint8_t>(v));
  }
  void Bytes(const void* data, size_t n) {
    if (Out != nullptr && n != 0) std::memcpy(Out + Size, data, n);
    Size += n;
  }
  void Text(std::string_view s) {
    Varint(s.size());
    Bytes(s.data(), s.size());
  }
  void Token(const TOrlixCssToken& t) {
    ++Tokens;
    uint32_t number = 0;
    std::memcpy(&number, &t.Number, sizeof number);
    size_t offset = 0;
    const bool inText = ValueInText(t, offset);
    uint8_t flags = (t.IsNumberType ? kNumberType : 0) | (t.IsIdHash ? kIdHash : 0) | (number != 0 ? kHasNumber : 0) |
                    (HasChildren(t) ? kHasChildren : 0);
    if (inText)
      flags |= kValueInText;
    else if (!t.Value.empty())
      flags |= kValueOwn;
    const int32_t kind = t.Kind;
    Varint((static_cast<uint32_t>(kind) << 1) ^ static_cast<uint32_t>(kind >> 31));
    Byte(flags);
    if (number != 0) Bytes(&number, sizeof number);
    Text(t.Text());
    if (inText) {
      Varint(offset);
      Varint(t.Value.size());
    } else if (!t.Value.empty()) {
      Text(t.Value);
    }
    if (HasChildren(t)) Run(t.Children);
  }
  void Run(TOrlixCssTokenSpan tokens) {
    Varint(tokens.size());
    for (const auto& t : tokens) Token(*t);
  }
};

// Reads the packed form back. Tokens and texts point into the packed bytes.
struct TReader {
  const char* At;

  uint8_t Byte() { return static_cast<uint8_t>(*At++); }
  uint64_t Varint() {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = Byte();
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  }
  std::string_view Text() {
    const size_t n = Varint();
    const std::string_view s(At, n);
    At += n;
    return s;
  }
  // One token without its children; hasChildren tells whether a run of them follows.
  TOrlixCssToken Token(bool& hasChildren) {
    const auto zigzag = static_cast<uint32_t>(Varint());
    TOrlixCssToken t(static_cast<int32_t>((zigzag >> 1) ^ (0u - (zigzag & 1))));
    const uint8_t flags = Byte();
    t.IsNumberType = (flags & kNumberType) != 0;
    t.IsIdHash = (flags & kIdHash) != 0;
    if ((flags & kHasNumber) != 0) {
      std::memcpy(&t.Number, At, sizeof t.Number);
      At += sizeof t.Number;
    }
    const std::string_view text = Text();
    t.SetText(text);
    if ((flags & kValueInText) != 0) {
      const size_t offset = Varint();
      t.Value = text.substr(offset, Varint());
    } else if ((flags & kValueOwn) != 0) {
      t.Value = Text();
    }
    hasChildren = (flags & kHasChildren) != 0;
    return t;
  }
  // The run into storage from Next on, its children's runs after it, as a deep copy lays them out.
  TOrlixCssTokenSpan Run(TOrlixCssToken*& next) {
    const size_t count = Varint();
    TOrlixCssToken* region = next;
    next += count;
    for (size_t i = 0; i < count; ++i) {
      bool hasChildren = false;
      region[i] = Token(hasChildren);
      if (hasChildren) region[i].Children = Run(next);
    }
    return TOrlixCssTokenSpan(region, count);
  }
  // Appends the run as CssTokensToString gives it.
  void RunText(bool spaced, std::string& out) {
    const size_t count = Varint();
    for (size_t i = 0; i < count; ++i) {
      if (spaced && i > 0) out += ' ';
      bool hasChildren = false;
      const TOrlixCssToken t = Token(hasChildren);
      if (!t.IsBlock()) {
        out += t.Text();
        continue;
      }
      const char open = static_cast<char>(-t.Kind - 100);
      if (t.Kind == ctkFunctionBlock)
        out.append(t.Value).append(1, '(');
      else
        out += open;
      if (hasChildren) RunText(spaced, out);
      out += t.Kind == ctkFunctionBlock ? ')' : MirrorBracket(open);
    }
  }
};

}  // namespace

TOrlixCssPackedTokens::TOrlixCssPackedTokens(TOrlixCssTokenSpan tokens) : FTopCount(tokens.size()) {
  FDeepCount = CountTokensDeep(tokens, 0, FDepth);
  FContainsUrl = TokensContainUrl(tokens);
  // Measured first, then written: the bytes take exactly their room, never a grown buffer's.
  TPacker measure;
  measure.Run(tokens);
  FTotalCount = measure.Tokens;
  FBytes.resize(measure.Size);
  TPacker write{FBytes.data()};
  write.Run(tokens);
}

TOrlixCssTokenList TOrlixCssPackedTokens::Unpack() const {
  std::vector<TOrlixCssToken> storage(FTotalCount);
  TOrlixCssToken* next = storage.data();
  TReader reader{FBytes.data()};
  return TOrlixCssTokenList(reader.Run(next));
}

std::string TOrlixCssPackedTokens::ToString(bool spaced) const {
  std::string out;
  TReader reader{FBytes.data()};
  reader.RunText(spaced, out);
  return out;
}
