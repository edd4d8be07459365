// Compact descriptions of CSS tokens for table-driven tests.
#pragma once

#include <sstream>
#include <string>

#include "ui/orlix/css/Orlix.CssTokenizer.h"

// Declared ahead because this function and DescribeCssTokens call each other to walk nested
// blocks.
inline std::string DescribeCssToken(const TOrlixCssToken& t);

// The component values of a style sheet's text, built as the style sheet builds them (a
// top-level rule body does not count towards the nesting limit).
inline TOrlixCssTokenList CssSheetComponents(const std::string& text) {
  TOrlixCssTokenBuffer::THandle buffer;
  buffer->Tokenize(text);
  // The list is made while the handle still holds the buffer, and has to stand on its own once the
  // handle is gone.
  return TOrlixCssTokenList(buffer->Build(true));
}

// An empty list gives "", and "a,b" gives "ident(a) ',' ident(b)".
inline std::string DescribeCssTokens(TOrlixCssTokenSpan list) {
  std::string out;
  for (const auto& t : list) {
    if (!out.empty()) out += ' ';
    out += DescribeCssToken(*t);
  }
  return out;
}

// A stream prints six significant digits by default, so 1e30 comes out as "1e+30" and 1500 as
// "1500".
inline std::string CssNumberText(float n) {
  std::ostringstream s;
  s << n;
  return s.str();
}

// An "f" after a number shows IsNumberType: "12" gives num(12), but "1.5e3" gives num(1500f).
// Percentages don't show the flag.
inline std::string DescribeCssToken(const TOrlixCssToken& t) {
  switch (t.Kind) {
    case ctkWhitespace:
      return "ws";
    case ctkEof:
      return "eof";
    case ctkCdc:
      return "cdc";
    case ctkCdo:
      return "cdo";
    case ctkDimension:
      return "dim(" + CssNumberText(t.Number) + (t.IsNumberType ? "f," : ",") + t.Value + ")";
    case ctkPercentage:
      return "pct(" + CssNumberText(t.Number) + ")";
    case ctkNumber:
      return "num(" + CssNumberText(t.Number) + (t.IsNumberType ? "f" : "") + ")";
    case ctkBadUrl:
      return "badurl";
    case ctkUrl:
      return "url(" + t.Value + ")";
    case ctkBadString:
      return "badstr";
    case ctkString:
      return "str(" + t.Value + ")";
    case ctkHash:
      return std::string(t.IsIdHash ? "idhash(" : "hash(") + t.Value + ")";
    case ctkAtKeyword:
      return "at(" + t.Value + ")";
    case ctkFunction:
      return "fn(" + t.Value + ")";
    case ctkIdent:
      return "ident(" + t.Value + ")";
    case ctkFunctionBlock:
      return t.Value + "{" + DescribeCssTokens(t.Children) + "}";
    case ctkParenBlock:
      return "({" + DescribeCssTokens(t.Children) + "}";
    case ctkBracketBlock:
      return "[{" + DescribeCssTokens(t.Children) + "}";
    case ctkBraceBlock:
      return "{{" + DescribeCssTokens(t.Children) + "}";
    default:
      // The remaining kinds are punctuation, whose Kind is the character itself.
      return std::string("'") + static_cast<char>(t.Kind) + "'";
  }
}
