/*
 * Computes the px geometry and colour points of drawable gradient layers from a background's
 * parsed gradients. Each Create function fetches the gradient, derives its line, radii or reach
 * from the origin box, and passes the length of the gradient line to BuildColorPoints. That
 * function converts stops to offsets, fills the gaps, and then either pads the ends or repeats the
 * period. The steps depend on each other: offsets must be final before hints are limited, and
 * transparent points are recoloured before the period is copied.
 */
#include "ui/orlix/css/Orlix.GradientBuilder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

// The kind is compared first, so the image and its gradient are reached only for a layer of the
// wanted family.
const TOrlixGradient* GradientOf(const TOrlixBackground& background, int32_t index, TOrlixBackgroundLayerKind kind) {
  if (background.GetLayerKind(index) != kind) return nullptr;
  return background.Images[static_cast<size_t>(index)]->Gradient.get();
}

bool IsRepeating(int32_t kind) {
  return kind == osid_repeating_linear_gradient || kind == osid_repeating_radial_gradient ||
         kind == osid_repeating_conic_gradient;
}

bool IsGradientKind(int32_t kind) { return kind >= osid_linear_gradient && kind <= osid_repeating_conic_gradient; }

void CopyInterpolation(TOrlixGradientBase& layer, const TOrlixGradient& g) {
  layer.ColorSpace = g.ColorSpace;
  layer.HueMethod = g.HueMethod;
}

// Clamps before the cast, since converting an out-of-range double to uint8_t is undefined. Under
// the default rounding mode halves go to the even number, so 127.5 gives 128 and 126.5 gives 126.
uint8_t RoundChannel(double v) {
  const double r = std::nearbyint(v);
  return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
}

}  // namespace

