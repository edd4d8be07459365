// The HTML tokenizer: turns the UTF-8 text of a document into tokens for the tree builder,
// following the tokenization section of the WHATWG HTML standard (its states, temporary buffer,
// appropriate end tag and last start tag name). It reports no parse errors: every error case takes
// the standard's recovery and nothing else happens. Character references are consumed by one
// routine instead of the standard's character reference states, and a "<" inside a comment is
// plain comment text (the comment text that results is the same).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

enum TOrlixTokenKind : uint8_t { tkDoctype, tkStartTag, tkEndTag, tkComment, tkCharacter, tkEof };

struct TOrlixHtmlAttribute {
  std::string Name;  // ASCII lower case
  std::string Value;
};

// A character token holds a run of characters that the tree builder treats alike: either all
// HTML white space (tab, LF, FF, space) or none of it, never U+0000. CodePoint is the first
// character. U+0000 read in the data state is a token of its own with empty Data and CodePoint 0.
// Name views the tokenizer's text (the input itself for most tag names), which holds until its
// next NextToken.
struct TOrlixToken {
  TOrlixTokenKind Kind = tkEof;
  std::string_view Name;  // tag name (ASCII lower case) or DOCTYPE name
  std::string PublicId;
  std::string SystemId;
  bool ForceQuirks = false;
  bool SelfClosing = false;
  std::vector<TOrlixHtmlAttribute> Attributes;  // source order, first occurrence of each name
  std::string Data;                             // comment text, or the UTF-8 text of a character token
  int32_t CodePoint = 0;
};

enum class TOrlixTokenizerState : uint8_t {
  Data,
  Rcdata,
  Rawtext,
  ScriptData,
  Plaintext,
  TagOpen,
  EndTagOpen,
  TagName,
  RcdataLessThan,
  RcdataEndTagOpen,
  RcdataEndTagName,
  RawtextLessThan,
  RawtextEndTagOpen,
  RawtextEndTagName,
  ScriptDataLessThan,
  ScriptDataEndTagOpen,
  ScriptDataEndTagName,
  ScriptDataEscapeStart,
  ScriptDataEscapeStartDash,
  ScriptDataEscaped,
  ScriptDataEscapedDash,
  ScriptDataEscapedDashDash,
  ScriptDataEscapedLessThan,
  ScriptDataEscapedEndTagOpen,
  ScriptDataEscapedEndTagName,
  ScriptDataDoubleEscapeStart,
  ScriptDataDoubleEscaped,
  ScriptDataDoubleEscapedDash,
  ScriptDataDoubleEscapedDashDash,
  ScriptDataDoubleEscapedLessThan,
  ScriptDataDoubleEscapeEnd,
  BeforeAttributeName,
  AttributeName,
  AfterAttributeName,
  BeforeAttributeValue,
  AttributeValueDoubleQuoted,
  AttributeValueSingleQuoted,
  AttributeValueUnquoted,
  AfterAttributeValueQuoted,
  SelfClosingStartTag,
  BogusComment,
  MarkupDeclarationOpen,
  CommentStart,
  CommentStartDash,
  Comment,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  Doctype,
  BeforeDoctypeName,
  DoctypeName,
  AfterDoctypeName,
  AfterDoctypePublicKeyword,
  BeforeDoctypePublicIdentifier,
  DoctypePublicIdentifierDoubleQuoted,
  DoctypePublicIdentifierSingleQuoted,
  AfterDoctypePublicIdentifier,
  BetweenDoctypePublicAndSystemIdentifiers,
  AfterDoctypeSystemKeyword,
  BeforeDoctypeSystemIdentifier,
  DoctypeSystemIdentifierDoubleQuoted,
  DoctypeSystemIdentifierSingleQuoted,
  AfterDoctypeSystemIdentifier,
  BogusDoctype,
  CdataSection,
};

class TOrlixTokenizer {
 public:
  explicit TOrlixTokenizer(std::string_view text);

