/*
 * Puts the control's Windows-shaped drawing and window calls onto Qt. A canvas draws into its own
 * bitmap or through another painter, and a bitmap matched to a target's ratio and phase can be
 * copied to it pixel for pixel. The window owns a Qt scroll area whose events become handler
 * calls, run under a guard that reports exceptions. While an animation frame exists, painting
 * shows it instead of asking the handler. Fonts, drag sources and the help and drag callbacks are
 * process-wide statics without locks, so they belong to the GUI thread.
 */
#include "ui/tree/Brisel.Platform.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimerEvent>
#include <QToolTip>
#include <QTransform>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>

// ---------------------------------------------------------------------------------------------
// Geometry

bool IntersectRect(TRect& out, const TRect& a, const TRect& b) {
  out = {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  // Disjoint rectangles would leave crossed edges in Out: {0,0,10,10} and {20,0,30,10} first give
  // Left 20 and Right 10. Zeroing it gives callers who ignore the result a plain empty rectangle.
  if (out.IsEmpty()) {
    out = {};
    return false;
  }
  return true;
}

TRect UnionRect(const TRect& a, const TRect& b) {
  // An empty operand is left out rather than merged, so a union can grow from an empty start
  // without its corner being pulled in.
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

// Swaps each pair of edges on its own, so a rectangle dragged out from any corner becomes ordered:
// {50,40,10,90} turns into {10,40,50,90}.
TRect OrderRect(const TRect& r) {
  TRect o = r;
  if (o.Left >= o.Right) std::swap(o.Left, o.Right);
  if (o.Top >= o.Bottom) std::swap(o.Top, o.Bottom);
  return o;
}

// ---------------------------------------------------------------------------------------------
// Colours

namespace {

QColor ToQColor(TColor c) {
  TColor rgb = ColorToRGB(c);
  return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

TColor FromQColor(const QColor& q) { return RGBColor(q.red(), q.green(), q.blue()); }

// Sets the roles that ColorToRGB reads along with others that Qt's own widgets use, so the control
// and its surroundings draw from the same colours.
QPalette DarkPalette() {
  QPalette p;
  const QColor window(45, 45, 48), base(30, 30, 30), text(230, 230, 230), button(60, 60, 64);
  const QColor highlight(38, 110, 190), disabled(128, 128, 128);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Light, QColor(90, 90, 96));
  p.setColor(QPalette::Mid, QColor(70, 70, 74));
  p.setColor(QPalette::Dark, QColor(25, 25, 28));
  // setColor without a group sets the role in all groups, so the Disabled entries must come last
  // or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, disabled);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  return p;
}

// Covers the same roles as the dark palette, so a switch leaves none behind from the other one.
// The Disabled entries come last here too.
QPalette LightPalette() {
  QPalette p;
  const QColor window(240, 240, 240), base(255, 255, 255), text(0, 0, 0), button(240, 240, 240);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, QColor(0, 120, 215));
  p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, QColor(109, 109, 109));
  p.setColor(QPalette::Light, QColor(255, 255, 255));
  p.setColor(QPalette::Mid, QColor(200, 200, 200));
  p.setColor(QPalette::Dark, QColor(160, 160, 160));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(109, 109, 109));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(109, 109, 109));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(109, 109, 109));
  return p;
}

}  // namespace

