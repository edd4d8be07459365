// SVG text to drawing calls. The renderer parses the text with the small XML reader, works out the
// picture's intrinsic size and view box, and on request walks the tree, computing each element's
// presentation (attributes, then its style attribute) and emitting its geometry through abstract
// drawing operations; TOrlixSvgCanvasRenderer implements them on the engine's canvas.
//
// The subset drawn: the containers svg (nested, with its own viewport), g and a; the shapes rect
// (rounded too), circle, ellipse, line, polyline, polygon and path (every path command, arcs as
// Bezier curves); transforms; fill, stroke and their opacities, stroke width, caps and joins, the
// fill rule, group opacity, visibility, display none, color and currentColor. Not drawn: text,
// images, use, switch, markers, gradients and patterns (a url() paint falls back to its fallback
// colour, else to none), clipping paths, masks and style sheets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/orlix/dom/Orlix.WebColor.h"
#include "ui/orlix/layout/Orlix.ScrollView.h"
#include "ui/orlix/svg/Orlix.SimpleXml.h"

// The computed presentation of one element; every field inherits from the parent except Opacity.
struct TOrlixSvgState {
  TOrlixWebColor Fill = TOrlixWebColor::Black;
  TOrlixWebColor Stroke = TOrlixWebColor::Black;
  TOrlixWebColor Color = TOrlixWebColor::Black;  // what currentColor stands for
  float StrokeWidth = 1;
  uint8_t LineCap = 0;   // butt, round, square
  uint8_t LineJoin = 0;  // miter, round, bevel
  float Opacity = 1;     // group opacity, not inherited
  bool Hidden = false;   // visibility hidden or collapse
  float FillOpacity = 1, StrokeOpacity = 1;
  bool HasFill = true, HasStroke = false;
  bool EvenOdd = false;
};

// True when the text (after a byte-order mark, blanks, XML declarations, comments and a DOCTYPE)
// begins with an svg element.
bool IsSvgText(const std::string& text);

class TOrlixSvgRendererBase {
 public:
  TOrlixSvgRendererBase();
  virtual ~TOrlixSvgRendererBase();
  TOrlixSvgRendererBase(const TOrlixSvgRendererBase&) = delete;
  TOrlixSvgRendererBase& operator=(const TOrlixSvgRendererBase&) = delete;

  // Parses SVG markup; width and height receive the intrinsic size in user units. False (sizes 0)
  // for no text or no root element.
  bool LoadFromText(const char* text, size_t length, float& width, float& height);
  // The colour currentColor stands for at the root.
  void SetCurrentColor(const TOrlixWebColor& color);
  bool HasIntrinsicSize() const { return HasSize; }
  bool IsLoaded() const { return Root != nullptr; }
  // Walks the loaded tree in the view box's user units.
  void RenderTree();

  float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
  bool OverflowVisible = true;
  // The root's preserveAspectRatio: alignment 0 none, else x (0 min, 1 mid, 2 max) and y in
  // AlignX/AlignY; Slice for "slice".
  bool AlignNone = false, Slice = false;
  uint8_t AlignX = 1, AlignY = 1;

 protected:
  // Drawing operations, in user units under the current transform.
  virtual void MoveTo(float x, float y) = 0;
  virtual void LineTo(float x, float y) = 0;
  virtual void CurveTo(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void ClosePath() = 0;
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  // M applies to everything drawn afterwards, before the transforms already in force.
  virtual void Transform(const TOrlixAffineMatrix& m) = 0;
  // Paints the path built since the last DrawPath with the state's fill and stroke, then starts
  // an empty path.
  virtual void DrawPath(const TOrlixSvgState& state) = 0;
  virtual void PushOpacity(float opacity) = 0;
  virtual void PopOpacity() = 0;
  virtual void ClipRect(float x, float y, float w, float h) = 0;

  void RenderChildren(const TOrlixXmlNode& el, const TOrlixSvgState& state);
  void RenderElement(const TOrlixXmlNode& el, const TOrlixSvgState& state);
  TOrlixSvgState ApplyPresentation(const TOrlixXmlNode& el, const TOrlixSvgState& parent) const;

 private:
  void RenderGroup(const TOrlixXmlNode& el, const TOrlixSvgState& state, bool nestedSvg);
  void RenderShape(const TOrlixXmlNode& el, const TOrlixSvgState& state);
  bool EmitShape(const TOrlixXmlNode& el, const std::string& tag);
  void EmitEllipse(float cx, float cy, float rx, float ry);
  void EmitPathData(const std::string& data);
  void EmitArc(float x0, float y0, float rx, float ry, float angle, bool large, bool sweep, float x, float y);
  void ApplyTransformAttr(const TOrlixXmlNode& el);

  std::unique_ptr<TOrlixXmlNode> Root;
  TOrlixSvgState RootState;
  bool HasSize = false;
  float ViewportWidth = 0, ViewportHeight = 0;
  int Depth = 0;
  size_t Budget = 0;
};

// A CSS or SVG length in px against a reference for percentages; fallback when it does not parse.
float ParseSvgLength(const std::string& text, float reference, float fallback);
// A transform list (matrix, translate, scale, rotate, skewX, skewY); identity for none, and the
// list read up to its first error.
TOrlixAffineMatrix ParseSvgTransform(const std::string& text);
