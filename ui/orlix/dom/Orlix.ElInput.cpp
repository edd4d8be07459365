#include "ui/orlix/dom/Orlix.ElInput.h"

#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

bool ControlClickInProgress = false;

namespace {

// Passes a control's click on to its ancestors with the flag set, so that an enclosing label does
// not act on it a second time; the flag is cleared even when a handler throws.
template <class Base>
void BubbleControlClick(Base& control) {
  struct TFlag {
    TFlag() { ControlClickInProgress = true; }
    ~TFlag() { ControlClickInProgress = false; }
  } flag;
  control.Base::OnClick();
}

std::string TrimLabel(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

void RestyleOf(TOrlixElement& e) {
  if (TOrlixDocument* doc = e.GetDocument()) doc->RequestRestyle();
}

}  // namespace

void TOrlixElCheckbox::SetChecked(bool checked) {
  Checked = checked;
  SetPseudoClass(osid_checked, checked);
}

void TOrlixElCheckbox::ParseAttributes() {
  if (!StateRead) {
    StateRead = true;
    SetChecked(HasAttr("checked"));
  }
  if (HasAttr("disabled")) SetPseudoClass(osid_disabled, true);
  TOrlixHtmlTag::ParseAttributes();
}

void TOrlixElCheckbox::Toggle() {
  if (IsDisabled()) return;
  SetChecked(!Checked);
  RestyleOf(*this);
}

void TOrlixElCheckbox::OnClick() {
  Toggle();
  BubbleControlClick<TOrlixHtmlTag>(*this);
}

std::string TOrlixElCheckbox::GetDebugName() const {
  return std::string("input type=\"checkbox\"") + (Checked ? " checked" : "");
}

void TOrlixElRadio::SelectButton() {
  if (IsDisabled() || Checked) return;
  ClearGroup();
  SetChecked(true);
  RestyleOf(*this);
}

void TOrlixElRadio::ClearGroup() {
  const std::string name = GetAttr("name", "");
  if (name.empty()) return;
  TOrlixElement* root = this;
  while (root->GetParent() && root->GetTagId() != osid_form) root = root->GetParent();
  std::vector<TOrlixElement*> stack(root->GetChildren().rbegin(), root->GetChildren().rend());
  while (!stack.empty()) {
    TOrlixElement* e = stack.back();
    stack.pop_back();
    if (auto* radio = dynamic_cast<TOrlixElRadio*>(e); radio && radio != this && radio->GetAttr("name", "") == name) {
      radio->SetChecked(false);
    }
    if (e->GetTagId() == osid_form) continue;  // a nested form is a group of its own
    stack.insert(stack.end(), e->GetChildren().rbegin(), e->GetChildren().rend());
  }
}

void TOrlixElRadio::OnClick() {
  SelectButton();
  BubbleControlClick<TOrlixHtmlTag>(*this);
}

std::string TOrlixElRadio::GetDebugName() const {
  return std::string("input type=\"radio\"") + (Checked ? " checked" : "");
}

void TOrlixElLabel::OnClick() {
  if (!ControlClickInProgress) {
    TOrlixElement* target = nullptr;
    const std::string id = GetAttr("for", "");
    if (!id.empty() && Document) target = Document->FindById(id);
    if (!target) {
      std::vector<TOrlixElement*> stack(Children.rbegin(), Children.rend());
      while (!stack.empty() && !target) {
        TOrlixElement* e = stack.back();
        stack.pop_back();
        if (dynamic_cast<TOrlixElCheckbox*>(e))
          target = e;
        else
          stack.insert(stack.end(), e->GetChildren().rbegin(), e->GetChildren().rend());
      }
    }
    if (auto* radio = dynamic_cast<TOrlixElRadio*>(target))
      radio->SelectButton();
    else if (auto* box = dynamic_cast<TOrlixElCheckbox*>(target))
      box->Toggle();
  }
  TOrlixHtmlTag::OnClick();
}

void TOrlixElButton::ParseAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(osid_disabled, true);
  TOrlixHtmlTag::ParseAttributes();
}

std::string TOrlixElButton::GetLabel() const {
  std::string text;
  AppendTextContent(text);
  text = TrimLabel(text);
  return text.empty() ? "Button" : text;
}

void TOrlixElButton::GetContentSize(TOrlixSize& size, float) const {
  const std::string label = GetLabel();
  size.Width = static_cast<float>(label.size()) * Css->FontMetrics.ChWidth;
  size.Height = Css->GetLineHeight();
}

void TOrlixElButton::OnClick() {
  if (IsDisabled()) return;  // neither the host nor the ancestors see it
  TOrlixHtmlTag::OnClick();
}

void TOrlixElInputButton::AppendTextContent(std::string& text) const {
  if (HasAttr("value")) {
    text += GetAttr("value", "");
    return;
  }
  const std::string type = AsciiLowerCase(GetAttr("type", ""));
  if (type == "reset")
    text += "Reset";
  else if (type != "button")
    text += "Submit";
}
