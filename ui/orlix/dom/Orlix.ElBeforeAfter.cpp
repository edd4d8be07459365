/*
 * Turns the CSS content value of a before or after element into child elements: words, white space
 * and images. A string value is built as soon as its style is added, while a token value with
 * var() waits for ComputeStyles, which substitutes and checks it first. Both ways end in
 * SetContent, which parses the value, lets AddText and AddImage append the children, and then
 * decides whether the new or the previous children stay. New children are registered with the
 * document; replaced ones move to RetiredChildren and a render tree rebuild is requested.
 */
#include "ui/orlix/dom/Orlix.ElBeforeAfter.h"

#include "ui/orlix/css/Orlix.CssVariables.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElImage.h"
#include "ui/orlix/dom/Orlix.ElText.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

TOrlixElement* CreateGeneratedElement(TOrlixDocument* document, bool isBefore) {
  TOrlixElement* e = isBefore ? static_cast<TOrlixElement*>(new TOrlixElBefore(document))
                              : static_cast<TOrlixElement*>(new TOrlixElAfter(document));
  if (document) document->AddElement(e);
  return e;
}

bool IsGeneratedCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Splits counter() arguments at commas outside quotes, each trimmed.
std::vector<std::string> SplitArguments(const std::string& text) {
  // Starting with one part means the result is never empty, so callers may read the first argument
  // even of an empty list. The text items, ", " gives two parts, because the comma inside the
  // quotes does not split.
  std::vector<std::string> parts(1);
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      parts.back() += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      parts.back() += c;
    } else if (c == ',') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  for (auto& p : parts) p = TrimChars(p, CssWhiteSpace);
  return parts;
}

// One leading and one trailing quote of either kind come off a url() argument.
std::string UnquoteUrl(std::string url) {
  if (!url.empty() && (url.front() == '"' || url.front() == '\'')) url.erase(0, 1);
  if (!url.empty() && (url.back() == '"' || url.back() == '\'')) url.pop_back();
  return url;
}

}  // namespace

void RegisterGeneratedContent() { GeneratedElementFactory = CreateGeneratedElement; }

// Reads the string whose opening quote is at pos, so pos must be inside the text, and leaves pos
// just after the closing quote. A string that is not closed ends with the text.
std::string ReadCssQuotedString(const std::string& text, size_t& pos) {
  const char quote = text[pos++];
  std::string out;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == quote) {
      ++pos;
      break;
    }
    if (c != '\\') {
      out += c;
      ++pos;
      continue;
    }
    ++pos;
    if (pos >= text.size()) break;
    const char n = text[pos];
    // A backslash before a line break joins the lines: neither reaches the output, and CR LF
    // counts as one break.
    if (n == '\n' || n == '\f') {
      ++pos;
    } else if (n == '\r') {
      ++pos;
      if (pos < text.size() && text[pos] == '\n') ++pos;
    } else if (HexDigitValue(n) >= 0) {
      uint32_t cp = 0;
      int digits = 0;
      // At most six hex digits form one code point, and one white space after them only ends the
      // escape. For \41 B the value is 4 * 16 + 1 = 65, the space is swallowed and the result is
      // AB.
      while (pos < text.size() && digits < 6 && HexDigitValue(text[pos]) >= 0) {
        cp = cp * 16 + static_cast<uint32_t>(HexDigitValue(text[pos]));
        ++pos;
        ++digits;
      }
      // Zero, surrogates and values above 0x10FFFF have no valid UTF-8 form, so U+FFFD takes their
      // place.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
      Utf8AppendChar(out, cp);
      if (pos < text.size() && IsGeneratedCssSpace(text[pos])) {
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
        ++pos;
      }
    } else {
      out += n;
      ++pos;
    }
  }
  return out;
}

TOrlixElBeforeAfterBase::TOrlixElBeforeAfterBase(TOrlixDocument* document, bool isBefore) : TOrlixHtmlTag(document) {
  TagId = isBefore ? osid__tag_before : osid__tag_after;
}

