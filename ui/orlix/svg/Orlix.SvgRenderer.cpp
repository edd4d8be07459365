#include "ui/orlix/svg/Orlix.SvgRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

constexpr int kMaxDepth = 200;           // nesting of drawn elements
constexpr size_t kMaxElements = 200000;  // elements drawn by one walk
constexpr size_t kMaxPathNumbers = 1000000;
constexpr float kPi = 3.14159265358979f;
constexpr float kBezierCircle = 0.5522847498f;  // handle length of a quarter circle

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsBlank(s[a])) ++a;
  while (b > a && IsBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// A number in SVG syntax at s[pos], skipping blanks and one comma before it.
bool ReadNumber(const std::string& s, size_t& pos, float& value) {
  while (pos < s.size() && (IsBlank(s[pos]) || s[pos] == ',')) ++pos;
  if (pos >= s.size()) return false;
  const char* start = s.c_str() + pos;
  size_t n = 0;
  if (start[n] == '+' || start[n] == '-') ++n;
  bool digits = false;
  while (start[n] >= '0' && start[n] <= '9') ++n, digits = true;
  if (start[n] == '.') {
    ++n;
    while (start[n] >= '0' && start[n] <= '9') ++n, digits = true;
  }
  if (!digits) return false;
  if (start[n] == 'e' || start[n] == 'E') {
    size_t m = n + 1;
    if (start[m] == '+' || start[m] == '-') ++m;
    if (start[m] >= '0' && start[m] <= '9') {
      while (start[m] >= '0' && start[m] <= '9') ++m;
      n = m;
    }
  }
  const double v = std::strtod(std::string(start, n).c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  value = static_cast<float>(std::clamp(v, -1e9, 1e9));
  pos += n;
  return true;
}

// An arc flag: a single 0 or 1, which may stand right before the next number.
bool ReadFlag(const std::string& s, size_t& pos, bool& flag) {
  while (pos < s.size() && (IsBlank(s[pos]) || s[pos] == ',')) ++pos;
  if (pos >= s.size() || (s[pos] != '0' && s[pos] != '1')) return false;
  flag = s[pos++] == '1';
  return true;
}

float Clamp01(float v) { return std::clamp(std::isfinite(v) ? v : 1.0f, 0.0f, 1.0f); }

// A number or a percentage as a fraction 0..1.
bool ParseOpacity(const std::string& text, float& value) {
  size_t pos = 0;
  float v = 0;
  if (!ReadNumber(text, pos, v)) return false;
  if (pos < text.size() && text[pos] == '%') v /= 100;
  value = Clamp01(v);
  return true;
}

// The declarations of a style attribute, in order, names lower-cased.
void ParseDeclarations(const std::string& text, std::map<std::string, std::string>& out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string decl = text.substr(start, end - start);
    const size_t colon = decl.find(':');
    if (colon != std::string::npos) {
      std::string name = AsciiLowerCase(Trim(decl.substr(0, colon)));
      std::string value = Trim(decl.substr(colon + 1));
      const size_t important = AsciiLowerCase(value).find("!important");
      if (important != std::string::npos) value = Trim(value.substr(0, important));
      if (!name.empty()) out[name] = value;
    }
    start = end + 1;
  }
}

// A paint (fill or stroke): none, currentColor, a colour, or url() with an optional fallback
// colour (paint servers are not drawn). False leaves the state as inherited.
bool ParsePaint(const std::string& text, const TOrlixWebColor& current, bool& has, TOrlixWebColor& color) {
  std::string v = Trim(text);
  const std::string lower = AsciiLowerCase(v);
  if (lower.empty() || lower == "inherit") return false;
  if (lower.rfind("url(", 0) == 0) {
    const size_t close = v.find(')');
    v = close == std::string::npos ? std::string() : Trim(v.substr(close + 1));
    if (v.empty()) {
      has = false;
      return true;
    }
  }
  if (AsciiLowerCase(v) == "none") {
    has = false;
    return true;
  }
  if (AsciiLowerCase(v) == "currentcolor") {
    has = true;
    color = current;
    return true;
  }
  TOrlixWebColor c;
  if (!TOrlixWebColor::FromString(v, c)) return false;
  c.IsCurrentColor = false;
  has = true;
  color = c;
  return true;
}

const std::string kEmpty;

}  // namespace

