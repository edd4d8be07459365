// The plain element kinds that draw nothing of their own: they turn legacy presentational
// attributes into declarations, talk to the host (style sheets, links, title, base URL) or keep
// their content as data (script, style).
#pragma once

#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

// Hands its CSS text and media to the document.
class TOrlixElStyle : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void ParseAttributes() override;
};

// Its text goes to the host as the caption.
class TOrlixElTitle : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void ParseAttributes() override;
};

class TOrlixElBody : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsBody() const override { return true; }
  void MapAttributes() override;
  // The body's overflow belongs to the viewport while the root's is visible.
  void ComputeStyles(bool recursive) override;
};

class TOrlixElBreak : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsLineBreak() const override { return true; }
};

// div, p, ol and ul share the align attribute.
class TOrlixElDiv : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void MapAttributes() override;
};

class TOrlixElPara : public TOrlixElDiv {
 public:
  using TOrlixElDiv::TOrlixElDiv;
};

class TOrlixElOl : public TOrlixElDiv {
 public:
  using TOrlixElDiv::TOrlixElDiv;
  void MapAttributes() override;
};

class TOrlixElUl : public TOrlixElDiv {
 public:
  using TOrlixElDiv::TOrlixElDiv;
  void MapAttributes() override;
};

class TOrlixElFont : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void MapAttributes() override;
};

class TOrlixElHr : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void MapAttributes() override;
};

// A stylesheet link is imported through the host; any other link is reported to it.
class TOrlixElLink : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void ParseAttributes() override;
};

class TOrlixElBase : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void ParseAttributes() override;
};

// Keeps its text as data; its children never join the tree and it never takes part in layout.
class TOrlixElScript : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool AppendChild(TOrlixElement* element) override;
  void ParseAttributes() override {}
  const std::string& GetScriptText() const { return Text; }

 private:
  std::string Text;
};

// The font element's size attribute as a font-size keyword: 1..7 or +n/-n around 3.
std::string LegacyFontSize(const std::string& value);
