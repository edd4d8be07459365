/*
 * Holds the keyword vocabulary and the shorthand table, and answers look-ups in them by property
 * id. Each table is a function-local static map built on first use; an array of pointers into it,
 * one slot for each id in the known range, is then built once so that later look-ups cost one
 * index. References, pointers and spans handed out point into these statics, so callers may keep
 * them but the tables must not change after they are built. The background-repeat functions stand
 * apart: they convert between an axis pair, its packed number and its CSS text.
 */
#include "ui/orlix/css/Orlix.StyleKeywords.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// A word's position in its string is the value stored in styles, so it must agree with the
// enumeration in the header: in the display list "flex" is word 16, which is cssDisplayFlex.
// Inserting or reordering a word shifts the meaning of those after it; a new word belongs at the
// end of both.
const std::unordered_map<int32_t, std::string>& KeywordTable() {
  static const std::unordered_map<int32_t, std::string> table = {
      {osid_display,
       "none;block;inline;inline-block;inline-table;list-item;table;table-caption;table-cell;table-column;table-column-group;table-footer-group;table-header-group;table-row;table-row-group;inline-text;flex;inline-flex;grid;inline-grid;flow-root"},
      {osid_visibility, "visible;hidden;collapse"},
      {osid_user_select, "auto;text;none;all"},
      {osid_position, "static;relative;absolute;fixed;sticky"},
      {osid_float, "none;left;right"},
      {osid_clear, "none;left;right;both"},
      {osid_overflow, "visible;hidden;scroll;auto;no-display;no-content"},
      {osid_overflow_x, "visible;hidden;scroll;auto;no-display;no-content"},
      {osid_appearance,
       "none;auto;menulist-button;textfield;button;checkbox;listbox;menulist;meter;progress-bar;push-button;radio;searchfield;slider-horizontal;square-button;textarea"},
      {osid_box_sizing, "content-box;border-box"},
      {osid_text_align, "left;right;center;justify;-webkit-center;-webkit-left;-webkit-right"},
      {osid_vertical_align, "baseline;sub;super;top;text-top;middle;bottom;text-bottom"},
      {osid_text_transform, "none;capitalize;uppercase;lowercase"},
      {osid_white_space, "normal;nowrap;pre;pre-line;pre-wrap"},
      {osid_font_style, "normal;italic"},
      {osid_font_variant, "normal;small-caps;all-small-caps;petite-caps;all-petite-caps;unicase;titling-caps"},
      {osid_font_weight, "normal;bold;bolder;lighter"},
      {osid_list_style_type,
       "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;upper-latin;upper-roman"},
      {osid_list_style_position, "inside;outside"},
      {osid_border_top_style, "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset"},
      {osid_border_right_style, "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset"},
      {osid_border_bottom_style, "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset"},
      {osid_border_left_style, "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset"},
      {osid_border_collapse, "collapse;separate"},
      {osid_table_layout, "auto;fixed"},
      {osid_background_attachment, "scroll;fixed"},
      {osid_background_repeat, "repeat;repeat-x;repeat-y;no-repeat;space;round"},
      {osid_background_origin, "border-box;padding-box;content-box"},
      {osid_background_clip, "border-box;padding-box;content-box"},
      {osid_flex_direction, "row;row-reverse;column;column-reverse"},
      {osid_flex_wrap, "nowrap;wrap;wrap-reverse"},
      {osid_justify_content,
       "normal;flex-start;flex-end;center;space-between;space-around;start;end;left;right;space-evenly;stretch"},
      {osid_align_content, "flex-start;start;flex-end;end;center;space-between;space-around;stretch;space-evenly"},
      {osid_align_items, "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end"},
      {osid_align_self, "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end"},
      {osid_justify_items, "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end"},
      {osid_justify_self, "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end"},
      {osid_caption_side, "top;bottom"},
      {osid_overflow_wrap, "normal;break-word;anywhere"},
      {osid_text_decoration_style, "solid;double;dotted;dashed;wavy"},
      {osid_text_emphasis_position, "over;under;left;right"},
  };
  return table;
}

