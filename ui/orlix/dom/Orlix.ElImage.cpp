/*
 * Loads, sizes and paints a replaced image, with its alt text as the fallback. Parsing copies the
 * attributes into Src and Alt, the style pass asks the container to load Src and keeps its
 * animation in step, and layout and painting then use the result. GetContentSize and Draw both ask
 * GetImageSize whether there is a picture, and both break alt text with WrapAltText. Without a
 * container nothing is loaded, animated or painted.
 */
#include "ui/orlix/dom/Orlix.ElImage.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.ControlPaint.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/layout/Orlix.RenderImage.h"
#include "ui/orlix/view/Orlix.Container.h"

TOrlixElImage::TOrlixElImage(TOrlixDocument* document) : TOrlixHtmlTag(document) {
  GetCssForUpdate().Display = cssDisplayInlineBlock;
  ShareCss();
}

// StartAnimation was handed this element, so a running cursor has to end before the element is
// gone.
TOrlixElImage::~TOrlixElImage() { StopAnimation(); }

void TOrlixElImage::StopAnimation() {
  if (!Animation) return;
  if (TOrlixContainer* c = GetContainer()) c->StopAnimation(Animation);
  Animation = nullptr;
  AnimationUrl.clear();
}

void TOrlixElImage::UpdateAnimation() {
  if (Src.empty()) {
    StopAnimation();
    return;
  }
  // Each style pass with a Src comes through here, so a cursor already running for the same URL is
  // kept and not restarted. AnimationUrl is set only once a cursor exists; a Src that could not be
  // animated is therefore asked for again on the next call.
  if (Animation && AnimationUrl == Src) return;
  StopAnimation();
  TOrlixContainer* c = GetContainer();
  if (!c) return;
  if (TOrlixAnimatedImage* image = c->GetAnimatedImage(Src, "")) {
    Animation = c->StartAnimation(this, image);
    if (Animation) AnimationUrl = Src;
  }
}

TOrlixRenderItem* TOrlixElImage::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderImage>(this, parent);
}

void TOrlixElImage::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  TOrlixContainer* c = GetContainer();
  if (!c || !item) return;
  TOrlixPosition box = TOrlixPosition::Make(x + item->Pos.X, y + item->Pos.Y, item->Pos.Width, item->Pos.Height);
  box.RoundToPixels();
  // A clip with no width or no height does not count as a clip here, so the image is still drawn.
  if (clip && clip->Width > 0 && clip->Height > 0 && !clip->Intersects(box)) return;
  if (!(box.Width > 0 && box.Height > 0)) return;
  TOrlixSize size;
  c->GetImageSize(Src, "", size);
  if (size.Width > 0 || size.Height > 0) {
    // Corner radii are resolved against the border box, so the content box is grown by the
    // paddings and then the borders. A content width of 100 with 5 of padding and 1 of border on
    // each side gives 112.
    TOrlixPosition border = box;
    border.Inflate(item->GetPaddings());
    border.Inflate(item->GetBorders());
    const TOrlixCornerRadii radii = Css->Borders.Radius.ToPixels(border.Width, border.Height);
    c->DrawImageFrame(canvas, Src, Animation ? Animation->GetCurrentFrame() : nullptr, box, radii);
    return;
  }
  if (Alt.empty() || !Css->Font) return;
  c->SetClip(canvas, box, TOrlixCornerRadii{});
  int32_t lines = 1;
  // The extra pixel keeps a line whole when it is only slightly too wide: text measuring 100.4 is
  // not broken in a box 100 wide.
  const std::string text = WrapAltText(
      Alt, item->Pos.Width + 1, [&](const std::string& t) { return c->TextWidth(t, Css->Font); }, lines);
  float top = box.Y;
  size_t start = 0;
  // The test is <= so that the piece after the last LF is drawn too; with no LF left, start
  // becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    c->DrawText(canvas, text.substr(start, end - start), Css->Font, Css->Color,
                TOrlixPosition::Make(box.X, top, box.Width, box.Height));
    top += Css->FontMetrics.Height;
    start = end + 1;
  }
  c->DelClip(canvas);
}

void TOrlixElImage::ParseAttributes() {
  Src = GetAttr("src", "");
  Alt = GetAttr("alt", "");
  TOrlixHtmlTag::ParseAttributes();
}

