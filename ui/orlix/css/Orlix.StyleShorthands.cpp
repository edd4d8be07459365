/*
 * Turns the token lists of CSS shorthands, and of the comma-separated background properties, into
 * longhand values stored in a style. ParseShorthandProperty picks the parser by property id.
 * Nearly every parser reads its whole token list into locals that start at the initial values,
 * returns without storing when a token does not fit, and writes the longhands at the end. Where
 * several longhands belong together they pass through TLonghands, which hands them to the style in
 * one call. Keywords are stored as their position in the semicolon-separated lists at the top, so
 * those lists and the bare numbers used as defaults must change together.
 */
#include "ui/orlix/css/Orlix.StyleShorthands.h"

#include <new>
#include <span>
#include <vector>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/css/Orlix.StyleComposite.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleValues.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

using TValue = TOrlixPropertyValue;

// The position is the stored value: border-box 0, padding-box 1, content-box 2. ParseBackground
// writes its defaults for origin (1) and clip (0) as plain numbers that rely on this order.
constexpr std::string_view kBoxKeywords = "border-box;padding-box;content-box";
constexpr std::string_view kListStyleTypes =
    "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
    "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;upper-latin;"
    "upper-roman";
// ParseFont takes position 3, medium, as the size when the shorthand names a system font.
constexpr std::string_view kFontSizeKeywords = "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger";
constexpr std::string_view kFlexBasisKeywords = "auto;content;fit-content;min-content;max-content";
constexpr std::string_view kRepeatKeywords = "repeat;repeat-x;repeat-y;no-repeat;space;round";
// The same words as in kRepeatKeywords but at other positions (space is 1 here and 4 there), so an
// index from one list means nothing in the other.
constexpr std::string_view kRepeatAxisWords = "repeat;space;round;no-repeat";
constexpr std::string_view kAttachmentKeywords = "scroll;fixed";
constexpr std::string_view kListPositions = "inside;outside";
constexpr std::string_view kNormal = "normal";
// ParseTextDecoration turns positions 1 to 3 into bits 0 to 2 of a mask; none at 0 has no bit. A
// new line name must go at the end to keep the bits of the others.
constexpr std::string_view kLineKeywords = "none;underline;overline;line-through";

// A <repeat-style> at layer[j]: one keyword, or two of the axis words (x then y); j is moved past
// it.
bool ParseRepeatStyle(TOrlixCssTokenSpan layer, int32_t& j, int32_t& value) {
  const size_t at = static_cast<size_t>(j);
  if (at >= layer.size()) return false;
  const TOrlixIdentText first = TokenIdentText(layer[at].get());
  const int32_t x = IndexedKeywords<kRepeatAxisWords>().Find(first);
  const int32_t y =
      at + 1 < layer.size() ? IndexedKeywords<kRepeatAxisWords>().Find(TokenIdentText(layer[at + 1].get())) : -1;
  // The pair is tried before the single keyword, because repeat, space, round and no-repeat can
  // start either form. For "repeat space" x is 0 and y is 1, and j moves by 2. In "repeat-x space"
  // the first word is no axis word, so only repeat-x is taken and the caller has to deal with the
  // rest.
  if (x >= 0 && y >= 0) {
    value = MakeBackgroundRepeat(uint8_t(x), uint8_t(y));
    j += 2;
    return true;
  }
  const int32_t k = IndexedKeywords<kRepeatKeywords>().Find(first);
  // On failure neither j nor value has been touched, so a caller may go on to try the same token
  // as something else.
  if (k < 0) return false;
  value = k;
  ++j;
  return true;
}
constexpr std::string_view kDecorationStyles = "solid;double;dotted;dashed;wavy";
constexpr std::string_view kThicknessKeywords = "auto;from-font";
constexpr std::string_view kFlexDirections = "row;row-reverse;column;column-reverse";
constexpr std::string_view kFlexWraps = "nowrap;wrap;wrap-reverse";

// Box rule: the index of the value for each side (top, right, bottom, left) of n values (1 to 4).
constexpr uint8_t kBoxIndex[5][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};

// The longhands one shorthand sets, gathered in the order they are written and stored together
// (as that many single stores in that order would; an id may come twice). The values are made in
// place; a full gatherer stores what it holds first, and what is never stored is released.
template <size_t N>
class TLonghands {
 public:
  TLonghands(TOrlixStyle& style, bool important) : FStyle(style), FImportant(important) {}
  TLonghands(const TLonghands&) = delete;
  TLonghands& operator=(const TLonghands&) = delete;
  ~TLonghands() { Release(); }

