/*
 * Paints form controls and carries out their clicks. Check boxes and radio buttons keep their
 * state in Checked, mirrored in the checked pseudo-class, and ask for a restyle when the user
 * changes it. Such a control acts on a click first and then passes it up with
 * ControlClickInProgress set; a label that sees the flag leaves its target alone, since one click
 * would otherwise toggle a box twice. Buttons build their label from trimmed text content, for
 * measuring as well as for painting.
 */
#include "ui/orlix/dom/Orlix.ElInput.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.ControlPaint.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderInput.h"
#include "ui/orlix/paint/Orlix.Canvas.h"
#include "ui/orlix/view/Orlix.Container.h"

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
  // The qualified call bypasses virtual dispatch; a plain OnClick() would enter the control's own
  // handler again and recurse without end.
  control.Base::OnClick();
}

// Cuts spaces and control characters from both ends; text made only of these becomes empty. The
// unsigned cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 text, would be
// negative and get cut as well.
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

// Changes the state without requesting a restyle, so ClearGroup can uncheck several radios and
// SelectButton still asks only once.
void TOrlixElCheckbox::SetChecked(bool checked) {
  Checked = checked;
  SetPseudoClass(osid_checked, checked);
}

void TOrlixElCheckbox::ParseAttributes() {
  // The checked attribute gives just the initial state. Without StateRead, parsing the attributes
  // again would undo what the user has clicked since.
  if (!StateRead) {
    StateRead = true;
    SetChecked(HasAttr("checked"));
  }
  if (HasAttr("disabled")) SetPseudoClass(osid_disabled, true);
  TOrlixHtmlTag::ParseAttributes();
}

TOrlixRenderItem* TOrlixElCheckbox::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderInput>(this, parent);
}

namespace {

// Frame (outer shape) and face (inner shape) of a check box or radio button by its state.
void CheckColors(bool checked, bool disabled, TOrlixWebColor& frame, TOrlixWebColor& face) {
  if (checked) {
    frame = disabled ? OpaqueRgb(120, 120, 120) : OpaqueRgb(0, 97, 169);
    face = disabled ? OpaqueRgb(140, 140, 140) : OpaqueRgb(0, 112, 201);
  } else {
    frame = disabled ? OpaqueRgb(140, 140, 140) : OpaqueRgb(160, 160, 160);
    face = disabled ? OpaqueRgb(160, 160, 160) : OpaqueRgb(192, 192, 192);
  }
}

}  // namespace

void TOrlixElCheckbox::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip,
                            TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixPosition b;
  if (!BeginControlDraw(x, y, clip, item, b)) return;
  // Drawn on a grid of 24 units across the box.
  const float s = b.Width / 24;
  TOrlixWebColor frame, face;
  CheckColors(Checked, IsDisabled(), frame, face);
  const TOrlixCornerRadii radii = TOrlixCornerRadii::Uniform(4 * s);
  // In a box 24 wide a unit is one pixel: the frame is 19 wide starting at 2.5 and the face 17
  // wide starting at 3.5, which leaves a rim of one unit. The unit comes from the width alone,
  // also for vertical offsets.
  canvas.FillRoundRect(b.X + 2.5f * s, b.Y + 2.5f * s, b.Width - 5 * s, b.Height - 5 * s, radii, frame);
  canvas.FillRoundRect(b.X + 3.5f * s, b.Y + 3.5f * s, b.Width - 7 * s, b.Height - 7 * s, radii, face);
  if (Checked) {
    canvas.DrawPolyline({b.X + 7 * s, b.Y + 12 * s, b.X + 10 * s, b.Y + 15 * s, b.X + 17 * s, b.Y + 8 * s},
                        OpaqueRgb(255, 255, 255), 2 * s);
  }
}

void TOrlixElRadio::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixPosition b;
  if (!BeginControlDraw(x, y, clip, item, b)) return;
  const float s = b.Width / 24, cx = b.X + b.Width / 2, cy = b.Y + b.Height / 2;
  TOrlixWebColor frame, face;
  CheckColors(Checked, IsDisabled(), frame, face);
  // Discs are given by radius around the box centre. In a box 24 wide the frame is 19 across, the
  // face 17 and the dot 8, so the rim matches that of the check box.
  auto disc = [&](float r, const TOrlixWebColor& color) { canvas.FillEllipse(cx - r, cy - r, 2 * r, 2 * r, color); };
  disc(9.5f * s, frame);
  disc(8.5f * s, face);
  if (Checked) disc(4 * s, OpaqueRgb(255, 255, 255));
}

void TOrlixElCheckbox::Toggle() {
  if (IsDisabled()) return;
  SetChecked(!Checked);
  RestyleOf(*this);
}

// A disabled box keeps its state, yet the click still goes on to the ancestors, unlike that of a
// disabled button.
void TOrlixElCheckbox::OnClick() {
  Toggle();
  BubbleControlClick<TOrlixHtmlTag>(*this);
}

std::string TOrlixElCheckbox::GetDebugName() const {
  return std::string("input type=\"checkbox\"") + (Checked ? " checked" : "");
}

// Clicking a checked radio changes nothing; it is unchecked only when another one in its group is
// selected.
void TOrlixElRadio::SelectButton() {
  if (IsDisabled() || Checked) return;
  ClearGroup();
  SetChecked(true);
  RestyleOf(*this);
}

