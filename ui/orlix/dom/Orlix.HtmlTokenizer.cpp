/*
 * Splits HTML text into tokens, one for each call of NextToken, which runs a state machine over
 * the input until an emitter has filled the caller's token. The state, the read position and the
 * half-built tag, comment or doctype live in the object between calls. A character that belongs to
 * the next state is handed back with ReconsumeIn. Runs of plain bytes in text, names and quoted
 * values are copied at once, while bytes with rules of their own go through the states one by one.
 * Nothing here leads from Data into the RCDATA, RAWTEXT, script or plaintext states: they have to
 * be selected from outside after the start tag that calls for them.
 */
#include "ui/orlix/dom/Orlix.HtmlTokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/orlix/dom/Orlix.HtmlEntities.h"
#include "ui/orlix/dom/Orlix.Utils.h"

using S = TOrlixTokenizerState;

namespace {

// CR is missing because ConsumeOther has already turned it into LF by the time a state sees the
// character. Code that looks at raw input bytes must test for CR itself.
constexpr bool IsWhite(int32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
constexpr bool IsUpper(int32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(int32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(int32_t c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsHtmlDigit(int32_t c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnum(int32_t c) { return IsAlpha(c) || IsHtmlDigit(c); }
constexpr bool IsHex(int32_t c) { return IsHtmlDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr int32_t Lower(int32_t c) { return IsUpper(c) ? c + 32 : c; }

// Writes a code point as UTF-8, with a short path for ASCII.
void Append(std::string& s, int32_t c) {
  if (c >= 0 && c < 0x80)
    s.push_back(static_cast<char>(c));
  else
    Utf8AppendChar(s, static_cast<uint32_t>(c));
}

// Byte classes of the runs that the name and quoted value states copy at once.
enum : uint8_t {
  kTagNameByte = 1,       // a tag name takes it as it is (lowered): ASCII other than white space, '/', '>', CR, NUL
  kAttrNameByte = 2,      // an attribute name likewise: also not '='
  kDoubleQuotedByte = 4,  // a double-quoted value copies it: ASCII other than '"', '&', CR, NUL
  kSingleQuotedByte = 8,  // a single-quoted value likewise, with '\'' for '"'
  kUpperByte = 16,        // 'A' to 'Z'
};

// Built at compile time. The loop covers 1 to 127 only, so NUL and every byte of a multi-byte
// character have no class and end any run. The classes overlap: '=' may stand in a tag name but
// not in an attribute name, and a space belongs to both quoted classes but to neither name class.
constexpr auto ByteClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 1; b < 0x80; ++b) {
    const bool ends = IsWhite(b) || b == '\r';
    uint8_t c = 0;
    if (!ends && b != '/' && b != '>') c |= kTagNameByte;
    if (!ends && b != '/' && b != '>' && b != '=') c |= kAttrNameByte;
    if (b != '&' && b != '\r') {
      if (b != '"') c |= kDoubleQuotedByte;
      if (b != '\'') c |= kSingleQuotedByte;
    }
    if (IsUpper(b)) c |= kUpperByte;
    t[static_cast<size_t>(b)] = c;
  }
  return t;
}();

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The length of the run of bytes of the class at the start of text.
size_t RunOf(std::string_view text, uint8_t cls) {
  size_t i = 0;
  while (i < text.size() && (ByteClasses[static_cast<uint8_t>(text[i])] & cls) != 0) ++i;
  return i;
}

// The length of the run of name bytes of the class at the start of text; seen receives the
// classes of its bytes.
size_t NameRunOf(std::string_view text, uint8_t cls, uint8_t& seen) {
  size_t n = 0;
  seen = 0;
  for (; n < text.size(); ++n) {
    const uint8_t c = ByteClasses[static_cast<uint8_t>(text[n])];
    if ((c & cls) == 0) break;
    seen |= c;
  }
  return n;
}

// Appends the run, lowered. Names are a few bytes and seldom have capitals: they are copied as
// they are and lowered after.
void AppendLowered(std::string& to, std::string_view run, uint8_t seen) {
  const size_t at = to.size();
  to.append(run);
  // Only the part just appended is lowered; what was in the string before stays as it is.
  if ((seen & kUpperByte) != 0) {
    char* out = to.data();
    for (size_t i = at; i < to.size(); ++i) out[i] = LowerAscii(out[i]);
  }
}

// Appends the run of name bytes of the class at the start of text, lowered; answers its length.
size_t AppendLoweredRun(std::string& to, std::string_view text, uint8_t cls) {
  uint8_t seen;
  const size_t n = NameRunOf(text, cls, seen);
  AppendLowered(to, std::string_view(text.data(), n), seen);
  return n;
}

// The length of the run at the start of text that a quoted attribute value copies as it is:
// ASCII other than the quote, '&', CR and NUL. A style attribute is a hundred bytes and more:
// where the input has sixteen bytes left they are tested at once (a run ends within them or
// they all belong to it), the rest byte by byte. Out of line: inlined, it costs the tokenizer's
// loop more at every token than it saves.
[[gnu::noinline]] size_t PlainQuotedRun(std::string_view text, char quote) {
  size_t i = 0;
#if defined(__SSE2__)
  // Each compare yields 0xFF in matching bytes and the mask collects one bit for each byte, so the
  // lowest set bit is the index of the first byte that ends the run. A text of 40 plain bytes
  // takes two blocks of 16 and leaves 8 to the table.
  const __m128i q = _mm_set1_epi8(quote), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, q), _mm_cmpeq_epi8(x, amp)),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, zero)));
    // A byte of 0x80 and above (a multi-byte character) has its high bit set: it ends the run too.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stop, x)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  // Both ways must stop at the same bytes: a change to the quoted classes in the table needs the
  // same change in the compares above.
  return i + RunOf(text.substr(i), quote == '"' ? kDoubleQuotedByte : kSingleQuotedByte);
}

// A tag has at most this many attributes before duplicates are found through a hash set.
constexpr size_t LinearAttributeScan = 16;
// A named reference never reads more than this many characters past "&".
constexpr size_t MaxReferenceName = 33;

}  // namespace

// The text is not copied. Tag names can point straight into it, so it has to stay alive and
// unchanged while the tokenizer is in use.
TOrlixTokenizer::TOrlixTokenizer(std::string_view text) : Input(text) {}

