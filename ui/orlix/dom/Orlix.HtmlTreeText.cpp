/*
 * Walks a parsed HTML tree and writes it out as indented text. Both public functions end in
 * Format, which keeps its own stack of nodes and depths. ParseToTreeText first runs a tokenizer
 * over the same input to find a DOCTYPE and count the comments before it, because the node tree
 * holds neither fact, then parses and passes both to Format.
 */
#include "ui/orlix/dom/Orlix.HtmlTreeText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

void Indent(std::string& out, size_t depth) {
  out += "| ";
  out.append(depth * 2, ' ');
}

bool IsText(const TOrlixHtmlNode* n) { return n->Kind == nkText || n->Kind == nkWhitespace; }

// Both identifiers are written as soon as one is non-empty, so a missing one shows as an empty
// pair of quotes and the two keep their positions.
std::string DoctypeLine(const TOrlixToken& t) {
  std::string line = "<!DOCTYPE " + std::string(t.Name);
  if (!t.PublicId.empty() || !t.SystemId.empty()) line += " \"" + t.PublicId + "\" \"" + t.SystemId + "\"";
  return line + ">";
}

// Formats the document's children; the DOCTYPE line (when given) goes after the first
// commentsBefore children.
std::string Format(const TOrlixHtmlNode& document, const std::string* doctype, size_t commentsBefore) {
  std::string out;
  // Iterative walk: deep trees must not exhaust the stack.
  std::vector<std::pair<const TOrlixHtmlNode*, size_t>> work;  // node, depth
  const auto& top = document.Children;
  // Pushed last to first, so that popping from the back visits the children in document order.
  for (size_t i = top.size(); i-- > 0;) work.emplace_back(top[i], 0);
  size_t topSeen = 0;
  while (!work.empty()) {
    auto [n, depth] = work.back();
    work.pop_back();
    if (depth == 0) {
      // With commentsBefore 2, the line is written when the third top-level child is popped;
      // clearing the pointer keeps it from being written twice.
      if (doctype != nullptr && topSeen == commentsBefore) {
        out += "| " + *doctype + "\n";
        doctype = nullptr;
      }
      ++topSeen;
    }
    Indent(out, depth);
    switch (n->Kind) {
      case nkText:
      case nkWhitespace: {
        out += '"';
        out += n->Data;
        // Merge the text siblings that follow.
        while (!work.empty() && work.back().second == depth && IsText(work.back().first)) {
          out += work.back().first->Data;
          work.pop_back();
          // Merged nodes skip the count at the top of the loop, so they are counted here.
          if (depth == 0) ++topSeen;
        }
        out += "\"\n";
        break;
      }
      case nkComment:
        out += "<!-- " + n->Data + " -->\n";
        break;
      case nkDocument:
        out += "#document\n";
        break;
      case nkElement: {
        out += '<';
        if (n->Namespace == nsSvg) out += "svg ";
        if (n->Namespace == nsMathMl) out += "math ";
        out += n->Name + ">\n";
        // Sorting pointers leaves the node's own attributes in source order.
        std::vector<const TOrlixHtmlAttribute*> attributes;
        for (const auto& a : n->Attributes) attributes.push_back(&a);
        std::sort(attributes.begin(), attributes.end(),
                  [](const TOrlixHtmlAttribute* a, const TOrlixHtmlAttribute* b) { return a->Name < b->Name; });
        for (const auto* a : attributes) {
          Indent(out, depth + 1);
          out += a->Name + "=\"" + a->Value + "\"\n";
        }
        for (size_t i = n->Children.size(); i-- > 0;) work.emplace_back(n->Children[i], depth + 1);
        break;
      }
    }
  }
  // Reached with the line still pending when the document has no child after the counted comments.
  if (doctype != nullptr) out += "| " + *doctype + "\n";
  return out;
}

}  // namespace

std::string FormatHtmlTree(const TOrlixHtmlNode& document) { return Format(document, nullptr, 0); }

std::string ParseToTreeText(std::string_view html) {
  // The DOCTYPE counts only as the first token after leading white space and comments; up to
  // there the tokenizer runs without the tree builder's help, so a separate pass finds it.
  TOrlixTokenizer tokenizer(html);
  TOrlixToken token;
  size_t comments = 0;
  std::string doctype;
  bool haveDoctype = false;
  while (true) {
    tokenizer.NextToken(token);
    if (token.Kind == tkComment) {
      ++comments;
      continue;
    }
    // A character run is all white space or has none, so its first character decides for the whole
    // token.
    if (token.Kind == tkCharacter &&
        (token.CodePoint == ' ' || token.CodePoint == '\t' || token.CodePoint == '\n' || token.CodePoint == '\f'))
      continue;
    if (token.Kind == tkDoctype) {
      doctype = DoctypeLine(token);
      haveDoctype = true;
    }
    break;
  }
  const auto document = Parse(html);
  return Format(*document, haveDoctype ? &doctype : nullptr, comments);
}
