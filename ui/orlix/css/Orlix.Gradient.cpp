/*
 * Turns CSS tokens into image values: none, a url, or a gradient with its geometry, interpolation
 * and stops. TOrlixImage::Parse tries these forms in turn, and ParseGradientFunction splits a
 * gradient's arguments at commas. The first group is offered to the prelude parser of the
 * gradient's family; if that refuses it, the same group is read as a colour stop, so a prelude
 * parser must leave the gradient untouched when it fails. Helpers share a cursor i that moves past
 * what they accept. FixTransparentStops works later, on drawable colour points instead of tokens.
 */
#include "ui/orlix/css/Orlix.Gradient.h"

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.GradientLayer.h"
#include "ui/orlix/css/Orlix.StyleComposite.h"
#include "ui/orlix/css/Orlix.StyleValues.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// The order is part of the data: ColorSpace stores the 1-based place in this list. The polar
// spaces, hsl to oklch, must stay last at 12 to 15, because ParseInterpolation accepts a hue
// method just for places above 11.
constexpr std::string_view kColorSpaces =
    "srgb;srgb-linear;display-p3;a98-rgb;prophoto-rgb;rec2020;lab;oklab;xyz;xyz-d50;xyz-d65;hsl;hwb;lch;oklch";
constexpr std::string_view kHueMethods = "shorter;longer;increasing;decreasing";
constexpr std::string_view kExtents = "closest-corner;closest-side;farthest-corner;farthest-side";

using TGroup = TOrlixCssTokenSpan;

// Gives an empty string for a missing or non-identifier token, so callers can look ahead past the
// end of a group and simply compare words.
std::string Word(TGroup g, int32_t i) {
  const TOrlixCssToken* t = ValueTokenAt(g, i);
  return t != nullptr && t->Kind == ctkIdent ? AsciiLowerCase(t->Value) : std::string();
}

// Reads "in <space>" with an optional "<method> hue". The outputs are reset to oklab and shorter
// even on failure, while i moves only on success. For "in hsl longer hue", space becomes 12, hue
// becomes 2 and i advances by 4.
bool ParseInterpolation(TGroup g, int32_t& i, uint8_t& space, uint8_t& hue) {
  space = 8;
  hue = 1;
  if (Word(g, i) != "in") return false;
  const int32_t s = ListIndexOf(Word(g, i + 1), kColorSpaces, -1, ';');
  if (s < 0) return false;
  space = static_cast<uint8_t>(s + 1);
  i += 2;
  // An unknown hue method is left unconsumed. The caller then finds i short of the group's end and
  // refuses the whole prelude.
  if (space > 11 && Word(g, i + 1) == "hue") {
    const int32_t h = ListIndexOf(Word(g, i), kHueMethods, -1, ';');
    if (h >= 0) {
      hue = static_cast<uint8_t>(h + 1);
      i += 2;
    }
  }
  return true;
}

int32_t SideBit(const std::string& w) {
  if (w == "left") return gfLeft;
  if (w == "right") return gfRight;
  if (w == "top") return gfTop;
  if (w == "bottom") return gfBottom;
  return 0;
}

// Accepts an angle, "to <side>" or "to <side> <side>". A single side becomes a fixed angle with
// corner 0. A corner can't, since its angle depends on the box's proportions, so it's returned as
// flag bits and resolved in CreateLinearLayer.
bool ParseLinearDirection(TGroup g, int32_t& i, float& angle, int32_t& corner) {
  corner = 0;
  float a = 0;
  if (ParseAngle(ValueTokenAt(g, i), a, false)) {
    angle = a;
    i += 1;
    return true;
  }
  if (Word(g, i) != "to") return false;
  int32_t first = SideBit(Word(g, i + 1));
  if (first == 0) return false;
  int32_t second = SideBit(Word(g, i + 2));
  if (second == 0) {
    angle = first == gfTop ? 0.0f : first == gfRight ? 90.0f : first == gfBottom ? 180.0f : 270.0f;
    i += 2;
    return true;
  }
  // Puts the horizontal side first, so "to top left" and "to left top" both give 1 + 4 = 5. The
  // next test then rejects pairs on one axis, such as "to left right".
  if (first == gfTop || first == gfBottom) std::swap(first, second);
  if ((first != gfLeft && first != gfRight) || (second != gfTop && second != gfBottom)) return false;
  corner = first + second;
  i += 3;
  return true;
}

