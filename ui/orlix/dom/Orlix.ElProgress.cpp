/*
 * Draws progress bars and meters and works out how full they are from their attributes. Both Draw
 * methods paint the element's ordinary box first, then a pill-shaped track, then a bar through
 * DrawControlBar; a progress element without a usable value gets stripes instead. The numbers all
 * come through ReadNumberAttr and nothing is cached, so a changed attribute shows at the next
 * drawing.
 */
#include "ui/orlix/dom/Orlix.ElProgress.h"

#include <algorithm>
#include <cstdlib>

#include "ui/orlix/dom/Orlix.ControlPaint.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderInput.h"
#include "ui/orlix/paint/Orlix.Canvas.h"

namespace {

const TOrlixWebColor kTrack = OpaqueRgb(230, 230, 230);
const TOrlixWebColor kBar = OpaqueRgb(0, 112, 201);

// The track of progress bars and meters: the whole box as a pill.
float DrawTrack(TOrlixCanvas& canvas, const TOrlixPosition& b) {
  const float radius = b.Height / 2;
  canvas.FillRoundRectUniform(b.X, b.Y, b.Width, b.Height, radius, kTrack);
  return radius;
}

// Static diagonal stripes inside a pill-shaped clip of the box: the indeterminate look.
void DrawStripes(TOrlixCanvas& canvas, const TOrlixPosition& b) {
  constexpr float kHandle = 0.5522847498f;  // cubic Bezier handle of a quarter circle
  // Half the shorter side is the largest radius that fits both ways. A 160 x 16 box gives r = 8
  // and k of about 4.42.
  const float r = std::min(b.Width, b.Height) / 2, k = r * kHandle;
  const float left = b.X, top = b.Y, right = b.X + b.Width, bottom = b.Y + b.Height;
  canvas.SaveState();
  canvas.BeginPath();
  canvas.MoveTo(left + r, top);
  canvas.LineTo(right - r, top);
  canvas.CurveTo(right - r + k, top, right, top + r - k, right, top + r);
  canvas.CurveTo(right, bottom - r + k, right - r + k, bottom, right - r, bottom);
  canvas.LineTo(left + r, bottom);
  canvas.CurveTo(left + r - k, bottom, left, bottom - r + k, left, bottom - r);
  canvas.CurveTo(left, top + r - k, left + r - k, top, left + r, top);
  canvas.ClosePath();
  // The clip trims the slanted stripes to the pill. It stays in force until RestoreState, so the
  // save and restore must remain a pair.
  canvas.ClipPath(frNonZero);
  const float h = b.Height, c = h * 0.6f;
  // Each stripe leans right by the box height, so starting one height to the left covers the top
  // left corner. At height 16 a stripe is 9.6 wide and the next one starts 19.2 further on, which
  // leaves gaps as wide as the stripes.
  for (float s = left - h; s < right + h; s += 2 * c) {
    canvas.BeginPath();
    canvas.MoveTo(s, bottom);
    canvas.LineTo(s + h, top);
    canvas.LineTo(s + h + c, top);
    canvas.LineTo(s + c, bottom);
    canvas.ClosePath();
    canvas.FillPath(kBar, frNonZero);
  }
  canvas.RestoreState();
}

}  // namespace

void DrawControlBar(TOrlixCanvas& canvas, const TOrlixPosition& box, const TOrlixWebColor& color, float fraction,
                    float radius) {
  // Written as a negated comparison so that a NaN fraction draws nothing either.
  if (!(fraction > 0)) return;
  float w = box.Width * std::min(fraction, 1.0f);
  // A bar narrower than two radii could not hold its round ends: 0.05 of a 160 wide box is 8,
  // raised to 16 for radius 8. The limit to the box width comes last, so it wins in a very narrow
  // box.
  if (w < 2 * radius) w = 2 * radius;
  if (w > box.Width) w = box.Width;
  canvas.FillRoundRectUniform(box.X, box.Y, w, box.Height, radius, color);
}