float ParseSvgLength(const std::string& text, float reference, float fallback) {
  const std::string t = Trim(text);
  size_t pos = 0;
  float v = 0;
  if (!ReadNumber(t, pos, v)) return fallback;
  const std::string unit = AsciiLowerCase(t.substr(pos));
  double f = 1;
  if (unit.empty() || unit == "px")
    f = 1;
  else if (unit == "%")
    f = reference / 100.0;
  else if (unit == "pt")
    f = 96.0 / 72;
  else if (unit == "pc")
    f = 16;
  else if (unit == "in")
    f = 96;
  else if (unit == "cm")
    f = 96 / 2.54;
  else if (unit == "mm")
    f = 96 / 25.4;
  else if (unit == "em")
    f = 16;
  else if (unit == "ex")
    f = 8;
  else
    return fallback;
  return static_cast<float>(std::clamp(v * f, -1e9, 1e9));
}

TOrlixAffineMatrix ParseSvgTransform(const std::string& text) {
  TOrlixAffineMatrix m = AffineIdentity();
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (IsBlank(text[pos]) || text[pos] == ',')) ++pos;
    const size_t open = text.find('(', pos);
    if (pos >= text.size() || open == std::string::npos) break;
    const std::string name = AsciiLowerCase(Trim(text.substr(pos, open - pos)));
    const size_t close = text.find(')', open);
    if (close == std::string::npos) break;
    const std::string args = text.substr(open + 1, close - open - 1);
    std::vector<float> a;
    size_t p = 0;
    float v = 0;
    while (a.size() < 6 && ReadNumber(args, p, v)) a.push_back(v);
    TOrlixAffineMatrix t = AffineIdentity();
    const size_t n = a.size();
    if (name == "matrix" && n == 6) {
      t = TOrlixAffineMatrix{a[0], a[1], a[2], a[3], a[4], a[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      t = AffineTranslation(a[0], n == 2 ? a[1] : 0);
    } else if (name == "scale" && (n == 1 || n == 2)) {
      t = AffineScaling(a[0], n == 2 ? a[1] : a[0]);
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      t = n == 3 ? AffineRotationAround(a[0], a[1], a[2]) : AffineRotation(a[0]);
    } else if (name == "skewx" && n == 1) {
      t = AffineSkew(a[0], 0);
    } else if (name == "skewy" && n == 1) {
      t = AffineSkew(0, a[0]);
    } else {
      break;
    }
    m = AffineMultiply(m, t);
    pos = close + 1;
  }
  return m;
}

bool IsSvgText(const std::string& text) {
  if (text.size() <= 3) return false;
  size_t p = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  auto startsAt = [&](const char* s) { return text.compare(p, std::char_traits<char>::length(s), s) == 0; };
  while (p < text.size()) {
    while (p < text.size() && static_cast<uint8_t>(text[p]) <= 32) ++p;
    if (p + 4 <= text.size() && text[p] == '<' && SameTextAscii(text.substr(p + 1, 3), "svg")) return true;
    if (p >= text.size() || text[p] != '<') return false;
    size_t end = std::string::npos;
    if (startsAt("<?")) {
      end = text.find("?>", p);
      if (end != std::string::npos) end += 2;
    } else if (startsAt("<!--")) {
      end = text.find("-->", p);
      if (end != std::string::npos) end += 3;
    } else if (startsAt("<!")) {
      int depth = 0;
      for (size_t i = p + 2; i < text.size() && end == std::string::npos; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
          const size_t q = text.find(c, i + 1);
          if (q == std::string::npos) return false;
          i = q;
        } else if (text.compare(i, 4, "<!--") == 0) {
          const size_t q = text.find("-->", i);
          if (q == std::string::npos) return false;
          i = q + 2;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          end = i + 1;
        }
      }
    } else {
      return false;
    }
    if (end == std::string::npos) return false;
    p = end;
  }
  return false;
}

TOrlixSvgRendererBase::TOrlixSvgRendererBase() = default;
TOrlixSvgRendererBase::~TOrlixSvgRendererBase() = default;