// Direction and interpolation may come in either order, and one of them is enough. The results
// stay in locals until the whole group is consumed, so a refused group leaves the gradient's
// defaults in place.
bool ParseLinearPrelude(TGroup g, TOrlixGradient& gradient) {
  float angle = 180;
  int32_t corner = 0;
  uint8_t space = 8, hue = 1;
  int32_t i = 0;
  if (ParseLinearDirection(g, i, angle, corner)) {
    ParseInterpolation(g, i, space, hue);
  } else if (ParseInterpolation(g, i, space, hue)) {
    ParseLinearDirection(g, i, angle, corner);
  } else {
    return false;
  }
  if (static_cast<size_t>(i) != g.size()) return false;
  gradient.Angle = angle;
  gradient.Flags = corner;
  gradient.ColorSpace = space;
  gradient.HueMethod = hue;
  return true;
}

bool ParseGradientPosition(TGroup g, int32_t& i, TOrlixGradient& gradient) {
  TOrlixCssLength x, y;
  if (!ParsePosition(g, i, x, y, false)) return false;
  // Drops the centred default before the bits for the parsed position are set. GradientCenter
  // tests the centre bits ahead of the length bits, so a leftover centre bit would hide a length.
  gradient.Flags = 0;
  if (!x.IsPredefined()) {
    gradient.Flags |= gfLengthX;
    gradient.PositionX = x;
  } else {
    gradient.Flags |= x.GetPredef() == 4 ? gfCenterX : (1 << x.GetPredef());
  }
  if (!y.IsPredefined()) {
    gradient.Flags |= gfLengthY;
    gradient.PositionY = y;
  } else {
    // Predefined values 0 to 3 shift to gfLeft, gfRight, gfTop and gfBottom. The centre, 4, is
    // handled apart, because 1 << 4 is gfCenterX and would mark the wrong axis here.
    gradient.Flags |= y.GetPredef() == 4 ? gfCenterY : (1 << y.GetPredef());
  }
  return true;
}

void ParseAtPosition(TGroup g, int32_t& i, TOrlixGradient& scratch) {
  if (Word(g, i) != "at") return;
  // Works on a copy of the cursor, so when the position doesn't parse, "at" stays unconsumed and
  // the caller's end-of-group check refuses the prelude.
  int32_t j = i + 1;
  if (ParseGradientPosition(g, j, scratch)) i = j;
}

void ParseShapeSizePosition(TGroup g, int32_t& i, TOrlixGradient& s) {
  bool hasShape = false, hasSize = false;
  // Two rounds let shape and size appear in either order, each at most once. A repeated shape word
  // matches no size either and ends the loop.
  for (int n = 0; n < 2; ++n) {
    const std::string w = Word(g, i);
    if (!hasShape && (w == "circle" || w == "ellipse")) {
      s.Shape = w == "circle" ? 1 : 2;
      hasShape = true;
      ++i;
      continue;
    }
    if (hasSize) break;
    const int32_t e = ListIndexOf(w, kExtents, -1, ';');
    TOrlixCssLength a, b;
    if (e >= 0) {
      s.Extent = static_cast<uint8_t>(e + 1);
      i += 1;
    } else if (ParseLength(ValueTokenAt(g, i), a, 19, "") && ParseLength(ValueTokenAt(g, i + 1), b, 19, "")) {
      s.Extent = 0;
      s.SizeX = a;
      s.SizeY = b;
      i += 2;
    } else if (ParseLength(ValueTokenAt(g, i), a, 17, "")) {
      s.Extent = 0;
      s.SizeX = a;
      i += 1;
    } else {
      break;
    }
    hasSize = true;
  }
  ParseAtPosition(g, i, s);
}