TOrlixRenderItem* TOrlixElProgress::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderInput>(this, parent);
}
TOrlixRenderItem* TOrlixElMeter::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderInput>(this, parent);
}

void TOrlixElProgress::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip,
                            TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixPosition b;
  if (!BeginControlDraw(x, y, clip, item, b)) return;
  const float radius = DrawTrack(canvas, b);
  float fraction = 0;
  if (GetFraction(fraction))
    DrawControlBar(canvas, b, kBar, fraction, radius);
  else
    DrawStripes(canvas, b);
}

void TOrlixElMeter::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixPosition b;
  if (!BeginControlDraw(x, y, clip, item, b)) return;
  const float radius = DrawTrack(canvas, b);
  DrawControlBar(canvas, b, GetBarColor(), GetFraction(), radius);
}

float ReadNumberAttr(const TOrlixHtmlTag& element, const std::string& name, float fallback, bool* present) {
  if (present) *present = false;
  if (!element.HasAttr(name)) return fallback;
  const std::string text = NumericPrefix(TrimChars(element.GetAttr(name, ""), CssWhiteSpace));
  // Text made only of points holds no number and reads as the fallback. Each early return leaves
  // present false.
  if (text.empty() || text.find_first_of("0123456789") == std::string::npos) return fallback;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return fallback;
  if (present) *present = true;
  return static_cast<float>(v);
}

bool TOrlixElProgress::GetFraction(float& fraction) const {
  float max = ReadNumberAttr(*this, "max", 1);
  // This keeps the division below away from zero. A value of 30 with max 120 gives 0.25; a value
  // above max gives more than 1, which DrawControlBar cuts back.
  if (max <= 0) max = 1;
  bool present = false;
  const float value = ReadNumberAttr(*this, "value", 0, &present);
  fraction = value / max;
  return present;
}

float TOrlixElMeter::GetFraction() const {
  const float min = ReadNumberAttr(*this, "min", 0);
  // Raising max to at least min gives std::clamp the ordered bounds it requires. With min 10, max
  // 30 and value 25 the result is 0.75; an empty range gives 0.
  const float max = std::max(min, ReadNumberAttr(*this, "max", 1));
  const float value = std::clamp(ReadNumberAttr(*this, "value", 0), min, max);
  return max > min ? (value - min) / (max - min) : 0;
}

TOrlixWebColor TOrlixElMeter::GetBarColor() const {
  static constexpr TOrlixWebColor kGreen = TOrlixWebColor::Make(84, 179, 40, 255);
  static constexpr TOrlixWebColor kYellow = TOrlixWebColor::Make(250, 196, 55, 255);
  static constexpr TOrlixWebColor kRed = TOrlixWebColor::Make(217, 83, 79, 255);
  const float min = ReadNumberAttr(*this, "min", 0);
  const float max = std::max(min, ReadNumberAttr(*this, "max", 1));
  const float value = std::clamp(ReadNumberAttr(*this, "value", 0), min, max);
  const float low = std::clamp(ReadNumberAttr(*this, "low", min), min, max);
  // The bounds are settled in order, each limited by the ones before, so min <= low <= high <= max
  // holds for the tests below. Without low and high attributes they fall on min and max, and with
  // the default optimum the bar is then green.
  const float high = std::clamp(ReadNumberAttr(*this, "high", max), low, max);
  const float optimum = std::clamp(ReadNumberAttr(*this, "optimum", (min + max) / 2), min, max);
  // The region holding the optimum is green, the next one yellow and the far one red. With low 30,
  // high 70 and optimum 10, a value of 20 is green, 50 yellow and 90 red. An optimum between low
  // and high has only neighbours, so red cannot occur.
  if (optimum < low) return value <= low ? kGreen : value <= high ? kYellow : kRed;
  if (optimum > high) return value >= high ? kGreen : value >= low ? kYellow : kRed;
  return value >= low && value <= high ? kGreen : kYellow;
}