bool TOrlixSvgRendererBase::LoadFromText(const char* text, size_t length, float& width, float& height) {
  width = height = 0;
  if (!text || length == 0) return false;
  Root = ParseXml(text, length);
  if (!Root) return false;
  const TOrlixXmlNode& r = *Root;
  ViewBoxX = ViewBoxY = ViewBoxWidth = ViewBoxHeight = 0;
  {
    const std::string& vb = r.GetAttr("viewBox", kEmpty);
    float v[4] = {};
    size_t pos = 0;
    int n = 0;
    while (n < 4 && ReadNumber(vb, pos, v[n])) ++n;
    if (n == 4 && v[2] >= 0 && v[3] >= 0) {
      ViewBoxX = v[0];
      ViewBoxY = v[1];
      ViewBoxWidth = v[2];
      ViewBoxHeight = v[3];
    }
  }
  auto absolute = [&](const char* name) {
    const std::string t = Trim(r.GetAttr(name, kEmpty));
    if (t.empty() || t.back() == '%') return 0.0f;
    return ParseSvgLength(t, 0, 0);
  };
  float w = absolute("width"), h = absolute("height");
  HasSize = w > 0 && h > 0;
  OverflowVisible = AsciiLowerCase(Trim(r.GetAttr("overflow", kEmpty))) != "hidden";
  const float vbW = ViewBoxWidth, vbH = ViewBoxHeight;
  if (w <= 0 && h > 0 && vbW > 0 && vbH > 0) w = h * vbW / vbH;
  if (h <= 0 && w > 0 && vbW > 0 && vbH > 0) h = w * vbH / vbW;
  if (w <= 0 && vbW > 0) w = vbW;
  if (h <= 0 && vbH > 0) h = vbH;
  if (w <= 0) w = h;
  if (h <= 0) h = w;
  if (w <= 0) w = 300;
  if (h <= 0) h = 150;
  if (ViewBoxWidth <= 0) ViewBoxWidth = w;
  if (ViewBoxHeight <= 0) ViewBoxHeight = h;
  {
    const std::string par = AsciiLowerCase(Trim(r.GetAttr("preserveAspectRatio", kEmpty)));
    AlignNone = par.rfind("none", 0) == 0;
    Slice = par.find("slice") != std::string::npos;
    AlignX = AlignY = 1;
    if (par.size() >= 8 && par[0] == 'x') {
      const std::string x = par.substr(1, 3), y = par.substr(5, 3);
      AlignX = x == "min" ? 0 : x == "max" ? 2 : 1;
      AlignY = y == "min" ? 0 : y == "max" ? 2 : 1;
    }
  }
  width = w;
  height = h;
  RootState = TOrlixSvgState{};
  RootState = ApplyPresentation(r, RootState);
  return true;
}

void TOrlixSvgRendererBase::SetCurrentColor(const TOrlixWebColor& color) {
  const TOrlixWebColor& c = RootState.Color;
  if (c.R == color.R && c.G == color.G && c.B == color.B && c.A == color.A) return;
  TOrlixSvgState base = RootState;
  base.Color = color;
  base.Color.IsCurrentColor = false;
  RootState = Root ? ApplyPresentation(*Root, base) : base;
}

