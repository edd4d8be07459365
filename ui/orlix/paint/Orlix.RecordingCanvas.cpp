/*
 * Writes drawing calls down as lines of text instead of painting them, so that a drawing can be
 * read or compared as a string. Measuring, fonts and images are passed to another canvas,
 * measurer_, when there is one; without it they give zero, null or the base class's answer. Path
 * steps gather in path_ until a fill, stroke or clip takes them into its own line. Text then joins
 * the recorded lines in order. Some arguments, such as fonts and gradient stops, are left out, so
 * equal text does not prove equal drawing.
 */
#include "ui/orlix/paint/Orlix.RecordingCanvas.h"

#include <cstdio>

#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

namespace {

// The %g form keeps up to six significant digits and drops trailing zeros: 0.5 stays "0.5" and 100
// is "100", but 1234567 becomes "1.23457e+06". Coordinates that differ only beyond the sixth digit
// therefore read the same.
std::string Num(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
  return b;
}

// Position, then size: x 10, y 20, width 30 and height 40 give "10,20 30x40".
std::string Box(float x, float y, float w, float h) { return Num(x) + "," + Num(y) + " " + Num(w) + "x" + Num(h); }
std::string Box(const TOrlixPosition& p) { return Box(p.X, p.Y, p.Width, p.Height); }

// Alpha comes last and is always written, so opaque red is "#ff0000ff". The nine characters and
// the closing zero fit the buffer.
std::string Color(const TOrlixWebColor& c) {
  char b[16];
  std::snprintf(b, sizeof b, "#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
  return b;
}

// " radii a/b c/d e/f g/h" for rounded corners, nothing for square ones.
std::string Radii(const TOrlixCornerRadii& r) {
  // An empty result lets callers append this without a test of their own.
  if (!r.IsRounded()) return "";
  return " radii " + Num(r.TopLeftX) + "/" + Num(r.TopLeftY) + " " + Num(r.TopRightX) + "/" + Num(r.TopRightY) + " " +
         Num(r.BottomRightX) + "/" + Num(r.BottomRightY) + " " + Num(r.BottomLeftX) + "/" + Num(r.BottomLeftY);
}

// Width, style number and colour joined by slashes, with a leading space so that the four sides
// can be chained: " top 2/1/#000000ff" for a black top side 2 wide whose style number is 1.
std::string Side(const char* name, const TOrlixBorderSide& s) {
  return std::string(" ") + name + " " + Num(s.Width) + "/" + std::to_string(s.Style) + "/" + Color(s.Color);
}

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that the bytes of UTF-8 text from 0x80 up do not turn negative and pass
  // for control characters; they are copied unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      // A line feed becomes \x0a, so text containing line breaks still takes one line of the
      // record.
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Any value other than frEvenOdd is written as nonzero.
const char* Rule(uint8_t fillRule) { return fillRule == frEvenOdd ? "evenodd" : "nonzero"; }

}  // namespace

std::string TOrlixRecordingCanvas::Text() const {
  std::string s;
  // Each line ends with a line feed, the last one too; an empty record gives an empty string.
  for (const std::string& line : lines_) s += line + "\n";
  return s;
}

// Hands over the gathered path and clears it, so each path is written once and the next starts
// afresh. A second fill with no new steps is recorded as "(empty)". Both forms begin with a space,
// so callers join them straight onto the call's name.
std::string TOrlixRecordingCanvas::TakePath() {
  std::string path = path_.empty() ? " (empty)" : path_;
  path_.clear();
  return path;
}

// ---- what comes from the measuring canvas ----

float TOrlixRecordingCanvas::MeasureText(const std::string& Text, TOrlixFontHandle Font) {
  // Without a measurer all text has width 0, so a layout that depends on text widths needs one.
  return measurer_ ? measurer_->TextWidth(Text, Font) : 0;
}

TOrlixFontHandle TOrlixRecordingCanvas::CreateFont(const TOrlixFontDescription& Desc, TOrlixFontMetrics& Metrics) {
  // The handle belongs to the measuring canvas, which has to stay alive while the font is in use.
  // With no measurer the metrics are reset, so the caller does not read leftovers beside the null
  // handle.
  if (measurer_) return measurer_->CreateFont(Desc, Metrics);
  Metrics = TOrlixFontMetrics{};
  return nullptr;
}

void TOrlixRecordingCanvas::DoDeleteFont(TOrlixFontHandle Font) {
  // The font goes back to the canvas that made it; this class creates none itself.
  if (measurer_) measurer_->DeleteFont(Font);
}

bool TOrlixRecordingCanvas::LoadFontFromMemory(const void* Data, uint32_t Size, uintptr_t& Handle) {
  if (measurer_) return measurer_->LoadFontFromMemory(Data, Size, Handle);
  return TOrlixCanvas::LoadFontFromMemory(Data, Size, Handle);
}

void TOrlixRecordingCanvas::UnloadFont(uintptr_t Handle) {
  if (measurer_) measurer_->UnloadFont(Handle);
}

// The fallback takes 96 pixels and 72 points to the inch, so 12 pt is 16 px.
float TOrlixRecordingCanvas::PtToPx(float Pt) { return measurer_ ? measurer_->PtToPx(Pt) : Pt * 96 / 72; }

TOrlixImageHandle TOrlixRecordingCanvas::LoadImage(const std::string& Path) {
  // A null handle from here can still be drawn: the record then marks the image with "(none)".
  return measurer_ ? measurer_->LoadImage(Path) : nullptr;
}

TOrlixImageHandle TOrlixRecordingCanvas::CreateImageFromPixels(int W, int H, const uint8_t* Pixels, int Stride) {
  return measurer_ ? measurer_->CreateImageFromPixels(W, H, Pixels, Stride) : nullptr;
}

TOrlixImageHandle TOrlixRecordingCanvas::CreateReducedImage(int W, int H, const uint8_t* Pixels, int Stride, int FullW,
                                                            int FullH) {
  return measurer_ ? measurer_->CreateReducedImage(W, H, Pixels, Stride, FullW, FullH) : nullptr;
}

TOrlixImageHandle TOrlixRecordingCanvas::CreateDeferredImage(std::shared_ptr<const std::string> Bytes, int W, int H,
                                                             std::shared_ptr<TOrlixFrameBudget> Budget) {
  // Bytes and Budget are moved on, since this canvas keeps no share of either.
  return measurer_ ? measurer_->CreateDeferredImage(std::move(Bytes), W, H, std::move(Budget)) : nullptr;
}

void TOrlixRecordingCanvas::FreeImage(TOrlixImageHandle Image) {
  // Images are freed where they were made. With no measurer there is nothing to free, as every
  // creating call here returned null.
  if (measurer_) measurer_->FreeImage(Image);
}

void TOrlixRecordingCanvas::GetImageSize(TOrlixImageHandle Image, float& W, float& H) {
  // Cleared first, so that the size is 0 x 0 when there is no measurer to fill it in.
  W = H = 0;
  if (measurer_) measurer_->GetImageSize(Image, W, H);
}

bool TOrlixRecordingCanvas::GetImageFrameInfo(TOrlixImageHandle Image, float& Ratio) {
  return measurer_ ? measurer_->GetImageFrameInfo(Image, Ratio) : TOrlixCanvas::GetImageFrameInfo(Image, Ratio);
}

TOrlixImageHandle TOrlixRecordingCanvas::LoadImageFromStream(std::istream* Stream) {
  return measurer_ ? measurer_->LoadImageFromStream(Stream) : nullptr;
}

TOrlixImageHandle TOrlixRecordingCanvas::LoadSvgImage(const void* Data, int Len) {
  return measurer_ ? measurer_->LoadSvgImage(Data, Len) : nullptr;
}

TOrlixImageHandle TOrlixRecordingCanvas::AdoptSvgPicture(std::unique_ptr<TOrlixSvgCanvasRenderer> Picture, float W,
                                                         float H) {
  // Ownership of the picture passes to the measuring canvas; with none, the picture is destroyed
  // when this call ends and the caller gets null.
  return measurer_ ? measurer_->AdoptSvgPicture(std::move(Picture), W, H) : nullptr;
}

// ---- what is written down ----

void TOrlixRecordingCanvas::SaveState() { Add("save"); }
void TOrlixRecordingCanvas::RestoreState() { Add("restore"); }
void TOrlixRecordingCanvas::PushOpacity(float Opacity) { Add("opacity " + Num(Opacity)); }
// Written with its bounds, which keeps it distinct from a plain PushOpacity; both are closed by
// the same "pop-opacity" line.
void TOrlixRecordingCanvas::PushOpacityWithin(float Opacity, const TOrlixPosition& Bounds) {
  Add("opacity " + Num(Opacity) + " within " + Box(Bounds.X, Bounds.Y, Bounds.Width, Bounds.Height));
}
void TOrlixRecordingCanvas::PopOpacity() { Add("pop-opacity"); }
// Only the mask's place is recorded, not which image it uses.
void TOrlixRecordingCanvas::PushMask(TOrlixImageHandle, float X, float Y, float W, float H) {
  Add("mask " + Box(X, Y, W, H));
}
void TOrlixRecordingCanvas::PopMask() { Add("pop-mask"); }
bool TOrlixRecordingCanvas::PushBlendMode(uint8_t Mode) {
  Add("blend " + std::to_string(Mode));
  // Reports the mode as applied whatever its number, since nothing is blended here.
  return true;
}
void TOrlixRecordingCanvas::PopBlendMode() { Add("pop-blend"); }

void TOrlixRecordingCanvas::SetLineStyle(uint8_t Cap, uint8_t Join) {
  // The base class is told as well, so the call is recorded in addition to its usual handling, not
  // in place of it. The dash calls below do the same.
  TOrlixCanvas::SetLineStyle(Cap, Join);
  Add("line-style cap " + std::to_string(Cap) + " join " + std::to_string(Join));
}

void TOrlixRecordingCanvas::SetDash(const std::vector<float>& Dashes, float Offset) {
  TOrlixCanvas::SetDash(Dashes, Offset);
  std::string line = "dash";
  // Dashes of 4 and 2 with offset 0 read "dash 4 2 offset 0"; an empty list gives "dash offset 0",
  // which differs from the "no-dash" of ClearDash.
  for (float d : Dashes) line += " " + Num(d);
  Add(line + " offset " + Num(Offset));
}

void TOrlixRecordingCanvas::ClearDash() {
  TOrlixCanvas::ClearDash();
  Add("no-dash");
}

void TOrlixRecordingCanvas::ClipRect(const TOrlixPosition& Rect, const TOrlixCornerRadii& Radii) {
  // The parameter Radii hides the helper of the same name, hence the leading colons; Color needs
  // them for the same reason in the calls below.
  Add("clip " + Box(Rect) + ::Radii(Radii));
}

void TOrlixRecordingCanvas::FillRect(float X, float Y, float W, float H, const TOrlixWebColor& Color) {
  Add("fill-rect " + Box(X, Y, W, H) + " " + ::Color(Color));
}

void TOrlixRecordingCanvas::FillRoundRect(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                          const TOrlixWebColor& Color) {
  Add("fill-round-rect " + Box(X, Y, W, H) + " " + ::Color(Color) + ::Radii(Radii));
}

// The gradient itself is not written: two gradients with different stops but the same box and
// radii leave identical lines. The radial and conic forms behave alike.
void TOrlixRecordingCanvas::FillLinearGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                               const TOrlixLinearGradientLayer*) {
  Add("linear-gradient " + Box(X, Y, W, H) + ::Radii(Radii));
}

