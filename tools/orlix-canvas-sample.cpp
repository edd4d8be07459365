// Paints a sample of everything the Orlix canvas draws (shapes, rounded boxes, paths, gradients,
// clips, opacity, masks, transforms, text, images, the ten border styles) into PNG files, on a
// light and a dark background, so a person can look at them.
// Usage: orlix-canvas-sample [OUTPUT-PREFIX]   (default /tmp/orlix-canvas; writes -light.png, -dark.png)
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "ui/orlix/paint/Orlix.Canvas.Qt.h"

namespace {

TOrlixWebColor C(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) { return TOrlixWebColor::Make(r, g, b, a); }

// Passed by aggregate braces in main, so the field order matters: Back fills the bitmap, Ink draws
// text and outlines, Soft colours the labels, Accent marks single figures.
struct TPalette {
  TOrlixWebColor Back, Ink, Soft, Accent;
};

// CreateFont fills the metrics through a reference, so they land in a local first and are copied
// out only when the caller passes a pointer. The caller owns the handle and gives it back with
// DeleteFont.
TOrlixFontHandle Font(TOrlixCanvas& c, const char* family, float size, int weight = 400, uint8_t style = 0,
                      uint8_t variant = 0, TOrlixFontMetrics* out = nullptr) {
  TOrlixFontDescription d;
  d.Family = family;
  d.Size = size;
  d.Weight = weight;
  d.Style = style;
  d.Variant = variant;
  TOrlixFontMetrics m{};
  TOrlixFontHandle f = c.CreateFont(d, m);
  if (out) *out = m;
  return f;
}

void Label(TOrlixCanvas& c, TOrlixFontHandle f, const TPalette& p, float x, float y, const std::string& text) {
  c.DrawText(text, f, p.Soft, x, y, 1000, 20);
}

void Shapes(TOrlixQtCanvas& c, const TPalette& p, TOrlixFontHandle label) {
  Label(c, label, p, 20, 10, "Rectangles, eight radii, ellipses, lines");
  c.FillRect(20, 32, 60, 40, p.Accent);
  // Horizontal and vertical radii are set apart, so corners can be elliptic: the top left is 30
  // wide and 10 high, the top right the reverse.
  TOrlixCornerRadii r;
  r.TopLeftX = 30;
  r.TopLeftY = 10;
  r.TopRightX = 10;
  r.TopRightY = 30;
  r.BottomRightX = 20;
  r.BottomRightY = 20;
  c.FillRoundRect(95, 32, 80, 60, r, C(230, 120, 40));
  c.FillRoundRectUniform(190, 32, 60, 60, 12, C(60, 160, 90));
  c.FillEllipse(265, 32, 80, 50, C(90, 110, 220));
  c.StrokeEllipse(355, 32, 50, 50, p.Ink, 3);
  c.StrokeRect(420, 32, 50, 50, p.Ink, 2);
  c.DrawLine(490, 40, 620, 40, p.Ink, 1, bsSolid);
  c.DrawLine(490, 55, 620, 55, p.Ink, 3, bsDotted);
  c.DrawLine(490, 70, 620, 70, p.Ink, 3, bsDashed);
  // The list is flat x, y pairs: ten numbers make five points.
  c.DrawPolyline({490, 90, 520, 80, 550, 95, 580, 78, 620, 92}, C(200, 60, 60), 3);
}

void Paths(TOrlixQtCanvas& c, const TPalette& p, TOrlixFontHandle label) {
  Label(c, label, p, 20, 110, "Paths: even-odd, non-zero, curves, dashes, caps and joins");
  // Each step turns 4π/5 (144°), which joins every second corner of a pentagon, so the outline
  // crosses itself and winds twice round the middle. The start at -π/2 puts the first tip on top:
  // for the centre (60, 180) it is (60, 140).
  auto star = [&](float cx, float cy) {
    c.BeginPath();
    for (int i = 0; i < 5; ++i) {
      const double a = -M_PI / 2 + i * 4 * M_PI / 5;
      if (i == 0)
        c.MoveTo(cx + 40 * std::cos(a), cy + 40 * std::sin(a));
      else
        c.LineTo(cx + 40 * std::cos(a), cy + 40 * std::sin(a));
    }
    c.ClosePath();
  };
  star(60, 180);
  // Even-odd leaves the star's middle pentagon empty, because its winding count is 2; the non-zero
  // fill of the next star covers it.
  c.FillStrokePath(C(240, 200, 40), p.Ink, 1.5f, frEvenOdd);
  star(150, 180);
  c.FillPath(C(240, 200, 40), frNonZero);
  c.BeginPath();
  c.MoveTo(210, 210);
  c.CurveTo(240, 130, 300, 250, 330, 150);
  c.SetLineStyle(lcRound, ljRound);
  c.StrokePath(C(60, 140, 220), 6);
  // Lengths alternate between drawn and skipped: 12 on, 6 off, 2 on, 6 off, a pattern that repeats
  // every 26.
  c.SetDash({12, 6, 2, 6}, 0);
  c.SetLineStyle(lcButt, ljMiter);
  // No BeginPath comes before this MoveTo, so the triangle stands alone only if StrokePath leaves
  // no path behind; the same holds for the open figure further down.
  c.MoveTo(350, 150);
  c.LineTo(450, 150);
  c.LineTo(400, 215);
  c.ClosePath();
  c.StrokePath(p.Ink, 3);
  c.ClearDash();
  c.SetLineStyle(lcSquare, ljBevel);
  c.MoveTo(470, 210);
  c.LineTo(520, 140);
  c.LineTo(570, 210);
  c.StrokePath(C(200, 60, 60), 10);
  // Puts plain caps and joins back, so that the strokes of later sections don't take on the square
  // caps and bevels.
  c.SetLineStyle(lcButt, ljMiter);
}

void Gradients(TOrlixQtCanvas& c, const TPalette& p, TOrlixFontHandle label) {
  Label(c, label, p, 20, 235, "Linear, radial (elliptic), conic gradients; gradient paths");
  TOrlixLinearGradientLayer lin;
  // Gradient points are in canvas coordinates, not relative to the box: 20 to 160 spans the box
  // that starts at x = 20 and is 140 wide. Move both together.
  lin.StartPoint = {20, 0};
  lin.EndPoint = {160, 0};
  lin.Stops = {MakeColorPoint(C(255, 0, 0), 0), MakeColorPoint(C(255, 220, 0), 0.5f), MakeColorPoint(C(0, 90, 255), 1)};
  c.FillLinearGradient(20, 258, 140, 70, TOrlixCornerRadii::Uniform(10), &lin);
  TOrlixRadialGradientLayer rad;
  // The centre is the middle of the box (175 + 70, 258 + 35) and the radii are half its sides, so
  // the last stop's ellipse touches the box's edges.
  rad.Center = {245, 293};
  rad.Radii = {70, 35};
  rad.Stops = {MakeColorPoint(C(255, 255, 255), 0), MakeColorPoint(C(40, 160, 80), 0.6f),
               MakeColorPoint(C(0, 40, 20), 1)};
  c.FillRadialGradient(175, 258, 140, 70, TOrlixCornerRadii{}, &rad);
  TOrlixConicGradientLayer con;
  con.CenterX = 385;
  con.CenterY = 293;
  // The first and last stops are the same red, so no seam shows where the sweep closes.
  con.Stops = {MakeColorPoint(C(255, 0, 0), 0), MakeColorPoint(C(0, 255, 0), 0.33f),
               MakeColorPoint(C(0, 0, 255), 0.66f), MakeColorPoint(C(255, 0, 0), 1)};
  c.FillConicGradient(330, 258, 110, 70, TOrlixCornerRadii::Uniform(35), &con);
  TOrlixLinearGradientLayer hard;
  hard.StartPoint = {455, 0};
  hard.EndPoint = {505, 0};
  // Two stops share the offset 0.5, which makes a sharp step instead of a blend, at x = 455 + 0.5
  // * 50 = 480.
  hard.Stops = {MakeColorPoint(C(30, 30, 30), 0), MakeColorPoint(C(30, 30, 30), 0.5f),
                MakeColorPoint(C(230, 230, 230), 0.5f), MakeColorPoint(C(230, 230, 230), 1)};
  c.BeginPath();
  c.MoveTo(455, 258);
  c.LineTo(555, 258);
  c.LineTo(505, 328);
  c.ClosePath();
  c.FillPathLinearGradient(&hard, frNonZero);
  c.MoveTo(570, 260);
  c.LineTo(620, 325);
  c.StrokePathLinearGradient(&lin, 8);
}

void Layers(TOrlixQtCanvas& c, const TPalette& p, TOrlixFontHandle label) {
  Label(c, label, p, 20, 345, "Nested clips with opacity, a mask, transforms");
  c.SaveState();
  c.ClipRect({20, 368, 150, 80}, TOrlixCornerRadii::Uniform(25));
  c.FillRect(0, 0, 2000, 2000, C(90, 110, 220));
  c.SaveState();
  // This clip narrows the rounded one outside it: together they leave x from 60 to 170, so the
  // ellipse, which reaches 180, is cut on the right.
  c.ClipRect({60, 368, 200, 200}, TOrlixCornerRadii{});
  c.PushOpacity(0.5f);
  c.FillEllipse(60, 380, 120, 60, C(255, 230, 0));
  c.PopOpacity();
  c.RestoreState();
  c.RestoreState();
  // A mask: a horizontal ramp of red, so the fill fades out to the right.
  uint32_t ramp[64];
  // The values run from 255 down to 255 - 63 * 4 = 3, so the subtraction never goes below zero.
  // Alpha stays opaque; only red changes, for example 0xFFD70000 at i = 10.
  for (int i = 0; i < 64; ++i) ramp[i] = 0xFF000000u | (uint32_t(255 - i * 4) << 16);
  // The last argument is the row length in bytes: 64 pixels of 4 bytes.
  TOrlixImageHandle mask = c.CreateImageFromPixels(64, 1, reinterpret_cast<const uint8_t*>(ramp), 256);
  c.PushMask(mask, 190, 368, 140, 80);
  c.FillRect(190, 368, 140, 80, C(200, 40, 40));
  c.PopMask();
  // Freed only after PopMask, when the masked drawing is over.
  c.FreeImage(mask);
  c.SaveState();
  c.Transform(1, 0, 0, 1, 400, 408);
  for (int i = 0; i < 6; ++i) {
    // Saving and restoring in each turn keeps the rotations from adding up. Bar i stands at i *
    // 30° about the origin moved to (400, 408); six bars are enough, as 180° would repeat the
    // first.
    c.SaveState();
    c.Transform(std::cos(i * M_PI / 6), std::sin(i * M_PI / 6), -std::sin(i * M_PI / 6), std::cos(i * M_PI / 6), 0, 0);
    c.FillRect(-40, -4, 80, 8, C(40 + i * 35, 120, 200 - i * 25, 200));
    c.RestoreState();
  }
  c.RestoreState();
  c.SaveState();
  // x becomes x - 0.5 * y, so the shape also moves left: the corner (700, 370) lands at x = 515
  // and (700, 430) at x = 485. That is why the rectangle is given so far to the right.
  c.Transform(1, 0, -0.5f, 1, 0, 0);  // skewed
  c.FillRect(700, 370, 60, 60, C(60, 160, 90));
  c.RestoreState();
}

void Text(TOrlixQtCanvas& c, const TPalette& p, TOrlixFontHandle label) {
  Label(c, label, p, 20, 465, "Text: families, sizes, weights, italic, small caps, outlines, baseline");
  TOrlixFontMetrics m{};
  float y = 490;
  struct TLine {
    const char* Family;
    float Size;
    int Weight;
    uint8_t Style, Variant;
    const char* Text;
  };
  const TLine lines[] = {
      {"sans-serif", 13, 400, 0, 0, "DejaVu Sans 13 px: the quick brown fox jumps over the lazy dog. 0123456789"},
      {"serif", 18, 400, 1, 0, "Serif italic 18 px: Sphinx of black quartz, judge my vow."},
      {"monospace", 15, 700, 0, 0, "Monospace bold 15 px: int main() { return 0; }"},
      {"DejaVu Sans", 22, 400, 0, 1, "Small Caps Heading: Trimmed Images Of Virtual Disks"},
      {"DejaVu Sans", 10.5f, 300, 0, 0, "10.5 px light: fractional sizes, accents: àéîõü ÆØÅ ß, Ελληνικά, Кириллица"},
  };
  for (const TLine& l : lines) {
    TOrlixFontHandle f = Font(c, l.Family, l.Size, l.Weight, l.Style, l.Variant, &m);
    c.DrawText(l.Text, f, p.Ink, 20, y, 1000, m.Height);
    // The step uses the height just measured for this font, so lines of different sizes don't
    // overlap.
    y += m.Height + 4;
    c.DeleteFont(f);
  }
  TOrlixFontHandle big = Font(c, "DejaVu Sans", 48, 700, 0, 0, &m);
  // StrokeText is given a baseline, hence the added ascent, where DrawText above is given the top
  // of a box. It must run before the next Font call, which overwrites m.
  c.StrokeText("Outlined", big, m, p.Accent, 1.5f, 20, y + m.Ascent);
  const float w = c.MeasureText("Outlined", big);
  TOrlixFontHandle mid = Font(c, "DejaVu Serif", 28, 400, 0, 0, &m);
  const float base = y + 40;
  // The half pixel centres the 1 px line on a pixel row, so it stays sharp.
  c.DrawLine(40 + w, base + 0.5f, 40 + w + 300, base + 0.5f, C(200, 60, 60), 1, bsSolid);
  c.DrawTextAtBaseline("on a baseline Åg", mid, m, p.Ink, 40 + w, base);
  c.DeleteFont(big);
  c.DeleteFont(mid);
}

void Images(TOrlixQtCanvas& c, const TPalette& p, TOrlixFontHandle label) {
  Label(c, label, p, 660, 110, "Images: stretched, tiled, translucent");
  uint32_t px[16];
  for (int i = 0; i < 16; ++i) {
    const bool dark = ((i % 4) + (i / 4)) % 2;
    px[i] = dark ? 0xFF2050A0u : 0xFFE0E8F0u;
  }
  // Premultiplied means red is already scaled by alpha: full red at alpha 0x80 is stored as 0x80.
  px[5] = 0x80800000u;  // half-transparent red, premultiplied
  TOrlixImageHandle img = c.CreateImageFromPixels(4, 4, reinterpret_cast<const uint8_t*>(px), 16);
  c.DrawImage(img, 660, 135, 80, 80);
  // Tiles of 16 x 16 over an area of 130 x 80 give five whole rows, and eight whole columns with a
  // 2 px strip of a ninth.
  c.DrawImageTiled(img, 760, 135, 16, 16, 760, 135, 130, 80);
  c.FreeImage(img);
}

void Borders(TOrlixQtCanvas& c, const TPalette& p, TOrlixFontHandle label) {
  Label(c, label, p, 660, 235, "Borders: the ten styles, square and rounded, mixed sides");
  // The index is also cast to the border style below, so the names must stay in the order of the
  // style values.
  const char* names[] = {"none", "hidden", "dotted", "dashed", "solid", "double", "groove", "ridge", "inset", "outset"};
  for (int s = 0; s < 10; ++s) {
    // Integer division picks the row: style 7 goes to column 2, row 1, at (860, 335). The rounded
    // copy sits 400 lower.
    const float x = 660 + (s % 5) * 100, y = 260 + (s / 5) * 75;
    TOrlixBoxBorders b;
    b.SetAll(uint8_t(s), C(150, 110, 200), 6);
    c.DrawBorders(b, {x, y, 88, 50}, false);
    Label(c, label, p, x + 10, y + 17, names[s]);
    b.Radii = TOrlixCornerRadii::Uniform(14);
    c.DrawBorders(b, {x, y + 400, 88, 50}, false);
    Label(c, label, p, x + 10, y + 417, names[s]);
  }
  TOrlixBoxBorders m;
  m.SetAll(bsSolid, C(220, 60, 60), 12);
  m.Left.Color = C(60, 90, 220);
  m.Bottom.Color = C(60, 170, 90);
  m.Right.Style = bsDashed;
  m.Right.Width = 4;
  c.DrawBorders(m, {660, 420, 140, 90}, false);
  // The second box keeps the mixed colours and the dashed right side set above; only its corners
  // and top side change.
  m.Radii = TOrlixCornerRadii::Uniform(30);
  m.Radii.TopLeftX = 60;
  m.Top.Style = bsDotted;
  m.Top.Width = 8;
  c.DrawBorders(m, {830, 420, 180, 90}, false);
}

// The sections share one bitmap and place themselves by fixed coordinates, so a section that grows
// can run into its neighbours or past 1180 x 880. The label font is deleted and the PNG saved
// before the render ends.
void Render(const std::string& path, const TPalette& p) {
  TOrlixQtCanvas c;
  c.BeginBitmapRender(1180, 880, p.Back);
  TOrlixFontHandle label = Font(c, "DejaVu Sans", 12, 600);
  Shapes(c, p, label);
  Paths(c, p, label);
  Gradients(c, p, label);
  Layers(c, p, label);
  Text(c, p, label);
  Images(c, p, label);
  Borders(c, p, label);
  c.DeleteFont(label);
  c.SaveToPngFile(path);
  c.EndBitmapRender();
  std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which reads the variable as it starts. The 0 keeps a
  // platform the user has already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  try {
    const std::string prefix = argc > 1 ? argv[1] : "/tmp/orlix-canvas";
    // An exception here skips the dark picture too and ends the run with exit code 1.
    Render(prefix + "-light.png", {C(255, 255, 255), C(20, 20, 20), C(110, 110, 110), C(30, 100, 200)});
    Render(prefix + "-dark.png", {C(30, 32, 36), C(230, 230, 230), C(150, 150, 150), C(100, 170, 255)});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orlix-canvas-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
