/*
 * Maps old presentational attributes to CSS declarations in an element's own style, and passes
 * head content on to the document or the host container. The MapAttributes methods only add
 * declarations, while the ParseAttributes methods act at once: style text and imported sheets both
 * end in the document's AddCssText, and the caption, base URL and other links go to the container.
 * Style and script elements gather text through AppendChild, so a style element needs its children
 * before its ParseAttributes runs. Calls on a container or document are skipped when there is
 * none.
 */
#include "ui/orlix/dom/Orlix.ElMisc.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

// The legacy colour text made CSS-ready; empty when there is none.
std::string ColorAttribute(const std::string& value) {
  std::string text = value;
  NormalizeColorAttribute(text);
  return text;
}

void AddColor(TOrlixStyle& style, int32_t id, const std::string& value) {
  const std::string text = ColorAttribute(value);
  // When the normalised text is empty no declaration is added, so the attribute then has no effect
  // on the cascade.
  if (!text.empty()) style.AddProperty(id, text, "", false);
}

// A signed integer prefix: "+2" -> 2, "-1" -> -1.
bool SignedInteger(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  int32_t n = 0;
  // The first character is dropped whatever it is, so callers must pass text that starts with a
  // sign: "25" would read as 5.
  if (!ParseHtmlInteger(text.substr(1), n)) return false;
  value = negative ? -n : n;
  return true;
}

}  // namespace

bool TOrlixElStyle::AppendChild(TOrlixElement* element) {
  if (!element || !element->IsText()) return false;
  TextChildren.push_back(element);
  return true;
}

int32_t TOrlixElStyle::GetTagId() const { return osid_style; }

void TOrlixElStyle::SetAttr(const std::string& name, const std::string& value) {
  if (!SameTextAscii(name, "media")) return;
  Media = value;
}

void TOrlixElStyle::ComputeStyles(bool) {
  if (Css->Display == cssDisplayNone) return;
  GetCssForUpdate().Display = cssDisplayNone;
  ShareCss();
}

void TOrlixElStyle::ParseAttributes() {
  std::string text;
  // The runs are joined before they are handed over, so a rule split across two text runs still
  // reaches the document in one piece.
  for (const TOrlixElement* e : TextChildren) e->AppendTextContent(text);
  if (Document && !text.empty()) Document->AddCssText(text, "", Media);
}

void TOrlixElTitle::ParseAttributes() {
  if (TOrlixContainer* c = GetContainer()) c->SetCaption(GetTextContent());
  TOrlixHtmlTag::ParseAttributes();
}

void TOrlixElBody::MapAttributes() {
  TOrlixStyle& style = GetOwnStyleForUpdate();
  if (HasAttr("bgcolor")) AddColor(style, osid_background_color, GetAttr("bgcolor", ""));
  if (HasAttr("text")) AddColor(style, osid_color, GetAttr("text", ""));
}

void TOrlixElBody::ComputeStyles(bool recursive) {
  // The base call has to come first: it computes the overflow that is tested and replaced below.
  TOrlixHtmlTag::ComputeStyles(recursive);
  if (Css->Overflow != cssOverflowVisible && Parent && Parent->GetCss().Overflow == cssOverflowVisible) {
    TOrlixCssProperties& css = GetCssForUpdate();
    css.Overflow = cssOverflowVisible;
    css.OverflowX = cssOverflowVisible;
    ShareCss();
  }
}

void TOrlixElDiv::MapAttributes() {
  if (HasAttr("align")) SetAlignProperty(GetOwnStyleForUpdate(), GetAttr("align", ""));
}

void TOrlixElOl::MapAttributes() {
  TOrlixElDiv::MapAttributes();
  const std::string type = GetAttr("type", "");
  // The case is kept in this comparison because "a" and "A" stand for different numberings. Any
  // other text gives no declaration.
  const char* keyword = type == "1"   ? "decimal"
                        : type == "a" ? "lower-alpha"
                        : type == "A" ? "upper-alpha"
                        : type == "i" ? "lower-roman"
                        : type == "I" ? "upper-roman"
                                      : nullptr;
  if (keyword) GetOwnStyleForUpdate().AddProperty(osid_list_style_type, keyword, "", false);
}

