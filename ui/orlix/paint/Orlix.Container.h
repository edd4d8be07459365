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

class TOrlixDocument;
class TOrlixElement;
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
  virtual void ImportCss(std::string& text, const std::string&, std::string&) { text.clear(); }

  // Viewport the base reports; tests and hosts set it before styling.
  float ClientWidth = 800, ClientHeight = 600;
};
