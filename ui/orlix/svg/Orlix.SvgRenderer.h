// SVG text to drawing calls. TOrlixSvgRendererBase reads the text with the small XML reader
// (expanding the internal entities of a DOCTYPE first, within a budget), indexes ids, gradients
// and style sheets, works out the intrinsic size, and on request walks the tree: each element's
// presentation comes from the style-sheet rules, its style attribute and its presentation
// attributes, and its geometry, paint references and text go out through abstract drawing
// operations. TOrlixSvgCanvasRenderer implements them on the engine's canvas.
//
// Drawn: svg (nested, with its viewport), g, a, use, symbol, switch; rect, circle, ellipse, line,
// polyline, polygon, path (arcs and quadratics become cubics), image, text and tspan; start and end
// markers; linear and radial gradients and patterns with template chains; clip paths; masks (an
// image mask, else the mask's shapes as a hard clip). Departures: no preserveAspectRatio (uniform
// centred fitting at the root, independent scaling elsewhere), no mid markers, no filters.
//
// Hostile input is bounded by constants: entity expansion inserts at most 1 MiB, use nesting stays
// below 10 (ancestor cycles refused), markers below 4, pattern content below 3, template chains at
// 10 links, and one walk draws at most 100000 element instances inside nested use, marker and
// pattern content.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/orlix/dom/Orlix.WebColor.h"
#include "ui/orlix/layout/Orlix.ScrollView.h"
#include "ui/orlix/svg/Orlix.SimpleXml.h"
#include "ui/orlix/svg/Orlix.SvgValues.h"

constexpr int kSvgMaxUseDepth = 10;
constexpr int kSvgMaxMarkerDepth = 4;
constexpr int kSvgMaxTemplateLinks = 10;
constexpr int kSvgInstanceBudget = 100000;
constexpr int kSvgEntityBudget = 1048576;
constexpr int kSvgSniffBytes = 4096;
// Characters of text one walk reads from text nodes to measure and draw (text measured to anchor
// it and then drawn counts twice, blanks count too, and letter-spaced glyphs once more for each
// paint); text past it is dropped and the rest of the picture still drawn, so that
// entity-expanded or use-repeated text cannot keep the text shaper busy for long.
constexpr int kSvgTextBudget = 20000;
// Element nesting of one walk (groups, uses, markers and patterns together); deeper content is
// not drawn, so that nested references cannot exhaust the stack.
constexpr int kSvgMaxWalkDepth = 600;

// The computed presentation of one element; every field inherits except Opacity and BlendMode.
struct TOrlixSvgState {
  TOrlixWebColor Fill = TOrlixWebColor::Black;
  TOrlixWebColor Stroke = TOrlixWebColor::Black;
  TOrlixWebColor Color = TOrlixWebColor::Black;  // what currentColor stands for
  float StrokeWidth = 1;
  uint8_t LineCap = 0;   // butt, round, square
  uint8_t LineJoin = 0;  // miter, round, bevel
  std::vector<float> DashArray;
  float DashOffset = 0;
  float Opacity = 1;
  bool Hidden = false;
  float FillOpacity = 1, StrokeOpacity = 1;
  bool HasFill = true, HasStroke = false;
  bool EvenOdd = false;
  std::string FontFamily = "sans-serif";
  float FontSize = 16;
  int32_t FontWeight = 400;
  bool Italic = false;
  float LetterSpacing = 0;
  uint8_t TextAnchor = 0;  // 0 start, 1 end, 2 middle
  int32_t Decoration = 0;  // 1 underline, 2 overline, 4 line-through
  std::string FillRef, StrokeRef;
  uint8_t BlendMode = 0;
  bool PreserveSpace = false;
  bool StrokeFirst = false;
  float BaselineShift = 0;  // positive downwards
  uint8_t DominantBaseline = 0;
  std::string MarkerStart, MarkerMid, MarkerEnd;
};

struct TOrlixSvgGradientStop {
  float Offset = 0;
  TOrlixWebColor Color{};
  // currentColor with no colour on the stop or its gradient: the picture's colour, which may change
  // after loading, times Opacity.
  bool FollowsColor = false;
  float Opacity = 1;
};

struct TOrlixSvgGradient {
  std::string Id;
  bool Radial = false;
  float X1 = 0, Y1 = 0, X2 = 1, Y2 = 0;
  float Cx = 0.5f, Cy = 0.5f, R = 0.5f;
  float Fx = -1, Fy = -1;
  std::vector<TOrlixSvgGradientStop> Stops;
  bool UserSpace = false;
  std::string Href;
  std::string TransformText;
  bool HasUnits = false, HasGeometry = false, HasTransform = false;
  uint8_t Spread = 0;  // 0 pad, 1 repeat, 2 reflect
  bool HasSpread = false;
  bool Resolved = false;
};

