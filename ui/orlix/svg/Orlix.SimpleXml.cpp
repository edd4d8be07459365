#include "ui/orlix/svg/Orlix.SimpleXml.h"

#include <cstdint>
#include <cstring>

#include "ui/orlix/dom/Orlix.Utils.h"

const std::string& TOrlixXmlNode::GetAttr(const std::string& name, const std::string& fallback) const {
  for (const auto& [n, v] : Attributes) {
    if (n == name) return v;
  }
  return fallback;
}

bool TOrlixXmlNode::HasAttr(const std::string& name) const {
  for (const auto& a : Attributes) {
    if (a.first == name) return true;
  }
  return false;
}

namespace {

class TReader {
 public:
  TReader(const char* data, size_t length) : p_(data), end_(data + length) {}

  std::unique_ptr<TOrlixXmlNode> Read() {
    auto document = std::make_unique<TOrlixXmlNode>();
    TOrlixXmlNode* current = document.get();
    int depth = 0;
    while (p_ < end_ && nodes_ < kXmlMaxNodes) {
      if (*p_ != '<') {
        const char* start = p_;
        while (p_ < end_ && *p_ != '<') ++p_;
        if (current != document.get()) AddText(current, Decode(start, p_));
        continue;
      }
      if (Starts("<!--")) {
        if (!SkipPast("-->")) break;
      } else if (Starts("<![CDATA[")) {
        const char* start = p_ + 9;
        const char* close = Find(start, "]]>");
        if (!close) break;
        if (current != document.get()) AddText(current, std::string(start, close));
        p_ = close + 3;
      } else if (Starts("<?")) {
        if (!SkipPast("?>")) break;
      } else if (Starts("<!")) {
        if (!SkipDeclaration()) break;
      } else if (Starts("</")) {
        p_ += 2;
        ReadName();
        if (!SkipPast(">")) break;
        if (current == document.get()) break;
        current = current->Parent;
        --depth;
        if (current == document.get()) break;  // the root element is complete
      } else {
        ++p_;
        bool selfClosing = false;
        auto element = ReadElement(selfClosing);
        if (!element) break;
        if (current == document.get() && !document->Children.empty()) break;  // a second root
        element->Parent = current;
        current->Children.push_back(std::move(element));
        ++nodes_;
        if (!selfClosing) {
          if (depth >= kXmlMaxDepth) break;
          current = current->Children.back().get();
          ++depth;
        } else if (current == document.get()) {
          break;
        }
      }
    }
    if (document->Children.empty()) return nullptr;
    std::unique_ptr<TOrlixXmlNode> root = std::move(document->Children.front());
    root->Parent = nullptr;
    return root;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool IsNameChar(char c) {
    return !IsSpace(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\'';
  }

  bool Starts(const char* s) const {
    const size_t n = std::strlen(s);
    return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
  }

  const char* Find(const char* from, const char* s) const {
    const size_t n = std::strlen(s);
    for (const char* q = from; static_cast<size_t>(end_ - q) >= n; ++q) {
      if (std::memcmp(q, s, n) == 0) return q;
    }
    return nullptr;
  }

  bool SkipPast(const char* s) {
    const char* q = Find(p_, s);
    if (!q) return false;
    p_ = q + std::strlen(s);
    return true;
  }

  // A DOCTYPE or other declaration, with an internal subset in brackets and quoted parts.
  bool SkipDeclaration() {
    p_ += 2;
    int depth = 0;
    while (p_ < end_) {
      const char c = *p_;
      if (c == '"' || c == '\'') {
        const char* close = static_cast<const char*>(std::memchr(p_ + 1, c, static_cast<size_t>(end_ - p_ - 1)));
        if (!close) return false;
        p_ = close + 1;
        continue;
      }
      if (Starts("<!--")) {
        if (!SkipPast("-->")) return false;
        continue;
      }
      ++p_;
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == '>' && depth <= 0) return true;
    }
    return false;
  }

  std::string ReadName() {
    const char* start = p_;
    while (p_ < end_ && IsNameChar(*p_)) ++p_;
    std::string name(start, p_);
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.erase(0, colon + 1);
    return name;
  }

  void SkipSpaces() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  std::unique_ptr<TOrlixXmlNode> ReadElement(bool& selfClosing) {
    auto e = std::make_unique<TOrlixXmlNode>();
    e->Name = ReadName();
    if (e->Name.empty()) return nullptr;
    for (;;) {
      SkipSpaces();
      if (p_ >= end_) return nullptr;
      if (*p_ == '>') {
        ++p_;
        return e;
      }
      if (Starts("/>")) {
        p_ += 2;
        selfClosing = true;
        return e;
      }
      std::string name = ReadName();
      if (name.empty()) return nullptr;
      SkipSpaces();
      if (p_ >= end_ || *p_ != '=') return nullptr;
      ++p_;
      SkipSpaces();
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return nullptr;
      const char quote = *p_++;
      const char* start = p_;
      while (p_ < end_ && *p_ != quote) ++p_;
      if (p_ >= end_) return nullptr;
      e->Attributes.emplace_back(std::move(name), Decode(start, p_));
      ++p_;
    }
  }

  void AddText(TOrlixXmlNode* parent, std::string text) {
    if (text.empty()) return;
    if (!parent->Children.empty() && parent->Children.back()->IsText) {
      parent->Children.back()->Text += text;
      return;
    }
    auto t = std::make_unique<TOrlixXmlNode>();
    t->IsText = true;
    t->Text = std::move(text);
    t->Parent = parent;
    parent->Children.push_back(std::move(t));
    ++nodes_;
  }

  // Text with its entity references replaced; an unknown or broken reference stays as written.
  static std::string Decode(const char* a, const char* b) {
    std::string out;
    out.reserve(static_cast<size_t>(b - a));
    while (a < b) {
      if (*a != '&') {
        out += *a++;
        continue;
      }
      const char* semi = static_cast<const char*>(std::memchr(a, ';', static_cast<size_t>(b - a)));
      if (!semi || semi - a > 12) {
        out += *a++;
        continue;
      }
      const std::string name(a + 1, semi);
      uint32_t code = 0;
      bool ok = true;
      if (name == "amp")
        code = '&';
      else if (name == "lt")
        code = '<';
      else if (name == "gt")
        code = '>';
      else if (name == "quot")
        code = '"';
      else if (name == "apos")
        code = '\'';
      else if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const size_t first = hex ? 2 : 1;
        ok = name.size() > first;
        for (size_t i = first; ok && i < name.size(); ++i) {
          const char c = name[i];
          uint32_t digit = 0;
          if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
          else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
          else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
          else
            ok = false;
          code = code * (hex ? 16 : 10) + digit;
          if (code > 0x10FFFF) ok = false;
        }
        if (ok && (code == 0 || (code >= 0xD800 && code <= 0xDFFF))) code = 0xFFFD;
      } else {
        ok = false;
      }
      if (!ok) {
        out += *a++;
        continue;
      }
      Utf8AppendChar(out, code);
      a = semi + 1;
    }
    return out;
  }

  const char* p_;
  const char* end_;
  size_t nodes_ = 0;
};

}  // namespace

std::unique_ptr<TOrlixXmlNode> ParseXml(const char* data, size_t length) {
  if (!data || length == 0) return nullptr;
  return TReader(data, length).Read();
}