  // Any value; it may own a payload or a list block.
  void Add(int32_t id, TValue&& value) {
    // The count is raised only after the value is built, so a constructor that throws leaves no
    // half-made value for Release to destroy. Slot may first store and release a full batch, which
    // happens before the new value is moved in. The value carries its own importance; FImportant
    // is used only by the four methods below.
    new (Slot(id)) TValue(std::move(value));
    ++FCount;
    FMayOwn = true;
  }
  // These make a value that owns nothing right in its slot (no moved-from temporary).
  void Keyword(int32_t id, int32_t k) {
    void* slot = Slot(id);
    new (slot) TValue(TValue::SetKeyword(k, FImportant));
    ++FCount;
  }
  void Length(int32_t id, const TOrlixCssLength& l) {
    void* slot = Slot(id);
    new (slot) TValue(TValue::SetLength(l, FImportant));
    ++FCount;
  }
  void Color(int32_t id, const TOrlixWebColor& c) {
    void* slot = Slot(id);
    new (slot) TValue(TValue::SetColor(c, FImportant));
    ++FCount;
  }
  void Number(int32_t id, float f) {
    void* slot = Slot(id);
    new (slot) TValue(TValue::SetNumber(f, FImportant));
    ++FCount;
  }
  void Store() {
    // StoreLonghands reads the ids and values as parallel arrays in the order they were added.
    // Releasing afterwards sets the count back to zero, so the gatherer can be filled again and
    // its destructor finds nothing left to do.
    FStyle.StoreLonghands(FIds, Values(), FCount);
    Release();
  }

 private:
  // The values are built by placement new in a plain byte buffer, so std::launder is needed to get
  // a valid pointer to them.
  TValue* Values() { return std::launder(reinterpret_cast<TValue*>(FStorage)); }
  // The slot of the next value, once it has room; it counts once the value is made in it.
  void* Slot(int32_t id) {
    // A batch that is full goes to the style here, before the parser has finished. A parser that
    // may still reject its input must therefore not add more than N values before its last check.
    if (FCount == N) Store();
    FIds[FCount] = id;
    return FStorage + sizeof(TValue) * FCount;
  }
  // A value that owns nothing has nothing for its destructor to do, so only a gatherer that was
  // handed other values (Add) runs them; a store may leave a value unmoved (the cascade kept the
  // one held), which then still owns what it held.
  void Release() {
    if (FMayOwn) {
      for (size_t i = 0; i < FCount; ++i) Values()[i].~TValue();
    }
    FCount = 0;
  }

  TOrlixStyle& FStyle;
  const bool FImportant;
  // Stays set once Add has run, even after a Store. That costs only some destructor calls that do
  // nothing for values that own nothing.
  bool FMayOwn = false;
  size_t FCount = 0;
  int32_t FIds[N];
  // Raw bytes rather than an array of TValue, so that no value is constructed for a slot that is
  // never filled.
  alignas(TValue) unsigned char FStorage[N * sizeof(TValue)];
};

// n is 1 to 4 (the count ParseLengthList gives).
void AddBoxLengths(TLonghands<8>& out, const int32_t (&ids)[4], const TOrlixCssLength* values, size_t n) {
  // A count above 4 falls back to row 0, which repeats the first value, so the index stays inside
  // the table. With n = 2 the row is 0, 1, 0, 1: "10px 20px" gives the first and third id 10px,
  // the second and fourth 20px.
  const uint8_t(&index)[4] = kBoxIndex[n <= 4 ? n : 0];
  for (int side = 0; side < 4; ++side) out.Length(ids[side], values[index[side]]);
}

bool IsGradientName(std::string_view name) {
  for (std::string_view g : {"linear-gradient", "repeating-linear-gradient", "radial-gradient",
                             "repeating-radial-gradient", "conic-gradient", "repeating-conic-gradient"}) {
    if (name == g || SameTextLower(name, g)) return true;  // most are written in lower case
  }
  return false;
}

// url(...) as ParseCssUrl takes it (an url token, or url()/src() around one string), without
// making the url's text.
bool IsUrlToken(const TOrlixCssToken* t) {
  if (t->Kind == ctkUrl) return true;
  if (t->Kind != ctkFunctionBlock || !(SameTextLower(t->Value, "url") || SameTextLower(t->Value, "src"))) return false;
  const TOrlixCssToken* arg = nullptr;
  // Whitespace around the argument is skipped, and a second argument of any kind makes the answer
  // false. With no argument at all arg stays null, which is refused as well.
  for (const auto& c : t->Children) {
    if (c->Kind == ctkWhitespace) continue;
    if (arg != nullptr) return false;
    arg = c.get();
  }
  return arg != nullptr && arg->Kind == ctkString;
}

bool IsBackgroundImageToken(const TOrlixCssToken* t) {
  if (t == nullptr) return false;
  // An ident is settled here: none is the one word that counts as an image, and any other is left
  // for the colour, position and keyword tests of ParseBackground.
  if (t->Kind == ctkIdent) return TokenIdentText(t) == "none";
  if (IsUrlToken(t)) return true;
  return t->Kind == ctkFunctionBlock && IsGradientName(t->Value);
}

// Makes one word of a space-separated list that can be split again. A word without spaces or
// quotes stays bare; others, the empty one included, are wrapped in double quotes with inner
// quotes doubled, so a"b becomes "a""b". The result is never empty, which ParseTextEmphasis relies
// on to place its separators.
std::string QuoteWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \"") == std::string::npos) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// ParseColorOrAuto for a token whose ident text (empty for other tokens) is at hand: a colour
// name is looked up without folding it again.
bool ParseColorOrAuto(const TOrlixCssToken* t, const TOrlixIdentText& ident, TOrlixWebColor& color) {
  // Tokens that are no ident, such as a hash or a colour function, still need the full colour
  // parser. For idents, auto and currentcolor both give the current colour, and only then is the
  // name looked up.
  if (ident.empty()) return ParseColor(t, color);
  if (ident == "auto" || ident == "currentcolor") {
    color = TOrlixWebColor::CurrentColor;
    return true;
  }
  return TOrlixWebColor::FromName(ident, color);
}