// A TColor is either three channel bytes or, with the top bit set, a system colour index in the
// low byte. Indexes are looked up in the application palette at each call, so they follow
// BriselSetDarkPalette with no cache to refresh. An index without a case of its own gets the
// window colour.
TColor ColorToRGB(TColor c) {
  // Both markers are answered before their bits could be read as a colour or an index. A caller
  // for whom clNone means no drawing has to test for it first.
  if (c == clNone || c == clDefault) return clBlack;
  if ((c & 0x80000000u) == 0) return c & 0xFFFFFF;
  const QPalette p = QGuiApplication::palette();
  switch (c & 0xFF) {
    case COLOR_WINDOW:
      return FromQColor(p.color(QPalette::Base));
    case COLOR_WINDOWTEXT:
      return FromQColor(p.color(QPalette::Text));
    case COLOR_HIGHLIGHT:
      return FromQColor(p.color(QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT:
      return FromQColor(p.color(QPalette::HighlightedText));
    case COLOR_BTNFACE:
      return FromQColor(p.color(QPalette::Button));
    case COLOR_BTNSHADOW:
      return FromQColor(p.color(QPalette::Dark));
    case COLOR_GRAYTEXT:
      return FromQColor(p.color(QPalette::Disabled, QPalette::Text));
    case COLOR_BTNTEXT:
      return FromQColor(p.color(QPalette::ButtonText));
    case COLOR_BTNHIGHLIGHT:
      return FromQColor(p.color(QPalette::Light));
    case COLOR_INFOTEXT:
      return FromQColor(p.color(QPalette::ToolTipText));
    case COLOR_INFOBK:
      return FromQColor(p.color(QPalette::ToolTipBase));
    default:
      return FromQColor(p.color(QPalette::Window));
  }
}

namespace {
std::function<void(int32_t)>& HelpHandler() {
  static std::function<void(int32_t)> handler;
  return handler;
}
}  // namespace

namespace {
// Drags of ours carry a number, never a pointer: only a drag that is running here can name its
// source, whatever bytes another program puts into a drag.
const char* const kDragFormat = "application/x-brisel-drag-source";
// Maps a drag's number to its source object. BeginDrag adds the entry and removes it when the drag
// ends; the objects are not owned.
std::map<uint64_t, void*>& DragSources() {
  static std::map<uint64_t, void*> sources;
  return sources;
}
// When set, this takes the place of Qt's drag loop in BeginDrag.
std::function<bool(const void*)>& DragRunner() {
  static std::function<bool(const void*)> runner;
  return runner;
}
}  // namespace

// The argument must point to a QMimeData passed as void, as the drag events here pass it. Format,
// exact length of 8 bytes and a live table entry are checked in turn, so foreign or left-over data
// gives null.
void* BriselDragSourceObject(const void* dragData) {
  auto* data = static_cast<const QMimeData*>(dragData);
  if (!data || !data->hasFormat(kDragFormat)) return nullptr;
  const QByteArray bytes = data->data(kDragFormat);
  if (bytes.size() != static_cast<qsizetype>(sizeof(uint64_t))) return nullptr;
  uint64_t id;
  // Copied out because a byte array does not promise the alignment a 64-bit read needs.
  std::memcpy(&id, bytes.constData(), sizeof id);
  auto it = DragSources().find(id);
  return it == DragSources().end() ? nullptr : it->second;
}

void BriselSetDragRunner(std::function<bool(const void* dragData)> runner) { DragRunner() = std::move(runner); }

void BriselSetHelpHandler(std::function<void(int32_t context)> handler) { HelpHandler() = std::move(handler); }

void BriselShowHelp(int32_t context) {
  if (HelpHandler()) HelpHandler()(context);
}

void BriselSetDarkPalette(bool dark) {
  // Fusion takes its colours from the palette, which native styles may not do. If the style cannot
  // be created, only the palette changes.
  if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  QApplication::setPalette(dark ? DarkPalette() : LightPalette());
}

// ---------------------------------------------------------------------------------------------
// Images

TBriselImage::TBriselImage() : image_(std::make_unique<QImage>()) {}
// Sizes below 1 become 1, so a zero size still gives an image that can be drawn on. New QImage
// memory holds arbitrary bytes until it is filled.
TBriselImage::TBriselImage(int32_t width, int32_t height)
    : image_(std::make_unique<QImage>(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied)) {
  image_->fill(Qt::transparent);
}
// QImage shares pixels until one side writes, so a copy is cheap and later drawing on one image
// does not show in the other.
TBriselImage::TBriselImage(const TBriselImage& o) : image_(std::make_unique<QImage>(*o.image_)) {}
TBriselImage& TBriselImage::operator=(const TBriselImage& o) {
  if (this != &o) *image_ = *o.image_;
  return *this;
}
TBriselImage::~TBriselImage() = default;
int32_t TBriselImage::Width() const { return image_->width(); }
int32_t TBriselImage::Height() const { return image_->height(); }
bool TBriselImage::IsEmpty() const { return image_->isNull(); }

// ---------------------------------------------------------------------------------------------
// Canvas

namespace {

// Fonts and their metrics are looked up by face; creating them per call would dominate painting.
struct TFontEntry {
  QFont Font;
  std::unique_ptr<QFontMetricsF> Metrics;
  // Advance widths by text, filled by TextWidth and valid for this face alone.
  QHash<QString, int32_t> Widths;
};

// The key joins what shapes the glyphs, for example "Sans|12b" for bold at 12 pixels, and leaves
// out the colour, so differently coloured texts share an entry. Entries sit behind pointers and
// are not removed, so the returned reference stays good while others are added.
TFontEntry& FontEntry(const TBriselFont& f) {
  static std::map<std::string, std::unique_ptr<TFontEntry>> cache;
  std::string key = f.Family + "|" + std::to_string(f.PixelSize) + (f.Bold ? "b" : "") + (f.Italic ? "i" : "") +
                    (f.Underline ? "u" : "");
  auto it = cache.find(key);
  if (it != cache.end()) return *it->second;
  auto e = std::make_unique<TFontEntry>();
  e->Font.setFamily(QString::fromStdString(f.Family));
  // Qt does not accept a pixel size of 0 or less.
  e->Font.setPixelSize(std::max(1, f.PixelSize));
  e->Font.setBold(f.Bold);
  e->Font.setItalic(f.Italic);
  e->Font.setUnderline(f.Underline);
  e->Metrics = std::make_unique<QFontMetricsF>(e->Font);
  return *cache.emplace(key, std::move(e)).first->second;
}

// V holds x and y, then width and height for the boxed steps, and the corner radius for 'R'. 'E'
// takes its bounding box, not a centre. The offset moves positions and leaves sizes alone; unknown
// kinds are skipped.
QPainterPath ToQPath(const TBriselPath& path, double dx, double dy) {
  QPainterPath q;
  for (const auto& s : path.Steps()) {
    switch (s.Kind) {
      case 'M':
        q.moveTo(s.V[0] + dx, s.V[1] + dy);
        break;
      case 'L':
        q.lineTo(s.V[0] + dx, s.V[1] + dy);
        break;
      case 'Z':
        q.closeSubpath();
        break;
      case 'E':
        q.addEllipse(QRectF(s.V[0] + dx, s.V[1] + dy, s.V[2], s.V[3]));
        break;
      case 'R':
        q.addRoundedRect(QRectF(s.V[0] + dx, s.V[1] + dy, s.V[2], s.V[3]), s.V[4], s.V[4]);
        break;
      default:
        break;
    }
  }
  return q;
}

// Where flags conflict, centring wins over right alignment. Vertical centring counts only together
// with DT_SINGLELINE; other text starts at the top.
int QtTextFlags(uint32_t flags) {
  int f = 0;
  if (flags & DT_CENTER)
    f |= Qt::AlignHCenter;
  else if (flags & DT_RIGHT)
    f |= Qt::AlignRight;
  else
    f |= Qt::AlignLeft;
  if (flags & DT_SINGLELINE)
    f |= (flags & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
  else
    f |= Qt::AlignTop;
  if (flags & DT_WORDBREAK) f |= Qt::TextWordWrap;
  if (flags & DT_SINGLELINE) f |= Qt::TextSingleLine;
  if (flags & DT_NOCLIP) f |= Qt::TextDontClip;
  // Our alignments are physical: a right-to-left cell has mirrored them already.
  if (flags & DT_RTLREADING) f |= Qt::AlignAbsolute;
  return f;
}

}  // namespace

namespace {

// The device pixels a bitmap needs for a logical extent: the phase may push the last one a pixel on.
int32_t DeviceExtent(int32_t logical, double ratio) {
  const int32_t n = std::max(logical, 1);
  if (ratio == 1.0) return n;
  // For 100 at a ratio of 1.25 this gives 125 + 1 = 126.
  return static_cast<int32_t>(std::ceil(n * ratio)) + 1;
}

// The bitmap is not told of the ratio: the scaling lies in the canvas's transform, so its pixels
// can be copied one for one.
QImage NewBitmap(int32_t width, int32_t height, double ratio) {
  QImage image(DeviceExtent(width, ratio), DeviceExtent(height, ratio), QImage::Format_ARGB32_Premultiplied);
  image.fill(0);
  return image;
}

// A sane device ratio: the toolkit's factors run from 1 to a few.
double ClampRatio(double ratio) { return std::isfinite(ratio) ? std::clamp(ratio, 0.25, 16.0) : 1.0; }

}  // namespace

// width_ and height_ stay logical while the bitmap is sized in device pixels. Only a canvas made
// this way can be resized, scrolled or copied from.
TBriselCanvas::TBriselCanvas(int32_t width, int32_t height, double ratio)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), ratio_(ClampRatio(ratio)) {
  bitmap_ = std::make_unique<QImage>(NewBitmap(width_, height_, ratio_));
  Begin();
}

// Borrows a painter that its caller keeps and ends. bitmap_ stays null, which is how the other
// methods tell the two kinds apart.
TBriselCanvas::TBriselCanvas(QPainter* painter) : painter_(painter) {}

// The painter stays open on the image for the canvas's whole life, so the image must outlive the
// canvas.
TBriselCanvas::TBriselCanvas(TBriselImage& image) {
  ownPainter_ = std::make_unique<QPainter>(&image.Image());
  painter_ = ownPainter_.get();
}

TBriselCanvas::~TBriselCanvas() {
  // A painter has to end before the bitmap under it goes. Ending it here makes that independent of
  // the order in which members are destroyed.
  if (ownPainter_) ownPainter_->end();
}

// A new painter has a default font and no transform, so the applied-font mark is cleared and the
// origin set again. A clip set on the previous painter is gone.
void TBriselCanvas::Begin() {
  ownPainter_ = std::make_unique<QPainter>(bitmap_.get());
  painter_ = ownPainter_.get();
  fontApplied_ = false;
  ApplyOrigin();
}

QPainter& TBriselCanvas::Painter() { return *painter_; }

// A new size starts over with a transparent bitmap and keeps nothing drawn before; the same size
// changes nothing. The painter is ended first because it still points at the bitmap being
// replaced.
void TBriselCanvas::SetSize(int32_t width, int32_t height) {
  if (!bitmap_) return;
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width_ == width && height_ == height) return;
  width_ = width;
  height_ = height;
  ownPainter_->end();
  ownPainter_.reset();
  *bitmap_ = NewBitmap(width_, height_, ratio_);
  Begin();
}

int32_t TBriselCanvas::Width() const { return bitmap_ ? width_ : painter_->device()->width(); }
int32_t TBriselCanvas::Height() const { return bitmap_ ? height_ : painter_->device()->height(); }

double TBriselCanvas::DeviceRatio() const { return bitmap_ ? ratio_ : painter_->deviceTransform().m11(); }

// The phase is the fraction of a device pixel by which this bitmap's corner lies past a whole one
// on the target. A new ratio brings a new, empty bitmap, while a new phase only moves later
// drawing, so this belongs before painting.
void TBriselCanvas::SetDevice(double ratio, double phaseX, double phaseY) {
  if (!bitmap_) return;
  ratio = ClampRatio(ratio);
  phaseX_ = phaseX;
  phaseY_ = phaseY;
  if (ratio != ratio_) {
    ratio_ = ratio;
    ownPainter_->end();
    ownPainter_.reset();
    *bitmap_ = NewBitmap(width_, height_, ratio_);
    Begin();
    return;
  }
  ApplyOrigin();
}

void TBriselCanvas::MatchDevice(TBriselCanvas& target, TPoint at) {
  // The target's whole mapping (its origin included) gives the device point of At; only the
  // fraction below it matters here, the copy finds the whole pixels itself.
  const QTransform& toDevice = target.painter_->deviceTransform();
  // At ratio 1.5 the point 3 maps to 4.5, a phase of 0.5. Using floor keeps the phase between 0
  // and 1 for negative points too: -1.5 also gives 0.5.
  const QPointF d = toDevice.map(QPointF(at.X, at.Y));
  SetDevice(toDevice.m11(), d.x() - std::floor(d.x()), d.y() - std::floor(d.y()));
}

// Does what MatchDevice does, but needs no painter on the widget. At ratio 1.25 an offset of 3 is
// 3.75 device pixels, so the phase is 0.75.
void TBriselCanvas::MatchWidget(QWidget* widget) {
  if (!widget) return;
  // A widget paints into its window's buffer at its offset there, scaled by the ratio.
  const double ratio = widget->devicePixelRatioF();
  const QPoint offset = widget->mapTo(widget->window(), QPoint(0, 0));
  const double x = offset.x() * ratio, y = offset.y() * ratio;
  SetDevice(ratio, x - std::floor(x), y - std::floor(y));
}

// The origin is the logical point that appears at the canvas's corner; a later call replaces it
// and does not add to it.
void TBriselCanvas::SetWindowOrg(int32_t x, int32_t y) {
  org_ = {x, y};
  ApplyOrigin();
}

void TBriselCanvas::ApplyOrigin() {
  if (!bitmap_) {
    // This drops any world transform already set on a borrowed painter, so repeated origin changes
    // do not pile up.
    painter_->resetTransform();
    painter_->translate(-org_.X, -org_.Y);
    return;
  }
  // One matrix, not a scale then a translation: every term is then exact for the usual ratios,
  // so that edges round exactly as on the target whose pixels this bitmap stands for.
  painter_->setWorldTransform(QTransform(ratio_, 0, 0, ratio_, phaseX_ - org_.X * ratio_, phaseY_ - org_.Y * ratio_));
}

// Rounds the edges, not the size, so neighbouring rectangles meet without gap or overlap. At ratio
// 1.5, rows 0 to 1 and 1 to 2 become device rows 0 to 2 and 2 to 3: two pixels, then one.
QRect TBriselCanvas::DeviceRect(const TRect& r) const {
  const QRectF d = painter_->deviceTransform().mapRect(QRectF(r.Left, r.Top, r.Width(), r.Height()));
  const int x1 = qRound(d.left()), y1 = qRound(d.top()), x2 = qRound(d.right()), y2 = qRound(d.bottom());
  return QRect(x1, y1, x2 - x1, y2 - y1);
}

// Copies pixels one to one, whatever the canvas's scale. The top left corner of Part lands on To.
// With Replace the target's pixels are overwritten, alpha included; without it the image is laid
// over them.
void TBriselCanvas::DrawDevicePixels(QPoint to, const QImage& image, const QRect& part, bool replace) {
  if (part.isEmpty()) return;
  painter_->save();
  // Undo the canvas's mapping, whatever it is (a widget's painter scales and moves by itself),
  // and place the image's pixels on the device's from To on.
  painter_->resetTransform();
  // Read after the reset, this is the part of the mapping that the device itself adds. Its inverse
  // cancels that part, so one world unit is one device pixel.
  const QTransform toDevice = painter_->deviceTransform();
  painter_->setWorldTransform(QTransform::fromTranslate(to.x(), to.y()) * toDevice.inverted());
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (replace) painter_->setCompositionMode(QPainter::CompositionMode_Source);
  painter_->drawImage(QPointF(0, 0), image, QRectF(part));
  painter_->restore();
}

void TBriselCanvas::FillRect(const TRect& r) { FillRectColor(r, BrushColor); }

void TBriselCanvas::FillRectColor(const TRect& r, TColor c) {
  if (r.IsEmpty()) return;
  painter_->fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), ToQColor(c));
}

