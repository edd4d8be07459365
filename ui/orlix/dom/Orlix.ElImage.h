// Images (img, and video/audio, which show their poster): replaced inline-blocks whose intrinsic
// size is the loaded image's natural size, or, while there is none, the size of the alt text.
#pragma once

#include <functional>
#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixAnimationCursor;

class TOrlixElImage : public TOrlixHtmlTag {
 public:
  explicit TOrlixElImage(TOrlixDocument* document);
  ~TOrlixElImage() override;
  bool IsReplaced() const override { return true; }
  void ParseAttributes() override;
  void MapAttributes() override;
  void ComputeStyles(bool recursive) override;
  void GetContentSize(TOrlixSize& size, float availableWidth) const override;
  std::string GetDebugName() const override;
  // Background and borders, then the image (the animation's current frame while one runs) filling
  // the content box, or, without an image, the alt text wrapped at the box's width.
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;

  const std::string& GetSrc() const { return Src; }
  const std::string& GetAlt() const { return Alt; }
  TOrlixAnimationCursor* GetAnimation() const { return Animation; }
  // Starts the host's animation of Src when the host has Src as an animated image (stopping one
  // for an earlier Src); stops it when Src is empty.
  void UpdateAnimation();
  void StopAnimation();

 protected:
  std::string Src, Alt;
  TOrlixAnimationCursor* Animation = nullptr;  // the host's
  std::string AnimationUrl;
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