TOrlixSvgState TOrlixSvgRendererBase::ApplyPresentation(const TOrlixXmlNode& el, const TOrlixSvgState& parent) const {
  TOrlixSvgState s = parent;
  s.Opacity = 1;
  std::map<std::string, std::string> decls;
  static const char* const kProperties[] = {"fill",         "stroke",         "stroke-width",   "opacity",
                                            "fill-opacity", "stroke-opacity", "fill-rule",      "visibility",
                                            "color",        "stroke-linecap", "stroke-linejoin"};
  for (const char* name : kProperties) {
    if (el.HasAttr(name)) decls[name] = el.GetAttr(name, kEmpty);
  }
  ParseDeclarations(el.GetAttr("style", kEmpty), decls);
  auto get = [&](const char* name) -> const std::string* {
    auto it = decls.find(name);
    return it == decls.end() ? nullptr : &it->second;
  };
  if (const std::string* v = get("color")) {
    TOrlixWebColor c;
    if (TOrlixWebColor::FromString(Trim(*v), c) && !c.IsCurrentColor) s.Color = c;
  }
  if (const std::string* v = get("fill")) ParsePaint(*v, s.Color, s.HasFill, s.Fill);
  if (const std::string* v = get("stroke")) ParsePaint(*v, s.Color, s.HasStroke, s.Stroke);
  if (const std::string* v = get("stroke-width")) {
    const float w = ParseSvgLength(*v, std::hypot(ViewportWidth, ViewportHeight) / std::sqrt(2.0f), -1);
    if (w >= 0) s.StrokeWidth = w;
  }
  if (const std::string* v = get("opacity")) ParseOpacity(*v, s.Opacity);
  if (const std::string* v = get("fill-opacity")) ParseOpacity(*v, s.FillOpacity);
  if (const std::string* v = get("stroke-opacity")) ParseOpacity(*v, s.StrokeOpacity);
  if (const std::string* v = get("fill-rule")) {
    const std::string r = AsciiLowerCase(Trim(*v));
    if (r == "evenodd") s.EvenOdd = true;
    if (r == "nonzero") s.EvenOdd = false;
  }
  if (const std::string* v = get("visibility")) {
    const std::string r = AsciiLowerCase(Trim(*v));
    if (r == "hidden" || r == "collapse") s.Hidden = true;
    if (r == "visible") s.Hidden = false;
  }
  if (const std::string* v = get("stroke-linecap")) {
    const std::string r = AsciiLowerCase(Trim(*v));
    s.LineCap = r == "round" ? 1 : r == "square" ? 2 : r == "butt" ? 0 : s.LineCap;
  }
  if (const std::string* v = get("stroke-linejoin")) {
    const std::string r = AsciiLowerCase(Trim(*v));
    s.LineJoin = r == "round" ? 1 : r == "bevel" ? 2 : r == "miter" ? 0 : s.LineJoin;
  }
  return s;
}

void TOrlixSvgRendererBase::RenderTree() {
  if (!Root) return;
  Budget = kMaxElements;
  Depth = 0;
  ViewportWidth = ViewBoxWidth;
  ViewportHeight = ViewBoxHeight;
  RenderChildren(*Root, RootState);
}

void TOrlixSvgRendererBase::RenderChildren(const TOrlixXmlNode& el, const TOrlixSvgState& state) {
  if (Depth >= kMaxDepth) return;
  ++Depth;
  for (const auto& child : el.Children) {
    if (child->IsText || Budget == 0) continue;
    RenderElement(*child, ApplyPresentation(*child, state));
  }
  --Depth;
}

void TOrlixSvgRendererBase::RenderElement(const TOrlixXmlNode& el, const TOrlixSvgState& state) {
  if (Budget == 0) return;
  --Budget;
  std::string display = el.GetAttr("display", kEmpty);
  if (display.empty()) {
    std::map<std::string, std::string> decls;
    ParseDeclarations(el.GetAttr("style", kEmpty), decls);
    display = decls["display"];
  }
  if (Trim(display) == "none") return;
  const std::string tag = AsciiLowerCase(el.Name);
  if (tag == "g" || tag == "a") {
    RenderGroup(el, state, false);
  } else if (tag == "svg") {
    RenderGroup(el, state, true);
  } else if (!state.Hidden) {
    RenderShape(el, state);
  }
}

void TOrlixSvgRendererBase::ApplyTransformAttr(const TOrlixXmlNode& el) {
  const std::string& t = el.GetAttr("transform", kEmpty);
  if (!t.empty()) Transform(ParseSvgTransform(t));
}

void TOrlixSvgRendererBase::RenderGroup(const TOrlixXmlNode& el, const TOrlixSvgState& state, bool nestedSvg) {
  SaveState();
  ApplyTransformAttr(el);
  const bool opacity = state.Opacity < 1;
  if (opacity) PushOpacity(state.Opacity);
  const float savedW = ViewportWidth, savedH = ViewportHeight;
  if (nestedSvg) {
    const float x = ParseSvgLength(el.GetAttr("x", kEmpty), ViewportWidth, 0);
    const float y = ParseSvgLength(el.GetAttr("y", kEmpty), ViewportHeight, 0);
    const float w = ParseSvgLength(el.GetAttr("width", kEmpty), ViewportWidth, ViewportWidth);
    const float h = ParseSvgLength(el.GetAttr("height", kEmpty), ViewportHeight, ViewportHeight);
    if (std::fabs(x) > 1e-4f || std::fabs(y) > 1e-4f) Transform(AffineTranslation(x, y));
    const std::string overflow = AsciiLowerCase(Trim(el.GetAttr("overflow", kEmpty)));
    if (overflow != "visible" && w > 0 && h > 0) ClipRect(0, 0, w, h);
    float vb[4] = {};
    size_t pos = 0;
    int n = 0;
    const std::string& text = el.GetAttr("viewBox", kEmpty);
    while (n < 4 && ReadNumber(text, pos, vb[n])) ++n;
    if (n == 4 && vb[2] > 1e-4f && vb[3] > 1e-4f && w > 1e-4f && h > 1e-4f) {
      Transform(AffineScaling(w / vb[2], h / vb[3]));
      Transform(AffineTranslation(-vb[0], -vb[1]));
      ViewportWidth = vb[2];
      ViewportHeight = vb[3];
    } else if (w > 1e-4f && h > 1e-4f) {
      ViewportWidth = w;
      ViewportHeight = h;
    }
  }
  RenderChildren(el, state);
  ViewportWidth = savedW;
  ViewportHeight = savedH;
  if (opacity) PopOpacity();
  RestoreState();
}