// The four bars lie inside the rectangle, since Right and Bottom are exclusive, and the interior
// is left alone.
void TBriselCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  QColor c = ToQColor(PenColor);
  painter_->fillRect(QRect(r.Left, r.Top, r.Width(), 1), c);
  painter_->fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), c);
  painter_->fillRect(QRect(r.Left, r.Top, 1, r.Height()), c);
  painter_->fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), c);
}

// The value is halved on drawing, so a radius of 8 gives corners of radius 4. Zero or less gives a
// plain filled and framed rectangle.
void TBriselCanvas::RoundRect(const TRect& r, int32_t radius) {
  if (r.IsEmpty()) return;
  if (radius <= 0) {
    FillRect(r);
    FrameRect(r);
    return;
  }
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing, true);
  painter_->setPen(QPen(ToQColor(PenColor), 1));
  painter_->setBrush(ToQColor(BrushColor));
  // Moved in by half a unit so that the one-unit pen stays inside: for edges 0 and 10 the outline
  // runs from 0.5 to 9.5 and its ink covers 0 to 10.
  painter_->drawRoundedRect(QRectF(r.Left + 0.5, r.Top + 0.5, r.Width() - 1, r.Height() - 1), radius / 2.0,
                            radius / 2.0);
  painter_->restore();
}

// Horizontal and vertical lines are filled bars that leave out the end with the larger coordinate:
// from (0,5) to (10,5), or back, covers x 0 to 9. Slanted lines go to Qt's pen.
void TBriselCanvas::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  QColor c = ToQColor(PenColor);
  if (y1 == y2) {
    int l = std::min(x1, x2), r = std::max(x1, x2);
    painter_->fillRect(QRect(l, y1, r - l, 1), c);
  } else if (x1 == x2) {
    int t = std::min(y1, y2), b = std::max(y1, y2);
    painter_->fillRect(QRect(x1, t, 1, b - t), c);
  } else {
    painter_->setPen(QPen(c, 1));
    painter_->drawLine(x1, y1, x2, y2);
  }
}

void TBriselCanvas::DottedHLine(int32_t left, int32_t right, int32_t y) {
  QColor c = ToQColor(BrushColor);
  // Dots go where x + y plus the brush origin is even, so lines drawn in pieces join up. From left
  // 3 at y 2 with a zero origin the sum is 5, so the first dot moves to 4.
  int32_t start = left + (((left + y + brushOrg_.X + brushOrg_.Y) & 1) ? 1 : 0);
  for (int32_t x = start; x < right; x += 2) painter_->fillRect(QRect(x, y, 1, 1), c);
}

// Uses the same parity rule as DottedHLine, so that crossing lines share one checkerboard.
void TBriselCanvas::DottedVLine(int32_t top, int32_t bottom, int32_t x) {
  QColor c = ToQColor(BrushColor);
  int32_t start = top + (((x + top + brushOrg_.X + brushOrg_.Y) & 1) ? 1 : 0);
  for (int32_t y = start; y < bottom; y += 2) painter_->fillRect(QRect(x, y, 1, 1), c);
}

// Inverts every other pixel of the edge by XOR, so that on opaque pixels a second call with the
// same rectangle removes it. No pixel may be touched twice within a call: the columns therefore
// skip the top and bottom rows, and a one-unit height or width gets a single line.
void TBriselCanvas::DrawFocusRect(const TRect& r) {
  if (r.IsEmpty()) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  QColor white(255, 255, 255);
  auto dot = [&](int32_t x, int32_t y) { painter_->fillRect(QRect(x, y, 1, 1), white); };
  for (int32_t x = r.Left; x < r.Right; x += 2) {
    dot(x, r.Top);
    if (r.Bottom - 1 > r.Top) dot(x, r.Bottom - 1);
  }
  for (int32_t y = r.Top + 2; y < r.Bottom - 1; y += 2) {
    dot(r.Left, y);
    if (r.Right - 1 > r.Left) dot(r.Right - 1, y);
  }
  painter_->restore();
}

void TBriselCanvas::Polygon(const std::vector<TPoint>& points, TColor fill) {
  // Fewer than three points enclose no area.
  if (points.size() < 3) return;
  QPolygon poly;
  for (auto p : points) poly << QPoint(p.X, p.Y);
  painter_->save();
  painter_->setPen(Qt::NoPen);
  painter_->setBrush(ToQColor(fill));
  painter_->drawPolygon(poly);
  painter_->restore();
}

