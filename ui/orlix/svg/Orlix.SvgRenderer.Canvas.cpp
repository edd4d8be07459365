/*
 * Draws a loaded SVG picture by turning the callbacks of the base class's tree walk into canvas
 * calls. Draw sets the transform, clip and deadline, then starts the walk. Path callbacks go to
 * the canvas at once and are also recorded with their bounds, since a paint uses up the canvas
 * path and a second paint has to replay it. DrawPath sends the outline to a solid, gradient or
 * pattern paint, and the bounds supply the coordinates for bounding-box units. Saved states are
 * counted so that frames past the canvas's limit draw nothing, and images and the last font are
 * cached between calls.
 */
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "ui/orlix/dom/Orlix.DataUri.h"

namespace {

// Scales only the alpha. The clamp keeps an opacity outside 0..1 from wrapping in the byte cast:
// alpha 255 at opacity 0.5 gives 127.5, stored as 128 in the default rounding mode.
TOrlixWebColor Times(TOrlixWebColor c, float opacity) {
  c.A = static_cast<uint8_t>(std::clamp(std::nearbyint(double(c.A) * opacity), 0.0, 255.0));
  c.IsCurrentColor = false;
  return c;
}

// Appends to the layer's stops with their offsets unchanged, folding the paint's opacity into each
// stop's alpha.
void AddStops(TOrlixGradientBase& layer, const TOrlixSvgGradient& g, float opacity) {
  for (const TOrlixSvgGradientStop& s : g.Stops)
    layer.Stops.push_back(MakeColorPoint(Times(s.Color, opacity), s.Offset));
}

TOrlixPoint Map(const TOrlixAffineMatrix& m, float x, float y) {
  TOrlixPoint p{};
  AffineTransformPoint(m, x, y, p.X, p.Y);
  return p;
}

}  // namespace

void SpreadSvgLinearStops(TOrlixLinearGradientLayer& Layer, const TOrlixSvgGradient& G, TOrlixPoint P1, TOrlixPoint P2,
                          float X, float Y, float W, float H, float Opacity) {
  const double dx = double(P2.X) - P1.X, dy = double(P2.Y) - P1.Y, len2 = dx * dx + dy * dy;
  // Without a spread to emulate the line is used as it is. The length test also keeps a gradient
  // line of almost no length from dividing by len2 below.
  if (!G.HasSpread || G.Spread == 0 || G.Stops.size() < 2 || len2 < 1e-9) {
    Layer.StartPoint = P1;
    Layer.EndPoint = P2;
    AddStops(Layer, G, Opacity);
    return;
  }
  double tmin = 1e300, tmax = -1e300;
  const double xs[2] = {X, double(X) + W}, ys[2] = {Y, double(Y) + H};
  for (double x : xs) {
    for (double y : ys) {
      // t is the position along the gradient line, 0 at P1 and 1 at P2. It changes linearly over
      // the rectangle, so its extremes lie at the four corners.
      const double t = ((x - P1.X) * dx + (y - P1.Y) * dy) / len2;
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
    }
  }
  // Whole periods are needed so that the stops repeat from a period boundary. With P1 (0,0), P2
  // (10,0) and an area from x 0 to 25, t runs from 0 to 2.5, so lo is 0 and hi is 3.
  double lo = std::floor(tmin), hi = std::ceil(tmax);
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  // An area without extent along the line can give lo equal to hi; one period is kept so that n is
  // never zero in the divisions below.
  if (hi <= lo) hi = lo + 1;
  // Keeps the 256 periods around the middle of the area. Both ends stay whole numbers, which the
  // odd and even test for reflect relies on.
  if (hi - lo > kSvgMaxSpreadPeriods) {
    const double c = std::floor((tmin + tmax) / 2);
    lo = c - kSvgMaxSpreadPeriods / 2;
    hi = c + kSvgMaxSpreadPeriods / 2;
  }
  const int n = int(hi - lo);
  // The line now spans all n periods, so the offsets 0..1 of the layer cover lo..hi. In the
  // example above it ends at (30,0).
  Layer.StartPoint = TOrlixPoint{float(P1.X + lo * dx), float(P1.Y + lo * dy)};
  Layer.EndPoint = TOrlixPoint{float(P1.X + hi * dx), float(P1.Y + hi * dy)};
  Layer.Stops.reserve(Layer.Stops.size() + size_t(n) * G.Stops.size());
  for (int i = 0; i < n; ++i) {
    const float base = float(i) / float(n);
    // The parity comes from the absolute period number, not from i, so the period from P1 to P2
    // itself is never mirrored wherever lo falls. Comparing with zero also handles negative odd
    // periods, whose remainder is -1.
    const bool reversed = G.Spread == 2 && (int64_t(lo) + i) % 2 != 0;
    for (size_t k = 0; k < G.Stops.size(); ++k) {
      const TOrlixSvgGradientStop& s = reversed ? G.Stops[G.Stops.size() - 1 - k] : G.Stops[k];
      // Each period takes 1/n of the line. With n = 3 and i = 1, a stop at 0.25 lands at 0.417, or
      // at 0.583 when reversed; walking the stops backwards there keeps ascending offsets
      // ascending.
      const float off = base + (reversed ? 1 - s.Offset : s.Offset) / float(n);
      Layer.Stops.push_back(MakeColorPoint(Times(s.Color, Opacity), off));
    }
  }
}