// Parses into a scratch gradient and copies it over once everything has been checked. Flags 48 is
// gfCenterX + gfCenterY, the centre used without "at"; Shape 0 records that no shape word was
// seen.
bool ParseRadialPrelude(TGroup g, TOrlixGradient& gradient) {
  if (g.empty()) return false;
  TOrlixGradient s(gradient.Kind);
  s.Flags = 48;
  s.Shape = 0;
  int32_t i = 0;
  uint8_t space = 8, hue = 1;
  if (ParseInterpolation(g, i, space, hue)) {
    ParseShapeSizePosition(g, i, s);
  } else {
    ParseShapeSizePosition(g, i, s);
    ParseInterpolation(g, i, space, hue);
  }
  if (static_cast<size_t>(i) != g.size()) return false;
  // SizeY keeps its predefined default unless a second length was read, which tells one length
  // from two. A circle takes one length and an ellipse two; with no shape word, one length means a
  // circle and everything else an ellipse.
  const bool twoLengths = s.Extent == 0 && !s.SizeY.IsPredefined();
  const bool oneLength = s.Extent == 0 && s.SizeY.IsPredefined();
  if ((s.Shape == 2 && oneLength) || (s.Shape == 1 && twoLengths)) return false;
  if (s.Shape == 0) s.Shape = oneLength ? 1 : 2;
  gradient.Shape = s.Shape;
  gradient.Extent = s.Extent;
  gradient.SizeX = s.SizeX;
  gradient.SizeY = s.SizeY;
  gradient.Flags = s.Flags;
  gradient.PositionX = s.PositionX;
  gradient.PositionY = s.PositionY;
  gradient.ColorSpace = space;
  gradient.HueMethod = hue;
  return true;
}

void ParseFromAt(TGroup g, int32_t& i, TOrlixGradient& s) {
  float a = 0;
  if (Word(g, i) == "from" && ParseAngle(ValueTokenAt(g, i + 1), a, false)) {
    s.FromAngle = a;
    i += 2;
  }
  ParseAtPosition(g, i, s);
}

// Starts from the gradient's own Flags, which ParseGradientFunction has already set to centred, so
// a prelude with just an angle or interpolation keeps the centre. "from" has to precede "at".
bool ParseConicPrelude(TGroup g, TOrlixGradient& gradient) {
  if (g.empty()) return false;
  TOrlixGradient s(gradient.Kind);
  s.Flags = gradient.Flags;
  int32_t i = 0;
  uint8_t space = 8, hue = 1;
  if (ParseInterpolation(g, i, space, hue)) {
    ParseFromAt(g, i, s);
  } else {
    ParseFromAt(g, i, s);
    ParseInterpolation(g, i, space, hue);
  }
  if (static_cast<size_t>(i) != g.size()) return false;
  gradient.FromAngle = s.FromAngle;
  gradient.Flags = s.Flags;
  gradient.PositionX = s.PositionX;
  gradient.PositionY = s.PositionY;
  gradient.ColorSpace = space;
  gradient.HueMethod = hue;
  return true;
}