// The antialiasing hint is set between save and restore, so later fills on this canvas keep hard
// edges.
void TBriselCanvas::FillPath(const TBriselPath& path, TColor fill, double offsetX, double offsetY) {
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing, true);
  painter_->fillPath(ToQPath(path, offsetX, offsetY), ToQColor(fill));
  painter_->restore();
}

void TBriselCanvas::StrokePath(const TBriselPath& path, TColor color, double width, double offsetX, double offsetY) {
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing, true);
  QPen pen(ToQColor(color), width);
  // Qt's default pen lengthens open ends and bevels corners. Flat caps stop at the end points and
  // mitred joins stay sharp, which shows on small shapes.
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  painter_->strokePath(ToQPath(path, offsetX, offsetY), pen);
  painter_->restore();
}

// Touches the painter only when the face differs from the last one set. The colour plays no part
// here; DrawText sets it through the pen.
void TBriselCanvas::ApplyFont() {
  if (fontApplied_ && appliedFont_.SameFace(Font)) return;
  painter_->setFont(FontEntry(Font).Font);
  appliedFont_ = Font;
  fontApplied_ = true;
}

int32_t TBriselCanvas::TextWidth(const std::string& text) {
  TFontEntry& e = FontEntry(Font);
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  auto it = e.Widths.constFind(s);
  if (it != e.Widths.constEnd()) return *it;
  // Rounded up, so a rectangle of this width holds the whole advance: 41.2 becomes 42.
  int32_t w = static_cast<int32_t>(std::ceil(e.Metrics->horizontalAdvance(s)));
  // Keeps the table bounded: past 50000 texts it is emptied and fills up again. This comes before
  // the insert, so the new width stays in.
  if (e.Widths.size() > 50000) e.Widths.clear();
  e.Widths.insert(s, w);
  return w;
}

int32_t TBriselCanvas::TextHeight() {
  TFontEntry& e = FontEntry(Font);
  return static_cast<int32_t>(std::ceil(e.Metrics->ascent() + e.Metrics->descent()));
}

// With DT_CALCRECT only Right and Bottom of R change and nothing is drawn. Otherwise one of three
// branches draws, and only the last sets a clip of its own.
void TBriselCanvas::DrawText(const std::string& text, TRect& r, uint32_t flags) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  TFontEntry& e = FontEntry(Font);
  if (flags & DT_CALCRECT) {
    if (flags & DT_SINGLELINE) {
      r.Right = r.Left + TextWidth(text);
      r.Bottom = r.Top + TextHeight();
    } else {
      // The width is the limit for wrapping and must be at least 1, while the huge height leaves
      // room for all lines. R then gets the size that the wrapped lines really take.
      int width = std::max(1, r.Width());
      QRectF b = e.Metrics->boundingRect(QRectF(0, 0, width, 1e6), QtTextFlags(flags) | Qt::TextWordWrap, s);
      r.Right = r.Left + static_cast<int32_t>(std::ceil(b.width()));
      r.Bottom = r.Top + static_cast<int32_t>(std::ceil(b.height()));
    }
    return;
  }
  // Unclipped text may still be drawn from an empty rectangle, which then only gives the position.
  if (r.IsEmpty() && !(flags & DT_NOCLIP)) return;
  // Comes before the save below; otherwise the restore would take the font off again while
  // fontApplied_ still said it was set.
  ApplyFont();
  painter_->setPen(ToQColor(Font.Color));
  // Right-to-left reading orders the runs of the text from the right.
  struct TDirection {
    QPainter* P;
    Qt::LayoutDirection Old;
    // Puts the painter's direction back on each of the returns below.
    ~TDirection() { P->setLayoutDirection(Old); }
  } direction{painter_, painter_->layoutDirection()};
  painter_->setLayoutDirection(flags & DT_RTLREADING ? Qt::RightToLeft : Qt::LeftToRight);
  if (!(flags & DT_SINGLELINE) && (flags & DT_END_ELLIPSIS)) {
    painter_->drawText(QRect(r.Left, r.Top, r.Width(), r.Height()), QtTextFlags(flags), s);
    return;
  }
  if (flags & DT_NOCLIP) {
    QRect q(r.Left, r.Top, std::max(r.Width(), 0), std::max(r.Height(), 0));
    painter_->drawText(q, QtTextFlags(flags), s);
    return;
  }
  painter_->save();
  // Intersecting keeps an outer clip in force, where replacing it would let text run beyond it.
  painter_->setClipRect(QRect(r.Left, r.Top, r.Width(), r.Height()), Qt::IntersectClip);
  painter_->drawText(QRect(r.Left, r.Top, r.Width(), r.Height()), QtTextFlags(flags), s);
  painter_->restore();
}

void TBriselCanvas::SetClipRect(const TRect& r) { painter_->setClipRect(QRect(r.Left, r.Top, r.Width(), r.Height())); }
void TBriselCanvas::ResetClip() { painter_->setClipping(false); }

// Takes image pixels as logical units, so at ratio 2 an image 16 wide covers 32 device pixels;
// DrawUnscaled would cover 16.
void TBriselCanvas::Draw(int32_t x, int32_t y, const TBriselImage& image) {
  if (image.IsEmpty()) return;
  StretchDraw({x, y, x + image.Width(), y + image.Height()}, image);
}

void TBriselCanvas::DrawUnscaled(double x, double y, const TBriselImage& image) {
  if (image.IsEmpty()) return;
  // Only the corner goes through the mapping, and it is rounded to a whole device pixel; the image
  // keeps its own size.
  const QPointF d = painter_->deviceTransform().map(QPointF(x, y));
  DrawDevicePixels(QPoint(qRound(d.x()), qRound(d.y())), image.Image(), image.Image().rect(), false);
}

void TBriselCanvas::StretchDraw(const TRect& r, const TBriselImage& image) {
  if (image.IsEmpty() || r.IsEmpty()) return;
  const QRect d = DeviceRect(r);
  if (d.size() == image.Image().size()) {
    // Scaling by one would still blur an image whose corner falls between device pixels.
    DrawDevicePixels(d.topLeft(), image.Image(), image.Image().rect(), false);
    return;
  }
  painter_->save();
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter_->drawImage(QRect(r.Left, r.Top, r.Width(), r.Height()), image.Image());
  painter_->restore();
}