std::string SvgImageCacheKey(const std::string& Href) {
  if (Href.size() <= 256 || Href.compare(0, 5, "data:") != 0) return Href;
  // Both hashes rely on unsigned arithmetic wrapping at 32 bits. The loop reads unsigned char so
  // that bytes above 127 are not sign-extended into the hash.
  uint32_t fnv = 2166136261u, djb = 5381u;
  for (unsigned char c : Href) {
    fnv = (fnv ^ c) * 16777619u;
    djb = djb * 33u + c;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "data:%zu:%08X%08X", Href.size(), fnv, djb);
  return buf;
}

// The canvas must outlive the renderer, because the font is given back to it here. Virtual calls
// made from this destructor still reach this class's overrides, which they no longer would from
// the base's own destructor.
TOrlixSvgCanvasRenderer::~TOrlixSvgCanvasRenderer() {
  if (Font != nullptr) Canvas.DeleteFont(Font);
  TOrlixSvgRendererBase::Clear();
}

// Drops the recorded outline along with the base's data. The cached font stays, since it depends
// on the canvas and not on the picture.
void TOrlixSvgCanvasRenderer::Clear() {
  TOrlixSvgRendererBase::Clear();
  ResetPath();
}

// Refuses a picture when four are already being drawn, when the innermost one is past the save
// limit, or when the same renderer or the same text is found anywhere in the chain. Comparing
// hashes catches a second renderer loaded with the same picture.
bool TOrlixSvgCanvasRenderer::MayNest() const {
  const std::vector<TOrlixSvgCanvasRenderer*>& chain = Canvas.PictureChain();
  if (chain.size() >= kSvgMaxPictureNesting || (!chain.empty() && chain.back()->TooDeep())) return false;
  return std::none_of(chain.begin(), chain.end(), [this](const TOrlixSvgCanvasRenderer* outer) {
    return outer == this || outer->TextHash() == TextHash();
  });
}

void TOrlixSvgCanvasRenderer::Draw(float X, float Y, float Width, float Height) {
  if (!IsLoaded() || !MayNest()) return;
  std::vector<TOrlixSvgCanvasRenderer*>& chain = Canvas.PictureChain();
  // Has to be read before the push, after which the back of the chain is this picture itself.
  const TOrlixSvgCanvasRenderer* outer = chain.empty() ? nullptr : chain.back();
  chain.push_back(this);
  // Takes the picture off the chain on every way out, including an exception during the walk; a
  // leftover entry would make MayNest refuse this picture from then on.
  struct TLeave {
    std::vector<TOrlixSvgCanvasRenderer*>& Chain;
    ~TLeave() { Chain.pop_back(); }
  } leave{chain};
  Canvas.SaveState();
  Canvas.Transform(1, 0, 0, 1, X, Y);
  if (ViewBoxWidth > 0.01f && ViewBoxHeight > 0.01f) {
    // The smaller ratio makes the whole view box fit, and the spare room is split evenly. A 50 x
    // 50 view box in a 200 x 100 box gets s = 2, dx = 50 and dy = 0.
    const float s = std::min(Width / ViewBoxWidth, Height / ViewBoxHeight);
    const float dx = (Width - ViewBoxWidth * s) / 2, dy = (Height - ViewBoxHeight * s) / 2;
    // The centring offset is in box units, so it must come before the scale.
    if (std::fabs(dx) > 0.01f || std::fabs(dy) > 0.01f) Canvas.Transform(1, 0, 0, 1, dx, dy);
    Canvas.Transform(s, 0, 0, s, 0, 0);
    // The clip is set before the shift by the view box's origin, which is why its rectangle starts
    // at 0,0.
    if (!OverflowVisible) {
      Canvas.ClipRect(TOrlixPosition::Make(0, 0, ViewBoxWidth, ViewBoxHeight), TOrlixCornerRadii{});
    }
  }
  if (std::fabs(ViewBoxX) > 0.01f || std::fabs(ViewBoxY) > 0.01f) Canvas.Transform(1, 0, 0, 1, -ViewBoxX, -ViewBoxY);
  ResetPath();
  // A nested picture counts the canvas states and the elements of the pictures around it, and
  // shares the outermost one's time.
  saveDepth_ = outer != nullptr ? outer->saveDepth_ + 1 : 0;
  const TOrlixPictureTimeLimit& limit = Canvas.PictureTimeLimit;
  // A nested picture copies the absolute deadline instead of starting a new span, so nesting
  // cannot prolong the drawing. Without a clock on the canvas there is no deadline.
  HasDeadline = outer != nullptr ? outer->HasDeadline : bool(limit.NowMs);
  Deadline = outer != nullptr ? outer->Deadline : HasDeadline ? limit.NowMs() + limit.LimitMs : 0;
  RenderTree(outer != nullptr ? outer->WalkDepth : 0);
  ResetPath();
  Canvas.RestoreState();
}

// Compares the canvas clock with the deadline fixed in Draw; with no clock the time is never up.
bool TOrlixSvgCanvasRenderer::TimeIsUp() {
  const TOrlixPictureTimeLimit& limit = Canvas.PictureTimeLimit;
  return HasDeadline && limit.NowMs && limit.NowMs() >= Deadline;
}

// ---- path recording ----

void TOrlixSvgCanvasRenderer::Grow(float X, float Y) {
  // The first point sets all four bounds, so the zeros left by ResetPath never count as a point of
  // the shape.
  if (!BoundsValid) {
    MinX = MaxX = X;
    MinY = MaxY = Y;
    BoundsValid = true;
    return;
  }
  MinX = std::min(MinX, X);
  MaxX = std::max(MaxX, X);
  MinY = std::min(MinY, Y);
  MaxY = std::max(MaxY, Y);
}

