#include "ui/orlix/dom/Orlix.ElProgress.h"

#include <algorithm>
#include <cstdlib>

#include "ui/orlix/dom/Orlix.Utils.h"

float ReadNumberAttr(const TOrlixHtmlTag& element, const std::string& name, float fallback, bool* present) {
  if (present) *present = false;
  if (!element.HasAttr(name)) return fallback;
  const std::string text = NumericPrefix(TrimChars(element.GetAttr(name, ""), CssWhiteSpace));
  if (text.empty() || text.find_first_of("0123456789") == std::string::npos) return fallback;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return fallback;
  if (present) *present = true;
  return static_cast<float>(v);
}

bool TOrlixElProgress::GetFraction(float& fraction) const {
  float max = ReadNumberAttr(*this, "max", 1);
  if (max <= 0) max = 1;
  bool present = false;
  const float value = ReadNumberAttr(*this, "value", 0, &present);
  fraction = value / max;
  return present;
}

float TOrlixElMeter::GetFraction() const {
  const float min = ReadNumberAttr(*this, "min", 0);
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
  const float high = std::clamp(ReadNumberAttr(*this, "high", max), low, max);
  const float optimum = std::clamp(ReadNumberAttr(*this, "optimum", (min + max) / 2), min, max);
  if (optimum < low) return value <= low ? kGreen : value <= high ? kYellow : kRed;
  if (optimum > high) return value >= high ? kGreen : value >= low ? kYellow : kRed;
  return value >= low && value <= high ? kGreen : kYellow;
}