void TOrlixRecordingCanvas::FillRadialGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                               const TOrlixRadialGradientLayer*) {
  Add("radial-gradient " + Box(X, Y, W, H) + ::Radii(Radii));
}

void TOrlixRecordingCanvas::FillConicGradient(float X, float Y, float W, float H, const TOrlixCornerRadii& Radii,
                                              const TOrlixConicGradientLayer*) {
  Add("conic-gradient " + Box(X, Y, W, H) + ::Radii(Radii));
}

// All four sides are listed, even those of width 0, while the root flag is left out.
void TOrlixRecordingCanvas::DrawBorders(const TOrlixBoxBorders& Borders, const TOrlixPosition& Rect, bool) {
  Add("borders " + Box(Rect) + Side("top", Borders.Top) + Side("right", Borders.Right) +
      Side("bottom", Borders.Bottom) + Side("left", Borders.Left) + ::Radii(Borders.Radii));
}

// The font is not recorded, so a change of font shows only through its effect on the box or on
// other calls.
void TOrlixRecordingCanvas::DrawText(const std::string& Text, TOrlixFontHandle, const TOrlixWebColor& Color, float X,
                                     float Y, float W, float H) {
  Add("text " + Quoted(Text) + " " + Box(X, Y, W, H) + " " + ::Color(Color));
}

