/*
 * Draws a parsed SVG tree onto a canvas. Draw sets up the mapping from view box to target box and
 * starts RenderTree, whose shapes come back through the methods below. Path segments are held in
 * Path until DrawPath replays them for fill and stroke, while state, transform, opacity and clip
 * calls go to the canvas at once. A path is therefore placed by the transform in force at
 * DrawPath, not at its MoveTo.
 */
#include "ui/orlix/svg/Orlix.SvgCanvasRenderer.h"

#include <algorithm>

#include "ui/orlix/paint/Orlix.Canvas.h"

namespace {

TOrlixWebColor WithOpacity(TOrlixWebColor c, float opacity) {
  // Adding 0.5 rounds to nearest: alpha 255 at opacity 0.5 gives 128.
  c.A = static_cast<uint8_t>(std::clamp(c.A * opacity + 0.5f, 0.0f, 255.0f));
  c.IsCurrentColor = false;
  return c;
}

}  // namespace

void TOrlixSvgCanvasRenderer::Draw(float x, float y, float width, float height) {
  // Written as negated comparisons so that NaN sizes are refused too, before the divisions.
  if (!IsLoaded() || !(width > 0 && height > 0) || !(ViewBoxWidth > 0 && ViewBoxHeight > 0)) return;
  float sx = width / ViewBoxWidth, sy = height / ViewBoxHeight, tx = x, ty = y;
  if (!AlignNone) {
    // For a 50x50 view box in a 200x100 target the scales are 4 and 2. Fitting takes 2 and leaves
    // 100 free across, so AlignX 1 shifts by 50; slicing takes 4 and overflows by 100 down.
    const float s = Slice ? std::max(sx, sy) : std::min(sx, sy);
    const float freeX = width - ViewBoxWidth * s, freeY = height - ViewBoxHeight * s;
    tx += freeX * static_cast<float>(AlignX) / 2;
    ty += freeY * static_cast<float>(AlignY) / 2;
    sx = sy = s;
  }
  Canvas.SaveState();
  // Clipped before the transform, as the box is in the caller's coordinates.
  if (!OverflowVisible || Slice) Canvas.ClipRect(TOrlixPosition::Make(x, y, width, height), TOrlixCornerRadii{});
  Canvas.Transform(sx, 0, 0, sy, tx - ViewBoxX * sx, ty - ViewBoxY * sy);
  Path.clear();
  RenderTree();
  Path.clear();
  Canvas.RestoreState();
}

void TOrlixSvgCanvasRenderer::MoveTo(float x, float y) { Path.push_back({'M', {x, y, 0, 0, 0, 0}}); }
void TOrlixSvgCanvasRenderer::LineTo(float x, float y) { Path.push_back({'L', {x, y, 0, 0, 0, 0}}); }
void TOrlixSvgCanvasRenderer::CurveTo(float x1, float y1, float x2, float y2, float x, float y) {
  Path.push_back({'C', {x1, y1, x2, y2, x, y}});
}
void TOrlixSvgCanvasRenderer::ClosePath() { Path.push_back({'Z', {0, 0, 0, 0, 0, 0}}); }
void TOrlixSvgCanvasRenderer::SaveState() { Canvas.SaveState(); }
void TOrlixSvgCanvasRenderer::RestoreState() { Canvas.RestoreState(); }
void TOrlixSvgCanvasRenderer::Transform(const TOrlixAffineMatrix& m) { Canvas.Transform(m.A, m.B, m.C, m.D, m.E, m.F); }
void TOrlixSvgCanvasRenderer::PushOpacity(float opacity) { Canvas.PushOpacity(opacity); }
void TOrlixSvgCanvasRenderer::PopOpacity() { Canvas.PopOpacity(); }

void TOrlixSvgCanvasRenderer::ClipRect(float x, float y, float w, float h) {
  Canvas.ClipRect(TOrlixPosition::Make(x, y, w, h), TOrlixCornerRadii{});
}

void TOrlixSvgCanvasRenderer::Replay() {
  Canvas.BeginPath();
  for (const TSegment& s : Path) {
    switch (s.Kind) {
      case 'M':
        Canvas.MoveTo(s.P[0], s.P[1]);
        break;
      case 'L':
        Canvas.LineTo(s.P[0], s.P[1]);
        break;
      case 'C':
        Canvas.CurveTo(s.P[0], s.P[1], s.P[2], s.P[3], s.P[4], s.P[5]);
        break;
      default:
        Canvas.ClosePath();
        break;
    }
  }
}

void TOrlixSvgCanvasRenderer::DrawPath(const TOrlixSvgState& state) {
  if (!Path.empty() && !state.Hidden) {
    // Fill comes first so that the stroke lies over it. Each replays the path, since painting may
    // consume the canvas's copy.
    if (state.HasFill && state.FillOpacity > 0 && state.Fill.A != 0) {
      Replay();
      Canvas.FillPath(WithOpacity(state.Fill, state.FillOpacity), state.EvenOdd ? frEvenOdd : frNonZero);
    }
    if (state.HasStroke && state.StrokeWidth > 0 && state.StrokeOpacity > 0 && state.Stroke.A != 0) {
      Canvas.SetLineStyle(state.LineCap, state.LineJoin);
      Replay();
      Canvas.StrokePath(WithOpacity(state.Stroke, state.StrokeOpacity), state.StrokeWidth);
      // Put back so that later strokes do not inherit this shape's caps and joins.
      Canvas.SetLineStyle(lcButt, ljMiter);
    }
  }
  // Cleared even when nothing was painted, or a hidden shape's segments would join the next one.
  Path.clear();
}