void TOrlixElBeforeAfterBase::ClearBoxes() {
  TOrlixHtmlTag::ClearBoxes();
  for (TOrlixElement* child : Children) child->ClearBoxes();
}

// A fingerprint of the children, which SetContent compares before and after building. The \x01
// marks around an image's src keep it apart from text that happens to read the same.
std::string TOrlixElBeforeAfterBase::GetContentText() const {
  std::string s;
  for (const TOrlixElement* child : Children) {
    if (child->IsText()) {
      child->AppendTextContent(s);
    } else {
      s += '\x01';
      s += child->GetAttr("src", "");
      s += '\x01';
    }
  }
  return s;
}

void TOrlixElBeforeAfterBase::AddStyle(const TOrlixStyle& style) {
  TOrlixHtmlTag::AddStyle(style);
  BuildContent(style);
}

void TOrlixElBeforeAfterBase::AddText(const std::string& text) {
  if (!Document) return;
  size_t i = 0;
  while (i < text.size()) {
    TOrlixElement* e;
    // Each white-space character becomes an element of its own and each run of other bytes one
    // text element, so "a", two spaces and "b" make four children. The separators are ASCII, so a
    // UTF-8 sequence is never cut.
    if (IsGeneratedCssSpace(text[i])) {
      e = new TOrlixElSpace(Document, text.substr(i, 1));
      ++i;
    } else {
      size_t j = i;
      while (j < text.size() && !IsGeneratedCssSpace(text[j])) ++j;
      e = new TOrlixElText(Document, text.substr(i, j - i));
      i = j;
    }
    Document->AddElement(e);
    AppendChild(e);
  }
}

void TOrlixElBeforeAfterBase::ApplyFunction(const std::string& name, const std::string& arguments) {
  if (name == "attr") {
    const std::string attr = AsciiLowerCase(TrimChars(arguments, CssWhiteSpace));
    if (Parent) {
      // The value comes from the parent, the element this content is generated for; a missing or
      // empty attribute adds no child.
      const std::string value = Parent->GetAttr(attr, "");
      if (!value.empty()) AddText(value);
    }
  } else if (name == "counter") {
    const auto args = SplitArguments(arguments);
    AddText(GetCounterText(args[0], args.size() > 1 ? args[1] : std::string()));
  } else if (name == "counters") {
    AddText(GetCountersText(SplitArguments(arguments)));
  } else if (name == "url") {
    AddImage(UnquoteUrl(TrimChars(arguments, CssWhiteSpace)));
  }
}

void TOrlixElBeforeAfterBase::AddImage(const std::string& url) {
  if (url.empty() || !Document) return;
  auto* image = new TOrlixElImage(Document);
  Document->AddElement(image);
  image->SetTagName("img");
  image->SetAttr("src", url);
  image->SetAttr("style", "display:inline-block");
  AppendChild(image);
  // Runs last because the src and style attributes must be in place before they are parsed.
  image->ParseAttributes();
}

void TOrlixElBeforeAfterBase::BuildContent(const TOrlixStyle& style) {
  const TOrlixPropertyValue& v = style.GetProperty(osid_content);
  // A value with var() calls waits for ComputeStyles: the custom properties it reads are known only
  // once the whole cascade has reached this element and its ancestors.
  if (v.Kind == pvkString) SetContent(v.Text(), true);
}

void TOrlixElBeforeAfterBase::ComputeStyles(bool recursive) {
  const TOrlixPropertyValue& content = OwnStyle.GetProperty(osid_content);
  // Done before the base computes styles, so that a recursive pass already meets the new children.
  const bool rebuilt = content.Kind == pvkTokens && content.HasVar && SetContent(VarContent(content), false);
  TOrlixHtmlTag::ComputeStyles(recursive);
  // A pass that is not recursive would leave the children just made without computed styles.
  if (rebuilt && !recursive) {
    for (TOrlixElement* child : Children) child->ComputeStyles(true);
  }
}

