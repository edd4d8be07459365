// The style attributes of a page read once for each text: a page repeats the same style
// attribute on thousands of elements, and every computing of an element's style reads its
// attribute again (after its declared style was given back, on a restyle). A text's declarations
// depend on nothing but the text, so the block read from it is merged into the element's declared
// style, which gives exactly what reading the text into that style gives (the cascade rule picks
// the same winner, the source orders go on from the same count).
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "ui/orlix/css/Orlix.Style.h"

class TOrlixDeclarationCache {
 public:
  // Adds the declarations of a style attribute's text to style, as style.AddDeclarations(text, "").
  void AddTo(TOrlixStyle& style, const std::string& text);

  // The texts read so far and the ones found read (for the tests).
  size_t GetReadCount() const { return reads_; }
  size_t GetFoundCount() const { return found_; }

 private:
  // The last text read in each slot, chosen by the text's hash: a page's repeated attributes stay
  // found, and a page of different ones costs one slot's copy each.
  static constexpr size_t kSlots = 64;
  // A longer text is read each time: its copy would hold more memory than reading it costs time.
  static constexpr size_t kLongest = 4096;
  struct TSlot {
    bool Used = false;
    std::string Text;
    TOrlixStyle Declared;
  };
  std::array<TSlot, kSlots> slots_;
  size_t reads_ = 0, found_ = 0;
};
