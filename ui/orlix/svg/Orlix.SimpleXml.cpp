/*
 * Turns SVG text into a tree of nodes in one forward pass, with a single read position that the
 * parser's methods share and move on. ParseXml drops a byte-order mark and runs the parser, which
 * skips the prolog and reads one root element. ParseElement and ParseContent then call each other,
 * one pair of calls per nesting level, until the depth limit hands over to a skipping loop that
 * needs no recursion. Whatever follows the root's end is not read.
 */
#include "ui/orlix/svg/Orlix.SimpleXml.h"

#include <cstring>

#include "ui/orlix/dom/Orlix.Utils.h"

// Only children_ owns nodes; the parent, sibling, first and last pointers merely refer to them, so
// nothing else is freed here.
TDOMNode::~TDOMNode() {
  // Children first to last; the depth limit of the reader bounds the recursion.
  for (auto& c : children_) c.reset();
}

// Child must not be null, since its links are written before ownership moves into children_. The
// node itself stays at its address when the vector grows, which keeps the raw pointers valid.
void TDOMNode::AppendChild(std::unique_ptr<TDOMNode> Child) {
  TDOMNode* c = Child.get();
  c->ParentNode = this;
  c->PreviousSibling = LastChild;
  c->NextSibling = nullptr;
  if (LastChild != nullptr) LastChild->NextSibling = c;
  if (FirstChild == nullptr) FirstChild = c;
  LastChild = c;
  children_.push_back(std::move(Child));
}

// Returns a reference into AttrValues, or to one shared empty string, so an absent attribute looks
// the same as an empty one; HasAttribute tells them apart.
const std::string& TDOMElement::GetAttribute(std::string_view Name) const {
  static const std::string kEmpty;
  for (size_t i = 0; i < AttrNames.size(); ++i) {
    if (AttrNames[i] == Name) return AttrValues[i];
  }
  return kEmpty;
}

bool TDOMElement::HasAttribute(std::string_view Name) const {
  for (const std::string& n : AttrNames) {
    if (n == Name) return true;
  }
  return false;
}

