// The painting of an HTML element's own box (second source of the Orlix.HtmlTag unit): background
// layers, borders, the outline, the text decorations of inline boxes and the list marker. The
// background layers are drawn with the painting rules from the values gathered here (the host
// container finds the images); the rest goes through the host container.
#include <algorithm>
#include <memory>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.GradientBuilder.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.ListMarker.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/layout/Orlix.RenderTable.h"
#include "ui/orlix/paint/Orlix.PaintBackground.h"
#include "ui/orlix/view/Orlix.Container.h"

// Finds or builds the paint source of one layer and hands it to PaintBackgroundLayer. The three
// unique_ptrs own the gradient built here while layer holds only a raw pointer to it, so they must
// stay declared at function scope, where they outlive the paint call at the end. Without a
// container nothing is drawn, not even a plain colour.
void DrawBackgroundLayer(TOrlixCanvas& canvas, const TOrlixBackground& background, int32_t index,
                         const TOrlixBackgroundLayerParams& params, TOrlixContainer* container,
                         const TOrlixWebColor& currentColor) {
  if (!container) return;
  TOrlixLayerPaint layer;
  layer.Kind = background.GetLayerKind(index);
  std::unique_ptr<TOrlixLinearGradientLayer> linear;
  std::unique_ptr<TOrlixRadialGradientLayer> radial;
  std::unique_ptr<TOrlixConicGradientLayer> conic;
  // The colour case comes before the tile test on purpose: a colour fills its area without a tile,
  // so an empty tile must not suppress it.
  if (layer.Kind == lkColor) {
    layer.Color = background.Color;
  } else if (!HasFirstTile(params)) {
    return;  // no tile to draw an image or a gradient in
  } else if (layer.Kind == lkImage) {
    const auto image = background.CreateImageLayer(index);
    // The image is looked up by its URL together with the base URL it was declared with.
    layer.Image = container->FindImage(image->Url, image->BaseUrl);
  } else if (layer.Kind == lkLinearGradient) {
    layer.Linear = (linear = CreateLinearLayer(background, index, params, currentColor)).get();
  } else if (layer.Kind == lkRadialGradient) {
    layer.Radial = (radial = CreateRadialLayer(background, index, params, currentColor)).get();
  } else if (layer.Kind == lkConicGradient) {
    layer.Conic = (conic = CreateConicLayer(background, index, params, currentColor)).get();
  }
  PaintBackgroundLayer(canvas, params, layer);
}