// Here the point is given without a size, unlike DrawText, which records a whole box.
void TOrlixRecordingCanvas::DrawTextAtBaseline(const std::string& Text, TOrlixFontHandle, const TOrlixFontMetrics&,
                                               const TOrlixWebColor& Color, float X, float Y) {
  Add("text-at-baseline " + Quoted(Text) + " " + Num(X) + "," + Num(Y) + " " + ::Color(Color));
}

void TOrlixRecordingCanvas::StrokeText(const std::string& Text, TOrlixFontHandle, const TOrlixFontMetrics&,
                                       const TOrlixWebColor& Color, float Width, float X, float Y) {
  Add("stroke-text " + Quoted(Text) + " " + Num(X) + "," + Num(Y) + " " + ::Color(Color) + " width " + Num(Width));
}

void TOrlixRecordingCanvas::DrawImage(TOrlixImageHandle Image, float X, float Y, float W, float H) {
  // Only the presence of the image is noted, not its identity.
  Add(std::string("image ") + Box(X, Y, W, H) + (Image ? "" : " (none)"));
}

void TOrlixRecordingCanvas::DrawImageTiled(TOrlixImageHandle Image, float X, float Y, float TileW, float TileH,
                                           float ClipX, float ClipY, float ClipW, float ClipH) {
  // The first box is one tile, the second the area covered: "image-tiles 0,0 16x16 over 0,0
  // 100x16" is a single row of tiles.
  Add("image-tiles " + Box(X, Y, TileW, TileH) + " over " + Box(ClipX, ClipY, ClipW, ClipH) + (Image ? "" : " (none)"));
}

