// Feeds arbitrary bytes to the small XML reader, to the DOCTYPE entity expansion and to the SVG
// sniffing. Bad input must end in no document or a tree within the depth limit: never a crash, a
// hang or an allocation beyond the entity budget.
#include <cstdlib>
#include <string>

#include "ui/orlix/svg/Orlix.SimpleXml.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int Depth(const TDOMNode* n) {
  int deepest = 0;
  for (const TDOMNode* c = n->FirstChild; c; c = c->NextSibling) {
    Check(c->ParentNode == n);
    if (c->NodeType == ntElement) deepest = std::max(deepest, Depth(c));
  }
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)IsSvgText(text);
  if (std::unique_ptr<TXMLDocument> doc = ParseXml(text)) Check(Depth(doc->DocumentElement.get()) <= kXmlMaxDepth + 1);
  const size_t before = text.size();
  ExpandSvgEntities(text);
  Check(text.size() <= before + size_t(kSvgEntityBudget));
  (void)ParseXml(text);
  return 0;
}