namespace {

TOrlixWebColor Resolved(const TOrlixWebColor& color, const TOrlixWebColor& current) {
  return color.IsCurrentColor ? current : color;
}

// Computes the geometry of every layer of one box and draws it. Whole boxes pass no radii and keep
// what GetLayerParams put into the parameters; inline fragments pass their own, already cut at the
// broken edges, and these replace them.
void DrawLayers(const TOrlixBackground& bg, const TOrlixHtmlTag& e, TOrlixContainer* c, TOrlixCanvas& canvas,
                const TOrlixMargins& paddings, const TOrlixMargins& borders, const TOrlixPosition& content,
                const TOrlixPosition* clip, const TOrlixCornerRadii* radii) {
  const bool root = e.IsRoot();
  // Runs from the last layer to the first, because in CSS the first layer listed lies on top. With
  // three layers the order is 2, 1, 0.
  for (int32_t i = bg.GetLayerCount() - 1; i >= 0; --i) {
    TOrlixBackgroundLayerParams p;
    // A layer that yields no parameters is skipped alone; those above it are still drawn.
    if (!bg.GetLayerParams(i, e, paddings, borders, p, clip, content, c)) continue;
    if (radii) p.Radii = *radii;
    if (root && clip) {
      // The root's background covers the whole visible area.
      p.BorderBox = *clip;
      p.ClipBox = *clip;
    }
    // Snapping comes after the root override, so the replaced boxes are rounded as well.
    SnapLayerToPixels(p, !radii);
    DrawBackgroundLayer(canvas, bg, i, p, c, e.GetCss().Color);
  }
}

// The used border record: computed styles and colours, the box's used widths.
TOrlixBoxBorders UsedBorders(const TOrlixCssProperties& css, const TOrlixMargins& widths) {
  TOrlixBoxBorders b;
  AssignCssBorders(b, css.Borders);
  // Widths come from the layout and not from the style, so a caller can pass sides already cut for
  // a fragment; a side cut to zero is then zero here too.
  b.Left.Width = widths.Left;
  b.Right.Width = widths.Right;
  b.Top.Width = widths.Top;
  b.Bottom.Width = widths.Bottom;
  for (TOrlixBorderSide* s : {&b.Left, &b.Right, &b.Top, &b.Bottom}) s->Color = Resolved(s->Color, css.Color);
  return b;
}

// Gathers the border boxes of replaced descendants in the coordinates of the caller. x and y are
// the origin that the positions of the item's children are relative to, so each level down adds
// the child's own position. Only inline children are entered; what lies inside any other kind of
// child is left out. The order is that of the tree, not from left to right.
void CollectReplaced(const TOrlixRenderItem& item, float x, float y, std::vector<TOrlixPosition>& out) {
  for (const auto& k : item.Children) {
    if (!k || !k->GetElement()) continue;
    if (k->GetElement()->IsReplaced()) {
      TOrlixPosition b = k->BorderBox();
      b.X += x;
      b.Y += y;
      out.push_back(b);
    } else if (k->GetCss().Display == cssDisplayInline) {
      CollectReplaced(*k, x + k->Pos.X, y + k->Pos.Y, out);
    }
  }
}

}  // namespace

// Chooses between one box and a series of fragments. Inline elements and table rows take their
// rectangles from GetBoxes, everything else has the single rectangle of its item. The tests here
// let both helpers use item and container unchecked.
void TOrlixHtmlTag::DrawBackground(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip,
                                   TOrlixRenderItem* item) {
  if (!item || !GetContainer()) return;
  const uint8_t d = Css->Display;
  if (d == cssDisplayInline || d == cssDisplayTableRow)
    DrawFragments(canvas, x, y, clip, item);
  else
    DrawBox(canvas, x, y, clip, item);
}

void TOrlixHtmlTag::DrawBox(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip,
                            TOrlixRenderItem* item) {
  TOrlixContainer* c = GetContainer();
  // Pos is the content box; adding the paddings and then the borders gives the border box that the
  // rest of the method works with.
  TOrlixPosition r = item->Pos;
  r.X += x;
  r.Y += y;
  r.Inflate(item->GetPaddings());
  r.Inflate(item->GetBorders());
  // The root is never culled, since its background is stretched over the clip and may be visible
  // even where its own box is not.
  if (clip && !r.Intersects(*clip) && !IsRoot()) return;
  // A table's captions lie inside its box but outside its background and borders.
  const float top = item->GetTopCaptionsHeight(), bottom = item->GetBottomCaptionsHeight();
  // A box of height 100 with a top caption of 20 and a bottom one of 10 keeps 70, starting 20
  // lower. The clamp keeps captions taller than the box from giving a negative height.
  r.Y += top;
  r.Height = std::max(0.0f, r.Height - top - bottom);
  if (const TOrlixBackground* bg = GetBackground(false)) {
    // The content box is worked back from r after the captions are taken off, so it agrees with
    // the reduced border box and not with item->Pos.
    TOrlixPosition content = r;
    content.Deflate(item->GetBorders());
    content.Deflate(item->GetPaddings());
    DrawLayers(*bg, *this, c, canvas, item->GetPaddings(), item->GetBorders(), content, clip, nullptr);
  }
  TOrlixBoxBorders borders = UsedBorders(*Css, item->GetBorders());
  // The boxes of a table whose borders collapse leave every border line to the table's own pass.
  const TOrlixBoxExtras* extras = item->FindExtras();
  const bool collapsed = IsCollapsedTableCell(*item) || (extras && extras->CollapsedSides);
  if (borders.HasWidth() && !collapsed) {
    borders.Radii = Css->Borders.Radius.ToPixels(r.Width, r.Height);
    c->DrawBorders(canvas, borders, r, IsRoot());
  }
  const float w = Css->OutlineWidth;
  // The outline is drawn last, over background and borders, and does not depend on the collapsed
  // test above. Any style up to hidden, or a width of zero, means none.
  if (Css->OutlineStyle > cssBorderStyleHidden && w > 0) {
    TOrlixBoxBorders outline;
    outline.SetAll(Css->OutlineStyle, Resolved(Css->OutlineColor, Css->Color), w);
    TOrlixPosition box = r;
    // The outline lies outside the border box: with w = 2 a box of 100 by 50 becomes 104 by 54.
    // Its radii are resolved against the box before it grows and then enlarged by the same w.
    // Square corners are left alone, as inflating them would round them.
    box.Inflate(TOrlixMargins{w, w, w, w});
    box.RoundToPixels();
    outline.Radii = Css->Borders.Radius.ToPixels(r.Width, r.Height);
    if (outline.Radii.IsRounded()) outline.Radii.Inflate(TOrlixMargins{w, w, w, w});
    c->DrawBorders(canvas, outline, box, false);
  }
}