void TOrlixRecordingCanvas::FillEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color) {
  Add("fill-ellipse " + Box(X, Y, W, H) + " " + ::Color(Color));
}

void TOrlixRecordingCanvas::StrokeEllipse(float X, float Y, float W, float H, const TOrlixWebColor& Color,
                                          float Width) {
  Add("stroke-ellipse " + Box(X, Y, W, H) + " " + ::Color(Color) + " width " + Num(Width));
}

void TOrlixRecordingCanvas::StrokeRect(float X, float Y, float W, float H, const TOrlixWebColor& Color, float Width) {
  Add("stroke-rect " + Box(X, Y, W, H) + " " + ::Color(Color) + " width " + Num(Width));
}

void TOrlixRecordingCanvas::DrawLine(float X1, float Y1, float X2, float Y2, const TOrlixWebColor& Color, float Width,
                                     uint8_t Style) {
  Add("line " + Num(X1) + "," + Num(Y1) + " - " + Num(X2) + "," + Num(Y2) + " " + ::Color(Color) + " width " +
      Num(Width) + " style " + std::to_string(Style));
}

void TOrlixRecordingCanvas::DrawPolyline(const std::vector<float>& Points, const TOrlixWebColor& Color, float Width) {
  std::string line = "polyline";
  // Points are x, y pairs. Testing i + 1 skips an odd last value and also handles an empty list,
  // where size() - 1 would wrap round.
  for (size_t i = 0; i + 1 < Points.size(); i += 2) line += " " + Num(Points[i]) + "," + Num(Points[i + 1]);
  Add(line + " " + ::Color(Color) + " width " + Num(Width));
}

