// The plain element kinds that draw nothing of their own: they turn legacy presentational
// attributes into declarations, talk to the host (style sheets, links, title, base URL) or keep
// their content as data (script, style).
#pragma once

#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

// Keeps its CSS text as data (text runs that are not ordinary children) and hands it, with its
// media attribute, to the document; it takes no part in the cascade and is never shown.
class TOrlixElStyle : public TOrlixElement {
 public:
  using TOrlixElement::TOrlixElement;
  // Text runs are kept; any other child is refused.
  bool AppendChild(TOrlixElement* element) override;
  int32_t GetTagId() const override;
  std::string GetTagName() const override { return "style"; }
  // Only "media" is kept.
  void SetAttr(const std::string& name, const std::string& value) override;
  void ComputeStyles(bool) override;
  void ParseAttributes() override;
  const std::vector<TOrlixElement*>& GetTextChildren() const { return TextChildren; }

 private:
  std::vector<TOrlixElement*> TextChildren;  // owned by the document
  std::string Media;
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
  // A script never takes part in layout.
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem*) override;
  const std::string& GetScriptText() const { return Text; }

 private:
  std::string Text;
};

// The font element's size attribute as a font-size keyword: 1..7 or +n/-n around 3.
std::string LegacyFontSize(const std::string& value);