// Turns the presentational attributes into properties of the element's own style. An align of left
// or right becomes a float and ends the mapping; other known values become a vertical-align, so
// absmiddle gives middle, and an unknown value adds nothing.
void TOrlixElImage::MapAttributes() {
  TOrlixStyle& style = GetOwnStyleForUpdate();
  if (HasAttr("width")) SetLengthProperty(style, osid_width, GetAttr("width", ""));
  if (HasAttr("height")) SetLengthProperty(style, osid_height, GetAttr("height", ""));
  if (HasAttr("hspace")) {
    SetPixelProperty(style, osid_margin_left, GetAttr("hspace", ""));
    SetPixelProperty(style, osid_margin_right, GetAttr("hspace", ""));
  }
  if (HasAttr("vspace")) {
    SetPixelProperty(style, osid_margin_top, GetAttr("vspace", ""));
    SetPixelProperty(style, osid_margin_bottom, GetAttr("vspace", ""));
  }
  const std::string align = AsciiLowerCase(GetAttr("align", ""));
  if (align == "left" || align == "right") {
    style.AddProperty(osid_float, align, "", false);
    return;
  }
  const char* valign = align == "top"                                                   ? "top"
                       : align == "texttop"                                             ? "text-top"
                       : align == "middle" || align == "absmiddle" || align == "center" ? "middle"
                       : align == "bottom" || align == "absbottom"                      ? "bottom"
                       : align == "baseline"                                            ? "baseline"
                                                                                        : nullptr;
  if (valign) style.AddProperty(osid_vertical_align, valign, "", false);
}

void TOrlixElImage::ComputeStyles(bool recursive) {
  // The base pass comes first because the load below reads the computed width and height.
  TOrlixHtmlTag::ComputeStyles(recursive);
  if (Src.empty()) {
    StopAnimation();
    return;
  }
  if (TOrlixContainer* c = GetContainer()) {
    // With both sizes given the layout does not wait for the image; it only needs a repaint.
    c->LoadImage(Src, "", !Css->Width.IsPredefined() && !Css->Height.IsPredefined());
  }
  UpdateAnimation();
}

// Fills lines greedily, measuring each candidate line as a whole. With a width of 7 and a measure
// of 1 per character, "one two three" keeps "one two" (7), breaks before "three" (13) and returns
// two lines. Text that already fits is returned unchanged, repeated spaces included. A single word
// wider than the width is not split but gets a line of its own.
std::string WrapAltText(const std::string& text, float width, const std::function<float(const std::string&)>& measure,
                        int32_t& lines) {
  lines = 1;
  if (measure(text) <= width) return text;
  std::string out, line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && measure(line + " " + word) > width) {
      out += line + "\n";
      ++lines;
      line = word;
    } else {
      line = line.empty() ? word : line + " " + word;
    }
  }
  return out + line;
}

void TOrlixElImage::GetContentSize(TOrlixSize& size, float availableWidth) const {
  size = TOrlixSize{};
  TOrlixContainer* c = GetContainer();
  if (c) c->GetImageSize(Src, "", size);
  if (size.Width != 0 || size.Height != 0 || Alt.empty() || !c || !Css->Font) return;
  auto measure = [&](const std::string& t) { return c->TextWidth(t, Css->Font); };
  const float lineHeight = Css->FontMetrics.Height;
  // Alt text starts as one unwrapped line; the cases below adjust that. When both width and height
  // are set, this size is returned as it is.
  size = {measure(Alt), lineHeight};
  if (!Document) return;
  const TOrlixFontMetrics& m = Css->FontMetrics;
  const bool widthSet = !Css->Width.IsPredefined(), heightSet = !Css->Height.IsPredefined();
  if (widthSet && !heightSet) {
    const float w = Document->LengthToPx(Css->Width, m, availableWidth);
    if (w > 0) size.Width = w;
  } else if (!widthSet && heightSet && Css->Height.GetUnits() != cssUnitsPercentage) {
    const float h = Document->LengthToPx(Css->Height, m, 0);
    if (h > 0) size.Height = h;
  } else if (!widthSet && !heightSet && !Css->MaxWidth.IsPredefined()) {
    const float maxWidth = Document->LengthToPx(Css->MaxWidth, m, availableWidth);
    // Only text wider than max-width is wrapped. Alt text 250 wide under a max-width of 100 that
    // breaks into 3 lines of 18 reports 100 by 54.
    if (maxWidth > 0 && size.Width > maxWidth) {
      int32_t lines = 1;
      WrapAltText(Alt, maxWidth, measure, lines);
      size = {maxWidth, static_cast<float>(lines) * lineHeight};
    }
  }
}

std::string TOrlixElImage::GetDebugName() const { return "img src=\"" + Src + "\""; }

void TOrlixElVideo::ParseAttributes() {
  // The base reads src again on each parse, so it must run first: the poster is used only when Src
  // came out empty.
  TOrlixElImage::ParseAttributes();
  if (Src.empty()) Src = GetAttr("poster", "");
}

std::string TOrlixElVideo::GetDebugName() const {
  std::string name = TOrlixElImage::GetDebugName();
  if (!Src.empty()) name += " poster=\"" + Src + "\"";
  return name;
}
