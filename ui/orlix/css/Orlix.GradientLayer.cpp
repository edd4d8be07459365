/*
 * Builds a colour point whose hint fields keep their defaults.
 */
#include "ui/orlix/css/Orlix.GradientLayer.h"

TOrlixColorPoint MakeColorPoint(const TOrlixWebColor& Color, float Offset) {
  TOrlixColorPoint p;
  p.Offset = Offset;
  p.Color = Color;
  return p;
}
