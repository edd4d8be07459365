/*
 * Draws the tree's small glyphs in code, in a light or dark palette: expand signs, sort arrows,
 * drop marks and check images. Requests travel as names: kind, theme and size are joined into a
 * string, which LoadIconResource parses again to pick the drawing function, so the name builders
 * and the parser must agree on the format. TIconCache keeps single glyphs by kind, theme and size,
 * while check images are drawn at five sizes into lists shared by later callers.
 */
#include "ui/tree/Brisel.Icons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by TIconType when a name is built, and LoadIconResource casts the index back to that
// type, so the order must follow the enum.
const char* const kKindNames[kIconTypeCount] = {
    "WINPLUS_NORMAL",    "WINPLUS_HOT",         "WINMINUS_NORMAL",  "WINMINUS_HOT", "TRI_COLLAPSED_NORMAL",
    "TRI_COLLAPSED_HOT", "TRI_EXPANDED_NORMAL", "TRI_EXPANDED_HOT", "SORT_ASC",     "SORT_DESC",
    "DROP_LEFT",         "DROP_RIGHT"};
// Indexed by TThemeMode, so light has to be value 0 and dark value 1.
const char* const kThemeNames[2] = {"LIGHT", "DARK"};

// In the default rounding mode ties go to the even neighbour: 2.5 becomes 2, 3.5 becomes 4.
int32_t IconRoundHalfEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// The palette of the glyphs of one theme.
struct TGlyphColors {
  TColor Border, BorderHot, Fill, FillHot, Sign, SignHot;
};

TGlyphColors GlyphColors(bool dark) {
  if (dark)
    return {RGBColor(150, 150, 156), RGBColor(96, 170, 255),  RGBColor(45, 45, 48),
            RGBColor(40, 58, 80),    RGBColor(225, 225, 225), RGBColor(130, 195, 255)};
  return {RGBColor(140, 140, 140), RGBColor(0, 120, 215), RGBColor(255, 255, 255),
          RGBColor(229, 241, 251), RGBColor(51, 51, 51),  RGBColor(0, 95, 184)};
}

// The plus is the minus with a second, upright bar. At s = 9 the thickness is 1, mid is 4 and the
// inset 2, so the bar covers pixels 2 to 6 of row 4, with four rows above and four below.
TBriselImage DrawPlusMinus(int32_t s, bool plus, bool hot, bool dark) {
  TBriselImage img(s, s);
  TBriselCanvas c(img);
  TGlyphColors g = GlyphColors(dark);
  c.FillRectColor({0, 0, s, s}, hot ? g.FillHot : g.Fill);
  c.PenColor = hot ? g.BorderHot : g.Border;
  c.FrameRect({0, 0, s, s});
  TColor sign = hot ? g.SignHot : g.Sign;
  int32_t t = std::max(1, s / 9);
  int32_t mid = (s - t) / 2;
  int32_t inset = std::max(2, s / 4);
  c.FillRectColor({inset, mid, s - inset, mid + t}, sign);
  if (plus) c.FillRectColor({mid, inset, mid + t, s - inset}, sign);
  return img;
}

// Collapsed points right, expanded points down. Only the triangle is painted; unlike the plus and
// minus signs it has no box behind it.
TBriselImage DrawTriangle(int32_t s, bool expanded, bool hot, bool dark) {
  TBriselImage img(s, s);
  TBriselCanvas c(img);
  TGlyphColors g = GlyphColors(dark);
  TBriselPath p;
  if (expanded) {
    p.MoveTo(s * 0.2, s * 0.33);
    p.LineTo(s * 0.8, s * 0.33);
    p.LineTo(s * 0.5, s * 0.72);
  } else {
    p.MoveTo(s * 0.33, s * 0.18);
    p.LineTo(s * 0.72, s * 0.5);
    p.LineTo(s * 0.33, s * 0.82);
  }
  p.Close();
  c.FillPath(p, hot ? g.SignHot : g.Sign);
  return img;
}

TBriselImage DrawSortArrow(int32_t s, bool descending, bool dark) {
  TBriselImage img(s, s);
  TBriselCanvas c(img);
  TGlyphColors g = GlyphColors(dark);
  TBriselPath p;
  // Both directions use the same band, 0.34 to 0.64 of s, and only the tip changes ends, so the
  // glyph stays in place when the sort order flips.
  double half = s * 0.28, top = s * 0.34, bottom = s * 0.64, mid = s / 2.0;
  if (descending) {
    p.MoveTo(mid - half, top);
    p.LineTo(mid + half, top);
    p.LineTo(mid, bottom);
  } else {
    p.MoveTo(mid - half, bottom);
    p.LineTo(mid + half, bottom);
    p.LineTo(mid, top);
  }
  p.Close();
  c.FillPath(p, g.Sign);
  return img;
}