// Paints each rectangle of an element that may be broken over several lines. Every fragment gets
// its own background, borders and decorations, in that order, so the lines lie above the fill.
void TOrlixHtmlTag::DrawFragments(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip,
                                  TOrlixRenderItem* item) {
  TOrlixContainer* c = GetContainer();
  const TOrlixBackground* bg = GetBackground(false);
  std::vector<TOrlixPosition> boxes;
  item->GetBoxes(boxes);
  // Decorations need at least one child that is neither replaced nor white space; an inline box
  // around nothing but an image gets no line.
  const bool hasText = std::any_of(Children.begin(), Children.end(),
                                   [](const TOrlixElement* k) { return !k->IsReplaced() && !k->IsSpace(); });
  const bool decorated = hasText && Css->TextDecorationLine != 0 && Css->Display == cssDisplayInline;
  for (size_t i = 0; i < boxes.size(); ++i) {
    // An element on a single line has one fragment that is both first and last, and so keeps all
    // its edges.
    const bool first = i == 0, last = i + 1 == boxes.size();
    // Only the first fragment has the box's left edges, only the last its right edges.
    auto cut = [&](const TOrlixMargins& m) { return FragmentSides(m, first, last); };
    const TOrlixMargins widths = cut(item->GetBorders()), paddings = cut(item->GetPaddings());
    TOrlixPosition r = boxes[i];
    r.X += x;
    r.Y += y;
    // The rectangles from GetBoxes include the margins; taking them off leaves the border box. The
    // margins are cut in the same way, so a middle fragment loses no width at its sides.
    r.Deflate(cut(item->GetMargins()));
    if (clip && !r.Intersects(*clip)) continue;
    TOrlixPosition content = r;
    content.Deflate(widths);
    content.Deflate(paddings);
    TOrlixBoxBorders borders = UsedBorders(*Css, widths);
    borders.Radii = Css->Borders.Radius.ToPixels(r.Width, r.Height);
    // At a broken edge the border side is reset completely and both its corners are made square,
    // so the parts look like one box cut through.
    if (!first) {
      borders.Left = TOrlixBorderSide{};
      borders.Radii.TopLeftX = borders.Radii.TopLeftY = borders.Radii.BottomLeftX = borders.Radii.BottomLeftY = 0;
    }
    if (!last) {
      borders.Right = TOrlixBorderSide{};
      borders.Radii.TopRightX = borders.Radii.TopRightY = borders.Radii.BottomRightX = borders.Radii.BottomRightY = 0;
    }
    // No clip is passed on, so the root override in DrawLayers cannot apply to fragments.
    if (bg) DrawLayers(*bg, *this, c, canvas, paddings, widths, content, nullptr, &borders.Radii);
    if (borders.HasWidth()) c->DrawBorders(canvas, borders, r, false);
    if (decorated) DrawDecorations(canvas, clip, item, content, x, y);
  }
}