// The first value of a position as ParsePosition reads it, for a token whose ident text (empty
// for other tokens) is at hand.
bool ReadPositionStart(const TOrlixCssToken* t, const TOrlixIdentText& ident, TOrlixCssLength& first) {
  if (ident.empty()) return ParseLength(t, first, 3, IndexedKeywords<kPositionKeywords>());
  const int32_t k = IndexedKeywords<kPositionKeywords>().Find(ident);
  if (k < 0) return false;
  first = TOrlixCssLength::MakePredefined(k);
  return true;
}

// Accepts null, so ParseFlex can pass on whatever ValueTokenAt returned. Only a plain number
// counts: a length or a percentage is another token kind and is left to ParseFlexBasis.
bool IsNonNegativeNumber(const TOrlixCssToken* t) { return t != nullptr && t->Kind == ctkNumber && t->Number >= 0; }

bool ParseFlexBasis(const TOrlixCssToken* t, TOrlixCssLength& basis) {
  return ParseLength(t, basis, 19, IndexedKeywords<kFlexBasisKeywords>());
}

}  // namespace

// Works layer by layer, filling one entry per layer in every list, and stores only after the last
// layer has been read. A token that fits nowhere, or a component given twice, makes it return
// early, and then the style keeps what it had before.
void ParseBackground(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  TOrlixWebColor color = TOrlixWebColor::Transparent;
  // the comma-separated layers, read in place
  const TOrlixCssToken* const data = tokens.data();
  // One layer more than there are commas, so n is at least 1. Only top-level tokens are counted:
  // the commas inside a gradient are children of its function token.
  size_t n = 1;
  for (size_t i = 0; i < tokens.size(); ++i) n += data[i].Kind == ',' ? 1 : 0;
  // the image of each layer, views into tokens until the stored copy is made
  constexpr size_t kInlineLayers = 4;
  // Up to four layers need no heap allocation for their images; beyond that the vector takes over.
  // Either way images points to n tokens that live until the end of the function.
  TOrlixCssToken inlineImages[kInlineLayers];
  std::vector<TOrlixCssToken> moreImages;
  TOrlixCssToken* images = inlineImages;
  if (n > kInlineLayers) {
    moreImages.resize(n);
    images = moreImages.data();
  }
  // The seven layer lists share one block: x then y in its lengths; repeat, attachment, origin
  // and clip in its ints.
  TOrlixListMaker lists(4 * n, 2 * n, n);
  // Each list is a run of n entries. With two layers the lengths hold x at 0 and 1 and y at 2 and
  // 3, and the ints hold repeat at 0 and 1, attachment at 2 and 3, origin at 4 and 5, clip at 6
  // and 7. The offsets given to LengthList and IntList when storing must match these.
  const std::span<TOrlixCssLength> xs = lists.Lengths().first(n), ys = lists.Lengths().subspan(n);
  const std::span<TOrlixCssSize> sizes = lists.Sizes();
  const std::span<int32_t> repeats = lists.Ints().first(n), attachments = lists.Ints().subspan(n, n),
                           origins = lists.Ints().subspan(2 * n, n), clips = lists.Ints().subspan(3 * n);
  const TOrlixCssLength initialPosition = TOrlixCssLength::Make(0, cssUnitsPercentage);
  const TOrlixCssLength autoLength = TOrlixCssLength::MakePredefined(0);
  size_t layerStart = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t layerEnd = layerStart;
    while (layerEnd < tokens.size() && data[layerEnd].Kind != ',') ++layerEnd;
    const TOrlixCssTokenSpan layer = tokens.subspan(layerStart, layerEnd - layerStart);
    // Steps over the comma. After the last layer this lies beyond the tokens, but the loop ends
    // before it is used.
    layerStart = layerEnd + 1;
    // A background has a single colour, which may stand only in the last layer. In "red,
    // url(a.png)" the word red finds no taker in the first layer and the whole declaration is
    // dropped.
    const bool isLast = i + 1 == n;
    TOrlixCssLength& x = xs[i];
    TOrlixCssLength& y = ys[i];
    TOrlixCssSize& size = sizes[i];
    x = y = initialPosition;
    size = TOrlixCssSize::Make(autoLength, autoLength);
    // Position 0 in their lists: repeat, scroll and border-box. The origin on the next line starts
    // at 1, padding-box, so origin and clip differ unless a box keyword is given.
    repeats[i] = attachments[i] = clips[i] = 0;
    origins[i] = 1;
    bool hasColor = false, hasImage = false, hasPosition = false, hasRepeat = false, hasAttachment = false,
         hasOrigin = false, hasClip = false;
    int32_t j = 0;
    while (static_cast<size_t>(j) < layer.size()) {
      const TOrlixCssToken* t = layer[static_cast<size_t>(j)].get();
      // The sets below are disjoint (no image and no keyword here is a colour, no keyword is in
      // two lists but the box one), so testing the image first and looking each ident up once,
      // only in the lists it may be in, takes what testing them in the written order would.
      const TOrlixIdentText ident = TokenIdentText(t);
      int32_t k = -1;
      TOrlixCssLength first;  // a position's first value, read here as the position reader would
      if (!hasImage && (ident.empty() ? IsBackgroundImageToken(t) : ident == "none")) {
        images[i] = *t;
        hasImage = true;
      } else if (isLast && !hasColor && ParseColor(t, color)) {
        hasColor = true;
      } else if (!hasPosition && ReadPositionStart(t, ident, first) &&
                 ParsePositionAndSize(layer, j, first, x, y, size)) {
        hasPosition = true;
        // The reader has already moved j past everything it took, possibly several tokens with a
        // size after a slash, so the step at the end of the loop must be skipped. The repeat
        // branch below does the same.
        continue;
      } else if (ident.empty()) {
        // A token that is no ident cannot be one of the keywords tested below, so nothing is left
        // that could take it.
        return;
      } else if (!hasRepeat && ParseRepeatStyle(layer, j, repeats[i])) {
        hasRepeat = true;
        continue;
      } else if (!hasAttachment && (k = IndexedKeywords<kAttachmentKeywords>().Find(ident)) >= 0) {
        attachments[i] = k;
        hasAttachment = true;
      } else if (!hasOrigin && (k = IndexedKeywords<kBoxKeywords>().Find(ident)) >= 0) {
        // The first box keyword sets both origin and clip, and a second one replaces the clip
        // alone. "content-box" gives 2 and 2, "padding-box content-box" gives origin 1 and clip 2,
        // and a third box keyword is refused.
        origins[i] = clips[i] = k;
        hasOrigin = true;
      } else if (!hasClip && (k = IndexedKeywords<kBoxKeywords>().Find(ident)) >= 0) {
        clips[i] = k;
        hasClip = true;
      } else {
        return;
      }
      ++j;
    }
    // A layer without an image still needs an entry, so that entry i of the image list and of the
    // other lists belong to the same layer.
    if (!hasImage) {
      images[i] = TOrlixCssToken(ctkIdent, "none");
      images[i].SetText("none");
    }
  }
  // Ten slots for exactly ten longhands, so nothing reaches the style before the Store at the end.
  // A longhand added to this list needs a larger N to keep it one store.
  TLonghands<10> out(style, important);
  out.Color(osid_background_color, color);
  out.Add(osid_background_image, TValue::SetTokens(TOrlixCssTokenSpan(images, n), important, false));
  out.Add(osid_background_image_baseurl, TValue::SetString(baseUrl, important));
  out.Add(osid_background_position_x, lists.LengthList(0, n, important));
  out.Add(osid_background_position_y, lists.LengthList(n, n, important));
  out.Add(osid_background_size, lists.SizeList(0, n, important));
  out.Add(osid_background_repeat, lists.IntList(0, n, important));
  out.Add(osid_background_attachment, lists.IntList(n, n, important));
  out.Add(osid_background_origin, lists.IntList(2 * n, n, important));
  out.Add(osid_background_clip, lists.IntList(3 * n, n, important));
  out.Store();
}