void TOrlixSvgRendererBase::RenderShape(const TOrlixXmlNode& el, const TOrlixSvgState& state) {
  const std::string tag = AsciiLowerCase(el.Name);
  static const char* const kShapes[] = {"rect", "circle", "ellipse", "line", "polyline", "polygon", "path"};
  if (std::none_of(std::begin(kShapes), std::end(kShapes), [&](const char* s) { return tag == s; })) return;
  SaveState();
  ApplyTransformAttr(el);
  const bool opacity = state.Opacity < 1;
  if (opacity) PushOpacity(state.Opacity);
  if (EmitShape(el, tag)) DrawPath(state);
  if (opacity) PopOpacity();
  RestoreState();
}

void TOrlixSvgRendererBase::EmitEllipse(float cx, float cy, float rx, float ry) {
  const float kx = rx * kBezierCircle, ky = ry * kBezierCircle;
  MoveTo(cx + rx, cy);
  CurveTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  CurveTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  CurveTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  CurveTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  ClosePath();
}

bool TOrlixSvgRendererBase::EmitShape(const TOrlixXmlNode& el, const std::string& tag) {
  const float vw = ViewportWidth, vh = ViewportHeight;
  const float diag = std::hypot(vw, vh) / std::sqrt(2.0f);
  auto len = [&](const char* name, float ref) { return ParseSvgLength(el.GetAttr(name, kEmpty), ref, 0); };
  if (tag == "rect") {
    const float x = len("x", vw), y = len("y", vh), w = len("width", vw), h = len("height", vh);
    if (!(w > 0 && h > 0)) return false;
    float rx = ParseSvgLength(el.GetAttr("rx", kEmpty), vw, -1), ry = ParseSvgLength(el.GetAttr("ry", kEmpty), vh, -1);
    if (rx < 0) rx = ry;
    if (ry < 0) ry = rx;
    rx = std::clamp(rx, 0.0f, w / 2);
    ry = std::clamp(ry, 0.0f, h / 2);
    if (rx > 0 && ry > 0) {
      const float kx = rx * (1 - kBezierCircle), ky = ry * (1 - kBezierCircle);
      MoveTo(x + rx, y);
      LineTo(x + w - rx, y);
      CurveTo(x + w - kx, y, x + w, y + ky, x + w, y + ry);
      LineTo(x + w, y + h - ry);
      CurveTo(x + w, y + h - ky, x + w - kx, y + h, x + w - rx, y + h);
      LineTo(x + rx, y + h);
      CurveTo(x + kx, y + h, x, y + h - ky, x, y + h - ry);
      LineTo(x, y + ry);
      CurveTo(x, y + ky, x + kx, y, x + rx, y);
    } else {
      MoveTo(x, y);
      LineTo(x + w, y);
      LineTo(x + w, y + h);
      LineTo(x, y + h);
    }
    ClosePath();
    return true;
  }
  if (tag == "circle") {
    const float r = len("r", diag);
    if (!(r > 0)) return false;
    EmitEllipse(len("cx", vw), len("cy", vh), r, r);
    return true;
  }
  if (tag == "ellipse") {
    const float rx = len("rx", vw), ry = len("ry", vh);
    if (!(rx > 0 && ry > 0)) return false;
    EmitEllipse(len("cx", vw), len("cy", vh), rx, ry);
    return true;
  }
  if (tag == "line") {
    MoveTo(len("x1", vw), len("y1", vh));
    LineTo(len("x2", vw), len("y2", vh));
    return true;
  }
  if (tag == "polyline" || tag == "polygon") {
    const std::string& points = el.GetAttr("points", kEmpty);
    size_t pos = 0;
    float x = 0, y = 0;
    int n = 0;
    while (static_cast<size_t>(n) < kMaxPathNumbers && ReadNumber(points, pos, x) && ReadNumber(points, pos, y)) {
      if (n++ == 0)
        MoveTo(x, y);
      else
        LineTo(x, y);
    }
    if (n == 0) return false;
    if (tag == "polygon") ClosePath();
    return true;
  }
  const std::string& d = el.GetAttr("d", kEmpty);
  if (d.empty()) return false;
  EmitPathData(d);
  return true;
}