// Draws the decoration lines of one fragment, whose content box is c. Heights and horizontal runs
// are worked out apart and then combined, so each line leaves the same gaps at replaced children.
void TOrlixHtmlTag::DrawDecorations(TOrlixCanvas& canvas, const TOrlixPosition* clip, TOrlixRenderItem* item,
                                    const TOrlixPosition& c, float x, float y) {
  TOrlixContainer* container = GetContainer();
  const TOrlixWebColor color = Resolved(Css->TextDecorationColor, Css->Color);
  uint8_t style = bsSolid;
  if (Css->TextDecorationStyle == cssTextDecorationStyleDotted) style = bsDotted;
  if (Css->TextDecorationStyle == cssTextDecorationStyleDashed) style = bsDashed;
  const TOrlixFontMetrics& m = Css->FontMetrics;
  std::vector<float> heights;
  // The bits 1, 2 and 4 can be combined. With c.Y = 100, an ascent of 12 and an x-height of 6,
  // they give a line at 114 just below the baseline, one at 100 along the top, and one at 109
  // through the middle of the small letters.
  if (Css->TextDecorationLine & 1) heights.push_back(c.Y + m.Ascent + 2);
  if (Css->TextDecorationLine & 2) heights.push_back(c.Y);
  if (Css->TextDecorationLine & 4) heights.push_back(c.Y + m.Ascent - m.XHeight / 2);
  // Runs between the replaced children inside this fragment's vertical extent.
  std::vector<TOrlixPosition> replaced;
  CollectReplaced(*item, x + item->Pos.X, y + item->Pos.Y, replaced);
  std::vector<std::pair<float, float>> runs;
  float start = c.X;
  const float end = c.Right();
  // The sweep below moves start only to the right, so the boxes must be in order of X.
  std::sort(replaced.begin(), replaced.end(), [](const auto& a, const auto& b) { return a.X < b.X; });
  for (const TOrlixPosition& b : replaced) {
    const bool inFragment = b.Bottom() > c.Y && b.Y < c.Bottom();
    // Boxes on other lines of the element, and boxes already passed, leave start alone. For a
    // fragment from 10 to 100 with an image from 30 to 50, the runs are 10 to 30 and 50 to 100.
    if (!inFragment || b.Right() <= start || b.X >= end) continue;
    if (clip && !b.Intersects(*clip)) continue;
    if (b.X > start) runs.emplace_back(start, b.X);
    start = b.Right();
  }
  if (start < end) runs.emplace_back(start, end);
  for (float h : heights) {
    for (const auto& [from, to] : runs) container->DrawLine(canvas, color, style, from, h, to, h, 1);
  }
}

// Paints the element's own box and, for a list item, its marker. The background comes first so
// that the marker lies over it.
void TOrlixHtmlTag::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  DrawBackground(canvas, x, y, clip, item);
  if (!item) return;
  if (Css->Display != cssDisplayListItem) return;
  // An item with the type none still gets a marker when it has an image.
  if (Css->ListStyleType == cssListStyleTypeNone && Css->ListStyleImage.empty()) return;
  TOrlixContainer* c = GetContainer();
  if (!c) return;
  TOrlixPosition p = item->Pos;
  p.X += x;
  p.Y += y;
  const bool clipped = Css->Overflow != cssOverflowVisible;
  if (clipped) {
    TOrlixPosition border = p;
    border.Inflate(item->GetPaddings());
    border.Inflate(item->GetBorders());
    TOrlixCornerRadii radii = Css->Borders.Radius.ToPixels(border.Width, border.Height);
    // The clip is the content box, so the corner radii of the border box are reduced by borders
    // and paddings to fit it.
    radii.Deflate(item->GetBorders());
    radii.Deflate(item->GetPaddings());
    c->SetClip(canvas, p, radii);
  }
  PaintListMarker(canvas, p, item);
  // Must mirror the SetClip above; a return added between the two would leave the clip in force
  // for whatever is painted next.
  if (clipped) c->DelClip(canvas);
}