namespace {

// Counts control characters as blanks too. Without the unsigned cast, UTF-8 bytes from 0x80 up
// would be negative where char is signed, and would pass as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Makes "xlink:href" into "href"; an element carrying both spellings then has two attributes of
// one name, and GetAttribute finds the earlier.
std::string StripPrefix(std::string name) {
  const size_t colon = name.find(':');
  if (colon != std::string::npos) name.erase(0, colon + 1);
  return name;
}

bool IsBlankText(std::string_view s) {
  for (char c : s) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

// Folds only ASCII letters of the first argument; the second must already be in lower case.
bool SameLower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// Appends the decoded reference (the name between "&" and ";"); false leaves it to the caller to
// keep the reference as written.
bool DecodeEntity(std::string_view name, std::string& out) {
  if (name == "lt") return out += '<', true;
  if (name == "gt") return out += '>', true;
  if (name == "amp") return out += '&', true;
  if (name == "quot") return out += '"', true;
  if (name == "apos") return out += '\'', true;
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = uint32_t(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = uint32_t(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = uint32_t(c - 'A' + 10);
    } else {
      // One bad digit voids the whole number, and the zero makes the reference stay as written,
      // just as "&#0;" does.
      value = 0;
      break;
    }
    value = value * (hex ? 16 : 10) + d;
    // Pinning the value just above the Unicode range keeps the next step, at most 0x110000 * 16 +
    // 15, within 32 bits, so a long run of digits cannot wrap round to a valid character.
    if (value > 0x10FFFF) value = 0x110000;  // held there while reading
  }
  if (value == 0) return false;
  // Surrogates and values beyond Unicode become U+FFFD, the replacement character, as UTF-8 cannot
  // carry them.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  Utf8AppendChar(out, value);
  return true;
}

class TXmlParser {
 public:
  explicit TXmlParser(std::string_view text) : text_(text) {}

  std::unique_ptr<TXMLDocument> Parse() {
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return nullptr;
      if (Matches("<?")) {
        SkipPast("?>", 2);
      } else if (Matches("<!--")) {
        SkipPast("-->", 4);
      } else if (Matches("<!")) {
        SkipDeclaration();
      } else {
        break;
      }
    }
    std::unique_ptr<TDOMElement> root = ParseElement();
    if (!root) return nullptr;
    auto doc = std::make_unique<TXMLDocument>();
    doc->DocumentElement = std::move(root);
    return doc;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Cur() const { return text_[pos_]; }
  // Near the end of the input the comparison sees a shorter piece and fails. pos_ may equal the
  // text's size but must not exceed it, or compare throws.
  bool Matches(std::string_view s) const { return text_.compare(pos_, s.size(), s) == 0; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Cur())) ++pos_;
  }
  // Moves past the next occurrence of s (searched from skip bytes on), or to the end.
  void SkipPast(std::string_view s, size_t skip) {
    // Skipping the opener keeps its own characters from serving as the terminator: in "<!-->" the
    // dashes do not also close the comment.
    const size_t at = text_.find(s, std::min(pos_ + skip, text_.size()));
    pos_ = at == std::string_view::npos ? text_.size() : at + s.size();
  }
  // Counts angle brackets, so the inner declarations of "<!DOCTYPE svg [<!ENTITY a 'b'>]>" take
  // the depth to 2 and back to 1, and only the last ">" ends it.
  void SkipDeclaration() {
    int depth = 0;
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (c == '<') ++depth;
      if (c == '>' && --depth <= 0) return;
    }
  }
  std::string ReadName() {
    const size_t start = pos_;
    while (!AtEnd()) {
      const char c = Cur();
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '=' || c == '>') break;
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }
  // Reads up to stop, which is left unread, and decodes references on the way. In "a &lt; b" the
  // run "a " is copied, "lt" becomes "<", and the scan resumes after the semicolon.
  std::string ReadText(char stop) {
    std::string out;
    while (!AtEnd() && Cur() != stop) {
      // A plain scan: find_first_of looks each byte up in the set, several times slower.
      size_t runEnd = pos_;
      while (runEnd < text_.size() && text_[runEnd] != stop && text_[runEnd] != '&') ++runEnd;
      out.append(text_.substr(pos_, runEnd - pos_));
      pos_ = runEnd;
      if (AtEnd() || Cur() == stop) break;
      // At "&": a reference needs ";" within 32 bytes, before the stop, "<" or a blank.
      size_t semi = std::string_view::npos;
      for (size_t i = pos_ + 1; i < text_.size() && i <= pos_ + 1 + kXmlMaxEntityName; ++i) {
        const char c = text_[i];
        if (c == ';') {
          semi = i;
          break;
        }
        if (c == stop || c == '<' || static_cast<unsigned char>(c) < 33) break;
      }
      if (semi == std::string_view::npos) {
        // No usable reference starts here, so the ampersand stands for itself and reading goes on
        // right behind it.
        out += '&';
        ++pos_;
        continue;
      }
      const std::string_view name = text_.substr(pos_ + 1, semi - pos_ - 1);
      if (!DecodeEntity(name, out)) out.append(text_.substr(pos_, semi - pos_ + 1));
      pos_ = semi + 1;
    }
    return out;
  }
  std::string ReadQuoted() {
    SkipBlanks();
    // Without an opening quote the value is empty and nothing but blanks is consumed.
    if (AtEnd() || (Cur() != '"' && Cur() != '\'')) return {};
    const char q = text_[pos_++];
    std::string v = ReadText(q);
    if (!AtEnd()) ++pos_;
    return v;
  }

  std::unique_ptr<TDOMElement> ParseElement() {
    if (AtEnd() || Cur() != '<') return nullptr;
    ++pos_;
    std::string name = ReadName();
    if (name.empty()) return nullptr;
    auto el = std::make_unique<TDOMElement>();
    el->TagName = StripPrefix(std::move(name));
    while (!AtEnd() && Cur() != '/' && Cur() != '>') {
      SkipBlanks();
      if (AtEnd() || Cur() == '/' || Cur() == '>') break;
      std::string an = ReadName();
      if (an.empty()) {
        // Blanks, "/" and ">" are ruled out above, so a stray "=" is what gives an empty name;
        // stepping over it keeps the loop moving.
        ++pos_;
        continue;
      }
      an = StripPrefix(std::move(an));
      SkipBlanks();
      std::string value;
      if (!AtEnd() && Cur() == '=') {
        ++pos_;
        value = ReadQuoted();
      } else {
        // An attribute without "=" gets its own name as value: "hidden" reads as hidden="hidden".
        value = an;
      }
      // Both lists grow together, because GetAttribute pairs them by index.
      el->AttrNames.push_back(std::move(an));
      el->AttrValues.push_back(std::move(value));
    }
    bool empty = false;
    if (!AtEnd() && Cur() == '/') {
      empty = true;
      ++pos_;
    }
    if (!AtEnd() && Cur() == '>') ++pos_;
    if (empty) return el;
    // The root sees depth_ 0, so an element at level 257 sees 256: it is kept with its attributes,
    // but its content is passed over.
    if (depth_ < kXmlMaxDepth) {
      ++depth_;
      ParseContent(*el);
      --depth_;
    } else {
      SkipContent();
    }
    return el;
  }

  void AddText(TDOMElement& el, std::string text) {
    auto node = std::make_unique<TDOMNode>();
    node->NodeType = ntText;
    node->NodeValue = std::move(text);
    el.AppendChild(std::move(node));
  }

  // Comments and CDATA must be tested before the plain "<!", which matches them as well and would
  // end at the first balanced ">".
  void ParseContent(TDOMElement& el) {
    // Blank runs between elements are dropped as mere layout, but inside text and tspan they are
    // spaces between words.
    const bool keepBlanks = SameLower(el.TagName, "text") || SameLower(el.TagName, "tspan");
    while (!AtEnd()) {
      if (Matches("</")) {
        // Any end tag closes the innermost open element, whatever its name.
        pos_ += 2;
        ReadName();
        SkipPast(">", 0);
        return;
      }
      if (Matches("<!--")) {
        SkipPast("-->", 4);
      } else if (Matches("<![CDATA[")) {
        pos_ += 9;
        const size_t end = text_.find("]]>", pos_);
        std::string raw(text_.substr(pos_, (end == std::string_view::npos ? text_.size() : end) - pos_));
        pos_ = end == std::string_view::npos ? text_.size() : end + 3;
        // CDATA is taken literally: no references are decoded, and blank content is kept.
        if (!raw.empty()) AddText(el, std::move(raw));
      } else if (Matches("<?")) {
        SkipPast("?>", 2);
      } else if (Matches("<!")) {
        SkipDeclaration();
      } else if (Cur() == '<') {
        if (std::unique_ptr<TDOMElement> child = ParseElement()) el.AppendChild(std::move(child));
      } else {
        std::string text = ReadText('<');
        if (text.empty()) continue;
        if (!IsBlankText(text) || keepBlanks) AddText(el, std::move(text));
      }
    }
  }

  // Passes one start tag, ignoring any ">" inside a quoted attribute value, which would otherwise
  // end the tag early.
  void SkipQuotedTag() {
    char quote = 0;
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return;
      }
    }
  }

  void SkipContent() {
    // Starts at 1 for the element whose start tag has just been read, so its own end tag brings
    // the count to 0. A tag ending in "/>" adds nothing.
    int depth = 1;
    while (depth > 0 && !AtEnd()) {
      if (Matches("</")) {
        --depth;
        SkipPast(">", 2);
      } else if (Matches("<!--")) {
        SkipPast("-->", 4);
      } else if (Matches("<![CDATA[")) {
        SkipPast("]]>", 9);
      } else if (Matches("<?")) {
        SkipPast("?>", 2);
      } else if (Matches("<!")) {
        SkipDeclaration();
      } else if (Cur() == '<') {
        SkipQuotedTag();
        const bool closed = pos_ >= 2 && text_[pos_ - 1] == '>' && text_[pos_ - 2] == '/';
        if (!closed) ++depth;
      } else {
        ++pos_;
      }
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::unique_ptr<TXMLDocument> ParseXml(std::string_view Text) {
  if (Text.size() >= 3 && std::memcmp(Text.data(), "\xEF\xBB\xBF", 3) == 0) Text.remove_prefix(3);
  if (Text.empty()) return nullptr;
  return TXmlParser(Text).Parse();
}
