// Tables, rows and cells: their legacy presentational attributes become declarations of their own
// style, and the cells take padding and borders from their table's cellpadding, border and rules.
#pragma once

#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"

class TOrlixElTable : public TOrlixHtmlTag {
 public:
  // A pool of its own: larger than a plain tag element, whose pool it cannot use, and a page may
  // hold thousands.
  ORLIX_POOLED_OBJECT(TOrlixElTable)
  using TOrlixHtmlTag::TOrlixHtmlTag;
  // Only captions, column groups and row groups become children.
  bool AppendChild(TOrlixElement* element) override;
  // Reads what the cells take from the table's attributes also when the table's own declared
  // style is built later (or never: see TOrlixHtmlTag::MakesDeclaredStyleLate).
  void ParseAttributes() override;
  void MapAttributes() override;

  std::string Rules, CellPadding, Border;

 private:
  void ReadCellAttributes();
};

class TOrlixElTr : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void MapAttributes() override;
};

// td and th.
class TOrlixElTd : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void MapAttributes() override;
};
