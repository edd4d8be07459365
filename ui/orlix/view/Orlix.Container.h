// The host interface of a document: fonts, text splitting, the viewport and media features, and the
// notices a document gives its host. The base answers neutrally, so a test can override only what
// it needs (fixed metrics, a given viewport).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/orlix/css/Orlix.Borders.h"
#include "ui/orlix/css/Orlix.FontDescription.h"
#include "ui/orlix/dom/Orlix.HtmlTokenizer.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/paint/Orlix.PaintListMarker.h"

class TOrlixDocument;
struct TOrlixCssText;
class TOrlixElement;
struct TOrlixFontObject;
struct TOrlixImageObject;
class TOrlixCanvas;
class TOrlixAnimatedImage;
class TOrlixAnimationCursor;

// The byte offset of the character boundary in Text whose prefix is nearest in width to X (ties go to
// the earlier one): a bisection over UTF-8 character boundaries that measures O(log n) prefixes with
// Width. 0 for an empty text or X <= 0; the text's length when X lies past its end.
int32_t OrlixCharIndexAtX(const std::string& text, float x, const std::function<float(const std::string&)>& width);

// A callable borrowed for one call of SplitText: its address and the function that calls it, where
// a std::function would wrap it anew for every text node of a page. The callable outlives the call.
class TOrlixTextPieceSink {
 public:
  template <class F>
  TOrlixTextPieceSink(F& target)  // NOLINT(google-explicit-constructor): a lambda passes as it is
      : Target(&target),
        Call([](void* t, std::string_view piece, int32_t kind) { (*static_cast<F*>(t))(piece, kind); }) {}
  void operator()(std::string_view piece, int32_t kind) const { Call(Target, piece, kind); }

 private:
  void* Target;
  void (*Call)(void*, std::string_view, int32_t);
};

class TOrlixContainer {
 public:
  virtual ~TOrlixContainer() = default;

  // A font handle for the description (null when none) and its metrics.
  virtual TOrlixFontObject* CreateFont(const TOrlixFontDescription& description, TOrlixDocument* document,
                                       TOrlixFontMetrics& metrics);
  virtual void DeleteFont(TOrlixFontObject*) {}
  virtual float TextWidth(const std::string& text, TOrlixFontObject* font);
  // The byte offset in Text, drawn in Font, of the character boundary nearest to X px from its start
  // (prefixes measured with TextWidth).
  virtual int32_t CharIndexAtX(const std::string& text, TOrlixFontObject* font, float x);
  virtual float GetDefaultFontSize() const { return 16; }
  virtual std::string GetDefaultFontName() const { return "serif"; }
  virtual void GetMediaFeatures(TOrlixMediaFeatures& features) const;
  virtual TOrlixPosition GetViewport() const;
  // The language documents are shown in, for their language tests (the systemLanguage of an SVG
  // `switch`): a language tag ("en", "de", "zh-tw") and a culture (empty: none). The base answers
  // "en" and no culture.
  virtual void GetLanguage(std::string& language, std::string& culture) const {
    language = "en";
    culture.clear();
  }
  // Calls back once per piece: kind 0 a word, 1 a run of white space (spaces and tabs gather;
  // LF, CR and FF are runs of one character); CJK characters and non-joining Hangul syllables are
  // words of their own. The pieces are views into text, in order, which together cover it.
  virtual void SplitText(std::string_view text, TOrlixTextPieceSink callback);
  // An element to use instead of the document's own kind for a tag, or null; asked for every tag
  // with its attributes as the page gives them (names in lower case, the first of a repeated name).
  virtual TOrlixElement* CreateElement(const std::string&, const std::vector<TOrlixHtmlAttribute>&, TOrlixDocument*) {
    return nullptr;
  }
  virtual void SetCaption(const std::string&) {}
  virtual void SetBaseUrl(const std::string&) {}
  virtual void SetCursor(const std::string&) {}
  // Rewrites a text run for text-transform (1 capitalize, 2 uppercase, 3 lowercase) in place; the
  // base has no case mapping and leaves the text as it is.
  virtual void TransformText(std::string& /*text*/, uint8_t /*transform*/) {}
  // A link element that is not an imported style sheet.
  virtual void OnLink(TOrlixDocument*, TOrlixElement*) {}
  virtual bool OnElementClick(TOrlixElement*) { return false; }
  virtual void OnAnchorClick(const std::string&, TOrlixElement*) {}
  virtual void OnMouseOverElement(TOrlixElement*, bool) {}
  virtual void ImportCss(std::string& text, const std::string&, std::string&) { text.clear(); }
  // The sheets that the leading @import rules of a sheet bring in, in the order they apply; the
  // base brings none.
  virtual void CollectImports(const std::string& /*text*/, const std::string& /*baseUrl*/,
                              std::vector<TOrlixCssText>& /*out*/) {}