void TBriselCanvas::DrawImageEffect(const TRect& r, const TBriselImage& image, TImageEffect effect, TColor blendColor) {
  if (image.IsEmpty() || r.IsEmpty()) return;
  if (effect == ieNormal) {
    StretchDraw(r, image);
    return;
  }
  // The effect works on the pixels the device shows.
  const QRect d = DeviceRect(r);
  // Rounding can leave no device pixel at a ratio below 1, and there is nothing to scale to then.
  if (d.isEmpty()) return;
  // Scaling comes first, so the effect runs once for each pixel shown. The loop writes to this
  // copy and leaves the caller's image unchanged.
  QImage copy = image.Image()
                    .scaled(d.width(), d.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const TColor blend = ColorToRGB(blendColor);
  for (int y = 0; y < copy.height(); ++y) {
    auto* px = reinterpret_cast<uint32_t*>(copy.scanLine(y));
    for (int x = 0; x < copy.width(); ++x) {
      const uint32_t p = px[x];
      uint32_t a = p >> 24, rr = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (effect == ieDisabled) {
        // Grey by luminance, at half the coverage (premultiplied, so every channel halves).
        const uint32_t l = (rr * 77 + g * 151 + b * 28) >> 8;
        // Opaque (200, 100, 50) has the luminance 31900 >> 8 = 124 and becomes grey 62 at coverage
        // 127. Halving both keeps every channel within the coverage, as premultiplied pixels
        // require.
        a /= 2;
        rr = g = b = l / 2;
      } else {
        // Half-way towards the blend colour, in premultiplied terms (scaled by the coverage).
        rr = (rr + RedOf(blend) * a / 255) / 2;
        // Green 100 at full coverage goes towards white as (100 + 255) / 2 = 177. At coverage 128
        // white counts as only 128, which gives 114. The coverage itself stays as it was.
        g = (g + GreenOf(blend) * a / 255) / 2;
        b = (b + BlueOf(blend) * a / 255) / 2;
      }
      px[x] = (a << 24) | (rr << 16) | (g << 8) | b;
    }
  }
  DrawDevicePixels(d.topLeft(), copy, copy.rect(), false);
}

// Shifts pixels that are already painted. Moved is the distance covered by earlier steps: both
// positions are rounded and then subtracted, so rounding errors do not add up. At ratio 1.5, two
// steps of 1 move 2 rows and then 1, together the right 3.
void TBriselCanvas::ScrollRect(const TRect& r, int32_t dy, int32_t moved) {
  if (!bitmap_ || dy == 0) return;
  // The device rows the pixels go by: from where Moved put them to where Moved + Dy puts them.
  const int32_t deviceDy = qRound((static_cast<double>(moved) + dy) * ratio_) - qRound(moved * ratio_);
  QRect c = DeviceRect(r).intersected(bitmap_->rect());
  const int32_t rows = c.height() - std::abs(deviceDy);
  // With a shift as large as the area itself no row stays inside it, so the bitmap is left alone.
  if (c.isEmpty() || deviceDy == 0 || rows <= 0) return;
  const size_t bytes = static_cast<size_t>(c.width()) * 4;
  auto row = [&](int32_t y) { return bitmap_->scanLine(y) + static_cast<size_t>(c.left()) * 4; };
  const int32_t top = c.top(), bottom = c.top() + c.height();
  // Moving down starts at the bottom row and moving up at the top one, so each row is read before
  // it is overwritten.
  if (deviceDy > 0) {
    for (int32_t y = bottom - 1; y >= top + deviceDy; --y) std::memmove(row(y), row(y - deviceDy), bytes);
  } else {
    for (int32_t y = top; y < bottom + deviceDy; ++y) std::memmove(row(y), row(y - deviceDy), bytes);
  }
}

// Each side's rectangle or point goes through its own transform, and the pixels are then copied
// unscaled. Both canvases therefore need the same ratio, which MatchDevice sets up. The target's
// pixels are replaced, not blended.
void TBriselCanvas::CopyFrom(TBriselCanvas& source, const TRect& sourceRect, TPoint target) {
  if (!source.bitmap_ || sourceRect.IsEmpty()) return;
  const QRect part = source.DeviceRect(sourceRect).intersected(source.bitmap_->rect());
  const QPointF d = painter_->deviceTransform().map(QPointF(target.X, target.Y));
  DrawDevicePixels(QPoint(qRound(d.x()), qRound(d.y())), *source.bitmap_, part, true);
}

void TBriselCanvas::BlendRect(const TRect& r, TColor color, uint8_t alpha) {
  if (r.IsEmpty()) return;
  if (bitmap_) {
    // Row tinting works on the bitmap's bytes, on the device pixels the rectangle covers.
    const QRect d = DeviceRect(r).intersected(bitmap_->rect());
    if (d.isEmpty()) return;
    TColor rgb = ColorToRGB(color);
    // QRect's bottom is the last row itself, hence the <=, while TRect's Bottom is one past it.
    for (int32_t y = d.top(); y <= d.bottom(); ++y) {
      uint8_t* row = bitmap_->scanLine(y) + static_cast<ptrdiff_t>(d.left()) * 4;
      AlphaBlendLineMasterAndColor(row, d.width(), alpha, rgb);
    }
    return;
  }
  // A canvas without a bitmap has no bytes to work on, so Qt blends by the colour's alpha.
  QColor c = ToQColor(color);
  c.setAlpha(alpha);
  painter_->fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), c);
}

// Takes device pixels of the bitmap, with neither origin nor ratio applied. Outside it, or without
// a bitmap, the answer is black.
TColor TBriselCanvas::Pixel(int32_t x, int32_t y) const {
  if (!bitmap_ || x < 0 || y < 0 || x >= bitmap_->width() || y >= bitmap_->height()) return clBlack;
  QRgb p = bitmap_->pixel(x, y);
  return RGBColor(qRed(p), qGreen(p), qBlue(p));
}

// ---------------------------------------------------------------------------------------------
// Alpha blending

void AlphaBlendLineConstant(const uint8_t* source, uint8_t* destination, int32_t count, int32_t alpha, int32_t bias) {
  // Count is in pixels and the loop runs over bytes, so the alpha byte is blended just like the
  // colours.
  for (int32_t i = 0; i < count * 4; ++i) {
    int32_t s = source[i], d = destination[i];
    // Fixed point with 256 as one: alpha 128, source 200 and destination 100 give (12800 + 25600)
    // >> 8 = 150. The bias is added last and can leave the byte range, hence the clamp.
    int32_t v = bias + ((alpha * (s - d) + d * 256) >> 8);
    destination[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
}

// Tints a row of 4-byte pixels in place. The fourth byte is not written, so an opaque row stays
// opaque.
void AlphaBlendLineMasterAndColor(uint8_t* destination, int32_t count, int32_t alpha, TColor color) {
  // Pixels are B,G,R,A in memory; the colour's lowest byte is red, as Windows colours are.
  const int32_t beta = 256 - alpha;
  const int32_t cb = BlueOf(color), cg = GreenOf(color), cr = RedOf(color);
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* p = destination + static_cast<ptrdiff_t>(i) * 4;
    // The weights add up to 256, so for an alpha from 0 to 255 the result fits a byte. With alpha
    // 64, blue 200 over 100 gives (12800 + 19200) >> 8 = 125.
    p[0] = static_cast<uint8_t>((alpha * cb + beta * p[0]) >> 8);
    p[1] = static_cast<uint8_t>((alpha * cg + beta * p[1]) >> 8);
    p[2] = static_cast<uint8_t>((alpha * cr + beta * p[2]) >> 8);
  }
}

// Mode 0 blends Source into Destination by a constant alpha, and mode 3 tints R with a colour;
// other modes do nothing. The last argument is a bias in mode 0 and a colour in mode 3. Both modes
// need a destination with a bitmap.
void AlphaBlend(TBriselCanvas* source, TBriselCanvas& destination, const TRect& r, TPoint target, int32_t mode,
                int32_t alpha, int32_t biasOrColor) {
  if (r.IsEmpty()) return;
  QImage* dst = destination.Bitmap();
  if (!dst) return;
  if (mode == 0) {
    QImage* src = source ? source->Bitmap() : nullptr;
    if (!src) return;
    // Here R and Target count the bitmaps' own pixels, because no transform is applied on the way.
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      int32_t dy = target.Y + (y - r.Top);
      // Rows outside either bitmap are skipped, and the count is cut at the nearer right edge. A
      // negative left start in source or target drops the row.
      if (y < 0 || y >= src->height() || dy < 0 || dy >= dst->height()) continue;
      int32_t count = std::min({r.Width(), src->width() - r.Left, dst->width() - target.X});
      if (count <= 0 || r.Left < 0 || target.X < 0) continue;
      AlphaBlendLineConstant(src->constScanLine(y) + static_cast<ptrdiff_t>(r.Left) * 4,
                             dst->scanLine(dy) + static_cast<ptrdiff_t>(target.X) * 4, count, alpha, biasOrColor);
    }
  } else if (mode == 3) {
    destination.BlendRect(r, static_cast<TColor>(biasOrColor), static_cast<uint8_t>(std::clamp(alpha, 0, 255)));
  }
}

// ---------------------------------------------------------------------------------------------
// Window

namespace {

// Qt's + key gives VK_ADD whether it comes from the main row or the number pad. Back-tab becomes
// VK_TAB, and keyPressEvent adds the Shift that tells the two apart.
uint32_t VirtualKey(const QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Backspace:
      return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_PageUp:
      return VK_PRIOR;
    case Qt::Key_PageDown:
      return VK_NEXT;
    case Qt::Key_End:
      return VK_END;
    case Qt::Key_Home:
      return VK_HOME;
    case Qt::Key_Left:
      return VK_LEFT;
    case Qt::Key_Up:
      return VK_UP;
    case Qt::Key_Right:
      return VK_RIGHT;
    case Qt::Key_Down:
      return VK_DOWN;
    case Qt::Key_Delete:
      return VK_DELETE;
    case Qt::Key_Menu:
      return VK_APPS;
    case Qt::Key_F1:
      return VK_F1;
    case Qt::Key_Asterisk:
      return VK_MULTIPLY;
    case Qt::Key_Plus:
      return VK_ADD;
    case Qt::Key_Minus:
      return VK_SUBTRACT;
    case Qt::Key_Slash:
      return VK_DIVIDE;
    case Qt::Key_Shift:
      return VK_SHIFT;
    case Qt::Key_Control:
      return VK_CONTROL;
    case Qt::Key_Alt:
      return VK_MENU;
    default:
      break;
  }
  int k = e->key();
  // Windows key codes for letters and digits are their ASCII codes, so Key_C gives 0x43.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 0x41 + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return 0x30 + (k - Qt::Key_0);
  return static_cast<uint32_t>(k & 0xFF);
}

