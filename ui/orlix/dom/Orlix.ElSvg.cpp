/*
 * Shows an inline svg element by writing its subtree back to text and giving that text to a
 * picture renderer. MapSvgPresentationAttributes puts presentation attributes into the element's
 * own style, and SerializeNode later writes the declared values in their place. Layout or the
 * first drawing triggers EnsureLoaded, which reads the picture once for the host's canvas and
 * keeps the renderer and its intrinsic size. Draw reuses that renderer on the same canvas and
 * reads a temporary one for any other.
 */
#include "ui/orlix/dom/Orlix.ElSvg.h"

#include "ui/orlix/css/Orlix.CssVariables.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.ControlPaint.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderImage.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// Bounds the recursion of SerializeNode. The root has depth 0, so elements at depth 513 and below
// are left out with their content.
constexpr int kMaxSerializeDepth = 512;

// The SVG properties the page's style sheets carry to inline pictures.
constexpr std::pair<int32_t, const char*> kPresentation[] = {
    {osid_fill, "fill"},
    {osid_stroke, "stroke"},
    {osid_stroke_width, "stroke-width"},
    {osid_fill_opacity, "fill-opacity"},
    {osid_stroke_opacity, "stroke-opacity"},
    {osid_fill_rule, "fill-rule"},
};

const TOrlixPropertyValue* DeclaredPresentation(const TOrlixHtmlTag& tag, int32_t id) {
  const TOrlixPropertyValue& v = tag.GetOwnStyle().GetProperty(id);
  // Only string values count as declared; for any other kind the attribute in the markup is kept.
  return v.Kind == pvkString ? &v : nullptr;
}

bool IsPresentationAttribute(const TOrlixHtmlTag& tag, const std::string& name) {
  for (const auto& [id, property] : kPresentation) {
    if (name == property) return DeclaredPresentation(tag, id) != nullptr;
  }
  return false;
}

void SerializeNode(const TOrlixElement& node, std::string& out, int depth) {
  const auto* tag = dynamic_cast<const TOrlixHtmlTag*>(&node);
  if (!tag) {
    // Text is escaped again because the tree holds it as plain characters, and comments are
    // dropped.
    if (!node.IsComment()) out += OrlixHtmlEscape(node.GetText());
    return;
  }
  const std::string name = tag->GetTagName();
  if (name.empty() || depth > kMaxSerializeDepth) return;
  out += "<" + name;
  // The cascade already ranked the element's own presentation attributes below the rules; the
  // declared value takes their place.
  for (const auto& [attr, value] : tag->GetAttributes()) {
    // Skipping the attribute keeps the name from appearing twice in one tag. A fill attribute of
    // red under a rule with blue comes out as one fill of blue.
    if (IsPresentationAttribute(*tag, attr)) continue;
    out += " " + attr + "=\"" + OrlixHtmlEscape(SubstituteCssVariables(value, tag)) + "\"";
  }
  for (const auto& [id, property] : kPresentation) {
    const TOrlixPropertyValue* v = DeclaredPresentation(*tag, id);
    if (v == nullptr) continue;
    // Variables are replaced while the element is at hand, since the renderer receives only text.
    out += std::string(" ") + property + "=\"" + OrlixHtmlEscape(SubstituteCssVariables(v->Text(), tag)) + "\"";
  }
  if (node.GetChildren().empty()) {
    out += "/>";
    return;
  }
  out += ">";
  for (const TOrlixElement* child : node.GetChildren()) SerializeNode(*child, out, depth + 1);
  out += "</" + name + ">";
}

}  // namespace

void SerializeSvg(const TOrlixElement& node, std::string& out) { SerializeNode(node, out, 0); }

void MapSvgPresentationAttributes(TOrlixHtmlTag& tag) {
  if (tag.GetAttributes().empty()) return;  // most elements of a page
  // By the element's attributes, mostly one or two, rather than a lookup of every property.
  bool any = false;
  for (const auto& attribute : tag.GetAttributes()) {
    for (const auto& entry : kPresentation) any = any || attribute.Name == entry.second;
  }
  if (!any) return;
  // The walk starts at the tag itself, so the svg element's own attributes are mapped too.
  // Elements outside any svg element are left alone.
  const TOrlixElement* e = &tag;
  while (e != nullptr && dynamic_cast<const TOrlixElSvg*>(e) == nullptr) e = e->GetParent();
  if (e == nullptr) return;
  for (const auto& [id, property] : kPresentation) {
    if (tag.HasAttr(property)) tag.GetOwnStyleForUpdate().AddProperty(id, tag.GetAttr(property, ""), "", false);
  }
}