void ParseBackgroundImage(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  std::vector<TOrlixCssToken> images;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    // Each layer has to be exactly one token, since a url or a gradient with its arguments is a
    // single token. One layer of another size drops the whole list.
    if (layer.size() != 1) return;
    images.push_back(*layer[0]);
  }
  TLonghands<2> out(style, important);
  out.Add(osid_background_image, TValue::SetTokens(TOrlixCssTokenSpan(images.data(), images.size()), important, false));
  out.Add(osid_background_image_baseurl, TValue::SetString(baseUrl, important));
  out.Store();
}

// Reads one keyword per layer for the repeat, attachment, origin and clip properties and stores
// their positions as an int list. An id without a keyword list stores nothing.
void ParseBackgroundKeywords(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  const std::string& list = GetKeywordList(id);
  if (list.empty()) return;
  std::vector<int32_t> values;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    int32_t k = 0, j = 0;
    if (id == osid_background_repeat) {
      // Repeat is the exception that may take two words per layer, so it has its own reader, and
      // comparing j with the layer size refuses whatever is left behind the words it took.
      if (!ParseRepeatStyle(layer, j, k) || static_cast<size_t>(j) != layer.size()) return;
    } else if (layer.size() != 1 || !ParseKeyword(layer[0].get(), k, list, 0)) {
      return;
    }
    values.push_back(k);
  }
  style.StoreProperty(id, TValue::SetIntList(values, important));
}