// Forgets the recorded copy only. The canvas keeps its own path, so a caller giving up on a shape
// must also call Canvas.ClearPath.
void TOrlixSvgCanvasRenderer::ResetPath() {
  PathEntries.clear();
  BoundsValid = false;
  MinX = MinY = MaxX = MaxY = 0;
}

// As in the other path callbacks, the point goes to the canvas right away, so the first paint of a
// shape needs no replay.
void TOrlixSvgCanvasRenderer::MoveTo(float X, float Y) {
  Canvas.MoveTo(X, Y);
  Grow(X, Y);
  PathEntries.push_back({'M', {X, Y, 0, 0, 0, 0}});
}

void TOrlixSvgCanvasRenderer::LineTo(float X, float Y) {
  Canvas.LineTo(X, Y);
  Grow(X, Y);
  PathEntries.push_back({'L', {X, Y, 0, 0, 0, 0}});
}

void TOrlixSvgCanvasRenderer::CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) {
  Canvas.CurveTo(X1, Y1, X2, Y2, X, Y);
  // The control points are counted too: a Bezier curve stays within the hull of its points, so
  // these bounds enclose it without solving for its extremes.
  Grow(X1, Y1);
  Grow(X2, Y2);
  Grow(X, Y);
  PathEntries.push_back({'C', {X1, Y1, X2, Y2, X, Y}});
}

void TOrlixSvgCanvasRenderer::ClosePath() {
  Canvas.ClosePath();
  PathEntries.push_back({'Z', {0, 0, 0, 0, 0, 0}});
}

// Rebuilds the canvas path from the recorded coordinates. They are in user units, so the canvas
// transform must be the same as when they were recorded.
void TOrlixSvgCanvasRenderer::ReplayPath() {
  Canvas.BeginPath();
  for (const TPathEntry& e : PathEntries) {
    switch (e.Op) {
      case 'M':
        Canvas.MoveTo(e.Pts[0], e.Pts[1]);
        break;
      case 'L':
        Canvas.LineTo(e.Pts[0], e.Pts[1]);
        break;
      case 'C':
        Canvas.CurveTo(e.Pts[0], e.Pts[1], e.Pts[2], e.Pts[3], e.Pts[4], e.Pts[5]);
        break;
      default:
        Canvas.ClosePath();
        break;
    }
  }
}

// ---- plain forwarding ----

void TOrlixSvgCanvasRenderer::SaveState() {
  // Counted before the test, while RestoreState tests before counting down, so both ends of a
  // frame see the same depth. A save that reaches 61 is skipped, and its restore, also seeing 61,
  // is skipped as well.
  ++saveDepth_;
  if (!TooDeep()) Canvas.SaveState();
}

void TOrlixSvgCanvasRenderer::RestoreState() {
  if (!TooDeep()) Canvas.RestoreState();
  --saveDepth_;
}

void TOrlixSvgCanvasRenderer::Transform(const TOrlixAffineMatrix& M) {
  // Past the limit no state was saved, so a transform applied here would stay in force after the
  // frame ends.
  if (!TooDeep()) Canvas.Transform(M.A, M.B, M.C, M.D, M.E, M.F);
}

void TOrlixSvgCanvasRenderer::PushOpacity(float Opacity) { Canvas.PushOpacity(Opacity); }
void TOrlixSvgCanvasRenderer::PopOpacity() { Canvas.PopOpacity(); }

void TOrlixSvgCanvasRenderer::ClipPath(bool EvenOdd) {
  // A clip set past the limit could not be undone by the skipped restore. The path is still
  // cleared, or it would run into the next shape's.
  if (TooDeep()) {
    Canvas.ClearPath();
  } else {
    Canvas.ClipPath(EvenOdd ? frEvenOdd : frNonZero);
  }
  ResetPath();
}

// ---- paints ----