void TOrlixSvgRendererBase::EmitPathData(const std::string& d) {
  size_t pos = 0, numbers = 0;
  char command = 0;
  float cx = 0, cy = 0, sx = 0, sy = 0;  // current point and subpath start
  float lcx = 0, lcy = 0;                // last control point for S and T
  char last = 0;
  bool started = false;
  auto num = [&](float& v) {
    if (++numbers > kMaxPathNumbers) return false;
    return ReadNumber(d, pos, v);
  };
  for (;;) {
    while (pos < d.size() && (IsBlank(d[pos]) || d[pos] == ',')) ++pos;
    if (pos >= d.size()) break;
    const char c = d[pos];
    if (std::isalpha(static_cast<unsigned char>(c))) {
      command = c;
      ++pos;
    } else if (command == 0) {
      break;
    }
    const bool rel = std::islower(static_cast<unsigned char>(command)) != 0;
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    const float ox = rel ? cx : 0, oy = rel ? cy : 0;
    if (up == 'Z') {
      if (started) ClosePath();
      cx = sx;
      cy = sy;
      last = 'Z';
      command = 0;  // Z takes no numbers: what follows must be a command
      continue;
    }
    if (!started && up != 'M') break;
    float a[7];
    if (up == 'M') {
      if (!num(a[0]) || !num(a[1])) break;
      cx = sx = ox + a[0];
      cy = sy = oy + a[1];
      MoveTo(cx, cy);
      started = true;
      command = rel ? 'l' : 'L';  // further pairs are lines
      last = 'M';
      continue;
    }
    if (up == 'L' || up == 'T') {
      if (!num(a[0]) || !num(a[1])) break;
      const float x = ox + a[0], y = oy + a[1];
      if (up == 'L') {
        LineTo(x, y);
      } else {
        const bool follows = last == 'Q' || last == 'T';
        const float qx = follows ? 2 * cx - lcx : cx, qy = follows ? 2 * cy - lcy : cy;
        CurveTo(cx + 2.0f / 3 * (qx - cx), cy + 2.0f / 3 * (qy - cy), x + 2.0f / 3 * (qx - x), y + 2.0f / 3 * (qy - y),
                x, y);
        lcx = qx;
        lcy = qy;
      }
      cx = x;
      cy = y;
    } else if (up == 'H' || up == 'V') {
      if (!num(a[0])) break;
      if (up == 'H')
        cx = ox + a[0];
      else
        cy = oy + a[0];
      LineTo(cx, cy);
    } else if (up == 'C') {
      for (int i = 0; i < 6; ++i) {
        if (!num(a[i])) return;
      }
      CurveTo(ox + a[0], oy + a[1], ox + a[2], oy + a[3], ox + a[4], oy + a[5]);
      lcx = ox + a[2];
      lcy = oy + a[3];
      cx = ox + a[4];
      cy = oy + a[5];
    } else if (up == 'S') {
      for (int i = 0; i < 4; ++i) {
        if (!num(a[i])) return;
      }
      const bool follows = last == 'C' || last == 'S';
      const float x1 = follows ? 2 * cx - lcx : cx, y1 = follows ? 2 * cy - lcy : cy;
      CurveTo(x1, y1, ox + a[0], oy + a[1], ox + a[2], oy + a[3]);
      lcx = ox + a[0];
      lcy = oy + a[1];
      cx = ox + a[2];
      cy = oy + a[3];
    } else if (up == 'Q') {
      for (int i = 0; i < 4; ++i) {
        if (!num(a[i])) return;
      }
      const float qx = ox + a[0], qy = oy + a[1], x = ox + a[2], y = oy + a[3];
      CurveTo(cx + 2.0f / 3 * (qx - cx), cy + 2.0f / 3 * (qy - cy), x + 2.0f / 3 * (qx - x), y + 2.0f / 3 * (qy - y), x,
              y);
      lcx = qx;
      lcy = qy;
      cx = x;
      cy = y;
    } else if (up == 'A') {
      bool large = false, sweep = false;
      if (!num(a[0]) || !num(a[1]) || !num(a[2]) || !ReadFlag(d, pos, large) || !ReadFlag(d, pos, sweep) ||
          !num(a[3]) || !num(a[4]))
        return;
      const float x = ox + a[3], y = oy + a[4];
      EmitArc(cx, cy, a[0], a[1], a[2], large, sweep, x, y);
      cx = x;
      cy = y;
    } else {
      break;  // an unknown command ends the path data
    }
    last = up;
  }
}