std::string TOrlixElBeforeAfterBase::VarContent(const TOrlixPropertyValue& content) const {
  // Substituted as tokens, so that the var() budget and depth limits hold; a call that cannot be
  // replaced stays and makes the value invalid.
  TOrlixCssTokenList tokens = content.CopyTokens();
  std::string baseUrl = content.Text();
  SubstituteTokenVariables(osid_content, tokens, this, baseUrl);
  // The empty result makes SetContent drop the earlier children, since ComputeStyles calls it with
  // keepOldWhenEmpty false.
  if (!IsValidContentValue(tokens)) return std::string();
  return TrimChars(CssTokensToString(tokens, 0, -1, true), CssWhiteSpace);
}

bool TOrlixElBeforeAfterBase::SetContent(const std::string& value, bool keepOldWhenEmpty) {
  // An unchanged value needs no work unless it mentions attr, whose result can change with the
  // parent's attribute while the value's text stays the same.
  if (!Children.empty() && value == Content && AsciiLowerCase(value).find("attr") == std::string::npos) return false;
  const std::string oldImage = GetContentText();
  // The old children are set aside rather than deleted, so they can be put back below.
  // ChildListVersion goes up with every exchange of the list.
  TOrlixPointerList<TOrlixElement> old;
  old.swap(Children);
  ++ChildListVersion;
  // An empty value or one of these keywords produces no children and goes straight to the checks
  // below.
  if (!value.empty() &&
      ListIndexOf(value, "none;normal;open-quote;close-quote;no-open-quote;no-close-quote", -1, ';') < 0) {
    std::string name;
    size_t pos = 0;
    while (pos < value.size()) {
      const char c = value[pos];
      if (c == '"' || c == '\'') {
        // Characters gathered so far were no function name, as no parenthesis followed them.
        name.clear();
        AddText(ReadCssQuotedString(value, pos));
      } else if (c == '(') {
        const std::string fn = AsciiLowerCase(TrimChars(name, CssWhiteSpace));
        const size_t close = value.find(')', pos + 1);
        // A call without a closing parenthesis takes the rest of the value as its arguments and
        // ends the loop.
        const size_t end = close == std::string::npos ? value.size() : close;
        ApplyFunction(fn, value.substr(pos + 1, end - pos - 1));
        pos = close == std::string::npos ? value.size() : close + 1;
        name.clear();
      } else {
        name += c;
        ++pos;
      }
    }
  }
  // Nothing was produced: the previous children return if the caller wants them kept or if there
  // were none. Content is left as it was, so it still describes the children in place.
  if (Children.empty() && (keepOldWhenEmpty || old.empty())) {
    Children.swap(old);
    ++ChildListVersion;
    return false;
  }
  // The new children show the same text and images, so the old elements stay, along with any boxes
  // made for them, and no rebuild is needed. The fresh ones are already registered with the
  // document and are therefore deleted through it.
  if (!old.empty() && !Children.empty() && GetContentText() == oldImage) {
    Content = value;
    TOrlixPointerList<TOrlixElement> fresh;
    fresh.swap(Children);
    ++ChildListVersion;
    Children.swap(old);
    ++ChildListVersion;
    for (TOrlixElement* e : fresh) {
      e->SetParent(nullptr);
      if (Document) Document->DeleteElementTree(e);
    }
    return false;
  }
  Content = value;
  for (TOrlixElement* e : old) {
    // Forgotten by the document so that it does not go on using a replaced element, but kept in
    // RetiredChildren instead of being deleted here.
    if (Document) Document->ForgetElement(e);
    e->SetParent(nullptr);
    RetiredChildren.push_back(e);
  }
  // On the first build there are no old children, so no rebuild is requested.
  if (!old.empty() && Document) Document->RequestRebuild();
  return true;
}