void TOrlixSvgCanvasRenderer::DrawPath(const TOrlixSvgState& State) {
  // The callbacks have already built the canvas path, so skipping the shape means discarding both
  // copies.
  if (TooDeep()) {
    Canvas.ClearPath();
    ResetPath();
    return;
  }
  if (State.HasStroke) {
    Canvas.SetLineStyle(State.LineCap, State.LineJoin);
    if (!State.DashArray.empty()) Canvas.SetDash(State.DashArray, State.DashOffset);
  }
  bool blend = false, fillDropped = false;
  if (State.BlendMode != 0) {
    // When the canvas does not take the blend mode, the fill is left out and only the stroke is
    // painted. The layer is popped below only if this push succeeded.
    blend = Canvas.PushBlendMode(State.BlendMode);
    fillDropped = !blend;
  }
  const bool hasFill = State.HasFill && !fillDropped;
  const bool fillServer = hasFill && !State.FillRef.empty();
  const bool strokeServer = State.HasStroke && !State.StrokeRef.empty();
  const TOrlixWebColor fill = Times(State.Fill, State.FillOpacity);
  const TOrlixWebColor stroke = Times(State.Stroke, State.StrokeOpacity);
  const uint8_t rule = State.EvenOdd ? frEvenOdd : frNonZero;
  // For fills that have used up the canvas path: the outline is replayed before the stroke, and
  // nothing is rebuilt when there is no stroke.
  const auto strokeAfter = [&]() {
    if (!State.HasStroke) return;
    ReplayPath();
    if (strokeServer) {
      PaintWithGradient<true>(State, rule);
    } else {
      Canvas.StrokePath(stroke, State.StrokeWidth);
    }
  };
  if (fillServer && IsPattern(State.FillRef)) {
    FillWithPattern(State, rule);
    strokeAfter();
  } else if (fillServer) {
    PaintWithGradient<false>(State, rule);
    strokeAfter();
  } else if (!hasFill) {
    if (strokeServer) {
      PaintWithGradient<true>(State, rule);
    } else if (State.HasStroke) {
      Canvas.StrokePath(stroke, State.StrokeWidth);
    } else {
      Canvas.ClearPath();
    }
  } else if (!State.HasStroke || strokeServer) {
    Canvas.FillPath(fill, rule);
    if (strokeServer) {
      ReplayPath();
      PaintWithGradient<true>(State, rule);
    }
  } else if (State.StrokeFirst) {
    // A stroke straddles the outline, so the order decides whether its inner half covers the fill
    // or is covered by it.
    Canvas.StrokePath(stroke, State.StrokeWidth);
    ReplayPath();
    Canvas.FillPath(fill, rule);
  } else {
    Canvas.FillStrokePath(fill, stroke, State.StrokeWidth, rule);
  }
  if (blend) Canvas.PopBlendMode();
  // Line style and dash are canvas settings that later shapes would otherwise inherit, as they are
  // set only for shapes with a stroke.
  Canvas.SetLineStyle(lcButt, ljMiter);
  Canvas.ClearDash();
  ResetPath();
}

// Paints the current canvas path with the gradient of the fill or the stroke. Every way out either
// paints or clears that path, so the caller must replay it before painting again.
template <bool Stroke>
void TOrlixSvgCanvasRenderer::PaintWithGradient(const TOrlixSvgState& State, uint8_t FillRule) {
  TOrlixSvgGradient* g = ResolveGradient(Stroke ? State.StrokeRef : State.FillRef);
  const float opacity = Stroke ? State.StrokeOpacity : State.FillOpacity;
  if (g == nullptr || g->Stops.empty()) {
    Canvas.ClearPath();
    return;
  }
  // A single stop has no colour to blend towards, so it is painted as a plain colour.
  if (g->Stops.size() == 1) {
    const TOrlixWebColor c = Times(g->Stops[0].Color, opacity);
    if (Stroke) {
      Canvas.StrokePath(c, State.StrokeWidth);
    } else {
      Canvas.FillPath(c, FillRule);
    }
    return;
  }
  const float x0 = MinX, y0 = MinY, w = MaxX - MinX, h = MaxY - MinY;
  const bool bbox = !g->UserSpace;
  // Bounding-box units have no meaning for a shape without width or height, such as a horizontal
  // line, and the box matrix would be singular; nothing is painted.
  if (bbox && (!BoundsValid || w < 0.001f || h < 0.001f)) {
    Canvas.ClearPath();
    return;
  }
  const bool hasGT = !g->TransformText.empty();
  const TOrlixAffineMatrix gt = hasGT ? ParseTransform(g->TransformText) : AffineIdentity();
  // Strokes resolve bounding-box units into user units; fills keep fractions under a brush transform.
  const bool resolve = Stroke && bbox;
  // Maps fractions of the bounding box to user units. With w = 40, h = 20 and origin (10,5), the
  // point (0.5, 0.5) becomes (30,15).
  const TOrlixAffineMatrix box{w, 0, 0, h, x0, y0};
  if (g->Radial) {
    TOrlixRadialGradientLayer layer;
    layer.StraightMix = true;
    TOrlixPoint c{g->Cx, g->Cy};
    // -1 leaves the focal point's coordinate at the centre's.
    TOrlixPoint f{g->Fx == -1 ? g->Cx : g->Fx, g->Fy == -1 ? g->Cy : g->Fy};
    float rx = g->R, ry = g->R;
    if (hasGT) {
      c = Map(gt, c.X, c.Y);
      f = Map(gt, f.X, f.Y);
      // Each radius is scaled by the length of its transformed axis: a scale of 2 by 3 turns R =
      // 0.5 into rx = 1 and ry = 1.5.
      rx = g->R * std::sqrt(gt.A * gt.A + gt.B * gt.B);
      ry = g->R * std::sqrt(gt.C * gt.C + gt.D * gt.D);
    }
    // The gradient's own transform works in the gradient's units, so it is applied first and the
    // box mapping second, here and for the linear points below.
    if (resolve) {
      c = Map(box, c.X, c.Y);
      f = Map(box, f.X, f.Y);
      rx *= w;
      ry *= h;
    } else if (bbox) {
      layer.HasTransform = true;
      layer.Transform = box;
    }
    layer.Center = c;
    layer.Radii = TOrlixPoint{rx, ry};
    // Compared after centre and focal point have gone through the same mappings, so both are in
    // the same units.
    layer.HasFocal = f.X != c.X || f.Y != c.Y;
    layer.Focal = f;
    layer.Spread = g->Spread;
    AddStops(layer, *g, opacity);
    if (Stroke) {
      Canvas.StrokePathRadialGradient(&layer, State.StrokeWidth);
    } else {
      Canvas.FillPathRadialGradient(&layer, FillRule);
    }
    return;
  }
  TOrlixLinearGradientLayer layer;
  layer.StraightMix = true;
  TOrlixPoint p1{g->X1, g->Y1}, p2{g->X2, g->Y2};
  if (hasGT) {
    p1 = Map(gt, p1.X, p1.Y);
    p2 = Map(gt, p2.X, p2.Y);
  }
  if (resolve) {
    p1 = Map(box, p1.X, p1.Y);
    p2 = Map(box, p2.X, p2.Y);
  } else if (bbox) {
    layer.HasTransform = true;
    layer.Transform = box;
  }
  // The area to cover must be in the same units as p1 and p2: the unit square while the box is
  // left to the layer's transform, otherwise the shape's bounds in user units.
  if (bbox && !resolve) {
    SpreadSvgLinearStops(layer, *g, p1, p2, 0, 0, 1, 1, opacity);
  } else {
    SpreadSvgLinearStops(layer, *g, p1, p2, x0, y0, w, h, opacity);
  }
  if (Stroke) {
    Canvas.StrokePathLinearGradient(&layer, State.StrokeWidth);
  } else {
    Canvas.FillPathLinearGradient(&layer, FillRule);
  }
}

