/*
 * Marks anchors that have an href as links, and sends a click and a plain Enter along the same
 * path to the host.
 */
#include "ui/orlix/dom/Orlix.ElAnchor.h"

#include "ui/orlix/dom/Orlix.ElTextInput.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/view/Orlix.Container.h"

void TOrlixElAnchor::ApplyStylesheet(const TOrlixStylesheet& sheet) {
  // Set before the base applies the sheet, so that :link rules can match.
  if (!GetAttr("href", "").empty()) SetPseudoClass(NameToStringId("link"), true);
  TOrlixHtmlTag::ApplyStylesheet(sheet);
}

void TOrlixElAnchor::OnClick() {
  const std::string href = GetAttr("href", "");
  if (!href.empty()) {
    if (TOrlixContainer* c = GetContainer()) c->OnAnchorClick(href, this);
  }
  TOrlixHtmlTag::OnClick();
}

bool TOrlixElAnchor::OnKeyDown(int32_t key, uint32_t shift) {
  if (key != okReturn || shift != 0) return false;
  OnClick();
  return true;
}
