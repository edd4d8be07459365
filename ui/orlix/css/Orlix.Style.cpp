/*
 * Turns CSS declarations into stored property values. Declaration text or tokens reach
 * ParseProperty, which keeps values with var() or context-dependent math as raw tokens, handles
 * CSS-wide keywords and aliases, and hands the rest to ParseByTable. Results land in a map sorted
 * by id, either directly or, for an empty block, through a per-thread gather that is moved into
 * the map in one step. SubstituteVariables and ResolveDeferred later parse the raw tokens again;
 * substitution has to go first, since its result can itself be deferred. A value is a small record
 * that holds its data inline, owns a pooled payload or shares a reference-counted list block, and
 * the map moves such records as plain bytes. PropertyValueToText turns a stored value back into
 * readable text.
 */
#include "ui/orlix/css/Orlix.Style.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "ui/orlix/css/Orlix.CssArena.h"
#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.CssVariables.h"
#include "ui/orlix/css/Orlix.StyleComposite.h"
#include "ui/orlix/css/Orlix.StyleGrid.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleShorthands.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// A keyword is stored as its position in the list (visible 0, hidden 1, scroll 2), so reordering
// or inserting words changes the meaning of stored values.
constexpr std::string_view kOverflowKeywords = "visible;hidden;scroll;auto;no-display;no-content";
// ParseAlignment counts on these positions: baseline must stay at 3, and the positional words must
// run from center at 4 to the end of the list.
constexpr std::string_view kAlignKeywords =
    "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end";

// The keyword lists read for most declarations, indexed once.
const TOrlixKeywordIndex& OverflowKeywords() {
  static const TOrlixKeywordIndex index(kOverflowKeywords);
  return index;
}
const TOrlixKeywordIndex& AlignKeywords() {
  static const TOrlixKeywordIndex index(kAlignKeywords);
  return index;
}
const TOrlixKeywordIndex& AutoKeyword() {
  static const TOrlixKeywordIndex index("auto");
  return index;
}
const TOrlixKeywordIndex& NoKeywords() {
  static const TOrlixKeywordIndex index("");
  return index;
}
const TOrlixKeywordIndex& BorderStyleKeywords() {
  static const TOrlixKeywordIndex index(kBorderStyleKeywords);
  return index;
}

// One shared immutable value stands for every absent property, which lets GetProperty return a
// reference without adding an entry to the map.
const TOrlixPropertyValue& NoneValue() {
  static const TOrlixPropertyValue none;
  return none;
}

// The bare name "--" passes this test as well; ParseProperty asks for more than two characters
// before it stores anything under a custom name.
bool IsCustomName(std::string_view s) { return s.size() >= 2 && s[0] == '-' && s[1] == '-'; }

bool IsOneOf(int32_t id, std::initializer_list<int32_t> ids) {
  for (int32_t i : ids) {
    if (i == id) return true;
  }
  return false;
}

// Options goes to ParseLength unchanged. Keywords is a semicolon list whose word positions become
// the predefined index of a keyword-valued length.
struct TLengthRule {
  int32_t Id;
  uint32_t Options;
  const char* Keywords;
};

// Row numbers matter: TRuleSlot keeps them in a uint8_t, so the table has to stay within 256 rows,
// and LengthRuleKeywords builds its indexes in the same order. The keyword lists are also read by
// LengthKeywords when a value is printed, so parsing and printing agree as long as both use this
// table.
const TLengthRule kLengthRules[] = {
    {osid_margin_top, 3, "auto"},
    {osid_margin_right, 3, "auto"},
    {osid_margin_bottom, 3, "auto"},
    {osid_margin_left, 3, "auto"},
    {osid_top, 3, "auto"},
    {osid_right, 3, "auto"},
    {osid_bottom, 3, "auto"},
    {osid_left, 3, "auto"},
    {osid_text_indent, 3, ""},
    {osid_padding_top, 19, ""},
    {osid_padding_right, 19, ""},
    {osid_padding_bottom, 19, ""},
    {osid_padding_left, 19, ""},
    {osid_width, 19, "auto;fit-content;min-content;max-content"},
    {osid_height, 19, "auto;fit-content;min-content;max-content"},
    {osid_min_width, 19, "auto;fit-content;min-content;max-content"},
    {osid_min_height, 19, "auto;fit-content;min-content;max-content"},
    {osid_max_width, 19, "none;fit-content;min-content;max-content"},
    {osid_max_height, 19, "none;fit-content;min-content;max-content"},
    {osid_font_size, 19, "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger"},
    {osid_line_height, 23, "normal"},
    {osid_text_decoration_thickness, 19, "auto;from-font"},
    {osid_flex_basis, 19, "auto;content;fit-content;min-content;max-content"},
    {osid_row_gap, 19, "normal"},
    {osid_column_gap, 19, "normal"},
    {osid_z_index, 8, "auto"},
};

// Properties whose value is one identifier from the list GetKeywordIndex returns for the id. An id
// added here without such a list has all its declarations refused by ParseKeywordProperty.
const int32_t kKeywordProperties[] = {
    osid_display,
    osid_visibility,
    osid_user_select,
    osid_position,
    osid_float,
    osid_clear,
    osid_appearance,
    osid_box_sizing,
    osid_overflow,
    osid_overflow_x,
    osid_text_align,
    osid_vertical_align,
    osid_text_transform,
    osid_white_space,
    osid_font_style,
    osid_font_variant,
    osid_text_decoration_style,
    osid_list_style_type,
    osid_list_style_position,
    osid_border_top_style,
    osid_border_right_style,
    osid_border_bottom_style,
    osid_border_left_style,
    osid_border_collapse,
    osid_table_layout,
    osid_flex_direction,
    osid_flex_wrap,
    osid_justify_content,
    osid_align_content,
    osid_caption_side,
    osid_overflow_wrap,
};

// Every id the parser never accepts from a declaration: companions written by other parsers.
const int32_t kInternalIds[] = {
    osid_background_image_baseurl,     osid_background_position_x,       osid_background_position_y,
    osid_background_gradient,          osid__orlix_border_spacing_x,     osid__orlix_border_spacing_y,
    osid_border_top_left_radius_x,     osid_border_top_right_radius_x,   osid_border_bottom_right_radius_x,
    osid_border_bottom_left_radius_x,  osid_border_top_left_radius_y,    osid_border_top_right_radius_y,
    osid_border_bottom_right_radius_y, osid_border_bottom_left_radius_y, osid_list_style_image_baseurl};

bool IsInternalId(int32_t id) {
  for (int32_t k : kInternalIds) {
    if (k == id) return true;
  }
  return false;
}

// How ParseByTable takes an id: refused (internal), as a keyword property, by a length rule (with
// its index), or by the code after those.
enum : uint8_t { rkOther, rkInternal, rkKeyword, rkLength };
struct TRuleSlot {
  // The zero default has to be rkOther, since a cleared slot means that no table rule applies and
  // ParseByTable goes on to its switch.
  uint8_t Kind = rkOther;
  uint8_t Index = 0;
};

// The lists are tried in a fixed order, so an id present in more than one is taken as internal
// first, then as a keyword property, then by its length rule. For a length rule the slot also
// carries the row number.
TRuleSlot ScanRule(int32_t id) {
  if (IsInternalId(id)) return {rkInternal, 0};
  for (int32_t k : kKeywordProperties) {
    if (k == id) return {rkKeyword, 0};
  }
  for (size_t i = 0; i < std::size(kLengthRules); ++i) {
    if (kLengthRules[i].Id == id) return {rkLength, static_cast<uint8_t>(i)};
  }
  return {};
}

const TOrlixKeywordIndex& LengthRuleKeywords(size_t rule) {
  // Built once in row order, so the same index addresses the rule and its parsed keywords. The
  // vector does not change afterwards, which keeps the returned references valid.
  static const std::vector<TOrlixKeywordIndex> indexes = [] {
    std::vector<TOrlixKeywordIndex> all;
    for (const TLengthRule& r : kLengthRules) all.emplace_back(r.Keywords);
    return all;
  }();
  return indexes[rule];
}

// The predefined properties' slots in one table, so a declaration costs one look-up.
TRuleSlot RuleOf(int32_t id) {
  // Slot 0 belongs to OrlixFirstPropertyId. Both ends of the range are real ids, hence the + 1 in
  // the size and the <= in the loop.
  static const auto table = [] {
    std::array<TRuleSlot, OrlixLastPropertyId - OrlixFirstPropertyId + 1> t{};
    for (int32_t i = OrlixFirstPropertyId; i <= OrlixLastPropertyId; ++i)
      t[static_cast<size_t>(i - OrlixFirstPropertyId)] = ScanRule(i);
    return t;
  }();
  // Every id with a rule is predefined, so a custom property needs no scan; checked once.
  static const bool allPredefined = [] {
    auto inside = [](int32_t id) { return id >= OrlixFirstPropertyId && id <= OrlixLastPropertyId; };
    bool all = true;
    for (int32_t id : kInternalIds) all = all && inside(id);
    for (int32_t id : kKeywordProperties) all = all && inside(id);
    for (const TLengthRule& rule : kLengthRules) all = all && inside(rule.Id);
    return all;
  }();
  // An id outside the range gets the empty slot at once, provided the check above found each
  // listed id inside it. If a rule is ever added for an id outside the range, this falls back to
  // scanning the lists, which is slower but still finds the rule.
  if (id < OrlixFirstPropertyId || id > OrlixLastPropertyId) return allPredefined ? TRuleSlot{} : ScanRule(id);
  return table[static_cast<size_t>(id - OrlixFirstPropertyId)];
}