TOrlixElSvg::TOrlixElSvg(TOrlixDocument* document) : TOrlixHtmlTag(document) {
  GetCssForUpdate().Display = cssDisplayInlineBlock;
  ShareCss();
}

TOrlixElSvg::~TOrlixElSvg() = default;

TOrlixRenderItem* TOrlixElSvg::CreateRenderItem(TOrlixRenderItem* parent) {
  return MakeLeafItem<TOrlixRenderImage>(this, parent);
}

std::string TOrlixElSvg::PictureText() const {
  std::string text;
  SerializeSvg(*this, text);
  if (text.empty()) return text;
  // The declaration that marks the text as SVG is often left out in a page. It goes right after
  // the first svg tag's name, in front of the other attributes.
  if (text.find("xmlns") == std::string::npos) {
    const size_t at = text.find("<svg ");
    if (at != std::string::npos) text.replace(at, 5, "<svg xmlns=\"http://www.w3.org/2000/svg\" ");
  }
  return text;
}

std::unique_ptr<TOrlixSvgCanvasRenderer> TOrlixElSvg::ReadPicture(TOrlixCanvas& canvas, float& width,
                                                                  float& height) const {
  const std::string text = PictureText();
  if (text.empty()) return nullptr;
  auto renderer = std::make_unique<TOrlixSvgCanvasRenderer>(canvas);
  if (const TOrlixContainer* container = GetContainer()) {
    std::string language, culture;
    container->GetLanguage(language, culture);
    // The language is set before loading, so that it is in place when the text is read.
    renderer->SetLanguage(language);
  }
  if (!renderer->LoadFromText(text.data(), text.size(), width, height)) return nullptr;
  return renderer;
}

void TOrlixElSvg::EnsureLoaded() const {
  if (LoadTried) return;
  // Set before the attempt, so an attempt that fails, or finds no canvas, is not repeated at each
  // layout and drawing.
  LoadTried = true;
  TOrlixContainer* container = GetContainer();
  TOrlixCanvas* canvas = container ? container->GetCanvas() : nullptr;
  if (!canvas) return;
  Renderer = ReadPicture(*canvas, IntrinsicWidth, IntrinsicHeight);
  // LoadedOn is set only along with a renderer; Draw compares it to decide whether that renderer
  // fits the canvas it was given.
  if (Renderer) LoadedOn = canvas;
}

void TOrlixElSvg::GetContentSize(TOrlixSize& size, float) const {
  // The size is known only after the picture has been read, so asking for it may start the
  // loading.
  EnsureLoaded();
  size = TOrlixSize::Make(IntrinsicWidth, IntrinsicHeight);
}

void TOrlixElSvg::Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) {
  TOrlixHtmlTag::Draw(canvas, x, y, clip, item);
  EnsureLoaded();
  // A picture that did not load for the host's canvas is not tried on another canvas either.
  if (!Renderer || !item) return;
  TOrlixPosition box = TOrlixPosition::Make(x + item->Pos.X, y + item->Pos.Y, item->Pos.Width, item->Pos.Height);
  box.RoundToPixels();
  // The box is rounded first, so the test uses the pixels that would be painted. A clip without
  // width or height counts as no clip.
  if (clip && clip->Width > 0 && clip->Height > 0 && !clip->Intersects(box)) return;
  if (!(box.Width > 0 && box.Height > 0)) return;
  // currentColor in the drawing follows the CSS color.
  if (&canvas == LoadedOn) {
    // Passed on at each drawing because the renderer outlives changes of the element's colour.
    Renderer->SetCurrentColor(Css->Color);
    Renderer->Draw(box.X, box.Y, box.Width, box.Height);
    return;
  }
  // Drawn on a canvas other than the host's (one that records the calls): the picture is read
  // again for that canvas, whose fonts and images it then uses.
  float w = 0, h = 0;
  const std::unique_ptr<TOrlixSvgCanvasRenderer> picture = ReadPicture(canvas, w, h);
  if (!picture) return;
  picture->SetCurrentColor(Css->Color);
  picture->Draw(box.X, box.Y, box.Width, box.Height);
}