  // Images: the loaded image's size in px, 0 x 0 while it is not known.
  virtual void LoadImage(const std::string&, const std::string&, bool) {}
  virtual void GetImageSize(const std::string&, const std::string&, TOrlixSize& size) { size = TOrlixSize{}; }
  // The size as GetImageSize gives it, and whether it is only a proportion: an SVG without its own
  // size reports its view box, which a background with an auto size fits into its box ("contain").
  virtual void GetImageInfo(const std::string& url, const std::string& baseUrl, TOrlixSize& size, bool& ratioOnly) {
    GetImageSize(url, baseUrl, size);
    ratioOnly = false;
  }
  // The loaded image of a reference, for drawing it (a background layer's); null when it cannot be
  // had. The base has none.
  virtual TOrlixImageObject* FindImage(const std::string& /*url*/, const std::string& /*baseUrl*/) { return nullptr; }

  // Drawing on the canvas the document is drawn on, which every painter of a page draws through
  // (the host's own canvas, or one that shares its fonts and images). The base draws nothing, so
  // a test host records only what it overrides.
  virtual void DrawSolidColor(TOrlixCanvas& /*canvas*/, const TOrlixPosition& /*box*/,
                              const TOrlixCornerRadii& /*radii*/, const TOrlixWebColor& /*color*/) {}
  virtual void DrawBorders(TOrlixCanvas& /*canvas*/, const TOrlixBoxBorders& /*borders*/, const TOrlixPosition& /*box*/,
                           bool /*root*/) {}
  // One run of text with its line box's top-left corner at X, Y.
  virtual void DrawText(TOrlixCanvas& /*canvas*/, const std::string& /*text*/, TOrlixFontObject* /*font*/,
                        const TOrlixWebColor& /*color*/, const TOrlixPosition& /*box*/) {}
  // Bounds: where the group draws (see TOrlixCanvas::PushOpacityWithin), null when not known.
  virtual void PushOpacity(TOrlixCanvas&, float /*opacity*/, const TOrlixPosition* /*bounds*/) {}
  virtual void PopOpacity(TOrlixCanvas&) {}
  virtual void SetClip(TOrlixCanvas&, const TOrlixPosition&, const TOrlixCornerRadii&) {}
  virtual void DelClip(TOrlixCanvas&) {}
  virtual void SaveDrawState(TOrlixCanvas&) {}
  virtual void RestoreDrawState(TOrlixCanvas&) {}
  // Multiplies the current transform by x' = A x + C y + E, y' = B x + D y + F.
  virtual void ApplyTransform(TOrlixCanvas&, float, float, float, float, float, float) {}
  virtual bool SupportsTransform() const { return false; }

  // The canvas the host measures text and makes its fonts and images with; an inline SVG picture
  // loads against it. Null when the host has none. Painting goes through the canvas each drawing
  // call is given, never through this.
  virtual TOrlixCanvas* GetCanvas() { return nullptr; }
  // An image drawn into a box cut to the radii: Frame, when given, instead of the URL's image.
  virtual void DrawImageFrame(TOrlixCanvas& /*canvas*/, const std::string& /*url*/, TOrlixImageObject* /*frame*/,
                              const TOrlixPosition& /*box*/, const TOrlixCornerRadii& /*radii*/) {}
  // Animated images: the animation loaded for a URL (null when none), and the host's running of
  // it for an element. The cursor belongs to the host; StopAnimation ends and frees it.
  virtual TOrlixAnimatedImage* GetAnimatedImage(const std::string& /*url*/, const std::string& /*baseUrl*/) {
    return nullptr;
  }
  virtual TOrlixAnimationCursor* StartAnimation(TOrlixElement* /*element*/, TOrlixAnimatedImage* /*image*/) {
    return nullptr;
  }
  virtual void StopAnimation(TOrlixAnimationCursor* /*cursor*/) {}
  // The bullet of the marker's list-style-type (circle, disc, square) or the marker's image, in
  // the marker box.
  virtual void DrawListMarker(TOrlixCanvas& /*canvas*/, const TOrlixListMarker& /*marker*/) {}
  // A straight line in a border style (bs*: solid, dotted or dashed) and width. A horizontal one
  // (a text decoration) covers the band from Y down by the width.
  virtual void DrawLine(TOrlixCanvas& /*canvas*/, const TOrlixWebColor& /*color*/, uint8_t /*style*/, float /*x1*/,
                        float /*y1*/, float /*x2*/, float /*y2*/, float /*width*/) {}
  virtual void FillRect(TOrlixCanvas& /*canvas*/, const TOrlixWebColor& /*color*/, const TOrlixPosition& /*rect*/) {}

  // Viewport the base reports; tests and hosts set it before styling.
  float ClientWidth = 800, ClientHeight = 600;
  // The caret's blink phase, toggled by the host view; text fields draw their caret while True.
  bool CaretVisible = true;
};
