#include "ui/orlix/css/Orlix.DeclarationCache.h"

#include <functional>
#include <utility>

void TOrlixDeclarationCache::AddTo(TOrlixStyle& style, const std::string& text) {
  if (text.size() > kLongest) {
    style.AddDeclarations(text, "");
    return;
  }
  ++reads_;
  TSlot& slot = slots_[std::hash<std::string>()(text) % kSlots];
  if (!slot.Used || slot.Text != text) {
    // Read into a block of its own, then kept in the slot (a failed read leaves it unused).
    TOrlixStyle declared;
    declared.AddDeclarations(text, "");
    slot.Used = false;
    slot.Text = text;
    slot.Declared = std::move(declared);
    slot.Used = true;
  } else {
    ++found_;
  }
  style.Combine(slot.Declared);
}