// index receives the position in the property's keyword list and is meaningful only when the
// result is true, because a failed look-up leaves -1 in it.
bool ParseKeywordProperty(int32_t id, const TOrlixCssToken* single, int32_t& index) {
  const TOrlixKeywordIndex* keywords = GetKeywordIndex(id);
  if (keywords == nullptr) return false;
  const TOrlixIdentText ident = TokenIdentText(single);
  index = keywords->Find(ident);
  // ParseProperty lets "initial" through for display and visibility alone, and here it becomes
  // their concrete keyword. For another property the word has to be in the property's own list, or
  // the value is refused.
  if (index < 0 && ident == "initial") {
    if (id == osid_display)
      index = cssDisplayInline;
    else if (id == osid_visibility)
      index = cssVisibilityVisible;
    else
      return false;
  }
  // These two fold several words into one stored index: oblique becomes 1 whether or not the list
  // holds it, and each font-variant word past position 1 becomes 1.
  if (id == osid_font_style && ident == "oblique") index = 1;
  if (id == osid_font_variant && index > 1) index = 1;
  return index >= 0;
}

// Reads one or two identifiers into a number: the low part is the position in kAlignKeywords and a
// higher bit holds the modifier. "center" gives 4, "first baseline" 3 + 256 = 259, "last baseline"
// 3 + 512 = 515, "safe center" 4 + 2048 = 2052 and "unsafe end" 6 + 1024 = 1030. The tokens must
// come without whitespace, since their number decides the form.
bool ParseAlignment(int32_t id, TOrlixCssTokenSpan tokens, int32_t& value) {
  if (tokens.empty() || tokens.size() > 2) return false;
  for (const auto& t : tokens) {
    if (t->Kind != ctkIdent) return false;
  }
  const TOrlixIdentText first = TokenIdentText(tokens[0].get());
  std::string_view a = first;
  // The list is shared by four properties, so the one word that align-items does not take is
  // refused before the look-up.
  if (id == osid_align_items && a == "auto") return false;
  if (tokens.size() == 1) {
    value = AlignKeywords().Find(a);
    return value >= 0;
  }
  const TOrlixIdentText second = TokenIdentText(tokens[1].get());
  std::string_view b = second;
  // Lets "baseline first" read like "first baseline". The identifier texts stay in the locals
  // first and second because a and b are views taken from them.
  if (a == "baseline") std::swap(a, b);
  if (b == "baseline" && (a == "first" || a == "last")) {
    value = 3 + (a == "first" ? 256 : 512);
    return true;
  }
  // The positional keywords: the list from "center" on.
  const int32_t position = AlignKeywords().Find(b);
  // Refuses both an unknown word (-1) and the words before center, so "safe stretch" fails while
  // "safe center" passes.
  if (position < 4) return false;
  if (a != "safe" && a != "unsafe") return false;
  value = position + (a == "safe" ? 2048 : 1024);
  return true;
}

// Accepts a single number or number / number, with "auto" allowed before or after it. For "auto 16
// / 9" first becomes 1 and last stays 3, so the tokens at 1 and 3 are divided and give about 1.78.
// "auto" alone and an empty value leave r at 0 and are refused.
bool ParseAspectRatio(TOrlixCssTokenSpan tokens, float& ratio) {
  int32_t first = 0, last = static_cast<int32_t>(tokens.size()) - 1;
  if (last >= 1 && TokenIdentText(tokens[0].get()) == "auto") {
    first = 1;
  } else if (last >= 1 && TokenIdentText(tokens[static_cast<size_t>(last)].get()) == "auto") {
    last -= 1;
  }
  double r = 0;
  const TOrlixCssToken* a = ValueTokenAt(tokens, first);
  const TOrlixCssToken* b = ValueTokenAt(tokens, last);
  if (first == last && a != nullptr && a->Kind == ctkNumber) {
    r = a->Number;
  } else if (last == first + 2 && a->Kind == ctkNumber && b->Kind == ctkNumber && a->Number > 0 && b->Number > 0 &&
             TokenDelimiter(ValueTokenAt(tokens, first + 1)) == '/') {
    r = static_cast<double>(a->Number) / b->Number;
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative ratios.
  if (!(r > 0)) return false;
  // The clamp keeps the stored float finite and above zero even where the cast from double
  // underflows to 0 or overflows to infinity, so a later division by the ratio stays defined.
  ratio = std::clamp(static_cast<float>(r), 1e-7f, 1e7f);
  return true;
}

// Sets one bit for each word found and skips tokens that are not identifiers or not in the list.
// Position 0 has no bit in the plain form: with "none;underline;overline;line-through", "underline
// line-through" gives 1 + 4 = 5 and "none" gives 0.
int32_t ParseBitMask(TOrlixCssTokenSpan tokens, std::string_view list, bool emphasis) {
  uint32_t mask = 0;
  for (const auto& t : tokens) {
    if (t->Kind != ctkIdent) continue;
    const int32_t i = ListIndexOf(TokenIdentText(t.get()), list, -1, ';');
    if (emphasis) {
      // For emphasis the word at position 0 counts too: (0 - 1) & 31 is 31, so "over" takes the
      // top bit, while under, left and right take 1, 2 and 4. The shift is done unsigned because
      // setting bit 31 through a signed int is a trap; the result then reads as a negative
      // int32_t.
      if (i >= 0) mask |= 1u << ((i - 1) & 31);
    } else if (i > 0) {
      mask |= 1u << (i - 1);
    }
  }
  return static_cast<int32_t>(mask);
}

}  // namespace

// A stored value stays one small record: a block holds one per longhand.
static_assert(sizeof(TOrlixPropertyValue) <= 48);

// The three empty defaults are function-local statics handed out by reference to all callers, so
// they have to stay const.
const TOrlixCssLength& TOrlixPropertyValue::EmptyLength() {
  static const TOrlixCssLength empty;
  return empty;
}

const TOrlixWebColor& TOrlixPropertyValue::EmptyColor() {
  static const TOrlixWebColor empty;
  return empty;
}

const TOrlixPropertyPayload& TOrlixPropertyValue::EmptyPayload() {
  static const TOrlixPropertyPayload empty;
  return empty;
}

TOrlixPropertyPayload& TOrlixPropertyValue::NewPayload(TOrlixPropertyValueKind kind) {
  // The old content goes first, while Kind still tells ReleaseOwned whether it was a list share or
  // a payload. Kind takes the new value after the payload is constructed.
  Release();
  TOrlixSlabAllocator<TOrlixPropertyPayload> pool;
  TOrlixPropertyPayload* payload = pool.allocate(1);
  FInline.Payload = new (payload) TOrlixPropertyPayload;
  Kind = kind;
  return *payload;
}

// Runs the destructor and returns the slot through a temporary allocator, which works because a
// pool slot is not tied to the allocator object that handed it out. The pointer itself stays as it
// was, so the caller has to overwrite or abandon the value's contents.
void TOrlixPropertyValue::DeletePayload() noexcept {
  FInline.Payload->~TOrlixPropertyPayload();
  TOrlixSlabAllocator<TOrlixPropertyPayload>().deallocate(FInline.Payload, 1);
}

// Checks the form of a content value without changing it: either normal or none alone, or a run of
// items, optionally followed by one slash and alternative text. url(a) / "text" passes; / "text"
// fails because nothing stands before the slash, and "text" / fails because nothing follows it.
bool IsValidContentValue(TOrlixCssTokenSpan tokens) {
  std::vector<const TOrlixCssToken*> items;
  for (const auto& t : tokens) {
    if (t->Kind != ctkWhitespace) items.push_back(t.get());
  }
  if (items.empty()) return false;
  if (items.size() == 1 && items[0]->Kind == ctkIdent &&
      (SameTextAscii(items[0]->Value, "normal") || SameTextAscii(items[0]->Value, "none")))
    return true;
  bool alternative = false;  // after the slash
  size_t inPart = 0;         // items in the current part
  for (const TOrlixCssToken* t : items) {
    // The slash counts as a separator once and only after an item. Any other slash drops through
    // to the tests below, matches none of them and fails the value. Resetting inPart makes the
    // final test demand at least one item of alternative text.
    if (t->Kind == '/' && !alternative && inPart > 0) {
      alternative = true;
      inPart = 0;
      continue;
    }
    bool ok = t->Kind == ctkString;
    if (t->Kind == ctkFunctionBlock) {
      const std::string name = AsciiLowerCase(t->Value);
      // Counters, attr() and strings are allowed on both sides of the slash; images and quote
      // keywords only before it.
      ok = name == "counter" || name == "counters" || name == "attr" ||
           (!alternative && (name == "url" || name == "image-set" || name.ends_with("gradient")));
    } else if (t->Kind == ctkUrl) {
      ok = !alternative;
    } else if (t->Kind == ctkIdent) {
      ok = !alternative &&
           ListIndexOf(AsciiLowerCase(t->Value), "open-quote;close-quote;no-open-quote;no-close-quote", -1, ';') >= 0;
    }
    if (!ok) return false;
    ++inPart;
  }
  return inPart > 0;
}

// The header of a list block; the lengths, the sizes and the ints follow it.
struct TOrlixListBlock {
  // One share for the TOrlixListMaker while it lives, plus one for each non-empty list value that
  // points into the block.
  std::atomic<uint32_t> Refs;
};

