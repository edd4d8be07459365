// The control's glyphs: expand buttons, sort arrows, column drop marks and check images, in light
// and dark variants and at several pixel sizes. They are drawn here from vector shapes, once per
// name, under the resource names the control asks for ("BR_%s_%s_%d", "BR_CHECK_%2.2d_%s_%d").
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/tree/Brisel.Platform.h"
#include "ui/tree/Brisel.Themes.h"
#include "ui/tree/Brisel.Types.h"

enum TIconType : uint8_t {
  itWindowsPlusNormal,
  itWindowsPlusHot,
  itWindowsMinusNormal,
  itWindowsMinusHot,
  itTriangleCollapsedNormal,
  itTriangleCollapsedHot,
  itTriangleExpandedNormal,
  itTriangleExpandedHot,
  itSortAscending,
  itSortDescending,
  itDropMarkLeft,
  itDropMarkRight,
};
constexpr int kIconTypeCount = 12;

// 16, 24, 32 or 48 for a base size at a scale.
int32_t NormalizeIconSize(int32_t base, double scale);
std::string IconResourceName(TIconType type, TThemeMode theme, int32_t size);
std::string CheckResourceName(int32_t number, TThemeMode theme, int32_t size);
// The picture behind a resource name; an empty image for a name that is not one of ours.
TBriselImage LoadIconResource(const std::string& name);
// Check image 1-24 (0: an empty image) of a theme and size.
TBriselImage LoadCheckImage(int32_t number, bool dark, int32_t size);

class TIconCache {
 public:
  // The image of a type and theme at the size the rules give for the requested one.
  const TBriselImage* GetIcon(TIconType type, TThemeMode theme, int32_t size);

 private:
  std::array<std::unique_ptr<TBriselImage>, kIconTypeCount * 2 * 41> slots_;
};

// A list of images of one logical size, each held in several resolutions (smallest first): the
// check images (resolutions 16, 24, 32, 40, 48) and the application's node and header images.
class TBriselImageList {
 public:
  explicit TBriselImageList(int32_t width = 16, int32_t height = 16) : width_(width), height_(height) {}
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Count() const { return static_cast<int32_t>(images_.size()); }
  // The logical size drawn for a requested width (0 or less: the list's own size).
  TSize SizeFor(int32_t width) const;
  // The resolution of an image for a width at a scale (the nearest registered size at or above).
  const TBriselImage* Resolution(int32_t index, int32_t width, double scale) const;
  void Add(std::vector<TBriselImage> resolutions) { images_.push_back(std::move(resolutions)); }
  // Draws image Index at (X, Y) in the size for Width; nothing for an index out of range.
  void Draw(TBriselCanvas& canvas, int32_t x, int32_t y, int32_t index, int32_t width, double scale,
            TBriselCanvas::TImageEffect effect = TBriselCanvas::ieNormal, TColor blendColor = clWhite) const;

 private:
  int32_t width_, height_;
  std::vector<std::vector<TBriselImage>> images_;
};

std::unique_ptr<TBriselImageList> CreateCheckImageList(TCheckImageKind kind);
// The shared list of a kind, built on first request; none for ckSystem.
TBriselImageList* GetCheckImageListFor(TCheckImageKind kind);