void TOrlixElUl::MapAttributes() {
  TOrlixElDiv::MapAttributes();
  // Matched without regard to case, unlike the ordered list's type: "Square" is added as "square".
  const std::string type = AsciiLowerCase(GetAttr("type", ""));
  if (type == "disc" || type == "circle" || type == "square") {
    GetOwnStyleForUpdate().AddProperty(osid_list_style_type, type, "", false);
  }
}

std::string LegacyFontSize(const std::string& value) {
  int32_t n = 3;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    // A signed value counts from 3: "+2" gives 5 and "x-large", "-1" gives 2 and "small". A sign
    // without a readable number counts as no change, which ends at 3 and "medium".
    int32_t delta = 0;
    if (!SignedInteger(value, delta)) delta = 0;
    n = delta + 3;
  } else if (!ParseHtmlInteger(value, n)) {
    n = 3;
  }
  if (n <= 1) return "x-small";
  static const char* const kSizes[] = {"small", "medium", "large", "x-large"};
  if (n >= 6) return "xx-large";
  // The two checks above leave n within 2..5, which maps to the indexes 0..3, so they must stay in
  // front of this lookup.
  return kSizes[n - 2];
}

void TOrlixElFont::MapAttributes() {
  TOrlixStyle& style = GetOwnStyleForUpdate();
  if (HasAttr("color")) AddColor(style, osid_color, GetAttr("color", ""));
  if (HasAttr("face")) style.AddProperty(osid_font_family, GetAttr("face", ""), "", false);
  if (HasAttr("size")) style.AddProperty(osid_font_size, LegacyFontSize(GetAttr("size", "")), "", false);
}

void TOrlixElHr::MapAttributes() {
  TOrlixStyle& style = GetOwnStyleForUpdate();
  const std::string color = ColorAttribute(GetAttr("color", ""));
  const bool noshade = HasAttr("noshade");
  if (noshade || !color.empty()) style.AddProperty(osid_border_style, "solid", "", false);
  if (!color.empty()) {
    style.AddProperty(osid_border_color, color, "", false);
    style.AddProperty(osid_background_color, color, "", false);
  }
  // -1 stands for no usable size, so a missing, unreadable or zero size leaves the height to other
  // rules.
  int32_t n = -1;
  if (HasAttr("size") && !ParseHtmlInteger(GetAttr("size", ""), n)) n = -1;
  if (n > 0) {
    // The height is the size less two pixels: 5 gives 3px, while 1 and 2 both give 0px. A size of
    // 1 with a solid border also loses its bottom border, so that the top one alone makes the
    // line.
    style.AddProperty(osid_height, n >= 3 ? std::to_string(n - 2) + "px" : "0px", "", false);
    if (n == 1 && (noshade || !color.empty())) style.AddProperty(osid_border_bottom_width, "0px", "", false);
  }
  if (HasAttr("width")) SetLengthProperty(style, osid_width, GetAttr("width", ""));
}

void TOrlixElLink::ParseAttributes() {
  TOrlixContainer* c = GetContainer();
  const std::string href = GetAttr("href", "");
  bool imported = false;
  if (c && SameTextAscii(GetAttr("rel", ""), "stylesheet") && !href.empty()) {
    std::string text, baseUrl;
    c->ImportCss(text, href, baseUrl);
    if (!text.empty() && Document) {
      Document->AddCssText(text, baseUrl, GetAttr("media", ""));
      imported = true;
    }
  }
  // Reached by links that are not style sheets, and also by a style sheet whose import brought no
  // text.
  if (!imported && c) c->OnLink(Document, this);
  TOrlixHtmlTag::ParseAttributes();
}

void TOrlixElBase::ParseAttributes() {
  const std::string href = GetAttr("href", "");
  if (!href.empty()) {
    if (TOrlixContainer* c = GetContainer()) c->SetBaseUrl(href);
  }
  TOrlixHtmlTag::ParseAttributes();
}

bool TOrlixElScript::AppendChild(TOrlixElement* element) {
  // The child's text is copied into Text and the child itself is not stored. A null child is
  // accepted and adds nothing.
  if (element) element->AppendTextContent(Text);
  return true;
}

TOrlixRenderItem* TOrlixElScript::CreateRenderItem(TOrlixRenderItem*) { return nullptr; }