// ---- masks ----

TOrlixImageHandle TOrlixSvgCanvasRenderer::RasterCopy(TOrlixImageHandle Image, float W, float H) {
  float sx = 1, sy = 1;
  Canvas.GetTransformScale(sx, sy);
  // User size times the current scale, rounded up to whole pixels and held between 1 and the side
  // limit: a width of 10.2 at scale 2 gives 21 pixels.
  const int pw = int(std::clamp(std::ceil(double(W) * sx), 1.0, double(kSvgMaxPatternTilePixels)));
  const int ph = int(std::clamp(std::ceil(double(H) * sy), 1.0, double(kSvgMaxPatternTilePixels)));
  if (!Canvas.BeginOffscreen(pw, ph)) return nullptr;
  Canvas.DrawImage(Image, 0, 0, float(pw), float(ph));
  // The copy belongs to the caller, which has to free it. A null result is no error: the callers
  // go on with the original image.
  return Canvas.EndOffscreen();
}

void TOrlixSvgCanvasRenderer::BeginMask(const std::string& Href, float X, float Y, float W, float H) {
  TOrlixImageHandle image = GetImage(Href);
  // An entry is pushed even when the image is missing, so each EndMask matches its BeginMask and
  // pops a canvas mask only where one was pushed.
  MaskStack.push_back(image != nullptr ? 1 : 0);
  if (image == nullptr) return;
  // The canvas masks with pixels: an SVG image is drawn into pixels of the box's device size first
  // (inside another offscreen pass the image goes as it is).
  TOrlixImageHandle raster = RasterCopy(image, W, H);
  Canvas.PushMask(raster != nullptr ? raster : image, X, Y, W, H);
  // Only the copy is freed; the image itself belongs to ImageCache.
  if (raster != nullptr) Canvas.FreeImage(raster);
}

void TOrlixSvgCanvasRenderer::EndMask() {
  // An end without a begin is ignored.
  if (MaskStack.empty()) return;
  const uint8_t pushed = MaskStack.back();
  MaskStack.pop_back();
  if (pushed != 0) Canvas.PopMask();
}

// ---- patterns ----

namespace {

// Replaces the rectangle by the bounds of its four corners under the inverse matrix. A scale of 2
// turns (10,10,20,20) into (5,5,10,10); a matrix that cannot be inverted leaves the rectangle as
// it was.
void InverseMapRect(const TOrlixAffineMatrix& m, float& x, float& y, float& w, float& h) {
  const double det = double(m.A) * m.D - double(m.B) * m.C;
  TOrlixAffineMatrix inv;
  if (std::fabs(det) < 1e-10 || !AffineInvert(m, inv)) return;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  const float xs[2] = {x, x + w}, ys[2] = {y, y + h};
  bool first = true;
  for (float px : xs) {
    for (float py : ys) {
      float qx, qy;
      AffineTransformPoint(inv, px, py, qx, qy);
      if (first) {
        minX = maxX = qx;
        minY = maxY = qy;
        first = false;
      }
      minX = std::min(minX, qx);
      maxX = std::max(maxX, qx);
      minY = std::min(minY, qy);
      maxY = std::max(maxY, qy);
    }
  }
  x = minX;
  y = minY;
  w = maxX - minX;
  h = maxY - minY;
}

}  // namespace

void TOrlixSvgCanvasRenderer::RenderPatternContent(const TDOMElement* Pattern) {
  for (const TDOMNode* n = Pattern->FirstChild; n; n = n->NextSibling) {
    const TDOMElement* c = AsElement(n);
    if (c == nullptr) continue;
    TOrlixSvgState s;
    // Children are styled from the root state, so pattern content does not inherit from the shape
    // being filled.
    ApplyPresentation(s, c, GetRootState());
    RenderElement(c, s);
  }
}

