// Images (img, and video/audio, which show their poster): replaced inline-blocks whose intrinsic
// size is the loaded image's natural size, or, while there is none, the size of the alt text.
#pragma once

#include <functional>
#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixElImage : public TOrlixHtmlTag {
 public:
  explicit TOrlixElImage(TOrlixDocument* document);
  bool IsReplaced() const override { return true; }
  void ParseAttributes() override;
  void MapAttributes() override;
  void ComputeStyles(bool recursive) override;
  void GetContentSize(TOrlixSize& size, float availableWidth) const override;
  std::string GetDebugName() const override;

  const std::string& GetSrc() const { return Src; }
  const std::string& GetAlt() const { return Alt; }

 protected:
  std::string Src, Alt;
};

class TOrlixElVideo : public TOrlixElImage {
 public:
  using TOrlixElImage::TOrlixElImage;
  void ParseAttributes() override;
  std::string GetDebugName() const override;
};

// The alt text wrapped at width: words joined by single spaces, a line ended with LF before a word
// that would overflow it; lines is the number of lines.
std::string WrapAltText(const std::string& text, float width, const std::function<float(const std::string&)>& measure,
                        int32_t& lines);
