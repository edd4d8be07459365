// The host interface of a document: fonts, text splitting, the viewport and media features, and the
// notices a document gives its host. The base answers neutrally, so a test can override only what
// it needs (fixed metrics, a given viewport).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ui/orlix/css/Orlix.FontDescription.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixCanvas;
class TOrlixDocument;
class TOrlixElement;
class TOrlixLinearGradientLayer;
class TOrlixRadialGradientLayer;
class TOrlixConicGradientLayer;
struct TOrlixBackgroundLayerParams;
struct TOrlixFontObject;

class TOrlixContainer {
 public:
  virtual ~TOrlixContainer() = default;

  // A font handle for the description (null when none) and its metrics.
  virtual TOrlixFontObject* CreateFont(const TOrlixFontDescription& description, TOrlixDocument* document,
                                       TOrlixFontMetrics& metrics);
  virtual void DeleteFont(TOrlixFontObject*) {}
  virtual float TextWidth(const std::string& text, TOrlixFontObject* font);
  virtual float GetDefaultFontSize() const { return 16; }
  virtual std::string GetDefaultFontName() const { return "serif"; }
  virtual void GetMediaFeatures(TOrlixMediaFeatures& features) const;
  virtual TOrlixPosition GetViewport() const;
  // Calls back once per piece: kind 0 a word, 1 a run of white space (spaces and tabs gather;
  // LF, CR and FF are runs of one character); CJK characters and non-joining Hangul syllables are
  // words of their own.
  virtual void SplitText(const std::string& text, const std::function<void(const std::string&, int32_t)>& callback);
  virtual TOrlixElement* CreateElement(const std::string&, const std::map<std::string, std::string>&,
                                       TOrlixDocument*) {
    return nullptr;
  }
  virtual void SetCaption(const std::string&) {}
  virtual void SetBaseUrl(const std::string&) {}
  virtual void SetCursor(const std::string&) {}
  virtual bool OnElementClick(TOrlixElement*) { return false; }
  virtual void OnAnchorClick(const std::string&, TOrlixElement*) {}
  virtual void OnMouseOverElement(TOrlixElement*, bool) {}
  // Images: start loading (redrawOnly: repaint when it arrives); the natural size (0 x 0 when
  // unknown), or, for an image with a ratio but no size (ratioOnly), that ratio.
  virtual void LoadImage(const std::string&, const std::string&, bool) {}
  virtual void GetImageInfo(const std::string&, const std::string&, TOrlixSize& size, bool& ratioOnly, float& ratio) {
    size = {};
    ratioOnly = false;
    ratio = 0;
  }
  // Background layers: the first tile is in params; repeating it and clipping to the clip box with
  // the radii is the host's work.
  virtual void DrawSolidColor(TOrlixCanvas*, const TOrlixBackgroundLayerParams&, const TOrlixWebColor&) {}
  virtual void DrawImage(TOrlixCanvas*, const TOrlixBackgroundLayerParams&, const std::string&, const std::string&) {}
  virtual void DrawLinearGradient(TOrlixCanvas*, const TOrlixBackgroundLayerParams&, const TOrlixLinearGradientLayer&) {}
  virtual void DrawRadialGradient(TOrlixCanvas*, const TOrlixBackgroundLayerParams&, const TOrlixRadialGradientLayer&) {}
  virtual void DrawConicGradient(TOrlixCanvas*, const TOrlixBackgroundLayerParams&, const TOrlixConicGradientLayer&) {}
  virtual void ImportCss(std::string& text, const std::string&, std::string&) { text.clear(); }

  // Viewport the base reports; tests and hosts set it before styling.
  float ClientWidth = 800, ClientHeight = 600;
};