TBriselImage DrawColumnDropMark(int32_t s, bool left, bool dark) {
  TBriselImage img(s, s);
  TBriselCanvas c(img);
  TColor color = dark ? RGBColor(96, 170, 255) : RGBColor(0, 102, 204);
  // The arrow's tip touches the bar's side and its base lies further in, so it points at the edge
  // where the bar stands. For a left mark at s = 24, x is 4.8 and w is 2: the tip is at 6.8 and
  // the base at 18. The right mark mirrors this through dir.
  double x = left ? s * 0.2 : s * 0.8;
  double w = std::max(2.0, s / 12.0);
  TBriselPath bar;
  bar.RoundRect(x - w / 2, s * 0.1, w, s * 0.8, w / 2);
  c.FillPath(bar, color);
  TBriselPath arrow;
  double dir = left ? 1 : -1;
  arrow.MoveTo(x + dir * w, s * 0.5);
  arrow.LineTo(x + dir * s * 0.55, s * 0.25);
  arrow.LineTo(x + dir * s * 0.55, s * 0.75);
  arrow.Close();
  c.FillPath(arrow, color);
  return img;
}

// Check images 1-24: radio unchecked, radio checked, box unchecked, box checked, box mixed, push
// button; each as normal, hot, pressed, disabled.
TBriselImage DrawCheck(int32_t number, bool dark, int32_t s) {
  TBriselImage img(s, s);
  if (number < 1 || number > 24) return img;
  TBriselCanvas c(img);
  // Number 14, for example, gives group 3 and state 1: the checked box, hot.
  int group = (number - 1) / 4, state = (number - 1) % 4;
  TColor border, fill, mark;
  if (dark) {
    const TColor borders[4] = {RGBColor(168, 168, 168), RGBColor(76, 166, 255), RGBColor(120, 191, 255),
                               RGBColor(90, 90, 90)};
    const TColor fills[4] = {RGBColor(43, 43, 43), RGBColor(48, 58, 70), RGBColor(38, 57, 79), RGBColor(51, 51, 51)};
    border = borders[state];
    fill = fills[state];
    mark = state == 3 ? RGBColor(122, 122, 122) : RGBColor(240, 240, 240);
  } else {
    const TColor borders[4] = {RGBColor(118, 118, 118), RGBColor(0, 120, 215), RGBColor(0, 84, 153),
                               RGBColor(198, 198, 198)};
    const TColor fills[4] = {RGBColor(255, 255, 255), RGBColor(229, 241, 251), RGBColor(204, 228, 247),
                             RGBColor(240, 240, 240)};
    border = borders[state];
    fill = fills[state];
    mark = state == 3 ? RGBColor(160, 160, 160) : RGBColor(32, 32, 32);
  }
  double line = std::max(1.0, s / 16.0);
  if (group <= 1) {
    TBriselPath circle;
    // The outline is inset by half the line width because a stroke spreads to both sides of its
    // path. At s = 32 the line is 2 and the path runs from 2 to 30, so the ink ends at 1 and 31.
    circle.Ellipse(1 + line / 2, 1 + line / 2, s - 2 - line, s - 2 - line);
    c.FillPath(circle, fill);
    c.StrokePath(circle, border, line);
    if (group == 1) {
      TBriselPath dot;
      double r = s * 0.2;
      dot.Ellipse(s / 2.0 - r, s / 2.0 - r, 2 * r, 2 * r);
      c.FillPath(dot, mark);
    }
    return img;
  }
  if (group == 5) {
    TBriselPath button;
    // The half-pixel inset makes the one-pixel stroke fill the outermost pixels instead of
    // straddling two rows.
    button.RoundRect(0.5, 0.5, s - 1, s - 1, s / 8.0);
    c.FillPath(button, fill);
    c.StrokePath(button, border, 1);
    return img;
  }
  // The box border is built from nested whole-pixel frames, so its width is rounded: 1.5 at s = 24
  // and 2.5 at s = 40 both become 2.
  int32_t l = std::max(1, IconRoundHalfEven(line));
  TRect box{1, 1, s - 1, s - 1};
  c.FillRectColor(box, fill);
  for (int32_t i = 0; i < l; ++i) {
    c.PenColor = border;
    c.FrameRect({box.Left + i, box.Top + i, box.Right - i, box.Bottom - i});
  }
  if (group == 3) {
    TBriselPath tick;
    tick.MoveTo(s * 0.26, s * 0.52);
    tick.LineTo(s * 0.43, s * 0.69);
    tick.LineTo(s * 0.75, s * 0.32);
    c.StrokePath(tick, mark, std::max(1.5, s / 8.0));
  } else if (group == 4) {
    int32_t in = std::max(3, IconRoundHalfEven(s * 0.3));
    c.FillRectColor({in, in, s - in, s - in}, mark);
  }
  return img;
}