struct TOrlixSvgPatternInfo {
  std::string Href;
  float X = 0, Y = 0, Width = 0, Height = 0;
  bool HasViewBox = false;
  float ViewBox[4] = {0, 0, 0, 0};
  float ImageX = 0, ImageY = 0, ImageWidth = 0, ImageHeight = 0;
  bool UserSpaceUnits = false;
  bool ContentBoundingBox = false;
  const TDOMElement* Content = nullptr;
  bool HasContent = false;
  bool HasTransform = false;
  TOrlixAffineMatrix Transform{};
};

// True when the text (after a byte-order mark, blanks, XML declarations, comments and a DOCTYPE)
// begins with an svg element.
bool IsSvgText(std::string_view S);
// The same on the first 4096 bytes of a buffer; false for none.
bool IsSvgData(const void* Data, int64_t Len);

class TOrlixSvgRendererBase {
 public:
  TOrlixSvgRendererBase() = default;
  virtual ~TOrlixSvgRendererBase();
  TOrlixSvgRendererBase(const TOrlixSvgRendererBase&) = delete;
  TOrlixSvgRendererBase& operator=(const TOrlixSvgRendererBase&) = delete;

  // Parses, indexes and sizes; Width and Height receive the intrinsic size in user units. False
  // (sizes 0) for no text or no root element.
  bool LoadFromText(const char* Text, size_t Len, float& Width, float& Height);
  void SetCurrentColor(const TOrlixWebColor& Color);
  // The language a `switch` tests its children's systemLanguage against ("en" until set), kept
  // across loads; the tag is compared without regard to case.
  void SetLanguage(std::string_view Tag);
  bool HasIntrinsicSize() const { return HasSize; }
  float AspectRatio() const { return ViewBoxHeight > 0 ? ViewBoxWidth / ViewBoxHeight : 0; }
  bool IsLoaded() const { return Root != nullptr; }
  // The loaded text's 64-bit FNV-1a hash: two pictures with the same text draw the same.
  uint64_t TextHash() const { return Hash; }
  // Walks the tree; the element nesting starts at StartDepth, the depth of the picture that draws
  // this one, so that pictures drawn inside pictures share one bound of kSvgMaxWalkDepth.
  void RenderTree(int StartDepth = 0);

  float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
  bool HasSize = false;
  bool OverflowVisible = true;

  // Styles (public for tests and the other users of the renderer).
  void ParseStyleSheet(std::string_view Text);
  std::string GetMatchedStyle(const TDOMElement* El) const;
  void ApplyPresentation(TOrlixSvgState& State, const TDOMElement* El, const TOrlixSvgState& Parent);
  TOrlixSvgGradient* ResolveGradient(const std::string& Id);
  bool IsPattern(const std::string& Id) const;
  bool GetPatternInfo(const std::string& Id, TOrlixSvgPatternInfo& Info);
  const TOrlixSvgState& GetRootState() const { return RootState; }
  const TDOMElement* FindId(const std::string& Id) const;