TShiftState ShiftOf(Qt::KeyboardModifiers m) {
  TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::AltModifier) s |= ssAlt;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  return s;
}

// buttons() is the state after the event, so on a release the button just let go is missing from
// the set; ButtonOf names it.
TShiftState ShiftOf(const QMouseEvent* e) {
  TShiftState s = ShiftOf(e->modifiers());
  if (e->buttons() & Qt::LeftButton) s |= ssLeft;
  if (e->buttons() & Qt::RightButton) s |= ssRight;
  if (e->buttons() & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

TMouseButton ButtonOf(const QMouseEvent* e) {
  if (e->button() == Qt::RightButton) return mbRight;
  if (e->button() == Qt::MiddleButton) return mbMiddle;
  return mbLeft;
}

// A null exception stands for a thrown value that is not a std::exception.
void Report(const char* where, const std::exception* e) {
  std::fprintf(stderr, "tree control: %s failed: %s\n", where, e ? e->what() : "unknown error");
}

// Runs a handler call, reporting whatever escapes it instead of letting it end the program.
template <typename F>
void Guarded(const char* where, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Report(where, &e);
  } catch (...) {
    Report(where, nullptr);
  }
}

// Posted by PostWake and caught in event(); another custom event for this widget needs a different
// number.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 32);

}  // namespace

// The Qt side of the window. Event overrides translate positions, buttons and keys and reach the
// handler through Call, which does nothing once the owner is detached. Mouse positions are
// relative to the viewport. The widget can be deleted from either side, by its owner or by Qt
// through a parent, and each side clears the other's pointer.
class TBriselWindow::TQtWindow : public QAbstractScrollArea {
 public:
  TQtWindow(TBriselWindow* owner) : owner_(owner) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    viewport()->setAcceptDrops(true);
    // Qt then does not clear the viewport before painting, so a paint has to cover the whole
    // rectangle it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    // The bars appear only when SetScrollBar says so; Qt's as-needed policy would show and hide
    // them by itself.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int a) { ScrollAction(sbVertical, a); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int a) { ScrollAction(sbHorizontal, a); });
    // Letting go of the thumb is not one of the slider actions, so the end of a drag is reported
    // from this signal.
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this,
            [this]() { Call("scroll", [&] { H()->WMScroll(sbVertical, SB_ENDSCROLL, 0); }); });
    connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this,
            [this]() { Call("scroll", [&] { H()->WMScroll(sbHorizontal, SB_ENDSCROLL, 0); }); });
    resize(200, 100);
  }
  ~TQtWindow() override {
    // If Qt deletes the widget first, the owner's methods find a null widget_ and do nothing.
    if (owner_) owner_->widget_ = nullptr;
  }
  // Called by the owner just before it deletes the widget, so that the destructor does not write
  // back into it.
  void Detach() { owner_ = nullptr; }
  std::map<uint32_t, int> Timers;  // our id -> Qt timer id
  // True while SetScrollBar writes to a bar, so that ScrollAction does not take those changes for
  // the user's.
  bool setting = false;
  // Set at the first show, just before WMCreate runs, so Created() is already true inside it.
  bool created = false;

 protected:
  IBriselWindowHandler* H() { return owner_ ? owner_->handler_ : nullptr; }
  template <typename F>
  void Call(const char* where, F&& f) {
    if (!H()) return;
    Guarded(where, f);
  }
  void ScrollAction(TScrollBarKind bar, int action) {
    if (setting) return;
    QScrollBar* sb = bar == sbVertical ? verticalScrollBar() : horizontalScrollBar();
    TScrollCode code = SB_ENDSCROLL;
    switch (action) {
      case QAbstractSlider::SliderSingleStepAdd:
        code = SB_LINEDOWN;
        break;
      case QAbstractSlider::SliderSingleStepSub:
        code = SB_LINEUP;
        break;
      case QAbstractSlider::SliderPageStepAdd:
        code = SB_PAGEDOWN;
        break;
      case QAbstractSlider::SliderPageStepSub:
        code = SB_PAGEUP;
        break;
      case QAbstractSlider::SliderToMinimum:
        code = SB_TOP;
        break;
      case QAbstractSlider::SliderToMaximum:
        code = SB_BOTTOM;
        break;
      case QAbstractSlider::SliderMove:
        code = SB_THUMBTRACK;
        break;
      default:
        return;
    }
    // During this signal the slider position is already the new one, while value() still holds the
    // old.
    int pos = sb->sliderPosition();
    Call("scroll", [&] { H()->WMScroll(bar, code, pos); });
  }
  bool viewportEvent(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* he = static_cast<QHelpEvent*>(e);
      bool show = false;
      std::string text;
      TPoint hintPos;
      TRect cursorRect;
      // If the handler throws, show keeps its false and any hint on screen is taken down below.
      Call("hint", [&] { show = H()->CMHintShow({he->pos().x(), he->pos().y()}, text, hintPos, cursorRect); });
      TSize ownerSize;
      bool ownerDrawn = false;
      if (show) Call("hint", [&] { ownerDrawn = H()->CMHintOwnerDraw(ownerSize); });
      // The owner-drawn hint goes before a text, and the text tooltip is hidden first so that the
      // two do not show together.
      if (show && ownerDrawn) {
        QToolTip::hideText();
        owner_->ShowOwnerDrawnHint(hintPos, ownerSize);
      } else if (show && !text.empty()) {
        QToolTip::showText(viewport()->mapToGlobal(QPoint(hintPos.X, hintPos.Y)), QString::fromStdString(text),
                           viewport(), QRect(cursorRect.Left, cursorRect.Top, cursorRect.Width(), cursorRect.Height()));
      } else {
        QToolTip::hideText();
      }
      // Handled in all cases, so Qt adds no tooltip of its own.
      return true;
    }
    if (e->type() == QEvent::Leave) Call("mouse leave", [&] { H()->WMMouseLeave(); });
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
      // The drag-enter event derives from the move event in Qt, so one cast serves both.
      auto* de = static_cast<QDragMoveEvent*>(e);
      TPoint p{static_cast<int32_t>(de->position().x()), static_cast<int32_t>(de->position().y())};
      bool accept = false;
      TDragState state = e->type() == QEvent::DragEnter ? dsDragEnter : dsDragMove;
      Call("drag", [&] { accept = H()->CMDrag(state, de->mimeData(), p); });
      // The enter must be accepted for moves to follow; the moves carry the answer.
      if (accept || e->type() == QEvent::DragEnter)
        de->acceptProposedAction();
      else
        de->ignore();
      return true;
    }
    if (e->type() == QEvent::DragLeave) {
      Call("drag", [&] { H()->CMDrag(dsDragLeave, nullptr, {0, 0}); });
      return true;
    }
    if (e->type() == QEvent::Drop) {
      auto* de = static_cast<QDropEvent*>(e);
      TPoint p{static_cast<int32_t>(de->position().x()), static_cast<int32_t>(de->position().y())};
      Call("drop", [&] { H()->CMDrop(de->mimeData(), p); });
      de->acceptProposedAction();
      return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
  }
  void paintEvent(QPaintEvent* e) override {
    QPainter p(viewport());
    TBriselCanvas canvas(&p);
    // During an animation the prepared frame is copied and the handler is not asked. MatchWidget
    // gave the frame the viewport's ratio and phase, so the pixels fall into place.
    if (owner_ && owner_->frame_ && owner_->frame_->Bitmap()) {
      TBriselCanvas& frame = *owner_->frame_;
      canvas.CopyFrom(frame, {0, 0, frame.Width(), frame.Height()}, {0, 0});
      return;
    }
    QRect r = e->rect();
    // QRect's right and bottom name the last pixel, TRect's the one after it, hence the + 1.
    Call("paint", [&] { H()->WMPaint(canvas, {r.left(), r.top(), r.right() + 1, r.bottom() + 1}); });
  }
  void showEvent(QShowEvent* e) override {
    // WMCreate comes once, however often the widget is hidden and shown again.
    if (!created) {
      created = true;
      Call("create", [&] { H()->WMCreate(); });
    }
    QAbstractScrollArea::showEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    QAbstractScrollArea::resizeEvent(e);
    Call("size", [&] { H()->WMSize(); });
  }
  void mousePressEvent(QMouseEvent* e) override {
    TPoint p{static_cast<int32_t>(e->position().x()), static_cast<int32_t>(e->position().y())};
    Call("mouse down", [&] { H()->WMButtonDown(ButtonOf(e), ShiftOf(e), p); });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    TPoint p{static_cast<int32_t>(e->position().x()), static_cast<int32_t>(e->position().y())};
    Call("mouse up", [&] { H()->WMButtonUp(ButtonOf(e), ShiftOf(e), p); });
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    TPoint p{static_cast<int32_t>(e->position().x()), static_cast<int32_t>(e->position().y())};
    Call("double click", [&] { H()->WMButtonDblClick(ButtonOf(e), ShiftOf(e) | ssDouble, p); });
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    TPoint p{static_cast<int32_t>(e->position().x()), static_cast<int32_t>(e->position().y())};
    Call("mouse move", [&] { H()->WMMouseMove(ShiftOf(e), p); });
  }
  void wheelEvent(QWheelEvent* e) override {
    // The vertical turn counts when there is one; a purely sideways turn is passed on in its
    // place.
    int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
    TPoint p{static_cast<int32_t>(e->position().x()), static_cast<int32_t>(e->position().y())};
    Call("wheel", [&] { H()->WMMouseWheel(delta, ShiftOf(e->modifiers()), p); });
    // Accepted, so that an enclosing scroll area does not scroll as well.
    e->accept();
  }
  void keyPressEvent(QKeyEvent* e) override {
    uint32_t vk = VirtualKey(e);
    TShiftState s = ShiftOf(e->modifiers());
    if (e->key() == Qt::Key_Backtab) s |= ssShift;
    Call("key down", [&] { H()->WMKeyDown(vk, s); });
    QString t = e->text();
    // Ctrl combinations can carry control characters as text, which are not passed on. Backspace
    // is the exception and sends character 8 with Ctrl held too.
    if (!t.isEmpty() && !(e->modifiers() & Qt::ControlModifier)) {
      // Split by code point, so a character outside the basic plane arrives whole and not as two
      // surrogates.
      for (char32_t ch : t.toUcs4()) Call("char", [&] { H()->WMChar(ch); });
    } else if (vk == VK_BACK) {
      Call("char", [&] { H()->WMChar(8); });
    }
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    uint32_t vk = VirtualKey(e);
    Call("key up", [&] { H()->WMKeyUp(vk, ShiftOf(e->modifiers())); });
  }
  bool focusNextPrevChild(bool) override { return false; }  // Tab reaches the control
  void focusInEvent(QFocusEvent* e) override {
    QAbstractScrollArea::focusInEvent(e);
    Call("focus", [&] { H()->WMSetFocus(); });
  }
  void focusOutEvent(QFocusEvent* e) override {
    QAbstractScrollArea::focusOutEvent(e);
    Call("focus", [&] { H()->WMKillFocus(); });
  }
  void timerEvent(QTimerEvent* e) override {
    // WMTimer may start or stop timers and so change this map. The number is copied out, and the
    // loop is left right after the call, so no iterator is used again.
    for (auto& [id, qid] : Timers) {
      if (qid == e->timerId()) {
        uint32_t ours = id;
        Call("timer", [&] { H()->WMTimer(ours); });
        return;
      }
    }
  }
  bool event(QEvent* e) override {
    if (e->type() == kWakeEvent) {
      Call("wake", [&] { H()->WMAppWake(); });
      return true;
    }
    return QAbstractScrollArea::event(e);
  }

 private:
  TBriselWindow* owner_;
};