// The order inside each entry is the order callers of GetShorthandLonghands see. The four-sided
// entries run top, right, bottom, left, as CSS orders its one-to-four value lists, and osid_border
// lists four widths, then four styles, then four colors.
const std::unordered_map<int32_t, std::vector<int32_t>>& ShorthandTable() {
  static const std::unordered_map<int32_t, std::vector<int32_t>> table = {
      {osid_font,
       {osid_font_style, osid_font_variant, osid_font_weight, osid_font_size, osid_line_height, osid_font_family}},
      {osid_background,
       {osid_background_color, osid_background_position_x, osid_background_position_y, osid_background_repeat,
        osid_background_attachment, osid_background_image, osid_background_size, osid_background_origin,
        osid_background_clip}},
      {osid_list_style,
       {osid_list_style_image, osid_list_style_image_baseurl, osid_list_style_position, osid_list_style_type}},
      {osid_margin, {osid_margin_top, osid_margin_right, osid_margin_bottom, osid_margin_left}},
      {osid_padding, {osid_padding_top, osid_padding_right, osid_padding_bottom, osid_padding_left}},
      {osid_border_width,
       {osid_border_top_width, osid_border_right_width, osid_border_bottom_width, osid_border_left_width}},
      {osid_border_style,
       {osid_border_top_style, osid_border_right_style, osid_border_bottom_style, osid_border_left_style}},
      {osid_border_color,
       {osid_border_top_color, osid_border_right_color, osid_border_bottom_color, osid_border_left_color}},
      {osid_border_top, {osid_border_top_width, osid_border_top_style, osid_border_top_color}},
      {osid_border_right, {osid_border_right_width, osid_border_right_style, osid_border_right_color}},
      {osid_border_bottom, {osid_border_bottom_width, osid_border_bottom_style, osid_border_bottom_color}},
      {osid_border_left, {osid_border_left_width, osid_border_left_style, osid_border_left_color}},
      {osid_border,
       {osid_border_top_width, osid_border_right_width, osid_border_bottom_width, osid_border_left_width,
        osid_border_top_style, osid_border_right_style, osid_border_bottom_style, osid_border_left_style,
        osid_border_top_color, osid_border_right_color, osid_border_bottom_color, osid_border_left_color}},
      {osid_flex, {osid_flex_grow, osid_flex_shrink, osid_flex_basis}},
      {osid_flex_flow, {osid_flex_direction, osid_flex_wrap}},
      {osid_gap, {osid_row_gap, osid_column_gap}},
      {osid_grid_column, {osid_grid_column_start, osid_grid_column_end}},
      {osid_grid_row, {osid_grid_row_start, osid_grid_row_end}},
      {osid_outline, {osid_outline_width, osid_outline_style, osid_outline_color}},
      {osid_text_decoration,
       {osid_text_decoration_color, osid_text_decoration_line, osid_text_decoration_style,
        osid_text_decoration_thickness}},
      {osid_text_emphasis, {osid_text_emphasis_style, osid_text_emphasis_color}},
  };
  return table;
}

}  // namespace

namespace {
// The tables by property id, so a look-up is one index (every keyword declaration asks).
constexpr size_t kIdSlots = OrlixLastPropertyId - OrlixFirstPropertyId + 1;

// Collects pointers to the map's own values, so the map must outlive the array and keep its
// entries. Ids outside the known range are left out here and found by Lookup through the map.
template <typename TValue>
std::array<const TValue*, kIdSlots> IndexById(const std::unordered_map<int32_t, TValue>& table) {
  // The braces set each slot to null, which is how an id without an entry reads as "not found".
  std::array<const TValue*, kIdSlots> index{};
  for (const auto& [id, value] : table) {
    if (id >= OrlixFirstPropertyId && id <= OrlixLastPropertyId)
      index[static_cast<size_t>(id - OrlixFirstPropertyId)] = &value;
  }
  return index;
}

// The index must have been built from this same table. For an id in range the array's answer is
// final, null included; the hash look-up serves the other ids.
template <typename TValue>
const TValue* Lookup(const std::array<const TValue*, kIdSlots>& index, const std::unordered_map<int32_t, TValue>& table,
                     int32_t id) {
  if (id >= OrlixFirstPropertyId && id <= OrlixLastPropertyId)
    return index[static_cast<size_t>(id - OrlixFirstPropertyId)];
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}
}  // namespace

