// The clickable form controls: check boxes, radio buttons, labels and buttons. A check box or radio
// button keeps its checked state and mirrors it in :checked; a label passes its click to its
// control; one click on a control inside a label acts once.
#pragma once

#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

// True only while a check box or radio button passes its click on to its ancestors.
extern bool ControlClickInProgress;

class TOrlixElCheckbox : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsReplaced() const override { return true; }
  void ParseAttributes() override;
  void GetContentSize(TOrlixSize& size, float) const override { size = {16, 16}; }
  void OnClick() override;
  std::string GetDebugName() const override;
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;
  void Toggle();
  bool IsChecked() const { return Checked; }

 protected:
  void SetChecked(bool checked);
  bool Checked = false;
  bool StateRead = false;  // the checked attribute is read once; later restyles keep the state
};

class TOrlixElRadio : public TOrlixElCheckbox {
 public:
  using TOrlixElCheckbox::TOrlixElCheckbox;
  void OnClick() override;
  std::string GetDebugName() const override;
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  // Checks this button and unchecks the others of its group; a checked button stays checked.
  void SelectButton();
  void ClearGroup();
};

class TOrlixElLabel : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void OnClick() override;
};

class TOrlixElButton : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsReplaced() const override { return true; }
  void ParseAttributes() override;
  // The label's width by the font's ch width (the host measures it when drawing) and the line height.
  void GetContentSize(TOrlixSize& size, float availableWidth) const override;
  void OnClick() override;
  std::string GetDebugName() const override { return "button"; }
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;
  // The text content trimmed, "Button" when empty, transformed by text-transform.
  std::string GetLabel() const;
  // The text content trimmed of control characters and spaces, possibly empty.
  std::string GetTrimmedText() const;

 private:
  // The label after the host's text-transform.
  std::string TransformLabel(std::string label) const;
};

// input type submit, reset or button: the label comes from the value attribute or the type.
class TOrlixElInputButton : public TOrlixElButton {
 public:
  using TOrlixElButton::TOrlixElButton;
  void AppendTextContent(std::string& text) const override;
};
