// The native container's readers of references from arbitrary bytes: URL expansion against a
// base (file and http bases), reference resolution, the leading @import rules of a style sheet and
// image sniffing. They must answer something for any text, never crash, and grow their answers
// with the input only. The input is split at its first NUL into a reference and a base.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string url = input.substr(0, nul);
  const std::string base = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  static TOrlixQtCanvas canvas;
  TOrlixNativeContainer host(canvas);
  for (const std::string& b : {base, std::string("https://host/dir/page.html"), std::string("/srv/pages")}) {
    const std::string expanded = host.ExpandUrl(url, b);
    // A file base adds at most the base and one delimiter; an http one the base's parts and "https:".
    Check(expanded.size() <= url.size() * 3 + b.size() + 16);
    host.ResolveReference(url, b);
  }
  TOrlixNativeContainer::PercentDecodePath(input);
  TOrlixNativeContainer::HasFetchScheme(input);
  SniffImageKind(data, size);
  for (const TOrlixCssImport& import : OrlixLeadingImports(input)) Check(import.Url.size() <= input.size());
  return 0;
}
