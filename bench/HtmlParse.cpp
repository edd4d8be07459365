// Parses one HTML file into a tree and frees it, as a program of its own so that its time can be
// set against another parser's process: bench_html_parse FILE.
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/orlix/dom/Orlix.HtmlParser.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_html_parse FILE\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  // One read into a buffer of the file's size, as a parser program reading a file would do.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    std::fprintf(stderr, "cannot size %s\n", argv[1]);
    return 1;
  }
  std::string html(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(html.data(), size)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const auto document = Parse(html);
  // The document always has its html element; freeing the tree is part of the measured work.
  return document->Children.empty() ? 1 : 0;
}