// The widget starts without a parent and hidden. WMCreate waits for its first show.
TBriselWindow::TBriselWindow(IBriselWindowHandler* handler) : handler_(handler) { widget_ = new TQtWindow(this); }

// A tooltip-like window whose face the handler paints (owner-drawn hints).
class TBriselWindow::THintWindow : public QWidget {
 public:
  explicit THintWindow(TBriselWindow* owner) : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), owner_(owner) {
    setAttribute(Qt::WA_ShowWithoutActivating, true);
  }
  // The face's size as the handler gave it; the window is two pixels larger each way.
  TSize Size;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    TBriselCanvas target(&p);
    // The handler paints a bitmap matched to this window's ratio and phase, and the finished face
    // is copied over in one step.
    TBriselCanvas canvas(std::max(1, width()), std::max(1, height()), target.DeviceRatio());
    canvas.MatchDevice(target, {0, 0});
    Guarded("hint paint", [&] { owner_->handler_->PaintHint(canvas, Size); });
    target.CopyFrom(canvas, {0, 0, canvas.Width(), canvas.Height()}, {0, 0});
  }
  void hideEvent(QHideEvent*) override {
    Guarded("hint hidden", [&] { owner_->handler_->HintHidden(); });
  }

 private:
  TBriselWindow* owner_;
};

// The hint window goes first because it calls back through this object. widget_ is already null if
// Qt has deleted the widget.
TBriselWindow::~TBriselWindow() {
  hintWindow_.reset();
  if (widget_) {
    widget_->Detach();
    delete widget_;
  }
}

QWidget* TBriselWindow::Widget() { return widget_; }
bool TBriselWindow::HandleAllocated() const { return widget_ != nullptr; }
bool TBriselWindow::Created() const { return widget_ && widget_->created; }
bool TBriselWindow::Showing() const { return widget_ && widget_->isVisible(); }
int32_t TBriselWindow::ClientWidth() const { return widget_ ? widget_->viewport()->width() : 0; }
int32_t TBriselWindow::ClientHeight() const { return widget_ ? widget_->viewport()->height() : 0; }
TSize TBriselWindow::BorderDimensions() const {
  const int32_t frame = widget_ ? widget_->frameWidth() : 0;
  return {-frame, -frame};
}
void TBriselWindow::SetSize(int32_t width, int32_t height) {
  if (!widget_) return;
  QSize old = widget_->size();
  widget_->resize(width, height);
  // A hidden widget gets its resize event only when shown; the viewport must have its size now.
  if (!widget_->isVisible()) {
    QResizeEvent e(widget_->size(), old);
    QApplication::sendEvent(widget_, &e);
  }
}
// Only marks the area: Qt merges such requests and paints later. UpdateNow paints before it
// returns.
void TBriselWindow::Invalidate() {
  if (widget_) widget_->viewport()->update();
}
void TBriselWindow::InvalidateRect(const TRect& r) {
  if (widget_ && !r.IsEmpty()) widget_->viewport()->update(QRect(r.Left, r.Top, r.Width(), r.Height()));
}
void TBriselWindow::UpdateNow() {
  if (widget_ && widget_->isVisible()) widget_->viewport()->repaint();
}