 protected:
  virtual void MoveTo(float X, float Y) = 0;
  virtual void LineTo(float X, float Y) = 0;
  virtual void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) = 0;
  virtual void ClosePath() = 0;
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  virtual void Transform(const TOrlixAffineMatrix& M) = 0;
  virtual void DrawPath(const TOrlixSvgState& State) = 0;
  virtual void PushOpacity(float Opacity) = 0;
  virtual void PopOpacity() = 0;
  virtual void ClipPath(bool EvenOdd) = 0;
  virtual void BeginMask(const std::string& Href, float X, float Y, float W, float H) = 0;
  virtual void EndMask() = 0;
  virtual void DrawText(const std::string& Text, const TOrlixSvgState& State, float X, float Y);
  virtual void DrawTextSpan(const std::string& Text, const TOrlixSvgState& State, float X, float Y);
  virtual float MeasureText(const std::string& Text, const TOrlixSvgState& State) = 0;
  virtual void DrawImage(const std::string& Href, float X, float Y, float W, float H);
  virtual void ReleaseImages();
  virtual void DrawTextElement(const TDOMElement* El, const TOrlixSvgState& State);
  virtual void Clear();
  // True when the drawing has used up its time: the elements not drawn yet are left out.
  virtual bool TimeIsUp() { return false; }

  void RenderChildren(const TDOMElement* El, const TOrlixSvgState& State);
  void RenderElement(const TDOMElement* El, const TOrlixSvgState& State);
  static const std::string& GetAttr(const TDOMElement* El, std::string_view Name);
  static std::string GetAttr(const TDOMElement* El, std::string_view Name, std::string_view Default);
  static const std::string& GetHref(const TDOMElement* El) { return GetAttr(El, "href"); }
  void BeginOpacity(const TOrlixSvgState& State, bool& Pushed);
  void ApplyTransformAttr(const TDOMElement* El);
  void ApplyClipPath(const TDOMElement* El);
  void ApplyMask(const TDOMElement* El, bool& Pushed);
  float NormalizedDiagonal() const;

  // Sends an outline to the drawing operations.
  void Emit(const TOrlixSvgOutline& Outline);

  std::unique_ptr<TXMLDocument> Document;
  const TDOMElement* Root = nullptr;
  TOrlixSvgState RootState;
  float ViewportWidth = 0, ViewportHeight = 0;
  int UseDepth = 0, MarkerDepth = 0, ClipUseDepth = 0, PatternContentDepth = 0, WalkDepth = 0;
  int Budget = 0;
  int64_t TextBudget = kSvgTextBudget;
  bool PathStarted = false;
  int PatternVisits = 0;
  uint64_t Hash = 0;
  std::string Language = "en";
  TOrlixWebColor ContextFill{}, ContextStroke{};
  bool ContextFillValid = false, ContextStrokeValid = false;

 private:
  // Loading.
  void IndexIds(const TDOMElement* El, int Depth);
  void CollectGradients(const TDOMElement* El);
  void ParseGradient(const TDOMElement* El, bool Radial);
  // The walk.
  void RenderUse(const TDOMElement* El, const TOrlixSvgState& State);
  void RenderSwitch(const TDOMElement* El, const TOrlixSvgState& State);
  void RenderNestedSvg(const TDOMElement* El, const TOrlixSvgState& State);
  bool MatchesLanguage(std::string_view List) const;
  void Display(const TDOMElement* El, bool& None);
  // Styles.
  void ApplyPaint(std::string_view Value, TOrlixWebColor& Color, bool& Has, std::string& Ref,
                  const TOrlixSvgState& State);
  void ApplyFontShorthand(TOrlixSvgState& State, std::string_view Value);
  std::string Decl(const TDOMElement* El, const std::string& Name) const;
  // Geometry.
  void DrawShape(const TDOMElement* El, const TOrlixSvgState& State, const std::string& Tag);
  // The outline of a basic shape or path (clip geometry completes rect radii differently).
  bool ShapeOutline(const TDOMElement* El, const std::string& Tag, bool ForClip, TOrlixSvgOutline& Out);
  void DrawMarkers(const TOrlixSvgState& State, float X0, float Y0, float X1, float Y1, float A0, float A1);
  void DrawMarker(const std::string& Id, bool AtStart, float X, float Y, float Angle, float StrokeWidth,
                  const TOrlixSvgState& State);
  // Clip geometry.
  void AddToClipPath(const TDOMElement* El, const TOrlixAffineMatrix& M);
  const TDOMElement* FindPatternImage(const TDOMElement* El, int Depth);
  // Text.
  void DrawAnchoredChunk(const TDOMElement* El, const TOrlixSvgState& State, float& X, float& Y);
  void DrawTextContent(const TDOMElement* El, const TOrlixSvgState& State, float& X, float& Y);
  float MeasureChunk(const TDOMElement* El, const TOrlixSvgState& State, bool& Ended);
  void DrawGlyphRun(const TDOMElement* El, const TOrlixSvgState& State, const std::vector<float>& Xs,
                    const std::vector<float>& Ys, float& X, float& Y, float Dx, float Dy);
  // The node's text as laid out, read from Raw (the node's own text or a cut of it).
  std::string GetTextNodeText(const TDOMNode* Node, std::string_view Raw, bool Preserve) const;
  // The node's text as laid out, cut to what the text budget still allows and charged against it.
  std::string TakeNodeText(const TDOMNode* Node, bool Preserve);
  // Raw cut to what the text budget still allows (between characters), charged against it.
  std::string_view TakeText(std::string_view Raw);
  // True when the text element holds text other than blanks; the blanks read on the way count.
  bool HasText(const TDOMElement* El, int Depth);
  // Draws a run (unless hidden) and answers its advance.
  float DrawRun(const std::string& Text, const TOrlixSvgState& State, float X, float Y);

  std::map<std::string, TOrlixSvgGradient> Gradients;
  std::map<std::string, TOrlixSvgPatternInfo> Patterns;
  std::unordered_map<std::string, const TDOMElement*> Ids;
  bool HasIds = false;
  std::unordered_map<std::string, std::string> Rules;
  bool HasRules = false;
  std::unordered_map<std::string, std::string> Decls;
};

// Whitespace handling of text nodes: with Preserve tabs and line breaks become blanks; without,
// line breaks go, tabs become blanks and runs of blanks become one.
std::string NormalizeSvgSpace(std::string_view S, bool Preserve);
// Every text node of the subtree, trimmed, joined without separator (desc, title and metadata
// skipped).
std::string GetSvgTextContent(const TDOMElement* El);
// Expands the entities of a DOCTYPE's internal subset in Text (the declaration itself removed);
// at most Budget characters are inserted.
void ExpandSvgEntities(std::string& Text, int64_t Budget = kSvgEntityBudget);