void ParseBackgroundPosition(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  std::vector<TOrlixCssLength> xs, ys;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    int32_t j = 0;
    TOrlixCssLength x, y;
    // ParsePosition stops where the position ends, so a layer with tokens left over is refused,
    // and with it the whole declaration. x and y are pushed together, which keeps both lists at
    // one entry per layer.
    if (!ParsePosition(layer, j, x, y, true) || static_cast<size_t>(j) != layer.size()) return;
    xs.push_back(x);
    ys.push_back(y);
  }
  TLonghands<2> out(style, important);
  out.Add(osid_background_position_x, TValue::SetLengthList(xs, important));
  out.Add(osid_background_position_y, TValue::SetLengthList(ys, important));
  out.Store();
}

void ParseBackgroundSizes(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  std::vector<TOrlixCssSize> sizes;
  for (TOrlixCssTokenSpan layer : SplitTokensByComma(tokens)) {
    int32_t j = 0;
    TOrlixCssSize size;
    // As for positions, the size must use up its layer; a single bad layer leaves the stored
    // property as it was.
    if (!ParseBackgroundSize(layer, j, size) || static_cast<size_t>(j) != layer.size()) return;
    sizes.push_back(size);
  }
  style.StoreProperty(osid_background_size, TValue::SetSizeList(sizes, important));
}

void ParseBorder(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  TOrlixCssLength width;
  int32_t borderStyle = 0;
  TOrlixWebColor color;
  // Parsing comes first and fills all three values, so a bad border leaves the twelve longhands
  // alone. A part the author left out is still written, with the value the parser gave it, and so
  // replaces an earlier declaration of that part.
  if (!ParseBorderShorthand(tokens, width, borderStyle, color)) return;
  TLonghands<12> out(style, important);
  for (int32_t id : {osid_border_left_width, osid_border_right_width, osid_border_top_width, osid_border_bottom_width})
    out.Length(id, width);
  for (int32_t id : {osid_border_left_style, osid_border_right_style, osid_border_top_style, osid_border_bottom_style})
    out.Keyword(id, borderStyle);
  for (int32_t id : {osid_border_left_color, osid_border_right_color, osid_border_top_color, osid_border_bottom_color})
    out.Color(id, color);
  out.Store();
}

void ParseOutline(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  TOrlixCssLength width;
  int32_t borderStyle = 0;
  TOrlixWebColor color;
  // The outline takes the same grammar as a border, but has one width, style and colour in place
  // of four of each.
  if (!ParseBorderShorthand(tokens, width, borderStyle, color)) return;
  TLonghands<3> out(style, important);
  out.Length(osid_outline_width, width);
  out.Keyword(osid_outline_style, borderStyle);
  out.Color(osid_outline_color, color);
  out.Store();
}

void ParseBorderSide(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, bool important) {
  TOrlixCssLength width;
  int32_t borderStyle = 0;
  TOrlixWebColor color;
  if (!ParseBorderShorthand(tokens, width, borderStyle, color)) return;
  // width, style and colour of the side, without building their names
  static const int32_t kSides[4][4] = {
      {osid_border_top, osid_border_top_width, osid_border_top_style, osid_border_top_color},
      {osid_border_right, osid_border_right_width, osid_border_right_style, osid_border_right_color},
      {osid_border_bottom, osid_border_bottom_width, osid_border_bottom_style, osid_border_bottom_color},
      {osid_border_left, osid_border_left_width, osid_border_left_style, osid_border_left_color}};
  // The first column is the shorthand's id and the others its longhands. An id that is not in the
  // table matches no row and nothing is stored.
  for (const auto& side : kSides) {
    if (side[0] != id) continue;
    TLonghands<3> out(style, important);
    out.Length(side[1], width);
    out.Keyword(side[2], borderStyle);
    out.Color(side[3], color);
    out.Store();
  }
}

void ParseBorderRadius(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  // The corners run clockwise from the top left, so the box rule applies to them as it does to the
  // sides from the top. Both tables must keep the same order, or the x and y radii of one corner
  // would come from different values.
  static const int32_t kX[4] = {osid_border_top_left_radius_x, osid_border_top_right_radius_x,
                                osid_border_bottom_right_radius_x, osid_border_bottom_left_radius_x};
  static const int32_t kY[4] = {osid_border_top_left_radius_y, osid_border_top_right_radius_y,
                                osid_border_bottom_right_radius_y, osid_border_bottom_left_radius_y};
  size_t slash = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Splits at the first slash: horizontal radii before it, vertical ones after it. When there is
    // none, slash keeps the token count, which is how the case below is told apart.
    if (tokens[i]->Kind == '/') {
      slash = i;
      break;
    }
  }
  TOrlixCssLength xs[4], ys[4];
  TLonghands<8> out(style, important);
  if (slash == tokens.size()) {
    const int32_t n = ParseLengthList(tokens, xs, 19, "");
    if (n < 1) return;
    AddBoxLengths(out, kX, xs, static_cast<size_t>(n));
    // Without a slash the same values serve both axes, so the corners are round.
    AddBoxLengths(out, kY, xs, static_cast<size_t>(n));
    out.Store();
    return;
  }
  const int32_t nx = ParseLengthList(tokens.first(slash), xs, 19, "");
  const int32_t ny = ParseLengthList(tokens.subspan(slash + 1), ys, 19, "");
  // Both parts must give at least one length. "10px 20px / 5px" gives x radii of 10, 20, 10 and
  // 20px and a y radius of 5px at every corner.
  if (nx < 1 || ny < 1) return;
  AddBoxLengths(out, kX, xs, static_cast<size_t>(nx));
  AddBoxLengths(out, kY, ys, static_cast<size_t>(ny));
  out.Store();
}