// Path steps add no line of their own; they show up only when a later call takes the path.
void TOrlixRecordingCanvas::MoveTo(float X, float Y) { path_ += " M " + Num(X) + "," + Num(Y); }
void TOrlixRecordingCanvas::LineTo(float X, float Y) { path_ += " L " + Num(X) + "," + Num(Y); }
// The two control points come first and the end point last.
void TOrlixRecordingCanvas::CurveTo(float X1, float Y1, float X2, float Y2, float X3, float Y3) {
  path_ += " C " + Num(X1) + "," + Num(Y1) + " " + Num(X2) + "," + Num(Y2) + " " + Num(X3) + "," + Num(Y3);
}

void TOrlixRecordingCanvas::FillPath(const TOrlixWebColor& Color, uint8_t FillRule) {
  // A two-point path filled in opaque red reads "fill-path M 0,0 L 10,0 #ff0000ff nonzero".
  Add("fill-path" + TakePath() + " " + ::Color(Color) + " " + Rule(FillRule));
}

void TOrlixRecordingCanvas::StrokePath(const TOrlixWebColor& Color, float Width) {
  Add("stroke-path" + TakePath() + " " + ::Color(Color) + " width " + Num(Width));
}

void TOrlixRecordingCanvas::FillStrokePath(const TOrlixWebColor& Fill, const TOrlixWebColor& Stroke, float Width,
                                           uint8_t FillRule) {
  // One TakePath serves both the fill and the stroke; recording them as separate calls would leave
  // the second with an empty path. The fill colour and rule come before the stroke colour and
  // width.
  Add("fill-stroke-path" + TakePath() + " " + ::Color(Fill) + " " + Rule(FillRule) + " " + ::Color(Stroke) + " width " +
      Num(Width));
}

// Clipping uses up the path as well, so a fill after it needs its steps given again.
void TOrlixRecordingCanvas::ClipPath(uint8_t FillRule) { Add("clip-path" + TakePath() + " " + Rule(FillRule)); }

void TOrlixRecordingCanvas::FillPathLinearGradient(const TOrlixLinearGradientLayer*, uint8_t FillRule) {
  Add("fill-path-linear-gradient" + TakePath() + " " + Rule(FillRule));
}

void TOrlixRecordingCanvas::FillPathRadialGradient(const TOrlixRadialGradientLayer*, uint8_t FillRule) {
  Add("fill-path-radial-gradient" + TakePath() + " " + Rule(FillRule));
}

void TOrlixRecordingCanvas::StrokePathLinearGradient(const TOrlixLinearGradientLayer*, float Width) {
  Add("stroke-path-linear-gradient" + TakePath() + " width " + Num(Width));
}

void TOrlixRecordingCanvas::StrokePathRadialGradient(const TOrlixRadialGradientLayer*, float Width) {
  Add("stroke-path-radial-gradient" + TakePath() + " width " + Num(Width));
}

// The six values are written in the order passed. They are not applied to later calls, whose
// coordinates stay as given, so a reader has to combine them with the transform and the
// surrounding save and restore lines.
void TOrlixRecordingCanvas::Transform(float A, float B, float C, float D, float E, float F) {
  Add("transform " + Num(A) + " " + Num(B) + " " + Num(C) + " " + Num(D) + " " + Num(E) + " " + Num(F));
}