namespace {
// Entries start right after the header, aligned for every entry type.
constexpr size_t kListHeader = 16;
// MakeEntries lays lengths, sizes and ints back to back without padding. That works only while
// each array's alignment is no stricter than that of the array before it, which is what these
// conditions check.
static_assert(sizeof(TOrlixListBlock) <= kListHeader && alignof(TOrlixCssLength) <= 16 &&
              alignof(TOrlixCssSize) <= alignof(TOrlixCssLength) && alignof(int32_t) <= alignof(TOrlixCssLength) &&
              sizeof(TOrlixCssLength) % alignof(TOrlixCssLength) == 0);
// DropListBlock frees the memory without visiting the entries, so an entry type that needs a
// destructor would leak whatever it owns.
static_assert(std::is_trivially_destructible_v<TOrlixCssLength> && std::is_trivially_destructible_v<TOrlixCssSize>);

// Relaxed order is enough here: the caller already holds a share or copies from a value that does,
// so the block cannot go away during the call.
void HoldListBlock(TOrlixListBlock* block) { block->Refs.fetch_add(1, std::memory_order_relaxed); }

void DropListBlock(TOrlixListBlock* block) noexcept {
  // fetch_sub returns the count before the decrement, so 1 marks the last share. The
  // acquire-release order makes the other owners' use of the block happen before it is freed.
  if (block->Refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  block->~TOrlixListBlock();
  ::operator delete(static_cast<void*>(block));
}

// bytes + count * size, refused past what one block may hold.
size_t AddListBytes(size_t bytes, size_t count, size_t size) {
  constexpr size_t kMost = size_t{1} << 40;
  // Both tests divide or subtract instead of multiplying first, so the arithmetic cannot wrap
  // around before the limit is applied.
  if (count > kMost / size || bytes > kMost - count * size) throw std::bad_alloc();
  return bytes + count * size;
}

// Constructs count entries at the cursor and moves the cursor past them. The calls must therefore
// come in the order in which the constructor's size sum assumes the arrays.
template <typename T>
std::span<T> MakeEntries(std::byte*& at, size_t count) {
  T* first = reinterpret_cast<T*>(at);
  for (size_t i = 0; i < count; ++i) new (first + i) T();
  at += count * sizeof(T);
  return std::span<T>(first, count);
}

// The entries [first, first + count) of entries, which must hold them.
template <typename T>
const T* ListRange(std::span<T> entries, size_t first, size_t count) {
  // Comparing count with the remaining room avoids computing first + count, which could overflow
  // for a huge count and pass the test.
  if (first > entries.size() || count > entries.size() - first) throw std::out_of_range("list outside its block");
  return entries.data() + first;
}
}  // namespace

// Allocates one block for up to three arrays, so a property that needs several lists costs a
// single allocation. With all counts zero there is no block, the spans stay empty and only empty
// lists can be made.
TOrlixListMaker::TOrlixListMaker(size_t ints, size_t lengths, size_t sizes) {
  size_t bytes = AddListBytes(0, lengths, sizeof(TOrlixCssLength));
  bytes = AddListBytes(bytes, sizes, sizeof(TOrlixCssSize));
  bytes = AddListBytes(bytes, ints, sizeof(int32_t));
  if (bytes == 0) return;
  auto* raw = static_cast<std::byte*>(::operator new(kListHeader + bytes));
  FBlock = new (raw) TOrlixListBlock{1};  // the maker's own share
  std::byte* at = raw + kListHeader;
  FLengths = MakeEntries<TOrlixCssLength>(at, lengths);
  FSizes = MakeEntries<TOrlixCssSize>(at, sizes);
  FInts = MakeEntries<int32_t>(at, ints);
}

// Gives up the maker's own share. Values made from it hold theirs, so the block lives until the
// last of them is released.
TOrlixListMaker::~TOrlixListMaker() {
  if (FBlock != nullptr) DropListBlock(FBlock);
}

// The value points into the maker's block instead of copying, so several values can share one
// block and even overlap. Entries should be filled in before the value is used, since a later
// write through the maker's spans shows in the values already made.
TOrlixPropertyValue TOrlixListMaker::MakeValue(TOrlixPropertyValueKind kind, const void* data, size_t count,
                                               bool important) {
  TOrlixPropertyValue v;
  v.Kind = kind;
  v.Important = important;
  v.FInline.List = {nullptr, nullptr, 0};  // an empty list holds no block
  if (count == 0) return v;
  HoldListBlock(FBlock);
  v.FInline.List = {FBlock, data, count};
  return v;
}

TOrlixPropertyValue TOrlixListMaker::IntList(size_t first, size_t count, bool important) {
  return MakeValue(pvkIntegerList, ListRange(FInts, first, count), count, important);
}
TOrlixPropertyValue TOrlixListMaker::LengthList(size_t first, size_t count, bool important) {
  return MakeValue(pvkLengthList, ListRange(FLengths, first, count), count, important);
}
TOrlixPropertyValue TOrlixListMaker::SizeList(size_t first, size_t count, bool important) {
  return MakeValue(pvkSizeList, ListRange(FSizes, first, count), count, important);
}

// To be called only for kinds that own something: any kind that is not a list is treated as a
// payload here, and an inline number would be misread as a pointer. The fields are not reset, so
// the caller must overwrite them.
void TOrlixPropertyValue::ReleaseOwned() noexcept {
  if (IsListKind(Kind)) {
    if (FInline.List.Block != nullptr) DropListBlock(FInline.List.Block);
  } else if (FInline.Payload != nullptr) {
    DeletePayload();
  }
}

// Gives the stored token list when there is one. Otherwise it returns an empty per-thread list, so
// the caller can write without a test; such writes do not reach the value, and the next fallback
// call on the thread clears them.
TOrlixCssTokenList& TOrlixPropertyValue::MutableTokens() {
  if (Kind == pvkTokens && FInline.Payload != nullptr) return FInline.Payload->Tokens;
  static thread_local TOrlixCssTokenList scratch;
  scratch.clear();
  return scratch;
}

TOrlixPropertyValue::TOrlixPropertyValue(const TOrlixPropertyValue& other) { *this = other; }

// Copies differ in cost by kind. Strings and token lists are duplicated, packed tokens are shared
// through their shared_ptr, a list adds one reference to its block, and inline values are copied
// as they are. The self-assignment test is needed because Release would otherwise destroy the
// source.
TOrlixPropertyValue& TOrlixPropertyValue::operator=(const TOrlixPropertyValue& other) {
  if (this == &other) return *this;
  Release();
  if (IsPayloadKind(other.Kind) && other.FInline.Payload != nullptr) {
    const TOrlixPropertyPayload& from = *other.FInline.Payload;
    TOrlixPropertyPayload& to = NewPayload(other.Kind);
    to.Text = from.Text;
    to.StringList = from.StringList;
    to.Tokens = CopyCssTokens(from.Tokens);
    to.Packed = from.Packed;
  } else if (!IsPayloadKind(other.Kind)) {
    // a list shares its block
    FInline = other.FInline;
    // The bitwise copy above duplicated the pointer without counting it. Without this extra share
    // the block would be freed while one of the two values still used it.
    if (IsListKind(other.Kind) && FInline.List.Block != nullptr) HoldListBlock(FInline.List.Block);
  }
  Kind = other.Kind;
  Important = other.Important;
  HasVar = other.HasVar;
  Deferred = other.Deferred;
  Order = other.Order;
  return *this;
}

TOrlixPropertyValue TOrlixPropertyValue::SetIntList(std::span<const int32_t> list, bool important) {
  // The maker's share ends with this function, which leaves the returned value as the block's sole
  // owner.
  TOrlixListMaker lists(list.size(), 0, 0);
  std::copy(list.begin(), list.end(), lists.Ints().begin());
  return lists.IntList(0, list.size(), important);
}
TOrlixPropertyValue TOrlixPropertyValue::SetLengthList(std::span<const TOrlixCssLength> list, bool important) {
  TOrlixListMaker lists(0, list.size(), 0);
  std::copy(list.begin(), list.end(), lists.Lengths().begin());
  return lists.LengthList(0, list.size(), important);
}
TOrlixPropertyValue TOrlixPropertyValue::SetString(std::string text, bool important) {
  TOrlixPropertyValue v;
  v.NewPayload(pvkString).Text = std::move(text);
  v.Important = important;
  return v;
}
TOrlixPropertyValue TOrlixPropertyValue::SetStringList(std::vector<std::string> list, bool important) {
  TOrlixPropertyValue v;
  v.NewPayload(pvkStringList).StringList = std::move(list);
  v.Important = important;
  return v;
}
TOrlixPropertyValue TOrlixPropertyValue::SetSizeList(std::span<const TOrlixCssSize> list, bool important) {
  TOrlixListMaker lists(0, 0, list.size());
  std::copy(list.begin(), list.end(), lists.Sizes().begin());
  return lists.SizeList(0, list.size(), important);
}
// Keeps a value that cannot be parsed yet. The payload's Text holds the base URL here, and
// SubstituteVariables and ReparseDeferred read it back from there when they parse the tokens
// again.
TOrlixPropertyValue TOrlixPropertyValue::SetTokens(TOrlixCssTokenList list, bool important, bool hasVar,
                                                   std::string baseUrl, bool deferred) {
  TOrlixPropertyValue v;
  TOrlixPropertyPayload& payload = v.NewPayload(pvkTokens);
  payload.Tokens = std::move(list);
  payload.Text = std::move(baseUrl);
  v.Important = important;
  v.HasVar = hasVar;
  v.Deferred = deferred;
  return v;
}
// Stores the tokens in an immutable packed form that copies of the value share; custom properties
// without var() use it. The payload's token list stays empty, so readers must ask PackedTokens
// first, as CopyTokens does.
TOrlixPropertyValue TOrlixPropertyValue::SetPackedTokens(TOrlixCssTokenSpan tokens, bool important,
                                                         std::string baseUrl) {
  TOrlixPropertyValue v;
  TOrlixPropertyPayload& payload = v.NewPayload(pvkTokens);
  payload.Packed = std::make_shared<const TOrlixCssPackedTokens>(tokens);
  payload.Text = std::move(baseUrl);
  v.Important = important;
  return v;
}
TOrlixCssTokenList TOrlixPropertyValue::CopyTokens() const {
  if (const TOrlixCssPackedTokens* packed = PackedTokens()) return packed->Unpack();
  return CopyCssTokens(Tokens());
}
TOrlixPropertyValue TOrlixPropertyValue::SetInherit(bool important) { return Make(pvkInherit, important); }
TOrlixPropertyValue TOrlixPropertyValue::SetInitial(bool important) { return Make(pvkInitial, important); }
TOrlixPropertyValue TOrlixPropertyValue::SetUnset(bool important) { return Make(pvkUnset, important); }
TOrlixPropertyValue TOrlixPropertyValue::Clear() { return TOrlixPropertyValue(); }

namespace {
// Compares exactly, so the name must already be lower-case.
bool IsVendorUserSelect(std::string_view lowerName) {
  return lowerName == "-webkit-user-select" || lowerName == "-moz-user-select" || lowerName == "-ms-user-select";
}
}  // namespace

std::string MapVendorPropertyName(const std::string& lowerName) {
  if (IsVendorUserSelect(lowerName)) return "user-select";
  return lowerName;
}

// The entries are kept in rising id order without duplicates, and this look-up relies on it. When
// found is false the returned position is where id has to be inserted to keep that order.
TOrlixPropertyMap::iterator TOrlixPropertyMap::Locate(int32_t id, bool& found) {
  // Longhands are mostly stored in rising id order: a new last value is found without a search.
  if (FSize == 0 || FData[FSize - 1].first < id) {
    found = false;
    return end();
  }
  // Halves the range down to a short run, then scans it: entries before lo are below id, those
  // from hi on are not.
  size_t lo = 0, hi = FSize;
  while (hi - lo > 8) {
    const size_t mid = lo + (hi - lo) / 2;
    if (FData[mid].first < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  while (lo < hi && FData[lo].first < id) ++lo;
  found = lo < FSize && FData[lo].first == id;
  return FData + lo;
}

TOrlixPropertyMap::iterator TOrlixPropertyMap::find(int32_t id) {
  bool found = false;
  iterator it = Locate(id, found);
  return found ? it : end();
}

TOrlixPropertyMap::const_iterator TOrlixPropertyMap::find(int32_t id) const {
  // The cast only reuses the non-const search, which does not modify the map.
  return const_cast<TOrlixPropertyMap*>(this)->find(id);
}

void TOrlixPropertyMap::PutSlow(int32_t id, TOrlixPropertyValue&& value) {
  bool found = false;
  const iterator position = Locate(id, found);
  if (found) {
    // For an id that is already stored, KeepsOld decides between the old and the new value; a
    // losing new value is simply dropped.
    if (!KeepsOld(position->second, value)) position->second = std::move(value);
    return;
  }
  // Taken as an index before the array may grow, since Reserve can move the entries and leave
  // position dangling.
  const size_t index = static_cast<size_t>(position - begin());
  if (FSize == FCapacity) Reserve(FSize + 1);
  // Opens a slot by moving the tail up one place as bytes; the opened slot keeps a stale copy of
  // its old value's bytes, which the new entry overwrites whole, without a release.
  TOrlixPropertyEntry* const slot = FData + index;
  std::memmove(static_cast<void*>(slot + 1), static_cast<const void*>(slot),
               (FSize - index) * sizeof(TOrlixPropertyEntry));
  ++FSize;
  new (slot) TOrlixPropertyEntry{id, std::move(value)};
}

// Stores a batch with at most one growth and one move of each old entry, instead of shifting the
// tail once per value. It has three routes: a plain append, a merge for up to 32 distinct ids, and
// single Put calls for anything else. Values that are stored are moved out of the caller's array.
void TOrlixPropertyMap::PutMany(const int32_t* ids, TOrlixPropertyValue* values, size_t n) {
  constexpr size_t kMost = 32;
  if (n == 0) return;
  // The common case: a batch in rising id order above everything stored is appended.
  if (n <= kMost && FSize + n <= FCapacity && (FSize == 0 || FData[FSize - 1].first < ids[0])) {
    bool rising = true;
    for (size_t i = 1; rising && i < n; ++i) rising = ids[i - 1] < ids[i];
    if (rising) {
      for (size_t i = 0; i < n; ++i) new (FData + FSize + i) TOrlixPropertyEntry{ids[i], std::move(values[i])};
      FSize += n;
      return;
    }
  }
  // The batch in id order (a shorthand has a few longhands: an insertion sort of their indexes).
  uint8_t rank[kMost];
  // rank has room for 32 indexes, so a larger batch must not enter the sort; distinct starts out
  // false for it and the loop does not run.
  bool distinct = n <= kMost;
  for (size_t i = 0; distinct && i < n; ++i) {
    size_t j = i;
    for (; j > 0 && ids[rank[j - 1]] > ids[i]; --j) rank[j] = rank[j - 1];
    rank[j] = static_cast<uint8_t>(i);
    // The shifting stops at the first id that is not greater, so a duplicate ends up right beside
    // its equal and this one comparison finds it.
    distinct = j == 0 || ids[rank[j - 1]] != ids[i];
  }
  // Duplicates have to meet KeepsOld one after the other in the order given, which the merge below
  // cannot do because it places each id once.
  if (!distinct) {
    for (size_t i = 0; i < n; ++i) Put(ids[i], std::move(values[i]));
    return;
  }
  // Where each value goes, in rising positions: its id's entry, or the place of a new entry.
  const size_t stored = FSize;
  size_t where[kMost];
  size_t added = 0, from = 0;
  for (size_t k = 0; k < n; ++k) {
    const int32_t id = ids[rank[k]];
    // Ids come in rising order, so each search starts where the last one ended. An id above the
    // largest stored one skips the search and goes to the end.
    if (from < stored && FData[stored - 1].first >= id) {
      from = static_cast<size_t>(
          std::lower_bound(begin() + from, end(), id,
                           [](const TOrlixPropertyEntry& e, int32_t key) { return e.first < key; }) -
          begin());
    } else {
      from = stored;
    }
    where[k] = from;
    if (from < stored && FData[from].first == id) {
      TOrlixPropertyValue& old = FData[from].second;
      // An existing id is settled at once and marked SIZE_MAX, so the merge passes over it and
      // only new entries open slots.
      if (!KeepsOld(old, values[rank[k]])) old = std::move(values[rank[k]]);
      where[k] = SIZE_MAX;
    } else {
      ++added;
    }
  }
  if (added == 0) return;
  // Room is made while FSize still counts the old entries. Reserve copies FSize entries out of an
  // arena array, so raising FSize first would make it read past the stored ones.
  if (stored + added > FCapacity) Reserve(stored + added);
  FSize = stored + added;
  // From the back: each run of old entries moves up once, by the number of new entries before it,
  // as bytes; each new entry lands in the slot just below its run (raw or a stale copy).
  TOrlixPropertyEntry* const base = FData;
  // With ids 10, 20, 30 stored and 25, 5, 20 arriving, 20 is replaced in place and two entries are
  // added. 25 belongs at position 2: 30 moves up by two to slot 4 and 25 goes into slot 3. 5
  // belongs at position 0: 10 and 20 move up by one and 5 goes into slot 0, giving 5, 10, 20, 25,
  // 30.
  size_t runEnd = stored, shift = added;
  for (size_t k = n; k-- > 0;) {
    const size_t at = where[k];
    if (at == SIZE_MAX) continue;
    if (runEnd > at) {
      std::memmove(static_cast<void*>(base + at + shift), static_cast<const void*>(base + at),
                   (runEnd - at) * sizeof(TOrlixPropertyEntry));
    }
    runEnd = at;
    --shift;
    new (base + at + shift) TOrlixPropertyEntry{ids[rank[k]], std::move(values[rank[k]])};
  }
}

TOrlixPropertyMap::TOrlixPropertyMap(const TOrlixPropertyMap& other) {
  // A copy that fails half-way (no memory for a payload) releases what it made.
  try {
    Reserve(other.FSize);
    for (const TOrlixPropertyEntry& e : other) {
      new (FData + FSize) TOrlixPropertyEntry(e);
      // Raised after each finished entry, so Free destroys exactly the ones constructed. The catch
      // is needed because the destructor does not run for an object whose constructor throws.
      ++FSize;
    }
  } catch (...) {
    Free();
    throw;
  }
}

TOrlixPropertyMap& TOrlixPropertyMap::operator=(const TOrlixPropertyMap& other) {
  if (this != &other) {
    // The copy is built aside and swapped in, so a failure while copying leaves this map
    // unchanged, and the old entries are released together with the temporary.
    TOrlixPropertyMap copy(other);
    swap(copy);
  }
  return *this;
}

// Destroys the entries but keeps the array, so the map can be filled again without a new
// allocation.
void TOrlixPropertyMap::clear() noexcept {
  for (size_t i = 0; i < FSize; ++i) FData[i].~TOrlixPropertyEntry();
  FSize = 0;
}

void TOrlixPropertyMap::Free() noexcept {
  clear();
  // Entries are destroyed in either case, since they may own payloads or list shares; only the
  // array's memory belongs to the arena when it is borrowed.
  if (!FBorrowed) std::free(FData);
  FData = nullptr;
  FCapacity = 0;
  FBorrowed = false;
}

void TOrlixPropertyMap::Reserve(size_t count) {
  if (count <= FCapacity) return;
  // Grows to the largest of the request, twice the old capacity and 4: an empty map asked for 1
  // gets 4, a full one of 4 asked for 5 gets 8, and one of 4 asked for 20 gets 20.
  const size_t capacity = std::max({count, FCapacity * 2, size_t{4}});
  if (capacity > SIZE_MAX / sizeof(TOrlixPropertyEntry)) throw std::bad_alloc();
  const size_t bytes = capacity * sizeof(TOrlixPropertyEntry);
  // realloc moves the entries as bytes, which they allow (see the class comment); an array in an
  // arena is copied out instead and left to the arena.
  void* grown = FBorrowed ? std::malloc(bytes) : std::realloc(static_cast<void*>(FData), bytes);
  // A failed realloc leaves the old array intact, and no field has changed yet, so the map is
  // still usable when the exception leaves.
  if (grown == nullptr) throw std::bad_alloc();
  if (FBorrowed && FSize > 0) std::memcpy(grown, static_cast<const void*>(FData), FSize * sizeof(TOrlixPropertyEntry));
  FData = static_cast<TOrlixPropertyEntry*>(grown);
  FCapacity = capacity;
  // From here on the array comes from malloc, even if it replaced an arena array. The old arena
  // bytes are not destroyed, since the entries now live in the new array.
  FBorrowed = false;
}

// Replaces the contents with n raw slots and already counts them as entries. The caller must fill
// all of them before anything can throw or touch the map, because clear would otherwise run
// destructors on uninitialised memory. MoveTo does this with memcpy, which cannot throw.
TOrlixPropertyEntry* TOrlixPropertyMap::ExactSlots(size_t n, TOrlixCssArena* arena) {
  // A fresh block has nothing to free.
  if (FData != nullptr) Free();
  if (n == 0) return nullptr;
  if (n > SIZE_MAX / sizeof(TOrlixPropertyEntry)) throw std::bad_alloc();
  const size_t bytes = n * sizeof(TOrlixPropertyEntry);
  void* data = arena != nullptr ? arena->Allocate(bytes, alignof(TOrlixPropertyEntry)) : std::malloc(bytes);
  if (data == nullptr) throw std::bad_alloc();
  FData = static_cast<TOrlixPropertyEntry*>(data);
  FSize = FCapacity = n;
  FBorrowed = arena != nullptr;
  return FData;
}

TOrlixValueGather::~TOrlixValueGather() {
  Drop();
  std::free(FOthers);
}

void TOrlixValueGather::PutOther(int32_t id, TOrlixPropertyValue&& value) {
  // Custom properties arrive mostly in rising id order (ids are handed out as names are first
  // seen): the place is found from the back.
  size_t at = FOtherCount;
  while (at > 0 && FOthers[at - 1].first > id) --at;
  if (at > 0 && FOthers[at - 1].first == id) {
    // A second value for the same id does not open a slot, so FOthers stays sorted and free of
    // duplicates, as the map needs when MoveTo copies it over.
    Replace(FOthers[at - 1].second, std::move(value));
    return;
  }
  if (FOtherCount == FOtherCapacity) {
    // Capacity starts at 16 and doubles. at is an index, so it stays right when realloc moves the
    // array.
    const size_t capacity = FOtherCapacity == 0 ? 16 : FOtherCapacity * 2;
    if (capacity > SIZE_MAX / sizeof(TOrlixPropertyEntry)) throw std::bad_alloc();
    // The entries move as bytes (see TOrlixPropertyMap).
    void* others = std::realloc(static_cast<void*>(FOthers), capacity * sizeof(TOrlixPropertyEntry));
    if (others == nullptr) throw std::bad_alloc();
    FOthers = static_cast<TOrlixPropertyEntry*>(others);
    FOtherCapacity = capacity;
  }
  std::memmove(static_cast<void*>(FOthers + at + 1), static_cast<const void*>(FOthers + at),
               (FOtherCount - at) * sizeof(TOrlixPropertyEntry));
  new (FOthers + at) TOrlixPropertyEntry{id, std::move(value)};
  ++FOtherCount;
}

// Forgets the entries without destroying them. That is correct only after Drop has run their
// destructors or MoveTo has handed their bytes to a map; called at another time it would leak what
// they own.
void TOrlixValueGather::Reset() noexcept {
  for (uint64_t& word : FSeen) word = 0;
  FOtherCount = 0;
}

// Runs when a scope hands the gather back, so one very large block does not pin its memory to the
// thread. Arrays up to the limit are kept for the next block.
void TOrlixValueGather::Trim() noexcept {
  constexpr size_t kKeep = 4096;  // values or tokens: a few hundred KiB at most
  if (FOtherCapacity > kKeep && FOtherCount == 0) {
    std::free(FOthers);
    FOthers = nullptr;
    FOtherCapacity = 0;
  }
  // Swapping with an empty vector gives the memory back, which clear would not do.
  if (Scratch.capacity() > kKeep) std::vector<TOrlixCssToken>().swap(Scratch);
}

// Each set bit in FSeen marks a constructed entry in FSlots, and slots without a bit are raw
// memory. bits &= bits - 1 removes the lowest set bit: if word 1 is binary 101, slots 64 and 66
// are destroyed.
void TOrlixValueGather::Drop() noexcept {
  for (size_t w = 0; w < kWords; ++w) {
    for (uint64_t bits = FSeen[w]; bits != 0; bits &= bits - 1)
      FSlots[w * 64 + static_cast<size_t>(std::countr_zero(bits))].Entry.~TOrlixPropertyEntry();
  }
  for (size_t i = 0; i < FOtherCount; ++i) FOthers[i].~TOrlixPropertyEntry();
  Reset();
}

void TOrlixValueGather::MoveTo(TOrlixPropertyMap& target, TOrlixCssArena* arena) {
  // Counting the set bits first allows an array of the exact size. ExactSlots is the one step that
  // may throw, and it comes before any entry moves, so on failure the gather still owns all of its
  // values.
  size_t seen = 0;
  for (const uint64_t word : FSeen) seen += static_cast<size_t>(std::popcount(word));
  TOrlixPropertyEntry* const to = target.ExactSlots(seen + FOtherCount, arena);
  // Other ids below the predefined properties, the properties in bit order, the other ids above.
  // The entries move as bytes: the gather then owns none of them.
  size_t below = 0;
  while (below < FOtherCount && FOthers[below].first < OrlixFirstPropertyId) ++below;
  if (below > 0)
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(FOthers), below * sizeof(TOrlixPropertyEntry));
  TOrlixPropertyEntry* out = to + below;
  for (size_t w = 0; w < kWords; ++w) {
    for (uint64_t bits = FSeen[w]; bits != 0; bits &= bits - 1) {
      const TOrlixPropertyEntry& entry = FSlots[w * 64 + static_cast<size_t>(std::countr_zero(bits))].Entry;
      std::memcpy(static_cast<void*>(out), static_cast<const void*>(&entry), sizeof(TOrlixPropertyEntry));
      ++out;
    }
  }
  if (FOtherCount > below) {
    std::memcpy(static_cast<void*>(out), static_cast<const void*>(FOthers + below),
                (FOtherCount - below) * sizeof(TOrlixPropertyEntry));
  }
  // The entries now belong to the map, so they are forgotten and not destroyed. Drop here would
  // release their payloads and list shares a second time.
  Reset();
}

// While a fresh block is read its values go to the thread's gather, then into the block in one
// array of their exact number. A block that already holds values, or one read while another is
// being gathered on this thread, stores into its map directly.
class TOrlixStyle::TGatherScope {
 public:
  explicit TGatherScope(TOrlixStyle& style) : FStyle(style) {
    TOrlixValueGather& gather = Gather();
    // When gathering is not possible FGather is left as it was and this scope takes nothing over.
    // The gather belongs to the thread, so InUse keeps a second block from mixing its values into
    // one still being read.
    if (!style.FProperties.empty() || style.FGather != nullptr || gather.InUse) return;
    gather.InUse = true;
    style.FGather = &gather;
  }
  // Moves the gathered values into the block (may throw bad_alloc; the scope then drops them).
  void Finish(TOrlixCssArena* arena) {
    if (FStyle.FGather == nullptr) return;
    FStyle.FGather->MoveTo(FStyle.FProperties, arena);
    Leave();
  }
  // The gather's scratch for whitespace-free values while this scope gathers, else none.
  std::vector<TOrlixCssToken>* Scratch() const {
    return FStyle.FGather != nullptr ? &FStyle.FGather->Scratch : nullptr;
  }
  // Does nothing after a completed Finish, which clears FGather. When an exception ends the
  // reading early, the gathered values are destroyed here and the thread's gather is free for the
  // next block.
  ~TGatherScope() {
    if (FStyle.FGather == nullptr) return;
    FStyle.FGather->Drop();
    Leave();
  }
  TGatherScope(const TGatherScope&) = delete;
  TGatherScope& operator=(const TGatherScope&) = delete;

 private:
  static TOrlixValueGather& Gather() {
    static thread_local TOrlixValueGather gather;
    return gather;
  }
  // FGather is cleared last because the two steps before it go through that pointer.
  void Leave() noexcept {
    FStyle.FGather->Trim();
    FStyle.FGather->InUse = false;
    FStyle.FGather = nullptr;
  }

  TOrlixStyle& FStyle;
};

void TOrlixStyle::Clear() {
  FProperties.clear();
  // Starting again from zero is possible because no value is left whose Order a new one could be
  // compared with.
  FOrderCounter = 0;
  FHasVarRefs = false;
  FHasDeferred = false;
}

void TOrlixStyle::AddDeclarations(const std::string& text, const std::string& baseUrl) {
  // A long list is read in pieces: its declarations are added in order either way.
  TOrlixCssTokenBuffer::THandle buffer;
  buffer->BeginDeclarations(text);
  // A fresh block gathers only until values reach its map. After that, the later pieces of a long
  // list find the map filled and store into it directly.
  for (TOrlixCssTokenSpan piece; buffer->NextRules(piece);) AddDeclarationTokens(piece, baseUrl, nullptr, true);
}

void TOrlixStyle::AddDeclarationTokens(TOrlixCssTokenSpan tokens, const std::string& baseUrl, TOrlixCssArena* arena,
                                       bool whitespaceFree) {
  // Declarations are read one at a time (nested rules are not for a declaration block), each
  // value without its whitespace, from a copy in a reused buffer (unless there is none).
  TOrlixCssParser parser(tokens, whitespaceFree);
  TOrlixCssRawDeclaration d;
  // While this scope gathers, new values are not yet in FProperties and become visible there only
  // after Finish.
  TGatherScope gather(*this);
  // A gathering block copies into the gather's scratch; any other takes a buffer of the thread.
  std::optional<TOrlixCssTokenBuffer::THandle> buffer;
  std::vector<TOrlixCssToken>* scratch = gather.Scratch();
  // The handle sits in an optional so that a buffer is taken only when the gather's scratch is not
  // available, and is held until the function ends. Each consumed declaration copies its value
  // into this scratch, so d.Value should not be kept past its turn of the loop.
  if (scratch == nullptr) scratch = &buffer.emplace()->Scratch;
  while (parser.ConsumeNextCompactDeclaration(d, *scratch)) {
    const TOrlixCssTokenSpan value = d.Value;
    // The declaration parser lower-cased every name but a custom property's; NameToStringId keeps
    // a custom name as written and folds any other.
    const int32_t id = !IsCustomName(d.Name) && IsVendorUserSelect(d.Name) ? osid_user_select : NameToStringId(d.Name);
    ParseProperty(id, value, baseUrl, d.Important);
  }
  gather.Finish(arena);
}

void TOrlixStyle::AddProperty(int32_t id, const std::string& valueText, const std::string& baseUrl, bool important) {
  // Both flags matter: ParseProperty tells forms apart by the number of tokens, so a function has
  // to arrive as one block and whitespace must not count.
  TOrlixCssTokenList tokens = ParseCssTokens(valueText, cpfBuildBlocks | cpfRemoveWhitespace);
  ParseProperty(id, tokens, baseUrl, important);
}

// The reference stays good only until the next store, because inserting or growing moves the
// entries.
const TOrlixPropertyValue& TOrlixStyle::GetProperty(int32_t id) const {
  auto it = FProperties.find(id);
  return it == FProperties.end() ? NoneValue() : it->second;
}

// Takes the values out of the caller's array. Each gets its own order number in the order of the
// array, also when the ids are not rising.
void TOrlixStyle::StoreLonghands(const int32_t* ids, TOrlixPropertyValue* values, size_t n) {
  // A gathered block takes values in any id order at the cost of one each.
  if (FGather != nullptr) {
    for (size_t i = 0; i < n; ++i) PutValue(ids[i], std::move(values[i]), NextOrder());
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    TOrlixPropertyValue& value = values[i];
    // PutMany knows nothing of these flags, so they are set here. Without them SubstituteVariables
    // and ResolveDeferred would return at once and leave the raw tokens unparsed.
    if (value.HasVar) FHasVarRefs = true;
    if (value.Deferred) FHasDeferred = true;
    value.Order = NextOrder();
  }
  FProperties.PutMany(ids, values, n);
}

void TOrlixStyle::StoreInherit(int32_t id, bool important) { StoreWideKeyword(id, pvkInherit, important); }

// Stores the keyword under each longhand when id is a shorthand, otherwise under id itself. A kind
// other than initial or unset is stored as inherit. Up to 16 longhands go in as one batch; a
// longer shorthand is stored one by one.
void TOrlixStyle::StoreWideKeyword(int32_t id, TOrlixPropertyValueKind kind, bool important) {
  TOrlixPropertyValue value = kind == pvkInitial ? TOrlixPropertyValue::SetInitial(important)
                              : kind == pvkUnset ? TOrlixPropertyValue::SetUnset(important)
                                                 : TOrlixPropertyValue::SetInherit(important);
  const std::span<const int32_t> longhands = GetShorthandLonghands(id);
  TOrlixPropertyValue values[16];
  if (longhands.empty()) {
    StoreProperty(id, std::move(value));
  } else if (longhands.size() <= std::size(values)) {
    for (size_t i = 0; i < longhands.size(); ++i) values[i] = value;
    StoreLonghands(longhands.data(), values, longhands.size());
  } else {
    for (int32_t longhand : longhands) StoreProperty(longhand, value);
  }
}

void TOrlixStyle::Combine(const TOrlixStyle& src) {
  // One growth for the whole batch instead of one at each doubling.
  FProperties.Reserve(FProperties.size() + src.FProperties.size());
  for (const auto& [id, value] : src.FProperties) {
    TOrlixPropertyValue copy = value;
    // Shifting by this block's counter puts all of src after what is already here and keeps its
    // inner order. With a counter of 5, src values of order 1 to 3 become 6 to 8. The counter must
    // not change inside the loop, so it is raised once afterwards.
    PutValue(id, std::move(copy), FOrderCounter + value.Order);
  }
  FOrderCounter += src.FOrderCounter;
}

void TOrlixStyle::ReparseDeferred(int32_t id, const TOrlixCalcContext& context) {
  auto it = FProperties.find(id);
  if (it == FProperties.end() || !it->second.Deferred || it->second.Kind != pvkTokens) return;
  // The parse may replace the stored value, so it works on a copy.
  const TOrlixPropertyValue raw = it->second;
  // With a context set, ParseProperty no longer defers relative math and can turn it into a
  // length. FFixedOrder carries the declaration's original order through the parse, so the result
  // keeps its place among the other declarations.
  CalcContext = &context;
  FFixedOrder = raw.Order;
  ParseProperty(id, raw.Tokens(), raw.Text(), raw.Important);
  FFixedOrder = 0;
  CalcContext = nullptr;
}

void TOrlixStyle::ResolveDeferred(const TOrlixCalcContext& context) {
  if (!FHasDeferred) return;
  // The ids are listed first because parsing may insert or replace entries, which would invalidate
  // an iterator over the map. Each id is looked up again in ReparseDeferred.
  std::vector<int32_t> ids;
  for (const auto& entry : FProperties) ids.push_back(entry.first);
  for (int32_t id : ids) ReparseDeferred(id, context);
}

// Replaces var() in each stored token value and parses the result as if it had been declared that
// way. Run it before ResolveDeferred: with no calc context set, a substituted value containing
// relative math is stored again as deferred.
void TOrlixStyle::SubstituteVariables(const TOrlixCustomPropertySource* element) {
  if (!FHasVarRefs) return;
  // Taken as a snapshot, since a shorthand parsed below adds longhands and moves the map's
  // entries. Ids added during the loop are not visited.
  std::vector<int32_t> ids;
  for (const auto& entry : FProperties) ids.push_back(entry.first);
  for (int32_t id : ids) {
    auto it = FProperties.find(id);
    if (it == FProperties.end() || !it->second.HasVar || it->second.Kind != pvkTokens) continue;
    // The parse may replace the stored value, so the substitution works on a copy.
    TOrlixPropertyValue raw = it->second;
    // Copied out because the tokens of raw are edited by the substitution while the base URL is
    // passed beside them, and both are needed for the parse.
    std::string baseUrl = raw.Text();
    SubstituteTokenVariables(id, raw.MutableTokens(), element, baseUrl);
    FFixedOrder = raw.Order;
    ParseProperty(id, raw.Tokens(), baseUrl, raw.Important);
    FFixedOrder = 0;
  }
}

void TOrlixStyle::ParseProperty(int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  // Only a name outside the predefined properties can be a custom property (a view of the interned
  // name, which stays in place).
  const bool maybeCustom = id < OrlixFirstPropertyId || id > OrlixLastPropertyId;
  const std::string_view name = maybeCustom ? StringIdText(id) : std::string_view();
  // An empty value is legal for a custom property and meaningless for any other, so other
  // declarations stop here and leave what was stored before.
  if (tokens.empty() && !IsCustomName(name)) return;
  const TOrlixValueScan scan = ScanValue(tokens);
  // This test precedes all others because a value with var() cannot be judged before substitution;
  // even a shorthand stays whole under its own id until then.
  if (scan.Var) {
    StoreProperty(id, TOrlixPropertyValue::SetTokens(CopyCssTokens(tokens), important, true, baseUrl));
    return;
  }
  // Math in relative units needs the context that ReparseDeferred supplies. Until then the tokens
  // are stored with the deferred mark.
  if (CalcContext == nullptr && scan.RelativeMath) {
    StoreProperty(id, TOrlixPropertyValue::SetTokens(CopyCssTokens(tokens), important, false, baseUrl, true));
    return;
  }
  const TOrlixCssToken* single = tokens.size() == 1 ? tokens[0].get() : nullptr;
  // The CSS-wide keywords, compared in place: every declaration passes here.
  const auto isWide = [single](std::string_view word) {
    return single != nullptr && single->Kind == ctkIdent && SameTextAscii(single->Value, word);
  };
  if (isWide("inherit")) {
    StoreInherit(id, important);
    return;
  }
  // display and visibility store their initial keyword themselves.
  const bool initial = isWide("initial");
  // For these two the word goes on to the keyword rule, where ParseKeywordProperty turns it into
  // inline or visible.
  const bool ownInitial = initial && (id == osid_display || id == osid_visibility);
  if ((initial && !ownInitial) || (!initial && isWide("unset"))) {
    const TOrlixPropertyValueKind kind = initial ? pvkInitial : pvkUnset;
    // The alias switch further down is not reached from here, so this alias has to be resolved
    // before storing.
    if (id == osid_word_wrap) id = osid_overflow_wrap;
    StoreWideKeyword(id, kind, important);
    // osid_overflow holds the vertical axis, with overflow-y as its alias, so the shorthand also
    // has to write the horizontal one.
    if (id == osid_overflow) StoreWideKeyword(osid_overflow_x, kind, important);
    return;
  }
  // A custom property keeps its tokens: no alias, rule or shorthand has a custom id.
  if (maybeCustom && IsCustomName(name)) {
    if (name.size() > 2 && (tokens.empty() || IsValidCssValue(tokens, 0)))
      StoreProperty(id, TOrlixPropertyValue::SetPackedTokens(tokens, important, baseUrl));
    return;
  }
  if (maybeCustom && ParseGridNamedShorthand(*this, name, tokens, important)) return;
  // Aliases read as the property they stand for.
  switch (id) {
    case osid_word_wrap:
      id = osid_overflow_wrap;
      break;
    case osid_grid_gap:
      id = osid_gap;
      break;
    case osid_grid_row_gap:
      id = osid_row_gap;
      break;
    case osid_grid_column_gap:
      id = osid_column_gap;
      break;
    case osid_font_variant_caps:
      id = osid_font_variant;
      break;
    default:
      break;
  }
  // Remembered before overflow-y is renamed, since afterwards the two look alike and only the
  // shorthand may write overflow-x.
  const bool wasOverflow = id == osid_overflow;
  if (id == osid_overflow_y) id = osid_overflow;
  if (wasOverflow && single != nullptr) {
    const int32_t k = OverflowKeywords().Find(TokenIdentText(single));
    // For "overflow: hidden" this stores the horizontal half; the vertical half follows through
    // the keyword rule in ParseByTable.
    if (k >= 0) StoreProperty(osid_overflow_x, TOrlixPropertyValue::SetKeyword(k, important));
  }
  if (id == osid_overflow && tokens.size() == 2) {
    const int32_t x = OverflowKeywords().Find(TokenIdentText(tokens[0].get()));
    const int32_t y = OverflowKeywords().Find(TokenIdentText(tokens[1].get()));
    // Two words are horizontal then vertical: "overflow: hidden scroll" stores 1 in overflow-x and
    // 2 in overflow. If either word is unknown nothing is stored, and overflow-y with two words is
    // refused.
    if (wasOverflow && x >= 0 && y >= 0) {
      const int32_t ids[2] = {osid_overflow_x, osid_overflow};
      TOrlixPropertyValue values[2] = {TOrlixPropertyValue::SetKeyword(x, important),
                                       TOrlixPropertyValue::SetKeyword(y, important)};
      StoreLonghands(ids, values, 2);
    }
    return;
  }
  if (ParseByTable(id, tokens, baseUrl, important)) return;
  // These are kept as the text of their tokens, without a check of the value at this point.
  if (IsOneOf(id,
              {osid_fill, osid_stroke, osid_stroke_width, osid_fill_opacity, osid_stroke_opacity, osid_fill_rule})) {
    StoreProperty(id, TOrlixPropertyValue::SetString(CssTokensToString(tokens, 0, -1, true), important));
    return;
  }
}

// The dispatch table by property id; true when the id has a rule here (whether or not the value
// was accepted), false when the id falls through to the text and custom properties.
bool TOrlixStyle::ParseByTable(int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  const TOrlixCssToken* single = tokens.size() == 1 ? tokens[0].get() : nullptr;
  const TRuleSlot slot = RuleOf(id);
  // Companion ids are written by direct StoreProperty calls from other rules. Refusing them here
  // keeps a declaration from setting one half of such a pair.
  if (slot.Kind == rkInternal) return true;
  if (slot.Kind == rkKeyword) {
    int32_t index = -1;
    // A refused value still returns true, so no other rule tries it and an earlier accepted
    // declaration stays in force.
    if (single != nullptr && ParseKeywordProperty(id, single, index)) {
      StoreProperty(id, TOrlixPropertyValue::SetKeyword(index, important));
    }
    return true;
  }
  if (slot.Kind == rkLength) {
    // One index selects both the rule and its prepared keyword look-up, which is why the two
    // tables must keep the same order.
    const TLengthRule& rule = kLengthRules[slot.Index];
    TOrlixCssLength len;
    if (ParseLength(single, len, rule.Options, LengthRuleKeywords(slot.Index)))
      StoreProperty(id, TOrlixPropertyValue::SetLength(len, important));
    return true;
  }
  // The four sides of a box (top, right, bottom, left) from the one to four values given, made by
  // make(index of the given value) and stored at once. The box values live in the cases that store
  // them: most declarations never need them.
  auto storeBox = [this](const int32_t(&ids)[4], int32_t count, auto make) {
    // Row count - 1 names the given value that each side takes. For "margin: 1px 2px 3px" the row
    // is 0, 1, 2, 1: top 1px, right 2px, bottom 3px, left 2px. count must be from 1 to 4.
    static constexpr int32_t kPick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
    const int32_t* pick = kPick[count - 1];
    TOrlixPropertyValue sides[4] = {make(pick[0]), make(pick[1]), make(pick[2]), make(pick[3])};
    StoreLonghands(ids, sides, 4);
  };
  auto boxOfLengths = [&](const int32_t(&ids)[4], uint32_t options, const TOrlixKeywordIndex& keywords) {
    TOrlixCssLength lengths[4];
    int32_t count = tokens.empty() || tokens.size() > 4 ? 0 : static_cast<int32_t>(tokens.size());
    for (int32_t i = 0; i < count; ++i) {
      // Zeroing count both ends the loop and refuses the whole declaration, so one bad side does
      // not leave a half-written box.
      if (!ParseLength(tokens[static_cast<size_t>(i)].get(), lengths[i], options, keywords)) count = 0;
    }
    if (count > 0)
      storeBox(ids, count, [&](int32_t i) { return TOrlixPropertyValue::SetLength(lengths[i], important); });
    return true;
  };
  switch (id) {
    case osid_margin:
      return boxOfLengths({osid_margin_top, osid_margin_right, osid_margin_bottom, osid_margin_left}, 3, AutoKeyword());
    case osid_padding:
      return boxOfLengths({osid_padding_top, osid_padding_right, osid_padding_bottom, osid_padding_left}, 19,
                          NoKeywords());
    case osid_border_radius_x:
      return boxOfLengths({osid_border_top_left_radius_x, osid_border_top_right_radius_x,
                           osid_border_bottom_right_radius_x, osid_border_bottom_left_radius_x},
                          19, NoKeywords());
    case osid_border_radius_y:
      return boxOfLengths({osid_border_top_left_radius_y, osid_border_top_right_radius_y,
                           osid_border_bottom_right_radius_y, osid_border_bottom_left_radius_y},
                          19, NoKeywords());
    case osid_border_width: {
      TOrlixCssLength widths[4];
      const int32_t count = ParseBorderWidthList(tokens, widths);
      if (count > 0) {
        storeBox({osid_border_top_width, osid_border_right_width, osid_border_bottom_width, osid_border_left_width},
                 count, [&](int32_t i) { return TOrlixPropertyValue::SetLength(widths[i], important); });
      }
      return true;
    }
    case osid_border_style: {
      int32_t styles[4];
      const int32_t count = ParseKeywordList(tokens, styles, kBorderStyleKeywords);
      if (count > 0) {
        storeBox({osid_border_top_style, osid_border_right_style, osid_border_bottom_style, osid_border_left_style},
                 count, [&](int32_t i) { return TOrlixPropertyValue::SetKeyword(styles[i], important); });
      }
      return true;
    }
    case osid_border_color: {
      TOrlixWebColor colors[4];
      const int32_t count = ParseColorList(tokens, colors);
      if (count > 0) {
        storeBox({osid_border_top_color, osid_border_right_color, osid_border_bottom_color, osid_border_left_color},
                 count, [&](int32_t i) { return TOrlixPropertyValue::SetColor(colors[i], important); });
      }
      return true;
    }
    case osid_gap: {
      TOrlixCssLength lengths[4];
      const int32_t count = ParseLengthList(tokens, lengths, 19, "normal");
      if (count < 1) return true;
      StoreProperty(osid_row_gap, TOrlixPropertyValue::SetLength(lengths[0], important));
      // A single value serves both gaps; with two, the first is the row gap and the second the
      // column gap.
      StoreProperty(osid_column_gap, TOrlixPropertyValue::SetLength(lengths[count > 1 ? 1 : 0], important));
      return true;
    }
    case osid_border_top_left_radius:
    case osid_border_top_right_radius:
    case osid_border_bottom_right_radius:
    case osid_border_bottom_left_radius:
    case osid_border_spacing: {
      TOrlixCssLength a, b;
      const bool spacing = id == osid_border_spacing;
      if (!ParseLengthPair(tokens, a, b, spacing ? 17 : 19)) return true;
      // The horizontal and vertical parts are stored under separate companion ids. Border spacing
      // is the starting choice, and the tests below switch to the corner that id names.
      int32_t x = osid__orlix_border_spacing_x, y = osid__orlix_border_spacing_y;
      if (id == osid_border_top_left_radius) {
        x = osid_border_top_left_radius_x;
        y = osid_border_top_left_radius_y;
      } else if (id == osid_border_top_right_radius) {
        x = osid_border_top_right_radius_x;
        y = osid_border_top_right_radius_y;
      } else if (id == osid_border_bottom_right_radius) {
        x = osid_border_bottom_right_radius_x;
        y = osid_border_bottom_right_radius_y;
      } else if (id == osid_border_bottom_left_radius) {
        x = osid_border_bottom_left_radius_x;
        y = osid_border_bottom_left_radius_y;
      }
      StoreProperty(x, TOrlixPropertyValue::SetLength(a, important));
      StoreProperty(y, TOrlixPropertyValue::SetLength(b, important));
      return true;
    }
    case osid_background_color:
    case osid_border_top_color:
    case osid_border_right_color:
    case osid_border_bottom_color:
    case osid_border_left_color:
    case osid_outline_color:
    case osid_color: {
      // For the color property itself currentcolor can only mean the parent's color, so it is
      // stored as inherit; the other color properties pass it to ParseColor.
      if (id == osid_color && TokenIdentText(single) == "currentcolor") {
        StoreInherit(osid_color, important);
        return true;
      }
      TOrlixWebColor c;
      if (ParseColor(single, c)) StoreProperty(id, TOrlixPropertyValue::SetColor(c, important));
      return true;
    }
    case osid_text_decoration_color:
    case osid_text_emphasis_color: {
      TOrlixWebColor c;
      if (ParseColorOrAuto(single, c)) StoreProperty(id, TOrlixPropertyValue::SetColor(c, important));
      return true;
    }
    case osid_border_top_width:
    case osid_border_right_width:
    case osid_border_bottom_width:
    case osid_border_left_width:
    case osid_outline_width: {
      TOrlixCssLength w;
      if (ParseBorderWidth(single, w)) StoreProperty(id, TOrlixPropertyValue::SetLength(w, important));
      return true;
    }
    case osid_outline_style: {
      int32_t k = 0;
      if (ParseKeyword(single, k, BorderStyleKeywords(), 0))
        StoreProperty(id, TOrlixPropertyValue::SetKeyword(k, important));
      return true;
    }
    case osid_list_style_image: {
      std::string url;
      if (!ParseImageUrl(single, url)) return true;
      StoreProperty(id, TOrlixPropertyValue::SetString(url, important));
      // The base URL travels beside the image under its own id, with the same importance, so that
      // a relative address can still be resolved after blocks from different sources are combined.
      StoreProperty(osid_list_style_image_baseurl, TOrlixPropertyValue::SetString(baseUrl, important));
      return true;
    }
    case osid_font_family: {
      std::string families;
      if (ParseFontFamilyList(tokens, 0, families))
        StoreProperty(id, TOrlixPropertyValue::SetString(families, important));
      return true;
    }
    case osid_content:
      // A content value that is none of these is dropped, like one that fails to parse; one that a
      // var() call gave is thereby invalid at computed-value time, and content stays normal.
      if (IsValidContentValue(tokens))
        StoreProperty(id, TOrlixPropertyValue::SetString(CssTokensToString(tokens, 0, -1, true), important));
      return true;
    case osid_text_emphasis_style:
    case osid_cursor:
    case osid_transform:
    case osid_transform_origin:
      StoreProperty(id, TOrlixPropertyValue::SetString(CssTokensToString(tokens, 0, -1, true), important));
      return true;
    case osid_counter_reset:
    case osid_counter_increment: {
      std::vector<std::string> list;
      // Each token becomes one string, so counter names and their numbers alternate in the list as
      // they were written.
      for (const auto& t : tokens) list.push_back(CssTokenToString(*t, true));
      StoreProperty(id, TOrlixPropertyValue::SetStringList(std::move(list), important));
      return true;
    }
    case osid_flex_grow:
    case osid_flex_shrink:
      if (single != nullptr && single->Kind == ctkNumber && single->Number >= 0) {
        StoreProperty(id, TOrlixPropertyValue::SetNumber(single->Number, important));
      }
      return true;
    case osid_opacity:
      if (single != nullptr && single->Kind == ctkNumber) {
        StoreProperty(id, TOrlixPropertyValue::SetNumber(std::clamp(single->Number, 0.0f, 1.0f), important));
      } else if (single != nullptr && single->Kind == ctkPercentage) {
        // A percentage token holds its number on the 0 to 100 scale: 50% is stored as 0.5, and
        // 150% is clamped to 100 and stored as 1.
        StoreProperty(id, TOrlixPropertyValue::SetNumber(std::clamp(single->Number, 0.0f, 100.0f) / 100.0f, important));
      }
      return true;
    case osid_order:
      if (single != nullptr && single->Kind == ctkNumber && !single->IsNumberType) {
        // 2147483520 is the largest float below 2 to the power 31, so the conversion to int32_t
        // below cannot overflow.
        const float n = std::clamp(single->Number, -2147483520.0f, 2147483520.0f);
        StoreProperty(id, TOrlixPropertyValue::SetKeyword(static_cast<int32_t>(std::nearbyint(n)), important));
      }
      return true;
    case osid_font_weight: {
      TOrlixCssLength w;
      if (ParseFontWeight(single, w)) StoreProperty(id, TOrlixPropertyValue::SetLength(w, important));
      return true;
    }
    case osid_aspect_ratio: {
      float r = 0;
      if (ParseAspectRatio(tokens, r)) StoreProperty(id, TOrlixPropertyValue::SetNumber(r, important));
      return true;
    }
    case osid_text_decoration_line:
      StoreProperty(id, TOrlixPropertyValue::SetKeyword(
                            ParseBitMask(tokens, "none;underline;overline;line-through", false), important));
      return true;
    case osid_text_emphasis_position:
      StoreProperty(id,
                    TOrlixPropertyValue::SetKeyword(ParseBitMask(tokens, "over;under;left;right", true), important));
      return true;
    case osid_align_items:
    case osid_align_self:
    case osid_justify_items:
    case osid_justify_self: {
      int32_t v = 0;
      if (ParseAlignment(id, tokens, v)) StoreProperty(id, TOrlixPropertyValue::SetKeyword(v, important));
      return true;
    }
    default:
      break;
  }
  // These helpers come last, for ids that neither the slot table nor the switch handles. If both
  // decline, false sends ParseProperty on to the properties kept as text.
  if (ParseShorthandProperty(*this, id, tokens, baseUrl, important)) return true;
  if (ParseGridProperty(*this, id, tokens, important)) return true;
  return false;
}

namespace {
// The keyword list whose index a keyword-valued length of this property holds.
std::string LengthKeywords(int32_t id) {
  // The length rules supply their own lists. The fixed lists below must keep the word order used
  // when those properties are parsed, or a printed keyword would differ from the declared one.
  for (const TLengthRule& rule : kLengthRules) {
    if (rule.Id == id) return rule.Keywords;
  }
  if (id == osid_font_weight) return std::string(kFontWeightKeywords);
  if (id == osid_background_size) return "auto;cover;contain";
  if (id == osid_background_position_x || id == osid_background_position_y) return std::string(kPositionKeywords);
  if (id == osid_grid_template_columns || id == osid_grid_template_rows) return "auto;min-content;max-content";
  if (id == osid_grid_column_start || id == osid_grid_column_end || id == osid_grid_row_start ||
      id == osid_grid_row_end) {
    return "auto";
  }
  return std::string();
}

// An index outside the list is printed as a decimal number, so an unexpected value stays visible
// in the text: index 12 in a list of three words gives "12".
std::string ListWord(const std::string& list, int32_t index) {
  std::vector<std::string> words;
  SplitTokens(list, words, ";", "", "");
  if (index >= 0 && static_cast<size_t>(index) < words.size()) return words[static_cast<size_t>(index)];
  return std::to_string(index);
}
}  // namespace

// Produces text for reading, not CSS to parse back: strings are quoted without escaping, raw
// tokens carry a prefix, and a keyword without a known list appears as its number.
std::string PropertyValueToText(int32_t id, const TOrlixPropertyValue& v) {
  const std::string keywords = LengthKeywords(id);
  auto lengthText = [&keywords](const TOrlixCssLength& l) -> std::string {
    // Indexed by the numeric value of Units, so the order here must follow that enumeration. A
    // unit past the end prints as a bare number.
    static const char* const kUnits[] = {"",   "%",   "in",  "cm",  "mm",   "em",    "ex",    "pt",
                                         "pc", "px",  "vw",  "vh",  "vmin", "vmax",  "rem",   "ch",
                                         "fr", "cqw", "cqh", "cqi", "cqb",  "cqmin", "cqmax", ""};
    // The marker is itself a predefined value, so it has to be tested before the general case
    // looks it up as a keyword.
    if (l.IsPredefined() && l.GetPredef() == GridMinMaxMarker) return "minmax";
    if (l.IsPredefined())
      return keywords.empty() ? "keyword#" + std::to_string(l.GetPredef()) : ListWord(keywords, l.GetPredef());
    if (l.IsMath()) {
      static const char* const kNames[] = {"", "min", "max", "clamp"};
      std::string s = std::string(kNames[l.MathKind]) + "(";
      for (int32_t i = 0; i < l.ArgCount; ++i) {
        // The first argument sits in Value and CalcPercent and the others in the Arg arrays,
        // shifted by one. A max with 10 and 50 in the first pair and 200 and 0 in the arrays
        // prints as max(calc(50% + 10px), calc(0% + 200px)).
        const float px = i == 0 ? l.Value : l.ArgPx[i - 1];
        const float pct = i == 0 ? l.CalcPercent : l.ArgPercent[i - 1];
        if (i > 0) s += ", ";
        s += "calc(" + FloatText(pct) + "% + " + FloatText(px) + "px)";
      }
      return s + ")";
    }
    if (l.IsCalc()) return "calc(" + FloatText(l.CalcPercent) + "% + " + FloatText(l.Value) + "px)";
    const size_t u = static_cast<size_t>(l.Units);
    return FloatText(l.Value) + (u < std::size(kUnits) ? kUnits[u] : "");
  };
  switch (v.Kind) {
    case pvkNone:
      return "";
    case pvkInherit:
      return "inherit";
    case pvkInitial:
      return "initial";
    case pvkUnset:
      return "unset";
    case pvkInteger: {
      // outline-style is parsed with the border style list, so its index is read back from that
      // same list.
      const std::string list = id == osid_outline_style ? std::string(kBorderStyleKeywords) : GetKeywordList(id);
      return list.empty() ? std::to_string(v.IntValue()) : ListWord(list, v.IntValue());
    }
    case pvkIntegerList: {
      std::string s;
      const std::string& list = GetKeywordList(id);
      for (int32_t i : v.IntList()) {
        s += s.empty() ? "" : ", ";
        if (id == osid_background_repeat)
          s += BackgroundRepeatText(i);
        else
          s += list.empty() ? std::to_string(i) : ListWord(list, i);
      }
      return s;
    }
    case pvkLength:
      // A lone predefined length on these two properties stands for none. Inside a track list a
      // predefined length goes through lengthText and names a track keyword instead.
      if ((id == osid_grid_template_columns || id == osid_grid_template_rows) && v.Length().IsPredefined())
        return "none";
      return lengthText(v.Length());
    case pvkLengthList: {
      std::string s;
      for (const auto& l : v.LengthList()) s += (s.empty() ? "" : " ") + lengthText(l);
      return s;
    }
    case pvkNumber:
      return FloatText(v.NumValue());
    case pvkColor:
      return v.Color().IsCurrentColor ? "currentcolor" : "#" + v.Color().ToHex();
    case pvkString:
      return "\"" + v.Text() + "\"";
    case pvkStringList: {
      std::string s;
      for (const auto& t : v.StringList()) s += (s.empty() ? "" : " ") + t;
      return s;
    }
    case pvkSizeList: {
      std::string s;
      for (const auto& z : v.SizeList())
        s += (s.empty() ? "" : ", ") + lengthText(z.Width) + " " + lengthText(z.Height);
      return s;
    }
    case pvkTokens:
      // Packed values print through their own ToString, because their ordinary token list is
      // empty.
      return std::string(v.HasVar     ? "tokens[var] "
                         : v.Deferred ? "tokens[deferred] "
                                      : "tokens ") +
             (v.PackedTokens() != nullptr ? v.PackedTokens()->ToString(true)
                                          : CssTokensToString(v.Tokens(), 0, -1, true));
  }
  return "";
}