void ParseListStyle(TOrlixStyle& style, TOrlixCssTokenSpan tokens, const std::string& baseUrl, bool important) {
  // The defaults are positions in the lists above: disc is 2 among the types and outside is 1
  // among the positions.
  int32_t type = 2, position = 1;
  std::string image;
  int32_t noneCount = 0;
  bool hasType = false, hasPosition = false, hasImage = false;
  for (const auto& t : tokens) {
    int32_t k = 0;
    // The word none may mean the type or the image, so it is only counted here and resolved after
    // the loop, once it is known which of the two were given. It must be tested before the types,
    // whose list also holds none.
    if (TokenIdentText(t.get()) == "none") {
      ++noneCount;
    } else if (!hasType && ParseKeyword(t.get(), k, IndexedKeywords<kListStyleTypes>(), 0)) {
      type = k;
      hasType = true;
    } else if (!hasPosition && ParseKeyword(t.get(), k, IndexedKeywords<kListPositions>(), 0)) {
      position = k;
      hasPosition = true;
    } else if (!hasImage && ParseImageUrl(t.get(), image)) {
      hasImage = true;
    } else {
      return;
    }
  }
  // One none fills whichever of type and image is missing. "none url(a.png)" gives type none with
  // the image kept, "square none" keeps the square and has no image, and "none" alone clears both.
  // With type and image both given it has nothing to stand for, so the declaration is refused.
  if (noneCount == 1) {
    if (hasType && hasImage) return;
    if (!hasType) type = 0;
  } else if (noneCount == 2) {
    // Two take both places, so neither a type nor an image may be given beside them; a position
    // still may.
    if (hasType || hasImage) return;
    type = 0;
  } else if (noneCount > 2) {
    return;
  }
  TLonghands<4> out(style, important);
  out.Keyword(osid_list_style_type, type);
  out.Keyword(osid_list_style_position, position);
  out.Add(osid_list_style_image, TValue::SetString(std::move(image), important));
  out.Add(osid_list_style_image_baseurl, TValue::SetString(baseUrl, important));
  out.Store();
}

void ParseFont(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  // Every longhand starts from its default and is written at the end, so "font: 12px Arial" also
  // resets style, variant, weight and line height set by earlier declarations.
  int32_t fontStyle = 0, variant = 0;
  TOrlixCssLength weight = TOrlixCssLength::MakePredefined(0);
  TOrlixCssLength size = TOrlixCssLength::MakePredefined(3);
  TOrlixCssLength lineHeight = TOrlixCssLength::MakePredefined(0);
  std::string family;
  const TOrlixCssToken* single = tokens.size() == 1 ? tokens[0].get() : nullptr;
  // A single word may name a system font. The name is kept as the family and the other longhands
  // get their defaults; any other single token goes through the normal path, where a size and a
  // family are both required.
  if (single != nullptr && (single->Kind == ctkString || single->Kind == ctkIdent) &&
      ListContains(single->Value, "caption;icon;menu;message-box;small-caption;status-bar", ';')) {
    family = single->Value;
  } else {
    int32_t index = 0;
    ParseFontPrefix(tokens, index, fontStyle, variant, weight);
    // The order is fixed: optional style, variant and weight, then the size, then a line height
    // behind a slash, then the family. In "bold 12px/1.5 Arial" index stands on 12px here, on the
    // slash next and on Arial at the end.
    if (!ParseLength(ValueTokenAt(tokens, index), size, 19, IndexedKeywords<kFontSizeKeywords>())) return;
    ++index;
    if (TokenDelimiter(ValueTokenAt(tokens, index)) == '/') {
      ++index;
      if (!ParseLength(ValueTokenAt(tokens, index), lineHeight, 7, IndexedKeywords<kNormal>())) return;
      ++index;
    }
    if (!ParseFontFamilyList(tokens, index, family)) return;
  }
  TLonghands<6> out(style, important);
  out.Keyword(osid_font_style, fontStyle);
  out.Keyword(osid_font_variant, variant);
  out.Length(osid_font_weight, weight);
  out.Length(osid_font_size, size);
  out.Length(osid_line_height, lineHeight);
  out.Add(osid_font_family, TValue::SetString(std::move(family), important));
  out.Store();
}