float PointDistance(const TOrlixPoint& a, const TOrlixPoint& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

// Falls back to 1 when either side is 0.01 px or less, which avoids a division by zero and a ratio
// of 0 that EllipseThroughCorner would turn into empty radii.
float SideRatio(float sx, float sy) { return sx > 0.01f && sy > 0.01f ? sx / sy : 1.0f; }

// Solves x²/rx² + y²/ry² = 1 with rx = ratio * ry. For the vector (60, 40) and ratio 2, rx =
// sqrt(3600 + 1600 * 4) = 100 and ry = 50; check: 0.36 + 0.64 = 1.
void EllipseThroughCorner(const TOrlixPoint& v, float ratio, float& rx, float& ry) {
  rx = ry = 0;
  if (!std::isfinite(ratio) || ratio == 0) return;
  rx = std::sqrt(v.X * v.X + v.Y * v.Y * ratio * ratio);
  ry = rx / ratio;
}

TOrlixPoint CornerVector(const TOrlixPoint& center, const TOrlixPosition& t, bool farthest) {
  const TOrlixPoint corners[4] = {{t.X, t.Y}, {t.Right(), t.Y}, {t.Right(), t.Bottom()}, {t.X, t.Bottom()}};
  size_t best = 0;
  float bestDistance = PointDistance(center, corners[0]);
  for (size_t i = 1; i < 4; ++i) {
    const float d = PointDistance(center, corners[i]);
    // The strict comparisons keep the earlier corner on a tie, as with a centred gradient. The
    // callers here only use squared components, so the choice of corner doesn't affect their
    // radii.
    if (farthest ? d > bestDistance : d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return {corners[best].X - center.X, corners[best].Y - center.Y};
}

// The first matching flag decides each axis, and no flag at all means the middle. The tile's own
// origin is added, so the result is in the same coordinates as the tile.
void GradientCenter(const TOrlixGradient& g, const TOrlixPosition& t, float& cx, float& cy) {
  cx = t.X + t.Width * 0.5f;
  if (g.Flags & gfLeft)
    cx = t.X;
  else if (g.Flags & gfRight)
    cx = t.X + t.Width;
  else if (g.Flags & gfCenterX)
    cx = t.X + t.Width * 0.5f;
  else if (g.Flags & gfLengthX)
    cx = t.X + g.PositionX.ToPx(t.Width);
  cy = t.Y + t.Height * 0.5f;
  if (g.Flags & gfTop)
    cy = t.Y;
  else if (g.Flags & gfBottom)
    cy = t.Y + t.Height;
  else if (g.Flags & gfCenterY)
    cy = t.Y + t.Height * 0.5f;
  else if (g.Flags & gfLengthY)
    cy = t.Y + g.PositionY.ToPx(t.Height);
}

void LinearGradientPoints(float w, float h, TOrlixPoint& start, TOrlixPoint& end, float angle) {
  // Brings the angle into 0 up to 360; -90 becomes -90 + 360 = 270. The four right angles are then
  // answered exactly, without the small residue that sin and cos would leave.
  double a = angle - std::floor(angle / 360.0) * 360.0;
  if (a < 0) a += 360;
  if (a == 0) {
    start = {0, h};
    end = {0, 0};
    return;
  }
  if (a == 90) {
    start = {0, 0};
    end = {w, 0};
    return;
  }
  if (a == 180) {
    start = {0, 0};
    end = {0, h};
    return;
  }
  if (a == 270) {
    start = {w, 0};
    end = {0, 0};
    return;
  }
  // Direction with 0 pointing up and angles growing clockwise (y grows downwards).
  const double rad = a * std::numbers::pi / 180;
  // The line runs through the box's centre, and its end is where the perpendicular from the corner
  // in that direction meets it. For 200 x 100 at 45 degrees the corner is (200, 0) and t is about
  // 106.07, so the line goes from (25, 125) to (175, -25); both ends may lie outside the box.
  const double dx = std::sin(rad), dy = -std::cos(rad);
  const double cx = w * 0.5, cy = h * 0.5;
  const double kx = a < 180 ? w : 0, ky = (a < 90 || a > 270) ? 0 : h;  // the corner in the direction
  const double t = (kx - cx) * dx + (ky - cy) * dy;
  end = {static_cast<float>(cx + t * dx), static_cast<float>(cy + t * dy)};
  start = {static_cast<float>(cx - t * dx), static_cast<float>(cy - t * dy)};
}

// Converts a stop position to a fraction of the line. With l = 200, 50px gives 0.25 and calc(50% +
// 10px) gives 0.5 + 0.05 = 0.55. A line of length 0 is never divided by: math and calc values give
// 0 and a plain length returns its raw number.
float StopOffset(const TOrlixCssLength& len, float l) {
  if (len.IsMath()) return l == 0 ? 0 : len.ToPx(l) / l;
  if (len.IsCalc()) return l == 0 ? 0 : len.GetCalcPercent() / 100 + len.GetValue() / l;
  if (len.GetUnits() == cssUnitsPercentage) return len.GetValue() / 100;
  return l == 0 ? len.GetValue() : len.GetValue() / l;
}

TOrlixWebColor AverageColor(const TOrlixGradientBase& layer, float period) {
  const auto& p = layer.Stops;
  if (p.empty()) return TOrlixWebColor::Transparent;
  if (p.size() == 1) return p[0].Color;
  double total = 0, r = 0, g = 0, b = 0;
  const bool usePeriod = period > 0 && std::isfinite(period);
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    // A segment counts by its share of the period, or equally with the others when the period is
    // zero or not finite.
    const double w = usePeriod ? (p[i + 1].Offset - p[i].Offset) / period : 1.0 / static_cast<double>(p.size() - 1);
    for (const TOrlixColorPoint* c : {&p[i], &p[i + 1]}) {
      // Each end carries half its segment, scaled by alpha, so total ends up as the mean alpha and
      // clear points add no colour. Opaque red next to clear blue gives total 0.5: pure red with
      // alpha 128.
      const double e = (c->Color.A / 255.0) * w * 0.5;
      total += e;
      r += c->Color.R * e;
      g += c->Color.G * e;
      b += c->Color.B * e;
    }
  }
  // Written as a negation so that NaN is caught along with 0, before total is used as a divisor.
  if (!(total > 0)) return TOrlixWebColor::Transparent;
  TOrlixWebColor out;
  out.A = RoundChannel(total * 255);
  out.R = RoundChannel(r / total);
  out.G = RoundChannel(g / total);
  out.B = RoundChannel(b / total);
  return out;
}

void ExpandRepeating(TOrlixGradientBase& layer, float l) {
  auto& p = layer.Stops;
  const size_t n = p.size();
  if (n == 0) return;
  // Conic layers pass 0. Without a positive length, the product below would be 0 and a repeating
  // conic gradient would collapse into its average colour.
  if (l <= 0) l = 6283;
  const float first = p[0].Offset, last = p[n - 1].Offset;
  const float period = last - first;
  // A period shorter than 0.01 px can't be shown as bands, so two points of the average colour
  // replace it. This also keeps a zero period out of the divisions below.
  if (period * l < 0.01f || !std::isfinite(period)) {
    const TOrlixWebColor c = AverageColor(layer, period);
    p.assign({MakeColorPoint(c, 0), MakeColorPoint(c, 1)});
    return;
  }
  if (first <= 0 && last >= 1) return;
  // Finds the first and last shift needed to cover 0..1. Points from 0.1 to 0.3 have period 0.2,
  // so k0 = floor(-0.5) = -1 and k1 = ceil(3.5) = 4: six copies, reaching from -0.1 to 1.1.
  const double k0 = std::floor(-first / period), k1 = std::ceil((1 - last) / period);
  // Bounds memory when the period is tiny. Three points allow at most 349525 copies, and at least
  // one copy is made whatever n is.
  const double limit = std::floor(1048576.0 / static_cast<double>(n));
  const double copies = std::clamp(k1 - k0 + 1, 1.0, std::max(1.0, limit));
  const std::vector<TOrlixColorPoint> base = p;
  p.clear();
  p.reserve(static_cast<size_t>(copies) * n);
  for (int64_t r = 0; r < static_cast<int64_t>(copies); ++r) {
    const float shift = static_cast<float>((k0 + static_cast<double>(r)) * period);
    for (TOrlixColorPoint q : base) {
      // The hint is stored as an offset on the same line, so it has to move together with its
      // point.
      q.Offset += shift;
      q.HintOffset += shift;
      p.push_back(q);
    }
  }
}

// Replaces the layer's points with those of the stops; false when kind is no gradient or there is
// no colour stop. l is the length of the gradient line in px, and angles are divided by 360
// instead, so 90 degrees gives 0.25.
bool BuildColorPoints(TOrlixGradientBase& layer, int32_t kind, const std::vector<TOrlixGradientColorStop>& stops,
                      const TOrlixWebColor& currentColor, float l) {
  if (!IsGradientKind(kind)) return false;
  auto& p = layer.Stops;
  p.clear();
  std::vector<bool> placed;
  bool transparent = false;
  for (const TOrlixGradientColorStop& s : stops) {
    if (s.IsHint) {
      // A hint is kept on the point before it, so one with no point before it is dropped.
      if (p.empty()) continue;
      const float h = s.HasPosition ? StopOffset(s.Position, l) : s.Angle / 360;
      p.back().HintOffset = h;
      p.back().HasHint = std::isfinite(h);
      continue;
    }
    const TOrlixWebColor c = s.Color.IsCurrentColor ? currentColor : s.Color;
    if (c.A == 0) transparent = true;
    float offset = s.HasPosition ? StopOffset(s.Position, l) : s.HasAngle ? s.Angle / 360 : 0;
    if (!std::isfinite(offset)) offset = 0;
    p.push_back(MakeColorPoint(c, offset));
    placed.push_back(s.HasPosition || s.HasAngle);
  }
  if (p.empty()) return false;
  const size_t n = p.size();
  placed[0] = true;
  // The last point gets its default of 1 ahead of the ordering pass, which can still raise it:
  // after a stop at 1.2 it ends at 1.2 too.
  if (!placed[n - 1]) {
    p[n - 1].Offset = 1;
    placed[n - 1] = true;
  }
  // Offsets may not decrease. A stop placed at 0.4 after one at 0.6 moves to 0.6, giving a hard
  // edge. Unplaced points are skipped, as their offsets have no meaning yet.
  float largest = p[0].Offset;
  for (size_t i = 1; i < n; ++i) {
    if (!placed[i]) continue;
    if (p[i].Offset < largest) p[i].Offset = largest;
    largest = p[i].Offset;
  }
  for (size_t i = 1; i < n;) {
    if (placed[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (!placed[j]) ++j;  // the last point is placed, so this stops
    // Spreads a run of unplaced points evenly between its placed neighbours. With 0 before and 0.9
    // after two such points, the step is 0.9 / 3 = 0.3, which puts them at 0.3 and 0.6.
    const float step = (p[j].Offset - p[i - 1].Offset) / static_cast<float>(j - i + 1);
    for (size_t k = i; k < j; ++k) p[k].Offset = p[k - 1].Offset + step;
    i = j;
  }
  // Nothing follows the last point, so it can't have a hint. The others are held between their
  // point and the next, which is possible only now that the offsets are settled.
  p[n - 1].HasHint = false;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (p[i].HasHint) p[i].HintOffset = std::min(p[i + 1].Offset, std::max(p[i].Offset, p[i].HintOffset));
  }
  const bool repeating = IsRepeating(kind);
  // Extends the end colours to 0 and 1. Repeating gradients are left alone, because their first
  // and last offsets define the period.
  if (!repeating) {
    if (p.front().Offset > 0) p.insert(p.begin(), MakeColorPoint(p.front().Color, 0));
    if (p.back().Offset < 1) p.push_back(MakeColorPoint(p.back().Color, 1));
  }
  if (transparent) FixTransparentStops(layer);
  if (repeating) ExpandRepeating(layer, l);
  return true;
}

std::unique_ptr<TOrlixLinearGradientLayer> CreateLinearLayer(const TOrlixBackground& background, int32_t index,
                                                             const TOrlixBackgroundLayerParams& params,
                                                             const TOrlixWebColor& currentColor) {
  const TOrlixGradient* g = GradientOf(background, index, lkLinearGradient);
  if (!g) return nullptr;
  const TOrlixPosition& t = params.OriginBox;
  float angle = g->Angle;
  // Picks the angle at which the middle colour's line passes through the two corners beside the
  // target one. For "to top right" in 200 x 100 that is 90 - atan2(200, 100) = 26.57 degrees; a
  // square gives 45. Negative results are normalised by LinearGradientPoints.
  if (g->Flags != 0) {
    const double w = (g->Flags & gfBottom) ? -t.Width : t.Width;
    const double h = (g->Flags & gfLeft) ? -t.Height : t.Height;
    angle = static_cast<float>(90 - std::atan2(w, h) * 180 / std::numbers::pi);
  }
  auto layer = std::make_unique<TOrlixLinearGradientLayer>();
  CopyInterpolation(*layer, *g);
  TOrlixPoint start, end;
  LinearGradientPoints(t.Width, t.Height, start, end, angle);
  // The points were computed relative to the box, so its origin is added here.
  layer->StartPoint = {start.X + t.X, start.Y + t.Y};
  layer->EndPoint = {end.X + t.X, end.Y + t.Y};
  if (!BuildColorPoints(*layer, g->Kind, g->Stops, currentColor, PointDistance(start, end))) return nullptr;
  return layer;
}

std::unique_ptr<TOrlixRadialGradientLayer> CreateRadialLayer(const TOrlixBackground& background, int32_t index,
                                                             const TOrlixBackgroundLayerParams& params,
                                                             const TOrlixWebColor& currentColor) {
  const TOrlixGradient* g = GradientOf(background, index, lkRadialGradient);
  if (!g) return nullptr;
  const TOrlixPosition& t = params.OriginBox;
  float cx = 0, cy = 0;
  GradientCenter(*g, t, cx, cy);
  const TOrlixPoint center{cx, cy};
  // Absolute distances keep the side sizes positive even when the centre lies outside the box.
  const float dl = std::fabs(cx - t.X), dr = std::fabs(cx - t.Right());
  const float dt = std::fabs(cy - t.Y), db = std::fabs(cy - t.Bottom());
  const TOrlixPoint corners[4] = {{t.X, t.Y}, {t.Right(), t.Y}, {t.Right(), t.Bottom()}, {t.X, t.Bottom()}};
  float nearest = PointDistance(center, corners[0]), farthest = nearest;
  for (const TOrlixPoint& c : corners) {
    nearest = std::min(nearest, PointDistance(center, c));
    farthest = std::max(farthest, PointDistance(center, c));
  }
  const bool circle = g->Shape == 1;
  float rx = 0, ry = 0;
  switch (g->Extent) {
    case 2:
      rx = circle ? std::min({dl, dr, dt, db}) : std::min(dl, dr);
      ry = circle ? rx : std::min(dt, db);
      break;
    case 4:
      rx = circle ? std::max({dl, dr, dt, db}) : std::max(dl, dr);
      ry = circle ? rx : std::max(dt, db);
      break;
    case 1:
    case 3: {
      const bool far = g->Extent == 3;
      if (circle) {
        rx = ry = far ? farthest : nearest;
      } else {
        // The ellipse takes its proportions from the matching side distances and is then scaled to
        // reach the corner. Centred in 200 x 100, the sides are 100 and 50, the ratio is 2, and
        // farthest-corner gives radii of about 141.42 and 70.71.
        const float ratio =
            far ? SideRatio(std::max(dl, dr), std::max(dt, db)) : SideRatio(std::min(dl, dr), std::min(dt, db));
        EllipseThroughCorner(CornerVector(center, t, far), ratio, rx, ry);
      }
      break;
    }
    default:
      break;
  }
  // An explicit size overrides the extent. One length serves both radii, which makes a circle;
  // with two, the second is resolved against the box's height.
  if (!g->SizeX.IsPredefined()) {
    rx = g->SizeX.ToPx(t.Width);
    ry = g->SizeY.IsPredefined() ? rx : g->SizeY.ToPx(t.Height);
  }
  // Keeps both radii above zero, because rx is also the line length that stop positions are
  // divided by.
  rx = std::max(rx, 0.01f);
  ry = std::max(ry, 0.01f);
  auto layer = std::make_unique<TOrlixRadialGradientLayer>();
  CopyInterpolation(*layer, *g);
  layer->Center = center;
  layer->Radii = {rx, ry};
  if (!BuildColorPoints(*layer, g->Kind, g->Stops, currentColor, rx)) return nullptr;
  return layer;
}

std::unique_ptr<TOrlixConicGradientLayer> CreateConicLayer(const TOrlixBackground& background, int32_t index,
                                                           const TOrlixBackgroundLayerParams& params,
                                                           const TOrlixWebColor& currentColor) {
  const TOrlixGradient* g = GradientOf(background, index, lkConicGradient);
  if (!g) return nullptr;
  const TOrlixPosition& t = params.OriginBox;
  auto layer = std::make_unique<TOrlixConicGradientLayer>();
  CopyInterpolation(*layer, *g);
  GradientCenter(*g, t, layer->CenterX, layer->CenterY);
  layer->FromAngle = g->FromAngle;
  const TOrlixPoint center{layer->CenterX, layer->CenterY};
  const TOrlixPoint v = CornerVector(center, t, true);
  layer->Radius = std::hypot(v.X, v.Y);
  // The length is 0 because conic offsets come from angles, as fractions of a full turn.
  if (!BuildColorPoints(*layer, g->Kind, g->Stops, currentColor, 0)) return nullptr;
  return layer;
}