// Unchecks the other radios of the same name within the nearest enclosing form, or within the
// whole tree when there is no form. A radio without a name belongs to no group, so selecting it
// leaves the others as they are.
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
    // This also keeps a radio outside any form from clearing radios of the same name inside one.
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
    // An absent for attribute, or an id that is not found, falls back to the first check box or
    // radio inside the label. Children are pushed in reverse so that the stack yields them in
    // document order.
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
    // A radio is selected, not toggled, so clicking its label again cannot uncheck it. If for
    // names some other kind of element, neither cast succeeds and nothing is activated.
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

std::string TOrlixElButton::GetTrimmedText() const {
  std::string text;
  AppendTextContent(text);
  return TrimLabel(text);
}

std::string TOrlixElButton::TransformLabel(std::string label) const {
  TOrlixContainer* container = GetContainer();
  if (Css->TextTransform != cssTextTransformNone && container) container->TransformText(label, Css->TextTransform);
  return label;
}

std::string TOrlixElButton::GetLabel() const {
  std::string text = GetTrimmedText();
  return TransformLabel(text.empty() ? "Button" : text);
}

// Without a canvas the width is an estimate of one ChWidth per byte of the label: "Button" with a
// ChWidth of 8 gives 48.
void TOrlixElButton::GetContentSize(TOrlixSize& size, float) const {
  const std::string label = GetLabel();
  TOrlixContainer* container = GetContainer();
  TOrlixCanvas* canvas = container ? container->GetCanvas() : nullptr;
  // Measured by the host when it paints on a canvas (the native host measures with the canvas).
  size.Width =
      canvas ? container->TextWidth(label, Css->Font) : static_cast<float>(label.size()) * Css->FontMetrics.ChWidth;
  size.Height = Css->GetLineHeight();
}

TOrlixRenderItem* TOrlixElButton::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderInput>(this, parent);
}

void TOrlixElButton::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixPosition box;
  if (!BeginControlDraw(x, y, clip, item, box)) return;
  TOrlixPosition pad = box;
  pad.Inflate(item->GetPaddings());
  const bool authorBorder = HasAuthorBorder(*this), authorBackground = HasAuthorBackground(*this);
  const bool disabled = IsDisabled();
  const TOrlixCssProperties& css = *Css;
  TOrlixWebColor face = OpaqueRgb(239, 239, 239), frame = OpaqueRgb(185, 185, 185), label = css.Color;
  // The order sets the precedence: disabled hides the active and hover looks, and active wins over
  // hover. Only the disabled case takes over the author's colours.
  if (disabled) {
    if (authorBackground) face = css.Background->Color;
    frame = authorBorder ? css.Borders.Left.Color : OpaqueRgb(206, 206, 206);
    label = OpaqueRgb(169, 169, 169);
  } else if (HasPseudoClass(osid_active)) {
    face = OpaqueRgb(200, 200, 200);
    frame = OpaqueRgb(150, 150, 150);
  } else if (HasPseudoClass(osid_hover)) {
    face = OpaqueRgb(228, 228, 228);
    frame = OpaqueRgb(170, 170, 170);
  }
  const TOrlixCornerRadii radii = NativeRadii(*this, 2, pad.Width, pad.Height);
  float t = 1;
  if (authorBorder && item->GetBorders().Left >= 1) t = item->GetBorders().Left;
  // An enabled button with an author border or background gets no native face, so the base Draw
  // above decides its look. The frame is a full fill that the face covers except for t on each
  // side: 60 by 20 with t = 1 leaves a face of 58 by 18.
  if ((!authorBorder && !authorBackground) || disabled) {
    canvas.FillRoundRect(pad.X, pad.Y, pad.Width, pad.Height, radii, frame);
    canvas.FillRoundRect(pad.X + t, pad.Y + t, pad.Width - 2 * t, pad.Height - 2 * t, radii, face);
  }
  std::string text = GetTrimmedText();
  // An empty button with author styling is painted without text, although GetLabel still gives
  // "Button" when it is measured.
  if (text.empty() && !authorBorder && !authorBackground) text = "Button";
  if (text.empty()) return;
  text = TransformLabel(text);
  const float tw = GetContainer()->TextWidth(text, css.Font);
  float tx = pad.X + (pad.Width - tw) / 2;
  // The label stays centred unless the element's own style sets text-align; a merely inherited
  // value does not move it. Left and right align to the box without paddings, so a label 40 wide
  // in a box 100 wide starts 60 in when right-aligned.
  if (OwnStyle.GetProperty(osid_text_align).Kind != pvkNone) {
    switch (css.TextAlign) {
      case cssTextAlignLeft:
      case cssTextAlignJustify:
      case cssTextAlignWebkitLeft:
        tx = box.X;
        break;
      case cssTextAlignRight:
      case cssTextAlignWebkitRight:
        tx = box.X + box.Width - tw;
        break;
      default:
        break;
    }
  }
  tx += css.TextIndent.ToPx(pad.Width);
  // Centred by font height, not line height: a height of 30 with a font height of 16 puts the text
  // 7 down.
  const float ty = pad.Y + (pad.Height - css.FontMetrics.Height) / 2;
  canvas.DrawText(text, css.Font, label, tx, ty, pad.Width, pad.Height);
}

void TOrlixElButton::OnClick() {
  if (IsDisabled()) return;  // neither the host nor the ancestors see it
  TOrlixHtmlTag::OnClick();
}

// A value attribute wins even when it is empty. Otherwise reset gives "Reset", button adds
// nothing, and any other type, a missing one included, gives "Submit".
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
