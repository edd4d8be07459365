// Developer tool for the Orlix engine (built with the tests, never installed).
//   orlix-tool parse    reads HTML on standard input and prints its parse tree in the format of
//                       the public HTML tree-construction test suites.
//   orlix-tool css      reads a style sheet on standard input and prints its rules: selectors
//                       with specificity, then the typed declarations, one line each.
//   orlix-tool style P  reads HTML on standard input and prints every element with the computed
//                       values of the comma-separated properties P (e.g. display,color,font-size).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.Stylesheet.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.HtmlTreeText.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/paint/Orlix.Container.h"

namespace {

int Usage() {
  std::fputs("usage: orlix-tool parse < file.html\n       orlix-tool css < file.css\n"
      "       orlix-tool style display,color,... < file.html\n", stderr);
  return 2;
}

bool ReadStdin(std::string& text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
  return std::ferror(stdin) == 0;
}

}  // namespace

static int PrintStyles(const char* propertyList) {
  std::string html;
  if (!ReadStdin(html)) {
    std::fputs("orlix-tool: cannot read standard input\n", stderr);
    return 1;
  }
  std::vector<std::string> properties;
  SplitTokens(propertyList, properties, ", ", "", "");
  TOrlixContainer container;
  const auto doc = TOrlixDocument::CreateFromString(html, &container, "", "");
  const std::string text = DocumentStyleText(*doc, properties);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("orlix-tool: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "style") == 0) return PrintStyles(argv[2]);
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "parse") == 0) {
    std::string html;
    if (!ReadStdin(html)) {
      std::fputs("orlix-tool: cannot read standard input\n", stderr);
      return 1;
    }
    const std::string tree = ParseToTreeText(html);
    if (std::fwrite(tree.data(), 1, tree.size(), stdout) != tree.size() || std::fflush(stdout) != 0) {
      std::fputs("orlix-tool: cannot write standard output\n", stderr);
      return 1;
    }
    return 0;
  }
  if (std::strcmp(argv[1], "css") == 0) {
    std::string css;
    if (!ReadStdin(css)) {
      std::fputs("orlix-tool: cannot read standard input\n", stderr);
      return 1;
    }
    TOrlixStylesheet sheet;
    sheet.Parse(css, "", 0);
    const std::string text = StylesheetToText(sheet);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fputs("orlix-tool: cannot write standard output\n", stderr);
      return 1;
    }
    return 0;
  }
  return Usage();
}