// An elliptical arc from (x0, y0) to (x, y) as cubic curves (the endpoint parameterisation of the
// implementation notes of SVG 1.1, appendix F.6).
void TOrlixSvgRendererBase::EmitArc(float x0, float y0, float rx, float ry, float angle, bool large, bool sweep,
                                    float x, float y) {
  if (x0 == x && y0 == y) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    LineTo(x, y);
    return;
  }
  const double phi = angle * kPi / 180, cp = std::cos(phi), sp = std::sin(phi);
  const double dx = (x0 - x) / 2.0, dy = (y0 - y) / 2.0;
  const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
  double rxd = rx, ryd = ry;
  const double lambda = (x1 * x1) / (rxd * rxd) + (y1 * y1) / (ryd * ryd);
  if (lambda > 1) {
    rxd *= std::sqrt(lambda);
    ryd *= std::sqrt(lambda);
  }
  const double num = rxd * rxd * ryd * ryd - rxd * rxd * y1 * y1 - ryd * ryd * x1 * x1;
  const double den = rxd * rxd * y1 * y1 + ryd * ryd * x1 * x1;
  double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  if (large == sweep) k = -k;
  const double cx1 = k * rxd * y1 / ryd, cy1 = -k * ryd * x1 / rxd;
  const double cx = cp * cx1 - sp * cy1 + (x0 + x) / 2.0, cy = sp * cx1 + cp * cy1 + (y0 + y) / 2.0;
  auto angleOf = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double t1 = angleOf(1, 0, (x1 - cx1) / rxd, (y1 - cy1) / ryd);
  double dt = angleOf((x1 - cx1) / rxd, (y1 - cy1) / ryd, (-x1 - cx1) / rxd, (-y1 - cy1) / ryd);
  if (!sweep && dt > 0) dt -= 2 * kPi;
  if (sweep && dt < 0) dt += 2 * kPi;
  const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(dt) / (kPi / 2) - 1e-6)));
  const double step = dt / segments, h = 4.0 / 3 * std::tan(step / 4);
  double t = t1;
  auto point = [&](double a, double& px, double& py) {
    const double ex = rxd * std::cos(a), ey = ryd * std::sin(a);
    px = cp * ex - sp * ey + cx;
    py = sp * ex + cp * ey + cy;
  };
  auto tangent = [&](double a, double& tx, double& ty) {
    const double ex = -rxd * std::sin(a), ey = ryd * std::cos(a);
    tx = cp * ex - sp * ey;
    ty = sp * ex + cp * ey;
  };
  for (int i = 0; i < segments; ++i) {
    double ax = 0, ay = 0, bx = 0, by = 0, tax = 0, tay = 0, tbx = 0, tby = 0;
    point(t, ax, ay);
    point(t + step, bx, by);
    tangent(t, tax, tay);
    tangent(t + step, tbx, tby);
    if (i == segments - 1) {
      bx = x;
      by = y;
    }
    CurveTo(static_cast<float>(ax + h * tax), static_cast<float>(ay + h * tay), static_cast<float>(bx - h * tbx),
            static_cast<float>(by - h * tby), static_cast<float>(bx), static_cast<float>(by));
    t += step;
  }
}