// Parses the tail of a name, such as "DARK_24". The output values count only when it returns true,
// since size may already be written when the theme is rejected.
bool ParseThemeAndSize(const char* rest, int& theme, int& size) {
  char themeName[8] = {};
  if (std::sscanf(rest, "%7[A-Z]_%d", themeName, &size) != 2) return false;
  if (std::strcmp(themeName, "LIGHT") == 0)
    theme = tmLight;
  else if (std::strcmp(themeName, "DARK") == 0)
    theme = tmDark;
  else
    return false;
  return size >= 1 && size <= 256;
}

}  // namespace

// Rounds to one of four sizes: base 16 at scale 1.25 gives 20 and stays 16, at 1.5 it gives 24.
// Anything above 40 becomes 48.
int32_t NormalizeIconSize(int32_t base, double scale) {
  int32_t s = IconRoundHalfEven(base * scale);
  if (s <= 20) return 16;
  if (s <= 28) return 24;
  if (s <= 40) return 32;
  return 48;
}

std::string IconResourceName(TIconType type, TThemeMode theme, int32_t size) {
  return std::string("BR_") + kKindNames[type] + "_" + kThemeNames[theme] + "_" + std::to_string(size);
}

std::string CheckResourceName(int32_t number, TThemeMode theme, int32_t size) {
  char buf[64];
  // The number is padded to two digits because LoadIconResource reads it back with a two-digit
  // field: 7 is written as 07.
  std::snprintf(buf, sizeof buf, "BR_CHECK_%2.2d_%s_%d", number, kThemeNames[theme], size);
  return buf;
}

TBriselImage LoadIconResource(const std::string& name) {
  // Check names are handled first because they carry a number in place of a kind name; the 9 below
  // is the length of this prefix.
  if (name.rfind("BR_CHECK_", 0) == 0) {
    int number = 0, theme = 0, size = 0;
    char rest[32] = {};
    if (std::sscanf(name.c_str() + 9, "%2d_%31s", &number, rest) != 2) return {};
    if (!ParseThemeAndSize(rest, theme, size)) return {};
    return DrawCheck(number, theme == tmDark, size);
  }
  for (int k = 0; k < kIconTypeCount; ++k) {
    std::string prefix = std::string("BR_") + kKindNames[k] + "_";
    if (name.rfind(prefix, 0) != 0) continue;
    const char* rest = name.c_str() + prefix.size();
    // "WINPLUS_HOT" begins with "WINPLUS_": the theme must follow directly.
    int theme = 0, size = 0;
    if (!ParseThemeAndSize(rest, theme, size)) continue;
    bool dark = theme == tmDark;
    switch (static_cast<TIconType>(k)) {
      case itWindowsPlusNormal:
        return DrawPlusMinus(size, true, false, dark);
      case itWindowsPlusHot:
        return DrawPlusMinus(size, true, true, dark);
      case itWindowsMinusNormal:
        return DrawPlusMinus(size, false, false, dark);
      case itWindowsMinusHot:
        return DrawPlusMinus(size, false, true, dark);
      case itTriangleCollapsedNormal:
        return DrawTriangle(size, false, false, dark);
      case itTriangleCollapsedHot:
        return DrawTriangle(size, false, true, dark);
      case itTriangleExpandedNormal:
        return DrawTriangle(size, true, false, dark);
      case itTriangleExpandedHot:
        return DrawTriangle(size, true, true, dark);
      case itSortAscending:
        return DrawSortArrow(size, false, dark);
      case itSortDescending:
        return DrawSortArrow(size, true, dark);
      case itDropMarkLeft:
        return DrawColumnDropMark(size, true, dark);
      case itDropMarkRight:
        return DrawColumnDropMark(size, false, dark);
    }
  }
  return {};
}