namespace {

// The axes of the single keywords, x then y.
constexpr uint8_t kKeywordAxes[cssBackgroundRepeatPairs][2] = {
    {cssRepeatAxisRepeat, cssRepeatAxisRepeat},   {cssRepeatAxisRepeat, cssRepeatAxisNoRepeat},
    {cssRepeatAxisNoRepeat, cssRepeatAxisRepeat}, {cssRepeatAxisNoRepeat, cssRepeatAxisNoRepeat},
    {cssRepeatAxisSpace, cssRepeatAxisSpace},     {cssRepeatAxisRound, cssRepeatAxisRound},
};

}  // namespace

// Searches the six keyword pairs first, so a pair that has a keyword gets that keyword's number
// and equal pairs compare equal. For example no-repeat on both axes gives 3, while space with
// repeat matches no keyword and gives 6 + 4 × 1 + 0 = 10.
uint8_t MakeBackgroundRepeat(uint8_t x, uint8_t y) {
  for (uint8_t k = 0; k < cssBackgroundRepeatPairs; ++k) {
    if (kKeywordAxes[k][0] == x && kKeywordAxes[k][1] == y) return k;
  }
  // The masks keep each axis to two bits, so the result stays between 6 and 21 and cannot run into
  // the keyword numbers.
  return uint8_t(cssBackgroundRepeatPairs + 4 * (x & 3) + (y & 3));
}

// The inverse of MakeBackgroundRepeat.
void GetBackgroundRepeatAxes(int32_t repeat, uint8_t& x, uint8_t& y) {
  // Set before the range checks, so a negative value or one of 22 and above still leaves both
  // outputs defined.
  x = y = cssRepeatAxisRepeat;
  if (repeat >= 0 && repeat < cssBackgroundRepeatPairs) {
    x = kKeywordAxes[repeat][0];
    y = kKeywordAxes[repeat][1];
  } else if (repeat >= cssBackgroundRepeatPairs && repeat < cssBackgroundRepeatPairs + 16) {
    // Undoes the packing: 10 gives (10 - 6) / 4 = 1, space, and a remainder of 0, repeat.
    x = uint8_t((repeat - cssBackgroundRepeatPairs) / 4);
    y = uint8_t((repeat - cssBackgroundRepeatPairs) % 4);
  }
}

std::string BackgroundRepeatText(int32_t repeat) {
  // Indexed by TOrlixCssRepeatAxis, and the array below by TOrlixCssBackgroundRepeat; both must
  // keep the order of those enumerations.
  static constexpr const char* kAxisWords[] = {"repeat", "space", "round", "no-repeat"};
  static constexpr const char* kKeywords[] = {"repeat", "repeat-x", "repeat-y", "no-repeat", "space", "round"};
  if (repeat >= 0 && repeat < cssBackgroundRepeatPairs) return kKeywords[repeat];
  uint8_t x = 0, y = 0;
  GetBackgroundRepeatAxes(repeat, x, y);
  // Both axes are 0 to 3 here whatever the input: 13 unpacks to 1 and 3 and reads "space
  // no-repeat", while an out-of-range value reads "repeat repeat".
  return std::string(kAxisWords[x]) + " " + kAxisWords[y];
}

// Returns a reference into the static table, or to one shared empty string, so the result stays
// valid without a copy.
const std::string& GetKeywordList(int32_t propertyId) {
  static const std::string empty;
  static const auto index = IndexById(KeywordTable());
  const std::string* list = Lookup(index, KeywordTable(), propertyId);
  return list == nullptr ? empty : *list;
}

// The first call builds the indexes of all the listed properties, not just the one asked for;
// later calls only look up.
const TOrlixKeywordIndex* GetKeywordIndex(int32_t propertyId) {
  static const auto indexes = [] {
    std::unordered_map<int32_t, TOrlixKeywordIndex> built;
    for (const auto& [id, list] : KeywordTable()) built.emplace(id, TOrlixKeywordIndex(list));
    return built;
  }();
  // Must come after indexes is in its final place, because it stores the addresses of that map's
  // values.
  static const auto index = IndexById(indexes);
  return Lookup(index, indexes, propertyId);
}

std::span<const int32_t> GetShorthandLonghands(int32_t propertyId) {
  static const auto index = IndexById(ShorthandTable());
  const std::vector<int32_t>* longhands = Lookup(index, ShorthandTable(), propertyId);
  if (longhands == nullptr) return {};
  // The span views the vector inside the static table, so it remains valid after the return.
  return *longhands;
}