// Gives the next character, and repeats Current without moving when a state has handed it back. At
// the end of the input Pos stays where it is, so further calls keep answering Eof.
int32_t TOrlixTokenizer::ConsumeOther() {
  if (Reconsume) {
    Reconsume = false;
    return Current;
  }
  if (Pos >= Input.size()) return Current = Eof;
  const auto b = static_cast<uint8_t>(Input[Pos]);
  if (b < 0x80) {
    ++Pos;
    if (b == '\r') {
      // CR LF and a lone CR both come out as one LF. Pos moves past both bytes of the pair, or the
      // LF would be delivered again.
      if (Pos < Input.size() && Input[Pos] == '\n') ++Pos;
      return Current = '\n';
    }
    return Current = b;
  }
  // Utf8ReadChar counts positions from one, hence the step up before the call and down after it.
  size_t p = Pos + 1;
  Current = static_cast<int32_t>(Utf8ReadChar(Input, p));
  Pos = p - 1;
  return Current;
}

// Tests for word at Pos and steps over it only if all of it is there; on failure nothing has
// moved, so several words can be tried in turn. The subtraction relies on Pos never passing the
// end of the input.
bool TOrlixTokenizer::LookAhead(std::string_view word, bool ignoreCase) {
  if (Input.size() - Pos < word.size()) return false;
  const std::string_view here = Input.substr(Pos, word.size());
  if (ignoreCase ? !SameTextAscii(here, word) : here != word) return false;
  Pos += word.size();
  return true;
}