TBriselImage LoadCheckImage(int32_t number, bool dark, int32_t size) {
  // Number 0 stands for no check image and gives an undrawn image of the full size.
  if (number == 0) return TBriselImage(size, size);
  return LoadIconResource(CheckResourceName(number, dark ? tmDark : tmLight, size));
}

const TBriselImage* TIconCache::GetIcon(TIconType type, TThemeMode theme, int32_t size) {
  // Relies on the sort and drop mark kinds coming last in the enum. They snap to the four standard
  // sizes, while the expand signs accept any odd size from 9 to 49.
  if (type >= itSortAscending) {
    size = NormalizeIconSize(size, 1.0);
  } else {
    size = std::clamp(size, 9, 49);
    // An odd size gives a one-pixel sign an exact middle. The lower bound is odd too, so the
    // decrement cannot fall below 9.
    if (size % 2 == 0) --size;
  }
  // Each kind and theme pair owns 41 slots, one per size from 9 to 49. Kind 1, dark, size 19 lands
  // in (1 * 2 + 1) * 41 + 10 = 133. Widening the size range means changing the 41 and the 9
  // together.
  size_t slot = (static_cast<size_t>(type) * 2 + theme) * 41 + static_cast<size_t>(size - 9);
  if (!slots_[slot]) {
    auto img = std::make_unique<TBriselImage>(LoadIconResource(IconResourceName(type, theme, size)));
    // A failure is not stored, so the next request tries again. On success the cache keeps
    // ownership of the image it returns.
    if (img->IsEmpty()) return nullptr;
    slots_[slot] = std::move(img);
  }
  return slots_[slot].get();
}

// Keeps the aspect ratio and rounds the height to nearest: a 16 by 12 list at width 18 gives (216
// + 8) / 16 = 14. A width of zero or less selects the list's own size.
TSize TBriselImageList::SizeFor(int32_t width) const {
  if (width <= 0 || width_ <= 0) return {width_, height_};
  return {width, static_cast<int32_t>((static_cast<int64_t>(height_) * width + width_ / 2) / width_)};
}

// The scale only decides which stored resolution is used; the target rectangle stays in unscaled
// units. An invalid index draws nothing.
void TBriselImageList::Draw(TBriselCanvas& canvas, int32_t x, int32_t y, int32_t index, int32_t width, double scale,
                            TBriselCanvas::TImageEffect effect, TColor blendColor) const {
  const TBriselImage* img = Resolution(index, width, scale);
  if (!img) return;
  const TSize size = SizeFor(width);
  canvas.DrawImageEffect({x, y, x + size.cx, y + size.cy}, *img, effect, blendColor);
}

const TBriselImage* TBriselImageList::Resolution(int32_t index, int32_t width, double scale) const {
  if (index < 0 || index >= Count()) return nullptr;
  const auto& set = images_[static_cast<size_t>(index)];
  int32_t want = IconRoundHalfEven((width > 0 ? width : width_) * std::max(scale, 1.0));
  // Takes the first image that is wide enough, which is the smallest only if the set is in
  // ascending order. With 16, 24, 32, 40 and 48 stored, width 16 at scale 1.25 wants 20 and gets
  // 24; a wish for 64 falls back to the last, 48.
  for (const auto& img : set) {
    if (img.Width() >= want) return &img;
  }
  return set.empty() ? nullptr : &set.back();
}

std::unique_ptr<TBriselImageList> CreateCheckImageList(TCheckImageKind kind) {
  if (kind == ckSystem) return nullptr;
  auto list = std::make_unique<TBriselImageList>();
  const int32_t sizes[5] = {16, 24, 32, 40, 48};
  // Starts at 0 so that the list index equals the check number, with the blank image in front.
  for (int32_t n = 0; n <= 24; ++n) {
    std::vector<TBriselImage> set;
    for (int32_t s : sizes) set.push_back(LoadCheckImage(n, kind == ckDark, s));
    list->Add(std::move(set));
  }
  return list;
}

// Builds each list on first request and keeps it for the rest of the run. Callers share the
// pointer and must not delete it; ckSystem has no list and gives null.
TBriselImageList* GetCheckImageListFor(TCheckImageKind kind) {
  static std::unique_ptr<TBriselImageList> lists[2];
  if (kind == ckSystem || kind > ckSystem) return nullptr;
  if (!lists[kind]) lists[kind] = CreateCheckImageList(kind);
  return lists[kind].get();
}