void ParseTextDecoration(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  TLonghands<8> out(style, important);
  // Written first so that the line is none when no token names one, as in "text-decoration: red".
  // A line value found later is added under the same id and, being stored after this one, takes
  // its place.
  out.Keyword(osid_text_decoration_line, 0);
  bool lineGiven = false, colorGiven = false, thicknessGiven = false, styleGiven = false;
  // The tokens no other longhand takes make the line value, read as a text-decoration-line
  // declaration of them alone would be: a lone CSS-wide keyword, else the mask of the line names.
  size_t lineCount = 0;
  const TOrlixCssToken* firstLine = nullptr;
  uint32_t lineMask = 0;
  for (const auto& t : tokens) {
    TOrlixWebColor color;
    TOrlixCssLength thickness;
    const TOrlixIdentText ident = TokenIdentText(t.get());
    // No line name is a colour, a thickness or a style, so the line names are looked up first.
    const int32_t line = ident.empty() ? -1 : IndexedKeywords<kLineKeywords>().Find(ident);
    int32_t k = -1;
    if (line < 0 && ParseColorOrAuto(t.get(), ident, color)) {
      out.Color(osid_text_decoration_color, color);
      colorGiven = true;
    } else if (line < 0 && ParseLength(t.get(), thickness, 19, IndexedKeywords<kThicknessKeywords>())) {
      out.Length(osid_text_decoration_thickness, thickness);
      thicknessGiven = true;
    } else if (line < 0 && !ident.empty() && (k = IndexedKeywords<kDecorationStyles>().Find(ident)) >= 0) {
      out.Keyword(osid_text_decoration_style, k);
      styleGiven = true;
    } else {
      k = line;
      if (k > 0) {
        lineGiven = true;
        // Underline gives 1, overline 2 and line-through 4, so "underline line-through" is stored
        // as 5. The word none is 0: it sets no bit and leaves lineGiven false.
        lineMask |= 1u << (k - 1);
      }
      // a line name is no CSS-wide keyword
      if (lineCount++ == 0 && line < 0) firstLine = t.get();
    }
  }
  if (lineCount != 0) {
    // A keyword such as inherit counts only when it is the one token left for the line. With more
    // of them, or with a real line name, the first text is not looked at and the mask is stored.
    const TOrlixIdentText first = TokenIdentText(lineCount == 1 ? firstLine : nullptr);
    if (first == "inherit")
      out.Add(osid_text_decoration_line, TValue::SetInherit(important));
    else if (first == "initial")
      out.Add(osid_text_decoration_line, TValue::SetInitial(important));
    else if (first == "unset")
      out.Add(osid_text_decoration_line, TValue::SetUnset(important));
    else
      out.Keyword(osid_text_decoration_line, static_cast<int32_t>(lineMask));
  }
  // What a missing part becomes depends on the line. "underline" starts a new decoration, with the
  // current colour, thickness auto and style solid. With no line drawn, as in "none" or "red",
  // each part not given is set to inherit. Thickness and style below follow the same rule.
  if (!colorGiven) {
    if (lineGiven)
      out.Color(osid_text_decoration_color, TOrlixWebColor::CurrentColor);
    else
      out.Add(osid_text_decoration_color, TValue::SetInherit(important));
  }
  if (!thicknessGiven) {
    if (lineGiven)
      out.Length(osid_text_decoration_thickness, TOrlixCssLength::MakePredefined(0));
    else
      out.Add(osid_text_decoration_thickness, TValue::SetInherit(important));
  }
  if (!styleGiven) {
    if (lineGiven)
      out.Keyword(osid_text_decoration_style, 0);
    else
      out.Add(osid_text_decoration_style, TValue::SetInherit(important));
  }
  out.Store();
}

void ParseTextEmphasis(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  std::vector<std::string> words;
  for (const auto& t : tokens) {
    TOrlixWebColor color;
    if (ParseColorOrAuto(t.get(), color)) {
      // Colours go to the style as they are met, without a gatherer, since nothing later in this
      // function rejects the declaration.
      style.StoreProperty(osid_text_emphasis_color, TValue::SetColor(color, important));
    } else if (t->Kind != ctkWhitespace) {
      words.push_back(t->Value);
    }
  }
  if (words.empty()) return;
  std::string text;
  // The words are joined with one space each, and quoting keeps a string that holds spaces as one
  // word: filled followed by the string "a b" becomes filled "a b".
  for (const auto& w : words) text += (text.empty() ? "" : " ") + QuoteWord(w);
  style.StoreProperty(osid_text_emphasis_style, TValue::SetString(text, important));
}