// Reads what follows "&" and answers how many code points it put into cps: 0, 1 or 2. With 0, Pos
// is back just after "&", so the caller writes a literal "&" and the rest is read as ordinary
// characters. allowed is a character that directly after "&" means no reference, such as the
// closing quote of a value.
int TOrlixTokenizer::ConsumeCharacterReference(int32_t allowed, bool inAttribute, uint32_t cps[2]) {
  const size_t start = Pos;  // just after "&"
  if (Pos >= Input.size()) return 0;
  const auto first = static_cast<uint8_t>(Input[Pos]);
  if (first == allowed || (first != '#' && !IsAlnum(first))) return 0;

  if (first == '#') {
    ++Pos;
    bool hex = false;
    if (Pos < Input.size() && (Input[Pos] == 'x' || Input[Pos] == 'X')) {
      hex = true;
      ++Pos;
    }
    const auto isDigit = [&](size_t i) {
      return i < Input.size() &&
             (hex ? IsHex(static_cast<uint8_t>(Input[i])) : IsHtmlDigit(static_cast<uint8_t>(Input[i])));
    };
    // Without a digit, "#" and a possible "x" are given back too: "&#z" stays as it is written.
    if (!isDigit(Pos)) {
      Pos = start;
      return 0;
    }
    uint32_t value = 0;
    for (; isDigit(Pos); ++Pos) {
      const auto c = static_cast<uint8_t>(Input[Pos]);
      const uint32_t digit = IsHtmlDigit(c) ? c - '0' : (Lower(c) - 'a' + 10);
      // The value sticks at 0x110000, one above the last code point, so any number of digits can
      // follow without overflow. All digits are still consumed. For "&#x41;" the value goes 4,
      // then 65.
      if (value < 0x110000) value = std::min<uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    // The semicolon is optional after a number, but taken if present.
    if (Pos < Input.size() && Input[Pos] == ';') ++Pos;
    cps[0] = NumericReferenceToCodePoint(value);
    return 1;
  }

  // A named reference: the longest name of the list, with the ';' or one the standard accepts
  // without it.
  size_t matchEnd = 0;
  bool matchHasSemicolon = false;
  // Two records are needed: data is filled by each try, match keeps the last name that was
  // accepted.
  TOrlixEntityData match, data;
  size_t i = Pos;
  // Names are tried at every length, so a longer match replaces a shorter one. In "&notit;" the
  // legacy name "not" is accepted after three letters, "notit" is no name, and the result is the
  // sign for "not" followed by the text "it;".
  while (i < Input.size() && i - Pos < MaxReferenceName) {
    const auto c = static_cast<uint8_t>(Input[i]);
    if (c == ';') {
      if (FindNamedReference(Input.substr(Pos, i - Pos), data)) {
        match = data;
        matchEnd = i + 1;
        matchHasSemicolon = true;
      }
      break;
    }
    if (!IsAlnum(c)) break;
    ++i;
    const std::string_view name = Input.substr(Pos, i - Pos);
    if (FindNamedReference(name, data) && IsLegacyReferenceName(name)) {
      match = data;
      matchEnd = i;
    }
  }
  if (matchEnd == 0) return 0;
  // In an attribute value a name without a semicolon counts only if neither '=' nor a letter or
  // digit follows. This keeps query strings whole: in "?a=1&copy=2" the "&copy" stays text.
  if (inAttribute && !matchHasSemicolon && matchEnd < Input.size()) {
    const auto next = static_cast<uint8_t>(Input[matchEnd]);
    if (next == '=' || IsAlnum(next)) return 0;
  }
  Pos = matchEnd;
  cps[0] = match.First;
  if (match.Second == 0) return 1;
  cps[1] = match.Second;
  return 2;
}

// Fills a character token with a single character: Data holds its UTF-8 form, CodePoint its
// number.
void TOrlixTokenizer::EmitChar(TOrlixToken& token, int32_t c) {
  token.Kind = tkCharacter;
  token.Data.clear();
  Append(token.Data, c);
  token.CodePoint = c;
}

// For literal text that the states held back, such as "</". The text must not be empty, since its
// first byte becomes the CodePoint.
void TOrlixTokenizer::EmitText(TOrlixToken& token, std::string_view text) {
  token.Kind = tkCharacter;
  token.Data.assign(text);
  token.CodePoint = static_cast<uint8_t>(text[0]);  // always ASCII here
}

// Starts a token with c, which has been consumed already, and lengthens it with what follows. A
// token is all white space or has none, so "ab cd" gives "ab", " " and "cd". CodePoint describes
// the first character only, but holds for the whole run as far as white space is concerned. The
// two flags say which characters have a meaning in the calling state.
void TOrlixTokenizer::EmitRun(TOrlixToken& token, int32_t c, bool stopAtAmpersand, bool stopAtLessThan) {
  EmitChar(token, c);
  const bool white = IsWhite(c);
  // Bytes that the state would emit one character at a time and that the tree builder treats like
  // c join this token; anything with rules of its own (CR, NUL, '<', '&') ends it.
  while (Pos < Input.size()) {
    const auto b = static_cast<uint8_t>(Input[Pos]);
    // CR and NUL are left for the next call, where CR is normalised and NUL is handled by the
    // rules of the state.
    if (b == '\r' || b == 0 || (stopAtLessThan && b == '<') || (stopAtAmpersand && b == '&')) break;
    if (b < 0x80) {
      if (IsWhite(b) != white) break;
      token.Data.push_back(static_cast<char>(b));
      ++Pos;
      continue;
    }
    // Characters beyond ASCII are never white space here, so they end a run of white space and
    // continue any other.
    if (white) break;
    size_t p = Pos + 1;
    const uint32_t cp = Utf8ReadChar(Input, p);
    Utf8AppendChar(token.Data, cp);
    Pos = p - 1;
  }
  Current = static_cast<uint8_t>(token.Data.back());  // only its being no EOF matters from here
}

// A reference always makes a token of its own. A reference to two code points has both in Data but
// only the first in CodePoint.
void TOrlixTokenizer::EmitCharacterReference(TOrlixToken& token) {
  uint32_t cps[2];
  const int n = ConsumeCharacterReference(Eof, false, cps);
  if (n == 0) {
    EmitChar(token, '&');
    return;
  }
  EmitChar(token, static_cast<int32_t>(cps[0]));
  if (n == 2) Utf8AppendChar(token.Data, cps[1]);
}

// Clears all that is left of the previous tag. This also discards a tag that was begun and never
// emitted, such as an end tag name in RCDATA that turned out to be text.
void TOrlixTokenizer::StartTag(bool isStart) {
  TagName = {};
  TagNameInBuffer = false;
  TagIsStart = isStart;
  TagSelfClosing = false;
  TagAttributes.clear();
  // Emptying a set costs the size of its bucket table: only a tag with many attributes pays it.
  if (!TagAttributeNames.empty()) TagAttributeNames = {};
  AttributeOpen = false;
}

// Closes the attribute before it first, so at most one is open. The attribute stays open through
// its name and value until the next one starts or the tag is emitted.
void TOrlixTokenizer::StartAttribute() {
  FinishAttribute();
  AttributeOpen = true;
  AttrName.clear();
  AttrValue.clear();
}

// Moves the open attribute into the tag's list. Of several attributes with the same name the first
// wins and later ones are dropped with their values. Calling it with none open does nothing.
void TOrlixTokenizer::FinishAttribute() {
  if (!AttributeOpen) return;
  AttributeOpen = false;
  if (AttrName.empty()) return;  // ASCII lower case already: the name states lower what they append
  if (TagAttributes.size() < LinearAttributeScan) {
    for (const auto& a : TagAttributes)
      if (a.Name == AttrName) return;
  } else {
    // The set is filled only when the list has reached 16 entries: the next attribute enters those
    // 16 names and then its own. From then on insert both tests and records a name, so set and
    // list stay in step.
    if (TagAttributeNames.empty())
      for (const auto& a : TagAttributes) TagAttributeNames.insert(a.Name);
    if (!TagAttributeNames.insert(AttrName).second) return;
  }
  TagAttributes.push_back({std::move(AttrName), std::move(AttrValue)});
  // A moved-from string has no defined content, so both are cleared explicitly.
  AttrName.clear();
  AttrValue.clear();
}

// Appends c and, if it is a plain byte, the rest of its run. c has been consumed already, which is
// why the run is measured from Pos - 1 and Pos moves by one less than its length: for "href" with
// Pos after 'h' the run is 4 and Pos moves 3. NUL becomes U+FFFD, and other characters go in one
// by one, lowered.
void TOrlixTokenizer::AppendName(std::string& to, int32_t c, uint8_t cls) {
  // A plain byte just read from the input starts a run that is copied at once.
  if (c > 0 && c < 0x80 && (ByteClasses[static_cast<size_t>(c)] & cls) != 0 && Pos > 0 &&
      static_cast<uint8_t>(Input[Pos - 1]) == c) {
    Pos += AppendLoweredRun(to, InputFrom(Pos - 1), cls) - 1;
    return;
  }
  Append(to, c == 0 ? 0xFFFD : Lower(c));
}

// Like AppendName, but avoids a copy where it can: a name that is one run without capitals is kept
// as a view of the input. A capital, a NUL, a character beyond ASCII or a second run moves it into
// TagNameBuffer.
void TOrlixTokenizer::AppendTagName(int32_t c) {
  if (c > 0 && c < 0x80 && (ByteClasses[static_cast<size_t>(c)] & kTagNameByte) != 0 && Pos > 0 &&
      static_cast<uint8_t>(Input[Pos - 1]) == c) {
    const std::string_view text = InputFrom(Pos - 1);
    uint8_t seen;
    const size_t n = NameRunOf(text, kTagNameByte, seen);
    Pos += n - 1;
    // The view is possible only for the first piece of the name; later pieces must be joined to
    // what is there.
    if (TagName.empty() && (seen & kUpperByte) == 0) {
      TagName = std::string_view(text.data(), n);
      return;
    }
    MoveTagNameToBuffer();
    AppendLowered(TagNameBuffer, std::string_view(text.data(), n), seen);
    TagName = TagNameBuffer;
    return;
  }
  PushTagName(c == 0 ? 0xFFFD : Lower(c));
}

void TOrlixTokenizer::PushTagName(int32_t c) {
  MoveTagNameToBuffer();
  Append(TagNameBuffer, c);
  // Set again after each append, because the buffer may have moved to new memory and its length
  // has changed.
  TagName = TagNameBuffer;
}

// Copies the part of the name read so far and makes the buffer its home for the rest of this tag.
// Further calls do nothing, so they cannot overwrite what was appended since.
void TOrlixTokenizer::MoveTagNameToBuffer() {
  if (TagNameInBuffer) return;
  TagNameBuffer.assign(TagName);
  TagNameInBuffer = true;
}

// Adds a reference inside a value, or a plain "&" if there is none. allowed is the character that
// would end the value: its quote, or '>' when it is unquoted.
void TOrlixTokenizer::AppendAttributeValueReference(int32_t allowed) {
  uint32_t cps[2];
  const int n = ConsumeCharacterReference(allowed, true, cps);
  if (n == 0) {
    AttrValue.push_back('&');
    return;
  }
  Utf8AppendChar(AttrValue, cps[0]);
  if (n == 2) Utf8AppendChar(AttrValue, cps[1]);
}

// Closes the last attribute and fills the token from the tag. It leaves the machine in Data
// whatever state it came from, so a special text state has to be set after this token is
// delivered. An end tag leaves LastStartTag alone.
void TOrlixTokenizer::EmitTag(TOrlixToken& token) {
  FinishAttribute();
  token.Kind = TagIsStart ? tkStartTag : tkEndTag;
  token.Name = TagName;
  token.SelfClosing = TagSelfClosing;
  // NextToken has emptied the token's list before, so the swap hands back an empty list that keeps
  // its memory.
  token.Attributes.swap(TagAttributes);  // the token's old list (emptied) serves the next tag
  TagAttributes.clear();
  token.Data.clear();
  if (TagIsStart) {
    // The next tag reuses the name's buffer, not the input: only a name read into it is copied.
    if (TagNameInBuffer) {
      LastStartTagBuffer.assign(TagName);
      LastStartTag = LastStartTagBuffer;
    } else {
      LastStartTag = TagName;
    }
  }
  State = S::Data;
}

void TOrlixTokenizer::EmitComment(TOrlixToken& token) {
  token.Kind = tkComment;
  token.Data = std::move(CommentText);
  CommentText.clear();
  State = S::Data;
  // The end of the input finished the comment but has not been reported yet; handing it back makes
  // the next call deliver the Eof token.
  if (Current == Eof) Reconsume = true;
}

// Resets the doctype fields; it has to run before any character of a new doctype is stored, or
// parts of an earlier one would remain.
void TOrlixTokenizer::NewDoctype(bool forceQuirks) {
  DoctypeName.clear();
  DoctypePublicId.clear();
  DoctypeSystemId.clear();
  DoctypeForceQuirks = forceQuirks;
  DoctypeHasPublic = DoctypeHasSystem = false;
}

void TOrlixTokenizer::EmitDoctype(TOrlixToken& token) {
  token.Kind = tkDoctype;
  token.Name = DoctypeName;
  token.PublicId = DoctypePublicId;
  token.SystemId = DoctypeSystemId;
  token.ForceQuirks = DoctypeForceQuirks;
  token.Data.clear();
  State = S::Data;
  // As with comments, an end of input that closed the doctype is kept for the next call.
  if (Current == Eof) Reconsume = true;
}

// Since Pos remains at the end of the input, calling NextToken again gives another Eof token.
void TOrlixTokenizer::EmitEof(TOrlixToken& token) {
  token.Kind = tkEof;
  token.Data.clear();
  token.CodePoint = 0;
  State = S::Data;
  Reconsume = false;
  Current = Eof;
}

// One step of the end tag name states in RCDATA, RAWTEXT and script text. It answers true when the
// token is filled and false when the loop should go on. Only an end tag that IsAppropriateEndTag
// accepts is a tag; anything else becomes text again and is continued in fallback.
bool TOrlixTokenizer::EndTagNameStep(TOrlixToken& token, int32_t c, TOrlixTokenizerState fallback) {
  if (IsWhite(c) && IsAppropriateEndTag()) {
    State = S::BeforeAttributeName;
    return false;
  }
  if (c == '/' && IsAppropriateEndTag()) {
    State = S::SelfClosingStartTag;
    return false;
  }
  if (c == '>' && IsAppropriateEndTag()) {
    EmitTag(token);
    return true;
  }
  if (IsAlpha(c)) {
    // The name is kept twice: lowered for the comparison, and as written in TempBuffer for the
    // case that it turns out to be text.
    PushTagName(Lower(c));
    TempBuffer.push_back(static_cast<char>(c));
    return false;
  }
  // In a title, "</B>" comes out as the text "</B", and the '>' is read again in the fallback
  // state as ordinary text.
  std::string text = "</";
  text += TempBuffer;
  EmitText(token, text);
  ReconsumeIn(fallback);
  return true;
}

// Fills token with the next token. The loop goes round as long as a state only changes the
// machine, and ends when one emits. Only the fields reset here and those the emitter sets are
// current: Name, for example, can still hold the value of an earlier tag when the token is text,
// so Kind has to be looked at first.
void TOrlixTokenizer::NextToken(TOrlixToken& token) {
  token.Attributes.clear();
  token.SelfClosing = false;
  token.ForceQuirks = false;
  while (true) {
    switch (State) {
      case S::Data: {
        const int32_t c = Consume();
        if (c == '&') return EmitCharacterReference(token);
        if (c == '<') {
          State = S::TagOpen;
          break;
        }
        // NUL is passed on in a token with empty Data and CodePoint 0, leaving its treatment to
        // the consumer. The other text states, apart from CDATA, replace it with U+FFFD at once.
        if (c == 0) {
          token.Kind = tkCharacter;
          token.Data.clear();
          token.CodePoint = 0;
          return;
        }
        if (c == Eof) return EmitEof(token);
        return EmitRun(token, c, true, true);
      }
      case S::Rcdata: {
        const int32_t c = Consume();
        if (c == '&') return EmitCharacterReference(token);
        if (c == '<') {
          State = S::RcdataLessThan;
          break;
        }
        if (c == 0) return EmitChar(token, 0xFFFD);
        if (c == Eof) return EmitEof(token);
        return EmitRun(token, c, true, true);
      }
      case S::Rawtext:
      case S::ScriptData: {
        const int32_t c = Consume();
        if (c == '<') {
          // State is read on the right before it is assigned, so the two shared labels can still
          // be told apart.
          State = State == S::Rawtext ? S::RawtextLessThan : S::ScriptDataLessThan;
          break;
        }
        if (c == 0) return EmitChar(token, 0xFFFD);
        if (c == Eof) return EmitEof(token);
        // References are not decoded in these two states, so '&' may stay inside a run.
        return EmitRun(token, c, false, true);
      }
      case S::Plaintext: {
        const int32_t c = Consume();
        if (c == 0) return EmitChar(token, 0xFFFD);
        if (c == Eof) return EmitEof(token);
        // Nothing ends plaintext but the end of the input; neither '<' nor '&' stops a run.
        return EmitRun(token, c, false, false);
      }
      case S::TagOpen: {
        const int32_t c = Consume();
        if (c == '!') {
          State = S::MarkupDeclarationOpen;
        } else if (c == '/') {
          State = S::EndTagOpen;
        } else if (IsAlpha(c)) {
          StartTag(true);
          State = S::TagName;
          // The first letter is taken here directly, so a plain name is usually complete after
          // this one call.
          AppendTagName(c);
        } else if (c == '?') {
          CommentText.clear();
          // The '?' is handed back so that it becomes the first character of the comment.
          ReconsumeIn(S::BogusComment);
        } else {
          // A '<' that opens nothing is text: "<3" gives '<', and the 3 is read again in Data.
          EmitChar(token, '<');
          ReconsumeIn(S::Data);
          return;
        }
        break;
      }
      case S::EndTagOpen: {
        const int32_t c = Consume();
        if (IsAlpha(c)) {
          StartTag(false);
          State = S::TagName;
          AppendTagName(c);
        } else if (c == '>') {
          // "</>" disappears without a token.
          State = S::Data;
        } else if (c == Eof) {
          EmitText(token, "</");
          ReconsumeIn(S::Data);
          return;
        } else {
          CommentText.clear();
          ReconsumeIn(S::BogusComment);
        }
        break;
      }
      case S::TagName: {
        const int32_t c = Consume();
        if (IsWhite(c)) {
          State = S::BeforeAttributeName;
        } else if (c == '/') {
          State = S::SelfClosingStartTag;
        } else if (c == '>') {
          return EmitTag(token);
        } else if (c == Eof) {
          // A tag cut off by the end of the input is dropped; only the Eof token is delivered.
          return EmitEof(token);
        } else {
          AppendTagName(c);
        }
        break;
      }
      case S::RcdataLessThan:
      case S::RawtextLessThan: {
        const int32_t c = Consume();
        const bool rcdata = State == S::RcdataLessThan;
        if (c == '/') {
          // Emptied here because EndTagNameStep appends to it and would otherwise bring back
          // letters of an earlier attempt.
          TempBuffer.clear();
          State = rcdata ? S::RcdataEndTagOpen : S::RawtextEndTagOpen;
          break;
        }
        EmitChar(token, '<');
        ReconsumeIn(rcdata ? S::Rcdata : S::Rawtext);
        return;
      }
      case S::RcdataEndTagOpen:
      case S::RawtextEndTagOpen:
      case S::ScriptDataEndTagOpen:
      case S::ScriptDataEscapedEndTagOpen: {
        const int32_t c = Consume();
        // One block serves four states: from picks both the state that reads the name and the text
        // state to return to when no letter follows.
        const S from = State;
        const S name = from == S::RcdataEndTagOpen       ? S::RcdataEndTagName
                       : from == S::RawtextEndTagOpen    ? S::RawtextEndTagName
                       : from == S::ScriptDataEndTagOpen ? S::ScriptDataEndTagName
                                                         : S::ScriptDataEscapedEndTagName;
        const S text = from == S::RcdataEndTagOpen       ? S::Rcdata
                       : from == S::RawtextEndTagOpen    ? S::Rawtext
                       : from == S::ScriptDataEndTagOpen ? S::ScriptData
                                                         : S::ScriptDataEscaped;
        if (IsAlpha(c)) {
          StartTag(false);
          // The letter is handed back, so that EndTagNameStep records it in both the name and
          // TempBuffer.
          ReconsumeIn(name);
          break;
        }
        EmitText(token, "</");
        ReconsumeIn(text);
        return;
      }
      case S::RcdataEndTagName:
        if (EndTagNameStep(token, Consume(), S::Rcdata)) return;
        break;
      case S::RawtextEndTagName:
        if (EndTagNameStep(token, Consume(), S::Rawtext)) return;
        break;
      case S::ScriptDataEndTagName:
        if (EndTagNameStep(token, Consume(), S::ScriptData)) return;
        break;
      case S::ScriptDataEscapedEndTagName:
        if (EndTagNameStep(token, Consume(), S::ScriptDataEscaped)) return;
        break;
      case S::ScriptDataLessThan: {
        const int32_t c = Consume();
        if (c == '/') {
          TempBuffer.clear();
          State = S::ScriptDataEndTagOpen;
          break;
        }
        if (c == '!') {
          State = S::ScriptDataEscapeStart;
          // "<!" is plain text of the script; only the state records that an escaped part may
          // begin.
          return EmitText(token, "<!");
        }
        EmitChar(token, '<');
        ReconsumeIn(S::ScriptData);
        return;
      }
      case S::ScriptDataEscapeStart:
      case S::ScriptDataEscapeStartDash: {
        const int32_t c = Consume();
        if (c == '-') {
          // After the second dash the state is already the one for two dashes, so "<!-->" in a
          // script opens and closes the escaped part at once.
          State = State == S::ScriptDataEscapeStart ? S::ScriptDataEscapeStartDash : S::ScriptDataEscapedDashDash;
          return EmitChar(token, '-');
        }
        ReconsumeIn(S::ScriptData);
        break;
      }
      case S::ScriptDataEscaped:
      case S::ScriptDataDoubleEscaped: {
        const bool dbl = State == S::ScriptDataDoubleEscaped;
        const int32_t c = Consume();
        if (c == '-') {
          State = dbl ? S::ScriptDataDoubleEscapedDash : S::ScriptDataEscapedDash;
          return EmitChar(token, '-');
        }
        if (c == '<') {
          State = dbl ? S::ScriptDataDoubleEscapedLessThan : S::ScriptDataEscapedLessThan;
          // In the double escaped part '<' is sent at once. In the single escaped part it is held
          // back, because it may begin the end tag of the script.
          if (dbl) return EmitChar(token, '<');
          break;
        }
        if (c == 0) return EmitChar(token, 0xFFFD);
        if (c == Eof) return EmitEof(token);
        // Characters in the escaped parts are sent one at a time, without forming runs.
        EmitChar(token, c);
        return;
      }
      case S::ScriptDataEscapedDash:
      case S::ScriptDataEscapedDashDash:
      case S::ScriptDataDoubleEscapedDash:
      case S::ScriptDataDoubleEscapedDashDash: {
        const bool dbl = State == S::ScriptDataDoubleEscapedDash || State == S::ScriptDataDoubleEscapedDashDash;
        const bool dashDash = State == S::ScriptDataEscapedDashDash || State == S::ScriptDataDoubleEscapedDashDash;
        const int32_t c = Consume();
        if (c == '-') {
          // Further dashes keep the state at two dashes, so "--->" closes the escaped part as
          // "-->" does.
          State = dbl ? S::ScriptDataDoubleEscapedDashDash : S::ScriptDataEscapedDashDash;
          return EmitChar(token, '-');
        }
        if (c == '<') {
          State = dbl ? S::ScriptDataDoubleEscapedLessThan : S::ScriptDataEscapedLessThan;
          if (dbl) return EmitChar(token, '<');
          break;
        }
        // "-->" returns to plain script text from the double escaped part as well as from the
        // single one.
        if (c == '>' && dashDash) {
          State = S::ScriptData;
          return EmitChar(token, '>');
        }
        if (c == Eof) return EmitEof(token);
        // Any other character breaks the row of dashes, so a later '>' no longer closes the part.
        State = dbl ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped;
        return EmitChar(token, c == 0 ? 0xFFFD : c);
      }
      case S::ScriptDataEscapedLessThan: {
        const int32_t c = Consume();
        if (c == '/') {
          TempBuffer.clear();
          State = S::ScriptDataEscapedEndTagOpen;
          break;
        }
        if (IsAlpha(c)) {
          TempBuffer.clear();
          EmitChar(token, '<');
          // The letter is read again by the next state, which collects the word while sending it
          // as text.
          ReconsumeIn(S::ScriptDataDoubleEscapeStart);
          return;
        }
        EmitChar(token, '<');
        ReconsumeIn(S::ScriptDataEscaped);
        return;
      }
      // Decides whether the word after '<' or "</" is "script". In an escaped part, "<script>"
      // switches to double escaped, where "</script>" does not end the script element but only
      // switches back. Any other word leaves the state as it was. All characters are sent as text
      // as they pass.
      case S::ScriptDataDoubleEscapeStart:
      case S::ScriptDataDoubleEscapeEnd: {
        const bool start = State == S::ScriptDataDoubleEscapeStart;
        const int32_t c = Consume();
        if (IsWhite(c) || c == '/' || c == '>') {
          const bool script = TempBuffer == "script";
          State = start ? (script ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped)
                        : (script ? S::ScriptDataEscaped : S::ScriptDataDoubleEscaped);
          return EmitChar(token, c);
        }
        if (IsAlpha(c)) {
          // Lowered for the comparison, unlike in EndTagNameStep, while the token keeps the
          // character as written.
          TempBuffer.push_back(static_cast<char>(Lower(c)));
          return EmitChar(token, c);
        }
        ReconsumeIn(start ? S::ScriptDataEscaped : S::ScriptDataDoubleEscaped);
        break;
      }
      case S::ScriptDataDoubleEscapedLessThan: {
        const int32_t c = Consume();
        if (c == '/') {
          TempBuffer.clear();
          State = S::ScriptDataDoubleEscapeEnd;
          return EmitChar(token, '/');
        }
        ReconsumeIn(S::ScriptDataDoubleEscaped);
        break;
      }
      case S::BeforeAttributeName: {
        const int32_t c = Consume();
        if (IsWhite(c)) break;
        if (c == '/' || c == '>' || c == Eof) {
          ReconsumeIn(S::AfterAttributeName);
        } else if (c == '=') {
          // A '=' where a name should begin is taken as the first character of the name, not as
          // the start of a value.
          StartAttribute();
          AttrName.push_back('=');
          State = S::AttributeName;
        } else {
          // What the attribute name state does with c.
          StartAttribute();
          State = S::AttributeName;
          AppendName(AttrName, c, kAttrNameByte);
        }
        break;
      }
      case S::AttributeName: {
        const int32_t c = Consume();
        if (IsWhite(c) || c == '/' || c == '>' || c == Eof) {
          // The attribute stays open here, because a '=' may still follow after white space.
          ReconsumeIn(S::AfterAttributeName);
        } else if (c == '=') {
          State = S::BeforeAttributeValue;
        } else {
          AppendName(AttrName, c, kAttrNameByte);
        }
        break;
      }
      case S::AfterAttributeName: {
        const int32_t c = Consume();
        if (IsWhite(c)) break;
        if (c == '/') {
          State = S::SelfClosingStartTag;
        } else if (c == '=') {
          // The value goes to the attribute that is still open, so "a = b" means the same as
          // "a=b".
          State = S::BeforeAttributeValue;
        } else if (c == '>') {
          return EmitTag(token);
        } else if (c == Eof) {
          return EmitEof(token);
        } else {
          // Another name begins, so the open attribute is stored with an empty value.
          StartAttribute();
          State = S::AttributeName;
          AppendName(AttrName, c, kAttrNameByte);
        }
        break;
      }
      case S::BeforeAttributeValue: {
        const int32_t c = Consume();
        if (IsWhite(c)) break;
        if (c == '"') {
          State = S::AttributeValueDoubleQuoted;
        } else if (c == '\'') {
          State = S::AttributeValueSingleQuoted;
        } else if (c == '>') {
          // A '=' with nothing behind it leaves an empty value, and the tag is complete.
          return EmitTag(token);
        } else {
          ReconsumeIn(S::AttributeValueUnquoted);
        }
        break;
      }
      case S::AttributeValueDoubleQuoted:
      case S::AttributeValueSingleQuoted: {
        // The quote comes from the state, so it must be read before State changes further down.
        const char quote = State == S::AttributeValueDoubleQuoted ? '"' : '\'';
        const int32_t c = Consume();
        if (c == quote) {
          State = S::AfterAttributeValueQuoted;
        } else if (c == '&') {
          AppendAttributeValueReference(quote);
        } else if (c == 0) {
          Append(AttrValue, 0xFFFD);
        } else if (c == Eof) {
          return EmitEof(token);
        } else {
          // c goes in by itself, as it may be a character beyond ASCII or an LF made from a CR.
          // The run that follows stops at references, CR, NUL and multi-byte characters, and these
          // come back through this state.
          Append(AttrValue, c);
          // Copy plain ASCII at once, as one run, and take the closing quote that usually ends it.
          const size_t run = PlainQuotedRun(InputFrom(Pos), quote);
          AttrValue.append(Input.data() + Pos, run);
          Pos += run;
          if (Pos < Input.size() && Input[Pos] == quote) {
            ++Pos;
            // Keeps Current as Consume would have left it, since the quote was taken without
            // calling it.
            Current = static_cast<uint8_t>(quote);
            State = S::AfterAttributeValueQuoted;
          }
        }
        break;
      }
      case S::AttributeValueUnquoted: {
        const int32_t c = Consume();
        if (IsWhite(c)) {
          State = S::BeforeAttributeName;
        } else if (c == '&') {
          // '/' has no meaning of its own in this state: in "<a href=x/>" the value is "x/" and
          // the tag is not self-closing.
          AppendAttributeValueReference('>');
        } else if (c == '>') {
          return EmitTag(token);
        } else if (c == 0) {
          Append(AttrValue, 0xFFFD);
        } else if (c == Eof) {
          return EmitEof(token);
        } else {
          Append(AttrValue, c);
        }
        break;
      }
      case S::AfterAttributeValueQuoted: {
        const int32_t c = Consume();
        if (IsWhite(c)) {
          State = S::BeforeAttributeName;
        } else if (c == '/') {
          State = S::SelfClosingStartTag;
        } else if (c == '>') {
          return EmitTag(token);
        } else if (c == Eof) {
          return EmitEof(token);
        } else {
          // White space missing after a quoted value does no harm: in a="1"b="2" the b starts an
          // attribute of its own.
          ReconsumeIn(S::BeforeAttributeName);
        }
        break;
      }
      case S::SelfClosingStartTag: {
        const int32_t c = Consume();
        if (c == '>') {
          TagSelfClosing = true;
          return EmitTag(token);
        }
        if (c == Eof) return EmitEof(token);
        // A '/' not followed by '>' is dropped and acts as a separator: "<a/b>" has the attribute
        // b.
        ReconsumeIn(S::BeforeAttributeName);
        break;
      }
      case S::BogusComment: {
        const int32_t c = Consume();
        if (c == '>' || c == Eof) return EmitComment(token);
        Append(CommentText, c == 0 ? 0xFFFD : c);
        break;
      }
      case S::MarkupDeclarationOpen: {
        // This state consumes no character itself; it tries each word at Pos. If none fits, Pos
        // still points just after "<!", and the bogus comment starts there. CDATA is tried only
        // while CdataAllowed is set.
        CommentText.clear();
        if (LookAhead("--", false)) {
          State = S::CommentStart;
        } else if (LookAhead("DOCTYPE", true)) {
          State = S::Doctype;
        } else if (CdataAllowed && LookAhead("[CDATA[", false)) {
          State = S::CdataSection;
        } else {
          State = S::BogusComment;
        }
        break;
      }
      case S::CommentStart: {
        const int32_t c = Consume();
        if (c == '-') {
          State = S::CommentStartDash;
        } else if (c == '>') {
          // "<!-->" is a complete, empty comment, as is "<!--->" in the next state.
          return EmitComment(token);
        } else {
          ReconsumeIn(S::Comment);
        }
        break;
      }
      case S::CommentStartDash: {
        const int32_t c = Consume();
        if (c == '-') {
          State = S::CommentEnd;
        } else if (c == '>' || c == Eof) {
          return EmitComment(token);
        } else {
          // The dash was held back as a possible start of the end mark; now it is known to be
          // content.
          CommentText.push_back('-');
          ReconsumeIn(S::Comment);
        }
        break;
      }
      case S::Comment: {
        const int32_t c = Consume();
        if (c == '-') {
          State = S::CommentEndDash;
        } else if (c == Eof) {
          // An unfinished comment is delivered with the text so far; dashes still held back are
          // not part of it.
          return EmitComment(token);
        } else {
          Append(CommentText, c == 0 ? 0xFFFD : c);
        }
        break;
      }
      case S::CommentEndDash: {
        const int32_t c = Consume();
        if (c == '-') {
          State = S::CommentEnd;
        } else if (c == Eof) {
          return EmitComment(token);
        } else {
          CommentText.push_back('-');
          ReconsumeIn(S::Comment);
        }
        break;
      }
      case S::CommentEnd: {
        const int32_t c = Consume();
        if (c == '>' || c == Eof) return EmitComment(token);
        if (c == '!') {
          State = S::CommentEndBang;
        } else if (c == '-') {
          // With more than two dashes the last two count as the end mark and the earlier ones are
          // content: a comment of "a" closed by "--->" has the text "a-".
          CommentText.push_back('-');
        } else {
          CommentText += "--";
          ReconsumeIn(S::Comment);
        }
        break;
      }
      case S::CommentEndBang: {
        const int32_t c = Consume();
        if (c == '-') {
          // The held back "--!" becomes content, while the new dash may begin another end mark.
          CommentText += "--!";
          State = S::CommentEndDash;
        } else if (c == '>' || c == Eof) {
          return EmitComment(token);
        } else {
          CommentText += "--!";
          ReconsumeIn(S::Comment);
        }
        break;
      }
      case S::Doctype: {
        const int32_t c = Consume();
        if (IsWhite(c)) {
          State = S::BeforeDoctypeName;
        } else if (c == Eof) {
          // No name has been read yet, so the fields are reset here; otherwise the token would
          // carry an earlier doctype.
          NewDoctype(true);
          return EmitDoctype(token);
        } else {
          // White space missing before the name is accepted; the character is read again as its
          // start.
          ReconsumeIn(S::BeforeDoctypeName);
        }
        break;
      }
      case S::BeforeDoctypeName: {
        const int32_t c = Consume();
        if (IsWhite(c)) break;
        if (c == '>' || c == Eof) {
          // A doctype without a name still gives a token, with an empty name and quirks forced.
          NewDoctype(true);
          return EmitDoctype(token);
        }
        NewDoctype(false);
        Append(DoctypeName, c == 0 ? 0xFFFD : Lower(c));
        State = S::DoctypeName;
        break;
      }
      case S::DoctypeName: {
        const int32_t c = Consume();
        if (IsWhite(c)) {
          State = S::AfterDoctypeName;
        } else if (c == '>') {
          return EmitDoctype(token);
        } else if (c == Eof) {
          DoctypeForceQuirks = true;
          return EmitDoctype(token);
        } else {
          Append(DoctypeName, c == 0 ? 0xFFFD : Lower(c));
        }
        break;
      }
      case S::AfterDoctypeName: {
        const int32_t c = Consume();
        if (IsWhite(c)) break;
        if (c == '>') return EmitDoctype(token);
        if (c == Eof) {
          DoctypeForceQuirks = true;
          return EmitDoctype(token);
        }
        // The keyword is read from the current character on.
        const bool ascii = c < 0x80;
        // c has been consumed, so LookAhead is asked for the remaining letters only. If they do
        // not match, Pos has not moved and c can be handed back.
        if (ascii && Lower(c) == 'p' && LookAhead("UBLIC", true)) {
          State = S::AfterDoctypePublicKeyword;
        } else if (ascii && Lower(c) == 's' && LookAhead("YSTEM", true)) {
          State = S::AfterDoctypeSystemKeyword;
        } else {
          DoctypeForceQuirks = true;
          ReconsumeIn(S::BogusDoctype);
        }
        break;
      }
      case S::AfterDoctypePublicKeyword:
      case S::BeforeDoctypePublicIdentifier:
      case S::AfterDoctypeSystemKeyword:
      case S::BeforeDoctypeSystemIdentifier: {
        // The four states differ only in which identifier they expect and whether white space has
        // been seen. Both flags are taken before State is changed.
        const bool pub = State == S::AfterDoctypePublicKeyword || State == S::BeforeDoctypePublicIdentifier;
        const bool afterKeyword = State == S::AfterDoctypePublicKeyword || State == S::AfterDoctypeSystemKeyword;
        const int32_t c = Consume();
        if (IsWhite(c)) {
          if (afterKeyword) State = pub ? S::BeforeDoctypePublicIdentifier : S::BeforeDoctypeSystemIdentifier;
        } else if (c == '"' || c == '\'') {
          if (pub) {
            DoctypePublicId.clear();
            // The flag tells an identifier that is present but empty from one that is absent.
            DoctypeHasPublic = true;
            State = c == '"' ? S::DoctypePublicIdentifierDoubleQuoted : S::DoctypePublicIdentifierSingleQuoted;
          } else {
            DoctypeSystemId.clear();
            DoctypeHasSystem = true;
            State = c == '"' ? S::DoctypeSystemIdentifierDoubleQuoted : S::DoctypeSystemIdentifierSingleQuoted;
          }
        } else if (c == '>' || c == Eof) {
          DoctypeForceQuirks = true;
          return EmitDoctype(token);
        } else {
          DoctypeForceQuirks = true;
          ReconsumeIn(S::BogusDoctype);
        }
        break;
      }
      case S::DoctypePublicIdentifierDoubleQuoted:
      case S::DoctypePublicIdentifierSingleQuoted:
      case S::DoctypeSystemIdentifierDoubleQuoted:
      case S::DoctypeSystemIdentifierSingleQuoted: {
        const bool pub =
            State == S::DoctypePublicIdentifierDoubleQuoted || State == S::DoctypePublicIdentifierSingleQuoted;
        const char quote =
            State == S::DoctypePublicIdentifierDoubleQuoted || State == S::DoctypeSystemIdentifierDoubleQuoted ? '"'
                                                                                                               : '\'';
        std::string& id = pub ? DoctypePublicId : DoctypeSystemId;
        const int32_t c = Consume();
        if (c == quote) {
          State = pub ? S::AfterDoctypePublicIdentifier : S::AfterDoctypeSystemIdentifier;
        } else if (c == '>' || c == Eof) {
          DoctypeForceQuirks = true;
          return EmitDoctype(token);
        } else {
          Append(id, c == 0 ? 0xFFFD : c);
        }
        break;
      }
      case S::AfterDoctypePublicIdentifier:
      case S::BetweenDoctypePublicAndSystemIdentifiers: {
        const int32_t c = Consume();
        if (IsWhite(c)) {
          State = S::BetweenDoctypePublicAndSystemIdentifiers;
        } else if (c == '>') {
          return EmitDoctype(token);
        } else if (c == '"' || c == '\'') {
          DoctypeSystemId.clear();
          DoctypeHasSystem = true;
          State = c == '"' ? S::DoctypeSystemIdentifierDoubleQuoted : S::DoctypeSystemIdentifierSingleQuoted;
        } else if (c == Eof) {
          DoctypeForceQuirks = true;
          return EmitDoctype(token);
        } else {
          DoctypeForceQuirks = true;
          ReconsumeIn(S::BogusDoctype);
        }
        break;
      }
      case S::AfterDoctypeSystemIdentifier: {
        const int32_t c = Consume();
        if (IsWhite(c)) break;
        if (c == '>') return EmitDoctype(token);
        if (c == Eof) {
          DoctypeForceQuirks = true;
          return EmitDoctype(token);
        }
        // Unlike the other ways into BogusDoctype, this one does not force quirks: name and
        // identifiers are complete, and only the rest is ignored.
        ReconsumeIn(S::BogusDoctype);
        break;
      }
      case S::BogusDoctype: {
        const int32_t c = Consume();
        // All up to '>' is skipped. The token carries the fields and the quirks flag as they were
        // set on the way here.
        if (c == '>' || c == Eof) return EmitDoctype(token);
        break;
      }
      case S::CdataSection: {
        const int32_t c = Consume();
        // c is the first bracket, already consumed, and the two bytes after it are checked in the
        // input. In "a]]]>" the first bracket is followed by "]]" and is sent as text; the second
        // is followed by "]>" and ends the section.
        if (c == ']' && Input.substr(Pos, 2) == "]>") {
          Pos += 2;
          State = S::Data;
          break;
        }
        if (c == Eof) return EmitEof(token);
        if (c == 0) {
          token.Kind = tkCharacter;
          token.Data.clear();
          token.CodePoint = 0;
          return;
        }
        return EmitChar(token, c);
      }
    }
  }
}