// Reads a colour with up to two positions. "red 10% 30%" yields two red stops, at 10% and 30%,
// which makes a solid band between them. Positions are gathered in a separate list, so a bad
// second one adds nothing to stops.
bool ParseStop(TGroup g, std::vector<TOrlixGradientColorStop>& stops, bool angular) {
  if (g.empty() || g.size() > 3) return false;
  TOrlixWebColor color;
  if (!ParseColor(g[0].get(), color)) return false;
  if (g.size() == 1) {
    stops.push_back(TOrlixGradientColorStop::CreateColor(color));
    return true;
  }
  std::vector<TOrlixGradientColorStop> parsed;
  for (size_t k = 1; k < g.size(); ++k) {
    if (angular) {
      float a = 0;
      if (!ParseAngle(g[k].get(), a, true)) return false;
      parsed.push_back(TOrlixGradientColorStop::CreateColorAtAngle(color, a));
    } else {
      TOrlixCssLength p;
      if (!ParseLength(g[k].get(), p, 3, "")) return false;
      parsed.push_back(TOrlixGradientColorStop::CreateColorAt(color, p));
    }
  }
  stops.insert(stops.end(), parsed.begin(), parsed.end());
  return true;
}

bool ParseHint(TGroup g, std::vector<TOrlixGradientColorStop>& stops, bool angular) {
  if (g.size() != 1) return false;
  if (angular) {
    float a = 0;
    if (!ParseAngle(g[0].get(), a, true)) return false;
    stops.push_back(TOrlixGradientColorStop::CreateHintAngle(a));
    return true;
  }
  TOrlixCssLength p;
  if (!ParseLength(g[0].get(), p, 3, "")) return false;
  stops.push_back(TOrlixGradientColorStop::CreateHint(p));
  return true;
}

// Enforces that a hint stands between two colour stops. A hint is tried only right after a stop,
// so a leading or second consecutive one reaches ParseStop and fails there; a trailing one is
// caught at the end. "red, 30%, blue" gives stop, hint, stop. On failure Stops may be partly
// filled, which is harmless because the caller discards that gradient.
bool ParseStopList(const TOrlixCssTokenParts& groups, size_t first, TOrlixGradient& gradient, bool angular) {
  if (groups.size() - first < 2) return false;
  bool afterStop = false, afterHint = false;
  for (size_t k = first; k < groups.size(); ++k) {
    if (afterStop && ParseHint(groups[k], gradient.Stops, angular)) {
      afterStop = false;
      afterHint = true;
      continue;
    }
    if (!ParseStop(groups[k], gradient.Stops, angular)) return false;
    afterStop = true;
    afterHint = false;
  }
  return !afterHint;
}

}  // namespace

// Leaves HasPosition and HasAngle false, which tells BuildColorPoints to work out the offset from
// the neighbouring stops.
TOrlixGradientColorStop TOrlixGradientColorStop::CreateColor(const TOrlixWebColor& color) {
  TOrlixGradientColorStop s;
  s.Color = color;
  return s;
}
TOrlixGradientColorStop TOrlixGradientColorStop::CreateColorAt(const TOrlixWebColor& color,
                                                               const TOrlixCssLength& position) {
  TOrlixGradientColorStop s = CreateColor(color);
  s.Position = position;
  s.HasPosition = true;
  return s;
}
TOrlixGradientColorStop TOrlixGradientColorStop::CreateColorAtAngle(const TOrlixWebColor& color, float angle) {
  TOrlixGradientColorStop s = CreateColor(color);
  s.Angle = angle;
  s.HasAngle = true;
  return s;
}
TOrlixGradientColorStop TOrlixGradientColorStop::CreateHint(const TOrlixCssLength& position) {
  TOrlixGradientColorStop s;
  s.IsHint = true;
  s.Position = position;
  s.HasPosition = true;
  return s;
}
TOrlixGradientColorStop TOrlixGradientColorStop::CreateHintAngle(float angle) {
  TOrlixGradientColorStop s;
  s.IsHint = true;
  s.Angle = angle;
  s.HasAngle = true;
  return s;
}

bool TOrlixGradient::IsLinear() const { return Kind == osid_linear_gradient || Kind == osid_repeating_linear_gradient; }
bool TOrlixGradient::IsRadial() const { return Kind == osid_radial_gradient || Kind == osid_repeating_radial_gradient; }
bool TOrlixGradient::IsConic() const { return Kind == osid_conic_gradient || Kind == osid_repeating_conic_gradient; }