void ParseFlex(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  // These are the values for parts left out once a number or a basis is given, so "flex: 2" means
  // 2 1 0%. The single keywords override them below: initial gives 0 1 auto, auto gives 1 1 auto
  // and none gives 0 0 auto.
  float grow = 1, shrink = 1;
  TOrlixCssLength basis = TOrlixCssLength::Make(0, cssUnitsPercentage);
  // Position 0 of kFlexBasisKeywords is auto.
  const TOrlixCssLength autoBasis = TOrlixCssLength::MakePredefined(0);
  const TOrlixCssToken* t0 = ValueTokenAt(tokens, 0);
  const TOrlixCssToken* t1 = ValueTokenAt(tokens, 1);
  const TOrlixCssToken* t2 = ValueTokenAt(tokens, 2);
  TOrlixCssLength b;
  switch (tokens.size()) {
    case 1: {
      const TOrlixIdentText ident = TokenIdentText(t0);
      if (ident == "initial") {
        grow = 0;
        basis = autoBasis;
      } else if (ident == "auto") {
        basis = autoBasis;
      } else if (ident == "none") {
        grow = shrink = 0;
        basis = autoBasis;
      } else if (IsNonNegativeNumber(t0)) {
        grow = t0->Number;
      } else if (ParseFlexBasis(t0, b)) {
        basis = b;
      } else {
        return;
      }
      break;
    }
    case 2:
      // Two numbers are grow and shrink. Otherwise one of the two must be the basis, in either
      // order, and the number is the grow factor: "2 10px" and "10px 2" both give 2 1 10px.
      if (IsNonNegativeNumber(t0) && IsNonNegativeNumber(t1)) {
        grow = t0->Number;
        shrink = t1->Number;
      } else if (IsNonNegativeNumber(t0) && ParseFlexBasis(t1, b)) {
        grow = t0->Number;
        basis = b;
      } else if (ParseFlexBasis(t0, b) && IsNonNegativeNumber(t1)) {
        basis = b;
        grow = t1->Number;
      } else {
        return;
      }
      break;
    case 3:
      // The basis may stand last or first but not between the numbers. As the last of three values
      // a 0 without a unit can only be the basis, so it is accepted and stored as 0px.
      if (IsNonNegativeNumber(t0) && IsNonNegativeNumber(t1) &&
          ((t2->Kind == ctkNumber && t2->Number == 0) || ParseFlexBasis(t2, b))) {
        grow = t0->Number;
        shrink = t1->Number;
        basis = t2->Kind == ctkNumber ? TOrlixCssLength::Make(0, cssUnitsPx) : b;
      } else if (ParseFlexBasis(t0, b) && IsNonNegativeNumber(t1) && IsNonNegativeNumber(t2)) {
        basis = b;
        grow = t1->Number;
        shrink = t2->Number;
      } else {
        return;
      }
      break;
    default:
      return;
  }
  TLonghands<3> out(style, important);
  out.Number(osid_flex_grow, grow);
  out.Number(osid_flex_shrink, shrink);
  out.Length(osid_flex_basis, basis);
  out.Store();
}

void ParseFlexFlow(TOrlixStyle& style, TOrlixCssTokenSpan tokens, bool important) {
  // Position 0 is row and nowrap, the values for a part that is not given. The two word lists
  // share no word, so the parts may come in either order, while a second word of the same kind
  // matches neither branch and drops the declaration.
  int32_t direction = 0, wrap = 0;
  bool hasDirection = false, hasWrap = false;
  for (const auto& t : tokens) {
    int32_t k = 0;
    if (!hasDirection && ParseKeyword(t.get(), k, IndexedKeywords<kFlexDirections>(), 0)) {
      direction = k;
      hasDirection = true;
    } else if (!hasWrap && ParseKeyword(t.get(), k, IndexedKeywords<kFlexWraps>(), 0)) {
      wrap = k;
      hasWrap = true;
    } else {
      return;
    }
  }
  TLonghands<2> out(style, important);
  out.Keyword(osid_flex_direction, direction);
  out.Keyword(osid_flex_wrap, wrap);
  out.Store();
}

// The result tells only whether the id is handled here. It is true even when the parser refused
// the tokens and stored nothing, so it must not be read as a sign that the value was valid. Only
// the parsers that store an image need baseUrl, which they keep in a longhand beside it.
bool ParseShorthandProperty(TOrlixStyle& style, int32_t id, TOrlixCssTokenSpan tokens, const std::string& baseUrl,
                            bool important) {
  switch (id) {
    case osid_background:
      ParseBackground(style, tokens, baseUrl, important);
      return true;
    case osid_background_image:
      ParseBackgroundImage(style, tokens, baseUrl, important);
      return true;
    case osid_background_position:
      ParseBackgroundPosition(style, tokens, important);
      return true;
    case osid_background_size:
      ParseBackgroundSizes(style, tokens, important);
      return true;
    // These four share a parser because each is a list of keywords with one entry per layer; the
    // id picks the word list.
    case osid_background_repeat:
    case osid_background_attachment:
    case osid_background_origin:
    case osid_background_clip:
      ParseBackgroundKeywords(style, id, tokens, important);
      return true;
    case osid_border:
      ParseBorder(style, tokens, important);
      return true;
    case osid_border_top:
    case osid_border_right:
    case osid_border_bottom:
    case osid_border_left:
      ParseBorderSide(style, id, tokens, important);
      return true;
    case osid_border_radius:
      ParseBorderRadius(style, tokens, important);
      return true;
    case osid_outline:
      ParseOutline(style, tokens, important);
      return true;
    case osid_list_style:
      ParseListStyle(style, tokens, baseUrl, important);
      return true;
    case osid_font:
      ParseFont(style, tokens, important);
      return true;
    case osid_text_decoration:
      ParseTextDecoration(style, tokens, important);
      return true;
    case osid_text_emphasis:
      ParseTextEmphasis(style, tokens, important);
      return true;
    case osid_flex:
      ParseFlex(style, tokens, important);
      return true;
    case osid_flex_flow:
      ParseFlexFlow(style, tokens, important);
      return true;
    default:
      return false;
  }
}