std::string TOrlixHtmlTag::ListMarkerTextOf(int32_t value) const { return ListMarkerText(value, Css->ListStyleType); }

// Places the marker of a list item whose content box is p. The box is first set for a bullet or
// for text, then adapted to an image, then moved for the outside position. Bullets and images are
// drawn by the container; numbers and letters are drawn here as text.
void TOrlixHtmlTag::PaintListMarker(TOrlixCanvas& canvas, const TOrlixPosition& p, TOrlixRenderItem* item) {
  TOrlixContainer* c = GetContainer();
  if (!c || !item) return;
  TOrlixListMarker marker;
  TOrlixSize image;
  if (!Css->ListStyleImage.empty()) {
    marker.ImageUrl = Css->ListStyleImage;
    marker.BaseUrl = Css->ListStyleImageBaseUrl;
    c->GetImageSize(marker.ImageUrl, marker.BaseUrl, image);
  }
  const float f = Css->GetFontSize();
  const float lineHeight = Css->GetLineHeight();
  const int32_t type = Css->ListStyleType;
  // Rests on the order of the list style constants: those before Armenian are drawn as shapes and
  // have no counter text.
  const bool bullet = type < cssListStyleTypeArmenian;
  marker.Color = Css->Color;
  marker.ListStyleType = type;
  marker.Font = Css->Font;
  marker.Box.X = p.X;
  marker.Box.Width = f / 3;
  if (bullet) {
    // A small square centred on the first line.
    marker.Box.Y = p.Y + lineHeight / 2 - f / 6;
    marker.Box.Height = f / 3;
    marker.Index = -1;
  } else {
    // On the first line's baseline; the baseline is measured from the margin-box top.
    const float baseline = item->GetFirstBaseline() - item->GetContentOffsetTop();
    marker.Box.Y = p.Y + baseline - Css->FontMetrics.Ascent;
    marker.Box.Height = Css->FontMetrics.Height;
    int32_t index = 0;
    // An index that cannot be parsed counts as 0.
    if (!ParseHtmlInteger(GetAttr("list_index", "0"), index)) index = 0;
    marker.Index = index;
  }
  if (image.Width > 0 && image.Height > 0) {
    // An image that would reach below the content box is moved up to end at its bottom.
    if (marker.Box.Y + image.Height > p.Bottom()) marker.Box.Y = p.Bottom() - image.Height;
    // A wider image grows to the left and keeps its right edge: at X = 100 with width 5, an image
    // of 16 moves to X = 89 and still ends at 105.
    if (image.Width > marker.Box.Width) marker.Box.X -= image.Width - marker.Box.Width;
    marker.Box.Width = image.Width;
    marker.Box.Height = image.Height;
  }
  if (Css->ListStylePosition == cssListStylePositionOutside) {
    if (bullet) {
      marker.Box.X -= f;
    } else if (marker.Font) {
      const float space = c->TextWidth(" ", marker.Font);
      // The box is one space wide and ends one space before the content. Only its right edge
      // matters for text, which is set against it below.
      marker.Box.X = p.X - 2 * space;
      marker.Box.Width = space;
    } else {
      marker.Box.Width = 0;
    }
  }
  if (bullet || (image.Width > 0 && image.Height > 0)) {
    c->DrawListMarker(canvas, marker);
    return;
  }
  std::string text = ListMarkerTextOf(marker.Index);
  // A type without text for this index is left to the container.
  if (text.empty()) {
    c->DrawListMarker(canvas, marker);
    return;
  }
  if (!marker.Font) return;
  // The dot is added before measuring, so it counts in the alignment. With p.X = 40 and a space of
  // 4, the right edge is 36, and "3." of width 12 runs from 24 to 36.
  text += ".";
  const float width = c->TextWidth(text, marker.Font);
  TOrlixPosition box = TOrlixPosition::Make(marker.Box.Right() - width, marker.Box.Y, width, marker.Box.Height);
  box.RoundToPixels();
  c->DrawText(canvas, text, marker.Font, marker.Color, box);
}
