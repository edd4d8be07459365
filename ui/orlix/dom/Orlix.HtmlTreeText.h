// The parse tree as text, in the format of the public HTML tree-construction test suites: one node
// per line, "| " and two spaces per level below the document; elements as <name> (foreign ones as
// <svg name> or <math name>), their attributes one level deeper as name="value" sorted by name,
// text as "text" with adjacent text merged, comments as <!-- text -->, the DOCTYPE as
// <!DOCTYPE name> (with "public" "system" when either is given). Used by the developer tool and the
// tests.
#pragma once

#include <string>
#include <string_view>

#include "ui/orlix/dom/Orlix.HtmlParser.h"

// The tree of a parsed document, without a DOCTYPE line (the parse tree keeps none).
std::string FormatHtmlTree(const TOrlixHtmlNode& document);
// Parses the text and formats its tree, with the DOCTYPE line where the standard's tree would hold
// the DOCTYPE node.
std::string ParseToTreeText(std::string_view html);
