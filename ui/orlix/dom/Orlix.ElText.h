// Text runs, white-space runs and comments: the leaves of the element tree. A run's computed style
// is its parent's with display inline-text, which is how selector and style code skip it.
#pragma once

#include <string>

#include "ui/orlix/dom/Orlix.Element.h"

class TOrlixElText : public TOrlixElement {
 public:
  TOrlixElText(TOrlixDocument* document, const std::string& text);
  bool IsText() const override { return true; }
  std::string GetText() const override { return Text; }
  void SetText(const std::string& text) override { Text = text; }
  void AppendTextContent(std::string& text) const override { text += Text; }
  void ComputeStyles(bool recursive) override;
  std::string GetDebugName() const override { return "text"; }

 protected:
  std::string Text;
};

class TOrlixElSpace : public TOrlixElText {
 public:
  using TOrlixElText::TOrlixElText;
  bool IsSpace() const override { return true; }
  bool IsCollapsibleSpace() const override;
  bool IsLineBreak() const override { return Text == "\n" && !IsCollapsibleSpace(); }
  std::string GetDebugName() const override { return "space"; }
};

class TOrlixElComment : public TOrlixElement {
 public:
  using TOrlixElement::TOrlixElement;
  bool IsComment() const override { return true; }
  void AppendData(const std::string& text) override { Text += text; }
  std::string GetText() const override { return Text; }
  void ComputeStyles(bool) override { Css->Display = 0; }
  std::string GetDebugName() const override { return "comment"; }

 private:
  std::string Text;
};