  // Fills token with the next complete token; after the end of the input always tkEof.
  void NextToken(TOrlixToken& token);
  // The tree builder switches to RCDATA, RAWTEXT, script data or PLAINTEXT after inserting the
  // element of such a start tag.
  void SetState(TOrlixTokenizerState state) { State = state; }
  // Whether "<![CDATA[" opens a CDATA section (the adjusted current node is foreign).
  void SetCdataAllowed(bool allowed) { CdataAllowed = allowed; }

 private:
  static constexpr int32_t Eof = -1;

  // The next character, CR LF and a lone CR as LF; plain ASCII is read here, the rest by
  // ConsumeOther. Inline in every state: a call costs as much as the read of a plain byte.
  [[gnu::always_inline]] int32_t Consume() {
    if (!Reconsume && Pos < Input.size()) {
      const auto b = static_cast<uint8_t>(Input[Pos]);
      if (b < 0x80 && b != '\r') {
        ++Pos;
        return Current = b;
      }
    }
    return ConsumeOther();
  }
  int32_t ConsumeOther();
  void ReconsumeIn(TOrlixTokenizerState state) {
    Reconsume = true;
    State = state;
  }
  bool LookAhead(std::string_view word, bool ignoreCase);
  // The input from byte from (no more than its size) to its end, without substr's check.
  std::string_view InputFrom(size_t from) const { return {Input.data() + from, Input.size() - from}; }
  // Consumes a character reference after "&"; answers the number of code points (0, 1 or 2).
  int ConsumeCharacterReference(int32_t allowed, bool inAttribute, uint32_t cps[2]);

  void EmitChar(TOrlixToken& token, int32_t c);
  void EmitText(TOrlixToken& token, std::string_view text);
  // Emits c and the following characters of its kind that the state would emit one by one.
  void EmitRun(TOrlixToken& token, int32_t c, bool stopAtAmpersand, bool stopAtLessThan);
  void EmitCharacterReference(TOrlixToken& token);
  void EmitTag(TOrlixToken& token);
  void EmitComment(TOrlixToken& token);
  void EmitDoctype(TOrlixToken& token);
  void EmitEof(TOrlixToken& token);

  void StartTag(bool isStart);
  void StartAttribute();
  void FinishAttribute();
  // Appends c, just consumed in a name state, lowered (U+FFFD for NUL), with the plain bytes
  // of the byte class cls that follow it.
  void AppendName(std::string& to, int32_t c, uint8_t cls);
  // The same for the tag name: a run of plain lower-case bytes that starts the name is kept as a
  // view of the input, so that most tag names are never copied; anything else goes to the buffer.
  void AppendTagName(int32_t c);
  void PushTagName(int32_t c);
  void MoveTagNameToBuffer();
  void AppendAttributeValueReference(int32_t allowed);
  bool IsAppropriateEndTag() const { return !LastStartTag.empty() && LastStartTag == TagName; }
  // The end-tag-name states of RCDATA, RAWTEXT and script data share their rules.
  bool EndTagNameStep(TOrlixToken& token, int32_t c, TOrlixTokenizerState fallback);
  void NewDoctype(bool forceQuirks);

  std::string_view Input;
  size_t Pos = 0;  // 0-based index of the next unread byte
  TOrlixTokenizerState State = TOrlixTokenizerState::Data;
  bool Reconsume = false;
  int32_t Current = Eof;
  bool CdataAllowed = false;

  std::string_view TagName;  // a view of the input or of TagNameBuffer
  std::string TagNameBuffer;
  bool TagNameInBuffer = false;
  bool TagIsStart = true;
  bool TagSelfClosing = false;
  std::vector<TOrlixHtmlAttribute> TagAttributes;
  std::unordered_set<std::string> TagAttributeNames;  // filled once a tag has more than 16
  bool AttributeOpen = false;
  std::string AttrName, AttrValue;
  std::string CommentText;
  std::string DoctypeName, DoctypePublicId, DoctypeSystemId;
  bool DoctypeForceQuirks = false, DoctypeHasPublic = false, DoctypeHasSystem = false;
  std::string TempBuffer;
  std::string_view LastStartTag;  // a view of the input or of LastStartTagBuffer
  std::string LastStartTagBuffer;
};