// Relies on the six gradient ids being consecutive, with the linear one first and the repeating
// conic one last.
bool IsGradientFunctionId(int32_t id) { return id >= osid_linear_gradient && id <= osid_repeating_conic_gradient; }

// Fills a local gradient and hands it over only on success, so the caller's pointer is unchanged
// on failure. At least two groups must remain after the prelude.
bool ParseGradientFunction(const TOrlixCssToken* token, std::unique_ptr<TOrlixGradient>& gradient) {
  if (token == nullptr || token->Kind != ctkFunctionBlock) return false;
  const int32_t id = NameToStringId(AsciiLowerCase(token->Value));
  if (!IsGradientFunctionId(id) || token->Children.empty()) return false;
  auto g = std::make_unique<TOrlixGradient>(id);
  // Radial and conic gradients start centred (16 + 32). Linear ones keep 0, which means that Angle
  // applies and not a corner.
  if (g->IsRadial() || g->IsConic()) g->Flags = 48;
  const TOrlixCssTokenParts groups = SplitTokensByComma(token->Children);
  size_t first = 0;
  const bool prelude = g->IsLinear()   ? ParseLinearPrelude(groups[0], *g)
                       : g->IsRadial() ? ParseRadialPrelude(groups[0], *g)
                                       : ParseConicPrelude(groups[0], *g);
  if (prelude) first = 1;
  if (!ParseStopList(groups, first, *g, g->IsConic())) return false;
  gradient = std::move(g);
  return true;
}

// "none" gives an image of kind ikNone, whereas null means that the token is no image value.
// Callers need to keep the two apart.
std::unique_ptr<TOrlixImage> TOrlixImage::Parse(const TOrlixCssToken* token) {
  auto image = std::make_unique<TOrlixImage>();
  if (TokenIdentText(token) == "none") return image;
  if (ParseCssUrl(token, image->Url)) {
    image->Kind = ikUrl;
    return image;
  }
  if (ParseGradientFunction(token, image->Gradient)) {
    image->Kind = ikGradient;
    return image;
  }
  return nullptr;
}

bool TOrlixImage::IsEmpty() const {
  if (Kind == ikUrl) return Url.empty();
  if (Kind == ikGradient) return !Gradient || Gradient->IsEmpty();
  return true;
}

namespace {
// Copies the colour but not the alpha, so a transparent point stays transparent.
void TakeColor(TOrlixWebColor& into, const TOrlixWebColor& from) {
  into.R = from.R;
  into.G = from.G;
  into.B = from.B;
  into.IsCurrentColor = from.IsCurrentColor;
}
}  // namespace

// Gives zero-alpha points the colour of their neighbours, so that only alpha changes along a fade.
// Red at 0, transparent at 0.5 and blue at 1 become red, clear red at 0.5, clear blue at 0.5, and
// blue.
void FixTransparentStops(TOrlixGradientBase& layer) {
  auto& points = layer.Stops;
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].Color.A != 0) continue;
    const bool first = i == 0, last = i + 1 == points.size();
    // A lone point has no neighbour to borrow from.
    if (first && last) continue;
    if (first) {
      TakeColor(points[i].Color, points[i + 1].Color);
    } else if (last) {
      TakeColor(points[i].Color, points[i - 1].Color);
    } else {
      TOrlixColorPoint before = MakeColorPoint(points[i - 1].Color, points[i].Offset);
      before.Color.A = 0;
      // An inner point needs two colours, one for each side, so a twin is inserted at the same
      // offset. The original moves up one place and keeps its hint, which belongs to the segment
      // after it; ++i follows it there and keeps the loop from meeting it again.
      points.insert(points.begin() + static_cast<ptrdiff_t>(i), before);
      ++i;
      TakeColor(points[i].Color, points[i + 1].Color);
    }
  }
}
