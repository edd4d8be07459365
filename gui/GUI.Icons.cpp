/*
 * Turns the SVG resources into Qt images, icons and one shared image list. ResourceSvg registers
 * the resources and reads a text, RenderSvg draws it at one size, and SvgIcon and GuiImageList
 * repeat that for several sizes. A picture that cannot be read passes through as an empty text and
 * then a null image, without an error.
 */
#include "gui/GUI.Icons.h"

#include <QFile>
#include <QPainter>
#include <memory>

#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/tree/Brisel.Icons.h"

namespace {

// In the order of TGuiImage, whose values index it; a name too few would leave a null pointer at
// the end.
const char* const kNames[giCount] = {
    "tb-add-files", "tb-add-folder", "tb-remove", "tb-trim",   "tb-stop",     "tb-manual", "li-disk", "li-volume",
    "st-ready",     "st-nothing",    "st-saved",  "st-failed", "st-declined", "st-busy",   "st-kept", "st-stopped"};

}  // namespace

const char* GuiImageName(int index) { return index >= 0 && index < giCount ? kNames[index] : ""; }

// The resources live in a static library: registered on first use, since nothing else refers
// to the object file that registers them.
static void RegisterGuiResources() { Q_INIT_RESOURCE(gui); }

void InitGuiResources() {
  // The static's initialiser runs once, and the comma expression gives it a value.
  static const bool registered = (RegisterGuiResources(), true);
  (void)registered;
}

std::string ResourceSvg(const std::string& name) {
  InitGuiResources();
  QFile file(QString::fromStdString(":/res/" + name));
  if (!file.open(QIODevice::ReadOnly)) return "";
  return file.readAll().toStdString();
}

QImage RenderSvg(const std::string& svg, int size) {
  if (svg.empty() || size <= 0) return QImage();
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, which would show wherever the SVG draws nothing.
  image.fill(Qt::transparent);
  TOrlixQtCanvas canvas;
  TOrlixImageHandle handle = canvas.LoadSvgImage(svg.data(), static_cast<int>(svg.size()));
  if (!handle) return QImage();
  canvas.BeginPaint(&image);
  canvas.DrawImage(handle, 0, 0, static_cast<float>(size), static_cast<float>(size));
  canvas.EndPaint();
  canvas.FreeImage(handle);
  return image;
}

QIcon SvgIcon(const std::string& name) {
  const std::string svg = ResourceSvg(name);
  QIcon icon;
  // Each size is drawn from the SVG itself, not scaled from another; if none can be drawn the icon
  // is null.
  for (int size : {16, 24, 32, 48, 64}) {
    QImage image = RenderSvg(svg, size);
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

TBriselImageList* GuiImageList() {
  // Made on the first call and kept until the program ends; callers must not delete it.
  static std::unique_ptr<TBriselImageList> list;
  if (list) return list.get();
  list = std::make_unique<TBriselImageList>(16, 16);
  for (int i = 0; i < giCount; ++i) {
    const std::string svg = ResourceSvg(kNames[i]);
    std::vector<TBriselImage> set;
    for (int size : {16, 24, 32, 48}) {
      TBriselImage image(size, size);
      QImage drawn = RenderSvg(svg, size);
      // A picture that was not drawn still takes its place in the list, so the later ones keep
      // their TGuiImage indexes.
      if (!drawn.isNull()) image.Image() = drawn;
      set.push_back(image);
    }
    list->Add(std::move(set));
  }
  return list.get();
}
