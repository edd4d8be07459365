// Arbitrary bytes through the HTML tokenizer and tree builder: every input must give a tree whose
// links agree (each child's parent is the node that lists it), within the parser's bounds, and
// format without trouble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ui/orlix/dom/Orlix.HtmlTreeText.h"

namespace {

void CheckLinks(const TOrlixHtmlNode& document) {
  std::vector<const TOrlixHtmlNode*> work{&document};
  while (!work.empty()) {
    const TOrlixHtmlNode* n = work.back();
    work.pop_back();
    for (const TOrlixHtmlNode* child : n->Children) {
      if (child->Parent != n || child->Kind == nkDocument) std::abort();
      if ((child->Kind == nkText || child->Kind == nkWhitespace) && child->Data.empty()) std::abort();
      work.push_back(child);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto document = Parse(html);
  CheckLinks(*document);
  (void)ParseToTreeText(html);
  return 0;
}