void TOrlixSvgCanvasRenderer::FillWithPattern(const TOrlixSvgState& State, uint8_t FillRule) {
  TOrlixSvgPatternInfo info;
  if (!GetPatternInfo(State.FillRef, info) || !BoundsValid) {
    Canvas.ClearPath();
    return;
  }
  // Content nested past the depth limit is not rendered, which ends patterns that refer to
  // themselves; the pattern's image, if it has one, is used instead.
  const bool renderContent = info.HasContent && PatternContentDepth < kSvgMaxPatternDepth;
  TOrlixImageHandle image = nullptr;
  if (!renderContent && !info.Href.empty()) image = GetImage(info.Href);
  float x0 = MinX, y0 = MinY, w = MaxX - MinX, h = MaxY - MinY;
  // Written as a negated comparison so that a NaN size is rejected too.
  if ((!renderContent && image == nullptr) || !(w > 0) || !(h > 0)) {
    Canvas.ClearPath();
    return;
  }
  float tx = info.X, ty = info.Y, tw = info.Width, th = info.Height;
  // Fractions become user units here: X = 0.25 on a shape at x0 = 10 with w = 40 puts the tile at
  // 20.
  if (!info.UserSpaceUnits) {
    tx = x0 + info.X * w;
    ty = y0 + info.Y * h;
    tw = info.Width * w;
    th = info.Height * h;
  }
  SaveState();
  // Calls the canvas directly, because this class's ClipPath would also reset the recorded
  // outline, which the stroke after the fill still has to replay.
  Canvas.ClipPath(FillRule);
  const bool opacity = State.FillOpacity < 1;
  if (opacity) Canvas.PushOpacity(State.FillOpacity);
  if (info.HasTransform) {
    const TOrlixAffineMatrix& m = info.Transform;
    Canvas.Transform(m.A, m.B, m.C, m.D, m.E, m.F);
    // The clip was set before the transform and stays with the shape; the area to tile has to be
    // moved into the pattern's own coordinates.
    InverseMapRect(m, x0, y0, w, h);
  }
  // First and last tile touching the area. For x0 = 10, w = 40, tx = 0 and tw = 15, i0 is 0 and i1
  // is 3; with w = 35 the area ends exactly on a tile edge and i1 is 2.
  const double i0 = std::floor((double(x0) - tx) / tw), i1 = std::ceil((double(x0) + w - tx) / tw) - 1;
  const double j0 = std::floor((double(y0) - ty) / th), j1 = std::ceil((double(y0) + h - ty) / th) - 1;
  const double count = (i1 - i0 + 1) * (j1 - j0 + 1);
  // A tile of zero size makes the count infinite or NaN, so finiteness is checked before the
  // limit.
  const bool countable = std::isfinite(count) && count >= 0 && count <= double(kSvgMaxPatternTiles);
  if (renderContent && std::isfinite(count) && tw > 0 && th > 0) {
    ++PatternContentDepth;
    // Rendering the content records paths through this same object, so the shape's outline and
    // bounds are set aside and put back afterwards for its stroke.
    std::vector<TPathEntry> savedEntries;
    savedEntries.swap(PathEntries);
    const float sMinX = MinX, sMinY = MinY, sMaxX = MaxX, sMaxY = MaxY;
    const bool sValid = BoundsValid;
    ResetPath();
    TOrlixAffineMatrix content = AffineIdentity();
    bool hasContent = false;
    if (info.HasViewBox) {
      const float* vb = info.ViewBox;
      // Maps the view box onto the tile: a box starting at 5 and 10 wide on a tile 20 wide scales
      // by 2 and shifts by -10, so 5 lands at 0.
      content = TOrlixAffineMatrix{tw / vb[2], 0, 0, th / vb[3], -vb[0] * tw / vb[2], -vb[1] * th / vb[3]};
      hasContent = true;
    } else if (info.ContentBoundingBox) {
      content = TOrlixAffineMatrix{w, 0, 0, h, 0, 0};
      hasContent = true;
    }
    TOrlixImageHandle tile = nullptr;
    // Beyond four tiles the content is rendered once offscreen and repeated. Fewer tiles, or no
    // offscreen surface, lead to the loop below.
    if (count > 4) {
      float sx = 1, sy = 1;
      Canvas.GetTransformScale(sx, sy);
      const int pw = int(std::clamp(std::ceil(double(tw) * sx), 1.0, double(kSvgMaxPatternTilePixels)));
      const int ph = int(std::clamp(std::ceil(double(th) * sy), 1.0, double(kSvgMaxPatternTilePixels)));
      if (Canvas.BeginOffscreen(pw, ph)) {
        // Scales by the rounded pixel size over the tile size, so the content fills the surface
        // exactly and the tiles join without a gap.
        Canvas.Transform(float(pw) / tw, 0, 0, float(ph) / th, 0, 0);
        if (hasContent) Transform(content);
        RenderPatternContent(info.Content);
        tile = Canvas.EndOffscreen();
      }
    }
    if (tile != nullptr) {
      Canvas.DrawImageTiled(tile, tx, ty, tw, th, float(tx + i0 * tw), float(ty + j0 * th), float((i1 - i0 + 1) * tw),
                            float((j1 - j0 + 1) * th));
      Canvas.FreeImage(tile);
    } else if (countable) {
      for (double row = j0; row <= j1 && Budget > 0; ++row) {
        for (double col = i0; col <= i1 && Budget > 0; ++col) {
          --Budget;  // every tile drawn one by one counts against the walk's budget
          // Each tile gets its own state and clip, so content reaching over the edge is cut there,
          // as it is at the edge of the offscreen tile.
          SaveState();
          Canvas.Transform(1, 0, 0, 1, float(tx + col * tw), float(ty + row * th));
          Canvas.BeginPath();
          Canvas.MoveTo(0, 0);
          Canvas.LineTo(tw, 0);
          Canvas.LineTo(tw, th);
          Canvas.LineTo(0, th);
          Canvas.ClosePath();
          Canvas.ClipPath(frNonZero);
          if (hasContent) Transform(content);
          RenderPatternContent(info.Content);
          RestoreState();
        }
      }
    }
    PathEntries.swap(savedEntries);
    MinX = sMinX, MinY = sMinY, MaxX = sMaxX, MaxY = sMaxY;
    BoundsValid = sValid;
    --PatternContentDepth;
  } else if (image != nullptr) {
    float ix = info.ImageX, iy = info.ImageY, iw = info.ImageWidth, ih = info.ImageHeight;
    if (info.HasViewBox) {
      const float* vb = info.ViewBox;
      const float sx = tw / vb[2], sy = th / vb[3];
      ix = (ix - vb[0]) * sx;
      iy = (iy - vb[1]) * sy;
      iw *= sx;
      ih *= sy;
    } else if (info.ContentBoundingBox) {
      // Sizes up to about 1 are taken as fractions of the tile. Anything larger is zeroed, which
      // the next check turns into an image filling the whole tile.
      if (iw <= 1.01f && ih <= 1.01f) {
        ix *= tw, iy *= th, iw *= tw, ih *= th;
      } else {
        ix = iy = iw = ih = 0;
      }
    }
    if (iw <= 0 || ih <= 0) ix = 0, iy = 0, iw = tw, ih = th;
    if (std::fabs(ix) < 0.001f && std::fabs(iy) < 0.001f && std::fabs(iw - tw) < 0.001f &&
        std::fabs(ih - th) < 0.001f) {
      // Tiled from pixels of the tile's device size: one brush fill whatever the image's kind.
      TOrlixImageHandle raster = RasterCopy(image, tw, th);
      Canvas.DrawImageTiled(raster != nullptr ? raster : image, tx, ty, tw, th, x0, y0, w, h);
      if (raster != nullptr) Canvas.FreeImage(raster);
    } else if (countable && j1 >= j0) {
      // An image covering only part of the tile is placed tile by tile, offset by its position
      // inside the tile.
      for (double row = j0; row <= j1; ++row) {
        for (double col = i0; col <= i1; ++col) {
          Canvas.DrawImage(image, float(tx + col * tw + ix), float(ty + row * th + iy), iw, ih);
        }
      }
    }
  }
  // Undone in reverse order: the opacity layer was pushed inside the saved state.
  if (opacity) Canvas.PopOpacity();
  RestoreState();
}

