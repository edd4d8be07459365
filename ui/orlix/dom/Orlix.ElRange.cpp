#include "ui/orlix/dom/Orlix.ElRange.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/dom/Orlix.ElProgress.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

void TOrlixElRange::ParseAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(osid_disabled, true);
  Min = ReadNumberAttr(*this, "min", 0);
  Max = std::max(Min, ReadNumberAttr(*this, "max", 100));
  StepAny = AsciiLowerCase(TrimChars(GetAttr("step", ""), CssWhiteSpace)) == "any";
  Step = ReadNumberAttr(*this, "step", 1);
  if (Step <= 0) Step = 1;
  Value = ReadNumberAttr(*this, "value", Min + (Max - Min) / 2);
  Sanitize();
  TOrlixHtmlTag::ParseAttributes();
}

void TOrlixElRange::Sanitize() {
  Value = std::clamp(Value, Min, Max);
  if (!StepAny) {
    const double k = (static_cast<double>(Value) - Min) / Step;
    if (std::fabs(k) < 1e9) {
      Value = static_cast<float>(Min + std::nearbyint(k) * Step);
      if (Value > Max) Value = static_cast<float>(Min + std::trunc((static_cast<double>(Max) - Min) / Step) * Step);
    }
  }
  Value = std::clamp(Value, Min, Max);
}

float TOrlixElRange::KeyStep() const {
  if (!StepAny) return Step;
  const float s = (Max - Min) / 100;
  return s > 0 ? s : 1;
}

bool TOrlixElRange::OnKeyDown(int32_t key, uint32_t) {
  if (IsDisabled()) return false;
  switch (key) {
    case 33:
      Value += (Max - Min) / 10;
      break;  // Page Up
    case 34:
      Value -= (Max - Min) / 10;
      break;  // Page Down
    case 35:
      Value = Max;
      break;  // End
    case 36:
      Value = Min;
      break;  // Home
    case 37:  // Left
    case 40:
      Value -= KeyStep();
      break;  // Down
    case 38:  // Up
    case 39:
      Value += KeyStep();
      break;  // Right
    default:
      return false;
  }
  Sanitize();
  return true;
}

void TOrlixElRange::SetFromX(float x, float width, float height) {
  const float r = height / 2, track = width - 2 * r;
  if (track <= 0) return;
  const float f = std::clamp((x - r) / track, 0.0f, 1.0f);
  Value = Min + f * (Max - Min);
  Sanitize();
}