// Max is the full extent and Page the visible part, so 1000 and 300 give positions 0 to 700. The
// result is true when the bar appeared or vanished, which changes the client area.
bool TBriselWindow::SetScrollBar(TScrollBarKind bar, bool visible, bool enabled, int32_t max, int32_t page,
                                 int32_t pos) {
  if (!widget_) return false;
  QScrollBar* sb = bar == sbVertical ? widget_->verticalScrollBar() : widget_->horizontalScrollBar();
  Qt::ScrollBarPolicy before =
      bar == sbVertical ? widget_->verticalScrollBarPolicy() : widget_->horizontalScrollBarPolicy();
  Qt::ScrollBarPolicy after = visible ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  widget_->setting = true;
  if (bar == sbVertical)
    widget_->setVerticalScrollBarPolicy(after);
  else
    widget_->setHorizontalScrollBarPolicy(after);
  sb->setRange(0, std::max(0, max - page));
  sb->setPageStep(std::max(page, 1));
  sb->setSingleStep(20);
  // Comes after the range because setValue clamps to the range in force at that moment.
  sb->setValue(pos);
  sb->setEnabled(enabled);
  widget_->setting = false;
  return before != after;
}

int32_t TBriselWindow::ScrollBarPos(TScrollBarKind bar) const {
  if (!widget_) return 0;
  return bar == sbVertical ? widget_->verticalScrollBar()->sliderPosition()
                           : widget_->horizontalScrollBar()->sliderPosition();
}

// Right-to-left on the outer widget puts the vertical bar on the left. The viewport and the
// horizontal bar would inherit the direction, so they are set back, and their coordinates keep
// running from the left.
void TBriselWindow::SetRightToLeft(bool value) {
  if (!widget_) return;
  widget_->setLayoutDirection(value ? Qt::RightToLeft : Qt::LeftToRight);
  widget_->viewport()->setLayoutDirection(Qt::LeftToRight);
  widget_->horizontalScrollBar()->setLayoutDirection(Qt::LeftToRight);
}

int32_t TBriselWindow::ScrollBarExtent() const {
  return widget_ ? widget_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
}

void TBriselWindow::SetTimer(uint32_t id, uint32_t ms) {
  if (!widget_) return;
  // Without this, the earlier Qt timer would keep firing with no entry left to stop it by. Setting
  // a running timer thus restarts it with the new period.
  KillTimer(id);
  widget_->Timers[id] = widget_->startTimer(static_cast<int>(ms));
}

void TBriselWindow::KillTimer(uint32_t id) {
  if (!widget_) return;
  auto it = widget_->Timers.find(id);
  if (it == widget_->Timers.end()) return;
  widget_->killTimer(it->second);
  widget_->Timers.erase(it);
}

bool TBriselWindow::TimerActive(uint32_t id) const { return widget_ && widget_->Timers.count(id) != 0; }
bool TBriselWindow::Focused() const { return widget_ && widget_->hasFocus(); }
void TBriselWindow::SetFocus() {
  if (widget_) widget_->setFocus(Qt::MouseFocusReason);
}
bool TBriselWindow::Enabled() const { return widget_ && widget_->isEnabled(); }
// Releases only a grab that the viewport itself holds, so one taken by another widget is left
// alone.
void TBriselWindow::SetCapture(bool capture) {
  if (!widget_) return;
  if (capture)
    widget_->viewport()->grabMouse();
  else if (QWidget::mouseGrabber() == widget_->viewport())
    widget_->viewport()->releaseMouse();
}
void TBriselWindow::SetCursor(TBriselCursor cursor) {
  if (!widget_) return;
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (cursor == crHSplit)
    shape = Qt::SplitHCursor;
  else if (cursor == crVSplit)
    shape = Qt::SplitVCursor;
  else if (cursor == crDrag)
    shape = Qt::DragMoveCursor;
  else if (cursor == crHandPoint)
    shape = Qt::PointingHandCursor;
  widget_->viewport()->setCursor(shape);
}
// P gets viewport coordinates even when the cursor is outside, so they can be negative. Without a
// widget it is left unchanged.
bool TBriselWindow::CursorInClient(TPoint& p) const {
  if (!widget_) return false;
  QPoint q = widget_->viewport()->mapFromGlobal(QCursor::pos());
  p = {q.x(), q.y()};
  return widget_->viewport()->rect().contains(q);
}
void TBriselWindow::CancelHint() {
  QToolTip::hideText();
  if (hintWindow_ && hintWindow_->isVisible()) hintWindow_->hide();
}

void TBriselWindow::ShowOwnerDrawnHint(TPoint client, TSize size) {
  if (!widget_ || size.cx <= 0 || size.cy <= 0) return;
  // Made at the first hint and kept for later ones.
  if (!hintWindow_) hintWindow_ = std::make_unique<THintWindow>(this);
  hintWindow_->Size = size;
  // The window gets a one-pixel frame on each side around the owner's face (two pixels wider).
  hintWindow_->resize(size.cx + 2, size.cy + 2);
  hintWindow_->move(widget_->viewport()->mapToGlobal(QPoint(client.X, client.Y)));
  hintWindow_->show();
  hintWindow_->update();
}

bool TBriselWindow::OwnerDrawnHintShowing() const { return hintWindow_ && hintWindow_->isVisible(); }
void TBriselWindow::Beep() { QApplication::beep(); }
// Only queues an event; WMAppWake runs later from the event loop, not inside this call.
void TBriselWindow::PostWake() {
  if (widget_) QCoreApplication::postEvent(widget_, new QEvent(kWakeEvent));
}
int32_t TBriselWindow::DragThreshold() const { return QApplication::startDragDistance(); }
int32_t TBriselWindow::WheelScrollLines() const { return QApplication::wheelScrollLines(); }
TShiftState TBriselWindow::KeyboardShift() const { return ShiftOf(QGuiApplication::queryKeyboardModifiers()); }

void TBriselWindow::ShowPopupMenu(TBriselPopupMenu* menu, TPoint client) {
  if (!widget_ || !menu) return;
  menu->popup(widget_->viewport()->mapToGlobal(QPoint(client.X, client.Y)));
}

// Milliseconds since the first call, from a clock that does not jump when the system time is set.
// The value wraps after about 49.7 days, and unsigned differences stay right across one wrap.
uint32_t timeGetTime() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Event handlers run inside this call, so a caller must expect changed state when it returns.
void ProcessPendingMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool ApplicationTerminating() { return QCoreApplication::closingDown(); }

// From here to EndAnimationFrame, paintEvent shows this canvas. The reference is good until the
// next begin or end, which replaces or frees it. The size is taken from the client area now and
// does not follow a later resize.
TBriselCanvas& TBriselWindow::BeginAnimationFrame() {
  frame_ = std::make_unique<TBriselCanvas>(std::max(1, ClientWidth()), std::max(1, ClientHeight()));
  if (widget_) frame_->MatchWidget(widget_->viewport());
  return *frame_;
}

void TBriselWindow::ShowAnimationFrame() {
  // repaint draws before it returns, so a step becomes visible without a turn of the event loop.
  if (widget_ && widget_->isVisible() && frame_) widget_->viewport()->repaint();
}

void TBriselWindow::EndAnimationFrame() {
  frame_.reset();
  // The viewport still shows the last frame, so a normal paint through the handler is requested.
  Invalidate();
}

// Runs the whole drag and returns when it has ended, with true for any action other than ignore.
// The mime data carries only the number, which BriselDragSourceObject turns back into
// SourceObject.
bool TBriselWindow::BeginDrag(void* sourceObject) {
  if (!widget_) return false;
  static uint64_t nextId = 0;
  // Counts from 1 and does not reuse numbers, so data kept from an earlier drag does not name a
  // later source.
  const uint64_t id = ++nextId;
  DragSources()[id] = sourceObject;
  // Removes the table entry on each way out, exceptions included, so the source cannot be looked
  // up after the drag.
  struct TForget {
    uint64_t Id;
    ~TForget() { DragSources().erase(Id); }
  } forget{id};
  auto data = std::make_unique<QMimeData>();
  data->setData(kDragFormat, QByteArray(reinterpret_cast<const char*>(&id), sizeof id));
  // The runner only borrows the data, which is freed when this function returns.
  if (DragRunner()) return DragRunner()(data.get());
  auto* drag = new QDrag(widget_);
  // setMimeData takes ownership, hence the release.
  drag->setMimeData(data.release());
  // Blocks in an event loop of its own, in which this window's drag and paint events keep
  // arriving.
  const Qt::DropAction action = drag->exec(Qt::MoveAction | Qt::CopyAction);
  drag->deleteLater();
  return action != Qt::IgnoreAction;
}