// ---- text ----

bool TOrlixSvgCanvasRenderer::EnsureFont(const TOrlixSvgState& State) {
  // Only one font is kept, matched on family, size within 0.01, weight and italic. A font that
  // could not be created leaves Font null, so the next call tries again.
  if (Font != nullptr && FontFamily == State.FontFamily && std::fabs(FontSize - State.FontSize) <= 0.01f &&
      FontWeight == State.FontWeight && FontItalic == State.Italic)
    return true;
  if (Font != nullptr) Canvas.DeleteFont(Font);
  TOrlixFontDescription desc;
  TOrlixFontDescription::Init(desc);
  desc.Family = State.FontFamily;
  desc.Size = State.FontSize;
  desc.Weight = State.FontWeight;
  if (State.Italic) desc.Style = 1;
  FontMetrics = TOrlixFontMetrics{};
  Font = Canvas.CreateFont(desc, FontMetrics);
  FontFamily = State.FontFamily;
  FontSize = State.FontSize;
  FontWeight = State.FontWeight;
  FontItalic = State.Italic;
  return Font != nullptr;
}

float TOrlixSvgCanvasRenderer::MeasureText(const std::string& Text, const TOrlixSvgState& State) {
  if (!EnsureFont(State)) return 0;
  float w = Canvas.TextWidth(Text, Font);
  if (State.LetterSpacing != 0) {
    int n = 0;
    uint32_t cp = 1;
    for (size_t pos = 0; pos < Text.size() && cp != 0; ++n) pos = SvgNextChar(Text, pos, cp);
    // Spacing goes between characters only: three characters with a spacing of 2 add 4.
    if (n >= 2) w += State.LetterSpacing * float(n - 1);
  }
  return w;
}

// Gives text one flat colour in place of a gradient. Transparent stands for no usable gradient,
// and DrawText then keeps the state's own fill.
TOrlixWebColor TOrlixSvgCanvasRenderer::FirstStopColor(const std::string& Id) {
  const TOrlixSvgGradient* g = ResolveGradient(Id);
  return g == nullptr || g->Stops.empty() ? TOrlixWebColor::Transparent : g->Stops[0].Color;
}

void TOrlixSvgCanvasRenderer::DrawTextRun(const std::string& Text, const TOrlixSvgState& State, bool FillOn,
                                          bool StrokeOn, const TOrlixWebColor& FillColor,
                                          const TOrlixWebColor& StrokeColor, float X, float Y) {
  // Fill first is the normal order; this branch reverses it. The text is passed anew to each call,
  // so no replay is needed as with paths.
  if (FillOn && StrokeOn && State.StrokeFirst) {
    Canvas.StrokeText(Text, Font, FontMetrics, StrokeColor, State.StrokeWidth, X, Y);
    Canvas.DrawTextAtBaseline(Text, Font, FontMetrics, FillColor, X, Y);
    return;
  }
  if (FillOn) Canvas.DrawTextAtBaseline(Text, Font, FontMetrics, FillColor, X, Y);
  if (StrokeOn) Canvas.StrokeText(Text, Font, FontMetrics, StrokeColor, State.StrokeWidth, X, Y);
}

