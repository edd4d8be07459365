/*
 * Keeps a slider's value in step with its attributes, the keyboard and the pointer, and draws its
 * track and thumb. Whatever changes Value passes it through Sanitize, which puts it back on a step
 * within Min and Max. Pointer positions go from document x to local x to a fraction of the track,
 * and Draw uses the same geometry the other way round, so the thumb sits under the pointer apart
 * from the rounding to steps.
 */
#include "ui/orlix/dom/Orlix.ElRange.h"

#include <algorithm>
#include <cmath>

#include "ui/orlix/dom/Orlix.ControlPaint.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElProgress.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderInput.h"
#include "ui/orlix/paint/Orlix.Canvas.h"

void TOrlixElRange::ParseAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(osid_disabled, true);
  Min = ReadNumberAttr(*this, "min", 0);
  // Min has to be read before this line, and both limits before Value, whose default is the middle
  // of the range.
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
    // Steps are counted from Min, not from zero. Beyond this count of steps the value is only
    // clamped.
    if (std::fabs(k) < 1e9) {
      Value = static_cast<float>(Min + std::nearbyint(k) * Step);
      // Rounding can pass Max when the range is no whole number of steps: with Min 0, Max 11 and
      // Step 4, a value of 11 rounds to 12 and falls back to 8, the last step that fits.
      if (Value > Max) Value = static_cast<float>(Min + std::trunc((static_cast<double>(Max) - Min) / Step) * Step);
    }
  }
  Value = std::clamp(Value, Min, Max);
}

float TOrlixElRange::KeyStep() const {
  if (!StepAny) return Step;
  const float s = (Max - Min) / 100;
  // Without fixed steps an arrow key moves by a hundredth of the range.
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
  // The cases above may leave the range or fall between steps; this call corrects both.
  Sanitize();
  return true;
}

void TOrlixElRange::SetFromX(float x, float width, float height) {
  const float r = height / 2, track = width - 2 * r;
  // A box no wider than it is high leaves the thumb no room, and the division below needs a
  // positive track. In a 160 x 16 box the track is 144, so x = 80 gives the fraction 0.5.
  if (track <= 0) return;
  const float f = std::clamp((x - r) / track, 0.0f, 1.0f);
  Value = Min + f * (Max - Min);
  Sanitize();
}

void TOrlixElRange::SetFromDocumentX(float x) {
  const TOrlixRenderItem* item = GetFirstRenderItem();
  if (!item) return;
  const TOrlixPosition p = item->GetPlacement();
  SetFromX(x - p.X, p.Width, p.Height);
}

bool TOrlixElRange::OnLButtonDown() {
  TOrlixHtmlTag::OnLButtonDown();
  if (IsDisabled() || !Document) return false;
  Document->SetFocus(this);
  SetFromDocumentX(Document->GetPressPoint().X);
  return true;
}

bool TOrlixElRange::OnMouseMove(float x, float) {
  // No button state is tested here, so each call on an enabled slider moves the value.
  if (IsDisabled()) return false;
  SetFromDocumentX(x);
  return true;
}

TOrlixRenderItem* TOrlixElRange::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderInput>(this, parent);
}

void TOrlixElRange::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixPosition b;
  if (!BeginControlDraw(x, y, clip, item, b)) return;
  const bool disabled = IsDisabled();
  const float trackH = std::max(2.0f, b.Height * 0.25f), r = b.Height / 2, cy = b.Y + r;
  const float trackY = cy - trackH / 2, usable = std::max(0.0f, b.Width - 2 * r);
  // An empty range puts the thumb at the left end and avoids dividing by zero.
  const float f = Max > Min ? std::clamp((Value - Min) / (Max - Min), 0.0f, 1.0f) : 0;
  canvas.FillRoundRectUniform(b.X, trackY, b.Width, trackH, trackH / 2,
                              disabled ? OpaqueRgb(220, 220, 220) : OpaqueRgb(200, 200, 200));
  const float thumbX = b.X + r + f * usable;
  if (thumbX > b.X) {
    canvas.FillRoundRectUniform(b.X, trackY, thumbX - b.X, trackH, trackH / 2,
                                disabled ? OpaqueRgb(190, 190, 190) : OpaqueRgb(0, 112, 201));
  }
  canvas.FillEllipse(thumbX - r, cy - r, 2 * r, 2 * r, disabled ? OpaqueRgb(190, 190, 190) : OpaqueRgb(150, 150, 150));
  // The inner ellipse is one pixel smaller on each side, leaving the first as a rim; it needs a
  // radius above 1 to have any size.
  if (r > 1) {
    canvas.FillEllipse(thumbX - r + 1, cy - r + 1, 2 * r - 2, 2 * r - 2,
                       disabled ? OpaqueRgb(235, 235, 235) : OpaqueRgb(255, 255, 255));
  }
}