void TOrlixSvgCanvasRenderer::DrawText(const std::string& Text, const TOrlixSvgState& State, float X, float Y) {
  if (TooDeep() || !EnsureFont(State)) return;
  const TOrlixFontMetrics& m = FontMetrics;
  // Moves Y from the requested alignment to the alphabetic baseline at which the text is drawn;
  // adding moves the text down. In case 3, an ascent of 8 and a height of 10 move it by 3.
  switch (State.DominantBaseline) {
    case 1:
      Y += 0.8f * m.Ascent;
      break;
    case 2:
      Y += 0.5f * m.XHeight;
      break;
    case 3:
      Y += m.Ascent - 0.5f * m.Height;
      break;
    case 4:
      Y += 0.5f * m.Ascent;
      break;
    case 5:
    case 7:
      Y -= m.Descent;
      break;
    case 6:
      Y += m.Ascent;
      break;
    default:
      break;
  }
  const bool fillOn = State.HasFill, strokeOn = State.HasStroke && State.StrokeWidth > 0;
  if (!fillOn && !strokeOn) return;
  TOrlixWebColor fill = State.Fill;
  if (!State.FillRef.empty()) {
    const TOrlixWebColor first = FirstStopColor(State.FillRef);
    if (first.A != 0) fill = first;
  }
  fill = Times(fill, State.FillOpacity);
  const TOrlixWebColor stroke = Times(State.Stroke, State.StrokeOpacity);
  float runWidth = 0;
  if (State.LetterSpacing == 0) {
    DrawTextRun(Text, State, fillOn, strokeOn, fill, stroke, X, Y);
    runWidth = Canvas.TextWidth(Text, Font);
  } else {
    float advance = 0;
    size_t pos = 0;
    // Spaced text is shaped glyph by glyph, for each paint and to measure: the paints are charged
    // to the walk's text budget besides the glyph itself, and glyphs past it are dropped.
    const int64_t perGlyph = int64_t(fillOn) + int64_t(strokeOn);
    while (pos < Text.size() && TextBudget >= perGlyph) {
      TextBudget -= perGlyph;
      uint32_t cp = 0;
      const size_t end = SvgNextChar(Text, pos, cp);
      if (cp == 0) break;
      const std::string ch = Text.substr(pos, end - pos);
      DrawTextRun(ch, State, fillOn, strokeOn, fill, stroke, X + advance, Y);
      advance += Canvas.TextWidth(ch, Font) + State.LetterSpacing;
      pos = end;
    }
    // The loop adds spacing after the last glyph as well, so it is taken off again: two glyphs of
    // 10 with a spacing of 2 advance 24 and give a run of 22, as MeasureText does.
    runWidth = advance > 0 ? advance - State.LetterSpacing : 0;
  }
  if (State.Decoration == 0) return;
  const TOrlixWebColor line = fillOn ? fill : stroke;
  const float thickness = 0.05f * State.FontSize;
  // The decorations are separate bits, so one text can carry several lines, all as wide as the run
  // drawn above.
  if (State.Decoration & 1)
    Canvas.DrawLine(X, Y + 0.15f * State.FontSize, X + runWidth, Y + 0.15f * State.FontSize, line, thickness, 0);
  if (State.Decoration & 2) Canvas.DrawLine(X, Y - m.Ascent, X + runWidth, Y - m.Ascent, line, thickness, 0);
  if (State.Decoration & 4) {
    Canvas.DrawLine(X, Y - 0.5f * m.XHeight, X + runWidth, Y - 0.5f * m.XHeight, line, thickness, 0);
  }
}

// ---- images ----

TOrlixImageHandle TOrlixSvgCanvasRenderer::GetImage(const std::string& Href) {
  const std::string key = SvgImageCacheKey(Href);
  const auto it = ImageCache.find(key);
  // The entry may be null, which marks a data: reference that has already failed.
  if (it != ImageCache.end()) return it->second;
  TOrlixImageHandle image = nullptr;
  if (Href.compare(0, 5, "data:") == 0) {
    ImageCache[key] = nullptr;  // a reference that fails is not tried again
    std::vector<uint8_t> bytes;
    if (!DecodeDataUri(Href, bytes)) return nullptr;
    if (IsSvgData(bytes.data(), int64_t(bytes.size()))) {
      image = Canvas.LoadSvgImage(bytes.data(), int(std::min<size_t>(bytes.size(), INT32_MAX)));
    } else {
      std::istringstream stream(std::string(bytes.begin(), bytes.end()));
      image = Canvas.LoadImageFromStream(&stream);
    }
  } else {
    // A file error counts as a missing image and is not cached, so the next call tries the file
    // again; other exceptions pass through.
    try {
      image = Canvas.LoadImage(Href);
    } catch (const EOrlixCanvasFileError&) {
      image = nullptr;
    }
  }
  // Overwrites the null entry left for a data: reference. The cache owns the handle until
  // ReleaseImages, so callers must not free it.
  if (image != nullptr) ImageCache[key] = image;
  return image;
}

void TOrlixSvgCanvasRenderer::DrawImage(const std::string& Href, float X, float Y, float W, float H) {
  if (TooDeep()) return;
  if (TOrlixImageHandle image = GetImage(Href)) Canvas.DrawImage(image, X, Y, W, H);
}

// Skips the null entries of failed references, then empties the cache so that no freed handle can
// be handed out again.
void TOrlixSvgCanvasRenderer::ReleaseImages() {
  for (auto& [key, image] : ImageCache) {
    if (image != nullptr) Canvas.FreeImage(image);
  }
  ImageCache.clear();
}
